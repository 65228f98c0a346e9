// The encoder interface's base bodies, reached through the interface as the
// engine and the multiplexer reach an encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "sdk/ts/MpegEncoder.h"

namespace {

// A derived encoder inherits these answers for whatever it does not override. Actions report 1,
// while the three calls that return a number of packets report 0, so a caller looping over packets
// finds nothing to do.
TEST(MpegEncoderTest, TheBaseReportsSuccessAndNoPackets) {
  CMpegEncoder base;
  CMpegEncoder& e = base;
  VideoEncoderSettings video{};
  TsEncoderSettings ts{};
  uint8_t destination[188 * 2];
  // A non-zero pattern makes a stray write visible, even one that writes zeros.
  std::memset(destination, 0x5A, sizeof destination);
  struct Case {
    const char* name;
    // The lambdas capture by reference and run in the loop below, in table order, on the one
    // shared object. Null queues give 1 here, whereas the FFmpeg encoder refuses them.
    std::function<int()> call;
    int result;
  } cases[] = {
      {"Initialize", [&] { return e.Initialize(); }, 1},
      {"Release", [&] { return e.Release(); }, 1},
      {"OpenFile", [&] { return e.OpenFile(L"x.mpg"); }, 1},
      {"CloseFile", [&] { return e.CloseFile(); }, 1},
      {"SetVideoParameters", [&] { return e.SetVideoParameters(&video); }, 1},
      {"OpenTsOutput", [&] { return e.OpenTsOutput(); }, 1},
      {"CloseTsOutput", [&] { return e.CloseTsOutput(); }, 1},
      {"SetTsParameters", [&] { return e.SetTsParameters(&ts); }, 1},
      {"SetVideoQueues", [&] { return e.SetVideoQueues(nullptr, nullptr); }, 1},
      {"SetAudioQueues", [&] { return e.SetAudioQueues(nullptr, nullptr); }, 1},
      {"SetVideoSize", [&] { return e.SetVideoSize(720, 576); }, 1},
      {"SetTsReadPointer", [&] { return e.SetTsReadPointer(destination); }, 1},
      {"GetReadablePacketCount", [&] { return e.GetReadablePacketCount(); }, 0},
      {"Reserved1", [&] { return e.Reserved1(); }, 1},
      {"WriteTsPackets", [&] { return e.WriteTsPackets(destination, 2, 188); }, 0},
      {"Reserved2", [&] { return e.Reserved2(1); }, 1},
      {"ApplyIndexedSetting", [&] { return e.ApplyIndexedSetting(1); }, 1},
      {"Reserved3", [&] { return e.Reserved3(1); }, 1},
      {"SetIndexedSetting", [&] { return e.SetIndexedSetting(1, 0, 1.0, 1); }, 1},
      {"Reserved4", [&] { return e.Reserved4(1, 2); }, 1},
      {"ReadTsPackets", [&] { return e.ReadTsPackets(destination, 2, 188); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
  // Checks all 376 bytes after the whole table has run, covering the read, the write and the read
  // pointer call together.
  for (uint8_t b : destination) ASSERT_EQ(b, 0x5A);  // nothing written
}

}  // namespace
