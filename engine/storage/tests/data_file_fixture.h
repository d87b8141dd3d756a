// A data file of an in-memory table for tests, with helpers to build field definitions and to patch the bytes of
// the file behind the data file's back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/testing/storage_doubles.h"

namespace novrix::testing {

inline TFieldDefinition Field(std::string name, std::uint8_t type, std::uint8_t size = 0,
                              std::uint8_t subType = 0) {
  TFieldDefinition field;
  field.FieldName = std::move(name);
  field.FieldType = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

// Numbers the fields 1..F as a structure check would.
inline std::vector<TFieldDefinition> Numbered(std::vector<TFieldDefinition> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
  return fields;
}

class DataFileTest : public ::testing::Test {
protected:
  static constexpr const char* kName = "Memory/Calls.DAT";

  DataFileTest() {
    file.FileName = kName;
    file.InMemory = true;
  }
  ~DataFileTest() override {
    file.CloseFile();
    GetFileList().DeleteFile(kName, true);
  }

  // Creates the table with the given fields, writes header and definitions and reopens it shared.
  void Create(std::vector<TFieldDefinition> fields, TDataFileLayout layout = {}) {
    layout.Fields = Numbered(std::move(fields));
    file.CreateDataFile(layout);
    file.WriteHeader(true);
    file.WriteFields();
    Reopen();
  }

  // The record cache's tables: one 92-byte payload field (records of 9 + 92 = 101 bytes), the cache at its floor
  // with nothing from the process's budget.
  void CreatePayloadAtCacheFloor() {
    table.settings.CacheMemoryBudget = 0;
    Create({Field("Payload", 9, 91)});
  }

  // Reopens the data file from what the file holds.
  void Reopen() {
    file.CloseFile();
    file.OpenFile();
  }

  // Appends `count` records whose byte 10 holds their number (modulo 256), writes them and empties the cache.
  void AppendNumbered(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(cursor, file.GetHeader().NextPhysicalRecord(), false, false, 1, record));
      record->GetRecordBuffer()[10] = static_cast<std::uint8_t>(record->GetRecordNumber());
      file.PutRecord(record);
    }
    file.FlushRecordBuffers();
    file.WriteHeader(false);
    file.FreeRecordBuffers();
  }

  std::string FileBytes() { return MemoryFileBytes(kName); }

  void Patch(std::int64_t offset, const std::string& bytes) { PatchMemoryFile(kName, offset, bytes); }

  void Truncate(std::int64_t size) { PatchMemoryFile(kName, size, {}); }

  template <class T>
  static std::string LE(T value) {
    return StoredBytes(value);
  }

  FakeTable table;
  FakeCursor cursor;
  TDataFile file{table};
};

} // namespace novrix::testing
