#include "platform/rtl/exceptions.h"

namespace qv {

void Abort() { throw EAbort(""); }

} // namespace qv
