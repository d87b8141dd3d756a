// Feeds arbitrary bytes to the settings-file reader as the whole file, reads every section and key, then writes one
// existing and one new key and reads everything again: a write must change only the key it writes, the written
// value must read back, and the sections must stay as they were (plus the one written). Reads must never throw; a
// write may only refuse with EIniFileException. Any other outcome, or any sanitizer report, is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target ini_file_fuzz
//   build/fuzz/fuzz/ini_file_fuzz -max_total_time=300 fuzz/seeds/ini_file
//
// The seeds are settings files as the config and settings tests write them. The file lives on /dev/shm when there
// is one, where the writer's sync costs nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/config/inifile.h"
#include "platform/rtl/strings.h"

namespace {

using qv::String;

struct Entry {
  String section;
  String key;
  String value;
};

[[noreturn]] void Finding(const char* what, const String& section, const String& key) {
  std::fprintf(stderr, "%s: [%s] %s\n", what, section.c_str(), key.c_str());
  std::abort();
}

const std::string& FilePath() {
  static const std::string path = [] {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = base / ("quorvel-ini-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return (folder / "quorvel.ini").string();
  }();
  return path;
}

const String kMissing = "\x01missing";

std::vector<Entry> Snapshot(const qv::TIniFile& ini) {
  std::vector<Entry> entries;
  for (const String& section : ini.ReadSections()) {
    for (const String& key : ini.ReadSection(section)) {
      const String value = ini.ReadString(section, key, kMissing);
      if (value == kMissing) Finding("a listed key does not read", section, key);
      if (value.size() > 2047) Finding("a value is longer than 2047 characters", section, key);
      entries.push_back({section, key, value});
    }
  }
  return entries;
}

// Writes `value` to section/key and checks that nothing else changed.
void WriteAndCheck(qv::TIniFile& ini, const std::vector<String>& sectionsBefore, const String& section,
                   const String& key, const String& value) {
  const std::vector<Entry> before = Snapshot(ini);
  try {
    ini.WriteString(section, key, value);
  } catch (const qv::EIniFileException&) {
    return; // a name the format cannot hold
  }
  if (ini.ReadString(section, key, kMissing) != value) Finding("the written value does not read back", section, key);
  for (const Entry& entry : before) {
    if (qv::AnsiSameText(entry.section, section) && qv::AnsiSameText(entry.key, key)) continue;
    if (ini.ReadString(entry.section, entry.key, kMissing) != entry.value) {
      Finding("a write changed another key", entry.section, entry.key);
    }
  }
  std::vector<String> sections = ini.ReadSections();
  bool known = false;
  for (const String& name : sectionsBefore) known |= qv::AnsiSameText(name, section);
  if (!known && !sections.empty() && qv::AnsiSameText(sections.back(), section)) sections.pop_back();
  if (sections.size() < sectionsBefore.size()) Finding("a write lost a section", section, key);
  for (std::size_t i = 0; i < sectionsBefore.size(); ++i) {
    if (!qv::AnsiSameText(sections[i], sectionsBefore[i])) Finding("a write changed the sections", section, key);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << bytes;
  try {
    qv::TIniFile ini(FilePath());
    const std::vector<Entry> entries = Snapshot(ini);
    const std::vector<String> sections = ini.ReadSections();
    // The value: the input's last bytes without line breaks (which a writer turns into blanks).
    String value = bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 24));
    for (char& c : value) {
      if (c == '\r' || c == '\n') c = 'x';
    }
    const String section = entries.empty() ? String("Fuzz") : entries.front().section;
    if (!entries.empty()) WriteAndCheck(ini, sections, section, entries.front().key, value);
    WriteAndCheck(ini, ini.ReadSections(), section, "FuzzNew", value);
  } catch (const qv::EIniFileException&) {
    // The file could not be written (another writer's lock, a full disk): no finding.
  } catch (...) {
    std::fprintf(stderr, "the reader threw\n");
    std::abort();
  }
  return 0;
}
