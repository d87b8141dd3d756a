// Crash harness: a child process writes a shared disk table as the program does - appends with their primary and
// secondary keys and BLOB values, edits that move keys and rewrite BLOBs (freeing and reusing blocks), deletes that
// move the "Sys Deleted" entry and put the record on the free-record chain (appends reuse it), and one index
// delete - and is killed with SIGKILL in the middle of a chosen file write (part of the write done), the journal's
// writes included. The parent then reopens the table (which recovers its journal), runs the header checks, reads
// every live record and BLOB value, counts the live records against the steps the child finished, and runs the
// independent checker tools/novrix_check.py on the three files and the journal when python3 is there. Each run
// lands in one outcome class:
//   completed  - the child wrote everything before its kill point; the table opens clean;
//   clean      - killed; the table opens clean, the checker agrees and the live records are those of the steps
//                that finished (or of one more: the step in flight had passed its journal's trailer);
//   header     - killed; opening or the header check reports the damage;
//   checker    - killed; the table opens, the checker finds the damage;
//   lost       - killed; the live records are not those of the finished steps;
//   lost index pages - the checker finds free pages still holding entries: an index delete lost its freed pages.
// Every run must be completed or clean: the journal leaves no kill point that damages the table.
//
// The kill points come from a seeded generator over the writes a whole run makes (counted by one run without a
// kill). CI runs a few; QUORVEL_CRASH_RUNS sets another count and QUORVEL_CRASH_SEED another seed; the outcome
// classes are printed, and with QUORVEL_CRASH_VERBOSE set each run's class and the checker's report too;
// QUORVEL_CRASH_AT=WRITE:TEAR replays one kill point. QUORVEL_FUZZ_SEEDS names a folder that receives the files
// of every run (seeds for the fuzz targets under fuzz/).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "engine/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/tests/btree_driver.h"
#include "engine/storage/tests/killing_file.h"
#include "engine/storage/tests/record_writer.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;

constexpr std::uint32_t kIterations = 30;

testing::TableSpec Spec() {
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20),
                 MakeField("Note", kFieldTypeBlob), MakeField("Line", 5)};
  spec.PrimaryKey = {1};
  spec.Indexes = {{"ByNumber", {2}}, {"Doomed", {4}}, {"ByLine", {4, 2}}};
  spec.Indexes[0].CaseInsensitive = true;
  spec.Indexes[0].Compression = 3;
  spec.Indexes[2].FieldDescending = {true, false};
  spec.BlobBlockSize = 128;
  return spec;
}

testing::Row RowOf(std::uint32_t id, std::uint32_t version) {
  testing::Row row;
  row.fields[1] = std::string(reinterpret_cast<const char*>(&id), 4);
  row.fields[2] = (version % 2 != 0 ? "Call " : "call ") + std::to_string(id * 7 % 11) + "-" + std::to_string(version);
  const auto line = static_cast<std::int16_t>(id % 3);
  row.fields[4] = std::string(reinterpret_cast<const char*>(&line), 2);
  row.blobs[3] = std::string(100 + (id + version) * 37 % 400, static_cast<char>('a' + (id + version) % 26));
  return row;
}

// The live records after `steps` steps of the child.
std::uint32_t LiveAfter(std::uint32_t steps) { return steps - steps / 4; }

// The child: each step under the write lock and flushed. Step i appends record ID i; every third step also edits
// an earlier record, every fourth deletes one, and step 12 deletes the index "Doomed". After each step it notes
// the steps done in "steps.txt"; at the end it writes the number of file writes it made to `writes` (when given)
// and leaves.
[[noreturn]] void WriteUntilKilled(const std::string& path, testing::KillPoint point, const std::string& writes) {
  TFileList files(std::make_unique<testing::KillingFactory>(point));
  SetFileList(&files);
  testing::FakeDirectory directory(path);
  testing::TableFactory factory(directory, false);
  testing::FakeCursor cursor;
  auto table = factory.Closed("Calls");
  table->OpenTable();
  testing::RecordWriter writer(*table, cursor);
  std::vector<std::uint32_t> live;
  for (std::uint32_t id = 1; id <= kIterations; ++id) {
    table->WriteLockTable();
    live.push_back(writer.Append(RowOf(id, 0)));
    if (id % 3 == 0) {
      testing::Row edit = RowOf(id, id);
      edit.fields.erase(1); // the primary key stays
      writer.Modify(live[id * 5 % live.size()], edit);
    }
    if (id % 4 == 0) {
      const std::size_t victim = id * 3 % live.size();
      writer.Delete(live[victim]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    if (id == 12) writer.DeleteIndex(2);
    table->FlushBuffers(false, true, true, true, false);
    table->WriteUnlockTable();
    qv::testing::WriteFile(path + "steps.txt", std::to_string(id));
  }
  table.reset();
  if (!writes.empty()) qv::testing::WriteFile(writes, std::to_string(point.seen));
  ::_exit(0);
}

// Reads every live record and its BLOB value and returns how many there are; an engine error here is damage the
// open and the checker missed.
std::uint32_t ReadEverything(TDataTable& table) {
  testing::FakeCursor cursor;
  std::uint32_t live = 0;
  const TFieldDefinition& note = table.DataFile().GetFieldDefinitionByPos(3);
  for (std::uint32_t n = 1; n <= table.DataFile().GetPhysicalRecordsUsed(); ++n) {
    TRecord* record = nullptr;
    table.DataFile().GetRecord(cursor, n, false, false, 1, record);
    const auto bytes = record->GetRecordBuffer();
    const bool deleted = record->GetIsDeleted();
    const std::uint32_t first = GetLE<std::uint32_t>(bytes, note.Offset + 1u);
    const std::uint32_t signature = GetLE<std::uint32_t>(bytes, note.Offset + 5u);
    table.DataFile().PutRecord(record);
    if (!deleted) ++live;
    if (deleted || first == 0) continue;
    TBlobBuffer blob(cursor, table.BlobFile());
    blob.BlobSignature = signature;
    blob.FirstBlock = first;
    blob.Read();
  }
  return live;
}

// One checker process serves every run (starting python takes seconds on a loaded machine, far more than a
// check): each table's files go to it as one line, and its report comes back up to a line "== status N".
class Checker {
public:
  Checker() {
    int toChecker[2];
    int fromChecker[2];
    if (::pipe2(toChecker, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChecker, O_CLOEXEC) != 0) {
      ::close(toChecker[0]);
      ::close(toChecker[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChecker[0], 0);
      ::dup2(fromChecker[1], 1);
      ::dup2(fromChecker[1], 2);
      ::execl(QV_PYTHON, QV_PYTHON, NOVRIX_CHECK_SCRIPT, "--serve", nullptr);
      ::_exit(127);
    }
    ::close(toChecker[0]);
    ::close(fromChecker[1]);
    to_ = ::fdopen(toChecker[1], "w");
    from_ = ::fdopen(fromChecker[0], "r");
  }
  ~Checker() {
    if (to_ != nullptr) std::fclose(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // The report on the table's files; empty when all pass.
  std::string Report(const std::string& folder) {
    if (to_ == nullptr || from_ == nullptr) return "the checker did not start";
    std::string line;
    for (const char* file : {"Calls.DAT", "Calls.IDX", "Calls.BLB", "Calls.JNL"}) {
      if (std::filesystem::exists(folder + "/" + file)) line += folder + "/" + file + "\t";
    }
    // Flushed at once: a writer forked later must not inherit buffered bytes.
    if (std::fputs((line + "\n").c_str(), to_) < 0 || std::fflush(to_) != 0) return "the checker is gone";
    std::string report;
    char text[4096];
    while (std::fgets(text, sizeof text, from_) != nullptr) {
      const std::string got = text;
      if (got.rfind("== status ", 0) == 0) return got == "== status 0\n" ? "" : report;
      report += got;
    }
    return report + "the checker is gone";
  }

private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// Runs the writer in a child until it is killed at `point` or finishes.
bool RunChild(const std::string& path, const testing::KillPoint& point, const std::string& writes) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) WriteUntilKilled(path, point, writes);
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) throw std::runtime_error("the writer failed");
  return killed;
}

// The writes a whole run makes, counted by a run without a kill.
int WritesOfARun() {
  qv::testing::TestFolder folder;
  testing::FakeDirectory directory(folder.Path() + "/");
  testing::TableFactory(directory, false).Create("Calls", Spec());
  testing::KillPoint never;
  never.write = -1;
  if (RunChild(directory.path, never, folder / "writes.txt")) throw std::runtime_error("the writer was killed");
  return std::stoi(qv::testing::ReadFile(folder / "writes.txt"));
}

// The harness's torn write must leave a file as a write cut by a kill would: a prefix of the bytes in place and
// nothing else. A write torn at 0 once set the end of the file at its offset (an empty write does that), cutting
// off every BLOB block or record behind it, which no real crash can do; the recovered table then lost values.
TEST(CrashHarness, ATornWriteLeavesAPrefixOfItsBytesAndNothingElse) {
  struct Case {
    const char* what;
    bool setEnd;
    std::size_t tearAt;
    const char* after;
  };
  const Case cases[] = {
      {"a write torn at 0", false, 0, "0123456789"},
      {"a write torn inside", false, 3, "01ABC56789"},
      {"a write torn past its end", false, 100, "01ABCDEFGH"},
      {"an end set, torn at 0", true, 0, "0123456789"},
      {"an end set, torn later", true, 1, "01"},
  };
  for (const Case& c : cases) {
    qv::testing::TestFolder folder;
    const std::string name = folder / "torn.bin";
    qv::testing::WriteFile(name, "0123456789");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing::KillPoint point{1, c.tearAt, 0};
      testing::KillingFile file(name, point);
      const std::int32_t handle = file.Open();
      const std::string bytes = c.setEnd ? "" : "ABCDEFGH";
      file.WriteAt(handle, 2, std::as_bytes(std::span(bytes.data(), bytes.size())));
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;
    EXPECT_EQ(qv::testing::ReadFile(name), c.after) << c.what;
  }
}

TEST(CrashHarness, EveryKillLeavesATableThatOpensCleanWithTheChangesOfTheFinishedSteps) {
  const char* runsText = std::getenv("QUORVEL_CRASH_RUNS");
  const char* seedText = std::getenv("QUORVEL_CRASH_SEED");
  // QUORVEL_CRASH_AT=WRITE:TEAR replays the one kill point a run's context line names.
  const char* atText = std::getenv("QUORVEL_CRASH_AT");
  const int runs = atText != nullptr ? 1 : runsText != nullptr ? std::atoi(runsText) : 3;
  const std::uint32_t seed = seedText != nullptr ? static_cast<std::uint32_t>(std::atoll(seedText)) : 20240611u;
  const bool python = std::system(QV_PYTHON " --version > /dev/null 2>&1") == 0;
  std::optional<Checker> checker;
  if (python) checker.emplace();
  const int writes = WritesOfARun();
  std::mt19937 draw(seed);
  std::map<std::string, int> outcomes;
  for (int run = 0; run < runs; ++run) {
    qv::testing::TestFolder folder;
    testing::FakeDirectory directory(folder.Path() + "/");
    testing::TableFactory factory(directory, false);
    factory.Create("Calls", Spec());
    testing::KillPoint point;
    // A few kill points lie past the last write: those runs complete.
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
    const bool killed = RunChild(directory.path, point, "");

    std::string outcome;
    std::string report;
    auto table = factory.Closed("Calls");
    try {
      table->OpenTable();
      table->CheckHeaders();
    } catch (const ENOVRIXEngineError&) {
      outcome = "header";
    }
    if (outcome.empty()) {
      report = checker ? checker->Report(folder.Path()) : "";
      if (report.find("still holds entries") != std::string::npos) {
        outcome = "lost index pages";
      } else {
        outcome = !report.empty() ? "checker" : (killed ? "clean" : "completed");
      }
    }
    if (outcome == "clean" || outcome == "completed") {
      std::uint32_t live = 0;
      EXPECT_NO_THROW(live = ReadEverything(*table)) << context << ": damage neither the open nor the checker found";
      const std::string stepsText = qv::testing::ReadFile(folder / "steps.txt");
      const auto steps = static_cast<std::uint32_t>(stepsText.empty() ? 0 : std::stoul(stepsText));
      const bool expected = live == LiveAfter(steps) || (killed && live == LiveAfter(steps + 1));
      if (!expected || live != table->IndexFile().GetActualRecordCount()) {
        report = std::to_string(live) + " live records, counted " +
                 std::to_string(table->IndexFile().GetActualRecordCount()) + ", after " + std::to_string(steps) +
                 " steps";
        outcome = "lost";
      }
    }
    EXPECT_TRUE(outcome == "clean" || outcome == "completed") << context << ": " << outcome << "\n" << report;
    EXPECT_TRUE(killed || outcome == "completed") << context << ": " << outcome << "\n" << report;
    EXPECT_NE(outcome, "lost index pages") << context << "\n" << report;
    if (std::getenv("QUORVEL_CRASH_VERBOSE") != nullptr) std::cout << context << ": " << outcome << "\n" << report;
    ++outcomes[outcome];
    table.reset();
    if (const char* seeds = std::getenv("QUORVEL_FUZZ_SEEDS"); seeds != nullptr) {
      for (const char* file : {"Calls.DAT", "Calls.IDX", "Calls.BLB"}) {
        std::error_code ignored;
        std::filesystem::copy_file(folder / file, std::string(seeds) + "/" + std::to_string(run) + "-" + file,
                                   std::filesystem::copy_options::overwrite_existing, ignored);
      }
    }
  }
  std::cout << "crash harness outcomes (" << runs << " runs, seed " << seed << ", " << writes << " writes a run):";
  for (const auto& [name, count] : outcomes) std::cout << " " << name << "=" << count;
  std::cout << std::endl;
}

} // namespace
} // namespace novrix
