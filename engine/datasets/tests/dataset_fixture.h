// A data set over a table of the in-memory database: tables made from a spec, records written through the record
// loader, and a data-set subclass that opens a table cursor and opens up the steps tests drive.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/testing/record_loader.h"
#include "engine/datasets/database.h"
#include "engine/datasets/novrix_dataset.h"
#include "engine/datasets/session.h"
#include "engine/datasets/type_maps.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/data/native_values.h"
#include "platform/winsys/exception_handler.h"

namespace novrix::testing {

// CreateHandle reads indexName and resultSet while it builds the cursor, so a test must set them
// before Open; a later change has no effect on a cursor already made.
class TableDataSet : public TNOVRIXDataSet {
public:
  TableDataSet(TDataDirectory& directory, std::string table) : TNOVRIXDataSet(nullptr), directory_(directory),
                                                                table_(std::move(table)) {}
  // Closing here matters because virtual calls made from the base destructor would no longer reach
  // the overrides of this class.
  ~TableDataSet() override { Close(); }

  bool resultSet = false;
  std::string indexName;
  // Shared with the data set, so tests can inspect it directly. It keeps the last cursor object
  // alive after Close, until the next opening replaces it.
  std::shared_ptr<TDataCursor> cursor;

  using TNOVRIXDataSet::AddFieldDefinition;
  using TNOVRIXDataSet::GetRecord;
  using TNOVRIXDataSet::InitBufferPointers;
  using TNOVRIXDataSet::RecordOf;
  using TDataSet::SetKeyBuffer;
  using TDataSet::SetTempState;
  using TDataSet::RestoreState;
  using TDataSet::SetFilterBuffer;
  using TDataSet::TempBuffer;
  using TDataSet::KeyBuffer;
  using TDataSet::SetKeyFields;

protected:
  std::shared_ptr<TDataCursor> CreateHandle() override {
    auto opened = std::make_shared<TDataCursor>(directory_, false);
    opened->SetTableName(table_);
    opened->SetInMemory(true);
    opened->OpenCursor(false);
    // Chosen only after OpenCursor; an empty name leaves the cursor in the order it opened with.
    if (!indexName.empty()) opened->SetIndexName(indexName);
    opened->SetIsResultSet(resultSet);
    cursor = opened;
    return opened;
  }

private:
  TDataDirectory& directory_;
  std::string table_;
};

// Takes the messages of the exceptions that reach the application's exception handler while it lives.
class ExceptionRecorder {
public:
  // The handler captures this object's address, which is why copying is deleted and the destructor
  // puts the previous handler back. Nested recorders must end in reverse order of creation.
  ExceptionRecorder()
      : previous_(qv::SetExceptionHandler([this](const qv::Exception& error) { messages.push_back(error.Message()); })) {}
  ~ExceptionRecorder() { qv::SetExceptionHandler(std::move(previous_)); }
  ExceptionRecorder(const ExceptionRecorder&) = delete;
  ExceptionRecorder& operator=(const ExceptionRecorder&) = delete;

  std::vector<std::string> messages;

private:
  qv::ExceptionHandler previous_;
};

class DataSetFixture : public ::testing::Test {
protected:
  void SetUp() override {
    database_ = &Session().OpenDatabase("Memory");
    directory = database_->Handle();
  }
  void TearDown() override {
    for (const std::string& name : tables_) directory->DeleteDataTable(name, true);
    Session().CloseDatabase(*database_);
  }

  void Create(const std::string& name, const TableSpec& spec) {
    TDataTable* table = nullptr;
    ASSERT_EQ(directory->CreateDataTable(name, TableFactory::Layout(spec), true, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    ASSERT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
    // Reached only when both assertions passed, since a failed ASSERT returns from this function;
    // TearDown thus deletes only tables that were created and closed.
    tables_.push_back(name);
  }

  // Writes records whose fields take the texts given (nullptr: null), field by field from 1.
  void Load(const std::string& name, const std::vector<std::vector<const char*>>& rows) {
    TDataCursor cursor(*directory, false);
    cursor.SetTableName(name);
    cursor.SetInMemory(true);
    cursor.OpenCursor(false);
    TRecordLoader loader(cursor);
    for (const auto& row : rows) {
      std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
      for (std::size_t i = 0; i < row.size(); ++i) {
        const auto number = static_cast<std::uint16_t>(i + 1);
        // A null leaves the field's bytes at the zeros the record started with, and so does a row
        // shorter than the field list.
        if (row[i] == nullptr) continue;
        const TFieldDefinition& field = cursor.FieldDefinition(number);
        qv::TNativeBytes value = qv::TextToNative(DataType(field.FieldType), row[i]);
        // Pads with zeros and never shortens: the length becomes the largest of the value's own,
        // 251 and the physical size plus one. With a physical size of 20, a 4-byte value grows to
        // 251 bytes and one of 300 stays at 300.
        value.resize(std::max<std::size_t>({value.size(), 251, field.PhysicalSize + 1u}), 0);
        cursor.PutField(number, record, value, false, false);
      }
      loader.Load(record);
    }
    cursor.CloseCursor(false);
  }

  TNOVRIXDatabase* database_ = nullptr;
  TDataDirectory* directory = nullptr;
  std::vector<std::string> tables_;
};

} // namespace novrix::testing
