// The video buffer model: parameters from the sequence header, the feeding
// stages MB and EB, arrival stamps and decoding times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/TransportBufferModels.h"
#include "tests/sdk/ts/buffer_analyze/AnalyzePackets.h"

namespace {

using analyzetest::Append;
using analyzetest::Bytes;
using analyzetest::SequenceSpec;

constexpr uint16_t kVideoPid = 0x101;
// One frame at 25 Hz is 1,080,000 ticks of the 27 MHz clock. The models keep their times in these
// ticks, so the expectations below are built from this constant.
constexpr double kPeriod25 = 27000000.0 / 25.0;

// The sequence header sits right behind the PES header in one unit-start packet, so a single call
// of UpdateParameters or ParseSequenceHeader can see all of it. A nonzero scrambling value marks
// the packet as scrambled.
Bytes SequencePacket(const SequenceSpec& spec, uint16_t pid = kVideoPid, int scrambling = 0) {
  Bytes payload = analyzetest::PesHeader(27000000);
  Append(&payload, analyzetest::SequenceHeader(spec));
  return analyzetest::UnitStartPacket(pid, payload, 0, 0, scrambling);
}

class VideoModel : public ::testing::Test {
 protected:
  // The owner must be declared before the model: the model is given its address, and members are
  // built in declaration order and destroyed in reverse. Tests set the transport rate and the
  // clock estimate on this owner, and the model reads them from there.
  CBufferAnalyzeFrame owner_{0x100, 0, nullptr};
  CVideoBufferAnalyze model_{kVideoPid, &owner_, 1, nullptr};
};

TEST(VideoModelTables, ProfileLevelAndFrameRate) {
  struct Row {
    int profile, level;
    int64_t rmax, vbvMax;
  };
  // Limits are in bits, while the header counts the VBV size in units of 2,048 bytes: 9,781,248 /
  // 8 = 1,222,656 = 597 units. Both outputs become -1 for a pair that is not in the table, so the
  // zeros they start with below must be overwritten. Profile 5 is known at level 8 but not at
  // level 4.
  const Row rows[] = {{4, 4, 80000000, 9781248}, {4, 6, 60000000, 7340032}, {4, 8, 15000000, 1835008},
                      {4, 10, 4000000, 475136},  {5, 8, 15000000, 1835008}, {5, 4, -1, -1},
                      {1, 8, -1, -1},            {4, 5, -1, -1},            {0, 0, -1, -1}};
  for (const Row& r : rows) {
    int64_t rmax = 0, vbvMax = 0;
    CVideoBufferAnalyze::ProfileLevelLimits(r.profile, r.level, &rmax, &vbvMax);
    EXPECT_EQ(rmax, r.rmax) << r.profile << "@" << r.level;
    EXPECT_EQ(vbvMax, r.vbvMax) << r.profile << "@" << r.level;
  }
  // The index is the frame rate code itself. Codes 0 and 9 bound the valid range 1 to 8 and give
  // -1.
  const double rates[] = {-1.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0, -1.0};
  for (int code = 0; code <= 9; ++code) EXPECT_EQ(CVideoBufferAnalyze::FrameRateOfCode(code), rates[code]) << code;
  // 15 is the largest value that the four-bit field can hold.
  EXPECT_EQ(CVideoBufferAnalyze::FrameRateOfCode(15), -1.0);
}

TEST_F(VideoModel, MainAtMainSizesTheBuffers) {
  // Only TB has a size from the start, because its 512 bytes do not depend on the stream. MB has
  // no capacity and the frame period is -1 until a sequence header has been accepted.
  EXPECT_EQ(model_.m_mb.GetCapacity(), 0);
  EXPECT_EQ(model_.m_tb.GetSize(), 512);
  EXPECT_EQ(model_.m_tb.GetCapacity(), 512);
  EXPECT_EQ(model_.m_dFramePeriod, -1.0);
  const Bytes packet = SequencePacket(SequenceSpec{});
  ASSERT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), 1);
  EXPECT_EQ(model_.m_params.nVbvBufferSize, 229376);
  EXPECT_EQ(model_.m_eb.GetSize(), 229376);
  // Both EB and MB get room for three times their nominal size, so GetSize is the model's limit
  // and GetCapacity is what can really be stored.
  EXPECT_EQ(model_.m_eb.GetCapacity(), 3 * 229376);
  // 2,500 + 7,500 + 1,835,008 / 8 - 229,376
  EXPECT_EQ(model_.m_mb.GetSize(), 10000);
  EXPECT_EQ(model_.m_mb.GetCapacity(), 30000);
  EXPECT_DOUBLE_EQ(model_.m_dFramePeriod, kPeriod25);
  // The header carries the bit rate in units of 400 bit/s, so 15,000,000 stands for a field value
  // of 37,500.
  EXPECT_EQ(model_.m_params.llBitRate, 15000000);
  EXPECT_EQ(model_.m_params.nStreamId, 0xE0);
  EXPECT_EQ(model_.m_params.bKnown, 1);
}

// The expected MB size in bytes for one profile, level and VBV value. The EB size needs no field
// of its own because it is always the VBV value times 2,048.
struct SizingCase {
  int profile, level;
  uint32_t vbvValue;
  int mb;
};

class MbSizing : public VideoModel, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(MbSizing, FollowsTheLevel) {
  SequenceSpec spec;
  spec.profile = GetParam().profile;
  spec.level = GetParam().level;
  spec.vbvValue = GetParam().vbvValue;
  const Bytes packet = SequencePacket(spec);
  // Learning succeeds with 1 even in the rows where MB ends up with size 0, so the return value
  // alone does not show that the level was usable.
  ASSERT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), 1);
  EXPECT_EQ(model_.m_mb.GetSize(), GetParam().mb);
  EXPECT_EQ(model_.m_eb.GetSize(), static_cast<int>(GetParam().vbvValue) * 2048);
}

// The two shared terms come from Rmax: Rmax / 750 / 8 and Rmax x 0.004 / 8 bytes. For 80 Mbit/s
// that is 13,333 + 40,000. The two lower levels also add VBVmax minus the stream's own VBV size:
// Simple@Main with 50 units gives 10,000 + 229,376 - 102,400 = 136,976. A value of 200 units is
// 409,600 bytes, above the 229,376 allowed, and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Levels, MbSizing,
    ::testing::Values(SizingCase{4, 4, 597, 13333 + 40000},                     // High: BSoh + BSmux
                      SizingCase{4, 6, 448, 10000 + 30000},                     // High 1440
                      SizingCase{4, 10, 29, 666 + 2000 + 59392 - 29 * 2048},    // Low
                      SizingCase{5, 8, 50, 2500 + 7500 + 229376 - 50 * 2048},   // Simple@Main
                      SizingCase{4, 8, 200, 0},                                  // above the level's VBVmax
                      SizingCase{1, 8, 100, 0}));                                // not in the table

TEST_F(VideoModel, ChangedParametersArePrintedAndIgnored) {
  const Bytes first = SequencePacket(SequenceSpec{});
  ASSERT_EQ(model_.UpdateParameters(first.data(), 188, kVideoPid), 1);
  SequenceSpec changed;
  changed.vbvValue = 100;
  const Bytes second = SequencePacket(changed);
  ::testing::internal::CaptureStdout();
  // The first accepted header wins. A different one returns -3 and leaves the learnt sizes alone,
  // since resizing would disturb buffers that may already hold data.
  const int result = model_.UpdateParameters(second.data(), 188, kVideoPid);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -3);
  // The text is compared exactly and has no line break at its end.
  EXPECT_EQ(printed, "error:bufferinfo changed!");
  EXPECT_EQ(model_.m_params.nVbvBufferSize, 229376);
  EXPECT_EQ(model_.m_mb.GetSize(), 10000);
  // The same header again is silent.
  ::testing::internal::CaptureStdout();
  // The result 0 separates a repeated header from the 1 of a newly learnt one.
  EXPECT_EQ(model_.UpdateParameters(first.data(), 188, kVideoPid), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(VideoModel, UnusableHeadersAreNotLearnt) {
  SequenceSpec badRate;
  // Code 9 has no frame rate, so no frame period could be derived and the header is refused with
  // -2.
  badRate.frameRateCode = 9;
  Bytes packet = SequencePacket(badRate);
  EXPECT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), -2);
  SequenceSpec huge;
  // The extension supplies the bits above the ten of the base value: 255 x 1,024 + 1,023 = 262,143
  // units, or 536,868,864 bytes. The header is refused before EB is allocated, which the capacity
  // of 0 below confirms.
  huge.vbvExtension = 255;
  huge.vbvValue = 1023;
  packet = SequencePacket(huge);
  EXPECT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), -2);
  EXPECT_EQ(model_.m_params.bKnown, 0);
  EXPECT_EQ(model_.m_eb.GetCapacity(), 0);
  // Other PIDs, scrambled packets and short buffers are ignored.
  packet = SequencePacket(SequenceSpec{});
  // Here the packet itself is good and only the PID argument differs. That gives 0, whereas a
  // short or null buffer counts as a caller error and gives -1.
  EXPECT_EQ(model_.UpdateParameters(packet.data(), 188, 0x300), 0);
  packet = SequencePacket(SequenceSpec{}, kVideoPid, 2);
  EXPECT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), 0);
  EXPECT_EQ(model_.UpdateParameters(packet.data(), 187, kVideoPid), -1);
  EXPECT_EQ(model_.UpdateParameters(nullptr, 188, kVideoPid), -1);
  EXPECT_EQ(model_.m_params.bKnown, 0);
}

// One packet and the code that ParseSequenceHeader must return for it. The name also becomes part
// of the test's name, so it must be unique and hold only letters, digits and underscores.
struct HeaderCase {
  const char* name;
  int result;
  Bytes packet;
};

// Clears payload_unit_start_indicator in a copy. The low five bits of the same byte are the top of
// the PID, so they must survive the mask, or the case would fail for its PID instead.
Bytes WithoutUnitStart(Bytes p) {
  p[1] &= static_cast<uint8_t>(~0x40);
  return p;
}

std::vector<HeaderCase> HeaderCases() {
  std::vector<HeaderCase> cases;
  cases.push_back({"Good", 1, SequencePacket(SequenceSpec{})});
  SequenceSpec matrices;
  matrices.intraMatrix = matrices.nonIntraMatrix = true;
  // Both matrices still fit in one packet: of 188 - 4 - 14 = 170 bytes behind the PES header, the
  // sequence header takes 12 + 128 and the extension 10.
  cases.push_back({"BothMatrices", 1, SequencePacket(matrices)});
  cases.push_back({"NoUnitStart", -1, WithoutUnitStart(SequencePacket(SequenceSpec{}))});
  // The parser reports a scrambled packet as 1 with bScrambled set. UpdateParameters is what turns
  // this into 0, so a caller of the parser must look at the flag too.
  cases.push_back({"Scrambled", 1, SequencePacket(SequenceSpec{}, kVideoPid, 3)});
  cases.push_back({"OtherPid", -3, SequencePacket(SequenceSpec{}, 0x222)});
  {
    Bytes payload = analyzetest::PesHeader(27000000, 0, false, 0xC0);  // audio stream_id
    Append(&payload, analyzetest::SequenceHeader(SequenceSpec{}));
    cases.push_back({"AudioStreamId", -1, analyzetest::UnitStartPacket(kVideoPid, payload)});
  }
  {
    Bytes payload = analyzetest::PesHeader(27000000);
    // Byte 8 is PES_header_data_length. With 200 the elementary data would start behind the 188
    // bytes of the packet, and the parser must notice this before it follows the length.
    payload[8] = 200;  // PES header beyond the packet
    cases.push_back({"PesHeaderTooLong", -4, analyzetest::UnitStartPacket(kVideoPid, payload)});
  }
  {
    Bytes payload = analyzetest::PesHeader(27000000);
    Append(&payload, analyzetest::PictureHeader(1, 0x1234));
    cases.push_back({"NoSequenceHeader", -4, analyzetest::UnitStartPacket(kVideoPid, payload)});
  }
  {
    SequenceSpec spec;
    // A picture header stands where the sequence extension should be. This has its own code, -6,
    // apart from the -4 for data that is absent or cut.
    spec.extension = false;
    Bytes payload = analyzetest::PesHeader(27000000);
    Append(&payload, analyzetest::SequenceHeader(spec));
    Append(&payload, analyzetest::PictureHeader(1, 0x1234));
    cases.push_back({"NoExtension", -6, analyzetest::UnitStartPacket(kVideoPid, payload)});
  }
  {
    // The intra matrix runs past the packet end: 60 bytes of adaptation field first.
    SequenceSpec spec;
    spec.intraMatrix = spec.nonIntraMatrix = true;
    Bytes payload = analyzetest::PesHeader(27000000);
    Append(&payload, analyzetest::SequenceHeader(spec));
    // 124 payload bytes remain. The PES header takes 14 and the fixed part of the sequence header
    // 12, which leaves 98 bytes for 128 bytes of matrices.
    cases.push_back({"MatrixCut", -4, analyzetest::UnitStartPacket(kVideoPid, payload, 0, 60)});
  }
  {
    // The sequence extension cut by the end of the packet.
    Bytes payload = analyzetest::PesHeader(27000000);
    Append(&payload, analyzetest::SequenceHeader(SequenceSpec{}));
    // The adaptation field leaves exactly 14 + 12 + 6 payload bytes: the PES header, the whole
    // sequence header and only the first 6 of the extension's 10 bytes.
    cases.push_back({"ExtensionCut", -4, analyzetest::UnitStartPacket(kVideoPid, payload, 0, 188 - 4 - 14 - 12 - 6)});
  }
  return cases;
}

class SequenceHeaderParse : public VideoModel, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(SequenceHeaderParse, GivesItsResultCode) {
  EXPECT_EQ(model_.ParseSequenceHeader(GetParam().packet.data(), 188), GetParam().result);
  if (std::string(GetParam().name) == "Scrambled") {
    EXPECT_EQ(model_.m_header.bScrambled, 1);
  }
  // A scrambled packet also gives 1, but its header fields are not checked, so it is left out
  // here. The remaining cases all use the default profile, level and frame rate.
  if (GetParam().result == 1 && !model_.m_header.bScrambled) {
    EXPECT_EQ(model_.m_header.nProfile, 4);
    EXPECT_EQ(model_.m_header.nLevel, 8);
    EXPECT_EQ(model_.m_header.dFrameRate, 25.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceHeaderParse, ::testing::ValuesIn(HeaderCases()),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(VideoModel, ExtensionFieldsWidenBitRateAndVbvSize) {
  SequenceSpec spec;
  spec.profile = 4;
  spec.level = 4;
  spec.bitRateValue = 5;
  spec.bitRateExtension = 3;
  spec.vbvValue = 7;
  spec.vbvExtension = 1;
  spec.progressive = true;
  spec.lowDelay = true;
  const Bytes packet = SequencePacket(spec);
  // The parser is called directly, so the values land in m_header and nothing is allocated. It
  // also takes a VBV size above the level's limit of 1,222,656 bytes.
  ASSERT_EQ(model_.ParseSequenceHeader(packet.data(), 188), 1);
  // The extension holds the bits above the 18 of the base value: (3 x 262,144 + 5) x 400 =
  // 314,574,800 bit/s. The VBV size works the same way with ten base bits: 1,031 x 2,048 =
  // 2,111,488 bytes.
  EXPECT_EQ(model_.m_header.llBitRate, (3LL * 262144 + 5) * 400);
  EXPECT_EQ(model_.m_header.nVbvBufferSize, (1024 + 7) * 2048);
  EXPECT_EQ(model_.m_header.bProgressiveSequence, 1);
  EXPECT_EQ(model_.m_header.bLowDelay, 1);
}

TEST(VideoModelLeak, DetectLeakModeReadsTheFirstVbvDelay) {
  CVideoBufferAnalyze model(kVideoPid, nullptr, 0, nullptr);
  // Two stray bytes in front make the scan search for the start code instead of finding it at
  // offset 0.
  Bytes es = {0x11, 0x22};
  Append(&es, analyzetest::PictureHeader(1, 0xFFFF));
  // The field ends in the fourth byte after the start code, so 2 + 4 + 4 = 10 bytes are needed and
  // 9 leave the question open. The result 0 means not decided yet, 1 means decided; the answer
  // itself is in m_bLeakMode, which is set only for the value 0xFFFF.
  EXPECT_EQ(model.DetectLeakMode(es.data(), 9), 0);  // vbv_delay not complete
  EXPECT_EQ(model.DetectLeakMode(es.data(), static_cast<int>(es.size())), 1);
  EXPECT_EQ(model.m_bLeakMode, 1);
  CVideoBufferAnalyze other(kVideoPid, nullptr, 0, nullptr);
  const Bytes vbr = analyzetest::PictureHeader(1, 0x1234);
  EXPECT_EQ(other.DetectLeakMode(vbr.data(), static_cast<int>(vbr.size())), 1);
  EXPECT_EQ(other.m_bLeakMode, 0);
  // UpdateParameters decides it once, from the packet.
  CVideoBufferAnalyze fed(kVideoPid, nullptr, 0, nullptr);
  Bytes payload = analyzetest::PesHeader(27000000);
  Append(&payload, analyzetest::PictureHeader(1, 0xFFFF));
  const Bytes packet = analyzetest::UnitStartPacket(kVideoPid, payload);
  // The packet has a picture header but no sequence header, so the leak mode is settled
  // independently of the buffer parameters.
  fed.UpdateParameters(packet.data(), 188, kVideoPid);
  EXPECT_EQ(fed.m_bLeakModeDecided, 1);
  EXPECT_EQ(fed.m_bLeakMode, 1);
}

// ---- Decoding times --------------------------------------------------------

struct TimingCase {
  const char* name;
  bool progressive, lowDelay;
  int previousType;  // the picture that ends (current before the start code)
  int newType;
  int structure;
  bool tff, rff, lastIpRff, toggle;
  double steps;  // in half frame periods
};

class DecodingTimeRule : public VideoModel, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(DecodingTimeRule, AdvancesByItsStep) {
  const TimingCase& c = GetParam();
  // The parameters are written directly, without a header, because the rule depends only on these
  // two flags, the frame period and the picture state.
  model_.m_params.bProgressiveSequence = c.progressive;
  model_.m_params.bLowDelay = c.lowDelay;
  model_.m_dFramePeriod = kPeriod25;
  CVideoBufferAnalyze::PictureState s{};
  s.nCurrentType = c.previousType;
  s.nStructure = c.structure;
  s.bTopFieldFirst = c.tff;
  s.bRepeatFirstField = c.rff;
  s.bLastIpRepeatFirstField = c.lastIpRff;
  s.bFieldToggle = c.toggle;
  const double d = 1000000.0;
  // The new type is an argument while the state still describes the ending picture. The call both
  // returns the time and moves the types on: the old current type becomes the previous one.
  EXPECT_DOUBLE_EQ(model_.NextDecodingTime(&s, c.newType, d), d + c.steps * kPeriod25 / 2);
  EXPECT_EQ(s.nCurrentType, c.newType);
  EXPECT_EQ(s.nPreviousType, c.previousType);
}

// These are the coded values of picture_coding_type and picture_structure, so the same constants
// serve the timing cases and the headers built further down.
constexpr int I = 1, P = 2, B = 3, D = 4, FRAME = 3, FIELD = 1;
INSTANTIATE_TEST_SUITE_P(
    Rules, DecodingTimeRule,
    ::testing::Values(
        // progressive_sequence: B pictures (and low_delay) use their own repeat_first_field
        TimingCase{"ProgBNoRepeat", true, false, B, B, FRAME, true, false, true, false, 2},
        TimingCase{"ProgBRepeatTff", true, false, B, B, FRAME, true, true, false, false, 6},
        TimingCase{"ProgBRepeatBff", true, false, B, B, FRAME, false, true, false, false, 4},
        TimingCase{"ProgLowDelayRepeat", true, true, B, P, FRAME, true, true, false, false, 6},
        // ... I and P pictures the last I or P value (the ending B picture's rff is no I/P value)
        TimingCase{"ProgPUsesLastIp", true, false, B, P, FRAME, true, true, false, false, 2},
        TimingCase{"ProgPLastIpRepeat", true, false, B, P, FRAME, true, false, true, false, 6},
        // the ending I picture's repeat_first_field becomes the last I or P value
        TimingCase{"ProgPAfterRepeatedI", true, false, I, P, FRAME, false, true, false, false, 4},
        // interlaced, low_delay
        TimingCase{"LowDelayFrame", false, true, P, P, FRAME, false, true, true, false, 2},
        TimingCase{"LowDelayField", false, true, P, P, FIELD, false, false, false, false, 1},
        // interlaced, not low_delay
        TimingCase{"FrameB", false, false, B, B, FRAME, false, false, false, false, 2},
        TimingCase{"FrameBRepeat", false, false, B, B, FRAME, true, true, false, false, 3},
        TimingCase{"FieldB", false, false, B, B, FIELD, false, true, false, false, 1},
        TimingCase{"FrameI", false, false, B, I, FRAME, false, false, false, false, 2},
        TimingCase{"FrameILastIpRepeat", false, false, B, I, FRAME, false, false, true, false, 3},
        TimingCase{"FieldPToggleRepeat", false, false, B, P, FIELD, false, false, true, true, 2},
        TimingCase{"FieldPNoToggle", false, false, B, P, FIELD, false, false, true, false, 1},
        TimingCase{"DPicture", false, false, B, D, FRAME, false, true, true, false, 2}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// A PES stream of the given pictures (each with its coding extension) behind
// a sequence of known parameters.
class ElementaryFeed : public VideoModel {
 protected:
  // ASSERT_EQ needs a function returning void, and its failure leaves only this helper, not the
  // calling test.
  void Learn(const SequenceSpec& spec) {
    const Bytes packet = SequencePacket(spec);
    ASSERT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), 1);
  }
  // The filler 0x55 can never form a start code, so the only start codes in a picture are those of
  // its two headers. The vbv_delay 0x2000 is not the 0xFFFF that would select leak mode.
  static Bytes Picture(int type, int structure, bool tff, bool rff, size_t dataBytes = 100) {
    Bytes b = analyzetest::PictureHeader(type, 0x2000);
    Append(&b, analyzetest::CodingExtension(structure, tff, rff));
    b.insert(b.end(), dataBytes, 0x55);
    return b;
  }
};

// B pictures in a progressive sequence with both field flags set advance by 6 half periods, that
// is 3,240,000 ticks. Only the first has a DTS, so the later times must come from the rule.
TEST_F(ElementaryFeed, RepeatedFieldBPicturesStepThreeFramePeriods) {
  SequenceSpec spec;
  spec.progressive = true;
  Learn(spec);
  Bytes es = analyzetest::PesHeader(0, 27000000, true);  // DTS 1 s for the first picture
  for (int i = 0; i < 6; ++i) Append(&es, Picture(B, FRAME, true, true));
  // A picture is complete only when the next start code arrives. This seventh header closes the
  // sixth picture, and its own bytes are not yet counted in EB.
  Append(&es, analyzetest::PictureHeader(B, 0x2000));  // ends the sixth picture
  ASSERT_EQ(model_.FeedElementary(es.data(), static_cast<int>(es.size())), 1);
  // The first mark is the picture before the first (none yet: -1).
  ASSERT_EQ(model_.m_decodingTimes.size(), 7u);
  EXPECT_EQ(model_.m_decodingTimes[0], -1.0);
  EXPECT_DOUBLE_EQ(model_.m_decodingTimes[1], 27000000.0);
  for (size_t i = 2; i < 7; ++i)
    EXPECT_DOUBLE_EQ(model_.m_decodingTimes[i] - model_.m_decodingTimes[i - 1], 3 * kPeriod25) << i;
  // The PES header is not copied; each picture's bytes reached EB whole.
  const int pictureBytes = static_cast<int>(Picture(B, FRAME, true, true).size());
  EXPECT_EQ(model_.m_eb.GetFill(), 6 * pictureBytes);
  ASSERT_EQ(model_.m_eb.m_marks.size(), 7u);
  // A mark is set at each picture start code with the bytes written so far. Mark 3 belongs to the
  // fourth start code, so three whole pictures lie before it.
  EXPECT_EQ(model_.m_eb.m_marks[3].nWritePos, 3 * pictureBytes);
}

// The DTS values lie one second apart, far from the 0.04 s that the rule would give. A header lost
// at a chunk boundary would therefore show up as a wrong time.
TEST_F(ElementaryFeed, StartCodesAndHeadersSplitAcrossCallsAreCompleted) {
  Learn(SequenceSpec{});
  Bytes es;
  std::vector<double> expected;
  for (int i = 0; i < 5; ++i) {
    Append(&es, analyzetest::PesHeader(0, 27000000ull * static_cast<unsigned>(i + 1), true));
    Append(&es, Picture(i == 0 ? I : P, FRAME, true, false, 37));
    expected.push_back(27000000.0 * (i + 1));
  }
  Append(&es, analyzetest::PictureHeader(P, 0x2000));
  // Fed one byte at a time, then in chunks of 7: the same result as whole.
  for (size_t chunk : {size_t{1}, size_t{7}, es.size()}) {
    // Each chunk size needs a fresh model, since pending bytes, marks and picture state carry over
    // from one call to the next.
    CVideoBufferAnalyze fresh(kVideoPid, &owner_, 1, nullptr);
    const Bytes packet = SequencePacket(SequenceSpec{});
    ASSERT_EQ(fresh.UpdateParameters(packet.data(), 188, kVideoPid), 1);
    for (size_t at = 0; at < es.size(); at += chunk)
      ASSERT_EQ(fresh.FeedElementary(es.data() + at, static_cast<int>(std::min(chunk, es.size() - at))), 1);
    ASSERT_EQ(fresh.m_decodingTimes.size(), 6u) << chunk;
    for (size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(fresh.m_decodingTimes[i + 1], expected[i]) << chunk;
    EXPECT_EQ(fresh.m_eb.GetFill(), 5 * static_cast<int>(Picture(P, FRAME, true, false, 37).size())) << chunk;
  }
}

TEST_F(ElementaryFeed, NothingIsTakenBeforeTheParametersAreKnown) {
  const Bytes es = Picture(I, FRAME, false, false);
  EXPECT_EQ(model_.FeedElementary(es.data(), static_cast<int>(es.size())), 0);
  // The bytes are discarded, not kept for later, so decoding starts with data fed after the
  // parameters are known.
  EXPECT_TRUE(model_.m_pending.empty());
  // The null check comes before the check for known parameters, otherwise this would give 0 too.
  EXPECT_EQ(model_.FeedElementary(nullptr, 5), -1);
}

TEST_F(ElementaryFeed, FieldPairToggleFlipsAfterIOrP) {
  Learn(SequenceSpec{});
  Bytes es;
  Append(&es, Picture(I, FIELD, true, false));  // previous none
  Append(&es, Picture(I, FIELD, true, false));  // previous I: flips
  Append(&es, Picture(P, FIELD, true, false));  // previous I: flips back
  ASSERT_EQ(model_.FeedElementary(es.data(), static_cast<int>(es.size())), 1);
  EXPECT_EQ(model_.m_receive.bFieldToggle, 0);
  EXPECT_EQ(model_.m_receive.nStructure, FIELD);
  const Bytes one = Picture(B, FIELD, true, false);
  ASSERT_EQ(model_.FeedElementary(one.data(), static_cast<int>(one.size())), 1);
  // The B field flips it as well, since the type of the ending picture decides and that was P. The
  // state is carried over from the previous call.
  EXPECT_EQ(model_.m_receive.bFieldToggle, 1);
}

// ---- MB stage ----------------------------------------------------------------

// Video packets with and without adaptation fields, one of another PID, one
// without payload; and the payload bytes that MB must get.
struct PacketRun {
  Bytes stream;
  Bytes payload;
};

// Builds twelve packets. Packets 1, 5 and 9 carry an adaptation field of 10 + i bytes plus
// payload, packet 7 only an adaptation field, and packet 5 belongs to the other PID. MB must get 8
// x 184 + 172 + 164 = 1,808 bytes.
PacketRun MakeRun() {
  PacketRun run;
  uint8_t value = 0;
  for (int i = 0; i < 12; ++i) {
    Bytes p(188);
    const int kind = i % 4;
    const uint16_t pid = (i == 5) ? 0x333 : kVideoPid;
    const int afc = kind == 1 ? 3 : (kind == 3 && i == 7 ? 2 : 1);
    analyzetest::Header(&p, pid, i == 0, afc, static_cast<uint8_t>(i));
    size_t at = 4;
    if (afc & 2) {
      // 183 bytes plus the length byte fill all 184 bytes behind the header, so the loop below
      // finds no payload position. The filler 0xA5 differs from the counted payload around it.
      const uint8_t length = afc == 2 ? 183 : static_cast<uint8_t>(10 + i);
      p[4] = length;
      for (size_t k = 0; k < length; ++k) p[5 + k] = 0xA5;
      at = 5u + length;
    }
    for (; at < 188; ++at) {
      // The counter also runs through the packet of the other PID, so the expected bytes have a
      // gap there. It wraps at 256 and so produces 0x47 inside the payload, which must not be
      // taken for a packet start.
      p[at] = value++;
      if (pid == kVideoPid && (afc & 1)) run.payload.push_back(p[at]);
    }
    Append(&run.stream, p);
  }
  return run;
}

class PayloadChunks : public VideoModel, public ::testing::WithParamInterface<size_t> {};

TEST_P(PayloadChunks, MbGetsEveryPayloadByteOnce) {
  const Bytes packet = SequencePacket(SequenceSpec{});
  ASSERT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), 1);
  const PacketRun run = MakeRun();
  int stored = 0;
  const size_t chunk = GetParam();
  for (size_t at = 0; at < run.stream.size(); at += chunk)
    stored += model_.FeedPayload(run.stream.data() + at, static_cast<int>(std::min(chunk, run.stream.size() - at)));
  // The return values add up to payload bytes stored, not to bytes consumed. Headers, adaptation
  // fields and the other PID count as nothing.
  EXPECT_EQ(stored, static_cast<int>(run.payload.size()));
  Bytes got(static_cast<size_t>(model_.m_mb.GetFill()));
  ASSERT_EQ(model_.m_mb.Read(got.data(), static_cast<int>(got.size())), 0);
  EXPECT_EQ(got, run.payload);
}

// The small sizes cut inside the header and the adaptation field, 187 and 189 move the cut through
// successive packets, and 5,000 passes the whole 2,256 bytes in one call.
INSTANTIATE_TEST_SUITE_P(Sizes, PayloadChunks, ::testing::Values(1, 2, 3, 4, 5, 17, 187, 188, 189, 376, 5000));

// ---- Arrival stamps ----------------------------------------------------------

TEST_F(VideoModel, StampPictureArrivalsAtTheirPayloadOffset) {
  owner_.m_dTransportRate = 0.0;
  Bytes payload = analyzetest::PesHeader(27000000);
  payload.insert(payload.end(), 10, 0x77);
  Append(&payload, analyzetest::PictureHeader(I, 0x100));
  const Bytes first = analyzetest::UnitStartPacket(kVideoPid, payload);
  EXPECT_EQ(model_.StampPictureArrivals(first.data(), 188), 0);  // no rate yet
  EXPECT_TRUE(model_.m_arrivalTimes.empty());

  owner_.m_dTransportRate = 8000000.0;
  owner_.m_dClockEstimate = 5000000.0;
  ASSERT_EQ(model_.StampPictureArrivals(first.data(), 188), 1);
  const double offset = 14 + 10;  // the picture start code's payload offset
  ASSERT_EQ(model_.m_arrivalTimes.size(), 1u);
  // 24 bytes at 8 Mbit/s last 24 microseconds, or 648 ticks, so the stamp is 5,000,648.
  EXPECT_DOUBLE_EQ(model_.m_arrivalTimes[0], 5000000.0 + offset * 8 / 8000000.0 * 27000000.0);

  // A start code split over two packets is found in the second.
  Bytes a = analyzetest::Filler(kVideoPid, 1);
  a[185] = 0x00;
  a[186] = 0x00;
  a[187] = 0x01;
  Bytes b = analyzetest::Filler(kVideoPid, 2);
  b[4] = 0x00;
  b[5] = 0x08;
  EXPECT_EQ(model_.StampPictureArrivals(a.data(), 188), 0);
  EXPECT_EQ(model_.StampPictureArrivals(b.data(), 188), 1);
  // The picture is stamped at the start of the second packet's payload, offset 0, although the
  // first three bytes of its start code came earlier.
  EXPECT_DOUBLE_EQ(model_.m_arrivalTimes.back(), 5000000.0);
  // Scrambled packets and other PIDs are not scanned.
  Bytes scrambled = first;
  // The top two bits of byte 3 are transport_scrambling_control; any nonzero value there stops the
  // scan.
  scrambled[3] = static_cast<uint8_t>(scrambled[3] | 0x80);
  EXPECT_EQ(model_.StampPictureArrivals(scrambled.data(), 188), 0);
  Bytes other = first;
  other[2] = 0x44;
  EXPECT_EQ(model_.StampPictureArrivals(other.data(), 188), 0);
  EXPECT_EQ(model_.StampPictureArrivals(first.data(), 100), -1);
}

// ---- MB -> EB transfer ---------------------------------------------------------

TEST_F(VideoModel, TransferToElementaryMovesOnePictureAtItsRate) {
  const Bytes packet = SequencePacket(SequenceSpec{});
  ASSERT_EQ(model_.UpdateParameters(packet.data(), 188, kVideoPid), 1);
  // Picture 1 (DTS 1 s, vbv_delay 9000 = 0.1 s) and picture 2 (DTS 1.04 s, vbv_delay 9000).
  const int vbv = 9000;
  Bytes mb = analyzetest::PesHeader(0, 27000000, true);
  const size_t firstHeader = mb.size();
  Append(&mb, analyzetest::PictureHeader(I, vbv));
  mb.insert(mb.end(), 2000, 0x31);
  Append(&mb, analyzetest::PesHeader(0, 27000000 + 1080000, true));
  const size_t secondHeader = mb.size();
  Append(&mb, analyzetest::PictureHeader(P, vbv));
  mb.insert(mb.end(), 50, 0x32);
  ASSERT_EQ(model_.m_mb.Write(mb.data(), static_cast<int>(mb.size())), 0);

  Bytes out(4096);
  owner_.m_dTransportRate = 0.0;
  EXPECT_EQ(model_.TransferToElementary(out.data(), 4096, 188), 0);  // waits for a rate
  owner_.m_dTransportRate = 2000000.0;
  // One tick too early, nothing moves and m_bFirstPicture stays set, so the same start time is
  // tested again on the next call.
  owner_.m_dClockEstimate = 27000000.0 - vbv * 300.0 - 1.0;  // before the first removal time
  EXPECT_EQ(model_.TransferToElementary(out.data(), 4096, 188), 0);
  EXPECT_EQ(model_.m_bFirstPicture, 1);
  owner_.m_dClockEstimate = 27000000.0 - vbv * 300.0;
  // Bytes of picture 1 (with the PES header before picture 2) leave at
  // bytes x 8 / 0.04 s, at most Rmax; 188 bytes arrive at 2 Mbit/s.
  const int pictureBytes = static_cast<int>(secondHeader - firstHeader);
  // The duration 0.04 s is the distance between the two DTS values. About 2,000 bytes give roughly
  // 400 kbit/s, so the limit of 15 Mbit/s does not apply here.
  const double rate = std::min(pictureBytes * 8 / 0.04, 15000000.0);
  const int moved = model_.TransferToElementary(out.data(), 4096, 188);
  EXPECT_EQ(model_.m_bFirstPicture, 0);
  EXPECT_NEAR(model_.m_dTransferRate, rate, 1e-6);
  // The factors of 8 cancel: the time for 188 bytes to arrive times the rate gives just under 40
  // bytes, cut to whole bytes.
  EXPECT_EQ(moved, static_cast<int>(188 / 2000000.0 * rate));
  // The output starts at the picture header, so the PES header in front of picture 1 is dropped.
  // The one in front of picture 2 leaves as the tail of picture 1.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + moved),
            Bytes(mb.begin() + static_cast<long>(firstHeader), mb.begin() + static_cast<long>(firstHeader) + moved));
  EXPECT_EQ(model_.m_dDts, 27000000.0 + 1080000.0);
  int total = moved;
  // Stopping when no picture bytes are left keeps the loop inside picture 1; the bound of 100 ends
  // the test if the transfer stalls.
  for (int i = 0; i < 100 && model_.m_nPictureBytesLeft > 0; ++i)
    total += model_.TransferToElementary(out.data() + total, 4096 - total, 188);
  EXPECT_EQ(total, pictureBytes);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + total), Bytes(mb.begin() + static_cast<long>(firstHeader),
                                                           mb.begin() + static_cast<long>(secondHeader)));
  // Picture 2 has no successor in MB yet: nothing more moves.
  owner_.m_dClockEstimate = 40000000.0;
  EXPECT_EQ(model_.TransferToElementary(out.data(), 4096, 188), 0);
  // Without a following picture neither the length nor the duration of picture 2 is known, so its
  // bytes stay in MB even though the clock is long past its time.
  EXPECT_EQ(model_.m_mb.GetFill(), static_cast<int>(mb.size() - secondHeader));
  // The destination's capacity bounds each step.
  EXPECT_EQ(model_.TransferToElementary(nullptr, 10, 188), -1);
}

}  // namespace
