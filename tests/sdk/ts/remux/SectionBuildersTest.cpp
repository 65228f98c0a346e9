// The section builders against libdvbpsi: what it decodes from the NIT, PMT,
// SDT and PAT sections is the record they were built from; the packetiser's
// packets; the PCR restamp's offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sdk/ts/remux/RemuxTestSupport.h"

namespace {

using remuxtest::Bytes;
using remuxtest::RemuxEngine;

// The cells of the last packetising as packets.
std::vector<const uint8_t*> Cells(CTsProgramEngine& e, int n) {
  // These are pointers into the engine, not copies, so the callers decode the cells before they
  // build anything else.
  std::vector<const uint8_t*> cells;
  for (int i = 0; i < n; ++i) cells.push_back(e.PacketCell(i));
  return cells;
}

// The sections lie back to back, each measured by its own 12-bit length field, which counts the
// bytes behind the first three: F0 25 means 37 more, 40 in all. The loop makes sure of the three
// header bytes but takes the length as given, so total has to end where a section ends.
std::vector<Bytes> SplitSections(const BYTE* p, int total) {
  std::vector<Bytes> out;
  for (int at = 0; at + 3 <= total;) {
    const int length = 3 + (((p[at + 1] & 0x0F) << 8) | p[at + 2]);
    out.emplace_back(p + at, p + at + length);
    at += length;
  }
  return out;
}

// Packs the decimal digits of v into nibbles, the lowest digit in the lowest nibble. Missing high
// digits stay 0 and digits beyond the count are dropped: 4740000 with 8 digits gives 0x04740000.
uint32_t BcdOf(uint32_t v, int digits) {
  uint32_t out = 0;
  for (int i = 0; i < digits; ++i, v /= 10) out |= (v % 10) << (4 * i);
  return out;
}

// The list of streams serves twice, to fill the record and as the expected result, so a value lost
// or swapped in building shows against what libdvbpsi decodes.
TEST(SectionBuildersTest, BuildNitIsReadBackAsTheTransportStreamsItWasBuiltFrom) {
  RemuxEngine r(188);
  auto nit = std::make_unique<NitTable>();
  memset(nit.get(), 0, sizeof *nit);
  nit->wNetworkId = 0x3001;
  nit->nVersion = 7;
  snprintf(reinterpret_cast<char*>(nit->networkName), sizeof nit->networkName, "%s", "Cable Net");
  struct Ts {
    uint16_t tsid, onid;
    uint32_t khz, ksym, modulation;
    uint16_t fecOuter, fecInner;
    std::vector<std::pair<uint16_t, uint8_t>> services;
  };
  // The second stream fills its fields: 1234567 x 10 takes all 8 BCD digits, 123456 x 10 all 7,
  // and 15 is the largest 4-bit inner FEC. The third has no services and another original network.
  const std::vector<Ts> streams = {{1, 0x3001, 474000, 6875, 3, 2, 5, {{101, 1}, {102, 2}}},
                                   {2, 0x3001, 1234567, 123456, 5, 1, 15, {{201, 1}}},
                                   {3, 0x3002, 858000, 6900, 9, 0, 0, {}}};  // modulation 9 goes out as 0
  for (const Ts& t : streams) {
    NitTransportStream& e = nit->transportStreams[nit->nTransportStreamCount++];
    e.wTransportStreamId = t.tsid;
    e.wOriginalNetworkId = t.onid;
    e.dwFrequency = t.khz;
    e.dwSymbolRate = t.ksym;
    e.dwModulation = t.modulation;
    e.wFecOuter = t.fecOuter;
    e.wFecInner = t.fecInner;
    for (const auto& s : t.services) {
      e.services[e.dwServiceCount].dwServiceId = s.first;
      e.services[e.dwServiceCount++].wServiceType = s.second;
    }
  }
  // The section has 14 fixed bytes, 9 for the name, 3 x 21 for the streams, 3 x 3 for the services
  // and 4 for the CRC: 99 bytes, under the 183 that a first packet holds behind its header and
  // pointer field.
  const int packets = r.engine().BuildNit(nit.get());
  ASSERT_EQ(packets, 1);
  EXPECT_EQ(remuxtest::PidOf(r.engine().PacketCell(0)), 16);
  const std::vector<Bytes> sections = remuxtest::SectionsOf(Cells(r.engine(), packets));
  ASSERT_EQ(psitest::BitwiseCrc32Mpeg2(sections.at(0)), 0u);
  const dvbpsitest::Nit d = dvbpsitest::DecodeNit(sections);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.networkId, 0x3001);
  EXPECT_EQ(d.version, 7);
  ASSERT_TRUE(d.firstIsName);
  EXPECT_EQ(d.networkName, dvbpsitest::Text("Cable Net"));
  ASSERT_EQ(d.streams.size(), streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(i);
    const Ts& t = streams[i];
    const dvbpsitest::NitStream& s = d.streams[i];
    EXPECT_EQ(s.tsid, t.tsid);
    EXPECT_EQ(s.onid, t.onid);
    ASSERT_TRUE(s.hasCable);
    // The record counts in kHz and ksym/s, the cable descriptor in units of 100 Hz and 100
    // symbols/s, hence the factor 10: 474000 goes out as the digits 04740000, and 6875 as 0068750.
    EXPECT_EQ(s.frequencyBcd, BcdOf(t.khz * 10, 8));
    EXPECT_EQ(s.symbolRateBcd, BcdOf(t.ksym * 10, 7));
    EXPECT_EQ(s.modulation, t.modulation <= 5 ? t.modulation : 0);
    EXPECT_EQ(s.fecOuter, t.fecOuter);
    EXPECT_EQ(s.fecInner, t.fecInner);
    EXPECT_EQ(s.services, t.services);
  }
}

TEST(SectionBuildersTest, BuildNitOfMoreThan1012BytesGivesNoPackets) {
  RemuxEngine r(188);
  auto nit = std::make_unique<NitTable>();
  memset(nit.get(), 0, sizeof *nit);
  // Streams of 21 bytes each (no services) behind 14 bytes and the CRC:
  // sixty are over 1012 bytes.
  nit->nTransportStreamCount = 60;
  // 14 + 60 x 21 + 4 is 1278 bytes: the table is refused whole, not cut short. The same engine
  // then has to build the smaller one.
  EXPECT_EQ(r.engine().BuildNit(nit.get()), 0);
  nit->nTransportStreamCount = 40;  // 14 + 40 x 21 + 4 = 858 bytes
  // The first packet takes 183 bytes of the section and each further one 184: four hold 735, too
  // few for 858, and five hold 919.
  EXPECT_EQ(r.engine().BuildNit(nit.get()), 5);
}

TEST(SectionBuildersTest, BuildPmtIsReadBackAsItsRecordLessTheFilteredStreams) {
  for (int withFilter = 0; withFilter < 2; ++withFilter) {
    SCOPED_TRACE(withFilter ? "a filter drops 0x202" : "no filter");
    RemuxEngine r(188);
    if (withFilter) {
      // The list gives PID 0x202 under PMT PID 0x300, while the record built below has PMT PID
      // 0x1ABC, so the stream is left out for its own PID, whatever program it is in.
      const Bytes list = remuxtest::FilterList({{0x202, 0x300}});
      ASSERT_EQ(r.engine().SetProgramFilter(1, list.data()), 1);
    }
    PmtTable pmt{};
    pmt.wPmtPid = 0x1ABC;
    pmt.wProgramNumber = 0x1234;
    pmt.wPcrPid = 0x201;
    pmt.nVersion = 3;
    pmt.ca[pmt.nCaCount++] = CaEntry{0x0B00, 0x203};
    pmt.ca[pmt.nCaCount++] = CaEntry{0x1800, 0x1FFE};
    const std::vector<remuxtest::PmtEs> streams = {{0x02, 0x201}, {0x04, 0x202}, {0x06, 0x1FF0}};
    for (const auto& s : streams) pmt.streams[pmt.nStreamCount++] = PmtStream{s.type, s.pid, 0};
    const int packets = r.engine().BuildPmt(&pmt);
    ASSERT_EQ(packets, 1);
    EXPECT_EQ(remuxtest::PidOf(r.engine().PacketCell(0)), 0x1ABC);
    const std::vector<Bytes> sections = remuxtest::SectionsOf(Cells(r.engine(), packets));
    ASSERT_EQ(psitest::BitwiseCrc32Mpeg2(sections.at(0)), 0u);
    const remuxtest::Pmt d = remuxtest::DecodePmt(0x1234, 0x1ABC, sections);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.version, 3);
    EXPECT_EQ(d.pcrPid, 0x201);
    // The filter acts on the stream list alone: the PCR PID and the CA entries are expected to be
    // the same in both runs.
    EXPECT_EQ(d.ca, (std::vector<std::pair<uint16_t, uint16_t>>{{0x0B00, 0x203}, {0x1800, 0x1FFE}}));
    std::vector<remuxtest::PmtEs> expected = streams;
    // Index 1 is the stream 0x202, so this line depends on the order of the list above.
    if (withFilter) expected.erase(expected.begin() + 1);
    EXPECT_EQ(d.streams, expected);
  }
}

TEST(SectionBuildersTest, BuildSdtGivesTheServiceIdsAndNamesWithTheFixedValues) {
  RemuxEngine r(188);
  SdtTable sdt{};
  sdt.wTransportStreamId = 0x0102;
  sdt.wOriginalNetworkId = 0x0304;
  sdt.nVersion = 12;
  // The IDs are not in numeric order and have to come back in the order stored. The last service
  // has the highest 16-bit ID and an empty name, and still needs its service descriptor.
  const std::vector<std::pair<uint16_t, std::string>> services = {{7, "Alpha"}, {3, "Beta news"}, {0xFFFF, ""}};
  for (const auto& s : services) {
    SdtService& e = sdt.services[sdt.nCount++];
    e.wServiceId = s.first;
    e.nServiceType = 0x19;  // stored values that are not emitted
    e.nRunningStatus = 1;
    e.nFreeCaMode = 1;
    snprintf(e.serviceName, sizeof e.serviceName, "%s", s.second.c_str());
    snprintf(e.providerName, sizeof e.providerName, "%s", "Provider");
  }
  std::vector<BYTE> out(CTsProgramEngine::kSdtStoreBytes);
  const int total = r.engine().BuildSdt(&sdt, out.data());
  const std::vector<Bytes> sections = SplitSections(out.data(), total);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(static_cast<int>(sections[0].size()), total);
  EXPECT_EQ(psitest::BitwiseCrc32Mpeg2(sections[0]), 0u);
  const dvbpsitest::Sdt d = dvbpsitest::DecodeSdt(sections);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.tsid, 0x0102);
  EXPECT_EQ(d.onid, 0x0304);
  EXPECT_EQ(d.version, 12);
  ASSERT_EQ(d.services.size(), services.size());
  for (size_t i = 0; i < services.size(); ++i) {
    const dvbpsitest::SdtService& s = d.services[i];
    EXPECT_EQ(s.id, services[i].first);
    EXPECT_EQ(s.name, dvbpsitest::Text(services[i].second));
    EXPECT_TRUE(s.hasServiceDescriptor);
    // The record said type 0x19, running status 1, scrambled and a provider name; the section says
    // type 1, status 4, not scrambled and an empty provider for each service.
    EXPECT_EQ(s.serviceType, 1);
    EXPECT_TRUE(s.provider.empty());
    EXPECT_TRUE(s.eitSchedule);
    EXPECT_TRUE(s.eitPresent);
    EXPECT_EQ(s.running, 4);
    EXPECT_FALSE(s.freeCa);
  }
}

// Sixty services of long names do not fit 1024 bytes: further sections
// carry the rest, and libdvbpsi puts them together again.
TEST(SectionBuildersTest, ALongSdtIsSplitOverSections) {
  RemuxEngine r(188);
  SdtTable sdt{};
  sdt.nVersion = 1;
  for (int i = 0; i < kSdtMaxServices; ++i) {
    SdtService& e = sdt.services[sdt.nCount++];
    e.wServiceId = static_cast<uint16_t>(1000 + i);
    snprintf(e.serviceName, sizeof e.serviceName, "%s%03d", std::string(120, 'n').c_str(), i);
  }
  std::vector<BYTE> out(CTsProgramEngine::kSdtStoreBytes);
  const int total = r.engine().BuildSdt(&sdt, out.data());
  const std::vector<Bytes> sections = SplitSections(out.data(), total);
  // A name of 123 characters, stored whole, makes an entry of at least 133 bytes, so sixty need at
  // least 7980. A section of 1024 bytes has 1009 left for entries after 11 header bytes and the
  // CRC, so seven sections cannot hold them.
  ASSERT_GE(sections.size(), 8u);
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_LE(sections[i].size(), 1024u);
    EXPECT_EQ(psitest::BitwiseCrc32Mpeg2(sections[i]), 0u);
    // Byte 6 is the section number, counted from 0, and byte 7 the last section number, the same
    // in each section. The decoder needs both to tell when the table is complete.
    EXPECT_EQ(sections[i][6], i);
    EXPECT_EQ(sections[i][7], sections.size() - 1);
  }
  const dvbpsitest::Sdt d = dvbpsitest::DecodeSdt(sections);
  ASSERT_TRUE(d.decoded);
  ASSERT_EQ(d.services.size(), static_cast<size_t>(kSdtMaxServices));
  for (int i = 0; i < kSdtMaxServices; ++i) EXPECT_EQ(d.services[i].id, 1000 + i);
}

// A PAT of sixty programs takes two sections of one packet each; BuildPat
// writes either into a PID-0 packet and keeps its header.
TEST(SectionBuildersTest, APatOfMoreThan42ProgramsTakesTwoSections) {
  RemuxEngine r(204);
  PatTable pat{};
  pat.nCount = 0;
  std::vector<std::pair<uint16_t, uint16_t>> expected;
  for (int i = 0; i < kPatMaxEntries; ++i) {
    // Numbers start at 1 because program number 0 in a PAT marks the network PID, not a program.
    pat.entries[pat.nCount++] = PatEntry{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x100 + i)};
    expected.emplace_back(i + 1, 0x100 + i);
  }
  uint8_t cc = 6;
  Bytes packet = psitest::Packetize(0, remuxtest::PatSection(), &cc)[0];
  packet.resize(204, 0x5A);
  std::vector<Bytes> sections;
  // With 8 header bytes and the CRC, 42 entries of 4 bytes make 180 of the 183 bytes available; a
  // 43rd would need 184. Sixty therefore split into 42 and 18. BuildPat writes in place and
  // returns the number of sections, so each round starts from a new copy of the packet.
  for (int s = 0; s < 2; ++s) {
    Bytes p = packet;
    ASSERT_EQ(r.engine().BuildPat(p.data(), &pat, s), 2);
    // The six bytes are the packet header with its counter, the pointer field and the table ID.
    EXPECT_TRUE(std::equal(packet.begin(), packet.begin() + 6, p.begin()));
    EXPECT_TRUE(std::equal(packet.begin() + 188, packet.end(), p.begin() + 188));
    sections.push_back(remuxtest::SectionsOf({p.data()}).at(0));
    EXPECT_EQ(psitest::BitwiseCrc32Mpeg2(sections.back()), 0u);
  }
  const dvbpsitest::Pat d = dvbpsitest::DecodePat(sections);
  ASSERT_TRUE(d.decoded);
  // The test gives pat no transport stream ID; the expected one is that of the section already in
  // the packet.
  EXPECT_EQ(d.tsid, remuxtest::kTsid);
  EXPECT_EQ(d.programs, expected);
}

TEST(SectionBuildersTest, PacketizeSectionTakes1012BytesInSixPacketsAndRefuses1013) {
  for (int length : {188, 204}) {
    SCOPED_TRACE(length);
    RemuxEngine r(length);
    Bytes section(1013);
    // The pattern repeats only after 256 bytes, so a byte skipped or doubled where one packet ends
    // and the next begins shows in the comparison.
    for (size_t i = 0; i < section.size(); ++i) section[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(r.engine().PacketizeSection(section.data(), 1013, 0x123), -1);
    section.resize(1012);
    // Five packets would hold 183 + 4 x 184 = 919 bytes; six hold 1103, which leaves 91 bytes of
    // stuffing.
    ASSERT_EQ(r.engine().PacketizeSection(section.data(), 1012, 0x123), 6);
    Bytes payload;
    // The first counter value is not fixed by the test, just that each packet goes one further,
    // modulo 16.
    int counter = -1;
    for (int n = 0; n < 6; ++n) {
      const uint8_t* p = r.engine().PacketCell(n);
      EXPECT_EQ(p[0], 0x47);
      EXPECT_EQ(remuxtest::PidOf(p), 0x123);
      EXPECT_EQ((p[1] & 0x40) != 0, n == 0) << "unit start on the first packet only";
      EXPECT_EQ(p[3] & 0xF0, 0x10);
      if (counter >= 0) {
        EXPECT_EQ(p[3] & 0x0F, (counter + 1) & 0x0F);
      }
      counter = p[3] & 0x0F;
      if (n == 0) {
        EXPECT_EQ(p[4], 0) << "pointer field";
      }
      payload.insert(payload.end(), p + (n == 0 ? 5 : 4), p + 188);
      for (int k = 188; k < length; ++k) EXPECT_EQ(p[k], 0xFF);
    }
    EXPECT_TRUE(std::equal(section.begin(), section.end(), payload.begin()));
    for (size_t i = section.size(); i < payload.size(); ++i) EXPECT_EQ(payload[i], 0xFF) << "stuffing";
    // The counter runs on across calls.
    ASSERT_EQ(r.engine().PacketizeSection(section.data(), 10, 0x123), 1);
    EXPECT_EQ(r.engine().PacketCell(0)[3] & 0x0F, (counter + 1) & 0x0F);
  }
}

// A packet of PID 0x100 with a PCR (adaptation field of 7 bytes).
Bytes PcrPacket(uint64_t pcr, uint8_t flags = 0x10, uint16_t pid = 0x100) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = 0x10;
  remuxtest::WritePcrField(p.data(), pcr, flags);
  return p;
}

// Inverse of WritePcrField: a 33-bit base in units of 300 ticks and a 9-bit extension. PCR 1000 is
// base 3 and extension 100, stored as p[9] = 1, p[10] = 0xFE and p[11] = 100, and read back as 3 x
// 300 + 100.
uint64_t PcrOf(const Bytes& p) {
  const uint64_t base = (uint64_t(p[6]) << 25) | (uint64_t(p[7]) << 17) | (uint64_t(p[8]) << 9) |
                        (uint64_t(p[9]) << 1) | (p[10] >> 7);
  return base * 300 + (((p[10] & 1) << 8) | p[11]);
}

TEST(SectionBuildersTest, RestampPcrMovesEveryPcrButTheFirstBackByTheOffset) {
  struct Case {
    int length;
    uint64_t offset;
  };
  // Both offsets are multiples of 300 (26664 x 300 and 28933 x 300), so a restamp changes the base
  // and leaves the extension as it was.
  for (const Case& c : {Case{188, 7999200}, Case{204, 8679900}}) {
    SCOPED_TRACE(c.length);
    RemuxEngine r(c.length);
    EXPECT_EQ(CTsProgramEngine::RestampOffset(c.length), c.offset);
    // Values that use the top base bit and the top extension bit.
    const uint64_t pcrs[] = {27000000ull * 3600 + 299, (1ull << 32) * 300 + 256, 27000000ull * 7200 + 1};
    for (size_t i = 0; i < 3; ++i) {
      Bytes p = PcrPacket(pcrs[i]);
      const Bytes before = p;
      // The return value 1 means that the packet held a usable PCR of the PID, not that it was
      // moved: the first one passes unchanged and gives 1 too.
      ASSERT_EQ(r.engine().RestampPcr(p.data(), 0x100, i), 1);
      EXPECT_EQ(PcrOf(p), i == 0 ? pcrs[i] : pcrs[i] - c.offset);
      EXPECT_EQ(p[10] & 0x7E, 0x7E) << "reserved bits kept";
      EXPECT_TRUE(std::equal(before.begin() + 12, before.end(), p.begin() + 12));
    }
    // Packets without a usable PCR of the PID are left alone.
    const Bytes refused[] = {PcrPacket(1000, 0x10, 0x101), PcrPacket(1000, 0x90), PcrPacket(1000, 0x00),
                             [] {
                               Bytes p = PcrPacket(1000);
                               p[3] = 0x10;  // no adaptation field
                               return p;
                             }(),
                             [] {
                               Bytes p = PcrPacket(1000);
                               p[4] = 0;
                               return p;
                             }()};
    // Each packet misses one condition: another PID, the discontinuity bit (0x80) set, no PCR
    // flag, no adaptation field announced, or one of length 0. Bytes 6 to 11 still look like a PCR
    // in all five, so acting on them would change the packet.
    for (const Bytes& packet : refused) {
      Bytes p = packet;
      EXPECT_EQ(r.engine().RestampPcr(p.data(), 0x100, 0), 0);
      EXPECT_EQ(p, packet);
    }
  }
}

// A PCR below the offset goes back across the 27 MHz clock's wrap at
// 2^33 x 300 instead of below zero; at and above the offset it is a plain
// subtraction, up to the clock's last value.
TEST(SectionBuildersTest, RestampPcrBelowTheOffsetWrapsAtTheClockWrap) {
  constexpr uint64_t kWrap = (1ull << 33) * 300;
  for (const int length : {188, 204}) {
    SCOPED_TRACE(length);
    // For 188 bytes, PCR 300 is base 1, which becomes 1 - 26664 + 2^33 = 8589907929; times 300
    // that is kWrap - offset + 300.
    const uint64_t offset = CTsProgramEngine::RestampOffset(length);
    struct Case {
      const char* what;
      uint64_t pcr;
      uint64_t restamped;
    };
    // In this order: every result but the last is non-zero, so each PCR
    // after the first is moved.
    const Case cases[] = {
        {"one below the offset", offset - 1, kWrap - 1},
        {"the smallest PCR after zero", 1, kWrap - offset + 1},
        {"an extension just below 300", 299, kWrap - offset + 299},
        {"a base of 1", 300, kWrap - offset + 300},
        {"the clock's last value", kWrap - 1, kWrap - 1 - offset},
        {"one above the offset", offset + 1, 1},
        {"the offset itself", offset, 0},
    };
    RemuxEngine r(length);
    // The first PCR passes unmoved, so this one is spent before the table; otherwise the first
    // case would come back as it went in.
    Bytes first = PcrPacket(27000000ull * 10);
    ASSERT_EQ(r.engine().RestampPcr(first.data(), 0x100, 0), 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Bytes p = PcrPacket(c.pcr);
      const Bytes before = p;
      ASSERT_EQ(r.engine().RestampPcr(p.data(), 0x100, 1), 1);
      EXPECT_EQ(PcrOf(p), c.restamped);
      EXPECT_LT(PcrOf(p), kWrap);
      // PcrOf alone would not notice this: base 5 with extension 310 reads as 1810, the same as
      // base 6 with extension 10.
      EXPECT_LT(((p[10] & 1) << 8) | p[11], 300) << "the extension stays below 300";
      EXPECT_EQ(p[10] & 0x7E, 0x7E) << "reserved bits kept";
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 6, p.begin())) << "header and flags kept";
      EXPECT_TRUE(std::equal(before.begin() + 12, before.end(), p.begin() + 12));
    }
  }
}

}  // namespace
