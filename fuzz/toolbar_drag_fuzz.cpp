// Runs random mouse and key scripts over the program main window's bars (four docks, the menu bar and two toolbars)
// on a shown headless form: presses land on the toolbars' grips, floating captions and sizing borders or anywhere
// on the screen, so that the drag and sizing loops run in smooth and outline mode and with every dock mode, with
// Ctrl, Escape, second presses and right presses mixed in; once the script is spent a capture still held is taken
// away. Afterwards every loop has ended, nothing holds the capture, the desktop is unlocked, the cursor is free,
// and every toolbar is docked in a dock or floating on a work area. Anything else, or any sanitizer report, is a
// finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target toolbar_drag_fuzz
//   build/fuzz/fuzz/toolbar_drag_fuzz -max_total_time=300
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/forms/forms.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/screen.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/floating_window.h"

namespace {

using namespace qv;

[[noreturn]] void Finding(const char* what, const char* name = "") {
  std::fprintf(stderr, "%s %s\n", what, name);
  std::abort();
}

TRect WindowRect(HWND window) {
  TRect r{};
  GetWindowRect(window, r);
  return r;
}

bool OnAWorkArea(const TRect& r) {
  for (const MonitorSpec& monitor : GetMonitors())
    if (!IntersectRect(r, monitor.work).IsEmpty()) return true;
  return false;
}

// Feeds one input event per pump once the previous one has been taken; spent, it takes a held capture away.
class Feeder : public TEventSource {
public:
  Feeder(std::span<const std::uint8_t> data, const TMainWindowBars& bars) : data_(data), bars_(bars) {}
  bool Pump() override {
    if (InputPending()) return false;
    if (pos_ + 3 > data_.size()) {
      if (GetCapture() == nullptr) return false;
      ReleaseCapture();
      return true;
    }
    const std::uint8_t op = data_[pos_], a = data_[pos_ + 1], b = data_[pos_ + 2];
    pos_ += 3;
    const TPoint p = Point(a, b);
    static constexpr std::array<int, 6> kKeys{VK_ESCAPE, VK_CONTROL, VK_LEFT, VK_RIGHT, VK_RETURN, VK_SHIFT};
    switch (op % 8) {
    case 0:
    case 1: InputMouseMove(p); break;
    case 2:
      InputMouseMove(p);
      InputMouseDown(MouseButton::Left, p);
      break;
    case 3: InputMouseUp(MouseButton::Left, p); break;
    case 4:
      InputMouseDown(MouseButton::Right, p);
      InputMouseUp(MouseButton::Right, p);
      break;
    case 5: InputKeyDown(kKeys[a % kKeys.size()]); break;
    case 6: InputKeyUp(kKeys[a % kKeys.size()]); break;
    default: InputMouseMove({p.X + static_cast<std::int8_t>(b), p.Y + static_cast<std::int8_t>(a)}); break;
    }
    return true;
  }
  int EventDescriptor() const override { return -1; }

private:
  // A point on one of a toolbar's parts (high bits of `a`: which toolbar and part), or anywhere on and around the
  // screen.
  TPoint Point(std::uint8_t a, std::uint8_t b) const {
    TTBToolbar* toolbars[] = {bars_.MenuToolbar, bars_.StandardToolbar, bars_.ViewToolbar};
    TTBToolbar* toolbar = toolbars[a % 3];
    const int part = (a / 3) % 6;
    if (part >= 4 || !toolbar->HandleAllocated()) return {a * 6 - 100, b * 5 - 100};
    const TRect r = toolbar->Floating() && toolbar->FloatParent() != nullptr
                        ? WindowRect(toolbar->FloatParent()->Handle())
                        : WindowRect(toolbar->Handle());
    const int along = b % 8;
    switch (part) {
    case 0: return {r.Left + 2 + along % 4, r.Top + 2 + along};                // grips or the caption
    case 1: return {r.Right - 1 - along % 3, (r.Top + r.Bottom) / 2};          // the right border
    case 2: return {(r.Left + r.Right) / 2, r.Bottom - 1 - along % 3};         // the bottom border
    default: return {r.Left + along % 3, (r.Top + r.Bottom) / 2 + along - 4};  // the left border
    }
  }

  std::span<const std::uint8_t> data_;
  const TMainWindowBars& bars_;
  std::size_t pos_ = 0;
};

void Check(const TMainWindowBars& bars) {
  if (GetCapture() != nullptr) Finding("the capture is still held");
  if (LockedScreenSurface() != nullptr) Finding("the desktop is still locked");
  TRect clip{};
  GetClipCursor(clip);
  if (clip != VirtualScreenRect()) Finding("the cursor is still confined");
  for (TTBToolbar* toolbar : {bars.MenuToolbar, bars.StandardToolbar, bars.ViewToolbar}) {
    const char* name = toolbar->Name().c_str();
    if (toolbar->Floating()) {
      if (toolbar->FloatParent() == nullptr || toolbar->Parent() != toolbar->FloatParent())
        Finding("floating without its floating parent", name);
      if (!OnAWorkArea(WindowRect(toolbar->FloatParent()->Handle()))) Finding("floating off every work area", name);
      continue;
    }
    if (toolbar->CurrentDock() == nullptr || toolbar->Parent() != toolbar->CurrentDock())
      Finding("neither docked nor floating", name);
    if (toolbar->CurrentDock()->draggedBar != nullptr) Finding("a dock still has a dragged window", name);
  }
}

struct Environment {
  TScreen screen{nullptr};
  TApplication app{nullptr};
};

} // namespace

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  if (size < 1) return 0;
  ResetInput();
  auto* form = CreateNewForm<TForm>(env.app);
  form->SetName("MainForm");
  form->SetBounds(100, 100, 640, 400);
  const TMainWindowBars bars = BuildMainWindowBars(*form, [](const std::string&) {});
  // The first byte: per toolbar, smooth or outline dragging and its dock mode.
  const std::uint8_t modes = data[0];
  TTBToolbar* toolbars[] = {bars.MenuToolbar, bars.StandardToolbar, bars.ViewToolbar};
  for (int i = 0; i < 3; ++i) {
    const int bits = (modes >> (2 * i)) & 3;
    toolbars[i]->SetSmoothDrag((bits & 1) == 0);
    toolbars[i]->SetDockMode(bits == 3 ? TTBDockMode::dmCannotFloatOrChangeDocks
                             : bits == 2 ? TTBDockMode::dmCannotFloat
                                         : TTBDockMode::dmCanFloat);
  }
  form->Show();
  env.app.ProcessMessages();
  {
    Feeder feeder({data + 1, size - 1}, bars);
    TEventSourceRegistration registration(feeder);
    env.app.ProcessMessages();
  }
  Check(bars);
  ResetInput();
  delete form;
  env.app.ProcessMessages();
  return 0;
}
