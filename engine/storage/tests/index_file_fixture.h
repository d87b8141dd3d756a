// An in-memory table with a data file and an index file for the index tests, helpers to define indexes and to
// read and patch the bytes of the index file behind its back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/tests/data_file_fixture.h"
#include "engine/storage/testing/storage_doubles.h"

namespace novrix::testing {

inline TIndexDefinition Index(std::string name, std::uint16_t keySize, std::vector<std::uint16_t> fields = {},
                              bool unique = true, std::uint8_t compression = kCompressNone) {
  TIndexDefinition d;
  d.Name = std::move(name);
  d.KeySize = keySize;
  d.Unique = unique ? 1 : 0;
  d.Compression = compression;
  d.KeyFieldCount = static_cast<std::uint8_t>(fields.size());
  std::copy(fields.begin(), fields.end(), d.KeyFields.begin());
  return d;
}

class IndexFileTest : public ::testing::Test {
protected:
  static constexpr const char* kDataName = "Memory/Calls.DAT";
  static constexpr const char* kIndexName = "Memory/Calls.IDX";

  IndexFileTest() {
    data.FileName = kDataName;
    data.InMemory = true;
    index.FileName = kIndexName;
    index.InMemory = true;
    table.settings.PrivateDir = "Memory";
  }
  ~IndexFileTest() override {
    index.CloseFile();
    data.CloseFile();
  }

  // A table with the given fields (numbered 1..F) and a new index file, both written and reopened.
  void Create(std::vector<TFieldDefinition> fields, bool encrypted = false) {
    TDataFileLayout layout;
    layout.Fields = Numbered(std::move(fields));
    layout.Encrypted = encrypted;
    data.CreateDataFile(layout);
    data.WriteHeader(true);
    data.WriteFields();
    data.CloseFile();
    data.OpenFile();
    index.CreateFile();
    index.WriteHeader(false);
    Reopen();
  }

  void Reopen() {
    index.CloseFile();
    index.OpenFile();
  }

  std::string FileBytes() { return MemoryFileBytes(kIndexName); }

  void Patch(std::int64_t offset, const std::string& bytes) { PatchMemoryFile(kIndexName, offset, bytes); }

  template <class T>
  static std::string LE(T value) {
    return StoredBytes(value);
  }

  // Declared first: the files live in its list.
  ScopedCountingFileList files;
  FakeTable table;
  FakeCursor cursor;
  TDataFile data{table};
  TIndexFile index{table, data};
};

} // namespace novrix::testing
