// Helpers of the crash harnesses' writers: RunWriter runs a writer in a forked child and tells whether a kill ended
// it (any other end but a clean exit raises); WidenField restructures a closed table to the same layout with one
// field widened (every record moves into new files), as the writers do between their calls.
// Test helpers: one thread; WidenField's cursor must be closed and is left closed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/core/data_cursor.h"

namespace novrix::testing {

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
