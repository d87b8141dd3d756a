/*
 * Drives Shell_NotifyIcon against both kinds of tray, an XEmbed manager that docks a window and a
 * StatusNotifierItem host on a D-Bus session bus, with the test playing the other side through
 * TrayManager or TestWatcher. The program's loop and the manager share the test's thread, so a
 * test calls Shell_NotifyIcon and then runs Serve until the expected state shows. Clicks come back
 * to the owner window as callback messages, which its procedure collects in `received`. The
 * addresses in `places` decide which tray can be reached, and they are handed over with
 * SetTrayPlaces after each change.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>

#include "platform/rtl/cp1252.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/tray.h"
#include "session_bus.h"
#include "x11_fixture.h"

namespace qv::testing {
namespace {

constexpr UINT kCallback = WM_USER + 1000;
// Distinct from the red and green of the test icons, so a pixel of this colour in an icon proves
// that the panel shows through its clear half.
constexpr std::uint32_t kPanelColour = 0x336699;
// The 32-pixel test picture shrinks to 24, which puts the edge between its halves at x = 12. The
// tests read x = 4 and x = 20, well away from any blending at that edge.
constexpr int kIconSide = 24;
constexpr TPoint kPanelAt{600, 0};
constexpr TPoint kIconAt{8, 8}; // in the panel

// A system tray manager played by the test on a connection of its own: owns _NET_SYSTEM_TRAY_S0, docks the windows
// that ask and gives them its icon size.
class TrayManager {
public:
  // With `offerArgb`, the manager names a 32-bit visual with alpha for its icons (when the display has one).
  explicit TrayManager(const std::string& displayName, bool offerArgb = false, int iconSide = kIconSide)
      : display_(XOpenDisplay(displayName.c_str())), iconSide_(iconSide) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kPanelColour;
    attributes.override_redirect = True;
    // The panel hears about its children, so the destruction of a docked icon arrives in Pump as a
    // DestroyNotify.
    attributes.event_mask = SubstructureNotifyMask;
    panel_ = XCreateWindow(display_, RootWindow(display_, screen), kPanelAt.X, kPanelAt.Y, 100, 40, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, panel_);
    opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    XVisualInfo argb{};
    if (offerArgb && XMatchVisualInfo(display_, screen, 32, TrueColor, &argb)) {
      // Xlib takes format 32 data as an array of longs, whatever their size, so the id must be an
      // unsigned long and not a 32-bit integer.
      const unsigned long id = argb.visualid;
      XChangeProperty(display_, panel_, XInternAtom(display_, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
      offered_ = true;
    }
    // Taking the selection announces the tray, so it comes after the panel and its visual are in
    // place. The XSync makes the server carry it out before the constructor returns; the program
    // asks over another connection and could otherwise find no owner yet.
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False), panel_, CurrentTime);
    XSync(display_, False);
  }
  ~TrayManager() {
    // Destroying the panel also destroys the icon windows docked in it and leaves the tray
    // selection without an owner, which is how the program sees a manager that quit.
    XDestroyWindow(display_, panel_);
    XCloseDisplay(display_);
  }
  // A copy would destroy the panel and close the connection a second time.
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  // Handles what has already arrived and returns without blocking, so it has to be called again
  // and again; Serve does so once a round.
  void Pump() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // In the tray protocol data.l[1] is the opcode, 0 being the request to dock, and data.l[2]
      // is the icon's window.
      if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0) {
        const auto icon = static_cast<Window>(event.xclient.data.l[2]);
        // The icon is moved into the panel and sized before it is mapped, so it first shows at its
        // place and in the manager's size.
        XReparentWindow(display_, icon, panel_, kIconAt.X, kIconAt.Y);
        XResizeWindow(display_, icon, static_cast<unsigned>(iconSide_), static_cast<unsigned>(iconSide_));
        XMapWindow(display_, icon);
        docked_.push_back(icon);
      } else if (event.type == DestroyNotify) {
        // Docked() shrinks only here, when the icon's window is really destroyed; unmapping it
        // would not count.
        std::erase(docked_, event.xdestroywindow.window);
      }
    }
    XFlush(display_);
  }

  const std::vector<Window>& Docked() const { return docked_; }
  bool OfferedArgb() const { return offered_; }

  // The icon's pixels as the server keeps them (32-bit windows: with their alpha).
  std::uint32_t Pixel(Window icon, int x, int y) {
    XImage* image = XGetImage(display_, icon, x, y, 1, 1, AllPlanes, ZPixmap);
    // The fallback equals none of the values the tests wait for, so a failed read just makes Serve
    // poll again.
    if (!image) return 0xDEADBEEF;
    const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return pixel;
  }

private:
  Display* display_;
  int iconSide_;
  Window panel_ = 0;
  Atom opcode_ = 0;
  bool offered_ = false;
  std::vector<Window> docked_;
};

// One callback as the owner received it: the mouse message from lParam and the cursor position at
// that moment. The defaulted comparison lets tests match both at once.
struct TrayMessage {
  LPARAM mouse;
  TPoint cursor;
  bool operator==(const TrayMessage&) const = default;
};

class X11Tray : public X11Presenter {
protected:
  void SetUp() override {
    X11Presenter::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before a window is made.
    if (IsSkipped()) return;
    owner = MakeWindow(TopLevel("Owner", Bounds(0, 0, 10, 10), [this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
      // 5 is the uID that Data gives the icon; the two must stay the same or no callback is
      // recorded.
      if (m == kCallback && wp == 5) received.push_back({lp, GetCursorPos()});
      return DefWindowProc(w, m, wp, lp);
    }));
    places.displayName = Server().Display();
    // No bus can be reached at this path, so the tests of this fixture get the XEmbed tray unless
    // they set another address.
    places.busAddress = "unix:path=/nonexistent/bus";
    SetTrayPlaces(places);
  }
  void TearDown() override {
    // The tray is let go before the base fixture takes down what it runs on. Google Test calls
    // TearDown after a skipped SetUp too, so this also runs when no places were set.
    ClearTrayPlaces();
    X11Presenter::TearDown();
  }

  NOTIFYICONDATA Data(HICON icon, const std::string& tip) const {
    NOTIFYICONDATA data;
    // The same window and uID go into each call, so a later modify or delete means the icon that
    // was added before.
    data.hWnd = owner;
    data.uID = 5;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kCallback;
    data.hIcon = std::move(icon);
    std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
    return data;
  }

  // Serves the loop, the tray's connections and the manager until `done`, a few seconds of real time at most.
  bool Serve(const std::function<bool()>& done, TrayManager* manager = nullptr, int rounds = 300) {
    // Each round lets the program act first, then the manager, and only then asks `done`, so an
    // answer from the manager is picked up by the program in the next round. 300 rounds with 10 ms
    // of sleep make at least 3 seconds before it gives up.
    for (int i = 0; i < rounds; ++i) {
      ProcessMessages();
      PresentBeforeWait();
      PumpEventSources();
      if (manager) manager->Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, since the condition may have come true during the final sleep.
    return done();
  }

  // Runs `call` on another thread while the loop serves the tray; answers its result.
  template <typename F>
  auto WhileServing(F call) {
    // The item answers from this thread's loop, so a blocking bus call made here would wait for a
    // reply that nobody sends. Should Serve run out of rounds, get() still waits for the call to
    // end, so what the lambda captured by reference outlives it.
    auto future = std::async(std::launch::async, std::move(call));
    Serve([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }

  // 32 x 32: the left half opaque `left`, the right half clear.
  static HICON HalfPicture(std::uint32_t left) {
    // The surface starts out as 0, alpha included, so columns 16 to 31 stay clear. `left` needs
    // its alpha in the top byte, as in 0xFFFF0000 for opaque red.
    auto picture = std::make_shared<TSurface>(32, 32, false, 0);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 16; ++x) picture->SetPixel(x, y, left);
    }
    return picture;
  }

  // The docked icon's pixel; polled, so an icon the manager has not mapped yet reads as no colour at all.
  std::uint32_t IconPixel(Window icon, int x, int y) {
    const auto shot = TryGrab(icon, kIconSide, kIconSide);
    // The top byte is masked off, so colours are compared as 24 bits. The fallback has a top byte
    // and can never equal such a colour.
    return shot ? shot->Pixel(x, y) & 0xFFFFFF : 0xDEADBEEF;
  }

  HWND owner = nullptr;
  // Kept as a member so that a derived fixture or a test can change one address and pass the whole
  // set on again.
  TTrayPlaces places;
  std::vector<TrayMessage> received;
};

TEST_F(X11Tray, TheXEmbedIconDocksPaintsFollowsModifiesReportsClicksAndUndocks) {
  TrayManager manager(Server().Display());
  // The add succeeds before the icon is docked: the manager answers the request only when Serve
  // pumps it.
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return manager.Docked().size() == 1; }, &manager));
  const Window icon = manager.Docked()[0];
  // Scaled to the manager's size, the clear half shows the panel behind it.
  ASSERT_TRUE(Serve([&] { return IconPixel(icon, 4, 12) == 0xFF0000; }, &manager));
  // Read once, without polling, because the wait for the red half has already shown that the icon
  // is painted.
  EXPECT_EQ(IconPixel(icon, 20, 12), kPanelColour);

  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF00FF00u), "Incoming call ...")));
  EXPECT_TRUE(Serve([&] { return IconPixel(icon, 4, 12) == 0x00FF00; }, &manager));
  EXPECT_EQ(IconPixel(icon, 20, 12), kPanelColour);

  // In screen coordinates this is (600 + 8 + 10, 0 + 8 + 12) = (618, 20), inside the icon, which
  // covers 608 to 631 across and 8 to 31 down.
  const TPoint click{kPanelAt.X + kIconAt.X + 10, kPanelAt.Y + kIconAt.Y + 12};
  FakeMove(click);
  // Two clicks in quick succession: the second press is a double click.
  for (int i = 0; i < 2; ++i) {
    FakeButton(1, true);
    FakeButton(1, false);
  }
  // The second release is the last event of the sequence, so two of them mean that everything
  // before has arrived. The comparison includes the cursor, so a release reported at another place
  // would not count.
  const auto clicks = [&] { return std::count(received.begin(), received.end(), TrayMessage{WM_LBUTTONUP, click}); };
  ASSERT_TRUE(Serve([&] { return clicks() == 2; }, &manager));
  // How many moves the pointer makes over the icon is not fixed, so they are dropped before the
  // exact order is checked.
  std::erase_if(received, [](const TrayMessage& m) { return m.mouse == WM_MOUSEMOVE; });
  EXPECT_THAT(received, ::testing::ElementsAre(TrayMessage{WM_LBUTTONDOWN, click}, TrayMessage{WM_LBUTTONUP, click},
                                               TrayMessage{WM_LBUTTONDBLCLK, click},
                                               TrayMessage{WM_LBUTTONUP, click}));

  ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, Data(nullptr, "")));
  EXPECT_TRUE(Serve([&] { return manager.Docked().empty(); }, &manager));
}

// The tooltip windows on the display that are showing, with their names.
std::vector<std::pair<Window, std::string>> ShownTips(Display* display) {
  // Looks only at direct children of the root window, where override-redirect windows such as the
  // tips stay.
  std::vector<std::pair<Window, std::string>> tips;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window listed by XQueryTree may be gone by the time it is asked about, so a failed query
    // skips it just as an unmapped window is skipped.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    const std::vector<long> types = ReadLongs(display, children[i], "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (std::find(types.begin(), types.end(), static_cast<long>(tooltip)) == types.end()) continue;
    tips.emplace_back(children[i], ReadUtf8Property(display, children[i], "_NET_WM_NAME"));
  }
  if (children) XFree(children);
  return tips;
}

TEST_F(X11Tray, TheXEmbedIconShowsItsTipWhileThePointerIsOverIt) {
  TrayManager manager(Server().Display());
  // The pointer starts away from the icon; left over it, the tip could show before the check that
  // there is none.
  FakeMove({0, 600});
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "M\xDCLLER J\xD6RG ; (905) 555-1234")));
  ASSERT_TRUE(Serve([&] { return manager.Docked().size() == 1; }, &manager));
  ASSERT_TRUE(Serve([&] { return IconPixel(manager.Docked()[0], 4, 12) == 0xFF0000; }, &manager));
  EXPECT_TRUE(ShownTips(peer->display).empty());

  const TPoint over{kPanelAt.X + kIconAt.X + 10, kPanelAt.Y + kIconAt.Y + 12};
  FakeMove(over);
  ASSERT_TRUE(Serve([&] { return ShownTips(peer->display).size() == 1; }, &manager));
  const auto [tip, name] = ShownTips(peer->display)[0];
  // The tip goes in as code page 1252 and comes out as UTF-8: the byte DC becomes C3 9C and D6
  // becomes C3 96.
  EXPECT_EQ(name, "M\xC3\x9CLLER J\xC3\x96RG ; (905) 555-1234");
  XWindowAttributes attributes;
  XGetWindowAttributes(peer->display, tip, &attributes);
  EXPECT_TRUE(attributes.override_redirect);
  // On the screen, below the icon, with the text drawn on its background.
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(peer->display, tip, DefaultRootWindow(peer->display), 0, 0, &x, &y, &child);
  EXPECT_GT(y, over.Y);
  EXPECT_LE(x + attributes.width, 1280);
  const auto shot = Grab(tip, attributes.width, attributes.height);
  const std::uint32_t background = shot->Pixel(2, 2);
  // One pixel that differs from the background is enough to show that text was drawn, so the check
  // does not depend on the font.
  EXPECT_TRUE(std::any_of(shot->Pixels().begin(), shot->Pixels().end(), [&](std::uint32_t p) {
    return p != background;
  }));

  // The pointer has not moved since the tip came up, so the new text must replace the old in the
  // window already showing, with still just one tip.
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  EXPECT_TRUE(Serve([&] {
    const auto tips = ShownTips(peer->display);
    return tips.size() == 1 && tips[0].second == "Line idle";
  }, &manager)) << "a new tip shows at once";

  FakeMove({0, 600});
  EXPECT_TRUE(Serve([&] { return ShownTips(peer->display).empty(); }, &manager));
}

TEST_F(X11Tray, AManagerThatQuitFailsTheNextModifyAndANewOneTakesTheNextAdd) {
  auto manager = std::make_unique<TrayManager>(Server().Display());
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return manager->Docked().size() == 1; }, manager.get()));
  manager.reset();
  // No Serve runs after the manager quit, so the call itself has to find out that the tray is
  // gone.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF00FF00u), "Offline")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF00FF00u), "Offline"))) << "no tray now";

  manager = std::make_unique<TrayManager>(Server().Display());
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF00FF00u), "Offline")));
  // The new manager starts with an empty list, so one entry means that the icon was docked afresh.
  ASSERT_TRUE(Serve([&] { return manager->Docked().size() == 1; }, manager.get()));
  EXPECT_TRUE(Serve([&] { return IconPixel(manager->Docked()[0], 4, 12) == 0x00FF00; }, manager.get()));
}

TEST_F(X11Tray, AnArgbManagerGetsTheIconWithItsOwnTransparency) {
  TrayManager manager(Server().Display(), true);
  if (!manager.OfferedArgb()) GTEST_SKIP() << "the display has no 32-bit visual";
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return manager.Docked().size() == 1; }, &manager));
  const Window icon = manager.Docked()[0];
  XWindowAttributes attributes;
  XGetWindowAttributes(peer->display, icon, &attributes);
  // Depth 32 shows that the icon's window was created with the visual the manager offered.
  EXPECT_EQ(attributes.depth, 32);
  EXPECT_TRUE(Serve([&] { return manager.Pixel(icon, 4, 12) == 0xFFFF0000u; }, &manager));
  // Unlike IconPixel, this read keeps the alpha byte: 0 means transparent here, where the plain
  // tray shows the panel's colour instead.
  EXPECT_EQ(manager.Pixel(icon, 20, 12), 0u) << "the clear half stays clear";
}

TEST_F(X11Tray, AManagerGivingAHugeSizeGetsTheIconPaintedAtASaneOne) {
  // The icon is resized to 9000 x 9000, but the 100 x 40 panel clips it. The pixel read at (4, 12)
  // lies at (12, 20) in the panel and so stays visible.
  TrayManager manager(Server().Display(), true, 9000);
  if (!manager.OfferedArgb()) GTEST_SKIP() << "the display has no 32-bit visual";
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return manager.Docked().size() == 1; }, &manager));
  EXPECT_TRUE(Serve([&] { return manager.Pixel(manager.Docked()[0], 4, 12) == 0xFFFF0000u; }, &manager));
  // A second picture proves that painting goes on after the huge size was given.
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF00FF00u), "Offline")));
  EXPECT_TRUE(Serve([&] { return manager.Pixel(manager.Docked()[0], 4, 12) == 0xFF00FF00u; }, &manager));
}

class X11TrayOnBus : public X11Tray {
protected:
  void SetUp() override {
    X11Tray::SetUp();
    if (IsSkipped()) return;
    if (Bus().Address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    // Replaces the unreachable address set by the base fixture, which makes the bus available to
    // the tray.
    places.busAddress = Bus().Address();
    SetTrayPlaces(places);
  }

  static SessionBus& Bus() {
    // One daemon serves all tests of this fixture and starts at first use. Because it outlives
    // each test, every test brings its own watcher and lets it go at the end.
    static SessionBus bus;
    return bus;
  }
};

TEST_F(X11TrayOnBus, TheItemRegistersAnswersItsPropertiesSignalsChangesTakesClicksAndLeaves) {
  TestWatcher watcher(Bus().Address());
  ASSERT_TRUE(watcher.Owned());
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF804020u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return watcher.Items().size() == 1; }));
  const std::string service = watcher.Items()[0];

  const ItemProperties properties = WhileServing([&] { return GetAllProperties(Bus().Address(), service); });
  ASSERT_TRUE(properties.answered);
  EXPECT_EQ(properties.strings.at("Category"), "Communications");
  EXPECT_EQ(properties.strings.at("Id"), "quorvel");
  EXPECT_EQ(properties.strings.at("Title"), "Quorvel");
  EXPECT_EQ(properties.strings.at("Status"), "Active");
  EXPECT_FALSE(properties.booleans.at("ItemIsMenu"));
  EXPECT_EQ(properties.tipTitle, "Quorvel");
  EXPECT_EQ(properties.tipText, "Line idle");
  // At its own size and at the panel's, ARGB in network order; the clear half stays clear.
  ASSERT_EQ(properties.icons.size(), 2u);
  EXPECT_EQ(properties.icons[0].width, 32);
  EXPECT_EQ(properties.icons[1].width, 22);
  ASSERT_EQ(properties.icons[0].bytes.size(), 32u * 32u * 4u);
  // The pixel 0xFF804020 must go out as FF 80 40 20, alpha first, whatever the byte order of the
  // machine.
  EXPECT_THAT(std::vector<std::uint8_t>(properties.icons[0].bytes.begin(), properties.icons[0].bytes.begin() + 4),
              ::testing::ElementsAre(0xFF, 0x80, 0x40, 0x20));
  // Pixel 31 is the last of the first row; its four bytes start at 124 with the alpha.
  EXPECT_EQ(properties.icons[0].bytes[31 * 4], 0) << "the right half is clear";

  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF00FF00u), "Incoming call ...")));
  // Both the picture and the text changed, so one signal is expected for each, in this order.
  EXPECT_TRUE(Serve([&] { return watcher.Signals().size() == 2; }));
  EXPECT_THAT(watcher.Signals(), ::testing::ElementsAre("NewIcon", "NewToolTip"));
  EXPECT_EQ(WhileServing([&] { return GetAllProperties(Bus().Address(), service); }).tipText, "Incoming call ...");

  EXPECT_TRUE(WhileServing([&] { return CallItem(Bus().Address(), service, "Activate", 10, 20); }));
  EXPECT_TRUE(WhileServing([&] { return CallItem(Bus().Address(), service, "ContextMenu", 30, 40); }));
  ASSERT_TRUE(Serve([&] { return received.size() == 4; }));
  // The recorded position comes from GetCursorPos, though the pointer never moved: while the owner
  // handles a click from the bus, the cursor must read as the coordinates the host sent.
  EXPECT_THAT(received, ::testing::ElementsAre(TrayMessage{WM_LBUTTONDOWN, {10, 20}},
                                               TrayMessage{WM_LBUTTONUP, {10, 20}},
                                               TrayMessage{WM_RBUTTONDOWN, {30, 40}},
                                               TrayMessage{WM_RBUTTONUP, {30, 40}}));

  // A picture larger than a bus message may carry goes out at a sane size, in its proportions.
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(std::make_shared<TSurface>(1000, 600, false, 0xFF0000FFu), "big")));
  const ItemProperties big = WhileServing([&] { return GetAllProperties(Bus().Address(), service); });
  ASSERT_EQ(big.icons.size(), 2u);
  EXPECT_EQ(big.icons[0].width, 256);
  // 1000 x 600 is cut to a width of 256, and 600 * 256 / 1000 = 153.6 is rounded down to 153.
  EXPECT_EQ(big.icons[0].height, 153);
  EXPECT_EQ(big.icons[1].width, 22);

  ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, Data(nullptr, "")));
  // Asked without serving the loop first, so the name must be given up by the time the delete
  // returns.
  EXPECT_FALSE(NameHasOwner(Bus().Address(), service));
}

// The tip is the system's 8-bit text; the bus carries UTF-8 only (libdbus ends the process on anything else).
TEST_F(X11TrayOnBus, TheTipOfAccentedLettersReachesTheHostInUtf8) {
  // Every letter of the code page above 0x80.
  std::string letters = "\x8A\x8C\x8E\x9A\x9C\x9E\x9F\xAA\xB5\xBA";
  for (int c = 0xC0; c <= 0xFF; ++c) {
    // D7 and F7 are the multiplication and division signs, not letters. That leaves 62 here and 72
    // with the ten above; the whole text must fit in szTip, since Data cuts it there and the
    // comparison would fail.
    if (c != 0xD7 && c != 0xF7) letters += static_cast<char>(c);
  }
  TestWatcher watcher(Bus().Address());
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF804020u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return watcher.Items().size() == 1; }));
  const std::string service = watcher.Items()[0];
  for (const std::string& tip : {letters, std::string("M\xDCLLER J\xD6RG ; (905) 555-1234")}) {
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF804020u), tip)));
    EXPECT_EQ(WhileServing([&] { return GetAllProperties(Bus().Address(), service); }).tipText, Cp1252ToUtf8(tip));
  }
}

TEST_F(X11TrayOnBus, AWatcherThatWentAwayFailsTheNextModifyAndANewOneTakesTheNextAdd) {
  auto watcher = std::make_unique<TestWatcher>(Bus().Address());
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return watcher->Items().size() == 1; }));
  watcher.reset();
  // The daemon notices the closed connection in its own time, so the test waits until the
  // watcher's name is free before it expects a failure.
  ASSERT_TRUE(Serve([&] { return !NameHasOwner(Bus().Address(), "org.kde.StatusNotifierWatcher"); }));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF00FF00u), "Offline")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF00FF00u), "Offline"))) << "no tray now";

  watcher = std::make_unique<TestWatcher>(Bus().Address());
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF00FF00u), "Offline")));
  EXPECT_TRUE(Serve([&] { return watcher->Items().size() == 1; }));
}

// The session bus restarts at its place: the item reconnects and registers again on its own. Once the bus is gone
// for good, the next modify fails and the next add takes the XEmbed tray.
TEST_F(X11Tray, AnItemWhoseBusRestartsRegistersAgainAndWithoutABusTheIconDocksInTheXEmbedTray) {
  // Lets the test jump over the wait before a reconnection. Serve counts rounds and sleeps in real
  // time, so it still ends under this clock.
  VirtualClock clock;
  ScopedClock installed{clock};
  // The process id keeps test runs side by side apart, and a fixed path lets the second daemon
  // come up at the same address as the first.
  const std::string folder = ::testing::TempDir() + "quorvel-bus-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  places.busAddress = "unix:path=" + folder + "/bus";
  SetTrayPlaces(places);
  auto bus = std::make_unique<SessionBus>(places.busAddress);
  if (bus->Address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  auto watcher = std::make_unique<TestWatcher>(places.busAddress);
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  ASSERT_TRUE(Serve([&] { return watcher->Items().size() == 1; }));

  bus.reset();
  watcher.reset();
  // The condition is never true, so this just serves 20 rounds, about 200 ms, in which the program
  // can notice the lost connection.
  Serve([] { return false; }, nullptr, 20);
  bus = std::make_unique<SessionBus>(places.busAddress);
  ASSERT_FALSE(bus->Address().empty());
  watcher = std::make_unique<TestWatcher>(places.busAddress);
  clock.Advance(5000);
  // No Shell_NotifyIcon call was made since the restart and this watcher's list began empty, so
  // the entry can only come from the item registering by itself.
  ASSERT_TRUE(Serve([&] { return watcher->Items().size() == 1; })) << "registered again without a call";
  // Read again from the new watcher, as the name seen before the restart need not hold on the new
  // bus.
  const std::string service = watcher->Items()[0];
  ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFFFF0000u), "Incoming call ...")));
  EXPECT_EQ(WhileServing([&] { return GetAllProperties(places.busAddress, service); }).tipText, "Incoming call ...");

  bus.reset();
  watcher.reset();
  TrayManager manager(Server().Display());
  Serve([] { return false; }, &manager, 20);
  // A manager is already there, yet the modify fails: it does not carry the icon over to the other
  // tray. Only the add after it does.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(HalfPicture(0xFF00FF00u), "Offline")));
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFF00FF00u), "Offline")));
  EXPECT_TRUE(Serve([&] { return manager.Docked().size() == 1; }, &manager));
  std::filesystem::remove_all(folder);
}

TEST_F(X11TrayOnBus, TheBusIsPreferredAndWithoutAnyTrayAnAddWaitsForOne) {
  {
    TestWatcher watcher(Bus().Address());
    TrayManager manager(Server().Display());
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
    EXPECT_TRUE(Serve([&] { return watcher.Items().size() == 1; }, &manager));
    // The manager was pumped in each round while the item registered, so a request to dock would
    // have been seen.
    EXPECT_TRUE(manager.Docked().empty());
    // Takes the icon off while its watcher still lives, so the adds below start with no icon in
    // place.
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, Data(nullptr, "")));
  }
  // Neither a watcher nor a manager: refused, until a manager comes.
  SetTrayPlaces(places);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  TrayManager manager(Server().Display());
  // The same add, repeated by the caller, succeeds as soon as a manager owns the tray selection.
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(HalfPicture(0xFFFF0000u), "Line idle")));
  EXPECT_TRUE(Serve([&] { return manager.Docked().size() == 1; }, &manager));
}

} // namespace
} // namespace qv::testing
