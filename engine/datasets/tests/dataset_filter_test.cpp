// Filters of a data set: the Filter text and its options, the OnFilterRecord callback, searches with filters, and
// the search filter of Locate with its constants.
#include <gtest/gtest.h>

#include "engine/datasets/tests/dataset_fixture.h"
#include "engine/errors/error_codes.h"

namespace novrix::testing {
namespace {

using qv::TFilterOption;
using qv::TFilterOptions;
using qv::TLocateOption;
using qv::TLocateOptions;

// Counts the index searches and opens up the search constants.
class FilterDataSet : public TableDataSet {
public:
  using TableDataSet::TableDataSet;
  using TNOVRIXDataSet::SetConstantExpr;
  int indexSearches = 0;

protected:
  bool FindKey(TDataCursor& cursor, std::span<const std::uint8_t> source, std::int32_t fieldCount,
               std::uint8_t partialLength, std::span<std::uint8_t> result) override {
    ++indexSearches;
    return TableDataSet::FindKey(cursor, source, fieldCount, partialLength, result);
  }
};

class DataSetFilterTest : public DataSetFixture {
protected:
  void SetUp() override {
    DataSetFixture::SetUp();
    TableSpec spec;
    spec.Fields = {MakeField("Number", 6), MakeField("Name", 1, 20), MakeField("Raw", 9, 4), MakeField("Day", 2)};
    spec.PrimaryKey = {1};
    spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}));
    Create("People", spec);
    Load("People", {{"1", "Smith", "abcd", "12/31/2025"},
                    {"2", "smythe", "abzz", nullptr},
                    {"3", "Jones", "wxyz", "1/2/2026"},
                    {"4", "SMITHERS", "abcd", nullptr}});
  }

  // The numbers of the records the data set shows, in order.
  static std::string Numbers(TNOVRIXDataSet& dataSet) {
    std::string numbers;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) numbers += dataSet.FieldByName("Number").AsString();
    return numbers;
  }

  static std::uint16_t EngineCodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const ENOVRIXEngineError& e) {
      return e.EngineCode();
    }
    return 0;
  }
};

TEST_F(DataSetFilterTest, FilterTextFollowsItsOptions) {
  struct Case {
    const char* text;
    TFilterOptions options;
    const char* numbers;
  };
  const Case cases[] = {
      {"Name = 'Sm*'", {}, "1"},
      {"Name = 'sm*'", {TFilterOption::foCaseInsensitive}, "124"},
      {"Name = 'smith'", {TFilterOption::foCaseInsensitive}, "1"},
      {"Name = 'Sm*'", {TFilterOption::foNoPartialCompare}, ""},
      {"Number > 2", {}, "34"},
      {"", {}, "1234"},
  };
  FilterDataSet dataSet(*directory, "People");
  dataSet.SetFiltered(true);
  dataSet.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dataSet.SetFilterOptions(c.options);
    dataSet.SetFilter(c.text);
    EXPECT_EQ(Numbers(dataSet), c.numbers);
    EXPECT_EQ(dataSet.RecordCount(), static_cast<int>(std::string(c.numbers).size()));
  }
  // Switched off, the filter shows everything; set before opening, it applies from the start.
  dataSet.SetFilter("Number > 2");
  dataSet.SetFiltered(false);
  EXPECT_EQ(Numbers(dataSet), "1234");
  dataSet.Close();
  dataSet.SetFiltered(true);
  dataSet.Open();
  EXPECT_EQ(Numbers(dataSet), "34");
}

TEST_F(DataSetFilterTest, ARefusedFilterKeepsTheOneInForce) {
  FilterDataSet dataSet(*directory, "People");
  dataSet.Open();
  dataSet.SetFilter("Number > 2");
  dataSet.SetFiltered(true);
  EXPECT_EQ(EngineCodeOf([&] { dataSet.SetFilter("Number >"); }), NOVRIX_INVALIDFILTER);
  EXPECT_EQ(dataSet.Filter(), "Number > 2");
  EXPECT_EQ(Numbers(dataSet), "34");
  // The cursor holds 64 filters at most: the data set's own and 63 more fill it.
  for (int i = 0; i < 63; ++i) dataSet.cursor->AddFilter("Number > 0", {});
  EXPECT_EQ(EngineCodeOf([&] { dataSet.SetFilter("Number > 3"); }), NOVRIX_INTERNALLIMIT);
  EXPECT_EQ(dataSet.Filter(), "Number > 2");
  EXPECT_EQ(Numbers(dataSet), "34");
}

TEST_F(DataSetFilterTest, OnFilterRecordJudgesEachRecord) {
  FilterDataSet dataSet(*directory, "People");
  dataSet.Open();
  dataSet.SetFiltered(true);
  int calls = 0;
  dataSet.SetOnFilterRecord([&](qv::TDataSet& sender, bool& accept) {
    ++calls;
    EXPECT_EQ(sender.State(), qv::TDataSetState::dsFilter);
    accept = sender.FieldByName("Number").AsInteger() % 2 == 0;
  });
  EXPECT_EQ(Numbers(dataSet), "24");
  EXPECT_GT(calls, 0);
  // Both filters at once.
  dataSet.SetFilter("Number < 4");
  EXPECT_EQ(Numbers(dataSet), "2");
  dataSet.SetFilter("");
  // A handler that fails leaves the record as it was judged before it failed; its exception goes to the
  // application's exception handler, not through the engine's record walk.
  ExceptionRecorder handled;
  dataSet.SetOnFilterRecord([](qv::TDataSet& sender, bool& accept) {
    if (sender.FieldByName("Number").AsInteger() == 3) accept = false;
    if (sender.FieldByName("Number").AsInteger() == 1) throw qv::EDatabaseError("broken handler");
  });
  EXPECT_EQ(Numbers(dataSet), "124");
  ASSERT_FALSE(handled.messages.empty());
  for (const std::string& message : handled.messages) EXPECT_EQ(message, "broken handler");
  dataSet.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Numbers(dataSet), "1234");
}

TEST_F(DataSetFilterTest, FindUsesTheFiltersOfAnUnfilteredDataSet) {
  FilterDataSet dataSet(*directory, "People");
  dataSet.Open();
  dataSet.SetFilter("Name = 'S*'");
  struct Step {
    bool (qv::TDataSet::*find)();
    bool found;
    const char* number;
  };
  const Step steps[] = {{&qv::TDataSet::FindFirst, true, "1"}, {&qv::TDataSet::FindNext, true, "4"},
                        {&qv::TDataSet::FindNext, false, "4"}, {&qv::TDataSet::FindPrior, true, "1"},
                        {&qv::TDataSet::FindLast, true, "4"}};
  for (const Step& step : steps) {
    EXPECT_EQ((dataSet.*step.find)(), step.found);
    EXPECT_EQ(dataSet.FieldByName("Number").AsString(), step.number);
  }
  EXPECT_EQ(dataSet.RecordCount(), 4);
  EXPECT_EQ(dataSet.cursor->FilterCount(), 1u);
}

TEST_F(DataSetFilterTest, LocateWithoutAMatchingIndexSearchesByFilter) {
  FilterDataSet dataSet(*directory, "People");
  dataSet.indexName = "ByName";
  dataSet.Open();
  struct Case {
    const char* fields;
    qv::Variant values;
    TLocateOptions options;
    const char* number; // nullptr: not found
  };
  const Case cases[] = {
      // A case-insensitive search on the case-sensitive index.
      {"Name", qv::Variant("smith"), {TLocateOption::loCaseInsensitive}, "1"},
      {"Name", qv::Variant("SMY"), {TLocateOption::loCaseInsensitive, TLocateOption::loPartialKey}, "2"},
      // Bytes: the value, and a text longer than the field.
      {"Raw", qv::Variant("wxyz"), {}, "3"},
      {"Raw", qv::Variant(String(300, 'a')), {TLocateOption::loPartialKey}, nullptr},
      {"Number;Name", qv::VarArrayOf({qv::Variant(4), qv::Variant("SMITHERS")}), {}, "4"},
      {"Number;Name", qv::VarArrayOf({qv::Variant(4), qv::Variant("Smith")}), {}, nullptr},
      {"Day", qv::Variant("1/2/2026"), {}, "3"},
      // Null: the first record without a day in name order.
      {"Day", qv::Null(), {}, "4"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    dataSet.First();
    EXPECT_EQ(dataSet.Locate(c.fields, c.values, c.options), c.number != nullptr);
    if (c.number != nullptr) {
      EXPECT_EQ(dataSet.FieldByName("Number").AsString(), c.number);
    }
  }
  EXPECT_EQ(dataSet.indexSearches, 0);
  // Every search filter is gone again, and Lookup leaves the data set where it stands.
  EXPECT_EQ(dataSet.cursor->FilterCount(), 0u);
  dataSet.First();
  EXPECT_EQ(dataSet.Lookup("Raw", qv::Variant("wxyz"), "Name").ToString(), "Jones");
  EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "3");
  EXPECT_EQ(dataSet.RecordCount(), 4);
}

// A partial search compares the leading characters of a text; a value ending in "*" for a field that holds no
// text is refused with the field's name, by the index search as by the search filter, and the data set stays where
// it was. A whole value of such a field is still searched whole.
TEST_F(DataSetFilterTest, APartialValueOfAFieldWithoutTextIsRefusedByName) {
  FilterDataSet dataSet(*directory, "People");
  dataSet.Open();
  const TLocateOptions partial{TLocateOption::loPartialKey};
  struct Case {
    const char* fields;
    qv::Variant values;
    const char* error; // nullptr: found
  };
  const Case cases[] = {
      {"Number", qv::Variant("3*"), "Field Number cannot be compared by its leading characters."},
      {"Day", qv::Variant("1/2*"), "Field Day cannot be compared by its leading characters."},
      {"Name;Day", qv::VarArrayOf({qv::Variant("Jo*"), qv::Variant("1*")}),
       "Field Day cannot be compared by its leading characters."},
      {"Number", qv::Variant("3"), nullptr},
      {"Day", qv::Variant("1/2/2026"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    dataSet.First();
    if (c.error == nullptr) {
      EXPECT_TRUE(dataSet.Locate(c.fields, c.values, partial));
      EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "3");
      continue;
    }
    try {
      dataSet.Locate(c.fields, c.values, partial);
      ADD_FAILURE() << "no error";
    } catch (const qv::EDatabaseError& error) {
      EXPECT_EQ(error.Message(), c.error);
    }
    EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "1");
    EXPECT_EQ(dataSet.cursor->FilterCount(), 0u);
  }
}

TEST_F(DataSetFilterTest, SearchConstantsHoldWhatWasWritten) {
  FilterDataSet dataSet(*directory, "People");
  dataSet.Open();
  struct Case {
    const char* field;
    String text;
    bool partial;
    std::uint32_t compareLength;
    std::uint32_t dataSize;
    String value;
  };
  const Case cases[] = {
      {"Name", "Sm*", true, 2, 2, "Sm"},
      {"Name", "*", true, 0, 2, "*"},
      {"Name", "Smith", true, 5, 6, "Smith"},
      {"Name", "Smith", false, 0, 6, "Smith"},
      {"Raw", String(300, 'b'), false, 0, 301, String(300, 'b')},
      {"Raw", "ab*", true, 2, 2, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTree compare = GetNewExpTokenInstance();
    TExpTree constant = GetNewExpTokenInstance();
    constant->DataType = dataSet.cursor->GetFieldDefinition(c.field == String("Name") ? 2 : 3).FieldType;
    dataSet.SetConstantExpr(*compare, *constant, dataSet.FieldByName(c.field), qv::Variant(c.text), c.partial);
    EXPECT_EQ(compare->CompareLength, c.compareLength);
    EXPECT_EQ(constant->DataSize, c.dataSize);
    ASSERT_GE(static_cast<std::uint32_t>(constant->ValueBufferSize()), c.dataSize);
    EXPECT_EQ(String(reinterpret_cast<const char*>(constant->ValueBuffer()), c.value.size()), c.value);
  }
  TExpTree compare = GetNewExpTokenInstance();
  TExpTree constant = GetNewExpTokenInstance();
  constant->DataType = 1;
  dataSet.SetConstantExpr(*compare, *constant, dataSet.FieldByName("Name"), qv::Variant(""), true);
  EXPECT_TRUE(constant->IsNull);
}

TEST_F(DataSetFilterTest, OptimizeLevelOfTheFilters) {
  FilterDataSet dataSet(*directory, "People");
  EXPECT_THROW(dataSet.GetFilterOptimizeLevel(), qv::EDatabaseError);
  dataSet.Open();
  EXPECT_EQ(dataSet.GetFilterOptimizeLevel(), TFilterOptimizeLevel::foNone);
  dataSet.SetFilter("Number = 2");
  EXPECT_EQ(dataSet.GetFilterOptimizeLevel(), TFilterOptimizeLevel::foFull);
  dataSet.SetOnFilterRecord([](qv::TDataSet&, bool&) {});
  EXPECT_EQ(dataSet.GetFilterOptimizeLevel(), TFilterOptimizeLevel::foPartial);
}

} // namespace
} // namespace novrix::testing
