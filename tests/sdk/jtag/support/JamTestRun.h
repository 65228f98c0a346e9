// Playing an assembled program on a configuration object, with every output
// of the player recorded (kNotWritten where the player left it).
#pragma once

#include "sdk/jtag/AlteraJtagConfig.h"
#include "tests/sdk/jtag/support/JamAssembler.h"

namespace qmjtagtest {

inline constexpr int kNotWritten = -12345;

struct JamOutcome {
  int status = kNotWritten;
  int errorAddress = kNotWritten;
  int exitCode = kNotWritten;
  int version = kNotWritten;
};

// The image stays borrowed by the object until the next SetProgram.
inline JamOutcome PlayJam(CAlteraJtagConfig& jtag, JamBytes& image, const char* action = nullptr,
                          const char* const* initList = nullptr, int resetAtEnd = 1) {
  JamOutcome out;
  jtag.SetProgram(image.data(), static_cast<int>(image.size()));
  jtag.SetAction(action);
  jtag.SetInitList(initList);
  out.status = jtag.ExecuteJbc(resetAtEnd, &out.errorAddress, &out.exitCode, &out.version);
  return out;
}

}  // namespace qmjtagtest
