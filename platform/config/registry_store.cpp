// Implements the registry store file of docs/registry-store.md.
#include "platform/config/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/rtl/strings.h"

namespace qv {
namespace {

constexpr std::string_view kMagic{"QVREG01\n", 8};
constexpr mode_t kFileMode = 0600;

template <typename Items>
auto FindNamed(Items& items, std::string_view name) -> decltype(&items.front()) {
  for (auto& item : items) {
    if (AnsiSameText(item.name, name)) return &item;
  }
  return nullptr;
}

// --- encoding ---------------------------------------------------------------------------------------------

std::uint32_t Crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char byte : bytes) crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

void EncodeKey(std::string& out, const RegKey& key) {
  PutBytes(out, key.name);
  PutU32(out, static_cast<std::uint32_t>(key.values.size()));
  for (const RegValue& value : key.values) {
    PutBytes(out, value.name);
    PutU32(out, value.type);
    PutBytes(out, value.data);
  }
  PutU32(out, static_cast<std::uint32_t>(key.subkeys.size()));
  for (const RegKey& subkey : key.subkeys) EncodeKey(out, subkey);
}

// A bounds-checked reader over untrusted bytes.
class Reader {
public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t& value) {
    if (bytes_.size() < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
    bytes_.remove_prefix(4);
    return true;
  }
  bool Bytes(std::string& out, std::size_t limit) {
    std::uint32_t length = 0;
    if (!U32(length) || length > limit || length > bytes_.size()) return false;
    out.assign(bytes_.substr(0, length));
    bytes_.remove_prefix(length);
    return true;
  }
  std::size_t Remaining() const { return bytes_.size(); }

private:
  std::string_view bytes_;
};

// The smallest encoded value and key, to bound counts by the bytes left.
constexpr std::size_t kMinValueBytes = 12;
constexpr std::size_t kMinKeyBytes = 12;

bool DecodeKey(Reader& in, RegKey& key, int depth) {
  if (depth > kMaxKeyDepth) return false;
  if (!in.Bytes(key.name, kMaxKeyNameLength)) return false;
  if (depth > 0 && (key.name.empty() || key.name.find('\\') != String::npos)) return false;
  std::uint32_t count = 0;
  if (!in.U32(count) || count > in.Remaining() / kMinValueBytes) return false;
  key.values.resize(count);
  for (RegValue& value : key.values) {
    if (!in.Bytes(value.name, kMaxValueNameLength) || !in.U32(value.type) ||
        !in.Bytes(value.data, in.Remaining())) {
      return false;
    }
    if (FindNamed(key.values, value.name) != &value) return false;
  }
  if (!in.U32(count) || count > in.Remaining() / kMinKeyBytes) return false;
  key.subkeys.resize(count);
  for (RegKey& subkey : key.subkeys) {
    if (!DecodeKey(in, subkey, depth + 1)) return false;
    if (FindNamed(key.subkeys, subkey.name) != &subkey) return false;
  }
  return true;
}

int LockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

class FileLock {
public:
  explicit FileLock(const std::string& path) : fd_(LockFile(path)) {}
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

private:
  int fd_;
};

std::string RootFileName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return "";
}

} // namespace

const RegKey* RegKey::FindSubkey(std::string_view subkey) const { return FindNamed(subkeys, subkey); }
RegKey* RegKey::FindSubkey(std::string_view subkey) { return FindNamed(subkeys, subkey); }
const RegValue* RegKey::FindValue(std::string_view value) const { return FindNamed(values, value); }
RegValue* RegKey::FindValue(std::string_view value) { return FindNamed(values, value); }

std::string EncodeRegistryTree(const RegKey& root) {
  std::string out(kMagic);
  EncodeKey(out, root);
  PutU32(out, Crc32(out));
  return out;
}

std::optional<RegKey> DecodeRegistryTree(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + 4 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader trailer(bytes.substr(bytes.size() - 4));
  std::uint32_t crc = 0;
  if (!trailer.U32(crc) || crc != Crc32(body)) return std::nullopt;
  Reader in(body.substr(kMagic.size()));
  RegKey root;
  if (!DecodeKey(in, root, 0) || in.Remaining() != 0) return std::nullopt;
  return root;
}

void MemoryRegistryStore::Read(HKEY root, const std::function<void(const RegKey&)>& read) {
  std::lock_guard guard(mutex_);
  auto it = roots_.find(root);
  read(it == roots_.end() ? RegKey{} : it->second);
}

bool MemoryRegistryStore::Update(HKEY root, const std::function<bool(RegKey&)>& change) {
  if (RootFileName(root).empty()) return false;
  std::lock_guard guard(mutex_);
  RegKey tree = roots_[root];
  if (change(tree)) roots_[root] = std::move(tree);
  return true;
}

FileRegistryStore::FileRegistryStore(std::string folder) : folder_(std::move(folder)) {}

std::string FileRegistryStore::FileOf(HKEY root) const {
  const std::string name = RootFileName(root);
  return name.empty() ? name : folder_ + "/" + name + ".reg";
}

void FileRegistryStore::Refresh(Cached& cached, const std::string& path) {
  const std::optional<FileStamp> stamp = StampOfFile(path);
  if (cached.loaded && stamp == cached.stamp) return;
  cached = Cached{true, stamp, {}, false};
  if (!stamp) return;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::optional<RegKey> tree = DecodeRegistryTree(bytes);
  if (tree) {
    cached.tree = std::move(*tree);
  } else {
    cached.damaged = true;
  }
}

void FileRegistryStore::Read(HKEY root, const std::function<void(const RegKey&)>& read) {
  const std::string path = FileOf(root);
  std::lock_guard guard(mutex_);
  if (path.empty()) {
    read(RegKey{});
    return;
  }
  Cached& cached = cache_[root];
  Refresh(cached, path);
  read(cached.tree);
}

bool FileRegistryStore::Update(HKEY root, const std::function<bool(RegKey&)>& change) {
  const std::string path = FileOf(root);
  if (path.empty()) return false;
  std::lock_guard guard(mutex_);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  FileLock lock(path.substr(0, path.size() - 4) + ".lock");
  if (!lock.Held()) return false;
  Cached& cached = cache_[root];
  Refresh(cached, path);
  if (cached.damaged) {
    // Keep the damaged file for inspection and go on with an empty tree.
    if (::rename(path.c_str(), (path + ".damaged").c_str()) != 0) return false;
    cached = Cached{true, std::nullopt, {}, false};
  }
  RegKey tree = cached.tree;
  if (!change(tree)) return true;
  if (!ReplaceFile(path, EncodeRegistryTree(tree), kFileMode)) return false;
  cached.tree = std::move(tree);
  cached.stamp = StampOfFile(path);
  return true;
}

std::string DefaultRegistryFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/quorvel";
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] ? home : "";
  if (base.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid())) base = entry->pw_dir;
  }
  return base + "/.config/quorvel";
}

namespace {
std::shared_ptr<RegistryStore>& InstalledStore() {
  static std::shared_ptr<RegistryStore> store;
  return store;
}
std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}
} // namespace

std::shared_ptr<RegistryStore> GetRegistryStore() {
  std::lock_guard guard(StoreMutex());
  std::shared_ptr<RegistryStore>& store = InstalledStore();
  if (!store) store = std::make_shared<FileRegistryStore>(DefaultRegistryFolder());
  return store;
}

std::shared_ptr<RegistryStore> SetRegistryStore(std::shared_ptr<RegistryStore> store) {
  std::lock_guard guard(StoreMutex());
  return std::exchange(InstalledStore(), std::move(store));
}

} // namespace qv
