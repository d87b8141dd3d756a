/*
 * Keeps one dialing location in the registry and one dialog hook in process-wide state. Reading
 * and writing apply the same name limit and digit checks, so a bad code is dropped on either path
 * instead of failing it. Writing stores such a code as an empty string, which the next read
 * rejects, leaving the field at its default.
 */
#include "platform/telephony/dialing_location.h"

#include <algorithm>

#include "platform/config/registry.h"

namespace qv {
namespace {

constexpr const char* kLocationKey = "\\Software\\Quorvel\\Telephony\\Location";

TTranslateDialogHook& Hook() {
  static TTranslateDialogHook hook;
  return hook;
}

} // namespace

bool IsAreaCode(std::string_view text) {
  return !text.empty() && text.size() <= kMaxAreaCode &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "44" passes; "044" fails on its leading zero, "1234" on its length, and an empty text in
// IsAreaCode.
bool IsCountryCode(std::string_view text) {
  return text.size() <= kMaxCountryCode && !text.starts_with('0') && IsAreaCode(text);
}

TDialingLocation ReadDialingLocation() {
  TDialingLocation location;
  // Fields are filled one by one, so an exception at AreaCode keeps a Name already read and leaves
  // both codes at their defaults.
  try {
    TRegistry registry;
    if (!registry.OpenKeyReadOnly(kLocationKey)) return location;
    if (registry.ValueExists("Name")) {
      const String name = registry.ReadString("Name");
      if (!name.empty()) location.Name = name.substr(0, kMaxLocationName);
    }
    if (registry.ValueExists("AreaCode")) {
      const String areaCode = registry.ReadString("AreaCode");
      if (IsAreaCode(areaCode)) location.AreaCode = areaCode;
    }
    if (registry.ValueExists("CountryCode")) {
      const String countryCode = registry.ReadString("CountryCode");
      if (IsCountryCode(countryCode)) location.CountryCode = countryCode;
    }
  } catch (const Exception&) {
    // A value of another type, or a store that cannot be read: the defaults.
  }
  return location;
}

void WriteDialingLocation(const TDialingLocation& location) {
  TRegistry registry;
  if (!registry.OpenKey(kLocationKey, true)) throw ERegistryException("Failed to open the dialing location's key");
  registry.WriteString("Name", location.Name.substr(0, kMaxLocationName));
  registry.WriteString("AreaCode", IsAreaCode(location.AreaCode) ? location.AreaCode : String());
  registry.WriteString("CountryCode", IsCountryCode(location.CountryCode) ? location.CountryCode : String());
}

TTranslateDialogHook SetTranslateDialogHook(TTranslateDialogHook hook) {
  // The old hook is moved out before the assignment, which would otherwise destroy it.
  TTranslateDialogHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

const TTranslateDialogHook& TranslateDialogHook() { return Hook(); }

} // namespace qv
