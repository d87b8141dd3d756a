/*
 * Renders a statement's list of queries as indented text lines, either as parsed or as planned.
 * The two free functions at the end build a short-lived printer, which walks the list in order and
 * uses one of two block printers for the whole run. The block printers append finished lines to
 * one output string, while the expression renderer returns text and calls itself on operands.
 * Queries and parameters are named by their positions in the statement's own lists, so no address
 * reaches the output. The plan form also reads the cursors and what the last execution left in the
 * query objects, so the same statement can print differently before and after a run.
 */
#include "engine/sql/query_printer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/data_query.h"

namespace novrix {

namespace {

using enum TExpNodeClass;

// ConstantValue tests for this type code ahead of the integer types, so such a value prints as a
// word and not as a number.
constexpr std::uint8_t kBooleanType = 4;

// Holds a reference to the statement, which must outlive the printer. Output gathers in out_ and
// is not reset, so one object serves one Print call.
class TModelPrinter {
public:
  explicit TModelPrinter(const TQueryStatement& statement, bool plan = false) : statement_(statement), plan_(plan) {}

  String Print() {
    const auto queries = statement_.Queries();
    for (std::size_t i = 0; i < queries.size(); ++i) {
      if (plan_) PrintPlan(i, *queries[i]);
      else PrintQuery(i, *queries[i]);
    }
    return out_;
  }

private:
  // Finds a query by address in the statement's list. The pointer must be the address of the
  // TDataQuery object itself, as the list owns it. A query that is not listed gives the list's
  // size, one past the last valid index.
  std::size_t IndexOf(const void* query) const {
    const auto queries = statement_.Queries();
    const auto it = std::find_if(queries.begin(), queries.end(), [&](const auto& q) { return q.get() == query; });
    return static_cast<std::size_t>(it - queries.begin());
  }

  // Matches the token by address, not by content, and numbers it over the whole script: the base
  // counts the parameters of the statements already passed. With a base of 2, the second token of
  // the current statement prints as 2 + 1 + 1, "?4". A token outside the list gives a bare "?",
  // which Tree tests for.
  String ParameterName(const TExpToken& token) const {
    const auto tokens = statement_.ParameterTokens();
    const auto it = std::find(tokens.begin(), tokens.end(), &token);
    if (it == tokens.end()) return "?";
    return "?" + std::to_string(statement_.ParameterBase() + static_cast<std::size_t>(it - tokens.begin()) + 1);
  }

  // Renders a tree in prefix form, recursing into operands and arguments: a node "<" over column a
  // and constant 4 gives "(< a 4)". A null token prints as "_", so callers may pass a tree that
  // was not given.
  String Tree(const TExpToken* token) const {
    if (token == nullptr) return "_";
    switch (token->NodeClass) {
    case enFIELD:
      return token->TableName.empty() ? token->FieldName.str() : token->TableName.str() + "." + token->FieldName.str();
    case enCONST:
      // In a plan, a constant marked as a parameter but absent from the statement's list falls
      // through to the lines below and prints as NULL or its value. In the model form it stays a
      // "?".
      if (token->IsParameter && (!plan_ || ParameterName(*token) != "?")) return ParameterName(*token);
      if (token->IsNull) return "NULL";
      // Filters hold constants computed for them, which were never written.
      if (plan_) return ConstantValue(*token);
      if (token->DataType == kFieldTypeString) return "'" + token->TokenText + "'";
      return token->TokenText;
    case enTUPLE:
      // The cast yields the address of the TDataQuery object, which is what IndexOf compares; a
      // pointer to a base class need not hold the same address. A tuple without a sub-select
      // leaves the switch and prints in the general form.
      if (token->SubSelectQuery != nullptr) return "(SELECT q" + std::to_string(IndexOf(dynamic_cast<const TDataQuery*>(token->SubSelectQuery))) + ")";
      break;
    default: break;
    }
    // Missing operands are skipped here rather than shown as "_", so an operator with one operand
    // prints just that one. Arguments follow the operands in list order.
    String text = "(" + OperatorText(*token);
    for (const TExpToken* operand : {token->LeftOperand, token->RightOperand})
      if (operand != nullptr) text += " " + Tree(operand);
    for (const TExpToken* argument : token->Arguments) text += " " + Tree(argument);
    return text + ")";
  }

  // A comparison keeps the text it was written with, but preparing a filter puts the column first and turns the
  // operator round ("4 > a" becomes a < 4): its text then follows the operator it holds.
  static String OperatorText(const TExpToken& token) {
    using enum TExpOperator;
    // The match with the token's text is exact, including the space inside the two-character
    // operators. Text in any other spelling is not taken for a comparison and is returned
    // unchanged.
    static constexpr std::array<std::pair<TExpOperator, std::string_view>, 4> kComparisons{
        {{eoLT, "<"}, {eoGT, ">"}, {eoLE, "< ="}, {eoGE, "> ="}}};
    const auto written = std::find_if(kComparisons.begin(), kComparisons.end(),
                                      [&](const auto& entry) { return token.TokenText == entry.second; });
    if (written == kComparisons.end()) return token.TokenText;
    const auto held = std::find_if(kComparisons.begin(), kComparisons.end(),
                                   [&](const auto& entry) { return token.Operator == entry.first; });
    // The written text also stays when the operator held is none of the four in the table.
    return held == kComparisons.end() ? token.TokenText : String(held->second);
  }

  // The order of the tests decides the format: text in quotes, then booleans, then integers, and
  // whatever remains is read as a floating-point number. The caller has already dealt with NULL.
  static String ConstantValue(const TExpToken& token) {
    if (IsTextType(token.DataType)) return "'" + String(GetTextValue(token)) + "'";
    if (token.DataType == kBooleanType) return GetBooleanWord(token) != 0 ? "TRUE" : "FALSE";
    if (IsIntegerType(token.DataType)) return std::to_string(GetIntegerValue(token));
    char text[64];
    // Fifteen significant digits hide the noise of binary fractions, so 0.1 prints as 0.1. The
    // cast is required because the L in the format expects a long double.
    std::snprintf(text, sizeof text, "%.15Lg", static_cast<long double>(GetExtendedValue(token)));
    return text;
  }

  void Line(const String& text) { out_ += text + "\n"; }

  static const char* JoinTypeName(TJoinType type) {
    switch (type) {
    case TJoinType::jtInner: return "INNER";
    case TJoinType::jtLeftOuter: return "LEFT";
    default: return "NONE";
    }
  }

  static const char* LevelName(TOptimizeLevel level) {
    switch (level) {
    case TOptimizeLevel::olFull: return "full";
    case TOptimizeLevel::olPartial: return "partial";
    default: return "none";
    }
  }

  // How the last execution read the joined table; nothing before one ran.
  static const char* JoinMethodName(const TJoin& join) {
    switch (join.Method) {
    case TJoinMethod::jmSeek: return " by seek";
    case TJoinMethod::jmFilter: return join.AutoIndexed() ? " by automatic index" : " by filter";
    default: return "";
    }
  }

  // How the last execution put the result's rows in ORDER BY order.
  static String ResultOrder(const TDataQuery& q) {
    if (q.OrderByFields.empty()) return String();
    return q.IndexOrdered ? String(" in index order") : String(" sorted");
  }

  // Prints tables in the order the list holds them; JoinOrder is shown but not sorted by. What
  // belongs to a table is indented below it, and the trees of the query as a whole follow after
  // the last table. Null trees give no line, so a missing line means that the step is not part of
  // the plan.
  void PrintPlan(std::size_t index, const TDataQuery& q) {
    String head = "plan " + std::to_string(index) + " " + InternalStatementTypeToString(q.StatementKind);
    if (q.NoJoinOptimize) head += " nojoinoptimize";
    Line(head);
    for (const auto& t : q.SourceTables) {
      Line("  table " + std::to_string(t->JoinOrder) + " " + t->CorrelationName.str() + " from=" +
           std::to_string(t->FromPosition) + (t->InMemory ? " memory" : ""));
      // Joins are stored with the table they lead from, so the name printed here is that of the
      // table being joined. A join without a condition has no "on" part.
      for (const auto& join : t->Joins)
        Line(String("    join ") + JoinTypeName(join->JoinType) + " " + join->Target->CorrelationName.str() +
             (join->Condition ? " on " + Tree(join->Condition.get()) : String()) + JoinMethodName(*join));
      if (t->WhereSeek.KeyFilter) Line("    seek " + Tree(t->WhereSeek.KeyFilter.get()));
      if (t->WhereRange.Keys) Line("    range " + Tree(t->WhereRange.Keys.get()));
      PrintFilters(q, *t);
    }
    if (q.Where) Line("  where " + Tree(q.Where.get()));
    if (q.Scan) Line("  scan " + Tree(q.Scan.get()));
    if (q.TempScan) Line("  temp-scan " + Tree(q.TempScan.get()));
    // The order suffix is added only when a result table exists. An ORDER BY query then ends in
    // "result table sorted" or "result table in index order", and one without ORDER BY in plain
    // "result table".
    if (q.StatementKind == kStatementSelect) Line(q.Result ? "  result table" + ResultOrder(q) : "  result none");
  }

  // The WHERE filters installed on the table's cursor; the filters of the joins change with every outer row.
  void PrintFilters(const TDataQuery& q, const TSourceTable& table) {
    const TDataCursor* cursor = table.Cursor();
    // A source table without a cursor has no filters to list, and its plan lines simply end here.
    if (cursor == nullptr) return;
    for (std::size_t i = 0; i < cursor->FilterCount(); ++i) {
      const TFilter& filter = cursor->FilterAt(i);
      // A join keeps its filter's handle but sits in the list of the table it leads from, so the
      // joins of all source tables are searched. Both the target table and the handle must match,
      // because the handle alone does not say which cursor it belongs to.
      const bool ofJoin = std::any_of(q.SourceTables.begin(), q.SourceTables.end(), [&](const auto& source) {
        return std::any_of(source->Joins.begin(), source->Joins.end(), [&](const auto& join) {
          return join->Target == &table && join->FilterHandle == filter.Handle();
        });
      });
      if (ofJoin || !filter.Active()) continue;
      // A filter without an expression tree has nothing for Tree to show and prints as "callback".
      Line(String("    filter ") + LevelName(filter.OptimizeLevel()) + " " +
           (filter.Expression() != nullptr ? Tree(filter.Expression()) : String("callback")));
    }
  }

  // Prints a header line with flags, then one line per clause that is present. Where a default
  // value could be mistaken for a written one, a separate Given field decides, so the output tells
  // "not written" from "written with the default".
  void PrintQuery(std::size_t index, const TDataQuery& q) {
    String head = "query " + std::to_string(index) + " " + InternalStatementTypeToString(q.StatementKind);
    // The flags print in the order of this table, whatever their order in the SQL, which keeps
    // golden output stable. Some entries combine two fields: InMemoryTarget reads "into-memory"
    // for a SELECT and "memory" for other kinds.
    const std::pair<bool, const char*> flags[] = {
        {q.SubSelect, "sub-select"},     {q.UnionPart, "union-part"},
        {q.HasUnion && q.UnionType == TUnionType::utUnion, "union"},
        {q.HasUnion && q.UnionType == TUnionType::utUnionAll, "union-all"},
        {q.Parenthesised, "parenthesised"}, {q.Distinct, "distinct"},   {q.SelectAll, "select-all"},
        {q.HasJoins, "joins"},           {q.InMemoryTarget && q.StatementKind == kStatementSelect, "into-memory"},
        {q.InMemoryTarget && q.StatementKind != kStatementSelect, "memory"}, {q.InsertSelect, "insert-select"},
        {q.NoAutoInc, "noautoinc"},      {q.NoJoinOptimize, "nojoinoptimize"}, {q.WithLocks, "locks"},
        {q.OrderByNoCase, "nocase-order"}, {q.Flush, "flush"},
        {q.IfExists, "if-exists"},       {q.IfNotExists, "if-not-exists"}, {q.NoBackup, "nobackup"}};
    for (const auto& [set, name] : flags)
      if (set) head += String(" ") + name;
    Line(head);
    for (const TResultField& f : q.ResultFields) {
      // Indexed by the numeric value of TResultCalculation, so the names must stay in the order of
      // that enumeration. The empty first entry keeps the positions aligned, since rcNone is
      // tested before the lookup.
      static constexpr const char* kCalculations[] = {"", "SUM", "RUNSUM", "MIN", "MAX", "AVG", "COUNT"};
      String line = "  column " + f.ResultName.str() + " = " + f.ExpressionText;
      if (!f.CorrelationName.empty()) line += " corr=" + f.CorrelationName.str();
      if (!f.ColumnName.empty()) line += " col=" + f.ColumnName.str();
      if (f.Calculation != TResultCalculation::rcNone)
        line += String(" calc=") + kCalculations[static_cast<int>(f.Calculation)];
      if (f.IsExpression) line += " expr";
      if (!f.GeneratedName) line += " alias";
      Line(line);
    }
    if (!q.TargetName.empty())
      Line((q.StatementKind == kStatementSelect ? "  into " : "  target ") + q.TargetName.str());
    if (!q.IndexName.empty()) Line("  index-name " + q.IndexName.str());
    for (const TCreateField& f : q.CreateFields) Line("  field " + Field(f));
    for (const TCreateIndex& i : q.CreateIndexes) Line("  index " + Index(i));
    if (q.TextIndex) Line("  text-index " + Columns(*q.TextIndex));
    // The flag, not the list, decides: a stop word list given as empty still prints a bare
    // "stop-words" line.
    if (q.StopWordsGiven) {
      String line = "  stop-words";
      for (const String& word : q.StopWords) line += " '" + word + "'";
      Line(line);
    }
    if (q.SpaceChars.any()) Line("  space-chars '" + Characters(q.SpaceChars) + "'");
    if (q.IncludeChars.any()) Line("  include-chars '" + Characters(q.IncludeChars) + "'");
    if (q.DescriptionGiven) Line("  description '" + q.Description.str() + "'");
    if (q.BlobBlockSizeGiven) Line("  blob-block-size " + std::to_string(q.BlobBlockSize));
    // One of the two numbers is enough to print both; the other then shows whatever its field
    // holds.
    if (q.UserMajorVersionGiven || q.UserMinorVersionGiven)
      Line("  user-version " + std::to_string(q.UserMajorVersion) + "." + std::to_string(q.UserMinorVersion));
    // Here -1 marks the value as not given, so 0 still prints.
    if (q.LastAutoInc != -1) Line("  last-autoinc " + std::to_string(q.LastAutoInc));
    for (const auto& t : q.SourceTables)
      Line("  table " + std::to_string(t->FromPosition) + " " + t->DirectoryName.str() + "|" + t->TableName.str() +
           " as " + t->CorrelationName.str() + (t->InMemory ? " memory" : ""));
    for (const TJoinExpression& j : q.JoinExpressions)
      Line(String("  join ") + (j.JoinType == TJoinType::jtLeftOuter ? "LEFT " : "INNER ") +
           j.Target->CorrelationName.str() + " on " + Tree(j.Condition.get()));
    if (q.Where) Line("  where " + Tree(q.Where.get()));
    for (const TGroupByField& g : q.GroupByFields) Line("  group " + Entry(g));
    if (q.Having) Line("  having " + Tree(q.Having.get()));
    for (const TOrderByField& o : q.OrderByFields) Line("  order " + Entry(o) + (o.Descending ? " desc" : ""));
    // Runs to the longer of the two lists and fills the shorter with "_". Two values without a
    // column list print as "_ = ..." twice, and a column without a value as "c = _", so a mismatch
    // is visible and neither list is read past its end.
    for (std::size_t i = 0; i < std::max(q.UpdateFields.size(), q.UpdateValues.size()); ++i) {
      const String column = i < q.UpdateFields.size() ? Column(q.UpdateFields[i]) : String("_");
      const String value = i < q.UpdateValues.size() ? Tree(q.UpdateValues[i].Value.get()) : String("_");
      Line("  set " + column + " = " + value);
    }
    // A negative number means no limit, so "top 0" still prints.
    if (q.Top >= 0) Line("  top " + std::to_string(q.Top));
    if (q.CommitIntervalGiven) Line("  commit interval=" + std::to_string(q.CommitInterval));
    if (q.LanguageGiven || q.SortGiven)
      Line("  language " + std::to_string(q.LanguageID) + "/" + std::to_string(q.SortID));
    if (q.EncryptedGiven) Line("  encrypted " + (q.Encrypted ? q.Password.str() : String("none")));
    if (q.NextUnionQuery != nullptr) Line("  next-union " + std::to_string(IndexOf(q.NextUnionQuery)));
    if (q.InsertSubSelect != nullptr) Line("  sub-select " + std::to_string(IndexOf(q.InsertSubSelect)));
  }

  template <class TEntry>
  static String Entry(const TEntry& e) {
    // A position is used only when there is no name: ORDER BY 2 prints as "#2". Zero means that no
    // position was given, so positions count from 1.
    if (e.ColumnNumber != 0 && e.ColumnName.empty()) return "#" + std::to_string(e.ColumnNumber);
    return e.CorrelationName.empty() ? e.ColumnName.str() : e.CorrelationName.str() + "." + e.ColumnName.str();
  }

  static String Alteration(TAlteration alteration) {
    switch (alteration) {
    case TAlteration::Add: return " add";
    case TAlteration::Redefine: return " redefine";
    case TAlteration::Drop: return " drop";
    default: return "";
    }
  }

  // Builds the line from the parts that were given. A column a redefined and renamed to b starts
  // as "a>b redefine".
  static String Field(const TCreateField& f) {
    String line = f.Name.str() + (f.NewName.empty() ? String() : ">" + f.NewName.str()) + Alteration(f.Alteration);
    // Type 0 means that no type was given, and size and decimals are then left out with it.
    if (f.FieldType != 0)
      line += " type=" + std::to_string(f.FieldType) + "/" + std::to_string(f.SubType) + " size=" +
              std::to_string(f.Size) + " dec=" + std::to_string(f.Decimals);
    if (f.At != 0) line += " at=" + std::to_string(f.At);
    if (f.DescriptionGiven) line += " description='" + f.Description.str() + "'";
    if (f.RequiredGiven) line += " required";
    if (f.DefaultGiven) line += " default='" + f.DefaultValue + "'";
    if (f.MinGiven) line += " min='" + f.MinValue + "'";
    if (f.MaxGiven) line += " max='" + f.MaxValue + "'";
    if (f.CharCaseGiven) line += " charcase=" + std::to_string(f.CharCase);
    return line;
  }

  // An index without a name is the primary one. Dropping an index needs no columns, so the column
  // list is left out in that case.
  static String Index(const TCreateIndex& i) {
    String line = (i.Name.empty() ? String("primary") : i.Name.str()) + Alteration(i.Alteration);
    if (i.Unique) line += " unique";
    if (i.Descending) line += " desc";
    if (i.NoCase) line += " nocase";
    if (i.Compression != 0) line += " compress=" + std::to_string(i.Compression);
    return i.Alteration == TAlteration::Drop ? line : line + " " + Columns(i);
  }

  static String Columns(const TCreateIndex& i) {
    String text = "(";
    for (std::size_t k = 0; k < i.ColumnNames.size(); ++k) text += (k == 0 ? "" : ", ") + i.ColumnNames[k];
    return text + ")";
  }

  // Lists the members of the set in ascending character code, so equal sets print alike however
  // they were written. Code 0 is left out, as it would put a zero byte into the text.
  static String Characters(const TCharSet& set) {
    String text;
    for (std::size_t c = 1; c < set.size(); ++c)
      if (set.test(c)) text += static_cast<char>(c);
    return text;
  }

  static String Column(const TUpdateField& f) {
    return f.CorrelationName.empty() ? f.ColumnName.str() : f.CorrelationName.str() + "." + f.ColumnName.str();
  }

  const TQueryStatement& statement_;
  // Chooses the block printer and also changes how Tree shows constants: as values in a plan, as
  // written in the model.
  bool plan_;
  String out_;
};

} // namespace

String PrintQueryModel(const TQueryStatement& statement) { return TModelPrinter(statement).Print(); }

String PrintQueryPlan(const TQueryStatement& statement) { return TModelPrinter(statement, true).Print(); }

} // namespace novrix
