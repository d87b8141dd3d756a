/*
 * Holds the engine's error catalogue as one constant table, with a code, its constant name, a
 * message template and the contexts that fill the template. Lookups go through FindErrorEntry, a
 * binary search, so the table has to stay in ascending code order, which is checked when the file
 * compiles. A second compile-time check ties eight operating system codes to the numbers the
 * platform layer uses, so changing one side alone stops the build. Nothing here changes at run
 * time, so the functions need no lock and can be called in any order.
 */
#include "engine/errors/error_codes.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/os/os_errors.h"

namespace novrix {

namespace {

using C = ErrorContext;

// Fill lists shared by the entries below.
constexpr std::array<C, 0> kNone{};
// Each list names its contexts in the order in which the %s placeholders of the message take them.
// Element type and length are deduced from the initialiser; kNone has no element to deduce from
// and spells both out.
constexpr std::array kTable{C::Table};
// The table comes before the free text, as in "Filter error for the table '%s' - %s". A message
// that quotes them the other way round needs a list of its own.
constexpr std::array kTableText{C::Table, C::Text};
// The index goes first because the messages that use this list name it first: a key violation
// reads "Duplicate key found in the index '%s' of the table '%s'".
constexpr std::array kIndexTable{C::Index, C::Table};
// The field slot can hold a number as well as a name: NOVRIX_OUTOFRANGE speaks of an "Invalid
// field number or name '%s'".
constexpr std::array kFieldTable{C::Field, C::Table};
// Both users of this list, NOVRIX_INVALIDIDXDESC and NOVRIX_SEARCHCOLREQD, quote the field, then
// the index, then the table, so a rewording of either has to keep that order.
constexpr std::array kFieldIndexTable{C::Field, C::Index, C::Table};
// Used by NOVRIX_OSUNKNOWN alone, whose text quotes the operating system's error ahead of the
// table. The other operating system entries name a specific condition and leave that number out.
constexpr std::array kOSErrorTable{C::OSError, C::Table};
constexpr std::array kServer{C::Server};
// Here the text leads, unlike in kTableText, because NOVRIX_REMOTEUNKNOWN puts the error in
// brackets before it names the server.
constexpr std::array kTextServer{C::Text, C::Server};
constexpr std::array kUserServer{C::User, C::Server};
constexpr std::array kDatabaseServer{C::Database, C::Server};
// Runs from the narrowest context to the widest: the user, the database the operation concerns,
// then the server that holds it.
constexpr std::array kUserDatabaseServer{C::User, C::Database, C::Server};
// An SQL error is reported by its text alone, with no table, since the message has a single
// placeholder.
constexpr std::array kText{C::Text};

// Every entry has as many contexts in its list as its message has %s placeholders, and in the same
// order. The compiler does not check this, so a changed message and its list must be kept in step
// by hand. With table context qvlog, code 8708 reads "... or table cursor in the table 'qvlog'".
// NOVRIX_NONE and NOVRIX_REMOTECALLBACK have a null message, so code that formats an entry must
// test for that first. A new entry goes in at the place its code gives it, not at the end of its
// group.
constexpr ErrorEntry kEntries[] = {
    {NOVRIX_NONE, "NOVRIX_NONE", nullptr, kNone},
    {NOVRIX_BOF, "NOVRIX_BOF", "Beginning of table '%s' unexpectedly encountered", kTable},
    {NOVRIX_EOF, "NOVRIX_EOF", "End of table '%s' unexpectedly encountered", kTable},
    {NOVRIX_KEYORRECDELETED, "NOVRIX_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     kTable},
    {NOVRIX_NOCURRREC, "NOVRIX_NOCURRREC", "No current record in the table '%s'", kTable},
    {NOVRIX_RECNOTFOUND, "NOVRIX_RECNOTFOUND", "Record not found in the table '%s'", kTable},
    {NOVRIX_ENDOFBLOB, "NOVRIX_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", kTable},
    {NOVRIX_HEADERCORRUPT, "NOVRIX_HEADERCORRUPT", "Header information corrupt in the table '%s'", kTable},
    {NOVRIX_FILECORRUPT, "NOVRIX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", kTable},
    {NOVRIX_MEMOCORRUPT, "NOVRIX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", kTable},
    {NOVRIX_INDEXCORRUPT, "NOVRIX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", kTable},
    {NOVRIX_NEEDSRECOVERY, "NOVRIX_NEEDSRECOVERY",
     "The table '%s' has an unfinished change in its journal and needs recovery by a writer", kTable},
    {NOVRIX_READERR, "NOVRIX_READERR", "Error reading from the table '%s'", kTable},
    {NOVRIX_WRITEERR, "NOVRIX_WRITEERR", "Error writing to the table '%s'", kTable},
    {NOVRIX_FILEDELETEFAIL, "NOVRIX_FILEDELETEFAIL", "Cannot delete the table '%s'", kTable},
    {NOVRIX_FILENOACCESS, "NOVRIX_FILENOACCESS", "Error accessing header information for the table '%s'", kTable},
    {NOVRIX_RECTOOBIG, "NOVRIX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", kTable},
    {NOVRIX_TABLEFULL, "NOVRIX_TABLEFULL", "The table '%s' is full and cannot contain any more data", kTable},
    {NOVRIX_INTERNALLIMIT, "NOVRIX_INTERNALLIMIT", "Too many filters defined for the table '%s'", kTable},
    {NOVRIX_INDEXLIMIT, "NOVRIX_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'",
     kTable},
    {NOVRIX_FLDLIMIT, "NOVRIX_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in "
     "the table '%s'",
     kTable},
    {NOVRIX_OPENBLOBLIMIT, "NOVRIX_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", kTable},
    {NOVRIX_BLOBLIMIT, "NOVRIX_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table '%s'",
     kTable},
    {NOVRIX_KEYVIOL, "NOVRIX_KEYVIOL",
     "Duplicate key found in the index '%s' of the table '%s'",
     kIndexTable},
    {NOVRIX_MINVALERR, "NOVRIX_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     kFieldTable},
    {NOVRIX_MAXVALERR, "NOVRIX_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     kFieldTable},
    {NOVRIX_REQDERR, "NOVRIX_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     kFieldTable},
    {NOVRIX_OUTOFRANGE, "NOVRIX_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     kFieldTable},
    {NOVRIX_PRIMARYKEYREDEFINE, "NOVRIX_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     kTable},
    {NOVRIX_INVALIDBLOBOFFSET, "NOVRIX_INVALIDBLOBOFFSET",
     "Invalid blob offset into the table '%s' specified",
     kTable},
    {NOVRIX_INVALIDFLDTYPE, "NOVRIX_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     kFieldTable},
    {NOVRIX_INVALIDVCHKSTRUCT, "NOVRIX_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' in the table "
     "'%s'",
     kFieldTable},
    {NOVRIX_INDEXNAMEREQUIRED, "NOVRIX_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     kTable},
    {NOVRIX_INVALIDPASSWORD, "NOVRIX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", kTable},
    {NOVRIX_INVALIDINDEXNAME, "NOVRIX_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     kIndexTable},
    {NOVRIX_INVALIDIDXDESC, "NOVRIX_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     kFieldIndexTable},
    {NOVRIX_INVALIDKEY, "NOVRIX_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     kIndexTable},
    {NOVRIX_INDEXEXISTS, "NOVRIX_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     kIndexTable},
    {NOVRIX_INVALIDBLOBLEN, "NOVRIX_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", kTable},
    {NOVRIX_INVALIDBLOBHANDLE, "NOVRIX_INVALIDBLOBHANDLE",
     "Invalid blob handle for the table '%s' specified",
     kTable},
    {NOVRIX_TABLEOPEN, "NOVRIX_TABLEOPEN", "The table '%s' is already in use", kTable},
    {NOVRIX_INVALIDFIELDNAME, "NOVRIX_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     kFieldTable},
    {NOVRIX_NOSUCHFILTER, "NOVRIX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", kTable},
    {NOVRIX_INVALIDFILTER, "NOVRIX_INVALIDFILTER", "Filter error for the table '%s' - %s", kTableText},
    {NOVRIX_INVALIDINDEXDELETE, "NOVRIX_INVALIDINDEXDELETE",
     "The primary index cannot be removed from the table '%s'",
     kTable},
    {NOVRIX_LOCKED, "NOVRIX_LOCKED", "The table '%s' is already locked by another user", kTable},
    {NOVRIX_UNLOCKFAILED, "NOVRIX_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", kTable},
    {NOVRIX_LOCKTIMEOUT, "NOVRIX_LOCKTIMEOUT", "General lock failure with the table '%s'", kTable},
    {NOVRIX_NEEDEXCLACCESS, "NOVRIX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", kTable},
    {NOVRIX_RECLOCKFAILED, "NOVRIX_RECLOCKFAILED", "Record in the table '%s' is in use by another user", kTable},
    {NOVRIX_NOTSUFFTABLERIGHTS, "NOVRIX_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     kTable},
    {NOVRIX_NOTABLOB, "NOVRIX_NOTABLOB",
     "Invalid blob field '%s' specified for the table '%s'",
     kFieldTable},
    {NOVRIX_NOTINITIALIZED, "NOVRIX_NOTINITIALIZED", "The database engine is not initialized", kNone},
    {NOVRIX_OSENOENT, "NOVRIX_OSENOENT", "Table '%s' does not exist", kTable},
    {NOVRIX_OSEMFILE, "NOVRIX_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     kTable},
    {NOVRIX_OSEACCES, "NOVRIX_OSEACCES", "Access denied to table '%s'", kTable},
    {NOVRIX_OSEBADF, "NOVRIX_OSEBADF", "Invalid operating system file handle for the table '%s'", kTable},
    {NOVRIX_OSENOMEM, "NOVRIX_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     kNone},
    {NOVRIX_OSEINVMEM, "NOVRIX_OSEINVMEM", "Invalid length for the in-memory table '%s'", kTable},
    {NOVRIX_OSENODEV, "NOVRIX_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     kTable},
    {NOVRIX_OSENOTSAM, "NOVRIX_OSENOTSAM", "The table '%s' has been moved", kTable},
    {NOVRIX_OSUNKNOWN, "NOVRIX_OSUNKNOWN",
     "An unknown operating system error %s occurred with the table '%s'",
     kOSErrorTable},
    {NOVRIX_REMOTECOMMLOST, "NOVRIX_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     kServer},
    {NOVRIX_REMOTEUNKNOWN, "NOVRIX_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check "
     "the server log",
     kTextServer},
    {NOVRIX_REMOTECONNECT, "NOVRIX_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     kServer},
    {NOVRIX_REMOTENOLOGIN, "NOVRIX_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new "
     "logins",
     kServer},
    {NOVRIX_REMOTEMAXCONNECT, "NOVRIX_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of connections "
     "has been reached",
     kServer},
    {NOVRIX_REMOTEADDRESSBLOCK, "NOVRIX_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     kServer},
    {NOVRIX_REMOTECALLBACK, "NOVRIX_REMOTECALLBACK", nullptr, kNone},
    {NOVRIX_REMOTECALLBACKERR, "NOVRIX_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     kServer},
    {NOVRIX_REMOTEVERSION, "NOVRIX_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     kServer},
    {NOVRIX_REMOTEINVLOGIN, "NOVRIX_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is "
     "invalid",
     kServer},
    {NOVRIX_REMOTENOTAUTH, "NOVRIX_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database "
     "server at '%s'",
     kUserDatabaseServer},
    {NOVRIX_REMOTENOTADMIN, "NOVRIX_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     kUserServer},
    {NOVRIX_REMOTEINVUSER, "NOVRIX_REMOTEINVUSER", "The user name is either invalid or blank", kNone},
    {NOVRIX_REMOTENOUSER, "NOVRIX_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     kUserServer},
    {NOVRIX_REMOTEDUPUSER, "NOVRIX_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     kUserServer},
    {NOVRIX_REMOTEINVDB, "NOVRIX_REMOTEINVDB", "The database name or directory is either invalid or blank", kNone},
    {NOVRIX_REMOTENODB, "NOVRIX_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     kDatabaseServer},
    {NOVRIX_REMOTEDUPDB, "NOVRIX_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     kDatabaseServer},
    {NOVRIX_REMOTEINVDBUSER, "NOVRIX_REMOTEINVDBUSER", "The database user name is either invalid or blank", kNone},
    {NOVRIX_REMOTENODBUSER, "NOVRIX_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     kUserDatabaseServer},
    {NOVRIX_REMOTEDUPDBUSER, "NOVRIX_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     kUserDatabaseServer},
    {NOVRIX_REMOTEINVREQUEST, "NOVRIX_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     kServer},
    {NOVRIX_IMPORTERROR, "NOVRIX_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     kTableText},
    {NOVRIX_EXPORTERROR, "NOVRIX_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     kTableText},
    {NOVRIX_SQLPARSE, "NOVRIX_SQLPARSE", "SQL error - %s", kText},
    {NOVRIX_OLDVERSION, "NOVRIX_OLDVERSION", "The table '%s' is not the correct version", kTable},
    {NOVRIX_SEARCHCOLREQD, "NOVRIX_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     kFieldIndexTable},
    {NOVRIX_TABLEEXISTS, "NOVRIX_TABLEEXISTS", "The table '%s' already exists", kTable},
    {NOVRIX_COMPRESS, "NOVRIX_COMPRESS", "Error compressing data", kNone},
    {NOVRIX_UNCOMPRESS, "NOVRIX_UNCOMPRESS", "Error uncompressing data", kNone},
    {NOVRIX_CANNOTLOADLDDRV, "NOVRIX_CANNOTLOADLDDRV",
     "The language driver for the table '%s' is not available or installed",
     kTable},
};

// The binary search below gives wrong answers on an unsorted table, and an entry out of place
// could simply seem to be missing, so the order is proved at compile time. Only a code lower than
// the one before it fails the check. Two equal neighbours pass, and a lookup would then return the
// first of them.
static_assert(std::is_sorted(std::begin(kEntries), std::end(kEntries),
                             [](const ErrorEntry& a, const ErrorEntry& b) { return a.code < b.code; }));

// The OS layer reports these engine codes by number.
static_assert(qv::kOSENOENT == NOVRIX_OSENOENT && qv::kOSEMFILE == NOVRIX_OSEMFILE &&
              qv::kOSEACCES == NOVRIX_OSEACCES && qv::kOSEBADF == NOVRIX_OSEBADF &&
              qv::kOSENOMEM == NOVRIX_OSENOMEM && qv::kOSENODEV == NOVRIX_OSENODEV &&
              qv::kOSENOTSAM == NOVRIX_OSENOTSAM && qv::kOSUNKNOWN == NOVRIX_OSUNKNOWN);

} // namespace

// Returns a pointer into the constant table, or null for a code that has no entry. The entry lives
// as long as the program, so a caller may keep the pointer and must not free it. Codes have gaps
// between them, so a null result is an ordinary outcome that each caller has to handle.
const ErrorEntry* FindErrorEntry(std::uint16_t code) {
  // The comparison takes an entry on the left and a bare code on the right, which lets lower_bound
  // search by number without building a dummy entry. It must order by the same member as the check
  // on the table above.
  const auto found = std::lower_bound(std::begin(kEntries), std::end(kEntries), code,
                                      [](const ErrorEntry& entry, std::uint16_t c) { return entry.code < c; });
  // lower_bound stops at the first entry whose code is not below the one asked for, so a code that
  // falls in a gap lands on the next higher entry and the equality test turns it away. A code
  // above the last entry gives the end position, which must be ruled out before it is
  // dereferenced.
  return found != std::end(kEntries) && found->code == code ? found : nullptr;
}

// A view over the table itself, with nothing copied, so it stays valid for the whole run and lists
// the entries in ascending code order. Those with a null message are included.
std::span<const ErrorEntry> ErrorEntries() { return kEntries; }

// Gives the constant's name as text: 8708 becomes NOVRIX_KEYORRECDELETED. A code without an entry
// gives an empty string and raises nothing, so a caller that wants to show something for unknown
// codes has to test for that.
String TranslateErrorConstant(std::uint16_t code) {
  const ErrorEntry* entry = FindErrorEntry(code);
  return entry != nullptr ? String(entry->constant) : String();
}

} // namespace novrix
