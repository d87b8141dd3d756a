// The canonical text forms of token lists and expression trees, and the one routine behind the `exprcheck` tool and
// the conformance table: it runs a mode (lex, parse) over an expression with the owner, options and flags given as
// text and returns what the tool prints.
//
// Canonical forms (bytes outside 32..126 are written as \n \r \t or \xHH, and \ " ] as \\ \" \]):
//   lex:    one [kind:text] per token, the end of the text included as [0:].
//   parse:  the tree as an S-expression, followed by " | [kind:text]" when the parse stopped before the end:
//     (F name) (F table.name)         column; a name that is not a plain word is written in double quotes
//     (C type value)                  constant; type none str date blob bool i16 i32 f64 bcd bytes time ts u16 i64
//                                     or tN; value NULL, a number, TRUE/FALSE or a quoted string
//     (P n)                           the n-th parameter of the statement ("?" without a statement)
//     (OP operand...)                 operator nodes: NOT MINUS PLUS OR AND EQ NE GT LT GE LE ADD SUB MUL DIV and
//                                     the predicates LIKE NOTLIKE BETWEEN NOTBETWEEN IN NOTIN SUBIN NOTSUBIN
//     (FN NAME argument...)           calls; CAST shows its type as CAST:type[/subtype]; an empty argument is _
//     (Q column... (FROM t) (WHERE condition))  a sub-select of the check's stand-in statement
//   verify: the parse form with {type,subtype,size,scale} after every node.
//   eval:   the value: i16 u16 i32 i64 f64 bcd(scale) bool date time ts str memo blob bytes, or NULL.
//   fold:   the built filter tree: constants as values, (CMP op len=n ci=0|1 left right) for leading-characters
//           comparisons, " ci=1" after the operator of a comparison marked case-insensitive.
//   error:  E<code> "<message>" for an engine error, X "<message>" for any other failure.
//
// verify, eval and fold work over a fixed schema (`CheckSchemaText`) whose columns the field callback binds and
// whose records R0 (every column NULL) and R1 serve the values; inside an SQL owner LASTAUTOINC names a table whose
// last auto-increment value is 1000.
//
// Pure functions apart from the token pool; any thread.
#pragma once

#include "engine/expr/exp_token.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

struct TExprCheckRequest {
  String Mode;             // lex, parse, verify, eval or fold
  String Owner = "filter"; // filter, or sql:CLAUSE
  String Opts;             // parse modifiers: A aggregates, * all columns, E extended predicates, P parameters,
                           // S sub-selects
  String Flags;            // T transform booleans, C strings as columns, - no field callback; fold: I the
                           // case-insensitive option, N no partial comparison
  String Lang;             // L/S language and sort identifiers
  String Record;           // R0 or R1 (the default) for eval
  String Input;
};

// Runs the request. Returns false, with `usageError` set, when the request itself is invalid.
bool RunExpressionCheck(const TExprCheckRequest& request, String& output, String& usageError);

// The fixed schema, one column a line: name, type, subtype, size, scale.
String CheckSchemaText();

// The escaped form used by the canonical texts.
String EscapeCheckText(std::string_view text, bool escapeBracket);

} // namespace novrix
