// The type rules of the expression operators: whether the operand types fit an operator, and which field type,
// subtype, value size and scale the operator's node then has. The verifier settles every node of a tree with them
// before evaluation, the evaluator sizes its result tokens with `UpdateBinaryToken`, and the SQL engine checks that
// an UPDATE value fits its column with `CheckBinaryTypes` and `eoEQ`.
//
// The dialect is strongly typed: text goes with text, numbers with numbers, dates and timestamps with each other;
// integers added to dates and times count days and milliseconds; of the BLOBs only memos count as text; NULL (type
// 0) may stand on the right of any accepted operator but never on the left. Numeric types are small integer,
// integer, float, BCD, word and large integer.
//
// Pure functions of one-byte type and subtype codes (field_types.h) and operator codes; they keep no state and
// raise nothing. `UpdateBinaryToken` writes only the node it is given. Any thread may call them.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace novrix {

bool CheckUnaryTypes(TExpOperator op, std::uint8_t type);
std::uint8_t GetUnaryResultDataType(TExpOperator op, std::uint8_t type);
std::uint8_t GetUnaryResultSubType(TExpOperator op, std::uint8_t type, std::uint8_t subType);

bool CheckBinaryTypes(TExpOperator op, std::uint8_t leftType, std::uint8_t leftSubType, std::uint8_t rightType,
                      std::uint8_t rightSubType);
// Boolean for comparisons, AND and OR; the arithmetic result type; none for refused pairs and other operators.
std::uint8_t GetBinaryResultDataType(TExpOperator op, std::uint8_t leftType, std::uint8_t rightType);
// Memo for concatenations with a BLOB; money where the money rules give it; otherwise none.
std::uint8_t GetBinaryResultSubType(TExpOperator op, std::uint8_t leftType, std::uint8_t leftSubType,
                                    std::uint8_t rightType, std::uint8_t rightSubType);

// Sets the node's DataType, SubType, DataSize and Decimals from its operands. A concatenation of texts has the two
// sizes added less one zero byte; other results have the width of their type (a BCD value the larger scale).
void UpdateBinaryToken(TExpToken& node, const TExpToken& left, const TExpToken& right);

// Whether CAST may convert a value of the source type to the target type.
bool CheckCastTypes(std::uint8_t targetType, std::uint8_t sourceType);

} // namespace novrix
