// A simulated JTAG chain for the tests of the chain driver and of programs
// played through it: the IEEE 1149.1 TAP controller of every device, with
// its instruction register, IDCODE, BYPASS and an optional user data register,
// driven through four pins.
//
// Pins: TMS and TDI are levels; a TCK level change from 0 to 1 is a rising
// edge, from 1 to 0 a falling edge, and a level given again changes nothing
// (the driver gives every level many times). On a rising edge every TAP acts
// in its state (capture, shift with its TDI) and moves to its next state by
// TMS; on a falling edge every TAP in an update state latches, and every TAP
// presents TDO: the serial output of its register in the shift states, 1 (the
// pulled-up line) otherwise. Device 0 takes the chain's TDI; each further
// device takes the TDO of the one before; the last device's TDO is the
// chain's.
//
// Instruction register: Capture-IR loads ...0001 (the two bits IEEE 1149.1
// fixes); Test-Logic-Reset selects IDCODE when the device has one, else
// BYPASS. An instruction of all ones, and every instruction the device does
// not know, selects BYPASS (one bit, capturing 0). The user data register
// captures its contents and takes the shifted bits at Update-DR.
//
// Every rising edge is traced: TMS, TDI, the TDO level the chain presented
// just before it (what a reader of TDO saw) and the TAP state before and
// after.
#pragma once

#include <cstdint>
#include <vector>

namespace qmjtagtest {

// TAP state numbers as the chain driver uses them (0 Test-Logic-Reset .. 15
// Update-IR).
enum SimTapState : int {
  kSimTestLogicReset = 0,
  kSimRunTestIdle,
  kSimSelectDrScan,
  kSimCaptureDr,
  kSimShiftDr,
  kSimExit1Dr,
  kSimPauseDr,
  kSimExit2Dr,
  kSimUpdateDr,
  kSimSelectIrScan,
  kSimCaptureIr,
  kSimShiftIr,
  kSimExit1Ir,
  kSimPauseIr,
  kSimExit2Ir,
  kSimUpdateIr,
};

// The next state of an IEEE 1149.1 TAP controller.
int SimNextState(int state, int tms);

struct SimJtagDevice {
  int irLength = 10;    // 2 .. 32
  uint32_t idcode = 0;  // 0: no IDCODE register
  uint32_t idcodeInstruction = 0x006;
  int userLength = 0;  // 0: no user data register
  uint32_t userInstruction = 0x00C;
  std::vector<uint8_t> userData;  // one bit per entry, bit 0 first
};

struct SimJtagClock {
  int tms;
  int tdi;
  int tdo;
  int stateBefore;
  int stateAfter;
};

class SimJtagChain {
 public:
  explicit SimJtagChain(std::vector<SimJtagDevice> devices);

  void SetTck(int level);
  void SetTms(int level);
  void SetTdi(int level);
  int Tdo() const;

  // The state of the TAP controllers (they share TMS and TCK).
  int State() const;
  // Puts every controller into a state, as after a history nobody tracked.
  void ForceState(int state);

  const std::vector<SimJtagClock>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  std::vector<int> TmsTrace() const;
  std::vector<int> TdiTrace() const;
  std::vector<int> TdoTrace() const;

  uint32_t Instruction(int device) const;
  const std::vector<uint8_t>& UserData(int device) const;
  int DeviceCount() const { return static_cast<int>(taps_.size()); }

 private:
  struct Tap {
    SimJtagDevice spec;
    int state = kSimTestLogicReset;
    uint32_t instruction = 0;
    uint32_t irShift = 0;
    std::vector<uint8_t> drShift = {0};
    int tdo = 1;
  };
  enum class Register { kBypass, kIdcode, kUser };

  static Register Selected(const Tap& tap);
  static void ResetInstruction(Tap* tap);
  void RisingEdge();
  void FallingEdge();

  std::vector<Tap> taps_;
  int tck_ = 0;
  int tms_ = 1;
  int tdi_ = 1;
  std::vector<SimJtagClock> trace_;
};

}  // namespace qmjtagtest
