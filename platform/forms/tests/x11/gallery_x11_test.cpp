// The forms gallery on a private Xvfb: each page, read back from the X display with XGetImage, shows the pixels the
// headless screen draws for the same page, frame and client area; so do the message box and a file dialog opened
// from the Dialogs page (the frame tells that each is the active window). Skips when Xvfb cannot be started.
//
// Both runs go on one virtual clock that never moves, so no timer (caret blink, hint pause) fires in either and the
// date pages show the same day. The display is waited on by round trips (the presenter answers once the display
// has done what it was asked; the loop is served until nothing more arrives), never by sleeping.
#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/dialog_forms.h"
#include "platform/forms/file_dialog_form.h"
#include "platform/forms/message_form.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_presenter.h"
#include "platform/winsys/tests/x11/xvfb_server.h"
#include "platform/forms/testing/gallery_form.h"

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig and Xlib keep process-lifetime caches (fonts, keyboard maps, resource databases).
  return "leak:libfontconfig.so\nleak:libX11.so\n";
}

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// One picture of a window's client area, named for the report.
struct Shot {
  std::string name;
  std::shared_ptr<TSurface> pixels;
};

// Makes `path` the working folder for its lifetime.
class WorkingFolder {
public:
  explicit WorkingFolder(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
  ~WorkingFolder() { fs::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
  fs::path previous_;
};

// Serves the loop and presents until the display has nothing more to say (bounded: a display that keeps talking
// fails the comparison instead of hanging the test).
void Settle() {
  for (int round = 0; round < 200; ++round) {
    ProcessMessages();
    if (!PresentBeforeWait()) return;
  }
}

// The window, frame and client area, as the screen shows it now: the display's picture under a presenter, the
// headless screenshot without one. The frame shows whether the window is the active one.
std::shared_ptr<TSurface> WindowPixels(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Settle();
  const std::shared_ptr<TSurface> screen = TakeDisplayScreenshot();
  TRect rect;
  GetWindowRect(window, rect);
  auto pixels = std::make_shared<TSurface>(rect.Width(), rect.Height());
  for (int y = 0; y < rect.Height(); ++y) {
    for (int x = 0; x < rect.Width(); ++x) {
      const int sx = rect.Left + x;
      const int sy = rect.Top + y;
      const bool inside = sx >= 0 && sy >= 0 && sx < screen->Width() && sy < screen->Height();
      pixels->SetPixel(x, y, inside ? screen->Pixel(sx, sy) : 0u);
    }
  }
  return pixels;
}

// The form shown by `show` over `below` (a modal form opened by a click), photographed and closed with Cancel.
Shot ShootModal(const std::string& name, const TCustomForm* below, const std::function<void()>& show) {
  Shot shot{name, nullptr};
  TForm* shown = nullptr;
  int turns = 0;
  // The modal loop serves posted messages: this one runs once the modal form is up.
  HWND helper = nullptr;
  helper = AllocateHWnd([&](TMessage& message) {
    if (message.Msg != WM_USER) {
      message.Result = DefWindowProc(helper, message.Msg, message.WParam, message.LParam);
      return;
    }
    shown = dynamic_cast<TForm*>(Screen->ActiveForm());
    if (shown == nullptr || shown == below) {
      // Not up yet: looked at again on a later turn, a bounded number of times; then every modal loop is ended.
      if (++turns < 100) PostMessage(helper, WM_USER);
      else Application->Terminate();
      return;
    }
    shot.pixels = WindowPixels(shown->Handle());
    shown->SetModalResult(mrCancel);
  });
  PostMessage(helper, WM_USER);
  show();
  DeallocateHWnd(helper);
  return shot;
}

// Shows the gallery on the current screen and photographs each page with a tab, then the message box and the open
// dialog of the Dialogs page.
std::vector<Shot> ShootGallery() {
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("formsdemo");
  SetMessageBoxService(std::make_shared<TFormMessageBoxService>());
  const auto previousDialogs = SetDialogService(std::make_shared<TFormDialogService>());
  std::vector<Shot> shots;
  {
    GalleryForm* form = application.CreateForm<GalleryForm>();
    form->Show();
    Settle();
    for (TTabSheet* page : form->ShownPages()) {
      form->ShowPage(page);
      shots.push_back({"page " + page->Caption(), WindowPixels(form->Handle())});
    }
    for (const char* button : {"MessageBoxButton", "OpenButton"}) {
      auto* control = dynamic_cast<TButton*>(form->FindComponent(button));
      if (control == nullptr) {
        ADD_FAILURE() << "the gallery has no " << button;
        continue;
      }
      shots.push_back(ShootModal(button, form, [control] { control->Click(); }));
    }
  }
  SetDialogService(previousDialogs);
  SetMessageBoxService(nullptr);
  return shots;
}

// How two pictures differ: empty when they are the same.
std::string Difference(const TSurface& expected, const TSurface& actual) {
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height()) {
    return "size " + std::to_string(actual.Width()) + "x" + std::to_string(actual.Height()) + " instead of " +
           std::to_string(expected.Width()) + "x" + std::to_string(expected.Height());
  }
  int count = 0;
  std::string first;
  for (int y = 0; y < expected.Height(); ++y) {
    for (int x = 0; x < expected.Width(); ++x) {
      if (expected.Pixel(x, y) == actual.Pixel(x, y)) continue;
      if (count++ == 0) first = " (first at " + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ" + first;
}

std::string FileName(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    if (c == ' ') c = '-';
  }
  return file;
}

TEST(GalleryOnX11, EachPageAndDialogShowsOnTheDisplayWhatTheHeadlessScreenDraws) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  SetMainThreadId();
  VirtualClock clock(EncodeDate(2026, 12, 12) + EncodeTime(10, 0, 0, 0));
  ScopedClock scoped(clock);
  // The open dialog lists the working folder: one of the test's own, with a folder and two files in it.
  TestFolder folder;
  fs::create_directory(fs::path(folder.Path()) / "calls");
  WriteFile(folder.Path() + "/log.csv", "1\n");
  WriteFile(folder.Path() + "/notes.txt", "2\n");
  const WorkingFolder working(folder.Path());

  const std::vector<Shot> headless = ShootGallery();
  std::string reason;
  std::unique_ptr<TPresenter> presenter = CreateX11Presenter(server.Display(), reason);
  ASSERT_TRUE(presenter) << reason;
  SetPresenter(std::move(presenter));
  const std::vector<Shot> onX = ShootGallery();
  SetPresenter(nullptr);
  SetMonitors({});

  ASSERT_EQ(headless.size(), onX.size());
  ASSERT_EQ(headless.size(), 9u) << "seven pages, the message box and the open dialog";
  const fs::path artefacts = fs::path(::testing::TempDir()) / "gallery-x11";
  for (std::size_t i = 0; i < headless.size(); ++i) {
    ASSERT_TRUE(headless[i].pixels && onX[i].pixels) << headless[i].name << " was not shown";
    const std::string difference = Difference(*headless[i].pixels, *onX[i].pixels);
    if (difference.empty()) continue;
    fs::create_directories(artefacts);
    const std::string base = (artefacts / FileName(headless[i].name)).string();
    headless[i].pixels->SavePng(base + "-headless.png");
    onX[i].pixels->SavePng(base + "-x11.png");
    ADD_FAILURE() << headless[i].name << ": " << difference << "; pictures in " << base << "-*.png";
  }
}

} // namespace
} // namespace qv::testing
