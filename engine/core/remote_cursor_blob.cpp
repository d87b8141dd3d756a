// Implements docs/remote-protocol.md, "Cursor requests", for BLOB values (62 to 68): the server holds the open
// values and the client forwards every call.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"

namespace novrix {

namespace {

constexpr std::int64_t kMaxWireSize = std::numeric_limits<std::uint32_t>::max();

} // namespace

TRemoteClient& TRemoteCursor::BeginBlob(std::uint16_t code, std::uint16_t field,
                                        std::span<const std::uint8_t> record) {
  const auto stored = StoredRecord(record);
  TRemoteClient& client = code == REQUEST_OPENBLOB ? BeginAtPosition(code) : Begin(code);
  client.PackValue<std::uint16_t>(field);
  client.Pack(stored);
  return client;
}

void TRemoteCursor::TakeBlobRecord(TRemoteReply& reply, std::span<std::uint8_t> record) {
  const auto stored = reply.UnpackView();
  if (stored.size() != cursor_.GetPhysicalRecordSize()) RaiseBadItem();
  std::copy(stored.begin(), stored.end(), record.begin());
}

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
  if (value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) RaiseBadItem();
  size = static_cast<std::int32_t>(value);
  return status;
}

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

void TRemoteCursor::FreeAllBlobs(bool all, bool /*alreadyDoneOnServer*/) {
  if (cursor_.table_ == nullptr || !cursor_.table_->HasBlobFields()) return;
  Begin(REQUEST_FREEALLBLOBS).PackFlag(all);
  Execute();
}

} // namespace novrix
