// novrix-ds's query commands on a folder database: the call log's INSERT prepared once and run twice (the second a
// duplicate key), a SELECT with a parameter, and its result saved into a table.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/datasets/tests/novrix_ds_runner.h"

#ifdef QV_NOVRIX_DS

namespace novrix::testing {
namespace {

// Gives a test a folder of its own, made before the script runs and removed with its contents
// afterwards, so that the tables a script creates cannot meet those of an earlier run.
class QueryNovrixDsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal; folder_ takes the name after the call.
    char pattern[] = "/tmp/qv-novrix-ds-query-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Run(const std::string& script) { return RunNovrixDs(folder_, script, true); }

  std::string folder_;
};

// Compares the script's whole output at once, so a missing or extra line fails too; param prints
// nothing when it succeeds. The second exec meets the same Date and gives E9729, yet the third
// needs no new prepare: it inserts once Date has changed. Start at 2003-03-11 leaves out the row
// of the 10th, hence one row, read first from the query and then from the saved table. The query
// is still open at the next exec, which brings the open-dataset error.
TEST_F(QueryNovrixDsTest, TheCallLogInsertRunsTwiceAndASelectIsSaved) {
  // The column names are escaped twice: the script has to contain \"date\" with its backslashes,
  // because the query text is itself a quoted argument there.
  EXPECT_EQ(Run("query \"CREATE TABLE qvlog (DATE TIMESTAMP NOT NULL, NAME CHAR(20), NUMBER CHAR(15), RINGS WORD, "
                "CALL_PARAMS WORD DEFAULT '0', PRIMARY KEY (DATE))\"\n"
                "exec\n"
                "query \"insert into qvlog (\\\"date\\\", \\\"name\\\", \\\"number\\\", \\\"rings\\\", "
                "\\\"call_params\\\") values (:Date, :Name, :Number, :Rings, :CallParams)\"\n"
                "param Date ts:2003-03-10T14:05:00\n"
                "param Name \"str:SMITH JOHN\"\n"
                "param Number str:5551234\n"
                "param Rings word:3\n"
                "param CallParams word:0\n"
                "prepare\n"
                "exec\n"
                "exec\n"
                "param Date ts:2003-03-11T09:30:00\n"
                "param Name null:str\n"
                "exec\n"
                "query \"select DATE, NAME, RINGS from qvlog where date >= :Start order by date desc\"\n"
                "param Start date:2003-03-11\n"
                "open\n"
                "rows\n"
                "savetotable later\n"
                "open later\n"
                "rows\n"
                "param Start str:x\n"
                "exec\n"
                "query \"select * from qvlog where date = :Nothing\"\n"
                "exec\n"),
            "params 0\n"
            "ok affected 0\n"
            "params 5 Date Name Number Rings CallParams\n"
            "ok\n"
            "ok affected 1\n"
            "E9729 \"Duplicate key found in the index '' of the table 'qvlog'\"\n"
            "ok affected 1\n"
            "params 1 Start\n"
            "cols DATE:ts NAME:str(20) RINGS:word\n"
            "row 2003-03-11 09:30:00.000 | NULL | 3\n"
            "ok rows 1\n"
            "ok\n"
            "cols DATE:ts NAME:str(20) RINGS:word\n"
            "row 2003-03-11 09:30:00.000 | NULL | 3\n"
            "ok rows 1\n"
            "error \"Cannot perform this operation on an open dataset\"\n"
            "params 1 Nothing\n"
            "error \"No value for parameter 'Nothing'\"\n");
}

} // namespace
} // namespace novrix::testing

#endif
