// The table-definition statements: CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP INDEX, with the
// clauses they share (columns with their types and options, primary keys, index attributes and columns, table
// options). Counts and lengths are checked here, before anything is built from them: a table has at most 1024
// columns, a key 16, and a DEFAULT, MIN or MAX expression fits the 50 characters a field definition holds.
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_helpers.h"
#include "engine/sql/query_statement.h"
#include "engine/support/text_utilities.h"

namespace novrix {

namespace {

using enum TExpNodeClass;

// Reads table and index definition statements by recursive descent, one token ahead, and stores
// what they say in the query's fields for the Execute methods. Columns collect in CreateFields and
// keys in CreateIndexes, in written order, and the text index in TextIndex. Optional clauses are
// tried in a fixed sequence, so a clause out of place is left unread and reported by whichever
// check comes next. Given flags record which clauses were present, which ALTER TABLE needs to keep
// the other settings. InitializeDefinitions supplies the values that hold when a clause is
// omitted.
constexpr std::string_view kConstraintStarts[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC",
                                                  "ASCENDING",  "DESC",    "DESCENDING", "NOCASE"};
// Where CREATE TABLE's column list ends.
constexpr std::string_view kColumnListEnds[] = {"CONSTRAINT", "PRIMARY", "UNIQUE",      "ASC",  "ASCENDING",
                                                "DESC",       "DESCENDING", "NOCASE",   "TEXT", "DESCRIPTION",
                                                "BLOB",       "LANGUAGE", "ENCRYPTED", "USER"};
// What may follow a REDEFINE column's name without being its new name.
constexpr std::string_view kRedefineOptionStarts[] = {"AT",      "DESCRIPTION", "NOT", "DEFAULT", "MIN",
                                                      "MINIMUM", "MAX",         "MAXIMUM", "CHARCASE"};

// The name a name token stands for: a string constant's text, or the column's name.
String NameOf(const TExpToken& token) {
  // A quoted name arrives as a string constant, so its text is in TokenText and not in FieldName.
  if (token.NodeClass == enCONST && !token.IsNull && token.DataType == kFieldTypeString) return token.TokenText;
  return token.FieldName.str();
}

// A table-definition statement has no source table: a column reference in one of its constant expressions is
// refused by the verifier.
class TNoColumns final : public TVerifyFieldCallback {
public:
  bool VerifyFieldData(TExpToken&) override { return false; }
};

} // namespace

// Sets the values an omitted clause leaves behind. CREATE TABLE copies them into the new table as
// they are, while ALTER TABLE looks at the Given flags first, so a default such as block size 512
// does not overwrite the table's own.
void TDataQuery::InitializeDefinitions() {
  IfExists = IfNotExists = false;
  IndexName = std::string_view();
  BlobBlockSize = 512;
  Description = std::string_view();
  UserMajorVersion = 1;
  UserMinorVersion = 0;
  BlobBlockSizeGiven = DescriptionGiven = UserMajorVersionGiven = UserMinorVersionGiven = false;
  // Passed to RestructureTable when the statement has no LAST AUTOINC clause.
  LastAutoInc = -1;
  NoBackup = false;
  StopWords.clear();
  StopWordsGiven = false;
  SpaceChars.reset();
  IncludeChars.reset();
}

// `notExists` picks the one form the statement accepts: IF NOT EXISTS for creating, IF EXISTS for
// dropping. Without IF nothing is consumed and both flags stay as they were.
void TDataQuery::ParseIfExists(bool notExists) {
  TExpressionParser& p = Parser();
  if (!TakeSymbol("IF")) return;
  if (notExists) {
    if (!TakeSymbol("NOT")) RaiseFound("NOT keyword expected after IF keyword, instead found '");
    if (!TakeSymbol("EXISTS")) RaiseFound("EXISTS keyword expected after NOT keyword, instead found '");
    IfNotExists = true;
    return;
  }
  if (!IsSymbol("EXISTS")) RaiseFound("EXISTS keyword expected after IF keyword, instead found '");
  p.NextToken();
  IfExists = true;
}

// MEMORY, when present, is taken before the name, so it must be consumed first or it would be read
// as the table name.
void TDataQuery::ParseTargetName(std::string_view expected) {
  if (TakeSymbol("MEMORY")) InMemoryTarget = true;
  TargetName = ParseTableName(expected);
}

// --- CREATE TABLE ---

void TDataQuery::ParseCreateTableQuery() {
  TExpressionParser& p = Parser();
  p.NextToken();
  ParseIfExists(true);
  ParseTargetName("Table name expected after CREATE TABLE keywords, instead found '");
  if (!p.CheckToken('(')) RaiseFound("Left parentheses expected before list of table columns, instead found '");
  p.NextToken();
  // The list ends at the parenthesis or at a keyword that opens a constraint or table option. In
  // (A INTEGER, PRIMARY KEY (A)) the comma is consumed, then PRIMARY stops the loop. Without that
  // comma the break below ends it, and the key is parsed just the same.
  while (!p.CheckToken(')') && !IsSymbolIn(kColumnListEnds)) {
    if (CreateFields.size() == kMaxCreateColumns)
      Raise("A table cannot have more than " + std::to_string(kMaxCreateColumns) + " columns");
    // The reference is used until the next round adds a column; nothing called in between appends
    // to CreateFields.
    TCreateField& field = CreateFields.emplace_back();
    ParseCreateColumn(field, true);
    ParseColumnOptions(field, false);
    if (!p.CheckToken(',')) break;
    p.NextToken();
  }
  if (IsSymbolIn(kConstraintStarts)) ParsePrimaryKey(TAlteration::None);
  ParseTableOptions(false);
  // The closing parenthesis is expected after the table options, which therefore stand inside the
  // list, as in (A INTEGER, PRIMARY KEY (A) DESCRIPTION 'x').
  if (!p.CheckToken(')')) RaiseFound("Right parentheses expected after CREATE TABLE statement, instead found '");
  p.NextToken();
  ParseTerm();
}

// The name at the primary level, then a data type (required or optional), both reported as the table column.
void TDataQuery::ParseCreateColumn(TCreateField& field, bool typeRequired) {
  TExpressionParser& p = Parser();
  TClauseScope scope(p, "table column");
  const TExpTree name = p.ParseExpression8(0);
  if (!name) Raise("Table column name is empty");
  field.Name = NameOf(*name);
  const TExpTree type = GetNewExpTokenInstance();
  p.ParseDataTypeExpression(*type, 0, !typeRequired);
  // Type 0 means that no type was written, which is possible when it is optional. FieldType then
  // stays unset, and Redefine reads that as "keep the type".
  if (type->DataType == 0) return;
  // The type is verified before its size is narrowed to one byte, a cast that would turn 300 into
  // 44 without complaint.
  VerifyDataTypeToken(NOVRIX_SQLPARSE, p.DatabaseName.str(), p.TableName.str(), "table column", *type);
  field.FieldType = type->DataType;
  field.SubType = type->SubType;
  switch (type->DataType) {
  // The data size of a string is one more than its declared length: a size of 21 gives a column of
  // 20.
  case kFieldTypeString: field.Size = static_cast<std::uint8_t>(type->DataSize - 1); break;
  case kFieldTypeBytes:
  case kFieldTypeFixedBytes: field.Size = static_cast<std::uint8_t>(type->DataSize); break;
  case kFieldTypeBCD: field.Decimals = type->Decimals; break;
  default: break;
  }
}

// A DEFAULT, MIN or MAX expression: a string of at most the length a field definition holds.
String TDataQuery::ParseColumnExpression(std::string_view keywords, std::string_view what) {
  TExpressionParser& p = Parser();
  // The expression has to be written as a string: DEFAULT '5' is accepted, DEFAULT 5 is refused.
  // Its text is stored as it stands and not evaluated here.
  if (!p.TokenIsString()) RaiseFound(String(what) + " expression expected after " + String(keywords) + ", instead found '");
  String text = p.TokenAsString();
  if (text.size() > kMaxColumnExpression)
    Raise(String(what) + " expression longer than " + std::to_string(kMaxColumnExpression) + " characters");
  p.NextToken();
  return text;
}

// The options are tried once, in this order. In DEFAULT '5' NOT NULL the NOT is left unread,
// because its turn has passed, and the caller then fails on it.
void TDataQuery::ParseColumnOptions(TCreateField& field, bool withPosition) {
  TExpressionParser& p = Parser();
  if (withPosition && TakeSymbol("AT")) {
    std::int32_t at = 0;
    // The limit keeps the cast to 16 bits exact. A position beyond the last column is still
    // accepted here, since MoveColumn cuts it to the end.
    if (!TokenInteger(p, at) || at > 0xFFFF) RaiseFound("Integer value expected after AT keyword, instead found '");
    field.At = static_cast<std::uint16_t>(at);
    p.NextToken();
  }
  if (TakeSymbol("DESCRIPTION")) {
    field.Description = p.TokenAsString();
    field.DescriptionGiven = true;
    p.NextToken();
  }
  if (TakeSymbol("NOT")) {
    if (!TakeSymbol("NULL")) RaiseFound("NULL keyword expected after NOT keyword, instead found '");
    // Both are set together, so a REDEFINE without NOT NULL leaves the column's present
    // requirement alone.
    field.Required = field.RequiredGiven = true;
  }
  if (TakeSymbol("DEFAULT")) {
    field.DefaultValue = ParseColumnExpression("DEFAULT keyword", "Default");
    field.DefaultGiven = true;
  }
  // The second spelling is tried only if the first did not match, so one MIN clause is read and
  // not two.
  if (TakeSymbol("MIN") || TakeSymbol("MINIMUM")) {
    field.MinValue = ParseColumnExpression("MIN or MINIMUM keyword", "Minimum");
    field.MinGiven = true;
  }
  if (TakeSymbol("MAX") || TakeSymbol("MAXIMUM")) {
    field.MaxValue = ParseColumnExpression("MAX or MAXIMUM keyword", "Maximum");
    field.MaxGiven = true;
  }
  if (TakeSymbol("CHARCASE")) {
    if (TakeSymbol("UPPER")) field.CharCase = 2;
    else if (TakeSymbol("LOWER")) field.CharCase = 1;
    else if (TakeSymbol("NOCHANGE")) field.CharCase = 0;
    else RaiseFound("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    // Needed because NOCHANGE stores 0: the flag is what makes Redefine reset an earlier UPPER or
    // LOWER.
    field.CharCaseGiven = true;
  }
}

// --- Indexes ---

// [CONSTRAINT name] attributes PRIMARY KEY (columns) [COMPRESS ...]: the primary key, whose name stays empty.
TCreateIndex& TDataQuery::ParsePrimaryKey(TAlteration alteration) {
  TExpressionParser& p = Parser();
  // The name of the constraint is skipped and not stored.
  if (TakeSymbol("CONSTRAINT")) p.NextToken();
  TCreateIndex& index = CreateIndexes.emplace_back();
  index.Alteration = alteration;
  ParseIndexAttributes(index);
  if (!TakeSymbol("PRIMARY")) RaiseFound("PRIMARY keyword expected, instead found '");
  if (!TakeSymbol("KEY")) RaiseFound("KEY keyword expected after PRIMARY keyword, instead found '");
  ParseIndexFields(index);
  ParseIndexCompression(index);
  return index;
}

void TDataQuery::ParseIndexAttributes(TCreateIndex& index) {
  if (TakeSymbol("UNIQUE")) index.Unique = true;
  // DESC is looked for only when no ascending keyword was taken. In ASC DESC the second word stays
  // unread, and the caller raises because it expects PRIMARY or INDEX.
  if (!TakeSymbol("ASC") && !TakeSymbol("ASCENDING"))
    index.Descending = TakeSymbol("DESC") || TakeSymbol("DESCENDING");
  if (TakeSymbol("NOCASE")) index.NoCase = true;
}

void TDataQuery::ParseIndexFields(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  if (!p.CheckToken('(')) RaiseFound("Left parentheses expected, instead found '");
  p.NextToken();
  // The list cannot be empty, since a name is read before a comma or parenthesis is looked for.
  ParseIndexColumns(index);
  if (!p.CheckToken(')')) RaiseFound("Right parentheses expected, instead found '");
  p.NextToken();
}

// Names separated by ",", without table correlation names; at most as many as a key holds.
void TDataQuery::ParseIndexColumns(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  for (;;) {
    const TExpTree column = ParseHook("index column", 8, 0, "Index column name is empty");
    if (!column->TableName.empty())
      Raise("Invalid use of table correlation name '" + column->TableName.str() + "' specified in indexed columns");
    // Tested before the name is added, so 16 names pass and the 17th raises. ResolveKeyFields
    // writes one key entry for each name with no bound check of its own and depends on this limit,
    // also for the text index.
    if (index.ColumnNames.size() == kMaxIndexColumns)
      Raise("An index cannot have more than " + std::to_string(kMaxIndexColumns) + " columns");
    index.ColumnNames.push_back(NameOf(*column));
    if (!p.CheckToken(',')) return;
    p.NextToken();
  }
}

// Without COMPRESS the index keeps the compression it was constructed with. The values combine:
// DUPBYTE is 1, TRAILBYTE is 2 and FULL is 3, their sum.
void TDataQuery::ParseIndexCompression(TCreateIndex& index) {
  if (!TakeSymbol("COMPRESS")) return;
  if (TakeSymbol("FULL")) index.Compression = 3;
  else if (TakeSymbol("DUPBYTE")) index.Compression = 1;
  else if (TakeSymbol("TRAILBYTE")) index.Compression = 2;
  else if (TakeSymbol("NONE")) index.Compression = 0;
  else RaiseFound("FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
}

// --- Table options ---

void TDataQuery::ParseTableOptions(bool alter) {
  // Clauses tested with IsSymbol leave their keyword in place, because the method called skips it
  // itself; those tested with TakeSymbol have consumed it already. `alter` admits NOBACKUP, which
  // CREATE TABLE refuses as an unexpected token.
  TExpressionParser& p = Parser();
  if (IsSymbol("TEXT")) ParseTextIndex();
  if (TakeSymbol("DESCRIPTION")) {
    Description = p.TokenAsString();
    DescriptionGiven = true;
    p.NextToken();
  }
  if (IsSymbol("BLOB")) ParseBlobBlockSize();
  if (IsSymbol("LANGUAGE")) ParseLanguage();
  if (IsSymbol("ENCRYPTED")) ParseEncrypted();
  // Two rounds let MAJOR and MINOR come in either order, one USER clause for each. If both name
  // the same part, the later value stands.
  for (int clause = 0; clause < 2 && IsSymbol("USER"); ++clause) ParseUserVersion();
  if (IsSymbol("LAST")) ParseLastAutoInc();
  if (alter && TakeSymbol("NOBACKUP")) NoBackup = true;
}

void TDataQuery::ParseTextIndex() {
  TExpressionParser& p = Parser();
  p.NextToken();
  if (!TakeSymbol("INDEX")) RaiseFound("INDEX keyword expected after TEXT keyword, instead found '");
  if (!p.CheckToken('(')) RaiseFound("Left parentheses expected after TEXTINDEX keyword, instead found '");
  p.NextToken();
  TextIndex = std::make_unique<TCreateIndex>();
  // Fills the column names, which is what TextIndexOf reads from this entry; it has no attributes
  // or compression clause.
  ParseIndexColumns(*TextIndex);
  if (!p.CheckToken(')')) RaiseFound("Right parentheses expected after TEXT INDEX clause, instead found '");
  p.NextToken();
  // The word and character clauses belong to TEXT INDEX and are read only after its column list,
  // in the order STOP, SPACE, INCLUDE.
  if (TakeSymbol("STOP")) {
    if (!TakeSymbol("WORDS")) RaiseFound("WORDS keyword expected after STOP keyword, instead found '");
    StringToList(ParseTextExpression("stop words", "Stop words are empty"), StopWords);
    StopWordsGiven = true;
  }
  if (TakeSymbol("SPACE")) {
    if (!TakeSymbol("CHARS")) RaiseFound("CHARS keyword expected after SPACE keyword, instead found '");
    SpaceChars = StringToCharSet(ParseTextExpression("character set", "Character set is empty"));
  }
  if (TakeSymbol("INCLUDE")) {
    if (!TakeSymbol("CHARS")) RaiseFound("CHARS keyword expected after INCLUDE keyword, instead found '");
    IncludeChars = StringToCharSet(ParseTextExpression("character set", "Character set is empty"));
  }
}

// An additive expression of constants (strings may be joined with "+") evaluated to its text.
String TDataQuery::ParseTextExpression(std::string_view subject, std::string_view empty) {
  // Level 5 is the additive level, so 'a,' + 'b' is read as one tree and later evaluated to a,b.
  TExpTree tree = ParseHook(subject, 5, 0, empty);
  // Lives until the method returns, because `options` keeps just a pointer to it during
  // verification.
  TNoColumns noColumns;
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_SQLPARSE;
  options.DatabaseName = Parser().DatabaseName.view();
  options.ClauseText = subject;
  options.FieldCallback = &noColumns;
  // Verification comes before evaluation, so a column reference is refused before a value is
  // sought for it.
  VerifyExpressionToken(options, *tree, nullptr, false);
  const TExpResult value = EvaluateExpressionToken(*tree, TEvaluateContext());
  // A NULL constant counts as empty text and is let through before the type test.
  if (value->IsNull) return String();
  if (!IsTextType(value->DataType)) Raise("String expression expected in " + String(subject));
  return String(GetTextValue(*value));
}

void TDataQuery::ParseBlobBlockSize() {
  TExpressionParser& p = Parser();
  p.NextToken();
  if (!TakeSymbol("BLOCK")) RaiseFound("BLOCK keyword expected after BLOB keyword, instead found '");
  if (!IsSymbol("SIZE")) RaiseFound("SIZE keyword expected after BLOCK keyword, instead found '");
  p.NextToken();
  std::int32_t size = 0;
  // Values up to 65535 fit the 16-bit member; a larger one is reported like a missing integer.
  if (!TokenInteger(p, size) || size > 0xFFFF) RaiseFound("Integer value expected after SIZE keyword, instead found '");
  BlobBlockSize = static_cast<std::uint16_t>(size);
  BlobBlockSizeGiven = true;
  p.NextToken();
}

void TDataQuery::ParseUserVersion() {
  TExpressionParser& p = Parser();
  p.NextToken();
  // Remembered before the token is passed, since it decides the error text below as well as which
  // version and Given flag are set.
  const bool major = IsSymbol("MAJOR");
  if (!major && !IsSymbol("MINOR")) RaiseFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
  p.NextToken();
  if (!TakeSymbol("VERSION"))
    RaiseFound(major ? "VERSION keyword expected after MAJOR keyword, instead found '"
                     : "VERSION keyword expected after MINOR keyword, instead found '");
  std::int32_t version = 0;
  if (!TokenInteger(p, version) || version > 0xFFFF)
    RaiseFound("Integer value expected after VERSION keyword, instead found '");
  (major ? UserMajorVersion : UserMinorVersion) = static_cast<std::uint16_t>(version);
  (major ? UserMajorVersionGiven : UserMinorVersionGiven) = true;
  p.NextToken();
}

// An integer, or + or - followed by one: the signed value is taken (-1 keeps the sequence).
void TDataQuery::ParseLastAutoInc() {
  TExpressionParser& p = Parser();
  p.NextToken();
  if (!TakeSymbol("AUTOINC")) RaiseFound("AUTOINC keyword expected after LAST keyword, instead found '");
  // Level 7 takes a leading sign together with its number; the sign arrives as a unary node with
  // the number as its left operand.
  const TExpTree tree = ParseHook("next auto-increment number", 7, 0, "Next auto-increment number is empty");
  const bool signed_ = tree->NodeClass == enUNARY;
  const TExpToken* number = signed_ ? tree->LeftOperand : tree.get();
  // Just a plain integer constant is accepted, with or without a sign; a missing operand, NULL, a
  // string or a calculation raises.
  if (number == nullptr || number->NodeClass != enCONST || number->IsNull || number->DataType != kFieldTypeInteger)
    Raise("Integer value expected after AUTOINC keyword, instead found '" + p.ExpressionAsString() + "'");
  const std::int64_t value = GetIntegerValue(*number);
  // The minus is applied here, as the constant itself has no sign: -1 is a unary node over 1 and
  // gives -1, while +5 gives 5.
  LastAutoInc = static_cast<std::int32_t>(signed_ && tree->Operator == TExpOperator::eoMINUS ? -value : value);
}

// --- CREATE INDEX ---

void TDataQuery::ParseCreateIndexQuery() {
  TExpressionParser& p = Parser();
  // This method starts on the token after CREATE, as the attributes come before the word INDEX:
  // CREATE UNIQUE DESC INDEX. The entry is the first in CreateIndexes, the one
  // ExecuteCreateIndexQuery takes.
  TCreateIndex& index = CreateIndexes.emplace_back();
  ParseIndexAttributes(index);
  if (!TakeSymbol("INDEX")) RaiseFound("INDEX keyword expected, instead found '");
  // IF NOT EXISTS stands between INDEX and the name, so it is tried before the name is read.
  ParseIfExists(true);
  if (!IsName()) RaiseFound("Index name expected after INDEX keyword, instead found '");
  index.Name = p.TokenAsString();
  p.NextToken();
  if (!TakeSymbol("ON")) RaiseFound("ON keyword expected after index name, instead found '");
  ParseTargetName("Table name expected after ON keyword, instead found '");
  ParseIndexFields(index);
  ParseIndexCompression(index);
  ParseTerm();
}

// --- ALTER TABLE ---

void TDataQuery::ParseAlterTableQuery() {
  TExpressionParser& p = Parser();
  p.NextToken();
  ParseTargetName("Table name expected after ALTER TABLE keywords, instead found '");
  // A statement with table options alone skips this loop. After a comma the next alteration must
  // again begin with its own keyword.
  while (IsSymbolIn({"ADD", "REDEFINE", "DROP"})) {
    ParseAlteration();
    if (!p.CheckToken(',')) break;
    p.NextToken();
  }
  ParseTableOptions(true);
  ParseTerm();
}

void TDataQuery::ParseAlteration() {
  TExpressionParser& p = Parser();
  // Whatever is not ADD or REDEFINE counts as DROP, which holds because the caller enters only on
  // one of the three words.
  const TAlteration alteration =
      IsSymbol("ADD") ? TAlteration::Add : IsSymbol("REDEFINE") ? TAlteration::Redefine : TAlteration::Drop;
  p.NextToken();
  if (alteration == TAlteration::Drop && IsSymbolIn({"CONSTRAINT", "PRIMARY"})) {
    if (TakeSymbol("CONSTRAINT")) p.NextToken();
    if (!TakeSymbol("PRIMARY")) RaiseFound("PRIMARY keyword expected, instead found '");
    if (!TakeSymbol("KEY")) RaiseFound("KEY keyword expected after PRIMARY keyword, instead found '");
    // The entry has no columns; its place in the list tells AlterPrimaryKey when to reset the key,
    // so that an ADD after it is allowed.
    CreateIndexes.emplace_back().Alteration = TAlteration::Drop;
    return;
  }
  // ADD and REDEFINE may open a key with its attributes, as in ADD UNIQUE PRIMARY KEY (A), so the
  // wider keyword list is tested here than for DROP.
  if (alteration != TAlteration::Drop && IsSymbolIn(kConstraintStarts)) {
    ParsePrimaryKey(alteration);
    return;
  }
  // COLUMN is optional, so the result is not looked at.
  TakeSymbol("COLUMN");
  if (CreateFields.size() == kMaxCreateColumns)
    Raise("A table cannot have more than " + std::to_string(kMaxCreateColumns) + " columns");
  TCreateField& field = CreateFields.emplace_back();
  field.Alteration = alteration;
  // A type is required just for ADD. REDEFINE may leave it out to keep the present type.
  ParseCreateColumn(field, alteration == TAlteration::Add);
  if (alteration == TAlteration::Drop) return;
  // Tells a new name from an option. In REDEFINE A B INTEGER the first call reads A and finds no
  // type at B. As B is neither an option nor the end of the clause, it is parsed as a second name
  // with its type.
  if (alteration == TAlteration::Redefine && p.TokenKind() != 0 && !p.CheckToken(';') && !p.CheckToken(',') &&
      !IsSymbolIn(kRedefineOptionStarts)) {
    // The second ParseCreateColumn call overwrites field.Name, so the old name is saved and put
    // back afterwards. FindColumn searches by the old name, and Redefine then assigns NewName.
    const TShortName oldName = field.Name;
    ParseCreateColumn(field, false);
    field.NewName = field.Name;
    field.Name = oldName;
  }
  ParseColumnOptions(field, true);
}

// --- DROP TABLE, DROP INDEX ---

void TDataQuery::ParseDropTableQuery() {
  Parser().NextToken();
  ParseIfExists(false);
  ParseTargetName("Table name expected after DROP TABLE keywords, instead found '");
  ParseTerm();
}

// The index is written as table.index, the table optionally after a directory and a backslash.
void TDataQuery::ParseDropIndexQuery() {
  TExpressionParser& p = Parser();
  constexpr std::string_view kExpected = "Table name expected after DROP INDEX keywords, instead found '";
  p.NextToken();
  ParseIfExists(false);
  // MEMORY is taken here and not through ParseTargetName, because table and index come together in
  // one reference.
  if (TakeSymbol("MEMORY")) InMemoryTarget = true;
  if (!IsName()) RaiseFound(kExpected);
  // Read as a column reference: in CUSTOMER.BYNAME the table is the TableName part and the index
  // the FieldName part.
  TExpTree reference = ParseHook("index name expression", 8, 0, "Index name expression is empty");
  String table = reference->TableName.str();
  // A separator shows that the first reference was a directory. It is kept as such, and table and
  // index are read from a second one: 'data'\CUSTOMER.BYNAME gives the table data\CUSTOMER. Either
  // slash is accepted, but the path is joined with a backslash.
  if (p.CheckToken('\\') || p.CheckToken('/')) {
    const String directory = NameOf(*reference);
    p.NextToken();
    if (!IsName()) RaiseFound(kExpected);
    reference = ParseHook("index name expression", 8, 0, "Index name expression is empty");
    table = directory + "\\" + reference->TableName.str();
    // Without a table part the joined text would be the directory and a backslash, which is not
    // empty; clearing it lets the check below raise.
    if (reference->TableName.empty()) table.clear();
  }
  if (table.empty()) Raise(String(kExpected) + NameOf(*reference) + "'");
  TargetName = table;
  // Holds the bare index name; ExecuteDropIndexQuery treats PRIMARY as the primary key.
  IndexName = reference->FieldName;
  ParseTerm();
}

} // namespace novrix
