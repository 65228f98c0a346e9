// A recording stand-in of the FFmpeg encoder for the engine tests: a test
// program links EncoderDouble.cpp in place of the encoder of the card library
// (every member of CFFmpegEncoderPro is defined there). Every operation is
// recorded with the encoder it was called on; it answers 1 unless the test set
// another answer, and keeps what it is given (queues, sizes, the settings
// records) in the encoder's members as the encoder does, so a test reads them
// back from the object the engine made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/ts/MpegEncoder.h"

class CFFmpegEncoderPro;

namespace encoderdouble {

struct Call {
  const CFFmpegEncoderPro* encoder = nullptr;
  std::string operation;       // "LoadLibraries", "OpenFile", "SetTsParameters", "Start", ...
  std::vector<LONGLONG> args;  // the integer arguments in order
  std::wstring name;           // the string argument (file name; the libraries joined by '|')
  VideoEncoderSettings video{};  // the record of SetVideoParameters
  TsEncoderSettings ts{};        // the record of SetTsParameters
};

std::vector<Call> TakeCalls();
std::vector<Call> Calls();
std::vector<std::string> Operations();

// What an operation answers from now on (1 unless set; GetReadablePacketCount
// and ReadTsPackets answer 0); Reset restores them and empties the list.
void SetResult(const std::string& operation, int result);
void Reset();

// Called (outside the double's lock) after each call is recorded.
void SetHook(std::function<void(const Call&)> hook);

// The encoders alive now, oldest first.
std::vector<CFFmpegEncoderPro*> Encoders();

}  // namespace encoderdouble
