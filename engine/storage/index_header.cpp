// Implements the index definition image of docs/index-file-format.md.
#include "engine/storage/index_header.h"

#include <algorithm>

#include "platform/os/os_locale.h"

namespace novrix {

// Fields sit at fixed offsets that DecodeIndexDefinition and the slot accessors of TIndexHeader
// also use, so moving one means changing all three.
void EncodeIndexDefinition(const TIndexDefinition& d, std::span<std::uint8_t, kIndexDefinitionSize> image) {
  std::span<std::uint8_t> b(image);
  // Clearing comes first because the writes below leave gaps: without it, bytes 102 to 119 would
  // keep whatever the slot held before.
  std::fill(b.begin(), b.end(), std::uint8_t{0});
  PutShortString(b, 0, kMaxIndexNameLength, d.Name);
  PutLE<std::uint16_t>(b, 31, d.KeySize);
  b[33] = d.Descending;
  b[34] = d.CaseInsensitive;
  b[35] = d.Unique;
  b[36] = d.Compression;
  b[37] = d.KeyFieldCount;
  std::copy(d.FieldDescending.begin(), d.FieldDescending.end(), b.begin() + 38);
  // Sixteen two-byte numbers fill bytes 54 to 85, ending just before the root page at 86.
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) PutLE<std::uint16_t>(b, 54 + 2 * i, d.KeyFields[i]);
  PutLE<std::uint32_t>(b, 86, d.RootPage);
  PutLE<std::uint32_t>(b, 90, d.NextFreePage);
  b[94] = d.Reserved94;
  b[95] = d.RepairMark;
  PutLE<std::uint32_t>(b, 96, d.DataRootPage);
  b[100] = d.CountsOmitted;
  b[101] = d.Temporary;
}

// Takes flags and counts over unjudged, so even a damaged slot decodes and CheckHeader can look at
// it.
TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, kIndexDefinitionSize> image) {
  std::span<const std::uint8_t> b(image);
  TIndexDefinition d;
  d.Name = GetShortString(b, 0, kMaxIndexNameLength);
  d.KeySize = GetLE<std::uint16_t>(b, 31);
  d.Descending = b[33];
  d.CaseInsensitive = b[34];
  d.Unique = b[35];
  d.Compression = b[36];
  d.KeyFieldCount = b[37];
  std::copy(b.begin() + 38, b.begin() + 54, d.FieldDescending.begin());
  for (std::size_t i = 0; i < kMaxKeyFields; ++i) d.KeyFields[i] = GetLE<std::uint16_t>(b, 54 + 2 * i);
  d.RootPage = GetLE<std::uint32_t>(b, 86);
  d.NextFreePage = GetLE<std::uint32_t>(b, 90);
  d.Reserved94 = b[94];
  d.RepairMark = b[95];
  d.DataRootPage = GetLE<std::uint32_t>(b, 96);
  d.CountsOmitted = b[100];
  d.Temporary = b[101];
  return d;
}

// The unsigned casts matter: where char is signed, bytes from 128 up would compare as negative and
// be trimmed as blanks.
String TrimIndexName(std::string_view name) {
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  return String(name);
}

// Both ends are passed to std::equal, so names of different length are unequal and neither is read
// past its end. " ByName" and "BYNAME " are the same name.
bool SameIndexName(std::string_view a, std::string_view b) {
  const String ta = TrimIndexName(a), tb = TrimIndexName(b);
  return std::equal(ta.begin(), ta.end(), tb.begin(), tb.end(), [](char x, char y) {
    return qv::UpperCaseUS(static_cast<unsigned char>(x)) == qv::UpperCaseUS(static_cast<unsigned char>(y));
  });
}

} // namespace novrix
