// Implements the registry store file of docs/registry-store.md.
#include "platform/config/registry_store.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "platform/config/file_lock.h"

#include "platform/rtl/strings.h"

namespace qv {
namespace {

constexpr std::string_view kMagic{"QVREG01\n", 8};
constexpr mode_t kFileMode = 0600;

// One template serves the const and plain lookups. The pointer leads into the vector, so it is
// valid until items are added or removed.
template <typename Items>
auto FindNamed(Items& items, std::string_view name) -> decltype(&items.front()) {
  for (auto& item : items) {
    if (AnsiSameText(item.name, name)) return &item;
  }
  return nullptr;
}

// --- encoding ---------------------------------------------------------------------------------------------

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// Writes a key before its subkeys, depth first, the order TreeDecoder reads. The recursion is as
// deep as the tree, which FileRegistryStore::Update bounds by checking StorableRegistryTree before
// it encodes.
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
    // The first byte ends up lowest, undoing PutU32: 05 01 00 00 gives 0x105, or 261.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
    bytes_.remove_prefix(4);
    return true;
  }
  // A length-prefixed string lying wholly within the bytes left.
  bool Bytes(std::string_view& out) {
    std::uint32_t length = 0;
    if (!U32(length) || length > bytes_.size()) return false;
    out = bytes_.substr(0, length);
    bytes_.remove_prefix(length);
    return true;
  }
  std::size_t Remaining() const { return bytes_.size(); }

private:
  std::string_view bytes_;
};

// The smallest encoded value and key, to bound counts by the bytes left.
constexpr std::size_t kMinValueBytes = 12;
// Either one is at least three four-byte fields: name length, type and data length for a value;
// name length, value count and subkey count for a key. With 30 bytes left, a count of 3 is
// therefore refused.
constexpr std::size_t kMinKeyBytes = 12;

// TRegistry splits paths at backslashes and skips empty names, so a key with such a name could not
// be reached.
bool ValidKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameLength && name.find('\\') == std::string_view::npos;
}

// Names already used within one key, compared without case; adding answers false for a name already there.
class NameSet {
public:
  // The folding here has to agree with AnsiSameText in FindNamed; otherwise two names let in as
  // different could be found as one.
  bool Add(std::string_view name) { return names_.insert(AnsiUpperCase(name)).second; }

private:
  std::unordered_set<String> names_;
};

// Applies the rules TreeDecoder applies, so a tree accepted here is read back with nothing left
// out. The root has depth 0 and its name is not checked. Testing the depth first ends the
// recursion at level 513, however deep the tree goes.
bool StorableKey(const RegKey& key, int depth) {
  if (depth > kMaxKeyDepth || (depth > 0 && !ValidKeyName(key.name))) return false;
  NameSet values;
  for (const RegValue& value : key.values) {
    if (value.name.size() > kMaxValueNameLength || !values.Add(value.name)) return false;
  }
  NameSet subkeys;
  for (const RegKey& subkey : key.subkeys) {
    if (!subkeys.Add(subkey.name) || !StorableKey(subkey, depth + 1)) return false;
  }
  return true;
}

// Decodes without recursion, so that nesting in a hostile file costs heap, never stack. Each key's head (name and
// values) is read when it is met; its subkeys follow it in the file, depth first.
class TreeDecoder {
public:
  explicit TreeDecoder(std::string_view body) : in_(body) {}

  std::optional<DecodedRegistryTree> Decode() {
    DecodedRegistryTree result;
    std::uint32_t subkeys = 0;
    std::string_view name;
    if (!in_.Bytes(name) || !ReadValues(&result.root, subkeys)) return std::nullopt;
    result.root.name = String(name);
    open_.push_back({&result.root, subkeys, 0, {}});
    // The top of `open_` is the key whose subkeys come next. For a root holding A and B, with C
    // inside A, the file has root, A, C, B: once C and A have no subkeys left they are popped, and
    // B is read for the root.
    while (!open_.empty()) {
      Open& parent = open_.back();
      if (parent.subkeysLeft == 0) {
        open_.pop_back();
        continue;
      }
      --parent.subkeysLeft;
      if (!in_.Bytes(name)) return std::nullopt;
      const int depth = parent.depth + 1;
      const bool keep = parent.key && depth <= kMaxKeyDepth && ValidKeyName(name) && parent.names.Add(name);
      RegKey* key = nullptr;
      if (keep) {
        // This may move earlier siblings, but those are finished and off the stack. The keys
        // `open_` points to are the parent and its ancestors, whose own places stay put while
        // their subkeys are read.
        key = &parent.key->subkeys.emplace_back();
        key->name = String(name);
      } else if (parent.key) {
        ++skipped_; // the key is read to its end and left out with everything below it
      }
      if (!ReadValues(key, subkeys)) return std::nullopt;
      open_.push_back({key, subkeys, depth, {}}); // `parent` is not used past this point
    }
    if (in_.Remaining() != 0) return std::nullopt;
    result.skipped = skipped_;
    return result;
  }

private:
  struct Open {
    RegKey* key; // null while a left-out key is read through
    std::uint32_t subkeysLeft;
    int depth;
    NameSet names;
  };

  // Reads the values of `key` (or skips them when it is null) and the count of its subkeys.
  bool ReadValues(RegKey* key, std::uint32_t& subkeys) {
    std::uint32_t count = 0;
    if (!in_.U32(count) || count > in_.Remaining() / kMinValueBytes) return false;
    NameSet names;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string_view name, data;
      std::uint32_t type = 0;
      if (!in_.Bytes(name) || !in_.U32(type) || !in_.Bytes(data)) return false;
      // The fields are read before a value is dropped, so the reader stands at the next one.
      if (!key) continue;
      if (name.size() > kMaxValueNameLength || !names.Add(name)) {
        ++skipped_;
        continue;
      }
      key->values.push_back({String(name), type, std::string(data)});
    }
    return in_.U32(subkeys) && subkeys <= in_.Remaining() / kMinKeyBytes;
  }

  Reader in_;
  std::vector<Open> open_;
  std::size_t skipped_ = 0;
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

bool StorableRegistryTree(const RegKey& root) { return StorableKey(root, 0); }

std::uint32_t RegistryChecksum(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // Each entry is one byte value put through eight steps: 128 reaches 1 after seven shifts,
      // and the eighth makes it 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char byte : bytes) crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string EncodeRegistryTree(const RegKey& root) {
  std::string out(kMagic);
  EncodeKey(out, root);
  // The checksum is computed before its own bytes are appended, and it covers the magic too.
  PutU32(out, RegistryChecksum(out));
  return out;
}

std::optional<DecodedRegistryTree> DecodeRegistryTree(std::string_view bytes) {
  // The length test keeps the subtractions below from wrapping: 8 bytes of magic and 4 of checksum
  // make 12 the least.
  if (bytes.size() < kMagic.size() + 4 || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader trailer(bytes.substr(bytes.size() - 4));
  std::uint32_t crc = 0;
  if (!trailer.U32(crc) || crc != RegistryChecksum(body)) return std::nullopt;
  return TreeDecoder(body.substr(kMagic.size())).Decode();
}

void MemoryRegistryStore::Read(HKEY root, const std::function<void(const RegKey&)>& read) {
  std::lock_guard guard(mutex_);
  auto it = roots_.find(root);
  read(it == roots_.end() ? RegKey{} : it->second);
}

bool MemoryRegistryStore::Update(HKEY root, const std::function<bool(RegKey&)>& change) {
  if (RootFileName(root).empty()) return false;
  std::lock_guard guard(mutex_);
  // The change works on a copy, so one that declines, throws or breaks the rules leaves the stored
  // tree as it was.
  RegKey tree = roots_[root];
  if (!change(tree)) return true;
  if (!StorableRegistryTree(tree)) return false;
  roots_[root] = std::move(tree);
  return true;
}

FileRegistryStore::FileRegistryStore(std::string folder) : folder_(std::move(folder)) {}

std::string FileRegistryStore::FileOf(HKEY root) const {
  const std::string name = RootFileName(root);
  return name.empty() ? name : folder_ + "/" + name + ".reg";
}

// Brings the cache up to date; the caller holds `mutex_`. The stamp is taken before the bytes, so
// a file replaced in between leaves the older stamp in the cache and is read again at the next
// call.
void FileRegistryStore::Refresh(Cached& cached, const std::string& path) {
  const std::optional<FileStamp> stamp = StampOfFile(path);
  // `loaded` tells a root not looked at yet from one found without a stamp, since both have an
  // empty one.
  if (cached.loaded && stamp == cached.stamp) return;
  cached = Cached{true, stamp, {}, false, {}, false};
  if (!stamp) return;
  std::optional<std::string> bytes = ReadRegularFile(path);
  if (!bytes) {
    cached.unreadable = true;
    return;
  }
  std::optional<DecodedRegistryTree> decoded = DecodeRegistryTree(*bytes);
  if (decoded) cached.tree = std::move(decoded->root);
  if (!decoded || decoded->skipped > 0) {
    cached.damaged = true;
    cached.damagedBytes = std::move(*bytes);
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
  // The callback gets the cached tree itself, under the mutex, so it must not keep the reference
  // or call this store again.
  read(cached.tree);
}

bool FileRegistryStore::Update(HKEY root, const std::function<bool(RegKey&)>& change) {
  const std::string path = FileOf(root);
  if (path.empty()) return false;
  std::lock_guard guard(mutex_);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  const std::string lockPath = path.substr(0, path.size() - 4) + ".lock";
  TFileLock lock;
  switch (lock.Lock(lockPath, kFileMode)) {
  case TFileLockResult::Locked:
    break;
  case TFileLockResult::Busy:
    throw ERegistryException("The registry store " + lockPath + " is locked by another process");
  case TFileLockResult::Failed:
    return false;
  }
  Cached& cached = cache_[root];
  // Refreshing has to follow the locking: a tree read before it could miss another process's save
  // and overwrite it.
  Refresh(cached, path);
  if (cached.unreadable) return false;
  RegKey tree = cached.tree;
  // A declined change counts as success and writes no registry file.
  if (!change(tree)) return true;
  if (!StorableRegistryTree(tree)) return false;
  // What could not be read is kept for inspection before the file is replaced by what was.
  if (cached.damaged && !ReplaceFile(path + ".damaged", cached.damagedBytes, kFileMode)) return false;
  if (!ReplaceFile(path, EncodeRegistryTree(tree), kFileMode)) return false;
  // The stamp is taken of the file just written, so the next Refresh need not read it back;
  // clearing `damaged` keeps later changes from replacing the copy put aside.
  cached = Cached{true, StampOfFile(path), std::move(tree), false, {}, false};
  return true;
}

std::string DefaultRegistryFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/quorvel";
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] ? home : "";
  // An empty HOME counts as unset, and the user database is asked instead.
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
  // Created under the mutex, so threads asking at once share one store, and with it one cache and
  // one lock.
  if (!store) store = std::make_shared<FileRegistryStore>(DefaultRegistryFolder());
  return store;
}

std::shared_ptr<RegistryStore> SetRegistryStore(std::shared_ptr<RegistryStore> store) {
  std::lock_guard guard(StoreMutex());
  // TRegistry objects made earlier keep their old store through their own shared_ptr; a null
  // leaves the slot empty, and the next GetRegistryStore fills it.
  return std::exchange(InstalledStore(), std::move(store));
}

} // namespace qv
