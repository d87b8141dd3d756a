// novrix-sql: runs SQL text against a directory through the engine's statements (grammar in --help).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/core/engine_start.h"
#include "tools/novrix-sql/sql_driver.h"

// A usage error or an unreadable file returns 2 before the engine is started; a failure while
// running returns 1.
int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  novrix::TSqlDriverOptions options;
  bool help = false;
  qv::String error;
  if (!novrix::ParseSqlDriverArguments(arguments, options, help, error)) {
    std::cerr << "novrix-sql: " << error << "\n\n" << novrix::SqlDriverHelp();
    return 2;
  }
  if (help) {
    std::cout << novrix::SqlDriverHelp();
    return 0;
  }
  std::string text;
  // With --table there is no SQL to run, so standard input is not read and the program does not
  // wait for it.
  if (!options.Table) {
    if (options.File.empty()) {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      // Binary mode hands the bytes over unchanged, line ends included.
      std::ifstream file(options.File, std::ios::binary);
      if (!file) {
        std::cerr << "novrix-sql: cannot read " << options.File << "\n";
        return 2;
      }
      text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  bool succeeded = false;
  try {
    novrix::InitializeNOVRIX();
    succeeded = novrix::RunSqlDriver(options, text, std::cout);
    novrix::ExitNOVRIX();
  } catch (const std::exception& failure) {
    // Takes what escapes the driver's own handling, such as a failure to start the engine, and
    // reports it in the driver's X format on standard output.
    std::cout << "X \"" << novrix::EscapeDriverText(failure.what(), true) << "\"\n";
    succeeded = false;
  }
  std::cout.flush();
  return succeeded ? 0 : 1;
}
