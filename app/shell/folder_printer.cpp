/*
 * Answers an `lp` argument vector by copying its last argument, the file, under a numbered name.
 */
#include "app/shell/folder_printer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qv {

int TFolderSpooler::Submit(const std::vector<std::string>& argv) {
  if (argv.size() < 2) return 1;
  std::string title = "job";
  const auto t = std::find(argv.begin(), argv.end() - 1, "-t");
  // A "-t" directly before the file has no title to give, so {"-t", "a.pdf"} keeps "job".
  if (t != argv.end() - 1 && t + 1 != argv.end() - 1) title = *(t + 1);
  std::replace(title.begin(), title.end(), '/', '_');
  char number[16];
  // Counted before the copy, so a failed job uses up its number too.
  std::snprintf(number, sizeof number, "%02d-", ++jobs_);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  std::filesystem::copy_file(argv.back(), std::filesystem::path(folder_) / (number + title + ".pdf"),
                             std::filesystem::copy_options::overwrite_existing, error);
  return error ? 1 : 0;
}

} // namespace qv
