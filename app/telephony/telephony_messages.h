// The window messages the telephony object sends to its notify window, and the states of its line.
//
// Every message is sent synchronously (the sender goes on once the receiver has handled it) with lParam 0;
// wParam is 0 except for UM_REINITIALIZED (1 success, 0 the previously open device is gone) and UM_CALLENDED
// (1 when the call had caller ID). 1232, 1233 and 1240 to 1243 are never sent. Plain declarations.
#pragma once

#include <cstdint>

#include "platform/winsys/messages.h"

namespace qv {

inline constexpr UINT UM_TAPIINITIALIZED = WM_USER + 200;  // 1224
inline constexpr UINT UM_TAPISHUTDOWN = WM_USER + 201;
inline constexpr UINT UM_LINEOPENED = WM_USER + 202;
inline constexpr UINT UM_LINEIDLE = WM_USER + 203;
inline constexpr UINT UM_LINECLOSED = WM_USER + 204;
inline constexpr UINT UM_LINELOST = WM_USER + 205;
inline constexpr UINT UM_REINITIALIZE = WM_USER + 206;
inline constexpr UINT UM_REINITIALIZED = WM_USER + 207;
inline constexpr UINT UM_INCOMINGCALL = WM_USER + 210;  // 1234
inline constexpr UINT UM_RING = WM_USER + 211;
inline constexpr UINT UM_CALLERID = WM_USER + 212;
inline constexpr UINT UM_CALLERIDUPDATE = WM_USER + 213;
inline constexpr UINT UM_DISCONNECTED = WM_USER + 214;
inline constexpr UINT UM_CALLENDED = WM_USER + 215;
inline constexpr UINT UM_MODEMLOG = WM_USER + 220;  // 1244
static_assert(UM_TAPIINITIALIZED == 1224 && UM_INCOMINGCALL == 1234 && UM_CALLENDED == 1239 && UM_MODEMLOG == 1244);

// The message's name ("UM_RING"), or "" for a number that is not a telephony message.
const char* TelephonyMessageName(UINT message);

// State of the telephony object's line; a call is in progress in lsOffering and lsCallerID.
enum class TLineState : std::uint8_t {
  lsClosed = 0,
  lsIdle = 1,
  lsOffering = 2,
  lsCallerID = 3,
  lsDisconnected = 4,  // the call was answered (to be hung up on), or the modem confirmed its voice answer
};

} // namespace qv
