/*
 * Keeps the layouts of three tables as constant data and creates the ones a directory lacks.
 * CreateAppTables walks kTables, skips a table that already exists, has StructureOf turn the shape
 * into an engine structure and hands that to an exclusive cursor. Field numbers are not written
 * down anywhere: they follow from the order of the field list, and each index names its field by
 * that position, so inserting or moving a field means correcting the indexes too.
 */
#include "tools/novrix-sql/app_tables.h"

#include <initializer_list>

#include "engine/core/data_cursor.h"
#include "engine/core/table_structure.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::uint8_t kTypeString = 1;
constexpr std::uint8_t kTypeInteger = 6;
constexpr std::uint8_t kTypeTimeStamp = 11;
constexpr std::uint8_t kTypeWord = 12;
constexpr std::uint8_t kAutoIncrement = 29;
constexpr std::uint8_t kUpperCase = 2;
constexpr std::uint8_t kNoCompression = 0;
constexpr std::uint8_t kDuplicateByte = 1;
constexpr std::uint8_t kTrailingByte = 2;

struct TFieldShape {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  std::uint8_t Size;
  bool Required;
  const char* Default;
  std::uint8_t CharCase;
};

// Describes an index over exactly one column. Field is the 1-based position in the table's field
// list, not an offset from zero.
struct TIndexShape {
  const char* Name; // empty: the primary index
  std::uint16_t Field;
  bool Unique;
  bool Descending;
  bool CaseInsensitive;
  std::uint8_t Compression;
};

struct TTableShape {
  const char* Name;
  const char* Description;
  // The lists only refer to arrays of shapes. Those arrays last as long as kTables because it is
  // initialized at namespace scope; a shape returned from a function would be left pointing at
  // nothing.
  std::initializer_list<TFieldShape> Fields;
  std::initializer_list<TIndexShape> Indexes;
};

// The empty name, not the position, marks the primary index: qvnumbers lists it second, after
// IDX_RECORDNUM.
const TTableShape kTables[] = {
    {"qvlog",
     "QVLOG",
     {{"DATE", kTypeTimeStamp, 0, 0, true, "", 0},
      {"NAME", kTypeString, 0, 20, false, "", 0},
      {"NUMBER", kTypeString, 0, 15, false, "", 0},
      {"RINGS", kTypeWord, 0, 0, false, "", 0},
      {"CALL_PARAMS", kTypeWord, 0, 0, false, "0", 0}},
     {{"", 1, true, true, false, kNoCompression}, {"IDX_NUMBER", 3, false, false, false, kDuplicateByte}}},
    {"qvnames",
     "QVNames",
     {{"RECORD_NUM", kTypeInteger, kAutoIncrement, 0, true, "", 0},
      {"NAME", kTypeString, 0, 20, true, "", 0},
      {"PRIORITY", kTypeString, 0, 1, true, "N", kUpperCase},
      {"SOUND_FILE", kTypeString, 0, 250, false, "", 0},
      {"LAUNCH_FILE", kTypeString, 0, 250, false, "", 0},
      {"PICTURE_FILE", kTypeString, 0, 250, false, "", 0},
      {"PLAYBACK_FILE", kTypeString, 0, 250, false, "", 0}},
     {{"", 1, true, false, false, kDuplicateByte}, {"IDX_NAME", 2, true, false, true, kTrailingByte}}},
    {"qvnumbers",
     "QVNumbers",
     {{"RECORD_NUM", kTypeInteger, 0, 0, true, "", 0},
      {"PHONE_NUM", kTypeString, 0, 15, true, "", 0},
      {"LOCATION", kTypeString, 0, 10, false, "", 0}},
     {{"IDX_RECORDNUM", 1, false, false, false, kDuplicateByte}, {"", 2, true, false, false, kNoCompression}}},
};

TTableStructure StructureOf(const TTableShape& shape) {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  data.UserMajorVersion = 1;
  data.UserMinorVersion = 0;
  data.Description = shape.Description;
  data.BlobBlockSize = 512;
  std::uint16_t number = 0;
  for (const TFieldShape& f : shape.Fields) {
    TFieldDefinition field;
    // Counting up before the assignment starts the numbers at 1. In qvlog, NUMBER is the third
    // field and gets 3, which is the value IDX_NUMBER refers to.
    field.FieldNumber = ++number;
    field.FieldName = f.Name;
    field.FieldType = f.Type;
    field.SubType = f.SubType;
    field.Size = f.Size;
    field.Required = f.Required;
    field.DefaultValue = f.Default;
    field.CharCase = f.CharCase;
    data.Fields.push_back(std::move(field));
  }
  for (const TIndexShape& i : shape.Indexes) {
    TIndexDefinition index;
    index.Name = i.Name;
    index.Unique = i.Unique ? 1 : 0;
    index.Descending = i.Descending ? 1 : 0;
    index.CaseInsensitive = i.CaseInsensitive ? 1 : 0;
    index.Compression = i.Compression;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = i.Field;
    if (index.Name.empty()) structure.Layout.Primary = index;
    else structure.Layout.Secondary.push_back(index);
  }
  return structure;
}

} // namespace

// Blanks around the name and its letter case do not matter, so " memory " matches as well.
bool IsMemoryDirectoryName(std::string_view name) { return qv::AnsiSameText(qv::Trim(name), "Memory"); }

void CreateAppTables(TDataDirectory& directory) {
  // One flag serves both the existence check and the cursor, so a table is looked for in the same
  // kind of directory it is created in.
  const bool memory = IsMemoryDirectoryName(directory.Name());
  for (const TTableShape& shape : kTables) {
    if (directory.DataTableExists(shape.Name, memory)) continue;
    TTableStructure structure = StructureOf(shape);
    TDataCursor cursor(directory, false);
    cursor.SetTableName(shape.Name);
    cursor.SetExclusive(true);
    cursor.SetInMemory(memory);
    TTextIndexParams params;
    cursor.CreateTable(structure, &params, false);
  }
}

} // namespace novrix
