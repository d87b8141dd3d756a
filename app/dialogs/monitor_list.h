// The display monitors as found when the list was made, each with its monitor and work-area rectangles
// (virtual-screen coordinates), read afresh from the window system at every `GetItem`.
//
// The count is fixed at construction: a monitor added later is not listed, and one removed later answers
// "Invalid monitor handle." when asked for. An index outside the list raises the list's index error (EListError).
// The global `MonitorList` holds the one list the main window makes and frees. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/winsys/screen.h"

namespace qv {

struct TMonitorRecord {
  HMONITOR Handle = nullptr;
  TRect MonitorRect;
  TRect WorkRect;
};

class TMonitorList {
public:
  TMonitorList();

  int GetCount() const { return static_cast<int>(items_.size()); }
  // The record at `index` with both rectangles refreshed.
  const TMonitorRecord& GetItem(int index);

private:
  std::vector<TMonitorRecord> items_;
};

extern std::unique_ptr<TMonitorList> MonitorList;

} // namespace qv
