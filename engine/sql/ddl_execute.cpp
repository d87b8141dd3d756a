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

// Carries out parsed table and index statements through the cursor of Target, which
// PrepareTableTarget must have created before an Execute method runs. CREATE TABLE numbers its
// columns from 1 and resolves key names against them. CREATE INDEX and DROP INDEX keep the table
// open through TOpenTarget while they work. ALTER TABLE copies options, fields and indexes while
// the table is open, edits the copies once it is closed, then restructures. Keys refer to fields
// by number, so columns can move or be renamed without touching the existing index definitions.
constexpr std::size_t kMaxDescriptionLength = 50;
constexpr std::string_view kTextIndexName = "Sys Text";

// Shortens over-long text silently; shorter text passes through whole, since substr stops at the
// end.
String Cut(std::string_view text, std::size_t length) { return String(text.substr(0, length)); }

TFieldDefinition FieldOf(const TCreateField& column, std::uint16_t fieldNumber) {
  TFieldDefinition field;
  field.FieldNumber = fieldNumber;
  field.FieldName = Cut(column.Name.view(), kMaxFieldNameLength);
  field.Description = Cut(column.Description.view(), kMaxDescriptionLength);
  field.FieldType = column.FieldType;
  field.SubType = column.SubType;
  // HasDeclaredSize is asked of the new definition itself, so the type and subtype must be copied
  // before this line. A type without a declared size keeps the definition's initial Size.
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
    // Stores the field's number, not its position, and the two differ after an ALTER TABLE. With
    // fields 1, 2, 3, dropping 2 and adding X gives numbers 1, 3, 4: a key on X stores 4 although
    // X stands third.
    definition.KeyFields[k] = field->FieldNumber;
  }
}

// Serves primary and secondary indexes alike; a primary key arrives with an empty name. `fields`
// must be the final column list of the table, because names are resolved against it at once and an
// unknown one raises.
TIndexDefinition IndexOf(const TCreateIndex& index, std::span<const TFieldDefinition> fields) {
  TIndexDefinition definition;
  definition.Name = Cut(index.Name.view(), kMaxIndexNameLength);
  definition.Descending = index.Descending ? 1 : 0;
  // The statement has one direction for the whole index, so it is repeated for the separate key
  // fields.
  definition.FieldDescending.fill(definition.Descending);
  definition.CaseInsensitive = index.NoCase ? 1 : 0;
  definition.Unique = index.Unique ? 1 : 0;
  definition.Compression = index.Compression;
  ResolveKeyFields(index, fields, definition, "index '" + definition.Name + "'");
  return definition;
}

// Takes just the column names from the parsed index: the name and the compression are fixed here,
// and the other attributes keep their initial values.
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
    // The callback has to be in place before OpenCursor, which may need the password.
    cursor_.SetPasswordCallback(userData, password);
    try {
      cursor_.OpenCursor(false);
    } catch (...) {
      // A constructor that throws gets no destructor call, so the callback is removed here before
      // the error goes on.
      cursor_.SetPasswordCallback(0, nullptr);
      throw;
    }
  }
  ~TOpenTarget() {
    cursor_.SetPasswordCallback(0, nullptr);
    // An exception leaving a destructor would end the program, above all while another error is
    // already unwinding, so a failed close is swallowed.
    try {
      cursor_.CloseCursor(false);
    } catch (...) {
      // A cursor that cannot close cleanly still lets go of its table when it is freed.
    }
  }
  // A copy would close the same cursor a second time.
  TOpenTarget(const TOpenTarget&) = delete;
  TOpenTarget& operator=(const TOpenTarget&) = delete;

private:
  TDataCursor& cursor_;
};

// The password callback of the query on the cursor while a closed-cursor operation runs; removed on every path.
class TPasswordScope {
public:
  TPasswordScope(TDataCursor& cursor, std::uintptr_t userData, TPasswordCallback password) : cursor_(cursor) {
    cursor_.SetPasswordCallback(userData, password);
  }
  ~TPasswordScope() { cursor_.SetPasswordCallback(0, nullptr); }
  TPasswordScope(const TPasswordScope&) = delete;
  TPasswordScope& operator=(const TPasswordScope&) = delete;

private:
  TDataCursor& cursor_;
};

[[noreturn]] void RaiseParse(const String& text) { RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "", text); }

// Raises instead of returning end(), so callers dereference the result unchecked. The iterator is
// good only until the list is next changed by an insert or erase.
std::vector<TFieldDefinition>::iterator FindColumn(std::vector<TFieldDefinition>& fields, std::string_view name) {
  const auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const TFieldDefinition& f) { return qv::AnsiSameText(f.FieldName, name); });
  if (field == fields.end()) RaiseParse("Column " + String(name) + " not found");
  return field;
}

// Moves the definition at `from` to position `at` (from 1; 0 no move, past the end the last position).
void MoveColumn(std::vector<TFieldDefinition>& fields, std::size_t from, std::uint16_t at) {
  if (at == 0) return;
  // The target is computed from the size before the erase, and `from` must be a valid index, so
  // the list is not empty here. With A, B, C, D, moving D (from 3) to position 2 gives to = 1 and
  // A, D, B, C. Position 9 is cut to 4, so to = 3, which is the end of the three fields left after
  // the erase.
  const std::size_t to = std::min<std::size_t>(at, fields.size()) - 1;
  TFieldDefinition field = std::move(fields[from]);
  fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(from));
  fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), std::move(field));
}

// What a REDEFINE names changes; the field keeps its number.
void Redefine(TFieldDefinition& field, const TCreateField& column) {
  // Type 0 means the clause named no type. When one is named, size and decimals are set or zeroed
  // with it, so that nothing of the former type's dimensions remains.
  if (column.FieldType != 0) {
    field.FieldType = column.FieldType;
    field.SubType = column.SubType;
    field.Size = field.HasDeclaredSize() ? column.Size : 0;
    field.Decimals = field.FieldType == kFieldTypeBCD ? column.Decimals : 0;
  }
  // Index definitions hold field numbers, so a rename needs no change in them.
  if (!column.NewName.view().empty()) field.FieldName = Cut(column.NewName.view(), kMaxFieldNameLength);
  // The Given flags separate an omitted clause, which keeps the old value, from one that sets a
  // value equal to the default.
  if (column.DescriptionGiven) field.Description = Cut(column.Description.view(), kMaxDescriptionLength);
  if (column.RequiredGiven) field.Required = column.Required;
  if (column.CharCaseGiven) field.CharCase = column.CharCase;
  if (column.DefaultGiven) field.DefaultValue = column.DefaultValue;
  if (column.MinGiven) field.MinValue = column.MinValue;
  if (column.MaxGiven) field.MaxValue = column.MaxValue;
  field.Computed = false;
}

} // namespace

void TDataQuery::PrepareTableTarget() {
  Target = std::make_unique<TTableTarget>(statement_, TargetName.view(), InMemoryTarget);
  TDataCursor& cursor = Target->Cursor();
  // The access mode is set here, before an Execute method opens or changes the table.
  cursor.SetExclusive(true);
  cursor.SetIsTemporary(false);
  cursor.SetIsResultSet(false);
}

void TDataQuery::ExecuteCreateTableQuery() {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  for (std::size_t i = 0; i < CreateFields.size(); ++i)
    data.Fields.push_back(FieldOf(CreateFields[i], static_cast<std::uint16_t>(i + 1)));
  // The first parsed index becomes the primary key, later ones become secondary indexes. This
  // happens before the IF NOT EXISTS test, so an unknown key column is reported even when the
  // table exists.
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
  // Without STOP WORDS the parameters keep the stop words they are constructed with.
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
  // The test uses the name as cut by IndexOf, the same one the index would be stored under. The
  // early return still closes the table through `open`.
  if (IfNotExists && cursor.IndexExists(definition.Name)) return;
  cursor.AddSecondaryIndex(definition, false);
}

void TDataQuery::ExecuteAlterTableQuery() {
  TDataCursor& cursor = Target->Cursor();
  TDataFileLayout data;
  // An alias of data.Fields that stays valid when `data` is assigned below. That assignment
  // replaces the list's contents, so the physical fields are appended after it.
  std::vector<TFieldDefinition>& fields = data.Fields;
  // Slot 0 is the primary key, the secondary indexes follow from 1, and the text index sits at
  // kTextSlot, hence the size of kTextSlot + 1.
  std::vector<TIndexDefinition> indexes(kTextSlot + 1);
  std::uint8_t secondaryCount = 0;
  bool hasPrimary = false;
  {
    TOpenTarget open(cursor, reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded);
    data = cursor.GetTableOptions();
    if (EncryptedGiven) {
      data.Encrypted = Encrypted;
      data.Password = Password.str();
    }
    if (LanguageGiven) data.LanguageID = LanguageID;
    // A new language also brings the statement's sort order, so the sort of the former language is
    // not carried over.
    if (LanguageGiven || SortGiven) data.SortID = SortID;
    if (BlobBlockSizeGiven) data.BlobBlockSize = BlobBlockSize;
    if (DescriptionGiven) data.Description = Description.str();
    if (UserMajorVersionGiven) data.UserMajorVersion = UserMajorVersion;
    if (UserMinorVersionGiven) data.UserMinorVersion = UserMinorVersion;
    for (std::uint16_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p)
      fields.push_back(cursor.GetPhysicalFieldDefinition(p));
    secondaryCount = cursor.Table()->IndexFile().GetIndexCount();
    // The bound is inclusive because slot 0 comes on top of the secondary ones: a count of 3 reads
    // slots 0 to 3.
    for (std::uint8_t slot = 0; slot <= secondaryCount; ++slot) indexes[slot] = cursor.GetIndexDefinition(slot);
    indexes[kTextSlot] = cursor.GetIndexDefinition(kTextSlot);
    hasPrimary = !cursor.Table()->IndexFile().GetNoPrimaryIndex();
  }
  // Columns come first, so the primary key and text index below can name columns that this
  // statement adds or renames.
  AlterColumns(fields);
  AlterPrimaryKey(fields, indexes[0], hasPrimary);
  if (TextIndex) indexes[kTextSlot] = TextIndexOf(*TextIndex, fields);
  TPasswordScope password(cursor, reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded);
  cursor.RestructureTable(data.LanguageID, data.SortID, data.UserMajorVersion, data.UserMinorVersion, data.Encrypted,
                          data.Password, data.Description, static_cast<std::uint16_t>(data.BlobBlockSize),
                          static_cast<std::uint16_t>(fields.size()), fields, secondaryCount, indexes, true, LastAutoInc,
                          StopWordsGiven ? &StopWords : nullptr, StopWordsGiven ? SpaceChars : TCharSet(),
                          StopWordsGiven ? IncludeChars : TCharSet(), NoBackup, false, false);
}

void TDataQuery::AlterColumns(std::vector<TFieldDefinition>& fields) const {
  std::uint16_t highest = 0;
  // Taken before a column is dropped, so a number freed by this statement is not given out again.
  // With 1, 2, 3, dropping 3 and adding X gives X number 4; reusing 3 would make old keys on field
  // 3 point at X.
  for (const TFieldDefinition& field : fields) highest = std::max(highest, field.FieldNumber);
  // Clauses apply in the order written, and a later one sees the names and positions left by those
  // before it.
  for (const TCreateField& column : CreateFields) {
    if (column.Alteration == TAlteration::Add) {
      // Checked before the column is placed: the definitions hold at most this many.
      if (fields.size() == kMaxCreateColumns)
        RaiseParse("A table cannot have more than " + std::to_string(kMaxCreateColumns) + " columns");
      fields.push_back(FieldOf(column, ++highest));
      MoveColumn(fields, fields.size() - 1, column.At);
    } else if (column.Alteration == TAlteration::Redefine) {
      const auto field = FindColumn(fields, column.Name.view());
      Redefine(*field, column);
      MoveColumn(fields, static_cast<std::size_t>(field - fields.begin()), column.At);
    } else if (column.Alteration == TAlteration::Drop) {
      fields.erase(FindColumn(fields, column.Name.view()));
    }
  }
}

void TDataQuery::AlterPrimaryKey(std::span<const TFieldDefinition> fields, TIndexDefinition& primary,
                                 bool hasPrimary) const {
  bool dropped = false;
  for (const TCreateIndex& index : CreateIndexes) {
    if (index.Alteration == TAlteration::Drop) {
      primary = TIndexDefinition();
      dropped = true;
      continue;
    }
    // ADD over an existing key passes just when a DROP came earlier in the statement: DROP PRIMARY
    // KEY, ADD PRIMARY KEY (A) works, while the reverse order raises here.
    if (index.Alteration == TAlteration::Add && hasPrimary && !dropped)
      RaiseParse("Cannot REDEFINE the primary key using the ADD keyword");
    primary = IndexOf(index, fields);
  }
}

void TDataQuery::ExecuteDropIndexQuery() {
  TOpenTarget open(Target->Cursor(), reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded);
  TDataCursor& cursor = Target->Cursor();
  const bool primary = qv::AnsiSameText(IndexName.view(), "PRIMARY");
  // The cursor knows the primary key by an empty name.
  const String name = primary ? String() : IndexName.str();
  if (IfExists) {
    const std::vector<std::uint8_t> slots = cursor.IndexSlots();
    // Relies on the primary key, slot 0, being listed first when the table has one.
    const bool exists = primary ? !slots.empty() && slots.front() == 0 : cursor.IndexExists(name);
    if (!exists) return;
  }
  cursor.DeleteIndex(name, true);
}

void TDataQuery::ExecuteDropTableQuery() {
  const TTableLocation& location = Target->Location();
  if (IfExists && !Target->Directory().DataTableExists(location.TableName.view(), location.InMemory)) return;
  TDataCursor& cursor = Target->Cursor();
  // The table is deleted without opening the cursor here, so the callback is set directly and
  // removed on both the normal and the failing path.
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
