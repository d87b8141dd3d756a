// `String`: 8-bit text in Windows-1252, the ANSI code page of every string in the system. Conversion to UTF-8
// happens only at the edges (file names given to the OS, display, clipboard, terminal); see cp1252.h.
#pragma once

#include <string>

namespace qv {

using String = std::string;

} // namespace qv
