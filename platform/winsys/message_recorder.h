// MessageRecorder: a test aid that records every message a window receives, so that tests can state exact
// message traces.
//
// The recorder wraps the window's procedure: each message is recorded (with how deeply it is nested inside other
// messages to the same window) and then passed on to the procedure it had before. Destroying the recorder puts
// that procedure back when the window still exists. Main (GUI) thread only.
#pragma once

#include <vector>

#include "platform/winsys/messages.h"

namespace qv {

struct RecordedMessage {
  HWND window = nullptr;
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // 0 for a message received while no other message of this window was being handled, 1 inside one, ...
  int depth = 0;

  bool operator==(const RecordedMessage&) const = default;
};

class MessageRecorder {
public:
  explicit MessageRecorder(HWND window);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const std::vector<RecordedMessage>& Messages() const { return messages_; }
  // Just the message numbers, in order of arrival.
  std::vector<UINT> Numbers() const;
  void Clear() { messages_.clear(); }

private:
  HWND window_;
  WNDPROC previous_;
  std::vector<RecordedMessage> messages_;
  int depth_ = 0;
};

} // namespace qv
