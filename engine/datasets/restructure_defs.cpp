/*
 * Keeps editable lists of a table's new fields and indexes and turns them into the fixed-width
 * arrays the engine restructures from. Definitions pass their checks on the way into a list,
 * whether typed in by the caller, copied by Assign or supplied by the reader that Update runs.
 * Both lists clear updated_ on every edit, which is what makes the next Update read the table
 * again. EncodeRestructure comes last: it resolves the key field names of the indexes against the
 * field list, so both lists must be complete by then, and it may reorder the index list it is
 * given.
 */
#include "engine/datasets/restructure_defs.h"

#include <algorithm>

#include "engine/datasets/type_maps.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/index_header.h"
#include "engine/support/field_types.h"
#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace novrix {

using qv::TIndexOption;

namespace {

// Declared sizes and BCD decimals are later stored in one byte each by EncodeField, so both limits
// must stay at or below 255.
constexpr int kMaxDeclaredFieldSize = 250;
constexpr int kMaxBcdDecimals = 32;
constexpr std::uint8_t kFieldTypeFloat = 7;

bool HasDeclaredSize(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftBytes ||
         type == TFieldType::ftVarBytes;
}

} // namespace

void CheckRestructureFieldSize(TFieldType type, int size) {
  // Size 0 is the rule for types without a declared size; the next two tests replace the result
  // instead of adding to it. A string of size 0 is therefore refused, while BCD with 0 decimals
  // passes.
  bool valid = size == 0;
  if (HasDeclaredSize(type)) valid = size >= 1 && size <= kMaxDeclaredFieldSize;
  if (type == TFieldType::ftBCD) valid = size >= 0 && size <= kMaxBcdDecimals;
  if (!valid) qv::DatabaseError(SInvalidFieldSize);
}

std::vector<String> SplitFieldNames(const String& fields) {
  std::vector<String> names;
  std::size_t start = 0;
  // The last name has no separator after it, so the end of the text closes it and start then moves
  // past the size, ending the loop. "A; B;;C" gives A, B and C; an empty list makes one pass and
  // gives nothing.
  while (start <= fields.size()) {
    std::size_t end = fields.find(';', start);
    if (end == String::npos) end = fields.size();
    String name = qv::Trim(fields.substr(start, end - start));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

// Compares the lists as text, not name by name, so both must order and space their names alike.
bool IndexFieldsMatch(const String& indexFields, const String& fields, bool exact) {
  const String index = qv::AnsiUpperCase(indexFields);
  const String wanted = qv::AnsiUpperCase(fields);
  if (index == wanted) return true;
  if (exact || index.size() <= wanted.size()) return false;
  // The separator test keeps a prefix from ending inside a name: "LastName" matches
  // "LastName;City" but not "LastNameOld".
  return index.compare(0, wanted.size(), wanted) == 0 && index[wanted.size()] == ';';
}

// --- Field definitions ---------------------------------------------------------------------------------------------

void TRestructureFieldDefs::Add(const String& name, TFieldType type, int size, bool required,
                                const String& defaultValue, const String& minimum, const String& maximum,
                                const String& description, TFieldCharCase charCase, std::int32_t fieldNo) {
  // Differs from the next overload just in where the field number stands; both append by inserting
  // at Count().
  Add(fieldNo, name, type, size, required, defaultValue, minimum, maximum, description, charCase);
}

void TRestructureFieldDefs::Add(std::int32_t fieldNo, const String& name, TFieldType type, int size, bool required,
                                const String& defaultValue, const String& minimum, const String& maximum,
                                const String& description, TFieldCharCase charCase) {
  Insert(Count(), fieldNo, name, type, size, required, defaultValue, minimum, maximum, description, charCase);
}

void TRestructureFieldDefs::Insert(int position, std::int32_t fieldNo, const String& name, TFieldType type, int size,
                                   bool required, const String& defaultValue, const String& minimum,
                                   const String& maximum, const String& description, TFieldCharCase charCase) {
  // All checks run before the list is touched, so an exception here leaves both the items and
  // updated_ as they were.
  if (name.empty()) qv::DatabaseError(SFieldNameMissing);
  if (IndexOf(name) >= 0) qv::DatabaseErrorFmt(SDuplicateFieldName, {name});
  CheckRestructureFieldSize(type, size);
  TRestructureFieldDef definition;
  definition.Name = name;
  definition.DataType = type;
  definition.Required = required;
  // The size check has already limited the value to 0..250, so the narrowing keeps it.
  definition.Size = static_cast<std::uint16_t>(size);
  definition.FieldNo = fieldNo;
  definition.DefaultValue = defaultValue;
  definition.MinimumValue = minimum;
  definition.MaximumValue = maximum;
  definition.Description = description;
  definition.CharCase = charCase;
  Place(position, std::move(definition));
}

void TRestructureFieldDefs::Insert(int position, const TRestructureFieldDef& d) {
  Insert(position, d.FieldNo, d.Name, d.DataType, d.Size, d.Required, d.DefaultValue, d.MinimumValue,
         d.MaximumValue, d.Description, d.CharCase);
}

// Stores a definition without checking it; callers pass one that was checked or was already in the
// list. In a list of three, position -1 becomes 0 and position 9 becomes 3, which appends.
void TRestructureFieldDefs::Place(int position, TRestructureFieldDef definition) {
  const auto at = static_cast<std::size_t>(std::clamp(position, 0, Count()));
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(definition));
  updated_ = false;
}

void TRestructureFieldDefs::Delete(int position) {
  // Item checks the range and throws for a bad position before erase runs; the pointer difference
  // merely turns its result back into an index.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(&Item(position) - items_.data()));
  updated_ = false;
}

void TRestructureFieldDefs::Move(int from, int to) {
  // The copy is taken before the erase, and Item throws for a bad `from` while the list is still
  // whole. `to` counts in the list without the moved item: Move(0, 2) on A, B, C, D gives B, C, A,
  // D.
  TRestructureFieldDef moved = Item(from);
  items_.erase(items_.begin() + from);
  Place(to, std::move(moved));
}

void TRestructureFieldDefs::Clear() {
  items_.clear();
  updated_ = false;
}

void TRestructureFieldDefs::Assign(const TRestructureFieldDefs& other) {
  // Clear would empty the source as well if a list were assigned to itself.
  if (&other == this) return;
  const std::vector<TRestructureFieldDef> before = items_;
  Clear();
  try {
    for (const TRestructureFieldDef& definition : other.items_) Insert(Count(), definition);
  } catch (...) {
    // A definition refused halfway brings back the old items. The list stays marked as out of
    // date, because Clear has already reset updated_.
    items_ = before;
    throw;
  }
}

void TRestructureFieldDefs::Update() {
  if (updated_ || !reader_) return;
  // The reader gets the list as it stands and must clear it before adding, or names already listed
  // are refused as duplicates. Its additions reset updated_, so the flag can be set only after it
  // returns; if it throws, the next Update tries again.
  reader_(*this);
  updated_ = true;
}

// The reference points into the list's storage, so it must not be kept across an edit of the list.
const TRestructureFieldDef& TRestructureFieldDefs::Find(const String& name) const {
  const int position = IndexOf(name);
  if (position < 0) qv::DatabaseErrorFmt(qv::SFieldNotFound, {name});
  return Item(position);
}

// The engine's type gives a first framework type, which the subtype may then refine. Size is
// copied just for the types that declare one, since Add refuses any other size than 0 for the
// rest.
void TRestructureFieldDefs::AddFieldDefinition(const TFieldDefinition& field) {
  TFieldType type = DataType(field.FieldType);
  int size = 0;
  switch (field.FieldType) {
  case kFieldTypeString:
  case kFieldTypeBytes:
  case kFieldTypeFixedBytes:
    size = field.Size;
    if (field.FieldType == kFieldTypeString && field.SubType == kSubTypeFixedChar) type = TFieldType::ftFixedChar;
    break;
  case kFieldTypeBlob: type = BlobType(field.SubType); break;
  case kFieldTypeInteger:
    if (field.SubType == kSubTypeAutoInc) type = TFieldType::ftAutoInc;
    break;
  case kFieldTypeFloat:
    if (field.SubType == kSubTypeMoney) type = TFieldType::ftCurrency;
    break;
  case kFieldTypeBCD: size = field.Decimals; break;
  default: break;
  }
  // Tested after the switch, because a subtype may have changed the type.
  if (type == TFieldType::ftUnknown) return;
  // Limits the letter case to the last enumerator: a stored 5 becomes 2, fcUpperCase.
  Add(field.FieldNumber, field.FieldName, type, size, field.Required, field.DefaultValue, field.MinValue,
      field.MaxValue, field.Description, static_cast<TFieldCharCase>(std::min<std::uint8_t>(field.CharCase, 2)));
}

int TRestructureFieldDefs::IndexOf(const String& name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (qv::AnsiSameText(items_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// --- Index definitions ---------------------------------------------------------------------------------------------

void TRestructureIndexDefs::Add(const String& name, const String& fields, qv::TIndexOptions options,
                                TIndexCompression compression) {
  // The names in `fields` are not looked up here, so an index may be added before its fields; an
  // unknown one shows up when EncodeIndex calls Find.
  if (!name.empty() && IndexOf(name) >= 0) qv::DatabaseErrorFmt(SDuplicateIndexName, {name});
  items_.push_back(TRestructureIndexDef{name, fields, options, compression});
  updated_ = false;
}

void TRestructureIndexDefs::Delete(int position) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(&Item(position) - items_.data()));
  updated_ = false;
}

void TRestructureIndexDefs::Clear() {
  items_.clear();
  updated_ = false;
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& other) {
  if (&other == this) return;
  const std::vector<TRestructureIndexDef> before = items_;
  Clear();
  // Each definition goes through Add and its duplicate check; a failure puts the earlier items
  // back.
  try {
    for (const TRestructureIndexDef& d : other.items_) Add(d.Name, d.Fields, d.Options, d.Compression);
  } catch (...) {
    items_ = before;
    throw;
  }
}

void TRestructureIndexDefs::Update() {
  if (updated_ || !reader_) return;
  // As with the fields, the reader's own additions reset updated_, so it is set afterwards.
  reader_(*this);
  updated_ = true;
}

int TRestructureIndexDefs::IndexOf(const String& name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (qv::AnsiSameText(items_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Returns a pointer into the list's storage, which any later edit or refill can invalidate.
const TRestructureIndexDef* TRestructureIndexDefs::GetIndexForFields(const String& fields, bool caseInsensitive) {
  Update();
  // The exact pass covers the whole list before prefixes are tried. With "A;B" listed ahead of
  // "A", a search for "A" returns the second one.
  for (const bool exact : {true, false}) {
    for (const TRestructureIndexDef& definition : items_) {
      if (definition.Options.Contains(TIndexOption::ixDescending) ||
          definition.Options.Contains(TIndexOption::ixExpression)) {
        continue;
      }
      // The request works one way: without caseInsensitive, a case-insensitive index is still
      // accepted.
      if (caseInsensitive && !definition.Options.Contains(TIndexOption::ixCaseInsensitive)) continue;
      if (IndexFieldsMatch(definition.Fields, fields, exact)) return &definition;
    }
  }
  return nullptr;
}

const TRestructureIndexDef& TRestructureIndexDefs::FindIndexForFields(const String& fields) {
  const TRestructureIndexDef* definition = GetIndexForFields(fields, false);
  if (definition == nullptr) qv::DatabaseErrorFmt(SNoIndexForFields, {fields});
  return *definition;
}

void TRestructureIndexDefs::MoveToFront(int position) {
  // Copied out before the erase destroys it; position 2 of A, B, C gives C, A, B.
  TRestructureIndexDef moved = Item(position);
  items_.erase(items_.begin() + position);
  items_.insert(items_.begin(), std::move(moved));
  updated_ = false;
}

// --- Encoding for the engine ----------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxExpressionLength = 50;
constexpr std::size_t kMaxKeyFieldCount = 16;

TFieldDefinition EncodeField(const TRestructureFieldDef& definition) {
  TFieldDefinition field;
  // A number no table field can have takes no old values, rather than wrapping onto another field's.
  const bool numbered = definition.FieldNo > 0 && definition.FieldNo <= 0xFFFF;
  field.FieldNumber = numbered ? static_cast<std::uint16_t>(definition.FieldNo) : 0;
  field.FieldName = definition.Name.substr(0, kMaxFieldNameLength);
  field.Description = definition.Description.substr(0, kMaxExpressionLength);
  field.FieldType = EngineFieldType(definition.DataType);
  field.SubType = EngineSubType(definition.DataType);
  // The list's size check keeps this within 1..250 and the decimals below within 0..32, so each
  // fits its byte.
  if (HasDeclaredSize(definition.DataType)) field.Size = static_cast<std::uint8_t>(definition.Size);
  if (definition.DataType == TFieldType::ftBCD) field.Decimals = static_cast<std::uint8_t>(definition.Size);
  field.Required = definition.Required;
  field.CharCase = static_cast<std::uint8_t>(definition.CharCase);
  field.MinValue = definition.MinimumValue.substr(0, kMaxExpressionLength);
  field.MaxValue = definition.MaximumValue.substr(0, kMaxExpressionLength);
  field.DefaultValue = definition.DefaultValue.substr(0, kMaxExpressionLength);
  return field;
}

TIndexDefinition EncodeIndex(const TRestructureFieldDefs& fields, const String& name, const String& keyFields,
                             qv::TIndexOptions options, TIndexCompression compression) {
  TIndexDefinition index;
  index.Name = name.substr(0, kMaxFieldNameLength);
  index.Descending = options.Contains(TIndexOption::ixDescending) ? 1 : 0;
  index.CaseInsensitive = options.Contains(TIndexOption::ixCaseInsensitive) ? 1 : 0;
  index.Unique = options.Contains(TIndexOption::ixUnique) ? 1 : 0;
  index.Compression = static_cast<std::uint8_t>(compression);
  // The option covers the whole index, so each key field gets the same direction.
  index.FieldDescending.fill(index.Descending);
  std::vector<String> names = SplitFieldNames(keyFields);
  // The cut comes before the lookup, so a name after the sixteenth is dropped without being
  // searched for and cannot raise an error.
  if (names.size() > kMaxKeyFieldCount) names.resize(kMaxKeyFieldCount);
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Keys refer to a field by its FieldNo, not by its position in the list, so moving fields
    // about does not change them.
    index.KeyFields[k] = static_cast<std::uint16_t>(fields.Find(names[k]).FieldNo);
  }
  index.KeyFieldCount = static_cast<std::uint8_t>(names.size());
  return index;
}

} // namespace

TRestructureArrays EncodeRestructure(const TRestructureFieldDefs& fields, TRestructureIndexDefs& indexes,
                                     const std::vector<String>& textIndexFields) {
  // Slot 0 belongs to the primary index, so it must lead the list before slots are given out. The
  // move changes the caller's list and marks it out of date, so a later Update would read the
  // table again.
  for (int i = 1; i < indexes.Count(); ++i) {
    if (indexes.Item(i).Options.Contains(TIndexOption::ixPrimary)) {
      indexes.MoveToFront(i);
      break;
    }
  }
  TRestructureArrays arrays;
  for (int i = 0; i < fields.Count(); ++i) arrays.Fields.push_back(EncodeField(fields.Item(i)));
  arrays.Indexes.resize(kTextSlot + 1u);
  const bool hasPrimary = indexes.Count() > 0 && indexes.Item(0).Options.Contains(TIndexOption::ixPrimary);
  const int secondaries = indexes.Count() - (hasPrimary ? 1 : 0);
  // Must precede the loop below: 31 secondary indexes fill slots 1 to 31, and one more would land
  // in the text slot.
  if (secondaries >= kTextSlot) RaiseError(NOVRIX_INDEXLIMIT, "", "", "", "", "", "", "");
  for (int i = 0; i < indexes.Count(); ++i) {
    const TRestructureIndexDef& index = indexes.Item(i);
    // Without a primary index everything shifts by one, so the first definition goes to slot 1 and
    // slot 0 stays zero-filled.
    const std::size_t slot = static_cast<std::size_t>(hasPrimary ? i : i + 1);
    arrays.Indexes[slot] = EncodeIndex(fields, index.Name, index.Fields, index.Options, index.Compression);
  }
  arrays.SecondaryCount = static_cast<std::uint8_t>(secondaries);
  String text;
  // Joined with ";" since EncodeIndex splits the list again, so the text fields meet the same
  // lookup and the same limit of 16. With no text fields the slot still gets its name and
  // compression, with a key count of 0.
  for (const String& name : textIndexFields) text += (text.empty() ? "" : ";") + name;
  arrays.Indexes[kTextSlot] = EncodeIndex(fields, "Sys Text", text, {}, TIndexCompression::icFull);
  return arrays;
}

} // namespace novrix
