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
  explicit CallTrace(const TScratchFolder& folder)
      : folder_(folder), clock_(45000.0), scopedClock_(clock_),
        registry_(std::make_shared<FileRegistryStore>(folder.Path() + "/registry")),
        previousRegistry_(SetRegistryStore(registry_)), provider_(std::make_shared<SimulatedProvider>(registry_)),
        previousProvider_(SetLineServiceProvider(provider_)) {
    TScenarioRunner::LeaveModemAnswersToScenario(*provider_);
    SetExceptionHandler([](const Exception& error) {
      std::cout << "exception " << TScenarioRunner::Quote(error.Message()) << "\n";
    });
    // Start-up order: the platform above, then the telephony object, the settings, the main window.
    telephony_ = std::make_unique<AppTelephonyScope>(registry_);
    phoneBook_ = std::make_shared<TPhoneBookStandIn>();
    AppTelephony().SetPhoneBook(phoneBook_);
    LoadSettings();
    window_ = CreateWindow({"TMainForm", "Quorvel", nullptr, nullptr,
                            [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                              return MainWindowProc(window, message, wParam, lParam);
                            }});
  }

  ~CallTrace() override {
    // Shut-down order: the main window, the settings, the telephony object, the platform.
    DestroyWindow(window_);
    settings_.reset();
    telephony_.reset();
    SetLineServiceProvider(previousProvider_);
    SetRegistryStore(previousRegistry_);
    SetExceptionHandler({});
  }

  SimulatedProvider& Provider() override { return *provider_; }
  void AddPhoneBookEntry(const String& number, const TPhoneBookRecord& entry) override {
    phoneBook_->Add(number, entry);
  }
  HWND MainWindow() override { return window_; }

  void WriteSetting(const String& section, const String& key, const String& value) override {
    settings_->IniFile->WriteString(section, key, value);
    LoadSettings();
  }

  // The main window's open-line routine: what it tells the user, and why the line is not open, become trace lines.
  void OpenConfiguredLine() override {
    CTelephony& telephony = AppTelephony();
    if (!telephony.Initialized()) telephony.InitializeTapi(window_, "Quorvel");
    bool replaced = false;
    TOpenLineReport report;
    report.DefaultModemChanged = [&replaced](const TLineDevInfo&) { replaced = true; };
    String problem;
    try {
      switch (qv::OpenConfiguredLine(telephony, *settings_, report)) {
      case TOpenLineResult::NoModems: std::cout << "no modems\n"; return;
      case TOpenLineResult::KeptClosed: std::cout << "line kept closed (LineOpen 0)\n"; return;
      case TOpenLineResult::Opened: break;
      }
    } catch (const Exception& error) {
      if (!telephony.IsLineOpen()) throw;
      problem = error.Message();
    }
    const TLineDevInfo& device = telephony.GetDevice(telephony.DeviceIndex());
    std::cout << "opened device=" << device.DeviceID << " name=" << TScenarioRunner::Quote(device.Name)
              << " replaced=" << replaced << "\n";
    if (!problem.empty()) std::cout << "line problem " << TScenarioRunner::Quote(problem) << "\n";
  }

  std::string ScratchFolder() override { return folder_.Path(); }
  std::shared_ptr<RegistryStore> Registry() override { return registry_; }
  VirtualClock* ScenarioClock() override { return &clock_; }

  // The program chooses its provider before it makes the telephony object, which reads the provider list.
  void UseLineProvider(std::shared_ptr<LineServiceProvider> provider) override {
    SetLineServiceProvider(std::move(provider));
    telephony_.reset();
    telephony_ = std::make_unique<AppTelephonyScope>(registry_);
    AppTelephony().SetPhoneBook(phoneBook_);
    LoadSettings();
  }

  // Where the trace of telephony messages shows the modem's commands first.
  void SetRunner(TScenarioRunner* runner) { runner_ = runner; }

  void Advance(std::uint32_t ms) override {
    AdvanceVirtualClock(clock_, ms);
  }

private:
  void LoadSettings() {
    settings_ = std::make_unique<TSettings>(SettingsEnvironment{
        folder_.Path() + "/quorvel", registry_,
        [](const String& text) { std::cout << "settings error " << TScenarioRunner::Quote(text) << "\n"; }});
    AppTelephony().ApplySettings(*settings_);
  }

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
  VirtualClock clock_;
  ScopedClock scopedClock_;
  std::shared_ptr<RegistryStore> registry_;
  std::shared_ptr<RegistryStore> previousRegistry_;
  std::shared_ptr<SimulatedProvider> provider_;
  std::shared_ptr<LineServiceProvider> previousProvider_;
  std::unique_ptr<AppTelephonyScope> telephony_;
  std::shared_ptr<TPhoneBookStandIn> phoneBook_;
  std::unique_ptr<TSettings> settings_;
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
    TScenarioRunner runner(trace, std::cout);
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
