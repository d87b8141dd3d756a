// The novrix-sql driver: its scripts print exactly their expected output, usage errors exit with 2, and the
// parameter, column and value texts follow the grammar of its --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/os/scratch_folder.h"
#include "platform/os/testing/scenario_files.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "tools/novrix-sql/sql_driver.h"

namespace novrix {
namespace {

using qv::testing::ReadWholeFile;
using qv::testing::RunCommand;

// The scripts of the folder (without ".sql").
std::vector<std::string> Scripts() {
  std::vector<std::string> names;
  // A missing scripts folder throws here instead of giving an empty list, so the suite cannot
  // shrink to nothing unnoticed. Other entries, such as the ".expected" files, are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(QV_SQL_SCRIPTS)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".sql")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    names.push_back(stem);
  }
  // The directory is iterated in no specified order; sorting gives the test cases the same order
  // on each run.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the script with the arguments of its first line ("/* novrix-sql ARGS */") in a fresh folder named ".".
std::string RunScript(const std::string& name, int& status) {
  const std::string path = std::string(QV_SQL_SCRIPTS) + "/" + name + ".sql";
  std::string arguments = ReadWholeFile(path);
  arguments = arguments.substr(0, arguments.find('\n'));
  arguments = arguments.substr(std::strlen("/* novrix-sql"), arguments.size() - std::strlen("/* novrix-sql */"));
  // Declared before the command so that the folder lasts until the driver has finished in it.
  qv::TScratchFolder folder("novrix-sql-script");
  // Because of the cd, the database is named "." and the scratch folder's changing path stays out
  // of the command's directory argument. Paths to the script and the program must remain valid
  // after the cd. The arguments are left unquoted for the shell to split, and 2>&1 makes error
  // output part of the compared text.
  return RunCommand("cd \"" + folder.Path() + "\" && \"" + QV_NOVRIX_SQL + "\" " + arguments + " . \"" + path +
                        "\" 2>&1",
                    status);
}

class SqlScript : public ::testing::TestWithParam<std::string> {};

// A script whose output has an error line (E or X) exits 1, else 0.
TEST_P(SqlScript, PrintsItsExpectedOutput) {
  int status = -1;
  const std::string output = RunScript(GetParam(), status);
  const std::string expected = ReadWholeFile(std::string(QV_SQL_SCRIPTS) + "/" + GetParam() + ".expected");
  EXPECT_EQ(output, expected);
  // Matches a line that starts with a code or X, a space and a quote, such as E11949 "...". The
  // expected exit status is derived from the expected file, so it does not depend on what the
  // driver just printed.
  const bool failed = std::regex_search(expected, std::regex("(^|\n)(E[0-9]+|X) \""));
  EXPECT_EQ(WEXITSTATUS(status), failed ? 1 : 0);
}

// The script's stem becomes the test name, so it has to be unique and made of characters that
// GoogleTest accepts in names: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shipped, SqlScript, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(SqlDriverTool, UsageErrorsExitWithTwo) {
  // Covers a missing directory, too many operands, unknown or incomplete options, and parameter
  // values outside their type, such as 70000 for i16 or 30 February.
  const char* cases[] = {"", "--script", "a b c", "--param i16:70000 .", "--param nope:1 .", "--param str .",
                         "--repeat x .", "--frob .", "--param date:2003-02-30 .", "--param bool:yes ."};
  for (const char* arguments : cases) {
    int status = -1;
    // Input comes from /dev/null so that a command line accepted by mistake meets the end of its
    // input instead of waiting for a terminal.
    RunCommand(std::string("\"") + QV_NOVRIX_SQL + "\" " + arguments + " </dev/null 2>/dev/null", status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << arguments;
  }
}

TEST(SqlDriverTool, HelpPrintsTheGrammar) {
  int status = -1;
  const std::string help = RunCommand(std::string("\"") + QV_NOVRIX_SQL + "\" --help", status);
  EXPECT_EQ(status, 0);
  // Looks for key phrases, not the whole text, so the help can be reworded around them.
  for (const char* piece : {"novrix-sql [options] DIRECTORY [FILE]", "--param TYPE:VALUE", "--app-tables",
                            "--table NAME", "ok <KIND> <n>", "E<code> \"<message>\"", "query <index> <KIND>"})
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
}

TEST(SqlDriverText, EscapesFollowTheGrammar) {
  // With true, the quote is escaped along with the backslash, and bytes outside printable ASCII
  // become \x and two upper-case hex digits. With false, as below, the quote stays as it is.
  EXPECT_EQ(EscapeDriverText("a\"b\\c\x01\xE9~", true), "a\\\"b\\\\c\\x01\\xE9~");
  EXPECT_EQ(EscapeDriverText("a\"b", false), "a\"b");
}

// Derives the physical size from type and size, as the text functions get a complete definition
// that way. Number and offset keep their defaults.
TFieldDefinition Field(std::string name, std::uint8_t type, std::uint8_t subType = 0, std::uint8_t size = 0,
                       std::uint8_t decimals = 0) {
  TFieldDefinition field;
  field.FieldName = std::move(name);
  field.FieldType = type;
  field.SubType = subType;
  field.Size = size;
  field.Decimals = decimals;
  field.PhysicalSize = PhysicalFieldSize(type, size);
  return field;
}

TEST(SqlDriverText, ColumnsNameTheirTypes) {
  // The subtype can select another name, as 6/29 does for autoinc and 7/21 for money. One without
  // a name of its own is appended, as in blob/24 and str(3)/31, and a type without a name prints
  // as t14. Column names that are not plain identifiers are quoted and escaped.
  const std::pair<TFieldDefinition, const char*> cases[] = {
      {Field("NAME", 1, 0, 20), "NAME:str(20)"},
      {Field("D", 2), "D:date"},
      {Field("T", 10), "T:time"},
      {Field("TS", 11), "TS:ts"},
      {Field("B", 4), "B:bool"},
      {Field("S", 5), "S:i16"},
      {Field("W", 12), "W:word"},
      {Field("I", 6), "I:i32"},
      {Field("ID", 6, 29), "ID:autoinc"},
      {Field("L", 18), "L:i64"},
      {Field("F", 7), "F:f64"},
      {Field("M", 7, 21), "M:money"},
      {Field("BC", 8, 0, 0, 2), "BC:bcd(2)"},
      {Field("BY", 9, 0, 4), "BY:bytes(4)"},
      {Field("VB", 15, 0, 8), "VB:varbytes(8)"},
      {Field("ME", 3, 22), "ME:memo"},
      {Field("BL", 3, 0), "BL:blob"},
      {Field("BI", 3, 23), "BI:blob"},
      {Field("G", 3, 26), "G:graphic"},
      {Field("FM", 3, 24), "FM:blob/24"},
      {Field("FC", 1, 31, 3), "FC:str(3)/31"},
      {Field("X", 14), "X:t14"},
      {Field("two words", 6), "\"two words\":i32"},
      {Field("say\"", 6), "\"say\\\"\":i32"},
      {Field("_x1", 6), "_x1:i32"},
  };
  for (const auto& [field, text] : cases) EXPECT_EQ(ColumnText(field), text);
}

template <class T>
std::vector<std::uint8_t> Raw(const T& value) {
  // Copies the value's bytes in the machine's own order, so T has to be trivially copyable.
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

TEST(SqlDriverText, ValuesPrintInTheirForms) {
  const std::int32_t day = qv::DateTimeToTimeStamp(qv::EncodeDate(2003, 5, 1)).Date;
  // The time part is in milliseconds: (10 * 3600 + 1) * 1000 + 250 = 36001250, which is
  // 10:00:01.250 on the given day.
  const double stamp = qv::TimeStampToMSecs(qv::TTimeStamp{(10 * 3600 + 1) * 1000 + 250, day});
  struct Case {
    TFieldDefinition Field;
    std::vector<std::uint8_t> Value;
    const char* Text;
  };
  const std::string text = "it's a\\b";
  std::vector<std::uint8_t> textBytes(text.begin(), text.end());
  // A CHAR(20) value takes 21 bytes, the text being followed by zeros. The printed form has to end
  // at the first zero and not show the padding.
  textBytes.resize(21, 0);
  // Text doubles both the apostrophe and the backslash. Currency units are ten-thousandths, so
  // -12300 is -1.23 and 70000 is 7.
  const Case cases[] = {
      {Field("S", 1, 0, 20), textBytes, "'it''s a\\\\b'"},
      {Field("D", 2), Raw(day), "2003-05-01"},
      {Field("T", 10), Raw(std::int32_t{(23 * 3600 + 59 * 60 + 58) * 1000 + 7}), "23:59:58.007"},
      {Field("TS", 11), Raw(stamp), "2003-05-01 10:00:01.250"},
      {Field("B", 4), Raw(std::uint16_t{1}), "TRUE"},
      {Field("B", 4), Raw(std::uint16_t{0}), "FALSE"},
      {Field("I", 5), Raw(std::int16_t{-5}), "-5"},
      {Field("W", 12), Raw(std::uint16_t{65535}), "65535"},
      {Field("I", 6), Raw(std::int32_t{-7}), "-7"},
      {Field("L", 18), Raw(std::int64_t{1} << 40), "1099511627776"},
      {Field("F", 7), Raw(0.1), "0.1"},
      {Field("M", 7, 21), Raw(1.25), "1.25"},
      {Field("BC", 8, 0, 0, 2), Raw(qv::CurrToTBCD(qv::Currency::FromUnits(-12300), 2)), "-1.23"},
      {Field("BC", 8, 0, 0, 0), Raw(qv::CurrToTBCD(qv::Currency::FromUnits(70000), 0)), "7"},
      {Field("BY", 9, 0, 3), {0x01, 0xAB, 0x00}, "x'01AB00'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueText(c.Field, c.Value, false), c.Text) << c.Text;
  // The null flag outranks the bytes: the value holds 5, yet NULL is printed.
  EXPECT_EQ(ValueText(Field("I", 6), Raw(std::int32_t{5}), true), "NULL");
}

TEST(SqlDriverText, ParametersTakeTheirTypesAndRefuseBadValues) {
  const char* good[] = {"str:", "str:Smith", "memo:long text", "bytes:00FF", "blob:", "i16:-32768", "word:65535",
                        "i32:7", "i64:-9000000000", "f64:2.5e3", "money:1.25", "bcd:-12.3400", "bool:TRUE",
                        "date:2003-05-01", "time:23:59:59", "time:00:00:00.250", "ts:2003-05-01T10:00:00.001",
                        "null:str", "null:memo", "null:ts"};
  // Several of these are near misses of the accepted forms: 32768 is one past i16, bcd has five
  // decimals where four pass, bool is in lower case, ts has a space where T belongs, and bytes has
  // an odd number of hex digits.
  const char* bad[] = {"str", "x:1", "i16:32768", "word:-1", "i32:1.5", "f64:abc", "bcd:1.23456", "bool:true",
                       "date:2003-5-1", "time:24:00:00", "ts:2003-05-01 10:00:00", "bytes:ABC", "null:nope"};
  TParameterSet set;
  String error;
  for (const char* text : good) EXPECT_TRUE(AddDriverParameter(text, set, error)) << text;
  EXPECT_EQ(set.Count(), std::size(good));
  for (const char* text : bad) EXPECT_FALSE(AddDriverParameter(text, set, error)) << text;
}

// Each parameter's definition is the image of its type, sizes and slot offset (what the statement reads), and its
// slot holds the flag and the value's record form; 20 of them, so that the set's images move twice as it grows and
// every definition must still point at its own.
TEST(SqlDriverText, ParameterDefinitionsAndSlotsFollowEachValue) {
  struct Case {
    const char* Text;
    std::uint8_t Type;
    std::uint8_t SubType;
    std::uint8_t Size;
    std::uint8_t Decimals;
    bool Present;
    std::vector<std::uint8_t> Value; // the slot's bytes after the flag (a BLOB's: its length only)
  };
  // An empty string still has size 1 and a slot of two zeros, and a null parameter has a cleared
  // flag and zeroed bytes. Numbers are stored low byte first, so -2 as i16 is FE FF. The BLOB
  // entry compares just its length, 2.
  const Case cases[] = {
      {"str:Smith", 1, 0, 5, 0, true, {'S', 'm', 'i', 't', 'h', 0}},
      {"str:", 1, 0, 1, 0, true, {0, 0}},
      {"i32:7", 6, 0, 0, 0, true, {7, 0, 0, 0}},
      {"i16:-2", 5, 0, 0, 0, true, {0xFE, 0xFF}},
      {"word:65535", 12, 0, 0, 0, true, {0xFF, 0xFF}},
      {"bool:TRUE", 4, 0, 0, 0, true, {1, 0}},
      {"bytes:00FF", 9, 0, 2, 0, true, {0x00, 0xFF}},
      {"null:i32", 6, 0, 1, 0, false, {0, 0, 0, 0}},
      {"blob:0102", 3, 0, 0, 0, true, {2, 0, 0, 0}},
      {"null:str", 1, 0, 1, 0, false, {0, 0}},
  };
  TParameterSet set;
  String error;
  // Holds pointers into cases, in the order of adding, so that the result can be compared by index
  // across both rounds.
  std::vector<const Case*> added;
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      ASSERT_TRUE(AddDriverParameter(c.Text, set, error)) << c.Text;
      added.push_back(&c);
    }
  set.NameLast("LAST");
  ASSERT_EQ(set.Count(), added.size());
  // Recomputes where each slot begins: one flag byte, then the physical size of the value, with no
  // gap before the next slot.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < added.size(); ++i) {
    const Case& c = *added[i];
    TFieldDefinition expected;
    expected.FieldNumber = static_cast<std::uint16_t>(i + 1);
    expected.FieldType = c.Type;
    expected.SubType = c.SubType;
    expected.Size = c.Size;
    expected.Decimals = c.Decimals;
    // A BLOB's slot has a fixed size of its own and does not follow from type and size as for the
    // other types.
    expected.PhysicalSize =
        c.Type == 3 ? static_cast<std::uint8_t>(kBlobParameterSlotSize) : PhysicalFieldSize(c.Type, c.Size);
    expected.PhysicalDecimals = c.Decimals;
    expected.Offset = static_cast<std::uint16_t>(offset);
    // NameLast was called once, after the last value was added, so the earlier definitions keep an
    // empty name.
    if (i + 1 == added.size()) expected.FieldName = "LAST";
    TFieldImage image{};
    EncodeFieldDefinition(expected, image);
    // Compares the encoded image as a whole, reached through the set's pointer, so a pointer left
    // at an old place or a wrong offset shows up here.
    EXPECT_EQ(*set.Definitions()[i], image) << i << " " << c.Text;
    const auto buffer = set.Buffer();
    // Asserted so that the reads of the flag and the value below stay inside the buffer.
    ASSERT_LE(offset + 1 + expected.PhysicalSize, buffer.size()) << c.Text;
    EXPECT_EQ(buffer[offset], c.Present ? 1 : 0) << c.Text;
    const auto value = buffer.subspan(offset + 1, c.Value.size());
    EXPECT_TRUE(std::equal(value.begin(), value.end(), c.Value.begin())) << i << " " << c.Text;
    offset += 1 + expected.PhysicalSize;
  }
  EXPECT_EQ(set.Buffer().size(), offset);
  // A refused value names itself in the error; an accepted one leaves the set one longer.
  EXPECT_FALSE(AddDriverParameter("i16:40000", set, error));
  EXPECT_NE(error.find("i16:40000"), String::npos) << error;
  // The refused value has added neither a definition nor a count.
  EXPECT_EQ(set.Count(), added.size());
}

TEST(SqlDriverText, TheTextSplitsAtSemicolonTokensOnly) {
  // A piece keeps its surrounding spaces, as " ROLLBACK" shows, while pieces of nothing but spaces
  // or comments are dropped. Semicolons inside quotes or comments do not split, and an unclosed
  // quote takes in the rest of the text.
  const std::pair<const char*, std::vector<String>> cases[] = {
      {"COMMIT; ROLLBACK", {"COMMIT", " ROLLBACK"}},
      {"COMMIT;", {"COMMIT"}},
      {"; ;/* ; */;", {}},
      {"SELECT ';' FROM \"a;b\" /* ; */ ;x", {"SELECT ';' FROM \"a;b\" /* ; */ ", "x"}},
      {"SELECT 'open; ROLLBACK", {"SELECT 'open; ROLLBACK"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(SplitStatements(text), pieces) << text;
}

} // namespace
} // namespace novrix
