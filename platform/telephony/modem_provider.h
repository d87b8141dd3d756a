// The modem provider: the line API served by voice modems on the machine's serial ports.
//
// Devices. The ports listed under the machine root's key kModemPortsKey (one string value per port: the value's
// name is the device path, its data the init string, optionally followed by "|" and the caller-ID command), or,
// when none is listed, every ttyACM*, ttyUSB* and ttyS* of the device folder that answers "AT" with a final
// "OK" within the probe limit. Each port is claimed without blocking (modem_port.h); a port that is locked, cannot
// be opened or does not answer is skipped, and `LastScan` says why. The device's name is the modem's answer to
// "AT+GMM", else "Modem on <port>"; its permanent line ID is a hash of the port's name, so it stays the same
// across scans. The devices are found again at every lineInitialize.
//
// A lost modem. After a port was lost (see Lines) and until a scan finds a modem answering there again, or a line's
// init on it finishes, lineInitialize looks again only where something may have changed: the lost port is probed,
// and so is every port whose node is new since the last scan (it appeared, or was replaced: unplugged and plugged
// again); every other port keeps what the last scan found and is not opened. `Scan` always looks at every port,
// and ends the search only as any scan does, by finding the lost modem.
//
// Driver keys. Each device's key (under kModemDriversKey, named after the port) holds the command lists the
// program reads (EnableCallerID, VoiceAnswer, Hangup); lineInitialize writes missing lists with defaults and keeps
// lists already there. Its EnableCallerID value "1" remembers the caller-ID command that last worked on that port.
//
// Lines. lineOpen claims the port (a second open of the same device shares it) and starts reading; the init runs
// from the message loop: reset ("ATZ"), the init string, then caller ID is switched on with the remembered command
// or the first of kCallerIDCommands answered OK. A modem that answers none of the reset, the init string or the
// caller-ID commands within the command limit, and a port that is lost (EIO, hang-up), close the line with
// LINE_CLOSE. A modem that answers but refuses every caller-ID command keeps the line open (calls still ring) and
// says so with LINE_DEVSPECIFIC (kModemCallerIDRefused); a finished init is reported LINEDEVSTATE_CONNECTED.
//
// Calls. The modem's text is acted on a burst at a time, read by the modem text reader the passthrough path uses
// (modem_text.h). The first RING offers a call (LINE_CALLSTATE OFFERING, then the ring as LINE_LINEDEVSTATE RINGING
// with the count 1); later RINGs are ring events (the count saturates); no RING for the ring timeout ends the call
// (IDLE). A ring is any shape the text reader counts as one ("RING", "DRON=", <DLE>R, rings run together before
// the caller-ID keys), counted one per cadence cycle (TRingCycle); a bare line of digits is the caller's number only
// once a call rings. A burst with another number field (a number, a withheld or out-of-area code) than the call's,
// once the call has one, ends the call and offers the next one (call waiting, or the next caller within the ring
// timeout), also in the rest of a burst acted on early; a ring that does not fit the cadence of a call without
// caller ID does the same (TRingCadence), while a call with its caller ID keeps every ring of the ring timeout.
// Caller ID that holds a name alone offers nothing until the number, the reason for none or a ring comes, and is
// forgotten after the ring timeout. At the end of a burst that brought caller-ID lines the call's caller ID is reported
// (LINE_CALLINFO CALLERID; lineGetCallInfo gives the number, the name and the LINECALLPARTYID_ flags), and sooner
// when the burst's lines already hold a number and a name: the burst so far is acted on the moment the line that
// completes them arrives, and the rest of the burst continues that report, reported again only when it changes the
// number or the name (as when a modem pauses after the name line), and so is a burst that reaches kMaxBurstLines
// lines; a report
// that comes with no call active offers the call first (modems set for distinctive ring, caller ID sent before
// the first ring): the rings that follow are its rings. A line the modem had not ended when the call ended is
// dropped.
//
// Answer and drop run the device's VoiceAnswer and Hangup lists, each command waiting for its reply: an answered
// call is reported CONNECTED. A modem that answers a voice-answer command with ERROR has no voice mode: it goes
// off hook ("ATH1": CONNECTED), waits a second and hangs up ("ATH0": IDLE); a failing reply ends the call there. A
// silent voice-answer command stops the list, the Hangup list runs and the call goes IDLE. NO CARRIER to a
// voice-answer command means the caller is gone: the list ends, the modem is not taken off hook, and a modem the
// list had put in voice class is put back in data class ("AT+FCLASS=0"); the call goes IDLE. A modem that does not answer a hang-up command is gone: the line closes (LINE_CLOSE).
// Passthrough: lineSetCallParams with the passthrough bearer stops the provider's reading and lineGetID
// "comm/datamodem" of the call hands out a Duplicate of the port (comm_handles.h); the provider reads again when
// the call goes idle.
//
// Time limits are clock time (platform/rtl). Main (GUI) thread only; the ports' reader threads reach it through
// the message loop. Owned through std::shared_ptr by whoever installs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/config/registry_store.h"
#include "platform/telephony/line_provider.h"
#include "platform/telephony/modem_port.h"
#include "platform/telephony/modem_text.h"

namespace qv {

inline constexpr std::string_view kModemPortsKey = "Software\\Quorvel\\Modems";
inline constexpr std::string_view kModemDriversKey = "Software\\Quorvel\\Modems\\Drivers";
// The caller-ID commands modems are known to take, tried in this order; GSM and 3G sticks take the last one.
inline constexpr std::array<std::string_view, 5> kCallerIDCommands = {"AT+VCID=1", "AT#CID=1", "AT%CCID=1",
                                                                      "AT+CID=1", "AT+CLIP=1"};
inline constexpr DWORD kModemProviderID = 3;
// LINE_DEVSPECIFIC's first parameter when the modem answered none of the caller-ID commands (the line stays open).
inline constexpr DWORD kModemCallerIDRefused = 1;

// The data-class command of a modem whose hang-up list has none.
inline constexpr std::string_view kDataClassCommand = "AT+FCLASS=0";
// The command puts the modem in a class other than data ("AT+FCLASS=8", "AT#CLS=8<cr>").
bool IsVoiceClassCommand(std::string_view command);
// The commands that put a modem back in data class after an answer in voice class failed: those of its hang-up
// list that do ("AT+FCLASS=0", "AT#CLS=0<cr>"), else kDataClassCommand.
std::vector<String> DataClassCommands(const std::vector<String>& hangup);

// The caller-ID commands an init tries, in order: the configured one, the one that worked last time, then those of
// kCallerIDCommands; each once, empty ones left out.
std::vector<String> CallerIDCandidates(const String& configured, const String& remembered);

// Caller-ID party flags of LINECALLINFO.dwCallerIDFlags.
inline constexpr DWORD LINECALLPARTYID_BLOCKED = 0x1;
inline constexpr DWORD LINECALLPARTYID_OUTOFAREA = 0x2;
inline constexpr DWORD LINECALLPARTYID_NAME = 0x8;
inline constexpr DWORD LINECALLPARTYID_ADDRESS = 0x10;
inline constexpr DWORD LINECALLPARTYID_UNAVAIL = 0x40;

// One port of a scan: what was found there, or why it was skipped.
struct ModemPortReport {
  String Path;
  String Name;          // the device name; empty when skipped
  bool Answered = false; // it answered "AT" with OK
  bool Listed = false;   // it is one of the ports listed in the registry
  String Reason;         // why it is not a device; empty for a device
};

struct ModemProviderOptions {
  String DeviceFolder = "/dev";
  std::vector<String> Patterns = {"ttyACM*", "ttyUSB*", "ttyS*"};
  ModemPortAccess Access;
  std::uint32_t ProbeLimitMs = 500;
  std::uint32_t CommandLimitMs = 3000;
  std::uint32_t RingTimeoutMs = 8000;
  // The area code of the one dialing location lineGetTranslateCaps answers; empty: no location (the program keeps
  // the area code it has).
  String AreaCode;
  // That location's country code.
  DWORD CountryCode = 1;
};

class ModemProvider final : public LineServiceProvider {
public:
  // The most lines a burst keeps before they are acted on, as if the modem had paused there: a modem that never
  // pauses cannot grow a burst without end.
  static constexpr std::size_t kMaxBurstLines = 256;

  // `machineStore` holds the port list and the driver keys (null: the process's registry store).
  explicit ModemProvider(ModemProviderOptions options = {}, std::shared_ptr<RegistryStore> machineStore = nullptr);
  ~ModemProvider() override;

  // Looks at every port now (disturbing none that a line holds) and answers what it found; changes no registry key.
  // Ends the search for a lost modem.
  std::vector<ModemPortReport> Scan();
  const std::vector<ModemPortReport>& LastScan() const { return lastScan_; }
  // Bytes of modem text whose bursts the provider has handled, over its life: a driver compares it with what the
  // modem sent to know that everything sent has been acted on.
  std::uint64_t BytesHandled() const { return bytesHandled_; }
  // A line holds the port and the provider reads it (not: a passthrough call has handed it to the program).
  bool Reads(const String& path) const;
  // The one dialing location lineGetTranslateCaps answers from now on (an empty area code: none), as
  // ModemProviderOptions's AreaCode and CountryCode.
  void SetDialingLocation(const String& areaCode, DWORD countryCode);

  // --- the line API ---
  LONG Initialize(HLINEAPP* lineApp, LINECALLBACK callback, const String& appName, DWORD* numDevs) override;
  LONG Shutdown(HLINEAPP lineApp) override;
  LONG NegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceID, DWORD lowVersion, DWORD highVersion, DWORD* apiVersion,
                           LINEEXTENSIONID* extensionID) override;
  LONG GetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion,
                  std::span<std::byte> devCaps) override;
  LONG Open(HLINEAPP lineApp, DWORD deviceID, HLINE* line, DWORD apiVersion, DWORD extVersion,
            DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes) override;
  LONG Close(HLINE line) override;
  LONG SetStatusMessages(HLINE line, DWORD lineStates, DWORD addressStates) override;
  LONG GetID(HLINE line, DWORD addressID, HCALL call, DWORD select, std::span<std::byte> deviceID,
             const String& deviceClass) override;
  LONG GetCallInfo(HCALL call, std::span<std::byte> callInfo) override;
  LONG SetCallParams(HCALL call, DWORD bearerMode, DWORD minRate, DWORD maxRate) override;
  LONG Answer(HCALL call, std::span<const std::byte> userUserInfo) override;
  LONG Drop(HCALL call, std::span<const std::byte> userUserInfo) override;
  LONG DeallocateCall(HCALL call) override;
  LONG GetProviderList(DWORD apiVersion, std::span<std::byte> providerList) override;
  LONG GetTranslateCaps(HLINEAPP lineApp, DWORD apiVersion, std::span<std::byte> translateCaps) override;
  LONG ConfigDialog(DWORD deviceID, HWND owner, const String& deviceClass) override;
  LONG TranslateDialog(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND owner,
                       const String& addressIn) override;

private:
  struct Device {
    String Path;
    String Name;
    DWORD PermanentLineID = 0;
    String InitString;
    String CallerIDCommand; // the configured one; empty: the remembered one, then the fallback list
  };
  // The modem of one device while a line holds it.
  struct Modem {
    std::uint64_t id = 0; // also its ring timer's id
    String path;
    std::unique_ptr<ModemPort> port;
    int lines = 0;
    bool initialized = false;
    bool initPosted = false;
    HCALL call = 0;          // the current or last call, until deallocated
    bool callActive = false;
    bool answered = false;
    bool passthrough = false;
    DWORD rings = 0;
    TModemCallerID callerID;
    TRingCadence cadence;
    TRingCycle ringCycle;
    bool burstCallerID = false;     // the burst being read brought caller ID
    std::vector<TModemLine> burstLines; // the lines of the burst not yet acted on, read
    // What the lines not yet acted on carry: a number, a name (a complete report once both came).
    bool burstNumber = false;
    bool burstName = false;
    // Lines of the burst being read were acted on before it ended; the number and name then reported.
    bool burstEarly = false;
    String reportedNumber;
    String reportedName;
  };
  struct Line {
    HLINEAPP app = 0;
    String path;
    DWORD_PTR instance = 0;
  };
  // What lineGetCallInfo answers for a call: the caller ID last reported.
  struct CallRecord {
    TModemCallerID callerID;
    bool passthrough = false;
  };

  // What a port's name stands for: the entry itself and the node it leads to (zeros where there is none). A port
  // unplugged and plugged again is a new node.
  struct PortNode {
    std::uint64_t entry = 0;
    std::int64_t entryChanged = 0;
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    bool operator==(const PortNode&) const = default;
  };
  static PortNode NodeOf(const String& path);
  // Every candidate port probed (`everyPort`), or only those a lost-modem search must look at.
  std::vector<ModemPortReport> ScanPorts(bool everyPort);
  // The last scan's report and device of a port whose node has not changed since, when that scan may stand.
  bool KeepLastLook(const String& path, bool listed, const PortNode& node, ModemPortReport& report,
                    std::optional<Device>& device) const;
  void Probe(const String& path, bool listed, ModemPortReport& report, std::optional<Device>& device);
  std::vector<String> CandidatePorts(bool& listed) const;
  std::map<String, std::pair<String, String>> ListedPorts() const;
  String DriverKey(const Device& device) const;
  void WriteDriverDefaults(const Device& device);
  std::vector<String> CommandList(const Device& device, const String& subkey) const;
  void RememberCallerIDCommand(const Device& device, const String& command);

  const Device* DeviceByID(DWORD deviceID) const;
  const Device* DeviceOfModem(const Modem& modem) const;
  Modem* ModemOf(std::uint64_t modemID);
  Modem* ModemOfCall(HCALL call);
  void Post(const Modem& modem, DWORD_PTR device, DWORD message, DWORD_PTR param1, DWORD_PTR param2 = 0,
            DWORD_PTR param3 = 0);
  void WndProc(TMessage& message);
  void StartReading(Modem& modem);
  void HandleEvents(std::uint64_t modemID);
  // Takes a line of the burst being read, acting on the burst so far once it holds a complete report.
  void TakeBurstLine(Modem& modem, const String& text);
  // Acts on the lines taken since the burst began or was last acted on; `ended`: the burst is over.
  void HandleBurst(Modem& modem, bool ended);
  // A report with another number field (a number, a withheld or out-of-area code) than the call's, once the call
  // has one: another caller's.
  bool IsNewCaller(const Modem& modem, const std::vector<TModemLine>& lines) const;
  void HandleLine(Modem& modem, const TModemLine& line);
  void OfferCall(Modem& modem);
  void HandleRing(Modem& modem);
  void ReportCallerID(Modem& modem);
  void RestartRingTimer(Modem& modem);
  // The call goes idle; a passthrough call's port is read again.
  void EndCall(Modem& modem);
  using Outcome = ModemCommandResult::Outcome;
  struct ListRun {
    ModemCommandResult last; // how the last command run ended
    bool voiceClass = false; // a command that succeeded put the modem in voice class
  };
  // Runs the commands in order until one does not succeed.
  ListRun RunCommandList(Modem& modem, const std::vector<String>& commands);
  // A modem that answered ERROR to the voice-answer list blocks the call without voice mode: off hook (the call is
  // connected), a pause, on hook (the call goes idle), then back to data class when the list had left voice class.
  // A failing command ends the call, a silent one the line.
  LONG AnswerWithoutVoice(Modem& modem, bool voiceClass);
  // Puts a modem left in voice class back in data class; false when it did not answer (the line is closed).
  bool RestoreDataClass(Modem& modem, bool voiceClass);
  // Runs the Hangup list; the call goes idle, or, when the modem does not answer, the line closes.
  void HangUp(Modem& modem);
  void InitModem(std::uint64_t modemID);
  // The port is gone or silent: every line on it is closed (LINE_CLOSE) and the port released.
  void LoseModem(std::uint64_t modemID);
  void ReleaseUnusedModems();

  ModemProviderOptions options_;
  std::shared_ptr<RegistryStore> machineStore_;
  std::vector<Device> devices_;
  std::vector<ModemPortReport> lastScan_;
  std::map<String, PortNode> lastNodes_; // the nodes the last scan saw
  std::set<String> lostPorts_;           // lost ports no modem has answered on since
  std::map<HLINEAPP, std::unique_ptr<LineCallbackQueue>> apps_;
  std::map<HLINE, Line> lines_;
  std::map<String, Modem> modems_; // by port path
  std::map<HCALL, CallRecord> calls_;
  std::uintptr_t nextHandle_ = 0x3000;
  std::uint64_t nextModemID_ = 1;
  HWND window_ = nullptr;
  std::uint64_t bytesHandled_ = 0;
  bool releasePosted_ = false;
};

// The device name a scan gives a port whose modem gave no name of its own ("Modem on ttyUSB0").
String DefaultModemName(const String& path);

} // namespace qv
