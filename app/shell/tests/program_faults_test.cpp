// The program on a disk that stops reading or writing: the program runs in a child with the engine's files made
// faulty, every read (or write) failing from the n-th on (a USB stick pulled, a dying disk), while two calls from a phone-book caller come
// and go and the scenario ends. The program never aborts, no box shows the engine's raw text, and each call is in
// the log afterwards or named in a box.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "app/records/qv_log.h"
#include "app/shell/tests/program_child.h"
#include "engine/storage/testing/file_faults.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

using novrix::testing::FaultOp;

// Two calls from a phone-book caller, each with caller ID and its end.
const char* const kTwoCalls = R"(phonebook 9055551234 name="Smith, John"
open
advance 2000
offer
ring
advance 500
callerid number=9055551234 name="SMITH JOHN"
advance 3500
idle
advance 60000
offer
ring
advance 500
callerid number=9055551234 name="SMITH JOHN"
advance 3500
idle
advance 1000
)";

TProgramOptions Options(const TestFolder& home) {
  TProgramOptions options;
  options.home = home.Path();
  options.headless = true;
  options.clockStart = EncodeDate(2003, 3, 10) + EncodeTime(14, 0, 0, 0);
  options.simulate = home.Path() + "/script.scn";
  options.exitAfterScript = true;
  options.sound = "null";
  options.events = home.Path() + "/events.txt";
  return options;
}

// Runs the program on `scenario` with every call `op` of the engine's files failing from the `nth` on (0: none
// fails); `reads` receives how many such calls the run made.
int RunWithCallsFailing(const TestFolder& home, const std::string& scenario, FaultOp op, int nth, int& reads,
                        std::string& errors) {
  WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
  WriteFile(home.Path() + "/script.scn", scenario);
  const std::string counted = home.Path() + "/reads.txt";
  const int status = RunProgramInChild(Options(home), errors, 120000, false, [&](const TProgramOptions& options) {
    novrix::testing::ScopedFaultyFileList faulty;
    faulty.plan.Add({"", op, nth, true, EIO});
    const int code = RunProgram(options);
    WriteFile(counted, std::to_string(faulty.plan.Seen(0)));
    return code;
  });
  reads = std::atoi(ReadFile(counted).c_str());
  return status;
}

// How many calls from the caller the log of the home holds, read with no fault.
int LoggedCalls(const TestFolder& home) {
  TRecordingUI ui;
  TQVDatabaseGroup group;
  const formatOptionsStruct formatting;
  TQVLog log(home.Path() + "/db", formatting, group, ui);
  log.SetViewRange(TLogViewRange::All);
  log.Open();
  int calls = 0;
  TDataSet& view = log.QVLogQuery();
  for (view.First(); !view.Eof(); view.Next()) calls += view.FieldByName("NUMBER").AsString() == "9055551234";
  log.Close();
  return calls;
}

// Runs the two calls with every call `op` failing from points of the run on, and checks what became of them.
void ExpectCallsLoggedOrNamed(FaultOp op) {
  // The calls of the start alone (a failure there is the open's, which the modules' own tests cover: its box
  // would wait for the scenario's first line), then of the whole run.
  int startReads = 0;
  int reads = 0;
  {
    TestFolder home;
    std::string errors;
    ASSERT_EQ(RunWithCallsFailing(home, "", op, 0, startReads, errors), 0) << errors;
  }
  {
    TestFolder home;
    std::string errors;
    ASSERT_EQ(RunWithCallsFailing(home, kTwoCalls, op, 0, reads, errors), 0) << errors;
    ASSERT_EQ(LoggedCalls(home), 2);
  }
  ASSERT_GT(reads, startReads + 2);
  // The first call after the start, a spread of points through the run, and the last few.
  std::vector<int> points;
  for (int nth = startReads + 1; nth <= reads; nth += std::max(1, (reads - startReads) / 12)) points.push_back(nth);
  for (int nth = std::max(startReads + 1, reads - 3); nth <= reads; ++nth) points.push_back(nth);
  int lost = 0;
  for (const int nth : points) {
    SCOPED_TRACE("failing from the " + std::to_string(nth) + "th of " + std::to_string(reads));
    TestFolder home;
    std::string errors;
    int seen = 0;
    const int status = RunWithCallsFailing(home, kTwoCalls, op, nth, seen, errors);
    // A box the scenario leaves waiting at its end takes its Cancel (status 2): the boxes of a fault are answered
    // by no line of it.
    EXPECT_TRUE(status == 0 || status == 2) << status << "\n" << errors;
    const std::string events = ReadFile(home.Path() + "/events.txt");
    EXPECT_EQ(events.find("NOVRIX Engine Error"), std::string::npos) << events;
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
    const int logged = LoggedCalls(home);
    EXPECT_LE(logged, 2);
    std::size_t named = 0;
    for (std::size_t at = events.find("The call from 9055551234"); at != std::string::npos;
         at = events.find("The call from 9055551234", at + 1)) {
      ++named;
    }
    if (logged + static_cast<int>(named) < 2) ++lost;
    EXPECT_GE(logged + static_cast<int>(named), 2) << events;
    // One box for the fault while the program runs, and one naming the calls it could not log when it ends.
    std::size_t boxes = 0;
    for (std::size_t at = events.find("box \""); at != std::string::npos; at = events.find("box \"", at + 1)) ++boxes;
    EXPECT_LE(boxes, 2u) << events;
  }
  std::cout << (op == FaultOp::Read ? "read" : "write") << " points run: " << points.size() << " of " << reads
            << " calls (" << startReads << " at the start); runs with a call neither logged nor named: " << lost << "\n";
}

// Every read failing from a point on, and every write: the program never aborts, shows no raw engine text, and
// logs or names each call, in one box while it runs and one when it ends.
TEST(ProgramFaults, ADiskThatStopsReadingOrWritingNeverEndsTheProgramAndEveryCallIsLoggedOrNamed) {
  for (const FaultOp op : {FaultOp::Read, FaultOp::Write}) {
    SCOPED_TRACE(op == FaultOp::Read ? "reads" : "writes");
    ExpectCallsLoggedOrNamed(op);
  }
}

} // namespace
} // namespace qv::testing
