// The export command: the call log written to a file by the program's export.
#include "app/records/qv_export.h"
#include "platform/rtl/format_settings.h"
#include "tools/qvdb/qvdb.h"

namespace qv::qvdb {

namespace {

// The names are matched exactly, case included, and anything else is a usage error.
TExportFormat ParseFormat(const std::string& text) {
  if (text == "csv") return TExportFormat::efCommaSeparated;
  if (text == "tsv") return TExportFormat::efTabSeparated;
  if (text == "html") return TExportFormat::efHTML;
  throw UsageError{"export: not a format: " + Quote(text)};
}

} // namespace

int ExportCommand(Context& db, Words words) {
  exportCallsStruct options;
  // Without --days the export covers the last 30 days; the option changes the number but not the
  // kind of range.
  options.Range = TExportRange::erLastDays;
  options.NumDays = 30;
  bool hasFormat = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An option that needs a value but stands last matches none of its branches and is reported as
    // unexpected.
    const bool hasValue = i + 1 < words.size();
    if (word == "--format" && hasValue) {
      options.FileFormat = ParseFormat(words[++i]);
      hasFormat = true;
    } else if (word == "--days" && hasValue) {
      options.NumDays = ParseCount(words[++i], 99999, "days");
    } else if (word == "--sort" && hasValue) {
      options.SortCol = static_cast<TExportSortColumn>(ParseCount(words[++i], 3, "sort"));
    } else if (word == "--asc") {
      options.Ascending = true;
    } else if (word == "--formatted") {
      options.FormatNames = true;
    } else if (!word.starts_with("--") && i + 1 == words.size()) {
      options.Path = word;
    } else {
      throw UsageError{"export: unexpected " + Quote(word)};
    }
  }
  // Checked after the loop, since the format may come anywhere before the file.
  if (!hasFormat || options.Path.empty()) throw UsageError{"export: --format and FILE are required"};
  const TFormatSettings& formats = DefaultFormatSettings();
  TExport exporter(options, {db.Formatting, *db.Directory, String(),
                             formats.ShortDateFormat + " " + formats.ShortTimeFormat, db.UI});
  const int count = exporter.Execute(false);
  std::cout << "exported " << count << "\n";
  // A negative count becomes exit status 1, while an export of 0 calls still counts as success.
  return count < 0 ? 1 : 0;
}

} // namespace qv::qvdb
