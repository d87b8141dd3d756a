/*
 * Rings the current presenter's bell when there is one, then tells the one process-wide observer,
 * so beeps can be followed with no presenter at all.
 */
#include "platform/winsys/beep.h"

#include <utility>

#include "platform/winsys/presenter.h"

namespace qv {
namespace {

std::function<void(UINT)>& Observer() {
  static std::function<void(UINT)> observer;
  return observer;
}

} // namespace

bool MessageBeep(UINT type) {
  if (TPresenter* presenter = CurrentPresenter()) presenter->Bell();
  if (Observer()) Observer()(type);
  return true;
}

std::function<void(UINT)> SetBeepObserver(std::function<void(UINT)> observer) {
  return std::exchange(Observer(), std::move(observer));
}

} // namespace qv
