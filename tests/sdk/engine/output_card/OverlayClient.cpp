// A graphics client of card 0 for the output tests: opens the card in mode 2
// and runs the commands it reads from standard input, one a line, answering
// each with one line.
//   draw X Y W H B G R A -> clears the overlay, fills the rectangle with the
//                           pixel and hands the frame over (CgUpdateOneFrame)
//   quit                 -> closes the card and ends
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdk/api/Qm4400ruzplay.h"

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf("%d\n", Norvane_Qm4400ruzplay_OpenCard(2, 0));
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    unsigned x, y, w, h, b, g, r, a;
    if (sscanf(line, "draw %u %u %u %u %u %u %u %u", &x, &y, &w, &h, &b, &g, &r, &a) == 8) {
      void* address = nullptr;
      if (!Norvane_Qm4400ruzplay_CgGetBufferAddress(&address, 0) || !address || x + w > 720 || y + h > 576) {
        printf("0\n");
        continue;
      }
      auto* pixels = static_cast<uint32_t*>(address);
      memset(pixels, 0, 720 * 576 * 4);
      const uint32_t pixel = (a << 24) | (r << 16) | (g << 8) | b;
      for (unsigned row = y; row < y + h; ++row)
        for (unsigned col = x; col < x + w; ++col) pixels[row * 720 + col] = pixel;
      printf("%d\n", Norvane_Qm4400ruzplay_CgUpdateOneFrame(0));
    } else if (strncmp(line, "quit", 4) == 0) {
      printf("%d\n", Norvane_Qm4400ruzplay_CloseCard(0));
      return 0;
    } else {
      printf("?\n");
    }
  }
  return 0;
}
