// The NIT record through a run of changes (growing, shrinking, a new
// version, the same version again, entries whose service lists shrink,
// streams without a delivery descriptor, a table too long to hold, the
// engine clearing its record): after every step the whole 2,092,676-byte
// record must be byte for byte what a plain build gives, one that zeroes a
// whole table, builds every entry from zero and compares and copies whole
// entries and the whole record, kept here as the reference.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/ts/PsiSectionFilter.h"
#include "tests/sdk/ts/common/PsiSections.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- The table as the test writes it -----------------------------------------

struct StreamSpec {
  uint16_t tsid;
  bool cable;     // with a cable delivery descriptor (else the stream is not kept)
  int services;   // in one service list descriptor (more than 60 keeps 60)
  uint32_t seed;  // varies the frequency and the service ids
};

struct TableSpec {
  uint16_t networkId;
  uint8_t version;
  std::string name;  // network name descriptor; empty: none
  std::vector<StreamSpec> streams;
  size_t perSection;  // streams per section
};

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

Bytes StreamBytes(const StreamSpec& st) {
  Bytes descriptors;
  if (st.cable) {
    // Frequency 0300.ssss MHz as BCD, 64-QAM, 6.8750 Msymbol/s.
    const uint32_t f = st.seed % 10000;
    descriptors.insert(descriptors.end(),
                       {0x44, 11, 0x03, 0x00, static_cast<uint8_t>(((f / 1000) << 4) | ((f / 100) % 10)),
                        static_cast<uint8_t>((((f / 10) % 10) << 4) | (f % 10)), 0xFF, 0xF2, 0x03, 0x00, 0x68, 0x75,
                        0x0F});
  }
  // Up to 84 services fit one descriptor (255 bytes); the rest go in a second.
  for (int done = 0; done < st.services;) {
    const int n = std::min(st.services - done, 84);
    descriptors.push_back(0x41);
    descriptors.push_back(static_cast<uint8_t>(3 * n));
    for (int k = 0; k < n; ++k) {
      Put16(descriptors, (st.seed * 7 + static_cast<unsigned>(done + k) + 1) & 0xFFFF);
      descriptors.push_back(static_cast<uint8_t>(1 + (st.seed + static_cast<unsigned>(done + k)) % 25));
    }
    done += n;
  }
  Bytes out;
  Put16(out, st.tsid);
  Put16(out, 0x2000);
  Put16(out, 0xF000u | static_cast<unsigned>(descriptors.size()));
  out.insert(out.end(), descriptors.begin(), descriptors.end());
  return out;
}

// The streams in order, as many to a section as fit its 1,024 bytes (and at
// most perSection); the network name in the first section.
std::vector<Bytes> Sections(const TableSpec& t) {
  const size_t per = t.perSection == 0 ? 1 : t.perSection;
  std::vector<std::vector<Bytes>> loops(1);
  size_t loopBytes = 0;
  for (const StreamSpec& st : t.streams) {
    Bytes b = StreamBytes(st);
    const size_t room = 1024 - 12 - 2 - 128 - 4;  // header, name, lengths, CRC
    if (!loops.back().empty() && (loops.back().size() >= per || loopBytes + b.size() > room)) {
      loops.emplace_back();
      loopBytes = 0;
    }
    loopBytes += b.size();
    loops.back().push_back(std::move(b));
  }
  std::vector<Bytes> out;
  for (size_t n = 0; n < loops.size(); ++n) {
    Bytes s = psitest::SectionHeader(0x40, t.networkId, t.version, static_cast<uint8_t>(n),
                                     static_cast<uint8_t>(loops.size() - 1));
    Bytes network;
    if (!t.name.empty() && n == 0) {
      network.push_back(0x40);
      network.push_back(static_cast<uint8_t>(t.name.size()));
      network.insert(network.end(), t.name.begin(), t.name.end());
    }
    Put16(s, 0xF000u | static_cast<unsigned>(network.size()));
    s.insert(s.end(), network.begin(), network.end());
    Bytes loop;
    for (const Bytes& b : loops[n]) loop.insert(loop.end(), b.begin(), b.end());
    Put16(s, 0xF000u | static_cast<unsigned>(loop.size()));
    s.insert(s.end(), loop.begin(), loop.end());
    out.push_back(psitest::FinishSection(s));
  }
  return out;
}

// ---- The reference: whole-table build, whole compare, whole copy ------------

uint32_t Read16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t Read12(const uint8_t* p) { return static_cast<uint32_t>((p[0] & 0x0F) << 8 | p[1]); }

uint32_t Bcd(const uint8_t* p, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v * 10 + ((i % 2 == 0) ? (p[i / 2] >> 4) : (p[i / 2] & 0x0F));
  return v;
}
uint8_t BcdDigit(const uint8_t* p, int i) { return (i % 2 == 0) ? (p[i / 2] >> 4) : (p[i / 2] & 0x0F); }

// -1 when more than 128 streams would be kept.
int ReferenceSection(NitTable* t, const uint8_t* s) {
  t->wNetworkId = static_cast<uint16_t>(Read16(s + 3));
  t->nVersion = static_cast<uint8_t>((s[5] >> 1) & 0x1F);
  const size_t end = 3 + Read12(s + 1) - 4;
  const size_t networkEnd = 10 + Read12(s + 8);
  const size_t descriptorsEnd = std::min(networkEnd, end);
  if (12 <= descriptorsEnd && s[10] == 0x40 && 12 + size_t{s[11]} <= descriptorsEnd) {
    std::memset(t->networkName, 0, sizeof t->networkName);
    std::memcpy(t->networkName, s + 12, std::min<size_t>(s[11], sizeof t->networkName));
  }
  if (networkEnd + 2 > end) return 1;
  const size_t streamsEnd = std::min<size_t>(networkEnd + 2 + Read12(s + networkEnd), end);
  auto e = std::make_unique<NitTransportStream>();
  for (size_t pos = networkEnd + 2; pos + 6 <= streamsEnd;) {
    const size_t loopEnd = pos + 6 + Read12(s + pos + 4);
    if (loopEnd > streamsEnd) break;
    std::memset(e.get(), 0, sizeof *e);
    e->wTransportStreamId = static_cast<uint16_t>(Read16(s + pos));
    e->wOriginalNetworkId = static_cast<uint16_t>(Read16(s + pos + 2));
    for (size_t d = pos + 6; d + 2 <= loopEnd;) {
      const uint8_t tag = s[d];
      const size_t len = s[d + 1];
      if (d + 2 + len > loopEnd) break;
      const uint8_t* p = s + d + 2;
      if (tag == 0x44 && len >= 11) {
        e->dwFrequency = Bcd(p, 7) + (BcdDigit(p, 7) > 4 ? 1 : 0);
        e->wFecOuter = p[5] & 0x0F;
        e->dwModulation = (p[6] >= 1 && p[6] <= 5) ? p[6] : 3;
        e->dwSymbolRate = Bcd(p + 7, 6) + (BcdDigit(p + 7, 6) > 4 ? 1 : 0);
        e->wFecInner = p[10] & 0x0F;
      }
      if (tag == 0x41) {
        for (size_t at = 0; at + 3 <= len && e->dwServiceCount < 60; at += 3) {
          NitService& service = e->services[e->dwServiceCount++];
          service.dwServiceId = Read16(p + at);
          service.wServiceType = p[at + 2];
        }
      }
      d += 2 + len;
    }
    if (e->dwFrequency != 0) {
      if (t->nTransportStreamCount >= 128) return -1;
      std::memcpy(&t->transportStreams[t->nTransportStreamCount++], e.get(), sizeof *e);
    }
    pos = loopEnd;
  }
  return 1;
}

// What ParseNit gives for the last section of a whole table: 1 and the
// record replaced whole when the build differs, 0 when it is the same, -1
// and the record untouched when the table does not fit.
int ReferenceParse(NitTable* record, const std::vector<Bytes>& sections) {
  auto built = std::make_unique<NitTable>();
  std::memset(built.get(), 0, sizeof *built);
  built->wNetworkId = 0xFFFF;
  built->nVersion = 0xFF;
  for (const Bytes& s : sections) {
    if (ReferenceSection(built.get(), s.data()) != 1) return -1;
  }
  if (std::memcmp(built.get(), record, offsetof(NitTable, transportStreams)) == 0 &&
      std::memcmp(built->transportStreams, record->transportStreams,
                  sizeof(NitTransportStream) * built->nTransportStreamCount) == 0) {
    return 0;
  }
  std::memcpy(record, built.get(), sizeof *record);
  return 1;
}

void ClearToUnknown(NitTable* t) {
  std::memset(t, 0, sizeof *t);
  t->wNetworkId = 0xFFFF;
  t->nVersion = 0xFF;
}

// ---- The cases -----------------------------------------------------------------

std::vector<StreamSpec> Streams(int count, int services, uint32_t seed, uint16_t firstTsid = 1) {
  std::vector<StreamSpec> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({static_cast<uint16_t>(firstTsid + i), true, services, seed + static_cast<uint32_t>(i)});
  }
  return out;
}

// One step: a whole table given section by section, or the engine clearing
// its record (`clear`)
// and its lists.
struct Step {
  TableSpec table;
  bool clear = false;
};

Step Table(uint16_t net, uint8_t version, std::vector<StreamSpec> streams, size_t per = 20, std::string name = "Net") {
  Step s;
  s.table = {net, version, std::move(name), std::move(streams), per};
  return s;
}
Step Clear() {
  Step s;
  s.clear = true;
  return s;
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

std::vector<StreamSpec> Mixed(uint32_t seed) {
  // Service counts going up and down across the entries, and streams with
  // long service lists but no delivery descriptor between them.
  std::vector<StreamSpec> out;
  for (int i = 0; i < 24; ++i) {
    const bool cable = i % 5 != 2;
    out.push_back({static_cast<uint16_t>(100 + i), cable, (i * 17 + static_cast<int>(seed)) % 70,
                   seed * 31 + static_cast<uint32_t>(i)});
  }
  return out;
}

std::vector<Sequence> Sequences() {
  std::vector<StreamSpec> big = Streams(128, 60, 1);
  std::vector<StreamSpec> tooBig = Streams(129, 2, 9);
  std::vector<StreamSpec> shrinkServices = Streams(10, 60, 3);
  for (StreamSpec& s : shrinkServices) s.services = 5;
  std::vector<StreamSpec> uncabled = Streams(6, 60, 4);
  for (size_t i = 0; i < uncabled.size(); i += 2) uncabled[i].cable = false;
  // The same record from other bytes: a stream that is not kept added.
  std::vector<StreamSpec> sameWithUnkept = Streams(12, 9, 2);
  sameWithUnkept.push_back({0x777, false, 3, 8});
  return {
      {"Growing",
       {Table(1, 0, Streams(1, 2, 1)), Table(1, 1, Streams(5, 10, 2)), Table(1, 2, Streams(40, 60, 3)),
        Table(1, 3, big, 40)}},
      {"Shrinking",
       {Table(2, 0, big, 40), Table(2, 1, Streams(3, 1, 5)), Table(2, 2, {}), Table(2, 3, {}, 1, ""),
        Table(2, 4, Streams(1, 60, 6))}},
      {"ServiceListsShrinkInPlace", {Table(3, 0, Streams(10, 60, 3)), Table(3, 1, shrinkServices), Table(3, 2, Streams(10, 0, 3))}},
      {"SameVersionAgain",
       {Table(4, 7, Streams(12, 9, 2)), Table(4, 7, Streams(12, 9, 2)), Table(4, 7, sameWithUnkept),
        Table(4, 8, Streams(12, 9, 2)), Table(4, 8, Streams(12, 9, 2)), Table(4, 8, Streams(12, 9, 5)),
        Table(4, 8, Streams(12, 9, 5), 5)}},
      {"NewVersionSameShape", {Table(5, 0, Streams(20, 30, 1)), Table(5, 1, Streams(20, 30, 2)), Table(5, 2, Streams(20, 30, 2))}},
      {"OtherNetworkAndName",
       {Table(6, 0, Streams(4, 4, 1), 20, std::string(128, 'L')), Table(7, 0, Streams(4, 4, 1), 20, "S"),
        Table(7, 1, Streams(4, 4, 1), 20, "")}},
      {"StreamsWithoutDelivery", {Table(8, 0, Streams(6, 60, 4)), Table(8, 1, uncabled), Table(8, 2, Streams(3, 7, 4))}},
      {"MixedEntries", {Table(9, 0, Mixed(1), 7), Table(9, 1, Mixed(2), 5), Table(9, 2, Mixed(3), 24), Table(9, 3, Mixed(1), 7)}},
      {"TooLongLeavesTheRecord", {Table(10, 0, Streams(50, 60, 1)), Table(10, 1, tooBig, 40), Table(10, 2, Streams(2, 3, 1))}},
      {"EngineClearsItsRecord",
       {Table(11, 0, Streams(30, 60, 1)), Clear(), Table(11, 0, Streams(30, 60, 1)), Clear(), Table(11, 1, Streams(2, 2, 1))}},
  };
}

class NitRecordChanges : public ::testing::TestWithParam<Sequence> {};

TEST_P(NitRecordChanges, WholeRecordEqualsTheWholeCopyBuild) {
  auto filter = std::make_unique<CPsiSectionFilter>();
  auto record = std::make_unique<NitTable>();
  auto reference = std::make_unique<NitTable>();
  ClearToUnknown(record.get());
  ClearToUnknown(reference.get());
  std::vector<Bytes> previous;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    if (step.clear) {
      // The engine starting its analysis again: lists and records cleared.
      filter->FreeSectionLists();
      previous.clear();
      ClearToUnknown(record.get());
      ClearToUnknown(reference.get());
      continue;
    }
    const std::vector<Bytes> sections = Sections(step.table);
    ASSERT_LE(sections.size(), 256u);
    if (sections == previous) {
      // The table sent again: each section is refused as held already.
      for (const Bytes& s : sections) EXPECT_EQ(filter->ParseNit(record.get(), s.data()), -1);
    } else {
      int result = 0;
      for (size_t i = 0; i < sections.size(); ++i) {
        result = filter->ParseNit(record.get(), sections[i].data());
        if (i + 1 < sections.size()) {
          ASSERT_EQ(result, 0) << "section " << i;
        }
      }
      EXPECT_EQ(result, ReferenceParse(reference.get(), sections));
    }
    previous = sections;
    ASSERT_EQ(0, std::memcmp(record.get(), reference.get(), sizeof(NitTable)))
        << "record differs from byte " << [&] {
             const auto* a = reinterpret_cast<const uint8_t*>(record.get());
             const auto* b = reinterpret_cast<const uint8_t*>(reference.get());
             size_t at = 0;
             while (at < sizeof(NitTable) && a[at] == b[at]) ++at;
             return at;
           }();
  }
}

INSTANTIATE_TEST_SUITE_P(Nit, NitRecordChanges, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// A record the filter did not write last may hold anything: the first change
// writes it whole, and later changes keep it exact. The filter wrote another
// record before, with fewer or with more streams than the next table keeps.
TEST(NitRecordHandover, ARecordFullOfOtherBytesIsWrittenWhole) {
  for (int before : {2, 40}) {
    SCOPED_TRACE("the other record of " + std::to_string(before) + " streams");
    auto filter = std::make_unique<CPsiSectionFilter>();
    auto first = std::make_unique<NitTable>();
    auto second = std::make_unique<NitTable>();
    auto reference = std::make_unique<NitTable>();
    ClearToUnknown(first.get());
    for (const Bytes& s : Sections({12, 0, "A", Streams(before, 60, 1), 20})) filter->ParseNit(first.get(), s.data());

    std::memset(second.get(), 0x5A, sizeof *second);
    std::memset(reference.get(), 0x5A, sizeof *reference);
    // A table that ends on a stream that is not kept, its service list read
    // into the entry after the last.
    std::vector<StreamSpec> endsUnkept = Streams(3, 2, 2);
    endsUnkept.push_back({0x555, false, 60, 7});
    const TableSpec tables[] = {{12, 1, "B", endsUnkept, 20}, {12, 2, "C", Streams(2, 1, 3), 20},
                                {12, 3, "D", Streams(60, 60, 4), 20}, {12, 4, "E", Streams(1, 0, 5), 20}};
    for (const TableSpec& t : tables) {
      const std::vector<Bytes> sections = Sections(t);
      int result = 0;
      for (const Bytes& s : sections) result = filter->ParseNit(second.get(), s.data());
      EXPECT_EQ(result, ReferenceParse(reference.get(), sections));
      ASSERT_EQ(0, std::memcmp(second.get(), reference.get(), sizeof(NitTable))) << "version " << int{t.version};
    }
  }
}

}  // namespace
