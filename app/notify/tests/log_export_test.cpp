// The automatic export the program plugs in: an export of the real call log on the options given, with the
// environment read afresh for each export.
#include <fstream>
#include <iterator>

#include "app/notify/log_export.h"
#include "app/records/qv_log.h"
#include "app/records/tests/records_fixture.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

class LogExportTest : public RecordsTest {
protected:
  // Noon on 15 March 2003, so the call logged for 14 March at 09:05 lies within the 30 days the
  // export asks for.
  LogExportTest() : clock(EncodeDate(2003, 3, 15) + EncodeTime(12, 0, 0, 0)), scoped(clock) {}

  void SetUp() override {
    RecordsTest::SetUp();
    OpenDirectory();
    log = std::make_unique<TQVLog>(folder, formatting, group, ui);
    log->Open();
    TCallerIDInfo call;
    call.DateTime = EncodeDate(2003, 3, 14) + EncodeTime(9, 5, 0, 0);
    call.Name = "SMITH JOHN";
    call.Number = "9055551234";
    call.Rings = 4;
    log->AddCall(call);
  }
  void TearDown() override {
    // The log was built on the fixture's folder and group, so it goes before the base class takes
    // them down.
    log.reset();
    RecordsTest::TearDown();
  }

  std::string Read(const std::string& path) {
    // Binary mode keeps the carriage returns, which the expected texts contain.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay above `scoped`, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  VirtualClock clock;
  ScopedClock scoped;
  std::unique_ptr<TQVLog> log;
};

TEST_F(LogExportTest, EachExportWritesTheCallLogWithTheEnvironmentOfItsMoment) {
  String dateFormat = "yyyy-mm-dd hh:nn";
  int asked = 0;
  // Captures by reference, so a later change of `dateFormat` reaches the next export through the
  // same factory.
  const TCallExportFactory factory = LogExportFactory([&] {
    ++asked;
    return TExportEnvironment{formatting, *directory, "905", dateFormat, ui};
  });
  exportCallsStruct options;
  options.NumDays = 30;
  options.FileFormat = TExportFormat::efTabSeparated;
  options.Path = home + "/calls.txt";
  // Building the factory does not ask for the environment yet.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(factory(options)->Execute(true), 1);
  EXPECT_EQ(Read(options.Path), "Name\tNumber\tDate\tRings\r\nSMITH JOHN\t9055551234\t2003-03-14 09:05\t4");
  dateFormat = "d.m.yyyy";
  EXPECT_EQ(factory(options)->Execute(true), 1);
  EXPECT_EQ(Read(options.Path), "Name\tNumber\tDate\tRings\r\nSMITH JOHN\t9055551234\t14.3.2003\t4");
  EXPECT_EQ(asked, 2);
  // A folder cannot be written as a file: the export answers -1 and, being silent, shows no box.
  options.Path = home;
  EXPECT_EQ(factory(options)->Execute(true), -1);
  EXPECT_TRUE(ui.Boxes.empty());
}

} // namespace
} // namespace qv::testing
