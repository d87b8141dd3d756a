// Scrolling the tree list: each step scrolls one line (or one page) through WM_VSCROLL and repaints through the
// window system's paint cycle (UpdateWindow) on the headless screen. The time per step must follow the visible
// rows, not the row count: compare the sizes of one family. Counters: rows and cells painted per step.
//
// Arguments: rows in all (1,000 .. 100,000), the client height in pixels, 0 for a flat list or 1 for two levels
// (each parent with nine children), fully expanded. Run one family with
// `grid_scroll_bench --benchmark_filter=Line`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <malloc.h>

#include "platform/data/memory_dataset.h"
#include "platform/forms/forms.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"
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

// ---- The data grid over a data set ----

// A call log in memory that counts the records it reads.
class BenchCalls : public TMemoryDataSet {
public:
  explicit BenchCalls(int records) : TMemoryDataSet(nullptr) {
    FieldDefs().Add("DATE", TFieldType::ftInteger);
    FieldDefs().Add("NAME", TFieldType::ftString, 20);
    FieldDefs().Add("NUMBER", TFieldType::ftString, 12);
    FieldDefs().Add("RINGS", TFieldType::ftInteger);
    CreateFields();
    Open();
    for (int i = 0; i < records; ++i) {
      Append();
      FieldByName("DATE").SetAsInteger(i);
      FieldByName("NAME").SetAsString("Caller " + std::to_string(std::int64_t{i} * 7919 % 50));
      FieldByName("NUMBER").SetAsString("555-" + std::to_string(1000 + i % 9000));
      FieldByName("RINGS").SetAsInteger(1 + i % 6);
      Post();
    }
    First();
  }
  std::int64_t reads = 0;

protected:
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    ++reads;
    return TMemoryDataSet::GetRecord(buffer, mode, doCheck);
  }
};

enum class GridShape { gridMode, loadAll, grouped };

// The data grid on a form over the call log: grid mode, every record loaded, or grouped by NAME and expanded.
class GridOnForm {
public:
  GridOnForm(int records, int height, GridShape shape, int groupLevels = -1) : calls_(records) {
    SetMainThreadId();
    SetMonitors({{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}}});
    TreeListUnit::Start();
    source_.SetDataSet(&calls_);
    form_ = app_.CreateForm<TForm>();
    form_->SetBounds(0, 0, 600, height + 100);
    grid_ = new TdiVOVora(form_);
    grid_->SetBorderStyle(TFormBorderStyle::bsNone);
    grid_->SetBounds(0, 0, 500, height);
    grid_->SetParent(form_);
    for (const char* field : {"DATE", "NAME", "NUMBER", "RINGS"}) {
      TdiDBTreeListColumn* column = grid_->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(110);
      columns_.push_back(column);
    }
    grid_->SetKeyField("DATE");
    TdiVOVoraOptions options = grid_->GetOptions();
    if (shape != GridShape::gridMode) options.Include(TdiVOVoraOption::egoLoadAllRecords);
    options.Include(TdiVOVoraOption::egoSmartReload);
    grid_->SetOptions(options);
    const std::size_t before = mallinfo2().uordblks;
    if (groupLevels > 0) {
      grid_->BeginGrouping();
      for (int level = 0; level < groupLevels; ++level) columns_[1 + 2 * level]->SetGroupIndex(level);
      grid_->EndGrouping();
    } else if (shape == GridShape::grouped) {
      columns_[1]->SetGroupIndex(0);
    }
    grid_->SetDataSource(&source_);
    bytesPerRow_ = records > 0 ? static_cast<double>(mallinfo2().uordblks - before) / records : 0;
    if (shape == GridShape::grouped) grid_->FullExpand();
    form_->Show();
    app_.ProcessMessages();
    grid_->SetClientSize(grid_->ClientWidth(), height);
    app_.ProcessMessages();
    UpdateWindow(grid_->Handle());
  }
  ~GridOnForm() {
    delete form_;
    app_.ProcessMessages();
    TreeListUnit::Stop();
    SetMonitors({});
  }
  GridOnForm(const GridOnForm&) = delete;
  GridOnForm& operator=(const GridOnForm&) = delete;

  TdiVOVora& Grid() { return *grid_; }
  void AllowMultiSelect() {
    TdiVOVoraOptions options = grid_->GetOptions();
    options.Include(TdiVOVoraOption::egoMultiSelect);
    grid_->SetOptions(options);
  }
  TdiDBTreeListColumn& Column(int i) { return *columns_[static_cast<std::size_t>(i)]; }
  BenchCalls& Calls() { return calls_; }
  double BytesPerRow() const { return bytesPerRow_; }

private:
  TScreen screen_{nullptr};
  TApplication app_{nullptr};
  BenchCalls calls_;
  TDataSource source_{nullptr};
  TForm* form_ = nullptr;
  TdiVOVora* grid_ = nullptr;
  std::vector<TdiDBTreeListColumn*> columns_;
  double bytesPerRow_ = 0;
};

[[gnu::noinline]] void GridScrollStep(TdiVOVora& grid, int code, int& direction) {
  const int before = grid.GetTopIndex();
  SendMessage(grid.Handle(), WM_VSCROLL, static_cast<WPARAM>(direction > 0 ? code : code - 1), 0);
  UpdateWindow(grid.Handle());
  if (grid.GetTopIndex() == before) {
    direction = -direction;
    SendMessage(grid.Handle(), WM_VSCROLL, static_cast<WPARAM>(direction > 0 ? code : code - 1), 0);
    UpdateWindow(grid.Handle());
  }
}

// Grid mode: the rows are a window onto the data set, so a step moves the data set by a record or by a page and the
// window follows; down until the end, then up until the start.
[[gnu::noinline]] void GridModeStep(TdiVOVora& grid, BenchCalls& calls, int code, int& direction) {
  const int distance = code == SB_PAGEDOWN ? std::max(grid.GetVisibleRowCount(), 1) : 1;
  if (calls.MoveBy(direction * distance) == 0) {
    direction = -direction;
    calls.MoveBy(direction * distance);
  }
  UpdateWindow(grid.Handle());
}

void GridScroll(benchmark::State& state, int code) {
  const auto shape = static_cast<GridShape>(state.range(1));
  GridOnForm setup(static_cast<int>(state.range(0)), 400, shape);
  int direction = 1;
  const std::int64_t reads = setup.Calls().reads;
  for (auto _ : state) {
    if (shape == GridShape::gridMode) GridModeStep(setup.Grid(), setup.Calls(), code, direction);
    else GridScrollStep(setup.Grid(), code, direction);
  }
  state.counters["reads"] = benchmark::Counter(static_cast<double>(setup.Calls().reads - reads),
                                               benchmark::Counter::kAvgIterations);
}

void BM_GridScrollLine(benchmark::State& state) { GridScroll(state, SB_LINEDOWN); }
void BM_GridScrollPage(benchmark::State& state) { GridScroll(state, SB_PAGEDOWN); }

void GridSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "shape"});
  for (int shape : {0, 1, 2})
    for (int records : {1000, 10000, 100000}) b->Args({records, shape});
}

// The full read of every record under 0, 1 or 2 group levels (NAME, then RINGS); bytes kept per row.
// items_per_second is rows per second: it stays level as the rows grow, flat or grouped.
void BM_GridLoad(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  GridOnForm setup(records, 400, levels == 0 ? GridShape::loadAll : GridShape::grouped, levels);
  for (auto _ : state) setup.Grid().ReLoadGroupList();
  state.counters["bytes_per_row"] = setup.BytesPerRow();
  state.SetItemsProcessed(state.iterations() * records);
}

// Grid mode with every record selected: is a record selected? Each look-up is a binary search of the selection
// by the data set's bookmark order, over records in a scattered order. items_per_second is look-ups per second:
// it falls only by the log of the records as they grow.
void BM_GridFindSelected(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  GridOnForm setup(records, 400, GridShape::gridMode);
  setup.AllowMultiSelect();
  setup.Grid().SelectAll();
  std::vector<TBookmarkStr> marks;
  BenchCalls& calls = setup.Calls();
  for (int i = 0; i < 1000; ++i) {
    calls.SetRecNo(1 + static_cast<int>((static_cast<std::int64_t>(i) * 7919) % records));
    marks.push_back(calls.Bookmark());
  }
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    int index = 0;
    found += setup.Grid().FindBkm(marks[next], index) ? 1 : 0;
    next = (next + 1) % marks.size();
  }
  if (found != state.iterations()) state.SkipWithError("a selected record was not found");
  state.SetItemsProcessed(state.iterations());
}

// Grouping by NAME and back without reading a record.
void BM_GridSmartRegroup(benchmark::State& state) {
  GridOnForm setup(static_cast<int>(state.range(0)), 400, GridShape::loadAll);
  const std::int64_t reads = setup.Calls().reads;
  for (auto _ : state) {
    setup.Column(1).SetGroupIndex(0);
    setup.Column(1).SetGroupIndex(-1);
  }
  state.counters["reads"] = static_cast<double>(setup.Calls().reads - reads);
}

// Select All in load-all mode: every row focused and selected in turn, each bookmark appended to the selection.
// items_per_second is rows per second; it stays level as the rows grow.
void BM_GridSelectAll(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  GridOnForm setup(records, 400, GridShape::loadAll);
  setup.AllowMultiSelect();
  for (auto _ : state) {
    setup.Grid().SelectAll();
    state.PauseTiming();
    if (setup.Grid().GetSelectedCount() != records) state.SkipWithError("not every row was selected");
    setup.Grid().ClearSelection();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
}

// A header click's sort of every loaded row by NAME (50 names, ties broken by the key), up and down in turn; and
// clearing every row as a reload or the grid's end does. items_per_second is rows per second: the sort's falls only
// by the log of the rows as they grow, the clear's stays level.
void BM_GridSortColumn(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  GridOnForm setup(records, 400, GridShape::loadAll);
  bool up = true;
  for (auto _ : state) {
    setup.Column(1).SetSorted(up ? TdiTreeListColumnSort::csUp : TdiTreeListColumnSort::csDown);
    up = !up;
  }
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_GridClearRows(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  GridOnForm setup(records, 400, GridShape::loadAll);
  for (auto _ : state) {
    state.PauseTiming();
    if (setup.Grid().GetCount() == 0) setup.Grid().ReLoadGroupList();
    state.ResumeTiming();
    setup.Grid().ClearNodes();
  }
  state.SetItemsProcessed(state.iterations() * records);
}

BENCHMARK(BM_GridScrollLine)->Apply(GridSizes)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GridScrollPage)->Apply(GridSizes)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GridLoad)
    ->ArgNames({"records", "levels"})
    ->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})->Args({100000, 1})->Args({100000, 2})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GridSelectAll)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_GridFindSelected)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_GridSmartRegroup)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GridSortColumn)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GridClearRows)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
} // namespace qv
