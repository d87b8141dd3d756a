#include "tools/griddemo/calls_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "engine/datasets/session.h"
#include "engine/datasets/table.h"
#include "platform/data/memory_dataset.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/input.h"

namespace qv::griddemo {
namespace {

const char* const kNames[] = {"SMITH JOHN", "PRIVATE", "OUT OF AREA", "DOE JANE", "BAKER ANN", "MILLER TOM",
                              "UNAVAILABLE", "GARCIA LUIS"};

// The calls' fields.
void DefineCalls(TFieldDefs& fields) {
  fields.Add("NAME", TFieldType::ftString, 30);
  fields.Add("NUMBER", TFieldType::ftString, 20);
  fields.Add("DATE", TFieldType::ftDateTime);
  fields.Add("RINGS", TFieldType::ftInteger);
}

// The calls into the open data set: record i (from 0) has the name i mod 8, a number of its own, a date one hour
// after the previous one and 1 to 6 rings.
void FillCalls(TDataSet& calls, int count) {
  for (int i = 0; i < count; ++i) {
    calls.Append();
    calls.FieldByName("NAME").SetAsString(kNames[i % 8]);
    calls.FieldByName("NUMBER").SetAsString("555-" + std::to_string(1000 + i % 9000));
    calls.FieldByName("DATE").SetAsDateTime(45000.0 + i / 24.0);
    calls.FieldByName("RINGS").SetAsInteger(1 + i % 6);
    calls.Post();
  }
  calls.First();
}

std::unique_ptr<TDataSet> MakeCalls(bool engine) {
  if (!engine) {
    auto memory = std::make_unique<TMemoryDataSet>(nullptr);
    DefineCalls(memory->FieldDefs());
    return memory;
  }
  auto table = std::make_unique<novrix::TNOVRIXTable>(nullptr);
  table->SetDatabaseName("Memory");
  table->SetTableName("calls");
  DefineCalls(table->FieldDefs());
  table->IndexDefs().Add("", "DATE", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  table->CreateTable();
  return table;
}

// Reads "X,Y" (whole numbers, a sign allowed).
bool ParsePoint(const std::string& text, TPoint& point) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  auto coordinate = [](const std::string& part, int& value) {
    char* end = nullptr;
    const long n = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || end != part.c_str() + part.size() || n < -100'000 || n > 100'000) return false;
    value = static_cast<int>(n);
    return true;
  };
  return coordinate(text.substr(0, comma), point.X) && coordinate(text.substr(comma + 1), point.Y);
}

// The summaries asked for: a group summary of each field on its own column, a footer summary on the field's column
// or, when that one has one already, on the first column without one.
void ApplySummaries(TdiVOVora& grid, const GridOptions& options) {
  for (const SummarySpec& spec : options.summaries) {
    TdiDBTreeListColumn* column = grid.FindColumnByFieldName(spec.field);
    column->SetSummaryType(spec.kind);
    column->SetSummaryField(spec.field);
  }
  for (const SummarySpec& spec : options.footers) {
    TdiDBTreeListColumn* column = grid.FindColumnByFieldName(spec.field);
    for (int i = 0; column->SummaryFooterType() != TdiSummaryType::cstNone && i < grid.GetColumnsCount(); ++i) {
      column = grid.GetColumn(i);
    }
    if (column->SummaryFooterType() != TdiSummaryType::cstNone) continue;
    column->SetSummaryFooterType(spec.kind);
    column->SetSummaryFooterField(spec.field);
  }
}

} // namespace

bool ParseInputSteps(const std::string& text, std::vector<InputStep>& steps, std::string& bad) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    InputStep step;
    int points = 0;
    if (word == "CLICK") {
      step.kind = InputStep::Kind::Click;
      points = 1;
    } else if (word == "DBLCLICK") {
      step.kind = InputStep::Kind::DoubleClick;
      points = 1;
    } else if (word == "DRAG") {
      step.kind = InputStep::Kind::Drag;
      points = 2;
    } else if (!ParseKeyWord(word, step.key)) {
      bad = word;
      return false;
    }
    for (int i = 0; i < points; ++i) {
      std::string point;
      if (!(words >> point) || !ParsePoint(point, i == 0 ? step.from : step.to)) {
        bad = word + (point.empty() ? "" : " " + point);
        return false;
      }
    }
    steps.push_back(step);
  }
  return true;
}

void QueueInput(const InputStep& step, TWinControl& grid) {
  // The window's client area: the grid's own client origin lies below its group panel.
  auto at = [&grid](TPoint client) {
    ClientToScreen(grid.Handle(), client);
    return client;
  };
  switch (step.kind) {
    case InputStep::Kind::Key:
      TypeKey(step.key);
      break;
    case InputStep::Kind::Click:
      InputMouseMove(at(step.from));
      InputClick(MouseButton::Left, at(step.from));
      break;
    case InputStep::Kind::DoubleClick:
      InputMouseMove(at(step.from));
      InputClick(MouseButton::Left, at(step.from));
      InputClick(MouseButton::Left, at(step.from));
      break;
    case InputStep::Kind::Drag: {
      InputMouseMove(at(step.from));
      InputMouseDown(MouseButton::Left, at(step.from));
      const int dx = step.to.X - step.from.X;
      const int dy = step.to.Y - step.from.Y;
      const int count = std::max(std::abs(dx), std::abs(dy));
      for (int i = 1; i <= count; ++i) {
        const double part = static_cast<double>(i) / count;
        InputMouseMove(at({step.from.X + static_cast<int>(std::lround(dx * part)),
                           step.from.Y + static_cast<int>(std::lround(dy * part))}));
      }
      InputMouseUp(MouseButton::Left, at(step.to));
      break;
    }
  }
}

bool KnownField(const std::string& name) {
  for (const char* field : {"NAME", "NUMBER", "DATE", "RINGS"}) {
    if (AnsiSameText(name, field)) return true;
  }
  return false;
}

CallsGrid::CallsGrid(TApplication& application, const GridOptions& options)
    : application_(application), calls_(MakeCalls(options.engine)) {
  TDataSet& calls = *calls_;
  calls.Open();
  FillCalls(calls, options.calls);
  source_.SetDataSet(&calls);
  form_ = application.CreateForm<TForm>();
  form_->SetName("CallLogFrame");
  form_->SetCaption("griddemo");
  form_->SetBounds(0, 0, 520, 400);
  form_->SetPosition(TPosition::poScreenCenter);
  grid_ = new TdiVOVora(form_);
  TdiVOVora& grid = *grid_;
  grid.SetName("QVGrid");
  grid.SetParent(form_);
  grid.SetAlign(TAlign::alClient);
  for (const char* field : {"NAME", "NUMBER", "DATE", "RINGS"}) {
    if (AnsiSameText(field, options.maskField)) {
      auto* column = static_cast<TdiVOVoraMaskColumn*>(grid.CreateColumn(TdiVOVoraMaskColumn::Class()));
      column->SetFieldName(field);
      column->SetEditMask(options.mask);
    } else {
      grid.CreateColumn(TdiVOVoraColumn::Class())->SetFieldName(field);
    }
  }
  // The names are short: a narrower NAME column than its field's size leaves room for every column on the page.
  grid.FindColumnByFieldName("NAME")->SetWidth(120);
  ApplySummaries(grid, options);
  if (options.indicator) {
    TdiVOVoraOptions set = grid.GetOptions();
    set.Include(TdiVOVoraOption::egoIndicator);
    grid.SetOptions(set);
  }
  if (options.all || options.multi) {
    TdiVOVoraOptions set = grid.GetOptions();
    if (options.all) set.Include(TdiVOVoraOption::egoLoadAllRecords);
    if (options.multi) set.Include(TdiVOVoraOption::egoMultiSelect);
    grid.SetOptions(set);
  }
  if (options.program) {
    using enum TdiVOVoraOption;
    grid.SetOptions({egoColumnSizing, egoColumnMoving, egoTabThrough, egoRowSelect, egoMultiSelect, egoCanNavigation,
                     egoLoadAllRecords, egoAutoWidth, egoShowHourGlass, egoSmartReload});
    grid.SetLookAndFeel(TdiLookAndFeel::lfFlat);
    grid.FindColumnByFieldName("DATE")->SetSorted(TdiTreeListColumnSort::csDown);
  }
  grid.SetKeyField("DATE");
  grid.SetDataSource(&source_);
  if (!options.layout.empty()) grid.LoadFromIniFile(options.layout);
  if (!options.sort.empty()) {
    grid.FindColumnByFieldName(options.sort)
        ->SetSorted(options.sortDown ? TdiTreeListColumnSort::csDown : TdiTreeListColumnSort::csUp);
  }
  for (std::size_t i = 0; i < options.group.size(); ++i) {
    grid.FindColumnByFieldName(options.group[i])->SetGroupIndex(static_cast<int>(i));
  }
  if (!options.group.empty()) grid.FullExpand();
  form_->Show();
  application.ProcessMessages();
  if (options.groupPanel) grid.SetShowGroupPanel(true);
  if (options.footerPanel) grid.SetFooterPanelVisible(true);
  application.ProcessMessages();
}

CallsGrid::~CallsGrid() {
  delete form_;
  source_.SetDataSet(nullptr);
  if (auto* table = dynamic_cast<novrix::TNOVRIXTable*>(calls_.get())) {
    table->Close();
    table->DeleteTable();
  }
}

void CallsGrid::Play(std::span<const InputStep> steps) {
  // Each word's input is queued whole before it runs: a gesture's capture loop waits for input once the queue is
  // empty, so the release has to be there already. The next word waits until this one is handled, because the
  // cursor position a drop reads is where the queued input last put the mouse.
  grid_->SetFocus();
  application_.ProcessMessages();
  for (const InputStep& step : steps) {
    QueueInput(step, *grid_);
    application_.ProcessMessages();
  }
}

} // namespace qv::griddemo
