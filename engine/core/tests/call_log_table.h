// The call log's table as the program makes it - DATE (timestamp, required) as a descending unique primary key,
// NAME, NUMBER, RINGS and CALL_PARAMS (default 0), and the non-unique "IDX_NUMBER" on NUMBER with duplicate-byte
// compression - and its records as the program appends them, for tests and benchmarks of that shape.
//
// Plain functions; the directory and the cursor belong to the caller. One thread.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/support/stored_dates.h"

namespace novrix::testing {

inline constexpr std::uint8_t kCallTimeStamp = 11;
inline constexpr std::uint8_t kCallWord = 12;

inline TTableLayout CallLogLayout() {
  TableSpec spec;
  TFieldDefinition date = MakeField("DATE", kCallTimeStamp);
  date.Required = true;
  TFieldDefinition params = MakeField("CALL_PARAMS", kCallWord);
  params.DefaultValue = "0";
  spec.Fields = {date, MakeField("NAME", kFieldTypeString, 20), MakeField("NUMBER", kFieldTypeString, 15),
                 MakeField("RINGS", kCallWord), params};
  spec.PrimaryKey = {1};
  spec.Indexes.push_back(TableSpec::Secondary("IDX_NUMBER", {3}, false));
  spec.Indexes.back().Compression = kCompressDuplicates;
  TTableLayout layout = TableFactory::Layout(spec);
  layout.Primary.Descending = 1;
  return layout;
}

// Creates the table in the directory (closed again afterwards); false when the directory refused.
inline bool CreateCallLog(TDataDirectory& directory, const std::string& name) {
  TDataTable* table = nullptr;
  if (directory.CreateDataTable(name, CallLogLayout(), false, false, table) != 0) return false;
  table->FlushBuffers(false, true, true, true, false);
  return directory.CloseDataTable(*table, false, false, false) == 0;
}

// A new record of the call log with its defaults, offered at `when`.
inline std::vector<std::uint8_t> CallRecord(TDataCursor& cursor, TDateTime when, const std::string& number,
                                            const std::string& name, std::uint16_t rings) {
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  cursor.InitRecord(record);
  std::vector<std::uint8_t> value(251, 0);
  const double stamp = DateTimeToStoredTimeStamp(when);
  std::memcpy(value.data(), &stamp, sizeof stamp);
  cursor.PutField(1, record, value, false, false);
  for (const auto& [field, text] : {std::pair<std::uint16_t, std::string>{2, name}, {3, number}}) {
    std::fill(value.begin(), value.end(), std::uint8_t{0});
    std::memcpy(value.data(), text.data(), std::min<std::size_t>(text.size(), 250));
    cursor.PutField(field, record, value, false, false);
  }
  std::fill(value.begin(), value.end(), std::uint8_t{0});
  std::memcpy(value.data(), &rings, sizeof rings);
  cursor.PutField(4, record, value, false, false);
  return record;
}

} // namespace novrix::testing
