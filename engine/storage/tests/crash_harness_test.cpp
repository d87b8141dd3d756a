// Crash harness: a child process appends records with their primary-index keys and BLOB values to a shared disk
// table and is killed with SIGKILL in the middle of a chosen file write (part of the write done). The parent then
// reopens the table, runs the header checks, reads every record and BLOB value, and runs the independent checker
// tools/novrix_check.py when python3 is there. Each run lands in one outcome class:
//   completed  - the child wrote everything before its kill point; the table opens clean;
//   clean      - killed; the table opens clean and the checker agrees;
//   header     - killed; opening or the header check reports the damage;
//   checker    - killed; the table opens, the checker finds the damage.
// Nothing may crash, and damage may not first show when the records are read.
//
// The kill points come from a seeded generator. CI runs a few; QUORVEL_CRASH_RUNS sets another count and
// QUORVEL_CRASH_SEED another seed. QUORVEL_FUZZ_SEEDS names a folder that receives the files of every run (seeds
// for the fuzz targets under fuzz/).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "engine/errors/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_table.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/tests/btree_driver.h"
#include "engine/storage/tests/storage_doubles.h"
#include "engine/storage/tests/table_factory.h"
#include "platform/os/tests/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;

constexpr int kIterations = 30;

// A disk file whose n-th write (counted over the process) is torn: a part is written, then the process dies.
struct KillPoint {
  int write = 0;
  std::size_t tearAt = 0;
  int seen = 0;
};

class KillingFile final : public TPhysicalFile {
public:
  KillingFile(std::string_view name, KillPoint& point) : TPhysicalFile(name), point_(point) {}
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override {
    if (++point_.seen == point_.write) {
      TPhysicalFile::Write(handle, buffer.first(std::min(point_.tearAt, buffer.size())));
      ::kill(::getpid(), SIGKILL);
    }
    return TPhysicalFile::Write(handle, buffer);
  }

private:
  KillPoint& point_;
};

class KillingFactory final : public TFileFactory {
public:
  explicit KillingFactory(KillPoint& point) : point_(point) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    if (inMemory) return TFileFactory::MakeFile(name, true);
    return std::make_unique<KillingFile>(name, point_);
  }

private:
  KillPoint& point_;
};

testing::TableSpec Spec() {
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20),
                 MakeField("Note", kFieldTypeBlob)};
  spec.PrimaryKey = {1};
  spec.BlobBlockSize = 128;
  return spec;
}

testing::Key KeyOf(std::uint32_t id) {
  testing::Key key(5, '\0');
  key[0] = 1;
  FlipIntegerBits(static_cast<std::int32_t>(id), reinterpret_cast<std::uint8_t*>(key.data()) + 1);
  return key;
}

// The child: appends records 1, 2, ... each under the write lock, with its key and a BLOB of a few blocks.
[[noreturn]] void WriteUntilKilled(const std::string& path, KillPoint point) {
  TFileList files(std::make_unique<KillingFactory>(point));
  SetFileList(&files);
  testing::FakeDirectory directory(path);
  testing::TableFactory factory(directory, false);
  testing::FakeCursor cursor;
  auto table = factory.Closed("Calls");
  table->OpenTable();
  for (std::uint32_t id = 1; id <= kIterations; ++id) {
    table->WriteLockTable();
    TRecord* record = nullptr;
    table->DataFile().GetNextFreeRecord(cursor, record);
    record->Initialize(true);
    auto bytes = record->GetRecordBuffer();
    const TFieldDefinition& idField = table->DataFile().GetFieldDefinitionByPos(1);
    const TFieldDefinition& note = table->DataFile().GetFieldDefinitionByPos(3);
    bytes[idField.Offset] = 1;
    PutLE(bytes, idField.Offset + 1u, id);
    TBlobBuffer blob(cursor, table->BlobFile());
    blob.BlobSignature = table->DataFile().GetNextFreeBlobSignature();
    const std::string value(100 + id * 37 % 400, static_cast<char>('a' + id % 26));
    blob.SetSize(static_cast<std::int32_t>(value.size()));
    std::memcpy(blob.GetBuffer().data(), value.data(), value.size());
    blob.Write();
    bytes[note.Offset] = 1;
    PutLE(bytes, note.Offset + 1u, blob.FirstBlock);
    PutLE(bytes, note.Offset + 5u, blob.BlobSignature);
    record->SetModified();
    testing::TreeDriver(table->IndexFile(), cursor, 0).Insert(KeyOf(id), record->GetRecordNumber());
    table->DataFile().PutRecord(record);
    table->IndexFile().IncActualRecordCount();
    table->FlushBuffers(false, true, true, true, false);
    table->WriteUnlockTable();
  }
  table.reset();
  ::_exit(0);
}

// Reads every record and its BLOB value; an engine error here is damage the open and the checker missed.
void ReadEverything(TDataTable& table) {
  testing::FakeCursor cursor;
  for (std::uint32_t n = 1; n <= table.DataFile().GetPhysicalRecordsUsed(); ++n) {
    TRecord* record = nullptr;
    table.DataFile().GetRecord(cursor, n, false, false, 1, record);
    const TFieldDefinition& note = table.DataFile().GetFieldDefinitionByPos(3);
    const auto bytes = record->GetRecordBuffer();
    const std::uint32_t first = GetLE<std::uint32_t>(bytes, note.Offset + 1u);
    const std::uint32_t signature = GetLE<std::uint32_t>(bytes, note.Offset + 5u);
    table.DataFile().PutRecord(record);
    if (first == 0) continue;
    TBlobBuffer blob(cursor, table.BlobFile());
    blob.BlobSignature = signature;
    blob.FirstBlock = first;
    blob.Read();
  }
}

bool CheckerFindsDamage(const std::string& folder) {
  static const std::string script =
      std::string(NOVRIX_CHECK_SCRIPT);
  for (const char* file : {"Calls.DAT", "Calls.IDX", "Calls.BLB"}) {
    const std::string command = "python3 " + script + " " + folder + "/" + file + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return true;
  }
  return false;
}

TEST(CrashHarness, EveryKillLeavesATableThatOpensCleanOrWhoseDamageIsFound) {
  const char* runsText = std::getenv("QUORVEL_CRASH_RUNS");
  const char* seedText = std::getenv("QUORVEL_CRASH_SEED");
  const int runs = runsText != nullptr ? std::atoi(runsText) : 3;
  const std::uint32_t seed = seedText != nullptr ? static_cast<std::uint32_t>(std::atoll(seedText)) : 20240611u;
  const bool python = std::system("python3 --version > /dev/null 2>&1") == 0;
  std::mt19937 draw(seed);
  std::map<std::string, int> outcomes;
  for (int run = 0; run < runs; ++run) {
    qv::testing::TestFolder folder;
    testing::FakeDirectory directory(folder.Path() + "/");
    testing::TableFactory factory(directory, false);
    factory.Create("Calls", Spec());
    KillPoint point;
    point.write = static_cast<int>(draw() % (kIterations * 8)) + 1;
    point.tearAt = draw() % 600;
    const std::string context = "run " + std::to_string(run) + " (seed " + std::to_string(seed) + ", write " +
                                std::to_string(point.write) + ", torn at " + std::to_string(point.tearAt) + ")";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteUntilKilled(directory.path, point);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << context;

    std::string outcome;
    auto table = factory.Closed("Calls");
    try {
      table->OpenTable();
      table->CheckHeaders();
    } catch (const ENOVRIXEngineError&) {
      outcome = "header";
    }
    if (outcome.empty()) {
      outcome = python && CheckerFindsDamage(folder.Path()) ? "checker" : (killed ? "clean" : "completed");
    }
    if (outcome == "clean" || outcome == "completed") {
      EXPECT_NO_THROW(ReadEverything(*table)) << context << ": damage neither the open nor the checker found";
    }
    EXPECT_TRUE(killed || outcome == "completed") << context << ": " << outcome;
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
  std::cout << "crash harness outcomes (" << runs << " runs, seed " << seed << "):";
  for (const auto& [name, count] : outcomes) std::cout << " " << name << "=" << count;
  std::cout << std::endl;
}

} // namespace
} // namespace novrix
