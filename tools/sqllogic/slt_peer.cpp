/*
 * Runs a single SQL statement on NOVRIX or SQLite and turns what comes back into a TOutcome of
 * plain values or an error text. On the NOVRIX side a statement is prepared, executed once or
 * several times, and its cursor is walked record by record while each field's bytes become a
 * TValue. The SQLite side steps a prepared statement and picks the value by the type SQLite
 * reports. Engine errors end as an outcome with Ok false, so callers must test Ok before they use
 * the rows.
 */
#include "tools/sqllogic/slt_peer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/os/scratch_folder.h"
#include "tools/novrix-sql/sql_driver.h"

namespace novrix::sqllogic {

namespace {

constexpr std::uint8_t kString = 1, kBoolean = 4, kSmallInt = 5, kInteger = 6, kFloat = 7, kBCD = 8, kWord = 12,
                       kLargeInt = 18;

// Copies at most sizeof(T) bytes into a zeroed result, which needs no alignment of the record
// bytes. A field shorter than T leaves the remaining bytes zero.
template <class T>
T Load(std::span<const std::uint8_t> value) {
  T result{};
  std::memcpy(&result, value.data(), std::min(value.size(), sizeof result));
  return result;
}

// NULL is decided before the bytes are looked at. A string ends at its first zero byte, or at the
// end of the field when it has none.
TValue FieldValue(const TFieldDefinition& field, std::span<const std::uint8_t> value, bool isNull) {
  if (isNull) return std::monostate();
  switch (field.FieldType) {
  case kString: return std::string(value.begin(), std::find(value.begin(), value.end(), 0));
  case kBoolean: return static_cast<std::int64_t>(Load<std::uint16_t>(value) != 0);
  case kSmallInt: return static_cast<std::int64_t>(Load<std::int16_t>(value));
  case kWord: return static_cast<std::int64_t>(Load<std::uint16_t>(value));
  case kInteger: return static_cast<std::int64_t>(Load<std::int32_t>(value));
  case kLargeInt: return Load<std::int64_t>(value);
  case kFloat: return Load<double>(value);
  // BCD takes the detour over its text, so digits beyond a double's precision are lost.
  case kBCD: return std::strtod(ValueText(field, value, false).c_str(), nullptr);
  default: return ValueText(field, value, false);
  }
}

std::vector<std::vector<TValue>> ReadRows(TDataCursor& cursor) {
  std::vector<std::vector<TValue>> rows;
  std::vector<std::uint8_t> record(cursor.RecordSize());
  std::vector<std::uint8_t> value;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record) == 0) {
    std::vector<TValue> row;
    for (std::uint16_t number = 1; number <= ShownFieldCount(cursor); ++number) {
      const TFieldDefinition& field = cursor.FieldDefinition(number);
      // The shared buffer is zeroed for every field so that nothing of the previous one shows
      // through; FieldValue then sees just the field's PhysicalSize bytes.
      value.assign(std::max<std::size_t>(field.PhysicalSize, 251), 0);
      bool isNull = false;
      cursor.GetField(number, record, value, isNull);
      row.push_back(FieldValue(field, std::span(value).first(field.PhysicalSize), isNull));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Takes a copy, so the caller's rows keep their order. Variants compare by alternative first: NULL
// sorts before integers, and integer 1 differs from real 1.0.
std::vector<std::vector<TValue>> Sorted(std::vector<std::vector<TValue>> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

} // namespace

struct TNovrixPeer::TState {
  qv::TScratchFolder Folder{"sqllogic"};
  TDataDirectory* Directory = nullptr;
};

TNovrixPeer::TNovrixPeer() : state_(std::make_unique<TState>()) {
  state_->Directory = &GetCurrentDataSession()->OpenDataDirectory("", state_->Folder.Path(), false);
}

TNovrixPeer::~TNovrixPeer() {
  try {
    GetCurrentDataSession()->CloseDataDirectory(state_->Directory, false);
  } catch (const std::exception&) {
    // The folder goes with the state either way.
  }
}

TOutcome TNovrixPeer::Run(std::string_view sql) {
  TOutcome outcome;
  // Lives outside the try so that the handlers' outcome can name the execution that failed; a
  // failure in preparation still counts as execution 1 and gets no prefix.
  int execution = 1;
  try {
    TQueryStatement statement(*state_->Directory);
    statement.RequestLive = live_;
    statement.PrepareStatement(sql);
    // Repeating an INSERT, UPDATE or DELETE would change the data again, so those run once.
    const int executions = statement.StatementKind() == kStatementSelect ? std::max(selectExecutions_, 1) : 1;
    for (execution = 1; execution <= executions; ++execution) {
      TDataCursor* cursor = nullptr;
      statement.ExecuteStatement(cursor, 0, {}, {}, false);
      if (cursor == nullptr || statement.StatementKind() != kStatementSelect) continue;
      std::vector<std::vector<TValue>> rows = ReadRows(*cursor);
      // The first execution supplies the outcome; later ones are compared with it as sorted rows,
      // since their order may differ.
      if (execution == 1) {
        outcome.Columns = ShownFieldCount(*cursor);
        outcome.Rows = std::move(rows);
      } else if (Sorted(std::move(rows)) != Sorted(outcome.Rows)) {
        return {false, "execution " + std::to_string(execution) + " gave other rows than the first", {}, 0};
      }
    }
  } catch (const ENOVRIXEngineError& error) {
    outcome.Ok = false;
    outcome.Error = "E" + std::to_string(error.ErrorCode()) + " " +
                    (error.ErrorCode() == NOVRIX_SQLPARSE ? error.TextContext() : error.Message());
  } catch (const std::exception& error) {
    outcome.Ok = false;
    outcome.Error = std::string("X ") + error.what();
  }
  if (!outcome.Ok && execution > 1) outcome.Error = "execution " + std::to_string(execution) + ": " + outcome.Error;
  return outcome;
}

struct TSqlitePeer::TState {
  sqlite3* Database = nullptr;
};

TSqlitePeer::TSqlitePeer() : state_(std::make_unique<TState>()) {
  if (sqlite3_open(":memory:", &state_->Database) != SQLITE_OK) std::abort();
  // SQLite's LIKE ignores the case of ASCII letters by default.
  sqlite3_exec(state_->Database, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
}

TSqlitePeer::~TSqlitePeer() { sqlite3_close(state_->Database); }

TOutcome TSqlitePeer::Run(std::string_view sql) {
  TOutcome outcome;
  sqlite3_stmt* statement = nullptr;
  // A failed prepare leaves the statement null, so this return has nothing to finalize.
  if (sqlite3_prepare_v2(state_->Database, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    outcome.Ok = false;
    outcome.Error = sqlite3_errmsg(state_->Database);
    return outcome;
  }
  outcome.Columns = static_cast<std::size_t>(sqlite3_column_count(statement));
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<TValue> row;
    for (int c = 0; c < static_cast<int>(outcome.Columns); ++c) {
      // SQLite types each value, not the column, so one column can give different alternatives
      // from row to row.
      switch (sqlite3_column_type(statement, c)) {
      case SQLITE_NULL: row.emplace_back(std::monostate()); break;
      case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c))); break;
      case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(statement, c)); break;
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row.emplace_back(std::string(text != nullptr ? text : ""));
      }
      }
    }
    outcome.Rows.push_back(std::move(row));
  }
  // An error while stepping drops the rows gathered so far; the message is read before other calls
  // on the connection can replace it.
  if (status != SQLITE_DONE) {
    outcome.Ok = false;
    outcome.Error = sqlite3_errmsg(state_->Database);
    outcome.Rows.clear();
  }
  sqlite3_finalize(statement);
  return outcome;
}

} // namespace novrix::sqllogic
