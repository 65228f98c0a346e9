// Prepares one card of this program's simulated cards for an owner: a fresh
// set of cards, an EEPROM prepared for the video mode, board 0x5100 and the
// card's manual clock standing at the given time.
#pragma once

#include <cstdint>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"

namespace qmtest {

inline bool PrepareOwnerCard(int card, uint64_t ticks, int videoMode = 1) {
  qmcard::RemoveAll();
  if (!qmcard::Attach()) return false;
  qmcard::model::PreparedEeprom eeprom;
  eeprom.videoMode = videoMode;
  qmcard::SetEepromImage(card, qmcard::model::PreparedEepromImage(eeprom));
  qmcard::SetBoardId(card, 0x5100);
  qmcard::UseManualClock(card, true);
  qmcard::SetManualTime(card, ticks);
  return true;
}

}  // namespace qmtest
