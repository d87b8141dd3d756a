// The automatic index of a join: the key of a value, the build over the joined table's live records, and the lookup
// that narrows each outer row's filter to one group.
#include "engine/sql/join_index.h"

#include <optional>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/token_tree.h"
#include "engine/sql/join.h"
#include "engine/sql/join_key.h"
#include "engine/sql/source_table.h"

namespace novrix {

namespace {

using enum TExpNodeClass;

// The conjunct "joined column = constant" among the filter's ANDed terms, nullptr when there is none.
const TExpToken* KeyConjunct(const TExpToken& filter, const TSourceTable& target) {
  if (filter.NodeClass == enBINARY && filter.Operator == TExpOperator::eoAND && filter.LeftOperand != nullptr &&
      filter.RightOperand != nullptr) {
    const TExpToken* left = KeyConjunct(*filter.LeftOperand, target);
    return left != nullptr ? left : KeyConjunct(*filter.RightOperand, target);
  }
  return IsKeySeek(filter, target) ? &filter : nullptr;
}

// Whether an index of the table has the field first: its filter is answered from that index already.
bool FieldIndexed(TDataCursor& cursor, std::uint16_t field) {
  const std::uint8_t saved = cursor.IndexPos();
  const bool found = cursor.ChangeToIndexForField(field, false, true);
  cursor.RestoreIndexPos(saved);
  return found;
}

const std::vector<std::uint32_t> kNoRecords;

} // namespace

void TJoinIndex::Reset() {
  state_ = TState::Unknown;
  groups_.clear();
  selected_ = nullptr;
  candidates_.reset();
}

std::shared_ptr<const TRecordsBitmap> TJoinIndex::Candidates(const TExpToken& filter, TSourceTable& target) {
  if (state_ == TState::Refused) return nullptr;
  const TExpToken* conjunct = KeyConjunct(filter, target);
  if (conjunct == nullptr) return nullptr;
  const TExpToken& column = *conjunct->LeftOperand;
  if (state_ == TState::Built && (column.FieldNumber != field_ || TableMoved(target))) Reset();
  if (state_ == TState::Unknown) Build(column, target);
  if (state_ != TState::Built) return nullptr;
  const std::optional<std::string> key = JoinValueKey(*conjunct->RightOperand, keyClass_, plainText_);
  if (!key) return nullptr;
  const auto group = groups_.find(*key);
  Select(group != groups_.end() ? group->second : kNoRecords);
  return candidates_;
}

void TJoinIndex::Build(const TExpToken& column, TSourceTable& target) {
  TDataCursor& cursor = *target.Cursor();
  const auto keyClass = JoinKeyClassOf(column.DataType);
  state_ = TState::Refused;
  if (cursor.Remote() != nullptr || keyClass == TJoinKeyClass::kcNone || FieldIndexed(cursor, column.FieldNumber))
    return;
  field_ = column.FieldNumber;
  keyClass_ = keyClass;
  plainText_ = cursor.GetLanguageID() == 0;
  if (keyClass == TJoinKeyClass::kcText && !plainText_) return;
  TExpTree value = CopyExpressionTokens(&column);
  // A record whose value has no key (other than NULL and the empty text, which no keyed value equals) could meet any
  // outer value: the groups would not hold it, so the execution keeps the plain filter.
  bool keyable = true;
  cursor.ScanLiveRecords(
      [&](std::uint32_t number, std::span<const std::uint8_t> record) {
        cursor.EvaluateFilterFieldData(record, *value);
        if (const std::optional<std::string> key = JoinValueKey(*value, keyClass, plainText_)) {
          groups_[*key].push_back(number);
        } else if (!value->IsNull && !(keyClass == TJoinKeyClass::kcText && GetTextValue(*value).empty())) {
          keyable = false;
        }
      },
      [&] {
        groups_.clear();
        keyable = true;
        stamp_ = cursor.Table()->GetLastDataUpdateStamp();
        recordsUsed_ = cursor.GetPhysicalRecordsUsed();
      });
  if (!keyable) {
    groups_.clear();
    return;
  }
  candidates_ = std::make_shared<TRecordsBitmap>();
  candidates_->ResizeBitmap(static_cast<std::int32_t>((recordsUsed_ + 7) / 8));
  candidates_->SetNumOfBits(static_cast<std::int32_t>(recordsUsed_));
  candidates_->ClearBits();
  selected_ = &kNoRecords;
  state_ = TState::Built;
}

void TJoinIndex::Select(const std::vector<std::uint32_t>& group) {
  if (selected_ == &group) return;
  for (const std::uint32_t number : *selected_) candidates_->ClearBit(static_cast<std::int32_t>(number));
  for (const std::uint32_t number : group) candidates_->SetBit(static_cast<std::int32_t>(number));
  selected_ = &group;
}

bool TJoinIndex::TableMoved(const TSourceTable& target) const {
  const TDataCursor& cursor = *target.Cursor();
  return cursor.Table()->GetLastDataUpdateStamp() != stamp_ || cursor.GetPhysicalRecordsUsed() != recordsUsed_;
}

} // namespace novrix
