// The simulated service provider: a configurable table of modems behind the line API, with scripted line events,
// failure injection and deliberately wrong answers, for tests, for the call-trace tool and for running the
// program without a modem.
//
// Configuration: the device table (device ID = position in the table), the provider list, the dialing locations
// with the current one (none by default: like the modem provider, the simulated line then has the line API's own
// location, which holds no area code until the user gives one), the delay between lineAnswer and the connected
// report, failures per line call, padding that makes a structure need a bigger buffer, and a lying mode in which
// the structures' pieces point outside what was filled. Setting the devices writes each modem's driver key (its
// command lists EnableCallerID, VoiceAnswer and Hangup) into the machine root of the registry store given at
// construction.
//
// Events: the scripted events (ring, offered, caller ID, connected, disconnected, idle, line closed, device
// created) go to the line the program opened last (when one is open) and reach the callback through the message
// loop. The provider reacts to the program: lineAnswer reports the call connected after the answer delay, lineDrop
// reports it idle, and passthrough call parameters make the call's "comm/datamodem" port available.
//
// The "comm/datamodem" answer for a passthrough call carries a pointer-sized comm handle (comm_handles.h) followed
// by the port's name; `CommPortSource` makes them, by default a new handle on the device's scripted modem (`Modem`,
// a pseudo-terminal made at first use), so the program gets its own duplicate of the port, as from the real line
// API. Asked about a line rather than a call, the provider answers a zero handle and no name: it hands a port out
// only for a call.
//
// Owned through std::shared_ptr by whoever installs it; main (GUI) thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/config/registry_store.h"
#include "platform/serial/pty_modem.h"
#include "platform/telephony/line_provider.h"

namespace qv {

struct SimulatedDevice {
  // The API versions the device's provider supports.
  DWORD LowAPIVersion = 0x10004;
  DWORD HighAPIVersion = 0x20001;
  DWORD PermanentLineID = 0;
  String LineName;
  String ProviderInfo;
  DWORD PermanentProviderID = 1;
  DWORD MediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM;
  // The modem driver's key under the machine root; empty: the device has no device-specific area.
  String DriverKey;
  // Replaces the device-specific area built from DriverKey (flag word, offset word, the path) when set.
  std::optional<std::string> DevSpecific;
  // Values of the driver key: subkey ("EnableCallerID", "VoiceAnswer", "Hangup") -> (value name, command).
  std::map<String, std::vector<std::pair<String, String>>> DriverValues;
  // Which opens succeed: for monitoring (media mode unknown), as a data modem, for automated voice.
  bool MonitorOpen = true;
  bool DataOpen = true;
  bool VoiceOpen = true;
  // The device classes lineGetID knows for the line (and, with passthrough parameters, "comm/datamodem" of a call).
  std::set<String> DeviceClasses = {"tapi/providerid", "comm/datamodem", "wave/out", "wave/in"};
};

// The device the provider starts with: a voice, data and caller-ID modem with typical command lists.
SimulatedDevice DefaultSimulatedDevice();

struct SimulatedProviderEntry {
  DWORD PermanentProviderID = 0;
  String FileName;
};

struct SimulatedLocation {
  DWORD PermanentLocationID = 0;
  String Name;
  String CityCode;
  DWORD CountryCode = 1;
};

// How the provider lies in the structures it fills.
enum class LieMode {
  None,
  OffsetsBeyondUsed,  // every piece starts after the used size
  OffsetsWrapAround,  // offsets near 2^32, so that offset + size wraps
  HugeSizes,          // every piece claims 0xFFFFFFFF bytes
  UsedBeyondBuffer,   // the used size exceeds the buffer
  NeededHuge,         // the needed size is near 2^32
  NoTerminator,       // texts are not followed by a zero byte
};

class SimulatedProvider final : public LineServiceProvider {
public:
  // `machineStore` receives the driver keys (null: the process's registry store).
  explicit SimulatedProvider(std::shared_ptr<RegistryStore> machineStore = nullptr);

  // --- configuration ---
  const std::vector<SimulatedDevice>& Devices() const { return devices_; }
  void SetDevices(std::vector<SimulatedDevice> devices);
  // Removes the device from the table (its open lines stay until closed); no event.
  void RemoveDevice(DWORD deviceID);
  std::vector<SimulatedProviderEntry> Providers = {{1, kSimulatedProviderFile}, {2, kModemProviderFile}};
  std::vector<SimulatedLocation> Locations;
  DWORD CurrentLocationID = 1;
  std::uint32_t AnswerDelayMs = 500;
  LieMode Lie = LieMode::None;
  // Answers the comm handle and port name for the "comm/datamodem" class of a device's passthrough call.
  std::function<std::pair<std::uintptr_t, String>(DWORD deviceID)> CommPortSource;
  // The scripted modem behind the device's port, made at first use. Throws ESerialError when the system has no
  // pseudo-terminal left.
  PtyModem& Modem(DWORD deviceID);

  // The next `times` calls of `function` (a line call's name, "lineOpen") fail; times < 0: every call.
  void Fail(const std::string& function, int times = -1);
  void ClearFailures() { failures_.clear(); }
  // The structure `function` fills ("lineGetCallInfo", ...) gets `bytes` more of variable part.
  void SetPadding(const std::string& function, DWORD bytes) { padding_[function] = bytes; }

  // --- scripted events, on the line opened last ---
  void Ring(std::optional<DWORD> count = std::nullopt);
  void Offer();
  void SendCallerID(const String& number, const String& name, DWORD infoStates = LINECALLINFOSTATE_CALLERID);
  // Reports the current call in `state` (LINECALLSTATE_...).
  void SetCallState(DWORD state);
  // The provider takes the line away (LINE_CLOSE).
  void CloseLine();
  // Appends a device and tells every application (LINE_CREATE).
  void CreateDevice(SimulatedDevice device);

  // --- what the program did ---
  // The dialogs the program opened, as "lineConfigDialog <deviceID> <class>" and
  // "lineTranslateDialog <deviceID> <apiVersion>".
  const std::vector<String>& DialogCalls() const { return dialogCalls_; }
  bool IsLineOpen() const { return !lines_.empty(); }
  // The last call's bearer mode and rates from lineSetCallParams (0 when never set).
  DWORD LastBearerMode() const { return lastBearerMode_; }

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
  struct App {
    std::unique_ptr<LineCallbackQueue> queue;
  };
  struct Line {
    HLINEAPP app = 0;
    DWORD permanentLineID = 0;
    DWORD_PTR instance = 0;
    DWORD privileges = 0;
  };
  struct Call {
    HLINE line = 0;
    DWORD state = LINECALLSTATE_OFFERING;
    String number;
    String name;
    bool passthrough = false;
    DWORD rings = 0;
  };

  bool Failing(const std::string& function);
  const SimulatedDevice* DeviceByID(DWORD deviceID) const;
  const SimulatedDevice* DeviceOfLine(const Line& line) const;
  void WriteDriverKeys(const SimulatedDevice& device);
  // The line opened last, and its current call.
  std::optional<HLINE> ProgramLine() const;
  std::optional<HCALL> CurrentCall() const;
  void PostToLine(HLINE line, DWORD_PTR device, DWORD message, DWORD_PTR param1, DWORD_PTR param2,
                  DWORD_PTR param3);
  void ReportCallState(HCALL call, DWORD state);
  // The piece as the lying mode shows it, and the whole buffer after filling.
  PiecePlace Shown(PiecePlace place) const;
  std::string TextOf(const String& text) const;
  void Distort(std::span<std::byte> buffer) const;
  std::string Padding(const std::string& function) const;
  // FillStructure, then the lies of the whole buffer: 0, or LINEERR_STRUCTURETOOSMALL.
  template <class T>
  LONG Fill(std::span<std::byte> buffer, T fixed, std::vector<std::string> pieces, const PlacePieces<T>& place) const;
  LONG FillVarString(std::span<std::byte> buffer, DWORD format, std::string data);

  std::shared_ptr<RegistryStore> machineStore_;
  std::vector<SimulatedDevice> devices_;
  std::map<HLINEAPP, App> apps_;
  std::map<HLINE, Line> lines_;
  std::map<HCALL, Call> calls_;
  std::map<std::string, int> failures_;
  std::map<std::string, DWORD> padding_;
  std::vector<String> dialogCalls_;
  // Every handle (application, line, call) is new and larger than all before it.
  std::uintptr_t nextHandle_ = 0x1000;
  std::map<DWORD, std::unique_ptr<PtyModem>> modems_;
  DWORD lastBearerMode_ = 0;
};

} // namespace qv
