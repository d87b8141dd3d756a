// Restructures a closed table to the same layout with one field widened (every record moves into new files), as the
// crash harnesses' writers do between their calls. Test helper: one thread, the cursor's; the cursor must be closed
// and is left closed.
#pragma once

#include <vector>

#include "engine/core/data_cursor.h"

namespace novrix::testing {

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
