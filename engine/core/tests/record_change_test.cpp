// Record changes of a cursor: new records with defaults, the validity checks, appending, modifying and deleting with
// record IDs, keys, "Sys Deleted" and the free-record chain, key violations, and random sequences of changes held
// against a model with the table's invariants checked after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/table_structure.h"
#include "engine/core/testing/table_damage.h"
#include "engine/core/tests/cursor_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "engine/support/stored_dates.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::TableSpec;

constexpr std::uint8_t kDate = 2, kBool = 4, kSmallInt = 5, kFloat = 7, kTime = 10, kTimeStamp = 11, kWord = 12,
                       kLargeInt = 18;

TFieldDefinition With(TFieldDefinition field, const std::string& defaultValue) {
  field.DefaultValue = defaultValue;
  return field;
}

class RecordChanges : public testing::CursorFixture {
protected:
  void SetUp() override {
    CursorFixture::SetUp();
    clock.SetNow(qv::EncodeDate(2004, 1, 1) + qv::EncodeTime(10, 30, 15, 250));
  }

  // A cursor of its own on `table`, opened exclusively or shared.
  std::unique_ptr<TDataCursor> OpenOwned(const std::string& table, bool exclusive) {
    auto owned = std::make_unique<TDataCursor>(*directory, false);
    owned->SetTableName(table);
    owned->SetExclusive(exclusive);
    owned->OpenCursor(false);
    return owned;
  }

  // The error a change raises (code and contexts), or code 0.
  struct Raised {
    std::uint16_t code = 0;
    std::string field;
    std::string index;
  };
  static Raised RaisedBy(const std::function<void()>& action) {
    try {
      action();
    } catch (const ENOVRIXEngineError& e) {
      return {e.ErrorCode(), std::string(e.FieldContext()), std::string(e.IndexContext())};
    }
    return {};
  }

  static std::int32_t Number(TDataCursor& cursor, std::span<const std::uint8_t> record, std::uint16_t field) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor.GetField(field, record, value, isNull);
    std::int32_t number = 0;
    std::memcpy(&number, value.data(), 4);
    return isNull ? -1 : number;
  }

  // The bytes of the table's files on disk.
  std::string FileBytes(const std::string& name) const {
    std::ifstream in(std::string(folder_) + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Number (integer), Name, City and Note (strings): primary on Number, unique "ByName", non-unique "ByCity".
  static TableSpec PeopleSpec(bool primary) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20),
                   MakeField("City", kFieldTypeString, 20), MakeField("Note", kFieldTypeString, 20)};
    if (primary) spec.PrimaryKey = {1};
    spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}, true));
    spec.Indexes.push_back(TableSpec::Secondary("ByCity", {3}, false));
    return spec;
  }

  // ID (auto-increment) and Name, the primary key on field `primary`.
  TDataCursor& AutoTable(std::uint16_t primary) {
    TableSpec spec;
    spec.Fields = {MakeField("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), MakeField("Name", kFieldTypeString, 10)};
    spec.PrimaryKey = {primary};
    Create("AUTO", spec);
    return Open("AUTO");
  }

  std::vector<std::uint8_t> Person(TDataCursor& cursor, std::int32_t number, const char* name, const char* city) {
    return Record(cursor, {&number, name, city});
  }

  // PEOPLE in the session's memory directory, shared (its buffers go when a flush fails), holding Ann (1) and Bob
  // (2), the cursor on "ByName".
  std::unique_ptr<TDataCursor> SharedPeopleInMemory() {
    TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
    TDataTable* table = nullptr;
    EXPECT_EQ(memory.CreateDataTable("PEOPLE", testing::TableFactory::Layout(PeopleSpec(true)), true, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    EXPECT_EQ(memory.CloseDataTable(*table, false, false, false), 0);
    auto cursor = std::make_unique<TDataCursor>(memory, false);
    cursor->SetTableName("PEOPLE");
    cursor->SetInMemory(true);
    cursor->OpenCursor(false);
    for (auto [number, name] : {std::pair{1, "Ann"}, {2, "Bob"}}) {
      auto person = Person(*cursor, number, name, "Bern");
      cursor->AppendRecord(person, true);
    }
    cursor->SetIndexPos(1); // "ByName": a repositioning looks for the record by its name
    return cursor;
  }

  static std::string NameOf(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor.GetField(2, record, value, isNull);
    return std::string(reinterpret_cast<const char*>(value.data()));
  }

  qv::VirtualClock clock;
  qv::ScopedClock scopedClock{clock};
};

// --- New records ---

TEST_F(RecordChanges, DefaultsAreWrittenByFieldTypeOnTheClock) {
  TFieldDefinition upper = With(MakeField("Upper", kFieldTypeString, 4), "ab  cdef");
  upper.CharCase = 2;
  TableSpec spec;
  spec.Fields = {
      MakeField("Plain", kFieldTypeInteger),
      With(MakeField("Stamp", kTimeStamp), "current_timestamp"),
      With(MakeField("StampDay", kTimeStamp), "CURRENT_DATE"),
      With(MakeField("StampTime", kTimeStamp), "Current_Time"),
      With(MakeField("Day", kDate), "CURRENT_DATE"),
      With(MakeField("Clock", kTime), "CURRENT_TIME"),
      With(MakeField("Literal", kDate), "2003-07-04"),
      upper,
      With(MakeField("Blanks", kFieldTypeString, 10), "    "),
      With(MakeField("Flag", kBool), "true"),
      With(MakeField("Small", kSmallInt), "-7"),
      With(MakeField("Count", kFieldTypeInteger), "123"),
      With(MakeField("Unsigned", kWord), "65535"),
      With(MakeField("Large", kLargeInt), "9000000000"),
      With(MakeField("Ratio", kFloat), "2.5"),
      With(MakeField("Money", kFieldTypeBCD, 0), "12.34"),
      With(MakeField("Note", kFieldTypeBlob), "ignored"),
      With(MakeField("Raw", kFieldTypeBytes, 3), "ignored"),
  };
  spec.Fields[15].Decimals = 2;
  Create("DEFAULTS", spec);
  TDataCursor& cursor = Open("DEFAULTS");
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0xEE);
  cursor.InitRecord(record);

  const double now = DateTimeToStoredTimeStamp(clock.Now());
  const double midnight = DateTimeToStoredTimeStamp(qv::EncodeDate(2004, 1, 1));
  const double timeOnly = DateTimeToStoredTimeStamp(qv::EncodeTime(10, 30, 15, 250));
  struct Case {
    std::uint16_t field;
    bool isNull;
    std::string bytes;
  };
  const auto bytes = [](auto value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); };
  const std::vector<Case> cases = {
      {1, true, ""},
      {2, false, bytes(now)},
      {3, false, bytes(midnight)},
      {4, false, bytes(timeOnly)},
      {5, false, bytes(DateTimeToStoredDate(qv::EncodeDate(2004, 1, 1)))},
      {6, false, bytes(std::int32_t{(10 * 3600 + 30 * 60 + 15) * 1000 + 250})},
      {7, false, bytes(DateTimeToStoredDate(qv::EncodeDate(2003, 7, 4)))},
      {8, false, std::string("AB\0\0", 4)},
      {9, true, ""},
      {10, false, bytes(std::uint16_t{1})},
      {11, false, bytes(std::int16_t{-7})},
      {12, false, bytes(std::int32_t{123})},
      {13, false, bytes(std::uint16_t{65535})},
      {14, false, bytes(std::int64_t{9'000'000'000})},
      {15, false, bytes(2.5)},
      {17, true, ""},
      {18, false, std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor.GetField(c.field, record, value, isNull);
    EXPECT_EQ(isNull, c.isNull) << "field " << c.field;
    if (!c.isNull) {
      EXPECT_EQ(std::string(value.begin(), value.begin() + c.bytes.size()), c.bytes) << "field " << c.field;
    }
  }
  std::vector<std::uint8_t> money(251, 0);
  bool isNull = false;
  cursor.GetField(16, record, money, isNull);
  qv::TBcd bcd;
  std::memcpy(&bcd, money.data(), sizeof bcd);
  EXPECT_EQ(qv::TBCDToCurr(bcd), qv::Currency::FromUnits(123400));
  EXPECT_EQ(TDataCursor::GetRecordID(record), 0u);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record), 0);
}

TEST_F(RecordChanges, ABadDefaultRaisesTheConvertersError) {
  TableSpec spec;
  spec.Fields = {With(MakeField("Count", kFieldTypeInteger), "12")};
  Create("BAD", spec);
  TDataCursor& cursor = Open("BAD");
  // A default that a damaged or foreign definition carries: the table's copy in memory says "twelve".
  TFieldDefinition field = cursor.GetPhysicalFieldDefinition(1);
  field.DefaultValue = "twelve";
  cursor.Table()->DataFile().UpdateFieldDefinitionByPos(1, field);
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  std::string expected;
  try {
    qv::StrToInt("twelve");
  } catch (const qv::EConvertError& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  try {
    cursor.InitRecord(record);
    ADD_FAILURE() << "no error";
  } catch (const qv::EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // Without defaults a new record is all zeros.
  Create("PLAIN", PeopleSpec(true));
  TDataCursor& plain = Open("PLAIN");
  std::vector<std::uint8_t> fresh(plain.RecordSize(), 0x55);
  plain.InitRecord(fresh);
  EXPECT_EQ(fresh, std::vector<std::uint8_t>(plain.RecordSize(), 0));
}

// --- Validity ---

TEST_F(RecordChanges, ValidityChecksNameTheField) {
  TFieldDefinition required = MakeField("Required", kFieldTypeInteger);
  required.Required = true;
  TFieldDefinition bounded = MakeField("Bounded", kFieldTypeInteger);
  bounded.MinValue = "1";
  bounded.MaxValue = "10";
  TFieldDefinition day = MakeField("Day", kDate);
  day.MinValue = "2000-01-01";
  TFieldDefinition name = MakeField("Name", kFieldTypeString, 10);
  name.MaxValue = "m";
  TableSpec spec;
  spec.Fields = {required, bounded, day, name};
  Create("CHECKED", spec);
  TDataCursor& cursor = Open("CHECKED");
  const std::int32_t one = 1, five = 5, zero = 0, eleven = 11;
  const std::int32_t y2k = DateTimeToStoredDate(qv::EncodeDate(2000, 1, 1));
  const std::int32_t y1999 = y2k - 1;
  struct Case {
    const char* what;
    std::vector<const void*> values;
    std::uint16_t code;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"all within", {&one, &five, &y2k, "abc"}, 0, ""},
      {"bounds are inclusive", {&one, &one, &y2k, "m"}, 0, ""},
      {"required null", {nullptr, &five, &y2k, "abc"}, NOVRIX_REQDERR, "Required"},
      {"below the minimum", {&one, &zero, &y2k, "abc"}, NOVRIX_MINVALERR, "Bounded"},
      {"above the maximum", {&one, &eleven, &y2k, "abc"}, NOVRIX_MAXVALERR, "Bounded"},
      // A null that is not required still compares as its stored zeros: 0 is below 1.
      {"null integer with a minimum of 1", {&one, nullptr, &y2k, "abc"}, NOVRIX_MINVALERR, "Bounded"},
      {"date below its minimum", {&one, &five, &y1999, "abc"}, NOVRIX_MINVALERR, "Day"},
      {"string above its maximum", {&one, &five, &y2k, "x"}, NOVRIX_MAXVALERR, "Name"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> record = Record(cursor, c.values);
    const Raised raised = RaisedBy([&] { cursor.CheckRecordValidity(record); });
    EXPECT_EQ(raised.code, c.code) << c.what;
    EXPECT_EQ(raised.field, c.field) << c.what;
    // The append refuses what the check refuses, before anything is written.
    if (c.code != 0) {
      EXPECT_EQ(RaisedBy([&] { cursor.AppendRecord(record, true); }).code, c.code) << c.what;
    }
  }
  EXPECT_EQ(cursor.GetActualRecordCount(), 0);
}

// A table whose only rule is a required field still checks it (the flag that enables the checks counts it).
TEST_F(RecordChanges, ARequiredFieldAloneIsChecked) {
  TFieldDefinition required = MakeField("Started", kTimeStamp);
  required.Required = true;
  TableSpec spec;
  spec.Fields = {required, MakeField("Name", kFieldTypeString, 10)};
  Create("CALLS", spec);
  TDataCursor& cursor = Open("CALLS");
  EXPECT_TRUE(cursor.HasValidityChecks());
  auto undated = Record(cursor, {nullptr, "Ann"});
  EXPECT_EQ(RaisedBy([&] { cursor.AppendRecord(undated, true); }).code, NOVRIX_REQDERR);
  EXPECT_EQ(cursor.GetActualRecordCount(), 0);
}

// Inside a change run the fields with a check are kept from the run's first modify on: each modify still refuses
// what the check refuses, names the field and leaves the record as it was.
TEST_F(RecordChanges, ModifiesInAChangeRunAreCheckedAsAlone) {
  TFieldDefinition required = MakeField("Required", kFieldTypeInteger);
  required.Required = true;
  TFieldDefinition bounded = MakeField("Bounded", kFieldTypeInteger);
  bounded.MinValue = "1";
  bounded.MaxValue = "10";
  TableSpec spec;
  spec.Fields = {required, bounded, MakeField("Name", kFieldTypeString, 10)};
  spec.PrimaryKey = {3};
  Create("CHECKED", spec);
  TDataCursor& cursor = Open("CHECKED");
  const std::int32_t one = 1, five = 5, zero = 0, eleven = 11;
  auto first = Record(cursor, {&one, &five, "a"});
  cursor.AppendRecord(first, true);
  const struct {
    const char* what;
    std::vector<const void*> values;
    std::uint16_t code;
    const char* field;
  } cases[] = {
      {"all within", {&one, &one, "a"}, 0, ""},
      {"required null", {nullptr, &five, "a"}, NOVRIX_REQDERR, "Required"},
      {"below the minimum", {&one, &zero, "a"}, NOVRIX_MINVALERR, "Bounded"},
      {"above the maximum", {&one, &eleven, "a"}, NOVRIX_MAXVALERR, "Bounded"},
      {"a key and a bound at once", {&one, &eleven, "b"}, NOVRIX_MAXVALERR, "Bounded"},
      {"within again", {&five, &five, "b"}, 0, ""},
  };
  const TDataCursor::TChangeRun run(cursor);
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  std::vector<std::uint8_t> stored = first;
  for (const auto& c : cases) {
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0) << c.what;
    ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0) << c.what;
    std::vector<std::uint8_t> record = Record(cursor, c.values);
    const Raised raised = RaisedBy([&] { cursor.ModifyRecord(record, true, true); });
    EXPECT_EQ(raised.code, c.code) << c.what;
    EXPECT_EQ(raised.field, c.field) << c.what;
    if (raised.code != 0) cursor.CancelRecord();
    if (raised.code == 0) stored = record;
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0) << c.what;
    for (std::uint16_t field : {1, 2}) EXPECT_EQ(Number(cursor, read, field), Number(cursor, stored, field)) << c.what;
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << c.what;
  }
}

// --- Append, modify, delete ---

TEST_F(RecordChanges, DeletedSlotsAreReusedOnlyWithAPrimaryIndex) {
  for (bool primary : {true, false}) {
    const std::string name = primary ? "WITHKEY" : "NOKEY";
    Create(name, PeopleSpec(primary));
    TDataCursor& cursor = Open(name);
    auto first = Person(cursor, 1, "Ann", "Bern");
    cursor.AppendRecord(first, true);
    EXPECT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecordBytes()), 1u);
    auto second = Person(cursor, 2, "Bob", "Bern");
    cursor.AppendRecord(second, true);
    EXPECT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecordBytes()), 2u);
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 2);

    cursor.SetIndexPos(1);
    cursor.SetToBegin();
    std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
    ASSERT_EQ(cursor.GetNextRecord(read), 0);
    cursor.DeleteRecord(read, true);
    EXPECT_EQ(cursor.GetActualRecordCount(), 1);

    auto third = Person(cursor, 3, "Cy", "Chur");
    cursor.AppendRecord(third, true);
    EXPECT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecordBytes()), 3u) << name;
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), primary ? 1 : 3) << name;
    EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), primary ? 2u : 3u) << name;
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << name;
    // The cursor stands on the new record in its own index.
    EXPECT_EQ(cursor.IndexPos(), 1);
    std::vector<std::uint8_t> current(cursor.RecordSize(), 0);
    ASSERT_EQ(cursor.GetCurrentRecord(current), 0);
    EXPECT_EQ(Number(cursor, current, 1), 3);
  }
}

TEST_F(RecordChanges, SuppressedAutoIncrementValuesStandAsGiven) {
  // The ID is in no index but "Sys Deleted".
  TDataCursor& cursor = AutoTable(2);
  for (int i = 0; i < 5; ++i) {
    auto record = Record(cursor, {nullptr, std::to_string(i).c_str()});
    cursor.AppendRecord(record, true);
  }
  EXPECT_EQ(cursor.GetLastRecordID(), 5u);
  cursor.SetSuppressAutoIncValues(true);
  const std::int32_t existing = 3, hundred = 100;
  auto duplicate = Record(cursor, {&existing, "dup"});
  const Raised raised = RaisedBy([&] { cursor.AppendRecord(duplicate, true); });
  EXPECT_EQ(raised.code, NOVRIX_KEYVIOL);
  EXPECT_EQ(raised.index, std::string(cursor.GetIndexDefinition(kDeletedSlot).Name));
  auto given = Record(cursor, {&hundred, "given"});
  cursor.AppendRecord(given, true);
  EXPECT_EQ(cursor.GetLastRecordID(), 100u);
  cursor.SetSuppressAutoIncValues(false);
  auto next = Record(cursor, {nullptr, "next"});
  cursor.AppendRecord(next, true);
  EXPECT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecordBytes()), 101u);
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
}

TEST_F(RecordChanges, AKeyViolationLeavesTheTableUntouched) {
  Create("PEOPLE", PeopleSpec(true));
  TDataCursor& cursor = Open("PEOPLE");
  for (std::int32_t n : {1, 2, 3}) {
    auto person = Person(cursor, n, ("P" + std::to_string(n)).c_str(), "Bern");
    cursor.AppendRecord(person, true);
  }
  cursor.SetToBegin();
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  ASSERT_EQ(cursor.GetNextRecord(read), 0);
  cursor.DeleteRecord(read, true);
  const std::string data = FileBytes("PEOPLE.DAT"), index = FileBytes("PEOPLE.IDX");
  const std::uint32_t chain = cursor.GetNextFreeRecordNumber();
  struct Case {
    const char* what;
    std::int32_t number;
    const char* name;
    const char* index;
  };
  const Case cases[] = {{"primary", 2, "New", ""}, {"unique secondary", 9, "P3", "ByName"}};
  for (const Case& c : cases) {
    auto person = Person(cursor, c.number, c.name, "Chur");
    const Raised raised = RaisedBy([&] { cursor.AppendRecord(person, true); });
    EXPECT_EQ(raised.code, NOVRIX_KEYVIOL) << c.what;
    EXPECT_EQ(raised.index, c.index) << c.what;
    EXPECT_EQ(cursor.GetActualRecordCount(), 2) << c.what;
    EXPECT_EQ(cursor.GetNextFreeRecordNumber(), chain) << c.what;
    EXPECT_EQ(FileBytes("PEOPLE.DAT"), data) << c.what;
    EXPECT_EQ(FileBytes("PEOPLE.IDX"), index) << c.what;
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << c.what;
  }
  // A modify into an existing key is refused the same way.
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(read), 0);
  auto clash = Person(cursor, Number(cursor, read, 1), "P3", "Bern");
  EXPECT_EQ(RaisedBy([&] { cursor.ModifyRecord(clash, true, true); }).code, NOVRIX_KEYVIOL);
  EXPECT_EQ(FileBytes("PEOPLE.IDX"), index);
}

// An append that fails after the primary index took its key (the unique "ByName" finds no page to split into) on
// a table whose buffers stay: an exclusive one, or a shared one inside a transaction. The keys it added go again,
// so the indexes still match the records, and once the index is mended the same record goes in.
TEST_F(RecordChanges, AnAppendFailingAfterItsFirstKeyLeavesNoKeyBehind) {
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "in a transaction");
    const std::string table = exclusive ? "ALONE" : "SHARED";
    Create(table, PeopleSpec(true));
    auto owned = OpenOwned(table, exclusive);
    TDataCursor& cursor = *owned;
    if (!exclusive) directory->StartTransaction(false);
    auto first = Person(cursor, 1, "Person 1", "Bern");
    cursor.AppendRecord(first, true);
    TIndexFile& file = cursor.Table()->IndexFile();
    const std::uint32_t freeHead = file.GetHeader().NextFreePage(1);
    // The split of the full leaf of "ByName" takes its page from a free chain that leads past the end of the file.
    file.SetNextFreePageNumber(1, file.GetNextEndingPageNumber(1) + 50);
    std::int32_t number = 1;
    std::uint16_t code = 0;
    std::vector<std::uint8_t> failed;
    while (code == 0 && number < 2000) {
      ++number;
      failed = Person(cursor, number, ("Person " + std::to_string(number)).c_str(), "Bern");
      code = RaisedBy([&] { cursor.AppendRecord(failed, true); }).code;
    }
    ASSERT_EQ(code, NOVRIX_INDEXCORRUPT) << "the unique index never split";
    EXPECT_EQ(cursor.GetActualRecordCount(), number - 1);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");

    file.SetNextFreePageNumber(1, freeHead);
    failed = Person(cursor, number, ("Person " + std::to_string(number)).c_str(), "Bern");
    cursor.AppendRecord(failed, true);
    EXPECT_EQ(cursor.GetActualRecordCount(), number);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
    if (!exclusive) directory->CommitTransaction(false, false, false);
    cursor.CloseCursor(false);
    owned.reset();
    TDataCursor& reopened = Open(table);
    EXPECT_EQ(reopened.GetRecordCount(), number);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(reopened)), "");
  }
}

// A modify whose primary key moved and whose "ByCity" key then finds no page to split into, on an exclusive table:
// the primary key moves back, and the record stays as it was in every index.
TEST_F(RecordChanges, AModifyFailingAfterItsFirstMoveLeavesTheKeysAsTheyWere) {
  Create("PEOPLE", PeopleSpec(true));
  auto owned = OpenOwned("PEOPLE", true);
  TDataCursor& cursor = *owned;
  const auto append = [&](std::int32_t number) {
    auto person = Person(cursor, number, ("Person " + std::to_string(number)).c_str(), "Bern");
    return RaisedBy([&] { cursor.AppendRecord(person, true); }).code;
  };
  // Two leaves in "ByCity" (its keys in record order), then appends until the right one is full.
  std::int32_t number = 0;
  while (number < 200) ASSERT_EQ(append(++number), 0);
  TIndexFile& file = cursor.Table()->IndexFile();
  const std::uint32_t freeHead = file.GetHeader().NextFreePage(2);
  file.SetNextFreePageNumber(2, file.GetNextEndingPageNumber(2) + 50);
  std::uint16_t code = 0;
  while (code == 0 && number < 2000) code = append(++number);
  ASSERT_EQ(code, NOVRIX_INDEXCORRUPT);

  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  cursor.SetIndexPos(0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(read), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
  const std::vector<std::uint8_t> before = read;
  // "Bernese" sorts after every "Bern": into the full leaf.
  auto moved = Person(cursor, 5000, "Person 1", "Bernese");
  EXPECT_EQ(RaisedBy([&] { cursor.ModifyRecord(moved, true, true); }).code, NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(read), 0);
  EXPECT_EQ(Number(cursor, read, 1), 1);
  EXPECT_EQ(testing::ReadRecords(cursor, 2).size(), static_cast<std::size_t>(number - 1));
  file.SetNextFreePageNumber(2, freeHead);
}

// A modify refused by a key violation, or failing at the write of its flush on a shared table (whose unwritten
// buffers then go): the cursor stays on the record as the table holds it, so that the edit can go on from there.
TEST_F(RecordChanges, AFailedModifyLeavesTheCursorOnTheRecordAsStored) {
  testing::ScopedCountingFileList files;
  const auto held = SharedPeopleInMemory();
  TDataCursor& cursor = *held;
  const auto nameOf = [&](std::span<const std::uint8_t> record) { return NameOf(cursor, record); };
  struct Case {
    const char* what;
    const char* name;
    std::uint16_t code;
  };
  const Case cases[] = {{"key violation", "Bob", NOVRIX_KEYVIOL}, {"write error", "Zed", NOVRIX_WRITEERR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(read), 0);
    ASSERT_EQ(nameOf(read), "Ann");
    ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
    const std::int32_t slot = cursor.GetPhysicalRecordNumber();
    auto renamed = Person(cursor, 1, c.name, "Bern");
    files.traffic.counting = true;
    files.traffic.countedWrites = 0;
    files.traffic.failWrite = 1;
    EXPECT_EQ(RaisedBy([&] { cursor.ModifyRecord(renamed, true, true); }).code, c.code);
    files.traffic.counting = false;
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), slot);
    EXPECT_EQ(nameOf(cursor.CurrentRecordBytes()), "Ann");
    // The edit, its record lock still held, goes on from the record as stored.
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
    EXPECT_EQ(nameOf(read), "Ann");
    cursor.CancelRecord();
  }
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(read), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
  auto renamed = Person(cursor, 1, "Cyd", "Bern");
  cursor.ModifyRecord(renamed, true, true);
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
  std::vector<std::string> names;
  for (const auto& record : testing::ReadRecords(cursor, 1)) names.push_back(nameOf(record));
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Cyd"}));
}

// A delete failing at the write of its flush on a shared table (whose unwritten buffers then go): the record stays,
// and the cursor stays on it as the table holds it (not deleted, still counted), so that the delete can be done again.
TEST_F(RecordChanges, AFailedDeleteLeavesTheCursorOnTheRecordAsStored) {
  testing::ScopedCountingFileList files;
  const auto held = SharedPeopleInMemory();
  TDataCursor& cursor = *held;
  const auto nameOf = [&](std::span<const std::uint8_t> record) { return NameOf(cursor, record); };
  for (const bool reposition : {false, true}) {
    SCOPED_TRACE(reposition);
    std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(read), 0);
    ASSERT_EQ(nameOf(read), "Ann");
    const std::int32_t slot = cursor.GetPhysicalRecordNumber();
    files.traffic.counting = true;
    files.traffic.countedWrites = 0;
    files.traffic.failWrite = 1;
    EXPECT_EQ(RaisedBy([&] { cursor.DeleteRecord(read, reposition); }).code, NOVRIX_WRITEERR);
    files.traffic.counting = false;
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), slot);
    EXPECT_EQ(cursor.GetRecordStatus(cursor.CurrentRecordBytes()), 0) << "the record is not deleted";
    EXPECT_EQ(nameOf(cursor.CurrentRecordBytes()), "Ann");
    EXPECT_EQ(cursor.GetRecordCount(), 2);
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
    EXPECT_EQ(nameOf(read), "Ann");
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
  }
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(read), 0);
  cursor.DeleteRecord(read, true);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
  std::vector<std::string> names;
  for (const auto& record : testing::ReadRecords(cursor, 1)) names.push_back(nameOf(record));
  EXPECT_EQ(names, (std::vector<std::string>{"Bob"}));
}

// A delete that fails after it took the record's keys out of the primary index and both secondary ones (the record's
// "Sys Deleted" key is missing, as a damaged index leaves it), on a table whose buffers stay: an exclusive one, or a
// shared one inside a transaction. Each key it took goes back whole: every index reads the records as before, and the
// table shows no fault but the one inflicted. Names of 1 to 20 letters make keys of every length up to the field's.
TEST_F(RecordChanges, ADeleteFailingAfterItsKeysPutsEveryKeyBack) {
  for (const bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "in a transaction");
    const std::string table = exclusive ? "ALONE" : "SHARED";
    Create(table, PeopleSpec(true));
    {
      TDataCursor filler(*directory, false);
      filler.SetTableName(table);
      filler.OpenCursor(false);
      for (std::int32_t number = 1; number <= 60; ++number) {
        const std::string name(static_cast<std::size_t>(number % 20 + 1), static_cast<char>('A' + number % 26));
        const std::string city = number % 3 == 0 ? "Bern" : "Zurich";
        auto person = Person(filler, number, (name + std::to_string(number)).substr(0, 20).c_str(), city.c_str());
        filler.AppendRecord(person, true);
      }
      filler.CloseCursor(false);
    }
    InflictTableFault(*directory, table, TTableFault::NoDeletedKey, false);
    auto owned = OpenOwned(table, exclusive);
    TDataCursor& cursor = *owned;
    if (!exclusive) directory->StartTransaction(false);
    const std::string faults = testing::InvariantText(testing::CheckTableInvariants(cursor));
    ASSERT_NE(faults, "") << "the missing key is a fault";
    // The numbers of the records in the order of each index.
    const auto orders = [&] {
      std::vector<std::vector<std::int32_t>> numbers;
      for (const std::uint8_t position : {0, 1, 2}) {
        numbers.emplace_back();
        for (const auto& record : testing::ReadRecords(cursor, position)) {
          numbers.back().push_back(Number(cursor, record, 1));
        }
      }
      return numbers;
    };
    const auto before = orders();
    ASSERT_EQ(before[0].size(), 60u);

    std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
    cursor.SetIndexPos(0);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(read), 0);
    ASSERT_EQ(Number(cursor, read, 1), 1) << "the record without its key";
    EXPECT_EQ(RaisedBy([&] { cursor.DeleteRecord(read, true); }).code, NOVRIX_INDEXCORRUPT);
    EXPECT_EQ(cursor.GetRecordCount(), 60);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), faults);
    EXPECT_EQ(orders(), before);
    if (!exclusive) directory->CommitTransaction(false, false, false);
    cursor.CloseCursor(false);
  }
}

// A flush of an exclusive in-memory table (no journal; its buffers stay after a failure) whose write of a record run
// or of an index page run fails: what it did not write stays to be written, and the next flush leaves files that read
// back whole once the buffers are dropped. Each write of the flush fails in turn.
TEST_F(RecordChanges, RecordsAndIndexPagesWhoseWriteFailedAreWrittenByTheNextFlush) {
  testing::ScopedCountingFileList files;
  TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false);
  constexpr int kPeople = 30;
  // Appends the people, then flushes with counted write `failAt` failing (0: none); answers the flush's writes.
  const auto attempt = [&](const std::string& name, int failAt) {
    SCOPED_TRACE(failAt);
    const auto held = testing::CreateExclusiveInMemory(memory, name, PeopleSpec(true));
    TDataCursor& cursor = *held;
    for (int number = 1; number <= kPeople; ++number) {
      const std::string text = "N" + std::to_string(100 + number);
      auto person = Person(cursor, number, text.c_str(), "Bern");
      cursor.AppendRecord(person, true);
    }
    files.traffic.counting = true;
    files.traffic.countedWrites = 0;
    files.traffic.failWrite = failAt;
    EXPECT_EQ(RaisedBy([&] { cursor.Table()->FlushBuffers(false, true, true, true, false); }).code,
              failAt == 0 ? 0 : NOVRIX_WRITEERR);
    files.traffic.counting = false;
    const int writes = files.traffic.countedWrites;
    cursor.Table()->FlushBuffers(false, true, true, true, false);
    cursor.Table()->FreeBuffers(true, true);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
    for (const std::uint8_t position : {std::uint8_t{0}, std::uint8_t{1}}) {
      std::vector<std::int32_t> numbers;
      for (const auto& record : testing::ReadRecords(cursor, position)) numbers.push_back(Number(cursor, record, 1));
      EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kPeople)) << "index " << int(position);
      for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<std::int32_t>(i) + 1);
    }
    cursor.CloseCursor(false);
    return writes;
  };
  const int writes = attempt("ALLWELL", 0);
  ASSERT_GE(writes, 3) << "the records, the index pages and the headers";
  for (int failAt = 1; failAt <= writes; ++failAt) attempt("FAIL" + std::to_string(failAt), failAt);
}

TEST_F(RecordChanges, AModifyMovesOnlyTheKeysThatChanged) {
  Create("PEOPLE", PeopleSpec(true));
  TDataCursor& cursor = Open("PEOPLE");
  auto person = Person(cursor, 1, "Ann", "Bern");
  cursor.AppendRecord(person, true);
  const std::string index = FileBytes("PEOPLE.IDX");
  const std::string data = FileBytes("PEOPLE.DAT");
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
  std::int32_t one = 1;
  auto noted = Record(cursor, {&one, "Ann", "Bern", "a note"});
  cursor.ModifyRecord(noted, true, true);
  EXPECT_EQ(FileBytes("PEOPLE.IDX"), index) << "no key moved";
  EXPECT_NE(FileBytes("PEOPLE.DAT"), data);

  ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
  auto moved = Person(cursor, 1, "Ann", "Chur");
  cursor.ModifyRecord(moved, true, true);
  EXPECT_NE(FileBytes("PEOPLE.IDX"), index);
  EXPECT_EQ(cursor.LockedRecord(), 0u) << "the edit's lock is gone";
  EXPECT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecordBytes()), 1u) << "an edit keeps the record ID";
  auto byCity = testing::ReadRecords(cursor, 2);
  ASSERT_EQ(byCity.size(), 1u);
  EXPECT_EQ(byCity[0], std::vector<std::uint8_t>(cursor.CurrentRecordBytes().begin(), cursor.CurrentRecordBytes().end()));
  EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "");
}

// A modify whose key fields all stay leaves the index file as it was; a change anywhere in a key field, to its last
// character or to null, still moves that key.
TEST_F(RecordChanges, AModifyMovesAKeyForAnyChangeInItsFields) {
  struct Case {
    const char* what;
    std::int32_t number;
    const char* name;
    const char* city;
    bool keysMove;
  };
  const Case cases[] = {
      {"the note only", 3, "Tttttttttttttttttttt", "Zug", false},
      {"the name's last character", 3, "Tttttttttttttttttttu", "Zug", true},
      {"the city to null", 3, "Tttttttttttttttttttu", nullptr, true},
      {"the city from null", 3, "Tttttttttttttttttttu", "Aarau", true},
      {"the primary key", 4, "Tttttttttttttttttttu", "Aarau", true},
  };
  Create("PEOPLE", PeopleSpec(true));
  TDataCursor& cursor = Open("PEOPLE");
  for (auto person : {Person(cursor, 1, "Ann", "Zug"), Person(cursor, 2, "Bob", "Bern")}) cursor.AppendRecord(person, true);
  auto third = Person(cursor, 3, cases[0].name, cases[0].city);
  cursor.AppendRecord(third, true);
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  for (const Case& c : cases) {
    const std::string index = FileBytes("PEOPLE.IDX");
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0) << c.what;
    ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0) << c.what;
    auto changed = Record(cursor, {&c.number, c.name, c.city, "a note"});
    cursor.ModifyRecord(changed, true, true);
    EXPECT_EQ(FileBytes("PEOPLE.IDX") != index, c.keysMove) << c.what;
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << c.what;
  }
}

// Inside a change run a modify judges from the bytes the run keeps whether any key moves: a change anywhere in any
// index's fields moves that index's key, one elsewhere moves none.
TEST_F(RecordChanges, AModifyInAChangeRunMovesTheKeysOfTheFieldsItChanges) {
  struct Case {
    const char* what;
    std::int32_t number;
    const char* name;
    const char* city;
    const char* note;
    bool keysMove;
  };
  const Case cases[] = {
      {"the note only", 3, "Tttttttttttttttttttt", "Zug", "one", false},
      {"the name's last character", 3, "Tttttttttttttttttttu", "Zug", "one", true},
      {"the note again", 3, "Tttttttttttttttttttu", "Zug", "two", false},
      {"the city to null", 3, "Tttttttttttttttttttu", nullptr, "two", true},
      {"the city from null", 3, "Tttttttttttttttttttu", "Aarau", "two", true},
      {"the primary key", 4, "Tttttttttttttttttttu", "Aarau", "two", true},
      {"nothing", 4, "Tttttttttttttttttttu", "Aarau", "two", false},
  };
  Create("PEOPLE", PeopleSpec(true));
  TDataCursor& cursor = Open("PEOPLE");
  for (auto person : {Person(cursor, 1, "Ann", "Zug"), Person(cursor, 2, "Bob", "Bern")}) cursor.AppendRecord(person, true);
  std::int32_t three = 3;
  auto third = Record(cursor, {&three, cases[0].name, cases[0].city, "zero"});
  cursor.AppendRecord(third, true);
  const TDataCursor::TChangeRun run(cursor);
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  for (const Case& c : cases) {
    const std::string index = FileBytes("PEOPLE.IDX");
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0) << c.what;
    ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0) << c.what;
    auto changed = Record(cursor, {&c.number, c.name, c.city, c.note});
    cursor.ModifyRecord(changed, true, true);
    EXPECT_EQ(FileBytes("PEOPLE.IDX") != index, c.keysMove) << c.what;
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << c.what;
  }
}

// An index added while a change run lives (through the run's own exclusive cursor) is kept up from the run's next
// modify on, though the run gathered its bytes before the index was there.
TEST_F(RecordChanges, AnIndexAddedDuringAChangeRunIsKeptUpByItsModifies) {
  Create("PEOPLE", PeopleSpec(true));
  auto owned = OpenOwned("PEOPLE", true);
  TDataCursor& cursor = *owned;
  std::int32_t number = 1;
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    auto person = Record(cursor, {&number, name, "Zug", name});
    cursor.AppendRecord(person, true);
    ++number;
  }
  const TDataCursor::TChangeRun run(cursor);
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  const auto renote = [&](std::int32_t target, const char* note) {
    cursor.SetIndexPos(0);
    ASSERT_TRUE(cursor.Find(false, Person(cursor, target, "", ""), 1, false, 0, {})) << note;
    ASSERT_EQ(cursor.GetCurrentRecord(read), 0) << note;
    ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0) << note;
    auto changed = read;
    cursor.PutField(4, changed, std::span(reinterpret_cast<const std::uint8_t*>(note), std::strlen(note) + 1), false,
                    false);
    cursor.ModifyRecord(changed, true, true);
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << note;
  };
  renote(1, "Dee");
  TIndexDefinition byNote;
  byNote.Name = "ByNote";
  byNote.KeyFields[0] = 4;
  cursor.AddSecondaryIndex(byNote, false);
  renote(2, "Aaron");
  renote(1, "Zoe");
  std::vector<std::string> notes;
  for (const auto& record : testing::ReadRecords(cursor, 3)) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor.GetField(4, record, value, isNull);
    notes.emplace_back(reinterpret_cast<const char*>(value.data()));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"Aaron", "Cy", "Zoe"}));
}

TEST_F(RecordChanges, AppendsThatKeepThePositionStillCountAndShowTheirRecords) {
  Create("PEOPLE", PeopleSpec(true));
  TDataCursor& cursor = Open("PEOPLE");
  const char* names[] = {"Ann", "Bob", "Cyd"};
  for (std::int32_t n = 1; n <= 3; ++n) {
    auto person = Person(cursor, n, names[n - 1], "Bern");
    cursor.AppendRecord(person, false);
    EXPECT_EQ(cursor.GetRecordCount(), n);
  }
  cursor.SetToBegin();
  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  int seen = 0;
  while (cursor.GetNextRecord(read) == 0) ++seen;
  EXPECT_EQ(seen, 3);
}

// The key counts and first keys down every index of the table: each interior entry counts the keys below it and
// holds its child's first key. Problems come back as text (empty: sound).
std::string TreeProblems(TDataCursor& cursor, const std::vector<std::uint8_t>& positions = {0, 1, kDeletedSlot}) {
  std::unique_ptr<TDataCursor> reader = cursor.CloneCursor();
  std::string problems;
  // The keys below page n, with its first key in `first`.
  const std::function<std::uint32_t(std::uint32_t, int, std::vector<std::uint8_t>&)> walk =
      [&](std::uint32_t n, int depth, std::vector<std::uint8_t>& first) -> std::uint32_t {
    TPage* page = nullptr;
    if (depth > 8 || !reader->GetPage(n, false, page)) {
      problems += "page " + std::to_string(n) + " unreadable\n";
      return 0;
    }
    const std::size_t size = reader->KeySize();
    if (page->GetKeyEntryCount() > 0) first.assign(page->GetKeyEntryPtr(1), page->GetKeyEntryPtr(1) + size);
    std::uint32_t total = 0;
    for (int i = 1; i <= page->GetKeyEntryCount(); ++i) {
      if (page->IsLeaf()) {
        ++total;
        continue;
      }
      const std::vector<std::uint8_t> key(page->GetKeyEntryPtr(i), page->GetKeyEntryPtr(i) + size);
      const std::uint32_t counted = page->GetLowerKeyEntryCount(i);
      const std::uint32_t child = page->GetRecordNumber(i);
      std::vector<std::uint8_t> childFirst;
      const std::uint32_t below = walk(child, depth + 1, childFirst);
      if (below != counted) {
        problems += "page " + std::to_string(n) + " entry " + std::to_string(i) + " counts " +
                    std::to_string(counted) + " of " + std::to_string(below) + "\n";
      }
      if (key != childFirst) problems += "page " + std::to_string(n) + " entry " + std::to_string(i) + " key\n";
      total += below;
    }
    reader->PutPage(page);
    return total;
  };
  for (std::uint8_t position : positions) {
    reader->InternalSetIndexPos(position);
    TPage* root = nullptr;
    bool retry = false;
    if (!reader->GetRootPage(root, retry)) continue;
    const std::uint32_t number = root->GetPageNumber();
    reader->PutPage(root);
    std::vector<std::uint8_t> first;
    walk(number, 1, first);
  }
  return problems;
}

// Keys appended after the last one skip the search of the interior pages: whatever changed the index since (keys
// sorting before, splits, another cursor, deletes, a rollback), every index keeps its keys, counts and first keys.
TEST_F(RecordChanges, AppendedKeysKeepEveryIndexSound) {
  // A step: cursor 0 or 1 appends (or deletes) the numbers from..to by `by`; or a transaction starts, rolls back.
  enum class Op { Append, Delete, Start, Rollback };
  struct Step {
    Op op;
    int cursor = 0;
    std::int32_t from = 0, to = 0, by = 1;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // 700 keys fill several leaves of every index: the rightmost leaf splits on the way.
  const Case cases[] = {
      {"ascending", {{Op::Append, 0, 1, 700}}},
      {"descending between ascending",
       {{Op::Append, 0, 1000, 1300}, {Op::Append, 0, 999, 700, -1}, {Op::Append, 0, 1301, 1600}}},
      {"interleaved", {{Op::Append, 0, 1, 1399, 2}, {Op::Append, 0, 2, 1400, 2}, {Op::Append, 0, 1401, 1500}}},
      {"another cursor between",
       {{Op::Append, 0, 1, 300}, {Op::Append, 1, 2000, 2300}, {Op::Append, 0, 301, 600}, {Op::Append, 1, 2301, 2400},
        {Op::Append, 0, 601, 700}}},
      {"deletes at the end",
       {{Op::Append, 0, 1, 600}, {Op::Delete, 0, 600, 300, -1}, {Op::Append, 0, 601, 900},
        {Op::Append, 0, 300, 599}}},
      {"rollback",
       {{Op::Append, 0, 1, 400}, {Op::Start}, {Op::Append, 0, 401, 800}, {Op::Rollback}, {Op::Append, 0, 401, 700},
        {Op::Append, 1, 701, 800}}},
  };
  int table = 0;
  for (const Case& c : cases) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 12)};
    spec.PrimaryKey = {1};
    spec.Indexes.push_back(TableSpec::Secondary("ByName", {2}, true));
    const std::string name = "APPEND" + std::to_string(++table);
    Create(name, spec);
    TDataCursor* cursors[] = {&Open(name), &Open(name)};
    std::map<std::int32_t, std::string> model;
    for (const Step& step : c.steps) {
      if (step.op == Op::Start) directory->StartTransaction(false);
      if (step.op == Op::Rollback) {
        directory->RollbackTransaction(false);
        model.erase(model.upper_bound(400), model.end());
      }
      for (std::int32_t n = step.from; step.op == Op::Append || step.op == Op::Delete; n += step.by) {
        TDataCursor& cursor = *cursors[step.cursor];
        char text[13];
        std::snprintf(text, sizeof text, "N%06d", n);
        if (step.op == Op::Append) {
          auto record = Record(cursor, {&n, text});
          cursor.AppendRecord(record, false);
          model[n] = text;
        } else {
          ASSERT_TRUE(cursor.Find(false, Record(cursor, {&n, ""}), 1, false, 0, {})) << c.what << " " << n;
          std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
          ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
          cursor.DeleteRecord(read, false);
          model.erase(n);
        }
        if (n == step.to) break;
      }
    }
    TDataCursor& cursor = *cursors[0];
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << c.what;
    EXPECT_EQ(TreeProblems(cursor), "") << c.what;
    for (std::uint8_t position : {0, 1}) {
      const auto records = testing::ReadRecords(cursor, position);
      ASSERT_EQ(records.size(), model.size()) << c.what;
      auto it = model.begin();
      for (const auto& record : records) EXPECT_EQ(Number(cursor, record, 1), (it++)->first) << c.what;
    }
  }
}

// Keys inserted at either edge of an index walk that edge without searching the interior pages, and a unique key's
// check is answered at that edge's leaf: a rising number goes before the first key of a descending index (as a call
// log's dates do) and after the last of the ascending primary, a falling one the other way round. Whatever changed
// the index since (keys at the other edge or inside, splits, another cursor, deletes at the edge, a rollback), every
// index keeps its keys, counts and first keys, reads in its order, and a key already there is refused at either
// edge or inside with nothing changed.
TEST_F(RecordChanges, KeysAtEitherEdgeKeepEveryIndexSound) {
  enum class Op { Append, Delete, Refuse, Start, Rollback };
  struct Step {
    Op op;
    int cursor = 0;
    std::vector<std::int32_t> numbers = {};
  };
  const auto range = [](std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> numbers;
    for (std::int32_t n = from;; n += from <= to ? 1 : -1) {
      numbers.push_back(n);
      if (n == to) break;
    }
    return numbers;
  };
  // Below the first and above the last key in turn, from 1000 outwards.
  std::vector<std::int32_t> alternating;
  for (std::int32_t i = 0; i < 300; ++i) alternating.insert(alternating.end(), {999 - i, 1301 + i});
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // 700 keys fill several leaves of every index: the edge leaves split on the way.
  const Case cases[] = {
      {"rising", {{Op::Append, 0, range(1, 700)}}},
      {"falling", {{Op::Append, 0, range(700, 1)}}},
      {"both edges in turn", {{Op::Append, 0, range(1000, 1300)}, {Op::Append, 0, alternating}}},
      {"inside between rising",
       {{Op::Append, 0, range(1, 300)}, {Op::Append, 0, range(1000, 1200)}, {Op::Append, 0, range(301, 600)}}},
      {"deletes at the edge",
       {{Op::Append, 0, range(1, 600)}, {Op::Delete, 0, range(600, 400)}, {Op::Append, 0, range(400, 800)},
        {Op::Delete, 0, range(1, 100)}, {Op::Append, 0, range(100, 1)}}},
      {"another cursor between",
       {{Op::Append, 0, range(1, 300)}, {Op::Append, 1, range(301, 500)}, {Op::Append, 0, range(501, 700)},
        {Op::Append, 1, range(0, -100)}, {Op::Append, 0, range(-101, -200)}}},
      {"rollback",
       {{Op::Append, 0, range(1, 400)}, {Op::Start}, {Op::Append, 0, range(401, 800)}, {Op::Rollback},
        {Op::Append, 0, range(401, 700)}}},
      {"refused at the edges and inside",
       {{Op::Append, 0, range(1, 500)}, {Op::Refuse, 0, {500, 1, 250, 499, 2}}, {Op::Append, 0, range(501, 600)},
        {Op::Refuse, 0, {600, 1}}, {Op::Append, 0, range(0, -50)}, {Op::Refuse, 0, {-50, 600, 0}}}},
  };
  int table = 0;
  for (const Case& c : cases) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 12),
                   MakeField("Batch", kFieldTypeInteger)};
    spec.PrimaryKey = {1};
    TableSpec::Secondary down("Down", {1}, true);
    down.Descending = true;
    spec.Indexes.push_back(down);
    // Runs of 50 equal keys: the record number behind each decides its place.
    spec.Indexes.push_back(TableSpec::Secondary("ByBatch", {3}, false));
    const std::string name = "EDGES" + std::to_string(++table);
    Create(name, spec);
    TDataCursor* cursors[] = {&Open(name), &Open(name)};
    std::map<std::int32_t, std::int32_t> model; // number -> batch
    for (const Step& step : c.steps) {
      if (step.op == Op::Start) directory->StartTransaction(false);
      if (step.op == Op::Rollback) {
        directory->RollbackTransaction(false);
        model.erase(model.upper_bound(400), model.end());
      }
      TDataCursor& cursor = *cursors[step.cursor];
      for (const std::int32_t n : step.numbers) {
        char text[13];
        std::snprintf(text, sizeof text, "N%06d", n);
        const std::int32_t batch = (n + 1000) / 50;
        if (step.op == Op::Append || step.op == Op::Refuse) {
          auto record = Record(cursor, {&n, text, &batch});
          if (step.op == Op::Append) {
            cursor.AppendRecord(record, false);
            model[n] = batch;
          } else {
            EXPECT_EQ(RaisedBy([&] { cursor.AppendRecord(record, false); }).code, NOVRIX_KEYVIOL) << c.what << n;
          }
        } else {
          ASSERT_TRUE(cursor.Find(false, Record(cursor, {&n, "", &batch}), 1, false, 0, {})) << c.what << " " << n;
          std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
          ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
          cursor.DeleteRecord(read, false);
          model.erase(n);
        }
      }
    }
    TDataCursor& cursor = *cursors[0];
    EXPECT_EQ(testing::InvariantText(testing::CheckTableInvariants(cursor)), "") << c.what;
    EXPECT_EQ(TreeProblems(cursor, {0, 1, 2, kDeletedSlot}), "") << c.what;
    std::vector<std::int32_t> rising;
    for (const auto& entry : model) rising.push_back(entry.first);
    std::vector<std::int32_t> falling(rising.rbegin(), rising.rend());
    for (const auto& [position, expected] : {std::pair{0, &rising}, std::pair{1, &falling}}) {
      std::vector<std::int32_t> read;
      for (const auto& record : testing::ReadRecords(cursor, static_cast<std::uint8_t>(position)))
        read.push_back(Number(cursor, record, 1));
      EXPECT_EQ(read, *expected) << c.what << " index " << position;
    }
    std::vector<std::int32_t> batches;
    for (const auto& record : testing::ReadRecords(cursor, 2)) batches.push_back(Number(cursor, record, 3));
    EXPECT_EQ(batches.size(), model.size()) << c.what;
    EXPECT_TRUE(std::is_sorted(batches.begin(), batches.end())) << c.what;
  }
}

// Random appends, modifies and deletes against a model: after every step the table is consistent and reads back as
// the model.
class RandomRecordChanges : public RecordChanges, public ::testing::WithParamInterface<TLockProtocol> {
protected:
  // 300 random appends, modifies and deletes held against a model, the table's invariants checked after each;
  // `inRun`: all of them inside one change run.
  void ChangeAtRandom(bool inRun);
};

TEST_P(RandomRecordChanges, KeepTheTableConsistent) { ChangeAtRandom(false); }

TEST_P(RandomRecordChanges, KeepTheTableConsistentInsideAChangeRun) { ChangeAtRandom(true); }

void RandomRecordChanges::ChangeAtRandom(bool inRun) {
  session->SetLockProtocol(GetParam());
  Create("PEOPLE", PeopleSpec(true));
  TDataCursor& cursor = Open("PEOPLE");
  std::optional<TDataCursor::TChangeRun> run;
  if (inRun) run.emplace(cursor);
  std::map<std::int32_t, std::pair<std::string, std::string>> model;
  std::mt19937 random(20261212);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Names are unique as the numbers are, whatever the variant.
  const auto nameOf = [](std::int32_t n, int variant) { return "N" + std::to_string(n) + "-" + std::to_string(variant); };
  for (int step = 0; step < 300; ++step) {
    const int action = pick(10);
    const std::int32_t number = 1 + pick(40);
    const std::string city = "C" + std::to_string(pick(5));
    std::string what;
    if (action < 5) {
      what = "append " + std::to_string(number);
      const std::string name = nameOf(number, 0);
      auto person = Person(cursor, number, name.c_str(), city.c_str());
      const std::uint16_t code = RaisedBy([&] { cursor.AppendRecord(person, true); }).code;
      EXPECT_EQ(code, model.count(number) != 0 ? NOVRIX_KEYVIOL : 0) << what;
      if (code == 0) model[number] = {name, city};
    } else if (!model.empty()) {
      auto it = model.begin();
      std::advance(it, pick(static_cast<int>(model.size())));
      const std::int32_t target = it->first;
      ASSERT_TRUE(cursor.Find(false, Person(cursor, target, "", ""), 1, false, 0, {})) << step;
      std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
      ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
      if (action < 8) {
        what = "modify " + std::to_string(target) + " to " + std::to_string(number);
        ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
        const std::string name = nameOf(number, step);
        auto person = Person(cursor, number, name.c_str(), city.c_str());
        const std::uint16_t code = RaisedBy([&] { cursor.ModifyRecord(person, true, true); }).code;
        const bool clash = number != target && model.count(number) != 0;
        EXPECT_EQ(code, clash ? NOVRIX_KEYVIOL : 0) << what;
        if (code == 0) {
          model.erase(target);
          model[number] = {name, city};
        } else {
          cursor.CancelRecord();
        }
      } else {
        what = "delete " + std::to_string(target);
        cursor.DeleteRecord(read, action == 8);
        model.erase(target);
      }
      EXPECT_EQ(cursor.LockedRecord(), 0u) << what;
    }
    const auto problems = testing::CheckTableInvariants(cursor);
    ASSERT_TRUE(problems.empty()) << "step " << step << " " << what << ":\n" << testing::InvariantText(problems);
  }
  const auto records = testing::ReadRecords(cursor, 0);
  ASSERT_EQ(records.size(), model.size());
  auto it = model.begin();
  for (const auto& record : records) {
    EXPECT_EQ(Number(cursor, record, 1), it->first);
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor.GetField(2, record, value, isNull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), it->second.first);
    ++it;
  }
}

INSTANTIATE_TEST_SUITE_P(LockProtocols, RandomRecordChanges,
                         ::testing::Values(TLockProtocol::lpPessimistic, TLockProtocol::lpOptimistic),
                         [](const ::testing::TestParamInfo<TLockProtocol>& info) {
                           return info.param == TLockProtocol::lpOptimistic ? "Optimistic" : "Pessimistic";
                         });

TEST_F(RecordChanges, CloneCurrentRecordPreparesANewRecord) {
  TDataCursor& cursor = AutoTable(1);
  std::vector<std::uint8_t> copy(cursor.RecordSize(), 0x77);
  EXPECT_EQ(cursor.CloneCurrentRecord(copy), NOVRIX_NOCURRREC);
  auto record = Record(cursor, {nullptr, "Ann"});
  cursor.AppendRecord(record, true);
  ASSERT_EQ(cursor.CloneCurrentRecord(copy), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(copy), 0u);
  cursor.AppendRecord(copy, true);
  EXPECT_EQ(TDataCursor::GetRecordID(cursor.CurrentRecordBytes()), 2u);
  std::vector<std::uint8_t> value(251, 0);
  bool isNull = false;
  cursor.GetField(2, cursor.CurrentRecordBytes(), value, isNull);
  EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "Ann");

  cursor.SetSuppressAutoIncValues(true);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord({}), 0);
  ASSERT_EQ(cursor.CloneCurrentRecord(copy), 0);
  EXPECT_EQ(TDataCursor::GetRecordID(copy), 1u);
  EXPECT_EQ(RaisedBy([&] { cursor.AppendRecord(copy, true); }).code, NOVRIX_KEYVIOL);
}

} // namespace
} // namespace novrix
