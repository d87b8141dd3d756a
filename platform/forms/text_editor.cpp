/*
 * Keeps a text with its caret and anchor, and makes each edit by replacing the range between the
 * two. DeleteBack and DeleteForward first stretch an empty selection over one character or break,
 * then hand over to ReplaceSelection, the one place that cuts insertions. Word and line queries
 * scan the text afresh on each call, so no cached layout has to be kept in step with edits.
 */
#include "platform/forms/text_editor.h"

#include <algorithm>

namespace qv {

namespace {

bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The cast matters where char is signed: bytes from 128 up would be negative and fail the last
  // test.
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 128;
}

} // namespace

int TextEditor::Clamp(int position) const { return std::clamp(position, 0, Length()); }

void TextEditor::SetText(const String& text) {
  // Stored as given: neither the maximum length nor the single-line cut applies here.
  text_ = text;
  caret_ = anchor_ = 0;
}

void TextEditor::Select(int start, int length) {
  anchor_ = Clamp(start);
  caret_ = Clamp(anchor_ + std::max(length, 0));
}

void TextEditor::MoveCaret(int position, bool extend) {
  caret_ = Clamp(position);
  if (!extend) anchor_ = caret_;
}

bool TextEditor::ReplaceSelection(std::string_view text) {
  // The text ends at a NUL character, and a single line at its first line break.
  const std::size_t stop = multiLine_ ? text.find('\0') : text.find_first_of(std::string_view("\r\n\0", 3));
  if (stop != std::string_view::npos) text = text.substr(0, stop);
  const int start = SelStart();
  const int removed = SelLength();
  if (maxLength_ > 0) {
    // The selection's characters count as room: limit 3, length 3 and 2 selected give 2, so "XYZ"
    // goes in as "XY". SetText can leave more than the limit, hence the floor of 0.
    const int room = std::max(0, maxLength_ - (Length() - removed));
    if (static_cast<int>(text.size()) > room) text = text.substr(0, static_cast<std::size_t>(room));
  }
  // With a selection, text cut to nothing still deletes it and answers true.
  if (removed == 0 && text.empty()) return false;
  text_.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(removed), text);
  caret_ = anchor_ = start + static_cast<int>(text.size());
  return true;
}

int TextEditor::BreakAt(int position) const {
  if (position >= Length()) return 0;
  const char c = text_[static_cast<std::size_t>(position)];
  if (c == '\r') return position + 1 < Length() && text_[static_cast<std::size_t>(position) + 1] == '\n' ? 2 : 1;
  return c == '\n' ? 1 : 0;
}

int TextEditor::BreakBefore(int position) const {
  if (position <= 0) return 0;
  const char c = text_[static_cast<std::size_t>(position) - 1];
  if (c == '\n') return position >= 2 && text_[static_cast<std::size_t>(position) - 2] == '\r' ? 2 : 1;
  return c == '\r' ? 1 : 0;
}

bool TextEditor::DeleteBack() {
  if (SelLength() == 0) {
    if (caret_ == 0) return false;
    // Only the anchor moves, making the character before the caret the selection that is then
    // removed.
    anchor_ = PreviousPosition(caret_);
  }
  return ReplaceSelection({});
}

bool TextEditor::DeleteForward() {
  if (SelLength() == 0) {
    if (caret_ == Length()) return false;
    anchor_ = NextPosition(caret_);
  }
  return ReplaceSelection({});
}

int TextEditor::WordStart(int position) const {
  position = Clamp(position);
  while (position > 0 && IsWordChar(text_[static_cast<std::size_t>(position) - 1])) --position;
  return position;
}

int TextEditor::WordEnd(int position) const {
  position = Clamp(position);
  while (position < Length() && IsWordChar(text_[static_cast<std::size_t>(position)])) ++position;
  return position;
}

// Skips back over non-word characters first, so from inside a word it gives that word's own start.
int TextEditor::PreviousWordStart(int position) const {
  position = Clamp(position);
  while (position > 0 && !IsWordChar(text_[static_cast<std::size_t>(position) - 1])) --position;
  return WordStart(position);
}

int TextEditor::NextWordStart(int position) const {
  position = WordEnd(position);
  while (position < Length() && !IsWordChar(text_[static_cast<std::size_t>(position)])) ++position;
  return position;
}

std::vector<TextEditor::Line> TextEditor::Lines() const {
  std::vector<Line> lines;
  // Holds even when SetText brought in line breaks.
  if (!multiLine_) return {{0, Length()}};
  int start = 0;
  for (int i = 0; i < Length();) {
    const int length = BreakAt(i);
    if (length == 0) {
      ++i;
      continue;
    }
    lines.push_back({start, i});
    // Steps over CR LF as a unit, so its LF does not open another line.
    i += length;
    start = i;
  }
  lines.push_back({start, Length()});
  return lines;
}

int TextEditor::LineOf(int position) const {
  const std::vector<Line> lines = Lines();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // A position between CR and LF is past the line's end and counts as the next line.
    if (position <= lines[i].end) return static_cast<int>(i);
  }
  return static_cast<int>(lines.size()) - 1;
}

} // namespace qv
