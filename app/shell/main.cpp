// Program entry: reads the command line and runs the program.
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/heap_pages.h"
#include "app/shell/program.h"
#include "app/shell/program_home.h"
#include "platform/canvas/text_engine.h"
#include "platform/os/os_format_settings.h"
#include "platform/sound/play_sound.h"

int main(int argc, char** argv) {
  qv::UseLargeHeapPages();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      const qv::TProgramHome home = qv::ResolveProgramHome("", qv::BinaryFolder());
      std::cout << "Quorvel " << QUORVEL_VERSION << "\n"
                << qv::kProgramUsage << "\nWithout --home the settings file, the call log and the phone book are in "
                << home.Folder << (home.Kind == qv::TProgramHomeKind::Portable ? " (a quorvel.ini stands there)" : "")
                << ".\n";
      return 0;
    }
  }
  std::string error;
  const std::optional<qv::TProgramOptions> options = qv::ParseProgramOptions(args, error);
  if (!options) {
    std::cerr << "quorvel: " << error << "\n" << qv::kProgramUsage;
    return 2;
  }
  // Dates and numbers are shown as the user's locale writes them.
  qv::UseUserFormatSettings();
  const int status = qv::RunProgram(*options);
  qv::EndSounds();
  qv::ReleaseTextLibraries();
  return status;
}

// Xlib and fontconfig keep process-lifetime caches that they never free (fontconfig's would go only with a reset
// that aborts while a font lives); LeakSanitizer builds leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\nleak:libfontconfig.so\n"; }
