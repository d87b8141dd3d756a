// Packing a query's parameters for the engine: type, size and slot of each definition, the value bytes and the
// NULL flag; the limits a packing refuses; and many long parameters reaching an executed statement intact.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/datasets/query.h"
#include "engine/datasets/tests/error_of.h"
#include "engine/datasets/tests/query_fixture.h"
#include "engine/sql/parameter_set.h"
#include "platform/rtl/dates.h"

namespace novrix::testing {
namespace {

using qv::TParam;
using qv::TParams;

// One parameter as read back from the packed buffer. It holds copies, so it stays valid after the
// parameter set it came from is gone.
struct Packed {
  TFieldDefinition definition;
  // 1 when the slot carries a value, 0 for NULL.
  std::uint8_t flag = 0;
  std::vector<std::uint8_t> value; // the slot's value bytes
  std::string blob;                 // the bytes a BLOB slot refers to
};

// Packs the parameters into a local set and follows the decoded definitions back into its buffer,
// so a wrong offset or size shows up as wrong bytes. The set ends with this function, which is why
// value and BLOB bytes are copied out here. An error from PackQueryParams passes through to the
// caller, as the limits test needs.
std::vector<Packed> Pack(const TParams& params) {
  TParameterSet set;
  PackQueryParams(params, set, nullptr);
  std::vector<Packed> packed;
  for (const TFieldImage* image : set.Definitions()) {
    Packed one;
    one.definition = DecodeFieldDefinition(*image);
    // Offset points at the flag byte and the value follows it. The first slot of the type table
    // has offset 0 and size 8: flag at 0, value at 1 to 8, next slot at 9.
    const std::size_t offset = one.definition.Offset;
    one.flag = set.Buffer()[offset];
    const auto* first = set.Buffer().data() + offset + 1;
    one.value.assign(first, first + one.definition.PhysicalSize);
    // A BLOB slot holds a 4-byte length and then the address of the bytes, which lie outside the
    // buffer. The address is followed only when the flag is 1, since a NULL slot has no bytes to
    // refer to.
    if (one.definition.FieldType == kFieldTypeBlob && one.flag == 1) {
      std::uint32_t length = 0;
      std::uintptr_t reference = 0;
      // Slots follow one another without padding, so these fields may be unaligned; memcpy reads
      // them where a cast pointer could not.
      std::memcpy(&length, first, 4);
      std::memcpy(&reference, first + 4, sizeof reference);
      one.blob.assign(reinterpret_cast<const char*>(reference), length);
    }
    packed.push_back(std::move(one));
  }
  return packed;
}

// Copies the first sizeof(T) bytes out of a slot, whatever their alignment. The caller must choose
// a T no wider than the slot, as nothing here checks the length.
template <class T>
T Read(const std::vector<std::uint8_t>& bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Takes the text up to its terminator; the bound keeps the search inside the slot if no zero byte
// is there.
std::string Chars(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()),
                                                                             bytes.size()));
}

// Packs the whole table of cases as one parameter list, so that besides type and value the
// numbering and the running offsets are checked across slots of different sizes.
TEST(QueryParamsTest, EachTypePacksAsTheEngineReadsIt) {
  struct Case {
    const char* name;
    std::function<void(TParam&)> set;
    std::uint8_t type;
    std::uint8_t subType;
    std::uint8_t physicalSize;
    std::uint8_t decimals;
    std::uint8_t flag;
    // Null where the definition and the flag are the whole expectation, as with NULL values.
    std::function<void(const std::vector<std::uint8_t>&)> check;
    const char* blob = nullptr;
  };
  const qv::TDateTime when = qv::EncodeDate(2003, 3, 10) + (14 * 60 + 5) / 1440.0;
  // The two sides of the string limit: 250 characters plus a terminator make a slot of 251 bytes,
  // while one character more turns the parameter into a BLOB.
  const std::string s250(250, 'x');
  const std::string s251(251, 'y');
  // A string's slot is sized by its untrimmed length plus a terminator, though the value is stored
  // trimmed: "ab" with two blanks takes 5 bytes, three blanks take 4 and are NULL.
  const Case cases[] = {
      {"date-time as milliseconds", [&](TParam& p) { p.SetAsDateTime(when); }, 11, 0, 8, 0, 1,
       [](const auto& v) {
         // 693594 shifts EncodeDate's day count to the engine's. The days are then turned into
         // milliseconds, and 14:05 adds 845 minutes, or 50,700,000.
         const double days = 693594.0 + qv::EncodeDate(2003, 3, 10);
         EXPECT_DOUBLE_EQ(Read<double>(v), days * 86400000.0 + (14 * 60 + 5) * 60000.0);
       }},
      {"date as day number", [](TParam& p) { p.SetAsDate(qv::EncodeDate(2003, 3, 10)); }, 2, 0, 4, 0, 1,
       [](const auto& v) { EXPECT_EQ(Read<std::int32_t>(v), 693594 + static_cast<int>(qv::EncodeDate(2003, 3, 10))); }},
      {"word", [](TParam& p) { p.SetAsWord(65535); }, 12, 0, 2, 0, 1,
       [](const auto& v) { EXPECT_EQ(Read<std::uint16_t>(v), 65535); }},
      {"integer", [](TParam& p) { p.SetAsInteger(-5); }, 6, 0, 4, 0, 1,
       [](const auto& v) { EXPECT_EQ(Read<std::int32_t>(v), -5); }},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, 4, 0, 2, 0, 1,
       [](const auto& v) { EXPECT_EQ(Read<std::uint16_t>(v), 1); }},
      {"float", [](TParam& p) { p.SetAsFloat(2.5); }, 7, 0, 8, 0, 1,
       [](const auto& v) { EXPECT_EQ(Read<double>(v), 2.5); }},
      {"BCD with four decimals", [](TParam& p) { p.SetAsBCD(qv::Currency::FromUnits(12500)); }, 8, 0, 34, 4, 1,
       nullptr},
      {"string trimmed", [](TParam& p) { p.SetAsString("ab  "); }, 1, 0, 5, 0, 1,
       [](const auto& v) { EXPECT_EQ(v, (std::vector<std::uint8_t>{'a', 'b', 0, 0, 0})); }},
      {"blank string is NULL", [](TParam& p) { p.SetAsString("   "); }, 1, 0, 4, 0, 0, nullptr},
      {"empty string is NULL", [](TParam& p) { p.SetAsString(""); }, 1, 0, 1, 0, 0, nullptr},
      {"null integer", [](TParam& p) { p.SetDataType(qv::TFieldType::ftInteger); }, 6, 0, 4, 0, 0, nullptr},
      {"250 characters as a string", [&](TParam& p) { p.SetAsString(s250); }, 1, 0, 251, 0, 1,
       [&](const auto& v) { EXPECT_EQ(Chars(v), s250); }},
      {"251 characters as a BLOB", [&](TParam& p) { p.SetAsString(s251); }, 3, 0, kBlobParameterSlotSize, 0, 1,
       [&](const auto& v) { EXPECT_EQ(Read<std::uint32_t>(v), 251u); }, s251.c_str()},
      {"long fixed char as a BLOB",
       [&](TParam& p) {
         // The type is set before the value, and it still shows after the move to a BLOB: subtype
         // 31 here, against 0 for the long plain string above.
         p.SetDataType(qv::TFieldType::ftFixedChar);
         p.SetValue(qv::Variant(s251));
       },
       3, 31, kBlobParameterSlotSize, 0, 1, nullptr},
      {"memo as a BLOB", [](TParam& p) { p.SetAsMemo("note"); }, 3, 22, kBlobParameterSlotSize, 0, 1,
       [](const auto& v) { EXPECT_EQ(Read<std::uint32_t>(v), 4u); }, "note"},
      {"null memo", [](TParam& p) { p.SetDataType(qv::TFieldType::ftMemo); }, 3, 22, kBlobParameterSlotSize, 0, 0,
       nullptr},
  };
  TParams params;
  // Creation order is slot order, which lets the loop below match packed[i] with cases[i].
  for (const Case& c : cases) c.set(params.CreateParam(qv::TFieldType::ftUnknown, c.name, qv::TParamType::ptInput));
  const std::vector<Packed> packed = Pack(params);
  ASSERT_EQ(packed.size(), std::size(cases));
  std::size_t offset = 0;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const Case& c = cases[i];
    const Packed& p = packed[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.definition.FieldNumber, i + 1);
    EXPECT_EQ(p.definition.FieldType, c.type);
    EXPECT_EQ(p.definition.SubType, c.subType);
    EXPECT_EQ(p.definition.PhysicalSize, c.physicalSize);
    EXPECT_EQ(p.definition.PhysicalDecimals, c.decimals);
    EXPECT_EQ(p.definition.Offset, offset);
    EXPECT_EQ(p.flag, c.flag);
    if (c.check) c.check(p.value);
    if (c.blob != nullptr) {
      EXPECT_EQ(p.blob, c.blob);
    }
    // The extra byte is the flag. The first three slots take 9, 5 and 3 bytes, so the second to
    // fourth start at 9, 14 and 17.
    offset += p.definition.PhysicalSize + 1u;
  }
}

// The name has 40 characters, four groups of ten; the definition keeps the first three groups and
// packing raises no error.
TEST(QueryParamsTest, NamesAreCutToThirtyCharacters) {
  TParams params;
  const std::string name = "A123456789B123456789C123456789D123456789";
  params.CreateParam(qv::TFieldType::ftInteger, name, qv::TParamType::ptInput).SetAsInteger(1);
  EXPECT_EQ(Pack(params)[0].definition.FieldName, name.substr(0, 30));
}

// Fills a fresh list for each case and expects Pack to throw. The full message is compared, so the
// count, the size and the parameter it names are checked as well.
TEST(QueryParamsTest, LimitsAreRefusedWithADatabaseError) {
  struct Case {
    const char* name;
    std::function<void(TParams&)> fill;
    const char* message;
  };
  const Case cases[] = {
      {"1025 parameters",
       [](TParams& params) {
         // The parameters have a type but no value and share one name; it is their number alone
         // that is refused, one above the limit.
         for (int i = 0; i < 1025; ++i) params.CreateParam(qv::TFieldType::ftInteger, "P", qv::TParamType::ptInput);
       },
       "Too many parameters: 1025 (at most 1024)"},
      {"300-byte bytes parameter",
       [](TParams& params) {
         TParam& p = params.CreateParam(qv::TFieldType::ftBytes, "Raw", qv::TParamType::ptInput);
         p.SetValue(qv::Variant(qv::String(300, '\x07')));
       },
       "Parameter 'Raw' is too long: a value of 300 bytes does not fit its definition (at most 255)"},
      {"slots beyond 65,535 bytes",
       [](TParams& params) {
         // A slot here takes 252 bytes: 250 characters, terminator and flag. S260 starts at 260 *
         // 252 = 65,520, and S261 would start at 65,772, past 65,535, so S261 is the one named and
         // the loop has to run to 262 to create it.
         for (int i = 0; i < 262; ++i) {
           params.CreateParam(qv::TFieldType::ftString, "S" + std::to_string(i), qv::TParamType::ptInput)
               .SetAsString(std::string(250, 'z'));
         }
       },
       "The parameter values take more than 65535 bytes: parameter 'S261' does not fit"},
      {"no type", [](TParams& params) { params.CreateParam(qv::TFieldType::ftUnknown, "X", qv::TParamType::ptInput); },
       "No value for parameter 'X'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TParams params;
    c.fill(params);
    EXPECT_EQ(ErrorOf([&] { Pack(params); }), c.message);
  }
}

// The longest byte value that still packs. Bytes get no terminator, so the size equals the length
// and the last byte of the slot is still data.
TEST(QueryParamsTest, BytesOfAtMost255Pack) {
  TParams params;
  TParam& p = params.CreateParam(qv::TFieldType::ftVarBytes, "Raw", qv::TParamType::ptInput);
  p.SetValue(qv::Variant(qv::String(255, '\x07')));
  const Packed packed = Pack(params)[0];
  EXPECT_EQ(packed.definition.FieldType, 15);
  EXPECT_EQ(packed.definition.PhysicalSize, 255);
  EXPECT_EQ(packed.value.back(), 7);
}

using QueryParamsExecution = QueryFixture;

// 260 strings of 250 characters fill 65,520 bytes of slots, close to what 16-bit offsets reach: each value must
// land inside the buffer and reach the statement.
TEST_F(QueryParamsExecution, ManyLongStringsReachTheStatementIntact) {
  // The row comes back only if all the added conditions hold, so a single parameter arriving as
  // NULL would empty the result.
  std::string text = "SELECT PHONE_NUM FROM qvnumbers WHERE PHONE_NUM = '5552001'";
  for (int i = 0; i < 260; ++i) text += " AND :P" + std::to_string(i) + " <> ''";
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, text);
  // Fatal on a mismatch, because the loop below indexes 260 items.
  ASSERT_EQ(query.GetParamsCount(), 260);
  // Neighbouring parameters get different letters, repeating after 26: P0 and P26 are both filled
  // with 'a'.
  for (int i = 0; i < 260; ++i) query.Params().Item(i).SetAsString(std::string(250, static_cast<char>('a' + i % 26)));
  // ExecSQL on a SELECT leaves the query open, so Column can read the rows without a call to Open.
  query.ExecSQL();
  EXPECT_EQ(Column(query, "PHONE_NUM"), std::vector<std::string>{"5552001"});
}

} // namespace
} // namespace novrix::testing
