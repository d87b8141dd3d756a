// What the expression verifier and evaluator need of the cursors and SQL queries that own expressions, as narrow
// interfaces that those higher layers implement (tests serve them with fakes).
//
// - `TVerifyFieldCallback` binds a column name to a column of the owner's table(s) while a tree is verified.
// - `TFieldCallback` puts a column's value into a token while a tree is evaluated for one record.
// - `TExpressionOwner` is the SQL query a verified expression belongs to; cursor filters have none.
// - `TExpressionSource` is what a column token's `SourceTable` refers to: a cursor, or an SQL source table that
//   reaches its cursor; the text-index functions and LASTAUTOINC call it.
// - `TExpressionSubSelect` is the query of an IN sub-select, kept in the sub-select token's `SubSelectQuery`.
//
// The engine layer owns every object behind these interfaces; tokens only refer to them. They are called on the
// thread that verifies or evaluates the tree. None of them may keep a token after the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace novrix {

class TExpToken;

class TExpressionSource {
public:
  // Whether every search word (not a stop word of the table's text index) occurs among the words of `text`; a search
  // word ending in "*" matches every word it begins.
  virtual bool TextSearch(std::uint16_t fieldNumber, std::string_view words, std::string_view text) = 0;
  // How often the search words occur among the words of `text`.
  virtual std::int32_t TextOccurs(std::uint16_t fieldNumber, std::string_view words, std::string_view text) = 0;
  // The last auto-increment value the table gave out.
  virtual std::int32_t GetLastRecordID() = 0;

protected:
  ~TExpressionSource() = default;
};

class TExpressionSubSelect {
public:
  virtual std::size_t GetResultColumnCount() const = 0;
  // Gives the sub-select token the field number, names, type, subtype, size and scale of the single result column;
  // false when the column cannot be found.
  virtual bool VerifySubSelectFieldData(TExpToken& subSelect) = 0;
  // `comparison` is an = node: its left operand holds the tested value, its right operand stands for the result
  // column. Sets (or resets) a filter on the result that keeps the rows equal to the value.
  virtual void BuildSubSelectFilter(TExpToken& comparison) = 0;
  // The number of result rows that pass that filter.
  virtual std::int32_t GetRecordCount() = 0;

protected:
  ~TExpressionSubSelect() = default;
};

class TExpressionOwner {
public:
  // A new table of the query for a LASTAUTOINC or IDENT_CURRENT call, named by the call's argument; the query owns
  // it.
  virtual TExpressionSource* AddFunctionTable(std::string_view tableName) = 0;

protected:
  ~TExpressionOwner() = default;
};

class TVerifyFieldCallback {
public:
  // Looks the column token's field name (and table name) up; on success fills its FieldNumber, DataType, SubType,
  // DataSize and Decimals (an SQL query also its SourceTable) and answers true.
  virtual bool VerifyFieldData(TExpToken& column) = 0;

protected:
  ~TVerifyFieldCallback() = default;
};

class TFieldCallback {
public:
  // Puts the column's value from the record into the token: value bytes, DataSize (a string's length + 1, a memo's
  // contents + 1) and IsNull (a NULL value has all-zero bytes); records its source in SourceTable when that is empty.
  // `record` is empty when constants are folded.
  virtual bool EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) = 0;
  // Whether EvaluateFieldData would leave the column NULL, told without reading its value (IFNULL's test); none when
  // only the evaluation can tell.
  virtual std::optional<bool> FieldIsNull(std::span<const std::uint8_t> /*record*/, const TExpToken& /*column*/) {
    return std::nullopt;
  }

protected:
  ~TFieldCallback() = default;
};

} // namespace novrix
