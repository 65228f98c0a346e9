// The graphics client of the guide's overlay example, a process of its own:
// opens the card given (default 0) as its graphics client, draws an opaque
// white box at 100,100 of 64 x 64, answers "drawn" or "failed" on a line,
// then keeps the card open until its standard input ends, and closes.
// Exits with 0 when every call succeeded.
#include <cstdio>
#include <cstdlib>

#include "sdk/api/Qm4400ruzplay.h"
#include "tests/sdk/api/guide/GuideExamples.h"

int main(int argc, char** argv) {
  const uint32_t card = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 0;
  const bool drawn = guide::OpenAsGraphicsClient(card) == 1 && guide::DrawBox(100, 100, 64, 64, 0xFFFFFFFFu, card) == 1;
  std::printf("%s\n", drawn ? "drawn" : "failed");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  const bool closed = Norvane_Qm4400ruzplay_CloseCard(card) == 1;
  return drawn && closed ? 0 : 1;
}
