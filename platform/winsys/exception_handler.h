// The application exception handler: where exceptions go that escape a handler run by the message loop (a window
// procedure, a timer, a thread call-over).
//
// One handler per process; the default writes the message to standard error (the forms layer installs one that
// shows a message box, tests install a recorder). `EAbort` is silent: it never reaches the handler. Installing and
// handling happen on the main (GUI) thread.
#pragma once

#include <exception>
#include <functional>

#include "platform/rtl/exceptions.h"

namespace qv {

using ExceptionHandler = std::function<void(const Exception&)>;

// Installs `handler` (empty: the default) and answers the previous one.
ExceptionHandler SetExceptionHandler(ExceptionHandler handler);

// Passes the exception to the handler; EAbort is dropped. An exception that is not an `Exception` reaches the
// handler as an `Exception` carrying its what() text. An exception thrown by the handler itself is discarded.
void HandleException(std::exception_ptr error);

} // namespace qv
