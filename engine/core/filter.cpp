// A filter's result set: the evaluation of its expression over index ranges and record tests.
#include "engine/core/filter.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/token_tree.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;
using enum TOptimizeLevel;

namespace {

// A bitmap of the pool for one step of an evaluation, given back at the end.
class TScratchBitmap {
public:
  // The copy takes over the bits as well as the size, so a step starts with the candidates of its
  // caller unless it sets others.
  explicit TScratchBitmap(const TRecordsBitmap& shape) : bitmap_(GetNewRecordsBitmapInstance()) {
    bitmap_->Assign(shape);
  }
  // Runs on early returns and exceptions too, so a restart or a failed read in the middle of an
  // evaluation does not cost the pool a bitmap.
  ~TScratchBitmap() { ReturnRecordsBitmapInstance(bitmap_); }
  TScratchBitmap(const TScratchBitmap&) = delete;
  TScratchBitmap& operator=(const TScratchBitmap&) = delete;
  TRecordsBitmap& operator*() const { return *bitmap_; }
  TRecordsBitmap* operator->() const { return bitmap_.get(); }

private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

constexpr std::uint8_t kBooleanType = 4;

// Relies on the comparison operators standing together in the enumeration: an operator inserted
// between eoEQ and eoLE would be taken for a comparison and sent to the indexes.
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

// Adds the fields `token` reads to `fields`; false when its value may depend on more than their bytes (a function, a
// word search, a subquery, the last auto-increment value).
bool GatherReadFields(const TExpToken* token, std::vector<std::uint16_t>& fields) {
  // An absent operand reads nothing, which lets the recursion below visit all operand slots
  // without testing which of them a node uses.
  if (token == nullptr) return true;
  if (token->SubSelectQuery != nullptr) return false;
  switch (token->NodeClass) {
  // A field may be added several times here; ReadFieldsOf removes the repeats.
  case enFIELD: fields.push_back(token->FieldNumber); return true;
  case enCONST:
  case enNULL: return true;
  case enUNARY:
  case enBINARY:
  case enCOMPARE:
  case enLIST:
  case enLISTELEM:
  case enEXTBINARY: break;
  // A node class not listed above counts as depending on more than the record, so a new one is
  // treated cautiously until it is added.
  default: return false;
  }
  // These operators can sit in the node classes accepted above and still draw on something outside
  // the record's own bytes.
  switch (token->Operator) {
  case eoTEXTSEARCH:
  case eoTEXTOCCURS:
  case eoSUBIN:
  case eoNOTSUBIN:
  case eoLASTAUTOINC:
  case eoIDENTCURRENT: return false;
  default: break;
  }
  const auto gather = [&](const TExpToken* operand) { return GatherReadFields(operand, fields); };
  // Stops at the first operand that refuses. The list is then incomplete, and ReadFieldsOf drops
  // it.
  return gather(token->LeftOperand) && gather(token->RightOperand) && gather(token->ThirdOperand) &&
         std::all_of(token->Arguments.begin(), token->Arguments.end(), gather);
}

// No value means the fields cannot be told; an empty list means that none is read, as for a
// constant or a missing expression. Reads of 3, 1 and 3 become {1, 3}: unique drops only
// neighbouring repeats, so the sort must come first.
std::optional<std::vector<std::uint16_t>> ReadFieldsOf(const TExpToken* expression) {
  std::vector<std::uint16_t> fields;
  if (!GatherReadFields(expression, fields)) return std::nullopt;
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

} // namespace

// A token without a collation of its own fits any index; otherwise language and sort must both
// match.
bool IndexCollationServes(const TExpToken& token, std::uint16_t languageID, std::uint16_t sortID) {
  return !token.OwnCollation || (token.CollationLanguage == languageID && token.CollationSort == sortID);
}

// Finds the column whose index could answer the token and the kind of keys it needs. A null Field
// means that no index fits, and WithFieldIndex then declines, which sends the caller to the record
// test.
TIndexedOperand IndexedOperand(const TExpToken& token) {
  TIndexedOperand result;
  // A plain field takes the token's own case rule. A column wrapped in a case function counts only
  // in a case-insensitive comparison, and then the field inside it is the one looked up.
  const auto column = [&](const TExpToken* operand, bool caseInsensitive) {
    if (operand == nullptr) return;
    if (operand->NodeClass == enFIELD) {
      result.Field = operand;
      result.CaseInsensitive = caseInsensitive;
    } else if (IsCaseInsensitiveField(operand) && caseInsensitive) {
      result.Field = operand->Arguments[0];
      result.CaseInsensitive = true;
      result.Lowered = operand->Operator == eoLOWER;
    }
  };
  switch (token.NodeClass) {
  case enUNARY:
    // Whether a field is blank does not depend on letter case, so either kind of index on it will
    // do.
    if ((token.Operator == eoISBLANK || token.Operator == eoNOTBLANK) && token.LeftOperand != nullptr &&
        token.LeftOperand->NodeClass == enFIELD) {
      result.Field = token.LeftOperand;
      result.AnyCase = true;
    }
    break;
  case enBINARY:
    if (IsComparison(token.Operator)) column(token.LeftOperand, token.CaseInsensitive);
    break;
  case enCOMPARE: column(token.LeftOperand, token.CaseInsensitive); break;
  case enEXTBINARY:
    if (token.Operator == eoIN || token.Operator == eoNOTIN || token.Operator == eoBETWEEN ||
        token.Operator == eoNOTBETWEEN) {
      // The tested column is argument 0 here, and the values follow from argument 1 on.
      column(token.GetArgumentExpToken(0), token.CaseInsensitive);
    }
    break;
  default: break;
  }
  // A lower-cased column orders unlike the upper-cased keys of a case-insensitive index: only equality fits.
  if (result.Lowered && token.NodeClass != enCOMPARE && token.Operator != eoEQ && token.Operator != eoNE &&
      token.Operator != eoIN && token.Operator != eoNOTIN) {
    result.Field = nullptr;
  }
  return result;
}

// Accepts the call alone or as the left side of = or <> with a boolean constant that is not NULL.
// The words must be a constant and the column a plain field, since the key ranges are made from
// these two. For other shapes the result is nullptr and the token goes the ordinary way.
const TExpToken* TextSearchCall(const TExpToken& token) {
  const TExpToken* call = &token;
  if (!IsTextSearchFunc(call)) {
    if (token.NodeClass != enBINARY || (token.Operator != eoEQ && token.Operator != eoNE)) return nullptr;
    call = token.LeftOperand;
    const TExpToken* constant = token.RightOperand;
    if (!IsTextSearchFunc(call) || constant == nullptr || constant->NodeClass != enCONST || constant->IsNull ||
        constant->DataType != kBooleanType) {
      return nullptr;
    }
  }
  const TExpToken* words = call->GetArgumentExpToken(0);
  const TExpToken* column = call->GetArgumentExpToken(1);
  if (words == nullptr || words->NodeClass != enCONST || column == nullptr || column->NodeClass != enFIELD) {
    return nullptr;
  }
  return call;
}

// Two equal full or none levels stay what they are; any mixture is partial, so full with none
// gives partial.
TOptimizeLevel EvaluateOptimizeLevels(TOptimizeLevel a, TOptimizeLevel b) {
  if (a == olFull && b == olFull) return olFull;
  if (a == olNone && b == olNone) return olNone;
  return olPartial;
}

TFilter::TFilter(TDataCursor& cursor, TFilterHandle handle, TExpTree owned, TExpToken* expression,
                 const TFilterSettings& settings)
    : cursor_(cursor), handle_(handle), owned_(std::move(owned)), expression_(expression),
      bitmap_(GetNewRecordsBitmapInstance()), settings_(settings) {
  // A tree handed over for ownership takes precedence over the separate expression pointer, which
  // otherwise refers to a tree owned elsewhere.
  if (owned_ != nullptr) expression_ = owned_.get();
  // Estimates are asked for only when the settings allow complements and the cursor is a source
  // table that is not itself a result set.
  const bool estimates = settings.Complement && cursor.IsSourceTable() && !cursor.IsResultSet();
  // A remote cursor has no indexes here: the server rates the filter.
  if (!cursor.GetIsRemote()) level_ = Rate(estimates, settings.CostCheck);
  readFields_ = ReadFieldsOf(expression_);
}

// What a callback reads cannot be known, so this form neither rates anything nor gathers read
// fields.
TFilter::TFilter(TDataCursor& cursor, TFilterHandle handle, std::uintptr_t userData, TFilterCallback callback,
                 const TFilterSettings& settings)
    : cursor_(cursor), handle_(handle), userData_(userData), callback_(callback),
      bitmap_(GetNewRecordsBitmapInstance()), settings_(settings) {}

TFilter::~TFilter() { ReturnRecordsBitmapInstance(bitmap_); }

TOptimizeLevel TFilter::Rate(bool estimates, bool costCheck) {
  if (expression_ == nullptr) return olNone;
  return cursor_.GetExpressionOptimizeLevel(eoNOTDEFINED, *expression_, estimates, costCheck);
}

// The slots served record tests of the old tree, so they are cleared before it is replaced. Level
// and read fields follow the new tree, but bitmap_ still holds the old result until the filter is
// evaluated again. Estimates and cost check are off here whatever the settings say.
TOptimizeLevel TFilter::ResetFilterExpression(TExpTree expression) {
  slots_.Clear();
  owned_ = std::move(expression);
  expression_ = owned_.get();
  level_ = Rate(false, false);
  readFields_ = ReadFieldsOf(expression_);
  return level_;
}

// A cost of -1 means none is known and keeps the level. Otherwise the index must not cost more
// than reading the candidates: with 200-byte records and 50 candidates the limit is 10000, so a
// cost of 10000 keeps the level and 12000 gives olNone.
TOptimizeLevel TFilter::GetCostOptimizeLevel(TOptimizeLevel level, std::int32_t cost, std::int32_t candidates) const {
  if (level == olNone || cost == -1) return level;
  // Widened before multiplying, because record size times candidates can exceed 32 bits: 4000
  // bytes times 1000000 records is 4000000000.
  const std::int64_t reading = static_cast<std::int64_t>(cursor_.GetPhysicalRecordSize()) * candidates;
  return cost <= reading ? level : olNone;
}

// bitmap_ is input as well as output: the bits set on entry are the records to test, and an
// expression over a bitmap without set bits ends at once. When restart comes back true the
// evaluation was broken off and the bitmap is no result.
void TFilter::Update(bool& restart) {
  restart = false;
  // A callback takes precedence over an expression. No index can answer it, so the candidates go
  // through the record test.
  if (callback_ != nullptr) {
    level_ = olNone;
    BuildNonIndexedBitmap(*bitmap_, nullptr, restart, eoAND);
    return;
  }
  // With neither callback nor expression the bitmap stays as it came.
  if (expression_ != nullptr) EvaluateFilter(*bitmap_, *expression_, eoAND, restart);
}

void TFilter::UpdateRecord(std::uint32_t recordNumber, std::span<const std::uint8_t> record) {
  const auto n = static_cast<std::int32_t>(recordNumber);
  // Record numbers start at 1, so record n needs n bits: a first record 17 makes the bitmap (17 +
  // 7) / 8 = 3 bytes long with 17 bits in use.
  if (n > bitmap_->NumOfBits()) {
    bitmap_->ResizeBitmap((n + 7) / 8);
    bitmap_->SetNumOfBits(n);
  }
  // The record is marked as a candidate before the test, which receives the bitmap to settle the
  // bit.
  bitmap_->SetBit(n);
  cursor_.EvaluateFilterForRecord(record, recordNumber, callback_, userData_, expression_, *bitmap_, &slots_);
}

// --- Evaluation ---

void TFilter::EvaluateFilter(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context, bool& restart) {
  // The rule for the whole recursion: set bits are the candidates on entry and the matches on
  // return, but only the candidates' bits can be relied on. A step may leave others set, which
  // EvaluateAnd masks out. After each nested call restart must be looked at before the bitmap is
  // used.
  restart = false;
  if (bitmap.GetTotalBitsSet() == 0) return;
  switch (token.NodeClass) {
  case enUNARY:
    if (token.Operator == eoNOT && token.LeftOperand != nullptr) {
      // The complement also turns on bits of records that were no candidates. If the operand
      // leaves {1} of the candidates {1, 2} in a bitmap of four, NotBits gives {2, 3, 4}.
      TScratchBitmap operand(bitmap);
      EvaluateFilter(*operand, *token.LeftOperand, eoNOT, restart);
      if (restart) return;
      operand->NotBits();
      bitmap.Assign(*operand);
      return;
    }
    if ((token.Operator == eoMINUS || token.Operator == eoPLUS) && token.LeftOperand != nullptr) {
      EvaluateFilter(bitmap, *token.LeftOperand, context, restart);
      return;
    }
    if (token.Operator == eoISBLANK || token.Operator == eoNOTBLANK) {
      EvaluateComparison(bitmap, token, context, restart);
      return;
    }
    break;
  case enBINARY:
    if (token.Operator == eoAND && token.LeftOperand != nullptr && token.RightOperand != nullptr) {
      EvaluateAnd(bitmap, token, restart);
      return;
    }
    if (token.Operator == eoOR && token.LeftOperand != nullptr && token.RightOperand != nullptr) {
      EvaluateOr(bitmap, token, context, restart);
      return;
    }
    if (IsComparison(token.Operator)) {
      EvaluateComparison(bitmap, token, context, restart);
      return;
    }
    break;
  case enCOMPARE: EvaluateComparison(bitmap, token, context, restart); return;
  case enEXTBINARY: EvaluateExtended(bitmap, token, context, restart); return;
  default: break;
  }
  // A text search call standing alone gets here, as does one in another unhandled node; one
  // compared with a boolean constant was already taken by EvaluateComparison.
  if (const TExpToken* call = TextSearchCall(token)) {
    EvaluateTextSearch(bitmap, token, *call, context, restart);
    return;
  }
  // Nothing an index can answer (a lone boolean field, another function, a constant): every candidate is tested.
  BuildNonIndexedBitmap(bitmap, &token, restart, context);
}

void TFilter::EvaluateAnd(TRecordsBitmap& bitmap, const TExpToken& token, bool& restart) {
  const TExpToken* first = token.LeftOperand;
  const TExpToken* second = token.RightOperand;
  // Two bounds on one column are tried first, since a single walk over their common range replaces
  // two separate ones.
  if (EvaluateBoundedRange(bitmap, *first, *second, restart)) return;
  // The better rated side goes first, and between equal levels the cheaper one, so that the
  // costlier side has fewer records left to test. With none on the left and full on the right the
  // two are exchanged.
  const TOptimizeLevel left = first->OptimizeLevel, right = second->OptimizeLevel;
  if ((left == olNone && right != olNone) || (left == olPartial && right == olFull) ||
      (left == right && second->OptimizeCost < first->OptimizeCost)) {
    std::swap(first, second);
  }
  // The original candidates are copied before the first operand changes the bitmap, because that
  // operand may set bits beyond them. From candidates {1, 2, 3, 4} and a first result {1, 3, 7},
  // the second operand receives {1, 3}; if it returns {3, 8}, the final intersection is {3}.
  TScratchBitmap candidates(bitmap);
  EvaluateFilter(bitmap, *first, eoAND, restart);
  if (restart) return;
  // The second operand sees only what the first let through, and is right only about those records.
  candidates->AndBits(bitmap);
  EvaluateFilter(*candidates, *second, eoAND, restart);
  if (restart) return;
  bitmap.AndBits(*candidates);
}

// On false the bitmap is untouched, so EvaluateAnd can go on with the two operands one by one.
// True means the range was walked, even if that walk asked for a restart.
bool TFilter::EvaluateBoundedRange(TRecordsBitmap& bitmap, const TExpToken& first, const TExpToken& second,
                                   bool& restart) {
  // <> is left out because it is not one continuous range. A text search compared with a boolean
  // also uses eoEQ and has to be kept out explicitly.
  const auto bound = [&](const TExpToken& token) {
    return token.NodeClass == enBINARY &&
           (token.Operator == eoEQ || token.Operator == eoGT || token.Operator == eoLT || token.Operator == eoGE ||
            token.Operator == eoLE) &&
           TextSearchCall(token) == nullptr && Indexable(token, bitmap);
  };
  if (!bound(first) || !bound(second)) return false;
  const TIndexedOperand column = IndexedOperand(first);
  const TIndexedOperand other = IndexedOperand(second);
  // Both bounds must need the same field and the same kind of keys; otherwise their key bytes
  // could not be compared with each other.
  if (column.Field == nullptr || other.Field == nullptr || column.Field->FieldNumber != other.Field->FieldNumber ||
      column.CaseInsensitive != other.CaseInsensitive || column.AnyCase != other.AnyCase ||
      column.Lowered != other.Lowered) {
    return false;
  }
  return WithFieldIndex(column, [&] {
    // Without a locale the keys order as bytes, and the two ranges' common part is their larger low and smaller
    // high key.
    if (cursor_.GetLanguageID() != 0) return false;
    std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
    std::vector<std::uint8_t> otherLow(kRangeKeySize, 0), otherHigh(kRangeKeySize, 0);
    if (!cursor_.ConstantRange(first.Operator, first.CompareLength, first.RightOperand, low, high) ||
        !cursor_.ConstantRange(second.Operator, second.CompareLength, second.RightOperand, otherLow, otherHigh)) {
      return false;
    }
    const std::uint16_t size = cursor_.KeySize();
    // With x >= 10 AND x <= 20 on an ascending index, the first range runs from 10 to the end and
    // the second from the start to 20. The larger low key is 10 and the smaller high key 20, which
    // is the range wanted.
    if (cursor_.CompareKeys(otherLow.data(), low.data(), size) > 0) low.swap(otherLow);
    if (cursor_.CompareKeys(otherHigh.data(), high.data(), size) < 0) high.swap(otherHigh);
    CollectRange(bitmap, low, high, restart);
    return true;
  });
}

void TFilter::EvaluateOr(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context, bool& restart) {
  // Unless both sides are fully indexed, records have to be read anyway, so one pass tests the
  // whole OR instead of each side separately.
  if (token.OptimizeLevel != olFull) {
    BuildNonIndexedBitmap(bitmap, &token, restart, context);
    return;
  }
  // The right side needs its own bitmap, as a record the left side refuses may still match the
  // right one. It starts from all bits and not from the candidates, so the union can hold records
  // the caller did not ask about.
  TScratchBitmap right(bitmap);
  right->SetBits();
  EvaluateFilter(bitmap, *token.LeftOperand, eoOR, restart);
  if (restart) return;
  EvaluateFilter(*right, *token.RightOperand, eoOR, restart);
  if (restart) return;
  bitmap.OrBits(*right);
}

// Runs build with the cursor on an index for the column and puts the former index back on each way
// out, exceptions included. False means that no index fits or that build declined; the callers
// then turn to another method.
template <class Build>
bool TFilter::WithFieldIndex(const TIndexedOperand& operand, Build build) {
  const std::uint8_t saved = cursor_.IndexPos();
  if (operand.Field == nullptr ||
      !cursor_.ChangeToIndexForField(operand.Field->FieldNumber, operand.CaseInsensitive, operand.AnyCase)) {
    // Restored after a failed switch too, so that the caller finds the cursor on the index it had.
    cursor_.RestoreIndexPos(saved);
    return false;
  }
  bool built = false;
  try {
    built = build();
  } catch (...) {
    cursor_.RestoreIndexPos(saved);
    throw;
  }
  cursor_.RestoreIndexPos(saved);
  return built;
}

// The cost is weighed against the bits now set, so a comparison that uses its index over a full
// table may be tested record by record once an earlier operand has left few candidates.
bool TFilter::Indexable(const TExpToken& token, const TRecordsBitmap& bitmap) const {
  return GetCostOptimizeLevel(token.OptimizeLevel, token.OptimizeCost, bitmap.GetTotalBitsSet()) != olNone;
}

void TFilter::EvaluateComparison(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context,
                                 bool& restart) {
  // A text search compared with a boolean looks like any other comparison, so it is picked out
  // before a column index is sought.
  if (const TExpToken* call = TextSearchCall(token)) {
    EvaluateTextSearch(bitmap, token, *call, context, restart);
    return;
  }
  const TIndexedOperand operand = IndexedOperand(token);
  const bool built = Indexable(token, bitmap) && WithFieldIndex(operand, [&] {
    // Blank and not blank become = and <> with no constant, which stands for NULL when the key
    // range is made.
    if (token.NodeClass == enUNARY) {
      return BuildIndexedBitmap(bitmap, token.Operator == eoISBLANK ? eoEQ : eoNE, restart, 0, nullptr);
    }
    const TExpToken* constant = token.RightOperand;
    // <> of a value: the equal keys, complemented.
    const bool complement = token.Operator == eoNE && !IsNullConstant(constant);
    // A comparison <> NULL keeps its operator and is looked up as a range of its own; <> of a real
    // value looks up the equal keys.
    if (!BuildIndexedBitmap(bitmap, complement ? eoEQ : token.Operator, restart, token.CompareLength, constant)) {
      return false;
    }
    // With equal keys at records {2, 5} of six, the complement is {1, 3, 4, 6}. After a restart
    // the bits are incomplete and are not turned.
    if (complement && !restart) bitmap.NotBits();
    return true;
  });
  if (!built) BuildNonIndexedBitmap(bitmap, &token, restart, context);
}

void TFilter::EvaluateTextSearch(TRecordsBitmap& bitmap, const TExpToken& token, const TExpToken& call,
                                 TExpOperator context, bool& restart) {
  std::optional<std::vector<TTextKeyRange>> ranges;
  // The word index is used only for a fully rated token whose cost is worth it. When no ranges
  // come back, the candidates are tested one by one.
  if (token.OptimizeLevel == olFull && Indexable(token, bitmap)) {
    ranges = cursor_.TextSearchRanges(call.GetArgumentExpToken(1)->FieldNumber,
                                      GetTextValue(*call.GetArgumentExpToken(0)));
  }
  if (!ranges) {
    BuildNonIndexedBitmap(bitmap, &token, restart, context);
    return;
  }
  // The index is saved and restored by hand, since the word index has a fixed slot and is not
  // found through a field as in WithFieldIndex.
  const std::uint8_t saved = cursor_.IndexPos();
  try {
    cursor_.InternalSetIndexPos(kTextSlot);
    // Every word must occur: the records of each word narrow those of the words before.
    TScratchBitmap word(bitmap);
    bool first = true;
    for (const TTextKeyRange& range : *ranges) {
      // The first word works on the result itself, later ones on the scratch bitmap that is then
      // intersected: {1, 4, 6} for the first word and {4, 6, 9} for the second leave {4, 6}.
      cursor_.NavigateIndexedRecords(range.Low.data(), range.High.data(), restart, first ? bitmap : *word);
      if (restart) break;
      if (!first) bitmap.AndBits(*word);
      first = false;
    }
    // A search of stop words only finds nothing.
    if (first) bitmap.ClearBits();
  } catch (...) {
    cursor_.RestoreIndexPos(saved);
    throw;
  }
  cursor_.RestoreIndexPos(saved);
  // A call standing alone asks for the records that hold the words.
  const bool found = &call == &token || (token.Operator == eoEQ) == (GetBooleanWord(*token.RightOperand) != 0);
  // = TRUE and <> FALSE ask for the records found, = FALSE and <> TRUE for the others, which are
  // the complement.
  if (!restart && !found) bitmap.NotBits();
}

void TFilter::EvaluateExtended(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context,
                               bool& restart) {
  // The other extended operators have no range form here and go to the record test.
  const bool list = token.Operator == eoIN || token.Operator == eoNOTIN;
  const bool between = token.Operator == eoBETWEEN || token.Operator == eoNOTBETWEEN;
  const bool built = (list || between) && Indexable(token, bitmap) && WithFieldIndex(IndexedOperand(token), [&] {
    if (between) {
      // The three arguments are the column, the low value and the high value.
      if (token.Arguments.size() != 3 ||
          !BuildIndexedRangeBitmap(bitmap, restart, token.Arguments[1], token.Arguments[2])) {
        return false;
      }
    } else {
      // The scratch copy is taken before the bitmap is cleared, so it still carries the candidates
      // while the bitmap starts empty to collect the union.
      TScratchBitmap element(bitmap);
      bitmap.ClearBits();
      for (std::size_t i = 1; i < token.Arguments.size(); ++i) {
        if (!BuildIndexedBitmap(*element, eoEQ, restart, 0, token.Arguments[i])) return false;
        // Returning true keeps the caller from starting a record scan on top of a walk that has to
        // be repeated.
        if (restart) return true;
        // For IN (3, 7) with records {2} under key 3 and {5, 6} under key 7, the union is {2, 5,
        // 6}.
        bitmap.OrBits(*element);
      }
    }
    // The NOT forms are the complement of the whole list or range, so it is taken once, after the
    // last element.
    if (!restart && (token.Operator == eoNOTIN || token.Operator == eoNOTBETWEEN)) bitmap.NotBits();
    return true;
  });
  if (!built) BuildNonIndexedBitmap(bitmap, &token, restart, context);
}

// Works on the cursor's current index, so it has to run inside WithFieldIndex. False means that no
// key range could be made for the constant.
bool TFilter::BuildIndexedBitmap(TRecordsBitmap& bitmap, TExpOperator op, bool& restart,
                                 std::uint32_t comparedLength, const TExpToken* constant) {
  // Under a locale the key just beyond a text is no key that byte arithmetic can form (the collation passes over
  // the characters it would add): "above" and "below" are "from" and "up to" without the equal keys.
  if ((op == eoGT || op == eoLT) && cursor_.GetLanguageID() != 0 && cursor_.KeyFieldCount() > 0 &&
      cursor_.KeyFieldDefinition(1).FieldType == kFieldTypeString) {
    // The inner calls use >=, <= and =, which do not enter this branch again, so the recursion is
    // one level deep. If >= gives {3, 4, 7} and = gives {3}, removing the equal keys leaves {4, 7}
    // for >.
    TScratchBitmap equal(bitmap);
    if (!BuildIndexedBitmap(bitmap, op == eoGT ? eoGE : eoLE, restart, comparedLength, constant) || restart ||
        !BuildIndexedBitmap(*equal, eoEQ, restart, comparedLength, constant) || restart) {
      // A restart is reported as true, so that the caller stops instead of taking it for a range
      // that cannot be made.
      return !restart ? false : true;
    }
    equal->NotBits();
    bitmap.AndBits(*equal);
    return true;
  }
  std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
  if (!cursor_.ConstantRange(op, comparedLength, constant, low, high)) return false;
  CollectRange(bitmap, low, high, restart);
  return true;
}

bool TFilter::BuildIndexedRangeBitmap(TRecordsBitmap& bitmap, bool& restart, const TExpToken* lowConstant,
                                      const TExpToken* highConstant) {
  std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0), unused(kRangeKeySize, 0);
  const bool descending = cursor_.KeyDescending();
  // The range runs from the start of ">= low" to the end of "<= high"; on a descending index each of those
  // ranges has its ends the other way round, and so has the result.
  if (!cursor_.ConstantRange(eoGE, 0, lowConstant, descending ? unused : low, descending ? low : unused) ||
      !cursor_.ConstantRange(eoLE, 0, highConstant, descending ? high : unused, descending ? unused : high)) {
    return false;
  }
  // For BETWEEN 5 AND 9 on a descending index, low holds the key of 5 and high that of 9 at this
  // point. The walk meets 9 first, so the two change places; on an ascending index they are
  // already in order.
  if (descending) std::swap(low, high);
  CollectRange(bitmap, low, high, restart);
  return true;
}

void TFilter::CollectRange(TRecordsBitmap& bitmap, std::span<std::uint8_t> low, std::span<std::uint8_t> high,
                           bool& restart) {
  // Counting is worth its cost only if the complement may be used, and it is not tried without key
  // counts in the index or under a locale.
  if (settings_.Complement && cursor_.GetLanguageID() == 0 && !cursor_.KeyCountsOmitted()) {
    const std::uint32_t count = cursor_.CountIndexedRecords(low.data(), high.data(), restart);
    if (restart) return;
    const std::uint32_t live = cursor_.ActualRecordCount();
    // True when the range holds more than half of the live records: 60 of 100 compares 60 with 40
    // and goes the other way round, 50 of 100 does not. The min keeps the unsigned subtraction
    // from wrapping when the count exceeds the live records.
    if (count > live - std::min(count, live)) {
      BuildOptimizedIndexedBitmap(bitmap, low, high, restart);
      return;
    }
  }
  cursor_.NavigateIndexedRecords(low.data(), high.data(), restart, bitmap);
}

// Reaches the same result from the other side by visiting the records outside the range, which are
// the smaller part when CollectRange chooses this.
void TFilter::BuildOptimizedIndexedBitmap(TRecordsBitmap& bitmap, std::span<std::uint8_t> low,
                                          std::span<std::uint8_t> high, bool& restart) {
  cursor_.NavigateOutsideIndexedRecords(low.data(), high.data(), restart, bitmap);
}

void TFilter::BuildNonIndexedBitmap(TRecordsBitmap& bitmap, const TExpToken* token, bool& restart,
                                    TExpOperator context) {
  // The callback is passed on only without a token, so a part of an expression is tested by its
  // own token.
  cursor_.NavigateNonIndexedRecords(bitmap, token, restart, token == nullptr ? callback_ : nullptr, userData_,
                                    context);
}

// Tells EvaluateComparison when <> must not be answered by complementing the equal keys. A missing
// constant, a NULL and an empty text are treated alike, so name <> '' is looked up as not blank.
bool IsNullConstant(const TExpToken* constant) {
  if (constant == nullptr || constant->IsNull) return true;
  // An empty text is NULL to the evaluator.
  return constant->NodeClass == enCONST && constant->DataType == kFieldTypeString && GetTextValue(*constant).empty();
}

} // namespace novrix
