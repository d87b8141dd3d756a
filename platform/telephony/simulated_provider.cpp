/*
 * Plays a telephony service provider without telephone hardware: it answers a program's line
 * calls, fails them on request and can report false sizes and offsets. Applications own lines and
 * lines own calls, in maps keyed by handles from one growing counter, and closing an owner drops
 * what it holds. Variable-size answers go out through Fill, which packs pieces behind a fixed
 * part; events go through PostToLine into the application's callback queue. The event methods act
 * on the newest line and its newest call, so a program must initialize and open a line before
 * Offer, Ring or SendCallerID has any effect.
 */
#include "platform/telephony/simulated_provider.h"

#include <algorithm>

#include "platform/config/registry.h"
#include "platform/rtl/strings.h"
#include "platform/serial/comm_handles.h"

namespace qv {

namespace {

// The words ahead of the key path in a modem's device-specific area: a contents flag and the path's offset.
constexpr DWORD kDevSpecificKeyFlag = 1;
// Counted from the start of the device-specific area, not of the whole structure: the flag and
// this offset take four bytes each, so the path begins at byte 8.
constexpr DWORD kDevSpecificKeyOffset = 8;

// Writes nothing when fewer than four bytes remain at `offset`, so a short buffer is never
// overrun.
void SetWord(std::span<std::byte> buffer, std::size_t offset, DWORD value) {
  if (offset + 4 <= buffer.size()) std::memcpy(buffer.data() + offset, &value, 4);
}

bool Supports(const SimulatedDevice& device, DWORD apiVersion) {
  return apiVersion >= device.LowAPIVersion && apiVersion <= device.HighAPIVersion;
}

// Writes a piece's place into a fixed part's size and offset words.
void SetPlace(DWORD& size, DWORD& offset, PiecePlace place) {
  size = place.size;
  offset = place.offset;
}

// Writes the device's driver key into `store` afresh: the key removed, then its subkeys and values written.
void ReplaceDriverKey(std::shared_ptr<RegistryStore> store, const SimulatedDevice& device) {
  // Deleting the whole key first makes subkeys and values that the device no longer lists
  // disappear, instead of mixing with the new ones.
  TRegistry registry(std::move(store));
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.DeleteKey("\\" + device.DriverKey);
  for (const auto& [subkey, values] : device.DriverValues) {
    if (!registry.OpenKey("\\" + device.DriverKey + "\\" + subkey, true)) continue;
    for (const auto& [name, command] : values) registry.WriteString(name, command);
    registry.CloseKey();
  }
}

// The key at `path` (names separated by "\\") under the machine root of `store`, with everything below it.
std::optional<RegKey> MachineKey(RegistryStore& store, const String& path) {
  // A copy is taken while the store is being read, so the result stays usable after Read returns.
  // It stays empty when any name along the path is missing.
  std::optional<RegKey> found;
  store.Read(HKEY_LOCAL_MACHINE, [&](const RegKey& root) {
    const RegKey* key = &root;
    // For "A\\B" the first pass looks up characters 0 to 1 ("A") and sets begin to 2, the second
    // looks up "B" and sets begin to 4, which is past the size of 3 and ends the loop. The last
    // name has no separator after it, so min turns "not found" into the end of the path.
    for (std::size_t begin = 0; key != nullptr && begin <= path.size();) {
      const std::size_t end = std::min(path.find('\\', begin), path.size());
      key = key->FindSubkey(std::string_view(path).substr(begin, end - begin));
      begin = end + 1;
    }
    if (key != nullptr) found = *key;
  });
  return found;
}

} // namespace

SimulatedDevice DefaultSimulatedDevice() {
  SimulatedDevice device;
  device.PermanentLineID = 1001;
  device.LineName = "Simulated Voice Modem";
  device.ProviderInfo = "Simulated modem provider";
  device.DriverKey = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000";
  device.DriverValues = {
      {"EnableCallerID", {{"1", "AT#CID=1<cr>"}}},
      {"VoiceAnswer", {{"1", "AT#CLS=8<cr>"}, {"2", "AT#VLS=0<cr>"}, {"3", "ATA<cr>"}}},
      {"Hangup", {{"1", "ATH<cr>"}, {"2", "AT#CLS=0<cr>"}}},
  };
  return device;
}

// Without a store of its own the provider uses the process's registry store. The store must be set
// before the body runs, because SetDevices writes driver keys into it.
SimulatedProvider::SimulatedProvider(std::shared_ptr<RegistryStore> machineStore)
    : machineStore_(machineStore ? std::move(machineStore) : GetRegistryStore()) {
  // The default source of ports for GetID; a caller may put another in its place. It captures
  // `this`, so the provider has to stay at its address while the function is in use.
  CommPortSource = [this](DWORD deviceID) {
    PtyModem& modem = Modem(deviceID);
    return std::make_pair(AddCommHandle(modem.OpenPort()), modem.PortName());
  };
  SetDevices({DefaultSimulatedDevice()});
}

// A device's ID is its index in this list, so replacing the list renumbers everything. Driver keys
// of the earlier devices stay in the store, and no message tells the applications.
void SimulatedProvider::SetDevices(std::vector<SimulatedDevice> devices) {
  devices_ = std::move(devices);
  for (const SimulatedDevice& device : devices_) WriteDriverKeys(device);
}

// Devices behind the removed one move down by one ID: with three devices, removing 0 turns 1 and 2
// into 0 and 1. Open lines remember the permanent line ID instead, so they still find their
// device; a line on the removed one gets LINEERR_NODEVICE from GetID. An ID out of range does
// nothing.
void SimulatedProvider::RemoveDevice(DWORD deviceID) {
  if (deviceID < devices_.size()) devices_.erase(devices_.begin() + deviceID);
}

void SimulatedProvider::WriteDriverKeys(const SimulatedDevice& device) {
  if (device.DriverKey.empty()) return;
  // Every start sets the same devices: keys that already stand as they would be written are left alone, so the
  // store's file is not replaced once per key and value.
  const auto written = std::make_shared<MemoryRegistryStore>();
  // The keys are written to an empty store by the same routine as the real write, so the
  // comparison sees exactly what that write would produce.
  ReplaceDriverKey(written, device);
  // A key absent from the machine store compares as empty and differs from any written key, so a
  // first start does write.
  if (MachineKey(*written, device.DriverKey) == MachineKey(*machineStore_, device.DriverKey)) return;
  ReplaceDriverKey(machineStore_, device);
}

// The modem is made at the first request and kept, so a test and the port source reach the same
// one. It is held by pointer, so the reference stays valid when modems are added for other
// devices. The ID is not checked against the device list.
PtyModem& SimulatedProvider::Modem(DWORD deviceID) {
  std::unique_ptr<PtyModem>& modem = modems_[deviceID];
  if (!modem) modem = std::make_unique<PtyModem>();
  return *modem;
}

// A positive count fails that many calls, a negative one fails each call until it is set again,
// and zero ends the failing. After Fail("lineOpen", 2) two opens that get as far as the check fail
// and the third goes on.
void SimulatedProvider::Fail(const std::string& function, int times) { failures_[function] = times; }

// Each true answer uses up one of the counted failures, so a method must ask only once per call.
// Calls turned away earlier, for a bad handle for instance, leave the count alone.
bool SimulatedProvider::Failing(const std::string& function) {
  const auto found = failures_.find(function);
  if (found == failures_.end() || found->second == 0) return false;
  if (found->second > 0) --found->second;
  return true;
}

// The pointer goes into the device list and is valid only until devices are added, removed or
// replaced.
const SimulatedDevice* SimulatedProvider::DeviceByID(DWORD deviceID) const {
  return deviceID < devices_.size() ? &devices_[deviceID] : nullptr;
}

// Searches by permanent line ID, because indexes shift when a device is removed. If two devices
// share an ID, the first is found.
const SimulatedDevice* SimulatedProvider::DeviceOfLine(const Line& line) const {
  const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const SimulatedDevice& device) {
    return device.PermanentLineID == line.permanentLineID;
  });
  return found == devices_.end() ? nullptr : &*found;
}

// --- lying ---

PiecePlace SimulatedProvider::Shown(PiecePlace place) const {
  // Only the reported size and offset change, not the bytes of the piece. With OffsetsWrapAround a
  // piece of 5 bytes is reported as size 0x25 at 0xFFFFFFF0; added in 32 bits that gives 0x15, so
  // a bounds check that lets the sum overflow would accept it. The other lies are told in TextOf
  // and Distort.
  switch (Lie) {
  case LieMode::OffsetsBeyondUsed:
    return {place.size, place.offset + 0x10000};
  case LieMode::OffsetsWrapAround:
    return {place.size + 0x20, 0xFFFFFFF0u};
  case LieMode::HugeSizes:
    return {0xFFFFFFFFu, place.offset};
  default:
    return place;
  }
}

// Under NoTerminator the characters go out bare, with no NUL after them, so a reader must rely on
// the size given.
std::string SimulatedProvider::TextOf(const String& text) const {
  return Lie == LieMode::NoTerminator ? std::string(text) : TextPiece(text);
}

// TAPI's variable-size structures start with the total, needed and used sizes, four bytes each;
// offset 4 is the needed size and offset 8 the used size. This has to run after the structure is
// filled, or the true values would overwrite the false ones.
void SimulatedProvider::Distort(std::span<std::byte> buffer) const {
  if (Lie == LieMode::UsedBeyondBuffer) SetWord(buffer, 8, 0xFFFFFFF0u);
  if (Lie == LieMode::NeededHuge) SetWord(buffer, 4, 0xFFFFFFF0u);
}

// `place` gets the places in the order of `pieces`, so a caller's indexes must follow its own
// list. A refusal by FillStructure is reported as it is, without distortion.
template <class T>
LONG SimulatedProvider::Fill(std::span<std::byte> buffer, T fixed, std::vector<std::string> pieces,
                             const PlacePieces<T>& place) const {
  if (!FillStructure<T>(buffer, fixed, std::move(pieces), place)) return LINEERR_STRUCTURETOOSMALL;
  Distort(buffer);
  return 0;
}

// Zero bytes that make a function's answer larger, for programs that must ask again with more
// room. Callers add them as the last piece, so they shift no other index and no fixed field points
// at them.
std::string SimulatedProvider::Padding(const std::string& function) const {
  const auto found = padding_.find(function);
  return found == padding_.end() ? std::string() : std::string(found->second, '\0');
}

// --- applications and lines ---

LONG SimulatedProvider::Initialize(HLINEAPP* lineApp, LINECALLBACK callback, const String&, DWORD* numDevs) {
  if (lineApp == nullptr || numDevs == nullptr) return LINEERR_INVALPOINTER;
  if (Failing("lineInitialize")) return LINEERR_OPERATIONFAILED;
  // Applications, lines and calls draw from the same counter, so a handle of one kind is never
  // found among the others, and a later handle is always the larger.
  const HLINEAPP handle = nextHandle_++;
  apps_[handle].queue = std::make_unique<LineCallbackQueue>(std::move(callback));
  *lineApp = handle;
  *numDevs = static_cast<DWORD>(devices_.size());
  return 0;
}

LONG SimulatedProvider::Shutdown(HLINEAPP lineApp) {
  const auto app = apps_.find(lineApp);
  if (app == apps_.end()) return LINEERR_INVALAPPHANDLE;
  for (auto line = lines_.begin(); line != lines_.end();) {
    line = line->second.app == lineApp ? lines_.erase(line) : std::next(line);
  }
  // Must follow the removal of the lines: a call is recognised as the application's by its line
  // being gone.
  std::erase_if(calls_, [&](const auto& call) { return !lines_.contains(call.second.line); });
  // The queue may be delivering the very event whose handler shuts down: let it go at the end of this call.
  std::unique_ptr<LineCallbackQueue> queue = std::move(app->second.queue);
  apps_.erase(app);
  // The failure changes only the answer. The application and its lines are already gone, so a
  // second Shutdown with the same handle gets LINEERR_INVALAPPHANDLE.
  return Failing("lineShutdown") ? LINEERR_OPERATIONFAILED : 0;
}

LONG SimulatedProvider::NegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceID, DWORD lowVersion, DWORD highVersion,
                                            DWORD* apiVersion, LINEEXTENSIONID* extensionID) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (apiVersion == nullptr || extensionID == nullptr) return LINEERR_INVALPOINTER;
  const SimulatedDevice* device = DeviceByID(deviceID);
  if (device == nullptr) return LINEERR_BADDEVICEID;
  if (Failing("lineNegotiateAPIVersion")) return LINEERR_OPERATIONFAILED;
  // The answer is the highest version both ranges share. A program offering 0x10003 to 0x20000 to
  // a device of 0x10004 to 0x30000 gets 0x20000; one offering up to 0x10003 leaves low above high
  // and is refused.
  const DWORD low = std::max(lowVersion, device->LowAPIVersion);
  const DWORD high = std::min(highVersion, device->HighAPIVersion);
  if (low > high) return LINEERR_INCOMPATIBLEAPIVERSION;
  *apiVersion = high;
  *extensionID = {};
  return 0;
}

LONG SimulatedProvider::GetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD,
                                   std::span<std::byte> devCaps) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  const SimulatedDevice* device = DeviceByID(deviceID);
  if (device == nullptr) return LINEERR_BADDEVICEID;
  if (!Supports(*device, apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (Failing("lineGetDevCaps")) return LINEERR_OPERATIONFAILED;
  // Bytes set on the device win, even when empty; otherwise the area is built from the driver key,
  // and a device with neither reports an empty one.
  std::string devSpecific;
  if (device->DevSpecific) {
    devSpecific = *device->DevSpecific;
  } else if (!device->DriverKey.empty()) {
    devSpecific = WordPiece(kDevSpecificKeyFlag) + WordPiece(kDevSpecificKeyOffset) + TextOf(device->DriverKey);
  }
  LINEDEVCAPS fixed;
  fixed.dwPermanentLineID = device->PermanentLineID;
  fixed.dwStringFormat = STRINGFORMAT_ASCII;
  fixed.dwNumAddresses = 1;
  fixed.dwBearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
  fixed.dwMaxRate = 57600;
  fixed.dwMediaModes = device->MediaModes;
  std::vector<std::string> pieces = {TextOf(device->ProviderInfo), TextOf(device->LineName), devSpecific,
                                     Padding("lineGetDevCaps")};
  return Fill<LINEDEVCAPS>(
      devCaps, fixed, std::move(pieces), [this](LINEDEVCAPS& caps, auto&, const std::vector<PiecePlace>& places) {
        SetPlace(caps.dwProviderInfoSize, caps.dwProviderInfoOffset, Shown(places[0]));
        SetPlace(caps.dwLineNameSize, caps.dwLineNameOffset, Shown(places[1]));
        SetPlace(caps.dwDevSpecificSize, caps.dwDevSpecificOffset, Shown(places[2]));
      });
}

LONG SimulatedProvider::Open(HLINEAPP lineApp, DWORD deviceID, HLINE* line, DWORD apiVersion, DWORD,
                             DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (line == nullptr) return LINEERR_INVALPOINTER;
  const SimulatedDevice* device = DeviceByID(deviceID);
  if (device == nullptr) return LINEERR_BADDEVICEID;
  if (!Supports(*device, apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (Failing("lineOpen")) return LINEERR_OPERATIONFAILED;
  // Only an owner has its media modes checked: at least one, and none the device lacks. An open
  // without owner privilege may pass zero.
  if ((privileges & LINECALLPRIVILEGE_OWNER) != 0) {
    if ((mediaModes & ~device->MediaModes) != 0 || mediaModes == 0) return LINEERR_INVALMEDIAMODE;
  }
  // Automated voice is looked at before data modem, so an open asking for both depends on
  // VoiceOpen alone. With neither, MonitorOpen decides.
  const bool allowed = (mediaModes & LINEMEDIAMODE_AUTOMATEDVOICE) != 0 ? device->VoiceOpen
                       : (mediaModes & LINEMEDIAMODE_DATAMODEM) != 0    ? device->DataOpen
                                                                        : device->MonitorOpen;
  if (!allowed) return LINEERR_ALLOCATED;
  const HLINE handle = nextHandle_++;
  // The permanent ID is stored rather than `deviceID`, which may name another device after a
  // removal. The callback instance is kept because PostToLine returns it with each message.
  lines_[handle] = {lineApp, device->PermanentLineID, callbackInstance, privileges};
  *line = handle;
  return 0;
}

LONG SimulatedProvider::Close(HLINE line) {
  if (!lines_.contains(line)) return LINEERR_INVALLINEHANDLE;
  lines_.erase(line);
  std::erase_if(calls_, [&](const auto& call) { return call.second.line == line; });
  // As in Shutdown, a requested failure is reported after the work: the line and its calls are
  // gone either way.
  return Failing("lineClose") ? LINEERR_OPERATIONFAILED : 0;
}

// The masks are ignored: events are posted whatever the program asked to hear about.
LONG SimulatedProvider::SetStatusMessages(HLINE line, DWORD, DWORD) {
  if (!lines_.contains(line)) return LINEERR_INVALLINEHANDLE;
  return Failing("lineSetStatusMessages") ? LINEERR_OPERATIONFAILED : 0;
}

LONG SimulatedProvider::FillVarString(std::span<std::byte> buffer, DWORD format, std::string data) {
  VARSTRING fixed;
  fixed.dwStringFormat = format;
  std::vector<std::string> pieces = {std::move(data), Padding("lineGetID")};
  return Fill<VARSTRING>(
      buffer, fixed, std::move(pieces), [this](VARSTRING& var, auto&, const std::vector<PiecePlace>& places) {
        SetPlace(var.dwStringSize, var.dwStringOffset, Shown(places[0]));
      });
}

// With LINECALLSELECT_CALL the line comes from the call and the `line` argument is ignored; with
// any other selection `call` is ignored. The class decides the answer: a provider ID, a port
// handle with its name, or the device's ID.
LONG SimulatedProvider::GetID(HLINE line, DWORD, HCALL call, DWORD select, std::span<std::byte> deviceID,
                              const String& deviceClass) {
  const Call* theCall = nullptr;
  if (select == LINECALLSELECT_CALL) {
    const auto found = calls_.find(call);
    if (found == calls_.end()) return LINEERR_INVALCALLHANDLE;
    theCall = &found->second;
    line = theCall->line;
  }
  const auto found = lines_.find(line);
  if (found == lines_.end()) return LINEERR_INVALLINEHANDLE;
  const SimulatedDevice* device = DeviceOfLine(found->second);
  if (device == nullptr) return LINEERR_NODEVICE;
  if (Failing("lineGetID")) return LINEERR_OPERATIONFAILED;
  // Class names match in any letter case, provided DeviceClasses holds them in lower case.
  const String wanted = LowerCase(deviceClass);
  if (!device->DeviceClasses.contains(wanted)) return LINEERR_INVALDEVICECLASS;
  // `device` points into the list, so comparing addresses gives its present index, which may
  // differ from the ID the line was opened with.
  const DWORD id = static_cast<DWORD>(std::find_if(devices_.begin(), devices_.end(),
                                                   [&](const SimulatedDevice& d) { return &d == device; }) -
                                      devices_.begin());
  if (wanted == "tapi/providerid") {
    return FillVarString(deviceID, STRINGFORMAT_BINARY, WordPiece(device->PermanentProviderID));
  }
  if (wanted == "comm/datamodem") {
    // A port is handed out only for a call; asked about the line, the answer is a zero handle.
    if (theCall == nullptr) {
      return FillVarString(deviceID, STRINGFORMAT_BINARY, std::string(sizeof(std::uintptr_t), '\0'));
    }
    // SetCallParams must have switched the call to passthrough before a port can be had.
    if (!theCall->passthrough) return LINEERR_OPERATIONUNAVAIL;
    std::pair<std::uintptr_t, String> port;
    try {
      port = CommPortSource(id);
    } catch (const ESerialError&) {
      return LINEERR_OPERATIONFAILED;
    }
    // The answer is the handle's raw bytes in the machine's own order, followed at once by the
    // port name. With an 8-byte handle the name starts at byte 8 of the data.
    std::string data(sizeof port.first, '\0');
    std::memcpy(data.data(), &port.first, sizeof port.first);
    data += TextOf(port.second);
    // An answer that does not fit hands nothing out: the program asks again with room for it.
    if (TotalSizeOf(deviceID) < sizeof(VARSTRING) + data.size() + Padding("lineGetID").size()) {
      CloseCommHandle(port.first);
    }
    return FillVarString(deviceID, STRINGFORMAT_BINARY, std::move(data));
  }
  return FillVarString(deviceID, STRINGFORMAT_BINARY, WordPiece(id));
}

// --- calls ---

LONG SimulatedProvider::GetCallInfo(HCALL call, std::span<std::byte> callInfo) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return LINEERR_INVALCALLHANDLE;
  if (Failing("lineGetCallInfo")) return LINEERR_OPERATIONFAILED;
  const Call& theCall = found->second;
  LINECALLINFO fixed;
  fixed.dwBearerMode = theCall.passthrough ? LINEBEARERMODE_PASSTHROUGH : LINEBEARERMODE_VOICE;
  fixed.dwMediaMode = LINEMEDIAMODE_UNKNOWN;
  fixed.dwCallID = static_cast<DWORD>(call);
  // An absent number or name becomes an empty piece instead of a lone terminator, so its size is
  // reported as zero.
  std::vector<std::string> pieces = {theCall.number.empty() ? std::string() : TextOf(theCall.number),
                                     theCall.name.empty() ? std::string() : TextOf(theCall.name),
                                     Padding("lineGetCallInfo")};
  return Fill<LINECALLINFO>(
      callInfo, fixed, std::move(pieces), [this](LINECALLINFO& info, auto&, const std::vector<PiecePlace>& places) {
        SetPlace(info.dwCallerIDSize, info.dwCallerIDOffset, Shown(places[0]));
        SetPlace(info.dwCallerIDNameSize, info.dwCallerIDNameOffset, Shown(places[1]));
      });
}

// Answers 0 at once and posts no reply message. Any mode but passthrough turns passthrough off
// again, after which GetID refuses the port.
LONG SimulatedProvider::SetCallParams(HCALL call, DWORD bearerMode, DWORD, DWORD) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return LINEERR_INVALCALLHANDLE;
  if (Failing("lineSetCallParams")) return LINEERR_OPERATIONFAILED;
  lastBearerMode_ = bearerMode;
  found->second.passthrough = bearerMode == LINEBEARERMODE_PASSTHROUGH;
  return 0;
}

LONG SimulatedProvider::Answer(HCALL call, std::span<const std::byte>) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return LINEERR_INVALCALLHANDLE;
  if (Failing("lineAnswer")) return LINEERR_OPERATIONFAILED;
  const auto line = lines_.find(found->second.line);
  const auto app = line == lines_.end() ? apps_.end() : apps_.find(line->second.app);
  if (app == apps_.end()) return LINEERR_INVALLINEHANDLE;
  // The connection is reported later, from the application's queue, so the program sees Answer
  // return first when the delay is not zero. The queue is the application's own and goes away with
  // it.
  app->second.queue->Schedule(AnswerDelayMs, [this, call] {
    // The call is looked up again by handle because it may have been deallocated during the delay,
    // and one that went idle meanwhile must not become connected.
    const auto still = calls_.find(call);
    if (still != calls_.end() && still->second.state != LINECALLSTATE_IDLE) {
      ReportCallState(call, LINECALLSTATE_CONNECTED);
    }
  });
  return 0;
}

LONG SimulatedProvider::Drop(HCALL call, std::span<const std::byte>) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return LINEERR_INVALCALLHANDLE;
  if (Failing("lineDrop")) return LINEERR_OPERATIONFAILED;
  // The call stays in the map after going idle, until DeallocateCall or the closing of its line.
  // Dropping it again succeeds and posts nothing.
  if (found->second.state != LINECALLSTATE_IDLE) ReportCallState(call, LINECALLSTATE_IDLE);
  return 0;
}

LONG SimulatedProvider::DeallocateCall(HCALL call) {
  if (calls_.erase(call) == 0) return LINEERR_INVALCALLHANDLE;
  return 0;
}

// --- lists ---

LONG SimulatedProvider::GetProviderList(DWORD, std::span<std::byte> providerList) {
  if (Failing("lineGetProviderList")) return LINEERR_OPERATIONFAILED;
  LINEPROVIDERLIST fixed;
  fixed.dwNumProviders = static_cast<DWORD>(Providers.size());
  // The entry table is reserved as zeros first, because an entry needs the offset of its name,
  // known only once all the pieces have their places.
  std::vector<std::string> pieces = {std::string(Providers.size() * sizeof(LINEPROVIDERENTRY), '\0')};
  for (const SimulatedProviderEntry& entry : Providers) pieces.push_back(TextOf(entry.FileName));
  pieces.push_back(Padding("lineGetProviderList"));
  return Fill<LINEPROVIDERLIST>(
      providerList, fixed, std::move(pieces),
      [this](LINEPROVIDERLIST& list, std::vector<std::string>& parts, const std::vector<PiecePlace>& places) {
        SetPlace(list.dwProviderListSize, list.dwProviderListOffset, Shown(places[0]));
        // Piece 0 is the table, so the name of provider i is piece i + 1. Entries are copied in as
        // bytes because the table is held in a string.
        for (std::size_t i = 0; i < Providers.size(); ++i) {
          const PiecePlace name = Shown(places[i + 1]);
          const LINEPROVIDERENTRY entry{Providers[i].PermanentProviderID, name.size, name.offset};
          std::memcpy(parts[0].data() + i * sizeof entry, &entry, sizeof entry);
        }
      });
}

LONG SimulatedProvider::GetTranslateCaps(HLINEAPP lineApp, DWORD, std::span<std::byte> translateCaps) {
  // A zero application handle is accepted here, unlike in the other calls that take one; any other
  // value must be a live handle.
  if (lineApp != 0 && !apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (Failing("lineGetTranslateCaps")) return LINEERR_OPERATIONFAILED;
  LINETRANSLATECAPS fixed;
  fixed.dwNumLocations = static_cast<DWORD>(Locations.size());
  fixed.dwCurrentLocationID = CurrentLocationID;
  // Pieces run table, name 0, city code 0, name 1, city code 1 and so on, then padding. Location i
  // therefore has its name at 1 + 2i and its city code at 2 + 2i: 3 and 4 for the second.
  std::vector<std::string> pieces = {std::string(Locations.size() * sizeof(LINELOCATIONENTRY), '\0')};
  for (const SimulatedLocation& location : Locations) {
    pieces.push_back(TextOf(location.Name));
    pieces.push_back(TextOf(location.CityCode));
  }
  pieces.push_back(Padding("lineGetTranslateCaps"));
  return Fill<LINETRANSLATECAPS>(
      translateCaps, fixed, std::move(pieces),
      [this](LINETRANSLATECAPS& caps, std::vector<std::string>& parts, const std::vector<PiecePlace>& places) {
        SetPlace(caps.dwLocationListSize, caps.dwLocationListOffset, Shown(places[0]));
        for (std::size_t i = 0; i < Locations.size(); ++i) {
          LINELOCATIONENTRY entry;
          entry.dwPermanentLocationID = Locations[i].PermanentLocationID;
          entry.dwCountryCode = Locations[i].CountryCode;
          SetPlace(entry.dwLocationNameSize, entry.dwLocationNameOffset, Shown(places[1 + 2 * i]));
          SetPlace(entry.dwCityCodeSize, entry.dwCityCodeOffset, Shown(places[2 + 2 * i]));
          std::memcpy(parts[0].data() + i * sizeof entry, &entry, sizeof entry);
        }
      });
}

// Shows no window; the call is noted as text, such as "lineConfigDialog 0 comm", for a test to
// check. It is noted even when a failure is then reported.
LONG SimulatedProvider::ConfigDialog(DWORD deviceID, HWND, const String& deviceClass) {
  if (DeviceByID(deviceID) == nullptr) return LINEERR_BADDEVICEID;
  dialogCalls_.push_back("lineConfigDialog " + IntToStr(static_cast<int>(deviceID)) + " " + deviceClass);
  return Failing("lineConfigDialog") ? LINEERR_OPERATIONFAILED : 0;
}

LONG SimulatedProvider::TranslateDialog(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND, const String&) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  // The version is written as at least five hexadecimal digits, so 0x10004 on device 0 gives
  // "lineTranslateDialog 0 10004".
  dialogCalls_.push_back("lineTranslateDialog " + IntToStr(static_cast<int>(deviceID)) + " " +
                         IntToHex(static_cast<int>(apiVersion), 5));
  return Failing("lineTranslateDialog") ? LINEERR_OPERATIONFAILED : 0;
}

// --- scripted events ---

std::optional<HLINE> SimulatedProvider::ProgramLine() const {
  if (lines_.empty()) return std::nullopt;
  return lines_.rbegin()->first;  // handles grow, so the last one is the line opened last
}

// Calls on older lines are not seen, even when the newest line has none. An idle call still counts
// until it is deallocated.
std::optional<HCALL> SimulatedProvider::CurrentCall() const {
  const std::optional<HLINE> line = ProgramLine();
  if (!line) return std::nullopt;
  std::optional<HCALL> current;
  for (const auto& [handle, call] : calls_) {
    if (call.line == *line) current = handle;  // handles grow, so the last one is the newest call
  }
  return current;
}

// Messages for a line or application that no longer exists are dropped silently. `device` is the
// handle the message is about: the line's own or a call's.
void SimulatedProvider::PostToLine(HLINE line, DWORD_PTR device, DWORD message, DWORD_PTR param1,
                                   DWORD_PTR param2, DWORD_PTR param3) {
  const auto found = lines_.find(line);
  if (found == lines_.end()) return;
  const auto app = apps_.find(found->second.app);
  if (app == apps_.end()) return;
  app->second.queue->Post(device, message, found->second.instance, param1, param2, param3);
}

// The state is kept as well as posted, because Drop and the delayed part of Answer decide by it.
void SimulatedProvider::ReportCallState(HCALL call, DWORD state) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return;
  found->second.state = state;
  PostToLine(found->second.line, call, LINE_CALLSTATE, state, 0, 0);
}

// A given count replaces the call's counter and a missing one adds to it: Ring(5) and then Ring()
// report 5 and 6. Without a call there is no counter, and a missing count reports 1. The message
// concerns the line, not the call.
void SimulatedProvider::Ring(std::optional<DWORD> count) {
  const std::optional<HLINE> line = ProgramLine();
  if (!line) return;
  DWORD rings = count.value_or(1);
  if (const std::optional<HCALL> call = CurrentCall()) {
    Call& theCall = calls_[*call];
    theCall.rings = count.value_or(theCall.rings + 1);
    rings = theCall.rings;
  }
  PostToLine(*line, *line, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0, rings);
}

// The new call has the highest handle, so the Ring, SendCallerID and SetCallState that follow act
// on it.
void SimulatedProvider::Offer() {
  const std::optional<HLINE> line = ProgramLine();
  if (!line) return;
  const HCALL call = nextHandle_++;
  calls_[call].line = *line;
  PostToLine(*line, call, LINE_CALLSTATE, LINECALLSTATE_OFFERING, 0, 0);
}

// The number and name are stored before posting, because the message carries only `infoStates`;
// the program fetches the texts with GetCallInfo. Both are replaced each time, so an empty
// argument erases what was sent before.
void SimulatedProvider::SendCallerID(const String& number, const String& name, DWORD infoStates) {
  const std::optional<HCALL> call = CurrentCall();
  if (!call) return;
  Call& theCall = calls_[*call];
  theCall.number = number;
  theCall.name = name;
  PostToLine(theCall.line, *call, LINE_CALLINFO, infoStates, 0, 0);
}

// No order of states is enforced, so a test can report any sequence. Without a current call
// nothing happens.
void SimulatedProvider::SetCallState(DWORD state) {
  if (const std::optional<HCALL> call = CurrentCall()) ReportCallState(*call, state);
}

void SimulatedProvider::CloseLine() {
  const std::optional<HLINE> line = ProgramLine();
  if (!line) return;
  // Posted before Close, because PostToLine needs the line's entry to find the application and the
  // callback instance.
  PostToLine(*line, *line, LINE_CLOSE, 0, 0, 0);
  Close(*line);
}

// The device is added at the end, so existing IDs keep their meaning. Its driver key is written
// before the message goes out, so a program that reacts at once finds it. Every application is
// told, even one with no line open, with the new ID as the first parameter.
void SimulatedProvider::CreateDevice(SimulatedDevice device) {
  devices_.push_back(std::move(device));
  WriteDriverKeys(devices_.back());
  const DWORD id = static_cast<DWORD>(devices_.size() - 1);
  for (auto& [handle, app] : apps_) app.queue->Post(0, LINE_CREATE, 0, id, 0, 0);
}

} // namespace qv
