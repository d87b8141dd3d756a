// The remote engine protocol's fixed vocabulary, shared by the client (remote_client.h) and anything that speaks to
// it: the request codes and their names for trace lines, the frame's header size and bounds, the callback-reply
// types, the client's engine version and the server versions at which the protocol changes. Constant data; any
// thread.
#pragma once

#include <cstdint>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

// Request codes.
inline constexpr std::uint16_t REQUEST_RECONNECT = 0;
// The number itself travels in the two code bytes at offset 4 of a request's header, so a code in
// use cannot be renumbered without breaking peers that know the old value.
inline constexpr std::uint16_t REQUEST_LOGIN = 1;
inline constexpr std::uint16_t REQUEST_LOGOUT = 2;
inline constexpr std::uint16_t REQUEST_SESSIONPARAMS = 3;
inline constexpr std::uint16_t REQUEST_GETTABLENAMES = 4;
inline constexpr std::uint16_t REQUEST_OPENDATADIR = 5;
inline constexpr std::uint16_t REQUEST_CLOSEDATADIR = 6;
inline constexpr std::uint16_t REQUEST_ADDPASSWORD = 7;
inline constexpr std::uint16_t REQUEST_DELPASSWORD = 8;
inline constexpr std::uint16_t REQUEST_DELALLPASSWORDS = 9;
inline constexpr std::uint16_t REQUEST_GETDBNAMES = 10;
inline constexpr std::uint16_t REQUEST_STARTTXN = 11;
inline constexpr std::uint16_t REQUEST_COMMITTXN = 12;
inline constexpr std::uint16_t REQUEST_ROLLBACKTXN = 13;
inline constexpr std::uint16_t REQUEST_CREATECURSOR = 14;
inline constexpr std::uint16_t REQUEST_OPENCURSOR = 15;
inline constexpr std::uint16_t REQUEST_CLOSECURSOR = 16;
inline constexpr std::uint16_t REQUEST_CLONECURSOR = 17;
inline constexpr std::uint16_t REQUEST_FREECURSOR = 18;
// Payload: the index name as a text. The reply is the one the index changes get, with the table's
// static information, the cursor information and the index position.
inline constexpr std::uint16_t REQUEST_SETINDEXNAME = 19;
inline constexpr std::uint16_t REQUEST_SETTOBEGIN = 20;
inline constexpr std::uint16_t REQUEST_SETTOEND = 21;
inline constexpr std::uint16_t REQUEST_SETTORECNO = 22;
// Payload: the other cursor's handle (u32), then that cursor's position. The result is a status,
// not a record.
inline constexpr std::uint16_t REQUEST_SETTOCURSOR = 23;
inline constexpr std::uint16_t REQUEST_GETCURRECORD = 24;
inline constexpr std::uint16_t REQUEST_CLONECURRECORD = 25;
inline constexpr std::uint16_t REQUEST_GETNEXTRECORD = 26;
inline constexpr std::uint16_t REQUEST_GETPRIORRECORD = 27;
inline constexpr std::uint16_t REQUEST_APPENDRECORD = 28;
inline constexpr std::uint16_t REQUEST_MODIFYRECORD = 29;
inline constexpr std::uint16_t REQUEST_DELETERECORD = 30;
// Payload: five flags in the order force, adjust, data changed, index changed, blob changed. As
// one-byte items they take 25 bytes.
inline constexpr std::uint16_t REQUEST_FLUSHBUFFERS = 31;
inline constexpr std::uint16_t REQUEST_FLUSHOSBUFFERS = 32;
inline constexpr std::uint16_t REQUEST_REFRESH = 33;
inline constexpr std::uint16_t REQUEST_SETTOBOOKMARK = 34;
inline constexpr std::uint16_t REQUEST_FIND = 35;
inline constexpr std::uint16_t REQUEST_SETRANGE = 36;
inline constexpr std::uint16_t REQUEST_RESETRANGE = 37;
// Sent only when the client's own lock table shows no table lock; the reply is a flag.
inline constexpr std::uint16_t REQUEST_TABLEISLOCKED = 38;
// Payload: the physical record number (u32). It is sent only on a LAN, and only when the local
// locks gave no answer.
inline constexpr std::uint16_t REQUEST_RECORDISLOCKED = 39;
inline constexpr std::uint16_t REQUEST_WRITELOCKTABLE = 40;
inline constexpr std::uint16_t REQUEST_WRITEUNLOCKTABLE = 41;
// Payload: the record number (u32).
inline constexpr std::uint16_t REQUEST_WRITEUNLOCKRECORD = 42;
// Payload: the semaphore number as a signed 32-bit value. The unlock request takes the same, and
// both answer with a flag.
inline constexpr std::uint16_t REQUEST_LOCKSEMAPHORE = 43;
inline constexpr std::uint16_t REQUEST_UNLOCKSEMAPHORE = 44;
inline constexpr std::uint16_t REQUEST_GETDATAHEADER = 45;
inline constexpr std::uint16_t REQUEST_TABLEEXISTS = 46;
inline constexpr std::uint16_t REQUEST_PROGRESSCALLBACK = 47;
// Payload: the temporary flag, the table layout, then the flags for no primary index and for
// overwriting.
inline constexpr std::uint16_t REQUEST_CREATETABLE = 48;
// Payload: the layout, the flag allowing an absent primary index, the last record ID (i32) and
// three flags. The layout's text-index part exists only from version 30400 on, so a reader must
// know the version to find what follows it.
inline constexpr std::uint16_t REQUEST_RESTRUCTURETABLE = 49;
inline constexpr std::uint16_t REQUEST_REPAIRTABLE = 50;
inline constexpr std::uint16_t REQUEST_UPGRADETABLE = 51;
// The reply carries new cursor information, which the client takes in at once.
inline constexpr std::uint16_t REQUEST_EMPTYTABLE = 52;
inline constexpr std::uint16_t REQUEST_DELETETABLE = 53;
inline constexpr std::uint16_t REQUEST_RENAMETABLE = 54;
inline constexpr std::uint16_t REQUEST_OPTIMIZETABLE = 55;
inline constexpr std::uint16_t REQUEST_COPYTABLE = 56;
// Payload: one encoded index definition and the for-server flag. Only the code tells a primary
// index from a secondary one; the next request has the same payload.
inline constexpr std::uint16_t REQUEST_ADDPRIMARYINDEX = 57;
inline constexpr std::uint16_t REQUEST_ADDSECONDARYINDEX = 58;
// Payload: the index name, then the compact flag. The reply has the same blocks as the one for
// adding an index.
inline constexpr std::uint16_t REQUEST_DELETEINDEX = 59;
inline constexpr std::uint16_t REQUEST_DELETEALLINDEXES = 60;
inline constexpr std::uint16_t REQUEST_SUPPRESSAUTOINC = 61;
inline constexpr std::uint16_t REQUEST_OPENBLOB = 62;
inline constexpr std::uint16_t REQUEST_FREEBLOB = 63;
inline constexpr std::uint16_t REQUEST_FREEALLBLOBS = 64;
inline constexpr std::uint16_t REQUEST_GETBLOB = 65;
inline constexpr std::uint16_t REQUEST_PUTBLOB = 66;
inline constexpr std::uint16_t REQUEST_TRUNCATEBLOB = 67;
inline constexpr std::uint16_t REQUEST_GETBLOBSIZE = 68;
// Payload: the packed expression as one item, then the flags evaluate-after, cost-check and
// complement. The reply holds the filter's handle (u32) and its optimize level (u8).
inline constexpr std::uint16_t REQUEST_ADDEXPRFILTER = 69;
// Payload: the same three flags without an expression. The client reads only the handle from the
// reply.
inline constexpr std::uint16_t REQUEST_ADDCALLBACKFILTER = 70;
inline constexpr std::uint16_t REQUEST_DROPFILTER = 71;
inline constexpr std::uint16_t REQUEST_ACTIVATEFILTER = 72;
inline constexpr std::uint16_t REQUEST_DEACTIVATEFILTER = 73;
inline constexpr std::uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 74;
inline constexpr std::uint16_t REQUEST_CALLBACKRESPONSE = 75;
inline constexpr std::uint16_t REQUEST_CREATESTMT = 76;
inline constexpr std::uint16_t REQUEST_PREPARESTMT = 77;
inline constexpr std::uint16_t REQUEST_SETSTMTPARAMS = 78;
inline constexpr std::uint16_t REQUEST_EXECUTESTMT = 79;
inline constexpr std::uint16_t REQUEST_FREESTMT = 80;
inline constexpr std::uint16_t REQUEST_SAVERESULT = 81;
inline constexpr std::uint16_t REQUEST_CONNECTPARAMS = 82;
inline constexpr std::uint16_t REQUEST_BEGINBUFFERLOAD = 83;
inline constexpr std::uint16_t REQUEST_ENDBUFFERLOAD = 84;
inline constexpr std::uint16_t REQUEST_BEGINBUFFERSAVE = 85;
inline constexpr std::uint16_t REQUEST_ENDBUFFERSAVE = 86;
inline constexpr std::uint16_t REQUEST_GETUSERNAMES = 87;
inline constexpr std::uint16_t REQUEST_ADDUSER = 88;
inline constexpr std::uint16_t REQUEST_MODIFYUSER = 89;
inline constexpr std::uint16_t REQUEST_DELETEUSER = 90;
inline constexpr std::uint16_t REQUEST_GETUSER = 91;
inline constexpr std::uint16_t REQUEST_ADDDB = 92;
inline constexpr std::uint16_t REQUEST_MODIFYDB = 93;
inline constexpr std::uint16_t REQUEST_DELETEDB = 94;
inline constexpr std::uint16_t REQUEST_GETDB = 95;
inline constexpr std::uint16_t REQUEST_GETDBUSERNAMES = 96;
inline constexpr std::uint16_t REQUEST_ADDDBUSER = 97;
inline constexpr std::uint16_t REQUEST_MODIFYDBUSER = 98;
inline constexpr std::uint16_t REQUEST_DELETEDBUSER = 99;
inline constexpr std::uint16_t REQUEST_GETDBUSER = 100;
inline constexpr std::uint16_t REQUEST_MODIFYCONFIG = 101;
inline constexpr std::uint16_t REQUEST_GETCONFIG = 102;
inline constexpr std::uint16_t REQUEST_GETLOG = 103;
inline constexpr std::uint16_t REQUEST_STARTSERVER = 104;
inline constexpr std::uint16_t REQUEST_STOPSERVER = 105;
inline constexpr std::uint16_t REQUEST_GETUPTIME = 106;
inline constexpr std::uint16_t REQUEST_GETMEMORYUSAGE = 107;
inline constexpr std::uint16_t REQUEST_GETMAINPORT = 108;
inline constexpr std::uint16_t REQUEST_GETADMINPORT = 109;
inline constexpr std::uint16_t REQUEST_GETSESSIONS = 110;
inline constexpr std::uint16_t REQUEST_GETCONNECTEDSESSIONS = 111;
inline constexpr std::uint16_t REQUEST_GETSESSIONINFO = 112;
inline constexpr std::uint16_t REQUEST_DISCONNECTSESSION = 113;
inline constexpr std::uint16_t REQUEST_REMOVESESSION = 114;
inline constexpr std::uint16_t REQUEST_IMPORTTABLE = 115;
inline constexpr std::uint16_t REQUEST_EXPORTTABLE = 116;
// Sent only to servers at 30400 or later. The reply holds a word count, that many texts, then the
// space and include characters as two texts.
inline constexpr std::uint16_t REQUEST_TEXTINDEXPARAMS = 120;
inline constexpr std::uint16_t REQUEST_BACKUPTABLE = 121;
inline constexpr std::uint16_t REQUEST_RESTORETABLE = 122;
inline constexpr std::uint16_t REQUEST_READRECORDBLOCK = 123;
inline constexpr std::uint16_t REQUEST_CANCELRECORD = 124;
inline constexpr std::uint16_t REQUEST_GETMAINADDRESS = 125;
inline constexpr std::uint16_t REQUEST_GETADMINADDRESS = 126;
inline constexpr std::uint16_t REQUEST_GETSERVERNAME = 127;
// Payload: the record in its stored form as one item, then the flag that turns off change
// detection. The result is a status.
inline constexpr std::uint16_t REQUEST_SETTORECBUF = 128;
inline constexpr std::uint16_t REQUEST_READNEXTRECORDBLOCK = 129;
inline constexpr std::uint16_t REQUEST_READPRIORRECORDBLOCK = 130;
inline constexpr std::uint16_t REQUEST_READFIRSTRECORDBLOCK = 131;
inline constexpr std::uint16_t REQUEST_READLASTRECORDBLOCK = 132;
inline constexpr std::uint16_t REQUEST_READABSOLUTERECORDBLOCK = 133;
inline constexpr std::uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 134;
inline constexpr std::uint16_t REQUEST_REFRESHRECORDBLOCK = 135;
inline constexpr std::uint16_t REQUEST_ADDRECORDBLOCK = 136;
inline constexpr std::uint16_t REQUEST_UPDATERECORDBLOCK = 137;
inline constexpr std::uint16_t REQUEST_DELETERECORDBLOCK = 138;
// Codes without a name: the server's local and UTC date and time, a server user's new password.
inline constexpr std::uint16_t kRequestGetDateTime = 117;
// Codes 117 to 119 fill the gap between REQUEST_EXPORTTABLE and REQUEST_TEXTINDEXPARAMS, so none
// of the three is free for a new request.
inline constexpr std::uint16_t kRequestGetUTCDateTime = 118;
inline constexpr std::uint16_t kRequestModifyUserPassword = 119;

// The name of a request code for trace lines; empty for a code without one.
String TranslateMessageConstant(std::uint16_t code);

// Frame: total length (u32), request or result code (u16), payload length (u32), then the payload.
inline constexpr std::uint32_t kMessageHeaderSize = 10;
// The largest frame a session accepts unless its setting says otherwise: 64 MiB.
inline constexpr std::uint32_t kDefaultMaxMessageSize = 64u * 1024 * 1024;
// Longest text item.
inline constexpr std::uint32_t kMaxRemoteTextLength = 255;

// The client's engine version in ten-thousandths (3.25), and the version assumed of a server that does not say.
inline constexpr std::int64_t kClientEngineVersion = 32500;
// This lies below every threshold that follows, so a server that does not state its version is
// sent old-format expression tokens and no text-index items.
inline constexpr std::int64_t kDefaultServerVersion = 30300;
// Server versions at which the protocol changes.
inline constexpr std::int64_t kVersionLockProtocol = 30400;       // lock protocol, text-index parameters
// Read these as major * 10000 + hundredths * 100: 30500 is 3.05, not 3.5, just as 32500 is 3.25.
inline constexpr std::int64_t kVersionStaticInfo = 30500;         // static table information at open
inline constexpr std::int64_t kVersionStaticInfoAll = 30600;
inline constexpr std::int64_t kVersionSessionInfoText = 30800;    // session text 3, computed result-set fields
inline constexpr std::int64_t kVersionCancelRecord = 30900;
inline constexpr std::int64_t kVersionServerName = 31100;         // server name and addresses, first-line flag
// Equal to kVersionServerName but a rule of its own: changing one does not move the other.
inline constexpr std::int64_t kVersionClientBlobs = 31100;        // open BLOB values kept by the client

// Callback replies (result NOVRIX_REMOTECALLBACK): the u16 type that starts the payload.
enum class TRemoteCallbackType : std::uint16_t {
  // Zero is a real type, so it cannot serve as a mark for "no callback".
  Password = 0,
  Filter = 1,
  RepairProgress = 2,
  RepairLog = 3,
  IndexProgress = 4,
  CopyProgress = 5,
  OptimizeProgress = 6,
  RestructureProgress = 7,
  DataLost = 8,
  UpgradeProgress = 9,
  UpgradeLog = 10,
  // The values jump from 11 to 15. They are wire values and must stay explicit, and a u16 from a
  // reply can also hold a number without an enumerator, so code that switches on the type needs a
  // branch for the rest.
  ImportProgress = 15,
  ExportProgress = 16,
};

} // namespace novrix
