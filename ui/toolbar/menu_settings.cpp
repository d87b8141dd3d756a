/*
 * Answers how long a submenu waits before it opens and whether a menu sound event has a file to
 * play. The delay comes from the system query, or else from a cached registry reading, and is then
 * clamped at zero. Both sound functions share one registry lookup, in which an empty string stands
 * for no sound.
 */
#include "ui/toolbar/menu_settings.h"

#include <charconv>
#include <optional>

#include "platform/sound/play_sound.h"
#include "platform/winsys/system_settings.h"

namespace qv {

namespace {

// The value is read into a buffer of this many bytes, its terminating NUL included.
constexpr std::size_t kDelayBufferSize = 32;

} // namespace

int ReadMenuShowDelay(TRegistry& registry) {
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly("\\Control Panel\\Desktop")) return kDefaultMenuShowDelay;
  if (!registry.ValueExists("MenuShowDelay")) return kDefaultMenuShowDelay;
  if (registry.GetDataType("MenuShowDelay") != TRegDataType::rdString) return 0;
  const String text = registry.ReadString("MenuShowDelay");
  // One byte of the buffer belongs to the NUL, so 31 characters pass and 32 give 0.
  if (text.size() >= kDelayBufferSize) return 0;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits an int: "400" passes, "400 ms" and " 400" give 0. A
  // negative number passes here and is clamped by GetMenuShowDelay.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

int GetMenuShowDelay() {
  int delay = 0;
  if (!SystemParametersInfo(SPI_GETMENUSHOWDELAY, 0, &delay, 0)) {
    // Filled at the first failed query; later failures reuse it even if the registry has changed
    // since.
    static const int fromRegistry = [] {
      TRegistry registry;
      return ReadMenuShowDelay(registry);
    }();
    delay = fromRegistry;
  }
  return delay < 0 ? 0 : delay;
}

namespace {

// The scheme's file of the sound event `alias`; empty when it has none.
String SchemeSoundFile(const String& alias) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly("\\AppEvents\\Schemes\\Apps\\.Default\\" + alias + "\\.Current")) return {};
  const TRegDataType type = registry.GetDataType("");
  if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString) return {};
  return registry.ReadString("");
}

} // namespace

bool NeedToPlaySound(const String& alias) { return !SchemeSoundFile(alias).empty(); }

bool PlayMenuSound(const String& alias) {
  const String file = SchemeSoundFile(alias);
  return !file.empty() && PlaySound(file, SND_ASYNC | SND_FILENAME | SND_NODEFAULT | SND_NOSTOP);
}

} // namespace qv
