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
  EXPECT_NE(box.find("is full"), String::npos) << box;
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
// stored, or kept and named (and logged by the retry timer once space returns), or named as not logged; none is
// reported stored without being in the log, and none is logged twice.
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
    for (int minute = 2; minute <= 4; ++minute) {
      ui = TRecordingUI();
      const String number = std::to_string(minute);
      const TCallLogging result = Call(minute, number);
      const bool named = std::any_of(ui.Boxes.begin(), ui.Boxes.end(), [&number](const String& box) {
        return box.find("The call from " + number + " at") != String::npos;
      });
      if (result != TCallLogging::Stored && !named) fail("call " + number + " was not stored and not named");
      if (result != TCallLogging::NotLogged) expected += "," + number + ":" + number;
      stored += result == TCallLogging::Stored ? 1 : 0;
      if (result == TCallLogging::Kept && !std::any_of(ui.Boxes.begin(), ui.Boxes.end(), [](const String& box) {
            return box.find("is full") != String::npos;
          })) {
        fail("call " + number + " was kept without the full disk named");
      }
    }
    if (stored == 3) fail("every call was stored: the disk never filled");
    std::filesystem::remove(home + "/filler");
    AdvanceVirtualClock(clock, TQVLog::kRetryLongestMs);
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
