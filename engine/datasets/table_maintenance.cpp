// The table component's creation and maintenance: the table built from the field and index definitions, the
// restructure definitions read from the table, the table-level operations, locks, information, and the bridges
// from the engine's callbacks to the table's events.
#include <algorithm>
#include <optional>

#include "engine/datasets/ds_messages.h"
#include "engine/datasets/table.h"
#include "engine/datasets/type_maps.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/word_lists.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace novrix {

using qv::TIndexOption;

namespace {

// Set as the blob block size of tables built by CreateStructure. A restructure takes its block
// size from the caller instead.
constexpr std::uint16_t kBlobBlockSize = 512;
// The slot that GetTextIndexFields hands to GetIndexDefinition to reach the text index.
constexpr std::uint8_t kTextIndexPosition = 32;
constexpr const char* kTextIndexName = "Sys Text";
// Upper limit checked in Restructure: 1024 fields pass, 1025 raise NOVRIX_FLDLIMIT.
constexpr std::size_t kMaxTableFields = 1024;

// Decides in EngineField whether the caller's size is stored. For types outside these four, the
// Size member keeps its default, whatever the field definition says.
bool HasDeclaredSize(qv::TFieldType type) {
  return type == qv::TFieldType::ftString || type == qv::TFieldType::ftFixedChar ||
         type == qv::TFieldType::ftBytes || type == qv::TFieldType::ftVarBytes;
}

// A size kept in one byte of the engine's definition: anything larger would wrap into another size.
std::uint8_t SizeByte(int size) {
  // Without this check the cast below would keep only the low eight bits: 256 would be stored as 0
  // and 300 as 44. Negative sizes are refused for the same reason.
  if (size < 0 || size > 255) qv::DatabaseError(SInvalidFieldSize);
  return static_cast<std::uint8_t>(size);
}

// Translates one component field into the engine's form. The type is split in two, FieldType and
// SubType, each derived from the same component type, so both must be set together.
TFieldDefinition EngineField(std::uint16_t number, const String& name, qv::TFieldType type, int size,
                             bool required) {
  TFieldDefinition field;
  field.FieldNumber = number;
  // Longer names are cut to kMaxFieldNameLength characters without an error.
  field.FieldName = name.substr(0, kMaxFieldNameLength);
  field.FieldType = EngineFieldType(type);
  field.SubType = EngineSubType(type);
  if (HasDeclaredSize(type)) field.Size = SizeByte(size);
  // For BCD the component's size means the number of decimals, so it goes to Decimals and Size is
  // left alone.
  if (type == qv::TFieldType::ftBCD) field.Decimals = SizeByte(size);
  field.Required = required;
  return field;
}

// Gives the new table's text index its name and full compression. No key fields are set here, so a
// table made by CreateTable starts with no fields chosen for text indexing.
TIndexDefinition TextIndexDefinition() {
  TIndexDefinition definition;
  definition.Name = kTextIndexName;
  definition.Compression = static_cast<std::uint8_t>(TIndexCompression::icFull);
  return definition;
}

} // namespace

// --- Creating -------------------------------------------------------------------------------------------------------

void TNOVRIXTable::CreateTable() {
  // The table must be closed: creation works through a cursor of its own, not through the
  // component's handle.
  CheckInactive();
  // Field definitions win when there are some. Otherwise they are derived from the field
  // components, and the derived entries stay in FieldDefs after the call, so a second CreateTable
  // uses them as they stand.
  if (FieldDefs().Count() == 0) {
    for (TField* field : FieldList()) {
      // Calculated, lookup and other fields that are not fkData have no storage in the table, so
      // they get no definition.
      if (field->FieldKind() != qv::TFieldKind::fkData) continue;
      FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
  }
  WithDBFlag(kTableWorkFlag, [this] {
    std::unique_ptr<TDataCursor> cursor = NewCursor(true);
    cursor->SetReadOnly(false);
    // Built before the engine is asked to create anything, so a bad field size raises an error
    // while no table has been made yet.
    TTableStructure structure = CreateStructure();
    cursor->CreateTable(structure, nullptr, false);
  });
}

// Builds the engine's layout from FieldDefs and indexDefs_. It can reorder indexDefs_ on the way,
// so it is not a pure read of the component's state.
TTableStructure TNOVRIXTable::CreateStructure() {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  data.UserMajorVersion = 1;
  data.BlobBlockSize = kBlobBlockSize;
  // Engine field numbers start at 1 while the definition list starts at 0: the item at position 0
  // becomes field 1. Zero stays free to mean "no field", which the primary index test below relies
  // on.
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const qv::TFieldDef& field = FieldDefs().Item(i);
    data.Fields.push_back(
        EngineField(static_cast<std::uint16_t>(i + 1), field.Name(), field.DataType(), field.Size(), field.Required()));
  }
  // Brings a primary index found further down to the front, because the next loop accepts a
  // primary only at position 0. With definitions A, B, P, where P is primary, the order becomes P,
  // A, B. The scan starts at 1 since an entry at 0 needs no move, and it must stop after the move
  // because the positions have shifted.
  for (int i = 1; i < indexDefs_.Count(); ++i) {
    if (indexDefs_.Item(i).Options().Contains(TIndexOption::ixPrimary)) {
      indexDefs_.Item(i).SetIndex(0);
      break;
    }
  }
  for (int i = 0; i < indexDefs_.Count(); ++i) {
    const qv::TIndexDef& index = indexDefs_.Item(i);
    TIndexDefinition definition = EncodeIndexDefinition(index.Name(), index.Fields(), index.Options(), 0, false);
    // Both conditions matter: without a primary key the first definition is an ordinary index and
    // belongs in Secondary with the rest.
    if (i == 0 && index.Options().Contains(TIndexOption::ixPrimary)) {
      structure.Layout.Primary = definition;
    } else {
      structure.Layout.Secondary.push_back(definition);
    }
  }
  // Key fields hold field numbers, which start at 1, so a zero in the first place means that no
  // primary index was encoded.
  structure.NoPrimaryIndex = structure.Layout.Primary.KeyFields[0] == 0;
  structure.Layout.TextIndex = TextIndexDefinition();
  return structure;
}

// --- Restructuring --------------------------------------------------------------------------------------------------

void TNOVRIXTable::RestructureTable(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajorVersion,
                                   std::uint16_t userMinorVersion, bool encrypted, const String& password,
                                   const String& description, std::uint16_t blobBlockSize,
                                   std::int32_t lastAutoIncValue, bool deleteOld) {
  // The short form passes no text index fields, a null stop word list and empty character sets;
  // the longer overload supplies these from its arguments.
  Restructure({languageID, sortID, userMajorVersion, userMinorVersion, encrypted, password, description,
               blobBlockSize, lastAutoIncValue},
              {}, nullptr, TCharSet{}, TCharSet{}, deleteOld);
}

void TNOVRIXTable::RestructureTable(std::uint16_t languageID, std::uint16_t sortID, std::uint16_t userMajorVersion,
                                   std::uint16_t userMinorVersion, bool encrypted, const String& password,
                                   const String& description, std::uint16_t blobBlockSize,
                                   std::int32_t lastAutoIncValue, const String& textIndexFields,
                                   const qv::TStrings* stopWords, const String& spaceChars,
                                   const String& includeChars, bool deleteOld) {
  // Keeps "no list given" apart from "an empty list given": a null stopWords reaches the engine as
  // a null pointer, while an empty list arrives as a pointer to an empty vector. The vector is
  // local, which is enough because Restructure finishes with it before returning.
  std::optional<std::vector<String>> words;
  if (stopWords != nullptr) {
    words.emplace();
    for (int i = 0; i < stopWords->Count(); ++i) words->push_back(stopWords->Get(i));
  }
  Restructure({languageID, sortID, userMajorVersion, userMinorVersion, encrypted, password, description,
               blobBlockSize, lastAutoIncValue},
              SplitFieldNames(textIndexFields), words ? &*words : nullptr, StringToCharSet(spaceChars),
              StringToCharSet(includeChars), deleteOld);
}

// Common end of both RestructureTable overloads. The new structure is whatever
// restructureFieldDefs_ and restructureIndexDefs_ hold at the time of the call, so those lists
// must describe the whole wanted table and not just the changes.
void TNOVRIXTable::Restructure(const TRestructureAttributes& attributes, const std::vector<String>& textIndexFields,
                               const std::vector<String>* stopWords, const TCharSet& spaceChars,
                               const TCharSet& includeChars, bool deleteOld) {
  CheckInactive();
  WithDBFlag(kTableWorkFlag, [&] {
    std::unique_ptr<TDataCursor> cursor = NewCursor(true);
    const TRestructureArrays arrays = EncodeRestructure(restructureFieldDefs_, restructureIndexDefs_, textIndexFields);
    // Tested before the engine is called, so too many fields leave the table untouched. It also
    // keeps the count well within the 16-bit parameter it is cast to below.
    if (arrays.Fields.size() > kMaxTableFields) RaiseError(NOVRIX_FLDLIMIT, "", "", "", tableName_, "", "", "");
    // The engine's callbacks are static functions, so the component travels with them as an
    // integer and TableOf turns it back. The cursor is local to this lambda, so the registration
    // does not outlive the operation.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    cursor->SetRestructureProgressCallback(self, RestructureProgress);
    cursor->SetDataLostCallback(self, DataLost);
    // The two closing flags tell the engine whether progress and data loss events have handlers.
    // They are read here, once, so assigning a handler during the operation does not change them.
    cursor->RestructureTable(attributes.LanguageID, attributes.SortID, attributes.UserMajorVersion,
                             attributes.UserMinorVersion, attributes.Encrypted, attributes.Password,
                             attributes.Description, attributes.BlobBlockSize,
                             static_cast<std::uint16_t>(arrays.Fields.size()), arrays.Fields,
                             arrays.SecondaryCount, arrays.Indexes, true, attributes.LastAutoIncValue, stopWords,
                             spaceChars, includeChars, deleteOld, static_cast<bool>(OnRestructureProgress),
                             static_cast<bool>(OnDataLost));
  });
  // The table has a new structure: every definition list is read from it again.
  DefinitionsChanged();
}

// --- Restructure definitions read from the table --------------------------------------------------------------------

void TNOVRIXTable::ReadRestructureFieldDefs(TRestructureFieldDefs& list) {
  // Refills the list from the table's current structure, which gives a starting point that can be
  // edited and then passed through Restructure.
  WithTableCursor(true, false, kFieldDefsFlag, [&list](TDataCursor& cursor) {
    // Clearing inside the callback means the old entries stay in place until there is a cursor to
    // read the new ones from.
    list.Clear();
    for (std::uint16_t number = 1; number <= cursor.FieldCount(); ++number) {
      const TFieldDefinition& field = cursor.GetFieldDefinition(number);
      // Hidden fields are left out, so a position in the list need not match the engine's number:
      // if field 1 is hidden, field 2 becomes the first entry.
      if (!field.Hidden) list.AddFieldDefinition(field);
    }
  });
}

void TNOVRIXTable::ReadRestructureIndexDefs(TRestructureIndexDefs& list) {
  WithTableCursor(true, false, kIndexDefsFlag, [&list](TDataCursor& cursor) {
    list.Clear();
    // Walks the slots the cursor reports rather than a plain count, since the slot number itself
    // carries meaning: slot 0 is the primary index and is the one given the primary option.
    for (const std::uint8_t slot : cursor.IndexSlots()) {
      const TIndexDefinition definition = cursor.GetIndexDefinition(slot);
      // The compression byte is capped at 3 before the cast, so a stored 7 is read as 3 instead of
      // becoming a larger enum value.
      list.Add(definition.Name, KeyFieldNames(cursor, definition), IndexOptionsOf(definition, slot == 0),
               static_cast<TIndexCompression>(std::min<std::uint8_t>(definition.Compression, 3)));
    }
  });
}

// --- Table operations -----------------------------------------------------------------------------------------------

void TNOVRIXTable::DeleteTable() {
  CheckInactive();
  WithTableCursor(false, true, kTableWorkFlag, [](TDataCursor& cursor) { cursor.DeleteTable(); });
}

void TNOVRIXTable::EmptyTable() {
  // An open table is emptied through its own handle, so that its buffers and listeners can be
  // brought up to date; a closed one goes through WithTableCursor and has nothing to refresh.
  if (Active()) {
    // Done first, while the record that a pending edit belongs to still exists.
    CheckBrowseMode();
    WithDBFlag(kTableWorkFlag, [this] { Handle()->EmptyTable(); });
    // The buffers still hold rows that are gone from the table. They are cleared before the change
    // event so that whoever reacts to it does not read the old rows.
    ClearBuffers();
    DataEvent(qv::TDataEvent::deDataSetChange);
    return;
  }
  WithTableCursor(true, true, kTableWorkFlag, [](TDataCursor& cursor) { cursor.EmptyTable(); });
}

void TNOVRIXTable::RenameTable(const String& newName) {
  CheckInactive();
  WithTableCursor(false, true, kTableWorkFlag, [&](TDataCursor& cursor) {
    cursor.RenameTable(newName);
    // The name is taken back from the cursor rather than from newName, so the component holds the
    // name exactly as the engine reports it.
    tableName_ = cursor.TableName();
  });
  DefinitionsChanged();
}

void TNOVRIXTable::CopyTable(const String& databaseName, const String& tableName) {
  // An empty database name is passed on as it is. A name that matches no database component, or
  // one whose component has no directory, is also used unchanged as the folder.
  String destination = databaseName;
  // The comparison ignores case, and the engine is then given one fixed spelling: "MEMORY" and
  // "memory" both become "Memory".
  if (qv::AnsiSameText(databaseName, "Memory")) {
    destination = "Memory";
  } else if (!databaseName.empty()) {
    // A database component's name stands for its folder; anything else is a folder already.
    if (const TNOVRIXDatabase* database = GetDBSession().FindDatabase(databaseName)) {
      if (!database->Directory().empty()) destination = database->Directory();
    }
  }
  // Copying is allowed on an open table, unlike renaming or deleting. A pending edit is dealt with
  // before the rows are read.
  if (Active()) CheckBrowseMode();
  WithTableCursor(true, false, kTableWorkFlag, [&](TDataCursor& cursor) {
    cursor.SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(this), CopyProgress);
    cursor.CopyTable(destination, tableName, true, static_cast<bool>(OnCopyProgress));
  });
  // The copy may have moved the engine's cursor, so an open table must not go on assuming that it
  // stands on the current record.
  if (Active()) CursorPosChanged();
}

void TNOVRIXTable::OptimizeTable(const String& indexName, bool deleteOld) {
  CheckInactive();
  WithTableCursor(false, true, kTableWorkFlag, [&](TDataCursor& cursor) {
    // The callback is set before the operation starts, and the last argument below tells the
    // engine whether a handler is there to be reported to.
    cursor.SetOptimizeProgressCallback(reinterpret_cast<std::uintptr_t>(this), OptimizeProgress);
    cursor.OptimizeTable(indexName, deleteOld, static_cast<bool>(OnOptimizeProgress));
  });
}

// Runs the same engine call as RepairTable, with true as its first argument and no forced index
// rebuild. Progress and log lines go to the verify events, so a handler can tell the two
// operations apart.
bool TNOVRIXTable::VerifyTable() {
  CheckInactive();
  bool result = false;
  WithTableCursor(false, true, kTableWorkFlag, [&](TDataCursor& cursor) {
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    cursor.SetRepairProgressCallback(self, VerifyProgress);
    cursor.SetRepairLogCallback(self, VerifyLog);
    result = cursor.RepairTable(true, false, static_cast<bool>(OnVerifyProgress), static_cast<bool>(OnVerifyLog),
                                false);
  });
  return result;
}

// Counterpart of VerifyTable: the first engine argument is false, and forceIndexRebuild is passed
// through as the last one. The engine's answer is carried out of the lambda in result.
bool TNOVRIXTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  bool result = false;
  WithTableCursor(false, true, kTableWorkFlag, [&](TDataCursor& cursor) {
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    cursor.SetRepairProgressCallback(self, RepairProgress);
    cursor.SetRepairLogCallback(self, RepairLog);
    result = cursor.RepairTable(false, false, static_cast<bool>(OnRepairProgress), static_cast<bool>(OnRepairLog),
                                forceIndexRebuild);
  });
  return result;
}

void TNOVRIXTable::UpgradeTable() {
  CheckInactive();
  WithTableCursor(false, true, kTableWorkFlag, [this](TDataCursor& cursor) {
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    cursor.SetUpgradeProgressCallback(self, UpgradeProgress);
    cursor.SetUpgradeLogCallback(self, UpgradeLog);
    cursor.UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog));
  });
}

// --- Delimited text ------------------------------------------------------------------------------------------------

void TNOVRIXTable::TransferText(bool import, const TTextTransfer& text) {
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  WithTableCursor(true, false, kTableWorkFlag, [&](TDataCursor& cursor) {
    if (import) {
      TransferData(cursor, true, text, self, ImportProgress, static_cast<bool>(OnImportProgress));
    } else {
      TransferData(cursor, false, text, self, ExportProgress, static_cast<bool>(OnExportProgress));
    }
  });
}

// --- Locks ----------------------------------------------------------------------------------------------------------

void TNOVRIXTable::SetTableLock(bool lock) {
  // Locking goes through the component's own handle, not a temporary cursor, so the table has to
  // be open, both to take the lock and to release it.
  CheckActive();
  WithDBFlag(kTableWorkFlag, [&] {
    if (lock) {
      Handle()->UserWriteLockTable();
    } else {
      Handle()->UserWriteUnlockTable();
    }
  });
}

bool TNOVRIXTable::TableIsLocked() {
  CheckActive();
  return Handle()->TableIsLocked();
}

bool TNOVRIXTable::RecordIsLocked() {
  CheckActive();
  // Brings the engine's cursor to the component's current record first; otherwise the answer could
  // be about another record.
  UpdateCursorPos();
  return Handle()->RecordIsLocked();
}

bool TNOVRIXTable::LockSemaphore(int number) {
  // Semaphores are reached through the open handle too. The number is handed to the engine
  // unchecked by this method, and the engine's result is returned as it is.
  CheckActive();
  return Handle()->UserLockSemaphore(number);
}

bool TNOVRIXTable::UnlockSemaphore(int number) {
  CheckActive();
  return Handle()->UserUnlockSemaphore(number);
}

// --- Information ----------------------------------------------------------------------------------------------------

bool TNOVRIXTable::Exists() {
  // An open table answers without asking the engine. A closed one with no name cannot exist, and a
  // missing directory handle leaves the answer at false.
  if (Active()) return true;
  if (tableName_.empty()) return false;
  bool exists = false;
  WithDBFlag(kTableWorkFlag, [&] {
    if (const TDataDirectory* directory = GetDBHandle()) exists = directory->DataTableExists(tableName_, InMemory());
  });
  return exists;
}

std::int32_t TNOVRIXTable::GetPhysicalRecordCount() {
  CheckActive();
  return Handle()->GetActualRecordCount();
}

String TNOVRIXTable::GetFullTableName() {
  CheckActive();
  // The folder is looked for in order: the remote database name, then the local directory, then
  // the name of the engine's database handle. The first that is not empty is used.
  String directory = Database()->RemoteDatabase();
  if (directory.empty()) directory = Database()->Directory();
  if (directory.empty()) directory = GetDBHandle()->Name();
  // Adds a separator only where one is missing: "data" and "data/" both give "data/orders" for a
  // table named orders. The empty test must come first, because back() on an empty string is
  // undefined.
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory + tableName_;
}

// Shared body of the getters below: read runs on the cursor inside WithTableCursor and its result
// is copied out, so nothing returned may refer to the cursor. Value must be default-constructible,
// since it starts out as an empty or zero value.
template <class Value, class Read>
Value TNOVRIXTable::ReadInformation(bool open, Read read) {
  Value value{};
  WithTableCursor(open, false, kTableWorkFlag, [&](TDataCursor& cursor) { value = read(cursor); });
  return value;
}

// The getters from here to GetLastAutoIncValue pass false for open, while those for the text index
// pass true. Keep that difference when adding a getter.
String TNOVRIXTable::GetVersionNum() {
  return ReadInformation<String>(false, [](TDataCursor& c) { return c.GetVersionNum(); });
}
std::uint16_t TNOVRIXTable::GetUserMajorVersion() {
  return ReadInformation<std::uint16_t>(false, [](TDataCursor& c) { return c.GetUserMajorVersion(); });
}
std::uint16_t TNOVRIXTable::GetUserMinorVersion() {
  return ReadInformation<std::uint16_t>(false, [](TDataCursor& c) { return c.GetUserMinorVersion(); });
}
std::uint16_t TNOVRIXTable::GetLanguageID() {
  return ReadInformation<std::uint16_t>(false, [](TDataCursor& c) { return c.GetLanguageID(); });
}
std::uint16_t TNOVRIXTable::GetSortID() {
  return ReadInformation<std::uint16_t>(false, [](TDataCursor& c) { return c.GetSortID(); });
}
bool TNOVRIXTable::GetEncrypted() {
  return ReadInformation<bool>(false, [](TDataCursor& c) { return c.GetEncrypted(); });
}
String TNOVRIXTable::GetPassword() {
  return ReadInformation<String>(false, [](TDataCursor& c) { return c.GetPassword(); });
}
String TNOVRIXTable::GetDescription() {
  return ReadInformation<String>(false, [](TDataCursor& c) { return c.GetDescription(); });
}
qv::TDateTime TNOVRIXTable::GetLastUpdated() {
  return ReadInformation<qv::TDateTime>(false, [](TDataCursor& c) { return c.GetLastUpdated(); });
}
std::uint16_t TNOVRIXTable::GetBlobBlockSize() {
  return ReadInformation<std::uint16_t>(false, [](TDataCursor& c) { return c.GetBlobBlockSize(); });
}
std::int32_t TNOVRIXTable::GetLastAutoIncValue() {
  // The value comes from the engine's last record ID; there is no separate counter read here.
  return ReadInformation<std::int32_t>(false, [](TDataCursor& c) { return c.GetLastRecordID(); });
}
String TNOVRIXTable::GetTextIndexFields() {
  return ReadInformation<String>(
      true, [](TDataCursor& c) { return KeyFieldNames(c, c.GetIndexDefinition(kTextIndexPosition)); });
}
String TNOVRIXTable::GetTextIndexSpaceChars() {
  return ReadInformation<String>(true, [](TDataCursor& c) { return CharSetToString(c.GetTextSpaceChars()); });
}
String TNOVRIXTable::GetTextIndexIncludeChars() {
  return ReadInformation<String>(true, [](TDataCursor& c) { return CharSetToString(c.GetTextIncludeChars()); });
}

// Refills stopWords_ from the table and returns a reference to that member. A later call rewrites
// the same list, so a caller who needs the words for longer must copy them, and edits made to the
// list are lost on the next call.
qv::TStrings& TNOVRIXTable::GetTextIndexStopWords() {
  WithTableCursor(true, false, kTableWorkFlag, [this](TDataCursor& cursor) {
    const TLanguageStringList& words = cursor.GetTextStopWords();
    // Groups the clearing and the additions into one update, so that listeners of the list are not
    // told about each word.
    stopWords_.BeginUpdate();
    stopWords_.Clear();
    for (int i = 0; i < words.Count(); ++i) stopWords_.Add(words.Strings(i));
    stopWords_.EndUpdate();
  });
  return stopWords_;
}

// --- Callback bridges: each reports to its event when one is assigned and lets the engine go on -----------------------

namespace {

// Valid only for a value made from a TNOVRIXTable pointer, as the methods above do when they
// register a callback. The component must still exist when the engine calls back.
TNOVRIXTable& TableOf(std::uintptr_t self) { return *reinterpret_cast<TNOVRIXTable*>(self); }

// The three overloads are chosen by the event's type, so a bridge has to pass exactly the
// arguments its event takes. An unassigned event must be tested for, because calling an empty one
// would fail.
bool Report(const TProgressEvent& event, std::uintptr_t self, std::uint16_t percent) {
  if (event) event(TableOf(self), percent);
  return true;
}

bool Report(const TSteppedProgressEvent& event, std::uintptr_t self, std::string_view step, std::uint16_t percent) {
  if (event) event(TableOf(self), step, percent);
  return true;
}

bool Report(const TLogEvent& event, std::uintptr_t self, std::string_view line) {
  if (event) event(TableOf(self), line);
  return true;
}

} // namespace

// Each bridge recovers the component from self just to pick its event; Report then does the same
// to pass the sender. The cursor argument is part of the engine's signature and is not used.
bool TNOVRIXTable::IndexProgress(std::uintptr_t self, TDataCursor&, std::uint16_t percent) {
  return Report(TableOf(self).OnIndexProgress, self, percent);
}
bool TNOVRIXTable::CopyProgress(std::uintptr_t self, TDataCursor&, std::uint16_t percent) {
  return Report(TableOf(self).OnCopyProgress, self, percent);
}
bool TNOVRIXTable::OptimizeProgress(std::uintptr_t self, TDataCursor&, std::uint16_t percent) {
  return Report(TableOf(self).OnOptimizeProgress, self, percent);
}
bool TNOVRIXTable::RestructureProgress(std::uintptr_t self, TDataCursor&, std::uint16_t percent) {
  return Report(TableOf(self).OnRestructureProgress, self, percent);
}
bool TNOVRIXTable::ImportProgress(std::uintptr_t self, TDataCursor&, std::uint16_t percent) {
  return Report(TableOf(self).OnImportProgress, self, percent);
}
bool TNOVRIXTable::ExportProgress(std::uintptr_t self, TDataCursor&, std::uint16_t percent) {
  return Report(TableOf(self).OnExportProgress, self, percent);
}
// Verify and repair need bridges of their own although both operations use the engine's
// RepairTable: the function registered is what decides which event hears about it.
bool TNOVRIXTable::VerifyProgress(std::uintptr_t self, TDataCursor&, std::string_view step, std::uint16_t percent) {
  return Report(TableOf(self).OnVerifyProgress, self, step, percent);
}
bool TNOVRIXTable::RepairProgress(std::uintptr_t self, TDataCursor&, std::string_view step, std::uint16_t percent) {
  return Report(TableOf(self).OnRepairProgress, self, step, percent);
}
bool TNOVRIXTable::UpgradeProgress(std::uintptr_t self, TDataCursor&, std::string_view step, std::uint16_t percent) {
  return Report(TableOf(self).OnUpgradeProgress, self, step, percent);
}
bool TNOVRIXTable::VerifyLog(std::uintptr_t self, TDataCursor&, std::string_view line) {
  return Report(TableOf(self).OnVerifyLog, self, line);
}
bool TNOVRIXTable::RepairLog(std::uintptr_t self, TDataCursor&, std::string_view line) {
  return Report(TableOf(self).OnRepairLog, self, line);
}
bool TNOVRIXTable::UpgradeLog(std::uintptr_t self, TDataCursor&, std::string_view line) {
  return Report(TableOf(self).OnUpgradeLog, self, line);
}

// The answer goes back through continueOn and stopAsking, which the handler receives as well, and
// not through the return value. With no handler assigned, both keep the values the engine passed
// in.
bool TNOVRIXTable::DataLost(std::uintptr_t self, TDataCursor&, std::uint8_t cause, std::string_view context,
                            bool& continueOn, bool& stopAsking) {
  TNOVRIXTable& table = TableOf(self);
  if (table.OnDataLost) {
    // Causes above 4 are reported as 4, so an engine value of 9 does not reach the handler as an
    // unexpected enum value.
    const auto lossCause = static_cast<TDataLossCause>(std::min<std::uint8_t>(cause, 4));
    table.OnDataLost(table, lossCause, context, continueOn, stopAsking);
  }
  return true;
}

} // namespace novrix
