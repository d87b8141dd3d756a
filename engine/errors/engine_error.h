// The exception that carries every engine failure out of the engine, and the one routine that throws it.
//
// An ENOVRIXEngineError is a plain value (copyable, owning its texts). It is built from the engine's last-error
// record: its code, the OS and socket errors and the seven context texts, with the message
// "NOVRIX Engine Error # <code> <message of the code>". Any thread may build or throw one; `RaiseError` holds the
// error-information lock while it does, so the record read is the one it wrote.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class ENOVRIXEngineError : public qv::EDatabaseError {
public:
  // Reads the last-error record for `code`.
  explicit ENOVRIXEngineError(std::uint16_t code);

  std::uint16_t EngineCode() const noexcept { return engineCode_; }
  std::uint16_t ErrorCode() const noexcept { return engineCode_; }
  std::int32_t OSErrorCode() const noexcept { return osErrorCode_; }
  std::int32_t SocketErrorCode() const noexcept { return socketErrorCode_; }
  const String& ServerContext() const noexcept { return serverContext_; }
  const String& UserContext() const noexcept { return userContext_; }
  const String& DatabaseContext() const noexcept { return databaseContext_; }
  const String& TableContext() const noexcept { return tableContext_; }
  const String& FieldContext() const noexcept { return fieldContext_; }
  const String& IndexContext() const noexcept { return indexContext_; }
  const String& TextContext() const noexcept { return textContext_; }

private:
  std::uint16_t engineCode_;
  std::int32_t osErrorCode_;
  std::int32_t socketErrorCode_;
  String serverContext_;
  String userContext_;
  String databaseContext_;
  String tableContext_;
  String fieldContext_;
  String indexContext_;
  String textContext_;
};

// Throws ENOVRIXEngineError for the low 16 bits of `code` with the contexts the last-error record holds now.
[[noreturn]] void DbiError(std::int32_t code);

// The code of an engine error; NOVRIX_OSUNKNOWN for any other exception.
std::uint16_t ConvertExceptionToStatus(const std::exception& e);

} // namespace novrix
