// What the call log costs in the engine: appending calls through a cursor (each append takes the table's write
// lock, inserts the keys of both indexes and "Sys Deleted", writes the record and flushes), and reading the log
// newest first along its descending primary index; and what one large memo costs to rewrite shorter and to free.
// The tables live in a fresh folder under /tmp. Beside the figures each reports the counters of the table's caches
// (bench/cache_counts.h): one iteration's for a table made per iteration, else per iteration over the timed loop.
// Run one family with `engine_bench --benchmark_filter=Append`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/data_session.h"
#include "engine/core/read_run.h"
#include "bench/cache_counts.h"
#include "bench/peak_rss.h"
#include "engine/core/tests/call_log_table.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/rtl/dates.h"

namespace novrix {
namespace {

// Items per second and the process's peak RSS so far (run one benchmark per process to read it per workload).
void Report(benchmark::State& state, int count) {
  state.SetItemsProcessed(state.iterations() * count);
  bench::ReportPeakResident(state);
}

TCacheCounters CacheCounts(TDataCursor& cursor) { return cursor.Table()->GetCacheCounters(); }

// A folder of its own with one session and directory; removed at the end.
class CallLogFolder {
public:
  CallLogFolder() {
    char pattern[] = "/tmp/novrix-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = std::string(pattern) + "/";
    session_ = std::make_unique<TDataSession>(false);
    directory_ = &session_->OpenDataDirectory("Log", folder_, false);
  }
  ~CallLogFolder() {
    cursors_.clear();
    session_.reset();
    std::filesystem::remove_all(folder_);
  }
  CallLogFolder(const CallLogFolder&) = delete;
  CallLogFolder& operator=(const CallLogFolder&) = delete;

  TDataSession& Session() { return *session_; }
  TDataDirectory& Directory() { return *directory_; }

  // A new, empty call log and an open cursor on it.
  TDataCursor& NewLog(const std::string& name) {
    if (!testing::CreateCallLog(*directory_, name)) throw std::runtime_error("create failed");
    return OpenTable(name);
  }

  // A new, empty table of an integer key and a memo, and an open cursor on it.
  TDataCursor& NewMemoTable(const std::string& name) {
    testing::TableSpec spec;
    spec.Fields = {testing::MakeField("Number", kFieldTypeInteger), testing::MakeField("Memo", kFieldTypeBlob, 0, 22)};
    spec.PrimaryKey = {1};
    TDataTable* table = nullptr;
    if (directory_->CreateDataTable(name, testing::TableFactory::Layout(spec), false, false, table) != 0)
      throw std::runtime_error("create failed");
    table->FlushBuffers(false, true, true, true, false);
    directory_->CloseDataTable(*table, false, false, false);
    return OpenTable(name);
  }

private:
  TDataCursor& OpenTable(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }

  std::string folder_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// Calls a minute apart from 2004-01-01, numbers from a small set as a household's callers are.
void AppendCalls(TDataCursor& log, int count, int first) {
  const TDateTime start = qv::EncodeDate(2004, 1, 1);
  for (int i = first; i < first + count; ++i) {
    auto call = testing::CallRecord(log, start + i / 1440.0, "030" + std::to_string(i % 97), "Caller", 2);
    log.AppendRecord(call, true);
  }
}

// Appends `range(0)` calls to a new log per iteration.
void BM_AppendCalls(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CallLogFolder folder;
  int table = 0;
  TDataCursor* last = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    TDataCursor& log = folder.NewLog("log" + std::to_string(table++));
    state.ResumeTiming();
    AppendCalls(log, count, 0);
    last = &log;
  }
  Report(state, count);
  if (last != nullptr) bench::ReportCacheCounters(state, CacheCounts(*last), false);
}
BENCHMARK(BM_AppendCalls)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The journal's cost: `range(0)` calls appended to a new log, each its own change and flush (range(2) 0) or all in
// one transaction (1); range(1) 1 = durable (every flush synced: the session's forced buffer flush, or a commit with
// the OS flush). The NoJournal twin runs the same with the session's journal switched off, a setting kept only
// for this comparison.
void AppendJournaled(benchmark::State& state, bool journal) {
  const int count = static_cast<int>(state.range(0));
  const bool durable = state.range(1) != 0;
  const bool transaction = state.range(2) != 0;
  CallLogFolder folder;
  folder.Session().CacheSettings().WriteJournal = journal;
  if (durable && !transaction) folder.Session().SetForceBufferFlush(true);
  int table = 0;
  TDataCursor* last = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    TDataCursor& log = folder.NewLog("log" + std::to_string(table++));
    state.ResumeTiming();
    if (transaction) folder.Directory().StartTransaction(true);
    AppendCalls(log, count, 0);
    if (transaction) folder.Directory().CommitTransaction(true, durable, true);
    last = &log;
  }
  Report(state, count);
  if (last != nullptr) bench::ReportCacheCounters(state, CacheCounts(*last), false);
}

void BM_AppendJournaled(benchmark::State& state) { AppendJournaled(state, true); }
void BM_AppendJournaledNoJournal(benchmark::State& state) { AppendJournaled(state, false); }
void JournalArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"calls", "durable", "transaction"});
  b->Args({10'000, 0, 0})->Args({10'000, 1, 0})->Args({100'000, 0, 1})->Args({100'000, 1, 1});
  b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->MeasureProcessCPUTime()->UseRealTime();
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_AppendJournaled)->Apply(JournalArgs);
BENCHMARK(BM_AppendJournaledNoJournal)->Apply(JournalArgs);

// Reads a log of `range(0)` calls newest first, every record copied out.
void BM_ScanNewestFirst(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CallLogFolder folder;
  TDataCursor& log = folder.NewLog("log");
  AppendCalls(log, count, 0);
  std::vector<std::uint8_t> record(log.RecordSize(), 0);
  const TCacheCounters before = CacheCounts(log);
  for (auto _ : state) {
    log.SetToBegin();
    int read = 0;
    while (log.GetNextRecord(record) == 0) ++read;
    if (read != count) state.SkipWithError("the scan missed records");
  }
  Report(state, count);
  bench::ReportCacheCounters(state, CacheCounts(log) - before, true);
}
BENCHMARK(BM_ScanNewestFirst)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same scan inside one read run: one look at the stamps per scan instead of one per step.
void BM_ScanNewestFirstInOneRun(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CallLogFolder folder;
  TDataCursor& log = folder.NewLog("log");
  AppendCalls(log, count, 0);
  std::vector<std::uint8_t> record(log.RecordSize(), 0);
  const TCacheCounters before = CacheCounts(log);
  for (auto _ : state) {
    const TReadRun run(log);
    log.SetToBegin();
    int read = 0;
    while (log.GetNextRecord(record) == 0) ++read;
    if (read != count) state.SkipWithError("the scan missed records");
  }
  Report(state, count);
  bench::ReportCacheCounters(state, CacheCounts(log) - before, true);
}
BENCHMARK(BM_ScanNewestFirstInOneRun)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

constexpr std::uint16_t kMemoField = 2;

// Appends one record whose memo holds `bytes` bytes; the cursor stands on it.
std::vector<std::uint8_t> AppendMemo(TDataCursor& table, std::int64_t bytes) {
  std::vector<std::uint8_t> record(table.RecordSize(), 0);
  const std::int32_t number = 1;
  std::vector<std::uint8_t> key(4);
  std::memcpy(key.data(), &number, sizeof number);
  table.PutField(1, record, key, false, false);
  std::int32_t size = 0;
  const std::vector<std::uint8_t> memo(static_cast<std::size_t>(bytes), 'm');
  if (table.OpenBlob(kMemoField, record, 2, false, true, size) != 0 ||
      table.PutBlob(kMemoField, record, 0, bytes, memo, false) != 0)
    throw std::runtime_error("memo write failed");
  table.AppendRecord(record, true);
  table.GetCurrentRecord(record);
  return record;
}

// A memo of `range(0)` MB written, then per iteration cut to a tenth (the surplus chain freed) and written whole
// again. Linear in the memo's size: a 16 MB memo takes about 16 times as long as a 1 MB one.
void BM_MemoRewrite(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) << 20;
  CallLogFolder folder;
  TDataCursor& table = folder.NewMemoTable("memos");
  std::vector<std::uint8_t> record = AppendMemo(table, bytes);
  const std::vector<std::uint8_t> memo(static_cast<std::size_t>(bytes), 'n');
  const TCacheCounters before = CacheCounts(table);
  for (auto _ : state) {
    for (const std::int64_t length : {bytes / 10, bytes}) {
      std::int32_t size = 0;
      if (table.OpenBlob(kMemoField, record, 2, false, false, size) != 0 ||
          table.TruncateBlob(kMemoField, record, 0, false) != 0 ||
          table.PutBlob(kMemoField, record, 0, length, memo, false) != 0)
        state.SkipWithError("memo rewrite failed");
      table.ModifyRecord(record, true, true);
      table.GetCurrentRecord(record);
    }
  }
  state.SetBytesProcessed(state.iterations() * (bytes + bytes / 10));
  bench::ReportCacheCounters(state, CacheCounts(table) - before, true);
}
BENCHMARK(BM_MemoRewrite)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// A memo of `range(0)` MB written, then freed with its record.
void BM_MemoFree(benchmark::State& state) {
  const std::int64_t bytes = state.range(0) << 20;
  CallLogFolder folder;
  TDataCursor& table = folder.NewMemoTable("memos");
  const TCacheCounters before = CacheCounts(table);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint8_t> record = AppendMemo(table, bytes);
    state.ResumeTiming();
    table.DeleteRecord(record, false);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  // The memo's append, outside the timing, is counted too.
  bench::ReportCacheCounters(state, CacheCounts(table) - before, true);
}
BENCHMARK(BM_MemoFree)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace novrix
