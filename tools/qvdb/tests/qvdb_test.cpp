// The qvdb driver run on temporary db folders: each step is one run of the tool, with the lines it must print and
// the status it must exit with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_start.h"
#include "engine/core/table_file_exchange.h"
#include "engine/sql/query_statement.h"
#include "platform/os/os_files.h"
#include "platform/os/testing/scenario_files.h"
#include "tools/qvdb/qvdb.h"

namespace {

struct Step {
  std::string Args;    // after "qvdb --create --db FOLDER", as shell words
  std::string Output;  // standard output
  int Status = 0;
};

class QvdbTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-qvdb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    folder = home + "/db";
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  // Runs qvdb on the fixture's db folder, which it may create, with `args`; standard error goes to `errors`.
  std::string Run(const std::string& args, int& status) {
    return RunQvdb("", "--create --db \"" + folder + "\" " + args, status);
  }

  // Runs qvdb with `args` and the environment `environment` ("NAME=VALUE ...").
  std::string RunQvdb(const std::string& environment, const std::string& args, int& status) {
    const std::string errorFile = home + "/stderr";
    const std::string output = qv::testing::RunCommand(
        environment + " \"" + QV_QVDB + "\" " + args + " 2>\"" + errorFile + "\"", status);
    errors = qv::testing::ReadWholeFile(errorFile);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
  }

  void RunSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      int status = -1;
      EXPECT_EQ(Run(step.Args, status), step.Output) << step.Args;
      EXPECT_EQ(status, step.Status) << step.Args << "\n" << errors;
    }
  }

  std::string home;
  std::string folder;
  std::string errors;
};

TEST_F(QvdbTest, EntriesAreAddedLookedUpListedAndDeletedWithTheirNumbers) {
  const std::string smith = "entry 1 name=\"Smith\" priority=N sound=\"\" launch=\"\"\nnumber 9055551234 location=\"Work\"\n";
  const std::string jones =
      "entry 2 name=\"Jones\" priority=B sound=\"ring.wav\" launch=\"\"\n"
      "number 5551111 location=\"\"\nnumber 5552222 location=\"Home\"\n";
  RunSteps({
      {"addentry \"Smith\" number=9055551234@Work", "ok record=1\n"},
      {"lookup 9055551234", "name=\"Smith - Work\" priority=N sound=\"\" launch=\"\"\n"},
      {"addentry Jones priority=b sound=ring.wav number=5551111 number=5552222@Home", "ok record=2\n"},
      {"lookup 5551111", "name=\"Jones\" priority=B sound=\"ring.wav\" launch=\"\"\n"},
      {"lookup 5550000", "name=\"\" priority=N sound=\"\" launch=\"\"\n"},
      {"phonebook", smith + jones},
      // A number another entry holds: the whole entry is rolled back.
      {"addentry Brown number=7770000 number=9055551234@Home",
       "error \"the number 9055551234 belongs to another entry\"\n", 1},
      {"lookup 7770000", "name=\"\" priority=N sound=\"\" launch=\"\"\n"},
      // Names are unique in any case.
      {"addentry SMITH number=7770001",
       "error \"NOVRIX Engine Error # 9729 Duplicate key found in the index 'IDX_NAME' of the table 'qvnames'\"\n", 1},
      {"lookup 7770001", "name=\"\" priority=N sound=\"\" launch=\"\"\n"},
      {"phonebook", smith + jones},
      {"deleteentry smith", "ok\n"},
      {"lookup 9055551234", "name=\"\" priority=N sound=\"\" launch=\"\"\n"},
      {"deleteentry smith", "error \"no entry is named smith\"\n", 1},
      {"phonebook", jones},
  });
  EXPECT_EQ(errors, "");
}

// --today pins the date only: the engine's waits for another process's hold of a table (retries with sleeps on the
// clock) must still take their time, or two qvdb runs on one folder fail at once instead of taking turns.
TEST(QvdbClock, TodayPinsTheDateWhileSleepsTakeRealTime) {
  qv::qvdb::PinnedDayClock clock(37690.0);
  const qv::SystemClock system;
  const std::int64_t start = system.MonotonicMs();
  clock.Sleep(30);
  EXPECT_GE(system.MonotonicMs() - start, 30);
  EXPECT_GE(clock.MonotonicMs() - start, 30);
  EXPECT_EQ(clock.Now(), 37690.0);
}

TEST_F(QvdbTest, CallsAreLoggedShownByRangeWithPhoneBookNamesAndDeleted) {
  RunSteps({
      {"addentry Smith number=9055551234@Work", "ok record=1\n"},
      {"--today 2003-03-10 addcall number=9055551234 name=\"SMITH J\" date=2003-03-10T08:00:00.250 rings=3", "ok\n"},
      {"--today 2003-03-10 addcall number=7775550000 name=\"UNKNOWN C\" date=2003-02-09T00:00:00.000 blocked=1",
       "ok\n"},
      {"--today 2003-03-10 addcall number=1234 name=OLD date=2003-01-01T12:00:00.000", "ok\n"},
      // Now is the pinned day's midnight: the second call of the same millisecond moves on by one.
      {"--today 2003-03-11 addcall number=1 name=A", "ok\n"},
      {"--today 2003-03-11 addcall number=2 name=B", "ok\n"},
      // The last 30 days reach from 9 February 00:00 to 11 March 00:00, both included.
      {"--today 2003-03-10 log",
       "2003-03-11 00:00:00.000 | A | 1 | 0 | 0 | 0\n"
       "2003-03-10 08:00:00.250 | Smith - Work | 9055551234 | 3 | 0 | 1\n"
       "2003-02-09 00:00:00.000 | UNKNOWN C | 7775550000 | 0 | 1 | 0\n"},
      {"--today 2003-03-10 log --no-phonebook-names",
       "2003-03-11 00:00:00.000 | A | 1 | 0 | 0 | 0\n"
       "2003-03-10 08:00:00.250 | SMITH J | 9055551234 | 3 | 0 | 1\n"
       "2003-02-09 00:00:00.000 | UNKNOWN C | 7775550000 | 0 | 1 | 0\n"},
      {"--today 2003-03-11 log --from 2003-01-01 --to 2003-01-01", "2003-01-01 12:00:00.000 | OLD | 1234 | 0 | 0 | 0\n"},
      {"--today 2003-03-11 log --range 4",
       "2003-03-11 00:00:00.001 | B | 2 | 0 | 0 | 0\n"
       "2003-03-11 00:00:00.000 | A | 1 | 0 | 0 | 0\n"
       "2003-03-10 08:00:00.250 | Smith - Work | 9055551234 | 3 | 0 | 1\n"
       "2003-02-09 00:00:00.000 | UNKNOWN C | 7775550000 | 0 | 1 | 0\n"
       "2003-01-01 12:00:00.000 | OLD | 1234 | 0 | 0 | 0\n"},
      {"deletecall \"2003-03-10 08:00:00.250\"", "ok\n"},
      {"deletecall 2003-03-10T08:00:00.250", "error \"The call was not found in the log; nothing was deleted\"\n", 1},
      {"repair", "ok\n"},
      {"optimize", "ok\n"},
      {"--today 2003-03-11 log --range 1",
       "2003-03-11 00:00:00.001 | B | 2 | 0 | 0 | 0\n"
       "2003-03-11 00:00:00.000 | A | 1 | 0 | 0 | 0\n"
       "2003-02-09 00:00:00.000 | UNKNOWN C | 7775550000 | 0 | 1 | 0\n"
       "2003-01-01 12:00:00.000 | OLD | 1234 | 0 | 0 | 0\n"},
  });
  EXPECT_EQ(errors, "");
}

TEST_F(QvdbTest, ExportWritesTheCallsOfTheRangeAndPrintsHowManyOrMinusOneWithTheMessage) {
  const std::string csv = home + "/out/calls.csv";
  const std::string written = "Name,Number,Date,Rings\r\nSMITH JOHN,9055551234,3/14/2003 9:05 AM,4\r\n"
                              "JONES MARY,4165550000,3/1/2003 6:30 PM,2";
  RunSteps({
      {"addentry \"Smith, John\" number=9055551234@Work", "ok record=1\n"},
      {"addcall number=9055551234 name=\"SMITH JOHN\" date=2003-03-14T09:05:00.000 rings=4", "ok\n"},
      {"addcall number=4165550000 name=\"JONES MARY\" date=2003-03-01T18:30:00.000 rings=2", "ok\n"},
      {"--today 2003-03-15 export --format csv " + csv, "exported 2\n"},
  });
  EXPECT_EQ(qv::testing::ReadWholeFile(csv), written);
  RunSteps({
      // No call today: the earlier file stays.
      {"--today 2003-03-15 export --format csv --days 1 " + csv, "exported 0\n"},
      {"--today 2003-03-15 export --format tsv --days 30 --sort 1 --asc --formatted " + home + "/out/calls.tsv",
       "exported 2\n"},
  });
  EXPECT_EQ(qv::testing::ReadWholeFile(csv), written);
  EXPECT_EQ(qv::testing::ReadWholeFile(home + "/out/calls.tsv"),
            "Name\tNumber\tDate\tRings\r\nJONES MARY\t4165550000\t3/1/2003 6:30 PM\t2\r\n"
            "Smith, John - Work\t9055551234\t3/14/2003 9:05 AM\t4");
  EXPECT_EQ(errors, "");
  // A folder where the file should go.
  RunSteps({{"--today 2003-03-15 export --format html " + home + "/out", "exported -1\n", 1}});
  EXPECT_EQ(errors, "box \"'" + home +
                        "/out' is not a regular file; the export writes only to a regular file or a new name.\"\n");
}

// What the line sent is shown as data: a name with the column separator, a tab, a back slash and a Windows-1252
// letter stays on its one row, its bytes escaped.
TEST_F(QvdbTest, LogRowsEscapeTheSeparatorControlCharactersAndHighBytes) {
  RunSteps({
      {"addcall number=1 name=\"A|B\tC\\\\D\xC3\xA9\" date=2003-03-10T08:00:00.000", "ok\n"},
      {"--today 2003-03-10 log", "2003-03-10 08:00:00.000 | A\\|B\\x09C\\\\D\\xE9 | 1 | 0 | 0 | 0\n"},
  });
  EXPECT_EQ(errors, "");
}

// DIR and FILE are UTF-8 names: a db folder and an export file named with a non-ASCII letter are made under those
// names, nowhere else; a name the code page cannot hold is a usage error.
TEST_F(QvdbTest, FoldersAndFilesNamedWithANonAsciiLetterAreMadeUnderThoseNames) {
  const std::string cafe = home + "/Caf\xC3\xA9";
  RunSteps({
      {"--db \"" + cafe + "/db\" addcall number=1 name=A date=2003-03-10T08:00:00.000", "ok\n"},
      {"--db \"" + cafe + "/db\" --today 2003-03-10 export --format csv \"" + cafe + "/calls.csv\"", "exported 1\n"},
      {"--db \"" + home + "/\xD0\x96\" log", "", 2},
  });
  EXPECT_TRUE(std::filesystem::exists(cafe + "/db/qvlog.DAT"));
  EXPECT_EQ(qv::testing::ReadWholeFile(cafe + "/calls.csv"), "Name,Number,Date,Rings\r\nA,1,3/10/2003 8:00 AM,0");
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(home)) made.push_back(entry.path().filename());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Caf\xC3\xA9", "stderr"}));
}

// The policy's boxes go to standard error, and its request to end the program ends the tool before the command.
// A table it sets aside is told in one box, and the command goes on.
TEST_F(QvdbTest, ThePolicysBoxesGoToStandardErrorAndItsTerminateExitsThree) {
  int status = -1;
  ASSERT_EQ(Run("addentry Smith number=1", status), "ok record=1\n");
  const std::string absolute = std::filesystem::canonical(folder).string();
  // A folder in place of the log's data file: the engine is refused access to it.
  std::filesystem::remove(folder + "/qvlog.DAT");
  std::filesystem::create_directory(folder + "/qvlog.DAT");
  EXPECT_EQ(Run("lookup 1", status), "");
  EXPECT_EQ(status, 3);
  EXPECT_EQ(errors,
            "box \"The database could not be opened.\nPlease check that the file(s) are not in use and that this account "
            "has write permissions to the directory '" + absolute + "'\n\nNOVRIX Engine Error # 11013 Access denied "
            "to table '" + absolute + "/qvlog.DAT'\"\n");
  // A log data file the repair cannot read: the table is set aside with one box, and the command runs.
  std::filesystem::remove(folder + "/qvlog.DAT");
  std::ofstream(folder + "/qvlog.DAT", std::ios::trunc).flush();
  EXPECT_EQ(Run("lookup 1", status), "name=\"Smith\" priority=N sound=\"\" launch=\"\"\n");
  EXPECT_EQ(status, 0);
  // (The repair works on a copy of the files, whose work name the engine's message carries.)
  EXPECT_EQ(errors.rfind("box \"The call log could not be read (NOVRIX Engine Error # 9217 Error reading from the table '",
                         0),
            0u)
      << errors;
  EXPECT_NE(errors.find("). Its table qvlog was set aside"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("box", 1), std::string::npos) << errors;
}

// A repair or an optimize beside the running program, which keeps every file of its tables open (held here as it
// holds them: shared), waits a few seconds once and then says in words who holds the tables and what to do; the
// tables are untouched, and once they are let go the same command goes through.
TEST_F(QvdbTest, AMaintenanceBesideTheRunningProgramSaysWhoHoldsTheTables) {
  int status = -1;
  ASSERT_EQ(Run("addcall number=5550100 name=SMITH", status), "ok\n");
  const std::string absolute = std::filesystem::canonical(folder).string();
  for (const char* command : {"repair", "optimize"}) {
    SCOPED_TRACE(command);
    std::vector<qv::OSHandle> held;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      held.push_back(qv::OSFileOpen(file.path().string(), qv::kOSAccessReadWrite | qv::kOSShareReadWrite, false));
      ASSERT_NE(held.back(), qv::kInvalidOSHandle) << file.path();
    }
    EXPECT_EQ(Run(command, status),
              "error \"" + std::string(command) + ": the tables in the folder '" + absolute +
                  "' are held by another program, most likely Quorvel running on that folder. Close it and run the " +
                  command + " again; while it runs, Quorvel repairs damaged tables itself.\"\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors, "");
    for (const qv::OSHandle handle : held) qv::OSFileClose(handle);
    EXPECT_EQ(Run(command, status), "ok\n");
    EXPECT_EQ(status, 0) << errors;
  }
  EXPECT_NE(Run("log --range 4 --no-phonebook-names", status).find(" | SMITH | 5550100 | "), std::string::npos);
}

// Without --db the db folder is found as the program finds its folder: --home, else $XDG_DATA_HOME/quorvel. A folder
// without the program's tables is refused (exit 4, nothing made) unless --create asks for them.
TEST_F(QvdbTest, WithoutDbTheProgramsFolderIsUsedAndAFolderWithoutTablesIsRefused) {
  const std::string data = "XDG_DATA_HOME=\"" + home + "/data\"";
  const std::string other = "--home \"" + home + "/other\"";
  struct Case {
    std::string environment;
    std::string args;
    std::string output;
    int status;
  } cases[] = {
      {data, "log", "", 4},
      {data, "--create addcall number=1 name=A date=2003-03-10T08:00:00.000", "ok\n", 0},
      {data, "--today 2003-03-10 log", "2003-03-10 08:00:00.000 | A | 1 | 0 | 0 | 0\n", 0},
      {data, other + " log", "", 4},
      {data, other + " --create log", "", 0},
      {data, other + " --db \"" + folder + "\" log", "", 2},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(RunQvdb(c.environment, c.args, status), c.output) << c.args;
    EXPECT_EQ(status, c.status) << c.args << "\n" << errors;
  }
  EXPECT_TRUE(std::filesystem::exists(home + "/data/quorvel/db/qvlog.DAT"));
  EXPECT_TRUE(std::filesystem::exists(home + "/other/db/qvnames.DAT"));
  RunQvdb(data, "--db \"" + home + "/typo\" log", cases[0].status);
  EXPECT_EQ(cases[0].status, 4);
  EXPECT_NE(errors.find(home + "/typo holds no call log and phone book of the program; --create creates them"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(std::filesystem::exists(home + "/typo"));
}

// An ALTER TABLE of the phone book killed between two renames of its file exchange leaves the table's intent
// record and no qvnames.DAT: the folder still holds the program's tables, and opening them finishes the exchange
// with every entry there.
TEST_F(QvdbTest, AnAlterTableKilledInItsFileExchangeLeavesAFolderThatOpensWhole) {
  const std::string book =
      "entry 1 name=\"Smith\" priority=N sound=\"\" launch=\"\"\nnumber 9055551234 location=\"Work\"\n"
      "number 5551111 location=\"\"\n";
  RunSteps({{"addentry Smith number=9055551234@Work number=5551111", "ok record=1\n"}});
  constexpr int kKilled = 9;
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      novrix::InitializeNOVRIX();
      const std::unique_ptr<novrix::TDataSession> session = novrix::StartDataSession(false);
      novrix::TDataDirectory& directory = session->OpenDataDirectory("", folder, false);
      // The second rename: the data file has gone to its backup name, the new one has not taken its place.
      novrix::TFileExchange::SetStepHook([](std::size_t step) {
        if (step == 1) std::_Exit(kKilled);
      });
      novrix::TQueryStatement alter(directory);
      alter.PrepareStatement("ALTER TABLE qvnames ADD extra INTEGER");
      novrix::TDataCursor* result = nullptr;
      alter.ExecuteStatement(result, 0, {}, {}, false);
    } catch (...) {
    }
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled) << status;
  ASSERT_FALSE(std::filesystem::exists(folder + "/qvnames.DAT"));
  ASSERT_TRUE(std::filesystem::exists(folder + "/qvnames.XCH"));

  EXPECT_EQ(RunQvdb("", "--db \"" + folder + "\" phonebook", status), book);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(std::filesystem::exists(folder + "/qvnames.DAT"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/qvnames.XCH"));
}

// Words of a command are UTF-8, stored in the tables' Windows-1252; a character the code page lacks is a usage
// error.
TEST_F(QvdbTest, CommandTextIsConvertedFromUtf8) {
  RunSteps({
      {"addentry \"Zo\xC3\xAB M\xC3\xBCller\" number=1@B\xC3\xBCro", "ok record=1\n"},
      {"phonebook", "entry 1 name=\"Zo\\xEB M\\xFCller\" priority=N sound=\"\" launch=\"\"\n"
                    "number 1 location=\"B\\xFCro\"\n"},
      {"deleteentry \"zo\xC3\xAB m\xC3\xBCller\"", "ok\n"},
      {"addentry \"\xD0\x96\" number=2", "", 2},
      {"addcall number=3 name=\"\xE9\"", "", 2},
  });
}

TEST_F(QvdbTest, UsageErrorsExitTwoAndPrintNothing) {
  for (const char* args : {"", "frobnicate", "--today 2003-02-30 log", "--today", "log --range 5", "log --range 3",
                           "log --from 2003-01-01", "addcall name=A", "addcall number=1 name=A date=2003-03-10",
                           "addcall number=1 name=A rings=x", "deletecall yesterday", "addentry Smith",
                           "addentry Smith priority=X number=1", "addentry Smith number=1234567890123456",
                           "addentry Smith number=1@ElevenChars", "lookup", "phonebook extra", "export calls.csv",
                           "export --format xml calls.csv", "export --format csv --sort 4 calls.csv",
                           "export --format csv --days x calls.csv", "export --format csv",
                           "export --format csv a.csv b.csv"}) {
    int status = -1;
    EXPECT_EQ(Run(args, status), "") << args;
    EXPECT_EQ(status, 2) << args;
    EXPECT_NE(errors.find("qvdb: "), std::string::npos) << args;
  }
}

// The rows of `log --range 4 --no-phonebook-names`, split at " | ".
std::vector<std::vector<std::string>> LogRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    for (std::size_t start = 0;;) {
      const std::size_t bar = line.find(" | ", start);
      cells.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 3;
    }
    rows.push_back(cells);
  }
  return rows;
}

// Generated data: the callers in their fixed shares, known and blocked calls on numbers of the book's entries of
// the right priority, rings 1 to 8, every call in the days asked for; the same seed gives the same rows.
TEST_F(QvdbTest, GeneratedCallsHaveTheirSharesUseTheBookAndFollowTheSeed) {
  const std::string gen = "--today 2003-03-10 gencalls 200 --days 10 --seed 7 --entries 20";
  const std::string log = "--today 2003-03-10 log --range 4 --no-phonebook-names";
  RunSteps({{gen, "ok calls=200 entries=20\n"}});
  int status = -1;
  const std::string book = Run("phonebook", status);
  std::map<std::string, char> priorityOf;  // number -> its entry's priority
  std::istringstream bookLines(book);
  char priority = '?';
  int entries = 0;
  for (std::string line; std::getline(bookLines, line);) {
    if (line.starts_with("entry ")) {
      ++entries;
      priority = line[line.find("priority=") + 9];
    } else if (line.starts_with("number ")) {
      priorityOf[line.substr(7, line.find(' ', 7) - 7)] = priority;
    }
  }
  EXPECT_EQ(entries, 20);
  const std::string first = Run(log, status);
  std::map<std::string, int> kinds;
  for (const std::vector<std::string>& row : LogRows(first)) {
    ASSERT_EQ(row.size(), 6u) << first;
    const std::string& number = row[2];
    const auto entry = priorityOf.find(number);
    const std::string kind = number == "PRIVATE"         ? "private"
                             : number == "OUT OF AREA"   ? "out of area"
                             : entry == priorityOf.end() ? "unknown"
                             : row[4] == "1"             ? "blocked"
                                                         : "known";
    ++kinds[kind];
    EXPECT_EQ(row[4] == "1", kind == "blocked") << number;
    if (entry != priorityOf.end()) {
      EXPECT_EQ(entry->second == 'B', kind == "blocked") << number;
    }
    if (kind == "private" || kind == "out of area") {
      EXPECT_EQ(row[1], number);
    }
    EXPECT_TRUE(row[3] >= "1" && row[3] <= "8" && row[3].size() == 1) << row[3];
    EXPECT_TRUE(row[0] >= "2003-02-28 00:00:00.000" && row[0] < "2003-03-10 00:00:00.000") << row[0];
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"known", 110}, {"unknown", 40}, {"private", 20}, {"out of area", 20}, {"blocked", 10}}));

  // The same arguments on a second folder give the same rows.
  const std::string second = "--create --db \"" + home + "/second\" ";
  RunQvdb("", second + gen, status);
  EXPECT_EQ(RunQvdb("", second + log, status), first);
  EXPECT_EQ(errors, "");
}

TEST_F(QvdbTest, GencallsRefusesBadArgumentsSayingWhich) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"gencalls 10 --seed 1", "--days and --seed are required"},
      {"gencalls 10x --days 5 --seed 1", "N must be a whole number from 0 to 10000000"},
      {"gencalls 10 --days 5 --seed 1 --entries 1", "calls need at least 2 phone-book entries"},
      {"gencalls 10 --days 5 --seed 1 --calls 3", "unexpected \"--calls\""},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(Run(c.args, status), "") << c.args;
    EXPECT_EQ(status, 2) << c.args;
    EXPECT_NE(errors.find(std::string("qvdb: gencalls: ") + c.message), std::string::npos) << c.args << "\n" << errors;
  }
}

TEST_F(QvdbTest, HelpDocumentsEveryCommand) {
  int status = -1;
  const std::string help = Run("--help", status);
  EXPECT_EQ(status, 0);
  for (const char* command : {"log [", "addcall number=", "deletecall DATE", "addentry NAME", "deleteentry NAME",
                              "phonebook", "lookup NUMBER", "repair", "optimize", "export --format", "gencalls N --days",
                              "box \"TEXT\"",
                              "exits 3"}) {
    EXPECT_NE(help.find(command), std::string::npos) << command;
  }
}

} // namespace

namespace {

// A tmpfs of `size` mounted at `path` for the life of the object (root only); `error` says why not when it failed.
class SmallFilesystem {
public:
  SmallFilesystem(const std::string& path, const std::string& size) : path_(path) {
    std::filesystem::create_directories(path);
    int status = -1;
    error = qv::testing::RunCommand("mount -t tmpfs -o size=" + size + " tmpfs \"" + path + "\" 2>&1", status);
    mounted_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!mounted_ && error.empty()) error = "mount failed";
  }
  ~SmallFilesystem() {
    if (!mounted_) return;
    int status = -1;
    qv::testing::RunCommand("umount \"" + path_ + "\"", status);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  bool Mounted() const { return mounted_; }
  // Writes a file in blocks until the filesystem refuses one: nothing is left free.
  void Fill(const std::string& name) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

  std::string error;

private:
  std::string path_;
  bool mounted_ = false;
};

} // namespace

// A call handed again (a script that saw it fail and adds it once more, while the next open had written it from
// the journal) is not logged twice: the program's own check finds its row, also one moved on a millisecond.
TEST_F(QvdbTest, ACallTheLogHoldsIsNotAddedAgain) {
  RunSteps({
      {"addcall number=1 name=A date=2003-03-10T08:00:00.000 rings=2", "ok\n"},
      {"addcall number=2 name=B date=2003-03-10T08:00:00.000", "ok\n"},
      {"addcall number=1 name=A date=2003-03-10T08:00:00.000 rings=2", "ok\n"},
      {"addcall number=2 name=B date=2003-03-10T08:00:00.000", "ok\n"},
      {"addcall number=1 name=A date=2003-03-10T08:00:00.000 rings=3", "ok\n"},
      {"log --range 4",
       "2003-03-10 08:00:00.002 | A | 1 | 3 | 0 | 0\n"
       "2003-03-10 08:00:00.001 | B | 2 | 0 | 0 | 0\n"
       "2003-03-10 08:00:00.000 | A | 1 | 2 | 0 | 0\n"},
  });
  EXPECT_EQ(errors, "");
}

// On a full filesystem a call is not logged and qvdb says so (a box naming the full disk by its folder, an error
// line, exit 1, never "ok"), the log stays as it was, and once space is back the next call is logged.
TEST_F(QvdbTest, OnAFullDiskACallIsReportedNotLoggedAndTheNextOneIsLoggedWhenSpaceReturns) {
  SmallFilesystem disk(home + "/disk", "512k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small filesystem can be mounted here: " << disk.error;
  folder = home + "/disk/db";
  int status = -1;
  ASSERT_EQ(Run("addcall number=1 name=A date=2003-03-10T08:00:00.000", status), "ok\n") << errors;
  disk.Fill("filler");
  EXPECT_EQ(Run("addcall number=2 name=B date=2003-03-10T09:00:00.000", status),
            "error \"the call was not logged\"\n");
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("is full"), std::string::npos) << errors;
  EXPECT_NE(errors.find(std::filesystem::canonical(folder).string()), std::string::npos) << errors;
  EXPECT_EQ(errors.find("damaged-"), std::string::npos) << errors;
  std::filesystem::remove(home + "/disk/filler");
  EXPECT_EQ(Run("addcall number=3 name=C date=2003-03-10T10:00:00.000", status), "ok\n") << errors;
  const std::string rows = Run("log --range 4", status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_NE(rows.find("| A | 1 |"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("| B | 2 |"), std::string::npos) << rows;
  EXPECT_NE(rows.find("| C | 3 |"), std::string::npos) << rows;
}

namespace {

// How many rounds the maintenance test below runs: QV_MAINTENANCE_ROUNDS, else 2 (a round starts six processes
// under the sanitizers: a few seconds; `make check-long` runs 30).
int MaintenanceRounds() {
  const char* rounds = std::getenv("QV_MAINTENANCE_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 2;
}

} // namespace

// Four writers, a maintenance (optimize and repair by turns) and a reader, each a qvdb process of its own, on one db
// folder at once, round after round: every call is logged exactly once, no table that exists is said not to, the
// database policy never ends a process, and the maintenance and the reader go through too.
TEST_F(QvdbTest, WritersAMaintenanceAndAReaderAtOnceLoseNoCallAndNeverEnd) {
  constexpr int kWriters = 4;
  constexpr int kSeeded = 300;
  int status = -1;
  ASSERT_EQ(Run("--today 2003-03-10 gencalls " + std::to_string(kSeeded) + " --days 30 --seed 7 --entries 10", status),
            "ok calls=" + std::to_string(kSeeded) + " entries=10\n")
      << errors;
  const int rounds = MaintenanceRounds();
  // On the system clock (no --today): the waits for the others are real.
  const std::string qvdb = std::string("\"") + QV_QVDB + "\" --db \"" + folder + "\" ";
  for (int round = 0; round < rounds; ++round) {
    // name, command line: each process writes its output, its box lines and its status to files of its name.
    std::vector<std::pair<std::string, std::string>> processes;
    for (int writer = 0; writer < kWriters; ++writer) {
      const int call = round * kWriters + writer;
      char date[32];
      std::snprintf(date, sizeof date, "2003-03-09T%02d:%02d:%02d.000", call / 3600, call / 60 % 60, call % 60);
      processes.emplace_back("writer" + std::to_string(writer),
                             "addcall number=" + std::to_string(8000000 + call) + " name=W" + std::to_string(call) +
                                 " date=" + date);
    }
    processes.emplace_back("maintenance", round % 2 == 0 ? "optimize" : "repair");
    processes.emplace_back("reader", "log --range 4");
    std::string script;
    for (const auto& [name, args] : processes) {
      const std::string out = home + "/" + name;
      script += "( " + qvdb + args + " >\"" + out + ".out\" 2>\"" + out + ".err\"; echo $? >\"" + out + ".rc\" ) & ";
    }
    qv::testing::RunCommand(script + "wait", status);
    for (const auto& [name, args] : processes) {
      const std::string out = home + "/" + name;
      const std::string output = qv::testing::ReadWholeFile(out + ".out");
      const std::string boxes = qv::testing::ReadWholeFile(out + ".err");
      EXPECT_EQ(qv::testing::ReadWholeFile(out + ".rc"), "0\n") << "round " << round << " " << args << "\n" << boxes;
      EXPECT_EQ(boxes.find("does not exist"), std::string::npos) << "round " << round << " " << args << "\n" << boxes;
      if (name != "reader") {
        EXPECT_EQ(output, "ok\n") << "round " << round << " " << args << "\n" << boxes;
      }
    }
  }
  const std::string rows = Run("log --range 4 --no-phonebook-names", status);
  ASSERT_EQ(status, 0) << errors;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), kSeeded + rounds * kWriters);
  for (int call = 0; call < rounds * kWriters; ++call) {
    const std::string row = "| W" + std::to_string(call) + " | " + std::to_string(8000000 + call) + " |";
    const std::size_t at = rows.find(row);
    EXPECT_NE(at, std::string::npos) << "call " << call << " lost";
    if (at != std::string::npos) {
      EXPECT_EQ(rows.find(row, at + 1), std::string::npos) << "call " << call << " doubled";
    }
  }
}
