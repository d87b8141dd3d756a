// The frame around a statement that writes many rows (INSERT ... SELECT, UPDATE, DELETE): its own transaction with
// commits at an interval of rows, and the progress reports of a loop over records. Both live on the stack of the
// statement's execution, on its session's thread; the frame rolls back what it did not commit when it is left by an
// exception.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/sql/query_statement.h"

namespace novrix {

// The transaction around a statement that changes many rows. Without a transaction of the caller's the statement
// owns one, commits it every `interval` rows and at the end, and rolls back what is not committed when it fails;
// inside the caller's transaction only an explicit COMMIT INTERVAL commits.
class TChangeFrame {
public:
  TChangeFrame(TDataDirectory& directory, TDataCursor& cursor, std::int32_t interval, bool intervalGiven, bool flush)
      : directory_(directory), cursor_(cursor), owned_(!directory.InTransaction()), interval_(interval),
        intervalGiven_(intervalGiven), flush_(flush) {
    if (!owned_) return;
    // The statement's own transaction locks its rows with one lock of the table where it can.
    cursor_.SetRowsLockedByTable(true);
    try {
      directory_.StartTransaction(false);
    } catch (...) {
      cursor_.SetRowsLockedByTable(false);
      throw;
    }
  }
  ~TChangeFrame() {
    if (owned_) cursor_.SetRowsLockedByTable(false);
    if (!owned_ || ended_) return;
    try {
      directory_.RollbackTransaction(false);
    } catch (...) {
      // The statement's own failure is the one reported.
    }
  }
  TChangeFrame(const TChangeFrame&) = delete;
  TChangeFrame& operator=(const TChangeFrame&) = delete;

  // After a row was written; `rows` counts the rows written so far and `committed` what a failure leaves reported.
  void RowWritten(std::int32_t rows, std::int32_t& committed) {
    if (!owned_) committed = rows;
    if ((owned_ || intervalGiven_) && rows % interval_ == 0) {
      directory_.CommitTransaction(false, flush_, false);
      cursor_.SynchLastUpdateStamps();
      committed = rows;
    }
  }
  void End(std::int32_t rows, std::int32_t& committed) {
    if (owned_) directory_.CommitTransaction(true, flush_, false);
    ended_ = true;
    committed = rows;
  }

private:
  TDataDirectory& directory_;
  TDataCursor& cursor_;
  bool owned_;
  bool ended_ = false;
  std::int32_t interval_;
  bool intervalGiven_;
  bool flush_;
};

// Progress of a loop over the records of a cursor: a percentage whenever a new record is reached, at most one per
// step of the session's progress percentage, and 100 once at the end. A join visits the first table's records
// more than once (a cross join reaches far more rows than the table counts): the percentage stops at 100.
class TRowProgress {
public:
  TRowProgress(TQueryStatement& statement, std::int32_t total)
      : statement_(statement), total_(total), step_(statement.GetProgressPercent()) {}
  // False when the callback asked to stop after this record.
  bool Reached() {
    bool abort = false;
    const double share = total_ > 0 ? static_cast<double>(counter_) / total_ * 100.0 : 100.0;
    const auto percent = static_cast<std::uint16_t>(std::min(share, 100.0));
    if (percent >= last_ + step_) {
      statement_.DoQueryProgress(percent, abort);
      last_ = percent;
    }
    ++counter_;
    return !abort;
  }
  void Finish() {
    bool abort = false;
    if (last_ != 100) statement_.DoQueryProgress(100, abort);
  }

private:
  TQueryStatement& statement_;
  std::int32_t total_;
  std::uint16_t step_;
  std::int64_t counter_ = 1;
  std::uint16_t last_ = 0;
};

} // namespace novrix
