// exprcheck: runs the engine's expression lexer or parser over one expression and prints the canonical form.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/support/expr_check.h"

namespace {

constexpr const char* kHelp =
    "usage: exprcheck MODE [--owner filter|sql:CLAUSE] [--opts LETTERS] [--flags LETTERS] [--lang L/S]\n"
    "                 [--record R0|R1] [--] EXPRESSION\n"
    "\n"
    "MODE      lex    the tokens, one [kind:text] each, the end of the text included as [0:]\n"
    "          parse  the tree as an S-expression\n"
    "--owner   filter (error 10051, clause \"filter expression\", the default) or sql:CLAUSE (error 11949 with\n"
    "          that clause text; parameters are numbered and sub-selects read by a stand-in statement)\n"
    "--opts    parse modifiers, none by default: A aggregates, * all columns, E extended predicates,\n"
    "          P parameters, S sub-selects\n"
    "--flags   T transform booleans, C strings as columns, - no field callback (for later modes)\n"
    "--lang    language and sort identifiers, e.g. 0/0 (for later modes)\n"
    "--record  R0 or R1 (for later modes)\n"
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
    "  E<code> \"<message>\"          an engine error\n"
    "Exit status: 0 when something was printed, 2 on a usage error.\n";

int Usage(const char* message) {
  std::fprintf(stderr, "exprcheck: %s\n\n%s", message, kHelp);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  novrix::TExprCheckRequest request;
  bool haveMode = false;
  bool haveInput = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.starts_with("--")) {
      if (i + 1 >= argc) return Usage("an option lacks its value");
      const char* value = argv[++i];
      if (arg == "--owner") request.Owner = value;
      else if (arg == "--opts") request.Opts = value;
      else if (arg == "--flags") request.Flags = value;
      else if (arg == "--lang") request.Lang = value;
      else if (arg == "--record") request.Record = value;
      else return Usage("unknown option");
      continue;
    }
    if (!haveMode) {
      request.Mode = arg;
      haveMode = true;
    } else if (!haveInput) {
      request.Input = arg;
      haveInput = true;
    } else {
      return Usage("more than one expression");
    }
  }
  if (!haveMode || !haveInput) return Usage("MODE and EXPRESSION are required");
  qv::String output;
  qv::String error;
  if (!novrix::RunExpressionCheck(request, output, error)) return Usage(error.c_str());
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
