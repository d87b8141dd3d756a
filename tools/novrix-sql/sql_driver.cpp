/*
 * Runs SQL text, or prints one table, against a directory and writes the results as lines of text.
 * ParseSqlDriverArguments checks the command line and keeps the parameters as text; RunSqlDriver
 * makes a TDriverRun, which opens the directory, parses those texts into one parameter set and
 * passes the pieces from SplitStatements to RunPiece. Rows go through PrintRecords to ColumnText
 * and ValueText. Statement and table work runs inside Guard, which turns an exception into an E or
 * X line and marks the run as failed, so later pieces still run. The engine must be started before
 * RunSqlDriver is called.
 */
#include "tools/novrix-sql/sql_driver.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_printer.h"
#include "engine/sql/query_statement.h"
#include "platform/os/scratch_folder.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/script_words.h"
#include "tools/novrix-sql/app_tables.h"

namespace novrix {

namespace {

constexpr std::uint8_t kString = 1, kDate = 2, kBlob = 3, kBoolean = 4, kSmallInt = 5, kInteger = 6, kFloat = 7,
                       kBCD = 8, kBytes = 9, kTime = 10, kTimeStamp = 11, kWord = 12, kVarBytes = 15,
                       kLargeInt = 18;
// Subtypes refine a base type: money is kFloat with 21, a memo is kBlob with 22, an autoinc column
// is kInteger with 29. Subtype 0 is the plain type.
constexpr std::uint8_t kMoney = 21, kMemo = 22, kBinary = 23, kGraphic = 26, kAutoInc = 29;

// Printed for --help and after a usage error. It also defines the output format, so a change to
// ColumnText, ValueText or the options belongs here as well.
constexpr const char* kHelp =
    "usage: novrix-sql [options] DIRECTORY [FILE]\n"
    "\n"
    "Opens DIRECTORY (a folder, or Memory) in the default session and runs the SQL of FILE (standard input\n"
    "without it; Windows-1252 bytes). The text is split at the \";\" tokens of the engine's tokenizer (not inside\n"
    "strings or comments); empty pieces are skipped; each piece is prepared, executed and freed on its own\n"
    "statement object over the same directory.\n"
    "\n"
    "Options (each value one argument):\n"
    "  --param TYPE:VALUE  repeatable; the k-th binds the k-th \"?\" of the whole text. TYPE: str:TEXT,\n"
    "                      memo:TEXT, bytes:HEX, blob:HEX, i16:N, word:N, i32:N, i64:N, f64:X, money:X,\n"
    "                      bcd:D (scale = digits after the point), bool:TRUE|FALSE, date:YYYY-MM-DD,\n"
    "                      time:HH:MM:SS[.ZZZ], ts:YYYY-MM-DDTHH:MM:SS[.ZZZ]; null:T is a NULL of type T\n"
    "  --script            the whole text is one statement object (a script)\n"
    "  --repeat N          execute each prepared statement (or the script) N times (default 1)\n"
    "  --max-rows N        SetMaxNumOfRows(N) on every statement (default: not called)\n"
    "  --live              RequestLive on every statement\n"
    "  --password P        repeatable; added to the session first\n"
    "  --app-tables        first create the missing ones of qvlog, qvnames, qvnumbers, empty\n"
    "  --table NAME        run no SQL; print the table's cols line, its records as row lines in primary-index\n"
    "                      order (physical order without one), then ok TABLE <count>\n"
    "  --plan              print the plan of each SELECT, UPDATE and DELETE once prepared and again after\n"
    "                      every execution:\n"
    "                        plan <index> <KIND> [nojoinoptimize]; table <join order> <correlation>\n"
    "                        from=<FROM position> [memory] in join order; join NONE|INNER|LEFT <correlation>\n"
    "                        [on <tree>] [by seek|filter|automatic index, once executed: an automatic index\n"
    "                        is a filter that tests only the records holding the outer row's value, grouped\n"
    "                        for the execution]; seek <tree> (the WHERE comparison\n"
    "                        the driving table is read by instead of a filter: one unique key sought, once\n"
    "                        executed); range <tree> (the WHERE comparisons of the first column of the index\n"
    "                        a single table is read along in ORDER BY order: only the keys between them are\n"
    "                        read, no filter; once executed); filter none|partial|full <tree> (installed\n"
    "                        WHERE filters);\n"
    "                        where/scan/temp-scan <tree> (per-row tests); result none, or table [sorted|in\n"
    "                        index order] once executed with ORDER BY\n"
    "  --parse             print each statement's query model instead of running it:\n"
    "                        query <index> <KIND> [flags]; column <result> = <text> [corr= col= calc= expr alias];\n"
    "                        table <position> <directory>|<table> as <correlation> [memory];\n"
    "                        join INNER|LEFT <correlation> on <tree>; where/having <tree>; group/order <entry>;\n"
    "                        set <column> = <tree>; into, top, commit interval=, language, encrypted,\n"
    "                        next-union <index>, sub-select <index>; for CREATE, ALTER and DROP: target,\n"
    "                        index-name, field <name>[><new>] [add|redefine|drop] [type=<t>/<sub> size= dec=]\n"
    "                        [at= description= required default= min= max= charcase=], index <name|primary>\n"
    "                        [add|redefine|drop unique desc nocase compress=] (<columns>), text-index,\n"
    "                        stop-words, space-chars, include-chars, description, blob-block-size,\n"
    "                        user-version, last-autoinc. Trees: columns, constants as written,\n"
    "                        ?<n> parameters, NULL, (<operator or call> operand ...), (SELECT q<index>)\n"
    "\n"
    "Output (stdout, one line each):\n"
    "  ok <KIND> <n>         after each execution; KIND SELECT, INSERT, ..., START TRANSACTION, ROLLBACK,\n"
    "                        COMMIT; n the rows affected (with --script the KIND of the last statement)\n"
    "  cols NAME:TYPE ...    before the rows of a SELECT; NAME quoted unless [A-Za-z_][A-Za-z0-9_]*; TYPE\n"
    "                        str(n) date time ts bool i16 word i32 autoinc i64 f64 money bcd(s) bytes(n)\n"
    "                        varbytes(n) memo blob graphic, /<code> for another subtype, t<code> another type\n"
    "  row V | V ...         NULL, integers, f64/money as %.15g, BCD with s decimals, TRUE/FALSE, YYYY-MM-DD,\n"
    "                        HH:MM:SS.ZZZ, YYYY-MM-DD HH:MM:SS.ZZZ, 'text' ('' for '), x'HEX' for bytes and BLOBs\n"
    "  E<code> \"<message>\"   an engine error (for 11949 its SQL message); the next piece still runs, a script\n"
    "                        stops there\n"
    "  X \"<message>\"         any other failure\n"
    "  In quoted texts \" is \\\", everywhere \\ is \\\\ and a byte outside 32..126 is \\xHH.\n"
    "Exit status 0; 1 when a statement or the table to print failed (an E or X line); 2 on a usage error\n"
    "(message on stderr).\n";

// Succeeds only if the whole text is one number in the range of T: "12x", an empty text and 70000
// for a 16-bit T all fail. std::from_chars does not accept a leading plus sign, so it is taken off
// first.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// std::strtod needs a terminated string, hence the copy. The end pointer must reach the end of the
// text, and the isfinite test refuses "inf", "nan" and overflowing input such as 1e999.
bool ParseDouble(std::string_view text, double& value) {
  const String copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Reads two digits per byte and appends to the vector: "0AFF" adds 10 and 255. An odd length
// fails, while an empty text succeeds with no bytes, so a caller that needs at least one must test
// for it.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

// Turns YYYY-MM-DD into the day number of a TTimeStamp. The encoding step rejects days that do not
// exist, such as 2023-02-30.
bool ParseDate(std::string_view text, std::int32_t& day) {
  int year = 0, month = 0, dayOfMonth = 0;
  qv::TDateTime date = 0;
  // The length is tested first because the indexing and the substr calls after it rely on ten
  // characters being there.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseNumber(text.substr(0, 4), year) ||
      !ParseNumber(text.substr(5, 2), month) || !ParseNumber(text.substr(8, 2), dayOfMonth) ||
      !qv::TryEncodeDate(year, month, dayOfMonth, date))
    return false;
  day = qv::DateTimeToTimeStamp(date).Date;
  return true;
}

// Gives the milliseconds since midnight: 01:02:03.004 becomes ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
// 3723004.
bool ParseTime(std::string_view text, std::int32_t& milliseconds) {
  int hour = 0, minute = 0, second = 0, fraction = 0;
  // The two lengths are HH:MM:SS and the same with a point and exactly three digits. The fraction
  // is therefore already in milliseconds and needs no scaling.
  if (text.size() != 8 && text.size() != 12) return false;
  if (text[2] != ':' || text[5] != ':' || !ParseNumber(text.substr(0, 2), hour) ||
      !ParseNumber(text.substr(3, 2), minute) || !ParseNumber(text.substr(6, 2), second))
    return false;
  if (text.size() == 12 && (text[8] != '.' || !ParseNumber(text.substr(9, 3), fraction))) return false;
  // ParseNumber accepts a sign, so "-1" fits a two-character part; the tests below zero refuse it.
  if (hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0 || fraction < 0) return false;
  milliseconds = ((hour * 60 + minute) * 60 + second) * 1000 + fraction;
  return true;
}

// A decimal text with at most four digits after the point, as currency units and its scale.
bool ParseDecimal(std::string_view text, std::int64_t& units, std::uint8_t& scale) {
  // The sign is held apart until the end because the whole part cannot carry it: in "-0.5" that
  // part is 0. Worked through, "-12.5" gives whole 12 and fraction 5, padded to 5000, so units is
  // -(120000 + 5000) = -125000 and scale is 1.
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  std::int64_t wholeValue = 0;
  std::int64_t fractionValue = 0;
  // The limit on the whole part leaves room for the scaling: 922337203685476 * 10000 + 9999 is
  // still below the largest 64-bit value.
  if (whole.empty() || fraction.size() > 4 || !ParseNumber(whole, wholeValue) || wholeValue > 922337203685476) return false;
  if (!fraction.empty() && !ParseNumber(fraction, fractionValue)) return false;
  // A point must be followed by digits, so "5." is refused, just as ".5" is refused above for its
  // empty whole part.
  if (point != std::string_view::npos && fraction.empty()) return false;
  for (std::size_t i = fraction.size(); i < 4; ++i) fractionValue *= 10;
  units = (wholeValue * 10000 + fractionValue) * (negative ? -1 : 1);
  // The scale is the number of digits written, so "1.50" has the same units as "1.5" but keeps
  // scale 2.
  scale = static_cast<std::uint8_t>(fraction.size());
  return true;
}

// Views the value's own memory without copying it. The span is valid only as long as the value,
// which is why AddValue passes named locals that outlast the call.
template <class T>
std::span<const std::uint8_t> BytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

struct TTypeName {
  std::string_view Name;
  std::uint8_t Type;
  std::uint8_t SubType;
};

// The names are those before the colon of --param, matched in exact case. Entries that share a
// base type differ in subtype: memo and blob, f64 and money.
constexpr TTypeName kParameterTypes[] = {
    {"str", kString, 0},      {"memo", kBlob, kMemo}, {"bytes", kBytes, 0},   {"blob", kBlob, 0},
    {"i16", kSmallInt, 0},    {"word", kWord, 0},     {"i32", kInteger, 0},   {"i64", kLargeInt, 0},
    {"f64", kFloat, 0},       {"money", kFloat, kMoney}, {"bcd", kBCD, 0},    {"bool", kBoolean, 0},
    {"date", kDate, 0},       {"time", kTime, 0},     {"ts", kTimeStamp, 0}};

// Returns a pointer into the constant table, which the caller does not own, or null for an unknown
// name.
const TTypeName* FindParameterType(std::string_view name) {
  for (const TTypeName& type : kParameterTypes)
    if (type.Name == name) return &type;
  return nullptr;
}

// Parses the text according to the base type and adds the raw bytes to the set. Each case parses
// before it adds, so a false return leaves the set as it was.
bool AddValue(const TTypeName& type, std::string_view value, TParameterSet& set) {
  switch (type.Type) {
  case kString: {
    // An empty string is a valid value and is declared with size 1. Text over 250 bytes is refused
    // here; memo has no such limit.
    if (value.size() > 250) return false;
    // The slot is zeroed past the characters: their terminating zero is there already.
    set.AddValue(kString, 0, static_cast<std::uint8_t>(std::max<std::size_t>(value.size(), 1)), 0,
                 std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    return true;
  }
  case kBlob: {
    std::vector<std::uint8_t> bytes;
    // A memo takes the bytes of the text as they stand; the other BLOB type expects hexadecimal
    // pairs.
    if (type.SubType == kMemo) bytes.assign(value.begin(), value.end());
    else if (!ParseHex(value, bytes)) return false;
    set.AddBlob(type.SubType, bytes);
    return true;
  }
  case kBytes: {
    std::vector<std::uint8_t> bytes;
    // Unlike a BLOB, a bytes value may not be empty. The upper limit of 250 also makes the size
    // fit the 8-bit argument below.
    if (!ParseHex(value, bytes) || bytes.empty() || bytes.size() > 250) return false;
    set.AddValue(kBytes, 0, static_cast<std::uint8_t>(bytes.size()), 0, bytes);
    return true;
  }
  case kSmallInt: {
    std::int16_t n = 0;
    if (!ParseNumber(value, n)) return false;
    set.AddValue(kSmallInt, 0, 0, 0, BytesOf(n));
    return true;
  }
  case kWord: {
    std::uint16_t n = 0;
    if (!ParseNumber(value, n)) return false;
    set.AddValue(kWord, 0, 0, 0, BytesOf(n));
    return true;
  }
  case kInteger: {
    std::int32_t n = 0;
    if (!ParseNumber(value, n)) return false;
    set.AddValue(kInteger, 0, 0, 0, BytesOf(n));
    return true;
  }
  case kLargeInt: {
    std::int64_t n = 0;
    if (!ParseNumber(value, n)) return false;
    set.AddValue(kLargeInt, 0, 0, 0, BytesOf(n));
    return true;
  }
  case kFloat: {
    double x = 0;
    if (!ParseDouble(value, x)) return false;
    // Money travels as a double too; only the subtype tells it from f64.
    set.AddValue(kFloat, type.SubType, 0, 0, BytesOf(x));
    return true;
  }
  case kBCD: {
    std::int64_t units = 0;
    std::uint8_t scale = 0;
    if (!ParseDecimal(value, units, scale)) return false;
    // The value goes from decimal text to BCD through whole ten-thousandths, never through a
    // double, so 0.1 stays exact.
    const qv::TBcd bcd = qv::CurrToTBCD(qv::Currency::FromUnits(units), scale);
    set.AddValue(kBCD, 0, 0, scale, BytesOf(bcd));
    return true;
  }
  case kBoolean: {
    if (value != "TRUE" && value != "FALSE") return false;
    // A boolean is stored as a 16-bit word, the width ValueText reads back.
    const std::uint16_t word = value == "TRUE" ? 1 : 0;
    set.AddValue(kBoolean, 0, 0, 0, BytesOf(word));
    return true;
  }
  case kDate: {
    std::int32_t day = 0;
    if (!ParseDate(value, day)) return false;
    set.AddValue(kDate, 0, 0, 0, BytesOf(day));
    return true;
  }
  case kTime: {
    std::int32_t milliseconds = 0;
    if (!ParseTime(value, milliseconds)) return false;
    set.AddValue(kTime, 0, 0, 0, BytesOf(milliseconds));
    return true;
  }
  // Reached only for ts, since the other types in kParameterTypes have their own case. A type
  // added to that table without a case would be read as a time stamp.
  default: {
    std::int32_t day = 0;
    std::int32_t milliseconds = 0;
    // Nineteen is the shortest form: ten characters of date, the T and eight of time. The test
    // comes first so that value[10] exists.
    if (value.size() < 19 || value[10] != 'T' || !ParseDate(value.substr(0, 10), day) ||
        !ParseTime(value.substr(11), milliseconds))
      return false;
    // Day and time are merged into one count of milliseconds held in a double; ValueText splits it
    // again with MSecsToTimeStamp.
    const double stamp = qv::TimeStampToMSecs(qv::TTimeStamp{milliseconds, day});
    set.AddValue(kTimeStamp, 0, 0, 0, BytesOf(stamp));
    return true;
  }
  }
}

String Hex(std::span<const std::uint8_t> bytes) {
  String text = "x'";
  // Room for two digits and the terminating zero.
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text + "'";
}

// Reverses ParseDate. The day number passes through TDateTime because DecodeDate works on that
// form.
String DateText(std::int32_t day) {
  int year = 0, month = 0, dayOfMonth = 0;
  qv::DecodeDate(qv::TimeStampToDateTime(qv::TTimeStamp{0, day}), year, month, dayOfMonth);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, dayOfMonth);
  return text;
}

// Reverses ParseTime by dividing down and keeping the remainder of each unit: 45296789 gives
// 12:34:56.789.
String TimeText(std::int32_t milliseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", milliseconds / 3600000, milliseconds / 60000 % 60,
                milliseconds / 1000 % 60, milliseconds % 1000);
  return text;
}

// Copies instead of casting the pointer, as the bytes of a field need not be aligned for T. A
// value shorter than T leaves the remaining bytes zero; extra bytes are ignored.
template <class T>
T Load(std::span<const std::uint8_t> value) {
  T result{};
  std::memcpy(&result, value.data(), std::min(value.size(), sizeof result));
  return result;
}

// Decides whether a column name can be printed without quotes. The casts matter: passing a
// negative char to the character tests is undefined, and names may hold bytes above 127.
bool IsPlainName(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Gives the message without the code, which the E line already shows. A parse error is reduced to
// its context text; for other errors the standard prefix is cut off, and a message that does not
// start with it is returned whole.
String EngineErrorText(const ENOVRIXEngineError& error) {
  if (error.ErrorCode() == NOVRIX_SQLPARSE) return error.TextContext();
  const String prefix = "NOVRIX Engine Error # " + std::to_string(error.ErrorCode()) + " ";
  const String& message = error.Message();
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// For one run the session's private directory (where result tables and sort runs lie) is a fresh folder under the
// system's temporary folder, removed with whatever is left in it when the run ends.
class TPrivateFolder {
public:
  // The members are initialized in the order of their declaration, so the old directory is
  // remembered before the body replaces it.
  explicit TPrivateFolder(TDataSession& session)
      : session_(session), previous_(session.GetPrivateDirectory()), folder_("novrix-sql-private") {
    session_.SetPrivateDirectory(folder_.Path());
  }
  // The destructor body runs before folder_ is destroyed, so the session already points back to
  // its old directory when the scratch folder is removed.
  ~TPrivateFolder() { session_.SetPrivateDirectory(previous_); }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;

private:
  TDataSession& session_;
  String previous_;
  qv::TScratchFolder folder_;
};

// Holds the state of a single run: the open directory, the parsed parameters and whether something
// failed. The options and the stream are references and must outlive the object. Make a new object
// for each run, because Run appends to parameters_ and failed_ is not reset.
class TDriverRun {
public:
  TDriverRun(const TSqlDriverOptions& options, std::ostream& out) : options_(options), out_(out) {}

  // Answers true when nothing failed (no E or X line was printed).
  bool Run(std::string_view text) {
    TDataSession& session = *GetCurrentDataSession();
    // Declared before the directory is opened, so it is destroyed after CloseDataDirectory has
    // been called at the end of Run.
    const TPrivateFolder privateFolder(session);
    for (const String& password : options_.Passwords) session.AddPassword(password);
    // The in-memory directory is opened by name with an empty path, a folder by its path with an
    // empty name.
    const bool memory = IsMemoryDirectoryName(options_.Directory);
    TDataDirectory& directory = memory ? session.OpenDataDirectory("Memory", "", false)
                                       : session.OpenDataDirectory("", options_.Directory, false);
    directory_ = &directory;
    // ParseSqlDriverArguments has already tried each text, so the result is not looked at here.
    // Options built in another way must hold only texts that AddDriverParameter accepts.
    for (const String& param : options_.Params) {
      String error;
      AddDriverParameter(param, parameters_, error);
    }
    // If creating the tables fails, no SQL is run and no table is printed, but the directory is
    // still closed below.
    if (!options_.AppTables || Guard([&] { CreateAppTables(directory); })) {
      if (options_.Table) {
        Guard([&] { PrintTable(*options_.Table); });
      } else if (options_.Script) {
        RunPiece(text, 0);
      } else {
        std::size_t firstParameter = 0;
        for (const String& piece : SplitStatements(text)) {
          RunPiece(piece, firstParameter);
          // Parameters are numbered over the whole text. If the first piece has two question
          // marks, the second piece starts at index 2. The count is added even when the piece
          // failed, so later pieces keep their own values.
          firstParameter += CountParameters(piece);
        }
      }
    }
    session.CloseDataDirectory(&directory, false);
    return !failed_;
  }

private:
  // Runs the body; an exception becomes its E or X line. True when nothing was raised.
  template <class Body>
  bool Guard(Body body) {
    // The engine's error is caught first so that it is reported with its code on an E line and not
    // as a general X line.
    try {
      body();
      return true;
    } catch (const ENOVRIXEngineError& error) {
      out_ << "E" << error.ErrorCode() << " \"" << EscapeDriverText(EngineErrorText(error), true) << "\"\n";
    } catch (const std::exception& error) {
      out_ << "X \"" << EscapeDriverText(error.what(), true) << "\"\n";
    }
    // Both handlers arrive here. One failure is enough to make Run answer false, whatever succeeds
    // afterwards.
    failed_ = true;
    return false;
  }

  // Uses the engine's tokenizer instead of searching for the character, so a question mark inside
  // a string or comment does not count: "a = '?' AND b = ?" gives 1.
  static std::size_t CountParameters(std::string_view piece) {
    TExpressionParser parser;
    parser.ErrorCode = NOVRIX_SQLPARSE;
    std::size_t count = 0;
    try {
      parser.SetExpression(piece);
      // Token kind 0 marks the end of the text.
      for (parser.NextToken(); parser.TokenKind() != 0; parser.NextToken())
        if (parser.CheckToken('?')) ++count;
    } catch (const ENOVRIXEngineError&) {
      // An unterminated string or comment ends the piece.
    }
    return count;
  }

  // Handles one piece, or the whole script, on its own statement object: model only with --parse,
  // otherwise prepare once and execute Repeat times. Parameters before firstParameter belong to
  // earlier pieces.
  void RunPiece(std::string_view text, std::size_t firstParameter) {
    TQueryStatement statement(*directory_);
    statement.RequestLive = options_.Live;
    if (options_.MaxRows) statement.SetMaxNumOfRows(*options_.MaxRows);
    if (options_.Parse) {
      // A script can hold several statements, so the models are printed until ParseNextStatement
      // answers false. Models printed before an error stay in the output.
      Guard([&] {
        statement.ParseStatement(text);
        out_ << PrintQueryModel(statement);
        while (statement.ParseNextStatement()) out_ << PrintQueryModel(statement);
      });
      return;
    }
    // A piece that cannot be prepared is not executed at all, however large Repeat is; its only
    // output is the error line.
    if (!Guard([&] { statement.PrepareStatement(text); })) return;
    // The join order may change at execution: the plan of a statement that reads rows is printed once prepared and
    // after every execution.
    const std::uint8_t kind = statement.StatementKind();
    const bool plan =
        options_.Plan && (kind == kStatementSelect || kind == kStatementUpdate || kind == kStatementDelete);
    if (plan) out_ << PrintQueryPlan(statement);
    const auto definitions = parameters_.Definitions();
    // Passes all the values from firstParameter on, not just as many as the piece uses. The
    // comparison is needed because subspan must not start beyond the end; a piece past the last
    // value gets an empty span.
    const auto mine = firstParameter < definitions.size() ? definitions.subspan(firstParameter)
                                                          : std::span<const TFieldImage* const>();
    // Each execution has its own Guard, so a failed one does not stop the following ones. With
    // --repeat 0 the statement is only prepared.
    for (int i = 0; i < options_.Repeat; ++i) {
      Guard([&] {
        TDataCursor* result = nullptr;
        statement.ExecuteStatement(result, static_cast<std::uint16_t>(std::min<std::size_t>(mine.size(), 0xFFFF)),
                                   mine, parameters_.Buffer(), false);
        // The kind is asked for again after execution instead of reusing the earlier one, because
        // for a script it is that of the last statement.
        if (result != nullptr && statement.StatementKind() == kStatementSelect) PrintRecords(*result);
        out_ << "ok " << InternalStatementTypeToString(statement.StatementKind()) << " "
             << statement.RowsAffected() << "\n";
      });
      if (plan) out_ << PrintQueryPlan(statement);
    }
  }

  void PrintColumns(const TDataCursor& cursor) {
    out_ << "cols";
    for (std::uint16_t number = 1; number <= ShownFieldCount(cursor); ++number)
      out_ << " " << ColumnText(cursor.FieldDefinition(number));
    out_ << "\n";
  }

  // The cols line and every record from the first; returns the number of records.
  std::size_t PrintRecords(TDataCursor& cursor) {
    PrintColumns(cursor);
    // One record buffer serves the whole loop and is overwritten by each read.
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::uint8_t> value;
    std::size_t count = 0;
    cursor.SetToBegin();
    // A zero status means a record was read; the first other status ends the loop.
    while (cursor.GetNextRecord(record) == 0) {
      String line = "row ";
      for (std::uint16_t number = 1; number <= ShownFieldCount(cursor); ++number) {
        const TFieldDefinition& field = cursor.FieldDefinition(number);
        // Clearing the buffer for each field keeps bytes of an earlier, longer value out of this
        // one. It is at least 251 bytes even for small fields.
        value.assign(std::max<std::size_t>(field.PhysicalSize, 251), 0);
        bool isNull = false;
        cursor.GetField(number, record, value, isNull);
        if (number > 1) line += " | ";
        // The contents of a BLOB are fetched with separate calls. A NULL one takes the other
        // branch, so no BLOB is opened for it.
        if (field.FieldType == kBlob && !isNull) {
          line += ValueText(field, BlobContents(cursor, number, record), false);
        } else {
          // Cuts the value back to the field's own size; otherwise the padding of the buffer would
          // show up in hexadecimal output.
          line += ValueText(field, std::span(value).first(field.PhysicalSize), isNull);
        }
      }
      out_ << line << "\n";
      ++count;
    }
    return count;
  }

  void PrintTable(const String& name) {
    TDataCursor cursor(*directory_, false);
    cursor.SetTableName(name);
    // The table name and the open modes are set before OpenCursor, which then opens the table with
    // them.
    cursor.SetReadOnly(true);
    cursor.SetInMemory(IsMemoryDirectoryName(directory_->Name()));
    cursor.OpenCursor(false);
    // Index 0 is the primary index. A key of no fields means the table has none, and the records
    // are then read in physical order.
    cursor.SetIndexPos(cursor.GetIndexDefinition(0).KeyFieldCount != 0 ? 0 : kNoIndexPos);
    const std::size_t count = PrintRecords(cursor);
    out_ << "ok TABLE " << count << "\n";
  }

  // The whole value of a BLOB field of the record; a non-zero status of the BLOB calls is raised.
  static std::vector<std::uint8_t> BlobContents(TDataCursor& cursor, std::uint16_t number,
                                                std::span<std::uint8_t> record) {
    // Adds the directory, table and field to the error, so the printed message can say which BLOB
    // failed.
    const auto check = [&](std::uint16_t status) {
      if (status == 0) return;
      RaiseError(status, "", "", cursor.GetProperDataDirectoryName(), cursor.TableName(),
                 cursor.FieldDefinition(number).FieldName, "", "");
    };
    std::int32_t size = 0;
    // Opening the BLOB also delivers its size, which the buffer for the contents is made from.
    check(cursor.OpenBlob(number, record, 0, false, false, size));
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    // The status of the read is kept back until FreeBlob has run, so the BLOB is released even
    // when reading failed. If both calls fail, the error of FreeBlob is the one raised.
    const std::uint16_t status = cursor.GetBlob(number, record, 0, size, contents, read, false);
    check(cursor.FreeBlob(number, record, false));
    check(status);
    return contents;
  }

  const TSqlDriverOptions& options_;
  std::ostream& out_;
  TDataDirectory* directory_ = nullptr;
  TParameterSet parameters_;
  bool failed_ = false;
};

} // namespace

String SqlDriverHelp() { return kHelp; }

// Splits at the first colon only, because values may contain more: "time:10:20:30" is type time
// with value "10:20:30". On failure the error text names the whole argument and the set is
// unchanged.
bool AddDriverParameter(std::string_view text, TParameterSet& set, String& error) {
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  const auto bad = [&] {
    error = "bad --param '" + String(text) + "'";
    return false;
  };
  if (colon == std::string_view::npos) return bad();
  // For null the part after the colon is a type name, not a value: "null:i32" is a NULL integer.
  if (name == "null") {
    const TTypeName* type = FindParameterType(value);
    if (type == nullptr) return bad();
    // A NULL BLOB has its own call that needs only the subtype.
    if (type->Type == kBlob) set.AddNullBlob(type->SubType);
    else set.AddNull(type->Type, type->SubType, 1, 0);
    return true;
  }
  const TTypeName* type = FindParameterType(name);
  return type != nullptr && AddValue(*type, value, set) ? true : bad();
}

// Fills the options from the command line. A false return comes with an error text, and the
// options may then be partly filled. Help ends the parsing at once with true, so the arguments
// after it are not checked and the directory may be missing.
bool ParseSqlDriverArguments(std::span<const std::string_view> arguments, TSqlDriverOptions& options, bool& help,
                             String& error) {
  help = false;
  std::vector<std::string_view> positional;
  // This set only tests and counts the parameters, so a bad value is reported before the engine
  // starts. The options keep the text, and Run parses it again.
  TParameterSet check;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view arg = arguments[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    }
    // Only two dashes make an option. Apart from -h, an argument with a single dash is taken as
    // the directory or file.
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--script") options.Script = true;
    else if (arg == "--live") options.Live = true;
    else if (arg == "--app-tables") options.AppTables = true;
    else if (arg == "--parse") options.Parse = true;
    else if (arg == "--plan") options.Plan = true;
    else {
      if (i + 1 >= arguments.size()) {
        error = "option " + String(arg) + " lacks its value";
        return false;
      }
      // The next argument is the value whatever it looks like: "--password --live" sets the
      // password "--live" and does not switch on live results.
      const std::string_view value = arguments[++i];
      if (arg == "--param") {
        if (!AddDriverParameter(value, check, error)) return false;
        options.Params.emplace_back(value);
      } else if (arg == "--repeat") {
        // Zero is allowed and means prepare without executing.
        if (!ParseNumber(value, options.Repeat) || options.Repeat < 0) {
          error = "bad --repeat '" + String(value) + "'";
          return false;
        }
      } else if (arg == "--max-rows") {
        std::int32_t rows = 0;
        if (!ParseNumber(value, rows)) {
          error = "bad --max-rows '" + String(value) + "'";
          return false;
        }
        // Assigned only when the option is given, so RunPiece can tell "not set" from a number and
        // then leaves SetMaxNumOfRows uncalled.
        options.MaxRows = rows;
      } else if (arg == "--password") {
        options.Passwords.emplace_back(value);
      } else if (arg == "--table") {
        options.Table = String(value);
      } else {
        error = "unknown option " + String(arg);
        return false;
      }
    }
  }
  if (positional.empty() || positional.size() > 2) {
    error = "DIRECTORY and at most one FILE are expected";
    return false;
  }
  options.Directory = positional[0];
  if (positional.size() == 2) options.File = positional[1];
  // The limit covers the whole text, not each statement. The message spells the number out, so it
  // has to follow a change of the constant.
  if (check.Count() > kMaxStatementParameters) {
    error = "at most 1024 --param values";
    return false;
  }
  return true;
}

// Cuts the text at semicolon tokens and keeps each piece as written, with its blanks and comments:
// "A;;B" gives "A" and "B". The semicolons belong to no piece.
std::vector<String> SplitStatements(std::string_view text) {
  std::vector<String> pieces;
  std::size_t start = 0;
  // Tells whether the current piece holds a token other than a semicolon. Without one, cut drops
  // the piece.
  bool hasToken = false;
  const auto cut = [&](std::size_t end) {
    if (hasToken) pieces.emplace_back(text.substr(start, end - start));
    hasToken = false;
  };
  // Each pass tokenizes from `offset` on; a string constant that lacks its quote ends its piece with its line and
  // the next pass goes on after that line.
  for (std::size_t offset = 0;;) {
    // Each pass needs a new parser, since its text starts at a different offset. The positions it
    // reports count from there, so offset is added to get a position in the whole text.
    TExpressionParser parser;
    parser.ErrorCode = NOVRIX_SQLPARSE;
    try {
      parser.SetExpression(text.substr(offset));
      for (parser.NextToken(); parser.TokenKind() != 0; parser.NextToken()) {
        if (parser.CheckToken(';')) {
          cut(offset + parser.GetCurPos());
          start = offset + parser.GetCurPos() + 1;
        } else {
          hasToken = true;
        }
      }
      cut(text.size());
      return pieces;
    } catch (const ENOVRIXEngineError& error) {
      // Preparing the piece reports what the tokenizer found; an unterminated comment or name takes the rest.
      hasToken = true;
      // Looks for the end of the line in which the tokenizer stopped. For "SELECT 'a", a line end
      // and "SELECT 1", the first line becomes a piece that fails when prepared, and the second is
      // still run.
      const std::size_t lineEnd = text.find_first_of("\r\n", offset + parser.GetCurPos());
      if (!std::string_view(error.TextContext()).starts_with("Missing single quote") || lineEnd == text.npos) {
        cut(text.size());
        return pieces;
      }
      // The cut comes before start moves, as it reads start. The new offset lies past the line end
      // just found, so each pass begins further on and the loop ends.
      cut(lineEnd + 1);
      start = offset = lineEnd + 1;
    }
  }
}

String EscapeDriverText(std::string_view text, bool quoted) {
  // Quoted texts escape their double quotes as well; naming the back slash again escapes nothing more.
  return qv::EscapeToolText(text, quoted ? '"' : '\\');
}

// Builds NAME:TYPE for the cols line. A name that is not plain is put in double quotes, so a blank
// or colon in it cannot be mistaken for a separator.
String ColumnText(const TFieldDefinition& field) {
  const String name = IsPlainName(field.FieldName) ? EscapeDriverText(field.FieldName, false)
                                                   : "\"" + EscapeDriverText(field.FieldName, true) + "\"";
  String type;
  // The subtype that the printed type name already implies. A different one is appended at the
  // end: a float with subtype 5 prints as "f64/5", while money needs no suffix.
  std::uint8_t expectedSubType = 0;
  switch (field.FieldType) {
  case kString: type = "str(" + std::to_string(field.Size) + ")"; break;
  case kDate: type = "date"; break;
  case kTime: type = "time"; break;
  case kTimeStamp: type = "ts"; break;
  case kBoolean: type = "bool"; break;
  case kSmallInt: type = "i16"; break;
  case kWord: type = "word"; break;
  case kInteger:
    type = field.SubType == kAutoInc ? "autoinc" : "i32";
    expectedSubType = field.SubType == kAutoInc ? kAutoInc : 0;
    break;
  case kLargeInt: type = "i64"; break;
  case kFloat:
    type = field.SubType == kMoney ? "money" : "f64";
    expectedSubType = field.SubType == kMoney ? kMoney : 0;
    break;
  case kBCD: type = "bcd(" + std::to_string(field.Decimals) + ")"; break;
  case kBytes: type = "bytes(" + std::to_string(field.Size) + ")"; break;
  case kVarBytes: type = "varbytes(" + std::to_string(field.Size) + ")"; break;
  case kBlob:
    // Known BLOB subtypes are expected and print without a suffix, so 0 and kBinary both show as
    // "blob". For an unknown one the expected value falls back to 0, which makes the code visible,
    // as in "blob/99".
    expectedSubType = field.SubType;
    if (field.SubType == kMemo) type = "memo";
    else if (field.SubType == kGraphic) type = "graphic";
    else if (field.SubType == 0 || field.SubType == kBinary) type = "blob";
    else {
      type = "blob";
      expectedSubType = 0;
    }
    break;
  // Returns directly, so an unknown type is shown by its code alone, without a subtype.
  default: return name + ":t" + std::to_string(field.FieldType);
  }
  if (field.SubType != expectedSubType) type += "/" + std::to_string(field.SubType);
  return name + ":" + type;
}

// Formats the raw bytes of a field by its type. For a NULL the bytes are not looked at.
String ValueText(const TFieldDefinition& field, std::span<const std::uint8_t> value, bool isNull) {
  if (isNull) return "NULL";
  char text[64];
  switch (field.FieldType) {
  case kString: {
    // The text ends at the first zero byte, or fills the whole value if there is none.
    const auto end = std::find(value.begin(), value.end(), 0);
    String quoted = "'";
    // Escaping comes first, then single quotes are doubled: it's is printed as 'it''s'.
    for (char c : EscapeDriverText(String(value.begin(), end), false)) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
  }
  case kDate: return DateText(Load<std::int32_t>(value));
  case kTime: return TimeText(Load<std::int32_t>(value));
  case kTimeStamp: {
    const qv::TTimeStamp stamp = qv::MSecsToTimeStamp(Load<double>(value));
    return DateText(stamp.Date) + " " + TimeText(stamp.Time);
  }
  case kBoolean: return Load<std::uint16_t>(value) != 0 ? "TRUE" : "FALSE";
  case kSmallInt: return std::to_string(Load<std::int16_t>(value));
  case kWord: return std::to_string(Load<std::uint16_t>(value));
  case kInteger: return std::to_string(Load<std::int32_t>(value));
  case kLargeInt: return std::to_string(Load<std::int64_t>(value));
  case kFloat:
    // Fifteen significant digits are what a double reliably keeps, so 0.1 prints as 0.1 without
    // trailing noise.
    std::snprintf(text, sizeof text, "%.15g", Load<double>(value));
    return text;
  case kBCD: {
    const std::int64_t units = qv::TBCDToCurr(Load<qv::TBcd>(value)).Units();
    // Subtracting in unsigned arithmetic gives the magnitude even of the smallest 64-bit value,
    // whose negation would overflow as a signed number.
    const std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    String digits = std::to_string(magnitude / 10000);
    if (field.Decimals > 0) {
      // The remainder is padded to four digits and then cut, not rounded, to the field's decimals.
      // For -12.5 with two decimals the magnitude is 125000: whole 12, remainder "5000", cut to
      // "50", printed as -12.50. The sign is added separately, because a whole part of 0 would
      // lose it.
      std::snprintf(text, sizeof text, "%04" PRIu64, magnitude % 10000);
      digits += "." + String(text).substr(0, std::min<std::size_t>(field.Decimals, 4));
    }
    return (units < 0 ? "-" : "") + digits;
  }
  // Bytes and BLOBs end up here, and so do memos, whose text is therefore shown in hexadecimal.
  default: return Hex(value);
  }
}

// Counts fields from the first up to the first hidden one, so a visible field after a hidden one
// is not shown. Field numbers start at 1, hence the added 1 in the test.
std::uint16_t ShownFieldCount(const TDataCursor& cursor) {
  std::uint16_t count = 0;
  while (count < cursor.FieldCount() && !cursor.FieldDefinition(count + 1u).Hidden) ++count;
  return count;
}

bool RunSqlDriver(const TSqlDriverOptions& options, std::string_view text, std::ostream& out) {
  return TDriverRun(options, out).Run(text);
}

} // namespace novrix
