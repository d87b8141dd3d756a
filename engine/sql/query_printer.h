// A printer of the query model: the parsed queries of a statement as plain lines, for the SQL driver's --parse
// output and for golden tests of the grammar; and of the plan of a prepared (or executed) statement, for the
// driver's --plan output and golden tests of the planner. Read-only over the statement; the statement's thread.
//
// One block per query of the statement's list, in list order:
//   query <index> <KIND> [flag ...]          flags: sub-select, union-part, union, union-all, parenthesised,
//                                             distinct, select-all, joins, into-memory, insert-select, noautoinc,
//                                             nojoinoptimize, locks, nocase-order, flush, if-exists,
//                                             if-not-exists, nobackup
//   column <result> = <text> [corr=<c>] [col=<name>] [calc=<SUM|RUNSUM|MIN|MAX|AVG|COUNT>] [expr] [alias]
//   table <position> <directory>|<table> as <correlation> [memory]
//   join <INNER|LEFT> <correlation> on <tree>
//   where <tree> / having <tree>
//   group <entry> / order <entry> [desc]      entry: name, correlation.name or #number
//   set <column> = <tree>                     target columns and values (INSERT, UPDATE)
//   into <name> / top <n> / commit interval=<n> / language <id>/<sort> / encrypted <password|none>
//   target <name> / index-name <name>        the table (and index) of CREATE, ALTER and DROP
//   field <name>[><new name>] [add|redefine|drop] [type=<t>/<sub> size=<n> dec=<n>] [at=<n>] [description='..']
//         [required] [default='..'] [min='..'] [max='..'] [charcase=<n>]
//   index <name|primary> [add|redefine|drop] [unique] [desc] [nocase] [compress=<n>] (<column>, ...)
//   text-index (<column>, ...) / stop-words '<word>' ... / space-chars '<chars>' / include-chars '<chars>'
//   description '<text>' / blob-block-size <n> / user-version <major>.<minor> / last-autoinc <n>
//   next-union <index> / sub-select <index>
// Trees: a column as [correlation.]name, a constant as written ('text' quoted), a parameter as ?<n> counted over
// the whole text from 1, NULL, and every operator, call or predicate as (<text> <operand> ...); a sub-select as
// (SELECT q<index>).
//
// The plan, one block per query of the statement's list:
//   plan <index> <KIND> [nojoinoptimize]
//   table <join order> <correlation> from=<FROM position> [memory]   in join order, the driver first
//     join <NONE|INNER|LEFT> <correlation> [on <tree>]                  the joins leading from the table
//     seek <tree>                       the WHERE comparison the table is read by instead, one unique key sought
//     range <tree>                      the WHERE comparisons of the first column of the index the table is read
//                                       along in ORDER BY order, answered by reading only the keys between them
//     filter <none|partial|full> <tree>                                 active WHERE filters and their levels
//   where <tree> / scan <tree> / temp-scan <tree>    what is left of the WHERE tree and the per-row tests
//   result table|none                                SELECT: whether a result table holds the rows
// Trees as in the model; constants computed for a filter print as their values.
#pragma once

#include "engine/sql/query_statement.h"
#include "platform/rtl/string_type.h"

namespace novrix {

String PrintQueryModel(const TQueryStatement& statement);
String PrintQueryPlan(const TQueryStatement& statement);

} // namespace novrix
