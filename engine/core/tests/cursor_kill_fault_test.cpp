// Kills mixed with failed reads and writes: a child process writes a shared disk table through cursors as the program
// does (every call an append, with edits that move keys, deletes whose slots the appends reuse, a transaction over two
// more tables every fifth call, an optimize after call 10 and a restructure after call 20), while one read or write of
// its files fails once (EIO, or a full disk for a write) and a later write is torn by a SIGKILL. A call that raises
// (the first open too) is the program's failed call: the child drops its session, opens a fresh one (the fault has
// cleared) and does the call again, skipping what of it is already stored, as the program's kept calls are tried again.
// The parent then opens the table in a fresh session (which recovers the journal) and requires: the table and the two
// transaction tables consistent, the records of the finished calls each once (and of the change in flight, when it had
// passed its journal's trailer), the two transaction tables alike, and no file in the folder beyond the tables' own
// (nothing set aside, no work table or journal left over once reopened).
//
// The fault and kill points come from a seeded generator over the reads and writes a whole run makes (counted by
// one run without either). CI runs a few dozen; QUORVEL_KILL_FAULT_RUNS sets another count and
// QUORVEL_KILL_FAULT_SEED another seed; the outcome counts are printed.
//
// The power-cut harness runs the same calls, each change durable (the session's forced buffer flush, as the program
// logs its calls), with a power cut in place of the kill (testing/power_cut.h): at a write or sync drawn from the
// seed the folder goes back to what its last syncs put on the disk (every unsynced write dropped, or in some runs
// each changed page kept or lost at random), with a failed read or write before it in half the runs. Every call the
// child had finished must be there after the cut, the tables whole and nothing set aside.
// QUORVEL_POWER_CUT_RUNS and QUORVEL_POWER_CUT_SEED set its count and seed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "engine/core/data_session.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/core/tests/crash_writer.h"
#include "engine/errors/engine_error.h"
#include "engine/storage/tests/killing_file.h"
#include "engine/storage/testing/file_faults.h"
#include "engine/storage/testing/power_cut.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;

constexpr std::int32_t kFaultCalls = 30;
constexpr std::int32_t kFaultTransactionEvery = 5;
constexpr std::array<const char*, 3> kFaultTables = {"Calls", "Names", "Lines"};

testing::TableSpec FaultSpec() {
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20), MakeField("Line", 5)};
  spec.PrimaryKey = {1};
  spec.Indexes = {{"ByNumber", {2}}, {"ByLine", {3, 2}}};
  spec.Indexes[0].CaseInsensitive = true;
  return spec;
}

std::vector<std::uint8_t> FaultCall(TDataCursor& cursor, std::int32_t id, std::int32_t version) {
  return testing::CallRecord(cursor, id, version);
}

bool FindCall(TDataCursor& cursor, std::int32_t id, std::vector<std::uint8_t>& record) {
  record.assign(cursor.RecordSize(), 0);
  return cursor.Find(false, FaultCall(cursor, id, 0), 1, false, 0, record);
}

// The place in the live calls of the one that call `id` deletes (every fourth call deletes one).
std::size_t VictimOf(std::int32_t id, std::size_t live) { return static_cast<std::size_t>(id * 3) % live; }

// Appends the call unless a try before stored it already.
void AppendOnce(TDataCursor& cursor, std::int32_t id) {
  std::vector<std::uint8_t> record;
  if (FindCall(cursor, id, record)) return;
  auto call = FaultCall(cursor, id, 0);
  cursor.AppendRecord(call, true);
}

// A session with an open cursor on each table; a durable one syncs every change.
struct TFaultSession {
  std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(false);
  TDataDirectory& directory;
  std::array<std::unique_ptr<TDataCursor>, 3> cursors;
  TFaultSession(const std::string& path, bool open, bool durable = false)
      : directory((session->SetForceBufferFlush(durable), session->OpenDataDirectory("Faults", path, false))) {
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      cursors[i] = std::make_unique<TDataCursor>(directory, false);
      cursors[i]->SetTableName(kFaultTables[i]);
      if (open) cursors[i]->OpenCursor(false);
    }
  }
};

void MaintainCalls(TFaultSession& s, bool restructure) {
  s.cursors[0]->CloseCursor(false);
  {
    TDataCursor cursor(s.directory, false);
    cursor.SetTableName("Calls");
    if (!restructure) {
      cursor.SetExclusive(true);
      cursor.OptimizeTable("", true, false);
    } else {
      testing::WidenField(cursor, 1, 30);
    }
  }
  s.cursors[0]->OpenCursor(false);
}

// The files of the child: each asks the fault plan first, then counts toward the kill point.
class KillFaultFactory final : public TFileFactory {
public:
  KillFaultFactory(testing::FaultPlan& plan, testing::KillPoint& point) : plan_(plan), point_(point) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    if (inMemory) return TFileFactory::MakeFile(name, true);
    return std::make_unique<testing::FaultyFile<testing::KillingFile>>(name, plan_, point_);
  }

private:
  testing::FaultPlan& plan_;
  testing::KillPoint& point_;
};

struct TFaultRun {
  testing::KillPoint kill;
  testing::FaultRule fault;
  // A power cut in place of the kill, and the session durable: its write or sync (0 none), model and seed.
  bool powerCut = false;
  int cutAt = 0;
  testing::PowerCutModel model = testing::PowerCutModel::DropUnsynced;
  std::uint32_t cutSeed = 0;
};

// The child: does every call, each tried again in a fresh session after it raised; notes the calls done in
// "calls.txt" and the failures so far in "failed.txt". With `counts` given, writes there the reads and writes the
// run made, its failures and the writes and syncs the power-cut model counted, and leaves.
[[noreturn]] void CallUntilKilled(const std::string& path, TFaultRun run, const std::string& counts) {
  testing::FaultPlan plan;
  const std::size_t reads = plan.Add({"", testing::FaultOp::Read, 0});
  const std::size_t writes = plan.Add({"", testing::FaultOp::Write, 0});
  plan.Add(run.fault);
  testing::PowerCutDisk disk(path);
  disk.cutAt = run.cutAt;
  disk.model = run.model;
  disk.seed = run.cutSeed;
  TFileList files(run.powerCut ? std::unique_ptr<TFileFactory>(std::make_unique<testing::PowerCutFactory>(plan, disk))
                               : std::make_unique<KillFaultFactory>(plan, run.kill));
  SetFileList(&files);
  int failures = 0;
  {
    std::optional<TFaultSession> s;
    std::vector<std::int32_t> live;
    std::vector<std::uint8_t> record;
    const auto retried = [&](const std::function<void()>& step) {
      try {
        step();
      } catch (const ENOVRIXEngineError&) {
        qv::testing::WriteFile(path + "failed.txt", std::to_string(++failures));
        s.reset();
        s.emplace(path, true, run.powerCut);
        step();
      }
    };
    // The program's start may meet the fault as well.
    retried([&] {
      if (!s) s.emplace(path, true, run.powerCut);
    });
    for (std::int32_t id = 1; id <= kFaultCalls; ++id) {
      retried([&] { AppendOnce(*s->cursors[0], id); });
      live.push_back(id);
      const std::int32_t target = live[static_cast<std::size_t>(id * 5) % live.size()];
      if (id % 3 == 0) {
        retried([&] {
          TDataCursor& calls = *s->cursors[0];
          if (FindCall(calls, target, record) && calls.GetCurrentRecord(record, true) == 0) {
            auto edit = FaultCall(calls, target, id);
            calls.ModifyRecord(edit, true, true);
          }
        });
      }
      if (id % 4 == 0) {
        const std::size_t victim = VictimOf(id, live.size());
        retried([&] {
          TDataCursor& calls = *s->cursors[0];
          if (FindCall(calls, live[victim], record)) calls.DeleteRecord(record, true);
        });
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
      }
      if (id % kFaultTransactionEvery == 0) {
        retried([&] {
          s->directory.StartTransaction(false);
          for (std::size_t i = 1; i < s->cursors.size(); ++i) AppendOnce(*s->cursors[i], id);
          s->directory.CommitTransaction(true, false, false);
        });
      }
      qv::testing::WriteFile(path + "calls.txt", std::to_string(id));
      if (id == 10 || id == 20) retried([&] { MaintainCalls(*s, id == 20); });
    }
  }
  if (!counts.empty()) {
    qv::testing::WriteFile(counts, std::to_string(plan.Seen(reads)) + " " + std::to_string(plan.Seen(writes)) + " " +
                                       std::to_string(failures) + " " + std::to_string(disk.Events()));
  }
  ::_exit(0);
}

bool RunFaultChild(const std::string& path, const TFaultRun& run, const std::string& counts) {
  return testing::RunWriter([&] { CallUntilKilled(path, run, counts); });
}

void CreateFaultTables(const std::string& path) {
  TFaultSession s(path, false);
  for (const char* name : kFaultTables) {
    TDataTable* table = nullptr;
    if (s.directory.CreateDataTable(name, testing::TableFactory::Layout(FaultSpec()), false, false, table) != 0) {
      throw std::runtime_error("create failed");
    }
    table->FlushBuffers(false, true, true, true, false);
    s.directory.CloseDataTable(*table, false, false, false);
  }
}

std::set<std::string> FolderFiles(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.insert(entry.path().filename().string());
  return names;
}

// The calls live after `calls` finished calls, and the one the call after them deletes (0: none).
std::pair<std::vector<std::int32_t>, std::int32_t> LiveCalls(std::int32_t calls) {
  std::vector<std::int32_t> live;
  for (std::int32_t id = 1; id <= calls; ++id) {
    live.push_back(id);
    if (id % 4 == 0) live.erase(live.begin() + static_cast<std::ptrdiff_t>(VictimOf(id, live.size())));
  }
  const std::int32_t next = calls + 1;
  if (next > kFaultCalls || next % 4 != 0) return {live, 0};
  return {live, live.size() == VictimOf(next, live.size() + 1) ? next : live[VictimOf(next, live.size() + 1)]};
}

// The first problem of the reopened tables after `calls` finished calls, or nothing.
std::string ReopenedProblem(const std::string& path, std::int32_t calls, bool killed) {
  TFaultSession s(path, true);
  std::array<std::size_t, 3> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const auto problems = testing::CheckTableInvariants(*s.cursors[i]);
    if (!problems.empty()) return std::string(kFaultTables[i]) + ": " + problems.front();
    counts[i] = testing::ReadRecords(*s.cursors[i], 0).size();
  }
  // Every finished call's record is there, but the one the call in flight may have deleted.
  const auto [live, deletable] = LiveCalls(calls);
  std::vector<std::uint8_t> record;
  for (const std::int32_t id : live) {
    if (!FindCall(*s.cursors[0], id, record) && !(killed && id == deletable)) {
      return "call " + std::to_string(id) + " lost after " + std::to_string(calls) + " calls";
    }
  }
  // Call k leaves k - k / 4 records; the call in flight may have added its record and no more.
  const auto done = static_cast<std::size_t>(calls - calls / 4);
  if (counts[0] != done && !(killed && counts[0] == done + 1)) {
    return std::to_string(counts[0]) + " calls stored after " + std::to_string(calls) + " calls";
  }
  const auto transactions = static_cast<std::size_t>(calls / kFaultTransactionEvery);
  if (counts[1] != counts[2]) {
    return "Names holds " + std::to_string(counts[1]) + ", Lines " + std::to_string(counts[2]);
  }
  if (counts[1] != transactions && !(killed && counts[1] == transactions + 1)) {
    return std::to_string(counts[1]) + " transactions after " + std::to_string(calls) + " calls";
  }
  return {};
}

TEST(KillFaultHarness, AFailedReadOrWriteThenAKillLosesOrDoublesNoCallAndSetsNothingAside) {
  TFileList files;
  TFileList* previous = SetFileList(&files);
  const char* runsText = std::getenv("QUORVEL_KILL_FAULT_RUNS");
  const char* seedText = std::getenv("QUORVEL_KILL_FAULT_SEED");
  const int runs = runsText != nullptr ? std::atoi(runsText) : 24;
  const std::uint32_t seed = seedText != nullptr ? static_cast<std::uint32_t>(std::atoll(seedText)) : 20261215u;

  int reads = 0;
  int writes = 0;
  {
    qv::testing::TestFolder folder;
    CreateFaultTables(folder.Path() + "/");
    TFaultRun clean;
    clean.kill.write = -1;
    clean.fault.nth = 0;
    ASSERT_FALSE(RunFaultChild(folder.Path() + "/", clean, folder / "counts.txt"));
    std::istringstream counts(qv::testing::ReadFile(folder / "counts.txt"));
    counts >> reads >> writes;
  }
  ASSERT_GT(reads, 0);
  ASSERT_GT(writes, 0);

  std::mt19937 draw(seed);
  std::map<std::string, int> outcomes;
  for (int run = 0; run < runs; ++run) {
    qv::testing::TestFolder folder;
    const std::string path = folder.Path() + "/";
    CreateFaultTables(path);
    const std::set<std::string> created = FolderFiles(path);
    TFaultRun point;
    const bool onRead = draw() % 3 == 0;
    point.fault.op = onRead ? testing::FaultOp::Read : testing::FaultOp::Write;
    point.fault.nth = static_cast<int>(draw() % static_cast<std::uint32_t>(onRead ? reads : writes)) + 1;
    point.fault.error = !onRead && draw() % 2 == 0 ? ENOSPC : EIO;
    point.kill.write = static_cast<int>(draw() % static_cast<std::uint32_t>(writes + writes / 10)) + 1;
    point.kill.tearAt = draw() % 600;
    const std::string context = "run " + std::to_string(run) + " (seed " + std::to_string(seed) + ", " +
                                (onRead ? "read " : "write ") + std::to_string(point.fault.nth) + " failed with " +
                                std::to_string(point.fault.error) + ", killed at write " +
                                std::to_string(point.kill.write) + " of " + std::to_string(writes) + ")";
    const bool killed = RunFaultChild(path, point, "");
    const std::string callsText = qv::testing::ReadFile(path + "calls.txt");
    const std::int32_t calls = callsText.empty() ? 0 : std::stoi(callsText);
    std::string problem;
    try {
      problem = ReopenedProblem(path, calls, killed);
    } catch (const ENOVRIXEngineError& e) {
      problem = std::string("reopening raised: ") + e.what();
    }
    EXPECT_EQ(problem, "") << context;
    std::set<std::string> left = FolderFiles(path);
    left.erase("calls.txt");
    const bool failed = left.erase("failed.txt") > 0;
    EXPECT_EQ(left, created) << context << ": files set aside or left over";
    ++outcomes[std::string(!problem.empty() ? "damaged" : killed ? "killed" : "completed") +
               (failed ? " after a failure" : "")];
  }
  std::cout << "kill and fault harness outcomes (" << runs << " runs, seed " << seed << ", " << reads << " reads and "
            << writes << " writes a run):";
  for (const auto& [name, count] : outcomes) std::cout << " " << name << "=" << count;
  std::cout << std::endl;
  SetFileList(previous);
}

TEST(PowerCutHarness, APowerCutLosesNoCallReportedStoredAndLeavesTheTablesWholeWithNothingSetAside) {
  TFileList files;
  TFileList* previous = SetFileList(&files);
  const char* runsText = std::getenv("QUORVEL_POWER_CUT_RUNS");
  const char* seedText = std::getenv("QUORVEL_POWER_CUT_SEED");
  const int runs = runsText != nullptr ? std::atoi(runsText) : 30;
  const std::uint32_t seed = seedText != nullptr ? static_cast<std::uint32_t>(std::atoll(seedText)) : 20261217u;

  int reads = 0;
  int writes = 0;
  int events = 0;
  {
    qv::testing::TestFolder folder;
    CreateFaultTables(folder.Path() + "/");
    TFaultRun clean;
    clean.powerCut = true;
    clean.fault.nth = 0;
    ASSERT_FALSE(RunFaultChild(folder.Path() + "/", clean, folder / "counts.txt"));
    std::istringstream counts(qv::testing::ReadFile(folder / "counts.txt"));
    int failures = 0;
    counts >> reads >> writes >> failures >> events;
  }
  ASSERT_GT(events, writes);

  std::mt19937 draw(seed);
  std::map<std::string, int> outcomes;
  int acknowledged = 0;
  int lost = 0;
  for (int run = 0; run < runs; ++run) {
    qv::testing::TestFolder folder;
    const std::string path = folder.Path() + "/";
    CreateFaultTables(path);
    const std::set<std::string> created = FolderFiles(path);
    TFaultRun point;
    point.powerCut = true;
    const bool withFault = draw() % 2 == 0;
    const bool onRead = draw() % 3 == 0;
    point.fault.op = onRead ? testing::FaultOp::Read : testing::FaultOp::Write;
    point.fault.nth = withFault ? static_cast<int>(draw() % static_cast<std::uint32_t>(onRead ? reads : writes)) + 1 : 0;
    point.fault.error = !onRead && draw() % 2 == 0 ? ENOSPC : EIO;
    point.cutAt = static_cast<int>(draw() % static_cast<std::uint32_t>(events + events / 10)) + 1;
    point.model = draw() % 3 == 0 ? testing::PowerCutModel::SomePagesKept : testing::PowerCutModel::DropUnsynced;
    point.cutSeed = static_cast<std::uint32_t>(draw());
    const std::string context =
        "run " + std::to_string(run) + " (seed " + std::to_string(seed) + ", " +
        (withFault ? std::string(onRead ? "read " : "write ") + std::to_string(point.fault.nth) + " failed with " +
                         std::to_string(point.fault.error) + ", "
                   : std::string()) +
        "power cut at write or sync " + std::to_string(point.cutAt) + " of " + std::to_string(events) +
        (point.model == testing::PowerCutModel::SomePagesKept ? ", some pages kept" : ", unsynced writes dropped") +
        ")";
    const bool cut = RunFaultChild(path, point, "");
    const std::string callsText = qv::testing::ReadFile(path + "calls.txt");
    const std::int32_t calls = callsText.empty() ? 0 : std::stoi(callsText);
    acknowledged += calls;
    std::string problem;
    try {
      problem = ReopenedProblem(path, calls, cut);
    } catch (const ENOVRIXEngineError& e) {
      problem = std::string("reopening raised: ") + e.what();
    }
    EXPECT_EQ(problem, "") << context;
    if (problem.find("lost") != std::string::npos) ++lost;
    std::set<std::string> left = FolderFiles(path);
    left.erase("calls.txt");
    const bool failed = left.erase("failed.txt") > 0;
    EXPECT_EQ(left, created) << context << ": files set aside or left over";
    ++outcomes[std::string(!problem.empty() ? "damaged" : cut ? "cut" : "completed") + (failed ? " after a failure" : "")];
  }
  std::cout << "power cut harness outcomes (" << runs << " runs, seed " << seed << ", " << events
            << " writes and syncs a run): " << acknowledged << " calls acknowledged, " << lost << " runs lost a call:";
  for (const auto& [name, count] : outcomes) std::cout << " " << name << "=" << count;
  std::cout << std::endl;
  SetFileList(previous);
}

} // namespace
} // namespace novrix
