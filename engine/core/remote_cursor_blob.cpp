// Implements docs/remote-protocol.md, "Cursor requests", for BLOB values (62 to 68): below 3.11 the server holds
// the open values and the client forwards every call; from 3.11 the client keeps them and the server a copy of each.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"

namespace novrix {

namespace {

// Held as a signed 64-bit value so that the int64 offsets and lengths can be compared with it
// before they are narrowed to u32 for the request.
constexpr std::int64_t kMaxWireSize = std::numeric_limits<std::uint32_t>::max();
// A BLOB field's value: null-flag byte, u32 reference, u32 signature.
constexpr std::size_t kBlobValueSize = 9;
// The reference follows the one-byte null flag: for a field at offset 20 it takes bytes 21 to 24,
// and the signature bytes 25 to 28.
constexpr std::size_t kReferenceOffset = 1;

} // namespace

// Starts a BLOB request with the parts these calls share: the field number, then the stored form
// of the record. The caller appends its own values in the order of the request and then calls
// Execute. The open alone is begun with BeginAtPosition.
TRemoteClient& TRemoteCursor::BeginBlob(std::uint16_t code, std::uint16_t field,
                                        std::span<const std::uint8_t> record) {
  const auto stored = StoredRecord(record);
  TRemoteClient& client = code == REQUEST_OPENBLOB ? BeginAtPosition(code) : Begin(code);
  client.PackValue<std::uint16_t>(field);
  client.Pack(stored);
  return client;
}

// The size is checked before the copy, so a bad reply leaves the caller's record as it was. The
// span must have room for a whole physical record; bytes past that are not touched.
void TRemoteCursor::TakeBlobRecord(TRemoteReply& reply, std::span<std::uint8_t> record) {
  const auto stored = reply.UnpackView();
  if (stored.size() != cursor_.GetPhysicalRecordSize()) RaiseBadItem();
  std::copy(stored.begin(), stored.end(), record.begin());
}

// The record and the cursor information are taken from the reply even when the status is not 0,
// and size is then left unset. On success the size request carries the record just returned, not
// the one the caller passed in.
std::uint16_t TRemoteCursor::OpenBlob(std::uint16_t field, std::span<std::uint8_t> record, std::uint8_t openMode,
                                      bool physical, bool freeAtPost, std::int32_t& size) {
  TRemoteClient& client = BeginBlob(REQUEST_OPENBLOB, field, record);
  client.PackValue<std::uint8_t>(openMode);
  client.PackFlag(physical);
  client.PackFlag(freeAtPost);
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  TakeBlobRecord(reply, record);
  UnpackCursorInfo(reply);
  if (status != 0) return status;
  // The reply does not carry the size: the server is asked for it.
  return GetBlobSize(field, record, physical, size);
}

std::uint16_t TRemoteCursor::GetBlobSize(std::uint16_t field, std::span<const std::uint8_t> record, bool physical,
                                         std::int32_t& size) {
  BeginBlob(REQUEST_GETBLOBSIZE, field, record).PackFlag(physical);
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  const auto value = reply.UnpackValue<std::uint32_t>();
  // From 2147483648 up the value would turn negative in the signed result.
  if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) RaiseBadItem();
  size = static_cast<std::int32_t>(value);
  return status;
}

// A bad offset or count gives an error code without a call to the server, and read is then not
// written. A reply may hold fewer bytes than asked for: with count 100 and 40 bytes returned, read
// becomes 40 and the destination keeps its contents from byte 40 on.
std::uint16_t TRemoteCursor::GetBlob(std::uint16_t field, std::span<const std::uint8_t> record, std::int64_t offset,
                                     std::int64_t count, std::span<std::uint8_t> destination, std::int32_t& read,
                                     bool physical) {
  if (offset < 0 || offset > kMaxWireSize) return NOVRIX_INVALIDBLOBOFFSET;
  if (count < 0 || count > static_cast<std::int64_t>(destination.size())) return NOVRIX_INVALIDBLOBLEN;
  TRemoteClient& client = BeginBlob(REQUEST_GETBLOB, field, record);
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(offset));
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(count));
  client.PackFlag(physical);
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  const auto got = reply.UnpackValue<std::uint32_t>();
  const auto bytes = reply.UnpackView();
  // More than was asked for, or bytes other than those counted, is a bad reply: nothing is copied.
  if (got > count || bytes.size() != got) RaiseBadItem();
  std::copy(bytes.begin(), bytes.end(), destination.begin());
  read = static_cast<std::int32_t>(got);
  return status;
}

// The source may be longer than count; just its first count bytes are sent. The record in the
// reply replaces the caller's whatever the status is.
std::uint16_t TRemoteCursor::PutBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t offset,
                                     std::int64_t count, std::span<const std::uint8_t> source, bool physical) {
  if (offset < 0 || offset > kMaxWireSize) return NOVRIX_INVALIDBLOBOFFSET;
  if (count < 0 || count > static_cast<std::int64_t>(source.size())) return NOVRIX_INVALIDBLOBLEN;
  TRemoteClient& client = BeginBlob(REQUEST_PUTBLOB, field, record);
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(offset));
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(count));
  client.Pack(source.first(static_cast<std::size_t>(count)));
  client.PackFlag(physical);
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  TakeBlobRecord(reply, record);
  return status;
}

std::uint16_t TRemoteCursor::TruncateBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t length,
                                          bool physical) {
  // Checked before the narrowing to u32: 4294967296 would go out as 0, a different length from the
  // one asked for.
  if (length < 0 || length > kMaxWireSize) return NOVRIX_INVALIDBLOBLEN;
  TRemoteClient& client = BeginBlob(REQUEST_TRUNCATEBLOB, field, record);
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(length));
  client.PackFlag(physical);
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  TakeBlobRecord(reply, record);
  return status;
}

std::uint16_t TRemoteCursor::FreeBlob(std::uint16_t field, std::span<std::uint8_t> record, bool physical) {
  TRemoteClient& client = BeginBlob(REQUEST_FREEBLOB, field, record);
  client.PackFlag(physical);
  client.PackFlag(false);
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  TakeBlobRecord(reply, record);
  return status;
}

void TRemoteCursor::FreeAllBlobs(bool all) {
  // The null test has to come first, as a cursor may have no table to ask about its fields.
  if (cursor_.Table() == nullptr || !cursor_.Table()->HasBlobFields()) return;
  // The server let go of a cursor of an earlier session, and of its values, with that session.
  if (!Client().IsCurrent(handle_)) return;
  Begin(REQUEST_FREEALLBLOBS).PackFlag(all);
  Execute();
}

// --- Values kept by the client (servers from 3.11) ---

TRemoteReply& TRemoteCursor::OpenOnServer(std::uint16_t field, std::span<const std::uint8_t> serverRecord,
                                          std::uint8_t openMode, bool physical, bool freeAtPost) {
  // Unlike BeginBlob, this packs the record as given, so callers pass one already in the form
  // meant for the server. The reply is handed back unread, with the status first and the record
  // after it.
  TRemoteClient& client = Begin(REQUEST_OPENBLOB);
  client.PackValue<std::uint16_t>(field);
  client.Pack(serverRecord);
  client.PackValue<std::uint8_t>(openMode);
  client.PackFlag(physical);
  client.PackFlag(freeAtPost);
  return Execute();
}

// Works on a copy of the record that carries the server's handles, so the caller's record is not
// changed here. A status other than 0 returns before the buffer is touched.
std::uint16_t TRemoteCursor::OpenClientBlob(std::uint16_t field, std::span<const std::uint8_t> record,
                                            std::size_t offset, std::uint8_t openMode, bool physical,
                                            bool freeAtPost, TBlobBuffer& buffer) {
  std::vector<std::uint8_t> sent = cursor_.WithServerBlobHandles(StoredRecord(record));
  // The whole nine-byte value has to fit: in a 100-byte record offset 91 passes and offset 92
  // raises.
  if (offset + kBlobValueSize > sent.size()) cursor_.Raise(NOVRIX_OUTOFRANGE);
  TRemoteReply& reply = OpenOnServer(field, sent, openMode, physical, freeAtPost);
  const auto status = reply.UnpackValue<std::uint16_t>();
  const auto stored = reply.UnpackView();
  if (stored.size() != sent.size()) RaiseBadItem();
  if (status != 0) return status;
  // The server's handle, which the client keeps; the caller's record gets the client's own.
  const auto reference = GetLE<std::int32_t>(stored, offset + kReferenceOffset);
  // An open value is marked by a negative reference, so 0 or more names no handle.
  if (reference >= 0) RaiseBadItem();
  // Widening before the negation covers the lowest int32 too: -5 gives 5, and -2147483648 gives
  // 2147483648, which an int32 cannot hold.
  buffer.ServerHandle = static_cast<std::uint32_t>(-static_cast<std::int64_t>(reference));
  // With FirstBlock 0 the buffer takes just the handle, and the rest of the reply is not read.
  if (buffer.FirstBlock == 0) return 0;
  try {
    TReplyItems items(reply);
    buffer.Read(items);
  } catch (const ENOVRIXEngineError&) {
    // The server opened a value the client cannot hold: it goes on the server too.
    PutLE<std::int32_t>(sent, offset + kReferenceOffset, reference);
    // The copy now holds the reference just received, so the free names the value that this call
    // opened.
    try {
      FreeClientBlob(field, sent, physical);
    } catch (const ENOVRIXEngineError&) {
      // The reply's fault is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the error from reading the value, not
    // one from the free.
    throw;
  }
  return 0;
}

// The record must hold the server's negative reference in the field, since that is what names the
// copy to free. Just the status is read from the reply: the record passed in is a temporary one
// and needs no update.
std::uint16_t TRemoteCursor::FreeClientBlob(std::uint16_t field, std::span<const std::uint8_t> serverRecord,
                                            bool physical) {
  TRemoteClient& client = BeginBlob(REQUEST_FREEBLOB, field, serverRecord);
  client.PackFlag(physical);
  client.PackFlag(false);
  return Execute().UnpackValue<std::uint16_t>();
}

// Opens the value without free at post. The returned record is checked for its size and then
// dropped, so no handle is taken from it.
std::uint16_t TRemoteCursor::KeepServerBlob(std::uint16_t field, std::span<const std::uint8_t> serverRecord,
                                            bool physical) {
  TRemoteReply& reply = OpenOnServer(field, serverRecord, kReadWrite, physical, false);
  const auto status = reply.UnpackValue<std::uint16_t>();
  if (reply.UnpackView().size() != serverRecord.size()) RaiseBadItem();
  return status;
}

// Handles that the client gave out mean nothing to the server, so a converted copy is sent. The
// caller's record keeps the client's handles.
void TRemoteCursor::PackPostedRecord(TRemoteClient& client, std::span<const std::uint8_t> record) {
  if (ClientSideBlobs()) {
    client.Pack(cursor_.WithServerBlobHandles(StoredRecord(record)));
  } else {
    client.Pack(StoredRecord(record));
  }
}

// Has to run while the request is still being packed, before its Execute, because the flushed
// buffers are written into that same request.
void TRemoteCursor::PackPostedBlobs(TRemoteClient& client) {
  if (!ClientSideBlobs() || !Table().HasBlobFields()) return;
  TRequestItems items(client);
  cursor_.FlushBlobBuffers(&items);
}

// Finishes a post on the client's side. The client's handles are put back into the record first.
// The copies left open on the server are looked up in the cursor before the last call frees
// buffers there.
void TRemoteCursor::TakePostedBlobs(std::span<const std::uint8_t> asSent, std::span<std::uint8_t> record) {
  if (!ClientSideBlobs() || !Table().HasBlobFields()) return;
  KeepClientBlobHandles(asSent, record);
  cursor_.BlobsPosted();
  FreeServerCopiesLeftOpen();
  // The server's post freed its copies of the others that are freed at post.
  cursor_.FreeAllBlobs(false, true);
}

// The record must be at least as long as asSent, as the bound is checked against asSent alone.
void TRemoteCursor::KeepClientBlobHandles(std::span<const std::uint8_t> asSent, std::span<std::uint8_t> record) const {
  for (std::uint16_t n = 1; n <= cursor_.GetPhysicalFieldCount(); ++n) {
    const TFieldDefinition field = cursor_.GetPhysicalFieldDefinition(n);
    if (field.FieldType != kFieldTypeBlob || field.Offset + kBlobValueSize > asSent.size()) continue;
    const std::size_t at = field.Offset + kReferenceOffset;
    // Copies just the four reference bytes, so the null flag and signature stay as they are in the
    // record. With a field at offset 20 and a reference of -3 in asSent, bytes 21 to 24 are
    // copied. A reference of 0 or more is no open handle and is left alone.
    if (GetLE<std::int32_t>(asSent, at) < 0) std::copy_n(asSent.begin() + at, 4, record.begin() + at);
  }
}

// Each copy is named by a record that is all zeros but for its reference: handle 7 in a field at
// offset 20 puts -7 at bytes 21 to 24. The field numbers are physical ones, hence the true passed
// to FreeClientBlob.
void TRemoteCursor::FreeServerCopiesLeftOpen() {
  for (const auto& [field, handle] : cursor_.BlobsLeftOpenOnServer()) {
    std::vector<std::uint8_t> named(cursor_.GetPhysicalRecordSize(), 0);
    const std::size_t at = cursor_.GetPhysicalFieldDefinition(field).Offset + kReferenceOffset;
    if (at + 4 > named.size()) continue;
    PutLE<std::int32_t>(named, at, static_cast<std::int32_t>(-static_cast<std::int64_t>(handle)));
    // A status other than 0 tells that the server has no such copy: nothing to free.
    FreeClientBlob(field, named, true);
  }
}

} // namespace novrix
