// The recorder of a graphics client (open mode 2): no write-to-card thread
// runs in a client, so no frame ever reaches its recorder. Its start of a
// recording of the captured stream or the output is refused, and the
// application's frame calls then answer at once instead of waiting for
// frames that never come. Another process owns the card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("recorderclient");

constexpr int kCard = 0;

class Owner : public qmtest::ChildProcess {
 public:
  Owner() : ChildProcess(QM_ENGINE_CHILD) {}
};

TEST(RecorderClient, RefusesToStartAndItsFrameCallsDoNotWait) {
  ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, 1000000));
  Owner owner;
  ASSERT_EQ(owner.Ask("open 1 0"), "1");
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_CLIENT, kCard), 1);
  const RecorderSettings settings = {QM4400RUZPLAY_RECORDER_MODE_APPLICATION, 0, 0, 0, {0, 0, 0}};
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderConfig(QM4400RUZPLAY_RECORDER_TYPE_OUTPUT, 0, 0, &settings, kCard), 1);
  for (uint32_t type : {QM4400RUZPLAY_RECORDER_TYPE_CAPTURED, QM4400RUZPLAY_RECORDER_TYPE_OUTPUT}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStart(type, 0, nullptr, kCard), 0);
  }
  // The calls run on threads of their own: should one wait for a frame,
  // CloseCard below lets it go, and the test ends all the same.
  std::vector<unsigned char> picture(829440), sound(8192);
  auto video = std::async(std::launch::async, [&] {
    MediaFrame frame{};
    frame.pBuffer = picture.data();
    return Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&frame, 0, kCard);
  });
  auto audio = std::async(std::launch::async, [&] {
    MediaFrame frame{};
    frame.pBuffer = sound.data();
    return Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(&frame, 7680, kCard);
  });
  const bool videoAnswered = video.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const bool audioAnswered = audio.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(videoAnswered) << "RecorderGetOneVideoFrame waits for frames that never come";
  EXPECT_TRUE(audioAnswered) << "RecorderGetOneAudioFrame waits for frames that never come";
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  EXPECT_EQ(video.get(), 0);
  EXPECT_EQ(audio.get(), 0);
  EXPECT_EQ(atoi(owner.Ask("close 0").c_str()), 1);
  owner.Ask("quit");
}

}  // namespace
