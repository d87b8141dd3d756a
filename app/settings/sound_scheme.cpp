// The program's sound events in the current user's registry store: the application key, one label per event and
// one ".current" key per event whose default value is the event's wave file.
#include <array>

#include "app/settings/settings.h"
#include "platform/os/os_file_info.h"

namespace qv {

namespace {

constexpr const char* kSchemeKey = "\\AppEvents\\Schemes\\Apps\\Quorvel\\";
constexpr const char* kLabelsKey = "\\AppEvents\\EventLabels\\";
constexpr const char* kProgramName = "Quorvel";

using SoundEvent = TSoundEventEntry;

// In the order of registration.
constexpr std::array<SoundEvent, 14> kSoundEvents{{
    {"QV-0", "0", "qvsnd-0.wav"},
    {"QV-1", "1", "qvsnd-1.wav"},
    {"QV-2", "2", "qvsnd-2.wav"},
    {"QV-3", "3", "qvsnd-3.wav"},
    {"QV-4", "4", "qvsnd-4.wav"},
    {"QV-5", "5", "qvsnd-5.wav"},
    {"QV-6", "6", "qvsnd-6.wav"},
    {"QV-7", "7", "qvsnd-7.wav"},
    {"QV-8", "8", "qvsnd-8.wav"},
    {"QV-9", "9", "qvsnd-9.wav"},
    {"QV-ring", "Incoming Call", "qvsnd-ic.wav"},
    {"QV-OOA", "Out of Area", "qvsnd-o.wav"},
    {"QV-private", "Private Caller", "qvsnd-p.wav"},
    {"QV-error", "CID Error", "qvsnd-e.wav"},
}};

String CurrentKey(const String& event) { return kSchemeKey + event + "\\.current"; }

// The default file name of the event; empty for a name that is none of the program's events.
String DefaultFile(const String& event) {
  for (const SoundEvent& known : kSoundEvents) {
    if (event == known.Name) return known.File;
  }
  return String();
}

// Opens (creating it when missing) a key and sets its default value.
void WriteDefaultValue(TRegistry& registry, const String& key, const String& value) {
  if (!registry.OpenKey(key, true)) throw ERegistryException("Failed to set data for ''");
  registry.WriteString("", value);
  registry.CloseKey();
}

} // namespace

std::span<const TSoundEventEntry> SoundEventEntries() { return kSoundEvents; }

String TSettings::CurrentSoundFile(const String& event) {
  TRegistry registry(environment_.Registry);
  return LoadSoundEvent(registry, event);
}

void TSettings::SaveSoundEvent(const String& event, const String& file) {
  TRegistry registry(environment_.Registry);
  WriteDefaultValue(registry, CurrentKey(event), file);
}

String TSettings::SoundsFolder() const {
  const String& exe = environment_.ExeName;
  const std::size_t slash = exe.rfind('/');
  return (slash == String::npos ? String() : exe.substr(0, slash)) + "/sounds/";
}

void TSettings::LoadSoundFiles() {
  TRegistry registry(environment_.Registry);
  SoundOptions.RingSound = LoadSoundEvent(registry, "QV-ring");
  for (std::size_t digit = 0; digit < SoundOptions.DigitSounds.size(); ++digit) {
    SoundOptions.DigitSounds[digit] = LoadSoundEvent(registry, kSoundEvents[digit].Name);
  }
  SoundOptions.OutOfAreaSound = LoadSoundEvent(registry, "QV-OOA");
  SoundOptions.PrivateSound = LoadSoundEvent(registry, "QV-private");
  SoundOptions.ErrorSound = LoadSoundEvent(registry, "QV-error");
}

String TSettings::LoadSoundEvent(TRegistry& registry, const String& event) {
  const String key = CurrentKey(event);
  if (!registry.KeyExists(key)) RegisterSoundScheme();
  // A key that still cannot be opened has no file; reading on would read whatever key was open before.
  if (!registry.OpenKeyReadOnly(key)) return String();
  String file = registry.ReadString("");
  registry.CloseKey();
  return WithProgramSound(event, file);
}

String TSettings::WithProgramSound(const String& event, const String& file) const {
  const String name = DefaultFile(event);
  const std::size_t slash = file.find_last_of("/\\");
  if (name.empty() || file.substr(slash == String::npos ? 0 : slash + 1) != name || OSFileExists(file)) return file;
  const String folder = environment_.ProgramSounds.empty() ? SoundsFolder() : environment_.ProgramSounds + "/";
  const String own = folder + name;
  return OSFileExists(own) ? own : file;
}

void TSettings::RegisterSoundScheme() {
  TRegistry registry(environment_.Registry);
  WriteDefaultValue(registry, kSchemeKey, kProgramName);
  const String folder = SoundsFolder();
  // Only events without a current file are (re)registered: the files the user chose for the others stay.
  for (const SoundEvent& event : kSoundEvents) {
    const String current = CurrentKey(event.Name);
    if (registry.KeyExists(current)) continue;
    WriteDefaultValue(registry, kLabelsKey + String(event.Name), event.Label);
    WriteDefaultValue(registry, current, folder + event.File);
  }
}

} // namespace qv
