// The transport-stream side of engines opened through the card table on the
// simulated card (this process's encoder and player are the recording
// stand-ins; another process holds the card where a test needs it): the
// board packet length that an owner's reopen takes while the card stays open
// elsewhere, and closes that stop the encoder channel and leave nothing
// behind in every open mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/win/Kernel.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/ThreadCount.h"
#include "tests/sdk/api/card/CardFakes.h"
#include "tests/sdk/engine/common/EncoderDouble.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("tsopscard");

constexpr int kCard = 0;

class Holder : public qmtest::ChildProcess {
 public:
  Holder() : ChildProcess(QM_ENGINE_CHILD) {}
  int Close() { return atoi(Ask("close 0").c_str()); }
};

struct Holdings {
  int threads;
  size_t handles, views;
};
Holdings Hold() { return {qmtest::ThreadCount(), qmwin::OpenHandleCount(), qmwin::MappedViewCount()}; }

CQm4400ruzplayMainFunc* Engine() {
  CQm4400ruzplayCard* card = qm::api::FindCard(kCard);
  return card ? card->m_pMainFunc : nullptr;
}

class TsOpsCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cardtest::ReadSection(kCard).exists) << "card 0 is held by another process";
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::SetEepromImage(kCard, qmcard::model::PreparedEepromImage());
    qmcard::SetBoardId(kCard, 0x5100);
    encoderdouble::Reset();
  }
  void TearDown() override {
    EXPECT_FALSE(cardtest::ReadSection(kCard).exists);
    qmcard::RemoveAll();
  }
  static int PacketBit() { return qmcard::GetEepromImage(kCard)[100] & 1; }
};

TEST_F(TsOpsCardTest, AnOwnerThatReopensWhileTheCardStaysOpenTakesTheStoredPacketLength) {
  Holder holder;
  // A mode without a role: it holds the card, and its first open set 188.
  ASSERT_EQ(holder.Ask("open 3 0"), "1");
  EXPECT_EQ(PacketBit(), 0);
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_EQ(Engine()->m_nPacketLength, 188);
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSetBoardPacketLengh(1, kCard), 1);
  uint32_t option = 9;
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsGetBoardPacketLengh(&option, kCard), 1);
  EXPECT_EQ(option, 1u);
  EXPECT_EQ(PacketBit(), 1);
  EXPECT_EQ(Engine()->m_nPacketLength, 188) << "the engine's length changes at the next open";
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);

  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_EQ(Engine()->m_nPacketLength, 204);
  ASSERT_NE(Engine()->m_pTsDemultiplexer, nullptr);
  ASSERT_NE(Engine()->m_pTsMultiplexer, nullptr);
  EXPECT_EQ(Engine()->m_pTsDemultiplexer->m_nPacketLength, 204);
  EXPECT_EQ(Engine()->m_pTsMultiplexer->m_nPacketLength, 204);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  EXPECT_EQ(holder.Close(), 1);

  // A first open sets 188 back.
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
  EXPECT_EQ(Engine()->m_nPacketLength, 188);
  EXPECT_EQ(PacketBit(), 0);
  option = 9;
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsGetBoardPacketLengh(&option, kCard), 1);
  EXPECT_EQ(option, 0u);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  holder.Ask("quit");
}

TEST_F(TsOpsCardTest, CloseStopsTheEncoderChannelAndLeavesNothingBehindInEveryMode) {
  struct Case {
    const char* what;
    uint32_t argument;
    bool needsOwner;  // another process owns the card
    bool encoder;     // the encoder channel can run
  } cases[] = {
      {"owner", QM4400RUZPLAY_OPEN_OWNER, false, true},
      {"owner and client", QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT, false, true},
      {"owner without hardware", QM4400RUZPLAY_OPEN_OWNER | QM4400RUZPLAY_OPEN_NO_HARDWARE, false, false},
      {"graphics client", QM4400RUZPLAY_OPEN_CLIENT, true, false},
      {"no role", 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holder owner;
    if (c.needsOwner) {
      ASSERT_EQ(owner.Ask("open 1 0"), "1");
    }
    const Holdings before = Hold();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(c.argument, kCard), 1);
    encoderdouble::TakeCalls();
    const CFFmpegEncoderPro* tsEncoder = Engine()->m_pTsEncoder;
    if (c.encoder) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_TsPlaybackEnable(kCard), 1);
      ASSERT_EQ(Engine()->IsEncoderChannelEnabled(), 1);
    } else {
      // Without an encoder channel of its own the forwarders answer 0 and
      // the channel answers as the mode says.
      const int noHardware = (c.argument & QM4400RUZPLAY_OPEN_NO_HARDWARE) != 0;
      EXPECT_EQ(Norvane_Qm4400ruzplay_TsPlaybackEnable(kCard), noHardware);
      EXPECT_EQ(Norvane_Qm4400ruzplay_UdpSendRun(kCard), 0);
    }
    ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    if (c.encoder) {
      // The channel's stages stop before its encoder is released.
      std::vector<std::string> tail;
      for (const encoderdouble::Call& call : encoderdouble::Calls())
        if (call.encoder == tsEncoder &&
            (call.operation == "Stop" || call.operation == "CloseTsOutput" || call.operation == "Release"))
          tail.push_back(call.operation);
      EXPECT_EQ(tail, (std::vector<std::string>{"Stop", "CloseTsOutput", "Release"}));
    }
    // Threads may stay listed for a moment after they end.
    Holdings after = Hold();
    for (int i = 0; i < 200 && after.threads != before.threads; ++i) {
      usleep(10000);
      after = Hold();
    }
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.views, before.views);
    if (c.needsOwner) {
      EXPECT_EQ(owner.Close(), 1);
    }
    owner.Ask("quit");
  }
}

}  // namespace
