/*
 * Edits text through a mask by keeping the position under the cursor selected and replacing that
 * one character, so the window's text keeps its length. Input arrives through KeyDown, KeyPress
 * and Dispatch, is moved off literals by GetNextEditChar and GetPriorEditChar, and reaches the
 * window through ReplaceSel or ShowEditText. The two differ: ShowEditText causes CM_TEXTCHANGED,
 * which makes the new text the one Reset restores, while ReplaceSel changes the window as typing
 * does and leaves oldValue_ alone. ValidateEdit blocks a key or a focus change by throwing before
 * the base class sees it.
 */
#include "ui/grid/in_place_mask_edit.h"

#include <algorithm>

#include "platform/forms/clipboard.h"
#include "platform/forms/edit_class.h"
#include "platform/forms/framework_messages.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_column.h"
#include "ui/grid/db_tree_list.h"
#include "ui/grid/edit_mask.h"

namespace qv {
namespace {

// Ctrl with a letter arrives as the letter's place in the alphabet: C is 3, V is 22, X is 24.
constexpr char kCtrlC = 3, kCtrlV = 22, kCtrlX = 24, kBackspace = 8, kEscape = 27;
// The high bit of an entry in the keyboard state array marks that key as held down.
constexpr std::uint8_t kKeyDown = 0x80;

// The thread's keyboard state as it was when the guard was made, put back when it goes.
class KeyboardStateGuard {
public:
  KeyboardStateGuard() { GetKeyboardState(saved_); }
  ~KeyboardStateGuard() { SetKeyboardState(saved_); }
  KeyboardStateGuard(const KeyboardStateGuard&) = delete;
  KeyboardStateGuard& operator=(const KeyboardStateGuard&) = delete;
  const KeyboardState& Saved() const { return saved_; }

private:
  KeyboardState saved_{};
};

bool Holds(TShiftState shift, TShiftStateItem item) { return shift.Contains(item); }

} // namespace

// ---- Texts ----

bool TdiInplaceMaskEdit::Designing() const {
  return ComponentState().Contains(TComponentStateItem::csDesigning);
}

String TdiInplaceMaskEdit::GetEditText() { return HandleAllocated() ? GetWindowText(Handle()) : Text(); }

void TdiInplaceMaskEdit::ShowEditText(const String& text) {
  // The control's own copy of the text may be older than the window's (typing changes only the window), so an
  // equal copy is still shown through a text change.
  if (text == Text()) Perform(CM_TEXTCHANGED);
  else TControl::SetText(text);
}

void TdiInplaceMaskEdit::SetEditText(const String& text) {
  // An equal text must not go through ShowEditText, because the resulting text change would
  // overwrite oldValue_.
  if (text == GetEditText()) return;
  ShowEditText(text);
  CheckCursor();
}

String TdiInplaceMaskEdit::GetText() {
  if (!masked_) return GetEditText();
  const String value = MaskUnformatText(editMask_, GetEditText(), blank_);
  return saveLiterals_ ? MaskFormatText(editMask_, value, ' ') : value;
}

void TdiInplaceMaskEdit::SetText(const String& value) {
  if (!masked_) {
    SetEditText(value);
    return;
  }
  // With saved literals the value already carries them and needs padding to the mask; without them
  // the literals have to be put in.
  const String text = saveLiterals_ ? MaskPadLiterals(editMask_, value, blank_) : MaskFormatText(editMask_, value, blank_);
  // The check runs at design time outside loading; at run time a value that does not fit is shown
  // as it is and judged later by ValidateEdit.
  if (Designing() && !ComponentState().Contains(TComponentStateItem::csLoading)) {
    int offset = 0;
    if (!MaskValidate(editMask_, text, blank_, offset)) throw EDBEditError("Invalid input value");
  }
  SetEditText(text);
}

String TdiInplaceMaskEdit::GetEditingText() {
  if (!masked_) return GetEditText();
  // Without this comparison an untouched mask that saves its literals would give the host a value
  // made of literals and spaces.
  return GetEditText() == GetBlankText() ? String() : GetText();
}

String TdiInplaceMaskEdit::GetBlankText() {
  String text = GetEditText();
  MaskBlankOut(editMask_, text, 0, static_cast<int>(text.size()));
  return text;
}

String TdiInplaceMaskEdit::AddEditFormat(const String& value, bool active) {
  return MaskFormatText(editMask_, value, active ? blank_ : ' ');
}

int TdiInplaceMaskEdit::GetMaxChars() { return masked_ ? maxChars_ : static_cast<int>(GetEditText().size()); }

// ---- The mask ----

void TdiInplaceMaskEdit::SetEditMask(const String& mask) {
  if (mask == editMask_) return;
  if (Designing() && !ComponentState().Contains(TComponentStateItem::csLoading) && !mask.empty()) {
    ShowEditText({});
  }
  // The selection is read before ReformatText, since replacing the window's text can move the
  // caret.
  int start = 0, end = 0;
  if (HandleAllocated()) GetSel(start, end);
  ReformatText(mask);
  // Both masked_ and maxChars_ must be current before the base SetMaxLength runs, because it calls
  // back into the DoSetMaxLength override, which reads them.
  masked_ = !mask.empty();
  TdiInplaceTextEdit::SetMaxLength(masked_ && maxChars_ >= 1 ? maxChars_ : 0);
  if (HandleAllocated() && GetFocus() == Handle() && !Designing()) SetCursor(start);
}

void TdiInplaceMaskEdit::ReformatText(const String& mask) {
  // An unmasked text is the value itself; so is the value shown without a mask.
  const String value = editMask_.empty() ? GetEditText() : MaskUnformatText(editMask_, GetEditText(), blank_);
  // The old mask and blank character are needed to extract the value above, so the fields change
  // after that and before the value is formatted again.
  editMask_ = mask;
  maxChars_ = MaskEditLength(mask);
  saveLiterals_ = MaskSaveLiterals(mask);
  blank_ = MaskBlankChar(mask);
  ShowEditText(mask.empty() ? value : MaskFormatText(mask, value, blank_));
}

void TdiInplaceMaskEdit::SetMaxLength(int length) {
  TdiInplaceTextEdit::SetMaxLength(masked_ && maxChars_ >= 1 ? maxChars_ : length);
}

// Base class code calls its own SetMaxLength, which the version here does not replace; this
// virtual step is where the edit length still wins over the container's limit.
void TdiInplaceMaskEdit::DoSetMaxLength(int length) {
  TdiInplaceTextEdit::DoSetMaxLength(masked_ && maxChars_ >= 1 ? maxChars_ : length);
}

// The base first loads the raw default text under the previous mask. Clearing it before
// SetEditMask keeps ReformatText from carrying that text into the new mask; the default text is
// then set again as a value, through the mask now in force.
void TdiInplaceMaskEdit::UpdateContents() {
  TdiInplaceTextEdit::UpdateContents();
  SetText({});
  SetEditMask(GetEditMask());
  SetText(GetDefaultEditText());
  SetMaxLength(GetDefaultMaxLength());
  SetDisableCloseEditor(masked_);
}

bool TdiInplaceMaskEdit::GetDisableCloseEditor() {
  return GetModified() && TdiInplaceTextEdit::GetDisableCloseEditor();
}

// Clearing the modified flag makes a repeated call do nothing and lets ValidateEdit return at
// once. KeyDown relies on both for Escape: it resets, validates, and then the base KeyDown calls
// Reset again.
void TdiInplaceMaskEdit::Reset() {
  if (!GetModified()) return;
  SetEditText(oldValue_);
  SetModified(false);
}

// ---- The cursor ----

void TdiInplaceMaskEdit::GetSel(int& start, int& end) {
  std::uint32_t from = 0, to = 0;
  if (HandleAllocated()) {
    SendMessage(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  }
  start = static_cast<int>(from);
  end = static_cast<int>(to);
}

void TdiInplaceMaskEdit::SetSel(int start, int end) {
  if (HandleAllocated()) SendMessage(Handle(), EM_SETSEL, static_cast<WPARAM>(start), end);
}

void TdiInplaceMaskEdit::SetCursor(int offset) {
  if (!HandleAllocated()) return;
  int p = std::max(offset, 0);
  if (!masked_) {
    p = std::min(p, static_cast<int>(GetEditText().size()));
    SetSel(p, p);
    return;
  }
  int stop = p + 1;
  if (p >= maxChars_) p = stop = maxChars_;
  SetSel(stop, stop);
  if (stop != p) {
    // Shift+Left played into the native edit selects p..stop with the caret at p, its left end.
    KeyboardStateGuard guard;
    KeyboardState pressed = guard.Saved();
    // The native edit reads Shift from the thread's keyboard state, not from the message; without
    // this the key would just move the caret and select nothing.
    pressed[VK_SHIFT] |= kKeyDown;
    pressed[VK_LEFT] |= kKeyDown;
    SetKeyboardState(pressed);
    TMessage down{WM_KEYDOWN, VK_LEFT, 1, 0};
    DefaultHandler(down);
    TMessage up{WM_KEYUP, VK_LEFT, 1, 0};
    DefaultHandler(up);
  }
  anchor_ = p;
}

void TdiInplaceMaskEdit::CheckCursor() {
  if (!HandleAllocated() || !masked_) return;
  int start = 0, end = 0;
  GetSel(start, end);
  // A selection of one or more characters is left alone, so a range made with Shift or the mouse
  // survives this call.
  if (start == end) SetCursor(start);
}

// Answers the offset itself when it is editable, and the edit length when nothing but literals
// follow.
int TdiInplaceMaskEdit::GetNextEditChar(int offset) {
  while (offset < maxChars_ && MaskIsLiteralAt(editMask_, offset)) ++offset;
  return offset;
}

int TdiInplaceMaskEdit::GetPriorEditChar(int offset) {
  while (offset >= 0 && MaskIsLiteralAt(editMask_, offset)) --offset;
  // When no editable position lies to the left, the search turns round: with a literal at 0,
  // asking from 0 gives 1.
  return offset < 0 ? GetNextEditChar(0) : offset;
}

int TdiInplaceMaskEdit::GetFirstEditChar() { return masked_ ? GetNextEditChar(0) : 0; }

int TdiInplaceMaskEdit::GetLastEditChar() { return masked_ ? GetPriorEditChar(maxChars_ - 1) : GetMaxChars(); }

// With a literal at 4, a step of 1 from 3 lands on 5. If the search still ends on a literal, the
// cursor stays at the given offset.
void TdiInplaceMaskEdit::CursorInc(int offset, int step) {
  const int next = GetNextEditChar(offset + step);
  SetCursor(MaskIsLiteralAt(editMask_, next) ? offset : next);
}

// From the first editable position this comes back to the same place, which DeleteKeys uses to
// tell that Backspace has nothing to blank.
void TdiInplaceMaskEdit::CursorDec(int offset) { SetCursor(GetPriorEditChar(offset - 1)); }

// ---- Keys ----

void TdiInplaceMaskEdit::KeyDown(int& key, TShiftState shift) {
  // Escape restores the text before the validation below, so a half-filled mask cannot stop the
  // user from abandoning it.
  if (key == VK_ESCAPE && GetModified()) Reset();
  switch (key) {
    case VK_TAB: case VK_RETURN: case VK_ESCAPE: case VK_PRIOR: case VK_NEXT: case VK_UP: case VK_DOWN:
    case VK_INSERT:
      if (masked_) {
        // A failed check throws here, so the base class does not get the key and cannot act on it.
        ValidateEdit();
        CheckCursor();
      }
      break;
    default: break;
  }
  TdiInplaceTextEdit::KeyDown(key, shift);
  if (!masked_ || key == 0 || Holds(shift, TShiftStateItem::ssAlt)) return;
  const bool shifted = Holds(shift, TShiftStateItem::ssShift), ctrl = Holds(shift, TShiftStateItem::ssCtrl);
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
      ArrowKeys(key, shift);
      // A plain arrow has been carried out in full by ArrowKeys. With Shift or Ctrl the key stays
      // alive because the native edit still has to extend the selection or move the caret.
      if (!shifted && !ctrl) key = 0;
      return;
    case VK_UP:
    case VK_DOWN:
      // Swallowed after the base has seen it, as the native edit would otherwise move the caret
      // off the cursor position.
      key = 0;
      return;
    case VK_HOME:
    case VK_END:
      HomeEndKeys(key, shift);
      key = 0;
      return;
    case VK_BACK:
    case VK_DELETE:
      // Shift+Delete, the native cut key, and Ctrl+Delete are passed on instead of blanking here.
      if (key == VK_DELETE && (shifted || ctrl)) break;
      if (EditCanModify()) DeleteKeys(key);
      key = 0;
      return;
    default: break;
  }
  CheckCursor();
}

void TdiInplaceMaskEdit::KeyUp(int& key, TShiftState shift) {
  TdiInplaceTextEdit::KeyUp(key, shift);
  // Ctrl with an arrow moves the caret in the native edit after KeyDown is over, so the
  // one-character selection is put back on release.
  if (masked_ && (key == VK_LEFT || key == VK_RIGHT) && Holds(shift, TShiftStateItem::ssCtrl)) CheckCursor();
}

void TdiInplaceMaskEdit::KeyPress(char& key) {
  TdiInplaceTextEdit::KeyPress(key);
  if (!masked_ || key == 0) return;
  // Copy, paste and cut reach the native edit, which turns them into their messages.
  if (key == kCtrlC || key == kCtrlV || key == kCtrlX) return;
  CharKeys(key);
  // CharKeys has already placed an accepted character; letting the key through would insert it a
  // second time.
  key = 0;
}

bool TdiInplaceMaskEdit::CharKeys(char& key) {
  if (key == kEscape) {
    Reset();
    return false;
  }
  // Backspace did its work as VK_BACK in KeyDown, and its character message must not be taken as
  // typed text.
  if (!EditCanModify() || GetReadOnly() || key == kBackspace) return false;
  int start = 0, end = 0;
  GetSel(start, end);
  // A wider selection is blanked first, and the character then goes to its first editable
  // position.
  if (end - start > 1) {
    DeleteKeys(VK_DELETE);
    start = GetNextEditChar(start);
    SetCursor(start);
  }
  const bool typed = InputChar(key, start);
  if (typed) {
    // The selected character is replaced by one character. Typing at 3 leaves the caret at 4; if 4
    // is a literal, CursorInc with step 0 moves on and selects 5..6.
    ReplaceSel(String(1, key));
    GetSel(start, end);
    CursorInc(start, 0);
  }
  return typed;
}

bool TdiInplaceMaskEdit::InputChar(char& key, int offset) {
  if (editMask_.empty()) return true;
  // Offsets count characters in the window and positions index the mask string, so they are
  // converted here and back through MaskCharCount below. A negative position ends in the beep.
  const int position = MaskPositionOfOffset(editMask_, offset);
  if (position >= 0) {
    // Copied before MaskAcceptChar is handed key, so the literal search uses the character as
    // typed.
    const char typed = key;
    const TMaskCharKind kind = MaskCharKind(editMask_, position);
    if (MaskAcceptChar(editMask_, key, position)) return true;
    if (kind == TMaskCharKind::mkMask || kind == TMaskCharKind::mkMaskOptional) {
      const int literal = MaskFindLiteral(editMask_, position, typed);
      if (literal > 0) {
        SetCursor(MaskCharCount(editMask_, literal));
        return false;
      }
    }
  }
  MessageBeep(0);
  return false;
}

void TdiInplaceMaskEdit::DeleteKeys(int key) {
  if (GetReadOnly()) return;
  int start = 0, end = 0;
  GetSel(start, end);
  // Backspace moves first and then blanks where it lands: from 5..6 with a literal at 4, the
  // cursor goes to 3 and 3..4 is blanked.
  if (end - start <= 1 && key == VK_BACK) {
    const int before = start;
    CursorDec(start);
    GetSel(start, end);
    if (start == before) return;
  }
  // At the edit length nothing is selected, so Delete has no position to blank.
  if (end - start < 1) return;
  String text = GetEditText();
  MaskBlankOut(editMask_, text, start, end - start);
  // The replacement is as long as the selection, which keeps the literals and everything after it
  // at their offsets.
  ReplaceSel(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  SetCursor(end - start == 1 ? start : GetNextEditChar(start));
}

void TdiInplaceMaskEdit::HomeEndKeys(int key, TShiftState shift) {
  int start = 0, end = 0;
  GetSel(start, end);
  const bool shifted = Holds(shift, TShiftStateItem::ssShift);
  if (key == VK_HOME) {
    if (shifted) {
      // anchor_ holds the end that moves. With 2..6 selected and anchor_ at 6, the range folds to
      // its first character and becomes 0..3; with anchor_ at 2 it grows to 0..6.
      if (start != anchor_ && end - start > 1) end = start + 1;
      SetSel(0, end);
      CheckCursor();
    } else {
      SetCursor(0);
    }
    // Assigned last because CheckCursor may go through SetCursor, which sets anchor_ as well.
    anchor_ = 0;
    return;
  }
  if (shifted) {
    // The mirror case: 2..6 with anchor_ at 2 folds to 5 and then runs to the edit length.
    if (end != anchor_ && end - start > 1) start = end - 1;
    SetSel(start, maxChars_);
    CheckCursor();
  } else {
    SetCursor(maxChars_);
  }
  anchor_ = maxChars_;
}

void TdiInplaceMaskEdit::ArrowKeys(int key, TShiftState shift) {
  if (Holds(shift, TShiftStateItem::ssCtrl)) return;
  int start = 0, end = 0;
  GetSel(start, end);
  if (Holds(shift, TShiftStateItem::ssShift)) {
    // The native edit extends the selection afterwards; the anchor follows the moving end.
    if (key == VK_RIGHT) {
      ++anchor_;
      // The one-character cursor has its caret on the left, where Shift+Right would shrink it to
      // nothing. Selecting 3..4 again moves the caret to 4, the native edit extends to 3..5, and
      // anchor_ goes from 3 to 5.
      if (end - start == 1) {
        SetSel(start, end);
        ++anchor_;
      }
      anchor_ = std::min(anchor_, maxChars_);
    } else {
      --anchor_;
      // Shrinking 3..5 from the right has to give the cursor form again: the caret is put at 4,
      // the native Shift+Left selects 3..4 with the caret at 3, and anchor_ ends at 3.
      if (end - start == 2 && anchor_ > start) {
        SetSel(start + 1, start + 1);
        --anchor_;
      }
      anchor_ = std::max(anchor_, 0);
    }
    return;
  }
  if (end - start > 1) {
    // A right-hand anchor_ lies one past the last selected character, so 2..6 collapses to a
    // cursor on 5, or on 2 when anchor_ is the left end.
    if (end == anchor_) --anchor_;
    SetCursor(anchor_);
  } else if (key == VK_LEFT) {
    CursorDec(start);
  } else if (end == start) {
    SetCursor(start);
  } else {
    CursorInc(start, 1);
  }
}

void TdiInplaceMaskEdit::ReplaceSel(const String& text) {
  if (HandleAllocated()) SendMessage(Handle(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// ---- Validation ----

void TdiInplaceMaskEdit::ValidateEdit() {
  // Text the user has not modified is accepted even if it does not fit the mask.
  if (!masked_ || !GetModified()) return;
  int offset = 0;
  if (MaskValidate(editMask_, GetEditText(), blank_, offset)) return;
  // Hidden, or going with its form: the text is abandoned without a word.
  if (Hiding() || ComponentState().Contains(TComponentStateItem::csDestroying)) {
    Reset();
    return;
  }
  if (!Designing()) {
    // Taking the focus back can bring a CM_ENTER; the flag stops that handler from saving the
    // rejected text over the one Escape should restore.
    reentering_ = true;
    if (HandleAllocated() && IsWindowVisible(Handle()) && CanFocus()) SetFocus();
  }
  SetCursor(offset);
  ValidateError();
}

void TdiInplaceMaskEdit::ValidateError() {
  MessageBeep(0);
  throw EDBEditError("Invalid input value.  Use escape key to abandon changes");
}

// ---- Clipboard ----

void TdiInplaceMaskEdit::Paste() {
  const String value = Clipboard().AsText();
  // Kept aside because both ShowEditText calls below overwrite oldValue_ with the text being
  // built.
  const String old = GetEditText();
  int start = 0, end = 0;
  GetSel(start, end);
  String text = GetEditText();
  // The selected positions are blanked before the input, so a paste shorter than the selection
  // leaves blanks rather than old characters.
  MaskBlankOut(editMask_, text, start, end - start);
  ShowEditText(text);
  const int stop = MaskInputString(editMask_, text, value, start, blank_, maxChars_);
  ShowEditText(text);
  SetCursor(stop);
  oldValue_ = old;
  // Setting the window's text clears the native modified flag, and ValidateEdit would skip the
  // check without it.
  SetModified(true);
  ValidateEdit();
  CheckCursor();
}

void TdiInplaceMaskEdit::Cut() {
  TMessage copy{WM_COPY, 0, 0, 0};
  // The copy comes first, since DeleteKeys overwrites the selection. The native cut is avoided
  // because it would remove characters and shift the literals.
  DefaultHandler(copy);
  DeleteKeys(VK_DELETE);
}

void TdiInplaceMaskEdit::ClearAll() {
  const String old = GetEditText();
  SetSel(0, maxChars_);
  DeleteKeys(VK_DELETE);
  // Escape now goes back to the text just before the clearing, not to the one saved on entry.
  oldValue_ = old;
  SetModified(true);
  CheckCursor();
}

// ---- Messages ----

void TdiInplaceMaskEdit::DestroyWnd() {
  // The base hands the window's text to the control as a text change; the text saved for Reset stays.
  const String saved = oldValue_;
  TdiInplaceTextEdit::DestroyWnd();
  oldValue_ = saved;
}

void TdiInplaceMaskEdit::DoSetFocus() {
  TdiInplaceTextEdit::DoSetFocus();
  if (masked_) CheckCursor();
}

void TdiInplaceMaskEdit::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_LBUTTONDOWN:
      buttonDownX_ = GET_X_LPARAM(message.LParam);
      break;
    case WM_LBUTTONUP: {
      // The base runs first so that the native edit has settled the selection before it is read.
      TdiInplaceTextEdit::Dispatch(message);
      if (!masked_) return;
      int start = 0, end = 0;
      GetSel(start, end);
      // A drag to the right moved the right end: a selection 2..6 gives anchor_ 6, and the same
      // range dragged leftwards gives 2.
      anchor_ = start != end && GET_X_LPARAM(message.LParam) > buttonDownX_ ? end : start;
      CheckCursor();
      return;
    }
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
      if (!masked_ || (message.Msg == WM_PASTE && GetReadOnly())) break;
      if (!EditCanModify()) return;
      if (message.Msg == WM_CUT) Cut();
      else if (message.Msg == WM_PASTE) Paste();
      else ClearAll();
      return;
    case CM_ENTER:
      if (!masked_ || Designing()) break;
      // A real entry saves the text for Reset and informs the base; a return forced by
      // ValidateEdit does neither.
      if (!reentering_) {
        oldValue_ = GetEditText();
        TdiInplaceTextEdit::Dispatch(message);
      }
      reentering_ = false;
      CheckCursor();
      return;
    case CM_EXIT:
      if (masked_ && !Designing()) {
        // If this throws, the base does not handle the exit.
        ValidateEdit();
        CheckCursor();
      }
      break;
    case CM_TEXTCHANGED: {
      TdiInplaceTextEdit::Dispatch(message);
      // A text set by code becomes the new restore point; Paste and DestroyWnd put their own
      // oldValue_ back afterwards.
      oldValue_ = GetEditText();
      if (!HandleAllocated()) return;
      int start = 0, end = 0;
      GetSel(start, end);
      const int next = GetNextEditChar(start);
      if (next != start) SetCursor(next);
      return;
    }
    case CM_WANTSPECIALKEY:
      if (message.WParam == VK_ESCAPE && masked_ && GetModified()) {
        // A nonzero result claims Escape for this control, so it arrives in KeyDown as an undo
        // instead of acting as a dialog key.
        message.Result = 1;
        return;
      }
      break;
    default: break;
  }
  TdiInplaceTextEdit::Dispatch(message);
}

// ---- The mask column's editor ----

String TdiInplaceDBTreeListMaskEdit::GetEditMask() {
  auto* grid = dynamic_cast<TCustomdiDBTreeListControl*>(Container());
  TdiDBTreeListColumn* column = grid != nullptr ? grid->GetVisibleColumn(grid->GetFocusedColumn()) : nullptr;
  // A container of another kind, or a focused position without a column, falls back to the
  // container's mask.
  if (column == nullptr) return TdiInplaceMaskEdit::GetEditMask();
  auto* maskColumn = dynamic_cast<TdiDBTreeListMaskColumn*>(column);
  if (maskColumn == nullptr) throw EInvalidCast("Invalid class typecast");
  const String mask = maskColumn->GetEditMask();
  return mask.empty() ? TdiInplaceMaskEdit::GetEditMask() : mask;
}

} // namespace qv
