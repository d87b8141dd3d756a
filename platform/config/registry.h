// TRegistry: the registry object through which the program reads and writes keys and values of a registry store
// (registry_store.h).
//
// An object works on one root (current user unless changed) and at most one open key; with no key open, values
// are those of the root itself. Key paths use "\" between names; a path that starts with "\" is taken from the
// root, any other from the open key (or the root when none is open). The object keeps the open key's path, not a
// handle, so a key deleted meanwhile simply reads as empty and refuses writes. Each object is owned by its creator
// and used by one thread at a time; the store it uses is shared.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/config/registry_store.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace qv {

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// One integer value for `TRegistry::WriteIntegers`: the key (a path as for OpenKey), the value's name and value.
struct TRegIntegerWrite {
  String key;
  String name;
  int value = 0;
};

class TRegistry {
public:
  TRegistry();
  explicit TRegistry(std::shared_ptr<RegistryStore> store);

  HKEY RootKey() const { return rootKey_; }
  // Closes the open key.
  void SetRootKey(HKEY root);

  // Opens the key for full access, creating it (and the keys above it) when `canCreate`; answers success. A path
  // nesting deeper than kMaxKeyDepth levels answers false and creates nothing.
  bool OpenKey(const String& key, bool canCreate);
  bool OpenKeyReadOnly(const String& key);
  void CloseKey();
  // The open key's path from the root ("" when none is open).
  String CurrentPath() const;

  bool KeyExists(const String& key) const;
  bool ValueExists(const String& name) const;
  TRegDataType GetDataType(const String& name) const;

  // A string or expand-string value, unexpanded, up to its first NUL; "" when missing or empty. Another type
  // raises "Invalid data type for '<name>'".
  String ReadString(const String& name) const;
  // Raises "Failed to set data for '<name>'" when the value cannot be stored.
  void WriteString(const String& name, const String& value);
  // A missing value raises "Failed to get data for '<name>'", another type "Invalid data type for '<name>'".
  int ReadInteger(const String& name) const;
  void WriteInteger(const String& name, int value);
  // Writes every value in one change of the store, creating the keys that are missing: either all of them are
  // stored or, when one cannot be (a read-only object, a bad key path or name, a store that refuses the change),
  // none, and "Failed to set data for '<name>'" is raised, naming the value that cannot be written (the first
  // value when the store refuses the change).
  void WriteIntegers(std::span<const TRegIntegerWrite> writes);

  // Answers whether a value was deleted; a missing value is no error.
  bool DeleteValue(const String& name);
  // Deletes the key with everything below it; answers success.
  bool DeleteKey(const String& key);

  // The names in creation order. The TStrings forms clear the list and fill it.
  std::vector<String> GetKeyNames() const;
  void GetKeyNames(TStrings& strings) const;
  std::vector<String> GetValueNames() const;
  void GetValueNames(TStrings& strings) const;

private:
  using Path = std::vector<String>;
  // The path a key argument names; nothing when a name in it is too long or it nests deeper than kMaxKeyDepth.
  std::optional<Path> Resolve(const String& key) const;
  bool Open(const String& key, bool canCreate, bool readOnly);
  // Calls `read` with the open key, or with nothing when it no longer exists.
  void ReadCurrent(const std::function<void(const RegKey*)>& read) const;
  const RegValue* FindCurrentValue(const RegKey* key, const String& name) const;
  void SetValue(const String& name, std::uint32_t type, std::string data);

  std::shared_ptr<RegistryStore> store_;
  HKEY rootKey_ = HKEY_CURRENT_USER;
  bool keyOpen_ = false;
  bool readOnly_ = false;
  Path current_;
};

} // namespace qv
