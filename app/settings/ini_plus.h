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
// Fonts keep the system's own face names; mapping them to installed fonts is the drawing layer's business. Fonts
// and bounds belong to the caller. Objects are used by one thread at a time (the settings
// object's, the main thread); the file itself behaves as TIniFile says.
#pragma once

#include "platform/canvas/color.h"
#include "platform/canvas/graphics.h"
#include "platform/config/inifile.h"
#include "platform/rtl/string_type.h"

namespace qv {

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

  static String FontToString(const TFont& font);
  // Applies a font value part by part; raises EConvertError "Invalid string to font conversion" for a missing
  // comma, a misplaced style field or a size beyond 32767 points, and the integer-conversion EConvertError for a
  // size or colour that is not a number. Parts applied before the failure stay applied.
  static void StringToFont(const String& text, TFont& font);
  static String WinPosToString(const WindowBounds& bounds);
  // Applies a position value part by part; raises EConvertError "Invalid string to winpos conversion" for a
  // missing comma and the integer-conversion EConvertError for a part that is not an integer. Parts applied before
  // the failure stay applied.
  static void StringToWinPos(const String& text, WindowBounds& bounds);

  // A missing or malformed value leaves the font (the bounds) unchanged.
  void ReadFont(const String& section, const String& ident, TFont& font) const;
  void WriteFont(const String& section, const String& ident, const TFont& font);
  void ReadWinPos(const String& section, const String& ident, WindowBounds& bounds) const;
  void WriteWinPos(const String& section, const String& ident, const WindowBounds& bounds);

  // A colour's identifier, or "$" and eight hexadecimal digits when it has none; and back (identifiers compare
  // without case; other text must be a decimal or "$"/"0x" hexadecimal integer, else EConvertError).
  static String ColorToString(TColor color);
  static TColor StringToColor(const String& text);
};

} // namespace qv
