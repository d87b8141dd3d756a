#include "tools/exprcheck/expr_check.h"

#include <array>
#include <cmath>
#include <memory>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/filter_build.h"
#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "engine/support/text_utilities.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace novrix {

using enum TExpNodeClass;
using enum TParseModifiers;

namespace {

// Indexed by the numeric value of the operator, so the order must follow TExpOperator. A surplus
// name does not compile, but a missing one shifts the names after it and leaves the last entry
// empty.
constexpr std::array<std::string_view, kLastOperator + 1> kOperatorNames{
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT", "AND", "OR", "TUPLE", "FIELD",
    "CONST", "MINUS", "PLUS", "ADD", "SUB", "MUL", "DIV", "MOD", "REM", "SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG",
    "CONT", "UDF", "CONTINUE", "LIKE", "IN", "SUBIN", "LIST", "UPPER", "LOWER", "FUNC", "LISTELEM", "ASSIGN",
    "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN", "SUBSTRING", "REPLACE", "POS", "OCCURS", "TRIMLEADING",
    "TRIMTRAILING", "TRIMBOTH", "LENGTH", "CAST", "EXTRACTYEAR", "EXTRACTMONTH", "EXTRACTWEEK", "EXTRACTDAY",
    "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTSECOND", "IF", "COALESCE",
    "IFNULL", "ABS", "ROUND", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENTCURRENT"};

// Short type names for the printed trees and the schema; a type without a name prints as t and its
// number, so it still shows up in the output.
String TypeName(std::uint8_t type) {
  switch (type) {
  case kFieldNone: return "none";
  case kFieldString: return "str";
  case kFieldDate: return "date";
  case kFieldBlob: return "blob";
  case kFieldBoolean: return "bool";
  case kFieldSmallInt: return "i16";
  case kFieldInteger: return "i32";
  case kFieldFloat: return "f64";
  case kFieldBCD: return "bcd";
  case kFieldBytes: return "bytes";
  case kFieldTime: return "time";
  case kFieldTimeStamp: return "ts";
  case kFieldWord: return "u16";
  case kFieldLargeInt: return "i64";
  default: return "t" + qv::IntToStr(static_cast<int>(type));
  }
}

// Characters that Atom prints without quotes. Bytes from 128 up are not among them, and '*' is, so
// a field named * prints bare.
bool IsPlainWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
         c == '$' || c == '@' || c == '*' || c == '#';
}

// Quotes a name unless it consists of plain characters only. An empty name prints as two quotes
// rather than vanishing: n stays n, while my col becomes "my col".
String Atom(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && IsPlainWordChar(static_cast<unsigned char>(c));
  return plain ? String(text) : "\"" + EscapeCheckText(text, false) + "\"";
}

template <class T>
T Read(const TExpToken& token) {
  // Starts at zero and stays so when the token holds fewer bytes than T needs, which avoids
  // reading past the buffer. The copy also works for bytes that are not aligned for T.
  T value{};
  const auto bytes = token.Value();
  if (bytes.size() >= sizeof(T)) std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Without a format or precision, to_chars gives the shortest text that reads back as the same
// double, such as 2.5; 64 characters are enough for that, so the result code is not checked.
String FloatText(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return String(text.data(), result.ptr);
}

// Prints a constant close to its stored form, for trees outside fold mode: dates and times appear
// as their raw integers and timestamps as a plain number, where ValueText would format them.
String ConstantValue(const TExpToken& token) {
  if (token.IsNull) return "NULL";
  switch (token.DataType) {
  case kFieldString: {
    const auto bytes = token.Value();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Stops at the first NUL byte; min covers text without one, where find returns npos.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    return "\"" + EscapeCheckText(text, false) + "\"";
  }
  case kFieldBoolean: return Read<std::uint16_t>(token) != 0 ? "TRUE" : "FALSE";
  case kFieldSmallInt: return qv::IntToStr(static_cast<int>(Read<std::int16_t>(token)));
  case kFieldWord: return qv::IntToStr(static_cast<int>(Read<std::uint16_t>(token)));
  case kFieldInteger:
  case kFieldDate:
  case kFieldTime: return qv::IntToStr(Read<std::int32_t>(token));
  case kFieldLargeInt: return qv::IntToStr(Read<std::int64_t>(token));
  case kFieldFloat:
  case kFieldTimeStamp: return FloatText(Read<double>(token));
  default: {
    // Types without a case of their own, BCD among them, print as raw bytes in hex.
    String hex = "x";
    for (std::uint8_t b : token.Value()) hex += qv::IntToHex(static_cast<int>(b), 2);
    return hex;
  }
  }
}


// Pads with zeros on the left and leaves longer numbers whole: 7 at width 2 gives 07. The value
// must not be negative, since the zeros would go in front of the minus sign.
String Digits(std::int64_t value, int width) {
  String text = qv::IntToStr(value);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
  return text;
}

String DayText(std::int64_t day) {
  // Day numbers outside the range that DecodeDate is given here print as # and the number, so day
  // 0 shows as #0.
  if (day < 1 || day > 3652059) return "#" + qv::IntToStr(day);
  int year = 0;
  int month = 0;
  int dayOfMonth = 0;
  // Subtracting DateDelta turns the day number into the day count that a date-time uses.
  qv::DecodeDate(static_cast<double>(day - qv::DateDelta), year, month, dayOfMonth);
  return Digits(year, 4) + "-" + Digits(month, 2) + "-" + Digits(dayOfMonth, 2);
}

// Splits milliseconds into hours, minutes, seconds and thousandths: 86399000 gives 23:59:59.000.
// Hours do not wrap at a day, so 90000000 gives 25:00:00.000, and a negative value gets its sign
// in front.
String TimeText(std::int64_t msecs) {
  const String sign = msecs < 0 ? "-" : "";
  const std::int64_t m = msecs < 0 ? -msecs : msecs;
  return sign + Digits(m / 3600000, 2) + ":" + Digits(m / 60000 % 60, 2) + ":" + Digits(m / 1000 % 60, 2) + "." +
         Digits(m % 1000, 3);
}

// Works on units of one ten-thousandth: 12300 units with 2 decimals split into 1 and 2300, and the
// first two digits of the latter give 1.23. Digits beyond the token's decimals are cut off, not
// rounded.
String BcdText(const TExpToken& token) {
  const std::int64_t units = GetBcdUnits(token);
  // Negates in unsigned arithmetic because the smallest 64-bit integer has no positive counterpart
  // in the signed type.
  const std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  String text = (units < 0 ? "-" : "") + qv::IntToStr(static_cast<std::int64_t>(magnitude / 10000));
  // Units carry four decimal digits, so a larger scale still prints four.
  const int places = std::min<int>(token.Decimals, 4);
  if (places > 0) text += "." + Digits(static_cast<std::int64_t>(magnitude % 10000), 4).substr(0, places);
  return text;
}

// Two hex digits for each byte after an x: the bytes 1, 2, 3, 4 give x01020304, and no bytes give
// just x.
String HexBytes(std::span<const std::uint8_t> bytes) {
  String hex = "x";
  for (std::uint8_t b : bytes) hex += qv::IntToHex(static_cast<int>(b), 2);
  return hex;
}

// A value as eval prints it: "i32 3", "str 'abc'", "bcd(2) 2.23", "NULL".
String ValueText(const TExpToken& token) {
  // Tested before the type, so a NULL prints the same for every type.
  if (token.IsNull) return "NULL";
  switch (token.DataType) {
  case kFieldString: return "str '" + EscapeCheckText(GetTextValue(token), false) + "'";
  case kFieldBlob:
    // Of the blobs only memos are printed as text; the other subtypes show their bytes.
    if (token.SubType == kSubTypeMemo) return "memo '" + EscapeCheckText(GetTextValue(token), false) + "'";
    return "blob " + HexBytes(token.Value());
  case kFieldBoolean: return "bool " + qv::IntToStr(static_cast<int>(GetBooleanWord(token)));
  case kFieldSmallInt: return "i16 " + qv::IntToStr(GetIntegerValue(token));
  case kFieldWord: return "u16 " + qv::IntToStr(GetIntegerValue(token));
  case kFieldInteger: return "i32 " + qv::IntToStr(GetIntegerValue(token));
  case kFieldLargeInt: return "i64 " + qv::IntToStr(GetIntegerValue(token));
  case kFieldFloat: return "f64 " + FloatText(GetDoubleValue(token));
  case kFieldBCD: return "bcd(" + qv::IntToStr(static_cast<int>(token.Decimals)) + ") " + BcdText(token);
  case kFieldDate: return "date " + DayText(GetIntegerValue(token));
  case kFieldTime: return "time " + TimeText(GetIntegerValue(token));
  case kFieldTimeStamp: {
    // A timestamp counts milliseconds, so rounding drops fractions of one before the split into
    // day and time.
    const double stamp = std::round(GetDoubleValue(token));
    // Infinite, undefined or huge values are printed as plain numbers, because converting them to
    // a 64-bit integer would be undefined or give no usable day.
    if (!std::isfinite(stamp) || std::fabs(stamp) > 1e18) return "ts " + FloatText(GetDoubleValue(token));
    const auto whole = static_cast<std::int64_t>(stamp);
    // Rounds the day down for negative stamps too, so the time left over is not negative: -1 gives
    // day -1 and 86399999 milliseconds, printed as #-1 23:59:59.999.
    const std::int64_t day = whole >= 0 ? whole / qv::MSecsPerDay : -((-whole + qv::MSecsPerDay - 1) / qv::MSecsPerDay);
    return "ts " + DayText(day) + " " + TimeText(whole - day * qv::MSecsPerDay);
  }
  case kFieldBytes:
  case kFieldVarBytes: return "bytes " + HexBytes(token.Value());
  case kFieldNone: return "none";
  default: return TypeName(token.DataType) + " " + HexBytes(token.Value());
  }
}

// --- The fixed schema and its two records ------------------------------------------------------------------------

struct TCheckColumn {
  std::string_view Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  // Bytes of the stored value. Strings take one more than their declared length, so CHAR(10) has
  // 11; blobs have 0.
  std::uint32_t Size;
  std::uint8_t Scale;
  // Used only in the schema listing; binding and evaluation go by the other members.
  std::string_view Declared;
};

// The position decides the field number, counted from 1, so inserting a column renumbers those
// after it. A new column also needs a branch in PutRecordValue, or record R1 reads as NULL there.
constexpr std::array kCheckColumns{
    TCheckColumn{"s", kFieldString, 0, 11, 0, "CHAR(10)"},
    TCheckColumn{"s2", kFieldString, 0, 21, 0, "CHAR(20)"},
    TCheckColumn{"n", kFieldInteger, 0, 4, 0, "INTEGER"},
    TCheckColumn{"si", kFieldSmallInt, 0, 2, 0, "SMALLINT"},
    TCheckColumn{"w", kFieldWord, 0, 2, 0, "WORD"},
    TCheckColumn{"li", kFieldLargeInt, 0, 8, 0, "LARGEINT"},
    TCheckColumn{"f", kFieldFloat, 0, 8, 0, "FLOAT"},
    TCheckColumn{"m", kFieldFloat, kSubTypeMoney, 8, 0, "MONEY"},
    TCheckColumn{"bc", kFieldBCD, 0, 34, 2, "DECIMAL(10,2)"},
    TCheckColumn{"b", kFieldBoolean, 0, 2, 0, "BOOLEAN"},
    TCheckColumn{"d", kFieldDate, 0, 4, 0, "DATE"},
    TCheckColumn{"t", kFieldTime, 0, 4, 0, "TIME"},
    TCheckColumn{"ts", kFieldTimeStamp, 0, 8, 0, "TIMESTAMP"},
    TCheckColumn{"memo", kFieldBlob, kSubTypeMemo, 0, 0, "MEMO"},
    TCheckColumn{"gr", kFieldBlob, kSubTypeGraphic, 0, 0, "GRAPHIC"},
    TCheckColumn{"by", kFieldBytes, 0, 4, 0, "BYTES(4)"}};

// The last auto-increment value of the tables that LASTAUTOINC names inside an SQL query.
constexpr std::int32_t kCheckLastRecordID = 1000;

// Looks the name up without regard to case. The result points into kCheckColumns, which
// VerifyFieldData relies on to work out the position, and is null for an unknown name.
const TCheckColumn* FindColumn(std::string_view name) {
  for (const TCheckColumn& column : kCheckColumns)
    if (qv::SameText(String(name), String(column.Name))) return &column;
  return nullptr;
}

// Resizes the token's value to the size of T before storing, so T has to match the column's width,
// such as a 16-bit integer for the 2 bytes of si.
template <class T>
void PutValue(TExpToken& token, T value) {
  StoreValue(SizeValue(token, sizeof(T)), value);
}

// Gives a day number on the count that DayText reads, so a date stored through it prints as the
// same date.
std::int32_t CheckDay(int year, int month, int day) {
  return static_cast<std::int32_t>(qv::DateTimeToTimeStamp(qv::EncodeDate(year, month, day)).Date);
}

// Record R1's value of a column; R0 holds NULL everywhere, and so does R1 for gr.
bool PutRecordValue(std::string_view name, TExpToken& token) {
  // Compares names exactly, which works because the caller passes the spelling from kCheckColumns
  // and not the one in the expression.
  if (name == "s") SetTextValue(token, "abc");
  else if (name == "s2") SetTextValue(token, "banana");
  else if (name == "n") PutValue<std::int32_t>(token, 7);
  else if (name == "si") PutValue<std::int16_t>(token, -1);
  else if (name == "w") PutValue<std::uint16_t>(token, 65535);
  else if (name == "li") PutValue<std::int64_t>(token, std::int64_t{1} << 40);
  else if (name == "f") PutValue<double>(token, 2.5);
  else if (name == "m") PutValue<double>(token, 1.25);
  else if (name == "bc") PutValue(token, qv::CurrToTBCD(qv::Currency::FromUnits(12300), 2));
  else if (name == "b") PutValue<std::uint16_t>(token, 1);
  else if (name == "d") PutValue<std::int32_t>(token, CheckDay(2004, 2, 28));
  else if (name == "t") PutValue<std::int32_t>(token, 86399000);
  else if (name == "ts") PutValue<double>(token, static_cast<double>(CheckDay(2004, 1, 1)) * qv::MSecsPerDay + 36000000.0);
  else if (name == "memo") SetTextValue(token, "hello world");
  else if (name == "by") PutValue(token, std::array<std::uint8_t, 4>{1, 2, 3, 4});
  else return false;
  return true;
}

// Splits at blanks only, so a tab stays part of its word, and runs of blanks produce no empty
// words. Upper-casing the words of both the search and the text is what makes the searches ignore
// case.
std::vector<String> SplitWords(std::string_view text) {
  std::vector<String> words;
  String word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(qv::UpperCase(word));
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank after it to push it, so it is added here.
  if (!word.empty()) words.push_back(qv::UpperCase(word));
  return words;
}

// How often one search word (a trailing "*" matching every word it begins) occurs among the words.
std::int32_t CountWord(const String& search, const std::vector<String>& words) {
  // A lone * leaves an empty stem, which every word begins with, so it counts all the words.
  const bool prefix = !search.empty() && search.back() == '*';
  const String stem = prefix ? search.substr(0, search.size() - 1) : search;
  std::int32_t count = 0;
  for (const String& word : words)
    if (prefix ? word.starts_with(stem) : word == stem) ++count;
  return count;
}

// The table of the schema as a cursor (words split at blanks, case ignored) or as an SQL source table.
class TCheckSource final : public TExpressionSource {
public:
  explicit TCheckSource(std::int32_t lastRecordID) : lastRecordID_(lastRecordID) {}
  // True when each search word occurs at least once: "hello w*" is found in "hello world", "hello
  // x" is not. An empty search is found in any text. The field number plays no part.
  bool TextSearch(std::uint16_t, std::string_view words, std::string_view text) override {
    const auto found = SplitWords(text);
    for (const String& search : SplitWords(words))
      if (CountWord(search, found) == 0) return false;
    return true;
  }
  // Adds up the hits of all search words, so "hello w*" in "hello world" gives 2. A word given
  // twice in the search is counted twice.
  std::int32_t TextOccurs(std::uint16_t, std::string_view words, std::string_view text) override {
    const auto found = SplitWords(text);
    std::int32_t count = 0;
    for (const String& search : SplitWords(words)) count += CountWord(search, found);
    return count;
  }
  std::int32_t GetLastRecordID() override { return lastRecordID_; }

private:
  std::int32_t lastRecordID_;
};

// Binds the schema's columns and serves the values of one record.
class TCheckFields final : public TVerifyFieldCallback, public TFieldCallback {
public:
  // Keeps a reference to the source, which must live as long as this object.
  TCheckFields(TExpressionSource& cursor, bool recordOne) : cursor_(cursor), recordOne_(recordOne) {}
  void SetRecord(bool recordOne) { recordOne_ = recordOne; }

  // Called on verification: copies the column's number, type and size into the token. False tells
  // the verifier that the column is not known.
  bool VerifyFieldData(TExpToken& column) override {
    const TCheckColumn* found = FindColumn(column.FieldName.view());
    // A column may be unqualified or belong to t; any other table name is refused, even one that a
    // sub-select names after FROM.
    if (found == nullptr || (!column.TableName.empty() && !qv::SameText(column.TableName.str(), "t"))) return false;
    // The distance from the start of the array plus one: n is the third column and gets 3.
    column.FieldNumber = static_cast<std::uint16_t>(found - kCheckColumns.data() + 1);
    column.DataType = found->Type;
    column.SubType = found->SubType;
    column.DataSize = found->Size;
    column.Decimals = found->Scale;
    return true;
  }

  // Called on evaluation: fills the token with the value in the current record. The record buffer
  // is ignored, because recordOne_ alone chooses between R0 and R1.
  bool EvaluateFieldData(std::span<const std::uint8_t>, TExpToken& column) override {
    const TCheckColumn* found = FindColumn(column.FieldName.view());
    if (found == nullptr) return false;
    // Gives the column a source for word searches but keeps one that is already set.
    if (column.SourceTable == nullptr) column.SourceTable = &cursor_;
    column.DataType = found->Type;
    column.SubType = found->SubType;
    // Text types get a single byte for NULL instead of their full width, and graphics get none.
    const std::uint32_t nullSize = IsTextType(found->Type) ? (found->SubType == kSubTypeGraphic ? 0 : 1) : found->Size;
    SizeValue(column, nullSize);
    // The token is made NULL first, so a column for which PutRecordValue has no value stays NULL
    // in R1 as well.
    SetNullValue(column);
    if (recordOne_ && PutRecordValue(found->Name, column)) column.IsNull = false;
    return true;
  }

private:
  TExpressionSource& cursor_;
  bool recordOne_;
};

// A sub-select as the stand-in statement reads it: SELECT column {, column} FROM table [WHERE condition].
// Its rows are the schema's two records; IN asks how many of them hold the tested value in the first column.
class TCheckQuery final : public TExpressionSubSelect {
public:
  std::vector<TExpTree> Columns;
  String Table;
  TExpTree Where;
  TCheckFields* Fields = nullptr; // set once the statement is evaluated
  // Options for verifying the columns and the condition, copied from the statement when the
  // sub-select is parsed.
  TVerifyOptions Options;

  std::size_t GetResultColumnCount() const override { return Columns.size(); }
  // Gives the sub-select node the type of its first column, so that the comparison with the tested
  // value knows what it gets. That column has to be a plain field; an expression there is refused.
  bool VerifySubSelectFieldData(TExpToken& subSelect) override {
    TExpToken* column = Columns.empty() ? nullptr : Columns.front().get();
    if (column == nullptr || column->NodeClass != TExpNodeClass::enFIELD || Fields == nullptr) return false;
    // Verified before copying, since verification is what fills in the number, type and size read
    // below.
    VerifyExpressionToken(Options, *column, nullptr, false);
    if (Where) VerifyExpressionToken(Options, *Where, nullptr, true);
    subSelect.FieldName = column->FieldName;
    subSelect.FieldNumber = column->FieldNumber;
    subSelect.DataType = column->DataType;
    subSelect.SubType = column->SubType;
    subSelect.DataSize = column->DataSize;
    subSelect.Decimals = column->Decimals;
    return true;
  }
  void BuildSubSelectFilter(TExpToken& comparison) override {
    // Keeps the left operand of the comparison without owning it. This has to happen before
    // GetRecordCount, which dereferences the pointer.
    tested_ = comparison.LeftOperand;
  }
  // Runs the sub-select over both records and counts those that pass the condition and equal the
  // tested value in the first column. For a tested 7 and column n, record R1 counts because it
  // holds 7.
  std::int32_t GetRecordCount() override {
    std::int32_t count = 0;
    for (bool recordOne : {false, true}) {
      Fields->SetRecord(recordOne);
      TEvaluateContext context;
      context.FieldCallback = Fields;
      // A record that fails the condition is skipped before its column is evaluated.
      if (Where && GetBooleanWord(*EvaluateExpressionToken(*Where, context)) == 0) continue;
      const TExpResult value = EvaluateExpressionToken(*Columns.front(), context);
      TExpToken equal;
      equal.DataType = kFieldBoolean;
      EvaluateBinary(TExpOperator::eoEQ, *tested_, *value, equal, 0, 0);
      if (GetBooleanWord(equal) != 0) ++count;
    }
    // The field callback is shared with the outer expression, so it goes back to the outer record;
    // otherwise columns read after this sub-select would come from the last record of the loop.
    Fields->SetRecord(record_);
    return count;
  }
  // Only notes which record the outer expression reads; GetRecordCount switches back to it when it
  // is done.
  void SetRecord(bool recordOne) { record_ = recordOne; }

private:
  const TExpToken* tested_ = nullptr;
  bool record_ = true;
};

// The stand-in for an SQL statement: numbers parameters and reads sub-selects.
class TCheckStatement final : public TExpressionStatement {
public:
  explicit TCheckStatement(TParseOptions options) : options_(options) {}

  // The order of these calls numbers the parameters, starting from 1.
  void AddParameter(TExpToken& parameter) override { parameters_.push_back(&parameter); }

  // Entered with the parser on the token before the first column, which the first NextToken passes
  // over. Reads the columns, FROM, a table name and an optional condition, and leaves the parser
  // on the token that follows them.
  void ParseSubSelect(TExpressionParser& parser, TExpToken& node) override {
    TCheckQuery query;
    // Both values are copied at this point, so SetEvaluation has to be called before parsing; a
    // later call does not reach sub-selects already read.
    query.Fields = fields_;
    query.Options = verifyOptions_;
    parser.NextToken();
    query.Columns.push_back(parser.ParseExpression1(options_));
    while (parser.CheckToken(',')) {
      parser.NextToken();
      query.Columns.push_back(parser.ParseExpression1(options_));
    }
    if (!parser.CheckTokenSymbol("FROM"))
      parser.RaiseParseError(String("FROM expected in sub-select, instead found '") + parser.TokenAsString() + "'");
    parser.NextToken();
    if (!parser.TokenIsSymbolOrString())
      parser.RaiseParseError(String("Table name expected in sub-select, instead found '") + parser.TokenAsString() +
                             "'");
    // Kept for printing only; the rows are the same two records whatever the table is called.
    query.Table = parser.TokenAsString();
    parser.NextToken();
    if (parser.CheckTokenSymbol("WHERE")) {
      parser.NextToken();
      query.Where = parser.ParseExpression1(options_);
    }
    // The map owns the query and the node gets a bare pointer to it. The statement must therefore
    // outlive the evaluation of the tree, and the node's address must not change, as Query looks
    // it up by address.
    auto [entry, added] = queries_.emplace(&node, std::make_unique<TCheckQuery>(std::move(query)));
    node.SubSelectQuery = entry->second.get();
  }

  // Matches tokens by address, not by content, so two equal parameters keep different numbers.
  String ParameterNumber(const TExpToken& token) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i)
      if (parameters_[i] == &token) return qv::IntToStr(static_cast<int>(i + 1));
    return "?";
  }
  const TCheckQuery* Query(const TExpToken& node) const {
    const auto found = queries_.find(&node);
    return found == queries_.end() ? nullptr : found->second.get();
  }
  void SetEvaluation(TCheckFields* fields, const TVerifyOptions& options) {
    fields_ = fields;
    verifyOptions_ = options;
  }
  // Reaches only the sub-selects parsed so far, so it is called after the tree is complete.
  void SetRecord(bool recordOne) {
    for (auto& [node, query] : queries_) query->SetRecord(recordOne);
  }

private:
  TParseOptions options_;
  // Not owned; these point into the tree and are only compared, not dereferenced.
  std::vector<const TExpToken*> parameters_;
  std::map<const TExpToken*, std::unique_ptr<TCheckQuery>> queries_;
  TCheckFields* fields_ = nullptr;
  TVerifyOptions verifyOptions_;
};

// parse: the tree as read; verify: each node followed by {type,subtype,size,scale}; fold: constants written as
// values and leading-characters comparisons as (CMP op len=n ci=0|1 left right).
enum class TPrintStyle { Parse, Verify, Fold };

class TTreePrinter {
public:
  // The statement may be null, as it is for a filter; parameters then print as ? and sub-selects
  // as (Q).
  explicit TTreePrinter(const TCheckStatement* statement, TPrintStyle style = TPrintStyle::Parse)
      : statement_(statement), style_(style) {}

  String Print(const TExpToken* token) const {
    // Marks an absent operand, so the operand after it keeps its place in the text.
    if (token == nullptr) return "_";
    String text = Node(*token);
    // Added for each node, nested ones included, because Node prints its children through Print.
    // Column n comes out as (F n){i32,0,4,0}.
    if (style_ == TPrintStyle::Verify)
      text += "{" + TypeName(token->DataType) + "," + qv::IntToStr(static_cast<int>(token->SubType)) + "," +
              qv::IntToStr(static_cast<std::int64_t>(token->DataSize)) + "," +
              qv::IntToStr(static_cast<int>(token->Decimals)) + "}";
    return text;
  }

private:
  String Node(const TExpToken* token) const { return Node(*token); }
  // Writes one node in parentheses and recurses into its operands. A column n qualified with t
  // gives (F t.n).
  String Node(const TExpToken& node) const {
    const TExpToken* token = &node;
    const std::string_view op = kOperatorNames[static_cast<std::size_t>(token->Operator)];
    switch (token->NodeClass) {
    case enFIELD: {
      String name = token->TableName.empty() ? String() : Atom(token->TableName.view()) + ".";
      return "(F " + name + Atom(token->FieldName.view()) + ")";
    }
    case enCONST:
      if (token->IsParameter) return "(P " + (statement_ ? statement_->ParameterNumber(*token) : String("?")) + ")";
      // Fold mode shows the value as eval would print it, since folded constants are results and
      // not source text.
      if (style_ == TPrintStyle::Fold) return "(C " + ValueText(*token) + ")";
      return "(C " + TypeName(token->DataType) + " " + ConstantValue(*token) + ")";
    case enCOMPARE:
      return "(CMP " + String(op) + " len=" + qv::IntToStr(static_cast<std::int64_t>(token->CompareLength)) +
             " ci=" + (token->CaseInsensitive ? "1" : "0") + " " + Print(token->LeftOperand) + " " +
             Print(token->RightOperand) + ")";
    case enUNARY: return "(" + String(op) + " " + Print(token->LeftOperand) + ")";
    case enBINARY:
      return "(" + String(op) + CaseMark(*token) + " " + Print(token->LeftOperand) + " " +
             Print(token->RightOperand) + ")";
    case enEXTBINARY: return "(" + String(op) + CaseMark(*token) + Arguments(*token) + ")";
    case enFUNC: {
      String name(op);
      // The target type of a cast sits in the node itself and not among its arguments, so it is
      // added to the name, as in CAST:str.
      if (token->Operator == TExpOperator::eoCAST) {
        name += ":" + TypeName(token->DataType);
        if (token->SubType != 0) name += "/" + qv::IntToStr(static_cast<int>(token->SubType));
      }
      return "(FN " + name + Arguments(*token) + ")";
    }
    case enTUPLE: return PrintQuery(*token);
    default:
      // Other node classes print their number, so they remain visible in the tree.
      return "(N " + qv::IntToStr(static_cast<int>(token->NodeClass)) + " " + String(op) + ")";
    }
  }

  // Only fold mode shows the mark, because case-insensitivity is an option of the filter build and
  // would clutter the other trees.
  String CaseMark(const TExpToken& token) const {
    return style_ == TPrintStyle::Fold && token.CaseInsensitive ? " ci=1" : "";
  }

  // Puts a blank in front of each argument, so a function without arguments closes right after its
  // name.
  String Arguments(const TExpToken& token) const {
    String text;
    for (const TExpToken* argument : token.Arguments) text += " " + Print(argument);
    return text;
  }

  // Prints columns, table and condition through the same style as the outer tree, for example (Q
  // (F n) (FROM t)) in parse mode.
  String PrintQuery(const TExpToken& node) const {
    const TCheckQuery* query = statement_ ? statement_->Query(node) : nullptr;
    if (query == nullptr) return "(Q)";
    String text = "(Q";
    for (const TExpTree& column : query->Columns) text += " " + Print(column.get());
    text += " (FROM " + Atom(query->Table) + ")";
    if (query->Where) text += " (WHERE " + Print(query->Where.get()) + ")";
    return text + ")";
  }

  const TCheckStatement* statement_;
  TPrintStyle style_;
};

// Shows kind and text as [kind:text]; a ] inside the text is escaped so that the closing one stays
// recognisable.
String TokenText(const TExpressionParser& parser) {
  return "[" + qv::IntToStr(static_cast<int>(parser.TokenKind())) + ":" +
         EscapeCheckText(parser.TokenAsString(), true) + "]";
}

// Turns each letter into one parse option. An empty string allows none of them, a repeated letter
// changes nothing, and an unknown one makes the result false.
bool ParseOptions(std::string_view letters, TParseOptions& options) {
  options = 0;
  for (char c : letters) {
    switch (c) {
    case 'A': options |= ParseOption(pmAllowAggregates); break;
    case '*': options |= ParseOption(pmAllowAllFields); break;
    case 'E': options |= ParseOption(pmAllowExtPredicates); break;
    case 'P': options |= ParseOption(pmAllowParameters); break;
    case 'S': options |= ParseOption(pmAllowSubSelects); break;
    default: return false;
    }
  }
  return true;
}

// Empty is accepted and leaves language and sort at 0. Otherwise both sides of the slash must be
// whole numbers up to 65535: 9/1 passes, while 9, 9/ and 9/70000 do not.
bool ValidLanguage(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  auto number = [](std::string_view digits) {
    unsigned value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size() && value <= 0xFFFF;
  };
  return number(text.substr(0, slash)) && number(text.substr(slash + 1));
}

} // namespace

// Makes text printable on one line in ASCII. Quotes and backslashes get a backslash, and other
// bytes outside 32 to 126 become \xHH, so a multi-byte character yields one escape for each byte.
String EscapeCheckText(std::string_view text, bool escapeBracket) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  String escaped;
  for (char ch : text) {
    // A plain char may be signed, and a byte from 128 up would then be negative and index kHex
    // outside its bounds.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"' || (escapeBracket && c == ']')) {
      escaped += '\\';
      escaped += ch;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 32 || c >= 127) {
      escaped += "\\x";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

// Returns false only for a malformed request, with the reason in usageError. A failing expression
// still returns true, with the error written to output.
bool RunExpressionCheck(const TExprCheckRequest& request, String& output, String& usageError) {
  TParseOptions options = 0;
  if (!ParseOptions(request.Opts, options)) {
    usageError = "unknown --opts letter in '" + request.Opts + "'";
    return false;
  }
  if (request.Flags.find_first_not_of("TC-IN") != String::npos) {
    usageError = "unknown --flags letter in '" + request.Flags + "'";
    return false;
  }
  if (!ValidLanguage(request.Lang)) {
    usageError = "--lang takes LANGUAGE/SORT, two numbers from 0 to 65535";
    return false;
  }
  if (!request.Record.empty() && request.Record != "R0" && request.Record != "R1") {
    usageError = "--record takes R0 or R1";
    return false;
  }
  const bool sql = request.Owner.starts_with("sql:");
  if (!sql && request.Owner != "filter") {
    usageError = "--owner takes filter or sql:CLAUSE";
    return false;
  }
  const String& mode = request.Mode;
  if (mode != "lex" && mode != "parse" && mode != "verify" && mode != "eval" && mode != "fold") {
    usageError = "unknown mode '" + request.Mode + "'";
    return false;
  }
  std::uint16_t languageID = 0;
  std::uint16_t sortID = 0;
  if (!request.Lang.empty()) {
    const std::size_t slash = request.Lang.find('/');
    // ValidLanguage has already ensured the slash and the range, so the casts to 16 bits lose
    // nothing.
    languageID = static_cast<std::uint16_t>(qv::StrToInt(request.Lang.substr(0, slash)));
    sortID = static_cast<std::uint16_t>(qv::StrToInt(request.Lang.substr(slash + 1)));
  }
  const auto flag = [&](char c) { return request.Flags.find(c) != String::npos; };

  // The clause name follows the 4 characters of sql:, with a general text when nothing follows; it
  // becomes the clause text of parser and verifier.
  const String clause = sql ? (request.Owner.size() > 4 ? request.Owner.substr(4) : String("SQL statement"))
                            : String("filter expression");
  TCheckSource cursor(0);
  TCheckSource functionTable(kCheckLastRecordID);
  // An empty Record counts as R1, here and in the SetRecord call further down.
  TCheckFields fields(cursor, request.Record != "R0");
  class TCheckOwner final : public TExpressionOwner {
  public:
    explicit TCheckOwner(TExpressionSource& table) : table_(table) {}
    // Any table name gets the same source, so the name inside the expression does not affect the
    // number returned.
    TExpressionSource* AddFunctionTable(std::string_view) override { return &table_; }

  private:
    TExpressionSource& table_;
  } owner(functionTable);
  TVerifyOptions verify;
  verify.ErrorCode = sql ? NOVRIX_SQLPARSE : NOVRIX_INVALIDFILTER;
  verify.ClauseText = clause;
  verify.Owner = sql ? &owner : nullptr;
  // With the - flag neither verification nor evaluation of the main expression gets a field
  // callback.
  verify.FieldCallback = flag('-') ? nullptr : &fields;
  verify.TransformBooleans = flag('T');

  // Declared ahead of the tree in the block below, so it is destroyed after the tree whose nodes
  // point to its sub-selects.
  TCheckStatement statement(options);
  // Must come before parsing, because each sub-select copies these settings when it is read.
  statement.SetEvaluation(&fields, verify);
  // A filter gets no statement, so the parser has nothing to hand parameters or sub-selects to.
  TExpressionParser parser(sql ? &statement : nullptr);
  parser.ErrorCode = verify.ErrorCode;
  parser.ClauseText = clause;
  try {
    parser.SetExpression(request.Input);
    if (mode == "lex") {
      output.clear();
      do {
        // The loop tests the kind after printing, so the end token of kind 0 is part of the output
        // and even empty input prints one token.
        parser.NextToken();
        output += TokenText(parser);
      } while (parser.TokenKind() != 0);
      return true;
    }
    parser.NextToken();
    TExpTree tree = parser.ParseExpression1(options);
    // Parsing stops where the expression ends. If anything follows, its first token is shown after
    // a bar in every mode below, instead of being dropped or treated as an error.
    const String rest = parser.TokenKind() != 0 ? " | " + TokenText(parser) : String();
    if (mode == "parse") {
      output = TTreePrinter(sql ? &statement : nullptr).Print(tree.get()) + rest;
      return true;
    }
    // Fold and eval need this step too, since it binds the columns and types that they work with.
    VerifyExpressionToken(verify, *tree, nullptr, flag('C'));
    if (mode == "verify") {
      output = TTreePrinter(sql ? &statement : nullptr, TPrintStyle::Verify).Print(tree.get()) + rest;
      return true;
    }
    TEvaluateContext context;
    context.FieldCallback = flag('-') ? nullptr : &fields;
    context.LanguageID = languageID;
    context.SortID = sortID;
    if (mode == "fold") {
      TFilterBuildOptions build;
      build.FieldCallback = context.FieldCallback;
      build.LanguageID = languageID;
      build.SortID = sortID;
      build.CaseInsensitive = flag('I');
      build.NoPartialCompare = flag('N');
      // Builds from the verified tree; the result is held apart from it and printed in its place.
      const TExpTree built = BuildNextFilterExpression(*tree, build);
      output = TTreePrinter(sql ? &statement : nullptr, TPrintStyle::Fold).Print(built.get()) + rest;
      return true;
    }
    // Called after parsing, when the statement holds all sub-selects; each then returns the shared
    // callback to this record after counting its rows.
    statement.SetRecord(request.Record != "R0");
    const TExpResult result = EvaluateExpressionToken(*tree, context);
    output = ValueText(*result) + rest;
  } catch (const ENOVRIXEngineError& error) {
    // Replaces whatever output holds, so tokens that lex mode collected before the failure are not
    // shown.
    output = "E" + qv::IntToStr(static_cast<int>(error.ErrorCode())) + " \"" +
             EscapeCheckText(error.TextContext(), false) + "\"";
  } catch (const qv::Exception& error) {
    // The X tells library exceptions, which print a message, from engine errors, which print a
    // code after E.
    output = "X \"" + EscapeCheckText(error.Message(), false) + "\"";
  }
  return true;
}

// Lists the schema from the table used for binding, so the two cannot drift apart. Subtype and
// scale appear only when they are not 0: bc gives "bc DECIMAL(10,2): bcd size 34 scale 2".
String CheckSchemaText() {
  String text;
  for (const TCheckColumn& column : kCheckColumns) {
    text += "  " + String(column.Name) + " " + String(column.Declared) + ": " + TypeName(column.Type);
    if (column.SubType != 0) text += "/" + qv::IntToStr(static_cast<int>(column.SubType));
    text += " size " + qv::IntToStr(static_cast<std::int64_t>(column.Size));
    if (column.Scale != 0) text += " scale " + qv::IntToStr(static_cast<int>(column.Scale));
    text += "\n";
  }
  return text;
}

} // namespace novrix
