// Verification of parsed expression trees: binds columns through the owner's callback, settles the type, subtype,
// size and scale of every node from the bottom up, turns date, time and timestamp literals written as strings into
// values, and rejects every ill-typed construct with an engine error that names the construct and the clause. Also
// the tree predicates the filter and SQL layers ask of a verified tree, and the rewriting of a lone boolean operand
// into a comparison with TRUE.
//
// Verification changes the tree in place and takes tokens from the pool for boolean rewrites; the tree stays its
// caller's. After a failure the tree is partly verified but whole: every token is still linked into it, so the
// caller frees it as usual. Errors are raised through RaiseError with the caller's error code, the database and
// table names as contexts and a message of at most 255 characters that ends with the clause text.
//
// One thread per tree; the callbacks are called on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"

namespace novrix {

// What stays the same through one verification.
struct TVerifyOptions {
  std::uint16_t ErrorCode = 0;  // 10051 for filters, 11949 for SQL
  std::string_view DatabaseName; // error contexts
  std::string_view TableName;
  std::string_view ClauseText;  // ends every message: "filter expression", "WHERE or JOIN clause", ...
  TExpressionOwner* Owner = nullptr;             // the SQL query; none for cursor filters
  TVerifyFieldCallback* FieldCallback = nullptr; // none: columns are not checked
  bool TransformBooleans = false; // a lone boolean column, CAST, TEXTSEARCH, IF... becomes "x = TRUE"
};

// Verifies the tree below `token`, whose parent is `parent` (none for the root). With `stringsAsColumns` a string
// constant that names a column is taken as that column.
void VerifyExpressionToken(const TVerifyOptions& options, TExpToken& token, TExpToken* parent, bool stringsAsColumns);

// Checks the length, scale and BLOB-type arguments of a data type in a CAST or a column definition and sets the
// token's size, scale and BLOB subtype.
void VerifyDataTypeToken(std::uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                         std::string_view clauseText, TExpToken& token);

// Whether the top of the tree (through NOTs) is an OR.
bool ContainsOrs(const TExpToken* token);
// Whether the token lies under a NOT, climbing through binary parents to the first unary one.
bool ContainsNots(const TExpToken* token);
bool ContainsFields(const TExpToken* token);
bool ContainsAggregates(const TExpToken* token);

// Rewrites the token in place into "copy of the token = TRUE"; the copy takes over the token's arguments.
void TransformBooleanExpression(TExpToken& token);

} // namespace novrix
