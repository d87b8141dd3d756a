// Small text routines of the engine: the SQL string functions' helpers over zero-terminated buffers (the form in
// which field values travel), short-string helpers for names (results are cut at 255 characters, the capacity of
// a short string), long-string helpers for word splitting and quotes, and the one-byte rights set of a user.
//
// Text is Windows-1252 bytes; every comparison here is exact and case-sensitive. Lengths are `size_t`, so long
// memo texts are handled whole. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

// The capacity of a short string (names, paths, error contexts).
inline constexpr std::size_t kShortStringMax = 255;

// Cuts a text to the capacity of a short string.
String CutToShortString(std::string_view text);

// --- Zero-terminated buffers, changed in place -------------------------------------------------------------------
// Removes every leading and trailing `c`.
void TrimString(char* buffer, char c);
// Removes every leading `c`, moving the rest (with its terminating zero) to the start.
void LeftTrimString(char* buffer, char c);
// Removes every trailing `c`; a buffer of nothing but `c` becomes empty.
void RightTrimString(char* buffer, char c);

// 1-based position of the first occurrence; 0 when there is none or either text is empty.
std::size_t PosString(std::string_view needle, std::string_view haystack);
// Non-overlapping occurrences, searching on after the end of each match; 0 for an empty needle.
std::size_t OccursString(std::string_view needle, std::string_view haystack);
// The length of `text` after every occurrence of `find` is replaced by `replace`.
std::size_t CalculateReplaceSize(std::string_view find, std::string_view replace, std::string_view text);
// Writes `text` with every non-overlapping occurrence of `find` (left to right) replaced, and a terminating zero,
// into `destination`, which should hold CalculateReplaceSize + 1 bytes; a smaller destination gets the result cut
// to fit. Returns the number of characters written (without the zero).
std::size_t ReplaceString(std::string_view find, std::string_view replace, std::string_view text,
                          std::span<char> destination);

// --- Short strings -----------------------------------------------------------------------------------------------
// `text` with `c` added on the left / right up to `width` characters; never shortened.
String PadLeft(std::string_view text, int width, char c);
String PadRight(std::string_view text, int width, char c);
// `text` repeated `count` times; empty for a count of 0 or less.
String Replicate(std::string_view text, int count);
// The first / last n characters (the whole text when it is shorter; empty for n of 0 or less).
String GetLeft(std::string_view text, int n);
String GetRight(std::string_view text, int n);
// `count` characters from the 1-based `start` (a start below 1 counts as 1).
String Substr(std::string_view text, int start, int count);
// 1-based position of the first / last occurrence; 0 when none.
std::size_t At(std::string_view needle, std::string_view text);
std::size_t Rat(std::string_view needle, std::string_view text);
// The parts of a table.field name before and after its first "."; empty when there is no ".".
String ParseOriginTable(std::string_view name);
String ParseOriginField(std::string_view name);
// `text` without any "/".
String StripSlash(std::string_view text);
// `text` with every "\" doubled.
String Escape(std::string_view text);

// --- Long strings ------------------------------------------------------------------------------------------------
// Takes the word before the first `delimiter` off `text` (text continues after the delimiter); without a delimiter
// the word is the whole text and the text becomes empty.
String Extract(String& text, std::string_view delimiter);
// Replaces the list by the words of `text` split at each blank (two blanks in a row give an empty word).
void StringToList(std::string_view text, std::vector<String>& list);
// The items joined by blanks, each with its double quotes doubled.
String ListToString(const std::vector<String>& list);
String StripCRLFs(std::string_view text);
String StripQuotes(std::string_view text);
// Doubles every `quote` when it is the double or the single quote; any other character leaves the text unchanged.
String ExpandQuotes(char quote, std::string_view text);
// Collapses doubled quotes of that kind to one (both kinds for any other character), pairing from the right, so
// four quotes in a row become two.
String ConvertQuotes(char quote, std::string_view text);
// The position just past the `close` that ends the quoted run opening at `open` (a doubled `close` stands for one
// when `doubled`), or npos when the text or a zero byte comes first.
std::size_t QuotedRunEnd(std::string_view text, std::size_t open, char close, bool doubled);
// A text quoted in an error message: a longer one is cut to its first 40 characters and "...", so that the
// message's reason around it fits into the error's 255 characters.
String ShortenedForMessage(std::string_view text);

// --- Rights: bit n of the byte is right n; rights 8 and above are never set -------------------------------------
bool IsRightSet(std::uint8_t rights, std::uint8_t right);
void SetRight(std::uint8_t& rights, std::uint8_t right, bool on);

} // namespace novrix
