/*
 * Settles whether the simulated line provider is used, and turns modem port scan results into
 * printable text.
 */
#include "app/telephony/line_provider_choice.h"

#include "platform/telephony/simulated_provider.h"

namespace qv {

bool UsesSimulatedProvider(bool simulate, const TSettings& settings) {
  // LineID is signed and can be -1, so it is cast to compare as unsigned with the device's ID.
  return simulate || static_cast<DWORD>(settings.LineID) == DefaultSimulatedDevice().PermanentLineID;
}

std::vector<ModemPortReport> ScanModemPorts(std::shared_ptr<RegistryStore> machineStore) {
  return ModemProvider({}, std::move(machineStore)).Scan();
}

String DescribeModemPort(const ModemPortReport& port) {
  if (!port.Reason.empty()) return port.Path + ": skipped, " + port.Reason;
  String text = port.Path + ": " + port.Name;
  if (!port.Answered) text += " (listed; did not answer AT)";
  return text;
}

} // namespace qv
