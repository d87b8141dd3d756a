// The edit-mask language of the masked in-place editor, as pure functions: classification of mask positions,
// the directives in force, the mask's fields (keep literals, blank character), formatting a value into the edit
// text and back, padding, blanking out, validation, acceptance of one typed character and input of a whole string.
//
// A mask is a pattern of 8-bit characters, addressed by 1-based positions; the edit text it governs has one
// character per edit position and is addressed by 0-based offsets. Directives ("!", "<", ">", "\") and the
// trailing fields (";" separators and the characters after them, within the last 4 characters) take no edit
// position; `MaskCharCount` and `MaskPositionOfOffset` are the one place where positions and offsets meet. The
// edit length of a mask is `MaskEditLength`.
//
// The text is Windows-1252, a single-byte code page: no character is a lead or trail byte, so the double-byte
// rules of the language (a lead byte that must fit, never splitting a character) have nothing to do, and no
// katakana rule applies. Letters and digits are those of the run-time library's Windows-1252 tests; case
// conversion uses its U.S. case maps; "/" and ":" show the date and time separators of the format settings given
// (the process defaults unless a caller passes its own).
//
// Every function accepts any mask, text, offset and character: positions, offsets and lengths outside the strings
// are answered as "no position" (-1) or "no change", never read or written. Formatting, padding and input give an
// edit text of exactly the edit length. Stateless; any thread.
#pragma once

#include <string_view>

#include "platform/rtl/enum_set.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace qv {

enum class TMaskCharKind {
  mkNone, mkLiteral, mkIntlLiteral, mkDirective, mkMask, mkMaskOptional, mkFieldSeparator, mkField
};
enum class TMaskDirective { mdReverse, mdUpperCase, mdLowerCase, mdLiteral };
using TMaskDirectives = TSet<TMaskDirective>;

inline constexpr char kMaskDefaultBlank = '_';
inline constexpr char kMaskFieldSeparator = ';';
inline constexpr char kMaskNoSave = '0';

// mkNone beyond either end of the mask.
TMaskCharKind MaskCharKind(std::string_view mask, int position);
// mdReverse when the mask has a "!" anywhere; the case directive set by the "<" and ">" before the position ("<>"
// switches it off); mdLiteral when the position is a literal.
TMaskDirectives MaskDirectives(std::string_view mask, int position);
// The character shown for a mask character: the date separator for "/", the time separator for ":".
char MaskIntlLiteral(char c, const TFormatSettings& settings = DefaultFormatSettings());
// The number of edit positions among mask positions 1..upTo.
int MaskCharCount(std::string_view mask, int upTo);
int MaskEditLength(std::string_view mask);
// The mask position of an edit offset; -1 for a negative offset, one beyond the edit length, or an empty mask.
// The edit length itself answers the first position after the last edit position (the mask's last position when
// nothing follows it).
int MaskPositionOfOffset(std::string_view mask, int offset);
bool MaskIsLiteralAt(std::string_view mask, int offset);
// The first field: whether the value keeps the literals (anything but "0" keeps them; keeping is the default).
bool MaskSaveLiterals(std::string_view mask);
// The second field: the blank character ("_" by default).
char MaskBlankChar(std::string_view mask);

// The edit text of a value without literals: literals inserted, missing characters blank; a reverse mask aligns
// the value to the right. A value longer than the mask's edit positions loses its end (its start when reversed).
String MaskFormatText(std::string_view mask, std::string_view value, char blank,
                      const TFormatSettings& settings = DefaultFormatSettings());
// The value of an edit text: literals removed, blanks trimmed (on the left for reverse masks, else on the right),
// other blanks turned into spaces.
String MaskUnformatText(std::string_view mask, std::string_view editText, char blank);
// The edit text of a value that carries its literals: each field between literals padded or cut to its width,
// spaces at edit positions turned into blanks.
String MaskPadLiterals(std::string_view mask, std::string_view text, char blank,
                       const TFormatSettings& settings = DefaultFormatSettings());
// Pads the field text[start..end - 1] (1-based) with blanks to `need` characters, or cuts it to them: at its end,
// or at its start for a reverse mask. Arguments outside the text are brought inside it first.
String MaskPadSubField(std::string_view mask, std::string_view text, int start, char blank, int need, int end);
// Sets the characters of `count` edit positions from `offset` on to the mask's blank, keeping literals.
void MaskBlankOut(std::string_view mask, String& editText, int offset, int count);
// False with `offset` at the first required position that holds the blank, or a space where the mask character
// is not "C", or is missing; an empty text is valid.
bool MaskValidate(std::string_view mask, std::string_view editText, char blank, int& offset);
// Whether `c` can be typed at mask position `position`; a literal position answers its literal in `c`, a case
// directive converts a letter.
bool MaskAcceptChar(std::string_view mask, char& c, int position,
                    const TFormatSettings& settings = DefaultFormatSettings());
// The first literal position after `position` when its character is `c`; -1 otherwise.
int MaskFindLiteral(std::string_view mask, int position, char c,
                    const TFormatSettings& settings = DefaultFormatSettings());
// Types `newText` into the edit text at `offset`: refused characters become blanks, literals the text skips are
// put in; the text keeps `editLength` characters. Answers the offset after the inserted text (`offset` when
// nothing changes).
int MaskInputString(std::string_view mask, String& editText, std::string_view newText, int offset, char blank,
                    int editLength, const TFormatSettings& settings = DefaultFormatSettings());

} // namespace qv
