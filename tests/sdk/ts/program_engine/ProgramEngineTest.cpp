// The program engine over rings that the test fills and reads itself: chunks
// of whole packets without the card header, the input select, consumers that
// fall behind, record tasks and their slots across stops, the whole-stream
// file, and the table and rate queries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ts/CirBuffer.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "sdk/ts/TsProgramRecorder.h"
#include "tests/common/ThreadCount.h"
#include "tests/common/WaitFor.h"

namespace {

constexpr DWORD kItems = CTsProgramEngine::kQueueElements;

// Packet n of the test stream: sync byte, a PID of four, the continuity
// counter, then the number and a pattern, so that every packet differs.
std::vector<BYTE> MakePacket(uint32_t n, int length) {
  std::vector<BYTE> p(length);
  const uint16_t pid = static_cast<uint16_t>(0x100 + n % 4);
  p[0] = 0x47;
  p[1] = static_cast<BYTE>(pid >> 8);
  p[2] = static_cast<BYTE>(pid);
  p[3] = static_cast<BYTE>(0x10 | ((n / 4) & 0x0F));
  memcpy(&p[4], &n, 4);
  for (int j = 8; j < length; ++j) p[j] = static_cast<BYTE>(n * 31 + j);
  return p;
}

uint32_t PacketNumber(const BYTE* p) {
  uint32_t n;
  memcpy(&n, p + 4, 4);
  return n;
}

// An engine whose clock the test sets.
class ClockedEngine : public CTsProgramEngine {
 public:
  using CTsProgramEngine::CTsProgramEngine;
  ~ClockedEngine() override { Stop(); }
  std::atomic<DWORD> now{1000};

 protected:
  DWORD TickCount() const override { return now.load(); }
};

class EngineFixture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { Build(GetParam()); }
  void TearDown() override {
    engine.reset();
    unlink(FilePath("a").c_str());
    unlink(FilePath("b").c_str());
  }

  void Build(int length) {
    packetLength = length;
    chunkPackets = CTsProgramEngine::kChunkBytes / length;
    for (CLockedRingBuffer* r : {&capture, &ip, &read}) r->Free();
    ASSERT_EQ(capture.SetSize(kItems, 256), 1);
    ASSERT_EQ(capture.Allocate(), 1);
    ASSERT_EQ(ip.SetSize(kItems, length), 1);
    ASSERT_EQ(ip.Allocate(), 1);
    ASSERT_EQ(read.SetSize(kItems, length), 1);
    ASSERT_EQ(read.Allocate(), 1);
    engine = std::make_unique<ClockedEngine>(&capture, &ip, &read, length, nullptr);
  }

  // Card items of packets first .. first + count - 1, each behind a 4-byte
  // header that must never come out; waits for room as the engine takes them.
  void FeedCard(uint32_t first, uint32_t count) {
    std::vector<BYTE> item(256);
    for (uint32_t n = first; n < first + count;) {
      DWORD free = 0;
      capture.GetFreeCount(&free, nullptr);
      if (free == 0) {
        usleep(500);
        continue;
      }
      for (; free > 0 && n < first + count; --free, ++n) {
        std::fill(item.begin(), item.end(), 0xCC);
        item[0] = 0xA5, item[1] = 0x5A, item[2] = static_cast<BYTE>(n), item[3] = 0xEE;
        auto p = MakePacket(n, packetLength);
        memcpy(&item[4], p.data(), packetLength);
        ASSERT_EQ(capture.WriteElement(item.data(), 256), 1);
      }
    }
  }

  void FeedIp(uint32_t first, uint32_t count) {
    DWORD free = 0;
    ASSERT_EQ(ip.GetFreeCount(&free, nullptr), 1);
    ASSERT_GE(free, count);
    std::vector<BYTE> all;
    for (uint32_t n = first; n < first + count; ++n) {
      auto p = MakePacket(n, packetLength);
      all.insert(all.end(), p.begin(), p.end());
    }
    ASSERT_EQ(ip.Write(all.data(), static_cast<DWORD>(all.size())), 1);
  }

  DWORD Filled(CLockedRingBuffer& ring) {
    DWORD n = 0;
    ring.GetFillCount(&n, nullptr);
    return n;
  }

  // Reads `count` packets out of the read ring and checks they are packets
  // first, first + 1, ... byte for byte.
  void ExpectRead(uint32_t first, uint32_t count) {
    ASSERT_GE(Filled(read), count);
    std::vector<BYTE> got(static_cast<size_t>(count) * packetLength);
    ASSERT_EQ(read.ReadPackets(got.data(), static_cast<DWORD>(got.size()), packetLength, 0), 0);
    for (uint32_t i = 0; i < count; ++i) {
      const BYTE* p = &got[static_cast<size_t>(i) * packetLength];
      ASSERT_EQ(PacketNumber(p), first + i) << "packet " << i;
      ASSERT_EQ(std::vector<BYTE>(p, p + packetLength), MakePacket(first + i, packetLength)) << "packet " << i;
    }
  }

  std::string FilePath(const char* name) const {
    return "/tmp/qm_program_engine_" + std::to_string(getpid()) + "_" + name + ".ts";
  }

  int packetLength = 188;
  DWORD chunkPackets = 1632;
  CLockedRingBuffer capture, ip, read;
  std::unique_ptr<ClockedEngine> engine;
};

INSTANTIATE_TEST_SUITE_P(PacketLengths, EngineFixture, ::testing::Values(188, 204));

TEST_P(EngineFixture, MovesWholeChunksWithoutTheCardHeader) {
  EXPECT_EQ(chunkPackets, GetParam() == 188 ? 1632u : 1504u);
  ASSERT_EQ(engine->Start(), 1);
  // A chunk's worth is not enough: the engine wants more than one chunk.
  FeedCard(0, chunkPackets);
  EXPECT_FALSE(qmtest::WaitFor([&] { return Filled(read) > 0; }, 100));
  FeedCard(chunkPackets, 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == chunkPackets; }));
  EXPECT_EQ(Filled(capture), 1u);
  ExpectRead(0, chunkPackets);
  // Two more chunks and a part of a third.
  FeedCard(chunkPackets + 1, 2 * chunkPackets + 5);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == 2 * chunkPackets; }));
  ExpectRead(chunkPackets, 2 * chunkPackets);
  EXPECT_EQ(Filled(capture), 6u);
  EXPECT_EQ(engine->GetReadRingDrops(), 0u);
  EXPECT_EQ(engine->GetAnalysisDrops(), 0u);
}

TEST_P(EngineFixture, InputSelectTakesTheIpRing) {
  engine->SetInputSource(0);
  ASSERT_EQ(engine->Start(), 1);
  FeedCard(900000, chunkPackets + 1);  // not the selected input: stays where it is
  FeedIp(0, chunkPackets + 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == chunkPackets; }));
  ExpectRead(0, chunkPackets);
  EXPECT_EQ(Filled(capture), chunkPackets + 1);
  engine->SetInputSource(1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == chunkPackets; }));
  ExpectRead(900000, chunkPackets);
}

// A reader that stops reading: the read ring takes what fits, later chunks
// are lost whole and counted, and after the reader resumes it gets whole
// later chunks, never a packet written over.
TEST_P(EngineFixture, ReaderThatFallsBehindLosesWholeChunks) {
  const DWORD fit = (kItems - 1) / chunkPackets;  // chunks the read ring holds
  ASSERT_EQ(engine->Start(), 1);
  // Chunk by chunk, each analysed before the next comes, so that only the
  // read ring runs out of room, however busy the machine is.
  for (DWORD c = 0; c < fit + 2; ++c) {
    FeedCard(c * chunkPackets, c + 1 < fit + 2 ? chunkPackets : chunkPackets + 1);
    if (c > 0)
      ASSERT_TRUE(qmtest::WaitFor([&] { return engine->m_dwAnalysedPackets.load() >= c * chunkPackets; })) << c;
  }
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine->GetReadRingDrops() == 2; }));
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(capture) == 1; }));
  EXPECT_EQ(Filled(read), fit * chunkPackets);
  ExpectRead(0, fit * chunkPackets);
  // The remaining packet and one more chunk: numbers go on after the lost chunks.
  FeedCard((fit + 2) * chunkPackets + 1, chunkPackets);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == chunkPackets; }));
  ExpectRead((fit + 2) * chunkPackets, chunkPackets);
  EXPECT_EQ(engine->GetReadRingDrops(), 2u);
  EXPECT_EQ(engine->GetAnalysisDrops(), 0u);  // the analysis keeps up
}

TEST_P(EngineFixture, WholeStreamFileIsByteIdentical) {
  EXPECT_EQ(engine->StartTsFileWrite(nullptr), 0);
  EXPECT_EQ(engine->StartTsFileWrite(L""), 0);
  EXPECT_EQ(engine->StartTsFileWrite(L"/nonexistent-folder/x.ts"), 0);
  const std::string pathA = FilePath("a"), pathB = FilePath("b");
  const std::wstring a(pathA.begin(), pathA.end());
  const std::wstring b(pathB.begin(), pathB.end());
  ASSERT_EQ(engine->StartTsFileWrite(a.c_str()), 1);
  EXPECT_EQ(engine->StartTsFileWrite(b.c_str()), 1);  // the first file is kept
  EXPECT_NE(access(FilePath("b").c_str(), F_OK), 0);
  ASSERT_EQ(engine->Start(), 1);
  FeedCard(0, 3 * chunkPackets + 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == 3 * chunkPackets; }));
  ASSERT_EQ(engine->Stop(), 1);  // the file takes each chunk after the read ring
  EXPECT_EQ(engine->StopTsFileWrite(), 1);
  EXPECT_EQ(engine->StopTsFileWrite(), 1);

  FILE* f = fopen(FilePath("a").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<BYTE> file(4 * CTsProgramEngine::kChunkBytes);
  const size_t n = fread(file.data(), 1, file.size(), f);
  fclose(f);
  ASSERT_EQ(n, 3 * CTsProgramEngine::kChunkBytes);
  for (uint32_t i = 0; i < 3 * chunkPackets; ++i)
    ASSERT_EQ(std::vector<BYTE>(&file[i * packetLength], &file[(i + 1) * packetLength]), MakePacket(i, packetLength))
        << "packet " << i;
}

TEST_P(EngineFixture, RecordTasksReceiveEveryChunkAndSlotsRunOut) {
  RecordTaskRequest request{};
  EXPECT_EQ(engine->StopRecordTask(&request), 1);  // nothing was ever started
  EXPECT_EQ(engine->StartRecordTask(nullptr), -1);
  ASSERT_EQ(engine->Start(), 1);
  for (DWORD id = 1; id <= 12; ++id) {
    request.dwServiceId = id;
    ASSERT_EQ(engine->StartRecordTask(&request), 0) << id;
  }
  request.dwServiceId = 13;
  EXPECT_EQ(engine->StartRecordTask(&request), -1);
  EXPECT_EQ(engine->GetRecordSlotsInUse(), 12);
  request.dwServiceId = 99;
  EXPECT_EQ(engine->StopRecordTask(&request), 0);  // no slot holds the key
  EXPECT_EQ(engine->GetRecordSlotsInUse(), 12);

  FeedCard(0, 2 * chunkPackets + 1);
  CTsProgramRecorder* recorder = engine->GetRecorder();
  ASSERT_NE(recorder, nullptr);
  for (int slot = 0; slot < 12; ++slot)
    ASSERT_TRUE(qmtest::WaitFor([&] { return recorder->GetByteCount(slot) == 2 * CTsProgramEngine::kChunkBytes; }))
        << "slot " << slot << " has " << recorder->GetByteCount(slot);
  request.dwServiceId = 5;
  EXPECT_EQ(engine->StopRecordTask(&request), 0);
  EXPECT_EQ(engine->GetRecordSlotsInUse(), 11);
  request.dwServiceId = 13;
  EXPECT_EQ(engine->StartRecordTask(&request), 0);  // takes the freed slot
  EXPECT_EQ(recorder->FindTask(13), 4);
  EXPECT_EQ(engine->StopAllRecordTasks(), 0);
  EXPECT_EQ(engine->GetRecordSlotsInUse(), 0);
}

// The channel's stop calls StopAllRecordTasks: the slots come free, so a
// task can be started after every one of 13 stops.
TEST_P(EngineFixture, StopsFreeTheRecordSlots) {
  RecordTaskRequest request{};
  for (int cycle = 0; cycle < 13; ++cycle) {
    ASSERT_EQ(engine->Start(), 1);
    request.dwServiceId = 100 + cycle;
    ASSERT_EQ(engine->StartRecordTask(&request), 0) << "cycle " << cycle;
    EXPECT_EQ(engine->GetRecordSlotsInUse(), 1);
    ASSERT_EQ(engine->Stop(), 1);
    EXPECT_EQ(engine->GetRecordSlotsInUse(), 0) << "cycle " << cycle;
  }
}

// Starting and stopping tasks while chunks flow: a ring is never freed under
// the distribution's write (the address sanitizer shows a use after free).
TEST_P(EngineFixture, TasksComeAndGoWhileChunksFlow) {
  ASSERT_EQ(engine->Start(), 1);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    FeedCard(0, 40 * chunkPackets);
    done = true;
  });
  RecordTaskRequest request{};
  int cycles = 0;
  while (!done || cycles < 20) {
    request.dwServiceId = 7;
    ASSERT_EQ(engine->StartRecordTask(&request), 0);
    request.dwServiceId = 8;
    ASSERT_EQ(engine->StartRecordTask(&request), 0);
    request.dwServiceId = 7;
    ASSERT_EQ(engine->StopRecordTask(&request), 0);
    request.dwServiceId = 8;
    ASSERT_EQ(engine->StopRecordTask(&request), 0);
    ++cycles;
    // Keep the read ring drained so that the feeder can go on.
    DWORD n = Filled(read);
    std::vector<BYTE> sink(static_cast<size_t>(n) * packetLength + 1);
    if (n) read.ReadPackets(sink.data(), n * packetLength, packetLength, 0);
  }
  feeder.join();
  EXPECT_EQ(engine->GetRecordSlotsInUse(), 0);
}

TEST_P(EngineFixture, StartStopCyclesLeaveNoThread) {
  const int base = qmtest::QuietThreadCount();
  EXPECT_EQ(engine->Stop(), 1);  // never started
  ASSERT_EQ(engine->Start(), 1);
  EXPECT_EQ(engine->Start(), 1);  // running already: no second set of threads
  EXPECT_TRUE(engine->IsRunning());
  EXPECT_EQ(qmtest::SettledThreadCount(base + 2), base + 2);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(engine->Stop(), 1);
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_EQ(qmtest::SettledThreadCount(base), base);
    ASSERT_EQ(engine->Start(), 1);
  }
  FeedCard(0, chunkPackets + 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return Filled(read) == chunkPackets; }));
  engine.reset();
  EXPECT_EQ(qmtest::SettledThreadCount(base), base);
}

// With the PAT and the PMTs known but no SDT, the tables are ready only once
// 2 s have passed since they were last found incomplete.
TEST(ProgramEngineTables, SdtGraceOfTwoSeconds) {
  CLockedRingBuffer capture, ip, read;
  auto engine = std::make_unique<ClockedEngine>(&capture, &ip, &read, 188, nullptr);
  PsiTables t{};
  EXPECT_EQ(engine->GetPsiTables(nullptr), 0);
  engine->now = 5000;
  EXPECT_EQ(engine->GetPsiTables(&t), 0);  // nothing known: incomplete since 5000
  engine->m_bPatParsed = 1;
  engine->now = 6000;
  EXPECT_EQ(engine->GetPsiTables(&t), 0);  // PMTs missing: incomplete since 6000
  EXPECT_EQ(t.pPat, &engine->m_Pat);
  engine->m_bPmtsParsed = 1;
  struct Case {
    DWORD now;
    int result;
  };
  for (const Case c : {Case{6001, 0}, Case{7999, 0}, Case{8000, 0}, Case{8001, 1}, Case{20000, 1}}) {
    engine->now = c.now;
    t = PsiTables{};
    EXPECT_EQ(engine->GetPsiTables(&t), c.result) << c.now;
    if (!c.result) continue;
    EXPECT_EQ(t.pSdt, nullptr);
    EXPECT_EQ(t.pPat, &engine->m_Pat);
    EXPECT_EQ(t.pPmt, engine->m_Pmt);
    EXPECT_EQ(t.pCat, &engine->m_Cat);
    EXPECT_EQ(t.dwCount, 60u);
  }
  // The clock wraps without making the tables wait again.
  engine->m_bPmtsParsed = 0;
  engine->now = 0xFFFFFF00u;
  EXPECT_EQ(engine->GetPsiTables(&t), 0);
  engine->m_bPmtsParsed = 1;
  engine->now = 0x00000800u;
  EXPECT_EQ(engine->GetPsiTables(&t), 1);
  // With the SDT the tables are ready at once.
  engine->m_bPmtsParsed = 0;
  EXPECT_EQ(engine->GetPsiTables(&t), 0);
  engine->m_bPmtsParsed = 1;
  engine->m_bSdtParsed = 1;
  EXPECT_EQ(engine->GetPsiTables(&t), 1);
  EXPECT_EQ(t.pSdt, &engine->m_Sdt);
}

TEST(ProgramEngineTables, TransportStatusAndInformation) {
  CLockedRingBuffer capture, ip, read;
  auto engine = std::make_unique<ClockedEngine>(&capture, &ip, &read, 204, nullptr);
  TransportStatus s;
  memset(&s, 0x5A, sizeof s);
  EXPECT_EQ(engine->GetTransportStatus(nullptr), nullptr);
  ASSERT_EQ(engine->GetTransportStatus(&s), &s);
  ASSERT_NE(s.pValues, nullptr);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(s.pValues[i], 0.0f);
  EXPECT_EQ(s.dwReserved, 0u);
  EXPECT_EQ(s.dPeakRate, 0.0);
  EXPECT_EQ(s.wNetworkId, 0xFFFF);
  EXPECT_EQ(s.wReserved, 0);
  EXPECT_EQ(s.nPacketLength, 204);
  engine->m_dPeakRate = 5e7;
  engine->m_dNearPeakRate = 4.95e7;
  engine->m_dCurrentRate = 4.8e7;
  engine->m_dNullBits = 1e6;
  engine->m_wNetworkId = 0x2222;
  ASSERT_EQ(engine->GetTransportStatus(&s), &s);
  EXPECT_EQ(s.dPeakRate, 5e7);
  EXPECT_EQ(s.dNearPeakRate, 4.95e7);
  EXPECT_EQ(s.dCurrentRate, 4.8e7);
  EXPECT_EQ(s.dCurrentRateWithoutNull, 4.7e7);
  EXPECT_EQ(s.wNetworkId, 0x2222);

  auto block = std::make_unique<TransportInformation>();
  memset(block.get(), 0x77, sizeof *block);
  EXPECT_EQ(engine->GetTransportInformation(nullptr), 0);
  EXPECT_EQ(engine->GetTransportInformation(block.get()), 0);
  EXPECT_EQ(block->wNetworkId, 0x7777);  // untouched
  engine->m_pNit->wNetworkId = 0x1234;
  engine->m_pNit->nTransportStreamCount = 1;
  engine->m_pNit->transportStreams[0].dwFrequency = 474000;
  engine->m_bNitParsed = 1;
  ASSERT_EQ(engine->GetTransportInformation(block.get()), 1);
  EXPECT_EQ(memcmp(block.get(), engine->m_pNit, sizeof *block), 0);
  EXPECT_EQ(engine->SetProgramFilter(1, nullptr), 0);
}

}  // namespace
