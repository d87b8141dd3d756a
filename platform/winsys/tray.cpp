/*
 * Keeps one state for the whole process: the backend in use and a record of each icon that backend
 * accepted. Shell_NotifyIcon merges an add or a change into such a record, hands the whole record
 * to the backend and keeps the result when the backend agrees. Clicks travel the other way: a
 * backend calls PostTrayMouseMessage, which posts the owner's callback message and queues the
 * click's point, and an observer of the message loop moves the cursor there once that message is
 * taken. Places must be set, or a backend installed, before an add can succeed.
 */
#include "platform/winsys/tray.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/observers.h"
#include "platform/winsys/tray_backends.h"

namespace qv {
namespace {

struct TrayState {
  // While unset, an add has nothing to choose from and fails unless a backend was installed.
  std::optional<TTrayPlaces> places;
  std::unique_ptr<TTrayBackend> backend;
  bool installed = false; // the backend came from SetTrayBackend
  bool failed = false;    // an operation failed: the next add chooses again
  // Keyed by (window, identifier), so two windows may use the same identifier.
  std::map<std::pair<HWND, UINT>, TTrayIcon> icons;
};

TrayState& State() {
  static TrayState state;
  return state;
}

// The tray of a program drawn off screen: every icon is held (the service itself refuses a second add of an icon
// and a change of one it does not hold).
class HeadlessTray final : public TTrayBackend {
public:
  bool Add(const TTrayIcon&) override { return true; }
  bool Modify(const TTrayIcon&) override { return true; }
  bool Delete(const TTrayIcon&) override { return true; }
};

std::unique_ptr<TTrayBackend> ChooseBackend(const TTrayPlaces& places) {
  if (places.offScreen) return std::make_unique<HeadlessTray>();
  if (auto backend = CreateStatusNotifierTray(places.busAddress)) return backend;
  return CreateXEmbedTray(places.displayName);
}

void Take(TTrayIcon& icon, const NOTIFYICONDATA& data) {
  // Flags add up over the icon's life: a record with NIF_MESSAGE and NIF_ICON (3) that is changed
  // with NIF_TIP (4) ends at 7, and the fields a request does not name keep their values.
  icon.flags |= data.uFlags;
  if (data.uFlags & NIF_MESSAGE) icon.callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.icon = data.hIcon;
  if (data.uFlags & NIF_TIP) {
    const char* end = static_cast<const char*>(std::memchr(data.szTip, 0, sizeof data.szTip));
    // A tip that fills the array has no zero byte; its 128 bytes are then taken whole.
    icon.tip.assign(data.szTip, end ? end : data.szTip + sizeof data.szTip);
  }
}

bool Add(TrayState& state, const NOTIFYICONDATA& data) {
  if (!state.installed && (!state.backend || state.failed)) {
    // The old backend goes before a new one is chosen: a StatusNotifierItem tray numbers its bus
    // names from 1 again, so the names of the old one must be given up first. The other icons'
    // records go with it, and their owners have to add them again.
    state.backend.reset();
    state.icons.clear();
    state.failed = false;
    if (state.places) state.backend = ChooseBackend(*state.places);
  }
  if (!state.backend) return false;
  const auto key = std::make_pair(data.hWnd, data.uID);
  if (state.icons.contains(key)) return false;
  TTrayIcon icon{data.hWnd, data.uID, 0, 0, nullptr, {}};
  Take(icon, data);
  if (!state.backend->Add(icon)) {
    state.failed = true;
    return false;
  }
  state.icons.emplace(key, std::move(icon));
  return true;
}

bool Modify(TrayState& state, const NOTIFYICONDATA& data) {
  const auto found = state.icons.find(std::make_pair(data.hWnd, data.uID));
  if (!state.backend || found == state.icons.end()) return false;
  TTrayIcon icon = found->second;
  Take(icon, data);
  if (!state.backend->Modify(icon)) {
    state.failed = true;
    // The tray lost the icon: an add of it must be able to bring it back.
    state.icons.erase(found);
    return false;
  }
  found->second = std::move(icon);
  return true;
}

bool Delete(TrayState& state, const NOTIFYICONDATA& data) {
  const auto found = state.icons.find(std::make_pair(data.hWnd, data.uID));
  if (!state.backend || found == state.icons.end()) return false;
  const bool done = state.backend->Delete(found->second);
  // The record goes whatever the backend answered, so the same icon can be added again.
  state.icons.erase(found);
  return done;
}

// The clicks posted and not yet taken, in posting order: as one is taken, the cursor moves to its point.
std::deque<TMsg>& PendingClicks() {
  static std::deque<TMsg> pending;
  return pending;
}

void TakeClick(const TMsg& taken) {
  auto& pending = PendingClicks();
  // The oldest match wins, which follows posting order when two clicks are identical. With A, B
  // and C pending, taking B drops A and B and leaves C.
  const auto found = std::find_if(pending.begin(), pending.end(), [&](const TMsg& click) {
    return click.hwnd == taken.hwnd && click.message == taken.message && click.wParam == taken.wParam &&
           click.lParam == taken.lParam;
  });
  if (found == pending.end()) return;
  // The point is read before the erase, which invalidates the iterator.
  NoteCursorPos(found->pt);
  // Clicks posted before it were dropped with their window.
  pending.erase(pending.begin(), found + 1);
}

void NoteClickPosted(const TMsg& msg) {
  // Registered once, at the first click posted. A look that leaves the message in its queue does
  // not use up the pending click.
  static const ObserverId observer = AddGetMessageObserver([](TMsg& taken, bool removing) {
    if (removing && !PendingClicks().empty()) TakeClick(taken);
  });
  (void)observer;
  PendingClicks().push_back(msg);
}

} // namespace

bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data) {
  TrayState& state = State();
  switch (message) {
    case NIM_ADD: return Add(state, data);
    case NIM_MODIFY: return Modify(state, data);
    case NIM_DELETE: return Delete(state, data);
    default: return false;
  }
}

void PostTrayMouseMessage(const TTrayIcon& icon, UINT mouseMessage, TPoint screenPoint) {
  if (!(icon.flags & NIF_MESSAGE)) return;
  const TMsg msg{icon.window, icon.callbackMessage, icon.id, static_cast<LPARAM>(mouseMessage), 0, screenPoint};
  // Noted after a successful post only: a click that never reached the queue would wait here for a
  // message that cannot come.
  if (PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam)) NoteClickPosted(msg);
}

void SetTrayPlaces(const TTrayPlaces& places) {
  TrayState& state = State();
  state.places = places;
  if (!state.installed) {
    state.backend.reset();
    state.icons.clear();
  }
}

void ClearTrayPlaces() {
  TrayState& state = State();
  state.places.reset();
  if (!state.installed) {
    state.backend.reset();
    state.icons.clear();
  }
}

std::unique_ptr<TTrayBackend> SetTrayBackend(std::unique_ptr<TTrayBackend> backend) {
  TrayState& state = State();
  state.icons.clear();
  state.failed = false;
  // Any backend passed in counts as installed, even one that the service had chosen itself and
  // that is now handed back.
  state.installed = backend != nullptr;
  return std::exchange(state.backend, std::move(backend));
}

TSurface ScaleIcon(const TSurface& image, int width, int height) {
  TSurface scaled(width, height, false, 0);
  if (image.Width() == 0 || image.Height() == 0) return scaled;
  // Each target pixel averages the source pixels its area covers (at least the nearest one when enlarging).
  for (int y = 0; y < height; ++y) {
    const int y0 = y * image.Height() / height;
    // The lower bound of one row matters when enlarging: from 2 rows to 4, target row 0 would
    // cover rows 0 to 0, so it takes row 0. From 32 to 22, target row 2 covers source rows 2 and
    // 3.
    const int y1 = std::max(y0 + 1, (y + 1) * image.Height() / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * image.Width() / width;
      const int x1 = std::max(x0 + 1, (x + 1) * image.Width() / width);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const std::uint32_t p = image.Pixel(sx, sy);
          for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
        }
      }
      const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
      std::uint32_t pixel = 0;
      // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
      for (int c = 0; c < 4; ++c) pixel |= static_cast<std::uint32_t>((sum[c] + count / 2) / count) << (8 * c);
      scaled.SetPixel(x, y, pixel);
    }
  }
  return scaled;
}

} // namespace qv
