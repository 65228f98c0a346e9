// The IP receiver and the input channel's IP-input thread: whole packets of
// the receiver's ring reach the channel's IP ring in order, all or nothing,
// while IP input runs; the receiver's parameters and its start and stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/DatagramSocket.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsOverIpCapture.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/demux/DemuxStreams.h"
#include "tests/sdk/ts/ip_receive/LoopbackSender.h"

namespace {

// The receivers bind to 127.0.0.1, at a port nothing else holds.
const std::vector<std::string> kLoopback = {"127.0.0.1"};
// The comma expression exists for its call, made before main; the 0 only initialises the variable.
// The list is defined above it because the call takes its address.
const int g_loopback = (qm::ts::testing::SetLocalIPListOverride(&kLoopback), 0);

DWORD FreePort() { return static_cast<DWORD>(iptest::FreePort()); }

TEST(TsOverIpCaptureTest, ParametersAreKeptAndTakeEffectAtTheNextStart) {
  CTsOverIpCapture ip;
  EXPECT_EQ(ip.m_dwPort, 8008u);
  EXPECT_EQ(ip.PacketLength(), 188u);
  EXPECT_EQ(ip.m_bStopped, 1);
  // Every value differs from the one a fresh receiver shows above, so a parameter that was dropped
  // would be noticed.
  EXPECT_EQ(ip.SetParameter(L"224.1.2.3", 5000, 7, 204, 1, 1), 1);
  EXPECT_EQ(ip.m_strAddress, "224.1.2.3");
  EXPECT_EQ(ip.m_dwPort, 5000u);
  EXPECT_EQ(ip.m_dwReserved, 7u);
  EXPECT_EQ(ip.PacketLength(), 204u);
  EXPECT_EQ(ip.m_bRtp, 1u);
  EXPECT_EQ(ip.m_bReservedFlag, 1u);
  EXPECT_EQ(ip.SetParameter(L"10.0.0.1", 1234, 0, 188, 0, 0), 1);
  EXPECT_EQ(ip.m_bRtp, 0u);
  EXPECT_EQ(ip.m_bReservedFlag, 0u);
  // The lengths next to 188 are refused as well as 0 and 256. The address passed here differs from
  // the stored one, so the check after the loop can tell whether a refused call wrote anything.
  for (DWORD bad : {0u, 187u, 190u, 256u}) EXPECT_EQ(ip.SetParameter(L"10.0.0.2", 1, 0, bad, 0, 0), 0) << bad;
  EXPECT_EQ(ip.m_strAddress, "10.0.0.1") << "a refused call changes nothing";
  // An address is cut at 260 bytes.
  EXPECT_EQ(ip.SetParameter(std::wstring(300, L'1').c_str(), 1, 0, 188, 0, 0), 1);
  EXPECT_EQ(ip.m_strAddress.size(), 260u);
  // A null address is accepted and stored as an empty one; it does not keep the previous address.
  EXPECT_EQ(ip.SetParameter(nullptr, 1, 0, 188, 0, 0), 1);
  EXPECT_EQ(ip.m_strAddress, "");
}

TEST(TsOverIpCaptureTest, TheRingIsMadeAtTheFirstStartKeptAfterStopAndReadInWholePackets) {
  CTsOverIpCapture ip;
  ASSERT_EQ(ip.SetParameter(L"127.0.0.1", FreePort(), 0, 188, 0, 0), 1);
  // Starts at 9 so that the 0 expected below must have been written by the failing call.
  DWORD n = 9;
  BYTE buffer[7 * 188];
  EXPECT_EQ(ip.Stop(), 1) << "stopped already";
  EXPECT_EQ(ip.GetPacketCount(&n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ip.ReadPackets(buffer, 1), 0);
  ASSERT_EQ(ip.Start(), 1);
  CCirBuffer* ring = ip.ReceiveRing();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->GetFreeBytes(), CTsOverIpCapture::kRingBytes);
  // Starting a running receiver succeeds and changes nothing, unlike StartIpInput of the channel,
  // which returns 0 when it is running already.
  EXPECT_EQ(ip.Start(), 1);
  EXPECT_EQ(ip.ReceiveRing(), ring) << "a second start keeps the ring";
  const std::vector<uint8_t> packets = demuxtest::CountedStream(0x44, 7, 188);
  // The test writes to the ring directly, where Write returns 0 for success. 7 * 188 - 100 = 1,216
  // bytes hold six packets (1,128 bytes) and 88 bytes of a seventh.
  ASSERT_EQ(ring->Write(packets.data(), 7 * 188 - 100), 0);  // a datagram cut short
  EXPECT_EQ(ip.GetPacketCount(&n), 1);
  EXPECT_EQ(n, 6u) << "whole packets only";
  EXPECT_EQ(ip.ReadPackets(buffer, 7), 0) << "all or nothing";
  // A successful read returns the number of bytes, here 1,128, not the number of packets.
  EXPECT_EQ(ip.ReadPackets(buffer, 6), 6 * 188);
  EXPECT_EQ(0, memcmp(buffer, packets.data(), 6 * 188));
  EXPECT_EQ(ip.ReadPackets(nullptr, 1), 0);
  EXPECT_EQ(ip.ReadPackets(buffer, 0), 0);
  // With the 88 bytes left over, the ring now holds 276, enough for one whole packet. The count of
  // 0 after Stop therefore comes from the emptying and not from too little data.
  ASSERT_EQ(ring->Write(packets.data(), 188), 0);
  EXPECT_EQ(ip.Stop(), 1);
  EXPECT_EQ(ip.ReceiveRing(), ring) << "kept for a reader";
  EXPECT_EQ(ip.GetPacketCount(&n), 1);
  EXPECT_EQ(n, 0u) << "emptied at Stop";
}

// The channel without card hardware: only the IP-input thread runs.
TEST(DemuxIpInputTest, ReceivedPacketsReachTheIpRingInOrderWhileIpInputRuns) {
  std::thread([] {}).join();  // the runtime's own helpers come before the count
  const int threadsBefore = qmtest::QuietThreadCount();
  {
    // The inner scope destroys the channel before the threads are counted again at the end.
    CTsDemultiplexer d(nullptr, 1, 0, nullptr);
    ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
    ASSERT_EQ(d.SetIpParameters(L"127.0.0.1", FreePort(), 0, 188, 0, 0), 1);
    ASSERT_EQ(d.Start(), 1);
    EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore + 1), threadsBefore + 1) << "the IP-input thread alone";
    EXPECT_EQ(d.StopIpInput(), 0) << "not running";
    ASSERT_EQ(d.StartIpInput(), 1);
    EXPECT_EQ(d.StartIpInput(), 0) << "running already";
    CCirBuffer* ring = d.m_IpCapture.ReceiveRing();
    ASSERT_NE(ring, nullptr);
    // 21,000 counted packets, written below as 3,000 blocks of seven. Because the packets are
    // numbered, a lost, repeated or swapped one shows in the final comparison.
    const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, 7 * 3000, 188);
    std::vector<uint8_t> got;
    // The IP ring holds 25,919 packets: read it as the engine would.
    for (size_t sent = 0; sent < 3000; ++sent) {
      // A nonzero result means the block did not fit. The loop then empties the channel's IP ring,
      // which lets the IP-input thread move more packets across, and tries the same block again.
      // The retry is right only because a refused write stores nothing; otherwise packets would
      // appear twice in the result.
      while (ring->Write(&stream[sent * 7 * 188], 7 * 188) != 0) {
        DWORD filled = 0;
        d.m_pIpRing->GetFillCount(&filled, nullptr);
        if (filled) {
          const size_t at = got.size();
          got.resize(at + filled * 188);
          ASSERT_EQ(d.m_pIpRing->Read(&got[at], filled * 188), 1);
        }
      }
    }
    // After the last write some packets are still in either ring, so reading goes on until the
    // full length has arrived.
    ASSERT_TRUE(qmtest::WaitFor([&] {
      DWORD filled = 0;
      d.m_pIpRing->GetFillCount(&filled, nullptr);
      if (filled) {
        const size_t at = got.size();
        got.resize(at + filled * 188);
        // An ASSERT macro cannot be used in a lambda that returns a value, so a failed read is
        // undone here and tried again at the next poll.
        if (!d.m_pIpRing->Read(&got[at], filled * 188)) got.resize(at);
      }
      return got.size() == stream.size();
    }));
    EXPECT_TRUE(got == stream);
    EXPECT_EQ(d.StopIpInput(), 1);
    EXPECT_EQ(d.m_IpCapture.ReceiveRing(), ring) << "kept: the IP-input thread goes on looking at it";
    EXPECT_EQ(ring->GetStoredBytes(), 0u) << "emptied at the stop";
    EXPECT_EQ(d.StopIpInput(), 0);
    // Stop ends IP input too.
    ASSERT_EQ(d.StartIpInput(), 1);
    // IP input is left running on purpose here: the two checks below show that Stop alone ends
    // both the transfer and the receiver.
    EXPECT_EQ(d.Stop(), 1);
    EXPECT_EQ(d.m_bIpInputRunning, 0);
    EXPECT_EQ(d.m_IpCapture.IsStopped(), 1);
  }
  // With the channel destroyed, the count must be back at its starting value, or a thread has
  // outlived its owner.
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore), threadsBefore);
}

TEST(DemuxIpInputTest, AReceiverOfAnotherPacketLengthDoesNotStart) {
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
  // SetIpParameters accepts 204, a valid length for the receiver itself; the mismatch with the
  // channel's 188 is found only by StartIpInput. It refuses before the receiver starts, so no
  // receive ring exists afterwards. The parameters can then be corrected without restarting the
  // channel.
  ASSERT_EQ(d.SetIpParameters(L"127.0.0.1", FreePort(), 0, 204, 0, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  EXPECT_EQ(d.StartIpInput(), 0) << "204-byte packets into a ring of 188";
  EXPECT_EQ(d.m_bIpInputRunning, 0);
  EXPECT_EQ(d.m_IpCapture.ReceiveRing(), nullptr);
  ASSERT_EQ(d.SetIpParameters(L"127.0.0.1", FreePort(), 0, 188, 0, 0), 1);
  EXPECT_EQ(d.StartIpInput(), 1);
  EXPECT_EQ(d.Stop(), 1);
}

// With analysis on and the IP input selected, the engine takes its chunks
// from the IP ring: the received packets reach the reader in whole chunks.
TEST(DemuxIpInputTest, TheIpSourceFeedsTheReaderThroughTheEngine) {
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
  ASSERT_EQ(d.SetIpParameters(L"127.0.0.1", FreePort(), 0, 188, 0, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  // Analysis goes on first, then the source is switched, then the receiver starts, so the packets
  // written below find the engine already taking its input from the IP ring.
  ASSERT_EQ(d.SetAnalyzeMode(1), 1);
  EXPECT_EQ(d.SetInputSource(2), 0);
  EXPECT_EQ(d.SetInputSource(0), 0) << "the card is the source already";
  ASSERT_EQ(d.SetInputSource(1), 1);
  EXPECT_EQ(d.SetInputSource(1), 0);
  ASSERT_EQ(d.StartIpInput(), 1);
  // The test needs 3,500 packets to hold two whole chunks but not three, which is true for a chunk
  // of 1,167 to 1,750 packets. If kChunkBytes changes beyond that, the packet count here must
  // change too.
  const size_t chunk = CTsProgramEngine::kChunkBytes / 188;
  const std::vector<uint8_t> stream = demuxtest::CountedStream(0x44, 7 * 500, 188);
  CCirBuffer* ring = d.m_IpCapture.ReceiveRing();
  ASSERT_NE(ring, nullptr);
  for (size_t k = 0; k < 500; ++k) ASSERT_EQ(ring->Write(&stream[k * 7 * 188], 7 * 188), 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(qmtest::WaitFor([&] {
    DWORD n = 0;
    d.GetFillPacketCount(&n);
    if (n) {
      const size_t at = got.size();
      got.resize(at + n * 188);
      if (!d.ReadPackets(&got[at], n)) got.resize(at);
    }
    return got.size() >= 2 * chunk * 188;
  }));
  // The wait ends at two chunks or more, so the exact size is checked separately. The remaining
  // packets do not fill a chunk and are not delivered.
  EXPECT_EQ(got.size(), 2 * chunk * 188) << "3,500 packets: two whole chunks";
  EXPECT_EQ(0, memcmp(got.data(), stream.data(), got.size()));
  EXPECT_EQ(d.SetInputSource(0), 1);
  EXPECT_EQ(d.Stop(), 1);
}

// The record and file operations go to the engine, record tasks only while
// analysing; the transport information once the engine parsed an NIT.
TEST(DemuxEngineForwardsTest, RecordTasksFilesAndTheTransportInformation) {
  // The process id in the name keeps test processes running at the same time from sharing a file.
  const std::string file = "/tmp/qm_demux_forward_" + std::to_string(getpid());
  const std::wstring recording = qmwin::FromUtf8(file + ".mpg");
  // The request holds only a pointer to the path, so the string must live as long as the request
  // is used. 101 is the number by which the status and time calls below find the task.
  RecordTaskRequest request{101, 0x100, 0x101, 3, recording.c_str(), 0};
  {
    // Neither Init nor Start is called on this object, so it has no engine to forward to. The
    // calls fail cleanly, except GetRecordTime, which succeeds and overwrites the -1 values with
    // zeros.
    CTsDemultiplexer none(nullptr, 1, 0, nullptr);
    EXPECT_EQ(none.StartRecordTask(&request), 0) << "no engine";
    EXPECT_EQ(none.StartTsFileWrite(L"/tmp/x.ts"), 0);
    EXPECT_EQ(none.StopTsFileWrite(), 0);
    DWORD value = 9;
    EXPECT_EQ(none.GetRecordStatus(101, &value), 0);
    MediaTimeCode time{-1, -1, -1, -1};
    EXPECT_EQ(none.GetRecordTime(101, &time), 1);
    EXPECT_EQ(time.nHours + time.nMinutes + time.nSeconds + time.nFrames, 0) << "nothing recorded: all zero";
    EXPECT_EQ(none.SetFilteredProgram(0, nullptr), 0);
  }
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  EXPECT_EQ(d.StartRecordTask(&request), 0) << "not analysing";
  ASSERT_EQ(d.SetAnalyzeMode(1), 1);
  EXPECT_EQ(d.SetFilteredProgram(1, nullptr), 0) << "a count and no list";
  EXPECT_EQ(d.SetFilteredProgram(0, nullptr), 1) << "switching the filter off";
  EXPECT_EQ(d.StartRecordTask(nullptr), 0);
  ASSERT_EQ(d.StartRecordTask(&request), 1);
  EXPECT_EQ(d.StartRecordTask(&request), 0) << "that service is being recorded";
  EXPECT_EQ(d.m_pProgramEngine->GetRecordSlotsInUse(), 1);
  DWORD status = 9;
  EXPECT_EQ(d.GetRecordStatus(101, &status), 1);
  EXPECT_EQ(d.StopRecordTask(&request), 1);
  // StopRecordTask returns before the slot is free. Without this wait, the next start for the same
  // service could still be refused as a duplicate.
  EXPECT_TRUE(qmtest::WaitFor([&] { return d.m_pProgramEngine->GetRecordSlotsInUse() == 0; }));
  EXPECT_EQ(d.StartRecordTask(&request), 1) << "the service can be recorded again";
  // Stop ends every task with the analysis.
  EXPECT_EQ(d.Stop(), 1);
  // The task started just above went with Stop, so there is nothing left to end.
  EXPECT_EQ(d.StopRecordTask(&request), 0);
  EXPECT_EQ(d.Start(), 1);
  // The whole-stream file: 1 when it is open for writing.
  EXPECT_EQ(d.StartTsFileWrite(L""), 0);
  EXPECT_EQ(d.StartTsFileWrite(qmwin::FromUtf8(file + ".ts").c_str()), 1);
  EXPECT_EQ(d.StopTsFileWrite(), 1);
  unlink((file + ".ts").c_str());
  unlink((file + ".mpg").c_str());
  // The transport information: none before an NIT is parsed. The test
  // writes the engine's record once the engine's threads have ended.
  std::unique_ptr<TransportInformation> nit(new TransportInformation);
  // The fill pattern differs from what is written to the engine's record below, so the comparison
  // at the end can succeed only if the whole structure was copied.
  memset(nit.get(), 0x5A, sizeof *nit);
  EXPECT_EQ(d.GetTransportInformation(nit.get()), 0);
  EXPECT_EQ(d.GetTransportInformation(nullptr), 0);
  EXPECT_EQ(d.Stop(), 1);
  CTsProgramEngine* engine = d.m_pProgramEngine;
  ASSERT_NE(engine->m_pNit, nullptr);
  memset(engine->m_pNit, 0, sizeof *engine->m_pNit);
  // Marking the first and last byte makes the record differ from plain zeros at both ends.
  reinterpret_cast<uint8_t*>(engine->m_pNit)[0] = 0x12;
  reinterpret_cast<uint8_t*>(engine->m_pNit)[sizeof *engine->m_pNit - 1] = 0x34;
  engine->m_bNitParsed = 1;
  EXPECT_EQ(d.GetTransportInformation(nit.get()), 1);
  EXPECT_EQ(0, memcmp(nit.get(), engine->m_pNit, sizeof *nit));
}

// The status of a service's record task is written only while a task
// records it: once the task has ended (stopped, or with the analysis at
// Stop) the read fails and leaves the caller's value as it was.
TEST(DemuxEngineForwardsTest, TheRecordStatusIsReadOnlyWhileATaskRecordsTheService) {
  const std::string file = "/tmp/qm_demux_status_" + std::to_string(getpid()) + ".mpg";
  const std::wstring recording = qmwin::FromUtf8(file);
  RecordTaskRequest request{101, 0x100, 0x101, 3, recording.c_str(), 0};
  CTsDemultiplexer d(nullptr, 1, 0, nullptr);
  ASSERT_EQ(d.Init(188, 0, 0, 0), 1);
  ASSERT_EQ(d.Start(), 1);
  ASSERT_EQ(d.SetAnalyzeMode(1), 1);
  // A value no real status here would have, so any write by a failing call is visible.
  DWORD status = 0xA5A5A5A5u;
  EXPECT_EQ(d.GetRecordStatus(101, &status), 0) << "no task yet";
  EXPECT_EQ(status, 0xA5A5A5A5u);
  // "Stop" has to come last: it ends the analysis as well, and a further StartRecordTask would be
  // refused.
  for (const char* end : {"StopRecordTask", "Stop"}) {
    SCOPED_TRACE(end);
    ASSERT_EQ(d.StartRecordTask(&request), 1);
    status = 0xA5A5A5A5u;
    EXPECT_EQ(d.GetRecordStatus(101, &status), 1);
    EXPECT_EQ(status, 0u) << "no continuity error in no packet";
    // The output pointer may be null; the result still tells whether a task records the service.
    EXPECT_EQ(d.GetRecordStatus(101, nullptr), 1);
    if (std::string(end) == "Stop")
      ASSERT_EQ(d.Stop(), 1);
    else
      ASSERT_EQ(d.StopRecordTask(&request), 1);
    // Both ways of ending a task release its slot with a delay, and until then the status might
    // still be readable.
    ASSERT_TRUE(qmtest::WaitFor([&] { return d.m_pProgramEngine->GetRecordSlotsInUse() == 0; }));
    status = 0xA5A5A5A5u;
    EXPECT_EQ(d.GetRecordStatus(101, &status), 0);
    EXPECT_EQ(status, 0xA5A5A5A5u) << "nothing written";
    EXPECT_EQ(d.GetRecordStatus(101, nullptr), 0);
  }
  unlink(file.c_str());
}

}  // namespace
