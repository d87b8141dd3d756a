// What the table files ask of the cursor on whose behalf they work: the internal read lock that refreshes a cursor
// whose table changed on disk, the number of records worth reading ahead, the log of a header verification or
// repair, and, for the index pages, the cursor's active index, its key comparison and its path down the B-tree.
//
// The path runs from level 1 (the root) to the current level; at each level the cursor keeps the number of the page
// it went through and a key counter (the position of the current entry in that page, 1-based, or the 0-based
// insertion point while an entry is being inserted).
//
// The cursor layer implements this interface; the storage layer only calls it and never keeps the reference beyond
// the call it was given to. Calls come on the thread that uses the cursor.
#pragma once

#include <cstdint>
#include <string_view>

namespace novrix {

class TCursorLink {
public:
  virtual ~TCursorLink() = default;

  // Takes the table's internal read lock (a no-op when the cursor already holds a lock that covers reads). Returns
  // true when the table changed on disk and the cursor refreshed itself: cached data of the caller is then stale
  // and the operation in progress starts again.
  virtual bool ReadLockTable() = 0;
  // How many internal read locks the cursor's table object holds open (0 when none), and giving back one of them.
  virtual int ReadLockDepth() = 0;
  virtual void ReadUnlockTable() = 0;
  // Whether a read lock that a miss takes may stay until the cursor's operation in progress ends (the operation
  // gives it back), so that the further misses of that operation neither lock nor check for changes again.
  virtual bool KeepsMissReadLock() { return false; }

  // How many records, counting the current one, the cursor meets next when it moves in `direction` (1 forward,
  // anything else backward) whose record numbers run on by one without a gap, rising or falling (a newest-first
  // walk of records appended oldest first falls); at least 1 and at most `maximum`.
  struct TReadAheadRun {
    std::int32_t Count = 1;
    // The record numbers rise (the records lie from the current one on in the file) or fall (up to it).
    bool Rising = true;
  };
  virtual TReadAheadRun GetReadAheadRun(std::int32_t maximum, std::uint8_t direction) = 0;

  // One line of a verification or repair log (at most 255 characters).
  virtual void DoRepairLog(std::string_view line) = 0;

  // The index slot (0 .. 32) the cursor works on.
  virtual std::uint8_t GetActiveIndex() = 0;
  // Negative, 0 or positive as `key1` sorts before, with or after `key2` in the active index, over `length` bytes.
  virtual std::int32_t CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) = 0;
  // 1 when CompareKeys orders the active index's keys as their bytes compare (memcmp), -1 when as the reverse of
  // that, 0 when it compares otherwise (a collation, word keys): a page search may then compare the bytes itself
  // instead of calling CompareKeys for every entry it looks at.
  virtual int KeyByteOrder() { return 0; }

  // The current level of the path (1 = root), moved up by one level, or set back to a level the caller saved.
  virtual std::uint8_t GetCurIndexLevel() = 0;
  virtual void SetCurIndexLevel(std::uint8_t level) = 0;
  virtual void DecCurIndexLevel() = 0;
  // The page the path went through one level above the current one; 0 at the root.
  virtual std::uint32_t GetParentPageNumber() = 0;
  // The key counter of the current level.
  virtual std::uint16_t GetIndexKeyCounter() = 0;
  virtual void SetIndexKeyCounter(std::uint16_t counter) = 0;
};

// The internal read lock around one read of a cache that missed (records, index pages, BLOB blocks), taken through
// the cursor unless the session uses strict change detection. A lock this scope took goes when the scope ends, so a
// miss outside any held lock (while a cursor opens, say) leaves none behind to block the table's next writer; a lock
// the caller already held stays with the caller. Inside a cursor operation that keeps miss locks, the first miss's
// lock stays for the rest of the operation, which releases it.
class TMissReadScope {
public:
  TMissReadScope(TCursorLink& cursor, bool strictChangeDetection) : cursor_(cursor) {
    if (strictChangeDetection) return;
    const int depth = cursor.ReadLockDepth();
    changed_ = cursor.ReadLockTable();
    taken_ = cursor.ReadLockDepth() > depth && !(depth == 0 && cursor.KeepsMissReadLock());
  }
  ~TMissReadScope() {
    if (!taken_) return;
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
      // The read went through; a byte whose release failed goes when the file closes.
    }
  }
  TMissReadScope(const TMissReadScope&) = delete;
  TMissReadScope& operator=(const TMissReadScope&) = delete;

  // Whether the table changed on disk: the caller's cached data is stale and its operation starts again.
  bool Changed() const { return changed_; }

private:
  TCursorLink& cursor_;
  bool taken_ = false;
  bool changed_ = false;
};

} // namespace novrix
