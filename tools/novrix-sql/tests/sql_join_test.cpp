// SELECT, UPDATE and DELETE over joined tables: the call-log view over a log of a few hundred calls, the phone-book
// lookups in both FROM orders with and without join optimisation, WHERE conditions over two tables against the rows
// a plain nested loop selects, and the null row of a left outer join.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/testing/record_loader.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/query_printer.h"
#include "platform/os/testing/child_process.h"
#include "tools/novrix-sql/sql_driver.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

class SqlJoin : public SqlFixture {
protected:
  // Executes the prepared statement with the driver's parameter texts; the rows of a SELECT as "v | v" lines.
  std::vector<std::string> Execute(TQueryStatement& statement, const std::vector<std::string>& params = {}) {
    TParameterSet set;
    for (const std::string& param : params) {
      String error;
      EXPECT_TRUE(AddDriverParameter(param, set, error)) << param;
    }
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    return cursor != nullptr ? Lines(*cursor) : std::vector<std::string>{};
  }
  std::vector<std::string> Run(const std::string& sql, const std::vector<std::string>& params = {}) {
    auto statement = Statement();
    statement->PrepareStatement(sql);
    return Execute(*statement, params);
  }
  // For a child process's answers: "ok", or "err" and the engine's error code.
  std::string RunOrError(const std::string& sql) {
    try {
      Run(sql);
      return "ok";
    } catch (const ENOVRIXEngineError& error) {
      return "err " + std::to_string(error.ErrorCode());
    }
  }
  static std::vector<std::string> Lines(TDataCursor& cursor) {
    std::vector<std::string> lines;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::string line;
      for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TFieldDefinition& field = cursor.FieldDefinition(n);
        std::vector<std::uint8_t> value(std::max<std::size_t>(field.PhysicalSize, 251));
        bool isNull = false;
        cursor.GetField(n, record, value, isNull);
        line += (n > 1 ? " | " : "") +
                std::string(ValueText(field, std::span(value).first(field.PhysicalSize), isNull));
      }
      lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Smith (1) holds 5550001 at Work and 5550002 without location, Jones (2) holds 5550003; 5550009 belongs to an
  // entry that is gone.
  void SeedPhoneBook() {
    for (const char* sql : {"INSERT INTO qvnames (NAME) VALUES ('Smith')",
                            "INSERT INTO qvnames (NAME) VALUES ('Jones')",
                            "INSERT INTO qvnumbers VALUES (1, '5550001', 'Work')",
                            "INSERT INTO qvnumbers VALUES (1, '5550002', NULL)",
                            "INSERT INTO qvnumbers VALUES (2, '5550003', NULL)",
                            "INSERT INTO qvnumbers VALUES (9, '5550009', 'Gone')"})
      Run(sql);
  }
};

// Call i of the log: on 2003-03-(1 + i / 10) at (i mod 10) o'clock from number i mod 5, ringing i mod 7 times.
constexpr int kCalls = 280;
const char* const kNumbers[] = {"5550001", "5550002", "5550003", "5559999", "5550009"};

std::string CallTime(int i, char separator) {
  char text[32];
  std::snprintf(text, sizeof text, "2003-03-%02d%c%02d:00:00", 1 + i / 10, separator, i % 10);
  return text;
}

class SqlCallLog : public SqlJoin {
protected:
  void SetUp() override {
    SqlJoin::SetUp();
    auto insert = Statement();
    insert->PrepareStatement("INSERT INTO qvlog VALUES (?, ?, ?, ?, 0)");
    for (int i = 0; i < kCalls; ++i)
      Execute(*insert, {"ts:" + CallTime(i, 'T'), "str:CALLER " + std::to_string(i % 5),
                        std::string("str:") + kNumbers[i % 5], "word:" + std::to_string(i % 7)});
  }
  static constexpr const char* kNamesOn =
      "select qvlog.date, IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, "
      "qvnames.name + ' - ' +  qvnumbers.location)) name, qvlog.number, qvlog.rings, qvlog.call_params, "
      "IFNULL(qvnames.name, 0, 1) phonebook_name ";
  static constexpr const char* kNamesOff =
      "select qvlog.date, qvlog.name, qvlog.number, qvlog.rings, qvlog.call_params, "
      "IFNULL(qvnames.name, 0, 1) phonebook_name ";
  static constexpr const char* kWritten =
      "from qvnames, qvlog LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number "
      "where qvnumbers.record_num = qvnames.record_num and qvlog.date >= ? and qvlog.date <= ? "
      "order by qvlog.date desc";
  static constexpr const char* kChained =
      "from qvlog LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number "
      "LEFT OUTER JOIN qvnames ON qvnames.record_num = qvnumbers.record_num "
      "where qvlog.date >= ? and qvlog.date <= ? order by qvlog.date desc";
  const std::vector<std::string> range = {"ts:2003-03-05T00:00:00", "ts:2003-03-10T23:59:59"};
};

TEST_F(SqlCallLog, ViewShowsEveryCallInRangeNewestFirstWithTheEntrysName) {
  SeedPhoneBook();
  // Name, number and phone-book flag per call.
  const auto namesOn = [](int i) {
    const char* shown[] = {"'Smith - Work' | '5550001' | 1", "'Smith' | '5550002' | 1", "'Jones' | '5550003' | 1",
                           "'CALLER 3' | '5559999' | 0", "'CALLER 4' | '5550009' | 0"};
    return std::string(shown[i % 5]);
  };
  const auto namesOff = [](int i) {
    return "'CALLER " + std::to_string(i % 5) + "' | '" + kNumbers[i % 5] + "' | " + (i % 5 < 3 ? "1" : "0");
  };
  // The view's rows for the calls of 5 to 10 March, newest first.
  const auto view = [](const std::function<std::string(int)>& shown) {
    std::vector<std::string> rows;
    for (int i = 99; i >= 40; --i) {
      const std::string text = shown(i);
      const std::size_t flag = text.rfind(" | ");
      rows.push_back(CallTime(i, ' ') + ".000 | " + text.substr(0, flag) + " | " + std::to_string(i % 7) + " | 0" +
                     text.substr(flag));
    }
    return rows;
  };
  const struct {
    std::string Sql;
    std::vector<std::string> Rows;
  } cases[] = {{std::string(kNamesOn) + kWritten, view(namesOn)},
               {std::string(kNamesOff) + kWritten, view(namesOff)},
               {std::string(kNamesOn) + kChained, view(namesOn)},
               {std::string(kNamesOff) + kChained, view(namesOff)}};
  for (const auto& c : cases) EXPECT_EQ(Run(c.Sql, range), c.Rows) << c.Sql;
}

TEST_F(SqlCallLog, ViewOfAnEmptyPhoneBookShowsEveryCallInRange) {
  const auto logged = [](int i) { return "'CALLER " + std::to_string(i % 5) + "'"; };
  for (const char* from : {kWritten, kChained}) {
    std::vector<std::string> rows = Run(std::string(kNamesOn) + from, range);
    ASSERT_EQ(rows.size(), 60u) << from;
    for (int i = 99; i >= 40; --i)
      EXPECT_EQ(rows[static_cast<std::size_t>(99 - i)],
                CallTime(i, ' ') + ".000 | " + logged(i) + " | '" + kNumbers[i % 5] + "' | " +
                    std::to_string(i % 7) + " | 0 | 0")
          << from;
  }
}

TEST_F(SqlCallLog, ViewExecutedAgainShowsTheNewRange) {
  SeedPhoneBook();
  auto statement = Statement();
  statement->PrepareStatement(std::string(kNamesOff) + kWritten);
  EXPECT_EQ(Execute(*statement, range).size(), 60u);
  const std::vector<std::string> day = Execute(*statement, {"ts:2003-03-28T00:00:00", "ts:2003-03-31T00:00:00"});
  ASSERT_EQ(day.size(), 10u);
  EXPECT_EQ(day.front().substr(0, 23), "2003-03-28 09:00:00.000");
  EXPECT_EQ(day.back().substr(0, 23), "2003-03-28 00:00:00.000");
}

// Another process changes the phone book between two executions of a reader's prepared statements, whose tables
// stay open with everything they read in their caches: each statement, also one that reads a table only through a
// join, sees the change when it next runs, and a DELETE counts the row that was added.
TEST_F(SqlJoin, AStatementSeesAChangeAnotherProcessMadeBeforeItStarts) {
  SeedPhoneBook();
  // Forked while no table is open here, so the child's files and locks are its own.
  qv::testing::ChildProcess child([this](const std::string& sql) { return RunOrError(sql); });
  const struct {
    const char* Reader;
    std::vector<std::string> Before;
    const char* Change;
    std::vector<std::string> After;
  } cases[] = {
      {"select phone_num from qvnumbers where record_num = 2", {"'5550003'"},
       "INSERT INTO qvnumbers VALUES (2, '5550004', 'Cell')", {"'5550003'", "'5550004'"}},
      {"select qvnames.name from qvnumbers, qvnames where qvnumbers.record_num = qvnames.record_num and "
       "qvnumbers.phone_num = '5550003'",
       {"'Jones'"}, "UPDATE qvnames SET NAME = 'Brown' WHERE NAME = 'Jones'", {"'Brown'"}},
      {"select phone_num from qvnumbers where record_num = 1", {"'5550001'", "'5550002'"},
       "DELETE FROM qvnumbers WHERE phone_num = '5550001'", {"'5550002'"}},
  };
  std::vector<std::unique_ptr<TQueryStatement>> readers;
  for (const auto& c : cases) {
    readers.push_back(Statement());
    readers.back()->PrepareStatement(c.Reader);
    EXPECT_EQ(Sorted(Execute(*readers.back())), c.Before) << c.Reader;
  }
  auto remove = Statement();
  remove->PrepareStatement("DELETE FROM qvnumbers WHERE location = 'Gone'");
  Execute(*remove);
  ASSERT_EQ(remove->RowsAffected(), 1u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(child.Ask(cases[i].Change), "ok") << cases[i].Change;
    EXPECT_EQ(Sorted(Execute(*readers[i])), cases[i].After) << cases[i].Change;
  }
  ASSERT_EQ(child.Ask("INSERT INTO qvnumbers VALUES (9, '5550008', 'Gone')"), "ok");
  Execute(*remove);
  EXPECT_EQ(remove->RowsAffected(), 1u);
}

// The phone lookup in both FROM orders, prepared once and executed again and again as the program does: once the
// book is in the caches an execution takes no read lock, and still each execution sees what another process changed
// in either table since the one before (a name, a number moved, added or removed).
TEST_F(SqlJoin, ALookupAnsweredFromTheCachesSeesEveryChangeAnotherProcessMadeSinceItsLastExecution) {
  SeedPhoneBook();
  qv::testing::ChildProcess child([this](const std::string& sql) { return RunOrError(sql); });
  const struct {
    const char* Change;
    std::vector<std::string> Jones, Smith;
  } cases[] = {
      {"UPDATE qvnames SET NAME = 'Brown' WHERE NAME = 'Jones'", {"'Brown' | NULL"}, {"'Smith' | 'Work'"}},
      {"UPDATE qvnumbers SET RECORD_NUM = 1, LOCATION = 'Home' WHERE PHONE_NUM = '5550003'", {"'Smith' | 'Home'"},
       {"'Smith' | 'Work'"}},
      {"DELETE FROM qvnumbers WHERE PHONE_NUM = '5550001'", {"'Smith' | 'Home'"}, {}},
      {"INSERT INTO qvnumbers VALUES (2, '5550001', 'Cell')", {"'Smith' | 'Home'"}, {"'Brown' | 'Cell'"}},
  };
  for (const char* form : {"SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM = ? AND "
                           "NUM.RECORD_NUM = NAM.RECORD_NUM",
                           "SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM = ? AND "
                           "NUM.RECORD_NUM = NAM.RECORD_NUM"}) {
    auto lookup = Statement();
    lookup->PrepareStatement(form);
    const auto both = [&] {
      return std::pair(Execute(*lookup, {"str:5550003"}), Execute(*lookup, {"str:5550001"}));
    };
    // Twice: the second execution of each number is answered from the caches.
    both();
    ASSERT_EQ(both(), std::pair(std::vector<std::string>{"'Jones' | NULL"},
                                std::vector<std::string>{"'Smith' | 'Work'"}));
    for (const auto& c : cases) {
      ASSERT_EQ(child.Ask(c.Change), "ok") << c.Change;
      EXPECT_EQ(both(), std::pair(c.Jones, c.Smith)) << form << "\n" << c.Change;
    }
    // The book as it was, for the other form.
    for (const char* undo : {"DELETE FROM qvnumbers WHERE PHONE_NUM = '5550001'",
                             "INSERT INTO qvnumbers VALUES (1, '5550001', 'Work')",
                             "UPDATE qvnumbers SET RECORD_NUM = 2, LOCATION = NULL WHERE PHONE_NUM = '5550003'",
                             "UPDATE qvnames SET NAME = 'Jones' WHERE NAME = 'Brown'"})
      ASSERT_EQ(child.Ask(undo), "ok") << undo;
  }
}

// A SELECT that starts without a lock (its tables' stamps stand where its last look left them) and then misses a
// cache takes its tables' read locks inside that miss. Another process renames every entry and gives one number a
// location, so the reader's next lock drops its caches: the first lookup takes its locks as it starts, each later
// one for another entry misses the entry's records midway; each shows the changes. Then a join over the whole book,
// whose first rows those lookups read, calls back into the program while it holds no lock, another process renames
// the last entry, and the rows read after that under the locks show it. After each statement the other process
// writes at once: no read byte outlives a statement.
TEST_F(SqlJoin, AStatementThatMissesItsCachesMidwayLocksThereAndSeesWhatChanged) {
  constexpr int kEntries = 100;
  // Entries further apart than a read of names reads ahead (8 KB of records, or the 32 of a block), so that each
  // lookup misses.
  constexpr int kLookedUp = 4;
  constexpr int kApart = 33;
  const auto number = [](int entry) { return std::to_string(5551000 + entry); };
  for (int e = 1; e <= kEntries; ++e) {
    Run("INSERT INTO qvnames (NAME) VALUES ('Name " + std::to_string(e) + "')");
    Run("INSERT INTO qvnumbers VALUES (" + std::to_string(e) + ", '" + number(e) + "', NULL)");
  }
  qv::testing::ChildProcess child([this](const std::string& sql) { return RunOrError(sql); });
  TDataCursor names(*directory, false);
  names.SetTableName("QVNAMES");
  names.OpenCursor(false);
  struct TCallbackState {
    qv::testing::ChildProcess* Child;
    std::string Last;
    std::vector<std::string> Answers;
  };
  const auto callback = [](std::uintptr_t data, TQueryStatement&, std::uint16_t percent, bool&) {
    auto& s = *reinterpret_cast<TCallbackState*>(data);
    if (percent < 100 && s.Answers.empty())
      s.Answers.push_back(s.Child->Ask("UPDATE qvnames SET NAME = '" + s.Last + "' WHERE RECORD_NUM = 100"));
    return true;
  };
  // Each form renames the book once more.
  std::string renamed = "Name ";
  for (const char* form : {"SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM = ? AND "
                           "NUM.RECORD_NUM = NAM.RECORD_NUM",
                           "SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM = ? AND "
                           "NUM.RECORD_NUM = NAM.RECORD_NUM"}) {
    SCOPED_TRACE(form);
    auto lookup = Statement();
    lookup->PrepareStatement(form);
    auto join = Statement();
    join->PrepareStatement("SELECT NUM.PHONE_NUM, NAM.NAME FROM QVNumbers NUM, QVNames NAM WHERE NUM.RECORD_NUM = "
                           "NAM.RECORD_NUM");
    TCallbackState state{&child, renamed + "Last", {}};
    join->SetQueryProgressCallback(reinterpret_cast<std::uintptr_t>(&state), callback);
    ASSERT_EQ(child.Ask("UPDATE qvnames SET NAME = 'New ' + NAME"), "ok");
    ASSERT_EQ(child.Ask("UPDATE qvnumbers SET LOCATION = 'Home' WHERE RECORD_NUM = 1"), "ok");
    renamed = "New " + renamed;
    const std::uint32_t before = names.Table()->GetDataRecordReads();
    for (int e = 1; e <= kEntries; e += kApart) {
      EXPECT_EQ(Execute(*lookup, {"str:" + number(e)}),
                std::vector<std::string>{"'" + renamed + std::to_string(e) + "' | " + (e == 1 ? "'Home'" : "NULL")});
    }
    // Every lookup read its entry's name from the file.
    EXPECT_GE(names.Table()->GetDataRecordReads() - before, static_cast<std::uint32_t>(kLookedUp));

    const std::vector<std::string> rows = Sorted(Execute(*join));
    EXPECT_EQ(state.Answers, std::vector<std::string>{"ok"});
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(rows.front(), "'" + number(1) + "' | '" + renamed + "1'");
    EXPECT_EQ(rows.back(), "'" + number(kEntries) + "' | '" + state.Last + "'");
    ASSERT_EQ(child.Ask("UPDATE qvnames SET NAME = '" + renamed + "100' WHERE RECORD_NUM = 100"), "ok");
    ASSERT_EQ(child.Ask("UPDATE qvnumbers SET LOCATION = NULL"), "ok");
  }
}

// A SELECT keeps its tables' read locks while it reads, but not while it calls back into the program and not once it
// ends: another process writes to both tables of a join from inside the progress callback and after the statement
// (a lock held there would keep the writer out until its tries run out).
TEST_F(SqlJoin, AnotherProcessWritesWhileASelectCallsBackAndOnceItEnds) {
  SeedPhoneBook();
  qv::testing::ChildProcess child([this](const std::string& sql) { return RunOrError(sql); });
  struct TCallbackState {
    qv::testing::ChildProcess* Child;
    std::vector<std::string> Answers;
  } state{&child, {}};
  const auto callback = [](std::uintptr_t data, TQueryStatement&, std::uint16_t percent, bool&) {
    auto& s = *reinterpret_cast<TCallbackState*>(data);
    if (percent < 100 && s.Answers.empty()) {
      s.Answers.push_back(s.Child->Ask("INSERT INTO qvnumbers VALUES (2, '5550004', 'Cell')"));
      s.Answers.push_back(s.Child->Ask("UPDATE qvnames SET NAME = 'Brown' WHERE NAME = 'Jones'"));
    }
    return true;
  };
  auto statement = Statement();
  statement->SetQueryProgressCallback(reinterpret_cast<std::uintptr_t>(&state), callback);
  statement->PrepareStatement("select qvnames.name, qvnumbers.phone_num from qvnumbers, qvnames where "
                              "qvnumbers.record_num = qvnames.record_num");
  EXPECT_FALSE(Execute(*statement).empty());
  EXPECT_EQ(state.Answers, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(child.Ask("DELETE FROM qvnumbers WHERE phone_num = '5550001'"), "ok");
  EXPECT_EQ(child.Ask("UPDATE qvnames SET NAME = 'Jones' WHERE NAME = 'Brown'"), "ok");
  EXPECT_EQ(Sorted(Execute(*statement)), (std::vector<std::string>{"'Jones' | '5550003'", "'Jones' | '5550004'",
                                                                   "'Smith' | '5550002'"}));
}

// The same within one process: another statement of the session changes the tables between two executions of the
// readers, whose cursors stand where their last execution left them.
TEST_F(SqlJoin, AStatementSeesAChangeAnotherStatementMadeBeforeItStarts) {
  SeedPhoneBook();
  const struct {
    const char* Reader;
    std::vector<std::string> Before;
    const char* Change;
    std::vector<std::string> After;
  } cases[] = {
      {"select phone_num from qvnumbers where record_num = 2", {"'5550003'"},
       "INSERT INTO qvnumbers VALUES (2, '5550004', 'Cell')", {"'5550003'", "'5550004'"}},
      {"select qvnames.name from qvnumbers, qvnames where qvnumbers.record_num = qvnames.record_num and "
       "qvnumbers.phone_num = '5550003'",
       {"'Jones'"}, "UPDATE qvnames SET NAME = 'Brown' WHERE NAME = 'Jones'", {"'Brown'"}},
      {"select qvnames.name, qvnumbers.phone_num from qvnames left outer join qvnumbers on qvnumbers.record_num = "
       "qvnames.record_num where qvnames.name = 'Brown'",
       {"'Brown' | '5550003'", "'Brown' | '5550004'"}, "DELETE FROM qvnumbers WHERE record_num = 2",
       {"'Brown' | NULL"}},
  };
  for (const auto& c : cases) {
    auto reader = Statement();
    reader->PrepareStatement(c.Reader);
    EXPECT_EQ(Sorted(Execute(*reader)), c.Before) << c.Reader;
    Run(c.Change);
    EXPECT_EQ(Sorted(Execute(*reader)), c.After) << c.Change;
  }
}

TEST_F(SqlJoin, LookupsGiveTheSameRowsInEitherOrderWithOrWithoutJoinOptimisation) {
  SeedPhoneBook();
  const char* forms[] = {
      "SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = "
      "NAM.RECORD_NUM",
      "SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = "
      "NAM.RECORD_NUM",
      "SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = "
      "NAM.RECORD_NUM NOJOINOPTIMIZE"};
  const struct {
    const char* Number;
    std::vector<std::string> Rows;
  } cases[] = {{"5550001", {"'Smith' | 'Work'"}}, {"5550002", {"'Smith' | NULL"}}, {"5550003", {"'Jones' | NULL"}},
               {"5550009", {}},                   {"5559999", {}},                  {"", {}}};
  for (const char* form : forms) {
    // One statement executed for every number: each execution filters and joins by its own value.
    auto statement = Statement();
    statement->PrepareStatement(form);
    for (const auto& c : cases)
      EXPECT_EQ(Execute(*statement, {std::string("str:") + c.Number}), c.Rows) << form << " " << c.Number;
  }
}

TEST_F(SqlJoin, LookupDrivenByTheFilteredNumbersUnlessJoinOptimisationIsOff) {
  SeedPhoneBook();
  const struct {
    const char* Sql;
    const char* Driver;
  } cases[] = {{"SELECT Name FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM",
                "NUM"},
               {"SELECT Name FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM=? AND NUM.RECORD_NUM = NAM.RECORD_NUM "
                "NOJOINOPTIMIZE",
                "NAM"}};
  for (const auto& c : cases) {
    auto statement = Statement();
    statement->PrepareStatement(c.Sql);
    EXPECT_NE(PrintQueryPlan(*statement).find("  table 1 NAM from=1\n"), std::string::npos) << c.Sql;
    EXPECT_EQ(Execute(*statement, {"str:5550003"}), std::vector<std::string>{"'Jones'"});
    EXPECT_NE(PrintQueryPlan(*statement).find(std::string("  table 1 ") + c.Driver), std::string::npos) << c.Sql;
  }
}

// The rows of `a` and `b` that a condition selects, as a nested loop over every pair decides it.
class SqlJoinConditions : public SqlJoin {
protected:
  struct A {
    int X, Y;
  };
  struct B {
    int X, Z;
  };
  const std::vector<A> as = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
  const std::vector<B> bs = {{1, 100}, {2, 200}, {1, 300}, {5, 500}};
  void SetUp() override {
    SqlJoin::SetUp();
    Run("CREATE TABLE a (x INTEGER, y INTEGER)");
    Run("CREATE TABLE b (x INTEGER, z INTEGER)");
    Run("CREATE INDEX bx ON b (x)");
    for (const A& row : as) Run("INSERT INTO a VALUES (" + std::to_string(row.X) + ", " + std::to_string(row.Y) + ")");
    for (const B& row : bs) Run("INSERT INTO b VALUES (" + std::to_string(row.X) + ", " + std::to_string(row.Z) + ")");
  }
  std::vector<std::string> Pairs(const std::function<bool(const A&, const B&)>& test) const {
    std::vector<std::string> rows;
    for (const A& a : as)
      for (const B& b : bs)
        if (test(a, b)) rows.push_back(std::to_string(a.X) + " | " + std::to_string(b.Z));
    return Sorted(rows);
  }
};

TEST_F(SqlJoinConditions, ConditionsOverTwoTablesSelectWhatANestedLoopSelects) {
  const struct {
    const char* Where;
    std::function<bool(const A&, const B&)> Test;
  } cases[] = {
      {"", [](const A&, const B&) { return true; }},
      {"where a.x = b.x", [](const A& a, const B& b) { return a.X == b.X; }},
      {"where b.x = a.x and a.y > 15", [](const A& a, const B& b) { return a.X == b.X && a.Y > 15; }},
      {"where a.x = 1 or b.z = 200", [](const A& a, const B& b) { return a.X == 1 || b.Z == 200; }},
      {"where not (a.x = 1 and b.z = 100)", [](const A& a, const B& b) { return !(a.X == 1 && b.Z == 100); }},
      {"where not (a.x = b.x)", [](const A& a, const B& b) { return a.X != b.X; }},
      {"where a.x + b.x = 3", [](const A& a, const B& b) { return a.X + b.X == 3; }},
      {"where a.x < b.x and b.z <> 500", [](const A& a, const B& b) { return a.X < b.X && b.Z != 500; }},
      // A piece that is a function call is a condition like any other.
      {"where a.x = b.x and IFNULL(a.y, TRUE, FALSE)", [](const A&, const B&) { return false; }},
      {"where a.x = b.x and IFNULL(a.y, FALSE, TRUE)", [](const A& a, const B& b) { return a.X == b.X; }},
      {"where (a.x = b.x or a.y = 40) and b.z >= 200",
       [](const A& a, const B& b) { return (a.X == b.X || a.Y == 40) && b.Z >= 200; }},
  };
  for (const auto& c : cases) {
    for (const char* from : {"from a, b ", "from b, a "})
      EXPECT_EQ(Sorted(Run(std::string("select a.x, b.z ") + from + c.Where)), Pairs(c.Test)) << from << c.Where;
  }
}

// A JOIN condition that names only the joined table (or no table) filters that table, in either FROM order, with
// and without an index of the tested column, inner or outer.
TEST_F(SqlJoinConditions, AJoinConditionNamingOnlyTheJoinedTableFiltersIt) {
  const struct {
    const char* On;
    std::function<bool(const A&, const B&)> Test;
  } cases[] = {
      {"b.x = 1", [](const A&, const B& b) { return b.X == 1; }},
      {"b.z > 150 and b.x < 5", [](const A&, const B& b) { return b.Z > 150 && b.X < 5; }},
      {"b.x = 9", [](const A&, const B&) { return false; }},
      {"1 = 1", [](const A&, const B&) { return true; }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sorted(Run(std::string("select a.x, b.z from a join b on ") + c.On)), Pairs(c.Test)) << c.On;
    EXPECT_EQ(Sorted(Run(std::string("select a.x, b.z from a join b on ") + c.On + " nojoinoptimize")),
              Pairs(c.Test))
        << c.On;
    // Outer: every row of a stays, with the filtered rows of b or a null row.
    std::vector<std::string> outer;
    for (const A& a : as) {
      bool matched = false;
      for (const B& b : bs)
        if (c.Test(a, b)) {
          outer.push_back(std::to_string(a.X) + " | " + std::to_string(b.Z));
          matched = true;
        }
      if (!matched) outer.push_back(std::to_string(a.X) + " | NULL");
    }
    EXPECT_EQ(Sorted(Run(std::string("select a.x, b.z from a left join b on ") + c.On)), Sorted(outer)) << c.On;
  }
  // The other way round, over the table with the index on x.
  EXPECT_EQ(Sorted(Run("select a.x, b.z from a join b on b.x = 2")), Pairs([](const A&, const B& b) { return b.X == 2; }));
  EXPECT_EQ(Sorted(Run("select a.x, b.z from b join a on a.x = 2")), Pairs([](const A& a, const B&) { return a.X == 2; }));
}

// The smaller inner-joined table drives when the joins are optimised; the rows stay those of a nested loop, also
// when the chain of inner joins hangs below a cross product or an outer join.
TEST_F(SqlJoinConditions, TurningJoinsRoundKeepsTheRows) {
  Run("CREATE TABLE c (x INTEGER, w INTEGER)");
  Run("CREATE TABLE d (x INTEGER)");
  for (const char* sql : {"INSERT INTO c VALUES (1, 7)", "INSERT INTO c VALUES (2, 8)", "INSERT INTO d VALUES (2)"})
    Run(sql);
  const struct {
    const char* Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      {"select a.x, b.z, c.w from a, b, c where b.x = c.x and a.x = 3",
       {"3 | 100 | 7", "3 | 200 | 8", "3 | 300 | 7"}},
      {"select a.x, b.z, c.w from a inner join b on b.x = a.x inner join c on c.x = b.x",
       {"1 | 100 | 7", "1 | 300 | 7", "2 | 200 | 8"}},
      {"select a.x, b.z, c.w, d.x from a left outer join b on b.x = a.x inner join c on c.x = b.x "
       "inner join d on d.x = c.x",
       {"1 | NULL | NULL | NULL", "2 | 200 | 8 | 2", "3 | NULL | NULL | NULL", "4 | NULL | NULL | NULL"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sorted(Run(c.Sql)), c.Rows) << c.Sql;
    EXPECT_EQ(Sorted(Run(std::string(c.Sql) + " NOJOINOPTIMIZE")), c.Rows) << c.Sql;
  }
}

TEST_F(SqlJoinConditions, LeftOuterJoinKeepsUnmatchedRowsWithNullFields) {
  const struct {
    const char* Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      {"select a.x, b.x, b.z from a left outer join b on b.x = a.x",
       {"1 | 1 | 100", "1 | 1 | 300", "2 | 2 | 200", "3 | NULL | NULL", "4 | NULL | NULL"}},
      // A WHERE condition on the inner table is tested after the join: the null rows fail it.
      {"select a.x, b.x, b.z from a left outer join b on b.x = a.x where b.z >= 200", {"1 | 1 | 300", "2 | 2 | 200"}},
      {"select a.x, b.z from a left outer join b on b.x = a.x where b.z is null", {"3 | NULL", "4 | NULL"}},
      {"select a.x, b.z from a left outer join b on b.x = a.x and b.z > 100",
       {"1 | 300", "2 | 200", "3 | NULL", "4 | NULL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(Run(c.Sql)), c.Rows) << c.Sql;
}

// A join condition whose side mixes both tables filters the inner table with the outer row's values put in.
TEST_F(SqlJoinConditions, JoinConditionMixingTablesInOneOperandUsesTheOuterRowsValues) {
  const struct {
    const char* Sql;
    std::vector<std::string> Rows;
  } cases[] = {
      {"select a.x, b.z from a inner join b on b.x = a.x + b.x - 1", {"1 | 100", "1 | 200", "1 | 300", "1 | 500"}},
      {"select a.x, b.z from a left outer join b on b.x = a.x + b.x - 1",
       {"1 | 100", "1 | 200", "1 | 300", "1 | 500", "2 | NULL", "3 | NULL", "4 | NULL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(Run(c.Sql)), c.Rows) << c.Sql;
}

TEST_F(SqlJoinConditions, UpdateThroughAJoinChangesTheFirstTableAndCountsEachRowOnce) {
  auto update = Statement();
  update->PrepareStatement("UPDATE a SET y = y + 1 FROM a, b WHERE a.x = b.x");
  Execute(*update);
  // Row 1 of a is reached through two rows of b: changed twice, counted once.
  EXPECT_EQ(update->RowsAffected(), 2);
  EXPECT_EQ(Sorted(Run("select x, y from a")), (std::vector<std::string>{"1 | 12", "2 | 21", "3 | 30", "4 | 40"}));
  EXPECT_EQ(Sorted(Run("select x, z from b")).size(), 4u);
}

TEST_F(SqlJoinConditions, DeleteWithTwoTablesDeletesFromTheFirst) {
  auto remove = Statement();
  remove->PrepareStatement("DELETE FROM a, b WHERE b.x = a.x");
  Execute(*remove);
  EXPECT_EQ(remove->RowsAffected(), 2);
  EXPECT_EQ(Sorted(Run("select x from a")), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(Run("select x from b").size(), 4u);
}

TEST_F(SqlJoinConditions, PlanningErrorsNameTheirTables) {
  const struct {
    const char* Sql;
    const char* Error;
  } cases[] = {
      {"select a.x from a, b, b c where a.x + b.x = c.x",
       "E11949 The join condition cannot contain multiple table correlation names in either the left or right "
       "operand in WHERE or JOIN clause"},
      {"select a.x from a, b where 1", "E11949 WHERE or JOIN clause must be a boolean expression"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Run(c.Sql); }), c.Error) << c.Sql;
}

// The same rows with and without an index on the tested column: an index filter and a per-row test agree, NULLs
// included (a comparison with NULL is false, its NOT true), on one table and on the inner table of a join.
TEST_F(SqlJoin, IndexFiltersAndPerRowTestsAgree) {
  for (const char* table : {"t0", "t1"}) {
    Run(std::string("CREATE TABLE ") + table + " (k INTEGER, n INTEGER)");
    for (const char* row : {"(1, 1)", "(2, 2)", "(3, NULL)", "(4, 3)", "(5, 2)"})
      Run(std::string("INSERT INTO ") + table + " VALUES " + row);
  }
  Run("CREATE INDEX tn ON t1 (n)");
  Run("CREATE TABLE keys (k INTEGER)");
  for (const char* row : {"(1)", "(2)", "(3)", "(4)", "(5)"}) Run(std::string("INSERT INTO keys VALUES ") + row);
  const char* conditions[] = {"n > 1",           "NOT (n > 1)",       "n = 2",          "n <> 2",
                              "n IS NULL",       "NOT (n IS NULL)",   "n BETWEEN 1 AND 2", "n IN (1, 3)",
                              "n >= 2 AND n <= 3", "n < 2 OR n > 2",  "NOT (n = 2 OR n = 3)"};
  for (const char* condition : conditions) {
    const auto rows = [&](const char* table) {
      return Sorted(Run(std::string("select k from ") + table + " where " + condition));
    };
    const auto joined = [&](const char* table) {
      return Sorted(
          Run(std::string("select keys.k from keys, ") + table + " t where t.k = keys.k and (" + condition + ")"));
    };
    EXPECT_EQ(rows("t0"), rows("t1")) << condition;
    EXPECT_EQ(joined("t0"), joined("t1")) << condition;
    EXPECT_EQ(joined("t0"), rows("t0")) << condition;
  }
}

// A join through a unique index of the joined column reads that table by seek, one record per outer row; the rows,
// in their order, are those the filter over the same table without an index finds: text and integer keys, a NULL or
// empty outer value, a value longer than the column, an outer expression, outer and inner joins, executed twice. A
// comparison of UPPER on both sides goes through the filter of the case-insensitive index.
TEST_F(SqlJoin, ASeekThroughAUniqueIndexFindsTheRowsTheFilterFinds) {
  Run("CREATE TABLE outer_rows (id INTEGER, code CHAR(8), num INTEGER)");
  for (const char* row : {"(1, 'ab', 1)", "(2, 'AB', 2)", "(3, NULL, NULL)", "(4, 'abcdefgh', 7)", "(5, 'zz', 2)",
                          "(6, 'ab', 9)", "(7, '', 3)"})
    Run(std::string("INSERT INTO outer_rows VALUES ") + row);
  const char* definitions[][2] = {
      {"plain_codes", "CREATE TABLE plain_codes (code CHAR(4), num INTEGER, label CHAR(8))"},
      {"seek_codes", "CREATE TABLE seek_codes (code CHAR(4), num INTEGER, label CHAR(8), PRIMARY KEY (code))"},
      {"nocase_codes", "CREATE TABLE nocase_codes (code CHAR(4), num INTEGER, label CHAR(8))"},
      {"seek_nums", "CREATE TABLE seek_nums (code CHAR(4), num INTEGER, label CHAR(8), PRIMARY KEY (num))"}};
  for (const auto& [name, sql] : definitions) {
    Run(sql);
    for (const char* row : {"('ab', 1, 'one')", "('zz', 2, 'two')", "('abcd', 7, 'seven')", "(NULL, 3, 'none')"})
      Run(std::string("INSERT INTO ") + name + " VALUES " + row);
  }
  Run("CREATE UNIQUE NOCASE INDEX nc ON nocase_codes (code)");
  const struct {
    const char* Sql; // %s: the joined table
    const char* Seek;
  } cases[] = {
      {"SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN %s j ON j.code = o.code", "seek_codes"},
      {"SELECT o.id, j.label FROM outer_rows o, %s j WHERE o.code = j.code", "seek_codes"},
      {"SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN %s j ON j.num = o.num", "seek_nums"},
      {"SELECT o.id, j.label FROM outer_rows o, %s j WHERE j.num = o.num + 0 AND o.id <> 5", "seek_nums"},
      {"SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN %s j ON UPPER(j.code) = UPPER(o.code)", "nocase_codes"},
  };
  const auto statementFor = [](const char* sql, const char* table) {
    std::string text = sql;
    text.replace(text.find("%s"), 2, table);
    return text;
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = Run(statementFor(c.Sql, "plain_codes"));
    for (const char* table : {c.Seek, "plain_codes"}) {
      auto statement = Statement();
      statement->PrepareStatement(statementFor(c.Sql, table));
      for (int run = 0; run < 2; ++run) EXPECT_EQ(Execute(*statement), expected) << c.Sql << " " << table;
    }
  }
  // The plan names the method the execution chose (a filter narrowed by an automatic index without an index).
  for (const auto& [table, method] :
       {std::pair{"seek_codes", " by seek\n"}, std::pair{"plain_codes", " by automatic index\n"}}) {
    auto statement = Statement();
    statement->PrepareStatement(statementFor(cases[0].Sql, table));
    Execute(*statement);
    const std::string plan = PrintQueryPlan(*statement);
    EXPECT_NE(plan.find(std::string("join LEFT j on (= o.code j.code)") + method), std::string::npos) << plan;
  }
}

// A seek join's bounds follow the outer value from row to row as they change kind: a text, a longer and a shorter one,
// one of another letter case, one longer than the joined column (which falls back to the filter for its row), the
// empty text and NULL, each between texts; integers of both signs, 0 and NULL. Through unique indexes ascending and
// descending, outer joins and inner ones kept in their order, executed twice (the second keeps the seek); the rows are those of the same
// statement over a table without an index, read by filters.
TEST_F(SqlJoin, ASeeksBoundsFollowTheOuterValueFromRowToRow) {
  Run("CREATE TABLE outer_rows (id INTEGER, code CHAR(8), num INTEGER)");
  for (const char* row : {"(1, 'abcd', 1)", "(2, 'ab', -5)", "(3, NULL, NULL)", "(4, 'abcdefgh', 70000)",
                          "(5, 'a', 0)", "(6, 'ABCD', 1)", "(7, '', 2)", "(8, 'abc', NULL)", "(9, 'abcd', -5)",
                          "(10, 'zz', 3)", "(11, 'b', -70000)", "(12, 'abcd', 70000)"})
    Run(std::string("INSERT INTO outer_rows VALUES ") + row);
  for (const char* table : {"plain", "codes_up", "codes_down", "nums_up", "nums_down"}) {
    Run(std::string("CREATE TABLE ") + table + " (code CHAR(4), num INTEGER, label CHAR(8))");
    for (const char* row : {"('ab', -5, 'ab')", "('abcd', 1, 'abcd')", "('a', 0, 'a')", "('abc', 2, 'abc')",
                            "('zz', 70000, 'zz')", "('ABCD', 3, 'ABCD')", "('b', -70000, 'b')"})
      Run(std::string("INSERT INTO ") + table + " VALUES " + row);
  }
  Run("CREATE UNIQUE INDEX up_code ON codes_up (code)");
  Run("CREATE UNIQUE DESC INDEX down_code ON codes_down (code)");
  Run("CREATE UNIQUE INDEX up_num ON nums_up (num)");
  Run("CREATE UNIQUE DESC INDEX down_num ON nums_down (num)");
  const struct {
    const char* Sql; // %s: the joined table
    const char* Seeks[2];
  } cases[] = {
      {"SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN %s j ON j.code = o.code ORDER BY o.id",
       {"codes_up", "codes_down"}},
      {"SELECT o.id, j.label FROM outer_rows o, %s j WHERE o.code = j.code ORDER BY o.id NOJOINOPTIMIZE",
       {"codes_up", "codes_down"}},
      {"SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN %s j ON j.num = o.num ORDER BY o.id",
       {"nums_up", "nums_down"}},
      {"SELECT o.id, j.label FROM outer_rows o, %s j WHERE j.num = o.num ORDER BY o.id NOJOINOPTIMIZE",
       {"nums_up", "nums_down"}},
  };
  const auto statementFor = [](const char* sql, const char* table) {
    std::string text = sql;
    text.replace(text.find("%s"), 2, table);
    return text;
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = Run(statementFor(c.Sql, "plain"));
    EXPECT_GE(expected.size(), 7u) << c.Sql;
    for (const char* table : c.Seeks) {
      auto statement = Statement();
      statement->PrepareStatement(statementFor(c.Sql, table));
      for (int run = 0; run < 2; ++run) EXPECT_EQ(Execute(*statement), expected) << c.Sql << " " << table;
      const std::string plan = PrintQueryPlan(*statement);
      EXPECT_NE(plan.find(" by seek\n"), std::string::npos) << c.Sql << " " << table << "\n" << plan;
    }
  }
}

// A seek join over an index of several levels finds every key wherever it lies among the leaves, and no row for a
// value between two keys (a gap at a leaf's end included), with text and integer keys, also after keys were deleted
// between two executions of the statement. Each outer value i joins the row of key i when i is even.
TEST_F(SqlJoin, ASeekFindsEveryKeyOfAnIndexOfManyLeavesAndNoneBetweenThem) {
  constexpr int kKeys = 900;
  const auto code = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "k%05d", i);
    return std::string(text);
  };
  Run("CREATE TABLE outer_rows (id INTEGER, code CHAR(6))");
  Run("CREATE TABLE keyed (code CHAR(6), num INTEGER, label CHAR(8), PRIMARY KEY (code))");
  Run("CREATE TABLE numbered (code CHAR(6), num INTEGER, label CHAR(8), PRIMARY KEY (num))");
  Run("START TRANSACTION");
  auto outer = Statement();
  outer->PrepareStatement("INSERT INTO outer_rows VALUES (?, ?)");
  for (int i = 0; i <= 2 * kKeys + 1; ++i) Execute(*outer, {"i32:" + std::to_string(i), "str:" + code(i)});
  for (const char* table : {"keyed", "numbered"}) {
    auto insert = Statement();
    insert->PrepareStatement(std::string("INSERT INTO ") + table + " VALUES (?, ?, ?)");
    for (int i = 2; i <= 2 * kKeys; i += 2)
      Execute(*insert, {"str:" + code(i), "i32:" + std::to_string(i), "str:L" + std::to_string(i)});
  }
  Run("COMMIT");
  const auto expected = [&](int deletedEvery) {
    std::vector<std::string> rows;
    for (int i = 0; i <= 2 * kKeys + 1; ++i) {
      const bool joined = i >= 2 && i % 2 == 0 && i <= 2 * kKeys && (deletedEvery == 0 || i % deletedEvery != 0);
      rows.push_back(std::to_string(i) + " | " + (joined ? "'L" + std::to_string(i) + "'" : std::string("NULL")));
    }
    return rows;
  };
  const char* forms[] = {
      "SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN keyed j ON j.code = o.code",
      "SELECT o.id, j.label FROM outer_rows o LEFT OUTER JOIN numbered j ON j.num = o.id"};
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  for (const char* form : forms) {
    statements.push_back(Statement());
    statements.back()->PrepareStatement(form);
    EXPECT_EQ(Execute(*statements.back()), expected(0)) << form;
    EXPECT_NE(PrintQueryPlan(*statements.back()).find(" by seek\n"), std::string::npos) << form;
  }
  for (const char* table : {"keyed", "numbered"}) {
    auto remove = Statement();
    remove->PrepareStatement(std::string("DELETE FROM ") + table + " WHERE num = ?");
    for (int i = 6; i <= 2 * kKeys; i += 6) Execute(*remove, {"i32:" + std::to_string(i)});
  }
  for (std::size_t k = 0; k < statements.size(); ++k) EXPECT_EQ(Execute(*statements[k]), expected(6)) << forms[k];
}

// The program's view in small: calls joined outer to their numbers and the numbers to their book entries, each by a
// seek through a unique index, ascending or descending, the name built by nested IFNULLs and a concatenation over
// the outer joins' null rows. The rows, in their order, are the ones worked out by hand, and those the statement gives
// over tables without the indexes (read by filters): a number or an entry missing, a number that fills its column
// or is a prefix of another, a NULL or empty number, a NULL location or label; executed twice.
TEST_F(SqlJoin, TheViewsJoinsBySeekGiveTheRowsOfTheirFilters) {
  Run("CREATE TABLE calls (id INTEGER, number CHAR(6), name CHAR(8))");
  for (const char* row : {"(1, '555', 'caller1')", "(2, '5550', 'caller2')", "(3, '555100', 'caller3')",
                          "(4, '9', 'caller4')", "(5, NULL, 'caller5')", "(6, '555', NULL)", "(7, '55510', 'caller7')",
                          "(8, '', 'caller8')", "(9, '5551', 'caller9')"})
    Run(std::string("INSERT INTO calls VALUES ") + row);
  for (const std::string suffix : {"", "_up", "_down"}) {
    Run("CREATE TABLE numbers" + suffix + " (phone CHAR(6), entry INTEGER, location CHAR(8))");
    for (const char* row : {"('555', 1, 'here')", "('5550', 2, NULL)", "('555100', 3, 'there')",
                            "('5551', 9, 'nowhere')", "('55510', 4, 'far')"})
      Run("INSERT INTO numbers" + suffix + " VALUES " + row);
    Run("CREATE TABLE entries" + suffix + " (entry INTEGER, label CHAR(8))");
    for (const char* row : {"(1, 'one')", "(2, 'two')", "(3, NULL)", "(4, 'four')"})
      Run("INSERT INTO entries" + suffix + " VALUES " + row);
  }
  Run("CREATE UNIQUE INDEX up_phone ON numbers_up (phone)");
  Run("CREATE UNIQUE INDEX up_entry ON entries_up (entry)");
  Run("CREATE UNIQUE DESC INDEX down_phone ON numbers_down (phone)");
  Run("CREATE UNIQUE DESC INDEX down_entry ON entries_down (entry)");
  const auto statementFor = [](const std::string& suffix) {
    return "SELECT c.id, IFNULL(e.label, c.name, IFNULL(n.location, e.label, e.label + ' - ' + n.location)) name, "
           "IFNULL(e.label, 0, 1) known FROM calls c LEFT OUTER JOIN numbers" + suffix +
           " n ON n.phone = c.number LEFT OUTER JOIN entries" + suffix + " e ON e.entry = n.entry ORDER BY c.id";
  };
  const std::vector<std::string> expected = {
      "1 | 'one - here' | 1", "2 | 'two' | 1",     "3 | 'caller3' | 0", "4 | 'caller4' | 0", "5 | 'caller5' | 0",
      "6 | 'one - here' | 1", "7 | 'four - far' | 1", "8 | 'caller8' | 0", "9 | 'caller9' | 0"};
  for (const std::string suffix : {"", "_up", "_down"}) {
    auto statement = Statement();
    statement->PrepareStatement(statementFor(suffix));
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Execute(*statement), expected) << suffix;
    const std::string plan = PrintQueryPlan(*statement);
    std::size_t seeks = 0;
    for (std::size_t at = plan.find(" by seek\n"); at != std::string::npos; at = plan.find(" by seek\n", at + 1)) ++seeks;
    EXPECT_EQ(seeks, suffix.empty() ? 0u : 2u) << plan;
  }
}

// IFNULL's test of a column answers as the column's IS NULL does (the same column evaluated whole, in WHERE): for every
// kind of column, a NULL, an empty text, 0 and FALSE (not NULL), an AUTOINC's record ID, a MEMO, a text flagged as a
// value that holds none, and every column of an outer join's null row read right after a row that joined. The
// answers for three columns are also the ones worked out by hand, so that the two cannot agree on a wrong answer.
TEST_F(SqlJoin, IfNullTestsAColumnAsIsNullFindsIt) {
  Run("CREATE TABLE keys (id INTEGER, k INTEGER)");
  for (const char* row : {"(1, 1)", "(2, 2)", "(3, 9)", "(4, 3)", "(5, 1)", "(6, 7)"})
    Run(std::string("INSERT INTO keys VALUES ") + row);
  Run("CREATE TABLE vals (k INTEGER, a AUTOINC, s CHAR(6), n INTEGER, f FLOAT, d DATE, b BOOLEAN, m MEMO)");
  Run("INSERT INTO vals (k, s, n, f, d, b, m) VALUES (1, 'abc', 5, 1.5, '2003-05-01', TRUE, 'memo')");
  Run("INSERT INTO vals (k, s, n, f, d, b, m) VALUES (2, '', 0, 0, NULL, FALSE, '')");
  Run("INSERT INTO vals (k, s, n, f, d, b, m) VALUES (3, NULL, NULL, NULL, '2003-05-02', NULL, NULL)");
  {
    // A text whose flag byte says "value" but that holds none, as a file written elsewhere may hold it: NULL.
    TDataCursor cursor(*directory, false);
    cursor.SetTableName("vals");
    cursor.OpenCursor(false);
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    std::vector<std::uint8_t> value(251, 0);
    value[0] = 4;
    cursor.PutField(1, record, value, false, false);
    record[cursor.GetFieldDefinition(3).Offset] = 1;
    TRecordLoader(cursor).Load(record);
    cursor.CloseCursor(false);
  }
  Run("INSERT INTO keys VALUES (7, 4)");
  const std::vector<std::pair<std::string, std::vector<std::string>>> columns = {
      {"s", {"1 | 'some'", "2 | 'null'", "3 | 'null'", "4 | 'null'", "5 | 'some'", "6 | 'null'", "7 | 'null'"}},
      {"n", {"1 | 'some'", "2 | 'some'", "3 | 'null'", "4 | 'null'", "5 | 'some'", "6 | 'null'", "7 | 'null'"}},
      {"a", {"1 | 'some'", "2 | 'some'", "3 | 'null'", "4 | 'some'", "5 | 'some'", "6 | 'null'", "7 | 'some'"}},
      {"f", {}}, {"d", {}}, {"b", {}}, {"m", {}}, {"k", {}}};
  for (const auto& [column, byHand] : columns) {
    const std::vector<std::string> lines =
        Run("SELECT c.id, IFNULL(v." + column + ", 'null', 'some') FROM keys c LEFT OUTER JOIN vals v ON v.k = c.k "
            "ORDER BY c.id");
    if (!byHand.empty()) {
      EXPECT_EQ(lines, byHand) << column;
    }
    std::vector<std::string> nulls;
    for (const std::string& line : lines)
      if (line.ends_with("'null'")) nulls.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(nulls, Run("SELECT c.id FROM keys c LEFT OUTER JOIN vals v ON v.k = c.k WHERE v." + column +
                         " IS NULL ORDER BY c.id"))
        << column;
  }
}

// A text value goes into its column as the column holds it, whichever expression made it: a concatenation of
// exactly its column's length (the 250 characters of the longest string), one longer than the column it is written
// into (an UPDATE), NULL and empty operands (read as empty by +; nothing at all is NULL), IFNULL choosing a column, a
// constant or a concatenation, trailing blanks (never kept) and the null row of an outer join.
TEST_F(SqlJoin, ATextValueIsCutAndEndedAsItsColumnHoldsIt) {
  Run("CREATE TABLE texts (id INTEGER, a CHAR(4), b CHAR(6), s CHAR(248))");
  for (const char* row : {"(1, 'abcd', 'efghij', NULL)", "(2, '', 'xy', NULL)", "(3, NULL, 'z', NULL)",
                          "(4, 'ab', NULL, NULL)", "(5, 'a b', ' c ', NULL)"})
    Run(std::string("INSERT INTO texts VALUES ") + row);
  Run("INSERT INTO texts VALUES (6, NULL, NULL, '" + std::string(248, 'x') + "')");
  Run("CREATE TABLE refs (id INTEGER)");
  for (const char* row : {"(1)", "(4)", "(7)"}) Run(std::string("INSERT INTO refs VALUES ") + row);
  const std::string longest = "'" + std::string(248, 'x') + "yz'";
  struct Case {
    std::string Sql;
    std::vector<std::string> Rows;
  };
  const std::vector<Case> cases = {
      {"SELECT id, a + b FROM texts ORDER BY id",
       {"1 | 'abcdefghij'", "2 | 'xy'", "3 | 'z'", "4 | 'ab'", "5 | 'a b c'", "6 | NULL"}},
      {"SELECT id, IFNULL(a, b, a + '-' + b) FROM texts ORDER BY id",
       {"1 | 'abcd-efghij'", "2 | 'xy'", "3 | 'z'", "4 | 'ab-'", "5 | 'a b- c'", "6 | NULL"}},
      {"SELECT id, IFNULL(b, 'none  ', b + '  ') FROM texts ORDER BY id",
       {"1 | 'efghij'", "2 | 'xy'", "3 | 'z'", "4 | 'none'", "5 | ' c'", "6 | 'none'"}},
      {"SELECT id, s + 'yz' FROM texts WHERE id = 6", {"6 | " + longest}},
      {"SELECT r.id, IFNULL(t.a, 'gone', t.a + t.b), t.a + t.b FROM refs r LEFT OUTER JOIN texts t ON t.id = r.id "
       "ORDER BY r.id",
       {"1 | 'abcdefghij' | 'abcdefghij'", "4 | 'ab' | 'ab'", "7 | 'gone' | NULL"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.Sql), c.Rows) << c.Sql;
  Run("UPDATE texts SET a = b + a");
  EXPECT_EQ(Run("SELECT id, a FROM texts ORDER BY id"),
            (std::vector<std::string>{"1 | 'efgh'", "2 | 'xy'", "3 | 'z'", "4 | 'ab'", "5 | ' ca'", "6 | NULL"}));
  Run("UPDATE texts SET s = s + 'yz' WHERE id = 6");
  EXPECT_EQ(Run("SELECT s FROM texts WHERE id = 6"), std::vector<std::string>{"'" + std::string(248, 'x') + "'"});
}

// A WHERE equality on a unique key of the driving table is read by one seek of that key instead of a filter; the
// rows, in their order, are those the same statement finds in a table without the index: the key alone, beside
// other conditions (tested per row), as the driver of a join and as its joined table (a filter then), with ORDER BY
// the key, for a NULL, missing or too long value, with a second condition on the table from another piece
// of the WHERE, and after rows were added and deleted between two executions of one statement.
TEST_F(SqlJoin, AWhereEqualityOnAUniqueKeySeeksTheRowsTheFilterFinds) {
  Run("CREATE TABLE outer_rows (id INTEGER, num INTEGER)");
  for (const char* row : {"(1, 1)", "(2, 2)", "(3, 7)", "(4, 2)"}) Run(std::string("INSERT INTO outer_rows VALUES ") + row);
  Run("CREATE TABLE plain_codes (code CHAR(4), num INTEGER, label CHAR(8))");
  Run("CREATE TABLE seek_codes (code CHAR(4), num INTEGER, label CHAR(8), PRIMARY KEY (code))");
  for (const char* table : {"plain_codes", "seek_codes"})
    for (const char* row : {"('ab', 1, 'one')", "('zz', 2, 'two')", "('abcd', 7, 'seven')", "('', 3, 'empty')"})
      Run(std::string("INSERT INTO ") + table + " VALUES " + row);
  const char* forms[] = {
      "SELECT num, label FROM %s WHERE code = ?",
      "SELECT COUNT(*) FROM %s WHERE code = ? AND num <> 2",
      "SELECT label FROM %s WHERE num > 1 AND code = ? AND label LIKE '%e%'",
      "SELECT o.id, t.label FROM outer_rows o, %s t WHERE t.code = ? AND o.num = t.num",
      "SELECT o.id, t.label FROM outer_rows o, %s t WHERE t.code = ? AND o.num = t.num NOJOINOPTIMIZE",
      "SELECT o.id, t.label FROM outer_rows o, %s t WHERE t.code = ? AND o.id > 1 AND t.num < 7 AND o.num = t.num",
      "SELECT code, label FROM %s WHERE code = ? ORDER BY code",
  };
  const std::vector<std::string> values = {"str:zz", "str:ab", "null:str", "str:abcd", "str:abcde", "str:q"};
  const auto statementFor = [](const char* sql, const char* table) {
    std::string text = sql;
    text.replace(text.find("%s"), 2, table);
    return text;
  };
  for (const char* form : forms) {
    auto plain = Statement();
    auto seek = Statement();
    plain->PrepareStatement(statementFor(form, "plain_codes"));
    seek->PrepareStatement(statementFor(form, "seek_codes"));
    const auto compare = [&] {
      for (const std::string& value : values)
        EXPECT_EQ(Execute(*seek, {value}), Execute(*plain, {value})) << form << " " << value;
    };
    compare();
    for (const char* table : {"plain_codes", "seek_codes"}) {
      Run(std::string("INSERT INTO ") + table + " VALUES ('q', 2, 'queue')");
      Run(std::string("DELETE FROM ") + table + " WHERE code = 'zz'");
    }
    compare();
    for (const char* table : {"plain_codes", "seek_codes"}) {
      Run(std::string("DELETE FROM ") + table + " WHERE code = 'q'");
      Run(std::string("INSERT INTO ") + table + " VALUES ('zz', 2, 'two')");
    }
  }
  // The plan shows the seek where the keyed table drives, and the filter where it is joined.
  const struct {
    const char* Sql;
    const char* Line;
  } plans[] = {
      {"SELECT COUNT(*) FROM seek_codes t WHERE t.code = ? AND t.num <> 2", "    seek (= t.code 'ab')\n"},
      {"SELECT o.id FROM outer_rows o, seek_codes t WHERE t.code = ? AND o.num = t.num", "    seek (= t.code 'ab')\n"},
      {"SELECT o.id FROM outer_rows o, seek_codes t WHERE t.code = ? AND o.num = t.num NOJOINOPTIMIZE",
       "    filter full (= t.code 'ab')\n"}};
  for (const auto& p : plans) {
    auto statement = Statement();
    statement->PrepareStatement(p.Sql);
    Execute(*statement, {"str:ab"});
    const std::string plan = PrintQueryPlan(*statement);
    EXPECT_NE(plan.find(p.Line), std::string::npos) << p.Sql << "\n" << plan;
  }
}

// A column named without its table is the first FROM table's that has it, whichever table the planner reads first
// (here the keyed table, read by one seek) and at every execution of the prepared statement.
TEST_F(SqlJoin, AnUnqualifiedColumnIsTheFirstFromTablesWhicheverTableDrives) {
  Run("CREATE TABLE first_rows (id INTEGER, x CHAR(4))");
  Run("CREATE TABLE second_rows (id INTEGER, x CHAR(4), y CHAR(4))");
  Run("CREATE TABLE keyed_rows (id INTEGER, x CHAR(4), y CHAR(4), code CHAR(4), PRIMARY KEY (code))");
  for (int id : {1, 2}) {
    const std::string n = std::to_string(id);
    Run("INSERT INTO first_rows VALUES (" + n + ", 'f" + n + "')");
    Run("INSERT INTO second_rows VALUES (" + n + ", 's" + n + "', 't" + n + "')");
    Run("INSERT INTO keyed_rows VALUES (" + n + ", 'k" + n + "', 'l" + n + "', 'c" + n + "')");
  }
  const struct {
    const char* Sql;
    std::vector<std::string> Rows; // for the keys c1 and c2
  } cases[] = {
      {"SELECT x, y FROM first_rows f, second_rows s, keyed_rows k WHERE k.code = ? AND f.id = k.id AND s.id = k.id",
       {"'f1' | 't1'", "'f2' | 't2'"}},
      {"SELECT x, y FROM second_rows s, first_rows f, keyed_rows k WHERE k.code = ? AND f.id = k.id AND s.id = k.id",
       {"'s1' | 't1'", "'s2' | 't2'"}},
      {"SELECT x, y FROM keyed_rows k, first_rows f, second_rows s WHERE k.code = ? AND f.id = k.id AND s.id = k.id",
       {"'k1' | 'l1'", "'k2' | 'l2'"}},
      {"SELECT y FROM first_rows f, second_rows s, keyed_rows k WHERE k.code = ? AND x = 'f2' AND f.id = k.id AND "
       "s.id = k.id",
       {"", "'t2'"}},
  };
  for (const auto& c : cases) {
    auto statement = Statement();
    statement->PrepareStatement(c.Sql);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t key = 0; key < c.Rows.size(); ++key) {
        const std::vector<std::string> rows = Execute(*statement, {"str:c" + std::to_string(key + 1)});
        EXPECT_EQ(rows, c.Rows[key].empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Rows[key]})
            << c.Sql << " c" << key + 1;
      }
    }
    EXPECT_NE(PrintQueryPlan(*statement).find("  table 1 k from="), std::string::npos)
        << c.Sql << "\n" << PrintQueryPlan(*statement);
  }
}

// A cross join reads the second table once per row of the first: the progress of the read is counted against the
// first table's rows and stops at 100 however many rows the join reaches.
TEST_F(SqlJoin, ACrossJoinsProgressStopsAtAHundred) {
  Run("CREATE TABLE one (x INTEGER)");
  Run("CREATE TABLE many (y INTEGER)");
  Run("INSERT INTO one VALUES (1)");
  auto insert = Statement();
  insert->PrepareStatement("INSERT INTO many VALUES (?)");
  for (int i = 0; i < 800; ++i) Execute(*insert, {"i32:" + std::to_string(i)});
  std::vector<int> reports;
  const auto callback = [](std::uintptr_t data, TQueryStatement&, std::uint16_t percent, bool&) {
    reinterpret_cast<std::vector<int>*>(data)->push_back(percent);
    return true;
  };
  auto statement = Statement();
  statement->SetQueryProgressCallback(reinterpret_cast<std::uintptr_t>(&reports), callback);
  statement->PrepareStatement("SELECT one.x, many.y FROM one, many");
  EXPECT_EQ(Execute(*statement).size(), 800u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(*std::max_element(reports.begin(), reports.end()), 100);
}

// A prepared join runs again with the tables turned round (the smaller one drives): its comparisons with a value
// (IS [NOT] NULL, a constant, a parameter) keep their column first, on a folder and in memory, live or not.
TEST_F(SqlJoin, AJoinTurnedRoundRunsAgainWithItsValueComparisons) {
  const struct {
    const char* On;
    std::vector<std::string> Params;
    std::vector<std::string> Rows;
  } cases[] = {
      {"c.id = a.n AND c.s IS NULL", {}, {"5"}},
      {"c.id = a.n AND c.s IS NOT NULL", {}, {"6"}},
      {"c.id = a.n AND NOT (c.s IS NULL)", {}, {"6"}},
      {"c.id = a.n AND (c.id + (-1)) IS NOT NULL", {}, {"5", "6"}},
      {"c.id = a.n AND IF(c.s IS NULL, c.id, NULL) IS NULL", {}, {"6"}},
      {"a.n = c.id AND c.id > 1", {}, {"6"}},
      {"c.id = a.n AND c.s = ?", {"str:x"}, {"6"}},
      {"c.id = a.n AND c.s IS NULL AND a.id > ?", {"i32:4"}, {"5"}},
  };
  for (TDataDirectory* on : {directory, memory}) {
    for (const char* sql : {"CREATE TABLE a (id INTEGER, n INTEGER)", "CREATE TABLE c (id INTEGER, s VARCHAR(10))",
                            "INSERT INTO a VALUES (4, -2)", "INSERT INTO a VALUES (5, 1)",
                            "INSERT INTO a VALUES (6, 2)", "INSERT INTO c VALUES (1, NULL)",
                            "INSERT INTO c VALUES (2, 'x')"}) {
      auto statement = Statement(on);
      statement->PrepareStatement(sql);
      Execute(*statement);
    }
    for (const auto& c : cases) {
      for (const bool live : {false, true}) {
        auto statement = Statement(on);
        statement->RequestLive = live;
        statement->PrepareStatement(std::string("SELECT a.id FROM a JOIN c ON ") + c.On);
        for (int run = 1; run <= 3; ++run)
          EXPECT_EQ(Sorted(Execute(*statement, c.Params)), c.Rows) << c.On << ", run " << run << (live ? ", live" : "");
      }
    }
  }
}

// A join on a column without an index reads the joined table through an automatic index built for the execution:
// the rows are those of the same tables with an index of every joined column, over integers with NULLs and
// repeats, a FLOAT column joined to an INTEGER, texts differing in case or empty, a further condition on the joined
// table, an outer expression and an OR, in chains of left outer and inner joins, on a folder and in memory, executed
// again after rows were added, changed and deleted between executions.
TEST_F(SqlJoin, AnAutomaticIndexJoinsTheRowsAnIndexOfTheColumnJoins) {
  const char* const texts[] = {"'ab'", "'AB'", "'zz'", "''", "NULL", "'q'"};
  const auto row = [&](int i, int step) {
    const int v = i * step;
    return "(" + std::to_string(i) + ", " + (v % 7 == 6 ? std::string("NULL") : std::to_string(v % 5)) + ", " +
           std::to_string(v % 4) + ".0 / 2, " + texts[v % 6] + ")";
  };
  const char* const joins[] = {
      "FROM a LEFT JOIN %b ON %b.k = a.k LEFT JOIN %c ON %c.k = %b.k",
      "FROM a JOIN %b ON %b.s = a.s JOIN %c ON %c.s = %b.s",
      "FROM a LEFT JOIN %b ON %b.f = a.k LEFT JOIN %c ON %c.s = %b.s",
      "FROM a LEFT JOIN %b ON %b.s = a.s AND %b.k IS NULL LEFT JOIN %c ON %c.f = %b.f AND %c.k > 1",
      "FROM a, %b WHERE %b.k = a.k + 1 AND %b.s <> 'zz'",
      "FROM a LEFT JOIN %b ON %b.s = a.s OR %b.k = a.k",
      "FROM a JOIN %b ON %b.k = a.k OR %b.k = a.k + 1 OR %b.f = a.f JOIN %c ON (%c.s = %b.s OR %c.k = a.k) AND %c.k > 0",
  };
  for (TDataDirectory* on : {directory, memory}) {
    const auto run = [&](const std::string& sql) {
      auto statement = Statement(on);
      statement->PrepareStatement(sql);
      return Execute(*statement);
    };
    run("CREATE TABLE a (id INTEGER, k INTEGER, f FLOAT, s VARCHAR(6))");
    for (const char* table : {"b", "c", "bi", "ci"}) {
      run(std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, f FLOAT, s VARCHAR(6))");
      if (table[1] == 'i')
        for (const char* column : {"k", "f", "s"})
          run(std::string("CREATE INDEX ") + table + "_" + column + " ON " + table + " (" + column + ")");
    }
    for (int i = 0; i < 30; ++i) {
      run("INSERT INTO a VALUES " + row(i, 1));
      for (const char* table : {"b", "bi"}) run(std::string("INSERT INTO ") + table + " VALUES " + row(i, 3));
      for (const char* table : {"c", "ci"}) run(std::string("INSERT INTO ") + table + " VALUES " + row(i, 7));
    }
    const auto statementOver = [](const char* join, const char* suffix) {
      std::string sql = std::string("SELECT a.id, %b.id") + (std::strstr(join, "%c") ? ", %c.id " : " ") + join;
      for (std::size_t at = sql.find('%'); at != std::string::npos; at = sql.find('%', at)) {
        sql.erase(at, 1);
        sql.insert(at + 1, suffix);
      }
      return sql;
    };
    for (const char* join : joins) {
      auto plain = Statement(on);
      auto indexed = Statement(on);
      plain->PrepareStatement(statementOver(join, ""));
      indexed->PrepareStatement(statementOver(join, "i"));
      for (int execution = 0; execution < 3; ++execution) {
        const std::vector<std::string> expected = Sorted(Execute(*indexed));
        EXPECT_FALSE(expected.empty()) << join;
        EXPECT_EQ(Sorted(Execute(*plain)), expected) << join << ", execution " << execution;
        const std::string plan = PrintQueryPlan(*plain);
        // An OR of equalities is served by the union of its columns' groups.
        EXPECT_NE(plan.find(" by automatic index\n"), std::string::npos) << plan;
        // Between executions the joined tables change: a row added, keys and texts changed, rows deleted.
        for (const char* suffix : {"", "i"}) {
          for (const char* table : {"b", "c"}) {
            const std::string name = table + std::string(suffix);
            run("INSERT INTO " + name + " VALUES (" + std::to_string(100 + execution) + ", 2, 1.0, 'Ab')");
            run("UPDATE " + name + " SET k = k + 1, s = 'zz' WHERE id = " + std::to_string(execution * 4 + 1));
            run("DELETE FROM " + name + " WHERE id = " + std::to_string(execution * 4 + 2));
          }
        }
      }
    }
  }
}

// A value that is not a number is NULL, made by arithmetic or written: a per-row test, an index, a join read through
// a filter, through an automatic index or by seek, in either join order, find the same rows.
TEST_F(SqlJoin, AValueThatIsNotANumberIsNullOnEveryPath) {
  for (const char* sql : {"CREATE TABLE t (id INTEGER, f FLOAT)", "CREATE TABLE ti (id INTEGER, f FLOAT)",
                          "CREATE INDEX tif ON ti (f)", "CREATE TABLE u (id INTEGER, f FLOAT)",
                          "CREATE TABLE ui (id INTEGER, f FLOAT)", "CREATE UNIQUE INDEX uif ON ui (f)"})
    Run(sql);
  for (const std::string table : {"t", "ti"}) {
    for (const char* row : {"(1, 1e308)", "(2, 3.0)", "(3, NULL)", "(4, 4.0)"})
      Run("INSERT INTO " + table + " VALUES " + row);
    Run("UPDATE " + table + " SET f = f * 10 - f * 10 WHERE id = 1");
  }
  for (const std::string table : {"u", "ui"})
    for (const char* row : {"(10, 3.0)", "(11, 5.0)", "(12, NULL)"}) Run("INSERT INTO " + table + " VALUES " + row);
  const struct {
    const char* Sql; // % the table t or ti, & the table u or ui
    std::vector<std::string> Rows;
  } cases[] = {
      {"SELECT id FROM % WHERE f = 3.0", {"2"}},
      {"SELECT id FROM % WHERE f IN (3.0, 5.0)", {"2"}},
      {"SELECT id FROM % WHERE f IS NULL", {"1", "3"}},
      {"SELECT id FROM % WHERE f > 0", {"2", "4"}},
      {"SELECT id FROM % WHERE NOT (f = 4.0)", {"1", "2", "3"}},
      {"SELECT %.id, &.id FROM % JOIN & ON &.f = %.f", {"1 | 12", "2 | 10", "3 | 12"}},
      {"SELECT %.id, &.id FROM & JOIN % ON %.f = &.f", {"1 | 12", "2 | 10", "3 | 12"}},
      {"SELECT %.id, &.id FROM %, & WHERE &.f = %.f AND &.f > 1", {"2 | 10"}},
  };
  for (const auto& c : cases) {
    for (const char* t : {"t", "ti"}) {
      for (const char* u : {"u", "ui"}) {
        std::string sql = c.Sql;
        for (std::size_t at = sql.find_first_of("%&"); at != std::string::npos; at = sql.find_first_of("%&", at))
          sql.replace(at, 1, sql[at] == '%' ? t : u);
        EXPECT_EQ(Sorted(Run(sql)), c.Rows) << sql;
      }
    }
  }
}

// Two tables' texts compare in one collation on every path: the statement's LANGUAGE, else the tables' common
// language, else byte order. Table g is German ('stra\xdfe' equals 'strasse' there), u has no language: written either
// way, with either table driving (the other padded with unrelated rows), read by filter, automatic index, a
// non-unique or a unique index (seek), by a prepared statement run again after the padding, they give the same rows.
TEST_F(SqlJoin, TwoTablesTextsCompareInOneCollationWhicheverWayTheJoinRuns) {
  const char* const german = " LANGUAGE 'German (Standard)'";
  for (const std::string table : {"g", "gx", "gi", "h", "u", "ux", "ui"}) {
    Run("CREATE TABLE " + table + " (id INTEGER, s VARCHAR(10)" + (table[0] == 'u' ? "" : german) + ")");
    if (table.size() == 2)
      Run(std::string("CREATE ") + (table[1] == 'i' ? "UNIQUE " : "") + "INDEX " + table + "s ON " + table + " (s)");
    const bool left = table[0] == 'g';
    Run("INSERT INTO " + table + " VALUES (" + (left ? "1, 'stra\xdf" "e'" : "10, 'strasse'") + ")");
    Run("INSERT INTO " + table + " VALUES (" + (left ? "2, 'Weg'" : "11, 'Weg'") + ")");
  }
  const struct {
    const char* Sql; // % a German table (g, gx or gi), & a table without language (u, ux or ui) or the German h
    std::vector<std::string> Rows, German; // no statement LANGUAGE; LANGUAGE 'German (Standard)'
  } cases[] = {
      {"SELECT %.id, &.id FROM % JOIN & ON &.s = %.s", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM & JOIN % ON &.s = %.s", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM & JOIN % ON %.s = &.s", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM %, & WHERE &.s = %.s", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM &, % WHERE &.s = %.s", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM &, % WHERE &.s = %.s OR &.id < 0", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM % LEFT JOIN & ON &.s = %.s WHERE &.id IS NOT NULL", {"2 | 11"}, {"1 | 10", "2 | 11"}},
      {"SELECT %.id, &.id FROM & LEFT JOIN % ON &.s = %.s WHERE %.id IS NOT NULL", {"2 | 11"}, {"1 | 10", "2 | 11"}},
  };
  std::vector<std::pair<std::unique_ptr<TQueryStatement>, std::vector<std::string>>> prepared;
  for (const auto& c : cases) {
    for (const char* g : {"g", "gx", "gi"}) {
      for (const char* u : {"u", "ux", "ui", "h"}) {
        std::string sql = c.Sql;
        for (std::size_t at = sql.find_first_of("%&"); at != std::string::npos; at = sql.find_first_of("%&", at))
          sql.replace(at, 1, sql[at] == '%' ? g : u);
        // h is German too and holds u's rows: the common language compares.
        for (const bool language : {false, true}) {
          prepared.emplace_back(Statement(), language || u[0] == 'h' ? c.German : c.Rows);
          prepared.back().first->PrepareStatement(sql + (language ? german : ""));
        }
      }
    }
  }
  // Run with no padding, then with g's tables the larger (u drives), then u's the larger still (g drives).
  for (int padded = 0; padded < 3; ++padded) {
    if (padded > 0)
      for (const char* table : padded == 1 ? std::vector{"g", "gx", "gi"} : std::vector{"u", "ux", "ui"})
        for (int i = 0; i < 20 * padded; ++i)
          Run(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(100 + i) + ", 'pad" +
              std::to_string(padded * 100 + i) + "')");
    for (auto& [statement, rows] : prepared)
      EXPECT_EQ(Sorted(Execute(*statement)), rows) << PrintQueryPlan(*statement) << " (padding " << padded << ")";
  }
}

// A join chain names at most 64 tables; the 65th is refused by the parser before any table is opened.
TEST_F(SqlJoin, AJoinChainNamesAtMost64Tables) {
  Run("CREATE TABLE t (x INTEGER)");
  Run("INSERT INTO t VALUES (1)");
  const auto chain = [](int tables) {
    std::string sql = "SELECT t0.x FROM t t0";
    for (int i = 1; i < tables; ++i)
      sql += " JOIN t t" + std::to_string(i) + " ON t" + std::to_string(i) + ".x = t" + std::to_string(i - 1) + ".x";
    return sql;
  };
  EXPECT_EQ(Run(chain(64)), std::vector<std::string>{"1"});
  EXPECT_EQ(ErrorOf([&] { Run(chain(65)); }), "E11949 A query cannot name more than 64 source tables");
  EXPECT_EQ(ErrorOf([&] { Run(chain(4000)); }), "E11949 A query cannot name more than 64 source tables");
}

} // namespace
} // namespace novrix::testing
