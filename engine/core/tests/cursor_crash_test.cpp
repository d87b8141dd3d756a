// Crash harness through cursors: a child process writes a shared disk table as the program does - every call an
// append through a cursor, with edits that move keys and deletes whose slots the appends reuse - and is killed with
// SIGKILL in the middle of a chosen file write (part of the write done), the journal's writes included. Every fifth
// call also appends its ID to two more tables, "Names" and "Lines", in one transaction of the directory. After
// call 10 the table is optimized and after call 20 restructured (its Number field widened, so every record moves
// into new files); a kill inside either must leave the old table or the new one, each with every call. The parent
// then opens the table with a cursor of a fresh session (which recovers the journal), checks the table's invariants,
// reads every record and counts them against the calls the child finished. Each run lands in one class:
//   completed - the child wrote everything before its kill point; the table is consistent;
//   clean     - killed; the table opens and is consistent, with the records of the finished calls (and of the
//               change in flight, when it had passed its journal's trailer);
//   open      - killed; opening the table reports the damage with an engine error;
//   found     - killed; the table opens and the invariant check finds the damage (a change cut between its files);
//   unreadable - the invariants hold but a record cannot be read;
//   lost      - the records are not those of the finished calls;
//   torn      - "Names" and "Lines" disagree, or hold not the transactions of the finished calls: a transaction
//               over several tables committed part of its tables.
// Every run must be completed or clean.
//
// The kill points come from a seeded generator over the writes a whole run makes (counted by one run without a
// kill). CI runs a few; QUORVEL_CRASH_RUNS sets another count and QUORVEL_CRASH_SEED another seed; the outcome
// classes are printed, and with QUORVEL_CRASH_VERBOSE set each run's class and its first problem too;
// QUORVEL_CRASH_AT=WRITE:TEAR replays the one kill point a run's context line names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "engine/core/data_session.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/core/tests/crash_writer.h"
#include "engine/errors/engine_error.h"
#include "engine/storage/tests/killing_file.h"
#include "engine/storage/testing/power_cut.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;

constexpr std::int32_t kCalls = 30;

testing::TableSpec Spec() {
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20), MakeField("Line", 5)};
  spec.PrimaryKey = {1};
  spec.Indexes = {{"ByNumber", {2}}, {"ByLine", {3, 2}}};
  spec.Indexes[0].CaseInsensitive = true;
  spec.Indexes[0].Compression = 3;
  spec.Indexes[1].FieldDescending = {true, false};
  return spec;
}

std::vector<std::uint8_t> Call(TDataCursor& cursor, std::int32_t id, std::int32_t version) {
  return testing::CallRecord(cursor, id, version);
}

// Stands on the call with `id` and reads it into `record`.
bool Reach(TDataCursor& cursor, std::int32_t id, std::vector<std::uint8_t>& record) {
  return cursor.Find(false, Call(cursor, id, 0), 1, false, 0, record);
}

constexpr std::int32_t kTransactionEvery = 5;
constexpr std::array<const char*, 2> kTransactionTables = {"Names", "Lines"};

struct TSession {
  std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(false);
  TDataDirectory& directory;
  std::unique_ptr<TDataCursor> cursor;
  std::array<std::unique_ptr<TDataCursor>, 2> together;
  explicit TSession(const std::string& path)
      : directory(session->OpenDataDirectory("Crash", path, false)),
        cursor(std::make_unique<TDataCursor>(directory, false)) {
    cursor->SetTableName("Calls");
    for (std::size_t i = 0; i < together.size(); ++i) {
      together[i] = std::make_unique<TDataCursor>(directory, false);
      together[i]->SetTableName(kTransactionTables[i]);
    }
  }
};

constexpr std::int32_t kOptimizeAfter = 10;
constexpr std::int32_t kRestructureAfter = 20;

// Rewrites "Calls" through an exclusive cursor of its own: optimized, or restructured with the Number field widened.
// The table's own cursor is closed meanwhile.
void Maintain(TSession& s, bool restructure) {
  s.cursor->CloseCursor(false);
  TDataCursor cursor(s.directory, false);
  cursor.SetTableName("Calls");
  if (!restructure) {
    cursor.SetExclusive(true);
    cursor.OptimizeTable("", true, false);
  } else {
    testing::WidenField(cursor, 1, 30);
  }
  s.cursor->OpenCursor(false);
}

// The child: call i appends ID i; every third call also edits an earlier call (a new number), every fourth deletes
// one. After each call it notes the calls done in "calls.txt", then maintains the table after the calls named
// above; at the end it writes the number of file writes it made to `writes` (when given) and leaves.
[[noreturn]] void WriteUntilKilled(const std::string& path, testing::KillPoint point, const std::string& writes) {
  TFileList files(std::make_unique<testing::KillingFactory>(point));
  SetFileList(&files);
  {
    TSession s(path);
    TDataCursor& cursor = *s.cursor;
    cursor.OpenCursor(false);
    for (auto& other : s.together) other->OpenCursor(false);
    std::vector<std::int32_t> live;
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    for (std::int32_t id = 1; id <= kCalls; ++id) {
      auto call = Call(cursor, id, 0);
      cursor.AppendRecord(call, true);
      live.push_back(id);
      const std::int32_t target = live[static_cast<std::size_t>(id * 5) % live.size()];
      if (id % 3 == 0 && Reach(cursor, target, record) && cursor.GetCurrentRecord(record, true) == 0) {
        auto edit = Call(cursor, target, id);
        cursor.ModifyRecord(edit, true, true);
      }
      if (id % 4 == 0) {
        const std::size_t victim = static_cast<std::size_t>(id * 3) % live.size();
        if (Reach(cursor, live[victim], record)) cursor.DeleteRecord(record, true);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
      }
      if (id % kTransactionEvery == 0) {
        s.directory.StartTransaction(false);
        for (auto& other : s.together) {
          auto entry = Call(*other, id, 0);
          other->AppendRecord(entry, true);
        }
        s.directory.CommitTransaction(true, false, false);
      }
      qv::testing::WriteFile(path + "calls.txt", std::to_string(id));
      if (id == kOptimizeAfter || id == kRestructureAfter) {
        Maintain(s, id == kRestructureAfter);
        record.assign(cursor.RecordSize(), 0);
      }
    }
  }
  if (!writes.empty()) qv::testing::WriteFile(writes, std::to_string(point.seen));
  ::_exit(0);
}

bool RunChild(const std::string& path, const testing::KillPoint& point, const std::string& writes) {
  return testing::RunWriter([&] { WriteUntilKilled(path, point, writes); });
}

void CreateTable(const std::string& path) {
  TSession s(path);
  for (const char* name : {"Calls", kTransactionTables[0], kTransactionTables[1]}) {
    TDataTable* table = nullptr;
    if (s.directory.CreateDataTable(name, testing::TableFactory::Layout(Spec()), false, false, table) != 0) {
      throw std::runtime_error("create failed");
    }
    table->FlushBuffers(false, true, true, true, false);
    s.directory.CloseDataTable(*table, false, false, false);
  }
}

// The problem of the two tables that only transactions write, or nothing: both consistent and holding the
// transactions of the finished calls (and the one in flight, all or none).
std::string TransactionProblem(TSession& s, std::int32_t calls, bool killed) {
  std::array<std::size_t, 2> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    TDataCursor& other = *s.together[i];
    other.OpenCursor(false);
    const auto problems = testing::CheckTableInvariants(other);
    if (!problems.empty()) return std::string(kTransactionTables[i]) + ": " + problems.front();
    counts[i] = testing::ReadRecords(other, 0).size();
  }
  const auto done = static_cast<std::size_t>(calls / kTransactionEvery);
  if (counts[0] != counts[1]) {
    return "Names holds " + std::to_string(counts[0]) + ", Lines " + std::to_string(counts[1]);
  }
  if (counts[0] != done && !(killed && counts[0] == done + 1)) {
    return std::to_string(counts[0]) + " transactions after " + std::to_string(calls) + " calls";
  }
  return {};
}

int WritesOfARun() {
  qv::testing::TestFolder folder;
  CreateTable(folder.Path() + "/");
  testing::KillPoint never;
  never.write = -1;
  if (RunChild(folder.Path() + "/", never, folder / "writes.txt")) throw std::runtime_error("the writer was killed");
  return std::stoi(qv::testing::ReadFile(folder / "writes.txt"));
}

// Runs `work` in a child that then kills itself with SIGKILL: nothing is closed or flushed after it.
void KillAfter(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(3);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) throw std::runtime_error("the writer failed");
}

// Transactions through cursors over "Names" and "Lines" (the calls' table takes part untouched), the process killed
// right after the last commit returned: a fresh session finds every committed row in both tables.
TEST(CursorTransactions, ACommitThatReturnedOutlivesAKillInEveryTable) {
  struct Case {
    const char* what;
    int transactions;
    bool end;
  };
  const Case cases[] = {
      {"one transaction", 1, true},
      {"two transactions", 2, true},
      {"a commit that keeps the transaction going", 1, false},
  };
  for (const Case& c : cases) {
    qv::testing::TestFolder folder;
    const std::string path = folder.Path() + "/";
    CreateTable(path);
    KillAfter([&] {
      TSession s(path);
      s.cursor->OpenCursor(false);
      for (auto& other : s.together) other->OpenCursor(false);
      for (std::int32_t id = 1; id <= c.transactions; ++id) {
        s.directory.StartTransaction(false);
        for (auto& other : s.together) {
          auto entry = Call(*other, id, 0);
          other->AppendRecord(entry, true);
        }
        s.directory.CommitTransaction(c.end, false, false);
      }
    });
    TSession s(path);
    for (std::size_t i = 0; i < s.together.size(); ++i) {
      TDataCursor& other = *s.together[i];
      other.OpenCursor(false);
      EXPECT_EQ(testing::CheckTableInvariants(other), std::vector<std::string>{}) << c.what;
      EXPECT_EQ(testing::ReadRecords(other, 0).size(), static_cast<std::size_t>(c.transactions))
          << c.what << ": " << kTransactionTables[i];
    }
  }
}

// A durable commit over "Names" and "Lines" that returned, then a power cut (unsynced writes all dropped, or all
// kept with the names not synced lost): the copy the cut leaves holds the rows in both tables, and once opened and
// closed nothing but the tables' files (no commit record back from a removal the disk never saw).
TEST(CursorTransactions, ADurableCommitThatReturnedOutlivesAPowerCutAndLeavesNoCommitRecord) {
  for (const auto model : {testing::PowerCutModel::DropUnsynced, testing::PowerCutModel::WritesKept}) {
    const std::string what = model == testing::PowerCutModel::WritesKept ? "writes kept" : "unsynced writes dropped";
    qv::testing::TestFolder folder;
    qv::testing::TestFolder copy;
    const std::string path = folder.Path() + "/";
    CreateTable(path);
    {
      testing::ScopedPowerCutFileList power(path);
      power.disk.model = model;
      {
        TSession s(path);
        for (auto& other : s.together) other->OpenCursor(false);
        s.directory.StartTransaction(false);
        for (auto& other : s.together) {
          auto entry = Call(*other, 1, 0);
          other->AppendRecord(entry, true);
        }
        s.directory.CommitTransaction(true, true, false);
        power.disk.LayCut(copy.Path());
      }
    }
    {
      TSession s(copy.Path() + "/");
      for (std::size_t i = 0; i < s.together.size(); ++i) {
        TDataCursor& other = *s.together[i];
        other.OpenCursor(false);
        EXPECT_EQ(testing::CheckTableInvariants(other), std::vector<std::string>{}) << what;
        EXPECT_EQ(testing::ReadRecords(other, 0).size(), 1u) << what << ": " << kTransactionTables[i];
      }
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(copy.Path())) {
      left.insert(entry.path().extension().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{".DAT", ".IDX"})) << what;
  }
}

// An optimize and a restructure that keep no backups and returned, then a power cut that drops every unsynced write:
// once the copy the cut leaves is opened, the folder holds the three tables' files and nothing else (no backup of
// the old files back from a removal the disk never saw, with no record left to name it).
TEST(CursorMaintenance, AMaintenanceThatReturnedLeavesNoBackupBehindAfterAPowerCut) {
  for (const bool restructure : {false, true}) {
    const std::string what = restructure ? "restructure" : "optimize";
    qv::testing::TestFolder folder;
    qv::testing::TestFolder copy;
    const std::string path = folder.Path() + "/";
    CreateTable(path);
    {
      testing::ScopedPowerCutFileList power(path);
      {
        TSession s(path);
        s.cursor->OpenCursor(false);
        auto call = Call(*s.cursor, 1, 0);
        s.cursor->AppendRecord(call, true);
        Maintain(s, restructure);
        power.disk.LayCut(copy.Path());
      }
    }
    {
      TSession s(copy.Path() + "/");
      s.cursor->OpenCursor(false);
      EXPECT_EQ(testing::CheckTableInvariants(*s.cursor), std::vector<std::string>{}) << what;
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(copy.Path())) {
      left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"Calls.DAT", "Calls.IDX", "Lines.DAT", "Lines.IDX", "Names.DAT",
                                           "Names.IDX"}))
        << what;
  }
}

TEST(CursorCrashHarness, EveryKillLeavesAConsistentTableWithTheFinishedCalls) {
  TFileList files;
  TFileList* previous = SetFileList(&files);
  const char* runsText = std::getenv("QUORVEL_CRASH_RUNS");
  const char* seedText = std::getenv("QUORVEL_CRASH_SEED");
  const char* atText = std::getenv("QUORVEL_CRASH_AT");
  const int runs = atText != nullptr ? 1 : runsText != nullptr ? std::atoi(runsText) : 3;
  const std::uint32_t seed = seedText != nullptr ? static_cast<std::uint32_t>(std::atoll(seedText)) : 20261212u;
  const int writes = WritesOfARun();
  std::mt19937 draw(seed);
  std::map<std::string, int> outcomes;
  for (int run = 0; run < runs; ++run) {
    qv::testing::TestFolder folder;
    const std::string path = folder.Path() + "/";
    CreateTable(path);
    testing::KillPoint point;
    point.write = static_cast<int>(draw() % static_cast<std::uint32_t>(writes + writes / 20)) + 1;
    point.tearAt = draw() % 600;
    if (atText != nullptr) {
      const std::string at = atText;
      point.write = std::stoi(at);
      point.tearAt = std::stoul(at.substr(at.find(':') + 1));
    }
    const std::string context = "run " + std::to_string(run) + " (seed " + std::to_string(seed) + ", write " +
                                std::to_string(point.write) + " of " + std::to_string(writes) + ", torn at " +
                                std::to_string(point.tearAt) + ")";
    const bool killed = RunChild(path, point, "");

    std::string outcome;
    std::string problem;
    TSession s(path);
    try {
      s.cursor->OpenCursor(false);
    } catch (const ENOVRIXEngineError& e) {
      outcome = "open";
      problem = e.what();
    }
    if (outcome.empty()) {
      const auto problems = testing::CheckTableInvariants(*s.cursor);
      if (!problems.empty()) {
        outcome = "found";
        problem = problems.front();
      } else {
        try {
          const auto live = static_cast<std::int32_t>(testing::ReadRecords(*s.cursor, 0).size());
          const std::string callsText = qv::testing::ReadFile(path + "calls.txt");
          const std::int32_t calls = callsText.empty() ? 0 : std::stoi(callsText);
          // Call k leaves k - k / 4 records; the call in flight may have added its record and no more.
          const std::int32_t done = calls - calls / 4;
          const bool expected = live == done || (killed && live == done + 1);
          outcome = !expected ? "lost" : killed ? "clean" : "completed";
          if (!expected) problem = std::to_string(live) + " records after " + std::to_string(calls) + " calls";
          if (expected) {
            problem = TransactionProblem(s, calls, killed);
            if (!problem.empty()) outcome = "torn";
          }
        } catch (const ENOVRIXEngineError& e) {
          outcome = "unreadable";
          problem = e.what();
        }
      }
    }
    EXPECT_TRUE(outcome == "clean" || outcome == "completed") << context << ": " << outcome << " " << problem;
    EXPECT_TRUE(killed || outcome == "completed") << context << ": " << outcome << " " << problem;
    if (outcome == "completed") {
      EXPECT_EQ(s.cursor->GetPhysicalFieldDefinition(2).Size, 30) << context << ": the restructure did not happen";
    }
    if (std::getenv("QUORVEL_CRASH_VERBOSE") != nullptr) std::cout << context << ": " << outcome << " " << problem << "\n";
    ++outcomes[outcome];
  }
  std::cout << "cursor crash harness outcomes (" << runs << " runs, seed " << seed << ", " << writes
            << " writes a run):";
  for (const auto& [name, count] : outcomes) std::cout << " " << name << "=" << count;
  std::cout << std::endl;
  SetFileList(previous);
}

} // namespace
} // namespace novrix
