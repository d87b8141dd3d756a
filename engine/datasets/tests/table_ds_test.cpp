// The table commands of the novrix-ds driver: the phone book created, filled and walked master/detail, key searches,
// ranges and maintenance, in a temporary folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/datasets/tests/novrix_ds_runner.h"

#ifdef QV_NOVRIX_DS

namespace novrix::testing {
namespace {

// Runs command scripts through the driver and compares its complete output as one string, so a
// missing, extra or reordered line fails the test. SetUp makes a new folder, Run hands it to
// RunNovrixDs together with the script, and TearDown deletes it with the tables inside. The three
// tests all put kPhoneBook before their own commands, which is why their expected texts open with
// the same two create lines and two column lines.
class TableDsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. folder_ receives the finished name only if the call succeeded.
    char pattern[] = "/tmp/qv-table-ds-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Run(const std::string& script) { return RunNovrixDs(folder_, script); }

  std::string folder_;
};

// After the slash come the indexes as name, fields and options, and an empty name stands for the
// primary index. Record numbers are assigned on post, making Smith 1 and Jones 2, the values the
// number rows refer to. The script ends with qvnumbers as the open table, so commands appended to
// it act on that table until another table command. The append and post commands print nothing.
constexpr const char* kPhoneBook =
    "create qvnames RECORD_NUM:autoinc! NAME:str(20)! PRIORITY:str(1)! SOUND_FILE:str(250) "
    "/ :RECORD_NUM:primary,unique IDX_NAME:NAME:unique,ci\n"
    "create qvnumbers RECORD_NUM:i32! PHONE_NUM:str(15)! LOCATION:str(10) "
    "/ IDX_RECORDNUM:RECORD_NUM :PHONE_NUM:primary,unique\n"
    "table qvnames\n"
    "append NAME=Smith PRIORITY=N\npost\nappend NAME=Jones PRIORITY=H\npost\n"
    "table qvnumbers\n"
    "append RECORD_NUM=1 PHONE_NUM=5551001 LOCATION=Home\npost\n"
    "append RECORD_NUM=2 PHONE_NUM=5552001\npost\n"
    "append RECORD_NUM=1 PHONE_NUM=5551002 LOCATION=Work\npost\n";

TEST_F(TableDsTest, WalksThePhoneBookMasterDetail) {
  // The indexes command reports on qvnumbers, left open by the phone book. Once the link is set,
  // first and next move the master, and print shows its row followed by the matching details: two
  // for Smith, one for Jones. The second next finds no third master row, so the position stays at
  // 2 and only eof changes to 1.
  EXPECT_EQ(Run(std::string(kPhoneBook) +
                "indexes\n"
                "table qvnumbers index=IDX_RECORDNUM master=qvnames:RECORD_NUM\n"
                "first\nprint\nnext\nprint\nnext\n"),
            "ok create\nok create\n"
            "cols RECORD_NUM:autoinc NAME:str(20) PRIORITY:str(1) SOUND_FILE:str(250)\n"
            "cols RECORD_NUM:i32 PHONE_NUM:str(15) LOCATION:str(10)\n"
            "index \"\" PHONE_NUM primary,unique\n"
            "index \"IDX_RECORDNUM\" RECORD_NUM -\n"
            "cols RECORD_NUM:autoinc NAME:str(20) PRIORITY:str(1) SOUND_FILE:str(250)\n"
            "cols RECORD_NUM:i32 PHONE_NUM:str(15) LOCATION:str(10)\n"
            "at 1 bof=1 eof=0\n"
            "master row 1 | 'Smith' | 'N' | NULL\n"
            "detail row 1 | '5551001' | 'Home'\n"
            "detail row 1 | '5551002' | 'Work'\n"
            "ok details 2\n"
            "at 2 bof=0 eof=0\n"
            "master row 2 | 'Jones' | 'H' | NULL\n"
            "detail row 2 | '5552001' | NULL\n"
            "ok details 1\n"
            "at 2 bof=0 eof=1\n");
}

TEST_F(TableDsTest, SearchesKeysAndRangesAndMaintains) {
  // Positions follow the open index, not the posting order: 5552001 was posted second but is third
  // by phone number. The failed search keeps position 3, and 5551001x lands on 5551002 at position
  // 2. An error does not end the script, so the commands after the refused index on LOCATION still
  // run. The last three commands show that creating an existing table is refused and leaves its
  // rows as they were.
  EXPECT_EQ(Run(std::string(kPhoneBook) +
                "findkey 5552001\nprint\nfindkey 5559999\nfindnearest 5551001x\nprint\n"
                "table qvnumbers fields=RECORD_NUM\nrange 1 : 1\nrows\ncancelrange\n"
                "table qvnumbers fields=LOCATION\n"
                "verify qvnumbers\nrepair qvnames\noptimize qvnumbers IDX_RECORDNUM\noptimize qvnumbers NOPE\n"
                "create qvnames A:i32\ntable qvnames\nrows\n"),
            "ok create\nok create\n"
            "cols RECORD_NUM:autoinc NAME:str(20) PRIORITY:str(1) SOUND_FILE:str(250)\n"
            "cols RECORD_NUM:i32 PHONE_NUM:str(15) LOCATION:str(10)\n"
            "found\nat 3 bof=0 eof=0\n"
            "row 2 | '5552001' | NULL\n"
            "not found\nat 3 bof=0 eof=0\n"
            "at 2 bof=0 eof=0\n"
            "row 1 | '5551002' | 'Work'\n"
            "cols RECORD_NUM:i32 PHONE_NUM:str(15) LOCATION:str(10)\n"
            "at 1 bof=1 eof=0\n"
            "row 1 | '5551001' | 'Home'\n"
            "row 1 | '5551002' | 'Work'\n"
            "ok rows 2\n"
            "at 2 bof=0 eof=0\n"
            "error \"No index for fields 'LOCATION'\"\n"
            "ok verify true\n"
            "ok repair true\n"
            "ok optimize\n"
            "E10022 \"Invalid secondary index name 'NOPE' specified for the table 'qvnumbers'\"\n"
            "E13060 \"The table 'qvnames' already exists\"\n"
            "cols RECORD_NUM:autoinc NAME:str(20) PRIORITY:str(1) SOUND_FILE:str(250)\n"
            "row 1 | 'Smith' | 'N' | NULL\n"
            "row 2 | 'Jones' | 'H' | NULL\n"
            "ok rows 2\n");
}

TEST_F(TableDsTest, RestructuresWithDefaultsAndCase) {
  // The changed PRIORITY definition acts on rows added afterwards: b is stored as B, and White,
  // appended without a priority, gets the default N. Smith and Jones keep their values through the
  // restructure. The closing command asks for a string of 300 characters and is refused for its
  // size.
  EXPECT_EQ(Run(std::string(kPhoneBook) +
                "restructure qvnames RECORD_NUM:autoinc! NAME:str(20)! PRIORITY:str(1)!^=N SOUND_FILE:str(250) "
                "/ :RECORD_NUM:primary,unique:dup IDX_NAME:NAME:unique,ci:trail desc=QVNames\n"
                "table qvnames\nappend NAME=Brown PRIORITY=b\npost\nappend NAME=White\npost\nrows\n"
                "restructure qvnames A:str(300)\n"),
            "ok create\nok create\n"
            "cols RECORD_NUM:autoinc NAME:str(20) PRIORITY:str(1) SOUND_FILE:str(250)\n"
            "cols RECORD_NUM:i32 PHONE_NUM:str(15) LOCATION:str(10)\n"
            "ok restructure\n"
            "cols RECORD_NUM:autoinc NAME:str(20) PRIORITY:str(1) SOUND_FILE:str(250)\n"
            "row 1 | 'Smith' | 'N' | NULL\n"
            "row 2 | 'Jones' | 'H' | NULL\n"
            "row 3 | 'Brown' | 'B' | NULL\n"
            "row 4 | 'White' | 'N' | NULL\n"
            "ok rows 4\n"
            "error \"Invalid field size\"\n");
}

} // namespace
} // namespace novrix::testing

#endif
