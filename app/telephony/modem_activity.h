// The modem traffic of the last passthrough call, as the modem log window shows it: emptied when a call is offered,
// then each piece of modem text and each command written added at the end, unchanged.
//
// The text is capped: once it would exceed kMaxSize bytes, the oldest whole lines are dropped (a single line longer
// than the cap keeps its newest bytes), so that a modem that never stops talking, such as one sending RING forever,
// cannot grow it without bound. Owned by whoever shows it; main (GUI) thread only.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

class TModemActivity {
public:
  static constexpr std::size_t kMaxSize = 32768;

  void Clear() { text_.clear(); }
  void Add(std::string_view text);
  const String& Text() const { return text_; }

private:
  String text_;
};

} // namespace qv
