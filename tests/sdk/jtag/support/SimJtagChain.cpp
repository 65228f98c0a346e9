// The simulated JTAG chain (see SimJtagChain.h).
#include "tests/sdk/jtag/support/SimJtagChain.h"

#include <stdexcept>
#include <utility>

namespace qmjtagtest {

// Models each device as a record of its own and clocks all of them together. SetTms and SetTdi
// only store levels; SetTck turns a level change into RisingEdge, which captures, shifts and moves
// the states, or FallingEdge, which latches updates and then sets each TDO. A bit therefore needs
// both edges to travel on: the rising edge shifts it, the next falling edge shows it to the
// neighbour. The trace grows by one entry per rising edge until it is cleared.
int SimNextState(int state, int tms) {
  const bool high = tms != 0;
  switch (state) {
    case kSimTestLogicReset:
      return high ? kSimTestLogicReset : kSimRunTestIdle;
    case kSimRunTestIdle:
      return high ? kSimSelectDrScan : kSimRunTestIdle;
    case kSimSelectDrScan:
      return high ? kSimSelectIrScan : kSimCaptureDr;
    case kSimCaptureDr:
      return high ? kSimExit1Dr : kSimShiftDr;
    case kSimShiftDr:
      return high ? kSimExit1Dr : kSimShiftDr;
    case kSimExit1Dr:
      return high ? kSimUpdateDr : kSimPauseDr;
    case kSimPauseDr:
      return high ? kSimExit2Dr : kSimPauseDr;
    case kSimExit2Dr:
      return high ? kSimUpdateDr : kSimShiftDr;
    case kSimUpdateDr:
      return high ? kSimSelectDrScan : kSimRunTestIdle;
    case kSimSelectIrScan:
      return high ? kSimTestLogicReset : kSimCaptureIr;
    case kSimCaptureIr:
      return high ? kSimExit1Ir : kSimShiftIr;
    case kSimShiftIr:
      return high ? kSimExit1Ir : kSimShiftIr;
    case kSimExit1Ir:
      return high ? kSimUpdateIr : kSimPauseIr;
    case kSimPauseIr:
      return high ? kSimExit2Ir : kSimPauseIr;
    case kSimExit2Ir:
      return high ? kSimUpdateIr : kSimShiftIr;
    case kSimUpdateIr:
      return high ? kSimSelectDrScan : kSimRunTestIdle;
    default:
      throw std::out_of_range("not a TAP state");
  }
}

SimJtagChain::SimJtagChain(std::vector<SimJtagDevice> devices) {
  for (SimJtagDevice& d : devices) {
    if (d.irLength < 2 || d.irLength > 32) throw std::invalid_argument("instruction register of 2 to 32 bits");
    Tap tap;
    tap.spec = std::move(d);
    // Pads with zeros or cuts to userLength, so a captured register has exactly the declared
    // number of bits.
    tap.spec.userData.resize(static_cast<size_t>(tap.spec.userLength), 0);
    ResetInstruction(&tap);
    taps_.push_back(std::move(tap));
  }
  if (taps_.empty()) throw std::invalid_argument("a chain of one device or more");
}

void SimJtagChain::ResetInstruction(Tap* tap) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case; 10 bits give 0x3FF.
  const uint32_t ones = tap->spec.irLength == 32 ? 0xFFFFFFFFu : (1u << tap->spec.irLength) - 1;
  tap->instruction = tap->spec.idcode != 0 ? tap->spec.idcodeInstruction : ones;
}

SimJtagChain::Register SimJtagChain::Selected(const Tap& tap) {
  // Tested first, so IDCODE wins if both registers are given the same instruction.
  if (tap.spec.idcode != 0 && tap.instruction == tap.spec.idcodeInstruction) return Register::kIdcode;
  if (tap.spec.userLength > 0 && tap.instruction == tap.spec.userInstruction) return Register::kUser;
  return Register::kBypass;
}

void SimJtagChain::SetTms(int level) { tms_ = level != 0 ? 1 : 0; }
void SimJtagChain::SetTdi(int level) { tdi_ = level != 0 ? 1 : 0; }
int SimJtagChain::Tdo() const { return taps_.back().tdo; }
// The first device can speak for all, as clock edges and ForceState move every device alike.
int SimJtagChain::State() const { return taps_.front().state; }

void SimJtagChain::ForceState(int state) {
  // Throws for a bad number before any device has changed.
  SimNextState(state, 0);  // checks the number
  for (Tap& tap : taps_) {
    tap.state = state;
    if (state == kSimTestLogicReset) ResetInstruction(&tap);
  }
}

void SimJtagChain::SetTck(int level) {
  const int next = level != 0 ? 1 : 0;
  if (next == tck_) return;
  tck_ = next;
  if (next == 1)
    RisingEdge();
  else
    FallingEdge();
}

void SimJtagChain::RisingEdge() {
  // Every device shifts in what its neighbour presented before this edge.
  std::vector<int> inputs(taps_.size());
  for (size_t i = 0; i < taps_.size(); ++i) inputs[i] = i == 0 ? tdi_ : taps_[i - 1].tdo;
  trace_.push_back({tms_, tdi_, Tdo(), State(), SimNextState(State(), tms_)});
  for (size_t i = 0; i < taps_.size(); ++i) {
    Tap& tap = taps_[i];
    // Acts on the state before the move, so the edge that leaves a shift state with TMS high still
    // shifts: n bits take n edges, the last one with TMS 1.
    switch (tap.state) {
      case kSimCaptureDr:
        switch (Selected(tap)) {
          case Register::kIdcode:
            tap.drShift.assign(32, 0);
            for (int b = 0; b < 32; ++b) tap.drShift[b] = (tap.spec.idcode >> b) & 1;
            break;
          case Register::kUser:
            tap.drShift = tap.spec.userData;
            break;
          case Register::kBypass:
            tap.drShift.assign(1, 0);
            break;
        }
        break;
      case kSimShiftDr:
        // The front bit was already shown on TDO; dropping it and appending the input keeps the
        // length, so 1,0,1 with input 0 becomes 0,1,0.
        tap.drShift.erase(tap.drShift.begin());
        tap.drShift.push_back(static_cast<uint8_t>(inputs[i]));
        break;
      case kSimCaptureIr:
        tap.irShift = 1;
        break;
      case kSimShiftIr:
        // The input enters at the top bit: with 10 bits, a captured 1 and input 1 give 0x200.
        // After irLength shifts the first bit in is bit 0.
        tap.irShift = (tap.irShift >> 1) | (static_cast<uint32_t>(inputs[i]) << (tap.spec.irLength - 1));
        break;
      default:
        break;
    }
    tap.state = SimNextState(tap.state, tms_);
    if (tap.state == kSimTestLogicReset) ResetInstruction(&tap);
  }
}

void SimJtagChain::FallingEdge() {
  for (Tap& tap : taps_) {
    // Latches even when nothing was shifted: going from Capture-IR through Exit1-IR to Update-IR
    // leaves instruction 1.
    if (tap.state == kSimUpdateIr) tap.instruction = tap.irShift;
    if (tap.state == kSimUpdateDr && Selected(tap) == Register::kUser) tap.spec.userData = tap.drShift;
    // On entry from capture this shows bit 0 before any shift edge.
    if (tap.state == kSimShiftDr)
      tap.tdo = tap.drShift.front();
    else if (tap.state == kSimShiftIr)
      tap.tdo = static_cast<int>(tap.irShift & 1);
    else
      tap.tdo = 1;
  }
}

std::vector<int> SimJtagChain::TmsTrace() const {
  std::vector<int> v;
  for (const SimJtagClock& c : trace_) v.push_back(c.tms);
  return v;
}

std::vector<int> SimJtagChain::TdiTrace() const {
  std::vector<int> v;
  for (const SimJtagClock& c : trace_) v.push_back(c.tdi);
  return v;
}

std::vector<int> SimJtagChain::TdoTrace() const {
  std::vector<int> v;
  for (const SimJtagClock& c : trace_) v.push_back(c.tdo);
  return v;
}

// An index out of range, negative ones included, throws std::out_of_range.
uint32_t SimJtagChain::Instruction(int device) const { return taps_.at(static_cast<size_t>(device)).instruction; }

// The reference is to the live register, so its contents change with a later Update-DR.
const std::vector<uint8_t>& SimJtagChain::UserData(int device) const {
  return taps_.at(static_cast<size_t>(device)).spec.userData;
}

}  // namespace qmjtagtest
