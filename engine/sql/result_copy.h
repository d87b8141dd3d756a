// How a plain column of a stored field reaches a result record without a read and a put through the cursors: the
// stored bytes of the source field go into a result field of the same type as PutField puts the value a read of the
// field gives (a string up to its end without trailing blanks, another type's bytes as they are, a null as zeros).
// `TStoredCopy` is the copy of one field with its offsets and lengths worked out once. `TResultCopyPlan` holds the
// copies of a result's columns, prepared once per execution for the result cursor they fill: the fields that lie
// side by side in both records, of one size in both, go as one run of bytes, and each then has its null byte and
// text end put right, so that a row costs a byte move per run and a few tests per field instead of field
// definitions looked up and checked per row.
//
// A plan refers to source tables of its query without owning them and serves only the result cursor it was
// prepared for; its query prepares it again for every execution and after the result moved to another table. One
// thread at a time: the query's statement's.
//
// Invariants: the offsets and lengths of copies and runs lie within the record sizes they were prepared for; a row
// checks the actual buffers against them and leaves the columns of a buffer that is too small to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/storage/field_definition.h"

namespace novrix {

class TDataCursor;
class TSourceTable;

struct TStoredCopy {
  std::uint32_t From = 0;       // the source field's null byte in its record
  std::uint32_t To = 0;         // the result field's null byte in its record
  std::uint16_t SourceSize = 0; // the source field's data bytes
  std::uint16_t Size = 0;       // the result field's data bytes, zeroed where the copy puts nothing
  std::uint16_t Stored = 0;     // the most source bytes the copy takes (for a string its longest text)
  bool Text = false;

  // The copy from `source` in records of `fromSize` bytes into `target` in records of `toSize` bytes; none for what
  // a read or a put would change (counters, booleans, a letter case, computed fields) and for a field outside its
  // record, which go through the cursors.
  static std::optional<TStoredCopy> Of(const TFieldDefinition& source, std::size_t fromSize,
                                       const TFieldDefinition& target, std::size_t toSize);
  // Whether the buffers hold the fields; Apply needs it.
  bool Fits(std::span<const std::uint8_t> from, std::span<const std::uint8_t> to) const {
    return From + 1u + SourceSize <= from.size() && To + 1u + Size <= to.size();
  }
  void Apply(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const;
  // Whether the field's stored bytes, moved as they are, take what Apply would put but for the null byte and the
  // bytes after a text's end, which Settle puts right.
  bool Verbatim() const;
  // The field in `to`, just given the bytes of the field in `from` as they are, made what Apply would have made of
  // them.
  void Settle(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const;
};

class TResultCopyPlan {
public:
  // An empty plan for `columns` result columns that serves `result`.
  void Start(const TDataCursor& result, std::size_t columns);
  // The column copies the field of the table's record buffer into `target` of the result's records (of `toSize`
  // bytes) when TStoredCopy takes the pair. Columns are added in ascending order.
  void Add(std::size_t column, TSourceTable& table, const TFieldDefinition& source, const TFieldDefinition& target,
           std::size_t toSize);
  void Clear() noexcept;
  // Copies the columns the plan holds a copy for, when it serves `result` and the column's table stands on a row
  // (not the null row of an outer join); the flags, one per column, say which were copied (1) and which the caller
  // fills (0). Valid until the next call.
  std::span<const std::uint8_t> CopyRow(const TDataCursor& result, std::span<std::uint8_t> record);
  // Whether the last CopyRow copied every column: the caller then has none to fill.
  bool CopiedEveryColumn() const { return copiedColumns_ == copied_.size(); }

private:
  struct TCopy {
    std::size_t Column = 0;
    TStoredCopy Field;
  };
  // Copies First .. Last - 1 of one table: with Length, the bytes From .. From + Length - 1 of its record moved to
  // To .. of the result's and each copy settled; without, the one copy applied.
  struct TRun {
    TSourceTable* Table = nullptr;
    std::uint32_t From = 0;
    std::uint32_t To = 0;
    std::uint32_t Length = 0;
    std::size_t First = 0;
    std::size_t Last = 0;
    bool Copied = false; // what the flags of its columns in copied_ say
  };
  // Whether the copy continues the last run.
  bool Extends(const TSourceTable& table, const TStoredCopy& copy) const;
  // The run's copies into the record; false, with nothing written, when a buffer is too small for them.
  bool CopyRun(const TRun& run, std::span<const TCopy> copies, std::span<std::uint8_t> record) const;

  const TDataCursor* result_ = nullptr;
  std::vector<TCopy> copies_;
  std::vector<TRun> runs_;
  std::vector<std::uint8_t> copied_;
  std::size_t copiedColumns_ = 0; // the flags of copied_ set by the last CopyRow
};

} // namespace novrix
