// The checks and conversions of a scenario's words that the runner's command files share. Each raises TScriptError
// (engine_trace.h) when the script itself is at fault; none reads or changes the runner's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/string_type.h"

namespace novrix {

// The buffer one field's value is read into or built in: the longest string value and its terminating zero.
inline constexpr std::size_t kValueSize = 256;

// Raises the script error `message`.
[[noreturn]] void ScriptFail(const std::string& message);

// Raises "'<command>' needs more arguments" when `words` (the command first) has fewer than `count` words.
void NeedWords(const std::vector<std::string>& words, std::size_t count);

// The whole of `text` as a decimal 64-bit integer (an optional leading '-'), else "not a number: <text>".
std::int64_t WholeNumber(const std::string& text);

// "N<separator>N" as two 16-bit numbers, else "expected N<separator>N: <text>".
std::pair<std::uint16_t, std::uint16_t> NumberPair(const std::string& text, char separator);

// The items of a comma-separated list; none for an empty text, an empty item between two commas.
std::vector<qv::String> CommaList(const std::string& text);

} // namespace novrix
