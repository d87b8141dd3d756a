// The engine's error codes: one 16-bit code per failure, its constant name, and the message text whose "%s" places
// are filled, in order, from the error contexts listed with it.
//
// The table is constant data; any thread may read it. Code 0 and NOVRIX_REMOTECALLBACK (a reply code of the remote
// protocol) have no message; like every code missing from the table, they read "An unknown error occurred".
#pragma once

#include <cstdint>
#include <span>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

inline constexpr std::uint16_t NOVRIX_NONE = 0x0000;
inline constexpr std::uint16_t NOVRIX_BOF = 0x2201;
inline constexpr std::uint16_t NOVRIX_EOF = 0x2202;
inline constexpr std::uint16_t NOVRIX_KEYORRECDELETED = 0x2204;
inline constexpr std::uint16_t NOVRIX_NOCURRREC = 0x2205;
inline constexpr std::uint16_t NOVRIX_RECNOTFOUND = 0x2206;
inline constexpr std::uint16_t NOVRIX_ENDOFBLOB = 0x2207;
inline constexpr std::uint16_t NOVRIX_HEADERCORRUPT = 0x2301;
inline constexpr std::uint16_t NOVRIX_FILECORRUPT = 0x2302;
inline constexpr std::uint16_t NOVRIX_MEMOCORRUPT = 0x2303;
inline constexpr std::uint16_t NOVRIX_INDEXCORRUPT = 0x2305;
inline constexpr std::uint16_t NOVRIX_NEEDSRECOVERY = 0x2306;
inline constexpr std::uint16_t NOVRIX_READERR = 0x2401;
inline constexpr std::uint16_t NOVRIX_WRITEERR = 0x2402;
inline constexpr std::uint16_t NOVRIX_FILEDELETEFAIL = 0x2404;
inline constexpr std::uint16_t NOVRIX_FILENOACCESS = 0x2405;
inline constexpr std::uint16_t NOVRIX_RECTOOBIG = 0x2505;
inline constexpr std::uint16_t NOVRIX_TABLEFULL = 0x2507;
inline constexpr std::uint16_t NOVRIX_INTERNALLIMIT = 0x250A;
inline constexpr std::uint16_t NOVRIX_INDEXLIMIT = 0x250F;
inline constexpr std::uint16_t NOVRIX_FLDLIMIT = 0x2514;
inline constexpr std::uint16_t NOVRIX_OPENBLOBLIMIT = 0x2516;
inline constexpr std::uint16_t NOVRIX_BLOBLIMIT = 0x251A;
inline constexpr std::uint16_t NOVRIX_KEYVIOL = 0x2601;
inline constexpr std::uint16_t NOVRIX_MINVALERR = 0x2602;
inline constexpr std::uint16_t NOVRIX_MAXVALERR = 0x2603;
inline constexpr std::uint16_t NOVRIX_REQDERR = 0x2604;
inline constexpr std::uint16_t NOVRIX_OUTOFRANGE = 0x2701;
inline constexpr std::uint16_t NOVRIX_PRIMARYKEYREDEFINE = 0x2709;
inline constexpr std::uint16_t NOVRIX_INVALIDBLOBOFFSET = 0x270E;
inline constexpr std::uint16_t NOVRIX_INVALIDFLDTYPE = 0x2710;
inline constexpr std::uint16_t NOVRIX_INVALIDVCHKSTRUCT = 0x2716;
inline constexpr std::uint16_t NOVRIX_INDEXNAMEREQUIRED = 0x271A;
inline constexpr std::uint16_t NOVRIX_INVALIDPASSWORD = 0x271F;
inline constexpr std::uint16_t NOVRIX_INVALIDINDEXNAME = 0x2726;
inline constexpr std::uint16_t NOVRIX_INVALIDIDXDESC = 0x2727;
inline constexpr std::uint16_t NOVRIX_INVALIDKEY = 0x272A;
inline constexpr std::uint16_t NOVRIX_INDEXEXISTS = 0x272B;
inline constexpr std::uint16_t NOVRIX_INVALIDBLOBLEN = 0x272D;
inline constexpr std::uint16_t NOVRIX_INVALIDBLOBHANDLE = 0x272E;
inline constexpr std::uint16_t NOVRIX_TABLEOPEN = 0x272F;
inline constexpr std::uint16_t NOVRIX_INVALIDFIELDNAME = 0x2736;
inline constexpr std::uint16_t NOVRIX_NOSUCHFILTER = 0x2742;
inline constexpr std::uint16_t NOVRIX_INVALIDFILTER = 0x2743;
inline constexpr std::uint16_t NOVRIX_INVALIDINDEXDELETE = 0x2747;
inline constexpr std::uint16_t NOVRIX_LOCKED = 0x2801;
inline constexpr std::uint16_t NOVRIX_UNLOCKFAILED = 0x2802;
inline constexpr std::uint16_t NOVRIX_LOCKTIMEOUT = 0x2809;
inline constexpr std::uint16_t NOVRIX_NEEDEXCLACCESS = 0x280D;
inline constexpr std::uint16_t NOVRIX_RECLOCKFAILED = 0x2812;
inline constexpr std::uint16_t NOVRIX_NOTSUFFTABLERIGHTS = 0x2902;
inline constexpr std::uint16_t NOVRIX_NOTABLOB = 0x2A01;
inline constexpr std::uint16_t NOVRIX_NOTINITIALIZED = 0x2A06;
inline constexpr std::uint16_t NOVRIX_OSENOENT = 0x2B02;
inline constexpr std::uint16_t NOVRIX_OSEMFILE = 0x2B04;
inline constexpr std::uint16_t NOVRIX_OSEACCES = 0x2B05;
inline constexpr std::uint16_t NOVRIX_OSEBADF = 0x2B06;
inline constexpr std::uint16_t NOVRIX_OSENOMEM = 0x2B08;
inline constexpr std::uint16_t NOVRIX_OSEINVMEM = 0x2B09;
inline constexpr std::uint16_t NOVRIX_OSENODEV = 0x2B0F;
inline constexpr std::uint16_t NOVRIX_OSENOTSAM = 0x2B11;
inline constexpr std::uint16_t NOVRIX_OSUNKNOWN = 0x2B27;
inline constexpr std::uint16_t NOVRIX_REMOTECOMMLOST = 0x2C0C;
inline constexpr std::uint16_t NOVRIX_REMOTEUNKNOWN = 0x2C0F;
inline constexpr std::uint16_t NOVRIX_REMOTECONNECT = 0x2C10;
inline constexpr std::uint16_t NOVRIX_REMOTENOLOGIN = 0x2C11;
inline constexpr std::uint16_t NOVRIX_REMOTEMAXCONNECT = 0x2C12;
inline constexpr std::uint16_t NOVRIX_REMOTEADDRESSBLOCK = 0x2C13;
inline constexpr std::uint16_t NOVRIX_REMOTECALLBACK = 0x2C14;
inline constexpr std::uint16_t NOVRIX_REMOTECALLBACKERR = 0x2C15;
inline constexpr std::uint16_t NOVRIX_REMOTEVERSION = 0x2C16;
inline constexpr std::uint16_t NOVRIX_REMOTEINVLOGIN = 0x2C17;
inline constexpr std::uint16_t NOVRIX_REMOTENOTAUTH = 0x2C18;
inline constexpr std::uint16_t NOVRIX_REMOTENOTADMIN = 0x2C19;
inline constexpr std::uint16_t NOVRIX_REMOTEINVUSER = 0x2C1A;
inline constexpr std::uint16_t NOVRIX_REMOTENOUSER = 0x2C1B;
inline constexpr std::uint16_t NOVRIX_REMOTEDUPUSER = 0x2C1C;
inline constexpr std::uint16_t NOVRIX_REMOTEINVDB = 0x2C1D;
inline constexpr std::uint16_t NOVRIX_REMOTENODB = 0x2C1E;
inline constexpr std::uint16_t NOVRIX_REMOTEDUPDB = 0x2C1F;
inline constexpr std::uint16_t NOVRIX_REMOTEINVDBUSER = 0x2C20;
inline constexpr std::uint16_t NOVRIX_REMOTENODBUSER = 0x2C21;
inline constexpr std::uint16_t NOVRIX_REMOTEDUPDBUSER = 0x2C22;
inline constexpr std::uint16_t NOVRIX_REMOTEINVREQUEST = 0x2C23;
inline constexpr std::uint16_t NOVRIX_IMPORTERROR = 0x2C24;
inline constexpr std::uint16_t NOVRIX_EXPORTERROR = 0x2C25;
inline constexpr std::uint16_t NOVRIX_SQLPARSE = 0x2EAD;
inline constexpr std::uint16_t NOVRIX_OLDVERSION = 0x2F03;
inline constexpr std::uint16_t NOVRIX_SEARCHCOLREQD = 0x3004;
inline constexpr std::uint16_t NOVRIX_TABLEEXISTS = 0x3304;
inline constexpr std::uint16_t NOVRIX_COMPRESS = 0x3A99;
inline constexpr std::uint16_t NOVRIX_UNCOMPRESS = 0x3A9A;
inline constexpr std::uint16_t NOVRIX_CANNOTLOADLDDRV = 0x3E06;

// What fills a "%s" place of a message: one of the seven context texts, or the OS error number in decimal.
enum class ErrorContext : std::uint8_t { Server, User, Database, Table, Field, Index, Text, OSError };

struct ErrorEntry {
  std::uint16_t code;
  const char* constant;
  const char* message; // nullptr: no message of its own
  std::span<const ErrorContext> fills;
};

inline constexpr const char* kUnknownErrorMessage = "An unknown error occurred";

// The entry of a code, or nullptr when the table has none.
const ErrorEntry* FindErrorEntry(std::uint16_t code);
// Every entry, in code order.
std::span<const ErrorEntry> ErrorEntries();
// The constant name of a code ("NOVRIX_KEYVIOL"), or an empty text for a code not in the table.
String TranslateErrorConstant(std::uint16_t code);

} // namespace novrix
