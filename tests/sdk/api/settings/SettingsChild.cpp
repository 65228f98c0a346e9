// A second process for the settings tests: runs the commands it reads from
// standard input, one a line, through the card library's exports, and
// answers each with one line.
//   open ARGUMENT INDEX      -> the result of OpenCard
//   close INDEX              -> the result of CloseCard
//   settings INDEX           -> the stored settings as the Get exports read
//                               them (-1 where a Get failed)
//   verify INDEX ADDRESS BYTE -> the result of VerifyUserData of one byte
//   relays INDEX             -> video relays 10 and 11, audio relays 0 and 1
//   quit                     -> ends
#include <cstdio>
#include <cstring>

#include "sdk/api/Qm4400ruzplay.h"

namespace {

long Read(int (*get)(uint32_t*, uint32_t), unsigned index) {
  uint32_t value = 0;
  return get(&value, index) ? static_cast<long>(value) : -1;
}

long ReadSub(unsigned selector, unsigned index) {
  uint32_t value = 0;
  return Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(&value, selector, index) ? static_cast<long>(value) : -1;
}

long VideoRelay(unsigned type, unsigned index) {
  uint32_t state = 0;
  return Norvane_Qm4400ruzplay_GetVideoRelayMode(type, &state, index) ? static_cast<long>(state) : -1;
}

long AudioRelay(unsigned relay, unsigned index) {
  uint32_t state = 0;
  return Norvane_Qm4400ruzplay_GetAudioRelayMode(relay, &state, index) ? static_cast<long>(state) : -1;
}

}  // namespace

int main() {
  char line[256];
  setvbuf(stdout, nullptr, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    unsigned argument = 0, index = 0, address = 0, byte = 0;
    if (sscanf(line, "open %i %u", &argument, &index) == 2) {
      printf("%d\n", Norvane_Qm4400ruzplay_OpenCard(argument, index));
    } else if (sscanf(line, "close %u", &index) == 1) {
      printf("%d\n", Norvane_Qm4400ruzplay_CloseCard(index));
    } else if (sscanf(line, "settings %u", &index) == 1) {
      printf("%ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld\n", Read(Norvane_Qm4400ruzplay_GetVideoMode, index),
             Read(Norvane_Qm4400ruzplay_GetSyncSource, index), Read(Norvane_Qm4400ruzplay_GetVideoSource, index),
             Read(Norvane_Qm4400ruzplay_GetAudioSource, index),
             Read(Norvane_Qm4400ruzplay_GetVideoInputLockMode, index),
             Read(Norvane_Qm4400ruzplay_GetVideoInputContrast, index),
             Read(Norvane_Qm4400ruzplay_GetVideoInputBrightness, index),
             Read(Norvane_Qm4400ruzplay_GetVideoInputHue, index),
             Read(Norvane_Qm4400ruzplay_GetVideoInputSaturation, index), ReadSub(0, index), ReadSub(1, index));
    } else if (sscanf(line, "verify %u %u %u", &index, &address, &byte) == 3) {
      const unsigned char data[1] = {static_cast<unsigned char>(byte)};
      printf("%d\n", Norvane_Qm4400ruzplay_VerifyUserData(address, 1, data, index));
    } else if (sscanf(line, "relays %u", &index) == 1) {
      printf("%ld %ld %ld %ld\n", VideoRelay(10, index), VideoRelay(11, index), AudioRelay(0, index),
             AudioRelay(1, index));
    } else if (strncmp(line, "quit", 4) == 0) {
      return 0;
    } else {
      printf("?\n");
    }
    fflush(stdout);
  }
  return 0;
}
