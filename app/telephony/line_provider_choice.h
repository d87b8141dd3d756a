// Which line provider the program runs over, chosen once at start-up before the telephony object exists: the modem
// provider (voice modems on the machine's serial ports), unless the program runs a simulation (--simulate) or the
// settings' configured line is the simulated modem. Also the text `quorvel --list-modems` prints for each port.
//
// Main thread; the provider is installed before the telephony object is made.
#pragma once

#include <memory>
#include <vector>

#include "app/settings/settings.h"
#include "platform/rtl/string_type.h"
#include "platform/telephony/modem_provider.h"

namespace qv {

bool UsesSimulatedProvider(bool simulate, const TSettings& settings);
// Looks at the system's serial ports as the modem provider over `machineStore` (the home's registry store) does.
std::vector<ModemPortReport> ScanModemPorts(std::shared_ptr<RegistryStore> machineStore);
// One port as --list-modems shows it: "/dev/ttyUSB0: U.S. Robotics 56K Voice" or "/dev/ttyS1: skipped, why".
String DescribeModemPort(const ModemPortReport& port);

} // namespace qv
