/*
 * Checks how a table cursor moves single field values into and out of a raw record buffer, and how
 * it reports a field that does not exist. Table creates and opens one six-field table, and the
 * tests address fields by their 1-based position in it, so the order of the fields is part of the
 * expectations. A value travels as a zero-padded 251-byte buffer through PutField into the record
 * and comes back through GetField. The records stay in memory; none is written to the table.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::MakeField;
using testing::RaisedCode;

class FieldValues : public CursorFixture {
protected:
  // Positions are 1 Name, 2 Flag, 3 Upper, 4 ID, 5 Count, 6 Amount. The unknown-field test relies
  // on there being six, since it asks for 7 as the first position past them.
  TDataCursor& Table(std::uint16_t language) {
    testing::TableSpec spec;
    TFieldDefinition upper = MakeField("Upper", kFieldTypeString, 5);
    upper.CharCase = 2;
    spec.Fields = {MakeField("Name", kFieldTypeString, 5), MakeField("Flag", 4), upper,
                   MakeField("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), MakeField("Count", kFieldTypeInteger),
                   MakeField("Amount", 7)};
    spec.LanguageID = language;
    Create("VALUES", spec);
    return Open("VALUES");
  }
};

TEST_F(FieldValues, PutAndGetNormaliseTheStoredValue) {
  TDataCursor& cursor = Table(0);
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  // A known ID, so that the null write to field 4 below can be seen to leave it alone.
  TDataCursor::PutRecordID(record, 77);
  const auto text = [](const std::string& s) {
    std::vector<std::uint8_t> v(251, 0);
    std::memcpy(v.data(), s.data(), s.size());
    return v;
  };
  const auto word = [](std::uint16_t w) {
    std::vector<std::uint8_t> v(251, 0);
    std::memcpy(v.data(), &w, 2);
    return v;
  };
  const auto number = [](double d) {
    std::vector<std::uint8_t> v(251, 0);
    std::memcpy(v.data(), &d, sizeof d);
    return v;
  };
  struct Case {
    const char* what;
    std::uint16_t field;
    std::vector<std::uint8_t> value; // empty: null
    bool isNull;
    std::vector<std::uint8_t> expected;
  };
  // The cases share one record, so each must fully replace what the one before left. An empty
  // vector is an explicit null, while text("") is 251 zero bytes that a string field must turn
  // into null by itself.
  const std::vector<Case> cases = {
      {"trailing blanks go", 1, text("abc  "), false, text("abc")},
      {"six letters keep five", 1, text("abcdef"), false, text("abcde")},
      {"an empty string is null", 1, text(""), true, text("")},
      {"null", 1, {}, true, text("")},
      {"nonzero boolean is 1", 2, word(0x1234), false, word(1)},
      {"zero boolean stays 0", 2, word(0), false, word(0)},
      {"upper-case rule", 3, text("aBc"), false, text("ABC")},
      {"a float", 6, number(2.5), false, number(2.5)},
      {"an infinity is a number", 6, number(HUGE_VAL), false, number(HUGE_VAL)},
      {"a value that is not a number is null", 6, number(std::nan("")), true, number(0)},
  };
  for (const Case& c : cases) {
    cursor.PutField(c.field, record, c.value, false, false);
    // Prefilled with 0xEE so that a byte GetField does not write shows up as a mismatch; a null
    // must read back as zeros too.
    std::vector<std::uint8_t> value(251, 0xEE);
    bool isNull = false;
    cursor.GetField(c.field, record, value, isNull);
    EXPECT_EQ(isNull, c.isNull) << c.what;
    const std::size_t size = cursor.FieldDefinition(c.field).PhysicalSize;
    EXPECT_TRUE(std::equal(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size), c.expected.begin()))
        << c.what;
  }
  cursor.PutField(4, record, {}, false, false);
  EXPECT_EQ(TDataCursor::GetRecordID(record), 77u) << "null leaves the record ID";
  const std::int32_t id = 12;
  cursor.PutField(4, record, std::span(reinterpret_cast<const std::uint8_t*>(&id), 4), false, false);
  EXPECT_EQ(TDataCursor::GetRecordID(record), 12u);
  bool isNull = true;
  // An empty destination asks for the null flag alone. It starts as true, so the check proves that
  // it was written.
  cursor.GetField(4, record, {}, isNull);
  EXPECT_FALSE(isNull);
}

TEST_F(FieldValues, AComputedFieldIsWrittenOnlyWhenAskedTo) {
  TDataCursor& cursor = Table(0);
  std::vector<TFieldDefinition> fields;
  for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) fields.push_back(cursor.FieldDefinition(n));
  TFieldDefinition total = MakeField("Total", kFieldTypeInteger);
  total.Computed = true;
  total.FieldNumber = static_cast<std::uint16_t>(fields.size() + 1);
  fields.push_back(total);
  // RecordSize is read after the new mapping is set, so that the buffer fits the seven fields now
  // in force.
  cursor.SetFieldMapping(fields);
  const std::uint16_t number = cursor.FieldCount();
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  std::vector<std::uint8_t> value(251, 0);
  value[0] = 42;
  cursor.PutField(number, record, value, false, false);
  bool isNull = false;
  std::vector<std::uint8_t> read(251, 0);
  cursor.GetField(number, record, read, isNull);
  EXPECT_TRUE(isNull) << "untouched without the write-computed flag";
  cursor.PutField(number, record, value, true, false);
  cursor.GetField(number, record, read, isNull);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(read[0], 42);
}

TEST_F(FieldValues, UnknownFieldsNameWhatWasAskedFor) {
  TDataCursor& cursor = Table(0);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"position 0", [&] { cursor.GetFieldDefinition(0); }, "0"},
      {"past the fields", [&] { cursor.GetFieldDefinition(7); }, "7"},
      {"unknown physical number", [&] { cursor.GetPhysicalFieldDefinition(42); }, "42"},
      {"unknown name", [&] { cursor.GetFieldDefinitionByName("Nobody"); }, "Nobody"},
  };
  for (const Case& c : cases) {
    // The error text is looked up directly after the raise, before the next case causes its own.
    EXPECT_EQ(RaisedCode(c.call), NOVRIX_OUTOFRANGE) << c.what;
    EXPECT_NE(GetErrorString(NOVRIX_OUTOFRANGE).find(c.shown), std::string::npos) << c.what;
  }
  EXPECT_EQ(cursor.GetFieldDefinitionByName("count").FieldName, "Count");
}

TEST_F(FieldValues, TheCaseRuleFollowsTheTablesLanguage) {
  TDataCursor& cursor = Table(0x407);
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  std::vector<std::uint8_t> value(251, 0);
  const char umlaut[] = "\xe4x"; // a-umlaut in the table's code page
  // Copies two bytes without the terminator; the zero-filled buffer supplies it.
  std::memcpy(value.data(), umlaut, 2);
  cursor.PutField(3, record, value, false, false);
  bool isNull = false;
  // value still holds the lower-case input, so a GetField that wrote nothing would fail the
  // checks.
  cursor.GetField(3, record, value, isNull);
  EXPECT_EQ(value[0], 0xC4) << "upper-cased by the locale, not only A to Z";
  EXPECT_EQ(value[1], 'X');
}

} // namespace
} // namespace novrix
