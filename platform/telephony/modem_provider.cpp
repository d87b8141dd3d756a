#include "platform/telephony/modem_provider.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>

#include "platform/config/registry.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/strings.h"
#include "platform/serial/comm_handles.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr UINT kModemEvents = WM_USER + 1; // wParam: the modem's id
constexpr UINT kInitModem = WM_USER + 2;   // wParam: the modem's id
constexpr UINT kReleaseModems = WM_USER + 3;

constexpr DWORD kLowAPIVersion = 0x10004;
constexpr DWORD kHighAPIVersion = 0x20001;
constexpr DWORD kDevSpecificKeyFlag = 1;
constexpr DWORD kDevSpecificKeyOffset = 8;
constexpr DWORD kMaxRings = 0xFFFF;
constexpr std::string_view kResetCommand = "ATZ";
constexpr std::string_view kDefaultInitString = "ATE0V1Q0S0=0";
constexpr std::string_view kIdentifyCommand = "AT+GMM";
// A modem without voice mode blocks a call by going off hook and, a moment later, on hook again.
constexpr std::string_view kOffHookCommand = "ATH1";
constexpr std::string_view kOnHookCommand = "ATH0";
constexpr std::uint32_t kOffHookPauseMs = 1000;
bool IsNoCarrier(const ModemCommandResult& result) {
  return UpperCase(Trim(result.finalLine)) == "NO CARRIER";
}

const std::vector<std::pair<String, std::vector<String>>>& DefaultDriverLists() {
  static const std::vector<std::pair<String, std::vector<String>>> lists = {
      {"VoiceAnswer", {"AT+FCLASS=8<cr>", "ATA<cr>"}},
      {"Hangup", {"ATH<cr>", "AT+FCLASS=0<cr>"}},
  };
  return lists;
}

String BaseName(const String& path) {
  const std::size_t slash = path.rfind('/');
  return slash == String::npos ? path : path.substr(slash + 1);
}

// "<cr>" and "<lf>" in any letter case stand for a carriage return and a line feed.
String DecodeCommand(const String& text) {
  String out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const String four = UpperCase(std::string_view(text).substr(i, 4));
    if (four == "<CR>" || four == "<LF>") {
      out += four == "<CR>" ? '\r' : '\n';
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A command as written: without the line ends its list entry carries (the port adds the carriage return).
String Bare(String command) {
  while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
  return command;
}

// The port's name, not where its folder is, makes the line ID.
DWORD LineIDOf(const String& name) {
  DWORD hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash == 0 ? 1 : hash;
}

// Orders ttyS2 before ttyS10.
bool NaturalLess(const String& a, const String& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const String na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

void SetPlace(DWORD& size, DWORD& offset, PiecePlace place) {
  size = place.size;
  offset = place.offset;
}

DWORD CallerIDFlags(const TModemCallerID& callerID) {
  DWORD flags = 0;
  if (callerID.Blocked()) flags |= LINECALLPARTYID_BLOCKED;
  else if (callerID.OutOfArea()) flags |= LINECALLPARTYID_OUTOFAREA;
  else if (!callerID.Number.empty()) flags |= LINECALLPARTYID_ADDRESS;
  if (!callerID.Name.empty()) flags |= LINECALLPARTYID_NAME;
  return flags == 0 ? LINECALLPARTYID_UNAVAIL : flags;
}

} // namespace

String DefaultModemName(const String& path) { return "Modem on " + BaseName(path); }

namespace {

// The class a command sets ("8" of "AT+FCLASS=8", "0" of "AT#CLS=0<cr>"); none for any other command.
std::optional<char> ClassSet(std::string_view command) {
  const String upper = UpperCase(command);
  for (const std::string_view key : {"+FCLASS=", "#CLS="}) {
    const std::size_t at = upper.find(key);
    if (at != String::npos && at + key.size() < upper.size()) return upper[at + key.size()];
  }
  return std::nullopt;
}

} // namespace

bool IsVoiceClassCommand(std::string_view command) {
  const std::optional<char> modemClass = ClassSet(command);
  return modemClass && *modemClass != '0';
}

std::vector<String> DataClassCommands(const std::vector<String>& hangup) {
  std::vector<String> commands;
  std::copy_if(hangup.begin(), hangup.end(), std::back_inserter(commands),
               [](const String& command) { return ClassSet(command) == '0'; });
  if (commands.empty()) commands.emplace_back(kDataClassCommand);
  return commands;
}

std::vector<String> CallerIDCandidates(const String& configured, const String& remembered) {
  std::vector<String> candidates;
  const auto add = [&](const String& command) {
    if (!command.empty() && std::find(candidates.begin(), candidates.end(), command) == candidates.end()) {
      candidates.push_back(command);
    }
  };
  add(configured);
  add(remembered);
  for (const std::string_view command : kCallerIDCommands) add(String(command));
  return candidates;
}

ModemProvider::ModemProvider(ModemProviderOptions options, std::shared_ptr<RegistryStore> machineStore)
    : options_(std::move(options)), machineStore_(machineStore ? std::move(machineStore) : GetRegistryStore()) {
  window_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

ModemProvider::~ModemProvider() {
  for (auto& [path, modem] : modems_) modem.port->StopReading();
  modems_.clear();
  apps_.clear();
  DeallocateHWnd(window_);
}

// --- devices ---

std::map<String, std::pair<String, String>> ModemProvider::ListedPorts() const {
  std::map<String, std::pair<String, String>> ports;
  TRegistry registry(machineStore_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly("\\" + String(kModemPortsKey))) return ports;
  for (const String& name : registry.GetValueNames()) {
    const TRegDataType type = registry.GetDataType(name);
    const String data = type == TRegDataType::rdString || type == TRegDataType::rdExpandString
                            ? registry.ReadString(name)
                            : String();
    const std::size_t bar = data.find('|');
    ports[name] = bar == String::npos ? std::make_pair(Trim(data), String())
                                      : std::make_pair(Trim(data.substr(0, bar)), Trim(data.substr(bar + 1)));
  }
  return ports;
}

std::vector<String> ModemProvider::CandidatePorts(bool& listed) const {
  std::vector<String> paths;
  const auto ports = ListedPorts();
  listed = !ports.empty();
  if (listed) {
    for (const auto& [path, settings] : ports) paths.push_back(path);
    return paths;
  }
  std::error_code error;
  const std::filesystem::path folder(Cp1252ToUtf8(options_.DeviceFolder));
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const String name = Utf8ToCp1252(entry.path().filename().string());
    for (const String& pattern : options_.Patterns) {
      if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
        paths.push_back(options_.DeviceFolder + "/" + name);
        break;
      }
    }
  }
  std::sort(paths.begin(), paths.end(), NaturalLess);
  return paths;
}

std::vector<ModemPortReport> ModemProvider::Scan() { return ScanPorts(true); }

ModemProvider::PortNode ModemProvider::NodeOf(const String& path) {
  PortNode node;
  const std::string name = Cp1252ToUtf8(path);
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0) {
    node.entry = status.st_ino;
    node.entryChanged = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
  }
  if (stat(name.c_str(), &status) == 0) {
    node.device = status.st_rdev;
    node.node = status.st_ino;
  }
  return node;
}

std::vector<ModemPortReport> ModemProvider::ScanPorts(bool everyPort) {
  bool listed = false;
  const std::vector<String> paths = CandidatePorts(listed);
  const auto settings = ListedPorts();
  std::vector<Device> found;
  std::vector<ModemPortReport> reports;
  std::map<String, PortNode> nodes;
  for (const String& path : paths) {
    const PortNode node = nodes[path] = NodeOf(path);
    ModemPortReport report;
    report.Path = path;
    report.Listed = listed;
    std::optional<Device> device;
    const auto held = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const Device& d) { return d.Path == path && modems_.contains(path); });
    if (held != devices_.end()) {
      // A line holds the port: the modem is known and is not disturbed.
      device = *held;
      report.Answered = true;
    } else if (everyPort || lostPorts_.contains(path) || !KeepLastLook(path, listed, node, report, device)) {
      Probe(path, listed, report, device);
      if (report.Answered) lostPorts_.erase(path);
    }
    if (device) {
      if (const auto setting = settings.find(path); setting != settings.end()) {
        device->InitString = setting->second.first;
        device->CallerIDCommand = setting->second.second;
      }
      report.Name = device->Name;
      found.push_back(std::move(*device));
    }
    reports.push_back(std::move(report));
  }
  devices_ = std::move(found);
  lastScan_ = reports;
  lastNodes_ = std::move(nodes);
  return reports;
}

bool ModemProvider::KeepLastLook(const String& path, bool listed, const PortNode& node, ModemPortReport& report,
                                 std::optional<Device>& device) const {
  const auto seen = lastNodes_.find(path);
  const auto last =
      std::find_if(lastScan_.begin(), lastScan_.end(), [&](const ModemPortReport& r) { return r.Path == path; });
  if (seen == lastNodes_.end() || seen->second != node || last == lastScan_.end() || last->Listed != listed) {
    return false;
  }
  report = *last;
  const auto known = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.Path == path; });
  if (known != devices_.end()) device = *known;
  return true;
}

void ModemProvider::Probe(const String& path, bool listed, ModemPortReport& report, std::optional<Device>& device) {
  String reason;
  const std::unique_ptr<ModemPort> port = ModemPort::Claim(path, options_.Access, reason);
  if (!port) {
    report.Reason = reason;
    return;
  }
  bytesHandled_ += port->Discarded();
  port->StartReading(nullptr);
  const ModemCommandResult at = port->Command("AT", options_.ProbeLimitMs);
  report.Answered = at.Succeeded();
  // The probe's replies are the provider's text too.
  const auto drained = [&] { bytesHandled_ += port->Drain(); };
  if (!report.Answered && !listed) {
    report.Reason = at.outcome == ModemCommandResult::Outcome::Failure ? "answered AT with " + at.finalLine
                    : at.outcome == ModemCommandResult::Outcome::Lost  ? String("the port was lost")
                                                                       : String("no answer to AT");
    drained();
    return;
  }
  device = Device{path, DefaultModemName(path), LineIDOf(BaseName(path)), String(), String()};
  if (report.Answered) {
    const ModemCommandResult model = port->Command(String(kIdentifyCommand), options_.ProbeLimitMs);
    if (model.Succeeded() && !model.lines.empty()) {
      String name = Trim(model.lines.front());
      if (UpperCase(name).starts_with("+GMM:")) name = Trim(name.substr(5));
      if (!name.empty()) device->Name = name;
    }
  }
  drained();
}

String ModemProvider::DriverKey(const Device& device) const {
  return String(kModemDriversKey) + "\\" + BaseName(device.Path);
}

void ModemProvider::WriteDriverDefaults(const Device& device) {
  TRegistry registry(machineStore_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  const String key = "\\" + DriverKey(device);
  if (!registry.KeyExists(key + "\\EnableCallerID") && registry.OpenKey(key + "\\EnableCallerID", true)) {
    const String command = device.CallerIDCommand.empty() ? String(kCallerIDCommands[0]) : device.CallerIDCommand;
    registry.WriteString("1", command + "<cr>");
    registry.CloseKey();
  }
  for (const auto& [subkey, commands] : DefaultDriverLists()) {
    if (registry.KeyExists(key + "\\" + subkey) || !registry.OpenKey(key + "\\" + subkey, true)) continue;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      registry.WriteString(IntToStr(static_cast<int>(i + 1)), commands[i]);
    }
    registry.CloseKey();
  }
}

std::vector<String> ModemProvider::CommandList(const Device& device, const String& subkey) const {
  std::vector<String> commands;
  TRegistry registry(machineStore_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly("\\" + DriverKey(device) + "\\" + subkey)) return commands;
  for (int n = 1; registry.ValueExists(IntToStr(n)); ++n) {
    const TRegDataType type = registry.GetDataType(IntToStr(n));
    if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString) continue;
    const String command = Bare(DecodeCommand(registry.ReadString(IntToStr(n))));
    if (!command.empty()) commands.push_back(command);
  }
  return commands;
}

void ModemProvider::RememberCallerIDCommand(const Device& device, const String& command) {
  TRegistry registry(machineStore_);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKey("\\" + DriverKey(device) + "\\EnableCallerID", true)) return;
  registry.WriteString("1", command + "<cr>");
  registry.CloseKey();
}

const ModemProvider::Device* ModemProvider::DeviceByID(DWORD deviceID) const {
  return deviceID < devices_.size() ? &devices_[deviceID] : nullptr;
}

ModemProvider::Modem* ModemProvider::ModemOf(std::uint64_t modemID) {
  for (auto& [path, modem] : modems_) {
    if (modem.id == modemID) return &modem;
  }
  return nullptr;
}

ModemProvider::Modem* ModemProvider::ModemOfCall(HCALL call) {
  for (auto& [path, modem] : modems_) {
    if (modem.call == call && call != 0) return &modem;
  }
  return nullptr;
}

void ModemProvider::SetDialingLocation(const String& areaCode, DWORD countryCode) {
  options_.AreaCode = areaCode;
  options_.CountryCode = countryCode;
}

bool ModemProvider::Reads(const String& path) const {
  const auto found = modems_.find(path);
  return found != modems_.end() && found->second.port->Reading();
}

// --- the line API ---

LONG ModemProvider::Initialize(HLINEAPP* lineApp, LINECALLBACK callback, const String&, DWORD* numDevs) {
  if (lineApp == nullptr || numDevs == nullptr) return LINEERR_INVALPOINTER;
  ScanPorts(lostPorts_.empty());
  for (const Device& device : devices_) WriteDriverDefaults(device);
  const HLINEAPP handle = nextHandle_++;
  apps_[handle] = std::make_unique<LineCallbackQueue>(std::move(callback));
  *lineApp = handle;
  *numDevs = static_cast<DWORD>(devices_.size());
  return 0;
}

LONG ModemProvider::Shutdown(HLINEAPP lineApp) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  std::vector<HLINE> owned;
  for (const auto& [handle, line] : lines_) {
    if (line.app == lineApp) owned.push_back(handle);
  }
  for (const HLINE line : owned) Close(line);
  apps_.erase(lineApp);
  return 0;
}

LONG ModemProvider::NegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceID, DWORD lowVersion, DWORD highVersion,
                                        DWORD* apiVersion, LINEEXTENSIONID* extensionID) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (DeviceByID(deviceID) == nullptr) return LINEERR_BADDEVICEID;
  if (apiVersion == nullptr || extensionID == nullptr) return LINEERR_INVALPOINTER;
  if (lowVersion > kHighAPIVersion || highVersion < kLowAPIVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  *apiVersion = std::min(highVersion, kHighAPIVersion);
  *extensionID = {};
  return 0;
}

LONG ModemProvider::GetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD, DWORD, std::span<std::byte> devCaps) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  const Device* device = DeviceByID(deviceID);
  if (device == nullptr) return LINEERR_BADDEVICEID;
  LINEDEVCAPS fixed;
  fixed.dwPermanentLineID = device->PermanentLineID;
  fixed.dwStringFormat = STRINGFORMAT_ASCII;
  fixed.dwNumAddresses = 1;
  fixed.dwBearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
  fixed.dwMaxRate = 9600;
  fixed.dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM;
  std::vector<std::string> pieces = {TextPiece("Modem on " + device->Path), TextPiece(device->Name),
                                     WordPiece(kDevSpecificKeyFlag) + WordPiece(kDevSpecificKeyOffset) +
                                         TextPiece(DriverKey(*device))};
  if (!FillStructure<LINEDEVCAPS>(devCaps, fixed, std::move(pieces),
                                  [](LINEDEVCAPS& caps, auto&, const std::vector<PiecePlace>& places) {
                                    SetPlace(caps.dwProviderInfoSize, caps.dwProviderInfoOffset, places[0]);
                                    SetPlace(caps.dwLineNameSize, caps.dwLineNameOffset, places[1]);
                                    SetPlace(caps.dwDevSpecificSize, caps.dwDevSpecificOffset, places[2]);
                                  })) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  return 0;
}

LONG ModemProvider::Open(HLINEAPP lineApp, DWORD deviceID, HLINE* line, DWORD apiVersion, DWORD, DWORD_PTR instance,
                         DWORD, DWORD) {
  if (!apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (line == nullptr) return LINEERR_INVALPOINTER;
  const Device* device = DeviceByID(deviceID);
  if (device == nullptr) return LINEERR_BADDEVICEID;
  if (apiVersion < kLowAPIVersion || apiVersion > kHighAPIVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  auto held = modems_.find(device->Path);
  if (held == modems_.end()) {
    String reason;
    std::unique_ptr<ModemPort> port = ModemPort::Claim(device->Path, options_.Access, reason);
    if (!port) return LINEERR_ALLOCATED;
    bytesHandled_ += port->Discarded();
    Modem modem;
    modem.id = nextModemID_++;
    modem.path = device->Path;
    modem.port = std::move(port);
    modem.cadence = TRingCadence(options_.RingTimeoutMs);
    held = modems_.emplace(device->Path, std::move(modem)).first;
    StartReading(held->second);
  }
  Modem& modem = held->second;
  ++modem.lines;
  if (!modem.initialized && !modem.initPosted) {
    modem.initPosted = true;
    PostMessage(window_, kInitModem, modem.id);
  }
  const HLINE handle = nextHandle_++;
  lines_[handle] = {lineApp, device->Path, instance};
  *line = handle;
  return 0;
}

LONG ModemProvider::Close(HLINE line) {
  const auto found = lines_.find(line);
  if (found == lines_.end()) return LINEERR_INVALLINEHANDLE;
  const String path = found->second.path;
  lines_.erase(found);
  const auto held = modems_.find(path);
  if (held != modems_.end() && --held->second.lines <= 0) {
    // The port is released from the message loop, so that a line closed and opened again at once (as the
    // program's device probe does) keeps it.
    Modem& modem = held->second;
    KillTimer(window_, modem.id);
    modem.callActive = false;
    modem.initialized = false;
    if (!releasePosted_) {
      releasePosted_ = true;
      PostMessage(window_, kReleaseModems);
    }
  }
  return 0;
}

LONG ModemProvider::SetStatusMessages(HLINE line, DWORD, DWORD) {
  return lines_.contains(line) ? 0 : LINEERR_INVALLINEHANDLE;
}

LONG ModemProvider::GetID(HLINE line, DWORD, HCALL call, DWORD select, std::span<std::byte> deviceID,
                          const String& deviceClass) {
  Modem* modem = nullptr;
  if (select == LINECALLSELECT_CALL) {
    modem = ModemOfCall(call);
    if (modem == nullptr) return LINEERR_INVALCALLHANDLE;
  } else {
    const auto found = lines_.find(line);
    if (found == lines_.end()) return LINEERR_INVALLINEHANDLE;
  }
  const String wanted = LowerCase(deviceClass);
  std::string data;
  if (wanted == "tapi/providerid") {
    data = WordPiece(kModemProviderID);
  } else if (wanted == "comm/datamodem") {
    // A port is handed out only for a passthrough call; asked about the line, the answer is a zero handle.
    std::uintptr_t handle = 0;
    data.assign(sizeof handle, '\0');
    if (modem != nullptr) {
      if (!modem->passthrough) return LINEERR_OPERATIONUNAVAIL;
      if (TotalSizeOf(deviceID) >= sizeof(VARSTRING) + sizeof handle + modem->path.size() + 1) {
        try {
          handle = AddCommHandle(modem->port->Duplicate());
        } catch (const ESerialError&) {
          return LINEERR_OPERATIONFAILED;
        }
      }
      std::memcpy(data.data(), &handle, sizeof handle);
      data += TextPiece(modem->path);
    }
  } else {
    return LINEERR_INVALDEVICECLASS;
  }
  VARSTRING fixed;
  fixed.dwStringFormat = STRINGFORMAT_BINARY;
  if (!FillStructure<VARSTRING>(deviceID, fixed, {std::move(data)},
                                [](VARSTRING& var, auto&, const std::vector<PiecePlace>& places) {
                                  SetPlace(var.dwStringSize, var.dwStringOffset, places[0]);
                                })) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  return 0;
}

LONG ModemProvider::GetCallInfo(HCALL call, std::span<std::byte> callInfo) {
  const auto found = calls_.find(call);
  if (found == calls_.end()) return LINEERR_INVALCALLHANDLE;
  const TModemCallerID& callerID = found->second.callerID;
  LINECALLINFO fixed;
  fixed.dwBearerMode = found->second.passthrough ? LINEBEARERMODE_PASSTHROUGH : LINEBEARERMODE_VOICE;
  fixed.dwMediaMode = LINEMEDIAMODE_UNKNOWN;
  fixed.dwCallID = static_cast<DWORD>(call);
  fixed.dwCallerIDFlags = CallerIDFlags(callerID);
  std::vector<std::string> pieces = {callerID.Number.empty() ? std::string() : TextPiece(callerID.Number),
                                     callerID.Name.empty() ? std::string() : TextPiece(callerID.Name)};
  if (!FillStructure<LINECALLINFO>(callInfo, fixed, std::move(pieces),
                                   [](LINECALLINFO& info, auto&, const std::vector<PiecePlace>& places) {
                                     SetPlace(info.dwCallerIDSize, info.dwCallerIDOffset, places[0]);
                                     SetPlace(info.dwCallerIDNameSize, info.dwCallerIDNameOffset, places[1]);
                                   })) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  return 0;
}

LONG ModemProvider::SetCallParams(HCALL call, DWORD bearerMode, DWORD, DWORD) {
  Modem* modem = ModemOfCall(call);
  if (modem == nullptr) return LINEERR_INVALCALLHANDLE;
  if (bearerMode != LINEBEARERMODE_PASSTHROUGH || !modem->callActive || modem->passthrough) return 0;
  // The program takes the port: the provider stops reading, and acts on what it has read so far.
  modem->passthrough = true;
  calls_[call].passthrough = true;
  KillTimer(window_, modem->id);
  modem->port->StopReading();
  HandleEvents(modem->id);
  return 0;
}

LONG ModemProvider::Answer(HCALL call, std::span<const std::byte>) {
  Modem* modem = ModemOfCall(call);
  if (modem == nullptr) return LINEERR_INVALCALLHANDLE;
  if (!modem->callActive) return LINEERR_INVALCALLHANDLE;
  if (modem->passthrough) return LINEERR_OPERATIONUNAVAIL;
  const Device* device = DeviceOfModem(*modem);
  ListRun run;
  if (device != nullptr) run = RunCommandList(*modem, CommandList(*device, "VoiceAnswer"));
  const Outcome outcome = device == nullptr ? Outcome::Failure : run.last.outcome;
  if (outcome == Outcome::Success) {
    modem->answered = true;
    Post(*modem, call, LINE_CALLSTATE, LINECALLSTATE_CONNECTED);
    return 0;
  }
  if (device != nullptr && outcome == Outcome::Failure) {
    // NO CARRIER: the caller is gone, there is nobody to take off the line.
    if (IsNoCarrier(run.last)) {
      if (RestoreDataClass(*modem, run.voiceClass)) EndCall(*modem);
      return LINEERR_OPERATIONFAILED;
    }
    // A modem that refuses voice mode still takes the caller off the line.
    return AnswerWithoutVoice(*modem, run.voiceClass);
  }
  // The modem fell silent: hang up at once instead of leaving the caller waiting.
  HangUp(*modem);
  return LINEERR_OPERATIONFAILED;
}

bool ModemProvider::RestoreDataClass(Modem& modem, bool voiceClass) {
  const Device* device = DeviceOfModem(modem);
  if (!voiceClass || device == nullptr) return true;
  const Outcome outcome = RunCommandList(modem, DataClassCommands(CommandList(*device, "Hangup"))).last.outcome;
  if (outcome != Outcome::TimedOut && outcome != Outcome::Lost) return true;
  LoseModem(modem.id);
  return false;
}

LONG ModemProvider::AnswerWithoutVoice(Modem& modem, bool voiceClass) {
  const std::uint64_t id = modem.id;
  const ModemCommandResult offHook = modem.port->Command(String(kOffHookCommand), options_.CommandLimitMs);
  if (!offHook.Answered()) {
    LoseModem(id);
    return LINEERR_OPERATIONFAILED;
  }
  if (!offHook.Succeeded()) {
    // NO CARRIER, ERROR: the caller hung up, or the modem cannot go off hook; the call is over.
    if (RestoreDataClass(modem, voiceClass)) EndCall(modem);
    return LINEERR_OPERATIONFAILED;
  }
  modem.answered = true;
  Post(modem, modem.call, LINE_CALLSTATE, LINECALLSTATE_CONNECTED);
  GetClock().Sleep(kOffHookPauseMs);
  if (!modem.port->Command(String(kOnHookCommand), options_.CommandLimitMs).Answered()) {
    LoseModem(id);
    return 0;
  }
  if (RestoreDataClass(modem, voiceClass)) EndCall(modem);
  return 0;
}

LONG ModemProvider::Drop(HCALL call, std::span<const std::byte>) {
  Modem* modem = ModemOfCall(call);
  if (modem == nullptr) return LINEERR_INVALCALLHANDLE;
  if (!modem->callActive) return 0;
  if (modem->passthrough) {
    // The program hung up through its own port: the call is over.
    EndCall(*modem);
  } else {
    HangUp(*modem);
  }
  return 0;
}

void ModemProvider::HangUp(Modem& modem) {
  const Device* device = DeviceOfModem(modem);
  const Outcome outcome =
      device == nullptr ? Outcome::Success : RunCommandList(modem, CommandList(*device, "Hangup")).last.outcome;
  if (outcome == Outcome::TimedOut || outcome == Outcome::Lost) {
    // A modem that does not even hang up is gone: the line closes.
    LoseModem(modem.id);
  } else {
    EndCall(modem);
  }
}

LONG ModemProvider::DeallocateCall(HCALL call) {
  if (calls_.erase(call) == 0) return LINEERR_INVALCALLHANDLE;
  if (Modem* modem = ModemOfCall(call); modem != nullptr && !modem->callActive) modem->call = 0;
  return 0;
}

LONG ModemProvider::GetProviderList(DWORD, std::span<std::byte> providerList) {
  LINEPROVIDERLIST fixed;
  fixed.dwNumProviders = 1;
  std::vector<std::string> pieces = {std::string(sizeof(LINEPROVIDERENTRY), '\0'), TextPiece(kModemProviderFile)};
  if (!FillStructure<LINEPROVIDERLIST>(
          providerList, fixed, std::move(pieces),
          [](LINEPROVIDERLIST& list, std::vector<std::string>& parts, const std::vector<PiecePlace>& places) {
            SetPlace(list.dwProviderListSize, list.dwProviderListOffset, places[0]);
            const LINEPROVIDERENTRY entry{kModemProviderID, places[1].size, places[1].offset};
            std::memcpy(parts[0].data(), &entry, sizeof entry);
          })) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  return 0;
}

LONG ModemProvider::GetTranslateCaps(HLINEAPP lineApp, DWORD, std::span<std::byte> translateCaps) {
  if (lineApp != 0 && !apps_.contains(lineApp)) return LINEERR_INVALAPPHANDLE;
  LINETRANSLATECAPS fixed;
  std::vector<std::string> pieces;
  if (!options_.AreaCode.empty()) {
    fixed.dwNumLocations = 1;
    fixed.dwCurrentLocationID = 1;
    pieces = {std::string(sizeof(LINELOCATIONENTRY), '\0'), TextPiece("Default Location"),
              TextPiece(options_.AreaCode)};
  }
  if (!FillStructure<LINETRANSLATECAPS>(
          translateCaps, fixed, std::move(pieces),
          [countryCode = options_.CountryCode](LINETRANSLATECAPS& caps, std::vector<std::string>& parts,
                                               const std::vector<PiecePlace>& places) {
            if (parts.empty()) return;
            SetPlace(caps.dwLocationListSize, caps.dwLocationListOffset, places[0]);
            LINELOCATIONENTRY entry;
            entry.dwPermanentLocationID = 1;
            entry.dwCountryCode = countryCode;
            SetPlace(entry.dwLocationNameSize, entry.dwLocationNameOffset, places[1]);
            SetPlace(entry.dwCityCodeSize, entry.dwCityCodeOffset, places[2]);
            std::memcpy(parts[0].data(), &entry, sizeof entry);
          })) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  return 0;
}

LONG ModemProvider::ConfigDialog(DWORD deviceID, HWND, const String&) {
  return DeviceByID(deviceID) == nullptr ? LINEERR_BADDEVICEID : LINEERR_OPERATIONUNAVAIL;
}

LONG ModemProvider::TranslateDialog(HLINEAPP lineApp, DWORD, DWORD, HWND, const String&) {
  return apps_.contains(lineApp) ? LINEERR_OPERATIONUNAVAIL : LINEERR_INVALAPPHANDLE;
}

// --- the modems ---

const ModemProvider::Device* ModemProvider::DeviceOfModem(const Modem& modem) const {
  const auto found =
      std::find_if(devices_.begin(), devices_.end(), [&](const Device& device) { return device.Path == modem.path; });
  return found == devices_.end() ? nullptr : &*found;
}

void ModemProvider::StartReading(Modem& modem) {
  if (modem.port->Lost()) return;
  modem.port->StartReading([window = window_, id = modem.id] { PostMessage(window, kModemEvents, id); });
}

void ModemProvider::Post(const Modem& modem, DWORD_PTR device, DWORD message, DWORD_PTR param1, DWORD_PTR param2,
                         DWORD_PTR param3) {
  // The line opened last on the device hears the modem.
  std::optional<HLINE> target;
  for (const auto& [handle, line] : lines_) {
    if (line.path == modem.path) target = handle;
  }
  if (!target) return;
  const Line& line = lines_.at(*target);
  const auto app = apps_.find(line.app);
  if (app == apps_.end()) return;
  const bool lineMessage = message == LINE_LINEDEVSTATE || message == LINE_DEVSPECIFIC;
  app->second->Post(lineMessage ? *target : device, message, line.instance, param1, param2, param3);
}

void ModemProvider::WndProc(TMessage& message) {
  switch (message.Msg) {
  case kModemEvents:
    HandleEvents(message.WParam);
    break;
  case kInitModem:
    InitModem(message.WParam);
    break;
  case kReleaseModems:
    ReleaseUnusedModems();
    break;
  case WM_TIMER: {
    KillTimer(window_, message.WParam);
    Modem* modem = ModemOf(message.WParam);
    if (modem == nullptr || modem->passthrough) break;
    // No ring for the ring period: the cadence cycle is over, and a name that waited for its number is stale.
    modem->ringCycle.Clear();
    if (!modem->callActive) {
      modem->callerID = {};
      modem->burstCallerID = false;
      break;
    }
    // No RING for the ring period: the caller gave up, or the call was answered elsewhere. An answered call is
    // hung up.
    if (modem->answered) {
      HangUp(*modem);
    } else {
      EndCall(*modem);
    }
    break;
  }
  default:
    message.Result = DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
    break;
  }
}

void ModemProvider::HandleEvents(std::uint64_t modemID) {
  for (;;) {
    // Each event may end the modem (a lost port): look it up again every time.
    Modem* modem = ModemOf(modemID);
    if (modem == nullptr) return;
    std::optional<ModemEvent> event = modem->port->TakeEvent();
    if (!event) return;
    switch (event->kind) {
    case ModemEvent::Kind::Line:
      TakeBurstLine(*modem, event->text);
      break;
    case ModemEvent::Kind::BurstEnd:
      bytesHandled_ += event->bytes;
      HandleBurst(*modem, true);
      break;
    case ModemEvent::Kind::Lost:
      LoseModem(modemID);
      return;
    }
  }
}

namespace {

// A number as the caller-ID rules keep it: letters and digits only.
String AlphaNumeric(std::string_view text) {
  String out;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  }
  return out;
}

} // namespace

bool ModemProvider::IsNewCaller(const Modem& modem, const std::vector<TModemLine>& lines) const {
  // Until the call has its number (or the reason for none) a report only completes it.
  const String current = AlphaNumeric(modem.callerID.Number);
  if (current.empty()) return false;
  return std::any_of(lines.begin(), lines.end(), [&](const TModemLine& line) {
    // A MESG line repeats the number of the report it comes with.
    if (line.Kind == TModemKey::mkMesg) return false;
    return std::any_of(line.Items.begin(), line.Items.end(), [&](const TCallerIDItem& item) {
      if (item.Field != TCallerIDField::cfNumber && item.Field != TCallerIDField::cfNoNumberReason) return false;
      const String number = AlphaNumeric(item.Value);
      return !number.empty() && number != current;
    });
  });
}

// A burst's caller ID is complete once it holds a number and a name: the modem sends nothing more of the report
// that matters to the caller's popup, and waiting out the pause that ends the burst would only delay it. A bare
// line of digits does not count (it is a number only after a ring, which the burst's lines may not have given yet).
// Lines reaching kMaxBurstLines are acted on as well. Each line is read once, here.
void ModemProvider::TakeBurstLine(Modem& modem, const String& text) {
  const TModemLine& line = modem.burstLines.emplace_back(ReadModemLine(text));
  for (const TCallerIDItem& item : line.Items) {
    switch (item.Field) {
    case TCallerIDField::cfNumber:
    case TCallerIDField::cfNoNumberReason:
      if (line.Kind != TModemKey::mkBareNumber) modem.burstNumber = true;
      break;
    case TCallerIDField::cfName:
    case TCallerIDField::cfNoNameReason:
      modem.burstName = true;
      break;
    default:
      break;
    }
  }
  if ((modem.burstNumber && modem.burstName) || modem.burstLines.size() >= kMaxBurstLines) HandleBurst(modem, false);
}

// A burst is read as a whole, as the passthrough path reads a chunk: rings and caller ID in order, the caller ID
// reported once at its end, or once it is complete and again at the end only if the rest changed it.
void ModemProvider::HandleBurst(Modem& modem, bool ended) {
  const bool continued = std::exchange(modem.burstEarly, !ended);
  const std::vector<TModemLine> lines = std::exchange(modem.burstLines, {});
  modem.burstNumber = false;
  modem.burstName = false;
  // The rest of a burst acted on early is checked too: a waiting caller's report may follow the first one.
  if (modem.callActive && !modem.passthrough && IsNewCaller(modem, lines)) {
    // Another caller's complete report within the ring period (whatever its number field holds: a number, a
    // withheld or out-of-area code): the first call is over, this burst is the next.
    EndCall(modem);
    OfferCall(modem);
  }
  for (const TModemLine& line : lines) HandleLine(modem, line);
  if (!modem.burstCallerID) return;
  if (!modem.callActive && !modem.passthrough && modem.callerID.Number.empty()) {
    // A name alone offers nothing: it waits for its number, the reason for none, or a ring, for the ring period.
    RestartRingTimer(modem);
    return;
  }
  modem.burstCallerID = false;
  if (continued && modem.callActive && modem.callerID.Number == modem.reportedNumber &&
      modem.callerID.Name == modem.reportedName) {
    return;
  }
  // A complete report that no RING came with offers the call it belongs to; the rings that follow are its rings.
  if (!modem.callActive && !modem.passthrough) OfferCall(modem);
  ReportCallerID(modem);
  modem.reportedNumber = modem.callerID.Number;
  modem.reportedName = modem.callerID.Name;
}

void ModemProvider::HandleLine(Modem& modem, const TModemLine& line) {
  // A ring may carry the caller's number ("RING;caller;called"): the call is offered first.
  const int rings = modem.ringCycle.Rings(line, GetClock().MonotonicMs());
  for (int ring = 0; ring < rings; ++ring) HandleRing(modem);
  // Digits alone are a number only after a RING (ISDN adapters); before it they may be anything.
  if (line.Kind == TModemKey::mkBareNumber && modem.rings == 0) return;
  if (modem.callerID.Apply(line)) modem.burstCallerID = true;
}

void ModemProvider::OfferCall(Modem& modem) {
  const HCALL call = nextHandle_++;
  calls_[call] = {};
  modem.call = call;
  modem.callActive = true;
  modem.answered = false;
  modem.rings = 0;
  modem.cadence.Clear();
  // Nothing is reported for the new call yet, even when the rest of a burst acted on early continues into it.
  modem.reportedNumber.clear();
  modem.reportedName.clear();
  Post(modem, call, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
  RestartRingTimer(modem);
}

void ModemProvider::HandleRing(Modem& modem) {
  if (modem.passthrough) return;
  const std::int64_t now = GetClock().MonotonicMs();
  // Out of the cadence of a call without caller ID: the caller gave up and this is the next call's first ring. A
  // call with its caller ID keeps every ring of the ring period: another caller comes with a report of their own.
  if (modem.callActive && !modem.cadence.Ring(now) && modem.callerID.Number.empty()) EndCall(modem);
  if (!modem.callActive) {
    OfferCall(modem);
    modem.cadence.Ring(now);
  }
  modem.rings = std::min(modem.rings + 1, kMaxRings);
  Post(modem, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 0, modem.rings);
  // Caller ID of this very burst is reported when the burst ends.
  RestartRingTimer(modem);
}

void ModemProvider::ReportCallerID(Modem& modem) {
  const auto call = calls_.find(modem.call);
  if (call == calls_.end()) return;
  call->second.callerID = modem.callerID;
  Post(modem, modem.call, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
}

void ModemProvider::RestartRingTimer(Modem& modem) {
  KillTimer(window_, modem.id);
  SetTimer(window_, modem.id, options_.RingTimeoutMs);
}

void ModemProvider::EndCall(Modem& modem) {
  KillTimer(window_, modem.id);
  const bool wasActive = modem.callActive;
  const bool wasPassthrough = modem.passthrough;
  modem.callActive = false;
  modem.passthrough = false;
  modem.answered = false;
  modem.rings = 0;
  modem.callerID = {};
  modem.burstCallerID = false;
  modem.port->DropPartialLine();
  if (wasActive) Post(modem, modem.call, LINE_CALLSTATE, LINECALLSTATE_IDLE);
  // The program has given the port back.
  if (wasPassthrough) StartReading(modem);
}

ModemProvider::ListRun ModemProvider::RunCommandList(Modem& modem, const std::vector<String>& commands) {
  ListRun run;
  run.last.outcome = Outcome::Success;
  for (const String& command : commands) {
    if (!modem.port->Reading()) {
      run.last = {Outcome::Lost, String(), {}};
      return run;
    }
    run.last = modem.port->Command(command, options_.CommandLimitMs);
    if (!run.last.Succeeded()) return run;
    if (IsVoiceClassCommand(command)) run.voiceClass = true;
  }
  return run;
}

void ModemProvider::InitModem(std::uint64_t modemID) {
  Modem* modem = ModemOf(modemID);
  if (modem == nullptr) return;
  modem->initPosted = false;
  if (modem->lines <= 0 || modem->initialized) return;
  const Device* device = DeviceOfModem(*modem);
  if (device == nullptr) return;
  const Device settings = *device;
  const auto silent = [&](const ModemCommandResult& result) {
    if (result.Answered()) return false;
    // The modem stopped answering, or the port is gone: the line cannot work.
    LoseModem(modemID);
    return true;
  };
  if (silent(modem->port->Command(String(kResetCommand), options_.CommandLimitMs))) return;
  const String init = settings.InitString.empty() ? String(kDefaultInitString) : settings.InitString;
  if (silent(ModemOf(modemID)->port->Command(init, options_.CommandLimitMs))) return;
  const std::vector<String> remembered = CommandList(settings, "EnableCallerID");
  bool callerID = false;
  for (const String& command :
       CallerIDCandidates(settings.CallerIDCommand, remembered.empty() ? String() : remembered.front())) {
    const ModemCommandResult result = ModemOf(modemID)->port->Command(command, options_.CommandLimitMs);
    if (silent(result)) return;
    if (result.Succeeded()) {
      RememberCallerIDCommand(settings, command);
      callerID = true;
      break;
    }
  }
  Modem* ready = ModemOf(modemID);
  ready->initialized = true;
  // The lines hear that the modem answers, and whether it gives caller ID.
  if (!callerID) Post(*ready, 0, LINE_DEVSPECIFIC, kModemCallerIDRefused);
  lostPorts_.erase(ready->path);
  Post(*ready, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_CONNECTED);
}

void ModemProvider::LoseModem(std::uint64_t modemID) {
  Modem* modem = ModemOf(modemID);
  if (modem == nullptr) return;
  const String path = modem->path;
  KillTimer(window_, modemID);
  // Every line on the port is taken away; the program's line-closed path runs.
  std::vector<HLINE> gone;
  for (const auto& [handle, line] : lines_) {
    if (line.path == path) gone.push_back(handle);
  }
  for (const HLINE handle : gone) {
    const Line line = lines_.at(handle);
    if (const auto app = apps_.find(line.app); app != apps_.end()) {
      app->second->Post(handle, LINE_CLOSE, line.instance, 0, 0, 0);
    }
    lines_.erase(handle);
  }
  if (modem->call != 0) calls_.erase(modem->call);
  bytesHandled_ += modem->port->Drain();
  modems_.erase(path);
  lostPorts_.insert(path);
}

void ModemProvider::ReleaseUnusedModems() {
  releasePosted_ = false;
  std::erase_if(modems_, [this](auto& entry) {
    if (entry.second.lines > 0) return false;
    KillTimer(window_, entry.second.id);
    // A call of a line the program closed is never deallocated.
    if (entry.second.call != 0) calls_.erase(entry.second.call);
    bytesHandled_ += entry.second.port->Drain();
    return true;
  });
}

} // namespace qv
