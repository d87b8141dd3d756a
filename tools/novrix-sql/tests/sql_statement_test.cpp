// Statements: the row limit, parameter binding and its checks, the transaction statements, scripts, execution time,
// rights, the checks an INSERT ... VALUES passes while it is prepared, and the result of a SELECT executed again.
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/table_structure.h"
#include "engine/expr/exp_values.h"
#include "engine/errors/last_error.h"
#include "engine/sql/parameter_set.h"
#include "platform/rtl/clock.h"
#include "tools/novrix-sql/sql_driver.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

using SqlStatement = SqlFixture;

// The call log insert with quoted column names and a line break before VALUES. The prepare cases
// below expect it to pass without error, next to statements that write the same columns unquoted.
constexpr const char* kCallInsert =
    "insert into qvlog (\"date\", \"name\", \"number\", \"rings\", \"call_params\")\nvalues (?, ?, ?, ?, ?)";

// Appends the zero that ends a string parameter, so the bytes are one longer than the length given
// beside them: "Smith" is passed with length 5 and takes 6 bytes.
std::vector<std::uint8_t> Text(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Gives a view of the value's own memory in the machine's byte order, not a copy. The value must
// outlive the view, which is why the tests keep their numbers in named locals.
template <class T>
std::span<const std::uint8_t> Bytes(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

// Executes and ignores what the execution raises: these cases look at what was bound or checked before.
void ExecuteIgnoringErrors(TQueryStatement& statement, std::uint16_t count,
                           std::span<const TFieldImage* const> definitions, std::span<const std::uint8_t> buffer) {
  // The result cursor is dropped on return; callers look at the statement's tokens instead. An
  // exception of another type than the engine's still leaves this function and fails the test.
  TDataCursor* cursor = nullptr;
  try {
    statement.ExecuteStatement(cursor, count, definitions, buffer, false);
  } catch (const ENOVRIXEngineError&) {
  }
}

// A limit of -1 stands for none, so 0 is a real limit. The test gives the limit both after and
// before preparing, as it has to reach the query either way.
TEST_F(SqlStatement, RowLimitIsUnsetUntilGivenAndOnlyLimitsSelects) {
  auto select = Statement();
  EXPECT_EQ(select->MaxNumOfRows(), -1);
  select->PrepareStatement("SELECT * FROM qvlog");
  EXPECT_EQ(select->MasterQuery()->RowLimit, -1);
  // Set after preparing, so the value must be passed on to the query that already exists.
  select->SetMaxNumOfRows(0);
  EXPECT_EQ(select->MasterQuery()->RowLimit, 0);

  auto limited = Statement();
  limited->SetMaxNumOfRows(5);
  limited->PrepareStatement("SELECT * FROM qvlog");
  EXPECT_EQ(limited->MasterQuery()->RowLimit, 5);
  // The same limit of 5 given before a DELETE must leave its query at -1, or the statement would
  // remove part of the rows.
  auto remove = Statement();
  remove->SetMaxNumOfRows(5);
  remove->PrepareStatement("DELETE FROM qvlog");
  EXPECT_EQ(remove->MasterQuery()->RowLimit, -1);
}

// Three definitions meet two question marks. The first two bind by position and the third, "xyz",
// must be left over without raising an error that would stop the binding.
TEST_F(SqlStatement, ParametersBindInOrderAndExtraDefinitionsAreIgnored) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvlog (name, rings) VALUES (?, ?)");
  TParameterSet set;
  set.AddValue(1, 0, 5, 0, Text("Smith"));
  const std::uint16_t rings = 3;
  set.AddValue(12, 0, 0, 0, Bytes(rings));
  set.AddValue(1, 0, 3, 0, Text("xyz"));
  ExecuteIgnoringErrors(*statement, set.Count(), set.Definitions(), set.Buffer());
  // The tokens are read after the execution because that is when the values are bound. The size
  // check must come first, since both tokens are then indexed.
  const auto tokens = statement->ParameterTokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(GetTextValue(*tokens[0]), "Smith");
  EXPECT_EQ(tokens[0]->DataType, 1);
  // Five characters and the terminating zero.
  EXPECT_EQ(tokens[0]->DataSize, 6u);
  EXPECT_FALSE(tokens[0]->IsNull);
  EXPECT_EQ(GetIntegerValue(*tokens[1]), 3);
  EXPECT_EQ(tokens[1]->DataType, 12);
}

// Also when an earlier execution bound a value to the token: no value of another execution is written again.
TEST_F(SqlStatement, TokensWithoutADefinitionAreNull) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvlog (name, rings) VALUES (?, ?)");
  TParameterSet one;
  one.AddValue(1, 0, 5, 0, Text("Smith"));
  ExecuteIgnoringErrors(*statement, one.Count(), one.Definitions(), one.Buffer());
  // Fetched once and looked at again after two more executions: binding has to write to these same
  // tokens, not replace them.
  const auto tokens = statement->ParameterTokens();
  EXPECT_FALSE(tokens[0]->IsNull);
  // Without a definition the token is still a parameter, but null and with data type 0, so no type
  // is left to verify against.
  EXPECT_TRUE(tokens[1]->IsParameter);
  EXPECT_TRUE(tokens[1]->IsNull);
  EXPECT_EQ(tokens[1]->DataType, 0);
  TParameterSet two;
  two.AddValue(1, 0, 5, 0, Text("Jones"));
  const std::uint16_t rings = 4;
  two.AddValue(12, 0, 0, 0, Bytes(rings));
  ExecuteIgnoringErrors(*statement, two.Count(), two.Definitions(), two.Buffer());
  EXPECT_FALSE(tokens[1]->IsNull);
  // With a count of 0 both tokens must lose "Jones" and 4, which the execution before bound to
  // them.
  ExecuteIgnoringErrors(*statement, 0, {}, {});
  for (const TExpToken* token : tokens) {
    EXPECT_TRUE(token->IsNull);
    EXPECT_EQ(token->DataType, 0);
  }
}

// A value with parameters is typed by what is bound to them, at each execution.
TEST_F(SqlStatement, ValuesWithParametersAreVerifiedWithTheBoundTypes) {
  auto statement = Statement();
  // Preparing must succeed here, because the type of the sum is unknown until something is bound
  // to the question mark.
  statement->PrepareStatement("INSERT INTO qvlog (rings) VALUES (? + 1)");
  TParameterSet text;
  text.AddValue(1, 0, 1, 0, Text("x"));
  TDataCursor* cursor = nullptr;
  // Text plus 1 does not fit the numeric column, so the execution raises. The checks pin the error
  // code and the clause named in the message, not the full wording.
  const std::string error =
      ErrorOf([&] { statement->ExecuteStatement(cursor, text.Count(), text.Definitions(), text.Buffer(), false); });
  EXPECT_TRUE(error.starts_with("E11949 ")) << error;
  EXPECT_NE(error.find("insert values"), std::string::npos) << error;
}

TEST_F(SqlStatement, AZeroFlagBindsNullWhateverTheBytes) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvlog (name, rings) VALUES (?, ?)");
  TParameterSet set;
  set.AddValue(1, 0, 5, 0, Text("Smith"));
  const std::uint16_t rings = 7;
  set.AddValue(12, 0, 0, 0, Bytes(rings));
  // A copy of the parameter buffer, so that flags can be cleared while the definitions still
  // describe two filled slots.
  std::vector<std::uint8_t> buffer(set.Buffer().begin(), set.Buffer().end());
  // The byte before a value is its flag. The text bytes of "Smith" stay behind it, and the binding
  // must not pick them up.
  buffer[0] = 0;
  buffer[7] = 0; // the second slot follows the first's flag and six text bytes
  ExecuteIgnoringErrors(*statement, set.Count(), set.Definitions(), buffer);
  const auto tokens = statement->ParameterTokens();
  // Besides the null mark, the value bytes must read as zeros; otherwise "Smith" or 7 could still
  // be reached through a null token.
  for (const TExpToken* token : tokens) {
    EXPECT_TRUE(token->IsNull);
    for (std::uint8_t byte : token->Value()) EXPECT_EQ(byte, 0);
  }
}

TEST_F(SqlStatement, BlobParametersCarryTheirBytes) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvlog (name, number) VALUES (?, ?)");
  TParameterSet set;
  // The text is 48 characters plus 400 times 'm', 448 bytes in total.
  const std::string memo = "a memo longer than any string field could hold: " + std::string(400, 'm');
  // The terminating zero is not handed over. The token adds one itself, so its size is expected to
  // be 449 for 448 bytes.
  set.AddBlob(22, std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()));
  set.AddNullBlob(0);
  ExecuteIgnoringErrors(*statement, set.Count(), set.Definitions(), set.Buffer());
  const auto tokens = statement->ParameterTokens();
  // The token has the BLOB data type 3, and the 22 given to AddBlob arrives as its subtype.
  EXPECT_EQ(tokens[0]->DataType, 3);
  EXPECT_EQ(tokens[0]->SubType, 22);
  EXPECT_EQ(tokens[0]->DataSize, memo.size() + 1);
  EXPECT_EQ(GetTextValue(*tokens[0]), memo);
  EXPECT_TRUE(tokens[1]->IsNull);
}

// Bad parameter sets are refused before anything runs: nothing is read outside the buffer.
TEST_F(SqlStatement, BadParameterSetsAreRefusedBeforeAnythingRuns) {
  // A well-formed set of one string, whose slot is 7 bytes: the flag and "Smith" with its zero.
  // The faulty inputs that follow are mostly made from it by changing one thing.
  TParameterSet strings;
  strings.AddValue(1, 0, 5, 0, Text("Smith"));
  std::vector<std::uint8_t> unterminated(strings.Buffer().begin(), strings.Buffer().end());
  // Starts at byte 1 to keep the flag set; a cleared flag would make the value null and the
  // missing end of the string would not matter.
  std::fill(unterminated.begin() + 1, unterminated.end(), std::uint8_t{'x'});
  // Leaves 6 bytes for a slot of 7, so reading the whole value would run past the end.
  const std::vector<std::uint8_t> cut(strings.Buffer().begin(), strings.Buffer().end() - 1);
  // The same definition 1025 times, one more than allowed. The expected error is the one about the
  // count, although the buffer holds a single slot, so the count has to be checked before the
  // slots.
  std::vector<const TFieldImage*> many(1025, strings.Definitions()[0]);
  std::vector<std::uint8_t> strayBlob(1 + kBlobParameterSlotSize, 0);
  TParameterSet blobs;
  blobs.AddBlob(0, strayBlob);
  std::vector<std::uint8_t> blobBuffer(blobs.Buffer().begin(), blobs.Buffer().end());
  // Bytes 0 to 4 keep the flag and the length, so the slot still claims to hold data.
  std::fill(blobBuffer.begin() + 5, blobBuffer.end(), std::uint8_t{0}); // a length without its bytes
  const std::vector<const TFieldImage*> missing = {nullptr};

  // The spans own nothing: the sets and vectors built above must live until the loop has ended.
  struct Case {
    std::uint16_t Count;
    std::span<const TFieldImage* const> Definitions;
    std::span<const std::uint8_t> Buffer;
    const char* Error;
  };
  const Case cases[] = {
      {1025, many, strings.Buffer(), "E11949 1025 parameters given, at most 1024 are allowed"},
      {2, strings.Definitions(), strings.Buffer(), "E11949 2 parameters given with 1 definitions"},
      {1, strings.Definitions(), cut, "E11949 Parameter 1 lies outside the parameter buffer"},
      {1, strings.Definitions(), unterminated, "E11949 Parameter 1 is a string that does not end within its size"},
      {1, blobs.Definitions(), blobBuffer, "E11949 Parameter 1 is a BLOB without its bytes"},
      {1, missing, strings.Buffer(), "E11949 Parameter 1 has no definition"},
  };
  for (const Case& c : cases) {
    auto statement = Statement();
    // This statement has no parameters, yet the set given to it must be checked. It was chosen
    // because running it leaves a visible trace: an open transaction would show that the check
    // came too late.
    statement->PrepareStatement("START TRANSACTION");
    TDataCursor* cursor = nullptr;
    EXPECT_EQ(ErrorOf([&] { statement->ExecuteStatement(cursor, c.Count, c.Definitions, c.Buffer, false); }), c.Error);
    EXPECT_FALSE(directory->InTransaction()) << c.Error;
  }
}

TEST_F(SqlStatement, TransactionStatementsCheckTheDirectoryState) {
  // The directory's name is part of the expected messages and is also the table context of the
  // error.
  const std::string name = directory->GetProperDataDirectoryName();
  auto start = Statement();
  start->PrepareStatement("START TRANSACTION");
  Execute(*start);
  EXPECT_TRUE(directory->InTransaction());
  EXPECT_EQ(start->StatementKind(), kStatementStartTransaction);
  // Caught by hand because the error code and the contexts are checked one by one, while ErrorOf
  // gives just the message text. Without the failure after the call, a second start that raised
  // nothing would pass unnoticed.
  try {
    Execute(*start);
    ADD_FAILURE() << "a second start raised nothing";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 11949);
    EXPECT_EQ(error.TextContext(), "Transaction already in progress for database '" + name + "'");
    EXPECT_EQ(error.TableContext(), name);
  }
  auto commit = Statement();
  commit->PrepareStatement("COMMIT WORK FLUSH");
  Execute(*commit);
  EXPECT_FALSE(directory->InTransaction());
  // The commit above closed the transaction, so both ways of ending one must now be refused.
  for (const char* sql : {"COMMIT", "ROLLBACK WORK"}) {
    auto statement = Statement();
    statement->PrepareStatement(sql);
    EXPECT_EQ(ErrorOf([&] { Execute(*statement); }), "E11949 Transaction not in progress for database '" + name + "'");
  }
  // Prepares the statement object anew after its failed execution, this time with a closing
  // semicolon, which must not turn into an error.
  start->PrepareStatement("START TRANSACTION;");
  Execute(*start);
  auto rollback = Statement();
  rollback->PrepareStatement("ROLLBACK");
  Execute(*rollback);
  EXPECT_FALSE(directory->InTransaction());
}

// Executing a prepared script again runs it whole from its first statement.
TEST_F(SqlStatement, AScriptRunsWholeEachTime) {
  auto script = Statement();
  script->PrepareStatement("START TRANSACTION; COMMIT");
  // A run that went on from where the last one stopped would meet COMMIT with no transaction open
  // and raise. The kind read afterwards is that of the last statement run, so it is COMMIT, not
  // START TRANSACTION.
  for (int i = 0; i < 3; ++i) {
    Execute(*script);
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_TRUE(script->InScript());
    EXPECT_EQ(script->StatementKind(), kStatementCommit);
  }
}

TEST_F(SqlStatement, AnErrorStopsTheScriptAndItsTransactionStaysOpen) {
  auto script = Statement();
  script->PrepareStatement("START TRANSACTION; START TRANSACTION; ROLLBACK");
  // The first 46 characters end within the word "database", which keeps the directory's name out
  // of the comparison.
  EXPECT_EQ(ErrorOf([&] { Execute(*script); }).substr(0, 46), "E11949 Transaction already in progress for dat");
  // Still open, so the ROLLBACK in third place did not run. The test has to end the transaction
  // itself.
  EXPECT_TRUE(directory->InTransaction());
  directory->RollbackTransaction(false);
}

TEST_F(SqlStatement, AFaultyLaterStatementStopsTheScriptAndTheNextRunStartsOver) {
  auto script = Statement();
  // Preparing must not raise, although FROB is no statement: the error belongs to the execution,
  // after the first statement has run.
  script->PrepareStatement("START TRANSACTION; FROB; ROLLBACK");
  EXPECT_NE(ErrorOf([&] { Execute(*script); }), "");
  EXPECT_TRUE(directory->InTransaction());
  // Needed for the check after the second run. With the transaction left open, InTransaction would
  // be true even if that run had failed at once.
  directory->RollbackTransaction(false);
  EXPECT_NE(ErrorOf([&] { Execute(*script); }), "");
  EXPECT_TRUE(directory->InTransaction()) << "the second run started the transaction again";
  directory->RollbackTransaction(false);
}

TEST_F(SqlStatement, ExecutionTimeComesFromTheProcessClock) {
  // Nothing moves this clock during the test, so the time measured is exactly 0.0 and can be
  // compared for equality. It is declared before the scope that installs it and therefore outlives
  // that scope.
  qv::VirtualClock clock;
  qv::ScopedClock scoped(clock);
  auto script = Statement();
  script->PrepareStatement("START TRANSACTION; ROLLBACK");
  Execute(*script);
  EXPECT_EQ(script->ExecutionTime(), 0.0);
  EXPECT_EQ(script->RowsAffected(), 0u);
}

// What the rights callback was asked, in order, and the one right it refuses. Rights are unsigned
// bytes, so the default of -1 matches none and nothing is refused.
struct RightsLog {
  std::vector<int> Asked;
  int Denied = -1;
};

// Gets the log's address back from the user data. The right is recorded before it is refused, and
// the refusal is a raised error, not a false result. 0x2902 is 10498, the number in the expected
// "E10498 denied".
bool RecordRight(std::uintptr_t userData, TDataDirectory&, std::uint8_t right) {
  auto& log = *reinterpret_cast<RightsLog*>(userData);
  log.Asked.push_back(right);
  if (right == log.Denied) RaiseError(0x2902, "", "", "", "", "", "", "denied");
  return true;
}

TEST_F(SqlStatement, ResultRightsAreAskedPerKind) {
  RightsLog log;
  // The session now holds the address of a local variable, so the callback has to be taken away
  // again before the test returns.
  session->SetCheckRightsCallback(reinterpret_cast<std::uintptr_t>(&log), &RecordRight);
  // Statement kinds with the right each must ask for; -1 stands for a kind that asks for none, as
  // the transaction statements do.
  const std::pair<std::uint8_t, int> cases[] = {
      {kStatementSelect, 4},     {kStatementInsert, 1},     {kStatementUpdate, 2},
      {kStatementDelete, 3},     {kStatementCreateTable, 4}, {kStatementAlterTable, 5},
      {kStatementDropTable, 6},  {kStatementCreateIndex, 4}, {kStatementDropIndex, 6},
      {kStatementStartTransaction, -1}, {kStatementRollback, -1}, {kStatementCommit, -1}};
  auto statement = Statement();
  for (const auto& [kind, right] : cases) {
    log.Asked.clear();
    // A bare query with just its kind set is enough to ask for the rights, so no SQL has to be
    // prepared for the twelve kinds.
    TDataQuery query(*statement);
    query.StatementKind = kind;
    query.CheckResultRights(*directory);
    // The whole list is compared, so a right asked twice fails as well. The kind is widened to int
    // to print as a number, not as a character.
    EXPECT_EQ(log.Asked, right < 0 ? std::vector<int>{} : std::vector<int>{right}) << int{kind};
  }
  // From here the right is asked by preparing real statements: the refusal has to come out of
  // PrepareStatement, before anything is executed.
  log.Denied = 1;
  EXPECT_EQ(ErrorOf([&] { Statement()->PrepareStatement("INSERT INTO qvlog (rings) VALUES (1)"); }), "E10498 denied");
  log.Denied = 3;
  EXPECT_EQ(ErrorOf([&] { Statement()->PrepareStatement("DELETE FROM qvlog"); }), "E10498 denied");
  // With right 3 refused, the INSERT that failed a moment ago must pass: the refusal of one right
  // does not spill over to another.
  EXPECT_EQ(ErrorOf([&] { Statement()->PrepareStatement("INSERT INTO qvlog (rings) VALUES (1)"); }), "");
  session->SetCheckRightsCallback(0, nullptr);
}

// A statement and the exact error that preparing it must raise; an empty error means that it must
// succeed.
struct PrepareCase {
  const char* Sql;
  const char* Error;
};

TEST_F(SqlStatement, InsertValuesAreCheckedWhilePreparing) {
  // The cases cover dates, constant types, the number of values with and without a column list,
  // unknown columns and correlation names, and a column used as a value. A lone question mark or
  // one within a sum passes, as its type is checked when it is bound.
  const PrepareCase cases[] = {
      {kCallInsert, ""},
      {"INSERT INTO qvlog VALUES (?, ?, ?, ?, ?)", ""},
      {"INSERT INTO qvlog (date) VALUES ('2003-05-01')", ""},
      {"INSERT INTO qvlog (date) VALUES ('May 1')",
       "E11949 Date, time, or timestamp expression expected, instead found 'May 1' in update values"},
      {"INSERT INTO qvlog (rings) VALUES ('abc')",
       "E11949 Type mismatch between column 'RINGS' and constant 'abc' in update values"},
      {"INSERT INTO qvlog VALUES (1)", "E11949 The number of values must match the number of table columns"},
      {"INSERT INTO qvlog (date, name) VALUES (?)", "E11949 The number of values must match the number of table columns"},
      {"INSERT INTO qvlog (nope) VALUES (1)",
       "E11949 Invalid column name 'nope' or table correlation name '' specified in table columns"},
      {"INSERT INTO qvlog l (x.rings) VALUES (1)",
       "E11949 Invalid column name 'rings' or table correlation name 'x' specified in table columns"},
      {"INSERT INTO qvlog (rings) VALUES (? + 1)", ""},
      {"INSERT INTO qvlog (rings) VALUES (rings)",
       "E11949 Invalid column name 'rings' or table correlation name '' specified in insert values"},
      {"SELECT rings FROM qvlog HAVING rings > 1",
       "E11949 A GROUP BY clause must exist in order to use the HAVING clause"},
  };
  for (const PrepareCase& c : cases) {
    auto statement = Statement();
    EXPECT_EQ(ErrorOf([&] { statement->PrepareStatement(c.Sql); }), c.Error) << c.Sql;
    // A statement counts as prepared exactly when no error is expected, so a failed one must not
    // be left looking ready to execute.
    EXPECT_EQ(statement->Prepared(), *c.Error == 0) << c.Sql;
  }
}

TEST_F(SqlStatement, WithoutAColumnListEverySelectableFieldIsATarget) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvnames VALUES (?, ?, ?, ?, ?, ?, ?)");
  std::vector<std::string> names;
  // The order matters as much as the names: values are given by position, so the seven question
  // marks must meet the fields in this order, with the record number field first.
  for (const TUpdateField& field : statement->MasterQuery()->UpdateFields) names.push_back(field.ColumnName.str());
  EXPECT_EQ(names, (std::vector<std::string>{"RECORD_NUM", "NAME", "PRIORITY", "SOUND_FILE", "LAUNCH_FILE",
                                             "PICTURE_FILE", "PLAYBACK_FILE"}));
}

TEST_F(SqlStatement, ADateStringBecomesTheColumnsTypeWhilePreparing) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvlog (date) VALUES ('2003-05-01')");
  // The constant was written as a string of 10 characters. After preparing, the token must hold
  // the 8-byte value of the date column, so no conversion is left for the execution.
  const TExpToken& value = *statement->MasterQuery()->UpdateValues.front().Value;
  EXPECT_EQ(value.DataType, 11);
  EXPECT_EQ(value.DataSize, 8u);
}

// A name with a directory opens the table in that folder, whichever slash it is written with.
TEST_F(SqlStatement, ATableNameWithADirectoryOpensThere) {
  const std::string sub = FolderPath() + "/dir";
  std::filesystem::create_directory(sub);
  // Opened before the statements, so that the check on the directory can tell whether a path in a
  // table name finds this same object and not a second one for the same folder.
  TDataDirectory& other = session->OpenDataDirectory("", sub, false);
  CreateAppTables(other);
  std::string backslashed = FolderPath() + "\\dir\\qvlog.dat";
  // One name mixes both slashes and the other has backslashes after the folder. Both must be split
  // into the folder and "qvlog", without the extension; with no alias given, the correlation name
  // is the table name.
  for (const std::string& name : {FolderPath() + "/dir\\qvlog.dat", backslashed}) {
    auto statement = Statement();
    statement->PrepareStatement("INSERT INTO \"" + name + "\" (rings) VALUES (1)");
    const TSourceTable& table = *statement->MasterQuery()->GetMasterSourceTable();
    EXPECT_EQ(table.TableName.str(), "qvlog");
    EXPECT_EQ(table.CorrelationName.str(), "qvlog");
    EXPECT_EQ(table.DirectoryName.str(), sub);
    EXPECT_EQ(table.Directory(), &other);
    EXPECT_TRUE(table.Cursor()->Opened());
  }
  // The statements went at the end of each round, so their tables no longer use the directory when
  // it is closed.
  session->CloseDataDirectory(&other, false);
}

// A directory that goes while a statement on it lives tells the statement, which drops its queries and refuses to
// work on; freeing the statement later touches nothing. The directory goes when its opener closes it, or when the
// statement's own tables held its last use and the statement drops them.
TEST_F(SqlStatement, AStatementOutlivingItsDirectoryLetsGoOfIt) {
  struct Case {
    const char* name;
    std::string prepared; // before the directory's opener closes it; empty: nothing
  };
  const Case cases[] = {
      {"closed by its opener", ""},
      {"closed by its opener while the statement reads another directory",
       "SELECT * FROM \"" + FolderPath() + "/qvlog.dat\""},
      {"its last use was the statement's table", "SELECT * FROM qvlog WHERE rings > 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = FolderPath() + "/gone";
    std::filesystem::create_directory(sub);
    TDataDirectory& other = session->OpenDataDirectory("", sub, false);
    // The folder stays on disk between the rounds. The tables are created in the first round and
    // found again in the later ones.
    if (other.TableCount() == 0) CreateAppTables(other);
    // The statement belongs to the directory that will go, even in the second case, where the
    // table it reads lies in another folder.
    auto statement = Statement(&other);
    if (!c.prepared.empty()) statement->PrepareStatement(c.prepared);
    // In the third case the statement's open table still uses the directory, so closing it here
    // does not yet free it; that happens while the statement prepares again.
    session->CloseDataDirectory(&other, false);
    // Preparing again drops the queries first: the last use of the directory may go with them.
    EXPECT_EQ(ErrorOf([&] { statement->PrepareStatement("SELECT * FROM qvlog"); }).substr(0, 5), "E8709");
    EXPECT_EQ(statement->MasterQuery(), nullptr);
    // Repeated because the refusal has to last: by now there are no queries left to drop, and the
    // statement must still know that its directory is gone.
    EXPECT_EQ(ErrorOf([&] { statement->PrepareStatement("SELECT * FROM qvlog"); }).substr(0, 5), "E8709");
    // Freed here, after the directory, so that a reference kept by mistake would be used while the
    // trace still names the case.
    statement.reset();
  }
}

// A session frees its directories in the order it opened them. When the in-memory directory holding a statement's
// result (or a source table) goes before the statement's own, the result's cursor is told: dropping the result
// afterwards touches no freed table.
TEST_F(SqlStatement, AResultWhoseDirectoryGoesBeforeTheStatementsIsLetGo) {
  // The second text reads this table through another session's in-memory directory.
  CreateAppTables(*memory);
  for (const char* text : {"SELECT * FROM qvlog", "SELECT * FROM MEMORY qvlog"}) {
    SCOPED_TRACE(text);
    auto other = StartDataSession(false);
    other->SetPrivateDirectory(PrivatePath());
    // The order of the two opens is the point of the test: the in-memory directory comes first, so
    // it is freed before the one the statement belongs to.
    other->OpenDataDirectory("Memory", "", false);
    auto statement = std::make_unique<TQueryStatement>(other->OpenDataDirectory("", FolderPath(), false));
    TDataCursor* result = nullptr;
    statement->PrepareStatement(text);
    statement->ExecuteStatement(result, 0, {}, {}, false);
    ASSERT_NE(result, nullptr);
    // The result has to live in the in-memory directory; in a file it would not be affected by
    // that directory going first.
    ASSERT_TRUE(result->InMemory());
    // Frees the session while the statement and its result still exist. The result pointer must
    // not be used after this.
    other.reset();
    EXPECT_EQ(statement->MasterQuery(), nullptr);
    statement.reset();
  }
}

// A prepared SELECT executed again gives a result that stands as a new table's would, whatever the caller did with
// the last one (a filter, a position at its end) and whether the last one stayed in memory or moved to a file: only
// the new rows, numbered from 1, in both directions.
TEST_F(SqlStatement, ASelectExecutedAgainGivesANewResult) {
  auto insert = Statement();
  insert->PrepareStatement("INSERT INTO qvnames (NAME, PRIORITY) VALUES (?, 'N')");
  // Builds a new parameter set for each call and returns the result cursor, which the inserts
  // ignore. The parameters use the driver's notation, in which "str:" marks a string.
  const auto execute = [](TQueryStatement& statement, const std::vector<std::string>& parameters) {
    TParameterSet set;
    String error;
    for (const std::string& p : parameters) EXPECT_TRUE(AddDriverParameter(p, set, error)) << error;
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    return cursor;
  };
  for (const char* name : {"Ann", "Bob", "Cid", "Dan"}) execute(*insert, {std::string("str:") + name});
  // Each row's record number and NAME read forwards, and the names read backwards.
  const auto read = [](TDataCursor& result) {
    std::vector<std::string> rows;
    std::vector<std::uint8_t> record(result.RecordSize());
    // The reads move from the current position, so the cursor goes to its beginning first. A
    // return value other than 0 ends the loop.
    result.SetToBegin();
    while (result.GetNextRecord(record) == 0)
      rows.push_back(std::to_string(result.GetRecordNumber()) + " " + FieldText(result, record, 1));
    std::string backwards;
    // Reading back from the end checks the links in the other direction, where a row left from an
    // earlier execution could show even if the forward order looks right.
    result.SetToEnd();
    while (result.GetPriorRecord(record) == 0) backwards += FieldText(result, record, 1) + " ";
    // The names read backwards are added as one last entry, so the list is one longer than the
    // number of rows.
    rows.push_back(backwards);
    return rows;
  };
  auto select = Statement();
  // Prepared once; the runs below differ in the bound name and in the memory they get.
  select->PrepareStatement("SELECT NAME, PRIORITY FROM qvnames WHERE NAME >= ?");
  struct Run {
    std::string from;
    std::uint64_t resultMemory; // the session's result memory during the run
    std::vector<std::string> rows;
  };
  // The row counts go from 3 to 2 to 4, so both leftover rows and a result that cannot grow would
  // show. The last two runs are equal: the second must give one row numbered 1, not two.
  const std::vector<Run> runs = {
      {"Bob", 8u << 20, {"1 'Bob'", "2 'Cid'", "3 'Dan'", "'Dan' 'Cid' 'Bob' "}},
      {"Cid", 8u << 20, {"1 'Cid'", "2 'Dan'", "'Dan' 'Cid' "}},
      {"Ann", 8u << 20, {"1 'Ann'", "2 'Bob'", "3 'Cid'", "4 'Dan'", "'Dan' 'Cid' 'Bob' 'Ann' "}},
      // Two rows' room: the result moves to a file at its second row, and the next run starts in memory again.
      {"Ann", 100, {"1 'Ann'", "2 'Bob'", "3 'Cid'", "4 'Dan'", "'Dan' 'Cid' 'Bob' 'Ann' "}},
      {"Dan", 8u << 20, {"1 'Dan'", "'Dan' "}},
      {"Dan", 8u << 20, {"1 'Dan'", "'Dan' "}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.from + " " + std::to_string(run.resultMemory));
    // Set before executing, as the limit decides during the run whether the result stays in
    // memory.
    session->MaxResultMemorySize = run.resultMemory;
    TDataCursor* result = execute(*select, {"str:" + run.from});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, select->GetResultTable());
    EXPECT_EQ(result->InMemory(), run.resultMemory > 100);
    // The entry for the backward reading is not a row: "Bob" has four entries and three records.
    EXPECT_EQ(result->GetRecordCount(), static_cast<std::int32_t>(run.rows.size() - 1));
    EXPECT_EQ(read(*result), run.rows);
    // What a caller leaves on the result must not reach the next execution's: a filter that lets nothing through.
    const TFilterCallback none = [](std::uintptr_t, TDataCursor&, std::span<const std::uint8_t>, std::uint32_t) {
      return false;
    };
    // The filter and the position at the end are left on the result on purpose. If they reached
    // the next execution, its record count or its rows would be wrong.
    result->ActivateFilter(result->AddFilter(0, none, TFilterSettings{}));
    EXPECT_EQ(result->GetRecordCount(), 0);
    result->SetToEnd();
  }
  // Back to the larger memory after the last run, for the execution whose result is saved.
  session->MaxResultMemorySize = 8u << 20;
  // The rows saved are those of the execution before.
  execute(*select, {"str:Cid"});
  // The run before this execution selected "Dan" alone, so finding both "Cid" and "Dan" shows that
  // the newest result is saved.
  select->SaveResultToTable("", "saved", false);
  EXPECT_EQ(Rows("saved"), (std::vector<std::vector<std::string>>{{"'Cid'", "'N'"}, {"'Dan'", "'N'"}}));
}

// The statement text does not say MEMORY: the table must be taken from memory because the
// statement's own directory is the in-memory one.
TEST_F(SqlStatement, TablesOfAMemoryStatementAreInMemory) {
  CreateAppTables(*memory);
  auto statement = Statement(memory);
  statement->PrepareStatement("INSERT INTO qvlog (rings) VALUES (1)");
  const TSourceTable& table = *statement->MasterQuery()->GetMasterSourceTable();
  EXPECT_TRUE(table.InMemory);
  EXPECT_EQ(table.Directory(), memory);
}

// What the password callback needs: the session to give the password to, and a count of how often
// it was asked.
struct PasswordAsk {
  TDataSession* Session = nullptr;
  int Asked = 0;
};

// Adds the password to the session, from where the opening of the table can use it, and returns
// true to have the preparation go on.
bool SupplyPassword(std::uintptr_t userData, TQueryStatement&) {
  auto& ask = *reinterpret_cast<PasswordAsk*>(userData);
  ++ask.Asked;
  ask.Session->AddPassword("hush");
  return true;
}

TEST_F(SqlStatement, AnEncryptedTargetAsksForItsPasswordOnce) {
  TTableStructure structure;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.FieldName = "N";
  field.FieldType = 6;
  structure.Layout.Data.Fields.push_back(field);
  structure.Layout.Data.Encrypted = true;
  structure.Layout.Data.Password = "hush";
  structure.NoPrimaryIndex = true;
  CreateTable("secret", structure);
  // The session must not know the password any more, or the table would open without asking and
  // the count would stay 0.
  session->DeleteAllPasswords();
  // Declared before the statement that keeps its address, so it is destroyed after it.
  PasswordAsk ask{session, 0};
  auto statement = Statement();
  // Has to be set before preparing, since that is when the target table is opened.
  statement->SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&ask), &SupplyPassword);
  statement->PrepareStatement("INSERT INTO secret (n) VALUES (1)");
  // One answer must be enough: a second question would mean that the password added to the session
  // was not used.
  EXPECT_EQ(ask.Asked, 1);
  EXPECT_TRUE(statement->Prepared());
}

} // namespace
} // namespace novrix::testing
