// Service providers behind the line API, and the delivery of their events through the message loop.
//
// `LineServiceProvider` answers every line call (line_api.h forwards each call to the installed provider, without
// its "line" prefix). The process has one current provider, shared (std::shared_ptr) with whoever installed it;
// by default a `SimulatedProvider` with its default device (simulated_provider.h), made at the first call.
//
// `LineCallbackQueue` is what a provider keeps per line application: it owns a hidden window, and each event
// posted to it reaches the application's callback when the main thread's message loop takes it, in posting order.
// Destroying the queue drops what was not delivered. A callback may shut the application down (and so destroy
// its queue) while it runs. Main (GUI) thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "platform/telephony/line_api.h"

namespace qv {

// The file names under which the providers built into the program list themselves; being parts of the program, they
// carry its version.
inline constexpr const char* kModemProviderFile = "modem.tsp";
inline constexpr const char* kSimulatedProviderFile = "simulated.tsp";

class LineServiceProvider {
public:
  virtual ~LineServiceProvider() = default;
  virtual LONG Initialize(HLINEAPP* lineApp, LINECALLBACK callback, const String& appName, DWORD* numDevs) = 0;
  virtual LONG Shutdown(HLINEAPP lineApp) = 0;
  virtual LONG NegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceID, DWORD lowVersion, DWORD highVersion,
                                   DWORD* apiVersion, LINEEXTENSIONID* extensionID) = 0;
  virtual LONG GetDevCaps(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion,
                          std::span<std::byte> devCaps) = 0;
  virtual LONG Open(HLINEAPP lineApp, DWORD deviceID, HLINE* line, DWORD apiVersion, DWORD extVersion,
                    DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes) = 0;
  virtual LONG Close(HLINE line) = 0;
  virtual LONG SetStatusMessages(HLINE line, DWORD lineStates, DWORD addressStates) = 0;
  virtual LONG GetID(HLINE line, DWORD addressID, HCALL call, DWORD select, std::span<std::byte> deviceID,
                     const String& deviceClass) = 0;
  virtual LONG GetCallInfo(HCALL call, std::span<std::byte> callInfo) = 0;
  virtual LONG SetCallParams(HCALL call, DWORD bearerMode, DWORD minRate, DWORD maxRate) = 0;
  virtual LONG Answer(HCALL call, std::span<const std::byte> userUserInfo) = 0;
  virtual LONG Drop(HCALL call, std::span<const std::byte> userUserInfo) = 0;
  virtual LONG DeallocateCall(HCALL call) = 0;
  virtual LONG GetProviderList(DWORD apiVersion, std::span<std::byte> providerList) = 0;
  virtual LONG GetTranslateCaps(HLINEAPP lineApp, DWORD apiVersion, std::span<std::byte> translateCaps) = 0;
  virtual LONG ConfigDialog(DWORD deviceID, HWND owner, const String& deviceClass) = 0;
  virtual LONG TranslateDialog(HLINEAPP lineApp, DWORD deviceID, DWORD apiVersion, HWND owner,
                               const String& addressIn) = 0;
};

// The current provider (the default simulated one when none was installed).
std::shared_ptr<LineServiceProvider> GetLineServiceProvider();
// Installs `provider` (null: back to a fresh default on the next call) and answers the previous one.
std::shared_ptr<LineServiceProvider> SetLineServiceProvider(std::shared_ptr<LineServiceProvider> provider);

class LineCallbackQueue {
public:
  explicit LineCallbackQueue(LINECALLBACK callback);
  ~LineCallbackQueue();
  LineCallbackQueue(const LineCallbackQueue&) = delete;
  LineCallbackQueue& operator=(const LineCallbackQueue&) = delete;

  void Post(DWORD_PTR device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
            DWORD_PTR param3);
  // Runs `action` from the message loop `ms` milliseconds of the process clock from now (once).
  void Schedule(std::uint32_t ms, std::function<void()> action);

private:
  struct Event {
    DWORD_PTR device;
    DWORD message;
    DWORD_PTR instance;
    DWORD_PTR param1;
    DWORD_PTR param2;
    DWORD_PTR param3;
  };
  void WndProc(TMessage& message);

  LINECALLBACK callback_;
  std::deque<Event> events_;
  std::map<std::uintptr_t, std::function<void()>> scheduled_;
  std::uintptr_t nextTimer_ = 1;
  HWND window_ = nullptr;
};

} // namespace qv
