// Program entry. Until the main window exists the program chooses its line provider, answers --list-modems, names
// itself and exits.
#include <cstdio>
#include <string_view>

#include "app/settings/settings.h"
#include "app/telephony/line_provider_choice.h"
#include "platform/rtl/cp1252.h"

int main(int argc, char** argv) {
  bool simulate = false;
  bool listModems = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--simulate") {
      simulate = true;
    } else if (argument == "--list-modems") {
      listModems = true;
    } else {
      std::fprintf(stderr, "usage: quorvel [--simulate] [--list-modems]\n");
      return 2;
    }
  }
  if (listModems) {
    const std::vector<qv::ModemPortReport> ports = qv::ScanModemPorts();
    if (ports.empty()) std::printf("No serial ports found.\n");
    for (const qv::ModemPortReport& port : ports) std::printf("%s\n", qv::Cp1252ToUtf8(qv::DescribeModemPort(port)).c_str());
    return 0;
  }
  const qv::TSettings settings(qv::ProcessSettingsEnvironment());
  qv::InstallLineProvider(qv::UsesSimulatedProvider(simulate, settings));
  std::printf("Quorvel %s\n", QUORVEL_VERSION);
  return 0;
}
