// Table components over the in-memory database and a temporary folder, and the program's own table definitions:
// the call log (qvlog) and the phone book (qvnames, qvnumbers) as its database modules create them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/datasets/table.h"
#include "engine/datasets/tests/error_of.h"
#include "engine/errors/engine_error.h"

namespace novrix::testing {

using qv::TFieldType;
using qv::TIndexOption;
using qv::TIndexOptions;

// Shared by the phone book's two primary keys; the call log spells out its own set because its key
// is also descending.
inline const TIndexOptions kPrimaryUnique{TIndexOption::ixPrimary, TIndexOption::ixUnique};

// FieldDefs and IndexDefs of qvlog, as the call log creates it.
inline void DefineLog(TNOVRIXTable& table) {
  // Clearing both lists first leaves exactly the definitions below, whatever the component held
  // before.
  table.FieldDefs().Clear();
  table.FieldDefs().Add("DATE", TFieldType::ftDateTime, 0, true);
  table.FieldDefs().Add("NAME", TFieldType::ftString, 20, false);
  table.FieldDefs().Add("NUMBER", TFieldType::ftString, 15, false);
  table.FieldDefs().Add("RINGS", TFieldType::ftWord, 0, false);
  table.FieldDefs().Add("CALL_PARAMS", TFieldType::ftWord, 0, false);
  table.IndexDefs().Clear();
  // The primary index has no name. Because it is descending, the record with the latest DATE is
  // the first one Rows returns, so tests that append an older call first still read it last.
  table.IndexDefs().Add("", "DATE", {TIndexOption::ixPrimary, TIndexOption::ixUnique, TIndexOption::ixDescending});
  table.IndexDefs().Add("IDX_NUMBER", "NUMBER", {});
}

// Describes the same table as DefineLog through the restructure lists, which add a field number, a
// default value and a compression to each definition. The number tells the engine which existing
// field supplies the values, so it has to match the position in DefineLog.
inline void DefineLogRestructure(TNOVRIXTable& table) {
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "DATE", TFieldType::ftDateTime, 0, true);
  fields.Add(2, "NAME", TFieldType::ftString, 20, false);
  fields.Add(3, "NUMBER", TFieldType::ftString, 15, false);
  fields.Add(4, "RINGS", TFieldType::ftWord, 0, false);
  fields.Add(5, "CALL_PARAMS", TFieldType::ftWord, 0, false, "0");
  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("", "DATE", {TIndexOption::ixPrimary, TIndexOption::ixUnique, TIndexOption::ixDescending},
              TIndexCompression::icNone);
  indexes.Add("IDX_NUMBER", "NUMBER", {}, TIndexCompression::icDuplicateByte);
}

inline void DefineNames(TNOVRIXTable& table) {
  table.FieldDefs().Clear();
  table.FieldDefs().Add("RECORD_NUM", TFieldType::ftAutoInc, 0, true);
  table.FieldDefs().Add("NAME", TFieldType::ftString, 20, true);
  table.FieldDefs().Add("PRIORITY", TFieldType::ftString, 1, true);
  // The loop order fixes the field numbers: SOUND_FILE becomes field 4 and PLAYBACK_FILE field 7,
  // which the tests compare by position.
  for (const char* name : {"SOUND_FILE", "LAUNCH_FILE", "PICTURE_FILE", "PLAYBACK_FILE"}) {
    table.FieldDefs().Add(name, TFieldType::ftString, 250, false);
  }
  table.IndexDefs().Clear();
  table.IndexDefs().Add("", "RECORD_NUM", kPrimaryUnique);
  // Unique and case-insensitive together mean that two names differing only in case count as the
  // same key.
  table.IndexDefs().Add("IDX_NAME", "NAME", {TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive});
}

inline void DefineNamesRestructure(TNOVRIXTable& table) {
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "RECORD_NUM", TFieldType::ftAutoInc, 0, true);
  fields.Add(2, "NAME", TFieldType::ftString, 20, true);
  // After the required flag come default, minimum, maximum, description and character case. Only
  // the default "N" and the upper case are set here.
  fields.Add(3, "PRIORITY", TFieldType::ftString, 1, true, "N", "", "", "", TFieldCharCase::fcUpperCase);
  // Continues after PRIORITY, which is field 3, so the four file fields get 4 to 7 as in
  // DefineNames.
  int number = 4;
  for (const char* name : {"SOUND_FILE", "LAUNCH_FILE", "PICTURE_FILE", "PLAYBACK_FILE"}) {
    fields.Add(number++, name, TFieldType::ftString, 250, false);
  }
  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("", "RECORD_NUM", kPrimaryUnique, TIndexCompression::icDuplicateByte);
  indexes.Add("IDX_NAME", "NAME", {TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive},
              TIndexCompression::icTrailingByte);
}

// The primary index comes second here, as the phone book lists it.
inline void DefineNumbers(TNOVRIXTable& table) {
  table.FieldDefs().Clear();
  // A plain integer, not ftAutoInc as in qvnames: whoever adds a phone number supplies the record
  // number of its owner.
  table.FieldDefs().Add("RECORD_NUM", TFieldType::ftInteger, 0, true);
  table.FieldDefs().Add("PHONE_NUM", TFieldType::ftString, 15, true);
  table.FieldDefs().Add("LOCATION", TFieldType::ftString, 10, false);
  table.IndexDefs().Clear();
  // Not unique, so several phone numbers can share one RECORD_NUM.
  table.IndexDefs().Add("IDX_RECORDNUM", "RECORD_NUM", {});
  table.IndexDefs().Add("", "PHONE_NUM", kPrimaryUnique);
}

inline void DefineNumbersRestructure(TNOVRIXTable& table) {
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "RECORD_NUM", TFieldType::ftInteger, 0, true);
  fields.Add(2, "PHONE_NUM", TFieldType::ftString, 15, true);
  fields.Add(3, "LOCATION", TFieldType::ftString, 10, false);
  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("IDX_RECORDNUM", "RECORD_NUM", {}, TIndexCompression::icDuplicateByte);
  indexes.Add("", "PHONE_NUM", kPrimaryUnique, TIndexCompression::icNone);
}

// Tables of the default session: in "Memory" or in a temporary folder, deleted after each test.
class TableTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/qv-table-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    // Every component is closed before the first deletion, because a test may have several
    // components on the same table.
    for (auto& table : tables_) table->Close();
    for (auto& table : tables_) {
      try {
        // When two components name the same table, the first one deletes it and the second finds
        // that it no longer exists.
        if (table->Exists()) table->DeleteTable();
      } catch (const qv::Exception&) {
        // A table a test renamed or broke on purpose.
      }
    }
    // The components go before the folder that their databases point to.
    tables_.clear();
    // Also takes what DeleteTable does not know about, such as exported text files.
    std::filesystem::remove_all(folder);
  }

  // Only names the table; nothing is created or opened. The reference stays good while later calls
  // grow the vector, since each component lives in its own allocation, and it ends with TearDown.
  TNOVRIXTable& Table(const std::string& name, const std::string& database = "Memory") {
    tables_.push_back(std::make_unique<TNOVRIXTable>(nullptr));
    TNOVRIXTable& table = *tables_.back();
    table.SetDatabaseName(database);
    table.SetTableName(name);
    return table;
  }

  // The table comes back created but not opened. It takes a plain function pointer, so one of the
  // Define functions above can be passed directly.
  TNOVRIXTable& Created(const std::string& name, void (*define)(TNOVRIXTable&),
                        const std::string& database = "Memory") {
    TNOVRIXTable& table = Table(name, database);
    define(table);
    table.CreateTable();
    return table;
  }

  // The rows of an open table from its first record: the named fields' texts joined by "|", rows by ",".
  static std::string Rows(TNOVRIXTable& table, const std::string& fields) {
    // Moves the table's own cursor and leaves it at the end. Two records read as
    // "1|5551001|Home,2|5552001|", where the closing bar is a LOCATION without text.
    std::string out;
    for (table.First(); !table.Eof(); table.Next()) {
      if (!out.empty()) out += ",";
      const std::vector<TField*> list = table.GetFieldList(fields);
      for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "|" : "") + list[i]->AsString();
    }
    return out;
  }

  // Serves both as a path and as the database name of tables on disk.
  std::string folder;

private:
  std::vector<std::unique_ptr<TNOVRIXTable>> tables_;
};

// The engine code an action raises; 0 when it raises none.
template <class Action>
int EngineCodeOf(Action action) {
  // Only engine errors are turned into a code. Any other exception passes through and fails the
  // test instead of looking like success.
  try {
    action();
  } catch (const ENOVRIXEngineError& e) {
    return e.EngineCode();
  }
  return 0;
}

} // namespace novrix::testing
