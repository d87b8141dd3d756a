/*
 * Converts fonts, colours and window bounds to comma-separated text and back, so that each fits in
 * one settings value. The parsers cut fields off the front of a copy of the text and apply each
 * one at once, so an error can leave their target half changed. The readers make up for that: they
 * copy the target first, offer its own text as the default for a missing key, and put the copy
 * back when a conversion fails. Writers and parsers must agree on field order and on the colour
 * table.
 */
#include "app/settings/ini_plus.h"

#include <array>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace qv {

namespace {

// A row of the table that is searched by colour when writing and by name when reading.
struct ColorName {
  TColor color;
  std::string_view name;
};

constexpr int kMaxFontSize = 32767;  // points; larger sizes would not even fit a font's pixel height

// The colour identifiers in the order a value is looked up (the first name of a colour is the one written).
constexpr std::array kColorNames{
    ColorName{clBlack, "clBlack"},
    ColorName{clMaroon, "clMaroon"},
    ColorName{clGreen, "clGreen"},
    ColorName{clOlive, "clOlive"},
    ColorName{clNavy, "clNavy"},
    ColorName{clPurple, "clPurple"},
    ColorName{clTeal, "clTeal"},
    ColorName{clGray, "clGray"},
    ColorName{clSilver, "clSilver"},
    ColorName{clRed, "clRed"},
    ColorName{clLime, "clLime"},
    ColorName{clYellow, "clYellow"},
    ColorName{clBlue, "clBlue"},
    ColorName{clFuchsia, "clFuchsia"},
    ColorName{clAqua, "clAqua"},
    ColorName{clWhite, "clWhite"},
    ColorName{0xC0DCC0, "clMoneyGreen"},
    ColorName{0xF0CAA6, "clSkyBlue"},
    ColorName{0xF0FBFF, "clCream"},
    ColorName{0xA4A0A0, "clMedGray"},
    ColorName{SystemColor(COLOR_ACTIVEBORDER), "clActiveBorder"},
    ColorName{clActiveCaption, "clActiveCaption"},
    ColorName{SystemColor(COLOR_APPWORKSPACE), "clAppWorkSpace"},
    ColorName{clBackground, "clBackground"},
    ColorName{clBtnFace, "clBtnFace"},
    ColorName{clBtnHighlight, "clBtnHighlight"},
    ColorName{clBtnShadow, "clBtnShadow"},
    ColorName{clBtnText, "clBtnText"},
    ColorName{clCaptionText, "clCaptionText"},
    ColorName{clDefault, "clDefault"},
    ColorName{SystemColor(COLOR_GRADIENTACTIVECAPTION), "clGradientActiveCaption"},
    ColorName{SystemColor(COLOR_GRADIENTINACTIVECAPTION), "clGradientInactiveCaption"},
    ColorName{clGrayText, "clGrayText"},
    ColorName{clHighlight, "clHighlight"},
    ColorName{clHighlightText, "clHighlightText"},
    ColorName{SystemColor(COLOR_HOTLIGHT), "clHotLight"},
    ColorName{SystemColor(COLOR_INACTIVEBORDER), "clInactiveBorder"},
    ColorName{clInactiveCaption, "clInactiveCaption"},
    ColorName{clInactiveCaptionText, "clInactiveCaptionText"},
    ColorName{clInfoBk, "clInfoBk"},
    ColorName{clInfoText, "clInfoText"},
    ColorName{clMenu, "clMenu"},
    ColorName{SystemColor(COLOR_MENUBAR), "clMenuBar"},
    ColorName{SystemColor(COLOR_MENUHILIGHT), "clMenuHighlight"},
    ColorName{clMenuText, "clMenuText"},
    ColorName{clNone, "clNone"},
    ColorName{clScrollBar, "clScrollBar"},
    ColorName{cl3DDkShadow, "cl3DDkShadow"},
    ColorName{cl3DLight, "cl3DLight"},
    ColorName{clWindow, "clWindow"},
    ColorName{clWindowFrame, "clWindowFrame"},
    ColorName{clWindowText, "clWindowText"},
};

// TakeField depends on these two never returning: after calling its fail argument it uses the
// comma position without a further check.
[[noreturn]] void FontConversionFailed() { throw EConvertError("Invalid string to font conversion"); }
[[noreturn]] void WinPosConversionFailed() { throw EConvertError("Invalid string to winpos conversion"); }

// Removes and answers the text before the first comma of `rest` (the comma goes too); none: `fail`.
template <typename Fail>
String TakeField(String& rest, Fail fail) {
  const std::size_t comma = rest.find(',');
  if (comma == String::npos) fail();
  // From "Arial,24,1000,clBlack" this takes "Arial" and leaves "24,1000,clBlack". A leading comma
  // gives an empty field, which is not an error here; a number parser rejects it later.
  String field = rest.substr(0, comma);
  rest.erase(0, comma + 1);
  return field;
}

} // namespace

String TIniPlus::ColorToString(TColor color) {
  for (const ColorName& entry : kColorNames) {
    if (entry.color == color) return String(entry.name);
  }
  // A colour without a name, such as 0x123456, becomes "$00123456", a form that StringToColor
  // reads back through StrToInt.
  return "$" + IntToHex(color, 8);
}

TColor TIniPlus::StringToColor(const String& text) {
  for (const ColorName& entry : kColorNames) {
    if (SameText(entry.name, text)) return entry.color;
  }
  // No identifier matched, so the text has to be a number. The EConvertError raised for anything
  // else is what ReadFont catches.
  return StrToInt(text);
}

String TIniPlus::FontToString(const TFont& font) {
  const TFontStyles style = font.Style();
  // Gives a char, which the + below appends to the string built so far. A font that is bold and
  // nothing else yields "1000".
  const auto digit = [style](TFontStyle flag) { return HasStyle(style, flag) ? '1' : '0'; };
  return font.Name() + "," + IntToStr(font.Size()) + "," + digit(TFontStyle::fsBold) + digit(TFontStyle::fsItalic) +
         digit(TFontStyle::fsUnderline) + digit(TFontStyle::fsStrikeOut) + "," + ColorToString(font.Color());
}

void TIniPlus::StringToFont(const String& text, TFont& font) {
  String rest = text;
  font.SetName(TakeField(rest, FontConversionFailed));
  const int size = StrToInt(TakeField(rest, FontConversionFailed));
  // Checked before SetSize so that an extreme size never reaches the font; the face has already
  // been changed by then. Negative sizes within the limit are accepted.
  if (size < -kMaxFontSize || size > kMaxFontSize) FontConversionFailed();
  font.SetSize(size);
  // What is left must look like "1000,clWindowText", with its comma at index 4. This also rejects
  // text with no comma, and it guarantees that the digit reads and the substr(5) below stay inside
  // the string.
  if (rest.find(',') != 4) FontConversionFailed();
  TFontStyles style = 0;
  // Must keep the order in which FontToString writes the digits.
  const TFontStyle flags[] = {TFontStyle::fsBold, TFontStyle::fsItalic, TFontStyle::fsUnderline,
                              TFontStyle::fsStrikeOut};
  for (std::size_t i = 0; i < 4; ++i) {
    // Any character other than "1" counts as off, not just "0".
    if (rest[i] == '1') style |= static_cast<TFontStyles>(flags[i]);
  }
  font.SetStyle(style);
  // The colour is everything after the four digits and their comma. If it is empty, StrToInt
  // raises the error.
  font.SetColor(StringToColor(rest.substr(5)));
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
  // The last field takes all remaining text, so a fifth field is an error: "1,2,3,4,5" leaves
  // "4,5", which is not an integer.
  bounds.Height = StrToInt(rest);
}

// Both readers put back a copy of the value they started from, so that even a value that could not be written
// back as text (a face name with a comma) survives a malformed read.
void TIniPlus::ReadFont(const String& section, const String& ident, TFont& font) const {
  TFont before;
  before.Assign(font);
  try {
    // With no stored value this parses the font's own text, so a missing key and a present one
    // take the same path.
    StringToFont(ReadString(section, ident, FontToString(before)), font);
  } catch (const EConvertError&) {
    // Undoes the parts StringToFont applied before it failed, for instance a new face followed by
    // a bad size. Exceptions of other types go on to the caller.
    font.Assign(before);
  }
}

void TIniPlus::WriteFont(const String& section, const String& ident, const TFont& font) {
  WriteString(section, ident, FontToString(font));
}

void TIniPlus::ReadWinPos(const String& section, const String& ident, WindowBounds& bounds) const {
  const WindowBounds before = bounds;
  try {
    StringToWinPos(ReadString(section, ident, WinPosToString(before)), bounds);
  } catch (const EConvertError&) {
    // Left and Top may already be overwritten when Width fails, so all four values are put back
    // together.
    bounds = before;
  }
}

void TIniPlus::WriteWinPos(const String& section, const String& ident, const WindowBounds& bounds) {
  WriteString(section, ident, WinPosToString(bounds));
}

} // namespace qv
