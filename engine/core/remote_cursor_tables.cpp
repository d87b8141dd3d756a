// Implements docs/remote-protocol.md, "Cursor requests", for locks, flushing and positioning on other cursors.
#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/filter.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/token_tree.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"

namespace novrix {

// --- Locks ---

void TRemoteCursor::UserWriteLockTable() {
  // The server is asked first and the local lock table follows, so an exception out of the request
  // leaves the client's own record of locks as it was. UserWriteUnlockTable keeps the same order,
  // and TableIsLocked relies on that record.
  Begin(REQUEST_WRITELOCKTABLE);
  Execute();
  Table().Locks().UserWriteLockTable();
}

void TRemoteCursor::UserWriteUnlockTable() {
  Begin(REQUEST_WRITEUNLOCKTABLE);
  Execute();
  Table().Locks().UserWriteUnlockTable();
}

void TRemoteCursor::UserWriteUnlockRecord(std::uint32_t recordNumber) {
  // This method tells the server only; it does not touch the local entries in Table().Locks() that
  // RecordIsLocked consults first.
  TRemoteClient& client = Begin(REQUEST_WRITEUNLOCKRECORD);
  client.PackValue<std::uint32_t>(recordNumber);
  Execute();
}

bool TRemoteCursor::UserLockSemaphore(std::int32_t n, bool lock) {
  // Locking and unlocking differ only in the request code; the payload is the same and the flag in
  // the reply is the result either way.
  TRemoteClient& client = Begin(lock ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE);
  client.PackValue<std::int32_t>(n);
  return FlagRequest(client);
}

bool TRemoteCursor::TableIsLocked() {
  // A lock known locally is answered without a round trip. A local "no" does not settle the
  // matter, so the server is asked then.
  if (Table().Locks().TableIsLocked()) return true;
  return FlagRequest(Begin(REQUEST_TABLEISLOCKED));
}

bool TRemoteCursor::RecordIsLocked() {
  // The number may be 0. In that case the cursor write-lock check below is skipped, but the plain
  // lookup and, on a LAN, the request still run with 0.
  const auto n = static_cast<std::uint32_t>(cursor_.GetPhysicalRecordNumber());
  TTableLocks& locks = Table().Locks();
  // The record a cursor of this process holds for its edit is known here; an Internet session asks nothing more.
  if (locks.RecordIsLocked(n) || (n != 0 && locks.CheckForCursorRecordWriteLock(n))) return true;
  if (!cursor_.GetIsLAN()) return false;
  TRemoteClient& client = Begin(REQUEST_RECORDISLOCKED);
  client.PackValue<std::uint32_t>(n);
  return FlagRequest(client);
}

// --- Buffers ---

void TRemoteCursor::FlushBuffers(bool force, bool adjust, bool dataChanged, bool indexChanged, bool blobChanged) {
  TRemoteClient& client = Begin(REQUEST_FLUSHBUFFERS);
  // The list order is the wire order. The flags are bare one-byte items without tags, so swapping
  // two of them would change what the server does without raising any error.
  for (const bool flag : {force, adjust, dataChanged, indexChanged, blobChanged}) client.PackFlag(flag);
  Execute();
}

void TRemoteCursor::FlushOSBuffers() {
  Begin(REQUEST_FLUSHOSBUFFERS);
  Execute();
}

// --- Positioning on another cursor's record ---

std::uint16_t TRemoteCursor::SetToDataCursor(TDataCursor& other) {
  TRemoteCursor* remote = other.Remote();
  // Without a remote side the other cursor has no server handle to send, so the answer is given
  // here and no request is begun.
  if (remote == nullptr) return NOVRIX_RECNOTFOUND;
  TRemoteClient& client = Begin(REQUEST_SETTOCURSOR);
  // Only the handle's Value travels, not its session number, so the server could not tell a stale
  // handle from a live one. The check therefore has to come before the value is packed.
  client.CheckCurrent(remote->handle_);
  client.PackValue<std::uint32_t>(remote->handle_.Value);
  PackPosition(client, *remote);
  return StatusRequest(client);
}

std::uint16_t TRemoteCursor::SetToRecordBuffer(std::span<const std::uint8_t> record, bool noChangeDetection) {
  TRemoteClient& client = Begin(REQUEST_SETTORECBUF);
  client.Pack(StoredRecord(record));
  client.PackFlag(noChangeDetection);
  return StatusRequest(client);
}

// --- Filters ---

void TRemoteCursor::AddFilter(TFilter& filter) {
  const bool callback = filter.IsCallback();
  // The kind of filter shapes both directions: a callback filter sends no expression and gets no
  // optimize level back, so the same `callback` value must guide the packing and the unpacking.
  TRemoteClient& client = Begin(callback ? REQUEST_ADDCALLBACKFILTER : REQUEST_ADDEXPRFILTER);
  if (!callback) {
    // The old-format conversion below rewrites the tree it is given, so it works on a copy and the
    // filter keeps its own expression intact.
    TExpTree copy = CopyExpressionTokens(filter.Expression());
    std::vector<std::uint8_t> packed;
    // A server at 30400 gets the current token format. One at 30300, the version assumed when none
    // is stated, gets the converted tree in the old format.
    if (ServerVersion() >= kVersionLockProtocol) {
      PackExpressionTokens(copy.get(), packed);
    } else {
      ConvertToOldExpressionTokens(copy.get());
      OldPackExpressionTokens(copy.get(), packed);
    }
    client.Pack(packed);
  }
  const TFilterSettings& settings = filter.Settings();
  client.PackFlag(settings.EvaluateAfter);
  client.PackFlag(settings.CostCheck);
  client.PackFlag(settings.Complement);
  TRemoteReply& reply = Execute();
  const auto handle = reply.UnpackValue<std::uint32_t>();
  TOptimizeLevel level = TOptimizeLevel::olNone;
  // A callback filter's reply is not read any further and its level stays olNone.
  if (!callback) {
    const auto value = reply.UnpackValue<std::uint8_t>();
    // The range is checked before the cast, so a byte above olFull never becomes an enum value.
    // SetRemote runs last, so a damaged reply leaves the filter without a new handle.
    if (value > static_cast<std::uint8_t>(TOptimizeLevel::olFull)) RaiseBadItem();
    level = static_cast<TOptimizeLevel>(value);
  }
  filter.SetRemote(handle, level);
}

void TRemoteCursor::FilterRequest(std::uint16_t code, std::uint32_t filterHandle) {
  // Serves requests whose only argument is a filter handle and whose reply is fresh cursor
  // information, which is taken in at once.
  TRemoteClient& client = Begin(code);
  client.PackValue<std::uint32_t>(filterHandle);
  UnpackCursorInfo(Execute());
}

// --- Tables ---

void TRemoteCursor::PackTextIndexParams(TRemoteClient& client, const std::vector<String>* stopWords,
                                        const TCharSet& spaceChars, const TCharSet& includeChars) {
  // No list and an empty list stay distinct: null sends -1, an empty vector sends 0. Three words
  // send 3 and then three text items. The two character sets follow in each case.
  client.PackValue<std::int32_t>(stopWords != nullptr ? static_cast<std::int32_t>(stopWords->size()) : -1);
  if (stopWords != nullptr) {
    for (const String& word : *stopWords) client.PackText(word);
  }
  client.PackText(CharSetToString(spaceChars));
  client.PackText(CharSetToString(includeChars));
}

TTextIndexParams TRemoteCursor::GetTextIndexParams() {
  TTextIndexParams params;
  // The list is engaged before the version test, so an older server, which is sent no request,
  // yields an empty stop-word list and default character sets.
  std::vector<String>& words = params.StopWords.emplace();
  if (ServerVersion() >= kVersionLockProtocol) {
    Begin(REQUEST_TEXTINDEXPARAMS);
    TRemoteReply& reply = Execute();
    // The stop words are a plain count and texts: a count of -1 is no list here but a damaged reply.
    const std::uint32_t count = reply.UnpackCount(0, reply.RemainingReplySize() / 4);
    // Each word takes at least the four bytes of its length, so with 48 bytes left after the
    // count, 12 words pass the check and 13 are refused before anything is allocated.
    for (std::uint32_t n = 0; n < count; ++n) words.push_back(reply.UnpackText());
    params.SpaceChars = StringToCharSet(reply.UnpackText());
    params.IncludeChars = StringToCharSet(reply.UnpackText());
  }
  return params;
}

// Packs the part that CreateTable and RestructureTable share. Items carry no names, so a change of
// order or width here alters both requests at once.
void TRemoteCursor::PackLayout(TRemoteClient& client, const TTableLayout& layout, const std::vector<String>* stopWords,
                               const TCharSet& spaceChars, const TCharSet& includeChars) {
  const TDataFileLayout& data = layout.Data;
  client.PackValue<std::uint16_t>(data.LanguageID);
  client.PackValue<std::uint16_t>(data.SortID);
  client.PackValue<std::uint16_t>(data.UserMajorVersion);
  client.PackValue<std::uint16_t>(data.UserMinorVersion);
  client.PackFlag(data.Encrypted);
  client.PackText(data.Password);
  client.PackText(data.Description);
  client.PackValue<std::uint16_t>(static_cast<std::uint16_t>(data.BlobBlockSize));
  client.PackValue<std::uint16_t>(static_cast<std::uint16_t>(data.Fields.size()));
  std::array<std::uint8_t, kFieldDefinitionSize> field{};
  for (const TFieldDefinition& definition : data.Fields) {
    EncodeFieldDefinition(definition, field);
    client.Pack(field);
  }
  // The count covers the secondary indexes only, although the primary definition is packed first:
  // with two secondary indexes the byte is 2 and three definitions follow.
  client.PackValue<std::uint8_t>(static_cast<std::uint8_t>(layout.Secondary.size()));
  std::array<std::uint8_t, kIndexDefinitionSize> index{};
  const auto packIndex = [&](const TIndexDefinition& definition) {
    EncodeIndexDefinition(definition, index);
    client.Pack(index);
  };
  packIndex(layout.Primary);
  for (const TIndexDefinition& definition : layout.Secondary) packIndex(definition);
  // For an older server the layout ends with the secondary indexes, and whatever the caller packs
  // next follows them directly.
  if (ServerVersion() >= kVersionLockProtocol) {
    packIndex(layout.TextIndex);
    PackTextIndexParams(client, stopWords, spaceChars, includeChars);
  }
}

void TRemoteCursor::CreateTable(const TTableStructure& structure, const TTextIndexParams* params, bool overwrite) {
  TRemoteClient& client = BeginOnTable(REQUEST_CREATETABLE);
  client.PackFlag(cursor_.IsTemporary());
  const TCharSet none;
  // Null params and params without StopWords both go out as "no list". The empty set `none` stands
  // in for missing character sets and outlives the call that refers to it.
  PackLayout(client, structure.Layout, params != nullptr && params->StopWords ? &*params->StopWords : nullptr,
             params != nullptr ? params->SpaceChars : none, params != nullptr ? params->IncludeChars : none);
  client.PackFlag(structure.NoPrimaryIndex);
  client.PackFlag(overwrite);
  Execute();
}

void TRemoteCursor::RestructureTable(const TTableStructure& structure, bool absentPrimaryAllowed,
                                     std::int32_t lastRecordID, const std::vector<String>* stopWords,
                                     const TCharSet& spaceChars, const TCharSet& includeChars, bool noBackup,
                                     bool progressWanted, bool dataLostWanted) {
  TRemoteClient& client = BeginOnTable(REQUEST_RESTRUCTURETABLE);
  PackLayout(client, structure.Layout, stopWords, spaceChars, includeChars);
  client.PackFlag(absentPrimaryAllowed);
  client.PackValue<std::int32_t>(lastRecordID);
  client.PackFlag(noBackup);
  client.PackFlag(progressWanted);
  client.PackFlag(dataLostWanted);
  Execute();
}

void TRemoteCursor::DeleteTable() {
  BeginOnTable(REQUEST_DELETETABLE);
  Execute();
}

void TRemoteCursor::RenameTable(std::string_view newName) {
  TRemoteClient& client = BeginOnTable(REQUEST_RENAMETABLE);
  client.PackText(newName);
  Execute();
}

void TRemoteCursor::EmptyTable() {
  Begin(REQUEST_EMPTYTABLE);
  Execute();
  // The cursor information is read from saved_ once Execute has returned, so no other request may
  // run between the two.
  UnpackCursorInfo(saved_);
}

// --- Indexes ---

void TRemoteCursor::TakeIndexChange() {
  // The server changed the table's indexes: its header replaces the one the client holds.
  TIndexFile& indexFile = Table().IndexFile();
  // The reads follow the order of the reply: static table information, cursor information, index
  // position. Each starts where the one before it stopped, so none can be moved or left out.
  TReplyItems items(saved_);
  indexFile.UnpackStaticTableInfo(items);
  UnpackCursorInfo(saved_);
  cursor_.TakeIndexPosition(ReadIndexPosition(saved_));
}

void TRemoteCursor::AddIndex(TIndexDefinition& definition, bool primary, bool forServer) {
  TRemoteClient& client = Begin(primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX);
  std::array<std::uint8_t, kIndexDefinitionSize> image{};
  EncodeIndexDefinition(definition, image);
  client.Pack(image);
  client.PackFlag(forServer);
  Execute();
  // This must follow Execute, because it reads the reply kept in saved_; the other index methods
  // end the same way.
  TakeIndexChange();
}

void TRemoteCursor::DeleteIndex(std::string_view name, bool compact) {
  TRemoteClient& client = Begin(REQUEST_DELETEINDEX);
  client.PackText(name);
  client.PackFlag(compact);
  Execute();
  TakeIndexChange();
}

void TRemoteCursor::DeleteAllIndexes() {
  Begin(REQUEST_DELETEALLINDEXES);
  Execute();
  TakeIndexChange();
}

void TRemoteCursor::SetIndexName(std::string_view name) {
  // Choosing another index is handled like a change of indexes: the reply brings the header, the
  // cursor information and the position in the chosen index.
  Begin(REQUEST_SETINDEXNAME).PackText(name);
  Execute();
  TakeIndexChange();
}

} // namespace novrix
