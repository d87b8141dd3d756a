// The conversion of a table's files from an older version (old_table_format.h) to the current one, in memory:
// the data header and field definitions, every record (BLOB references to block numbers with signatures, BCD
// values to the stored BCD form), the index header (definitions only: no page is carried over) and the BLOB file's
// header and block links. Everything read is validated before any result exists, so that damaged old files raise
// 0x2301 and nothing is written for them.
//
// A value owned by the running upgrade; it holds copies of the old files' bytes. The progress and log functions
// are called on the caller's thread. Expressions are rewritten with the table's own language settings, passed
// explicitly; nothing process-wide changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/core/old_table_format.h"
#include "engine/storage/data_header.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using TFileBytes = std::vector<std::uint8_t>;

struct TTableFiles {
  TFileBytes Data;
  TFileBytes Index;
  TFileBytes Blob; // empty for a table without BLOB fields
};

class TTableUpgrade {
public:
  using TProgress = std::function<void(std::string_view step, std::uint16_t percent)>;
  using TLog = std::function<void(std::string_view line)>;

  // `old.Data` must hold at least the data header (0x2301 otherwise); the other files may follow by TakeFiles.
  TTableUpgrade(String tableName, TTableFiles old, std::uint16_t progressStep, TProgress progress, TLog log);

  const TDataHeader& OldHeader() const { return oldHeader_; }
  // The table's password as stored (descrambled); empty unless encrypted.
  String StoredPassword() const;
  bool HasBlobFields() const { return oldHeader_.BlobFieldCount() != 0; }
  void TakeFiles(TFileBytes index, TFileBytes blob) {
    old_.Index = std::move(index);
    old_.Blob = std::move(blob);
  }
  // Validates the old files and returns the converted ones, reporting progress and log lines on the way.
  TTableFiles Convert();

private:
  struct TOldField {
    TFieldDefinition Old;
    TFieldDefinition New;
  };
  void ReadFields();
  void ReadIndexHeader();
  void ValidateBlobFile();
  void ValidateRecords() const;
  // Record n of the old data file, unscrambled.
  TFileBytes OldRecord(std::uint32_t n) const;
  // A byte offset into the BLOB file: 0, or the start of one of its blocks; 0x2301 otherwise.
  std::uint32_t BlockOf(std::uint32_t offset) const;
  // Follows a chain of byte-offset links; 0x2301 for a link outside the file or a chain that loops.
  void WalkChain(std::uint32_t offset) const;
  TFileBytes ConvertData();
  void ConvertRecord(std::uint32_t n, std::span<const std::uint8_t> old, std::span<std::uint8_t> record) const;
  TFileBytes ConvertIndex();
  TFileBytes ConvertBlob();
  void Log(const String& line) const;
  String Upgraded(const String& what) const;
  // Block k's 18 header bytes as stored, unscrambled.
  TFileBytes BlockHeader(std::uint32_t k) const;
  [[noreturn]] void Damaged() const;

  String name_;
  TTableFiles old_;
  std::uint16_t step_;
  TProgress progress_;
  TLog log_;
  TDataHeader oldHeader_;
  TOldTableFormat format_;
  bool encrypted_;
  std::vector<TOldField> fields_;
  TFileBytes oldIndexHeader_;
  TFileBytes oldBlobHeader_;
  std::uint32_t records_ = 0;
  std::uint32_t oldRecordSize_ = 0;
  std::uint32_t newRecordSize_ = 0;
  std::uint16_t blobFields_ = 0;
  std::uint32_t blockSize_ = kDefaultBlobBlockSize;
  std::uint32_t blocks_ = 0;
};

} // namespace novrix
