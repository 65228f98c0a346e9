// ParsePmt against libdvbpsi: generated PMTs with CA descriptors in the
// program and stream loops, PMTs of transport streams that ffmpeg writes,
// hand-built sections for the result codes, and the store and version rules.
#include <cstring>
#include <functional>
#include <set>

#include "tests/sdk/ts/psi_pmt/PmtTestSupport.h"

using namespace pmttest;

namespace {

constexpr uint16_t kPmtPid = 0x0100;
constexpr uint16_t kProgram = 0x0012;

struct StreamSpec {
  uint8_t type;
  uint16_t pid;
  std::vector<std::pair<uint16_t, uint16_t>> ca;  // system id, CA PID
  bool otherDescriptorFirst = false;
};

struct PmtSpec {
  uint8_t version = 3;
  uint16_t pcrPid = 0x0200;
  // Program loop: a CA descriptor is (system id, PID); a system id of 0 with
  // PID 0 stands for a non-CA descriptor (a registration descriptor).
  std::vector<std::pair<uint16_t, uint16_t>> programLoop;
  std::vector<StreamSpec> streams;
};

uint8_t kRegistration[4] = {'Q', 'M', 'T', 'S'};

Bytes GeneratePmt(const PmtSpec& spec) {
  DvbpsiHandle h;
  dvbpsi_pmt_t* pmt = dvbpsi_pmt_new(kProgram, spec.version, true, spec.pcrPid);
  for (auto [system, pid] : spec.programLoop) {
    if (system == 0 && pid == 0) {
      dvbpsi_pmt_descriptor_add(pmt, 0x05, 4, kRegistration);
    } else {
      Bytes ca = CaDescriptorPayload(system, pid);
      dvbpsi_pmt_descriptor_add(pmt, 0x09, 4, ca.data());
    }
  }
  for (const auto& s : spec.streams) {
    dvbpsi_pmt_es_t* es = dvbpsi_pmt_es_add(pmt, s.type, s.pid);
    if (s.otherDescriptorFirst) dvbpsi_pmt_es_descriptor_add(es, 0x05, 4, kRegistration);
    for (auto [system, pid] : s.ca) {
      Bytes ca = CaDescriptorPayload(system, pid);
      dvbpsi_pmt_es_descriptor_add(es, 0x09, 4, ca.data());
    }
  }
  Bytes section = TakeSection(dvbpsi_pmt_sections_generate(h.p, pmt));
  dvbpsi_pmt_delete(pmt);
  return section;
}

class ParsePmtTest : public ::testing::Test {
 protected:
  std::unique_ptr<CPsiSectionFilter> filter_ = NewFilter();
  PmtTable record_ = FreshPmtRecord(kPmtPid, kProgram);
};

// Generated cases: each record must equal libdvbpsi's decoding of the same
// bytes (within the record's limits), and the CA entries are named outright
// where the keeping rule matters.
struct GeneratedCase {
  const char* name;
  PmtSpec spec;
  std::vector<std::pair<uint16_t, uint16_t>> expectedCa;
};

std::vector<GeneratedCase> GeneratedCases() {
  std::vector<GeneratedCase> cases;
  cases.push_back({"program CA kept when streams follow, also behind another descriptor",
                   {3, 0x200, {{0x0B00, 0x101}, {0, 0}, {0x0B01, 0x102}},
                    {{0x02, 0x200, {{0x0B02, 0x300}}}, {0x04, 0x201, {}}}},
                   {{0x0B00, 0x101}, {0x0B01, 0x102}, {0x0B02, 0x300}}});
  cases.push_back({"stream CA behind another descriptor",
                   {7, 0x1FFF, {}, {{0x1B, 0x210, {{0x0500, 0x0400}}, true}, {0x0F, 0x211, {{0x0501, 0x0401}}}}},
                   {{0x0500, 0x0400}, {0x0501, 0x0401}}});
  cases.push_back({"five CA entries on one stream keep the first four",
                   {0, 0x200, {}, {{0x02, 0x200, {{1, 0x11}, {2, 0x12}, {3, 0x13}, {4, 0x14}, {5, 0x15}}}}},
                   {{1, 0x11}, {2, 0x12}, {3, 0x13}, {4, 0x14}}});
  cases.push_back({"program and stream CA beyond four",
                   {1, 0x200, {{9, 0x19}, {8, 0x18}, {7, 0x17}}, {{0x02, 0x200, {{6, 0x16}, {5, 0x15}}}}},
                   {{9, 0x19}, {8, 0x18}, {7, 0x17}, {6, 0x16}}});
  PmtSpec many{31, 0x300, {}, {}};
  for (int i = 0; i < 40; ++i) many.streams.push_back({static_cast<uint8_t>(i % 2 ? 0x04 : 0x02), static_cast<uint16_t>(0x300 + i), {}});
  cases.push_back({"40 streams keep 32", many, {}});
  cases.push_back({"no descriptors, no streams", {2, 0x0555, {}, {}}, {}});
  return cases;
}

TEST_F(ParsePmtTest, GeneratedSectionsMatchLibdvbpsi) {
  for (const auto& c : GeneratedCases()) {
    SCOPED_TRACE(c.name);
    auto filter = NewFilter();
    PmtTable record = FreshPmtRecord(kPmtPid, kProgram);
    const Bytes section = GeneratePmt(c.spec);
    ASSERT_FALSE(section.empty());
    ASSERT_EQ(filter->ParsePmt(&record, section.data()), 1);
    ExpectPmtMatches(record, DecodePmt(section, kProgram));
    ASSERT_EQ(record.nCaCount, c.expectedCa.size());
    for (size_t i = 0; i < c.expectedCa.size(); ++i) {
      EXPECT_EQ(record.ca[i].wCaSystemId, c.expectedCa[i].first);
      EXPECT_EQ(record.ca[i].wCaPid, c.expectedCa[i].second);
    }
    EXPECT_EQ(record.wPmtPid, kPmtPid);
    EXPECT_EQ(record.wProgramNumber, kProgram);
  }
}

// Identical section: 0. Changed bytes under the same version: 0 and the old
// record. A new version: parsed.
TEST_F(ParsePmtTest, StoreAndVersionRules) {
  PmtSpec spec{4, 0x200, {{0x0B00, 0x101}}, {{0x02, 0x200, {}}, {0x03, 0x201, {}}}};
  const Bytes first = GeneratePmt(spec);
  record_.dwScrambled = 1;  // the engine's finding stays with the record
  ASSERT_EQ(filter_->ParsePmt(&record_, first.data()), 1);
  EXPECT_EQ(record_.dwScrambled, 1u);
  PmtTable parsed;
  std::memcpy(&parsed, &record_, sizeof parsed);
  EXPECT_EQ(filter_->ParsePmt(&record_, first.data()), 0);
  EXPECT_EQ(std::memcmp(&record_, &parsed, sizeof parsed), 0);

  spec.streams.push_back({0x06, 0x202, {}});
  const Bytes changed = GeneratePmt(spec);
  EXPECT_EQ(filter_->ParsePmt(&record_, changed.data()), 0);
  EXPECT_EQ(std::memcmp(&record_, &parsed, sizeof parsed), 0);
  EXPECT_EQ(filter_->ParsePmt(&record_, changed.data()), 0);
  EXPECT_EQ(record_.nStreamCount, 2);

  spec.version = 5;
  const Bytes next = GeneratePmt(spec);
  ASSERT_EQ(filter_->ParsePmt(&record_, next.data()), 1);
  ExpectPmtMatches(record_, DecodePmt(next, kProgram));
  EXPECT_EQ(record_.nStreamCount, 3);
}

// Each PID has its own cell: PMTs of two programs alternating are each
// recognised as unchanged.
TEST_F(ParsePmtTest, OneStoreCellPerPid) {
  PmtTable other = FreshPmtRecord(0x0101, kProgram);
  const Bytes a = GeneratePmt({1, 0x200, {}, {{0x02, 0x200, {}}}});
  const Bytes b = GeneratePmt({2, 0x300, {}, {{0x02, 0x300, {}}}});
  ASSERT_EQ(filter_->ParsePmt(&record_, a.data()), 1);
  ASSERT_EQ(filter_->ParsePmt(&other, b.data()), 1);
  EXPECT_EQ(filter_->ParsePmt(&record_, a.data()), 0);
  EXPECT_EQ(filter_->ParsePmt(&other, b.data()), 0);
  EXPECT_EQ(record_.wPcrPid, 0x200);
  EXPECT_EQ(other.wPcrPid, 0x300);
}

// A map entry that points at a cell of another PID (store out of step)
// resets the store; the section is still taken.
TEST_F(ParsePmtTest, StoreOutOfStepIsReset) {
  PmtTable other = FreshPmtRecord(0x0101, kProgram);
  const Bytes a = GeneratePmt({1, 0x200, {}, {{0x02, 0x200, {}}}});
  ASSERT_EQ(filter_->ParsePmt(&other, a.data()), 1);
  filter_->m_pmtMap[kPmtPid] = filter_->m_pmtMap[0x0101];
  EXPECT_EQ(filter_->ParsePmt(&record_, a.data()), 1);
  EXPECT_EQ(filter_->ParsePmt(&record_, a.data()), 0);
  filter_->m_pmtMap[kPmtPid] = 200;  // outside the cells
  record_.nVersion = 0xFF;
  EXPECT_EQ(filter_->ParsePmt(&record_, a.data()), 1);
}

// Result codes, one fault per case, and sections with two faults giving the
// earlier code.
struct CodeCase {
  const char* name;
  std::function<void(Bytes&, PmtTable&)> spoil;
  bool refinish;  // recompute length and CRC after the change
  int expected;
};

Bytes HandBuiltPmt() {
  Bytes s = psitest::SectionHeader(0x02, kProgram, 1, 0, 0);
  const Bytes body = {0xE2, 0x00, 0xF0, 0x00, 0x02, 0xE2, 0x00, 0xF0, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  return s;  // without CRC
}

TEST_F(ParsePmtTest, ResultCodesInOrder) {
  const std::vector<CodeCase> cases = {
      {"intact", [](Bytes&, PmtTable&) {}, true, 1},
      {"PMT PID 8192", [](Bytes&, PmtTable& r) { r.wPmtPid = 8192; }, true, -1},
      {"PMT PID 8192 and wrong table id", [](Bytes& s, PmtTable& r) { r.wPmtPid = 0xFFFF; s[0] = 0x03; }, true, -1},
      {"total 7", [](Bytes& s, PmtTable&) { s[1] = 0xB0; s[2] = 4; }, false, -4},
      {"total 1025", [](Bytes& s, PmtTable&) { s[1] = 0xB3; s[2] = 0xFE; }, false, -4},
      {"total 12: no room for the fixed part", [](Bytes& s, PmtTable&) { s[1] = 0xB0; s[2] = 9; }, false, -4},
      {"total 1025 and wrong table id", [](Bytes& s, PmtTable&) { s[1] = 0xB3; s[2] = 0xFE; s[0] = 0x42; }, false, -4},
      {"table id 0x03", [](Bytes& s, PmtTable&) { s[0] = 0x03; }, true, -5},
      {"table id 0x00 and section number 1", [](Bytes& s, PmtTable&) { s[0] = 0x00; s[6] = 1; }, true, -5},
      {"section number 1", [](Bytes& s, PmtTable&) { s[6] = 1; s[7] = 1; }, true, -6},
      {"last section number 1", [](Bytes& s, PmtTable&) { s[7] = 1; }, true, -6},
      {"last section number 1 and no syntax indicator", [](Bytes& s, PmtTable&) { s[7] = 1; s[1] &= 0x7F; }, true, -6},
      {"no syntax indicator", [](Bytes& s, PmtTable&) { s[1] &= 0x7F; }, true, -7},
      {"no syntax indicator, not current", [](Bytes& s, PmtTable&) { s[1] &= 0x7F; s[5] &= 0xFE; }, true, -7},
      {"not current", [](Bytes& s, PmtTable&) { s[5] &= 0xFE; }, true, -8},
      {"not current, other program", [](Bytes& s, PmtTable&) { s[5] &= 0xFE; s[4] ^= 1; }, true, -8},
      {"other program", [](Bytes& s, PmtTable&) { s[4] ^= 1; }, true, -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto filter = NewFilter();
    PmtTable record = FreshPmtRecord(kPmtPid, kProgram);
    Bytes s = HandBuiltPmt();
    if (c.refinish) {
      c.spoil(s, record);
      s = psitest::FinishSection(s);
    } else {
      s = psitest::FinishSection(s);
      c.spoil(s, record);
      s.resize(1100, 0xFF);  // the section pointer stays readable up to any claimed length
    }
    PmtTable before;
    std::memcpy(&before, &record, sizeof before);
    EXPECT_EQ(filter->ParsePmt(&record, s.data()), c.expected);
    if (c.expected != 1) { EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0); }
  }
  PmtTable record = FreshPmtRecord(kPmtPid, kProgram);
  EXPECT_EQ(filter_->ParsePmt(&record, nullptr), -3);
  EXPECT_EQ(filter_->ParsePmt(nullptr, HandBuiltPmt().data()), -1);
}

// All 60 cells taken by other PIDs: -2 for a new PID, and the record stays.
TEST_F(ParsePmtTest, NoFreeStoreCell) {
  const Bytes s = psitest::FinishSection(HandBuiltPmt());
  for (uint16_t pid = 0x400; pid < 0x400 + CPsiSectionFilter::kPmtCells; ++pid) {
    PmtTable r = FreshPmtRecord(pid, kProgram);
    ASSERT_EQ(filter_->ParsePmt(&r, s.data()), 1);
  }
  PmtTable before;
  std::memcpy(&before, &record_, sizeof before);
  EXPECT_EQ(filter_->ParsePmt(&record_, s.data()), -2);
  EXPECT_EQ(std::memcmp(&record_, &before, sizeof before), 0);
}

// Loops that claim more than the section holds stop at the CRC.
TEST_F(ParsePmtTest, LoopsStopBeforeTheCrc) {
  // program_info_length 0x3FF and a CA descriptor that would end in the CRC.
  Bytes s = psitest::SectionHeader(0x02, kProgram, 1, 0, 0);
  const Bytes body = {0xE2, 0x00, 0xF3, 0xFF, 0x09, 0x06, 0x0B, 0x00, 0xE1, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  s = psitest::FinishSection(s);
  ASSERT_EQ(filter_->ParsePmt(&record_, s.data()), 1);
  EXPECT_EQ(record_.nCaCount, 0);
  EXPECT_EQ(record_.nStreamCount, 0);

  // A stream whose ES_info_length runs into the CRC is kept; nothing follows.
  auto filter = NewFilter();
  PmtTable record = FreshPmtRecord(kPmtPid, kProgram);
  Bytes t = psitest::SectionHeader(0x02, kProgram, 1, 0, 0);
  const Bytes body2 = {0xE2, 0x00, 0xF0, 0x00, 0x02, 0xE2, 0x00, 0xF0, 0x40, 0x09, 0x04, 0x0B, 0x00, 0xE1, 0x00};
  t.insert(t.end(), body2.begin(), body2.end());
  t = psitest::FinishSection(t);
  ASSERT_EQ(filter->ParsePmt(&record, t.data()), 1);
  EXPECT_EQ(record.nStreamCount, 1);
  EXPECT_EQ(record.nCaCount, 1);
}

// PMTs of transport streams that ffmpeg writes: one program and several,
// MPEG-2 video with MP2, H.264 and AC-3.
struct FfmpegCase {
  const char* name;
  const char* arguments;
  size_t programs;
};

TEST(ParsePmtFfmpeg, RecordsMatchLibdvbpsi) {
  const std::vector<FfmpegCase> cases = {
      {"mpeg2 and mp2",
       "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.2 "
       "-c:v mpeg2video -c:a mp2 -mpegts_service_id 7 -mpegts_pmt_start_pid 0x0200 -f mpegts",
       1},
      {"h264 and ac3, three programs",
       "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 0.2 "
       "-map 0:v -map 1:a -map 0:v -map 1:a -c:v:0 libx264 -c:v:1 mpeg2video -c:a:0 ac3 -c:a:1 mp2 "
       "-program title=One:program_num=11:st=0:st=1 -program title=Two:program_num=12:st=2:st=3 "
       "-program title=Three:program_num=13:st=0:st=3 -f mpegts",
       3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = WriteStream("pmt" + std::to_string(i) + ".ts", c.arguments);
    ASSERT_FALSE(path.empty());
    const auto packets = ReadPackets(path);
    const auto programs = ProgramsOf(packets);
    ASSERT_EQ(programs.size(), c.programs);
    auto filter = NewFilter();
    std::set<uint8_t> types;
    for (auto [number, pmtPid] : programs) {
      const Bytes section = FirstSectionOnPid(packets, pmtPid);
      ASSERT_FALSE(section.empty()) << "PMT PID " << pmtPid;
      PmtTable record = FreshPmtRecord(pmtPid, number);
      ASSERT_EQ(filter->ParsePmt(&record, section.data()), 1);
      ExpectPmtMatches(record, DecodePmt(section, number));
      EXPECT_GE(record.nStreamCount, 2);
      for (int s = 0; s < record.nStreamCount; ++s) types.insert(record.streams[s].nStreamType);
      EXPECT_EQ(filter->ParsePmt(&record, section.data()), 0);
    }
    if (c.programs == 1) {
      EXPECT_TRUE(types.count(0x02));  // MPEG-2 video
      EXPECT_TRUE(types.count(0x03) || types.count(0x04));  // MPEG audio
    } else {
      EXPECT_TRUE(types.count(0x1B));  // H.264
      EXPECT_TRUE(types.count(0x81) || types.count(0x06));  // AC-3 (ATSC or DVB signalling)
    }
  }
}

}  // namespace
