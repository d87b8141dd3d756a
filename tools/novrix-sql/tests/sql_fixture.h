// The engine started over a file list of its own, a scratch folder open as a directory of the default session with
// the application's tables in it, and the "Memory" directory; statements on either, the text of the engine error a
// call raises, a table with memo and BLOB fields whose records are written with their values, and the records of
// a table as the driver prints them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/testing/record_loader.h"
#include "engine/core/table_structure.h"
#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_printer.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/file_list.h"
#include "platform/os/scratch_folder.h"
#include "tools/novrix-sql/app_tables.h"
#include "tools/novrix-sql/sql_driver.h"

namespace novrix::testing {

// Field n of a record read by the cursor, as the driver prints a value.
inline std::string FieldText(TDataCursor& cursor, std::span<const std::uint8_t> record, std::uint16_t n) {
  const TFieldDefinition& field = cursor.FieldDefinition(n);
  std::vector<std::uint8_t> value(std::max<std::size_t>(field.PhysicalSize, 251));
  bool isNull = false;
  cursor.GetField(n, record, value, isNull);
  return ValueText(field, std::span(value).first(field.PhysicalSize), isNull);
}

class SqlFixture : public ::testing::Test {
protected:
  void SetUp() override {
    previous_ = SetFileList(&files_);
    InitializeNOVRIX();
    session = GetCurrentDataSession();
    folder_ = std::make_unique<qv::TScratchFolder>("novrix-sql");
    private_ = std::make_unique<qv::TScratchFolder>("novrix-sql-private");
    session->SetPrivateDirectory(private_->Path());
    directory = &session->OpenDataDirectory("", folder_->Path(), false);
    memory = &session->OpenDataDirectory("Memory", "", false);
    CreateAppTables(*directory);
  }
  void TearDown() override {
    ExitNOVRIX();
    folder_.reset();
    private_.reset();
    SetFileList(previous_);
  }

  std::unique_ptr<TQueryStatement> Statement(TDataDirectory* on = nullptr) {
    return std::make_unique<TQueryStatement>(on != nullptr ? *on : *directory);
  }

  // "E<code> <free text>" of the engine error the call raises, "" when it raises none.
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ENOVRIXEngineError& error) {
      return "E" + std::to_string(error.ErrorCode()) + " " + error.TextContext();
    }
    return "";
  }

  // Every record of the table in primary-index order (physical order without one), as the driver prints values.
  std::vector<std::vector<std::string>> Rows(const std::string& table) {
    TDataCursor cursor(*directory, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    cursor.SetIndexPos(cursor.GetIndexDefinition(0).KeyFieldCount != 0 ? 0 : kNoIndexPos);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::vector<std::string> row;
      for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) row.push_back(FieldText(cursor, record, n));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::string FolderPath() const { return folder_->Path(); }
  // The session's private directory: where temporary result tables lie.
  std::string PrivatePath() const { return private_->Path(); }

  // The model of every statement of the text, the folder's path printed as "./".
  std::string Model(const std::string& text) {
    auto statement = Statement();
    statement->ParseStatement(text);
    std::string dump = PrintQueryModel(*statement);
    while (statement->ParseNextStatement()) dump += PrintQueryModel(*statement);
    const std::string path = FolderPath() + "/";
    for (std::size_t at = dump.find(path); at != std::string::npos; at = dump.find(path)) dump.replace(at, path.size(), "./");
    return dump;
  }
  // The error parsing the text raises, "" when it parses.
  std::string ParseError(const std::string& text) {
    return ErrorOf([&] { Statement()->ParseStatement(text); });
  }

  // "notes": N integer, S string(40), M memo, B binary BLOB; no index.
  void CreateNotes() {
    TTableStructure structure;
    for (const auto& [name, type, sub, size] :
         {std::tuple{"N", 6, 0, 0}, {"S", 1, 0, 40}, {"M", 3, 22, 0}, {"B", 3, 0, 0}}) {
      TFieldDefinition field;
      field.FieldNumber = static_cast<std::uint16_t>(structure.Layout.Data.Fields.size() + 1);
      field.FieldName = name;
      field.FieldType = static_cast<std::uint8_t>(type);
      field.SubType = static_cast<std::uint8_t>(sub);
      field.Size = static_cast<std::uint8_t>(size);
      structure.Layout.Data.Fields.push_back(field);
    }
    structure.NoPrimaryIndex = true;
    CreateTable("notes", structure);
  }

  // Creates the table in the scratch directory with the default text-index parameters.
  void CreateTable(const std::string& name, TTableStructure& structure) {
    TDataCursor creator(*directory, false);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    TTextIndexParams params;
    creator.CreateTable(structure, &params, false);
  }

  // Adds a record to "notes" (null text: a null field) as a post writes it: the BLOB values go into the BLOB file
  // under the table's write lock, then the record with its keys.
  void AddNote(std::int32_t number, const char* text, const char* memo, const char* blob) {
    TDataCursor cursor(*directory, false);
    cursor.SetTableName("notes");
    cursor.OpenCursor(false);
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    std::vector<std::uint8_t> value(251, 0);
    std::memcpy(value.data(), &number, sizeof number);
    cursor.PutField(1, record, value, false, false);
    value.assign(251, 0);
    if (text != nullptr) std::memcpy(value.data(), text, std::strlen(text));
    cursor.PutField(2, record, text != nullptr ? std::span(value) : std::span<std::uint8_t>(), false, false);
    for (const auto& [field, contents] : {std::pair<std::uint16_t, const char*>{3, memo}, {4, blob}}) {
      if (contents == nullptr) continue;
      std::int32_t size = 0;
      ASSERT_EQ(cursor.OpenBlob(field, record, 2, false, true, size), 0);
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(contents), std::strlen(contents));
      ASSERT_EQ(cursor.PutBlob(field, record, 0, static_cast<std::int64_t>(bytes.size()), bytes, false), 0);
    }
    TDataTable& table = *cursor.Table();
    table.WriteLockTable();
    cursor.UpdateBlobSignatures(record, false);
    cursor.FlushBlobBuffers();
    cursor.UpdateBlobBlocks(record, false);
    cursor.FreeAllBlobs(false, false);
    table.FlushBuffers(false, true, true, true, false);
    table.WriteUnlockTable();
    TRecordLoader(cursor).Load(record);
    cursor.CloseCursor(false);
  }

  // What novrix-sql --table prints of the table.
  std::string PrintedTable(const std::string& name) {
    TSqlDriverOptions options;
    options.Directory = FolderPath();
    options.Table = name;
    std::ostringstream out;
    RunSqlDriver(options, "", out);
    return out.str();
  }

  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TDataDirectory* memory = nullptr;

private:
  TFileList files_;
  TFileList* previous_ = nullptr;
  std::unique_ptr<qv::TScratchFolder> folder_;
  std::unique_ptr<qv::TScratchFolder> private_;
};

// Executes a prepared statement without parameters.
inline void Execute(TQueryStatement& statement) {
  TDataCursor* cursor = nullptr;
  statement.ExecuteStatement(cursor, 0, {}, {}, false);
}

} // namespace novrix::testing
