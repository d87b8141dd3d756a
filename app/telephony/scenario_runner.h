// The scenario language of simulated calls: one command per line that defines simulated devices, writes settings,
// fills the phone book, opens the line and plays what the line and its modem do (offers, rings, caller
// ID, state changes, modem text). One runner serves the `calltrace` tool, which prints every message the telephony
// object sends, and the program's `--simulate`, where the commands act on the program's own telephony object.
//
// The runner owns nothing of the program: it acts on the host's scenario world (scenario_world.h: the simulated
// provider, the settings, the clock, the registry store), and the host gives it the window the telephony object
// notifies and does what differs between tool and program (adding a phone-book entry, what follows a changed
// setting, opening the configured line, letting time pass). Commands run on the main thread; the runner keeps
// the devices a scenario defined, in order. Words: blanks separate them; "..." keeps blanks and decodes \" \\ \r
// \n \t \xHH; "#" outside quotes starts a comment.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/telephony/caller_id.h"
#include "app/telephony/scenario_world.h"
#include "platform/rtl/string_type.h"
#include "platform/config/registry_store.h"
#include "platform/rtl/clock.h"
#include "platform/serial/pty_modem.h"
#include "platform/telephony/modem_provider.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/messages.h"

namespace qv {

// A scenario line that cannot be run as written (unknown command, missing argument, bad number or quoting).
struct TScenarioError {
  std::string message;
};

class TScenarioHost {
public:
  virtual ~TScenarioHost() = default;
  // "phonebook": adds `entry` for `number` to the phone book the telephony object looks numbers up in (the
  // program's phone book makes an entry named `entry.Name` hold the number, and keeps a number it holds already).
  virtual void AddPhoneBookEntry(const String& number, const TPhoneBookRecord& entry) = 0;
  // The telephony object's notify window.
  virtual HWND MainWindow() = 0;
  // "set": the world wrote the setting and applied the settings to the telephony object; what else follows them.
  virtual void SettingsChanged() {}
  // Initialises the line API when needed and opens the configured line as the main window does.
  virtual void OpenConfiguredLine() = 0;
  // Lets `ms` milliseconds of the program's clock pass while the message loop runs.
  virtual void Advance(std::uint32_t ms) = 0;
  // A command of the runner's own has been handled and what it brought about has settled; the host may let what the
  // command started on threads of its own (the program: a sound) finish before the next command comes.
  virtual void CommandSettled() {}
  // For "provider modem": a folder of the scenario's own (the modem's port and lock files go there).
  virtual std::string ScratchFolder() = 0;

  // A command the runner does not know itself, and "open" with arguments: answers whether the host ran it (false:
  // the line is an unknown command). The host throws TScenarioError for a command of its own it cannot run.
  virtual bool RunHostCommand(const std::vector<std::string>& words) {
    static_cast<void>(words);
    return false;
  }
};

class TScenarioRunner {
public:
  // `out` receives what commands print (devices, modem commands, port-thread warnings). Line commands act on the
  // world's simulated provider; "provider modem" needs the world's virtual clock and installs the modem provider in
  // the world.
  TScenarioRunner(TScenarioWorld& world, TScenarioHost& host, std::ostream& out);

  // Runs one command; throws TScenarioError for a line it cannot run. Line-API errors pass as Exception.
  void Run(const std::vector<std::string>& words);

  // Splits a line into words (comments removed); throws TScenarioError for bad quoting.
  static std::vector<std::string> Words(const std::string& line);
  // Text in the scenario's own quoting, so that traces show control and 8-bit bytes unambiguously.
  static std::string Quote(const String& text);
  // Makes the scripted modem of every port the provider hands out answer no command by itself, so that a scenario's
  // expect-command answers each one (what calltrace and the scenario tests need).
  static void LeaveModemAnswersToScenario(SimulatedProvider& provider);
  // The command's grammar, for the tools' --help.
  static const char* Grammar();

  // With "provider modem": prints the commands the modem got since the last look (the host calls it before it
  // prints a telephony message, so commands come before what they caused).
  void PrintModemCommands();

private:
  void Settle(bool text);
  PtyModem& LineModem();
  void SendToModem(const std::string& text);
  void ExpectCommand(const std::string& reply);
  void ModemPause(std::uint32_t ms);
  void PrintDevices();
  void DefineDevice(const std::vector<std::string>& words);
  // The simulated provider's first location takes the area code (and the country code when given); "none" leaves
  // the provider without locations. The modem provider, when installed, gets the same location.
  void SetLocation(const std::string& cityCode, std::optional<DWORD> countryCode);
  // The simulated provider's first location as the modem provider's one location.
  void ApplyLocation(ModemProvider& provider) const;
  void AddPhoneBookEntry(const std::vector<std::string>& words);
  std::string PortPath() const;
  void UseModemProvider();
  void AttributeModemBytes();
  void HangUpModem();
  void ListModems();

  TScenarioWorld& world_;
  TScenarioHost& host_;
  std::ostream& out_;
  std::vector<SimulatedDevice> devices_;
  bool devicesDefined_ = false;
  // Bytes of modem text the reader will have handed over once everything sent during the call is parsed.
  std::uint64_t modemExpected_ = 0;
  // The modem provider and its modem ("provider modem"); the bytes the provider will have acted on once everything
  // sent to it is handled, and the modem's byte count at the last look.
  std::shared_ptr<ModemProvider> modemProvider_;
  std::unique_ptr<PtyModem> modem_;
  std::uint64_t providerExpected_ = 0;
  std::uint64_t sentSeen_ = 0;
  std::uint64_t unread_ = 0;
};

} // namespace qv
