/*
 * Opens the line the settings name, puts a replacement device into the settings when one was
 * opened, and then checks that caller ID is supported. Having no devices is tested before the
 * LineOpen setting, so it decides the result when both apply.
 */
#include "app/telephony/open_line.h"

#include "platform/rtl/exceptions.h"

namespace qv {

const char* const kNoCallerIDSupport = "Your current system or modem configuration does not support caller ID";

TOpenLineResult OpenConfiguredLine(CTelephony& telephony, TSettings& settings, const TOpenLineReport& report) {
  if (telephony.GetDeviceCount() == 0) return TOpenLineResult::NoModems;
  if (!settings.LineOpen) return TOpenLineResult::KeptClosed;
  bool replaced = false;
  const int index = telephony.OpenConfiguredLine(static_cast<DWORD>(settings.LineID), replaced);
  if (replaced) {
    const TLineDevInfo& device = telephony.GetDevice(index);
    // Nothing changed when no device was ever configured (a first start): the default one is simply taken.
    if (settings.LineID != -1 && report.DefaultModemChanged) report.DefaultModemChanged(device);
    // Changed in memory even when SaveReplacement is off, so the settings object names the opened
    // device while the file keeps its old choice.
    settings.LineID = static_cast<int>(device.PermanentLineID);
    if (report.SaveReplacement) settings.SaveModemOptions();
  }
  if (telephony.CheckSystemSupport(settings) + telephony.CheckDeviceSupport(telephony.DeviceID()) != 0) {
    throw Exception(kNoCallerIDSupport);
  }
  return TOpenLineResult::Opened;
}

} // namespace qv
