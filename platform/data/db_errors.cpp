/*
 * Both functions end by throwing EDatabaseError; the formatting one builds its text first and
 * leaves the choice of prefix to the plain one.
 */
#include "platform/data/db_errors.h"

#include "platform/rtl/exceptions.h"

namespace qv {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + String(message));
  }
  throw EDatabaseError(String(message));
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args, const TComponent* component) {
  DatabaseError(Format(format, args), component);
}

} // namespace qv
