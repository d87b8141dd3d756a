/*
 * Drives the line API for the program: it lists and probes the line devices, opens one, follows
 * its calls and sends each step to the notify window. Events come in by two ways, TapiLineCallback
 * for the line API and, in passthrough mode, the modem's own text through the reader; both end in
 * the same call record and in SetLineState. Commands to the modem go the other way, through a
 * queue shared with a writer thread, one per "OK". Window messages are sent synchronously, so a
 * receiver may end the call or close the line in the middle of a method; callSerial_ changes when
 * a call is ended, and code that goes on after a message compares it. InitializeTapi has to
 * succeed before a line is opened, and a call's threads are stopped before its port is closed.
 */
#include "app/telephony/telephony.h"

#include <algorithm>

#include "platform/config/registry.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/serial/comm_handles.h"
#include "platform/telephony/modem_provider.h"
#include "platform/winsys/window.h"

namespace qv {

namespace {

// These two bounds are offered when a version is negotiated with a device, and CheckDeviceSupport
// tests the negotiated version against the same pair.
constexpr DWORD kLowAPIVersion = 0x10004;
constexpr DWORD kHighAPIVersion = 0x20001;
// The sizes here are starting sizes: CallGrowing enlarges a buffer when the provider needs more.
constexpr std::size_t kDevCapsSize = 8192;
constexpr std::size_t kCallInfoSize = 4096;
constexpr std::size_t kProviderListSize = 4096;
constexpr std::size_t kTranslateCapsSize = 8192;
// Room for the fixed part of a VARSTRING alone, which is six DWORDs. An answer that carries data,
// such as a 4-byte provider ID needing 28 bytes in all, takes a second call after the buffer has
// grown.
constexpr std::size_t kVarStringSize = 24;
// A modem without voice mode blocks a call by going off hook, and hangs it up with the plain hang-up.
constexpr std::string_view kOffHookCommand = "ATH1\r";
constexpr std::string_view kOnHookCommand = "ATH0\r";
// How long a modem command written in passthrough mode may wait for the modem's answer.
constexpr std::uint32_t kCommandTimeoutMs = 3000;
constexpr DWORD kStatusLineStates = 0xBE060E;
constexpr DWORD kPassthroughRate = 9600;
// The driver key path starts this many bytes into a modem's device-specific area.
constexpr DWORD kDriverKeyOffset = 8;
// A provider that keeps asking for more room is not followed further than this.
constexpr int kMaxGrowths = 8;

// Reinitialize tells a missing device from other failures by comparing the message with this text,
// so each throw for a missing device has to use this constant.
const char* const kNoDevice = "Unable to find specified line device";

// Calls `fill` with the buffer, growing the buffer to the needed size while the provider asks for more.
template <class Fill>
LONG CallGrowing(LineBuffer& buffer, Fill fill) {
  // The buffer is filled at most nine times: once at its starting size and once after each of up
  // to kMaxGrowths growths. A nonzero result ends the loop at once and goes back to the caller,
  // who must not read the buffer then.
  LONG result = fill(buffer.Bytes());
  for (int growths = 0; result == 0 && growths < kMaxGrowths && buffer.Grow(); ++growths) {
    result = fill(buffer.Bytes());
  }
  return result;
}

// Not owned: AppTelephonyScope sets it and clears it, and AppTelephony throws while it is null.
CTelephony* g_appTelephony = nullptr;

} // namespace

CTelephony::CTelephony(std::shared_ptr<RegistryStore> machineRegistry)
    : machineRegistry_(machineRegistry ? std::move(machineRegistry) : GetRegistryStore()),
      phoneBook_(std::make_shared<TPhoneBookStandIn>()), writeQueue_(std::make_shared<TWriteQueue>()) {
  dropTimer_.SetEnabled(false);
  dropTimer_.SetInterval(kDropIntervalMs);
  dropTimer_.SetOnTimer([this](TTimer&) { DropTimerTimer(); });
  commandTimer_.SetEnabled(false);
  commandTimer_.SetInterval(kCommandTimeoutMs);
  // A modem that gives no answer in time is handled by CommandFailed like one that answered with
  // an error.
  commandTimer_.SetOnTimer([this](TTimer&) { CommandFailed(); });
  recoveryTimer_.SetEnabled(false);
  recoveryTimer_.SetInterval(kRecoveryIntervalMs);
  recoveryTimer_.SetOnTimer([this](TTimer&) { RecoveryTimerTimer(); });
  // The provider list is read once, here. When that fails providerList_ stays empty and
  // GetProviderName answers "UNKNOWN" for every device.
  LineBuffer providers(kProviderListSize);
  if (CallGrowing(providers, [](std::span<std::byte> bytes) { return lineGetProviderList(kHighAPIVersion, bytes); }) ==
      0) {
    providerList_ = std::move(providers);
  }
  LoadLocalAreaCode();
}

CTelephony::~CTelephony() {
  try {
    ShutdownTapi();
  } catch (...) {
    // A receiver's failure at exit changes nothing: the line API is left either way.
  }
  // No call-over runs now, so every thread can be joined before the members its handlers use are gone.
  dropPending_ = false;
  // With dropPending_ cleared above, the termination handlers that run during the join do not
  // start DropCall again. The port is closed last, when the threads that were given it are gone.
  StopCommThreads();
  reader_.reset();
  writer_.reset();
  retired_.clear();
  ReleaseCommHandle();
}

// SendMessage returns after the receiver has handled the message, so the receiver can call back
// into this object before the caller's next line runs. State therefore has to be complete before a
// Notify, and has to be checked again after it where the call or the line matters. With no window,
// or one already destroyed, nothing is sent.
void CTelephony::Notify(UINT message, WPARAM wParam) {
  if (notifyWindow_ != nullptr && IsWindow(notifyWindow_)) SendMessage(notifyWindow_, message, wParam, 0);
}

// --- the line API and the devices ---

void CTelephony::InitializeTapi(HWND notifyWindow, const String& appName) {
  // The window and the name are stored before anything can fail, because Reinitialize and
  // TryOpenLostLine pass the same two in again.
  if (initialized_) throw Exception("TAPI already initialized");
  notifyWindow_ = notifyWindow;
  appName_ = appName;
  const LONG result = lineInitialize(
      &lineApp_,
      [this](DWORD_PTR device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
        TapiLineCallback(device, message, instance, p1, p2, p3);
      },
      appName, &numDevices_);
  // The object is left as uninitialised as before, so a later InitializeTapi may try again; the
  // recovery of a lost line relies on this.
  if (result != 0) {
    lineApp_ = 0;
    throw Exception("Unable to initialize TAPI");
  }
  initialized_ = true;
  LoadLocalAreaCode();
  RefreshDevices();
  // Sent last, so that a receiver finds the device list already filled.
  Notify(UM_TAPIINITIALIZED);
}

// Closes the line through CloseOpenLine and not CloseLine, because the latter would forget the
// lost line that a retry is looking for while it restarts the API. UM_LINECLOSED thus comes before
// UM_TAPISHUTDOWN. Does nothing when the API is not initialised.
void CTelephony::ShutdownTapi() {
  if (!initialized_) return;
  CloseOpenLine();
  lineShutdown(lineApp_);
  lineApp_ = 0;
  initialized_ = false;
  Notify(UM_TAPISHUTDOWN);
}

void CTelephony::ClearDevices() { devices_.clear(); }

// An open line is closed because deviceIndex_ refers to the list being rebuilt. Devices whose
// version cannot be negotiated are left out, so a list index is not a device ID: if device 1 of
// the devices 0, 1 and 2 fails, index 1 holds device ID 2.
void CTelephony::RefreshDevices() {
  ClearDevices();
  CloseOpenLine();
  for (DWORD id = 0; id < numDevices_; ++id) {
    TLineDevInfo info;
    ProbeDevice(id, info);
    if (info.HasAPIVersion) devices_.push_back(std::move(info));
  }
}

// Returns raw bytes, not text. No value means that the line API refused the device class, which
// ProbeDevice reads as a missing ability; an empty string means that the call succeeded but its
// data does not lie within the buffer.
std::optional<std::string> CTelephony::GetID(HLINE line, HCALL call, DWORD select, const String& deviceClass) const {
  LineBuffer buffer(kVarStringSize);
  const LONG result = CallGrowing(buffer, [&](std::span<std::byte> bytes) {
    return lineGetID(line, 0, call, select, bytes, deviceClass);
  });
  if (result != 0) return std::nullopt;
  const VARSTRING var = buffer.Fixed<VARSTRING>();
  const std::optional<std::span<const std::byte>> part = buffer.Part(var.dwStringOffset, var.dwStringSize);
  if (!part) return std::string();
  return std::string(reinterpret_cast<const char*>(part->data()), part->size());
}

// Fills `info` step by step and returns at the first step the others depend on that fails, leaving
// the defaults for the rest. A device whose version is agreed but whose capabilities cannot be
// read is still listed, under the name "UNKNOWN".
void CTelephony::ProbeDevice(DWORD deviceID, TLineDevInfo& info) {
  info.DeviceID = deviceID;
  info.Name = "UNKNOWN";
  info.ProviderName = "UNKNOWN";
  LINEEXTENSIONID extension;
  if (lineNegotiateAPIVersion(lineApp_, deviceID, kLowAPIVersion, kHighAPIVersion, &info.APIVersion, &extension) != 0) {
    return;
  }
  info.HasAPIVersion = true;
  LineBuffer caps(kDevCapsSize);
  if (CallGrowing(caps, [&](std::span<std::byte> bytes) {
        return lineGetDevCaps(lineApp_, deviceID, info.APIVersion, 0, bytes);
      }) != 0) {
    return;
  }
  const LINEDEVCAPS fixed = caps.Fixed<LINEDEVCAPS>();
  info.PermanentLineID = fixed.dwPermanentLineID;
  info.Name = caps.Text(fixed.dwLineNameOffset, fixed.dwLineNameSize);
  info.ProviderInfo = caps.Text(fixed.dwProviderInfoOffset, fixed.dwProviderInfoSize);

  const auto open = [&](DWORD privileges, DWORD mediaMode) -> std::optional<HLINE> {
    HLINE line = 0;
    if (lineOpen(lineApp_, deviceID, &line, info.APIVersion, 0, 0, privileges, mediaMode) != 0) return std::nullopt;
    return line;
  };
  // The provider's ID can be asked only of an open line, so the device is opened for a moment with
  // monitor rights, which claim no calls.
  if (const std::optional<HLINE> line = open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_UNKNOWN)) {
    const std::optional<std::string> id = GetID(*line, 0, LINECALLSELECT_LINE, "tapi/providerid");
    if (id && id->size() >= 4) {
      DWORD providerID = 0;
      std::memcpy(&providerID, id->data(), 4);
      info.ProviderName = GetProviderName(providerID);
    }
    lineClose(*line);
  }

  String keyPath;
  // The whole area must lie inside the buffer, and adding the offset of the path must not wrap
  // round in 32 bits. An area of 40 bytes leaves 32 for the path; one of 8 bytes or fewer leaves
  // the path empty, and with it the commands read from the registry.
  if (fixed.dwDevSpecificSize > kDriverKeyOffset && fixed.dwDevSpecificOffset <= 0xFFFFFFFFu - kDriverKeyOffset &&
      caps.Part(fixed.dwDevSpecificOffset, fixed.dwDevSpecificSize)) {
    keyPath = caps.Text(fixed.dwDevSpecificOffset + kDriverKeyOffset, fixed.dwDevSpecificSize - kDriverKeyOffset);
  }
  constexpr DWORD kProbePrivileges = LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR;
  // The capabilities only claim a media mode; the device counts as having it when a line really
  // opens in that mode with the rights OpenLine will ask for.
  if ((fixed.dwMediaModes & LINEMEDIAMODE_DATAMODEM) != 0) {
    if (const std::optional<HLINE> line = open(kProbePrivileges, LINEMEDIAMODE_DATAMODEM)) {
      info.MediaModes = LINEMEDIAMODE_DATAMODEM;
      const std::optional<std::string> port = GetID(*line, 0, LINECALLSELECT_LINE, "comm/datamodem");
      info.CanPassthrough = port.has_value();
      // Only the answer counts here: a port handed out with it is closed at once.
      std::uintptr_t handle = 0;
      if (port && port->size() >= sizeof handle) std::memcpy(&handle, port->data(), sizeof handle);
      if (handle != 0) CloseCommHandle(handle);
      lineClose(*line);
    }
  }
  info.CallerIDCommand = ReadCallerIDCommand(keyPath);
  info.CallerIDEnabled = !info.CallerIDCommand.empty();
  if ((fixed.dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE) != 0) {
    if (const std::optional<HLINE> line = open(kProbePrivileges, LINEMEDIAMODE_AUTOMATEDVOICE)) {
      info.AutomatedVoice = true;
      // Replaces the data modem mode set above, so a device that opens in both modes is later
      // opened by OpenLine as a voice device.
      info.MediaModes = LINEMEDIAMODE_AUTOMATEDVOICE;
      info.Hangup = ReadCommandList(keyPath, "Hangup");
      // A voice device always ends up with at least one hang-up command. For other devices the
      // list is not filled here, and DropCall and CommandFailed test for an empty list before they
      // use it.
      if (info.Hangup.empty()) info.Hangup.push_back("ATH\r");
      info.VoiceAnswer = ReadCommandList(keyPath, "VoiceAnswer");
      info.CanPlay = GetID(*line, 0, LINECALLSELECT_LINE, "wave/out").has_value();
      info.CanRecord = GetID(*line, 0, LINECALLSELECT_LINE, "wave/in").has_value();
      lineClose(*line);
    }
  }
}

// Reads value "1" of the EnableCallerID key and returns it as stored, undecoded; CallerIDRefused
// decodes it when it needs the command itself. A missing path, key or string value gives an empty
// string, which ProbeDevice takes as no caller ID.
String CTelephony::ReadCallerIDCommand(const String& keyPath) const {
  if (keyPath.empty()) return String();
  TRegistry registry(machineRegistry_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly("\\" + keyPath + "\\EnableCallerID")) return String();
  const TRegDataType type = registry.GetDataType("1");
  if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString) return String();
  return registry.ReadString("1");
}

// The values are named "1", "2" and so on, and the first missing number ends the list: of 1, 2 and
// 4 the first two are read. A value that is not a string is passed over without ending the count.
// Unlike the caller-ID command, these come back decoded, ready to be queued.
std::vector<String> CTelephony::ReadCommandList(const String& keyPath, const String& subkey) const {
  std::vector<String> commands;
  if (keyPath.empty()) return commands;
  TRegistry registry(machineRegistry_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly("\\" + keyPath + "\\" + subkey)) return commands;
  for (int n = 1; registry.ValueExists(IntToStr(n)); ++n) {
    const TRegDataType type = registry.GetDataType(IntToStr(n));
    if (type == TRegDataType::rdString || type == TRegDataType::rdExpandString) {
      commands.push_back(DecodeModemCommand(registry.ReadString(IntToStr(n))));
    }
  }
  return commands;
}

// Each entry starts with three DWORDs: the provider's ID, then the size and the offset of its file
// name, counted from the start of the list. An entry that reaches past the buffer ends the search,
// whatever number of providers the header gives.
String CTelephony::GetProviderName(DWORD providerID) const {
  if (!providerList_) return "UNKNOWN";
  const LineBuffer& list = *providerList_;
  const LINEPROVIDERLIST fixed = list.Fixed<LINEPROVIDERLIST>();
  const std::size_t entrySize = sizeof(LINEPROVIDERENTRY);
  for (std::size_t i = 0; i < fixed.dwNumProviders; ++i) {
    const std::size_t at = fixed.dwProviderListOffset + i * entrySize;
    const std::optional<DWORD> id = list.Word(at);
    const std::optional<DWORD> size = list.Word(at + 4);
    const std::optional<DWORD> offset = list.Word(at + 8);
    if (!id || !size || !offset) break;
    if (*id == providerID) return list.Text(*offset, *size);
  }
  return "UNKNOWN";
}

// The reference points into devices_ and is good until the list is refreshed, which each
// InitializeTapi does.
const TLineDevInfo& CTelephony::GetDevice(int index) const {
  if (index < 0 || index >= GetDeviceCount()) {
    throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  }
  return devices_[index];
}

int CTelephony::IndexOfDeviceID(DWORD deviceID) const {
  const auto found = std::find_if(devices_.begin(), devices_.end(),
                                  [&](const TLineDevInfo& device) { return device.DeviceID == deviceID; });
  if (found == devices_.end()) throw Exception(kNoDevice);
  return static_cast<int>(found - devices_.begin());
}

// Settings and line recovery keep the permanent ID because device IDs are mere positions from 0
// up, which can shift when the line API starts again with other devices present.
int CTelephony::IndexOfLineID(DWORD permanentLineID) const {
  const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const TLineDevInfo& device) {
    return device.PermanentLineID == permanentLineID;
  });
  if (found == devices_.end()) throw Exception(kNoDevice);
  return static_cast<int>(found - devices_.begin());
}

DWORD CTelephony::FindDevice(DWORD permanentLineID) const { return devices_[IndexOfLineID(permanentLineID)].DeviceID; }

// Three passes over the list, from the strictest test to the loosest, so ability wins over
// position: if device 0 has passthrough alone and device 2 has caller ID too, the second pass
// picks 2. With no match the answer is 0, even for an empty list, where GetDevice then throws.
int CTelephony::GetDefaultDevice() const {
  const auto first = [&](auto test) {
    const auto found = std::find_if(devices_.begin(), devices_.end(), test);
    return found == devices_.end() ? -1 : static_cast<int>(found - devices_.begin());
  };
  for (int index : {first([](const TLineDevInfo& d) { return d.CanPassthrough && d.CallerIDEnabled && d.AutomatedVoice; }),
                    first([](const TLineDevInfo& d) { return d.CanPassthrough && d.CallerIDEnabled; }),
                    first([](const TLineDevInfo& d) { return d.CanPassthrough; })}) {
    if (index >= 0) return index;
  }
  return 0;
}

// Returns the list index of the opened device, not its ID. `replaced` is set before the line is
// opened, so it is also right when OpenLine throws.
int CTelephony::OpenConfiguredLine(DWORD permanentLineID, bool& replaced) {
  replaced = false;
  int index = 0;
  try {
    index = IndexOfLineID(permanentLineID);
  } catch (const Exception&) {
    index = GetDefaultDevice();
    replaced = true;
  }
  OpenLine(GetDevice(index).DeviceID);
  return index;
}

// --- the line ---

void CTelephony::OpenLine(DWORD deviceID) {
  if (IsLineOpen()) throw Exception("Line already open");
  DWORD version = 0;
  LINEEXTENSIONID extension;
  if (lineNegotiateAPIVersion(lineApp_, deviceID, kLowAPIVersion, kHighAPIVersion, &version, &extension) != 0) {
    throw Exception("Unable to negotiate TAPI API version");
  }
  // Looked up before lineOpen because it throws for an unknown device; after it, the throw would
  // leave a line open with nobody holding its handle. The members are set after lineOpen has
  // succeeded, so a failure leaves this object closed.
  const int index = IndexOfDeviceID(deviceID);
  HLINE line = 0;
  if (lineOpen(lineApp_, deviceID, &line, version, 0, 0, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
               devices_[index].MediaModes) != 0) {
    throw Exception("Unable to open line device");
  }
  apiVersion_ = version;
  line_ = line;
  callerIDRefusalTold_ = false;
  lineSetStatusMessages(line_, kStatusLineStates, LINEADDRESSSTATE_DEVSPECIFIC);
  deviceID_ = deviceID;
  deviceIndex_ = index;
  lineName_ = devices_[index].Name;
  SetLineState(TLineState::lsIdle);
  Notify(UM_LINEOPENED);
  Notify(UM_LINEIDLE);
}

// The deliberate close: it also gives up looking for a lost line. CloseOpenLine alone leaves that
// search in place.
void CTelephony::CloseLine() {
  StopRecovery();
  CloseOpenLine();
}

void CTelephony::CloseOpenLine() {
  if (!IsLineOpen()) return;
  // The call goes before the line does, as its threads and port belong to it. The state is
  // lsClosed before UM_LINECLOSED is sent, so a receiver may open a line again.
  recoveryOpen_ = false;
  ReleaseCall();
  lineClose(line_);
  line_ = 0;
  SetLineState(TLineState::lsClosed);
  Notify(UM_LINECLOSED);
}

// Both ways lead to lsDisconnected and UM_DISCONNECTED: without passthrough when the line reports
// the call connected, with it when the modem has confirmed the last voice-answer command. A writer
// that is already running takes the new commands from the shared queue.
void CTelephony::AnswerCall() {
  if (!IsCallInProgress()) return;
  if (!passthrough_) {
    lineAnswer(call_, {});
    return;
  }
  // The modem answers as a voice call: its voice-answer commands, one per "OK".
  if (const TLineDevInfo* device = OpenDevice()) writeQueue_->Append(device->VoiceAnswer);
  passthroughCommand_ = TPassthroughCommand::pcVoiceAnswer;
  StartWriter();
}

void CTelephony::DropCall() {
  dropTimer_.SetEnabled(false);
  if (passthrough_) {
    // A call answered to block it is first hung up by the modem's hang-up commands; the "OK" of the last one
    // calls DropCall again. The drop timer runs meanwhile, so a modem that never confirms them is dropped anyway.
    const TLineDevInfo* device = OpenDevice();
    // Queued commands need a live writer to be sent. Without one no "OK" could come, so both
    // hang-up branches are passed over and the call is dropped directly.
    const bool writerRunning = writer_ && !writer_->StopRequested() && !writer_->Ended();
    if (IsDisconnected() && passthroughCommand_ == TPassthroughCommand::pcOffHook && writerRunning) {
      // Off hook on a modem without voice mode: the plain hang-up.
      writeQueue_->Append({String(kOnHookCommand)});
      passthroughCommand_ = TPassthroughCommand::pcHangup;
      dropTimer_.SetEnabled(true);
      return;
    }
    if (IsDisconnected() && passthroughCommand_ != TPassthroughCommand::pcHangup && device != nullptr &&
        !device->Hangup.empty() && writerRunning) {
      writeQueue_->Append(device->Hangup);
      passthroughCommand_ = TPassthroughCommand::pcHangup;
      dropTimer_.SetEnabled(true);
      return;
    }
    // The new serial tells ParseModemLines, which may be further up the stack, to leave the rest
    // of its lines alone.
    ++callSerial_;
    commandTimer_.SetEnabled(false);
    dropPending_ = false;
    if (!StopCommThreads()) {
      // A thread whose call-over runs further up the stack ends once it returns; its handler drops the call.
      dropPending_ = true;
      return;
    }
  }
  // Only asks for the drop: the call handle and the line state stay as they are until the line
  // reports LINECALLSTATE_IDLE and the callback cleans up.
  lineDrop(call_, {});
  if (passthrough_) ReleaseCommHandle();
}

void CTelephony::Reinitialize() {
  WPARAM result = 1;
  const bool wasOpen = IsLineOpen();
  // Noted before the shutdown, since starting again rebuilds the device list and may number the
  // devices anew.
  const DWORD lineID = wasOpen && deviceIndex_ < GetDeviceCount() ? devices_[deviceIndex_].PermanentLineID : 0;
  reinitPending_ = false;
  try {
    ShutdownTapi();
    InitializeTapi(notifyWindow_, appName_);
    if (wasOpen) {
      OpenLine(FindDevice(lineID));
    } else if (lostLineID_) {
      OpenLostDevice();
    }
  } catch (const Exception& error) {
    // A device that is gone is an expected outcome and is told as UM_REINITIALIZED with 0. Other
    // failures go on to the caller and no message is sent.
    if (error.Message() != kNoDevice) throw;
    result = 0;
  }
  Notify(UM_REINITIALIZED, result);
}

// Restarting the API would cut off a ringing call, so the request is kept until CallFinished runs
// after that call.
void CTelephony::RequestReinitialize() {
  if (IsCallInProgress()) {
    reinitPending_ = true;
  } else {
    Reinitialize();
  }
}

// Returns a set of problem bits, 0 when there is none. Throws when the device is not in the list.
int CTelephony::CheckDeviceSupport(DWORD deviceID) const {
  const TLineDevInfo& device = devices_[IndexOfDeviceID(deviceID)];
  int bits = 0;
  if (device.APIVersion < kLowAPIVersion || device.APIVersion > kHighAPIVersion) bits |= kProblemVersion;
  if (!device.CallerIDEnabled) bits |= kProblemCallerID;
  return bits;
}

int CTelephony::CheckSystemSupport(const TSettings& settings) const {
  int bits = 0;
  if (settings.GetWinNTVersion() == 5) bits |= kProblemVersion;
  // Only the first Windows 95 family release shipped the broken modem provider; nowhere else is its version read.
  if (GetWin9xVersion() == 1) {
    const VS_FIXEDFILEINFO version = settings.GetFileVersion("unimdm.tsp");
    // The low word of dwFileVersionMS is the minor version: 4.0 (0x00040000) sets the problem bit,
    // 4.10 (0x0004000A) does not.
    if ((version.dwFileVersionMS & 0xFFFF) == 0) bits |= kProblemUnimodem;
  }
  return bits;
}

// Takes the area code and the country code from the entry of the current location. When the call
// fails or no entry matches, the codes read earlier stay in force. Country code 0 becomes an empty
// string, not "0".
void CTelephony::LoadLocalAreaCode() {
  LineBuffer buffer(kTranslateCapsSize);
  if (CallGrowing(buffer, [&](std::span<std::byte> bytes) {
        return lineGetTranslateCaps(lineApp_, kHighAPIVersion, bytes);
      }) != 0) {
    return;
  }
  const LINETRANSLATECAPS caps = buffer.Fixed<LINETRANSLATECAPS>();
  const std::size_t entrySize = sizeof(LINELOCATIONENTRY);
  for (std::size_t i = 0; i < caps.dwNumLocations; ++i) {
    const std::size_t at = caps.dwLocationListOffset + i * entrySize;
    // If the last DWORD of the entry is within the buffer, the earlier fields are too, so the
    // values below can be used without testing each.
    if (!buffer.Word(at + entrySize - 4)) break;
    const std::optional<DWORD> id = buffer.Word(at + offsetof(LINELOCATIONENTRY, dwPermanentLocationID));
    const std::optional<DWORD> size = buffer.Word(at + offsetof(LINELOCATIONENTRY, dwCityCodeSize));
    const std::optional<DWORD> offset = buffer.Word(at + offsetof(LINELOCATIONENTRY, dwCityCodeOffset));
    const std::optional<DWORD> country = buffer.Word(at + offsetof(LINELOCATIONENTRY, dwCountryCode));
    if (*id == caps.dwCurrentLocationID) {
      localAreaCode_ = buffer.Text(*offset, *size);
      countryCode_ = *country == 0 ? String() : IntToStr(static_cast<int>(*country));
      phoneBook_->SetCountryCode(countryCode_);
      return;
    }
  }
}

void CTelephony::ShowConfigDialog(DWORD deviceID, HWND owner) { lineConfigDialog(deviceID, owner, String()); }

void CTelephony::ShowTranslateDialog(HWND owner) {
  lineTranslateDialog(lineApp_, deviceID_, kHighAPIVersion, owner, String());
}

// --- line states ---

bool CTelephony::IsCallInProgress() const {
  // An answered call is in lsDisconnected and no longer counts: AnswerCall does nothing for it,
  // and ParseModemLines does not start a second call out of it.
  return lineState_ == TLineState::lsOffering || lineState_ == TLineState::lsCallerID;
}

bool CTelephony::HasCallerID() const {
  // A withheld or out-of-area number counts as caller ID here; a new record starts as
  // idsUnavailable and does not.
  return callerID_.Status != TCallerIDStatus::idsError && callerID_.Status != TCallerIDStatus::idsUnavailable;
}

// The one place that tells the end of a call, whichever way it ended. UM_CALLENDED carries 1 when
// the call had caller ID and 0 when it ended while still offered; an answered call without caller
// ID sends none. The new state is stored first, so a receiver that asks already sees the line idle
// or closed.
void CTelephony::SetLineState(TLineState state) {
  const TLineState old = lineState_;
  lineState_ = state;
  if (state != TLineState::lsIdle && state != TLineState::lsClosed) return;
  if (old == TLineState::lsOffering) {
    Notify(UM_CALLENDED, 0);
  } else if (old == TLineState::lsCallerID || (old == TLineState::lsDisconnected && HasCallerID())) {
    Notify(UM_CALLENDED, 1);
  }
  // The next call counts its own rings, also when it is offered before its first ring (a caller-ID report).
  if (old == TLineState::lsOffering || old == TLineState::lsCallerID || old == TLineState::lsDisconnected) {
    callerID_.Rings = 0;
  }
}

// --- the current call ---

void CTelephony::ResetCall() {
  // Threads and port of the call before are released first, so nothing they still deliver lands in
  // the new record.
  ReleaseCall();
  StartCallRecord();
}

// Rings is not cleared here, because the line may report the first ring before it offers the call.
// SetLineState clears it when the call before ends.
void CTelephony::StartCallRecord() {
  callerID_.DateTime = GetClock().Now();
  callerID_.Name.clear();
  callerID_.DisplayName.clear();
  callerID_.Number.clear();
  callerID_.DisplayNumber.clear();
  callerID_.Status = TCallerIDStatus::idsUnavailable;
  callerID_.PhoneBook = TPhoneBookRecord{};
  callerID_.Blocked = false;
}

// The name is replaced, but the number is merged with what the record already holds. A failed call
// puts "CID ERROR" in both fields, so the failure is shown like a caller. Otherwise the status is
// worked out by NormalizeCallerID in ApplyCallerIDRules.
void CTelephony::FetchCallerID(HCALL call) {
  LineBuffer buffer(kCallInfoSize);
  if (CallGrowing(buffer, [&](std::span<std::byte> bytes) { return lineGetCallInfo(call, bytes); }) != 0) {
    callerID_.Number = "CID ERROR";
    callerID_.Name = "CID ERROR";
    callerID_.Status = TCallerIDStatus::idsError;
    return;
  }
  const LINECALLINFO info = buffer.Fixed<LINECALLINFO>();
  callerID_.Name = buffer.Text(info.dwCallerIDNameOffset, info.dwCallerIDNameSize);
  callerID_.Number = MergeCallerIDValue(callerID_.Number, buffer.Text(info.dwCallerIDOffset, info.dwCallerIDSize));
}

// The number is normalised before the look-up, which searches by it, and the display fields are
// filled before the window is told. A call sends UM_CALLERID once: if the number comes first and
// the name in a later report, the second one sends UM_CALLERIDUPDATE.
void CTelephony::ApplyCallerIDRules() {
  NormalizeCallerID(callerID_);
  // One look-up: the entry's name is the one GetName would answer.
  callerID_.PhoneBook = phoneBook_->GetRecord(callerID_.Number);
  callerID_.DisplayName =
      CallerDisplayName(callerID_.Name, callerID_.PhoneBook.Name, formatting_.PhoneBookNames, formatting_);
  callerID_.DisplayNumber = FormatCallerNumber(callerID_.Number, false);
  if (lineState_ != TLineState::lsCallerID) {
    SetLineState(TLineState::lsCallerID);
    Notify(UM_CALLERID);
  } else {
    Notify(UM_CALLERIDUPDATE);
  }
}

String CTelephony::FormatCallerName(const String& name, const String& number, bool usePhoneBook) const {
  // The qualifier picks the free function; without it the name would find this member.
  return qv::FormatCallerName(name, number, usePhoneBook, formatting_, *phoneBook_);
}

String CTelephony::FormatCallerNumber(const String& number, bool keepAreaCode) const {
  return qv::FormatCallerNumber(number, keepAreaCode, formatting_, localAreaCode_);
}

// --- the callback ---

void CTelephony::TapiLineCallback(DWORD_PTR device, DWORD message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR,
                                  DWORD_PTR param3) {
  // The call messages overwrite call_ with their own handle below, so the old one is kept for
  // LINECALLSTATE_OFFERING, which has to end a call that was never reported idle.
  const HCALL previousCall = call_;
  switch (message) {
  case LINE_CALLINFO:
  case LINE_CALLSTATE:
  case LINE_GATHERDIGITS:
  case LINE_GENERATE:
  case LINE_MONITORDIGITS:
  case LINE_MONITORMEDIA:
  case LINE_MONITORTONE:
    call_ = device;
    break;
  default:
    break;
  }
  switch (message) {
  case LINE_CALLINFO:
    if ((param1 & LINECALLINFOSTATE_CALLERID) != 0) {
      FetchCallerID(call_);
      ApplyCallerIDRules();
    }
    break;
  case LINE_CALLSTATE:
    if (param1 == LINECALLSTATE_OFFERING) {
      if (recoveryOpen_) RecoveryConfirmed();
      if (previousCall != 0 && previousCall != call_ && (IsCallInProgress() || IsDisconnected()) &&
          !EndReplacedCall(previousCall)) {
        break;
      }
      // The old call's port must be gone before StartPassthroughCall gets the new one, and the
      // state is lsOffering before the message so that a receiver may answer or drop at once.
      ResetCall();
      if (passthrough_) StartPassthroughCall();
      SetLineState(TLineState::lsOffering);
      Notify(UM_INCOMINGCALL);
    } else if (param1 == LINECALLSTATE_IDLE) {
      // Read before SetLineState changes the state it depends on. CallFinished comes last because
      // it may close the line or restart the whole line API.
      const bool callEnded = IsCallInProgress() || IsDisconnected();
      ReleaseCall();
      lineDeallocateCall(call_);
      call_ = 0;
      SetLineState(TLineState::lsIdle);
      Notify(UM_LINEIDLE);
      if (callEnded) CallFinished();
    } else if (param1 == LINECALLSTATE_CONNECTED && !passthrough_) {
      // The line reports the call we answered to hang up on it.
      dropTimer_.SetEnabled(false);
      SetLineState(TLineState::lsDisconnected);
      Notify(UM_DISCONNECTED);
    }
    break;
  case LINE_CLOSE:
    // A close report for a line this object has already closed, or for one opened earlier, is not
    // a loss.
    if (device != line_ || !IsLineOpen()) break;
    LineLost();
    break;
  case LINE_LINEDEVSTATE:
    if ((param1 & LINEDEVSTATE_CONNECTED) != 0 && device == line_ && recoveryOpen_) RecoveryConfirmed();
    if ((param1 & LINEDEVSTATE_RINGING) != 0) {
      callerID_.Rings = static_cast<std::uint16_t>(param3 & 0xFFFF);
      Notify(UM_RING);
    }
    break;
  case LINE_CREATE:
    Notify(UM_REINITIALIZE);
    break;
  case LINE_DEVSPECIFIC:
    if (device == line_ && IsLineOpen() && param1 == kModemCallerIDRefused) CallerIDRefused();
    break;
  default:
    break;
  }
}

// --- a lost line ---

void CTelephony::LineLost() {
  // Both this flag and the device are read first: OpenDevice answers null once line_ is 0, and
  // recoveryOpen_ is reset below. The line API has closed the line itself, so there is no
  // lineClose here. A line lost before it was confirmed keeps the ID of the earlier loss if its
  // device cannot be found.
  const bool sameLoss = recoveryOpen_;
  const TLineDevInfo* device = OpenDevice();
  const DWORD lineID = device != nullptr ? device->PermanentLineID : lostLineID_.value_or(0);
  ReleaseCall();
  line_ = 0;
  recoveryOpen_ = false;
  lostLineID_ = lineID;
  // Switching a timer off and on starts its period afresh; the other timers are restarted in the
  // same way.
  recoveryTimer_.SetEnabled(false);
  recoveryTimer_.SetEnabled(true);
  SetLineState(TLineState::lsClosed);
  if (sameLoss) {
    // The modem came back only for a moment: the user was told of this loss already.
    Notify(UM_LINECLOSED);
    return;
  }
  Notify(UM_LINELOST);
  Notify(UM_REINITIALIZE);
}

// A line opened again counts as recovered at the first of three signs: a connected report, an
// offered call, or staying open until this timer next fires.
void CTelephony::RecoveryTimerTimer() {
  if (!lostLineID_) {
    StopRecovery();
  } else if (IsLineOpen()) {
    // Open for a whole retry period: the line works (or the user opened one meanwhile).
    if (recoveryOpen_) {
      RecoveryConfirmed();
    } else {
      StopRecovery();
    }
  } else {
    TryOpenLostLine();
  }
}

// True when a line is open afterwards, also if one was open before. recoveryOpen_ marks the line
// as not yet proven, and lostLineID_ is kept until RecoveryConfirmed, so another loss goes on with
// the same search.
bool CTelephony::OpenLostDevice() {
  if (!lostLineID_ || IsLineOpen()) return IsLineOpen();
  const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const TLineDevInfo& device) {
    return device.PermanentLineID == *lostLineID_;
  });
  if (found == devices_.end()) return false;
  try {
    OpenLine(found->DeviceID);
  } catch (const Exception&) {
    return false;
  }
  recoveryOpen_ = true;
  return true;
}

// The device list at hand is tried first, as that is cheap. If it fails the line API is started
// again, since a modem plugged back in may need a new list to show up.
void CTelephony::TryOpenLostLine() {
  if (OpenLostDevice()) return;
  try {
    ShutdownTapi();
    InitializeTapi(notifyWindow_, appName_);
    OpenLostDevice();
  } catch (const Exception&) {
    // Still gone: the next period tries again.
  }
}

void CTelephony::RecoveryConfirmed() {
  // Clearing recoveryOpen_ before the message keeps the next sign of life from announcing the same
  // recovery twice.
  StopRecovery();
  WriteModemLog("Modem found again");
  Notify(UM_REINITIALIZED, 1);
}

void CTelephony::CallerIDRefused() {
  // Told once for each opened line; OpenLine clears the flag.
  if (callerIDRefusalTold_) return;
  callerIDRefusalTold_ = true;
  const TLineDevInfo* device = OpenDevice();
  String remembered = device != nullptr ? DecodeModemCommand(device->CallerIDCommand) : String();
  while (!remembered.empty() && (remembered.back() == '\r' || remembered.back() == '\n')) remembered.pop_back();
  String tried;
  for (const String& command : CallerIDCandidates(String(), remembered)) {
    tried += (tried.empty() ? "" : ", ") + command;
  }
  const String text = "The modem accepted none of the caller-ID commands (" + tried +
                      "). Calls still ring, but without caller ID: the line may need the caller-ID service from the "
                      "telephone company, or the modem another country setting (AT+GCI).";
  WriteModemLog(text);
  if (OnCallerIDRefused) OnCallerIDRefused(text);
}

void CTelephony::StopRecovery() {
  lostLineID_.reset();
  recoveryOpen_ = false;
  recoveryTimer_.SetEnabled(false);
}

// Ends a call that was still current when another was offered. The offered handle is noted because
// joining threads and sending UM_CALLENDED can both run code that changes call_. A false answer
// makes the callback ignore the offer.
bool CTelephony::EndReplacedCall(HCALL previous) {
  const HCALL offered = call_;
  ReleaseCall();
  lineDeallocateCall(previous);
  SetLineState(TLineState::lsIdle);
  // A receiver of UM_CALLENDED may have closed the line; the new call is then gone with it.
  return IsLineOpen() && call_ == offered;
}

void CTelephony::CallFinished() {
  // A pending request restarts the whole line API and so takes the place of the lighter step
  // below, which only closes the line and opens it again.
  if (reinitPending_) {
    Reinitialize();
  } else if (reinitAfterCall_ && IsLineOpen()) {
    const DWORD lineID = devices_[deviceIndex_].PermanentLineID;
    CloseOpenLine();
    OpenLine(FindDevice(lineID));
  }
}

// In passthrough mode each counted ring restarts this timer, so it fires when a call has been
// quiet for kDropIntervalMs. It also fires when hang-up commands are not confirmed;
// passthroughCommand_ is then pcHangup and DropCall goes straight to dropping.
void CTelephony::DropTimerTimer() { DropCall(); }

// --- passthrough ---

void CTelephony::StartPassthroughCall() {
  // The call is put in passthrough mode before its port is asked for, and the reader starts last
  // because it works on that port. The same rate is given as minimum and maximum, which leaves no
  // choice of another.
  lineSetCallParams(call_, LINEBEARERMODE_PASSTHROUGH, kPassthroughRate, kPassthroughRate);
  GetCommHandle(call_);
  // The modem's "RING" lines count this call's rings from the first.
  callerID_.Rings = 0;
  ringCadence_.Clear();
  ringCycle_.Clear();
  modemActivity_.Clear();
  StartReader();
  dropTimer_.SetEnabled(false);
  dropTimer_.SetEnabled(true);
}

// commHandle_ is 0 when the provider gives no port or too few bytes for a handle. Otherwise this
// object owns it until ReleaseCommHandle.
void CTelephony::GetCommHandle(HCALL call) {
  commHandle_ = 0;
  const std::optional<std::string> id = GetID(0, call, LINECALLSELECT_CALL, "comm/datamodem");
  if (id && id->size() >= sizeof commHandle_) std::memcpy(&commHandle_, id->data(), sizeof commHandle_);
}

// Setting the handle to 0 lets DropCall and the ReleaseCall that follows it both come here while
// the port is closed once.
void CTelephony::ReleaseCommHandle() {
  if (commHandle_ != 0) CloseCommHandle(commHandle_);
  commHandle_ = 0;
}

// Null while no line is open, and also while RefreshDevices has emptied the list but not yet
// closed the line; callers have to test for it.
const TLineDevInfo* CTelephony::OpenDevice() const {
  if (!IsLineOpen() || deviceIndex_ < 0 || deviceIndex_ >= GetDeviceCount()) return nullptr;
  return &devices_[deviceIndex_];
}

void CTelephony::StartReader() {
  // No running thread is destroyed by this assignment: ResetCall has already moved the reader of
  // the call before to retired_.
  reader_ = std::make_unique<TReadComm>(CommPortOf(commHandle_), [this](const String& text, std::size_t bytesRead) {
    modemBytesReceived_ += bytesRead;
    ParsePassthroughText(text);
  });
  reader_->SetTerminationHandler([this](TCommThread& sender) { ReaderTerminated(sender); });
  try {
    reader_->Start();
  } catch (const EThread&) {
    // Without a reader the call still ends by the drop timer.
    reader_.reset();
  }
}

void CTelephony::StartWriter() {
  if (writer_ && !writer_->StopRequested() && !writer_->Ended()) return;
  // A call that has begun to end gets no new writer.
  if (reader_ && reader_->StopRequested()) return;
  // The old writer is set aside and not destroyed, as its own code may still be on the stack;
  // ReapThreads frees it later.
  if (writer_) retired_.push_back(std::move(writer_));
  writer_ = std::make_unique<TWriteComm>(CommPortOf(commHandle_), writeQueue_,
                                         [this](const String& command) { return CommandTaken(command); });
  writer_->SetTerminationHandler([this](TCommThread& sender) { WriterTerminated(sender); });
  try {
    writer_->Start();
  } catch (const EThread&) {
    writer_.reset();
  }
}

// Asked before a command is sent; on false nothing is logged and no timer starts. The time limit
// runs for each command by itself, so a list of four may take up to 12 seconds in all.
bool CTelephony::CommandTaken(const String& command) {
  if (!writeQueue_->Take(command)) return false;
  // The modem has this long to answer the command.
  commandTimer_.SetEnabled(false);
  commandTimer_.SetEnabled(true);
  WriteModemLog(command);
  return true;
}

// An "OK" nobody waits for is ignored, and one with commands still to come only stops the timer.
// With two voice-answer commands the first "OK" returns at ConfirmOK and the second reports
// UM_DISCONNECTED. After the hang-up commands the last "OK" calls DropCall, which now finds
// pcHangup and drops the call.
void CTelephony::CommandConfirmed() {
  if (!writeQueue_->AwaitingOK()) return;
  commandTimer_.SetEnabled(false);
  if (!writeQueue_->ConfirmOK()) return;
  if (passthroughCommand_ == TPassthroughCommand::pcVoiceAnswer || passthroughCommand_ == TPassthroughCommand::pcOffHook) {
    dropTimer_.SetEnabled(false);
    SetLineState(TLineState::lsDisconnected);
    Notify(UM_DISCONNECTED);
  } else if (passthroughCommand_ == TPassthroughCommand::pcHangup) {
    DropCall();
  }
}

bool CTelephony::VoiceClassBeforeFailure() const {
  const TLineDevInfo* device = OpenDevice();
  if (device == nullptr) return false;
  // The commands left are those after the one that failed.
  const std::vector<String>& list = device->VoiceAnswer;
  // The failed command and those still queued are left out of the check. With three commands and
  // one left in the queue the second has failed, so `left` is 2 and only the first is looked at.
  // The limit to list.size() keeps the end of the range from falling before its start.
  const std::size_t left = std::min(writeQueue_->Commands().size() + 1, list.size());
  return std::any_of(list.begin(), list.end() - static_cast<std::ptrdiff_t>(left),
                     [](const String& command) { return IsVoiceClassCommand(command); });
}

void CTelephony::CommandFailed(TCommandFailure failure) {
  commandTimer_.SetEnabled(false);
  if (!writeQueue_->AwaitingOK()) return;
  const bool refused = failure == TCommandFailure::Refused;
  // Has to come before the queue is cleared, because VoiceClassBeforeFailure counts the commands
  // still in it.
  const bool voiceClass = passthroughCommand_ == TPassthroughCommand::pcVoiceAnswer && VoiceClassBeforeFailure();
  writeQueue_->Clear();
  // A call the modem could not answer is hung up at once rather than left to the drop timer: by the hang-up
  // commands when there are any, else by dropping it.
  const TLineDevInfo* device = OpenDevice();
  const bool writerRunning = writer_ && !writer_->StopRequested() && !writer_->Ended();
  if (passthroughCommand_ == TPassthroughCommand::pcVoiceAnswer && refused && writerRunning) {
    // No voice mode: the caller is still taken off the line.
    writeQueue_->Append({String(kOffHookCommand)});
    passthroughCommand_ = TPassthroughCommand::pcOffHook;
    return;
  }
  if (passthroughCommand_ == TPassthroughCommand::pcVoiceAnswer && failure == TCommandFailure::CallerGone) {
    // Nobody to hang up on: only the modem's class is put back; its "OK" drops the call.
    passthroughCommand_ = TPassthroughCommand::pcHangup;
    if (voiceClass && writerRunning) {
      std::vector<String> commands = DataClassCommands(device != nullptr ? device->Hangup : std::vector<String>());
      for (String& command : commands) {
        if (!command.ends_with('\r')) command += '\r';
      }
      writeQueue_->Append(commands);
      return;
    }
    DropCall();
    return;
  }
  if (passthroughCommand_ == TPassthroughCommand::pcVoiceAnswer && device != nullptr && !device->Hangup.empty() &&
      writerRunning) {
    writeQueue_->Append(device->Hangup);
    passthroughCommand_ = TPassthroughCommand::pcHangup;
    return;
  }
  // What comes here is a failed off-hook or hang-up command, or a voice answer with no way left to
  // hang up by command. Setting pcHangup makes DropCall skip its own hang-up commands and drop the
  // call now.
  passthroughCommand_ = TPassthroughCommand::pcHangup;
  DropCall();
}

void CTelephony::WriteModemLog(const String& text) {
  // Holds the latest text alone and is set before the message, so a receiver can read it while
  // handling UM_MODEMLOG.
  modemLog_ = text;
  modemActivity_.Add(text);
  Notify(UM_MODEMLOG);
}

void CTelephony::ParsePassthroughText(const String& text) {
  // The text is logged as it came, then cut into lines. Text may arrive in pieces: "NMBR = 41" and
  // then "655" with a line end is read as one line, after the second piece.
  WriteModemLog(text);
  ParseModemLines(modemLines_.Take(text));
}

namespace {

// The record holds a number field: a number, or the private or out-of-area code.
bool HasNumberField(const TCallerIDInfo& call) {
  switch (call.Status) {
  case TCallerIDStatus::idsNumberOnly:
  case TCallerIDStatus::idsNameAndNumber:
  case TCallerIDStatus::idsPrivate:
  case TCallerIDStatus::idsOutOfArea:
    return true;
  default:
    return false;
  }
}

} // namespace

bool CTelephony::IsNewCaller(const std::vector<String>& lines) const {
  // Until the call has its number (or the reason for none) a report only completes it.
  if (!HasNumberField(callerID_)) return false;
  for (const String& text : lines) {
    const TModemLine line = ReadModemLine(text);
    // A MESG line repeats the number of the report it comes with.
    if (line.Kind == TModemKey::mkMesg) continue;
    for (const TCallerIDItem& item : line.Items) {
      if (item.Field != TCallerIDField::cfNumber && item.Field != TCallerIDField::cfNoNumberReason) continue;
      // The reported number goes through the same normalising as the current one before they are
      // compared, so the same caller repeated after another ring, or written in another way, is
      // not taken for a new one.
      TCallerIDInfo report;
      report.Number = item.Value;
      NormalizeCallerID(report);
      if (HasNumberField(report) && report.Number != callerID_.Number) return true;
    }
  }
  return false;
}

bool CTelephony::StartNextCall() {
  // The first call ends as a call that goes idle does, but the port stays with the modem for the second one.
  const std::uint64_t serial = callSerial_;
  // Sends UM_CALLENDED, whose receiver may drop the call or close the line; the check below then
  // stops the new call from starting. callSerial_ is not raised here, so ParseModemLines goes on
  // with its chunk, which now belongs to the new call.
  SetLineState(TLineState::lsIdle);
  if (callSerial_ != serial || !IsLineOpen()) return false;
  StartCallRecord();
  callerID_.Rings = 0;
  ringCadence_.Clear();
  modemActivity_.Clear();
  dropTimer_.SetEnabled(false);
  dropTimer_.SetEnabled(true);
  SetLineState(TLineState::lsOffering);
  Notify(UM_INCOMINGCALL);
  return callSerial_ == serial;
}

void CTelephony::ParseModemLines(const std::vector<String>& lines) {
  // A report with another number field (a number, a withheld or out-of-area code), while this call already has
  // one, is a second call that came within the drop period: the whole chunk belongs to it.
  if (IsCallInProgress() && passthroughCommand_ == TPassthroughCommand::pcNone && IsNewCaller(lines) &&
      !StartNextCall()) {
    return;
  }
  const std::uint64_t serial = callSerial_;
  bool found = false;
  for (const String& text : lines) {
    // A receiver may have ended the call: the rest of the chunk belongs to no call.
    if (callSerial_ != serial) return;
    if (text.empty()) continue;
    const TModemLine line = ReadModemLine(text);
    switch (line.Kind) {
    case TModemKey::mkOK:
    case TModemKey::mkConnect:
      CommandConfirmed();
      break;
    case TModemKey::mkError: {
      // Decides how CommandFailed goes on after a voice answer: "ERROR" leads to going off hook,
      // "NO CARRIER" to no more than putting the modem's class back, and other error lines to the
      // hang-up commands.
      const String key = UpperCase(line.Key);
      CommandFailed(key == "ERROR"        ? TCommandFailure::Refused
                    : key == "NO CARRIER" ? TCommandFailure::CallerGone
                                          : TCommandFailure::Other);
      break;
    }
    default:
      const int rings = ringCycle_.Rings(line, GetClock().MonotonicMs());
      for (int ring = 0; ring < rings && callSerial_ == serial; ++ring) {
        if (!CountPassthroughRing(found)) return;
      }
      // Digits alone are a number only after a RING (ISDN adapters).
      if (line.Kind == TModemKey::mkBareNumber && callerID_.Rings == 0) break;
      // A ring may carry the caller's number ("RING;caller;called"), and rings may come before the keys.
      if (callSerial_ == serial) found = ApplyModemLine(line, callerID_) || found;
      break;
    }
  }
  // Applied once after the whole chunk, so a name and a number that arrive together give one
  // message with both.
  if (found && callSerial_ == serial) ApplyCallerIDRules();
}

bool CTelephony::CountPassthroughRing(bool& found) {
  const std::int64_t now = GetClock().MonotonicMs();
  // Out of the cadence of a call without caller ID: the caller gave up, and this is the next call's first ring. A
  // call with its caller ID keeps every ring of the drop period: another caller comes with a report of their own.
  if (!ringCadence_.Ring(now) && !HasNumberField(callerID_)) {
    if (!StartNextCall()) return false;
    // Caller ID found so far in this chunk was for the call that just ended. StartNextCall also
    // cleared the cadence, so this ring is entered again as the first of the new call.
    found = false;
    ringCadence_.Ring(now);
  }
  // The count stops at 65535 and does not wrap round to 0, which would look like a call that has
  // not rung.
  if (callerID_.Rings < UINT16_MAX) ++callerID_.Rings;
  const std::uint64_t serial = callSerial_;
  Notify(UM_RING);
  // The drop timer is restarted only if the receiver left the call alone; otherwise it would run
  // for a call that is over.
  if (callSerial_ != serial) return false;
  dropTimer_.SetEnabled(false);
  dropTimer_.SetEnabled(true);
  return true;
}

void CTelephony::ReaderTerminated(TCommThread& sender) {
  // A reader already set aside may end late, and must not clear the lines or finish the drop of
  // the current call. With dropPending_ set this completes a DropCall that could not wait for its
  // threads.
  if (&sender != reader_.get()) return;
  // A line the modem never ended is incomplete ("NMBR = 41655" of a number cut off): it is never read.
  modemLines_.Clear();
  if (dropPending_) DropCall();
}

void CTelephony::WriterTerminated(TCommThread& sender) {
  if (&sender != writer_.get()) return;
  if (dropPending_) DropCall();
}

// Both threads are asked to stop before either is joined, so they wind down at the same time.
// False means that one could not be joined and has not ended. DropCall then waits for the
// termination handler, while ReleaseCall sets the threads aside in retired_.
bool CTelephony::StopCommThreads() {
  TCommThread* const threads[] = {writer_.get(), reader_.get()};
  for (TCommThread* thread : threads) {
    if (thread != nullptr) thread->RequestStop();
  }
  bool ended = true;
  for (TCommThread* thread : threads) {
    if (thread != nullptr && !thread->Join() && !thread->Ended()) ended = false;
  }
  return ended;
}

// Lets go of what a call holds, and may be called when there is nothing to release. dropPending_
// is cleared before the threads are stopped, so their termination handlers do not drop a call that
// is already being released. The port is closed after the threads have been told to stop, and the
// queue is emptied so that no command is left for the next call.
void CTelephony::ReleaseCall() {
  dropTimer_.SetEnabled(false);
  commandTimer_.SetEnabled(false);
  ++callSerial_;
  dropPending_ = false;
  StopCommThreads();
  if (reader_) retired_.push_back(std::move(reader_));
  if (writer_) retired_.push_back(std::move(writer_));
  ReapThreads();
  ReleaseCommHandle();
  writeQueue_->Clear();
  passthroughCommand_ = TPassthroughCommand::pcNone;
  modemLines_.Clear();
}

void CTelephony::ReapThreads() {
  // Joining runs queued call-overs, which may come back here: work on a list of our own.
  std::vector<std::unique_ptr<TCommThread>> threads = std::move(retired_);
  retired_.clear();
  for (std::unique_ptr<TCommThread>& thread : threads) {
    thread->RequestStop();
    // A thread that cannot be joined yet goes back on the list and is tried again at the next
    // ReleaseCall.
    if (!thread->Join()) retired_.push_back(std::move(thread));
  }
}

// --- settings ---

void CTelephony::ApplySettings(const TSettings& settings) {
  // Copies what calls need, so the settings object need not outlive this call. A changed line ID
  // has no effect here: the open line stays open.
  formatting_ = settings.Formatting;
  passthrough_ = settings.Passthrough;
  reinitAfterCall_ = settings.ReinitAfterCall;
}

void CTelephony::SetPhoneBook(std::shared_ptr<TPhoneBookLookup> phoneBook) {
  phoneBook_ = phoneBook ? std::move(phoneBook) : std::make_shared<TPhoneBookStandIn>();
  phoneBook_->SetCountryCode(countryCode_);
}

// Answers null where the look-up throws. The pointer is into the device list and must not be kept
// across a refresh.
const TLineDevInfo* GetLineDevInfo(const CTelephony& telephony, const TSettings& settings) {
  try {
    return &telephony.GetDevice(telephony.IndexOfLineID(static_cast<DWORD>(settings.LineID)));
  } catch (const Exception&) {
    return nullptr;
  }
}

CTelephony& AppTelephony() {
  if (g_appTelephony == nullptr) throw EInvalidOperation("The telephony object does not exist");
  return *g_appTelephony;
}

AppTelephonyScope::AppTelephonyScope(std::shared_ptr<RegistryStore> machineRegistry)
    : telephony_(std::make_unique<CTelephony>(std::move(machineRegistry))) {
  // Set when the object is complete, so AppTelephony throws if it is called during construction.
  g_appTelephony = telephony_.get();
}

// Cleared before the member telephony_ is destroyed, so messages sent while the object shuts down
// find AppTelephony throwing and not an object half gone.
AppTelephonyScope::~AppTelephonyScope() { g_appTelephony = nullptr; }

} // namespace qv
