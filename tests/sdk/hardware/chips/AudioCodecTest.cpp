// The UDA1345TS codec driven over the L3 lines of FPGA register 108, against
// the simulated card's decoder of those lines; the FPGA audio sides of board
// 0x5110.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/card/model/L3Codec.h"
#include "sdk/hardware/AudioCodec.h"
#include "tests/sdk/hardware/chips/ChipBench.h"

namespace qmcard::model {
// GoogleTest finds this through argument-dependent lookup, so it must stand in the namespace of
// L3Transfer. Bytes are cast to int because a stream would print uint8_t as characters: address
// 0x14 with 0x40, 0x80 reads "20: 64 128".
void PrintTo(const L3Transfer& t, std::ostream* os) {
  *os << (t.noAddress ? std::string("(none)") : std::to_string(t.address)) << ":";
  for (uint8_t b : t.bytes) *os << " " << static_cast<int>(b);
}
}  // namespace qmcard::model

namespace chiptest {
namespace {

using qmcard::model::L3Transfer;
using Log = std::vector<L3Transfer>;

L3Transfer Tr(uint8_t address, std::vector<uint8_t> bytes) { return L3Transfer{address, false, std::move(bytes), 0}; }

constexpr uint32_t kCodecRegister = 108;

// Levels of register 108 as the driver wrote them.
std::vector<uint32_t> Lines(qmtest::ModelBridge& bridge) {
  // Taking the writes also empties the bridge's log, so a call sees only what was written since
  // the last one. Writes to other registers taken along the way are lost.
  std::vector<uint32_t> out;
  for (const auto& w : bridge.TakeWrites()) {
    if (w.reg == kCodecRegister) out.push_back(w.value);
  }
  return out;
}

struct Row {
  std::string name;
  bool initialized;  // Initialize ran first (its transfers not counted)
  std::function<int(CAudioCodecUda1345ts&)> op;
  int result;
  Log transfers;
  int volume;  // codec state after (-1: none yet)
  int muted;
  int status;
};

// Address 0x14 carries data bytes, 0x16 the status byte. Volume is sent as attenuation, 63 minus
// the volume: 40 gives 23, or 0x17. Values above 63 are held at 63, but 256 comes out as 0, as if
// only its low byte counted. WriteData takes a first index and a count within four bytes, so 3, 2
// and a count of 0 are refused. Status rows start from 0x21: setting bits 4 to 5 to 3 adds 0x30
// and gives 0x31.
std::vector<Row> Rows() {
  return {
      {"Initialize", false, [](CAudioCodecUda1345ts& c) { return c.Initialize(); }, 1,
       Log{Tr(0x16, {0x21}), Tr(0x14, {0x00, 0x40, 0x80, 0xC3}), Tr(0x14, {0x00})}, 63, 0, 0x21},
      {"Shutdown", true, [](CAudioCodecUda1345ts& c) { return c.Shutdown(); }, 1, Log{Tr(0x14, {0x3F})}, 0, 0, 0x21},
      {"SetVolume 63", true, [](CAudioCodecUda1345ts& c) { return c.SetVolume(63); }, 1, Log{Tr(0x14, {0x00})}, 63, 0,
       0x21},
      {"SetVolume 70", true, [](CAudioCodecUda1345ts& c) { return c.SetVolume(70); }, 1, Log{Tr(0x14, {0x00})}, 63, 0,
       0x21},
      {"SetVolume 256", true, [](CAudioCodecUda1345ts& c) { return c.SetVolume(256); }, 1, Log{Tr(0x14, {0x3F})}, 0,
       0, 0x21},
      {"SetVolume 0", true, [](CAudioCodecUda1345ts& c) { return c.SetVolume(0); }, 1, Log{Tr(0x14, {0x3F})}, 0, 0,
       0x21},
      {"SetVolume 40", true, [](CAudioCodecUda1345ts& c) { return c.SetVolume(40); }, 1, Log{Tr(0x14, {0x17})}, 40, 0,
       0x21},
      {"MuteOn", true, [](CAudioCodecUda1345ts& c) { return c.MuteOn(); }, 1, Log{Tr(0x14, {0x84})}, 63, 1, 0x21},
      {"MuteOff", true, [](CAudioCodecUda1345ts& c) { return c.MuteOff(); }, 1, Log{Tr(0x14, {0x80})}, 63, 0, 0x21},
      {"WriteData 3, 2 refused", true, [](CAudioCodecUda1345ts& c) { return c.WriteData(3, 2); }, 0, Log{}, 63, 0,
       0x21},
      {"WriteData 4, 1 refused", true, [](CAudioCodecUda1345ts& c) { return c.WriteData(4, 1); }, 0, Log{}, 63, 0,
       0x21},
      {"WriteData 0, 5 refused", true, [](CAudioCodecUda1345ts& c) { return c.WriteData(0, 5); }, 0, Log{}, 63, 0,
       0x21},
      {"WriteData 0, 0 refused", true, [](CAudioCodecUda1345ts& c) { return c.WriteData(0, 0); }, 0, Log{}, 63, 0,
       0x21},
      {"WriteData 1, 3", true, [](CAudioCodecUda1345ts& c) { return c.WriteData(1, 3); }, 1,
       Log{Tr(0x14, {0x40, 0x80, 0xC3})}, 63, 0, 0x21},
      {"ClearStatusBit0", true, [](CAudioCodecUda1345ts& c) { return c.ClearStatusBit0(); }, 1, Log{Tr(0x16, {0x20})},
       63, 0, 0x20},
      {"SetStatusBits4To5 3", true, [](CAudioCodecUda1345ts& c) { return c.SetStatusBits4To5(3); }, 1,
       Log{Tr(0x16, {0x31})}, 63, 0, 0x31},
      {"SetStatusBits1To3 7", true, [](CAudioCodecUda1345ts& c) { return c.SetStatusBits1To3(7); }, 1,
       Log{Tr(0x16, {0x2F})}, 63, 0, 0x2F},
      {"SetStatusBits register 1 refused", true, [](CAudioCodecUda1345ts& c) { return c.SetStatusBits(1, 0, 1, 1); },
       0, Log{}, 63, 0, 0x21},
      {"SetDataBits position 4 refused", true, [](CAudioCodecUda1345ts& c) { return c.SetDataBits(4, 0, 1, 1); }, 0,
       Log{}, 63, 0, 0x21},
      {"access disabled", true,
       [](CAudioCodecUda1345ts& c) {
         // The results are joined with | rather than ||, so all four calls run and a single
         // success would show in the result.
         EXPECT_EQ(c.DisableAccess(), 1);
         EXPECT_EQ(c.m_bAccessDisabled, 1);
         return c.SetVolume(10) | c.WriteStatus() | c.L3WriteByte(0x14) | c.MuteOn();
       },
       0, Log{}, 63, 0, 0x21},
      {"access enabled again", true,
       [](CAudioCodecUda1345ts& c) {
         // Access is disabled first so that EnableAccess has something to undo. The byte 0x35 is
         // 63 - 10 = 53.
         c.DisableAccess();
         EXPECT_EQ(c.EnableAccess(), 1);
         return c.SetVolume(10);
       },
       1, Log{Tr(0x14, {0x35})}, 10, 0, 0x21},
      {"sides and reserved operations", true,
       [](CAudioCodecUda1345ts& c) {
         // Joined with &, so one operation that returns 0 makes the whole row fail, while && would
         // stop at it.
         return c.SelectInput(1) & c.SetIndex(3) & c.SelectOutput(2) & c.Reserved4(0) & c.Reserved7() &
                c.Reserved8() & c.Reserved13() & c.Reserved14();
       },
       1, Log{}, 63, 0, 0x21},
  };
}

TEST(AudioCodecTest, L3TransfersOfEachOperation) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // A new bench and codec for each row, so no row depends on the state another one left.
    ChipBench bench(0x5100);
    CIoCardAudioCodecUda1345ts codec(&bench.fpga);
    EXPECT_EQ(codec.m_bControlLine, 1);
    if (row.initialized) {
      ASSERT_EQ(codec.Initialize(), 1);
    }
    // Both logs are cleared, the model's decoded transfers and the bridge's raw register writes,
    // so what Initialize sent is not counted for the row.
    bench.bridge.Model().Codec().ClearLog();
    bench.bridge.TakeWrites();
    EXPECT_EQ(row.op(codec), row.result);
    auto model = bench.bridge.Model().Codec();
    EXPECT_EQ(model.Transfers(), row.transfers);
    EXPECT_EQ(model.Volume(), row.volume);
    EXPECT_EQ(model.Muted(), row.muted);
    EXPECT_EQ(model.Status(), row.status);
    if (row.transfers.empty()) {
      // An empty transfer list alone could hide stray line changes that never formed a byte, so a
      // refused operation must also leave the register unwritten.
      EXPECT_TRUE(Lines(bench.bridge).empty()) << "nothing on the lines";
    }
  }
}

// Every bit goes out least significant first, the data line set while the
// clock is low: 0x14 is data levels 0, 0, 1, 0, 1, 0, 0, 0 at the rising edges.
TEST(AudioCodecTest, BitsLeastSignificantFirstAtRisingClockEdges) {
  ChipBench bench(0x5100);
  CIoCardAudioCodecUda1345ts codec(&bench.fpga);
  bench.bridge.TakeWrites();
  EXPECT_EQ(codec.L3WriteByte(0x14), 1);
  std::vector<int> levels;
  // Bit 0 of the register is the mode line, bit 1 the clock and bit 2 the data line. Starting from
  // 0 means clock low, so a first write with the clock high counts as a rising edge.
  uint32_t last = 0;
  for (uint32_t v : Lines(bench.bridge)) {
    if (!(last & 2) && (v & 2)) levels.push_back((v >> 2) & 1);
    // Two writes in a row with the clock high must carry the same data bit.
    if ((last & 2) && (v & 2)) {
      EXPECT_EQ(last & 4, v & 4) << "the data line changes only while the clock is low";
    }
    last = v;
  }
  EXPECT_EQ(levels, (std::vector<int>{0, 0, 1, 0, 1, 0, 0, 0}));
}

// The mode line goes low for the address and again between data bytes.
TEST(AudioCodecTest, ModeLinePulsesBetweenDataBytes) {
  ChipBench bench(0x5100);
  CIoCardAudioCodecUda1345ts codec(&bench.fpga);
  codec.Initialize();
  bench.bridge.TakeWrites();
  // Read after Initialize, so only bits dropped by the WriteData below make a difference.
  const uint32_t dropped = bench.bridge.Model().Codec().DroppedBits();
  EXPECT_EQ(codec.WriteData(0, 4), 1);
  int modeFalls = 0;
  // The mode line is taken as high at the start, so the fall for the address is counted even if it
  // comes with the very first write.
  uint32_t last = bench.fpga.m_dwRegister108Shadow | 1;
  for (uint32_t v : Lines(bench.bridge)) {
    if ((last & 1) && !(v & 1)) ++modeFalls;
    last = v;
  }
  EXPECT_EQ(modeFalls, 4) << "one for the address, three between the four bytes";
  EXPECT_EQ(bench.bridge.Model().Codec().DroppedBits(), dropped) << "every bit made a whole byte";
}

TEST(AudioCodecTest, TheDelayIsTenReadsOfRegister108) {
  ChipBench bench(0x5100);
  CIoCardAudioCodecUda1345ts codec(&bench.fpga);
  std::vector<DWORD> reads;
  // The hook only records the offset; returning false lets the read go on to the model, which is
  // why the shadow can pick up 0x8A further down.
  bench.bridge.SetReadHook([&reads](DWORD offset, uint32_t*) {
    reads.push_back(offset);
    return false;
  });
  EXPECT_EQ(codec.L3Delay(), 1);
  EXPECT_EQ(reads, std::vector<DWORD>(10, kCodecRegister));
  // Written straight into the model, past the driver, so the shadow can only learn the value from
  // a read.
  bench.bridge.Model().Write(kCodecRegister, 0x8A);
  codec.L3Delay();
  EXPECT_EQ(bench.fpga.m_dwRegister108Shadow, 0x8Au) << "each read reloads the shadow";
  // The hook holds a reference to the local vector, which is destroyed before the bench, so it is
  // removed first.
  bench.bridge.SetReadHook(nullptr);
}

TEST(AudioCodecTest, ControlLineThree) {
  ChipBench bench(0x5100);
  CIoCardAudioCodecUda1345ts codec(&bench.fpga);
  // The constructor leaves m_bControlLine at 1, and ApplyControlLine copies that flag to bit 3 of
  // the register, mask 8.
  EXPECT_EQ(codec.ApplyControlLine(), 1);
  EXPECT_EQ(bench.bridge.Model().Peek(kCodecRegister) & 8, 8u);
  EXPECT_EQ(codec.LowerControlLine(), 1) << "returns the control-line flag";
  EXPECT_EQ(bench.bridge.Model().Peek(kCodecRegister) & 8, 0u);
  codec.m_bControlLine = 0;
  // Bit 3 is raised by hand first; otherwise it would already be low from the step before and
  // prove nothing about ApplyControlLine with the flag at 0.
  codec.SetControlBit3High();
  EXPECT_EQ(codec.ApplyControlLine(), 1);
  EXPECT_EQ(bench.bridge.Model().Peek(kCodecRegister) & 8, 0u);
  codec.SetControlBit3High();
  // Set only after the bit has been raised, so that a LowerControlLine that ignored the flag would
  // show up as a cleared bit.
  codec.m_bAccessDisabled = 1;
  EXPECT_EQ(codec.LowerControlLine(), 0);
  EXPECT_EQ(bench.bridge.Model().Peek(kCodecRegister) & 8, 8u) << "left alone while access is disabled";
}

TEST(AudioCodecTest, WithoutLinesEveryTransferFails) {
  // Without an FPGA object the line operations fail, and that failure comes back as 0 from the
  // calls built on them.
  CIoCardAudioCodecUda1345ts unattached(nullptr);
  EXPECT_EQ(unattached.Initialize(), 0);
  EXPECT_EQ(unattached.SetVolume(3), 0);
  // The base class can be built without a bench. Its transfers succeed without reaching a
  // register, so the bytes kept in the object can be checked alone.
  CAudioCodecUda1345ts generic(0);
  EXPECT_EQ(generic.Initialize(), 1) << "the generic lines do nothing and succeed";
  EXPECT_EQ(generic.m_byData[0], 0x00);
  EXPECT_EQ(generic.m_byData[3], 0xC3);
  EXPECT_EQ(generic.m_byStatus, 0x21);
  EXPECT_EQ(generic.MuteOn(), 1);
  // Mute is bit 2 of the third data byte, which turns 0x80 into 0x84.
  EXPECT_EQ(generic.m_byData[2], 0x84);
}

// One codec object fills both audio slots of side 0.
TEST(AudioCodecTest, OneObjectIsBothSides) {
  CAudioCodecUda1345ts codec(1);
  CAudioDecoder* decoder = &codec;
  CAudioEncoder* encoder = &codec;
  EXPECT_EQ(decoder->SetIndex(2), 1);
  EXPECT_EQ(codec.m_nIndex, 2);
  // The two base pointers may hold different addresses inside the same object, so both are cast
  // back to the codec class before they are compared.
  EXPECT_EQ(static_cast<CAudioCodecUda1345ts*>(decoder), static_cast<CAudioCodecUda1345ts*>(encoder));
  EXPECT_EQ(decoder->SelectInput(1), 1);
  EXPECT_EQ(encoder->SelectOutput(1), 1);
}

TEST(AudioCodecTest, FpgaAudioSidesOfBoard5110) {
  ChipBench bench(0x5110);
  CQm4400ruzioAudioDecoder decoder(&bench.fpga);
  CQm4400ruzioAudioEncoder encoder(&bench.fpga);
  EXPECT_EQ(decoder.m_nIndex, 0);
  EXPECT_EQ(decoder.SetIndex(0), 1);
  bench.bridge.TakeWrites();
  EXPECT_EQ(decoder.SelectInput(0), 1);
  // Input 0 sets control bit 17 and input 1 clears it; checking in this order shows that the
  // second call really changed the bit.
  EXPECT_EQ(bench.bridge.Model().ControlBit(1, 17), 1u) << "input 0: line A";
  EXPECT_EQ(decoder.SelectInput(1), 1);
  EXPECT_EQ(bench.bridge.Model().ControlBit(1, 17), 0u) << "input 1: line B";
  bench.bridge.TakeWrites();
  // Input 2 and both output choices report success without a register write. The log was emptied
  // just before, so the check below covers these three calls only.
  EXPECT_EQ(decoder.SelectInput(2), 1);
  EXPECT_EQ(encoder.SelectOutput(0), 1);
  EXPECT_EQ(encoder.SelectOutput(7), 1);
  EXPECT_TRUE(bench.bridge.TakeWrites().empty());
  CQm4400ruzioAudioDecoder unattached(nullptr);
  // SelectInput(0) has a register to write, so without an FPGA object it returns 0.
  EXPECT_EQ(unattached.SelectInput(0), 0);
}

}  // namespace
}  // namespace chiptest
