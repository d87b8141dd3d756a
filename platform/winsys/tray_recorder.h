// A tray for tests: records every add, modify and delete with the icon's picture and tip, keeps the icons it
// shows, can refuse operations (a desktop without a tray, or whose tray went away), and lets a test click an icon.
// Installed with SetTrayBackend, which owns it; the test keeps a plain pointer. Main thread only.
#pragma once

#include <vector>

#include "platform/winsys/input.h"
#include "platform/winsys/tray.h"

namespace qv {

class TTrayRecorder : public TTrayBackend {
public:
  struct Entry {
    DWORD message; // NIM_ADD, NIM_MODIFY or NIM_DELETE
    TTrayIcon icon;
    bool accepted;
  };

  bool Add(const TTrayIcon& icon) override;
  bool Modify(const TTrayIcon& icon) override;
  bool Delete(const TTrayIcon& icon) override;

  const std::vector<Entry>& Entries() const { return entries_; }
  // The icon as shown now; null when it is not in the tray.
  const TTrayIcon* Shown(HWND window, UINT id) const;
  // While refusing, every operation answers false, and the icons shown are lost (the tray went away).
  void SetRefusing(bool refusing);
  // A press and release of `button` on the icon at `screenPoint`; answers false when the icon is not shown.
  bool Click(HWND window, UINT id, MouseButton button, TPoint screenPoint);

private:
  bool Record(DWORD message, const TTrayIcon& icon, bool accepted);

  std::vector<Entry> entries_;
  std::vector<TTrayIcon> shown_;
  bool refusing_ = false;
};

} // namespace qv
