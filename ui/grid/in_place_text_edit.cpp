/*
 * Wraps the native edit window and keeps enough state in fields to rebuild it. Setters store a
 * value and then either send it to the live window or, for styles fixed at creation, recreate the
 * window; CreateParams and CreateWnd read the same fields back. DestroyWnd saves the text and
 * modified flag first, so both outlive the window. UpdateContents loads the container's text and
 * remembers it for Reset.
 */
#include "ui/grid/in_place_text_edit.h"

#include <algorithm>

#include "platform/forms/edit_class.h"
#include "platform/winsys/input.h"
#include "platform/winsys/window.h"

namespace qv {

TdiInplaceTextEdit::TdiInplaceTextEdit(TComponent* owner) : TdiInplaceEdit(owner) { SetParentColor(false); }

void TdiInplaceTextEdit::CreateParams(TCreateParams& params) {
  TdiInplaceEdit::CreateParams(params);
  // The window is built on the native edit class, with its procedure as the one default handling
  // goes to.
  params.winClassName = kEditClassName;
  params.classProc = EditWindowProc;
  if (borderStyle_ == TFormBorderStyle::bsSingle) params.exStyle |= WS_EX_CLIENTEDGE;
  // Multiline is needed for the formatting rectangle set in BoundsChanged, which single-line edits
  // ignore.
  LONG_PTR style = ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_MULTILINE;
  if (passwordChar_ != 0) style |= ES_PASSWORD;
  if (readOnly_) style |= ES_READONLY;
  if (charCase_ == TEditCharCase::ecUpperCase) style |= ES_UPPERCASE;
  if (charCase_ == TEditCharCase::ecLowerCase) style |= ES_LOWERCASE;
  if (!hideSelection_) style |= ES_NOHIDESEL;
  if (oemConvert_) style |= ES_OEMCONVERT;
  params.style |= static_cast<DWORD>(style);
}

void TdiInplaceTextEdit::CreateWnd() {
  TdiInplaceEdit::CreateWnd();
  // A new window knows nothing of the limit or the modified flag, so both are handed over here. A
  // limit of 0 stands for the native default, not for an empty text.
  SendMessage(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(maxLength_));
  SendMessage(Handle(), EM_SETMODIFY, modified_ ? 1 : 0);
  // The cast keeps a character above 127 from being sign-extended into a different message
  // parameter.
  if (passwordChar_ != 0) SendMessage(Handle(), EM_SETPASSWORDCHAR, static_cast<unsigned char>(passwordChar_));
}

void TdiInplaceTextEdit::DestroyWnd() {
  // The flag and the text the window had, for the window that replaces it (which the focus moving away may create
  // before this returns).
  modified_ = GetModified();
  SetText(GetWindowText(Handle()));
  TdiInplaceEdit::DestroyWnd();
}

void TdiInplaceTextEdit::PaintWindow(HDC dc) {
  // The device context travels in WParam, which makes the native edit draw there instead of
  // starting its own paint cycle.
  TMessage paint{WM_PAINT, reinterpret_cast<WPARAM>(dc), 0, 0};
  DefaultHandler(paint);
}

void TdiInplaceTextEdit::Recreate() {
  // Without a window there is nothing to rebuild; the changed field is picked up when CreateParams
  // next runs.
  if (HandleAllocated()) RecreateWnd();
}

// Updates both copies, because GetEditingText reads the window while it exists and the control's
// text otherwise.
void TdiInplaceTextEdit::PutText(const String& text) {
  SetText(text);
  if (HandleAllocated()) SetWindowText(Handle(), text);
}

String TdiInplaceTextEdit::GetEditingText() { return HandleAllocated() ? GetWindowText(Handle()) : Text(); }

void TdiInplaceTextEdit::SetEditingText(const String& text) {
  if (EditCanModify()) PutText(text);
}

void TdiInplaceTextEdit::DoSetMaxLength(int length) {
  SendMessage(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(std::max(length, 0)));
}

int TdiInplaceTextEdit::GetSelStart() {
  if (!HandleAllocated()) return 0;
  std::uint32_t start = 0;
  SendMessage(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  return static_cast<int>(start);
}

void TdiInplaceTextEdit::SetSelStart(int position) {
  SendMessage(Handle(), EM_SETSEL, static_cast<WPARAM>(position), position);
}

int TdiInplaceTextEdit::GetSelLength() {
  if (!HandleAllocated()) return 0;
  std::uint32_t start = 0, end = 0;
  SendMessage(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return static_cast<int>(end - start);
}

void TdiInplaceTextEdit::SetSelLength(int length) {
  const int start = GetSelStart();
  SendMessage(Handle(), EM_SETSEL, static_cast<WPARAM>(start), start + length);
  SendMessage(Handle(), EM_SCROLLCARET);
}

String TdiInplaceTextEdit::GetSelText() {
  const String text = GetEditingText();
  // Clamping keeps substr from throwing when the start lies beyond the text; a length that runs
  // too far is cut off by substr itself.
  const auto start = static_cast<std::size_t>(std::clamp(GetSelStart(), 0, static_cast<int>(text.size())));
  return text.substr(start, static_cast<std::size_t>(std::max(GetSelLength(), 0)));
}

int TdiInplaceTextEdit::GetSelTextBuf(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const String selected = GetSelText();
  // One byte is reserved for the terminator: "hello" into a buffer of 4 gives "hel", and the
  // answer is 3.
  const int count = std::min(static_cast<int>(selected.size()), size - 1);
  selected.copy(buffer, static_cast<std::size_t>(count));
  buffer[count] = '\0';
  return count;
}

void TdiInplaceTextEdit::Reset() { PutText(loadedText_); }

void TdiInplaceTextEdit::BoundsChanged() {
  if (!HandleAllocated()) return;
  const bool single = borderStyle_ == TFormBorderStyle::bsSingle;
  // The border style swaps the left and top margins: 1 and 2 with a single border, 2 and 1
  // without. EM_SETRECTNP sets the rectangle without redrawing the text.
  const TRect rect{single ? 1 : 2, single ? 2 : 1, Width() - 2, Height()};
  SendMessage(Handle(), EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&rect));
  SendMessage(Handle(), EM_SCROLLCARET);
}

void TdiInplaceTextEdit::SetBorderStyle(TFormBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  Recreate();
}

void TdiInplaceTextEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  // The native edit can switch this on a live window, so no recreation is needed; the field serves
  // the next CreateParams.
  if (HandleAllocated()) SendMessage(Handle(), EM_SETREADONLY, value ? 1 : 0);
}

void TdiInplaceTextEdit::DeSelect() {
  // A start far past the text leaves nothing selected, whereas the 0 and -1 in SelectAll cover the
  // whole text.
  if (HandleAllocated()) SendMessage(Handle(), EM_SETSEL, 2147483647, -1);
}

void TdiInplaceTextEdit::SelectAll() {
  if (HandleAllocated()) SendMessage(Handle(), EM_SETSEL, 0, -1);
}

void TdiInplaceTextEdit::UpdateContents() {
  TdiInplaceEdit::UpdateContents();
  PutText(GetDefaultEditText());
  // Read back through the virtual GetEditingText, so what is remembered is the text as the editor
  // reports it after loading.
  loadedText_ = GetEditingText();
  SetMaxLength(GetDefaultMaxLength());
  // This may recreate the window, by which time the text and limit are already stored for the new
  // one.
  SetCharCase(GetDefaultCharCase());
}

void TdiInplaceTextEdit::KeyDown(int& key, TShiftState shift) {
  // Reset is virtual, so a derived editor restores its own saved text here.
  if (key == VK_ESCAPE) Reset();
  TdiInplaceEdit::KeyDown(key, shift);
}

void TdiInplaceTextEdit::Clear() { PutText({}); }
void TdiInplaceTextEdit::ClearSelection() { SendMessage(Handle(), WM_CLEAR); }
void TdiInplaceTextEdit::CopyToClipboard() { SendMessage(Handle(), WM_COPY); }
void TdiInplaceTextEdit::CutToClipboard() { SendMessage(Handle(), WM_CUT); }
void TdiInplaceTextEdit::PasteFromClipboard() { SendMessage(Handle(), WM_PASTE); }

void TdiInplaceTextEdit::SetSelText(const String& text) {
  const String current = GetEditingText();
  const auto start = static_cast<std::size_t>(std::clamp(GetSelStart(), 0, static_cast<int>(current.size())));
  const auto length = static_cast<std::size_t>(std::max(GetSelLength(), 0));
  // With "abcdef", start 2 and length 3, inserting "X" gives "abXf" and the caret goes to 3. The
  // min keeps the tail's start inside the text.
  PutText(current.substr(0, start) + text + current.substr(std::min(current.size(), start + length)));
  SetSelStart(static_cast<int>(start + text.size()));
}

bool TdiInplaceTextEdit::GetModified() {
  // The native flag is the true one while a window exists, since typing sets it there; modified_
  // stands in between windows.
  return HandleAllocated() ? SendMessage(Handle(), EM_GETMODIFY) != 0 : modified_;
}

void TdiInplaceTextEdit::SetModified(bool value) {
  if (HandleAllocated()) SendMessage(Handle(), EM_SETMODIFY, value ? 1 : 0);
  else modified_ = value;
}

void TdiInplaceTextEdit::SetCharCase(TEditCharCase value) {
  if (value == charCase_) return;
  charCase_ = value;
  Recreate();
}

void TdiInplaceTextEdit::SetHideSelection(bool value) {
  if (value == hideSelection_) return;
  hideSelection_ = value;
  Recreate();
}

void TdiInplaceTextEdit::SetMaxLength(int value) {
  maxLength_ = std::max(value, 0);
  // The limit is applied through the virtual DoSetMaxLength, so a derived editor can put its own
  // length in place of this one.
  if (HandleAllocated()) DoSetMaxLength(maxLength_);
}

void TdiInplaceTextEdit::SetOEMConvert(bool value) {
  if (value == oemConvert_) return;
  oemConvert_ = value;
  Recreate();
}

void TdiInplaceTextEdit::SetPasswordChar(char value) {
  if (value == passwordChar_) return;
  passwordChar_ = value;
  if (!HandleAllocated()) return;
  SendMessage(Handle(), EM_SETPASSWORDCHAR, static_cast<unsigned char>(value));
  const String text = GetEditingText();
  // Setting the text again makes the window redraw with the new character but clears the native
  // modified flag, so the flag is saved first and put back.
  const bool modified = GetModified();
  SetWindowText(Handle(), text);
  SetModified(modified);
}

} // namespace qv
