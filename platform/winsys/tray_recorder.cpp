/*
 * Plays the part of a desktop's tray in memory: it keeps the icons it has accepted and a log of
 * each operation with its answer, refused ones included. Clicks on a kept icon go through
 * PostTrayMouseMessage, the same path a real backend uses.
 */
#include "platform/winsys/tray_recorder.h"

#include <algorithm>

namespace qv {
namespace {

bool Same(const TTrayIcon& a, const TTrayIcon& b) { return a.window == b.window && a.id == b.id; }

} // namespace

bool TTrayRecorder::Record(DWORD message, const TTrayIcon& icon, bool accepted) {
  entries_.push_back({message, icon, accepted});
  return accepted;
}

bool TTrayRecorder::Add(const TTrayIcon& icon) {
  const bool accepted = !refusing_ && !Shown(icon.window, icon.id);
  if (accepted) shown_.push_back(icon);
  return Record(NIM_ADD, icon, accepted);
}

bool TTrayRecorder::Modify(const TTrayIcon& icon) {
  auto found = std::find_if(shown_.begin(), shown_.end(), [&](const TTrayIcon& i) { return Same(i, icon); });
  const bool accepted = !refusing_ && found != shown_.end();
  if (accepted) *found = icon;
  return Record(NIM_MODIFY, icon, accepted);
}

bool TTrayRecorder::Delete(const TTrayIcon& icon) {
  const auto removed = std::erase_if(shown_, [&](const TTrayIcon& i) { return Same(i, icon); });
  // Nothing is lost by erasing before looking at `refusing_`: while refusing, the list is already
  // empty, since SetRefusing clears it and Add puts nothing in.
  return Record(NIM_DELETE, icon, !refusing_ && removed > 0);
}

// The pointer leads into `shown_`, so it holds only until the next operation that changes the
// list.
const TTrayIcon* TTrayRecorder::Shown(HWND window, UINT id) const {
  for (const TTrayIcon& icon : shown_) {
    if (icon.window == window && icon.id == id) return &icon;
  }
  return nullptr;
}

void TTrayRecorder::SetRefusing(bool refusing) {
  refusing_ = refusing;
  if (refusing) shown_.clear();
}

bool TTrayRecorder::Click(HWND window, UINT id, MouseButton button, TPoint screenPoint) {
  const TTrayIcon* icon = Shown(window, id);
  if (!icon) return false;
  const UINT down = button == MouseButton::Left ? WM_LBUTTONDOWN
                    : button == MouseButton::Right ? WM_RBUTTONDOWN
                                                   : WM_MBUTTONDOWN;
  PostTrayMouseMessage(*icon, down, screenPoint);
  // In the Win32 numbering a button's release follows its press, as WM_LBUTTONDOWN 0x0201 and
  // WM_LBUTTONUP 0x0202.
  PostTrayMouseMessage(*icon, down + 1, screenPoint);
  return true;
}

} // namespace qv
