/*
 * Keeps the table of received calls and the range-limited view of it that a grid shows. A new call
 * passes through AddCall, which first writes the queue of kept calls, then stores the new one, and
 * either adds its row to the open view or reopens the view. StoreCall decides whether an error
 * means another DATE, a wait, a repair, a refusal or a place in the queue, which a timer later
 * empties. The flag writing_ stops one write from starting inside another when a box runs the
 * message loop. The stamps and bounds taken at each opening tell whether the view can be extended
 * by one row.
 */
#include "app/records/qv_log.h"

#include <algorithm>
#include <cmath>

#include "engine/errors/error_codes.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/flag_scope.h"

namespace qv {

using novrix::TIndexCompression;
using novrix::TNOVRIXQuery;
using novrix::TNOVRIXTable;

namespace {

const char* const kDatabaseName = "QVLogDB";
constexpr TDateTime kOneMillisecond = 1.0 / 86400000.0;
// Unique, so a second row with the same DATE raises the key violation StoreCall answers by moving
// the date. Descending, like the view's order, newest first.
const TIndexOptions kPrimaryDate{TIndexOption::ixPrimary, TIndexOption::ixUnique, TIndexOption::ixDescending};

// The query gets its text but is not prepared; each user prepares it on first use, and again after
// ReleaseQuery.
std::unique_ptr<TNOVRIXQuery> MakeQuery(std::initializer_list<const char*> lines) {
  auto query = std::make_unique<TNOVRIXQuery>(nullptr);
  query->SetDatabaseName(kDatabaseName);
  for (const char* line : lines) query->SQL().Add(line);
  return query;
}

// The SQL text stays, so a released query can be prepared and run again without being rebuilt.
void ReleaseQuery(TNOVRIXQuery& query) {
  query.Close();
  query.UnPrepare();
}

// The hourglass and the view's controls, restored however the block ends.
class BusyView {
public:
  BusyView(TRecordsUI& ui, TNOVRIXQuery& view) : ui_(ui), view_(view) {
    ui_.SetHourglass(true);
    view_.DisableControls();
  }
  // Undone in reverse order, so the grid is attached again while the hourglass still shows.
  ~BusyView() {
    view_.EnableControls();
    ui_.SetHourglass(false);
  }
  BusyView(const BusyView&) = delete;
  BusyView& operator=(const BusyView&) = delete;

private:
  TRecordsUI& ui_;
  TNOVRIXQuery& view_;
};

// Closes a query when the block ends.
class ClosedAtEnd {
public:
  explicit ClosedAtEnd(TNOVRIXQuery& query) : query_(query) {}
  ~ClosedAtEnd() { query_.Close(); }
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

private:
  TNOVRIXQuery& query_;
};

String CallText(const TCallerIDInfo& call) {
  return "The call from " + (call.Number.empty() ? String("an unknown number") : call.Number) + " at " +
         FormatDateTime("yyyy-mm-dd hh:nn:ss", call.DateTime);
}

} // namespace

// The end is the midnight after the last day. With today = 45000, Last30 gives 44971 to 45001,
// which is today and the 29 days before it.
std::pair<TDateTime, TDateTime> LogRangeBounds(TLogViewRange range, TDateTime today, TDateTime rangeStart,
                                               TDateTime rangeEnd) {
  switch (range) {
    case TLogViewRange::Last30:
      return {today + 1 - 30, today + 1};
    case TLogViewRange::Last90:
      return {today + 1 - 90, today + 1};
    case TLogViewRange::Last180:
      return {today + 1 - 180, today + 1};
    case TLogViewRange::Chosen: {
      // Counts both end days: start 100 and end 102 give 3 days, so the bounds are 100 and 103. A
      // start of 105 with an end of 102 gives 105 to 103, which no row matches.
      const double days = std::trunc(rangeEnd - rangeStart + 1);
      return {rangeEnd + 1 - days, rangeEnd + 1};
    }
    case TLogViewRange::All:
      break;
  }
  return {1.0, today + 1 + 3650};
}

TQVLog::TQVLog(const String& folder, const formatOptionsStruct& formatting, TQVDatabaseGroup& group, TRecordsUI& ui)
    : TQVDatabase(kDatabaseName, "call log", folder, group, ui),
      formatting_(formatting),
      logTable_(std::make_unique<TNOVRIXTable>(nullptr)),
      logQuery_(std::make_unique<TNOVRIXQuery>(nullptr)),
      deleteCallQuery_(MakeQuery({"delete from qvlog where date = :Date"})),
      insertCallQuery_(MakeQuery({"insert into qvlog (\"date\", \"name\", \"number\", \"rings\", \"call_params\")",
                                  "values (:Date, :Name, :Number, :Rings, :CallParams)"})),
      findCallQuery_(MakeQuery({"select name, number, rings, call_params from qvlog where date = :Date"})),
      rowQuery_(MakeQuery({})) {
  logTable_->SetDatabaseName(kDatabaseName);
  logTable_->SetTableName("qvlog");
  // The table object is opened for maintenance only; reading and writing of calls goes through the
  // queries.
  logTable_->SetExclusive(true);
  logQuery_->SetDatabaseName(kDatabaseName);
  logQuery_->BeforeOpen = [this](TDataSet&) {
    // Cleared before the open, so a failed open leaves the stamps empty and ViewCurrent answers
    // false.
    viewStamps_.clear();
    // Worked out at every opening, so a view reopened after midnight moves on with the new day.
    viewBounds_ = ViewBounds();
    logQuery_->ParamByName("StartRange").SetAsDate(viewBounds_.first);
    logQuery_->ParamByName("EndRange").SetAsDate(viewBounds_.second);
  };
  logQuery_->AfterOpen = [this](TDataSet&) { viewStamps_ = logQuery_->SourceStamps(); };
  // The view is a query result, so a row deleted in it is also deleted from qvlog, found by its
  // DATE.
  logQuery_->BeforeDelete = [this](TDataSet& view) { DeleteCall(view.FieldByName("DATE").AsDateTime()); };
  retryTimer_.SetEnabled(false);
  retryTimer_.SetOnTimer([this](TTimer&) { RetryKeptCalls(); });
}

TQVLog::~TQVLog() {
  // Stopped first: a tick from the message loop of one of the boxes below would take calls out of
  // pending_ while the loop walks it.
  retryTimer_.SetEnabled(false);
  for (const TPendingCall& pending : pending_) {
    TellNotStored(pending.Call, "The call log could not be written before Quorvel ended.", false);
  }
  Release();
}

std::pair<TDateTime, TDateTime> TQVLog::ViewBounds() const {
  // The floor drops the time of day, since LogRangeBounds counts in whole days.
  return LogRangeBounds(viewRange_, std::floor(GetClock().Now()), RangeStart, RangeEnd);
}

// Both queries get the same columns and joins, so a row read by rowQuery_ fits the view. The row
// query keeps the range conditions too, and so comes back empty for a call the view would not
// show.
void TQVLog::BuildViewSql() {
  BuildSelect(logQuery_->SQL(), {"where qvlog.date >= :StartRange", " and qvlog.date <= :EndRange"});
  ReleaseQuery(*rowQuery_);
  BuildSelect(rowQuery_->SQL(),
              {"where qvlog.date = :Date", " and qvlog.date >= :StartRange", " and qvlog.date <= :EndRange"});
}

void TQVLog::BuildSelect(TStringList& sql, std::initializer_list<const char*> where) const {
  sql.Clear();
  sql.Add("select");
  sql.Add(" qvlog.date,");
  if (formatting_.PhoneBookNames) {
    // IFNULL gives its second value when the first is null and its third otherwise. A caller
    // without an entry keeps the logged name, an entry without a location gives "Smith", and one
    // with the location "Work" gives "Smith - Work".
    sql.Add(" IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + ' - ' +  "
            "qvnumbers.location)) name,");
  } else {
    sql.Add(" qvlog.name,");
  }
  sql.Add(" qvlog.number,");
  sql.Add(" qvlog.rings,");
  sql.Add(" qvlog.call_params,");
  // 1 when the name comes from the phone book, 0 when the number has no entry there.
  sql.Add(" IFNULL(qvnames.name, 0, 1) phonebook_name");
  // Both joins are outer so that every call of the range is one row, known caller or not.
  sql.Add("from qvlog");
  sql.Add(" LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number");
  sql.Add(" LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num");
  for (const char* line : where) sql.Add(line);
  sql.Add("order by qvlog.date desc");
}

// NoteOpened runs only when OpenLog came through without an exception. An engine error is dealt
// with here, so callers must ask the view whether it is active afterwards.
void TQVLog::Open() {
  try {
    RetryWhileHeld([this] { OpenLog(); });
    NoteOpened();
  } catch (const novrix::ENOVRIXEngineError& error) {
    HandleEngineError(error);
  }
}

void TQVLog::OpenLog() {
  if (CreateOrRestore(*logTable_, [this] { CreateLogTable(); }, [this] { RestructureLogTable(); })) {
    // Read before the upgrade, because the answer is needed again after it to decide whether
    // IDX_NAME must go.
    const String version = logTable_->GetVersionNum();
    if (version == "1.08" || version == "2.00") {
      logTable_->UpgradeTable();
      if (version == "1.08") logTable_->DeleteIndex("IDX_NAME");
      Repair();
    } else if (LogIndexLost()) {
      // A restructure cut short after it made the new index file leaves the log without its indexes.
      RestructureLogTable();
    }
  }
  // Built only when there is no text yet; later changes of the formatting options reach the view
  // through Refresh with rebuildSql.
  if (logQuery_->SQL().Count() == 0) BuildViewSql();
  if (!logQuery_->Prepared()) logQuery_->Prepare();
  logQuery_->Open();
}

// The view stays prepared, which makes the reopening in Refresh cheaper; Release also gives up the
// statements.
void TQVLog::Close() { logQuery_->Close(); }

void TQVLog::Release() {
  ReleaseQuery(*logQuery_);
  ReleaseQuery(*rowQuery_);
  ReleaseQuery(*insertCallQuery_);
  ReleaseQuery(*findCallQuery_);
  ReleaseQuery(*deleteCallQuery_);
}

bool TQVLog::IsOpen() const { return logQuery_->Active(); }

void TQVLog::RepairTables() { RepairOrSetAside(*logTable_); }

void TQVLog::OptimizeTables() {
  if (logTable_->Exists()) logTable_->OptimizeTable("", true);
}

void TQVLog::Flush() {
  if (logQuery_->Active()) logQuery_->FlushBuffers();
}

// Name and number are cut to the sizes of their fields, and HoldsCall cuts them the same way to
// recognise the row. Errors are left to StoreCall.
void TQVLog::InsertCall(const TCallerIDInfo& call, TDateTime date) {
  TNOVRIXQuery& insert = *insertCallQuery_;
  insert.ParamByName("Date").SetAsDateTime(date);
  insert.ParamByName("Name").SetAsString(call.Name.substr(0, 20));
  insert.ParamByName("Number").SetAsString(call.Number.substr(0, 15));
  insert.ParamByName("Rings").SetAsWord(call.Rings);
  insert.ParamByName("CallParams").SetAsWord(call.Blocked ? 1 : 0);
  if (!insert.Prepared()) insert.Prepare();
  insert.ExecSQL();
  Flush();
}

// Tries until the call is stored, refused or kept. The date moves only on a key violation, waits
// are counted over the whole call, and one repair is allowed. storedAt is set only when the answer
// is Stored.
TCallLogging TQVLog::StoreCall(TPendingCall& pending, TDateTime& storedAt) {
  const TCallerIDInfo& call = pending.Call;
  int shift = 0;
  int retries = 0;
  bool repaired = false;
  for (;;) {
    // Always counted from the call's own date, so the shifts do not add up: the dates tried are
    // the original and then 1 to 5 milliseconds after it.
    const TDateTime date = call.DateTime + shift * kOneMillisecond;
    try {
      // A failed insert may have left its row behind. Without this look the call would meet its
      // own row as a duplicate and be stored again one millisecond later.
      if (pending.Tried && HoldsCall(call, date)) {
        storedAt = date;
        return TCallLogging::Stored;
      }
      InsertCall(call, date);
      storedAt = date;
      return TCallLogging::Stored;
    } catch (const novrix::ENOVRIXEngineError& error) {
      if (error.ErrorCode() == novrix::NOVRIX_KEYVIOL) {
        if (shift < kDuplicateDateRetries) {
          ++shift;
          continue;
        }
        TellNotStored(call, error.Message(), false);
        return TCallLogging::NotLogged;
      }
      // Set before the error is sorted and kept with the queued call, so a later retry also looks
      // for the row first.
      pending.Tried = true;
      // A failed write, or the log held by a maintenance in another process, may go through later.
      if (IsIOFailure(error) || HeldByMaintenance(error)) {
        // Allows kHeldRetries waits, and so one more attempt than that, before the call is kept.
        if (retries++ < kHeldRetries) {
          GetClock().Sleep(kHeldRetryWaitMs);
          continue;
        }
        keptCause_ = DescribeFailure(error);
        return TCallLogging::Kept;
      }
      // An error that comes back after a repair would repair and fail without end, so the second
      // one is final.
      if (repaired) {
        Fatal(error);
        return TCallLogging::NotLogged;
      }
      if (HandleEngineError(error) != TEngineErrorOutcome::Repaired) return TCallLogging::NotLogged;
      repaired = true;
    } catch (const EDatabaseError& error) {
      TellNotStored(call, error.Message(), false);
      return TCallLogging::NotLogged;
    }
  }
}

// A row with the same DATE but other values belongs to another call: the answer is false, the
// insert then hits the key violation and StoreCall looks at the next millisecond.
bool TQVLog::HoldsCall(const TCallerIDInfo& call, TDateTime date) {
  TNOVRIXQuery& find = *findCallQuery_;
  find.ParamByName("Date").SetAsDateTime(date);
  if (!find.Prepared()) find.Prepare();
  find.Open();
  // Made after the open, it closes the query on each way out, so the next search can set new
  // parameters and open again.
  const ClosedAtEnd close(find);
  return !find.IsEmpty() && find.FieldByName("NAME").AsString() == call.Name.substr(0, 20) &&
         find.FieldByName("NUMBER").AsString() == call.Number.substr(0, 15) &&
         find.FieldByName("RINGS").AsInteger() == call.Rings &&
         find.FieldByName("CALL_PARAMS").AsInteger() == (call.Blocked ? 1 : 0);
}

void TQVLog::TellNotStored(const TCallerIDInfo& call, const String& cause, bool kept) {
  const String which = CallText(call);
  UI().ShowError(cause + "\n\n" +
                 (kept ? which + " is kept and will be logged as soon as the log can be written."
                       : which + " could not be logged."));
}

// Takes calls from the front, so they reach the log in the order they came. An empty queue answers
// true at once.
bool TQVLog::WritePendingCalls() {
  const FlagScope writing(writing_);
  while (!pending_.empty()) {
    TDateTime storedAt = 0.0;
    const TCallLogging result = StoreCall(pending_.front(), storedAt);
    // The call stays at the front with its Tried mark. A refused call is removed like a stored
    // one, so it cannot block those behind it.
    if (result == TCallLogging::Kept) return false;
    pending_.pop_front();
  }
  return true;
}

void TQVLog::StartRetries() {
  retryTries_ = 0;
  // Switched off and on again so that the full first wait starts now, even if a longer one was
  // running.
  retryTimer_.SetEnabled(false);
  retryTimer_.SetInterval(kRetryFirstMs);
  retryTimer_.SetEnabled(true);
}

void TQVLog::RetryKeptCalls() {
  // A tick from the message loop of a box shown while calls are written comes again later.
  if (writing_) return;
  // Off while writing; it is switched on again below only if calls remain and tries are left.
  retryTimer_.SetEnabled(false);
  const std::size_t kept = pending_.size();
  const bool written = WritePendingCalls();
  if (pending_.size() != kept) ReopenOrRefreshView();
  if (written) return;
  // With the constants of the class the waits are 5, 10, 20, 40, 60 and 60 seconds; the sixth
  // failure ends the batch with the box below.
  if (++retryTries_ < kRetryTries) {
    retryTimer_.SetInterval(std::min(retryTimer_.Interval() * 2, kRetryLongestMs));
    retryTimer_.SetEnabled(true);
    return;
  }
  String calls;
  for (const TPendingCall& pending : pending_) calls += CallText(pending.Call) + " could not be logged.\n";
  UI().ShowError(keptCause_ + "\n\n" + calls + "\nQuorvel keeps these calls and tries again when the next call arrives.");
}

// The older calls must go first. If one of them is kept again, the new call is not tried at all
// and joins the end of the queue, so the order holds.
TCallLogging TQVLog::AddCall(const TCallerIDInfo& call) {
  TPendingCall pending{call, false};
  if (writing_) {
    // From the message loop of a box shown while calls are written: the writing under way or the timer takes it.
    pending_.push_back(pending);
    StartRetries();
    return TCallLogging::Kept;
  }
  // Looked at before the insert, which moves the stamps itself.
  bool follow = ViewCurrent() && pending_.empty();
  TCallLogging result = TCallLogging::Kept;
  TDateTime storedAt = 0.0;
  if (WritePendingCalls()) {
    const FlagScope writing(writing_);
    result = StoreCall(pending, storedAt);
  }
  if (result == TCallLogging::Kept) {
    // Queued and the timer started before the box, since the box's message loop may already bring
    // a tick or another call.
    pending_.push_back(pending);
    StartRetries();
    TellNotStored(call, keptCause_, true);
  }
  // A repair or a failed write on the way may have changed more than this row.
  follow = follow && result == TCallLogging::Stored && !pending.Tried;
  // storedAt may differ from the call's own date by a few milliseconds, so the row is looked up by
  // the date really used.
  const bool followed = follow && FollowInsert(storedAt);
  if (!followed) ReopenOrRefreshView();
  // A view that took the call as its first row stands there already: going there again would have the grid read
  // every row anew.
  if (logQuery_->Active() && !(followed && logQuery_->RecNo() == 1)) logQuery_->First();
  return result;
}

void TQVLog::ReopenOrRefreshView() {
  // A view a maintenance or a failed read closed opens again.
  if (!logQuery_->Active() && Opened()) {
    Open();
  } else {
    Refresh(false);
  }
}

// Any doubt counts as not current, which costs a full refresh but shows no stale rows. The bounds
// are compared as well because they change at midnight even when no table does.
bool TQVLog::ViewCurrent() {
  if (!logQuery_->Active() || viewStamps_.empty() || ViewBounds() != viewBounds_) return false;
  try {
    return logQuery_->SourceStamps() == viewStamps_;
  } catch (const novrix::ENOVRIXEngineError&) {
    return false;
  }
}

// Uses the bounds the view was read with, not newly computed ones, so the added row obeys the same
// range as the rows around it.
bool TQVLog::FollowInsert(TDateTime date) {
  TNOVRIXQuery& row = *rowQuery_;
  try {
    row.ParamByName("Date").SetAsDateTime(date);
    row.ParamByName("StartRange").SetAsDate(viewBounds_.first);
    row.ParamByName("EndRange").SetAsDate(viewBounds_.second);
    if (!row.Prepared()) row.Prepare();
    row.Open();
    const ClosedAtEnd close(row);
    // A call outside the range leaves the view as it is.
    if (!row.IsEmpty() && !logQuery_->AddResultRow(row)) return false;
    // The insert itself changed the stamps; taking them anew lets the next call be followed too.
    viewStamps_ = logQuery_->SourceStamps();
    return !viewStamps_.empty();
  } catch (const novrix::ENOVRIXEngineError&) {
    // An error here only means the quick way failed: the call is already stored, and the caller
    // refreshes the view.
    return false;
  } catch (const EDatabaseError&) {
    return false;
  }
}

void TQVLog::DeleteCall(TDateTime date) {
  TNOVRIXQuery& remove = *deleteCallQuery_;
  remove.ParamByName("Date").SetAsDateTime(date);
  if (!remove.Prepared()) remove.Prepare();
  remove.ExecSQL();
  // A delete that matches nothing is no error to the engine, so it is raised here.
  if (remove.RowsAffected() == 0) DatabaseError("The call was not found in the log; nothing was deleted");
}

void TQVLog::Refresh(bool rebuildSql) {
  TNOVRIXQuery& view = *logQuery_;
  if (!view.Active()) {
    if (rebuildSql) BuildViewSql();
    return;
  }
  BusyView busy(UI(), view);
  // Both Bof and Eof are true only for an empty result, where there is no DATE to read.
  const bool hadRow = !(view.Bof() && view.Eof());
  const TDateTime current = hadRow ? view.FieldByName("DATE").AsDateTime() : 0.0;
  Close();
  if (rebuildSql) BuildViewSql();
  Open();
  // Open may have dealt with an error and left the view closed. The controls are still disabled
  // here, so the grid does not show the jump back to the old row.
  if (hadRow && view.Active()) view.Locate("DATE", Variant::FromDate(current), {});
}

void TQVLog::SetViewRange(TLogViewRange range, bool rebuildSql) {
  // Set before the refresh, because reopening the view computes its bounds from this member.
  viewRange_ = range;
  Refresh(rebuildSql);
}

// Creates the plain table first; the restructure that follows adds the default of CALL_PARAMS and
// the index compressions. Field names, types and sizes must match in both places.
void TQVLog::CreateLogTable() {
  ForceDirectory();
  TNOVRIXTable& table = *logTable_;
  table.FieldDefs().Clear();
  table.FieldDefs().Add("DATE", TFieldType::ftDateTime, 0, true);
  table.FieldDefs().Add("NAME", TFieldType::ftString, 20, false);
  table.FieldDefs().Add("NUMBER", TFieldType::ftString, 15, false);
  table.FieldDefs().Add("RINGS", TFieldType::ftWord, 0, false);
  table.FieldDefs().Add("CALL_PARAMS", TFieldType::ftWord, 0, false);
  table.IndexDefs().Clear();
  table.IndexDefs().Add("", "DATE", kPrimaryDate);
  table.IndexDefs().Add("IDX_NUMBER", "NUMBER", {});
  table.CreateTable();
  RestructureLogTable();
}

// Looks for IDX_NUMBER only; the unnamed primary index is not checked.
bool TQVLog::LogIndexLost() {
  TStringList names;
  logTable_->GetIndexNames(names);
  return names.IndexOf("IDX_NUMBER") < 0;
}

void TQVLog::RestructureLogTable() {
  TNOVRIXTable& table = *logTable_;
  novrix::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "DATE", TFieldType::ftDateTime, 0, true);
  fields.Add(2, "NAME", TFieldType::ftString, 20, false);
  fields.Add(3, "NUMBER", TFieldType::ftString, 15, false);
  fields.Add(4, "RINGS", TFieldType::ftWord, 0, false);
  // The default 0 is the value InsertCall writes for a call that was not blocked.
  fields.Add(5, "CALL_PARAMS", TFieldType::ftWord, 0, false, "0");
  novrix::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("", "DATE", kPrimaryDate, TIndexCompression::icNone);
  indexes.Add("IDX_NUMBER", "NUMBER", {}, TIndexCompression::icDuplicateByte);
  table.RestructureTable(0, 0, 1, 0, false, "", "QVLOG", 512, -1, "", nullptr, "", "", true);
}

} // namespace qv
