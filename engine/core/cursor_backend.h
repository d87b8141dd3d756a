// What carries out a cursor's navigation and its record blocks: the cursor (data_cursor.h) checks its arguments and
// hands each of these operations to its backend, which either works on the table's local files (the cursor's own
// local form, `TDataCursor::TLocalCursor`, data_cursor_backend.cpp) or asks the server of a remote session
// (`TRemoteCursor`, remote_cursor.h). The meaning of each operation, its statuses and its errors are the cursor's:
// see the declarations of the same names in data_cursor.h.
//
// The cursor owns its backend and chooses it at construction, for its whole life; a backend works on its cursor's
// position, current record and table. One thread at a time: the thread of the cursor's session.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace novrix {

class TCursorBackend {
public:
  virtual ~TCursorBackend() = default;

  // --- Navigation ---
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual bool SetToRecordNumber(std::int32_t n) = 0;
  virtual std::uint16_t GetCurrentRecord(std::span<std::uint8_t> buffer, bool lock) = 0;
  virtual std::uint16_t GetNextRecord(std::span<std::uint8_t> buffer) = 0;
  virtual std::uint16_t GetPriorRecord(std::span<std::uint8_t> buffer) = 0;
  virtual std::int32_t GetRecordNumber() const = 0;
  virtual std::int32_t GetPhysicalRecordNumber() const = 0;
  virtual std::int32_t GetRecordCount() const = 0;
  virtual std::vector<std::uint8_t> GetBookmark() = 0;
  // `noChangeDetection` matters to a local cursor only: a server always looks for changes.
  virtual bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection) = 0;
  virtual void SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                        std::span<const std::uint8_t> high, std::int32_t highFields) = 0;
  virtual void ResetRange() = 0;
  virtual bool Find(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
                    std::uint8_t partialLength, std::span<std::uint8_t> result) = 0;

  // --- Record blocks (areas already checked by the cursor) ---
  virtual std::uint16_t ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) = 0;
  virtual std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                            std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                             std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                            std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) = 0;
  virtual std::uint16_t ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                                bool returnToBookmark, std::int32_t& count,
                                                std::span<std::uint8_t> bookmarks,
                                                std::span<std::uint8_t> records) = 0;
  virtual std::uint16_t RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                           std::span<std::uint8_t> bookmarks) = 0;
  virtual void DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                                 std::span<std::uint8_t> records) = 0;
  virtual void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                              std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) = 0;
  virtual void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                 std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) = 0;

protected:
  TCursorBackend() = default;
  TCursorBackend(const TCursorBackend&) = default;
  TCursorBackend& operator=(const TCursorBackend&) = default;
};

} // namespace novrix
