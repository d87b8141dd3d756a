// A session over a file list of its own with a fresh disk folder open as a directory, tables made from a spec, and
// records written with their keys through the record loader.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/table_structure.h"
#include "engine/core/testing/record_loader.h"
#include "engine/errors/engine_error.h"
#include "engine/storage/file_list.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix::testing {

// A new exclusive in-memory table of the layout in `memory`, created by a cursor of its own and then held open by
// the cursor returned.
inline std::unique_ptr<TDataCursor> CreateExclusiveInMemory(TDataDirectory& memory, const std::string& name,
                                                             const TableSpec& spec) {
  TTableStructure structure;
  structure.Layout = TableFactory::Layout(spec);
  {
    TDataCursor creator(memory, false);
    creator.SetTableName(name);
    creator.SetInMemory(true);
    creator.SetExclusive(true);
    creator.CreateTable(structure, nullptr, false);
  }
  auto cursor = std::make_unique<TDataCursor>(memory, false);
  cursor->SetTableName(name);
  cursor->SetInMemory(true);
  cursor->SetExclusive(true);
  cursor->OpenCursor(false);
  return cursor;
}

class CursorFixture : public ::testing::Test {
protected:
  void SetUp() override {
    previous_ = SetFileList(&files_);
    char pattern[] = "/tmp/novrix-nav-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = String(pattern) + "/";
    session = std::make_unique<TDataSession>(false);
    directory = &session->OpenDataDirectory("Phone DB", folder_, false);
  }
  void TearDown() override {
    cursors_.clear();
    session.reset();
    SetFileList(previous_);
    std::filesystem::remove_all(folder_);
  }

  void Create(const std::string& name, const TableSpec& spec) {
    TDataTable* table = nullptr;
    ASSERT_EQ(directory->CreateDataTable(name, TableFactory::Layout(spec), false, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    ASSERT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
  }

  TDataCursor& Open(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }

  // A record of the cursor's layout with the given fields put (nullptr: null).
  static std::vector<std::uint8_t> Record(TDataCursor& cursor, const std::vector<const void*>& values) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto number = static_cast<std::uint16_t>(i + 1);
      const TFieldDefinition& field = cursor.FieldDefinition(number);
      std::vector<std::uint8_t> value(std::max<std::size_t>(251, field.PhysicalSize + 1u), 0);
      if (values[i] == nullptr) {
        cursor.PutField(number, record, {}, false, false);
        continue;
      }
      if (field.FieldType == kFieldTypeString) {
        const char* text = static_cast<const char*>(values[i]);
        std::memcpy(value.data(), text, std::strlen(text));
      } else {
        std::memcpy(value.data(), values[i], field.PhysicalSize);
      }
      cursor.PutField(number, record, value, false, false);
    }
    return record;
  }

  // What a post does with the BLOBs of the record under the table's write lock: new signatures, the changed values
  // written over their chains, the first blocks put back into the record, the values freed. True when anything was
  // written.
  static bool WriteBlobs(TDataCursor& cursor, std::vector<std::uint8_t>& record) {
    TDataTable& table = *cursor.Table();
    table.WriteLockTable();
    cursor.UpdateBlobSignatures(record, false);
    const bool wrote = cursor.FlushBlobBuffers();
    cursor.UpdateBlobBlocks(record, false);
    cursor.FreeAllBlobs(false, false);
    table.FlushBuffers(false, true, true, true, false);
    table.WriteUnlockTable();
    return wrote;
  }

  // Number (integer) and Name (string of `nameSize`): primary on Number, "ByName" on Name.
  static TableSpec PhoneSpec(std::uint8_t nameSize, bool unique, bool descending, std::uint8_t compression) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, nameSize)};
    spec.PrimaryKey = {1};
    TableSpec::Secondary byName("ByName", {2}, unique);
    byName.Descending = descending;
    byName.Compression = compression;
    spec.Indexes.push_back(byName);
    return spec;
  }

  TFileList files_;
  TFileList* previous_ = nullptr;
  String folder_;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

} // namespace novrix::testing
