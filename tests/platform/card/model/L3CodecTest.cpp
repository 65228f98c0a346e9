// The UDA1345TS decoder on the L3 lines of register 108.
#include "platform/card/model/L3Codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/card/model/FpgaModel.h"

namespace qmcard::model {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// L3Transfer and outside the unnamed one. It makes failed transfer comparisons readable.
void PrintTo(const L3Transfer& t, std::ostream* os) {
  *os << (t.noAddress ? std::string("(none)") : std::to_string(t.address)) << ":";
  for (uint8_t b : t.bytes) *os << " " << static_cast<int>(b);
}

namespace {

constexpr uint32_t M = 1u << kL3ModeBit;
constexpr uint32_t C = 1u << kL3ClockBit;
constexpr uint32_t D = 1u << kL3DataBit;

using T = std::vector<L3Transfer>;

L3Transfer Tr(uint8_t address, std::vector<uint8_t> bytes) { return L3Transfer{address, false, std::move(bytes), 0}; }

class L3CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fpga_ = std::make_unique<FpgaModelState>();
    codec_ = std::make_unique<AudioCodecState>();
    FpgaModel::Initialize(fpga_.get());
    L3Codec::Initialize(codec_.get());
    Lines(M | C);  // the lines' idle levels (a first clock edge, no byte)
    Set(M, false);
    // Going from 0 to M and C high gave one rising clock edge, and the mode change after it
    // discards that single bit. The counter is then zeroed so that each test counts from 0.
    EXPECT_EQ(codec().DroppedBits(), 1u);
    codec_->droppedBits = 0;
  }
  // Passes the codec state along, so writes to register 108 reach the codec. All objects made here
  // share the fixture's two states.
  FpgaModel model() { return FpgaModel(fpga_.get(), &clock_, codec_.get()); }
  L3Codec codec() { return model().Codec(); }
  void Lines(uint32_t v) {
    lines_ = v;
    EXPECT_TRUE(model().Write(108, v));
  }
  // Changes one line per register write, so clock, data and mode edges never fall together.
  void Set(uint32_t bit, bool on) { Lines(on ? (lines_ | bit) : (lines_ & ~bit)); }
  // One byte as the card's codec driver sends it: the mode level, then for
  // each bit clock low, data, clock high.
  void SendByte(uint8_t byte, bool modeHigh) {
    // A low mode line marks an address byte and a high one a data byte.
    Set(M, modeHigh);
    for (int i = 0; i < 8; ++i) {
      Set(C, false);
      // Bits go out least significant first, set while the clock is low and taken at its rise.
      Set(D, (byte >> i) & 1);
      Set(C, true);
    }
  }
  // Separates data bytes without ending the transfer: no clock edge falls in the low phase, so no
  // address byte is seen.
  void ModePulse() {
    Set(M, false);
    Set(M, true);
  }

  std::unique_ptr<FpgaModelState> fpga_;
  std::unique_ptr<AudioCodecState> codec_;
  ManualClock clock_{5};
  uint32_t lines_ = 0;
};

TEST_F(L3CodecTest, AddressThenDataBytesMakeOneTransfer) {
  SendByte(0x16, false);
  SendByte(0x21, true);
  SendByte(0x14, false);
  SendByte(0x00, true);
  ModePulse();
  SendByte(0x40, true);
  ModePulse();
  SendByte(0x84, true);
  ModePulse();
  SendByte(0xC3, true);
  // The pulses leave one transfer per address, so all four data bytes belong to 0x14.
  EXPECT_EQ(codec().Transfers(), (T{Tr(0x16, {0x21}), Tr(0x14, {0x00, 0x40, 0x84, 0xC3})}));
  EXPECT_EQ(codec().Status(), 0x21);
  EXPECT_EQ(codec().Attenuation(), 0);
  // Volume is 63 minus the attenuation in the low six bits: 0x00 gives 63, 0x3F gives 0 and 0x01
  // gives 62.
  EXPECT_EQ(codec().Volume(), 63);
  EXPECT_EQ(codec().Muted(), 1);
  // The top two bits of a data byte choose its register, so 0xC3 is found under 3.
  EXPECT_EQ(codec().LastData(3), 0xC3);
  // The seven bytes include the two addresses, 0x16 and 0x14.
  EXPECT_EQ(codec().Bytes(), 7u);
}

TEST_F(L3CodecTest, StateBeforeAnyByteAndVolumeAndMuteUpdates) {
  // -1 means nothing received yet, as opposed to a real 0.
  EXPECT_EQ(codec().Status(), -1);
  EXPECT_EQ(codec().Volume(), -1);
  EXPECT_EQ(codec().Muted(), -1);
  SendByte(0x14, false);
  SendByte(0x3F, true);
  EXPECT_EQ(codec().Volume(), 0);
  EXPECT_EQ(codec().Attenuation(), 0x3F);
  SendByte(0x80, true);
  // 0x80 and the 0x84 of the test above differ in bit 2, the mute bit.
  EXPECT_EQ(codec().Muted(), 0);
  SendByte(0x01, true);
  EXPECT_EQ(codec().Volume(), 62);
  EXPECT_EQ(codec().Status(), -1) << "data bytes never set the status";
}

TEST_F(L3CodecTest, BitsAreTakenAtRisingClockEdgesLeastSignificantFirst) {
  Set(M, false);
  // 0x14 as data levels 0, 0, 1, 0, 1, 0, 0, 0; the data line also changes
  // while the clock is high, which the codec ignores.
  for (int level : {0, 0, 1, 0, 1, 0, 0, 0}) {
    Set(C, false);
    Set(D, level != 0);
    Set(C, true);
    Set(D, level == 0);
  }
  ASSERT_EQ(codec().Transfers().size(), 1u);
  EXPECT_EQ(codec().Transfers()[0].address, 0x14);
}

TEST_F(L3CodecTest, AModeChangeInsideAByteDropsItsBits) {
  Set(M, false);
  for (int i = 0; i < 3; ++i) {
    Set(C, false);
    Set(C, true);
  }
  Set(M, true);
  // The three bits are counted and thrown away, so the next byte starts at bit 0 again instead of
  // being shifted by three.
  EXPECT_EQ(codec().DroppedBits(), 3u);
  SendByte(0x16, false);
  SendByte(0x20, true);
  EXPECT_EQ(codec().Transfers(), (T{Tr(0x16, {0x20})}));
}

TEST_F(L3CodecTest, DataWithoutAnAddressIsRecordedApart) {
  SendByte(0x55, true);
  SendByte(0x66, true);
  const T t = codec().Transfers();
  // Both bytes are gathered in one entry marked noAddress.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].noAddress);
  EXPECT_EQ(t[0].bytes, (std::vector<uint8_t>{0x55, 0x66}));
  EXPECT_EQ(codec().Volume(), -1) << "no address, no register";
}

TEST_F(L3CodecTest, ClearedLogAndWrappedLog) {
  SendByte(0x14, false);
  SendByte(0x00, true);
  codec().ClearLog();
  SendByte(0x3F, true);
  EXPECT_EQ(codec().Transfers(), (T{Tr(0x14, {0x3F})})) << "the current address holds after a clear";
  // Ten transfers more than the log holds: those with data 0 to 9 are pushed out, which leaves 10
  // as the oldest and kL3LogEntries + 9 as the newest.
  for (uint32_t i = 0; i < kL3LogEntries + 10; ++i) {
    SendByte(0x16, false);
    SendByte(static_cast<uint8_t>(i), true);
  }
  const T t = codec().Transfers();
  ASSERT_EQ(t.size(), kL3LogEntries);
  EXPECT_EQ(t.back().bytes, (std::vector<uint8_t>{static_cast<uint8_t>(kL3LogEntries + 9)}));
  EXPECT_EQ(t.front().bytes, (std::vector<uint8_t>{10}));
}

TEST_F(L3CodecTest, Register108ReadsBackItsBitsAndFeedsOnlyAModelWithACodec) {
  for (uint32_t v : {0x8Fu, 0x0Fu, 0x80u, 0x05u}) {
    Lines(v);
    uint32_t back = 0;
    ASSERT_TRUE(model().Read(108, &back));
    EXPECT_EQ(back & 0x8Fu, v);
  }
  // Shares the register state but has no codec, so these clock edges change register 108 while the
  // codec still holds 0x05, the last value of the loop.
  FpgaModel plain(fpga_.get(), &clock_);
  EXPECT_FALSE(plain.HasCodec());
  EXPECT_TRUE(plain.Write(108, C));
  EXPECT_TRUE(plain.Write(108, 0));
  EXPECT_TRUE(plain.Write(108, C));
  EXPECT_EQ(codec_->lines, 0x05u) << "a model without a codec state leaves the codec alone";
}

}  // namespace
}  // namespace qmcard::model
