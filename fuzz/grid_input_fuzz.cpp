// Builds griddemo's grid over its generated calls with an option set read from the input's first two bytes
// (grouping by one or two fields, multi-select, the indicator, a sort, a footer summary, load-all, an engine table
// behind it, the group and footer panels, the program's own options) and plays the rest of the input on it as
// griddemo's --keys words: keys (with Shift and Ctrl), typed characters, clicks, double clicks and drags anywhere on
// the window, the group panel and the header included. Findings: a sanitizer report; a grid left in a gesture
// (capture held, or a press, drag or sizing still under way) once the input is spent.
//
//   make fuzz && build/fuzz/fuzz/grid_input_fuzz -max_total_time=300 fuzz/seeds/grid_input
//
// Input: byte 0 the switches (bit 0 multi-select, 1 the indicator, 2 load-all, 3 an engine table, 4 the group
// panel, 5 the footer panel with a footer summary of RINGS, 6 the program's options, 7 a descending sort), byte 1 the
// grouping (bits 0-1: none, NAME, RINGS, NAME then RINGS) and the sort field (bits 2-4: none, NAME, NUMBER, DATE,
// RINGS); then five bytes a step: its kind (mod 8: 0-3 a key of the list below by the next byte, 4 a click, 5 a
// double click, 6 a drag, 7 a letter or digit typed) and, for the mouse, the points (x, y) and (x2, y2) at twice
// the bytes' values in the window's client area.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/datasets/session.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/screen.h"
#include "tools/griddemo/calls_grid.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

using griddemo::InputStep;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Every box is answered at once with its default button (OK for the delete question).
class AnsweringBoxes : public TMessageBoxService {
public:
  int MessageBox(HWND, const String&, const String&, UINT flags) override { return DefaultButton(flags); }
};

// The keys a step can press: the grid's moves, selections, editing and clipboard keys.
constexpr std::array<const char*, 32> kKeys{
    "TAB",        "SHIFT+TAB", "ENTER",     "ESC",        "SPACE",      "BACK",      "LEFT",       "RIGHT",
    "UP",         "DOWN",      "HOME",      "END",        "PGUP",       "PGDN",      "INS",        "DEL",
    "F2",         "ADD",       "SUB",       "MUL",        "SHIFT+UP",   "SHIFT+DOWN", "SHIFT+PGDN", "SHIFT+END",
    "CTRL+HOME",  "CTRL+END",  "CTRL+DEL",  "CTRL+C",     "CTRL+SPACE", "CTRL+DOWN", "CTRL+SHIFT+END", "CTRL+INS"};
constexpr const char* kFields[] = {"NAME", "NUMBER", "DATE", "RINGS"};
constexpr std::size_t kStepBytes = 5;
// Enough steps for a gesture to meet an edit, a regrouping and a reload; each input stays quick.
constexpr std::size_t kMaxSteps = 24;
constexpr int kCalls = 60;

KeyWord Key(const char* word) {
  KeyWord key;
  if (!ParseKeyWord(word, key)) Finding("a key word of the list does not parse");
  return key;
}

griddemo::GridOptions OptionsOf(std::uint8_t switches, std::uint8_t layout) {
  griddemo::GridOptions options;
  options.calls = kCalls;
  options.multi = (switches & 1) != 0;
  options.indicator = (switches & 2) != 0;
  options.all = (switches & 4) != 0;
  options.engine = (switches & 8) != 0;
  options.groupPanel = (switches & 16) != 0;
  if ((switches & 32) != 0) {
    options.footerPanel = true;
    options.footers.push_back({"RINGS", TdiSummaryType::cstSum});
  }
  options.program = (switches & 64) != 0;
  options.sortDown = (switches & 128) != 0;
  switch (layout & 3) {
    case 1: options.group = {"NAME"}; break;
    case 2: options.group = {"RINGS"}; break;
    case 3: options.group = {"NAME", "RINGS"}; break;
    default: break;
  }
  if (const int sort = (layout >> 2) & 7; sort >= 1 && sort <= 4) options.sort = kFields[sort - 1];
  return options;
}

std::vector<InputStep> StepsOf(std::span<const std::uint8_t> data) {
  std::vector<InputStep> steps;
  for (std::size_t at = 0; at + kStepBytes <= data.size() && steps.size() < kMaxSteps; at += kStepBytes) {
    const std::uint8_t kind = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3], d = data[at + 4];
    InputStep step;
    step.from = {a * 2, b * 2};
    step.to = {c * 2, d * 2};
    switch (kind % 8) {
      case 4: step.kind = InputStep::Kind::Click; break;
      case 5: step.kind = InputStep::Kind::DoubleClick; break;
      case 6: step.kind = InputStep::Kind::Drag; break;
      case 7: {
        const char typed[2] = {a % 2 == 0 ? static_cast<char>('0' + b % 10) : static_cast<char>('a' + b % 26), 0};
        step.key = Key(typed);
        break;
      }
      default: step.key = Key(kKeys[a % kKeys.size()]); break;
    }
    steps.push_back(step);
  }
  return steps;
}

struct Environment {
  Environment() {
    SetMainThreadId();
    TreeListUnit::Start();
    SetMessageBoxService(std::make_shared<AnsweringBoxes>());
  }
  TScreen screen{nullptr};
  TApplication application{nullptr};
};

} // namespace
} // namespace qv

using namespace qv;

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  if (size < 2) return 0;
  ResetInput();
  const griddemo::GridOptions options = OptionsOf(data[0], data[1]);
  {
    griddemo::CallsGrid grid(env.application, options);
    grid.Play(StepsOf({data + 2, size - 2}));
    const TdiTreeListState state = grid.Grid().State();
    if (state == TdiTreeListState::tsNodeDown || state == TdiTreeListState::tsColumnSizing ||
        state == TdiTreeListState::tsColumnDraging || state == TdiTreeListState::tsColumnDown) {
      Finding("a gesture outlived its release");
    }
    if (GetCapture() != nullptr) Finding("the capture outlived the gestures");
  }
  ResetInput();
  env.application.ProcessMessages();
  // The engine stops with each input that started it, never during the process's static destruction.
  if (options.engine) novrix::Sessions().CloseAll();
  return 0;
}
