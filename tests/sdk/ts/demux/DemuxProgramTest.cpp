// The program table the input channel builds from the program engine's
// table records: its byte layout, its states, and every program with the
// service and the streams of its own number, whatever order the SDT and the
// PMT records list them in. The records are filled by the test; the engine's
// threads do not run.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsProgramEngine.h"
#include "tests/common/WaitFor.h"

namespace {

// The record crosses to the application: its layout, byte by byte.
static_assert(sizeof(ProgramInformation) == 17416);
// The CA list runs from byte 2 to 82; six bytes of padding then put the first double on an 8-byte
// boundary at 88.
static_assert(offsetof(ProgramInformation, nCaCount) == 0);
static_assert(offsetof(ProgramInformation, ca) == 2);
static_assert(offsetof(ProgramInformation, dNearPeakRate) == 88);
static_assert(offsetof(ProgramInformation, dPeakRate) == 96);
static_assert(offsetof(ProgramInformation, dCurrentRate) == 104);
static_assert(offsetof(ProgramInformation, dCurrentRateWithoutNull) == 112);
static_assert(offsetof(ProgramInformation, dwTransportStreamId) == 120);
static_assert(offsetof(ProgramInformation, dwOriginalNetworkId) == 124);
static_assert(offsetof(ProgramInformation, dwProgramCount) == 128);
// 60 entries of 288 bytes take 17280 bytes, so the array ends at 132 + 17280 = 17412, where the
// last reserved field starts.
static_assert(offsetof(ProgramInformation, programs) == 132);
static_assert(offsetof(ProgramInformation, reserved17412) == 17412);
static_assert(sizeof(TsProgramEntry) == 288);
static_assert(offsetof(TsProgramEntry, wPmtPid) == 0);
static_assert(offsetof(TsProgramEntry, dwScrambled) == 4);
static_assert(offsetof(TsProgramEntry, nCaCount) == 8);
static_assert(offsetof(TsProgramEntry, ca) == 10);
static_assert(offsetof(TsProgramEntry, nStreamCount) == 26);
// The space from 28 to 220 is 192 bytes, which is 32 streams of 6 bytes.
static_assert(offsetof(TsProgramEntry, streams) == 28);
static_assert(offsetof(TsProgramEntry, dwServiceId) == 220);
static_assert(offsetof(TsProgramEntry, serviceName) == 224);
static_assert(offsetof(TsProgramEntry, providerName) == 256);
static_assert(sizeof(TsProgramStream) == 6 && offsetof(TsProgramStream, wPid) == 2 &&
              offsetof(TsProgramStream, nFlags) == 4);

// The channel without card hardware, analysing, with its engine's threads
// not running: the test is the only writer of the records.
struct Bench {
  // Init comes first because the engine pointer is read from the channel after it. The analysing
  // flag is set by hand, as GetProgramInformation returns 0 without it. EXPECT is used because
  // ASSERT cannot return from a constructor.
  Bench() {
    EXPECT_EQ(demux.Init(188, 0, 0, 0), 1);
    engine = demux.m_pProgramEngine;
    demux.m_bAnalyzing = 1;
  }
  // The flag is cleared here because the body runs before the demux member is destroyed.
  ~Bench() { demux.m_bAnalyzing = 0; }
  // Replaces the whole PAT with pairs of program number and PID, then marks it parsed. At most 60
  // entries are copied, but nCount takes the size of the list, so callers should pass no more than
  // 60.
  void Pat(uint16_t tsid, const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
    engine->m_Pat = PatTable{};
    engine->m_Pat.wTransportStreamId = tsid;
    engine->m_Pat.nVersion = 0;
    engine->m_Pat.nCount = static_cast<uint8_t>(programs.size());
    for (size_t i = 0; i < programs.size() && i < 60; ++i)
      engine->m_Pat.entries[i] = PatEntry{programs[i].first, programs[i].second};
    engine->m_bPatParsed = 1;
  }
  // PMT record `slot` for the program with these streams (type, PID).
  void Pmt(int slot, uint16_t program, uint16_t pmtPid, const std::vector<std::pair<uint8_t, uint16_t>>& streams,
           uint32_t scrambled = 0, const std::vector<CaEntry>& ca = {}) {
    // The slot and the stream and CA counts are not bounded here, so a caller must stay within the
    // record's arrays; the tests use slots 0 to 59.
    PmtTable& t = engine->m_Pmt[slot];
    t = PmtTable{};
    t.wPmtPid = pmtPid;
    t.wProgramNumber = program;
    t.nVersion = 0;
    t.nStreamCount = static_cast<uint8_t>(streams.size());
    for (size_t n = 0; n < streams.size(); ++n) t.streams[n] = PmtStream{streams[n].first, streams[n].second, 0};
    t.dwScrambled = scrambled;
    t.nCaCount = static_cast<uint8_t>(ca.size());
    for (size_t k = 0; k < ca.size(); ++k) t.ca[k] = ca[k];
    // One flag covers all the PMT records and is already set after the first call, so a test fills
    // every slot it needs before it asks for the table.
    engine->m_bPmtsParsed = 1;
  }
  // Each service is an id, a name and a provider, in that order; an empty list still marks the SDT
  // as parsed, which is how a test says that no service is named.
  void Sdt(uint16_t onid, const std::vector<std::tuple<uint16_t, std::string, std::string>>& services) {
    engine->m_Sdt = SdtTable{};
    engine->m_Sdt.wOriginalNetworkId = onid;
    engine->m_Sdt.nCount = static_cast<uint8_t>(services.size());
    for (size_t s = 0; s < services.size(); ++s) {
      SdtService& v = engine->m_Sdt.services[s];
      v.wServiceId = std::get<0>(services[s]);
      // Copying at most one byte less than the field leaves the last byte at the zero the fresh
      // table gave it, so a long name is cut but still terminated.
      strncpy(v.serviceName, std::get<1>(services[s]).c_str(), sizeof v.serviceName - 1);
      strncpy(v.providerName, std::get<2>(services[s]).c_str(), sizeof v.providerName - 1);
    }
    engine->m_bSdtParsed = 1;
  }
  // The channel is built without a card. The engine pointer below only borrows what Init set up in
  // it.
  CTsDemultiplexer demux{nullptr, 1, 0, nullptr};
  CTsProgramEngine* engine = nullptr;
};

std::string Text(const uint8_t* field) { return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), 32)); }

// The 32-byte field holds the text in 16-bit units, zero-padded.
bool Placeholder(const uint8_t* field, const char* text) {
  // Each character takes the even byte of a pair and the odd byte stays zero: "NO Service" fills
  // 20 bytes and the last 12 must be zero. The text may have at most 16 characters.
  uint8_t expected[32] = {};
  for (size_t i = 0; text[i]; ++i) expected[2 * i] = static_cast<uint8_t>(text[i]);
  return memcmp(field, expected, 32) == 0;
}

// The three tables list the programs in different orders, so matching by position would fail.
// Program 1 is first in the PAT, in PMT slot 2 and second in the SDT.
TEST(DemuxProgramTest, EachProgramTakesTheServiceAndThePmtOfItsOwnNumber) {
  Bench b;
  // The PAT: programs 1, 2 and 3, with the network PID between them.
  b.Pat(0x0421, {{1, 0x1000}, {0, 0x0010}, {2, 0x1010}, {3, 0x1020}});
  // PMT records in another order.
  b.Pmt(0, 2, 0x1010, {{0x02, 0x200}, {0x03, 0x201}});
  // The last two arguments mark program 3 as scrambled and give it one CA entry, which must turn
  // up in its entry alone.
  b.Pmt(1, 3, 0x1020, {{0x02, 0x300}, {0x81, 0x301}, {0x06, 0x302}}, 1, {{0x0B00, 0x1FF0}});
  b.Pmt(2, 1, 0x1000, {{0x02, 0x100}});
  // The SDT lists 3 first, then 1 and a service the PAT does not carry; not 2.
  b.Sdt(0x2222, {{3, "Three", "Provider C"}, {1, "One", "Provider A"}, {77, "Elsewhere", "Provider X"}});
  b.engine->m_Cat = CatTable{0, 2, {{0x0B00, 0x1FF0}, {0x0500, 0x1FF1}}};
  b.engine->m_dNearPeakRate = 1.5e6;
  b.engine->m_dPeakRate = 2.5e6;
  b.engine->m_dCurrentRate = 2.0e6;
  // Null packets are subtracted for the rate without them: 2.0e6 - 0.25e6 = 1.75e6.
  b.engine->m_dNullBits = 0.25e6;

  ProgramInformation info;
  // The fill makes a byte that the call leaves unwritten show up as 0xCC in the zero checks at the
  // end.
  memset(&info, 0xCC, sizeof info);
  DWORD status = 0;
  ASSERT_EQ(b.demux.GetProgramInformation(&info, &status), 1);
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(info.dwTransportStreamId, 0x0421u);
  EXPECT_EQ(info.dwOriginalNetworkId, 0x2222u);
  EXPECT_EQ(info.dwProgramCount, 3u) << "the network PID is no program";
  EXPECT_DOUBLE_EQ(info.dNearPeakRate, 1.5e6);
  EXPECT_DOUBLE_EQ(info.dPeakRate, 2.5e6);
  EXPECT_DOUBLE_EQ(info.dCurrentRate, 2.0e6);
  EXPECT_DOUBLE_EQ(info.dCurrentRateWithoutNull, 1.75e6);
  ASSERT_EQ(info.nCaCount, 2);
  EXPECT_EQ(info.ca[1].wSystemId, 0x0500);
  EXPECT_EQ(info.ca[1].wPid, 0x1FF1);

  // The expected rows stand in PAT order with the network entry left out. Program 2 has no SDT
  // service, so its null name selects the placeholder check.
  struct Want {
    uint16_t pmtPid;
    DWORD serviceId;
    const char* name;  // null: the placeholders
    const char* provider;
    std::vector<std::pair<uint8_t, uint16_t>> streams;
    DWORD scrambled;
  } want[] = {
      {0x1000, 1, "One", "Provider A", {{0x02, 0x100}}, 0},
      {0x1010, 2, nullptr, nullptr, {{0x02, 0x200}, {0x03, 0x201}}, 0},
      {0x1020, 3, "Three", "Provider C", {{0x02, 0x300}, {0x81, 0x301}, {0x06, 0x302}}, 1},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TsProgramEntry& e = info.programs[i];
    EXPECT_EQ(e.wPmtPid, want[i].pmtPid);
    EXPECT_EQ(e.dwServiceId, want[i].serviceId);
    if (want[i].name) {
      EXPECT_EQ(Text(e.serviceName), want[i].name);
      EXPECT_EQ(Text(e.providerName), want[i].provider);
    } else {
      EXPECT_TRUE(Placeholder(e.serviceName, "NO Service"));
      EXPECT_TRUE(Placeholder(e.providerName, "NO Provider"));
    }
    ASSERT_EQ(e.nStreamCount, want[i].streams.size());
    for (size_t n = 0; n < want[i].streams.size(); ++n) {
      EXPECT_EQ(e.streams[n].nStreamType, want[i].streams[n].first);
      EXPECT_EQ(e.streams[n].wPid, want[i].streams[n].second);
      EXPECT_EQ(e.streams[n].nFlags, 0);
    }
    EXPECT_EQ(e.dwScrambled, want[i].scrambled);
  }
  // Program 3 is the third row, so its CA entry is looked for at index 2.
  EXPECT_EQ(info.programs[2].nCaCount, 1);
  EXPECT_EQ(info.programs[2].ca[0].wSystemId, 0x0B00);
  EXPECT_EQ(info.programs[2].ca[0].wPid, 0x1FF0);
  // Every byte no field names is zero, the unused entries too.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
  // Bytes 82 to 87 are the padding between the CA list and the first rate.
  for (size_t k = 82; k < 88; ++k) EXPECT_EQ(bytes[k], 0) << k;
  // The unused entries start at 132 + 3 * 288 = 996, and the loop runs on through the reserved
  // tail. ASSERT stops at the first bad byte instead of reporting thousands.
  for (size_t k = offsetof(ProgramInformation, programs) + 3 * 288; k < sizeof info; ++k)
    ASSERT_EQ(bytes[k], 0) << k;
  EXPECT_EQ(info.programs[0].reserved2, 0);
  EXPECT_EQ(info.programs[0].streams[0].reserved1, 0);
}

TEST(DemuxProgramTest, TheStatusTellsAnalysisOffNotReadyNoProgramsOrTooMany) {
  ProgramInformation info;
  // 7 is none of the values checked for a written status (0, 1, 2 and 255), so finding it again
  // shows that the call left the status alone.
  DWORD status = 7;
  {
    // Initialised but with analysis never switched on, unlike the Bench, so the call must fail and
    // write 0.
    CTsDemultiplexer off(nullptr, 1, 0, nullptr);
    ASSERT_EQ(off.Init(188, 0, 0, 0), 1);
    EXPECT_EQ(off.GetProgramInformation(&info, &status), 0);
    EXPECT_EQ(status, 0u) << "not analysing";
  }
  Bench b;
  status = 7;
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 0);
  EXPECT_EQ(status, 7u) << "no PAT yet: the caller's value stays";
  b.Pat(1, {{1, 0x100}});
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 0);
  EXPECT_EQ(status, 7u) << "no PMT yet";
  // The empty PAT needs a PMT record and an SDT marked as parsed beside it; with a table still
  // awaited the call would return 0 instead of status 1.
  b.Pat(1, {});
  b.Pmt(0, 1, 0x100, {});
  b.Sdt(1, {});
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 1);
  EXPECT_EQ(status, 1u) << "a PAT without programs";
  // Set directly to one more than the 60 entries a table holds; the call must refuse with 255 and
  // not read past the array.
  b.engine->m_Pat.nCount = 61;
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 0);
  EXPECT_EQ(status, 255u);
  // A full PAT: 60 programs, each with its own PMT record.
  std::vector<std::pair<uint16_t, uint16_t>> programs;
  // Programs 101 to 160 with PMT PIDs 0x101 to 0x13C.
  for (uint16_t p = 1; p <= 60; ++p) programs.push_back({static_cast<uint16_t>(100 + p), static_cast<uint16_t>(0x100 + p)});
  b.Pat(9, programs);
  // The records go in backwards: slot 0 holds program 160 and slot 59 holds program 101 with
  // stream PID 0x801. The PAT's entry i must therefore find its PMT in slot 59 - i.
  for (int m = 0; m < 60; ++m)
    b.Pmt(m, static_cast<uint16_t>(160 - m), static_cast<uint16_t>(0x100 + 60 - m),
          {{0x02, static_cast<uint16_t>(0x800 + 60 - m)}});
  // The empty SDT from above is still marked as parsed, so there is no grace to wait for.
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 1);
  EXPECT_EQ(status, 2u);
  ASSERT_EQ(info.dwProgramCount, 60u);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(info.programs[i].dwServiceId, 101u + i);
    EXPECT_EQ(info.programs[i].nStreamCount, 1);
    EXPECT_EQ(info.programs[i].streams[0].wPid, 0x801 + i) << i;
    EXPECT_TRUE(Placeholder(info.programs[i].serviceName, "NO Service")) << "the SDT lists none of them";
  }
  // A null table or a null status makes the call return 0, even with complete tables at hand.
  EXPECT_EQ(b.demux.GetProgramInformation(nullptr, &status), 0);
  EXPECT_EQ(b.demux.GetProgramInformation(&info, nullptr), 0);
}

// Without an SDT the engine hands the tables out once its 2 s grace is over:
// every program with its own number and the placeholders.
TEST(DemuxProgramTest, WithoutAnSdtTheProgramsCarryTheirNumbersAndThePlaceholders) {
  Bench b;
  ProgramInformation info;
  DWORD status = 7;
  // This first call has to come before the tables are filled in, since it starts the grace that
  // the later calls are measured against.
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 0) << "no tables yet: the grace starts";
  b.Pat(5, {{10, 0x100}, {20, 0x200}});
  b.Pmt(0, 20, 0x200, {{0x02, 0x201}});
  b.Pmt(1, 10, 0x100, {{0x02, 0x101}, {0x04, 0x102}});
  // This holds only while less than the 2 s grace has passed since the first call, so nothing slow
  // may be put between the two.
  EXPECT_EQ(b.demux.GetProgramInformation(&info, &status), 0) << "the SDT may still come";
  EXPECT_EQ(status, 7u);
  // The polling outlasts the grace, and the return value turns to 1 once it is over, though no SDT
  // ever came.
  ASSERT_TRUE(qmtest::WaitFor([&] { return b.demux.GetProgramInformation(&info, &status) == 1; }, 6000));
  EXPECT_EQ(status, 2u);
  // With no SDT to give an original network id, the field reads 0xFFFF.
  EXPECT_EQ(info.dwOriginalNetworkId, 0xFFFFu);
  ASSERT_EQ(info.dwProgramCount, 2u);
  EXPECT_EQ(info.programs[0].dwServiceId, 10u);
  // Program 10 is first in the PAT but in PMT slot 1; two streams here show that the record was
  // found by number, as slot 0 has only one.
  EXPECT_EQ(info.programs[0].nStreamCount, 2);
  EXPECT_EQ(info.programs[1].dwServiceId, 20u);
  EXPECT_EQ(info.programs[1].streams[0].wPid, 0x201);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(Placeholder(info.programs[i].serviceName, "NO Service"));
    EXPECT_TRUE(Placeholder(info.programs[i].providerName, "NO Provider"));
  }
}

}  // namespace
