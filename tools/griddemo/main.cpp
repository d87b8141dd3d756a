// griddemo: the data grid on a form, over a memory data set of generated calls in the call log's shape (NAME,
// NUMBER, DATE, RINGS), or with --engine over an engine table of them in the in-memory database. It can move the data set to a record, print the grid as text (the header cells, the page's
// rows and cells, the data set's record number, the focus, the anchor and the selection) and write the screen as a
// PNG file. --keys types keys and makes mouse gestures on the grid through the synthetic input first; --change then
// edits, inserts, deletes and moves records of the data set from outside the grid; --customize opens the columns
// customizing window; --multi lets rows be selected together, --select-all selects every record and
// --delete-selection deletes the selected records after asking; --summary and --footer give group rows and columns
// summaries; --mask edits a field's column through an edit mask; --layout loads the grid's column layout
// from a settings file at start and saves it there at the end; --html and --xls export the grid as an HTML
// page and a worksheet. --tree shows an unbound tree list loaded from a node-stream file instead of the
// grid, and --save-tree writes a sample tree of three levels to such a file. On a display without any of
// those it stays open until the form is closed.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/datasets/session.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/x11_presenter.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/tree_list_dump.h"
#include "ui/grid/tree_list_support.h"
#include "ui/grid/unbound_tree_list.h"
#include "tools/griddemo/calls_grid.h"

namespace {

using namespace qv;

// Turns the command line into one Options value, chooses between an X display and the headless
// screen, and runs either the grid mode or the tree mode once. In grid mode the base part of
// Options builds a CallsGrid, and the rest drives it in a fixed order: record, mask focus,
// customizing window, keys, selection, deletion, dump, outside changes, screenshot, exports,
// layout. After most steps the message loop is served, so that the next step and the printed text
// see a settled grid. Teardown runs against construction: forms and data first, then the engine,
// the tree-list unit and the presenter.
constexpr const char* kUsage =
    "usage: griddemo [--headless] [--display :N] [--calls N] [--all] [--group FIELD[,FIELD]] [--sort FIELD[:down]]\n"
    "                [--record N] [--customize] [--multi] [--program] [--keys \"WORD ...\"] [--select-all]\n"
    "                [--delete-selection] [--change \"STEP; ...\"] [--dump]\n"
    "                [--screenshot FILE.png] [--layout FILE.ini] [--summary FIELD:KIND[,...]]\n"
    "                [--footer FIELD:KIND[,...]] [--indicator] [--group-panel] [--footer-panel] [--engine]\n"
    "                [--html FILE] [--xls FILE] [--selection] [--mask FIELD:MASK]\n"
    "       griddemo [--headless] [--save-tree FILE] [--tree FILE] [--keys \"WORD ...\"] [--dump]\n"
    "                [--screenshot FILE.png]\n"
    "\n"
    "Shows a form with the data grid over N generated calls (NAME, NUMBER, DATE, RINGS; default 100).\n"
    "\n"
    "  --headless           use the headless screen even when a display is there\n"
    "  --display :N         the X display (default $DISPLAY); without one the screen is headless\n"
    "  --calls N            the number of calls (0 or more)\n"
    "  --engine             the calls are an engine table (\"calls\", ordered by DATE) in the in-memory database\n"
    "                         \"Memory\" instead of a memory data set\n"
    "  --all                load every record into the grid's rows (load-all mode) instead of showing the data\n"
    "                         set's buffer (grid mode)\n"
    "  --group F1,F2        groups the rows by these fields, in this order (the grid loads every record)\n"
    "  --sort FIELD[:down]  sorts by the field, ascending or descending (a group field: its group rows)\n"
    "  --summary F:KIND,... the group rows of field F's column show a summary of F (KIND: sum, min, max, count,\n"
    "                         avg), as \"NAME : value (COUNT=n)\"\n"
    "  --footer F:KIND,...  a footer summary of field F, under F's column, or under the first column without one\n"
    "                         when F's has one already\n"
    "  --indicator          shows the indicator strip left of the rows (in the window's frame)\n"
    "  --group-panel        shows the group panel above the header\n"
    "  --footer-panel       shows the footer panel below the rows\n"
    "  --mask FIELD:MASK    the field's column is a mask column, focused at start: its cells are edited\n"
    "                         through the edit mask; a text the mask or the field refuses is shown as a box\n"
    "  --record N           moves the data set to record N (1 is the first) before anything is printed\n"
    "  --customize          opens the columns customizing window (it lists the hidden columns)\n"
    "  --multi              several rows can be selected (Shift and Ctrl with keys and clicks)\n"
    "  --program            the call log's options: rows selected whole, several at a time, every record loaded,\n"
    "                         the newest call first, column sizing and moving, automatic widths, the flat look\n"
    "  --keys \"...\"         types keys and makes mouse gestures on the grid, in order, then ends; words separated\n"
    "                         by spaces, each one of\n"
    "                         TAB ENTER ESC SPACE BACK LEFT RIGHT UP DOWN HOME END PGUP PGDN INS DEL\n"
    "                         F1..F12 ALT, the keypad's MUL ADD SUB\n"
    "                         a single letter or digit (a capital letter is typed with Shift)\n"
    "                         SHIFT+word, CTRL+word, ALT+word (modifiers combine: CTRL+SHIFT+END)\n"
    "                         CLICK X,Y     presses and releases the left button at X,Y\n"
    "                         DBLCLICK X,Y  clicks twice at X,Y (a double click)\n"
    "                         DRAG X,Y X,Y  presses the left button at the first point, moves to the second in\n"
    "                                       1-pixel steps and releases it there\n"
    "                         (points are the grid window's client coordinates; the header is at the top, below\n"
    "                         the group panel when it is shown)\n"
    "                         when the keys change the clipboard's text, it is printed: \"clipboard TEXT\"\n"
    "  --select-all         after the keys, selects every record (with --multi)\n"
    "  --delete-selection   after that, asks \"Delete record?\" or \"Delete all selected records?\" in a message box\n"
    "                         (printed: \"box CAPTION: TEXT\"; answered OK on the headless screen) and deletes the\n"
    "                         selected records\n"
    "  --change \"...\"       after the keys, changes the data set from outside the grid, step by step (steps\n"
    "                         separated by \";\"), each followed by the dump (\"change STEP\", then the dump) with\n"
    "                         --dump; N is a record number (1 is the first), VALUE has no spaces:\n"
    "                         edit N FIELD=VALUE ...   edits record N and posts it\n"
    "                         insert FIELD=VALUE ...   inserts a record there and posts it\n"
    "                         delete N                 deletes record N\n"
    "                         goto N                   moves the data set to record N\n"
    "  --dump               prints the grid as text: one line per header cell, per row of the page and per cell,\n"
    "                         one line per group row (\"group level=L TEXT rows=N\", N rows directly under it),\n"
    "                         one line per footer summary (\"footer COLUMN TEXT\", COLUMN its column's field),\n"
    "                         with --indicator, --group-panel or --footer-panel \"client L,T,R,B\" (the window's\n"
    "                         client rectangle) and, with --indicator, \"indicator row=R kind=K\" per row of the page\n"
    "                         (K: 0 none, 1 focused, 2 edited, 3 inserted, 4 selected, 5 focused and selected),\n"
    "                         then \"record N\" (the data set's record number), \"focus row=R column=C\",\n"
    "                         \"anchor row=R\" and \"selection R ...\" (\"none\" when there is none; R is a row's\n"
    "                         place among all of the grid's rows, group rows counted, 0 the first), and with\n"
    "                         --keys \"clipboard TEXT\" when the clipboard holds text (tab, CR and LF as \\t \\r \\n)\n"
    "  --screenshot FILE    writes the screen as a PNG file and prints \"wrote FILE\"\n"
    "  --html FILE          after the rest, exports every row of the grid (every record in grid mode, every row\n"
    "                         with its group rows otherwise) as an HTML page and prints \"wrote FILE\"\n"
    "  --xls FILE           the same rows as a BIFF4 worksheet (numbers as numbers, footer summaries as formulas)\n"
    "  --selection          with --html or --xls: only the selected rows (with their group rows), when any is\n"
    "                         selected\n"
    "  --save-tree FILE     writes a sample tree of three levels as a node-stream file (docs/node-stream-format.md)\n"
    "                         and prints \"saved FILE\"; with --tree it is written before it is read\n"
    "  --tree FILE          shows an unbound tree list (columns Name, Number, Date) loaded from a node-stream file\n"
    "                         instead of the grid; --dump then prints the page as for the grid and one line per\n"
    "                         node, depth first: \"node level=L image=I selected=S state=T data=D \"TEXT\" ...\"\n"
    "  --layout FILE.ini    loads the grid's column layout (order, widths, grouping, sort marks) from the settings\n"
    "                         file before --sort and --group apply, and saves it there at the end, in the sections\n"
    "                         [CallLogFrame_QVGrid] and [CallLogFrame_QVGrid\\<column>] (a missing file keeps the\n"
    "                         built layout)\n"
    "\n"
    "With --keys, --dump, --screenshot, --html or --xls, or on the headless screen, the program ends once it has done them;\n"
    "otherwise the window stays until it is closed. Exit status: 0, 1 when the layout or the page cannot\n"
    "be saved, 2 on a usage error.\n";

using griddemo::InputStep;
using griddemo::KnownField;
using griddemo::SummarySpec;

// One step of --change.
struct ChangeStep {
  // Edit and Insert need at least one value and Delete and Goto take none; every kind except
  // Insert carries a record number. ParseChangeSteps enforces this, so ApplyChange does not check
  // it again.
  enum class Kind { Edit, Insert, Delete, Goto };
  Kind kind = Kind::Goto;
  // The step's words as typed, joined by single spaces, for the "change ..." line that precedes
  // each dump.
  std::string text;
  // Counted from 1; it stays 0 for an insert, which works at the data set's current record.
  int record = 0;
  // Field and value pairs in the order typed. ApplyChange assigns them in that order, so the later
  // value wins when a field is named twice.
  std::vector<std::pair<std::string, std::string>> values;
};

// The grid's make-up, and what is done with it.
struct Options : griddemo::GridOptions {
  bool headless = false;
  // Empty when not given; main then looks at the DISPLAY environment variable to decide whether to
  // try a display at all.
  std::string display;
  // 0 means that no record was asked for; the parser refuses an explicit 0, so the two cannot be
  // confused.
  int record = 0;
  bool dump = false;
  std::string screenshot;
  bool customize = false;
  bool selectAll = false;
  bool deleteSelection = false;
  // Kept apart from the list of steps: an empty --keys text gives no steps, yet it still focuses
  // the control and makes the program end by itself.
  bool keysGiven = false;
  // Repeated --keys arguments add to this list and are played as one sequence.
  std::vector<InputStep> keys;
  std::vector<ChangeStep> changes;
  std::string html;
  std::string xls;
  bool selection = false;
  // Either this or saveTree being set switches the whole run to the unbound tree list.
  std::string tree;
  std::string saveTree;
};

// Cuts the text at every comma and keeps empty pieces, so the result has at least one element: ""
// gives one empty string and "NAME,,DATE" gives three pieces. Callers reject the empty ones
// because they name no known field.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the length is npos minus start, which substr cuts to the rest of the
    // text. For "NAME,DATE" the first pass takes 4 characters from 0, the second starts at 5 and
    // takes "DATE". After a trailing comma start equals the size, which substr still accepts.
    fields.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// Reads "FIELD:KIND,..."; false on an unknown field or kind.
bool ParseSummaries(const std::string& text, std::vector<SummarySpec>& specs) {
  // The kind words must match exactly, in lower case, while the field names before the colon are
  // accepted in any case.
  static constexpr std::pair<const char*, TdiSummaryType> kKinds[] = {
      {"sum", TdiSummaryType::cstSum},     {"min", TdiSummaryType::cstMin}, {"max", TdiSummaryType::cstMax},
      {"count", TdiSummaryType::cstCount}, {"avg", TdiSummaryType::cstAvg}};
  for (const std::string& item : SplitFields(text)) {
    const std::size_t colon = item.find(':');
    // This check also refuses an empty list, since SplitFields turns it into one empty item
    // without a colon.
    if (colon == std::string::npos || !KnownField(item.substr(0, colon))) return false;
    // The kind starts as cstNone and only a match in the table replaces it, so cstNone after the
    // loop means an unknown word. "RINGS:sum" has its colon at 5, and the text from 6 on, "sum",
    // selects cstSum.
    SummarySpec spec{item.substr(0, colon)};
    for (const auto& [name, kind] : kKinds) {
      if (item.substr(colon + 1) == name) spec.kind = kind;
    }
    if (spec.kind == TdiSummaryType::cstNone) return false;
    // Adds to what earlier arguments left in the list, so --summary and --footer can be repeated.
    // Items read before a bad one stay in the list, and the caller then gives up on the whole
    // command line.
    specs.push_back(spec);
  }
  return true;
}

// Reads the steps of --change; false on a step it does not know or that lacks its parts.
bool ParseChangeSteps(const std::string& text, std::vector<ChangeStep>& steps) {
  // Walks the text from one semicolon to the next. In "goto 3;delete 3" the first step is
  // characters 0 to 5 and start becomes 7; the second ends at the size, 15, and start becomes 16,
  // which ends the loop.
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last step has no semicolon after it; the minimum turns npos into the text's size, so
    // that end + 1 below cannot wrap round to 0 and restart the loop.
    const std::size_t end = std::min(text.find(';', start), text.size());
    std::istringstream words(text.substr(start, end - start));
    start = end + 1;
    std::string word;
    // Blank steps are skipped, which allows a trailing semicolon or an entirely empty text.
    if (!(words >> word)) continue;
    ChangeStep step;
    if (word == "edit") step.kind = ChangeStep::Kind::Edit;
    else if (word == "insert") step.kind = ChangeStep::Kind::Insert;
    else if (word == "delete") step.kind = ChangeStep::Kind::Delete;
    else if (word == "goto") step.kind = ChangeStep::Kind::Goto;
    else return false;
    step.text = word;
    if (step.kind != ChangeStep::Kind::Insert) {
      std::string number;
      if (!(words >> number)) return false;
      char* endOfNumber = nullptr;
      const long n = std::strtol(number.c_str(), &endOfNumber, 10);
      // The word read from the stream is not empty, so checking that the number reaches its end is
      // enough to refuse "abc" and "3x". A number too large for long comes back from strtol as its
      // limit and fails the range check, which also keeps the cast below within int.
      if (*endOfNumber != '\0' || n < 1 || n > 10'000'000) return false;
      step.record = static_cast<int>(n);
      step.text += " " + number;
    }
    while (words >> word) {
      // Only the first equals sign splits, so the value may hold further ones: "NAME=A=B" sets
      // NAME to "A=B". "NAME=" is accepted and gives an empty value.
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos || !KnownField(word.substr(0, equals))) return false;
      step.values.emplace_back(word.substr(0, equals), word.substr(equals + 1));
      step.text += " " + word;
    }
    const bool wantsValues = step.kind == ChangeStep::Kind::Edit || step.kind == ChangeStep::Kind::Insert;
    // One comparison covers both mistakes: an edit or insert without values (true and empty) and a
    // delete or goto with values (false and not empty).
    if (wantsValues == step.values.empty()) return false;
    steps.push_back(std::move(step));
  }
  return true;
}

// Answers false on a usage error.
bool ParseArguments(int argc, char** argv, Options& options, bool& help) {
  // Accepts a whole number from 0 to 10,000,000 with nothing after it. Comparing end with text
  // refuses an empty argument, for which strtol would otherwise report a plain 0. The target is
  // left unchanged on failure.
  auto number = [](const char* text, int& value) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 0 || n > 10'000'000) return false;
    value = static_cast<int>(n);
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of its branches and ends in the
    // final else as a usage error. Otherwise the next argument is taken as the value whatever it
    // looks like, even if it begins with dashes.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so a wrong argument elsewhere on the line still gives the usage error
      // rather than the help.
      help = true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--dump") {
      options.dump = true;
    } else if (arg == "--indicator") {
      options.indicator = true;
    } else if (arg == "--group-panel") {
      options.groupPanel = true;
    } else if (arg == "--footer-panel") {
      options.footerPanel = true;
    } else if (arg == "--engine") {
      options.engine = true;
    } else if (arg == "--customize") {
      options.customize = true;
    } else if (arg == "--multi") {
      options.multi = true;
    } else if (arg == "--program") {
      options.program = true;
    } else if (arg == "--select-all") {
      options.selectAll = true;
    } else if (arg == "--delete-selection") {
      options.deleteSelection = true;
    } else if (arg == "--keys" && hasValue) {
      options.keysGiven = true;
      std::string bad;
      if (!griddemo::ParseInputSteps(argv[++i], options.keys, bad)) {
        std::cerr << "griddemo: unknown key or gesture \"" << bad << "\"\n";
        return false;
      }
    } else if (arg == "--change" && hasValue) {
      if (!ParseChangeSteps(argv[++i], options.changes)) {
        std::cerr << "griddemo: bad --change step\n";
        return false;
      }
    } else if (arg == "--display" && hasValue) {
      options.display = argv[++i];
    } else if (arg == "--html" && hasValue) {
      options.html = argv[++i];
    } else if (arg == "--xls" && hasValue) {
      options.xls = argv[++i];
    } else if (arg == "--selection") {
      options.selection = true;
    } else if (arg == "--screenshot" && hasValue) {
      options.screenshot = argv[++i];
    } else if (arg == "--tree" && hasValue) {
      options.tree = argv[++i];
    } else if (arg == "--save-tree" && hasValue) {
      options.saveTree = argv[++i];
    } else if (arg == "--layout" && hasValue) {
      options.layout = argv[++i];
    } else if (arg == "--calls" && hasValue) {
      if (!number(argv[++i], options.calls)) return false;
    } else if (arg == "--group" && hasValue) {
      // Replaces the groups of an earlier --group, unlike --summary, --footer, --keys and
      // --change, which add to theirs. The order of the fields becomes the order of the group
      // levels.
      options.group = SplitFields(argv[++i]);
      for (const std::string& field : options.group) {
        if (!KnownField(field)) return false;
      }
    } else if (arg == "--sort" && hasValue) {
      const std::string value = argv[++i];
      const std::size_t colon = value.find(':');
      // With no colon the position is npos and substr takes the whole value. "DATE:down" gives the
      // field DATE and the descending flag; any other suffix, "up" included, is a usage error.
      options.sort = value.substr(0, colon);
      if (colon != std::string::npos) {
        if (value.substr(colon + 1) != "down") return false;
        options.sortDown = true;
      }
      if (!KnownField(options.sort)) return false;
    } else if (arg == "--summary" && hasValue) {
      if (!ParseSummaries(argv[++i], options.summaries)) return false;
    } else if (arg == "--footer" && hasValue) {
      if (!ParseSummaries(argv[++i], options.footers)) return false;
    } else if (arg == "--mask" && hasValue) {
      const std::string value = argv[++i];
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos || !KnownField(value.substr(0, colon))) return false;
      // Only the first colon separates the field from the mask, so the mask may contain colons
      // itself.
      options.maskField = value.substr(0, colon);
      options.mask = value.substr(colon + 1);
    } else if (arg == "--record" && hasValue) {
      // Zero passes the shared number check, which --calls needs for an empty grid, but records
      // count from 1, so it is refused here.
      if (!number(argv[++i], options.record) || options.record == 0) return false;
    } else {
      return false;
    }
  }
  // Checked after the loop so that --selection may come before or after the export option it
  // belongs to.
  return !options.selection || !options.html.empty() || !options.xls.empty();
}

// Every group row, depth first: its level, its text and the number of rows directly under it.
void PrintGroups(TdiVOVora& grid) {
  // A std::function rather than a plain lambda, because the walk has to call itself by name. It
  // captures itself by reference and is used only while this function runs.
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    // A row without children is a record row, not a group, and ends the recursion; an ungrouped
    // grid therefore prints nothing here.
    if (node->GetCount() == 0) return;
    std::cout << "group level=" << node->GetLevel() << " \"" << grid.GetNodeText(node, 0) << "\" rows=" << node->GetCount()
              << "\n";
    // Nested groups follow their parent's line at once, while the parent's count covers its direct
    // children only. A group holding two subgroups of five records each prints rows=2, then rows=5
    // twice.
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < grid.GetCount(); ++i) walk(grid.GetNode(i));
}

// Each footer summary: its column's field and its text.
void PrintFooters(TdiVOVora& grid) {
  for (int i = 0; i < grid.GetColumnsCount(); ++i) {
    TdiDBTreeListColumn& column = *grid.GetColumn(i);
    // The field printed is that of the column showing the summary. It can differ from the
    // summarized field, because ApplySummaries moves a second footer for the same column to
    // another one.
    if (column.SummaryFooterType() == TdiSummaryType::cstNone) continue;
    std::cout << "footer " << column.FieldName() << " \"" << column.GetSummaryFooterText() << "\"\n";
  }
}

// The window's client rectangle and, with the indicator, each page row's indicator picture.
void PrintPanels(TdiVOVora& grid, const Options& options) {
  TRect client;
  GetClientRect(grid.Handle(), client);
  std::cout << "client " << client.Left << "," << client.Top << "," << client.Right << "," << client.Bottom << "\n";
  if (!options.indicator) return;
  TdiTreeListNode* node = grid.TopVisibleNode();
  // The page can have room for more rows than the grid holds; the null check ends the walk when
  // the visible rows run out first.
  for (int i = 0; i < grid.GetVisibleRowCount() && node != nullptr; ++i, node = grid.GetNextVisible(node)) {
    std::cout << "indicator row=" << grid.GetAbsoluteIndex(node) << " kind=" << grid.GetIndicatorKind(node) << "\n";
  }
}

// The node's place among all of the grid's rows, depth first.
std::string RowOf(TdiVOVora& grid, TdiTreeListNode* node) {
  return node == nullptr ? "none" : "row=" + std::to_string(grid.GetAbsoluteIndex(node));
}

// The focus, the anchor and the selected rows (every node, depth first, that says it is selected).
void PrintSelection(TdiVOVora& grid) {
  std::cout << "focus " << RowOf(grid, grid.GetFocused());
  // The column is left out when no row has the focus, since it would be meaningless beside "none".
  if (grid.GetFocused() != nullptr) std::cout << " column=" << grid.GetFocusedColumn();
  std::cout << "\nanchor " << RowOf(grid, grid.SelectionAnchor()) << "\nselection";
  bool any = false;
  std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
    // The walk goes on into the children whether or not their parent is selected, so rows inside
    // an unselected group are found too.
    if (node->GetSelected()) {
      std::cout << " " << grid.GetAbsoluteIndex(node);
      any = true;
    }
    for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
  };
  for (int i = 0; i < grid.GetCount(); ++i) walk(grid.GetNode(i));
  // The line is completed here in both cases: the row numbers are already out, or " none" stands
  // in for them.
  std::cout << (any ? "\n" : " none\n");
}

// Text on one line: backslash, quote, tab, CR and LF escaped.
std::string Escaped(const std::string& text) {
  // Works in a single pass over the original characters, so a backslash it adds is not escaped
  // again. Escaping the backslash itself keeps the result unambiguous: a real line feed and a
  // typed backslash followed by n come out differently.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Prints each message box's caption and text, then lets the service that was installed answer.
class PrintingMessageBox : public TMessageBoxService {
public:
  // The wrapped service may be null; MessageBox then answers with the default button of the flags.
  explicit PrintingMessageBox(std::shared_ptr<TMessageBoxService> next) : next_(std::move(next)) {}
  int MessageBox(HWND owner, const String& text, const String& caption, UINT flags) override {
    // Printed before the answer is fetched, so the text comes before whatever the answer leads to.
    std::cout << "box " << caption << ": " << text << "\n";
    return next_ != nullptr ? next_->MessageBox(owner, text, caption, flags) : DefaultButton(flags);
  }

private:
  // Shared ownership keeps the earlier service alive after it has been taken out of its place as
  // the installed one.
  std::shared_ptr<TMessageBoxService> next_;
};

// A change made as the program's modules make them: on the data set, not through the grid. A record number beyond
// the last means the last.
void ApplyChange(TDataSet& calls, const ChangeStep& step) {
  if (step.kind != ChangeStep::Kind::Insert) {
    // With no records there is nothing to edit, delete or go to, so the step does nothing; an
    // insert still works on an empty data set.
    if (calls.RecordCount() == 0) return;
    // Record 500 of 100 becomes 100. The count is read afresh for each step, so earlier inserts
    // and deletes are taken into account.
    calls.SetRecNo(std::min(step.record, calls.RecordCount()));
  }
  switch (step.kind) {
    case ChangeStep::Kind::Edit: calls.Edit(); break;
    case ChangeStep::Kind::Insert: calls.Insert(); break;
    // Returns at once: a delete leaves no record being edited, so it must not reach the Post
    // below. Goto leaves early for the same reason.
    case ChangeStep::Kind::Delete: calls.Delete(); return;
    case ChangeStep::Kind::Goto: return;
  }
  // Values go in as text and each field converts its own, so DATE and RINGS need text that their
  // types can read.
  for (const auto& [field, value] : step.values) calls.FieldByName(field).SetAsString(value);
  calls.Post();
}

// Calls and phone-book entries in three levels, with image indexes and user words.
void FillSampleTree(TdiTreeList& list) {
  struct Entry {
    const char *name, *number, *when;
  };
  const std::pair<const char*, std::vector<Entry>> days[] = {
      {"Today", {{"SMITH JOHN", "555-1000", "10:15"}, {"PRIVATE", "", "10:42"}}},
      {"Yesterday", {{"DOE JANE", "555-1003", "18:02"}}},
  };
  // A running number stored in each node in the order of creation: the first root gets 1, its
  // first day 2, that day's two entries 3 and 4, and the last node 10. The numbers let a dump show
  // that the user words survived saving and loading.
  std::uintptr_t data = 1;
  // A null parent makes a top-level node. The texts fill the columns from the left, and a node
  // with fewer texts than columns leaves the others unset.
  auto add = [&](TdiTreeListNode* parent, std::initializer_list<const char*> texts, int image) {
    TdiTreeListNode* node = parent != nullptr ? parent->AddChild() : list.Add();
    int column = 0;
    for (const char* text : texts) node->SetValue(column++, Variant(String(text)));
    node->SetImageIndex(image);
    // The same image is used whether the node is selected or not. The callers pass the depth as
    // the image index: 0 for the roots, 1 below them and 2 for the entries.
    node->SetSelectedIndex(image);
    node->SetData(data++);
    return node;
  };
  TdiTreeListNode* calls = add(nullptr, {"Calls"}, 0);
  for (const auto& [day, entries] : days) {
    TdiTreeListNode* group = add(calls, {day}, 1);
    for (const Entry& entry : entries) add(group, {entry.name, entry.number, entry.when}, 2);
  }
  TdiTreeListNode* book = add(nullptr, {"Phone book"}, 0);
  TdiTreeListNode* ann = add(book, {"BAKER ANN"}, 1);
  add(ann, {"Home", "555-1004"}, 2);
  add(ann, {"Work", "555-2004"}, 2);
}

// Prints one line per node in the order ForEachNode visits them. The three image indexes are asked
// of the list, the strings and the user word of the node; the word is printed as a signed number.
void PrintNodes(TdiTreeList& list) {
  list.ForEachNode([&list](TdiTreeListTextNode& node) {
    std::cout << "node level=" << node.GetLevel() << " image=" << list.GetNodeImageIndex(&node)
              << " selected=" << list.GetNodeSelectedIndex(&node) << " state=" << list.GetNodeStateIndex(&node)
              << " data=" << static_cast<std::intptr_t>(node.Data());
    for (int i = 0; i < node.StringCount(); ++i) std::cout << " \"" << node.GetString(i) << "\"";
    std::cout << "\n";
  });
}

// The unbound tree list of --tree and --save-tree; 1 when a file cannot be written or read.
int RunTree(const Options& options, bool endAtOnce) {
  // The screen and the application are locals declared before anything that uses them, so they go
  // last. The tree-list unit has to be started before the first list is made and stopped after the
  // last one is deleted.
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("griddemo");
  TreeListUnit::Start();
  TForm* form = application.CreateForm<TForm>();
  form->SetCaption("griddemo");
  form->SetBounds(0, 0, 520, 400);
  form->SetPosition(TPosition::poScreenCenter);
  // The form owns the list; deleting the form at the end deletes it too.
  auto* list = new TdiTreeList(form);
  list->SetParent(form);
  list->SetAlign(TAlign::alClient);
  for (const char* caption : {"Name", "Number", "Date"}) list->Columns().Add().SetCaption(caption);
  int status = 0;
  // Saving and loading share one try block, so a failed save also skips the load. Either failure
  // sets the exit status to 1, but the form is still shown and the dump and the screenshot are
  // still made.
  try {
    if (!options.saveTree.empty()) {
      // A separate list without owner or form, gone at the end of the block. The sample is only
      // written to the file; it reaches the visible list when --tree loads it.
      TdiTreeList sample(nullptr);
      for (const char* caption : {"Name", "Number", "Date"}) sample.Columns().Add().SetCaption(caption);
      FillSampleTree(sample);
      sample.SaveToFile(options.saveTree);
      std::cout << "saved " << options.saveTree << "\n";
    }
    if (!options.tree.empty()) list->LoadFromFile(options.tree);
  } catch (const Exception& e) {
    std::cerr << "griddemo: " << e.Message() << "\n";
    status = 1;
  }
  // With --save-tree alone the shown list is empty, so there is nothing to keep a window open for.
  if (options.tree.empty()) endAtOnce = true;
  list->FullExpand();
  list->ApplyBestFit(nullptr);
  form->Show();
  application.ProcessMessages();
  if (options.keysGiven) {
    list->SetFocus();
    application.ProcessMessages();
    // One step at a time, as in CallsGrid::Play: the input is queued whole and then handled before
    // the next step is queued.
    for (const InputStep& step : options.keys) {
      griddemo::QueueInput(step, *list);
      application.ProcessMessages();
    }
  }
  if (options.dump) {
    std::cout << testing::DumpTreeList(*list);
    PrintNodes(*list);
  }
  if (!options.screenshot.empty()) {
    // Repaints the form and its children at once instead of waiting for the message loop, so that
    // the picture shows their present state.
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SaveScreenshot(options.screenshot);
    std::cout << "wrote " << options.screenshot << "\n";
  }
  if (!endAtOnce) application.Run();
  // Must come before the unit stops and before the application and the screen leave scope, since
  // the form and its list still use them.
  delete form;
  TreeListUnit::Stop();
  return status;
}

int Run(const Options& options, bool endAtOnce) {
  TScreen screen(nullptr);
  TApplication application(nullptr);
  application.SetTitle("griddemo");
  TreeListUnit::Start();
  // The inner call takes out the installed service and returns it, and the outer call installs the
  // wrapper around it. This happens before the grid is built, so boxes raised during construction
  // or key input are printed as well.
  SetMessageBoxService(std::make_shared<PrintingMessageBox>(SetMessageBoxService(nullptr)));
  // An optional, so that the grid can be destroyed at a chosen point below, ahead of the engine
  // and the tree-list unit, and not at the end of the function.
  std::optional<griddemo::CallsGrid> built;
  built.emplace(application, options);
  TDataSet& calls = built->Calls();
  TForm* form = &built->Form();
  TdiVOVora* grid = &built->Grid();
  if (options.record > 0 && calls.RecordCount() > 0) {
    // A number beyond the last record means the last one: 500 among 100 calls moves to 100.
    calls.SetRecNo(std::min(options.record, calls.RecordCount()));
    application.ProcessMessages();
  }
  if (!options.maskField.empty()) {
    // The masked column's cell has the focus, so that F2 edits it.
    for (int v = 0; v < grid->GetVisibleCount(); ++v) {
      // The focus is set by position among the visible columns, which a loaded layout may have
      // changed, so the column is looked up by field. If it is hidden nothing matches and the
      // focus stays where it was.
      if (AnsiSameText(grid->GetVisibleColumn(v)->FieldName(), options.maskField)) grid->SetFocusedColumn(v);
    }
    application.ProcessMessages();
  }
  if (options.customize) {
    grid->ColumnsCustomizing();
    application.ProcessMessages();
  }
  // The clipboard is remembered before the keys run, because text found afterwards may have been
  // there from the start, put there by another program on a display.
  const bool clipboardHadText = Clipboard().HasFormat(CF_TEXT);
  const std::string clipboardBefore = clipboardHadText ? std::string(Clipboard().AsText()) : std::string();
  if (options.keysGiven) built->Play(options.keys);
  // True when there is text now and there was none before or it was different. Copying the very
  // same text again, or emptying the clipboard, does not count as a change.
  const bool clipboardChanged =
      Clipboard().HasFormat(CF_TEXT) && (!clipboardHadText || std::string(Clipboard().AsText()) != clipboardBefore);
  // With --dump the clipboard is printed after the dump instead, changed or not, so it is left out
  // here to avoid printing it twice.
  if (clipboardChanged && !options.dump) std::cout << "clipboard \"" << Escaped(Clipboard().AsText()) << "\"\n";
  if (options.selectAll) {
    grid->SelectAll();
    application.ProcessMessages();
  }
  int status = 0;
  if (options.deleteSelection) {
    try {
      // Deletion waits for the confirmation, which passes through the printing message box. It
      // comes after the select-all step, so both options together offer every record for deletion.
      if (grid->ConfirmDelete()) grid->DeleteSelection();
    } catch (const Exception& e) {
      std::cerr << "griddemo: " << e.Message() << "\n";
      status = 1;
    }
    application.ProcessMessages();
  }
  // Reads the grid and the data set at each call, so the same lambda serves the first dump and the
  // one after every change.
  const auto dump = [&] {
    std::cout << testing::DumpTreeList(*grid);
    PrintGroups(*grid);
    PrintFooters(*grid);
    if (options.indicator || options.groupPanel || options.footerPanel) PrintPanels(*grid, options);
    std::cout << "record " << calls.RecNo() << "\n";
    PrintSelection(*grid);
  };
  if (options.dump) {
    dump();
    // Printed once, after the first dump; the dumps that follow the changes do not repeat it.
    if (options.keysGiven && Clipboard().HasFormat(CF_TEXT)) {
      std::cout << "clipboard \"" << Escaped(Clipboard().AsText()) << "\"\n";
    }
  }
  for (const ChangeStep& step : options.changes) {
    ApplyChange(calls, step);
    // Lets the grid catch up with the data set before the dump and before the next step, so that
    // each dump shows the effect of one change.
    application.ProcessMessages();
    if (options.dump) {
      std::cout << "change " << step.text << "\n";
      dump();
    }
  }
  if (!options.screenshot.empty()) {
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SaveScreenshot(options.screenshot);
    std::cout << "wrote " << options.screenshot << "\n";
  }
  // Takes the export method as a member pointer so that both formats share the file check and the
  // error handling. The flag passed on is true for all rows and false for the selected ones. A
  // failed export sets the status to 1 and does not keep the other from running.
  const auto save = [&](const std::string& file, void (TCustomDiVOVora::*write)(const String&, bool)) {
    if (file.empty()) return;
    try {
      (grid->*write)(file, !options.selection);
      std::cout << "wrote " << file << "\n";
    } catch (const Exception& e) {
      std::cerr << "griddemo: " << e.Message() << "\n";
      status = 1;
    }
  };
  save(options.html, &TCustomDiVOVora::SaveToHTML);
  save(options.xls, &TCustomDiVOVora::SaveToXLS);
  if (!endAtOnce) application.Run();
  // Saved after the message loop ends, so that columns moved or resized by hand are included, and
  // before the grid is destroyed. A failure only changes the exit status; the teardown below still
  // runs.
  if (!options.layout.empty()) {
    try {
      grid->SaveToIniFile(options.layout);
    } catch (const Exception& e) {
      std::cerr << "griddemo: " << e.Message() << "\n";
      status = 1;
    }
  }
  // Deletes the form with the grid, then closes and deletes the engine table if there is one. This
  // needs the sessions still open and the tree-list unit still running, so it comes before both
  // are ended.
  built.reset();
  // The engine stops before static destruction begins.
  if (options.engine) novrix::Sessions().CloseAll();
  TreeListUnit::Stop();
  return status;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  // Usage errors go to the error stream with status 2, while requested help goes to standard
  // output with status 0.
  if (!ParseArguments(argc, argv, options, help)) {
    std::cerr << kUsage;
    return 2;
  }
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  SetMainThreadId();
  bool onDisplay = false;
  // --headless wins over both an explicit display and the environment. DISPLAY only has to be set
  // for an attempt; its value is not examined here.
  if (!options.headless && (!options.display.empty() || std::getenv("DISPLAY") != nullptr)) {
    std::string reason;
    if (std::unique_ptr<TPresenter> presenter = CreateX11Presenter(options.display, reason)) {
      SetPresenter(std::move(presenter));
      onDisplay = true;
    } else {
      // A display that cannot be opened is not fatal: the reason is printed and the run goes on
      // headless, which also makes it end by itself.
      std::cerr << "griddemo: " << reason << "; using the headless screen\n";
    }
  }
  // Without a display nobody could close the window, so the program must not wait for it. On a
  // display, --change, --select-all and --layout are not in this list, so with those alone the
  // window stays open.
  const bool endAtOnce =
      !onDisplay || options.dump || !options.screenshot.empty() || !options.html.empty() || !options.xls.empty() ||
      options.keysGiven;
  // Tree mode takes precedence and uses only the keys, dump, screenshot and tree options; those
  // that shape the grid have no effect in it.
  const bool tree = !options.tree.empty() || !options.saveTree.empty();
  const int status = tree ? RunTree(options, endAtOnce) : Run(options, endAtOnce);
  // The presenter is removed only after the run has deleted its forms, and before main returns, so
  // that it is not left to static destruction.
  if (onDisplay) SetPresenter(nullptr);
  return status;
}

// fontconfig and Xlib keep process-lifetime caches that they never free; LeakSanitizer builds leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libX11.so\n"; }
