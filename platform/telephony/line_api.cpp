#include "platform/telephony/line_api.h"

#include "platform/telephony/line_provider.h"

namespace qv {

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
  return GetLineServiceProvider()->GetTranslateCaps(lineApp, apiVersion, translateCaps);
}

LONG lineConfigDialog(DWORD deviceID, HWND owner, const String& deviceClass) {
  return GetLineServiceProvider()->ConfigDialog(deviceID, owner, deviceClass);
}

LONG lineTranslateDialog(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND owner, const String& addressIn) {
  return GetLineServiceProvider()->TranslateDialog(lineApp, deviceID, apiVersion, owner, addressIn);
}

} // namespace qv
