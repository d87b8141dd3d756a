#include "app/records/qv_export.h"

#include <algorithm>
#include <cmath>

#include "platform/config/atomic_file.h"
#include "platform/os/os_directories.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/format_datetime.h"

namespace qv {

namespace {

const char* const kDatabaseName = "QVLogDB";
// A new export file: readable by everyone, written by its owner; a replaced one keeps its own bits.
constexpr mode_t kNewFileMode = 0644;

const char* const kHtmlHead =
    "<HTML>\r\n<HEAD>\r\n<TITLE>Quorvel log</TITLE>\r\n"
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

String EscapeHtml(const String& value) {
  String out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

String EscapeCsv(const String& value) {
  if (value.find_first_of(",\"\r\n") == String::npos) return value;
  String out = "\"";
  for (const char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

String EscapeTsv(String value) {
  std::replace_if(value.begin(), value.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  return value;
}

// The folder part of a path: everything before its last "/".
String FolderOf(const String& path) {
  const std::size_t slash = path.rfind('/');
  return slash == String::npos ? String() : path.substr(0, slash);
}

// Puts `text` at `path` through a temporary file in the same folder, creating missing folders first. A folder,
// or a file without write permission, at the path is refused and left alone.
bool ReplaceTarget(const String& path, const String& text) {
  const String folder = FolderOf(path);
  if (!folder.empty() && !OSDirectoryExists(folder) && !OSForceDirectories(folder)) return false;
  const std::int32_t attributes = OSFileAttr(path);
  if (attributes != -1 && (attributes & (kOSAttrDirectory | kOSAttrReadOnly)) != 0) return false;
  return ReplaceFile(Cp1252ToUtf8(path), text, kNewFileMode);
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
    if (!silent) {
      environment_.UI.ShowError("The file '" + options_.Path +
                                "' could not be opened.  Please check that the file is not in use or marked "
                                "read-only.");
    }
    count = -1;
  }
  return count;
}

void TExport::BuildSql() {
  query_->Close();
  TStringList& sql = query_->SQL();
  sql.Clear();
  sql.Add("SELECT * FROM QVLOG");
  const auto day = [](TDateTime date) { return FormatDateTime("yyyy-mm-dd", date); };
  switch (options_.Range) {
    case TExportRange::erLastDays: {
      const TDateTime today = std::floor(GetClock().Now());
      sql.Add("WHERE DATE >= '" + day(today - options_.NumDays + 1) + "'");
      break;
    }
    case TExportRange::erDateRange:
      sql.Add("WHERE DATE >= '" + day(options_.StartDate) + "' AND DATE <= '" + day(options_.EndDate + 1) + "'");
      break;
    case TExportRange::erAllCalls:
      break;
  }
  static const char* const kSortColumns[] = {"DATE", "NAME", "NUMBER", "RINGS"};
  sql.Add("ORDER BY ");
  sql.Add(kSortColumns[static_cast<int>(options_.SortCol)]);
  sql.Add(options_.Ascending ? "ASC" : "DESC");
  query_->Open();
}

bool TExport::WriteFile() { return ReplaceTarget(options_.Path, Compose()); }

String TExport::Compose() {
  const bool html = options_.FileFormat == TExportFormat::efHTML;
  String text;
  if (html) {
    text = kHtmlHead;
  } else {
    const char separator = options_.FileFormat == TExportFormat::efCommaSeparated ? ',' : '\t';
    text = String("Name") + separator + "Number" + separator + "Date" + separator + "Rings";
  }
  int number = 0;
  for (query_->First(); !query_->Eof(); query_->Next()) text += "\r\n" + RowText(++number);
  if (html) {
    text += "\r\n</TABLE>\r\n\r\n<P><BR>\r\nGenerated on " + EscapeHtml(DateTimeToStr(GetClock().Now())) +
            "\r\n<BR><A HREF=\"" + EscapeHtml(String(kProductPageAddress)) + "\">" +
            EscapeHtml(String(kProductPageAddress)) + "</A>\r\n\r\n</BODY>\r\n</HTML>";
  }
  return text;
}

String TExport::RowText(int number) {
  String name = query_->FieldByName("NAME").AsString();
  String phone = query_->FieldByName("NUMBER").AsString();
  if (options_.FormatNames) {
    const formatOptionsStruct& formatting = environment_.Formatting;
    const String raw = phone;
    phone = FormatCallerNumber(raw, false, formatting, environment_.LocalAreaCode);
    name = FormatCallerName(name, raw, formatting.PhoneBookNames, formatting, environment_.PhoneBook);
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
