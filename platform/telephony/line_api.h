// The telephony line API: the calls a program makes to use telephone lines, answered by the installed service
// provider (line_provider.h).
//
// The names, numbers and calling conventions are those of the platform's line API (versions 1.4 to 2.1): results
// are 0 for success and a negative LINEERR_ code for failure; structures are variable-size buffers (line_structs.h)
// that the caller allocates with their total size, and that answer with the size a complete answer needs.
// Events reach the program through the callback given to lineInitialize; they are always delivered by the message
// loop of the main thread, never from inside a line call, in the order the provider produced them.
// A provider that keeps no dialing locations gets the line API's own (dialing_location.h): lineGetTranslateCaps
// reports it and lineTranslateDialog shows its dialog hook instead of asking the provider.
//
// Threads: main (GUI) thread only. The provider is process-wide; install it before the first lineInitialize.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/rtl/string_type.h"
#include "platform/telephony/line_structs.h"
#include "platform/winsys/messages.h"

namespace qv {

using LONG = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using HLINEAPP = std::uintptr_t;
using HLINE = std::uintptr_t;
using HCALL = std::uintptr_t;

// (device handle, message, callback instance, param1, param2, param3); the device handle is a line or call handle.
using LINECALLBACK = std::function<void(DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR)>;

struct LINEEXTENSIONID {
  DWORD dwExtensionID0 = 0;
  DWORD dwExtensionID1 = 0;
  DWORD dwExtensionID2 = 0;
  DWORD dwExtensionID3 = 0;
};

constexpr LONG LineError(DWORD code) { return static_cast<LONG>(0x80000000u | code); }
inline constexpr LONG LINEERR_ALLOCATED = LineError(0x01);
inline constexpr LONG LINEERR_BADDEVICEID = LineError(0x02);
inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = LineError(0x0C);
inline constexpr LONG LINEERR_INVALAPPHANDLE = LineError(0x15);
inline constexpr LONG LINEERR_INVALCALLHANDLE = LineError(0x18);
inline constexpr LONG LINEERR_INVALDEVICECLASS = LineError(0x22);
inline constexpr LONG LINEERR_INVALLINEHANDLE = LineError(0x2B);
inline constexpr LONG LINEERR_INVALMEDIAMODE = LineError(0x2F);
inline constexpr LONG LINEERR_INVALPOINTER = LineError(0x35);
inline constexpr LONG LINEERR_NODEVICE = LineError(0x42);
inline constexpr LONG LINEERR_OPERATIONFAILED = LineError(0x48);
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = LineError(0x49);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = LineError(0x4D);

// Callback messages.
inline constexpr DWORD LINE_CALLINFO = 1;
inline constexpr DWORD LINE_CALLSTATE = 2;
inline constexpr DWORD LINE_CLOSE = 3;
inline constexpr DWORD LINE_GATHERDIGITS = 6;
inline constexpr DWORD LINE_GENERATE = 7;
inline constexpr DWORD LINE_LINEDEVSTATE = 8;
inline constexpr DWORD LINE_MONITORDIGITS = 9;
inline constexpr DWORD LINE_MONITORMEDIA = 10;
inline constexpr DWORD LINE_MONITORTONE = 11;
inline constexpr DWORD LINE_DEVSPECIFIC = 14;
inline constexpr DWORD LINE_CREATE = 19;

// Call states (param1 of LINE_CALLSTATE).
inline constexpr DWORD LINECALLSTATE_IDLE = 0x1;
inline constexpr DWORD LINECALLSTATE_OFFERING = 0x2;
inline constexpr DWORD LINECALLSTATE_ACCEPTED = 0x4;
inline constexpr DWORD LINECALLSTATE_CONNECTED = 0x100;
inline constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x4000;

// Call-information changes (param1 of LINE_CALLINFO).
inline constexpr DWORD LINECALLINFOSTATE_CALLERID = 0x8000;
inline constexpr DWORD LINECALLINFOSTATE_CALLEDID = 0x10000;

// Line-device states (param1 of LINE_LINEDEVSTATE; param3 of a ring is the ring count).
inline constexpr DWORD LINEDEVSTATE_OTHER = 0x1;
inline constexpr DWORD LINEDEVSTATE_RINGING = 0x2;
inline constexpr DWORD LINEDEVSTATE_CONNECTED = 0x4;

inline constexpr DWORD LINEADDRESSSTATE_DEVSPECIFIC = 0x2;

inline constexpr DWORD LINEMEDIAMODE_UNKNOWN = 0x2;
inline constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr DWORD LINEMEDIAMODE_AUTOMATEDVOICE = 0x8;
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x10;

inline constexpr DWORD LINECALLPRIVILEGE_NONE = 0x1;
inline constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x2;
inline constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x4;

inline constexpr DWORD LINECALLSELECT_LINE = 0x1;
inline constexpr DWORD LINECALLSELECT_ADDRESS = 0x2;
inline constexpr DWORD LINECALLSELECT_CALL = 0x4;

inline constexpr DWORD LINEBEARERMODE_VOICE = 0x1;
inline constexpr DWORD LINEBEARERMODE_PASSTHROUGH = 0x40;

LONG lineInitialize(HLINEAPP* lineApp, LINECALLBACK callback, const String& appName, DWORD* numDevs);
LONG lineShutdown(HLINEAPP lineApp);
LONG lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceID, DWORD lowVersion, DWORD highVersion,
                             DWORD* apiVersion, LINEEXTENSIONID* extensionID);
// `devCaps` is a LINEDEVCAPS buffer.
LONG lineGetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion,
                    std::span<std::byte> devCaps);
// No call parameters are supported: the platform's last argument is always null here.
LONG lineOpen(HLINEAPP lineApp, DWORD deviceID, HLINE* line, DWORD apiVersion, DWORD extVersion,
              DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes);
LONG lineClose(HLINE line);
LONG lineSetStatusMessages(HLINE line, DWORD lineStates, DWORD addressStates);
// `deviceID` is a VARSTRING buffer; `select` says whether the line, an address or the call is meant.
LONG lineGetID(HLINE line, DWORD addressID, HCALL call, DWORD select, std::span<std::byte> deviceID,
               const String& deviceClass);
// `callInfo` is a LINECALLINFO buffer.
LONG lineGetCallInfo(HCALL call, std::span<std::byte> callInfo);
LONG lineSetCallParams(HCALL call, DWORD bearerMode, DWORD minRate, DWORD maxRate);
LONG lineAnswer(HCALL call, std::span<const std::byte> userUserInfo);
LONG lineDrop(HCALL call, std::span<const std::byte> userUserInfo);
LONG lineDeallocateCall(HCALL call);
// `providerList` is a LINEPROVIDERLIST buffer.
LONG lineGetProviderList(DWORD apiVersion, std::span<std::byte> providerList);
// `translateCaps` is a LINETRANSLATECAPS buffer; lineApp may be 0.
LONG lineGetTranslateCaps(HLINEAPP lineApp, DWORD apiVersion, std::span<std::byte> translateCaps);
LONG lineConfigDialog(DWORD deviceID, HWND owner, const String& deviceClass);
LONG lineTranslateDialog(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND owner, const String& addressIn);

} // namespace qv
