// The ICU locale provider: serves every language identifier of the engine's language list (and the German phone-book
// sort order) through ICU collators, with text converted from the locale's ANSI code page to UTF-16.
//
// Each locale's collators and each code page's tables are built on first use and kept until the process ends; once
// built they are only read, so the provider may be used from any thread. Comparisons of a locale are stable for a
// given ICU version (index order in stored files depends on them). Case mapping is one character for one through the
// code page: a character whose other case the code page lacks stays as it is.
#pragma once

#include "platform/os/os_locale.h"

namespace qv {

// The process's ICU provider (the default `LocaleProvider`).
LocaleProvider& IcuLocales();

} // namespace qv
