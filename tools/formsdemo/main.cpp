// formsdemo: the forms framework's test form on the screen: an edit, a default and a cancel button, a panel with two
// check boxes and a status line naming the focused control and the last event. With --keys it types the keys
// through the synthetic input, then writes the screen (--screenshot) and prints the event trace and the modal result.
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/forms/forms.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/x11_presenter.h"

namespace {

using namespace qv;

constexpr const char* kUsage =
    "usage: formsdemo [--headless] [--display :N] [--keys \"KEY KEY ...\"] [--screenshot FILE.png]\n"
    "\n"
    "Opens the test form: an edit, OK (the default button), Cancel (the cancel button) and a panel with the check\n"
    "boxes &Alpha and &Beta, above a status line naming the focused control and the last event.\n"
    "\n"
    "  --headless           use the headless screen even when a display is there\n"
    "  --display :N         the X display (default $DISPLAY); without one the screen is headless\n"
    "  --keys \"...\"         types the keys, then ends: words separated by spaces, each one of\n"
    "                         TAB ENTER ESC SPACE BACK LEFT RIGHT UP DOWN HOME END F1..F12 ALT\n"
    "                         a single character (typed as the US keyboard makes it)\n"
    "                         SHIFT+word, CTRL+word, ALT+word (modifiers combine: SHIFT+CTRL+TAB)\n"
    "  --screenshot FILE    writes the screen as a PNG file once the keys are handled\n"
    "\n"
    "Prints the event trace (one event a line) and \"modal result: NAME\" (mrOk, mrCancel, or none when the keys did\n"
    "not close the form). On the headless screen without --keys the form closes at once. Exit status: 0, 2 on a\n"
    "usage error.\n";

// ---- Keys

struct Key {
  int vk = 0;
  std::vector<int> modifiers;
};

bool ParseKey(std::string word, Key& key) {
  static const std::map<std::string, int> named = {
      {"TAB", VK_TAB},   {"ENTER", VK_RETURN}, {"ESC", VK_ESCAPE}, {"SPACE", VK_SPACE}, {"BACK", VK_BACK},
      {"LEFT", VK_LEFT}, {"RIGHT", VK_RIGHT},  {"UP", VK_UP},      {"DOWN", VK_DOWN},   {"HOME", VK_HOME},
      {"END", VK_END},   {"ALT", VK_MENU}};
  static const std::map<std::string, int> modifiers = {{"SHIFT", VK_SHIFT}, {"CTRL", VK_CONTROL}, {"ALT", VK_MENU}};
  for (;;) {
    const std::size_t plus = word.find('+');
    if (plus == std::string::npos || plus == 0 || plus + 1 == word.size()) break;
    const auto modifier = modifiers.find(word.substr(0, plus));
    if (modifier == modifiers.end()) return false;
    key.modifiers.push_back(modifier->second);
    word = word.substr(plus + 1);
  }
  if (auto it = named.find(word); it != named.end()) {
    key.vk = it->second;
    return true;
  }
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'F') {
    const int n = std::atoi(word.c_str() + 1);
    if (n < 1 || n > 12) return false;
    key.vk = VK_F1 + n - 1;
    return true;
  }
  if (word.size() != 1) return false;
  const char c = word[0];
  if (c >= 'a' && c <= 'z') key.vk = c - 'a' + 'A';
  else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key.vk = c;
  else return false;
  if (c >= 'A' && c <= 'Z' && key.modifiers.empty()) key.modifiers.push_back(VK_SHIFT);
  return true;
}

void Type(const Key& key) {
  for (int modifier : key.modifiers) InputKeyDown(modifier);
  InputKey(key.vk);
  for (auto it = key.modifiers.rbegin(); it != key.modifiers.rend(); ++it) InputKeyUp(*it);
}

// ---- The form's controls: the classic look, drawn with the canvas's edges and frame controls.

std::vector<std::string> trace;
std::string lastEvent = "(none)";

void Note(const std::string& event) {
  trace.push_back(event);
  lastEvent = event;
}

class DemoEdit : public TCustomControl {
public:
  explicit DemoEdit(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }

protected:
  void Paint() override {
    TRect r = ClientRect();
    DrawEdge(Canvas()->Handle(), r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    Canvas()->Brush().SetColor(clWindow);
    Canvas()->FillRect(r);
    Canvas()->Handle().SetBkMode(TRANSPARENT);
    TRect text{r.Left + 2, r.Top, r.Right - 2, r.Bottom};
    DrawText(Canvas()->Handle(), Text() + (Focused() ? "|" : ""), text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  void Dispatch(TMessage& message) override {
    switch (message.Msg) {
      case WM_GETDLGCODE: message.Result = DLGC_WANTCHARS | DLGC_WANTARROWS; return;
      case WM_SETFOCUS:
      case WM_KILLFOCUS: Invalidate(); break;
      case WM_CHAR:
        TCustomControl::Dispatch(message);
        if (message.WParam == VK_BACK && !Text().empty()) SetText(Text().substr(0, Text().size() - 1));
        else if (message.WParam >= ' ') SetText(Text() + static_cast<char>(message.WParam));
        return;
      case WM_LBUTTONDOWN:
        if (CanFocus()) SetFocus();
        break;
      default: break;
    }
    TCustomControl::Dispatch(message);
  }
};

class DemoButton : public TCustomControl {
public:
  explicit DemoButton(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
  bool isDefault = false;
  bool isCancel = false;
  TModalResult modalResult = mrNone;

  void Click() override {
    TCustomControl::Click();
    if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(modalResult);
  }

protected:
  void Paint() override {
    TRect r = ClientRect();
    if (isDefault || Focused()) {
      Canvas()->Brush().SetColor(clBlack);
      Canvas()->FrameRect(r);
      r = InflateRect(r, -1, -1);
    }
    DrawFrameControl(Canvas()->Handle(), r, DFC_BUTTON, DFCS_BUTTONPUSH);
    Canvas()->Handle().SetBkMode(TRANSPARENT);
    DrawText(Canvas()->Handle(), Caption(), r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (Focused()) Canvas()->DrawFocusRect(InflateRect(r, -3, -3));
  }
  void Dispatch(TMessage& message) override {
    switch (message.Msg) {
      case CM_DIALOGKEY:
        if (((message.WParam == VK_RETURN && isDefault) || (message.WParam == VK_ESCAPE && isCancel)) && CanFocus()) {
          Click();
          message.Result = 1;
        }
        return;
      case CM_DIALOGCHAR:
        if (IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
          Click();
          message.Result = 1;
        }
        return;
      case WM_KEYUP:
        if (message.WParam == VK_SPACE) Click();
        break;
      case WM_SETFOCUS:
      case WM_KILLFOCUS: Invalidate(); break;
      case WM_LBUTTONDOWN:
        if (CanFocus()) SetFocus();
        break;
      default: break;
    }
    TCustomControl::Dispatch(message);
  }
};

class DemoCheck : public TCustomControl {
public:
  explicit DemoCheck(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
  bool checked = false;
  void Click() override {
    checked = !checked;
    Invalidate();
    TCustomControl::Click();
  }

protected:
  void Paint() override {
    const int box = 13;
    const int top = (Height() - box) / 2;
    DrawFrameControl(Canvas()->Handle(), Bounds(0, top, box, box), DFC_BUTTON,
                     DFCS_BUTTONCHECK | (checked ? unsigned{DFCS_CHECKED} : 0u));
    TRect text{box + 4, 0, Width(), Height()};
    Canvas()->Handle().SetBkMode(TRANSPARENT);
    DrawText(Canvas()->Handle(), Caption(), text, DT_SINGLELINE | DT_VCENTER);
    if (Focused()) {
      TRect extent = text;
      DrawText(Canvas()->Handle(), Caption(), extent, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
      Canvas()->DrawFocusRect({text.Left - 1, 1, extent.Right + 1, Height() - 1});
    }
  }
  void Dispatch(TMessage& message) override {
    switch (message.Msg) {
      case CM_DIALOGCHAR:
        if (IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
          SetFocus();
          Click();
          message.Result = 1;
        }
        return;
      case WM_KEYUP:
        if (message.WParam == VK_SPACE) Click();
        break;
      case WM_SETFOCUS:
      case WM_KILLFOCUS: Invalidate(); break;
      case WM_LBUTTONDOWN:
        if (CanFocus()) SetFocus();
        break;
      default: break;
    }
    TCustomControl::Dispatch(message);
  }
};

class DemoPanel : public TCustomControl {
public:
  explicit DemoPanel(TComponent* owner) : TCustomControl(owner) {}

protected:
  void Paint() override {
    TRect r = ClientRect();
    DrawEdge(Canvas()->Handle(), r, EDGE_ETCHED, BF_RECT);
  }
};

class StatusLine : public TGraphicControl {
public:
  explicit StatusLine(TComponent* owner) : TGraphicControl(owner) {}

protected:
  void Paint() override {
    TRect r = ClientRect();
    DrawEdge(Canvas()->Handle(), r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    TWinControl* focused = TWinControl::FindControl(GetFocus());
    const std::string text = "Focus: " + (focused != nullptr ? focused->Name() : std::string("(none)")) +
                             "    Last event: " + lastEvent;
    Canvas()->Handle().SetBkMode(TRANSPARENT);
    r.Left += 4;
    DrawText(Canvas()->Handle(), text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
};

class DemoForm : public TForm {
public:
  explicit DemoForm(TComponent* owner) : TForm(owner) {
    SetCaption("Forms demo");
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetPosition(TPosition::poScreenCenter);
    SetClientSize(320, 200);
    status = Add<StatusLine>(this, "Status", Bounds(0, 0, 0, 22));
    status->SetAlign(TAlign::alBottom);
    edit = Add<DemoEdit>(this, "Edit", Bounds(12, 12, 200, 22));
    auto* ok = Add<DemoButton>(this, "OK", Bounds(228, 12, 80, 26), "&OK");
    ok->isDefault = true;
    ok->modalResult = mrOk;
    auto* cancel = Add<DemoButton>(this, "Cancel", Bounds(228, 44, 80, 26), "Cancel");
    cancel->isCancel = true;
    cancel->modalResult = mrCancel;
    auto* panel = Add<DemoPanel>(this, "Panel", Bounds(12, 48, 200, 120));
    panel->SetParentColor(true);
    Add<DemoCheck>(panel, "Alpha", Bounds(12, 16, 150, 22), "&Alpha")->SetParentColor(true);
    Add<DemoCheck>(panel, "Beta", Bounds(12, 48, 150, 22), "&Beta")->SetParentColor(true);
  }

  void Changed() { status->Invalidate(); }

  StatusLine* status;
  DemoEdit* edit;

private:
  template <typename T>
  T* Add(TWinControl* parent, const String& name, TRect bounds, const String& caption = "") {
    T* control = new T(this);
    control->SetName(name);
    control->SetCaption(caption);
    control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    control->SetParent(parent);
    if (auto* windowed = dynamic_cast<TWinControl*>(control)) {
      windowed->OnEnter = [this, name](TComponent*) { Note("enter " + name); Changed(); };
      windowed->OnExit = [this, name](TComponent*) { Note("exit " + name); Changed(); };
      windowed->OnClick = [this, name](TComponent*) { Note("click " + name); Changed(); };
    }
    return control;
  }
};

const char* ResultName(TModalResult result) {
  switch (result) {
    case mrOk: return "mrOk";
    case mrCancel: return "mrCancel";
    default: return "none";
  }
}

int RunDemo(const std::vector<Key>& keys, bool endAfterKeys, const std::string& screenshot) {
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("formsdemo");
  DemoForm* form = application.CreateForm<DemoForm>();
  auto shoot = [&] {
    if (screenshot.empty()) return;
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    SaveScreenshot(screenshot);
  };
  form->OnClose = [&](TComponent*, TCloseAction&) { shoot(); };
  constexpr TModalResult kKeysDone = -1;
  std::uintptr_t timer = 0;
  if (endAfterKeys) {
    for (const Key& key : keys) Type(key);
    // Timers come after every other message: this one fires once the keys and what they caused are handled.
    timer = SetTimer(nullptr, 0, 10, [form, &shoot](HWND, UINT, WPARAM, std::uint32_t) {
      if (!form->Visible() || form->ModalResult() != mrNone) return;
      shoot();
      form->SetModalResult(kKeysDone);
    });
  }
  const TModalResult result = form->ShowModal();
  if (timer != 0) KillTimer(nullptr, timer);
  for (const std::string& event : trace) std::cout << event << "\n";
  std::cout << "modal result: " << ResultName(result) << "\n";
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::string display;
  std::string screenshot;
  std::vector<Key> keys;
  bool keysGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (arg == "--keys" && i + 1 < argc) {
      keysGiven = true;
      std::istringstream words(argv[++i]);
      std::string word;
      while (words >> word) {
        Key key;
        if (!ParseKey(word, key)) {
          std::cerr << "formsdemo: unknown key \"" << word << "\"\n" << kUsage;
          return 2;
        }
        keys.push_back(key);
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  SetMainThreadId();
  bool onDisplay = false;
  if (!headless && (!display.empty() || std::getenv("DISPLAY") != nullptr)) {
    std::string reason;
    if (std::unique_ptr<TPresenter> presenter = CreateX11Presenter(display, reason)) {
      SetPresenter(std::move(presenter));
      onDisplay = true;
    } else {
      std::cerr << "formsdemo: " << reason << "; using the headless screen\n";
    }
  }
  const int status = RunDemo(keys, keysGiven || !onDisplay, screenshot);
  if (onDisplay) SetPresenter(nullptr);
  return status;
}

// fontconfig and Xlib keep process-lifetime caches that they never free; LeakSanitizer builds leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libX11.so\n"; }
