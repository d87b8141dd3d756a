// Sorting the records of a result table in place: every record of the data file is ordered by a list of sort
// fields (ascending or descending each), optionally reduced to distinct keys or folded into one group record per
// key through the caller's callbacks, cut at a row limit, and written back over the table's records as records
// 1..n with record IDs 1..n. A table whose records all sit in the record cache, and a table kept in memory, sort in
// memory (the records the cache lacks read in blocks); a larger one on disk goes through sorted runs in temporary
// ".TMP" files of the session's private folder, merged into the data file.
//
// A TRecordSort lives for one call on the stack of its caller and works on one data file (data_file.h), which
// outlives it; it owns its key buffers, its records (taken from and given back to the file's pool) and its run
// files, which it deletes on every path, exceptions included. One thread: the one that holds the table, which is
// opened exclusively, without indexes.
//
// Sort keys: per sort field its null-flag byte and its index-key encoding (index_key.h), then the record ID, so that
// keys are unique and equal field values keep the order of their record IDs. For language 0 keys compare as bytes
// (descending fields are inverted inside the key); for other languages string fields compare by the locale and a
// descending field negates its comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/storage/field_definition.h"
#include "engine/storage/record.h"

namespace novrix {

class TDataFile;

// A callback of grouping: (user data, starts-group, a record's bytes, the group record's bytes). Only the having
// callback's result counts: false drops the group record.
using TSortCallback =
    std::function<bool(std::uintptr_t userData, bool startsGroup, std::span<std::uint8_t> record,
                       std::span<std::uint8_t> groupRecord)>;

struct TSortRequest {
  // The sort fields in order, as the data file defines them; Descending marks a descending field.
  std::vector<TFieldDefinition> Fields;
  bool CaseInsensitive = false;
  bool Distinct = false;
  std::uintptr_t UserData = 0;
  bool Grouping = false;
  TSortCallback GroupCallback;
  bool FinalizeGroup = false;
  TSortCallback FinalizeCallback;
  bool Having = false;
  TSortCallback HavingCallback;
  // Output records at most; negative means no limit.
  std::int32_t MaxRecords = -1;
};

// Compares two sort keys of the request's fields over `keyLength` bytes: negative, 0 or positive. Without
// `withRecordID` the record-ID tail is left out.
int CompareSortKeys(const TSortRequest& request, std::uint16_t languageID, std::uint16_t sortID,
                    std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool withRecordID);

class TRecordSort {
public:
  TRecordSort(TDataFile& file, const TSortRequest& request);
  ~TRecordSort();
  TRecordSort(const TRecordSort&) = delete;
  TRecordSort& operator=(const TRecordSort&) = delete;

  // Sorts and writes the output; returns the number of output records. When distinct, grouping or a limit may
  // have dropped records, the data file is cut after them and its physical record count set.
  std::uint32_t Run();

  // How many run files the last Run wrote (0 for a sort in memory).
  std::size_t RunCount() const { return runCount_; }

private:
  class Output;
  struct RunFile;

  void BuildKey(TRecord& record);
  // The key of a record's bytes (its ID in bytes 5-8) into `key`, keyLength_ bytes.
  void BuildKey(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> key);
  bool Less(const TRecord* a, const TRecord* b) const;
  std::uint32_t SortInMemory();
  std::uint32_t SortExternally();
  void WriteRuns(std::uint32_t runSize);
  // The record's key of this sort.
  std::span<const std::uint8_t> KeyOf(const TRecord& record) const;

  TDataFile& file_;
  const TSortRequest& request_;
  std::uint16_t keyLength_ = 0;
  std::vector<std::unique_ptr<TRecord>> list_;
  std::vector<std::unique_ptr<RunFile>> runs_;
  std::size_t runCount_ = 0;
  // A field's stored bytes while its key segment is built: room for the largest field of the key, made once.
  std::vector<std::uint8_t> fieldValue_;
};

} // namespace novrix
