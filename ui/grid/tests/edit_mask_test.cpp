// The edit-mask language: a conformance table per function, the date and time separators of the format settings,
// answers for inputs outside the strings, and a seeded round trip of formatting and unformatting.
#include "ui/grid/edit_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

using enum TMaskCharKind;

// One letter per mask position: None, Literal, Intl literal, Directive, Mask, Optional, Separator, Field.
std::string Kinds(std::string_view mask) {
  std::string result;
  // The letters are indexed by the value of the kind, so their order must match the declaration of
  // TMaskCharKind. Positions run from 1 to the mask's length.
  for (int p = 1; p <= static_cast<int>(mask.size()); ++p) result += "NLIDMOSF"[static_cast<int>(MaskCharKind(mask, p))];
  return result;
}

TEST(EditMask, MasksClassifyTheirPositionsAndTellTheirFields) {
  struct Case {
    std::string_view mask;
    std::string kinds;
    int editLength;
    bool saveLiterals;
    char blank;
    bool reverse;
  };
  // The edit length counts inputs and literals, not directives or fields: !99/99/00;1;_ has six
  // inputs and two slashes, so 8. The first field tells whether literals are saved, the second
  // gives the blank; without them the answers are true and an underscore.
  const Case cases[] = {
      {"!99/99/00;1;_", "DOOIOOIMMSFSF", 8, true, '_', true},
      {"000;0", "MMMSF", 3, false, '_', false},
      {"\\(999\\)", "DLOOODL", 5, true, '_', false},  // the parentheses are literals, the backslashes directives
      {"\\\\9", "DLO", 2, true, '_', false},         // of two backslashes the second is the literal
      {"a;bcdef", "OLLOLLL", 7, true, '_', false},     // a ";" before the last four characters is a literal
      {"99;9", "OOSF", 2, true, '_', false},
      {"AAA-999;0;*", "MMMLOOOSFSF", 7, false, '*', false},
      {">LL<ll:00", "DMMDOOIMM", 7, true, '_', false},
      {"", "", 0, true, '_', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask));
    EXPECT_EQ(Kinds(c.mask), c.kinds);
    EXPECT_EQ(MaskEditLength(c.mask), c.editLength);
    EXPECT_EQ(MaskSaveLiterals(c.mask), c.saveLiterals);
    EXPECT_EQ(MaskBlankChar(c.mask), c.blank);
    EXPECT_EQ(MaskDirectives(c.mask, 1).Contains(TMaskDirective::mdReverse), c.reverse);
    EXPECT_EQ(MaskCharKind(c.mask, 0), mkNone);
    EXPECT_EQ(MaskCharKind(c.mask, static_cast<int>(c.mask.size()) + 1), mkNone);
  }
}

TEST(EditMask, OffsetsMapToMaskPositionsPastTheDirectives) {
  struct Case {
    std::string_view mask;
    int offset, position;
    bool literal;
  };
  // Offsets count from 0 in the edit text, positions from 1 in the mask, so offset 0 of
  // !99/99/00;1;_ skips the ! and gives 2. The offset just past the text still has an answer: the
  // separator at 10 or, without fields, the last position, as 99- gives 3 for offset 3.
  const Case cases[] = {
      {"!99/99/00;1;_", 0, 2, false}, {"!99/99/00;1;_", 2, 4, true},  {"!99/99/00;1;_", 7, 9, false},
      {"!99/99/00;1;_", 8, 10, false}, {"!99/99/00;1;_", 9, -1, false}, {"\\(999\\)", 0, 2, true},
      {"\\(999\\)", 4, 7, true},       {"99-", 3, 3, true},             {"99", -1, -1, false},
      {"", 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " @" + std::to_string(c.offset));
    EXPECT_EQ(MaskPositionOfOffset(c.mask, c.offset), c.position);
    EXPECT_EQ(MaskIsLiteralAt(c.mask, c.offset), c.literal);
  }
  // Of the first four mask positions, !99/, the directive does not count, so 3. Limits outside the
  // mask are clamped.
  EXPECT_EQ(MaskCharCount("!99/99/00;1;_", 4), 3);
  EXPECT_EQ(MaskCharCount("!99/99/00;1;_", 100), 8);
  EXPECT_EQ(MaskCharCount("!99/99/00;1;_", -3), 0);
}

TEST(EditMask, CaseDirectivesApplyAfterThemAndTogetherSwitchOff) {
  struct Case {
    std::string_view mask;
    int position;
    char typed, becomes;
  };
  // A directive holds until the next one: >L<L raises position 2 and lowers position 4, and L>L
  // leaves position 1 as typed. The pair <> switches the case off, but in the order >< the later <
  // wins, so A becomes a.
  const Case cases[] = {
      {"<>LL", 3, 'a', 'a'}, {"<>LL", 4, 'B', 'B'},     {">LL", 2, 'a', 'A'},  {"<LL", 2, 'B', 'b'},
      {">L<L", 2, 'a', 'A'}, {">L<L", 4, 'A', 'a'},     {"L>L", 1, 'a', 'a'},  {">CC", 2, '\xE9', '\xC9'},
      {">CC", 2, '1', '1'},  {"<cc", 2, '\x8A', '\x9A'}, {"><LL", 3, 'A', 'a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " @" + std::to_string(c.position));
    char typed = c.typed;
    EXPECT_TRUE(MaskAcceptChar(c.mask, typed, c.position));
    EXPECT_EQ(typed, c.becomes);
  }
  EXPECT_TRUE(MaskDirectives("a\\b", 3).Contains(TMaskDirective::mdLiteral));
  EXPECT_FALSE(MaskDirectives("a\\b", 1).Contains(TMaskDirective::mdLiteral));
}

TEST(EditMask, EachMaskCharacterAcceptsItsClassOfCharacters) {
  struct Case {
    std::string_view mask;
    int position;
    char typed;
    bool accepted;
    char becomes;
  };
  // A refused character keeps its value. A literal position takes whatever is typed and turns it
  // into the literal: 7 at position 3 of 99-99 comes back as the dash.
  const Case cases[] = {
      {"0", 1, 'x', false, 'x'},   {"0", 1, '7', true, '7'},       {"9", 1, ' ', false, ' '},
      {">A", 2, 'x', true, 'X'},   {"L", 1, '5', false, '5'},      {"A", 1, '5', true, '5'},
      {"a", 1, '-', false, '-'},   {"L", 1, '\xE9', true, '\xE9'}, {">L", 2, '\xE9', true, '\xC9'},
      {"l", 1, '\xD7', false, '\xD7'},  // the multiplication sign is no letter
      {"#", 1, '4', true, '4'},    {"#", 1, ' ', true, ' '},       {"#", 1, '+', true, '+'},
      {"#", 1, '-', true, '-'},    {"#", 1, 'x', false, 'x'},      {"C", 1, '_', true, '_'},
      {"99-99", 3, '7', true, '-'},  // a literal position answers its literal
      {"99/99", 3, 'x', true, '/'},  {"0", 2, '1', false, '1'},    {"0", 0, '1', false, '1'},
      {"", 1, '1', false, '1'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " @" + std::to_string(c.position) + " " + c.typed);
    char typed = c.typed;
    EXPECT_EQ(MaskAcceptChar(c.mask, typed, c.position), c.accepted);
    EXPECT_EQ(typed, c.becomes);
  }
}

TEST(EditMask, FindLiteralAnswersTheNextLiteralOnlyWhenItMatches) {
  struct Case {
    std::string_view mask;
    int position;
    char c;
    int found;
  };
  // The search starts after the given position and stops at the first literal. From 3 in 99/99/00
  // it finds 6, not 3; from 4 in 99/99-00 the dash comes first, so a slash is not found.
  const Case cases[] = {
      {"99/99/00", 1, '/', 3}, {"99/99/00", 3, '/', 6}, {"99/99/00", 1, '-', -1}, {"99/99-00", 4, '/', -1},
      {"99/99-00", 4, '-', 6}, {"99/99/00", 6, '/', -1}, {"99/99/00", -5, '/', 3}, {"", 0, '/', -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " @" + std::to_string(c.position));
    EXPECT_EQ(MaskFindLiteral(c.mask, c.position, c.c), c.found);
  }
}

TEST(EditMask, FormattingInsertsLiteralsAndBlanksAndUnformattingTakesThemOut) {
  struct Case {
    std::string_view mask, value;
    char blank;
    std::string formatted, unformatted;
  };
  // Inputs fill from the left, or from the right under !, so 12 gives 12-__ or __-12. Unformatting
  // drops the literals and trims the blanks on the open side, giving 12 for both.
  const Case cases[] = {
      {"99-99", "12", '_', "12-__", "12"},
      {"!99-99", "12", '_', "__-12", "12"},
      {"99-99", "", '_', "__-__", ""},
      {"\\(999\\)", "12", '_', "(12_)", "12"},
      {"99-99", "1234567", '_', "12-34", "1234"},   // a value too long loses its end
      {"!99-99", "1234567", '_', "45-67", "4567"},  // or, aligned right, its start
      {"99-99", "1_2", '_', "1_-2_", "1 2"},        // a blank inside the value comes back as a space
      {"99-99", "12", ' ', "12-  ", "12"},
      {"000;0", "7", '_', "7__", "7"},
      {"", "abc", '_', "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + std::string(c.value));
    const String formatted = MaskFormatText(c.mask, c.value, c.blank);
    EXPECT_EQ(formatted, c.formatted);
    EXPECT_EQ(MaskUnformatText(c.mask, formatted, c.blank), c.unformatted);
  }
  // Reverse masks trim on the left only, others on the right only.
  EXPECT_EQ(MaskUnformatText("!99-99", "_1-2_", '_'), "12 ");
  // Without the dash the text is _12_; only the right blank is trimmed, and the left one stays as
  // a space.
  EXPECT_EQ(MaskUnformatText("99-99", "_1-2_", '_'), " 12");
  // An edit text shorter than the mask is read as far as it goes.
  EXPECT_EQ(MaskUnformatText("99-99-99", "12-", '_'), "12");
}

TEST(EditMask, TheSeparatorsComeFromTheFormatSettings) {
  TFormatSettings settings;
  settings.DateSeparator = '.';
  settings.TimeSeparator = 'h';
  EXPECT_EQ(MaskFormatText("99/99/00", "", '_', settings), "__.__.__");
  EXPECT_EQ(MaskFormatText("99:99", "1234", '_', settings), "12h34");
  EXPECT_EQ(MaskIntlLiteral('/', settings), '.');
  EXPECT_EQ(MaskIntlLiteral('-', settings), '-');
  char typed = '1';
  EXPECT_TRUE(MaskAcceptChar("99/99", typed, 3, settings));
  EXPECT_EQ(typed, '.');
  // The character is compared with the separator of the settings, not with the slash written in
  // the mask.
  EXPECT_EQ(MaskFindLiteral("99/99", 1, '.', settings), 3);
  EXPECT_EQ(MaskPadLiterals("99/99", "1.2", '_', settings), "1_.2_");
  // With no settings passed the default ones apply, untouched by the changes above.
  EXPECT_EQ(MaskFormatText("99/99", "", '_'), "__/__");
}

TEST(EditMask, PaddingFitsEachFieldBetweenTheLiterals) {
  struct Case {
    std::string_view mask, text;
    std::string padded;
  };
  // The literals split the text into fields, and each is fitted alone to its width in the mask. In
  // 123/4/5678 the fields become 12, 4_ and 56; under ! the ends are kept and blanks go in front,
  // giving 23/_4/78.
  const Case cases[] = {
      {"99/99/00;1;_", "1/2/03", "1_/2_/03"},
      {"!99/99/00;1;_", "1/2/03", "_1/_2/03"},
      {"99/99/00;1;_", "123/4/5678", "12/4_/56"},
      {"!99/99/00;1;_", "123/4/5678", "23/_4/78"},
      {"99-99", "12", "12-__"},
      {"99-99", "1 -2", "1_-2_"},  // spaces at edit positions become blanks
      {"99-99", "", "__-__"},
      {"", "12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + std::string(c.text));
    EXPECT_EQ(MaskPadLiterals(c.mask, c.text, '_'), c.padded);
  }
  struct Field {
    std::string_view mask, text;
    int start, need, end;
    std::string result;
  };
  // The answer is the whole text, with the part from start up to but not including end fitted to
  // need characters. For 1x with start 1, need 3 and end 2 the 1 becomes 1__ and the x follows.
  // Start and end are clamped, so start 9 in 12 means an empty part at its end, filled to one
  // blank.
  const Field fields[] = {
      {"99", "12345", 1, 2, 6, "12"},   {"!99", "12345", 1, 2, 6, "45"},  {"99", "1x", 1, 3, 2, "1__x"},
      {"!99", "1x", 1, 3, 2, "__1x"},   {"99", "12", 1, 2, 3, "12"},      {"99", "12", -4, 5, 99, "12___"},
      {"99", "12", 9, 1, 2, "12_"},     {"99", "12", 1, -3, 3, ""},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(std::string(f.mask) + " " + std::string(f.text) + " " + std::to_string(f.start));
    EXPECT_EQ(MaskPadSubField(f.mask, f.text, f.start, '_', f.need, f.end), f.result);
  }
}

TEST(EditMask, BlankingOutKeepsLiteralsAndStaysInsideTheText) {
  struct Case {
    std::string_view mask, text;
    int offset, count;
    std::string result;
  };
  // A literal in the range is counted but kept: offsets 1 to 3 of 12-34 give 1_-_4. A count past
  // the end does not lengthen the text, and an offset of -1 changes nothing, not even offset 0.
  const Case cases[] = {
      {"99-99", "12-34", 1, 3, "1_-_4"},   {"99-99", "12-34", 0, 99, "__-__"}, {"99-99;0;*", "12-34", 3, 1, "12-*4"},
      {"99-99", "12-34", 0, 0, "12-34"},   {"99-99", "12-34", 9, 2, "12-34"},  {"99-99", "12-34", -1, 2, "12-34"},
      {"99-99", "12", 1, 4, "1_"},         {"99-99", "", 0, 2, ""},            {"", "12", 0, 2, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + std::string(c.text) + " @" + std::to_string(c.offset));
    String text(c.text);
    MaskBlankOut(c.mask, text, c.offset, c.count);
    EXPECT_EQ(text, c.result);
  }
}

TEST(EditMask, ValidationFindsTheFirstMissingRequiredCharacter) {
  struct Case {
    std::string_view mask, text;
    bool valid;
    int offset;  // where it fails; -1 untouched
  };
  // A wholly empty text is valid even where characters are required, but a started one is not: "a"
  // under LL fails at offset 1. Optional positions are passed over, so _-_ under 9-0 fails at 2.
  const Case cases[] = {
      {"00-00", "1_-__", false, 1}, {"99-99", "1_-__", true, -1}, {"00-00", "", true, -1},
      {"CC", "a ", true, -1},       {"00", "1 ", false, 1},       {"LL", "a", false, 1},
      {"LL", "ab", true, -1},       {"9-0", "_-_", false, 2},     {"", "abc", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + std::string(c.text));
    int offset = -1;
    EXPECT_EQ(MaskValidate(c.mask, c.text, '_', offset), c.valid);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(EditMask, InputPlacesAStringIntoTheEditTextAtAnOffset) {
  struct Case {
    std::string_view mask, edit, typed;
    int offset;
    std::string result;
    int after;
  };
  // The answer is the offset after the last character placed. For 1a3 the a blanks offset 1, the
  // slash at 2 is stepped over and the 3 lands at 3, so 4. A typed literal jumps to its place: the
  // dash of 1-2 sends the 2 to offset 3. Filling a short text uses blanks even where a literal
  // belongs, hence 1__5_.
  const Case cases[] = {
      {"99/99/00", "__/__/__", "123456", 0, "12/34/56", 8},
      {"99/99/00", "__/__/__", "1a3", 0, "1_/3_/__", 4},    // letters in digit positions become blanks
      {"99-99", "__-__", "98765", 3, "__-98", 5},           // stops at the edit length
      {"99-99", "__-__", "1-2", 0, "1_-2_", 4},
      {"99-99", "12-34", "", 1, "12-34", 1},
      {"99-99", "12-34", "5", -1, "12-34", -1},
      {"99-99", "12-34", "5", 9, "12-34", 9},
      {"99-99", "1", "5", 3, "1__5_", 4},  // a short edit text is filled to the length
      {">LL", "__", "ab", 0, "AB", 2},
      {"", "", "ab", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + std::string(c.typed) + " @" + std::to_string(c.offset));
    String edit(c.edit);
    EXPECT_EQ(MaskInputString(c.mask, edit, c.typed, c.offset, '_', MaskEditLength(c.mask)), c.after);
    EXPECT_EQ(edit, c.result);
  }
}

// Values made of characters the mask takes where they land, free of the blank and no longer than its edit
// positions, come back from formatting and unformatting unchanged.
TEST(EditMask, UnformattingAFormattedValueGivesTheValueBack) {
  const std::string_view masks[] = {"99-99",   "!99-99",       "000;0",      "LL-00",       ">LL<ll", "aaa",
                                    "ccc;1;*", "#99",          "\\(999\\)",  "!99/99/00;1;_", "AAA-999;0;*",
                                    "C:C",     ">cc<cc!0"};
  const std::string pool = std::string("09aZx+- .") + "\xE9\xC9\xB5\xDF";
  std::mt19937 random(20261213);
  for (const std::string_view mask : masks) {
    std::vector<int> inputs;
    for (int p = 1; p <= static_cast<int>(mask.size()); ++p) {
      const TMaskCharKind kind = MaskCharKind(mask, p);
      if (kind == mkMask || kind == mkMaskOptional) inputs.push_back(p);
    }
    const bool reverse = MaskDirectives(mask, 1).Contains(TMaskDirective::mdReverse);
    const char blank = MaskBlankChar(mask);
    for (int round = 0; round < 200; ++round) {
      const std::size_t length = std::uniform_int_distribution<std::size_t>(0, inputs.size())(random);
      String value;
      for (std::size_t j = 0; j < length; ++j) {
        // A reversed mask fills from its end: in !99-99 a value of two characters lands on
        // positions 5 and 6, not 2 and 3.
        const int position = inputs[reverse ? inputs.size() - length + j : j];
        char c;
        // MaskAcceptChar may change c, so the value holds the character as the mask stores it; an
        // a typed under > would otherwise come back as A. The blank is kept out because it would
        // return as a space.
        do {
          c = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
        } while (!MaskAcceptChar(mask, c, position) || c == blank);
        value += c;
      }
      // Trailing (leading when reversed) spaces are the value's own; blanks are trimmed, spaces are not.
      const String formatted = MaskFormatText(mask, value, blank);
      ASSERT_EQ(static_cast<int>(formatted.size()), MaskEditLength(mask)) << mask << " " << value;
      ASSERT_EQ(MaskUnformatText(mask, formatted, blank), value) << mask << " " << value << " " << formatted;
    }
  }
}

} // namespace
} // namespace qv::testing
