// The transport-stream input and output channels as the engine's open and
// close use them: construction, Init, DMA channel, start, stop, uninit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/win/Windows.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"

namespace {

// The input window ends where the output window starts. Both span 0x195000 words, or 25,920 whole
// 64-word items.
constexpr DWORD kInputStart = 0x465400, kInputEnd = 0x5FA400;
constexpr DWORD kOutputStart = 0x5FA400, kOutputEnd = 0x78F400;

TEST(TsDemultiplexerTest, InitTakesOnlyTheTwoPacketLengths) {
  struct Case {
    int length;
    int result;
  } cases[] = {{188, 1}, {204, 1}, {0, 0}, {187, 0}, {189, 0}, {203, 0}, {205, 0}, {256, 0}, {-188, 0}};
  for (const Case& c : cases) {
    CTsDemultiplexer demux(nullptr, 1, 1, nullptr);
    EXPECT_EQ(demux.Init(c.length, kInputStart, kInputEnd, 0), c.result) << c.length;
    // A refused length must not be stored: the default of 188 stays.
    EXPECT_EQ(demux.m_nPacketLength, c.result ? c.length : 188) << c.length;
    // Uninit succeeds even after a failed Init, so a caller may use it on every path.
    EXPECT_EQ(demux.Uninit(), 1);
  }
  // With hardware the card window must hold whole 64-word items, and the
  // card reader needs the card's board support.
  CTsDemultiplexer demux(nullptr, 0, 0, nullptr);
  // The window is given with its ends swapped, so its start lies above its end.
  EXPECT_EQ(demux.Init(188, kInputEnd, kInputStart, 0), 0);
  // One word less leaves a window that is no longer a multiple of 64.
  EXPECT_EQ(demux.Init(188, kInputStart, kInputEnd - 1, 0), 0);
  // The arguments are valid now, and Init fails for want of the board. It must leave no half-made
  // card reader behind, as the next check shows.
  EXPECT_EQ(demux.Init(188, kInputStart, kInputEnd, 0), 0);
  EXPECT_EQ(demux.m_pCardReader, nullptr);
  EXPECT_EQ(demux.Start(), 0) << "not initialised";
}

TEST(TsDemultiplexerTest, OpenAndCloseSequence) {
  for (int noHardware : {1}) {
    CTsDemultiplexer demux(nullptr, noHardware, 3, nullptr);
    EXPECT_EQ(demux.m_bStopped, 1);
    EXPECT_EQ(demux.m_nAnalyzeMode, 0);
    EXPECT_EQ(demux.m_nInputSource, 0);
    ASSERT_EQ(demux.Init(204, kInputStart, kInputEnd, 0), 1);
    EXPECT_EQ(demux.SetDmaChannel(1), 1);
    // Without hardware there is no card reader to take the channel.
    EXPECT_EQ(demux.m_nDmaChannel, noHardware ? 0 : 1);
    EXPECT_EQ(demux.Start(), 1);
    EXPECT_EQ(demux.m_bStopped, 0);
    // Starting twice is accepted and leaves the channel running.
    EXPECT_EQ(demux.Start(), 1);
    EXPECT_EQ(demux.SetAnalyzeMode(3), 0);
    EXPECT_EQ(demux.SetAnalyzeMode(1), 1);
    int mode = -1;
    EXPECT_EQ(demux.GetAnalyzeMode(&mode), 1);
    EXPECT_EQ(mode, 1);

    ProgramInformation info{};
    DWORD status = 99;
    EXPECT_EQ(demux.m_bAnalyzing, 1);
    // The 99 set beforehand tells two failures apart: it survives while analysis is running, but
    // becomes 0 once analysis is off, as at the end of this test.
    EXPECT_EQ(demux.GetProgramInformation(&info, &status), 0);
    EXPECT_EQ(status, 99u);  // analysing, the tables are not there yet
    DWORD count = 99;
    EXPECT_EQ(demux.GetFillPacketCount(&count), 1);
    EXPECT_EQ(count, 0u);
    // The buffer holds one packet of the 204 bytes given to Init. Nothing has been received, so no
    // packet is read.
    BYTE packet[204];
    EXPECT_EQ(demux.ReadPackets(packet, 1), 0);
    EXPECT_EQ(demux.EnableCardCapture(), noHardware ? 0 : 1);

    EXPECT_EQ(demux.Stop(), 1);
    EXPECT_EQ(demux.Uninit(), 1);
    EXPECT_EQ(demux.m_bStopped, 1);
    EXPECT_EQ(demux.SetAnalyzeMode(0), 1);
    EXPECT_EQ(demux.GetProgramInformation(&info, &status), 0);
    EXPECT_EQ(status, 0u);  // analysis off
  }
}

TEST(TsDemultiplexerTest, PidDumpOpensItsFile) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/qm_tsdump_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  std::wstring file = qmwin::FromUtf8(dir + "/dump.ts");
  CTsDemultiplexer demux(nullptr, 1, 0, nullptr);
  EXPECT_EQ(demux.StartPidDump(nullptr, 0, 0), 0);
  EXPECT_EQ(demux.StartPidDump(L"", 0, 0), 0);
  // The folder does not exist, so the file cannot be opened and the dump must stay off.
  EXPECT_EQ(demux.StartPidDump(qmwin::FromUtf8(dir + "/no/such/folder.ts").c_str(), 0, 0), 0);
  EXPECT_EQ(demux.m_bDumpOn, 0);
  EXPECT_EQ(demux.StartPidDump(file.c_str(), 1, 0x100), 1);
  EXPECT_EQ(demux.m_bDumpOn, 1);
  EXPECT_EQ(demux.m_bDumpSinglePid, 1);
  EXPECT_EQ(demux.m_dwDumpPid, 0x100u);
  EXPECT_EQ(access((dir + "/dump.ts").c_str(), F_OK), 0);
  // A second start keeps the open file and takes the new PID; a name is
  // still needed.
  EXPECT_EQ(demux.StartPidDump(L"", 0, 0x200), 0);
  EXPECT_EQ(demux.m_dwDumpPid, 0x100u);
  // The name only has to be present here: the call succeeds and changes the PID and the single-PID
  // flag, but creates no second file.
  EXPECT_EQ(demux.StartPidDump(qmwin::FromUtf8(dir + "/second.ts").c_str(), 0, 0x200), 1);
  EXPECT_EQ(demux.m_dwDumpPid, 0x200u);
  EXPECT_EQ(demux.m_bDumpSinglePid, 0);
  EXPECT_NE(access((dir + "/second.ts").c_str(), F_OK), 0) << "the open file is kept";
  EXPECT_EQ(demux.StopPidDump(), 1);
  EXPECT_EQ(demux.m_bDumpOn, 0);
  EXPECT_EQ(demux.m_pDumpFile, nullptr);
  // The file goes after StopPidDump has closed it, and before rmdir, which removes only an empty
  // folder.
  unlink((dir + "/dump.ts").c_str());
  rmdir(dir.c_str());
}

TEST(TsDemultiplexerTest, IpParametersAndSourceAreKept) {
  CTsDemultiplexer demux(nullptr, 1, 0, nullptr);
  EXPECT_EQ(demux.SetIpParameters(L"239.1.1.1", 1234, 5, 188, 1, 0), 1);
  EXPECT_EQ(demux.m_IpCapture.m_strAddress, "239.1.1.1");
  EXPECT_EQ(demux.m_IpCapture.m_dwPort, 1234u);
  EXPECT_EQ(demux.m_IpCapture.m_bRtp, 1u);
  // The length is checked before anything is stored, so the earlier address remains in force.
  EXPECT_EQ(demux.SetIpParameters(L"239.1.1.2", 1235, 5, 6, 1, 0), 0) << "no packet length";
  EXPECT_EQ(demux.m_IpCapture.m_strAddress, "239.1.1.1");
  EXPECT_EQ(demux.SetInputSource(1), 0) << "no program engine yet";
  ASSERT_EQ(demux.Init(188, kInputStart, kInputEnd, 0), 1);
  // The source can be changed only after Init. Choosing the current source again gives 0, as does
  // an unknown one, and neither changes m_nInputSource.
  EXPECT_EQ(demux.SetInputSource(1), 1);
  EXPECT_EQ(demux.SetInputSource(1), 0) << "already the source";
  EXPECT_EQ(demux.SetInputSource(2), 0);
  EXPECT_EQ(demux.m_nInputSource, 1);
  TransportInformation* none = nullptr;
  EXPECT_EQ(demux.GetTransportInformation(none), 0);
  RecordTaskRequest request{1, 256, 257, 3, L"/tmp/x.mpg", 0};
  EXPECT_EQ(demux.StartRecordTask(&request), 0);
}

TEST(TsMultiplexerTest, OpenAndCloseSequence) {
  struct Case {
    int length;
    int result;
  } cases[] = {{188, 1}, {204, 1}, {0, 0}, {187, 0}, {205, 0}, {1024, 0}};
  // The encoder is declared before the multiplexers because they keep a plain pointer to it and
  // must be destroyed first.
  CFFmpegEncoderPro encoder(nullptr);
  for (const Case& c : cases) {
    CTsMultiplexer mux(nullptr, &encoder, 0, 0);
    EXPECT_EQ(mux.m_pEncoder, &encoder);
    EXPECT_EQ(mux.Init(c.length, kOutputStart, kOutputEnd, 0), c.result) << c.length;
  }
  CTsMultiplexer mux(nullptr, &encoder, 0, 0);
  EXPECT_EQ(mux.Init(188, kOutputEnd, kOutputStart, 0), 0);
  EXPECT_EQ(mux.Start(), 0);  // not set up
  // A nonzero flag before Init makes its clearing visible below.
  EXPECT_EQ(mux.SetCommandFlag(7), 1);
  // The same object can be set up after the failed Init above.
  ASSERT_EQ(mux.Init(188, kOutputStart, kOutputEnd, 0), 1);
  EXPECT_EQ(mux.m_bCommandFlag, 0);  // Init clears the command flag
  EXPECT_EQ(mux.SetDmaChannel(1), 1);
  EXPECT_EQ(mux.m_nDmaChannel, 1);
  EXPECT_EQ(mux.SetBitrate(0), 0);
  EXPECT_EQ(mux.SetBitrate(9000000), 1);
  EXPECT_EQ(mux.m_dwBitrate, 9000000u);
  mux.m_nOutputMode = CTsMultiplexer::kOutputModeEncoderFeed;
  // The flag is raised again before both Start and Stop, since each must clear it on its own; a
  // command left from an earlier run would otherwise carry over.
  mux.SetCommandFlag(1);
  EXPECT_EQ(mux.Start(), 1);
  EXPECT_EQ(mux.m_bCommandFlag, 0);
  mux.SetCommandFlag(1);
  EXPECT_EQ(mux.Stop(), 1);
  EXPECT_EQ(mux.m_bCommandFlag, 0);
  EXPECT_EQ(mux.Uninit(), 1);
  EXPECT_EQ(mux.m_bStopped, 1);
  EXPECT_EQ(mux.SetIpParameters(L"10.0.0.1", 5000, 0, 0, 1, 1), 0) << "no packet length";
  // The sender's parameters can still be set after Uninit, as long as the packet length is valid.
  EXPECT_EQ(mux.SetIpParameters(L"10.0.0.1", 5000, 0, 188, 1, 1), 1);
  EXPECT_EQ(mux.m_IpSender.m_bReservedFlag, 1u);
}

}  // namespace
