/*
 * Works on whole expression trees whose nodes come from a token pool and own their children
 * through raw links. A TExpTree owns the root, and its deleter walks those links, so a tree still
 * being built when an error is raised is released with its root. Packing and unpacking share one
 * recursive walk for both layouts, and a layout parameter decides whether arguments or the third
 * operand follow the left and right subtrees. The shape conversions only relink nodes in place.
 * For an older engine a tree is converted first and then packed with the old layout; on the way
 * back it is unpacked first and then converted.
 */
#include "engine/expr/token_tree.h"

#include <algorithm>
#include <limits>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/rtl/strings.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;

// The root arrives by value, so only this local pointer is cleared, and a null root is ignored
// further down. Since this is noexcept, an exception while returning tokens would end the program.
void TExpTreeDeleter::operator()(TExpToken* root) const noexcept { FreeExpressionTokens(root); }

namespace {

// Calls CopyExpressionTokens for each child, which calls back here, so the recursion goes as deep
// as the tree.
void CopyNextExpressionToken(const TExpToken& source, TExpTree& target) {
  target = GetNewExpTokenInstance();
  TExpToken& copy = *target;
  copy.Copy(source);
  // The links are reset after Copy so that the new node can never point at a child of the source;
  // a child shared by two trees would be returned to the pool twice.
  copy.LeftOperand = nullptr;
  copy.RightOperand = nullptr;
  // The list gets its full length with null entries at once: positions match the source, empty
  // arguments stay empty, and freeing a half-filled copy skips what is not there yet.
  copy.Arguments.assign(source.Arguments.size(), nullptr);
  // Links are taken over one by one, so a failure part way frees exactly what was copied.
  if (source.LeftOperand != nullptr) copy.LeftOperand = CopyExpressionTokens(source.LeftOperand).release();
  if (source.RightOperand != nullptr) copy.RightOperand = CopyExpressionTokens(source.RightOperand).release();
  for (std::size_t i = 0; i < source.Arguments.size(); ++i)
    if (source.Arguments[i] != nullptr) copy.Arguments[i] = CopyExpressionTokens(source.Arguments[i]).release();
}

void FreeNextExpressionToken(TExpToken*& token) {
  if (token == nullptr) return;
  // Children go first, because the links must not be read once the token is back in the pool,
  // where another thread may take it.
  FreeNextExpressionToken(token->LeftOperand);
  FreeNextExpressionToken(token->RightOperand);
  FreeNextExpressionToken(token->ThirdOperand);
  for (TExpToken*& argument : token->Arguments) FreeNextExpressionToken(argument);
  ReturnExpTokenInstance(token);
}

// Being noreturn, it lets callers use the checked value right after the test, as packing does with
// an argument it found not to be null.
[[noreturn]] void RaiseTreeError(std::uint16_t code, const char* text) {
  RaiseError(code, "", "", "", "", "", "", text);
}

// Returns the position after the subtree. With a root of 40 bytes at position 0 and two leaf
// operands of 30 bytes each, the left offset is 40, the right offset is 70 and the result is 100.
std::uint32_t PackNextExpressionToken(TPackLayout layout, TExpToken& token, std::vector<std::uint8_t>& buffer,
                                      std::uint32_t position) {
  std::uint32_t end = position + token.GetTotalPackSize(layout);
  // Offsets left from an earlier packing must go, since a reader takes a nonzero offset as a sign
  // that a subtree follows. Zero is free for this: a child's block starts behind its parent's,
  // never at 0.
  token.LeftPackOffset = 0;
  token.RightPackOffset = 0;
  token.ThirdPackOffset = 0;
  token.ArgumentsPackOffset = 0;
  if (token.LeftOperand != nullptr) {
    token.LeftPackOffset = end;
    end = PackNextExpressionToken(layout, *token.LeftOperand, buffer, end);
  }
  if (token.RightOperand != nullptr) {
    token.RightPackOffset = end;
    end = PackNextExpressionToken(layout, *token.RightOperand, buffer, end);
  }
  if (layout == TPackLayout::Current && !token.Arguments.empty()) {
    token.ArgumentsPackOffset = end;
    for (TExpToken* argument : token.Arguments) {
      // One offset stands for the whole argument list, so a single missing entry could not be
      // marked and the reader would take the next block for it.
      if (argument == nullptr) RaiseTreeError(NOVRIX_INVALIDFILTER, "An empty argument cannot be packed");
      end = PackNextExpressionToken(layout, *argument, buffer, end);
    }
  }
  if (layout == TPackLayout::Old && token.ThirdOperand != nullptr) {
    token.ThirdPackOffset = end;
    end = PackNextExpressionToken(layout, *token.ThirdOperand, buffer, end);
  }
  // The block is written last because its offsets are known only after the children are placed.
  // Children are therefore written beyond the current end of the buffer, and CopyToBuffer has to
  // grow it.
  token.CopyToBuffer(layout, buffer, position);
  return end;
}

std::int32_t PackTree(TPackLayout layout, TExpToken* root, std::vector<std::uint8_t>& buffer) {
  // Without a tree the buffer keeps its old contents, so callers must go by the returned 0.
  if (root == nullptr) return 0;
  buffer.clear();
  const std::uint32_t size = PackNextExpressionToken(layout, *root, buffer, 0);
  return static_cast<std::int32_t>(size);
}

std::uint32_t UnpackNextExpressionToken(TPackLayout layout, std::span<const std::uint8_t> buffer,
                                        std::uint32_t position, TExpTree& target, int depth) {
  // The root counts as depth 1, so 1024 levels pass and the 1025th raises. This bounds the
  // recursion for input that is nothing but nested links.
  if (depth > kMaxExpressionDepth) RaiseTreeError(NOVRIX_REMOTEINVREQUEST, "Packed expression is nested too deeply");
  target = GetNewExpTokenInstance();
  TExpToken& token = *target;
  std::uint32_t end = token.CopyFromBuffer(layout, buffer, position);
  // The child is attached only once its subtree is complete. If reading fails inside it, the local
  // tree frees that part while the callers' trees free the rest.
  auto unpackLink = [&](TExpToken*& link) {
    TExpTree child;
    end = UnpackNextExpressionToken(layout, buffer, end, child, depth + 1);
    link = child.release();
  };
  // Subtrees are read from the running end and not from the stored offsets, so an offset that
  // points backwards cannot cause a loop. The order of these reads must stay that of
  // PackNextExpressionToken.
  if (token.LeftPackOffset != 0) unpackLink(token.LeftOperand);
  if (token.RightPackOffset != 0) unpackLink(token.RightOperand);
  if (layout == TPackLayout::Current && token.ArgumentsPackOffset != 0)
    for (TExpToken*& argument : token.Arguments) unpackLink(argument);
  if (layout == TPackLayout::Old && token.ThirdPackOffset != 0) unpackLink(token.ThirdOperand);
  return end;
}

std::uint32_t UnpackTree(TPackLayout layout, std::span<const std::uint8_t> buffer, TExpTree& root) {
  if (buffer.empty()) return 0;
  if (buffer.size() > std::numeric_limits<std::uint32_t>::max())
    RaiseTreeError(NOVRIX_REMOTEINVREQUEST, "Packed expression is too large");
  // Built apart and moved over at the end, so the caller's tree survives when the input turns out
  // to be malformed.
  TExpTree tree;
  const std::uint32_t end = UnpackNextExpressionToken(layout, buffer, 0, tree, 1);
  root = std::move(tree);
  return end;
}

// How the older shape carries the operands of a node.
enum class TOldShape {
  None,      // unchanged: the older shape has no place for the arguments
  Single,    // Left = A0
  Substring, // Left = A0, Right = A1, A1's Right = A2 (also CAST and BETWEEN)
  Replace,   // Left = A2, Right = A0, A0's Right = A1
  Swapped,   // Left = A1, Right = A0
  Pair,      // Left = A0, Right = A1
  If,        // Left = A0, Right = A1, Third = A2
  List       // Left = A0, Right = A1, A1's Right = A2, ...
};

// None also covers columns, constants and other nodes without an older form; the conversions leave
// those as they are and do not descend into them.
TOldShape OldShapeOf(const TExpToken& token) {
  const TExpOperator op = token.Operator;
  if (token.NodeClass == enFUNC) {
    // The two range tests depend on the order of the operators in the enum: one inserted between
    // the bounds silently gets the Single shape.
    if ((op >= eoSUM && op <= eoAVG) || op == eoUPPER || op == eoLOWER || op == eoLENGTH ||
        (op >= eoEXTRACTYEAR && op <= eoEXTRACTSECOND) || op == eoABS)
      return TOldShape::Single;
    switch (op) {
    case eoSUBSTRING:
    case eoCAST: return TOldShape::Substring;
    case eoREPLACE: return TOldShape::Replace;
    case eoPOS:
    case eoOCCURS:
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: return TOldShape::Swapped;
    case eoIF: return TOldShape::If;
    case eoROUND: return TOldShape::Pair;
    default: return TOldShape::None;
    }
  }
  if (token.NodeClass == enEXTBINARY) {
    switch (op) {
    case eoLIKE:
    case eoSUBIN:
    case eoNOTLIKE:
    case eoNOTSUBIN: return TOldShape::Pair;
    case eoIN:
    case eoNOTIN: return TOldShape::List;
    case eoBETWEEN:
    case eoNOTBETWEEN: return TOldShape::Substring;
    default: return TOldShape::None;
    }
  }
  return TOldShape::None;
}

// The argument indexes converted with the node, by shape.
std::vector<std::size_t> ConvertedArguments(TOldShape shape) {
  switch (shape) {
  case TOldShape::Single:
  case TOldShape::Substring:
  case TOldShape::Pair:
  case TOldShape::List: return {0};
  case TOldShape::Replace: return {2};
  case TOldShape::Swapped: return {1};
  case TOldShape::If: return {0, 1, 2};
  case TOldShape::None: break;
  }
  return {};
}

// The argument indexes that the older shape chains through their own right link.
std::vector<std::size_t> ChainedArguments(const TExpToken& token, TOldShape shape) {
  switch (shape) {
  case TOldShape::Substring: return {1};
  case TOldShape::Replace: return {0};
  case TOldShape::List: {
    std::vector<std::size_t> chained;
    // The last item is included although nothing is chained to it: its right link must be empty
    // too, or reading the chain back would take that operand for one more item.
    for (std::size_t i = 1; i < token.Arguments.size(); ++i) chained.push_back(i);
    return chained;
  }
  default: return {};
  }
}

void CheckOldShape(const TExpToken* token) {
  if (token == nullptr) return;
  // Unary and binary nodes keep their operands in the left and right links in both shapes, so only
  // their subtrees matter.
  if (token->NodeClass == enUNARY || token->NodeClass == enBINARY) {
    CheckOldShape(token->LeftOperand);
    CheckOldShape(token->RightOperand);
    return;
  }
  const TOldShape shape = OldShapeOf(*token);
  if (shape == TOldShape::None || token->Arguments.empty()) return;
  // The conversion overwrites these links, and whatever they held would be lost to the pool.
  if (token->LeftOperand != nullptr || token->RightOperand != nullptr || token->ThirdOperand != nullptr)
    RaiseTreeError(NOVRIX_INVALIDFILTER, "The expression cannot be sent in the older packed layout");
  for (std::size_t index : ChainedArguments(*token, shape)) {
    const TExpToken* chained = token->GetArgumentExpToken(index);
    // For arguments {x, a + b, c} in a list, chaining c would overwrite the link from the sum to
    // b. Chained arguments are never among the converted ones, so the conversion itself does not
    // fill a link found empty here.
    if (chained != nullptr && chained->RightOperand != nullptr)
      RaiseTreeError(NOVRIX_INVALIDFILTER, "The expression cannot be sent in the older packed layout");
  }
  for (std::size_t index : ConvertedArguments(shape)) CheckOldShape(token->GetArgumentExpToken(index));
}

void ConvertNextToOld(TExpToken* token) {
  if (token == nullptr) return;
  if (token->NodeClass == enUNARY || token->NodeClass == enBINARY) {
    ConvertNextToOld(token->LeftOperand);
    ConvertNextToOld(token->RightOperand);
    return;
  }
  const TOldShape shape = OldShapeOf(*token);
  // A node without arguments is taken as already converted, so running the conversion twice does
  // no harm.
  if (shape == TOldShape::None || token->Arguments.empty()) return;
  // Must come before the relinking, while the children can still be found by their argument index.
  for (std::size_t index : ConvertedArguments(shape)) ConvertNextToOld(token->GetArgumentExpToken(index));
  // Asked for all three even on a node with one argument, so this counts on null for an index past
  // the end.
  TExpToken* a0 = token->GetArgumentExpToken(0);
  TExpToken* a1 = token->GetArgumentExpToken(1);
  TExpToken* a2 = token->GetArgumentExpToken(2);
  switch (shape) {
  case TOldShape::Single: token->LeftOperand = a0; break;
  case TOldShape::Substring:
    token->LeftOperand = a0;
    token->RightOperand = a1;
    if (a1 != nullptr) a1->RightOperand = a2;
    break;
  case TOldShape::Replace:
    token->LeftOperand = a2;
    token->RightOperand = a0;
    if (a0 != nullptr) a0->RightOperand = a1;
    break;
  case TOldShape::Swapped:
    token->LeftOperand = a1;
    token->RightOperand = a0;
    break;
  case TOldShape::Pair:
    token->LeftOperand = a0;
    token->RightOperand = a1;
    break;
  case TOldShape::If:
    token->LeftOperand = a0;
    token->RightOperand = a1;
    token->ThirdOperand = a2;
    break;
  case TOldShape::List: {
    token->LeftOperand = a0;
    token->RightOperand = a1;
    // With {A0, A1, A2, A3} the loop links A1 to A2 and A2 to A3; A0 hangs on the left link and A1
    // on the right.
    for (std::size_t i = 1; i + 1 < token->Arguments.size(); ++i)
      if (token->Arguments[i] != nullptr) token->Arguments[i]->RightOperand = token->Arguments[i + 1];
    break;
  }
  case TOldShape::None: break;
  }
  // Drops only the pointers. The tokens now belong to the operand links, and leaving them here as
  // well would free them twice.
  token->Arguments.clear();
}

// Takes the chained operand off its predecessor's right link.
TExpToken* Unchain(TExpToken* previous) {
  if (previous == nullptr) return nullptr;
  TExpToken* next = previous->RightOperand;
  previous->RightOperand = nullptr;
  return next;
}

void ConvertNextFromOld(TExpToken* token) {
  if (token == nullptr) return;
  if (token->NodeClass == enUNARY || token->NodeClass == enBINARY) {
    ConvertNextFromOld(token->LeftOperand);
    ConvertNextFromOld(token->RightOperand);
    return;
  }
  const TOldShape shape = OldShapeOf(*token);
  // Arguments already present mean the node has the current shape.
  if (shape == TOldShape::None || !token->Arguments.empty()) return;
  TExpToken* left = token->LeftOperand;
  TExpToken* right = token->RightOperand;
  std::vector<TExpToken*> arguments;
  switch (shape) {
  case TOldShape::Single: arguments = {left}; break;
  case TOldShape::Substring: arguments = {left, right, Unchain(right)}; break;
  case TOldShape::Replace: {
    TExpToken* a1 = Unchain(right);
    arguments = {right, a1, left};
    break;
  }
  case TOldShape::Swapped: arguments = {right, left}; break;
  case TOldShape::Pair: arguments = {left, right}; break;
  case TOldShape::If: arguments = {left, right, token->ThirdOperand}; break;
  case TOldShape::List:
    arguments = {left};
    // Unchain yields the next item while cutting the link, so a chain A1, A2, A3 gives {A0, A1,
    // A2, A3} with no right links left between the items.
    for (TExpToken* item = right; item != nullptr;) {
      arguments.push_back(item);
      item = Unchain(item);
    }
    break;
  case TOldShape::None: break;
  }
  while (!arguments.empty() && arguments.back() == nullptr) arguments.pop_back();
  // Links the older shape of this node does not use carry nothing the current shape knows: they are freed, not lost.
  auto moved = [&](const TExpToken* link) {
    return std::find(arguments.begin(), arguments.end(), link) != arguments.end();
  };
  for (TExpToken** link : {&token->LeftOperand, &token->RightOperand, &token->ThirdOperand})
    if (*link != nullptr && !moved(*link)) FreeExpressionTokens(*link);
  token->Arguments = std::move(arguments);
  token->LeftOperand = nullptr;
  token->RightOperand = nullptr;
  token->ThirdOperand = nullptr;
  // Comes after the relinking, the reverse of ConvertNextToOld, because the indexes refer to the
  // restored argument order.
  for (std::size_t index : ConvertedArguments(shape)) ConvertNextFromOld(token->GetArgumentExpToken(index));
}

} // namespace

TExpTree CopyExpressionTokens(const TExpToken* token) {
  TExpTree copy;
  if (token != nullptr) CopyNextExpressionToken(*token, copy);
  return copy;
}

// Operands are compared position by position, so two trees that differ only in swapped operands
// are not equal.
bool CompareExpressionTokens(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (!a->Compare(*b)) return false;
  if (!CompareExpressionTokens(a->LeftOperand, b->LeftOperand)) return false;
  if (!CompareExpressionTokens(a->RightOperand, b->RightOperand)) return false;
  // The sizes must agree before the loop, which indexes both lists by the length of the first.
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (std::size_t i = 0; i < a->Arguments.size(); ++i)
    if (!CompareExpressionTokens(a->Arguments[i], b->Arguments[i])) return false;
  return true;
}

void FreeExpressionTokens(TExpToken*& root) { FreeNextExpressionToken(root); }

// Searches depth first, left before right. The result still belongs to the tree and must not be
// freed on its own. Function and predicate operands are looked up only in Arguments, so columns
// under such nodes are not found while a tree has the older shape.
TExpToken* GetFieldToken(TExpToken* token) {
  if (token == nullptr) return nullptr;
  switch (token->NodeClass) {
  case enUNARY: return GetFieldToken(token->LeftOperand);
  case enBINARY:
    if (TExpToken* field = GetFieldToken(token->LeftOperand)) return field;
    return GetFieldToken(token->RightOperand);
  case enFIELD: return token;
  case enFUNC:
  case enEXTBINARY:
    for (TExpToken* argument : token->Arguments)
      if (TExpToken* field = GetFieldToken(argument)) return field;
    return nullptr;
  default: return nullptr;
  }
}

TExpOperator GetOperatorForAggregate(std::string_view name) {
  static constexpr std::pair<std::string_view, TExpOperator> kAggregates[] = {
      {"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG}, {"MIN", eoMIN}, {"MAX", eoMAX}, {"COUNT", eoCOUNT}};
  for (const auto& [text, op] : kAggregates)
    if (qv::AnsiSameText(name, text)) return op;
  return eoNOTDEFINED;
}

std::int32_t PackExpressionTokens(TExpToken* root, std::vector<std::uint8_t>& buffer) {
  return PackTree(TPackLayout::Current, root, buffer);
}

// Packs the tree as it stands. The old layout does not follow Arguments, so
// ConvertToOldExpressionTokens has to run first for function operands to be included.
std::int32_t OldPackExpressionTokens(TExpToken* root, std::vector<std::uint8_t>& buffer) {
  return PackTree(TPackLayout::Old, root, buffer);
}

std::uint32_t UnpackExpressionTokens(std::span<const std::uint8_t> buffer, TExpTree& root) {
  return UnpackTree(TPackLayout::Current, buffer, root);
}

// The result still has the older shape; ConvertFromOldExpressionTokens brings the operands back
// into Arguments.
std::uint32_t OldUnpackExpressionTokens(std::span<const std::uint8_t> buffer, TExpTree& root) {
  return UnpackTree(TPackLayout::Old, buffer, root);
}

void ConvertToOldExpressionTokens(TExpToken* root) {
  // The whole tree is checked before the first link changes, since a conversion stopped half way
  // could not be undone here.
  CheckOldShape(root);
  ConvertNextToOld(root);
}

void ConvertFromOldExpressionTokens(TExpToken* root) { ConvertNextFromOld(root); }

bool IsCaseInsensitiveToken(const TExpToken* token) {
  return token != nullptr && token->NodeClass == enFUNC && token->Operator == eoUPPER;
}

// Reads the operand from Arguments, so it answers false for a call in the older shape, whose
// column sits in the left link.
bool IsCaseInsensitiveField(const TExpToken* token) {
  return token != nullptr && token->NodeClass == enFUNC &&
         (token->Operator == eoUPPER || token->Operator == eoLOWER) && token->Arguments.size() == 1 &&
         token->Arguments[0] != nullptr && token->Arguments[0]->NodeClass == enFIELD;
}

bool IsTextSearchFunc(const TExpToken* token) {
  return token != nullptr && token->NodeClass == enFUNC && token->Operator == eoTEXTSEARCH;
}

} // namespace novrix
