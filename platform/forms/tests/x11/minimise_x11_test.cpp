// A plain application's main form minimised under a window manager (openbox on a private Xvfb), by its own minimise
// command or by the manager: the form stays on the manager's list of clients, iconic (WM_STATE Iconic,
// _NET_WM_STATE_HIDDEN), and the manager's restore (a task bar's activation) brings it back, restored in the model
// as well. Skips when Xvfb or openbox cannot be started.
//
// The display and the manager are other processes: each wait on them is bounded in real time.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_presenter.h"
#include "platform/winsys/tests/x11/window_manager.h"
#include "platform/winsys/tests/x11/x11_properties.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

// Xlib last: its macros would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv::testing {
namespace {

constexpr char kCaption[] = "Minimise test main form";

// The manager's client named `caption` (0 when it lists none).
Window ListedClient(Display* display, const char* caption) {
  for (const long client : ReadLongs(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (ReadUtf8Property(display, static_cast<Window>(client), "_NET_WM_NAME") == caption) {
      return static_cast<Window>(client);
    }
  }
  return 0;
}

bool Iconic(Display* display, Window window) {
  const std::vector<long> state = ReadLongs(display, window, "WM_STATE", XInternAtom(display, "WM_STATE", False));
  const std::vector<long> net = ReadLongs(display, window, "_NET_WM_STATE", XA_ATOM);
  const auto hidden = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False));
  constexpr long kIconicState = 3;
  return !state.empty() && state[0] == kIconicState && std::ranges::find(net, hidden) != net.end();
}

// Serves the loop and presents until `done` holds, at most ten seconds of real time.
bool ServeUntil(Display* peer, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    ProcessMessages();
    PresentBeforeWait();
    XSync(peer, False);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// What a task bar asks of the manager: the window activated (an iconic one deiconified first).
void Activate(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager or task bar
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

struct Way {
  const char* name;
  bool byManager;
};

class MinimisedMainForm : public ::testing::TestWithParam<Way> {};

TEST_P(MinimisedMainForm, StaysListedIconicAndIsRestoredByTheManager) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  WindowManager manager(server.Display());
  if (!manager.Started()) GTEST_SKIP() << "openbox could not be started";
  SetMainThreadId();
  std::string reason;
  std::unique_ptr<TPresenter> presenter = CreateX11Presenter(server.Display(), reason);
  ASSERT_TRUE(presenter) << reason;
  SetPresenter(std::move(presenter));
  Display* peer = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(peer, nullptr);
  {
    TScreen screen(nullptr);
    TApplication application(nullptr);
    TForm* form = application.CreateForm<TForm>();
    form->SetCaption(kCaption);
    form->SetBounds(100, 100, 300, 200);
    form->Show();
    Window client = 0;
    ASSERT_TRUE(ServeUntil(peer, [&] { return (client = ListedClient(peer, kCaption)) != 0; }));

    if (GetParam().byManager) {
      XIconifyWindow(peer, client, DefaultScreen(peer));
      XFlush(peer);
    } else {
      SendMessage(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE);
    }
    EXPECT_TRUE(ServeUntil(peer, [&] { return IsIconic(form->Handle()) && Iconic(peer, client); }))
        << "iconic in the model and on the display";
    EXPECT_EQ(ListedClient(peer, kCaption), client) << "the manager still lists it";
    EXPECT_TRUE(application.Minimized());

    Activate(peer, client);
    EXPECT_TRUE(ServeUntil(peer, [&] { return !IsIconic(form->Handle()) && !Iconic(peer, client); }))
        << "restored in the model and on the display";
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    EXPECT_FALSE(application.Minimized());
    EXPECT_FALSE(IsWindowVisible(application.Handle())) << "the application's own window stays hidden";
  }
  XCloseDisplay(peer);
  SetPresenter(nullptr);
  SetMonitors({});
}

INSTANTIATE_TEST_SUITE_P(Ways, MinimisedMainForm,
                         ::testing::Values(Way{"ItsOwnCommand", false}, Way{"TheWindowManager", true}),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qv::testing
