// The PAT, SDT and NIT parsers against libdvbpsi: sections that libdvbpsi
// generates (or that the test builds by hand where libdvbpsi cannot make the
// case) go through the parser, and the record must equal what libdvbpsi
// decodes from the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/common/DvbpsiTables.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace {

using dvbpsitest::Bytes;
using dvbpsitest::Section;
using Sections = std::vector<Section>;

// ---- Expected values from libdvbpsi's records ------------------------------

// The kHz (or ksymbol/s) of a raw BCD field of `digits` digits: all digits but
// the last, rounded up on a last digit above 4.
uint32_t KiloFromBcd(uint32_t bcd, int digits) {
  uint32_t value = 0;
  // Takes the digits from the highest down to the one before the last, so shifts run from 4 *
  // (digits - 1) to 4. With 8 digits, 0x08619999 gives 861999 here, and its last digit 9 then
  // rounds that up to 862000. With 7 digits, 0x0069005 gives 6900 and then 6901.
  for (int i = digits - 1; i >= 1; --i) value = value * 10 + ((bcd >> (4 * i)) & 0xF);
  return value + ((bcd & 0xF) > 4 ? 1 : 0);
}

// The form a broadcast name must have in the record: one leading 0x13 byte dropped, then cut so
// that a terminator still fits in `capacity` bytes. The byte goes before the cut, so it takes no
// room from the text. A 40-byte provider name against a 32-byte field leaves 31 characters.
std::string StoredName(const Bytes& broadcast, size_t capacity) {
  auto from = broadcast.begin();
  // The end check comes first because an empty name has no byte to look at.
  if (from != broadcast.end() && *from == 0x13) ++from;
  std::string s(from, broadcast.end());
  if (s.size() > capacity - 1) s.resize(capacity - 1);
  return s;
}

// Checks a PAT record field by field against what libdvbpsi decoded. A failed ASSERT leaves this
// helper only: the calling test is marked failed but runs on.
void ExpectPatEquals(const PatTable& record, const dvbpsitest::Pat& ref) {
  ASSERT_TRUE(ref.decoded);
  EXPECT_EQ(record.wTransportStreamId, ref.tsid);
  EXPECT_EQ(record.nVersion, ref.version);
  const size_t kept = std::min<size_t>(ref.programs.size(), kPatMaxEntries);
  // Must stop here on a mismatch, since the loop and the tail below both index by `kept`.
  ASSERT_EQ(record.nCount, kept);
  for (size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(record.entries[i].wProgramNumber, ref.programs[i].first) << i;
    EXPECT_EQ(record.entries[i].wPid, ref.programs[i].second) << i;
  }
  // Looks at the raw bytes behind the last kept entry, so a longer table stored earlier must leave
  // nothing there: after 4 programs and then 3, the fourth entry has to be 0xFF again. A full
  // record gives a tail of 0 bytes, which passes.
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(&record.entries[kept]);
  const size_t tailBytes = sizeof(PatEntry) * (kPatMaxEntries - kept);
  EXPECT_TRUE(std::all_of(tail, tail + tailBytes, [](uint8_t b) { return b == 0xFF; })) << "unused entries 0xFF";
}

// Checks an SDT record against libdvbpsi. Entries past the count are not looked at, unlike in the
// PAT check.
void ExpectSdtEquals(const SdtTable& record, const dvbpsitest::Sdt& ref) {
  ASSERT_TRUE(ref.decoded);
  EXPECT_EQ(record.wTransportStreamId, ref.tsid);
  EXPECT_EQ(record.wOriginalNetworkId, ref.onid);
  EXPECT_EQ(record.nVersion, ref.version);
  const size_t kept = std::min<size_t>(ref.services.size(), kSdtMaxServices);
  ASSERT_EQ(record.nCount, kept);
  for (size_t i = 0; i < kept; ++i) {
    const SdtService& got = record.services[i];
    const dvbpsitest::SdtService& want = ref.services[i];
    EXPECT_EQ(got.wServiceId, want.id) << i;
    EXPECT_EQ(got.nEitSchedule, want.eitSchedule ? 1 : 0) << i;
    EXPECT_EQ(got.nEitPresentFollowing, want.eitPresent ? 1 : 0) << i;
    EXPECT_EQ(got.nRunningStatus, want.running) << i;
    EXPECT_EQ(got.nFreeCaMode, want.freeCa ? 1 : 0) << i;
    EXPECT_EQ(got.nServiceType, want.serviceType) << i;
    // Building the string from the array reads up to the first zero byte, so this also relies on
    // the stored name being terminated inside its field.
    EXPECT_EQ(std::string(got.providerName), StoredName(want.provider, sizeof got.providerName)) << i;
    EXPECT_EQ(std::string(got.serviceName), StoredName(want.name, sizeof got.serviceName)) << i;
  }
}

// Streams without a cable delivery descriptor are not in the record.
void ExpectNitEquals(const NitTable& record, const dvbpsitest::Nit& ref) {
  ASSERT_TRUE(ref.decoded);
  EXPECT_EQ(record.wNetworkId, ref.networkId);
  EXPECT_EQ(record.nVersion, ref.version);
  // The name field is compared over its full 128 bytes, zero padding included, so bytes left from
  // an earlier, longer name show up. When the first network descriptor is not a name, the expected
  // field is all zero.
  uint8_t name[128] = {};
  if (ref.firstIsName) std::memcpy(name, ref.networkName.data(), std::min<size_t>(ref.networkName.size(), 128));
  EXPECT_EQ(0, std::memcmp(record.networkName, name, sizeof name));
  std::vector<const dvbpsitest::NitStream*> listed;
  for (const auto& ts : ref.streams) {
    // The frequency is tested after rounding to kHz, not as raw digits: 0x00000005 becomes 1 and
    // the stream is listed, while 0x00000001 becomes 0 and it is not.
    if (ts.hasCable && KiloFromBcd(ts.frequencyBcd, 8) != 0) listed.push_back(&ts);
  }
  // The order of the remaining streams is part of the check: record entry i must be the i-th
  // listed stream, with no gaps where streams were left out.
  ASSERT_EQ(record.nTransportStreamCount, listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const NitTransportStream& got = record.transportStreams[i];
    const dvbpsitest::NitStream& want = *listed[i];
    EXPECT_EQ(got.wTransportStreamId, want.tsid) << i;
    EXPECT_EQ(got.wOriginalNetworkId, want.onid) << i;
    EXPECT_EQ(got.dwFrequency, KiloFromBcd(want.frequencyBcd, 8)) << i;
    EXPECT_EQ(got.dwSymbolRate, KiloFromBcd(want.symbolRateBcd, 7)) << i;
    // Values 1 to 5 are stored as broadcast; 0, 6 and above are stored as 3.
    EXPECT_EQ(got.dwModulation, (want.modulation >= 1 && want.modulation <= 5) ? want.modulation : 3u) << i;
    EXPECT_EQ(got.wFecOuter, want.fecOuter) << i;
    EXPECT_EQ(got.wFecInner, want.fecInner) << i;
    const size_t services = std::min<size_t>(want.services.size(), kNitMaxServices);
    ASSERT_EQ(got.dwServiceCount, services) << i;
    for (size_t j = 0; j < services; ++j) {
      EXPECT_EQ(got.services[j].dwServiceId, want.services[j].first) << i << "/" << j;
      EXPECT_EQ(got.services[j].wServiceType, want.services[j].second) << i << "/" << j;
    }
  }
}

// ---- libdvbpsi generators ----------------------------------------------------

struct Program {
  // Number 0 stands for the network PID entry of a PAT rather than for a program; PatCases adds
  // one to show that the record keeps it.
  uint16_t number;
  uint16_t pid;
};

// Lets libdvbpsi build the PAT with at most `perSection` programs to a section: 4 programs at 2
// give two sections, while 253 holds any list used here in one.
Sections GeneratePat(uint16_t tsid, uint8_t version, const std::vector<Program>& programs, int perSection) {
  dvbpsitest::Handle h;
  dvbpsi_pat_t* pat = dvbpsi_pat_new(tsid, version, true);
  for (const Program& p : programs) dvbpsi_pat_program_add(pat, p.number, p.pid);
  // The sections are taken while both the handle and the table still exist; the table is deleted
  // after that, and the handle goes when the function returns.
  Sections out = dvbpsitest::TakeSections(dvbpsi_pat_sections_generate(h.get(), pat, perSection));
  dvbpsi_pat_delete(pat);
  return out;
}

// Numbers run from 1 and PIDs from 0x100, so entry i is {i + 1, 0x100 + i}. Both differ from entry
// to entry, which makes a wrong order or a skipped entry visible.
std::vector<Program> Programs(int count) {
  std::vector<Program> out;
  for (int i = 0; i < count; ++i) out.push_back({static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x100 + i)});
  return out;
}

struct Service {
  uint16_t id;
  bool eitSchedule;
  bool eitPresent;
  uint8_t running;
  bool freeCa;
  // When false, the service is sent without a service descriptor, and `type`, `provider` and
  // `name` are ignored. The record must then hold type 0 and empty names.
  bool withDescriptor;
  uint8_t type;
  Bytes provider;
  Bytes name;
};

// Builds an SDT with table id 0x42. How the services are split over sections is left to libdvbpsi,
// so callers should not count on a number of sections.
Sections GenerateSdt(uint16_t tsid, uint16_t onid, uint8_t version, const std::vector<Service>& services) {
  dvbpsitest::Handle h;
  dvbpsi_sdt_t* sdt = dvbpsi_sdt_new(0x42, tsid, version, true, onid);
  for (const Service& s : services) {
    dvbpsi_sdt_service_t* e = dvbpsi_sdt_service_add(sdt, s.id, s.eitSchedule, s.eitPresent, s.running, s.freeCa);
    if (!s.withDescriptor) continue;
    Bytes d = dvbpsitest::ServiceDescriptor(s.type, s.provider, s.name);
    // The descriptor length is one byte, so the payload must stay within 255. The longest in
    // ServiceMix has 40 + 130 bytes of names plus a type and two length bytes, 173 in all.
    dvbpsi_sdt_service_descriptor_add(e, 0x48, static_cast<uint8_t>(d.size()), d.data());
  }
  Sections out = dvbpsitest::TakeSections(dvbpsi_sdt_sections_generate(h.get(), sdt));
  dvbpsi_sdt_delete(sdt);
  return out;
}

struct Descriptor {
  // The tag and the payload are kept apart and no length is stored; the builders derive the length
  // byte from the payload size, so it cannot disagree with it. Tests that need a lying length
  // write the bytes by hand.
  uint8_t tag;
  Bytes payload;
};

struct Stream {
  uint16_t tsid;
  uint16_t onid;
  // Sent in this order, which lets a test place a service list in front of the delivery descriptor
  // or put an unrelated descriptor first.
  std::vector<Descriptor> descriptors;
};

Sections GenerateNit(uint16_t networkId, uint8_t version, const std::vector<Descriptor>& network,
                     const std::vector<Stream>& streams) {
  dvbpsitest::Handle h;
  // The network id is given twice, as the table's extension and as its network id.
  dvbpsi_nit_t* nit = dvbpsi_nit_new(0x40, networkId, networkId, version, true);
  // Each descriptor is copied into `d` because the library takes a pointer to non-const payload
  // bytes, and `network` is const.
  for (Descriptor d : network) dvbpsi_nit_descriptor_add(nit, d.tag, static_cast<uint8_t>(d.payload.size()), d.payload.data());
  for (const Stream& s : streams) {
    dvbpsi_nit_ts_t* ts = dvbpsi_nit_ts_add(nit, s.tsid, s.onid);
    for (Descriptor d : s.descriptors) {
      dvbpsi_nit_ts_descriptor_add(ts, d.tag, static_cast<uint8_t>(d.payload.size()), d.payload.data());
    }
  }
  Sections out = dvbpsitest::TakeSections(dvbpsi_nit_sections_generate(h.get(), nit, 0x40));
  dvbpsi_nit_delete(nit);
  return out;
}

// A cable delivery descriptor. The frequency has 8 BCD digits and the symbol rate 7. Mind the
// argument order: CableDelivery takes the outer FEC before the modulation, this function takes it
// after the symbol rate. NitBlockIsByteExact counts on the defaults 2 and 3.
Descriptor Cable(uint32_t frequencyBcd, uint8_t modulation, uint32_t symbolRateBcd, uint8_t fecOuter = 2,
                 uint8_t fecInner = 3) {
  return {0x44, dvbpsitest::CableDelivery(frequencyBcd, fecOuter, modulation, symbolRateBcd, fecInner)};
}

// A service takes three bytes, a 16-bit id and a type, so one list can hold at most 85 before its
// length byte runs out.
Descriptor ServiceListOf(const std::vector<std::pair<uint16_t, uint8_t>>& services) {
  return {0x41, dvbpsitest::ServiceList(services)};
}

// Also used inside a transport stream's loop, as a descriptor the parser has to step over.
Descriptor NetworkName(const std::string& name) { return {0x40, dvbpsitest::Text(name)}; }

// ---- Fixture ------------------------------------------------------------------

class TableParserTest : public ::testing::Test {
 protected:
  // Puts the records into the state before a first table. The members are built before this body
  // runs, so the pointers can be written through. Version 0xFF cannot equal a broadcast version,
  // which has 5 bits, so a first complete table differs from the record and gives 1 rather than 0.
  TableParserTest() {
    std::memset(&pat, 0xFF, sizeof pat);
    pat.nCount = 0;
    std::memset(sdt.get(), 0xFF, sizeof *sdt);
    sdt->nCount = 0;
    std::memset(nit.get(), 0, sizeof *nit);
    nit->wNetworkId = 0xFFFF;
    nit->nVersion = 0xFF;
  }

  // Parses the sections in order; every result but the last must be 0.
  template <typename Record>
  int ParseAll(int (CPsiSectionFilter::*parse)(Record*, const uint8_t*), Record* record, const Sections& sections) {
    // An empty list of sections returns this 0, so a caller that expects 1 fails rather than
    // passing without a parse.
    int result = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
      // The parser comes in as a member pointer, so one helper serves PAT, SDT and NIT, with the
      // record type deduced. `->*` needs the raw pointer, since unique_ptr does not provide that
      // operator.
      result = (filter.get()->*parse)(record, sections[i].data());
      if (i + 1 < sections.size()) {
        EXPECT_EQ(result, 0) << "section " << i << " of " << sections.size();
      }
    }
    return result;
  }

  // One filter per test. It remembers the sections it has taken, so a test that must not be
  // refused for a repeated section makes a second filter of its own.
  std::unique_ptr<CPsiSectionFilter> filter = std::make_unique<CPsiSectionFilter>();
  PatTable pat;
  std::unique_ptr<SdtTable> sdt = std::make_unique<SdtTable>();
  // Over 2 MB in size, so it is held by pointer, as are the copies the tests make of it.
  std::unique_ptr<NitTable> nit = std::make_unique<NitTable>();
};

// ---- PAT ----------------------------------------------------------------------

struct PatCase {
  std::string name;
  // Without the network PID entry: 3 programs with `withNetworkPid` set give a record of 4
  // entries.
  int programs;
  int perSection;
  bool reversed;
  bool withNetworkPid;
};

class PatCases : public TableParserTest, public ::testing::WithParamInterface<PatCase> {};

// Parses a generated PAT and compares the record with libdvbpsi's reading of the same sections,
// then sends them all again.
TEST_P(PatCases, RecordEqualsLibdvbpsi) {
  const PatCase& c = GetParam();
  std::vector<Program> programs = Programs(c.programs);
  if (c.withNetworkPid) programs.insert(programs.begin(), Program{0, 0x10});
  Sections sections = GeneratePat(0x4321, 7, programs, c.perSection);
  ASSERT_GE(sections.size(), 1u);
  // The reference is decoded before the reversal, from sections in number order. The record must
  // come out in that order too: 7 programs at 3 to a section arrive as sections 2, 1, 0 and must
  // still be stored as programs 1 to 7.
  const dvbpsitest::Pat ref = dvbpsitest::DecodePat(sections);
  if (c.reversed) std::reverse(sections.begin(), sections.end());

  EXPECT_EQ(ParseAll(&CPsiSectionFilter::ParsePat, &pat, sections), 1);
  ExpectPatEquals(pat, ref);

  // Sent again, every section is refused by the list and the record stays.
  const PatTable before = pat;
  // -1 here means the section is already held, so nothing is built and the record must stay as it
  // was, byte for byte.
  for (const Section& s : sections) EXPECT_EQ(filter->ParsePat(&pat, s.data()), -1);
  EXPECT_EQ(0, std::memcmp(&before, &pat, sizeof pat));
}

// The last two cases sit on both sides of the limit. 61 programs at 20 to a section make four
// sections, and the fourth carries just the program that no longer fits; the parse still returns
// 1.
INSTANTIATE_TEST_SUITE_P(Pat, PatCases,
                         ::testing::Values(PatCase{"OneProgram", 1, 253, false, false},
                                           PatCase{"NetworkPidKept", 3, 253, false, true},
                                           PatCase{"TwoSections", 4, 2, false, false},
                                           PatCase{"TwoSectionsSecondFirst", 4, 2, true, false},
                                           PatCase{"ThreeSectionsReversed", 7, 3, true, false},
                                           PatCase{"SixtyKept", 60, 253, false, false},
                                           PatCase{"SixtyOneCutToSixty", 61, 20, false, false}),
                         [](const ::testing::TestParamInfo<PatCase>& info) { return info.param.name; });

// A complete version 1 is in the record when version 2 starts to arrive, its second section first.
TEST_F(TableParserTest, PatNewVersionReplacesOnceComplete) {
  const Sections v1 = GeneratePat(1, 1, Programs(4), 2);
  const Sections v2 = GeneratePat(1, 2, {{9, 0x900}, {10, 0xA00}, {11, 0xB00}}, 2);
  ASSERT_EQ(v2.size(), 2u);
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParsePat, &pat, v1), 1);
  const PatTable first = pat;

  // Section 1 of 2 is not a whole table, so the parse gives 0 and must not touch the record; the
  // missing section 0 then completes it and gives 1.
  EXPECT_EQ(filter->ParsePat(&pat, v2[1].data()), 0);
  EXPECT_EQ(0, std::memcmp(&first, &pat, sizeof pat)) << "an incomplete new version leaves the record";
  EXPECT_EQ(filter->ParsePat(&pat, v2[0].data()), 1);
  ExpectPatEquals(pat, dvbpsitest::DecodePat(v2));
  // The old version's sections are gone from the list: one of them now
  // starts a list of its own version again.
  EXPECT_EQ(filter->ParsePat(&pat, v1[0].data()), 0);
}

// The old version seen in part, then the new one in part: the new table is
// not complete until its own section 0 comes, and holds only its entries.
TEST_F(TableParserTest, PatNewVersionInPartIsNotCompletedByTheOldSections) {
  const Sections v1 = GeneratePat(1, 1, Programs(4), 2);
  const Sections v2 = GeneratePat(1, 2, {{9, 0x900}, {10, 0xA00}, {11, 0xB00}}, 2);
  ASSERT_EQ(v1.size(), 2u);
  ASSERT_EQ(v2.size(), 2u);
  const PatTable before = pat;
  // After this call and the next, section numbers 0 and 1 have both been seen, but from different
  // versions. Counting sections without looking at the version would complete a table here; the
  // expected 0 rules that out.
  EXPECT_EQ(filter->ParsePat(&pat, v1[0].data()), 0);
  EXPECT_EQ(filter->ParsePat(&pat, v2[1].data()), 0);
  EXPECT_EQ(0, std::memcmp(&before, &pat, sizeof pat)) << "no table of mixed versions";
  EXPECT_EQ(filter->ParsePat(&pat, v2[0].data()), 1);
  ExpectPatEquals(pat, dvbpsitest::DecodePat(v2));
}

TEST_F(TableParserTest, PatEqualToTheRecordGivesZero) {
  const Sections sections = GeneratePat(5, 3, Programs(2), 253);
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParsePat, &pat, sections), 1);
  // The first filter would refuse the section with -1 because it holds it. A new filter has no
  // sections yet, builds the table, finds it equal to the record and gives 0.
  auto fresh = std::make_unique<CPsiSectionFilter>();
  EXPECT_EQ(fresh->ParsePat(&pat, sections[0].data()), 0);
  ExpectPatEquals(pat, dvbpsitest::DecodePat(sections));
}

// Entry loops end before the CRC: a PAT whose last entry would overlap it.
TEST_F(TableParserTest, PatEntryOverlappingTheCrcIsNotTaken) {
  // The PID bytes 0xE1 0x00 carry three reserved bits on top, leaving 0x100. After that entry two
  // bytes remain before the CRC; reading four would take two CRC bytes as the PID of program 2,
  // and the count would be 2.
  Section s = psitest::SectionHeader(0x00, 9, 0, 0, 0);
  s.insert(s.end(), {0x00, 0x01, 0xE1, 0x00, 0x00, 0x02});  // one entry and half of another
  s = psitest::FinishSection(s);
  ASSERT_EQ(filter->ParsePat(&pat, s.data()), 1);
  EXPECT_EQ(pat.nCount, 1);
  EXPECT_EQ(pat.entries[0].wProgramNumber, 1);
  EXPECT_EQ(pat.entries[0].wPid, 0x100);
}

// ---- Result codes ----------------------------------------------------------------

enum class Table { kPat, kSdt, kNit };

struct CheckCase {
  std::string name;
  Table table;
  // The codes as the cases use them: 1 stored, -3 no section, -4 length out of range, -5 other
  // table id, -6 not current, -7 short form, -2 no record.
  int expected;
  bool noSection;
  bool noRecord;
  // Written into the header after the section is built. The largest accepted value is 1021, for
  // 1,024 bytes in all. An SDT needs at least 12 (5 header bytes, 3 fixed ones, 4 of CRC) and a
  // NIT at least 13, as it has two 2-byte lengths; the cases with 11 and 12 are one short.
  int sectionLength;  // -1: as built
  int tableId;        // -1: the table's own
  bool currentNext;
  bool syntax;
};

// A small section that its parser accepts with result 1, for ResultCode to change in one or more
// places. The PAT has one program, the SDT one service without descriptors, the NIT two empty
// loops.
Section ValidSection(Table t) {
  switch (t) {
    case Table::kPat: {
      Section s = psitest::SectionHeader(0x00, 1, 0, 0, 0);
      s.insert(s.end(), {0x00, 0x01, 0xE1, 0x00});
      return psitest::FinishSection(s);
    }
    case Table::kSdt: {
      Section s = psitest::SectionHeader(0x42, 1, 0, 0, 0);
      // Original network id 2, a reserved byte, then service 7: 0xFD sets the present/following
      // flag but not the schedule flag, and 0x80 0x00 is running status 4, not scrambled, with a
      // descriptor loop of 0 bytes.
      s.insert(s.end(), {0x00, 0x02, 0xFF, 0x00, 0x07, 0xFD, 0x80, 0x00});
      return psitest::FinishSection(s);
    }
    case Table::kNit: {
      Section s = psitest::SectionHeader(0x40, 1, 0, 0, 0);
      s.insert(s.end(), {0xF0, 0x00, 0xF0, 0x00});
      return psitest::FinishSection(s);
    }
  }
  return {};
}

class CheckCases : public TableParserTest, public ::testing::WithParamInterface<CheckCase> {};

// Applies the changes of one case to a good section and checks the code. They are made after
// FinishSection and the CRC is not computed again, so the expected codes must not depend on it.
TEST_P(CheckCases, ResultCode) {
  const CheckCase& c = GetParam();
  Section s = ValidSection(c.table);
  if (c.tableId >= 0) s[0] = static_cast<uint8_t>(c.tableId);
  // Bit 0 of byte 5 is the current/next indicator; the version in the bits above it stays.
  if (!c.currentNext) s[5] &= 0xFE;
  // The top bit of byte 1 is the section syntax indicator. The length edit below keeps the upper
  // four bits, so a cleared flag survives it.
  if (!c.syntax) s[1] &= 0x7F;
  if (c.sectionLength >= 0) {
    // The length has 12 bits, the upper four in byte 1: 1022 is 0x3FE, so 3 goes into the low half
    // of byte 1 and 0xFE into byte 2.
    s[1] = static_cast<uint8_t>((s[1] & 0xF0) | (c.sectionLength >> 8));
    s[2] = static_cast<uint8_t>(c.sectionLength);
    // The buffer grows to what the header claims, filled with zeros, but does not shrink: a
    // claimed length of 4 still has the whole original section behind it.
    s.resize(std::max<size_t>(s.size(), static_cast<size_t>(c.sectionLength) + 3), 0);
  }
  const uint8_t* section = c.noSection ? nullptr : s.data();
  int result = 0;
  switch (c.table) {
    case Table::kPat:
      result = filter->ParsePat(c.noRecord ? nullptr : &pat, section);
      break;
    case Table::kSdt:
      result = filter->ParseSdt(c.noRecord ? nullptr : sdt.get(), section);
      break;
    case Table::kNit:
      result = filter->ParseNit(c.noRecord ? nullptr : nit.get(), section);
      break;
  }
  // The paired cases fix the order of the checks: section pointer, length, table id, current flag,
  // syntax flag and last the record pointer. PatOtherTable, for one, also has no record, is not
  // current and is short form, and must still give -5.
  EXPECT_EQ(result, c.expected);
  // A refused call must not keep the section: the filter is new in each case, so the three list
  // heads must still be null.
  if (c.expected != 1) {
    EXPECT_EQ(filter->m_pPatList, nullptr);
    EXPECT_EQ(filter->m_pSdtList, nullptr);
    EXPECT_EQ(filter->m_pNitList, nullptr);
  }
}

// Each check alone, and pairs of faults where the earlier check must win.
INSTANTIATE_TEST_SUITE_P(
    Checks, CheckCases,
    ::testing::Values(
        CheckCase{"PatValid", Table::kPat, 1, false, false, -1, -1, true, true},
        CheckCase{"PatNoSection", Table::kPat, -3, true, true, -1, -1, true, true},
        CheckCase{"PatTooShort", Table::kPat, -4, false, false, 4, 0x01, false, false},
        CheckCase{"PatTooLong", Table::kPat, -4, false, false, 1022, -1, true, true},
        CheckCase{"PatLongest", Table::kPat, 1, false, false, 1021, -1, true, true},
        CheckCase{"PatOtherTable", Table::kPat, -5, false, true, -1, 0x01, false, false},
        CheckCase{"PatNotCurrent", Table::kPat, -6, false, true, -1, -1, false, false},
        CheckCase{"PatShortForm", Table::kPat, -7, false, true, -1, -1, true, false},
        CheckCase{"PatNoRecord", Table::kPat, -2, false, true, -1, -1, true, true},
        CheckCase{"SdtValid", Table::kSdt, 1, false, false, -1, -1, true, true},
        CheckCase{"SdtNoSection", Table::kSdt, -3, true, false, -1, -1, true, true},
        CheckCase{"SdtTooShort", Table::kSdt, -4, false, false, 4, 0x00, true, true},
        CheckCase{"SdtShorterThanItsFixedPart", Table::kSdt, -4, false, false, 11, -1, true, true},
        CheckCase{"SdtTooLong", Table::kSdt, -4, false, false, 1022, -1, true, true},
        CheckCase{"SdtOtherTable", Table::kSdt, -5, false, false, -1, 0x46, false, true},
        CheckCase{"SdtNotCurrent", Table::kSdt, -6, false, false, -1, -1, false, false},
        CheckCase{"SdtShortForm", Table::kSdt, -7, false, true, -1, -1, true, false},
        CheckCase{"SdtNoRecord", Table::kSdt, -2, false, true, -1, -1, true, true},
        CheckCase{"NitValid", Table::kNit, 1, false, false, -1, -1, true, true},
        CheckCase{"NitNoSection", Table::kNit, -3, true, false, -1, -1, true, true},
        CheckCase{"NitTooShort", Table::kNit, -4, false, false, 4, 0x00, true, true},
        CheckCase{"NitShorterThanItsFixedPart", Table::kNit, -4, false, false, 12, -1, true, true},
        CheckCase{"NitTooLong", Table::kNit, -4, false, false, 1022, -1, true, true},
        CheckCase{"NitOtherNetwork", Table::kNit, -5, false, false, -1, 0x41, false, true},
        CheckCase{"NitNotCurrent", Table::kNit, -6, false, false, -1, -1, false, false},
        CheckCase{"NitShortForm", Table::kNit, -7, false, true, -1, -1, true, false},
        CheckCase{"NitNoRecord", Table::kNit, -2, false, true, -1, -1, true, true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// ---- SDT --------------------------------------------------------------------------

std::vector<Service> ServiceMix() {
  // Covers the ways a name can be stored: plain, with a leading 0x13, no descriptor at all, far
  // too long, exactly fitting (31 and 127 bytes), one byte too long (32 and 128) and empty. In
  // "\x13Lead" the escape ends at the L; a text starting with a hex digit letter, such as "First",
  // would be read as part of it.
  return {
      {0x0101, true, false, 4, false, true, 0x01, dvbpsitest::Text("Provider"), dvbpsitest::Text("First")},
      {0x0102, false, true, 1, true, true, 0x02, dvbpsitest::Text("\x13Lead"), dvbpsitest::Text("\x13Second")},
      {0x0103, false, false, 0, false, false, 0, {}, {}},
      {0x0104, true, true, 7, true, true, 0x19, Bytes(40, 'p'), Bytes(130, 's')},
      {0x0105, false, false, 2, false, true, 0x0C, Bytes(31, 'q'), Bytes(127, 't')},
      {0x0106, false, false, 3, false, true, 0x16, Bytes(32, 'r'), Bytes(128, 'u')},
      {0x0107, false, false, 4, false, true, 0x01, {}, {}},
  };
}

TEST_F(TableParserTest, SdtRecordEqualsLibdvbpsi) {
  const Sections sections = GenerateSdt(0x0A0B, 0x2233, 12, ServiceMix());
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseSdt, sdt.get(), sections), 1);
  ExpectSdtEquals(*sdt, dvbpsitest::DecodeSdt(sections));
  // The edge cases by value, not only against the reference.
  EXPECT_STREQ(sdt->services[1].providerName, "Lead");
  // Values written out here do not pass through StoredName, so a mistake shared by that helper and
  // the parser would still show.
  EXPECT_STREQ(sdt->services[1].serviceName, "Second");
  EXPECT_EQ(std::string(sdt->services[3].providerName), std::string(31, 'p'));
  EXPECT_EQ(std::string(sdt->services[3].serviceName), std::string(127, 's'));
  // The third service has no descriptor. The record started out filled with 0xFF, so these zeros
  // must have been written by the parse.
  EXPECT_EQ(sdt->services[2].nServiceType, 0);
  EXPECT_STREQ(sdt->services[2].serviceName, "");

  // A copy of the whole record, so that the comparison after the repeated sections also covers the
  // unused entries.
  const std::unique_ptr<SdtTable> before = std::make_unique<SdtTable>(*sdt);
  for (const Section& s : sections) EXPECT_EQ(filter->ParseSdt(sdt.get(), s.data()), -1);
  EXPECT_EQ(0, std::memcmp(before.get(), sdt.get(), sizeof *sdt));
}

TEST_F(TableParserTest, SdtOfSixtyOneServicesKeepsSixty) {
  std::vector<Service> services;
  for (int i = 0; i < 61; ++i) {
    // An entry comes to about 44 bytes, so 61 of them need some 2,700 bytes and cannot fit one
    // section of 1,024. The limit of 60 is thus reached while entries from several sections are
    // joined.
    services.push_back({static_cast<uint16_t>(i + 1), false, true, 4, false, true, 1, dvbpsitest::Text("Prov"),
                        dvbpsitest::Text("Service " + std::to_string(i) + std::string(20, 'x'))});
  }
  const Sections sections = GenerateSdt(1, 2, 3, services);
  EXPECT_GE(sections.size(), 2u) << "more than one section";
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseSdt, sdt.get(), sections), 1);
  ExpectSdtEquals(*sdt, dvbpsitest::DecodeSdt(sections));
  // ExpectSdtEquals cuts at kSdtMaxServices, whatever its value; this line fixes the number
  // itself.
  EXPECT_EQ(sdt->nCount, 60);
}

TEST_F(TableParserTest, SdtNewVersionReplacesTheRecord) {
  std::vector<Service> services = ServiceMix();
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseSdt, sdt.get(), GenerateSdt(1, 2, 3, services)), 1);
  // Goes from seven services to two and renames the first. The count has to drop and the new name
  // has to replace the old one, although the table's ids stay the same.
  services.resize(2);
  services[0].name = dvbpsitest::Text("Renamed");
  const Sections v4 = GenerateSdt(1, 2, 4, services);
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseSdt, sdt.get(), v4), 1);
  ExpectSdtEquals(*sdt, dvbpsitest::DecodeSdt(v4));
}

// Hand-built: lengths inside a service entry that claim more than is there.
TEST_F(TableParserTest, SdtLyingLengthsEndTheirLoops) {
  Section s = psitest::SectionHeader(0x42, 7, 1, 0, 0);
  s.insert(s.end(), {0x00, 0x09, 0xFF});
  // Service 1: a service descriptor whose provider length runs past the
  // descriptor; the type is kept, the names are not read.
  s.insert(s.end(), {0x00, 0x01, 0xFD, 0x80, 0x06, 0x48, 0x04, 0x05, 0x20, 'a', 'b'});
  // Service 2: a service descriptor whose service name length runs past it.
  s.insert(s.end(), {0x00, 0x02, 0xFD, 0x80, 0x07, 0x48, 0x05, 0x01, 0x01, 'P', 0x09, 'n'});
  // Service 3: a descriptor loop that runs past the CRC ends the section.
  s.insert(s.end(), {0x00, 0x03, 0xFD, 0x80, 0x40, 0x48, 0x03, 0x01, 0x00, 0x00});
  s = psitest::FinishSection(s);
  ASSERT_EQ(filter->ParseSdt(sdt.get(), s.data()), 1);
  // The third service claims a loop of 0x40, 64 bytes, with 5 left before the CRC, so it is not
  // stored. The two before it stay, and the section as a whole still gives 1.
  ASSERT_EQ(sdt->nCount, 2);
  EXPECT_EQ(sdt->wOriginalNetworkId, 9);
  EXPECT_EQ(sdt->services[0].wServiceId, 1);
  // The type comes before the provider length of 0x20, which claims 32 bytes where 2 follow. It is
  // therefore already read when the names are given up.
  EXPECT_EQ(sdt->services[0].nServiceType, 5);
  EXPECT_STREQ(sdt->services[0].providerName, "");
  EXPECT_EQ(sdt->services[1].nServiceType, 1);
  // Here the provider is whole and is kept; the name length of 9 with a single byte left costs the
  // service name alone.
  EXPECT_STREQ(sdt->services[1].providerName, "P");
  EXPECT_STREQ(sdt->services[1].serviceName, "");
  // libdvbpsi reads the two whole service entries the same way.
  const dvbpsitest::Sdt ref = dvbpsitest::DecodeSdt({s});
  ASSERT_TRUE(ref.decoded);
  // At least two, as the third entry is outside what this test compares.
  ASSERT_GE(ref.services.size(), 2u);
  EXPECT_EQ(ref.services[0].id, 1);
  EXPECT_EQ(ref.services[1].id, 2);
}

// ---- NIT --------------------------------------------------------------------------

TEST_F(TableParserTest, NitRecordEqualsLibdvbpsi) {
  const std::vector<Stream> streams = {
      {0x0001, 0x0100, {Cable(0x03460000, 3, 0x0068750), ServiceListOf({{0x101, 1}, {0x102, 2}})}},
      {0x0002, 0x0100, {ServiceListOf({{0x201, 1}})}},  // no cable delivery: no entry
      {0x0003, 0x0100, {ServiceListOf({{0x301, 0x19}}), Cable(0x08619999, 5, 0x0069005, 1, 5)}},
      {0x0004, 0x0101, {NetworkName("ignored"), Cable(0x01234567, 9, 0x0012344, 0, 0xF)}},
      {0x0005, 0x0101, {Cable(0x00000000, 1, 0x0001000)}},  // frequency 0: no entry
  };
  const Sections sections = GenerateNit(0x3001, 9, {NetworkName("Network one")}, streams);
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);
  const dvbpsitest::Nit ref = dvbpsitest::DecodeNit(sections);
  ExpectNitEquals(*nit, ref);
  // Of the five streams, the second and the fifth have no entry, so record entries 0, 1 and 2 are
  // the first, third and fourth stream.
  ASSERT_EQ(nit->nTransportStreamCount, 3);
  // The edge cases by value.
  EXPECT_EQ(nit->transportStreams[0].dwFrequency, 346000u);
  EXPECT_EQ(nit->transportStreams[0].dwSymbolRate, 6875u);
  EXPECT_EQ(nit->transportStreams[1].dwFrequency, 862000u) << "0861 9999: last digit above 4 rounds up";
  EXPECT_EQ(nit->transportStreams[1].dwSymbolRate, 6901u);
  EXPECT_EQ(nit->transportStreams[1].dwServiceCount, 1u) << "a service list in front of the delivery descriptor";
  EXPECT_EQ(nit->transportStreams[2].dwFrequency, 123457u);
  // 0012344 keeps 1234 and drops a last digit of 4, which does not round up.
  EXPECT_EQ(nit->transportStreams[2].dwSymbolRate, 1234u);
  EXPECT_EQ(nit->transportStreams[2].dwModulation, 3u) << "an unknown modulation reads 3";
  // Reading the name as a string works because 11 bytes leave zeros behind them; a name of 128
  // bytes or more fills the field and has no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nit->networkName)), "Network one");

  const std::unique_ptr<NitTable> before = std::make_unique<NitTable>(*nit);
  for (const Section& s : sections) EXPECT_EQ(filter->ParseNit(nit.get(), s.data()), -1);
  EXPECT_EQ(0, std::memcmp(before.get(), nit.get(), sizeof *nit));
}

struct BcdCase {
  uint32_t frequencyBcd;
  uint32_t symbolRateBcd;
  uint8_t modulation;
  // The last three fields are the expected results: the rounded frequency, the rounded symbol rate
  // and the modulation as stored.
  uint32_t kHz;
  uint32_t ksymbols;
  uint32_t storedModulation;
};

class NitBcdCases : public TableParserTest, public ::testing::WithParamInterface<BcdCase> {};

TEST_P(NitBcdCases, DeliveryFields) {
  const BcdCase& c = GetParam();
  const Sections sections =
      GenerateNit(1, 0, {}, {{7, 8, {Cable(c.frequencyBcd, c.modulation, c.symbolRateBcd, 2, 4)}}});
  // The frequency must not round to 0 in a case, or the stream gets no entry and the count below
  // fails. 0x00000005 is the smallest one that passes, as it rounds up to 1.
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);
  ASSERT_EQ(nit->nTransportStreamCount, 1);
  EXPECT_EQ(nit->transportStreams[0].dwFrequency, c.kHz);
  EXPECT_EQ(nit->transportStreams[0].dwSymbolRate, c.ksymbols);
  EXPECT_EQ(nit->transportStreams[0].dwModulation, c.storedModulation);
  EXPECT_EQ(nit->transportStreams[0].wFecOuter, 2);
  EXPECT_EQ(nit->transportStreams[0].wFecInner, 4);
  ExpectNitEquals(*nit, dvbpsitest::DecodeNit(sections));
}

// The second and third rows differ in the last digit, 4 against 5, where rounding starts. In the
// fourth the carry runs through all digits: 9999999 + 1 gives 10000000. Modulations 0, 6 and 0xFF
// all have to read 3.
INSTANTIATE_TEST_SUITE_P(Nit, NitBcdCases,
                         ::testing::Values(BcdCase{0x03460000, 0x0068750, 1, 346000, 6875, 1},
                                           BcdCase{0x03460004, 0x0068754, 2, 346000, 6875, 2},
                                           BcdCase{0x03460005, 0x0068755, 5, 346001, 6876, 5},
                                           BcdCase{0x99999999, 0x9999999, 0, 10000000, 1000000, 3},
                                           BcdCase{0x00000005, 0x0000005, 6, 1, 1, 3},
                                           BcdCase{0x00010000, 0x0010000, 0xFF, 1000, 1000, 3}));

TEST_F(TableParserTest, NitNameOnlyFromTheFirstNetworkDescriptor) {
  {
    // The name comes second, behind a descriptor with another tag, and must be ignored. The
    // frequency 0x1 is a last digit alone and rounds to 0, so the stream gets no entry either.
    const Sections sections = GenerateNit(1, 0, {{0x4A, {1, 2}}, NetworkName("late")}, {{1, 1, {Cable(0x1, 1, 0x1)}}});
    ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);
    ExpectNitEquals(*nit, dvbpsitest::DecodeNit(sections));
    EXPECT_EQ(nit->networkName[0], 0);
  }
  {
    // A filter without held sections; the record is the one the first block wrote, so its earlier
    // content must be replaced.
    auto filter2 = std::make_unique<CPsiSectionFilter>();
    const std::string longName(130, 'N');
    const Sections sections = GenerateNit(1, 1, {NetworkName(longName)}, {});
    ASSERT_EQ(filter2->ParseNit(nit.get(), sections[0].data()), 1);
    EXPECT_EQ(0, std::memcmp(nit->networkName, longName.data(), 128)) << "128 bytes, no terminator";
    EXPECT_EQ(nit->nTransportStreamCount, 0);
    EXPECT_EQ(nit->transportStreams[0].wTransportStreamId, 0);
  }
}

// A service list beyond the 60 cells of an entry keeps 60.
TEST_F(TableParserTest, NitServiceListKeepsSixty) {
  // 50 services in the first list and 20 in the second, so the limit falls inside the second. Its
  // first ten are still taken: the last cell holds id 60 with type 2.
  std::vector<std::pair<uint16_t, uint8_t>> first, second;
  for (int i = 0; i < 50; ++i) first.emplace_back(static_cast<uint16_t>(i + 1), 1);
  for (int i = 50; i < 70; ++i) second.emplace_back(static_cast<uint16_t>(i + 1), 2);
  const Sections sections =
      GenerateNit(1, 0, {}, {{1, 1, {Cable(0x03460000, 1, 0x0068750), ServiceListOf(first), ServiceListOf(second)}}});
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);
  ASSERT_EQ(nit->transportStreams[0].dwServiceCount, 60u);
  EXPECT_EQ(nit->transportStreams[0].services[59].dwServiceId, 60u);
  EXPECT_EQ(nit->transportStreams[0].services[59].wServiceType, 2);
  ExpectNitEquals(*nit, dvbpsitest::DecodeNit(sections));
}

// The step of 0x10 raises the last digit that is kept, so the first streams read 300000, 300001
// and 300002 kHz. From i = 10 that digit passes 9; KiloFromBcd counts 0xA as ten and gives 300010,
// and the record has to agree.
std::vector<Stream> CableStreams(int count) {
  std::vector<Stream> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({static_cast<uint16_t>(i + 1), 0x77, {Cable(0x03000000 + static_cast<uint32_t>(i) * 0x10, 3, 0x0068750)}});
  }
  return out;
}

// libdvbpsi's generator loses transport streams where it starts a new
// section, so the long tables are built here, a fixed number of streams per
// section.
Sections HandBuiltNit(uint16_t networkId, uint8_t version, const std::vector<Stream>& streams, size_t perSection) {
  // Rounds up, so a remainder gets a section of its own: 128 streams at 40 give (128 + 39) / 40 =
  // 4. `perSection` must not be 0, and without streams there are no sections at all.
  const size_t count = (streams.size() + perSection - 1) / perSection;
  Sections out;
  for (size_t n = 0; n < count; ++n) {
    Section s = psitest::SectionHeader(0x40, networkId, version, static_cast<uint8_t>(n), static_cast<uint8_t>(count - 1));
    s.insert(s.end(), {0xF0, 0x00});
    Bytes loop;
    // The upper bound is cut to the number of streams, as the last section is usually not full:
    // with 128 streams, section 3 holds streams 120 to 127.
    for (size_t i = n * perSection; i < std::min(streams.size(), (n + 1) * perSection); ++i) {
      Bytes descriptors;
      for (const Descriptor& d : streams[i].descriptors) {
        descriptors.push_back(d.tag);
        descriptors.push_back(static_cast<uint8_t>(d.payload.size()));
        descriptors.insert(descriptors.end(), d.payload.begin(), d.payload.end());
      }
      // The six bytes before a stream's descriptors: its id, its original network id and the
      // 12-bit length of the loop, with four reserved bits set.
      loop.insert(loop.end(), {static_cast<uint8_t>(streams[i].tsid >> 8), static_cast<uint8_t>(streams[i].tsid),
                               static_cast<uint8_t>(streams[i].onid >> 8), static_cast<uint8_t>(streams[i].onid),
                               static_cast<uint8_t>(0xF0 | (descriptors.size() >> 8)),
                               static_cast<uint8_t>(descriptors.size())});
      loop.insert(loop.end(), descriptors.begin(), descriptors.end());
    }
    // A stream from CableStreams takes 6 + 2 + 11 = 19 bytes, so 40 of them make 760, or 0x2F8,
    // written as 0xF2 0xF8. Keep `perSection` low enough for a section to stay within 1,024 bytes.
    s.push_back(static_cast<uint8_t>(0xF0 | (loop.size() >> 8)));
    s.push_back(static_cast<uint8_t>(loop.size()));
    s.insert(s.end(), loop.begin(), loop.end());
    out.push_back(psitest::FinishSection(s));
  }
  return out;
}

TEST_F(TableParserTest, NitOf128StreamsFillsTheTable) {
  const Sections sections = HandBuiltNit(2, 3, CableStreams(128), 40);
  ASSERT_EQ(sections.size(), 4u);
  const dvbpsitest::Nit ref = dvbpsitest::DecodeNit(sections);
  // Makes sure the hand-built sections really carry all the streams before the parser is judged by
  // them.
  ASSERT_EQ(ref.streams.size(), 128u);
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);
  EXPECT_EQ(nit->nTransportStreamCount, 128);
  ExpectNitEquals(*nit, ref);
}

TEST_F(TableParserTest, NitOf129StreamsFailsAndLeavesTheRecord) {
  // Streams without a delivery descriptor do not count against the limit.
  std::vector<Stream> streams = CableStreams(129);
  // Put in the middle of the first section, so that a parser counting every stream it reads would
  // reach the limit one stream too early.
  streams.insert(streams.begin() + 10, Stream{0x999, 0x77, {ServiceListOf({{1, 1}})}});
  // The last stream is left off: 129 are sent, 128 of them with a delivery descriptor, which
  // exactly fills the record.
  Sections sections = HandBuiltNit(2, 3, std::vector<Stream>(streams.begin(), streams.end() - 1), 40);
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);
  EXPECT_EQ(nit->nTransportStreamCount, 128);

  // Now with the last stream as well, 130 sent and 129 to keep. The new version number makes the
  // filter take the sections as a new table.
  sections = HandBuiltNit(2, 4, streams, 40);
  ASSERT_EQ(dvbpsitest::DecodeNit(sections).streams.size(), 130u);
  const std::unique_ptr<NitTable> before = std::make_unique<NitTable>(*nit);
  for (size_t i = 0; i < sections.size(); ++i) {
    const int result = filter->ParseNit(nit.get(), sections[i].data());
    // The first three sections are just collected and give 0. The table is built when the last one
    // arrives, and there it turns out not to fit. This -1 is thus not the refusal of a repeated
    // section.
    EXPECT_EQ(result, i + 1 < sections.size() ? 0 : -1) << i;
  }
  EXPECT_EQ(0, std::memcmp(before.get(), nit.get(), sizeof *nit));
}

TEST_F(TableParserTest, NitLyingLengthsEndTheirLoops) {
  const Bytes cable = dvbpsitest::CableDelivery(0x03460000, 1, 2, 0x0068750, 3);
  Section s = psitest::SectionHeader(0x40, 5, 0, 0, 0);
  s.insert(s.end(), {0xF0, 0x00});
  // Remembers where the length of the stream loop stands; it is overwritten once the streams are
  // in place.
  const size_t loopLengthAt = s.size();
  s.insert(s.end(), {0xF0, 0x00});
  // Stream 1: whole, with a cable delivery descriptor.
  s.insert(s.end(), {0x00, 0x01, 0x00, 0x02, 0xF0, static_cast<uint8_t>(2 + cable.size()), 0x44,
                     static_cast<uint8_t>(cable.size())});
  s.insert(s.end(), cable.begin(), cable.end());
  // Stream 2: a cable descriptor that claims more bytes than its loop holds.
  s.insert(s.end(), {0x00, 0x02, 0x00, 0x02, 0xF0, static_cast<uint8_t>(2 + cable.size()), 0x44,
                     static_cast<uint8_t>(cable.size() + 5)});
  s.insert(s.end(), cable.begin(), cable.end());
  // Stream 3: a descriptor loop running past the CRC.
  s.insert(s.end(), {0x00, 0x03, 0x00, 0x02, 0xF0, 0x7F, 0x44, 0x0B});
  // The stream loop claims far more than the section holds.
  s[loopLengthAt] = 0xFF;
  // With the line above this makes a 12-bit length of 0xFFF, 4,095 bytes. It is set before
  // FinishSection, so the section is closed over its final bytes.
  s[loopLengthAt + 1] = 0xFF;
  s = psitest::FinishSection(s);
  ASSERT_EQ(filter->ParseNit(nit.get(), s.data()), 1);
  // Stream 2 claims a descriptor of 16 bytes where 11 are left in its loop, so no frequency is
  // read and it gets no entry. Stream 3 claims a loop of 127 bytes with 2 left. Stream 1 remains.
  ASSERT_EQ(nit->nTransportStreamCount, 1);
  EXPECT_EQ(nit->transportStreams[0].wTransportStreamId, 1);
  EXPECT_EQ(nit->transportStreams[0].dwFrequency, 346000u);

  // Network descriptors that claim the whole section: no streams, no name.
  Section t = psitest::SectionHeader(0x40, 6, 0, 0, 0);
  // The network loop claims 4,095 bytes, and the name in it 0x70, 112 bytes, with four left.
  // Neither the name nor a stream loop can be read, yet the section still gives 1 and sets the
  // network id.
  t.insert(t.end(), {0xFF, 0xFF, 0x40, 0x70, 'a', 'b', 0xF0, 0x00});
  t = psitest::FinishSection(t);
  auto filter2 = std::make_unique<CPsiSectionFilter>();
  ASSERT_EQ(filter2->ParseNit(nit.get(), t.data()), 1);
  EXPECT_EQ(nit->wNetworkId, 6);
  EXPECT_EQ(nit->nTransportStreamCount, 0);
  EXPECT_EQ(nit->networkName[0], 0);
}

// The block an application receives: fields at the documented offsets of
// the raw bytes, little-endian, everything else zero.
TEST_F(TableParserTest, NitBlockIsByteExact) {
  // 132 bytes in front of the entries plus 128 entries of 16,348 make 2,092,676. A change to
  // either struct that moves its size stops the build here, before the offsets below are used.
  static_assert(sizeof(NitTable) == 2092676, "block size");
  static_assert(sizeof(NitTransportStream) == 16348, "entry size");
  std::vector<Stream> streams = CableStreams(3);
  streams[2].descriptors.push_back(ServiceListOf({{0xABCD, 0x19}, {0x0102, 0x01}}));
  const Sections sections = GenerateNit(0x1234, 0x15, {NetworkName("NAME")}, streams);
  std::memset(nit.get(), 0x5A, sizeof *nit);  // the parse must write every byte
  ASSERT_EQ(ParseAll(&CPsiSectionFilter::ParseNit, nit.get(), sections), 1);

  // Starts as zeros, and just the fields the table sets are written in. Any 0x5A the parse leaves
  // behind then differs, in padding and unused entries as well.
  std::vector<uint8_t> expected(sizeof(NitTable), 0);
  // Low byte first: 0x1234 becomes 0x34 0x12. The broadcast section has these values the other way
  // round, so a field copied without swapping is caught.
  auto put16 = [&expected](size_t at, uint32_t v) {
    expected[at] = static_cast<uint8_t>(v);
    expected[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  put16(0, 0x1234);
  expected[2] = 0x15;
  // The number of streams kept. The 128-byte name follows at offset 4, which puts the first entry
  // at 132.
  expected[3] = 3;
  std::memcpy(&expected[4], "NAME", 4);
  for (size_t i = 0; i < 3; ++i) {
    const size_t entry = 132 + i * 16348;
    put16(entry + 0, static_cast<uint32_t>(i + 1));
    put16(entry + 2, 0x77);
    put32(entry + 4, KiloFromBcd(0x03000000 + static_cast<uint32_t>(i) * 0x10, 8));
    put32(entry + 8, 6875);
    put32(entry + 12, 3);
    // The two FEC values are the defaults of Cable, which CableStreams does not override.
    put16(entry + 16, 2);
    put16(entry + 18, 3);
  }
  // The third stream alone has services. Its count is at offset 20 and the first service at 24,
  // and a service takes 272 bytes, so the second one begins at 24 + 272.
  const size_t third = 132 + 2 * 16348;
  put32(third + 20, 2);
  put32(third + 24 + 0, 0xABCD);
  put16(third + 24 + 4, 0x19);
  put32(third + 24 + 272, 0x0102);
  put16(third + 24 + 272 + 4, 0x01);

  const uint8_t* raw = reinterpret_cast<const uint8_t*>(nit.get());
  // The full size stands for "no difference", so a single check reports the offset of the first
  // wrong byte, instead of a failure for each of two million bytes.
  size_t firstDifference = expected.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    if (raw[i] != expected[i]) {
      firstDifference = i;
      break;
    }
  }
  EXPECT_EQ(firstDifference, expected.size()) << "first differing byte";
  EXPECT_EQ(raw[132 + 3 * 16348 - 1], 0) << "the last byte of the third entry's zero tail";
}

}  // namespace

namespace {

// Random and randomly damaged sections, each in a buffer of exactly its
// total bytes, so that the address checker sees any read past the end. The
// parsers must answer with a code and keep their records in range.
TEST_F(TableParserTest, DamagedSectionsStayInsideTheirBytes) {
  // A fixed start value, so each run makes the same sections and a failing round number can be
  // reproduced.
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps, so they are dropped; callers take
    // small remainders, which would otherwise follow a short pattern.
    return state >> 8;
  };
  // In the same order as `tables` below and the `kind` numbers 0, 1 and 2 for PAT, SDT and NIT;
  // the three must be changed together.
  const Sections seeds[] = {
      GeneratePat(1, 1, Programs(8), 253),
      GenerateSdt(1, 2, 3, ServiceMix()),
      GenerateNit(1, 0, {NetworkName("n")}, {{1, 2, {Cable(0x03460000, 3, 0x0068750), ServiceListOf({{1, 1}, {2, 2}})}}}),
  };
  const uint8_t tables[] = {0x00, 0x42, 0x40};
  for (int round = 0; round < 3000; ++round) {
    // Remainders by 3 and by 2 give six combinations, so each table gets 500 damaged and 500
    // random sections in the 3,000 rounds.
    const int kind = round % 3;
    Section s;
    if (round % 2 == 0) {
      s = seeds[kind][0];
      const int flips = 1 + static_cast<int>(next() % 8);
      // Leaves the first three bytes alone, so the table id stays right and the damage reaches
      // past the first checks. Byte 5 can be hit, and a cleared current flag is then answered with
      // a code.
      for (int i = 0; i < flips; ++i) s[3 + next() % (s.size() - 3)] = static_cast<uint8_t>(next());
    } else {
      // Gives 8 to 1,024 bytes, the latter being the longest section the parsers accept. The
      // shortest ones are refused for their length, which is a wanted result too.
      s.resize(8 + next() % 1017);
      for (uint8_t& b : s) b = static_cast<uint8_t>(next());
      s[0] = tables[kind];
      // Sets the current flag, since half of the random sections would otherwise be turned away
      // before their content is read.
      s[5] |= 0x01;
    }
    // Written after the damage, so that the length in the header matches the buffer exactly and
    // the syntax flag is set. Lengths further inside stay as damaged.
    s[1] = static_cast<uint8_t>(0x80 | (s[1] & 0x70) | (((s.size() - 3) >> 8) & 0x0F));
    s[2] = static_cast<uint8_t>(s.size() - 3);
    s[6] = 0;  // single sections, so each one is built
    s[7] = 0;
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size()]);
    std::memcpy(exact.get(), s.data(), s.size());
    int result = 0;
    // The same filter and records serve all rounds, so whatever sections and contents earlier
    // rounds left are part of the test.
    if (kind == 0) result = filter->ParsePat(&pat, exact.get());
    if (kind == 1) result = filter->ParseSdt(sdt.get(), exact.get());
    if (kind == 2) result = filter->ParseNit(nit.get(), exact.get());
    ASSERT_GE(result, -7) << round;
    ASSERT_LE(result, 1) << round;
    // All three records are checked in each round, including those the round did not parse into.
    ASSERT_LE(pat.nCount, kPatMaxEntries);
    ASSERT_LE(sdt->nCount, kSdtMaxServices);
    ASSERT_LE(nit->nTransportStreamCount, kNitMaxTransportStreams);
    for (int i = 0; i < sdt->nCount; ++i) {
      // A zero byte must lie inside the field itself, as other code here reads these names as C
      // strings.
      ASSERT_NE(std::memchr(sdt->services[i].serviceName, 0, sizeof sdt->services[i].serviceName), nullptr);
      ASSERT_NE(std::memchr(sdt->services[i].providerName, 0, sizeof sdt->services[i].providerName), nullptr);
    }
    for (int i = 0; i < nit->nTransportStreamCount; ++i) {
      ASSERT_LE(nit->transportStreams[i].dwServiceCount, static_cast<uint32_t>(kNitMaxServices));
      // Whatever byte the section had, the stored modulation is 1 to 5, with 3 for an unknown one.
      ASSERT_LE(nit->transportStreams[i].dwModulation, 5u);
    }
  }
}

}  // namespace
