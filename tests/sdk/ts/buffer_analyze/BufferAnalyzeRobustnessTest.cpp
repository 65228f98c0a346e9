// Randomly corrupted packets (fixed seed, bounded run) through the analyser
// and every feeding operation of the buffer models: no read outside a packet
// or buffer (run under the address and undefined-behaviour sanitizers), and
// the rings stay consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sdk/ts/BufferAnalyzeFrame.h"
#include "tests/sdk/ts/buffer_analyze/AnalyzePackets.h"

namespace {

using analyzetest::Append;
using analyzetest::Bytes;

constexpr uint16_t kPmtPid = 0x100;
constexpr uint16_t kVideoPid = 0x101;

// The order matters for a clean run: the PMT names the PCR PID and the video stream, the PCRs then
// give a rate, and the sequence header comes before the pictures that depend on it.
std::vector<Bytes> BaseStream() {
  std::vector<Bytes> packets;
  uint8_t cc = 0;
  for (const Bytes& p :
       psitest::Packetize(kPmtPid, analyzetest::PmtSection(1, kVideoPid, {{0x02, kVideoPid, {0x11, 0x01, 0xFE}}}), &cc))
    packets.push_back(p);
  // Four PCR packets one second apart with nothing between them, so each interval holds a single
  // packet of 188 bytes.
  for (int i = 0; i < 4; ++i) packets.push_back(analyzetest::PcrPacket(kVideoPid, 27000000ull * (10 + i)));
  Bytes seq = analyzetest::PesHeader(0, 27000000, true);
  Append(&seq, analyzetest::SequenceHeader(analyzetest::SequenceSpec{}));
  Append(&seq, analyzetest::PictureHeader(1, 0x3000));
  Append(&seq, analyzetest::CodingExtension(3, true, false));
  packets.push_back(analyzetest::UnitStartPacket(kVideoPid, seq, 0, 8));
  for (int i = 0; i < 4; ++i) {
    // The time stamps advance by 1,080,000 ticks, 40 ms at 27 MHz or one picture at 25 Hz.
    Bytes pic = analyzetest::PesHeader(0, 27000000ull + 1080000ull * static_cast<unsigned>(i), true);
    Append(&pic, analyzetest::PictureHeader(2 + (i & 1), 0x3000));
    Append(&pic, analyzetest::CodingExtension(i & 1 ? 1 : 3, true, true));
    packets.push_back(analyzetest::UnitStartPacket(kVideoPid, pic, static_cast<uint8_t>(i)));
    packets.push_back(analyzetest::Filler(kVideoPid, static_cast<uint8_t>(i + 1)));
  }
  return packets;
}

TEST(BufferAnalyzeRobustness, CorruptedPacketsThroughAnalyserAndModels) {
  // The output of mt19937 for a given seed is fixed by the C++ standard, so a failing round can be
  // repeated.
  std::mt19937 rng(20261216);
  const std::vector<Bytes> base = BaseStream();
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  // This analyser is never fed. It only lends its rate and clock to the two separate models, so
  // they meet rates that the corrupted stream would hardly produce.
  CBufferAnalyzeFrame owner(kPmtPid, 0, nullptr);
  CVideoBufferAnalyze video(kVideoPid, &owner, 0, nullptr);
  CSystemBufferAnalyze system(kPmtPid, &owner);
  Bytes out(4096);
  const double rates[] = {0.0, 1000.0, 8000000.0, 216000000.0};

  // Corrupted sequence headers print the parameter-change text many times.
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 30000; ++round) {
    Bytes p = base[rng() % base.size()];
    // One packet in eight is pure noise, five in eight get up to eight random bytes, and two in
    // eight stay intact, so that the PMT and the sequence header still get through.
    const int mode = static_cast<int>(rng() % 8);
    if (mode == 0) {
      for (auto& b : p) b = static_cast<uint8_t>(rng());
      // Restores the sync byte, without which the noise would be turned away at the first check.
      p[0] = 0x47;
    } else if (mode < 6) {
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips; ++k) p[rng() % p.size()] = static_cast<uint8_t>(rng());
    }
    const int length = (rng() % 4 == 0) ? 204 : 188;
    // The 204-byte form is padded, so the whole stated length can be read.
    p.resize(static_cast<size_t>(length), 0xFF);
    ASSERT_GE(frame.AnalyzePacket(p.data(), length, 0), 0);

    owner.m_dTransportRate = rates[rng() % 4];
    owner.m_dClockEstimate += 1000.0 * (rng() % 100);
    video.UpdateParameters(p.data(), length, kVideoPid);
    video.StampPictureArrivals(p.data(), length);
    const int chunk = static_cast<int>(rng() % 200);
    // Cuts the payload at a random place so that start codes fall across two calls. When the chunk
    // reaches the length, the second call gets zero bytes.
    video.FeedPayload(p.data(), std::min(chunk, length));
    video.FeedPayload(p.data() + std::min(chunk, length), length - std::min(chunk, length));
    const int start = static_cast<int>(rng() % 188);
    video.FeedElementary(p.data() + start, 188 - start);
    video.TransferToElementary(out.data(), static_cast<int>(rng() % out.size()), length);
    system.Feed(p.data(), length, static_cast<uint16_t>(rng() % 3));
    // Fetched again in each round because a reset inside AnalyzePacket can remove the model.
    if (CVideoBufferAnalyze* model = frame.m_pVideoModel) {
      model->UpdateParameters(p.data(), length, kVideoPid);
      model->FeedPayload(p.data(), length);
    }

    // The cast gives the list one element type; m_eb is of the derived ring class.
    for (CCirBufferAnalyze* ring : {static_cast<CCirBufferAnalyze*>(&video.m_eb), &video.m_mb, &system.m_bsys,
                                     &system.m_tbsys}) {
      ASSERT_GE(ring->GetFill(), 0);
      ASSERT_LE(ring->GetFill(), ring->GetCapacity());
    }
    ASSERT_LE(video.m_arrivalTimes.size(), CVideoBufferAnalyze::kMaxQueuedTimes);
    ASSERT_LE(video.m_decodingTimes.size(), CVideoBufferAnalyze::kMaxQueuedTimes);
    ASSERT_GE(frame.m_dTransportRate, 0.0);
  }
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The messages printed on a parameter change must not contain line breaks.
  EXPECT_EQ(printed.find('\n'), std::string::npos);
  // The run reached the stages behind a learnt sequence header.
  EXPECT_EQ(video.m_params.bKnown, 1);
  EXPECT_GT(video.m_eb.GetFill() + video.m_mb.GetFill(), 0);
  // The clean stream is still analysed afterwards.
  CBufferAnalyzeFrame fresh(kPmtPid, 0, nullptr);
  for (const Bytes& p : base) fresh.AnalyzePacket(p.data(), 188, 0);
  EXPECT_EQ(fresh.m_bPmtParsed, 1);
  EXPECT_NEAR(fresh.m_dTransportRate, 188 * 8.0, 1e-6);  // one packet per second between the PCRs
  EXPECT_NE(fresh.m_pVideoModel, nullptr);
}

}  // namespace
