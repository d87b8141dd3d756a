// The filters of TNOVRIXDataSet: the Filter text, the OnFilterRecord callback and the search filter of Locate.
#include <algorithm>
#include <cstring>

#include "engine/datasets/novrix_dataset.h"
#include "platform/data/db_errors.h"
#include "platform/winsys/exception_handler.h"

namespace novrix {

using qv::TDataSetState;

namespace {

// How the data set's filters take part in narrowing the records.
constexpr TFilterSettings kExpressionSettings{false, true, true};
constexpr TFilterSettings kCallbackSettings{true, true, true};
// The engine types whose search constants are texts.
constexpr std::uint8_t kStringType = 1;
constexpr std::uint8_t kBlobType = 3;
constexpr std::uint8_t kBytesType = 9;
// Neither of these two is a text type. kBooleanType is stamped on the nodes BooleanNode makes, and
// kBcdType makes a column take its decimals from the field's Size.
constexpr std::uint8_t kBooleanType = 4;
constexpr std::uint8_t kBcdType = 8;
// A boolean result: a 16-bit word.
constexpr std::uint32_t kBooleanSize = 2;

// Makes an operator node with a boolean result and no operands. The caller attaches them, so the
// same helper serves both the "=" comparisons and the "AND" junctions of CreateLookupFilter.
TExpTree BooleanNode(const char* text, TExpNodeClass nodeClass, TExpOperator op) {
  TExpTree node = GetNewExpTokenInstance();
  node->TokenText = text;
  node->NodeClass = nodeClass;
  node->Operator = op;
  node->DataType = kBooleanType;
  node->SetDataSize(kBooleanSize);
  return node;
}

} // namespace

// --- Creating filters -----------------------------------------------------------------------------------------------

TFilterHandle TNOVRIXDataSet::CreateExprFilter(const String& text, qv::TFilterOptions options, int) {
  // Zero is the "no filter" handle. The rest of the class tests for it before it activates or
  // drops a filter.
  if (handle_ == nullptr) return 0;
  TDataCursor::TFilterOptions filter;
  filter.Settings = kExpressionSettings;
  filter.CaseInsensitive = options.Contains(qv::TFilterOption::foCaseInsensitive);
  filter.NoPartialCompare = options.Contains(qv::TFilterOption::foNoPartialCompare);
  return handle_->AddFilter(text, filter);
}

// Registers this object's address as the user data that RecordFilter casts back. The data set must
// therefore stay alive and in place until DropFilters or SetFilterHandle removes the filter.
TFilterHandle TNOVRIXDataSet::CreateFuncFilter(int) {
  if (handle_ == nullptr) return 0;
  return handle_->AddFilter(reinterpret_cast<std::uintptr_t>(this), &TNOVRIXDataSet::RecordFilter, kCallbackSettings);
}

// Builds one "=" comparison per field and joins them with AND, nesting to the left: fields A, B, C
// become ((A AND B) AND C). The filter is added but not activated; LocateByFilter activates it for
// one search and then drops it.
TFilterHandle TNOVRIXDataSet::CreateLookupFilter(const std::vector<TField*>& fields, const qv::Variant& values,
                                                 qv::TLocateOptions options, int) {
  if (handle_ == nullptr) return 0;
  const bool caseInsensitive = options.Contains(qv::TLocateOption::loCaseInsensitive);
  const bool partial = options.Contains(qv::TLocateOption::loPartialKey);
  TExpTree tree;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TField& field = *fields[i];
    TExpTree compare = BooleanNode("=", TExpNodeClass::enCOMPARE, TExpOperator::eoEQ);
    compare->CaseInsensitive = caseInsensitive;
    TExpTree column = GetNewExpTokenInstance();
    column->TokenText = field.FieldName();
    column->NodeClass = TExpNodeClass::enFIELD;
    column->FieldName = TShortName(field.FieldName().substr(0, 255));
    // This call has to come before any use of the column's DataType, SubType or Decimals, which
    // the constant copies further down. If the field is refused, column and compare still own
    // their nodes, so the exception releases them.
    if (!handle_->VerifyFilterFieldData(*column)) qv::DatabaseErrorFmt(qv::SFieldNotFound, {field.FieldName()}, this);
    if (column->DataType == kBcdType) column->Decimals = static_cast<std::uint8_t>(field.Size());
    // release() hands both nodes to the raw operand pointers of compare. The references stay valid
    // when compare is later moved into the tree, because the nodes themselves do not move.
    TExpToken& constant = *(compare->RightOperand = GetNewExpTokenInstance().release());
    const TExpToken& bound = *(compare->LeftOperand = column.release());
    constant.NodeClass = TExpNodeClass::enCONST;
    constant.DataType = bound.DataType;
    constant.SubType = bound.SubType;
    constant.Decimals = bound.Decimals;
    // A search on one field may pass its value bare or as an array; a search on several fields
    // needs an array with the values in field order.
    const qv::Variant value = fields.size() == 1 && !values.IsArray() ? values : values[static_cast<int>(i)];
    // A null needs no value bytes: the IsNull mark carries it, and SetConstantExpr is skipped.
    if (value.IsNull() || value.IsEmpty()) {
      constant.TokenText = "NULL";
      constant.IsNull = true;
    } else {
      constant.TokenText = value.ToString();
      SetConstantExpr(*compare, constant, field, value, partial);
    }
    // The first comparison becomes the tree itself. A later one goes to the right of a new AND
    // node whose left side is everything joined so far.
    if (tree == nullptr) {
      tree = std::move(compare);
    } else {
      TExpTree junction = BooleanNode("AND", TExpNodeClass::enBINARY, TExpOperator::eoAND);
      junction->LeftOperand = tree.release();
      junction->RightOperand = compare.release();
      tree = std::move(junction);
    }
  }
  return handle_->AddFilter(std::move(tree), kExpressionSettings);
}

// Fills the constant in one of two ways: text types take the characters of the value, other types
// take the bytes the cursor itself would store. The comparison node changes only for a partial
// text search, which sets its CompareLength.
void TNOVRIXDataSet::SetConstantExpr(TExpToken& compare, TExpToken& constant, TField& field, const qv::Variant& value,
                                     bool partial) {
  if (constant.DataType == kStringType || constant.DataType == kBlobType || constant.DataType == kBytesType) {
    const String text = value.ToString();
    // An empty text is searched for as null, not as a text of length zero.
    if (text.empty()) {
      constant.IsNull = true;
      return;
    }
    // The text and its terminator, and nothing beyond what was written.
    constant.SetDataSize(static_cast<std::uint32_t>(text.size() + 1));
    std::memcpy(constant.ValueBuffer(), text.data(), text.size());
    constant.ValueBuffer()[text.size()] = 0;
    if (!partial) return;
    // In a partial search a trailing "*" is optional. "abc" keeps its 4 bytes with the terminator
    // and gets CompareLength 3; "abc*" starts with 5 bytes, also gets CompareLength 3, and ends
    // with the terminator in place of the "*" and DataSize 3.
    if (text.back() != '*') {
      compare.CompareLength = static_cast<std::uint32_t>(text.size());
      return;
    }
    compare.CompareLength = static_cast<std::uint32_t>(text.size() - 1);
    if (compare.CompareLength > 0) {
      // The leading characters stay; only the "*" goes.
      constant.ValueBuffer()[compare.CompareLength] = 0;
      constant.DataSize = compare.CompareLength;
    }
    return;
  }
  // Any other type: the value as the cursor stores it in a record, written through the field.
  std::vector<std::uint8_t> scratch(RecordBufferSize(), 0);
  handle_->ClearRecord(RecordOf(scratch.data()));
  // In the dsFilter state the field writes into the filter buffer, so the conversion to the
  // field's type happens in the scratch record and the active record is untouched.
  InTempState(TDataSetState::dsFilter, [&] {
    SetFilterBuffer(scratch.data());
    field.SetValue(value);
  });
  const auto number = static_cast<std::uint16_t>(field.FieldNo());
  const TFieldDefinition& definition = handle_->GetFieldDefinition(number);
  // At least 256 bytes, and one more than the field needs if that is larger: a physical size of 8
  // gives 256, one of 300 gives 301.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(256, definition.PhysicalSize + 1u), 0);
  bool isNull = true;
  handle_->GetField(number, RecordOf(scratch.data()), bytes, isNull);
  // The record decides about null here, not the variant, since the value has been through the
  // field's own conversion by now.
  if (isNull) {
    constant.IsNull = true;
    return;
  }
  constant.SetDataSize(definition.PhysicalSize);
  std::copy_n(bytes.begin(), definition.PhysicalSize, constant.ValueBuffer());
}

// --- The callback filter ----------------------------------------------------------------------------------------------

bool TNOVRIXDataSet::RecordFilter(std::uintptr_t userData, TDataCursor&, std::span<const std::uint8_t> record,
                                  std::uint32_t) {
  return reinterpret_cast<TNOVRIXDataSet*>(userData)->FilterRecord(record);
}

// Lets the OnFilterRecord handler judge one record. The verdict starts as true, so a record is
// kept if there is no handler, no buffer, or a handler that leaves accept alone.
bool TNOVRIXDataSet::FilterRecord(std::span<const std::uint8_t> record) {
  bool accept = true;
  if (!OnFilterRecord() || filterRecord_ == nullptr) return accept;
  // The handler reads (and may write) a copy: the cursor's record stays as it is.
  std::memcpy(filterRecord_.get(), record.data(), std::min(record.size(), RecordSize()));
  InTempState(TDataSetState::dsFilter, [&] {
    SetFilterBuffer(filterRecord_.get());
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      // The engine cannot take an exception through its record walk: the application's exception handler reports
      // it and the record's verdict stands as it was.
      qv::HandleException(std::current_exception());
    }
  });
  return accept;
}

// --- Filter properties ----------------------------------------------------------------------------------------------

void TNOVRIXDataSet::CreateFilters() {
  // The buffer comes before the filters, because FilterRecord accepts every record while it is
  // missing. Both filters are added inactive and take effect through ActivateFilters.
  filterRecord_ = AllocRecordBuffer();
  if (!Filter().empty()) exprFilter_ = CreateExprFilter(Filter(), FilterOptions(), 0);
  if (OnFilterRecord()) funcFilter_ = CreateFuncFilter(0);
  if (Filtered()) ActivateFilters();
}

void TNOVRIXDataSet::DropFilters() {
  // A result set's cursor outlives the data set: it must not keep filters calling back into it.
  if (handle_ != nullptr && handle_->Opened()) {
    if (funcFilter_ != 0) handle_->DropFilter(funcFilter_);
    if (exprFilter_ != 0) handle_->DropFilter(exprFilter_);
  }
  // The handles are cleared even if the cursor is gone or closed, so a second call finds nothing
  // to drop. The record buffer goes last, after the callback filter that uses it.
  funcFilter_ = 0;
  exprFilter_ = 0;
  filterRecord_.reset();
}

void TNOVRIXDataSet::ActivateFilters() {
  if (handle_ == nullptr) return;
  if (exprFilter_ != 0) handle_->ActivateFilter(exprFilter_);
  if (funcFilter_ != 0) handle_->ActivateFilter(funcFilter_);
}

void TNOVRIXDataSet::DeactivateFilters() {
  if (handle_ == nullptr) return;
  if (funcFilter_ != 0) handle_->DeactivateFilter(funcFilter_);
  if (exprFilter_ != 0) handle_->DeactivateFilter(exprFilter_);
}

// Replaces one of the two filter handles, exprFilter_ or funcFilter_, which the caller passes by
// reference. Zero as the new value just removes the old filter.
void TNOVRIXDataSet::SetFilterHandle(TFilterHandle& handle, TFilterHandle value) {
  // While filtering is on, the swap changes which records are visible, so the cursor position and
  // the lookup cursor built under the old filter can't be kept.
  if (Filtered()) {
    CursorPosChanged();
    DestroyLookupCursor();
  }
  if (handle != 0) handle_->DropFilter(handle);
  handle = value;
  if (Filtered() && handle != 0) handle_->ActivateFilter(handle);
}

// Shared by SetFilter and SetFilterOptions, each passing the current value of the other property.
// On a closed data set the values are just stored, and CreateFilters builds the filter from them.
void TNOVRIXDataSet::SetFilterData(const String& text, qv::TFilterOptions options) {
  if (Active()) {
    CheckBrowseMode();
    if (text != Filter() || options != FilterOptions()) {
      // The new filter first: a text the cursor refuses leaves the old one in force.
      SetFilterHandle(exprFilter_, text.empty() ? 0 : CreateExprFilter(text, options, 0));
    }
  }
  // Stored after the cursor has taken the new filter. If CreateExprFilter throws, the properties
  // still describe the filter in force.
  TDataSet::SetFilter(text);
  TDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) First();
}

void TNOVRIXDataSet::SetFilter(const String& text) { SetFilterData(text, FilterOptions()); }

void TNOVRIXDataSet::SetFilterOptions(qv::TFilterOptions options) { SetFilterData(Filter(), options); }

// Switches the existing filters on or off without rebuilding them. On an open data set it goes to
// the first record even when the value does not change.
void TNOVRIXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    DestroyLookupCursor();
    if (value) {
      ActivateFilters();
    } else {
      DeactivateFilters();
    }
    TDataSet::SetFiltered(value);
  }
  First();
}

void TNOVRIXDataSet::SetOnFilterRecord(qv::TFilterRecordEvent handler) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckBrowseMode();
  // The handler is stored before the filter is made, the reverse of SetFilterData, because the
  // next line asks OnFilterRecord() whether a callback filter is needed at all.
  TDataSet::SetOnFilterRecord(std::move(handler));
  SetFilterHandle(funcFilter_, OnFilterRecord() ? CreateFuncFilter(0) : 0);
  if (Filtered()) First();
}

// Translates the cursor's optimization level to the data set's own enumeration. Without a cursor
// the answer is foNone.
TFilterOptimizeLevel TNOVRIXDataSet::GetFilterOptimizeLevel() const {
  CheckActive();
  if (handle_ == nullptr) return TFilterOptimizeLevel::foNone;
  switch (handle_->GetFilterOptimizeLevel()) {
  case TOptimizeLevel::olFull: return TFilterOptimizeLevel::foFull;
  case TOptimizeLevel::olPartial: return TFilterOptimizeLevel::foPartial;
  case TOptimizeLevel::olNone: break;
  }
  return TFilterOptimizeLevel::foNone;
}

} // namespace novrix
