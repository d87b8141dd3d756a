// griddemo's grid: generated calls in the call log's shape (NAME, NUMBER, DATE, RINGS) in a memory data set or an
// engine table of the in-memory database, the data grid over them on a form with the options asked for (grouping,
// sorting, multi-select, the indicator and the panels, load-all, summaries, the program's options), and the keys and
// mouse gestures of --keys played on it through the synthetic input. griddemo and the grid input fuzz target build
// and drive the grid alike.
//
// Invariants: a `CallsGrid` lives inside one `TApplication` and the tree-list unit's run (TreeListUnit::Start); its
// form is shown once built and deleted, with the grid, before the data set goes. An engine table is deleted when the
// grid goes: each grid starts from the same calls.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/forms/forms.h"
#include "platform/winsys/testing/key_words.h"
#include "ui/grid/db_grid.h"

namespace qv::griddemo {

// One word of --keys: a key, or a mouse gesture at points of the grid's client area.
struct InputStep {
  enum class Kind { Key, Click, DoubleClick, Drag };
  Kind kind = Kind::Key;
  KeyWord key;
  TPoint from;
  TPoint to;
};

// Reads the words of --keys; false (with the offending word in `bad`) on a word that names no key or gesture, or a
// gesture without its points.
bool ParseInputSteps(const std::string& text, std::vector<InputStep>& steps, std::string& bad);

// Queues the step's raw input at points of the control's client area; the message loop routes it later. A drag
// moves in 1-pixel steps along the longer axis, the other one following on the straight line.
void QueueInput(const InputStep& step, TWinControl& control);

// One summary of --summary or --footer.
struct SummarySpec {
  std::string field;
  TdiSummaryType kind = TdiSummaryType::cstNone;
};

// The grid's make-up.
struct GridOptions {
  int calls = 100;
  bool engine = false;
  bool all = false;
  bool multi = false;
  bool program = false;
  bool indicator = false;
  bool groupPanel = false;
  bool footerPanel = false;
  std::vector<std::string> group;
  std::string sort;
  bool sortDown = false;
  std::vector<SummarySpec> summaries;
  std::vector<SummarySpec> footers;
  std::string maskField;
  std::string mask;
  // A settings file the column layout is loaded from before the sort and the groups apply.
  std::string layout;
};

// Whether the name is one of the calls' fields (any case).
bool KnownField(const std::string& name);

class CallsGrid {
public:
  // Makes the calls and the grid over them, shows the form and serves the message loop until it is still.
  CallsGrid(TApplication& application, const GridOptions& options);
  ~CallsGrid();
  CallsGrid(const CallsGrid&) = delete;
  CallsGrid& operator=(const CallsGrid&) = delete;

  TDataSet& Calls() { return *calls_; }
  TdiVOVora& Grid() { return *grid_; }
  TForm& Form() { return *form_; }
  // Gives the grid the focus, then queues each step's input whole and serves the loop until it has been handled.
  void Play(std::span<const InputStep> steps);

private:
  TApplication& application_;
  std::unique_ptr<TDataSet> calls_;
  TDataSource source_{nullptr};
  TForm* form_ = nullptr;
  TdiVOVora* grid_ = nullptr;
};

} // namespace qv::griddemo
