// What the call log costs in the engine: appending calls through a cursor (each append takes the table's write
// lock, inserts the keys of both indexes and "Sys Deleted", writes the record and flushes), and reading the log
// newest first along its descending primary index. The tables live in a fresh folder under /tmp.
// Run one family with `engine_bench --benchmark_filter=Append`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/data_session.h"
#include "engine/core/tests/call_log_table.h"
#include "platform/rtl/dates.h"

namespace novrix {
namespace {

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

  // A new, empty call log and an open cursor on it.
  TDataCursor& NewLog(const std::string& name) {
    if (!testing::CreateCallLog(*directory_, name)) throw std::runtime_error("create failed");
    auto cursor = std::make_unique<TDataCursor>(*directory_, false);
    cursor->SetTableName(name);
    cursor->OpenCursor(false);
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }

private:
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
  for (auto _ : state) {
    state.PauseTiming();
    TDataCursor& log = folder.NewLog("log" + std::to_string(table++));
    state.ResumeTiming();
    AppendCalls(log, count, 0);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AppendCalls)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Reads a log of `range(0)` calls newest first, every record copied out.
void BM_ScanNewestFirst(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CallLogFolder folder;
  TDataCursor& log = folder.NewLog("log");
  AppendCalls(log, count, 0);
  std::vector<std::uint8_t> record(log.RecordSize(), 0);
  for (auto _ : state) {
    log.SetToBegin();
    int read = 0;
    while (log.GetNextRecord(record) == 0) ++read;
    if (read != count) state.SkipWithError("the scan missed records");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScanNewestFirst)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace novrix
