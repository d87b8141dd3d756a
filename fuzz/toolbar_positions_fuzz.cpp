// Loads arbitrary settings-file text as saved toolbar positions into the program main window's bars (four docks,
// the menu bar and two toolbars) on a shown headless form. Loading must end; afterwards every toolbar is docked,
// when shown with its row among the dock's rows and its window inside the dock, or floating with its window on a
// work area and a floating width of 0 .. 32767. An error of the loader is allowed (the layout must still hold);
// anything else, or any sanitizer report, is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target toolbar_positions_fuzz
//   build/fuzz/fuzz/toolbar_positions_fuzz -max_total_time=300 fuzz/seeds/toolbar_positions
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/forms/forms.h"
#include "platform/winsys/screen.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/positions.h"

namespace {

using namespace qv;

[[noreturn]] void Finding(const char* what, const TControl& bar) {
  std::fprintf(stderr, "%s: %s\n", what, bar.Name().c_str());
  std::abort();
}

bool OnAWorkArea(const TRect& r) {
  for (const MonitorSpec& monitor : GetMonitors())
    if (!IntersectRect(r, monitor.work).IsEmpty()) return true;
  return false;
}

void Check(const TMainWindowBars& bars) {
  for (TTBToolbar* toolbar : {bars.MenuToolbar, bars.StandardToolbar, bars.ViewToolbar}) {
    if (toolbar->Floating()) {
      TRect r{};
      GetWindowRect(toolbar->FloatParent()->Handle(), r);
      if (!OnAWorkArea(r)) Finding("floating off every work area", *toolbar);
      if (toolbar->FloatingWidth() < 0 || toolbar->FloatingWidth() > 32767) Finding("floating width", *toolbar);
      continue;
    }
    TTBDock* dock = toolbar->CurrentDock();
    if (dock == nullptr) Finding("neither docked nor floating", *toolbar);
    if (!toolbar->Visible()) continue;
    if (toolbar->effectiveDockRow < 0 || toolbar->effectiveDockRow > 3) Finding("row outside the dock", *toolbar);
    TRect dockRect{}, barRect{};
    GetWindowRect(dock->Handle(), dockRect);
    GetWindowRect(toolbar->Handle(), barRect);
    if (IntersectRect(dockRect, barRect) != barRect) Finding("outside its dock", *toolbar);
  }
}

struct Environment {
  TScreen screen{nullptr};
  TApplication app{nullptr};
  std::string file = "/tmp/toolbar_positions_fuzz_" + std::to_string(getpid()) + ".ini";
  ~Environment() { std::remove(file.c_str()); }
};

} // namespace

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  {
    std::ofstream out(env.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto* form = CreateNewForm<TForm>(env.app);
  form->SetName("MainForm");
  form->SetBounds(0, 0, 640, 400);
  const TMainWindowBars bars = BuildMainWindowBars(*form, [](const std::string&) {});
  form->Show();
  env.app.ProcessMessages();
  try {
    TBIniLoadPositions(*form, env.file, "");
  } catch (const Exception&) {
    // A file the loader refuses still leaves every bar in a consistent place.
  }
  env.app.ProcessMessages();
  Check(bars);
  delete form;
  env.app.ProcessMessages();
  return 0;
}
