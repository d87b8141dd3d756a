#include "tools/sqllogic/slt_generate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sqllogic/slt_peer.h"

namespace novrix::sqllogic {

namespace {

// A small deterministic generator (splitmix64), the same sequence on every platform.
class TRandom {
public:
  explicit TRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  int Between(int low, int high) { return low + Below(high - low + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }

private:
  std::uint64_t state_;
};

// Column names no string constant of the data can be mistaken for.
// The columns two tables are joined on; SQLite is given `IS` for the dialect's NULL = NULL.
const std::vector<std::string> kJoinColumns = {"x", "x", "y", "r", "s"}; // x, the usual key, twice as often
const std::vector<std::string> kWords = {"ab", "abc", "abd", "b", "ba", "B", "Ab", "x_y", "x%y", "zz", "q a", "AB"};
const std::vector<std::string> kNumberColumns = {"id", "x", "y", "r"};
const std::vector<std::string> kOperators = {"=", "<>", "<", "<=", ">", ">="};
constexpr int kTables = 5;
constexpr int kRows = 24;

// The same predicate three times: as written (an index may answer it), in a form no index answers, and as SQLite
// reads the dialect's two-valued NULL: a comparison with NULL false, `<>` true, NULL = NULL true, a NULL text
// ordering as the empty text.
struct TPredicate {
  std::string Indexed;
  std::string Scanned;
  std::string Sqlite;
};

// SQLite's NULL result of a comparison as the dialect's truth value.
std::string Definite(const std::string& comparison, const std::string& op) {
  return "IFNULL(" + comparison + ", " + (op == "<>" ? "1" : "0") + ")";
}

std::string Number(TRandom& random, const std::string& column) {
  if (column == "r") {
    char text[32];
    std::snprintf(text, sizeof text, "%g", (random.Between(0, 40) - 10) * 0.25);
    return text;
  }
  const int low = column == "id" ? 0 : column == "x" ? -1 : -6;
  const int high = column == "id" ? kRows + 1 : column == "x" ? 8 : 6;
  const int value = random.Between(low, high);
  return random.Chance(15) ? std::to_string(value) + ".5" : std::to_string(value);
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

TPredicate Atom(TRandom& random) {
  const std::string column = random.Pick(kNumberColumns);
  const std::string scan = "(" + column + " + 0)";
  switch (random.Below(9)) {
  case 0:
  case 1: {
    const std::string op = random.Pick(kOperators);
    const std::string value = Number(random, column);
    return {column + " " + op + " " + value, scan + " " + op + " " + value, Definite(column + " " + op + " " + value, op)};
  }
  case 2: {
    const std::string op = random.Pick(kOperators);
    const std::string word = Quoted(random.Pick(kWords));
    return {"s " + op + " " + word, "s " + op + " " + word, "IFNULL(s, '') " + op + " " + word};
  }
  case 3: {
    const std::string low = Number(random, column);
    const std::string high = Number(random, column);
    const bool negated = random.Chance(30);
    const std::string words = (negated ? " NOT" : "") + std::string(" BETWEEN ") + low + " AND " + high;
    return {column + words, scan + words, Definite(column + words, negated ? "<>" : "=")};
  }
  case 4: {
    std::string list = Number(random, column);
    for (int i = random.Between(0, 3); i > 0; --i) list += ", " + Number(random, column);
    const bool negated = random.Chance(30);
    const std::string words = (negated ? " NOT" : "") + std::string(" IN (") + list + ")";
    return {column + words, scan + words, Definite(column + words, negated ? "<>" : "=")};
  }
  case 5: {
    const std::string word = random.Pick(kWords).substr(0, 1 + random.Below(2));
    const std::string negated = random.Chance(30) ? "NOT " : "";
    return {"s " + negated + "LIKE '" + word + "%'", "s " + negated + "LIKE '" + word + "%%'",
            "IFNULL(s, '') " + negated + "LIKE '" + word + "%'"};
  }
  case 6: {
    const std::string op = random.Pick(kOperators);
    const std::string text = "x + y " + op + " " + std::to_string(random.Between(-6, 14));
    return {text, text, Definite(text, op)};
  }
  case 7: {
    const std::string op = random.Pick(kOperators);
    const std::string text = "x " + op + " y";
    return {text, text, Definite(text, op)};
  }
  default: {
    std::string list = Quoted(random.Pick(kWords));
    for (int i = random.Between(0, 2); i > 0; --i) list += ", " + Quoted(random.Pick(kWords));
    const std::string text = "s IN (" + list + ")";
    return {text, text, Definite(text, "=")};
  }
  }
}

TPredicate Predicate(TRandom& random, int depth) {
  if (depth <= 0 || random.Chance(40)) return Atom(random);
  switch (random.Below(3)) {
  case 0: {
    const TPredicate inner = Predicate(random, depth - 1);
    return {"NOT (" + inner.Indexed + ")", "NOT (" + inner.Scanned + ")", "NOT (" + inner.Sqlite + ")"};
  }
  default: {
    const std::string joiner = random.Chance(50) ? " AND " : " OR ";
    const TPredicate left = Predicate(random, depth - 1);
    const TPredicate right = Predicate(random, depth - 1);
    return {"(" + left.Indexed + joiner + right.Indexed + ")", "(" + left.Scanned + joiner + right.Scanned + ")",
            "(" + left.Sqlite + joiner + right.Sqlite + ")"};
  }
  }
}

std::string SelectList(TRandom& random) {
  static const std::vector<std::string> kColumns = {"id", "x", "y", "r", "s", "x + y", "x - y", "x * y",
                                                    "r * 2", "UPPER(s)", "LOWER(s)", "LENGTH(s)"};
  if (random.Chance(15)) return "*";
  std::string list = "id";
  for (int i = random.Between(1, 3); i > 0; --i) list += ", " + random.Pick(kColumns);
  return list;
}

// Plain columns only, some left out and the rest in an order of their own: the list a live result serves through
// a field mapping that is not the table's.
std::string PlainList(TRandom& random) {
  std::vector<std::string> columns = {"id", "x", "y", "r", "s"};
  for (std::size_t i = columns.size(); i > 1; --i)
    std::swap(columns[i - 1], columns[static_cast<std::size_t>(random.Below(static_cast<int>(i)))]);
  columns.resize(static_cast<std::size_t>(random.Between(1, 4)));
  std::string list = columns.front();
  for (std::size_t i = 1; i < columns.size(); ++i) list += ", " + columns[i];
  return list;
}

std::string Table(int n) { return "t" + std::to_string(n); }

// The statements that create table n in the dialect (`novrix`) or in SQLite's, with its key and indexes or without.
std::vector<std::string> TableDefinition(int n, bool novrix, bool indexed) {
  const std::string t = Table(n);
  const std::string text = novrix ? "VARCHAR(12)" : "TEXT";
  const std::string real = novrix ? "FLOAT" : "REAL";
  std::string create = "CREATE TABLE " + t + " (id INTEGER, x INTEGER, y INTEGER, r " + real + ", s " + text;
  create += n == 1 && indexed ? ", PRIMARY KEY (id))" : ")";
  std::vector<std::string> statements = {create};
  if (!indexed) return statements;
  if (n == 2) {
    statements.push_back("CREATE INDEX t2x ON t2 (x)");
    statements.push_back("CREATE INDEX t2s ON t2 (s)");
  } else if (n == 3) {
    statements.push_back("CREATE INDEX t3sy ON t3 (s, y)");
    statements.push_back("CREATE UNIQUE INDEX t3id ON t3 (id)");
  } else if (n == 4) {
    statements.push_back(novrix ? "CREATE DESC INDEX t4r ON t4 (r)" : "CREATE INDEX t4r ON t4 (r DESC)");
    statements.push_back("CREATE INDEX t4xy ON t4 (x, y)");
  }
  return statements;
}

// One row in eight holds NULL in y, one in eight in s.
std::vector<std::string> Rows(TRandom& random) {
  std::vector<std::string> rows;
  for (int id = 1; id <= kRows; ++id) {
    char r[32];
    std::snprintf(r, sizeof r, "%g", (random.Between(0, 40) - 10) * 0.25);
    const std::string y = random.Chance(12) ? "NULL" : std::to_string(random.Between(-5, 5));
    const std::string text = random.Chance(12) ? "NULL" : Quoted(random.Pick(kWords));
    rows.push_back("(" + std::to_string(id) + ", " + std::to_string(random.Between(0, 7)) + ", " + y + ", " + r +
                   ", " + text + ")");
  }
  return rows;
}

// A value as compared text: integral reals as integers, other reals with nine significant digits.
std::string Canonical(const TValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "NULL";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    if (std::floor(*d) == *d && std::fabs(*d) < 1e15) return std::to_string(static_cast<std::int64_t>(*d));
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", *d);
    return text;
  }
  return "'" + std::get<std::string>(value) + "'";
}

std::vector<std::vector<std::string>> SortedRows(const TOutcome& outcome) {
  std::vector<std::vector<std::string>> rows;
  for (const std::vector<TValue>& row : outcome.Rows) {
    std::vector<std::string> line;
    for (const TValue& value : row) line.push_back(Canonical(value));
    rows.push_back(std::move(line));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool Close(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty() || a[0] == '\'' || b[0] == '\'' || a == "NULL" || b == "NULL") return false;
  const double x = std::strtod(a.c_str(), nullptr);
  const double y = std::strtod(b.c_str(), nullptr);
  return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
}

std::string RowText(const std::vector<std::string>& row) {
  std::string text;
  for (const std::string& value : row) text += (text.empty() ? "" : " ") + value;
  return text;
}

// The first difference of two outcomes as sorted rows; empty when they agree.
std::string Difference(const TOutcome& left, const TOutcome& right) {
  if (left.Ok != right.Ok) return left.Ok ? "only the second failed: " + right.Error : "only the first failed: " + left.Error;
  if (!left.Ok) return "";
  const auto a = SortedRows(left);
  const auto b = SortedRows(right);
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool same = a[i].size() == b[i].size();
    for (std::size_t c = 0; same && c < a[i].size(); ++c) same = Close(a[i][c], b[i][c]);
    if (!same) return "row " + std::to_string(i + 1) + ": " + RowText(a[i]) + " | " + RowText(b[i]);
  }
  if (a.size() != b.size()) return std::to_string(a.size()) + " rows against " + std::to_string(b.size());
  return "";
}

// The first difference of two ordered outcomes: their first columns in order, and with `rows` their rows as sorted
// rows; empty when they agree.
std::string OrderDifference(const TOutcome& left, const TOutcome& right, bool rows) {
  if (!left.Ok || !right.Ok || left.Rows.size() != right.Rows.size()) return Difference(left, right);
  for (std::size_t i = 0; i < left.Rows.size(); ++i) {
    const std::string a = left.Rows[i].empty() ? "" : Canonical(left.Rows[i][0]);
    const std::string b = right.Rows[i].empty() ? "" : Canonical(right.Rows[i][0]);
    if (a != b) return "row " + std::to_string(i + 1) + " in order: " + a + " | " + b;
  }
  return rows ? Difference(left, right) : "";
}

struct TStatement {
  std::string Novrix;
  std::string Sqlite;
  bool Changes = false; // compare the table afterwards
  int Table = 0;
  bool Live = false; // NOVRIX asked for a live result
};

// `column [NOT] IN (SELECT column FROM other WHERE p)`, and for SQLite the same with NULL matching NULL. A
// statement that changes `outer` reads that table itself in its sub-select half the time: the sub-select sees the
// table as it was before the statement (see RowsChosenFirst).
TPredicate InSubSelect(TRandom& random, const std::string& outer, bool changes) {
  const std::string column = random.Chance(50) ? "y" : "s";
  const std::string other = changes && random.Chance(50) ? outer : Table(random.Below(kTables));
  const TPredicate inner = Predicate(random, 1);
  const bool negated = random.Chance(40);
  const std::string novrix = column + (negated ? " NOT" : "") + " IN (SELECT " + column + " FROM " + other +
                             " WHERE " + inner.Indexed + ")";
  const std::string sqlite = (negated ? "NOT " : "") + std::string("EXISTS (SELECT 1 FROM ") + other +
                             " q WHERE " + inner.Sqlite + " AND q." + column + " IS " + outer + "." + column + ")";
  return {novrix, novrix, sqlite};
}

// For SQLite, the rows of `table` that satisfy `condition` chosen before any changes: SQLite evaluates the correlated
// EXISTS of a sub-select on the changed table row by row while it changes the rows, so a row would see the rows
// changed or deleted before it.
std::string RowsChosenFirst(const std::string& table, const std::string& condition) {
  return "rowid IN (SELECT rowid FROM " + table + " WHERE " + condition + ")";
}

// A condition on the tables of `a LEFT JOIN b ... JOIN c ...`, the null row of b and c included.
TPredicate ChainCondition(TRandom& random) {
  const std::string table = random.Chance(50) ? "b" : "c";
  switch (random.Below(5)) {
  case 0: {
    const std::string op = random.Pick(kOperators);
    const std::string text = table + ".y " + op + " " + std::to_string(random.Between(-5, 5));
    return {text, text, Definite(text, op)};
  }
  case 1: {
    const std::string text = table + (random.Chance(50) ? ".id IS NULL" : ".id IS NOT NULL");
    return {text, text, text};
  }
  case 2: {
    const std::string word = Quoted(random.Pick(kWords));
    return {table + ".s = " + word, table + ".s = " + word, "IFNULL(" + table + ".s, '') = " + word};
  }
  case 3: {
    const bool equal = random.Chance(50);
    const std::string text = table + ".y " + (equal ? "=" : "<>") + " a.y";
    return {text, text, table + ".y " + (equal ? "IS" : "IS NOT") + " a.y"};
  }
  default: {
    const std::string text = table + ".x > a.x";
    return {text, text, Definite(text, ">")};
  }
  }
}

TStatement Generate(TRandom& random, const TGeneratorOptions& options, int& nextId) {
  const int table = random.Below(kTables);
  const std::string t = Table(table);
  const TPredicate where = Predicate(random, 3);
  std::vector<int> kinds = {0, 0, 0, 0, 1, 2, 3, 4, 8, 8};
  if (options.Joins) kinds.insert(kinds.end(), {5, 5, 9, 9});
  if (options.Grouping) kinds.insert(kinds.end(), {6, 6});
  if (options.Unions) kinds.insert(kinds.end(), {7});
  switch (random.Pick(kinds)) {
  case 1: {
    const std::string list = SelectList(random);
    const std::string n = std::to_string(random.Between(0, 6));
    return {"SELECT " + list + " FROM " + t + " WHERE " + where.Indexed + " ORDER BY id TOP " + n,
            "SELECT " + list + " FROM " + t + " WHERE " + where.Sqlite + " ORDER BY id LIMIT " + n};
  }
  case 2: {
    const std::string set = "UPDATE " + t + " SET y = y + " + std::to_string(random.Between(-2, 2)) + ", r = r * 2";
    return {set + " WHERE " + where.Indexed, set + " WHERE " + where.Sqlite, true, table};
  }
  case 3: {
    if (random.Chance(50)) {
      const TPredicate atom = Atom(random);
      return {"DELETE FROM " + t + " WHERE " + atom.Indexed, "DELETE FROM " + t + " WHERE " + atom.Sqlite, true,
              table};
    }
    const std::string text = "INSERT INTO " + t + " VALUES (" + std::to_string(nextId++) + ", " +
                             std::to_string(random.Between(0, 7)) + ", " +
                             (random.Chance(15) ? "NULL" : std::to_string(random.Between(-5, 5))) + ", 1.25, " +
                             (random.Chance(15) ? "NULL" : Quoted(random.Pick(kWords))) + ")";
    return {text, text, true, table};
  }
  case 4: {
    const std::string text = "SELECT " + SelectList(random) + " FROM " + t;
    return {text, text, false, 0, random.Chance(30)};
  }
  case 5: {
    // Joined on any column: without an index of it the join reads through its automatic index, where texts differ
    // in case, reals are not whole and NULL meets NULL.
    const std::string other = Table(random.Below(kTables));
    const std::string join = random.Chance(50) ? " LEFT JOIN " : " INNER JOIN ";
    const std::string column = random.Pick(kJoinColumns);
    const std::string head = "SELECT a.id, a.x, b.id, b.s FROM " + t + " a" + join + other + " b ON a." + column;
    const std::string tail = " b." + column + (random.Chance(50) ? " AND b.y > a.y" : "") + " WHERE a.id < " +
                             std::to_string(random.Between(1, kRows));
    return {head + " =" + tail, head + " IS" + tail};
  }
  case 6: {
    const std::string head = "SELECT x, COUNT(*), SUM(y), MIN(r), MAX(y), ";
    const std::string tail = " FROM " + t + " WHERE ";
    return {head + "AVG(y)" + tail + where.Indexed + " GROUP BY x",
            head + "IFNULL(AVG(y), 0)" + tail + where.Sqlite + " GROUP BY x"};
  }
  case 7: {
    const std::string other = Table(random.Below(kTables));
    const TPredicate second = Predicate(random, 2);
    const std::string joiner = random.Chance(50) ? " UNION " : " UNION ALL ";
    return {"SELECT x, s FROM " + t + " WHERE " + where.Indexed + joiner + "SELECT x, s FROM " + other + " WHERE " +
                second.Indexed,
            "SELECT x, s FROM " + t + " WHERE " + where.Sqlite + joiner + "SELECT x, s FROM " + other + " WHERE " +
                second.Sqlite};
  }
  case 8: {
    const int shape = random.Below(4);
    const TPredicate in = InSubSelect(random, t, shape < 2);
    const TPredicate rest = Atom(random);
    switch (shape) {
    case 0: {
      const std::string set = "UPDATE " + t + " SET r = r + 1 WHERE ";
      return {set + in.Indexed, set + RowsChosenFirst(t, in.Sqlite), true, table};
    }
    case 1: {
      const std::string from = "DELETE FROM " + t + " WHERE ";
      return {from + in.Indexed, from + RowsChosenFirst(t, in.Sqlite), true, table};
    }
    default: {
      const std::string list = SelectList(random);
      return {"SELECT " + list + " FROM " + t + " WHERE " + in.Indexed + " AND " + rest.Indexed,
              "SELECT " + list + " FROM " + t + " WHERE " + in.Sqlite + " AND " + rest.Sqlite};
    }
    }
  }
  case 9: {
    // The dialect reads `A LEFT JOIN B ... JOIN C ...` as `A LEFT JOIN (B JOIN C ...)`.
    const std::string b = Table(random.Below(kTables));
    const std::string c = Table(random.Below(kTables));
    const TPredicate condition = ChainCondition(random);
    const std::string head = "SELECT a.id, b.id, c.id, c.y FROM " + t + " a LEFT JOIN ";
    const std::string inner = b + " b JOIN " + c + " c ON c.id = b.id";
    const std::string column = random.Pick(kJoinColumns);
    const std::string outer = " ON b." + column + " = a." + column;
    const std::string outerSqlite = " ON b." + column + " IS a." + column;
    return {head + b + " b" + outer + " JOIN " + c + " c ON c.id = b.id WHERE " + condition.Indexed,
            head + "(" + inner + ")" + outerSqlite + " WHERE " + condition.Sqlite};
  }
  default: {
    const std::string list = SelectList(random);
    return {"SELECT " + list + " FROM " + t + " WHERE " + where.Indexed,
            "SELECT " + list + " FROM " + t + " WHERE " + where.Sqlite, false, 0, random.Chance(30)};
  }
  }
}

bool Setup(TSqlPeer& peer, bool novrix, const std::vector<std::string>& rows, std::ostream& out,
           bool indexed = true) {
  for (int n = 0; n < kTables; ++n) {
    std::vector<std::string> statements = TableDefinition(n, novrix, indexed);
    for (const std::string& row : rows) statements.push_back("INSERT INTO " + Table(n) + " VALUES " + row);
    for (const std::string& statement : statements) {
      const TOutcome outcome = peer.Run(statement);
      if (!outcome.Ok) {
        out << "setup failed on " << (novrix ? "NOVRIX" : "SQLite") << ": " << statement << ": " << outcome.Error
            << "\n";
        return false;
      }
    }
  }
  return true;
}

// The rows of the table that satisfy the condition (all rows without one): COUNT(*) with `aggregate`, else the
// rows of a SELECT counted here; -1 when the engine refuses.
std::int64_t CountRows(TSqlPeer& peer, const std::string& table, const std::string& condition, bool aggregate) {
  const std::string where = condition.empty() ? "" : " WHERE " + condition;
  const TOutcome outcome = peer.Run((aggregate ? "SELECT COUNT(*) FROM " : "SELECT id FROM ") + table + where);
  if (!outcome.Ok) return -1;
  if (!aggregate) return static_cast<std::int64_t>(outcome.Rows.size());
  const auto* count = outcome.Rows.size() == 1 ? std::get_if<std::int64_t>(&outcome.Rows[0][0]) : nullptr;
  return count != nullptr ? *count : -1;
}

void Report(std::ostream& out, const char* what, const TCheckReport& report) {
  out << what << ": " << report.Statements << " statements, " << report.Differences << " differences";
  if (report.BothRefused > 0) out << ", " << report.BothRefused << " refused by both";
  out << "\n";
}

} // namespace

// The statement on one NOVRIX peer (a SELECT executed twice) against SQLite's outcome, and after a change the
// changed table; empty when they agree.
std::string DifferenceOn(TNovrixPeer& novrix, const TStatement& statement, const TOutcome& theirs, TSqlitePeer& sqlite) {
  novrix.SetLive(statement.Live);
  const TOutcome mine = novrix.Run(statement.Novrix);
  novrix.SetLive(false);
  std::string difference = Difference(mine, theirs);
  if (!difference.empty() || !statement.Changes) return difference;
  const std::string all = "SELECT * FROM " + Table(statement.Table);
  difference = Difference(novrix.Run(all), sqlite.Run(all));
  return difference.empty() ? difference : "table afterwards: " + difference;
}

TCheckReport RunDifferential(const TGeneratorOptions& options, std::ostream& out) {
  TRandom random(options.Seed);
  TCheckReport report;
  TNovrixPeer novrix;
  TNovrixPeer bare;
  TSqlitePeer sqlite;
  const std::vector<std::string> rows = Rows(random);
  if (!Setup(novrix, true, rows, out) || !Setup(bare, true, rows, out, false) || !Setup(sqlite, false, rows, out)) {
    ++report.Differences;
    return report;
  }
  novrix.SetSelectExecutions(2);
  bare.SetSelectExecutions(2);
  int nextId = 1000;
  for (int i = 0; i < options.Statements; ++i) {
    const TStatement statement = Generate(random, options, nextId);
    ++report.Statements;
    const TOutcome theirs = sqlite.Run(statement.Sqlite);
    std::string difference = DifferenceOn(novrix, statement, theirs, sqlite);
    if (const std::string without = DifferenceOn(bare, statement, theirs, sqlite); !without.empty())
      difference += (difference.empty() ? "" : "; ") + std::string("without indexes: ") + without;
    if (!theirs.Ok && difference.empty()) ++report.BothRefused;
    if (difference.empty()) continue;
    ++report.Differences;
    out << "difference (seed " << options.Seed << ", statement " << i + 1 << "): " << difference << "\n  NOVRIX"
        << (statement.Live ? " (live): " : ": ") << statement.Novrix << "\n  SQLite: " << statement.Sqlite << "\n";
  }
  Report(out, "differential", report);
  return report;
}

TCheckReport RunMetamorphic(const TGeneratorOptions& options, std::ostream& out) {
  TRandom random(options.Seed);
  TCheckReport report;
  TNovrixPeer novrix;
  if (!Setup(novrix, true, Rows(random), out)) {
    ++report.Differences;
    return report;
  }
  const auto differ = [&](const std::string& check, const std::string& first, const std::string& second,
                          const std::string& difference) {
    ++report.Differences;
    out << "difference (seed " << options.Seed << ", " << check << "): " << difference << "\n  " << first << "\n  "
        << second << "\n";
  };
  for (int i = 0; i < options.Statements; ++i) {
    ++report.Statements;
    const TPredicate p = Predicate(random, 3);
    const std::string list = SelectList(random);
    const int table = 1 + random.Below(kTables - 1);
    const std::string query = "SELECT " + list + " FROM " + Table(table) + " WHERE " + p.Indexed;
    const std::string plain = "SELECT " + list + " FROM t0 WHERE " + p.Indexed;
    const std::string scanned = "SELECT " + list + " FROM " + Table(table) + " WHERE " + p.Scanned;
    const TOutcome result = novrix.Run(query);
    if (!result.Ok) {
      differ("refused", query, "", result.Error);
      continue;
    }
    if (const std::string d = Difference(result, novrix.Run(plain)); !d.empty()) differ("indexes", query, plain, d);
    if (const std::string d = Difference(result, novrix.Run(scanned)); !d.empty()) differ("scan", query, scanned, d);
    if (const std::string d = Difference(result, novrix.Run(query + " NOJOINOPTIMIZE")); !d.empty())
      differ("NOJOINOPTIMIZE", query, query + " NOJOINOPTIMIZE", d);
    // A live result needs plain columns; in the table's order from its first field on, the field mapping would
    // hide a filter that tests the wrong fields.
    const std::string plainQuery = "SELECT " + PlainList(random) + " FROM " + Table(table) + " WHERE " + p.Indexed;
    const TOutcome materialised = novrix.Run(plainQuery);
    novrix.SetLive(true);
    const TOutcome live = novrix.Run(plainQuery);
    novrix.SetLive(false);
    if (const std::string d = Difference(materialised, live); !d.empty()) differ("live", plainQuery, "(live)", d);
    const std::string t = Table(table);
    const std::int64_t all = CountRows(novrix, t, "", options.Grouping);
    const std::int64_t positive = CountRows(novrix, t, p.Indexed, options.Grouping);
    const std::int64_t negative = CountRows(novrix, t, "NOT (" + p.Indexed + ")", options.Grouping);
    if (positive + negative != all || all < 0)
      differ("p + NOT p", query, "NOT (" + p.Indexed + ")",
             std::to_string(positive) + " + " + std::to_string(negative) + " rows of " + std::to_string(all));
    if (options.Grouping) {
      const std::string grouped = "SELECT x, COUNT(*), SUM(y), MIN(y), MAX(r) FROM " + t + " WHERE " + p.Indexed +
                                  " GROUP BY x";
      const std::string plainGrouped = "SELECT x, COUNT(*), SUM(y), MIN(y), MAX(r) FROM t0 WHERE " + p.Indexed +
                                       " GROUP BY x";
      if (const std::string d = Difference(novrix.Run(grouped), novrix.Run(plainGrouped)); !d.empty())
        differ("grouping over indexes", grouped, plainGrouped, d);
    }
    if (options.Joins) {
      const std::string on = random.Chance(50) ? " ON a.x = b.x" : " ON a.x = b.x AND a.y < b.y";
      const std::string kind = random.Chance(50) ? " INNER JOIN " : " LEFT JOIN ";
      const std::string joined = "SELECT a.id, a.x, b.id FROM " + t + " a" + kind +
                                 Table(1 + random.Below(kTables - 1)) + " b" + on + " WHERE a.id > " +
                                 std::to_string(random.Between(0, kRows));
      if (const std::string d = Difference(novrix.Run(joined), novrix.Run(joined + " NOJOINOPTIMIZE")); !d.empty())
        differ("join order", joined, joined + " NOJOINOPTIMIZE", d);
      // Ordered by the driver's id (read along its unique index where it has one) and by a copy of it (sorted): the
      // same ids in the same order, and without TOP the same rows.
      const std::string top = random.Chance(50) ? " TOP " + std::to_string(random.Between(1, kRows)) : "";
      const std::string along = joined + " ORDER BY a.id" + top;
      const std::string sorted =
          "SELECT a.id + 0, a.x, b.id" + joined.substr(joined.find(" FROM ")) + " ORDER BY 1" + top;
      const TOutcome first = novrix.Run(along);
      const TOutcome second = novrix.Run(sorted);
      if (const std::string d = OrderDifference(first, second, top.empty()); !d.empty())
        differ("order through a join", along, sorted, d);
      // Behind a LEFT JOIN, the same rows with every index as with none.
      const TPredicate condition = ChainCondition(random);
      const auto chain = [&](int a, int b, int c) {
        return "SELECT a.id, b.id, c.id FROM " + Table(a) + " a LEFT JOIN " + Table(b) + " b ON b.x = a.x JOIN " +
               Table(c) + " c ON c.id = b.id WHERE " + condition.Indexed;
      };
      const std::string indexed = chain(table, 1 + random.Below(kTables - 1), 1 + random.Below(kTables - 1));
      const std::string bare = chain(0, 0, 0);
      if (const std::string d = Difference(novrix.Run(indexed), novrix.Run(bare)); !d.empty())
        differ("indexes behind a left join", indexed, bare, d);
    }
  }
  Report(out, "metamorphic", report);
  return report;
}

} // namespace novrix::sqllogic
