// Operations on whole expression trees: deep copy, equality, release to the pool, the first column reference, the
// aggregate name table, the packed byte form of a tree in the current and the older layout, and the conversion of a
// tree between the current shape (function and predicate operands in `Arguments`) and the older shape (operands
// chained through operand links), which remote engines below version 30400 understand.
//
// Packed form: the tokens' blocks follow each other without gaps in depth-first pre-order: the token, its left
// subtree, its right subtree, then its argument subtrees in order (current layout) or its third operand's subtree
// (older layout). Inside a block the pack offsets of the links that exist hold where their subtrees start; readers
// use them only as presence flags. Packed trees arrive from the network, so unpacking checks every length against
// the bytes left, caps the nesting depth and raises NOVRIX_REMOTEINVREQUEST on malformed input, returning every
// token it had taken.
//
// The byte layout is described in docs/expression-packing.md. Trees belong to one thread at a time; only the pool
// they come from is shared.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"

namespace novrix {

// The deepest tree that unpacking accepts and that the parser builds.
inline constexpr int kMaxExpressionDepth = 1024;

// A deep copy of the tree below `token` (not its third operand); none for none.
TExpTree CopyExpressionTokens(const TExpToken* token);
bool CompareExpressionTokens(const TExpToken* a, const TExpToken* b);
// Returns every token of the tree to the pool (third operands included) and clears the pointer.
void FreeExpressionTokens(TExpToken*& root);
// The first column node of the tree, or none.
TExpToken* GetFieldToken(TExpToken* token);
// The aggregate operator of a name (case ignored), or eoNOTDEFINED.
TExpOperator GetOperatorForAggregate(std::string_view name);

// Packs the tree into `buffer` (replacing its contents) and returns the packed size; 0 for no tree. An argument
// entry that is empty cannot be packed and raises NOVRIX_INVALIDFILTER.
std::int32_t PackExpressionTokens(TExpToken* root, std::vector<std::uint8_t>& buffer);
std::int32_t OldPackExpressionTokens(TExpToken* root, std::vector<std::uint8_t>& buffer);
// Builds a tree from a packed buffer into `root` (freeing what it held) and returns the position after the last
// block read; an empty buffer gives 0 and leaves `root` alone.
std::uint32_t UnpackExpressionTokens(std::span<const std::uint8_t> buffer, TExpTree& root);
std::uint32_t OldUnpackExpressionTokens(std::span<const std::uint8_t> buffer, TExpTree& root);

// Rewrites the tree in place into the older shape. A tree whose operands the older shape cannot carry (an operand
// that would be chained through its own right link while it has one) raises NOVRIX_INVALIDFILTER and is left as it
// was.
void ConvertToOldExpressionTokens(TExpToken* root);
// The reverse: rewrites a tree of the older shape into the current one.
void ConvertFromOldExpressionTokens(TExpToken* root);

// An UPPER call.
bool IsCaseInsensitiveToken(const TExpToken* token);
// UPPER or LOWER of exactly one argument that is a column.
bool IsCaseInsensitiveField(const TExpToken* token);
// A TEXTSEARCH call.
bool IsTextSearchFunc(const TExpToken* token);

} // namespace novrix
