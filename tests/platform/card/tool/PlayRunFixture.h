// The fixture of the long runs of qm_simcard play: a temporary folder of its
// own with the registry store in it, the player's clip made there, and at the
// end every process of the run's card namespace ended and its files removed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "tests/common/SimCardNamespace.h"
#include "tests/platform/card/tool/PlayRuns.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmplay_test {

class PlayRunTest : public ::testing::Test {
 protected:
  explicit PlayRunTest(std::string stem) : stem_(std::move(stem)) {}
  void SetUp() override {
    folder_ = MakeTempFolder(stem_);
    ASSERT_FALSE(folder_.empty());
    setenv("QM_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(KillLeftovers(std::string("QM_SIMCARD_NAMESPACE=") + std::getenv("QM_SIMCARD_NAMESPACE"), 10000)
                    .empty());
    qmcard::RemoveAll();
    RemoveTree(folder_);
  }
  // A clip of the player's end-to-end runs (the frame number in stripes).
  std::string MakeClip(int seconds) {
    const std::string path = folder_ + "/clip" + std::to_string(seconds) + ".mpg";
    const qmplayer_test::ClipKind kind{"clip.mpg", "-c:v mpeg2video -q:v 3 -g 12 -c:a mp2 -b:a 192k -f vob", true, 440,
                                       seconds, false};
    const std::string command = qmplayer_test::ClipCommand(kind, qmplayer_test::ClipLevel(0), path);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  std::string folder_;

 private:
  std::string stem_;
};

}  // namespace qmplay_test
