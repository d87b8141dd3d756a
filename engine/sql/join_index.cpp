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

// Whether the filter is "joined column = constant", or an OR of such equalities.
bool IsKeyDisjunction(const TExpToken& filter, const TSourceTable& target) {
  if (filter.NodeClass == enBINARY && filter.Operator == TExpOperator::eoOR && filter.LeftOperand != nullptr &&
      filter.RightOperand != nullptr)
    return IsKeyDisjunction(*filter.LeftOperand, target) && IsKeyDisjunction(*filter.RightOperand, target);
  return IsKeySeek(filter, target);
}

// The first of the filter's ANDed terms that is an equality or an OR of equalities, nullptr when there is none.
const TExpToken* KeyTerm(const TExpToken& filter, const TSourceTable& target) {
  if (filter.NodeClass == enBINARY && filter.Operator == TExpOperator::eoAND && filter.LeftOperand != nullptr &&
      filter.RightOperand != nullptr) {
    const TExpToken* left = KeyTerm(*filter.LeftOperand, target);
    return left != nullptr ? left : KeyTerm(*filter.RightOperand, target);
  }
  return IsKeyDisjunction(filter, target) ? &filter : nullptr;
}

// The equalities of an OR of equalities, left to right.
void CollectEqualities(const TExpToken& term, std::vector<const TExpToken*>& equalities) {
  if (term.Operator == TExpOperator::eoOR) {
    CollectEqualities(*term.LeftOperand, equalities);
    CollectEqualities(*term.RightOperand, equalities);
    return;
  }
  equalities.push_back(&term);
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
  served_ = false;
  ++generation_;
  columns_.clear();
  candidates_.reset();
  selected_.clear();
  selectedGroups_.clear();
}

std::shared_ptr<const TRecordsBitmap> TJoinIndex::Candidates(const TExpToken& filter, TSourceTable& target) {
  const TExpToken* term = KeyTerm(filter, target);
  if (term == nullptr) return nullptr;
  if (state_ == TState::Built && TableMoved(target)) Reset();
  std::vector<const TExpToken*> equalities;
  CollectEqualities(*term, equalities);
  std::vector<const std::vector<std::uint32_t>*> groups;
  const std::uint32_t generation = generation_;
  for (const TExpToken* equality : equalities) {
    // Texts have keys only where the equality compares them without a language (its own collation, else the
    // joined table's).
    const std::uint16_t language =
        equality->OwnCollation ? equality->CollationLanguage : target.Cursor()->GetLanguageID();
    const TColumnGroups* column = ColumnGroups(*equality->LeftOperand, language == 0, target);
    if (column == nullptr || (column->KeyClass == TJoinKeyClass::kcText && column->PlainText != (language == 0)))
      return nullptr;
    const std::optional<std::string> key = JoinValueKey(*equality->RightOperand, column->KeyClass, column->PlainText);
    if (!key) return nullptr;
    const auto group = column->Groups.find(*key);
    groups.push_back(group != column->Groups.end() ? &group->second : &kNoRecords);
  }
  // A build of a later column that found the table changed took the earlier groups with it.
  if (generation != generation_) return nullptr;
  Select(groups);
  served_ = true;
  return candidates_;
}

const TJoinIndex::TColumnGroups* TJoinIndex::ColumnGroups(const TExpToken& column, bool plainText,
                                                          TSourceTable& target) {
  const auto [found, added] = columns_.try_emplace(column.FieldNumber);
  if (added) Build(column, plainText, target, found->second);
  return found->second.Refused ? nullptr : &found->second;
}

void TJoinIndex::Build(const TExpToken& column, bool plainText, TSourceTable& target, TColumnGroups& built) {
  TDataCursor& cursor = *target.Cursor();
  const auto keyClass = JoinKeyClassOf(column.DataType);
  built.Refused = true;
  if (cursor.Remote() != nullptr || keyClass == TJoinKeyClass::kcNone || FieldIndexed(cursor, column.FieldNumber))
    return;
  built.KeyClass = keyClass;
  built.PlainText = plainText;
  if (keyClass == TJoinKeyClass::kcText && !built.PlainText) return;
  TExpTree value = CopyExpressionTokens(&column);
  // A record whose value has no key (other than NULL and the empty text, which no keyed value equals) could meet any
  // outer value: the groups would not hold it, so the execution keeps the plain filter.
  bool keyable = true;
  std::uint32_t stamp = 0;
  std::uint32_t used = 0;
  cursor.ScanLiveRecords(
      [&](std::uint32_t number, std::span<const std::uint8_t> record) {
        cursor.EvaluateFilterFieldData(record, *value);
        if (const std::optional<std::string> key = JoinValueKey(*value, keyClass, built.PlainText)) {
          built.Groups[*key].push_back(number);
        } else if (!value->IsNull && !(keyClass == TJoinKeyClass::kcText && GetTextValue(*value).empty())) {
          keyable = false;
        }
      },
      [&] {
        built.Groups.clear();
        keyable = true;
        stamp = cursor.Table()->GetLastDataUpdateStamp();
        used = cursor.GetPhysicalRecordsUsed();
      });
  if (!keyable) {
    built.Groups.clear();
    return;
  }
  built.Refused = false;
  if (state_ == TState::Built && stamp == stamp_ && used == recordsUsed_) return;
  // The first column, or the table changed since the others were grouped: they go, and the bitmap covers it anew.
  if (state_ == TState::Built) {
    std::erase_if(columns_, [&](const auto& entry) { return &entry.second != &built; });
    ++generation_;
  }
  stamp_ = stamp;
  recordsUsed_ = used;
  candidates_ = std::make_shared<TRecordsBitmap>();
  candidates_->ResizeBitmap(static_cast<std::int32_t>((recordsUsed_ + 7) / 8));
  candidates_->SetNumOfBits(static_cast<std::int32_t>(recordsUsed_));
  candidates_->ClearBits();
  selected_.clear();
  selectedGroups_.clear();
  state_ = TState::Built;
}

void TJoinIndex::Select(const std::vector<const std::vector<std::uint32_t>*>& groups) {
  if (groups == selectedGroups_) return;
  for (const std::uint32_t number : selected_) candidates_->ClearBit(static_cast<std::int32_t>(number));
  selected_.clear();
  for (const std::vector<std::uint32_t>* group : groups) {
    for (const std::uint32_t number : *group) candidates_->SetBit(static_cast<std::int32_t>(number));
    selected_.insert(selected_.end(), group->begin(), group->end());
  }
  selectedGroups_ = groups;
}

bool TJoinIndex::TableMoved(const TSourceTable& target) const {
  const TDataCursor& cursor = *target.Cursor();
  return cursor.Table()->GetLastDataUpdateStamp() != stamp_ || cursor.GetPhysicalRecordsUsed() != recordsUsed_;
}

} // namespace novrix
