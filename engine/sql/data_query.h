// The query model: one parsed SQL statement (`TDataQuery`) with the elements that hang from it (result, target and
// ordering columns, values, join expressions), the recursive-descent parser that fills it from the statement's
// tokenizer, name resolution of column references, and the preparation and execution of the statement kinds the
// engine runs here (INSERT ... VALUES, CREATE TABLE, DROP TABLE, CREATE INDEX, DROP INDEX and the three transaction
// statements, and UPDATE, DELETE, INSERT ... SELECT and SELECT over joined tables with the join planning, aggregates,
// grouping, DISTINCT, UNION and IN sub-selects); ALTER TABLE restructures its table.
//
// Every query belongs to one `TQueryStatement` and sits in its query list (master first, then UNION parts and
// sub-selects); only that list owns queries. A query owns its element lists, its source tables (and their cursors)
// and its expression trees. Column tokens refer to source tables (`SourceTable`) and sub-select tokens to queries
// (`SubSelectQuery`); those are plain references into the same statement. One thread at a time: the thread of the
// statement's session.
//
// Invariants: after a successful preparation of an INSERT the target columns and the values have the same count
// and every target column names a physical field of the master source table; FROM positions count 1, 2, ... over
// the whole statement; no two source tables of a query share a correlation name (case ignored).
// A parsed table definition has at most 1024 columns, at most 16 columns per index and DEFAULT, MIN and MAX texts
// of at most 50 characters; a prepared definition statement has its target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/table_structure.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter_build.h"
#include "engine/sql/result_copy.h"
#include "engine/sql/source_table.h"
#include "engine/sql/table_target.h"
#include "engine/support/word_lists.h"

namespace novrix {

class TQueryStatement;
class TDataCursor;
class TDataDirectory;

// Statement kinds: the number in the query's kind byte.
inline constexpr std::uint8_t kStatementUnknown = 0;
inline constexpr std::uint8_t kStatementSelect = 1;
inline constexpr std::uint8_t kStatementInsert = 2;
inline constexpr std::uint8_t kStatementUpdate = 3;
inline constexpr std::uint8_t kStatementDelete = 4;
inline constexpr std::uint8_t kStatementCreateTable = 5;
inline constexpr std::uint8_t kStatementAlterTable = 6;
inline constexpr std::uint8_t kStatementDropTable = 7;
inline constexpr std::uint8_t kStatementCreateIndex = 8;
inline constexpr std::uint8_t kStatementDropIndex = 9;
inline constexpr std::uint8_t kStatementStartTransaction = 10;
inline constexpr std::uint8_t kStatementRollback = 11;
inline constexpr std::uint8_t kStatementCommit = 12;

// The most tables one query may name (its FROM list and joins, the target of INSERT, UPDATE or DELETE included); one
// more is refused with NOVRIX_SQLPARSE before anything is opened. The nested-loop reads and the join planner grow
// with the chain far faster than linearly.
inline constexpr std::size_t kMaxSourceTables = 64;

// "SELECT", "INSERT", ..., "COMMIT"; "UNKNOWN" for any other number.
String InternalStatementTypeToString(std::uint8_t kind);

// Test only: while set, a WHERE condition an index can answer is dropped instead of becoming a cursor filter. The
// conformance checks set it to show that they notice a broken index path; nothing else may.
void SetIndexPathBrokenForTesting(bool broken);

enum class TResultCalculation : std::uint8_t { rcNone, rcSum, rcRunSum, rcMin, rcMax, rcAvg, rcCount };
enum class TUnionType : std::uint8_t { utUnion, utUnionAll };

struct TResultField {
  TShortName ColumnName;
  TShortName CorrelationName;
  TShortName ResultName; // the alias, or the column's own name
  bool GeneratedName = true;
  bool IsExpression = false;
  TResultCalculation Calculation = TResultCalculation::rcNone;
  String ExpressionText;
  TExpTree Expression;
  // Stores the column name; the first name that is not "*" also becomes the result name.
  void SetFieldName(std::string_view name);
};

struct TOrderByField {
  TShortName ColumnName;
  TShortName CorrelationName;
  std::uint16_t ColumnNumber = 0; // 0 when a name was given
  bool Descending = false;
};

struct TGroupByField {
  TShortName ColumnName;
  TShortName CorrelationName;
  std::uint16_t ColumnNumber = 0;
};

struct TUpdateField {
  TShortName ColumnName;
  TShortName CorrelationName;
  TShortName FieldName;
  String ExpressionText;
  TExpTree Column;
  // Filled while preparing.
  TSourceTable* Table = nullptr;
  std::uint16_t FieldNumber = 0;
  std::uint8_t FieldType = 0;
  std::uint8_t SubType = 0;
  std::uint8_t Size = 0; // declared
  std::uint8_t PhysicalSize = 0;
  std::uint8_t Decimals = 0;
};

struct TUpdateValue {
  String Text;
  TExpTree Value;
};

struct TJoinExpression {
  TJoinType JoinType = TJoinType::jtNone;
  TSourceTable* Target = nullptr;
  TExpTree Condition;
};

// The most columns a table and a key may have: the sizes of the engine's definition arrays.
inline constexpr std::size_t kMaxCreateColumns = 1024;
inline constexpr std::size_t kMaxIndexColumns = 16;
// The longest DEFAULT, MIN and MAX expression a field definition holds.
inline constexpr std::size_t kMaxColumnExpression = 50;

enum class TAlteration : std::uint8_t { None, Add, Redefine, Drop };

// A column of CREATE TABLE or ALTER TABLE. Only what the statement gave is marked given.
struct TCreateField {
  TShortName Name;    // the (old) name
  TShortName NewName; // REDEFINE with a second name
  std::uint8_t FieldType = 0; // 0: no type given
  std::uint8_t SubType = 0;
  std::uint8_t Size = 0; // declared
  std::uint8_t Decimals = 0;
  TShortName Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  std::uint8_t CharCase = 0; // 0 no change, 1 lower, 2 upper
  bool CharCaseGiven = false;
  String MinValue;
  bool MinGiven = false;
  String MaxValue;
  bool MaxGiven = false;
  String DefaultValue;
  bool DefaultGiven = false;
  TAlteration Alteration = TAlteration::None;
  std::uint16_t At = 0; // 0: no position
};

// A primary key, a CREATE INDEX index or the text index, with its column names in key order.
struct TCreateIndex {
  TShortName Name;
  std::vector<String> ColumnNames;
  bool Descending = false;
  bool Unique = false;
  bool NoCase = false;
  std::uint8_t Compression = 0; // 0 none, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  TAlteration Alteration = TAlteration::None;
};

// What a result column computes and where its hidden companions stand in the result table (field numbers; 0 none).
struct TResultColumn {
  TResultCalculation Calculation = TResultCalculation::rcNone;
  bool CountAll = false;          // COUNT(*)
  bool Plain = false;             // copies its source field's definition
  const TExpToken* Source = nullptr; // the select-list tree of the column (an aggregate's call)
  std::uint8_t InputType = 0;
  std::uint16_t AvgCountField = 0; // AVG: the values counted
  std::uint16_t AvgSumField = 0;   // AVG: their sum as a float
  // A plain column of a stored non-BLOB field: the field as the source table's record buffer holds it, copied into
  // a result field of the same type without evaluating the column's tree.
  TSourceTable* CopyTable = nullptr;
  TFieldDefinition CopyField;
};

// How a statement's typing of a tree depends on its parameters: through their values' types alone (kept while those
// stay), or through the values themselves.
enum class TParameterTyping { ByType, ByValue };
// Whether typing the tree may give another answer at the next execution over the same tables' definitions: a
// sub-select's and a user function's types are decided at each execution, a parameter is read by value (`ByValue`,
// or inside a function, which may read it at typing: ROUND's places, a table name).
bool TypedAtEachExecution(const TExpToken* token, TParameterTyping parameters, bool inFunction = false);

class TDataQuery final : public TExpressionOwner,
                         public TExpressionSubSelect,
                         public TVerifyFieldCallback,
                         public TFieldCallback {
public:
  explicit TDataQuery(TQueryStatement& statement);
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  TQueryStatement& Statement() const { return statement_; }

  // --- Parsing ---
  // Parses one statement from the statement's tokenizer, starting at its current token. A query already executed is
  // left as it is. Errors are 11949 with the message in the free-text context.
  void ParseQuery(bool subSelect, bool unionPart, TDataQuery* unionParent);

  // --- Preparing and executing ---
  void PrepareQuery();
  // `cursor` receives the result cursor of a SELECT, nullptr otherwise.
  void ExecuteQuery(TDataCursor*& cursor);
  // Raises the session's rights check for the statement kind on the directory.
  void CheckResultRights(TDataDirectory& directory);

  // --- Name resolution ---
  // The first source table (empty name), or the first whose correlation name equals the name.
  TSourceTable* FindSourceTable(std::string_view correlationName) const;
  // The source table a column reference means, with the column's physical field number; nullptr when none.
  TSourceTable* FindSourceTableForField(std::string_view correlationName, std::string_view fieldName,
                                        std::uint16_t& fieldNumber) const;
  // Raises "Duplicate table correlation name ..." when another source table than `table` has the name.
  void CheckForDuplicateSourceTable(std::string_view correlationName, const TSourceTable* table) const;
  TSourceTable* GetMasterSourceTable() const;

  // TVerifyFieldCallback: binds a column token to a source table's physical field.
  bool VerifyFieldData(TExpToken& column) override;
  // TFieldCallback: the column's value from its source table's record buffer.
  bool EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) override;
  std::optional<bool> FieldIsNull(std::span<const std::uint8_t> record, const TExpToken& column) override;
  // TExpressionOwner.
  TExpressionSource* AddFunctionTable(std::string_view tableName) override;
  // TExpressionSubSelect.
  std::size_t GetResultColumnCount() const override { return ResultFields.size(); }
  bool VerifySubSelectFieldData(TExpToken& subSelect) override;
  void BuildSubSelectFilter(TExpToken& comparison) override;
  std::int32_t GetRecordCount() override;

  // --- Identity ---
  bool Executed = false;
  bool SubSelect = false;
  std::uint8_t StatementKind = kStatementUnknown;
  bool Parenthesised = false;
  double ExecutionTime = 0;
  bool SourceWrite = false;
  bool RequestLive = false; // set by the expression parser's sub-selects
  std::int32_t RowsAffected = 0;
  std::int32_t RowLimit = -1;

  // --- SELECT ---
  bool Distinct = false;
  bool HasAverage = false;
  bool HasCalculatedColumns = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool OrderByNoCase = false;
  bool HasGroupBy = false;
  bool WithLocks = false;
  bool InMemoryTarget = false;
  bool InsertSelect = false;
  bool SelectAll = false;
  TDataQuery* InsertSubSelect = nullptr;
  bool IsInsertSource = false; // the sub-select of an INSERT ... SELECT
  std::vector<TOrderByField> OrderByFields;
  std::vector<TGroupByField> GroupByFields;

  // --- UNION ---
  bool UnionPart = false;
  bool HasUnion = false;
  TUnionType UnionType = TUnionType::utUnionAll;
  TDataQuery* NextUnionQuery = nullptr;
  TDataQuery* UnionParent = nullptr;

  // --- Names and options ---
  TShortName TargetName;
  bool Encrypted = false;
  bool EncryptedGiven = false;
  TShortName Password;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  bool LanguageGiven = false;
  bool SortGiven = false;
  bool NoAutoInc = false;
  std::int32_t CommitInterval = 0;
  bool CommitIntervalGiven = false;
  bool Flush = false;
  std::int32_t Top = -1;

  // --- Table definitions (CREATE, ALTER, DROP) ---
  bool IfExists = false;
  bool IfNotExists = false;
  TShortName IndexName; // DROP INDEX
  std::uint16_t BlobBlockSize = 512;
  bool BlobBlockSizeGiven = false;
  TShortName Description;
  bool DescriptionGiven = false;
  std::uint16_t UserMajorVersion = 1;
  bool UserMajorVersionGiven = false;
  std::uint16_t UserMinorVersion = 0;
  bool UserMinorVersionGiven = false;
  std::int32_t LastAutoInc = -1; // -1 keeps the sequence
  bool NoBackup = false;
  std::vector<TCreateField> CreateFields;
  std::vector<TCreateIndex> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  std::vector<String> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  // The table a definition statement names, placed while preparing.
  std::unique_ptr<TTableTarget> Target;
  // The result table of the last SELECT execution, open; deleted when the query goes or executes again, except a
  // temporary result in memory, which the next execution with the same columns empties and fills again.
  std::unique_ptr<TTableTarget> Result;
  // Per result column ("*" expanded) the typed tree read and the result field written; built at an execution and kept
  // for the next while every table the columns read has the same field definitions (resultColumnsStamp_). The
  // trees of the columns "*" stands for are owned here, the others belong to their result fields.
  std::vector<TExpTree> ResultTokens;
  std::vector<TExpToken*> ResultValues;
  std::vector<TUpdateField> ResultTargets;

  // --- Lists and trees ---
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TSourceTable>> ExtraTables;
  std::vector<TJoinExpression> JoinExpressions;
  std::vector<TResultField> ResultFields;
  std::vector<TUpdateField> UpdateFields;
  std::vector<TUpdateValue> UpdateValues;
  TExpTree Where;
  TExpTree Having;
  // The WHERE conditions no index helps with, tested on each row read; rebuilt at every execution.
  TExpTree TempScan;

  // --- Joins ---
  // The WHERE pieces over several tables that no join carries, tested on each joined row; built while preparing.
  TExpTree Scan;
  // Whether a real join (of the type, when given) other than `excluded` leads to the table.
  bool IsTargetOfJoin(const TJoin* excluded, const TSourceTable& table, std::optional<TJoinType> type) const;
  // Whether a left outer join on the way from the driver to the table can stand the table at its end (a null row):
  // conditions on such a table are tested on the joined row, never moved into its filter or join. `planned` leaves
  // out the provisional joins that chain the FROM tables while planning.
  bool MayReadAsNull(const TSourceTable& table, bool planned) const;
  // The table whose rows an UPDATE or DELETE changes: the first of its FROM list.
  TSourceTable* GetChangeTargetTable() const;
  std::vector<TSourceTable*> SourceTablesInFromOrder() const;

private:
  // Parser (sql_parser.cpp).
  TExpressionParser& Parser() const;
  void InitializeQuery();
  [[noreturn]] void RaiseFound(std::string_view prefix) const;
  [[noreturn]] void Raise(std::string_view message) const;
  bool IsSymbol(std::string_view keyword) const;
  bool IsSymbolIn(std::span<const std::string_view> keywords) const;
  bool IsSymbolIn(std::initializer_list<std::string_view> keywords) const;
  bool FullJoinFollows();
  bool IsName() const;
  // Consumes the keyword when it is the current token.
  bool TakeSymbol(std::string_view keyword);
  void ParseTerm();
  void ParseSelectQuery();
  void ParseSelectColumn();
  void ParseInto();
  void ParseFromList(std::span<const std::string_view> aliasStops, bool updateTarget);
  TSourceTable& ParseTableReference(std::span<const std::string_view> aliasStops, int& openParens,
                                    bool updateTarget);
  String ParseTableName(std::string_view expected);
  void ParseJoins(int& openParens);
  void ParseWhere(bool allowSubSelects);
  void ParseGroupBy();
  void ParseOrderBy();
  void ParseSelectExtensions();
  void ParseLanguage();
  void ParseEncrypted();
  void ParseUnion();
  void ParseInsertQuery();
  void ParseUpdateQuery();
  void ParseDeleteQuery();
  void ParseCommitInterval();
  void ParseTransaction();
  TExpTree ParseHook(std::string_view subject, int level, TParseOptions options, std::string_view empty);
  TSourceTable& AddSourceTable(String name, bool inMemory);
  void AddUpdateColumn(TExpTree column, String text);
  void ParseUpdateValue();
  // Table definitions (ddl_parser.cpp).
  void InitializeDefinitions();
  void ParseIfExists(bool notExists);
  void ParseTargetName(std::string_view expected);
  void ParseCreateTableQuery();
  void ParseCreateIndexQuery();
  void ParseAlterTableQuery();
  void ParseAlteration();
  void ParseDropTableQuery();
  void ParseDropIndexQuery();
  void ParseCreateColumn(TCreateField& field, bool typeRequired);
  void ParseColumnOptions(TCreateField& field, bool withPosition);
  String ParseColumnExpression(std::string_view keywords, std::string_view what);
  TCreateIndex& ParsePrimaryKey(TAlteration alteration);
  void ParseIndexAttributes(TCreateIndex& index);
  void ParseIndexFields(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index);
  void ParseIndexCompression(TCreateIndex& index);
  void ParseTableOptions(bool alter);
  void ParseTextIndex();
  String ParseTextExpression(std::string_view subject, std::string_view empty);
  void ParseBlobBlockSize();
  void ParseUserVersion();
  void ParseLastAutoInc();

  // Preparing and executing (query_execute.cpp, data_change.cpp).
  void OpenSourceTables();
  void OpenExtraTables();
  void InitializeSourceRecordBuffers();
  void ResetAllSourceFilters();
  void DropCursorFilters(TSourceTable& table);
  void VerifyUpdateFields(bool isInsert);
  void AddAllUpdateFields(TSourceTable& table);
  void VerifyUpdateValues(bool bound);
  void ExecuteInsertQuery();
  // Appends the record after `fill` wrote its values; a record that is not written leaves no BLOB value open.
  void AppendFilledRecord(TDataCursor& cursor, std::span<std::uint8_t> record, const std::function<void()>& fill,
                          bool reposition = true);
  void WriteValue(const TUpdateField& field, const TExpToken& value, TDataCursor& cursor,
                  std::span<std::uint8_t> record, std::string_view valueText);
  void WriteBlobValue(const TUpdateField& field, const TExpToken& value, TDataCursor& cursor,
                      std::span<std::uint8_t> record);
  void ExecuteTransaction();
  [[noreturn]] void RaiseNotYetExecutable() const;
  // UPDATE and DELETE (data_change.cpp).
  void CheckCommitInterval() const;
  std::int32_t GetCommitInterval(TDataCursor& cursor) const;
  void ExecuteChangeQuery(const std::function<void(TDataCursor&, std::span<std::uint8_t>)>& change);
  void ExecuteUpdateQuery();
  void ExecuteDeleteQuery();
  // WHERE filters (where_filters.cpp).
  // Types the tree with its columns bound to the source tables; errors end with the clause's text.
  void VerifyColumnExpression(TExpToken& token, std::string_view clause);
  void VerifyWhereExpression();
  void EvaluateWhereExpression(bool firstPass);
  void BuildWhereFilter(bool firstPass, const TExpToken& piece, TSourceTable& table);
  TFilterBuildOptions WhereBuildOptions();
  void InstallWhereFilter(TDataCursor& cursor, TExpTree expression);
  // The expression as the cursor's filter where the cursor can use it as one; otherwise tested on each row read.
  void FilterOrTestPerRow(TDataCursor& cursor, TExpTree expression);
  // A SELECT's table whose WHERE piece holds "column = constant" for a unique index of that column is read by one
  // seek of that key instead of a filter: chosen in the first pass (no other filter on the table yet), kept after
  // the join order is chosen only by the driving table, whose other conjuncts are then tested per row. A table
  // that does not keep it takes the piece's filter instead.
  bool SeekWhere(const TExpToken& piece, TSourceTable& table, const TFilterBuildOptions& build);
  void SettleWhereSeek(TSourceTable& table, bool keep);
  void SettleWhereSeeks();
  // A SELECT whose driving table reads along the unique index of its ORDER BY (ReadInIndexOrder) takes the WHERE
  // piece's comparisons of that index's first column with constants as the key range between their bounds (the
  // cursor's range, no bitmap) instead of a filter; the piece's other conjuncts become the filter or per-row test
  // they would have been. Chosen in the first pass; the range goes onto the cursor when it is set to the index.
  bool RangeWhere(const TExpToken& piece, TSourceTable& table, const TFilterBuildOptions& build);
  // Narrows `bounds` (with `first` set to them) to the keys the comparison lets through, for the cursor standing on
  // the index; false, with nothing changed, when the comparison is no range of that index's first column.
  static bool NarrowKeyRange(const TExpToken& comparison, const TSourceTable& table, TSeekBounds& bounds, bool first);
  // The range not taken after all: the piece becomes the filter it would have been.
  void DropWhereRange(TSourceTable& table);
  // Whether the table's cursor stands on the index its seek (of the WHERE condition or of a join) took last time,
  // so that the start of the execution leaves it there; and, once the seeks are settled, every other cursor put
  // back to physical order.
  bool KeepsSeekIndex(const TSourceTable& table) const;
  void PutUnseekedInPhysicalOrder();
  // The rows the cursor's filters let through, 1 for a table read by one seek.
  static std::int32_t FilteredRecordCount(const TSourceTable& table);
  void AddTempScanTokens(TExpTree piece);
  // A live result's cursor knows its fields by their places in the select list: the filter's columns renumbered to
  // those places; false (the tree half renumbered) when it tests a column the select list does not hold.
  bool RenumberToLiveColumns(TExpToken& token) const;
  bool EvaluateTempScanExpression();
  // --- Joins: the split of the WHERE tree, per-row tests and planning (where_filters.cpp, join_planner.cpp) ---
  void EvaluateNextWhereExpression(bool firstPass, const TExpToken& token);
  void AddScanTokens(TExpTree piece);
  bool EvaluateScanExpression();
  bool EvaluateRowTest(const TExpToken* test);
  // The per-row tests of the current joined row (pieces over several tables, pieces no filter may take).
  bool RowPassesTests();
  void VerifyBooleanExpression(TExpToken& token);
  void VerifyScanExpression();
  void VerifyJoins();
  // The WHERE tree, the per-row tests and the joins' conditions typed for this execution (or the last typing kept).
  void VerifyConditions();
  // Gives every comparison of two source tables' texts in the tree the collation it compares in (docs/sql.md).
  void MarkTextCollations(TExpToken* token);
  // The start of every execution that reads joined rows, up to the installed filters and the final join order.
  void StartJoinedRead();
  // Column references bound to their source tables where they name one; a WHERE column qualified by a name no
  // source table has raises.
  void BindFields(TExpToken* token, bool inWhere);
  // Preparing: default joins, JOIN ... ON, the WHERE comparisons between tables, the sort by join order.
  void PlanJoins();
  void SetupDefaultJoins();
  void SetupJoinExpressions();
  TSourceTable* GetJoinExpressionSourceTable(TExpToken& condition, const TSourceTable& target);
  // Whether every column of the condition is one of the table's (or it names none).
  bool NamesOnly(const TExpToken& condition, const TSourceTable& table) const;
  // The source table before the table in the FROM list and its joins; nullptr for the first.
  TSourceTable* PrecedingTable(const TSourceTable& table) const;
  void ReduceWhereExpression();
  bool ReduceNextWhereExpressionToken(TExpToken*& slot, TExpToken* parent);
  bool ReduceJoinComparison(TExpToken*& slot);
  static void ReverseJoin(TExpToken& token, TSourceTable*& left, TSourceTable*& right);
  bool ValidPathExists(const TSourceTable& from, const TSourceTable& to) const;
  void SortJoinOrders();
  void SetJoinOrders();
  void ReduceDefaultJoins();
  TSourceTable* GetParentTable(TJoinType type, const TSourceTable& table) const;
  const TSourceTable* GetInnerJoinDriverTable(const TSourceTable& table) const;
  TSourceTable* FindJoinCandidate() const;
  // Whether the table's place in the joins lets it become the driver when it has fewer records (FindJoinCandidate);
  // none may when the driver is settled whatever the tables hold.
  bool MayDriveJoins(const TSourceTable& table) const;
  bool DriverIsSettled() const;
  bool CanOptimizeJoins() const;
  void OptimizeJoins();
  void FlipJoins(TJoinType type, TSourceTable& table);
  void FlipJoin(TSourceTable& parent, TSourceTable& child, bool parentHasSeveralJoins);
  void FreeJoins() noexcept;
  // The joined rows, read through the driving (first) table of the list.
  bool FirstRecordRead();
  bool NextRecordRead();
  bool RefreshRecordRead();
  // Evaluation in the query's collation; `withFields` reads columns from the source tables' record buffers.
  TEvaluateContext EvaluationContext(bool withFields);
  // SELECT over one table (select_execute.cpp).
  void ExecuteSelectQuery(TDataCursor*& cursor);
  void BuildResultColumns();
  // Whether the columns of the last build still hold: every table has the definitions' generation it had then.
  bool ResultColumnsCurrent() const;
  // Whether every source table, then every function table, has the field definitions' generation `stamp` holds;
  // false for an empty stamp.
  bool FieldsStampsMatch(const std::vector<std::uint64_t>& stamp) const;
  // Those generations now; none when a table is not open here.
  void StampFields(std::vector<std::uint64_t>& stamp) const;
  // The packed type of each of the statement's parameter tokens as it stands now.
  void ParameterTypes(std::vector<std::uint64_t>& types) const;
  // Records those generations after a build; records none for a select list typed anew at each execution.
  void StampResultColumns();
  TTableStructure ResultStructure() const;
  void CreateResultTable(bool inMemory);
  // The result table of this execution: the last one emptied when it may serve again, else a new one.
  void ObtainResultTable(bool inMemory);
  // The result fields' sizes as the open result table gives them.
  void TakeResultFields();
  // Whether a temporary result begins in memory: INTO MEMORY, or a plain local result while the session keeps
  // results in memory.
  bool ResultStartsInMemory() const;
  void SpillResultTable();
  // Selects, for a SELECT whose ORDER BY a unique index of its driving table gives, that index on the table's cursor,
  // with the key range of the WHERE when RangeWhere took one. Joined tables are read inside each of the driver's rows
  // (join.cpp), so the rows of a join come in the driver's order too, those of one driver row together as a sort
  // keeps them (its ties stay in the order read); the driver must then be settled before the tables' counts are
  // known.
  bool ReadInIndexOrder();
  // The position of that index when the SELECT may read along it; kNoIndexPos otherwise.
  std::uint8_t IndexOrderPosition();
  void FreeResultTable() noexcept;
  // The next result row, filled from the current joined row: into the block of held rows when there is one, else
  // appended to the result through `record`.
  void CopyResultRow(TDataCursor& result, std::span<std::uint8_t> record);
  // A block of held rows for a temporary result in memory without BLOB columns; none for any other result.
  void StartRowBlock(TDataCursor& result);
  // Appends the held rows to the result (as one block when the result takes one).
  void AppendHeldRows(TDataCursor& result);
  std::vector<std::size_t> OrderByColumns() const;
  void SortResult(TDataCursor& result, std::span<const std::size_t> columns);
  // Table definitions (ddl_execute.cpp).
  void PrepareTableTarget();
  void ExecuteCreateTableQuery();
  void ExecuteDropTableQuery();
  void ExecuteCreateIndexQuery();
  void ExecuteDropIndexQuery();
  // ALTER TABLE: the table's columns, primary key and options changed as the statement says, then restructured.
  void ExecuteAlterTableQuery();
  void AlterColumns(std::vector<TFieldDefinition>& fields) const;
  void AlterPrimaryKey(std::span<const TFieldDefinition> fields, TIndexDefinition& primary, bool hasPrimary) const;
  static bool PasswordNeeded(std::uintptr_t userData, TDataCursor& cursor);

  TQueryStatement& statement_;
  std::uint16_t fromPosition_ = 0;

  // --- Results, grouping, UNION and INSERT ... SELECT (select_group.cpp, select_union.cpp) ---
public:
  // Per result column what it computes; parallel to ResultTargets.
  std::vector<TResultColumn> ResultColumns;
  // Every column an aggregate or an expression without columns: the whole result is one row.
  bool SingleRow = false;
  // Set before a grouping pass; the first group callback of the pass clears it.
  bool GroupingPass = false;
  // The sub-select's result column that the last BuildSubSelectFilter compared, and the value it compared with.
  TExpTree SubSelectValue;
  bool SubSelectValueNull = false;
  // Group callbacks of the record sort (the query is the user data).
  bool GroupRecords(bool startsGroup, std::span<std::uint8_t> record, std::span<std::uint8_t> group);
  void AverageRecords(std::span<std::uint8_t> group);
  bool HavingRecords(std::span<std::uint8_t> group);
  // Merges the UNION parts behind this query into its result, from the last part on.
  void ExecuteUnionMerge();
  // Sorts the result by ORDER BY unless the grouping sort already did, or the rows were read in its order and none
  // was added to the result since (`rowsAdded`, a row appended after the execution).
  void ExecuteOrderBy(bool rowsAdded = false);
  // TOP over a merged UNION without ORDER BY: the first rows of the result as the merge left them.
  void CutUnionAtTop();
  // The result is the source table's own cursor, filtered, in the order of LiveIndexPos, showing the result columns.
  bool LiveResult = false;
  std::uint8_t LiveIndexPos = 255;
  // The rows of the last SELECT were read in the order of a unique index of the driving table that gives the ORDER
  // BY: nothing sorted.
  bool IndexOrdered = false;
  // The result column (0-based) a name means: a result name, or a plain column's field; ResultTargets.size() when
  // none.
  std::size_t FindResultColumn(std::string_view correlationName, std::string_view columnName) const;

private:
  void PrepareLiveResult();
  bool CheckForLiveOrderBy();
  void ExecuteLiveSelect(TDataCursor*& cursor);
  void CheckAggregateGrouping() const;
  std::vector<std::size_t> GroupByColumns() const;
  void CheckDistinctColumns() const;
  void AddHiddenColumns(TTableStructure& structure) const;
  void PopulateResultRecord(TDataCursor& result, std::span<std::uint8_t> record);
  // Marks the plain columns whose field is copied as stored (TResultColumn::CopyTable).
  void PrepareColumnCopies();
  // The copies of those columns worked out for the result cursor the rows go to (`copyPlan_`).
  void PrepareCopyPlan(TDataCursor& result);
  // The column's field copied into the record; false when the result field is of another type, which the column's
  // value then reaches through the evaluator's conversion.
  bool CopyColumnField(TDataCursor& result, const TResultColumn& column, const TUpdateField& target,
                       std::span<std::uint8_t> record);
  // Folds the current row into the group record of a single-row result; the first row starts it.
  void AccumulateSingleRow(TDataCursor& result, std::span<std::uint8_t> row, std::span<std::uint8_t> group,
                           bool first);
  // The single row of aggregates from the rows read (`rows` of them, accumulated into `group`).
  void AppendSingleRow(TDataCursor& result, std::span<std::uint8_t> group, std::int32_t rows);
  void ExecuteGrouping(TDataCursor& result);
  void ReduceHavingExpression(TExpToken& token);
  void VerifyHavingExpression();
  bool OrderBySatisfiedByGrouping(std::span<const std::size_t> ordering) const;
  void ExecuteSubSelectInsertQuery();
  void ProcessSubSelectUpdateValues();
  void CheckUnionColumns() const;
  // The text result column `column` (0-based) was written as: its expression, or the field a "*" stands for.
  String ResultColumnText(std::size_t column) const;
  void ExecuteUnionGrouping(TDataCursor& result);
  // The context of the per-row evaluations of the read loop (result columns, row tests): the query's result slots.
  TEvaluateContext RowContext();
  std::vector<std::size_t> orderBy_;
  // The structure `Result` was created with while it is a temporary result in memory that may serve again; the
  // structure of the result columns while they are kept (resultColumnsKept_).
  std::unique_ptr<TTableStructure> keptResult_;
  // The field definitions' generations of the source tables, then the function tables, that the result columns were
  // built from; empty while the next execution must build them (none built yet, a failed execution, a table not open
  // here, a select list with a parameter, a sub-select or a user function).
  std::vector<std::uint64_t> resultColumnsStamp_;
  // The field definitions' generations (as resultColumnsStamp_) and the statement's parameter types that the WHERE
  // tree and the joins' conditions were last typed with; no tables while the next execution must type them.
  struct TWhereStamp {
    std::vector<std::uint64_t> Tables;
    std::vector<std::uint64_t> Parameters;
  } whereStamp_;
  // The parameter types of this execution, compared with whereStamp_'s (kept to spare an allocation).
  std::vector<std::uint64_t> boundTypes_;
  // The execution's BuildResultColumns kept the last build's columns.
  bool resultColumnsKept_ = false;
  // The plain columns' stored copies for the result of this execution.
  TResultCopyPlan copyPlan_;
  // Result slots of the trees the read loop evaluates per row; forgotten when a read loop starts, since the trees
  // may have been rebuilt since the last one.
  TExpSlots rowSlots_;
  // Result rows filled and not yet appended, heldRows_ of them, each a whole record of the result, while
  // rowsInBlocks_; the buffer stays for the next execution.
  std::vector<std::uint8_t> rowBlock_;
  std::size_t heldRows_ = 0;
  bool rowsInBlocks_ = false;
};

} // namespace novrix
