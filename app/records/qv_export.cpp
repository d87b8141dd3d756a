#include "app/records/qv_export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/records/qv_directory.h"
#include "platform/config/atomic_file.h"
#include "platform/os/os_directories.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace qv {

namespace {

const char* const kDatabaseName = "QVLogDB";
// A new export file: readable by everyone, written by its owner; a replaced one keeps its own bits.
constexpr mode_t kNewFileMode = 0644;

const char* const kHtmlHead =
    "<HTML>\r\n<HEAD>\r\n<meta charset=\"utf-8\">\r\n<TITLE>Quorvel log</TITLE>\r\n"
    "<STYLE TYPE=\"text/css\">\r\n<!--\r\n"
    "BODY {font:x-small Verdana, Arial, sans-serif;}\r\n"
    "TABLE {border: solid #000000 1px;}\r\n"
    "TD {font:x-small Verdana, Arial, sans-serif;}\r\n"
    "TD.head {font-weight:bold; border-bottom: solid #000000 2px;}\r\n"
    "-->\r\n</STYLE>\r\n</HEAD>\r\n\r\n"
    "<BODY>\r\n\r\n<H3>Quorvel log</H3>\r\n\r\n"
    "<TABLE CELLSPACING=0 CELLPADDING=6>\r\n"
    "<TR><TD CLASS=head>Name</TD><TD CLASS=head>Number</TD><TD CLASS=head>Date</TD>"
    "<TD CLASS=head ALIGN=RIGHT>Rings</TD></TR>";

// A cell a spreadsheet would read as a formula, or whose leading tab or carriage return it would act on.
bool NeedsTextGuard(const String& value) {
  return !value.empty() && String("=+-@\t\r").find(value.front()) != String::npos;
}

String EscapeCsv(const String& value) {
  const bool guard = NeedsTextGuard(value);
  if (!guard && value.find_first_of(",\"\r\n") == String::npos) return value;
  String out = guard ? "\"'" : "\"";
  for (const char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

String EscapeTsv(String value) {
  const bool guard = NeedsTextGuard(value);
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return guard ? "'" + value : value;
}

// The name of an existing entry of `folder` that is `name` ignoring letter case (the exact name first), or `name`.
String ExistingName(const String& folder, const String& name) {
  const std::filesystem::path osFolder(Cp1252ToUtf8(folder.empty() ? String(".") : folder));
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(osFolder / Cp1252ToUtf8(name), error))) return name;
  std::vector<String> matches;
  for (std::filesystem::directory_iterator entry(osFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<String> entryName = TryUtf8ToCp1252(entry->path().filename().string());
    if (entryName && AnsiSameText(*entryName, name)) matches.push_back(*entryName);
  }
  if (matches.empty()) return name;
  return *std::min_element(matches.begin(), matches.end());
}

// Puts `text` at `path` through a temporary file in the same folder, creating missing folders first. The folder
// and the file are found ignoring letter case. Only a regular file is replaced; anything else at the path (a
// folder, a device, a pipe, a socket) and a file without write permission are refused and left alone. Answers the
// reason when nothing was written.
std::optional<String> ReplaceTarget(const String& path, const String& text) {
  const std::size_t slash = path.rfind('/');
  const String given = slash == String::npos ? String() : slash == 0 ? String("/") : path.substr(0, slash);
  std::optional<String> folder = given.empty() ? String() : OSCanonicalDirectory(given);
  if (!folder) {
    if (OSFileExists(given)) return "The folder '" + given + "' could not be made: a file has that name.";
    if (!OSForceDirectories(given) || !(folder = OSCanonicalDirectory(given))) {
      const int error = OSLastError();
      return "The folder '" + given + "' could not be found or made" +
             (error != 0 ? " (" + std::generic_category().message(error) + ")." : String("."));
    }
  }
  const String name = ExistingName(*folder, path.substr(slash == String::npos ? 0 : slash + 1));
  const String target = folder->empty() ? name : *folder + (folder->back() == '/' ? "" : "/") + name;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(Cp1252ToUtf8(target), error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return "'" + target + "' is not a regular file; the export writes only to a regular file or a new name.";
  }
  const std::int32_t attributes = OSFileAttr(target);
  if ((attributes != -1 && (attributes & kOSAttrReadOnly) != 0) ||
      !ReplaceFile(Cp1252ToUtf8(target), text, kNewFileMode)) {
    return "The file '" + target +
           "' could not be opened.  Please check that the file is not in use or marked read-only.";
  }
  return std::nullopt;
}

// Closes the query however the export ends.
class QueryCloser {
public:
  explicit QueryCloser(novrix::TNOVRIXQuery& query) : query_(query) {}
  ~QueryCloser() { query_.Close(); }
  QueryCloser(const QueryCloser&) = delete;
  QueryCloser& operator=(const QueryCloser&) = delete;

private:
  novrix::TNOVRIXQuery& query_;
};

// The phone book's answers for the numbers of one export's calls, read beforehand in one pass that joins the calls
// to qvnumbers and qvnames as the log's view does, instead of one phone-book query per exported row. It answers as
// the phone book's GetName: "NAME - LOCATION" (the name alone without a location) for a number an entry holds, empty
// otherwise. A number beginning with "1", "+", "00" or the country's trunk prefix is asked of the phone book itself,
// which looks it up without the "1" or in its other forms.
class TJoinedNames final : public TPhoneBookLookup {
public:
  TJoinedNames(TPhoneBookLookup& phoneBook, const String& selection) : phoneBook_(phoneBook) {
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName(kDatabaseName);
    TStringList& sql = query.SQL();
    sql.Add("SELECT qvlog.number number, qvnames.name name, qvnumbers.location location FROM qvlog");
    sql.Add(" LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number");
    sql.Add(" LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num");
    if (!selection.empty()) sql.Add(selection);
    query.Open();
    QueryCloser closer(query);
    TField& number = query.FieldByName("NUMBER");
    TField& name = query.FieldByName("NAME");
    TField& location = query.FieldByName("LOCATION");
    for (query.First(); !query.Eof(); query.Next()) {
      if (name.IsNull()) continue;
      String display = name.AsString();
      if (const String place = location.AsString(); !place.empty()) display += " - " + place;
      names_.try_emplace(number.AsString(), std::move(display));
    }
  }

  TPhoneBookRecord GetRecord(const String& number) override { return phoneBook_.GetRecord(number); }
  String GetName(const String& number) override {
    if (number.empty()) return String();
    if (const auto found = names_.find(number); found != names_.end()) return found->second;
    // A number the join cannot meet as written (an international or a trunk prefix, which an entry may hold in
    // another form, or a leading "1" the phone book strips) is asked of the phone book itself.
    const String trunk = TrunkPrefix(phoneBook_.CountryCode());
    const bool otherForms = number.front() == '1' || number.front() == '+' || number.starts_with("00") ||
                            (!phoneBook_.CountryCode().empty() && !trunk.empty() && number.starts_with(trunk));
    return otherForms ? phoneBook_.GetName(number) : String();
  }

private:
  TPhoneBookLookup& phoneBook_;
  std::unordered_map<String, String> names_;
};

} // namespace

exportCallsStruct ClampExportOptions(const exportCallsStruct& options) {
  exportCallsStruct clamped = options;
  clamped.NumDays = std::clamp(options.NumDays, 1, 1000);
  const auto sortCol = static_cast<int>(options.SortCol);
  if (sortCol < 0 || sortCol > static_cast<int>(TExportSortColumn::escRings)) {
    clamped.SortCol = TExportSortColumn::escDate;
  }
  const auto fileFormat = static_cast<int>(options.FileFormat);
  if (fileFormat < 0 || fileFormat > static_cast<int>(TExportFormat::efHTML)) {
    clamped.FileFormat = TExportFormat::efHTML;
  }
  return clamped;
}

TExport::TExport(const exportCallsStruct& options, const TExportEnvironment& environment)
    : options_(ClampExportOptions(options)),
      environment_(environment),
      query_(std::make_unique<novrix::TNOVRIXQuery>(nullptr)) {
  query_->SetDatabaseName(kDatabaseName);
}

TExport::~TExport() = default;

int TExport::Execute(bool silent) {
  QueryCloser closer(*query_);
  BuildSql();
  int count = query_->RecordCount();
  if (count > 0 && !WriteFile()) {
    if (!silent) environment_.UI.ShowError(failure_);
    count = -1;
  }
  return count;
}

String TExport::RangeCondition(const String& dateColumn, TDateTime today) const {
  const auto day = [](TDateTime date) { return FormatDateTime("yyyy-mm-dd", date); };
  switch (options_.Range) {
    case TExportRange::erLastDays:
      return "WHERE " + dateColumn + " >= '" + day(today - options_.NumDays + 1) + "'";
    case TExportRange::erDateRange:
      return "WHERE " + dateColumn + " >= '" + day(options_.StartDate) + "' AND " + dateColumn + " <= '" +
             day(options_.EndDate + 1) + "'";
    case TExportRange::erAllCalls:
      break;
  }
  return String();
}

void TExport::BuildSql() {
  query_->Close();
  TStringList& sql = query_->SQL();
  sql.Clear();
  sql.Add("SELECT * FROM QVLOG");
  const TDateTime today = std::floor(GetClock().Now());
  if (const String condition = RangeCondition("DATE", today); !condition.empty()) sql.Add(condition);
  joinedCondition_ = RangeCondition("qvlog.date", today);
  static const char* const kSortColumns[] = {"DATE", "NAME", "NUMBER", "RINGS"};
  sql.Add("ORDER BY ");
  sql.Add(kSortColumns[static_cast<int>(options_.SortCol)]);
  sql.Add(options_.Ascending ? "ASC" : "DESC");
  query_->Open();
}

bool TExport::WriteFile() {
  const String text = Compose();
  const std::optional<String> failure =
      ReplaceTarget(options_.Path, options_.FileFormat == TExportFormat::efHTML ? Cp1252ToUtf8(text) : text);
  failure_ = failure.value_or(String());
  return !failure;
}

String TExport::Compose() {
  const bool html = options_.FileFormat == TExportFormat::efHTML;
  String text;
  if (html) {
    text = kHtmlHead;
  } else {
    const char separator = options_.FileFormat == TExportFormat::efCommaSeparated ? ',' : '\t';
    text = String("Name") + separator + "Number" + separator + "Date" + separator + "Rings";
  }
  // The phone book's names are read in one pass when the phone book is the one beside the call log.
  std::optional<TJoinedNames> joined;
  if (options_.FormatNames && environment_.Formatting.PhoneBookNames &&
      dynamic_cast<TQVDirectory*>(&environment_.PhoneBook) != nullptr) {
    joined.emplace(environment_.PhoneBook, joinedCondition_);
  }
  TPhoneBookLookup& phoneBook = joined ? static_cast<TPhoneBookLookup&>(*joined) : environment_.PhoneBook;
  int number = 0;
  for (query_->First(); !query_->Eof(); query_->Next()) text += "\r\n" + RowText(++number, phoneBook);
  if (html) {
    text += "\r\n</TABLE>\r\n\r\n<P><BR>\r\nGenerated on " + EscapeHtml(DateTimeToStr(GetClock().Now())) +
            "\r\n<BR><A HREF=\"" + EscapeHtml(String(kProductPageAddress)) + "\">" +
            EscapeHtml(String(kProductPageAddress)) + "</A>\r\n\r\n</BODY>\r\n</HTML>";
  }
  return text;
}

String TExport::RowText(int number, TPhoneBookLookup& phoneBook) {
  String name = query_->FieldByName("NAME").AsString();
  String phone = query_->FieldByName("NUMBER").AsString();
  if (options_.FormatNames) {
    const formatOptionsStruct& formatting = environment_.Formatting;
    const String raw = phone;
    phone = FormatCallerNumber(raw, false, formatting, environment_.LocalAreaCode);
    name = FormatCallerName(name, raw, formatting.PhoneBookNames, formatting, phoneBook);
  }
  const String date = FormatDateTime(environment_.DateTimeFormat, query_->FieldByName("DATE").AsDateTime());
  const String rings = query_->FieldByName("RINGS").AsString();
  switch (options_.FileFormat) {
    case TExportFormat::efCommaSeparated:
      return EscapeCsv(name) + "," + EscapeCsv(phone) + "," + EscapeCsv(date) + "," + rings;
    case TExportFormat::efTabSeparated:
      return EscapeTsv(name) + "\t" + EscapeTsv(phone) + "\t" + EscapeTsv(date) + "\t" + rings;
    case TExportFormat::efHTML:
      break;
  }
  return String("<TR") + (number % 2 == 1 ? " BGCOLOR=#EEEEEE" : "") + "><TD>" + EscapeHtml(name) + "</TD><TD>" +
         EscapeHtml(phone) + "</TD><TD>" + EscapeHtml(date) + "</TD><TD ALIGN=RIGHT>" + rings + "</TD></TR>";
}

} // namespace qv
