// The call log's shape through the cursor: every call is one append; the log reads back newest first by its
// descending primary key, and a second call at the same instant is a key violation.
#include <gtest/gtest.h>

#include "engine/core/tests/call_log_table.h"
#include "engine/core/tests/cursor_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/dates.h"

namespace novrix {
namespace {

class CallLog : public testing::CursorFixture {
protected:
  static double StampOf(std::span<const std::uint8_t> record) {
    double stamp = 0;
    std::memcpy(&stamp, record.data() + kFirstFieldOffset + 1, sizeof stamp);
    return stamp;
  }
};

TEST_F(CallLog, TenThousandCallsReadBackNewestFirst) {
  ASSERT_TRUE(testing::CreateCallLog(*directory, "qvlog"));
  TDataCursor& log = Open("qvlog");
  const TDateTime start = qv::EncodeDate(2004, 1, 1);
  constexpr int kCalls = 10'000;
  // Calls a minute apart, offered out of order as a caller-ID log may receive them after a restart.
  for (int i = 0; i < kCalls; ++i) {
    const int minute = (i * 7919) % kCalls;
    auto call = testing::CallRecord(log, start + minute / 1440.0, "030" + std::to_string(minute % 97), "Caller", 2);
    log.AppendRecord(call, true);
  }
  EXPECT_EQ(log.GetActualRecordCount(), kCalls);
  log.SetToBegin();
  std::vector<std::uint8_t> record(log.RecordSize(), 0);
  double previous = 0;
  int count = 0;
  while (log.GetNextRecord(record) == 0) {
    const double stamp = StampOf(record);
    if (count > 0) {
      ASSERT_LT(stamp, previous) << "record " << count;
    }
    previous = stamp;
    ++count;
  }
  EXPECT_EQ(count, kCalls);
  // The default of CALL_PARAMS and the required DATE hold for every call.
  std::vector<std::uint8_t> value(251, 0);
  bool isNull = true;
  log.GetField(5, testing::ReadRecords(log, 0).front(), value, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(value[0], 0);
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(log)), "");

  auto again = testing::CallRecord(log, start + 17 / 1440.0, "0300", "Again", 1);
  EXPECT_EQ(testing::RaisedCode([&] { log.AppendRecord(again, true); }), NOVRIX_KEYVIOL);
  auto undated = testing::CallRecord(log, start, "0300", "Undated", 1);
  log.PutField(1, undated, {}, false, false);
  EXPECT_EQ(testing::RaisedCode([&] { log.AppendRecord(undated, true); }), NOVRIX_REQDERR);
  EXPECT_EQ(log.GetActualRecordCount(), kCalls);
}

} // namespace
} // namespace novrix
