// `TQueryStatement`: one SQL text (a single statement or a script of statements separated by ";") bound to one
// open data directory; the only entry into the SQL engine. The owner creates it on a directory, sets the row limit,
// the live-result request and the callbacks, prepares the text once and executes it as often as it likes, passing
// parameter values each time.
//
// The statement owns its tokenizer (one `TExpressionParser` for the whole text, sub-selects included), its parsed
// queries (the master query of the current statement first) and the list of the current statement's "?"
// parameter tokens, which refers to tokens of the queries' trees. It registers with its directory for its whole
// life; a directory that goes first tells the statement, which then drops its queries and raises 0x2205. One thread
// at a time: the thread of the directory's session. On a directory of a remote session the statement parses
// nothing itself: it owns a `TRemoteStatement` (remote_statement.h), to which it forwards preparing, executing,
// saving and freeing; the server runs the text and the result is a remote cursor.
//
// Parameters: the k-th value given to `ExecuteStatement` binds the k-th "?" of the whole text, also in the later
// statements of a script (parameter_set.h builds the definitions and the value buffer). Executing a script runs it
// whole from its first statement, also when it has run before. Invariants: after a failed preparation the statement
// holds no query and no parameter token and refuses to execute until prepared again; `RowsAffected` and
// `ExecutionTime` describe the last execution.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/remote_link.h"
#include "engine/expr/exp_parser.h"
#include "engine/storage/field_definition.h"

namespace novrix {

class TDataCursor;
class TDataQuery;
class TDataSession;
class TQueryStatement;
class TRemoteStatement;
class TSourceReadLocks;

// Callbacks of the host: each receives its user data and the statement first.
using TQueryPasswordCallback = bool (*)(std::uintptr_t userData, TQueryStatement& statement);
using TQueryProgressCallback = bool (*)(std::uintptr_t userData, TQueryStatement& statement,
                                        std::uint16_t percentDone, bool& abort);
using TQueryStatementCallback = bool (*)(std::uintptr_t userData, TQueryStatement& statement, std::uint8_t kind,
                                         bool resultIsLive, bool resultOnSource, bool selectAll);
using TSaveProgressCallback = bool (*)(std::uintptr_t userData, TQueryStatement& statement,
                                       std::uint16_t percentDone);

// The most parameter definitions one execution takes.
inline constexpr std::uint16_t kMaxStatementParameters = 1024;

class TQueryStatement final : public TExpressionStatement, public TDirectoryClient {
public:
  explicit TQueryStatement(TDataDirectory& directory);
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  // Raises 0x2205 once the directory has been freed under the statement.
  TDataDirectory& Directory() const;
  // The directory's session, which outlives the directory: also there while the directory goes.
  TDataSession& GetDataSession() const { return session_; }
  // The server's handle of a statement of a remote session; 0 on a local one.
  std::uint32_t GetRemoteHandle() const;
  std::uint16_t GetProgressPercent() const;

  // --- Settings ---
  bool RequestLive = false;
  // -1 (the start value) returns every row; 0 returns none.
  void SetMaxNumOfRows(std::int32_t rows);
  std::int32_t MaxNumOfRows() const { return maxNumOfRows_; }
  void SetPasswordCallback(std::uintptr_t userData, TQueryPasswordCallback function);
  void SetQueryProgressCallback(std::uintptr_t userData, TQueryProgressCallback function);
  void SetQueryStatementCallback(std::uintptr_t userData, TQueryStatementCallback function);
  void SetSaveProgressCallback(std::uintptr_t userData, TSaveProgressCallback function);

  // --- Preparing and executing ---
  // Parses the first statement of the text and prepares its queries. On failure the statement is unprepared.
  void PrepareStatement(std::string_view text);
  bool Prepared() const { return prepared_; }
  // Parses the first statement of the text without preparing it, and then the next statement of the text each
  // call (false at its end): the query model of each statement for tools and tests. The statement stays
  // unprepared.
  void ParseStatement(std::string_view text);
  bool ParseNextStatement();
  // Binds parameter definition i (a field definition image: type at 84, subtype 85, physical size 88, physical
  // decimals 89, the slot's offset in `buffer` at 90) to the i-th "?" and runs the text. Each slot is a flag byte
  // (1 value, 0 NULL) and the value in record form; a BLOB slot holds a u32 length and a pointer-sized reference to
  // the bytes. At most 1024 definitions; every slot must lie inside `buffer` and every string end within its size,
  // else 11949 before anything runs. `cursor` receives the result cursor of a SELECT, nullptr otherwise.
  void ExecuteStatement(TDataCursor*& cursor, std::uint16_t count, std::span<const TFieldImage* const> definitions,
                        std::span<const std::uint8_t> buffer, bool reportProgress);

  // --- Results ---
  std::uint8_t StatementKind() const { return statementKind_; }
  bool ResultIsLive() const { return resultIsLive_; }
  bool ResultOnSource() const { return resultOnSource_; }
  bool SelectAll() const { return selectAll_; }
  std::uint32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  bool InScript() const { return inScript_; }
  // The master query's result cursor, or nullptr.
  TDataCursor* GetResultTable() const;
  // Copies the rows of the current result into a new table `tableName` of `database` (a folder, "Memory" for the
  // in-memory database, empty for the statement's own directory), without index definitions; nothing without a
  // result. A local statement saves without progress reports; `reportProgress` is for a server.
  void SaveResultToTable(std::string_view database, std::string_view tableName, bool reportProgress);

  // --- Queries ---
  // Appends a query to the list (the first becomes the master query) and returns its index.
  std::size_t AddDataQuery(std::unique_ptr<TDataQuery> query);
  void MoveDataQuery(std::size_t from, std::size_t to);
  TDataQuery* MasterQuery() const;
  std::span<const std::unique_ptr<TDataQuery>> Queries() const { return queries_; }
  TExpressionParser& Parser() { return parser_; }
  // The parameter tokens of the current statement, in text order.
  std::span<TExpToken* const> ParameterTokens() const { return parameters_; }
  // The "?" tokens of the text's earlier statements.
  std::size_t ParameterBase() const { return parameterBase_; }
  // Queries being parsed inside each other; the parser bounds it.
  int& QueryParseDepth() { return queryParseDepth_; }

  // --- Callbacks ---
  // The password callback's answer; false without one.
  bool AskForPassword();
  // Gives back the read locks of the running reads first: the program may write to the tables they lock.
  void DoQueryProgress(std::uint16_t percent, bool& abort);
  void DoSaveProgress(std::uint16_t percent);
  // The read locks of the SELECT reads running now (source_table.h), innermost last.
  void AddReadLocks(TSourceReadLocks& locks) { readLocks_.push_back(&locks); }
  void RemoveReadLocks(const TSourceReadLocks& locks) noexcept;

  // TExpressionStatement.
  void AddParameter(TExpToken& parameter) override;
  void ParseSubSelect(TExpressionParser& parser, TExpToken& node) override;
  // TDirectoryClient.
  void CheckCallbacks(std::uintptr_t value) override;
  void DirectoryClosing() override;

private:
  // The remote form of the operations.
  friend class TRemoteStatement;

  template <class Function>
  struct Callback {
    std::uintptr_t UserData = 0;
    Function Call = nullptr;
  };
  struct TParameterValues {
    std::span<const TFieldImage* const> Definitions;
    std::span<const std::uint8_t> Buffer;
  };

  void CheckLocal() const;
  void ParseMasterQuery();
  // Runs the body; when it raises, the statement lets go of its queries and parameter tokens first.
  template <class Body>
  void DiscardingOnFailure(Body body);
  void FreeQueries();
  // Parses the statement at the tokenizer's position into a fresh master query and prepares it.
  void ParseAndPrepareNext();
  void PrepareQueries();
  void ExecuteQueries(TDataCursor*& cursor);
  void BindParameters(const TParameterValues& values);
  void RunScript(TDataCursor*& cursor, const TParameterValues& values);
  void RestartText();

  TDataDirectory* directory_;
  TDataSession& session_;
  std::unique_ptr<TRemoteStatement> remote_;
  TExpressionParser parser_;
  String text_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
  std::vector<TExpToken*> parameters_;
  std::vector<TSourceReadLocks*> readLocks_;
  std::size_t parameterBase_ = 0; // "?" tokens of the statements before the current one
  Callback<TQueryPasswordCallback> password_;
  Callback<TQueryProgressCallback> progress_;
  Callback<TQueryStatementCallback> statementDone_;
  Callback<TSaveProgressCallback> saveProgress_;
  std::uint8_t statementKind_ = 0;
  double executionTime_ = 0;
  std::int32_t maxNumOfRows_ = -1;
  bool resultIsLive_ = false;
  bool resultOnSource_ = false;
  bool selectAll_ = false;
  std::uint32_t rowsAffected_ = 0;
  bool inScript_ = false;
  bool prepared_ = false;
  bool advanced_ = false; // a later statement of the script has been parsed
  int queryParseDepth_ = 0;
};

} // namespace novrix
