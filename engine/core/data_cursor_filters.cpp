// The cursor's filters: adding them from text, expressions or callbacks, dropping, activating and replacing them,
// rating how far the indexes answer an expression, the keys of a comparison with a constant, the rebuild of the
// filter bitmaps and the record-by-record tests.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/cursor_scopes.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/filter_build.h"
#include "engine/expr/token_tree.h"
#include "engine/storage/index_key.h"
#include "engine/storage/little_endian.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;
using enum TOptimizeLevel;

namespace {

// Keeps the cursor's filters and turns them into bitmaps with one bit per physical record. A text
// is parsed, verified, normalized and built into an expression before it is listed; activating it
// presets its bitmap from the live records and the range and then clears the records that fail.
// The optimisation methods switch the cursor to an index for a while, turn constants into key
// bounds and put the old index position back. A rebuild that finds the table changed sets a
// restart flag and is run again. Local changes are made under a read scope and end in
// RefilterPosition, while a remote cursor passes them on as requests.
constexpr std::size_t kMaxFilters = 64;
// Expression result and BLOB subtype codes.
constexpr std::uint8_t kBooleanType = 4;
// These two subtypes get a terminating zero when their contents are loaded for an expression;
// other BLOBs do not.
constexpr std::uint8_t kMemoSubType = 22;
constexpr std::uint8_t kFormattedMemoSubType = 24;
constexpr std::string_view kFilterClause = "filter expression";
// Handles: the list slot in the low byte (1 .. 64), a generation above it.
constexpr std::uint32_t kHandleSlotBits = 8;

// A test on the order of the enumeration: the comparison operators have to stay adjacent, from
// eoEQ to eoLE.
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

bool IsConstant(const TExpToken* token) { return token != nullptr && token->NodeClass == enCONST; }

// A count of -1 means unknown, and unknown wins over a known number: Smaller(40, -1) is -1, not
// 40.
std::int32_t Smaller(std::int32_t a, std::int32_t b) {
  if (a == -1 || b == -1) return -1;
  return std::min(a, b);
}

// Added in 64 bits and held at INT32_MAX, so that a large estimate cannot wrap to a negative
// number and be taken for an unknown one.
std::int32_t Sum(std::int32_t a, std::int32_t b) {
  if (a == -1 || b == -1) return -1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(a) + b, INT32_MAX));
}

} // namespace

// --- Errors and handles ---

void TDataCursor::RaiseFilter(std::uint16_t code, std::string_view text) const {
  // This must not return: FilterOf dereferences its pointer right after the call made for a null
  // one.
  CheckStatus(code, text);
  Raise(code);
}

// The limit also keeps the slot number of a handle, 1 to 64, well inside the handle's low byte.
void TDataCursor::CheckFilterRoom() const {
  if (filters_.size() >= kMaxFilters) RaiseFilter(NOVRIX_INTERNALLIMIT, "");
}

// Handle 0 finds nothing, because the dropping and activating methods take it to mean the whole
// list.
const TFilter* TDataCursor::FindFilter(TFilterHandle handle) const {
  for (const auto& filter : filters_) {
    if (handle != 0 && filter->Handle() == handle) return filter.get();
  }
  return nullptr;
}

TFilter* TDataCursor::ListedFilter(TFilterHandle handle) {
  for (auto& filter : filters_) {
    if (handle != 0 && filter->Handle() == handle) return filter.get();
  }
  return nullptr;
}

TFilter& TDataCursor::FilterOf(TFilterHandle handle) {
  TFilter* filter = ListedFilter(handle);
  if (filter == nullptr) RaiseFilter(NOVRIX_NOSUCHFILTER, "");
  return *filter;
}

TFilterHandle TDataCursor::NextFilterHandle() const {
  // The lowest slot no listed filter uses; the generation tells a handle from an older one of the same slot.
  std::uint32_t slot = 1;
  // Compares the low bytes alone. With slots 1 and 3 in use the search ends at 2; it ends at all
  // because the list is limited to 64 filters.
  while (std::any_of(filters_.begin(), filters_.end(), [slot](const auto& filter) {
    return (filter->Handle() & ((1u << kHandleSlotBits) - 1)) == slot;
  })) {
    ++slot;
  }
  // The generation has 24 bits and goes from 0xFFFFFF back to 1, not 0. Generation 5 in slot 2
  // gives 5 * 256 + 2 = 1282. The counter itself is not advanced until PlaceFilter, so a filter
  // that fails before it is listed uses up no generation.
  const std::uint32_t generation = (filterGeneration_ + 1) & ((1u << (32 - kHandleSlotBits)) - 1);
  return (std::max<std::uint32_t>(generation, 1) << kHandleSlotBits) | slot;
}

// Keeps the filters marked EvaluateAfter behind all others: adding an unmarked C to A, B(marked)
// gives A, C, B. PresetFilterBitmap depends on this order to find the filters that have already
// narrowed the records.
TFilterHandle TDataCursor::PlaceFilter(std::unique_ptr<TFilter> filter) {
  const TFilterHandle handle = filter->Handle();
  filterGeneration_ = handle >> kHandleSlotBits;
  auto place = filters_.end();
  if (!filter->Settings().EvaluateAfter) {
    place = std::find_if(filters_.begin(), filters_.end(),
                         [](const auto& listed) { return listed->Settings().EvaluateAfter; });
  }
  filters_.insert(place, std::move(filter));
  return handle;
}

// --- Adding ---

TExpTree TDataCursor::PrepareFilter(std::string_view text, const TFilterOptions& options) {
  // The order of the steps matters: verification settles the types and field numbers of the
  // columns, normalizing then puts the column on the left, and the build works on that finished
  // tree.
  OpenTable();
  TExpTree parsed = ParseFilter(text);
  VerifyFilter(*parsed);
  NormalizeFilter(*parsed);
  TFilterBuildOptions build;
  build.FieldCallback = this;
  build.LanguageID = languageID_;
  build.SortID = sortID_;
  build.CaseInsensitive = options.CaseInsensitive;
  build.NoPartialCompare = options.NoPartialCompare;
  return BuildNextFilterExpression(*parsed, build);
}

TFilterHandle TDataCursor::AddFilter(std::string_view text, const TFilterOptions& options) {
  // Checked here as well as in the overload called below, so that a full list is reported before
  // any parsing.
  CheckFilterRoom();
  return AddFilter(PrepareFilter(text, options), options.Settings);
}

// Takes over the expression. Listing it builds no bitmap; that is left to ActivateFilter.
TFilterHandle TDataCursor::AddFilter(TExpTree expression, const TFilterSettings& settings) {
  CheckFilterRoom();
  if (expression == nullptr) RaiseFilter(NOVRIX_INVALIDFILTER, "filter expression is invalid");
  OpenTable();
  auto filter = std::make_unique<TFilter>(*this, NextFilterHandle(), std::move(expression), nullptr, settings);
  // The server is told first: if the request raises, the filter is not listed here either.
  if (remote_) remote_->AddFilter(*filter);
  return PlaceFilter(std::move(filter));
}

// The callback takes the place of an expression: EvaluateFilterForRecord hands it userData, this
// cursor and the record's bytes and number.
TFilterHandle TDataCursor::AddFilter(std::uintptr_t userData, TFilterCallback callback,
                                     const TFilterSettings& settings) {
  CheckFilterRoom();
  if (callback == nullptr) RaiseFilter(NOVRIX_INVALIDFILTER, "filter expression is invalid");
  OpenTable();
  auto filter = std::make_unique<TFilter>(*this, NextFilterHandle(), userData, callback, settings);
  if (remote_) remote_->AddFilter(*filter);
  return PlaceFilter(std::move(filter));
}

TExpTree TDataCursor::ParseFilter(std::string_view text) {
  // The parser is made at the first use and kept. Its names are set again for each text, so that
  // errors name the cursor's present table.
  if (parser_ == nullptr) parser_ = std::make_unique<TExpressionParser>();
  TExpressionParser& parser = *parser_;
  parser.ErrorCode = NOVRIX_INVALIDFILTER;
  parser.DatabaseName = GetProperDataDirectoryName();
  parser.TableName = tableName_;
  parser.ClauseText = kFilterClause;
  parser.SetExpression(text);
  // Loads the first token, without which the test for an empty text below would look at the wrong
  // state.
  parser.NextToken();
  if (parser.TokenKind() == 0) RaiseFilter(NOVRIX_INVALIDFILTER, "filter expression is empty");
  TExpTree tree = parser.ParseExpression1(ParseOption(TParseModifiers::pmAllowExtPredicates));
  if (tree == nullptr) RaiseFilter(NOVRIX_INVALIDFILTER, "filter expression is empty");
  // Text after the expression would otherwise be dropped unseen.
  if (parser.TokenKind() != 0) RaiseFilter(NOVRIX_INVALIDFILTER, "filter expression is invalid");
  return tree;
}

void TDataCursor::VerifyFilter(TExpToken& tree) {
  const String database = GetProperDataDirectoryName();
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_INVALIDFILTER;
  options.DatabaseName = database;
  options.TableName = tableName_;
  options.ClauseText = kFilterClause;
  options.FieldCallback = this;
  VerifyExpressionToken(options, tree, nullptr, false);
  // A text such as "Price + 1" may be a valid expression, but it decides nothing about a record
  // and is refused.
  if (tree.DataType != kBooleanType) {
    RaiseFilter(NOVRIX_INVALIDFILTER, "filter expression must be a boolean expression");
  }
}

// A comparison with the field on its right is turned round, 5 < Price into Price > 5, when it is
// the root or lies under unary operators. RateOperand looks for the constant in the right operand.
void TDataCursor::NormalizeFilter(TExpToken& tree) {
  if (tree.NodeClass == enUNARY && tree.LeftOperand != nullptr) {
    NormalizeFilter(*tree.LeftOperand);
    return;
  }
  if (tree.NodeClass == enBINARY && IsComparison(tree.Operator) && !ContainsFields(tree.LeftOperand) &&
      ContainsFields(tree.RightOperand)) {
    ReverseBinaryToken(tree);
  }
}

bool TDataCursor::VerifyFilterFieldData(TExpToken& column) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDefinition& field = fields_[i];
    if (!qv::SameText(field.FieldName, column.FieldName.str())) continue;
    // The place in the cursor's list counted from 1, which EvaluateFilterFieldData takes back to
    // an index by subtracting 1.
    column.FieldNumber = static_cast<std::uint16_t>(i + 1);
    column.DataType = field.FieldType;
    column.SubType = field.SubType;
    column.DataSize = field.PhysicalSize;
    column.Decimals = field.PhysicalDecimals;
    return true;
  }
  return false;
}

// Loads the column's value from the given record. False means there was no record or the column's
// number is outside the list, and the column is then left untouched.
bool TDataCursor::EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) {
  if (record.empty() || column.FieldNumber < 1 || column.FieldNumber > fields_.size()) return false;
  // The word searches of the expression reach this cursor through the column.
  if (column.SourceTable == nullptr) column.SourceTable = this;
  EvaluateFilterFieldData(record, column);
  return true;
}

void TDataCursor::EvaluateFilterFieldData(std::span<const std::uint8_t> record, TExpToken& column) {
  const TFieldDefinition& field = fields_.at(column.FieldNumber - 1u);
  column.DataType = field.FieldType;
  column.SubType = field.SubType;
  // At least one byte longer than the field and zeroed, so that a text filling its whole field is
  // still followed by a zero.
  std::vector<std::uint8_t> value(std::max<std::size_t>(256, field.PhysicalSize + 1u), 0);
  bool isNull = true;
  InternalGetField(field, record, value, isNull);
  if (field.FieldType == kFieldTypeBlob) {
    // A NULL BLOB is given reference 0, whatever bytes the record still holds for it.
    const std::uint32_t first = isNull ? 0 : GetLE<std::uint32_t>(value, 0);
    std::vector<std::uint8_t> contents;
    // A reference with its top bit set is negative as a signed number. It is not followed, and the
    // value stays empty.
    if (first != 0 && static_cast<std::int32_t>(first) > 0) {
      TBlobBuffer blob(*this, OpenTable().BlobFile());
      blob.FirstBlock = first;
      blob.BlobSignature = GetBlobSignature(column.FieldNumber, record, false);
      blob.Read();
      const auto bytes = blob.GetBuffer();
      contents.assign(bytes.begin(), bytes.end());
    }
    const bool memo = field.SubType == kMemoSubType || field.SubType == kFormattedMemoSubType;
    // A memo of 10 bytes gets 11, the last being the zero that ends the text.
    auto out = SizeValue(column, static_cast<std::uint32_t>(contents.size() + (memo ? 1 : 0)));
    std::copy(contents.begin(), contents.end(), out.begin());
    if (memo) out[contents.size()] = 0;
    // A BLOB without contents counts as NULL in expressions, even if its flag byte says otherwise.
    column.IsNull = contents.empty();
    return;
  }
  if (field.FieldType == kFieldTypeString) {
    // The text ends at its first zero or at the field's size, so whatever follows the terminator
    // does not reach the expression.
    const auto end = std::find(value.begin(), value.begin() + field.PhysicalSize, std::uint8_t{0});
    const auto length = static_cast<std::uint32_t>(end - value.begin());
    auto out = SizeValue(column, length + 1);
    std::copy(value.begin(), end, out.begin());
    out[length] = 0;
  } else {
    auto out = SizeValue(column, field.PhysicalSize);
    std::copy_n(value.begin(), field.PhysicalSize, out.begin());
  }
  // An empty text is NULL whatever its flag byte says, the same rule that ConstantRange applies to
  // the keys.
  column.IsNull = isNull || (field.FieldType == kFieldTypeString && value[0] == 0);
}

// --- Dropping, activating, replacing ---

void TDataCursor::RefilterPosition() {
  // The bitmap comes first, since the current record has to be placed by the new one.
  RebuildFilterBitmap();
  RepositionCurrentRecord();
}

void TDataCursor::DropFilter(TFilterHandle handle) {
  // Dropping every filter of a local cursor that has none changes nothing: its record bitmap already is the live
  // records within the range. (Rebuilt here anyway, each INSERT's execution copied the whole table's bitmap.)
  if (handle == 0 && filters_.empty() && !remote_) return;
  // Read before the filter is erased: afterwards the handle finds nothing and FilterOf would
  // raise.
  const std::uint32_t remoteHandle = handle == 0 ? 0 : FilterOf(handle).RemoteHandle();
  if (handle == 0) {
    DropAllFilters();
  } else {
    const TFilter* filter = &FilterOf(handle);
    std::erase_if(filters_, [filter](const auto& listed) { return listed.get() == filter; });
    CheckForActiveFilters();
  }
  if (remote_) return remote_->FilterRequest(REQUEST_DROPFILTER, remoteHandle);
  // One read scope covers both the rebuild and the repositioning.
  TReadScope scope(*this);
  RefilterPosition();
}

// Handle 0 activates all filters. An unknown handle raises before anything has changed.
void TDataCursor::ActivateFilter(TFilterHandle handle) {
  TFilter* filter = handle == 0 ? nullptr : &FilterOf(handle);
  if (filter == nullptr) {
    ActivateAllFilters();
  } else {
    filter->Activate();
    // Has to come before the update below, because UpdateFilter returns at once while bitmap
    // navigation is off.
    CheckForActiveFilters();
  }
  if (remote_) return remote_->FilterRequest(REQUEST_ACTIVATEFILTER, filter == nullptr ? 0 : filter->RemoteHandle());
  TReadScope scope(*this);
  if (filter == nullptr) {
    UpdateAllFilters();
  } else {
    UpdateFilter(*filter);
  }
  RefilterPosition();
}

void TDataCursor::DeactivateFilter(TFilterHandle handle) {
  if (handle == 0) {
    DeactivateAllFilters();
  } else {
    // The filter stays listed with its handle, so it can be activated again later.
    FilterOf(handle).Deactivate();
    CheckForActiveFilters();
  }
  if (remote_) return remote_->FilterRequest(REQUEST_DEACTIVATEFILTER, handle == 0 ? 0 : FilterOf(handle).RemoteHandle());
  TReadScope scope(*this);
  RefilterPosition();
}

// Replaces the expression of an active filter under the same handle. A null expression changes
// nothing, while an unknown or inactive filter raises.
void TDataCursor::ResetFilter(TExpTree expression, TFilterHandle handle,
                              std::shared_ptr<const TRecordsBitmap> candidates) {
  if (expression == nullptr) return;
  // No request replaces a filter's expression on a server (whose statements do it there themselves).
  if (remote_) Raise(NOVRIX_REMOTEINVREQUEST);
  TReadScope scope(*this);
  TFilter* filter = ListedFilter(handle);
  if (filter == nullptr || !filter->Active()) RaiseFilter(NOVRIX_NOSUCHFILTER, "");
  filter->ResetFilterExpression(std::move(expression));
  // Set before the update, because PresetFilterBitmap cuts the starting bitmap down to these
  // candidates.
  filter->SetCandidates(std::move(candidates));
  UpdateFilter(*filter);
  RefilterPosition();
}

// Folds the levels of all listed filters, active or not, into one; without filters there is
// nothing to optimize and the level is olNone.
TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() const {
  if (filters_.empty()) return olNone;
  TOptimizeLevel level = filters_.front()->OptimizeLevel();
  for (const auto& filter : filters_) level = EvaluateOptimizeLevels(level, filter->OptimizeLevel());
  return level;
}

void TDataCursor::ActivateAllFilters() {
  for (auto& filter : filters_) filter->Activate();
  CheckForActiveFilters();
}

void TDataCursor::DeactivateAllFilters() {
  for (auto& filter : filters_) filter->Deactivate();
  CheckForActiveFilters();
}

void TDataCursor::DropAllFilters() {
  filters_.clear();
  CheckForActiveFilters();
}

// Switches bitmap navigation on while a filter is active or the table is walked in physical order,
// and off otherwise. It has to follow each change to the list or to a filter's active state, since
// the update methods do nothing while the switch is off.
void TDataCursor::CheckForActiveFilters() {
  const bool active = std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active(); });
  if (active || (table_ != nullptr && GetIsPhysicalNavigation())) {
    // Bitmaps taken into use hold nothing yet: the first rebuild builds them all.
    if (!bitmapNavigation_) {
      // Emptying also gives the record bitmap no bits, which UpdateFilter takes as the sign that
      // everything has to be built.
      for (auto& bitmap : bitmaps_) bitmap->ResizeBitmap(0);
    }
    bitmapNavigation_ = true;
    return;
  }
  bitmapNavigation_ = false;
  // No longer in use, so the bitmaps give up their contents until the next switch to them.
  for (auto& bitmap : bitmaps_) bitmap->ResizeBitmap(0);
}

// --- Optimisation levels ---

void TDataCursor::RestoreIndexPos(std::uint8_t position) {
  // The deleted slot has no keys to go back to as they were; its unkeyed records are collected
  // again before the position is set.
  if (position == kDeletedSlot) BuildUnkeyedRecords();
  indexPos_ = position;
  if (position != kNoIndexPos) InternalUpdateKeyInformation();
}

// Moves the cursor to the first index that starts with the field and can answer the comparison. On
// success indexPos_ and the key information stay changed, so the caller has to save the position
// and give it back through RestoreIndexPos.
bool TDataCursor::ChangeToIndexForField(std::uint16_t field, bool caseInsensitive, bool anyCase) {
  if (field < 1 || field > fields_.size()) return false;
  const TFieldDefinition& definition = fields_[field - 1u];
  // Under a field mapping the field's place in the record is its source field's, which the index keys name.
  const std::uint16_t stored = definition.SourceFieldNumber != 0 ? definition.SourceFieldNumber : definition.FieldNumber;
  TDataTable& table = OpenTable();
  const std::uint8_t count = table.IndexFile().GetIndexCount();
  // Slot 0 is the primary index and is passed over when the table has none. Secondary indexes run
  // from 1 to count inclusive.
  for (std::uint8_t slot = table.HasPrimaryIndex() ? 0 : 1; slot <= count; ++slot) {
    const TIndexDefinition index = GetIndexDefinition(slot);
    // Only the leading key field counts: an index on City and Name serves a comparison of City,
    // not one of Name alone.
    if (index.KeyFieldCount == 0 || index.KeyFields[0] != stored) continue;
    // Keys of a field stored descending inside an ascending index are inverted bytes that constants are not.
    if (index.FieldDescending[0] != 0 && index.Descending == 0) continue;
    if (!anyCase && definition.FieldType == kFieldTypeString && (index.CaseInsensitive != 0) != caseInsensitive) {
      continue;
    }
    indexPos_ = slot;
    InternalUpdateKeyInformation();
    return true;
  }
  return false;
}

// Turns a comparison with a constant into the lowest and highest key of the current index that
// satisfy it. False means that no such range stands for the comparison, and RateOperand then
// reports the operand as not indexed. The index has to be chosen beforehand, and both buffers must
// hold keySize_ bytes. The bounds count only after a true result, since a late refusal may already
// have written to them.
bool TDataCursor::ConstantRange(TExpOperator op, std::uint32_t comparedLength, const TExpToken* constant,
                                std::span<std::uint8_t> low, std::span<std::uint8_t> high) {
  if (keyFieldCount_ == 0 || low.size() < keySize_ || high.size() < keySize_) return false;
  const TFieldDefinition& field = keyFields_.front();
  // Only the key's bytes are written: no reader of a bound looks past the key's size.
  std::fill_n(low.begin(), keySize_, std::uint8_t{0});
  TRangeOperator range{};
  bool isNull = IsNullConstant(constant);
  // A string field that holds no text is NULL whatever its flag byte says, and its key is the empty text's, next
  // above the NULL keys: IS NULL takes the keys up to the empty text's, IS NOT NULL those above it.
  const bool emptyText = isNull && field.FieldType == kFieldTypeString && (op == eoEQ || op == eoNE);
  if (emptyText) {
    // For a text field IS NULL becomes "up to the empty text" and IS NOT NULL "above the empty
    // text". From here on the constant is a real, empty value.
    op = op == eoEQ ? eoLE : eoGT;
    isNull = false;
  }
  switch (op) {
  case eoEQ: range = isNull ? TRangeOperator::IsNull : TRangeOperator::Equal; break;
  case eoNE: range = isNull ? TRangeOperator::IsNotNull : TRangeOperator::NotEqual; break;
  case eoGT: range = TRangeOperator::Greater; break;
  case eoLT: range = TRangeOperator::Less; break;
  case eoGE: range = TRangeOperator::GreaterOrEqual; break;
  case eoLE: range = TRangeOperator::LessOrEqual; break;
  default: return false;
  }
  // An order against NULL holds for no record.
  if (isNull && op != eoEQ && op != eoNE) return false;
  if (!isNull) {
    // No conversion is tried: a constant whose type differs from the field's gives no key.
    if (!emptyText && (constant->NodeClass != enCONST || constant->DataType != field.FieldType)) return false;
    std::vector<std::uint8_t>& value = constantValue_;
    const std::size_t valueSize = std::max<std::size_t>(256, field.PhysicalSize + 1u);
    if (field.FieldType == kFieldTypeString) {
      // A text's value is read up to its terminator within the field's size: the bytes past it are left as they are.
      value.resize(valueSize);
      const std::string_view text = emptyText ? std::string_view{} : GetTextValue(*constant);
      // A longer text would be cut to the field's length and match what it does not equal.
      if (!emptyText && (text.size() > field.Size || comparedLength > field.Size)) return false;
      // A collation orders case and accent variants of a prefix inside its key range, where a comparison of the
      // leading characters does not take them.
      if (!emptyText && comparedLength != 0 && languageID_ != 0) return false;
      std::copy(text.begin(), text.end(), value.begin());
      std::fill(value.begin() + static_cast<std::ptrdiff_t>(text.size()),
                value.begin() + static_cast<std::ptrdiff_t>(field.PhysicalSize) + 1, std::uint8_t{0});
    } else {
      // Cleared in full, unlike the text buffer: past the field's size no bytes of an earlier
      // constant remain.
      value.assign(valueSize, 0);
      if (comparedLength != 0 || constant->DataSize < field.PhysicalSize) return false;
      // BCD constants have to carry the field's number of decimals: a value with 2 decimals is not
      // used for a field with 4.
      if (field.FieldType == kFieldTypeBCD && constant->Decimals != field.PhysicalDecimals) return false;
      const auto bytes = constant->Value();
      if (bytes.size() < field.PhysicalSize) return false;
      std::copy_n(bytes.begin(), field.PhysicalSize, value.begin());
    }
    try {
      PrepareDataForIndex(field, value, low, 0, keyCaseInsensitive_, false, languageID_, sortID_);
    } catch (const qv::Exception&) {
      // A value that cannot be encoded as a key is no error here; the comparison is merely not
      // answered from the index.
      return false;
    }
    // An equality over a key of this one field alone (a unique index: no record suffix) is that key exactly, as
    // both bounds: no tail to fill, and nothing for the layout's range arithmetic to do (a join's seek per row).
    if (range == TRangeOperator::Equal && comparedLength == 0 && keyFieldCount_ == 1 &&
        GetIndexedSize(field) + 1u == keySize_) {
      // Flag byte 1 marks a value that is not NULL. With equal bounds the range is that single
      // key.
      low[0] = 1;
      std::copy_n(low.begin(), keySize_, high.begin());
      return true;
    }
  }
  std::fill_n(high.begin(), keySize_, std::uint8_t{0});
  const TKeyLayout& layout = KeptKeyLayout();
  BuildRangeFromConstant(layout, charMap_, range, field.FieldType, GetIndexedSize(field),
                         static_cast<std::uint16_t>(comparedLength), keyDescending_, low, high);
  // Texts are ordered with NULL as the empty text, below every other: "below" a text takes the NULL keys in.
  if (field.FieldType == kFieldTypeString && (op == eoLT || op == eoLE)) {
    // In a descending index the order is turned round, so it is the high bound that has to reach
    // the NULL keys.
    FillAllLowBytes(layout, charMap_, keyDescending_ ? high : low);
  }
  return true;
}

// The bytes are those of ConstantRange's equality over a key of one field: the flag byte 1 and the value's encoding,
// 0 past a text's end, in both bounds.
bool TDataCursor::ProbeEqualKey(TKeyProbe& probe, const TFieldDefinition& field, std::span<const std::uint8_t> value,
                                std::span<std::uint8_t> low, std::span<std::uint8_t> high) {
  // Works for repeated equality lookups with values taken from records, and keeps the bounds from
  // one call to the next so that only changed bytes are written. False sends the caller elsewhere
  // for this value.
  if (keyFieldCount_ != 1 || low.size() < keySize_ || high.size() < keySize_) return false;
  const TFieldDefinition& key = keyFields_.front();
  const std::uint16_t indexed = GetIndexedSize(key);
  const bool text = key.FieldType == kFieldTypeString;
  // Refuses what a plain copy or a single encoding cannot answer: keys with more than this field
  // in them, differing types, BCD and BLOB fields, texts under a case-insensitive key and values
  // narrower than the key's field.
  if (indexed + 1u != keySize_ || field.FieldType != key.FieldType || value.size() < field.PhysicalSize ||
      key.FieldType == kFieldTypeBCD || key.FieldType == kFieldTypeBlob || (text && keyCaseInsensitive_) ||
      (!text && field.PhysicalSize < key.PhysicalSize)) {
    return false;
  }
  // The kept bounds are good only for the same two buffers, index position and key size. Otherwise
  // both are cleared, flagged as not NULL and remembered with ValueEnd 0.
  if (probe.Low != low.data() || probe.High != high.data() || probe.IndexPos != indexPos_ ||
      probe.KeySize != keySize_) {
    std::fill_n(low.begin(), keySize_, std::uint8_t{0});
    std::fill_n(high.begin(), keySize_, std::uint8_t{0});
    low[0] = 1;
    high[0] = 1;
    probe = TKeyProbe{low.data(), high.data(), indexPos_, keySize_, 0};
  }
  std::uint16_t end = indexed;
  if (text) {
    const auto stored = value.first(field.PhysicalSize);
    const void* terminator = std::memchr(stored.data(), 0, stored.size());
    const std::size_t length =
        terminator != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(terminator) - stored.data())
                              : stored.size();
    // The empty text is NULL; a longer text would be cut to the field's length and match what it does not equal.
    if (length == 0 || length > key.Size) return false;
    std::copy_n(stored.begin(), length, low.begin() + 1);
    std::copy_n(stored.begin(), length, high.begin() + 1);
    end = static_cast<std::uint16_t>(length);
  } else {
    if (constantValue_.size() < key.PhysicalSize) constantValue_.resize(key.PhysicalSize);
    std::copy_n(value.begin(), key.PhysicalSize, constantValue_.begin());
    // Encoded once into the low bound and copied to the high one, as both are the same key.
    PrepareDataForIndex(key, constantValue_, low, 0, false, false, languageID_, sortID_);
    std::copy_n(low.begin() + 1, indexed, high.begin() + 1);
  }
  // Clears what a longer earlier value left behind. After "Miller", ending at 6, the text "Lee"
  // ends at 3, so bytes 4 to 6 of both bounds are set to 0; without this the key would read
  // "Leeler".
  if (end < probe.ValueEnd) {
    std::fill(low.begin() + 1 + end, low.begin() + 1 + probe.ValueEnd, std::uint8_t{0});
    std::fill(high.begin() + 1 + end, high.begin() + 1 + probe.ValueEnd, std::uint8_t{0});
  }
  probe.ValueEnd = end;
  return true;
}

// The number of keys in the comparison's range on the index chosen beforehand, or -1 if the
// constant forms no key.
std::int32_t TDataCursor::GetOptimizationCount(TExpOperator op, const TExpToken& /*field*/,
                                               std::uint32_t comparedLength, const TExpToken* constant) {
  std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
  if (!ConstantRange(op, comparedLength, constant, low, high)) return -1;
  // Noted so that a read lock which the counting leaves behind is released again, while one the
  // caller already held stays.
  const bool locked = OpenTable().ReadLocked();
  std::uint32_t count = 0;
  // A count during which the table changed is thrown away and taken again.
  bool restart = true;
  while (restart) count = CountIndexedRecords(low.data(), high.data(), restart);
  if (!locked && OpenTable().ReadLocked()) ReadUnlockTable();
  return static_cast<std::int32_t>(std::min<std::uint32_t>(count, INT32_MAX));
}

// Tells whether the current index answers the operand, and estimates how many records it takes.
// The index must already have been chosen by ChangeToIndexForField.
bool TDataCursor::RateOperand(TExpToken& token, bool estimates, std::int32_t& count) {
  std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
  // Whether the constant forms a key, and with estimates the number of keys its range holds.
  const auto keys = [&](TExpOperator op, std::uint32_t comparedLength, const TExpToken* constant,
                        std::int32_t& keyCount) {
    // A null constant is let through on purpose: it stands for the NULL tests, which have no right
    // operand.
    if (constant != nullptr && !IsConstant(constant)) return false;
    if (!ConstantRange(op, comparedLength, constant, low, high)) return false;
    keyCount = estimates ? GetOptimizationCount(op, token, comparedLength, constant) : -1;
    return true;
  };
  count = -1;
  switch (token.NodeClass) {
  // ISBLANK is rated as an equality with NULL, any other unary operator reaching this point as an
  // inequality with NULL.
  case enUNARY: return keys(token.Operator == eoISBLANK ? eoEQ : eoNE, 0, nullptr, count);
  case enBINARY:
  case enCOMPARE:
    return token.RightOperand != nullptr && keys(token.Operator, token.CompareLength, token.RightOperand, count);
  case enEXTBINARY: {
    if (token.Operator == eoBETWEEN || token.Operator == eoNOTBETWEEN) {
      std::int32_t above = -1, below = -1;
      if (token.Arguments.size() != 3 || token.Arguments[1] == nullptr || token.Arguments[2] == nullptr ||
          !keys(eoGE, 0, token.Arguments[1], above) || !keys(eoLE, 0, token.Arguments[2], below)) {
        return false;
      }
      // The smaller of the two one-sided counts. For BETWEEN 10 AND 20, with 900 keys from 10 up
      // and 200 up to 20, the estimate is 200: an upper limit found without counting the range
      // itself.
      count = Smaller(above, below);
      return true;
    }
    if (token.Arguments.size() < 2) return false;
    for (std::size_t i = 1; i < token.Arguments.size(); ++i) {
      std::int32_t element = -1;
      // One element that is missing, not constant or without a key makes the whole list
      // unanswerable by the index.
      if (token.Arguments[i] == nullptr || !keys(eoEQ, 0, token.Arguments[i], element)) return false;
      count = i == 1 ? element : Smaller(count, element);
    }
    return true;
  }
  default: return false;
  }
}

// Rates both sides of an AND or OR and combines the results. A missing side leaves the token at
// the level it came with, which the caller has set to olNone.
void TDataCursor::RateJunction(TExpToken& token, bool estimates, bool costCheck) {
  if (token.LeftOperand == nullptr || token.RightOperand == nullptr) return;
  TExpToken& left = *token.LeftOperand;
  TExpToken& right = *token.RightOperand;
  GetExpressionOptimizeLevel(token.Operator, left, estimates, costCheck);
  GetExpressionOptimizeLevel(token.Operator, right, estimates, costCheck);
  if (costCheck) {
    // A side that the cost rule demoted is worth its index beside a fully indexed side.
    for (auto [demoted, other] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
      // If one side holds for 950 of 1000 records and was demoted, and the other is answered fully
      // by an index, the first is raised again and the junction becomes fully indexed. Two demoted
      // sides do not raise each other.
      if (demoted->OptimizeFlag && other->OptimizeLevel == olFull) {
        demoted->OptimizeLevel = olFull;
        demoted->OptimizeFlag = false;
      }
    }
  }
  const bool both = left.OptimizeLevel == olFull && right.OptimizeLevel == olFull;
  token.OptimizeCost = Sum(left.OptimizeCost, right.OptimizeCost);
  // A record may satisfy an OR through either side, so an index for one side alone excludes
  // nothing: anything short of two full sides gives olNone.
  if (token.Operator == eoOR) {
    token.OptimizeCount = left.OptimizeCount == -1 || right.OptimizeCount == -1
                              ? -1
                              : std::max(left.OptimizeCount, right.OptimizeCount);
    token.OptimizeLevel = both ? olFull : olNone;
    return;
  }
  // No more records can pass an AND than pass its narrower side, hence the smaller count.
  token.OptimizeCount = Smaller(left.OptimizeCount, right.OptimizeCount);
  if (both) {
    token.OptimizeLevel = olFull;
  } else if (left.OptimizeLevel != olNone || right.OptimizeLevel != olNone) {
    // One indexed side is enough to narrow an AND; the other part is then left to a test of the
    // remaining records.
    token.OptimizeLevel = olPartial;
    // The indexed side goes first.
    if (left.OptimizeLevel == olNone) std::swap(token.LeftOperand, token.RightOperand);
  }
}

// Rates the token and, through junctions and NOT or sign operators, its operands, and stores the
// results in the tree. It tries out indexes by moving the cursor's index position and restores
// that on each way out.
TOptimizeLevel TDataCursor::GetExpressionOptimizeLevel(TExpOperator /*context*/, TExpToken& token, bool estimates,
                                                       bool costCheck) {
  // Estimates count index keys, and a remote table's index pages are the server's: no request counts them.
  if (remote_ && estimates) Raise(NOVRIX_REMOTEINVREQUEST);
  token.OptimizeLevel = olNone;
  token.OptimizeFlag = false;
  token.OptimizeCount = -1;
  token.OptimizeCost = -1;
  const std::uint8_t saved = indexPos_;
  try {
    // These operators take over the operand's rating unchanged: whatever answers the operand
    // answers its negation too.
    if (token.NodeClass == enUNARY &&
        (token.Operator == eoNOT || token.Operator == eoMINUS || token.Operator == eoPLUS)) {
      if (token.LeftOperand != nullptr) {
        const TExpToken& operand = *token.LeftOperand;
        GetExpressionOptimizeLevel(token.Operator, *token.LeftOperand, estimates, costCheck);
        token.OptimizeLevel = operand.OptimizeLevel;
        token.OptimizeFlag = operand.OptimizeFlag;
        token.OptimizeCount = operand.OptimizeCount;
        token.OptimizeCost = operand.OptimizeCost;
      }
    } else if (token.NodeClass == enBINARY && (token.Operator == eoAND || token.Operator == eoOR)) {
      RateJunction(token, estimates, costCheck);
    } else if (const TExpToken* call = TextSearchCall(token)) {
      // A word search is answered from the "Sys Text" index when that lists the searched field.
      if (IsTextIndexed(call->GetArgumentExpToken(1)->FieldNumber)) token.OptimizeLevel = olFull;
    } else {
      const TIndexedOperand operand = IndexedOperand(token);
      std::int32_t count = -1;
      // The order of the conditions matters: RateOperand reads the key information that
      // ChangeToIndexForField has just set.
      if (operand.Field != nullptr && IndexCollationServes(token, languageID_, sortID_) &&
          ChangeToIndexForField(operand.Field->FieldNumber, operand.CaseInsensitive, operand.AnyCase) &&
          RateOperand(token, estimates, count)) {
        token.OptimizeLevel = olFull;
        if (estimates && count >= 0) {
          token.OptimizeCount = count;
          // The estimated bytes of keys to read: 500 keys of 24 bytes cost 12000. Multiplied in 64
          // bits and held at INT32_MAX.
          token.OptimizeCost =
              static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count) * keySize_, INT32_MAX));
          // The cost rule: a comparison that holds for most records is cheaper to test record by record.
          if (costCheck && static_cast<std::int64_t>(count) > static_cast<std::int64_t>(actualRecordCount_) * 9 / 10) {
            // Of 1000 records the limit is 900: a count of 900 keeps its index, 901 loses it. The
            // flag lets RateJunction tell this case from an operand without an index and undo it.
            token.OptimizeLevel = olNone;
            token.OptimizeFlag = true;
          }
        }
      }
    }
  } catch (...) {
    // An exception must not leave the cursor on an index that was only being tried out.
    RestoreIndexPos(saved);
    throw;
  }
  RestoreIndexPos(saved);
  return token.OptimizeLevel;
}

// --- Filter bitmaps ---

void TDataCursor::PresetFilterBitmap(TFilter& filter) {
  // Builds the starting set from which the filter's own test removes records: the live ones, cut
  // down to the active range and to the candidates if there are any.
  TRecordsBitmap& bitmap = filter.Bitmap();
  bitmap.Assign(LiveBitmap());
  if (rangeActive_) bitmap.AndBits(RangeBitmap());
  if (filter.Candidates() != nullptr) bitmap.AndBits(*filter.Candidates());
  // A filter that is not fully indexed and is marked EvaluateAfter also starts from what the
  // active filters before it let through. If those leave 50 of 10000 records, only 50 remain to be
  // tested.
  if (filter.OptimizeLevel() == olFull || !filter.Settings().EvaluateAfter) return;
  for (const auto& before : filters_) {
    // Later filters are not looked at, because their bitmaps may not have been built yet.
    if (before.get() == &filter) break;
    if (before->Active()) bitmap.AndBits(before->Bitmap());
  }
}

// One pass over all bitmaps. If restart comes back true the pass was broken off and the bitmaps
// are not fit for use; UpdateAllFilters then runs it again.
void TDataCursor::BuildFilterBitmaps(bool& restart) {
  restart = false;
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  // Rounded up to whole bytes: 20 records take (20 + 7) / 8 = 3 bytes, of which 20 bits count.
  RecordBitmap().ResizeBitmap((used + 7) / 8);
  RecordBitmap().SetNumOfBits(used);
  if (used == 0) {
    LiveBitmap().ResizeBitmap(0);
    RangeBitmap().ResizeBitmap(0);
    for (auto& filter : filters_) filter->Bitmap().ResizeBitmap(0);
    return;
  }
  // The range and the live records come before the filters, as each filter's preset is copied from
  // them.
  UpdateRangeBitmap(restart);
  if (!restart) UpdateDeletedBitmap(restart);
  for (auto& filter : filters_) {
    if (restart) return;
    if (!filter->Active()) continue;
    PresetFilterBitmap(*filter);
    filter->Update(restart);
  }
}

namespace {

// Keeps a rebuild from starting a second one through the refresh that a read finding the table changed makes.
class TUpdatingGuard {
public:
  // The flag is cleared in the destructor, so an exception during a rebuild does not block later
  // ones.
  explicit TUpdatingGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TUpdatingGuard() { flag_ = false; }
  TUpdatingGuard(const TUpdatingGuard&) = delete;
  TUpdatingGuard& operator=(const TUpdatingGuard&) = delete;

private:
  bool& flag_;
};

} // namespace

void TDataCursor::UpdateAllFilters() {
  if (updatingFilters_ || !bitmapNavigation_) return;
  TUpdatingGuard guard(updatingFilters_);
  bool restart = true;
  while (restart) BuildFilterBitmaps(restart);
}

void TDataCursor::UpdateFilter(TFilter& filter) {
  if (updatingFilters_ || !bitmapNavigation_) return;
  // No bits means that the bitmaps have not been built since they were taken into use, so there is
  // no live set to start this filter from.
  bool restart = RecordBitmap().NumOfBits() == 0;
  if (!restart) {
    // The guard ends with this block. If it lasted until the call below, UpdateAllFilters would
    // see the flag and return without rebuilding.
    TUpdatingGuard guard(updatingFilters_);
    PresetFilterBitmap(filter);
    filter.Update(restart);
  }
  // Without bitmaps yet, or when the table changed meanwhile, everything is built again.
  if (restart) UpdateAllFilters();
}

// Tests records one by one and clears those that fail. Under AND the bitmap already holds the
// candidates and only they are read; in any other context all bits are set first, so that each
// record is tested.
void TDataCursor::NavigateNonIndexedRecords(TRecordsBitmap& bitmap, const TExpToken* expression, bool& restart,
                                            TFilterCallback callback, std::uintptr_t userData,
                                            TExpOperator context) {
  restart = false;
  if (context != eoAND) bitmap.SetBits();
  const auto used = static_cast<std::int32_t>(GetPhysicalRecordsUsed());
  std::int32_t position = 0, counter = 0;
  // Bits past the last physical record are not followed.
  while (bitmap.GetNextBitsSet(position, 1, counter) && position <= used) {
    TRecord* record = nullptr;
    // A record that cannot be fetched ends the pass, and the caller has to begin again with fresh
    // bitmaps.
    if (!GetRecord(static_cast<std::uint32_t>(position), false, false, 1, record)) {
      restart = true;
      return;
    }
    // Holds the record while its buffer is being evaluated.
    TRecordHold hold(*this, record);
    if (hold->GetIsDeleted()) continue;
    EvaluateFilterForRecord(hold->GetRecordBuffer(), static_cast<std::uint32_t>(position), callback, userData,
                            expression, bitmap);
  }
}

void TDataCursor::ScanLiveRecords(const std::function<void(std::uint32_t, std::span<const std::uint8_t>)>& visit,
                                  const std::function<void()>& startOver) {
  if (remote_) Raise(NOVRIX_REMOTEINVREQUEST);
  TReadScope scope(*this);
  bool restart = true;
  while (restart) {
    restart = false;
    // Called before each pass, the first included. The caller has to discard here what its visits
    // have gathered, or a restarted scan would deliver the same records twice.
    startOver();
    const std::uint32_t used = GetPhysicalRecordsUsed();
    for (std::uint32_t number = 1; number <= used; ++number) {
      TRecord* record = nullptr;
      restart = !GetRecord(number, false, false, 1, record);
      if (restart) break;
      TRecordHold hold(*this, record);
      if (!hold->GetIsDeleted()) visit(number, hold->GetRecordBuffer());
    }
  }
}

// Tests one record through the callback if there is one, otherwise through the expression; with
// neither, the record passes.
void TDataCursor::EvaluateFilterForRecord(std::span<const std::uint8_t> record, std::uint32_t recordNumber,
                                          TFilterCallback callback, std::uintptr_t userData,
                                          const TExpToken* expression, TRecordsBitmap& bitmap, TExpSlots* slots) {
  bool passes = true;
  if (callback != nullptr) {
    passes = callback(userData, *this, record, recordNumber);
  } else if (expression != nullptr) {
    TEvaluateContext context;
    context.RecordBuffer = record;
    context.FieldCallback = this;
    context.LanguageID = languageID_;
    context.SortID = sortID_;
    context.MaxBlobMemorySize = Directory().Session().MaxBlobMemorySize;
    // With slots the result is evaluated into the caller's storage and only referred to; without
    // them each call owns its own result.
    if (slots != nullptr) {
      context.Slots = slots;
      const TExpToken& result = EvaluateInSlots(*expression, context);
      // A result of NULL is not true, so the record fails.
      passes = !result.IsNull && GetBooleanWord(result) != 0;
    } else {
      const TExpResult result = EvaluateExpressionToken(*expression, context);
      passes = !result->IsNull && GetBooleanWord(*result) != 0;
    }
  }
  // The bit is only ever cleared here, never set. The caller must start with the bits of all
  // records in question set, and successive tests on one bitmap combine as an AND.
  if (!passes) bitmap.ClearBit(static_cast<std::int32_t>(recordNumber));
}

} // namespace novrix
