// The call log when reads and writes fail: every write, end set and read the logging of one call makes to the
// log's files (and a full disk on them) is failed in turn, once or from then on, and the log must keep each call
// exactly once, say why one was not written, repair and set aside nothing, and log the next call once the fault
// clears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <optional>

#include "app/records/qv_log.h"
#include "app/records/tests/records_fixture.h"
#include "app/telephony/scenario_world.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/testing/file_faults.h"
#include "engine/storage/testing/power_cut.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

using novrix::testing::FaultOp;
using novrix::testing::FaultRule;

constexpr TDateTime kDay = 37690.0; // 2003-03-10

std::int64_t Ms(TDateTime date) { return std::llround(date * 86400000.0); }

class LogFaultsTest : public RecordsTest {
protected:
  LogFaultsTest() : clock(kDay + 0.5), scoped(clock) {}
  void TearDown() override {
    log.reset();
    RecordsTest::TearDown();
  }

  void OpenLog() {
    if (!directory) OpenDirectory();
    log = std::make_unique<TQVLog>(folder, formatting, group, ui);
    log->SetViewRange(TLogViewRange::All, true);
    log->Open();
  }
  void CloseAll() {
    log.reset();
    directory.reset();
  }
  TCallLogging Call(int minute, const String& number) {
    TCallerIDInfo call;
    call.DateTime = kDay + minute / 1440.0;
    call.Number = number;
    call.Name = "CALLER " + number;
    call.Rings = 2;
    return log->AddCall(call);
  }
  // Every row of the log as "minute:number", by DATE, read through a fresh open of the modules.
  std::string StoredRows() {
    CloseAll();
    ui = TRecordingUI();
    OpenLog();
    std::map<std::int64_t, std::string> rows;
    novrix::TNOVRIXQuery& view = log->QVLogQuery();
    for (view.First(); !view.Eof(); view.Next()) {
      const std::int64_t ms = Ms(view.FieldByName("DATE").AsDateTime() - kDay);
      rows[ms] = std::to_string(ms / 60000) + (ms % 60000 != 0 ? "+" + std::to_string(ms % 60000) + "ms" : "") + ":" +
                 std::string(view.FieldByName("NUMBER").AsString());
    }
    std::string out;
    for (const auto& [ms, row] : rows) out += (out.empty() ? "" : ",") + row;
    EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
    return out;
  }
  bool AnythingSetAside() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("damaged-", 0) == 0) return true;
    }
    return false;
  }

  VirtualClock clock;
  ScopedClock scoped;
  std::unique_ptr<TQVLog> log;
};

struct FaultPoint {
  const char* suffix;
  FaultOp op;
  int error;
};

const FaultPoint kLogPoints[] = {
    {"qvlog.DAT", FaultOp::Write, EIO},   {"qvlog.IDX", FaultOp::Write, EIO},   {"qvlog.JNL", FaultOp::Write, EIO},
    {"qvlog.JNL", FaultOp::SetEnd, EIO},  {"qvlog.DAT", FaultOp::Flush, EIO},   {"qvlog.JNL", FaultOp::Flush, EIO},
    {"qvlog.DAT", FaultOp::Write, ENOSPC}, {"qvlog.JNL", FaultOp::Write, ENOSPC}, {"qvlog.DAT", FaultOp::Read, EIO},
    {"qvlog.IDX", FaultOp::Read, EIO},
};

// Every call of each kind on each file of the log that logging one call makes, failed once and failed from then on
// (until the fault clears): the call is logged once (at once, or with the next call when the fault lasted), a call
// not written is named with its cause, nothing is repaired or set aside and the monitor goes on.
TEST_F(LogFaultsTest, EveryFailedReadOrWriteOfTheLoggingPathKeepsEachCallOnce) {
  int points = 0;
  for (const FaultPoint& point : kLogPoints) {
    // How many such calls one logged call makes.
    int calls = 0;
    {
      std::filesystem::remove_all(folder);
      novrix::testing::ScopedFaultyFileList faulty;
      OpenLog();
      Call(1, "1");
      const std::size_t counter = faulty.plan.Add({point.suffix, point.op, 0, false, point.error});
      Call(2, "2");
      calls = faulty.plan.Seen(counter);
      CloseAll();
    }
    for (int nth = 1; nth <= calls; ++nth) {
      for (bool lasting : {false, true}) {
        SCOPED_TRACE(std::string(point.suffix) + " op " + std::to_string(static_cast<int>(point.op)) + " errno " +
                     std::to_string(point.error) + " call " + std::to_string(nth) + (lasting ? " on" : " once"));
        ++points;
        std::filesystem::remove_all(folder);
        novrix::testing::ScopedFaultyFileList faulty;
        ui = TRecordingUI();
        OpenLog();
        Call(1, "1");
        faulty.plan.Add({point.suffix, point.op, nth, lasting, point.error});
        const TCallLogging second = Call(2, "2");
        const std::vector<String> boxes = ui.Boxes;
        if (second != TCallLogging::Stored) {
          const auto told = [&boxes](const char* text) {
            return std::any_of(boxes.begin(), boxes.end(), [text](const String& box) { return box.find(text) != String::npos; });
          };
          EXPECT_TRUE(told(point.error == ENOSPC ? "is full" : "could not be read or written")) << ::testing::PrintToString(boxes);
          EXPECT_TRUE(told("The call from 2 at 2003-03-10 00:02:00 is kept")) << ::testing::PrintToString(boxes);
        }
        faulty.plan.Clear();
        ui = TRecordingUI();
        EXPECT_EQ(Call(3, "3"), TCallLogging::Stored);
        EXPECT_EQ(log->PendingCalls(), 0u);
        EXPECT_EQ(ui.TerminateCount, 0);
        EXPECT_EQ(StoredRows(), "1:1,2:2,3:3");
        EXPECT_FALSE(AnythingSetAside());
        CloseAll();
      }
    }
  }
  RecordProperty("FaultPoints", points);
  std::cout << "fault points run: " << points << "\n";
  EXPECT_GT(points, 20);
}

// A power cut right after a call was reported stored (what the disk holds: each file's bytes as of its last sync,
// the folder's names as of its last folder sync; unsynced writes dropped, or kept with the names not synced lost):
// the call is in the log the cut leaves, on tables made at this open, on tables there before, and for a call kept
// after a failed write and stored with the next call.
TEST_F(LogFaultsTest, ACallReportedStoredOutlivesAPowerCut) {
  struct Case {
    const char* what;
    bool tablesBefore;
    bool keptFirst;
  };
  const Case cases[] = {
      {"tables made at this open", false, false},
      {"tables there before", true, false},
      {"a kept call stored with the next", true, true},
  };
  const std::string db = folder;
  for (const Case& c : cases) {
    for (const auto model : {novrix::testing::PowerCutModel::DropUnsynced, novrix::testing::PowerCutModel::WritesKept}) {
      SCOPED_TRACE(std::string(c.what) +
                   (model == novrix::testing::PowerCutModel::WritesKept ? ", writes kept" : ", writes dropped"));
      folder = db;
      std::filesystem::remove_all(home + "/cut");
      std::filesystem::remove_all(folder);
      std::string expected = c.keptFirst ? "2:2,3:3" : "2:2";
      if (c.tablesBefore) {
        OpenLog();
        Call(1, "1");
        CloseAll();
        expected = "1:1," + expected;
      }
      {
        novrix::testing::ScopedPowerCutFileList power(folder);
        power.disk.model = model;
        OpenLog();
        if (c.keptFirst) {
          power.plan.Add({"qvlog.DAT", FaultOp::Write, 1, true, EIO});
          ASSERT_EQ(Call(2, "2"), TCallLogging::Kept);
          power.plan.Clear();
          ui = TRecordingUI();
        }
        ASSERT_EQ(Call(c.keptFirst ? 3 : 2, c.keptFirst ? "3" : "2"), TCallLogging::Stored);
        std::filesystem::create_directories(home + "/cut");
        power.disk.LayCut(home + "/cut");
        CloseAll();
      }
      folder = home + "/cut";
      EXPECT_EQ(StoredRows(), expected);
      CloseAll();
    }
  }
  folder = db;
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// A maintenance in another process holds the log's table: a call waits for it (on the clock, bounded), is then kept
// and named to the user, and is logged with the next call once the table is free; the monitor never ends on it.
TEST_F(LogFaultsTest, ACallMeetingTheLogHeldByAMaintenanceIsKeptAndLoggedOnceItIsFree) {
  OpenLog();
  Call(1, "1");
  log->Release();
  directory->Release();
  novrix::TNOVRIXDatabase maintenance(nullptr);
  maintenance.SetDatabaseName("Maintenance");
  maintenance.SetDirectory(log->Directory());
  novrix::TNOVRIXTable held(nullptr);
  held.SetDatabaseName("Maintenance");
  held.SetTableName("qvlog");
  held.SetExclusive(true);
  held.Open();
  const TDateTime before = GetClock().Now();
  EXPECT_EQ(Call(2, "2"), TCallLogging::Kept);
  EXPECT_GE(GetClock().Now() - before, TQVLog::kHeldRetries * TQVLog::kHeldRetryWaitMs / 86400000.0);
  EXPECT_EQ(ui.TerminateCount, 0);
  const auto told = [this](const char* text) {
    return std::any_of(ui.Boxes.begin(), ui.Boxes.end(),
                       [text](const String& box) { return box.find(text) != String::npos; });
  };
  EXPECT_TRUE(told("is in use by another program")) << ::testing::PrintToString(ui.Boxes);
  EXPECT_TRUE(told("The call from 2 at 2003-03-10 00:02:00 is kept")) << ::testing::PrintToString(ui.Boxes);
  held.Close();
  ui = TRecordingUI();
  EXPECT_EQ(Call(3, "3"), TCallLogging::Stored);
  EXPECT_EQ(ui.TerminateCount, 0);
  EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
  EXPECT_TRUE(log->IsOpen());
  EXPECT_EQ(StoredRows(), "1:1,2:2,3:3");
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// The waits of one batch's tries, in order.
std::vector<std::uint32_t> RetryWaits() {
  std::vector<std::uint32_t> waits;
  for (std::uint32_t wait = TQVLog::kRetryFirstMs; waits.size() < TQVLog::kRetryTries;
       wait = std::min(wait * 2, TQVLog::kRetryLongestMs)) {
    waits.push_back(wait);
  }
  return waits;
}

// A call kept for a failed write reaches the log by the retry timer once the fault clears, though no other call
// comes; the view shows it, and the user hears nothing more.
TEST_F(LogFaultsTest, AKeptCallIsWrittenByTheRetryTimerOnceTheFaultClears) {
  for (const std::uint32_t wait : RetryWaits()) {
    SCOPED_TRACE("fault cleared before the try after " + std::to_string(wait) + " ms");
    std::filesystem::remove_all(folder);
    novrix::testing::ScopedFaultyFileList faulty;
    ui = TRecordingUI();
    OpenLog();
    Call(1, "1");
    faulty.plan.Add({"qvlog.DAT", FaultOp::Write, 1, true, EIO});
    EXPECT_EQ(Call(2, "2"), TCallLogging::Kept);
    EXPECT_TRUE(log->RetryTimer().Enabled());
    // The tries before this one fail, silently.
    for (const std::uint32_t earlier : RetryWaits()) {
      if (earlier == wait) break;
      AdvanceVirtualClock(clock, earlier);
    }
    EXPECT_EQ(log->PendingCalls(), 1u);
    faulty.plan.Clear();
    ui = TRecordingUI();
    AdvanceVirtualClock(clock, wait);
    EXPECT_EQ(log->PendingCalls(), 0u);
    EXPECT_FALSE(log->RetryTimer().Enabled());
    EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
    EXPECT_EQ(log->QVLogQuery().RecordCount(), 2);
    EXPECT_EQ(StoredRows(), "1:1,2:2");
    EXPECT_FALSE(AnythingSetAside());
    CloseAll();
  }
}

// A fault that never clears: the batch's tries end in one box naming the cause and each call still kept, and no
// more boxes follow however long the fault lasts; the next call after it clears logs every call once.
TEST_F(LogFaultsTest, AFaultThatLastsEndsTheRetriesInOneBoxPerBatch) {
  novrix::testing::ScopedFaultyFileList faulty;
  OpenLog();
  Call(1, "1");
  faulty.plan.Add({"qvlog.DAT", FaultOp::Write, 1, true, ENOSPC});
  EXPECT_EQ(Call(2, "2"), TCallLogging::Kept);
  EXPECT_EQ(Call(3, "3"), TCallLogging::Kept);
  ui = TRecordingUI();
  for (const std::uint32_t wait : RetryWaits()) AdvanceVirtualClock(clock, wait);
  EXPECT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
  const String box = ui.Boxes.empty() ? String() : ui.Boxes.front();
  EXPECT_NE(box.find("is full (No space left on device)"), String::npos) << box;
  EXPECT_EQ(box.find("unknown operating system error"), String::npos) << box;
  EXPECT_NE(box.find("The call from 2 at 2003-03-10 00:02:00 could not be logged"), String::npos) << box;
  EXPECT_NE(box.find("The call from 3 at 2003-03-10 00:03:00 could not be logged"), String::npos) << box;
  EXPECT_FALSE(log->RetryTimer().Enabled());
  AdvanceVirtualClock(clock, 10 * TQVLog::kRetryLongestMs);
  EXPECT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
  EXPECT_EQ(log->PendingCalls(), 2u);
  EXPECT_EQ(ui.TerminateCount, 0);

  faulty.plan.Clear();
  ui = TRecordingUI();
  EXPECT_EQ(Call(4, "4"), TCallLogging::Stored);
  EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
  EXPECT_EQ(StoredRows(), "1:1,2:2,3:3,4:4");
  EXPECT_FALSE(AnythingSetAside());
  CloseAll();
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// Runs `body` in a child process of its own user and mount namespaces with a tmpfs of `kilobytes` mounted over
// `folder`: the child's exit status (0 passed, kNoSmallFilesystem when the namespaces or the mount were refused).
constexpr int kNoSmallFilesystem = 77;

void WriteProcFile(const char* name, const std::string& text) {
  std::ofstream(name) << text;
}

int InSmallFilesystem(const std::string& folder, int kilobytes, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoSmallFilesystem);
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    const std::string size = "size=" + std::to_string(kilobytes) + "k";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) ::_exit(kNoSmallFilesystem);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fills the file system holding `path` with one file until a write fails.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::vector<char> block(4096, 'x');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  for (std::size_t size = 512; fd >= 0 && size > 0; size /= 2) {
    while (::write(fd, block.data(), size) > 0) {
    }
  }
  if (fd >= 0) ::close(fd);
}

// The program's logging path on a small file system that fills up: calls that arrive while it is full are each
// stored, or kept (and logged by the retry timer once space returns), or named as not logged; none is reported
// stored without being in the log, and none is logged twice. The kept calls of the one fault make one box when the
// first is kept, naming the full disk, and one when the tries end, naming every call still kept.
TEST_F(LogFaultsTest, CallsMadeWhileTheDiskIsFullAreLoggedWhenSpaceReturnsOrNamed) {
  const int status = InSmallFilesystem(home, 1024, [this] {
    int failures = 0;
    const auto fail = [&failures](const std::string& text) {
      std::cerr << text << "\n";
      ++failures;
    };
    OpenLog();
    if (Call(1, "1") != TCallLogging::Stored) fail("the first call was not stored");
    FillUp(home + "/filler");
    std::string expected = "1:1";
    int stored = 0;
    std::vector<String> kept;
    ui = TRecordingUI();
    for (int minute = 2; minute <= 4; ++minute) {
      const String number = std::to_string(minute);
      const std::size_t before = ui.Boxes.size();
      // The caller-ID side's look-up first: it still reads.
      directory->GetRecord(number);
      const TCallLogging result = Call(minute, number);
      const bool named = std::any_of(ui.Boxes.begin() + static_cast<std::ptrdiff_t>(before), ui.Boxes.end(),
                                     [&number](const String& box) {
                                       return box.find("The call from " + number + " at") != String::npos;
                                     });
      if (result == TCallLogging::NotLogged && !named) fail("call " + number + " was not logged and not named");
      if (result == TCallLogging::Kept) kept.push_back(number);
      if (result != TCallLogging::NotLogged) expected += "," + number + ":" + number;
      stored += result == TCallLogging::Stored ? 1 : 0;
    }
    if (stored == 3) fail("every call was stored: the disk never filled");
    const auto full = [](const String& box) { return box.find("is full") != String::npos; };
    if (!kept.empty() && std::count_if(ui.Boxes.begin(), ui.Boxes.end(), full) != 1) {
      fail("the kept calls made " + std::to_string(std::count_if(ui.Boxes.begin(), ui.Boxes.end(), full)) +
           " boxes naming the full disk, not one");
    }
    // The tries end while the disk is still full: one box naming the cause and every call kept.
    ui = TRecordingUI();
    for (int tries = 0; tries < TQVLog::kRetryTries; ++tries) AdvanceVirtualClock(clock, TQVLog::kRetryLongestMs);
    if (!kept.empty() && (ui.Boxes.size() != 1 || !full(ui.Boxes.front()))) fail("the tries did not end in one box");
    for (const String& number : kept) {
      if (ui.Boxes.empty() || ui.Boxes.front().find("The call from " + number + " at") == String::npos) {
        fail("call " + number + " was kept and never named");
      }
    }
    // Space returns: the next call writes the kept ones before it.
    std::filesystem::remove(home + "/filler");
    if (Call(5, "5") != TCallLogging::Stored) fail("the call after space returned was not stored");
    expected += ",5:5";
    if (log->PendingCalls() != 0) fail("kept calls were not written once space returned");
    const std::string rows = StoredRows();
    if (rows != expected) fail("the log holds " + rows + ", expected " + expected);
    CloseAll();
    return failures == 0 ? 0 : 1;
  });
  if (status == kNoSmallFilesystem) {
    GTEST_SKIP() << "no small file system here: a user namespace with a tmpfs mount was refused";
  }
  EXPECT_EQ(status, 0) << "see the lines above";
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

class ModuleFaultsTest : public LogFaultsTest {
protected:
  // A db folder whose phone book holds the callers "1" to "3" and whose log holds the call from "1".
  void FolderWithOneCall() {
    std::filesystem::remove_all(folder);
    OpenLog();
    for (const char* number : {"1", "2", "3"}) directory->AddNumber(AddEntry(String("ENTRY ") + number), number, "");
    Call(1, "1");
    CloseAll();
  }
  // The caller-ID side's look-up of the caller, then the call logged.
  TCallLogging LookUpAndLog(int minute) {
    const String number = std::to_string(minute);
    directory->GetRecord(number);
    return Call(minute, number);
  }
  // The program's stop: the log's view closed, then the phone book.
  void CloseModules() {
    log->Close();
    directory->Close();
  }
};

// The files of both modules and every kind of call the program makes to them.
const char* const kModuleFiles[] = {"qvlog.DAT", "qvlog.IDX", "qvlog.JNL", "qvnames.DAT", "qvnames.IDX",
                                    "qvnumbers.DAT", "qvnumbers.IDX"};
const FaultOp kFileOps[] = {FaultOp::Read, FaultOp::Write, FaultOp::Flush, FaultOp::SetEnd, FaultOp::Create};

// Every call of each kind on each file of both modules, from the open of both on an existing folder through the
// phone-book look-up and the logging of two calls to the close of both as the program closes them, failed once and
// from then on with EIO: no error ends the program, no look-up or close raises, each call is stored, or kept and
// named; once the fault clears every call is in the log exactly once.
TEST_F(ModuleFaultsTest, EveryFailedFileCallFromOpenToCloseKeepsEachCallAndNeverEnds) {
  int points = 0;
  int lost = 0;
  int doubled = 0;
  for (const char* file : kModuleFiles) {
    for (const FaultOp op : kFileOps) {
      int calls = 0;
      {
        FolderWithOneCall();
        novrix::testing::ScopedFaultyFileList faulty;
        const std::size_t counter = faulty.plan.Add({file, op, 0, false, EIO});
        OpenLog();
        LookUpAndLog(2);
        LookUpAndLog(3);
        CloseModules();
        CloseAll();
        calls = faulty.plan.Seen(counter);
      }
      for (int nth = 1; nth <= calls; ++nth) {
        for (const bool lasting : {false, true}) {
          SCOPED_TRACE(std::string(file) + " op " + std::to_string(static_cast<int>(op)) + " call " +
                       std::to_string(nth) + (lasting ? " on" : " once"));
          ++points;
          FolderWithOneCall();
          ui = TRecordingUI();
          {
            novrix::testing::ScopedFaultyFileList faulty;
            faulty.plan.Add({file, op, nth, lasting, EIO});
            EXPECT_NO_THROW({
              OpenLog();
              for (int minute : {2, 3}) {
                EXPECT_NE(LookUpAndLog(minute), TCallLogging::NotLogged) << ::testing::PrintToString(ui.Boxes);
              }
              CloseModules();
              faulty.plan.Clear();
              log->Open();
              log->WritePendingCalls();
              CloseAll();
            });
          }
          EXPECT_EQ(ui.TerminateCount, 0) << ::testing::PrintToString(ui.Boxes);
          const std::string rows = StoredRows();
          if (rows != "1:1,2:2,3:3") (rows.size() < 11 ? lost : doubled)++;
          EXPECT_EQ(rows, "1:1,2:2,3:3");
          EXPECT_FALSE(AnythingSetAside());
          CloseAll();
        }
      }
    }
  }
  RecordProperty("FaultPoints", points);
  std::cout << "open-to-close fault points run: " << points << ", runs with calls lost " << lost << ", doubled "
            << doubled << "\n";
  EXPECT_GT(points, 40);
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// Writes of the log's data file fail from the second call on and Quorvel ends with eight calls kept: one box names
// them all. The first one's insert reached the log's journal: the box says the next open writes it, and it does;
// the others are said not to be logged, and they are not in the log.
TEST_F(LogFaultsTest, CallsKeptAtTheEndMakeOneBoxThatSaysWhichTheNextOpenWrites) {
  {
    novrix::testing::ScopedFaultyFileList faulty;
    OpenLog();
    Call(1, "1");
    faulty.plan.Add({"qvlog.DAT", FaultOp::Write, 1, true, EIO});
    for (int minute = 2; minute <= 9; ++minute) EXPECT_EQ(Call(minute, std::to_string(minute)), TCallLogging::Kept);
    EXPECT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
    ui = TRecordingUI();
    CloseAll();
  }
  ASSERT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
  const String box = ui.Boxes.front();
  EXPECT_NE(box.find("The call from 2 at 2003-03-10 00:02:00 is in the log's journal: it will be written to the log "
                     "when the log is next opened."),
            String::npos)
      << box;
  for (int minute = 3; minute <= 9; ++minute) {
    EXPECT_NE(box.find("The call from " + std::to_string(minute) + " at 2003-03-10 00:0" + std::to_string(minute) +
                       ":00 could not be logged."),
              String::npos)
        << box;
  }
  EXPECT_NE(box.find("writing 'qvlog.DAT' failed: Input/output error"), String::npos) << box;
  EXPECT_EQ(StoredRows(), "1:1,2:2");
  EXPECT_EQ(ui.TerminateCount, 0);
}

// Every read of the phone book fails from one look-up on (a disk that stops reading): each look-up answers no
// entry instead of raising, the first says so in one box naming the folder, the file and what becomes of the
// calls, and the phone book closes as the program closes it without a word more.
TEST_F(LogFaultsTest, APhoneBookThatStopsReadingAnswersNoEntryInOneBoxAndClosesQuietly) {
  novrix::testing::ScopedFaultyFileList faulty;
  OpenDirectory();
  directory->AddNumber(AddEntry("SMITH"), "5551234", "");
  EXPECT_EQ(directory->GetRecord("5551234").Name, "SMITH");
  faulty.plan.Add({"qvnumbers.DAT", FaultOp::Read, 1, true, EIO});
  faulty.plan.Add({"qvnames.DAT", FaultOp::Read, 1, true, EIO});
  TPhoneBookRecord record;
  for (int lookup = 0; lookup < 3; ++lookup) {
    EXPECT_NO_THROW(record = directory->GetRecord("5551234"));
    EXPECT_EQ(record.Name, "");
    EXPECT_NO_THROW(EXPECT_EQ(directory->GetName("5551234"), ""));
  }
  EXPECT_NO_THROW(directory->Close());
  EXPECT_FALSE(directory->IsOpen());
  ASSERT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
  const String& box = ui.Boxes.front();
  EXPECT_EQ(box.rfind("The phone book in the folder '" + directory->Directory() + "' could not be read or written "
                      "(reading 'qvnumbers.DAT' failed: Input/output error).",
                      0),
            0u)
      << box;
  EXPECT_NE(box.find("Calls are shown and logged without their phone-book names"), String::npos) << box;
  EXPECT_EQ(ui.TerminateCount, 0);
  faulty.plan.Clear();
  directory->Open();
  EXPECT_EQ(directory->GetRecord("5551234").Name, "SMITH");
  // Its files are the faulty list's.
  directory.reset();
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// One read of the open failing once (a disk's passing hiccup), at each read both modules' open makes on an existing
// folder: the open is tried again, both modules open without a box, and the next call is stored.
TEST_F(ModuleFaultsTest, OneFailedReadAtTheOpenIsTriedAgainWithoutABox) {
  int reads = 0;
  {
    FolderWithOneCall();
    novrix::testing::ScopedFaultyFileList faulty;
    const std::size_t counter = faulty.plan.Add({"", FaultOp::Read, 0, false, EIO});
    OpenLog();
    reads = faulty.plan.Seen(counter);
    CloseAll();
  }
  ASSERT_GT(reads, 5);
  for (int nth = 1; nth <= reads; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(reads));
    FolderWithOneCall();
    ui = TRecordingUI();
    {
      novrix::testing::ScopedFaultyFileList faulty;
      faulty.plan.Add({"", FaultOp::Read, nth, false, EIO});
      OpenLog();
      EXPECT_TRUE(directory->IsOpen());
      EXPECT_TRUE(log->IsOpen());
      EXPECT_EQ(LookUpAndLog(2), TCallLogging::Stored);
      EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
      CloseAll();
    }
    EXPECT_EQ(StoredRows(), "1:1,2:2");
    CloseAll();
  }
}

} // namespace
} // namespace qv::testing
