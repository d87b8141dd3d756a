// What drawing costs when the shape or text is far larger than the surface: the time of each case follows the
// clipped area (the "pixels" counter, and items per second constant across sizes), not the size asked for. And what
// a line of text never measured or drawn before costs (`BM_NewTextLine`: a caller's name as a popup shows it).
// Run one family with `canvas_bench --benchmark_filter=Rectangle`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/text_engine.h"

namespace qv {
namespace {

// fontconfig reads the variable when pango first asks for a font.
const bool fontsPinned = [] { return setenv("FONTCONFIG_FILE", QV_BENCH_FONTCONFIG_FILE, 1) == 0; }();

struct Canvas {
  std::shared_ptr<TSurface> bitmap;
  std::unique_ptr<TDeviceContext> dc;
  explicit Canvas(int side) : bitmap(std::make_shared<TSurface>(side, side, false, 0xFFFFFFFFu)),
                              dc(TDeviceContext::CreateCompatible()) {
    dc->SelectObject(bitmap);
  }
};

void CountPixels(benchmark::State& state, std::int64_t pixels) {
  state.counters["pixels"] = static_cast<double>(pixels);
  state.SetItemsProcessed(state.iterations() * pixels);
}

// A rectangle of +-size about the centre of a side x side surface, which it covers: arguments size, side.
void BM_Rectangle(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  Canvas c(side);
  c.dc->SelectObject(CreateSolidBrush(clYellow));
  const int centre = side / 2;
  for (auto _ : state) c.dc->Rectangle(centre - size, centre - size, centre + size, centre + size);
  CountPixels(state, std::int64_t{side} * side);
}
BENCHMARK(BM_Rectangle)->ArgsProduct({{1'000, 100'000, 1'000'000}, {200}})->ArgsProduct({{1'000'000}, {100, 400}});

// The same with a pen so wide that the frame covers the surface.
void BM_RectangleWidePen(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  Canvas c(200);
  c.dc->SelectObject(CreatePen(PS_SOLID, size, clBlack));
  for (auto _ : state) c.dc->Rectangle(100 - size, 100 - size, 100 + size, 100 + size);
  CountPixels(state, 200 * 200);
}
BENCHMARK(BM_RectangleWidePen)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);

// A line through the centre of a 200 x 200 surface from -size to +size across it, at a slope of 1/3: arguments
// size, pen width (a dotted one-pixel pen, or a wide solid one).
void BM_LineTo(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
  Canvas c(200);
  c.dc->SelectObject(CreatePen(width == 1 ? PS_DOT : PS_SOLID, width, clBlack));
  for (auto _ : state) {
    c.dc->MoveToEx(100 - size, 100 - size / 3);
    c.dc->LineTo(100 + size, 100 + size / 3);
  }
  CountPixels(state, 200 * std::int64_t{width});
}
BENCHMARK(BM_LineTo)->ArgsProduct({{1'000, 100'000, 1'000'000}, {1, 20}});

// One line of `length` characters in a 200 x 40 cell, centred vertically, as a grid draws a long note.
void BM_DrawTextLong(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  Canvas c(200);
  for (auto _ : state) {
    TRect r{0, 0, 200, 40};
    DrawText(*c.dc, text, r, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  CountPixels(state, 200 * 40);
}
BENCHMARK(BM_DrawTextLong)->Arg(50)->Arg(5'000)->Arg(500'000)->Unit(benchmark::kMicrosecond);

// TextOut of `length` characters starting left of the surface, and word-broken into a narrow rectangle.
void BM_TextOutLong(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  Canvas c(200);
  for (auto _ : state) c.dc->TextOut(-100, 10, text);
  CountPixels(state, 200 * c.dc->GetTextMetrics().tmHeight);
}
BENCHMARK(BM_TextOutLong)->Arg(50)->Arg(5'000)->Arg(500'000)->Unit(benchmark::kMicrosecond);

void BM_DrawTextWordBreakLongWord(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  Canvas c(200);
  for (auto _ : state) {
    TRect r{0, 0, 200, 200};
    DrawText(*c.dc, text, r, DT_WORDBREAK | DT_NOPREFIX);
  }
  CountPixels(state, 200 * c.dc->GetTextMetrics().tmHeight);
}
BENCHMARK(BM_DrawTextWordBreakLongWord)->Arg(5'000)->Arg(500'000)->Unit(benchmark::kMicrosecond);

// A caller's texts as a popup shows them: each iteration a line never measured or drawn before, in a popup's name
// font (24 pixels, bold), measured (`width`) or measured and then rendered whole (`render`), as a centred line is.
void BM_NewTextLine(benchmark::State& state) {
  const bool render = state.range(0) != 0;
  LogFont font;
  font.Height = -24;
  font.Weight = FW_BOLD;
  font.FaceName = "Arial";
  ITextEngine& engine = PangoTextEngine();
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string text = "TREMBLAY MARIE " + std::to_string(n++);
    const int width = engine.TextWidth(font, text);
    if (render) benchmark::DoNotOptimize(engine.Render(font, text, 0, width));
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_NewTextLine)->ArgName("render")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qv
