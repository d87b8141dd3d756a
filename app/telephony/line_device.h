// TLineDevInfo: one line device as the telephony object and the modem setup see it, with what it can do for
// caller ID, passthrough and voice and the modem driver's command lists.
//
// Created, filled (by the telephony object's probe) and owned by the telephony object; read by everyone else.
// Main (GUI) thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

class TLineDevInfo {
public:
  std::uint32_t DeviceID = 0;
  std::uint32_t PermanentLineID = 0;
  String Name = "UNKNOWN";
  String ProviderName = "UNKNOWN";
  String ProviderInfo;
  std::uint32_t APIVersion = 0;
  // The media mode OpenLine uses: automated voice when the device opened for it, else data modem, else 0.
  std::uint32_t MediaModes = 0;
  bool HasAPIVersion = false;
  bool CanPassthrough = false;
  bool CallerIDEnabled = false;
  bool AutomatedVoice = false;
  bool CanPlay = false;
  bool CanRecord = false;
  String CallerIDCommand;
  std::vector<String> VoiceAnswer;
  // Never empty for a voice device.
  std::vector<String> Hangup;

  // The device can answer a call to hang up on it: a voice device, and in passthrough mode only with
  // voice-answer commands.
  bool CanBlockCalls(bool passthrough) const;
};

// A command as the modem gets it: "<cr>" becomes a carriage return and "<lf>" a line feed, in any letter case.
String DecodeModemCommand(const String& command);

} // namespace qv
