// Scrolling the tree list: each step scrolls one line (or one page) through WM_VSCROLL and repaints through the
// window system's paint cycle (UpdateWindow) on the headless screen. The time per step must follow the visible
// rows, not the row count: compare the sizes of one family. Counters: rows and cells painted per step.
//
// Arguments: rows in all (1,000 .. 100,000), the client height in pixels, 0 for a flat list or 1 for two levels
// (each parent with nine children), fully expanded. Run one family with
// `grid_scroll_bench --benchmark_filter=Line`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "platform/forms/forms.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/grid/tree_list.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

// fontconfig reads the variable when pango first asks for a font.
const bool fontsPinned = [] { return setenv("FONTCONFIG_FILE", QV_BENCH_FONTCONFIG_FILE, 1) == 0; }();

// A tree list of text nodes with three columns that counts the rows and cells it draws.
class BenchTreeList : public TCustomdiTreeList {
public:
  explicit BenchTreeList(TComponent* owner) : TCustomdiTreeList(owner) {}

  void ChangedColumnWidth(TdiTreeListNode*, int, int) override {}
  void ColumnMoved(int, int) override {}
  std::unique_ptr<TdiTreeListNode> CreateNode() override { return std::make_unique<TdiTreeListTextNode>(this); }
  String GetAbsoluteColumnCaption(TdiTreeListNode* node, int index) override { return GetColumnCaption(node, index); }
  TAlignment GetColumnAlignment(TdiTreeListNode*, int) override { return TAlignment::taLeftJustify; }
  String GetColumnCaption(TdiTreeListNode*, int column) override { return kCaptions[column]; }
  int GetColumnCount(TdiTreeListNode*) override { return 3; }
  int GetColumnMinWidth(TdiTreeListNode*, int) override { return 8; }
  int GetColumnsWidth() override { return 3 * kColumnWidth; }
  int GetColumnWidth(TdiTreeListNode*, int) override { return kColumnWidth; }
  int GetNodeImageIndex(TdiTreeListNode*) override { return -1; }
  int GetNodeSelectedIndex(TdiTreeListNode*) override { return -1; }
  int GetNodeStateIndex(TdiTreeListNode*) override { return -1; }
  String GetNodeText(TdiTreeListNode* node, int column) override {
    return static_cast<TdiTreeListTextNode*>(node)->GetString(column);
  }
  Variant GetNodeValue(TdiTreeListNode* node, int index) override { return Variant(GetNodeText(node, index)); }
  int GetTotalColumnCount(TdiTreeListNode*) override { return 3; }
  void SetNodeImageIndex(TdiTreeListNode*, int) override {}
  void SetNodeSelectedIndex(TdiTreeListNode*, int) override {}
  void SetNodeStateIndex(TdiTreeListNode*, int) override {}
  void SetNodeValue(TdiTreeListNode*, int, const Variant&) override {}
  void DoDrawColumn(TCanvas&, const TRect&, TdiTreeListNode* node, int, const String&, TFont&, TColor&, bool, bool,
                    bool&) override {
    ++cells;
    rows.insert(node);
  }

  static constexpr int kColumnWidth = 120;
  static constexpr const char* kCaptions[] = {"Name", "Number", "Date"};
  std::int64_t cells = 0;
  std::set<TdiTreeListNode*> rows;
};

// The headless screen, an application and a form holding the list; the tree-list unit runs for its lifetime.
class ListOnForm {
public:
  ListOnForm(int rowCount, int height, bool twoLevels) {
    SetMainThreadId();
    SetMonitors({{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}}});
    TreeListUnit::Start();
    form_ = app_.CreateForm<TForm>();
    form_->SetBounds(0, 0, 500, height + 100);
    list_ = new BenchTreeList(form_);
    list_->SetBorderStyle(TFormBorderStyle::bsNone);
    list_->SetBounds(0, 0, 400, height);
    list_->SetParent(form_);
    Fill(rowCount, twoLevels);
    form_->Show();
    app_.ProcessMessages();
    // The list's client area is exactly `height` high beside its vertical scroll bar.
    list_->SetClientSize(list_->ClientWidth(), height);
    app_.ProcessMessages();
    UpdateWindow(list_->Handle());
  }
  ~ListOnForm() {
    delete form_;
    app_.ProcessMessages();
    TreeListUnit::Stop();
    SetMonitors({});
  }
  ListOnForm(const ListOnForm&) = delete;
  ListOnForm& operator=(const ListOnForm&) = delete;

  BenchTreeList& List() { return *list_; }

private:
  void Fill(int rowCount, bool twoLevels) {
    TCustomdiTreeList::UpdateGuard update(*list_);
    auto add = [&](TdiTreeListNode* node, int i) {
      auto* text = static_cast<TdiTreeListTextNode*>(node);
      text->SetString(0, "Caller " + std::to_string(i));
      text->SetString(1, "555-" + std::to_string(1000 + i % 9000));
      text->SetString(2, "12/13/2026");
    };
    for (int i = 0; i < rowCount;) {
      TdiTreeListNode* parent = list_->Add();
      add(parent, i++);
      for (int k = 0; twoLevels && k < 9 && i < rowCount; ++k) add(parent->AddChild(), i++);
    }
    if (twoLevels) list_->FullExpand();
  }

  TScreen screen_{nullptr};
  TApplication app_{nullptr};
  TForm* form_ = nullptr;
  BenchTreeList* list_ = nullptr;
};

// One scroll and repaint; down until the last page, then up until the first, and so on.
[[gnu::noinline]] void ScrollStep(BenchTreeList& list, int code, int& direction) {
  const int before = list.GetTopIndex();
  SendMessage(list.Handle(), WM_VSCROLL, static_cast<WPARAM>(direction > 0 ? code : code - 1), 0);
  UpdateWindow(list.Handle());
  if (list.GetTopIndex() == before) {
    direction = -direction;
    SendMessage(list.Handle(), WM_VSCROLL, static_cast<WPARAM>(direction > 0 ? code : code - 1), 0);
    UpdateWindow(list.Handle());
  }
}

void Scroll(benchmark::State& state, int code) {
  ListOnForm setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state.range(2) != 0);
  BenchTreeList& list = setup.List();
  int direction = 1;
  std::int64_t rows = 0;
  list.cells = 0;
  for (auto _ : state) {
    list.rows.clear();
    ScrollStep(list, code, direction);
    rows += static_cast<std::int64_t>(list.rows.size());
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
  state.counters["cells"] = benchmark::Counter(static_cast<double>(list.cells), benchmark::Counter::kAvgIterations);
}

// SB_LINEDOWN and SB_PAGEDOWN; the step up is the code before each (SB_LINEUP, SB_PAGEUP).
void BM_ScrollLine(benchmark::State& state) { Scroll(state, SB_LINEDOWN); }
void BM_ScrollPage(benchmark::State& state) { Scroll(state, SB_PAGEDOWN); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "height", "levels"});
  for (int levels : {0, 1})
    for (int height : {200, 400, 800})
      for (int rows : {1000, 10000, 100000}) b->Args({rows, height, levels});
}

BENCHMARK(BM_ScrollLine)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPage)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace qv
