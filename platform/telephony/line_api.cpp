/*
 * Passes each line call on to the installed provider, which is looked up again every time, so a
 * provider installed later answers the next call. Only the two translate calls decide anything
 * here: they probe whether the provider reports dialing locations. When the probe succeeds with a
 * count of zero, the answer comes from the stored location or the dialog hook instead.
 */
#include "platform/telephony/line_api.h"

#include <cstring>

#include "platform/rtl/strings.h"
#include "platform/telephony/dialing_location.h"
#include "platform/telephony/line_provider.h"

namespace qv {
namespace {

// Whether the provider keeps dialing locations of its own: it answers one when asked. A provider that fails the
// question is left to answer for itself.
bool ProviderHasLocations(HLINEAPP lineApp, DWORD apiVersion) {
  // Room for the fixed part alone, 44 bytes, is enough: a provider that answers through
  // FillStructure still reports its location count when the list itself does not fit.
  LineBuffer buffer(sizeof(LINETRANSLATECAPS));
  const LONG result = GetLineServiceProvider()->GetTranslateCaps(lineApp, apiVersion, buffer.Bytes());
  return result != 0 || buffer.Fixed<LINETRANSLATECAPS>().dwNumLocations != 0;
}

void SetPlace(DWORD& size, DWORD& offset, PiecePlace place) {
  size = place.size;
  offset = place.offset;
}

// The line API's own location as the one current location.
LONG FillOwnLocation(std::span<std::byte> translateCaps) {
  // Read from the registry on every call, so a location stored by the dialog shows in the next
  // query.
  const TDialingLocation location = ReadDialingLocation();
  LINETRANSLATECAPS fixed;
  fixed.dwNumLocations = 1;
  fixed.dwCurrentLocationID = 1;
  // The order here is the layout order and gives the indexes into `places` below. The first piece
  // is a zeroed placeholder, since the entry holds offsets known only after layout. With the
  // default name and no area code, the entry takes 68 bytes at offset 44, the name 17 at 112 and
  // the area code 1 at 129, so 130 bytes are needed.
  std::vector<std::string> pieces = {std::string(sizeof(LINELOCATIONENTRY), '\0'), TextPiece(location.Name),
                                     TextPiece(location.AreaCode)};
  const bool filled = FillStructure<LINETRANSLATECAPS>(
      translateCaps, fixed, std::move(pieces),
      [&location](LINETRANSLATECAPS& caps, std::vector<std::string>& parts, const std::vector<PiecePlace>& places) {
        // In a buffer too small for the pieces all places are zero, but the call still succeeds: a
        // 44-byte buffer answers one location, an empty list and a needed size of 130, with which
        // the caller can ask again.
        SetPlace(caps.dwLocationListSize, caps.dwLocationListOffset, places[0]);
        LINELOCATIONENTRY entry;
        entry.dwPermanentLocationID = 1;
        // ReadDialingLocation lets through only one to three digits, so the number cannot be
        // negative and the cast keeps its value; "49" gives 49.
        entry.dwCountryCode = location.CountryCode.empty() ? 1 : static_cast<DWORD>(StrToIntDef(location.CountryCode, 1));
        SetPlace(entry.dwLocationNameSize, entry.dwLocationNameOffset, places[1]);
        SetPlace(entry.dwCityCodeSize, entry.dwCityCodeOffset, places[2]);
        // Overwrites the placeholder in place. Its size must not change, because the offsets of
        // the later pieces are already fixed.
        std::memcpy(parts[0].data(), &entry, sizeof entry);
      });
  return filled ? 0 : LINEERR_STRUCTURETOOSMALL;
}

} // namespace

LONG lineInitialize(HLINEAPP* lineApp, LINECALLBACK callback, const String& appName, DWORD* numDevs) {
  return GetLineServiceProvider()->Initialize(lineApp, std::move(callback), appName, numDevs);
}

LONG lineShutdown(HLINEAPP lineApp) { return GetLineServiceProvider()->Shutdown(lineApp); }

LONG lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceID, DWORD lowVersion, DWORD highVersion,
                             DWORD* apiVersion, LINEEXTENSIONID* extensionID) {
  return GetLineServiceProvider()->NegotiateAPIVersion(lineApp, deviceID, lowVersion, highVersion, apiVersion,
                                                       extensionID);
}

LONG lineGetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion,
                    std::span<std::byte> devCaps) {
  return GetLineServiceProvider()->GetDevCaps(lineApp, deviceID, apiVersion, extVersion, devCaps);
}

LONG lineOpen(HLINEAPP lineApp, DWORD deviceID, HLINE* line, DWORD apiVersion, DWORD extVersion,
              DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes) {
  return GetLineServiceProvider()->Open(lineApp, deviceID, line, apiVersion, extVersion, callbackInstance,
                                        privileges, mediaModes);
}

LONG lineClose(HLINE line) { return GetLineServiceProvider()->Close(line); }

LONG lineSetStatusMessages(HLINE line, DWORD lineStates, DWORD addressStates) {
  return GetLineServiceProvider()->SetStatusMessages(line, lineStates, addressStates);
}

LONG lineGetID(HLINE line, DWORD addressID, HCALL call, DWORD select, std::span<std::byte> deviceID,
               const String& deviceClass) {
  return GetLineServiceProvider()->GetID(line, addressID, call, select, deviceID, deviceClass);
}

LONG lineGetCallInfo(HCALL call, std::span<std::byte> callInfo) {
  return GetLineServiceProvider()->GetCallInfo(call, callInfo);
}

LONG lineSetCallParams(HCALL call, DWORD bearerMode, DWORD minRate, DWORD maxRate) {
  return GetLineServiceProvider()->SetCallParams(call, bearerMode, minRate, maxRate);
}

LONG lineAnswer(HCALL call, std::span<const std::byte> userUserInfo) {
  return GetLineServiceProvider()->Answer(call, userUserInfo);
}

LONG lineDrop(HCALL call, std::span<const std::byte> userUserInfo) {
  return GetLineServiceProvider()->Drop(call, userUserInfo);
}

LONG lineDeallocateCall(HCALL call) { return GetLineServiceProvider()->DeallocateCall(call); }

LONG lineGetProviderList(DWORD apiVersion, std::span<std::byte> providerList) {
  return GetLineServiceProvider()->GetProviderList(apiVersion, providerList);
}

LONG lineGetTranslateCaps(HLINEAPP lineApp, DWORD apiVersion, std::span<std::byte> translateCaps) {
  // The provider fills the caller's buffer first, and FillOwnLocation may then overwrite it. That
  // second fill reads dwTotalSize again, so it relies on the provider having left that word alone.
  const LONG result = GetLineServiceProvider()->GetTranslateCaps(lineApp, apiVersion, translateCaps);
  if (result != 0 || ProviderHasLocations(lineApp, apiVersion)) return result;
  return FillOwnLocation(translateCaps);
}

LONG lineConfigDialog(DWORD deviceID, HWND owner, const String& deviceClass) {
  return GetLineServiceProvider()->ConfigDialog(deviceID, owner, deviceClass);
}

LONG lineTranslateDialog(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND owner, const String& addressIn) {
  // A zero handle goes to the provider without a probe and gets whatever answer the provider has
  // for it.
  if (lineApp == 0 || ProviderHasLocations(lineApp, apiVersion)) {
    return GetLineServiceProvider()->TranslateDialog(lineApp, deviceID, apiVersion, owner, addressIn);
  }
  const TTranslateDialogHook& hook = TranslateDialogHook();
  // Calling an empty std::function would throw, so a missing hook is answered here.
  if (!hook) return LINEERR_OPERATIONUNAVAIL;
  // The hook's answer is dropped: 0 means that the dialog was shown, not that the user stored
  // anything.
  hook(owner);
  return 0;
}

} // namespace qv
