// The novrix-ds driver over a disk table made here.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/testing/record_loader.h"
#include "engine/datasets/database.h"
#include "engine/datasets/session.h"
#include "engine/datasets/tests/novrix_ds_runner.h"
#include "engine/datasets/type_maps.h"
#include "engine/errors/last_error.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/data/native_values.h"

#ifdef QV_NOVRIX_DS

namespace novrix::testing {
namespace {

// Builds a small "People" table on disk in this process, then lets the driver, a separate process,
// open the folder and run a script on it. The tests compare what the driver prints.
class NovrixDsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-novrix-ds-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    TNOVRIXDatabase& database = Session().OpenDatabase(folder_);
    TDataDirectory& directory = *database.Handle();
    TableSpec spec;
    // "Day" is never filled by the loader below, which is why the expected rows end in NULL.
    spec.Fields = {MakeField("Number", 6), MakeField("Name", 1, 20), MakeField("Day", 2)};
    // Fields are numbered from 1, so the primary key is "Number" and the secondary index "ByName"
    // is on "Name".
    spec.PrimaryKey = {1};
    spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}));
    TDataTable* table = nullptr;
    ASSERT_EQ(directory.CreateDataTable("People", TableFactory::Layout(spec), false, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    ASSERT_EQ(directory.CloseDataTable(*table, false, false, false), 0);
    TDataCursor cursor(directory, false);
    cursor.SetTableName("People");
    cursor.OpenCursor(false);
    TRecordLoader loader(cursor);
    // The names are deliberately not in number order: by number the rows are 1, 2, 3, by name they
    // are Adams 3, Jones 1, O'Hara 2. The output therefore shows which index was used.
    const char* rows[][2] = {{"1", "Jones"}, {"2", "O'Hara"}, {"3", "Adams"}};
    for (const auto& row : rows) {
      // Each row starts from a zeroed buffer of the cursor's record size, so nothing of the
      // previous row is carried over.
      std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
      for (int i = 0; i < 2; ++i) {
        const TFieldDefinition& field = cursor.FieldDefinition(static_cast<std::uint16_t>(i + 1));
        // The text is converted according to the type of the target field, so "1" becomes a native
        // number for field 1 while "Jones" stays text for field 2.
        qv::TNativeBytes value = qv::TextToNative(DataType(field.FieldType), row[i]);
        value.resize(251, 0);
        cursor.PutField(static_cast<std::uint16_t>(i + 1), record, value, false, false);
      }
      loader.Load(record);
    }
    cursor.CloseCursor(false);
    // The cursor and the database are closed before a test starts the driver, so this process no
    // longer has the table open when the other one reads it.
    Session().CloseDatabase(database);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Run(const std::string& script) { return RunNovrixDs(folder_, script); }

  std::string folder_;
};

// The whole output is compared, so the order of events matters too. Locating "O" partially finds
// O'Hara, third by name, hence "at 3"; the lookup returns 1 with no scroll events before its
// value, so it does not move the data set. The first begin and the rollback answer ok, while the
// second begin and the unknown command print errors and the script carries on.
TEST_F(NovrixDsTest, BrowsesSearchesAndReportsErrors) {
  EXPECT_EQ(Run("open People index=ByName\nrows\nlocate Name O partial\nlookup Name Jones Number\n"
                "recno 1\nfilter \"Number > 1\"\nbegin\nbegin\nrollback\nfrobnicate\n"),
            "event BeforeOpen\n"
            "event AfterOpen\n"
            "event AfterScroll\n"
            "cols Number:i32 Name:str(20) Day:date\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "row 3 | 'Adams' | NULL\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "row 1 | 'Jones' | NULL\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "row 2 | 'O''Hara' | NULL\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "ok rows 3\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "found\n"
            "at 3 bof=0 eof=0\n"
            "value 1\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "recno 1\n"
            "event BeforeScroll\n"
            "event AfterScroll\n"
            "at 1 bof=1 eof=0\n"
            "ok\n"
                "error \"Database " +
                folder_ + " already has an active transaction.\"\nok\nerror \"Unknown command frobnicate\"\n"
                "event BeforeClose\nevent AfterClose\n");
}

// A filter shows only its records; a text the engine refuses leaves the filter in force; unfilter shows all again.
TEST_F(NovrixDsTest, FiltersTheRecords) {
  std::istringstream output(Run("open People index=ByName\nfilter \"Number > 1\"\nrows\nfilter \"Number >\"\nrows\n"
                                "filter \"Name = 'j*'\" ci\nrows\nfilter \"Name = 'j*'\" ci nopartial\nrows\n"
                                "unfilter\nrows\n"));
  std::string results;
  // Keeps the lines that begin with "row", "ok" or a capital "E". Event lines begin with a small
  // "e" and drop out, so only rows, totals and engine errors are compared.
  for (std::string line; std::getline(output, line);) {
    if (line.rfind("row", 0) == 0 || line.rfind("ok", 0) == 0 || line.rfind("E", 0) == 0) results += line + "\n";
  }
  // The rows after the refused text "Number >" are the same two as before it, so the first filter
  // was still active. "j*" ignoring case finds Jones; with nopartial the star no longer stands for
  // the rest of the name, and no row is left.
  EXPECT_EQ(results, "row 3 | 'Adams' | NULL\nrow 2 | 'O''Hara' | NULL\nok rows 2\n"
                     "E10051 \"Filter error for the table 'People' - Unknown or unexpected symbol '' found in filter "
                     "expression\"\n"
                     "row 3 | 'Adams' | NULL\nrow 2 | 'O''Hara' | NULL\nok rows 2\n"
                     "row 1 | 'Jones' | NULL\nok rows 1\n"
                     "ok rows 0\n"
                     "row 3 | 'Adams' | NULL\nrow 1 | 'Jones' | NULL\nrow 2 | 'O''Hara' | NULL\nok rows 3\n");
}

TEST_F(NovrixDsTest, ReadsInBlocks) {
  // The requested count is far above the three rows, so the block ends with the table and the
  // driver reports 3. No index is named, and the rows come in number order.
  const std::string output = Run("open People\nblockread 2147483647\n");
  // The rows are searched for as one run of text, so they must follow each other without an event
  // line in between, while other output around them does not matter.
  EXPECT_NE(output.find("row 1 | 'Jones' | NULL\nrow 2 | 'O''Hara' | NULL\nrow 3 | 'Adams' | NULL\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("ok blockread 3 65536\n"), std::string::npos) << output;
}

} // namespace
} // namespace novrix::testing

#endif
