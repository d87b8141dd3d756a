/*
 * Enumerates the display monitors once, keeping just their handles, and looks up a monitor's
 * rectangles on request; the returned reference points into the list, so the next call for the
 * same index overwrites what it shows.
 */
#include "app/dialogs/monitor_list.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"

namespace qv {

std::unique_ptr<TMonitorList> MonitorList;

TMonitorList::TMonitorList() {
  EnumDisplayMonitors(nullptr, [this](HMONITOR monitor, const TRect&) {
    items_.push_back({monitor, {}, {}});
    return true;
  });
}

const TMonitorRecord& TMonitorList::GetItem(int index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  TMonitorRecord& item = items_[static_cast<std::size_t>(index)];
  MONITORINFO info;
  if (!GetMonitorInfo(item.Handle, info)) throw Exception("Invalid monitor handle.");
  item.MonitorRect = info.rcMonitor;
  item.WorkRect = info.rcWork;
  return item;
}

} // namespace qv
