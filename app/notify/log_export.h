// The automatic export after each call as the program plugs it into the notification object: every export the
// notification object asks for is an export of the call log (`TExport`) on the given options, with the formatting,
// phone book, date format and error box that `environment` answers at that moment (so a settings object made anew,
// or formats changed since, are what the next export uses).
//
// Ownership: the factory keeps `environment`; each export it makes is owned by its caller. Main thread only.
#pragma once

#include <functional>

#include "app/notify/call_export.h"
#include "app/records/qv_export.h"

namespace qv {

TCallExportFactory LogExportFactory(std::function<TExportEnvironment()> environment);

} // namespace qv
