// Test support: scripted modems (platform/serial/pty_modem.h) behind port names in a device folder of their own,
// with a lock folder beside it, and the modem provider's options that reach them. A command that the script answers
// with silence lets the provider's command time limit pass on the test's virtual clock. The folders are removed at
// the end. Main thread only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"
#include "platform/serial/pty_modem.h"
#include "platform/telephony/modem_provider.h"
#include "platform/winsys/message_loop.h"

namespace qv::telephony_test {

class ScriptedPorts {
public:
  static constexpr std::uint32_t kCommandLimitMs = 3000;
  static constexpr std::uint32_t kRingTimeoutMs = 8000;

  explicit ScriptedPorts(VirtualClock& clock) : clock_(clock) {
    std::filesystem::create_directory(Dev());
    std::filesystem::create_directory(Root() / "lock");
  }

  // A scripted modem behind dev/NAME; a new one replaces the old (the port came back).
  PtyModem& Plug(const std::string& name) {
    std::unique_ptr<PtyModem>& modem = modems_[name];
    modem = std::make_unique<PtyModem>();
    std::filesystem::remove(Dev() / name);
    std::filesystem::create_symlink(modem->PortName(), Dev() / name);
    modem->SetOnSilence([this](const String&) { clock_.Advance(kCommandLimitMs + 1); });
    return *modem;
  }

  String Path(const std::string& name) const { return (Dev() / name).string(); }
  String LockFile(const std::string& name) const { return (Root() / "lock" / ("LCK.." + name)).string(); }
  std::filesystem::path Dev() const { return Root() / "dev"; }
  std::filesystem::path Root() const { return folder_.Path(); }

  ModemProviderOptions Options() {
    ModemProviderOptions options;
    options.DeviceFolder = Dev().string();
    options.Access.LockFolder = (Root() / "lock").string();
    options.Access.Adopt = [this](int fd, const String& path) {
      return modems_.at(std::filesystem::path(path).filename().string())->AdoptPort(fd);
    };
    options.CommandLimitMs = kCommandLimitMs;
    options.RingTimeoutMs = kRingTimeoutMs;
    return options;
  }

  // The modem sends `text` in one burst and pauses so that the burst ends; then the message loop runs until the
  // provider has acted on everything the modem sent, plus `offset` bytes (real-time bound).
  static void SendAndSettle(PtyModem& modem, std::string_view text, const ModemProvider& provider,
                            std::int64_t offset = 0) {
    modem.Send(text);
    modem.Pause(ModemPort::kBurstGapMs);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<std::int64_t>(provider.BytesHandled()) < static_cast<std::int64_t>(modem.BytesSent()) + offset &&
           std::chrono::steady_clock::now() < until) {
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ProcessMessages();
  }

private:
  VirtualClock& clock_;
  testing::TestFolder folder_;
  std::map<std::string, std::unique_ptr<PtyModem>> modems_;
};

} // namespace qv::telephony_test
