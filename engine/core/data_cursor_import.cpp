// Importing and exporting delimited text. Import reads the file in chunks of 64 KB, always cutting a chunk after a
// complete line (a quoted value may hold line ends), and appends one record per line with a column. Export writes
// the records the cursor reaches, in its order, one line each, through a 64 KB output buffer. Every exit, normal or
// not, closes the file and gives back the read lock; records appended or lines written before a failure stay.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/progress_steps.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/import_tokenizer.h"
#include "engine/storage/file_handler.h"
#include "engine/support/field_types.h"
#include "engine/support/text_formats.h"
#include "engine/support/text_utilities.h"
#include "engine/support/value_convert.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::size_t kChunkSize = 65536;
constexpr std::size_t kMaxValueLength = 250;

struct TTextForms {
  char Delimiter;
  std::string_view DateFormat;
  std::string_view TimeFormat;
  char DecimalSeparator;
};

[[noreturn]] void RaiseExchange(const TDataCursor& cursor, std::uint16_t code, std::string_view text,
                                std::string_view field = {}) {
  RaiseError(code, "", "", cursor.GetProperDataDirectoryName(), cursor.TableName(), field, "", text);
}

// A delimiter that the tokens of a line could not tell apart from a quote, a blank, a line end or a token kind.
void CheckDelimiter(const TDataCursor& cursor, std::uint16_t code, char delimiter) {
  constexpr std::string_view kRefused{"\0\1\3\4\n\r \"'", 9};
  if (kRefused.find(delimiter) != std::string_view::npos) {
    RaiseExchange(cursor, code, "Invalid delimiter character " + std::to_string(static_cast<std::uint8_t>(delimiter)));
  }
}

bool IsDateTime(std::uint8_t type) { return type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp; }
bool IsNumber(std::uint8_t type) { return type == kFieldFloat || type == kFieldTypeBCD; }

// The position after the line feed that ends the line starting at `pos`, read the way the import tokenizer reads
// it (a quoted value runs to its closing quote, line ends included); npos when the text holds no complete line. A
// NUL ends the search at once: the tokenizer raises on it.
std::size_t CompleteLineEnd(std::string_view text, std::size_t pos, char delimiter) {
  auto stops = [&](char c) { return c == '\0' || c == '\n' || c == '\r' || c == delimiter; };
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) break;
    const char c = text[pos];
    if (c == '\'' || c == '"') {
      pos = QuotedRunEnd(text, pos, c, true);
      if (pos == std::string_view::npos) return pos;
    } else if (c == '\n' || c == '\0') {
      return pos + 1;
    } else if (stops(c)) {
      ++pos;
    } else {
      while (pos < text.size() && !stops(text[pos])) ++pos;
    }
  }
  return std::string_view::npos;
}

// One import: the tokenizer, the record being filled and the column list, which the field-name line replaces.
class TImport {
public:
  TImport(TDataCursor& cursor, const TTextForms& forms, std::vector<const TFieldDefinition*> columns, bool namesLine)
      : cursor_(cursor), forms_(forms), columns_(std::move(columns)), namesLine_(namesLine),
        record_(cursor.RecordSize(), 0) {
    parser_.Delimiter = forms.Delimiter;
    parser_.ErrorCode = NOVRIX_IMPORTERROR;
    parser_.DatabaseName = cursor.GetProperDataDirectoryName();
    parser_.TableName = cursor.TableName();
    parser_.ClauseText = "import data";
    cursor_.InitRecord(record_);
  }

  void Run(TFileHandler& file) {
    const auto size = static_cast<std::uint64_t>(file.GetSize());
    TProgressSteps progress(cursor_.GetProgressPercent(), TPercentRounding::Truncate,
                            [this](std::uint16_t percent) { cursor_.DoImportProgress(percent); });
    std::vector<char> buffer(kChunkSize + 1, '\0');
    std::size_t kept = 0;
    std::uint64_t read = 0;
    for (bool endOfFile = false; !endOfFile;) {
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(kept), buffer.end(), '\0');
      const std::size_t asked = kChunkSize - kept;
      // At an offset of its own: a handle shares the file position with every other handle of the file.
      const std::size_t got = file.ReadAt(static_cast<std::int64_t>(read),
                                          std::as_writable_bytes(std::span(buffer.data() + kept, asked)), true);
      read += got;
      endOfFile = got < asked;
      const std::size_t valid = kept + got;
      kept = ParseChunk(std::string_view(buffer.data(), valid), endOfFile);
      std::memmove(buffer.data(), buffer.data() + valid - kept, kept);
      progress.Progress(std::min(read, size), size);
    }
    progress.Finish();
  }

private:
  // Parses the complete lines of the text; returns the length of the incomplete line left at its end.
  std::size_t ParseChunk(std::string_view text, bool endOfFile) {
    parser_.SetExpression(text);
    std::size_t lineStart = 0;
    for (bool atLineStart = true;;) {
      if (atLineStart && !endOfFile && CompleteLineEnd(text, lineStart, forms_.Delimiter) == std::string_view::npos) {
        // Short of the end of the file the buffer is full: a line that starts at its beginning fills all of it.
        if (lineStart == 0) Fail("Line longer than 65536 bytes in import data");
        return text.size() - lineStart;
      }
      atLineStart = false;
      const std::uint8_t kind = parser_.NextToken();
      if (kind == 0) {
        if (parser_.GetCurPos() < text.size()) Fail("Embedded NULL (0x00) found in import data");
        if (columnSeen_) EndLine();
        return 0;
      }
      if (kind == '\r' && parser_.NextToken() != '\n') Fail("Missing line feed after carriage return in import data");
      if (kind == '\r' || kind == '\n') {
        EndLine();
        lineStart = parser_.GetCurPos() + 1;
        atLineStart = true;
      } else if (parser_.CheckToken(forms_.Delimiter)) {
        ++column_;
        columnSeen_ = true;
      } else {
        Value(parser_.TokenAsString());
      }
    }
  }

  void Value(const String& text) {
    columnSeen_ = true;
    if (namesLine_ && firstLine_) {
      if (columns_.size() <= column_) columns_.resize(column_ + 1, nullptr);
      columns_[column_] = &cursor_.GetFieldDefinitionByName(qv::TrimRight(text));
      return;
    }
    if (column_ >= columns_.size()) Fail("Invalid number of fields in import data");
    if (columns_[column_] != nullptr) Store(cursor_.GetFieldDefinition(columns_[column_]->FieldNumber), text);
  }

  void Store(const TFieldDefinition& field, const String& text) {
    if (field.FieldType == kFieldTypeBlob) {
      cursor_.PutField(field.FieldNumber, record_, {}, false, false);
      return;
    }
    const std::string_view value = std::string_view(text).substr(0, kMaxValueLength);
    std::vector<std::uint8_t> buffer(ConversionBufferSize(kConversionMinimum, field.PhysicalSize), 0);
    std::memcpy(buffer.data(), value.data(), value.size());
    bool converted = false;
    if (IsDateTime(field.FieldType)) {
      converted = ConvertFormatToDateTime(buffer, field.FieldType, forms_.DateFormat, forms_.TimeFormat);
    } else if (IsNumber(field.FieldType)) {
      converted = ConvertFormatToNumber(buffer, field.FieldType, field.PhysicalDecimals, forms_.DecimalSeparator);
    } else {
      converted = ConvertExpression(kFieldTypeString, static_cast<std::uint32_t>(value.size() + 1), 0, field.FieldType,
                                    field.PhysicalSize, field.PhysicalDecimals, buffer);
    }
    if (!converted) Fail("Invalid data value in import data", field.FieldName);
    cursor_.PutField(field.FieldNumber, record_, buffer, false, false);
  }

  void EndLine() {
    if (!columnSeen_ && namesLine_ && firstLine_) Fail("No fields specified for import data");
    if (columnSeen_ && !(namesLine_ && firstLine_)) cursor_.AppendRecord(record_, false);
    if (columnSeen_) firstLine_ = false;
    cursor_.InitRecord(record_);
    column_ = 0;
    columnSeen_ = false;
  }

  [[noreturn]] void Fail(std::string_view text, std::string_view field = {}) const {
    RaiseExchange(cursor_, NOVRIX_IMPORTERROR, text, field);
  }

  TDataCursor& cursor_;
  const TTextForms& forms_;
  std::vector<const TFieldDefinition*> columns_;
  bool namesLine_;
  std::vector<std::uint8_t> record_;
  TImportParser parser_;
  std::size_t column_ = 0;
  bool columnSeen_ = false;
  bool firstLine_ = true;
};

// Lines collected into a 64 KB buffer that is written out before it would overflow.
class TLineWriter {
public:
  explicit TLineWriter(TFileHandler& file) : file_(file) { buffer_.reserve(kChunkSize); }
  void Append(std::string_view text) {
    if (buffer_.size() + text.size() > kChunkSize) Flush();
    if (text.size() > kChunkSize) {
      WriteOut(text);
      return;
    }
    buffer_.append(text);
  }
  void Flush() {
    WriteOut(buffer_);
    buffer_.clear();
  }

private:
  // At an offset of its own: a handle shares the file position with every other handle of the file.
  void WriteOut(std::string_view text) {
    if (text.empty()) return;
    file_.WriteAt(written_, std::as_bytes(std::span(text.data(), text.size())));
    written_ += static_cast<std::int64_t>(text.size());
  }

  TFileHandler& file_;
  std::string buffer_;
  std::int64_t written_ = 0;
};

// The internal read lock of an export, given back on every path.
class TExportLock {
public:
  explicit TExportLock(TDataCursor& cursor) : cursor_(cursor) { cursor_.ReadLockTable(); }
  ~TExportLock() {
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
      // Giving back a lock does not fail the export that already ran.
    }
  }
  TExportLock(const TExportLock&) = delete;
  TExportLock& operator=(const TExportLock&) = delete;

private:
  TDataCursor& cursor_;
};

// "..." with every double quote inside doubled, so that the engine's import and CSV readers read the value back.
String Quoted(std::string_view text) {
  String quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// The text of a field of the record: empty for null and BLOB values, a string value quoted.
String ExportValue(const TDataCursor& cursor, const TFieldDefinition& field, std::span<const std::uint8_t> record,
                   const TTextForms& forms) {
  if (field.FieldType == kFieldTypeBlob) return {};
  std::vector<std::uint8_t> buffer(ConversionBufferSize(field.PhysicalSize, kConversionMinimum), 0);
  bool isNull = false;
  cursor.GetField(field.FieldNumber, record, buffer, isNull);
  if (isNull) return {};
  bool converted = false;
  if (IsDateTime(field.FieldType)) {
    converted = ConvertDateTimeToFormat(buffer, field.FieldType, forms.DateFormat, forms.TimeFormat);
  } else if (IsNumber(field.FieldType)) {
    converted = ConvertNumberToFormat(buffer, field.FieldType, forms.DecimalSeparator);
  } else {
    converted = ConvertExpression(field.FieldType, field.PhysicalSize, field.PhysicalDecimals, kFieldTypeString,
                                  kConversionMinimum, 0, buffer);
  }
  if (!converted) RaiseExchange(cursor, NOVRIX_EXPORTERROR, "Error exporting data value", field.FieldName);
  const auto* text = reinterpret_cast<const char*>(buffer.data());
  const std::string_view value(text, strnlen(text, kMaxValueLength));
  return field.FieldType == kFieldTypeString ? Quoted(value) : String(value);
}

} // namespace

void TDataCursor::ImportTable(std::string_view fileName, char delimiter,
                              std::span<const TFieldDefinition* const> fields, std::string_view dateFormat,
                              std::string_view timeFormat, char decimalSeparator, bool firstLineNames,
                              bool sendProgress) {
  OpenTable(); // 0x2205 while closed
  if (remote_) {
    return remote_->ExchangeTable(REQUEST_IMPORTTABLE, fileName, delimiter, fields, dateFormat, timeFormat,
                                  decimalSeparator, firstLineNames, sendProgress);
  }
  if (fields.empty() && !firstLineNames) RaiseExchange(*this, NOVRIX_IMPORTERROR, "No fields specified for import data");
  CheckDelimiter(*this, NOVRIX_IMPORTERROR, delimiter);
  std::vector<const TFieldDefinition*> columns;
  if (!firstLineNames) columns.assign(fields.begin(), fields.end());
  TFileHandler file;
  file.FileName = String(fileName);
  file.Exclusive = true;
  file.OpenFile();
  const TTextForms forms{delimiter, dateFormat, timeFormat, decimalSeparator};
  // The records go in without repositioning; afterwards, also after a failure, the cursor takes them into its range,
  // filters and position.
  try {
    TImport(*this, forms, std::move(columns), firstLineNames).Run(file);
  } catch (...) {
    try {
      Refresh();
    } catch (...) {
      // The import's own failure is the one to report.
    }
    throw;
  }
  Refresh();
}

void TDataCursor::ExportTable(std::string_view fileName, char delimiter,
                              std::span<const TFieldDefinition* const> fields, std::string_view dateFormat,
                              std::string_view timeFormat, char decimalSeparator, bool firstLineNames,
                              bool sendProgress) {
  OpenTable(); // 0x2205 while closed
  if (remote_) {
    return remote_->ExchangeTable(REQUEST_EXPORTTABLE, fileName, delimiter, fields, dateFormat, timeFormat,
                                  decimalSeparator, firstLineNames, sendProgress);
  }
  if (fields.empty()) RaiseExchange(*this, NOVRIX_EXPORTERROR, "No fields specified for export data");
  CheckDelimiter(*this, NOVRIX_EXPORTERROR, delimiter);
  std::vector<const TFieldDefinition*> columns;
  for (const TFieldDefinition* field : fields) {
    columns.push_back(field != nullptr ? &GetFieldDefinition(field->FieldNumber) : nullptr);
  }
  const TTextForms forms{delimiter, dateFormat, timeFormat, decimalSeparator};
  TExportLock lock(*this);
  TFileHandler file;
  file.FileName = String(fileName);
  file.Exclusive = true;
  file.CreateFile();
  TLineWriter writer(file);
  const String separator(1, delimiter);
  if (firstLineNames) {
    String line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      line += (i == 0 ? "" : separator) + (columns[i] != nullptr ? columns[i]->FieldName : String());
    }
    writer.Append(line + "\r\n");
  }
  TProgressSteps progress(GetProgressPercent(), TPercentRounding::Truncate,
                          [this](std::uint16_t percent) { DoExportProgress(percent); });
  const std::int32_t total = GetRecordCount();
  std::vector<std::uint8_t> record(recordSize_, 0);
  std::uint64_t lines = 0;
  SetToBegin();
  while (GetNextRecord(record) == 0) {
    String line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += separator;
      if (columns[i] != nullptr) line += ExportValue(*this, *columns[i], record, forms);
    }
    writer.Append(line + "\r\n");
    progress.Progress(++lines, static_cast<std::uint64_t>(std::max(total, 0)));
  }
  writer.Flush();
  file.Flush();
  progress.Finish();
}

} // namespace novrix
