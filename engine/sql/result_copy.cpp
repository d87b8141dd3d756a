// The stored bytes of plain columns copied into result records, prepared once per execution.
#include "engine/sql/result_copy.h"

#include <algorithm>
#include <cstring>

#include "engine/sql/source_table.h"
#include "engine/support/field_types.h"

namespace novrix {

namespace {

// The most bytes a read of a field gives.
constexpr std::size_t kValueBytes = 251;

} // namespace

std::optional<TStoredCopy> TStoredCopy::Of(const TFieldDefinition& source, std::size_t fromSize,
                                           const TFieldDefinition& target, std::size_t toSize) {
  if (source.IsAutoInc() || target.IsAutoInc() || target.Computed || target.CharCase != 0 ||
      target.FieldType == kFieldBoolean || source.Offset + 1u + source.PhysicalSize > fromSize ||
      target.Offset + 1u + target.PhysicalSize > toSize)
    return std::nullopt;
  TStoredCopy copy;
  copy.From = source.Offset;
  copy.To = target.Offset;
  copy.SourceSize = source.PhysicalSize;
  copy.Size = target.PhysicalSize;
  copy.Text = target.FieldType == kFieldTypeString;
  // A read gives at most a value's bytes (a text one less than the result field holds); beyond them it reads zeros.
  const std::size_t room = copy.Text ? (target.PhysicalSize > 0 ? target.PhysicalSize - 1u : 0u) : target.PhysicalSize;
  copy.Stored = static_cast<std::uint16_t>(std::min({room, kValueBytes, std::size_t{source.PhysicalSize}}));
  return copy;
}

namespace {

// The length of the text at `data` (at most `limit` bytes, up to its first zero byte) without trailing blanks.
std::size_t TextLength(const std::uint8_t* data, std::size_t limit) {
  std::size_t length = limit;
  if (const void* end = std::memchr(data, 0, limit))
    length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data);
  while (length > 0 && data[length - 1] == ' ') --length;
  return length;
}

} // namespace

void TStoredCopy::Apply(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const {
  const std::uint8_t* stored = from.data() + From + 1;
  std::uint8_t* data = to.data() + To + 1;
  std::size_t length = 0;
  bool present = from[From] != 0;
  if (present) {
    // An empty text is null.
    length = Text ? TextLength(stored, Stored) : Stored;
    present = length > 0 || !Text;
    std::memcpy(data, stored, length);
  }
  std::memset(data + length, 0, Size - length);
  to[To] = present ? 1 : 0;
}

bool TStoredCopy::Verbatim() const {
  return SourceSize == Size && Size > 0 && Stored == (Text ? Size - 1u : Size);
}

void TStoredCopy::Settle(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const {
  std::uint8_t* data = to.data() + To + 1;
  // The source's bytes are read, the same as those just moved: a read of the move's own stores would wait for them.
  if (from[From] == 0) {
    std::memset(data, 0, Size);
    return;
  }
  if (!Text) {
    to[To] = 1;
    return;
  }
  const std::size_t length = TextLength(from.data() + From + 1, Stored);
  std::memset(data + length, 0, Size - length);
  to[To] = length > 0 ? 1 : 0;
}

void TResultCopyPlan::Start(const TDataCursor& result, std::size_t columns) {
  result_ = &result;
  copies_.clear();
  runs_.clear();
  copied_.assign(columns, 0);
  copiedColumns_ = 0;
}

bool TResultCopyPlan::Extends(const TSourceTable& table, const TStoredCopy& copy) const {
  if (runs_.empty()) return false;
  const TRun& run = runs_.back();
  return run.Table == &table && run.Length != 0 && copy.Verbatim() && copy.From == run.From + run.Length &&
         copy.To == run.To + run.Length;
}

void TResultCopyPlan::Add(std::size_t column, TSourceTable& table, const TFieldDefinition& source,
                          const TFieldDefinition& target, std::size_t toSize) {
  if (column >= copied_.size() || (!copies_.empty() && copies_.back().Column >= column)) return;
  const std::optional<TStoredCopy> copy = TStoredCopy::Of(source, table.RecordBuffer().size(), target, toSize);
  if (!copy) return;
  const std::uint32_t length = copy->Verbatim() ? 1u + copy->Size : 0u;
  if (Extends(table, *copy)) {
    runs_.back().Length += length;
  } else {
    runs_.push_back(TRun{&table, copy->From, copy->To, length, copies_.size(), copies_.size()});
  }
  copies_.push_back(TCopy{column, *copy});
  ++runs_.back().Last;
}

void TResultCopyPlan::Clear() noexcept {
  result_ = nullptr;
  copies_.clear();
  runs_.clear();
  copied_.clear();
  copiedColumns_ = 0;
}

bool TResultCopyPlan::CopyRun(const TRun& run, std::span<const TCopy> copies, std::span<std::uint8_t> record) const {
  const std::span<const std::uint8_t> from = run.Table->RecordBuffer();
  if (run.Length == 0) {
    const TStoredCopy& copy = copies.front().Field;
    if (!copy.Fits(from, record)) return false;
    copy.Apply(from, record);
    return true;
  }
  if (run.From + run.Length > from.size() || run.To + run.Length > record.size()) return false;
  std::memcpy(record.data() + run.To, from.data() + run.From, run.Length);
  for (const TCopy& copy : copies) copy.Field.Settle(from, record);
  return true;
}

std::span<const std::uint8_t> TResultCopyPlan::CopyRow(const TDataCursor& result, std::span<std::uint8_t> record) {
  // The flags of columns without a copy stay 0 from Start.
  copiedColumns_ = 0;
  if (&result != result_) {
    std::fill(copied_.begin(), copied_.end(), std::uint8_t{0});
    for (TRun& run : runs_) run.Copied = false;
    return copied_;
  }
  for (TRun& run : runs_) {
    const auto copies = std::span(copies_).subspan(run.First, run.Last - run.First);
    const bool copied = !run.Table->EndOfTable && CopyRun(run, copies, record);
    // The flags change only with the run's outcome: the rows of a plain read write none.
    if (copied != run.Copied) {
      for (const TCopy& copy : copies) copied_[copy.Column] = copied ? 1 : 0;
      run.Copied = copied;
    }
    if (copied) copiedColumns_ += copies.size();
  }
  return copied_;
}

} // namespace novrix
