/*
 * Carries out registry operations by turning a key path into a list of names and running a
 * callback on the root's tree inside the store. The open key is kept as such a list and walked
 * again when it is needed, so nothing here points into a tree after the callback returns. Changes
 * go through the store's Update, which saves the tree when the callback answers true; an answer of
 * false still lets Update succeed, so the code tracks separately whether it found its key or
 * value.
 */
#include "platform/config/registry.h"

namespace qv {
namespace {

const RegKey* Walk(const RegKey& root, const std::vector<String>& path) {
  const RegKey* key = &root;
  for (const String& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

RegKey* Walk(RegKey& root, const std::vector<String>& path, bool create) {
  RegKey* key = &root;
  for (const String& name : path) {
    RegKey* next = key->FindSubkey(name);
    if (!next) {
      if (!create) return nullptr;
      // Appending may move the sibling keys, so pointers to them taken earlier are no longer
      // valid; `key` stays good because it lies in its parent's vector, which is left alone here.
      next = &key->subkeys.emplace_back(RegKey{name, {}, {}});
    }
    key = next;
  }
  return key;
}

TRegDataType DataTypeOf(std::uint32_t type) {
  switch (type) {
  case REG_SZ:
    return TRegDataType::rdString;
  case REG_EXPAND_SZ:
    return TRegDataType::rdExpandString;
  case REG_DWORD:
    return TRegDataType::rdInteger;
  case REG_BINARY:
    return TRegDataType::rdBinary;
  default:
    return TRegDataType::rdUnknown;
  }
}

String Quoted(const String& name) { return "'" + name + "'"; }

void PutValue(RegKey& key, const String& name, std::uint32_t type, std::string data) {
  RegValue* value = key.FindValue(name);
  // A value found under another case keeps its stored name and its place in the order; just its
  // type and data change.
  if (!value) value = &key.values.emplace_back(RegValue{name, REG_NONE, {}});
  value->type = type;
  value->data = std::move(data);
}

// The stored form of a REG_DWORD: four bytes, low byte first.
std::string IntegerData(int value) {
  std::string data;
  // The unsigned copy carries the two's complement bits: -2 becomes 0xFFFFFFFE and is stored as FE
  // FF FF FF.
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return data;
}

} // namespace

TRegistry::TRegistry() : TRegistry(GetRegistryStore()) {}

TRegistry::TRegistry(std::shared_ptr<RegistryStore> store) : store_(std::move(store)) {}

void TRegistry::SetRootKey(HKEY root) {
  // The open path was resolved under the old root and could name a different key, or none, under
  // the new one.
  CloseKey();
  rootKey_ = root;
}

// Empty names before, between or after backslashes are skipped. With Soft\Main open, "Fonts" gives
// Soft, Main, Fonts, while "\Fonts\" gives Fonts alone; "" gives the open key itself, or the root
// when none is open.
std::optional<TRegistry::Path> TRegistry::Resolve(const String& key) const {
  const bool fromRoot = !key.empty() && key.front() == '\\';
  Path path = fromRoot || !keyOpen_ ? Path{} : current_;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == String::npos) end = key.size();
    if (end > start) {
      // A path deeper than the store can hold is refused here, before any key of it is made.
      if (end - start > kMaxKeyNameLength || path.size() >= static_cast<std::size_t>(kMaxKeyDepth)) {
        // The open key's names count too: a 512th name still fits, a 513th is refused.
        return std::nullopt;
      }
      path.push_back(key.substr(start, end - start));
    }
    start = end + 1;
  }
  return path;
}

bool TRegistry::Open(const String& key, bool canCreate, bool readOnly) {
  const std::optional<Path> path = Resolve(key);
  if (!path) return false;
  bool found = false;
  if (canCreate) {
    found = store_->Update(rootKey_, [&](RegKey& root) {
      const bool existed = Walk(static_cast<const RegKey&>(root), *path) != nullptr;
      Walk(root, *path, true);
      // Answering false for a key that was there spares the store a save, and Update still answers
      // true, so opening an existing key counts as success.
      return !existed;
    });
  } else {
    store_->Read(rootKey_, [&](const RegKey& root) { found = Walk(root, *path) != nullptr; });
  }
  if (!found) return false;
  // The old key is dropped just now, so a failed open leaves it open; the path was resolved
  // earlier because a relative one starts from it.
  CloseKey();
  keyOpen_ = true;
  readOnly_ = readOnly;
  current_ = *path;
  return true;
}

bool TRegistry::OpenKey(const String& key, bool canCreate) { return Open(key, canCreate, false); }

bool TRegistry::OpenKeyReadOnly(const String& key) { return Open(key, false, true); }

void TRegistry::CloseKey() {
  keyOpen_ = false;
  readOnly_ = false;
  current_.clear();
}

String TRegistry::CurrentPath() const {
  String path;
  for (const String& name : current_) path += (path.empty() ? "" : "\\") + name;
  return path;
}

bool TRegistry::KeyExists(const String& key) const {
  const std::optional<Path> path = Resolve(key);
  bool found = false;
  if (path) store_->Read(rootKey_, [&](const RegKey& root) { found = Walk(root, *path) != nullptr; });
  return found;
}

// The store runs `read` while holding its mutex, so the callback must not call the store again,
// and must copy out what is needed later because the key pointer ends with the call.
void TRegistry::ReadCurrent(const std::function<void(const RegKey*)>& read) const {
  store_->Read(rootKey_, [&](const RegKey& root) { read(Walk(root, current_)); });
}

const RegValue* TRegistry::FindCurrentValue(const RegKey* key, const String& name) const {
  return key ? key->FindValue(name) : nullptr;
}

bool TRegistry::ValueExists(const String& name) const {
  bool found = false;
  ReadCurrent([&](const RegKey* key) { found = FindCurrentValue(key, name) != nullptr; });
  return found;
}

TRegDataType TRegistry::GetDataType(const String& name) const {
  TRegDataType type = TRegDataType::rdUnknown;
  ReadCurrent([&](const RegKey* key) {
    if (const RegValue* value = FindCurrentValue(key, name)) type = DataTypeOf(value->type);
  });
  return type;
}

String TRegistry::ReadString(const String& name) const {
  std::optional<RegValue> value;
  ReadCurrent([&](const RegKey* key) {
    if (const RegValue* found = FindCurrentValue(key, name)) value = *found;
  });
  // Empty data is answered before the type is looked at, so an empty binary value reads as ""
  // without raising.
  if (!value || value->data.empty()) return "";
  if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) {
    throw ERegistryException("Invalid data type for " + Quoted(name));
  }
  return value->data.substr(0, value->data.find('\0'));
}

int TRegistry::ReadInteger(const String& name) const {
  std::optional<RegValue> value;
  ReadCurrent([&](const RegKey* key) {
    if (const RegValue* found = FindCurrentValue(key, name)) value = *found;
  });
  if (!value) throw ERegistryException("Failed to get data for " + Quoted(name));
  if (value->type != REG_DWORD) throw ERegistryException("Invalid data type for " + Quoted(name));
  std::uint32_t bits = 0;
  // Missing high bytes count as zero, and bytes past the fourth are ignored. The unsigned char
  // step stops a byte such as FE from spreading its sign bit upwards.
  for (std::size_t i = 0; i < 4 && i < value->data.size(); ++i) {
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(value->data[i])) << (8 * i);
  }
  return static_cast<std::int32_t>(bits);
}

void TRegistry::SetValue(const String& name, std::uint32_t type, std::string data) {
  bool stored = false;
  if (!readOnly_ && name.size() <= kMaxValueNameLength) {
    // The key may have been deleted since it was opened: then nothing is stored.
    bool keyFound = false;
    stored = store_->Update(rootKey_, [&](RegKey& root) {
      RegKey* key = Walk(root, current_, false);
      keyFound = key != nullptr;
      if (!key) return false;
      PutValue(*key, name, type, std::move(data));
      return true;
    });
    // `stored` alone is true when the callback found no key and declined, so `keyFound` is needed
    // to raise in that case.
    stored = stored && keyFound;
  }
  if (!stored) throw ERegistryException("Failed to set data for " + Quoted(name));
}

void TRegistry::WriteString(const String& name, const String& value) { SetValue(name, REG_SZ, value); }

void TRegistry::WriteInteger(const String& name, int value) { SetValue(name, REG_DWORD, IntegerData(value)); }

void TRegistry::WriteIntegers(std::span<const TRegIntegerWrite> writes) {
  if (writes.empty()) return;
  const auto failed = [](const String& name) { return ERegistryException("Failed to set data for " + Quoted(name)); };
  std::vector<Path> paths;
  for (const TRegIntegerWrite& write : writes) {
    std::optional<Path> path = Resolve(write.key);
    if (readOnly_ || !path || write.name.size() > kMaxValueNameLength) throw failed(write.name);
    paths.push_back(std::move(*path));
  }
  const bool stored = store_->Update(rootKey_, [&](RegKey& root) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
      // Each path is walked afresh, since keys created for an earlier write may have moved others.
      // A deleted open key is created again here, unlike in SetValue, and a later write to the
      // same value wins.
      PutValue(*Walk(root, paths[i], true), writes[i].name, REG_DWORD, IntegerData(writes[i].value));
    }
    return true;
  });
  if (!stored) throw failed(writes.front().name);
}

bool TRegistry::DeleteValue(const String& name) {
  if (readOnly_) return false;
  bool deleted = false;
  const bool stored = store_->Update(rootKey_, [&](RegKey& root) {
    RegKey* key = Walk(root, current_, false);
    const RegValue* value = key ? key->FindValue(name) : nullptr;
    // FindValue points into the vector, so subtracting its start gives the index to erase.
    if (value) key->values.erase(key->values.begin() + (value - key->values.data()));
    deleted = value != nullptr;
    return deleted;
  });
  return stored && deleted;
}

bool TRegistry::DeleteKey(const String& key) {
  const std::optional<Path> path = Resolve(key);
  // An empty path is the root itself, which cannot be deleted. With a key open, "" names that key,
  // so it can be deleted through itself, leaving `current_` naming a missing key.
  if (readOnly_ || !path || path->empty()) return false;
  bool deleted = false;
  const bool stored = store_->Update(rootKey_, [&](RegKey& root) {
    RegKey* parent = Walk(root, Path(path->begin(), path->end() - 1), false);
    if (!parent) return false;
    const RegKey* doomed = parent->FindSubkey(path->back());
    if (!doomed) return false;
    parent->subkeys.erase(parent->subkeys.begin() + (doomed - parent->subkeys.data()));
    deleted = true;
    return true;
  });
  return stored && deleted;
}

std::vector<String> TRegistry::GetKeyNames() const {
  std::vector<String> names;
  ReadCurrent([&](const RegKey* key) {
    if (key) {
      for (const RegKey& subkey : key->subkeys) names.push_back(subkey.name);
    }
  });
  return names;
}

std::vector<String> TRegistry::GetValueNames() const {
  std::vector<String> names;
  ReadCurrent([&](const RegKey* key) {
    if (key) {
      for (const RegValue& value : key->values) names.push_back(value.name);
    }
  });
  return names;
}

void TRegistry::GetKeyNames(TStrings& strings) const { strings.Assign(GetKeyNames()); }

void TRegistry::GetValueNames(TStrings& strings) const { strings.Assign(GetValueNames()); }

} // namespace qv
