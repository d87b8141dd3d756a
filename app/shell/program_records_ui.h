// The database modules' user interface in the program: their error boxes are the program's message boxes (the
// forms framework's on a display, standard error off screen), the hourglass is the screen's cursor while the forms
// framework runs, and Terminate closes the program's window, which ends the message loop at its next turn.
//
// Refers to the window it closes (which outlives it or is gone, see `SetWindow`). Main thread only.
#pragma once

#include "app/records/records_ui.h"
#include "platform/winsys/messages.h"

namespace qv {

class TProgramRecordsUI final : public TRecordsUI {
public:
  // The window that owns the boxes and that Terminate closes; none: the boxes have no owner and Terminate asks the
  // message loop to end.
  void SetWindow(HWND window) { window_ = window; }
  bool TerminateAsked() const { return terminateAsked_; }

  void ShowError(const String& text) override;
  void SetHourglass(bool busy) override;
  void Terminate() override;

private:
  HWND window_ = nullptr;
  // The cursor before the outermost hourglass, and how many hourglass requests are open.
  int previousCursor_ = 0;
  int busyDepth_ = 0;
  bool terminateAsked_ = false;
};

} // namespace qv
