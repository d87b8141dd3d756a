// exprcheck: runs the engine's expression lexer, parser, verifier, evaluator or filter builder over one expression and
// prints the canonical form.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "tools/exprcheck/expr_check.h"

namespace {

// Turns the command line into one TExprCheckRequest, hands it to RunExpressionCheck and prints the
// single line that comes back. The loop in main fills the request from options, which take the
// next argument as their value, and from two positional words, the mode first and then the
// expression. Mistakes in the command line, and requests that RunExpressionCheck rejects, go
// through Usage, which writes to stderr and yields status 2. Errors raised by the expression
// itself are results: they are printed on stdout with status 0, so a caller must read the text to
// tell them from a value.
constexpr const char* kHelp =
    "usage: exprcheck MODE [--owner filter|sql:CLAUSE] [--opts LETTERS] [--flags LETTERS] [--lang L/S]\n"
    "                 [--record R0|R1] [--] EXPRESSION\n"
    "\n"
    "MODE      lex    the tokens, one [kind:text] each, the end of the text included as [0:]\n"
    "          parse  the tree as an S-expression\n"
    "          verify the verified tree, each node followed by {type,subtype,size,scale}\n"
    "          eval   the value of the verified tree for a record of the schema below\n"
    "          fold   the filter tree built from the verified tree (constants folded)\n"
    "--owner   filter (error 10051, clause \"filter expression\", the default) or sql:CLAUSE (error 11949 with\n"
    "          that clause text; parameters are numbered and sub-selects read by a stand-in statement)\n"
    "--opts    parse modifiers, none by default: A aggregates, * all columns, E extended predicates,\n"
    "          P parameters, S sub-selects\n"
    "--flags   T transform booleans, C strings as columns, - no field callback; for fold also\n"
    "          I the case-insensitive option, N no partial comparison\n"
    "--lang    language and sort identifiers for text operations, e.g. 0/0 (the default)\n"
    "--record  R0 or R1 (the default), the record eval reads\n"
    "--        ends the options, for expressions that begin with \"-\"\n"
    "\n"
    "Output (bytes outside 32..126 are written \\n \\r \\t or \\xHH; the characters \\ \" ] as \\\\ \\\" \\]):\n"
    "  (F name) (F table.name)      column; a name that is not a plain word is quoted\n"
    "  (C type value)               constant; type none str date blob bool i16 i32 f64 bcd bytes time ts u16\n"
    "                               i64 or tN; value NULL, a number, TRUE/FALSE or a quoted string\n"
    "  (P n)                        the n-th parameter of the statement, ? without a statement\n"
    "  (OP operand...)              NOT MINUS PLUS OR AND EQ NE GT LT GE LE ADD SUB MUL DIV LIKE NOTLIKE\n"
    "                               BETWEEN NOTBETWEEN IN NOTIN SUBIN NOTSUBIN\n"
    "  (FN NAME argument...)        calls; CAST:type[/subtype]; an empty argument is _\n"
    "  (Q column... (FROM t) (WHERE condition))   sub-select (SELECT columns FROM t [WHERE condition])\n"
    "  TREE | [kind:text]           the parse stopped before the end, at that token\n"
    "  (CMP op len=n ci=0|1 l r)    fold: a leading-characters comparison; \" ci=1\" after an operator marks\n"
    "                               a case-insensitive comparison; constants are written as values\n"
    "  value                        eval: NULL, bool 1, i16 -1, u16 7, i32 3, i64 5, f64 3.5, bcd(2) 2.23,\n"
    "                               date 2004-02-29, time 23:59:59.000, ts 2004-01-01 10:00:00.000,\n"
    "                               str 'abc', memo 'abc', blob xHH.., bytes xHH..\n"
    "  E<code> \"<message>\"          an engine error\n"
    "  X \"<message>\"                any other failure (e.g. a BCD result beyond the currency range)\n"
    "Exit status: 0 when something was printed, 2 on a usage error.\n"
    "\n"
    "Schema of verify, eval and fold (table name t or none; column names ignore case):\n";

constexpr const char* kRecords =
    "Record R0 holds NULL in every column. Record R1: s 'abc', s2 'banana', n 7, si -1, w 65535, li 2^40,\n"
    "f 2.5, m 1.25, bc 1.23, b TRUE, d 2004-02-28, t 23:59:59, ts 2004-01-01 10:00, memo 'hello world',\n"
    "gr NULL, by 01 02 03 04. The filter's cursor splits text-index words at blanks, case ignored; inside an\n"
    "SQL owner LASTAUTOINC names a table whose last auto-increment value is 1000, in a filter it is 0. A\n"
    "sub-select (sql owner, opts S) reads column and WHERE from the same two records.\n";

// The schema part is asked from CheckSchemaText at run time, so the help follows the schema the
// check really uses. The record values in kRecords are plain text and have to be kept in step by
// hand.
void PrintHelp(std::FILE* out) {
  std::fputs(kHelp, out);
  std::fputs(novrix::CheckSchemaText().c_str(), out);
  std::fputs(kRecords, out);
}

// Returns the exit status so that main can leave with "return Usage(...)". Everything goes to
// stderr, which leaves stdout empty for a script that captures the result.
int Usage(const char* message) {
  std::fprintf(stderr, "exprcheck: %s\n\n", message);
  PrintHelp(stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  novrix::TExprCheckRequest request;
  bool haveMode = false;
  // Kept apart from the text itself because an empty expression is a legal argument: exprcheck lex
  // "" sets this flag while Input stays empty.
  bool haveInput = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help takes effect when the loop reaches it, so an earlier bad option is reported first. As
    // an option's value it is not seen here: in "--owner --help" the second word becomes the
    // owner.
    if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      PrintHelp(stdout);
      return 0;
    }
    // The first "--" is dropped; a second one is an ordinary positional word, since optionsEnded
    // is then set.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Two dashes are needed to count as an option. "exprcheck lex -5" therefore works without the
    // separator, while "--5" needs "--" in front of it to be read as an expression.
    if (!optionsEnded && arg.starts_with("--")) {
      if (i + 1 >= argc) return Usage("an option lacks its value");
      // The value is taken before the name is compared and may itself begin with a dash, which
      // "--flags -" relies on. When an option is repeated, the last value stands.
      const char* value = argv[++i];
      if (arg == "--owner") request.Owner = value;
      else if (arg == "--opts") request.Opts = value;
      else if (arg == "--flags") request.Flags = value;
      else if (arg == "--lang") request.Lang = value;
      else if (arg == "--record") request.Record = value;
      else return Usage("unknown option");
      continue;
    }
    // Positional words may stand between options; their order alone decides which is the mode. The
    // mode's spelling is left to RunExpressionCheck.
    if (!haveMode) {
      request.Mode = arg;
      haveMode = true;
    } else if (!haveInput) {
      request.Input = arg;
      haveInput = true;
    } else {
      // An expression with blanks must be quoted in the shell: a + b unquoted arrives as three
      // words and ends here.
      return Usage("more than one expression");
    }
  }
  if (!haveMode || !haveInput) return Usage("MODE and EXPRESSION are required");
  qv::String output;
  qv::String error;
  // Engine and run-time library errors come back as their lines; anything else still ends as one line.
  try {
    // A false return means the request was invalid and nothing was evaluated, so it ends as a
    // usage error and not as output.
    if (!novrix::RunExpressionCheck(request, output, error)) return Usage(error.c_str());
  } catch (const std::exception& failure) {
    // Replaces whatever output held before the throw. Escaping keeps quotes and line breaks in the
    // message from spoiling the one-line form.
    output = "X \"" + novrix::EscapeCheckText(failure.what(), false) + "\"";
  } catch (...) {
    output = "X \"unknown exception\"";
  }
  // Written by length, so the text needs no terminator and is not read as a format string; the
  // newline is added here because the result has none of its own.
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
