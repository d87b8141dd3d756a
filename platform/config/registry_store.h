// The registry's hierarchical stores: a tree of keys holding typed values, one tree per root, kept in memory
// (tests) or in one file per root under the user's configuration folder (the file format is described in
// docs/registry-store.md).
//
// Key and value names compare without case and keep the case they were created with; key names are never empty
// and never contain "\". Every stored tree is one the file reader accepts: a change that would nest keys deeper
// than kMaxKeyDepth or break the naming rules is refused whole. A store is shared (std::shared_ptr) by the
// TRegistry objects that use it; any thread may call it (each store locks itself). The file store re-reads a
// root's file when it changed on disk, and makes each change under an exclusive lock on "<root>.lock", on the
// newest file, saving it atomically, so two processes never lose each other's writes; a change waits for another
// process's lock at most kFileLockWaitMs (file_lock.h) of the process clock and then raises ERegistryException.
// A file that cannot be decoded, or from which keys or values breaking the rules were left out, is copied aside
// as "<root>.reg.damaged" at the next change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/atomic_file.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_type.h"

namespace qv {

QV_DECLARE_EXCEPTION(ERegistryException, Exception);

using HKEY = std::uintptr_t;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;

// Stored value types, with the platform's numbers.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

struct RegValue {
  String name;
  std::uint32_t type = REG_NONE;
  std::string data;
  bool operator==(const RegValue&) const = default;
};

struct RegKey {
  String name;
  std::vector<RegValue> values;
  std::vector<RegKey> subkeys;
  bool operator==(const RegKey&) const = default;

  const RegKey* FindSubkey(std::string_view subkey) const;
  RegKey* FindSubkey(std::string_view subkey);
  const RegValue* FindValue(std::string_view value) const;
  RegValue* FindValue(std::string_view value);
};

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr int kMaxKeyDepth = 512;

// Whether the file reader accepts the tree whole: keys nest at most kMaxKeyDepth levels below the root, key names
// are 1 to kMaxKeyNameLength bytes without "\", value names at most kMaxValueNameLength bytes, and no two
// subkeys or values of one key have names equal without case.
bool StorableRegistryTree(const RegKey& root);

// The file image of a storable tree.
std::string EncodeRegistryTree(const RegKey& root);
// The checksum that ends a file image: CRC-32 (as zlib's crc32) of every byte before it.
std::uint32_t RegistryChecksum(std::string_view bytes);

struct DecodedRegistryTree {
  RegKey root;
  // Keys (each with everything below it) and values left out because they break the rules above.
  std::size_t skipped = 0;
};
// Reads a file image in time linear in its size. Answers nothing for bytes that are not a whole image with a
// matching checksum and consistent counts and lengths; a key or value that merely breaks the naming or depth
// rules is left out and the rest kept.
std::optional<DecodedRegistryTree> DecodeRegistryTree(std::string_view bytes);

class RegistryStore {
public:
  virtual ~RegistryStore() = default;
  // Calls `read` with the tree of `root` (an empty key when nothing is stored or the root is unknown).
  virtual void Read(HKEY root, const std::function<void(const RegKey&)>& read) = 0;
  // Calls `change` with the newest tree of `root`; when it answers true the changed tree is kept. Answers false
  // when the change could not be stored (unknown root, a tree that is not storable, file not written); the
  // stored tree is then unchanged. The file store raises ERegistryException when another process kept the
  // store's lock for the whole wait.
  virtual bool Update(HKEY root, const std::function<bool(RegKey&)>& change) = 0;
};

class MemoryRegistryStore final : public RegistryStore {
public:
  void Read(HKEY root, const std::function<void(const RegKey&)>& read) override;
  bool Update(HKEY root, const std::function<bool(RegKey&)>& change) override;

private:
  std::mutex mutex_;
  std::map<HKEY, RegKey> roots_;
};

class FileRegistryStore final : public RegistryStore {
public:
  // `folder` is created (with its parents) at the first change.
  explicit FileRegistryStore(std::string folder);
  void Read(HKEY root, const std::function<void(const RegKey&)>& read) override;
  bool Update(HKEY root, const std::function<bool(RegKey&)>& change) override;

  // The file that holds `root`, or "" for an unknown root.
  std::string FileOf(HKEY root) const;

private:
  struct Cached {
    bool loaded = false;
    std::optional<FileStamp> stamp;
    RegKey tree;
    // The file was not read whole (undecodable, or keys left out): its bytes are kept aside before a change.
    bool damaged = false;
    std::string damagedBytes;
    // The file exists but could not be read (or is no regular file): it reads as empty and is never replaced.
    bool unreadable = false;
  };
  void Refresh(Cached& cached, const std::string& path);

  std::string folder_;
  std::mutex mutex_;
  std::map<HKEY, Cached> cache_;
};

// $XDG_CONFIG_HOME/quorvel when that variable holds an absolute path, else ~/.config/quorvel.
std::string DefaultRegistryFolder();

// The store new TRegistry objects use: a FileRegistryStore on DefaultRegistryFolder() unless one was installed.
std::shared_ptr<RegistryStore> GetRegistryStore();
// Installs `store` (null: back to the default) and answers the previous one. Do it before other threads use it.
std::shared_ptr<RegistryStore> SetRegistryStore(std::shared_ptr<RegistryStore> store);

} // namespace qv
