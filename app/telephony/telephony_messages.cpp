/*
 * Maps a telephony message number to the spelling of its constant through a single switch, with no
 * state and no calls to the telephony object.
 */
#include "app/telephony/telephony_messages.h"

namespace qv {

// Each result is a string literal, so it is never null, stays valid for the whole run and must not
// be freed.
const char* TelephonyMessageName(UINT message) {
  switch (message) {
  case UM_TAPIINITIALIZED: return "UM_TAPIINITIALIZED";
  case UM_TAPISHUTDOWN: return "UM_TAPISHUTDOWN";
  case UM_LINEOPENED: return "UM_LINEOPENED";
  case UM_LINEIDLE: return "UM_LINEIDLE";
  case UM_LINECLOSED: return "UM_LINECLOSED";
  case UM_LINELOST: return "UM_LINELOST";
  case UM_REINITIALIZE: return "UM_REINITIALIZE";
  case UM_REINITIALIZED: return "UM_REINITIALIZED";
  case UM_INCOMINGCALL: return "UM_INCOMINGCALL";
  case UM_RING: return "UM_RING";
  case UM_CALLERID: return "UM_CALLERID";
  case UM_CALLERIDUPDATE: return "UM_CALLERIDUPDATE";
  case UM_DISCONNECTED: return "UM_DISCONNECTED";
  case UM_CALLENDED: return "UM_CALLENDED";
  case UM_MODEMLOG: return "UM_MODEMLOG";
  // Gaps in the numbering land here too, such as 1232 (WM_USER + 208), as does a new message
  // constant until it gets its own case above.
  default: return "";
  }
}

} // namespace qv
