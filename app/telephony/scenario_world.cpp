/*
 * Sets up the surroundings a scenario runs in (clock, registry store, settings, line provider,
 * telephony object) and puts back the registry store and provider it displaced on Close. Order
 * counts: the simulated provider and the telephony object get the registry held when they are
 * made, so UseRegistry comes before them, and WriteSetting and OpenConfiguredLine throw until
 * UseSettings has run. A new provider, phone book or written setting reaches a telephony object
 * that already exists; UseSettings alone does not.
 */
#include "app/telephony/scenario_world.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/rtl/exceptions.h"
#include "platform/winsys/message_loop.h"

namespace qv {

void AdvanceVirtualClock(VirtualClock& clock, std::uint32_t ms) {
  const std::int64_t target = clock.MonotonicMs() + ms;
  // The clock is read anew on each pass because a handler may itself move it on. With `ms` 0 the
  // loop is skipped and no messages are processed.
  for (std::int64_t now = clock.MonotonicMs(); now < target; now = clock.MonotonicMs()) {
    // A timer still due after the loop was served (its handler outran it) is met again one millisecond on.
    const std::optional<std::int64_t> due = NextTimerDueMs();
    // From 100 to a target of 150, a timer due at 120 stops the clock at 120, one due at 90 gives
    // 101, and one due at 400 or none gives 150.
    const std::int64_t next = due ? std::clamp(*due, now + 1, target) : target;
    clock.Advance(next - now);
    ProcessMessages();
  }
}

TScenarioWorld::~TScenarioWorld() {
  Close();
  scopedClock_.reset();
}

VirtualClock& TScenarioWorld::UseVirtualClock(TDateTime start, std::optional<std::uint32_t> startTicks) {
  // The scope refers to the old clock, so it must end before `clock_` is replaced.
  scopedClock_.reset();
  clock_ = startTicks ? std::make_unique<VirtualClock>(start, *startTicks) : std::make_unique<VirtualClock>(start);
  scopedClock_.emplace(*clock_);
  return *clock_;
}

void TScenarioWorld::Advance(std::uint32_t ms) {
  if (!clock_) throw EInvalidOperation("the scenario runs on real time");
  AdvanceVirtualClock(*clock_, ms);
}

void TScenarioWorld::UseRegistry(std::shared_ptr<RegistryStore> registry) {
  registry_ = std::move(registry);
  std::shared_ptr<RegistryStore> previous = SetRegistryStore(registry_);
  // Only the first displaced store is kept, so after repeated calls Close still restores the one
  // from before the scenario.
  if (!previousRegistry_) previousRegistry_ = std::move(previous);
}

TSettings& TScenarioWorld::UseSettings(SettingsEnvironment environment) {
  settings_ = std::make_unique<TSettings>(std::move(environment));
  return *settings_;
}

TSettings& TScenarioWorld::Settings() const {
  if (!settings_) throw EInvalidOperation("the scenario's settings are not read yet");
  return *settings_;
}

void TScenarioWorld::WriteSetting(const String& section, const String& key, const String& value) {
  TSettings& settings = Settings();
  settings.IniFile->WriteString(section, key, value);
  settings.Reload();
  if (telephony_) AppTelephony().ApplySettings(settings);
}

SimulatedProvider& TScenarioWorld::UseSimulatedProvider() {
  simulated_ = std::make_shared<SimulatedProvider>(registry_);
  UseLineProvider(simulated_);
  return *simulated_;
}

SimulatedProvider& TScenarioWorld::Provider() const {
  if (!simulated_) throw EInvalidOperation("the line provider is not the simulated one");
  return *simulated_;
}

void TScenarioWorld::UseLineProvider(std::shared_ptr<LineServiceProvider> provider) {
  provider_ = provider;
  std::shared_ptr<LineServiceProvider> previous = SetLineServiceProvider(std::move(provider));
  if (!previousProvider_) previousProvider_ = std::move(previous);
  if (!telephony_) return;
  // The telephony object reads the provider's devices when it is made.
  telephony_.reset();
  StartTelephony();
}

std::shared_ptr<ModemProvider> TScenarioWorld::Modem() const { return std::dynamic_pointer_cast<ModemProvider>(provider_); }

void TScenarioWorld::StartTelephony() {
  // Assignment alone would build the new scope while the old one still lived.
  telephony_.reset();
  telephony_ = std::make_unique<AppTelephonyScope>(registry_);
  CTelephony& telephony = AppTelephony();
  telephony.SetPhoneBook(phoneBook_);
  if (OnTelephonyMade) OnTelephonyMade(telephony);
  if (settings_) telephony.ApplySettings(*settings_);
}

void TScenarioWorld::SetPhoneBook(std::shared_ptr<TPhoneBookLookup> phoneBook) {
  phoneBook_ = std::move(phoneBook);
  if (telephony_) AppTelephony().SetPhoneBook(phoneBook_);
}

TOpenLineResult TScenarioWorld::OpenConfiguredLine(HWND window, const TOpenLineReport& report) {
  CTelephony& telephony = AppTelephony();
  if (!telephony.Initialized()) telephony.InitializeTapi(window, "Quorvel");
  return qv::OpenConfiguredLine(telephony, Settings(), report);
}

void TScenarioWorld::Close() {
  telephony_.reset();
  phoneBook_.reset();
  // The exchange empties the optional, so a second Close, such as the destructor's after an
  // explicit one, restores nothing again.
  if (previousProvider_) SetLineServiceProvider(*std::exchange(previousProvider_, std::nullopt));
  provider_.reset();
  simulated_.reset();
  settings_.reset();
  if (previousRegistry_) SetRegistryStore(*std::exchange(previousRegistry_, std::nullopt));
}

} // namespace qv
