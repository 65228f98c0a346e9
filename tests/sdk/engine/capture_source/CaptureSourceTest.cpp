// Switching the video source between the card's input and a capture device
// of the media-file player, on an owner of the simulated card (mode 1) whose
// player is the recording stand-in of PlayerDouble.h: what reaches the
// player, the capture channel of the card, the frame queues and the input
// size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/engine/common/PlayerDouble.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("capturesource");

constexpr int kCard = 0;
constexpr DWORD kDevice = 0x80000000u;

using playerdouble::Call;

// What the player's device graph answers when it starts or shows its properties.
void SetDeviceResult(int result) {
  playerdouble::SetResult("StartDeviceGraph", result);
  playerdouble::SetResult("ShowDeviceProperties", result);
}

// The card stores captured pictures while block 0 bit 2 is set.
int VideoCaptureEnabled() { return static_cast<int>((qmcard::ReadFpgaRegister(kCard, 16) >> 2) & 1); }

class CaptureSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::model::PreparedEeprom eeprom;
    eeprom.videoMode = 1;
    // The stored video source, which the open selects: input 0 of decoder 0.
    qmcard::model::EepromImage image = qmcard::model::PreparedEepromImage(eeprom);
    image[58] = 0;
    qmcard::SetEepromImage(kCard, image);
    qmcard::SetBoardId(kCard, 0x5100);
    // The clock stands: no frame moves while the queues are looked at.
    qmcard::UseManualClock(kCard, true);
    qmcard::SetManualTime(kCard, 1000000);
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    // The capture thread has taken what the card stored during the open.
    qmtest::WaitFor([] { return qmcard::GetFrameRing(kCard, qmcard::FrameRing::kVideoCapture).used == 0; });
    playerdouble::TakeCalls();
    SetDeviceResult(1);
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
  }

  // Moves frames from a free queue to its ready queue.
  static void Queue(CKvQueue<MediaFrame>& freeQueue, CKvQueue<MediaFrame>& readyQueue, int frames) {
    for (int i = 0; i < frames; ++i) {
      MediaFrame f{};
      ASSERT_EQ(freeQueue.Get(&f, 0), 1);
      ASSERT_EQ(readyQueue.Push(f), 1);
    }
  }
  FrameSize Input() {
    EnterCriticalSection(&engine_->m_csRender);
    const FrameSize size = engine_->m_InputSize;
    LeaveCriticalSection(&engine_->m_csRender);
    return size;
  }
  DWORD Source() { return static_cast<DWORD>(engine_->CurrentVideoSource()); }

  CQm4400ruzplayMainFunc* engine_ = nullptr;
};

TEST_F(CaptureSourceTest, ToACaptureDeviceAndBackToTheCardsInput) {
  ASSERT_EQ(VideoCaptureEnabled(), 1);
  ASSERT_EQ(Source(), 0u);
  EXPECT_EQ(engine_->ShowVideoSourceProperties(), 0) << "the card's input has no property pages";

  // To a 720p device: the card's capture stops, the start reference is the
  // next field time, the auxiliary queues are flushed.
  Queue(engine_->m_qAuxVideoFree, engine_->m_qAuxVideoReady, 3);
  LONGLONG nextField = 0;
  ASSERT_EQ(engine_->GetNextFieldTime(0, &nextField), 1);
  EXPECT_EQ(engine_->SwitchVideoSource(kDevice | 0x15, CString(L"USB Camera")), 1);
  EXPECT_EQ(VideoCaptureEnabled(), 0);
  EXPECT_EQ(engine_->m_qAuxVideoReady.GetCount(), 0);
  EXPECT_EQ(engine_->m_qAuxVideoFree.GetCount(), 8);
  std::vector<Call> calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "SetStartReference");
  EXPECT_EQ(calls[0].Arg(0), nextField);
  EXPECT_EQ(calls[1].operation, "StartDeviceGraph");
  EXPECT_EQ(calls[1].name, L"USB Camera");
  EXPECT_EQ(calls[1].Arg(0), 1280);
  EXPECT_EQ(calls[1].Arg(1), 720);
  EXPECT_EQ(Source(), kDevice | 0x15);
  EXPECT_EQ(Input().nWidth, 1280);
  EXPECT_EQ(Input().nHeight, 720);
  EXPECT_EQ(engine_->ShowVideoSourceProperties(), 1);
  ASSERT_EQ(playerdouble::TakeCalls().size(), 1u);
  EXPECT_EQ(engine_->SwitchVideoSource(kDevice | 0x15, CString(L"USB Camera")), 1) << "the same source";
  EXPECT_TRUE(playerdouble::TakeCalls().empty());

  // To a 1080 device whose graph does not start: the answer is the player's.
  SetDeviceResult(0);
  EXPECT_EQ(engine_->SwitchVideoSource(kDevice | 0x06, CString(L"HD Grabber")), 0);
  calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, L"HD Grabber");
  EXPECT_EQ(calls[1].Arg(0), 1920);
  EXPECT_EQ(calls[1].Arg(1), 1080);
  EXPECT_EQ(Input().nWidth, 1920);
  SetDeviceResult(1);
  // A device of another kind keeps the input size.
  EXPECT_EQ(engine_->SwitchVideoSource(kDevice | 0x02, CString(L"SD Grabber")), 1);
  calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Arg(0), 1920);
  EXPECT_EQ(calls[1].Arg(1), 1080);
  EXPECT_EQ(engine_->ShowVideoSourceProperties(), 0);

  // Back to input 0 with captured frames still queued: the device graph
  // stops, every queued frame is back on its free queue, the card captures
  // again at 720 x 576.
  Queue(engine_->m_qCapturedVideoFree, engine_->m_qCapturedVideoReady, 5);
  EXPECT_EQ(engine_->SwitchVideoSource(0, CString()), 1);
  calls = playerdouble::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "StopDeviceGraph");
  EXPECT_EQ(engine_->m_qCapturedVideoReady.GetCount(), 0);
  EXPECT_EQ(engine_->m_qCapturedVideoFree.GetCount(), 8);
  EXPECT_EQ(VideoCaptureEnabled(), 1);
  EXPECT_EQ(Source(), 0u);
  EXPECT_EQ(Input().nWidth, 720);
  EXPECT_EQ(Input().nHeight, 576);

  // Between two card inputs nothing changes.
  EXPECT_EQ(engine_->SwitchVideoSource(3, CString()), 1);
  EXPECT_EQ(Source(), 0u);
  EXPECT_TRUE(playerdouble::TakeCalls().empty());
  EXPECT_EQ(VideoCaptureEnabled(), 1);
}

}  // namespace
