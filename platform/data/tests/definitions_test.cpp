/*
 * Checks how index and field definition lists look entries up, refuse clashing names and decide
 * when to refill or report a change. A list built on a component puts that component's name in
 * front of its error messages, so some tests name a table first. Hooks that count their own calls
 * show whether a refill or a change report took place. The order of calls matters in those tests,
 * because later counts build on earlier ones.
 */
#include "platform/data/definitions.h"

#include <gtest/gtest.h>

#include "platform/data/db_errors.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/tests/raised_message.h"

namespace qv {
namespace {

using testing::RaisedMessage;

TEST(IndexDefs, IndexForFields) {
  TIndexDefs defs;
  defs.Add("Desc", "A", {TIndexOption::ixDescending});
  defs.Add("AB", "AB", {});
  defs.Add("A_B", "a;B", {});
  defs.Add("Exact", "A;B", {TIndexOption::ixCaseInsensitive});
  defs.Add("Expr", "C", {TIndexOption::ixExpression});
  struct Case {
    String fields;
    bool caseInsensitive;
    String found; // "" for none
  } cases[] = {
      {"A", false, "A_B"},        // second pass: a prefix followed by ";"; "AB" and the descending index do not count
      {"A;B", false, "A_B"},      // first pass, ignoring case
      {"A;B", true, "Exact"},     // only case-insensitive indexes
      {"A", true, "Exact"},
      {"AB", false, "AB"},
      {"C", false, ""},           // expression indexes are skipped
      {"B", false, ""},
  };
  // For "A" nothing matches in full once the descending index is passed over, so the second pass
  // takes "a;B" because it begins with "A;". "B" is a later field of that index, not a leading
  // one, and finds nothing.
  for (const Case& c : cases) {
    TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(def != nullptr ? def->Name() : String(), c.found) << c.fields;
  }
  // The Get form answers null when nothing fits, while the Find form raises and names the fields
  // asked for.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.FindIndexForFields("X"); }), "No index for fields 'X'");
  EXPECT_EQ(&defs.FindIndexForFields("a;b"), &defs.Find("A_B"));
}

TEST(IndexDefs, UpdateRunsTheHookOnceUntilMarkedOutOfDate) {
  TComponent table(nullptr);
  table.SetName("Table1");
  TIndexDefs defs(&table);
  int reads = 0;
  // The hook has to clear first, since it runs again after SetUpdated(false). Two refills then
  // still leave one entry, and the later count of 2 is that entry plus "x".
  defs.SetUpdateHook([&] {
    ++reads;
    defs.Clear();
    defs.Add("", "ID", {TIndexOption::ixPrimary});
    defs.GetIndexForFields("ID", false); // a lookup from inside the refill does not refill again
  });
  EXPECT_NE(defs.GetIndexForFields("id", false), nullptr);
  defs.GetIndexForFields("id", false);
  EXPECT_EQ(reads, 1);
  defs.SetUpdated(false);
  defs.Update();
  EXPECT_EQ(reads, 2);
  // The comma runs both calls in order: "x" goes in, then "X" clashes with it because names are
  // compared without case. The entry already added stays.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.Add("x", "A", {}), defs.Add("X", "B", {}); }),
            "Table1: Duplicate name 'X'");
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.Find("none"); }), "Table1: Index 'none' not found");
}

TEST(FieldDefs, AddFindAndErrors) {
  TComponent table(nullptr);
  table.SetName("Table1");
  TFieldDefs defs(&table);
  defs.Add("DATE", TFieldType::ftDateTime, 0, true);
  defs.Add("NAME", TFieldType::ftString, 32, 0, false, 7, false);
  // Size comes before precision, so 4 is the size and 32 the precision read back below.
  defs.Add("AMOUNT", TFieldType::ftBCD, 4, 32, false, 0, false);
  EXPECT_EQ(defs.Find("name").FieldNo(), 7);
  EXPECT_EQ(defs.Find("Amount").FieldNo(), 3); // none given: its position + 1
  EXPECT_EQ(defs.Find("Amount").Precision(), 32);
  EXPECT_TRUE(defs.Item(0).Required());
  EXPECT_EQ(defs.IndexOf("missing"), -1);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.Find("missing"); }), "Table1: Field 'missing' not found");
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.Add("Name", TFieldType::ftInteger); }),
            "Table1: Duplicate name 'Name'");
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.Add("", TFieldType::ftInteger); }),
            "Table1: Field name missing");
  // A rename goes through the same duplicate check as Add and must leave the old name in place
  // when it raises.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { defs.Item(2).SetName("date"); }), "Table1: Duplicate name 'date'");
  EXPECT_EQ(defs.Item(2).Name(), "AMOUNT");
  EXPECT_EQ(defs.Count(), 3);
}

TEST(FieldDefs, AssignCopiesAndReportsOnceButNotWhileLoadingOrRefilling) {
  TFieldDefs source;
  source.Add("A", TFieldType::ftInteger);
  source.Add("B", TFieldType::ftString, 20, 0, true, 0, false);
  TComponent table(nullptr);
  TFieldDefs defs(&table);
  int changes = 0;
  defs.SetChangeHook([&](TDefCollection&) { ++changes; });
  // Two definitions are copied but one change is reported, so the items must not report one by
  // one.
  defs.Assign(&source);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Item(1).Size(), 20);
  EXPECT_TRUE(defs.Item(1).Required());
  // Between BeginLoading and Loaded the list still grows but the hook stays silent. After loading,
  // moving "C" from position 2 to 0 brings the count to 2.
  table.BeginLoading();
  defs.Add("C", TFieldType::ftDate);
  EXPECT_EQ(changes, 1);
  table.Loaded();
  defs.Item(2).SetIndex(0);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(defs.Item(0).Name(), "C");
  defs.SetUpdated(false);
  // Refill adds through the ordinary Add, yet no change is reported, and it marks the list up to
  // date by itself.
  defs.Refill([&] { defs.Add("D", TFieldType::ftDate); });
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(defs.Updated());
}

TEST(DatabaseError, WithAndWithoutAComponent) {
  TComponent named(nullptr);
  named.SetName("QVLogQuery");
  TComponent unnamed(nullptr);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { DatabaseError("No SQL statement available", &named); }),
            "QVLogQuery: No SQL statement available");
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { DatabaseError("No SQL statement available"); }),
            "No SQL statement available");
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { DatabaseError("Missing table name.", &unnamed); }),
            "Missing table name.");
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { DatabaseErrorFmt("No value for parameter '%s'", {"Date"}, &named); }),
            "QVLogQuery: No value for parameter 'Date'");
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { DatabaseErrorFmt("Field %s cannot be modified.", {"NAME"}); }),
            "Field NAME cannot be modified.");
}

} // namespace
} // namespace qv
