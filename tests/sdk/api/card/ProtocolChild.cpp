// A second process for the card protocol tests: runs the commands it reads
// from standard input, one a line, through the card library's exports, and
// answers each with one line.
//   open ARGUMENT INDEX   -> the result of OpenCard
//   close INDEX           -> the result of CloseCard
//   hold-mutex            -> takes the system-wide card mutex and keeps it
//   die                   -> ends at once, closing nothing
//   quit                  -> ends normally
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/Windows.h"
#include "sdk/api/Qm4400ruzplay.h"

int main() {
  char line[256];
  setvbuf(stdout, nullptr, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    unsigned argument = 0, index = 0;
    if (sscanf(line, "open %i %u", &argument, &index) == 2) {
      printf("%d\n", Norvane_Qm4400ruzplay_OpenCard(argument, index));
    } else if (sscanf(line, "close %u", &index) == 1) {
      printf("%d\n", Norvane_Qm4400ruzplay_CloseCard(index));
    } else if (strncmp(line, "hold-mutex", 10) == 0) {
      HANDLE mutex = CreateMutex(nullptr, FALSE, L"NorvaneQm4400ruzplayCardBoardInfMutex");
      printf("%d\n", mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? 1 : 0);
    } else if (strncmp(line, "die", 3) == 0) {
      _exit(3);
    } else if (strncmp(line, "quit", 4) == 0) {
      return 0;
    } else {
      printf("?\n");
    }
    fflush(stdout);
  }
  return 0;
}
