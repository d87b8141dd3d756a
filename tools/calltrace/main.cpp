// calltrace SCENARIO: runs the telephony object over a line provider on a virtual clock and prints every message it
// sends to the main window, one per line, with the call record after each caller-ID report and call end. The
// settings file, the registry, the modem ports and their lock files live in a temporary folder removed at exit. The
// scenario language is the program's own (app/telephony/scenario_runner.h); `calltrace --help` prints it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/settings.h"
#include "app/telephony/open_line.h"
#include "app/telephony/scenario_runner.h"
#include "app/telephony/scenario_world.h"
#include "app/telephony/telephony.h"
#include "platform/config/registry_store.h"
#include "platform/os/scratch_folder.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace {

using namespace qv;

class CallTrace final : public TScenarioHost {
public:
  explicit CallTrace(const TScratchFolder& folder) : folder_(folder) {
    // Start-up order: the platform, the telephony object, the settings, the main window.
    world_.UseVirtualClock(45000.0);
    world_.UseRegistry(std::make_shared<FileRegistryStore>(folder.Path() + "/registry"));
    world_.UseSettings(SettingsEnvironment{
        folder_.Path() + "/quorvel", world_.Registry(),
        [](const String& text) { std::cout << "settings error " << TScenarioRunner::Quote(text) << "\n"; }});
    TScenarioRunner::LeaveModemAnswersToScenario(world_.UseSimulatedProvider());
    SetExceptionHandler([](const Exception& error) {
      std::cout << "exception " << TScenarioRunner::Quote(error.Message()) << "\n";
    });
    world_.SetPhoneBook(phoneBook_);
    world_.StartTelephony();
    window_ = CreateWindow({"TMainForm", "Quorvel", nullptr, nullptr,
                            [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                              return MainWindowProc(window, message, wParam, lParam);
                            }});
  }

  ~CallTrace() override {
    // Shut-down order: the main window, then the world.
    DestroyWindow(window_);
    world_.Close();
    SetExceptionHandler({});
  }

  TScenarioWorld& World() { return world_; }
  void AddPhoneBookEntry(const String& number, const TPhoneBookRecord& entry) override {
    phoneBook_->Add(number, entry);
  }
  HWND MainWindow() override { return window_; }

  // The main window's open-line routine: what it tells the user, and why the line is not open, become trace lines.
  void OpenConfiguredLine() override {
    bool replaced = false;
    TOpenLineReport report;
    report.DefaultModemChanged = [&replaced](const TLineDevInfo&) { replaced = true; };
    String problem;
    try {
      switch (world_.OpenConfiguredLine(window_, report)) {
      case TOpenLineResult::NoModems: std::cout << "no modems\n"; return;
      case TOpenLineResult::KeptClosed: std::cout << "line kept closed (LineOpen 0)\n"; return;
      case TOpenLineResult::Opened: break;
      }
    } catch (const Exception& error) {
      if (!AppTelephony().IsLineOpen()) throw;
      problem = error.Message();
    }
    const CTelephony& telephony = AppTelephony();
    const TLineDevInfo& device = telephony.GetDevice(telephony.DeviceIndex());
    std::cout << "opened device=" << device.DeviceID << " name=" << TScenarioRunner::Quote(device.Name)
              << " replaced=" << replaced << "\n";
    if (!problem.empty()) std::cout << "line problem " << TScenarioRunner::Quote(problem) << "\n";
  }

  std::string ScratchFolder() override { return folder_.Path(); }

  // Where the trace of telephony messages shows the modem's commands first.
  void SetRunner(TScenarioRunner* runner) { runner_ = runner; }

  void Advance(std::uint32_t ms) override { world_.Advance(ms); }

private:
  // The main window's part of the telephony messages that concerns the telephony object.
  LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const char* name = TelephonyMessageName(message);
    if (*name == '\0') return DefWindowProc(window, message, wParam, lParam);
    // Commands the modem got come before what they caused.
    if (runner_) runner_->PrintModemCommands();
    std::cout << message << " " << name << " wParam=" << wParam << "\n";
    CTelephony& telephony = AppTelephony();
    if (message == UM_MODEMLOG) std::cout << "modemlog " << TScenarioRunner::Quote(telephony.ModemLog()) << "\n";
    if (message == UM_CALLERID || message == UM_CALLERIDUPDATE || message == UM_CALLENDED) {
      const TCallerIDInfo& call = telephony.CallerID();
      std::cout << "call name=" << TScenarioRunner::Quote(call.Name)
                << " number=" << TScenarioRunner::Quote(call.Number)
                << " display_name=" << TScenarioRunner::Quote(call.DisplayName)
                << " display_number=" << TScenarioRunner::Quote(call.DisplayNumber)
                << " status=" << static_cast<int>(call.Status) << " rings=" << call.Rings
                << " priority=" << call.PhoneBook.Priority << " blocked=" << call.Blocked << "\n";
    }
    if (message == UM_REINITIALIZE) telephony.RequestReinitialize();
    if (message == UM_REINITIALIZED && wParam == 0) OpenConfiguredLine();
    return 0;
  }

  const TScratchFolder& folder_;
  TScenarioWorld world_;
  std::shared_ptr<TPhoneBookStandIn> phoneBook_ = std::make_shared<TPhoneBookStandIn>();
  HWND window_ = nullptr;
  TScenarioRunner* runner_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << "usage: calltrace SCENARIO\n\n" << TScenarioRunner::Grammar();
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: calltrace SCENARIO (calltrace --help: the scenario grammar)\n";
    return 2;
  }
  std::ifstream scenario(argv[1]);
  if (!scenario) {
    std::cerr << "calltrace: cannot read " << argv[1] << "\n";
    return 2;
  }
  int lineNumber = 0;
  try {
    TScratchFolder folder("calltrace");
    CallTrace trace(folder);
    TScenarioRunner runner(trace.World(), trace, std::cout);
    trace.SetRunner(&runner);
    for (std::string line; std::getline(scenario, line);) {
      ++lineNumber;
      const std::vector<std::string> words = TScenarioRunner::Words(line);
      if (words.empty()) continue;
      try {
        runner.Run(words);
      } catch (const Exception& error) {
        std::cout << "exception " << TScenarioRunner::Quote(error.Message()) << "\n";
      }
      std::cout.flush();
    }
  } catch (const TScenarioError& error) {
    std::cout.flush();
    std::cerr << argv[1] << ":" << lineNumber << ": " << error.message << "\n";
    return 2;
  } catch (const Exception& error) {
    std::cerr << "calltrace: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}
