// Program entry. Until the main window exists the program only names itself and exits.
#include <cstdio>

#include "platform/os/os_format_settings.h"

int main() {
  qv::UseUserFormatSettings();
  std::printf("Quorvel %s\n", QUORVEL_VERSION);
  return 0;
}
