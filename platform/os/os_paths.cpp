/*
 * Supplies the separators as one-character texts and rewrites back slashes in place, so a name
 * keeps its length.
 */
#include "platform/os/os_paths.h"

#include <algorithm>

namespace qv {

String OSBackSlash() { return "/"; }
String OSForwardSlash() { return "/"; }
String OSColon() { return ":"; }
String OSExtSeparator() { return "."; }

void ConvertSlashes(String& name) { std::replace(name.begin(), name.end(), '\\', '/'); }

} // namespace qv
