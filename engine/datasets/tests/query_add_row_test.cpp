// An open result taking one row of another query's result: its place by the ORDER BY (after equal rows), the data
// set standing on it, the links told of one record added, and the results that refuse it unchanged.
#include <gtest/gtest.h>

#include <memory>

#include "engine/datasets/tests/query_fixture.h"
#include "platform/data/dataset.h"
#include "platform/rtl/dates.h"

namespace novrix::testing {
namespace {

// Counts what a link hears.
class CountingLink final : public qv::TDataLink {
public:
  int Added = 0;
  int Changed = 0;

protected:
  void RecordAdded() override { ++Added; }
  void DataSetChanged() override { ++Changed; }
};

class AddRowTest : public QueryFixture {
protected:
  void SetUp() override {
    QueryFixture::SetUp();
    // CAROL appears twice, at minutes 1 and 3, so the tests have equal rows to place a new one
    // after. The first element is spelled as a pair so that the list has a type to deduce.
    for (const auto& [minute, name] : {std::pair{1, "CAROL"}, {2, "ALICE"}, {3, "CAROL"}, {4, "EVE"}}) {
      Insert(minute, name);
    }
  }
  // A call at `minute` of the 5th of January 2026, its number the minute.
  static void Insert(int minute, const char* name) {
    TNOVRIXQuery insert(nullptr);
    insert.SetDatabaseName("Memory");
    insert.SQL().SetText("INSERT INTO qvlog (DATE, NAME, NUMBER) VALUES (:D, :N, :U)");
    // Dates count in days, so a minute is 1/1440 of one: minute 5 adds about 0.00347. The divisor
    // must be a floating-point number, since integer division would give 0 for all the minutes
    // used here.
    insert.ParamByName("D").SetAsDateTime(qv::EncodeDate(2026, 1, 5) + minute / 1440.0);
    insert.ParamByName("N").SetAsString(name);
    insert.ParamByName("U").SetAsString(std::to_string(minute));
    insert.ExecSQL();
  }
  // The caller owns the returned query, already open. A view opened this way does not show rows
  // inserted later, which is what AddResultRow is for.
  static std::unique_ptr<TNOVRIXQuery> Open(const std::string& text) {
    auto query = std::make_unique<TNOVRIXQuery>(nullptr);
    query->SetDatabaseName("Memory");
    query->SQL().SetText(text);
    query->Open();
    return query;
  }
};

// Results read in the order of the primary index (DATE ascending), alone or driving a join, were not sorted when they
// were read: the added row is sorted in all the same.
TEST_F(AddRowTest, TheRowStandsWhereTheOrderByPutsItAfterEqualRowsAndTheDataSetOnIt) {
  // The select text has a default, so only the two join cases have to give their own.
  struct Case {
    const char* order;
    int minute;
    const char* name;
    const char* select = "SELECT NAME, NUMBER, DATE FROM qvlog ";
  };
  const char* const joined = "SELECT qvlog.NAME, qvlog.NUMBER, qvlog.DATE, LOCATION FROM qvlog LEFT OUTER JOIN "
                             "qvnumbers ON qvnumbers.PHONE_NUM = qvlog.NUMBER ";
  // By NAME the four rows read 2, 1, 3, 4. Adding CAROL as 5 gives 2, 1, 3, 5, 4, so the data set
  // stands on record 4; AARON as 6 would come first. Minutes 0 and 9 lie outside 1 to 4, so the
  // DATE cases land at either end.
  for (const Case& c : {Case{"NAME", 5, "CAROL"}, {"NAME", 6, "AARON"}, {"NAME DESC", 7, "BOB"},
                        {"NAME DESC, NUMBER", 8, "ZED"}, {"DATE DESC", 9, "X"}, {"DATE DESC", 0, "FIRST"},
                        {"DATE", 0, "FIRST"}, {"DATE", 9, "LAST"}, {"qvlog.DATE", 0, "FIRST", joined},
                        {"qvlog.DATE", 9, "LAST", joined}}) {
    SCOPED_TRACE(std::string(c.select) + c.order + " " + c.name);
    const std::string select = c.select;
    std::unique_ptr<TNOVRIXQuery> view = Open(select + "ORDER BY " + c.order);
    qv::TDataSource source(nullptr);
    source.SetDataSet(view.get());
    CountingLink link;
    link.SetDataSource(&source);
    // The record is inserted after the view is opened, then fetched alone by its number, so the
    // second query holds exactly the one row the view lacks.
    Insert(c.minute, c.name);
    std::unique_ptr<TNOVRIXQuery> row =
        Open(select + "WHERE qvlog.NUMBER = '" + std::to_string(c.minute) + "' ORDER BY " + c.order);
    ASSERT_TRUE(view->AddResultRow(*row));
    EXPECT_EQ(link.Added, 1);
    EXPECT_EQ(link.Changed, 0);
    EXPECT_EQ(view->FieldByName("NUMBER").AsString(), std::to_string(c.minute));
    EXPECT_EQ(view->RecordCount(), static_cast<int>(Select(select + "ORDER BY " + c.order, "NUMBER").size()));
    // The position is read before Column gets the data set, so it is the one AddResultRow left
    // behind.
    const int at = view->RecNo();
    std::vector<std::string> shown = Column(*view, "NUMBER");
    // The extra DATE settles ties by time. The added CAROL is later than the other two, so this
    // fresh query also puts it after them and can serve as the expected order.
    EXPECT_EQ(shown, Select(select + "ORDER BY " + c.order + ", DATE", "NUMBER"));
    // RecNo counts from 1 and the vector from 0, hence the subtraction.
    EXPECT_EQ(shown[static_cast<std::size_t>(at - 1)], std::to_string(c.minute));
    link.SetDataSource(nullptr);
    // Takes the row out again so that the next case starts from the same four records.
    Run("DELETE FROM qvlog WHERE NUMBER = '" + std::to_string(c.minute) + "'");
  }
}

// A link that knows no added record, and any link while the controls are off, hear a change of the data set.
TEST_F(AddRowTest, WithoutTheLinksOwnAnswerOrWithControlsOffTheRowIsAChangeOfTheDataSet) {
  // Leaves RecordAdded as the base class has it, to show that the added row then arrives as a
  // change of the data set.
  class PlainLink final : public qv::TDataLink {
  public:
    int Changed = 0;

  protected:
    void DataSetChanged() override { ++Changed; }
  };
  for (const bool controlsOff : {false, true}) {
    SCOPED_TRACE(controlsOff ? "controls off" : "a plain link");
    const std::string select = "SELECT NAME, NUMBER FROM qvlog ";
    const std::unique_ptr<TNOVRIXQuery> view = Open(select + "ORDER BY NAME");
    qv::TDataSource source(nullptr);
    source.SetDataSet(view.get());
    PlainLink plain;
    CountingLink counting;
    plain.SetDataSource(&source);
    counting.SetDataSource(&source);
    Insert(5, "BOB");
    const std::unique_ptr<TNOVRIXQuery> row = Open(select + "WHERE NUMBER = '5' ORDER BY NAME");
    if (controlsOff) view->DisableControls();
    ASSERT_TRUE(view->AddResultRow(*row));
    // The controls come back on before the counts are checked, so the held-back notification is
    // included: one change for both links. With the controls on, the counting link hears one
    // addition and no change.
    if (controlsOff) view->EnableControls();
    EXPECT_EQ(plain.Changed, 1);
    EXPECT_EQ(counting.Added, controlsOff ? 0 : 1);
    EXPECT_EQ(counting.Changed, controlsOff ? 1 : 0);
    EXPECT_EQ(view->FieldByName("NAME").AsString(), "BOB");
    plain.SetDataSource(nullptr);
    counting.SetDataSource(nullptr);
    Run("DELETE FROM qvlog WHERE NUMBER = '5'");
  }
}

TEST_F(AddRowTest, AResultThatCannotTakeTheRowSaysSoAndStaysAsItWas) {
  // The record exists in the table, but each view below excludes number 5, so a refusal cannot be
  // blamed on the row being there already.
  Insert(5, "DAVE");
  const std::unique_ptr<TNOVRIXQuery> row = Open("SELECT NAME, NUMBER FROM qvlog WHERE NUMBER = '5' ORDER BY NAME");
  // No record has the number 9, so this result is open but has no row to give.
  const std::unique_ptr<TNOVRIXQuery> empty = Open("SELECT NAME, NUMBER FROM qvlog WHERE NUMBER = '9' ORDER BY NAME");
  struct Case {
    const char* what;
    const char* view;
    // Borrowed from the two queries above, which outlive the loop.
    const TNOVRIXQuery* row;
  };
  // The cases each depart in one way from a view that could take the row. "other fields" has the
  // same two columns in the opposite order, which is already enough for a refusal.
  for (const Case& c : {Case{"no ORDER BY", "SELECT NAME, NUMBER FROM qvlog WHERE NUMBER <> '5'", row.get()},
                        {"other fields", "SELECT NUMBER, NAME FROM qvlog WHERE NUMBER <> '5' ORDER BY NAME", row.get()},
                        {"DISTINCT", "SELECT DISTINCT NAME, NUMBER FROM qvlog WHERE NUMBER <> '5' ORDER BY NAME",
                         row.get()},
                        {"TOP", "SELECT NAME, NUMBER FROM qvlog WHERE NUMBER <> '5' ORDER BY NAME TOP 9", row.get()},
                        {"an empty row", "SELECT NAME, NUMBER FROM qvlog WHERE NUMBER <> '5' ORDER BY NAME",
                         empty.get()}}) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TNOVRIXQuery> view = Open(c.view);
    const std::vector<std::string> before = Column(*view, "NUMBER");
    EXPECT_FALSE(view->AddResultRow(*c.row));
    // A refusal must be complete: the numbers and their order are the same as before the call.
    EXPECT_EQ(Column(*view, "NUMBER"), before);
  }
}

} // namespace
} // namespace novrix::testing
