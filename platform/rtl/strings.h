// String and number helpers of the run-time library: trimming, case mapping and comparison in Windows-1252 with the
// U.S. case rules, searching, and the conversions between numbers and text.
//
// Pure functions on values; any thread may call them. Every routine that formats or parses numbers has an overload
// taking the format settings explicitly; the other one reads the process defaults (`DefaultFormatSettings()`), which
// are read-only while threads run. Text is always untrusted: bad text raises `EConvertError` with the framework's
// message ("'12a' is not a valid integer value", "'x' is not a valid floating point value"), never crashes.
//
// Number text:
// - Integers: optional leading spaces, an optional sign, then decimal digits, or hex digits after "$", "x" or "0x".
//   Nothing may follow the digits. Decimal values must fit the target type; hex values may use all of its bits (so
//   "$FFFFFFFF" is -1 as a 32-bit integer).
// - Floats and currency: optional spaces, sign, digits with at most one decimal separator (the settings' one),
//   an optional exponent "E" [sign] digits, optional trailing spaces. Currency text is read exactly (not through a
//   float) and rounded to four places, ties away from zero.
// - Float output first rounds the value to 15 significant digits (more when asked for more), as many as a double
//   holds, then to the requested form, ties away from zero: 2.675 (binary 2.67499999...) shows as "2.68".
//   It prints "NAN", "INF" and "-INF" for the special values, and no minus sign before a value that rounds to zero.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace qv {

// --- Characters and strings ---

// Drop characters <= ' ' (any control byte and the blank) at the ends.
String Trim(std::string_view s);
String TrimLeft(std::string_view s);
String TrimRight(std::string_view s);

// ASCII letters only.
String UpperCase(std::string_view s);
String LowerCase(std::string_view s);

// Windows-1252 with U.S. rules: a-z, 0xE0-0xFE except 0xF7, and the pairs 0x8A/0x9A, 0x8C/0x9C, 0x8E/0x9E,
// 0x9F/0xFF. 0xB5 and 0xDF have no upper-case form and stay.
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
// Windows-1252 character classes with neutral (language 0) rules, from the Unicode category of each byte's code
// point: letters are A-Z, a-z, 0x83, 0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0xAA, 0xB5, 0xBA, 0xC0-0xFF except
// 0xD7 and 0xF7; digits are 0-9 only (the superscripts 0xB2, 0xB3 and 0xB9 are neither).
bool IsAnsiLetter(char c);
bool IsAnsiLetterOrDigit(char c);
String AnsiUpperCase(std::string_view s);
String AnsiLowerCase(std::string_view s);

// Comparisons return < 0, 0 or > 0 in unsigned byte order. The *Text forms compare the upper-case forms (ASCII for
// CompareText/SameText, Windows-1252 for the Ansi forms); the *Str forms compare the bytes as they are.
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// 1-based position of the first occurrence of `sub` in `s`; 0 when absent or when `sub` is empty.
int Pos(std::string_view sub, std::string_view s);

// `count` copies of `c`; empty for count <= 0.
String StringOfChar(char c, int count);

// The text as HTML character data or a quoted attribute value: "&", "<", ">" and the double quote become "&amp;",
// "&lt;", "&gt;" and "&quot;"; every other byte stays.
String EscapeHtml(std::string_view s);

// --- Integers ---

String IntToStr(int value);
String IntToStr(std::int64_t value);
// Upper-case hex, at least `digits` digits (at most 32); negative values as two's complement of the argument's width.
String IntToHex(int value, int digits);
String IntToHex(std::int64_t value, int digits);

int StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);
int StrToIntDef(std::string_view s, int defaultValue);
std::int64_t StrToInt64Def(std::string_view s, std::int64_t defaultValue);

// --- Floats and currency ---

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// The shortest of fixed and scientific form with 15 significant digits ("1.5", "1E20", "1.5E-7").
String FloatToStr(Extended value);
String FloatToStr(Extended value, const TFormatSettings& settings);

// precision: significant digits (1..18). digits: ffGeneral and ffExponent the minimum exponent digits (0..4);
// ffFixed, ffNumber and ffCurrency the decimals (0..18). Values with more whole digits than `precision` fall back to
// ffGeneral. ffCurrency places the settings' CurrencyString by CurrencyFormat and NegCurrFormat (0 when out of range).
String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits);
String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits, const TFormatSettings& settings);

// Up to three sections "positive;negative;zero". Placeholders "0" (digit or zero) and "#" (digit or nothing), the
// first "." is the decimal separator, any "," turns on thousand separators, "E+" "E-" "e+" "e-" followed by "0"s
// select scientific form, text in '...' or "..." and every other character is copied. An empty format (or section)
// gives FloatToStr's text.
String FormatFloat(std::string_view format, Extended value);
String FormatFloat(std::string_view format, Extended value, const TFormatSettings& settings);

// Raises EConvertError "'<s>' is not a valid floating point value" for bad text and for overflow.
Extended StrToFloat(std::string_view s);
Extended StrToFloat(std::string_view s, const TFormatSettings& settings);
bool TryStrToFloat(std::string_view s, Extended& value);
bool TryStrToFloat(std::string_view s, Extended& value, const TFormatSettings& settings);

// Fixed form with up to four decimals and no trailing zeros ("1.5", "-0.0001", "3").
String CurrToStr(Currency value);
String CurrToStr(Currency value, const TFormatSettings& settings);
// As FloatToStrF, exact to the currency's 19 digits.
String CurrToStrF(Currency value, TFloatFormat format, int digits);
String CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& settings);
// Raises EConvertError "'<s>' is not a valid floating point value" for bad text and values out of range.
Currency StrToCurr(std::string_view s);
Currency StrToCurr(std::string_view s, const TFormatSettings& settings);

} // namespace qv
