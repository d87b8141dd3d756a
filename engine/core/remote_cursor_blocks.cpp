// Implements docs/remote-protocol.md, "Cursor requests", for record blocks (123, 129 to 138).
#include <algorithm>
#include <optional>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"

namespace novrix {

namespace {

// The first `slots` slots of `size` bytes of a caller's area; null when the count is negative or the area shorter.
std::optional<std::span<std::uint8_t>> Slots(std::span<std::uint8_t> area, std::int32_t slots, std::size_t size) {
  // The product is formed in 64 bits so that a large count cannot wrap to a small size. Three
  // slots of 100 bytes need 300, so an area of 299 is refused; zero slots give an empty span.
  if (slots < 0 || static_cast<std::uint64_t>(slots) * size > area.size()) return std::nullopt;
  return area.first(static_cast<std::size_t>(slots) * size);
}

} // namespace

// Callers run this before they begin a request, so a bad area raises with nothing packed. The
// result is cut to the slots asked for, which BlockCall relies on when it compares sizes.
std::span<std::uint8_t> TRemoteCursor::RecordArea(std::span<std::uint8_t> records, std::int32_t slots) const {
  const auto area = Slots(records, slots, cursor_.RecordSize());
  if (!area) cursor_.Raise(NOVRIX_OUTOFRANGE);
  return *area;
}

std::span<std::uint8_t> TRemoteCursor::BookmarkArea(std::span<std::uint8_t> bookmarks, std::int32_t slots) const {
  const auto area = Slots(bookmarks, slots, cursor_.GetBookmarkSize());
  if (!area) cursor_.Raise(NOVRIX_OUTOFRANGE);
  return *area;
}

// Sends the request that the caller has packed and reads the reply that the block calls share:
// status, two counts, record bytes, bookmark bytes, cursor information. The limit is passed by
// value, so a caller may give the same variable as limit and as count.
std::uint16_t TRemoteCursor::BlockCall(std::int32_t limit, std::int32_t& count, std::int32_t* second,
                                       std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) {
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  const auto first = reply.UnpackValue<std::int32_t>();
  const auto other = reply.UnpackValue<std::int32_t>();
  const auto recordBytes = reply.UnpackView();
  const auto bookmarkBytes = reply.UnpackView();
  // The byte sizes must match the full areas even when fewer records were read: for 10 slots of 50
  // bytes the reply needs 500 bytes, also with a count of 4. The second count is checked even if
  // the caller does not want it.
  if (first < 0 || first > limit || other < 0 || other > limit || recordBytes.size() != records.size() ||
      bookmarkBytes.size() != bookmarks.size()) {
    RaiseBadItem();
  }
  // Read before the copies, so the caller's areas are still unchanged if this part of the reply
  // raises.
  UnpackCursorInfo(reply);
  std::copy(recordBytes.begin(), recordBytes.end(), records.begin());
  std::copy(bookmarkBytes.begin(), bookmarkBytes.end(), bookmarks.begin());
  count = first;
  if (second != nullptr) *second = other;
  return status;
}

std::uint16_t TRemoteCursor::ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) {
  const auto recordArea = RecordArea(records, count);
  TRemoteClient& client = BeginAtPosition(REQUEST_READRECORDBLOCK);
  client.PackValue<std::int32_t>(count);
  // On entry count is the number of slots, on return the number the server reports. The bookmark
  // area is empty, so a reply that brings bookmark bytes is refused.
  return BlockCall(count, count, nullptr, recordArea, {});
}

// Shared by the first, next, prior and last reads, which differ in their request code alone. Both
// areas must hold count slots.
std::uint16_t TRemoteCursor::ReadRecordBlock(std::uint16_t code, std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks) {
  const auto recordArea = RecordArea(records, count);
  const auto bookmarkArea = BookmarkArea(bookmarks, count);
  TRemoteClient& client = BeginAtPosition(code);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, recordArea, bookmarkArea);
}

std::uint16_t TRemoteCursor::ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                  std::span<std::uint8_t> bookmarks) {
  return ReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                 std::span<std::uint8_t> bookmarks) {
  return ReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                  std::span<std::uint8_t> bookmarks) {
  return ReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                 std::span<std::uint8_t> bookmarks) {
  return ReadRecordBlock(REQUEST_READLASTRECORDBLOCK, count, records, bookmarks);
}

std::uint16_t TRemoteCursor::ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count,
                                                     std::span<std::uint8_t> records,
                                                     std::span<std::uint8_t> bookmarks) {
  const auto recordArea = RecordArea(records, count);
  const auto bookmarkArea = BookmarkArea(bookmarks, count);
  TRemoteClient& client = BeginAtPosition(REQUEST_READABSOLUTERECORDBLOCK);
  // The record number goes before the slot count. Both are int32, so a swap would still compile
  // and change the meaning of the request.
  client.PackValue<std::int32_t>(n);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, recordArea, bookmarkArea);
}

// Here bookmarks come before records, the reverse of the other reads. Both are spans of the same
// type, so a swapped call compiles. The request starts with Begin and carries the bookmark's key
// as its starting point.
std::uint16_t TRemoteCursor::ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                                     bool returnToBookmark, std::int32_t& count,
                                                     std::span<std::uint8_t> bookmarks,
                                                     std::span<std::uint8_t> records) {
  const auto key = BookmarkKey(bookmark);
  const auto recordArea = RecordArea(records, count);
  const auto bookmarkArea = BookmarkArea(bookmarks, count);
  TRemoteClient& client = Begin(REQUEST_READBOOKMARKRECORDBLOCK);
  client.PackValue<std::int32_t>(offset);
  client.Pack(key);
  client.PackFlag(returnToBookmark);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, recordArea, bookmarkArea);
}

// Both areas are input and output: their bytes go out with the request, and the reply overwrites
// them. The caller's count is not changed.
std::uint16_t TRemoteCursor::SendRecordBlock(std::uint16_t code, std::int32_t count, std::int32_t* second,
                                             std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) {
  const auto recordArea = RecordArea(records, count);
  const auto bookmarkArea = BookmarkArea(bookmarks, count);
  TRemoteClient& client = Begin(code);
  client.PackValue<std::int32_t>(count);
  client.Pack(recordArea);
  client.Pack(bookmarkArea);
  std::int32_t ignored = 0;
  // The first count is range-checked and then dropped; a caller that wants a number back gets the
  // second one.
  return BlockCall(count, ignored, second, recordArea, bookmarkArea);
}

std::uint16_t TRemoteCursor::RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) {
  return SendRecordBlock(REQUEST_REFRESHRECORDBLOCK, count, nullptr, records, bookmarks);
}

// The number deleted is the second count of the reply, from 0 to count. The status is not passed
// on. The spans arrive with bookmarks first and are handed on with records first.
void TRemoteCursor::DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                                      std::span<std::uint8_t> records) {
  SendRecordBlock(REQUEST_DELETERECORDBLOCK, count, &deleted, records, bookmarks);
}

// Sends the packed records as given, together with one record slot and one bookmark slot, which
// the reply overwrites. The count is an output only.
void TRemoteCursor::WriteRecordBlock(std::uint16_t code, std::int32_t& count, std::span<const std::uint8_t> packed,
                                     std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  const auto recordArea = RecordArea(record, 1);
  const auto bookmarkArea = BookmarkArea(bookmark, 1);
  TRemoteClient& client = Begin(code);
  client.Pack(packed);
  client.Pack(recordArea);
  client.Pack(bookmarkArea);
  // With a limit of 1, a reply that counts more than one is refused, so count comes back as 0 or
  // 1.
  BlockCall(1, count, nullptr, recordArea, bookmarkArea);
}

void TRemoteCursor::AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                   std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  WriteRecordBlock(REQUEST_ADDRECORDBLOCK, count, packed, bookmark, record);
}

void TRemoteCursor::UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                      std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  WriteRecordBlock(REQUEST_UPDATERECORDBLOCK, count, packed, bookmark, record);
}

} // namespace novrix
