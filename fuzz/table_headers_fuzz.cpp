// Feeds damaged data and BLOB files to their readers: opening must succeed or raise an engine error, and the header
// check, its verification and repair, and reads of the first records or BLOB chains must end in an engine error at
// worst. (Index pages and index files have their own target, index_file_fuzz.cpp.)
//
// Input: byte 0 chooses the target. Even: the bytes of a data file. Odd: the bytes of a BLOB file beside a fixed
// data file with one BLOB field; byte 1 then picks the block size (64 << (byte 1 mod 4)).
// Run: build with clang and -DQUORVEL_FUZZ=ON, then `novrix_table_headers_fuzz -max_total_time=120 CORPUS`.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/testing/storage_doubles.h"

namespace {

using namespace novrix;

void Store(const char* name, const std::uint8_t* data, std::size_t size) {
  TFileHandler raw;
  raw.FileName = name;
  raw.InMemory = true;
  raw.CreateFile();
  raw.Write({reinterpret_cast<const std::byte*>(data), size});
}

void FuzzData(const std::uint8_t* data, std::size_t size) {
  static testing::FakeTable table;
  Store("Fuzz/D.DAT", data, size);
  TDataFile file(table);
  file.FileName = "Fuzz/D.DAT";
  file.InMemory = true;
  testing::FakeCursor cursor;
  try {
    file.OpenFile();
  } catch (const ENOVRIXEngineError&) {
    return;
  }
  try {
    file.CheckHeader();
  } catch (const ENOVRIXEngineError&) {
  }
  try {
    file.RepairHeader(cursor, true);
    file.RepairHeader(cursor, false);
    for (std::uint32_t n = 1; n <= std::min<std::uint32_t>(file.GetPhysicalRecordsUsed(), 64); ++n) {
      TRecord* record = nullptr;
      if (file.GetRecord(cursor, n, true, false, 1, record)) file.PutRecord(record);
    }
  } catch (const ENOVRIXEngineError&) {
  }
}

struct BlobTable {
  explicit BlobTable(std::uint16_t blockSize) {
    data.FileName = "Fuzz/B" + std::to_string(blockSize) + ".DAT";
    data.InMemory = true;
    TDataFileLayout layout;
    layout.BlobBlockSize = blockSize;
    TFieldDefinition note;
    note.FieldName = "Note";
    note.FieldNumber = 1;
    note.FieldType = kFieldTypeBlob;
    layout.Fields.push_back(note);
    data.CreateDataFile(layout);
    data.WriteHeader(true);
    data.WriteFields();
  }
  testing::FakeTable table;
  TDataFile data{table};
};

void FuzzBlob(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const auto blockSize = static_cast<std::uint16_t>(64u << (data[1] % 4));
  static BlobTable* tables[4] = {};
  BlobTable*& owner = tables[data[1] % 4];
  if (owner == nullptr) owner = new BlobTable(blockSize);
  Store("Fuzz/B.BLB", data + 2, size - 2);
  TBlobFile blob(owner->table, owner->data);
  blob.FileName = "Fuzz/B.BLB";
  blob.InMemory = true;
  blob.SetBlockSize(blockSize);
  testing::FakeCursor cursor;
  try {
    blob.OpenFile();
  } catch (const ENOVRIXEngineError&) {
    return;
  }
  try {
    blob.CheckHeader();
  } catch (const ENOVRIXEngineError&) {
  }
  try {
    blob.RepairHeader(cursor, true);
  } catch (const ENOVRIXEngineError&) {
    return;
  }
  for (std::uint32_t first = 1; first <= std::min<std::uint32_t>(blob.GetHeader().NextBlockNumber(), 8); ++first) {
    try {
      TBlobBuffer buffer(cursor, blob);
      buffer.FirstBlock = first;
      buffer.Read();
    } catch (const ENOVRIXEngineError&) {
    }
    try {
      std::uint32_t chain = first;
      blob.RepairBlobBlocks(cursor, true, chain, 0, 1, false);
    } catch (const ENOVRIXEngineError&) {
    }
  }
  try {
    blob.RepairHeader(cursor, false);
  } catch (const ENOVRIXEngineError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    FuzzBlob(data, size);
  } else {
    FuzzData(data + 1, size - 1);
  }
  return 0;
}
