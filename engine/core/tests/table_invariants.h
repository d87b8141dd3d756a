// The consistency of one open table as its cursors see it, checked through a clone of a given cursor (the cursor
// itself keeps its position and index):
// - every record slot has one "Sys Deleted" entry whose key is the slot's status and record ID; the entries of
//   status 0 are the live slots, and their count is the table's live-record count;
// - every index (the primary one when there is one, and each secondary) holds one entry per live record, and each
//   entry leads to a live record whose key it is;
// - with a primary index, the free-record chain runs through every deleted slot once and through nothing else.
// Problems come back as lines of text (none: consistent). ReadRecords gives the live records in an index's order,
// for comparing a table with a model of it.
//
// Test helper: one thread, the cursor's; the cursor must be open.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace novrix::testing {

// The live records in the order of index `position` (255: physical order), each as its record bytes.
inline std::vector<std::vector<std::uint8_t>> ReadRecords(TDataCursor& cursor, std::uint8_t position) {
  std::unique_ptr<TDataCursor> reader = cursor.CloneCursor();
  reader->SetIndexPos(position);
  reader->SetToBegin();
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::uint8_t> record(reader->RecordSize(), 0);
  while (reader->GetNextRecord(record) == 0) records.push_back(record);
  return records;
}

inline std::vector<std::string> CheckTableInvariants(TDataCursor& cursor) {
  std::vector<std::string> problems;
  std::unique_ptr<TDataCursor> reader = cursor.CloneCursor();
  TDataTable& table = *reader->Table();
  // The reads below take the table's read lock on the way; it is given back at the end unless it was held before.
  const bool held = table.ReadLocked();
  const std::uint32_t used = reader->GetPhysicalRecordsUsed();
  const auto problem = [&](const std::string& text) { problems.push_back(text); };

  // The slots as stored: status and record ID.
  struct TSlot {
    std::uint8_t Status = 0;
    std::uint32_t ID = 0;
    std::uint32_t Link = 0;
  };
  std::map<std::uint32_t, TSlot> slots;
  for (std::uint32_t n = 1; n <= used; ++n) {
    TRecord* record = nullptr;
    if (!reader->GetRecord(n, false, false, 1, record) && !reader->GetRecord(n, false, false, 1, record)) {
      problem("slot " + std::to_string(n) + " cannot be read");
      continue;
    }
    slots[n] = {record->GetRecordBuffer()[0], record->GetRecordID(), record->GetNextFreeRecord()};
    reader->PutRecord(record);
  }
  std::size_t live = 0;
  for (const auto& [n, slot] : slots) live += slot.Status == 0 ? 1 : 0;
  if (live != table.IndexFile().GetActualRecordCount()) {
    problem("live slots " + std::to_string(live) + ", record count " +
            std::to_string(table.IndexFile().GetActualRecordCount()));
  }

  // Walks the leaves of index `position` from the left over every entry: its key and record number.
  const auto walk = [&](std::uint8_t position, auto visit) {
    reader->InternalSetIndexPos(position);
    TPage* page = nullptr;
    bool restart = false;
    if (!reader->GetRootPage(page, restart)) return;
    for (std::size_t depth = 0; !page->IsLeaf(); ++depth) {
      const std::uint32_t child = page->GetKeyEntryCount() > 0 ? page->GetRecordNumber(1) : 0;
      reader->PutPage(page);
      if (child == 0 || depth > kMaxIndexLevels || !reader->GetPage(child, false, page)) {
        problem("index " + std::to_string(position) + " has no way down to its leaves");
        return;
      }
    }
    for (std::uint32_t hops = 0;; ++hops) {
      for (int i = 1; i <= page->GetKeyEntryCount(); ++i) {
        const std::uint8_t* key = page->GetKeyEntryPtr(i);
        visit(std::vector<std::uint8_t>(key, key + reader->KeySize()), page->GetRecordNumber(i));
      }
      const std::uint32_t right = page->GetRightPageNumber();
      reader->PutPage(page);
      if (right == 0) return;
      if (hops > reader->GetPhysicalPagesUsed() || !reader->GetPage(right, false, page)) {
        problem("index " + std::to_string(position) + " has a broken leaf chain");
        return;
      }
    }
  };
  // The record bytes of a live slot.
  const auto recordOf = [&](std::uint32_t n) {
    std::vector<std::uint8_t> bytes(reader->RecordSize(), 0);
    TRecord* record = nullptr;
    if (reader->GetRecord(n, false, false, 1, record) || reader->GetRecord(n, false, false, 1, record)) {
      const auto stored = record->GetRecordBuffer();
      std::copy_n(stored.begin(), std::min(stored.size(), bytes.size()), bytes.begin());
      reader->PutRecord(record);
    }
    return bytes;
  };

  std::set<std::uint32_t> seen;
  std::size_t liveEntries = 0;
  walk(kDeletedSlot, [&](const std::vector<std::uint8_t>& key, std::uint32_t n) {
    if (!seen.insert(n).second) problem("\"Sys Deleted\" lists slot " + std::to_string(n) + " twice");
    const auto it = slots.find(n);
    if (it == slots.end()) {
      problem("\"Sys Deleted\" lists slot " + std::to_string(n) + " beyond the table");
      return;
    }
    std::vector<std::uint8_t> expected(key.size(), 0);
    std::vector<std::uint8_t> image(reader->RecordSize(), 0);
    image[0] = it->second.Status;
    TDataCursor::PutRecordID(image, it->second.ID);
    reader->GetDeletedKeyValues(image, expected);
    if (expected != key) problem("\"Sys Deleted\" key of slot " + std::to_string(n) + " differs from the slot");
    if (key[0] == 0) ++liveEntries;
  });
  if (seen.size() != slots.size()) {
    problem("\"Sys Deleted\" has " + std::to_string(seen.size()) + " entries for " + std::to_string(slots.size()) +
            " slots");
  }
  if (liveEntries != live) {
    problem("\"Sys Deleted\" has " + std::to_string(liveEntries) + " live entries for " + std::to_string(live));
  }

  std::vector<std::uint8_t> positions;
  if (table.HasPrimaryIndex()) positions.push_back(0);
  for (std::uint8_t slot = 1; slot <= table.IndexFile().GetIndexCount(); ++slot) positions.push_back(slot);
  for (std::uint8_t position : positions) {
    std::size_t entries = 0;
    const std::string name = "index " + std::to_string(position);
    walk(position, [&](const std::vector<std::uint8_t>& key, std::uint32_t n) {
      ++entries;
      const auto it = slots.find(n);
      if (it == slots.end() || it->second.Status != 0) {
        problem(name + " leads to slot " + std::to_string(n) + ", which holds no live record");
        return;
      }
      std::vector<std::uint8_t> expected(std::max<std::size_t>(key.size(), kRangeKeySize), 0);
      reader->GetKeyValues(recordOf(n), expected);
      if (!std::equal(key.begin(), key.end(), expected.begin())) {
        problem(name + " entry of slot " + std::to_string(n) + " is not the record's key");
      }
    });
    if (entries != live) {
      problem(name + " has " + std::to_string(entries) + " entries for " + std::to_string(live) + " records");
    }
  }

  if (table.HasPrimaryIndex()) {
    std::set<std::uint32_t> chain;
    std::uint32_t n = reader->GetNextFreeRecordNumber();
    while (n != 0 && n != used + 1) {
      const auto it = slots.find(n);
      if (it == slots.end() || it->second.Status == 0 || !chain.insert(n).second) {
        problem("the free-record chain reaches slot " + std::to_string(n) + ", which is not a free slot");
        break;
      }
      n = it->second.Link;
    }
    if (chain.size() != slots.size() - live) {
      problem("the free-record chain holds " + std::to_string(chain.size()) + " of " +
              std::to_string(slots.size() - live) + " deleted slots");
    }
  }
  if (!held) reader->ReadUnlockTable();
  return problems;
}

// The problems as one text for a test's failure message.
inline std::string InvariantText(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& line : problems) text += line + "\n";
  return text;
}

} // namespace novrix::testing
