// The analysis thread of the program engine, fed through the engine's own
// capture ring and distribution: streams that the ffmpeg command wrote and
// streams of libdvbpsi sections in chosen layouts. The tables, the NIT block,
// PAT changes and the layouts that are no change, sync loss, the rate rule,
// the scrambling marks and the SDT grace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/Sinks.h"
#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/common/CommandOutput.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/ts/psi_thread/TableStreams.h"

namespace {

using tabletest::Es;
using tabletest::Layout;
using tabletest::Packet;
using tabletest::Program;
using tabletest::Service;
using tabletest::Stream;

// Engine whose clock stands still until a test moves `now`, so time limits can be checked to the
// millisecond without waiting.
class ClockedEngine : public CTsProgramEngine {
 public:
  using CTsProgramEngine::CTsProgramEngine;
  // Stops the engine while this derived part still exists. The threads reach the clock through the
  // virtual TickCount(), so they must have ended before `now` and the override are gone.
  ~ClockedEngine() override { Stop(); }
  // Atomic because a test may set it while an engine thread reads it.
  std::atomic<DWORD> now{50000};

 protected:
  DWORD TickCount() const override { return now.load(); }
};

// Fixture that stands in for the capture card. Put() writes card items into the capture ring, the
// engine's distribution passes the packets on, and Feed() returns when the analysis has counted
// them, so a test can then check results without sleeping.
class Analysis : public ::testing::Test {
 protected:
  // Sizes the three rings and builds the engine without starting it. Tests call Start()
  // themselves, because some set the clock or check the state before it.
  void Make(int length) {
    packetLength = length;
    // The chunk is fixed in bytes, so the number of packets in it depends on the packet length.
    // Feed() pads by this number.
    chunk = CTsProgramEngine::kChunkBytes / static_cast<DWORD>(length);
    // Card items take 256 bytes for both packet lengths; the other two rings hold bare packets of
    // 188 or 204 bytes.
    ASSERT_EQ(capture.SetSize(CTsProgramEngine::kQueueElements, 256), 1);
    ASSERT_EQ(capture.Allocate(), 1);
    ASSERT_EQ(ip.SetSize(CTsProgramEngine::kQueueElements, static_cast<DWORD>(length)), 1);
    ASSERT_EQ(ip.Allocate(), 1);
    ASSERT_EQ(read.SetSize(CTsProgramEngine::kQueueElements, static_cast<DWORD>(length)), 1);
    ASSERT_EQ(read.Allocate(), 1);
    engine = std::make_unique<ClockedEngine>(&capture, &ip, &read, length, nullptr);
  }
  // Destroys the engine, and with it ends its threads, while the rings it points to are still
  // alive.
  void TearDown() override { engine.reset(); }

  // Puts one packet into the capture ring and waits for room when the ring is full. Only the
  // running engine makes room, so Start() has to come before any feed longer than the ring.
  void Put(const Packet& packet) {
    std::vector<uint8_t> item(256, 0);
    item[0] = 0xA5, item[1] = 0x5A;  // the card header
    // The packet follows the 4 header bytes. Even the longest ends at 4 + 204 = 208, so it fits
    // the 256-byte element and the rest stays zero.
    std::copy(packet.begin(), packet.end(), item.begin() + 4);
    DWORD free = 0;
    while (capture.GetFreeCount(&free, nullptr), free == 0) usleep(200);
    ASSERT_EQ(capture.WriteElement(item.data(), 256), 1);
    // Counts over the whole test and is not reset between feeds, because the engine's count that
    // Feed() compares it with runs on as well.
    ++items;
  }

  // The packets (188 bytes; 16 zero bytes added for 204) as card items, null
  // packets behind them up to a whole chunk, and waits until the analysis
  // has taken every one of them.
  void Feed(const std::vector<Packet>& packets) {
    for (const Packet& p : packets) {
      Packet q = p;
      // Test streams are built of 188-byte packets; a longer packet length gets its extra bytes
      // here.
      q.resize(static_cast<size_t>(packetLength), 0x00);
      Put(q);
    }
    Stream nulls;
    nulls.AddNull(1);
    Packet null = nulls.packets[0];
    null.resize(static_cast<size_t>(packetLength), 0x00);
    // One item stays behind: the distribution moves a chunk only when more is waiting.
    while (items % chunk != 1) Put(null);
    // The padding ends at one item more than a multiple of the chunk. With chunks of 1632, a first
    // feed of 20 packets pads to 1633 items and waits for 1632; the next feed pads to 3265 and
    // waits for 3264.
    const DWORD distributed = static_cast<DWORD>(items - 1);
    // The target counts from the first item of the test, so this also relies on the engine's
    // counter carrying on across Stop() and Start().
    ASSERT_TRUE(qmtest::WaitFor([&] { return engine->m_dwAnalysedPackets.load() >= distributed; }, 20000))
        << engine->m_dwAnalysedPackets.load() << " of " << distributed;
    // Nothing else in these tests takes packets out of the read ring, so it is emptied after each
    // feed to keep it from filling up.
    DrainRead();
  }

  void DrainRead() {
    DWORD n = 0;
    read.GetFillCount(&n, nullptr);
    // The extra packet keeps the buffer from being empty when the ring holds nothing.
    std::vector<uint8_t> sink(static_cast<size_t>(n + 1) * static_cast<size_t>(packetLength));
    if (n) read.ReadPackets(sink.data(), n * static_cast<DWORD>(packetLength), static_cast<DWORD>(packetLength), 0);
  }

  // Gives 1 when the engine hands out its tables and 0 when it does not yet, for tests that don't
  // need the contents.
  int Ready() {
    PsiTables t{};
    return engine->GetPsiTables(&t);
  }

  int packetLength = 188;
  DWORD chunk = 1632;
  uint64_t items = 0;  // card items put into the capture ring
  CLockedRingBuffer capture, ip, read;
  // Declared after the rings so that it is destroyed before them, since it keeps pointers to them.
  std::unique_ptr<ClockedEngine> engine;
};

// ---- A stream of the ffmpeg command -------------------------------------

std::vector<Packet> ReadTs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Packet> packets;
  // A last piece shorter than 188 bytes is dropped: 400 bytes give two packets and the remaining
  // 24 are ignored.
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) packets.emplace_back(&bytes[at], &bytes[at] + 188);
  return packets;
}

// ffprobe's flat lines as key -> value.
std::map<std::string, std::string> Probe(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream lines(qmtest::CommandOutput("ffprobe -v error -show_programs -of flat '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // Strings come in quotes and numbers do not; with the quotes removed both compare directly
    // with the engine's values. Escapes inside a string are left as they are.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

// The parameter is the packet length. The same kind of stream runs once with plain packets and
// once with each packet lengthened to 204 bytes.
class FfmpegAnalysis : public Analysis, public ::testing::WithParamInterface<int> {};

// Takes ffprobe's reading of the file as the reference for what the engine finds in it.
TEST_P(FfmpegAnalysis, ProgramsNamesAndRateOfAMultiProgramStream) {
  Make(GetParam());
  // The process id keeps test processes that run side by side from writing to the same file.
  const std::string path = ::testing::TempDir() + "qm_psi_thread_" + std::to_string(getpid()) + ".ts";
  // Five streams are shared out unevenly: program 10 gets video and audio, 20 a video alone, 30
  // two audio streams. Program 30 is given no provider, so its expected one is whatever ffprobe
  // reports.
  const std::string out = qmtest::CommandOutput(
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -map 0:v -map 1:a -map 0:v -map 1:a -map 1:a "
      "-c:v mpeg2video -c:a mp2 -program title=Alpha:program_num=10:st=0:st=1 -program title=Beta:program_num=20:st=2 "
      "-program title=Gamma:program_num=30:st=3:st=4 -metadata:p:0 service_provider=ProvA "
      "-metadata:p:1 service_provider=ProvB -muxrate 2000000 -f mpegts '" +
      path + "' 2>&1; echo rc=$?");
  // The shell appends the exit status to the output, so success is read from the text, and on
  // failure ffmpeg's own messages are printed with it.
  ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
  const auto packets = ReadTs(path);
  auto probe = Probe(path);
  unlink(path.c_str());
  // Two seconds at 2,000,000 bit/s are 4,000,000 bits, or about 2,659 packets of 1,504 bits. Far
  // fewer would mean a truncated file.
  ASSERT_GT(packets.size(), 2000u);

  ASSERT_EQ(engine->Start(), 1);
  Feed(packets);
  PsiTables t{};
  ASSERT_EQ(engine->GetPsiTables(&t), 1);
  ASSERT_NE(t.pSdt, nullptr);
  ASSERT_EQ(t.pPat->nCount, 3);
  for (int i = 0; i < 3; ++i) {
    // Relies on ffprobe listing the programs in PAT order, and on PMT slot i belonging to PAT
    // entry i.
    const std::string key = "programs.program." + std::to_string(i) + ".";
    SCOPED_TRACE(key);
    const PmtTable& pmt = t.pPmt[i];
    EXPECT_EQ(std::to_string(t.pPat->entries[i].wProgramNumber), probe[key + "program_num"]);
    EXPECT_EQ(std::to_string(pmt.wPmtPid), probe[key + "pmt_pid"]);
    EXPECT_EQ(std::to_string(pmt.wPcrPid), probe[key + "pcr_pid"]);
    // Counts streams by asking whether the key exists. Indexing the map instead would create each
    // missing key.
    int streams = 0;
    while (probe.count(key + "streams.stream." + std::to_string(streams) + ".id")) ++streams;
    ASSERT_EQ(pmt.nStreamCount, streams);
    for (int s = 0; s < streams; ++s) {
      const std::string sk = key + "streams.stream." + std::to_string(s) + ".";
      // ffprobe prints the PID as hexadecimal text with a 0x prefix, which base 16 accepts.
      EXPECT_EQ(pmt.streams[s].wPid, std::stoi(probe[sk + "id"], nullptr, 16));
      EXPECT_EQ(pmt.streams[s].nStreamType, probe[sk + "codec_name"] == "mpeg2video" ? 0x02 : 0x03);
    }
    EXPECT_EQ(pmt.dwScrambled, 0u);
    // Services are looked up by id because the SDT need not follow the PAT's order; the flag
    // catches a program that has no service at all.
    bool named = false;
    for (int k = 0; k < t.pSdt->nCount; ++k) {
      const SdtService& service = t.pSdt->services[k];
      if (service.wServiceId != t.pPat->entries[i].wProgramNumber) continue;
      named = true;
      EXPECT_EQ(std::string(service.serviceName), probe[key + "tags.service_name"]);
      EXPECT_EQ(std::string(service.providerName), probe[key + "tags.service_provider"]);
    }
    EXPECT_TRUE(named);
  }
  // The file repeats its PAT many times, and a repetition must not count as a change.
  EXPECT_EQ(engine->m_dwTableRestarts.load(), 0u);
  EXPECT_EQ(engine->m_dwSyncErrors.load(), 0u);

  // The analyser counts packet-length bytes between the PCRs.
  TransportStatus status{};
  engine->GetTransportStatus(&status);
  // The PCRs keep their times while each packet grows, so the rate grows in proportion: 2,000,000
  // for 188 bytes and about 2,170,213 for 204.
  const double expected = 2000000.0 * GetParam() / 188.0;
  EXPECT_NEAR(status.dCurrentRate, expected, expected * 0.02);
  EXPECT_GE(status.dPeakRate, status.dCurrentRate);
  EXPECT_NEAR(status.dPeakRate, expected, expected * 0.02);
  EXPECT_EQ(status.dCurrentRateWithoutNull, status.dCurrentRate);
  auto block = std::make_unique<TransportInformation>();
  EXPECT_EQ(engine->GetTransportInformation(block.get()), 0);  // ffmpeg writes no NIT
}

INSTANTIATE_TEST_SUITE_P(PacketLengths, FfmpegAnalysis, ::testing::Values(188, 204));

// ---- Hand-built streams ----------------------------------------------------

// PAT, PMTs, SDT, NIT and CAT of a stream of three programs and a network entry.
struct Tables {
  uint16_t tsid = 0x0101;
  uint8_t patVersion = 0;
  // Number 0 is the network entry. It stands in the PAT but gets neither a PMT nor an SDT service.
  std::vector<Program> programs{{0, 0x0010}, {1, 0x0100}, {2, 0x0200}, {3, 0x0300}};
  // At this limit the default PAT fits into one section; a smaller number spreads the same
  // programs over several.
  int perSection = 253;
  // Applies to the PAT alone; the other tables are cut in the plain layout.
  Layout patLayout{};
  bool withSdt = true, withNit = true, withCat = true;

  // Appends to `s` and returns all packets it holds, earlier ones included. A test that feeds
  // twice therefore clears s.packets in between and keeps `s` itself, so that the continuity
  // counters run on.
  std::vector<Packet> Packets(Stream& s, int repeats = 1) const {
    const auto pat = tabletest::Pat(tsid, patVersion, programs, perSection);
    for (int r = 0; r < repeats; ++r) {
      s.AddSections(0, pat, patLayout);
      std::vector<Service> services;
      for (const Program& p : programs) {
        if (!p.number) continue;
        // Streams take the two PIDs after the PMT's, and the first also carries the PCR: a PMT on
        // 0x0100 gives video on 0x0101 and audio on 0x0102. PMT PIDs must therefore lie at least
        // three apart.
        const uint16_t base = static_cast<uint16_t>(p.pmtPid + 1);
        s.AddSection(p.pmtPid, tabletest::Pmt(p.number, base, {{0x02, base}, {0x03, static_cast<uint16_t>(base + 1)}}));
        services.push_back({p.number, "Service " + std::to_string(p.number), "Provider"});
      }
      if (withSdt) s.AddSections(17, tabletest::Sdt(tsid, 0x2222, services));
      // The service lists are fixed and don't follow `programs`.
      if (withNit) s.AddSections(16, tabletest::Nit(0x3344, "Network", {{tsid, {1, 2, 3}}, {0x0202, {9}}}));
      if (withCat) s.AddSection(1, tabletest::Cat({{0x0B00, 0x01FF}}));
      s.AddNull(3);
    }
    return s.packets;
  }
};

class HandStreams : public Analysis {
 protected:
  void SetUp() override { Make(188); }
};

// Each table read once: the tables are known, the NIT block comes out, the
// network entry keeps its place in the PAT.
TEST_F(HandStreams, TablesNitAndCatOfOneRepetition) {
  auto block = std::make_unique<TransportInformation>();
  EXPECT_EQ(engine->GetTransportInformation(block.get()), 0);
  ASSERT_EQ(engine->Start(), 1);
  Stream s;
  Feed(Tables{}.Packets(s));
  PsiTables t{};
  ASSERT_EQ(engine->GetPsiTables(&t), 1);
  // Stays at 60 although the PAT has four entries, so it must not be taken for the number of
  // programs found; that is nCount.
  EXPECT_EQ(t.dwCount, 60u);
  ASSERT_EQ(t.pPat->nCount, 4);
  EXPECT_EQ(t.pPat->entries[0].wProgramNumber, 0);
  EXPECT_EQ(t.pPat->entries[0].wPid, 0x10);
  // Starts at 1 because PMT slots share the PAT's index and slot 0 belongs to the network entry.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(t.pPmt[i].wProgramNumber, i);
    EXPECT_EQ(t.pPmt[i].nStreamCount, 2);
    EXPECT_EQ(t.pPmt[i].wPcrPid, 0x100 * i + 1);
  }
  ASSERT_NE(t.pSdt, nullptr);
  EXPECT_EQ(t.pSdt->nCount, 3);
  EXPECT_EQ(engine->m_dwTablesIncomplete.load(), 0u);

  ASSERT_EQ(engine->GetTransportInformation(block.get()), 1);
  EXPECT_EQ(block->wNetworkId, 0x3344);
  EXPECT_EQ(memcmp(block->networkName, "Network", 7), 0);
  ASSERT_EQ(block->nTransportStreamCount, 2);
  EXPECT_EQ(block->transportStreams[0].wTransportStreamId, 0x0101);
  EXPECT_EQ(block->transportStreams[0].dwServiceCount, 3u);
  // The descriptor's frequency is BCD in MHz with four decimals: 04 74 00 00 reads 0474.0000 MHz,
  // which the block gives in kHz.
  EXPECT_EQ(block->transportStreams[0].dwFrequency, 474000u);
  EXPECT_EQ(block->transportStreams[0].dwModulation, 3u);
  EXPECT_EQ(block->transportStreams[1].wTransportStreamId, 0x0202);
  TransportStatus status{};
  EXPECT_EQ(engine->GetTransportStatus(&status)->wNetworkId, 0x3344);

  EXPECT_EQ(engine->m_dwCatParsed.load(), 1u);
  ASSERT_EQ(t.pCat->nCount, 1);
  EXPECT_EQ(t.pCat->entries[0].wCaSystemId, 0x0B00);
  // The descriptor carries the PID as E1 FF; the upper three bits are reserved and have to be
  // masked off to get 0x01FF.
  EXPECT_EQ(t.pCat->entries[0].wCaPid, 0x01FF);
}

struct PatCase {
  std::string name;
  Tables second;  // the PAT the stream goes on with
  // Expected table restarts over the whole second stream, not per repetition.
  int restarts;
};

class PatChanges : public HandStreams, public ::testing::WithParamInterface<PatCase> {};

// A PAT that really changes starts the tables over once, and they are
// collected again with the CAT kept; the same PAT in other layouts never does.
TEST_P(PatChanges, RestartOnlyOnARealChange) {
  const PatCase& c = GetParam();
  ASSERT_EQ(engine->Start(), 1);
  Stream s;
  Feed(Tables{}.Packets(s, 3));
  ASSERT_EQ(Ready(), 1);
  ASSERT_EQ(engine->m_dwCatParsed.load(), 1u);
  // Otherwise the second feed would begin with the old PAT again and add changes of its own.
  s.packets.clear();
  Tables next = c.second;
  // With no CAT in the second stream, a CAT found afterwards can only be the one kept from the
  // first.
  next.withCat = false;
  // Repeated so that tables which pass before the new PAT has taken effect come round again.
  Feed(next.Packets(s, 4));
  // An exact count: a changed PAT that arrives four times must restart the tables once, not four
  // times.
  EXPECT_EQ(engine->m_dwTableRestarts.load(), static_cast<DWORD>(c.restarts));
  PsiTables t{};
  ASSERT_EQ(engine->GetPsiTables(&t), 1);
  ASSERT_EQ(t.pPat->nCount, next.programs.size());
  for (size_t i = 0; i < next.programs.size(); ++i) {
    EXPECT_EQ(t.pPat->entries[i].wProgramNumber, next.programs[i].number);
    EXPECT_EQ(t.pPat->entries[i].wPid, next.programs[i].pmtPid);
  }
  EXPECT_EQ(t.pPat->wTransportStreamId, next.tsid);
  EXPECT_EQ(engine->m_dwCatParsed.load(), 1u);  // kept
  EXPECT_EQ(t.pCat->nCount, 1);
  // One analyser, for the first program of the PAT in force.
  ASSERT_NE(engine->m_pAnalyzer, nullptr);
  // Skips the network entry, which has no PMT to analyse. For programs 0 and 5 the analyser must
  // be on PID 0x0500.
  for (const Program& p : next.programs) {
    if (!p.number) continue;
    EXPECT_EQ(engine->m_pAnalyzer->m_wPmtPid, p.pmtPid);
    break;
  }
}

// Starts from the default stream, so each case states just what differs. The lambdas must capture
// nothing, since they are passed as plain function pointers.
Tables With(void (*change)(Tables&)) {
  Tables t;
  change(t);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Pat, PatChanges,
    ::testing::Values(
        PatCase{"NewVersionOtherPrograms", With([](Tables& t) {
                  // The network entry goes as well, so program 7 moves into slot 0.
                  t.patVersion = 1;
                  t.programs = {{7, 0x0700}, {8, 0x0800}};
                }),
                1},
        PatCase{"NewTransportStreamId", With([](Tables& t) { t.tsid = 0x0999; }), 1},
        PatCase{"SameVersionOtherPrograms", With([](Tables& t) { t.programs = {{0, 0x0010}, {5, 0x0500}}; }), 1},
        PatCase{"Unchanged", Tables{}, 0},
        PatCase{"TwoSections", With([](Tables& t) { t.perSection = 2; }), 0},
        PatCase{"BehindAnAdaptationField", With([](Tables& t) { t.patLayout.adaptationBytes = 40; }), 0},
        PatCase{"AfterANonZeroPointerField", With([](Tables& t) { t.patLayout.pointerBytes = 17; }), 0},
        PatCase{"AllLayoutsAtOnce", With([](Tables& t) {
                  // Four programs make four PAT sections, each in a packet of its own. With the
                  // layout below, a section starts at byte 4 + 30 + 1 + 11 = 46.
                  t.perSection = 1;
                  t.patLayout = {30, 11};
                }),
                0}),
    [](const ::testing::TestParamInfo<PatCase>& info) { return info.param.name; });

// From the start the tables come in those layouts as well.
TEST_F(HandStreams, TablesInOtherLayoutsFromTheStart) {
  ASSERT_EQ(engine->Start(), 1);
  Tables tables;
  // Here the very first PAT is split, so its second to fourth sections must complete it and not be
  // taken for a changed PAT.
  tables.perSection = 1;
  tables.patLayout = {25, 13};
  Stream s;
  Feed(tables.Packets(s, 3));
  EXPECT_EQ(Ready(), 1);
  EXPECT_EQ(engine->m_dwTableRestarts.load(), 0u);
}

TEST_F(HandStreams, LostSyncByteIsReportedOnceAndChangesNothing) {
  std::mutex lock;
  int reports = 0;
  // The lambda can be called from an engine thread, hence the lock around the counter.
  qmwin::SetDebugOutputSink([&](const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    if (text == "\n！！！！！！同步字节错！") ++reports;
  });
  ASSERT_EQ(engine->Start(), 1);
  Stream s;
  auto packets = Tables{}.Packets(s);
  // Packet 0 is the PAT and packet 1 the first program's PMT. The damaged copy goes in behind the
  // good one, so no table is lost and the tables must still become ready.
  Packet bad = packets[1];
  bad[0] = 0x00;
  packets.insert(packets.begin() + 2, bad);
  Feed(packets);
  // Removed before `lock` and `reports`, which the lambda holds by reference, go out of scope.
  qmwin::SetDebugOutputSink({});
  EXPECT_EQ(engine->m_dwSyncErrors.load(), 1u);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Ready(), 1);
}

// The PAT record holds 60 programs: the 61st of a PAT is dropped, the first
// 60 are collected in full.
TEST_F(HandStreams, SixtyOneProgramsGiveTheFirstSixty) {
  ASSERT_EQ(engine->Start(), 1);
  Tables tables;
  tables.programs.clear();
  // The PMT PIDs run from 0x60 to 0x7E0 in steps of 0x20, which leaves room for each program's two
  // stream PIDs. The PAT section is 8 + 61 * 4 + 4 = 256 bytes long and so spans two packets.
  for (int i = 1; i <= 61; ++i) tables.programs.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(0x40 + 0x20 * i)});
  tables.withNit = false;
  Stream s;
  Feed(tables.Packets(s, 2));
  PsiTables t{};
  ASSERT_EQ(engine->GetPsiTables(&t), 1);
  ASSERT_EQ(t.pPat->nCount, 60);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(t.pPmt[i].wProgramNumber, i + 1);
    EXPECT_EQ(t.pPmt[i].nStreamCount, 2) << i;
  }
}

TEST_F(HandStreams, PmtWithoutStreamsLeavesTheTablesUnready) {
  ASSERT_EQ(engine->Start(), 1);
  Stream s;
  s.AddSections(0, tabletest::Pat(1, 0, {{1, 0x100}, {2, 0x200}}));
  s.AddSection(0x100, tabletest::Pmt(1, 0x101, {{0x02, 0x101}}));
  // Program 2 does get a PMT, but an empty one; PCR PID 0x1FFF means that the program has no PCR.
  s.AddSection(0x200, tabletest::Pmt(2, 0x1FFF, {}));
  s.AddSections(17, tabletest::Sdt(1, 1, {{1, "One", "P"}, {2, "Two", "P"}}));
  Feed(s.packets);
  EXPECT_EQ(engine->m_bPatParsed.load(), 1);
  EXPECT_EQ(engine->m_bSdtParsed.load(), 1);
  // PAT and SDT are complete, so the empty PMT alone holds the tables back.
  EXPECT_EQ(engine->m_bPmtsParsed.load(), 0);
  EXPECT_EQ(Ready(), 0);
}

// Without an SDT the tables are handed out once 2 s have passed since they
// were last incomplete; the thread's start counts as such a moment.
TEST_F(HandStreams, TablesWithoutSdtAfterTwoSeconds) {
  // Set before Start(), because the thread's start is the moment from which the 2 s are counted.
  engine->now = 70000;
  ASSERT_EQ(engine->Start(), 1);
  Tables tables;
  tables.withSdt = false;
  Stream s;
  Feed(tables.Packets(s));
  // Makes sure that the SDT is all that is missing before the clock is moved.
  ASSERT_EQ(engine->m_bPmtsParsed.load(), 1);
  PsiTables t{};
  engine->now = 72000;
  // Exactly 2,000 ms is not enough; the limit has to be passed. This refused call must not restart
  // the wait either, or the one at 72001 would fail too.
  EXPECT_EQ(engine->GetPsiTables(&t), 0);
  engine->now = 72001;
  EXPECT_EQ(engine->GetPsiTables(&t), 1);
  EXPECT_EQ(t.pSdt, nullptr);
}

// A unit start of an MPEG video or audio stream without the PES start code
// marks its program scrambled, the next clear one clears the mark; other
// stream types are not looked at.
TEST_F(HandStreams, ScramblingMarks) {
  ASSERT_EQ(engine->Start(), 1);
  Stream s;
  s.AddSections(0, tabletest::Pat(1, 0, {{1, 0x100}, {2, 0x200}}));
  // Types 0x02, 0x03 and 0x04 are MPEG video and audio and are looked at; 0x1B in program 2 is
  // H.264 and is not.
  s.AddSection(0x100, tabletest::Pmt(1, 0x101, {{0x02, 0x101}, {0x04, 0x102}}));
  s.AddSection(0x200, tabletest::Pmt(2, 0x201, {{0x1B, 0x201}, {0x03, 0x202}}));
  s.AddSections(17, tabletest::Sdt(1, 1, {{1, "One", "P"}, {2, "Two", "P"}}));
  Feed(s.packets);
  ASSERT_EQ(Ready(), 1);
  struct Step {
    uint16_t pid;
    bool scrambled;
    uint32_t program1, program2;
  };
  // Marks carry over from step to step, so the order matters. After 0x202 and 0x102 are both
  // scrambled the marks are 1 and 1; a clear start on 0x202 then resets program 2 and leaves
  // program 1 marked.
  const Step steps[] = {{0x101, true, 1, 0},  {0x101, false, 0, 0}, {0x201, true, 0, 0},
                        {0x202, true, 0, 1},  {0x102, true, 1, 1},  {0x202, false, 1, 0},
                        {0x102, false, 0, 0}};
  for (const Step& step : steps) {
    // Sends the PES start without the tables, so a change of the marks comes from this one packet.
    s.packets.clear();
    s.AddPesStart(step.pid, step.scrambled);
    Feed(s.packets);
    // Slots 0 and 1 are programs 1 and 2, as this PAT has no network entry.
    EXPECT_EQ(engine->m_Pmt[0].dwScrambled, step.program1) << std::hex << step.pid;
    EXPECT_EQ(engine->m_Pmt[1].dwScrambled, step.program2) << std::hex << step.pid;
  }
}

// The engine's stop keeps the tables; its start collects them afresh.
TEST_F(HandStreams, StopKeepsTheTablesAndStartCollectsThemAgain) {
  ASSERT_EQ(engine->Start(), 1);
  Stream s;
  Feed(Tables{}.Packets(s));
  ASSERT_EQ(Ready(), 1);
  ASSERT_EQ(engine->Stop(), 1);
  EXPECT_EQ(Ready(), 1);
  ASSERT_EQ(engine->Start(), 1);
  // The old tables are dropped some time after Start() has returned, so the test waits for that;
  // checked at once, Ready() could still see them.
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine->m_bPatParsed.load() == 0; }));
  EXPECT_EQ(Ready(), 0);
  s.packets.clear();
  Tables other;
  // A single program in place of three, so that leftovers of the first run would show in the
  // count.
  other.programs = {{4, 0x0400}};
  Feed(other.Packets(s));
  PsiTables t{};
  ASSERT_EQ(engine->GetPsiTables(&t), 1);
  EXPECT_EQ(t.pPat->nCount, 1);
  EXPECT_EQ(t.pPat->entries[0].wProgramNumber, 4);
}

// ---- The rate rule ---------------------------------------------------------

TEST(TransportRates, CurrentRateFollowsEveryMeasurement) {
  // The rings get no memory and the engine is never started; UpdateRates() is called straight from
  // the test, so the rates come from nothing but these rows.
  CLockedRingBuffer capture, ip, read;
  auto engine = std::make_unique<ClockedEngine>(&capture, &ip, &read, 188, nullptr);
  struct Step {
    double r, current, peak, nearPeak;
  };
  // One engine goes through all rows, so each builds on those before. The step of peak 5,050,000
  // begins at 5,000,000: 5,010,000 lies in it and becomes the near peak, while 4,999,999 falls
  // just outside although it is a mere 50,001 below the peak.
  const Step steps[] = {
      {5000000, 5000000, 5000000, 0},        // a first maximum
      {4000000, 4000000, 5000000, 0},        // falls below the peak
      {5050000, 5050000, 5050000, 0},        // a new maximum
      {5010000, 5010000, 5050000, 5010000},  // within the peak's 100,000 step
      {4999999, 4999999, 5050000, 5010000},  // below the step
      {3000000, 3000000, 5050000, 5010000},
  };
  for (const Step& s : steps) {
    engine->UpdateRates(s.r);
    TransportStatus status{};
    engine->GetTransportStatus(&status);
    EXPECT_EQ(status.dCurrentRate, s.current) << s.r;
    EXPECT_EQ(status.dPeakRate, s.peak) << s.r;
    EXPECT_EQ(status.dNearPeakRate, s.nearPeak) << s.r;
  }
}

}  // namespace
