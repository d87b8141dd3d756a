// The cursor's navigation and record blocks handed to its backend (cursor_backend.h), and the local backend, which
// carries them out on the table's files through the cursor's local forms.
#include "engine/core/data_cursor.h"

namespace novrix {

// Separates the cursor's navigation and record-block calls from the code that carries them out. A
// call on TDataCursor goes to backend_; when that is a TLocalCursor, it comes back to the same
// cursor as the Local form of the same name. This class has to call those Local forms, because the
// cursor's ordinary methods would go through backend_ again and recurse without end. Checks and
// resets that must hold whichever backend is installed, such as ignoring a range under physical
// navigation, stand in TDataCursor's methods, ahead of the hand-over.
class TDataCursor::TLocalCursor final : public TCursorBackend {
public:
  explicit TLocalCursor(TDataCursor& cursor) : cursor_(cursor) {}

  void SetToBegin() override { cursor_.LocalSetToBegin(); }
  void SetToEnd() override { cursor_.LocalSetToEnd(); }
  bool SetToRecordNumber(std::int32_t n) override { return cursor_.LocalSetToRecordNumber(n); }
  std::uint16_t GetCurrentRecord(std::span<std::uint8_t> buffer, bool lock) override {
    return cursor_.LocalGetCurrentRecord(buffer, lock);
  }
  std::uint16_t GetNextRecord(std::span<std::uint8_t> buffer) override { return cursor_.LocalGetNextRecord(buffer); }
  std::uint16_t GetPriorRecord(std::span<std::uint8_t> buffer) override {
    return cursor_.LocalGetPriorRecord(buffer);
  }
  // The const on this and the next two methods covers only the backend object: cursor_ refers to a
  // non-const cursor, so the Local forms are called on it as a mutable object.
  std::int32_t GetRecordNumber() const override { return cursor_.LocalGetRecordNumber(); }
  std::int32_t GetPhysicalRecordNumber() const override { return cursor_.LocalGetPhysicalRecordNumber(); }
  std::int32_t GetRecordCount() const override { return cursor_.LocalGetRecordCount(); }
  std::vector<std::uint8_t> GetBookmark() override { return cursor_.LocalGetBookmark(); }
  bool SetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection) override {
    return cursor_.LocalSetToBookmark(bookmark, keepFlags, noChangeDetection);
  }
  void SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                std::span<const std::uint8_t> high, std::int32_t highFields) override {
    cursor_.LocalSetRange(isKey, low, lowFields, high, highFields);
  }
  void ResetRange() override { cursor_.LocalResetRange(); }
  bool Find(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
            std::uint8_t partialLength, std::span<std::uint8_t> result) override {
    return cursor_.LocalFind(isKey, source, fieldCount, nearest, partialLength, result);
  }

  std::uint16_t ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) override {
    return cursor_.LocalReadRecordBlock(count, records);
  }
  std::uint16_t ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override {
    return cursor_.LocalReadFirstRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override {
    return cursor_.LocalReadNextRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                     std::span<std::uint8_t> bookmarks) override {
    return cursor_.LocalReadPriorRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                    std::span<std::uint8_t> bookmarks) override {
    return cursor_.LocalReadLastRecordBlock(count, records, bookmarks);
  }
  std::uint16_t ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count, std::span<std::uint8_t> records,
                                        std::span<std::uint8_t> bookmarks) override {
    return cursor_.LocalReadAbsoluteRecordBlock(n, count, records, bookmarks);
  }
  // Bookmarks come before records here, unlike in the other block reads. Both are byte spans of
  // the same type, so swapping them would compile and send records into the bookmark area.
  std::uint16_t ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                        bool returnToBookmark, std::int32_t& count, std::span<std::uint8_t> bookmarks,
                                        std::span<std::uint8_t> records) override {
    return cursor_.LocalReadBookmarkRecordBlock(offset, bookmark, returnToBookmark, count, bookmarks, records);
  }
  std::uint16_t RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                   std::span<std::uint8_t> bookmarks) override {
    return cursor_.LocalRefreshRecordBlock(count, records, bookmarks);
  }
  void DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                         std::span<std::uint8_t> records) override {
    cursor_.LocalDeleteRecordBlock(count, deleted, bookmarks, records);
  }
  void AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed, std::span<std::uint8_t> bookmark,
                      std::span<std::uint8_t> record) override {
    cursor_.LocalAddRecordBlock(count, packed, bookmark, record);
  }
  void UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed, std::span<std::uint8_t> bookmark,
                         std::span<std::uint8_t> record) override {
    cursor_.LocalUpdateRecordBlock(count, packed, bookmark, record);
  }

private:
  // Not owned. The cursor must outlive this object, since each method above works through the
  // reference, and a reference can't be pointed at another cursor later.
  TDataCursor& cursor_;
};

// TLocalCursor is defined in this source file, so code elsewhere gets one through this factory and
// sees it as a TCursorBackend. The caller owns the result, and the cursor passed in has to live at
// least as long.
std::unique_ptr<TCursorBackend> TDataCursor::MakeLocalBackend(TDataCursor& cursor) {
  return std::make_unique<TLocalCursor>(cursor);
}

// --- Navigation ---

void TDataCursor::SetToBegin() { backend_->SetToBegin(); }

void TDataCursor::SetToEnd() { backend_->SetToEnd(); }

bool TDataCursor::SetToRecordNumber(std::int32_t n) { return backend_->SetToRecordNumber(n); }

std::uint16_t TDataCursor::GetCurrentRecord(std::span<std::uint8_t> buffer, bool lock) {
  return backend_->GetCurrentRecord(buffer, lock);
}

std::uint16_t TDataCursor::GetNextRecord(std::span<std::uint8_t> buffer) { return backend_->GetNextRecord(buffer); }

std::uint16_t TDataCursor::GetPriorRecord(std::span<std::uint8_t> buffer) { return backend_->GetPriorRecord(buffer); }

std::int32_t TDataCursor::GetRecordNumber() const { return backend_->GetRecordNumber(); }

std::int32_t TDataCursor::GetPhysicalRecordNumber() const { return backend_->GetPhysicalRecordNumber(); }

std::int32_t TDataCursor::GetRecordCount() const { return backend_->GetRecordCount(); }

std::vector<std::uint8_t> TDataCursor::GetBookmark() { return backend_->GetBookmark(); }

bool TDataCursor::SetToBookmark(std::span<const std::uint8_t> bookmark, bool keepFlags, bool noChangeDetection) {
  return backend_->SetToBookmark(bookmark, keepFlags, noChangeDetection);
}

void TDataCursor::SetRange(bool isKey, std::span<const std::uint8_t> low, std::int32_t lowFields,
                           std::span<const std::uint8_t> high, std::int32_t highFields) {
  // The caller isn't told: under physical navigation the range is dropped and not kept for later,
  // so leaving that navigation afterwards does not bring it into force.
  if (GetIsPhysicalNavigation()) return;
  backend_->SetRange(isKey, low, lowFields, high, highFields);
}

// Not held back by physical navigation as SetRange is, so a range set earlier can be lifted in
// either mode.
void TDataCursor::ResetRange() { backend_->ResetRange(); }

bool TDataCursor::Find(bool isKey, std::span<const std::uint8_t> source, std::int32_t fieldCount, bool nearest,
                       std::uint8_t partialLength, std::span<std::uint8_t> result) {
  // Physical navigation and an empty source give the same false as a search that the backend
  // answers with false, so the return value alone doesn't tell these cases apart. In the first
  // two, result is not touched.
  if (GetIsPhysicalNavigation() || source.empty()) return false;
  return backend_->Find(isKey, source, fieldCount, nearest, partialLength, result);
}

// --- Record blocks ---

std::uint16_t TDataCursor::ReadRecordBlock(std::int32_t& count, std::span<std::uint8_t> records) {
  // This read has no bookmark area, so an empty span stands in its place and the last argument is
  // false; the checks further down pass their bookmarks and true. Checking ahead of the hand-over
  // covers any backend alike.
  CheckBlockAreas(count, records, {}, false);
  return backend_->ReadRecordBlock(count, records);
}

// count travels by reference through both layers, so whatever the backend leaves in it is what the
// caller sees next to the returned status. The same holds for the other block reads.
std::uint16_t TDataCursor::ReadFirstRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) {
  return backend_->ReadFirstRecordBlock(count, records, bookmarks);
}

std::uint16_t TDataCursor::ReadNextRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                               std::span<std::uint8_t> bookmarks) {
  return backend_->ReadNextRecordBlock(count, records, bookmarks);
}

std::uint16_t TDataCursor::ReadPriorRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                                std::span<std::uint8_t> bookmarks) {
  return backend_->ReadPriorRecordBlock(count, records, bookmarks);
}

std::uint16_t TDataCursor::ReadLastRecordBlock(std::int32_t& count, std::span<std::uint8_t> records,
                                               std::span<std::uint8_t> bookmarks) {
  return backend_->ReadLastRecordBlock(count, records, bookmarks);
}

std::uint16_t TDataCursor::ReadAbsoluteRecordBlock(std::int32_t n, std::int32_t& count,
                                                   std::span<std::uint8_t> records,
                                                   std::span<std::uint8_t> bookmarks) {
  return backend_->ReadAbsoluteRecordBlock(n, count, records, bookmarks);
}

std::uint16_t TDataCursor::ReadBookmarkRecordBlock(std::int32_t offset, std::span<const std::uint8_t> bookmark,
                                                   bool returnToBookmark, std::int32_t& count,
                                                   std::span<std::uint8_t> bookmarks,
                                                   std::span<std::uint8_t> records) {
  return backend_->ReadBookmarkRecordBlock(offset, bookmark, returnToBookmark, count, bookmarks, records);
}

std::uint16_t TDataCursor::RefreshRecordBlock(std::int32_t count, std::span<std::uint8_t> records,
                                              std::span<std::uint8_t> bookmarks) {
  // count is passed by value: the caller states how many records its two areas are for and gets
  // only a status back, so this number is what the areas are checked with.
  CheckBlockAreas(count, records, bookmarks, true);
  return backend_->RefreshRecordBlock(count, records, bookmarks);
}

void TDataCursor::DeleteRecordBlock(std::int32_t count, std::int32_t& deleted, std::span<std::uint8_t> bookmarks,
                                    std::span<std::uint8_t> records) {
  // The check takes records before bookmarks, while this method and the backend take bookmarks
  // first. The compiler can't catch a swap, as both are byte spans.
  CheckBlockAreas(count, records, bookmarks, true);
  // Reset after the check and before the hand-over: if the backend throws part way, deleted holds
  // only what the backend put there, not a number left from an earlier call.
  deleted = 0;
  backend_->DeleteRecordBlock(count, deleted, bookmarks, records);
}

void TDataCursor::AddRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                 std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  // The 1 is the number of records the bookmark and record areas are checked for; packed takes no
  // part in this check.
  CheckBlockAreas(1, record, bookmark, true);
  // count is a result here, not a request: whatever the caller passed in is overwritten before the
  // backend runs.
  count = 0;
  backend_->AddRecordBlock(count, packed, bookmark, record);
}

void TDataCursor::UpdateRecordBlock(std::int32_t& count, std::span<const std::uint8_t> packed,
                                    std::span<std::uint8_t> bookmark, std::span<std::uint8_t> record) {
  CheckBlockAreas(1, record, bookmark, true);
  // As in AddRecordBlock, zero is the starting point, so a backend that leaves count alone reports
  // no updated records.
  count = 0;
  backend_->UpdateRecordBlock(count, packed, bookmark, record);
}

} // namespace novrix
