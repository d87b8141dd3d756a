// Statements built from the dialect's grammar, driven by the fuzzer's bytes, run on small tables (at most 20 rows)
// holding NULLs, empty strings and extreme values: every statement must end in a result or an engine error, never in
// a crash, a hang or a sanitizer report. An input that starts like a sqllogictest script (a record head or a comment)
// is run as that script's SQL instead, so the corpus's scripts serve as seeds:
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target novrix_sql_statement_fuzz
//   mkdir -p /tmp/sql-statement-corpus /tmp/sql-statement-seeds
//   ln -s "$PWD"/../shared/corpus/sqllogictest/select1.test "$PWD"/../shared/corpus/sqllogictest/evidence/in1.test \
//         /tmp/sql-statement-seeds/
//   build/fuzz/fuzz/novrix_sql_statement_fuzz /tmp/sql-statement-corpus /tmp/sql-statement-seeds -dict=fuzz/sql.dict \
//         -max_len=4096 -max_total_time=600 -timeout=10
// (-max_len keeps the inputs short: a seed script is read up to that length.) The grammar's statements run in one
// directory and on one pair of tables for the whole process, emptied between inputs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine_start.h"
#include "tools/sqllogic/slt_peer.h"
#include "tools/sqllogic/slt_record.h"
#include "tools/sqllogic/slt_translate.h"

namespace {

using novrix::sqllogic::TNovrixPeer;

constexpr int kMaxStatements = 8;
constexpr int kMaxScriptRecords = 400;
// UNION parts one statement may chain.
constexpr int kMaxUnions = 4;

const std::vector<std::string> kColumns = {"id", "n", "big", "r", "s", "d"};
const std::vector<std::string> kLiterals = {
    "0",         "-1",          "2147483647", "-2147483648", "9223372036854775807", "1.5",
    "-0.0",      "1E308",       "-1E308",     "1E-300",      "NULL",                "''",
    "'a'",       "'A%'",        "'_'",        "'zz zz'",     "'2003-05-01'",        "'13:45:00'",
    "TRUE",      "#65",         "CURRENT_DATE"};
const std::vector<std::string> kBinary = {"=", "<>", "<", "<=", ">", ">=", "+", "-", "*", "/", "||", "AND", "OR"};
const std::vector<std::string> kTables = {"f0", "f1"};

class Grammar {
public:
  explicit Grammar(FuzzedDataProvider& bytes) : bytes_(bytes) {}

  std::string Statement() {
    const std::string t = Pick(kTables);
    switch (bytes_.ConsumeIntegralInRange(0, 9)) {
    case 0: return "UPDATE " + t + " SET " + Pick(kColumns) + " = " + Expression(2) + Where();
    case 1: return "DELETE FROM " + t + Where();
    case 2: return "INSERT INTO " + t + " (id, n, s) VALUES (" + Expression(1) + ", " + Expression(1) + ", " +
                   Expression(1) + ")";
    case 3: return "CREATE INDEX " + Name() + " ON " + t + " (" + Pick(kColumns) + ")";
    case 4: return "INSERT INTO " + t + " SELECT * FROM " + Pick(kTables) + Where();
    default: return Select(t);
    }
  }

private:
  std::string Select(const std::string& t) {
    std::string sql = std::string("SELECT ") + (bytes_.ConsumeBool() ? "DISTINCT " : "");
    const int columns = bytes_.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < columns; ++i) {
      if (i > 0) sql += ", ";
      switch (bytes_.ConsumeIntegralInRange(0, 6)) {
      case 0: sql += "*"; break;
      case 1: sql += "COUNT(*)"; break;
      case 2: sql += Pick({"SUM", "MIN", "MAX", "AVG", "COUNT"}) + "(" + Pick(kColumns) + ")"; break;
      default: sql += Expression(2) + (bytes_.ConsumeBool() ? " AS c" + std::to_string(i) : "");
      }
    }
    sql += " FROM " + t + " a";
    if (bytes_.ConsumeBool())
      sql += Pick({" JOIN ", " LEFT JOIN ", ", "}) + Pick(kTables) + " b" +
             (sql.back() == ',' ? "" : " ON a." + Pick(kColumns) + " = b." + Pick(kColumns));
    sql += Where();
    if (bytes_.ConsumeBool()) sql += " GROUP BY " + Pick(kColumns);
    if (bytes_.ConsumeBool()) sql += " ORDER BY " + Pick({"1", "2", "id", "s"}) + Pick({"", " DESC"});
    if (bytes_.ConsumeBool()) sql += " TOP " + std::to_string(bytes_.ConsumeIntegralInRange(0, 30));
    // Spent input answers 0 to every choice: without the bound a UNION would follow a UNION for ever.
    if (unions_ < kMaxUnions && bytes_.remaining_bytes() > 0 && bytes_.ConsumeIntegralInRange(0, 5) == 0) {
      ++unions_;
      sql += " UNION " + Select(Pick(kTables));
    }
    return sql;
  }

  std::string Where() { return bytes_.ConsumeBool() ? " WHERE " + Expression(3) : ""; }

  std::string Expression(int depth) {
    if (depth <= 0 || bytes_.remaining_bytes() == 0) return Leaf();
    switch (bytes_.ConsumeIntegralInRange(0, 11)) {
    case 0: return "(" + Expression(depth - 1) + " " + Pick(kBinary) + " " + Expression(depth - 1) + ")";
    case 1: return "NOT (" + Expression(depth - 1) + ")";
    case 2: return Leaf() + " BETWEEN " + Leaf() + " AND " + Leaf();
    case 3: return Leaf() + " IN (" + Leaf() + ", " + Leaf() + ")";
    case 4: return Pick(kColumns) + " IN (SELECT " + Pick(kColumns) + " FROM " + Pick(kTables) + Where() + ")";
    case 5: return Leaf() + Pick({" LIKE ", " NOT LIKE "}) + Leaf();
    case 6: return Leaf() + Pick({" IS NULL", " IS NOT NULL"});
    case 7: return Pick({"UPPER", "LOWER", "LENGTH", "ABS", "ROUND"}) + "(" + Expression(depth - 1) + ")";
    case 8: return "SUBSTRING(" + Expression(depth - 1) + " FROM " + Leaf() + " FOR " + Leaf() + ")";
    case 9: return "CAST(" + Expression(depth - 1) + " AS " + Pick({"INTEGER", "FLOAT", "VARCHAR(5)", "DATE"}) + ")";
    case 10: return "IFNULL(" + Leaf() + ", " + Leaf() + ", " + Leaf() + ")";
    default: return "-" + Leaf();
    }
  }

  std::string Leaf() { return bytes_.ConsumeBool() ? Pick(kColumns) : Pick(kLiterals); }
  std::string Name() { return "i" + std::to_string(bytes_.ConsumeIntegralInRange(0, 3)); }
  std::string Pick(const std::vector<std::string>& items) {
    return items[bytes_.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)];
  }

  FuzzedDataProvider& bytes_;
  int unions_ = 0;
};

// The two tables and their indexes, made once per process.
void CreateTables(TNovrixPeer& peer) {
  peer.Run("CREATE TABLE f0 (id INTEGER, n INTEGER, big LARGEINT, r FLOAT, s VARCHAR(25), d DATE)");
  peer.Run("CREATE TABLE f1 (id INTEGER, n INTEGER, big LARGEINT, r FLOAT, s VARCHAR(25), d DATE, PRIMARY KEY (id))");
  peer.Run("CREATE INDEX f1s ON f1 (s)");
  peer.Run("CREATE DESC INDEX f1nr ON f1 (n, r)");
}

// Each input starts from the tables as made, with none of the indexes the grammar adds (i0 to i3), and then up to
// 20 rows from the start of the input: NULLs, empty strings and extremes. The old rows go and the new ones come in
// one transaction (a statement of its own would write a journal each).
void FillTables(TNovrixPeer& peer, FuzzedDataProvider& bytes) {
  for (const std::string& table : kTables)
    for (int i = 0; i <= 3; ++i) peer.Run("DROP INDEX IF EXISTS " + table + ".i" + std::to_string(i));
  peer.Run("START TRANSACTION");
  for (const std::string& table : kTables) peer.Run("DELETE FROM " + table);
  static const std::vector<std::string> kRows = {
      "(1, 0, 0, 0.0, 'a', '2003-05-01')",
      "(2, NULL, NULL, NULL, NULL, NULL)",
      "(3, 2147483647, 9223372036854775807, 1E308, '', '9999-12-31')",
      "(4, -2147483648, -9223372036854775807, -1E308, 'A', '0001-01-01')",
      "(5, -1, 1, 1E-300, 'zz zz', '2003-05-01')",
      "(6, 7, 7, 7.5, 'a%_', NULL)",
      "(7, 7, -7, -0.0, 'abcdefghijklmnopqrstuvwxy', '1899-12-30')"};
  const int rows = bytes.ConsumeIntegralInRange(0, 20);
  for (int i = 0; i < rows; ++i) {
    const std::string& row = kRows[bytes.ConsumeIntegralInRange<std::size_t>(0, kRows.size() - 1)];
    const std::string numbered = "(" + std::to_string(i + 10) + row.substr(row.find(','));
    peer.Run("INSERT INTO f0 VALUES " + numbered);
    peer.Run("INSERT INTO f1 VALUES " + numbered);
  }
  peer.Run("COMMIT");
}

// The peer of the grammar's statements: one engine directory and one pair of tables for the process, filled anew
// for each input (making them anew for every input spent most of the time in file creation).
TNovrixPeer& GrammarPeer() {
  static TNovrixPeer peer;
  static const bool created = [] {
    CreateTables(peer);
    return true;
  }();
  (void)created;
  return peer;
}

bool LooksLikeScript(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 16));
  for (std::string_view head : {"#", "statement ", "query ", "hash-threshold", "skipif ", "onlyif "})
    if (text.starts_with(head)) return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    novrix::InitializeNOVRIX();
    return true;
  }();
  (void)started;
  if (LooksLikeScript(data, size)) {
    // A script makes tables of its own: a peer of its own.
    TNovrixPeer peer;
    std::string error;
    const auto records = novrix::sqllogic::ParseRecords(std::string_view(reinterpret_cast<const char*>(data), size),
                                                        error);
    if (!records) return 0;
    int run = 0;
    for (const auto& record : *records) {
      if (record.Sql.empty() || ++run > kMaxScriptRecords) continue;
      peer.Run(record.Kind == novrix::sqllogic::TRecordKind::Query ? record.Sql
                                                                   : novrix::sqllogic::TranslateDefinition(record.Sql));
    }
    return 0;
  }
  TNovrixPeer& peer = GrammarPeer();
  FuzzedDataProvider bytes(data, size);
  FillTables(peer, bytes);
  Grammar grammar(bytes);
  for (int i = 0; i < kMaxStatements && bytes.remaining_bytes() > 0; ++i) peer.Run(grammar.Statement());
  return 0;
}
