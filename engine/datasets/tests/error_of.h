// The message of the database error an action raises, for tests that compare messages.
#pragma once

#include "platform/rtl/exceptions.h"

namespace novrix::testing {

template <class Action>
qv::String ErrorOf(Action action) {
  try {
    action();
  } catch (const qv::EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

} // namespace novrix::testing
