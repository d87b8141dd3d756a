// The automatic export after a call, as the notification object reaches it: one export made on the AutoExport
// options and run once. Until the call log's export exists the program plugs in none, and nothing is exported.
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/settings/settings.h"

namespace qv {

class TCallExport {
public:
  virtual ~TCallExport() = default;
  // Writes the export and answers how many calls it wrote; -1 when the file could not be written (`silent`: only
  // answered, never shown). Engine errors pass to the caller.
  virtual int Execute(bool silent) = 0;
  // Why the last Execute answered -1.
  virtual String Failure() const = 0;
};

// Makes an export on the given options; empty: no export.
using TCallExportFactory = std::function<std::unique_ptr<TCallExport>(const exportCallsStruct& options)>;

} // namespace qv
