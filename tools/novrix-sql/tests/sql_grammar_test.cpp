// The grammar: every statement the application sends and the dialect's forms parse into the expected query model
// (printed by the model printer), and bad statements fail with their exact messages.
#include <string>
#include <utility>
#include <vector>

#include "engine/expr/exp_token.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

using SqlGrammar = SqlFixture;

// Pairs one SQL text with the dump the model printer must give for it. The dump is compared as one
// string, so the order of its lines, the two-space indents and the last newline all count, and a
// change to the printer's layout shows up in these tables as well as a change to the parser.
struct GrammarCase {
  // May hold several statements parted by semicolons, because Model goes on with
  // ParseNextStatement until it returns false and joins the dumps. A semicolon at the very end
  // adds nothing to the dump, as the DELETE by RECORD_NUM shows.
  const char* Sql;
  // Query numbers start again at 0 for each statement, while sub-selects and union parts of the
  // same statement follow as 1, 2 and so on. Parameters are numbered by their place in the text,
  // not in the dump: in "SET LOCATION =? WHERE PHONE_NUM =?" the set line gets ?1 and the where
  // line, though printed first, gets ?2. A "_" stands where a set line has no column or no value
  // of its own.
  const char* Model;
};

// The application's statements (named parameters written as "?").
const GrammarCase kApplicationStatements[] = {
    {"insert into qvlog (\"date\", \"name\", \"number\", \"rings\", \"call_params\")\nvalues (?, ?, ?, ?, ?)",
     "query 0 INSERT\n  table 1 ./|qvlog as qvlog\n  set date = ?1\n  set name = ?2\n  set number = ?3\n"
     "  set rings = ?4\n  set call_params = ?5\n"},
    {"delete from qvlog where date = ?", "query 0 DELETE\n  table 1 ./|qvlog as qvlog\n  where (= date ?1)\n"},
    {"select\n qvlog.date,\n IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, "
     "qvnames.name + ' - ' +  qvnumbers.location)) name,\n qvlog.number,\n qvlog.rings,\n qvlog.call_params,\n"
     " IFNULL(qvnames.name, 0, 1) phonebook_name\nfrom qvnames, qvlog\n LEFT OUTER JOIN qvnumbers ON "
     "qvnumbers.phone_num = qvlog.number\nwhere qvnumbers.record_num = qvnames.record_num\n and qvlog.date >= ?\n"
     " and qvlog.date <= ?\norder by qvlog.date desc",
     "query 0 SELECT joins\n"
     "  column date = qvlog.date corr=qvlog col=date\n"
     "  column name = IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + ' - ' "
     "+  qvnumbers.location)) expr alias\n"
     "  column number = qvlog.number corr=qvlog col=number\n"
     "  column rings = qvlog.rings corr=qvlog col=rings\n"
     "  column call_params = qvlog.call_params corr=qvlog col=call_params\n"
     "  column phonebook_name = IFNULL(qvnames.name, 0, 1) expr alias\n"
     "  table 1 ./|qvnames as qvnames\n  table 2 ./|qvlog as qvlog\n  table 3 ./|qvnumbers as qvnumbers\n"
     "  join LEFT qvnumbers on (= qvnumbers.phone_num qvlog.number)\n"
     "  where (and (and (= qvnumbers.record_num qvnames.record_num) (> = qvlog.date ?1)) (< = qvlog.date ?2))\n"
     "  order qvlog.date desc\n"},
    {"DELETE FROM QVNumbers\nWHERE PHONE_NUM=?",
     "query 0 DELETE\n  table 1 ./|QVNumbers as QVNumbers\n  where (= PHONE_NUM ?1)\n"},
    {"DELETE FROM QVNumbers WHERE RECORD_NUM=?;",
     "query 0 DELETE\n  table 1 ./|QVNumbers as QVNumbers\n  where (= RECORD_NUM ?1)\n"},
    {"SELECT Name, Location FROM QVNumbers NUM, QVNames NAM\nWHERE NUM.PHONE_NUM=?\nAND NUM.RECORD_NUM = "
     "NAM.RECORD_NUM",
     "query 0 SELECT joins\n  column Name = Name col=Name\n  column Location = Location col=Location\n"
     "  table 1 ./|QVNumbers as NUM\n  table 2 ./|QVNames as NAM\n"
     "  where (AND (= NUM.PHONE_NUM ?1) (= NUM.RECORD_NUM NAM.RECORD_NUM))\n"},
    {"SELECT * FROM QVNumbers NUM, QVNames NAM\nWHERE NUM.PHONE_NUM=?\nAND NUM.RECORD_NUM = NAM.RECORD_NUM",
     "query 0 SELECT select-all joins\n  column  = * col=*\n  table 1 ./|QVNumbers as NUM\n"
     "  table 2 ./|QVNames as NAM\n  where (AND (= NUM.PHONE_NUM ?1) (= NUM.RECORD_NUM NAM.RECORD_NUM))\n"},
    {"UPDATE QVNumbers\nSET LOCATION =?\nWHERE PHONE_NUM =?",
     "query 0 UPDATE\n  table 1 ./|QVNumbers as QVNumbers\n  where (= PHONE_NUM ?2)\n  set LOCATION = ?1\n"},
    {"SELECT COUNT(*) AS PhoneNumberCount FROM QVNumbers\nWHERE PHONE_NUM=?\nAND RECORD_NUM<>?",
     "query 0 SELECT\n  column PhoneNumberCount = COUNT(*) col=* calc=COUNT alias\n"
     "  table 1 ./|QVNumbers as QVNumbers\n  where (AND (= PHONE_NUM ?1) (< > RECORD_NUM ?2))\n"},
    {"INSERT INTO MEMORY memnumbers\nSELECT * FROM QVNumbers WHERE RECORD_NUM=12",
     "query 0 INSERT insert-select\n  table 1 Memory|memnumbers as memnumbers memory\n  set * = _\n"
     "  sub-select 1\nquery 1 SELECT sub-select select-all\n  column  = * col=*\n"
     "  table 1 ./|QVNumbers as QVNumbers\n  where (= RECORD_NUM 12)\n"},
    {"SELECT * FROM QVNumbers WHERE RECORD_NUM=12 AND PHONE_NUM NOT IN (SELECT PHONE_NUM FROM MEMORY memnumbers)",
     "query 0 SELECT select-all\n  column  = * col=*\n  table 1 ./|QVNumbers as QVNumbers\n"
     "  where (AND (= RECORD_NUM 12) (NOT IN PHONE_NUM (SELECT q1)))\nquery 1 SELECT sub-select\n"
     "  column PHONE_NUM = PHONE_NUM col=PHONE_NUM\n  table 1 Memory|memnumbers as memnumbers memory\n"},
    {"SELECT * FROM MEMORY memnumbers WHERE PHONE_NUM NOT IN (SELECT PHONE_NUM FROM QVNumbers WHERE RECORD_NUM=12)",
     "query 0 SELECT select-all\n  column  = * col=*\n  table 1 Memory|memnumbers as memnumbers memory\n"
     "  where (NOT IN PHONE_NUM (SELECT q1))\nquery 1 SELECT sub-select\n"
     "  column PHONE_NUM = PHONE_NUM col=PHONE_NUM\n  table 1 ./|QVNumbers as QVNumbers\n"
     "  where (= RECORD_NUM 12)\n"},
    {"SELECT * FROM MEMORY memnumbers, QVNumbers WHERE memnumbers.LOCATION <> QVNumbers.LOCATION AND "
     "memnumbers.PHONE_NUM = QVNumbers.PHONE_NUM",
     "query 0 SELECT select-all joins\n  column  = * col=*\n  table 1 Memory|memnumbers as memnumbers memory\n"
     "  table 2 ./|QVNumbers as QVNumbers\n  where (AND (< > memnumbers.LOCATION QVNumbers.LOCATION) "
     "(= memnumbers.PHONE_NUM QVNumbers.PHONE_NUM))\n"},
    {"SELECT * FROM QVLOG\nWHERE DATE >= '2003-02-14'\nORDER BY \nDATE\nDESC",
     "query 0 SELECT select-all\n  column  = * col=*\n  table 1 ./|QVLOG as QVLOG\n"
     "  where (> = DATE '2003-02-14')\n  order DATE desc\n"},
};

// Model parses and prints without executing, so the parameters need no values. The dump keeps the
// spelling of the text, which is why one row expects "(and" and another "(AND". An operator of two
// characters is printed with a blank inside, so ">=" must be expected as "> =" and "<>" as "< >".
TEST_F(SqlGrammar, ApplicationStatementsParseIntoTheirModels) {
  // A wrong dump is reported with its SQL and the loop goes on to the next row. An engine error is
  // different: Model doesn't catch it, so it leaves the loop and the rows after it are not checked
  // in that run.
  for (const GrammarCase& c : kApplicationStatements) EXPECT_EQ(Model(c.Sql), c.Model) << c.Sql;
}

// The dialect's forms; each text may hold several statements.
const GrammarCase kDialectForms[] = {
    // Quoted and bracketed keywords are names; a table's bare correlation name.
    {"SELECT [select], \"from\" x FROM \"SELECT\" [order] WHERE [select] = 1",
     "query 0 SELECT\n  column select = [select] col=select\n  column x = \"from\" expr alias\n"
     "  table 1 ./|SELECT as order\n  where (= select 1)\n"},
    {"select n.*, x.a as b, x.c \"d\", x.e f.g from t n, u x",
     "query 0 SELECT joins\n  column  = n.* corr=n col=*\n  column b = x.a corr=x col=a alias\n"
     "  column d = x.c corr=x col=c alias\n  column g = x.e corr=x col=e alias\n  table 1 ./|t as n\n"
     "  table 2 ./|u as x\n"},
    {"select * into memory res from qvlog; select * into \"dir\\out\" from qvlog",
     "query 0 SELECT select-all into-memory\n  column  = * col=*\n  into res\n  table 1 ./|qvlog as qvlog\n"
     "query 0 SELECT select-all\n  column  = * col=*\n  into dir\\out\n  table 1 ./|qvlog as qvlog\n"},
    {"select * from ((a join b on a.x = b.x) left join c on b.y = c.y)",
     "query 0 SELECT select-all joins\n  column  = * col=*\n  table 1 ./|a as a\n  table 2 ./|b as b\n"
     "  table 3 ./|c as c\n  join INNER b on (= a.x b.x)\n  join LEFT c on (= b.y c.y)\n"},
    {"select * from qvlog order by name nocase top 10 with locks language 'German (Standard)' sort "
     "'German Phone Book Order' encrypted with secret nojoinoptimize",
     "query 0 SELECT select-all nojoinoptimize locks nocase-order\n  column  = * col=*\n"
     "  table 1 ./|qvlog as qvlog\n  order name\n  top 10\n  language 1031/1\n  encrypted secret\n"},
    {"select * from qvlog encrypted with ''",
     "query 0 SELECT select-all\n  column  = * col=*\n  table 1 ./|qvlog as qvlog\n  encrypted none\n"},
    {"select a from t union select a from u union all select a from v order by 1 top 3",
     "query 0 SELECT union\n  column a = a col=a\n  table 1 ./|t as t\n  order #1\n  top 3\n  next-union 1\n"
     "query 1 SELECT union-part union-all\n  column a = a col=a\n  table 1 ./|u as u\n  next-union 2\n"
     "query 2 SELECT union-part\n  column a = a col=a\n  table 1 ./|v as v\n"},
    {"(select a from t) union all (select b from u);",
     "query 0 SELECT union-all parenthesised\n  column a = a col=a\n  table 1 ./|t as t\n  next-union 1\n"
     "query 1 SELECT union-part parenthesised\n  column b = b col=b\n  table 1 ./|u as u\n"},
    {"update qvnumbers set location = 'x', record_num = record_num + 1 from qvnumbers join qvnames on "
     "qvnames.record_num = qvnumbers.record_num where qvnames.name = 'A' noautoinc commit interval 10 nojoinoptimize",
     "query 0 UPDATE joins noautoinc nojoinoptimize\n  table 1 ./|qvnumbers as qvnumbers\n"
     "  table 2 ./|qvnames as qvnames\n  join INNER qvnames on (= qvnames.record_num qvnumbers.record_num)\n"
     "  where (= qvnames.name 'A')\n  set location = 'x'\n  set record_num = (+ record_num 1)\n"
     "  commit interval=10\n"},
    // The first FROM table of an UPDATE matches the target also when written with a directory.
    {"update memory \"dir\\qvlog.dat\" q set rings = 1 from memory qvlog q, t2",
     "query 0 UPDATE joins\n  table 1 Memory|qvlog as q memory\n  table 2 ./|t2 as t2\n  set rings = 1\n"},
    {"delete from qvlog, qvnames n where rings > 3 commit interval 100 flush; delete from qvlog commit flush "
     "nojoinoptimize",
     "query 0 DELETE joins flush\n  table 1 ./|qvlog as qvlog\n  table 2 ./|qvnames as n\n  where (> rings 3)\n"
     "  commit interval=100\nquery 0 DELETE nojoinoptimize flush\n  table 1 ./|qvlog as qvlog\n"},
    {"insert into qvnames (record_num, name) values (5, 'x') noautoinc commit interval 5",
     "query 0 INSERT noautoinc\n  table 1 ./|qvnames as qvnames\n  set record_num = 5\n  set name = 'x'\n"
     "  commit interval=5\n"},
    {"insert into qvnames values (1, 'a')",
     "query 0 INSERT\n  table 1 ./|qvnames as qvnames\n  set * = 1\n  set _ = 'a'\n"},
    {"insert into \"dir\\qvlog.dat\" (date) values ('2003-05-01'); insert into dir/qvlog l ('date', rings) "
     "values (CURRENT_TIMESTAMP, 1 + 2)",
     "query 0 INSERT\n  table 1 dir|qvlog as qvlog\n  set date = '2003-05-01'\n"
     "query 0 INSERT\n  table 1 dir|qvlog as l\n  set date = CURRENT_TIMESTAMP\n  set rings = (+ 1 2)\n"},
    // The ")" after a parenthesised INSERT sub-select closes it.
    {"INSERT INTO t (SELECT * FROM u WHERE a = ?) NOAUTOINC COMMIT FLUSH",
     "query 0 INSERT insert-select noautoinc flush\n  table 1 ./|t as t\n  set * = _\n  sub-select 1\n"
     "query 1 SELECT sub-select select-all\n  column  = * col=*\n  table 1 ./|u as u\n  where (= a ?1)\n"},
    {"start transaction; ROLLBACK WORK; rollback; commit work flush; COMMIT",
     "query 0 START TRANSACTION\nquery 0 ROLLBACK\nquery 0 ROLLBACK\nquery 0 COMMIT flush\nquery 0 COMMIT\n"},
    {"select distinct all_a, sum(b), avg(c) c from t group by all_a, t.x, 2 having sum(b) > 1",
     "query 0 SELECT distinct\n  column all_a = all_a col=all_a\n  column  = sum(b) col=b calc=SUM\n"
     "  column c = avg(c) col=c calc=AVG alias\n  table 1 ./|t as t\n  group all_a\n  group t.x\n  group #2\n"
     "  having (> (sum b) 1)\n"},
    // FULL right after a table is its correlation name unless JOIN or OUTER follows.
    {"select full.a from t FULL where full.a = 1; delete from t full where full.a = 2",
     "query 0 SELECT\n  column a = full.a corr=full col=a\n  table 1 ./|t as FULL\n  where (= full.a 1)\n"
     "query 0 DELETE\n  table 1 ./|t as full\n  where (= full.a 2)\n"},
    {"select count(*), sum(a + 1) s from qvlog /* a comment; with a semicolon */",
     "query 0 SELECT\n  column  = count(*) col=* calc=COUNT\n  column s = sum(a + 1) calc=SUM expr alias\n"
     "  table 1 ./|qvlog as qvlog\n"},
};

// In a union the flag sits on the query before the joining word. For "t union u union all v" query
// 0 has "union" and next-union 1, query 1 has "union-all" and next-union 2, and query 2 has
// neither. The ORDER BY and TOP written after the last part are stored on query 0, so code that
// needs them has to look at the first query and not at the part they follow in the text.
TEST_F(SqlGrammar, DialectFormsParseIntoTheirModels) {
  // Two statements in one text give two dumps that both begin with "query 0", one straight after
  // the other. The row with a semicolon inside a block comment expects a single dump, so a comment
  // has to be skipped before the text is split into statements.
  for (const GrammarCase& c : kDialectForms) EXPECT_EQ(Model(c.Sql), c.Model) << c.Sql;
}

// Compares two dumps with each other, which works only while the texts differ in nothing the dump
// copies. The table and column names are therefore lower case on both sides, and AND and function
// calls are left out, since the dump repeats those as they were typed and would differ for a
// reason other than keyword matching.
TEST_F(SqlGrammar, LowerCaseKeywordsParseLikeUpperCase) {
  // Each call of Model parses with a new statement object, so the second parse takes over no
  // queries from the first. Equality says nothing about the model being the right one; the tables
  // above settle that.
  EXPECT_EQ(Model("select a, b x from t left outer join u on t.a = u.a where a = ? order by b desc nocase"),
            Model("SELECT a, b x FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE a = ? ORDER BY b DESC NOCASE"));
}

// Pairs a text the parser must refuse with the full error it must raise, in the form ErrorOf
// builds: "E", the error code, one blank, then the engine's free text.
struct ErrorCase {
  // ParseError calls ParseStatement alone, so the mistake has to lie in the first statement of the
  // text. One placed behind a semicolon would wait for a ParseNextStatement that isn't called
  // here.
  const char* Sql;
  // Compared exactly, so odd spacing belongs to the expected text, such as the two blanks in
  // "VALUES or SELECT  keyword expected". A text that parses gives "", which matches none of these
  // rows.
  const char* Error;
};

// The word quoted in a message is the token at which the parser gave up, which can lie after the
// real mistake. In "UPDATE t a = 1" the "a" is taken as the correlation name of t, so the message
// names "=", and in "DELETE FROM t x y" it names "y". An empty pair of quotes means the text had
// ended. A quoted "SELECT" is a name and no keyword, yet the message shows it without its quotes.
const ErrorCase kBadStatements[] = {
    {"SELECT a b WHER x", "E11949 FROM keyword expected, instead found 'WHER'"},
    {"SELECT a", "E11949 FROM keyword expected, instead found ''"},
    {"DELETE FROM t x y", "E11949 End of DELETE statement expected, instead found 'y'"},
    {"DELETE t", "E11949 FROM keyword expected, instead found 't'"},
    {"SELECT * FROM QVNames N, QVNumbers N", "E11949 Duplicate table correlation name 'N' found in source tables"},
    {"SELECT * FROM a JOIN b ON a.x = b.x JOIN A ON a.x = A.x",
     "E11949 Duplicate table correlation name 'A' found in source tables"},
    {"SELECT * FROM t WHERE a IN (SELECT b INTO r FROM u)", "E11949 The INTO clause can only be used with the master query"},
    {"SELECT * FROM a RIGHT JOIN b ON a.x = b.x",
     "E11949 Right outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT * FROM a JOIN b ON a.x = b.x FULL JOIN c ON a.x = c.x",
     "E11949 Full outer joins are currently not supported in SQL SELECT statements"},
    // FULL before JOIN or OUTER ends a table as the other join words do (elsewhere it is a correlation name).
    {"SELECT * FROM a FULL JOIN b ON a.x = b.x",
     "E11949 Full outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT * FROM a FULL OUTER JOIN b ON a.x = b.x",
     "E11949 Full outer joins are currently not supported in SQL SELECT statements"},
    {"DELETE FROM a FULL JOIN b ON a.x = b.x",
     "E11949 Full outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT x FROM a INTERSECT SELECT x FROM b", "E11949 INTERSECT is not supported; only UNION combines queries"},
    {"SELECT x FROM a WHERE x > 1 EXCEPT SELECT x FROM b",
     "E11949 EXCEPT is not supported; only UNION combines queries"},
    {"SELECT x FROM a UNION SELECT x FROM b EXCEPT SELECT x FROM c",
     "E11949 EXCEPT is not supported; only UNION combines queries"},
    {"SELECT * FROM ((a JOIN b ON a.x = b.x)", "E11949 Mismatched join parentheses"},
    {"SELECT * FROM (a)", "E11949 Mismatched join parentheses"},
    {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
     "E11949 You cannot use an ORDER BY clause within a UNIONed query"},
    {"SELECT SUM(MAX(a)) FROM t", "E11949 Aggregate functions cannot be nested"},
    {"SELECT SUM(a)+1 FROM t", "E11949 Aggregate functions cannot be used within expressions"},
    {"INSERT INTO t (a) VALUE (1)", "E11949 VALUES or SELECT  keyword expected, instead found 'VALUE'"},
    {"DELETE FROM t COMMIT", "E11949 INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
    {"DELETE FROM t COMMIT INTERVAL x", "E11949 Integer value expected after INTERVAL keyword, instead found 'x'"},
    {"UPDATE t SET a = 1 FROM u", "E11949 The first source table specified in FROM clause must match the table "
                                  "being updated in the UPDATE statement"},
    {"UPDATE t SET a = 1 FROM t x",
     "E11949 The first source table specified in FROM clause must match the table being updated in the UPDATE "
     "statement"},
    {"UPDATE t SET a = 1 FROM MEMORY t",
     "E11949 The first source table specified in FROM clause must match the table being updated in the UPDATE "
     "statement"},
    {"UPDATE t a = 1", "E11949 SET keyword expected, instead found '='"},
    {"UPDATE t SET a 1", "E11949 Assignment (=) operator expected after column name, instead found '1'"},
    {"START", "E11949 TRANSACTION keyword expected, instead found ''"},
    {"COMMIT NOW", "E11949 End of COMMIT statement expected, instead found 'NOW'"},
    {"FROB t", "E11949 SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'FROB'"},
    {"\"SELECT\" * FROM t",
     "E11949 SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'SELECT'"},
    {"(INSERT INTO t VALUES (1))", "E11949 SELECT keyword expected, instead found 'INSERT'"},
    {"(SELECT a FROM t", "E11949 Right parentheses expected after SELECT statement, instead found ''"},
    {"INSERT t VALUES (1)", "E11949 INTO keyword expected, instead found 't'"},
    {"INSERT INTO (a) VALUES (1)", "E11949 Table name expected after INTO clause, instead found '('"},
    {"INSERT INTO dir\\ (a) VALUES (1)", "E11949 Table name expected after INTO keyword, instead found '('"},
    {"INSERT INTO t (a VALUES (1)", "E11949 Right parentheses expected after list of table columns, instead found 'VALUES'"},
    {"INSERT INTO t VALUES 1", "E11949 Left parentheses expected after VALUES keyword, instead found '1'"},
    {"INSERT INTO t VALUES (1", "E11949 Right parentheses expected after list of values, instead found ''"},
    {"INSERT INTO t (SELECT * FROM u", "E11949 Right parentheses expected after SELECT statement, instead found ''"},
    {"SELECT * FROM t GROUP a", "E11949 BY keyword expected after GROUP keyword, instead found 'a'"},
    {"SELECT * FROM t ORDER BY ,", "E11949 Column name or column number expected in ORDER BY clause, instead found ','"},
    {"SELECT * FROM t TOP x", "E11949 Integer value expected after TOP keyword, instead found 'x'"},
    {"SELECT * FROM t WITH x", "E11949 LOCKS keyword expected after WITH keyword, instead found 'x'"},
    {"SELECT * FROM t LANGUAGE Klingon", "E11949 Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
    {"SELECT * FROM t ENCRYPTED x", "E11949 WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
    {"SELECT * FROM t INNER x", "E11949 JOIN keyword expected after INNER keyword, instead found 'x'"},
    {"SELECT * FROM t LEFT OUTER x", "E11949 JOIN keyword expected after LEFT or OUTER keyword, instead found 'x'"},
    {"SELECT * FROM t JOIN u x y", "E11949 ON keyword expected in JOIN clause, instead found 'y'"},
    {"SELECT a AS , b FROM t", "E11949 Symbol or string expected after AS keyword, instead found ','"},
    {"SELECT * INTO FROM t", "E11949 Result table name expected in INTO clause, instead found 'FROM'"},
    {"SELECT * FROM", "E11949 Table name expected after FROM keyword, instead found ''"},
    {"SELECT a FROM t HAVING SUM(a) > 1 ORDER a", "E11949 BY keyword expected after ORDER keyword, instead found 'a'"},
    {"SELECT * FROM t x SELECT", "E11949 End of SELECT statement expected, instead found 'SELECT'"},
};

// Some rows fix rules beyond word order. Correlation names are compared without regard to case, so
// joining "A" after "a" is a duplicate. The first FROM table of an UPDATE must agree with the
// target in correlation name and directory too: "UPDATE t" is refused with "FROM t x" and with
// "FROM MEMORY t", although the table name is the same.
TEST_F(SqlGrammar, BadStatementsRaiseTheirMessages) {
  // Every row is parsed by a statement created for it and destroyed when the error leaves the
  // call, so a failure in one row leaves no half-built queries behind for the next.
  for (const ErrorCase& c : kBadStatements) EXPECT_EQ(ParseError(c.Sql), c.Error) << c.Sql;
}

// Shows the protocol Model's loop depends on: ParseStatement reads the first statement, and each
// ParseNextStatement on the same object reads one more or returns false at the end of the text.
TEST_F(SqlGrammar, AStatementEndsAtItsSemicolonAndTheNextFollows) {
  auto statement = Statement();
  // The semicolon after ROLLBACK is there on purpose. It must end that statement without opening
  // an empty third one.
  statement->ParseStatement("COMMIT; ROLLBACK;");
  // Has to be checked before the next parse, because the master query then belongs to the
  // statement that follows.
  EXPECT_EQ(statement->MasterQuery()->StatementKind, kStatementCommit);
  // Stops the test on false, since the master query read below would then not be that of a second
  // statement.
  ASSERT_TRUE(statement->ParseNextStatement());
  EXPECT_EQ(statement->MasterQuery()->StatementKind, kStatementRollback);
  // Nothing but the closing semicolon is left, so the result is false and not an error for an
  // empty statement.
  EXPECT_FALSE(statement->ParseNextStatement());
}

// The master query is whichever query stands first in the statement's list, so moving a query to
// position 0 changes what MasterQuery returns without any further call.
TEST_F(SqlGrammar, AQueryMovedToTheFrontBecomesTheMasterQuery) {
  auto statement = Statement();
  // The union gives three queries side by side in one list, which is enough to tell a move from a
  // swap.
  statement->ParseStatement("select a from t union select a from u union all select a from v");
  // Must stop the test on a mismatch, because parts[2] below would otherwise read past the end of
  // the vector.
  ASSERT_EQ(statement->Queries().size(), 3u);
  // Plain pointers serve as the identity of the queries. The statement keeps ownership, so they
  // are valid as long as it holds the queries, and a move that copied a query instead of shifting
  // its owner would fail the comparisons.
  std::vector<TDataQuery*> parts;
  for (const auto& query : statement->Queries()) parts.push_back(query.get());
  // Reads the list anew at each call, so every comparison sees the order after the latest move.
  const auto order = [&] {
    std::vector<TDataQuery*> now;
    for (const auto& query : statement->Queries()) now.push_back(query.get());
    return now;
  };
  // Takes the query out and puts it back at the target, and the others close up: 0, 1, 2 becomes
  // 2, 0, 1. Swapping the two positions would give 2, 1, 0 instead.
  statement->MoveDataQuery(2, 0);
  EXPECT_EQ(statement->MasterQuery(), parts[2]);
  EXPECT_EQ(order(), (std::vector<TDataQuery*>{parts[2], parts[0], parts[1]}));
  // These moves must change nothing. With three queries the valid positions are 0 to 2, so 3 is
  // just past the end, once as the source and once as the target, and 1 to 1 is a move onto
  // itself.
  for (const auto& [from, to] : {std::pair{3, 0}, {0, 3}, {1, 1}}) {
    statement->MoveDataQuery(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
    EXPECT_EQ(order(), (std::vector<TDataQuery*>{parts[2], parts[0], parts[1]})) << from << " to " << to;
  }
  // The target is the position after the move, so 2, 0, 1 becomes 0, 1, 2, the order of the parse.
  // Were it counted before the query is taken out, inserting in front of position 2 would give 0,
  // 2, 1.
  statement->MoveDataQuery(0, 2);
  EXPECT_EQ(order(), parts);
}

// SelectAll marks a select list that is one star and nothing else; a table prefix on the star
// makes no difference.
TEST_F(SqlGrammar, SelectAllNeedsExactlyOnePlainStar) {
  // COUNT(*) is the case easily missed: its column also has "*" as the column name in the printed
  // model, so a test of the name alone would wrongly set the flag. A star followed by another
  // column fails because the list is no longer the star alone.
  const std::pair<const char*, bool> cases[] = {
      {"SELECT * FROM t", true}, {"SELECT t.* FROM t", true}, {"SELECT *, a FROM t", false},
      {"SELECT COUNT(*) FROM t", false}, {"SELECT a FROM t", false}};
  for (const auto& [sql, selectAll] : cases) {
    auto statement = Statement();
    statement->ParseStatement(sql);
    EXPECT_EQ(statement->MasterQuery()->SelectAll, selectAll) << sql;
  }
}

// Passes bare numbers and not the named constants, so renumbering the statement kinds fails here
// even when the names and constants still agree with each other.
TEST_F(SqlGrammar, KindsAreNamedAndOthersAreUnknown) {
  // The first kind that has a name; 0 just below it is checked further down.
  EXPECT_EQ(InternalStatementTypeToString(1), "SELECT");
  EXPECT_EQ(InternalStatementTypeToString(9), "DROP INDEX");
  EXPECT_EQ(InternalStatementTypeToString(10), "START TRANSACTION");
  // The last kind that has a name, so a kind added after it needs the check for 13 changed as
  // well.
  EXPECT_EQ(InternalStatementTypeToString(12), "COMMIT");
  // 0 and 13 lie directly outside the named range 1 to 12, where an index off by one would show.
  EXPECT_EQ(InternalStatementTypeToString(0), "UNKNOWN");
  EXPECT_EQ(InternalStatementTypeToString(13), "UNKNOWN");
}

// Deep nesting stops with the engine's error at a fixed depth, never by exhausting the stack.
TEST_F(SqlGrammar, DeepNestingRaisesTheParseError) {
  // The parentheses are balanced and the statement is otherwise complete, so depth is the one
  // reason to refuse it.
  std::string parentheses = "SELECT * FROM t WHERE ";
  parentheses += std::string(100000, '(') + "a" + std::string(100000, ')');
  std::string subSelects = "SELECT * FROM t WHERE a IN ";
  // The sub-selects are never closed and the text stops after IN, so it would be a syntax error at
  // any depth. The limit has to be hit on the way in, before the parser gets to the missing end.
  for (int i = 0; i < 5000; ++i) subSelects += "(SELECT a FROM t WHERE a IN ";
  std::string unions = "SELECT a FROM t";
  // There are no parentheses here, but a long chain of UNION parts counts as nesting too and meets
  // the same kind of limit.
  for (int i = 0; i < 5000; ++i) unions += " UNION SELECT a FROM t";
  for (const std::string* text : {&parentheses, &subSelects, &unions}) {
    const std::string error = ParseError(*text);
    // Looks for the phrase as well as the code, since E11949 is also the code of ordinary syntax
    // errors and the unclosed sub-selects could raise one of those. A text that parsed would give
    // "" and fail at the prefix.
    EXPECT_TRUE(error.starts_with("E11949 ") && error.find("nested too deeply") != std::string::npos)
        << error.substr(0, 200);
  }
}

// A failed parse frees every token it took and leaves the statement unprepared.
TEST_F(SqlGrammar, AFailedParseGivesBackEveryToken) {
  // Breaks off after the last "=", so the failure comes late, when arithmetic, an aggregate, a
  // sub-select and a parameter have already been read and there are tokens of several sorts to
  // give back.
  const char* bad = "SELECT a + b * (c - 1), SUM(d) FROM t WHERE x IN (SELECT y FROM u WHERE z = ?) AND q = ";
  // The same statement object goes through all the failures below, so it must also be fit for
  // another PrepareStatement after one has failed.
  auto statement = Statement();
  // This first failure fills the pool with the tokens such a parse needs. Without it the count
  // taken next could rise merely because tokens made for the first time are given back to the
  // pool.
  EXPECT_NE(ErrorOf([&] { statement->PrepareStatement(bad); }), "");
  // The baseline, taken once the pool already holds what one parse of this text uses.
  const std::size_t pooled = ExpTokenStack()->FreeCount();
  // Runs three times so that even one token lost per parse adds up. Each failure is expected, and
  // an accepted text would give "" and be reported.
  for (int i = 0; i < 3; ++i) EXPECT_NE(ErrorOf([&] { statement->PrepareStatement(bad); }), "");
  // Equal counts mean the parses returned as many tokens as they took; a token still held would be
  // missing from the pool.
  EXPECT_EQ(ExpTokenStack()->FreeCount(), pooled);
  EXPECT_FALSE(statement->Prepared());
  // The "?" in the sub-select is read well before the text breaks off, so this also shows that no
  // entry for it outlives the failed parse.
  EXPECT_TRUE(statement->ParameterTokens().empty());
  // Executing after a failed prepare must end in an ordinary engine error, which ErrorOf turns
  // into text, and must not run whatever was parsed before the failure.
  EXPECT_EQ(ErrorOf([&] { Execute(*statement); }), "E11949 The SQL statement has not been prepared");
}

} // namespace
} // namespace novrix::testing
