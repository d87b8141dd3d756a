// The table journal: its entry layout, a cut of the journal write at every byte offset, a writer stopped after the
// trailer or during the replay, the read-only opener of a pending journal, and a transaction over two tables with
// the recovery of its journals (a failed read on the way, the other journal held, two recoveries at once).
// A failed write here stands for the process dying at that point: the table objects are thrown away unflushed and
// the tables reopened through fresh ones.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <unistd.h>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/journal.h"
#include "engine/storage/cache_budget.h"
#include "engine/storage/index_page_cache.h"
#include "engine/storage/record_cache.h"
#include "engine/storage/tests/record_writer.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/storage/transactions.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"
#include "platform/os/testing/child_process.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"

namespace novrix {
namespace {

using testing::MakeField;

// Where the disk files of the test fail: the journal write after `journalBytes` bytes, the commit record's write,
// a table file write once `tableWrites` more have gone through, a spill file write once `spillWrites` more have, or
// the emptying of a journal (its eight zero bytes, cut after four) once `emptyings` more have gone through. -1: never.
// With `recordReads` every read of a commit record fails, and every read of the file whose name ends with
// `unreadable`. `beforeEmptying` is called with the journal's name before every emptying of a journal goes out.
struct Faults {
  std::int64_t journalBytes = -1;
  bool commitRecord = false;
  int tableWrites = -1;
  int spillWrites = -1;
  int emptyings = -1;
  bool recordReads = false;
  std::string unreadable{};
  std::function<void(const String&)> beforeEmptying{};
};

bool Emptying(std::span<const std::byte> buffer) {
  return buffer.size() == 8 && std::all_of(buffer.begin(), buffer.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool HasExtension(const String& name, std::string_view extension) {
  return name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The disk under the test's files as a power cut leaves it, by the letter of POSIX: a file's sync keeps its bytes,
// a sync of its folder its name. While `recording`, every write and sync of a file and every sync of the folder
// goes to `ops` ("W Calls.DAT", "S Calls.JNL", "D NVX....JCR": the folder synced through that file), each sync of a
// file keeps the file's bytes as the disk then holds them, and each sync of the folder keeps the names it then
// holds; from the sync numbered `cutAtSync` on (a file's or the folder's, counted from the first write of a journal
// after it was set; 0: never) every write and sync fails, as the power gone. `PowerCut` then puts back the names
// as the last sync of the folder (or `Start`) left them, each file with the bytes of its last sync (none when it
// never had one): a file made since and never followed by a sync of the folder is gone, a file removed since comes
// back. Bytes are kept by name (the model does not follow a rename).
struct Disk {
  bool recording = false;
  std::vector<std::string> ops;
  std::filesystem::path folder;
  int cutAtSync = 0;
  // A journal was written since `cutAtSync` was set: the syncs from then on count.
  bool journalWritten = false;
  int syncsSinceJournal = 0;
  bool cut = false;
  // Full name -> the bytes a sync or the start left there.
  std::map<std::string, std::string> synced;
  // The full names a sync of the folder or the start left.
  std::set<std::string> names;

  // Takes the folder's files and their names as synced, and records from now on.
  void Start(const std::filesystem::path& testFolder) {
    *this = {};
    recording = true;
    folder = testFolder;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      synced[file.path().string()] = FileBytes(file.path());
      names.insert(file.path().string());
    }
  }
  void Record(const String& name, char op) {
    if (!recording) return;
    ops.push_back(std::string(1, op) + " " + std::filesystem::path(std::string(name)).filename().string());
    journalWritten = journalWritten || (cutAtSync > 0 && op == 'W' && HasExtension(name, ".JNL"));
  }
  // Whether the sync about to go through is the one the power is cut at.
  bool Cuts() {
    if (!recording || cutAtSync == 0 || !journalWritten) return false;
    cut = cut || ++syncsSinceJournal == cutAtSync;
    return cut;
  }
  void Synced(const String& name) {
    if (recording) synced[std::string(name)] = FileBytes(std::string(name));
  }
  void FolderSynced() {
    if (!recording) return;
    names.clear();
    for (const auto& file : std::filesystem::directory_iterator(folder)) names.insert(file.path().string());
  }
  // The names as the last sync of the folder left them, every file as its last sync left it.
  void PowerCut() {
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      if (!names.contains(file.path().string())) std::filesystem::remove(file.path());
    }
    for (const std::string& name : names) {
      const auto bytes = synced.find(name);
      std::ofstream(name, std::ios::binary | std::ios::trunc) << (bytes == synced.end() ? "" : bytes->second);
    }
    *this = {};
  }
};

class FailingFile final : public TPhysicalFile {
public:
  FailingFile(std::string_view name, Faults& faults, Disk& disk)
      : TPhysicalFile(name), faults_(faults), disk_(disk) {}
  std::int64_t ReadAt(std::int32_t handle, std::int64_t offset, std::span<std::byte> buffer) override {
    if ((faults_.recordReads && HasExtension(FileName(), ".JCR")) ||
        (!faults_.unreadable.empty() && HasExtension(FileName(), faults_.unreadable))) {
      qv::OSSetLastError(EIO);
      return -1;
    }
    return TPhysicalFile::ReadAt(handle, offset, buffer);
  }
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override {
    if (PowerGone()) return -1;
    return Pass(buffer, [&](std::span<const std::byte> part) { return TPhysicalFile::Write(handle, part); });
  }
  std::int64_t WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) override {
    if (PowerGone()) return -1;
    if (buffer.empty()) return TPhysicalFile::WriteAt(handle, offset, buffer);
    return Pass(buffer, [&](std::span<const std::byte> part) { return TPhysicalFile::WriteAt(handle, offset, part); });
  }
  bool Flush(std::int32_t handle) override {
    if (disk_.Cuts()) {
      qv::OSSetLastError(EIO);
      return false;
    }
    disk_.Record(FileName(), 'S');
    const bool synced = TPhysicalFile::Flush(handle);
    disk_.Synced(FileName());
    return synced;
  }
  bool FlushFolder() override {
    if (disk_.Cuts()) {
      qv::OSSetLastError(EIO);
      return false;
    }
    disk_.Record(FileName(), 'D');
    const bool synced = TPhysicalFile::FlushFolder();
    disk_.FolderSynced();
    return synced;
  }
  // A gathered write meets the faults as one write of its parts joined.
  std::int64_t WriteAtGathered(std::int32_t handle, std::int64_t offset,
                               std::span<const std::span<const std::byte>> parts) override {
    std::vector<std::byte> joined;
    for (const auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return WriteAt(handle, offset, joined);
  }

private:
  // Records a write; true, with the error set, once the power is cut.
  bool PowerGone() {
    if (disk_.cut) {
      qv::OSSetLastError(EIO);
      return true;
    }
    disk_.Record(FileName(), 'W');
    return false;
  }
  template <class Transfer>
  std::int64_t Pass(std::span<const std::byte> buffer, Transfer transfer) {
    if (buffer.empty()) return transfer(buffer);
    if (HasExtension(FileName(), ".JNL")) {
      if (Emptying(buffer) && faults_.beforeEmptying) faults_.beforeEmptying(FileName());
      if (Emptying(buffer) && faults_.emptyings >= 0 && faults_.emptyings-- == 0) return transfer(buffer.first(4));
      if (faults_.journalBytes < 0 || static_cast<std::size_t>(faults_.journalBytes) >= buffer.size()) {
        return transfer(buffer);
      }
      if (faults_.journalBytes > 0) transfer(buffer.first(static_cast<std::size_t>(faults_.journalBytes)));
      return faults_.journalBytes;
    }
    if (HasExtension(FileName(), ".JCR")) return faults_.commitRecord ? -1 : transfer(buffer);
    // A transaction's spill file lives in the private folder, not among the table's files.
    if (HasExtension(FileName(), ".SPL")) {
      if (faults_.spillWrites == 0) return -1;
      if (faults_.spillWrites > 0) --faults_.spillWrites;
      return transfer(buffer);
    }
    if (faults_.tableWrites == 0) return -1;
    if (faults_.tableWrites > 0) --faults_.tableWrites;
    return transfer(buffer);
  }

  Faults& faults_;
  Disk& disk_;
};

class FailingFactory final : public TFileFactory {
public:
  FailingFactory(Faults& faults, Disk& disk) : faults_(faults), disk_(disk) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    if (inMemory) return TFileFactory::MakeFile(name, true);
    return std::make_unique<FailingFile>(name, faults_, disk_);
  }

private:
  Faults& faults_;
  Disk& disk_;
};

testing::TableSpec Spec() {
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Number", kFieldTypeString, 20),
                 MakeField("Note", kFieldTypeString, 20)};
  spec.PrimaryKey = {1};
  spec.Indexes = {{"ByNumber", {2}}};
  return spec;
}

testing::Row Call(std::uint32_t id) {
  testing::Row row;
  row.fields[1] = std::string(reinterpret_cast<const char*>(&id), 4);
  row.fields[2] = "555-" + std::to_string(id);
  return row;
}

// Commits call `id` into both tables in one transaction (synced when `durable`); false when a write failed.
bool CommitBoth(std::array<TDataTable*, 2> tables, testing::FakeCursor& cursor, std::uint32_t id,
                bool durable = false) {
  try {
    StartTransaction(tables);
    for (TDataTable* table : tables) {
      testing::RecordWriter writer(*table, cursor);
      table->WriteLockTable();
      writer.Append(Call(id));
      table->FlushBuffers(false, true, true, true, false);
      table->WriteUnlockTable();
    }
    CommitTransaction(tables, true, durable);
    return true;
  } catch (const ENOVRIXEngineError&) {
    return false;
  }
}

class Journal : public ::testing::Test {
protected:
  Journal() : files_(std::make_unique<FailingFactory>(faults_, disk_)), previous_(SetFileList(&files_)) {
    factory_.Create("Calls", Spec());
  }
  ~Journal() override { SetFileList(previous_); }

  // Appends call `id` under the write lock and flushes (syncing when `durable`), as one cursor change does; false
  // when a write failed.
  bool Append(TDataTable& table, std::uint32_t id, bool durable = false) {
    testing::RecordWriter writer(table, cursor_);
    try {
      table.WriteLockTable();
      writer.Append(Call(id));
      table.FlushBuffers(false, true, true, true, durable);
      table.WriteUnlockTable();
      return true;
    } catch (const ENOVRIXEngineError&) {
      return false;
    }
  }

  // The live records of the table, opened anew with every fault off; checks its headers on the way.
  std::uint32_t Records(const std::string& name = "Calls") {
    const Faults saved = faults_;
    faults_ = {};
    auto table = factory_.Closed(name);
    table->OpenTable();
    table->CheckHeaders();
    const std::uint32_t count = table->IndexFile().GetActualRecordCount();
    EXPECT_EQ(count, table->DataFile().GetPhysicalRecordsUsed()) << name;
    table->CloseTable(false);
    faults_ = saved;
    return count;
  }

  std::string Files(const std::string& name = "Calls") {
    return FileBytes(folder_ / (name + ".DAT")) + FileBytes(folder_ / (name + ".IDX"));
  }
  // The bytes of the journal's entry as its header gives them (all the journal's bytes when the header is cut): 0
  // when there is no journal at all, or an emptied one (zeros over the entry's magic).
  std::int64_t JournalSize(const std::string& name = "Calls") {
    const std::string bytes = FileBytes(folder_ / (name + ".JNL"));
    if (!bytes.starts_with("NVXJNL01")) return 0;
    if (bytes.size() < 32) return static_cast<std::int64_t>(bytes.size());
    std::uint64_t body = 0;
    std::memcpy(&body, bytes.data() + 24, sizeof body);
    return static_cast<std::int64_t>(std::min<std::uint64_t>(48 + body, bytes.size()));
  }
  bool JournalExists(const std::string& name = "Calls") { return std::filesystem::exists(folder_ / (name + ".JNL")); }
  std::size_t CommitRecords() {
    std::size_t records = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder_.Path())) {
      records += file.path().extension() == ".JCR";
    }
    return records;
  }

  // Leaves a complete entry in the journal of a table that never reached its files.
  void LeavePendingJournal(std::uint32_t id, const std::string& name = "Calls") {
    auto table = factory_.Closed(name);
    table->OpenTable();
    faults_.tableWrites = 0;
    ASSERT_FALSE(Append(*table, id));
    faults_ = {};
    table.reset();
    ASSERT_GT(JournalSize(name), 0);
  }

  // Leaves transaction `id` over Calls and Names stopped after its commit record: both journals hold their
  // entries, no table file holds it.
  void LeaveCommittedTransaction(std::uint32_t id) {
    {
      auto calls = factory_.Closed("Calls");
      auto names = factory_.Closed("Names");
      calls->OpenTable();
      names->OpenTable();
      faults_.tableWrites = 0;
      ASSERT_FALSE(CommitBoth({calls.get(), names.get()}, cursor_, id));
      faults_ = {};
    }
    ASSERT_GT(JournalSize("Calls"), 0);
    ASSERT_GT(JournalSize("Names"), 0);
    ASSERT_EQ(CommitRecords(), 1u);
  }

  qv::testing::TestFolder folder_;
  Faults faults_;
  Disk disk_;
  TFileList files_;
  TFileList* previous_;
  testing::FakeDirectory directory_{folder_.Path() + "/"};
  testing::TableFactory factory_{directory_, false};
  testing::FakeCursor cursor_;
};

TEST(JournalEntry, RoundTripsAndRejectsEveryCutAndEveryChangedByte) {
  TJournalEntry entry;
  entry.TransactionId = 0x0102030405060708ull;
  entry.Participants = {"Calls", "Names"};
  entry.Writes = {{kJournalDataFile, false, 0, {std::byte{1}, std::byte{2}, std::byte{3}}},
                  {kJournalIndexFile, true, 8192, {}},
                  {kJournalBlobFile, false, 1ll << 40, {std::byte{9}}}};
  const std::vector<std::byte> bytes = EncodeJournalEntry(entry);
  const auto decoded = DecodeJournalEntry(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->TransactionId, entry.TransactionId);
  EXPECT_EQ(decoded->Participants, entry.Participants);
  ASSERT_EQ(decoded->Writes.size(), 3u);
  EXPECT_EQ(decoded->Writes[0].Bytes, entry.Writes[0].Bytes);
  EXPECT_TRUE(decoded->Writes[1].SetEnd);
  EXPECT_EQ(decoded->Writes[1].Offset, 8192);
  EXPECT_EQ(decoded->Writes[2].Offset, 1ll << 40);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(DecodeJournalEntry(std::span(bytes).first(cut))) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::vector<std::byte> changed = bytes;
    changed[at] ^= std::byte{0x40};
    EXPECT_FALSE(DecodeJournalEntry(changed)) << "byte " << at;
  }
}

TEST(WriteCapture, ReadsSeeTheWritesAndEndsInTheirOrder) {
  TWriteCapture capture;
  const std::array<std::byte, 4> abcd = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}, std::byte{'d'}};
  capture.Add(kJournalDataFile, 2, abcd);
  capture.AddSetEnd(kJournalDataFile, 4);
  capture.Add(kJournalIndexFile, 0, abcd);
  std::array<std::byte, 8> buffer{};
  std::memset(buffer.data(), 'x', buffer.size());
  // The file holds 8 bytes of 'x'; the write lands at 2, the end then cuts it at 4.
  EXPECT_EQ(capture.Overlay(kJournalDataFile, 0, buffer, 8), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 4), "xxab");
  EXPECT_EQ(capture.SizeAfter(kJournalDataFile, 8), 4);
  EXPECT_EQ(capture.SizeAfter(kJournalIndexFile, 0), 4);
  EXPECT_EQ(capture.SizeAfter(kJournalBlobFile, 7), 7);
  EXPECT_EQ(capture.Regions(), 3u);
  EXPECT_TRUE(capture.SeveralRegions());
  TWriteCapture rewrites;
  rewrites.Add(kJournalDataFile, 2, abcd);
  rewrites.Add(kJournalDataFile, 2, abcd);
  EXPECT_EQ(rewrites.Regions(), 1u);
  EXPECT_FALSE(rewrites.SeveralRegions());
}

// A write whose bytes are made in the capture's own room must leave the capture as the same write copied in does:
// the same writes, reads and spilled bytes, whether it is new, replaces an earlier write in memory or in the spill
// file, is cut at a page boundary, or takes the capture past its memory limit (the bytes spilled are the ones made).
TEST(WriteCapture, AWriteMadeInItsRoomIsTheWriteCopiedIn) {
  qv::testing::TestFolder folder;
  const auto bytes = [](std::size_t size, char fill) {
    std::vector<std::byte> filled(size);
    for (std::size_t i = 0; i < size; ++i) filled[i] = std::byte(fill + i % 11);
    return filled;
  };
  struct Step {
    std::uint8_t file;
    std::int64_t offset;
    std::vector<std::byte> bytes;
  };
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"new writes without a limit", 0,
       {{kJournalDataFile, 96, bytes(300, 'a')}, {kJournalDataFile, 396, bytes(50, 'b')}}},
      {"an earlier write replaced in memory", 0,
       {{kJournalDataFile, 96, bytes(300, 'a')}, {kJournalIndexFile, 0, bytes(10, 'i')},
        {kJournalDataFile, 96, bytes(300, 'c')}}},
      {"a write across a page of a file kept in pages", 1 << 20,
       {{kJournalIndexFile, 4000, bytes(200, 'p')}, {kJournalDataFile, 10, bytes(9000, 'd')}}},
      {"past the memory limit, then replacing a spilled write", 1000,
       {{kJournalDataFile, 0, bytes(600, 'x')}, {kJournalDataFile, 600, bytes(700, 'y')},
        {kJournalDataFile, 0, bytes(600, 'z')}, {kJournalDataFile, 5000, bytes(100, 'w')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWriteCapture copied;
    TWriteCapture made;
    for (TWriteCapture* capture : {&copied, &made}) capture->SetSpill(folder.Path(), c.limit, {0, kIndexPageSize, 0});
    for (const Step& step : c.steps) {
      copied.Add(step.file, step.offset, step.bytes);
      made.AddFilled(step.file, step.offset, step.bytes.size(),
                     [&](std::span<std::byte> room) { std::copy(step.bytes.begin(), step.bytes.end(), room.begin()); });
    }
    EXPECT_EQ(made.Spilled(), copied.Spilled());
    EXPECT_EQ(made.HeldBytes(), copied.HeldBytes());
    ASSERT_EQ(made.Writes().size(), copied.Writes().size());
    std::vector<std::byte> a;
    std::vector<std::byte> b;
    for (std::size_t w = 0; w < copied.Writes().size(); ++w) {
      const TJournalWrite& one = copied.Writes()[w];
      const TJournalWrite& other = made.Writes()[w];
      EXPECT_EQ(other.File, one.File) << "write " << w;
      EXPECT_EQ(other.Offset, one.Offset) << "write " << w;
      const auto oneBytes = copied.BytesOf(one, a);
      const auto otherBytes = made.BytesOf(other, b);
      EXPECT_TRUE(std::equal(oneBytes.begin(), oneBytes.end(), otherBytes.begin(), otherBytes.end())) << "write " << w;
    }
    for (const std::uint8_t file : {kJournalDataFile, kJournalIndexFile}) {
      std::vector<std::byte> one(12000, std::byte{'.'});
      std::vector<std::byte> other = one;
      EXPECT_EQ(made.Overlay(file, 0, other, other.size()), copied.Overlay(file, 0, one, one.size()));
      EXPECT_EQ(other, one) << "file " << int(file);
    }
  }
}

// A table keeps its entry buffer and the capture's write buffers from one flush to the next: what a larger flush
// left in them must never reach a smaller one's entry or reads.
TEST(JournalBuffers, AKeptBufferHoldsOnlyTheEntryAndWritesOfItsOwnFlush) {
  const auto bytes = [](std::size_t size, char fill) { return std::vector<std::byte>(size, std::byte(fill)); };
  struct Flush {
    std::vector<std::string> participants;
    std::vector<TJournalWrite> writes;
  };
  const Flush flushes[] = {
      {{}, {{kJournalBlobFile, false, 512, bytes(70000, 'a')}, {kJournalDataFile, false, 0, bytes(127, 'h')}}},
      {{}, {{kJournalDataFile, false, 900, bytes(48, 'r')}, {kJournalIndexFile, true, 4096, {}}}},
      {{"Calls", "Names"}, {{kJournalIndexFile, false, 0, bytes(4096, 'i')}}},
      {{}, {{kJournalBlobFile, false, 512, bytes(3, 'b')}, {kJournalBlobFile, false, 4, bytes(1, 'c')}}},
      // The buffers that the flush before cut down grow again: their bytes beyond are those of this flush alone.
      {{}, {{kJournalIndexFile, false, 8192, bytes(4096, 'j')}, {kJournalDataFile, false, 64, bytes(200, 'k')},
            {kJournalDataFile, false, 900, bytes(90000, 'l')}}},
  };
  std::vector<std::byte> kept;
  TWriteCapture capture;
  for (std::size_t i = 0; i < std::size(flushes); ++i) {
    const Flush& flush = flushes[i];
    TJournalEntry entry;
    entry.TransactionId = flush.participants.empty() ? 0 : 7;
    entry.Participants = flush.participants;
    entry.Writes = flush.writes;
    EncodeJournalEntry(entry.TransactionId, entry.Participants, entry.Writes, kept);
    EXPECT_EQ(kept, EncodeJournalEntry(entry)) << "flush " << i;

    capture.Clear();
    for (const TJournalWrite& write : flush.writes) {
      if (write.SetEnd) {
        capture.AddSetEnd(write.File, write.Offset);
      } else {
        capture.Add(write.File, write.Offset, write.Bytes);
      }
    }
    ASSERT_EQ(capture.Writes().size(), flush.writes.size()) << "flush " << i;
    for (std::size_t w = 0; w < flush.writes.size(); ++w) {
      EXPECT_EQ(capture.Writes()[w].Bytes, flush.writes[w].Bytes) << "flush " << i << ", write " << w;
    }
    std::vector<std::byte> window(1024, std::byte{'x'});
    capture.Overlay(kJournalBlobFile, 0, window, window.size());
    const std::size_t touched = static_cast<std::size_t>(
        std::count_if(window.begin(), window.end(), [](std::byte b) { return b != std::byte{'x'}; }));
    EXPECT_EQ(touched, i == 0 ? 512u : i == 3 ? 4u : 0u) << "flush " << i;
  }
}

// A spilled entry goes to the journal a chunk at a time; its writes' bytes are cut wherever a chunk ends, so that one
// chunk is all the memory it takes: the file holds the entry exactly as it is encoded in memory.
TEST_F(Journal, ASpilledEntryIsTheEntryEncodedInMemoryAndTakesOneChunkOfMemory) {
  const auto bytes = [](std::size_t size, char fill) {
    std::vector<std::byte> filled(size);
    for (std::size_t i = 0; i < size; ++i) filled[i] = std::byte(fill + i % 7);
    return filled;
  };
  TJournalEntry entry;
  entry.TransactionId = 41;
  entry.Participants = {"Calls", "Names"};
  entry.Writes = {{kJournalDataFile, false, 96, bytes(100, 'a')},
                  {kJournalDataFile, false, 4096, bytes((std::size_t{1} << 20) + 3000, 'b')},
                  {kJournalIndexFile, true, 8192, {}},
                  {kJournalBlobFile, false, 512, bytes(700 << 10, 'c')},
                  {kJournalIndexFile, false, 0, bytes(4096, 'd')}};
  TWriteCapture capture;
  for (const TJournalWrite& write : entry.Writes) {
    if (write.SetEnd) {
      capture.AddSetEnd(write.File, write.Offset);
    } else {
      capture.Add(write.File, write.Offset, write.Bytes);
    }
  }
  TFileHandler journal;
  journal.FileName = folder_ / "SPILLED.JNL";
  journal.CreateFile();
  std::vector<std::byte> buffer;
  WriteSpilledJournalEntry(journal, entry.TransactionId, entry.Participants, capture, buffer);
  journal.CloseFile();
  const std::vector<std::byte> expected = EncodeJournalEntry(entry);
  const std::string written = FileBytes(folder_ / "SPILLED.JNL");
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(std::memcmp(written.data(), expected.data(), expected.size()) == 0);
  EXPECT_LE(buffer.capacity(), (std::size_t{256} << 10) + 64);
}

// A table's entry goes to the journal from where its capture holds the writes, with the headers laid between them:
// the file must hold exactly the entry encoded in memory (changed ranges of known regions included), and a write cut
// anywhere must leave no entry: neither the new one nor the earlier one whose rest the emptied journal still holds
// (a magic written first and then cut off after would make that one whole again).
TEST_F(Journal, AnEntryWrittenInPlaceIsTheEntryEncodedInMemoryAndACutLeavesNone) {
  const auto bytes = [](std::size_t size, char fill) {
    std::vector<std::byte> filled(size);
    for (std::size_t i = 0; i < size; ++i) filled[i] = std::byte(fill + i % 7);
    return filled;
  };
  std::vector<std::byte> page = bytes(4096, 'p');
  std::vector<std::byte> pageChanged = page;
  for (const std::size_t at : {5u, 6u, 700u, 4095u}) pageChanged[at] = std::byte{0};
  TWrittenImages known;
  std::vector<TJournalWrite> remembered = {{kJournalIndexFile, false, 8192, page},
                                                 {kJournalIndexFile, false, 16384, page},
                                                 {kJournalDataFile, false, 0, bytes(64, 'h')}};
  known.Remember(remembered);
  std::vector<TJournalWrite> many;
  for (int i = 0; i < 700; ++i) many.push_back({kJournalDataFile, false, 96 + 40 * i, bytes(40, 'r')});
  struct Case {
    const char* name;
    std::uint64_t transactionId;
    std::vector<std::string> participants;
    std::vector<TJournalWrite> writes;
    const TWrittenImages* known;
  };
  const Case cases[] = {
      {"no writes", 0, {}, {}, nullptr},
      {"participants, an end, every file", 41, {"Calls", "Names"},
       {{kJournalDataFile, false, 96, bytes(100, 'a')}, {kJournalIndexFile, true, 8192, {}},
        {kJournalBlobFile, false, 512, bytes(70000, 'c')}, {kJournalIndexFile, false, 0, bytes(4096, 'd')}},
       nullptr},
      {"known regions: changed ranges, one unchanged, one overlapped", 0, {},
       {{kJournalIndexFile, false, 8192, pageChanged}, {kJournalIndexFile, false, 16384, page},
        {kJournalDataFile, false, 0, bytes(64, 'H')}, {kJournalDataFile, false, 32, bytes(8, 'o')},
        {kJournalIndexFile, false, 4096, bytes(4096, 'n')}},
       &known},
      {"more parts than one system call takes", 9, {"Calls"}, many, nullptr},
  };
  // What an earlier entry of another transaction left in the emptied journal.
  TJournalEntry earlier;
  earlier.TransactionId = 77;
  earlier.Writes = {{kJournalDataFile, false, 0, bytes(200000, 'z')}};
  const std::vector<std::byte> earlierBytes = EncodeJournalEntry(earlier);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> expected;
    EncodeJournalEntry(c.transactionId, c.participants, c.writes, expected, c.known);
    const auto decoded = DecodeJournalEntry(expected);
    ASSERT_TRUE(decoded);
    TJournalEntryParts parts;
    const String name = folder_ / "INPLACE.JNL";
    for (const std::int64_t cut : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, std::int64_t{8},
                                   std::int64_t{33}, static_cast<std::int64_t>(expected.size() / 2)}) {
      SCOPED_TRACE(cut);
      if (cut >= static_cast<std::int64_t>(expected.size())) continue;
      TFileHandler journal;
      journal.FileName = name;
      journal.CreateFile();
      journal.WriteAt(0, earlierBytes);
      MarkJournalEmpty(journal, false);
      faults_.journalBytes = cut;
      bool written = true;
      try {
        WriteJournalEntryInPlace(journal, c.transactionId, c.participants, c.writes, c.known, parts);
      } catch (const ENOVRIXEngineError&) {
        written = false;
      }
      faults_ = {};
      const bool starts = JournalStartsEntry(journal);
      std::int64_t size = 0;
      const auto found = ReadJournalEntry(journal, size);
      journal.CloseFile();
      if (cut < 0) {
        ASSERT_TRUE(written);
        const std::string file = FileBytes(name);
        ASSERT_GE(file.size(), expected.size());
        EXPECT_TRUE(std::memcmp(file.data(), expected.data(), expected.size()) == 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Writes.size(), decoded->Writes.size());
      } else {
        EXPECT_FALSE(written);
        EXPECT_FALSE(found);
        EXPECT_FALSE(starts) << "the magic went before the rest";
      }
    }
  }
}

// What a table keeps known of its files (TWrittenImages) against a model of the files, over random settlings: pages,
// records and a few larger writes, overlapping ones, ends set, now and then a settling larger than the bound. Every
// region it knows holds the bytes the files hold there, it never holds more than its bound, and the last write of
// every settling stays known (a bound once filled with older regions used to take nothing new in).
TEST(WrittenImages, KnowWhatTheFilesHoldWithinTheBoundAndKeepTheRegionsWrittenLast) {
  std::mt19937 random(1216);
  std::array<std::vector<std::byte>, 2> files;
  TWrittenImages known;
  struct Region {
    std::uint8_t file;
    std::int64_t offset;
    std::size_t size;
    bool operator<(const Region& other) const {
      return std::tie(file, offset, size) < std::tie(other.file, other.offset, other.size);
    }
  };
  std::set<Region> written;
  const std::size_t sizes[] = {63, 127, 4096, 4096, 4096, 8192, TWrittenImages::kKnownRegionMax + 1};
  std::size_t hits = 0;
  for (int settle = 0; settle < 400; ++settle) {
    std::vector<TJournalWrite> writes(1 + random() % (settle % 40 == 39 ? 60 : 10));
    for (TJournalWrite& write : writes) {
      write.File = static_cast<std::uint8_t>(random() % files.size());
      std::vector<std::byte>& file = files[write.File];
      if (random() % 50 == 0) {
        write.SetEnd = true;
        write.Offset = static_cast<std::int64_t>(4096 * (random() % 60));
        file.resize(static_cast<std::size_t>(write.Offset));
        continue;
      }
      const std::size_t size = sizes[random() % std::size(sizes)];
      write.Offset = static_cast<std::int64_t>(size >= 4096 ? 4096 * (random() % 60) : random() % (4096 * 60));
      write.Bytes.resize(size);
      for (std::byte& b : write.Bytes) b = static_cast<std::byte>(random());
      const auto at = static_cast<std::size_t>(write.Offset);
      if (file.size() < at + size) file.resize(at + size);
      std::copy(write.Bytes.begin(), write.Bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
      written.insert({write.File, write.Offset, size});
    }
    known.Remember(writes);
    ASSERT_LE(known.Bytes(), TWrittenImages::kKnownBytesMax) << "settling " << settle;
    const TJournalWrite& last = writes.back();
    if (!last.SetEnd && last.Bytes.size() <= TWrittenImages::kKnownRegionMax) {
      EXPECT_NE(known.Find(last.File, last.Offset, last.Bytes.size()), nullptr) << "settling " << settle;
    }
    for (const Region& region : written) {
      const std::vector<std::byte>* bytes = known.Find(region.file, region.offset, region.size);
      if (bytes == nullptr) continue;
      ++hits;
      const std::vector<std::byte>& file = files[region.file];
      const auto at = static_cast<std::size_t>(region.offset);
      ASSERT_LE(at + region.size, file.size()) << "settling " << settle << ": a region past the end";
      ASSERT_TRUE(std::equal(bytes->begin(), bytes->end(), file.begin() + static_cast<std::ptrdiff_t>(at)))
          << "settling " << settle << ": region " << region.offset << " of file " << int(region.file);
    }
  }
  EXPECT_GT(hits, 1000u);
  known.Forget();
  EXPECT_EQ(known.Bytes(), 0u);
  for (const Region& region : written) EXPECT_EQ(known.Find(region.file, region.offset, region.size), nullptr);
}

TEST_F(Journal, ACutAtEveryByteOfTheJournalWriteLeavesTheTableAsBefore) {
  {
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    ASSERT_TRUE(Append(*table, 1));
  }
  const std::string before = Files();
  // A small entry: the note of record 1 and the data header. Cut after 0, 1, 2, ... bytes until the whole entry
  // goes through and the change succeeds.
  testing::Row note;
  note.fields[3] = "changed";
  std::int64_t cut = 0;
  for (;; ++cut) {
    ASSERT_LT(cut, 1 << 16);
    faults_.journalBytes = cut;
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    bool changed = true;
    try {
      table->WriteLockTable();
      testing::RecordWriter(*table, cursor_).Modify(1, note);
      table->FlushBuffers(false, true, false, false, false);
      table->WriteUnlockTable();
    } catch (const ENOVRIXEngineError&) {
      changed = false;
    }
    table.reset();
    faults_ = {};
    if (changed) break;
    ASSERT_EQ(Records(), 1u) << "cut after " << cut << " bytes";
    ASSERT_EQ(Files(), before) << "cut after " << cut << " bytes";
    ASSERT_EQ(JournalSize(), 0) << "the open dropped the cut entry";
  }
  EXPECT_GT(cut, 100);
  EXPECT_EQ(Records(), 1u);
  EXPECT_NE(Files(), before);
}

TEST_F(Journal, AWriterStoppedAfterTheTrailerOrDuringTheReplayLeavesTheTableAsAfter) {
  LeavePendingJournal(1);
  // The replay itself stops after its first write: the next open replays again.
  faults_.tableWrites = 1;
  {
    auto table = factory_.Closed("Calls");
    EXPECT_THROW(table->OpenTable(), ENOVRIXEngineError);
  }
  faults_ = {};
  EXPECT_GT(JournalSize(), 0);
  EXPECT_EQ(Records(), 1u);
  EXPECT_EQ(JournalSize(), 0);
  EXPECT_EQ(Records(), 1u) << "a second open finds nothing to replay";
}

// An append whose index write failed after its data write, and whose entry was damaged before anyone replayed it:
// the entry is dropped, and the record that no index names goes with it, whether an open or the next writer of a
// table object kept open meets the journal. The table reads as before the append and takes the next one.
TEST_F(Journal, ARecordWrittenWithoutItsKeysGoesWithADamagedEntry) {
  for (const bool survivor : {false, true}) {
    SCOPED_TRACE(survivor);
    const std::string name = survivor ? "Kept" : "Calls";
    factory_.Create(name, Spec());
    auto kept = factory_.Closed(name);
    kept->OpenTable();
    for (std::uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(Append(*kept, id));
    if (!survivor) kept.reset();
    const std::string index = FileBytes(folder_ / (name + ".IDX"));
    const std::string data = FileBytes(folder_ / (name + ".DAT"));
    {
      auto table = factory_.Closed(name);
      table->OpenTable();
      faults_.tableWrites = 2; // the record and the data header
      ASSERT_FALSE(Append(*table, 4));
      faults_ = {};
    }
    ASSERT_GT(FileBytes(folder_ / (name + ".DAT")).size(), data.size()) << "the data write went through";
    ASSERT_EQ(FileBytes(folder_ / (name + ".IDX")), index) << "the index write did not";
    {
      std::fstream journal(folder_ / (name + ".JNL"), std::ios::in | std::ios::out | std::ios::binary);
      journal.seekp(40);
      journal.put('\x5A');
    }
    if (survivor) {
      ASSERT_TRUE(Append(*kept, 5));
      kept.reset();
      EXPECT_EQ(Records(name), 4u);
      continue;
    }
    EXPECT_EQ(Records(name), 3u);
    EXPECT_EQ(FileBytes(folder_ / (name + ".DAT")).size(), data.size());
    auto table = factory_.Closed(name);
    table->OpenTable();
    ASSERT_TRUE(Append(*table, 5));
    table.reset();
    EXPECT_EQ(Records(name), 4u);
  }
}

// A table that wrote its files itself journals only the ranges a later change alters (what it wrote stays known);
// the replay of such an entry over files cut after any count of their writes gives the table as after.
TEST_F(Journal, AnEntryOfChangedRangesReplaysOverEveryCutOfTheTableWrites) {
  LeavePendingJournal(1000);
  const std::int64_t whole = JournalSize();
  std::uint32_t records = Records();
  ASSERT_EQ(records, 1u);
  for (int stop = 0;; ++stop) {
    ASSERT_LT(stop, 64);
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    ASSERT_TRUE(Append(*table, 2 * stop + 1));
    faults_.tableWrites = stop;
    const bool returned = Append(*table, 2 * stop + 2);
    faults_ = {};
    const std::int64_t entry = JournalSize();
    table.reset();
    records += 2;
    if (returned) break;
    EXPECT_GT(entry, 0) << "stop after " << stop;
    EXPECT_LT(entry, whole / 2) << "stop after " << stop << ": the entry carries whole pages";
    ASSERT_EQ(Records(), records) << "stop after " << stop;
  }
  EXPECT_EQ(Records(), records);
}

// A table that wrote more in one commit than it keeps known of (the notes of thousands of records, each record a
// region of its own) still learns the pages its next append writes, and journals the append after that as the ranges
// it changes: the headers, rewritten whole by every change, go as their changed blocks. The replay of such an
// entry over files cut after any count of their writes gives the table as after.
TEST_F(Journal, AnAppendAfterACommitBeyondTheKnownBytesJournalsRangesAndReplaysOverEveryCut) {
  constexpr std::uint32_t kRows = 6000;
  const auto commit = [&](TDataTable& table, const std::function<void(testing::RecordWriter&)>& change) {
    const std::array<TDataTable*, 1> tables = {&table};
    StartTransaction(tables);
    testing::RecordWriter writer(table, cursor_);
    table.WriteLockTable();
    change(writer);
    table.FlushBuffers(false, true, true, true, false);
    table.WriteUnlockTable();
    CommitTransaction(tables, true, false);
  };
  {
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    commit(*table, [](testing::RecordWriter& writer) {
      for (std::uint32_t id = 1; id <= kRows; ++id) writer.Append(Call(id));
    });
  }
  std::uint32_t records = kRows;
  std::uint32_t id = kRows;
  for (int stop = 0;; ++stop) {
    ASSERT_LT(stop, 64);
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    // Every other record: about 160 KB in regions of their own, past TWrittenImages::kKnownBytesMax.
    commit(*table, [&](testing::RecordWriter& writer) {
      testing::Row note;
      note.fields[3] = "note " + std::to_string(stop);
      for (std::uint32_t n = 1; n <= kRows; n += 2) writer.Modify(n, note);
    });
    ASSERT_TRUE(Append(*table, ++id));
    faults_.tableWrites = stop;
    const bool returned = Append(*table, ++id);
    faults_ = {};
    const std::string journal = FileBytes(folder_ / "Calls.JNL");
    table.reset();
    records += 2;
    if (returned) break;
    const auto entry = DecodeJournalEntry(std::as_bytes(std::span(journal)));
    ASSERT_TRUE(entry) << "stop after " << stop;
    // Both headers start at offset 0 (the data header's 127 bytes, the index header's page): a range there is the
    // stamp's block and the counts beside it.
    for (const TJournalWrite& write : entry->Writes) {
      if (write.Offset == 0) {
        EXPECT_LE(write.Bytes.size(), 64u) << "stop after " << stop << ": file " << int(write.File);
      }
    }
    ASSERT_EQ(Records(), records) << "stop after " << stop;
  }
  EXPECT_EQ(Records(), records);
}

// A durable change first syncs the table files that flushes before it wrote and left unsynced (its entry may carry
// only the blocks that changed from their bytes), then writes its entry; after a durable change, every file synced,
// it waits only for its journal and the files it writes. Also where the earlier writes came from a table object
// closed since, and for a transaction over two tables, whose files are synced before any entry and the commit record.
// The folder is synced for each file whose name is new since (a journal made, the files of a table object closed
// unsynced) and for a transaction's commit record, made and removed, never for a durable change after a durable one.
TEST_F(Journal, ADurableChangeSyncsTheFilesEarlierFlushesLeftUnsyncedBeforeItsEntry) {
  factory_.Create("Names", Spec());
  struct Case {
    const char* what;
    bool earlierDurable;
    // The earlier flushes made by table objects closed before the durable change.
    bool reopen;
    bool transaction;
    std::set<std::string> syncsBeforeEntry;
    int folderSyncs;
  };
  // The journals too: their emptyings were not synced either.
  const std::set<std::string> calls = {"S Calls.DAT", "S Calls.IDX", "S Calls.JNL"};
  const std::set<std::string> both = {"S Calls.DAT", "S Calls.IDX", "S Calls.JNL",
                                      "S Names.DAT", "S Names.IDX", "S Names.JNL"};
  const Case cases[] = {
      // The table files of the fixture's table objects, closed unsynced, and the journal made since.
      {"after flushes that were not durable", false, false, false, calls, 3},
      // Its close removed the emptied journal: the new one's name. The table files' names are on the disk already.
      {"after flushes not durable of a table object closed since", false, true, false,
       {"S Calls.DAT", "S Calls.IDX"}, 1},
      {"after a durable flush", true, false, false, {}, 0},
      // The two journals made since, and the commit record made and removed.
      {"a transaction after flushes that were not durable", false, false, true, both, 4},
      {"a transaction after durable flushes", true, false, true, {}, 2},
  };
  std::uint32_t id = 0;
  for (const Case& c : cases) {
    auto callsTable = factory_.Closed("Calls");
    auto namesTable = factory_.Closed("Names");
    callsTable->OpenTable();
    namesTable->OpenTable();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(Append(*callsTable, ++id, c.earlierDurable)) << c.what;
      ASSERT_TRUE(Append(*namesTable, id, c.earlierDurable)) << c.what;
    }
    if (c.reopen) {
      callsTable = factory_.Closed("Calls");
      namesTable = factory_.Closed("Names");
      callsTable->OpenTable();
      namesTable->OpenTable();
    }
    disk_.Start(folder_.Path());
    if (c.transaction) {
      ASSERT_TRUE(CommitBoth({callsTable.get(), namesTable.get()}, cursor_, ++id, true)) << c.what;
    } else {
      ASSERT_TRUE(Append(*callsTable, ++id, true)) << c.what;
    }
    const std::vector<std::string> ops = disk_.ops;
    disk_ = {};
    const auto isSync = [](const std::string& op) { return op.starts_with("S "); };
    const auto entry = std::find_if(ops.begin(), ops.end(),
                                    [](const std::string& op) { return op.starts_with("W ") && op.ends_with(".JNL"); });
    ASSERT_NE(entry, ops.end()) << c.what;
    std::set<std::string> before;
    std::copy_if(ops.begin(), entry, std::inserter(before, before.end()), isSync);
    EXPECT_EQ(before, c.syncsBeforeEntry) << c.what;
    // After the entry: each journal, the commit record of a transaction, and the data and index file of each table.
    const auto syncs = static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), isSync));
    EXPECT_EQ(syncs, c.syncsBeforeEntry.size() + (c.transaction ? 7 : 3)) << c.what;
    const auto folderSyncs = std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op[0] == 'D'; });
    EXPECT_EQ(folderSyncs, c.folderSyncs) << c.what;
    if (c.transaction) {
      // The commit record's name is on the disk before any table file is written.
      const auto record = std::find_if(ops.begin(), ops.end(), [](const std::string& op) {
        return op.starts_with("D ") && op.ends_with(".JCR");
      });
      const auto tableWrite = std::find_if(ops.begin(), ops.end(), [](const std::string& op) {
        return op.starts_with("W ") && (op.ends_with(".DAT") || op.ends_with(".IDX"));
      });
      EXPECT_LT(record, tableWrite) << c.what;
    }
  }
}

// A power cut anywhere from a durable change's journal sync on, after flushes that were not durable, the disk
// keeping only what was synced: the table opened again is as after those flushes (a cut before the entry was
// synced, which the flushes' writes were before it), or as after the durable change too (its entry replayed over
// the files), never a page that is neither: not through the entry, nor through the stale entry of the durable
// change before, which its unsynced emptying left on the disk.
TEST_F(Journal, APowerCutInADurableChangeAfterUnsyncedFlushesLeavesTheTableAsBeforeOrAfterIt) {
  {
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    ASSERT_TRUE(Append(*table, 1, true));
  }
  ASSERT_FALSE(JournalExists());
  const std::string data = FileBytes(folder_ / "Calls.DAT");
  const std::string index = FileBytes(folder_ / "Calls.IDX");
  for (int cut = 1;; ++cut) {
    ASSERT_LT(cut, 16);
    // From one durable row: a durable flush, whose emptied journal the disk still holds as its entry, four flushes
    // that are not durable, then a durable one whose power is cut at the `cut`-th sync from its entry's write on.
    std::ofstream(folder_ / "Calls.DAT", std::ios::binary | std::ios::trunc) << data;
    std::ofstream(folder_ / "Calls.IDX", std::ios::binary | std::ios::trunc) << index;
    std::filesystem::remove(folder_ / "Calls.JNL");
    auto table = factory_.Closed("Calls");
    table->OpenTable();
    disk_.Start(folder_.Path());
    ASSERT_TRUE(Append(*table, 2, true));
    for (std::uint32_t id = 3; id <= 6; ++id) ASSERT_TRUE(Append(*table, id));
    const std::string unsynced = Files();
    disk_.cutAtSync = cut;
    const bool returned = Append(*table, 7, true);
    table.reset();
    // What the writes that went through left: the durable change carried out, or not begun on the table files.
    const std::string written = Files();
    const bool begun = written != unsynced;
    if (returned) {
      disk_ = {};
      EXPECT_EQ(Records(), 7u);
      // The journal's, the data file's and the index file's.
      EXPECT_EQ(cut, 4);
      break;
    }
    disk_.PowerCut();
    EXPECT_EQ(Records(), begun ? 7u : 6u) << "cut at sync " << cut;
    EXPECT_TRUE(Files() == written) << "cut at sync " << cut << ": a page neither before nor after the change";
    EXPECT_EQ(begun, cut > 1) << "cut at sync " << cut;
  }
}

// A power cut anywhere in a durable transaction over two tables, the disk keeping only the bytes and names that were
// synced: both tables opened again hold the transaction or neither does, and one that returned is in both. The
// journals are made by the transaction itself, and the commit record's name is what commits their entries: lost, a
// cut after one table's files were synced would leave that table with the transaction and the other without.
TEST_F(Journal, APowerCutInADurableTransactionLeavesBothTablesAsBeforeOrBothAsAfterIt) {
  factory_.Create("Names", Spec());
  std::uint32_t expected = 0;
  for (int cut = 1;; ++cut) {
    ASSERT_LT(cut, 24);
    bool returned = false;
    {
      auto calls = factory_.Closed("Calls");
      auto names = factory_.Closed("Names");
      calls->OpenTable();
      names->OpenTable();
      disk_.Start(folder_.Path());
      disk_.cutAtSync = cut;
      returned = CommitBoth({calls.get(), names.get()}, cursor_, expected + 1, true);
    }
    if (returned) {
      disk_ = {};
      EXPECT_EQ(Records("Calls"), expected + 1);
      EXPECT_EQ(Records("Names"), expected + 1);
      // Two journals with their names, the commit record with its name, the data and index file of each table, and
      // the folder once the record is removed.
      EXPECT_EQ(cut, 12);
      break;
    }
    disk_.PowerCut();
    const std::uint32_t calls = Records("Calls");
    EXPECT_EQ(Records("Names"), calls) << "cut at sync " << cut;
    EXPECT_TRUE(calls == expected || calls == expected + 1) << "cut at sync " << cut;
    expected = calls;
  }
}

TEST_F(Journal, AWriterRecoversAtItsNextLockWhatAnotherTableObjectLeft) {
  auto survivor = factory_.Closed("Calls");
  survivor->OpenTable();
  ASSERT_TRUE(Append(*survivor, 1));
  LeavePendingJournal(2);
  ASSERT_TRUE(Append(*survivor, 3));
  survivor->CloseTable(false);
  EXPECT_EQ(Records(), 3u);
}

TEST_F(Journal, AReaderRecoversAtItsNextLockWhatAnotherTableObjectLeftInAFolderLongUnchanged) {
  // An hour on, the folder's listing is kept between the reader's looks for a journal; the writer named the table in
  // other letters, so the reader finds the journal only in the listing.
  qv::VirtualClock hourLater(qv::SystemClock().Now() + 1.0 / 24);
  qv::ScopedClock clock(hourLater);
  auto reader = factory_.Closed("Calls");
  reader->OpenTable();
  for (int look = 0; look < 2; ++look) {
    reader->ReadLockTable();
    reader->ReadUnlockTable();
  }
  LeavePendingJournal(1, "CALLS");
  reader->ReadLockTable();
  reader->ReadUnlockTable();
  EXPECT_EQ(JournalSize("CALLS"), 0) << "the reader's lock replayed the journal";
  EXPECT_EQ(reader->IndexFile().GetActualRecordCount(), 1u);
  reader->CloseTable(false);
  EXPECT_EQ(Records(), 1u);
}

TEST_F(Journal, AnEmptyJournalGoesWithItsLastUser) {
  auto first = factory_.Closed("Calls");
  auto second = factory_.Closed("Calls");
  first->OpenTable();
  second->OpenTable();
  ASSERT_TRUE(Append(*first, 1));
  ASSERT_TRUE(Append(*second, 2));
  ASSERT_TRUE(JournalExists());
  first->CloseTable(false);
  EXPECT_TRUE(JournalExists()) << "the other table object still uses it";
  second->CloseTable(false);
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(Records(), 2u);
}

TEST_F(Journal, AWriterWhoseJournalAnotherProcessDeletedRecoversTheNewOne) {
  auto survivor = factory_.Closed("Calls");
  survivor->OpenTable();
  ASSERT_TRUE(Append(*survivor, 1));
  // Another process's close deleted the empty journal the survivor holds open; then a third writer died between
  // a new journal and the files.
  ASSERT_TRUE(std::filesystem::remove(folder_ / "Calls.JNL"));
  LeavePendingJournal(2);
  ASSERT_TRUE(Append(*survivor, 3));
  survivor->CloseTable(false);
  EXPECT_EQ(Records(), 3u);
  EXPECT_FALSE(JournalExists());
}

TEST_F(Journal, AReadOnlyOpenerOfAPendingJournalNeedsAWriter) {
  LeavePendingJournal(1);
  {
    auto reader = factory_.Closed("Calls");
    reader->SetReadOnly(true);
    try {
      reader->OpenTable();
      ADD_FAILURE() << "the read-only open went on";
    } catch (const ENOVRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), NOVRIX_NEEDSRECOVERY);
      EXPECT_NE(std::string(e.what()).find("needs recovery by a writer"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("Calls"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Records(), 1u) << "a writer recovers it";
  auto reader = factory_.Closed("Calls");
  reader->SetReadOnly(true);
  EXPECT_NO_THROW(reader->OpenTable());
}

// The independent checker on the journal: an empty one passes; a pending entry is a table that a writer must
// recover (seen from its data file too); a cut entry and a changed byte are found.
TEST_F(Journal, TheCheckerReportsAPendingEntryAndChecksItsLayoutAndChecksum) {
  if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  LeavePendingJournal(1);
  const std::string entry = FileBytes(folder_ / "Calls.JNL");
  ASSERT_GT(entry.size(), 64u);
  std::string changed = entry;
  changed[entry.size() - 20] = static_cast<char>(changed[entry.size() - 20] ^ 1);
  struct Case {
    const char* what;
    std::string journal;
    const char* file;
    const char* report;
  };
  const Case cases[] = {
      {"a pending entry", entry, "Calls.JNL", "needs recovery by a writer"},
      {"a pending entry, from the data file", entry, "Calls.DAT", "the journal beside it is not empty"},
      {"a cut entry", entry.substr(0, entry.size() - 1), "Calls.JNL", "(incomplete)"},
      {"a cut header", entry.substr(0, 20), "Calls.JNL", "no entry header (an incomplete entry)"},
      {"a changed byte", changed, "Calls.JNL", "CRC-32 does not match"},
      {"an empty journal", "", "Calls.JNL", nullptr},
      {"an emptied journal", std::string(8, '\0') + entry.substr(8), "Calls.JNL", nullptr},
      {"an emptied journal, from the data file", std::string(8, '\0') + entry.substr(8), "Calls.DAT", nullptr},
  };
  for (const Case& c : cases) {
    std::ofstream(folder_ / "Calls.JNL", std::ios::binary | std::ios::trunc) << c.journal;
    const std::string command = QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " " + folder_.Path() + "/" + c.file +
                                " > " + folder_.Path() + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string report = FileBytes(folder_ / "out.txt");
    EXPECT_EQ(status == 0, c.report == nullptr) << c.what << ":\n" << report;
    if (c.report != nullptr) {
      EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ":\n" << report;
    }
  }
}

TEST_F(Journal, ATransactionOverTwoTablesCommitsAllOrNone) {
  factory_.Create("Names", Spec());
  struct Case {
    const char* what;
    Faults faults;
    std::uint32_t records;
    bool returns;
  };
  const Case cases[] = {
      {"a cut journal write", {40, false, -1}, 0, false},
      {"a failed commit record", {-1, true, -1}, 0, false},
      {"a stop after the commit record", {-1, false, 0}, 1, false},
      {"a stop after one table's files", {-1, false, 6}, 1, false},
      {"a stop emptying the last journal", {-1, false, -1, -1, 1}, 1, false},
      {"no fault", {}, 1, true},
  };
  std::uint32_t expected = 0;
  std::uint32_t id = 0;
  for (const Case& c : cases) {
    faults_ = c.faults;
    {
      auto calls = factory_.Closed("Calls");
      auto names = factory_.Closed("Names");
      calls->OpenTable();
      names->OpenTable();
      const bool returned = CommitBoth({calls.get(), names.get()}, cursor_, ++id);
      EXPECT_EQ(returned, c.returns) << c.what;
      if (returned) {
        // A commit that returned is in both tables' files while the tables are still open.
        EXPECT_EQ(Records("Calls"), expected + c.records) << c.what;
        EXPECT_EQ(Records("Names"), expected + c.records) << c.what;
      }
    }
    faults_ = {};
    expected += c.records;
    EXPECT_EQ(Records("Calls"), expected) << c.what;
    EXPECT_EQ(Records("Names"), expected) << c.what;
    EXPECT_EQ(JournalSize("Calls") + JournalSize("Names"), 0) << c.what;
    EXPECT_EQ(CommitRecords(), 0u) << c.what << ": the commit record went with the last journal";
  }
}

// The recovery of a transaction stopped after its commit record, both journals holding their entries. A failure
// on the way (the commit record unreadable for the first table, the emptying of the last journal cut) raises; the
// tables opened again keep the transaction whole, and no commit record is left behind: recovery removes it while
// the last journal naming it still holds its entry.
TEST_F(Journal, ARecoveryThatFailsOnTheWayKeepsTheTransactionAndLeavesNoCommitRecord) {
  factory_.Create("Names", Spec());
  struct Case {
    const char* what;
    Faults calls;
    Faults names;
  };
  const Case cases[] = {
      {"no fault", {}, {}},
      {"an unreadable commit record", {.recordReads = true}, {}},
      {"a stop emptying the last journal", {}, {.emptyings = 0}},
  };
  std::uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(LeaveCommittedTransaction(++id));
    for (const auto& [name, faults] : {std::pair<std::string, Faults>{"Calls", c.calls}, {"Names", c.names}}) {
      auto table = factory_.Closed(name);
      faults_ = faults;
      try {
        table->OpenTable();
      } catch (const ENOVRIXEngineError&) {
        // Raised by the fault; the next open recovers.
      }
      faults_ = {};
    }
    EXPECT_EQ(Records("Calls"), id) << c.what;
    EXPECT_EQ(Records("Names"), id) << c.what;
    EXPECT_EQ(JournalSize("Calls") + JournalSize("Names"), 0) << c.what;
    EXPECT_EQ(CommitRecords(), 0u) << c.what;
  }
}

// A commit record the disk cannot show (here a loop of links where it stands) is not taken for a missing one: the
// recovery raises and leaves both entries, which the next opens, with the record back, apply. Taken for missing, the
// record's absence had the entry dropped as never committed.
TEST_F(Journal, ACommitRecordTheDiskCannotShowIsNotTakenForAMissingOne) {
  factory_.Create("Names", Spec());
  ASSERT_NO_FATAL_FAILURE(LeaveCommittedTransaction(1));
  std::filesystem::path record;
  for (const auto& file : std::filesystem::directory_iterator(folder_.Path())) {
    if (file.path().extension() == ".JCR") record = file.path();
  }
  std::filesystem::path kept = record;
  kept += ".kept";
  std::filesystem::rename(record, kept);
  std::filesystem::create_symlink(record.filename(), record);
  {
    auto calls = factory_.Closed("Calls");
    EXPECT_THROW(calls->OpenTable(), ENOVRIXEngineError);
  }
  EXPECT_GT(JournalSize("Calls"), 0) << "the committed entry was dropped";
  std::filesystem::remove(record);
  std::filesystem::rename(kept, record);
  EXPECT_EQ(Records("Calls"), 1u);
  EXPECT_EQ(Records("Names"), 1u);
  EXPECT_EQ(CommitRecords(), 0u);
}

// Another journal of the transaction, unreadable while the first table recovers: the open raises before anything
// is written, so the files, both entries and the commit record stay as they were, and the next opens recover the
// whole transaction. Taken for an empty journal, it had the record removed and the other table's part dropped.
TEST_F(Journal, AnUnreadableJournalOfTheTransactionLeavesEveryPartForTheNextRecovery) {
  factory_.Create("Names", Spec());
  ASSERT_NO_FATAL_FAILURE(LeaveCommittedTransaction(1));
  const auto state = [&] {
    return Files("Calls") + Files("Names") + FileBytes(folder_ / "Calls.JNL") + FileBytes(folder_ / "Names.JNL");
  };
  const std::string before = state();
  {
    auto calls = factory_.Closed("Calls");
    faults_.unreadable = "/Names.JNL";
    EXPECT_THROW(calls->OpenTable(), ENOVRIXEngineError);
    faults_ = {};
  }
  EXPECT_TRUE(state() == before) << "the failed recovery changed a file";
  EXPECT_EQ(CommitRecords(), 1u);
  EXPECT_EQ(Records("Calls"), 1u);
  EXPECT_EQ(Records("Names"), 1u);
  EXPECT_EQ(JournalSize("Calls") + JournalSize("Names"), 0);
  EXPECT_EQ(CommitRecords(), 0u);
}

// Another journal of the transaction held open exclusively past the wait (by a close that looks whether it may
// delete it, or a table open exclusively), in another process or in this one: the first table recovers its part
// and keeps the commit record, which the held journal's own recovery finds and then removes. Taken for an empty
// journal, the held one lost its part.
TEST_F(Journal, AJournalOfTheTransactionHeldExclusivelyKeepsTheCommitRecordForItsOwnRecovery) {
  factory_.Create("Names", Spec());
  qv::VirtualClock clock;
  qv::ScopedClock scopedClock(clock);
  const String names = folder_.Path() + "/Names.JNL";
  std::uint32_t id = 0;
  for (const bool inThisProcess : {false, true}) {
    SCOPED_TRACE(inThisProcess ? "held in this process" : "held by another process");
    ASSERT_NO_FATAL_FAILURE(LeaveCommittedTransaction(++id));
    {
      TFileHandler held;
      held.FileName = names;
      held.Exclusive = true;
      qv::OSHandle other = qv::kInvalidOSHandle;
      if (inThisProcess) {
        held.OpenFile();
      } else {
        other = qv::OSFileOpen(names, qv::kOSShareExclusive | qv::kOSAccessRead, false);
        ASSERT_NE(other, qv::kInvalidOSHandle);
      }
      auto calls = factory_.Closed("Calls");
      EXPECT_NO_THROW(calls->OpenTable());
      if (other != qv::kInvalidOSHandle) qv::OSFileClose(other);
    }
    EXPECT_EQ(JournalSize("Calls"), 0);
    EXPECT_GT(JournalSize("Names"), 0);
    EXPECT_EQ(CommitRecords(), 1u);
    EXPECT_EQ(Records("Names"), id);
    EXPECT_EQ(Records("Calls"), id);
    EXPECT_EQ(JournalSize("Names"), 0);
    EXPECT_EQ(CommitRecords(), 0u);
  }
}

// How an open of the table ended: "ok", or "err" and the engine error.
std::string OpenOutcome(TDataTable& table) {
  try {
    table.OpenTable();
    return "ok";
  } catch (const ENOVRIXEngineError& e) {
    return "err " + std::to_string(e.ErrorCode());
  }
}

// Two recoveries of one transaction at once, one per table, in one process or two: the second reaches the commit
// record after the first looked at the other journal and before it emptied its own. The second waits for the first
// (here it cannot, as the first waits for it, and times out at once on the virtual clock); the table's next open
// finds the first's journal emptied and removes the record. Without the wait each found the other's entry still
// there, and the record stayed behind with no journal naming it.
TEST_F(Journal, TwoRecoveriesOfOneTransactionAtOnceLeaveNoCommitRecord) {
  factory_.Create("Names", Spec());
  qv::VirtualClock clock;
  qv::ScopedClock scopedClock(clock);
  directory_.settings.InternalLockTries = 2;
  const std::string folder = folder_.Path() + "/";
  std::uint32_t id = 0;
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "in another process" : "in this process");
    // Forked before this process opens the tables.
    std::unique_ptr<qv::testing::ChildProcess> child;
    if (otherProcess) {
      child = std::make_unique<qv::testing::ChildProcess>([folder](const std::string&) {
        TFileList files(std::make_unique<TFileFactory>());
        SetFileList(&files);
        qv::VirtualClock childClock;
        qv::SetClock(&childClock);
        testing::FakeDirectory directory(folder);
        directory.settings.InternalLockTries = 2;
        testing::TableFactory factory(directory, false);
        return OpenOutcome(*factory.Closed("Names"));
      });
    }
    ASSERT_NO_FATAL_FAILURE(LeaveCommittedTransaction(++id));
    std::string second;
    faults_.beforeEmptying = [&](const String& name) {
      if (!second.empty() || !HasExtension(name, "/Calls.JNL")) return;
      second = otherProcess ? child->Ask("recover") : OpenOutcome(*factory_.Closed("Names"));
    };
    {
      auto calls = factory_.Closed("Calls");
      calls->OpenTable();
    }
    faults_ = {};
    EXPECT_EQ(second, "err " + std::to_string(NOVRIX_LOCKTIMEOUT));
    EXPECT_EQ(Records("Calls"), id);
    EXPECT_EQ(Records("Names"), id);
    EXPECT_EQ(JournalSize("Calls") + JournalSize("Names"), 0);
    EXPECT_EQ(CommitRecords(), 0u);
  }
}

// A transaction that changes far more than the cache budget holds. The table's caches stay within the budget, the
// changes that do not fit wait in a spill file in the private folder, reads of the table's own changes find them
// there, and no reader of the files sees any of them. The commit writes them as one journal entry in chunks: a cut
// of the entry leaves the table as before, a stop anywhere after it as after (the entry replays at the next open),
// and the files are then those of the same transaction within a budget that holds it. A rollback drops them.
class SpilledTransaction : public Journal {
protected:
  static constexpr std::uint32_t kCalls = 8000;
  static constexpr std::size_t kBudget = std::size_t{64} << 10;

  // Appends calls 1 to kCalls in one transaction and changes the note of two early ones (read back from the
  // spill), then runs `beforeEnd` and commits or rolls back; false when a write failed.
  bool Run(TDataTable& table, bool commit, const std::function<void()>& beforeEnd) {
    try {
      const std::array<TDataTable*, 1> tables = {&table};
      StartTransaction(tables);
      testing::RecordWriter writer(table, cursor_);
      testing::Row note;
      note.fields[3] = "changed";
      for (std::uint32_t id = 1; id <= kCalls; ++id) {
        table.WriteLockTable();
        writer.Append(Call(id));
        if (id == kCalls) {
          writer.Modify(1, note);
          writer.Modify(kCalls / 3, note);
        }
        table.FlushBuffers(false, true, true, true, false);
        table.WriteUnlockTable();
      }
      beforeEnd();
      if (commit) {
        CommitTransaction(tables, true, false);
      } else {
        RollbackTransaction(tables);
      }
      return true;
    } catch (const ENOVRIXEngineError&) {
      return false;
    }
  }

  // The records and index pages of the table's files, without their headers (which carry times and stamps).
  std::string Contents(const std::string& name) {
    auto table = factory_.Closed(name);
    table->OpenTable();
    const auto dataStart = static_cast<std::size_t>(DataOffsetOf(table->DataFile().GetFieldCount()));
    table->CloseTable(false);
    return FileBytes(folder_ / (name + ".DAT")).substr(dataStart) + FileBytes(folder_ / (name + ".IDX")).substr(kIndexPageSize);
  }

  std::size_t Spills() {
    std::size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(private_)) count += file.path().extension() == ".SPL";
    return count;
  }

  // The files of the transaction committed within a budget that holds it (table "Plain"); empty when it failed.
  std::string ContentsWithinTheBudget() {
    factory_.Create("Plain", Spec());
    auto plain = factory_.Closed("Plain");
    plain->OpenTable();
    if (!Run(*plain, true, [] {})) return {};
    plain.reset();
    return Contents("Plain");
  }

  std::filesystem::path private_ = folder_ / "private";
};

TEST_F(SpilledTransaction, StaysWithinTheBudgetAndCommitsOrRollsBackWhole) {
  const std::string expected = ContentsWithinTheBudget();
  ASSERT_FALSE(expected.empty());
  std::filesystem::create_directory(private_);
  directory_.settings.PrivateDir = private_.string();
  directory_.settings.CacheMemoryBudget = kBudget;

  struct Case {
    const char* what;
    Faults faults;
    bool commit;
    bool committed;
  };
  const Case cases[] = {
      {"a rollback", {}, false, false},
      {"the entry's first chunk cut", {0, false, -1}, true, false},
      {"the entry's first chunk cut short", {4000, false, -1}, true, false},
      {"a stop after the entry", {-1, false, 0}, true, true},
      {"a stop among the table writes", {-1, false, 3}, true, true},
      {"no fault", {}, true, true},
  };
  for (const Case& c : cases) {
    factory_.Create("Calls", Spec());
    std::int64_t entry = 0;
    {
      auto calls = factory_.Closed("Calls");
      calls->OpenTable();
      const bool returned = Run(*calls, c.commit, [&] {
        EXPECT_EQ(Spills(), 1u) << c.what;
        EXPECT_LE(TCacheBudget::Instance().Used(), kBudget) << c.what;
        const TDataFile& data = calls->DataFile();
        EXPECT_LE(calls->DataFile().Cache().Count() * data.GetRecordSize(),
                  directory_.settings.MaxTableDataBufferSize + kBudget)
            << c.what;
        // The index pages: the floors of the three indexes (the primary, ByNumber and "Sys Deleted") and the budget.
        std::size_t pages = 0;
        for (std::uint8_t slot = 0; slot < kIndexSlotCount; ++slot) pages += calls->IndexFile().Cache().Count(slot);
        EXPECT_LE(pages * kIndexPageSize, 3 * directory_.settings.MaxTableIndexBufferSize + kBudget) << c.what;
        auto reader = factory_.Closed("Calls");
        reader->OpenTable();
        EXPECT_EQ(reader->DataFile().GetPhysicalRecordsUsed(), 0u) << c.what;
        faults_ = c.faults;
      });
      EXPECT_EQ(returned, c.faults.journalBytes < 0 && c.faults.tableWrites < 0) << c.what;
      entry = JournalSize();
    }
    faults_ = {};
    EXPECT_EQ(Spills(), 0u) << c.what << ": the spill goes with the transaction";
    EXPECT_EQ(Records(), c.committed ? kCalls : 0u) << c.what;
    if (c.committed) {
      EXPECT_TRUE(Contents("Calls") == expected) << c.what << ": the files differ from the transaction's within the budget";
      // The entry ran over more than one chunk.
      if (c.faults.tableWrites == 0) {
        EXPECT_GT(entry, std::int64_t{1} << 20) << c.what;
      }
    }
    EXPECT_EQ(JournalSize(), 0) << c.what;
  }
}


// While a transaction's writes spill, an index filled in key order (the primary, by ID) holds a sixteenth of the
// budget in pages and sends the least recently used beyond it to the spill; an index whose keys spread over it (the
// numbers as text) reads its pages back and then grows from the budget as before. The files are those of the same
// transaction with every page kept in memory, and a rollback leaves the table empty.
TEST_F(SpilledTransaction, AnIndexFilledInKeyOrderHoldsItsShareOfTheBudgetWhileItsWritesSpill) {
  factory_.Create("Plain", Spec());
  std::size_t wholeIndex = 0;
  {
    auto plain = factory_.Closed("Plain");
    plain->OpenTable();
    ASSERT_TRUE(Run(*plain, true, [&] { wholeIndex = plain->IndexFile().Cache().Count(kPrimarySlot); }));
  }
  const std::string expected = Contents("Plain");
  std::filesystem::create_directory(private_);
  directory_.settings.PrivateDir = private_.string();
  // A 64th of 8 MiB: 16 pages of the budget's 8 KiB, beside the floor of 2; a slot may pass it by one growth step
  // of 4 while nothing can be evicted.
  directory_.settings.CacheMemoryBudget = std::size_t{8} << 20;
  const std::size_t held = directory_.settings.MaxTableIndexBufferSize / (2 * kIndexPageSize) + 16 + 4;
  ASSERT_GT(wholeIndex, held) << "the primary index outgrows its share";

  for (const bool commit : {true, false}) {
    factory_.Create("Calls", Spec());
    {
      auto calls = factory_.Closed("Calls");
      calls->OpenTable();
      EXPECT_TRUE(Run(*calls, commit, [&] {
        const TIndexPageCache& cache = calls->IndexFile().Cache();
        EXPECT_LE(cache.Count(kPrimarySlot), held) << commit;
        EXPECT_GT(cache.Count(1), held) << commit << ": ByNumber reads its pages back and grows";
        EXPECT_EQ(Spills(), 1u) << commit;
      }));
    }
    EXPECT_EQ(Spills(), 0u) << commit;
    EXPECT_EQ(Records(), commit ? kCalls : 0u);
    if (commit) {
      EXPECT_TRUE(Contents("Calls") == expected) << "the files differ from the transaction's in memory";
    }
    EXPECT_EQ(JournalSize(), 0) << commit;
  }
}

// Where the private folder takes no spill file (a path under a file, which nobody can make; a folder without write
// permission) or the spill file fails after some writes, the transaction keeps what it cannot spill in memory and
// commits whole: the files are those of the same transaction within a budget that holds it.
TEST_F(SpilledTransaction, KeepsInMemoryWhatTheSpillFileCannotTake) {
  const std::string expected = ContentsWithinTheBudget();
  ASSERT_FALSE(expected.empty());
  std::filesystem::create_directory(private_);
  const std::filesystem::path locked = folder_ / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  directory_.settings.CacheMemoryBudget = kBudget;

  struct Case {
    const char* what;
    std::filesystem::path folder;
    int spillWrites;
  };
  const Case cases[] = {
      {"a private folder under a file", std::filesystem::path(folder_ / "Plain.DAT") / "private", -1},
      {"a private folder without write permission", locked, -1},
      {"a spill file whose first write fails", private_, 0},
      {"a spill file that fails after a few writes", private_, 5},
  };
  for (const Case& c : cases) {
    // Permission bits bind no superuser.
    if (c.folder == locked && geteuid() == 0) continue;
    directory_.settings.PrivateDir = c.folder.string();
    factory_.Create("Calls", Spec());
    {
      auto calls = factory_.Closed("Calls");
      calls->OpenTable();
      faults_.spillWrites = c.spillWrites;
      EXPECT_TRUE(Run(*calls, true, [] {})) << c.what;
    }
    faults_ = {};
    EXPECT_EQ(Spills(), 0u) << c.what << ": the spill goes with the transaction";
    EXPECT_EQ(Records(), kCalls) << c.what;
    EXPECT_TRUE(Contents("Calls") == expected) << c.what << ": the files differ from the transaction's within the budget";
    EXPECT_EQ(JournalSize(), 0) << c.what;
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}
} // namespace
} // namespace novrix
