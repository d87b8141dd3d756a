/*
 * Turns a named engine table into a navigable data set. Opening builds a configured cursor, reads
 * the index definitions through it, selects the index and, for a detail table, sets the master's
 * range before any record is read. Work that needs a cursor while the table may be closed goes
 * through one helper that borrows the open cursor or makes a temporary one. The definition lists
 * are caches: changes only mark them stale, and hooks refill them on use. Moves by key first bring
 * the cursor to the active record, then mark its position changed, and resynchronize the buffers
 * afterwards.
 */
#include "engine/datasets/table.h"

#include <algorithm>

#include "engine/datasets/ds_messages.h"
#include "engine/support/path_utilities.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace novrix {

using qv::TIndexOption;
using qv::TKeyIndex;
using qv::TResyncMode;
using qv::TResyncModeItem;

namespace {

// The integer is the session's address as NewCursor registered it; the cursor that asks plays no
// part in finding the password.
bool SessionPassword(std::uintptr_t session, TDataCursor&) { return TNOVRIXSession::GetPasswordCallback(session); }

// Used after moves to one particular record: rmExact accepts only the record the cursor stands on,
// and rmCenter places it in the middle of the visible rows.
const TResyncMode kCentreExact{TResyncModeItem::rmExact, TResyncModeItem::rmCenter};

} // namespace

String KeyFieldNames(const TDataCursor& cursor, const TIndexDefinition& definition) {
  String fields;
  // The stored count is capped at the size of the key field array, so an out-of-range count can't
  // make the loop read past it.
  const std::size_t count = std::min<std::size_t>(definition.KeyFieldCount, kMaxIndexFields);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint16_t number = definition.KeyFields[k];
    // Field numbers start at 1. With fields ID, Name and City, the key numbers 2, 0, 3 give
    // "Name;City".
    if (number == 0 || number > cursor.FieldCount()) continue;
    if (!fields.empty()) fields += ';';
    fields += cursor.FieldDefinition(number).FieldName;
  }
  return fields;
}

qv::TIndexOptions IndexOptionsOf(const TIndexDefinition& definition, bool primary) {
  qv::TIndexOptions options;
  if (primary) options.Include(TIndexOption::ixPrimary);
  if (definition.Descending != 0) options.Include(TIndexOption::ixDescending);
  if (definition.CaseInsensitive != 0) options.Include(TIndexOption::ixCaseInsensitive);
  if (definition.Unique != 0) options.Include(TIndexOption::ixUnique);
  return options;
}

TNOVRIXTable::TNOVRIXTable(qv::TComponent* owner)
    : TNOVRIXDBDataSet(owner), indexDefs_(this), masterLink_(*this) {
  // Runs when the index definitions are needed while stale. The field definitions are brought up
  // to date first, and a closed table gets a temporary cursor for the read.
  indexDefs_.SetUpdateHook([this] {
    WithTableCursor(true, false, kIndexDefsFlag, [this](TDataCursor& cursor) {
      FieldDefs().Update();
      ReadIndexDefs(cursor);
    });
  });
  // These hooks capture the table's address, so the object must stay where it was constructed.
  FieldDefs().SetChangeHook([this](qv::TDefCollection&) { DefChanged(); });
  indexDefs_.SetChangeHook([this](qv::TDefCollection&) { DefChanged(); });
  masterLink_.OnMasterChange = [this](qv::TDataLink&) { MasterChanged(); };
  masterLink_.OnMasterDisable = [this](qv::TDataLink&) { MasterDisabled(); };
  restructureFieldDefs_.SetReader([this](TRestructureFieldDefs& list) { ReadRestructureFieldDefs(list); });
  restructureIndexDefs_.SetReader([this](TRestructureIndexDefs& list) { ReadRestructureIndexDefs(list); });
}

TNOVRIXTable::~TNOVRIXTable() {
  // Closed here and not left to the base destructor, because by then virtual calls no longer reach
  // this class and its DestroyHandle would be skipped.
  Close();
  masterLink_.SetDataSource(nullptr);
}

// --- Database-use flags and cursors ---------------------------------------------------------------------------------

void TNOVRIXTable::WithDBFlag(int flag, const std::function<void()>& body) {
  // Remembering the earlier state lets uses of one flag nest: the inner call finds it set and
  // leaves it, and only the outermost call clears it, so the database is not released under work
  // still running.
  const bool wasSet = DBFlag(flag);
  SetDBFlag(flag, true);
  try {
    body();
  } catch (...) {
    if (!wasSet) SetDBFlag(flag, false);
    throw;
  }
  if (!wasSet) SetDBFlag(flag, false);
}

std::unique_ptr<TDataCursor> TNOVRIXTable::NewCursor(bool exclusive) {
  if (tableName_.empty()) qv::DatabaseError(SNoTableName, this);
  TDataDirectory* directory = GetDBHandle();
  if (directory == nullptr) qv::DatabaseError(SHandleError, this);
  // Each setting is made before the cursor is handed out, since callers open it straight away. The
  // password callback carries the session's address, so the session must outlive the cursor.
  auto cursor = std::make_unique<TDataCursor>(*directory, false);
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly_);
  cursor->SetInMemory(InMemory());
  cursor->SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&GetDBSession()), SessionPassword);
  return cursor;
}

void TNOVRIXTable::WithTableCursor(bool open, bool exclusive, int flag,
                                   const std::function<void(TDataCursor&)>& body) {
  WithDBFlag(flag, [&] {
    // With the table open, the caller's wishes for opening and exclusive use are ignored: the body
    // gets the table's own cursor as it stands.
    if (Handle() != nullptr) {
      body(*Handle());
      return;
    }
    // Local to the lambda, so the temporary cursor is destroyed before WithDBFlag clears the flag,
    // also when the body throws. The database is thus still held while the cursor closes.
    std::unique_ptr<TDataCursor> cursor = NewCursor(exclusive);
    if (open) cursor->OpenCursor(false);
    body(*cursor);
  });
}

// --- Properties -----------------------------------------------------------------------------------------------------

bool TNOVRIXTable::InMemory() const { return qv::AnsiSameText(DatabaseName(), "Memory"); }

void TNOVRIXTable::SetTableName(const String& name) {
  // While the component is being loaded, the name is stored as it stands: splitting it now could
  // overwrite a database name that is loaded separately.
  if (ComponentState().Contains(qv::TComponentStateItem::csLoading)) {
    tableName_ = name;
    return;
  }
  String value = name;
  ConvertSlashes(value);
  // Compared after conversion, so a name that differs only in its slashes counts as unchanged and
  // is accepted even on an open table.
  if (value == tableName_) return;
  CheckInactive();
  const std::size_t slash = value.rfind('/');
  if (slash != String::npos) {
    // "data/shop/orders" sets the database to "data/shop" and leaves "orders" as the table;
    // "/orders" sets it to "/". For an in-memory table the directory is dropped, because changing
    // the database name would turn it into a disk table.
    if (!InMemory()) SetDatabaseName(slash == 0 ? String("/") : value.substr(0, slash));
    value = value.substr(slash + 1);
  }
  tableName_ = value;
  DefinitionsChanged();
}

void TNOVRIXTable::SetExclusive(bool value) {
  // Tested before CheckInactive, so assigning the present value to an open table raises nothing.
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TNOVRIXTable::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

void TNOVRIXTable::SetDatabaseName(const String& name) {
  TNOVRIXDBDataSet::SetDatabaseName(name);
  DefinitionsChanged();
}

void TNOVRIXTable::SetSessionName(const String& name) {
  TNOVRIXDBDataSet::SetSessionName(name);
  DefinitionsChanged();
}

// Nothing is read here; each list is read again when next needed. The lookup cursor goes too,
// since it is a clone tied to the former table and index.
void TNOVRIXTable::DefinitionsChanged() {
  indexDefs_.SetUpdated(false);
  restructureFieldDefs_.SetUpdated(false);
  restructureIndexDefs_.SetUpdated(false);
  DestroyLookupCursor();
  DataEvent(qv::TDataEvent::dePropertyChange);
}

// --- Opening --------------------------------------------------------------------------------------------------------

std::shared_ptr<TDataCursor> TNOVRIXTable::CreateHandle() {
  // Checked ahead of the same test in NewCursor, because the in-memory step that follows may
  // already create a table under this name.
  if (tableName_.empty()) qv::DatabaseError(SNoTableName, this);
  CheckForMemoryTable(true);
  indexDefs_.SetUpdated(false);
  std::shared_ptr<TDataCursor> cursor = NewCursor(exclusive_);
  cursor->OpenCursor(false);
  // A table whose files can only be read opens read-only.
  readOnly_ = cursor->ReadOnly();
  // Filled from the new cursor directly: the table has no handle yet, so the normal update hook
  // would open a second, temporary cursor.
  indexDefs_.Refill([&] { ReadIndexDefs(*cursor); });
  // Must follow the refill, since a field list can be turned into an index name only with current
  // definitions. An empty result leaves the cursor on the index it opened with.
  const String index = ResolveIndexName();
  if (!index.empty()) cursor->SetIndexName(index);
  return cursor;
}

// The order matters: the lookup clone goes before the cursor it came from, and a design-time
// memory table is deleted only once no cursor is open on it.
void TNOVRIXTable::DestroyHandle() {
  DestroyLookupCursor();
  TNOVRIXDBDataSet::DestroyHandle();
  CheckForMemoryTable(false);
}

void TNOVRIXTable::CheckForMemoryTable(bool opening) {
  if (!ComponentState().Contains(qv::TComponentStateItem::csDesigning) || !InMemory()) return;
  if (!opening) {
    // The test for existence makes closing harmless when the table is already gone; on opening,
    // the matching test reuses a table that is still there.
    if (Exists()) DeleteTable();
    return;
  }
  if (FieldDefs().Count() == 0) {
    throw qv::Exception("You must define at least one field before you can open an in-memory table at design-time");
  }
  if (!Exists()) CreateTable();
}

void TNOVRIXTable::PrepareCursor() {
  if (!MasterLinked()) return;
  // The first records read are the master's: the range is in place before the data set fills its buffers.
  AllocKeyBuffers();
  CheckMasterRange();
}

String TNOVRIXTable::ResolveIndexName() {
  if (!indexIsFields_) return indexSelector_;
  return indexDefs_.FindIndexForFields(indexSelector_).Name();
}

void TNOVRIXTable::InternalInitFieldDefs() {
  if (Handle() != nullptr) {
    TNOVRIXDBDataSet::InternalInitFieldDefs();
    return;
  }
  WithTableCursor(true, false, kFieldDefsFlag, [this](TDataCursor& cursor) {
    FieldDefs().Clear();
    for (std::uint16_t number = 1; number <= cursor.FieldCount(); ++number) {
      const TFieldDefinition& definition = cursor.GetFieldDefinition(number);
      // Hidden fields are left out but keep their numbers, so a position in the list is not a
      // field number: with field 2 of 3 hidden, field 3 is the second item.
      if (!definition.Hidden) AddFieldDefinition(definition);
    }
  });
}

void TNOVRIXTable::ReadIndexDefs(TDataCursor& cursor) {
  // Each BeginUpdate needs its EndUpdate, so the error path repeats it before rethrowing;
  // otherwise the list would stay in its updating state.
  indexDefs_.BeginUpdate();
  try {
    indexDefs_.Clear();
    for (const std::uint8_t slot : cursor.IndexSlots()) {
      const TIndexDefinition definition = cursor.GetIndexDefinition(slot);
      indexDefs_.Add(definition.Name, KeyFieldNames(cursor, definition), IndexOptionsOf(definition, slot == 0));
    }
  } catch (...) {
    indexDefs_.EndUpdate();
    throw;
  }
  indexDefs_.EndUpdate();
}

void TNOVRIXTable::InternalRefresh() {
  TNOVRIXDBDataSet::InternalRefresh();
  // The lookup clone is a cursor of its own, so refreshing the main cursor does not reach it.
  if (lookupCursor_ != nullptr) lookupCursor_->Refresh();
}

// --- Index selection and changes ------------------------------------------------------------------------------------

void TNOVRIXTable::SetIndex(const String& selector, bool isFieldList) {
  // Comes before the comparison, so pending edits are settled even when the same index is chosen
  // again.
  if (Active()) CheckBrowseMode();
  if (selector == indexSelector_ && isFieldList == indexIsFields_) return;
  if (Active()) {
    const String name = isFieldList ? indexDefs_.FindIndexForFields(selector).Name() : selector;
    SwitchToIndex(name);
    // The range was built on the key fields of the former index, so a linked detail table needs it
    // set again on the new one.
    CheckMasterRange();
  }
  // Stored only after the switch has succeeded: an unknown index raises earlier and leaves the old
  // selection in force.
  indexSelector_ = selector;
  indexIsFields_ = isFieldList;
  if (Active()) Resync(TResyncMode{});
}

void TNOVRIXTable::GetIndexNames(qv::TStrings& list) {
  indexDefs_.Update();
  list.BeginUpdate();
  try {
    list.Clear();
    for (int i = 0; i < indexDefs_.Count(); ++i) {
      if (!indexDefs_.Item(i).Name().empty()) list.Add(indexDefs_.Item(i).Name());
    }
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

void TNOVRIXTable::ChangeIndexes(const std::function<void(TDataCursor&)>& change) {
  if (Active()) {
    CheckBrowseMode();
    // Brings the cursor to the active record first, as buffered reading may have left it
    // elsewhere.
    UpdateCursorPos();
  }
  try {
    WithTableCursor(true, true, kIndexDefsFlag, [&](TDataCursor& cursor) {
      cursor.SetIndexProgressCallback(reinterpret_cast<std::uintptr_t>(this), IndexProgress);
      change(cursor);
    });
  } catch (...) {
    // A failed change may have altered some indexes already, so the definitions are marked stale
    // here as well.
    indexDefs_.SetUpdated(false);
    if (Active()) CursorPosChanged();
    throw;
  }
  indexDefs_.SetUpdated(false);
  if (Active()) {
    // The cursor ends before its first record, on the index it has now.
    CursorPosChanged();
    GetIndexInfo();
  }
}

void TNOVRIXTable::AddIndex(const String& name, const String& fields, qv::TIndexOptions options) {
  // The key field names are looked up in this list, so it must be current before the definition is
  // encoded. Encoding comes before any cursor is touched.
  FieldDefs().Update();
  TIndexDefinition definition = EncodeIndexDefinition(name, fields, options, 0, false);
  ChangeIndexes([&](TDataCursor& cursor) {
    if (options.Contains(TIndexOption::ixPrimary)) {
      cursor.AddPrimaryIndex(definition, false);
    } else {
      cursor.AddSecondaryIndex(definition, false);
    }
  });
}

void TNOVRIXTable::DeleteIndex(const String& name) {
  ChangeIndexes([&](TDataCursor& cursor) { cursor.DeleteIndex(std::string_view(name).substr(0, 255), true); });
}

void TNOVRIXTable::DeleteAllIndexes() {
  ChangeIndexes([](TDataCursor& cursor) { cursor.DeleteAllIndexes(); });
}

TIndexDefinition TNOVRIXTable::EncodeIndexDefinition(const String& name, const String& fields,
                                                     qv::TIndexOptions options, std::uint8_t compression,
                                                     bool restructure) {
  TIndexDefinition definition;
  definition.Name = name.substr(0, kMaxFieldNameLength);
  definition.Descending = options.Contains(TIndexOption::ixDescending) ? 1 : 0;
  definition.CaseInsensitive = options.Contains(TIndexOption::ixCaseInsensitive) ? 1 : 0;
  definition.Unique = options.Contains(TIndexOption::ixUnique) ? 1 : 0;
  definition.Compression = compression;
  // One direction applies to all key fields; this form of definition can't mix ascending and
  // descending fields.
  definition.FieldDescending.fill(definition.Descending);
  std::vector<String> names = SplitFieldNames(fields);
  if (names.size() > kMaxIndexFields) names.resize(kMaxIndexFields);
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The names refer to different lists: new numbering for a restructure, present numbering
    // otherwise. If Name is field 2 and ID field 1, "Name;ID" gives key fields 2, 1 and a count of
    // 2, so the order of the names is the order of the key.
    const int number = restructure ? restructureFieldDefs_.Find(names[k]).FieldNo : FieldDefs().Find(names[k]).FieldNo();
    definition.KeyFields[k] = static_cast<std::uint16_t>(number);
  }
  definition.KeyFieldCount = static_cast<std::uint8_t>(names.size());
  return definition;
}

// --- Keys and ranges ------------------------------------------------------------------------------------------------

void TNOVRIXTable::SetKey() { SetKeyBuffer(TKeyIndex::kiLookup, true); }
void TNOVRIXTable::EditKey() { SetKeyBuffer(TKeyIndex::kiLookup, false); }
void TNOVRIXTable::SetRangeStart() { SetKeyBuffer(TKeyIndex::kiRangeStart, true); }
void TNOVRIXTable::SetRangeEnd() { SetKeyBuffer(TKeyIndex::kiRangeEnd, true); }
void TNOVRIXTable::EditRangeStart() { SetKeyBuffer(TKeyIndex::kiRangeStart, false); }
void TNOVRIXTable::EditRangeEnd() { SetKeyBuffer(TKeyIndex::kiRangeEnd, false); }

bool TNOVRIXTable::SearchKey(bool nearest) {
  // Only as many key fields as the buffer's count says take part in the search. The caller has
  // already settled edits and positioned the cursor.
  const qv::TKeyBuffer& key = KeyBuffer(TKeyIndex::kiLookup);
  return Handle()->Find(false, RecordOf(key.Record.get()), key.FieldCount, nearest, 0, {});
}

bool TNOVRIXTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  if (Handle() == nullptr) return false;
  UpdateCursorPos();
  // The search may leave the cursor elsewhere: the next move puts it back on the active record first.
  CursorPosChanged();
  // On a miss the buffers are not resynchronized, so the active record stays the one shown before
  // the search.
  if (!SearchKey(false)) return false;
  Resync(kCentreExact);
  DoAfterScroll();
  return true;
}

void TNOVRIXTable::GotoNearest() {
  CheckBrowseMode();
  if (Handle() == nullptr) return;
  UpdateCursorPos();
  CursorPosChanged();
  // The result is not tested: landing on a neighbouring record is a normal outcome here, and the
  // resync shows wherever the cursor stopped.
  SearchKey(true);
  Resync(kCentreExact);
  DoAfterScroll();
}

bool TNOVRIXTable::FindKey(const std::vector<qv::Variant>& values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::kiLookup, values);
  return GotoKey();
}

void TNOVRIXTable::FindNearest(const std::vector<qv::Variant>& values) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::kiLookup, values);
  GotoNearest();
}

void TNOVRIXTable::ApplyRange() {
  CheckBrowseMode();
  // Moves to the first row only when SetCursorRange returns true; otherwise the present position
  // is kept.
  if (SetCursorRange()) First();
}

void TNOVRIXTable::CancelRange() {
  CheckBrowseMode();
  // Placing the cursor on the active record before the range is lifted lets the resync keep the
  // user near the same row in the wider set.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(TResyncMode{});
}

void TNOVRIXTable::SetRange(const std::vector<qv::Variant>& startValues, const std::vector<qv::Variant>& endValues) {
  CheckBrowseMode();
  SetKeyFields(TKeyIndex::kiRangeStart, startValues);
  SetKeyFields(TKeyIndex::kiRangeEnd, endValues);
  ApplyRange();
}

// Judged by the two range buffers, without asking the cursor. GetLookupCursor relies on this to
// decide whether a clone may be used.
bool TNOVRIXTable::GetRanged() {
  if (!Active()) return false;
  return KeyBuffer(TKeyIndex::kiRangeStart).Modified || KeyBuffer(TKeyIndex::kiRangeEnd).Modified;
}

void TNOVRIXTable::GotoCurrent(TNOVRIXTable& other) {
  CheckActive();
  other.CheckActive();
  CheckBrowseMode();
  other.CheckBrowseMode();
  if (!qv::AnsiSameText(DatabaseName(), other.DatabaseName()) || !qv::AnsiSameText(tableName_, other.tableName_)) {
    qv::DatabaseError(STableMismatch, this);
  }
  // The other table's cursor may stand away from its active record, so it is positioned before it
  // is copied from.
  other.UpdateCursorPos();
  CursorPosChanged();
  CheckStatus(Handle()->SetToDataCursor(*other.Handle()), "");
  DoBeforeScroll();
  Resync(kCentreExact);
  DoAfterScroll();
}

// --- Master/detail --------------------------------------------------------------------------------------------------

void TNOVRIXTable::SetMasterSource(qv::TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) qv::DatabaseError(SCircularDataLink, this);
  masterLink_.SetDataSource(source);
}

bool TNOVRIXTable::MasterLinked() const { return masterLink_.Active() && !masterLink_.Fields().empty(); }

// Sets the range without moving to the first row, unlike MasterChanged, because the callers here
// fill or resynchronize the buffers themselves.
void TNOVRIXTable::CheckMasterRange() {
  if (!MasterLinked()) return;
  SetLinkRanges(masterLink_.Fields());
  SetCursorRange();
}

void TNOVRIXTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(masterLink_.Fields());
  ApplyRange();
}

void TNOVRIXTable::MasterDisabled() { CancelRange(); }

void TNOVRIXTable::DoOnNewRecord() {
  if (MasterLinked()) {
    const std::vector<TField*>& fields = masterLink_.Fields();
    // Pairs fields by position up to the shorter list: three index fields and one master field
    // copy one value. They are set before the base handles the new record, so its step already
    // sees the link values.
    const int count = std::min(IndexFieldCount(), static_cast<int>(fields.size()));
    for (int i = 0; i < count; ++i) GetIndexField(i).SetValue(fields[static_cast<std::size_t>(i)]->Value());
  }
  TNOVRIXDBDataSet::DoOnNewRecord();
}

void TNOVRIXTable::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                       std::vector<TField*>& detailFields) const {
  masterFields.clear();
  detailFields.clear();
  qv::TDataSource* source = MasterSource();
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  masterFields = source->DataSet()->GetFieldList(MasterFields());
  indexDefs_.Update();
  const qv::TIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    // A named index is looked up with Find, while the field list search may give null, which the
    // last test turns into an empty detail list.
    index = &indexDefs_.Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = indexDefs_.GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < indexDefs_.Count() && index == nullptr; ++i) {
      if (indexDefs_.Item(i).Options().Contains(TIndexOption::ixPrimary)) index = &indexDefs_.Item(i);
    }
  }
  if (index != nullptr) detailFields = GetFieldList(index->Fields());
}

// --- Lookup cursor --------------------------------------------------------------------------------------------------

TDataCursor* TNOVRIXTable::GetLookupCursor(const String& keyFields, bool caseInsensitive) {
  // Only an existing cursor is reused. When no index qualified last time, the search runs again on
  // each call.
  if (lookupCursor_ != nullptr && keyFields == lookupFields_ && caseInsensitive == lookupCaseInsensitive_) {
    return lookupCursor_.get();
  }
  DestroyLookupCursor();
  if (!GetRanged()) {
    const qv::TIndexDef* index = FindLookupIndex(keyFields, caseInsensitive);
    if (index != nullptr && Handle() != nullptr) {
      // A clone keeps its own index and position, so lookups don't disturb the rows the table is
      // showing.
      std::unique_ptr<TDataCursor> clone = Handle()->CloneCursor();
      clone->SetIndexName(index->Name());
      lookupCursor_ = std::move(clone);
    }
  }
  lookupFields_ = keyFields;
  lookupCaseInsensitive_ = caseInsensitive;
  return lookupCursor_.get();
}

void TNOVRIXTable::DestroyLookupCursor() {
  lookupCursor_.reset();
  lookupFields_.clear();
}

const qv::TIndexDef* TNOVRIXTable::FindLookupIndex(const String& fields, bool caseInsensitive) {
  indexDefs_.Update();
  auto qualifies = [&](const qv::TIndexDef& index) {
    const qv::TIndexOptions options = index.Options();
    if (options.Contains(TIndexOption::ixDescending) || options.Contains(TIndexOption::ixExpression)) return false;
    // A difference in case handling matters only for text, so an index of the other kind still
    // serves when none of its fields are strings: an integer key suits either lookup.
    if (options.Contains(TIndexOption::ixCaseInsensitive) == caseInsensitive) return true;
    for (const String& name : SplitFieldNames(index.Fields())) {
      const TField& field = FieldByName(name);
      if (field.DataType() == qv::TFieldType::ftString || field.DataType() == qv::TFieldType::ftFixedChar) {
        return false;
      }
    }
    return true;
  };
  // Exact matches are tried over the whole list before looser ones. For a lookup on "ID", an index
  // on "ID" wins even if one on "ID;Date" is listed first. The pointer returned refers into the
  // definition list and is good only until that list changes.
  for (const bool exact : {true, false}) {
    for (int i = 0; i < indexDefs_.Count(); ++i) {
      const qv::TIndexDef& index = indexDefs_.Item(i);
      if (qualifies(index) && IndexFieldsMatch(index.Fields(), fields, exact)) return &index;
    }
  }
  return nullptr;
}

} // namespace novrix
