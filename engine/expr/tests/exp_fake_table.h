// A table of typed columns and one record for the verifier and evaluator tests: binds column names, serves values
// (NULL as all-zero bytes) and counts how often each column was read.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/tests/exp_test_support.h"
#include "engine/support/field_types.h"

namespace novrix::testing_support {

// One object plays both callbacks: verification binds a column name to its number, type and size,
// and evaluation later delivers the bytes stored by the setters. A column is NULL from `Add` until
// a setter gives it a value.
class FakeTable final : public TVerifyFieldCallback, public TFieldCallback {
public:
  struct Column {
    std::string Name;
    std::uint8_t Type;
    std::uint32_t Size;
    std::uint8_t Scale = 0;
    std::uint8_t SubType = 0;
    std::vector<std::uint8_t> Value; // empty: NULL
  };

  void Add(std::string name, std::uint8_t type, std::uint32_t size, std::uint8_t scale = 0,
           std::uint8_t subType = 0) {
    // Duplicate names are not refused; both searches run from the front, so the first one added
    // wins.
    columns_.push_back({std::move(name), type, size, scale, subType, {}});
  }
  template <class T>
  void Set(const std::string& name, T value) {
    Column& c = Find(name);
    // The stored length is that of T, not the column's declared size, so T has to match the
    // column's type.
    c.Value.assign(sizeof(T), 0);
    std::memcpy(c.Value.data(), &value, sizeof(T));
  }
  void SetText(const std::string& name, const std::string& text) {
    Column& c = Find(name);
    c.Value.assign(text.begin(), text.end());
    // The zero also keeps empty text apart from NULL: "" is stored as one byte, NULL as none.
    c.Value.push_back(0);
  }
  void SetNull(const std::string& name) { Find(name).Value.clear(); }
  int Reads(const std::string& name) const {
    // A lookup that inserts nothing, so the method can be const and an unread column gives 0.
    const auto found = reads_.find(name);
    return found == reads_.end() ? 0 : found->second;
  }
  int Lookups() const { return lookups_; }

  bool VerifyFieldData(TExpToken& column) override {
    ++lookups_;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].Name != column.FieldName.view()) continue;
      // Field numbers start at 1 in the order of `Add`: the second column added gets 2.
      column.FieldNumber = static_cast<std::uint16_t>(i + 1);
      column.DataType = columns_[i].Type;
      column.SubType = columns_[i].SubType;
      column.DataSize = columns_[i].Size;
      column.Decimals = columns_[i].Scale;
      return true;
    }
    return false;
  }

  bool EvaluateFieldData(std::span<const std::uint8_t>, TExpToken& column) override {
    Column& c = Find(std::string(column.FieldName.view()));
    // Counted before the value is looked at, so reading a NULL counts too.
    ++reads_[c.Name];
    const bool text = c.Type == kFieldString;
    // A NULL string takes one byte, its zero; another NULL type takes its declared size, 4 for an
    // integer of size 4. A value takes its stored length: "abc" gives 4 bytes even in a column of
    // size 11.
    const auto size = static_cast<std::uint32_t>(c.Value.empty() ? (text ? 1 : c.Size) : c.Value.size());
    auto bytes = SizeValue(column, size);
    // For NULL the copy below moves nothing, so this fill is what makes the value all zero.
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::copy(c.Value.begin(), c.Value.end(), bytes.begin());
    column.IsNull = c.Value.empty();
    return true;
  }

private:
  Column& Find(const std::string& name) {
    for (Column& c : columns_)
      if (c.Name == name) return c;
    throw std::runtime_error("no column " + name);
  }

  std::vector<Column> columns_;
  std::map<std::string, int> reads_;
  int lookups_ = 0;
};

inline TVerifyOptions FilterOptions(TVerifyFieldCallback* fields) {
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_INVALIDFILTER;
  options.ClauseText = "filter expression";
  options.FieldCallback = fields;
  options.TransformBooleans = true;
  return options;
}

// Parses and verifies a filter expression over the table.
inline TExpTree Verified(std::string_view text, FakeTable& table) {
  TExpTree tree = Parse(text);
  VerifyExpressionToken(FilterOptions(&table), *tree, nullptr, true);
  return tree;
}

} // namespace novrix::testing_support
