/*
 * Turns the engine's last-error record into an exception. The constructor copies the numbers and
 * texts through separate GetErrorContext calls, so DbiError holds the error-information lock
 * around it to keep them from one raise.
 */
#include "engine/errors/engine_error.h"

#include <charconv>
#include <string>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {

namespace {

// from_chars leaves the value alone when it finds no number, so an empty context gives 0.
std::int32_t ToInteger(const String& text) {
  std::int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

} // namespace

ENOVRIXEngineError::ENOVRIXEngineError(std::uint16_t code)
    : qv::EDatabaseError(String()),
      engineCode_(code),
      osErrorCode_(ToInteger(GetErrorContext(7))),
      socketErrorCode_(ToInteger(GetErrorContext(8))),
      serverContext_(GetErrorContext(0)),
      userContext_(GetErrorContext(1)),
      databaseContext_(GetErrorContext(2)),
      tableContext_(GetErrorContext(3)),
      fieldContext_(GetErrorContext(4)),
      indexContext_(GetErrorContext(5)),
      textContext_(GetErrorContext(6)) {
  SetMessage("NOVRIX Engine Error # " + std::to_string(code) + " " + GetErrorString(code));
}

void DbiError(std::int32_t code) {
  // Built under the error-information lock, so that the contexts it copies belong to one raise.
  auto error = [code] {
    struct Guard {
      Guard() { LockErrorInformation(); }
      ~Guard() { UnlockErrorInformation(); }
    } guard;
    // The result is built before the guard unlocks, and the throw comes after, so no handler runs
    // with the lock held.
    return ENOVRIXEngineError(static_cast<std::uint16_t>(code & 0xFFFF));
  }();
  throw error;
}

std::uint16_t ConvertExceptionToStatus(const std::exception& e) {
  if (const auto* engineError = dynamic_cast<const ENOVRIXEngineError*>(&e)) return engineError->EngineCode();
  return NOVRIX_OSUNKNOWN;
}

} // namespace novrix
