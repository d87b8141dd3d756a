// The modem's caller-ID text put into the call record as the caller-ID rules expect it, and the capped modem
// activity log.
#include <gtest/gtest.h>

#include "app/telephony/modem_activity.h"
#include "app/telephony/caller_id.h"

namespace qv {
namespace {

// Feeds lines of modem text through ReadModemLine and ApplyModemLine into a call record, then has
// NormalizeCallerID settle the name, number and status. The first test normalises once after all
// the lines; the second does so after each report, so later reports meet a record that is already
// normalised. The last test is separate and checks how TModemActivity trims its text at the cap.
TEST(ModemText, LinesFillTheCallRecordAsTheCallerIDRulesExpect) {
  struct Case {
    std::vector<const char*> lines;
    bool found;
    const char* number;
    const char* name;
    TCallerIDStatus status;
  };
  // The first real number stays when a second arrives, but "P" gives way to one. The last row has
  // nothing usable in any line, so found stays false and the record ends as "UNAVAILABLE".
  const Case cases[] = {
      {{"DATE = 1210", "TIME = 0930", "NMBR = 4165551234", "NAME = SMITH JOHN"}, true, "4165551234", "SMITH JOHN",
       TCallerIDStatus::idsNameAndNumber},
      {{"NAME = SMITH JOHN", "NMBR = (416) 555-1234"}, true, "4165551234", "SMITH JOHN",
       TCallerIDStatus::idsNameAndNumber},
      {{"NMBR = 4165551234", "NMBR = 9055550000"}, true, "4165551234", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly},
      {{"NMBR = P", "NMBR = 9055550000"}, true, "9055550000", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly},
      {{"NMBR = P"}, true, "PRIVATE", "PRIVATE", TCallerIDStatus::idsPrivate},
      {{"NAME = O", "NMBR = 4165551234"}, true, "4165551234", "OUT OF AREA", TCallerIDStatus::idsNameAndNumber},
      {{"REASON FOR NO NUMBER = P"}, true, "PRIVATE", "PRIVATE", TCallerIDStatus::idsPrivate},
      {{"REASON FOR NO NUMBER: OUT OF AREA"}, true, "OUT OF AREA", "OUT OF AREA", TCallerIDStatus::idsOutOfArea},
      {{"REASON FOR NO NAME = P", "NMBR = 4165551234"}, true, "4165551234", "PRIVATE",
       TCallerIDStatus::idsNameAndNumber},
      {{"MESG = 030735353531323132"}, true, "5551212", "UNAVAILABLE", TCallerIDStatus::idsNumberOnly},
      {{"MESG = 0207353535", "MESG = 03073G", "REASON FOR NO NUMBER =", "OK", "RING", "DATE = 1210"}, false,
       "UNAVAILABLE", "UNAVAILABLE", TCallerIDStatus::idsUnavailable},
  };
  for (const Case& c : cases) {
    TCallerIDInfo call;
    bool found = false;
    // The call stands before "|| found" on purpose: the other way round, the first success would
    // short-circuit and the remaining lines would not be applied.
    for (const char* line : c.lines) found = ApplyModemLine(ReadModemLine(line), call) || found;
    NormalizeCallerID(call);
    const std::string label = c.lines.front();
    EXPECT_EQ(found, c.found) << label;
    EXPECT_EQ(call.Number, c.number) << label;
    EXPECT_EQ(call.Name, c.name) << label;
    EXPECT_EQ(call.Status, c.status) << label;
  }
}

TEST(ModemText, LaterReportsTakeNoPlaceholderForARealValueAndARepeatChangesNothing) {
  struct Case {
    // The outer list holds reports in order of arrival, the inner one the lines of a single
    // report.
    std::vector<std::vector<const char*>> reports;
    const char* number;
    const char* name;
    TCallerIDStatus status;
  };
  using S = TCallerIDStatus;
  // In the fourth row the first report sets both fields to "PRIVATE"; once the number arrives, the
  // name copied from it must go back to "UNAVAILABLE".
  const Case cases[] = {
      {{{"NMBR = 4165551234"}}, "4165551234", "UNAVAILABLE", S::idsNumberOnly},
      {{{"NAME = SMITH"}}, "UNAVAILABLE", "SMITH", S::idsUnavailable},
      {{{"NMBR = P"}}, "PRIVATE", "PRIVATE", S::idsPrivate},
      {{{"NMBR = Private"}, {"NMBR = 4165551234"}}, "4165551234", "UNAVAILABLE", S::idsNumberOnly},
      {{{"REASON FOR NO NUMBER = O"}, {"NMBR = 9055551234"}}, "9055551234", "UNAVAILABLE", S::idsNumberOnly},
      {{{"NMBR = 4165551234", "NAME = P"}}, "4165551234", "PRIVATE", S::idsNameAndNumber},
      {{{"NMBR = Out of Area"}}, "OUT OF AREA", "OUT OF AREA", S::idsOutOfArea},
      {{{"REASON FOR NO NUMBER = Unavailable"}}, "UNAVAILABLE", "UNAVAILABLE", S::idsUnavailable},
      {{{"MESG = 0307393939383838376C"}}, "9998887", "UNAVAILABLE", S::idsNumberOnly},
  };
  for (const Case& c : cases) {
    const std::string label = c.reports.back().front();
    TCallerIDInfo call;
    const auto report = [&](const std::vector<const char*>& lines) {
      bool found = false;
      for (const char* line : lines) found = ApplyModemLine(ReadModemLine(line), call) || found;
      EXPECT_TRUE(found) << label;
      NormalizeCallerID(call);
    };
    for (const auto& lines : c.reports) report(lines);
    // Each pass checks first and then sends the last report again, so the second pass sees the
    // record after one repeat.
    for (int repeat = 0; repeat < 2; ++repeat) {
      EXPECT_EQ(call.Number, c.number) << label;
      EXPECT_EQ(call.Name, c.name) << label;
      EXPECT_EQ(call.Status, c.status) << label;
      report(c.reports.back());
    }
  }
}

TEST(ModemActivity, KeepsTheNewestTrafficWithinItsCapStartingWithAWholeLine) {
  TModemActivity log;
  log.Add("\r\nIncoming call...");
  log.Add("NMBR = 4165551234\r\n");
  // The pieces are joined as they are; no line break is put between them.
  EXPECT_EQ(log.Text(), "\r\nIncoming call...NMBR = 4165551234\r\n");
  for (int i = 0; i < 20000; ++i) log.Add("RING\r\n");
  EXPECT_LE(log.Text().size(), TModemActivity::kMaxSize);
  // Cutting back to a whole line may cost up to one "RING\r\n", which is six bytes.
  EXPECT_GE(log.Text().size(), TModemActivity::kMaxSize - 6);
  EXPECT_TRUE(log.Text().starts_with("RING\r\n"));
  // There is no line start to cut to here, so exactly the newest kMaxSize characters remain and
  // the earlier traffic is gone.
  log.Add(String(TModemActivity::kMaxSize + 5, 'z'));
  EXPECT_EQ(log.Text(), String(TModemActivity::kMaxSize, 'z'));
  log.Clear();
  EXPECT_EQ(log.Text(), "");
}

} // namespace
} // namespace qv
