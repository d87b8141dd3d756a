// Lays out a dock of windows whose rows, positions, lengths, smallest lengths, shrink modes, full size, stretch and
// visibility come from the input, in a shown headless form. The layout must end; no two shown windows of an
// effective row may overlap, every shown window must lie across the dock inside it, and the dock's thickness must
// be the sum of its rows plus its bound lines (1 or 0 for a dock with no shown window). Anything else, or any
// sanitizer report, is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target dock_layout_fuzz
//   build/fuzz/fuzz/dock_layout_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "ui/toolbar/dock.h"

namespace {

using namespace qv;

class FuzzBar : public TTBCustomDockableWindow {
public:
  using TTBCustomDockableWindow::TTBCustomDockableWindow;
  TPoint DoArrange(bool, TTBDockType, bool, TTBDock*) override {
    if (currentSize == 0) return content;
    return wrapped ? TPoint{content.X / 2, content.Y * 2} : content;
  }
  TPoint GetBaseSize() override { return content; }
  void GetMinShrinkSize(int& minimumSize) override {
    if (minShrink >= 0) minimumSize = minShrink;
  }
  TTBShrinkMode GetShrinkMode() override { return mode; }
  TPoint content{};
  int minShrink = -1;
  bool wrapped = false;
  TTBShrinkMode mode = TTBShrinkMode::tbsmNone;
};

// Reads the input front to back; zeros once it is used up.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  template <class T>
  T Next() {
    T value{};
    const std::size_t n = std::min(sizeof value, size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

[[noreturn]] void Finding(const char* what, const TControl* bar) {
  std::fprintf(stderr, "%s: %s\n", what, bar != nullptr ? bar->Name().c_str() : "dock");
  std::abort();
}

struct Environment {
  TScreen screen{nullptr};
  TApplication app{nullptr};
  TForm* form = nullptr;
  Environment() {
    form = CreateNewForm<TForm>(app);
    form->SetBounds(0, 0, 900, 700);
    form->Show();
  }
};

} // namespace

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  Reader in{data, size};
  const auto flags = in.Next<std::uint8_t>();
  const bool leftRight = (flags & 1) != 0;
  const int length = in.Next<std::uint16_t>() % 2000;
  TTBDock dock(nullptr);
  dock.SetPosition(leftRight ? TTBDockPosition::dpLeft : TTBDockPosition::dpTop);
  dock.SetAllowDrag((flags & 2) != 0);
  dock.SetLimitToOneRow((flags & 4) != 0);
  dock.SetFixAlign((flags & 8) != 0);
  TTBDockBoundLines lines;
  if ((flags & 16) != 0) lines.Include(leftRight ? TTBDockBoundLine::blLeft : TTBDockBoundLine::blTop);
  if ((flags & 32) != 0) lines.Include(leftRight ? TTBDockBoundLine::blRight : TTBDockBoundLine::blBottom);
  dock.SetBoundLines(lines);
  dock.SetParent(env.form);
  dock.SetAlign(TAlign::alNone);
  dock.SetBounds(0, 0, leftRight ? 30 : length, leftRight ? length : 30);

  std::vector<std::unique_ptr<FuzzBar>> bars;
  dock.BeginUpdate();
  const int count = in.Next<std::uint8_t>() % 13;
  for (int i = 0; i < count; ++i) {
    auto bar = std::make_unique<FuzzBar>(nullptr);
    bar->SetName("Bar" + std::to_string(i));
    const auto barFlags = in.Next<std::uint8_t>();
    const int along = in.Next<std::uint16_t>() % 1200, across = in.Next<std::uint8_t>() % 60;
    bar->content = leftRight ? TPoint{across, along} : TPoint{along, across};
    bar->minShrink = static_cast<int>(in.Next<std::int16_t>());
    bar->mode = static_cast<TTBShrinkMode>((barFlags & 3) % 3);
    bar->wrapped = (barFlags & 4) != 0;
    bar->SetFullSize((barFlags & 8) != 0);
    bar->SetStretch((barFlags & 16) != 0);
    bar->SetVisible((barFlags & 32) == 0);
    bar->ownRowRequest = (barFlags & 64) != 0;
    bar->SetDockRow(in.Next<std::int32_t>());
    bar->SetDockPos(in.Next<std::int32_t>());
    bar->SetCurrentDock(&dock);
    if ((barFlags & 128) != 0) dock.draggedBar = bar.get();
    bars.push_back(std::move(bar));
  }
  dock.keepRowMode = (flags & 64) != 0;
  dock.commitNeeded = (flags & 128) != 0;
  dock.EndUpdate();
  dock.ArrangeToolbars();

  // Per effective row: its thickness (every shown window of a row is as thick as the row).
  std::map<int, int> rows;
  for (const auto& bar : bars) {
    if (!bar->Visible()) continue;
    const TRect r = bar->BoundsRect();
    const int thickness = leftRight ? r.Width() : r.Height();
    const auto [it, added] = rows.emplace(bar->effectiveDockRow, thickness);
    if (!added && it->second != thickness) Finding("windows of a row differ in thickness", bar.get());
    const int start = leftRight ? r.Top : r.Left, end = leftRight ? r.Bottom : r.Right;
    if (end < start) Finding("negative length", bar.get());
    for (const auto& other : bars) {
      if (other == bar || !other->Visible() || other->effectiveDockRow != bar->effectiveDockRow) continue;
      const TRect o = other->BoundsRect();
      const int oStart = leftRight ? o.Top : o.Left, oEnd = leftRight ? o.Bottom : o.Right;
      if (start < oEnd && oStart < end) Finding("windows of a row overlap", bar.get());
    }
  }
  int sum = 0;
  for (const auto& [row, thickness] : rows) sum += thickness;
  const int nonClient = leftRight ? dock.NonClientWidth() : dock.NonClientHeight();
  const int expected = rows.empty() ? (dock.FixAlign() ? 1 : 0) : sum + nonClient;
  if ((leftRight ? dock.Width() : dock.Height()) != expected) Finding("dock thickness", nullptr);
  for (const auto& bar : bars) {
    if (!bar->Visible()) continue;
    const TRect r = bar->BoundsRect();
    const int cross = leftRight ? r.Left : r.Top, crossEnd = leftRight ? r.Right : r.Bottom;
    if (cross < 0 || crossEnd > expected - nonClient) Finding("window outside the dock across", bar.get());
  }
  dock.draggedBar = nullptr;
  bars.clear();
  return 0;
}
