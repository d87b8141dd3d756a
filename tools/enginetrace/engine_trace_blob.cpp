// enginetrace: the BLOB commands, on the cursor's record buffer.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/support/field_types.h"
#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

// Runs the script's BLOB operations against a record buffer kept with the cursor's state, and
// converts BLOB values between script text and bytes. BlobCommand resolves the field, takes the
// buffer from RecordBuffer and passes both to the engine, then prints the returned status. The
// buffer has to last from one command to the next, because an opened value's handle lives in it.
// StoredBlobText and WriteBlobValue instead do a whole read or write in one call, on a record
// their caller supplies.
constexpr std::int64_t kMaxTraceRead = 1 << 20;

} // namespace

// A memo's text is its bytes, unchanged. Other BLOBs are written as 'x' and two hex digits per
// byte, the form BlobText prints, so printed output can be used as input again.
std::vector<std::uint8_t> TEngineTrace::BlobBytes(bool memo, const std::string& text) {
  if (memo) return {text.begin(), text.end()};
  // With the leading 'x' and whole pairs the length is odd. "x" alone is therefore the empty
  // value, while "x4A1", four characters long, is refused.
  if (text.empty() || text[0] != 'x' || text.size() % 2 == 0) ScriptFail("not bytes: " + text);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // For a pair such as "4G" the parse succeeds with 4 after one digit, so `end` must also be
    // checked.
    if (error != std::errc() || end != text.data() + i + 2) ScriptFail("not bytes: " + text);
    bytes.push_back(byte);
  }
  return bytes;
}

std::string TEngineTrace::BlobText(bool memo, std::span<const std::uint8_t> bytes) {
  if (memo) return Quote(std::string(bytes.begin(), bytes.end()));
  std::string text = "x";
  char hex[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  return text;
}

std::string TEngineTrace::StoredBlobText(TDataCursor& cursor, std::uint16_t field, std::span<const std::uint8_t> record) {
  // The value is read through a copy of the buffer: opening a value puts its handle into the record.
  std::vector<std::uint8_t> copy(record.begin(), record.end());
  try {
    std::int32_t size = 0;
    if (cursor.OpenBlob(field, copy, 0, false, false, size) != 0) return "blob";
    // A negative size gets an empty buffer; cast directly to size_t it would ask for an enormous
    // one.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(size, 0)));
    std::int32_t read = 0;
    const std::uint16_t status = cursor.GetBlob(field, copy, 0, size, bytes, read, false);
    cursor.FreeBlob(field, copy, false);
    if (status != 0) return "blob";
    return BlobText(cursor.GetFieldDefinition(field).SubType == kSubTypeMemo,
                    std::span(bytes).first(static_cast<std::size_t>(read)));
  } catch (const ENOVRIXEngineError&) {
    // A value that cannot be read prints as what it is.
    return "blob";
  }
}

void TEngineTrace::WriteBlobValue(TDataCursor& cursor, std::uint16_t field, std::span<std::uint8_t> record,
                                  const std::string& text) {
  // The text is converted before the value is opened, so a malformed one raises while the record
  // is still untouched.
  const std::vector<std::uint8_t> bytes = BlobBytes(cursor.GetFieldDefinition(field).SubType == kSubTypeMemo, text);
  std::int32_t size = 0;
  std::uint16_t status = cursor.OpenBlob(field, record, kReadWrite, false, true, size);
  // The old value is cut to nothing first; otherwise a shorter new value would leave the old one's
  // tail behind it. Each step runs only while the status is 0, so the first failure is the one
  // handed to CheckBlobStatus.
  if (status == 0) status = cursor.TruncateBlob(field, record, 0, false);
  if (status == 0) {
    status = cursor.PutBlob(field, record, 0, static_cast<std::int64_t>(bytes.size()), bytes, false);
  }
  cursor.CheckBlobStatus(status, cursor.GetFieldDefinition(field).FieldName);
}

std::vector<std::uint8_t>& TEngineTrace::RecordBuffer(TCursorState& state) {
  TDataCursor& cursor = *state.Cursor;
  // The current record is loaded only when the buffer's size doesn't match the record size.
  // Reloading on every command would overwrite the handle that an earlier `blob open` put there.
  if (state.Buffer.size() != cursor.RecordSize()) {
    state.Buffer.assign(cursor.RecordSize(), 0);
    cursor.GetCurrentRecord(state.Buffer);
  }
  return state.Buffer;
}

void TEngineTrace::BlobCommand(const std::vector<std::string>& words) {
  if (words.size() < 4) ScriptFail("'blob' needs more arguments");
  TCursorState& state = State(words[1]);
  TDataCursor& cursor = *state.Cursor;
  // "#3" selects field number 3 directly. Anything else, a lone "#" included, is looked up as a
  // field name.
  const std::uint16_t field = words[2].size() > 1 && words[2][0] == '#'
                                  ? static_cast<std::uint16_t>(WholeNumber(words[2].substr(1)))
                                  : cursor.GetFieldDefinitionByName(words[2]).FieldNumber;
  const bool memo = cursor.GetFieldDefinition(field).SubType == kSubTypeMemo;
  std::vector<std::uint8_t>& record = RecordBuffer(state);
  const std::string& operation = words[3];
  // Operations need different numbers of words, so each argument is checked when it is used.
  // Indexes count from the command word: `get` reads its offset at 4 and its count at 5.
  auto argument = [&](std::size_t index) -> const std::string& {
    if (words.size() <= index) ScriptFail("'blob " + operation + "' needs more arguments");
    return words[index];
  };
  std::uint16_t status = 0;
  std::int32_t size = 0;
  if (operation == "open") {
    const auto mode = static_cast<std::uint8_t>(words.size() > 4 ? WholeNumber(words[4]) : kReadWrite);
    status = cursor.OpenBlob(field, record, mode, false, mode == kReadWrite, size);
    out_ << "status " << status << " size=" << size << "\n";
  } else if (operation == "size") {
    status = cursor.GetBlobSize(field, record, false, size);
    out_ << "status " << status << " size=" << size << "\n";
  } else if (operation == "get") {
    const std::int64_t offset = WholeNumber(argument(4));
    const std::int64_t count = WholeNumber(argument(5));
    // Counts beyond 1 MiB (and negative ones) come with no room, so the engine refuses them.
    std::vector<std::uint8_t> bytes(count > 0 && count <= kMaxTraceRead ? static_cast<std::size_t>(count) : 0);
    std::int32_t read = 0;
    status = cursor.GetBlob(field, record, offset, count, bytes, read, false);
    out_ << "status " << status << " read=" << read << " "
         << BlobText(memo, std::span(bytes).first(static_cast<std::size_t>(read))) << "\n";
  } else if (operation == "put") {
    const std::int64_t offset = WholeNumber(argument(4));
    const std::vector<std::uint8_t> bytes = BlobBytes(memo, argument(5));
    status = cursor.PutBlob(field, record, offset, static_cast<std::int64_t>(bytes.size()), bytes, false);
    out_ << "status " << status << "\n";
  } else if (operation == "truncate") {
    status = cursor.TruncateBlob(field, record, WholeNumber(argument(4)), false);
    out_ << "status " << status << "\n";
  } else if (operation == "free") {
    status = cursor.FreeBlob(field, record, false);
    out_ << "status " << status << "\n";
  } else {
    ScriptFail("unknown blob operation '" + operation + "'");
  }
}

} // namespace novrix
