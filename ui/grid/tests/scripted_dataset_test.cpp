// The grid tests' scripted data set: its counters and the failures it raises on demand, sequenced or not.
#include <gtest/gtest.h>

#include "platform/rtl/tests/raised_message.h"
#include "ui/grid/tests/scripted_dataset.h"

namespace qv::testing {
namespace {

// Checks the scripted data set on its own, so that the grid tests can rely on its counters and
// injected failures. The first test runs once sequenced and once filtered; the second arms one
// failure at a time and runs the matching operation.
TEST(ScriptedDataSet, CountsMovesReadsLocatesAndDeletes) {
  for (bool sequenced : {true, false}) {
    SCOPED_TRACE(sequenced);
    ScriptedDataSet ds(nullptr, sequenced);
    ds.Open();
    EXPECT_EQ(ds.IsSequenced(), sequenced);
    for (int i = 1; i <= 5; ++i) ds.AddRow("n" + std::to_string(i), i, 1 + i % 2);
    ds.First();
    // Row 1 has the kind 1 + 1 % 2 = 2, whose label is "work".
    EXPECT_EQ(ds.FieldByName("KIND_NAME").AsString(), "work");
    // Adding rows and `First()` may already have moved the counters, so only the differences
    // count.
    const int moves = ds.moves, reads = ds.reads;
    ds.MoveBy(2);
    // One call is one move, even over two rows.
    EXPECT_EQ(ds.moves, moves + 1);
    EXPECT_GT(ds.reads, reads);
    EXPECT_TRUE(ds.Locate("NAME", Variant(String("n4")), {}));
    EXPECT_EQ(ds.locates, 1);
    ds.Delete();
    EXPECT_EQ(ds.deletes, 1);
    EXPECT_EQ(ds.RecordCount(), 4);
  }
}

TEST(ScriptedDataSet, InjectedFailuresRaiseOnceAndLeaveTheDataAsItWas) {
  ScriptedDataSet ds;
  ds.Open();
  ds.AddRow("a", 1);
  ds.AddRow("b", 2);
  ds.First();
  struct Case {
    ScriptedOp op;
    const char* message;
    std::function<void()> run;
  };
  // The order matters: the failed Post leaves the row in edit state, which gives the Cancel case
  // an edit to cancel.
  const Case cases[] = {
      {ScriptedOp::Locate, "scripted Locate failure", [&] { ds.Locate("NAME", Variant(String("b")), {}); }},
      {ScriptedOp::MoveBy, "scripted MoveBy failure", [&] { ds.MoveBy(1); }},
      {ScriptedOp::Edit, "scripted Edit failure", [&] { ds.Edit(); }},
      {ScriptedOp::Delete, "scripted Delete failure", [&] { ds.Delete(); }},
      {ScriptedOp::Post, "scripted Post failure", [&] {
         ds.Edit();
         ds.FieldByName("COUNT").SetAsInteger(9);
         ds.Post();
       }},
      {ScriptedOp::Cancel, "scripted Cancel failure", [&] { ds.Cancel(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ds.FailNext(c.op);
    EXPECT_EQ(RaisedMessage<EDatabaseError>(c.run), c.message);
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "a");
  }
  // The failed post left the edit open; the next cancel goes through.
  ds.Cancel();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  // The 9 set before the failed post is gone.
  EXPECT_EQ(ds.FieldByName("COUNT").AsInteger(), 1);
  // The same move failed above; an injected failure is used up once raised.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds.MoveBy(1); }), "no error");
}

} // namespace
} // namespace qv::testing
