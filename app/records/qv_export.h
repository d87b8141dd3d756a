// `TExport`: writes the calls of the call log to a file, as comma-separated text, tab-separated text or an HTML
// page with one table. One export is made on one set of options (`exportCallsStruct`): which calls (the last
// NumDays days up to today, all, or a date range), the sort column and direction, the format, whether names and
// numbers are written as the telephony object formats them, and the path. `Execute` selects the calls, writes the
// file when there is at least one and answers how many were written.
//
// What reaches the file is escaped for its format, since a caller's name comes from the phone line: HTML escapes
// & < > " in every cell and in the footer; CSV quotes a field holding a comma, a double quote, CR or LF (quotes
// doubled); TSV turns a tab, CR or LF inside a value into a blank. Lines end with CR LF; text files have none after
// the last row.
//
// A CSV or TSV cell that begins with "=", "+", "-", "@", a tab or a carriage return gets a leading apostrophe (inside
// the quotes in CSV), so that a spreadsheet shows it as text instead of running it as a formula. The HTML page
// declares UTF-8 and is written in UTF-8; the text files keep Windows-1252.
//
// The previous file survives every failure: the whole file is composed first, then written to a temporary file
// in the target's folder, which is closed and renamed over the target. The folder and the file are found ignoring
// letter case, as every file lookup does; only a regular file is ever replaced (a device, pipe, socket or folder at
// the path is refused). An engine error while the calls are read reaches the caller and leaves the target as it
// was; a target that cannot be written answers -1 with the reason in `Failure`.
//
// Ownership: an export owns its copy of the options and its query on the call log's database ("QVLogDB", which the
// open call log provides); the environment's objects outlive it. Main thread only. One export serves one `Execute`.
#pragma once

#include <memory>
#include <string_view>

#include "app/records/records_ui.h"
#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"
#include "engine/datasets/query.h"

namespace qv {

// The product's home page, named in the footer of every HTML export.
inline constexpr std::string_view kProductPageAddress = "http://www.quorvel.com/quorvel/";

// What an export reads besides its options.
struct TExportEnvironment {
  const formatOptionsStruct& Formatting;  // the telephony object's formatting options
  TPhoneBookLookup& PhoneBook;            // for the phone-book names of formatted exports
  String LocalAreaCode;                   // the telephony object's, for formatted numbers
  String DateTimeFormat;                  // TSettings::DateTimeFormat: how each call's date is written
  TRecordsUI& UI;                         // the box of a file that cannot be written
};

// The options as an export uses them: NumDays within 1..1000, a sort column outside 0..3 sorts by date, a format
// outside 0..2 writes HTML.
exportCallsStruct ClampExportOptions(const exportCallsStruct& options);

class TExport {
public:
  TExport(const exportCallsStruct& options, const TExportEnvironment& environment);
  ~TExport();
  TExport(const TExport&) = delete;
  TExport& operator=(const TExport&) = delete;

  // Selects the calls and writes them: the number written; 0 when none matched (no file is touched); -1 when the
  // file cannot be written (a box with `Failure` unless `silent`). Engine errors pass to the caller. The query is
  // closed again on every path.
  int Execute(bool silent);
  // Replaces the query's SQL by the selection of the options and opens it.
  void BuildSql();
  // Writes every row of the open query to the file; false, with `Failure` set, when the file cannot be written.
  bool WriteFile();
  // Why the last write failed: which folder could not be found, what is at the path, or that the file could not be
  // opened; empty after a write that worked.
  const String& Failure() const { return failure_; }

  const exportCallsStruct& Options() const { return options_; }
  novrix::TNOVRIXQuery& Query() { return *query_; }

private:
  // The whole file: the header, one line per row of the open query, and the HTML footer.
  String Compose();
  // One row of the open query; names are looked up in `phoneBook`.
  String RowText(int number, TPhoneBookLookup& phoneBook);
  // The WHERE clause of the options' range on `dateColumn` (empty for every call), the last days ending `today`.
  String RangeCondition(const String& dateColumn, TDateTime today) const;

  exportCallsStruct options_;
  TExportEnvironment environment_;
  std::unique_ptr<novrix::TNOVRIXQuery> query_;
  String failure_;
  String joinedCondition_;  // BuildSql's range, for the names' joined pass
};

} // namespace qv
