// The engine started over a file list of its own, a scratch folder open as a directory of the default session with
// the application's tables in it, and the "Memory" directory; statements on either, the text of the engine error a
// call raises, and the records of a table as the driver prints them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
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

class SqlFixture : public ::testing::Test {
protected:
  void SetUp() override {
    previous_ = SetFileList(&files_);
    InitializeNOVRIX();
    session = GetCurrentDataSession();
    folder_ = std::make_unique<qv::TScratchFolder>("novrix-sql");
    directory = &session->OpenDataDirectory("", folder_->Path(), false);
    memory = &session->OpenDataDirectory("Memory", "", false);
    CreateAppTables(*directory);
  }
  void TearDown() override {
    ExitNOVRIX();
    folder_.reset();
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
      for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TFieldDefinition& field = cursor.FieldDefinition(n);
        std::vector<std::uint8_t> value(std::max<std::size_t>(field.PhysicalSize, 251));
        bool isNull = false;
        cursor.GetField(n, record, value, isNull);
        row.push_back(ValueText(field, std::span(value).first(field.PhysicalSize), isNull));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::string FolderPath() const { return folder_->Path(); }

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

  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TDataDirectory* memory = nullptr;

private:
  TFileList files_;
  TFileList* previous_ = nullptr;
  std::unique_ptr<qv::TScratchFolder> folder_;
};

// Executes a prepared statement without parameters.
inline void Execute(TQueryStatement& statement) {
  TDataCursor* cursor = nullptr;
  statement.ExecuteStatement(cursor, 0, {}, {}, false);
}

} // namespace novrix::testing
