// The world a scenario of simulated calls runs in: the process-wide parts the telephony object stands on, swapped in
// for the scenario and put back afterwards in the reverse order. The program (with `--simulate` and without),
// the calltrace tool and the notification tests each own one, and make its parts in the program's start-up order:
// the clock, the registry store, the settings, the line provider, then the telephony object.
//
// What a world swaps in it owns: a virtual clock (optional: the program runs on real time without --clock), the
// registry store, the settings object (read again in place when a setting changes, so that a dialog holding it sees
// the change), the installed line provider with the simulated provider a scenario's line commands act on, and the
// telephony object, made anew over a new provider with the same phone book and settings. Close puts back the
// registry store and the line provider and frees the settings and the telephony object (what uses them goes
// first); the destructor closes, then puts back the clock. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/settings/settings.h"
#include "app/telephony/caller_id.h"
#include "app/telephony/open_line.h"
#include "app/telephony/telephony.h"
#include "platform/config/registry_store.h"
#include "platform/rtl/clock.h"
#include "platform/telephony/line_provider.h"
#include "platform/telephony/modem_provider.h"
#include "platform/telephony/simulated_provider.h"

namespace qv {

// Moves the virtual clock by `ms` from one due timer of the window system to the next, serving the message loop at
// each step, so that timers fire in order at the very times they fall due while a quiet stretch takes one step:
// what a host's Advance does when it runs on a virtual clock.
void AdvanceVirtualClock(VirtualClock& clock, std::uint32_t ms);

class TScenarioWorld {
public:
  TScenarioWorld() = default;
  ~TScenarioWorld();
  TScenarioWorld(const TScenarioWorld&) = delete;
  TScenarioWorld& operator=(const TScenarioWorld&) = delete;

  // Every time source reads the virtual clock from now on, until the world goes.
  VirtualClock& UseVirtualClock(TDateTime start, std::optional<std::uint32_t> startTicks = std::nullopt);
  // Null while the world runs on real time.
  VirtualClock* Clock() const { return clock_.get(); }
  // Moves the virtual clock by `ms` as AdvanceVirtualClock does; the world must run on the virtual clock.
  void Advance(std::uint32_t ms);

  // The registry store the settings, the providers and the telephony object use; it is the process's store too.
  void UseRegistry(std::shared_ptr<RegistryStore> registry);
  const std::shared_ptr<RegistryStore>& Registry() const { return registry_; }

  // The settings read from the environment's file.
  TSettings& UseSettings(SettingsEnvironment environment);
  TSettings& Settings() const;
  // Writes SECTION.Key = value to the settings file, reads the settings again into the same object and applies
  // them to the telephony object.
  void WriteSetting(const String& section, const String& key, const String& value);

  // A simulated provider over the registry store, installed as the line provider.
  SimulatedProvider& UseSimulatedProvider();
  // The simulated provider a scenario acts on; throws Exception when the world has none.
  SimulatedProvider& Provider() const;
  // Installs `provider` as the line provider (the simulated one stays the one Provider answers); a telephony
  // object made already is made anew over it.
  void UseLineProvider(std::shared_ptr<LineServiceProvider> provider);
  // The installed provider when it is the modem provider, else null.
  std::shared_ptr<ModemProvider> Modem() const;

  // Makes the telephony object over the registry store and the installed provider: it gets the phone book, then
  // OnTelephonyMade runs, then the settings are applied.
  void StartTelephony();
  // The phone book the telephony object looks numbers up in (null: a stand-in of its own), now and when it is made
  // anew.
  void SetPhoneBook(std::shared_ptr<TPhoneBookLookup> phoneBook);
  // What a host adds to each telephony object the world makes (the program's warning hooks).
  std::function<void(CTelephony&)> OnTelephonyMade;

  // Initialises the line API for `window` when needed and opens the configured line by the main window's rule
  // (open_line.h), with the settings of the world.
  TOpenLineResult OpenConfiguredLine(HWND window, const TOpenLineReport& report);

  // Frees the telephony object and the settings and puts back the line provider and the registry store.
  void Close();

private:
  std::unique_ptr<VirtualClock> clock_;
  std::optional<ScopedClock> scopedClock_;
  std::shared_ptr<RegistryStore> registry_;
  std::optional<std::shared_ptr<RegistryStore>> previousRegistry_;
  std::unique_ptr<TSettings> settings_;
  std::shared_ptr<SimulatedProvider> simulated_;
  std::shared_ptr<LineServiceProvider> provider_;
  std::optional<std::shared_ptr<LineServiceProvider>> previousProvider_;
  std::shared_ptr<TPhoneBookLookup> phoneBook_;
  std::unique_ptr<AppTelephonyScope> telephony_;
};

} // namespace qv
