// Joins and the nested reads of the source tables: the join filter built from the condition for every outer record,
// and the reads that enumerate every combination of joined records like an odometer whose rightmost wheel is the
// last join of the last table.
#include "engine/sql/join.h"

#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/filter_build.h"
#include "engine/expr/token_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"

namespace novrix {

namespace {

using enum TExpNodeClass;

constexpr std::uint8_t kBooleanType = 4;
// Seeks of one execution after which the joined table is read as a probed one.
constexpr std::uint32_t kSeeksBeforeProbing = 64;

// A node of the same kind with no operands of its own yet.
TExpTree ShellOf(const TExpToken& node) {
  TExpTree shell = GetNewExpTokenInstance();
  shell->Copy(node);
  shell->LeftOperand = shell->RightOperand = shell->ThirdOperand = nullptr;
  shell->Arguments.clear();
  shell->Parent = nullptr;
  return shell;
}

void Adopt(TExpToken& parent, TExpTree left, TExpTree right) {
  parent.LeftOperand = left.release();
  parent.RightOperand = right.release();
  if (parent.LeftOperand != nullptr) parent.LeftOperand->Parent = &parent;
  if (parent.RightOperand != nullptr) parent.RightOperand->Parent = &parent;
}

// The filter of one outer record: the joined table's own fields stay, every other table's are evaluated now.
class TJoinFilterBuilder {
public:
  TJoinFilterBuilder(TDataQuery& query, TSourceTable& joined) : query_(query), joined_(joined) {
    options_.FieldCallback = &query;
    options_.LanguageID = query.LanguageID;
    options_.SortID = query.SortID;
    options_.NoPartialCompare = true;
  }

  TExpTree Build(const TExpToken& node) {
    if (node.NodeClass == enUNARY && node.Operator == TExpOperator::eoNOT) {
      TExpTree copy = ShellOf(node);
      copy->LeftOperand = Build(*node.LeftOperand).release();
      copy->LeftOperand->Parent = copy.get();
      return copy;
    }
    if (node.NodeClass == enBINARY && IsComparison(node.Operator)) return Comparison(node);
    if (node.NodeClass == enBINARY && node.LeftOperand != nullptr && node.RightOperand != nullptr) {
      TExpTree copy = ShellOf(node);
      Adopt(*copy, Build(*node.LeftOperand), Build(*node.RightOperand));
      return copy;
    }
    return Own(node);
  }

private:
  // A comparison with the joined table's side on the left and the other side a constant of this record; a
  // comparison that does not test the joined table is a constant true or false.
  TExpTree Comparison(const TExpToken& node) {
    const std::vector<TSourceTable*> left = SourceTablesOf(query_, node.LeftOperand);
    const std::vector<TSourceTable*> right = SourceTablesOf(query_, node.RightOperand);
    const auto only = [&](const std::vector<TSourceTable*>& tables) {
      return tables.size() == 1 && tables.front() == &joined_;
    };
    if (only(left) && !Mentions(right)) return Fixed(node, *node.LeftOperand, *node.RightOperand, false);
    if (only(right) && !Mentions(left)) return Fixed(node, *node.RightOperand, *node.LeftOperand, true);
    if (!Mentions(left) && !Mentions(right)) {
      TExpTree copy = ShellOf(node);
      Adopt(*copy, Constant(*node.LeftOperand, *node.LeftOperand), Constant(*node.RightOperand, *node.RightOperand));
      return copy;
    }
    return Own(node);
  }

  // `field` compared with `other` evaluated now, mirrored when the field stood on the right.
  TExpTree Fixed(const TExpToken& node, const TExpToken& field, const TExpToken& other, bool mirrored) {
    TExpTree comparison = ShellOf(node);
    Adopt(*comparison, CopyExpressionTokens(&field), Constant(field, other));
    if (mirrored) ReverseBinaryOperator(*comparison);
    if (IsCaseInsensitiveField(&field) && IsCaseInsensitiveField(&other) && field.Operator == other.Operator)
      comparison->CaseInsensitive = true;
    return BuildNextFilterExpression(*comparison, options_);
  }

  TExpTree Constant(const TExpToken& type, const TExpToken& expression) {
    return EvaluateConstant(type, expression, &query_, query_.LanguageID, query_.SortID);
  }

  // The node with every other table's column replaced by its current value.
  TExpTree Own(const TExpToken& node) { return BuildNextFilterExpression(*Substituted(node), options_); }

  TExpTree Substituted(const TExpToken& node) {
    if (node.NodeClass == enFIELD) {
      const auto* table = dynamic_cast<const TSourceTable*>(node.SourceTable);
      return table != nullptr && table != &joined_ && &table->Query() == &query_ ? Constant(node, node)
                                                                                 : CopyExpressionTokens(&node);
    }
    if (node.SubSelectQuery != nullptr) return CopyExpressionTokens(&node);
    TExpTree copy = ShellOf(node);
    Adopt(*copy, node.LeftOperand != nullptr ? Substituted(*node.LeftOperand) : nullptr,
          node.RightOperand != nullptr ? Substituted(*node.RightOperand) : nullptr);
    for (const TExpToken* argument : node.Arguments) {
      TExpTree built = argument != nullptr ? Substituted(*argument) : nullptr;
      if (built) built->Parent = copy.get();
      copy->Arguments.push_back(built.release());
    }
    return copy;
  }

  bool Mentions(const std::vector<TSourceTable*>& tables) const {
    return std::find(tables.begin(), tables.end(), &joined_) != tables.end();
  }

  TDataQuery& query_;
  TSourceTable& joined_;
  TFilterBuildOptions options_;
};

} // namespace

bool IsComparison(TExpOperator op) { return op >= TExpOperator::eoEQ && op <= TExpOperator::eoLE; }

void CollectSourceTables(const TDataQuery& query, const TExpToken* token, std::vector<TSourceTable*>& tables) {
  if (token == nullptr) return;
  if (token->NodeClass == enFIELD) {
    auto* table = dynamic_cast<TSourceTable*>(token->SourceTable);
    if (table != nullptr && &table->Query() == &query &&
        std::find(tables.begin(), tables.end(), table) == tables.end())
      tables.push_back(table);
  }
  if (token->SubSelectQuery != nullptr) return;
  CollectSourceTables(query, token->LeftOperand, tables);
  CollectSourceTables(query, token->RightOperand, tables);
  for (const TExpToken* argument : token->Arguments) CollectSourceTables(query, argument, tables);
}

std::vector<TSourceTable*> SourceTablesOf(const TDataQuery& query, const TExpToken* token) {
  std::vector<TSourceTable*> tables;
  CollectSourceTables(query, token, tables);
  return tables;
}

TJoin::TJoin(TSourceTable& owner, TJoinType type, TSourceTable& target, TExpTree condition)
    : Owner(&owner), JoinType(condition ? type : TJoinType::jtNone), Target(&target), Condition(std::move(condition)) {}

TJoin::~TJoin() { FreeJoinFilterHandle(); }

void TJoin::AddJoinTokens(TJoinType type, TExpTree condition) {
  if (!condition) return;
  if (JoinType == TJoinType::jtNone || !Condition) {
    JoinType = type;
    Condition = std::move(condition);
    Condition->Parent = nullptr;
    return;
  }
  const TExpToken* parent = condition->Parent;
  TExpTree both = GetNewExpTokenInstance();
  both->NodeClass = enBINARY;
  both->DataType = kBooleanType;
  both->SetDataSize(2);
  if (parent != nullptr && parent->NodeClass == enBINARY &&
      (parent->Operator == TExpOperator::eoAND || parent->Operator == TExpOperator::eoOR)) {
    both->Operator = parent->Operator;
    both->TokenText = parent->TokenText;
  } else {
    both->Operator = TExpOperator::eoAND;
    both->TokenText = "AND";
  }
  Adopt(*both, std::move(Condition), std::move(condition));
  Condition = std::move(both);
}

namespace {

bool MentionsColumn(const TExpToken* token) {
  if (token == nullptr) return false;
  if (token->NodeClass == enFIELD) return true;
  if (token->SubSelectQuery != nullptr) return false;
  return MentionsColumn(token->LeftOperand) || MentionsColumn(token->RightOperand) ||
         std::any_of(token->Arguments.begin(), token->Arguments.end(), MentionsColumn);
}

// Only a comparison between columns has a side of each table to trade; one with a value on a side (a constant,
// a parameter, the NULL of IS [NOT] NULL) keeps its column first, where the verifier expects it.
void FlipTokens(TExpToken* token) {
  if (token == nullptr) return;
  if (token->NodeClass == enUNARY && token->Operator == TExpOperator::eoNOT) {
    FlipTokens(token->LeftOperand);
  } else if (token->NodeClass == enBINARY &&
             (token->Operator == TExpOperator::eoAND || token->Operator == TExpOperator::eoOR)) {
    FlipTokens(token->LeftOperand);
    FlipTokens(token->RightOperand);
  } else if (token->NodeClass == enBINARY && IsComparison(token->Operator) && MentionsColumn(token->LeftOperand) &&
             MentionsColumn(token->RightOperand)) {
    ReverseBinaryToken(*token);
  }
}

} // namespace

void TJoin::FlipJoinTokens() {
  FlipTokens(Condition.get());
  ResetMethod();
}

void TJoin::ResetMethod() {
  Method = TJoinMethod::jmUndecided;
  seekValue_.reset();
  seekPrepared_ = false;
  seekIndex_ = kNoIndexPos;
  autoIndex_.Reset();
}

void TJoin::StartExecution() {
  seeks_ = 0;
  if (Method != TJoinMethod::jmSeek || !SeekIndexServes()) ResetMethod();
}

bool TJoin::SeekIndexServes() const {
  const TDataCursor* cursor = Target->Cursor();
  if (seekIndex_ == kNoIndexPos || cursor == nullptr || cursor->Table() == nullptr ||
      seekIndex_ > cursor->Table()->IndexFile().GetIndexCount())
    return false;
  const TIndexDefinition index = cursor->GetIndexDefinition(seekIndex_);
  return index.Unique != 0 && index.KeyFieldCount == 1 && index.KeyFields[0] == seekField_ &&
         index.CaseInsensitive == seekCaseInsensitive_;
}

void TJoin::FreeJoinFilterHandle() noexcept {
  if (FilterHandle == 0) return;
  try {
    if (Target->Cursor() != nullptr) Target->Cursor()->DropFilter(FilterHandle);
  } catch (...) {
    // The cursor drops its filters when it closes.
  }
  FilterHandle = 0;
}

bool IsKeySeek(const TExpToken& filter, const TSourceTable& table) {
  return filter.NodeClass == enBINARY && filter.Operator == TExpOperator::eoEQ && filter.CompareLength == 0 &&
         filter.LeftOperand != nullptr && filter.LeftOperand->NodeClass == enFIELD &&
         filter.LeftOperand->SourceTable == &table && filter.RightOperand != nullptr &&
         filter.RightOperand->NodeClass == enCONST && TextSearchCall(filter) == nullptr;
}

// Only a unique index of the one column is taken: it holds at most one record per value, so reading it by key gives
// the rows a filter over physical order would, in the same order.
std::uint8_t UniqueSeekIndex(const TExpToken& filter, const TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor();
  if (cursor.Remote() != nullptr || !IsKeySeek(filter, table) ||
      !IndexCollationServes(filter, cursor.GetLanguageID(), cursor.GetSortID()))
    return kNoIndexPos;
  const TIndexedOperand operand = IndexedOperand(filter);
  if (operand.Field != filter.LeftOperand) return kNoIndexPos;
  const std::uint8_t saved = cursor.IndexPos();
  const bool found = cursor.ChangeToIndexForField(operand.Field->FieldNumber, operand.CaseInsensitive, operand.AnyCase);
  const std::uint8_t position = cursor.IndexPos();
  cursor.RestoreIndexPos(saved);
  if (!found) return kNoIndexPos;
  const TIndexDefinition index = cursor.GetIndexDefinition(position);
  return index.Unique != 0 && index.KeyFieldCount == 1 ? position : kNoIndexPos;
}

bool TJoin::ChooseSeek(const TExpToken& filter) {
  if (Owner->Query().StatementKind != kStatementSelect) return false;
  const std::uint8_t position = UniqueSeekIndex(filter, *Target);
  if (position == kNoIndexPos) return false;
  TDataCursor& cursor = *Target->Cursor();
  if (position != cursor.IndexPos()) cursor.SetIndexPos(position);
  const TIndexDefinition index = cursor.GetIndexDefinition(position);
  seekIndex_ = position;
  seekField_ = index.KeyFields[0];
  seekCaseInsensitive_ = index.CaseInsensitive;
  Seek.Low.assign(kRangeKeySize, 0);
  Seek.High.assign(kRangeKeySize, 0);
  keyProbe_.Reset();
  Seek.LeavesCursor = true;
  return true;
}

bool TJoin::SeekBounds(const TExpToken& filter) {
  if (Method == TJoinMethod::jmUndecided) Method = ChooseSeek(filter) ? TJoinMethod::jmSeek : TJoinMethod::jmFilter;
  keyProbe_.Reset();
  return Method == TJoinMethod::jmSeek && IsKeySeek(filter, *Target) &&
         Target->Cursor()->ConstantRange(TExpOperator::eoEQ, 0, filter.RightOperand, Seek.Low, Seek.High);
}

void TJoin::BuildJoinFilter() {
  TDataCursor& cursor = *Target->Cursor();
  TJoinFilterBuilder builder(Owner->Query(), *Target);
  TExpTree filter = builder.Build(*Condition);
  if (SeekBounds(*filter)) {
    FreeJoinFilterHandle();
    Target->ReadBySeek(&Seek);
    return;
  }
  Target->ReadBySeek(nullptr);
  if (FilterHandle != 0 && cursor.FindFilter(FilterHandle) != nullptr) {
    std::shared_ptr<const TRecordsBitmap> candidates = AutoIndexCandidates(*filter);
    cursor.ResetFilter(std::move(filter), FilterHandle, std::move(candidates));
    return;
  }
  FilterHandle = cursor.AddFilter(std::move(filter), TFilterSettings{});
  cursor.ActivateFilter(FilterHandle);
}

// Only a SELECT: the table an UPDATE or DELETE changes may be the joined one, and its changes would move records
// between groups while the statement reads.
std::shared_ptr<const TRecordsBitmap> TJoin::AutoIndexCandidates(const TExpToken& filter) {
  if (Owner->Query().StatementKind != kStatementSelect) return nullptr;
  return autoIndex_.Candidates(filter, *Target);
}

void TJoin::PrepareSeekValue() {
  seekPrepared_ = true;
  const TExpToken& condition = *Condition;
  if (condition.NodeClass != enBINARY || condition.Operator != TExpOperator::eoEQ || condition.CompareLength != 0 ||
      condition.LeftOperand == nullptr || condition.RightOperand == nullptr)
    return;
  const auto tableOf = [&](const TExpToken& token) -> TSourceTable* {
    auto* table = dynamic_cast<TSourceTable*>(token.SourceTable);
    return token.NodeClass == enFIELD && table != nullptr && &table->Query() == &Owner->Query() ? table : nullptr;
  };
  const bool joinedLeft = tableOf(*condition.LeftOperand) == Target;
  const TExpToken& joined = joinedLeft ? *condition.LeftOperand : *condition.RightOperand;
  const TExpToken& outer = joinedLeft ? *condition.RightOperand : *condition.LeftOperand;
  TSourceTable* outerTable = tableOf(outer);
  if (tableOf(joined) != Target || outerTable == nullptr || outerTable == Target || outerTable->Cursor() == nullptr)
    return;
  const TDataCursor& cursor = *Target->Cursor();
  const std::uint8_t type = cursor.GetPhysicalFieldDefinition(joined.FieldNumber).FieldType;
  if (type == kFieldTypeBlob || outerTable->Cursor()->GetPhysicalFieldDefinition(outer.FieldNumber).FieldType != type)
    return;
  seekValue_ = CopyExpressionTokens(&outer);
  seekValue_->DataType = type;
  seekOuter_ = outerTable;
}

bool TJoin::ProbeOuterValue() {
  // A table at its end is the null row of an outer join.
  if (seekOuter_->EndOfTable) return false;
  const TFieldDefinition& field = seekOuter_->Cursor()->PhysicalField(seekValue_->FieldNumber);
  const std::span<const std::uint8_t> record = seekOuter_->RecordBuffer();
  if (field.IsAutoInc() || field.FieldType == kFieldTypeBlob ||
      std::size_t{field.Offset} + 1u + field.PhysicalSize > record.size() || record[field.Offset] == 0) {
    return false;
  }
  return Target->Cursor()->ProbeEqualKey(keyProbe_, field, record.subspan(field.Offset + 1u, field.PhysicalSize),
                                         Seek.Low, Seek.High);
}

bool TJoin::SeekByOuterValue() {
  if (Method != TJoinMethod::jmSeek) return false;
  if (!seekPrepared_) PrepareSeekValue();
  if (!seekValue_) return false;
  if (!ProbeOuterValue()) {
    keyProbe_.Reset();
    // Read as the column, handed to the key as a constant.
    seekValue_->NodeClass = enFIELD;
    Owner->Query().EvaluateFieldData({}, *seekValue_);
    seekValue_->NodeClass = enCONST;
    if (seekValue_->IsNull ||
        !Target->Cursor()->ConstantRange(TExpOperator::eoEQ, 0, seekValue_.get(), Seek.Low, Seek.High))
      return false;
  }
  FreeJoinFilterHandle();
  Target->ReadBySeek(&Seek);
  return true;
}

bool TJoin::InitializeJoin() {
  // A seek kept from the last execution reads its index again: the start of the execution read the table in
  // physical order.
  if (Method == TJoinMethod::jmSeek && Target->Cursor()->IndexPos() != seekIndex_)
    Target->Cursor()->SetIndexPos(seekIndex_);
  if (JoinType != TJoinType::jtNone && Condition) {
    if (!SeekByOuterValue()) BuildJoinFilter();
    if (Method == TJoinMethod::jmSeek && ++seeks_ == kSeeksBeforeProbing) Target->Cursor()->ExpectKeyProbes();
  } else {
    Target->ReadBySeek(nullptr);
  }
  return Target->FirstRecordRead(JoinType) || JoinType == TJoinType::jtLeftOuter;
}

// --- The reads of a source table ---

bool TSourceTable::ReadRecord(bool first) {
  TDataCursor& cursor = *cursor_;
  if (seek_ != nullptr) {
    // A unique key holds one record at most: the next read ends the table.
    EndOfTable = !first || !SeekRecord(*seek_);
    if (EndOfTable) std::fill(record_.begin(), record_.end(), std::uint8_t{0});
    return EndOfTable;
  }
  if (first) cursor.SetToBegin();
  EndOfTable = cursor.GetNextRecord(record_) != 0;
  return EndOfTable;
}

bool TSourceTable::SeekRecord(const TSeekBounds& bounds) {
  TDataCursor& cursor = *cursor_;
  return bounds.LeavesCursor ? cursor.ReadKeyRecord(bounds.Low.data(), bounds.High.data(), record_)
                             : cursor.SeekKeyRange(bounds.Low.data(), bounds.High.data(), record_);
}

void TSourceTable::SetJoinsAtEnd() {
  for (const auto& join : Joins) {
    join->Target->EndOfTable = true;
    join->Target->SetJoinsAtEnd();
  }
}

bool TSourceTable::FindJoinedRecord(TJoinType joinType) {
  while (!EndOfTable) {
    const bool joined =
        std::all_of(Joins.begin(), Joins.end(), [](const auto& join) { return join->InitializeJoin(); });
    if (joined) return true;
    ReadRecord(false);
  }
  if (joinType == TJoinType::jtLeftOuter) SetJoinsAtEnd();
  return false;
}

// A table that finds no record for a left outer join stands at its end, and so do the tables joined behind it,
// whose fields then read as null.
bool TSourceTable::FirstRecordRead(TJoinType joinType) {
  ReadRecord(true);
  if (EndOfTable) {
    if (joinType == TJoinType::jtLeftOuter) SetJoinsAtEnd();
    return false;
  }
  return FindJoinedRecord(joinType);
}

bool TSourceTable::NextRecordRead() {
  if (EndOfTable) return false;
  if (!Joins.empty() && PriorJoinRead(static_cast<std::ptrdiff_t>(Joins.size()) - 1)) return true;
  ReadRecord(false);
  return FindJoinedRecord(TJoinType::jtNone);
}

bool TSourceTable::PriorJoinRead(std::ptrdiff_t index) {
  if (index < 0) return false;
  TJoin& join = *Joins[static_cast<std::size_t>(index)];
  if (join.Target->NextRecordRead()) return true;
  if (!PriorJoinRead(index - 1)) return false;
  return join.InitializeJoin();
}

// After the current record went away: the record now at the cursor's position, with its joins read afresh.
bool TSourceTable::RefreshRecordRead() {
  ReadRecord(false);
  if (EndOfTable) {
    SetJoinsAtEnd();
    return false;
  }
  return FindJoinedRecord(TJoinType::jtNone);
}

} // namespace novrix

namespace novrix {

void TSourceTable::AddJoin(TJoinType type, TExpTree condition, TSourceTable& target) {
  for (const auto& join : Joins) {
    if (join->Target != &target || (join->JoinType != type && join->JoinType != TJoinType::jtNone)) continue;
    join->AddJoinTokens(type, std::move(condition));
    return;
  }
  Joins.push_back(std::make_unique<TJoin>(*this, type, target, std::move(condition)));
}

TJoin* TSourceTable::GetJoin(TJoinType type, const TSourceTable& target) const {
  for (const auto& join : Joins)
    if (join->JoinType == type && join->Target == &target) return join.get();
  return nullptr;
}

void TSourceTable::BumpJoinOrders() {
  for (const auto& join : Joins) {
    if (join->JoinType == TJoinType::jtNone) continue;
    join->Target->JoinOrder = static_cast<std::uint16_t>(JoinOrder + 1);
    join->Target->BumpJoinOrders();
  }
}

} // namespace novrix
