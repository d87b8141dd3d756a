/*
 * Gives the program one shared settings object, loaded on the first call.
 */
#include "app/settings/settings.h"

namespace qv {

TSettings& AppSettings() {
  static TSettings settings(ProcessSettingsEnvironment());
  return settings;
}

} // namespace qv
