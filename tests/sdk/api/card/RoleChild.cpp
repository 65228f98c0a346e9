// A process that takes a role on a card for the role recovery tests: runs the
// commands it reads from standard input, one a line, through the card
// library's exports, and answers each with one line. The tests kill it at
// any point.
//   open ARGUMENT INDEX -> the result of OpenCard
//   draw COUNT INDEX    -> draws COUNT overlay pictures, each handed over
//                          with CgUpdateOneFrame; the number handed over
//   close INDEX         -> the result of CloseCard
//   quit                -> ends normally
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdk/api/Qm4400ruzplay.h"

namespace {

constexpr unsigned kWidth = 720;
constexpr unsigned kHeight = 576;

// Draws a band that moves with the picture number, then hands the picture over.
int Draw(unsigned count, unsigned index) {
  int handed = 0;
  for (unsigned n = 0; n < count; ++n) {
    void* address = nullptr;
    if (!Norvane_Qm4400ruzplay_CgGetBufferAddress(&address, index) || !address) break;
    auto* pixels = static_cast<uint32_t*>(address);
    memset(pixels, 0, static_cast<size_t>(kWidth) * kHeight * 4);
    const unsigned top = (n * 8) % (kHeight - 32);
    for (unsigned row = top; row < top + 32; ++row)
      for (unsigned col = 0; col < kWidth; ++col) pixels[row * kWidth + col] = 0xFF00FF00u;
    if (!Norvane_Qm4400ruzplay_CgUpdateOneFrame(index)) break;
    ++handed;
  }
  return handed;
}

}  // namespace

int main() {
  char line[256];
  setvbuf(stdout, nullptr, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    unsigned argument = 0, index = 0, count = 0;
    if (sscanf(line, "open %i %u", &argument, &index) == 2) {
      printf("%d\n", Norvane_Qm4400ruzplay_OpenCard(argument, index));
    } else if (sscanf(line, "draw %u %u", &count, &index) == 2) {
      printf("%d\n", Draw(count, index));
    } else if (sscanf(line, "close %u", &index) == 1) {
      printf("%d\n", Norvane_Qm4400ruzplay_CloseCard(index));
    } else if (strncmp(line, "quit", 4) == 0) {
      return 0;
    } else {
      printf("?\n");
    }
    fflush(stdout);
  }
  return 0;
}
