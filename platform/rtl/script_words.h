// The word syntax of the scenario files that the drivers under tools/ and the program's simulations read, and the
// quoting their traces print text with.
//
// Words are separated by blanks (space, tab, carriage return); "..." keeps blanks, also after "key=", and decodes
// \" \\ \n \r \t \xHH; a "#" outside quotes starts a comment. Quoting is the inverse for printing: quotes and back
// slashes escaped, \n \r \t by name, other control and 8-bit bytes as \xHH. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The words of the line, or nothing with `error` set (an unterminated quote, \x without two hexadecimal digits).
std::optional<std::vector<std::string>> SplitScriptWords(std::string_view line, std::string& error);

std::string QuoteScriptText(std::string_view text);

// The escaping the tools' result lines share: \ and `special` escaped by a \, bytes outside 32..126 as \xHH (no
// names for \n \r \t). Pass '\\' as `special` to escape only the back slash.
std::string EscapeToolText(std::string_view text, char special);

} // namespace qv
