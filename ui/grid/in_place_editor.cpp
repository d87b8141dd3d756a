/*
 * Carries text, keys, focus and clicks between a control that edits its cells and the editor
 * window over the cell. A message to the editor first passes a filter that may rewrite, answer or
 * drop it, then goes through dispatch to the key handlers, which give the container its share
 * before the base class acts; a key set to 0 on the way counts as consumed. A drop-down adds a
 * message observer for as long as it shows, and one file-level pointer records which popup that
 * is. The hint window measures its text with the font it later paints with, and the date reader
 * rebuilds loosely separated numbers before converting them.
 */
#include "ui/grid/in_place_editor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"

namespace qv {
namespace {

constexpr char kCtrlV = 22, kCtrlX = 24, kBackspace = 8, kTab = 9, kEscape = 27;

bool IsMouseButtonPress(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK: case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK: case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

// Key releases are not counted, so they still reach an editor whose other key messages are being
// dropped.
bool IsKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_CHAR || message == WM_SYSKEYDOWN || message == WM_SYSCHAR;
}

// The one popup that shows, if any.
TdiInplacePopupControl* showingPopup = nullptr;

} // namespace

// ---- TCustomdiContainer ----

TCustomdiContainer::~TCustomdiContainer() {
  // SetContainer changes only a pointer in the editor, so the child list stays as it is during
  // this walk. It must come before the components are destroyed: an editor that loses the focus on
  // its way out then finds no container and returns at once from DoKillFocus.
  for (int i = 0; i < ControlCount(); ++i) {
    if (auto* editor = dynamic_cast<TdiInplaceEdit*>(Controls(i)); editor != nullptr && editor->Container() == this) {
      editor->SetContainer(nullptr);
    }
  }
  DestroyComponents();
}

void TCustomdiContainer::InplaceEditKeyDown(int& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

// ---- TdiInplaceEdit ----

TdiInplaceEdit::TdiInplaceEdit(TComponent* owner) : TWinControl(owner) { SetTabStop(false); }

// With no container both this and GetReadOnly answer false: the text cannot be changed, yet the
// editor does not report itself as read-only.
bool TdiInplaceEdit::EditCanModify() { return container_ != nullptr && container_->CanEditModify(); }
bool TdiInplaceEdit::GetReadOnly() { return container_ != nullptr && container_->GetReadOnly(); }
bool TdiInplaceEdit::IsFlatStyle() { return container_ != nullptr && container_->IsFlatStyle(); }
bool TdiInplaceEdit::IsQuickButtonClick() { return container_ != nullptr && container_->IsShowButtonAlways(); }

void TdiInplaceEdit::DoKillFocus(HWND focusWindow) {
  if (container_ == nullptr) return;
  // When the focus moves to the container's own window, no redraw is asked for here; any other
  // receiver, including none, makes the selection be drawn again.
  if (!container_->HandleAllocated() || focusWindow != container_->Handle()) container_->RedrawSelection();
}

void TdiInplaceEdit::SetEditingText(const String& text) {
  // A refused change is dropped silently. UpdateContents calls SetText directly, so it can empty
  // the editor for a cell that may not be modified.
  if (EditCanModify()) SetText(text);
}

void TdiInplaceEdit::UpdateContents() {
  hiding_ = false;
  SetText({});
  if (container_ == nullptr) return;
  SetColor(ColorToRGB(container_->GetEditColor()));
  Font().Assign(container_->GetEditFont());
}

TColor TdiInplaceEdit::GetEditorColor() { return container_ != nullptr ? container_->GetEditColor() : Color(); }

TEditCharCase TdiInplaceEdit::GetDefaultCharCase() {
  return container_ != nullptr ? container_->GetCharCase() : TEditCharCase::ecNormal;
}
String TdiInplaceEdit::GetDefaultEditMask() { return container_ != nullptr ? container_->GetEditMask() : String(); }
String TdiInplaceEdit::GetDefaultEditText() { return container_ != nullptr ? container_->GetEditText() : String(); }
int TdiInplaceEdit::GetDefaultMaxLength() { return container_ != nullptr ? container_->GetEditLimit() : 0; }

int TdiInplaceEdit::CheckWidth(int width) {
  // The answer never falls below the present width. With an editor 100 wide, text of 95 gives 115,
  // while text of 60 gives 80 and so stays at 100.
  if (container_ != nullptr && container_->CheckEditorWidth()) return std::max(Width(), width + 20);
  return Width();
}

void TdiInplaceEdit::InternalMove(const TRect& rect) {
  if (rect.IsEmpty()) {
    Hide();
    return;
  }
  const TFormBorderStyle border =
      container_ != nullptr ? container_->GetEditorBorderStyle() : TFormBorderStyle::bsNone;
  SetBorderStyle(border);
  // A single border is placed one pixel outside the cell on each side, so it does not take room
  // from the text.
  const TRect bounds = border == TFormBorderStyle::bsSingle ? InflateRect(rect, 1, 1) : rect;
  // Read before Show sets the flag. Moving a shown editor to another cell therefore does not
  // activate it again, and a first show under the activation lock is not made up for by later
  // moves until Hide clears the flag.
  const bool wasShown = shown_;
  SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  BoundsChanged();
  Show();
  SetFocus();
  SelectAll();
  if (!wasShown && activateLock_ == 0) ActivateEdit();
}

void TdiInplaceEdit::Show() {
  SetVisible(true);
  if (HandleAllocated()) ShowWindow(Handle(), SW_SHOWNORMAL);
  shown_ = true;
}

void TdiInplaceEdit::Hide() {
  shown_ = false;
  if (!HandleAllocated()) return;
  // Must happen while the window is still visible and in place: the hiding call below uses
  // SWP_NOREDRAW, so without this the container would keep the editor's picture on the uncovered
  // cell.
  if (IsWindowVisible(Handle())) InvalidateEdit();
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);
  SetVisible(false);
}

void TdiInplaceEdit::InvalidateEdit() {
  if (!HandleAllocated()) return;
  ValidateRect(Handle(), nullptr);
  InvalidateRect(Handle(), nullptr, true);
  if (container_ == nullptr || !container_->HandleAllocated()) return;
  // The bounds are used as client coordinates of the container, which holds for an editor that is
  // its child. The container's area is invalidated without erasing its background, unlike the
  // editor's own.
  const TRect rect = BoundsRect();
  ValidateRect(container_->Handle(), &rect);
  InvalidateRect(container_->Handle(), &rect, false);
}

bool TdiInplaceEdit::FilterMessage(TMessage& message) {
  switch (message.Msg) {
    case WM_SETFOCUS: {
      TCustomForm* form = GetParentForm(this);
      // The form is told that the container is its focused control; if it refuses, the focus
      // message goes no further.
      if (form != nullptr && container_ != nullptr && !form->SetFocusedControl(container_)) return false;
      // The base handling runs here because the redraw and DoSetFocus have to follow it. Answering
      // false afterwards keeps WndProc from running it a second time.
      TWinControl::WndProc(message);
      if (container_ != nullptr) container_->RedrawSelection();
      DoSetFocus();
      return false;
    }
    case WM_KILLFOCUS:
      DoKillFocus(reinterpret_cast<HWND>(message.WParam));
      return true;
    case WM_LBUTTONDOWN:
      if (container_ != nullptr && container_->IsImmediateEditor()) {
        const std::uint32_t now = GetMessageTime();
        // The first press may have gone to the host, which stamps its time, and only the second to
        // this window, so the pair is recognised by time. With a limit of 500, a stamp of 1000 and
        // a press at 1200 make a double click. The unsigned difference stays right when the
        // message clock wraps.
        if (lastClickTime_ != 0 && now - lastClickTime_ < GetDoubleClickTime()) {
          message.Msg = WM_LBUTTONDBLCLK;
          lastClickTime_ = 0;
        } else {
          // Zero means that no press is remembered, so a press at time 0 is stored as 1.
          lastClickTime_ = now == 0 ? 1 : now;
        }
      }
      return true;
    case WM_MOUSEWHEEL:
      if (container_ == nullptr) return true;
      // The container leaves any mode it is in before it handles the wheel, and its result becomes
      // the editor's.
      container_->Perform(CM_CANCELMODE);
      message.Result = container_->Perform(message.Msg, message.WParam, message.LParam);
      return false;
    case WM_LBUTTONDBLCLK:
      // A quick second click on the button counts as another press rather than as a double click
      // on the text.
      if (PtInButton(LParamToPoint(message.LParam))) message.Msg = WM_LBUTTONDOWN;
      return true;
    default:
      return !(IsKeyMessage(message.Msg) && container_ != nullptr && container_->IsEditorMoved());
  }
}

void TdiInplaceEdit::WndProc(TMessage& message) {
  if (FilterMessage(message)) TWinControl::WndProc(message);
}

void TdiInplaceEdit::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_KEYDOWN:
      // The character of this key is already in the queue when the key message is dispatched.
      // Removing it keeps Tab and Return from arriving in KeyPress as well.
      if (message.WParam == VK_TAB || message.WParam == VK_RETURN) KillMessage(Handle(), WM_CHAR);
      break;
    case WM_GETDLGCODE:
      // An edit's answer: arrows and characters stay in the editor; Tab too when the container takes tabs.
      message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
      if (container_ != nullptr && container_->IsTabs()) message.Result |= DLGC_WANTTAB;
      return;
    // These commands can arrive without a key press, so the checks in KeyDown and KeyPress do not
    // cover them. WM_COPY is not listed and works on text that may not be changed.
    case WM_CLEAR:
    case WM_CUT:
    case WM_PASTE:
      if (!EditCanModify()) return;
      break;
    // Show and Hide change the window's visibility themselves, so the notification is swallowed.
    case CM_SHOWINGCHANGED:
      return;
    default:
      break;
  }
  TWinControl::Dispatch(message);
}

void TdiInplaceEdit::KeyDown(int& key, TShiftState shift) {
  const bool alt = shift.Contains(TShiftStateItem::ssAlt);
  const bool plain = !alt && !shift.Contains(TShiftStateItem::ssShift) && !shift.Contains(TShiftStateItem::ssCtrl);
  // Insert goes to the container only without modifiers, which leaves Shift+Insert for pasting and
  // Ctrl+Insert for copying. Tab with Alt is not routed here.
  const bool toContainer = key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT ||
                           key == VK_RETURN || key == VK_ESCAPE || (key == VK_TAB && !alt) ||
                           (key == VK_INSERT && plain);
  if (container_ != nullptr && toContainer) {
    container_->KeyDown(key, shift);
    key = 0;
    return;
  }
  const bool paste = key == VK_INSERT && shift.Contains(TShiftStateItem::ssShift);
  if ((paste || key == VK_DELETE) && !EditCanModify()) key = 0;
  if (key == VK_F2 && container_ != nullptr) {
    container_->InplaceEditKeyDown(key, shift);
    // The handler gets F2 first and may consume it by setting the key to 0; only an F2 it leaves
    // alone removes the selection.
    if (key == VK_F2) {
      DeSelect();
      return;
    }
  }
  if (key == 0) return;
  if (container_ != nullptr) container_->InplaceEditKeyDown(key, shift);
  if (key != 0) TWinControl::KeyDown(key, shift);
}

void TdiInplaceEdit::KeyPress(char& key) {
  if (container_ != nullptr) container_->KeyPress(key);
  // Where char is signed, a letter such as 0xE4 would compare as -28 and pass for a control
  // character; as unsigned it is 228.
  const auto code = static_cast<unsigned char>(key);
  if (code >= 32 && container_ != nullptr && !container_->CanEditAcceptKey(key)) {
    key = 0;
    MessageBeep(0);
  }
  // Cleared only now, after the container's KeyPress has seen them.
  if (key == kTab || key == kEscape) key = 0;
  // Ctrl+C, character 3, is not among these, so copying stays possible when the text may not be
  // modified.
  const bool changesText = key == kBackspace || key == kCtrlV || key == kCtrlX || code >= 32;
  if (key != 0 && changesText && !EditCanModify()) key = 0;
  if (key != 0) TWinControl::KeyPress(key);
}

void TdiInplaceEdit::KeyUp(int& key, TShiftState shift) {
  if (container_ != nullptr) container_->KeyUp(key, shift);
}

void TdiInplaceEdit::DblClick() {
  if (container_ != nullptr) container_->DblClick();
}

// ---- TdiInplacePopupControl ----

TdiInplacePopupControl::TdiInplacePopupControl(TComponent* owner, TdiInplaceEdit* editor)
    : TCustomControl(owner), editor_(editor) {
  SetVisible(false);
}

TdiInplacePopupControl::~TdiInplacePopupControl() {
  // The observer captures this object, so it must be gone before the object is.
  RemoveHook();
  if (showingPopup == this) showingPopup = nullptr;
}

TdiInplacePopupControl* TdiInplacePopupControl::ShowingPopup() { return showingPopup; }

void TdiInplacePopupControl::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Assigned rather than added, so the styles set by the base class are replaced and the popup is
  // a top-level window, not clipped to its parent.
  params.style = WS_POPUP | WS_CLIPCHILDREN;
  params.exStyle |= WS_EX_TOOLWINDOW;
  if (!attached_ || editor_ == nullptr) return;
  if (TCustomForm* form = GetParentForm(editor_); form != nullptr) params.wndParent = form->Handle();
}

void TdiInplacePopupControl::ShowPopup() {
  if (showingPopup != nullptr && showingPopup != this) showingPopup->HidePopup();
  showingPopup = this;
  // Showing the same popup twice would otherwise overwrite the observer's id and leave the first
  // observer registered for good.
  RemoveHook();
  hook_ = AddGetMessageObserver([this](TMsg& msg, bool removing) {
    // A message that is only peeked at stays in the queue and comes by again, so it is acted on
    // just once, when it is removed.
    if (removing) HookMessage(msg);
  });
  SetVisible(true);
  ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  if (editor_ == nullptr) return;
  // Has the form draw its title bar as active while the popup is up.
  if (TCustomForm* form = GetParentForm(editor_); form != nullptr) SendMessage(form->Handle(), WM_NCACTIVATE, 1, 0);
}

void TdiInplacePopupControl::HookMessage(TMsg& msg) {
  if (!IsMouseButtonPress(msg.message) || !HandleAllocated()) return;
  TRect own;
  GetWindowRect(Handle(), own);
  if (own.Contains(msg.pt.X, msg.pt.Y)) return;
  HidePopup();
  if (editor_ == nullptr || !editor_->HandleAllocated()) return;
  // A press on the drop-down button has just closed the popup. Turned into WM_NULL, it does not
  // reach the editor, where it could open the popup again.
  if (editor_->PtInDropDownRect(editor_->ScreenToClient(msg.pt))) msg.message = WM_NULL;
}

void TdiInplacePopupControl::RemoveHook() {
  if (hook_) RemoveObserver(*hook_);
  hook_.reset();
}

void TdiInplacePopupControl::HidePopup(bool flag) {
  (void)flag;
  RemoveHook();
  if (showingPopup == this) showingPopup = nullptr;
  if (HandleAllocated() && IsWindowVisible(Handle())) {
    SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  SetVisible(false);
  // The focus returns to the editor only while the application is active, so closing the popup
  // does not pull it away from another program.
  if (Application != nullptr && Application->Active() && editor_ != nullptr && editor_->CanFocus()) {
    editor_->SetFocus();
  }
}

void TdiInplacePopupControl::Dispatch(TMessage& message) {
  if (attached_ && editor_ != nullptr) {
    switch (message.Msg) {
      case WM_ACTIVATE: {
        TCustomForm* form = GetParentForm(editor_);
        const HWND other = reinterpret_cast<HWND>(message.LParam);
        // The form's title bar turns inactive only when activation leaves for a window other than
        // the form, the counterpart of the call in ShowPopup.
        if (LOWORD(message.WParam) == WA_INACTIVE && form != nullptr && other != form->Handle()) {
          SendMessage(form->Handle(), WM_NCACTIVATE, 0, 0);
        }
        break;
      }
      case WM_KILLFOCUS:
        HidePopup();
        editor_->DoKillFocus(reinterpret_cast<HWND>(message.WParam));
        break;
      case WM_MOUSEACTIVATE:
        // A click inside the popup is still processed but does not activate it.
        message.Result = MA_NOACTIVATE;
        return;
      default:
        break;
    }
  }
  TCustomControl::Dispatch(message);
}

// ---- TdiContainerHintWindow ----

TdiContainerHintWindow::TdiContainerHintWindow(TComponent* owner) : THintWindow(owner) {
  SetColor(clInfoBk);
  TakeStatusFont();
}

void TdiContainerHintWindow::TakeStatusFont() {
  NONCLIENTMETRICS metrics{};
  if (!SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    Font().Assign(TFont());
    Font().SetSize(8);
  } else {
    Font().SetName(metrics.lfStatusFont.FaceName);
    Font().SetHeight(metrics.lfStatusFont.Height);
  }
  Font().SetColor(clInfoText);
}

void TdiContainerHintWindow::ActivateHint(TPoint point, const String& text, const TFont* font) {
  (void)font;
  SetCaption(text);
  TakeStatusFont();
  const TRect screenRect = [&] {
    MONITORINFO info{};
    if (GetMonitorInfo(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), info)) return info.rcMonitor;
    return TRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }();
  std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(Font().Handle());
  // The screen's width is the limit at which lines wrap; the measuring call writes the size
  // actually needed back into the rectangle.
  TRect measured{0, 0, screenRect.Width(), 0};
  DrawText(*dc, text, measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  const int width = measured.Width() + 6, height = measured.Height() + 6;
  // On a screen ending at 1920, a hint 106 wide asked for at 1900 moves left to 1814.
  int x = std::min(point.X, screenRect.Right - width);
  int y = std::min(point.Y, screenRect.Bottom - height);
  // The lower limits are applied last, so a hint larger than the screen shows its beginning.
  x = std::max({x, screenRect.Left, 0});
  y = std::max({y, screenRect.Top, 0});
  THintWindow::ActivateHint(Bounds(x, y, width, height), text);
}

void TdiContainerHintWindow::Paint() {
  TRect rect = ClientRect();
  Canvas()->Brush().SetColor(Color());
  Canvas()->FillRect(rect);
  TDeviceContext& dc = Canvas()->Handle();
  DrawEdge(dc, rect, BDR_RAISEDOUTER, BF_RECT);
  // The margins are 3 on the left and 1 on the right: text measured at 100 gets 102 in a client
  // area of 106, so a line that just fitted does not wrap when painted.
  TRect textRect{rect.Left + 3, rect.Top + 3, rect.Right - 1, rect.Bottom - 1};
  dc.SelectObject(Font().Handle());
  dc.SetTextColor(Font().Color());
  dc.SetBkMode(TRANSPARENT);
  DrawText(dc, Caption(), textRect, DT_WORDBREAK | DT_NOPREFIX | DT_NOCLIP);
}

// ---- Free functions ----

TDateTime TextToDate(const String& text) {
  // Dots read as blanks; blanks between the leading numbers separate day, month and year, whatever separator the
  // format settings use. What follows the date (a time) keeps its blanks.
  String blanks = text;
  std::replace(blanks.begin(), blanks.end(), '.', ' ');
  const TFormatSettings& settings = DefaultFormatSettings();
  String date;
  std::size_t pos = blanks.find_first_not_of(' ');
  // With "/" as separator, "1.2.2020 10:30" becomes "1/2/2020" after three rounds, and the
  // position is left at "10:30" for the step after the loop.
  for (int part = 0; part < 3 && pos != String::npos && std::isdigit(static_cast<unsigned char>(blanks[pos])); ++part) {
    const std::size_t end = std::min(blanks.find(' ', pos), blanks.size());
    const std::string_view number(blanks.data() + pos, end - pos);
    // A part that only starts with a digit ends the date without moving the position: "5 3 10:30"
    // gives "5/3" and keeps "10:30" as the rest. Text such as "1/2/2020" stops in the first round,
    // leaves the date empty and is converted whole.
    if (!std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) break;
    if (part > 0) date += settings.DateSeparator;
    date += number;
    pos = blanks.find_first_not_of(' ', end);
  }
  if (pos != String::npos && !date.empty()) date += " " + blanks.substr(pos);
  TDateTime value = 0;
  if (!TryStrToDateTime(date.empty() ? blanks : date, value, settings)) {
    throw EConvertError("'" + text + "' is not a valid date");
  }
  return value;
}

void KillMessage(HWND window, UINT message) {
  TMsg msg;
  // PeekMessage returns WM_QUIT whatever message range is asked for, and a quit lost here would
  // leave the message loop running.
  if (PeekMessage(msg, window, message, message, PM_REMOVE) && msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
  }
}

} // namespace qv
