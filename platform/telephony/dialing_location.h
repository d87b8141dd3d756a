// The line API's own dialing location: the one location a program sees when the installed service provider keeps
// none (the modem provider keeps none unless told an area code). It is a name and an area code kept in the current
// user's registry store, under "Software\Quorvel\Telephony\Location" (values "Name", "AreaCode" and "CountryCode"), so that it
// survives the program; `lineGetTranslateCaps` reports it as the one current location (permanent ID 1), and
// `lineTranslateDialog` shows the dialog hook the program installed, since this layer has no windows of its own.
//
// What the store holds is read as untrusted: a name is cut to kMaxLocationName characters, and an area code that is
// not 1 to kMaxAreaCode digits reads as none, and so does a country code that is no country code. Main (GUI) thread only, like the rest of the line API.
#pragma once

#include <functional>

#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

inline constexpr std::size_t kMaxLocationName = 63;
inline constexpr std::size_t kMaxAreaCode = 8;
inline constexpr std::size_t kMaxCountryCode = 3;

struct TDialingLocation {
  String Name = "Default Location";
  String AreaCode;  // digits only; empty: none
  // 1 to kMaxCountryCode digits; empty: none (the location reports 1, the North American plan).
  String CountryCode = String();
};

// The stored location; the defaults where nothing (or nothing valid) is stored. Registry failures read as nothing.
TDialingLocation ReadDialingLocation();
// Stores the location; raises ERegistryException when the store refuses it.
void WriteDialingLocation(const TDialingLocation& location);

// Whether `text` is an area code the location can hold: 1 to kMaxAreaCode digits.
bool IsAreaCode(std::string_view text);
// Whether `text` is a country code the location can hold: 1 to kMaxCountryCode digits, not starting with 0.
bool IsCountryCode(std::string_view text);

// Shows the dialing properties of the line API's own location over `owner`; answers whether the user stored them.
using TTranslateDialogHook = std::function<bool(HWND owner)>;
// Installs the hook `lineTranslateDialog` shows for the own location; answers the one it replaces. Without one,
// that call answers LINEERR_OPERATIONUNAVAIL.
TTranslateDialogHook SetTranslateDialogHook(TTranslateDialogHook hook);
const TTranslateDialogHook& TranslateDialogHook();

} // namespace qv
