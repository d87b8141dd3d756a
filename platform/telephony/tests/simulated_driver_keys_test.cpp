// The simulated provider's modem driver keys: every start sets the same devices, so keys that already stand as the
// devices would write them leave the registry (its file) alone, and keys changed since are written whole.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/config/registry.h"
#include "platform/config/registry_store.h"
#include "platform/telephony/simulated_provider.h"

namespace qv {
namespace {

// A store that counts the changes made to it (each would replace a registry file).
class CountingRegistryStore final : public RegistryStore {
public:
  void Read(HKEY root, const std::function<void(const RegKey&)>& read) override { memory_.Read(root, read); }
  bool Update(HKEY root, const std::function<bool(RegKey&)>& change) override {
    ++Updates;
    return memory_.Update(root, change);
  }
  int Updates = 0;

private:
  MemoryRegistryStore memory_;
};

// The machine root's tree, with the simulated modem's driver key and everything below it.
RegKey MachineTree(RegistryStore& store) {
  RegKey tree;
  store.Read(HKEY_LOCAL_MACHINE, [&](const RegKey& root) { tree = root; });
  return tree;
}

TEST(SimulatedDriverKeys, AreWrittenOnlyWhenTheyDifferFromTheDevices) {
  struct Case {
    const char* what;
    std::function<void(TRegistry&)> change;
    bool rewritten;
  };
  const String driver = "\\" + DefaultSimulatedDevice().DriverKey;
  const Case cases[] = {
      {"nothing changed", [](TRegistry&) {}, false},
      {"a key beside the driver key", [&](TRegistry& r) { r.OpenKey(driver + "1", true); }, false},
      {"a command changed",
       [&](TRegistry& r) {
         r.OpenKey(driver + "\\EnableCallerID", false);
         r.WriteString("1", "AT+VCID=1<cr>");
       },
       true},
      {"a value added",
       [&](TRegistry& r) {
         r.OpenKey(driver + "\\Hangup", false);
         r.WriteString("3", "ATZ<cr>");
       },
       true},
      {"a subkey added", [&](TRegistry& r) { r.OpenKey(driver + "\\Init", true); }, true},
      {"the key removed", [&](TRegistry& r) { r.DeleteKey(driver); }, true},
  };
  const auto store = std::make_shared<CountingRegistryStore>();
  SimulatedProvider{store};
  const RegKey devices = MachineTree(*store);
  ASSERT_NE(devices.FindSubkey("System"), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRegistry registry(store);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    c.change(registry);
    registry.CloseKey();
    const RegKey changed = MachineTree(*store);
    store->Updates = 0;
    SimulatedProvider{store};
    EXPECT_EQ(store->Updates > 0, c.rewritten);
    // Whatever stood there, the driver key now holds the devices' keys and values and nothing else.
    EXPECT_EQ(MachineTree(*store), c.rewritten ? devices : changed);
    registry.DeleteKey(driver + "1");
  }
}

} // namespace
} // namespace qv
