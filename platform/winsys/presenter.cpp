/*
 * Holds the one presenter that mirrors the window model, and gives the message loop its two entry
 * points, one for each look at the queue and one before blocking. Both read input first and then
 * check for a lost display, so a dead presenter is dropped within the same call. With no
 * presenter, the calls fall back to the headless screen or answer false.
 */
#include "platform/winsys/presenter.h"

#include <utility>

#include "platform/winsys/event_source.h"
#include "platform/winsys/screen.h"

namespace qv {
namespace {

struct PresenterState {
  // The watcher goes first: it must stop before the presenter that owns its descriptor.
  std::unique_ptr<TPresenter> presenter;
  std::unique_ptr<TDescriptorWatch> watcher;
  std::function<void()> onLost;
};

PresenterState& State() {
  static PresenterState state;
  return state;
}

// A presenter whose display went away is dropped; answers whether one was.
bool DropLostPresenter(PresenterState& state) {
  if (!state.presenter || !state.presenter->Lost()) return false;
  // The returned presenter is discarded and so destroyed here, before the handler runs, which
  // therefore finds CurrentPresenter() null.
  SetPresenter(nullptr);
  if (state.onLost) state.onLost();
  return true;
}

} // namespace

void SetDisplayLostHandler(std::function<void()> handler) { State().onLost = std::move(handler); }

std::unique_ptr<TPresenter> SetPresenter(std::unique_ptr<TPresenter> presenter) {
  PresenterState& state = State();
  // The old watch ends while its presenter still lives in the state; the caller then receives that
  // presenter alive.
  state.watcher.reset();
  std::unique_ptr<TPresenter> previous = std::exchange(state.presenter, std::move(presenter));
  if (state.presenter && state.presenter->EventDescriptor() >= 0) {
    state.watcher = std::make_unique<TDescriptorWatch>(state.presenter->EventDescriptor());
  }
  return previous;
}

TPresenter* CurrentPresenter() { return State().presenter.get(); }

std::shared_ptr<TSurface> TakeDisplayScreenshot() {
  TPresenter* presenter = CurrentPresenter();
  return presenter ? presenter->Screenshot() : TakeScreenshot();
}

bool MoveOrSizeOnDisplay(HWND window, WPARAM command) {
  TPresenter* presenter = CurrentPresenter();
  return presenter && presenter->MoveOrSizeOnDisplay(window, command);
}

bool PumpPresenter() {
  PresenterState& state = State();
  if (!state.presenter) return false;
  const bool reported = state.presenter->Pump();
  return DropLostPresenter(state) || reported;
}

bool PresentBeforeWait() {
  PresenterState& state = State();
  if (!state.presenter) return false;
  state.presenter->Present();
  // Reading again after presenting catches input that arrived meanwhile; the watch is armed only
  // when this finds nothing.
  const bool reported = state.presenter->Pump();
  if (DropLostPresenter(state)) return true;
  if (reported) return true;
  if (state.watcher) state.watcher->Arm();
  return false;
}

} // namespace qv
