/*
 * Chooses the program's folders from the caller's wish, the environment and what stands on disk.
 * BinaryFolder gives the starting point that ResolveProgramHome and ProgramDataFolder take as an
 * argument. Those two only look; FolderProblem alone creates anything, so a chosen home need not
 * exist until it has run. The disk queries take an error code, so a look that fails counts as "not
 * there" instead of throwing.
 */
#include "app/shell/program_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qv {

namespace fs = std::filesystem;

std::string UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/quorvel";
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and the password database is asked instead; with no entry there
  // either, the result starts at the root.
  std::string base = home && home[0] ? home : "";
  if (base.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid())) base = entry->pw_dir;
  }
  return base + "/.local/share/quorvel";
}

TProgramHome ResolveProgramHome(const std::string& given, const std::string& binaryFolder) {
  if (!given.empty()) return {given, TProgramHomeKind::Given};
  std::error_code ignored;
  if (fs::is_regular_file(fs::path(binaryFolder) / "quorvel.ini", ignored)) {
    return {binaryFolder, TProgramHomeKind::Portable};
  }
  return {UserDataFolder(), TProgramHomeKind::User};
}

namespace {

// The system's text for an error number, its first letter in lower case ("permission denied").
std::string ErrorText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The first part of the path, from its root, that exists and is not a folder; empty when there is none.
fs::path FirstNonFolder(const fs::path& folder) {
  fs::path part;
  for (const fs::path& name : folder) {
    // For /a/b/c with a file at /a/b, the parts tried are /, /a and /a/b, which is returned.
    part /= name;
    std::error_code ignored;
    const fs::file_status status = fs::status(part, ignored);
    if (fs::exists(status) && !fs::is_directory(status)) return part;
  }
  return {};
}

} // namespace

std::string FolderProblem(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  std::error_code ignored;
  if (!error && fs::is_directory(folder, ignored)) {
    // Making entries in a folder takes both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
    return "The folder '" + folder + "' cannot be written: " + ErrorText(errno);
  }
  // Made absolute so that the walk starts at the root even for a relative name.
  const fs::path file = FirstNonFolder(fs::absolute(folder, ignored));
  const std::string cause = !file.empty() ? "'" + file.string() + "' is a file" : ErrorText(error.value());
  return "The folder '" + folder + "' cannot be created: " + cause;
}

std::string BinaryFolder() {
  std::error_code error;
  const fs::path binary = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : binary.parent_path().string();
}

std::string ProgramDataFolder(const std::string& binaryFolder) {
  std::error_code ignored;
  if (fs::is_directory(fs::path(binaryFolder) / "sounds", ignored)) return binaryFolder;
  // From /usr/bin this gives /usr/share/quorvel, worked out on the text alone.
  const fs::path installed = (fs::path(binaryFolder) / "../share/quorvel").lexically_normal();
  if (fs::is_directory(installed / "sounds", ignored)) return installed.string();
  return binaryFolder;
}

} // namespace qv
