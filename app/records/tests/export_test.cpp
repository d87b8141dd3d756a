/*
 * Logs calls through TQVLog, exports them with a TExport built from an options struct, and
 * compares the SQL, the file's bytes and what is left in the folder with exact expectations. The
 * fixture fixes the clock and the default format settings, so date ranges and date text come out
 * the same on any day and machine. Execute answers with the number of rows written, 0 when no call
 * matches and -1 when the target cannot be written; Failure and the recorded message boxes carry
 * the reason. Two tests also read the export back through a Python script, and skip that part when
 * Python is not available.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "app/records/qv_export.h"
#include "app/records/qv_log.h"
#include "app/records/tests/records_fixture.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/format_settings.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// The date is the whole part of the value and the time its fraction, so adding the two gives the
// moment. Without a time the result is midnight, the first moment of that day.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

// Gives nullopt for a file that cannot be opened and an empty string for an empty one, so a
// comparison can tell them apart. Binary mode keeps each "\r\n" as written.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// before an exporter looks at it. The folder must exist already; opening the stream does not make
// it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted, joined by blanks: what an export left behind.
std::string Listing(const std::string& folder) {
  // The iterator gives entries in no fixed order, so they are sorted to compare as one string.
  // Folders are listed like files, and a missing folder throws.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// Indexed by the same number that the tests cast to TExportFormat, so the order must follow that
// enum. The text is also the extension and part of the golden files' names.
const char* const kFormatNames[] = {"csv", "tsv", "html"};

// The texts are borrowed pointers, so a call made from a std::string must be used while that
// string lives.
struct LoggedCall {
  TDateTime date;
  const char* name;
  const char* number;
  std::uint16_t rings;
};

// The calls of the golden files, newest first.
const LoggedCall kGoldenCalls[] = {
    {At(2003, 3, 14, 9, 5), "SMITH JOHN", "9055551234", 4},
    {At(2003, 3, 13, 18, 30), "JONES MARY", "4165550000", 2},
    {At(2003, 3, 1), "O'BRIEN PAT", "5551212", 11},
};

// The clock stands at noon on 15 March 2003, which is what the expected ranges are worked out
// from: the last 30 days begin on 14 February.
class ExportTest : public RecordsTest {
protected:
  ExportTest() : clock(At(2003, 3, 15, 12)), scoped(clock) {}

  void SetUp() override {
    RecordsTest::SetUp();
    // The defaults are global to the process, so they are saved before they are replaced and put
    // back in TearDown; otherwise this fixture's settings would reach later tests.
    savedFormats = DefaultFormatSettings();
    SetDefaultFormatSettings(TFormatSettings{});
    OpenDirectory();
    log = std::make_unique<TQVLog>(folder, formatting, group, ui);
    log->Open();
  }
  void TearDown() override {
    // The log goes first, because it was built on the folder, formatting and ui of the base
    // fixture, which the base may take down.
    log.reset();
    SetDefaultFormatSettings(savedFormats);
    RecordsTest::TearDown();
  }

  // Adds the call through the log's own AddCall, so the export reads rows in the form in which the
  // log stores them.
  void Log(const LoggedCall& call) {
    TCallerIDInfo info;
    info.DateTime = call.date;
    info.Name = call.name;
    info.Number = call.number;
    info.Rings = call.rings;
    log->AddCall(info);
  }

  // The sort settings and FormatNames stay at the struct's own defaults. Tests with several rows
  // expect the newest call first, so they rest on those defaults.
  static exportCallsStruct Options(TExportFormat format, const std::string& path) {
    exportCallsStruct options;
    options.Range = TExportRange::erLastDays;
    options.NumDays = 30;
    options.FileFormat = format;
    options.Path = path;
    return options;
  }

  // OpenDirectory must have run, since the directory is dereferenced here. The date mask gives
  // texts such as "3/14/2003 9:05 AM", and "905" is the area code that the formatting test expects
  // to be dropped from 9055551234.
  std::unique_ptr<TExport> MakeExport(const exportCallsStruct& options) {
    return std::make_unique<TExport>(options, TExportEnvironment{formatting, *directory, "905",
                                                                 "M/d/yyyy h:mm AMPM", ui});
  }

  // The lines of the open query's SQL.
  static std::vector<std::string> SqlLines(TExport& exporter) {
    // Needs BuildSql to have run. Lines are compared one by one, so the split between "ORDER BY ",
    // the column and the direction is part of what is expected, with the trailing blank.
    std::vector<std::string> lines;
    for (int i = 0; i < exporter.Query().SQL().Count(); ++i) lines.push_back(exporter.Query().SQL()[i]);
    return lines;
  }

  // Must be declared before `scoped`, which is constructed from it; members are destroyed in
  // reverse, so the clock also outlives its scope object.
  VirtualClock clock;
  ScopedClock scoped;
  TFormatSettings savedFormats;
  // Held by pointer so that a test can close the log, delete its table and open a new one.
  std::unique_ptr<TQVLog> log;
};

TEST_F(ExportTest, TheQuerySelectsTheRangeSortedByTheChosenColumn) {
  // The calls sit on both sides of the range limits. Today counts as the first day, so 30 days
  // reach back 29 days from 15 March to 14 February: FOX at midnight is in, GRANT one second
  // earlier is out. In the same way 1000 days reach back 999 days, to 19 June 2000.
  const LoggedCall calls[] = {
      {At(2003, 3, 15, 8), "ADAMS", "111", 2},
      {At(2003, 3, 14, 23, 59, 59), "BAKER", "222", 5},
      {At(2003, 3, 11), "CLARK", "333", 1},  // midnight after 10 March: inside a range ending on 10 March
      {At(2003, 3, 1), "DAVIS", "444", 3},
      {At(2003, 2, 28, 23, 59, 59), "EVANS", "555", 4},
      {At(2003, 2, 14), "FOX", "666", 6},  // the first moment of the last 30 days
      {At(2003, 2, 13, 23, 59, 59), "GRANT", "777", 7},
      {At(2000, 6, 19, 10), "HILL", "888", 8},  // inside the last 1000 days
      {At(2000, 6, 18), "IRWIN", "999", 9},
  };
  for (const LoggedCall& call : calls) Log(call);
  // The enums are held as int so that values outside them can be cast in. With both dates given,
  // the upper limit is the day after the end date: 14 to 14 March gives <= '2003-03-15', which
  // takes BAKER at 23:59:59 but not ADAMS at 8:00 the next morning.
  struct Case {
    int range, numDays;
    TDateTime start, end;
    int sortCol;
    bool ascending;
    std::vector<std::string> sql;
    std::string numbers;
  } cases[] = {
      {0, 30, 0, 0, 0, false,
       {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-02-14'", "ORDER BY ", "DATE", "DESC"},
       "111 222 333 444 555 666"},
      {0, 1, 0, 0, 1, true, {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-03-15'", "ORDER BY ", "NAME", "ASC"}, "111"},
      {1, 30, 0, 0, 1, false,
       {"SELECT * FROM QVLOG", "ORDER BY ", "NAME", "DESC"},
       "999 888 777 666 555 444 333 222 111"},
      {1, 30, 0, 0, 2, true,
       {"SELECT * FROM QVLOG", "ORDER BY ", "NUMBER", "ASC"},
       "111 222 333 444 555 666 777 888 999"},
      {2, 30, EncodeDate(2003, 3, 1), EncodeDate(2003, 3, 10), 3, false,
       {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-03-01' AND DATE <= '2003-03-11'", "ORDER BY ", "RINGS", "DESC"},
       "444 333"},
      {2, 30, EncodeDate(2003, 3, 14), EncodeDate(2003, 3, 14), 0, false,
       {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-03-14' AND DATE <= '2003-03-15'", "ORDER BY ", "DATE", "DESC"},
       "222"},
      // Out-of-range options as a damaged settings file could give them.
      {0, 0, 0, 0, 9, true, {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-03-15'", "ORDER BY ", "DATE", "ASC"}, "111"},
      {0, 5000, 0, 0, -1, false,
       {"SELECT * FROM QVLOG", "WHERE DATE >= '2000-06-19'", "ORDER BY ", "DATE", "DESC"},
       "111 222 333 444 555 666 777 888"},
      {7, 30, 0, 0, 0, true,
       {"SELECT * FROM QVLOG", "ORDER BY ", "DATE", "ASC"},
       "999 888 777 666 555 444 333 222 111"},
  };
  for (const Case& c : cases) {
    exportCallsStruct options = Options(TExportFormat::efCommaSeparated, home + "/calls.csv");
    options.Range = static_cast<TExportRange>(c.range);
    options.NumDays = c.numDays;
    options.StartDate = c.start;
    options.EndDate = c.end;
    options.SortCol = static_cast<TExportSortColumn>(c.sortCol);
    options.Ascending = c.ascending;
    std::unique_ptr<TExport> exporter = MakeExport(options);
    // Builds the SQL and leaves the query open without writing a file, so the rows can be walked
    // here.
    exporter->BuildSql();
    EXPECT_EQ(SqlLines(*exporter), c.sql) << c.range << " " << c.numDays << " " << c.sortCol;
    std::string numbers;
    novrix::TNOVRIXQuery& query = exporter->Query();
    // The numbers are joined in the order in which the query gives them, so one string checks both
    // which calls were selected and how they were sorted.
    for (query.First(); !query.Eof(); query.Next()) {
      numbers += (numbers.empty() ? "" : " ") + query.FieldByName("NUMBER").AsString();
    }
    EXPECT_EQ(numbers, c.numbers) << c.range << " " << c.numDays << " " << c.sortCol;
  }
}

// The number of days moves to the nearest limit, 1 or 1000, but the enums fall back to a fixed
// value instead: a sort column of 4, -1 or 127 becomes 0, and a format of 3, -1 or 100 becomes 2.
// Path passes through unchanged.
TEST(ExportOptions, OutOfRangeOptionsAreClampedAsTheSettingsLoaderDoes) {
  struct Case {
    int numDays, sortCol, fileFormat;
    int wantDays, wantSort, wantFormat;
  } cases[] = {
      {30, 3, 1, 30, 3, 1},
      {1, 0, 0, 1, 0, 0},
      {1000, 2, 2, 1000, 2, 2},
      {0, 4, 3, 1, 0, 2},
      {-5, -1, -1, 1, 0, 2},
      {1001, 127, 100, 1000, 0, 2},
  };
  for (const Case& c : cases) {
    exportCallsStruct options;
    options.NumDays = c.numDays;
    options.SortCol = static_cast<TExportSortColumn>(c.sortCol);
    options.FileFormat = static_cast<TExportFormat>(c.fileFormat);
    options.Path = "kept";
    const exportCallsStruct clamped = ClampExportOptions(options);
    EXPECT_EQ(clamped.NumDays, c.wantDays) << c.numDays;
    EXPECT_EQ(static_cast<int>(clamped.SortCol), c.wantSort) << c.sortCol;
    EXPECT_EQ(static_cast<int>(clamped.FileFormat), c.wantFormat) << c.fileFormat;
    EXPECT_EQ(clamped.Path, "kept");
  }
}

// Golden files export_<format>_<rows>.<format>: the calls of kGoldenCalls, the first <rows> of them. With no call
// `Execute` writes nothing, so the file of 0 rows is what `WriteFile` makes of an empty query.
TEST_F(ExportTest, EachFormatIsWrittenByteForByteWithZeroToThreeRows) {
  for (int rows = 0; rows <= 3; ++rows) {
    // The log grows with the loop: round 1 adds SMITH, round 2 JONES, round 3 O'BRIEN, so each
    // round exports the calls of the rounds before it as well.
    if (rows > 0) Log(kGoldenCalls[rows - 1]);
    for (int format = 0; format < 3; ++format) {
      // For example, two rows as CSV give "export_csv_2.csv", the name of both the written file
      // and its golden file.
      const std::string name = "export_" + std::string(kFormatNames[format]) + "_" + std::to_string(rows) + "." +
                               kFormatNames[format];
      const std::string path = home + "/out/" + name;
      std::unique_ptr<TExport> exporter = MakeExport(Options(static_cast<TExportFormat>(format), path));
      if (rows == 0) {
        EXPECT_EQ(exporter->Execute(false), 0);
        EXPECT_FALSE(exporter->Query().Active());
        EXPECT_FALSE(fs::exists(path));
        // Execute has closed the query, so it is opened again before WriteFile is called directly.
        exporter->BuildSql();
        EXPECT_TRUE(exporter->WriteFile());
      } else {
        EXPECT_EQ(exporter->Execute(false), rows) << name;
        EXPECT_FALSE(exporter->Query().Active());
      }
      const std::optional<std::string> golden = ReadFile(std::string(QV_EXPORT_GOLDEN) + "/" + name);
      // Must stop the test: if the golden file and the export were both missing, the two nullopts
      // would compare equal below.
      ASSERT_TRUE(golden) << name;
      EXPECT_EQ(ReadFile(path), golden) << name;
    }
  }
  EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(ExportTest, NoMatchingCallReturnsZeroAndLeavesAnExistingFileUntouched) {
  const std::string path = home + "/calls.html";
  const std::string previous = "previous export\r\n";
  struct Case {
    const char* what;
    std::vector<LoggedCall> calls;
  } cases[] = {
      {"an empty log", {}},
      {"calls before the range", {{At(2003, 2, 13, 23, 59, 59), "OLD", "1", 1}, {At(1999, 1, 1), "OLDER", "2", 1}}},
  };
  // The log is not emptied between cases, so the empty log has to come first. The calls of the
  // second case end one second before the range starts on 14 February.
  for (const Case& c : cases) {
    for (const LoggedCall& call : c.calls) Log(call);
    WriteFile(path, previous);
    std::unique_ptr<TExport> exporter = MakeExport(Options(TExportFormat::efHTML, path));
    EXPECT_EQ(exporter->Execute(false), 0) << c.what;
    EXPECT_EQ(ReadFile(path), previous) << c.what;
    // With only the target and the fixture's "db" folder listed, no half-made or temporary file
    // was left beside the target.
    EXPECT_EQ(Listing(home), "calls.html db") << c.what;
  }
  EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(ExportTest, AMissingFolderIsCreatedWithItsParents) {
  Log(kGoldenCalls[0]);
  const std::string path = home + "/exports/2003/march/calls.txt";
  EXPECT_EQ(MakeExport(Options(TExportFormat::efTabSeparated, path))->Execute(false), 1);
  // The last row has no line break after it; "\r\n" stands only between lines.
  EXPECT_EQ(ReadFile(path), "Name\tNumber\tDate\tRings\r\nSMITH JOHN\t9055551234\t3/14/2003 9:05 AM\t4");
  EXPECT_EQ(Listing(home + "/exports/2003/march"), "calls.txt");
}

// A target that is a symbolic link (as to a web server's folder): the file it points to is replaced, through
// relative and absolute links, also one not made yet, and the links stay links.
TEST_F(ExportTest, ATargetThatIsASymbolicLinkUpdatesTheFileItPointsTo) {
  Log(kGoldenCalls[0]);
  const std::string written = "Name\tNumber\tDate\tRings\r\nSMITH JOHN\t9055551234\t3/14/2003 9:05 AM\t4";
  fs::create_directories(home + "/www");
  fs::create_directories(home + "/links");
  WriteFile(home + "/www/calls.txt", "previous export");
  // A relative link is resolved from the folder that holds it, so this one leads from links to
  // www/calls.txt. absolute.txt points to this link rather than to the file, which makes a chain
  // of two, and dangling.txt names a file that does not exist yet.
  fs::create_symlink("../www/calls.txt", home + "/links/relative.txt");
  fs::create_symlink(home + "/links/relative.txt", home + "/links/absolute.txt");
  fs::create_symlink("../www/new.txt", home + "/links/dangling.txt");
  for (const char* link : {"relative.txt", "absolute.txt", "dangling.txt"}) {
    const std::string path = home + "/links/" + link;
    EXPECT_EQ(MakeExport(Options(TExportFormat::efTabSeparated, path))->Execute(false), 1) << link;
    EXPECT_TRUE(fs::is_symlink(path)) << link;
    EXPECT_EQ(ReadFile(path), written) << link;
  }
  // new.txt was made where the dangling link points, and nothing else was left in the folder that
  // received the writes.
  EXPECT_EQ(Listing(home + "/www"), "calls.txt new.txt");
  EXPECT_TRUE(ui.Boxes.empty());
}

// The tests run as root, who may write any file: the targets are ones that root cannot write either, or that the
// export must not write through: a folder at the target's path, a file without any write permission bit (the
// platform's read-only mark, which holds for root too), a folder part that is a file, and a pipe (also behind a
// link), which a replaced file would take the place of. Each says what is wrong in the box, or only in `Failure`.
TEST_F(ExportTest, ATargetThatCannotBeWrittenReturnsMinusOneWithTheMessageUnlessSilent) {
  Log(kGoldenCalls[0]);
  const std::string previous = "read-only export";
  const std::string target = home + "/target";
  const std::string notOpened = "' could not be opened.  Please check that the file is not in use or marked read-only.";
  const std::string notRegular = "' is not a regular file; the export writes only to a regular file or a new name.";
  // `prepare` gets the export's path and builds the obstacle under `target`. It runs once for the
  // silent and once for the other pass, so it has to work from an empty start each time.
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> prepare;
    std::string message;
  } cases[] = {
      {"a folder", target + "/calls.csv", [](const std::string& path) { fs::create_directories(path); },
       "'" + target + "/calls.csv" + notRegular},
      {"a read-only file", target + "/calls.csv",
       [&](const std::string& path) {
         // The three read bits replace the file's whole mode, so no write bit remains for owner,
         // group or others.
         fs::create_directories(fs::path(path).parent_path());
         WriteFile(path, previous);
         fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       "The file '" + target + "/calls.csv" + notOpened},
      {"a file as its folder", target + "/calls.csv/inside.csv",
       [&](const std::string& path) {
         // The path is target/calls.csv/inside.csv: the folder two levels up is made, then
         // calls.csv is written as a plain file where the export needs a folder.
         fs::create_directories(fs::path(path).parent_path().parent_path());
         WriteFile(fs::path(path).parent_path().string(), previous);
       },
       "The folder '" + target + "/calls.csv' could not be made: a file has that name."},
      {"a pipe", target + "/calls.csv",
       [](const std::string& path) {
         fs::create_directories(fs::path(path).parent_path());
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       },
       "'" + target + "/calls.csv" + notRegular},
      {"a link to a pipe", target + "/link.csv",
       [&](const std::string& path) {
         fs::create_directories(target);
         // The pipe lies under calls.csv and only the link has the export's path, so the message
         // names link.csv while the checks below look at calls.csv.
         ASSERT_EQ(::mkfifo((target + "/calls.csv").c_str(), 0644), 0);
         fs::create_symlink("calls.csv", path);
       },
       "'" + target + "/link.csv" + notRegular},
  };
  for (const Case& c : cases) {
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (silent ? " silent" : ""));
      // Clears the obstacle of the round before; mkfifo, for one, fails on a name that exists.
      fs::remove_all(target);
      c.prepare(c.path);
      // Taken after `prepare`, so that the comparison below shows any file the failed export added
      // or removed.
      const std::string before = Listing(target);
      ui.Boxes.clear();
      std::unique_ptr<TExport> exporter = MakeExport(Options(TExportFormat::efCommaSeparated, c.path));
      EXPECT_EQ(exporter->Execute(silent), -1);
      EXPECT_FALSE(exporter->Query().Active());
      EXPECT_EQ(exporter->Failure(), c.message);
      if (silent) {
        EXPECT_TRUE(ui.Boxes.empty());
      } else {
        EXPECT_EQ(ui.Boxes, std::vector<String>{c.message});
      }
      EXPECT_EQ(Listing(target), before);
      // Reads only a regular file: opening a pipe for reading would block until something opened
      // it for writing.
      if (fs::is_regular_file(target + "/calls.csv")) {
        EXPECT_EQ(ReadFile(target + "/calls.csv"), previous);
      }
      if (std::string(c.what).ends_with("pipe")) {
        EXPECT_TRUE(fs::is_fifo(target + "/calls.csv"));
      }
    }
  }
}

// A path whose folders and file exist under another letter case names them, as every file lookup does: the export
// replaces that file and makes no second folder beside the first.
TEST_F(ExportTest, APathIsFoundIgnoringLetterCase) {
  Log(kGoldenCalls[0]);
  const std::string written = "Name\tNumber\tDate\tRings\r\nSMITH JOHN\t9055551234\t3/14/2003 9:05 AM\t4";
  fs::create_directories(home + "/Exports/March");
  WriteFile(home + "/Exports/March/Calls.TXT", "previous export");
  // The first path matches down to the file, which keeps its own spelling. The second finds both
  // folders but takes the new file's name as given, and the third makes april inside the existing
  // March.
  struct Case {
    const char* path;
    const char* file;  // the file written
  } cases[] = {
      {"/exports/march/calls.txt", "/Exports/March/Calls.TXT"},
      {"/EXPORTS/March/new.txt", "/Exports/March/new.txt"},
      {"/exports/MARCH/april/calls.txt", "/Exports/March/april/calls.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<TExport> exporter = MakeExport(Options(TExportFormat::efTabSeparated, home + c.path));
    EXPECT_EQ(exporter->Execute(false), 1) << exporter->Failure();
    EXPECT_EQ(ReadFile(home + c.file), written);
  }
  // A second "exports" folder in other letter case would show up here.
  EXPECT_EQ(Listing(home), "Exports db");
  EXPECT_EQ(Listing(home + "/Exports/March"), "Calls.TXT april new.txt");
  EXPECT_TRUE(ui.Boxes.empty());
}

// Caller names come from the phone line: a cell that a spreadsheet would take as a formula, or whose leading tab or
// carriage return it would act on, starts with an apostrophe (inside the quotes in CSV), so that it shows as text.
TEST_F(ExportTest, ACellThatLooksLikeAFormulaIsWrittenAsText) {
  // Only the first character decides, so "A=B" stays as it is. The test is made on the raw name:
  // in a tab-separated file "\tTAB" becomes "' TAB", with the apostrophe kept although the tab has
  // turned into a blank. In CSV a cell given an apostrophe is quoted even without a comma in it.
  struct Case {
    const char* name;
    const char* csv;
    const char* tsv;
  } cases[] = {
      {"=HYPERLINK(1)", "\"'=HYPERLINK(1)\"", "'=HYPERLINK(1)"},
      {"+1 CALLER", "\"'+1 CALLER\"", "'+1 CALLER"},
      {"-2+3", "\"'-2+3\"", "'-2+3"},
      {"@SUM(A1)", "\"'@SUM(A1)\"", "'@SUM(A1)"},
      {"\tTAB", "\"'\tTAB\"", "' TAB"},
      {"\rCR,X", "\"'\rCR,X\"", "' CR,X"},
      {"A=B", "A=B", "A=B"},
      {"O'BRIEN", "O'BRIEN", "O'BRIEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is closed before its files are deleted and then opened anew, so that each export
    // holds the one row of its case.
    log.reset();
    fs::remove_all(folder + "/qvlog.DAT");
    fs::remove_all(folder + "/qvlog.IDX");
    log = std::make_unique<TQVLog>(folder, formatting, group, ui);
    log->Open();
    Log({At(2003, 3, 14, 9, 5), c.name, "-5551234", 4});
    for (const TExportFormat format : {TExportFormat::efCommaSeparated, TExportFormat::efTabSeparated}) {
      const bool csv = format == TExportFormat::efCommaSeparated;
      const std::string path = home + (csv ? "/calls.csv" : "/calls.tsv");
      EXPECT_EQ(MakeExport(Options(format, path))->Execute(false), 1);
      // The number begins with a minus sign, so that cell gets the apostrophe too, whatever the
      // name is.
      const std::string row = csv ? std::string(c.csv) + ",\"'-5551234\",3/14/2003 9:05 AM,4"
                                  : std::string(c.tsv) + "\t'-5551234\t3/14/2003 9:05 AM\t4";
      EXPECT_EQ(ReadFile(path), (csv ? "Name,Number,Date,Rings\r\n" : "Name\tNumber\tDate\tRings\r\n") + row);
    }
  }
  EXPECT_TRUE(ui.Boxes.empty());
}

// FormatNames decides for both cells: when it is off, name and number are written as logged
// although the formatting flags are on. When it is on, 9055551234 loses the area code 905 and
// becomes 555-1234, while 4165550000 keeps its own as (416) 555-0000. A phone book match gives the
// entry's name with its location, "Smith, John - Work"; a caller without an entry gets only the
// change of letter case.
TEST_F(ExportTest, FormattedExportsUseTheTelephonyFormattingAndThePhoneBook) {
  const std::int32_t smith = AddEntry("Smith, John");
  ASSERT_TRUE(directory->AddNumber(smith, "9055551234", "Work"));
  Log(kGoldenCalls[0]);
  Log(kGoldenCalls[1]);
  formatting.FormatName = true;
  formatting.FormatNumber = true;
  formatting.AreaCodeRule = 2;
  formatting.StripAreaCode = true;
  formatting.SeparatorRule = 1;
  formatting.SeparatorLength = 3;
  formatting.SeparatorChar = '-';
  struct Case {
    bool formatNames, phoneBookNames;
    const char* rows;
  } cases[] = {
      {false, true,
       "SMITH JOHN\t9055551234\t3/14/2003 9:05 AM\t4\r\nJONES MARY\t4165550000\t3/13/2003 6:30 PM\t2"},
      {true, false, "Smith John\t555-1234\t3/14/2003 9:05 AM\t4\r\nJones Mary\t(416) 555-0000\t3/13/2003 6:30 PM\t2"},
      {true, true,
       "Smith, John - Work\t555-1234\t3/14/2003 9:05 AM\t4\r\nJones Mary\t(416) 555-0000\t3/13/2003 6:30 PM\t2"},
  };
  const std::string path = home + "/calls.txt";
  for (const Case& c : cases) {
    // Set before MakeExport, so each round's exporter is built with the flag already in place.
    formatting.PhoneBookNames = c.phoneBookNames;
    exportCallsStruct options = Options(TExportFormat::efTabSeparated, path);
    options.FormatNames = c.formatNames;
    EXPECT_EQ(MakeExport(options)->Execute(true), 2);
    EXPECT_EQ(ReadFile(path), "Name\tNumber\tDate\tRings\r\n" + std::string(c.rows));
  }
}

TEST_F(ExportTest, FormattedExportsNameEachCallerAsThePhoneBookLooksTheNumberUp) {
  // Acme's number has no location; a leading "1" is dropped from a number looked up with StripOne on.
  ASSERT_TRUE(directory->AddNumber(AddEntry("Acme"), "8005550199", ""));
  Log({At(2003, 3, 14, 9, 5), "ACME LTD", "8005550199", 1});
  Log({At(2003, 3, 14, 9, 0), "ACME LTD", "18005550199", 2});
  // A call with neither name nor number must come out as two empty cells and match no entry.
  Log({At(2003, 3, 14, 8, 0), "", "", 3});
  formatting.PhoneBookNames = true;
  const struct {
    bool stripOne;
    const char* rows;
  } cases[] = {
      {false, "Acme\t8005550199\nACME LTD\t18005550199\n\t\n"},
      {true, "Acme\t8005550199\nAcme\t8005550199\n\t\n"},
  };
  const std::string path = home + "/calls.txt";
  for (const auto& c : cases) {
    // With StripOne on, 18005550199 is found as 8005550199, and the number cell shows the
    // shortened form as well.
    formatting.StripOne = c.stripOne;
    exportCallsStruct options = Options(TExportFormat::efTabSeparated, path);
    options.FormatNames = true;
    EXPECT_EQ(MakeExport(options)->Execute(true), 3);
    std::istringstream lines(ReadFile(path).value_or(""));
    std::string rows;
    std::getline(lines, rows);  // the header
    rows.clear();
    // Name and number of each row.
    for (std::string line; std::getline(lines, line);) {
      // Finds the second tab, so the cut keeps two cells: in "Acme\t8005550199\t3/14/2003..." it
      // is at 15, and the first 15 characters are the name, a tab and the number. The "\r" that
      // getline leaves at the end of the line is cut off with the rest.
      const std::size_t second = line.find('\t', line.find('\t') + 1);
      rows += line.substr(0, second) + "\n";
    }
    EXPECT_EQ(rows, c.rows) << c.stripOne;
  }
}

// A caller's name as anyone can send it down the line.
const char kHostileName[] = "<script>&\"a,b\tc\r\nd";

// The cells Python's csv and html.parser read from an export, one line per row, each cell as hexadecimal
// Windows-1252 bytes, cells separated by blanks.
const char kReadBack[] = R"(import csv, io, sys
from html.parser import HTMLParser
kind, path = sys.argv[1], sys.argv[2]
text = open(path, 'rb').read().decode('utf-8' if kind == 'html' else 'cp1252')
rows = []
if kind == 'html':
    class Cells(HTMLParser):
        row = None
        cell = None
        def handle_starttag(self, tag, attrs):
            if tag == 'tr': self.row = []
            elif tag == 'td': self.cell = ''
        def handle_endtag(self, tag):
            if tag == 'td': self.row.append(self.cell); self.cell = None
            elif tag == 'tr': rows.append(self.row); self.row = None
        def handle_data(self, data):
            if self.cell is not None: self.cell += data
    parser = Cells()
    parser.feed(text)
    parser.close()
elif kind == 'csv':
    rows = list(csv.reader(io.StringIO(text, newline='')))
else:
    rows = list(csv.reader(io.StringIO(text, newline=''), delimiter='\t', quoting=csv.QUOTE_NONE))
for row in rows:
    print(' '.join(cell.encode('cp1252').hex() for cell in row))
)";

// Gives lower-case digits, as Python's hex() does, so both sides compare as text. The bytes are
// read as unsigned because a negative char would index outside the digits: 0x80 gives 8 and 0,
// "80".
std::string Hex(const std::string& cell) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : cell) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Has to match what the script prints: cells separated by one blank, and a line break after each
// row, the last one too.
std::string HexRows(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) out += (i > 0 ? " " : "") + Hex(row[i]);
    out += "\n";
  }
  return out;
}

// `kind` picks the script's reader: "html", "csv", or tab-separated for anything else. The paths
// stand in single quotes in the shell command, so they must not contain one. A script that ends
// with an error gives nullopt, so partial output is not compared as if it were whole.
std::optional<std::string> RunReadBack(const std::string& script, const std::string& kind,
                                       const std::string& path) {
  FILE* pipe = ::popen((QV_PYTHON " '" + script + "' " + kind + " '" + path + "'").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  // Reads until the script closes its output; only then does pclose collect the exit status.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST_F(ExportTest, AHostileNameIsEscapedAndReadsBackAsTheSameCells) {
  Log({At(2003, 3, 14, 9, 5), kHostileName, "9055551234", 4});
  // A second row is needed because the check below looks for the first one between two line
  // breaks, and the last row of an export may have none after it.
  Log(kGoldenCalls[1]);
  const std::vector<std::string> header = {"Name", "Number", "Date", "Rings"};
  const std::vector<std::string> second = {"JONES MARY", "4165550000", "3/13/2003 6:30 PM", "2"};
  // CSV and HTML give the name back unchanged, by doubling the quote inside quotes and by
  // entities. The tab-separated form has no quoting, so the tab, "\r" and "\n" each become one
  // blank: "b\tc\r\nd" turns into "b c  d".
  struct Case {
    TExportFormat format;
    const char* kind;
    std::string row;
    std::string cell;  // the name as a reader sees it
  } cases[] = {
      {TExportFormat::efCommaSeparated, "csv", "\"<script>&\"\"a,b\tc\r\nd\",9055551234,3/14/2003 9:05 AM,4",
       kHostileName},
      {TExportFormat::efTabSeparated, "tsv", "<script>&\"a,b c  d\t9055551234\t3/14/2003 9:05 AM\t4",
       "<script>&\"a,b c  d"},
      {TExportFormat::efHTML, "html",
       "<TR BGCOLOR=#EEEEEE><TD>&lt;script&gt;&amp;&quot;a,b\tc\r\nd</TD><TD>9055551234</TD><TD>3/14/2003 9:05 "
       "AM</TD><TD ALIGN=RIGHT>4</TD></TR>",
       kHostileName},
  };
  // Zero means that the interpreter was found and both modules were imported. The checks on the
  // file's text run either way.
  const bool python = std::system(QV_PYTHON " -c 'import csv, html.parser' >/dev/null 2>&1") == 0;
  const std::string script = home + "/read_back.py";
  WriteFile(script, kReadBack);
  for (const Case& c : cases) {
    const std::string path = home + "/calls." + c.kind;
    EXPECT_EQ(MakeExport(Options(c.format, path))->Execute(false), 2) << c.kind;
    const std::string text = ReadFile(path).value_or("");
    EXPECT_NE(text.find("\r\n" + c.row + "\r\n"), std::string::npos) << c.kind << "\n" << text;
    if (python) {
      EXPECT_EQ(RunReadBack(script, c.kind, path),
                HexRows({header, {c.cell, "9055551234", "3/14/2003 9:05 AM", "4"}, second}))
          << c.kind;
    }
  }
  // Comes last, so the test is marked as skipped only after the checks that need no Python have
  // run.
  if (!python) GTEST_SKIP() << QV_PYTHON " with csv and html.parser is not available: the read-back was skipped";
}

// The HTML page says it is UTF-8 and is: a Windows-1252 name reads back as the same letters, also through Python's
// HTML parser reading the file as UTF-8.
TEST_F(ExportTest, TheHtmlPageDeclaresAndCarriesUtf8) {
  // In Windows-1252 these bytes are U and O with diaeresis and the euro sign. In UTF-8 they become
  // C3 9C, C3 96 and E2 82 AC, the sequences looked for below.
  const std::string name = "M\xDCLLER J\xD6RG \x80";
  Log({At(2003, 3, 14, 9, 5), name.c_str(), "9055551234", 4});
  const std::string path = home + "/calls.html";
  EXPECT_EQ(MakeExport(Options(TExportFormat::efHTML, path))->Execute(false), 1);
  const std::string text = ReadFile(path).value_or("");
  EXPECT_NE(text.find("<HEAD>\r\n<meta charset=\"utf-8\">\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<TD>M\xC3\x9CLLER J\xC3\x96RG \xE2\x82\xAC</TD>"), std::string::npos) << text;
  // Converts the whole page back, so a stray byte that is not UTF-8 anywhere in it fails the test,
  // not just one in the name.
  EXPECT_TRUE(TryUtf8ToCp1252(text).has_value());
  if (std::system(QV_PYTHON " -c 'import html.parser' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << QV_PYTHON " with html.parser is not available: the read-back was skipped";
  }
  const std::string script = home + "/read_back.py";
  WriteFile(script, kReadBack);
  // The script encodes each cell as Windows-1252 again, so the name is expected with its original
  // bytes.
  EXPECT_EQ(RunReadBack(script, "html", path),
            HexRows({{"Name", "Number", "Date", "Rings"}, {name, "9055551234", "3/14/2003 9:05 AM", "4"}}));
}

TEST_F(ExportTest, AnEngineFailureWhileRowsAreReadLeavesThePreviousFileByteForByte) {
  // With the newest call first, O'BRIEN is the third row, and its number triggers the failure
  // below.
  for (const LoggedCall& call : kGoldenCalls) Log(call);
  const std::string previous = "Name,Number,Date,Rings\r\nEARLIER,1,3/1/2003 8:00 AM,1";
  for (int format = 0; format < 3; ++format) {
    const std::string path = home + "/calls." + kFormatNames[format];
    WriteFile(path, previous);
    std::unique_ptr<TExport> exporter = MakeExport(Options(static_cast<TExportFormat>(format), path));
    // The third row fails to arrive, after two rows were read.
    exporter->Query().AfterScroll = [](TDataSet& rows) {
      if (rows.FieldByName("NUMBER").AsString() == kGoldenCalls[2].number) {
        throw novrix::ENOVRIXEngineError(novrix::NOVRIX_READERR);
      }
    };
    // An engine error passes through to the caller as an exception, with no -1 and no message box,
    // yet the query must be closed on the way out.
    EXPECT_THROW(exporter->Execute(false), novrix::ENOVRIXEngineError) << kFormatNames[format];
    EXPECT_FALSE(exporter->Query().Active());
    EXPECT_EQ(ReadFile(path), previous) << kFormatNames[format];
    EXPECT_EQ(Listing(home), "calls." + std::string(kFormatNames[format]) + " db");
    // Removes this format's file so that the next round's listing holds only its own.
    fs::remove(path);
  }
  EXPECT_TRUE(ui.Boxes.empty());
}

} // namespace
} // namespace qv::testing
