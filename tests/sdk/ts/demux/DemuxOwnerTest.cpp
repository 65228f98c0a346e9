// The transport-stream input of an owner of the simulated card (mode 1),
// through the exported functions: the engine's open starts the channel with
// analysis on; a stream the reference muxer wrote, played by the card's ASI
// input source, reaches TsCaptureReadPacketsFromBuffer byte for byte in whole
// chunks, the fill count is capped while the real count can be read, the
// whole-stream file holds the stream, and the close leaves no thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/win/Kernel.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("demuxowner");

constexpr int kCard = 0;
constexpr size_t kChunk = CTsProgramEngine::kChunkBytes / 188;

class DemuxOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ticks_ = 1000000;
    ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, ticks_));
    std::thread([] {}).join();  // the runtime's own helpers come before the count
    threadsBefore_ = qmtest::QuietThreadCount();
    ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, demuxtest::ReferenceStream(), 188, 216000000));
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, kCard), 1);
    opened_ = true;
    CQm4400ruzplayMainFunc* engine = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine, nullptr);
    demux_ = engine->m_pTsDemultiplexer;
    ASSERT_NE(demux_, nullptr);
  }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
  }
  // The card's link at 216 Mbit/s for `packets` more packets.
  void Play(size_t packets) {
    played_ += packets;
    ticks_ = 1000000 + static_cast<uint64_t>(played_ * 8 * 188 * 100000.0 / 216000000.0) + 1;
    qmcard::SetManualTime(kCard, ticks_);
  }
  // Reads through the exports into got_ until `want` packets came in all.
  bool ReadUntil(size_t want) {
    return qmtest::WaitFor([&] {
      uint32_t n = 0;
      EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&n, kCard), 1);
      EXPECT_LE(n, 3240u);
      if (n) {
        const size_t at = got_.size();
        got_.resize(at + n * 188);
        if (Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(&got_[at], n, kCard))
          read_ += n;
        else
          got_.resize(at);
      }
      return read_ >= want;
    });
  }
  bool SameAsStream(const std::vector<uint8_t>& bytes) const {
    const std::vector<uint8_t>& stream = demuxtest::ReferenceStream();
    const size_t count = stream.size() / 188;
    for (size_t i = 0; i < bytes.size() / 188; ++i)
      if (memcmp(&bytes[i * 188], &stream[(i % count) * 188], 188) != 0) {
        ADD_FAILURE() << "packet " << i;
        return false;
      }
    return bytes.size() % 188 == 0;
  }

  uint64_t ticks_ = 0;
  size_t played_ = 0;
  size_t read_ = 0;  // packets read in all
  int threadsBefore_ = 0;
  bool opened_ = false;
  CTsDemultiplexer* demux_ = nullptr;
  std::vector<uint8_t> got_;
};

TEST_F(DemuxOwnerTest, TheOpenAnalysesTheInputAndTheReaderGetsTheStreamInWholeChunks) {
  EXPECT_EQ(demux_->m_bAnalyzing, 1) << "the open switches analysis on";
  EXPECT_EQ(demux_->m_nAnalyzeMode, 1);
  EXPECT_EQ(demux_->m_bStopped, 0);
  for (int step = 0; step < 20; ++step) {
    Play(1000);
    ASSERT_TRUE(ReadUntil((played_ - 1) / kChunk * kChunk));
  }
  EXPECT_EQ(got_.size(), (played_ - 1) / kChunk * kChunk * 188);
  EXPECT_TRUE(SameAsStream(got_));
  EXPECT_EQ(demux_->m_pProgramEngine->GetReadRingDrops(), 0u);
  EXPECT_EQ(demux_->m_dwFailedReads.load(), 0u);
}

TEST_F(DemuxOwnerTest, TheFillCountIsCappedWhileTheRealCountCanBeRead) {
  Play(3 * kChunk + 10);
  // Three chunks wait in the read ring; the ring is asked as its reader.
  ASSERT_TRUE(qmtest::WaitFor([&] {
    DWORD filled = 0;
    demux_->m_pReadRing->GetFillCount(&filled, nullptr);
    return filled == 3 * kChunk;
  }));
  uint32_t n = 0;
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&n, kCard), 1);
  EXPECT_EQ(n, 3240u);
  std::vector<uint8_t> bytes(3 * kChunk * 188);
  EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(bytes.data(), 3 * kChunk + 1, kCard), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(bytes.data(), 3 * kChunk, kCard), 1);
  EXPECT_TRUE(SameAsStream(bytes));
}

TEST_F(DemuxOwnerTest, TheWholeStreamFileHoldsTheStreamByteForByte) {
  const std::string path = "/tmp/qm_demux_owner_" + std::to_string(getpid()) + ".ts";
  EXPECT_EQ(Norvane_Qm4400ruzplay_RecorderStartWriteTsFile(L"", kCard), 0);
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStartWriteTsFile(qmwin::FromUtf8(path).c_str(), kCard), 1);
  for (int step = 0; step < 6; ++step) {
    Play(1000);
    ASSERT_TRUE(ReadUntil((played_ - 1) / kChunk * kChunk));
  }
  ASSERT_EQ(Norvane_Qm4400ruzplay_RecorderStopWriteTsFile(kCard), 1);
  const std::vector<uint8_t> file = demuxtest::ReadFile(path);
  unlink(path.c_str());
  EXPECT_EQ(file.size(), got_.size());
  EXPECT_TRUE(file == got_);
  EXPECT_TRUE(SameAsStream(file));
}

// Two seconds of the card's link at 216 Mbit/s with the application
// reading: every packet checked in order, none lost on the way to the reader.
TEST_F(DemuxOwnerTest, TwoSecondsAt216MbitReachTheReaderWithoutAContinuityErrorOrALostPacket) {
  const std::vector<uint8_t> stream = demuxtest::LoopConsistent(demuxtest::ReferenceStream());
  ASSERT_LE(stream.size() / 188, 4096u);
  ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, stream, 188, 216000000));
  const size_t count = stream.size() / 188;
  const size_t total = 287234;  // 2 s of 188-byte packets at 216 Mbit/s
  size_t compared = 0;
  while (played_ < total) {
    Play(std::min<size_t>(1436, total - played_));
    ASSERT_TRUE(ReadUntil((played_ - 1) / kChunk * kChunk)) << got_.size() / 188 << " of " << played_;
    // Compare and let go of what came so far.
    for (size_t i = 0; i < got_.size() / 188; ++i, ++compared)
      ASSERT_EQ(0, memcmp(&got_[i * 188], &stream[(compared % count) * 188], 188)) << "packet " << compared;
    got_.clear();
  }
  EXPECT_EQ(compared, (played_ - 1) / kChunk * kChunk);
  EXPECT_EQ(demux_->m_dwContinuityErrors.load(), 0u);
  EXPECT_EQ(demux_->m_pProgramEngine->GetReadRingDrops(), 0u);
  EXPECT_EQ(qmcard::GetAsiInput(kCard).dropped, 0u);
}

// Stop and start of the capture, and the service-id daemon's
// resynchronisation, bring analysis back; the close ends every thread.
TEST_F(DemuxOwnerTest, CaptureCyclesRestoreAnalysisAndTheCloseLeavesNoThread) {
  ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, demuxtest::CountedStream(0x100, 4096, 188), 188, 216000000));
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureDisable(kCard), 1);
    EXPECT_EQ(demux_->m_bAnalyzing, 0);
    EXPECT_FALSE(demux_->m_pProgramEngine->IsRunning());
    ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureEnable(kCard), 1);
    EXPECT_EQ(demux_->m_bAnalyzing, 1);
    EXPECT_TRUE(demux_->m_pProgramEngine->IsRunning());
    EXPECT_EQ(demux_->DisableCardCapture(), 1);
    EXPECT_EQ(demux_->ResetQueues(), 1);
    EXPECT_EQ(demux_->EnableCardCapture(), 1);
    // The stream goes on from where the card is, each packet the one after
    // the last, none stale.
    got_.clear();
    Play(2 * kChunk + 10);
    ASSERT_TRUE(ReadUntil(read_ + kChunk));
    for (size_t i = 1; i < got_.size() / 188; ++i) {
      const uint8_t* p = &got_[i * 188];
      const uint32_t number = (p[4] << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
      const uint8_t* q = p - 188;
      const uint32_t previous = (q[4] << 24) | (q[5] << 16) | (q[6] << 8) | q[7];
      ASSERT_EQ(number, (previous + 1) % 4096) << i;
    }
  }
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  opened_ = false;
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_);
}

}  // namespace
