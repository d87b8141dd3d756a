// Raising the framework's database error, `EDatabaseError`.
//
// With a component that has a name, the message is prefixed by "<Name>: "; without a component, or with an unnamed
// one, the message stands alone. Any thread.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/rtl/components.h"
#include "platform/rtl/format.h"

namespace qv {

[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// The message is Format(format, args).
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args,
                                   const TComponent* component = nullptr);

} // namespace qv
