// `TQVLog`: the call log. It owns the table qvlog, in which every finished call with caller ID is a row keyed by
// its DATE, and the view of it the call-log grid shows: the calls of the chosen date range, newest first, with a
// known caller's phone-book name in place of the logged name when the PhoneBookNames option is on. It creates the
// table when it is missing, upgrades tables of older formats, inserts calls, deletes the calls the user deletes and
// keeps the view current.
//
// Ownership: the module owns its table and queries; the formatting options (the telephony object's copy), the group
// and the user interface outlive it. Main thread only.
//
// Invariants: `QVLogTable` is only ever used closed and exclusive (existence, version, create, upgrade, repair); the
// view's SQL exists before it is prepared; a call is stored durably (on the disk when `AddCall` says Stored, see
// docs/journal-format.md) with a DATE no other row has (see `AddCall`), and once:
// a call whose write failed may be in the log already (its journal's replay wrote it), and a retry that finds its
// row there stores nothing more.
//
// A call that cannot be written (a failed write, a full disk, the tables held by a maintenance in another process)
// is kept in memory, oldest first (the user told once per fault episode: see `TQVDatabaseGroup`), and written
// before the next call, or by `WritePendingCalls`, which a retry timer
// on the clock runs with growing waits (`kRetryFirstMs` doubling up to `kRetryLongestMs`, `kRetryTries` times) so
// that kept calls reach the log once the fault clears though no call comes. The tries of one batch (the calls kept
// since the timer last started) that all fail end in one box naming the cause and every call still kept; they stay
// kept for the next call. Calls still kept when the module goes are named to the user in one box: not logged, or,
// when the insert of one reached the log's journal, written by the next open. A call that
// arrives while the module writes (from a box's message loop) is kept and left to the writing under way or the
// timer. While the tables were held by another process at the start (`WaitingForTables`) a call is kept without a
// try or a box, and the open that finds them free writes it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "app/records/qv_database.h"
#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"
#include "engine/datasets/query.h"
#include "engine/datasets/table.h"
#include "platform/winsys/ttimer.h"

namespace qv {

// 0 the last 30 days, 1 the last 90, 2 the last 180, 3 the chosen dates, 4 every call.
enum class TLogViewRange : std::uint8_t { Last30 = 0, Last90 = 1, Last180 = 2, Chosen = 3, All = 4 };

// The view's StartRange and EndRange (both included) for `today` (a date without time): the shown days end with
// the whole of today, or of the last chosen day; range 4 reaches ten years beyond today.
std::pair<TDateTime, TDateTime> LogRangeBounds(TLogViewRange range, TDateTime today, TDateTime rangeStart,
                                               TDateTime rangeEnd);

// What became of a call handed to `AddCall`.
enum class TCallLogging : std::uint8_t {
  Stored,    // in the log, committed
  Kept,      // not written yet: kept in memory and written later (the user was told why)
  NotLogged, // refused (the user was told why)
};

class TQVLog final : public TQVDatabase {
public:
  // How many times an insert whose DATE is taken tries the next millisecond.
  static constexpr int kDuplicateDateRetries = 5;
  // The retry timer of kept calls: its first wait, its longest, and how many tries one batch gets.
  static constexpr std::uint32_t kRetryFirstMs = 5000;
  static constexpr std::uint32_t kRetryLongestMs = 60000;
  static constexpr int kRetryTries = 6;

  TQVLog(const String& folder, const formatOptionsStruct& formatting, TQVDatabaseGroup& group, TRecordsUI& ui);
  ~TQVLog() override;

  void Open() override;
  void Close() override;
  void Flush() override;
  void Release() override;
  bool IsOpen() const override;
  void RepairTables() override;
  void OptimizeTables() override;

  // Inserts the call (name cut to 20 characters, number to 15; CALL_PARAMS 1 when blocked). A DATE already in the
  // log moves on by one millisecond, a few times at most; a repair of damaged tables is followed by one more try.
  // Then brings the view up to date and makes the newest call current: while nothing but this insert changed the
  // view's tables since it was read and its range stands, the view takes the call's row alone (read by the view's
  // own select for that DATE); else it is refreshed.
  // Calls kept from earlier go first. Answers what became of this call. A call that `mayBeLogged` (handed again
  // after a failed try, whose insert may have reached the journal) is stored only when the log does not hold it
  // already: a row of its DATE, or of one of the next milliseconds an insert moves on to, with its values.
  TCallLogging AddCall(const TCallerIDInfo& call, bool mayBeLogged = false);
  // Writes the calls kept since a failed write, oldest first, up to the first that fails again; true when none is
  // left. Shows no box for a call kept again.
  bool WritePendingCalls();
  std::size_t PendingCalls() const { return pending_.size(); }
  // Whether the kept call at `index` is the one whose insert reached the log's journal, which the next open of the
  // log writes: the only kept call that was tried, while the journal holds an entry (it holds one at most, since
  // every access replays it before writing one of its own).
  bool KeptCallInJournal(std::size_t index) const;
  const TTimer& RetryTimer() const { return retryTimer_; }
  // Deletes the row of that DATE; a database error when no row was deleted.
  void DeleteCall(TDateTime date);
  // Reopens the view keeping its current row when still in range (else the first); rebuilds the SQL when asked.
  void Refresh(bool rebuildSql);
  // Sets the range and refreshes the view once (rebuilding the SQL when asked, as after new formatting options).
  void SetViewRange(TLogViewRange range, bool rebuildSql = false);
  void BuildViewSql();

  TLogViewRange ViewRange() const { return viewRange_; }
  TDateTime RangeStart = 0.0;
  TDateTime RangeEnd = 0.0;

  novrix::TNOVRIXQuery& QVLogQuery() { return *logQuery_; }
  novrix::TNOVRIXTable& QVLogTable() { return *logTable_; }

private:
  void CreateLogTable();
  // Gives qvlog the schema's defaults, compressions and indexes, keeping its rows.
  void RestructureLogTable();
  // Whether the log's index file lacks an index of the schema (made anew by a repair, or the rest of a restructure
  // that did not end).
  bool LogIndexesLost();
  void OpenLog();
  // A call not yet in the log. `Tried`: an insert of it failed after it may have reached the journal.
  struct TPendingCall {
    TCallerIDInfo Call;
    bool Tried = false;
  };

  // One insert of the call at `date`.
  void InsertCall(const TCallerIDInfo& call, TDateTime date);
  // Stores the call (retries and the policy as `AddCall` says); `storedAt` is the DATE it got. A call kept leaves
  // the cause in `keptCause_` for the caller's box.
  TCallLogging StoreCall(TPendingCall& pending, TDateTime& storedAt);
  // Starts the retry timer's tries for a new batch.
  void StartRetries();
  // The retry timer's tick: writes the kept calls; on failure waits longer, or after the last try tells the user.
  void RetryKeptCalls();
  // Reopens the view a maintenance or a failed read closed, or else refreshes it.
  void ReopenOrRefreshView();
  // Whether the log's row at `date` is this call (its replayed insert).
  bool HoldsCall(const TCallerIDInfo& call, TDateTime date);
  // The box for a call that was kept (the first of its fault episode) or not logged.
  void TellNotStored(const TCallerIDInfo& call, const String& cause, bool kept);
  // A line for each kept call: not logged; when the module ends (`ending`), or in the log's journal and written by
  // the next open.
  String PendingCallsText(bool ending) const;
  // The view's select list and joins, then `where` and the order.
  void BuildSelect(TStringList& sql, std::initializer_list<const char*> where) const;
  // The view's StartRange and EndRange for today.
  std::pair<TDateTime, TDateTime> ViewBounds() const;
  // Whether the open view still shows its tables as they were read (stamps and range unchanged).
  bool ViewCurrent();
  // Brings the open, current view up to date after the insert of the call at `date`: its row taken when the range
  // holds it. False when the view must be refreshed instead.
  bool FollowInsert(TDateTime date);

  const formatOptionsStruct& formatting_;
  TLogViewRange viewRange_ = TLogViewRange::Last30;
  std::unique_ptr<novrix::TNOVRIXTable> logTable_;
  std::unique_ptr<novrix::TNOVRIXQuery> logQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> deleteCallQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> insertCallQuery_;
  std::unique_ptr<novrix::TNOVRIXQuery> findCallQuery_;
  // The view's row of one DATE within the view's range.
  std::unique_ptr<novrix::TNOVRIXQuery> rowQuery_;
  // What the open view was read from: its tables' stamps (empty: unknown) and its range.
  std::vector<std::uint32_t> viewStamps_;
  std::pair<TDateTime, TDateTime> viewBounds_{0.0, 0.0};
  // A deque: a call that arrives while the oldest is being written (from a box) is added without moving it.
  std::deque<TPendingCall> pending_;
  // What made the last call kept, in the user's words.
  String keptCause_;
  // Set while calls are written: a call arriving then, or a tick, does not write on top of it.
  bool writing_ = false;
  TTimer retryTimer_;
  int retryTries_ = 0;
};

} // namespace qv
