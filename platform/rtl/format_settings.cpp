/*
 * Holds the process-wide settings record in one function-local static, handed out by reference and
 * replaced by assignment.
 */
#include "platform/rtl/format_settings.h"

namespace qv {
namespace {

TFormatSettings& ProcessDefaults() {
  static TFormatSettings settings;
  return settings;
}

} // namespace

const TFormatSettings& DefaultFormatSettings() { return ProcessDefaults(); }

void SetDefaultFormatSettings(const TFormatSettings& settings) { ProcessDefaults() = settings; }

} // namespace qv
