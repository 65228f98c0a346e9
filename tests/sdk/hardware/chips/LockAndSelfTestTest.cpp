// Lock status of the decoders, also for a chip that does not answer (a read
// that fails on the bus delivers 0xFF, which never counts as locked), and
// the register self test of every chip.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"
#include "tests/sdk/hardware/chips/ChipBench.h"

namespace chiptest {
namespace {

// The condition set up on the bus before the status is read: a signal present or missing, no chip
// at the address, an engine that stays busy, or a status byte given by the row.
enum class Bus { kLocked, kUnlocked, kAbsent, kEngineStuck, kStatus };

// One lock case: put the bus into the given condition, then expect this result from IsLocked. The
// status field is ignored unless bus is kStatus.
struct LockRow {
  std::string name;
  Chip chip;
  Bus bus;
  uint8_t status;  // for kStatus: the status register's value
  int locked;
};

// Hands out a driver at the address of the requested chip; the second ADV7180 needs its own
// address pair or it would read the first chip's status.
std::unique_ptr<CVideoDecoder> MakeDecoder(Chip chip, CQm4400ruzioIicMaster* master) {
  switch (chip) {
    case Chip::kTvp5147:
      return std::make_unique<CVideoDecoderTvp5147>(master);
    case Chip::kAdv7180A:
      return std::make_unique<CVideoDecoderAdv7180>(master);
    case Chip::kAdv7180B: {
      auto d = std::make_unique<CVideoDecoderAdv7180>(master);
      d->SetAddresses(0x42, 0x43);
      return d;
    }
    default:
      return std::make_unique<CVideoDecoderSaa7113>(master);
  }
}

// Shared by the lock and self tests, which is why the ADV7343 encoder is included among the chips
// of board 0x5110.
uint32_t BoardOf(Chip chip) {
  return chip == Chip::kAdv7180A || chip == Chip::kAdv7180B || chip == Chip::kAdv7343 ? 0x5110 : 0x5100;
}

TEST(LockStatusTest, LockedOnlyWithASignalOnAnAnsweringChip) {
  const Chip T = Chip::kTvp5147, A = Chip::kAdv7180A, B = Chip::kAdv7180B, S = Chip::kSaa7113;
  // The status bytes isolate the deciding bits. The TVP5147 needs bits 1 and 2 together: 02 and 04
  // fail, 6E passes, and FF is rejected although both bits are set. The ADV7180 looks at bit 0, so
  // FE fails and 45 passes. The SAA7113 is inverted: BF has only bit 6 clear and counts as locked.
  const std::vector<LockRow> rows = {
      {"TVP5147 locked", T, Bus::kLocked, 0, 1},
      {"TVP5147 no signal", T, Bus::kUnlocked, 0, 0},
      {"TVP5147 absent", T, Bus::kAbsent, 0, 0},
      {"TVP5147 engine stuck", T, Bus::kEngineStuck, 0, 0},
      {"TVP5147 horizontal lock only", T, Bus::kStatus, 0x02, 0},
      {"TVP5147 vertical lock only", T, Bus::kStatus, 0x04, 0},
      {"TVP5147 both locks and more", T, Bus::kStatus, 0x6E, 1},
      {"TVP5147 all ones", T, Bus::kStatus, 0xFF, 0},
      {"ADV7180 at 0x40 locked", A, Bus::kLocked, 0, 1},
      {"ADV7180 at 0x40 no signal", A, Bus::kUnlocked, 0, 0},
      {"ADV7180 at 0x40 absent", A, Bus::kAbsent, 0, 0},
      {"ADV7180 at 0x40 engine stuck", A, Bus::kEngineStuck, 0, 0},
      {"ADV7180 at 0x40 other bits", A, Bus::kStatus, 0xFE, 0},
      {"ADV7180 at 0x40 locked and more", A, Bus::kStatus, 0x45, 1},
      {"ADV7180 at 0x42 locked", B, Bus::kLocked, 0, 1},
      {"ADV7180 at 0x42 no signal", B, Bus::kUnlocked, 0, 0},
      {"ADV7180 at 0x42 absent", B, Bus::kAbsent, 0, 0},
      {"SAA7113 locked", S, Bus::kLocked, 0, 1},
      {"SAA7113 no signal", S, Bus::kUnlocked, 0, 0},
      {"SAA7113 absent", S, Bus::kAbsent, 0, 0},
      {"SAA7113 other bits", S, Bus::kStatus, 0xBF, 1},
  };
  for (const LockRow& row : rows) {
    SCOPED_TRACE(row.name);
    ChipBench bench(BoardOf(row.chip));
    if (row.chip == Chip::kSaa7113) bench.Present(Chip::kSaa7113, true);
    auto decoder = MakeDecoder(row.chip, &bench.master);
    auto bus = bench.bridge.Model().Iic();
    // The chip's address and status register come from the model's table, so the rows need not
    // repeat them.
    const auto& info = qmcard::model::Info(row.chip);
    switch (row.bus) {
      case Bus::kLocked:
        bench.Locked(row.chip, true);
        break;
      case Bus::kUnlocked:
        bench.Locked(row.chip, false);
        break;
      case Bus::kAbsent:
        bench.Present(row.chip, false);
        break;
      case Bus::kEngineStuck:
        // The chip is still present here, but the engine stays busy, so the read cannot deliver a
        // usable status.
        bus.SetBusyStuck(true);
        break;
      case Bus::kStatus:
        bus.Poke(info.address, info.statusRegister, row.status);
        break;
    }
    EXPECT_EQ(decoder->IsLocked(), row.locked);
    if (row.bus == Bus::kLocked || row.bus == Bus::kUnlocked) {
      // The other decoder of the board keeps its own status.
      if (row.chip == Chip::kAdv7180A) {
        // With the first chip unlocked, this driver must still report 1, which shows that it reads
        // its own address and not 0x40.
        CVideoDecoderAdv7180 other(&bench.master);
        other.SetAddresses(0x42, 0x43);
        EXPECT_EQ(other.IsLocked(), 1);
      }
    }
  }
}

// One self-test case: run builds a temporary driver on the given master and returns its result,
// and reg is the register the test patterns are written to.
struct SelfTestRow {
  std::string name;
  Chip chip;
  std::function<int(CQm4400ruzioIicMaster*)> run;
  uint8_t reg;
};

TEST(SelfTestTest, PassesOnAnsweringChipsAndFailsInTheFirstPassOtherwise) {
  // The SAA7128 gets 0x8C through its constructor because its default address, 0x88, belongs to
  // another chip.
  const std::vector<SelfTestRow> rows = {
      {"TVP5147", Chip::kTvp5147, [](CQm4400ruzioIicMaster* m) { return CVideoDecoderTvp5147(m).SelfTest(); }, 0xE8},
      {"ADV7180", Chip::kAdv7180A, [](CQm4400ruzioIicMaster* m) { return CVideoDecoderAdv7180(m).SelfTest(); }, 0xE8},
      {"SAA7113", Chip::kSaa7113, [](CQm4400ruzioIicMaster* m) { return CVideoDecoderSaa7113(m).SelfTest(); }, 0x05},
      {"SAA7128", Chip::kSaa7128,
       [](CQm4400ruzioIicMaster* m) { return CVideoEncoderSaa7128(m, 0x8C, 0x8C).SelfTest(); }, 0x26},
      {"ADV7343", Chip::kAdv7343, [](CQm4400ruzioIicMaster* m) { return CVideoEncoderAdv7343(m).SelfTest(); }, 0x84},
      {"SAA7105", Chip::kSaa7105, [](CQm4400ruzioIicMaster* m) { return CVideoEncoderSaa7105(m).SelfTest(); }, 0x26},
  };
  for (const SelfTestRow& row : rows) {
    SCOPED_TRACE(row.name);
    {
      ChipBench bench(BoardOf(row.chip));
      // Optional chips have to be plugged in for the passing case; the others are on the board
      // already.
      if (qmcard::model::Info(row.chip).optional) bench.Present(row.chip, true);
      EXPECT_EQ(row.run(&bench.master), 1);
      // The previous content is not restored, so a self test has to run before the register is set
      // up for use.
      EXPECT_EQ(bench.Reg(row.chip, row.reg), 0xAA) << "the test leaves 0xAA";
      const Pairs writes = bench.Writes(row.chip);
      // Fatal on mismatch, because front and back below must not be called on an empty list.
      ASSERT_EQ(writes.size(), 200u) << "100 passes of 0x55 and 0xAA";
      EXPECT_EQ(writes.front(), (Pair{row.reg, 0x55}));
      EXPECT_EQ(writes.back(), (Pair{row.reg, 0xAA}));
      // 100 passes with two patterns make 200 writes, and each is followed by one read.
      EXPECT_EQ(bench.Transactions(), 400u) << "each byte written and read back";
    }
    {
      // A second bench starts the transaction count at zero again. An optional chip is absent by
      // default, so only the fixed ones have to be removed.
      ChipBench bench(BoardOf(row.chip));
      if (!qmcard::model::Info(row.chip).optional) bench.Present(row.chip, false);
      EXPECT_EQ(row.run(&bench.master), 0);
      // The first pattern, 55, is written and FF comes back from the absent chip, so the mismatch
      // ends the test in its first pass.
      EXPECT_EQ(bench.Transactions(), 2u) << "one write and one read, then it stops";
    }
  }
}

}  // namespace
}  // namespace chiptest
