// Importing random delimited text into a table with a field of every type, a primary index and a unique secondary
// index. Only engine errors may come out of the import, and the table, with whatever records it appended, must
// verify clean afterwards.
//
// Input: the first byte picks the delimiter (bits 0-1: , ; tab |) and the field-name line (bit 2); the rest is the
// text of the file.
// Run: build with clang and -DQUORVEL_FUZZ=ON, then `novrix_table_import_fuzz -max_total_time=120 CORPUS`.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"

namespace {

using namespace novrix;

TFieldDefinition Field(const char* name, std::uint8_t type, std::uint8_t size = 0, std::uint8_t subType = 0,
                       std::uint8_t decimals = 0) {
  TFieldDefinition field;
  field.FieldName = name;
  field.FieldType = type;
  field.Size = size;
  field.SubType = subType;
  field.Decimals = decimals;
  return field;
}

TIndexDefinition Index(const char* name, std::uint16_t field, bool unique) {
  TIndexDefinition index;
  index.Name = name;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = field;
  index.Unique = unique ? 1 : 0;
  return index;
}

struct Harness {
  Harness() {
    InitializeNOVRIX();
    char pattern[] = "/tmp/novrix-import-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) abort();
    folder = std::string(pattern) + "/";
    session = StartDataSession(false);
    directory = &session->OpenDataDirectory("Fuzz", folder, false);
    TDataFileLayout& data = structure.Layout.Data;
    data.Fields = {Field("Text", 1, 12),     Field("Day", 2),        Field("Memo", 3, 0, 22), Field("Flag", 4),
                   Field("Small", 5),        Field("Whole", 6),      Field("Ratio", 7),       Field("Amount", 8, 0, 0, 2),
                   Field("Raw", 9, 4),       Field("Clock", 10),     Field("Stamp", 11),      Field("Count", 12),
                   Field("Fixed", 15, 3),    Field("Big", 18),       Field("Serial", 6, 0, 29)};
    for (std::uint16_t i = 0; i < data.Fields.size(); ++i) data.Fields[i].FieldNumber = i + 1;
    structure.Layout.Primary = Index("", 6, true);
    structure.Layout.Secondary = {Index("ByText", 1, true), Index("ByDay", 2, false)};
    structure.NoPrimaryIndex = false;
  }

  std::unique_ptr<TDataCursor> Cursor() {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("Types");
    cursor->SetExclusive(true);
    return cursor;
  }

  // At the fuzzer's exit: the session closed, its folder removed.
  ~Harness() {
    session.reset();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  TTableStructure structure;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size < 1) return 0;
  constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  const char delimiter = kDelimiters[data[0] & 3];
  const bool names = (data[0] & 4) != 0;
  std::ofstream(harness.folder + "in.txt", std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  TTableStructure structure = harness.structure;
  harness.Cursor()->CreateTable(structure, nullptr, true);
  {
    std::unique_ptr<TDataCursor> cursor = harness.Cursor();
    cursor->OpenCursor(false);
    std::vector<const TFieldDefinition*> fields;
    for (std::uint16_t n = 1; n <= cursor->FieldCount(); ++n) fields.push_back(&cursor->FieldDefinition(n));
    try {
      cursor->ImportTable(harness.folder + "in.txt", delimiter, fields, "yyyy-mm-dd", "hh:mm:ss", '.', names, false);
    } catch (const ENOVRIXEngineError&) {
      // Bad text is reported as an engine error; what was appended before stays.
    }
    cursor->CloseCursor(false);
  }
  if (!harness.Cursor()->RepairTable(true, false, false, false, false)) abort();
  return 0;
}
