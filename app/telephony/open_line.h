// The main window's routine that opens the line the settings name, shared by the program and the calltrace tool so
// that both follow one rule: no devices, or MODEM/LineOpen off, leaves the line closed; a configured device that is
// gone is replaced by the default one, which the caller is told of and the settings keep; without a configured device
// (MODEM/LineID -1, a first start) the default one is taken and kept without a word; a line that cannot report
// caller ID is a failure.
//
// The line API must be initialised. What the routine raises (the line API's own failures among them) is for the
// caller to show; the caller's report hooks run on the way, the replacement's before the settings are saved.
#pragma once

#include <functional>

#include "app/settings/settings.h"
#include "app/telephony/line_device.h"
#include "app/telephony/telephony.h"

namespace qv {

// The message raised when the line is open but neither the system nor the device reports caller ID.
extern const char* const kNoCallerIDSupport;

struct TOpenLineReport {
  // The configured device is gone and `device`, the default one, was opened in its place (not called when no device
  // was configured).
  std::function<void(const TLineDevInfo& device)> DefaultModemChanged;
  // Whether the replacement is saved in the settings file (a simulation keeps the stored choice).
  bool SaveReplacement = true;
};

enum class TOpenLineResult {
  Opened,      // open, and caller ID is reported
  NoModems,    // the line API has no device
  KeptClosed,  // MODEM/LineOpen is off
};

// Throws Exception: the line API's failures, and kNoCallerIDSupport with the line left open.
TOpenLineResult OpenConfiguredLine(CTelephony& telephony, TSettings& settings, const TOpenLineReport& report);

} // namespace qv
