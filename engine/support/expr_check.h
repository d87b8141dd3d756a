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
//   error:  E<code> "<message>" for an engine error.
//
// Pure functions apart from the token pool; any thread.
#pragma once

#include "engine/support/exp_token.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

struct TExprCheckRequest {
  String Mode;             // lex or parse
  String Owner = "filter"; // filter, or sql:CLAUSE
  String Opts;             // parse modifiers: A aggregates, * all columns, E extended predicates, P parameters,
                           // S sub-selects
  String Flags;            // T transform booleans, C strings as columns, - no field callback (later modes)
  String Lang;             // L/S language and sort identifiers (later modes)
  String Record;           // R0 or R1 (later modes)
  String Input;
};

// Runs the request. Returns false, with `usageError` set, when the request itself is invalid.
bool RunExpressionCheck(const TExprCheckRequest& request, String& output, String& usageError);

// The escaped form used by the canonical texts.
String EscapeCheckText(std::string_view text, bool escapeBracket);

} // namespace novrix
