/*
 * Builds a small form whose controls paint themselves and turn raw window messages into focus
 * changes, text edits and clicks. The edit, the buttons and the check boxes look at focus and
 * press messages first, then at the keys they claim, and leave the rest to TCustomControl. The
 * handlers that Add installs call Note, which extends the trace and invalidates the status line.
 * Note uses that line without a null test, so the constructor makes it before the controls that
 * report to it.
 */
#include "platform/forms/testing/demo_form.h"

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/winsys/focus.h"

namespace qv {

namespace {

// The focus and press handling the test form's controls share: they repaint as the focus comes and goes, and a
// press focuses them.
void FocusOnPress(TWinControl& control, const TMessage& message) {
  // Both focus messages repaint because the edit's bar and the focus rectangles are drawn from
  // Focused() and would otherwise stay stale. Nothing is consumed here: the callers go on with the
  // same message.
  switch (message.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS: control.Invalidate(); break;
    case WM_LBUTTONDOWN:
      if (control.CanFocus()) control.SetFocus();
      break;
    default: break;
  }
}

// What the buttons and check boxes share: Alt with the accelerator presses them (a check box takes the focus
// first) and so does the space bar. Answers true when the message needs nothing more.
bool HandlePressKeys(TWinControl& control, TMessage& message, bool focusFirst) {
  // A dialog character ends here even when the accelerator belongs to another control; Result is
  // set to 1 just for the control that was pressed.
  if (message.Msg == CM_DIALOGCHAR) {
    if (IsAccel(static_cast<int>(message.WParam), control.Caption()) && control.CanFocus()) {
      if (focusFirst) control.SetFocus();
      control.Click();
      message.Result = 1;
    }
    return true;
  }
  // The space bar acts on release, and false is still returned so that the base class sees the key
  // too.
  if (message.Msg == WM_KEYUP && message.WParam == VK_SPACE) control.Click();
  return false;
}

void DrawCaptionText(TCanvas& canvas, const String& caption, TRect r, unsigned format) {
  // The transparent mode keeps the face already painted behind the letters. DT_VCENTER takes
  // effect only together with DT_SINGLELINE.
  canvas.Handle().SetBkMode(TRANSPARENT);
  DrawText(canvas.Handle(), caption, r, DT_SINGLELINE | DT_VCENTER | format);
}

} // namespace

DemoEdit::DemoEdit(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }

void DemoEdit::Paint() {
  TRect r = ClientRect();
  // BF_ADJUST shrinks r to the inside of the edge, so the fill below does not paint over it.
  DrawEdge(Canvas()->Handle(), r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  Canvas()->Brush().SetColor(clWindow);
  Canvas()->FillRect(r);
  // The bar serves as a caret at the end of the text, where typing and Backspace act. DT_NOPREFIX
  // shows an ampersand as typed instead of underlining the next letter.
  DrawCaptionText(*Canvas(), Text() + (Focused() ? "|" : ""), {r.Left + 2, r.Top, r.Right - 2, r.Bottom}, DT_NOPREFIX);
}

void DemoEdit::Dispatch(TMessage& message) {
  FocusOnPress(*this, message);
  switch (message.Msg) {
    // Claims characters and arrows from dialog key handling; Tab is not claimed, so it can still
    // move the focus.
    case WM_GETDLGCODE: message.Result = DLGC_WANTCHARS | DLGC_WANTARROWS; return;
    case WM_CHAR:
      // What the key handlers left of the character is in the message.
      TCustomControl::Dispatch(message);
      // Backspace arrives as character 8. On empty text it falls to the next test, which drops it
      // like the other codes below the space, such as 13 for Enter or a 0 left by a handler.
      if (message.WParam == VK_BACK && !Text().empty()) SetText(Text().substr(0, Text().size() - 1));
      else if (message.WParam >= ' ') SetText(Text() + static_cast<char>(message.WParam));
      return;
    default: TCustomControl::Dispatch(message);
  }
}

DemoButton::DemoButton(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }

void DemoButton::Click() {
  // The base click comes first and modalResult is read after it, so a click handler can still
  // change the result that reaches the form.
  TCustomControl::Click();
  if (modalResult == mrNone) return;
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(modalResult);
}

void DemoButton::Paint() {
  TRect r = ClientRect();
  if (isDefault || Focused()) {
    Canvas()->Brush().SetColor(clBlack);
    Canvas()->FrameRect(r);
    // The frame takes one pixel on each side: an 80 by 24 button keeps a 78 by 22 face while it is
    // framed.
    r = InflateRect(r, -1, -1);
  }
  DrawFrameControl(Canvas()->Handle(), r, DFC_BUTTON, DFCS_BUTTONPUSH);
  DrawCaptionText(*Canvas(), Caption(), r, DT_CENTER);
  if (Focused()) Canvas()->DrawFocusRect(InflateRect(r, -3, -3));
}

void DemoButton::Dispatch(TMessage& message) {
  FocusOnPress(*this, message);
  if (message.Msg == CM_DIALOGKEY) {
    // Enter presses the focused button, or the default one while no button has the focus.
    const bool active =
        Focused() || (isDefault && dynamic_cast<DemoButton*>(TWinControl::FindControl(GetFocus())) == nullptr);
    // With the focus on Cancel, Enter presses Cancel and not OK, because the focused control is a
    // DemoButton. With the focus on the edit or a check box the cast gives null and OK is pressed.
    // Esc ignores the focus and looks at isCancel.
    if (((message.WParam == VK_RETURN && active) || (message.WParam == VK_ESCAPE && isCancel)) && CanFocus()) {
      Click();
      message.Result = 1;
    }
    return;
  }
  if (!HandlePressKeys(*this, message, false)) TCustomControl::Dispatch(message);
}

DemoCheck::DemoCheck(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  SetParentColor(true);
}

void DemoCheck::SetChecked(bool value) {
  // An unchanged value ends here without a click. Otherwise the state is stored before the click,
  // so a handler reads the new one. The base Click is named explicitly because DemoCheck's own
  // Click toggles and would call back into this method without end.
  if (value == checked_) return;
  checked_ = value;
  Invalidate();
  TCustomControl::Click();
}

void DemoCheck::Paint() {
  const int box = 13;
  // In a control 20 high the box starts at (20 - 13) / 2 = 3, and its caption starts at 13 + 4 =
  // 17.
  DrawFrameControl(Canvas()->Handle(), Bounds(0, (Height() - box) / 2, box, box), DFC_BUTTON,
                   DFCS_BUTTONCHECK | (checked_ ? unsigned{DFCS_CHECKED} : 0u));
  const TRect text{box + 4, 0, Width(), Height()};
  DrawCaptionText(*Canvas(), Caption(), text, 0);
  if (Focused()) {
    TRect extent = text;
    // DT_CALCRECT draws nothing; it sets extent to the size of the caption, so the focus rectangle
    // hugs the words and not the whole control.
    DrawText(Canvas()->Handle(), Caption(), extent, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
    Canvas()->DrawFocusRect({text.Left - 1, 1, extent.Right + 1, Height() - 1});
  }
}

void DemoCheck::Dispatch(TMessage& message) {
  FocusOnPress(*this, message);
  if (!HandlePressKeys(*this, message, true)) TCustomControl::Dispatch(message);
}

void DemoPanel::Paint() {
  TRect r = ClientRect();
  DrawEdge(Canvas()->Handle(), r, EDGE_ETCHED, BF_RECT);
}

void StatusLine::Paint() {
  TRect r = ClientRect();
  DrawEdge(Canvas()->Handle(), r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  r.Left += 4;
  // The focus is looked up while painting, so the line is as fresh as its last repaint.
  DrawCaptionText(*Canvas(), "Focus: " + DemoForm::FocusedName() + "    Last event: " + form_.LastEvent(), r,
                  DT_NOPREFIX);
}

DemoForm::DemoForm(TComponent* owner) : TForm(owner) {
  SetCaption("Forms demo");
  SetBounds(100, 100, 400, 300);
  // Made without Add, so the status line's own events do not enter the trace.
  status = new StatusLine(this, *this);
  status->SetName("Status");
  status->SetHeight(22);
  status->SetAlign(TAlign::alBottom);
  status->SetParent(this);
  edit = Add<DemoEdit>(this, "Edit", Bounds(10, 10, 200, 24));
  ok = Add<DemoButton>(this, "OK", Bounds(10, 50, 80, 24), "&OK");
  ok->isDefault = true;
  ok->modalResult = mrOk;
  cancel = Add<DemoButton>(this, "Cancel", Bounds(100, 50, 80, 24), "Cancel");
  cancel->isCancel = true;
  cancel->modalResult = mrCancel;
  panel = Add<DemoPanel>(this, "Panel", Bounds(10, 90, 300, 100));
  panel->SetParentColor(true);
  // Bounds count from the parent: (10, 10) in the panel at (10, 90) is (20, 100) on the form.
  check1 = Add<DemoCheck>(panel, "Check1", Bounds(10, 10, 120, 20), "&Alpha");
  check2 = Add<DemoCheck>(panel, "Check2", Bounds(10, 40, 120, 20), "&Beta");
}

template <typename T>
T* DemoForm::Add(TWinControl* parent, const String& name, TRect bounds, const String& caption) {
  T* control = new T(this);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(parent);
  // The handlers are attached last, so the setup above leaves no trace, and they keep their own
  // copy of the name, so a later rename does not change what is logged.
  control->OnEnter = [this, name](TComponent*) { Note("enter " + name); };
  control->OnExit = [this, name](TComponent*) { Note("exit " + name); };
  control->OnClick = [this, name](TComponent*) { Note("click " + name); };
  return control;
}

void DemoForm::Note(const std::string& event) {
  trace.push_back(event);
  lastEvent_ = event;
  status->Invalidate();
}

std::string DemoForm::FocusedName() {
  // FindControl gives null when no control of the framework has the focus.
  TWinControl* focused = TWinControl::FindControl(GetFocus());
  return focused != nullptr ? focused->Name() : std::string("(none)");
}

} // namespace qv
