// Path separators of the platform as the engine writes them. Every path the engine builds uses "/"; a back slash
// written by the system's rules stands for the platform separator and `ConvertSlashes` turns it into "/".
// Pure functions: any thread may call.
#pragma once

#include "platform/rtl/string_type.h"

namespace qv {

// The path separator ("/": the name is the engine's).
String OSBackSlash();
String OSForwardSlash();
// The drive separator (":"); paths on this platform have no drives.
String OSColon();
String OSExtSeparator();

// Turns every "\" of the name into "/".
void ConvertSlashes(String& name);

} // namespace qv
