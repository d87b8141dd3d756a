// The sqllogictest record format: the records of a script (statements, queries, hash-threshold, skipif/onlyif
// conditions, halt), the rendering of result values into the format's text, the sort modes, the MD5 digest the
// format hashes long results with, and the comparison of a rendered result with a query's expected part.
//
// Plain values and free functions; no engine is involved here, so the parser and renderer are checked on their own.
// Thread-neutral. Invariants: a parsed query's `Types` is non-empty and holds only I, R and T; `Line` is the 1-based
// line of the record's first line (the condition lines count as part of it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace novrix::sqllogic {

enum class TRecordKind : std::uint8_t { StatementOk, StatementError, Query, HashThreshold, Halt };
enum class TSortMode : std::uint8_t { NoSort, RowSort, ValueSort };

// `skipif ENGINE` or `onlyif ENGINE`.
struct TCondition {
  bool OnlyIf = false;
  std::string Engine;
};

struct TRecord {
  TRecordKind Kind = TRecordKind::StatementOk;
  int Line = 0;
  std::vector<TCondition> Conditions;
  std::string Sql;
  // Queries only.
  std::string Types;
  TSortMode Sort = TSortMode::NoSort;
  std::string Label;
  std::vector<std::string> Expected; // the lines after "----"
  // HashThreshold only.
  int Threshold = 0;
};

// True when the record is meant for `engine` under its skipif/onlyif lines.
bool AppliesTo(const TRecord& record, std::string_view engine);

// The records of a script. Unknown record heads and malformed ones are errors: `error` names the line and nothing is
// returned.
std::optional<std::vector<TRecord>> ParseRecords(std::string_view text, std::string& error);

// One value of a result row as an engine returns it.
using TValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// The value as the format writes it for a column of type I, R or T: integers in decimal, reals with three decimals,
// NULL as "NULL", an empty text as "(empty)", and bytes outside 32..126 of a text as "@".
std::string RenderValue(const TValue& value, char type);

// The rendered values of a result, row by row, sorted as the mode asks (on the rendered text).
std::vector<std::string> RenderResult(const std::vector<std::vector<TValue>>& rows, std::string_view types,
                                      TSortMode sort);

// The lower-case hex MD5 digest of the bytes.
std::string Md5Hex(std::string_view bytes);
// The digest the format gives a result: each value followed by a newline.
std::string HashValues(const std::vector<std::string>& values);

// Compares rendered values (of `columns` per row) with a query's expected lines: one value per line, one row per line
// with the values separated by blanks, or "N values hashing to H". The first difference, empty when they agree.
std::string CompareResult(const std::vector<std::string>& values, std::size_t columns,
                          const std::vector<std::string>& expected);

} // namespace novrix::sqllogic
