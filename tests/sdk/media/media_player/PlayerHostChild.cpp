// A host program of the card library that owns card 0 of the simulated card
// (in the namespace and registry store its parent gives it) through the
// exported functions, and closes it again. Its parent runs copies of it under
// other file names.
#include "tests/filters/common/OwnerCard.h"

TEST(PlayerHost, OpensAndClosesItsCard) {
  qmfilters_test::OwnerCard card;
  ASSERT_TRUE(card.Open());
  card.Step();
}
