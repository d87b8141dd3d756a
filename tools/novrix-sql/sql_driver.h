// novrix-sql: runs SQL text against one directory of the default session through `TQueryStatement` and prints one
// line per result, column list, row and error. The arguments, the splitting of the text into statements, the
// parameter values and the printing live here so that the tests drive the same code as the program.
//
// Single-threaded; the engine must be started (InitializeNOVRIX) around `RunSqlDriver`.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/sql/parameter_set.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

struct TSqlDriverOptions {
  String Directory;
  String File; // empty: standard input
  std::vector<String> Params;
  bool Script = false;
  bool Parse = false;
  bool Plan = false;
  bool Live = false;
  bool AppTables = false;
  int Repeat = 1;
  std::optional<std::int32_t> MaxRows;
  std::vector<String> Passwords;
  std::optional<String> Table;
};

String SqlDriverHelp();

// Reads the arguments (without the program name). False with `error` set on a usage error; `help` for --help.
bool ParseSqlDriverArguments(std::span<const std::string_view> arguments, TSqlDriverOptions& options, bool& help,
                             String& error);

// Adds one --param value to the set; false with `error` set when the text is no such value.
bool AddDriverParameter(std::string_view text, TParameterSet& set, String& error);

// The pieces of the text between ";" tokens of the engine's tokenizer that hold at least one token.
std::vector<String> SplitStatements(std::string_view text);

// The "NAME:TYPE" of a field and the text of a value of it, as the cols and row lines print them.
String ColumnText(const TFieldDefinition& field);
// The columns of a result before the hidden ones it keeps for its own work (at its end).
std::uint16_t ShownFieldCount(const TDataCursor& cursor);
String ValueText(const TFieldDefinition& field, std::span<const std::uint8_t> value, bool isNull);
// "\\" as "\\\\", bytes outside 32..126 as "\xHH", and with `quoted` '"' as "\\\"".
String EscapeDriverText(std::string_view text, bool quoted);

// Runs the options over the SQL text (ignored with a table to print); every output line goes to `out`. Parameter
// values must have been checked with AddDriverParameter. Answers true when every statement ran (no E or X line).
bool RunSqlDriver(const TSqlDriverOptions& options, std::string_view text, std::ostream& out);

} // namespace novrix
