/*
 * Carries out the text commands of a telephony scenario against the running program and prints a
 * trace. Run picks the action by the first word, applies it to the simulated provider, the
 * scripted modem, the telephony object or the host, and then normally lets Settle pump messages
 * until the port threads have caught up. Byte counts tell how far they must get: modemExpected_
 * for the program, providerExpected_ for the modem provider, and unread_ for bytes that nobody
 * reads yet. AttributeModemBytes keeps these counts in step with whoever holds the port.
 */
#include "app/telephony/scenario_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "platform/telephony/modem_port.h"
#include "platform/rtl/script_words.h"
#include "platform/winsys/message_loop.h"

namespace qv {
namespace {

// Real-time bound of every wait for the program's port threads.
constexpr int kSyncWaitMs = 5000;
// Has to match TReadComm::kReadIntervalMs: ExpectCommand pauses this long after a reply so that
// the reader's read ends and the reply is handed over.
constexpr std::uint32_t kReadIntervalMs = 20;
// The modem provider's command time limit in scenarios, and the port its modem is plugged into.
constexpr std::uint32_t kModemCommandLimitMs = 3000;
constexpr const char* kPortName = "ttyUSB0";

// Splits each word at its first "=", so a value may hold more of them: "hangup.1=ATX=1" gives the
// key "hangup.1" and the value "ATX=1". A key given twice keeps its last value, and the map
// returns the keys sorted, not in the order written.
std::map<std::string, std::string> Options(const std::vector<std::string>& words, std::size_t from) {
  std::map<std::string, std::string> options;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    if (equals == std::string::npos) throw TScenarioError{"expected key=value: " + words[i]};
    options[words[i].substr(0, equals)] = words[i].substr(equals + 1);
  }
  return options;
}

// Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10. Comparing
// `used` with the length rejects trailing text, as in "12x", where the conversion stops after two
// characters. The catch covers both text without a number and a value out of range, since stoul
// reports each with a kind of logic_error.
DWORD Number(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size()) throw TScenarioError{"not a number: " + text};
    return static_cast<DWORD>(value);
  } catch (const std::logic_error&) {
    throw TScenarioError{"not a number: " + text};
  }
}

// Starts from the default device and derives the name, line ID and driver key from the index, so
// devices defined without options still differ. Index 2 gives "Modem 2", line ID 1003 and a driver
// key ending in "0002". Options then override these.
SimulatedDevice DeviceFrom(const std::map<std::string, std::string>& options, DWORD index) {
  SimulatedDevice device = DefaultSimulatedDevice();
  device.LineName = "Modem " + std::to_string(index);
  device.PermanentLineID = 1001 + index;
  device.DriverKey = "System\\CurrentControlSet\\Services\\Class\\Modem\\000" + std::to_string(index);
  // Dealt with before the loop because the options come sorted by key: "callerid.1" precedes
  // "lists", so clearing the values inside the loop would also remove those just added.
  if (const auto lists = options.find("lists"); lists != options.end()) {
    if (lists->second != "none") throw TScenarioError{"lists=none is the only choice"};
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
        // The "0x" is needed because Number takes the base from the prefix; without it the pair
        // "10" would become ten and not sixteen.
        bytes += static_cast<char>(Number("0x" + value.substr(i, 2)));
      }
      device.DevSpecific = bytes;
    } else if (key == "classes") {
      // The list replaces the default device's classes. Empty items are skipped, so "classes="
      // leaves the device with none.
      device.DeviceClasses.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) device.DeviceClasses.insert(item);
      }
    } else if (dot != std::string::npos) {
      static const std::map<std::string, std::string> subkeys = {
          {"callerid", "EnableCallerID"}, {"voiceanswer", "VoiceAnswer"}, {"hangup", "Hangup"}};
      const auto subkey = subkeys.find(key.substr(0, dot));
      if (subkey == subkeys.end()) throw TScenarioError{"unknown device key: " + key};
      // Added behind the values the default device has under this subkey, unless lists=none
      // emptied them. The order is that of the sorted keys, so "hangup.10" is added before
      // "hangup.2".
      device.DriverValues[subkey->second].push_back({key.substr(dot + 1), value});
    } else {
      throw TScenarioError{"unknown device key: " + key};
    }
  }
  return device;
}

std::string Commands(const std::vector<String>& commands) {
  std::string out = "[";
  for (std::size_t i = 0; i < commands.size(); ++i) out += (i ? "," : "") + TScenarioRunner::Quote(commands[i]);
  return out + "]";
}


// printf into a string, for the device listing's fixed columns.
template <typename... Args>
std::string Printf(const char* format, Args... args) {
  // snprintf cuts a line that does not fit at 511 characters and still terminates it.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

} // namespace

TScenarioRunner::TScenarioRunner(TScenarioWorld& world, TScenarioHost& host, std::ostream& out)
    : world_(world), host_(host), out_(out) {}

std::string TScenarioRunner::Quote(const String& text) { return QuoteScriptText(text); }


std::vector<std::string> TScenarioRunner::Words(const std::string& line) {
  std::string error;
  std::optional<std::vector<std::string>> words = SplitScriptWords(line, error);
  if (!words) throw TScenarioError{error};
  return std::move(*words);
}

// Wraps the port source so that automatic answers are switched off each time a port is asked for,
// which leaves the replies of a call to expect-command. The old source is copied into the lambda
// before the assignment, so the new function calls that one and not itself.
void TScenarioRunner::LeaveModemAnswersToScenario(SimulatedProvider& provider) {
  provider.CommPortSource = [&provider, source = provider.CommPortSource](DWORD deviceID) {
    provider.Modem(deviceID).SetAnswering(false);
    return source(deviceID);
  };
}

// Nothing ties this text to the branches of Run, so a command added or changed there has to be
// described here by hand.
const char* TScenarioRunner::Grammar() {
  return R"(A scenario holds one command per line; "#" starts a comment. Values with blanks are quoted ("..."), with the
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
  location CITYCODE [COUNTRY]
                          the current dialing location's area code (a provider without locations gets one) and
                          country code (default 1), also the modem provider's, whether it comes before or after
                          "provider modem"
  location none           the provider keeps no dialing locations: the line API's own location stands in
  open | close | shutdown | reinit | answer | drop | devices
                          (open: the configured line, as the program opens it; none without devices or with
                          MODEM.LineOpen 0)
  ring [COUNT] | offer | callerid number= name= [flags=] | connected | disconnected | idle | lineclose
  create key=value... | remove N | advance MS
  fail FUNCTION [TIMES] | pad FUNCTION BYTES | lie MODE | answerdelay MS
  modem "TEXT"            the scripted modem sends TEXT in one burst: with the simulated provider the modem of the
                          device opened last (set MODEM.Passthrough 1 first: a passthrough call's port is that modem's
                          pseudo-terminal); with the modem provider the line's own modem, read by the provider or,
                          during a passthrough call, by the program
  modemwait MS            a pause on the modem line of MS ms (a pause of 20 ms or more ends the reader's read), then
                          waits until everything the modem sent has been acted on
  expect-command [REPLY]  prints the next command the program wrote to the modem, then the modem answers REPLY
                          (default "OK"; followed by a 20 ms pause) while a call holds the port; with the simulated
                          provider the modem answers nothing by itself
  expect-reply "TEXT"     the modem answers the provider's next command with TEXT instead of "OK" ("": no answer
                          at all, and the command's time limit passes)
  modemhangup             the modem side closes: reads of the port get EIO
  listmodems              scans the ports and prints each: port NAME name="..." answered=0|1 reason="..."
The trace shows UM_MODEMLOG with the text it carries. Modem text is acted on only once a pause ended the read:
follow "modem" with "modemwait" before anything else, or the moment the text reaches the program is not fixed.
)";
}

void TScenarioRunner::DefineDevice(const std::vector<std::string>& words) {
  if (words.size() < 2) throw TScenarioError{"device: missing argument"};
  const DWORD index = Number(words[1]);
  // The first device command drops the initial list; later ones add to or replace entries in the
  // scenario's own.
  if (!devicesDefined_) devices_.clear();
  devicesDefined_ = true;
  // An index may equal the size, which appends, but may not skip ahead: with devices 0 and 1
  // defined, 2 is added, 0 is replaced and 3 is refused.
  if (index > devices_.size()) throw TScenarioError{"devices are defined in order"};
  const SimulatedDevice device = DeviceFrom(Options(words, 2), index);
  if (index == devices_.size()) {
    devices_.push_back(device);
  } else {
    devices_[index] = device;
  }
  world_.Provider().SetDevices(devices_);
}

void TScenarioRunner::SetLocation(const std::string& cityCode, std::optional<DWORD> countryCode) {
  SimulatedProvider& provider = world_.Provider();
  if (cityCode == "none") {
    provider.Locations.clear();
  } else {
    if (provider.Locations.empty()) provider.Locations.push_back({1, "Default Location", "", 1});
    provider.Locations[0].CityCode = cityCode;
    // Without a country code the location keeps the one it has, which is 1 for a location just
    // created above.
    if (countryCode) provider.Locations[0].CountryCode = *countryCode;
    provider.CurrentLocationID = provider.Locations[0].PermanentLocationID;
  }
  // The modem provider, installed before or after, has the same location.
  if (modemProvider_) ApplyLocation(*modemProvider_);
}

void TScenarioRunner::ApplyLocation(ModemProvider& provider) const {
  const SimulatedProvider& simulated = world_.Provider();
  if (simulated.Locations.empty()) {
    // Having no simulated location is passed on as an empty area code with country code 1.
    provider.SetDialingLocation(String(), 1);
  } else {
    provider.SetDialingLocation(simulated.Locations[0].CityCode, simulated.Locations[0].CountryCode);
  }
}

// The second word is the phone number. Options left out become empty, apart from the priority,
// which falls back to "N"; keys other than the four read here are ignored.
void TScenarioRunner::AddPhoneBookEntry(const std::vector<std::string>& words) {
  if (words.size() < 2) throw TScenarioError{"phonebook: missing argument"};
  const auto options = Options(words, 2);
  const auto get = [&](const char* key, const String& fallback) {
    const auto found = options.find(key);
    return found == options.end() ? fallback : found->second;
  };
  TPhoneBookRecord record;
  record.Name = get("name", "");
  record.Priority = get("priority", "N");
  record.SoundFile = get("sound", "");
  record.LaunchFile = get("launch", "");
  host_.AddPhoneBookEntry(words[1], record);
}

// Needs at least one word, since words[0] is read unchecked. Arguments go through `argument`,
// which turns a missing one into a scenario error, or are tested against the word count where they
// are optional.
void TScenarioRunner::Run(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  const auto argument = [&](std::size_t i) -> const std::string& {
    if (i >= words.size()) throw TScenarioError{command + ": missing argument"};
    return words[i];
  };
  // Bytes sent since the last look are credited now, because the command may change who holds the
  // port and they would then be counted for the wrong reader.
  AttributeModemBytes();
  if (command == "provider") {
    if (argument(1) != "modem") throw TScenarioError{"provider modem is the only choice"};
    UseModemProvider();
    Settle(false);
    PrintModemCommands();
    return;
  }
  // An "open" with arguments is offered to the host first. If the host does not know it, the plain
  // "open" branch below takes it and ignores the extra words.
  if (command == "open" && words.size() > 1 && host_.RunHostCommand(words)) return;
  CTelephony& telephony = AppTelephony();
  if (command == "expect-reply") {
    LineModem().Reply(argument(1));
  } else if (command == "modemhangup") {
    HangUpModem();
  } else if (command == "listmodems") {
    ListModems();
  } else if (command == "device") {
    DefineDevice(words);
  } else if (command == "set") {
    const std::string& name = argument(1);
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) throw TScenarioError{"set SECTION.Key value"};
    world_.WriteSetting(name.substr(0, dot), name.substr(dot + 1), words.size() > 2 ? words[2] : "");
    host_.SettingsChanged();
  } else if (command == "phonebook") {
    AddPhoneBookEntry(words);
  } else if (command == "location") {
    // "location" alone sets an empty area code and leaves the country code as it is.
    SetLocation(words.size() > 1 ? words[1] : "",
                words.size() > 2 ? std::optional<DWORD>(Number(words[2])) : std::nullopt);
    // Comes after the change, so that the telephony object loads the new location and not the
    // previous one.
    telephony.LoadLocalAreaCode();
  } else if (command == "open") {
    host_.OpenConfiguredLine();
  } else if (command == "close") {
    telephony.CloseLine();
  } else if (command == "shutdown") {
    telephony.ShutdownTapi();
  } else if (command == "reinit") {
    // Posted and not carried out here: the window gets the message when Settle pumps the queue.
    PostMessage(host_.MainWindow(), UM_REINITIALIZE);
  } else if (command == "answer") {
    telephony.AnswerCall();
  } else if (command == "drop") {
    telephony.DropCall();
  } else if (command == "devices") {
    PrintDevices();
  } else if (command == "ring") {
    world_.Provider().Ring(words.size() > 1 ? std::optional<DWORD>(Number(words[1])) : std::nullopt);
  } else if (command == "offer") {
    world_.Provider().Offer();
  } else if (command == "callerid") {
    const auto options = Options(words, 1);
    const auto flags = options.find("flags");
    world_.Provider().SendCallerID(options.contains("number") ? options.at("number") : "",
                            options.contains("name") ? options.at("name") : "",
                            flags == options.end() ? LINECALLINFOSTATE_CALLERID : Number(flags->second));
  } else if (command == "connected") {
    world_.Provider().SetCallState(LINECALLSTATE_CONNECTED);
  } else if (command == "disconnected") {
    world_.Provider().SetCallState(LINECALLSTATE_DISCONNECTED);
  } else if (command == "idle") {
    world_.Provider().SetCallState(LINECALLSTATE_IDLE);
  } else if (command == "lineclose") {
    world_.Provider().CloseLine();
  } else if (command == "create") {
    // The number of existing devices serves as the index, so the new one gets the next default
    // name and ID: with two present it is "Modem 2" with line ID 1003.
    world_.Provider().CreateDevice(DeviceFrom(Options(words, 1), static_cast<DWORD>(world_.Provider().Devices().size())));
  } else if (command == "remove") {
    const DWORD index = Number(argument(1));
    world_.Provider().RemoveDevice(index);
    // The runner's own list must lose the device too, because a later "device" command passes that
    // whole list to the provider and would bring it back.
    if (index < devices_.size()) devices_.erase(devices_.begin() + index);
  } else if (command == "advance") {
    host_.Advance(Number(argument(1)));
  } else if (command == "fail") {
    world_.Provider().Fail(argument(1), words.size() > 2 ? static_cast<int>(Number(words[2])) : -1);
  } else if (command == "pad") {
    world_.Provider().SetPadding(argument(1), Number(argument(2)));
  } else if (command == "lie") {
    static const std::map<std::string, LieMode> modes = {
        {"none", LieMode::None},          {"offsets", LieMode::OffsetsBeyondUsed},
        {"wrap", LieMode::OffsetsWrapAround}, {"sizes", LieMode::HugeSizes},
        {"used", LieMode::UsedBeyondBuffer},  {"needed", LieMode::NeededHuge},
        {"noterminator", LieMode::NoTerminator}};
    const auto mode = modes.find(argument(1));
    if (mode == modes.end()) throw TScenarioError{"unknown lie mode: " + words[1]};
    world_.Provider().Lie = mode->second;
  } else if (command == "answerdelay") {
    world_.Provider().AnswerDelayMs = Number(argument(1));
  } else if (command == "modem") {
    SendToModem(argument(1));
  } else if (command == "modemwait") {
    ModemPause(Number(argument(1)));
  } else if (command == "expect-command") {
    ExpectCommand(words.size() > 1 ? words[1] : std::string("OK"));
  } else if (host_.RunHostCommand(words)) {
    // The host's commands (input among them) are left to the loop that runs next: settling here would handle the
    // input inside this command.
    return;
  } else {
    throw TScenarioError{"unknown command: " + command};
  }
  // Modem text is not waited for here: a burst just sent is finished only by a pause, which
  // "modemwait" supplies. Waiting for it now could use up the whole time limit.
  Settle(false);
  // Printed after settling, so the modem commands this scenario command led to appear in its own
  // part of the trace.
  PrintModemCommands();
  host_.CommandSettled();
}


// Pumps until the port threads have handed over what they can: the writer has taken every command it may write
// now, a drop that waits for a thread has happened, and (with `text`) the reader has handed over everything the
// modem sent during the call.
//
// The modem provider counts a burst of the modem's bytes once the line has been quiet for its burst gap of clock
// time. The modem's answers to commands the program sent while the scenario waited (the program blocking a call)
// come after the scenario's pause, so nothing lets that gap pass: the modem then pauses for it here, once for each
// count the provider reaches.
void TScenarioRunner::Settle(bool text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
  std::optional<std::uint64_t> pausedAt;
  for (;;) {
    // The port threads hand over through Synchronize, which needs the main thread; without pumping
    // here they could not move on and the loop would run to its limit.
    ProcessMessages();
    const CTelephony& telephony = AppTelephony();
    // With no call holding the port, the expectation falls back to what has arrived, so bytes an
    // ended call did not read are not waited for.
    if (telephony.CommHandle() == 0) modemExpected_ = telephony.ModemBytesReceived();
    // While an "OK" is awaited the writer may not send its next command, so a queue that still
    // holds commands counts as settled then.
    const bool writerSettled =
        (telephony.AwaitingOK() || telephony.WriteQueue().empty()) && !telephony.DropPending();
    // Repeated after each round of messages, since handling them can start or end a call and so
    // change the reader, and the modem may have answered in the meantime.
    AttributeModemBytes();
    const bool programSettled = telephony.ModemBytesReceived() >= modemExpected_;
    const bool providerBehind = modemProvider_ && modemProvider_->BytesHandled() < providerExpected_;
    const bool textSettled = !text || (programSettled && !providerBehind);
    if (writerSettled && textSettled) return;
    // pausedAt starts out empty, which differs from any count, so the first pause happens even at
    // 0. If the provider has handled 40 of 60 bytes, the modem pauses once at 40, and again only
    // when the count has moved on, say to 50.
    if (text && writerSettled && programSettled && providerBehind && pausedAt != modemProvider_->BytesHandled()) {
      pausedAt = modemProvider_->BytesHandled();
      modem_->Pause(ModemPort::kBurstGapMs);
      continue;
    }
    if (std::chrono::steady_clock::now() >= until) {
      // Running out of time is a line in the trace and not an error, so the scenario goes on with
      // its next command.
      out_ << "modem: the program's port threads did not settle\n";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The modem of the device opened last, or the modem provider's modem.
PtyModem& TScenarioRunner::LineModem() {
  if (modemProvider_) return *modem_;
  return world_.Provider().Modem(AppTelephony().DeviceID());
}

void TScenarioRunner::SendToModem(const std::string& text) {
  if (modemProvider_) {
    // Looked at on both sides of Send: the first call credits earlier bytes, such as automatic
    // answers, and the second credits this text, each to whoever reads the port at that moment.
    AttributeModemBytes();
    modem_->Send(text);
    AttributeModemBytes();
    return;
  }
  LineModem().Send(text);
  const CTelephony& telephony = AppTelephony();
  if (telephony.CommHandle() != 0) {
    // The expectation can lag behind what was already received, so the text is added to the larger
    // of the two. With 10 expected, 12 received and 5 sent, the program must reach 17.
    modemExpected_ = std::max(modemExpected_, telephony.ModemBytesReceived()) + text.size();
  }
}

void TScenarioRunner::ExpectCommand(const std::string& reply) {
  // Outside a call the provider's commands are answered by the modem itself and printed by
  // PrintModemCommands, so none would be left to wait for here.
  if (modemProvider_ && AppTelephony().CommHandle() == 0) {
    throw TScenarioError{"with provider modem, expect-command is for a passthrough call's commands"};
  }
  PtyModem& modem = LineModem();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
  std::optional<String> command;
  while (!command && std::chrono::steady_clock::now() < until) {
    // The writer asks the main thread to take a command off the queue before it writes it, so the
    // command can reach the modem only while messages are pumped.
    ProcessMessages();
    command = modem.NextCommand(1);
  }
  if (!command) {
    out_ << "command: none\n";
    return;
  }
  out_ << "command " << Quote(*command) << "\n";
  // Without a call nobody reads the line, and the modem has nobody to answer.
  if (AppTelephony().CommHandle() == 0) return;
  SendToModem(reply + "\r\n");
  // Ends the reader's read, so that the reply is handed over. The settling inside ModemPause then
  // lets the writer go on to its next command if the reply allowed it.
  ModemPause(kReadIntervalMs);
}

// A pause on the modem line. The pause first waits for the program to take in what was sent, so the main thread
// keeps serving its port threads meanwhile.
void TScenarioRunner::ModemPause(std::uint32_t ms) {
  PtyModem& modem = LineModem();
  std::atomic<bool> paused = false;
  // The modem pauses on a thread of its own so that this one can pump messages. The lambda refers
  // to locals of this function, so the thread must be joined before they go.
  std::thread pauser([&] {
    modem.Pause(ms);
    paused = true;
  });
  while (!paused) {
    ProcessMessages();
    std::this_thread::yield();
  }
  pauser.join();
  // Modem text can be waited for now, because the pause has ended the burst.
  Settle(true);
}


// --- the modem provider ---

std::string TScenarioRunner::PortPath() const { return host_.ScratchFolder() + "/dev/" + kPortName; }

// Plugs a new scripted modem into the port, and the first time installs the modem provider over it.
void TScenarioRunner::UseModemProvider() {
  VirtualClock* clock = world_.Clock();
  if (!clock) throw TScenarioError{"provider modem needs the scenario's virtual clock"};
  // Applies to the first call only. Later calls are accepted with the line API running, since they
  // replace the modem and the link but not the provider.
  if (!modemProvider_ && AppTelephony().Initialized()) throw TScenarioError{"provider modem comes before open"};
  const std::string folder = host_.ScratchFolder();
  if (!modemProvider_) {
    std::filesystem::create_directories(folder + "/dev");
    std::filesystem::create_directories(folder + "/lock");
  }
  modem_ = std::make_unique<PtyModem>();
  // When the modem stays silent the virtual clock jumps to 3001 ms, one past the command limit, so
  // the time-out happens without a real wait.
  modem_->SetOnSilence([clock](const String&) { clock->Advance(kModemCommandLimitMs + 1); });
  // The link of an earlier modem has to go first, because create_symlink fails on an existing
  // path. Removing a path that is not there is no error.
  std::filesystem::remove(PortPath());
  std::filesystem::create_symlink(modem_->PortName(), PortPath());
  // The counts belonged to the previous modem. An old, larger value would make the unsigned
  // subtraction in AttributeModemBytes wrap around to a huge number. providerExpected_ is kept,
  // because the provider it is compared with stays in place.
  sentSeen_ = 0;
  unread_ = 0;
  if (modemProvider_) return;
  ModemProviderOptions options;
  options.DeviceFolder = folder + "/dev";
  options.Access.LockFolder = folder + "/lock";
  // Reads modem_ when a port is opened and not now, so a modem plugged in later is the one
  // adopted. It also means that the provider may open ports only while this runner exists.
  options.Access.Adopt = [this](int fd, const String&) { return modem_->AdoptPort(fd); };
  options.CommandLimitMs = kModemCommandLimitMs;
  modemProvider_ = std::make_shared<ModemProvider>(options, world_.Registry());
  // The dialing location, as the simulated provider has it.
  ApplyLocation(*modemProvider_);
  world_.UseLineProvider(modemProvider_);
}

// Bytes the modem put on the line since the last look belong to whoever reads the port now: the program during a
// passthrough call, or the provider. Bytes sent while nobody reads are the provider's once it reads again (it
// counts what it discards when it claims the port).
void TScenarioRunner::AttributeModemBytes() {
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
    // Bytes held back while nobody read are added once the provider reads: 30 unread and 10 fresh
    // raise its expectation by 40.
    providerExpected_ += unread_ + fresh;
    unread_ = 0;
  } else {
    unread_ += fresh;
  }
}

void TScenarioRunner::PrintModemCommands() {
  // During a passthrough call the commands are left in the modem, since taking them here would
  // leave none for expect-command.
  if (!modemProvider_ || AppTelephony().CommHandle() != 0) return;
  while (const std::optional<String> command = modem_->NextCommand(0)) out_ << "command " << Quote(*command) << "\n";
}

// The modem closes the line; waits until whoever reads the port has seen it.
void TScenarioRunner::HangUpModem() {
  if (!modemProvider_) throw TScenarioError{"modemhangup needs provider modem"};
  modem_->HangUp();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncWaitMs);
  // Messages are pumped meanwhile so that the provider can notice the closed line. After the time
  // limit the scenario goes on without a message.
  while (modemProvider_->Reads(PortPath()) && std::chrono::steady_clock::now() < until) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TScenarioRunner::ListModems() {
  if (!modemProvider_) throw TScenarioError{"listmodems needs provider modem"};
  const String folder = host_.ScratchFolder() + "/dev/";
  for (const ModemPortReport& port : modemProvider_->Scan()) {
    // The scratch folder is cut off, so the trace does not depend on where it lies; a path outside
    // it is printed whole.
    const String name = port.Path.starts_with(folder) ? port.Path.substr(folder.size()) : port.Path;
    out_ << "port " << name << " name=" << Quote(port.Name) << " answered=" << port.Answered
         << " reason=" << Quote(port.Reason) << "\n";
  }
}

void TScenarioRunner::PrintDevices() {
  const CTelephony& telephony = AppTelephony();
  for (int i = 0; i < telephony.GetDeviceCount(); ++i) {
    const TLineDevInfo& d = telephony.GetDevice(i);
    // The quoted strings are temporaries that last until the end of this statement, so their
    // c_str() pointers hold while Printf formats the line. Storing such a pointer beforehand would
    // leave it dangling.
    out_ << Printf("device index=%d id=%u lineid=%u name=%s provider=%s api=0x%X media=0x%X passthrough=%d "
                   "callerid=%d voice=%d play=%d record=%d\n",
                   i, d.DeviceID, d.PermanentLineID, Quote(d.Name).c_str(), Quote(d.ProviderName).c_str(),
                   d.APIVersion, d.MediaModes, d.CanPassthrough, d.CallerIDEnabled, d.AutomatedVoice, d.CanPlay,
                   d.CanRecord);
    out_ << "  cid=" << Quote(d.CallerIDCommand) << " voiceanswer=" << Commands(d.VoiceAnswer)
         << " hangup=" << Commands(d.Hangup) << "\n";
  }
  out_.flush();
}

} // namespace qv
