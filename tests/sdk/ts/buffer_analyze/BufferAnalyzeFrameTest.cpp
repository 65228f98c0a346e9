// The per-program analyser: PMT assembly, the PCR rate measurement, the
// clock estimate and the buffer queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/ts/BufferAnalyzeFrame.h"
#include "tests/common/CommandOutput.h"
#include "tests/sdk/ts/buffer_analyze/AnalyzePackets.h"

namespace {

using analyzetest::Bytes;
using analyzetest::PmtStreamSpec;

// The PMT and the PCR have PIDs of their own, so a test can feed either kind of packet alone and
// see which fields it moves.
constexpr uint16_t kPmtPid = 0x100;
constexpr uint16_t kPcrPid = 0x101;
// Ten seconds on the 27 MHz clock, 270,000,000 ticks, so that a recorded PCR cannot be mistaken
// for the zero of a field that was never set.
constexpr uint64_t kT0 = 27000000ull * 10;

// Splits one PMT section into transport packets. The counter comes in by pointer so that a later
// PMT can go on from the previous one; a jump in it would make the analyser drop the section.
std::vector<Bytes> PmtPackets(const std::vector<PmtStreamSpec>& streams, uint8_t* cc, uint16_t pcrPid = kPcrPid) {
  return psitest::Packetize(kPmtPid, analyzetest::PmtSection(1, pcrPid, streams), cc);
}

class Analyzer : public ::testing::Test {
 protected:
  // Accepts 0 as well as 1, since only a negative result means refused arguments. A fatal
  // assertion here leaves this helper alone, and the calling test runs on.
  void Feed(const Bytes& p, int length = 188) { ASSERT_GE(frame_.AnalyzePacket(p.data(), length, 0), 0); }
  // By default the PMT lists one MPEG-2 video stream on the PCR PID without descriptors. Nothing
  // that depends on the PCR PID works before this has run, and it has to be called again after a
  // reset.
  void FeedPmt(const std::vector<PmtStreamSpec>& streams = {{0x02, kPcrPid, {}}}) {
    for (const Bytes& p : PmtPackets(streams, &cc_)) Feed(p);
    ASSERT_EQ(frame_.m_bPmtParsed, 1);
  }
  // Filler packets until count bytes have been analysed since the last PCR
  // (the closing PCR's packet is counted too).
  void FeedBytes(int64_t count) {
    // The buffer is 204 bytes long, so it can be fed as a 204-byte packet or, using just its
    // front, as a 188-byte one.
    const Bytes filler = analyzetest::Filler(0x200, 0, 204);
    // Each 204-byte packet lowers the remainder modulo 188 by 16. For 1,000,000 the remainder is
    // 28, and 37 long packets (7,548 bytes) leave 992,452 = 5,279 x 188. This works out only for
    // counts divisible by 4, the common divisor of 188 and 204.
    while (count > 188 && count % 188 != 0) {
      Feed(filler, 204);
      count -= 204;
    }
    // Stops one packet early: of the 5,279 short packets in the example 5,278 are sent here, and
    // the closing PCR packet supplies the last 188 bytes.
    while (count > 188) {
      Feed(filler, 188);
      count -= 188;
    }
    // Fails if the count was too small or not divisible by 4, instead of letting the caller
    // measure a rate over a wrong number of bytes.
    ASSERT_EQ(count, 188);
  }

  // The null last argument is the report sink, so no test of this fixture gets reports delivered.
  CBufferAnalyzeFrame frame_{kPmtPid, 7, nullptr};
  // Continuity counter of the next PMT packet, kept across calls so that a repeated PMT follows
  // the first without a gap.
  uint8_t cc_ = 0;
};

TEST_F(Analyzer, StartState) {
  EXPECT_EQ(frame_.m_wPmtPid, kPmtPid);
  // 8192 is one above the largest 13-bit PID, so no packet can match it; it stands for a PID not
  // known yet.
  EXPECT_EQ(frame_.m_wPcrPid, 8192);
  EXPECT_EQ(frame_.m_bLeakFlag, 1);
  EXPECT_EQ(frame_.m_bPmtParsed, 0);
  EXPECT_EQ(frame_.m_dTransportRate, 0.0);
  EXPECT_EQ(frame_.m_pReportSink, nullptr);
  // The system model exists from construction because its PID is the PMT PID already given, while
  // the video model has to wait for the PMT to name a stream.
  ASSERT_NE(frame_.m_pSystemModel, nullptr);
  EXPECT_EQ(frame_.m_pSystemModel->m_wSystemPid, kPmtPid);
  EXPECT_EQ(frame_.m_pSystemModel->m_pOwner, &frame_);
  EXPECT_EQ(frame_.m_pVideoModel, nullptr);
  // Without a PMT PID there is nothing to attach a system model to, so the default constructor
  // leaves the pointer null.
  CBufferAnalyzeFrame plain;
  EXPECT_EQ(plain.m_wPmtPid, 8192);
  EXPECT_EQ(plain.m_pSystemModel, nullptr);
}

TEST_F(Analyzer, TwoPcrsOneSecondApartGiveTheRate) {
  FeedPmt();
  // The first PCR only opens a measurement: it stores the start time and sets the byte count to
  // zero, so its own packet is not counted.
  Feed(analyzetest::PcrPacket(kPcrPid, kT0));
  EXPECT_EQ(frame_.m_dTransportRate, 0.0);
  EXPECT_EQ(frame_.m_dMeasurementStart, static_cast<double>(kT0));
  EXPECT_EQ(frame_.m_llByteCount, 0);
  FeedBytes(1000000);
  // The second PCR closes the measurement and opens the next one. 1,000,000 bytes x 8 over
  // 27,000,000 ticks, one second, give 8,000,000 bit/s.
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 27000000));
  EXPECT_NEAR(frame_.m_dTransportRate, 8000000.0, 1e-6);
  EXPECT_EQ(frame_.m_llByteCount, 0);
  EXPECT_EQ(frame_.m_dMeasurementStart, static_cast<double>(kT0 + 27000000));
  // At a PCR the estimate takes the PCR value itself; the duration of the packet is not added on
  // top.
  EXPECT_EQ(frame_.m_dClockEstimate, static_cast<double>(kT0 + 27000000));
}

// A PCR is a 33-bit base times 300 plus a 9-bit extension. Bit 32 is the top bit of the base,
// 12345 is odd, and 299 needs the ninth extension bit, so losing any of these while unpacking
// changes the result.
TEST_F(Analyzer, PcrExtensionAndTopBaseBitAreRead) {
  FeedPmt();
  // A base with its lowest bit set and an extension above 255.
  const uint64_t pcr = ((1ull << 32) + 12345) * 300 + 299;
  Feed(analyzetest::PcrPacket(kPcrPid, pcr));
  // The value is about 1.29e12, far below 2^53, so a double holds it exactly and plain equality
  // can be used.
  EXPECT_EQ(frame_.m_dClockEstimate, static_cast<double>(pcr));
}

// An equal PCR gives an interval of zero, from which no rate can be derived. It must neither close
// the measurement nor count as time going backwards, which would reset the analyser.
TEST_F(Analyzer, SamePcrAgainMeasuresNothingAndTheNextPcrMeasures) {
  FeedPmt();
  Feed(analyzetest::PcrPacket(kPcrPid, kT0));
  FeedBytes(500000);
  Feed(analyzetest::PcrPacket(kPcrPid, kT0));  // the measurement start again
  EXPECT_EQ(frame_.m_dTransportRate, 0.0);
  EXPECT_EQ(frame_.m_dMeasurementStart, static_cast<double>(kT0));
  // The fillers make 499,812 bytes and the repeated PCR packet adds its own 188; the count is not
  // set to zero here.
  EXPECT_EQ(frame_.m_llByteCount, 500000);
  EXPECT_EQ(frame_.m_bPmtParsed, 1);
  FeedBytes(500000);
  // This interval runs from the first PCR, so both halves of 500,000 bytes count towards it and
  // the rate is again 8,000,000 bit/s.
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 27000000));
  EXPECT_NEAR(frame_.m_dTransportRate, 8000000.0, 1e-6);
}

TEST_F(Analyzer, PcrGoingBackResets) {
  FeedPmt();
  Feed(analyzetest::PcrPacket(kPcrPid, kT0));
  FeedBytes(1000000);
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 27000000));
  ASSERT_GT(frame_.m_dTransportRate, 0.0);
  // Later than the very first PCR but earlier than the current measurement start, which is kT0 +
  // 27,000,000. The comparison is with that start, and a smaller value drops the rate, the clock
  // and the parsed PMT.
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 1000));
  EXPECT_EQ(frame_.m_dTransportRate, 0.0);
  EXPECT_EQ(frame_.m_wPcrPid, 8192);
  EXPECT_EQ(frame_.m_bPmtParsed, 0);
  EXPECT_EQ(frame_.m_dMeasurementStart, 0.0);
  EXPECT_EQ(frame_.m_dClockEstimate, 0.0);
}

TEST_F(Analyzer, DiscontinuityResetsAndThePmtIsAssembledAgain) {
  // The descriptor clears the leak flag, so the test can later tell a flag put back to its default
  // of 1 from one that was never changed.
  FeedPmt({{0x02, kPcrPid, {0x11, 0x01, 0xFE}}});
  ASSERT_NE(frame_.m_pVideoModel, nullptr);
  ASSERT_EQ(frame_.m_bLeakFlag, 0);
  Feed(analyzetest::PcrPacket(kPcrPid, kT0));
  FeedBytes(1000000);
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 27000000));
  ASSERT_GT(frame_.m_dTransportRate, 0.0);
  // The PCR value itself moves forward by 1,000,000 ticks, so nothing but the discontinuity mark
  // can cause the reset.
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 28000000, true));
  EXPECT_EQ(frame_.m_dTransportRate, 0.0);
  EXPECT_EQ(frame_.m_wPcrPid, 8192);
  EXPECT_EQ(frame_.m_bPmtParsed, 0);
  // The reset removes the video model, so a pointer to it taken earlier must not be used after a
  // call to AnalyzePacket.
  EXPECT_EQ(frame_.m_pVideoModel, nullptr);
  EXPECT_EQ(frame_.m_bLeakFlag, 1);
  EXPECT_EQ(frame_.m_llByteCount, 0);
  ASSERT_NE(frame_.m_pSystemModel, nullptr);
  // PCR packets are not looked at until the PMT is back.
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 29000000));
  EXPECT_EQ(frame_.m_dMeasurementStart, 0.0);
  // This PMT has no descriptor, so the new model starts with leak mode 1; a 0 would mean that
  // state from before the reset had survived.
  FeedPmt();
  EXPECT_EQ(frame_.m_wPcrPid, kPcrPid);
  ASSERT_NE(frame_.m_pVideoModel, nullptr);
  EXPECT_EQ(frame_.m_pVideoModel->m_bLeakMode, 1);
}

// Until a PMT names the PCR PID, a packet that carries a PCR is treated like any other: its length
// is counted and its clock value ignored.
TEST_F(Analyzer, OtherPidsBeforeThePmtChangeOnlyTheByteCount) {
  const Bytes pcr = analyzetest::PcrPacket(kPcrPid, kT0);
  const Bytes filler = analyzetest::Filler(0x300);
  for (int i = 0; i < 3; ++i) {
    Feed(pcr);
    Feed(filler, 188);
  }
  Bytes notSync = filler;
  notSync[0] = 0x46;
  // A lost sync byte is not an argument error. The call answers 0 and adds nothing, so the count
  // below stays at the six good packets.
  EXPECT_EQ(frame_.AnalyzePacket(notSync.data(), 188, 0), 0);
  EXPECT_EQ(frame_.m_llByteCount, 6 * 188);
  EXPECT_EQ(frame_.m_dMeasurementStart, 0.0);
  EXPECT_EQ(frame_.m_dClockEstimate, 0.0);
  EXPECT_EQ(frame_.m_dTransportRate, 0.0);
  EXPECT_EQ(frame_.m_wPcrPid, 8192);
  EXPECT_EQ(frame_.m_nSectionFill, 0);
  // -1 means that no counter has been seen. Starting from 0 instead would make a first PMT packet
  // with counter 0 look like a duplicate.
  EXPECT_EQ(frame_.m_nLastCc, -1);
  EXPECT_EQ(frame_.m_bPmtParsed, 0);
  EXPECT_EQ(frame_.GetBufferFill(0, 2, 0), 0);
}

// Between PCRs the clock runs on by length x 8 / rate x 27,000,000. At 8,000,000 bit/s that is
// 5,076 ticks for 188 bytes and 5,508 for 204.
TEST_F(Analyzer, ClockEstimateAdvancesByEachPacketsDuration) {
  FeedPmt();
  Feed(analyzetest::PcrPacket(kPcrPid, kT0));
  FeedBytes(1000000);
  Feed(analyzetest::PcrPacket(kPcrPid, kT0 + 27000000));
  ASSERT_NEAR(frame_.m_dTransportRate, 8000000.0, 1e-6);
  double expected = static_cast<double>(kT0 + 27000000);
  Feed(analyzetest::Filler(0x200), 188);
  expected += 188 * 8 / frame_.m_dTransportRate * 27000000.0;
  EXPECT_DOUBLE_EQ(frame_.m_dClockEstimate, expected);
  Feed(analyzetest::Filler(0x200, 0, 204), 204);
  expected += 204 * 8 / frame_.m_dTransportRate * 27000000.0;
  EXPECT_DOUBLE_EQ(frame_.m_dClockEstimate, expected);
  // A PCR-PID packet without a PCR advances it as well.
  Feed(analyzetest::Filler(kPcrPid), 188);
  expected += 188 * 8 / frame_.m_dTransportRate * 27000000.0;
  EXPECT_DOUBLE_EQ(frame_.m_dClockEstimate, expected);
}

// Only lengths of 188 and 204 pass. The arguments are checked before anything is counted, so a
// refused call leaves the byte count at zero.
TEST_F(Analyzer, BadArgumentsAreRefused) {
  const Bytes p = analyzetest::Filler(kPmtPid);
  EXPECT_EQ(frame_.AnalyzePacket(nullptr, 188, 0), -1);
  EXPECT_EQ(frame_.AnalyzePacket(p.data(), 187, 0), -1);
  EXPECT_EQ(frame_.AnalyzePacket(p.data(), 189, 0), -1);
  EXPECT_EQ(frame_.m_llByteCount, 0);
}

// ---- PMT assembly ------------------------------------------------------------

std::vector<PmtStreamSpec> ManyStreams() {
  // Sized to need three packets: 25 entries of 5 + 12 bytes and one of 5 make 430, and with 12
  // header and 4 CRC bytes the section has 446, carried as 183 + 184 + 79. The video stream comes
  // last, so a parser that stops early never finds it.
  std::vector<PmtStreamSpec> streams;
  for (int i = 0; i < 25; ++i) streams.push_back({0x06, static_cast<uint16_t>(0x300 + i), Bytes(12, 0x20)});
  streams.push_back({0x02, 0x400, {}});
  return streams;
}

TEST_F(Analyzer, PmtOverThreePacketsIsAssembled) {
  const std::vector<Bytes> packets = PmtPackets(ManyStreams(), &cc_);
  ASSERT_EQ(packets.size(), 3u);
  // The results follow the progress: 0 while the section is incomplete and 1 on the packet that
  // completes it.
  EXPECT_EQ(frame_.AssembleSection(packets[0].data()), 0);
  EXPECT_EQ(frame_.AssembleSection(packets[1].data()), 0);
  EXPECT_EQ(frame_.AssembleSection(packets[2].data()), 1);
  const Bytes section = analyzetest::PmtSection(1, kPcrPid, ManyStreams());
  EXPECT_EQ(Bytes(frame_.m_section, frame_.m_section + section.size()), section);
  EXPECT_EQ(frame_.m_nSectionFill, static_cast<int>(section.size()));
  // Through AnalyzePacket: parsed after the third, the video model on its PID.
  CBufferAnalyzeFrame other(kPmtPid, 0, nullptr);
  // A second analyser is needed because frame_ has already taken in these counters and would treat
  // the packets as repeats or gaps.
  ASSERT_EQ(other.AnalyzePacket(packets[0].data(), 188), 1);
  ASSERT_EQ(other.AnalyzePacket(packets[1].data(), 188), 1);
  EXPECT_EQ(other.m_bPmtParsed, 0);
  ASSERT_EQ(other.AnalyzePacket(packets[2].data(), 188), 1);
  EXPECT_EQ(other.m_bPmtParsed, 1);
  EXPECT_EQ(other.m_wPcrPid, kPcrPid);
  ASSERT_NE(other.m_pVideoModel, nullptr);
  EXPECT_EQ(other.m_pVideoModel->m_wPid, 0x400);
}

// A missing packet makes the bytes collected so far useless. The section is dropped, and later
// continuation packets are refused until a packet starts a new one.
TEST_F(Analyzer, CounterGapDropsTheSectionAndAssemblyRestartsAtTheNextUnitStart) {
  std::vector<Bytes> packets = PmtPackets(ManyStreams(), &cc_);
  Bytes gap = packets[1];
  gap[3] = static_cast<uint8_t>((gap[3] & 0xF0) | ((gap[3] + 1) & 0x0F));  // one counter lost before it
  EXPECT_EQ(frame_.AnalyzePacket(packets[0].data(), 188), 1);
  EXPECT_EQ(frame_.AssembleSection(gap.data()), -1);
  EXPECT_EQ(frame_.m_nSectionRemaining, 0);
  Bytes third = packets[2];
  // The counter follows on from the gap packet, so this one fails only because no section is open.
  // AnalyzePacket still answers 1: a failed assembly is not reported through its result.
  third[3] = static_cast<uint8_t>((third[3] & 0xF0) | ((gap[3] + 1) & 0x0F));
  EXPECT_EQ(frame_.AnalyzePacket(third.data(), 188), 1);
  EXPECT_EQ(frame_.m_bPmtParsed, 0);
  // The next repetition, counters on from the last one.
  cc_ = static_cast<uint8_t>((third[3] + 1) & 0x0F);
  for (const Bytes& p : PmtPackets(ManyStreams(), &cc_)) EXPECT_EQ(frame_.AnalyzePacket(p.data(), 188), 1);
  EXPECT_EQ(frame_.m_bPmtParsed, 1);
}

// One packet for a fresh analyser and the AssembleSection result it must give: 1 for a complete
// section, -1 for a refused packet, -3 when the payload would start behind the packet.
struct AssemblyCase {
  const char* name;
  int result;
  Bytes packet;
};

std::vector<AssemblyCase> AssemblyCases() {
  uint8_t cc = 3;
  // Each case but the continuation one alters a copy of this packet. Byte 4 is the pointer field,
  // byte 5 the table id, and bytes 6 and 7 hold the section length.
  const Bytes single = PmtPackets({{0x02, 0x400, {}}}, &cc)[0];
  std::vector<AssemblyCase> cases;
  cases.push_back({"WholeSection", 1, single});
  Bytes p = single;
  p[0] = 0x46;
  cases.push_back({"NoSync", -1, p});
  p = single;
  // The top bit of byte 1 is the transport error indicator.
  p[1] |= 0x80;
  cases.push_back({"TransportError", -1, p});
  p = single;
  p[3] |= 0x40;
  cases.push_back({"Scrambled", -1, p});
  p = single;
  // Bits 5 and 4 of byte 3 are the adaptation field control: 10 means an adaptation field without
  // payload, and the 00 of the next case is a reserved value.
  p[3] = static_cast<uint8_t>((p[3] & 0xCF) | 0x20);
  cases.push_back({"AdaptationOnly", -1, p});
  p = single;
  p[3] = static_cast<uint8_t>(p[3] & 0xCF);
  cases.push_back({"NoAdaptationNoPayload", -1, p});
  p = single;
  // The section would start at 5 + 200 = 205, behind the 188 bytes.
  p[4] = 200;
  cases.push_back({"PointerPastThePacket", -1, p});
  p = single;
  p[6] = 0xB3;
  p[7] = 0xFF;  // section_length 1023 -> 1026 bytes
  cases.push_back({"SectionTooLong", -1, p});
  p = single;
  // The length field does not count the three bytes up to its own end, so 4 means 7 bytes in all,
  // fewer than the fixed part of a PMT.
  p[6] = 0xB0;
  p[7] = 0x04;  // 7 bytes
  cases.push_back({"SectionTooShort", -1, p});
  p = analyzetest::Filler(kPmtPid, 3);
  cases.push_back({"ContinuationWithoutStart", -1, p});
  // Adaptation field filling the packet: no payload byte.
  p = single;
  p[3] = static_cast<uint8_t>(p[3] & 0xBF);
  // The unit start bit is cleared too, so no pointer field is looked for.
  p[1] &= static_cast<uint8_t>(~0x40);
  p[3] = static_cast<uint8_t>((p[3] & 0xCF) | 0x30);
  // 4 header bytes, the length byte and 183 more make 188, so the payload offset equals the packet
  // size. Reading there would pass the end, hence a result of its own.
  p[4] = 183;
  cases.push_back({"PayloadOffsetBeyondThePacket", -3, p});
  return cases;
}

class AssemblyResult : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(AssemblyResult, IsAsStated) {
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  EXPECT_EQ(frame.AssembleSection(GetParam().packet.data()), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssemblyResult, ::testing::ValuesIn(AssemblyCases()),
                         [](const ::testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

TEST_F(Analyzer, DuplicatePacketIsRefusedAndTheFirstPacketWithCounterZeroIsUsed) {
  uint8_t cc = 0;
  const std::vector<Bytes> packets = PmtPackets(ManyStreams(), &cc);
  EXPECT_EQ(frame_.AssembleSection(packets[0].data()), 0);  // counter 0 at start
  // A repeated counter refuses the packet but keeps the open section, unlike a gap, so packets[1]
  // can still continue it on the next line.
  EXPECT_EQ(frame_.AssembleSection(packets[0].data()), -1);
  EXPECT_EQ(frame_.AssembleSection(packets[1].data()), 0);
  EXPECT_EQ(frame_.AssembleSection(packets[1].data()), -1);
  EXPECT_EQ(frame_.AssembleSection(packets[2].data()), 1);
}

TEST_F(Analyzer, SectionEndBeforeTheNextUnitStartsPointerIsKept) {
  // The last part of a section carried in front of the next section's start.
  const Bytes section = analyzetest::PmtSection(1, kPcrPid, ManyStreams());
  Bytes first(188, 0xFF);
  analyzetest::Header(&first, kPmtPid, true, 1, 0);
  first[4] = 0;
  std::copy(section.begin(), section.begin() + 183, first.begin() + 5);
  Bytes second(188, 0xFF);
  analyzetest::Header(&second, kPmtPid, false, 1, 1);
  std::copy(section.begin() + 183, section.begin() + 183 + 184, second.begin() + 4);
  const size_t rest = section.size() - 183 - 184;
  Bytes third(188, 0xFF);
  analyzetest::Header(&third, kPmtPid, true, 1, 2);
  // The pointer field gives the number of bytes in front of the next section, here 446 - 367 = 79.
  // They still belong to the open section and have to be appended before a new one is looked for.
  third[4] = static_cast<uint8_t>(rest);
  std::copy(section.begin() + 367, section.end(), third.begin() + 5);
  EXPECT_EQ(frame_.AssembleSection(first.data()), 0);
  EXPECT_EQ(frame_.AssembleSection(second.data()), 0);
  EXPECT_EQ(frame_.AssembleSection(third.data()), 1);
  EXPECT_EQ(Bytes(frame_.m_section, frame_.m_section + section.size()), section);
}

// ---- PMT parse ------------------------------------------------------------------

struct PmtCase {
  const char* name;
  std::vector<PmtStreamSpec> streams;
  bool video;
  uint16_t videoPid;
  uint8_t leak;
};

class PmtParse : public ::testing::TestWithParam<PmtCase> {};

TEST_P(PmtParse, FindsVideoAndLeakFlag) {
  const PmtCase& c = GetParam();
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  uint8_t cc = 0;
  // The PCR PID 0x1FF is not among the stream PIDs of the cases, so the check below shows that it
  // comes from the PMT's own field.
  for (const Bytes& p : PmtPackets(c.streams, &cc, 0x1FF)) frame.AnalyzePacket(p.data(), 188);
  ASSERT_EQ(frame.m_bPmtParsed, 1);
  EXPECT_EQ(frame.m_wPcrPid, 0x1FF);
  EXPECT_EQ(frame.m_bLeakFlag, c.leak);
  EXPECT_EQ(frame.m_pVideoModel != nullptr, c.video);
  if (frame.m_pVideoModel) {
    EXPECT_EQ(frame.m_pVideoModel->m_wPid, c.videoPid);
    EXPECT_EQ(frame.m_pVideoModel->m_pOwner, &frame);
  }
}

// Tag 0x11 is the STD descriptor with one byte of data, whose lowest bit is the leak valid flag:
// 0xFE clears it and 0xFF sets it.
const Bytes kStdLeakInvalid = {0x11, 0x01, 0xFE};
const Bytes kStdLeakValid = {0x11, 0x01, 0xFF};

// Only stream types 0x01 and 0x02 give a video model, and the first one listed wins. The leak flag
// belongs to the whole program: a descriptor on an audio stream clears it as well, even behind
// another descriptor. One of length zero has no flag byte and leaves the default 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PmtParse,
    ::testing::Values(
        PmtCase{"H264Only", {{0x1B, 0x201, {}}, {0x0F, 0x202, {}}}, false, 0, 1},
        PmtCase{"Mpeg2Video", {{0x1B, 0x201, {}}, {0x02, 0x203, {}}}, true, 0x203, 1},
        PmtCase{"Mpeg1Video", {{0x03, 0x202, {}}, {0x01, 0x204, {}}}, true, 0x204, 1},
        PmtCase{"FirstVideoWins", {{0x02, 0x205, {}}, {0x01, 0x206, {}}}, true, 0x205, 1},
        PmtCase{"StdLeakInvalid", {{0x02, 0x201, kStdLeakInvalid}}, true, 0x201, 0},
        PmtCase{"StdLeakValid", {{0x02, 0x201, kStdLeakValid}}, true, 0x201, 1},
        PmtCase{"StdBehindOtherDescriptor", {{0x03, 0x202, {0x0A, 0x04, 'e', 'n', 'g', 0, 0x11, 0x01, 0x00}}}, false, 0,
                0},
        PmtCase{"StdLengthZeroIgnored", {{0x02, 0x201, {0x11, 0x00}}}, true, 0x201, 1},
        PmtCase{"NoStreams", {}, false, 0, 1}),
    [](const ::testing::TestParamInfo<PmtCase>& info) { return std::string(info.param.name); });

// The streams are handled in PMT order. The model is made at the first video entry with flag 1,
// and the descriptor of the second entry then changes the analyser's flag but not the model
// already made.
TEST(AnalyzerPmt, VideoModelTakesTheLeakFlagSeenSoFar) {
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  uint8_t cc = 0;
  for (const Bytes& p : PmtPackets({{0x02, 0x201, {}}, {0x02, 0x202, kStdLeakInvalid}}, &cc))
    frame.AnalyzePacket(p.data(), 188);
  ASSERT_NE(frame.m_pVideoModel, nullptr);
  EXPECT_EQ(frame.m_pVideoModel->m_bLeakMode, 1);
  EXPECT_EQ(frame.m_bLeakFlag, 0);
}

TEST(AnalyzerPmt, OtherTableOnThePmtPidIsNotParsed) {
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  Bytes section = analyzetest::PmtSection(1, kPcrPid, {{0x02, 0x201, {}}});
  // Replaces the table id of a PMT, 0x02. The foreign section must not block the assembler: the
  // real PMT, sent next with running counters, is parsed.
  section[0] = 0xC0;
  uint8_t cc = 0;
  for (const Bytes& p : psitest::Packetize(kPmtPid, section, &cc)) frame.AnalyzePacket(p.data(), 188);
  EXPECT_EQ(frame.m_bPmtParsed, 0);
  for (const Bytes& p : PmtPackets({{0x02, 0x201, {}}}, &cc)) frame.AnalyzePacket(p.data(), 188);
  EXPECT_EQ(frame.m_bPmtParsed, 1);
}

// ---- Buffer queries ----------------------------------------------------------------

struct QueryCase {
  int buffer, model, index;
  int size;  // after the PMT and a Main@Main sequence header
};

class BufferQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(BufferQuery, AnswersPerBufferAndModel) {
  const QueryCase& c = GetParam();
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  // Before the PMT every valid query answers 0; invalid ones -1.
  const int before = frame.GetBufferSize(c.buffer, c.model, c.index);
  EXPECT_EQ(before, c.size < 0 ? -1 : 0);
  uint8_t cc = 0;
  for (const Bytes& p : PmtPackets({{0x02, 0x201, {}}}, &cc)) frame.AnalyzePacket(p.data(), 188);
  ASSERT_NE(frame.m_pVideoModel, nullptr);
  Bytes payload = analyzetest::PesHeader(27000000);
  analyzetest::Append(&payload, analyzetest::SequenceHeader(analyzetest::SequenceSpec{}));
  const Bytes seq = analyzetest::UnitStartPacket(0x201, payload);
  // The sequence header has to be learnt first, since the sizes of the video buffers expected
  // below depend on profile and level.
  ASSERT_EQ(frame.m_pVideoModel->UpdateParameters(seq.data(), 188, 0x201), 1);
  const Bytes data(100, 0x11);
  // Writes straight into the rings, past the rate-driven transfers, so the fill is exactly 100
  // bytes without any transport rate.
  ASSERT_EQ(frame.m_pVideoModel->m_mb.Write(data.data(), 100), 0);
  ASSERT_EQ(frame.m_pSystemModel->m_bsys.Write(data.data(), 100), 0);
  EXPECT_EQ(frame.GetBufferSize(c.buffer, c.model, c.index), c.size);
  const bool filled = (c.model == 1 && c.buffer == 1) || (c.model == 2 && c.buffer == 3);
  const int fill = c.size < 0 ? -1 : (filled ? 100 : 0);
  EXPECT_EQ(frame.GetBufferFill(c.buffer, c.model, c.index), fill);
  // Fullness passes on the size for -1 and 0, so nothing is divided by zero; otherwise it is fill
  // over nominal size, for example 100 / 10,000 = 0.01.
  const double fullness = c.size <= 0 ? c.size : static_cast<double>(fill) / c.size;
  EXPECT_DOUBLE_EQ(frame.GetBufferFullness(c.buffer, c.model, c.index), fullness);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferQuery,
                         ::testing::Values(QueryCase{0, 1, 0, 512}, QueryCase{1, 1, 0, 10000},
                                           QueryCase{2, 1, 0, 229376}, QueryCase{3, 1, 0, -1},
                                           QueryCase{0, 2, 0, 512}, QueryCase{3, 2, 0, 1536},
                                           QueryCase{1, 2, 0, -1}, QueryCase{2, 2, 0, -1},
                                           QueryCase{0, 0, 0, 0}, QueryCase{3, 0, 5, 0},
                                           QueryCase{1, 0, 0, -1}, QueryCase{0, 3, 0, -1},
                                           QueryCase{0, -1, 0, -1}));

// An H.264 program is parsed but gets no video model. A valid video query then answers 0, while a
// buffer number that does not exist still answers -1.
TEST(AnalyzerQuery, NoVideoModelAnswersZero) {
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  uint8_t cc = 0;
  for (const Bytes& p : PmtPackets({{0x1B, 0x201, {}}}, &cc)) frame.AnalyzePacket(p.data(), 188);
  ASSERT_EQ(frame.m_bPmtParsed, 1);
  EXPECT_EQ(frame.GetBufferSize(1, 1, 0), 0);
  EXPECT_EQ(frame.GetBufferFill(2, 1, 0), 0);
  EXPECT_EQ(frame.GetBufferFullness(0, 1, 0), 0.0);
  EXPECT_EQ(frame.GetBufferSize(4, 1, 0), -1);
}

// Without a sink the slots must keep their zeros, and this holds for the codes -1 and 99 as well.
TEST(AnalyzerReport, NothingIsStoredWithoutASink) {
  CBufferAnalyzeFrame frame(kPmtPid, 0, nullptr);
  frame.Report(0, 1, 600.0);
  frame.Report(4, 5, 1.5);
  frame.Report(-1, 5, 1.5);
  frame.Report(99, 5, 1.5);
  for (const auto& slot : frame.m_reports) {
    EXPECT_EQ(slot.nCode, 0);
    EXPECT_EQ(slot.dValue, 0.0);
  }
}

// ---- A stream written by ffmpeg ---------------------------------------------------

class TempDir {
 public:
  TempDir() {
    char path[] = "/tmp/qm_buffer_analyze_XXXXXX";
    // mkdtemp fills in the X characters in place. If it fails the path stays empty, which the test
    // checks before it builds a file name from it.
    if (mkdtemp(path)) path_ = path;
  }
  ~TempDir() {
    // Runs also when a failed assertion leaves the test early. An empty path is skipped because no
    // directory was made.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(AnalyzerStream, FfmpegMuxRateIsMeasuredWithinTwoPercent) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.path() + "/cbr.ts";
  const int muxRate = 3000000;
  // The fixed mux rate makes ffmpeg pad the stream, so every stretch between two PCRs should
  // measure close to 3,000,000 bit/s. The error output is merged in, to be shown if no file was
  // written.
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 3 -c:v mpeg2video -b:v 1000k "
      "-minrate 1000k -maxrate 1000k -bufsize 1000k -f mpegts -muxrate " +
      std::to_string(muxRate) + " '" + file + "' 2>&1";
  const std::string output = qmtest::CommandOutput(command);
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << output;
  const Bytes ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Three seconds at this rate are about 1,125,000 bytes, so a much shorter file means that the
  // encoder stopped early.
  ASSERT_GT(ts.size(), 188u * 1000);
  ASSERT_EQ(ts.size() % 188, 0u);

  CBufferAnalyzeFrame frame(0x1000, 0, nullptr);  // ffmpeg's first PMT PID
  double lastRate = 0.0;
  int measured = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    ASSERT_GE(frame.AnalyzePacket(ts.data() + at, 188, 0), 0);
    // Counts changes of the rate, so at least one measurement must have happened; the final value
    // alone would not show when it was set.
    if (frame.m_dTransportRate != lastRate) {
      lastRate = frame.m_dTransportRate;
      ++measured;
    }
  }
  ASSERT_EQ(frame.m_bPmtParsed, 1);
  EXPECT_NE(frame.m_pVideoModel, nullptr);
  EXPECT_GT(measured, 0);
  EXPECT_NEAR(frame.m_dTransportRate, muxRate, muxRate * 0.02);
  // The video model learns the stream's parameters from its sequence header.
  CVideoBufferAnalyze* video = frame.m_pVideoModel;
  ASSERT_NE(video, nullptr);
  // A second pass over the file that stops at the first sequence header the model accepts.
  for (size_t at = 0; at + 188 <= ts.size() && !video->m_params.bKnown; at += 188)
    video->UpdateParameters(ts.data() + at, 188, video->m_wPid);
  ASSERT_EQ(video->m_params.bKnown, 1);
  EXPECT_EQ(video->m_params.dFrameRate, 25.0);
  EXPECT_EQ(video->m_params.nProfile, 4);  // Main
  EXPECT_EQ(video->m_params.nLevel, 8);    // Main
  EXPECT_GT(video->m_mb.GetSize(), 0);
}

}  // namespace
