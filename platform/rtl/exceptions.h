// The run-time library's exception classes.
//
// Every failure in the system is an exception derived from `Exception`, which carries a message text in the ANSI
// code page. `EAbort` is the silent exception: handlers that report errors to the user ignore it. The classes are
// plain values: copyable, owning their message, and safe to throw from any thread.
#pragma once

#include <exception>
#include "platform/rtl/string_type.h"

namespace qv {


class Exception : public std::exception {
public:
  explicit Exception(String message) : message_(std::move(message)) {}
  const String& Message() const noexcept { return message_; }
  void SetMessage(String message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  String message_;
};

#define QV_DECLARE_EXCEPTION(Name, Base)                                                                      \
  class Name : public Base {                                                                                  \
  public:                                                                                                     \
    using Base::Base;                                                                                         \
  }

QV_DECLARE_EXCEPTION(EAbort, Exception);
QV_DECLARE_EXCEPTION(EConvertError, Exception);
QV_DECLARE_EXCEPTION(EListError, Exception);
QV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QV_DECLARE_EXCEPTION(EInvalidArgument, Exception);
// An object is not of the class a cast asked for.
QV_DECLARE_EXCEPTION(EInvalidCast, Exception);
QV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
QV_DECLARE_EXCEPTION(EVariantError, Exception);
QV_DECLARE_EXCEPTION(EThread, Exception);
QV_DECLARE_EXCEPTION(EStreamError, Exception);
QV_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QV_DECLARE_EXCEPTION(EReadError, EStreamError);
QV_DECLARE_EXCEPTION(EWriteError, EStreamError);
QV_DECLARE_EXCEPTION(EOSError, Exception);
QV_DECLARE_EXCEPTION(EDatabaseError, Exception);
// A text that does not fit an edit mask.
QV_DECLARE_EXCEPTION(EDBEditError, Exception);
QV_DECLARE_EXCEPTION(EComponentError, Exception);
QV_DECLARE_EXCEPTION(EMathError, Exception);
QV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
QV_DECLARE_EXCEPTION(EZeroDivide, EMathError);
QV_DECLARE_EXCEPTION(EOverflow, EMathError);

// Raises EAbort with an empty message: the silent exception.
[[noreturn]] void Abort();

} // namespace qv
