// The program's SQL workloads on NOVRIX and on SQLite, side by side: the same deterministic calls and phone book in
// both, with the program's tables and indexes (NOVRIX's DATE a timestamp, SQLite's an integer of seconds), in fresh
// files under /tmp. Durability is matched: NOVRIX without a forced flush against SQLite's synchronous=OFF, and with
// FLUSH against synchronous=FULL; SQLite keeps its rollback journal. Each benchmark reports the time per operation
// (take the median of the repetitions), rows per second and the process's peak resident size so far (run one
// benchmark per process with --benchmark_filter to read it per workload), and for NOVRIX the counters of its table
// caches (bench/cache_counts.h: per iteration over the timed loop, or one iteration's for a database made per
// iteration). A workload the engine refuses (joins and aggregates before their executors exist) is reported as
// skipped with the engine's message.
// Run with `sql_bench --benchmark_filter=Insert`; results and ratios go to bench/README.md.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cache_counts.h"
#include "bench/peak_rss.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/query_statement.h"
#include "engine/support/field_types.h"
#include "platform/os/scratch_folder.h"
#include "platform/rtl/dates.h"
#include "tools/novrix-sql/app_tables.h"
#include "tools/novrix-sql/sql_driver.h"

// Every C++ allocation of the process is counted (SQLite allocates through malloc, which is not).
namespace {
std::atomic<std::uint64_t> allocationCount{0};
void* CountedAllocation(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
} // namespace
void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace novrix {
namespace {

constexpr int kMinutesApart = 7;
constexpr std::int64_t kStartSeconds = 1041379200; // 2003-01-01 00:00:00 UTC

// Call i's moment (calls kMinutesApart minutes apart from 2003-01-01 00:00), phone number and caller name; 70 % of
// the numbers are in a phone book of `book` entries.
std::int64_t CallSeconds(int i) { return kStartSeconds + static_cast<std::int64_t>(i) * kMinutesApart * 60; }
std::string CallStamp(int i) {
  const std::int64_t seconds = CallSeconds(i);
  // Days since 1970-01-01 to the civil date (proleptic Gregorian).
  const std::int64_t z = seconds / 86400 + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:00", year, month, day,
                static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60));
  return text;
}
// The i-th of a spread of 0 .. size - 1 that visits them out of order; in 64 bits, since i * 7919 leaves int above
// 271,183.
int Spread(std::int64_t i, int size) { return static_cast<int>(i * 7919 % size); }
std::string PhoneNumber(int entry) { return "555" + std::to_string(1000000 + entry); }
std::string CallNumber(int i, int book) {
  return i % 10 < 7 ? PhoneNumber(Spread(i, book)) : "777" + std::to_string(1000000 + i % 5003);
}
std::string CallerName(int i) { return "Caller " + std::to_string(i % 977); }

// The C++ allocations from its construction to Report, per row read: `allocs/row` (the harness's few per execution
// included).
class TAllocationsPerRow {
public:
  TAllocationsPerRow() : start_(allocationCount.load()) {}
  void Report(benchmark::State& state, std::int64_t rowsPerIteration) const {
    const auto rows = static_cast<double>(rowsPerIteration * state.iterations());
    state.counters["allocs/row"] = rows > 0 ? static_cast<double>(allocationCount.load() - start_) / rows : 0.0;
  }

private:
  std::uint64_t start_;
};

void ReportRows(benchmark::State& state, std::int64_t rowsPerIteration) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rowsPerIteration * state.iterations()), benchmark::Counter::kIsRate);
  bench::ReportPeakResident(state);
}

// NOVRIX over a fresh folder with the program's three tables.
class NovrixDb {
public:
  NovrixDb() : folder_("novrix-sql-bench") {
    Start();
    directory_ = &GetCurrentDataSession()->OpenDataDirectory("", folder_.Path(), false);
    CreateAppTables(*directory_);
  }
  ~NovrixDb() { GetCurrentDataSession()->CloseDataDirectory(directory_, false); }
  static void Start() {
    static const bool started = [] {
      InitializeNOVRIX();
      return true;
    }();
    (void)started;
  }
  // Closes the folder's directory (its tables and their caches go) and opens it again, as a new start does.
  void Reopen() {
    GetCurrentDataSession()->CloseDataDirectory(directory_, false);
    directory_ = &GetCurrentDataSession()->OpenDataDirectory("", folder_.Path(), false);
  }
  NovrixDb(const NovrixDb&) = delete;
  NovrixDb& operator=(const NovrixDb&) = delete;

  std::unique_ptr<TQueryStatement> Prepare(const std::string& sql) {
    auto statement = std::make_unique<TQueryStatement>(*directory_);
    statement->PrepareStatement(sql);
    return statement;
  }
  // Runs a prepared statement with parameters in the novrix-sql notation; the rows of a SELECT are all read.
  std::int64_t Run(TQueryStatement& statement, const std::vector<std::string>& parameters = {}) {
    TParameterSet set;
    for (const std::string& p : parameters) AddParameter(p, set);
    return Run(statement, set);
  }
  // Runs the per-call INSERT for call i: its moment bound as the engine holds it (milliseconds), as the SQLite side
  // binds its seconds, not as a text formatted here and parsed again.
  void InsertCall(TQueryStatement& insert, int i, int book) {
    TParameterSet set;
    AddCallStamp(i, set);
    for (const std::string& p : {"str:" + CallerName(i), "str:" + CallNumber(i, book), std::string("word:2"),
                                 std::string("word:0")})
      AddParameter(p, set);
    Run(insert, set);
  }
  std::int64_t Run(TQueryStatement& statement, const TParameterSet& set) {
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    if (cursor == nullptr) return statement.RowsAffected();
    std::vector<std::uint8_t> record(cursor->RecordSize());
    std::int64_t rows = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) ++rows;
    return rows;
  }
  std::int64_t Run(const std::string& sql, const std::vector<std::string>& parameters = {}) {
    return Run(*Prepare(sql), parameters);
  }

  // `flushed`: the transaction's commit is COMMIT FLUSH.
  void FillLog(int calls, int book, bool transaction, bool flushed = false) {
    if (transaction) Run("START TRANSACTION");
    auto insert = Prepare(kInsertCall);
    for (int i = 0; i < calls; ++i) InsertCall(*insert, i, book);
    if (transaction) Run(flushed ? "COMMIT FLUSH" : "COMMIT");
  }
  void FillBook(int entries) {
    Run("START TRANSACTION");
    auto name = Prepare("INSERT INTO qvnames (NAME, PRIORITY) VALUES (?, 'N')");
    auto number = Prepare("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES (?, ?, 'home')");
    for (int e = 0; e < entries; ++e) {
      Run(*name, {"str:Person " + std::to_string(e)});
      Run(*number, {"i32:" + std::to_string(e + 1), "str:" + PhoneNumber(e)});
    }
    Run("COMMIT");
  }
  static std::vector<std::string> DateRange(int firstCall, int lastCall) {
    return {"ts:" + CallStamp(firstCall), "ts:" + CallStamp(lastCall)};
  }
  static std::string DateLiteral(int call) { return "'" + CallStamp(call).replace(10, 1, " ") + "'"; }
  // The cache counters of the folder's tables since the directory was opened.
  TCacheCounters Caches() const { return directory_->GetCacheCounters(); }

  static constexpr const char* kInsertCall =
      "INSERT INTO qvlog (\"DATE\", \"NAME\", \"NUMBER\", \"RINGS\", \"CALL_PARAMS\") VALUES (?, ?, ?, ?, ?)";
  static constexpr const char* kFlush = " COMMIT FLUSH";

private:
  static void AddParameter(const std::string& text, TParameterSet& set) {
    String error;
    if (!AddDriverParameter(text, set, error)) throw std::runtime_error(error);
  }
  // Call i's moment, the value the driver makes of "ts:" + CallStamp(i) (checked at the first use).
  static void AddCallStamp(int i, TParameterSet& set) {
    static const double first = qv::TimeStampToMSecs(qv::DateTimeToTimeStamp(qv::EncodeDate(2003, 1, 1)));
    const auto add = [](int call, TParameterSet& to) {
      const double stamp = first + static_cast<double>(CallSeconds(call) - kStartSeconds) * 1000.0;
      to.AddValue(kFieldTimeStamp, 0, 0, 0, std::span(reinterpret_cast<const std::uint8_t*>(&stamp), sizeof stamp));
    };
    static const bool checked = [&] {
      for (const int call : {0, 12'345, 1'000'000}) {
        TParameterSet typed, parsed;
        add(call, typed);
        AddParameter("ts:" + CallStamp(call), parsed);
        if (!std::ranges::equal(typed.Buffer(), parsed.Buffer()))
          throw std::runtime_error("call " + std::to_string(call) + "'s moment differs from its text's");
      }
      return true;
    }();
    static_cast<void>(checked);
    add(i, set);
  }

  qv::TScratchFolder folder_;
  TDataDirectory* directory_ = nullptr;
};

// SQLite over a fresh database file beside NOVRIX's folders, in rollback-journal mode.
class SqliteDb {
public:
  explicit SqliteDb(bool full = false) : folder_("sqlite-bench") {
    if (sqlite3_open((folder_ / "bench.db").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA journal_mode = DELETE");
    Exec(full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
    Exec("CREATE TABLE qvlog (DATE INTEGER NOT NULL PRIMARY KEY, NAME TEXT, NUMBER TEXT, RINGS INTEGER, "
         "CALL_PARAMS INTEGER DEFAULT 0)");
    Exec("CREATE INDEX IDX_NUMBER ON qvlog (NUMBER)");
    Exec("CREATE TABLE qvnames (RECORD_NUM INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT NOT NULL COLLATE NOCASE, "
         "PRIORITY TEXT NOT NULL DEFAULT 'N', SOUND_FILE TEXT, LAUNCH_FILE TEXT, PICTURE_FILE TEXT, "
         "PLAYBACK_FILE TEXT)");
    Exec("CREATE UNIQUE INDEX IDX_NAME ON qvnames (NAME)");
    Exec("CREATE TABLE qvnumbers (RECORD_NUM INTEGER NOT NULL, PHONE_NUM TEXT NOT NULL PRIMARY KEY, LOCATION TEXT)");
    Exec("CREATE INDEX IDX_RECORDNUM ON qvnumbers (RECORD_NUM)");
  }
  ~SqliteDb() {
    statements_.clear();
    sqlite3_close(db_);
  }
  // Closes the database (its page cache goes) and opens it again, as a new start does.
  void Reopen() {
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    if (sqlite3_open((folder_ / "bench.db").c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
  }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message != nullptr ? message : "sqlite error";
      sqlite3_free(message);
      throw std::runtime_error(text + ": " + sql);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    statements_.emplace_back(statement, sqlite3_finalize);
    return statement;
  }
  // Binds integers and texts (a leading '#' marks an integer), steps through every row; rows read or changed.
  std::int64_t Run(sqlite3_stmt* statement, const std::vector<std::string>& parameters = {}) {
    sqlite3_reset(statement);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const std::string& p = parameters[i];
      if (!p.empty() && p[0] == '#') sqlite3_bind_int64(statement, static_cast<int>(i + 1), std::stoll(p.substr(1)));
      else sqlite3_bind_text(statement, static_cast<int>(i + 1), p.c_str(), -1, SQLITE_TRANSIENT);
    }
    std::int64_t rows = 0;
    int status = 0;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
    if (status != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return sqlite3_column_count(statement) > 0 ? rows : sqlite3_changes(db_);
  }
  std::int64_t Run(const std::string& sql, const std::vector<std::string>& parameters = {}) {
    return Run(Prepare(sql), parameters);
  }

  // Durability is the database's (synchronous FULL or OFF); `flushed` is for the same call as NOVRIX's.
  void FillLog(int calls, int book, bool transaction, bool /*flushed*/ = false) {
    if (transaction) Exec("BEGIN");
    sqlite3_stmt* insert = Prepare(kInsertCall);
    for (int i = 0; i < calls; ++i)
      Run(insert, {"#" + std::to_string(CallSeconds(i)), CallerName(i), CallNumber(i, book), "#2", "#0"});
    if (transaction) Exec("COMMIT");
  }
  void FillBook(int entries) {
    Exec("BEGIN");
    sqlite3_stmt* name = Prepare("INSERT INTO qvnames (NAME, PRIORITY) VALUES (?, 'N')");
    sqlite3_stmt* number = Prepare("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES (?, ?, 'home')");
    for (int e = 0; e < entries; ++e) {
      Run(name, {"Person " + std::to_string(e)});
      Run(number, {"#" + std::to_string(e + 1), PhoneNumber(e)});
    }
    Exec("COMMIT");
  }
  static std::vector<std::string> DateRange(int firstCall, int lastCall) {
    return {"#" + std::to_string(CallSeconds(firstCall)), "#" + std::to_string(CallSeconds(lastCall))};
  }
  static std::string DateLiteral(int call) { return std::to_string(CallSeconds(call)); }

  static constexpr const char* kInsertCall =
      "INSERT INTO qvlog (\"DATE\", \"NAME\", \"NUMBER\", \"RINGS\", \"CALL_PARAMS\") VALUES (?, ?, ?, ?, ?)";

private:
  qv::TScratchFolder folder_;
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>> statements_;
};

// The cache counters of a NOVRIX database (none for SQLite), and their report beside the figures.
template <class Db>
TCacheCounters CachesOf([[maybe_unused]] const Db& db) {
  if constexpr (std::is_same_v<Db, NovrixDb>) return db.Caches();
  else return {};
}
template <class Db>
void ReportCaches([[maybe_unused]] benchmark::State& state, [[maybe_unused]] const TCacheCounters& counts,
                  [[maybe_unused]] bool perIteration) {
  if constexpr (std::is_same_v<Db, NovrixDb>) bench::ReportCacheCounters(state, counts, perIteration);
}

// Runs the body; an engine refusal skips the benchmark with its message.
template <class Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const ENOVRIXEngineError& error) {
    state.SkipWithError(("NOVRIX refused: " + error.Message()).c_str());
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

constexpr int kCallsPerDay = 24 * 60 / kMinutesApart;

// The session's forced buffer flush on while it lives, as the program writes its tables: every change durable.
class ForcedFlush {
public:
  ForcedFlush() {
    NovrixDb::Start();
    GetCurrentDataSession()->SetForceBufferFlush(true);
  }
  ~ForcedFlush() { GetCurrentDataSession()->SetForceBufferFlush(false); }
  ForcedFlush(const ForcedFlush&) = delete;
  ForcedFlush& operator=(const ForcedFlush&) = delete;
};

// The per-call INSERT, prepared once, each call its own autocommit; range(0) calls, range(1) 0 not durable, 1 the
// statement's COMMIT FLUSH, 2 the session's forced buffer flush (the program's way); SQLite FULL for 1 and 2.
template <class Db>
void BM_InsertCall(benchmark::State& state) {
  Guarded(state, [&] {
    const int calls = static_cast<int>(state.range(0));
    const bool flushed = state.range(1) == 1;
    std::optional<ForcedFlush> forced;
    if constexpr (std::is_same_v<Db, NovrixDb>)
      if (state.range(1) == 2) forced.emplace();
    TCacheCounters caches;
    for (auto _ : state) {
      state.PauseTiming();
      auto db = [&] {
        if constexpr (std::is_same_v<Db, SqliteDb>) return std::make_unique<SqliteDb>(state.range(1) != 0);
        else return std::make_unique<NovrixDb>();
      }();
      std::string sql = Db::kInsertCall;
      if constexpr (std::is_same_v<Db, NovrixDb>)
        if (flushed) sql += NovrixDb::kFlush;
      auto insert = db->Prepare(sql);
      state.ResumeTiming();
      for (int i = 0; i < calls; ++i) {
        if constexpr (std::is_same_v<Db, NovrixDb>)
          db->InsertCall(*insert, i, 1000);
        else
          db->Run(insert, {"#" + std::to_string(CallSeconds(i)), CallerName(i), CallNumber(i, 1000), "#2", "#0"});
      }
      state.PauseTiming();
      caches = CachesOf(*db);
      insert = nullptr; // a statement goes before its directory
      db.reset();
      state.ResumeTiming();
    }
    ReportRows(state, calls);
    ReportCaches<Db>(state, caches, false);
  });
}

// The session's journal switched off while it lives: the setting is kept only for this comparison.
class JournalOff {
public:
  JournalOff() {
    NovrixDb::Start();
    GetCurrentDataSession()->CacheSettings().WriteJournal = false;
  }
  ~JournalOff() { GetCurrentDataSession()->CacheSettings().WriteJournal = true; }
  JournalOff(const JournalOff&) = delete;
  JournalOff& operator=(const JournalOff&) = delete;
};

template <class Db>
void BM_InsertCallNoJournal(benchmark::State& state) {
  const JournalOff off;
  BM_InsertCall<Db>(state);
}

// N calls in one transaction; `flushed`: a durable commit (COMMIT FLUSH against synchronous=FULL).
template <class Db>
void InsertTransaction(benchmark::State& state, bool flushed) {
  Guarded(state, [&] {
    TCacheCounters caches;
    for (auto _ : state) {
      state.PauseTiming();
      auto db = [&] {
        if constexpr (std::is_same_v<Db, SqliteDb>) return std::make_unique<SqliteDb>(flushed);
        else return std::make_unique<NovrixDb>();
      }();
      state.ResumeTiming();
      db->FillLog(static_cast<int>(state.range(0)), 1000, true, flushed);
      state.PauseTiming();
      caches = CachesOf(*db);
      db.reset();
      state.ResumeTiming();
    }
    ReportRows(state, state.range(0));
    ReportCaches<Db>(state, caches, false);
  });
}

template <class Db>
void BM_InsertTransaction(benchmark::State& state) {
  InsertTransaction<Db>(state, false);
}

template <class Db>
void BM_InsertTransactionNoJournal(benchmark::State& state) {
  const JournalOff off;
  InsertTransaction<Db>(state, false);
}

template <class Db>
void BM_InsertTransactionFlushed(benchmark::State& state) {
  InsertTransaction<Db>(state, true);
}

template <class Db>
void BM_InsertTransactionFlushedNoJournal(benchmark::State& state) {
  const JournalOff off;
  InsertTransaction<Db>(state, true);
}

// The program's call-log view (app/records): both phone-book joins outer, every call of the range one row.
const char* const kLogViewSql =
    "SELECT qvlog.date, IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + "
    "' - ' +  qvnumbers.location)) name, qvlog.number, qvlog.rings, qvlog.call_params, IFNULL(qvnames.name, 0, 1) "
    "phonebook_name FROM qvlog LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number LEFT OUTER JOIN "
    "qvnames ON qvnames.record_num = qvnumbers.record_num WHERE qvlog.date >= ? AND qvlog.date <= ? ORDER BY "
    "qvlog.date DESC";
const char* const kSqliteLogViewSql =
    "SELECT qvlog.date, CASE WHEN qvnames.name IS NULL THEN qvlog.name WHEN qvnumbers.location IS NULL THEN "
    "qvnames.name ELSE qvnames.name || ' - ' || qvnumbers.location END name, qvlog.number, qvlog.rings, "
    "qvlog.call_params, qvnames.name IS NOT NULL phonebook_name FROM qvlog LEFT OUTER JOIN qvnumbers ON "
    "qvnumbers.phone_num = qvlog.number LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num WHERE "
    "qvlog.date >= ? AND qvlog.date <= ? ORDER BY qvlog.date DESC";

// The call-log view over the last 30 days (range(2) 0) or all calls (1); range(0) calls, range(1) book entries.
// Every call of the range is one row, in both engines.
template <class Db>
void BM_CallLogView(benchmark::State& state) {
  Guarded(state, [&] {
    const int calls = static_cast<int>(state.range(0));
    Db db;
    db.FillBook(static_cast<int>(state.range(1)));
    db.FillLog(calls, static_cast<int>(state.range(1)), true);
    const int first = state.range(2) == 0 ? std::max(0, calls - 30 * kCallsPerDay) : 0;
    auto view = db.Prepare(std::is_same_v<Db, NovrixDb> ? kLogViewSql : kSqliteLogViewSql);
    std::int64_t rows = 0;
    const TCacheCounters before = CachesOf(db);
    const TAllocationsPerRow allocations;
    for (auto _ : state) {
      if constexpr (std::is_same_v<Db, NovrixDb>) rows = db.Run(*view, Db::DateRange(first, calls));
      else rows = db.Run(view, Db::DateRange(first, calls));
    }
    if (rows != calls - first)
      throw std::runtime_error(std::to_string(rows) + " rows read, not " + std::to_string(calls - first));
    allocations.Report(state, rows);
    ReportRows(state, rows);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// Logging one more call into a log of 100k calls with a book of 10k entries: the call's INSERT (its own
// autocommit) and the view of the last 30 days read again, as the program's log does after a call.
template <class Db>
void BM_LogOneCall(benchmark::State& state) {
  Guarded(state, [&] {
    constexpr int kCalls = 100'000;
    constexpr int kBook = 10'000;
    Db db;
    db.FillBook(kBook);
    db.FillLog(kCalls, kBook, true);
    auto insert = db.Prepare(Db::kInsertCall);
    auto view = db.Prepare(std::is_same_v<Db, NovrixDb> ? kLogViewSql : kSqliteLogViewSql);
    int call = kCalls;
    std::int64_t rows = 0;
    const TCacheCounters before = CachesOf(db);
    for (auto _ : state) {
      const auto range = Db::DateRange(call - 30 * kCallsPerDay, call);
      if constexpr (std::is_same_v<Db, NovrixDb>) {
        db.InsertCall(*insert, call, kBook);
        rows = db.Run(*view, range);
      } else {
        db.Run(insert, {"#" + std::to_string(CallSeconds(call)), CallerName(call), CallNumber(call, kBook), "#2",
                        "#0"});
        rows = db.Run(view, range);
      }
      ++call;
    }
    ReportRows(state, rows);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// A start with the log of 100k calls and the book of 10k entries: the database opened afresh (no table open, no
// cache warm), the view of the last 30 days prepared, run and every row read, as the program's first call list
// needs. The files stay in the operating system's page cache.
template <class Db>
void BM_StartUp(benchmark::State& state) {
  Guarded(state, [&] {
    constexpr int kCalls = 100'000;
    constexpr int kBook = 10'000;
    Db db;
    db.FillBook(kBook);
    db.FillLog(kCalls, kBook, true);
    const auto range = Db::DateRange(kCalls - 30 * kCallsPerDay, kCalls);
    std::int64_t rows = 0;
    TCacheCounters caches;
    for (auto _ : state) {
      state.PauseTiming();
      db.Reopen();
      state.ResumeTiming();
      auto view = db.Prepare(std::is_same_v<Db, NovrixDb> ? kLogViewSql : kSqliteLogViewSql);
      if constexpr (std::is_same_v<Db, NovrixDb>) rows = db.Run(*view, range);
      else rows = db.Run(view, range);
      state.PauseTiming();
      caches = CachesOf(db);
      state.ResumeTiming();
    }
    ReportRows(state, rows);
    ReportCaches<Db>(state, caches, false);
  });
}

// The caller's name by phone number, with NUM first (range(0) 0) or NAM first (1); a book of 10k entries.
template <class Db>
void BM_PhoneLookup(benchmark::State& state) {
  Guarded(state, [&] {
    Db db;
    db.FillBook(10'000);
    const std::string sql = state.range(0) == 0
                                ? "SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM = ? "
                                  "AND NUM.RECORD_NUM = NAM.RECORD_NUM"
                                : "SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM = ? "
                                  "AND NUM.RECORD_NUM = NAM.RECORD_NUM";
    auto lookup = db.Prepare(sql);
    std::int64_t i = 0;
    const TCacheCounters before = CachesOf(db);
    const TAllocationsPerRow allocations;
    for (auto _ : state) {
      const std::string number = PhoneNumber(Spread(i++, 10'000));
      if constexpr (std::is_same_v<Db, NovrixDb>) benchmark::DoNotOptimize(db.Run(*lookup, {"str:" + number}));
      else benchmark::DoNotOptimize(db.Run(lookup, {number}));
    }
    allocations.Report(state, 1);
    ReportRows(state, 1);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// The phone book's duplicate-number check.
template <class Db>
void BM_CountSameNumber(benchmark::State& state) {
  Guarded(state, [&] {
    Db db;
    db.FillBook(10'000);
    auto count = db.Prepare("SELECT COUNT(*) AS PhoneNumberCount FROM QVNumbers WHERE PHONE_NUM = ? AND "
                            "RECORD_NUM <> ?");
    std::int64_t i = 0;
    const TCacheCounters before = CachesOf(db);
    for (auto _ : state) {
      const int entry = Spread(i++, 10'000);
      if constexpr (std::is_same_v<Db, NovrixDb>)
        benchmark::DoNotOptimize(db.Run(*count, {"str:" + PhoneNumber(entry), "i32:" + std::to_string(entry + 7)}));
      else
        benchmark::DoNotOptimize(db.Run(count, {PhoneNumber(entry), "#" + std::to_string(entry + 7)}));
    }
    ReportRows(state, 1);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// The export's SELECT of the last 30 days, newest first; range(0) calls.
template <class Db>
void BM_ExportSelect(benchmark::State& state) {
  Guarded(state, [&] {
    const int calls = static_cast<int>(state.range(0));
    Db db;
    db.FillLog(calls, 1000, true);
    const std::string sql = "SELECT * FROM QVLOG WHERE DATE >= " +
                            Db::DateLiteral(std::max(0, calls - 30 * kCallsPerDay)) + " ORDER BY DATE DESC";
    std::int64_t rows = 0;
    const TCacheCounters before = CachesOf(db);
    const TAllocationsPerRow allocations;
    for (auto _ : state) rows = db.Run(sql);
    allocations.Report(state, rows);
    ReportRows(state, rows);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// Every call read by `sql`, which must give each call once; range(0) calls.
template <class Db>
void ReadEveryCall(benchmark::State& state, const char* sql) {
  Guarded(state, [&] {
    const int calls = static_cast<int>(state.range(0));
    Db db;
    db.FillLog(calls, 1000, true);
    std::int64_t rows = 0;
    const TCacheCounters before = CachesOf(db);
    for (auto _ : state) rows = db.Run(sql);
    if (rows != calls) throw std::runtime_error(std::to_string(rows) + " rows read, not " + std::to_string(calls));
    ReportRows(state, rows);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// Every call read newest first (the log's primary order).
template <class Db>
void BM_ScanNewestFirst(benchmark::State& state) {
  ReadEveryCall<Db>(state, "SELECT * FROM QVLOG ORDER BY DATE DESC");
}

// Every call ordered by a column no index covers (the caller's name, ties in storage order); range(0) calls. The
// result outgrows the session's result memory at 100k calls, so the sort runs through files beyond it.
template <class Db>
void BM_OrderByNoIndex(benchmark::State& state) {
  ReadEveryCall<Db>(state, "SELECT * FROM QVLOG ORDER BY NAME");
}

// Three tables of range(0) rows without an index, chained by LEFT JOINs on equal integer columns (each row meets one
// row of the next table): NOVRIX reads each joined table through its automatic index of the statement, SQLite through
// its own. Every row of the chain is read.
template <class Db>
void BM_JoinChainNoIndex(benchmark::State& state) {
  Guarded(state, [&] {
    const int rows = static_cast<int>(state.range(0));
    Db db;
    for (const char* table : {"ja", "jb", "jc"}) {
      db.Run(std::string("CREATE TABLE ") + table + " (ID INTEGER, K INTEGER)");
      auto insert = db.Prepare(std::string("INSERT INTO ") + table + " VALUES (?, ?)");
      for (int i = 0; i < rows; ++i) {
        const std::string id = std::to_string(i);
        const std::string k = std::to_string(Spread(i, rows));
        if constexpr (std::is_same_v<Db, NovrixDb>) db.Run(*insert, {"i32:" + id, "i32:" + k});
        else db.Run(insert, {"#" + id, "#" + k});
      }
    }
    const std::string sql = "SELECT ja.ID, jb.ID, jc.ID FROM ja LEFT JOIN jb ON jb.ID = ja.K "
                            "LEFT JOIN jc ON jc.ID = jb.K";
    std::int64_t read = 0;
    const TCacheCounters before = CachesOf(db);
    for (auto _ : state) read = db.Run(sql);
    if (read != rows) throw std::runtime_error(std::to_string(read) + " rows read, not " + std::to_string(rows));
    ReportRows(state, read);
    ReportCaches<Db>(state, CachesOf(db) - before, true);
  });
}

// UPDATE (range(1) 0) or DELETE (1) of range(0) percent of a log of 10k calls, the oldest ones.
template <class Db>
void BM_ChangeShare(benchmark::State& state) {
  Guarded(state, [&] {
    constexpr int kCalls = 10'000;
    const int changed = kCalls * static_cast<int>(state.range(0)) / 100;
    const std::string where = " WHERE DATE < " + Db::DateLiteral(changed);
    TCacheCounters caches;
    for (auto _ : state) {
      state.PauseTiming();
      auto db = std::make_unique<Db>();
      db->FillLog(kCalls, 1000, true);
      const TCacheCounters filled = CachesOf(*db);
      state.ResumeTiming();
      const std::int64_t rows =
          db->Run(state.range(1) == 0 ? "UPDATE qvlog SET RINGS = RINGS + 1" + where : "DELETE FROM qvlog" + where);
      if (rows != changed) throw std::runtime_error(std::to_string(rows) + " rows changed, not " + std::to_string(changed));
      state.PauseTiming();
      caches = CachesOf(*db) - filled;
      db.reset();
      state.ResumeTiming();
    }
    ReportRows(state, changed);
    ReportCaches<Db>(state, caches, false);
  });
}

// The sizes of the scaling table in bench/README.md: 1k, 10k and 100k rows, and 1M with QV_BENCH_MILLION set (by
// hand: its fills take minutes). The view's points use a book of 1k and the last 30 days.
void Scaling(benchmark::internal::Benchmark* b) {
  for (const std::int64_t rows : {1'000, 10'000, 100'000}) b->Arg(rows);
  if (std::getenv("QV_BENCH_MILLION") != nullptr) b->Arg(1'000'000);
}
void ViewScaling(benchmark::internal::Benchmark* b) {
  for (const std::int64_t calls : {1'000, 10'000, 100'000}) b->Args({calls, 1'000, 0});
  if (std::getenv("QV_BENCH_MILLION") != nullptr) b->Args({1'000'000, 1'000, 0});
}

#define QV_NOVRIX(name) \
  BENCHMARK_TEMPLATE(name, NovrixDb)->Name(#name "/novrix")->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)
#define QV_SQLITE(name) \
  BENCHMARK_TEMPLATE(name, SqliteDb)->Name(#name "/sqlite")->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)

QV_NOVRIX(BM_InsertCall)->Args({10'000, 0})->Args({100'000, 0})->Args({10'000, 1})->Args({1'000, 2})->Iterations(1);
QV_SQLITE(BM_InsertCall)->Args({10'000, 0})->Args({100'000, 0})->Args({10'000, 1})->Args({1'000, 2})->Iterations(1);
QV_NOVRIX(BM_InsertCallNoJournal)->Args({10'000, 0})->Args({10'000, 1})->Iterations(1);
QV_NOVRIX(BM_InsertTransaction)->Apply(Scaling)->Iterations(1);
QV_NOVRIX(BM_InsertTransactionNoJournal)->Arg(100'000)->Iterations(1);
QV_SQLITE(BM_InsertTransaction)->Apply(Scaling)->Iterations(1);
QV_NOVRIX(BM_InsertTransactionFlushed)->Arg(100'000)->Iterations(1);
QV_NOVRIX(BM_InsertTransactionFlushedNoJournal)->Arg(100'000)->Iterations(1);
QV_SQLITE(BM_InsertTransactionFlushed)->Arg(100'000)->Iterations(1);
QV_NOVRIX(BM_CallLogView)->ArgsProduct({{10'000, 100'000}, {1'000, 10'000}, {0, 1}});
QV_SQLITE(BM_CallLogView)->ArgsProduct({{10'000, 100'000}, {1'000, 10'000}, {0, 1}});
QV_NOVRIX(BM_CallLogView)->Name("BM_CallLogViewScaling/novrix")->Apply(ViewScaling);
QV_SQLITE(BM_CallLogView)->Name("BM_CallLogViewScaling/sqlite")->Apply(ViewScaling);
QV_NOVRIX(BM_LogOneCall);
QV_SQLITE(BM_LogOneCall);
QV_NOVRIX(BM_StartUp);
QV_SQLITE(BM_StartUp);
QV_NOVRIX(BM_PhoneLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
QV_SQLITE(BM_PhoneLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
QV_NOVRIX(BM_CountSameNumber)->Unit(benchmark::kMicrosecond);
QV_SQLITE(BM_CountSameNumber)->Unit(benchmark::kMicrosecond);
QV_NOVRIX(BM_ExportSelect)->Arg(10'000)->Arg(100'000);
QV_SQLITE(BM_ExportSelect)->Arg(10'000)->Arg(100'000);
QV_NOVRIX(BM_ScanNewestFirst)->Apply(Scaling);
QV_SQLITE(BM_ScanNewestFirst)->Apply(Scaling);
QV_NOVRIX(BM_OrderByNoIndex)->Apply(Scaling)->Iterations(1);
QV_SQLITE(BM_OrderByNoIndex)->Apply(Scaling)->Iterations(1);
QV_NOVRIX(BM_JoinChainNoIndex)->Arg(400)->Arg(2'000);
QV_SQLITE(BM_JoinChainNoIndex)->Arg(400)->Arg(2'000);
QV_NOVRIX(BM_ChangeShare)->ArgsProduct({{1, 50}, {0, 1}})->Iterations(1);
QV_SQLITE(BM_ChangeShare)->ArgsProduct({{1, 50}, {0, 1}})->Iterations(1);

} // namespace
} // namespace novrix
