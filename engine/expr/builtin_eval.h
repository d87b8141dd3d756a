// Evaluation of the built-in function calls (class enFUNC) of a tree: the string functions, CAST, EXTRACT, the
// conditional functions, ABS and ROUND, the text-index functions, LASTAUTOINC and the aggregates (which give their
// argument's value for the current record), and the carrying of a value into a token of another type.
//
// A value that does not convert gives NULL. The one error of their own: a REPLACE result longer than the result can
// hold (CheckTextLength) raises 11949 before it is built, a memo result longer than the context's BLOB memory limit
// 0x2B08. SUBSTRING, REPLACE and TRIM give NULL for an empty text;
// IF, IFNULL and COALESCE evaluate only the argument they pick. Errors of the callbacks pass through. Called by the
// evaluator's walk on the thread that evaluates the tree.
#pragma once

#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_token.h"

namespace novrix {

// Writes the value of the call `node` into `result` (a copy of the node).
void EvaluateFunction(const TExpToken& node, TExpToken& result, const TEvaluateContext& context);

// Puts the source's value into the destination, converted to the destination's type, size and scale; a failed
// conversion makes the destination NULL.
void EvaluateExpression(TExpToken& destination, const TExpToken& source);

} // namespace novrix
