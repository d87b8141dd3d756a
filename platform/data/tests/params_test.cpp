/*
 * Checks SQL parameters from the parsing of a statement to the bytes and streams their values end
 * up in. ParseSQL swaps references for question marks and can build the parameter list, which is
 * then filled by position, by name, from another list or from a dataset field. A parameter's data
 * type decides its native size and layout, so GetDataSize comes before GetData to size the buffer.
 * Streams must restore a list in full, or raise and leave the target as it was.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/data/memory_dataset.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/tests/raised_message.h"

namespace qv {
namespace {

using testing::RaisedMessage;

// Names come back in list order with repeats kept, so a comparison also checks the position and
// number of parameters.
std::vector<String> Names(const TParams& params) {
  std::vector<String> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params.Item(i).Name());
  return names;
}

TEST(ParseSQL, ReferencesLiteralsAndDelimiters) {
  struct Case {
    String sql;
    String parsed;
    std::vector<String> names;
  } cases[] = {
      {"select * from t where a = :A and b = ':X'", "select * from t where a = ? and b = ':X'", {"A"}},
      {"select * from qvlog where date >= :StartRange and name = ':x' and n = a::b",
       "select * from qvlog where date >= ? and name = ':x' and n = a:b", {"StartRange"}},
      {"x = \":q\" or y = `:r` or z = :s", "x = \":q\" or y = `:r` or z = ?", {"s"}},
      // One literal state for all three quotes: a double quote inside single quotes closes the literal.
      {"a = '\"' and b = :B", "a = '\"' and b = :B", {}},
      {"a = :a\tb, :c;:d):e\r\n:f\n", "a = ?, ?;?)?\r\n?\n", {"a\tb", "c", "d", "e", "f"}},
      {"where :\"a b, c\" = 1", "where ? = 1", {"a b, c"}},
      {"where :'x)y'", "where ?", {"x)y"}},
      {"where :\"", "where ?", {""}}, // a lone quote after the colon: an empty name, nothing read before it
      {"where :a'b c' = 1", "where ? = 1", {"a'b c'"}},
      {"t = :::p", "t = :?", {"p"}},
      {"a = :N or b = :n", "a = ? or b = ?", {"N", "n"}},
      {"end:", "end?", {""}},
      {"no parameters", "no parameters", {}},
      {"", "", {}},
  };
  // A doubled colon becomes one plain colon, so ":::p" gives ":" and then a parameter "p". A name
  // ends at a space, comma, semicolon, closing bracket or line break, but not at a tab, which is
  // why "a\tb" is one name. A quote right after the colon encloses the name and is dropped; a
  // quote further in, as in "a'b c'", stays part of it and protects the space. A repeated
  // reference adds another parameter, because question marks are matched by position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    // With creation on, the old list has to go first; otherwise "stale" would stand before the
    // parsed names and shift every position.
    params.Add().SetName("stale");
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
    EXPECT_EQ(Names(params), c.names);
  }
}

TEST(ParseSQL, WithoutCreateKeepsTheList) {
  TParams params;
  params.CreateParam(TFieldType::ftInteger, "Kept", TParamType::ptInput);
  // The text is still rewritten when creation is off, but X is not added and the existing
  // parameter stays.
  EXPECT_EQ(params.ParseSQL("a = :X", false), "a = ?");
  EXPECT_EQ(Names(params), std::vector<String>{"Kept"});
}

TEST(ParseSQL, TheProgramsOwnTexts) {
  struct Case {
    String sql;
    std::vector<String> names;
  } cases[] = {
      {"delete from qvlog where date = :Date", {"Date"}},
      {"insert into qvlog (\"date\", \"name\", \"number\", \"rings\", \"call_params\")\r\n"
       "values (:Date, :Name, :Number, :Rings, :CallParams)\r\n",
       {"Date", "Name", "Number", "Rings", "CallParams"}},
      {"select\r\n qvlog.date,\r\n IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, "
       "qvnames.name + ' - ' +  qvnumbers.location)) name,\r\n qvlog.number,\r\n qvlog.rings,\r\n"
       " qvlog.call_params,\r\n IFNULL(qvnames.name, 0, 1) phonebook_name\r\nfrom qvnames, qvlog\r\n"
       " LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number\r\n"
       "where qvnumbers.record_num = qvnames.record_num\r\n and qvlog.date >= :StartRange\r\n"
       " and qvlog.date <= :EndRange\r\norder by qvlog.date desc\r\n",
       {"StartRange", "EndRange"}},
      {"DELETE FROM QVNumbers\r\nWHERE PHONE_NUM=:PhoneNumber\r\n", {"PhoneNumber"}},
      {"DELETE FROM QVNumbers WHERE RECORD_NUM=:RecordNumber;\r\n", {"RecordNumber"}},
      {"SELECT Name, Location FROM QVNumbers NUM, QVNames NAM\r\nWHERE NUM.PHONE_NUM=:PhoneNumber\r\n"
       "AND NUM.RECORD_NUM = NAM.RECORD_NUM\r\n",
       {"PhoneNumber"}},
      {"SELECT * FROM QVNumbers NUM, QVNames NAM\r\nWHERE NUM.PHONE_NUM=:PhoneNumber\r\n"
       "AND NUM.RECORD_NUM = NAM.RECORD_NUM\r\n",
       {"PhoneNumber"}},
      {"UPDATE QVNumbers\r\nSET LOCATION =:Location\r\nWHERE PHONE_NUM =:PhoneNumber\r\n", {"Location", "PhoneNumber"}},
      {"SELECT COUNT(*) AS PhoneNumberCount FROM QVNumbers\r\nWHERE PHONE_NUM=:PhoneNumber\r\n"
       "AND RECORD_NUM<>:RecordNumber\r\n",
       {"PhoneNumber", "RecordNumber"}},
      {"INSERT INTO MEMORY memnumbers\r\nSELECT * FROM QVNumbers WHERE RECORD_NUM=12\r\n", {}},
      {"SELECT * FROM QVLOG\r\nWHERE DATE >= '2003-02-14' AND DATE <= '2003-03-16'\r\nORDER BY \r\nDATE\r\nDESC\r\n",
       {}},
  };
  // These statements check names under real layouts: a reference straight after "=", one ended by
  // a semicolon or a line break, and quoted column names that must not be taken for parameters.
  // Texts without references must leave the list empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    params.ParseSQL(c.sql, true);
    EXPECT_EQ(Names(params), c.names);
  }
}

TEST(Params, LookupByNameReachesTheFirst) {
  TComponent query(nullptr);
  query.SetName("InsertCallQuery");
  TParams params(&query);
  params.ParseSQL("a = :Date or b = :DATE", true);
  // The second parameter gets its value by position, since a lookup by name stops at the first
  // match, ignoring case. Had "date" reached the second one, the first would still be null and
  // read as 0 instead of 1.
  params.Item(1).SetAsInteger(2);
  params.ParamByName("date").SetAsInteger(1);
  EXPECT_EQ(params.Item(0).AsInteger(), 1);
  // FindParam answers null for an unknown name, while ParamByName raises with the owner's name in
  // front.
  EXPECT_EQ(params.FindParam("Other"), nullptr);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { params.ParamByName("Other"); }),
            "InsertCallQuery: Parameter 'Other' not found");
}

TEST(Params, AssignValuesByName) {
  TParams old;
  old.CreateParam(TFieldType::ftString, "Name", TParamType::ptInput).SetAsString("Smith");
  old.CreateParam(TFieldType::ftInteger, "Gone", TParamType::ptInput).SetAsInteger(3);
  TParams fresh;
  fresh.ParseSQL("x = :NAME and y = :Rings", true);
  // Values are matched by name without regard to case, so "Name" fills "NAME" and brings its data
  // type along. "Rings" has no partner in the old list and stays null and unbound.
  fresh.AssignValues(old);
  EXPECT_EQ(fresh.Item(0).AsString(), "Smith");
  EXPECT_EQ(fresh.Item(0).DataType(), TFieldType::ftString);
  EXPECT_TRUE(fresh.Item(1).IsNull());
  EXPECT_FALSE(fresh.Item(1).Bound());
}

// A parameter takes a field's name, type and value and is bound, whatever it held before; a null field leaves it
// null with the field's type.
TEST(Param, AssignFieldTakesTheFieldsNameTypeAndValue) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("Number", TFieldType::ftInteger);
  ds.FieldDefs().Add("Code", TFieldType::ftFixedChar, 4);
  ds.FieldDefs().Add("Day", TFieldType::ftDate);
  ds.Open();
  // Day is left unset on purpose, so the posted record holds a null date for the last case.
  ds.Append();
  ds.FieldByName("Number").SetAsInteger(7);
  ds.FieldByName("Code").SetAsString("AB");
  ds.Post();
  struct Case {
    const char* field;
    TFieldType type;
    Variant value;
  };
  const Case cases[] = {
      {"Number", TFieldType::ftInteger, Variant(std::int32_t{7})},
      {"Code", TFieldType::ftFixedChar, Variant("AB")},
      {"Day", TFieldType::ftDate, Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TParams params;
    // The parameter starts with another name, type and value, so anything AssignField fails to
    // replace shows up. The output direction is the exception: it does not come from the field and
    // must survive.
    TParam& p = params.CreateParam(TFieldType::ftString, "old name", TParamType::ptOutput);
    p.SetAsString("stale");
    // The flag is cleared so that the Bound check below passes just when AssignField sets it, also
    // for the null field.
    p.SetBound(false);
    p.AssignField(ds.FieldByName(c.field));
    EXPECT_EQ(p.Name(), c.field);
    EXPECT_EQ(p.DataType(), c.type);
    EXPECT_EQ(p.ParamType(), TParamType::ptOutput);
    EXPECT_TRUE(p.Bound());
    EXPECT_EQ(p.IsNull(), c.value.IsNull());
    if (!c.value.IsNull()) {
      EXPECT_EQ(p.AsString(), c.value.ToString());
    }
  }
}

TEST(Param, ValuesTypesAndNull) {
  TParams params;
  TParam& p = params.Add();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.AsString(), "");
  EXPECT_EQ(p.AsInteger(), 0);
  // On a parameter without a type, SetValue takes the type from the variant, makes the parameter
  // an input and marks it bound. Clear then drops the value but keeps the type. A currency value
  // maps to ftBCD, not to ftCurrency.
  p.SetValue(Variant(std::int32_t{5}));
  EXPECT_EQ(p.DataType(), TFieldType::ftInteger);
  EXPECT_EQ(p.ParamType(), TParamType::ptInput);
  EXPECT_TRUE(p.Bound());
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), TFieldType::ftInteger);
  TParam& c = params.Add();
  c.SetValue(Variant(Currency::FromInt(2)));
  EXPECT_EQ(c.DataType(), TFieldType::ftBCD);
}

TEST(Param, NativeDataAndSizes) {
  const TDateTime day = EncodeDate(2003, 3, 15);
  struct Case {
    TFieldType type;
    Variant value;
    std::size_t size;
    std::vector<std::uint8_t> head; // the first bytes of the data
  } cases[] = {
      {TFieldType::ftString, Variant("abc"), 4, {'a', 'b', 'c', 0}},
      {TFieldType::ftFixedChar, Variant("ab"), 3, {'a', 'b', 0}},
      {TFieldType::ftMemo, Variant("m"), 2, {'m', 0}},
      {TFieldType::ftBlob, Variant("bl"), 2, {'b', 'l'}},
      {TFieldType::ftGraphic, Variant("g"), 1, {'g'}},
      {TFieldType::ftSmallint, Variant(std::int16_t{-1}), 2, {0xFF, 0xFF}},
      {TFieldType::ftWord, Variant(std::int32_t{258}), 2, {2, 1}},
      {TFieldType::ftBoolean, Variant(true), 2, {1, 0}},
      {TFieldType::ftInteger, Variant(std::int32_t{1}), 4, {1, 0, 0, 0}},
      {TFieldType::ftAutoInc, Variant(std::int32_t{2}), 4, {2, 0, 0, 0}},
      {TFieldType::ftFloat, Variant(1.5), 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {TFieldType::ftCurrency, Variant(1.5), 8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {TFieldType::ftBCD, Variant(Currency::FromInt(1)), 34, {32, 4, 0}},
      {TFieldType::ftDate, Variant::FromDate(day), 4, {0x99, 0x28, 0x0B, 0}},
      {TFieldType::ftTime, Variant::FromDate(EncodeTime(0, 0, 1, 0)), 4, {0xE8, 0x03, 0, 0}},
      {TFieldType::ftDateTime, Variant::FromDate(0.0), 8, {0, 0, 0x2C, 0x84, 0x5D, 0x40, 0xCB, 0x42}},
      {TFieldType::ftBytes, VarArrayOf({Variant(std::int32_t{9}), Variant(std::int32_t{8})}), 2, {9, 8}},
      {TFieldType::ftVarBytes, Variant("xyz"), 3, {'x', 'y', 'z'}},
      {TFieldType::ftCursor, Variant(), 0, {}},
      {TFieldType::ftDataSet, Variant(), 0, {}},
      // A null value: the native form of nothing.
      {TFieldType::ftString, Null(), 1, {0}},
      {TFieldType::ftInteger, Null(), 4, {0, 0, 0, 0}},
      {TFieldType::ftDate, Null(), 4, {0x5A, 0x95, 0x0A, 0}},
  };
  // Strings and memos count a closing zero, so "abc" takes 4 bytes, while blobs and graphics take
  // their bare length. The word 258 is 0x0102 and comes out as 2, 1. A null still fills its full
  // width: an integer writes zeros, but a date writes day 693594, the same bytes as 12/30/1899.
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    TParams params;
    TParam& p = params.CreateParam(c.type, "P", TParamType::ptInput);
    // SetValue keeps a type that is already set. A string given to a blob parameter is therefore
    // sized as a blob, without the closing zero that ftString would add.
    p.SetValue(c.value);
    ASSERT_EQ(p.GetDataSize(), c.size);
    // The two spare bytes are filled with 0xEE, so a write past the reported size changes the
    // first of them. They also give the cursor and dataset cases, whose size is 0, a byte to
    // check.
    std::vector<std::uint8_t> buffer(c.size + 2, 0xEE);
    p.GetData(buffer);
    // The head may be shorter than the data, as for BCD, where three of the 34 bytes are compared.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(c.head.size())), c.head);
    EXPECT_EQ(buffer[c.size], 0xEE); // nothing written beyond the data
  }
}

TEST(Param, UnknownAndUnsupportedTypesRaise) {
  TComponent query(nullptr);
  query.SetName("Q");
  TParams params(&query);
  TParam& p = params.CreateParam(TFieldType::ftUnknown, "Start", TParamType::ptInput);
  // The size has to be asked for before the type is known to be unusable, so the error comes from
  // GetDataSize and not from creating the parameter.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { p.GetDataSize(); }), "Q: Field 'Start' is of an unknown type");
  for (TFieldType type : {TFieldType::ftWideString, TFieldType::ftLargeint, TFieldType::ftVariant,
                          TFieldType::ftInterface, TFieldType::ftIDispatch, TFieldType::ftGuid}) {
    p.SetDataType(type);
    EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { p.GetDataSize(); }), "Q: Field 'Start' is of an unsupported type");
  }
  p.SetAsString("four");
  // As a string, "four" needs five bytes with its closing zero, one more than this buffer holds.
  // GetData must refuse it rather than cut it short.
  std::vector<std::uint8_t> small(4);
  EXPECT_THROW(p.GetData(small), EDatabaseError);
}

TEST(Params, StreamRoundTripsEveryType) {
  TParams saved;
  for (int code = 0; code < kFieldTypeCount; ++code) {
    const auto type = static_cast<TFieldType>(code);
    // The remainders spread five directions and four kinds of value over the types, so a value
    // need not suit its type. The stream has to keep the variant's own kind beside the data type.
    TParam& p = saved.CreateParam(type, FieldTypeName(type), static_cast<TParamType>(code % 5));
    switch (code % 4) {
    case 0: p.SetValue(Variant(String("text ") + std::to_string(code))); break;
    // Shifting by 40 puts the number beyond 32 bits; code 1 gives 1,099,511,627,776, which a
    // narrower field in the stream would lose.
    case 1: p.SetValue(Variant(std::int64_t{code} << 40)); break;
    case 2: p.SetValue(Null()); break;
    // The fraction adds a time of day: code 3 gives 0.03 of a day, or 12:43:12 AM.
    default: p.SetValue(Variant::FromDate(EncodeDate(2003, 3, 15) + code / 100.0)); break;
    }
  }
  saved.CreateParam(TFieldType::ftBCD, "bcd", TParamType::ptInput).SetAsBCD(Currency::FromUnits(-12345));
  // An array has no plain text form to compare, so its second element, 255, is checked after
  // loading; read as a signed byte it would turn into -1.
  saved.CreateParam(TFieldType::ftBytes, "bytes", TParamType::ptInput)
      .SetValue(VarArrayOf({Variant(std::int32_t{1}), Variant(std::int32_t{255})}));
  saved.CreateParam(TFieldType::ftBoolean, "flag", TParamType::ptOutput).SetAsBoolean(true);
  // No value is set here, so the round trip also covers a parameter that was left untouched.
  saved.CreateParam(TFieldType::ftFloat, "unbound", TParamType::ptInput);
  TMemoryStream stream;
  saved.SaveToStream(stream);

  TParams loaded;
  // Writing leaves the position at the end of the stream, so loading has to start from the
  // beginning again.
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), saved.Count());
  for (int i = 0; i < saved.Count(); ++i) {
    const TParam& a = saved.Item(i);
    const TParam& b = loaded.Item(i);
    SCOPED_TRACE(a.Name());
    EXPECT_EQ(b.Name(), a.Name());
    EXPECT_EQ(b.DataType(), a.DataType());
    EXPECT_EQ(b.ParamType(), a.ParamType());
    EXPECT_EQ(b.Bound(), a.Bound());
    // Equal text is not enough, since the number 5 and the string "5" look alike; the variant
    // types are compared as well.
    EXPECT_EQ(b.Value().VarType(), a.Value().VarType());
    if (!a.Value().IsArray()) {
      EXPECT_EQ(VarToStr(b.Value()), VarToStr(a.Value()));
    } else {
      EXPECT_EQ(b.Value().GetElement(1).ToInteger(), 255);
    }
  }
}

TEST(Params, DamagedStreamIsRefusedAndTheListKept) {
  TParams saved;
  saved.CreateParam(TFieldType::ftString, "Name", TParamType::ptInput).SetAsString("Smith");
  TMemoryStream good;
  saved.SaveToStream(good);
  // The offsets below fit this one parameter: the count fills bytes 0 to 3, the name length 4 to 7
  // and "Name" 8 to 11, which puts the data type at 12 and the parameter type at 13. A name of
  // another length would move everything behind it.
  const std::vector<std::uint8_t> bytes(good.Memory(), good.Memory() + good.Size());
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    std::size_t truncate;
  } cases[] = {
      {"count beyond the data", 0, 9, 0},
      {"name length beyond the data", 4, 0xFF, 0},
      {"data type 36", 12, 36, 0},
      {"parameter type 5", 13, 5, 0},
      {"variant type unknown", 15, 0x99, 0},
      {"string cut short", 0, 0, 3},
  };
  // A case either cuts bytes off the end or overwrites one byte. Parameter type 5 is the first
  // code past the five valid ones, 0 to 4. Cutting three bytes leaves "Smith" with two of its five
  // characters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> damaged = bytes;
    if (c.truncate != 0) {
      damaged.resize(damaged.size() - c.truncate);
    } else {
      damaged[c.offset] = c.value;
    }
    TMemoryStream stream;
    stream.WriteBuffer(damaged.data(), static_cast<std::int64_t>(damaged.size()));
    stream.SetPosition(0);
    TParams target;
    target.CreateParam(TFieldType::ftInteger, "Kept", TParamType::ptInput);
    // Loading must read and check the whole stream before it replaces the list. Damage near the
    // end, as in the shortened string, would otherwise be found after "Kept" was already gone.
    EXPECT_THROW(target.LoadFromStream(stream), EReadError);
    EXPECT_EQ(Names(target), std::vector<String>{"Kept"});
  }
}

} // namespace
} // namespace qv
