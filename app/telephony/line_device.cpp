/*
 * Decides whether a device can hang up on callers, and turns driver command text into modem bytes.
 */
#include "app/telephony/line_device.h"

#include "platform/rtl/strings.h"

namespace qv {

bool TLineDevInfo::CanBlockCalls(bool passthrough) const {
  if (!AutomatedVoice) return false;
  return !passthrough || !VoiceAnswer.empty();
}

String DecodeModemCommand(const String& command) {
  String result;
  std::size_t i = 0;
  while (i < command.size()) {
    // Near the end substr gives fewer than four characters, so a cut-off token matches nothing and
    // is copied as it stands.
    const String next = UpperCase(command.substr(i, 4));
    if (next == "<CR>" || next == "<LF>") {
      result += next == "<CR>" ? '\r' : '\n';
      i += 4;
    } else {
      result += command[i++];
    }
  }
  return result;
}

} // namespace qv
