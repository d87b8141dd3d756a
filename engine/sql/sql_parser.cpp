// The statement parser: one method per statement and clause over the statement's tokenizer. Keywords match symbol
// tokens only (case ignored); a name is a symbol, a [bracketed] name, a 'string' or a "quoted" name.
#include "engine/core/languages.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_verify.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_helpers.h"
#include "engine/sql/query_statement.h"
#include "engine/support/path_utilities.h"
#include "engine/support/text_utilities.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

using enum TParseModifiers;
using enum TExpNodeClass;
using enum TExpOperator;

// The deepest nesting of queries (sub-selects and UNION parts) one statement may have.
constexpr int kMaxQueryNesting = 64;

// Words that, after a table name, begin the next clause instead of being read as an alias without
// AS. A new clause keyword that can follow a table has to be added here, or ParseTableReference
// takes it for a correlation name.
constexpr std::string_view kSelectAliasStops[] = {
    "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH",
    "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT"};
// The SELECT of an INSERT can be followed by the INSERT's own options. In "INSERT INTO a SELECT *
// FROM b COMMIT FLUSH", COMMIT would become the alias of b without its entry here.
constexpr std::string_view kInsertSourceAliasStops[] = {
    "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH",
    "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT", "NOAUTOINC", "COMMIT"};
// Shorter than the SELECT list, because an UPDATE has no ORDER, GROUP or TOP clause; such a word
// after a table is an alias here.
constexpr std::string_view kUpdateAliasStops[] = {
    "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"};
// NOAUTOINC is not in this list, as ParseDeleteQuery does not read that option.
constexpr std::string_view kDeleteAliasStops[] = {
    "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

// Has to know each aggregate that IsAggregate accepts: one left out would come back as rcNone, the
// value that stands for a column without a calculation.
TResultCalculation CalculationOf(TExpOperator op) {
  switch (op) {
  case eoSUM: return TResultCalculation::rcSum;
  case eoRUNSUM: return TResultCalculation::rcRunSum;
  case eoCOUNT: return TResultCalculation::rcCount;
  case eoMIN: return TResultCalculation::rcMin;
  case eoMAX: return TResultCalculation::rcMax;
  case eoAVG: return TResultCalculation::rcAvg;
  default: return TResultCalculation::rcNone;
  }
}

// The range test depends on the order of the enumeration: the aggregate operators must stay
// together, with eoSUM first and eoAVG last.
bool IsAggregate(const TExpToken& token) {
  return token.NodeClass == enFUNC && token.Operator >= eoSUM && token.Operator <= eoAVG;
}

// Counts the queries being parsed inside each other (sub-selects, UNION parts) for one statement.
class TQueryNesting {
public:
  // The counter belongs to the statement and is shared by its queries. Counting down in the
  // destructor keeps it right when a parse error is thrown through several levels.
  explicit TQueryNesting(int& depth) : depth_(depth) { ++depth_; }
  ~TQueryNesting() { --depth_; }
  TQueryNesting(const TQueryNesting&) = delete;
  TQueryNesting& operator=(const TQueryNesting&) = delete;
  // The query being parsed is already counted, so 64 levels pass and the 65th is refused.
  bool TooDeep() const { return depth_ > kMaxQueryNesting; }

private:
  int& depth_;
};

} // namespace

// The names stand in the order of the statement kinds, which count from 1; a new kind needs its
// name at the matching place. Kinds out of range give "UNKNOWN" instead of reading past the array.
String InternalStatementTypeToString(std::uint8_t kind) {
  static constexpr const char* kNames[] = {"SELECT",       "INSERT",     "UPDATE",       "DELETE",
                                           "CREATE TABLE", "ALTER TABLE", "DROP TABLE",  "CREATE INDEX",
                                           "DROP INDEX",   "START TRANSACTION", "ROLLBACK", "COMMIT"};
  if (kind < kStatementSelect || kind > kStatementCommit) return "UNKNOWN";
  return kNames[kind - 1];
}

// The first real name also becomes the name of the result column, unless one is set already. "*"
// is left out because it stands for many columns, not for one that could bear the name.
void TResultField::SetFieldName(std::string_view name) {
  if (ColumnName.view() == name) return;
  ColumnName = name;
  if (ResultName.empty() && name != "*") ResultName = name;
}

TExpressionParser& TDataQuery::Parser() const { return statement_.Parser(); }

void TDataQuery::Raise(std::string_view message) const { Parser().RaiseParseError(message); }

// The prefix must end with an opening quote, as the closing one is added after the token. The
// token is shortened so that a long literal does not swamp the message.
void TDataQuery::RaiseFound(std::string_view prefix) const {
  Raise(String(prefix) + ShortenedForMessage(Parser().TokenAsString()) + "'");
}

bool TDataQuery::IsSymbol(std::string_view keyword) const { return Parser().CheckTokenSymbol(keyword); }

bool TDataQuery::IsSymbolIn(std::span<const std::string_view> keywords) const {
  for (std::string_view keyword : keywords)
    if (IsSymbol(keyword)) return true;
  return false;
}

// FULL is a keyword only before JOIN or OUTER; right after a table it is otherwise a correlation name.
bool TDataQuery::FullJoinFollows() {
  TExpressionParser& p = Parser();
  return IsSymbol("FULL") && (p.NextTokenIsSymbol("JOIN") || p.NextTokenIsSymbol("OUTER"));
}

bool TDataQuery::IsSymbolIn(std::initializer_list<std::string_view> keywords) const {
  return IsSymbolIn(std::span<const std::string_view>(keywords.begin(), keywords.size()));
}

// Moves on only when the keyword matches, so optional keywords can be tried one after another
// without losing a token.
bool TDataQuery::TakeSymbol(std::string_view keyword) {
  if (!IsSymbol(keyword)) return false;
  Parser().NextToken();
  return true;
}

bool TDataQuery::IsName() const { return Parser().TokenIsSymbolOrString(); }

// Puts the clause flags and options back to their defaults before a parse. SourceWrite and
// IsInsertSource are left alone on purpose: whoever creates a nested query sets them before
// calling ParseQuery, and a reset here would lose them.
void TDataQuery::InitializeQuery() {
  Executed = false;
  Parenthesised = false;
  RowsAffected = 0;
  RowLimit = -1;
  Distinct = HasAverage = HasCalculatedColumns = HasJoins = NoJoinOptimize = false;
  HasWhere = HasHaving = HasOrderBy = OrderByNoCase = HasGroupBy = WithLocks = false;
  InMemoryTarget = InsertSelect = SelectAll = HasUnion = false;
  UnionType = TUnionType::utUnionAll;
  TargetName = std::string_view();
  Encrypted = EncryptedGiven = LanguageGiven = SortGiven = NoAutoInc = CommitIntervalGiven = Flush = false;
  Password = std::string_view();
  LanguageID = SortID = 0;
  CommitInterval = 0;
  Top = -1;
  InitializeDefinitions();
}

// Entry point for the master query, sub-selects and UNION parts alike. The first word, or the
// second after CREATE, ALTER and DROP, picks the method that parses the rest. A query already
// executed keeps what it has.
void TDataQuery::ParseQuery(bool subSelect, bool unionPart, TDataQuery* unionParent) {
  if (Executed) return;
  TQueryNesting nesting(statement_.QueryParseDepth());
  if (nesting.TooDeep()) Raise(String("Query is nested too deeply in ") + String(kStatementClause));
  InitializeQuery();
  // These are set before any clause is parsed, because ParseSelectQuery uses them to decide
  // whether ORDER BY, INTO and the end of the statement are its own business.
  SubSelect = subSelect;
  UnionPart = unionPart;
  UnionParent = unionParent;
  TExpressionParser& p = Parser();
  // Only a SELECT may stand in parentheses. The flag makes ParseSelectQuery ask for the closing
  // one.
  if (p.CheckToken('(')) {
    p.NextToken();
    Parenthesised = true;
    if (!IsSymbol("SELECT")) RaiseFound("SELECT keyword expected, instead found '");
  }
  if (IsSymbol("SELECT")) {
    StatementKind = kStatementSelect;
    ParseSelectQuery();
  } else if (IsSymbol("INSERT")) {
    StatementKind = kStatementInsert;
    ParseInsertQuery();
  } else if (IsSymbol("UPDATE")) {
    StatementKind = kStatementUpdate;
    ParseUpdateQuery();
  } else if (IsSymbol("DELETE")) {
    StatementKind = kStatementDelete;
    ParseDeleteQuery();
  } else if (IsSymbol("CREATE")) {
    p.NextToken();
    if (IsSymbol("TABLE")) {
      StatementKind = kStatementCreateTable;
      ParseCreateTableQuery();
    } else if (IsSymbolIn({"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
      // An index statement may begin with any of its modifiers, so the word is left as the current
      // token for ParseCreateIndexQuery to read.
      StatementKind = kStatementCreateIndex;
      ParseCreateIndexQuery();
    } else {
      RaiseFound("TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found '");
    }
  } else if (IsSymbol("ALTER")) {
    p.NextToken();
    if (!IsSymbol("TABLE")) RaiseFound("TABLE keyword expected, instead found '");
    StatementKind = kStatementAlterTable;
    ParseAlterTableQuery();
  } else if (IsSymbol("DROP")) {
    p.NextToken();
    if (IsSymbol("TABLE")) {
      StatementKind = kStatementDropTable;
      ParseDropTableQuery();
    } else if (IsSymbol("INDEX")) {
      StatementKind = kStatementDropIndex;
      ParseDropIndexQuery();
    } else {
      RaiseFound("TABLE or INDEX keyword expected, instead found '");
    }
  } else if (IsSymbol("START")) {
    p.NextToken();
    if (!IsSymbol("TRANSACTION")) RaiseFound("TRANSACTION keyword expected, instead found '");
    StatementKind = kStatementStartTransaction;
    ParseTransaction();
  } else if (IsSymbol("ROLLBACK")) {
    StatementKind = kStatementRollback;
    ParseTransaction();
  } else if (IsSymbol("COMMIT")) {
    StatementKind = kStatementCommit;
    ParseTransaction();
  } else {
    RaiseFound("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
  }
}

// Ends a statement at ";" or at the end of the text. Only the one ";" is taken, so whatever
// follows it is still there for the caller.
void TDataQuery::ParseTerm() {
  TExpressionParser& p = Parser();
  if (p.CheckToken(';')) {
    p.NextToken();
    return;
  }
  if (p.TokenKind() == 0) return;
  RaiseFound("End of " + InternalStatementTypeToString(StatementKind) + " statement expected, instead found '");
}

// Parses one expression for a clause and refuses an empty one with the caller's message. The level
// picks how much is taken: 1 reads a whole condition, while 8 stops early enough to leave the "="
// of a SET clause. Any level not listed is treated as 8.
TExpTree TDataQuery::ParseHook(std::string_view subject, int level, TParseOptions options, std::string_view empty) {
  TExpressionParser& p = Parser();
  TClauseScope scope(p, subject);
  // Marks where the expression's text begins; callers fetch that text with ExpressionAsString
  // before they parse the next expression, which moves the mark.
  p.MarkExpressionLiteral();
  TExpTree tree;
  switch (level) {
  case 1: tree = p.ParseExpression1(options); break;
  case 5: tree = p.ParseExpression5(options); break;
  case 7: tree = p.ParseExpression7(options); break;
  default: tree = p.ParseExpression8(options); break;
  }
  if (!tree) Raise(empty);
  return tree;
}

TSourceTable& TDataQuery::AddSourceTable(String name, bool inMemory) {
  if (SourceTables.size() >= kMaxSourceTables)
    Raise("A query cannot name more than " + std::to_string(kMaxSourceTables) + " source tables");
  auto table = std::make_unique<TSourceTable>(*this);
  // Must come before SetTableName, which reads the flag to work out where the table lies.
  table->SetInMemory(inMemory);
  table->SetTableName(name);
  table->FromPosition = ++fromPosition_;
  SourceTables.push_back(std::move(table));
  // The reference outlives later additions: when the vector grows it moves the owning pointers,
  // not the tables.
  return *SourceTables.back();
}

// Takes a name with at most one folder before it and joins the two with "\", whichever separator
// was written: dir/name gives "dir\name". A longer path has to be written as a single quoted name.
// `expected` must end with an opening quote, as RaiseFound requires.
String TDataQuery::ParseTableName(std::string_view expected) {
  TExpressionParser& p = Parser();
  if (!IsName()) RaiseFound(expected);
  String name = p.TokenAsString();
  p.NextToken();
  if (p.CheckToken('\\') || p.CheckToken('/')) {
    p.NextToken();
    if (!IsName()) RaiseFound(expected);
    name += '\\';
    name += p.TokenAsString();
    p.NextToken();
  }
  return name;
}

// --- SELECT ---

void TDataQuery::ParseSelectQuery() {
  // The clauses are read in one fixed order, and each optional one is skipped when its keyword is
  // not the current token. A clause out of place is therefore left over and refused by whatever
  // expects the next token.
  TExpressionParser& p = Parser();
  p.NextToken();
  TakeSymbol("ALL");
  if (TakeSymbol("DISTINCT")) Distinct = true;
  ParseSelectColumn();
  while (p.CheckToken(',')) {
    p.NextToken();
    ParseSelectColumn();
  }
  // Only a plain "*" column selects all: COUNT(*) names the column "*" too.
  SelectAll = ResultFields.size() == 1 && ResultFields.front().ColumnName.view() == "*" &&
              ResultFields.front().Calculation == TResultCalculation::rcNone;
  if (IsSymbol("INTO")) ParseInto();
  if (!IsSymbol("FROM")) RaiseFound("FROM keyword expected, instead found '");
  p.NextToken();
  // The alias stops depend on whether an INSERT owns this SELECT, as its options may follow
  // directly after the last table.
  ParseFromList(IsInsertSource ? std::span<const std::string_view>(kInsertSourceAliasStops)
                               : std::span<const std::string_view>(kSelectAliasStops),
                false);
  ParseWhere(true);
  if (IsSymbol("GROUP")) ParseGroupBy();
  if (IsSymbol("HAVING")) {
    p.NextToken();
    HasHaving = true;
    Having = ParseHook("HAVING clause", 1, ParseOption(pmAllowAggregates) | ParseOption(pmAllowAllFields),
                       "HAVING clause is empty");
  }
  // A UNION part leaves ORDER where it is, because the sort belongs to the whole chain. In "SELECT
  // a FROM t UNION SELECT a FROM u ORDER BY a" the second SELECT returns at ORDER and the first
  // one takes it below.
  if (!UnionPart && IsSymbol("ORDER")) ParseOrderBy();
  ParseSelectExtensions();
  if (Parenthesised) {
    // The closing parenthesis is taken before UNION is looked for, which lets "(SELECT ...) UNION
    // (SELECT ...)" through.
    if (!p.CheckToken(')')) RaiseFound("Right parentheses expected after SELECT statement, instead found '");
    p.NextToken();
  }
  for (const char* operation : {"INTERSECT", "EXCEPT"})
    if (IsSymbol(operation)) Raise(String(operation) + " is not supported; only UNION combines queries");
  // Comes back only when all the following parts of the chain are parsed, since each part reads
  // the UNION after it in turn.
  if (IsSymbol("UNION")) ParseUnion();
  // Only the query at the head of the chain takes the trailing clauses. A TOP written straight
  // after the last part has already been read by that part; one after the chain's ORDER BY is read
  // here.
  if (HasUnion && !UnionPart) {
    if (IsSymbol("ORDER")) ParseOrderBy();
    if (IsSymbol("TOP")) ParseSelectExtensions();
    // A sub-select must not ask for the end of the statement, because the query around it still
    // has tokens to read, such as a ")" or a COMMIT option.
    if (!SubSelect) ParseTerm();
  } else if (!HasUnion && !SubSelect && !UnionPart) {
    ParseTerm();
  }
}

void TDataQuery::ParseSelectColumn() {
  TExpressionParser& p = Parser();
  TResultField field;
  field.Expression = ParseHook("source column expression", 1,
                               ParseOption(pmAllowAggregates) | ParseOption(pmAllowAllFields) |
                                   ParseOption(pmAllowExtPredicates),
                               "Source column expression is empty");
  // Fetched before the alias is read, so the text is that of the expression alone.
  field.ExpressionText = p.ExpressionAsString();
  const TExpToken& column = *field.Expression;
  if (column.NodeClass == enFIELD) {
    field.CorrelationName = column.TableName;
    // SetFieldName gives the result column the field's name by default; an alias further down
    // replaces it.
    field.SetFieldName(column.FieldName.str());
  } else if (IsAggregate(column)) {
    field.Calculation = CalculationOf(column.Operator);
    if (column.Operator == eoAVG) HasAverage = true;
    const TExpToken* argument = column.GetArgumentExpToken(0);
    // Refuses SUM(MAX(x)): the argument of an aggregate may be any expression without a further
    // aggregate in it.
    if (ContainsAggregates(argument)) Raise("Aggregate functions cannot be nested");
    if (argument != nullptr && argument->NodeClass == enFIELD) {
      field.CorrelationName = argument->TableName;
      // Written directly instead of through SetFieldName, so that SUM(price) does not take "price"
      // as the name of its result column.
      field.ColumnName = argument->FieldName;
      field.ResultName = std::string_view();
    } else {
      // An argument such as a * b has no field to point to, so the column counts as calculated
      // although the aggregate itself is a plain one.
      field.IsExpression = true;
      HasCalculatedColumns = true;
    }
  } else {
    // An aggregate is accepted only as the whole column: SUM(a) + 1 has the addition at its root
    // and ends up here.
    if (ContainsAggregates(&column)) Raise("Aggregate functions cannot be used within expressions");
    field.IsExpression = true;
    HasCalculatedColumns = true;
  }
  bool aliased = false;
  if (IsSymbol("AS")) {
    p.NextToken();
    if (!IsName()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
    aliased = true;
  } else if (IsName() && !IsSymbolIn({"INTO", "FROM"})) {
    // Without AS, the words INTO and FROM start the next clause; after AS they are taken as an
    // alias like any other name.
    aliased = true;
  }
  if (aliased) {
    String alias = p.TokenAsString();
    p.NextToken();
    // An alias written as t.total keeps only "total"; the part before the point is read and
    // dropped.
    if (p.CheckToken('.')) {
      p.NextToken();
      if (!IsName()) RaiseFound("Symbol or string expected after table correlation name, instead found '");
      alias = p.TokenAsString();
      p.NextToken();
    }
    field.ResultName = alias;
    // Records that the statement itself chose this name.
    field.GeneratedName = false;
  }
  ResultFields.push_back(std::move(field));
}

void TDataQuery::ParseInto() {
  TExpressionParser& p = Parser();
  // One statement has one result table, so neither a sub-select nor a UNION part may name a target
  // of its own.
  if (SubSelect || UnionPart) Raise("The INTO clause can only be used with the master query");
  p.NextToken();
  if (IsSymbol("MEMORY")) {
    p.NextToken();
    // Replaces whatever the creator of the query set. A UNION later in the same statement turns it
    // on again in ParseUnion.
    SourceWrite = false;
    InMemoryTarget = true;
    // The name is optional after MEMORY: in "INTO MEMORY FROM t" the word FROM would pass as a
    // name, hence the extra test, and TargetName stays empty.
    if (IsName() && !IsSymbol("FROM")) TargetName = ParseTableName("Result table name expected in INTO clause, instead found '");
    return;
  }
  if (!IsName() || IsSymbol("FROM")) RaiseFound("Result table name expected in INTO clause, instead found '");
  SourceWrite = false;
  TargetName = ParseTableName("Result table name expected in INTO clause, instead found '");
}

void TDataQuery::ParseFromList(std::span<const std::string_view> aliasStops, bool updateTarget) {
  TExpressionParser& p = Parser();
  for (;;) {
    // Counted afresh for each entry of the list, so join parentheses cannot stretch across a
    // comma.
    int openParens = 0;
    ParseTableReference(aliasStops, openParens, updateTarget);
    // Only the first entry can stand for the updated table; the later ones are sources of their
    // own.
    updateTarget = false;
    if (!p.CheckToken(',')) return;
    p.NextToken();
    // A comma joins as well, its condition being left to the WHERE clause.
    HasJoins = true;
  }
}

TSourceTable& TDataQuery::ParseTableReference(std::span<const std::string_view> aliasStops, int& openParens,
                                              bool updateTarget) {
  TExpressionParser& p = Parser();
  // Parentheses before the first table are only counted here; ParseJoins closes them after the ON
  // conditions. "((a JOIN b ON x) JOIN c ON y)" starts with 2, falls to 1 after x and to 0 after
  // y.
  while (p.CheckToken('(')) {
    ++openParens;
    p.NextToken();
  }
  bool memory = false;
  if (TakeSymbol("MEMORY")) memory = true;
  const String name = ParseTableName("Table name expected after FROM keyword, instead found '");
  String alias;
  if (IsSymbol("AS")) {
    p.NextToken();
    if (!IsName()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
    alias = p.TokenAsString();
    p.NextToken();
  } else if (IsName() && !IsSymbolIn(aliasStops) && !FullJoinFollows()) {
    alias = p.TokenAsString();
    p.NextToken();
  }
  TSourceTable* table = nullptr;
  if (updateTarget) {
    // The first table of an UPDATE's FROM list is the updated table itself.
    TSourceTable& target = *SourceTables.front();
    // The name goes through the same steps as in LocateTable, so that the comparison is between
    // table names without folder and extension.
    String path = name;
    ConvertSlashes(path);
    const String written = StripFilePathAndExtension(path, ".DAT");
    if ((memory && !target.InMemory) || !qv::AnsiSameText(written, target.TableName.str()) ||
        (!alias.empty() && !qv::AnsiSameText(alias, target.CorrelationName.str())))
      Raise("The first source table specified in FROM clause must match the table being updated in the UPDATE "
            "statement");
    // The table ParseUpdateQuery has added is used again, so the updated table does not appear
    // twice among the sources.
    table = &target;
  } else {
    table = &AddSourceTable(name, memory);
    if (!alias.empty()) table->SetAliasName(alias);
    // Checked after the alias is in place, which is what lets "FROM t a, t b" read the same table
    // twice.
    CheckForDuplicateSourceTable(table->CorrelationName.str(), table);
  }
  ParseJoins(openParens);
  return *table;
}

void TDataQuery::ParseJoins(int& openParens) {
  TExpressionParser& p = Parser();
  for (;;) {
    // A bare JOIN means the same as INNER JOIN.
    TJoinType type = TJoinType::jtInner;
    if (IsSymbol("JOIN")) {
      p.NextToken();
    } else if (IsSymbol("INNER")) {
      p.NextToken();
      if (!IsSymbol("JOIN")) RaiseFound("JOIN keyword expected after INNER keyword, instead found '");
      p.NextToken();
    } else if (IsSymbol("LEFT")) {
      p.NextToken();
      TakeSymbol("OUTER");
      if (!IsSymbol("JOIN")) RaiseFound("JOIN keyword expected after LEFT or OUTER keyword, instead found '");
      p.NextToken();
      type = TJoinType::jtLeftOuter;
    } else if (IsSymbol("RIGHT")) {
      // RIGHT is recognised only to give a clear message; otherwise the error would be about an
      // unexpected word.
      Raise("Right outer joins are currently not supported in SQL SELECT statements");
    } else if (FullJoinFollows()) {
      Raise("Full outer joins are currently not supported in SQL SELECT statements");
    } else {
      break;
    }
    const String name = ParseTableName("Table name expected after JOIN keyword, instead found '");
    String alias;
    if (IsSymbol("AS")) {
      p.NextToken();
      if (!IsName()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
      alias = p.TokenAsString();
      p.NextToken();
    } else if (IsName() && !IsSymbol("ON")) {
      // ON is the only word that stops an alias here, as every JOIN must have its condition.
      alias = p.TokenAsString();
      p.NextToken();
    }
    // No MEMORY keyword is read after JOIN, so a joined table lies in memory only when its name
    // has no folder and the statement's directory is the in-memory one.
    TSourceTable& table = AddSourceTable(name, false);
    if (!alias.empty()) table.SetAliasName(alias);
    CheckForDuplicateSourceTable(table.CorrelationName.str(), &table);
    if (!IsSymbol("ON")) RaiseFound("ON keyword expected in JOIN clause, instead found '");
    p.NextToken();
    TJoinExpression join;
    join.JoinType = type;
    // A plain pointer to a table that SourceTables owns; it holds while the query keeps its
    // tables.
    join.Target = &table;
    join.Condition = ParseHook("JOIN clause", 1,
                               ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowParameters),
                               "JOIN clause is empty");
    JoinExpressions.push_back(std::move(join));
    HasJoins = true;
    // Takes no more parentheses than were opened before the first table. One too many stays in
    // place, as it may close the sub-select around this query.
    while (openParens > 0 && p.CheckToken(')')) {
      --openParens;
      p.NextToken();
    }
  }
  // Closing parentheses are looked for only after an ON condition, so one opened around a single
  // table without a join is refused here as well.
  if (openParens > 0) Raise("Mismatched join parentheses");
}

// A missing WHERE is no error and leaves HasWhere false. The caller decides whether the condition
// may hold sub-selects.
void TDataQuery::ParseWhere(bool allowSubSelects) {
  if (!IsSymbol("WHERE")) return;
  Parser().NextToken();
  HasWhere = true;
  TParseOptions options = ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowParameters);
  if (allowSubSelects) options |= ParseOption(pmAllowSubSelects);
  Where = ParseHook("WHERE clause", 1, options, "WHERE clause is empty");
}

namespace {

// One GROUP BY or ORDER BY entry: a name, a correlation name "." a name, or a column number.
template <class Entry>
void ParseColumnEntry(TExpressionParser& parser, Entry& entry, std::string_view expected) {
  // A number is tried first, so ORDER BY 2 means the second column and not a column named "2".
  std::int32_t number = 0;
  if (TokenInteger(parser, number)) {
    // The column number is kept in 16 bits: 65535 still fits, while 65536 would be cut to 0 by the
    // cast.
    if (number > 0xFFFF) parser.RaiseParseError(String(expected) + parser.TokenAsString() + "'");
    entry.ColumnNumber = static_cast<std::uint16_t>(number);
    parser.NextToken();
    return;
  }
  if (!parser.TokenIsSymbolOrString()) parser.RaiseParseError(String(expected) + parser.TokenAsString() + "'");
  String name = parser.TokenAsString();
  parser.NextToken();
  // Only the point shows that the first name was a correlation name. For t.a, `name` holds "t" at
  // first, hands it over and then takes "a".
  if (parser.CheckToken('.')) {
    parser.NextToken();
    if (!parser.TokenIsSymbolOrString()) parser.RaiseParseError(String(expected) + parser.TokenAsString() + "'");
    entry.CorrelationName = name;
    name = parser.TokenAsString();
    parser.NextToken();
  }
  entry.ColumnName = name;
}

} // namespace

namespace {

// GROUP BY and ORDER BY: the BY keyword and one or more entries separated by ",", each passed to `after` before it
// is stored.
template <class Entry, class After>
void ParseColumnList(TExpressionParser& p, std::string_view clause, std::vector<Entry>& entries, After after) {
  // Expects GROUP or ORDER to be the current token still.
  p.NextToken();
  if (!p.CheckTokenSymbol("BY"))
    p.RaiseParseError("BY keyword expected after " + String(clause) + " keyword, instead found '" + p.TokenAsString() +
                      "'");
  p.NextToken();
  const String expected = "Column name or column number expected in " + String(clause) + " BY clause, instead found '";
  for (;;) {
    Entry entry;
    ParseColumnEntry(p, entry, expected);
    // Runs before the comma is looked for, so that words belonging to the entry, such as DESC, are
    // read while it is still open.
    after(entry);
    entries.push_back(std::move(entry));
    if (!p.CheckToken(',')) return;
    p.NextToken();
  }
}

} // namespace

void TDataQuery::ParseGroupBy() {
  HasGroupBy = true;
  ParseColumnList(Parser(), "GROUP", GroupByFields, [](TGroupByField&) {});
}

void TDataQuery::ParseOrderBy() {
  HasOrderBy = true;
  ParseColumnList(Parser(), "ORDER", OrderByFields, [this](TOrderByField& entry) {
    // Ascending is the default, so ASC is read without setting anything and only DESC or
    // DESCENDING changes the entry.
    if (!TakeSymbol("ASC") && !TakeSymbol("ASCENDING"))
      entry.Descending = TakeSymbol("DESC") || TakeSymbol("DESCENDING");
  });
  // Stands once after the whole list and applies to all its columns.
  if (TakeSymbol("NOCASE")) OrderByNoCase = true;
}

void TDataQuery::ParseSelectExtensions() {
  // Each extension is optional, but their order is fixed. After "NOJOINOPTIMIZE TOP 5" the word
  // TOP is left over, and ParseTerm refuses it at the end of a plain SELECT.
  TExpressionParser& p = Parser();
  if (IsSymbol("TOP")) {
    p.NextToken();
    // The value goes straight into Top, which InitializeQuery set to -1 so that a query without
    // TOP can be told from TOP 0.
    if (!TokenInteger(p, Top)) RaiseFound("Integer value expected after TOP keyword, instead found '");
    p.NextToken();
  }
  if (IsSymbol("WITH")) {
    p.NextToken();
    if (!IsSymbol("LOCKS")) RaiseFound("LOCKS keyword expected after WITH keyword, instead found '");
    WithLocks = true;
    p.NextToken();
  }
  if (IsSymbol("LANGUAGE")) ParseLanguage();
  if (IsSymbol("ENCRYPTED")) ParseEncrypted();
  if (TakeSymbol("NOJOINOPTIMIZE")) NoJoinOptimize = true;
}

void TDataQuery::ParseLanguage() {
  TExpressionParser& p = Parser();
  p.NextToken();
  const String language = p.TokenAsString();
  if (!IsValidLanguageConstant(language))
    Raise("Invalid language constant '" + language + "' specified after LANGUAGE keyword");
  // The language ID must be set before SORT is handled, since sort constants are checked and
  // converted for that language.
  LanguageID = ConvertLanguageConstantToID(language);
  // The flag tells a language that was written from the 0 that InitializeQuery puts into the ID.
  LanguageGiven = true;
  p.NextToken();
  if (!IsSymbol("SORT")) return;
  p.NextToken();
  const String sort = p.TokenAsString();
  if (!IsValidSortConstant(LanguageID, sort)) Raise("Invalid sort constant '" + sort + "' specified after SORT keyword");
  SortID = ConvertSortConstantToID(LanguageID, sort);
  SortGiven = true;
  p.NextToken();
}

void TDataQuery::ParseEncrypted() {
  TExpressionParser& p = Parser();
  p.NextToken();
  if (!IsSymbol("WITH")) RaiseFound("WITH keyword expected after ENCRYPTED keyword, instead found '");
  p.NextToken();
  Password = p.TokenAsString();
  // An empty password turns encryption off, while EncryptedGiven still records that the clause was
  // written. The two together tell "not encrypted" from "not mentioned".
  Encrypted = !Password.empty();
  EncryptedGiven = true;
  p.NextToken();
}

void TDataQuery::ParseUnion() {
  TExpressionParser& p = Parser();
  // An ORDER BY read before UNION would sort only the first query. The sort of the whole chain is
  // written after its last part.
  if (HasOrderBy) Raise("You cannot use an ORDER BY clause within a UNIONed query");
  HasUnion = true;
  SourceWrite = true;
  p.NextToken();
  // The type is kept on the query before the keyword and describes its link to NextUnionQuery, so
  // one chain may mix UNION and UNION ALL.
  UnionType = TUnionType::utUnion;
  if (IsSymbol("ALL")) {
    UnionType = TUnionType::utUnionAll;
    p.NextToken();
  }
  auto part = std::make_unique<TDataQuery>(statement_);
  part->SourceWrite = true;
  // The statement owns the part. The plain pointer is taken before the move, which empties `part`.
  NextUnionQuery = part.get();
  statement_.AddDataQuery(std::move(part));
  // The part parses its own UNION, so "a UNION b UNION c" becomes the list a, b, c. Each part is
  // parsed inside the one before it, and the nesting limit therefore bounds the length of a chain
  // too.
  NextUnionQuery->ParseQuery(false, true, this);
}

// --- INSERT, UPDATE, DELETE ---

void TDataQuery::AddUpdateColumn(TExpTree column, String text) {
  TUpdateField field;
  if (column->NodeClass == enCONST && !column->IsNull && column->DataType == kFieldTypeString) {
    // 'NAME' written as a column names the column.
    column->NodeClass = enFIELD;
    column->FieldName = column->TokenText;
  }
  if (column->NodeClass == enFIELD) {
    // The names are copied out before the tree is moved into the field below.
    field.ColumnName = column->FieldName;
    field.CorrelationName = column->TableName;
  }
  field.ExpressionText = std::move(text);
  field.Column = std::move(column);
  UpdateFields.push_back(std::move(field));
}

// Appends in the order written. ParseUpdateQuery adds one column and one value in each round, so
// the two lists match by position.
void TDataQuery::ParseUpdateValue() {
  TUpdateValue value;
  value.Value = ParseHook("value expression", 1, ParseOption(pmAllowParameters), "Value expression is empty");
  value.Text = Parser().ExpressionAsString();
  UpdateValues.push_back(std::move(value));
}

void TDataQuery::ParseInsertQuery() {
  TExpressionParser& p = Parser();
  SourceWrite = true;
  p.NextToken();
  if (!IsSymbol("INTO")) RaiseFound("INTO keyword expected, instead found '");
  p.NextToken();
  if (!IsName()) RaiseFound("Table name expected after INTO clause, instead found '");
  bool memory = false;
  if (TakeSymbol("MEMORY")) memory = true;
  TSourceTable& table = AddSourceTable(ParseTableName("Table name expected after INTO keyword, instead found '"), memory);
  if (IsName() && !IsSymbolIn({"VALUES", "SELECT"})) {
    table.SetAliasName(p.TokenAsString());
    p.NextToken();
  }
  bool selectInParentheses = false;
  if (p.CheckToken('(')) {
    p.NextToken();
    if (IsSymbol("SELECT")) {
      // The opening parenthesis is already gone, so the SELECT does not know about it; this method
      // has to take the closing one itself.
      selectInParentheses = true;
    } else {
      for (;;) {
        TExpTree column = ParseHook("table column", 1, 0, "Table column name is empty");
        AddUpdateColumn(std::move(column), p.ExpressionAsString());
        if (!p.CheckToken(',')) break;
        p.NextToken();
      }
      if (!p.CheckToken(')')) RaiseFound("Right parentheses expected after list of table columns, instead found '");
      p.NextToken();
    }
  }
  // Without a column list a single "*" entry stands for all the columns, so UpdateFields is not
  // empty for an INSERT.
  if (UpdateFields.empty()) {
    TUpdateField all;
    all.ColumnName = "*";
    UpdateFields.push_back(std::move(all));
  }
  if (!selectInParentheses && IsSymbol("VALUES")) {
    p.NextToken();
    if (!p.CheckToken('(')) RaiseFound("Left parentheses expected after VALUES keyword, instead found '");
    p.NextToken();
    for (;;) {
      ParseUpdateValue();
      if (!p.CheckToken(',')) break;
      p.NextToken();
    }
    if (!p.CheckToken(')')) RaiseFound("Right parentheses expected after list of values, instead found '");
    p.NextToken();
  } else if (IsSymbol("SELECT")) {
    InsertSelect = true;
    auto source = std::make_unique<TDataQuery>(statement_);
    // Both flags are set before ParseQuery runs: IsInsertSource chooses the alias stops while the
    // SELECT's tables are being read.
    source->SourceWrite = true;
    source->IsInsertSource = true;
    InsertSubSelect = source.get();
    statement_.AddDataQuery(std::move(source));
    // Parsed as a sub-select, so it stops without asking for the end of the statement and leaves
    // NOAUTOINC and COMMIT to the INSERT.
    InsertSubSelect->ParseQuery(true, false, nullptr);
    if (selectInParentheses) {
      if (!p.CheckToken(')')) RaiseFound("Right parentheses expected after SELECT statement, instead found '");
      p.NextToken();
    }
  } else {
    RaiseFound("VALUES or SELECT  keyword expected, instead found '");
  }
  if (TakeSymbol("NOAUTOINC")) NoAutoInc = true;
  ParseCommitInterval();
  ParseTerm();
}

void TDataQuery::ParseUpdateQuery() {
  TExpressionParser& p = Parser();
  SourceWrite = true;
  p.NextToken();
  while (p.CheckToken('(')) p.NextToken();
  bool memory = false;
  if (TakeSymbol("MEMORY")) memory = true;
  // The updated table is always the first source table; a FROM clause is later checked against it.
  TSourceTable& table = AddSourceTable(ParseTableName("Table name expected, instead found '"), memory);
  if (IsSymbol("AS")) {
    p.NextToken();
    if (!IsName()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
    table.SetAliasName(p.TokenAsString());
    p.NextToken();
  } else if (IsName() && !IsSymbol("SET")) {
    table.SetAliasName(p.TokenAsString());
    p.NextToken();
  }
  if (!IsSymbol("SET")) RaiseFound("SET keyword expected, instead found '");
  p.NextToken();
  for (;;) {
    // Level 8 stops before "=". A whole condition, as level 1 reads it, would take "a = 5" for a
    // comparison and leave no assignment.
    TExpTree column = ParseHook("table column", 8, 0, "Table column name is empty");
    AddUpdateColumn(std::move(column), p.ExpressionAsString());
    if (!p.CheckToken('=')) RaiseFound("Assignment (=) operator expected after column name, instead found '");
    p.NextToken();
    ParseUpdateValue();
    if (!p.CheckToken(',')) break;
    p.NextToken();
  }
  if (IsSymbol("FROM")) {
    p.NextToken();
    // The flag makes the first table of the list refer back to the updated one instead of adding a
    // new source.
    ParseFromList(kUpdateAliasStops, true);
  }
  ParseWhere(true);
  if (TakeSymbol("NOAUTOINC")) NoAutoInc = true;
  ParseCommitInterval();
  if (TakeSymbol("NOJOINOPTIMIZE")) NoJoinOptimize = true;
  ParseTerm();
}

void TDataQuery::ParseDeleteQuery() {
  TExpressionParser& p = Parser();
  SourceWrite = true;
  p.NextToken();
  if (!IsSymbol("FROM")) RaiseFound("FROM keyword expected, instead found '");
  p.NextToken();
  // No table has been added before this point, so the first one in the list becomes the front
  // source table, with nothing to compare it to.
  ParseFromList(kDeleteAliasStops, false);
  ParseWhere(true);
  ParseCommitInterval();
  if (TakeSymbol("NOJOINOPTIMIZE")) NoJoinOptimize = true;
  ParseTerm();
}

void TDataQuery::ParseCommitInterval() {
  TExpressionParser& p = Parser();
  // The clause takes one of three forms: COMMIT INTERVAL n, the same followed by FLUSH, or COMMIT
  // FLUSH. COMMIT alone is refused here.
  if (!IsSymbol("COMMIT")) return;
  p.NextToken();
  if (IsSymbol("INTERVAL")) {
    p.NextToken();
    if (!TokenInteger(p, CommitInterval))
      RaiseFound("Integer value expected after INTERVAL keyword, instead found '");
    // Kept apart from the number, because CommitInterval is 0 when nothing was written.
    CommitIntervalGiven = true;
    p.NextToken();
    if (TakeSymbol("FLUSH")) Flush = true;
  } else if (IsSymbol("FLUSH")) {
    Flush = true;
    p.NextToken();
  } else {
    RaiseFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
}

void TDataQuery::ParseTransaction() {
  TExpressionParser& p = Parser();
  // Moves past TRANSACTION, ROLLBACK or COMMIT; START was already taken by ParseQuery.
  p.NextToken();
  // WORK is an optional filler after COMMIT and ROLLBACK. After START TRANSACTION it is left in
  // place, and ParseTerm refuses it.
  if (StatementKind != kStatementStartTransaction && IsSymbol("WORK")) p.NextToken();
  if (StatementKind == kStatementCommit && IsSymbol("FLUSH")) {
    Flush = true;
    p.NextToken();
  }
  ParseTerm();
}

} // namespace novrix
