// calltrace SCENARIO: runs the telephony object over a line provider on a virtual clock and prints every message it
// sends to the main window, one per line, with the call record after each caller-ID report and call end. The
// settings file, the registry, the modem ports and their lock files live in a temporary folder removed at exit.
// `calltrace --help` prints the scenario grammar below.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "app/telephony/telephony.h"
#include "platform/config/registry_store.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"
#include "platform/serial/pty_modem.h"
#include "platform/telephony/modem_provider.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace {

using namespace qv;

constexpr const char* kGrammar =
    R"(A scenario holds one command per line; "#" starts a comment. Values with blanks are quoted ("..."), with the
escapes \" \\ \r \n \t \xHH. Commands:
  provider modem          use the modem provider over a scripted pseudo-terminal modem on the port ttyUSB0 instead
                          of the simulated provider (before "open"); given again, a new modem is plugged into the
                          port (the port comes back after "modemhangup"). The modem answers the provider's commands
                          "OK" by itself, and each command it gets is printed as: command "TEXT"; a passthrough
                          call's commands are answered by expect-command, as with the simulated provider
  device N key=value...   define simulated device N (the first one replaces the default device); keys: name,
                          lineid, info, provider, low, high, media, key (driver key path), monitor, data, voice
                          (0: that open fails), classes (comma list), lists=none, callerid.K / voiceanswer.K /
                          hangup.K (driver key value K), devspecific (hex bytes)
  set SECTION.Key value   a setting (written to the settings file, then read again)
  phonebook NUMBER name= priority= sound= launch=
  location CITYCODE       the current dialing location's area code
  open | close | shutdown | reinit | answer | drop | devices
  ring [COUNT] | offer | callerid number= name= [flags=] | connected | disconnected | idle | lineclose
  create key=value... | remove N | advance MS
  fail FUNCTION [TIMES] | pad FUNCTION BYTES | lie MODE | answerdelay MS
  modem "TEXT"            the scripted modem sends TEXT in one burst: with the simulated provider the modem of the
                          device opened last (set MODEM.Passthrough 1 first: a passthrough call's port is that modem's
                          pseudo-terminal); with the modem provider the line's own modem, read by the provider or,
                          during a passthrough call, by the program
  modemwait MS            a pause on the modem line of MS ms (a pause of 20 ms or more ends the reader's read), then
                          waits until everything the modem sent has been acted on
  expect-command          prints the next command the program wrote to the modem, then the modem answers "OK"
                          (followed by a 20 ms pause) while a call holds the port; with the simulated provider the
                          modem answers nothing by itself
  expect-reply "TEXT"     the modem answers the provider's next command with TEXT instead of "OK" ("": no answer
                          at all, and the command's time limit passes)
  modemhangup             the modem side closes: reads of the port get EIO
  listmodems              scans the ports and prints each: port NAME name="..." answered=0|1 reason="..."
The trace shows UM_MODEMLOG with the text it carries. Modem text is acted on only once a pause ended the read:
follow "modem" with "modemwait" before anything else, or the moment the text reaches the program is not fixed.
)";

struct ScriptError {
  std::string message;
};

// A temporary folder removed with everything in it.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "calltrace-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw ScriptError{"cannot create a temporary folder"};
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

std::string Quote(const String& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Splits a line into words; a quoted part (also after "key=") keeps its blanks and its escapes are decoded.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        if (e == 'r') word += '\r';
        else if (e == 'n') word += '\n';
        else if (e == 't') word += '\t';
        else if (e == 'x' && i + 2 < line.size()) {
          const std::string hex = line.substr(i + 1, 2);
          if (hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
            throw ScriptError{"\\x needs two hexadecimal digits"};
          }
          word += static_cast<char>(std::stoi(hex, nullptr, 16));
          i += 2;
        } else word += e;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) throw ScriptError{"unterminated quote"};
  if (inWord) words.push_back(word);
  return words;
}

std::map<std::string, std::string> Options(const std::vector<std::string>& words, std::size_t from) {
  std::map<std::string, std::string> options;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    if (equals == std::string::npos) throw ScriptError{"expected key=value: " + words[i]};
    options[words[i].substr(0, equals)] = words[i].substr(equals + 1);
  }
  return options;
}

DWORD Number(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size()) throw ScriptError{"not a number: " + text};
    return static_cast<DWORD>(value);
  } catch (const std::logic_error&) {
    throw ScriptError{"not a number: " + text};
  }
}

SimulatedDevice DeviceFrom(const std::map<std::string, std::string>& options, DWORD index) {
  SimulatedDevice device = DefaultSimulatedDevice();
  device.LineName = "Modem " + std::to_string(index);
  device.PermanentLineID = 1001 + index;
  device.DriverKey = "System\\CurrentControlSet\\Services\\Class\\Modem\\000" + std::to_string(index);
  if (const auto lists = options.find("lists"); lists != options.end()) {
    if (lists->second != "none") throw ScriptError{"lists=none is the only choice"};
    device.DriverValues.clear();
  }
  for (const auto& [key, value] : options) {
    const std::size_t dot = key.find('.');
    if (key == "lists") continue;
    if (key == "name") device.LineName = value;
    else if (key == "lineid") device.PermanentLineID = Number(value);
    else if (key == "info") device.ProviderInfo = value;
    else if (key == "provider") device.PermanentProviderID = Number(value);
    else if (key == "low") device.LowAPIVersion = Number(value);
    else if (key == "high") device.HighAPIVersion = Number(value);
    else if (key == "media") device.MediaModes = Number(value);
    else if (key == "key") device.DriverKey = value;
    else if (key == "monitor") device.MonitorOpen = value != "0";
    else if (key == "data") device.DataOpen = value != "0";
    else if (key == "voice") device.VoiceOpen = value != "0";
    else if (key == "devspecific") {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        bytes += static_cast<char>(Number("0x" + value.substr(i, 2)));
      }
      device.DevSpecific = bytes;
    } else if (key == "classes") {
      device.DeviceClasses.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) device.DeviceClasses.insert(item);
      }
    } else if (dot != std::string::npos) {
      static const std::map<std::string, std::string> subkeys = {
          {"callerid", "EnableCallerID"}, {"voiceanswer", "VoiceAnswer"}, {"hangup", "Hangup"}};
      const auto subkey = subkeys.find(key.substr(0, dot));
      if (subkey == subkeys.end()) throw ScriptError{"unknown device key: " + key};
      device.DriverValues[subkey->second].push_back({key.substr(dot + 1), value});
    } else {
      throw ScriptError{"unknown device key: " + key};
    }
  }
  return device;
}

std::string Commands(const std::vector<String>& commands) {
  std::string out = "[";
  for (std::size_t i = 0; i < commands.size(); ++i) out += (i ? "," : "") + Quote(commands[i]);
  return out + "]";
}

class CallTrace {
public:
  explicit CallTrace(const TempFolder& folder)
      : folder_(folder), clock_(45000.0), scopedClock_(clock_),
        registry_(std::make_shared<FileRegistryStore>(folder.Path() + "/registry")),
        previousRegistry_(SetRegistryStore(registry_)), provider_(std::make_shared<SimulatedProvider>(registry_)),
        previousProvider_(SetLineServiceProvider(provider_)) {
    // The scripted modem answers no command by itself: expect-command answers each one.
    provider_->CommPortSource = [this, source = provider_->CommPortSource](DWORD deviceID) {
      provider_->Modem(deviceID).SetAnswering(false);
      return source(deviceID);
    };
    SetExceptionHandler([](const Exception& error) { std::cout << "exception " << Quote(error.Message()) << "\n"; });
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

  ~CallTrace() {
    // Shut-down order: the main window, the settings, the telephony object, the platform.
    DestroyWindow(window_);
    settings_.reset();
    telephony_.reset();
    SetLineServiceProvider(previousProvider_);
    modemProvider_.reset();
    modem_.reset();
    SetRegistryStore(previousRegistry_);
    SetExceptionHandler({});
  }

  void Run(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    const auto argument = [&](std::size_t i) -> const std::string& {
      if (i >= words.size()) throw ScriptError{command + ": missing argument"};
      return words[i];
    };
    CTelephony& telephony = AppTelephony();
    AttributeModemBytes();
    if (command == "provider") {
      if (argument(1) != "modem") throw ScriptError{"provider modem is the only choice"};
      UseModemProvider();
    } else if (command == "expect-reply") {
      LineModem().Reply(argument(1));
    } else if (command == "modemhangup") {
      HangUpModem();
    } else if (command == "listmodems") {
      ListModems();
    } else if (command == "device") {
      const DWORD index = Number(argument(1));
      if (!devicesDefined_) devices_.clear();
      devicesDefined_ = true;
      if (index > devices_.size()) throw ScriptError{"devices are defined in order"};
      const SimulatedDevice device = DeviceFrom(Options(words, 2), index);
      if (index == devices_.size()) devices_.push_back(device);
      else devices_[index] = device;
      provider_->SetDevices(devices_);
    } else if (command == "set") {
      const std::string& name = argument(1);
      const std::size_t dot = name.find('.');
      if (dot == std::string::npos) throw ScriptError{"set SECTION.Key value"};
      settings_->IniFile->WriteString(name.substr(0, dot), name.substr(dot + 1), words.size() > 2 ? words[2] : "");
      LoadSettings();
    } else if (command == "phonebook") {
      const auto options = Options(words, 2);
      TPhoneBookRecord record;
      const auto get = [&](const char* key, const String& fallback) {
        const auto found = options.find(key);
        return found == options.end() ? fallback : found->second;
      };
      record.Name = get("name", "");
      record.Priority = get("priority", "N");
      record.SoundFile = get("sound", "");
      record.LaunchFile = get("launch", "");
      phoneBook_->Add(argument(1), record);
    } else if (command == "location") {
      provider_->Locations[0].CityCode = words.size() > 1 ? words[1] : "";
      provider_->CurrentLocationID = provider_->Locations[0].PermanentLocationID;
      telephony.LoadLocalAreaCode();
    } else if (command == "open") {
      if (!telephony.Initialized()) telephony.InitializeTapi(window_, "Quorvel");
      OpenConfiguredLine();
    } else if (command == "close") {
      telephony.CloseLine();
    } else if (command == "shutdown") {
      telephony.ShutdownTapi();
    } else if (command == "reinit") {
      PostMessage(window_, UM_REINITIALIZE);
    } else if (command == "answer") {
      telephony.AnswerCall();
    } else if (command == "drop") {
      telephony.DropCall();
    } else if (command == "devices") {
      PrintDevices();
    } else if (command == "ring") {
      provider_->Ring(words.size() > 1 ? std::optional<DWORD>(Number(words[1])) : std::nullopt);
    } else if (command == "offer") {
      provider_->Offer();
    } else if (command == "callerid") {
      const auto options = Options(words, 1);
      const auto flags = options.find("flags");
      provider_->SendCallerID(options.contains("number") ? options.at("number") : "",
                              options.contains("name") ? options.at("name") : "",
                              flags == options.end() ? LINECALLINFOSTATE_CALLERID : Number(flags->second));
    } else if (command == "connected") {
      provider_->SetCallState(LINECALLSTATE_CONNECTED);
    } else if (command == "disconnected") {
      provider_->SetCallState(LINECALLSTATE_DISCONNECTED);
    } else if (command == "idle") {
      provider_->SetCallState(LINECALLSTATE_IDLE);
    } else if (command == "lineclose") {
      provider_->CloseLine();
    } else if (command == "create") {
      provider_->CreateDevice(DeviceFrom(Options(words, 1), static_cast<DWORD>(provider_->Devices().size())));
    } else if (command == "remove") {
      const DWORD index = Number(argument(1));
      provider_->RemoveDevice(index);
      if (index < devices_.size()) devices_.erase(devices_.begin() + index);
    } else if (command == "advance") {
      Advance(Number(argument(1)));
    } else if (command == "fail") {
      provider_->Fail(argument(1), words.size() > 2 ? static_cast<int>(Number(words[2])) : -1);
    } else if (command == "pad") {
      provider_->SetPadding(argument(1), Number(argument(2)));
    } else if (command == "lie") {
      static const std::map<std::string, LieMode> modes = {
          {"none", LieMode::None},          {"offsets", LieMode::OffsetsBeyondUsed},
          {"wrap", LieMode::OffsetsWrapAround}, {"sizes", LieMode::HugeSizes},
          {"used", LieMode::UsedBeyondBuffer},  {"needed", LieMode::NeededHuge},
          {"noterminator", LieMode::NoTerminator}};
      const auto mode = modes.find(argument(1));
      if (mode == modes.end()) throw ScriptError{"unknown lie mode: " + words[1]};
      provider_->Lie = mode->second;
    } else if (command == "answerdelay") {
      provider_->AnswerDelayMs = Number(argument(1));
    } else if (command == "modem") {
      SendToModem(argument(1));
    } else if (command == "modemwait") {
      ModemPause(Number(argument(1)));
    } else if (command == "expect-command") {
      ExpectCommand();
    } else {
      throw ScriptError{"unknown command: " + command};
    }
    Settle(false);
    PrintModemCommands();
  }

private:
  // Pumps until the port threads have handed over what they can: the writer has taken every command it may write
  // now, a drop that waits for a thread has happened, and (with `text`) the reader has handed over everything the
  // modem sent during the call.
  void Settle(bool text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
    for (;;) {
      ProcessMessages();
      const CTelephony& telephony = AppTelephony();
      if (telephony.CommHandle() == 0) modemExpected_ = telephony.ModemBytesReceived();
      const bool writerSettled =
          (telephony.AwaitingOK() || telephony.WriteQueue().empty()) && !telephony.DropPending();
      AttributeModemBytes();
      const bool textSettled = !text || (telephony.ModemBytesReceived() >= modemExpected_ &&
                                         (!modemProvider_ || modemProvider_->BytesHandled() >= providerExpected_));
      if (writerSettled && textSettled) return;
      if (std::chrono::steady_clock::now() >= until) {
        std::cout << "modem: the program's port threads did not settle\n";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The modem of the device opened last, or the modem provider's modem.
  PtyModem& LineModem() {
    if (modemProvider_) return *modem_;
    return provider_->Modem(AppTelephony().DeviceID());
  }

  void SendToModem(const std::string& text) {
    if (modemProvider_) {
      AttributeModemBytes();
      modem_->Send(text);
      AttributeModemBytes();
      return;
    }
    LineModem().Send(text);
    const CTelephony& telephony = AppTelephony();
    if (telephony.CommHandle() != 0) {
      modemExpected_ = std::max(modemExpected_, telephony.ModemBytesReceived()) + text.size();
    }
  }

  // --- the modem provider ---

  String PortPath() const { return folder_.Path() + "/dev/" + kPortName; }

  // Plugs a new scripted modem into the port, and the first time installs the modem provider over it.
  void UseModemProvider() {
    if (!modemProvider_ && AppTelephony().Initialized()) throw ScriptError{"provider modem comes before open"};
    if (!modemProvider_) {
      std::filesystem::create_directories(folder_.Path() + "/dev");
      std::filesystem::create_directories(folder_.Path() + "/lock");
    }
    modem_ = std::make_unique<PtyModem>();
    modem_->SetOnSilence([this](const String&) { clock_.Advance(kModemCommandLimitMs + 1); });
    std::filesystem::remove(PortPath());
    std::filesystem::create_symlink(modem_->PortName(), PortPath());
    sentSeen_ = 0;
    unread_ = 0;
    if (modemProvider_) return;
    ModemProviderOptions options;
    options.DeviceFolder = folder_.Path() + "/dev";
    options.Access.LockFolder = folder_.Path() + "/lock";
    options.Access.Adopt = [this](int fd, const String&) { return modem_->AdoptPort(fd); };
    options.CommandLimitMs = kModemCommandLimitMs;
    // The dialing location's area code, as the simulated provider has it.
    options.AreaCode = provider_->Locations.empty() ? String() : provider_->Locations[0].CityCode;
    modemProvider_ = std::make_shared<ModemProvider>(options, registry_);
    SetLineServiceProvider(modemProvider_);
    // The program chooses its provider before it makes the telephony object, which reads the provider list.
    telephony_.reset();
    telephony_ = std::make_unique<AppTelephonyScope>(registry_);
    AppTelephony().SetPhoneBook(phoneBook_);
    LoadSettings();
  }

  // Bytes the modem put on the line since the last look belong to whoever reads the port now: the program during a
  // passthrough call, or the provider. Bytes sent while nobody reads are the provider's once it reads again (it
  // counts what it discards when it claims the port).
  void AttributeModemBytes() {
    if (!modemProvider_) return;
    const std::uint64_t sent = modem_->BytesSent();
    const std::uint64_t fresh = sent - sentSeen_;
    sentSeen_ = sent;
    const CTelephony& telephony = AppTelephony();
    // While the program holds the port the modem answers its commands only through expect-command.
    modem_->SetAnswering(telephony.CommHandle() == 0);
    if (telephony.CommHandle() != 0) {
      modemExpected_ += fresh;
    } else if (modemProvider_->Reads(PortPath())) {
      providerExpected_ += unread_ + fresh;
      unread_ = 0;
    } else {
      unread_ += fresh;
    }
  }

  void PrintModemCommands() {
    if (!modemProvider_ || AppTelephony().CommHandle() != 0) return;
    while (const std::optional<String> command = modem_->NextCommand(0)) {
      std::cout << "command " << Quote(*command) << "\n";
    }
  }

  // The modem closes the line; waits until whoever reads the port has seen it.
  void HangUpModem() {
    if (!modemProvider_) throw ScriptError{"modemhangup needs provider modem"};
    modem_->HangUp();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
    while (modemProvider_->Reads(PortPath()) && std::chrono::steady_clock::now() < until) {
      ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void ListModems() {
    if (!modemProvider_) throw ScriptError{"listmodems needs provider modem"};
    const String folder = folder_.Path() + "/dev/";
    for (const ModemPortReport& port : modemProvider_->Scan()) {
      const String name = port.Path.starts_with(folder) ? port.Path.substr(folder.size()) : port.Path;
      std::cout << "port " << name << " name=" << Quote(port.Name) << " answered=" << port.Answered
                << " reason=" << Quote(port.Reason) << "\n";
    }
  }

  void ExpectCommand() {
    if (modemProvider_ && AppTelephony().CommHandle() == 0) {
      throw ScriptError{"with provider modem, expect-command is for a passthrough call's commands"};
    }
    PtyModem& modem = LineModem();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
    std::optional<String> command;
    while (!command && std::chrono::steady_clock::now() < until) {
      ProcessMessages();
      command = modem.NextCommand(1);
    }
    if (!command) {
      std::cout << "command: none\n";
      return;
    }
    std::cout << "command " << Quote(*command) << "\n";
    // Without a call nobody reads the line, and the modem has nobody to answer.
    if (AppTelephony().CommHandle() == 0) return;
    SendToModem("OK\r\n");
    ModemPause(kReadIntervalMs);
  }

  // A pause on the modem line. The pause first waits for the program to take in what was sent, so the main thread
  // keeps serving its port threads meanwhile.
  void ModemPause(DWORD ms) {
    PtyModem& modem = LineModem();
    std::atomic<bool> paused = false;
    std::thread pauser([&] {
      modem.Pause(ms);
      paused = true;
    });
    while (!paused) {
      ProcessMessages();
      std::this_thread::yield();
    }
    pauser.join();
    Settle(true);
  }

  void LoadSettings() {
    settings_ = std::make_unique<TSettings>(SettingsEnvironment{
        folder_.Path() + "/quorvel", registry_,
        [](const String& text) { std::cout << "settings error " << Quote(text) << "\n"; }});
    AppTelephony().ApplySettings(*settings_);
  }

  // The main window's open-line routine, as far as the telephony object takes part.
  void OpenConfiguredLine() {
    CTelephony& telephony = AppTelephony();
    if (telephony.GetDeviceCount() == 0) {
      std::cout << "no modems\n";
      return;
    }
    bool replaced = false;
    const int index = telephony.OpenConfiguredLine(static_cast<DWORD>(settings_->LineID), replaced);
    const TLineDevInfo& device = telephony.GetDevice(index);
    std::cout << "opened device=" << device.DeviceID << " name=" << Quote(device.Name) << " replaced=" << replaced
              << "\n";
    if (replaced) {
      settings_->LineID = static_cast<int>(device.PermanentLineID);
      settings_->SaveModemOptions();
    }
  }

  // The main window's part of the telephony messages that concerns the telephony object.
  LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const char* name = TelephonyMessageName(message);
    if (*name == '\0') return DefWindowProc(window, message, wParam, lParam);
    // Commands the modem got come before what they caused.
    PrintModemCommands();
    std::cout << message << " " << name << " wParam=" << wParam << "\n";
    CTelephony& telephony = AppTelephony();
    if (message == UM_MODEMLOG) std::cout << "modemlog " << Quote(telephony.ModemLog()) << "\n";
    if (message == UM_CALLERID || message == UM_CALLERIDUPDATE || message == UM_CALLENDED) {
      const TCallerIDInfo& call = telephony.CallerID();
      std::cout << "call name=" << Quote(call.Name) << " number=" << Quote(call.Number)
                << " display_name=" << Quote(call.DisplayName) << " display_number=" << Quote(call.DisplayNumber)
                << " status=" << static_cast<int>(call.Status) << " rings=" << call.Rings
                << " priority=" << call.PhoneBook.Priority << " blocked=" << call.Blocked << "\n";
    }
    if (message == UM_REINITIALIZE) telephony.RequestReinitialize();
    if (message == UM_REINITIALIZED && wParam == 0) OpenConfiguredLine();
    return 0;
  }

  void PrintDevices() {
    const CTelephony& telephony = AppTelephony();
    for (int i = 0; i < telephony.GetDeviceCount(); ++i) {
      const TLineDevInfo& d = telephony.GetDevice(i);
      std::printf("device index=%d id=%u lineid=%u name=%s provider=%s api=0x%X media=0x%X passthrough=%d "
                  "callerid=%d voice=%d play=%d record=%d\n",
                  i, d.DeviceID, d.PermanentLineID, Quote(d.Name).c_str(), Quote(d.ProviderName).c_str(),
                  d.APIVersion, d.MediaModes, d.CanPassthrough, d.CallerIDEnabled, d.AutomatedVoice, d.CanPlay,
                  d.CanRecord);
      std::printf("  cid=%s voiceanswer=%s hangup=%s\n", Quote(d.CallerIDCommand).c_str(),
                  Commands(d.VoiceAnswer).c_str(), Commands(d.Hangup).c_str());
    }
    std::fflush(stdout);
  }

  void Advance(DWORD ms) {
    for (DWORD done = 0; done < ms;) {
      const DWORD step = std::min<DWORD>(10, ms - done);
      clock_.Advance(step);
      done += step;
      ProcessMessages();
    }
  }

  const TempFolder& folder_;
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
  static constexpr const char* kPortName = "ttyUSB0";
  static constexpr std::uint32_t kModemCommandLimitMs = 3000;
  // Real-time bound of every wait for the program's port threads.
  static constexpr int kSyncWaitMs = 5000;
  static constexpr DWORD kReadIntervalMs = 20;
};

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << "usage: calltrace SCENARIO\n\n" << kGrammar;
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
    TempFolder folder;
    CallTrace trace(folder);
    for (std::string line; std::getline(scenario, line);) {
      ++lineNumber;
      if (const std::size_t hash = line.find('#'); hash != std::string::npos && line.find('"') > hash) {
        line.erase(hash);
      }
      const std::vector<std::string> words = Words(line);
      if (words.empty()) continue;
      try {
        trace.Run(words);
      } catch (const Exception& error) {
        std::cout << "exception " << Quote(error.Message()) << "\n";
      }
      std::cout.flush();
    }
  } catch (const ScriptError& error) {
    std::cout.flush();
    std::cerr << argv[1] << ":" << lineNumber << ": " << error.message << "\n";
    return 2;
  }
  return 0;
}
