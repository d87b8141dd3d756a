// Program entry. Until the main window exists the program only names itself and exits.
#include <cstdio>

int main() {
  std::printf("Quorvel %s\n", QUORVEL_VERSION);
  return 0;
}
