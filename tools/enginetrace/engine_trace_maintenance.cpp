// enginetrace: the maintenance commands: damaging tables, writing tables of older versions, verifying, repairing
// and upgrading them, and listing a directory's files with their checksums.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/testing/old_table_writer.h"
#include "engine/core/testing/table_damage.h"
#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

// Copies the value's memory as it stands, so the width of T is the number of bytes in the old row:
// an int16 gives two, an int32 four. Callers cast to the exact type for that reason.
template <class T>
std::string Bytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// "12.3456" as ten-thousandths.
std::int64_t TenThousandths(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  const std::size_t dot = digits.find('.');
  std::string fraction = dot == std::string::npos ? "" : digits.substr(dot + 1);
  // More than four places would not fit the scale and are refused instead of being rounded. The
  // digit test keeps a second point or a sign out of the fraction.
  if (fraction.size() > 4 || (!fraction.empty() && fraction.find_first_not_of("0123456789") != std::string::npos)) {
    ScriptFail("not an old BCD value: " + text);
  }
  // Padding on the right gives each digit its place value: "12.34" has the fraction "34", which
  // becomes "3400", so the result is 12 * 10000 + 3400 = 123400. A text without a point gets
  // "0000".
  fraction.resize(4, '0');
  const std::int64_t units = WholeNumber(digits.substr(0, dot)) * 10000 + WholeNumber(fraction);
  return negative ? -units : units;
}

// A value of an old row in the form the old-version writer takes.
std::optional<std::string> OldValue(const TFieldDefinition& field, const std::string& text) {
  // Null is decided before the type is looked at, so it works for each field type, including those
  // the switch refuses.
  if (text == "null") return std::nullopt;
  switch (field.FieldType) {
  case 1:
  case 3:
    return text;
  case 4:
    if (text != "TRUE" && text != "FALSE") ScriptFail("not a boolean: " + text);
    return Bytes<std::uint16_t>(text == "TRUE" ? 1 : 0);
  case 5:
    return Bytes(static_cast<std::int16_t>(WholeNumber(text)));
  case 6:
    return Bytes(static_cast<std::int32_t>(WholeNumber(text)));
  case 12:
    return Bytes(static_cast<std::uint16_t>(WholeNumber(text)));
  case 18:
    return Bytes(WholeNumber(text));
  case 7: {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: from_chars stops without an error at the first character it cannot
    // use, so "1.5x" parses as 1.5 and only the end pointer shows the leftover.
    if (error != std::errc() || end != text.data() + text.size()) ScriptFail("not a float: " + text);
    return Bytes(value);
  }
  case 8:
    return Bytes(TenThousandths(text));
  default:
    ScriptFail("old rows take no values of type " + std::to_string(field.FieldType));
  }
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

void TEngineTrace::DamageCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  const std::optional<TTableFault> fault = TableFaultByName(words[3]);
  if (!fault) ScriptFail("unknown fault '" + words[3] + "'");
  OnTableDirectory(Directory(words[1]),
                   [&](TDataDirectory& directory) { InflictTableFault(directory, words[2], *fault, false); });
  out_ << "ok\n";
}

void TEngineTrace::OldRowCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  State(words[1]);
  oldRows_[words[1]].emplace_back(words.begin() + 2, words.end());
  out_ << "ok\n";
}

void TEngineTrace::OldTableCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TCursorState& state = State(words[1]);
  // A copy, so the options below shape this one table and leave the structure kept in the cursor's
  // state as it is.
  TTableStructure structure = state.Structure;
  TOldTable table;
  table.Version = static_cast<std::uint8_t>(WholeNumber(words[2]));
  // The length test guards the cast above: "256" would narrow to 0 and pass the range test, but it
  // has three characters.
  if (words[2].size() != 1 || table.Version > 4) ScriptFail("old versions are 0 to 4: " + words[2]);
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    const std::string key = words[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
    if (key == "encrypted" && eq != std::string::npos) {
      structure.Layout.Data.Encrypted = true;
      structure.Layout.Data.Password = value;
    } else if (key == "block" && eq != std::string::npos) {
      structure.Layout.Data.BlobBlockSize = static_cast<std::uint32_t>(WholeNumber(value));
    } else {
      ScriptFail("unknown option '" + words[i] + "'");
    }
  }
  TDataCursor& cursor = *state.Cursor;
  // Runs before the layout is copied into the table, so both the row conversion and the writer use
  // the structure as this call leaves it.
  cursor.VerifyStructureInformation(structure, 0, false);
  table.Layout = structure.Layout;
  const std::vector<TFieldDefinition>& fields = table.Layout.Data.Fields;
  for (const std::vector<std::string>& texts : oldRows_[words[1]]) {
    // Fewer values than fields are accepted and leave the row short; more would index past the end
    // of the field list.
    if (texts.size() > fields.size()) ScriptFail("an old row has more values than the table has fields");
    TOldRow row;
    for (std::size_t f = 0; f < texts.size(); ++f) row.Values.push_back(OldValue(fields[f], texts[f]));
    table.Rows.push_back(std::move(row));
  }
  // Collected rows serve one table only. They are dropped before the write, so a further old table
  // for the same name starts without rows.
  oldRows_.erase(words[1]);
  WriteOldTable(FolderOf(cursor.Directory()) + cursor.TableName(), table, cursor.InMemory());
  out_ << "ok\n";
}

void TEngineTrace::RepairCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  TDataCursor& cursor = *state.Cursor;
  if (words[0] == "upgrade") {
    cursor.UpgradeTable(kReports, kReports);
    out_ << "ok\n";
    return;
  }
  const bool verifyOnly = words[0] == "verify";
  bool force = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    // Verifying refuses any further word, "force" included; repairing accepts that one word.
    if (verifyOnly || words[i] != "force") ScriptFail("unknown option '" + words[i] + "'");
    force = true;
  }
  const bool result = cursor.RepairTable(verifyOnly, false, kReports, kReports, force);
  out_ << "ok result=" << (result ? 1 : 0) << "\n";
}

void TEngineTrace::FilesCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataDirectory& directory = Directory(words[1]);
  std::vector<std::filesystem::path> paths;
  const std::string path = FolderOf(directory).empty() ? folder_ : std::string(FolderOf(directory));
  std::error_code failure;
  // The error_code overloads keep a missing or unreadable folder from throwing. On failure the
  // iterator becomes the end iterator, the loop stops and the error is printed below as the
  // command's result.
  for (std::filesystem::directory_iterator it(path, failure), end; !failure && it != end; it.increment(failure)) {
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  if (failure) {
    out_ << "X " << Quote(RelativeText("cannot list the folder " + path + ": " + failure.message())) << "\n";
    return;
  }
  // Directory iteration has no defined order; sorting makes the listing the same on each run.
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& file : paths) {
    const std::string bytes = FileText(file);
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(crc));
    out_ << "file " << Quote(file.filename().string()) << " size=" << bytes.size() << " crc=" << hex << "\n";
  }
  out_ << "end " << paths.size() << "\n";
}

} // namespace novrix
