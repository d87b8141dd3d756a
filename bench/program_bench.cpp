// The whole program measured from outside, on the real clock: quorvel runs as a process with --timing and the
// benchmark reads its stamps (manual time). The data come from `qvdb gencalls`: a large set (100,000 calls over
// three years, 10,000 phone-book entries) and a reference set (1,000 calls over the same years, 10 entries), both
// made at the start of the run; the same rows are loaded into SQLite in the same run. Every figure is a median
// (p99 where named) and is reported beside the same figure on its reference, as a ratio (above 1: slower than the
// reference), so that the load of the machine mostly cancels out.
//
//   BM_StartUp/RANGE     ready - start and opened - start, view on the last 30 days (RANGE 0) or on every call (4),
//                        large set against the reference set; opened - start against SQLite running the view's
//                        query over the same rows and reading them all.
//   BM_LoggedCallCpu     20 calls into the running program, headless, export off: the process's CPU time per call
//                        (idle to idle: the call's popup and its logging), large against reference.
//   BM_Calls/DISPLAY     50 calls a few seconds apart into the running program, headless (0) or under Xvfb (1),
//                        with the automatic export on: popup - callinfo (median, p99), logged - callended and
//                        exported - logged, large against reference; logging against SQLite's INSERT of the call
//                        followed by the view's query, the export against SQLite's export SELECT.
//   BM_ModemCalls        the same from a modem: the program started normally (no simulation), its modem provider
//                        on a pseudo-terminal this process plays the modem on (listed as a port in the home's
//                        registry; every command answered OK), headless, export off; kModemCalls calls, each a RING,
//                        a caller-ID block in one write, a second RING and silence until the call ends and is
//                        logged. From the moment the block's write returned (`written`, CLOCK_MONOTONIC as the
//                        stamps): callinfo - written and popup - written (median, p99), and popup - callinfo; large
//                        against reference. The block holds a number and a name, so the provider reports it the
//                        moment its last line arrives, without waiting for the burst's 20 ms of silence.
//   BM_Lookup            TQVDirectory::GetName then GetRecord in this process on the large set's folder, against
//                        SQLite answering the same two queries.
//
// Beside the stamps, the program's own CPU time (user and system, as wait4 reports it for the whole process: a start
// with its exit, or a whole run of calls), the CPU time a start has used when its `ready` stamp is seen (the
// process's CPU clock, read while it idles), and the wall time its exit takes after SIGTERM; on a loaded machine the
// CPU time is the steadier figure.
//
// Run: `make bench && build/release/bench/program_bench`; results go to bench/README.md. The environment's
// QV_BENCH_PROGRAM, when set, names another quorvel binary to run (a build before a change, for pairs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/records/qv_directory.h"
#include "app/records/records_ui.h"
#include "engine/datasets/session.h"
#include "platform/config/registry.h"
#include "platform/config/registry_store.h"
#include "platform/os/scratch_folder.h"
#include "platform/serial/pty_modem.h"
#include "platform/telephony/modem_provider.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDays = 3 * 365;
constexpr int kStartRuns = 5;
constexpr int kCalls = 50;
constexpr auto kCallGap = std::chrono::milliseconds(1500);
constexpr int kLookups = 2'000;
constexpr std::int64_t kMsPerDay = 86'400'000;

// ---- Small helpers

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The nearest-rank percentile (with 50 values, p99 is the largest).
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
  return values[std::max<std::size_t>(rank, 1) - 1];
}

double Ratio(double value, double reference) { return reference > 0 ? value / reference : 0; }

// Runs a command line through the shell; its standard output, or an exception when it fails.
std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

std::vector<std::string> Split(const std::string& line, const std::string& separator) {
  std::vector<std::string> cells;
  for (std::size_t start = 0;;) {
    const std::size_t at = line.find(separator, start);
    cells.push_back(line.substr(start, at - start));
    if (at == std::string::npos) return cells;
    start = at + separator.size();
  }
}

// "yyyy-mm-dd hh:nn:ss.zzz" as milliseconds since 1970-01-01 (days from the civil date, proleptic Gregorian).
std::int64_t DateMs(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &ms);
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- The data sets

struct CallRow {
  std::int64_t Date = 0;
  std::string Name, Number;
  int Rings = 0, Params = 0;
};
struct NumberRow {
  int Record = 0;
  std::string Number, Location;
};
struct EntryRow {
  int Record = 0;
  std::string Name, Priority;
};

// One gencalls folder and its rows as qvdb reads them.
struct DataSet {
  int Calls = 0;
  int Entries = 0;
  std::string Home;
  std::vector<CallRow> Log;
  std::vector<EntryRow> Names;
  std::vector<NumberRow> Numbers;

  // A number of an entry that is not blocked (gencalls: entry k has 905 and k in seven digits; every tenth blocked).
  std::string KnownNumber(int i) const {
    int k = static_cast<int>(std::int64_t{i} * 7919 % Entries);
    if (k % 10 == 0) k = (k + 1) % Entries;
    char text[16];
    std::snprintf(text, sizeof text, "905%07d", k);
    return text;
  }
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

DataSet MakeDataSet(const std::string& folder, int calls, int entries) {
  DataSet set{calls, entries, folder, {}, {}, {}};
  const std::string qvdb = Quoted(QV_BENCH_QVDB) + " --home " + Quoted(folder);
  Capture(qvdb + " --create gencalls " + std::to_string(calls) + " --days " + std::to_string(kDays) +
          " --seed 1 --entries " + std::to_string(entries));
  std::istringstream log(Capture(qvdb + " log --range 4 --no-phonebook-names"));
  for (std::string line; std::getline(log, line);) {
    const std::vector<std::string> cells = Split(line, " | ");
    if (cells.size() != 6) throw std::runtime_error("qvdb log: " + line);
    set.Log.push_back({DateMs(cells[0]), cells[1], cells[2], std::stoi(cells[3]), std::stoi(cells[4])});
  }
  std::istringstream book(Capture(qvdb + " phonebook"));
  for (std::string line; std::getline(book, line);) {
    if (line.starts_with("entry ")) {
      const std::size_t name = line.find("name=\"") + 6;
      set.Names.push_back({std::stoi(line.substr(6)), line.substr(name, line.find('"', name) - name),
                           line.substr(line.find("priority=") + 9, 1)});
    } else if (line.starts_with("number ")) {
      const std::size_t location = line.find("location=\"") + 10;
      set.Numbers.push_back({set.Names.back().Record, line.substr(7, line.find(' ', 7) - 7),
                             line.substr(location, line.find('"', location) - location)});
    }
  }
  if (static_cast<int>(set.Log.size()) != calls || static_cast<int>(set.Names.size()) != entries) {
    throw std::runtime_error("qvdb gave other rows than asked for");
  }
  return set;
}

enum class TLine { Simulated, Modem };

// The settings of a run: the simulated provider's default line (or no line chosen, so that the program takes the
// modem it finds), the view's date range, the automatic export (an HTML page of the last 30 days) on or off.
void WriteSettings(const DataSet& set, int range, bool exportOn, TLine line = TLine::Simulated) {
  std::ofstream(set.Home + "/quorvel.ini", std::ios::trunc)
      << (line == TLine::Simulated ? "[MODEM]\nLineID=1001\n" : "") << "[UI]\nDateRange=" << range
      << "\n[AutoExport]\nEnabled=" << (exportOn ? 1 : 0) << "\nPath=" << set.Home << "/export.html\n";
}

// ---- SQLite with the same rows

class SqliteDb {
public:
  SqliteDb(const std::string& path, const DataSet& set) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA journal_mode = DELETE");
    Exec("PRAGMA synchronous = OFF");
    Exec("CREATE TABLE qvlog (DATE INTEGER NOT NULL PRIMARY KEY, NAME TEXT, NUMBER TEXT, RINGS INTEGER, "
         "CALL_PARAMS INTEGER DEFAULT 0)");
    Exec("CREATE INDEX IDX_NUMBER ON qvlog (NUMBER)");
    Exec("CREATE TABLE qvnames (RECORD_NUM INTEGER PRIMARY KEY, NAME TEXT NOT NULL COLLATE NOCASE, "
         "PRIORITY TEXT NOT NULL DEFAULT 'N', SOUND_FILE TEXT, LAUNCH_FILE TEXT, PICTURE_FILE TEXT, "
         "PLAYBACK_FILE TEXT)");
    Exec("CREATE UNIQUE INDEX IDX_NAME ON qvnames (NAME)");
    Exec("CREATE TABLE qvnumbers (RECORD_NUM INTEGER NOT NULL, PHONE_NUM TEXT NOT NULL PRIMARY KEY, LOCATION TEXT)");
    Exec("CREATE INDEX IDX_RECORDNUM ON qvnumbers (RECORD_NUM)");
    Exec("BEGIN");
    sqlite3_stmt* call = Prepare(kInsertCall);
    for (const CallRow& row : set.Log) Step(call, {row.Date, row.Name, row.Number, row.Rings, row.Params});
    sqlite3_stmt* name = Prepare("INSERT INTO qvnames (RECORD_NUM, NAME, PRIORITY) VALUES (?, ?, ?)");
    for (const EntryRow& row : set.Names) Step(name, {row.Record, row.Name, row.Priority});
    sqlite3_stmt* number = Prepare("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES (?, ?, ?)");
    for (const NumberRow& row : set.Numbers) Step(number, {row.Record, row.Number, row.Location});
    Exec("COMMIT");
  }
  ~SqliteDb() {
    statements_.clear();
    sqlite3_close(db_);
  }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // A parameter: an integer or a text.
  struct Value {
    Value(std::int64_t number) : Number(number), IsText(false) {}
    Value(int number) : Number(number), IsText(false) {}
    Value(std::string text) : Text(std::move(text)) {}
    std::int64_t Number = 0;
    std::string Text;
    bool IsText = true;
  };

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    statements_.emplace_back(statement, sqlite3_finalize);
    return statement;
  }
  // Binds the values, steps through every row reading each column; answers the rows read.
  std::int64_t Step(sqlite3_stmt* statement, const std::vector<Value>& values) {
    sqlite3_reset(statement);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (values[i].IsText) {
        sqlite3_bind_text(statement, at, values[i].Text.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(statement, at, values[i].Number);
      }
    }
    std::int64_t rows = 0;
    int status = 0;
    const int columns = sqlite3_column_count(statement);
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
      ++rows;
    }
    if (status != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return rows;
  }

  static constexpr const char* kInsertCall =
      "INSERT INTO qvlog (DATE, NAME, NUMBER, RINGS, CALL_PARAMS) VALUES (?, ?, ?, ?, ?)";
  // The program's view of the log: every call of the range one row, a known caller's name from the phone book.
  static constexpr const char* kView =
      "SELECT qvlog.date, CASE WHEN qvnames.name IS NULL THEN qvlog.name WHEN qvnumbers.location IS NULL THEN "
      "qvnames.name ELSE qvnames.name || ' - ' || qvnumbers.location END name, qvlog.number, qvlog.rings, "
      "qvlog.call_params, qvnames.name IS NOT NULL phonebook_name FROM qvlog LEFT OUTER JOIN qvnumbers ON "
      "qvnumbers.phone_num = qvlog.number LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num "
      "WHERE qvlog.date >= ? AND qvlog.date <= ? ORDER BY qvlog.date DESC";
  static constexpr const char* kExport = "SELECT * FROM QVLOG WHERE DATE >= ? ORDER BY DATE DESC";
  static constexpr const char* kGetName =
      "SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM = ? AND NUM.RECORD_NUM = "
      "NAM.RECORD_NUM";
  static constexpr const char* kGetRecord =
      "SELECT * FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM = ? AND NUM.RECORD_NUM = NAM.RECORD_NUM";

private:
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>> statements_;
};

// The seconds `work` takes, the median of `runs` runs.
double MedianSeconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto begin = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return Median(times);
}

// The start of the view's range as the program reckons it: range 0 the 30 days that end with today (local time is
// taken as UTC here; a few hours more or less change the rows by a fraction); range 4 every call.
std::int64_t ViewStartMs(int range) {
  if (range == 4) return 0;
  const std::int64_t today = NowMs() / kMsPerDay * kMsPerDay;
  return today + kMsPerDay - 30 * kMsPerDay;
}

// ---- Both sets, made once per run

struct Fixture {
  qv::TScratchFolder Folder{"program-bench"};
  DataSet Reference = MakeDataSet(Folder / "reference", 1'000, 10);
  DataSet Large = MakeDataSet(Folder / "large", 100'000, 10'000);
  SqliteDb ReferenceSql{Folder / "reference.db", Reference};
  SqliteDb LargeSql{Folder / "large.db", Large};
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// ---- The program as a process

std::string ProgramPath() {
  const char* other = std::getenv("QV_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? other : QV_BENCH_QUORVEL;
}

using Stamps = std::map<std::string, std::vector<double>>;  // name -> microseconds, in the order written

class ProgramRun {
public:
  // `display` empty: --headless. With `script`, the scenario is read from standard input (--simulate -).
  ProgramRun(const DataSet& set, const std::string& display, bool script) : timing_(set.Home + "/timing") {
    std::vector<std::string> args{ProgramPath(), "--home", set.Home, "--sound", "null", "--timing", timing_};
    if (display.empty()) args.push_back("--headless");
    if (script) {
      args.push_back("--simulate");
      args.push_back("-");
      args.push_back("--exit-after-script");
    }
    std::remove(timing_.c_str());
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("LC_ALL", "C", 1);
      if (display.empty()) {
        ::unsetenv("DISPLAY");
      } else {
        ::setenv("DISPLAY", display.c_str(), 1);
      }
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
  }
  ~ProgramRun() { Stop(); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  void Write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t wrote = ::write(input_, text.data() + done, text.size() - done);
      if (wrote <= 0) throw std::runtime_error("the program stopped reading its scenario");
      done += static_cast<std::size_t>(wrote);
    }
  }

  Stamps Read() const {
    Stamps stamps;
    std::ifstream file(timing_);
    std::string name;
    for (double at = 0; file >> name >> at;) stamps[name].push_back(at);
    return stamps;
  }

  // Waits until `name` was stamped `count` times; throws after a minute.
  Stamps WaitFor(const std::string& name, std::size_t count) {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      Stamps stamps = Read();
      if (stamps[name].size() >= count) return stamps;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the program ended before " + name);
      }
      if (Clock::now() > limit) throw std::runtime_error("no " + name + " within a minute");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Ends the program as its Exit does (the end of the scenario, or SIGTERM) and waits for it, taking the CPU time
  // the process used in all (user and system) and the wall time its exit took.
  void Stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return;
    const auto begin = Clock::now();
    ::kill(pid_, SIGTERM);
    rusage usage{};
    ::wait4(pid_, nullptr, 0, &usage);
    exitMs_ = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    const auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + time.tv_usec / 1e3; };
    cpuMs_ = ms(usage.ru_utime) + ms(usage.ru_stime);
    pid_ = -1;
  }
  double CpuMs() const { return cpuMs_; }
  double ExitMs() const { return exitMs_; }
  // The CPU time (user and system, every thread) the running process has used so far.
  double CpuSoFarMs() const {
    clockid_t clock{};
    timespec used{};
    if (pid_ <= 0 || ::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
  }

private:
  std::string timing_;
  pid_t pid_ = -1;
  int input_ = -1;
  double cpuMs_ = 0;
  double exitMs_ = 0;
};

// Runs a benchmark on the data sets; an error skips it with its message.
void Guarded(benchmark::State& state, const std::function<void(Fixture&)>& body) {
  try {
    body(Data());
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// ---- Start-up

struct StartFigures {
  double Ready = 0;     // ms, median
  double Opened = 0;    // ms, median
  double ReadyCpu = 0;  // ms, median: the process's CPU time from its start until `ready` was seen (it idles then)
  double Cpu = 0;     // ms, median: the process's CPU time from its start to its end, the exit included
  double Exit = 0;    // ms, median: from SIGTERM to the process's end
};

StartFigures StartUp(const DataSet& set, int range) {
  WriteSettings(set, range, false);
  std::vector<double> ready, opened, readyCpu, cpu, exit;
  for (int i = 0; i < kStartRuns; ++i) {
    ProgramRun run(set, "", false);
    Stamps stamps = run.WaitFor("ready", 1);
    readyCpu.push_back(run.CpuSoFarMs());
    run.Stop();
    ready.push_back((stamps["ready"][0] - stamps["start"][0]) / 1000);
    opened.push_back((stamps["opened"][0] - stamps["start"][0]) / 1000);
    cpu.push_back(run.CpuMs());
    exit.push_back(run.ExitMs());
  }
  return {Median(ready), Median(opened), Median(readyCpu), Median(cpu), Median(exit)};
}

void BM_StartUp(benchmark::State& state) {
  const int range = static_cast<int>(state.range(0));
  Guarded(state, [&](Fixture& data) {
    for (auto _ : state) {
      const StartFigures reference = StartUp(data.Reference, range);
      const StartFigures large = StartUp(data.Large, range);
      const std::int64_t from = ViewStartMs(range);
      const std::int64_t to = NowMs() + kMsPerDay;
      sqlite3_stmt* view = data.LargeSql.Prepare(SqliteDb::kView);
      const double sqlite = 1000 * MedianSeconds(kStartRuns, [&] { data.LargeSql.Step(view, {from, to}); });
      state.SetIterationTime(large.Ready / 1000);
      state.counters["ready_ms"] = large.Ready;
      state.counters["ref_ready_ms"] = reference.Ready;
      state.counters["ready_vs_1k"] = Ratio(large.Ready, reference.Ready);
      state.counters["opened_ms"] = large.Opened;
      state.counters["ref_opened_ms"] = reference.Opened;
      state.counters["sqlite_view_ms"] = sqlite;
      state.counters["opened_vs_sqlite"] = Ratio(large.Opened, sqlite);
      state.counters["ready_cpu_ms"] = large.ReadyCpu;
      state.counters["ref_ready_cpu_ms"] = reference.ReadyCpu;
      state.counters["cpu_ms"] = large.Cpu;
      state.counters["ref_cpu_ms"] = reference.Cpu;
      state.counters["exit_ms"] = large.Exit;
    }
  });
}

// ---- Calls

struct CallFigures {
  double PopupMedian = 0, PopupP99 = 0, Logged = 0, Exported = 0;  // ms
  double Cpu = 0;  // ms: the process's CPU time over the whole run (start, the calls, exit)
};

std::vector<double> Between(Stamps& stamps, const std::string& from, const std::string& to) {
  std::vector<double> spans;
  for (std::size_t i = 0; i < std::min(stamps[from].size(), stamps[to].size()); ++i) {
    spans.push_back((stamps[to][i] - stamps[from][i]) / 1000);
  }
  return spans;
}

CallFigures Calls(const DataSet& set, const std::string& display) {
  WriteSettings(set, 0, true);
  ProgramRun run(set, display, true);
  run.WaitFor("ready", 1);
  run.Write("open\n");
  for (int i = 0; i < kCalls; ++i) {
    run.Write("offer\nring\ncallerid number=" + set.KnownNumber(i) + " name=\"CALLER\"\nidle\n");
    run.WaitFor("exported", static_cast<std::size_t>(i + 1));
    std::this_thread::sleep_for(kCallGap);
  }
  Stamps stamps = run.Read();
  run.Stop();
  const std::vector<double> popup = Between(stamps, "callinfo", "popup");
  if (popup.size() != kCalls) throw std::runtime_error("not every call had its popup");
  return {Median(popup), Percentile(popup, 99), Median(Between(stamps, "callended", "logged")),
          Median(Between(stamps, "logged", "exported")), run.CpuMs()};
}

// The CPU time one logged call costs the program, export off, headless: the process's CPU clock read while it
// idles before the call and again once it idles after the call was logged (its popup shown); the medians over the
// calls, of the large set and of the reference.
constexpr int kLoggedCalls = 20;
constexpr auto kSettle = std::chrono::milliseconds(400);

double LoggedCallCpu(const DataSet& set) {
  WriteSettings(set, 0, false);
  ProgramRun run(set, "", true);
  run.WaitFor("ready", 1);
  run.Write("open\n");
  std::this_thread::sleep_for(kSettle);
  std::vector<double> cpu;
  for (int i = 0; i < kLoggedCalls; ++i) {
    const double before = run.CpuSoFarMs();
    run.Write("offer\nring\ncallerid number=" + set.KnownNumber(i) + " name=\"CALLER\"\nidle\n");
    run.WaitFor("logged", static_cast<std::size_t>(i + 1));
    std::this_thread::sleep_for(kSettle);
    cpu.push_back(run.CpuSoFarMs() - before);
  }
  run.Stop();
  return Median(cpu);
}

void BM_LoggedCallCpu(benchmark::State& state) {
  Guarded(state, [&](Fixture& data) {
    for (auto _ : state) {
      const double reference = LoggedCallCpu(data.Reference);
      const double large = LoggedCallCpu(data.Large);
      state.SetIterationTime(large / 1000);
      state.counters["call_cpu_ms"] = large;
      state.counters["ref_call_cpu_ms"] = reference;
    }
  });
}

void BM_Calls(benchmark::State& state) {
  Guarded(state, [&](Fixture& data) {
    std::unique_ptr<qv::testing::XvfbServer> xvfb;
    std::string display;
    if (state.range(0) == 1) {
      xvfb = std::make_unique<qv::testing::XvfbServer>();
      display = xvfb->Display();
      if (display.empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
      }
    }
    for (auto _ : state) {
      const CallFigures reference = Calls(data.Reference, display);
      const CallFigures large = Calls(data.Large, display);
      // SQLite: the INSERT of one more call and the view of the last 30 days read again; the export's SELECT.
      SqliteDb& sql = data.LargeSql;
      sqlite3_stmt* insert = sql.Prepare(SqliteDb::kInsertCall);
      sqlite3_stmt* view = sql.Prepare(SqliteDb::kView);
      sqlite3_stmt* exportSelect = sql.Prepare(SqliteDb::kExport);
      std::int64_t date = NowMs() + kMsPerDay;
      const double sqliteLog = 1000 * MedianSeconds(kCalls, [&] {
        sql.Step(insert, {++date, std::string("CALLER"), data.Large.KnownNumber(1), 1, 0});
        sql.Step(view, {ViewStartMs(0), NowMs() + 2 * kMsPerDay});
      });
      const double sqliteExport =
          1000 * MedianSeconds(kCalls, [&] { sql.Step(exportSelect, {ViewStartMs(0) + kMsPerDay}); });
      state.SetIterationTime(large.PopupMedian / 1000);
      state.counters["popup_ms"] = large.PopupMedian;
      state.counters["popup_p99_ms"] = large.PopupP99;
      state.counters["ref_popup_ms"] = reference.PopupMedian;
      state.counters["ref_popup_p99_ms"] = reference.PopupP99;
      state.counters["popup_vs_1k"] = Ratio(large.PopupMedian, reference.PopupMedian);
      state.counters["popup_p99_vs_1k"] = Ratio(large.PopupP99, reference.PopupP99);
      state.counters["logged_ms"] = large.Logged;
      state.counters["ref_logged_ms"] = reference.Logged;
      state.counters["logged_vs_1k"] = Ratio(large.Logged, reference.Logged);
      state.counters["sqlite_log_ms"] = sqliteLog;
      state.counters["logged_vs_sqlite"] = Ratio(large.Logged, sqliteLog);
      state.counters["exported_ms"] = large.Exported;
      state.counters["ref_exported_ms"] = reference.Exported;
      state.counters["sqlite_export_ms"] = sqliteExport;
      state.counters["exported_vs_sqlite"] = Ratio(large.Exported, sqliteExport);
      state.counters["run_cpu_ms"] = large.Cpu;
      state.counters["ref_run_cpu_ms"] = reference.Cpu;
    }
  });
}

// ---- Calls from a modem

constexpr int kModemCalls = 20;
// A caller-ID block comes between the first and the second ring.
constexpr auto kRingToCallerID = std::chrono::milliseconds(500);
constexpr auto kCallerIDToRing = std::chrono::milliseconds(1500);
constexpr auto kModemCallGap = std::chrono::milliseconds(300);

double MonotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// While it lives, the home's machine registry lists `port` as the one modem port (its default init string).
class ListedModemPort {
public:
  ListedModemPort(const DataSet& set, std::string port) : set_(set), port_(std::move(port)) {
    Change([&](qv::TRegistry& ports) { ports.WriteString(port_, ""); });
  }
  ~ListedModemPort() {
    try {
      Change([&](qv::TRegistry& ports) { ports.DeleteValue(port_); });
    } catch (const std::exception&) {
      // The home is the benchmark's own: a listing left there harms no other run.
    }
  }
  ListedModemPort(const ListedModemPort&) = delete;
  ListedModemPort& operator=(const ListedModemPort&) = delete;

private:
  void Change(const std::function<void(qv::TRegistry&)>& change) const {
    qv::TRegistry registry(std::make_shared<qv::FileRegistryStore>(set_.Home + "/registry"));
    registry.SetRootKey(qv::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey("\\" + qv::String(qv::kModemPortsKey), true)) throw std::runtime_error("registry");
    change(registry);
  }

  const DataSet& set_;
  std::string port_;
};

// Waits (real time, bounded) until the program has written `command` to the modem.
void WaitForCommand(qv::PtyModem& modem, const std::string& command) {
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < limit) {
    const std::optional<qv::String> next = modem.NextCommand(1000);
    if (next && *next == command) return;
  }
  throw std::runtime_error("the program never sent " + command);
}

struct Spread {
  double Median = 0, P99 = 0;  // ms
};

Spread SpreadOf(const std::vector<double>& values) { return {Median(values), Percentile(values, 99)}; }

struct ModemCallFigures {
  Spread CallInfo;  // callinfo - written
  Spread Popup;     // popup - written
  Spread Window;    // popup - callinfo
};

ModemCallFigures ModemCalls(const DataSet& set) {
  qv::PtyModem modem;
  WriteSettings(set, 0, false, TLine::Modem);
  const ListedModemPort listed(set, modem.PortName());
  std::vector<double> written;
  ProgramRun run(set, "", false);
  run.WaitFor("ready", 1);
  // The line is open once caller ID was switched on (the first caller-ID command is answered OK).
  WaitForCommand(modem, std::string(qv::kCallerIDCommands[0]));
  std::this_thread::sleep_for(kModemCallGap);
  for (int i = 0; i < kModemCalls; ++i) {
    modem.Send("RING\r\n");
    std::this_thread::sleep_for(kRingToCallerID);
    modem.Send("\r\nDATE = 1216\r\nTIME = 0930\r\nNMBR = " + set.KnownNumber(i) + "\r\nNAME = CALLER\r\n\r\n");
    written.push_back(MonotonicUs());
    std::this_thread::sleep_for(kCallerIDToRing);
    modem.Send("RING\r\n");
    // Silence: the call ends after the ring timeout and is logged.
    run.WaitFor("logged", static_cast<std::size_t>(i + 1));
    std::this_thread::sleep_for(kModemCallGap);
  }
  Stamps stamps = run.Read();
  run.Stop();
  if (stamps["callinfo"].size() != written.size() || stamps["popup"].size() != written.size()) {
    throw std::runtime_error("not every call had its caller ID and popup");
  }
  Stamps fromWrite{{"written", written}, {"callinfo", stamps["callinfo"]}, {"popup", stamps["popup"]}};
  return {SpreadOf(Between(fromWrite, "written", "callinfo")), SpreadOf(Between(fromWrite, "written", "popup")),
          SpreadOf(Between(stamps, "callinfo", "popup"))};
}

void BM_ModemCalls(benchmark::State& state) {
  Guarded(state, [&](Fixture& data) {
    for (auto _ : state) {
      const ModemCallFigures reference = ModemCalls(data.Reference);
      const ModemCallFigures large = ModemCalls(data.Large);
      state.SetIterationTime(large.Popup.Median / 1000);
      for (const auto& [prefix, figures] : {std::pair{"", &large}, std::pair{"ref_", &reference}}) {
        for (const auto& [name, spread] : {std::pair{"callinfo", figures->CallInfo},
                                           std::pair{"popup", figures->Popup}, std::pair{"window", figures->Window}}) {
          state.counters[std::string(prefix) + name + "_ms"] = spread.Median;
          state.counters[std::string(prefix) + name + "_p99_ms"] = spread.P99;
        }
      }
      state.counters["popup_vs_1k"] = Ratio(large.Popup.Median, reference.Popup.Median);
      state.counters["popup_p99_vs_1k"] = Ratio(large.Popup.P99, reference.Popup.P99);
    }
  });
}

// ---- The lookup

void BM_Lookup(benchmark::State& state) {
  Guarded(state, [&](Fixture& data) {
    novrix::Session().SetPrivateDir(data.Folder.Path());
    qv::formatOptionsStruct formatting;
    qv::TQVDatabaseGroup group;
    qv::TStreamRecordsUI ui(std::cerr, [] {});
    qv::TQVDirectory directory(data.Large.Home + "/db", formatting, group, ui);
    directory.Open();
    sqlite3_stmt* getName = data.LargeSql.Prepare(SqliteDb::kGetName);
    sqlite3_stmt* getRecord = data.LargeSql.Prepare(SqliteDb::kGetRecord);
    for (auto _ : state) {
      int i = 0;
      const double novrix = 1e6 * MedianSeconds(kLookups, [&] {
        const std::string number = data.Large.KnownNumber(i++);
        benchmark::DoNotOptimize(directory.GetName(number));
        benchmark::DoNotOptimize(directory.GetRecord(number));
      });
      i = 0;
      const double sqlite = 1e6 * MedianSeconds(kLookups, [&] {
        const std::string number = data.Large.KnownNumber(i++);
        data.LargeSql.Step(getName, {number});
        data.LargeSql.Step(getRecord, {number});
      });
      state.SetIterationTime(novrix / 1e6);
      state.counters["lookup_us"] = novrix;
      state.counters["sqlite_us"] = sqlite;
      state.counters["lookup_vs_sqlite"] = Ratio(novrix, sqlite);
    }
    directory.Close();
  });
}

BENCHMARK(BM_Lookup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUp)->Arg(0)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggedCallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calls)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModemCalls)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
