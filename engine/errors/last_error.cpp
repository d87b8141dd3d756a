/*
 * Keeps one last-error record behind a recursive mutex, fills it when an error is raised and
 * renders message texts from it. A raise takes the lock, stores the code, both error numbers and
 * the cut contexts, then lets DbiError throw while the lock is still held. Rendering looks the
 * code up in the error table and reads the contexts back from the record, so a message shows the
 * values of the latest write.
 */
#include "engine/errors/last_error.h"

#include <array>
#include <mutex>
#include <string>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "platform/os/os_errors.h"

namespace novrix {

namespace {

struct LastErrorRecord {
  std::uint16_t code = 0;
  std::int32_t osError = 0;
  std::int32_t socketError = 0;
  // Slots follow ErrorContext, Server 0 to Text 6, since GetErrorString passes the enumerator's
  // value as the index; OSError, 7, lies past the array.
  std::array<String, 7> contexts;
};

std::recursive_mutex& ErrorLock() {
  // Built on the first call, so a raise during static initialization already finds a working lock.
  static std::recursive_mutex lock;
  return lock;
}

LastErrorRecord& Record() {
  static LastErrorRecord record;
  return record;
}

String Cut(std::string_view text, std::size_t length) { return String(text.substr(0, length)); }

} // namespace

void RaiseError(std::uint16_t code, std::string_view server, std::string_view user, std::string_view database,
                std::string_view table, std::string_view field, std::string_view index, std::string_view text) {
  std::lock_guard lock(ErrorLock());
  ClearErrorContexts();
  const int socketError = qv::OSLastSocketError();
  const int osError = qv::OSLastError();
  AssignErrorContexts(code, osError, socketError, server, user, database, table, field, index, text);
  DbiError(code);
}

String GetErrorString(std::uint16_t code) {
  std::lock_guard lock(ErrorLock());
  const ErrorEntry* entry = FindErrorEntry(code);
  if (entry == nullptr || entry->message == nullptr) return kUnknownErrorMessage;
  const std::string_view message = entry->message;
  String text;
  std::size_t fill = 0;
  std::size_t pos = 0;
  for (std::size_t place = message.find("%s"); place != std::string_view::npos; place = message.find("%s", pos)) {
    text.append(message.substr(pos, place - pos));
    // A place with no fill left is dropped from the text.
    if (fill < entry->fills.size()) text += GetErrorContext(static_cast<int>(entry->fills[fill++]));
    pos = place + 2;
  }
  text.append(message.substr(pos));
  // One context may hold 255 characters, so the filled text can exceed the limit.
  return Cut(text, kMaxErrorStringLength);
}

String GetErrorContext(int index) {
  std::lock_guard lock(ErrorLock());
  const LastErrorRecord& record = Record();
  if (index >= 0 && index < static_cast<int>(record.contexts.size())) return record.contexts[index];
  if (index == 7) return std::to_string(record.osError);
  if (index == 8) return std::to_string(record.socketError);
  return String();
}

std::uint16_t GetLastErrorNumber() {
  std::lock_guard lock(ErrorLock());
  return Record().code;
}

// Each call needs one matching unlock on the same thread.
void LockErrorInformation() { ErrorLock().lock(); }

void UnlockErrorInformation() { ErrorLock().unlock(); }

void AssignErrorContexts(std::uint16_t code, std::int32_t osError, std::int32_t socketError, std::string_view server,
                         std::string_view user, std::string_view database, std::string_view table,
                         std::string_view field, std::string_view index, std::string_view text) {
  std::lock_guard lock(ErrorLock());
  LastErrorRecord& record = Record();
  record.code = code;
  record.osError = osError;
  record.socketError = socketError;
  const std::array<std::string_view, 7> contexts = {server, user, database, table, field, index, text};
  for (std::size_t i = 0; i < contexts.size(); ++i) record.contexts[i] = Cut(contexts[i], kMaxErrorContextLength);
}

void ClearErrorContexts() {
  std::lock_guard lock(ErrorLock());
  Record() = LastErrorRecord{};
}

} // namespace novrix
