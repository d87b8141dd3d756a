// Seeded random checks of NOVRIX's SELECT, UPDATE, DELETE and INSERT.
//
// The differential run writes the same small tables into NOVRIX and SQLite (one without indexes, others under
// primary keys and secondary indexes) and compares random statements of the subset both engines answer alike. The
// data hold NULLs (in y and s); SQLite is given each condition as the dialect reads NULL (a comparison with NULL
// false, `<>` true, NULL = NULL true, a NULL text as the empty text, IN (SELECT ...) matching NULL with NULL), AVG of
// an all-NULL group as 0, and `A LEFT JOIN B ... JOIN C` as `A LEFT JOIN (B JOIN C)`. No empty strings or trailing
// blanks, byte-order text, no integer division, TOP n against LIMIT n over an ORDER BY on the unique key. Some
// SELECTs ask NOVRIX for a live result. Every statement runs on two NOVRIX folders, one with the keys and indexes
// and one without any; each SELECT is prepared once and executed twice there. An UPDATE or DELETE may read the
// table it changes in an IN sub-select. Results are compared as sorted rows, reals with a relative tolerance.
//
// The metamorphic run needs no second engine; over five tables of the same data under different indexes it checks
// that a query's rows do not depend on the table's indexes, that the rows of p and of NOT (p) add up to the table,
// that a live and a materialised result agree (over plain columns in an order of their own, as a live result needs),
// that NOJOINOPTIMIZE changes nothing, and that an index path agrees with a forced scan (`x = 5` against
// `x + 0 = 5`, `LIKE 'ab%'` against `LIKE 'ab%%'`).
//
// Joins, Grouping and Unions widen both runs to what needs the joining and grouping executors: joins on integer,
// real, text and NULL-holding columns (compared with SQLite, and with NOJOINOPTIMIZE), three tables with a LEFT JOIN
// in front (compared with SQLite, and over indexed tables against tables without indexes), GROUP BY with aggregates
// (COUNT(*) then also counts p and NOT p), UNION.
// Each difference is printed with its statement; the report counts the statements and the differences.
// One thread; the engine must be started around a run.
#pragma once

#include <cstdint>
#include <ostream>

namespace novrix::sqllogic {

struct TGeneratorOptions {
  std::uint64_t Seed = 1;
  int Statements = 200;
  bool Joins = false;
  bool Grouping = false;
  bool Unions = false;
};

struct TCheckReport {
  int Statements = 0;
  int Differences = 0;
  int BothRefused = 0; // statements both engines refused (differential only)
};

TCheckReport RunDifferential(const TGeneratorOptions& options, std::ostream& out);
TCheckReport RunMetamorphic(const TGeneratorOptions& options, std::ostream& out);

} // namespace novrix::sqllogic
