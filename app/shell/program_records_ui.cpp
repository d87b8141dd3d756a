/*
 * Carries errors, the busy cursor and the request to end to one window, with an ownerless box or a
 * quit message when that window is gone.
 */
#include "app/shell/program_records_ui.h"

#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {

void TProgramRecordsUI::ShowError(const String& text) {
  MessageBox(IsWindow(window_) ? window_ : nullptr, text, "Quorvel", MB_OK | MB_ICONSTOP);
}

void TProgramRecordsUI::SetHourglass(bool busy) {
  if (Screen == nullptr) return;
  if (busy) {
    // Calls nest: the outermost saves the cursor, so after two busy calls only the second release
    // restores it.
    if (busyDepth_++ == 0) previousCursor_ = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
  } else if (busyDepth_ > 0 && --busyDepth_ == 0) {
    Screen->SetCursor(previousCursor_);
  }
}

void TProgramRecordsUI::Terminate() {
  terminateAsked_ = true;
  if (IsWindow(window_)) {
    PostMessage(window_, WM_CLOSE);
  } else {
    PostQuitMessage(0);
  }
}

} // namespace qv
