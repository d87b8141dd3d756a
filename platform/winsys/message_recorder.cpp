/*
 * Slips a logging procedure in front of a window's own, which still handles each message, and
 * takes it out again on destruction.
 */
#include "platform/winsys/message_recorder.h"

#include "platform/winsys/window.h"

namespace qv {

MessageRecorder::MessageRecorder(HWND window) : window_(window) {
  previous_ = SetWindowProc(window_, [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    messages_.push_back({hwnd, message, wParam, lParam, depth_});
    ++depth_;
    // The destructor lowers the depth even when the wrapped procedure throws.
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    return previous_ ? previous_(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);
  });
}

MessageRecorder::~MessageRecorder() {
  // Recorders stacked on one window must therefore be destroyed in reverse order.
  if (IsWindow(window_)) SetWindowProc(window_, previous_);
}

std::vector<UINT> MessageRecorder::Numbers() const {
  std::vector<UINT> numbers;
  numbers.reserve(messages_.size());
  for (const RecordedMessage& recorded : messages_) numbers.push_back(recorded.message);
  return numbers;
}

} // namespace qv
