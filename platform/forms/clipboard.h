// The clipboard object: `Clipboard()` answers the process's one `TClipboard`, the framework's view of the window
// system's clipboard service (the in-process clipboard headless, the X selection under the X11 presenter).
//
// The object keeps no state of its own; every call goes to the service's current backend. Text is Windows-1252.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/rtl/string_type.h"

namespace qv {

// The clipboard formats the program knows; text is the only one it exchanges.
inline constexpr std::uint32_t CF_TEXT = 1;

class TClipboard {
public:
  // The clipboard's text; empty when it holds none.
  String AsText() const;
  void SetAsText(const String& text);
  bool HasFormat(std::uint32_t format) const;
  void Clear();
};

TClipboard& Clipboard();

} // namespace qv
