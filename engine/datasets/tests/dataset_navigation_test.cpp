/*
 * Moves a data set through small in-memory tables and checks where it ends up: by bookmark, record
 * number, block reads, Locate and Lookup, key ranges, a switch of index, a master link and a table
 * image. Apart from the block-read test, the tests build the same four people with MakePeople and
 * compare positions through Number or Name. SearchingDataSet notes the key searches on their way
 * to the cursor, which tells index use from a search by filter. An index name has to be set before
 * Open, because the cursor is made then; SwitchToIndex changes the order afterwards.
 */
#include <gtest/gtest.h>

#include "engine/datasets/tests/error_of.h"

#include <climits>

#include "engine/datasets/tests/dataset_fixture.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/streams.h"

namespace novrix::testing {
namespace {

// Records the key searches the data set asks of its cursor.
class SearchingDataSet : public TableDataSet {
public:
  using TableDataSet::TableDataSet;
  using TNOVRIXDataSet::LocateRecord;
  // fieldCount is the number of key fields compared whole, partialLength the characters compared
  // in the field after them. Held as int, the length prints as a number rather than as a
  // character.
  struct Search {
    std::int32_t fieldCount;
    int partialLength;
  };
  std::vector<Search> searches;

protected:
  bool FindKey(TDataCursor& cursor, std::span<const std::uint8_t> source, std::int32_t fieldCount,
               std::uint8_t partialLength, std::span<std::uint8_t> result) override {
    // Noted before the call is passed on, so searches that find nothing are counted too.
    searches.push_back({fieldCount, partialLength});
    return TableDataSet::FindKey(cursor, source, fieldCount, partialLength, result);
  }
};

class DataSetNavigationTest : public DataSetFixture {
protected:
  // Number (primary key), Name (string of `nameSize`, index ByName) and City, with `rows` records.
  void MakePeople(const std::string& table, std::uint8_t nameSize = 20) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", 6), MakeField("Name", 1, nameSize), MakeField("City", 1, 20)};
    spec.PrimaryKey = {1};
    spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}));
    spec.Indexes.push_back(TableSpec::Secondary("ByNameCity", {2, 3}));
    Create(table, spec);
    // By name the order is 3, 1, 2, 4 (Adams, Jones, Smith, Smythe), so a walk shows which index
    // is in force. Sm matches two names, of which Smith comes first.
    Load(table, {{"1", "Jones", "Leeds"}, {"2", "Smith", "York"}, {"3", "Adams", "Bath"}, {"4", "Smythe", "Ely"}});
  }
};

TEST_F(DataSetNavigationTest, BookmarksAndRecordNumbers) {
  MakePeople("People");
  TableDataSet dataSet(*directory, "People");
  int scrolls = 0;
  dataSet.BeforeScroll = [&](qv::TDataSet&) { ++scrolls; };
  dataSet.AfterScroll = [&](qv::TDataSet&) { ++scrolls; };
  dataSet.Open();
  const qv::TBookmark first = dataSet.GetBookmark();
  dataSet.Next();
  const qv::TBookmark second = dataSet.GetBookmark();
  EXPECT_EQ(dataSet.CompareBookmarks(first, second), -1);
  EXPECT_EQ(dataSet.CompareBookmarks(second, first), 1);
  EXPECT_EQ(dataSet.CompareBookmarks(first, first), 0);
  EXPECT_EQ(dataSet.CompareBookmarks(first, {}), -1);
  EXPECT_EQ(dataSet.CompareBookmarks({}, first), 1);
  EXPECT_EQ(dataSet.CompareBookmarks({}, {}), 0);
  EXPECT_TRUE(dataSet.BookmarkValid(first));
  EXPECT_FALSE(dataSet.BookmarkValid({})) << "the bookmark of an empty data set";

  EXPECT_EQ(dataSet.RecNo(), 2);
  // Next has already fired both events, so the count starts over. Going to the current record 2
  // fires neither; going to record 4 fires one of each, which makes 2.
  scrolls = 0;
  dataSet.SetRecNo(2);
  EXPECT_EQ(scrolls, 0);
  dataSet.SetRecNo(4);
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(dataSet.RecNo(), 4);
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Smythe");
  dataSet.GotoBookmark(first);
  EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "1");
}

TEST_F(DataSetNavigationTest, BlockReadsAreCappedAndServeEveryRow) {
  TableSpec spec;
  spec.Fields = {MakeField("Number", 6), MakeField("Text", 1, 250)};
  Create("Blocks", spec);
  std::vector<std::vector<const char*>> rows;
  std::vector<std::string> numbers;
  for (int i = 0; i < 600; ++i) numbers.push_back(std::to_string(i));
  for (const std::string& number : numbers) rows.push_back({number.c_str(), "row"});
  Load("Blocks", rows);

  TableDataSet dataSet(*directory, "Blocks");
  dataSet.Open();
  const std::size_t record = dataSet.RecordSize();
  ASSERT_EQ(record, 9u + 5u + 252u);
  struct Case {
    int n;
    std::size_t bytes;
  };
  // The product of record size and n is not cut to 32 bits, and no block exceeds 65,536 bytes.
  const Case cases[] = {{3, 3 * record}, {INT_MAX, 65536}, {INT_MAX - 1, 65536}, {16454000, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    dataSet.First();
    dataSet.SetBlockReadSize(c.n);
    // With 266 bytes a record, 3 records take 798 bytes, and the cap of 65,536 holds 246 whole
    // records with 100 bytes left over. As a signed 32-bit product, INT_MAX times 266 would come
    // out as -266.
    EXPECT_EQ(dataSet.BlockBytes(), c.bytes);
    EXPECT_EQ(dataSet.RecordsPerBlock(), c.bytes / record);
    dataSet.SetBlockReadSize(0);
  }

  dataSet.First();
  dataSet.SetBlockReadSize(INT_MAX);
  ASSERT_EQ(dataSet.State(), qv::TDataSetState::dsBlockRead);
  int served = 0;
  long long sum = 0;
  // At 246 records a block, the 600 rows need three blocks (246, 246 and 108), so the loop has to
  // cross block boundaries without losing a row.
  while (!dataSet.Eof()) {
    sum += std::stoll(dataSet.FieldByName("Number").AsString());
    ++served;
    dataSet.Next();
  }
  EXPECT_EQ(served, 600);
  // The count alone would miss one row served twice in place of another; the sum of 0 to 599,
  // which is 179,700, would change.
  EXPECT_EQ(sum, 599LL * 600 / 2);
  EXPECT_EQ(dataSet.RecordsRead(), 600u);
  dataSet.SetBlockReadSize(0);
  EXPECT_EQ(dataSet.State(), qv::TDataSetState::dsBrowse);
}

TEST_F(DataSetNavigationTest, LocateSearchesTheIndexWithABoundedPartialLength) {
  MakePeople("People", 250);
  SearchingDataSet dataSet(*directory, "People");
  dataSet.indexName = "ByName";
  dataSet.Open();
  using qv::TLocateOption;
  EXPECT_TRUE(dataSet.Locate("Name", qv::Variant("Sm"), qv::TLocateOptions{TLocateOption::loPartialKey}));
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Smith");
  EXPECT_TRUE(dataSet.Locate("Name", qv::Variant("Adams"), {}));
  EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "3");
  EXPECT_FALSE(dataSet.Locate("Name", qv::Variant("Zed"), {}));
  // 256 and 300 characters: one byte of partial length must not wrap to 0 (every record) or 44.
  EXPECT_FALSE(dataSet.Locate("Name", qv::Variant(String(256, 'S')), qv::TLocateOptions{TLocateOption::loPartialKey}));
  EXPECT_FALSE(dataSet.Locate("Name", qv::Variant(String(300, 'S')), qv::TLocateOptions{TLocateOption::loPartialKey}));
  // Each of the five Locate calls searched the index exactly once, the failed ones included; a
  // search by filter would leave no entry.
  ASSERT_EQ(dataSet.searches.size(), 5u);
  // Sm is partial, so no field is compared whole and 2 characters count; Adams is whole, which
  // gives 1 field and length 0.
  EXPECT_EQ(dataSet.searches[0].fieldCount, 0);
  EXPECT_EQ(dataSet.searches[0].partialLength, 2);
  EXPECT_EQ(dataSet.searches[1].fieldCount, 1);
  EXPECT_EQ(dataSet.searches[1].partialLength, 0);
  EXPECT_EQ(dataSet.searches[3].partialLength, 250);
  EXPECT_EQ(dataSet.searches[4].partialLength, 250);

  // Two key fields with the last one partial.
  dataSet.Close();
  // The cursor takes its index when it opens, hence the Close before and the Open after. Clearing
  // the list makes the next search entry 0.
  dataSet.indexName = "ByNameCity";
  dataSet.searches.clear();
  dataSet.Open();
  EXPECT_TRUE(dataSet.Locate("Name;City", qv::VarArrayOf({qv::Variant("Smith"), qv::Variant("Yo")}),
                             qv::TLocateOptions{TLocateOption::loPartialKey}));
  EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "2");
  ASSERT_EQ(dataSet.searches.size(), 1u);
  // Only the last field is partial: Smith counts as the one whole field, Yo gives the length 2.
  EXPECT_EQ(dataSet.searches[0].fieldCount, 1);
  EXPECT_EQ(dataSet.searches[0].partialLength, 2);
}

TEST_F(DataSetNavigationTest, IndexMappingRespectsCaseAndOrder) {
  MakePeople("People");
  TableDataSet dataSet(*directory, "People");
  dataSet.indexName = "ByNameCity";
  dataSet.Open();
  TField* name = &dataSet.FieldByName("Name");
  TField* city = &dataSet.FieldByName("City");
  TField* number = &dataSet.FieldByName("Number");
  // The fields must be the leading ones of the index. Name and Name;City fit ByNameCity; City
  // alone skips the first key field, and three fields are more than the index has.
  EXPECT_TRUE(dataSet.MapsToIndex({name}, false));
  EXPECT_TRUE(dataSet.MapsToIndex({name, city}, false));
  // A case-insensitive search cannot use a case-sensitive index: it goes to the lookup filter.
  EXPECT_FALSE(dataSet.MapsToIndex({name}, true));
  EXPECT_FALSE(dataSet.MapsToIndex({city}, false));
  EXPECT_FALSE(dataSet.MapsToIndex({name, city, number}, false));
  EXPECT_EQ(dataSet.IndexFieldCount(), 2);
  EXPECT_TRUE(dataSet.GetIsIndexField(*city));
  EXPECT_FALSE(dataSet.GetIsIndexField(*number));
  EXPECT_EQ(ErrorOf([&] {
              dataSet.SetKeyFields(qv::TKeyIndex::kiLookup,
                                   {qv::Variant("Smith"), qv::Variant("York"), qv::Variant(1)});
            }),
            "Field index out of range.");
}

TEST_F(DataSetNavigationTest, LookupLeavesTheDataSetWhereItIs) {
  MakePeople("People");
  TableDataSet dataSet(*directory, "People");
  dataSet.indexName = "ByName";
  dataSet.Open();
  dataSet.Next();
  const String before = dataSet.FieldByName("Name").AsString();
  const qv::Variant city = dataSet.Lookup("Name", qv::Variant("Smythe"), "City");
  EXPECT_EQ(city.ToString(), "Ely");
  EXPECT_TRUE(dataSet.Lookup("Name", qv::Variant("Nobody"), "City").IsNull());
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), before);
  // Next must go on from Jones to Smith. Had Lookup left the cursor at Smythe, the field values
  // could still look unchanged, but this step would reveal it.
  dataSet.Next();
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Smith");
}

TEST_F(DataSetNavigationTest, RangesAreSetOnceFromTheKeyBuffers) {
  MakePeople("People");
  TableDataSet dataSet(*directory, "People");
  dataSet.indexName = "ByName";
  dataSet.Open();
  dataSet.SetKeyFields(qv::TKeyIndex::kiRangeStart, {qv::Variant("Jones")});
  dataSet.SetKeyFields(qv::TKeyIndex::kiRangeEnd, {qv::Variant("Smith")});
  dataSet.KeyBuffer(qv::TKeyIndex::kiRangeStart).Modified = true;
  dataSet.KeyBuffer(qv::TKeyIndex::kiRangeEnd).Modified = true;
  // The result tells whether the cursor's range changed: true the first time, false when the same
  // buffers are applied again.
  EXPECT_TRUE(dataSet.SetCursorRange());
  EXPECT_FALSE(dataSet.SetCursorRange());
  dataSet.First();
  // Both ends belong to the range: Jones and Smith remain, while Adams lies before it and Smythe
  // after it.
  EXPECT_EQ(dataSet.RecordCount(), 2);
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Jones");
  EXPECT_TRUE(dataSet.ResetCursorRange());
  EXPECT_FALSE(dataSet.ResetCursorRange());
  dataSet.First();
  EXPECT_EQ(dataSet.RecordCount(), 4);
}

TEST_F(DataSetNavigationTest, TableImagesRoundTripThroughAStream) {
  MakePeople("People");
  TableSpec spec;
  spec.Fields = {MakeField("Number", 6), MakeField("Name", 1, 20), MakeField("City", 1, 20)};
  spec.PrimaryKey = {1};
  spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}));
  spec.Indexes.push_back(TableSpec::Secondary("ByNameCity", {2, 3}));
  // Copy gets the same fields and indexes as People but no records, so whatever it shows after
  // loading came from the image.
  Create("Copy", spec);

  qv::TMemoryStream image;
  {
    TableDataSet people(*directory, "People");
    people.Open();
    people.SaveToStream(image);
  }
  EXPECT_GT(image.Size(), 0);
  TableDataSet copy(*directory, "Copy");
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 0);
  copy.LoadFromStream(image);
  EXPECT_EQ(copy.RecordCount(), 4);
  copy.Last();
  EXPECT_EQ(copy.FieldByName("Name").AsString(), "Smythe");
}

} // namespace
} // namespace novrix::testing

namespace novrix::testing {
namespace {

TEST_F(DataSetNavigationTest, AnImageThatIsNotWholeIsRefused) {
  MakePeople("People");
  qv::TMemoryStream garbage;
  const std::string bytes(5000, 'x');
  garbage.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TableDataSet people(*directory, "People");
  people.Open();
  EXPECT_THROW(people.LoadFromStream(garbage), ENOVRIXEngineError);
  people.First();
  EXPECT_EQ(people.RecordCount(), 4);
}

} // namespace
} // namespace novrix::testing

namespace novrix::testing {
namespace {

// Leaves the data set at its end. The result reads as an order of records only while numbers have
// a single digit: 3124 means 3, 1, 2, 4.
std::string NumbersOf(TNOVRIXDataSet& dataSet) {
  std::string numbers;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) numbers += dataSet.FieldByName("Number").AsString();
  return numbers;
}

TEST_F(DataSetNavigationTest, SwitchToIndexOrdersByTheOtherIndex) {
  MakePeople("People");
  TableDataSet dataSet(*directory, "People");
  dataSet.Open();
  const std::size_t bufferSize = dataSet.RecordBufferSize();
  EXPECT_EQ(NumbersOf(dataSet), "1234");
  dataSet.SwitchToIndex("byname");
  EXPECT_EQ(NumbersOf(dataSet), "3124");
  EXPECT_EQ(dataSet.IndexFieldCount(), 1);
  EXPECT_EQ(dataSet.GetIndexField(0).FieldName(), "Name");
  // A bookmark is as long as the key of the active index, so its size follows the switch, while
  // the record buffer keeps its size.
  EXPECT_EQ(dataSet.BookmarkSize(), dataSet.KeySize());
  EXPECT_EQ(dataSet.RecordBufferSize(), bufferSize);
  dataSet.First();
  dataSet.Next();
  const qv::TBookmark jones = dataSet.GetBookmark();
  dataSet.Last();
  dataSet.GotoBookmark(jones);
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Jones");
  dataSet.SwitchToIndex("ByNameCity");
  EXPECT_EQ(dataSet.IndexFieldCount(), 2);
  EXPECT_THROW(dataSet.SwitchToIndex("Missing"), ENOVRIXEngineError);
  dataSet.SwitchToIndex("");
  EXPECT_EQ(NumbersOf(dataSet), "1234");
}

TEST_F(DataSetNavigationTest, LinkRangesShowTheMastersRecords) {
  MakePeople("People");
  // A second Smith with a city before York: in ByNameCity, record 5 (Hull) sorts ahead of record 2
  // (York), which gives 52 below.
  Load("People", {{"5", "Smith", "Hull"}});
  TableDataSet master(*directory, "People");
  TableDataSet detail(*directory, "People");
  detail.indexName = "ByNameCity";
  master.Open();
  detail.Open();
  master.Next();
  ASSERT_EQ(master.FieldByName("Name").AsString(), "Smith");
  // Fills the range buffers from the master's current values; SetCursorRange then applies them to
  // the detail's cursor. Linking one of the two index fields selects every Smith, whatever the
  // city.
  detail.SetLinkRanges({&master.FieldByName("Name")});
  EXPECT_TRUE(detail.KeyBuffer(qv::TKeyIndex::kiRangeEnd).Modified);
  EXPECT_EQ(detail.KeyBuffer(qv::TKeyIndex::kiRangeEnd).FieldCount, 1);
  EXPECT_TRUE(detail.SetCursorRange());
  EXPECT_EQ(NumbersOf(detail), "52");
  const std::vector<TField*> three = {&master.FieldByName("Name"), &master.FieldByName("City"),
                                      &master.FieldByName("Number")};
  EXPECT_EQ(ErrorOf([&] { detail.SetLinkRanges(three); }), "Field index out of range.");
}

} // namespace
} // namespace novrix::testing
