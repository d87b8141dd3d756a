// What laying out a toolbar and a popup costs: `CalculatePositions` over captioned buttons and menu entries measured
// in the pinned DejaVu fonts. Each case also reports the text measurements one layout makes ("measures": widths,
// fit counts and metrics asked of the text engine), the part of the cost that grows with the captions.
// Run one case with `toolbar_bench --benchmark_filter=Popup`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/canvas/text_engine.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/view.h"

namespace qv {
namespace {

// fontconfig reads the variable when pango first asks for a font.
const bool fontsPinned = [] { return setenv("FONTCONFIG_FILE", QV_BENCH_FONTCONFIG_FILE, 1) == 0; }();

// Passes every call to the pango engine and counts the measuring ones.
class CountingTextEngine final : public ITextEngine {
public:
  TTextMetric GetMetrics(const LogFont& font) override {
    ++measures;
    return engine_.GetMetrics(font);
  }
  int TextWidth(const LogFont& font, std::string_view text) override {
    ++measures;
    return engine_.TextWidth(font, text);
  }
  std::size_t FitCount(const LogFont& font, std::string_view text, int width) override {
    ++measures;
    return engine_.FitCount(font, text, width);
  }
  using ITextEngine::Render;
  std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text, int left, int width) override {
    return engine_.Render(font, text, left, width);
  }
  bool HasFace(std::string_view face) override { return engine_.HasFace(face); }

  long long measures = 0;

private:
  ITextEngine& engine_ = PangoTextEngine();
};

// `count` captioned items, a separator after every fourth, in a toolbar or a popup view.
void BM_Layout(benchmark::State& state, bool isToolbar, int count) {
  TTBRootItem root(nullptr);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && i % 4 == 0) root.Add(new TTBSeparatorItem(nullptr));
    auto* item = new TTBItem(nullptr);
    item->SetCaption("&Command " + std::to_string(i + 1) + (isToolbar ? "" : "\tCtrl+F" + std::to_string(i % 12 + 1)));
    root.Add(item);
  }
  TTBView view(nullptr, nullptr, &root, nullptr, isToolbar, false, false);
  CountingTextEngine engine;
  ScopedTextEngine installed(engine);
  long long layouts = 0;
  for (auto _ : state) {
    TPoint base, total;
    int lines = 0;
    benchmark::DoNotOptimize(view.CalculatePositions(true, TTBViewOrientation::tbvoHorizontal, isToolbar ? 400 : 0,
                                                     0, 0, base, total, lines));
    benchmark::DoNotOptimize(total);
    ++layouts;
  }
  state.counters["measures"] = static_cast<double>(engine.measures) / static_cast<double>(layouts);
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_Toolbar12(benchmark::State& state) { BM_Layout(state, true, 12); }
void BM_Popup50(benchmark::State& state) { BM_Layout(state, false, 50); }
BENCHMARK(BM_Toolbar12);
BENCHMARK(BM_Popup50);

} // namespace
} // namespace qv
