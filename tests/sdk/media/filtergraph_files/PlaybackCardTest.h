// A test suite that owns card 0 of the simulated card for its whole run
// (opening and closing it take long), with media-file playback on, no
// overlay, and the card's manual clock.
#pragma once

#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"

namespace qmfiles_test {

class PlaybackCardTest : public qmdshow_test::DShowTest {
 public:
  static void SetUpTestSuite() {
    card_ = new qmfilters_test::OwnerCard;
    opened_ = card_->Open() &&
              Norvane_Qm4400ruzplay_EnableMediaFilePlayback(qmfilters_test::OwnerCard::kCard) == 1 &&
              Norvane_Qm4400ruzplay_DisableCgOverlay(qmfilters_test::OwnerCard::kCard) == 1;
    clock_ = new qmfilters_test::CardClock(*card_);
  }
  static void TearDownTestSuite() {
    delete clock_;
    delete card_;
    clock_ = nullptr;
    card_ = nullptr;
  }

 protected:
  void SetUp() override { ASSERT_TRUE(opened_) << "card 0 opens as its owner, for media-file playback"; }

  static inline qmfilters_test::OwnerCard* card_ = nullptr;
  static inline qmfilters_test::CardClock* clock_ = nullptr;
  static inline bool opened_ = false;
};

}  // namespace qmfiles_test
