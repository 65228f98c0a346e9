// ParseCat and ParseEit against libdvbpsi: generated sections with CA and
// short event descriptors the test writes, the version and store rules, the
// limits and the result codes.
#include <cstring>
#include <functional>
#include <string>

#include "tests/sdk/ts/psi_pmt/PmtTestSupport.h"

extern "C" {
#include <dvbpsi/dr_4d.h>
}

using namespace pmttest;

namespace {

// ---- CAT ------------------------------------------------------------------

Bytes GenerateCat(uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& ca, bool privateFirst) {
  // Descriptors go out in the order they are added here. With three CA entries and privateFirst
  // set, that is private, CA, private, CA, CA, so a parser that stops at the first foreign tag
  // would lose entries.
  DvbpsiHandle h;
  dvbpsi_cat_t* cat = dvbpsi_cat_new(version, true);
  uint8_t privateData[3] = {1, 2, 3};
  if (privateFirst) dvbpsi_cat_descriptor_add(cat, 0x0F, 3, privateData);
  for (size_t i = 0; i < ca.size(); ++i) {
    Bytes payload = CaDescriptorPayload(ca[i].first, ca[i].second);
    dvbpsi_cat_descriptor_add(cat, 0x09, 4, payload.data());
    if (i == 0) dvbpsi_cat_descriptor_add(cat, 0x0F, 3, privateData);  // a private descriptor between CA ones
  }
  // The section has to be generated before the table is deleted, because the generator reads the
  // descriptors from it.
  Bytes section = TakeSection(dvbpsi_cat_sections_generate(h.p, cat));
  dvbpsi_cat_delete(cat);
  return section;
}

// Gives the reference reading of a CAT. If libdvbpsi never completes a table, the callback does
// not run: the list stays empty and the version stays 0xFF, which the size check in the calling
// test turns into a failure.
std::vector<CaEntry> DecodeCat(const Bytes& section, uint8_t* version) {
  struct Out {
    std::vector<CaEntry> ca;
    uint8_t version = 0xFF;
  } out;
  DvbpsiHandle h;
  // libdvbpsi takes a plain C function pointer, so the lambda captures nothing and reaches its
  // results through the data pointer.
  auto callback = [](void* data, dvbpsi_cat_t* cat) {
    auto* o = static_cast<Out*>(data);
    o->version = cat->i_version;
    CollectCa(cat->p_first_descriptor, &o->ca);
    // The callback owns the table it is handed, so the entries are copied out first and the table
    // is freed here.
    dvbpsi_cat_delete(cat);
  };
  dvbpsi_cat_attach(h.p, callback, &out);
  // The section is pushed on PID 1, the PID reserved for the CAT. The decoder has to be attached
  // before this and stay attached until the push returns, since the callback writes into the local
  // out.
  PushSection(h.p, 0x0001, section);
  dvbpsi_cat_detach(h.p);
  *version = out.version;
  return out.ca;
}

CatTable FreshCat() {
  CatTable r;
  std::memset(&r, 0, sizeof r);
  // A version number has five bits, 0 to 31, so 0xFF matches no section and the first one counts
  // as new.
  r.nVersion = 0xFF;
  return r;
}

TEST(ParseCat, MatchesLibdvbpsiAndKeepsTwenty) {
  struct Case {
    const char* name;
    size_t entries;
    bool privateFirst;
  };
  for (const Case& c : {Case{"three behind a private descriptor", 3, true}, Case{"one", 1, false},
                        Case{"twenty-five keep twenty", 25, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint16_t, uint16_t>> ca;
    // Each entry gets its own system id and PID (entry 24 is 0x0B18 with 0x1018), so a skipped,
    // swapped or repeated entry shows up in the comparison.
    for (size_t i = 0; i < c.entries; ++i) ca.emplace_back(static_cast<uint16_t>(0x0B00 + i), static_cast<uint16_t>(0x1000 + i));
    const Bytes section = GenerateCat(6, ca, c.privateFirst);
    ASSERT_FALSE(section.empty());
    uint8_t refVersion = 0;
    const auto ref = DecodeCat(section, &refVersion);
    // The reference must list every generated entry, also those past the record's limit. Otherwise
    // a section that was cut short could pass as correct limiting.
    ASSERT_EQ(ref.size(), c.entries);
    auto filter = NewFilter();
    CatTable record = FreshCat();
    ASSERT_EQ(filter->ParseCat(&record, section.data()), 1);
    EXPECT_EQ(record.nVersion, refVersion);
    // The limit drops entries from the end: with 25 generated, the first 20 are compared in order
    // and the count must be 20, not 25.
    const size_t kept = std::min<size_t>(c.entries, kCatMaxEntries);
    ASSERT_EQ(record.nCount, kept);
    for (size_t i = 0; i < kept; ++i) {
      EXPECT_EQ(record.entries[i].wCaSystemId, ref[i].wCaSystemId);
      EXPECT_EQ(record.entries[i].wCaPid, ref[i].wCaPid);
    }
  }
}

TEST(ParseCat, VersionRule) {
  auto filter = NewFilter();
  CatTable record = FreshCat();
  const Bytes v1 = GenerateCat(1, {{0x0100, 0x0200}}, false);
  ASSERT_EQ(filter->ParseCat(&record, v1.data()), 1);
  const Bytes v1changed = GenerateCat(1, {{0x0100, 0x0200}, {0x0101, 0x0201}}, false);
  // Different bytes under a version the record already has are not taken: the result is 0 and the
  // second CA entry stays out until version 2 brings it.
  EXPECT_EQ(filter->ParseCat(&record, v1changed.data()), 0);
  EXPECT_EQ(record.nCount, 1);
  const Bytes v2 = GenerateCat(2, {{0x0100, 0x0200}, {0x0101, 0x0201}}, false);
  EXPECT_EQ(filter->ParseCat(&record, v2.data()), 1);
  EXPECT_EQ(record.nCount, 2);
  EXPECT_EQ(record.nVersion, 2);
}

TEST(ParseCat, ResultCodesInOrder) {
  // Cases with two faults pin down the order of the checks. Length (-4) comes before table id
  // (-5), then the syntax indicator (-6), then the current flag (-7), and a missing record (-2) is
  // reported only after these.
  struct Case {
    const char* name;
    // Changes the finished section in place, and the CRC is not computed again. The length cases
    // rewrite the low 12 bits of bytes 1 and 2, which count what follows them: 4 + 3 gives a total
    // of 7, and 0x3FE + 3 gives 1025.
    std::function<void(Bytes&)> spoil;
    bool nullRecord;
    int expected;
  };
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, false, 1},
      {"total 7", [](Bytes& s) { s[1] = 0xB0; s[2] = 4; }, false, -4},
      {"total 1025, table id 0x02", [](Bytes& s) { s[1] = 0xB3; s[2] = 0xFE; s[0] = 2; }, false, -4},
      {"table id 0x02", [](Bytes& s) { s[0] = 0x02; }, false, -5},
      {"table id 0x02, no syntax indicator", [](Bytes& s) { s[0] = 0x02; s[1] &= 0x7F; }, false, -5},
      {"no syntax indicator", [](Bytes& s) { s[1] &= 0x7F; }, false, -6},
      {"no syntax indicator, not current, no record", [](Bytes& s) { s[1] &= 0x7F; s[5] &= 0xFE; }, true, -6},
      {"not current", [](Bytes& s) { s[5] &= 0xFE; }, false, -7},
      {"not current, no record", [](Bytes& s) { s[5] &= 0xFE; }, true, -7},
      {"no record", [](Bytes&) {}, true, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = GenerateCat(3, {{0x0100, 0x0200}}, false);
    c.spoil(s);
    // Pads the buffer beyond the largest claimed total, 1025, so that the claimed length stays
    // inside memory the test owns.
    s.resize(1100, 0xFF);
    // Each case gets a new filter. With a shared one, a section stored by an earlier case could
    // give 0 for unchanged instead of the code under test.
    auto filter = NewFilter();
    CatTable record = FreshCat();
    EXPECT_EQ(filter->ParseCat(c.nullRecord ? nullptr : &record, s.data()), c.expected);
  }
  auto filter = NewFilter();
  CatTable record = FreshCat();
  EXPECT_EQ(filter->ParseCat(&record, nullptr), -3);
}

// ---- EIT ------------------------------------------------------------------

constexpr uint16_t kService = 0x0101;

// Describes one event to broadcast. Times are packed BCD with two digits per byte: a startBcd of
// 0x123045 is 12:30:45, and a durationBcd of 0x014530 is 1 h 45 min 30 s. mjd is the Modified
// Julian Date of the start.
struct EventSpec {
  uint16_t id;
  uint16_t mjd;
  uint32_t startBcd;  // hhmmss
  uint32_t durationBcd;
  uint8_t running;
  bool freeCa;
  std::string name;  // bytes as broadcast
  std::string text;
  bool otherDescriptorFirst = false;
};

// Builds the descriptor payload without tag and length: three language letters, then name and
// text, each behind a one-byte length. The whole payload must fit a one-byte length too, so name
// and text together may have at most 250 bytes.
Bytes ShortEvent(const std::string& name, const std::string& text) {
  Bytes d = {'d', 'e', 'u', static_cast<uint8_t>(name.size())};
  d.insert(d.end(), name.begin(), name.end());
  d.push_back(static_cast<uint8_t>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

Bytes GenerateEit(uint8_t tableId, uint8_t version, uint8_t sectionNumber, const std::vector<EventSpec>& events,
                  uint16_t service = kService) {
  DvbpsiHandle h;
  dvbpsi_eit_t* eit = dvbpsi_eit_new(tableId, service, version, true, 0x0815, 0x0001, 1, tableId);
  for (const auto& e : events) {
    // The start time is a 40-bit field with the date in the upper 16 bits and the BCD time in the
    // lower 24. MJD 45218 (0xB0A2) at 12:30:45 becomes 0xB0A2123045.
    const uint64_t start = (static_cast<uint64_t>(e.mjd) << 24) | e.startBcd;
    dvbpsi_eit_event_t* ev = dvbpsi_eit_event_add(eit, e.id, start, e.durationBcd, e.running, e.freeCa, 0);
    uint8_t other[2] = {0x12, 0x34};
    // Puts a descriptor with another tag ahead of the short event, so the parser has to step over
    // it by its length.
    if (e.otherDescriptorFirst) dvbpsi_eit_event_descriptor_add(ev, 0x54, 2, other);
    Bytes d = ShortEvent(e.name, e.text);
    dvbpsi_eit_event_descriptor_add(ev, 0x4D, static_cast<uint8_t>(d.size()), d.data());
  }
  Bytes section = TakeSection(dvbpsi_eit_sections_generate(h.p, eit, tableId));
  dvbpsi_eit_delete(eit);
  // The section numbers are set by hand after generating, so that a test can send section 0 or 1
  // of a table on its own. This changes bytes under the CRC, so the old four CRC bytes are cut off
  // and the section is finished again. An empty section is left alone, as cutting four bytes from
  // it would underflow.
  if (!section.empty()) {
    section[6] = sectionNumber;
    section[7] = 1;
    section.resize(section.size() - 4);
    section = psitest::FinishSection(section);
  }
  return section;
}

// Holds the values as libdvbpsi reports them: start and duration are still packed BCD, and the
// strings are uncut. ExpectEventsMatch applies the record's own conversions and limits.
struct ReferenceEvent {
  uint16_t id;
  uint64_t start;
  uint32_t duration;
  uint8_t running;
  bool freeCa;
  std::string name, text, language;
};

struct ReferenceEit {
  bool decoded = false;
  uint16_t tsId = 0, onid = 0;
  uint8_t version = 0;
  std::vector<ReferenceEvent> events;
};

// Decodes one section with libdvbpsi. decoded stays false if no table comes out, which keeps a
// failed decode apart from a table without events.
ReferenceEit DecodeEit(const Bytes& section) {
  ReferenceEit ref;
  DvbpsiHandle h;
  auto onEit = [](void* data, dvbpsi_eit_t* eit) {
    auto* r = static_cast<ReferenceEit*>(data);
    r->decoded = true;
    r->tsId = eit->i_ts_id;
    r->onid = eit->i_network_id;
    r->version = eit->i_version;
    for (dvbpsi_eit_event_t* e = eit->p_first_event; e != nullptr; e = e->p_next) {
      ReferenceEvent ev{e->i_event_id, e->i_start_time, e->i_duration, e->i_running_status, e->b_free_ca, {}, {}, {}};
      for (dvbpsi_descriptor_t* d = e->p_first_descriptor; d != nullptr; d = d->p_next) {
        // A decoded descriptor fills language with three bytes, so a non-empty language means a
        // short event was already taken and later ones are ignored.
        if (d->i_tag != 0x4D || !ev.language.empty()) continue;
        const dvbpsi_short_event_dr_t* se = dvbpsi_DecodeShortEventDr(d);
        if (se == nullptr) continue;
        ev.language.assign(reinterpret_cast<const char*>(se->i_iso_639_code), 3);
        // The strings are copied by their length fields, as broadcast text has no terminating
        // zero. The copies also have to outlive the table, which is deleted at the end of this
        // callback.
        ev.name.assign(reinterpret_cast<const char*>(se->i_event_name), static_cast<size_t>(se->i_event_name_length));
        ev.text.assign(reinterpret_cast<const char*>(se->i_text), static_cast<size_t>(se->i_text_length));
      }
      r->events.push_back(ev);
    }
    dvbpsi_eit_delete(eit);
  };
  // The demux passes a single data pointer to onNew, but attaching an EIT decoder needs both the
  // callback and its target. This struct carries the two and must live until the demux is
  // detached.
  struct Ctx {
    ReferenceEit* ref;
    void (*cb)(void*, dvbpsi_eit_t*);
  } ctx{&ref, onEit};
  // Runs when the demux meets a table id and extension that have no decoder yet. Attaching one
  // here lets the same function serve any service and EIT table id.
  auto onNew = [](dvbpsi_t* handle, uint8_t tableId, uint16_t extension, void* data) {
    auto* c = static_cast<Ctx*>(data);
    dvbpsi_eit_attach(handle, tableId, extension, c->cb, c->ref);
  };
  dvbpsi_AttachDemux(h.p, onNew, &ctx);
  // The sections of the test claim to be one of two: the copy sent here
  // says it is the only one. libdvbpsi hands out an EIT once a section
  // closes the table that it has already seen, so it goes twice.
  Bytes single = section;
  single[6] = 0;
  single[7] = 0;
  // Byte 12 is the segment's last section number: eight header bytes, then two each for transport
  // stream id and original network id come before it. It has to agree with the section numbers set
  // to 0 above.
  single[12] = 0;
  single.resize(single.size() - 4);
  single = psitest::FinishSection(single);
  // The continuity counter lives outside the loop so that it runs on from the first copy to the
  // second. If it restarted, the decoder could see a break between them.
  uint8_t cc = 0;
  for (int copy = 0; copy < 2; ++copy)
    for (auto& packet : psitest::Packetize(0x0012, single, &cc)) dvbpsi_packet_push(h.p, packet.data());
  dvbpsi_DetachDemux(h.p);
  return ref;
}

// A name as the record keeps it: without a leading 0x13, at most n bytes.
std::string Kept(std::string s, size_t n) {
  // The marker goes before the cut, so it does not use up a place: 0x13 followed by 80 letters,
  // with n = 63, keeps 63 letters and not 62.
  if (!s.empty() && s[0] == '\x13') s.erase(0, 1);
  return s.substr(0, n);
}

// Turns one packed BCD byte into its number: 0x45 gives 4 * 10 + 5 = 45.
uint16_t Bcd(uint8_t b) { return static_cast<uint16_t>((b >> 4) * 10 + (b & 0x0F)); }

// The holder owns the record and the returned pointer is only borrowed. It is valid as long as the
// holder lives and is not passed in here again.
EitTable* FreshEit(std::unique_ptr<EitTable>& holder) {
  holder = std::make_unique<EitTable>();
  std::memset(holder.get(), 0, sizeof(EitTable));
  holder->wServiceId = kService;
  holder->nPresentFollowingVersion = 0xFF;
  // As with the present/following version, 0xFF lies outside the range 0 to 31, so the first
  // section of each schedule table counts as new.
  std::memset(holder->scheduleVersions, 0xFF, sizeof holder->scheduleVersions);
  return holder.get();
}

void ExpectEventsMatch(const EitEvent* events, int count, const ReferenceEit& ref) {
  // A failed ASSERT leaves only this helper, not the test that called it. It still keeps the loop
  // below from indexing past the reference events.
  ASSERT_TRUE(ref.decoded);
  ASSERT_EQ(static_cast<size_t>(count), ref.events.size());
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const EitEvent& e = events[i];
    const ReferenceEvent& r = ref.events[static_cast<size_t>(i)];
    EXPECT_EQ(e.wEventId, r.id);
    // The start time is kept as raw BCD while the duration is converted: 12:30:45 is stored as
    // 0x12, 0x30, 0x45, but a duration of 01:45:30 as 1, 45, 30. The date is not compared here, so
    // the tests check it against fixed values.
    EXPECT_EQ(e.wHour, (r.start >> 16) & 0xFF);
    EXPECT_EQ(e.wMinute, (r.start >> 8) & 0xFF);
    EXPECT_EQ(e.wSecond, r.start & 0xFF);
    EXPECT_EQ(e.wDurationHours, Bcd(static_cast<uint8_t>(r.duration >> 16)));
    EXPECT_EQ(e.wDurationMinutes, Bcd(static_cast<uint8_t>(r.duration >> 8)));
    EXPECT_EQ(e.wDurationSeconds, Bcd(static_cast<uint8_t>(r.duration)));
    EXPECT_EQ(e.nRunningStatus, r.running);
    EXPECT_EQ(e.nFreeCaMode, r.freeCa ? 1 : 0);
    EXPECT_EQ(std::string(e.language), r.language);
    EXPECT_EQ(std::string(e.eventName), Kept(r.name, 31));
    EXPECT_EQ(std::string(e.eventText), Kept(r.text, 63));
  }
}

// The first event has a leading 0x13 in its name and a foreign descriptor ahead of the short
// event. The second has a name and text that are both too long for the record, and the 0x13 sits
// in its text.
std::vector<EventSpec> TwoEvents() {
  return {{0x0A01, 45218, 0x123045, 0x014530, 4, false, "\x13News", "The day's news", true},
          {0x0A02, 59000, 0x235959, 0x000005, 1, true, std::string(40, 'N'), "\x13" + std::string(80, 't')}};
}

TEST(ParseEit, PresentFollowingMatchesLibdvbpsi) {
  auto filter = NewFilter();
  std::unique_ptr<EitTable> holder;
  EitTable* record = FreshEit(holder);
  const Bytes section = GenerateEit(0x4E, 9, 0, TwoEvents());
  ASSERT_FALSE(section.empty());
  ASSERT_EQ(filter->ParseEit(record, section.data()), 1);
  const ReferenceEit ref = DecodeEit(section);
  EXPECT_EQ(record->wTransportStreamId, ref.tsId);
  EXPECT_EQ(record->wOriginalNetworkId, ref.onid);
  EXPECT_EQ(record->nPresentFollowingVersion, ref.version);
  ExpectEventsMatch(record->presentFollowing, record->nPresentFollowingCount, ref);

  // The decoded values the edge cases name.
  const EitEvent& first = record->presentFollowing[0];
  EXPECT_EQ(first.wYear, 1982);
  EXPECT_EQ(first.wMonth, 9);
  EXPECT_EQ(first.wDay, 6);
  EXPECT_EQ(first.wHour, 0x12);
  EXPECT_EQ(first.wDurationHours, 1);
  EXPECT_EQ(first.wDurationMinutes, 45);
  EXPECT_EQ(first.wDurationSeconds, 30);
  EXPECT_STREQ(first.eventName, "News");
  const EitEvent& second = record->presentFollowing[1];
  EXPECT_EQ(std::string(second.eventName), std::string(31, 'N'));
  EXPECT_EQ(std::string(second.eventText), std::string(63, 't'));
  EXPECT_EQ(second.wYear, 2020);  // MJD 59000 is 2020-05-31
  EXPECT_EQ(second.wMonth, 5);
  EXPECT_EQ(second.wDay, 31);
  // A present/following section must leave the schedule tables untouched.
  for (int t = 0; t < kEitScheduleTables; ++t) EXPECT_EQ(record->scheduleCounts[t], 0);
}

// Dates either side of the leap day and the year change, by the MJD
// conversion (reference values from the proleptic calendar).
TEST(ParseEit, MjdDates) {
  struct Case {
    uint16_t mjd;
    uint16_t year, month, day;
  };
  // MJD 51544 is 1 January 2000. 51603 is 59 days later, which is 29 February, and 51604 is 1
  // March. 15079, 1 March 1900, is the first day for which the usual MJD formula holds.
  for (const Case& c : {Case{45218, 1982, 9, 6}, Case{51544, 2000, 1, 1}, Case{51603, 2000, 2, 29}, Case{51604, 2000, 3, 1},
                        Case{60309, 2023, 12, 31}, Case{15079, 1900, 3, 1}}) {
    SCOPED_TRACE(c.mjd);
    auto filter = NewFilter();
    std::unique_ptr<EitTable> holder;
    EitTable* record = FreshEit(holder);
    const Bytes s = GenerateEit(0x4E, 0, 0, {{1, c.mjd, 0, 0, 0, false, "a", "b"}});
    ASSERT_EQ(filter->ParseEit(record, s.data()), 1);
    EXPECT_EQ(record->presentFollowing[0].wYear, c.year);
    EXPECT_EQ(record->presentFollowing[0].wMonth, c.month);
    EXPECT_EQ(record->presentFollowing[0].wDay, c.day);
  }
}

TEST(ParseEit, StoreEventAndVersionRules) {
  auto filter = NewFilter();
  std::unique_ptr<EitTable> holder;
  EitTable* record = FreshEit(holder);
  const auto events = TwoEvents();
  // Both sections carry version 2 and differ in section number and event. The second one is still
  // taken, because an equal version here adds events that are not yet listed instead of turning
  // the section away.
  const Bytes present = GenerateEit(0x4E, 2, 0, {events[0]});
  const Bytes following = GenerateEit(0x4E, 2, 1, {events[1]});
  ASSERT_EQ(filter->ParseEit(record, present.data()), 1);
  EXPECT_EQ(filter->ParseEit(record, present.data()), 0);  // unchanged section
  ASSERT_EQ(filter->ParseEit(record, following.data()), 1);
  EXPECT_EQ(filter->ParseEit(record, present.data()), 0);  // its event is already listed
  EXPECT_EQ(record->nPresentFollowingCount, 2);

  // A schedule section lands in its own table.
  const Bytes schedule = GenerateEit(0x53, 4, 0, {events[0]});
  ASSERT_EQ(filter->ParseEit(record, schedule.data()), 1);
  // The index is the table id minus 0x50, so table 0x53 fills entry 3 and keeps its own count and
  // version.
  EXPECT_EQ(record->scheduleCounts[3], 1);
  EXPECT_EQ(record->scheduleVersions[3], 4);
  EXPECT_EQ(record->schedule[3][0].wEventId, events[0].id);
  EXPECT_EQ(record->nPresentFollowingCount, 2);

  // A new version starts the table's events again.
  const Bytes newer = GenerateEit(0x4E, 3, 0, {events[1]});
  ASSERT_EQ(filter->ParseEit(record, newer.data()), 1);
  EXPECT_EQ(record->nPresentFollowingVersion, 3);
  // The two version 2 events are gone. If the new section had only been added to them, event
  // 0x0A02 would count as already listed.
  ASSERT_EQ(record->nPresentFollowingCount, 1);
  EXPECT_EQ(record->presentFollowing[0].wEventId, events[1].id);
}

TEST(ParseEit, SixtyEventsKept) {
  auto filter = NewFilter();
  std::unique_ptr<EitTable> holder;
  EitTable* record = FreshEit(holder);
  for (int s = 0; s < 7; ++s) {
    std::vector<EventSpec> events;
    // Seven sections of ten events give the ids 1 to 70 without a repeat, so none is left out as
    // already listed. The seventh brings 61 to 70 and finds the table full, yet it still returns
    // 1.
    for (int i = 0; i < 10; ++i) events.push_back({static_cast<uint16_t>(s * 10 + i + 1), 50000, 0, 0x000100, 0, false, "e", ""});
    const Bytes section = GenerateEit(0x50, 0, static_cast<uint8_t>(s), events);
    EXPECT_EQ(filter->ParseEit(record, section.data()), 1);
  }
  EXPECT_EQ(record->scheduleCounts[0], kEitMaxEvents);
  // Ids start at 1, so the last slot, index 59, must hold id 60. This shows that the first events
  // are kept and later ones do not overwrite them.
  EXPECT_EQ(record->schedule[0][kEitMaxEvents - 1].wEventId, kEitMaxEvents);
}

TEST(ParseEit, ResultCodesInOrder) {
  // The order differs from ParseCat: after length (-4) and table id (-5) the current flag (-6) is
  // checked before the syntax indicator (-7). A foreign service (-8) wins over table 0x4F, which
  // passes the table id check and gives -1 on its own.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
    // False for the length cases, because finishing the section again would overwrite the false
    // length. A total of 17 is one byte short of the 18 needed for the 8-byte header, 6 fixed
    // bytes and 4-byte CRC.
    bool refinish;
    bool nullRecord;
    int expected;
  };
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, true, false, 1},
      {"total 7", [](Bytes& s) { s[1] = 0xF0; s[2] = 4; }, false, false, -4},
      {"total 17: no room for the fixed part", [](Bytes& s) { s[1] = 0xF0; s[2] = 14; }, false, false, -4},
      {"total 4097, table 0x42", [](Bytes& s) { s[1] = 0xFF; s[2] = 0xFE; s[0] = 0x42; }, false, false, -4},
      {"table 0x4D", [](Bytes& s) { s[0] = 0x4D; }, true, false, -5},
      {"table 0x60", [](Bytes& s) { s[0] = 0x60; }, true, false, -5},
      {"table 0x60, not current", [](Bytes& s) { s[0] = 0x60; s[5] &= 0xFE; }, true, false, -5},
      {"not current", [](Bytes& s) { s[5] &= 0xFE; }, true, false, -6},
      {"not current, no syntax indicator", [](Bytes& s) { s[5] &= 0xFE; s[1] &= 0x7F; }, true, false, -6},
      {"no syntax indicator", [](Bytes& s) { s[1] &= 0x7F; }, true, false, -7},
      {"no syntax indicator, other service", [](Bytes& s) { s[1] &= 0x7F; s[4] ^= 1; }, true, false, -7},
      {"no record", [](Bytes&) {}, true, true, -2},
      {"other service", [](Bytes& s) { s[4] ^= 1; }, true, false, -8},
      {"other service, table 0x4F", [](Bytes& s) { s[4] ^= 1; s[0] = 0x4F; }, true, false, -8},
      {"table 0x4F", [](Bytes& s) { s[0] = 0x4F; }, true, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = GenerateEit(0x4E, 1, 0, {TwoEvents()[0]});
    ASSERT_FALSE(s.empty());
    if (c.refinish) {
      s.resize(s.size() - 4);
      c.spoil(s);
      s = psitest::FinishSection(s);
    } else {
      c.spoil(s);
    }
    // The largest claimed total is 0xFFE + 3 = 4097 bytes, so 4200 keeps all of it readable.
    s.resize(4200, 0xFF);
    auto filter = NewFilter();
    std::unique_ptr<EitTable> holder;
    EitTable* record = FreshEit(holder);
    EXPECT_EQ(filter->ParseEit(c.nullRecord ? nullptr : record, s.data()), c.expected);
    if (c.expected != 1) { EXPECT_EQ(record->nPresentFollowingCount, 0); }
  }
  auto filter = NewFilter();
  std::unique_ptr<EitTable> holder;
  EXPECT_EQ(filter->ParseEit(FreshEit(holder), nullptr), -3);
}

// 61 services of one table: the 61st finds no free store cell.
TEST(ParseEit, NoFreeStoreCell) {
  auto filter = NewFilter();
  std::unique_ptr<EitTable> holder;
  EitTable* record = FreshEit(holder);
  for (uint16_t service = 1; service <= CPsiSectionFilter::kEitCells; ++service) {
    // The record has to name the service of the section, or the result would be -8 before a store
    // cell is asked for.
    record->wServiceId = service;
    const Bytes s = GenerateEit(0x4E, 0, 0, {{1, 50000, 0, 0, 0, false, "a", "b"}}, service);
    ASSERT_EQ(filter->ParseEit(record, s.data()), 1) << service;
    // Each section carries event id 1 under version 0. Without emptying the list, the next
    // service's event would count as already listed and give 0, not 1.
    record->nPresentFollowingCount = 0;
  }
  record->wServiceId = 1000;
  const Bytes s = GenerateEit(0x4E, 0, 0, {{1, 50000, 0, 0, 0, false, "a", "b"}}, 1000);
  EXPECT_EQ(filter->ParseEit(record, s.data()), -2);
  // The schedule tables have stores of their own.
  const Bytes schedule = GenerateEit(0x51, 0, 0, {{1, 50000, 0, 0, 0, false, "a", "b"}}, 1000);
  EXPECT_EQ(filter->ParseEit(record, schedule.data()), 1);
  // Service ids 8192 apart share a map entry: the store is reset, not mixed up.
  record->wServiceId = 1000 + 8192;
  const Bytes twin = GenerateEit(0x51, 0, 1, {{2, 50000, 0, 0, 0, false, "a", "b"}}, 1000 + 8192);
  // The twin uses event id 2, as event 1 is still listed in the record from the previous section
  // of this table.
  EXPECT_EQ(filter->ParseEit(record, twin.data()), 1);
  record->wServiceId = 1000;
  EXPECT_EQ(filter->ParseEit(record, schedule.data()), 0);  // event 1 already listed
}

// Descriptor and event loops that claim more than the section holds stop at
// the CRC; a short event descriptor whose lengths overrun it is not read.
TEST(ParseEit, LoopsStopBeforeTheCrc) {
  Bytes s = psitest::SectionHeader(0x4E, kService, 0, 0, 0);
  const Bytes fixed = {0x08, 0x15, 0x00, 0x01, 0x00, 0x4E};
  s.insert(s.end(), fixed.begin(), fixed.end());
  // event 1: loop length 0xFFF; a short event whose name length runs past it
  const Bytes event = {0x00, 0x01, 0xB0, 0xA2, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x8F, 0xFF,
                       0x4D, 0x08, 'e', 'n', 'g', 0x20, 'a', 'b', 'c', 'd'};
  // In the event above, 0x8FFF packs running status 4, a clear free CA bit and the loop length
  // 0xFFF. The descriptor is 8 bytes long: three for the language, one for the name length and
  // only four for a name that claims 0x20 = 32.
  s.insert(s.end(), event.begin(), event.end());
  s = psitest::FinishSection(s);
  auto filter = NewFilter();
  std::unique_ptr<EitTable> holder;
  EitTable* record = FreshEit(holder);
  ASSERT_EQ(filter->ParseEit(record, s.data()), 1);
  ASSERT_EQ(record->nPresentFollowingCount, 1);
  EXPECT_EQ(record->presentFollowing[0].nRunningStatus, 4);
  // The event itself is kept, but the descriptor is dropped as a whole: even the language, whose
  // three bytes are present, stays empty.
  EXPECT_STREQ(record->presentFollowing[0].eventName, "");
  EXPECT_STREQ(record->presentFollowing[0].language, "");
}

}  // namespace
