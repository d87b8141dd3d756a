/*
 * Checks how fonts, colours and window bounds turn into settings-file text and back, first through
 * the static conversions of TIniPlus and then through a real file in a test folder. The two levels
 * treat malformed text differently. A static conversion raises EConvertError and keeps the parts
 * it had already applied, while the file readers swallow the error and leave the caller's value
 * whole. Fonts are compared through Props, a plain copy of the four stored properties.
 */
#include "app/settings/ini_plus.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/os/testing/test_folder.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

using testing::TestFolder;

TFont Font(const String& name, int size, TColor color = clWindowText, TFontStyles style = 0) {
  TFont font;
  font.SetName(name);
  font.SetSize(size);
  font.SetColor(color);
  font.SetStyle(style);
  return font;
}

// Every property the settings file keeps.
struct Props {
  String name;
  int size;
  TFontStyles style;
  TColor color;
  // Compares all four properties, so one EXPECT_EQ covers a whole font.
  bool operator==(const Props&) const = default;
};
Props Of(const TFont& font) { return {font.Name(), font.Size(), font.Style(), font.Color()}; }
// GoogleTest finds this by argument-dependent lookup and uses it to show both fonts when a
// comparison fails.
void PrintTo(const Props& p, std::ostream* out) { *out << p.name << "/" << p.size << "/" << p.style << "/" << p.color; }

TEST(IniPlusFonts, ValuesReadBackAsTheSameFont) {
  const TFont bold = Font("Arial", 24, clWindowText, unsigned(TFontStyle::fsBold));
  // A negative size and all four style flags, with a colour that has no name and so is written as
  // $ and eight hex digits.
  const TFont all = Font("Courier New", -13, 0x00123456,
                         TFontStyle::fsBold | TFontStyle::fsItalic | unsigned(TFontStyle::fsUnderline) |
                             unsigned(TFontStyle::fsStrikeOut));
  struct Case {
    TFont font;
    String text;
  };
  const Case cases[] = {
      {TFont{}, "MS Sans Serif,8,0000,clWindowText"},
      {bold, "Arial,24,1000,clWindowText"},
      {all, "Courier New,-13,1111,$00123456"},
      {Font("", 10, 0x000000), ",10,0000,clBlack"},
      {Font("Tahoma", 9, static_cast<TColor>(0x80000019)), "Tahoma,9,0000,$80000019"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIniPlus::FontToString(c.font), c.text);
    // Starts with a name and size that no case uses, so a conversion that skipped either would
    // show up.
    TFont read = Font("Other", 1, 0);
    TIniPlus::StringToFont(c.text, read);
    EXPECT_EQ(Of(read), Of(c.font)) << c.text;
  }
}

TEST(IniPlusFonts, StyleDigitsAndColoursAsTheyAreRead) {
  TFont font;
  // Only the character 1 sets a style; x and z count as off and raise nothing. The first digit is
  // bold and the third underline. $000000FF, CLRED and 255 all read as the same red, so names
  // ignore case and plain decimals are accepted.
  TIniPlus::StringToFont("Arial,10,1x1z,$000000FF", font);
  EXPECT_EQ(font.Style(), TFontStyle::fsBold | TFontStyle::fsUnderline);
  EXPECT_EQ(font.Color(), clRed);
  TIniPlus::StringToFont("Arial,10,0000,CLRED", font);
  EXPECT_EQ(font.Color(), clRed);
  TIniPlus::StringToFont("Arial,10,0000,255", font);
  EXPECT_EQ(font.Color(), 255);
}

TEST(IniPlusFonts, EveryWrittenColourNameReadsBack) {
  for (TColor color : {0x000000, 0xFFFFFF, 0xC0DCC0, 0x20000000, 0x1FFFFFFF, 0x00ABCDEF, -1}) {
    EXPECT_EQ(TIniPlus::StringToColor(TIniPlus::ColorToString(color)), color);
  }
  // Covers system colours both with and without a name: index 25, for example, is written as
  // $80000019, as the first test shows.
  for (int index = 0; index <= 30; ++index) {
    const TColor system = static_cast<TColor>(0x80000000u | static_cast<unsigned>(index));
    EXPECT_EQ(TIniPlus::StringToColor(TIniPlus::ColorToString(system)), system) << index;
  }
  EXPECT_EQ(TIniPlus::ColorToString(clWindowText), "clWindowText");
  EXPECT_EQ(TIniPlus::ColorToString(clRed), "clRed");
}

TEST(IniPlusFonts, MalformedValuesFailAfterApplyingTheLeadingParts) {
  struct Case {
    String text;
    String message;
    String nameAfter;
  };
  // A part is applied only once the comma after it is found, so "Arial" alone leaves the old name
  // while "Arial,12" already replaces it. A size or colour that is not a number is quoted in the
  // message; a size of 40000 is a number but is refused with the general message, as is a style of
  // two digits.
  const Case cases[] = {
      {"Arial", "Invalid string to font conversion", "Previous"},
      {"Arial,12", "Invalid string to font conversion", "Arial"},
      {"Arial,12,01,clBlack", "Invalid string to font conversion", "Arial"},
      {"Arial,12,0000", "Invalid string to font conversion", "Arial"},
      {"Arial,big,0000,clBlack", "'big' is not a valid integer value", "Arial"},
      {"Arial,40000,0000,clBlack", "Invalid string to font conversion", "Arial"},
      {"Arial,12,0000,clNoSuchColour", "'clNoSuchColour' is not a valid integer value", "Arial"},
  };
  for (const Case& c : cases) {
    TFont font = Font("Previous", 30);
    try {
      TIniPlus::StringToFont(c.text, font);
      // Reached only when nothing was raised; an exception of another type passes the handler and
      // fails the test by itself.
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), c.message) << c.text;
    }
    EXPECT_EQ(font.Name(), c.nameAfter) << c.text;
  }
}

TEST(IniPlusWinPos, ValuesApplyPartByPart) {
  WindowBounds bounds{1, 2, 3, 4};
  TIniPlus::StringToWinPos("10,20,640,480", bounds);
  EXPECT_EQ(bounds, (WindowBounds{10, 20, 640, 480}));
  TIniPlus::StringToWinPos("-4,-4,1032,776", bounds);
  EXPECT_EQ(bounds, (WindowBounds{-4, -4, 1032, 776}));
  EXPECT_EQ(TIniPlus::WinPosToString(bounds), "-4,-4,1032,776");

  // Reset so that the parts left alone can be told from those applied: with "10,20,640" the first
  // two are taken, and 640, having no comma after it, is not, which leaves 10, 20, 3, 4.
  bounds = {1, 2, 3, 4};
  try {
    TIniPlus::StringToWinPos("10,20,640", bounds);
    ADD_FAILURE();
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "Invalid string to winpos conversion");
  }
  EXPECT_EQ(bounds, (WindowBounds{10, 20, 3, 4}));
  EXPECT_THROW(TIniPlus::StringToWinPos("10,20,640,tall", bounds), EConvertError);
}

class IniPlusFile : public ::testing::Test {
protected:
  // Writes one key as raw text and answers a file object on it.
  TIniPlus& WithValue(const String& value) {
    // The text is replaced underneath the existing object, so these tests depend on reads
    // returning the file's present content.
    testing::WriteFile(folder / "test.ini", "[S]\r\nK=" + value + "\r\n");
    return ini;
  }
  // Must stay declared before ini, whose initializer uses it; members are also destroyed in
  // reverse, so the folder outlives the file object.
  TestFolder folder;
  TIniPlus ini{folder / "test.ini"};
};

TEST_F(IniPlusFile, MalformedOrMissingFontsLeaveTheFontAsItWas) {
  // Differs from every value below in name and size, so a reader that converted straight into the
  // caller's font would be caught: "Arial,12,01,clBlack" fails only after the name has been
  // applied.
  const TFont before = Font("Previous", 30, clLime, unsigned(TFontStyle::fsItalic));
  // The last value is a key that is present but empty; it is treated like a malformed one.
  for (const String value : {"Arial,12,01,clBlack", "Arial,big,0000,clBlack", "Arial,12,0000,clNoSuchColour",
                             "Arial,-99999,0000,clBlack", "nonsense", ""}) {
    TFont font = before;
    WithValue(value).ReadFont("S", "K", font);
    EXPECT_EQ(Of(font), Of(before)) << value;
  }
  TFont font = before;
  ini.ReadFont("S", "Missing", font);
  EXPECT_EQ(Of(font), Of(before));
}

TEST_F(IniPlusFile, AFaceWithACommaIsWrittenButNeverReadBack) {
  // Even the font's own value, used as the default for a missing key, does not parse: the font must survive.
  TFont odd = Font("Odd, Face", 10);
  ini.WriteFont("S", "K", odd);
  // The name is written without quoting, so reading splits at its own comma: "Odd" becomes the
  // name and " Face" stands where the size belongs, which is not a number.
  EXPECT_EQ(ini.ReadString("S", "K", ""), "Odd, Face,10,0000,clWindowText");
  TFont font = Font("Arial", 12);
  ini.ReadFont("S", "K", font);
  EXPECT_EQ(Of(font), Of(Font("Arial", 12)));
  ini.ReadFont("S", "Missing", odd);
  EXPECT_EQ(Of(odd), Of(Font("Odd, Face", 10)));
}

TEST_F(IniPlusFile, FontsAndPositionsRoundTripThroughTheFile) {
  // Unlike a default TFont in all four properties, so a read that silently fell back to the
  // default would not pass.
  const TFont written = Font("Arial", 24, clMaroon, unsigned(TFontStyle::fsUnderline));
  ini.WriteFont("S", "Font", written);
  TFont read;
  ini.ReadFont("S", "Font", read);
  EXPECT_EQ(Of(read), Of(written));

  ini.WriteWinPos("S", "Pos", WindowBounds{-4, -4, 1032, 776});
  WindowBounds bounds{1, 2, 3, 4};
  ini.ReadWinPos("S", "Pos", bounds);
  EXPECT_EQ(bounds, (WindowBounds{-4, -4, 1032, 776}));
}

TEST_F(IniPlusFile, MalformedOrMissingPositionsLeaveTheBoundsAsTheyWere) {
  // The first two values would leave 10 and 20 behind in StringToWinPos; through the file the
  // bounds must come back untouched, since TSettings::LoadWindowPos promises its callers the
  // window's own bounds in that case.
  for (const String value : {"10,20,640", "10,20,640,tall", "a,b,c,d", ""}) {
    WindowBounds bounds{1, 2, 3, 4};
    WithValue(value).ReadWinPos("S", "K", bounds);
    EXPECT_EQ(bounds, (WindowBounds{1, 2, 3, 4})) << value;
  }
  WindowBounds bounds{1, 2, 3, 4};
  ini.ReadWinPos("S", "Missing", bounds);
  EXPECT_EQ(bounds, (WindowBounds{1, 2, 3, 4}));
}

} // namespace
} // namespace qv
