// TdiInplaceMaskEdit: the in-place text editor that edits a cell through an edit mask (the language of
// ui/grid/edit_mask.h); `TdiInplaceDBTreeListMaskEdit`, the data-aware grid's mask column editor, takes its mask from
// that column.
//
// Without a mask the editor is the text editor. With one, the window always shows one character per edit position:
// literals in place and the blank character where nothing was typed (the edit text). The position under the cursor
// is shown as a one-character selection with the caret at its left end (overwrite mode); at the edit length the
// caret stands at the end with nothing selected. Typing overwrites that position, literals cannot be typed over,
// Backspace and Delete blank positions instead of removing them, and cut, paste and clear go through the mask.
// Navigation keys, paste and leaving the editor validate the text: a required position left blank beeps, puts the
// cursor there and raises `EDBEditError`, which keeps the editor open; while the host is taking the editor away the
// bad text is reset silently instead. The text saved when the editor was entered (or its text last set) is what
// Escape (`Reset`) restores.
//
// Texts: the edit text is the window text; `GetText` is the value (the edit text without blanks and, unless the mask
// says not to keep them, with its literals, spaces standing for blanks); `GetEditingText`, what the host stores, is
// empty while every editable position is blank.
//
// The keyboard state is changed only for the two key messages `SetCursor` plays into the native edit, and is
// restored afterwards. Threads: the user-interface thread only.
#pragma once

#include "ui/grid/in_place_text_edit.h"

namespace qv {

class TdiInplaceMaskEdit : public TdiInplaceTextEdit {
public:
  explicit TdiInplaceMaskEdit(TComponent* owner) : TdiInplaceTextEdit(owner) {}
  String ClassName() const override { return "TdiInplaceMaskEdit"; }

  // The virtual operations added: the native selection, and the mask the editor should use (the container's).
  virtual void GetSel(int& start, int& end);
  virtual String GetEditMask() { return GetDefaultEditMask(); }

  bool GetDisableCloseEditor() override;
  void ValidateEdit() override;
  String GetEditingText() override;
  void UpdateContents() override;
  void Reset() override;

  const String& EditMask() const { return editMask_; }
  // A different mask: the value is kept and shown through the new mask.
  void SetEditMask(const String& mask);
  bool GetMasked() const { return masked_; }
  char BlankChar() const { return blank_; }
  // The edit text: the window text, blanks and literals included.
  String GetEditText();
  void SetEditText(const String& text);
  // The value (see the opening comment); these hide the control's plain text on purpose.
  String GetText();
  void SetText(const String& value);
  int GetTextLen() { return static_cast<int>(GetText().size()); }
  void Clear() { SetText({}); }
  // The edit length when masked, else the window text's length.
  int GetMaxChars();
  // A masked editor keeps its edit length as the native limit.
  void SetMaxLength(int length);
  void SetSel(int start, int end);
  // Puts the cursor on the edit offset: that one position selected (none at the edit length).
  void SetCursor(int offset);
  // A cursor without a selection is put on the position at the caret.
  void CheckCursor();
  void CursorInc(int offset, int step);
  void CursorDec(int offset);
  int GetFirstEditChar();
  int GetLastEditChar();
  int GetNextEditChar(int offset);
  int GetPriorEditChar(int offset);
  // The edit text with every editable position blank.
  String GetBlankText();
  String AddEditFormat(const String& value, bool active);
  // The edit offset Shift-selection and mouse selection extend from.
  int Anchor() const { return anchor_; }
  const String& SavedEditText() const { return oldValue_; }

protected:
  void Dispatch(TMessage& message) override;
  void KeyDown(int& key, TShiftState shift) override;
  void KeyUp(int& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void DoSetFocus() override;
  void DoSetMaxLength(int length) override;
  void DestroyWnd() override;

  void ReformatText(const String& mask);
  // A typed character: answers whether it went into the text.
  bool CharKeys(char& key);
  // Whether `key` may stand at the edit offset; a refused key beeps, unless it is the next literal, which moves the
  // cursor past that literal.
  bool InputChar(char& key, int offset);
  void DeleteKeys(int key);
  void HomeEndKeys(int key, TShiftState shift);
  void ArrowKeys(int key, TShiftState shift);
  [[noreturn]] void ValidateError();

private:
  bool Designing() const;
  // Replaces the selection as typing does (the edit becomes modified).
  void ReplaceSel(const String& text);
  // The text as the window shows it, told to the control as a text change.
  void ShowEditText(const String& text);
  void Paste();
  void Cut();
  void ClearAll();

  String editMask_;
  char blank_ = '_';
  int maxChars_ = 0;
  bool saveLiterals_ = true;
  bool masked_ = false;
  bool reentering_ = false;
  int anchor_ = 0;
  int buttonDownX_ = 0;
  String oldValue_;
};

// The mask column's editor: the mask of the grid's visible column at the focused position, which must be a mask
// column (EInvalidCast otherwise), or, when that column's mask is empty, the container's.
class TdiInplaceDBTreeListMaskEdit : public TdiInplaceMaskEdit {
public:
  using TdiInplaceMaskEdit::TdiInplaceMaskEdit;
  String ClassName() const override { return "TdiInplaceDBTreeListMaskEdit"; }
  String GetEditMask() override;
};

} // namespace qv
