/*
 * Checks the data set layer on real engine tables: how engine field definitions become data set
 * fields, how values pass through record buffers, and how states, cursors and errors behave. Most
 * tests build a TableSpec, create and load the table through the fixture, and then open a
 * TableDataSet on it. TypeCases is shared by the definition test and the value test, so a row
 * added there is covered by both. BlobDataSet replaces the BLOB calls with scripted answers, so
 * that a record changing during a read can be played out without a second cursor.
 */
#include <gtest/gtest.h>

#include "engine/datasets/tests/error_of.h"

#include "engine/datasets/ds_messages.h"
#include "engine/errors/error_codes.h"
#include "engine/datasets/tests/dataset_fixture.h"

namespace novrix::testing {
namespace {

using enum qv::TFieldType;

// Adds the decimals that MakeField is not given. The numbers are type, size, subtype and decimals
// in that order, so Field("Amount", 8, 0, 0, 4) has size 0 and four decimals.
TFieldDefinition Field(std::string name, std::uint8_t type, std::uint8_t size = 0, std::uint8_t subType = 0,
                       std::uint8_t decimals = 0) {
  TFieldDefinition field = MakeField(std::move(name), type, size, subType);
  field.Decimals = decimals;
  return field;
}

// One field of each type the data set maps, with the definition it must give and a value it must carry.
struct TypeCase {
  TFieldDefinition definition;
  qv::TFieldType type;
  // The size expected in the data set's definition, which is not always the engine's: the ftBCD
  // row has engine size 0 and expects 4, its number of decimals.
  int size;
  const char* value;
};

// The order of the rows matters: row i must become definition i with field number i + 1. The
// subtype can change the result for one engine type: 7 alone is ftFloat, 7 with subtype 21 is
// ftCurrency. Some values probe the range: 65000 does not fit a signed 16-bit number, and
// 9000000000 does not fit 32 bits.
std::vector<TypeCase> TypeCases() {
  return {
      {Field("Text", 1, 20), ftString, 20, "Smith"},
      {Field("Fixed", 1, 6, 31), ftFixedChar, 6, "AB12"},
      {Field("Day", 2), ftDate, 0, "12/31/2025"},
      {Field("Flag", 4), ftBoolean, 0, "True"},
      {Field("Small", 5), ftSmallint, 0, "-123"},
      {Field("Whole", 6), ftInteger, 0, "2000000000"},
      {Field("Real", 7), ftFloat, 0, "2.5"},
      {Field("Money", 7, 0, 21), ftCurrency, 0, "12.75"},
      {Field("Amount", 8, 0, 0, 4), ftBCD, 4, "123.4567"},
      {Field("Raw", 9, 4), ftBytes, 4, "abcd"},
      {Field("Clock", 10), ftTime, 0, "13:45:10"},
      {Field("Stamp", 11), ftDateTime, 0, "1/2/2026 03:04:05"},
      {Field("Count", 12), ftWord, 0, "65000"},
      {Field("Big", 18), ftLargeint, 0, "9000000000"},
  };
}

class DataSetCoreTest : public DataSetFixture {};

TEST_F(DataSetCoreTest, FieldDefinitionsFollowTheEngineDefinitions) {
  TableSpec spec;
  for (const TypeCase& c : TypeCases()) spec.Fields.push_back(c.definition);
  // Secret and Odd are placed between the mapped fields and Counter so that leaving them out opens
  // a gap in the numbers. With 14 cases they are engine fields 15 and 16, and Counter is field 17
  // but definition index 14.
  TFieldDefinition hidden = Field("Secret", 6);
  hidden.Hidden = true;
  spec.Fields.push_back(hidden);
  spec.Fields.push_back(Field("Odd", 14));
  spec.Fields.push_back(Field("Counter", 6, 0, 29));
  spec.Fields.push_back(Field("Memo", 3, 0, 22));
  spec.Fields.push_back(Field("Picture", 3, 0, 26));
  Create("Types", spec);

  TableDataSet dataSet(*directory, "Types");
  dataSet.Open();
  qv::TFieldDefs& defs = dataSet.FieldDefs();
  const std::vector<TypeCase> cases = TypeCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].definition.FieldName);
    const qv::TFieldDef& def = defs.Item(static_cast<int>(i));
    EXPECT_EQ(def.Name(), cases[i].definition.FieldName);
    EXPECT_EQ(def.DataType(), cases[i].type);
    EXPECT_EQ(def.Size(), cases[i].size);
    EXPECT_EQ(def.Precision(), cases[i].type == ftBCD ? 32 : 0);
    EXPECT_EQ(def.FieldNo(), static_cast<int>(i + 1));
  }
  const std::size_t n = cases.size();
  // The hidden field and the unmapped type are left out; the field numbers stay the engine's.
  const qv::TFieldDef& counter = defs.Item(static_cast<int>(n));
  EXPECT_EQ(counter.Name(), "Counter");
  EXPECT_EQ(counter.DataType(), ftAutoInc);
  EXPECT_EQ(counter.FieldNo(), static_cast<int>(n + 3));
  EXPECT_EQ(defs.Item(static_cast<int>(n + 1)).DataType(), ftMemo);
  EXPECT_EQ(defs.Item(static_cast<int>(n + 2)).DataType(), ftGraphic);
  EXPECT_EQ(defs.Count(), static_cast<int>(n + 3));
  EXPECT_EQ(dataSet.FindField("Secret"), nullptr);
}

TEST_F(DataSetCoreTest, DuplicateNamesAreNumbered) {
  // Only result columns can repeat a name; the definitions arrive as a query's cursor gives them.
  TableDataSet dataSet(*directory, "None");
  for (const char* name : {"NAME", "Name", "name", "NAME_1"}) {
    TFieldDefinition definition = Field(name, 1, 10);
    dataSet.AddFieldDefinition(definition);
  }
  // A taken name gets the first free number, and case is ignored. Name becomes Name_1; name finds
  // _1 taken and becomes name_2; NAME_1 now clashes with Name_1 and becomes NAME_1_1.
  const char* expected[] = {"NAME", "Name_1", "name_2", "NAME_1_1"};
  ASSERT_EQ(dataSet.FieldDefs().Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dataSet.FieldDefs().Item(i).Name(), expected[i]);
}

TEST_F(DataSetCoreTest, EveryTypeIsReadAndWritten) {
  TableSpec spec;
  std::vector<const char*> row;
  for (const TypeCase& c : TypeCases()) {
    spec.Fields.push_back(c.definition);
    row.push_back(c.value);
  }
  Create("Values", spec);
  // The second record is null in every field, for the null check after Next.
  Load("Values", {row, std::vector<const char*>(row.size(), nullptr)});

  TableDataSet dataSet(*directory, "Values");
  dataSet.Open();
  ASSERT_EQ(dataSet.RecordCount(), 2);
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.definition.FieldName);
    TField& field = dataSet.FieldByName(c.definition.FieldName);
    // The expected text goes through the same conversion to native form and back, so the test does
    // not depend on how a date or number is written out.
    EXPECT_EQ(field.AsString(), qv::NativeToText(c.type, qv::TextToNative(c.type, c.value)));
  }
  dataSet.Next();
  for (TField* field : dataSet.FieldList()) EXPECT_TRUE(field->IsNull()) << field->FieldName();

  // Written into a record buffer and read back from it: a search key of a table without key fields.
  dataSet.SetKeyBuffer(qv::TKeyIndex::kiLookup, true);
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.definition.FieldName);
    TField& field = dataSet.FieldByName(c.definition.FieldName);
    field.SetAsString(c.value);
    EXPECT_EQ(field.AsString(), qv::NativeToText(c.type, qv::TextToNative(c.type, c.value)));
    field.Clear();
    EXPECT_TRUE(field.IsNull());
  }
  // Leaves the search key state that SetKeyBuffer entered; the record itself was never edited.
  dataSet.Cancel();
  EXPECT_EQ(dataSet.State(), qv::TDataSetState::dsBrowse);
}

TEST_F(DataSetCoreTest, GetRecordReportsTheEndsAndRaisesOnlyWhenAsked) {
  TableSpec spec;
  spec.Fields = {Field("Number", 6)};
  Create("Ends", spec);
  Load("Ends", {{"1"}, {"2"}});
  TableDataSet dataSet(*directory, "Ends");
  dataSet.Open();
  dataSet.Last();
  // GetRecord fills a raw buffer, so it must have the full RecordBufferSize and not just the
  // record's size.
  std::vector<std::uint8_t> work(dataSet.RecordBufferSize(), 0);
  EXPECT_EQ(dataSet.GetRecord(work.data(), qv::TGetMode::gmNext, true), qv::TGetResult::grEOF);
  dataSet.First();
  // The cursor is moved directly, behind the data set's back, to stand before the first record.
  // Reaching either end is a normal result, so nothing is raised although check is true.
  dataSet.cursor->SetToBegin();
  EXPECT_EQ(dataSet.GetRecord(work.data(), qv::TGetMode::gmPrior, true), qv::TGetResult::grBOF);
  // A cursor that fails: the error result, or with check the engine error of the cursor's code.
  dataSet.cursor->CloseCursor(false);
  EXPECT_EQ(dataSet.GetRecord(work.data(), qv::TGetMode::gmNext, false), qv::TGetResult::grError);
  try {
    dataSet.GetRecord(work.data(), qv::TGetMode::gmNext, true);
    ADD_FAILURE() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_NOCURRREC);
    EXPECT_EQ(e.TableContext(), "Ends");
  }
}

TEST_F(DataSetCoreTest, BufferLayoutAndTheRecordLimit) {
  TableSpec spec;
  // 259 fields of 252 bytes and the 9-byte prefix: 65,277 bytes of record.
  for (int i = 0; i < 259; ++i) spec.Fields.push_back(Field("F" + std::to_string(i), 1, 250));
  Create("Wide", spec);
  TableDataSet wide(*directory, "Wide");
  wide.Open();
  // Each field takes its 250 characters and 2 bytes more, so 259 * 252 + 9 = 65,277. The record
  // info starts right after the record and the bookmark 5 bytes later, at 65,282.
  EXPECT_EQ(wide.RecordSize(), 65277u);
  EXPECT_EQ(wide.RecInfoOffset(), 65277u);
  EXPECT_EQ(wide.BookmarkOffset(), 65282u);
  // Room for the bookmark of every order of the table.
  EXPECT_GE(wide.RecordBufferSize(), 65282u + wide.BookmarkSize());
  EXPECT_LE(wide.RecordBufferSize(), kMaxEngineRecordSize);
  wide.Close();

  // One field more: the record still fits the engine, the record buffer would not and must not wrap.
  spec.Fields.push_back(Field("Last", 1, 250));
  // The record is now 260 * 252 + 9 = 65,529 bytes. The 5 bytes of record info bring it to 65,534
  // before any bookmark, and 65,535 is the most that 16 bits hold. Open has to refuse the table
  // with NOVRIX_RECTOOBIG and stay inactive.
  Create("Wider", spec);
  TableDataSet wider(*directory, "Wider");
  try {
    wider.Open();
    ADD_FAILURE() << "opened";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_RECTOOBIG);
    EXPECT_EQ(e.TableContext(), "Wider");
  }
  EXPECT_FALSE(wider.Active());
}

TEST_F(DataSetCoreTest, SetFieldDataFollowsTheState) {
  TableSpec spec;
  spec.Fields = {Field("Number", 6), Field("Name", 1, 10)};
  Create("States", spec);
  Load("States", {{"1", "Ann"}});
  TableDataSet dataSet(*directory, "States");
  dataSet.Open();
  TField& name = dataSet.FieldByName("Name");
  // In browse state the write is refused because there is no edit. This is checked before the
  // field becomes read-only, as the reason would then be a different one.
  EXPECT_EQ(ErrorOf([&] { name.SetAsString("Bob"); }), String(SNotEditing));
  name.SetReadOnly(true);
  // Read-only fields take search keys and values under a filter...
  dataSet.SetKeyBuffer(qv::TKeyIndex::kiLookup, true);
  name.SetAsString("Key");
  EXPECT_EQ(name.AsString(), "Key");
  dataSet.Cancel();
  std::vector<std::uint8_t> work(dataSet.RecordBufferSize(), 0);
  dataSet.SetFilterBuffer(work.data());
  // SetTempState returns the state it replaces, and RestoreState must get that value back, or the
  // data set would stay in the filter state. The buffer work has to live as long as values are
  // written under the filter.
  const qv::TDataSetState saved = dataSet.SetTempState(qv::TDataSetState::dsFilter);
  name.SetAsString("Filter");
  EXPECT_EQ(name.AsString(), "Filter");
  dataSet.RestoreState(saved);
  // ... and nothing else.
  const qv::TDataSetState before = dataSet.SetTempState(qv::TDataSetState::dsNewValue);
  EXPECT_EQ(ErrorOf([&] { name.SetAsString("New"); }), "Field Name cannot be modified.");
  dataSet.RestoreState(before);
  // Old values cannot be written at all through this call, and the state is passed as an argument
  // instead of being set beforehand.
  EXPECT_EQ(ErrorOf([&] { dataSet.SetStateFieldValue(qv::TDataSetState::dsOldValue, name, qv::Variant("x")); }),
            "Field Name cannot be modified.");
}

TEST_F(DataSetCoreTest, ResultSetCursorOutlivesTheDataSet) {
  TableSpec spec;
  spec.Fields = {Field("Number", 6)};
  Create("Result", spec);
  TableDataSet dataSet(*directory, "Result");
  dataSet.resultSet = true;
  dataSet.Open();
  EXPECT_FALSE(dataSet.IsSequenced());
  // The extra shared_ptr keeps the cursor object alive, so its state can still be asked after the
  // data set has let go of it.
  std::shared_ptr<TDataCursor> cursor = dataSet.cursor;
  dataSet.cursor.reset();
  dataSet.Close();
  EXPECT_EQ(dataSet.Handle(), nullptr);
  EXPECT_TRUE(cursor->Opened());
  // Closing the data set left the result set's cursor open, so the test closes it itself. The
  // plain table below shows the opposite rule: its own cursor is closed together with the data
  // set.
  cursor->CloseCursor(false);

  TableDataSet table(*directory, "Result");
  table.Open();
  std::shared_ptr<TDataCursor> own = table.cursor;
  table.Close();
  EXPECT_FALSE(own->Opened());
}

TEST_F(DataSetCoreTest, NoCursorIsRefused) {
  // The struct adds nothing to TNOVRIXDataSet, so Open gets no cursor to work with and must fail
  // without leaving the data set active.
  struct Empty : TNOVRIXDataSet {
    Empty() : TNOVRIXDataSet(nullptr) {}
  } dataSet;
  EXPECT_EQ(ErrorOf([&] { dataSet.Open(); }), String(SHandleError));
  EXPECT_FALSE(dataSet.Active());
}

// A BLOB source whose answers a test scripts: each open answers the next status (0: the size).
class BlobDataSet : public TableDataSet {
public:
  using TableDataSet::TableDataSet;
  std::vector<std::uint16_t> openStatuses;
  std::uint32_t size = 0;
  int opens = 0;
  int frees = 0;

protected:
  std::uint32_t OpenBlobForRead(std::uint16_t, TRecordBuffer) override {
    // The status is picked by the number of opens so far, so a test resets opens to 0 to start a
    // script from its beginning. Past the end of the list the status is 0 and the open succeeds.
    const std::uint16_t status = opens < static_cast<int>(openStatuses.size()) ? openStatuses[opens] : 0;
    // Counted before the status is raised, so failed attempts are included.
    ++opens;
    if (status != 0) CheckStatus(status, "");
    return size;
  }
  std::uint32_t ReadBlob(std::uint16_t, TRecordBuffer, std::span<std::uint8_t> bytes) override {
    // Each byte holds its own index modulo 256, which lets a test check a position: byte 99 must
    // be 99.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return static_cast<std::uint32_t>(bytes.size());
  }
  void FreeBlob(std::uint16_t, TRecordBuffer) override { ++frees; }
};

TEST_F(DataSetCoreTest, BlobFieldDataGrowsTheArrayAndRestartsOnce) {
  TableSpec spec;
  // Number is not a BLOB field. The overrides ignore the field number, so the read works without
  // one.
  spec.Fields = {Field("Number", 6)};
  Create("Blobs", spec);
  Load("Blobs", {{"1"}});
  BlobDataSet dataSet(*directory, "Blobs");
  dataSet.Open();

  std::vector<std::uint8_t> bytes(10, 0xEE);
  dataSet.size = 0;
  // An empty BLOB returns 0 and leaves the caller's array alone, both its size and its bytes.
  EXPECT_EQ(dataSet.GetBlobFieldData(1, bytes), 0u);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(10, 0xEE));

  dataSet.size = 100;
  EXPECT_EQ(dataSet.GetBlobFieldData(1, bytes), 100u);
  // The array grows from 10 to 125 bytes for 100 bytes of data. The returned count, and not the
  // array's size, tells how much of it is valid.
  EXPECT_EQ(bytes.size(), 125u);
  EXPECT_EQ(bytes[99], 99);

  // Changed once under the data set: refreshed and read again.
  dataSet.opens = 0;
  dataSet.openStatuses = {NOVRIX_KEYORRECDELETED};
  EXPECT_EQ(dataSet.GetBlobFieldData(1, bytes), 100u);
  // The first open fails with the scripted status, the second finds the list used up and succeeds.
  EXPECT_EQ(dataSet.opens, 2);

  // Changed on every attempt: reported after one refresh instead of retried for ever.
  dataSet.opens = 0;
  dataSet.openStatuses = {NOVRIX_KEYORRECDELETED, NOVRIX_KEYORRECDELETED, NOVRIX_KEYORRECDELETED};
  try {
    dataSet.GetBlobFieldData(1, bytes);
    ADD_FAILURE() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_KEYORRECDELETED);
  }
  // Three failures are scripted but only two are used: the first attempt and the one after the
  // refresh.
  EXPECT_EQ(dataSet.opens, 2);
}

// Record changes go through the cursor's record changes.
TEST_F(DataSetCoreTest, PostEditDeleteAndCancel) {
  TableSpec spec;
  spec.Fields = {Field("Number", 6), Field("Name", 1, 10)};
  spec.PrimaryKey = {1};
  Create("Changes", spec);
  Load("Changes", {{"1", "Ann"}, {"2", "Bob"}});
  TableDataSet dataSet(*directory, "Changes");
  dataSet.Open();
  dataSet.Edit();
  dataSet.FieldByName("Name").SetAsString("Anne");
  dataSet.Post();
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Anne");
  dataSet.Append();
  // The appended record has no number until it is posted.
  EXPECT_EQ(dataSet.RecNo(), -1);
  dataSet.FieldByName("Number").SetAsString("3");
  dataSet.FieldByName("Name").SetAsString("Cy");
  dataSet.Post();
  EXPECT_EQ(dataSet.RecordCount(), 3);
  // After the post the data set stands on the new record, so this edit, the cancel and the delete
  // below all act on Cy. The count goes from 3 back to 2.
  dataSet.Edit();
  dataSet.FieldByName("Name").SetAsString("Dropped");
  dataSet.Cancel();
  EXPECT_EQ(dataSet.FieldByName("Name").AsString(), "Cy");
  dataSet.Delete();
  EXPECT_EQ(dataSet.RecordCount(), 2);
}

} // namespace
} // namespace novrix::testing
