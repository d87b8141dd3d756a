// The program's choice of line provider, and the port lines of --list-modems.
#include "app/telephony/line_provider_choice.h"

#include <gtest/gtest.h>

#include "platform/config/registry_store.h"
#include "platform/os/testing/test_folder.h"
#include "platform/telephony/simulated_provider.h"

namespace qv {
namespace {

// Checks that the simulated provider is chosen either by the flag or by a configured LineID equal
// to the simulated modem's permanent one, and that a port report turns into the right line of
// text.
TEST(LineProviderChoice, TheModemProviderUnlessSimulatingOrTheSimulatedModemIsConfigured) {
  testing::TestFolder folder;
  TSettings settings(SettingsEnvironment{folder / "quorvel", std::make_shared<MemoryRegistryStore>(),
                                         [](const String&) {}});
  // An ID other than the simulated modem's, so in the next two checks the flag alone decides.
  settings.LineID = 4711;
  EXPECT_FALSE(UsesSimulatedProvider(false, settings));
  EXPECT_TRUE(UsesSimulatedProvider(true, settings));
  settings.LineID = static_cast<int>(DefaultSimulatedDevice().PermanentLineID);
  EXPECT_TRUE(UsesSimulatedProvider(false, settings));
}

TEST(LineProviderChoice, EachPortIsListedWithItsNameOrWhyItWasSkipped) {
  // The first flag marks a modem that answered, the second one listed without answering; with both
  // false the line says "skipped" and gives the reason.
  const std::pair<ModemPortReport, const char*> cases[] = {
      {{"/dev/ttyUSB0", "U.S. Robotics 56K Voice", true, false, ""}, "/dev/ttyUSB0: U.S. Robotics 56K Voice"},
      {{"/dev/ttyACM0", "", false, false, "permission denied (add the user to the dialout group)"},
       "/dev/ttyACM0: skipped, permission denied (add the user to the dialout group)"},
      {{"/dev/ttyS4", "Modem on ttyS4", false, true, ""}, "/dev/ttyS4: Modem on ttyS4 (listed; did not answer AT)"},
  };
  for (const auto& [port, text] : cases) EXPECT_EQ(DescribeModemPort(port), text);
}

} // namespace
} // namespace qv
