// enginetrace: the record change, lock, flush and cursor-positioning commands.
#include <algorithm>
#include <string>

#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

std::uint32_t RecordNumber(const std::string& text) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value > 0x7FFFFFFFul) ScriptFail("not a record number: " + text);
  return static_cast<std::uint32_t>(value);
}

// Copies the fields `first` to `last` (0: the last field) of `source` into `record`.
void KeepFields(TDataCursor& cursor, std::span<const std::uint8_t> source, std::span<std::uint8_t> record,
                std::size_t first, std::size_t last = 0) {
  std::vector<std::uint8_t> value(kValueSize, 0);
  for (std::size_t n = first; n <= (last == 0 ? cursor.FieldCount() : last); ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    const TFieldDefinition& field = cursor.GetFieldDefinition(number);
    if (field.FieldType == kFieldTypeBlob) {
      // A BLOB field's bytes as they are: its chain and the signature that goes with it.
      const std::size_t end = std::min<std::size_t>(field.Offset + 1u + field.PhysicalSize, record.size());
      if (field.Offset < end && end <= source.size()) {
        std::copy(source.begin() + field.Offset, source.begin() + static_cast<std::ptrdiff_t>(end),
                  record.begin() + field.Offset);
      }
      continue;
    }
    bool isNull = false;
    cursor.GetField(number, source, value, isNull);
    if (isNull) {
      cursor.PutField(number, record, {}, true, false);
    } else {
      cursor.PutField(number, record, value, true, false);
    }
  }
}

} // namespace

std::vector<std::uint8_t> TEngineTrace::ChangedRecord(TDataCursor& cursor, const std::vector<std::string>& values,
                                                      std::span<const std::uint8_t> rest) const {
  if (values.size() > cursor.FieldCount()) ScriptFail("more values than fields");
  // A BLOB field keeps its value of `rest` here and takes the given one through its open value below.
  std::vector<std::string> plain = values;
  std::vector<std::uint16_t> blobs;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto number = static_cast<std::uint16_t>(i + 1);
    if (cursor.GetFieldDefinition(number).FieldType != kFieldTypeBlob || values[i] == "null") continue;
    plain[i] = "null";
    blobs.push_back(number);
  }
  std::vector<std::uint8_t> record = RecordOf(cursor, plain, {});
  KeepFields(cursor, rest, record, values.size() + 1);
  for (const std::uint16_t number : blobs) {
    KeepFields(cursor, rest, record, number, number);
    WriteBlobValue(cursor, number, record, values[number - 1u]);
  }
  return record;
}

// The cursor's current record as the engine reads it (a remote cursor's record is the server's, not the cursor's
// buffer); an unreadable one leaves the buffer's bytes, which the change then reports on.
std::vector<std::uint8_t> TEngineTrace::CurrentRecord(TDataCursor& cursor) {
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  if (cursor.GetCurrentRecord(record) == 0) return record;
  const auto current = cursor.CurrentRecordBytes();
  std::copy_n(current.begin(), std::min(current.size(), record.size()), record.begin());
  return record;
}

void TEngineTrace::ChangeCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  const std::string& command = words[0];
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  if (command == "init") {
    cursor.InitRecord(record);
    std::string text = RecordText(cursor, record);
    text.replace(4, text.find(' ', 4) - 4, "0");
    out_ << text << "\n";
    return;
  }
  if (command == "append") {
    std::vector<std::uint8_t> defaults(cursor.RecordSize(), 0);
    cursor.InitRecord(defaults);
    record = ChangedRecord(cursor, {words.begin() + 2, words.end()}, defaults);
    cursor.AppendRecord(record, true);
    out_ << "ok phys=" << cursor.GetPhysicalRecordNumber()
         << " id=" << TDataCursor::GetRecordID(record) << "\n";
    return;
  }
  if (command == "edit" || command == "clonerec") {
    std::uint16_t status = 0;
    if (command == "edit") {
      // The lock read checks the record as the cursor last read it against the stored one; a remote cursor's
      // record as read is the server's, which the first read gives.
      if (cursor.GetIsRemote()) {
        status = cursor.GetCurrentRecord(record);
      } else {
        const auto held = cursor.CurrentRecordBytes();
        std::copy_n(held.begin(), std::min(held.size(), record.size()), record.begin());
      }
      if (status == 0) status = cursor.GetCurrentRecord(record, true);
    } else {
      status = cursor.CloneCurrentRecord(record);
    }
    out_ << "status " << status;
    if (command == "clonerec" && status == 0) out_ << " " << RecordText(cursor, record);
    out_ << "\n";
    return;
  }
  if (command == "modify") {
    const bool keepLock = words.back() == "keeplock";
    const std::vector<std::string> values(words.begin() + 2, words.end() - (keepLock ? 1 : 0));
    // The record as the cursor last read it: an optimistic edit finds another session's change meanwhile. A remote
    // cursor keeps no record of its own (its buffer stays empty): the server's current record stands for it.
    const auto held = cursor.GetIsRemote() ? std::span<const std::uint8_t>() : cursor.CurrentRecordBytes();
    record = ChangedRecord(cursor, values,
                           held.size() >= cursor.RecordSize() ? std::vector<std::uint8_t>(held.begin(), held.end())
                                                              : CurrentRecord(cursor));
    cursor.ModifyRecord(record, !keepLock, true);
  } else if (command == "delete") {
    record = CurrentRecord(cursor);
    cursor.DeleteRecord(record, true);
  } else if (command == "cancel") {
    cursor.CancelRecord();
  } else if (command == "suppress") {
    NeedWords(words, 3);
    if (words[2] != "0" && words[2] != "1") ScriptFail("suppress takes 0 or 1");
    cursor.SetSuppressAutoIncValues(words[2] == "1");
  }
  out_ << "ok\n";
}

void TEngineTrace::LockCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  const std::string& command = words[0];
  if (command == "flush") {
    cursor.FlushBuffers(words.size() > 2 && words[2] == "force", false, true, true, true);
    out_ << "ok\n";
    return;
  }
  if (command == "tocursor") {
    NeedWords(words, 3);
    out_ << "status " << cursor.SetToDataCursor(Cursor(words[2])) << "\n";
    return;
  }
  NeedWords(words, 3);
  const std::string& what = words[2];
  if (command == "islocked") {
    if (what != "table" && what != "record") ScriptFail("islocked takes table or record");
    out_ << "ok " << (what == "table" ? cursor.TableIsLocked() : cursor.RecordIsLocked()) << "\n";
    return;
  }
  const bool lock = command == "lock";
  if (what == "semaphore") {
    NeedWords(words, 4);
    const auto n = static_cast<std::int32_t>(RecordNumber(words[3]));
    out_ << "ok " << (lock ? cursor.UserLockSemaphore(n) : cursor.UserUnlockSemaphore(n)) << "\n";
    return;
  }
  if (what == "record") {
    const std::uint32_t n = words.size() > 3 ? RecordNumber(words[3]) : 0;
    if (lock) {
      cursor.UserWriteLockRecord(n);
    } else {
      cursor.UserWriteUnlockRecord(n);
    }
  } else if (what == "table") {
    if (lock) {
      cursor.UserWriteLockTable();
    } else {
      cursor.UserWriteUnlockTable();
    }
  } else if (what == "read") {
    if (lock) {
      cursor.UserReadLockTable();
    } else {
      cursor.UserReadUnlockTable();
    }
  } else {
    ScriptFail("'" + command + "' takes record, table, read or semaphore");
  }
  out_ << "ok\n";
}

} // namespace novrix
