// Runs every edit-mask function on an arbitrary mask, edit text, typed text, offset, count and character. Nothing
// may read or write outside its strings (a sanitizer report is a finding), and formatting, padding and input must
// give an edit text of exactly the mask's edit length; anything else aborts.
//
// Input: five bytes (offset, count, character, field start, field length; the numbers signed, so that negative and
// out-of-range values come too), then the mask, the edit text and the typed text separated by NUL bytes.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target edit_mask_fuzz
//   build/fuzz/fuzz/edit_mask_fuzz -max_total_time=300 fuzz/corpus/edit_mask
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ui/grid/edit_mask.h"

namespace {

using namespace qv;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "edit_mask_fuzz: %s\n", what);
  std::abort();
}

// The part of `rest` before the next NUL (all of it when there is none); `rest` moves past it.
std::string_view Next(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return part;
}

int Signed(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int offset = Signed(data[0]);
  const int count = Signed(data[1]);
  const char typedChar = static_cast<char>(data[2]);
  const int start = Signed(data[3]);
  const int need = Signed(data[4]);
  std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
  const std::string_view mask = Next(rest);
  const std::string_view edit = Next(rest);
  const std::string_view typed = Next(rest);

  TFormatSettings settings;
  settings.DateSeparator = '.';
  const int editLength = MaskEditLength(mask);
  const std::size_t expected = static_cast<std::size_t>(editLength);
  const char blank = MaskBlankChar(mask);
  const int maskLength = static_cast<int>(mask.size());

  for (int p = -1; p <= maskLength + 1; ++p) {
    (void)MaskCharKind(mask, p);
    (void)MaskDirectives(mask, p);
    char c = typedChar;
    (void)MaskAcceptChar(mask, c, p, settings);
    (void)MaskFindLiteral(mask, p, typedChar, settings);
  }
  (void)MaskCharCount(mask, offset);
  const int position = MaskPositionOfOffset(mask, offset);
  Require(position == -1 || (position >= 1 && position <= maskLength), "position outside the mask");
  (void)MaskIsLiteralAt(mask, offset);
  (void)MaskSaveLiterals(mask);

  Require(MaskFormatText(mask, edit, blank, settings).size() == expected, "formatted text of the wrong length");
  Require(MaskPadLiterals(mask, edit, blank, settings).size() == expected, "padded text of the wrong length");
  (void)MaskUnformatText(mask, edit, blank);
  (void)MaskPadSubField(mask, edit, start, blank, need, start + count);

  String blanked(edit);
  MaskBlankOut(mask, blanked, offset, count);
  Require(blanked.size() == edit.size(), "blanking changed the length");

  int failedAt = -1;
  if (!MaskValidate(mask, edit, blank, failedAt)) {
    Require(failedAt >= 0 && failedAt < editLength, "validation failed outside the mask's edit positions");
  }

  String input(edit);
  const int after = MaskInputString(mask, input, typed, offset, blank, editLength, settings);
  const bool changes = !typed.empty() && offset >= 0 && offset <= editLength && position >= 1;
  if (changes) {
    Require(input.size() == expected, "input left a text of the wrong length");
    Require(after >= offset && after <= editLength, "input answered an offset outside the text");
  } else {
    Require(input == edit && after == offset, "input changed what it should not");
  }
  return 0;
}
