// The index file of a table (docs/index-file-format.md): its header and index definitions in memory, how a new
// file is laid out, how the header is read and written, the definitions added, deleted and changed, the pages of
// every index through the page cache (index_page_cache.h), the free-page chains, the index file's read and write
// locks, temporary indexes in a file of their own, and the check and repair of the header against the table's
// fields (index_header_check.cpp).
//
// A TIndexFile belongs to one table (`TTableLink`), which outlives it, and reads the table's field definitions and
// encryption from the table's data file, which is opened first and outlives it too. It owns its page cache and the
// pages in it. One thread at a time uses it (the thread that holds the table); every seek and transfer runs inside
// the file handler's lock.
//
// Invariants: temporary indexes occupy the last secondary slots, after every permanent one, and the header on disk
// never holds them; every cached page is bound to the definition of the slot it is cached under.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/storage/cursor_link.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_locks.h"
#include "engine/storage/index_header.h"
#include "engine/storage/index_page_cache.h"
#include "engine/storage/page.h"
#include "engine/storage/reply_source.h"
#include "engine/storage/table_link.h"

namespace novrix {

class TIndexFile : public TFileHandler {
public:
  TIndexFile(TTableLink& table, const TDataFile& data);
  ~TIndexFile() override;

  // Opens the file and reads the header; raises 0x2F03 for another version and 0x2301 for an index count above 32.
  void OpenFile() override;
  // Drops temporary indexes and every cached page (unwritten changes are lost), then closes.
  void CloseFile() override;
  // Creates the file (replacing one that exists) with a new header in memory, marked changed.
  void CreateFile() override;
  // A remote table's header from a server's reply: the whole 4096 bytes (15002, nothing taken, for an index count
  // above 32), or the variable part from the live record count on (its bytes, as the reply gave them).
  void UnpackStaticTableInfo(TReplySource& reply);
  void TakeVariableTableInfo(std::span<const std::uint8_t> part);

  void CheckHeaderVersion() const;
  void ReadHeader();
  // Writes the header when forced or changed, raising the update stamp; returns whether it wrote.
  bool WriteHeader(bool force);
  // Whether the header in memory differs from the one in the file (an unforced WriteHeader would write it).
  bool HeaderChanged() const { return header_.HeaderChanged(); }
  // The header as it is written: temporary definitions left out, the others in their order.
  TIndexHeader GetWriteHeader() const;
  // Takes the header from the file when its update stamp differs from the one in memory; returns whether it did.
  bool CheckForChanges();
  // Whether the stamp on disk differs from the header's, by one read of the stamp alone.
  bool StampMoved();
  const TIndexHeader& GetHeader() const { return header_; }
  void UpdateHeaderStamp();
  // Makes the stamp max(stamp, `beyond`) + 1 and marks the header changed.
  void AdvanceUpdateStamp(std::uint32_t beyond);
  // Empties every index: cuts the file to its header and resets page numbers and counts; definitions stay.
  void ClearHeader();

  std::uint32_t GetLastUpdateStamp() const { return header_.UpdateStamp(); }
  // A number that moves whenever a cached page of the file may come to hold other content (a page changed, decoded,
  // rebound or dropped); no two index files of the process share a value. A cursor's copy of a cached leaf taken at
  // one value still matches the cached page while the number stays.
  std::uint64_t PageChanges() const { return pageChanges_; }
  void NotePageChange() { ++pageChanges_; }
  std::uint32_t GetActualRecordCount() const { return header_.ActualRecordCount(); }
  void SetActualRecordCount(std::uint32_t n);
  void IncActualRecordCount() { SetActualRecordCount(GetActualRecordCount() + 1); }
  void DecActualRecordCount() { SetActualRecordCount(GetActualRecordCount() - 1); }
  std::uint32_t GetRootPageNumber(std::uint8_t slot) const { return header_.RootPage(slot); }
  void SetRootPageNumber(std::uint8_t slot, std::uint32_t n);
  std::uint32_t GetDataRootPageNumber(std::uint8_t slot) const { return header_.DataRootPage(slot); }
  void SetDataRootPageNumber(std::uint8_t slot, std::uint32_t n);
  // The head of the slot's free chain, or the next ending page when the chain is empty.
  std::uint32_t GetNextFreePageNumber(std::uint8_t slot) const;
  void SetNextFreePageNumber(std::uint8_t slot, std::uint32_t n);
  // The number the next page appended for the slot gets (in the temporary file for a temporary index).
  std::uint32_t GetNextEndingPageNumber(std::uint8_t slot) const;
  void SetNextEndingPageNumber(std::uint8_t slot, std::uint32_t n);
  std::uint32_t GetPhysicalPagesUsed() const { return header_.NextEndingPage() - 1; }
  std::int64_t GetFileSize() const { return PageOffsetOf(header_.NextEndingPage()); }
  bool GetNoPrimaryIndex() const { return header_.NoPrimaryIndex(); }
  // Setting it clears the primary index's definition.
  void SetNoPrimaryIndex(bool value);
  std::uint8_t GetIndexCount() const { return header_.IndexCount(); }
  void SetIndexCount(std::uint8_t n);
  std::uint8_t GetKeyFieldCount(std::uint8_t slot) const { return header_.KeyFieldCount(slot); }
  bool GetKeyUnique(std::uint8_t slot) const { return header_.Unique(slot) != 0; }
  bool GetKeyDescending(std::uint8_t slot) const { return header_.Descending(slot) != 0; }
  std::array<std::uint16_t, kMaxKeyFields> GetKeyFields(std::uint8_t slot) const;
  String GetTableName() const { return table_.GetTableName(); }
  String GetProperDataDirectoryName() const { return table_.GetProperDataDirectoryName(); }
  // What a page of the slot's index takes over from its definition.
  TPageFormat FormatOf(std::uint8_t slot) const;

  // Index definitions.
  TIndexDefinition GetIndexDefinition(std::uint8_t slot) const { return header_.Definition(slot); }
  void SetIndexDefinition(std::uint8_t slot, const TIndexDefinition& definition);
  // Replaces only the name and the key field numbers.
  void UpdateIndexDefinition(std::uint8_t slot, const TIndexDefinition& definition);
  // Raises 0x2709, 0x250F or 0x3004; a definition without key fields leaves the table without primary index.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  // Raises 0x250F, 0x271A, 0x2726, 0x272B or 0x3004. Returns the slot the index got: the next one for a temporary
  // index, the one after the last permanent index otherwise (temporary indexes move up).
  std::uint8_t AddSecondaryIndex(const TIndexDefinition& definition, bool temporary);
  // Slot 0 leaves the table without primary index; a secondary slot with `remove` moves the later definitions
  // down one slot and keeps the deleted one just after the new last.
  void DeleteIndex(std::uint8_t slot, bool remove);
  void DeleteTemporaryIndexes();
  static void ClearIndexDefinition(TIndexDefinition& definition);
  // Whether a slot from 0 to the index count has that name, letter case ignored.
  bool IndexExists(std::string_view name) const;

  // Pages of the cursor's active index (index_page_cache.h). GetPage returns false, with no page, when the cursor's
  // read lock found the table changed; a page returned is in use until PutPage.
  bool GetPage(TCursorLink& cursor, std::uint32_t n, TPage*& page, bool free);
  void PutPage(TPage* page) { cache_->PutPage(page); }
  // True with the root page; false without one (restart false) or when GetPage asked for a restart.
  bool GetRootPage(TCursorLink& cursor, TPage*& page, bool& restart);
  bool GetDataRootPage(TCursorLink& cursor, TPage*& page, bool& restart);
  // A page for the cursor's index: the head of its free chain, else a new page at the end; initialised and modified.
  bool GetNextFreePage(TCursorLink& cursor, TPage*& page);
  // Puts the page at the head of its index's free chain.
  void SetNextFreePage(TPage& page);
  // Undoes GetNextFreePage for a page nothing links to and nobody holds: a page that was appended (`appended`, and
  // still the last one) is dropped and the file's end moves back; any other goes back to the head of the free chain.
  void GiveBackNewPage(TPage& page, bool appended);
  std::unique_ptr<TPage> GetNewPageInstance() { return cache_->GetNewPageInstance(); }
  void ReturnPageInstance(std::unique_ptr<TPage>& page) { cache_->ReturnPageInstance(page); }
  bool FlushPageBuffers(bool temporary) { return cache_->FlushPageBuffers(temporary); }
  void FreePageBuffers(bool temporary) { cache_->FreePageBuffers(temporary); }
  void AdjustPageBuffers();
  TIndexPageCache& Cache() { return *cache_; }
  // Pages kept per index: the session's index buffer size div 8192.
  std::size_t PageCacheLimit() const;

  // The index file's write lock (tried up to 32767 times 3 ms apart) and read lock (one byte drawn at random per
  // try, handed back for the unlock).
  bool WriteLock() { return accessLocks_.WriteLock(table_.GetSettings()); }
  bool WriteUnLock() { return accessLocks_.WriteUnLock(); }
  bool ReadLock(std::uint16_t& lockByte) { return accessLocks_.ReadLock(table_.GetSettings(), lockByte); }
  bool ReadUnLock(std::uint16_t lockByte) { return accessLocks_.ReadUnLock(lockByte); }

  // Raises the first defect of the header against the table's fields: 0x2F03 or 0x2301.
  void CheckHeader() const;
  // Reports every defect through the cursor's repair log and, unless `verifyOnly`, fixes it in memory (the header
  // is then marked changed). True when nothing was found.
  bool RepairHeader(TCursorLink& cursor, bool verifyOnly);

  TTableLink& Table() const { return table_; }
  const TDataFile& Data() const { return data_; }
  // Raises `code` with the directory and table names as contexts.
  [[noreturn]] void RaiseTableError(std::uint16_t code) const;
  // Page transfers of the slot's index, in the index file or the temporary file, under the handler's lock.
  void ReadPageAt(std::uint8_t slot, std::uint32_t n, std::span<std::uint8_t> buffer);
  void WritePagesAt(bool temporary, std::uint32_t first, std::span<const std::uint8_t> buffer);
  // Where the index file's writes go to a journal's capture (not those of the temporary file), adds the run of
  // `pages` pages from `first` that `fill` makes in the capture's room and returns true; false, with nothing done,
  // where WritePagesAt writes them.
  template <class Fill>
  bool CapturePagesAt(bool temporary, std::uint32_t first, std::size_t pages, Fill fill) {
    return !temporary && CaptureFilled(PageOffsetOf(first), pages * kIndexPageSize, fill);
  }

private:
  void MarkHeaderChanged() { header_.SetHeaderChanged(true); }
  // Takes a header image read from the file, keeping the temporary indexes held in memory.
  void TakeHeader(const TIndexHeader& read);
  void ReadHeaderImage(TIndexHeader& image);
  std::uint8_t PermanentCount() const;
  // Moves the definition in slot `from` to slot `to`, shifting the ones between by one, pages along.
  void MoveSlot(int from, int to);
  void CheckKeyFields(const TIndexDefinition& definition, std::string_view indexContext) const;
  void CreateTemporaryFile();

  TTableLink& table_;
  const TDataFile& data_;
  TIndexHeader header_;
  std::uint64_t pageChanges_;
  std::unique_ptr<TIndexPageCache> cache_;
  std::unique_ptr<TFileHandler> temporaryFile_;
  std::uint32_t temporaryNextEnding_ = 1;
  TFileAccessLocks accessLocks_;
};

// Holds a page of the cache until the scope ends.
class TPageHold {
public:
  TPageHold(TIndexFile& file, TPage* page) : file_(file), page_(page) {}
  ~TPageHold() { file_.PutPage(page_); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  TPage* get() const { return page_; }

private:
  TIndexFile& file_;
  TPage* page_;
};

} // namespace novrix
