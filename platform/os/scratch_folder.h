// A fresh private folder under the system's temporary folder (mkdtemp, mode 0700), removed with everything in it
// when the object ends. For tools and tests that need a place of their own. One thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class TScratchFolder {
public:
  // The folder is named PREFIX-XXXXXX; its path is canonical (no links). Throws EOSError when it cannot be made.
  explicit TScratchFolder(std::string_view prefix);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  // The folder, without a trailing "/".
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

} // namespace qv
