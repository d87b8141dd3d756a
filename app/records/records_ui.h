// The few pieces of the user interface the database modules reach: an error message box, the hourglass cursor and
// the request to end the program. The modules hold a reference to one `TRecordsUI`; the program's own writes each
// box to standard error and ends the message loop through a callback; tests use `TRecordingUI`, which answers the
// boxes and remembers what was asked. Main thread only; the modules never own the object.
#pragma once

#include <functional>
#include <iosfwd>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

class TRecordsUI {
public:
  virtual ~TRecordsUI() = default;
  // A modal error box captioned "Quorvel" with one OK button.
  virtual void ShowError(const String& text) = 0;
  // Shows the hourglass cursor (true) or restores the previous one (false).
  virtual void SetHourglass(bool busy) = 0;
  // Asks the program to end at the next turn of its message loop; the caller goes on with its current step.
  virtual void Terminate() = 0;
};

// Boxes go to `out` as `box "TEXT"`; Terminate runs `terminate`.
class TStreamRecordsUI final : public TRecordsUI {
public:
  TStreamRecordsUI(std::ostream& out, std::function<void()> terminate)
      : out_(out), terminate_(std::move(terminate)) {}
  void ShowError(const String& text) override;
  void SetHourglass(bool) override {}
  void Terminate() override;

private:
  std::ostream& out_;
  std::function<void()> terminate_;
};

// Remembers every box and every Terminate request.
class TRecordingUI final : public TRecordsUI {
public:
  void ShowError(const String& text) override { Boxes.push_back(text); }
  void SetHourglass(bool busy) override { HourglassShown = HourglassShown || busy; }
  void Terminate() override { ++TerminateCount; }

  std::vector<String> Boxes;
  int TerminateCount = 0;
  bool HourglassShown = false;
};

} // namespace qv
