// The one-byte field type and subtype codes that every stored, compared or computed value of the engine carries:
// table field definitions, expression tokens, SQL result columns and the dataset layer's type map all use them.
// Constants only.
#pragma once

#include <cstdint>

namespace novrix {

inline constexpr std::uint8_t kFieldNone = 0;
inline constexpr std::uint8_t kFieldString = 1;    // up to n characters, NUL-terminated (n from 1 to 250)
inline constexpr std::uint8_t kFieldDate = 2;      // 4 bytes: day number, 1 January of year 1 = day 1
inline constexpr std::uint8_t kFieldBlob = 3;
inline constexpr std::uint8_t kFieldBoolean = 4;   // 16-bit word, 0 false
inline constexpr std::uint8_t kFieldSmallInt = 5;  // 2 bytes, signed
inline constexpr std::uint8_t kFieldInteger = 6;   // 4 bytes, signed
inline constexpr std::uint8_t kFieldFloat = 7;     // 8 bytes, double
inline constexpr std::uint8_t kFieldBCD = 8;       // 34 bytes, scale 0 to 4
inline constexpr std::uint8_t kFieldBytes = 9;     // n bytes (n from 1 to 250)
inline constexpr std::uint8_t kFieldTime = 10;     // 4 bytes: milliseconds since midnight
inline constexpr std::uint8_t kFieldTimeStamp = 11; // 8 bytes: double, day number * 86,400,000 + milliseconds
inline constexpr std::uint8_t kFieldWord = 12;     // 2 bytes, unsigned
inline constexpr std::uint8_t kFieldVarBytes = 15;
inline constexpr std::uint8_t kFieldLargeInt = 18; // 8 bytes, signed

// The longest values: a string field's characters, and a BLOB's bytes (its stored length is signed 32-bit).
inline constexpr std::uint32_t kMaxStringLength = 250;
inline constexpr std::uint32_t kMaxBlobLength = 0x7FFFFFFF;

inline constexpr std::uint8_t kSubTypeNone = 0;
inline constexpr std::uint8_t kSubTypeMoney = 21;        // with float
inline constexpr std::uint8_t kSubTypeMemo = 22;         // with BLOB
inline constexpr std::uint8_t kSubTypeBinary = 23;       // with BLOB
inline constexpr std::uint8_t kSubTypeFormattedMemo = 24; // with BLOB
inline constexpr std::uint8_t kSubTypeGraphic = 26;      // with BLOB
inline constexpr std::uint8_t kSubTypeTypedBinary = 28;  // with BLOB
inline constexpr std::uint8_t kSubTypeAutoInc = 29;      // with integer
inline constexpr std::uint8_t kSubTypeFixedChar = 31;    // with string
inline constexpr std::uint8_t kSubTypeWideChar = 32;     // with string

} // namespace novrix
