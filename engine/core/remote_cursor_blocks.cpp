// Implements docs/remote-protocol.md, "Cursor requests", for record blocks (123, 129 to 138).
#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"

namespace novrix {

std::span<std::uint8_t> TRemoteCursor::RecordArea(std::span<std::uint8_t> records, std::int32_t slots) const {
  return records.first(static_cast<std::size_t>(std::max(slots, 0)) * cursor_.RecordSize());
}

std::span<std::uint8_t> TRemoteCursor::BookmarkArea(std::span<std::uint8_t> bookmarks, std::int32_t slots) const {
  return bookmarks.first(static_cast<std::size_t>(std::max(slots, 0)) * cursor_.GetBookmarkSize());
}

std::uint16_t TRemoteCursor::BlockCall(std::int32_t limit, std::int32_t& count, std::int32_t* second,
                                       std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) {
  TRemoteReply& reply = Execute();
  const auto status = reply.UnpackValue<std::uint16_t>();
  const auto first = reply.UnpackValue<std::int32_t>();
  const auto other = reply.UnpackValue<std::int32_t>();
  const auto recordBytes = reply.UnpackView();
  const auto bookmarkBytes = reply.UnpackView();
  if (first < 0 || first > limit || other < 0 || other > limit || recordBytes.size() != records.size() ||
      bookmarkBytes.size() != bookmarks.size()) {
    RaiseBadItem();
  }
  UnpackCursorInfo(reply);
  std::copy(recordBytes.begin(), recordBytes.end(), records.begin());
  std::copy(bookmarkBytes.begin(), bookmarkBytes.end(), bookmarks.begin());
  count = first;
  if (second != nullptr) *second = other;
  return status;
}

std::uint16_t TRemoteCursor::ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) {
  TRemoteClient& client = BeginAtPosition(REQUEST_READRECORDBLOCK);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, RecordArea(records, count), {});
}

std::uint16_t TRemoteCursor::ReadRecordBlock(std::uint16_t code, std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks) {
  TRemoteClient& client = BeginAtPosition(code);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, RecordArea(records, count), BookmarkArea(bookmarks, count));
}

std::uint16_t TRemoteCursor::ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count,
                                                     std::span<std::uint8_t> records,
                                                     std::span<std::uint8_t> bookmarks) {
  TRemoteClient& client = BeginAtPosition(REQUEST_READABSOLUTERECORDBLOCK);
  client.PackValue<std::int32_t>(n);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, RecordArea(records, count), BookmarkArea(bookmarks, count));
}

std::uint16_t TRemoteCursor::ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                                     bool returnToBookmark, std::int32_t& count,
                                                     std::span<std::uint8_t> bookmarks,
                                                     std::span<std::uint8_t> records) {
  TRemoteClient& client = Begin(REQUEST_READBOOKMARKRECORDBLOCK);
  client.PackValue<std::int32_t>(offset);
  client.Pack(bookmark.first(cursor_.GetBookmarkSize()));
  client.PackFlag(returnToBookmark);
  client.PackValue<std::int32_t>(count);
  return BlockCall(count, count, nullptr, RecordArea(records, count), BookmarkArea(bookmarks, count));
}

std::uint16_t TRemoteCursor::SendRecordBlock(std::uint16_t code, std::int32_t count, std::int32_t* second,
                                             std::span<std::uint8_t> records, std::span<std::uint8_t> bookmarks) {
  const auto recordArea = RecordArea(records, count);
  const auto bookmarkArea = BookmarkArea(bookmarks, count);
  TRemoteClient& client = Begin(code);
  client.PackValue<std::int32_t>(count);
  client.Pack(recordArea);
  client.Pack(bookmarkArea);
  std::int32_t ignored = 0;
  return BlockCall(count, ignored, second, recordArea, bookmarkArea);
}

std::uint16_t TRemoteCursor::RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) {
  return SendRecordBlock(REQUEST_REFRESHRECORDBLOCK, count, nullptr, records, bookmarks);
}

void TRemoteCursor::DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                                      std::span<std::uint8_t> records) {
  SendRecordBlock(REQUEST_DELETERECORDBLOCK, count, &deleted, records, bookmarks);
}

void TRemoteCursor::WriteRecordBlock(std::uint16_t code, std::int32_t& count, std::span<const std::uint8_t> packed,
                                     std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  TRemoteClient& client = Begin(code);
  client.Pack(packed);
  client.Pack(RecordArea(record, 1));
  client.Pack(BookmarkArea(bookmark, 1));
  BlockCall(1, count, nullptr, RecordArea(record, 1), BookmarkArea(bookmark, 1));
}

} // namespace novrix
