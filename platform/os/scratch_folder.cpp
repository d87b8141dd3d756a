/*
 * Creates a uniquely named folder in the constructor and deletes it in the destructor, where
 * removal errors are dropped.
 */
#include "platform/os/scratch_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/rtl/exceptions.h"

namespace qv {

TScratchFolder::TScratchFolder(std::string_view prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw EOSError("cannot create a temporary folder: " + std::string(std::strerror(errno)));
  }
  // Resolving links needs an existing folder, so this follows mkdtemp; if it fails, the path as
  // created is kept.
  path_ = std::filesystem::canonical(pattern, error).string();
  if (error) path_ = pattern;
}

TScratchFolder::~TScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace qv
