// The dock's row layout on the shapes the program has: docks of 3 and of 10 windows in a shown headless form, laid out
// in rows that fit and in one row that is too long (gaps give way, chevron windows shrink).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "ui/toolbar/dock.h"

namespace qv {
namespace {

class BenchBar : public TTBCustomDockableWindow {
public:
  using TTBCustomDockableWindow::TTBCustomDockableWindow;
  TPoint DoArrange(bool, TTBDockType, bool, TTBDock*) override {
    return currentSize == 0 ? content : TPoint{currentSize - 10, content.Y};
  }
  TPoint GetBaseSize() override { return content; }
  void GetMinShrinkSize(int& minimumSize) override { minimumSize = 40; }
  TTBShrinkMode GetShrinkMode() override { return TTBShrinkMode::tbsmChevron; }
  TPoint content{};
};

struct Fixture {
  TScreen screen{nullptr};
  TApplication app{nullptr};
  TForm* form = nullptr;
  TTBDock* dock = nullptr;

  // `windows` windows of 90 to 180 pixels; `rows` rows, or one row that is too long when rows is 1.
  Fixture(int windows, int rows) {
    form = CreateNewForm<TForm>(app);
    form->SetBounds(0, 0, 800, 400);
    dock = new TTBDock(form);
    dock->SetParent(form);
    dock->BeginUpdate();
    for (int i = 0; i < windows; ++i) {
      auto* bar = new BenchBar(form);
      bar->SetName("Bar" + std::to_string(i));
      bar->content = {80 + (i * 37) % 90, 22};
      bar->SetDockRow(i % rows);
      bar->SetDockPos(i * 60);
      bar->SetCurrentDock(dock);
    }
    dock->EndUpdate();
    form->Show();
  }
};

// Arguments: windows, rows.
void BM_ArrangeToolbars(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) f.dock->ArrangeToolbars();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrangeToolbars)->Args({3, 1})->Args({3, 3})->Args({10, 1})->Args({10, 3});

} // namespace
} // namespace qv
