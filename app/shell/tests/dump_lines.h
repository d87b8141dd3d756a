// Reading the program's dump in the tests: one line per window, control or item, indented by its depth.
#pragma once

#include <string>
#include <vector>

namespace qv::testing {

// Every line of the dump that starts with `prefix` after its indentation, without the indentation, in order.
inline std::vector<std::string> Lines(const std::string& dump, const std::string& prefix) {
  std::vector<std::string> found;
  for (std::size_t start = 0; start < dump.size();) {
    const std::size_t end = dump.find('\n', start);
    std::string line = dump.substr(start, end - start);
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

// The first of those lines; empty when there is none.
inline std::string Line(const std::string& dump, const std::string& prefix) {
  const std::vector<std::string> found = Lines(dump, prefix);
  return found.empty() ? std::string() : found.front();
}

} // namespace qv::testing
