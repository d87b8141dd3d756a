// A floating toolbar on a private Xvfb whose pretend window manager moves and sizes windows: the floating window is a
// managed utility window of its form that takes no focus, its own edge press starts its own sizing, and the form's
// caption press goes to the manager.
#include <algorithm>

#include "ui/toolbar/tests/dock_fixture.h"
// Xlib (in the fixture) last: its macros (KeyPress, None, ...) would clash with names in the headers above.
#include "platform/winsys/tests/x11/x11_fixture.h"

namespace qv::testing {
namespace {

using X11FloatingToolbar = X11Presenter;

TEST_F(X11FloatingToolbar, IsAUtilityWindowOfItsFormThatSizesItselfWhileTheManagerMovesTheForm) {
  PretendMover manager(peer->display);
  std::string reason;
  std::unique_ptr<TPresenter> presenter = CreateX11Presenter(Server().Display(), reason);
  ASSERT_TRUE(presenter) << reason;
  SetPresenter(std::move(presenter));
  TScreen screen(nullptr);
  TApplication application(nullptr);
  auto* form = new TForm(&application);
  form->SetBounds(100, 100, 500, 300);
  auto* dock = new TTBDock(form);
  dock->SetPosition(TTBDockPosition::dpTop);
  dock->SetParent(form);
  form->Show();
  auto* bar = new TestBar(&application);
  bar->content = {120, 80};
  bar->SetCaption("Tools");
  bar->SetCurrentDock(dock);
  bar->SetFloatingPosition({700, 400});
  bar->SetFloating(true);
  Settle();
  HWND floating = bar->FloatParent()->Handle();
  TRect r;
  GetWindowRect(floating, r);

  Display* display = peer->display;
  const Window formXid = XWindowAt({form->Left() + 10, form->Top() + 10});
  const Window xid = XWindowAt({r.Left + r.Width() / 2, r.Top + r.Height() / 2});
  ASSERT_NE(xid, None);
  ASSERT_NE(xid, formXid);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, xid, &attributes);
  EXPECT_FALSE(attributes.override_redirect);
  EXPECT_EQ(ReadLongs(display, xid, "_NET_WM_WINDOW_TYPE", XA_ATOM),
            std::vector<long>{static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False))});
  Window transientFor = None;
  EXPECT_TRUE(XGetTransientForHint(display, xid, &transientFor));
  EXPECT_EQ(transientFor, formXid);
  XWMHints* hints = XGetWMHints(display, xid);
  ASSERT_TRUE(hints);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
  XFree(hints);

  // A press on the floating window's right edge starts its own sizing; the manager hears nothing.
  const std::optional<TPoint> edge = FindHit(floating, HTRIGHT, false);
  ASSERT_TRUE(edge);
  FakeMove(*edge);
  FakeButton(1, true);
  ASSERT_TRUE(RunUntil([&] { return !bar->sizings.empty(); }));
  FakeButton(1, false);
  Settle();
  EXPECT_EQ(bar->sizings, std::vector<TTBSizeHandle>{TTBSizeHandle::twshRight});
  EXPECT_TRUE(manager.Requests().empty());

  // A press on the form's caption goes to the manager, as a move from the press's point.
  const std::optional<TPoint> caption = FindHit(form->Handle(), HTCAPTION, true);
  ASSERT_TRUE(caption);
  FakeMove(*caption);
  FakeButton(1, true);
  ASSERT_TRUE(RunUntil([&] { return !manager.Requests().empty(); }));
  FakeButton(1, false);
  Settle();
  EXPECT_EQ(manager.Requests().front(),
            (std::vector<long>{static_cast<long>(formXid), caption->X, caption->Y, 8, 1, 1}));
  EXPECT_TRUE(errors.empty());
  delete bar;
  delete form;
  Settle();
}

} // namespace
} // namespace qv::testing
