// Helpers of the crash harnesses' writers: CallRecord makes the record of call `id` in the writers' tables (ID,
// Number, Line; the number told by `version`, an edit's, in alternating letter case); RunWriter runs a writer in a forked child and tells whether a kill ended
// it (any other end but a clean exit raises); WidenField restructures a closed table to the same layout with one
// field widened (every record moves into new files), as the writers do between their calls.
// Test helpers: one thread; WidenField's cursor must be closed and is left closed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <stdexcept>
#include <vector>

#include "engine/core/data_cursor.h"

namespace novrix::testing {

inline std::vector<std::uint8_t> CallRecord(TDataCursor& cursor, std::int32_t id, std::int32_t version) {
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  cursor.InitRecord(record);
  std::vector<std::uint8_t> value(251, 0);
  std::memcpy(value.data(), &id, 4);
  cursor.PutField(1, record, value, false, false);
  const std::string number = (version % 2 != 0 ? "Call " : "call ") + std::to_string(id * 7 % 11) + "-" +
                             std::to_string(version);
  std::fill(value.begin(), value.end(), std::uint8_t{0});
  std::memcpy(value.data(), number.data(), number.size());
  cursor.PutField(2, record, value, false, false);
  const auto line = static_cast<std::int16_t>(id % 3);
  std::fill(value.begin(), value.end(), std::uint8_t{0});
  std::memcpy(value.data(), &line, 2);
  cursor.PutField(3, record, value, false, false);
  return record;
}

// `write` ends the child itself (a writer leaves with _exit); a writer that raises ends it with status 3.
inline bool RunWriter(const std::function<void()>& write) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      write();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) throw std::runtime_error("the writer failed");
  return killed;
}

inline void WidenField(TDataCursor& cursor, std::size_t field, std::uint16_t size) {
  cursor.OpenCursor(false);
  std::vector<TFieldDefinition> fields;
  for (std::uint16_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p) {
    fields.push_back(cursor.GetPhysicalFieldDefinition(p));
  }
  fields[field].Size = size;
  const auto count = static_cast<std::uint8_t>(cursor.Table()->IndexFile().GetIndexCount());
  std::vector<TIndexDefinition> indexes(kTextSlot + 1);
  for (std::uint8_t slot = 0; slot <= count; ++slot) indexes[slot] = cursor.GetIndexDefinition(slot);
  indexes[kTextSlot] = cursor.GetIndexDefinition(kTextSlot);
  const std::uint16_t language = cursor.GetLanguageID();
  const std::uint16_t sort = cursor.GetSortID();
  const std::uint16_t blockSize = cursor.GetBlobBlockSize();
  cursor.CloseCursor(false);
  cursor.SetExclusive(true);
  cursor.RestructureTable(language, sort, 0, 0, false, "", "", blockSize, static_cast<std::uint16_t>(fields.size()),
                          fields, count, indexes, true, -1, nullptr, {}, {}, true, false, false);
}

} // namespace novrix::testing
