/*
 * Runs an edit window holding one line of text: creation makes a state record, later messages find
 * it by handle and act on its TextEditor, and WM_NCDESTROY frees it. The text is held twice, in
 * the editor and as the caption kept by the default handling, and each change of the editor's text
 * is copied to the caption. User input reaches the editor through KeyDown, Char and the clipboard
 * messages, then Changed scrolls to the caret and repaints. The read-only style stops those edits,
 * but not WM_SETTEXT or EM_REPLACESEL, which belong to the program.
 */
#include "platform/forms/edit_class.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "platform/canvas/gdi_objects.h"
#include "platform/canvas/graphics.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/framework_messages.h"
#include "platform/forms/stdctrls.h"
#include "platform/forms/text_editor.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// The style is a copy taken at WM_CREATE; afterwards only EM_SETREADONLY alters it, so other style
// changes made on the window have no effect here. An empty format means that FormatRect works out
// the rectangle from the client area.
struct EditState {
  TextEditor editor;
  LONG_PTR style = 0;
  bool modified = false;
  char passwordChar = 0;
  int scrollX = 0;
  TRect format{};
  LogFont font;
};

// The edit windows alive, by handle (user-interface thread only).
std::map<HWND, std::unique_ptr<EditState>>& Edits() {
  static std::map<HWND, std::unique_ptr<EditState>> edits;
  return edits;
}

EditState* Find(HWND window) {
  auto it = Edits().find(window);
  return it == Edits().end() ? nullptr : it->second.get();
}

bool ReadOnly(const EditState& state) { return (state.style & ES_READONLY) != 0; }

// The text as the case styles keep it.
String Cased(const EditState& state, std::string_view text) {
  String result(text);
  if (state.style & ES_UPPERCASE) {
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // signed char of 128 or more would give.
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::toupper(c); });
  } else if (state.style & ES_LOWERCASE) {
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  return result;
}

String Shown(const EditState& state) {
  // One mask character stands for each character of the text ("abc" shows as "***"), so caret and
  // selection positions fit both strings.
  return state.passwordChar != 0 ? String(state.editor.Text().size(), state.passwordChar) : state.editor.Text();
}

// The formatting rectangle: the one set, else the client area with a margin of one pixel.
TRect FormatRect(HWND window, const EditState& state) {
  if (!state.format.IsEmpty()) return state.format;
  TRect client;
  GetClientRect(window, client);
  return {client.Left + 1, client.Top, client.Right - 1, client.Bottom};
}

int TextWidth(std::string_view text) { return TextExtentOf(TFont(), text).cx; }

// The caption the window was created with (the default handling's text).
String CreationText(HWND window) {
  const LRESULT length = DefWindowProc(window, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  // WM_GETTEXT counts the terminating null in the buffer size, hence one more than the length. The
  // resize then drops it, and the clamp keeps an odd return value within the buffer.
  String text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(
      std::clamp<LRESULT>(DefWindowProc(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())), 0,
                          length)));
  return text;
}

// Keeps the caret inside the formatting rectangle.
void ScrollCaret(HWND window, EditState& state) {
  const TRect format = FormatRect(window, state);
  const String shown = Shown(state);
  const int caretX = TextWidth(std::string_view(shown).substr(0, static_cast<std::size_t>(state.editor.Caret())));
  // One pixel is kept for the caret. In a rectangle from 1 to 99 width is 97; a caret at 150 sets
  // scrollX to 53 and is drawn at 1 - 53 + 150 = 98, the last column inside.
  const int width = std::max(format.Width() - 1, 0);
  if (caretX < state.scrollX) state.scrollX = caretX;
  else if (caretX - state.scrollX > width) state.scrollX = caretX - width;
}

// Called after each user edit or caret move; textChanged is false for a move, which leaves the
// modified flag and the caption alone.
void Changed(HWND window, EditState& state, bool textChanged) {
  if (textChanged) {
    state.modified = true;
    // Goes straight to the default handling: sending WM_SETTEXT to the window would land in
    // Handle, which clears the modified flag and the scroll position.
    DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(state.editor.Text().c_str()));
  }
  ScrollCaret(window, state);
  InvalidateRect(window, nullptr, true);
}

// The common path of typing, paste, cut and clear, so the read-only check and the case conversion
// are made here once.
void Replace(HWND window, EditState& state, std::string_view text) {
  if (ReadOnly(state)) return;
  Changed(window, state, state.editor.ReplaceSelection(Cased(state, text)));
}

void Copy(const EditState& state) {
  // Masked text is not put on the clipboard, and an empty selection leaves the clipboard's content
  // as it was.
  if (state.passwordChar == 0 && state.editor.SelLength() > 0) Clipboard().SetAsText(state.editor.SelText());
}

// Paints into `given` when the message carries a DC (WM_PRINTCLIENT, or a WM_PAINT from a subclass that already
// began painting), else through the window's own paint cycle.
void Paint(HWND window, EditState& state, HDC given) {
  PAINTSTRUCT paint;
  HDC dc = given != nullptr ? given : BeginPaint(window, paint);
  if (dc != nullptr) {
    TCanvas canvas(*dc);
    TRect client;
    GetClientRect(window, client);
    canvas.Brush().SetColor(ReadOnly(state) ? clBtnFace : clWindow);
    canvas.FillRect(client);
    const TRect format = FormatRect(window, state);
    const String shown = Shown(state);
    const int x = format.Left - state.scrollX;
    const bool focused = GetFocus() == window;
    canvas.Brush().SetStyle(TBrushStyle::bsClear);
    canvas.Font().SetColor(clWindowText);
    canvas.TextOut(x, format.Top, shown);
    const int from = state.editor.SelStart(), to = from + state.editor.SelLength();
    const int height = canvas.TextHeight("Wg");
    // The whole line is already drawn. The selected part is covered with the highlight colour and
    // drawn again over it, measured in the shown string so that it also fits a masked text.
    if (from < to && (focused || (state.style & ES_NOHIDESEL))) {
      const int left = x + canvas.TextWidth(std::string_view(shown).substr(0, static_cast<std::size_t>(from)));
      const String selected = shown.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
      canvas.Brush().SetColor(clHighlight);
      canvas.FillRect({left, format.Top, left + canvas.TextWidth(selected), format.Top + height});
      canvas.Brush().SetStyle(TBrushStyle::bsClear);
      canvas.Font().SetColor(clHighlightText);
      canvas.TextOut(left, format.Top, selected);
    } else if (focused) {
      const int at = x + canvas.TextWidth(
                             std::string_view(shown).substr(0, static_cast<std::size_t>(state.editor.Caret())));
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
      canvas.Brush().SetColor(clWindowText);
      canvas.FillRect({at, format.Top, at + 1, format.Top + height});
    }
  }
  if (given == nullptr) EndPaint(window, paint);
}

bool KeyDown(HWND window, EditState& state, int key) {
  // GetKeyState sets the high bit while a key is down, which makes the result negative.
  const bool extend = GetKeyState(VK_SHIFT) < 0;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  TextEditor& editor = state.editor;
  const int caret = editor.Caret();
  switch (key) {
    case VK_LEFT:
      editor.MoveCaret(ctrl ? editor.PreviousWordStart(caret) : editor.PreviousPosition(caret), extend);
      break;
    case VK_RIGHT: editor.MoveCaret(ctrl ? editor.NextWordStart(caret) : editor.NextPosition(caret), extend); break;
    case VK_HOME: editor.MoveCaret(0, extend); break;
    case VK_END: editor.MoveCaret(editor.Length(), extend); break;
    case VK_DELETE:
      if (!ReadOnly(state)) Changed(window, state, editor.DeleteForward());
      // The key counts as handled even when read-only, so it does not go on to the default
      // handling.
      return true;
    default: return false;
  }
  Changed(window, state, false);
  return true;
}

// Ctrl with a letter arrives as the letter's place in the alphabet, so Ctrl+A is 1 and Ctrl+V is
// 22; 8 is the backspace.
void Char(HWND window, EditState& state, unsigned char key) {
  switch (key) {
    case 1: state.editor.Select(0, state.editor.Length()); Changed(window, state, false); return;
    case 3: Copy(state); return;
    case 8:
      if (!ReadOnly(state)) Changed(window, state, state.editor.DeleteBack());
      return;
    // Paste and cut are sent as messages, so a procedure that subclasses the window sees them like
    // those sent by the program.
    case 22: SendMessage(window, WM_PASTE); return;
    case 24: SendMessage(window, WM_CUT); return;
    default:
      // Other control characters, such as Tab (9), Enter (13) and Esc (27), insert nothing.
      if (key >= 32) Replace(window, state, std::string_view(reinterpret_cast<const char*>(&key), 1));
  }
}

LRESULT SetSel(HWND window, EditState& state, WPARAM wParam, LPARAM lParam) {
  const int length = state.editor.Length();
  // A caller's -1 can arrive as 0xFFFFFFFF in a 64-bit parameter; narrowing to 32 signed bits
  // makes it -1 again.
  const auto start = static_cast<std::intptr_t>(static_cast<std::int32_t>(wParam));
  const auto end = static_cast<std::intptr_t>(static_cast<std::int32_t>(lParam));
  if (start < 0) {
    // A negative start removes the selection and leaves the caret where it is.
    state.editor.MoveCaret(state.editor.Caret(), false);
  } else {
    const int from = static_cast<int>(std::min<std::intptr_t>(start, length));
    // A negative end means the end of the text. With five characters, (0, -1) selects 0 to 5 and
    // (2, 9) selects 2 to 5.
    const int to = end < 0 ? length : static_cast<int>(std::min<std::intptr_t>(end, length));
    state.editor.MoveCaret(from, false);
    state.editor.MoveCaret(to, true);
  }
  // The view is not scrolled to the new caret; the caller sends EM_SCROLLCARET for that.
  InvalidateRect(window, nullptr, true);
  return 0;
}

LRESULT Handle(HWND window, EditState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      state.editor.SetText(text != nullptr ? Cased(state, text) : String());
      // Text set by the program is not a user's change, so the flag is cleared and the view
      // returns to the start.
      state.modified = false;
      state.scrollX = 0;
      DefWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(state.editor.Text().c_str()));
      InvalidateRect(window, nullptr, true);
      return 1;
    }
    case WM_GETTEXTLENGTH: return state.editor.Length();
    case WM_GETTEXT: {
      if (wParam == 0 || lParam == 0) return 0;
      // The size given includes the terminator: "hello" with 4 copies "hel" and returns 3. A size
      // of 0 is turned away above, since subtracting 1 from it would wrap round.
      const std::size_t count = std::min<std::size_t>(state.editor.Text().size(), wParam - 1);
      char* buffer = reinterpret_cast<char*>(lParam);
      state.editor.Text().copy(buffer, count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_SETFONT:
      if (wParam != 0) state.font = *reinterpret_cast<const LogFont*>(wParam);
      if (lParam != 0) InvalidateRect(window, nullptr, true);
      return 0;
    case EM_GETSEL: {
      const auto start = static_cast<std::uint32_t>(state.editor.SelStart());
      const auto end = static_cast<std::uint32_t>(state.editor.SelStart() + state.editor.SelLength());
      if (wParam != 0) *reinterpret_cast<std::uint32_t*>(wParam) = start;
      if (lParam != 0) *reinterpret_cast<std::uint32_t*>(lParam) = end;
      // The packed result has 16 bits for each position (2 to 5 gives 2 + 5 * 65536 = 327682); the
      // pointers receive all 32.
      return static_cast<LRESULT>(start | (end << 16));
    }
    case EM_SETSEL: return SetSel(window, state, wParam, lParam);
    case EM_SCROLLCARET: ScrollCaret(window, state); InvalidateRect(window, nullptr, true); return 1;
    case EM_GETMODIFY: return state.modified ? 1 : 0;
    case EM_SETMODIFY: state.modified = wParam != 0; return 0;
    // The cap keeps a huge limit from turning negative as an int.
    case EM_LIMITTEXT: state.editor.SetMaxLength(static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF))); return 0;
    case EM_SETPASSWORDCHAR:
      state.passwordChar = static_cast<char>(wParam);
      InvalidateRect(window, nullptr, true);
      return 0;
    case EM_SETREADONLY:
      state.style = wParam != 0 ? state.style | ES_READONLY : state.style & ~ES_READONLY;
      InvalidateRect(window, nullptr, true);
      return 1;
    case EM_SETRECTNP:
      // Nothing is repainted here, and an empty rectangle brings the default one back.
      if (lParam != 0) state.format = *reinterpret_cast<const TRect*>(lParam);
      return 0;
    case EM_SETMARGINS: return 0;
    case EM_REPLACESEL: {
      const char* text = reinterpret_cast<const char*>(lParam);
      // Calls the editor directly instead of Replace, which would refuse while the edit is
      // read-only.
      Changed(window, state, state.editor.ReplaceSelection(Cased(state, text != nullptr ? text : "")));
      return 0;
    }
    case WM_CUT:
      // A masked edit refuses the cut as a whole: Copy would store nothing, and the deleted text
      // would be lost.
      if (ReadOnly(state) || state.passwordChar != 0) return 0;
      // The copy comes first, because Replace removes the selected text.
      Copy(state);
      Replace(window, state, {});
      return 0;
    case WM_COPY: Copy(state); return 0;
    case WM_PASTE: Replace(window, state, Clipboard().AsText()); return 0;
    case WM_CLEAR: Replace(window, state, {}); return 0;
    case WM_KEYDOWN:
      if (KeyDown(window, state, static_cast<int>(wParam))) return 0;
      break;
    case WM_CHAR: Char(window, state, static_cast<unsigned char>(wParam)); return 0;
    // Tells dialog keyboard handling to leave arrow keys and characters to this window.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    // The caret and, without ES_NOHIDESEL, the highlight depend on the focus, so both changes
    // repaint.
    case WM_KILLFOCUS: InvalidateRect(window, nullptr, true); break;
    case WM_PAINT:
    case WM_PRINTCLIENT: Paint(window, state, reinterpret_cast<HDC>(wParam)); return 0;
    // Claims the background as erased, since Paint fills the whole client area itself; erasing
    // first would flicker.
    case WM_ERASEBKGND: return 1;
    default: break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

} // namespace

LRESULT EditWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent before WM_CREATE find no state and go to the default handling, which by then
  // holds the caption that CreationText reads.
  if (message == WM_CREATE) {
    auto state = std::make_unique<EditState>();
    state->style = GetWindowLongPtr(window, GWL_STYLE);
    if (state->style & ES_PASSWORD) state->passwordChar = '*';
    state->editor.SetText(Cased(*state, CreationText(window)));
    Edits()[window] = std::move(state);
  }
  EditState* state = Find(window);
  if (state == nullptr) return DefWindowProc(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // Frees what state points to, so the function returns without using it again.
    Edits().erase(window);
    return DefWindowProc(window, message, wParam, lParam);
  }
  return Handle(window, *state, message, wParam, lParam);
}

} // namespace qv
