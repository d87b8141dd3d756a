// Importing and exporting delimited text: the lines an import appends or refuses, the field-name line, files read
// in chunks, the exact text an export writes, a round trip through every field type, a CSV reader on the export,
// and the lock and file given back when an export fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/tests/maintenance_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"

namespace novrix::testing {
namespace {

using ::testing::HasSubstr;

// Field type codes beside those of the storage layer.
constexpr std::uint8_t kDate = 2;
constexpr std::uint8_t kBoolean = 4;
constexpr std::uint8_t kSmallInt = 5;
constexpr std::uint8_t kFloat = 7;
constexpr std::uint8_t kTime = 10;
constexpr std::uint8_t kTimeStamp = 11;
constexpr std::uint8_t kWord = 12;
constexpr std::uint8_t kLargeInt = 18;

// Records the reported percents in order; its address is handed to the cursor as the user value,
// so it must outlive the import or export.
struct ProgressLog {
  std::vector<std::uint16_t> percents;
  static bool Report(std::uintptr_t user, TDataCursor&, std::uint16_t percent) {
    reinterpret_cast<ProgressLog*>(user)->percents.push_back(percent);
    return true;
  }
};

// Fixture for import and export. Text goes in and out through files in the test folder, and Rows
// and FailureOf turn table contents and engine errors into strings, so a case can be written as a
// line of a table.
class TableImport : public MaintenanceFixture {
protected:
  void WriteText(const std::string& name, const std::string& text) const {
    // Binary mode keeps CR and LF as they are in the string. The stream is a temporary and is
    // closed at the end of the statement, so the file is complete before an import opens it.
    std::ofstream(folder_ + name, std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) const { return Files().at(name); }

  // The call table (Number, Name, Memo) open and empty.
  TDataCursor& EmptyCalls(const std::string& name = "Calls") {
    Create(name, CallSpec(true));
    return Open(name);
  }

  // The pointers lead into the cursor's own field definitions, so they must not be used after the
  // cursor is gone.
  static std::vector<const TFieldDefinition*> AllFields(TDataCursor& cursor) {
    std::vector<const TFieldDefinition*> fields;
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) fields.push_back(&cursor.FieldDefinition(n));
    return fields;
  }

  void Import(TDataCursor& cursor, const std::string& file, bool names = false,
              std::vector<const TFieldDefinition*> fields = {}) {
    // Without a field-name line the columns need a list, and all fields in table order is the
    // default. With one, the caller's list is passed on as it is.
    if (fields.empty() && !names) fields = AllFields(cursor);
    cursor.ImportTable(folder_ + file, ',', fields, "yyyy-mm-dd", "hh:mm:ss", '.', names, false);
  }
  void Export(TDataCursor& cursor, const std::string& file, bool names = false) {
    // Dates, times and the decimal sign are written in the same form that Import reads, which the
    // round trip tests depend on.
    cursor.ExportTable(folder_ + file, ',', AllFields(cursor), "yyyy-mm-dd", "hh:mm:ss", '.', names, false);
  }

  // "Number Name [memo]" of every record in physical order; null as "-".
  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    for (std::vector<std::uint8_t> record : ReadRecords(cursor, 255)) {
      std::array<std::uint8_t, 251> value{};
      bool isNull = false;
      cursor.GetField(1, record, value, isNull);
      std::int32_t number = 0;
      std::memcpy(&number, value.data(), sizeof number);
      std::string row = isNull ? "-" : std::to_string(number);
      // Zeros the buffer so the name read next ends in a NUL whatever the number left there.
      value.fill(0);
      cursor.GetField(2, record, value, isNull);
      row += " " + (isNull ? std::string("-") : std::string(reinterpret_cast<const char*>(value.data())));
      // For the memo just the null flag is used; its text is not compared.
      cursor.GetField(3, record, value, isNull);
      if (!isNull) row += " [memo]";
      rows.push_back(row);
    }
    return rows;
  }

  // The engine error of the body as "code text", "" for none.
  static std::string FailureOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const ENOVRIXEngineError& e) {
      return std::to_string(e.ErrorCode()) + " " + std::string(e.TextContext()) +
             (e.FieldContext().empty() ? "" : " @" + std::string(e.FieldContext()));
    }
    return "";
  }
};

// Ends in the space FailureOf puts after the code, so the expected message can be appended
// directly.
const std::string kImportError = std::to_string(NOVRIX_IMPORTERROR) + " ";

TEST_F(TableImport, LinesBecomeRecordsUntilTheFirstFault) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
    std::string failure;
  };
  // A fault ends the import at its line, and the records of the lines before it stay, so most
  // failing cases still expect "1 Ada". The text with the NUL is built with its length, 14,
  // because a plain C string would end at the NUL and the case would test a shorter file.
  const Case cases[] = {
      {"crlf, last line without an end", "1,Ada\r\n2,Bob", {"1 Ada", "2 Bob"}, ""},
      {"lf alone ends a line", "1,Ada\n2,Bob\n", {"1 Ada", "2 Bob"}, ""},
      {"empty lines are skipped", "\r\n1,Ada\r\n\r\n\n2,Bob\r\n", {"1 Ada", "2 Bob"}, ""},
      {"fewer columns keep the defaults", "1\r\n,Bob\r\n", {"1 -", "- Bob"}, ""},
      {"quoted values keep delimiters and doubled quotes", "1,\"Ann \"\"A\"\", Lee\"\r\n2,'B, c'\r\n",
       {"1 Ann \"A\", Lee", "2 B, c"}, ""},
      {"a BLOB column imports as null", "1,Ada,some memo text\r\n", {"1 Ada"}, ""},
      {"more columns than fields", "1,Ada\r\n2,Bob,memo,extra\r\n", {"1 Ada"},
       kImportError + "Invalid number of fields in import data"},
      {"carriage return without line feed", "1,Ada\r\n2,Bob\r3,Cyd\r\n", {"1 Ada"},
       kImportError + "Missing line feed after carriage return in import data"},
      {"carriage return at the end of the file", "1,Ada\r", {}, kImportError +
       "Missing line feed after carriage return in import data"},
      {"a value that does not convert", "1,Ada\r\nten,Bob\r\n", {"1 Ada"},
       kImportError + "Invalid data value in import data @Number"},
      {"embedded NUL", std::string("1,Ada\r\n2,B\0b\r\n", 14), {"1 Ada"},
       kImportError + "Embedded NULL (0x00) found in import data"},
      {"unterminated quote", "1,Ada\r\n2,\"Bob\r\n", {"1 Ada"},
       kImportError + "Missing double quote after 'Bob' in import data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cursors are dropped before their files are removed, so each case starts with an empty
    // folder and a new table.
    cursors_.clear();
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    TDataCursor& calls = EmptyCalls();
    WriteText("in.txt", c.text);
    EXPECT_EQ(FailureOf([&] { Import(calls, "in.txt"); }), c.failure);
    EXPECT_EQ(Rows(calls), c.rows);
    // Checked after the failing cases too: a refused line must not leave the table or its indexes
    // half changed.
    EXPECT_TRUE(CheckTableInvariants(calls).empty());
  }
}

TEST_F(TableImport, TheFieldNameLineSelectsAndOrdersTheColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
    std::string failure;
  };
  // Two spaces, because this error has no text: FailureOf writes the code, a space, an empty text
  // and then " @Phone".
  const std::string unknown = std::to_string(NOVRIX_OUTOFRANGE) + "  @Phone";
  // In the second case the name line has an empty name in the middle and a blank after NUMBER: the
  // column of the empty name is skipped, so x goes nowhere, and the blank does not count. A bad
  // name line fails before any record is appended.
  const Case cases[] = {
      {"names in another order", "Name,Number\r\nAda,1\r\nBob,2\r\n", {"1 Ada", "2 Bob"}, ""},
      {"names in any case, one column skipped", "name,,NUMBER \r\nAda,x,1\r\n", {"1 Ada"}, ""},
      {"a name that is no field", "Name,Phone\r\nAda,1\r\n", {}, unknown},
      {"an empty first line", "\r\nAda,1\r\n", {}, kImportError + "No fields specified for import data"},
      {"more columns than names", "Name\r\nAda,1\r\n", {}, kImportError + "Invalid number of fields in import data"},
      {"an empty file", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cursors_.clear();
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    TDataCursor& calls = EmptyCalls();
    WriteText("in.txt", c.text);
    // The caller's list is one entry long: the names line must not write past it.
    const TFieldDefinition* single[] = {&calls.FieldDefinition(1)};
    // The list passed in holds just Number, yet Name is filled as well, so the names in the file
    // decide and not the list.
    EXPECT_EQ(FailureOf([&] { Import(calls, "in.txt", true, {single[0]}); }), c.failure);
    EXPECT_EQ(Rows(calls), c.rows);
  }
}

TEST_F(TableImport, RefusesNoFieldsAndDelimitersThatCannotBeToldApart) {
  TDataCursor& calls = EmptyCalls();
  WriteText("in.txt", "1,Ada\r\n");
  const std::vector<const TFieldDefinition*> none;
  // ImportTable is called directly, since the Import helper would replace an empty list by all
  // fields.
  EXPECT_EQ(FailureOf([&] { calls.ImportTable(folder_ + "in.txt", ',', none, "", "", '.', false, false); }),
            kImportError + "No fields specified for import data");
  EXPECT_EQ(FailureOf([&] { calls.ExportTable(folder_ + "out.txt", ',', none, "", "", '.', false, false); }),
            std::to_string(NOVRIX_EXPORTERROR) + " No fields specified for export data");
  // A quote or a line end as delimiter could not be told from the quoting or the line ends of the
  // format itself; the blank and NUL are refused in the same way.
  for (const char delimiter : {'"', '\r', '\n', ' ', '\0'}) {
    EXPECT_THAT(FailureOf([&] {
                  calls.ImportTable(folder_ + "in.txt", delimiter, AllFields(calls), "", "", '.', false, false);
                }),
                HasSubstr("Invalid delimiter character"));
  }
  EXPECT_EQ(ErrorOf([&] { Import(calls, "missing.txt"); }), 11010);
  // in.txt holds a good line, so a record here would mean that one of the refused imports had
  // started after all.
  EXPECT_TRUE(Rows(calls).empty());
}

// Lines of 17 bytes whose names hold a quoted CR LF, after a first line of 4 bytes: the first chunk ends between
// the quoted line feed of a line and its own end, where a line end that ignored quotes would cut it.
TEST_F(TableImport, AFileLargerThanTheBufferIsReadInChunksWithoutSplittingALine) {
  std::string text = ",ab\n";
  constexpr int kLines = 9000;
  for (int i = 0; i < kLines; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%06d,\"ab\r\ncd\"\r\n", i);
    text += line;
  }
  // These two assertions guard the layout the test rests on. At a chunk size of 65536, 3854 whole
  // lines end at byte 65522, and the chunk then ends 14 bytes into the next line, after cd and
  // before the closing quote.
  ASSERT_EQ(text.size(), 4u + 17u * kLines);
  ASSERT_EQ(text.substr(65536 - 3, 3), "\ncd");
  WriteText("big.txt", text);
  TDataCursor& calls = EmptyCalls();
  ProgressLog progress;
  calls.SetImportProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  Import(calls, "big.txt");
  const std::vector<std::string> rows = Rows(calls);
  ASSERT_EQ(rows.size(), kLines + 1u);
  EXPECT_EQ(rows.front(), "- ab");
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(rows[i + 1u], std::to_string(i) + " ab\r\ncd") << i;
  // One report for each chunk, the fraction dropped. The file has 153004 bytes; whole lines end at
  // 65522 in the first chunk (42.8) and, as the cut line is read again from its start, at 131057
  // in the second (85.6).
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{42, 85, 100}));
  EXPECT_TRUE(CheckTableInvariants(calls).empty());
}

TEST_F(TableImport, ALineLongerThanTheBufferIsRefusedAndAnEmptyFileEndsAtOneHundred) {
  TDataCursor& calls = EmptyCalls();
  // The second line is over 70000 bytes and cannot fit the buffer. The line before it is kept, and
  // the one after it is not reached.
  WriteText("long.txt", "1,Ada\r\n2,\"" + std::string(70000, 'x') + "\"\r\n3,Cyd\r\n");
  EXPECT_EQ(FailureOf([&] { Import(calls, "long.txt"); }), kImportError + "Line longer than 65536 bytes in import data");
  EXPECT_EQ(Rows(calls), (std::vector<std::string>{"1 Ada"}));

  WriteText("empty.txt", "");
  ProgressLog progress;
  calls.SetImportProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  Import(calls, "empty.txt");
  // An empty file has no size to take a share of; it still ends with a single 100.
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{100}));
  EXPECT_EQ(Rows(calls).size(), 1u);
}

// Ada, a name with quotes and a comma, a null name, and a memo: the export in name order.
class TableExport : public TableImport {
protected:
  TDataCursor& FilledCalls(const std::string& name = "Calls") {
    TDataCursor& calls = EmptyCalls(name);
    // The records are stored in the order 3, 1, 2, which is neither number nor name order, so an
    // export in the wrong order is noticed. The line with just 2 leaves name and memo null.
    WriteText("fill.txt", "3,Ada\r\n1,\"Ann \"\"Ace\"\", Lee\"\r\n2\r\n");
    Import(calls, "fill.txt");
    return calls;
  }
};

TEST_F(TableExport, WritesQuotedStringsWithDoubledQuotesInIndexOrder) {
  TDataCursor& calls = FilledCalls();
  ProgressLog progress;
  calls.SetExportProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &ProgressLog::Report);
  calls.SetIndexName("ByName");
  Export(calls, "out.txt", true);
  // The null name sorts first and is written as nothing between the commas, while strings are
  // always quoted here and numbers are not. The memo column is in the name line, but its values
  // are empty.
  EXPECT_EQ(ReadText("out.txt"), "Number,Name,Memo\r\n2,,\r\n3,\"Ada\",\r\n1,\"Ann \"\"Ace\"\", Lee\",\r\n");
  // Two of three records are 66.7 percent and reported as 66: the export drops the fraction.
  EXPECT_EQ(progress.percents, (std::vector<std::uint16_t>{33, 66, 100}));

  // Only the records the cursor reaches: a range on the primary index.
  calls.SetIndexPos(0);
  const std::int32_t low = 2;
  const std::int32_t high = 3;
  std::vector<std::uint8_t> lowRecord = Record(calls, {&low});
  std::vector<std::uint8_t> highRecord = Record(calls, {&high});
  calls.SetRange(false, lowRecord, 1, highRecord, 1);
  Export(calls, "range.txt");
  // Record 1 lies outside the range. There is no name line this time, since the helper leaves it
  // out by default.
  EXPECT_EQ(ReadText("range.txt"), "2,,\r\n3,\"Ada\",\r\n");
}

TEST_F(TableExport, ExportThenImportIntoAnEmptyCopyGivesAnEqualTable) {
  TDataCursor& calls = FilledCalls();
  Export(calls, "out.txt");
  TDataCursor& copy = EmptyCalls("Copy");
  Import(copy, "out.txt");
  std::vector<std::string> copied = Rows(copy);
  std::vector<std::string> original = Rows(calls);
  // The export follows the source's active order, and the copy stores the records as they arrive,
  // so the physical orders of the two tables may differ. Sorting leaves the contents to compare.
  std::sort(copied.begin(), copied.end());
  std::sort(original.begin(), original.end());
  EXPECT_EQ(copied, original);
}

TEST_F(TableExport, ACsvReaderReadsTheSameRowsAndColumns) {
  // Tries the interpreter with an import of csv first, so a machine without it skips the test and
  // does not fail it.
  if (std::system(QV_PYTHON " -c 'import csv' > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not installed";
  TDataCursor& calls = FilledCalls();
  calls.SetIndexPos(0);
  Export(calls, "out.txt", true);
  // The script opens the file with newline='' so that the csv module sees the CR LF itself, and
  // prints the rows as JSON, which the test can compare as one string.
  const std::string command = QV_PYTHON " -c \"import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                              "newline=''))), ensure_ascii=True))\" " +
                              folder_ + "out.txt > " + folder_ + "rows.json";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText("rows.json"),
            "[[\"Number\", \"Name\", \"Memo\"], [\"1\", \"Ann \\\"Ace\\\", Lee\", \"\"], [\"2\", \"\", \"\"], "
            "[\"3\", \"Ada\", \"\"]]\n");
}

TEST_F(TableExport, AFailedExportGivesBackTheReadLock) {
  TDataCursor& calls = FilledCalls();
  // The folder does not exist, so the output file cannot be created.
  EXPECT_NE(ErrorOf([&] { Export(calls, "no-such-folder/out.txt"); }), 0);
  EXPECT_FALSE(calls.Table()->ReadLocked());
  // Another session writes the table at once.
  TDataSession other(false);
  TDataDirectory& otherDirectory = other.OpenDataDirectory("Other", folder_, false);
  {
    TDataCursor writer(otherDirectory, false);
    writer.SetTableName("Calls");
    writer.OpenCursor(false);
    const std::int32_t number = 9;
    std::vector<std::uint8_t> record = Record(writer, {&number, "Zed"});
    writer.AppendRecord(record, false);
    // Three records from the fill and the new one.
    EXPECT_EQ(Rows(writer).size(), 4u);
    writer.CloseCursor(false);
  }
  other.CloseDataDirectory(&otherDirectory, false);
}

// Every field type that has a text form: a row of values, a row of nulls, and a row of edge values.
TEST_F(TableExport, EveryFieldTypeRoundTripsThroughTheText) {
  // Created twice, as Types and as Again, from the same definition, so field numbers and sizes
  // agree and the values can be compared byte by byte.
  TableSpec spec;
  TFieldDefinition amount = MakeField("Amount", kFieldTypeBCD);
  amount.Decimals = 2;
  spec.Fields = {MakeField("Text", kFieldTypeString, 30), MakeField("Day", kDate), MakeField("Memo", kFieldTypeBlob, 0, 22),
                 MakeField("Flag", kBoolean),     MakeField("Small", kSmallInt), MakeField("Whole", kFieldTypeInteger),
                 MakeField("Ratio", kFloat),      amount,                            MakeField("Clock", kTime),
                 MakeField("Stamp", kTimeStamp),  MakeField("Count", kWord),    MakeField("Big", kLargeInt)};
  Create("Types", spec);
  TDataCursor& types = Open("Types");
  WriteText("in.txt",
            "\"Ann \"\"A\"\", B\",2004-02-29,x,TRUE,-32768,2147483647,12.5,-1234.56,23:59:58,1999-12-31 00:00:01,"
            "65535,-9223372036854775808\r\n"
            ",,,,,,,,,,,\r\n"
            "'',1900-03-01,,FALSE,0,-1,-0.25,0.01,00:00:00,2004-01-01 12:30:00,0,9223372036854775807\r\n");
  Import(types, "in.txt");
  // Makes sure that all three lines were imported, as two tables equally short would also compare
  // as equal.
  ASSERT_EQ(ReadRecords(types, 255).size(), 3u);
  Export(types, "out.txt");
  Create("Again", spec);
  TDataCursor& again = Open("Again");
  Import(again, "out.txt");
  const auto original = ReadRecords(types, 255);
  const auto copied = ReadRecords(again, 255);
  ASSERT_EQ(copied.size(), original.size());
  for (std::size_t r = 0; r < original.size(); ++r) {
    for (std::uint16_t n = 1; n <= types.FieldCount(); ++n) {
      // Both buffers start zeroed, so bytes behind a short value are equal and do not upset the
      // comparison of the whole arrays.
      std::array<std::uint8_t, 251> a{};
      std::array<std::uint8_t, 251> b{};
      bool aNull = false;
      bool bNull = false;
      types.GetField(n, original[r], a, aNull);
      again.GetField(n, copied[r], b, bNull);
      EXPECT_EQ(aNull, bNull) << "row " << r << " field " << types.FieldDefinition(n).FieldName;
      // For a BLOB column the null flags are compared but not the bytes, since a BLOB column
      // imports as null.
      if (types.FieldDefinition(n).FieldType != kFieldTypeBlob) {
        EXPECT_EQ(a, b) << "row " << r << " field " << types.FieldDefinition(n).FieldName;
      }
    }
  }
  Export(again, "again.txt");
  // The text of the second export must equal the first, which also covers the formatting of each
  // value.
  EXPECT_EQ(ReadText("again.txt"), ReadText("out.txt"));
}

} // namespace
} // namespace novrix::testing
