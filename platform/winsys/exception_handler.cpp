/*
 * Keeps the process's one exception handler and turns whatever was thrown into a call of it.
 */
#include "platform/winsys/exception_handler.h"

#include <cstdio>
#include <utility>

namespace qv {
namespace {

void WriteToStandardError(const Exception& error) {
  std::fprintf(stderr, "%s\n", error.Message().c_str());
}

ExceptionHandler& Installed() {
  static ExceptionHandler handler = WriteToStandardError;
  return handler;
}

} // namespace

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
  if (!handler) handler = WriteToStandardError;
  return std::exchange(Installed(), std::move(handler));
}

void HandleException(std::exception_ptr error) {
  if (!error) return;
  // The handler is copied, so one that installs another does not destroy itself while running.
  const ExceptionHandler handler = Installed();
  try {
    try {
      // Rethrowing lets the catch clauses sort by type; EAbort comes first so that no wider clause
      // passes it on.
      std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const Exception& e) {
      handler(e);
    } catch (const std::exception& e) {
      handler(Exception(e.what()));
    } catch (...) {
      handler(Exception("Unknown exception"));
    }
  } catch (...) {
    // A failing handler must not take the loop down.
  }
}

} // namespace qv
