// Building the private tree that a cursor filter or an SQL WHERE filter tests record after record: every
// sub-expression that refers to no column is computed once and replaced by a constant of the type of the column it
// is compared with; = and <> against text constants that end in a wildcard, and LIKE patterns that only fix a prefix,
// become leading-characters comparisons (class enCOMPARE); comparisons of UPPER or LOWER of a column with UPPER(...)
// are marked case-insensitive. Also the wildcard test and the mirroring of comparisons that the SQL engine uses.
//
// Folding never changes a result: a constant that the column's type cannot hold exactly (IntField = 2.7,
// SmallIntField < 70000, a date column against a timestamp with a time) turns the comparison into an equivalent one
// (= gives constant false, <> constant true, < 2.7 becomes <= 2, > 2.7 becomes >= 3, a bound beyond the type's range
// becomes the range's end or constant false), and where no such rewrite exists (float, BCD, IN lists, BETWEEN bounds)
// the constant keeps its own type, which the evaluator compares correctly and which index code must not use as a key.
//
// The built tree consists of pool tokens and belongs to the caller; the source tree is not changed. One thread per
// tree.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_token.h"

namespace novrix {

struct TFilterBuildOptions {
  TFieldCallback* FieldCallback = nullptr; // for folding only
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  bool CaseInsensitive = false;  // the filter's case-insensitive option (SQL WHERE filters: off)
  bool NoPartialCompare = false; // "*" is a plain character (SQL WHERE filters: on)
};

TExpTree BuildNextFilterExpression(const TExpToken& token, const TFilterBuildOptions& options);

// The expression evaluated once, converted to the type of `typeToken` when the value is neither NULL nor a string,
// of another type, and converts exactly; otherwise in its own type.
TExpTree EvaluateConstant(const TExpToken& typeToken, const TExpToken& expression, TFieldCallback* fieldCallback,
                          std::uint16_t languageID, std::uint16_t sortID);

// Writes the source value (of the source token's type) into `destination` in the destination token's type, for the
// numeric and date pairs that a verified comparison brings together: integers take the low bits, floats and BCD
// values are truncated toward zero, BCD values are encoded with the destination's scale, a timestamp gives its day.
// `destination` holds at least the destination token's DataSize bytes. Answers false for other pairs.
bool ConvertConstant(const TExpToken& source, std::span<const std::uint8_t> sourceValue, const TExpToken& destination,
                     std::span<std::uint8_t> destinationValue);

// True when the text is not empty, does not begin with the wildcard (the first character of `wildcard`) and holds it
// only as one run at its end.
bool EndsWithWildCard(std::string_view text, std::string_view wildcard);

// = and <> stay, > and < trade places, >= and <= trade places; other operators are left alone.
void ReverseBinaryOperator(TExpToken& token);
// Mirrors the operator and swaps the operands: b < a becomes a > b.
void ReverseBinaryToken(TExpToken& token);

} // namespace novrix
