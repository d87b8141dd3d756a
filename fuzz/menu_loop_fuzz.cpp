// Runs the menu loop on a bar of entries (buttons, a disabled one, a separator, one with a help context) and feeds
// it an input script made of arbitrary bytes: mouse moves, presses and releases of both buttons over the bar and
// outside it, the wheel, navigation and command keys, and characters; once the script is spent the capture is
// taken away. Findings: a sanitizer report; the loop still holding the capture afterwards; MENUSTART and MENUEND
// out of balance; an entry's command running while the view is still modal. Blanks and hyphens are left out of
// the characters: with no entry claiming them they open the form's window menu, a loop of its own.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target menu_loop_fuzz
//   build/fuzz/fuzz/menu_loop_fuzz -max_total_time=300
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/access/win_event.h"
#include "platform/forms/forms.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/view.h"

namespace qv {
namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

class BarHost : public TCustomControl {
public:
  BarHost(TComponent* owner, TTBCustomItem* root) : TCustomControl(owner) {
    view = new TTBView(this, nullptr, root, this, true, false, false);
  }
  ~BarHost() override { DestroyComponents(); }
  TTBView* view;

protected:
  void Paint() override { view->DrawSubitems(*Canvas()); }
};

// Feeds one input event per pump once the loop has taken the previous one; spent, it takes the capture away.
class Feeder : public TEventSource {
public:
  explicit Feeder(std::span<const std::uint8_t> data, TControl& bar) : data_(data), bar_(bar) {}
  bool Pump() override {
    if (InputPending()) return false;
    if (pos_ + 3 > data_.size()) {
      if (GetCapture() == nullptr) return false;
      ReleaseCapture();
      return true;
    }
    const std::uint8_t op = data_[pos_], a = data_[pos_ + 1], b = data_[pos_ + 2];
    pos_ += 3;
    // Points over the bar and around it, some far outside.
    const TPoint p = bar_.ClientToScreen({a * 2 - 60, b / 2 - 40});
    static constexpr std::array<int, 14> kKeys{VK_LEFT, VK_RIGHT, VK_UP,  VK_DOWN, VK_TAB, VK_HOME, VK_END,
                                               VK_RETURN, VK_ESCAPE, VK_F1, VK_F10, VK_MENU, VK_SHIFT, VK_F2};
    switch (op % 9) {
    case 0: InputMouseMove(p); break;
    case 1: InputMouseDown(MouseButton::Left, p); break;
    case 2: InputMouseUp(MouseButton::Left, p); break;
    case 3: InputMouseDown(MouseButton::Right, p); break;
    case 4: InputMouseUp(MouseButton::Right, p); break;
    case 5: InputMouseWheel((a % 3 - 1) * WHEEL_DELTA, p); break;
    case 6: InputKey(kKeys[a % kKeys.size()]); break;
    case 7:
      if (a & 1)
        InputKeyDown(kKeys[b % kKeys.size()]);
      else
        InputKeyUp(kKeys[b % kKeys.size()]);
      break;
    default: {
      const char c = static_cast<char>('a' + a % 26);
      InputText(std::string_view(&c, 1));
    }
    }
    return true;
  }
  int EventDescriptor() const override { return -1; }

private:
  std::span<const std::uint8_t> data_;
  TControl& bar_;
  std::size_t pos_ = 0;
};

struct Environment {
  TScreen screen{nullptr};
  TApplication app{nullptr};
  TForm* form = nullptr;
  BarHost* host = nullptr;
  TTBRootItem root{nullptr};
  int starts = 0;
  int ends = 0;
  TWinEventRegistration events{[this](DWORD event, HWND, LONG, LONG) {
    if (event == EVENT_SYSTEM_MENUSTART) ++starts;
    if (event == EVENT_SYSTEM_MENUEND) ++ends;
  }};

  Environment() {
    form = CreateNewForm<TForm>(app);
    form->SetBounds(100, 100, 400, 200);
    host = new BarHost(form, &root);
    host->SetBounds(0, 0, 400, 24);
    host->SetParent(form);
    for (const char* caption : {"&File", "&Edit", "-", "&View", "Tools", "Tab", "&Help"}) {
      TTBCustomItem* item = caption[0] == '-' ? static_cast<TTBCustomItem*>(new TTBSeparatorItem(nullptr))
                                              : static_cast<TTBCustomItem*>(new TTBItem(nullptr));
      item->SetCaption(caption);
      item->OnClick = [this](TComponent*) {
        if (host->view->State.Contains(TTBViewStateFlag::vsModal)) Finding("a command ran inside the loop");
      };
      root.Add(item);
    }
    root.GetItem(3)->SetEnabled(false);
    root.GetItem(6)->SetHelpContext(7);
    form->Show();
    app.ProcessMessages();
  }
};

} // namespace
} // namespace qv

using namespace qv;

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  ResetInput();
  env.starts = env.ends = 0;
  TTBView& view = *env.host->view;
  {
    Feeder feeder({data, size}, *env.host);
    TEventSourceRegistration registration(feeder);
    view.SetSelected(view.FirstSelectable());
    view.EnterToolbarLoop({});
  }
  if (GetCapture() == env.host->Handle()) Finding("the loop kept the capture");
  if (env.starts != 1 || env.ends != 1) Finding("menu start and end out of balance");
  ReleaseCapture();
  // Input the loop left behind (an Alt release would open the form's window menu, a loop of its own) goes; the
  // deferred click runs.
  ResetInput();
  env.app.ProcessMessages();
  return 0;
}
