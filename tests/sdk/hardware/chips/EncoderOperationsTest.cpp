// The video encoders' operations as register writes: one table of (chip,
// registers before, operation, bytes the chip receives). Every operation but
// SelfTest returns 1.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/hardware/VideoEncoder.h"
#include "tests/sdk/hardware/chips/ChipBench.h"

namespace chiptest {
namespace {

using Op = std::function<int(CVideoEncoder&)>;

// Each row pairs a chip and a starting register value with one operation and the exact ordered
// bytes it should send. The test turns the row into a fresh bench and a driver from Make, then
// checks three things: the operation's return value, the bytes at the addressed chip and the total
// on the bus. Unlike the decoder operations, these return an int, so the result of the call has to
// be passed through. An empty expected list still requires a return of 1.
struct Row {
  std::string name;
  Chip chip;
  uint8_t fill;
  Op op;
  Pairs expected;
};

// Returns a driver already set to the address its rows expect; the master is borrowed and must
// outlive it.
std::unique_ptr<CVideoEncoder> Make(Chip chip, CQm4400ruzioIicMaster* master) {
  switch (chip) {
    case Chip::kSaa7128: {
      auto e = std::make_unique<CVideoEncoderSaa7128>(master);
      // This driver starts at 0x88, which is the SAA7105's address, and the call moves it to 0x8C.
      // Without the move its rows would find no bytes at the SAA7128.
      e->UseBoardAddress();
      return e;
    }
    case Chip::kAdv7343:
      return std::make_unique<CVideoEncoderAdv7343>(master);
    // Anything other than the two chips above gets the SAA7105 driver, so a new chip needs its own
    // case.
    default:
      return std::make_unique<CVideoEncoderSaa7105>(master);
  }
}

// Returns the operation's result so that the test can compare it with 1.
#define OP(call) [](CVideoEncoder& e) { return e.call; }
// This and the next two macros reach operations through the concrete driver class. The cast is
// unchecked, so the macro has to match the chip in the row, because Make decides the real type.
#define SAA7128(call) [](CVideoEncoder& e) { return static_cast<CVideoEncoderSaa7128&>(e).call; }
#define ADV7343(call) [](CVideoEncoder& e) { return static_cast<CVideoEncoderAdv7343&>(e).call; }
#define SAA7105(call) [](CVideoEncoder& e) { return static_cast<CVideoEncoderSaa7105&>(e).call; }

// Marks operations that a chip accepts and answers with 1 but that send nothing.
const Pairs kNone;

// Opposite fills expose single-bit changes. SAA7128 SetSyncInternal on FF writes 62=7F and 5E=BF,
// clearing bit 7 and bit 6. ADV7343 SetSyncMode works on bits 1 and 2 of 84: from FF, mode 0
// leaves both set (FF), mode 5 clears bit 2 (FB), and ApplySync clears both (F9).
// SetOutputTuning(0x133) shows that only the low byte, 33, is sent.
std::vector<Row> Rows() {
  const Chip S = Chip::kSaa7128, A = Chip::kAdv7343, V = Chip::kSaa7105;
  // SAA7105 standards mix fixed bytes with partial updates. SetPal on FF writes 28=E1, which is 21
  // in the low six bits with the top two kept. Register 61 is changed in two separate steps, FF to
  // FE to EE for PAL and 00 to 01 to 11 for NTSC, so both writes are listed. Long lists are split
  // into adjacent string literals, and the space at the end of the first piece keeps its last pair
  // apart from the next one.
  return {
      // SAA7128 at 0x8C
      {"SAA7128 SetPal", S, 0, OP(SetPal()),
       P("5A=0F 5B=7D 5C=AF 63=CB 64=8A 65=09 66=2A 73=42 76=05 77=16 78=04 79=16")},
      {"SAA7128 SetNtsc", S, 0, OP(SetNtsc()),
       P("5A=35 5B=76 5C=A5 63=1F 64=7C 65=F0 66=21 73=54 76=06 77=10 78=05 79=10")},
      {"SAA7128 SetSyncInternal", S, 0xFF, OP(SetSyncInternal()), P("62=7F 5E=BF")},
      {"SAA7128 ApplySync", S, 0xFF, OP(ApplySync()), P("62=7F")},
      {"SAA7128 SetSyncOption18", S, 0x00, OP(SetSyncOption18()), P("5E=40")},
      {"SAA7128 SetSyncOption19", S, 0xFF, OP(SetSyncOption19()), P("5E=BF")},
      {"SAA7128 SetOutputTuning", S, 0, OP(SetOutputTuning(0x133)), P("5A=33")},
      {"SAA7128 SetOutputFlagOn", S, 0x00, OP(SetOutputFlagOn()), P("3A=80")},
      {"SAA7128 SetOutputFlagOff", S, 0xFF, OP(SetOutputFlagOff()), P("3A=7F")},
      {"SAA7128 Shutdown", S, 0x00, OP(Shutdown()), P("6E=40 61=80 2D=00")},
      {"SAA7128 output off", S, 0xFF, SAA7128(OutputOff()), P("61=FF 2D=F8")},
      {"SAA7128 output on", S, 0x00, SAA7128(OutputOn()), P("61=00 2D=07")},
      {"SAA7128 0x3A bit 3 on", S, 0x00, SAA7128(SetRegister3ABit3()), P("3A=08")},
      {"SAA7128 0x3A bit 3 off", S, 0xFF, SAA7128(ClearRegister3ABit3()), P("3A=F7")},
      {"SAA7128 0x2D bit 7 on", S, 0x00, SAA7128(SetRegister2DBit7()), P("2D=80")},
      {"SAA7128 0x2D bit 7 off", S, 0xFF, SAA7128(ClearRegister2DBit7()), P("2D=7F")},
      {"SAA7128 0x2D bit 6 on", S, 0x00, SAA7128(SetRegister2DBit6()), P("2D=40")},
      {"SAA7128 0x2D bit 6 off", S, 0xFF, SAA7128(ClearRegister2DBit6()), P("2D=BF")},
      {"SAA7128 external timing", S, 0x00, SAA7128(SetSyncExternalTiming()), P("62=80 5E=40")},
      {"SAA7128 SetSyncExternal", S, 0, OP(SetSyncExternal(0)), kNone},
      {"SAA7128 SetSyncMode", S, 0, OP(SetSyncMode(1)), kNone},
      {"SAA7128 SelectOutput0", S, 0, OP(SelectOutput0()), kNone},
      {"SAA7128 SelectOutput3", S, 0, OP(SelectOutput3()), kNone},
      {"SAA7128 Reserved10", S, 0, OP(Reserved10()), kNone},
      {"SAA7128 Reserved17", S, 0, OP(Reserved17()), kNone},
      {"SAA7128 WriteRegister", S, 0, OP(WriteRegister(0x26, 0x2AA)), P("26=AA")},
      // ADV7343 at 0x54
      {"ADV7343 SetPal", A, 0, OP(SetPal()), P("17=02 00=FC 01=80 80=11 82=C3 87=20 8C=CB 8D=8A 8E=09 8F=2A")},
      {"ADV7343 SetNtsc", A, 0, OP(SetNtsc()), P("17=02 00=FC 01=80 80=10 82=CB 87=20 8C=1F 8D=7C 8E=F0 8F=21")},
      {"ADV7343 SetSyncExternal 0", A, 0x00, OP(SetSyncExternal(0)), P("84=06")},
      {"ADV7343 SetSyncExternal 1", A, 0x00, OP(SetSyncExternal(1)), P("84=02")},
      {"ADV7343 SetSyncMode 0", A, 0xFF, OP(SetSyncMode(0)), P("84=FF")},
      {"ADV7343 SetSyncMode 5", A, 0xFF, OP(SetSyncMode(5)), P("84=FB")},
      {"ADV7343 ApplySync", A, 0xFF, OP(ApplySync()), P("84=F9")},
      {"ADV7343 SetSyncInternal", A, 0xFF, OP(SetSyncInternal()), P("84=F9")},
      {"ADV7343 Shutdown", A, 0x00, OP(Shutdown()), P("83=08")},
      {"ADV7343 SetOutputFlagOn", A, 0x00, OP(SetOutputFlagOn()), P("84=40")},
      {"ADV7343 SetOutputFlagOff", A, 0xFF, OP(SetOutputFlagOff()), P("84=BF")},
      {"ADV7343 Initialize", A, 0, OP(Initialize()), kNone},
      {"ADV7343 SetOutputTuning", A, 0, OP(SetOutputTuning(9)), kNone},
      {"ADV7343 SetSyncOption18", A, 0, OP(SetSyncOption18()), kNone},
      {"ADV7343 SetSyncOption19", A, 0, OP(SetSyncOption19()), kNone},
      {"ADV7343 SelectOutput1", A, 0, OP(SelectOutput1()), kNone},
      {"ADV7343 ReservedA", A, 0, ADV7343(ReservedA()), kNone},
      {"ADV7343 ReservedE", A, 0, ADV7343(ReservedE()), kNone},
      // SAA7105 at 0x88 (the optional chip)
      {"SAA7105 Shutdown", V, 0x00, OP(Shutdown()), P("61=40")},
      {"SAA7105 SetPal", V, 0xFF, OP(SetPal()),
       P("28=E1 29=DD 5B=7D 5C=AF 5D=33 5E=35 5F=35 61=FE 61=EE 62=B3 63=CB 64=8A 65=09 66=2A 70=16 71=92 72=61 "
         "73=42 76=05 77=16 78=04 79=16 7B=36 81=73 82=5A 83=1B 91=BE 98=BF")},
      {"SAA7105 SetNtsc", V, 0x00, OP(SetNtsc()),
       P("28=19 29=1D 5B=76 5C=A5 5D=3A 5E=2E 5F=2E 61=01 61=11 62=43 63=1F 64=7C 65=F0 66=21 70=14 71=A0 72=61 "
         "73=54 76=06 77=10 78=05 79=10 7B=02 81=3B 82=F6 83=20 91=C6 98=B3")},
      {"SAA7105 SetSyncInternal", V, 0xFF, OP(SetSyncInternal()), P("62=7F")},
      {"SAA7105 ApplySync", V, 0xFF, OP(ApplySync()), P("62=7F")},
      {"SAA7105 SetOutputTuning", V, 0, OP(SetOutputTuning(0x44)), P("5A=44")},
      {"SAA7105 SetOutputFlagOn", V, 0x00, OP(SetOutputFlagOn()), P("3A=80")},
      {"SAA7105 SetOutputFlagOff", V, 0xFF, OP(SetOutputFlagOff()), P("3A=7F")},
      {"SAA7105 SelectOutput0", V, 0x00, OP(SelectOutput0()), P("2D=B0 17=1B 18=1B 19=1F")},
      {"SAA7105 SelectOutput2", V, 0x00, OP(SelectOutput2()), P("2D=80 17=1B 18=1B 19=1B")},
      {"SAA7105 external timing", V, 0x00, SAA7105(SetSyncExternalTiming()), P("62=80")},
      {"SAA7105 SelectOutput1", V, 0, OP(SelectOutput1()), kNone},
      {"SAA7105 SelectOutput3", V, 0, OP(SelectOutput3()), kNone},
      {"SAA7105 SetSyncOption18", V, 0, OP(SetSyncOption18()), kNone},
      {"SAA7105 SetSyncExternal", V, 0, OP(SetSyncExternal(0)), kNone},
  };
}

#undef OP
#undef SAA7128
#undef ADV7343
#undef SAA7105

TEST(EncoderOperationsTest, RegisterWritesOfEveryOperation) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Of the three encoders only the ADV7343 is tested on board 0x5110. The bench is rebuilt for
    // each row, so no register value or write count carries over.
    ChipBench bench(row.chip == Chip::kAdv7343 ? 0x5110 : 0x5100);
    // The SAA7105 is optional, so it must be made present before it can be filled or written.
    if (row.chip == Chip::kSaa7105) bench.Present(Chip::kSaa7105, true);
    bench.Fill(row.chip, row.fill);
    // Created after the fill so that partial updates start from the known value. Moving the
    // SAA7128's address in Make must cause no write, or the row's counts would be wrong.
    auto encoder = Make(row.chip, &bench.master);
    // Holds for the empty rows too: 1 means the call was accepted, not that the chip supports the
    // operation.
    EXPECT_EQ(row.op(*encoder), 1);
    EXPECT_EQ(bench.Writes(row.chip), row.expected);
    // Catches bytes that went to a different address, for example an SAA7128 driver still writing
    // to 0x88 in addition to 0x8C.
    EXPECT_EQ(bench.AllWrites(), row.expected.size()) << "no byte went to another chip";
  }
}

// The base encoder accepts operations without acting on them, so a chip driver needs to override
// only what its chip can do.
TEST(EncoderOperationsTest, TheBaseEncoderReturnsOneAndTouchesNothing) {
  ChipBench bench(0x5100);
  // The address is that of the SAA7128 on this board, so a stray access would be aimed at a real
  // chip of the bench and not at an unused address.
  CVideoEncoder base(&bench.master, 0x8C, 0x8C);
  // SelfTest is in the list as well: on the base class it reports success without any bus access,
  // so its 1 says nothing about a chip.
  const std::vector<Op> ops = {
      [](CVideoEncoder& e) { return e.Initialize(); },      [](CVideoEncoder& e) { return e.Shutdown(); },
      [](CVideoEncoder& e) { return e.SetPal(); },          [](CVideoEncoder& e) { return e.SetNtsc(); },
      [](CVideoEncoder& e) { return e.SetSyncInternal(); }, [](CVideoEncoder& e) { return e.SetSyncExternal(0); },
      [](CVideoEncoder& e) { return e.SetSyncMode(0); },    [](CVideoEncoder& e) { return e.ApplySync(); },
      [](CVideoEncoder& e) { return e.Reserved13(); },      [](CVideoEncoder& e) { return e.SetSyncOption18(); },
      [](CVideoEncoder& e) { return e.SetOutputTuning(1); }, [](CVideoEncoder& e) { return e.SetOutputFlagOn(); },
      [](CVideoEncoder& e) { return e.SelectOutput2(); },   [](CVideoEncoder& e) { return e.SelfTest(); },
  };
  for (const Op& op : ops) EXPECT_EQ(op(base), 1);
  // Checked before the register read below, so the zero covers only the operations in the list.
  // Keep this order, since the test makes no claim about whether ReadRegister uses the bus.
  EXPECT_EQ(bench.Transactions(), 0u);
  DWORD value = 0;
  EXPECT_EQ(base.ReadRegister(0x26, &value), 1);
  // The variable starts at 0, so this only shows that the read did not deliver something else,
  // such as the FF that an absent chip gives.
  EXPECT_EQ(value, 0u);
}

}  // namespace
}  // namespace chiptest
