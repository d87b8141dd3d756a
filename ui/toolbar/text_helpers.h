// Accelerator and caption text routines of the toolbar and menu framework, and `DivRoundUp`.
//
// An accelerator is the character after a single "&"; "&&" stands for a literal "&". Captions are Windows-1252,
// which has no lead bytes, so the text is scanned byte by byte. Plain functions without state.
#pragma once

#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

// The text with every accelerator "&" removed and each "&&" turned into "&".
String StripAccelChars(std::string_view text);
// Every "&" doubled, so the text shows as written.
String EscapeAmpersands(std::string_view text);
// A trailing ":" removed from a text longer than one character, else a trailing "..." from one longer than three.
String StripTrailingPunctuation(std::string_view text);
// The character after the last single "&" as written; '\0' when there is none or a single "&" ends the text.
char FindAccelChar(std::string_view text);
// The quotient truncated toward zero, moved one step away from zero when there is a remainder; `d` is not 0.
int DivRoundUp(int x, int d);

} // namespace qv
