// CTelephony: the program's one telephony object (`AppTelephony`). It owns the connection to the line API: the
// device list with what each modem can do, the one open line and its state, the current call with its caller-ID
// record, the drop timer of a passthrough call, and it tells its notify window (the main window) everything that
// happens through the telephony messages (telephony_messages.h).
//
// Ownership: the object owns its devices, its drop timer and its line-application handle; the notify window and
// the phone book are not owned. The program makes the object after the platform and before the notification
// object and the settings (AppTelephonyScope), and ends it after them; a message is sent only while the notify
// window exists.
//
// Threads: main (GUI) thread only; its own port threads reach it only through call-overs. The line callback is delivered by the message loop; every message is sent
// synchronously, so a receiver runs inside the callback and may call back into this object (re-initialise,
// answer, drop); the callback goes on with its next step afterwards.
//
// Invariants: LineState is lsClosed exactly when no line is open; Devices holds only devices whose API version
// was negotiated, in line-API device order; everything read from the line API is bounds-checked.
//
// A lost line: when the line API takes the open line away (LINE_CLOSE: a modem unplugged, or silent to a command),
// the object sends UM_LINELOST and UM_REINITIALIZE once, then tries on its recovery timer to open the same device
// again (finding the devices anew when needed), never another one, until the line is open and works or the user
// closes the line. The line works once its provider reports it connected (LINEDEVSTATE_CONNECTED), a call comes, or
// a retry period passes with it open; then the modem activity says "Modem found again" and UM_REINITIALIZED (1)
// follows. A line the recovery opened that is lost before it worked is the same loss: UM_LINECLOSED only.
//
// Passthrough: the flag is the telephony object's copy of MODEM/Passthrough (ApplySettings). An offered call in
// passthrough mode is switched to the passthrough bearer, its "comm/datamodem" port handle is taken (CommHandle), a
// reader thread reads the modem's text, which the main thread parses for rings and caller ID, and the drop timer ends
// the call 8 seconds after its last ring. A report with another caller's number, after the call already has one, is a
// second call: the first ends (UM_CALLENDED) and the second is offered on the same port. To block the call, a writer
// thread writes the modem driver's voice-answer and then its hang-up commands, one per "OK" ("VCON" and "CONNECT"
// confirm too); a command the modem answers with "ERROR", or not within its time limit, ends the list and hangs up;
// a voice-answer command refused with "ERROR" takes the call off hook with "ATH1" instead, and the drop hangs it up
// with "ATH0". The
// object owns both threads: it stops and joins them and closes the port when the call is dropped, goes idle, is reset,
// or the line closes; a thread whose call-over is running further up the stack is joined later (at the latest when the
// object ends). Every piece of modem text and every command taken for writing is reported with UM_MODEMLOG and kept in
// the call's modem activity.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"
#include "app/telephony/comm_threads.h"
#include "app/telephony/line_device.h"
#include "app/telephony/modem_activity.h"
#include "app/telephony/telephony_messages.h"
#include "app/telephony/write_queue.h"
#include "platform/config/registry_store.h"
#include "platform/telephony/line_api.h"
#include "platform/telephony/modem_text.h"
#include "platform/winsys/ttimer.h"

namespace qv {

// Problem bits of CheckDeviceSupport and CheckSystemSupport.
inline constexpr int kProblemVersion = 0x1;
inline constexpr int kProblemUnimodem = 0x4;
inline constexpr int kProblemCallerID = 0x8;

// Which modem command list a passthrough call has queued.
enum class TPassthroughCommand : std::uint8_t {
  pcNone = 0,
  pcVoiceAnswer = 1,
  pcHangup = 2,
  pcOffHook = 3, // a modem without voice mode takes the call off hook instead ("ATH1")
};

class CTelephony {
public:
  // `machineRegistry` holds the modem drivers' keys (null: the process's registry store). Reads the provider
  // list and the local area code.
  explicit CTelephony(std::shared_ptr<RegistryStore> machineRegistry = nullptr);
  // Shuts the line API down.
  ~CTelephony();
  CTelephony(const CTelephony&) = delete;
  CTelephony& operator=(const CTelephony&) = delete;

  // --- the line API and the devices ---
  void InitializeTapi(HWND notifyWindow, const String& appName);
  void ShutdownTapi();
  void RefreshDevices();
  void ClearDevices();
  int GetDeviceCount() const { return static_cast<int>(devices_.size()); }
  // Raises EListError for an index outside the list.
  const TLineDevInfo& GetDevice(int index) const;
  // These three raise "Unable to find specified line device" when no device matches.
  int IndexOfDeviceID(DWORD deviceID) const;
  int IndexOfLineID(DWORD permanentLineID) const;
  DWORD FindDevice(DWORD permanentLineID) const;
  // The first device with passthrough, caller ID and voice; else with passthrough and caller ID; else with
  // passthrough; else 0.
  int GetDefaultDevice() const;
  // Opens the device with the permanent line ID, or, when no device has it, the default device. Answers the index
  // of the device opened; `replaced` tells whether it is the default in place of the configured one.
  int OpenConfiguredLine(DWORD permanentLineID, bool& replaced);

  // --- the line ---
  void OpenLine(DWORD deviceID);
  // The user closes the line: a lost line is no longer tried again either.
  void CloseLine();
  void AnswerCall();
  void DropCall();
  void Reinitialize();
  // The re-initialisation the main window asks for: at once, or when the call in progress has ended.
  void RequestReinitialize();
  int CheckDeviceSupport(DWORD deviceID) const;
  int CheckSystemSupport(const TSettings& settings) const;
  void LoadLocalAreaCode();
  void ShowConfigDialog(DWORD deviceID, HWND owner);
  void ShowTranslateDialog(HWND owner);

  // --- line states ---
  void SetLineState(TLineState state);
  TLineState LineState() const { return lineState_; }
  bool IsLineOpen() const { return lineState_ != TLineState::lsClosed; }
  bool IsCallInProgress() const;
  bool IsDisconnected() const { return lineState_ == TLineState::lsDisconnected; }
  bool HasCallerID() const;
  bool ReinitPending() const { return reinitPending_; }
  // The line was taken away (LINE_CLOSE) and is tried again every kRecoveryIntervalMs until it opens and works.
  bool Recovering() const { return lostLineID_.has_value(); }
  const TTimer& RecoveryTimer() const { return recoveryTimer_; }
  // Told once per line open when the modem refused every caller-ID command, with the text the modem activity got.
  std::function<void(const String& text)> OnCallerIDRefused;

  // --- the current call ---
  void ResetCall();
  void FetchCallerID(HCALL call);
  void ApplyCallerIDRules();
  String FormatCallerName(const String& name, const String& number, bool usePhoneBook) const;
  String FormatCallerNumber(const String& number, bool keepAreaCode) const;
  TCallerIDInfo& CallerID() { return callerID_; }
  const TCallerIDInfo& CallerID() const { return callerID_; }

  // --- the line API's callback and the drop timer ---
  void TapiLineCallback(DWORD_PTR device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
                        DWORD_PTR param3);
  void DropTimerTimer();
  const TTimer& DropTimer() const { return dropTimer_; }
  const TTimer& CommandTimer() const { return commandTimer_; }

  // --- passthrough ---
  // The modem text parser: reports the text (UM_MODEMLOG), then acts on each line it completes: "OK" confirms a
  // command, a ring counts and restarts the drop timer, caller-ID lines fill the call record, after which the
  // caller-ID rules run once for the chunk.
  void ParsePassthroughText(const String& text);
  // ModemLog = text, then UM_MODEMLOG.
  void WriteModemLog(const String& text);
  const String& ModemLog() const { return modemLog_; }
  // The modem's traffic of the current (or last) passthrough call: every piece of its text and every command
  // written, capped.
  const TModemActivity& ModemActivity() const { return modemActivity_; }
  TPassthroughCommand PassthroughCommand() const { return passthroughCommand_; }
  bool AwaitingOK() const { return writeQueue_->AwaitingOK(); }
  std::vector<String> WriteQueue() const { return writeQueue_->Commands(); }
  bool DropPending() const { return dropPending_; }
  // Bytes of modem text the reader has handed to the parser, over the object's life: drivers compare it with what
  // the modem sent to know that everything sent has been parsed.
  std::uint64_t ModemBytesReceived() const { return modemBytesReceived_; }

  // --- copies of settings, and what the object shows ---
  // Copies the formatting options, MODEM/Passthrough and MODEM/ReinitAfterCall.
  void ApplySettings(const TSettings& settings);
  const formatOptionsStruct& Formatting() const { return formatting_; }
  bool Passthrough() const { return passthrough_; }
  bool ReinitAfterCall() const { return reinitAfterCall_; }
  // The phone book the caller-ID rules look numbers up in (null: an empty stand-in); it gets the country code.
  void SetPhoneBook(std::shared_ptr<TPhoneBookLookup> phoneBook);
  const String& LocalAreaCode() const { return localAreaCode_; }
  // The current dialing location's country code (digits; empty: none), which the phone book matches national
  // numbers by.
  const String& CountryCode() const { return countryCode_; }
  bool Initialized() const { return initialized_; }
  HWND NotifyWindow() const { return notifyWindow_; }
  DWORD NumDevices() const { return numDevices_; }
  DWORD DeviceID() const { return deviceID_; }
  int DeviceIndex() const { return deviceIndex_; }
  const String& LineName() const { return lineName_; }
  DWORD APIVersion() const { return apiVersion_; }
  HCALL Call() const { return call_; }
  std::uintptr_t CommHandle() const { return commHandle_; }

  static constexpr std::uint32_t kRecoveryIntervalMs = 10000;
  // A passthrough call without a ring for this long has ended.
  static constexpr std::uint32_t kDropIntervalMs = 8000;

private:
  void Notify(UINT message, WPARAM wParam = 0);
  // Closes the open line without ending the recovery of a lost one (re-initialisation, re-opening after a call).
  void CloseOpenLine();
  // LINE_CLOSE of the open line: the line is lost; the user hears of it once per loss.
  void LineLost();
  void RecoveryTimerTimer();
  // Opens the lost device when the device list has it; answers whether the line is open.
  bool OpenLostDevice();
  // Opens the lost device, finding the devices again when the list lacks it or its open fails.
  void TryOpenLostLine();
  // The line the recovery opened works: the modem is back.
  void RecoveryConfirmed();
  void StopRecovery();
  // The modem refused every caller-ID command: said once per line open.
  void CallerIDRefused();
  void ProbeDevice(DWORD deviceID, TLineDevInfo& info);
  String GetProviderName(DWORD providerID) const;
  std::vector<String> ReadCommandList(const String& keyPath, const String& subkey) const;
  String ReadCallerIDCommand(const String& keyPath) const;
  // lineGetID on an open line (or a call) into a grown VARSTRING; answers the string piece or nothing.
  std::optional<std::string> GetID(HLINE line, HCALL call, DWORD select, const String& deviceClass) const;
  void StartPassthroughCall();
  void GetCommHandle(HCALL call);
  void ReleaseCommHandle();
  const TLineDevInfo* OpenDevice() const;
  void StartReader();
  void StartWriter();
  void ParseModemLines(const std::vector<String>& lines);
  bool CommandTaken(const String& command);
  // The modem's "OK", "VCON" or "CONNECT" for the command written last.
  void CommandConfirmed();
  // How the modem failed the command written last.
  enum class TCommandFailure { Silent, Refused, CallerGone, Other };
  // The modem's "ERROR" (Refused), "NO CARRIER" (CallerGone), another failure for the command written last, or no
  // answer in time: the rest of the list is not written, and a call being answered is hung up. A voice-answer
  // command refused means a modem without voice mode: the call is taken off hook ("ATH1") instead, and hung up with
  // "ATH0". NO CARRIER to a voice-answer command: the caller is gone, the call is dropped without going off or on
  // hook, once a modem the list had put in voice class is back in data class ("AT+FCLASS=0").
  void CommandFailed(TCommandFailure failure = TCommandFailure::Silent);
  // A voice-answer command that succeeded before the one that failed put the modem in voice class.
  bool VoiceClassBeforeFailure() const;
  // The chunk's lines report another number field (a number, a withheld or out-of-area code) than the call's,
  // once the call has one.
  bool IsNewCaller(const std::vector<String>& lines) const;
  // Ends the call in progress (UM_CALLENDED) and offers the next one on the same port (UM_INCOMINGCALL); answers
  // whether that call is still on afterwards (a receiver may have ended it or closed the line).
  bool StartNextCall();
  // One ring of the passthrough call (UM_RING): a ring out of the call's cadence starts the next call first (and
  // `found`, the caller ID the chunk brought so far, was the last call's). Answers whether the call is still on.
  bool CountPassthroughRing(bool& found);
  // The record part of ResetCall: the call record as a new call starts it (the ring count stays).
  void StartCallRecord();
  // A call offered while `previous` was still on: `previous` ends (UM_CALLENDED) and its handle is deallocated.
  // Answers whether the new call may go on (a receiver may have closed the line).
  bool EndReplacedCall(HCALL previous);
  void ReaderTerminated(TCommThread& sender);
  void WriterTerminated(TCommThread& sender);
  // Asks both threads to stop and joins those it may; answers whether both have ended (or never were).
  bool StopCommThreads();
  // The call is over: the drop timer stops, both threads stop and are joined, the port is closed and the
  // passthrough state cleared.
  void ReleaseCall();
  // Joins and frees the threads of earlier calls that may be joined now.
  void ReapThreads();
  // A call went back to idle: the pending re-initialisation, or the re-opening after every call.
  void CallFinished();

  std::shared_ptr<RegistryStore> machineRegistry_;
  HWND notifyWindow_ = nullptr;
  String appName_;
  HLINEAPP lineApp_ = 0;
  std::optional<LineBuffer> providerList_;
  DWORD numDevices_ = 0;
  std::vector<TLineDevInfo> devices_;
  DWORD deviceID_ = 0;
  int deviceIndex_ = 0;
  String lineName_;
  DWORD apiVersion_ = 0;
  HLINE line_ = 0;
  HCALL call_ = 0;
  bool initialized_ = false;
  TLineState lineState_ = TLineState::lsClosed;
  String localAreaCode_;
  String countryCode_;
  TCallerIDInfo callerID_;
  formatOptionsStruct formatting_;
  bool passthrough_ = false;
  bool reinitAfterCall_ = false;
  bool reinitPending_ = false;
  // The permanent line ID of the lost line while it is tried again; whether the recovery has opened it and does not
  // yet know that it works (its modem answered the init, a call came, or a retry period passed with it open).
  std::optional<DWORD> lostLineID_;
  bool recoveryOpen_ = false;
  TTimer recoveryTimer_;
  bool callerIDRefusalTold_ = false;
  std::uintptr_t commHandle_ = 0;
  TTimer dropTimer_;
  TTimer commandTimer_;
  std::shared_ptr<TPhoneBookLookup> phoneBook_;
  TPassthroughCommand passthroughCommand_ = TPassthroughCommand::pcNone;
  std::shared_ptr<TWriteQueue> writeQueue_;
  bool dropPending_ = false;
  String modemLog_;
  TModemActivity modemActivity_;
  TModemLineSplitter modemLines_;
  TRingCadence ringCadence_{kDropIntervalMs}; // of the passthrough call's "RING" lines
  TRingCycle ringCycle_;                       // the rings the passthrough call's lines count
  std::uint64_t modemBytesReceived_ = 0;
  // Changes whenever a call ends or starts to end: the parser stops acting on a chunk once it changed.
  std::uint64_t callSerial_ = 0;
  std::unique_ptr<TReadComm> reader_;
  std::unique_ptr<TWriteComm> writer_;
  std::vector<std::unique_ptr<TCommThread>> retired_;
};

// The settings' configured line (MODEM/LineID) among the telephony object's devices; null when no device has it.
const TLineDevInfo* GetLineDevInfo(const CTelephony& telephony, const TSettings& settings);

// The program's telephony object while an AppTelephonyScope lives; raises EInvalidOperation otherwise.
CTelephony& AppTelephony();

// Makes the program's telephony object and ends it (shutting the line API down) when the scope ends.
class AppTelephonyScope {
public:
  explicit AppTelephonyScope(std::shared_ptr<RegistryStore> machineRegistry = nullptr);
  ~AppTelephonyScope();
  AppTelephonyScope(const AppTelephonyScope&) = delete;
  AppTelephonyScope& operator=(const AppTelephonyScope&) = delete;

private:
  std::unique_ptr<CTelephony> telephony_;
};

} // namespace qv
