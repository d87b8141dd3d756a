#include "app/settings/ini_plus.h"

#include <array>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace qv {

namespace {

struct ColorName {
  TColor color;
  std::string_view name;
};

constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<unsigned>(index)); }

// The colour identifiers in the order a value is looked up (the first name of a colour is the one written).
constexpr std::array kColorNames{
    ColorName{0x000000, "clBlack"},
    ColorName{0x000080, "clMaroon"},
    ColorName{0x008000, "clGreen"},
    ColorName{0x008080, "clOlive"},
    ColorName{0x800000, "clNavy"},
    ColorName{0x800080, "clPurple"},
    ColorName{0x808000, "clTeal"},
    ColorName{0x808080, "clGray"},
    ColorName{0xC0C0C0, "clSilver"},
    ColorName{0x0000FF, "clRed"},
    ColorName{0x00FF00, "clLime"},
    ColorName{0x00FFFF, "clYellow"},
    ColorName{0xFF0000, "clBlue"},
    ColorName{0xFF00FF, "clFuchsia"},
    ColorName{0xFFFF00, "clAqua"},
    ColorName{0xFFFFFF, "clWhite"},
    ColorName{0xC0DCC0, "clMoneyGreen"},
    ColorName{0xF0CAA6, "clSkyBlue"},
    ColorName{0xF0FBFF, "clCream"},
    ColorName{0xA4A0A0, "clMedGray"},
    ColorName{SystemColor(10), "clActiveBorder"},
    ColorName{SystemColor(2), "clActiveCaption"},
    ColorName{SystemColor(12), "clAppWorkSpace"},
    ColorName{SystemColor(1), "clBackground"},
    ColorName{SystemColor(15), "clBtnFace"},
    ColorName{SystemColor(20), "clBtnHighlight"},
    ColorName{SystemColor(16), "clBtnShadow"},
    ColorName{SystemColor(18), "clBtnText"},
    ColorName{SystemColor(9), "clCaptionText"},
    ColorName{0x20000000, "clDefault"},
    ColorName{SystemColor(27), "clGradientActiveCaption"},
    ColorName{SystemColor(28), "clGradientInactiveCaption"},
    ColorName{SystemColor(17), "clGrayText"},
    ColorName{SystemColor(13), "clHighlight"},
    ColorName{SystemColor(14), "clHighlightText"},
    ColorName{SystemColor(26), "clHotLight"},
    ColorName{SystemColor(11), "clInactiveBorder"},
    ColorName{SystemColor(3), "clInactiveCaption"},
    ColorName{SystemColor(19), "clInactiveCaptionText"},
    ColorName{SystemColor(24), "clInfoBk"},
    ColorName{SystemColor(23), "clInfoText"},
    ColorName{SystemColor(4), "clMenu"},
    ColorName{SystemColor(30), "clMenuBar"},
    ColorName{SystemColor(29), "clMenuHighlight"},
    ColorName{SystemColor(7), "clMenuText"},
    ColorName{0x1FFFFFFF, "clNone"},
    ColorName{SystemColor(0), "clScrollBar"},
    ColorName{SystemColor(21), "cl3DDkShadow"},
    ColorName{SystemColor(22), "cl3DLight"},
    ColorName{SystemColor(5), "clWindow"},
    ColorName{SystemColor(6), "clWindowFrame"},
    ColorName{SystemColor(8), "clWindowText"},
};

[[noreturn]] void FontConversionFailed() { throw EConvertError("Invalid string to font conversion"); }
[[noreturn]] void WinPosConversionFailed() { throw EConvertError("Invalid string to winpos conversion"); }

// Removes and answers the text before the first comma of `rest` (the comma goes too); none: `fail`.
template <typename Fail>
String TakeField(String& rest, Fail fail) {
  const std::size_t comma = rest.find(',');
  if (comma == String::npos) fail();
  String field = rest.substr(0, comma);
  rest.erase(0, comma + 1);
  return field;
}

} // namespace

String TIniPlus::ColorToString(TColor color) {
  for (const ColorName& entry : kColorNames) {
    if (entry.color == color) return String(entry.name);
  }
  return "$" + IntToHex(color, 8);
}

TColor TIniPlus::StringToColor(const String& text) {
  for (const ColorName& entry : kColorNames) {
    if (SameText(entry.name, text)) return entry.color;
  }
  return StrToInt(text);
}

String TIniPlus::FontToString(const FontSetting& font) {
  const auto digit = [](bool on) { return on ? '1' : '0'; };
  return font.Name + "," + IntToStr(font.Size) + "," + digit(font.Bold) + digit(font.Italic) +
         digit(font.Underline) + digit(font.StrikeOut) + "," + ColorToString(font.Color);
}

void TIniPlus::StringToFont(const String& text, FontSetting& font) {
  String rest = text;
  font.Name = TakeField(rest, FontConversionFailed);
  font.Size = StrToInt(TakeField(rest, FontConversionFailed));
  if (rest.find(',') != 4) FontConversionFailed();
  font.Bold = rest[0] == '1';
  font.Italic = rest[1] == '1';
  font.Underline = rest[2] == '1';
  font.StrikeOut = rest[3] == '1';
  font.Color = StringToColor(rest.substr(5));
}

String TIniPlus::WinPosToString(const WindowBounds& bounds) {
  return IntToStr(bounds.Left) + "," + IntToStr(bounds.Top) + "," + IntToStr(bounds.Width) + "," +
         IntToStr(bounds.Height);
}

void TIniPlus::StringToWinPos(const String& text, WindowBounds& bounds) {
  String rest = text;
  bounds.Left = StrToInt(TakeField(rest, WinPosConversionFailed));
  bounds.Top = StrToInt(TakeField(rest, WinPosConversionFailed));
  bounds.Width = StrToInt(TakeField(rest, WinPosConversionFailed));
  bounds.Height = StrToInt(rest);
}

// Both readers put back a copy of the value they started from, so that even a value that could not be written
// back as text (a face name with a comma) survives a malformed read.
void TIniPlus::ReadFont(const String& section, const String& ident, FontSetting& font) const {
  const FontSetting before = font;
  try {
    StringToFont(ReadString(section, ident, FontToString(before)), font);
  } catch (const EConvertError&) {
    font = before;
  }
}

void TIniPlus::WriteFont(const String& section, const String& ident, const FontSetting& font) {
  WriteString(section, ident, FontToString(font));
}

void TIniPlus::ReadWinPos(const String& section, const String& ident, WindowBounds& bounds) const {
  const WindowBounds before = bounds;
  try {
    StringToWinPos(ReadString(section, ident, WinPosToString(before)), bounds);
  } catch (const EConvertError&) {
    bounds = before;
  }
}

void TIniPlus::WriteWinPos(const String& section, const String& ident, const WindowBounds& bounds) {
  WriteString(section, ident, WinPosToString(bounds));
}

} // namespace qv
