// Column references over the records of a query's result table: HAVING conditions, the values an INSERT ... SELECT
// takes from its sub-select, the rows a UNION part hands to the query before it and the IN set of a sub-select name
// result columns by result name (or by the field a plain column shows). One object serves one query's result
// cursor for the duration of a call; it owns nothing. The thread of the query's statement.
#pragma once

#include <cstdint>
#include <span>

#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"

namespace novrix {

class TDataCursor;
class TDataQuery;

class TResultFieldData final : public TVerifyFieldCallback, public TFieldCallback {
public:
  TResultFieldData(const TDataQuery& query, TDataCursor& result) : query_(query), result_(result) {}

  // Binds the column to the result column of its name: the result field number, type, size and scale.
  bool VerifyFieldData(TExpToken& column) override;
  // The value of the result field in the result record.
  bool EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) override;

private:
  const TDataQuery& query_;
  TDataCursor& result_;
};

} // namespace novrix
