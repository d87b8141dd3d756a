// Implements docs/remote-protocol.md, "Cursor requests" and "Cursor information", for the client.
#include "engine/core/remote_cursor.h"

#include <algorithm>
#include <array>
#include <utility>
#include <initializer_list>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_positions.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/token_tree.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/reply_source.h"

namespace novrix {

namespace {

// Requests that never move the cursor leave the last request as it was, so that a read-ahead survives them.
bool KeepsLastRequest(std::uint16_t code) {
  // Execute leaves saved_ alone for these codes, so their replies have to be read from the
  // reference it returns, as CloneOnServer does. Reading saved_ instead would take items of an
  // older reply.
  switch (code) {
  case REQUEST_CLONECURSOR:
  case REQUEST_FLUSHBUFFERS:
  case REQUEST_FLUSHOSBUFFERS:
  case REQUEST_TABLEISLOCKED:
  case REQUEST_RECORDISLOCKED:
  case REQUEST_CALLBACKRESPONSE:
  case REQUEST_BEGINBUFFERLOAD:
  case REQUEST_ENDBUFFERLOAD:
  case REQUEST_BEGINBUFFERSAVE:
  case REQUEST_TEXTINDEXPARAMS:
    return true;
  default:
    // Both ranges include their ends and rest on the numeric order of the request codes: a code
    // given a number inside one of them is treated as not moving the cursor.
    return (code >= REQUEST_WRITEUNLOCKTABLE && code <= REQUEST_GETDATAHEADER) ||
           (code >= REQUEST_SUPPRESSAUTOINC && code <= REQUEST_ADDCALLBACKFILTER);
  }
}

// The answer to a callback reply that waits for one: request 75 with one byte per flag.
void Answer(TRemoteClient& client, std::initializer_list<bool> flags) {
  // Bypasses Begin and Execute: no handle is packed and lastRequestCode_ stays that of the request
  // still being served. The answer is only built here; ServeCallback returns true to tell its
  // caller that there is one.
  client.SetRequestCode(REQUEST_CALLBACKRESPONSE);
  client.BeginPack();
  for (const bool flag : flags) client.PackFlag(flag);
  client.EndPack();
}

// Hands the status back so that a caller can clear its buffer and return in one statement. An
// empty buffer is fine.
std::uint16_t Cleared(std::span<std::uint8_t> buffer, std::uint16_t status) {
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  return status;
}

} // namespace

// Creation cannot go through Begin, because there is no cursor handle yet: the request carries the
// directory's handle instead. With `noRemoteCreate` handle_ stays at its initial value until
// CloneOnServer or UnpackResultSetInfo sets it.
TRemoteCursor::TRemoteCursor(TDataCursor& cursor, bool noRemoteCreate) : cursor_(cursor) {
  if (noRemoteCreate) return;
  TRemoteClient& client = Client();
  const TServerHandle& directory = cursor_.Directory().ServerHandle();
  client.CheckCurrent(directory);
  client.CheckForConnection();
  client.SetRequestCode(REQUEST_CREATECURSOR);
  client.BeginPack();
  client.PackValue<std::uint32_t>(directory.Value);
  Execute();
  handle_ = client.Stamp(saved_.UnpackValue<std::uint32_t>());
}

TRemoteClient& TRemoteCursor::Client() const { return cursor_.Directory().Session().Client(); }

// Callers get a reference, so a closed cursor has to end in the error before the null pointer is
// dereferenced.
TDataTable& TRemoteCursor::Table() const {
  if (cursor_.Table() == nullptr) cursor_.Raise(NOVRIX_NOCURRREC);
  return *cursor_.Table();
}

std::int64_t TRemoteCursor::ServerVersion() const { return Client().ServerEngineVersion(); }

// A count of 0 or -5 is stored as 1. A new size counts from the next read request that is sent;
// answers still waiting in saved_ are used up first.
void TRemoteCursor::SetRemoteReadSize(std::int32_t count) { remoteReadSize_ = std::max(count, 1); }

std::int32_t TRemoteCursor::GetRecordNumber() const {
  return static_cast<std::int32_t>(cursor_.ServerPosition().LogicalRecordNumber);
}

std::int32_t TRemoteCursor::GetPhysicalRecordNumber() const {
  return static_cast<std::int32_t>(cursor_.ServerPosition().PhysicalRecordNumber);
}

std::vector<std::uint8_t> TRemoteCursor::GetBookmark() {
  // The result has the cursor's bookmark size whatever the server sent: with a size of 16 and 10
  // stored bytes, six zeros follow, and a longer stored bookmark is cut. After Close it is zeros
  // throughout.
  std::vector<std::uint8_t> bookmark(cursor_.GetBookmarkSize(), 0);
  std::copy_n(bookmark_.begin(), std::min(bookmark.size(), bookmark_.size()), bookmark.begin());
  return bookmark;
}

// --- Messaging ---

TRemoteClient& TRemoteCursor::Begin(std::uint16_t code) {
  // The message is left open on return: the caller packs its further items after the handle, in
  // the order the server reads them, and Execute ends the packing. Nothing else may start a
  // request on this client in between.
  TRemoteClient& client = Client();
  client.CheckCurrent(handle_);
  client.CheckForConnection();
  client.SetRequestCode(code);
  client.BeginPack();
  client.PackValue<std::uint32_t>(handle_.Value);
  return client;
}

TRemoteClient& TRemoteCursor::BeginAtPosition(std::uint16_t code) {
  TRemoteClient& client = Begin(code);
  PackPosition(client, *this);
  return client;
}

TRemoteClient& TRemoteCursor::BeginOnTable(std::uint16_t code) {
  TRemoteClient& client = Begin(code);
  client.PackText(cursor_.TableName());
  client.PackFlag(cursor_.InMemory());
  return client;
}

void TRemoteCursor::PackPosition(TRemoteClient& client, TRemoteCursor& of) {
  client.Pack(of.GetBookmark());
  client.PackFlag(of.cursor_.Bof());
  client.PackFlag(of.cursor_.Eof());
}

// The flag is read from what Execute returns, so this works both for requests that keep the
// read-ahead and for those that replace saved_.
bool TRemoteCursor::FlagRequest(TRemoteClient& /*client*/) { return Execute().UnpackFlag(); }

// Reads saved_ directly, so it suits just the codes for which KeepsLastRequest is false. The
// cursor information is taken for a status other than 0 too.
std::uint16_t TRemoteCursor::StatusRequest(TRemoteClient& /*client*/) {
  Execute();
  const auto status = saved_.UnpackValue<std::uint16_t>();
  UnpackCursorInfo(saved_);
  return status;
}

TRemoteReply& TRemoteCursor::Execute() {
  TRemoteClient& client = Client();
  client.EndPack();
  // Read before sending, because a callback served during SendReceive sets another request code on
  // the same client (Answer).
  const std::uint16_t code = client.GetRequestCode();
  // A request that does not move the cursor leaves the private copy to the read-ahead it may hold.
  const bool keeps = KeepsLastRequest(code);
  if (!keeps) {
    lastRequestCode_ = code;
    // A reply that does not arrive leaves nothing to read ahead from.
    saved_ = TRemoteReply();
  }
  // Passing this cursor as the handler lets ServeCallback run inside the call, before the final
  // reply is there.
  client.SendReceive(this);
  client.CheckForDataError();
  // This is the session's own reply and not a copy, so the caller has to read it before another
  // request goes out on the client.
  if (keeps) return client.Reply();
  SaveReceiveBuffer();
  return saved_;
}

void TRemoteCursor::SaveReceiveBuffer() { saved_ = Client().Reply(); }

void TRemoteCursor::UnpackCursorInfo(TRemoteReply& reply) {
  TPositionBlock indexBlock{};
  TPositionBlock physicalBlock{};
  reply.UnpackExact(indexBlock);
  reply.UnpackExact(physicalBlock);
  const TIndexPositionBlock index = UnpackIndexPosition(indexBlock);
  const TPhysicalPositionBlock physical = UnpackPhysicalPosition(physicalBlock);
  const auto count = reply.UnpackValue<std::uint32_t>();
  TReplyItems items(reply);
  const TDataTable::TVariableInfo variable = TDataTable::ReadVariableTableInfo(items);
  const auto bookmark = reply.UnpackView();
  // The limit here is the largest key the cursor can take, not this cursor's bookmark size;
  // GetBookmark does the fitting to that size.
  if (bookmark.size() > kRangeKeySize) RaiseBadItem();
  const bool bof = reply.UnpackFlag();
  const bool eof = reply.UnpackFlag();
  // Applying starts here, after the last read. Table() goes first because it raises for a closed
  // cursor, which then still has its old position, count and bookmark.
  Table().TakeVariableTableInfo(variable);
  cursor_.TakeServerPosition({index.LogicalRecordNumber, index.KeyPosition, index.IndexLevel,
                              physical.PhysicalRecordNumber, bof, eof});
  serverRecordCount_ = count;
  // Copied, because the next request replaces the reply that the view came from.
  bookmark_.assign(bookmark.begin(), bookmark.end());
}

void TRemoteCursor::PositionRequest(TRemoteClient& /*client*/) {
  Execute();
  UnpackCursorInfo(saved_);
}

// --- Result cursors of statements ---

void TRemoteCursor::UnpackResultSetInfo(TRemoteReply& reply) {
  const auto handle = reply.UnpackValue<std::uint32_t>();
  const String name = reply.UnpackText();
  bool flags[5];
  // The flags are gathered before anything is set, so a reply that breaks off leaves the handle
  // and the cursor's properties unchanged.
  for (bool& flag : flags) flag = reply.UnpackFlag();
  handle_ = Client().Stamp(handle);
  cursor_.SetTableName(name);
  cursor_.SetExclusive(flags[0]);
  cursor_.SetInMemory(flags[1]);
  cursor_.SetIsTemporary(flags[2]);
  cursor_.SetIsResultSet(flags[3]);
  cursor_.SetIsSourceTable(flags[4]);
}

void TRemoteCursor::UnpackResultSetFields(TRemoteReply& reply) {
  const std::uint32_t count = reply.UnpackCount(kFieldDefinitionSize, kMaxFieldCount);
  const bool expressions = ServerVersion() >= kVersionSessionInfoText;
  std::vector<TFieldDefinition> fields;
  // Expressions wait here with their one-based field numbers until the mapping is set, since
  // SetFieldExpression addresses a field of that mapping.
  std::vector<std::pair<std::uint16_t, TExpTree>> computed;
  fields.reserve(count);
  std::array<std::uint8_t, kFieldDefinitionSize> image{};
  for (std::uint32_t n = 1; n <= count; ++n) {
    reply.UnpackExact(image);
    fields.push_back(DecodeFieldDefinition(image));
    // In these cases no expression follows the definition in the reply; reading one would consume
    // the start of the next field.
    if (!expressions || !fields.back().Computed) continue;
    const auto size = reply.UnpackValue<std::uint32_t>();
    const auto packed = reply.UnpackView();
    // The announced byte count and the item's real length have to agree: 40 announced with 38
    // bytes delivered is a bad item, found before the tokens are unpacked.
    if (packed.size() != size) RaiseBadItem();
    TExpTree tree;
    UnpackExpressionTokens(packed, tree);
    // The cast loses nothing, because UnpackCount has limited the count to kMaxFieldCount.
    computed.emplace_back(static_cast<std::uint16_t>(n), std::move(tree));
  }
  cursor_.SetFieldMapping(fields);
  for (auto& [field, tree] : computed) {
    // A computed field whose packed expression gave no tree stays in the mapping without one.
    if (tree != nullptr) cursor_.SetFieldExpression(field, std::move(tree));
  }
}

// --- Open, close, clone ---

bool TRemoteCursor::StaticInfoExpected() const {
  // This has to agree with what the server put into the reply. A wrong answer would make Open skip
  // or consume items wrongly, and TakeOpenPosition, which reads on from the same place, would then
  // take the wrong bytes.
  const TDataTable& table = Table();
  const std::int64_t version = ServerVersion();
  if (version >= kVersionStaticInfoAll) {
    // Static information comes when exactly one of the two flags is set, or else when the client's
    // use count is 1. A plain cursor has neither flag, so with a use count of 2 it expects none.
    return cursor_.IsResultSet() != cursor_.IsSourceTable() || table.ClientUseCount() == 1;
  }
  if (version >= kVersionStaticInfo) return table.UseCount() == 1;
  return true;
}

void TRemoteCursor::Open(bool alreadyOpenOnServer) {
  if (!alreadyOpenOnServer) {
    TRemoteClient& client = Begin(REQUEST_OPENCURSOR);
    client.PackText(cursor_.TableName());
    client.PackFlag(cursor_.Exclusive());
    client.PackFlag(cursor_.ReadOnly());
    client.PackFlag(cursor_.InMemory());
    Execute();
  }
  // For a clone, saved_ was filled by CloneOnServer and its handle already read. Either way Open
  // leaves the reply partly read, and TakeOpenPosition continues with the rest, so no request that
  // replaces saved_ may come between the two.
  if (StaticInfoExpected()) {
    TReplyItems items(saved_);
    Table().UnpackStaticTableInfo(items, ServerVersion());
  }
}

std::uint8_t TRemoteCursor::TakeOpenPosition() {
  UnpackCursorInfo(saved_);
  return ReadIndexPosition(saved_);
}

std::uint8_t TRemoteCursor::ReadIndexPosition(TRemoteReply& reply) {
  const auto position = reply.UnpackValue<std::uint8_t>();
  const std::uint8_t count = Table().IndexFile().GetIndexCount();
  // With three indexes, 0 to 3 pass and 4 is a bad item, unless it equals one of the three special
  // values, which are tested by themselves because they need not lie within the index count.
  if (position > count && position != kDeletedSlot && position != kTextSlot && position != kNoIndexPos) {
    RaiseBadItem();
  }
  return position;
}

void TRemoteCursor::Close() {
  // A cursor of an earlier server session is closed here only: the server let go of it with that session.
  if (!cursor_.IsResultSet() && Client().IsCurrent(handle_)) {
    Begin(REQUEST_CLOSECURSOR);
    Execute();
  }
  // Forgetting the code and the reply keeps a later open from being answered with records read
  // ahead before the close. handle_ stays, because opening again and Free both need it.
  lastRequestCode_ = 0;
  saved_ = TRemoteReply();
  bookmark_.clear();
  serverRecordCount_ = 0;
}

void TRemoteCursor::Free() noexcept {
  // A handle of 0 means that the server never gave one, as when a clone failed before its reply. A
  // result cursor sends nothing here, as in Close.
  if (cursor_.IsResultSet() || handle_.Value == 0 || !Client().IsCurrent(handle_)) return;
  try {
    Begin(REQUEST_FREECURSOR);
    Execute();
  } catch (...) {
    // The server frees what its session held when the session ends.
  }
}

void TRemoteCursor::CloneOnServer(TRemoteCursor& clone) {
  Client().CheckForConnection();
  BeginAtPosition(REQUEST_CLONECURSOR);
  // The reply goes into the clone, whose Open(true) and TakeOpenPosition read what follows the
  // handle. This cursor's saved_ is not touched, so its read-ahead outlives the cloning.
  clone.saved_ = Execute();
  clone.handle_ = Client().Stamp(clone.saved_.UnpackValue<std::uint32_t>());
}

void TRemoteCursor::Refresh() { PositionRequest(BeginAtPosition(REQUEST_REFRESH)); }

void TRemoteCursor::SuppressAutoInc(bool value) {
  // The code lies in the second range of KeepsLastRequest, so records read ahead stay usable after
  // this call.
  Begin(REQUEST_SUPPRESSAUTOINC).PackFlag(value);
  Execute();
}

// --- Navigation ---

void TRemoteCursor::SetToBegin() { PositionRequest(Begin(REQUEST_SETTOBEGIN)); }

// The target does not depend on where the cursor stands, so no bookmark is sent; the reply brings
// the new position.
void TRemoteCursor::SetToEnd() { PositionRequest(Begin(REQUEST_SETTOEND)); }

bool TRemoteCursor::SetToRecordNumber(std::int32_t n) {
  TRemoteClient& client = Begin(REQUEST_SETTORECNO);
  client.PackValue<std::int32_t>(n);
  PositionRequest(client);
  // Whether the cursor got there, as a local cursor tells: a number beyond the records leaves it at BOF or EOF.
  return cursor_.GetRecordNumber() == n;
}

std::span<const std::uint8_t> TRemoteCursor::BookmarkKey(std::span<const std::uint8_t> bookmark) const {
  const std::uint16_t size = cursor_.GetBookmarkSize();
  // With a bookmark size of 24, a buffer of 20 bytes raises and one of 30 gives its first 24. The
  // result is a view of the caller's memory.
  if (bookmark.size() < size) cursor_.Raise(NOVRIX_OUTOFRANGE);
  return bookmark.first(size);
}

bool TRemoteCursor::SetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool /*noChangeDetection*/) {
  // Checked before Begin, so a bookmark that is too short raises before a request is started.
  const auto key = BookmarkKey(bookmark);
  TRemoteClient& client = Begin(REQUEST_SETTOBOOKMARK);
  client.Pack(key);
  client.PackFlag(keepFlags);
  Execute();
  const bool found = saved_.UnpackFlag();
  // The position follows the flag in the reply whether or not the bookmark was found, and it is
  // taken in both cases.
  UnpackCursorInfo(saved_);
  return found;
}

std::span<const std::uint8_t> TRemoteCursor::StoredRecord(std::span<const std::uint8_t> record) const {
  const std::uint16_t size = cursor_.GetPhysicalRecordSize();
  if (record.size() < size) cursor_.Raise(NOVRIX_OUTOFRANGE);
  return record.first(size);
}

void TRemoteCursor::TakeRecord(std::span<std::uint8_t> buffer) {
  const auto record = saved_.UnpackView();
  // The item is read and checked even when the caller passes no buffer, so that reading goes on at
  // the next item.
  if (record.size() != cursor_.GetPhysicalRecordSize()) RaiseBadItem();
  if (buffer.empty()) return;
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  // A 100-byte record in a 120-byte buffer is followed by 20 zeros; a buffer of 60 bytes gets the
  // first 60.
  std::copy_n(record.begin(), std::min(record.size(), buffer.size()), buffer.begin());
  cursor_.CalculateExpressionFields(buffer);
}

std::uint16_t TRemoteCursor::ReadAnswer(std::span<std::uint8_t> buffer) {
  const auto status = saved_.UnpackValue<std::uint16_t>();
  UnpackCursorInfo(saved_);
  if (status != 0) {
    // An answer without a record still carries a record item. Skipping it leaves saved_ at the
    // start of the next answer, or at its end, which is what ReadRecord tests.
    saved_.SkipUnpack();
    return Cleared(buffer, status);
  }
  TakeRecord(buffer);
  return 0;
}

std::uint16_t TRemoteCursor::GetCurrentRecord(std::span<std::uint8_t> buffer, bool lock) {
  TRemoteClient& client = BeginAtPosition(REQUEST_GETCURRECORD);
  client.PackFlag(lock);
  if (lock) client.Pack(StoredRecord(buffer));
  Execute();
  const std::uint16_t status = ReadAnswer(buffer);
  // This has to follow ReadAnswer, which has just set the position whose physical record number is
  // noted as locked.
  if (status == 0 && lock && Pessimistic() && cursor_.UsesLocks()) {
    cursor_.HoldRecordLock(cursor_.ServerPosition().PhysicalRecordNumber);
  }
  return status;
}

// If the read size is 10 and the server delivers ten answers, the first call sends a request and
// takes one of them, the next nine calls read from saved_, and the eleventh asks again.
std::uint16_t TRemoteCursor::ReadRecord(std::uint16_t code, std::span<std::uint8_t> buffer) {
  // ReadMoreRecords: the rest of a reply to the same request answers without asking the server.
  if (lastRequestCode_ == code && !saved_.AtEnd()) return ReadAnswer(buffer);
  // A change of direction ends up here as well, since the code differs from the last one. The
  // answers left over are dropped by Execute, and the server starts from the position sent, not
  // from the end of its read-ahead.
  TRemoteClient& client = BeginAtPosition(code);
  client.PackValue<std::int32_t>(remoteReadSize_);
  Execute();
  return ReadAnswer(buffer);
}

std::uint16_t TRemoteCursor::GetNextRecord(std::span<std::uint8_t> buffer) {
  return ReadRecord(REQUEST_GETNEXTRECORD, buffer);
}

std::uint16_t TRemoteCursor::GetPriorRecord(std::span<std::uint8_t> buffer) {
  return ReadRecord(REQUEST_GETPRIORRECORD, buffer);
}

std::uint16_t TRemoteCursor::CloneCurrentRecord(std::span<std::uint8_t> buffer) {
  BeginAtPosition(REQUEST_CLONECURRECORD);
  Execute();
  return ReadAnswer(buffer);
}

// --- Record changes ---

bool TRemoteCursor::Pessimistic() const {
  return cursor_.Directory().Session().LockProtocol() == TLockProtocol::lpPessimistic;
}

void TRemoteCursor::DropRecordLock(std::uint32_t recordNumber) {
  // 0 stands for no locked record, so callers can pass LockedRecord() without testing it.
  if (recordNumber != 0) cursor_.ReleaseRecordLock(recordNumber);
}

void TRemoteCursor::AppendRecord(std::span<std::uint8_t> record, bool reposition) {
  cursor_.CheckNotReadOnly();
  cursor_.CheckRecordValidity(record);
  // TakeRecord overwrites `record` with the server's version, whose BLOB fields hold the server's
  // handles. This copy is what TakePostedBlobs restores the client's handles from.
  const std::vector<std::uint8_t> asSent(record.begin(), record.end());
  TRemoteClient& client = Begin(REQUEST_APPENDRECORD);
  PackPostedRecord(client, record);
  client.PackFlag(reposition);
  PackPostedBlobs(client);
  Execute();
  // In the reply to a post the record comes before the cursor information, the reverse of
  // ReadAnswer. Passing just the physical record size keeps TakeRecord from zeroing bytes of the
  // caller's buffer beyond it.
  TakeRecord(record.first(cursor_.GetPhysicalRecordSize()));
  UnpackCursorInfo(saved_);
  TakePostedBlobs(asSent, record);
}

void TRemoteCursor::ModifyRecord(std::span<std::uint8_t> record, bool unlock, bool reposition) {
  cursor_.CheckNotReadOnly();
  cursor_.CheckRecordValidity(record);
  // Noted before the request, so that the lock dropped at the end is the one held when the post
  // began, whatever the reply does to the cursor.
  const std::uint32_t locked = cursor_.LockedRecord();
  const std::vector<std::uint8_t> asSent(record.begin(), record.end());
  TRemoteClient& client = BeginAtPosition(REQUEST_MODIFYRECORD);
  PackPostedRecord(client, record);
  client.PackFlag(unlock);
  client.PackFlag(reposition);
  PackPostedBlobs(client);
  Execute();
  TakeRecord(record.first(cursor_.GetPhysicalRecordSize()));
  UnpackCursorInfo(saved_);
  TakePostedBlobs(asSent, record);
  // Reached only when the server accepted the change; after an error the lock stays noted as held.
  if (unlock && Pessimistic()) DropRecordLock(locked);
}

void TRemoteCursor::DeleteRecord(std::span<std::uint8_t> record, bool reposition) {
  cursor_.CheckNotReadOnly();
  // UnpackCursorInfo replaces the position. If record 7 is deleted and the cursor then stands on
  // 8, the lock test below still has to compare 7.
  const std::uint32_t deleted = cursor_.ServerPosition().PhysicalRecordNumber;
  TRemoteClient& client = BeginAtPosition(REQUEST_DELETERECORD);
  client.Pack(StoredRecord(record));
  client.PackFlag(reposition);
  Execute();
  UnpackCursorInfo(saved_);
  if (deleted == cursor_.LockedRecord()) DropRecordLock(deleted);
  // Values kept by the client belonged to the deleted record: they go on both sides.
  if (ClientSideBlobs() && Table().HasBlobFields()) cursor_.FreeAllBlobs(true, false);
}

void TRemoteCursor::CancelRecord() {
  // An older server is sent nothing; for it, cancelling is just the lock bookkeeping below.
  if (ServerVersion() >= kVersionCancelRecord) {
    Begin(REQUEST_CANCELRECORD);
    Execute();
  }
  // The cursor clears its changed mark under optimistic locking.
  if (Pessimistic()) DropRecordLock(cursor_.LockedRecord());
}

// --- Find and ranges ---

bool TRemoteCursor::Find(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
                         std::uint8_t partialLength, std::span<std::uint8_t> result) {
  if (source.empty()) return false;
  TRemoteClient& client = Begin(REQUEST_FIND);
  client.PackFlag(isKey);
  // A key may be shorter than the key size and is cut when longer: with a size of 40, 12 bytes go
  // as 12 and 60 as 40. A record has to have its full physical size, or StoredRecord raises.
  client.Pack(isKey ? source.first(std::min<std::size_t>(source.size(), cursor_.KeySize())) : StoredRecord(source));
  client.PackValue<std::int32_t>(fieldCount);
  client.PackFlag(nearest);
  client.PackValue<std::uint8_t>(partialLength);
  Execute();
  const bool found = saved_.UnpackFlag();
  UnpackCursorInfo(saved_);
  // The record item is read for a failed search too. An empty `result` discards it.
  TakeRecord(result);
  return found;
}

void TRemoteCursor::SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                             std::span<const std::uint8_t> high, std::int32_t highFields) {
  const auto bound = [&](std::span<const std::uint8_t> value) {
    // An empty bound goes out as an empty item. Without this test StoredRecord would raise for it
    // when the bounds are records.
    if (value.empty()) return value;
    return isKey ? value.first(std::min<std::size_t>(value.size(), cursor_.KeySize())) : StoredRecord(value);
  };
  TRemoteClient& client = Begin(REQUEST_SETRANGE);
  client.PackFlag(isKey);
  client.Pack(bound(low));
  client.PackValue<std::int32_t>(lowFields);
  client.Pack(bound(high));
  client.PackValue<std::int32_t>(highFields);
  PositionRequest(client);
}

void TRemoteCursor::ResetRange() { PositionRequest(Begin(REQUEST_RESETRANGE)); }

// --- Callback replies ---

bool TRemoteCursor::ServeCallback(std::uint16_t type, TRemoteClient& client) {
  TDataCursor& cursor = cursor_;
  // Callback items are read from the client itself, because saved_ does not yet hold the reply to
  // the running request. The result tells whether an answer was packed.
  switch (static_cast<TRemoteCallbackType>(type)) {
  case TRemoteCallbackType::Password: {
    Answer(client, {cursor.AskForPassword()});
    return true;
  }
  case TRemoteCallbackType::Filter: {
    std::vector<std::uint8_t> record(cursor.GetPhysicalRecordSize());
    client.UnpackExact(record);
    const auto number = client.UnpackValue<std::uint32_t>();
    // The first callback filter decides and later ones are not asked. If the cursor has none, the
    // answer is that the record does not pass.
    bool passes = false;
    for (std::size_t n = 0; n < cursor.FilterCount(); ++n) {
      const TFilter& filter = cursor.FilterAt(n);
      if (!filter.IsCallback()) continue;
      passes = filter.Callback()(filter.UserData(), cursor, record, number);
      break;
    }
    Answer(client, {passes});
    return true;
  }
  case TRemoteCallbackType::RepairProgress: {
    // The text is unpacked in a statement of its own, because C++ does not fix the order in which
    // arguments are evaluated and the number comes after it in the reply.
    const String step = client.UnpackText();
    cursor.DoRepairProgress(step, client.UnpackValue<std::uint16_t>());
    return false;
  }
  case TRemoteCallbackType::RepairLog:
    cursor.DoRepairLog(client.UnpackText());
    return false;
  case TRemoteCallbackType::IndexProgress:
    cursor.DoIndexProgress(client.UnpackValue<std::uint16_t>());
    return false;
  case TRemoteCallbackType::CopyProgress:
    cursor.DoCopyProgress(client.UnpackValue<std::uint16_t>());
    return false;
  case TRemoteCallbackType::OptimizeProgress:
    cursor.DoOptimizeProgress(client.UnpackValue<std::uint16_t>());
    return false;
  case TRemoteCallbackType::RestructureProgress:
    cursor.DoRestructureProgress(client.UnpackValue<std::uint16_t>());
    return false;
  case TRemoteCallbackType::DataLost: {
    const auto cause = client.UnpackValue<std::uint8_t>();
    const String context = client.UnpackText();
    // Both flags start with the server's values, go through the cursor's callback, and are sent
    // back in the same order.
    bool continueOn = client.UnpackFlag();
    bool stopAsking = client.UnpackFlag();
    cursor.DoDataLost(cause, context, continueOn, stopAsking);
    Answer(client, {continueOn, stopAsking});
    return true;
  }
  case TRemoteCallbackType::UpgradeProgress: {
    const String step = client.UnpackText();
    cursor.DoUpgradeProgress(step, client.UnpackValue<std::uint16_t>());
    return false;
  }
  case TRemoteCallbackType::UpgradeLog:
    cursor.DoUpgradeLog(client.UnpackText());
    return false;
  case TRemoteCallbackType::ImportProgress:
    cursor.DoImportProgress(client.UnpackValue<std::uint16_t>());
    return false;
  case TRemoteCallbackType::ExportProgress:
    cursor.DoExportProgress(client.UnpackValue<std::uint16_t>());
    return false;
  }
  // A type without a case above ends here, with nothing unpacked and no answer packed.
  return false;
}

} // namespace novrix
