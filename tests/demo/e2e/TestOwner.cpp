// A card owner for the demonstration program's end-to-end tests: opens one
// simulated card (index from QM_OWNER_CARD, default 0) in open mode 1 and
// holds it, showing a known background picture without captured or media
// pictures, so that the card's output is that background with the overlay
// blended over it. The test may stop the process (SIGSTOP) to make its
// overlay hand-overs block. Commands, one a line on standard input, each
// answered with one line:
//   clients -> "clients=<n> opens=<n>": the overlay clients and the opens
//              that the card's shared section counts
//   quit    -> closes the card, "close=<result>", and ends
// The first line it writes is "open=<result> pid=<pid>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/api/BaseCard.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "tests/demo/e2e/OwnerBackground.h"

namespace {

bool SetUpOutput(uint32_t card) {
  const std::vector<uint8_t> background = cgdemo_e2e::OwnerBackground(static_cast<int>(card));
  return Norvane_Qm4400ruzplay_DisableMediaFilePlayback(card) == 1 &&
         Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(card) == 1 &&
         Norvane_Qm4400ruzplay_MediaSetBackgroundPicture(background.data(), card) == 1 &&
         Norvane_Qm4400ruzplay_EnableCgOverlay(card) == 1;
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* index = getenv("QM_OWNER_CARD");
  const uint32_t card = index ? static_cast<uint32_t>(atoi(index)) : 0;
  int opened = Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, card);
  if (opened == 1 && !SetUpOutput(card)) {
    fprintf(stderr, "test owner: card %u opened, but its output could not be set up\n", card);
    Norvane_Qm4400ruzplay_CloseCard(card);
    opened = 0;
  }
  printf("open=%d pid=%d\n", opened, static_cast<int>(getpid()));
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    if (strncmp(line, "clients", 7) == 0) {
      const CQm4400ruzplayCard* object = opened == 1 ? qm::api::FindCard(card) : nullptr;
      const CardSharedSection* section = object ? object->GetSection() : nullptr;
      if (!section) {
        printf("clients=-1 opens=-1\n");
        continue;
      }
      printf("clients=%u opens=%u\n", __atomic_load_n(&section->nClientCount, __ATOMIC_ACQUIRE),
             __atomic_load_n(&section->nOpenCount, __ATOMIC_ACQUIRE));
    } else if (strncmp(line, "quit", 4) == 0) {
      printf("close=%d\n", opened == 1 ? Norvane_Qm4400ruzplay_CloseCard(card) : 0);
      return 0;
    } else {
      printf("?\n");
    }
  }
  // The test went away: the card is closed all the same.
  if (opened == 1) Norvane_Qm4400ruzplay_CloseCard(card);
  return 0;
}
