// A test helper: the message of the exception an action raises, so that a table of cases can compare messages.
#pragma once

#include "platform/rtl/string_type.h"

namespace qv::testing {

// Runs `action` and gives the message of the `E` it raises, or "no error" when it raises nothing. Any other
// exception passes through to fail the test.
template <typename E, typename Action>
String RaisedMessage(const Action& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return "no error";
}

} // namespace qv::testing
