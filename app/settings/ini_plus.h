// TIniPlus: the settings file class. A TIniFile that also stores a font and a window's bounds, each as one text
// value:
//
//   font             "<face>,<size>,<bold><italic><underline><strikeout>,<colour>"   e.g. Arial,24,1000,clWindowText
//   window position  "<left>,<top>,<width>,<height>"                                 e.g. -4,-4,1032,776
//
// The four style digits are "1" or "0" and stand together; the colour is a colour identifier ("clWindowText",
// "clBlack", ...) or "$" and eight hexadecimal digits. Reading a font or a position never lets a malformed value
// through: the font or the bounds keep exactly what they held before the read.
//
// Fonts and bounds are plain values owned by the caller. Objects are used by one thread at a time (the settings
// object's, the main thread); the file itself behaves as TIniFile says.
#pragma once

#include <cstdint>

#include "platform/config/inifile.h"
#include "platform/rtl/string_type.h"

namespace qv {

// A colour: 0x00BBGGRR, or 0x80000000 + index for a colour of the system's scheme.
using TColor = std::int32_t;

// A font as the settings keep it: face name, size in points, style and colour. Faces are the system's own names;
// mapping them to installed fonts is the drawing layer's business.
struct FontSetting {
  String Name = "MS Sans Serif";
  int Size = 8;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = static_cast<TColor>(0x80000008);  // the system's window-text colour (clWindowText)
  bool operator==(const FontSetting&) const = default;
};

// A window's bounds in pixels.
struct WindowBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const WindowBounds&) const = default;
};

class TIniPlus : public TIniFile {
public:
  using TIniFile::TIniFile;

  static String FontToString(const FontSetting& font);
  // Applies a font value part by part; raises EConvertError "Invalid string to font conversion" for a missing
  // comma or a misplaced style field, and the integer-conversion EConvertError for a size or colour that is not
  // a number. Parts applied before the failure stay applied.
  static void StringToFont(const String& text, FontSetting& font);
  static String WinPosToString(const WindowBounds& bounds);
  // Applies a position value part by part; raises EConvertError "Invalid string to winpos conversion" for a
  // missing comma and the integer-conversion EConvertError for a part that is not an integer. Parts applied before
  // the failure stay applied.
  static void StringToWinPos(const String& text, WindowBounds& bounds);

  // A missing or malformed value leaves the font (the bounds) unchanged.
  void ReadFont(const String& section, const String& ident, FontSetting& font) const;
  void WriteFont(const String& section, const String& ident, const FontSetting& font);
  void ReadWinPos(const String& section, const String& ident, WindowBounds& bounds) const;
  void WriteWinPos(const String& section, const String& ident, const WindowBounds& bounds);

  // A colour's identifier, or "$" and eight hexadecimal digits when it has none; and back (identifiers compare
  // without case; other text must be a decimal or "$"/"0x" hexadecimal integer, else EConvertError).
  static String ColorToString(TColor color);
  static TColor StringToColor(const String& text);
};

} // namespace qv
