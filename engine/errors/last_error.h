// The engine's last-error record and the routine through which every engine layer reports a failure.
//
// One record exists for the whole process: the code, the OS and socket errors of the raising thread at the moment of
// the raise, and seven context texts (server, user, database, table, field, index, free text), each cut to 255
// characters. `RaiseError` writes it and throws the error while holding the error-information lock, so the exception
// is built from its own raise even when several threads raise at once. The lock is recursive; every routine here
// may be called from any thread, also while the calling thread holds the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

inline constexpr std::size_t kMaxErrorContextLength = 255;
inline constexpr std::size_t kMaxErrorStringLength = 254;

// Records the error (code, the calling thread's socket and OS errors, the contexts) and throws ENOVRIXEngineError
// for it. Callers pass an empty text for each context their message does not show.
[[noreturn]] void RaiseError(std::uint16_t code, std::string_view server, std::string_view user,
                             std::string_view database, std::string_view table, std::string_view field,
                             std::string_view index, std::string_view text);

// The message of the code with its "%s" places filled from the record, cut to 254 characters. The contexts are
// inserted as plain text, never read as formats.
String GetErrorString(std::uint16_t code);
// 0 to 6: a context text of the record; 7: the OS error in decimal; 8: the socket error in decimal; else empty.
String GetErrorContext(int index);
// The code of the most recent raise in any thread (0 before the first).
std::uint16_t GetLastErrorNumber();

void LockErrorInformation();
void UnlockErrorInformation();
void AssignErrorContexts(std::uint16_t code, std::int32_t osError, std::int32_t socketError, std::string_view server,
                         std::string_view user, std::string_view database, std::string_view table,
                         std::string_view field, std::string_view index, std::string_view text);
void ClearErrorContexts();

} // namespace novrix
