/*
 * Checks how menus take their delay and their sounds from the settings: the delay from a registry
 * reader or from the system settings, the sounds from the sound scheme keys in the registry. The
 * fixture puts a fresh in-memory store behind TRegistry for each test, so what a test's writer
 * stores is what the code under test reads. Afterwards it puts the earlier store back and resets
 * the system settings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/config/registry.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/menu_settings.h"

namespace qv::testing {
namespace {

class MenuSettings : public ::testing::Test {
protected:
  // The call hands back the store it replaces, which has to be kept for TearDown to restore.
  void SetUp() override { previous = SetRegistryStore(store); }
  void TearDown() override {
    SetRegistryStore(previous);
    ResetSystemSettings();
  }
  std::shared_ptr<RegistryStore> store = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<RegistryStore> previous;
};

TEST_F(MenuSettings, TheRegistryDelayFallback) {
  struct Case {
    const char* what;
    std::function<void(TRegistry&)> write;
    int delay;
  };
  // The fallback of 400 is for a missing key or value; a value that is present but unusable gives
  // 0 instead.
  const Case cases[] = {
      {"no key", [](TRegistry&) {}, 400},
      {"no value", [](TRegistry& r) { r.WriteString("Other", "1"); }, 400},
      {"a number", [](TRegistry& r) { r.WriteString("MenuShowDelay", "250"); }, 250},
      {"not a number", [](TRegistry& r) { r.WriteString("MenuShowDelay", "abc"); }, 0},
      {"empty", [](TRegistry& r) { r.WriteString("MenuShowDelay", ""); }, 0},
      {"an integer value", [](TRegistry& r) { r.WriteInteger("MenuShowDelay", 100); }, 0},
      {"longer than its buffer", [](TRegistry& r) { r.WriteString("MenuShowDelay", std::string(40, '1')); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRegistry writer;
    writer.SetRootKey(HKEY_CURRENT_USER);
    // The rounds share one store, so a value left by the round before would otherwise reach this
    // one.
    writer.DeleteKey("\\Control Panel");
    if (std::string(c.what) != "no key") {
      ASSERT_TRUE(writer.OpenKey("\\Control Panel\\Desktop", true));
      c.write(writer);
    }
    TRegistry reader;
    EXPECT_EQ(ReadMenuShowDelay(reader), c.delay);
  }
}

TEST_F(MenuSettings, TheSystemDelayIsNeverNegative) {
  SystemSettings settings;
  settings.menuShowDelayMs = -5;
  SetSystemSettings(settings);
  EXPECT_EQ(GetMenuShowDelay(), 0);
  settings.menuShowDelayMs = 120;
  SetSystemSettings(settings);
  EXPECT_EQ(GetMenuShowDelay(), 120);
}

TEST_F(MenuSettings, MenusAreSilentUnlessTheSchemeHasASound) {
  EXPECT_FALSE(NeedToPlaySound("MenuCommand"));
  TRegistry writer;
  writer.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(writer.OpenKey("\\AppEvents\\Schemes\\Apps\\.Default\\MenuCommand\\.Current", true));
  writer.WriteString("", "");
  EXPECT_FALSE(NeedToPlaySound("MenuCommand"));
  writer.WriteString("", "/usr/share/sounds/click.wav");
  EXPECT_TRUE(NeedToPlaySound("MenuCommand"));
  EXPECT_FALSE(NeedToPlaySound("MenuPopup"));
}

} // namespace
} // namespace qv::testing
