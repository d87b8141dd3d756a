// The server's cursor and table requests (docs/remote-protocol.md, "Cursor requests"): each runs the local call on a
// cursor of the session's server-side directory and answers with what the client reads back. Cursors are kept under
// the handles the server gives (`TServerSession::Objects`).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_positions.h"
#include "engine/core/remote_protocol.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/token_tree.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"
#include "engine/support/word_lists.h"
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

namespace {

// The most records one read-ahead request answers with.
constexpr std::int32_t kMaxReadAhead = 1000;

// The version that decides which items requests and replies hold. A wrong answer here would shift
// the reading of the items that follow.
std::int64_t ServerVersion(const TServerCall& call) {
  return call.Server.Options().Version.value_or(kDefaultServerVersion);
}

// Handles count up from the session's NextHandle, so a freed number is not given out again while
// counting goes on. The session's entry owns the cursor until FreeCursor erases it.
std::uint32_t NewHandle(TServerSession& session, std::shared_ptr<TDataCursor> cursor) {
  const std::uint32_t handle = session.NextHandle++;
  session.Objects[handle] = std::move(cursor);
  return handle;
}

// Looks in the calling session alone, so a handle given to another session is not found through
// this one. The returned reference outlives the temporary shared pointer because the entry in
// Objects keeps the cursor alive.
TDataCursor& CursorOf(TServerCall& call, std::uint32_t handle) {
  TServerSession& session = call.NeedSession();
  const auto it = session.Objects.find(handle);
  if (it == session.Objects.end()) throw TServerError{NOVRIX_REMOTEINVREQUEST, "no such cursor"};
  return *std::static_pointer_cast<TDataCursor>(it->second);
}

// Asks the client's password callback through a callback reply of type 0. The client's callback may add the
// password to the session (request 7, served while the answer is awaited); its answer tells whether it did.
bool AskClientPassword(std::uintptr_t userData, TDataCursor&) {
  // userData is the address of the running TServerCall, as registered by Cursor. The last
  // argument, true, asks for an answer and waits for it, where the progress reports pass false.
  const std::optional<Bytes> answer =
      reinterpret_cast<TServerCall*>(userData)->Callback(0, TItemWriter(), true);
  TItemReader reader(*answer);
  return reader.Flag();
}

// The cursor a request names. Its callbacks, callback filters among them, report to this request's client, and an
// encrypted table whose password the session lacks asks the client.
TDataCursor& Cursor(TServerCall& call, std::uint32_t& handle) {
  // The handle is the first item of these requests, so a handler calls Cursor before it reads
  // anything else.
  handle = call.Items.Value<std::uint32_t>();
  TDataCursor& cursor = CursorOf(call, handle);
  const auto data = reinterpret_cast<std::uintptr_t>(&call);
  // Repeated for each request, since the address of the call changes with it: a cursor still
  // holding an earlier address would report to a call that has ended.
  cursor.CheckCallbacks(data);
  cursor.SetPasswordCallback(data, AskClientPassword);
  return cursor;
}

// For the handlers that need the cursor but not its number.
TDataCursor& Cursor(TServerCall& call) {
  std::uint32_t handle = 0;
  return Cursor(call, handle);
}

// Gives back the table lock that an image's begin request left for cursor `handle` (TServerSession::Images): the
// read lock of a load, the write lock of a save.
void EndImageLock(TServerSession& session, std::uint32_t handle, TDataCursor& cursor, bool save) {
  // Images holds true for a save and false for a load. A missing entry or one of the other kind is
  // left alone, so an end request without its begin unlocks nothing.
  const auto it = session.Images.find(handle);
  if (it == session.Images.end() || it->second != save) return;
  // Erased before the unlock, so a throwing unlock does not leave an entry that would release the
  // lock a second time.
  session.Images.erase(it);
  // A cursor with no table has nothing to unlock; the entry is gone all the same.
  if (TDataTable* table = cursor.Table()) {
    if (save) {
      table->WriteUnlockTable();
    } else {
      table->ReadUnlockTable();
    }
  }
}

// Makes owned bytes of an item, which is otherwise a view into the request's payload.
Bytes Copy(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The table's read-only flags and the three headers with the field definitions.
void PackStaticTableInfo(TServerCall& call, TDataCursor& cursor) {
  TDataTable& table = *cursor.Table();
  // Older clients do not expect this flag, so it is sent from kRemoteReadOnlyVersion on; the
  // attribute flag after it goes to all versions.
  if (ServerVersion(call) >= kRemoteReadOnlyVersion) call.Reply.Flag(table.ReadOnly());
  call.Reply.Flag(table.ReadOnlyAttribute());
  TDataFile& data = table.DataFile();
  call.Reply.Add(data.GetHeader().Bytes());
  // One buffer serves every field, as Add copies its bytes into the reply.
  std::array<std::uint8_t, kFieldDefinitionSize> image{};
  // Field positions count from 1, so a table of three fields sends positions 1, 2 and 3 between
  // the data header and the index header.
  for (int n = 1; n <= data.GetFieldCount(); ++n) {
    EncodeFieldDefinition(data.GetFieldDefinitionByPos(n), image);
    call.Reply.Add(image);
  }
  call.Reply.Add(table.IndexFile().GetHeader().Bytes());
  call.Reply.Add(table.BlobFile().GetHeader().Bytes());
}

// What the client's use counts of the table tell it to expect, mirrored by this session's use counts.
bool SendsStaticInfo(const TServerCall& call, TDataCursor& cursor) {
  // The reply carries no mark that says whether the static part is in it, so this test must come
  // out as the client's own does; otherwise the client would read headers as positions.
  const TDataTable& table = *cursor.Table();
  const std::int64_t version = ServerVersion(call);
  if (version >= kVersionStaticInfoAll) {
    // The != is an exclusive or: the part is sent when exactly one of the two properties holds.
    // When both or neither hold, it is sent to the table's first client use alone.
    return cursor.IsResultSet() != cursor.IsSourceTable() || table.ClientUseCount() == 1;
  }
  // The versions in between send it while this use of the table is the sole one; those before them
  // send it every time.
  if (version >= kVersionStaticInfo) return table.UseCount() == 1;
  return true;
}

// The closing part of most replies, which tells the client where the server's cursor now stands.
// Handlers call it after their operation, and the order of the items is fixed because none of them
// is labelled.
void PackCursorInfo(TServerCall& call, TDataCursor& cursor) {
  call.Reply.Add(PackIndexPosition(cursor.GetIndexPositionBlock()));
  call.Reply.Add(PackPhysicalPosition(cursor.GetPhysicalPositionBlock()));
  call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(cursor.GetRecordCount()));
  TDataTable& table = *cursor.Table();
  const TDataHeader& header = table.DataFile().GetHeader();
  call.Reply.Value<std::uint32_t>(header.NextPhysicalRecord());
  call.Reply.Value<std::uint32_t>(header.LastRecordID());
  call.Reply.Value<double>(header.StoredLastUpdated());
  // Sends the index header from the variable part onward; the bytes before that offset travel with
  // the static information.
  call.Reply.Add(std::span(table.IndexFile().GetHeader().Bytes()).subspan(kIndexVariablePartOffset));
  call.Reply.Add(cursor.GetBookmark());
  call.Reply.Flag(cursor.Bof());
  call.Reply.Flag(cursor.Eof());
}

// An open and a clone answer alike: the static part when the client expects it, the position, and
// the active index.
void PackOpenReply(TServerCall& call, TDataCursor& cursor) {
  if (SendsStaticInfo(call, cursor)) PackStaticTableInfo(call, cursor);
  PackCursorInfo(call, cursor);
  call.Reply.Value<std::uint8_t>(cursor.IndexPos());
}

// Sized by the physical record, the size RequestRecord demands too, and zeroed, so a read that
// fails sends no leftover memory.
std::vector<std::uint8_t> RecordBuffer(TDataCursor& cursor) {
  return std::vector<std::uint8_t>(cursor.GetPhysicalRecordSize(), 0);
}

// The record the request carries, at the table's record size.
std::vector<std::uint8_t> RequestRecord(TServerCall& call, TDataCursor& cursor) {
  const auto item = call.Items.Next();
  // The cursor works on the buffer at the table's record size, so a shorter item has to be refused
  // before it gets there.
  if (item.size() != cursor.GetPhysicalRecordSize()) throw TCodecError("record of the wrong size");
  return Copy(item);
}

// Puts the cursor where the client's stands: the bookmark, BOF and EOF that follow the handle.
void Restore(TServerCall& call, TDataCursor& cursor) {
  // The three items are read before any decision, so the request's own fields come next whichever
  // way the function returns. A handler calls it straight after Cursor for the same reason.
  const Bytes bookmark = Copy(call.Items.Next());
  const bool bof = call.Items.Flag();
  const bool eof = call.Items.Flag();
  // A cursor on no record stays there: its own refresh finds what changed since.
  if (bof && eof) return;
  // With one flag set the cursor goes to that end and the bookmark is not used; with neither set
  // the bookmark gives the place.
  if (bof) {
    cursor.SetToBegin();
  } else if (eof) {
    cursor.SetToEnd();
  } else {
    cursor.SetToBookmark(bookmark, true, false);
  }
}

// From 3.11 the client keeps the open BLOB values: an open or a free leaves the cursor where it is, and a post
// brings the values it writes.
bool ClientSideBlobs(const TServerCall& call) { return ServerVersion(call) >= kVersionClientBlobs; }

// The physical BLOB field of `record` that holds the server's handle `handle`; 0x272E when none does.
std::uint16_t FieldOfBlobHandle(TDataCursor& cursor, std::span<const std::uint8_t> record, std::uint32_t handle) {
  // Fields count from 1. Those that are no BLOB, or whose five bytes would reach past the record,
  // are passed over.
  for (std::uint16_t n = 1; n <= cursor.GetPhysicalFieldCount(); ++n) {
    const TFieldDefinition definition = cursor.GetPhysicalFieldDefinition(n);
    if (definition.FieldType != kFieldTypeBlob || definition.Offset + 5u > record.size()) continue;
    std::int32_t reference = 0;
    // The reference is the four bytes after the field's first byte. It is copied, since the offset
    // need not be aligned for an int32.
    std::memcpy(&reference, record.data() + definition.Offset + 1, sizeof reference);
    // An open value's handle stands in the record negated, so handle 7 is stored as -7. Both sides
    // are widened to 64 bits so that negating a large handle cannot overflow.
    if (static_cast<std::int64_t>(reference) == -static_cast<std::int64_t>(handle)) return n;
  }
  throw TServerError{NOVRIX_INVALIDBLOBHANDLE, "no open BLOB value of that handle"};
}

// The client's BLOB values that a post of a table with BLOB fields writes (a count, then each one's handle, size
// and, when not empty, contents) become the contents of the server's open values before the record is posted.
void TakeClientBlobs(TServerCall& call, TDataCursor& cursor, std::vector<std::uint8_t>& record) {
  // These two conditions decide whether the request has the BLOB part at all. When it has none,
  // nothing may be read, or the items after it would be lost.
  if (!ClientSideBlobs(call) || !cursor.Table()->HasBlobFields()) return;
  const auto count = call.Items.Value<std::uint32_t>();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto handle = call.Items.Value<std::uint32_t>();
    const auto size = call.Items.Value<std::uint32_t>();
    // An empty value has no contents item, so reading one for size 0 would take the next value's
    // handle instead.
    const Bytes contents = size > 0 ? Copy(call.Items.Next()) : Bytes();
    if (contents.size() != size) throw TCodecError("BLOB contents of the wrong size");
    const std::uint16_t field = FieldOfBlobHandle(cursor, record, handle);
    // Cut to zero first, so a new value shorter than the old one leaves no tail: 3 bytes over 10
    // would otherwise keep the last 7.
    std::uint16_t status = cursor.TruncateBlob(field, record, 0, true);
    if (status == 0 && size > 0) status = cursor.PutBlob(field, record, 0, size, contents, true);
    // A failing value stops the request before the caller posts the record.
    if (status != 0) throw TServerError{status, "BLOB value"};
  }
}

// The record goes out whatever the status, so each answer has the same items and the client can
// read it without branching.
void PackAnswer(TServerCall& call, TDataCursor& cursor, std::uint16_t status, std::span<const std::uint8_t> record) {
  call.Reply.Value<std::uint16_t>(status);
  PackCursorInfo(call, cursor);
  call.Reply.Add(record);
}

// --- Handlers ---

void CreateCursor(TServerCall& call) {
  // The directory comes by its own handle. The cursor is made but not opened, so the reply is its
  // handle and nothing more.
  TDataDirectory& directory = call.Directory(call.Items.Value<std::uint32_t>());
  call.Reply.Value<std::uint32_t>(NewHandle(call.NeedSession(), std::make_shared<TDataCursor>(directory, true)));
}

void OpenCursor(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // The settings have to be made before OpenCursor, which works from them. The items follow in the
  // order name, exclusive, read-only, in-memory.
  cursor.SetTableName(call.Items.Text());
  cursor.SetExclusive(call.Items.Flag());
  cursor.SetReadOnly(call.Items.Flag());
  cursor.SetInMemory(call.Items.Flag());
  cursor.OpenCursor(false);
  PackOpenReply(call, cursor);
}

// An image still begun gives its table lock back before the cursor goes.
void EndImageLocks(TServerCall& call, std::uint32_t handle, TDataCursor& cursor) {
  // A handle has at most one entry in Images, so at most one of the two calls does anything.
  EndImageLock(call.NeedSession(), handle, cursor, false);
  EndImageLock(call.NeedSession(), handle, cursor, true);
}

void CloseCursor(TServerCall& call) {
  std::uint32_t handle = 0;
  TDataCursor& cursor = Cursor(call, handle);
  // The lock must go while the cursor still has its table, which EndImageLock asks for.
  EndImageLocks(call, handle, cursor);
  // The cursor stays in Objects under its handle, so the client can open it again; FreeCursor is
  // what drops it.
  cursor.CloseCursor(true);
}

void CloneCursor(TServerCall& call) {
  TDataCursor& source = Cursor(call);
  // The source is moved to the client's position first, so the clone is taken from there and not
  // from where the server's cursor last stood.
  Restore(call, source);
  std::shared_ptr<TDataCursor> clone = source.CloneCursor();
  // Taken before the pointer is moved into Objects; the object itself stays where it is, so the
  // reference holds.
  TDataCursor& opened = *clone;
  call.Reply.Value<std::uint32_t>(NewHandle(call.NeedSession(), std::move(clone)));
  PackOpenReply(call, opened);
}

void FreeCursor(TServerCall& call) {
  // Uses CursorOf instead of Cursor, so no callbacks are set on a cursor that is about to go.
  const auto handle = call.Items.Value<std::uint32_t>();
  EndImageLocks(call, handle, CursorOf(call, handle));
  // Drops the session's ownership, and with it the cursor unless something else still shares it.
  call.NeedSession().Objects.erase(handle);
}

void Refresh(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // Refreshing starts from the client's position, which may differ from the server's after reads
  // the client answered by itself.
  Restore(call, cursor);
  cursor.Refresh();
  PackCursorInfo(call, cursor);
}

void SuppressAutoInc(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.SetSuppressAutoIncValues(call.Items.Flag());
}

// Needs no Restore, as the result does not depend on where the client stood; SetToEnd and
// SetToRecordNumber are alike in this.
void SetToBegin(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.SetToBegin();
  PackCursorInfo(call, cursor);
}

void SetToEnd(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.SetToEnd();
  PackCursorInfo(call, cursor);
}

void SetToRecordNumber(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.SetToRecordNumber(call.Items.Value<std::int32_t>());
  PackCursorInfo(call, cursor);
}

void GetCurrentRecord(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  const bool lock = call.Items.Flag();
  // The flag decides whether a record item follows: a locking read brings the client's record
  // along, a plain one starts from a zeroed buffer.
  std::vector<std::uint8_t> record = lock ? RequestRecord(call, cursor) : RecordBuffer(cursor);
  // The status is an ordinary part of the answer, so a record that cannot be read still gives a
  // full reply.
  const std::uint16_t status = cursor.GetCurrentRecord(record, lock);
  PackAnswer(call, cursor, status, record);
}

void CloneCurrentRecord(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  std::vector<std::uint8_t> record = RecordBuffer(cursor);
  const std::uint16_t status = cursor.CloneCurrentRecord(record);
  PackAnswer(call, cursor, status, record);
}

template <bool Forward>
void ReadRecords(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  // Holds the count within 1 and kMaxReadAhead: 0 or a negative number reads one record, 5000
  // reads 1000.
  const std::int32_t count = std::clamp(call.Items.Value<std::int32_t>(), 1, kMaxReadAhead);
  std::vector<std::uint8_t> record = RecordBuffer(cursor);
  for (std::int32_t n = 0; n < count; ++n) {
    const std::uint16_t status = Forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record);
    // One full answer per record, each with the position after it, so the client can step through
    // the batch as if it had asked one by one.
    PackAnswer(call, cursor, status, record);
    // The failing answer is sent before the loop ends. If ten are asked for and the fourth read
    // gives a status, four answers go out and the last tells why.
    if (status != 0) break;
  }
}

void AppendRecord(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const bool reposition = call.Items.Flag();
  // Comes after the flag, because the BLOB part follows it in the request, and before the append,
  // because the record refers to the values filled here.
  TakeClientBlobs(call, cursor, record);
  cursor.AppendRecord(record, reposition);
  // The record goes back as the append left it, so the client also gets what the cursor wrote into
  // it.
  call.Reply.Add(record);
  PackCursorInfo(call, cursor);
}

void ModifyRecord(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // A change applies to the current record, so the cursor has to stand on the client's one first.
  Restore(call, cursor);
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const bool unlock = call.Items.Flag();
  const bool reposition = call.Items.Flag();
  // Reads the last items of the request, so both flags have to be taken before it.
  TakeClientBlobs(call, cursor, record);
  cursor.ModifyRecord(record, unlock, reposition);
  call.Reply.Add(record);
  PackCursorInfo(call, cursor);
}

void DeleteRecord(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // As with a change, the record to delete is the one at the client's position.
  Restore(call, cursor);
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  cursor.DeleteRecord(record, call.Items.Flag());
  PackCursorInfo(call, cursor);
}

void CancelRecord(TServerCall& call) { Cursor(call).CancelRecord(); }

void SetToBookmark(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const Bytes bookmark = Copy(call.Items.Next());
  // The flag goes straight to the cursor; found tells the client whether the bookmark was reached,
  // and the position is sent either way.
  const bool found = cursor.SetToBookmark(bookmark, call.Items.Flag(), false);
  call.Reply.Flag(found);
  PackCursorInfo(call, cursor);
}

void Find(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // Read one by one into variables, since C++ does not fix the order in which the arguments of a
  // call are evaluated.
  const bool isKey = call.Items.Flag();
  const Bytes source = Copy(call.Items.Next());
  const auto fieldCount = call.Items.Value<std::int32_t>();
  const bool nearest = call.Items.Flag();
  const auto partialLength = call.Items.Value<std::uint8_t>();
  std::vector<std::uint8_t> record = RecordBuffer(cursor);
  const bool found = cursor.Find(isKey, source, fieldCount, nearest, partialLength, record);
  call.Reply.Flag(found);
  PackCursorInfo(call, cursor);
  // The record is sent even when nothing was found, so the reply has the same items in both cases.
  call.Reply.Add(record);
}

void SetRange(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const bool isKey = call.Items.Flag();
  // Each bound brings its own field count, so the two may cover a different number of fields.
  const Bytes low = Copy(call.Items.Next());
  const auto lowFields = call.Items.Value<std::int32_t>();
  const Bytes high = Copy(call.Items.Next());
  const auto highFields = call.Items.Value<std::int32_t>();
  cursor.SetRange(isKey, low, lowFields, high, highFields);
  PackCursorInfo(call, cursor);
}

void ResetRange(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.ResetRange();
  PackCursorInfo(call, cursor);
}

void SetToCursor(TServerCall& call) {
  // The request names two cursors, the one to move and then the one to follow. The position after
  // the handles belongs to the second, so that one is restored.
  TDataCursor& cursor = Cursor(call);
  TDataCursor& other = Cursor(call);
  Restore(call, other);
  const std::uint16_t status = cursor.SetToDataCursor(other);
  call.Reply.Value<std::uint16_t>(status);
  PackCursorInfo(call, cursor);
}

void SetToRecordBuffer(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const std::uint16_t status = cursor.SetToRecordBuffer(record, call.Items.Flag());
  call.Reply.Value<std::uint16_t>(status);
  PackCursorInfo(call, cursor);
}

void FlushBuffers(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  bool flags[5];
  // The five flags are passed on by position, so their order in the request is the order of
  // FlushBuffers' parameters.
  for (bool& flag : flags) flag = call.Items.Flag();
  cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
}

void FlushOSBuffers(TServerCall& call) { Cursor(call).FlushOSBuffers(); }

void TableIsLocked(TServerCall& call) { call.Reply.Flag(Cursor(call).Table()->Locks().TableIsLocked()); }

void RecordIsLocked(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // The record is named by number and the cursor is not moved, so the client's position is neither
  // restored nor sent back.
  call.Reply.Flag(cursor.Table()->Locks().RecordIsLocked(call.Items.Value<std::uint32_t>()));
}

// The lock outlives the request and stays with the cursor until the client asks for the unlock.
void WriteLockTable(TServerCall& call) { Cursor(call).UserWriteLockTable(); }

void WriteUnlockTable(TServerCall& call) { Cursor(call).UserWriteUnlockTable(); }

void WriteUnlockRecord(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.UserWriteUnlockRecord(call.Items.Value<std::uint32_t>());
}

template <bool Lock>
void Semaphore(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto n = call.Items.Value<std::int32_t>();
  // Lock is a template constant, so one body serves both request codes; the flag sent back is the
  // cursor's own result.
  call.Reply.Flag(Lock ? cursor.UserLockSemaphore(n) : cursor.UserUnlockSemaphore(n));
}

// --- Tables and indexes ---

template <std::size_t Size>
std::array<std::uint8_t, Size> Fixed(TServerCall& call) {
  // Demands exactly Size bytes, since the decoders take an array of that size and could not tell a
  // short item from zeros.
  const auto item = call.Items.Next();
  if (item.size() != Size) throw TCodecError("item of the wrong size");
  std::array<std::uint8_t, Size> bytes{};
  std::copy(item.begin(), item.end(), bytes.begin());
  return bytes;
}

TIndexDefinition IndexDefinition(TServerCall& call) { return DecodeIndexDefinition(Fixed<kIndexDefinitionSize>(call)); }

TTextIndexParams TextIndexParams(TServerCall& call) {
  TTextIndexParams params;
  const auto count = call.Items.Value<std::int32_t>();
  // A negative count means that no stop-word list was given, while 0 means a list that is empty:
  // -1 leaves StopWords unset, 0 sets it with no words.
  if (count >= 0) {
    params.StopWords.emplace();
    for (std::int32_t n = 0; n < count; ++n) params.StopWords->push_back(call.Items.Text());
  }
  // Both character sets travel as text and are turned into sets here; GetTextIndexParams sends
  // them the opposite way.
  params.SpaceChars = StringToCharSet(call.Items.Text());
  params.IncludeChars = StringToCharSet(call.Items.Text());
  return params;
}

// The layout that creation and restructuring send, with the text-index parameters from servers of 30400 on.
std::optional<TTextIndexParams> ReadLayout(TServerCall& call, TTableStructure& structure) {
  // Fills the structure in wire order, each item read as its member is set, so moving a line
  // changes what the later ones read.
  TDataFileLayout& data = structure.Layout.Data;
  data.LanguageID = call.Items.Value<std::uint16_t>();
  data.SortID = call.Items.Value<std::uint16_t>();
  data.UserMajorVersion = call.Items.Value<std::uint16_t>();
  data.UserMinorVersion = call.Items.Value<std::uint16_t>();
  data.Encrypted = call.Items.Flag();
  data.Password = call.Items.Text();
  data.Description = call.Items.Text();
  data.BlobBlockSize = call.Items.Value<std::uint16_t>();
  const auto fieldCount = call.Items.Value<std::uint16_t>();
  for (std::uint16_t n = 0; n < fieldCount; ++n) {
    data.Fields.push_back(DecodeFieldDefinition(Fixed<kFieldDefinitionSize>(call)));
  }
  // Counts the secondary indexes alone and comes before the primary one: a count of 2 is followed
  // by three definitions.
  const auto indexCount = call.Items.Value<std::uint8_t>();
  structure.Layout.Primary = IndexDefinition(call);
  for (std::uint8_t n = 0; n < indexCount; ++n) structure.Layout.Secondary.push_back(IndexDefinition(call));
  std::optional<TTextIndexParams> params;
  // Older requests have neither the text index nor its parameters. The empty result tells the
  // caller so, and TextIndex keeps its default.
  if (ServerVersion(call) >= kVersionLockProtocol) {
    structure.Layout.TextIndex = IndexDefinition(call);
    params = TextIndexParams(call);
  }
  return params;
}

void CreateTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.SetTableName(call.Items.Text());
  cursor.SetInMemory(call.Items.Flag());
  cursor.SetIsTemporary(call.Items.Flag());
  // Set here and not read from the request: a table is created for exclusive use whatever the
  // client asked for.
  cursor.SetExclusive(true);
  TTableStructure structure;
  const std::optional<TTextIndexParams> params = ReadLayout(call, structure);
  // These two flags come after the layout, so ReadLayout must have consumed exactly its own items
  // before them.
  structure.NoPrimaryIndex = call.Items.Flag();
  const bool overwrite = call.Items.Flag();
  // A null pointer stands for a request without text-index parameters, as older clients send.
  cursor.CreateTable(structure, params ? &*params : nullptr, overwrite);
}

// The table name and in-memory flag open the requests that work on a named table instead of an
// open one.
void NameTable(TServerCall& call, TDataCursor& cursor) {
  cursor.SetTableName(call.Items.Text());
  cursor.SetInMemory(call.Items.Flag());
}

void DeleteTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  NameTable(call, cursor);
  cursor.DeleteTable();
}

void RenameTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  NameTable(call, cursor);
  // The new name is the item after the two that NameTable takes.
  cursor.RenameTable(call.Items.Text());
}

void EmptyTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.EmptyTable();
  PackCursorInfo(call, cursor);
}

// A changed index set alters the index header and may move the cursor or change the active index,
// so the client gets these three anew.
void PackIndexChange(TServerCall& call, TDataCursor& cursor) {
  call.Reply.Add(cursor.Table()->IndexFile().GetHeader().Bytes());
  PackCursorInfo(call, cursor);
  call.Reply.Value<std::uint8_t>(cursor.IndexPos());
}

void SetIndexName(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.SetIndexName(call.Items.Text());
  PackIndexChange(call, cursor);
}

void DeleteIndex(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const std::string name = call.Items.Text();
  // The name is read into a variable first, so that it is taken before the flag whatever the order
  // of argument evaluation.
  cursor.DeleteIndex(name, call.Items.Flag());
  PackIndexChange(call, cursor);
}

void DeleteAllIndexes(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.DeleteAllIndexes();
  PackIndexChange(call, cursor);
}

// --- Maintenance: progress and log lines go back to the client as callback replies ---

TServerCall& CallOf(std::uintptr_t userData) { return *reinterpret_cast<TServerCall*>(userData); }

// The callbacks of the server's cursor that pass a report on to the client as a callback reply of `Type`.
template <TRemoteCallbackType Type>
bool SendProgress(std::uintptr_t userData, TDataCursor&, std::uint16_t percent) {
  TItemWriter items;
  items.Value<std::uint16_t>(percent);
  // Passes false, so the work goes on without waiting for the client; the result is therefore true
  // in each case.
  CallOf(userData).Callback(static_cast<std::uint16_t>(Type), items, false);
  return true;
}

template <TRemoteCallbackType Type>
bool SendStep(std::uintptr_t userData, TDataCursor&, std::string_view step, std::uint16_t percent) {
  TItemWriter items;
  // The step's text goes first and the percentage second, both in one callback reply.
  items.Text(step).Value<std::uint16_t>(percent);
  CallOf(userData).Callback(static_cast<std::uint16_t>(Type), items, false);
  return true;
}

template <TRemoteCallbackType Type>
bool SendLine(std::uintptr_t userData, TDataCursor&, std::string_view line) {
  TItemWriter items;
  items.Text(line);
  // A log line is passed on as a single text item, again without waiting.
  CallOf(userData).Callback(static_cast<std::uint16_t>(Type), items, false);
  return true;
}

// The callbacks of the server's cursor while one request runs, reporting to that request's client.
void InstallCallbacks(TServerCall& call, TDataCursor& cursor, bool progress, bool log) {
  // The address holds while this request runs and no longer, which is why WithCallbacks takes the
  // callbacks off again.
  const auto data = reinterpret_cast<std::uintptr_t>(&call);
  // A group the client did not ask for is not installed, so no callback replies of that kind reach
  // it.
  if (progress) {
    cursor.SetRepairProgressCallback(data, SendStep<TRemoteCallbackType::RepairProgress>);
    cursor.SetUpgradeProgressCallback(data, SendStep<TRemoteCallbackType::UpgradeProgress>);
    cursor.SetIndexProgressCallback(data, SendProgress<TRemoteCallbackType::IndexProgress>);
    cursor.SetCopyProgressCallback(data, SendProgress<TRemoteCallbackType::CopyProgress>);
    cursor.SetOptimizeProgressCallback(data, SendProgress<TRemoteCallbackType::OptimizeProgress>);
    cursor.SetRestructureProgressCallback(data, SendProgress<TRemoteCallbackType::RestructureProgress>);
    cursor.SetImportProgressCallback(data, SendProgress<TRemoteCallbackType::ImportProgress>);
    cursor.SetExportProgressCallback(data, SendProgress<TRemoteCallbackType::ExportProgress>);
  }
  if (log) {
    cursor.SetRepairLogCallback(data, SendLine<TRemoteCallbackType::RepairLog>);
    cursor.SetUpgradeLogCallback(data, SendLine<TRemoteCallbackType::UpgradeLog>);
  }
}

// Asks the client's data-lost callback through a callback reply of type 8; its answer sets both flags.
bool AskClientDataLost(std::uintptr_t userData, TDataCursor&, std::uint8_t cause, std::string_view context,
                       bool& continueOn, bool& stopAsking) {
  TItemWriter items;
  // Both flags go out with their present values, so the client's callback starts from the same
  // state as a local one would.
  items.Value<std::uint8_t>(cause).Text(context).Flag(continueOn).Flag(stopAsking);
  const std::optional<Bytes> answer = CallOf(userData).Callback(8, items, true);
  TItemReader reader(*answer);
  // The answer holds the two flags in the order they were sent; they are written through the
  // references for the cursor to act on.
  continueOn = reader.Flag();
  stopAsking = reader.Flag();
  return true;
}

// The callbacks go with the request: a later request must not reach this one's call.
void RemoveCallbacks(TDataCursor& cursor) {
  // Mirrors InstallCallbacks: a callback added there needs its line here, or it would keep the
  // address of a finished call. Clearing one that was not set does no harm, so no flags are
  // needed.
  cursor.SetRepairProgressCallback(0, nullptr);
  cursor.SetUpgradeProgressCallback(0, nullptr);
  cursor.SetIndexProgressCallback(0, nullptr);
  cursor.SetCopyProgressCallback(0, nullptr);
  cursor.SetOptimizeProgressCallback(0, nullptr);
  cursor.SetImportProgressCallback(0, nullptr);
  cursor.SetRestructureProgressCallback(0, nullptr);
  cursor.SetExportProgressCallback(0, nullptr);
  cursor.SetRepairLogCallback(0, nullptr);
  cursor.SetUpgradeLogCallback(0, nullptr);
}

// Runs body with the callbacks in place and takes them off on both ways out, by return or by
// exception; the exception then goes on unchanged.
template <class Body>
void WithCallbacks(TServerCall& call, TDataCursor& cursor, bool progress, bool log, Body body) {
  InstallCallbacks(call, cursor, progress, log);
  try {
    body();
  } catch (...) {
    RemoveCallbacks(cursor);
    throw;
  }
  RemoveCallbacks(cursor);
}

template <bool Primary>
void AddIndex(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  TIndexDefinition definition = IndexDefinition(call);
  const bool forServer = call.Items.Flag();
  // Building the index reports its progress, as every maintenance request does.
  WithCallbacks(call, cursor, true, false, [&] {
    // Primary is fixed at compile time, so each of the two request codes keeps one of these
    // branches.
    if (Primary) {
      cursor.AddPrimaryIndex(definition, forServer);
    } else {
      cursor.AddSecondaryIndex(definition, forServer);
    }
  });
  // Sent after the build, when the index header already includes the new index.
  PackIndexChange(call, cursor);
}

// Reads the layout as CreateTable does, then flags of its own, and turns the separate index
// definitions into the single list that RestructureTable takes.
void RestructureTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  NameTable(call, cursor);
  // Set by the server, as for the other maintenance requests, since the request has no item for
  // it.
  cursor.SetExclusive(true);
  TTableStructure structure;
  const std::optional<TTextIndexParams> params = ReadLayout(call, structure);
  const bool absentPrimary = call.Items.Flag();
  const auto lastRecordID = call.Items.Value<std::int32_t>();
  const bool noBackup = call.Items.Flag();
  const bool progress = call.Items.Flag();
  const bool dataLost = call.Items.Flag();
  TTableLayout& layout = structure.Layout;
  // The primary index takes slot 0 and the secondary ones follow from slot 1, so two secondary
  // indexes make a list of three.
  std::vector<TIndexDefinition> indexes{layout.Primary};
  indexes.insert(indexes.end(), layout.Secondary.begin(), layout.Secondary.end());
  // A text index only when one is given.
  if (layout.TextIndex.KeyFieldCount != 0) {
    // The text index has a fixed slot, so the list is stretched to reach it and the slots between
    // are default definitions.
    indexes.resize(kTextSlot + 1);
    indexes[kTextSlot] = layout.TextIndex;
  }
  // Stands in for both character sets when the request brought no text-index parameters.
  const TCharSet none;
  // Null both when the parameters are missing and when they came without a list, so an empty list
  // still differs from none.
  const std::vector<String>* stopWords = params && params->StopWords ? &*params->StopWords : nullptr;
  // Set when the client wants to be asked about data that would be lost; AskClientDataLost then
  // waits for its decision each time.
  if (dataLost) {
    cursor.SetDataLostCallback(reinterpret_cast<std::uintptr_t>(&call), AskClientDataLost);
  }
  WithCallbacks(call, cursor, progress, false, [&] {
    cursor.RestructureTable(layout.Data.LanguageID, layout.Data.SortID, layout.Data.UserMajorVersion,
                            layout.Data.UserMinorVersion, layout.Data.Encrypted, layout.Data.Password,
                            layout.Data.Description, static_cast<std::uint16_t>(layout.Data.BlobBlockSize),
                            static_cast<std::uint16_t>(layout.Data.Fields.size()), layout.Data.Fields,
                            static_cast<std::uint8_t>(layout.Secondary.size()), indexes, absentPrimary, lastRecordID,
                            stopWords, params ? params->SpaceChars : none, params ? params->IncludeChars : none,
                            noBackup, progress, dataLost);
  });
  cursor.SetDataLostCallback(0, nullptr);
}

void GetDataHeader(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // The table is named but not opened by this handler, and its header is read into a local copy
  // for the reply.
  NameTable(call, cursor);
  TDataHeader header;
  cursor.GetDataHeader(header);
  call.Reply.Add(header.Bytes());
}

void RepairTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  NameTable(call, cursor);
  cursor.SetExclusive(true);
  const bool verifyOnly = call.Items.Flag();
  const bool fixSignatures = call.Items.Flag();
  const bool progress = call.Items.Flag();
  const bool log = call.Items.Flag();
  // The item exists from this version on; reading it for an older client would run past the end of
  // the payload.
  const bool force = ServerVersion(call) >= kVersionSessionInfoText ? call.Items.Flag() : false;
  bool result = false;
  // The lambda captures by reference, so result holds the repair's outcome once WithCallbacks
  // returns.
  WithCallbacks(call, cursor, progress, log,
                [&] { result = cursor.RepairTable(verifyOnly, fixSignatures, progress, log, force); });
  call.Reply.Flag(result);
}

void UpgradeTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  NameTable(call, cursor);
  cursor.SetExclusive(true);
  const bool progress = call.Items.Flag();
  const bool log = call.Items.Flag();
  // progress and log are used twice: to install the callbacks that reach the client, and to tell
  // the cursor to report at all.
  WithCallbacks(call, cursor, progress, log, [&] { cursor.UpgradeTable(progress, log); });
}

void OptimizeTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  NameTable(call, cursor);
  cursor.SetExclusive(true);
  // The index name comes after the table's two items and before the flags.
  const std::string index = call.Items.Text();
  const bool noBackup = call.Items.Flag();
  const bool progress = call.Items.Flag();
  WithCallbacks(call, cursor, progress, false, [&] { cursor.OptimizeTable(index, noBackup, progress); });
}

// The folder of a database the server serves; 0x2C1E for one it does not.
void DatabasePath(std::uintptr_t server, std::string_view name, String& path) {
  TTestServer& served = *reinterpret_cast<TTestServer*>(server);
  // Held for the lookup and the copy of the path, as administration requests change the same map.
  std::lock_guard lock(served.Mutex());
  const auto found = served.Databases.find(std::string(name));
  if (found == served.Databases.end()) throw TServerError{NOVRIX_REMOTENODB, std::string(name)};
  // First is the database's first text, as AddDatabase and ModifyDatabase store it.
  path = found->second.First;
}

void CopyTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // Registered with the address of the server and not of the call, so it remains valid after this
  // request. It turns the database name below into a folder.
  call.NeedSession().Engine->SetGetPathCallback(reinterpret_cast<std::uintptr_t>(&call.Server), DatabasePath);
  const std::string database = call.Items.Text();
  const std::string table = call.Items.Text();
  const bool indexes = call.Items.Flag();
  const bool progress = call.Items.Flag();
  WithCallbacks(call, cursor, progress, false, [&] { cursor.CopyTable(database, table, indexes, progress); });
  PackCursorInfo(call, cursor);
}

// --- BLOB values: the open values stay with the server's cursor, the record carries their handles ---

// The reference a BLOB field of the record holds.
std::int32_t BlobReference(TDataCursor& cursor, std::span<const std::uint8_t> record, std::uint16_t field,
                           bool physical) {
  // The offset depends on which numbering the field is given in: the physical record's or the
  // cursor's own fields.
  const std::size_t offset = physical ? cursor.GetPhysicalFieldDefinition(field).Offset
                                      : cursor.GetFieldDefinition(field).Offset;
  // A field takes one byte and a four-byte reference, so at offset 96 the record must have at
  // least 101 bytes.
  if (offset + 5 > record.size()) throw TServerError{NOVRIX_OUTOFRANGE, "BLOB field outside the record"};
  std::int32_t reference = 0;
  std::memcpy(&reference, record.data() + offset + 1, sizeof reference);
  return reference;
}

void OpenBlob(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const bool clientSide = ClientSideBlobs(call);
  // Older clients expect the cursor to follow their position on an open. For newer ones the
  // request has no position items, so Restore must not read any.
  if (!clientSide) Restore(call, cursor);
  const auto field = call.Items.Value<std::uint16_t>();
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const auto mode = call.Items.Value<std::uint8_t>();
  const bool physical = call.Items.Flag();
  const bool freeAtPost = call.Items.Flag();
  // A client that keeps the value reads it from the reply when its field held a stored value.
  const bool stored = clientSide && BlobReference(cursor, record, field, physical) > 0;
  std::int32_t size = 0;
  // The record's old reference had to be looked at before this call, which puts the handle of the
  // open value into the record. Positive means stored; an open handle is negative.
  const std::uint16_t status = cursor.OpenBlob(field, record, mode, physical, freeAtPost, size);
  call.Reply.Value<std::uint16_t>(status);
  // The client needs the record back for the handle that later BLOB requests and posts refer to.
  call.Reply.Add(record);
  if (!clientSide) {
    PackCursorInfo(call, cursor);
  } else if (status == 0 && stored) {
    Bytes contents(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    // The status already written says that the open succeeded, so a failing read is raised as an
    // error instead of being sent as a short value.
    if (const std::uint16_t got = cursor.GetBlob(field, record, 0, size, contents, read, physical); got != 0) {
      throw TServerError{got, "BLOB value"};
    }
    call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(size));
    call.Reply.Add(contents);
  }
}

void GetBlobSize(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto field = call.Items.Value<std::uint16_t>();
  const std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  std::int32_t size = 0;
  // The record tells which value is meant; it is not changed and so not sent back.
  const std::uint16_t status = cursor.GetBlobSize(field, record, call.Items.Flag(), size);
  call.Reply.Value<std::uint16_t>(status);
  call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(size));
}

void GetBlob(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto field = call.Items.Value<std::uint16_t>();
  const std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const auto offset = call.Items.Value<std::uint32_t>();
  const auto count = call.Items.Value<std::uint32_t>();
  const bool physical = call.Items.Flag();
  // No more than one reply can carry.
  std::vector<std::uint8_t> bytes(std::min<std::uint32_t>(count, kDefaultMaxMessageSize / 2));
  std::int32_t read = 0;
  const std::uint16_t status = cursor.GetBlob(field, record, offset, bytes.size(), bytes, read, physical);
  call.Reply.Value<std::uint16_t>(status);
  call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(read));
  // Sends the bytes actually read and not the whole buffer: asking for 100 bytes with 30 left in
  // the value gives a read of 30 and 30 bytes.
  call.Reply.Add(std::span(bytes).first(static_cast<std::size_t>(read)));
}

void PutBlob(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto field = call.Items.Value<std::uint16_t>();
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const auto offset = call.Items.Value<std::uint32_t>();
  const auto count = call.Items.Value<std::uint32_t>();
  // The bytes are copied before the last flag is read, keeping to the order of the request.
  const Bytes bytes = Copy(call.Items.Next());
  const std::uint16_t status = cursor.PutBlob(field, record, offset, count, bytes, call.Items.Flag());
  call.Reply.Value<std::uint16_t>(status);
  // The record returns because the write works on the client's copy of it, which the client has to
  // replace.
  call.Reply.Add(record);
}

void TruncateBlob(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto field = call.Items.Value<std::uint16_t>();
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const auto length = call.Items.Value<std::uint32_t>();
  const std::uint16_t status = cursor.TruncateBlob(field, record, length, call.Items.Flag());
  call.Reply.Value<std::uint16_t>(status);
  call.Reply.Add(record);
}

void FreeBlob(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto field = call.Items.Value<std::uint16_t>();
  std::vector<std::uint8_t> record = RequestRecord(call, cursor);
  const bool physical = call.Items.Flag();
  call.Items.Flag();
  const std::uint16_t status = cursor.FreeBlob(field, record, physical);
  call.Reply.Value<std::uint16_t>(status);
  // Clients that keep the values themselves expect the status alone; older ones take the record
  // back as the cursor left it.
  if (!ClientSideBlobs(call)) call.Reply.Add(record);
}

void FreeAllBlobs(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  cursor.FreeAllBlobs(call.Items.Flag(), false);
}

// --- Record blocks: the areas travel whole ---

// The most slots one block request may ask for here.
constexpr std::int32_t kMaxBlockSlots = 10000;

// Two flat areas with one stretch per slot: with records of 100 bytes, slot 3 begins at byte 300
// of Records. Bookmarks uses the bookmark size in the same way.
struct TBlockAreas {
  std::vector<std::uint8_t> Records;
  std::vector<std::uint8_t> Bookmarks;
};

std::int32_t SlotCount(TServerCall& call) {
  const auto count = call.Items.Value<std::int32_t>();
  // Checked before the areas are allocated. A negative count would become an enormous size in the
  // unsigned multiplication; 0 is allowed and gives empty areas.
  if (count < 0 || count > kMaxBlockSlots) throw TCodecError("block count out of range");
  return count;
}

TBlockAreas NewAreas(TDataCursor& cursor, std::int32_t slots, bool withBookmarks) {
  // slots is widened before it is multiplied, so the product is formed in size_t. Both areas start
  // zeroed, and without bookmarks the second is empty.
  return {std::vector<std::uint8_t>(static_cast<std::size_t>(slots) * cursor.RecordSize()),
          std::vector<std::uint8_t>(withBookmarks ? static_cast<std::size_t>(slots) * cursor.GetBookmarkSize() : 0)};
}

// The areas the request carries, of the sizes `slots` asks for.
TBlockAreas RequestAreas(TServerCall& call, TDataCursor& cursor, std::int32_t slots) {
  // Braces fix the evaluation from left to right, so the first item becomes Records and the second
  // Bookmarks; arguments in parentheses would not promise that order.
  TBlockAreas areas{Copy(call.Items.Next()), Copy(call.Items.Next())};
  // Exact sizes are required, as the cursor goes through the areas by slot count: 20 slots of 100
  // bytes must bring 2000.
  if (areas.Records.size() != static_cast<std::size_t>(slots) * cursor.RecordSize() ||
      areas.Bookmarks.size() != static_cast<std::size_t>(slots) * cursor.GetBookmarkSize()) {
    throw TCodecError("block areas of the wrong size");
  }
  return areas;
}

void PackBlock(TServerCall& call, TDataCursor& cursor, std::uint16_t status, std::int32_t count, std::int32_t second,
               const TBlockAreas& areas) {
  // One layout for all block requests. second carries the number deleted by DeleteRecordBlock and
  // is 0 for the others.
  call.Reply.Value<std::uint16_t>(status);
  call.Reply.Value<std::int32_t>(count);
  call.Reply.Value<std::int32_t>(second);
  // The areas go out at full size even if fewer slots were filled; the count before them tells the
  // client how many to use.
  call.Reply.Add(areas.Records);
  call.Reply.Add(areas.Bookmarks);
  PackCursorInfo(call, cursor);
}

void ReadRecordBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  std::int32_t count = SlotCount(call);
  // This read returns no bookmarks, so the second area is sent as an empty item.
  TBlockAreas areas = NewAreas(cursor, count, false);
  const std::uint16_t status = cursor.ReadRecordBlock(count, areas.Records);
  // Sends count as it stands after the read, which need not be the number asked for.
  PackBlock(call, cursor, status, count, 0, areas);
}

template <std::uint16_t Code>
void ReadBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  std::int32_t count = SlotCount(call);
  TBlockAreas areas = NewAreas(cursor, count, true);
  std::uint16_t status = 0;
  // Code is a template constant, so each instance keeps one case. The default is the read of the
  // last block, the fourth code registered with this template.
  switch (Code) {
  case REQUEST_READNEXTRECORDBLOCK:
    status = cursor.ReadNextRecordBlock(count, areas.Records, areas.Bookmarks);
    break;
  case REQUEST_READPRIORRECORDBLOCK:
    status = cursor.ReadPriorRecordBlock(count, areas.Records, areas.Bookmarks);
    break;
  case REQUEST_READFIRSTRECORDBLOCK:
    status = cursor.ReadFirstRecordBlock(count, areas.Records, areas.Bookmarks);
    break;
  default:
    status = cursor.ReadLastRecordBlock(count, areas.Records, areas.Bookmarks);
    break;
  }
  PackBlock(call, cursor, status, count, 0, areas);
}

void ReadAbsoluteRecordBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  // The record position comes before the slot count in the request.
  const auto n = call.Items.Value<std::int32_t>();
  std::int32_t count = SlotCount(call);
  TBlockAreas areas = NewAreas(cursor, count, true);
  const std::uint16_t status = cursor.ReadAbsoluteRecordBlock(n, count, areas.Records, areas.Bookmarks);
  PackBlock(call, cursor, status, count, 0, areas);
}

void ReadBookmarkRecordBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // Works without Restore, since the bookmark and the offset from it say where the block lies.
  const auto offset = call.Items.Value<std::int32_t>();
  const Bytes bookmark = Copy(call.Items.Next());
  const bool back = call.Items.Flag();
  std::int32_t count = SlotCount(call);
  TBlockAreas areas = NewAreas(cursor, count, true);
  // Bookmarks come before Records in this call, the reverse of ReadAbsoluteRecordBlock. Both are
  // byte vectors, so swapping them would still compile.
  const std::uint16_t status =
      cursor.ReadBookmarkRecordBlock(offset, bookmark, back, count, areas.Bookmarks, areas.Records);
  PackBlock(call, cursor, status, count, 0, areas);
}

void RefreshRecordBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const std::int32_t count = SlotCount(call);
  // The client sends its present areas, and the refreshed ones go back in the same shape.
  TBlockAreas areas = RequestAreas(call, cursor, count);
  const std::uint16_t status = cursor.RefreshRecordBlock(count, areas.Records, areas.Bookmarks);
  PackBlock(call, cursor, status, count, 0, areas);
}

void DeleteRecordBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const std::int32_t count = SlotCount(call);
  TBlockAreas areas = RequestAreas(call, cursor, count);
  std::int32_t deleted = 0;
  // Both numbers are sent: count as the first, deleted as the second. The status is a fixed 0, as
  // this call gives none back.
  cursor.DeleteRecordBlock(count, deleted, areas.Bookmarks, areas.Records);
  PackBlock(call, cursor, 0, count, deleted, areas);
}

template <bool Add>
void WriteRecordBlock(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const Bytes packed = Copy(call.Items.Next());
  // The areas are for a single slot here, while the packed records come in an item of their own
  // ahead of them.
  TBlockAreas areas = RequestAreas(call, cursor, 1);
  // Starts at 0 and is sent as the cursor leaves it, so the client learns the number from the
  // reply.
  std::int32_t count = 0;
  if (Add) {
    cursor.AddRecordBlock(count, packed, areas.Bookmarks, areas.Records);
  } else {
    cursor.UpdateRecordBlock(count, packed, areas.Bookmarks, areas.Records);
  }
  PackBlock(call, cursor, 0, count, 0, areas);
}

// --- Filters ---

TFilterSettings FilterSettings(TServerCall& call) {
  // The three flags end both kinds of filter request, so this runs after the handler has taken its
  // own items.
  TFilterSettings settings;
  settings.EvaluateAfter = call.Items.Flag();
  settings.CostCheck = call.Items.Flag();
  settings.Complement = call.Items.Flag();
  return settings;
}

void AddExpressionFilter(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const Bytes packed = Copy(call.Items.Next());
  TExpTree tree;
  // The token format changed with this version. Older expressions are unpacked by the old rules
  // and then converted, so the filter code sees one form.
  if (ServerVersion(call) >= kVersionLockProtocol) {
    UnpackExpressionTokens(packed, tree);
  } else {
    OldUnpackExpressionTokens(packed, tree);
    if (tree != nullptr) ConvertFromOldExpressionTokens(tree.get());
  }
  // Unpacking can leave no tree; this must be caught before VerifyFilter dereferences it.
  if (tree == nullptr) throw TServerError{NOVRIX_INVALIDFILTER, "no expression"};
  // Verified before it is added, so an expression that fails leaves the cursor's filters as they
  // were.
  cursor.VerifyFilter(*tree);
  const TFilterHandle handle = cursor.AddFilter(std::move(tree), FilterSettings(call));
  call.Reply.Value<std::uint32_t>(handle);
  // The tree has been moved into the filter, so its level is asked from the filter by handle.
  call.Reply.Value<std::uint8_t>(static_cast<std::uint8_t>(cursor.FindFilter(handle)->OptimizeLevel()));
}

// Asks the client's callback filter through a callback reply of type 1.
bool AskClientFilter(std::uintptr_t userData, TDataCursor&, std::span<const std::uint8_t> record,
                     std::uint32_t recordNumber) {
  // Sends the record and its number and waits for one flag, so each record tested costs a round
  // trip to the client.
  TItemWriter items;
  items.Add(record);
  items.Value<std::uint32_t>(recordNumber);
  const std::optional<Bytes> answer = CallOf(userData).Callback(1, items, true);
  TItemReader reader(*answer);
  return reader.Flag();
}

void AddCallbackFilter(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  // The filter outlives this request while the address given here does not; Cursor points the
  // callbacks to the current call each time a request names this cursor.
  const TFilterHandle handle =
      cursor.AddFilter(reinterpret_cast<std::uintptr_t>(&call), AskClientFilter, FilterSettings(call));
  call.Reply.Value<std::uint32_t>(handle);
}

template <std::uint16_t Code>
void ChangeFilter(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const auto handle = call.Items.Value<std::uint32_t>();
  // The default is deactivation, the third code registered with this template.
  switch (Code) {
  case REQUEST_DROPFILTER:
    cursor.DropFilter(handle);
    break;
  case REQUEST_ACTIVATEFILTER:
    cursor.ActivateFilter(handle);
    break;
  default:
    cursor.DeactivateFilter(handle);
    break;
  }
  // Changing the filters may leave the cursor on another record, so the position is sent again.
  PackCursorInfo(call, cursor);
}

void GetTextIndexParams(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  const TLanguageStringList& words = cursor.GetTextStopWords();
  // The count goes first, then that many words and the two character sets, the order in which
  // TextIndexParams reads them.
  call.Reply.Value<std::int32_t>(static_cast<std::int32_t>(words.Count()));
  for (int n = 0; n < words.Count(); ++n) call.Reply.Text(words.Strings(n));
  call.Reply.Text(CharSetToString(cursor.GetTextSpaceChars()));
  call.Reply.Text(CharSetToString(cursor.GetTextIncludeChars()));
}

template <bool Import>
void ExchangeTable(TServerCall& call) {
  TDataCursor& cursor = Cursor(call);
  Restore(call, cursor);
  const std::string fileName = call.Items.Text();
  const auto delimiter = call.Items.Value<char>();
  const auto count = call.Items.Value<std::uint16_t>();
  std::vector<const TFieldDefinition*> fields;
  for (std::uint16_t n = 0; n < count; ++n) {
    const TFieldDefinition column = DecodeFieldDefinition(Fixed<kFieldDefinitionSize>(call));
    // Field number 0 leaves a null in the list, so later columns keep their places. The pointer is
    // to the cursor's own definition, as column ends with each turn of the loop.
    fields.push_back(column.FieldNumber == 0 ? nullptr : &cursor.GetFieldDefinition(column.FieldNumber));
  }
  std::string dateFormat;
  std::string timeFormat;
  // Used for older clients, whose requests have no formats; their date and time formats stay
  // empty.
  char decimalSeparator = '.';
  if (ServerVersion(call) >= kVersionLockProtocol) {
    dateFormat = call.Items.Text();
    timeFormat = call.Items.Text();
    decimalSeparator = call.Items.Value<char>();
  }
  // This flag came with a later version than the formats above, so it has a test of its own.
  const bool firstLine = ServerVersion(call) >= kVersionServerName ? call.Items.Flag() : false;
  const bool progress = call.Items.Flag();
  WithCallbacks(call, cursor, progress, false, [&] {
    if (Import) {
      cursor.ImportTable(fileName, delimiter, fields, dateFormat, timeFormat, decimalSeparator, firstLine, progress);
    } else {
      cursor.ExportTable(fileName, delimiter, fields, dateFormat, timeFormat, decimalSeparator, firstLine, progress);
    }
  });
  PackCursorInfo(call, cursor);
}

// --- The table's memory image ---
// The image is read or written within one request; the table's lock stays from the begin request to the end request
// (TServerSession::Images).

void BeginBufferLoad(TServerCall& call) {
  std::uint32_t handle = 0;
  TDataCursor& cursor = Cursor(call, handle);
  TServerSession& session = call.NeedSession();
  // Each way out below has to pass an EndBufferLoad: the catch block for a failure, the line after
  // it for success.
  cursor.BeginBufferLoad();
  std::vector<std::uint8_t> image;
  try {
    image.resize(cursor.GetBufferSize());
    cursor.LoadFromBuffer(image, 0);
    // The read lock nests: taken once more here, it outlasts the image's end.
    if (!session.Images.contains(handle)) {
      // Taken before the entry is made, so a lock that fails leaves no entry to release later. A
      // repeated begin finds the entry and takes no further lock.
      cursor.Table()->ReadLockTable();
      session.Images[handle] = false;
    }
  } catch (...) {
    cursor.EndBufferLoad();
    throw;
  }
  cursor.EndBufferLoad();
  // The whole image goes out in this one reply, its size first, so the end request has nothing to
  // fetch and just releases the lock.
  call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(image.size()));
  call.Reply.Add(image);
}

void EndBufferLoad(TServerCall& call) {
  std::uint32_t handle = 0;
  TDataCursor& cursor = Cursor(call, handle);
  // Does nothing when no load was begun for this handle, so a stray end request succeeds quietly.
  EndImageLock(call.NeedSession(), handle, cursor, false);
}

void BeginBufferSave(TServerCall& call) {
  std::uint32_t handle = 0;
  TDataCursor& cursor = Cursor(call, handle);
  TServerSession& session = call.NeedSession();
  TDataTable* table = cursor.Table();
  // A closed cursor raises as the local begin does.
  if (table == nullptr || !table->IsOpen()) return cursor.BeginBufferSave();
  // A handle holds one image at a time, so a repeated begin must not lock again: its end would
  // release one lock and leave the other.
  if (session.Images.contains(handle)) return;
  // The lock comes before the entry, so a lock that cannot be had leaves nothing to undo.
  table->WriteLockTable();
  session.Images[handle] = true;
}

void EndBufferSave(TServerCall& call) {
  std::uint32_t handle = 0;
  TDataCursor& cursor = Cursor(call, handle);
  TServerSession& session = call.NeedSession();
  const auto it = session.Images.find(handle);
  const bool locked = it != session.Images.end() && it->second;
  // From here the entry no longer owes the unlock; this function does, through EndBufferSave or
  // the catch block below.
  if (locked) session.Images.erase(it);
  try {
    const auto size = call.Items.Value<std::uint32_t>();
    const Bytes image = Copy(call.Items.Next());
    if (image.size() != size) throw TCodecError("image of the wrong size");
    // An empty image is not handed to the cursor, and the save then just ends.
    if (!image.empty()) cursor.SaveToBuffer(image, 0);
  } catch (...) {
    // The write lock is given back here because EndBufferSave, which would do it, is skipped on an
    // error. Without it the table would stay locked with no entry left to find the lock by.
    if (locked) {
      try {
        cursor.Table()->WriteUnlockTable();
      } catch (...) {
        // The first error is the one to report.
      }
    }
    throw;
  }
  // The local end begins the save itself (its write lock nested in the one held) and gives the lock back.
  cursor.EndBufferSave();
  // Sent without the test of SendsStaticInfo, since a saved image can bring new headers and field
  // definitions.
  PackStaticTableInfo(call, cursor);
  PackCursorInfo(call, cursor);
  call.Reply.Value<std::uint8_t>(cursor.IndexPos());
}

// Links request codes to handlers. Where a handler takes its code as a template argument, the two
// codes in a line must agree: a wrong one still compiles and would run another case of the switch.
constexpr TRequestEntry kCursorRequests[] = {
    {REQUEST_CREATECURSOR, CreateCursor},
    {REQUEST_OPENCURSOR, OpenCursor},
    {REQUEST_CLOSECURSOR, CloseCursor},
    {REQUEST_CLONECURSOR, CloneCursor},
    {REQUEST_FREECURSOR, FreeCursor},
    {REQUEST_SETTOBEGIN, SetToBegin},
    {REQUEST_SETTOEND, SetToEnd},
    {REQUEST_SETTORECNO, SetToRecordNumber},
    {REQUEST_GETCURRECORD, GetCurrentRecord},
    {REQUEST_CLONECURRECORD, CloneCurrentRecord},
    {REQUEST_GETNEXTRECORD, ReadRecords<true>},
    {REQUEST_GETPRIORRECORD, ReadRecords<false>},
    {REQUEST_APPENDRECORD, AppendRecord},
    {REQUEST_MODIFYRECORD, ModifyRecord},
    {REQUEST_DELETERECORD, DeleteRecord},
    {REQUEST_REFRESH, Refresh},
    {REQUEST_SETTOBOOKMARK, SetToBookmark},
    {REQUEST_FIND, Find},
    {REQUEST_SETRANGE, SetRange},
    {REQUEST_RESETRANGE, ResetRange},
    {REQUEST_SUPPRESSAUTOINC, SuppressAutoInc},
    {REQUEST_CANCELRECORD, CancelRecord},
    {REQUEST_SETTOCURSOR, SetToCursor},
    {REQUEST_SETTORECBUF, SetToRecordBuffer},
    {REQUEST_FLUSHBUFFERS, FlushBuffers},
    {REQUEST_FLUSHOSBUFFERS, FlushOSBuffers},
    {REQUEST_TABLEISLOCKED, TableIsLocked},
    {REQUEST_RECORDISLOCKED, RecordIsLocked},
    {REQUEST_WRITELOCKTABLE, WriteLockTable},
    {REQUEST_WRITEUNLOCKTABLE, WriteUnlockTable},
    {REQUEST_WRITEUNLOCKRECORD, WriteUnlockRecord},
    {REQUEST_LOCKSEMAPHORE, Semaphore<true>},
    {REQUEST_UNLOCKSEMAPHORE, Semaphore<false>},
    {REQUEST_CREATETABLE, CreateTable},
    {REQUEST_DELETETABLE, DeleteTable},
    {REQUEST_RENAMETABLE, RenameTable},
    {REQUEST_EMPTYTABLE, EmptyTable},
    {REQUEST_SETINDEXNAME, SetIndexName},
    {REQUEST_ADDPRIMARYINDEX, AddIndex<true>},
    {REQUEST_ADDSECONDARYINDEX, AddIndex<false>},
    {REQUEST_DELETEINDEX, DeleteIndex},
    {REQUEST_DELETEALLINDEXES, DeleteAllIndexes},
    {REQUEST_GETDATAHEADER, GetDataHeader},
    {REQUEST_REPAIRTABLE, RepairTable},
    {REQUEST_UPGRADETABLE, UpgradeTable},
    {REQUEST_OPTIMIZETABLE, OptimizeTable},
    {REQUEST_COPYTABLE, CopyTable},
    {REQUEST_RESTRUCTURETABLE, RestructureTable},
    {REQUEST_BEGINBUFFERLOAD, BeginBufferLoad},
    {REQUEST_ENDBUFFERLOAD, EndBufferLoad},
    {REQUEST_BEGINBUFFERSAVE, BeginBufferSave},
    {REQUEST_ENDBUFFERSAVE, EndBufferSave},
    {REQUEST_IMPORTTABLE, ExchangeTable<true>},
    {REQUEST_EXPORTTABLE, ExchangeTable<false>},
    {REQUEST_OPENBLOB, OpenBlob},
    {REQUEST_GETBLOBSIZE, GetBlobSize},
    {REQUEST_GETBLOB, GetBlob},
    {REQUEST_PUTBLOB, PutBlob},
    {REQUEST_TRUNCATEBLOB, TruncateBlob},
    {REQUEST_FREEBLOB, FreeBlob},
    {REQUEST_FREEALLBLOBS, FreeAllBlobs},
    {REQUEST_READRECORDBLOCK, ReadRecordBlock},
    {REQUEST_ADDEXPRFILTER, AddExpressionFilter},
    {REQUEST_TEXTINDEXPARAMS, GetTextIndexParams},
    {REQUEST_ADDCALLBACKFILTER, AddCallbackFilter},
    {REQUEST_DROPFILTER, ChangeFilter<REQUEST_DROPFILTER>},
    {REQUEST_ACTIVATEFILTER, ChangeFilter<REQUEST_ACTIVATEFILTER>},
    {REQUEST_DEACTIVATEFILTER, ChangeFilter<REQUEST_DEACTIVATEFILTER>},
    {REQUEST_READNEXTRECORDBLOCK, ReadBlock<REQUEST_READNEXTRECORDBLOCK>},
    {REQUEST_READPRIORRECORDBLOCK, ReadBlock<REQUEST_READPRIORRECORDBLOCK>},
    {REQUEST_READFIRSTRECORDBLOCK, ReadBlock<REQUEST_READFIRSTRECORDBLOCK>},
    {REQUEST_READLASTRECORDBLOCK, ReadBlock<REQUEST_READLASTRECORDBLOCK>},
    {REQUEST_READABSOLUTERECORDBLOCK, ReadAbsoluteRecordBlock},
    {REQUEST_READBOOKMARKRECORDBLOCK, ReadBookmarkRecordBlock},
    {REQUEST_REFRESHRECORDBLOCK, RefreshRecordBlock},
    {REQUEST_ADDRECORDBLOCK, WriteRecordBlock<true>},
    {REQUEST_UPDATERECORDBLOCK, WriteRecordBlock<false>},
    {REQUEST_DELETERECORDBLOCK, DeleteRecordBlock},
};

} // namespace

// A view of the static table, so it costs nothing to return and stays valid for the whole run.
std::span<const TRequestEntry> CursorRequests() { return kCursorRequests; }

// These three give code outside this unnamed namespace the same packing and path lookup, so
// replies built elsewhere keep the item order used here.
void PackResultStaticInfo(TServerCall& call, TDataCursor& cursor) { PackStaticTableInfo(call, cursor); }
void PackResultCursorInfo(TServerCall& call, TDataCursor& cursor) { PackCursorInfo(call, cursor); }
void ServedDatabasePath(std::uintptr_t server, std::string_view name, String& path) {
  DatabasePath(server, name, path);
}

} // namespace novrix::testserver
