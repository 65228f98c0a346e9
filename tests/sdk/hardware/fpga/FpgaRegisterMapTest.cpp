// Every named operation of the card's FPGA classes against the simulated
// register file: one table of (operation, preset registers, expected register
// writes in order, result, output).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaRegisterMap.h"
#include "tests/sdk/hardware/fpga/ModelBridge.h"

namespace {

using qmtest::ModelBridge;
using qmtest::RegisterWrite;
using Fpga = CQm4400ruzplayFpga;
using Op = std::function<int(Fpga&, ULONGLONG&)>;
using Setup = std::function<void(qmcard::model::FpgaModel&)>;

// Runs a table of FPGA operations, each against its own simulated card. Rows() builds the table,
// and the family macros turn one channel operation into five rows covering both members and the
// dispatcher. For every row RegisterEffect creates a bridge for the row's board, sets the clock,
// pokes the preset registers, runs the optional setup and empties the write log. It then makes the
// call and compares the return value, the ordered writes and, where given, the output.
struct Expect {
  Expect() = default;
  // Lets a row be written as nested braces in the order preset, writes, result, output. An empty
  // pair of braces expects no writes and result 1. The setup is not a parameter, so rows that need
  // one build an Expect first and assign it.
  Expect(std::vector<RegisterWrite> p, std::vector<RegisterWrite> w = {}, int r = 1,
         std::optional<ULONGLONG> o = std::nullopt)
      : preset(std::move(p)), writes(std::move(w)), result(r), out(o) {}
  std::vector<RegisterWrite> preset;  // poked into the model before the call (no log)
  std::vector<RegisterWrite> writes;  // register writes the call makes, in order
  int result = 1;
  // Left empty, the output is not compared, which suits operations that have none.
  std::optional<ULONGLONG> out;
  Setup setup;  // further preparation through the model
};

struct OpCase {
  std::string name;
  Op op;
  Expect expect;
  // Passed to the ModelBridge. Input selection takes a different path for 0x5110 and 0x4322 than
  // for this default, so those rows name their board.
  uint32_t board = 0x5100;
};

// GoogleTest prints a failing parameter through this operator, so a failure shows the row's name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const OpCase& c) { return os << c.name; }

// The unsigned literal keeps B(31) well defined as 0x80000000. The bit number must lie in 0 to 31.
constexpr DWORD B(int bit) { return 1u << bit; }

// Rows for a channel family: both members, and the dispatcher with channel
// 0, 1 and another number (which acts on channel 0).
template <class Dispatch, class Member0, class Member1>
void Family(std::vector<OpCase>& rows, const std::string& name, Dispatch d, Member0 m0, Member1 m1, Expect e0,
            Expect e1) {
  rows.push_back({name + "0", m0, e0});
  rows.push_back({name + "1", m1, e1});
  // The dispatcher is captured by value because the stored row outlives this call.
  rows.push_back({name + "(channel 0)", [d](Fpga& f, ULONGLONG& o) { return d(f, o, 0); }, e0});
  rows.push_back({name + "(channel 1)", [d](Fpga& f, ULONGLONG& o) { return d(f, o, 1); }, e1});
  // Reuses the channel 0 expectation, so a channel number other than 0 or 1 that is rejected or
  // sent to channel 1 fails here.
  rows.push_back({name + "(channel 5)", [d](Fpga& f, ULONGLONG& o) { return d(f, o, 5); }, e0});
}

// Pastes 0 and 1 onto the name to reach the two members and expects a local variable called rows.
// The expectations must be passed in parentheses, since the preprocessor would otherwise split
// them at the commas inside their braces.
#define NOARG_FAMILY(Name, e0, e1)                                                               \
  Family(                                                                                        \
      rows, #Name, [](Fpga& f, ULONGLONG&, int ch) { return f.Name(ch); },                       \
      [](Fpga& f, ULONGLONG&) { return f.Name##0(); }, [](Fpga& f, ULONGLONG&) { return f.Name##1(); }, e0, e1)

// The local starts at 0xCDCDCDCD, so an operation that returns without storing its output cannot
// pass for one that stored 0.
#define DWORD_OUT_FAMILY(Name, e0, e1)                                      \
  Family(                                                                   \
      rows, #Name,                                                          \
      [](Fpga& f, ULONGLONG& o, int ch) {                                   \
        DWORD v = 0xCDCDCDCD;                                               \
        int r = f.Name(&v, ch);                                             \
        o = v;                                                              \
        return r;                                                           \
      },                                                                    \
      [](Fpga& f, ULONGLONG& o) {                                           \
        DWORD v = 0xCDCDCDCD;                                               \
        int r = f.Name##0(&v);                                              \
        o = v;                                                              \
        return r;                                                           \
      },                                                                    \
      [](Fpga& f, ULONGLONG& o) {                                           \
        DWORD v = 0xCDCDCDCD;                                               \
        int r = f.Name##1(&v);                                              \
        o = v;                                                              \
        return r;                                                           \
      },                                                                    \
      e0, e1)

// Hands the test's own 64-bit output straight to the call, so a value that is not stored keeps the
// fill pattern from RegisterEffect.
#define QWORD_OUT_FAMILY(Name, e0, e1)                                                                   \
  Family(                                                                                                \
      rows, #Name, [](Fpga& f, ULONGLONG& o, int ch) { return f.Name(&o, ch); },                         \
      [](Fpga& f, ULONGLONG& o) { return f.Name##0(&o); }, [](Fpga& f, ULONGLONG& o) { return f.Name##1(&o); }, \
      e0, e1)

// The buffer number becomes part of the row name as well as the first argument, which tells rows
// of the same operation apart.
#define FRAME_TIME_FAMILY(Name, buffer, e0, e1)                                                                    \
  Family(                                                                                                          \
      rows, #Name "[" #buffer "]", [](Fpga& f, ULONGLONG& o, int ch) { return f.Name(buffer, &o, ch); },           \
      [](Fpga& f, ULONGLONG& o) { return f.Name##0(buffer, &o); },                                                 \
      [](Fpga& f, ULONGLONG& o) { return f.Name##1(buffer, &o); }, e0, e1)

// Combines the buffer argument with a 32-bit output, which goes through a prefilled local before
// it is widened.
#define FRAME_INFO_FAMILY(Name, buffer, e0, e1)      \
  Family(                                            \
      rows, #Name "[" #buffer "]",                   \
      [](Fpga& f, ULONGLONG& o, int ch) {            \
        DWORD v = 0xCDCDCDCD;                        \
        int r = f.Name(buffer, &v, ch);              \
        o = v;                                       \
        return r;                                    \
      },                                             \
      [](Fpga& f, ULONGLONG& o) {                    \
        DWORD v = 0xCDCDCDCD;                        \
        int r = f.Name##0(buffer, &v);               \
        o = v;                                       \
        return r;                                    \
      },                                             \
      [](Fpga& f, ULONGLONG& o) {                    \
        DWORD v = 0xCDCDCDCD;                        \
        int r = f.Name##1(buffer, &v);               \
        o = v;                                       \
        return r;                                    \
      },                                             \
      e0, e1)

// For setters: the value is the first argument of all three calls and is spelled out in the row
// name.
#define VALUE_FAMILY(Name, value, e0, e1)                                                                  \
  Family(                                                                                                  \
      rows, #Name "(" #value ")", [](Fpga& f, ULONGLONG&, int ch) { return f.Name(value, ch); },           \
      [](Fpga& f, ULONGLONG&) { return f.Name##0(value); }, [](Fpga& f, ULONGLONG&) { return f.Name##1(value); }, \
      e0, e1)

// A plain operation with no output.
#define OP(Call) [](Fpga& f, ULONGLONG&) { return f.Call; }
// An operation with one DWORD output (written as &v in Call).
#define OUT(Call)              \
  [](Fpga& f, ULONGLONG& o) {  \
    DWORD v = 0xCDCDCDCD;      \
    int r = f.Call;            \
    o = v;                     \
    return r;                  \
  }

// The expected words contain this one bit only, so a row using it must leave the rest of the
// register at zero. With bit 0 preset the writes would be 1, B(bit) | 1 and 1.
std::vector<RegisterWrite> Pulse(DWORD reg, int bit) { return {{reg, 0}, {reg, B(bit)}, {reg, 0}}; }

// Starts a write transaction to the decoder through the model, so that the
// engine reports an acknowledged device.
void AddressDecoder(qmcard::model::FpgaModel& m) { m.Write(96, 0xB891); }

std::vector<OpCase> Rows() {
  std::vector<OpCase> rows;
  // Takes its arguments by value and moves them into the row, so a local Expect can be given to it
  // by name. Rows without a board argument run as 0x5100.
  auto add = [&rows](std::string name, Op op, Expect e, uint32_t board = 0x5100) {
    rows.push_back({std::move(name), std::move(op), std::move(e), board});
  };

  // ---- control operations ----
  add("Reserved2", OP(Reserved2()), {});
  add("Reserved3", OP(Reserved3()), {});
  add("Reserved202", OP(Reserved202()), {});
  add("Reserved222", OP(Reserved222(5)), {});
  add("ReadFieldStatus", OUT(ReadFieldStatus(&v)), {{{24, 0x70}}, {}, 1, 0x70});
  // Two bits in different registers choose the source, bit 4 of 16 and bit 12 of 144. Internal is
  // 0 and 0, input 0 is 1 and 0, input 1 is 1 and 1, input 2 is 0 and 1. Register 16 is written
  // first each time. Input 3 writes nothing but still reports 1.
  add("SetSyncInternal", OP(SetSyncInternal()), {{{16, B(4)}, {144, B(12)}}, {{16, 0}, {144, 0}}});
  add("SetSyncInput0", OP(SetSyncInput0()), {{{144, B(12)}}, {{16, B(4)}, {144, 0}}});
  add("SetSyncInput1", OP(SetSyncInput1()), {{}, {{16, B(4)}, {144, B(12)}}});
  add("SetSyncInput2", OP(SetSyncInput2()), {{{16, B(4)}}, {{16, 0}, {144, B(12)}}});
  add("SetSyncInput3", OP(SetSyncInput3()), {});
  // Bit 0 is preset next to bit 12 to show that clearing the mode bit leaves its neighbours alone.
  add("SetPalMode", OP(SetPalMode()), {{{16, B(12) | 1}}, {{16, 1}}});
  add("SetNtscMode", OP(SetNtscMode()), {{}, {{16, B(12)}}});
  add("WriteRegister36", OP(WriteRegister36(0x81)), {{}, {{36, 0x81}}});
  add("WriteRegister44", OP(WriteRegister44(0x82)), {{}, {{44, 0x82}}});
  add("WriteRegister48", OP(WriteRegister48(0x83)), {{}, {{48, 0x83}}});
  add("WriteRegister40", OP(WriteRegister40(0x1234)), {{}, {{40, 0x1234}}});
  add("SetControlBit3", OP(SetControlBit3()), {{}, {{16, B(3)}}});
  add("ClearControlBit3", OP(ClearControlBit3()), {{{16, 0xFF}}, {{16, 0xF7}}});
  // This is the bit EnableVideoCapture0 sets, and the pulse ends with it cleared.
  add("PulseControlBit2", OP(PulseControlBit2()), {{}, Pulse(16, 2)});
  // The bit comes back as the return value, not through an output. Value 2 in the next row has bit
  // 0 clear and so gives 0.
  add("GetStatusBit0 set", OP(GetStatusBit0()), {{{20, 3}}, {}, 1});
  add("GetStatusBit0 clear", OP(GetStatusBit0()), {{{20, 2}}, {}, 0});
  add("GetVersion", OUT(GetVersion(&v)), {{}, {}, 1, 0x50103});
  add("EnableInterrupt", OP(EnableInterrupt()), {{}, {{16, B(1)}}});
  add("DisableInterrupt", OP(DisableInterrupt()), {{{16, 0xFFFFFFFF}}, {{16, 0xFFFFFFFD}}});
  add("AcknowledgeInterrupt", OP(AcknowledgeInterrupt()), {{}, Pulse(16, 21)});
  add("SetControlBit13", OP(SetControlBit13()), {{}, {{16, B(13)}}});
  // Two writes, set and then clear, without the leading clear that the other pulses make.
  add("PulseReset", OP(PulseReset()), {{}, {{16, B(14)}, {16, 0}}});
  // The four window registers are filled before bit 20 of register 16 is raised and dropped. The
  // order matters, since the expected list is compared element by element.
  add("LoadDefaultWindow", OP(LoadDefaultWindow()),
      {{}, {{60, 0}, {68, 0}, {64, 720}, {72, 288}, {16, B(20)}, {16, 0}}});
  // Relay 0 sits in register 144 and relay 1 in register 16, so the two share no word. Number 2 is
  // accepted with result 1 and changes nothing.
  add("SetVideoRelayOn(0)", OP(SetVideoRelayOn(0)), {{}, {{144, B(20)}}});
  add("SetVideoRelayOn(1)", OP(SetVideoRelayOn(1)), {{}, {{16, B(0)}}});
  add("SetVideoRelayOn(2)", OP(SetVideoRelayOn(2)), {});
  add("SetVideoRelayOff(0)", OP(SetVideoRelayOff(0)), {{{144, B(20) | 1}}, {{144, 1}}});
  add("SetVideoRelayOff(1)", OP(SetVideoRelayOff(1)), {{{16, 3}}, {{16, 2}}});
  add("SetVideoRelayOff(2)", OP(SetVideoRelayOff(2)), {{{16, 3}}, {}});
  add("SetAudioRelayOn(0)", OP(SetAudioRelayOn(0)), {{}, {{144, B(21)}}});
  add("SetAudioRelayOn(1)", OP(SetAudioRelayOn(1)), {{}, {{144, B(22)}}});
  add("SetAudioRelayOn(2)", OP(SetAudioRelayOn(2)), {});
  // Both audio relay bits are preset, so switching one off must leave the other in the written
  // word.
  add("SetAudioRelayOff(0)", OP(SetAudioRelayOff(0)), {{{144, B(21) | B(22)}}, {{144, B(22)}}});
  add("SetAudioRelayOff(1)", OP(SetAudioRelayOff(1)), {{{144, B(21) | B(22)}}, {{144, B(21)}}});
  add("SetControlBit19", OP(SetControlBit19()), {{}, {{16, B(19)}}});
  add("ClearControlBit19", OP(ClearControlBit19()), {{{16, B(19) | 1}}, {{16, 1}}});
  add("SetControlBit10", OP(SetControlBit10()), {{}, {{16, B(10)}}});
  add("ClearControlBit10", OP(ClearControlBit10()), {{{16, B(10)}}, {{16, 0}}});
  add("SetControlBit29", OP(SetControlBit29()), {{}, {{16, B(29)}}});
  add("ClearControlBit29", OP(ClearControlBit29()), {{{16, B(29)}}, {{16, 0}}});
  add("SetControlBit11", OP(SetControlBit11()), {{}, {{16, B(11)}}});
  add("ClearControlBit11", OP(ClearControlBit11()), {{{16, B(11)}}, {{16, 0}}});
  add("GetCardType", OUT(GetCardType(&v)), {{}, {}, 1, 0x5100});
  // The two switches have opposite polarity: on sets bit 18 for number 1 but clears bit 17 for
  // number 0. Off does the reverse, and number 3 acts on bit 17 as well.
  add("SetSwitchOn(1)", OP(SetSwitchOn(1)), {{}, {{16, B(18)}}});
  add("SetSwitchOn(0)", OP(SetSwitchOn(0)), {{{16, B(17)}}, {{16, 0}}});
  add("SetSwitchOff(1)", OP(SetSwitchOff(1)), {{{16, B(18)}}, {{16, 0}}});
  add("SetSwitchOff(3)", OP(SetSwitchOff(3)), {{}, {{16, B(17)}}});
  // Index and data are in place before the command word 1 goes to register 0.
  add("WriteIndirect", OP(WriteIndirect(0x17, 0xAB)), {{}, {{4, 0x17}, {8, 0xAB}, {0, 1}}});
  {
    Expect e{{}, {{4, 0x17}, {0, 2}}, 1, 0xAB};
    e.setup = [](qmcard::model::FpgaModel& m) {
      m.Write(4, 0x17);
      m.Write(8, 0x1AB);
      m.Write(0, 1);
      // Clears the data register after storing 0x1AB at index 0x17, so the value must come from
      // the indirect read and not from a leftover. It is returned as 0xAB, the low eight bits.
      m.Write(8, 0);
    };
    add("ReadIndirect", OUT(ReadIndirect(0x17, &v)), e);
  }
  add("SetChannelMode4On", OP(SetChannelMode4On()), {{}, {{144, B(4)}}});
  add("SetChannelMode4Off", OP(SetChannelMode4Off()), {{{144, B(4)}}, {{144, 0}}});
  // Bit 15 is written before bit 14, which explains the intermediate word. On this board inputs 0,
  // 1 and 2 end with bits 15 and 14 at 00, 10 and 11. Input 3 gives result 0 without a write.
  add("SelectVideoInput(0)", OP(SelectVideoInput(0)), {{{144, B(14) | B(15)}}, {{144, B(14)}, {144, 0}}});
  add("SelectVideoInput(1)", OP(SelectVideoInput(1)), {{}, {{144, B(15)}, {144, B(15)}}});
  add("SelectVideoInput(2)", OP(SelectVideoInput(2)), {{}, {{144, B(15)}, {144, B(15) | B(14)}}});
  add("SelectVideoInput(3)", OP(SelectVideoInput(3)), {{}, {}, 0});
  // On this board both bits are cleared first and then written, making four writes. With bit 14
  // preset, input 1 gives B(14), 0, B(15), B(15). The codes differ too: input 0 ends at 01 and
  // input 1 at 10.
  add("SelectVideoInput(0) 5110", OP(SelectVideoInput(0)), {{}, {{144, 0}, {144, 0}, {144, 0}, {144, B(14)}}},
      0x5110);
  add("SelectVideoInput(1) 5110", OP(SelectVideoInput(1)),
      {{{144, B(14)}}, {{144, B(14)}, {144, 0}, {144, B(15)}, {144, B(15)}}}, 0x5110);
  add("SelectVideoInput(2) 4322", OP(SelectVideoInput(2)), {{}, {{144, 0}, {144, 0}, {144, B(15)}, {144, B(15)}}},
      0x4322);
  add("SelectVideoInput(3) 5110", OP(SelectVideoInput(3)), {{}, {}, 0}, 0x5110);
  add("SelectAudioInput(x, 0)", OP(SelectAudioInput(9, 0)), {{{144, B(16)}}, {{144, 0}}});
  add("SelectAudioInput(x, 1)", OP(SelectAudioInput(9, 1)), {{}, {{144, B(16)}}});
  add("SelectAudioInput(x, 2)", OP(SelectAudioInput(9, 2)), {{}, {}, 0});
  // Clears bit 18 of 512 and bit 16 of 144 before writing the choice in the same order. Input 0
  // ends with bit 16 set, input 1 with bit 18 set.
  add("SelectAudioInput(x, 0) 5110", OP(SelectAudioInput(9, 0)),
      {{}, {{512, 0}, {144, 0}, {512, 0}, {144, B(16)}}}, 0x5110);
  add("SelectAudioInput(x, 1) 5110", OP(SelectAudioInput(9, 1)),
      {{}, {{512, 0}, {144, 0}, {512, B(18)}, {144, 0}}}, 0x5110);
  // The clearing comes before the input number is rejected, so a failed call here still drops the
  // current selection. On the default board the same number causes no write.
  add("SelectAudioInput(x, 2) 5110", OP(SelectAudioInput(9, 2)), {{{512, B(18)}}, {{512, 0}, {144, 0}}, 0},
      0x5110);
  add("SelectVideoOutput", OP(SelectVideoOutput(1)), {});
  add("SelectAudioOutput", OP(SelectAudioOutput(1)), {});
  // Input 0 sets the bit and input 1 clears it. Number 2 is ignored with result 1, unlike
  // SetOutputEnable(2) below, which returns 0.
  add("SelectAudioCodecInput(0)", OP(SelectAudioCodecInput(0)), {{}, {{144, B(17)}}});
  add("SelectAudioCodecInput(1)", OP(SelectAudioCodecInput(1)), {{{144, B(17)}}, {{144, 0}}});
  add("SelectAudioCodecInput(2)", OP(SelectAudioCodecInput(2)), {});
  add("SetOutputEnable(1)", OP(SetOutputEnable(1)), {{}, {{144, B(23)}}});
  add("SetOutputEnable(0)", OP(SetOutputEnable(0)), {{{144, B(23)}}, {{144, 0}}});
  add("SetOutputEnable(2)", OP(SetOutputEnable(2)), {{{144, B(23)}}, {}, 0});
  add("SetIicBusSelect", OP(SetIicBusSelect()), {{}, {{144, B(19)}}});
  add("ClearIicBusSelect", OP(ClearIicBusSelect()), {{{144, B(19)}}, {{144, 0}}});
  add("ReadRegister36", OUT(ReadRegister36(&v)), {{{36, 0x44}}, {}, 1, 0x44});
  add("ReadStatus20", OUT(ReadStatus20(&v)), {{{20, 0x55}}, {}, 1, 0x55});

  // ---- I2C engine commands ----
  add("IicStart(0xB8, 1)", OP(IicStart(0xB8, 1)), {{}, {{96, 0xB991}}});
  add("IicStart(0xB8, 0)", OP(IicStart(0xB8, 0)), {{}, {{96, 0xB891}}});
  add("IicStart(0xB9, 0)", OP(IicStart(0xB9, 0)), {{}, {{96, 0xB891}}});
  add("IicStart(0xB8, 2)", OP(IicStart(0xB8, 2)), {{}, {}, 0});
  {
    Expect e{{}, {{96, 0x3A11}}};
    // Without a device that has acknowledged, both write calls return 0 and send nothing, as the
    // two rows after this block show.
    e.setup = AddressDecoder;
    add("IicWriteIndex", OP(IicWriteIndex(0, 0x3A)), e);
    Expect last{{}, {{96, 0x5A51}}};
    last.setup = [](qmcard::model::FpgaModel& m) {
      AddressDecoder(m);
      // Sends an index byte after the address, so that the last data byte follows in a transaction
      // already under way.
      m.Write(96, 0xE811);
    };
    add("IicWriteLast", OP(IicWriteLast(0, 0x5A)), last);
  }
  add("IicWriteIndex without acknowledge", OP(IicWriteIndex(0, 0x3A)), {{}, {}, 0});
  add("IicWriteLast without acknowledge", OP(IicWriteLast(0, 0x3A)), {{}, {}, 0});
  add("IicReadLast", OP(IicReadLast(0)), {{}, {{96, 0x69}}});
  {
    Expect e{{}, {}, 1, 0xC3};
    // Plays a whole register read through the model: address the device, send index 0x10, address
    // it again for reading, then fetch the byte. The call under test only picks up the received
    // 0xC3 and writes nothing.
    e.setup = [](qmcard::model::FpgaModel& m) {
      m.Iic().Poke(0xB8, 0x10, 0xC3);
      m.Write(96, 0xB891);
      m.Write(96, 0x1011);
      m.Write(96, 0xB991);
      m.Write(96, 0x69);
    };
    add("IicGetReceived",
        [](Fpga& f, ULONGLONG& o) {
          BYTE b = 0;
          int r = f.IicGetReceived(&b);
          o = b;
          return r;
        },
        e);
  }
  {
    // The line-level port: commit strobe set and cleared, done read back.
    Expect e{{}, {{96, 0x28}, {96, 0x20}}};
    e.setup = [](qmcard::model::FpgaModel& m) { m.Iic().SetLinePortMode(true); };
    add("CommitIicPins", OP(CommitIicPins()), e);
    // Each line change is written first and then committed by raising and dropping bit 3. Here bit
    // 1 carries the direction.
    Expect dir{{}, {{96, 0x22}, {96, 0x3A}, {96, 0x32}}};
    // The commit waits for a done report, so these rows need the line port mode just as
    // CommitIicPins does.
    dir.setup = e.setup;
    add("SetIicSdaDirection(1)", OP(SetIicSdaDirection(1)), dir);
    Expect scl{{}, {{96, 0x24}, {96, 0x2C}, {96, 0x24}}};
    scl.setup = e.setup;
    add("SetIicScl(1)", OP(SetIicScl(1)), scl);
    // The direction is set and committed before the level in bit 0 is written and committed, which
    // makes six writes for one call.
    Expect sda{{}, {{96, 0x20}, {96, 0x28}, {96, 0x20}, {96, 0x21}, {96, 0x39}, {96, 0x31}}};
    sda.setup = e.setup;
    add("SetIicSda(1)", OP(SetIicSda(1)), sda);
    // Sets and commits the direction, then commits a second time before the level is taken.
    Expect get{{}, {{96, 0x22}, {96, 0x3A}, {96, 0x32}, {96, 0x3A}, {96, 0x32}}, 1, 1};
    get.setup = e.setup;
    add("GetIicSda",
        [](Fpga& f, ULONGLONG& o) {
          // Starting at -1 makes an output that is not stored widen to all ones, distinct from
          // both line levels.
          int level = -1;
          int r = f.GetIicSda(&level);
          o = static_cast<ULONGLONG>(level);
          return r;
        },
        get);
  }

  // ---- the ASI input/output layer ----
  add("SetAudioLineB", OP(SetAudioLineB()), {{{144, B(17)}}, {{144, 0}}});
  add("SetAudioLineA", OP(SetAudioLineA()), {{}, {{144, B(17)}}});
  add("SelectAudioInput1", OP(SelectAudioInput1()), {{}, {{144, B(16)}}});
  add("SelectAudioInput0", OP(SelectAudioInput0()), {{{144, B(16)}}, {{144, 0}}});
  // Writes the new state of both bits directly, 512 before 144, without the clearing step
  // SelectAudioInput makes on this board.
  add("SelectAudioInput1 5110", OP(SelectAudioInput1()), {{{144, B(16)}}, {{512, B(18)}, {144, 0}}}, 0x5110);
  add("SelectAudioInput0 5110", OP(SelectAudioInput0()), {{{512, B(18)}}, {{512, 0}, {144, B(16)}}}, 0x5110);
  // The same bit as EnableVideoCapture1, so ASI input and video capture channel 1 cannot be
  // switched separately.
  add("EnableAsiInput", OP(EnableAsiInput()), {{}, {{512, B(4)}}});
  add("DisableAsiInput", OP(DisableAsiInput()), {{{512, B(4)}}, {{512, 0}}});
  add("SetAsiOutputOption(1)", OP(SetAsiOutputOption(1)), {{}, {{512, B(5)}}});
  add("SetAsiOutputOption(0)", OP(SetAsiOutputOption(0)), {{{512, B(5)}}, {{512, 0}}});
  add("SetAsiOutputOption(2)", OP(SetAsiOutputOption(2)), {{}, {}, 0});
  // The version in register 240 decides the form of the result. At 0x50103 only bits 16 to 23 are
  // returned, 0xBC from 0x00BC0047, while at 0x50102 the whole register is.
  add("GetAsiPacketFormat new", OUT(GetAsiPacketFormat(&v)), {{{240, 0x50103}, {364, 0x00BC0047}}, {}, 1, 0xBC});
  add("GetAsiPacketFormat old", OUT(GetAsiPacketFormat(&v)),
      {{{240, 0x50102}, {364, 0x00BC0047}}, {}, 1, 0x00BC0047});
  // The version also moves the control bit: bit 5 of register 368 at 0x50103, bit 6 of register
  // 512 at 0x50102.
  add("SetAsiPacketFormat(1) new", OP(SetAsiPacketFormat(1)), {{{240, 0x50103}}, {{368, B(5)}}});
  add("SetAsiPacketFormat(1) old", OP(SetAsiPacketFormat(1)), {{{240, 0x50102}}, {{512, B(6)}}});
  add("SetAsiPacketFormat(2)", OP(SetAsiPacketFormat(2)), {{}, {}, 0});
  add("AsiReserved233", OP(AsiReserved233()), {});
  add("AsiReserved233Again", OP(AsiReserved233Again()), {});
  add("SetAsiInputReadPosition", OP(SetAsiInputReadPosition(0x465440)), {{}, {{608, 0x465440}}});
  add("GetAsiInputWritePosition", OUT(GetAsiInputWritePosition(&v)), {{{516, 0x465480}}, {}, 1, 0x465480});
  // Pulses the same bit as AdvanceVideoCaptureRead1, and CommitAsiOutput shares its bit with
  // AdvanceVideoPlaybackWrite1.
  add("CommitAsiInput", OP(CommitAsiInput()), {{}, Pulse(512, 0)});
  add("SetAsiOutputWritePosition", OP(SetAsiOutputWritePosition(0x5FA440)), {{}, {{612, 0x5FA440}}});
  add("GetAsiOutputReadPosition", OUT(GetAsiOutputReadPosition(&v)), {{{592, 0x5FA480}}, {}, 1, 0x5FA480});
  add("CommitAsiOutput", OP(CommitAsiOutput()), {{}, Pulse(512, 2)});
  // Each argument is cut to a byte, 0x12 and 0x34, and the second goes above the first. The upper
  // half of the register is lost, so SetAsiControlHigh has to come after this call.
  add("SetAsiControlLow", OP(SetAsiControlLow(0x112, 0x334)), {{{360, 0xFFFF0000}}, {{360, 0x3412}}});
  // Keeps the lower half 0x5678 and puts the low 16 bits of the argument, 0x1234, above it.
  add("SetAsiControlHigh", OP(SetAsiControlHigh(0x51234)), {{{360, 0xFFFF5678}}, {{360, 0x12345678}}});
  add("SetAsiOutputBit6(1)", OP(SetAsiOutputBit6(1)), {{}, {{368, B(6)}}});
  // A value other than 0 or 1 is not refused here: 2 clears the bit and returns 1, whereas
  // SetAsiOutputOption(2) returns 0.
  add("SetAsiOutputBit6(2)", OP(SetAsiOutputBit6(2)), {{{368, B(6) | 1}}, {{368, 1}}});
  add("GetAsiStatusBit7", OUT(GetAsiStatusBit7(&v)), {{{364, 0x80}}, {}, 1, 1});
  add("ReadAsiRegister896", OUT(ReadAsiRegister896(&v)), {{{896, 1}}, {}, 1, 1});
  add("ReadAsiRegister900", OUT(ReadAsiRegister900(&v)), {{{900, 2}}, {}, 1, 2});
  add("ReadAsiRegister904", OUT(ReadAsiRegister904(&v)), {{{904, 3}}, {}, 1, 3});
  add("ReadAsiRegister908", OUT(ReadAsiRegister908(&v)), {{{908, 4}}, {}, 1, 4});
  add("ReadAsiRegister912", OUT(ReadAsiRegister912(&v)), {{{912, 5}}, {}, 1, 5});
  add("ReadAsiRegister916", OUT(ReadAsiRegister916(&v)), {{{916, 6}}, {}, 1, 6});
  add("ReadAsiRegister920", OUT(ReadAsiRegister920(&v)), {{{920, 7}}, {}, 1, 7});
  add("ReadAsiRegister924", OUT(ReadAsiRegister924(&v)), {{{924, 8}}, {}, 1, 8});
  add("ReadAsiRegister928", OUT(ReadAsiRegister928(&v)), {{{928, 9}}, {}, 1, 9});
  add("ReadCounterPair",
      [](Fpga& f, ULONGLONG& o) {
        DWORD a = 0, b = 0;
        int r = f.ReadCounterPair(&a, &b);
        // Packs both counters into the one output of the row, the first in the high half, so that
        // swapped counters would fail.
        o = (static_cast<ULONGLONG>(a) << 32) | b;
        return r;
      },
      {{}, Pulse(16, 22), 1, (6ull << 32) | 3});  // clock at 12,000 ticks: 6 fields, 3 frames
  add("ReadStatus20Asi", OUT(ReadStatus20Asi(&v)), {{{20, 0x66}}, {}, 1, 0x66});
  add("ReadAsiRegister368", OUT(ReadAsiRegister368(&v)), {{{368, 0x77}}, {}, 1, 0x77});
  add("CQm4400ruzioFpga::ReadRegister364", OUT(ReadRegister364(&v)), {{{364, 0x99}}, {}, 1, 0x99});

  // ---- helpers of the input/output layer ----
  add("CIoCardFpga::ReadRegister364", OUT(CIoCardFpga::ReadRegister364(&v)), {{{364, 0x98}}, {}, 1, 0x98});
  add("ReadRegister244", OUT(ReadRegister244(&v)), {{{244, 0x44}}, {}, 1, 0x44});
  add("ReadRegister20", OUT(ReadRegister20(&v)), {{{20, 0x45}}, {}, 1, 0x45});
  // Reading the time first pulses bit 22 of register 16, the same latch ReadCounterPair uses, so
  // the two calls disturb each other unless they are serialised.
  add("ReadCardTimeField", OUT(ReadCardTimeField(&v)), {{}, Pulse(16, 22), 1, 12000});
  add("ReadCardTime",
      [](Fpga& f, ULONGLONG& o) { return f.ReadCardTime(&o); },
      {{}, Pulse(16, 22), 1, 12000});
  add("SetCodecModeLine", OP(SetCodecModeLine()), {{}, {{108, 1}}});
  add("SetCodecClockLine", OP(SetCodecClockLine()), {{}, {{108, 2}}});
  add("SetCodecDataLine", OP(SetCodecDataLine()), {{}, {{108, 4}}});
  add("SetCodecControlBit3", OP(SetCodecControlBit3()), {{}, {{108, 8}}});
  // Both calls return 1, so subtracting 1 leaves 1, and a 0 from either gives 0. The preset 0x8F
  // shows that only the named line is cleared.
  add("ReadCodecControl, ClearCodecModeLine", OP(ReadCodecControl() + f.ClearCodecModeLine() - 1),
      {{{108, 0x8F}}, {{108, 0x8E}}});
  add("ReadCodecControl, ClearCodecClockLine", OP(ReadCodecControl() + f.ClearCodecClockLine() - 1),
      {{{108, 0x8F}}, {{108, 0x8D}}});
  add("ReadCodecControl, ClearCodecDataLine", OP(ReadCodecControl() + f.ClearCodecDataLine() - 1),
      {{{108, 0x8F}}, {{108, 0x8B}}});
  add("ReadCodecControl, ClearCodecControlBit3", OP(ReadCodecControl() + f.ClearCodecControlBit3() - 1),
      {{{108, 0x8F}}, {{108, 0x87}}});

  // ---- channel families ----
  NOARG_FAMILY(DisableVideoCapture, (Expect{{{16, B(2) | 1}}, {{16, 1}}}), (Expect{{{512, B(4)}}, {{512, 0}}}));
  NOARG_FAMILY(EnableVideoCapture, (Expect{{}, {{16, B(2)}}}), (Expect{{}, {{512, B(4)}}}));
  NOARG_FAMILY(DisableAudioCapture, (Expect{{{144, B(11)}}, {{144, 0}}}), (Expect{{{768, B(11)}}, {{768, 0}}}));
  NOARG_FAMILY(EnableAudioCapture, (Expect{{}, {{144, B(11)}}}), (Expect{{}, {{768, B(11)}}}));
  // The pulse completes because the model acknowledges strobes by default. Without that answer the
  // call would poll up to its time limit and return 0.
  NOARG_FAMILY(StrobeAudioPlayback, (Expect{{}, Pulse(144, 10)}), (Expect{{}, Pulse(768, 10)}));
  NOARG_FAMILY(StrobeVideoPlayback, (Expect{{}, Pulse(144, 6)}), (Expect{{}, Pulse(512, 3)}));
  // Bit 31 is the full flag and bit 30 the empty flag in the status words. The other channel's
  // register is zeroed to show which one is read.
  NOARG_FAMILY(GetAudioCaptureBufferFull, (Expect{{{192, B(31)}, {772, 0}}, {}, 1}),
               (Expect{{{772, B(31)}, {192, 0}}, {}, 1}));
  // The channel 1 row sets the empty flag in channel 0's register only, so a read of the wrong
  // register would return 1.
  NOARG_FAMILY(GetAudioCaptureBufferEmpty, (Expect{{{192, B(30)}, {772, 0}}, {}, 1}),
               (Expect{{{192, B(30)}, {772, B(31)}}, {}, 0}));
  NOARG_FAMILY(GetAudioPlaybackBufferFull, (Expect{{{196, B(31)}}, {}, 1}), (Expect{{{856, B(31)}}, {}, 1}));
  NOARG_FAMILY(GetAudioPlaybackBufferEmpty, (Expect{{{196, B(30)}}, {}, 1}), (Expect{{{196, B(30)}}, {}, 0}));
  NOARG_FAMILY(GetVideoCaptureBufferFull, (Expect{{{148, B(31)}}, {}, 1}), (Expect{{{516, B(31)}}, {}, 1}));
  NOARG_FAMILY(GetVideoCaptureBufferEmpty, (Expect{{{148, B(30)}}, {}, 1}), (Expect{{{516, B(30)}}, {}, 1}));
  NOARG_FAMILY(GetVideoPlaybackBufferFull, (Expect{{{152, B(31)}}, {}, 1}), (Expect{{{152, B(31)}}, {}, 0}));
  NOARG_FAMILY(GetVideoPlaybackBufferEmpty, (Expect{{{152, B(30)}}, {}, 1}), (Expect{{{592, B(30)}}, {}, 1}));
  NOARG_FAMILY(BeginVideoCaptureRead, (Expect{{}, {{144, B(5)}}}), (Expect{{}, {{512, B(1)}}}));
  NOARG_FAMILY(EndVideoCaptureRead, (Expect{{{144, B(5)}}, {{144, 0}}}), (Expect{{{512, B(1)}}, {{512, 0}}}));
  NOARG_FAMILY(IsVideoCaptureReadReady, (Expect{{{148, B(29)}}, {}, 1}), (Expect{{{148, B(29)}}, {}, 0}));
  // The read index comes from the second byte and the write index from the lowest. A field above 7
  // is limited to 7, not wrapped: 0x905 holds 9 and gives 7, where a mask would give 1.
  DWORD_OUT_FAMILY(GetVideoCaptureReadIndex, (Expect{{{148, 0x905}}, {}, 1, 7}),
                   (Expect{{{516, 0x302}}, {}, 1, 3}));
  DWORD_OUT_FAMILY(GetVideoCaptureWriteIndex, (Expect{{{148, 0x305}}, {}, 1, 5}),
                   (Expect{{{516, 0x009}}, {}, 1, 7}));
  // Write index minus read index, here 5 - 3 = 2. Equal indexes would be ambiguous, so the full
  // flag decides on its own and gives 8.
  DWORD_OUT_FAMILY(GetVideoCaptureFillCount, (Expect{{{148, 0x305}}, {}, 1, 2}),
                   (Expect{{{516, B(31) | 0x305}}, {}, 1, 8}));
  // Buffer numbers outside 0 to 7 fall back to buffer 0, so 9 reads registers 156 and 280. Valid
  // numbers add four bytes each, as buffer 2 with 164 and 288 shows. The joined 64-bit value is
  // multiplied by 100.
  FRAME_TIME_FAMILY(GetVideoCaptureFrameTime, 9, (Expect{{{156, 5}, {280, 1}}, {}, 1, 0x100000005ull * 100}),
                    (Expect{{{528, 6}, {560, 2}}, {}, 1, 0x200000006ull * 100}));
  FRAME_TIME_FAMILY(GetVideoCaptureFrameTime, 2, (Expect{{{164, 5}, {288, 0}}, {}, 1, 500}),
                    (Expect{{{536, 7}, {568, 0}}, {}, 1, 700}));
  // An invalid buffer yields 0 here even though register 156 holds 5, unlike the frame time, which
  // falls back to buffer 0. Buffer 3 reads 168, the register that also holds the low half of its
  // frame time.
  FRAME_INFO_FAMILY(GetVideoCaptureFrameInfo, 9, (Expect{{{156, 5}}, {}, 1, 0}), (Expect{{{528, 5}}, {}, 1, 0}));
  FRAME_INFO_FAMILY(GetVideoCaptureFrameInfo, 3, (Expect{{{168, 5}}, {}, 1, 5}), (Expect{{{540, 6}}, {}, 1, 6}));
  NOARG_FAMILY(AdvanceVideoCaptureRead, (Expect{{}, Pulse(144, 2)}), (Expect{{}, Pulse(512, 0)}));
  // The simulated clock stands at 12000 ticks, and times 100 that is 1200000 on both channels.
  QWORD_OUT_FAMILY(GetVideoClock, (Expect{{}, {}, 1, 1200000}), (Expect{{}, {}, 1, 1200000}));
  DWORD_OUT_FAMILY(GetVideoPlaybackReadIndex, (Expect{{{152, 0x305}}, {}, 1, 3}),
                   (Expect{{{592, 0x0A00}}, {}, 1, 7}));
  DWORD_OUT_FAMILY(GetVideoPlaybackWriteIndex, (Expect{{{152, 0x305}}, {}, 1, 5}),
                   (Expect{{{592, 0x0001}}, {}, 1, 1}));
  // Playback subtracts the other way round: read 3 minus write 5 is -2, or 6 modulo 8. The empty
  // flag gives 8, so the number grows as buffers become free.
  DWORD_OUT_FAMILY(GetVideoPlaybackFillCount, (Expect{{{152, 0x305}}, {}, 1, 6}),
                   (Expect{{{592, B(30) | 0x305}}, {}, 1, 8}));
  // The time is divided by 100 before it is split, and the low word is written first: 400000
  // becomes 4000 and 0.
  VALUE_FAMILY(SetVideoPlaybackFrameTime, 400000, (Expect{{}, {{188, 4000}, {272, 0}}}),
               (Expect{{}, {{596, 4000}, {600, 0}}}));
  // A negative time keeps its sign: -100 becomes -1, which is all ones in both words.
  VALUE_FAMILY(SetVideoPlaybackFrameTime, -100, (Expect{{}, {{188, 0xFFFFFFFF}, {272, 0xFFFFFFFF}}}),
               (Expect{{}, {{596, 0xFFFFFFFF}, {600, 0xFFFFFFFF}}}));
  // The short form writes the value as given, without the division by 100.
  VALUE_FAMILY(SetVideoPlaybackFrameTimeLow, 77, (Expect{{}, {{188, 77}}}), (Expect{{}, {{596, 77}}}));
  NOARG_FAMILY(AdvanceVideoPlaybackWrite, (Expect{{}, Pulse(144, 3)}), (Expect{{}, Pulse(512, 2)}));
  NOARG_FAMILY(BeginAudioCaptureRead, (Expect{{}, {{144, B(9)}}}), (Expect{{}, {{768, B(9)}}}));
  NOARG_FAMILY(EndAudioCaptureRead, (Expect{{{144, B(9)}}, {{144, 0}}}), (Expect{{{768, B(9)}}, {{768, 0}}}));
  NOARG_FAMILY(IsAudioCaptureReadReady, (Expect{{{192, B(29)}}, {}, 1}), (Expect{{{772, B(29)}}, {}, 1}));
  DWORD_OUT_FAMILY(GetAudioCaptureReadIndex, (Expect{{{192, 0x200}}, {}, 1, 2}),
                   (Expect{{{772, 0x400}}, {}, 1, 4}));
  DWORD_OUT_FAMILY(GetAudioCaptureWriteIndex, (Expect{{{192, 0x6}}, {}, 1, 6}), (Expect{{{772, 0xFF}}, {}, 1, 7}));
  // The difference wraps at 8: write 1 minus read 6 is -5, which gives 3. With the empty flag set
  // the result is 0 whatever the indexes hold.
  DWORD_OUT_FAMILY(GetAudioCaptureFillCount, (Expect{{{192, 0x601}}, {}, 1, 3}),
                   (Expect{{{772, B(30) | 0x305}}, {}, 1, 0}));
  FRAME_TIME_FAMILY(GetAudioCaptureFrameTime, 1, (Expect{{{204, 9}, {316, 0}}, {}, 1, 900}),
                    (Expect{{{788, 8}, {820, 1}}, {}, 1, 0x100000008ull * 100}));
  FRAME_INFO_FAMILY(GetAudioCaptureFrameInfo, 7, (Expect{{{228, 5}}, {}, 1, 5}), (Expect{{{812, 6}}, {}, 1, 6}));
  // Eight is the first invalid buffer and gives 0, although the register of buffer 0 holds a
  // value.
  FRAME_INFO_FAMILY(GetAudioCaptureFrameInfo, 8, (Expect{{{200, 5}}, {}, 1, 0}), (Expect{{{784, 6}}, {}, 1, 0}));
  NOARG_FAMILY(AdvanceAudioCaptureRead, (Expect{{}, Pulse(144, 7)}), (Expect{{}, Pulse(768, 7)}));
  QWORD_OUT_FAMILY(GetAudioClock, (Expect{{}, {}, 1, 1200000}), (Expect{{}, {}, 1, 1200000}));
  DWORD_OUT_FAMILY(GetAudioPlaybackReadIndex, (Expect{{{196, 0x400}}, {}, 1, 4}),
                   (Expect{{{856, 0x500}}, {}, 1, 5}));
  DWORD_OUT_FAMILY(GetAudioPlaybackWriteIndex, (Expect{{{196, 0x3}}, {}, 1, 3}), (Expect{{{856, 0x2}}, {}, 1, 2}));
  // Read 1 minus write 3 wraps to 6. With both flags set the result is 0, so the full flag takes
  // precedence over the empty one.
  DWORD_OUT_FAMILY(GetAudioPlaybackFillCount, (Expect{{{196, 0x103}}, {}, 1, 6}),
                   (Expect{{{856, B(31) | B(30)}}, {}, 1, 0}));
  // Ten thousand million ticks exceed 32 bits: 2 times 2^32 leaves 0x540BE400 for the low word.
  VALUE_FAMILY(SetAudioPlaybackFrameTime, 1000000000000ll, (Expect{{}, {{232, 0x540BE400}, {276, 2}}}),
               (Expect{{}, {{848, 0x540BE400}, {852, 2}}}));
  VALUE_FAMILY(SetAudioPlaybackFrameTimeLow, 5, (Expect{{}, {{232, 5}}}), (Expect{{}, {{848, 5}}}));
  // Both channels write the same register, so a value set for one replaces that of the other.
  VALUE_FAMILY(WriteAudioPlaybackRegister236, 6, (Expect{{}, {{236, 6}}}), (Expect{{}, {{236, 6}}}));
  NOARG_FAMILY(AdvanceAudioPlaybackWrite, (Expect{{}, Pulse(144, 8)}), (Expect{{}, Pulse(768, 8)}));
  return rows;
}

class FpgaRegisterMapTest : public ::testing::TestWithParam<OpCase> {};

// Each row gets a new bridge and card object, so no register value or codec state passes from one
// row to the next and rows can run in any order.
TEST_P(FpgaRegisterMapTest, RegisterEffect) {
  const OpCase& c = GetParam();
  ModelBridge bridge(c.board);
  // The rows that read a clock or the card time depend on this number, and changing it means
  // changing their expected outputs.
  bridge.Clock().Set(12000);
  CQm4400ruzplayFpga fpga(&bridge, nullptr);
  {
    auto model = bridge.Model();
    for (const RegisterWrite& p : c.expect.preset) model.Poke(p.reg, p.value);
    // Runs after the presets, so a setup can build on them or overwrite them.
    if (c.expect.setup) c.expect.setup(model);
  }
  // Drops what the setup wrote through the model, leaving only the operation's own writes to
  // compare.
  bridge.TakeWrites();
  // A recognisable fill, so an operation that leaves its output alone does not match an expected
  // 0.
  ULONGLONG out = 0xCDCDCDCDCDCDCDCDull;
  EXPECT_EQ(c.op(fpga, out), c.expect.result);
  EXPECT_EQ(bridge.TakeWrites(), c.expect.writes);
  if (c.expect.out) {
    EXPECT_EQ(out, *c.expect.out) << std::hex << out;
  }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, FpgaRegisterMapTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
                           std::string n;
                           // GoogleTest accepts only letters, digits and underscores here. The
                           // cast is needed because isalnum is undefined for negative char values.
                           for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           // Different names can become equal once their punctuation is replaced,
                           // and the index keeps the test names unique.
                           return n + "_" + std::to_string(info.index);
                         });

}  // namespace
