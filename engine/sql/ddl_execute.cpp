// Executing the table-definition statements: the parsed columns and keys become the engine's field and index
// definitions, and the target table's cursor creates or deletes the table. Structure errors (names, types, sizes,
// keys) come from the cursor's structure verification and pass through.
#include <algorithm>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::size_t kMaxDescriptionLength = 50;
constexpr std::string_view kTextIndexName = "Sys Text";

String Cut(std::string_view text, std::size_t length) { return String(text.substr(0, length)); }

TFieldDefinition FieldOf(const TCreateField& column, std::uint16_t fieldNumber) {
  TFieldDefinition field;
  field.FieldNumber = fieldNumber;
  field.FieldName = Cut(column.Name.view(), kMaxFieldNameLength);
  field.Description = Cut(column.Description.view(), kMaxDescriptionLength);
  field.FieldType = column.FieldType;
  field.SubType = column.SubType;
  if (field.HasDeclaredSize()) field.Size = column.Size;
  if (field.FieldType == kFieldTypeBCD) field.Decimals = column.Decimals;
  field.Required = column.Required;
  field.CharCase = column.CharCase;
  field.MinValue = column.MinValue;
  field.MaxValue = column.MaxValue;
  field.DefaultValue = column.DefaultValue;
  return field;
}

// The key fields of an index by the names of its columns; `named` is how an unknown name is reported.
void ResolveKeyFields(const TCreateIndex& index, std::span<const TFieldDefinition> fields, TIndexDefinition& definition,
                      const String& named) {
  definition.KeyFieldCount = static_cast<std::uint8_t>(index.ColumnNames.size());
  for (std::size_t k = 0; k < index.ColumnNames.size(); ++k) {
    const String& name = index.ColumnNames[k];
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const TFieldDefinition& f) { return qv::AnsiSameText(f.FieldName, name); });
    if (field == fields.end())
      RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "", "Invalid field name '" + name + "' specified for " + named);
    definition.KeyFields[k] = field->FieldNumber;
  }
}

TIndexDefinition IndexOf(const TCreateIndex& index, std::span<const TFieldDefinition> fields) {
  TIndexDefinition definition;
  definition.Name = Cut(index.Name.view(), kMaxIndexNameLength);
  definition.Descending = index.Descending ? 1 : 0;
  definition.FieldDescending.fill(definition.Descending);
  definition.CaseInsensitive = index.NoCase ? 1 : 0;
  definition.Unique = index.Unique ? 1 : 0;
  definition.Compression = index.Compression;
  ResolveKeyFields(index, fields, definition, "index '" + definition.Name + "'");
  return definition;
}

TIndexDefinition TextIndexOf(const TCreateIndex& index, std::span<const TFieldDefinition> fields) {
  TIndexDefinition definition;
  definition.Name = String(kTextIndexName);
  definition.Compression = kCompressBoth;
  ResolveKeyFields(index, fields, definition, "text index");
  return definition;
}

// The target's cursor open with the query's password callback for the statement; closed again and the callback
// removed on every path.
class TOpenTarget {
public:
  TOpenTarget(TDataCursor& cursor, std::uintptr_t userData, TPasswordCallback password) : cursor_(cursor) {
    cursor_.SetPasswordCallback(userData, password);
    try {
      cursor_.OpenCursor(false);
    } catch (...) {
      cursor_.SetPasswordCallback(0, nullptr);
      throw;
    }
  }
  ~TOpenTarget() {
    cursor_.SetPasswordCallback(0, nullptr);
    try {
      cursor_.CloseCursor(false);
    } catch (...) {
      // A cursor that cannot close cleanly still lets go of its table when it is freed.
    }
  }
  TOpenTarget(const TOpenTarget&) = delete;
  TOpenTarget& operator=(const TOpenTarget&) = delete;

private:
  TDataCursor& cursor_;
};

} // namespace

void TDataQuery::PrepareTableTarget() {
  Target = std::make_unique<TTableTarget>(statement_, TargetName.view(), InMemoryTarget);
  TDataCursor& cursor = Target->Cursor();
  cursor.SetExclusive(true);
  cursor.SetIsTemporary(false);
  cursor.SetIsResultSet(false);
}

void TDataQuery::ExecuteCreateTableQuery() {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  for (std::size_t i = 0; i < CreateFields.size(); ++i)
    data.Fields.push_back(FieldOf(CreateFields[i], static_cast<std::uint16_t>(i + 1)));
  if (!CreateIndexes.empty()) structure.Layout.Primary = IndexOf(CreateIndexes.front(), data.Fields);
  for (std::size_t i = 1; i < CreateIndexes.size(); ++i)
    structure.Layout.Secondary.push_back(IndexOf(CreateIndexes[i], data.Fields));
  if (TextIndex) structure.Layout.TextIndex = TextIndexOf(*TextIndex, data.Fields);
  const TTableLocation& location = Target->Location();
  if (IfNotExists && Target->Directory().DataTableExists(location.TableName.view(), location.InMemory)) return;
  data.LanguageID = LanguageID;
  data.SortID = SortID;
  data.UserMajorVersion = UserMajorVersion;
  data.UserMinorVersion = UserMinorVersion;
  data.Encrypted = Encrypted;
  data.Password = Password.str();
  data.Description = Description.str();
  data.BlobBlockSize = BlobBlockSize;
  TTextIndexParams params;
  if (StopWordsGiven) params.StopWords = StopWords;
  params.SpaceChars = SpaceChars;
  params.IncludeChars = IncludeChars;
  Target->Cursor().CreateTable(structure, &params, false);
}

void TDataQuery::ExecuteCreateIndexQuery() {
  TOpenTarget open(Target->Cursor(), reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded);
  TDataCursor& cursor = Target->Cursor();
  std::vector<TFieldDefinition> fields;
  for (std::uint16_t number = 1; number <= cursor.FieldCount(); ++number)
    fields.push_back(cursor.GetFieldDefinition(number));
  TIndexDefinition definition = IndexOf(CreateIndexes.front(), fields);
  if (IfNotExists && cursor.IndexExists(definition.Name)) return;
  cursor.AddSecondaryIndex(definition, false);
}

void TDataQuery::ExecuteDropIndexQuery() {
  TOpenTarget open(Target->Cursor(), reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded);
  TDataCursor& cursor = Target->Cursor();
  const bool primary = qv::AnsiSameText(IndexName.view(), "PRIMARY");
  const String name = primary ? String() : IndexName.str();
  if (IfExists) {
    const std::vector<std::uint8_t> slots = cursor.IndexSlots();
    const bool exists = primary ? !slots.empty() && slots.front() == 0 : cursor.IndexExists(name);
    if (!exists) return;
  }
  cursor.DeleteIndex(name, true);
}

void TDataQuery::ExecuteDropTableQuery() {
  const TTableLocation& location = Target->Location();
  if (IfExists && !Target->Directory().DataTableExists(location.TableName.view(), location.InMemory)) return;
  TDataCursor& cursor = Target->Cursor();
  cursor.SetPasswordCallback(reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded);
  try {
    cursor.DeleteTable();
  } catch (...) {
    cursor.SetPasswordCallback(0, nullptr);
    throw;
  }
  cursor.SetPasswordCallback(0, nullptr);
}

} // namespace novrix
