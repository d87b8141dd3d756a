// TextEditor: the text, caret and selection behind the edit, memo and editable combo controls, without any drawing.
//
// Positions are byte offsets into the text (cp1252, one character a byte), from 0 to the length. The selection runs
// between the anchor and the caret, in either order; moving the caret with `extend` keeps the anchor, otherwise the
// anchor follows the caret. A single-line editor keeps no line breaks: inserted text ends at its first CR or LF. A
// multi-line one breaks lines at CR LF, a lone CR or a lone LF. Inserted text also ends at a NUL character, as the
// window system's text does. `maxLength` (0: no limit) bounds the text the user
// adds: an insertion is cut to the room left, so typing or pasting never makes the text longer than it.
//
// Ownership: a value owned by its control. Threads: the user-interface thread only.
// Invariants: 0 <= anchor, caret <= Text().size().
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

class TextEditor {
public:
  struct Line {
    int start = 0;
    int end = 0;  // the line's text ends here, before its break
  };

  explicit TextEditor(bool multiLine = false) : multiLine_(multiLine) {}

  const String& Text() const { return text_; }
  int Length() const { return static_cast<int>(text_.size()); }
  // Replaces the text and puts the caret, with an empty selection, at its start.
  void SetText(const String& text);

  int Caret() const { return caret_; }
  int Anchor() const { return anchor_; }
  int SelStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
  int SelLength() const { return caret_ < anchor_ ? anchor_ - caret_ : caret_ - anchor_; }
  String SelText() const { return text_.substr(static_cast<std::size_t>(SelStart()), static_cast<std::size_t>(SelLength())); }
  // Selects `length` characters from `start` (both clamped to the text); the caret goes to the selection's end.
  void Select(int start, int length);
  void MoveCaret(int position, bool extend);

  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value) { maxLength_ = value < 0 ? 0 : value; }

  // Replaces the selection with `text`, cut at the first line break of a single-line editor and to the room the
  // maximum length leaves; the caret follows the inserted text. Answers whether the text changed.
  bool ReplaceSelection(std::string_view text);
  // Backspace and Delete: the selection, or the character before (after) the caret; a line break counts as one.
  bool DeleteBack();
  bool DeleteForward();

  // The caret positions one character before and after `position`; a line break counts as one character.
  int PreviousPosition(int position) const { return Clamp(position - std::max(1, BreakBefore(position))); }
  int NextPosition(int position) const { return Clamp(position + std::max(1, BreakAt(position))); }

  // The word around a position (letters, digits and the characters above 127 form words), and the starts of the
  // previous and next words for Ctrl+arrows.
  int WordStart(int position) const;
  int WordEnd(int position) const;
  int PreviousWordStart(int position) const;
  int NextWordStart(int position) const;

  // The lines; a single-line editor has one. A text ending in a line break has an empty last line.
  std::vector<Line> Lines() const;
  int LineOf(int position) const;

private:
  int Clamp(int position) const;
  // The length of the line break at `position` (0, 1 or 2), and of the one ending just before it.
  int BreakAt(int position) const;
  int BreakBefore(int position) const;

  String text_;
  int caret_ = 0;
  int anchor_ = 0;
  int maxLength_ = 0;
  bool multiLine_;
};

} // namespace qv
