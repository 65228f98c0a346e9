// libFuzzer target over the PSI/SI table parsers: the section filter's
// parsers (PAT, CAT, PMT, NIT, SDT, EIT) on bare sections and on the
// sections its packet walk assembles, the PAT watch, the one-packet PAT
// reader of the stream monitor, the per-program analyser's PMT reader, the
// elementary-stream header readers, the table rewriters of the
// transport-stream tools and the service information parser. The input's
// first byte picks an entry, its second the entry's options; the rest is
// what the entry reads.
// A new entry is one function and one row of kEntries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/Crc32Mpeg2.h"
#include "sdk/ts/PatWatch.h"
#include "sdk/ts/PsiSectionFilter.h"
#include "sdk/ts/TsStreamMonitor.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/PsiRewrite.h"
#include "sdk/tstools/ServiceInformation.h"

namespace {

constexpr size_t kPacketBytes = 188;
constexpr int kPmtRecords = 4;
constexpr int kEitRecords = 2;
constexpr uint16_t kPmtPidBase = 0x100;

inline size_t SectionTotal(const uint8_t* s) { return ((static_cast<size_t>(s[1] & 0x0F) << 8) | s[2]) + 3; }

// The tables of one input, as the program engine keeps them, and the filter
// that parses into them. The filter is made once (it is several megabytes)
// and brought back to its first state after every input that touched it.
struct Tables {
  PatTable pat;
  CatTable cat;
  SdtTable sdt;
  std::unique_ptr<NitTable> nit{new NitTable};
  PmtTable pmt[kPmtRecords];
  EitTable* eit[kEitRecords] = {};
  bool eitTouched = false;
  bool nitTouched = false;
  bool slotsTouched = false;
  uint8_t options = 0;

  Tables() {
    for (EitTable*& e : eit) e = new EitTable;
    eitTouched = nitTouched = true;
    ResetRecords();
  }

  // The records as the engine starts them; the large ones only when used.
  void ResetRecords() {
    std::memset(&pat, 0xFF, sizeof pat);
    pat.nCount = 0;
    std::memset(&cat, 0, sizeof cat);
    cat.nVersion = 0xFF;
    std::memset(&sdt, 0xFF, sizeof sdt);
    sdt.nCount = 0;
    for (int i = 0; i < kPmtRecords; ++i) {
      std::memset(&pmt[i], 0, sizeof pmt[i]);
      pmt[i].wPmtPid = static_cast<uint16_t>(kPmtPidBase + i);
      pmt[i].wProgramNumber = static_cast<uint16_t>(i + 1);
      pmt[i].wPcrPid = 0xFFFF;
      pmt[i].nVersion = 0xFF;
    }
    if (nitTouched) {
      std::memset(nit.get(), 0, sizeof *nit);
      nit->wNetworkId = 0xFFFF;
      nit->nVersion = 0xFF;
    }
    if (eitTouched) {
      for (int i = 0; i < kEitRecords; ++i) {
        std::memset(eit[i], 0, sizeof *eit[i]);
        eit[i]->wServiceId = static_cast<uint16_t>(i + 1);
        eit[i]->nPresentFollowingVersion = 0xFF;
        std::memset(eit[i]->scheduleVersions, 0xFF, sizeof eit[i]->scheduleVersions);
      }
    }
  }
};

CPsiSectionFilter* g_filter;
Tables* g_tables;
uint8_t* g_packet;  // one packet on the heap, so that a read past it is seen

void ResetAll() {
  CPsiSectionFilter& f = *g_filter;
  Tables& t = *g_tables;
  f.FreeSectionLists();
  if (t.eitTouched) {
    f.ResetEitStore();
    f.ResetEitScheduleStore();
  }
  if (t.nitTouched) {
    f.m_pNitBuild.reset();
    f.m_nNitBuildUsed = 0;
    f.m_pNitRecord = nullptr;
  }
  if (t.slotsTouched) f.ResetPidSlots();
  t.ResetRecords();
  t.eitTouched = t.nitTouched = t.slotsTouched = false;
}

// One whole section (table id first, `total` bytes) to the parser of its
// table id, with the record the engine would give it. Options bit 0: a PMT's
// record takes the section's program number (else a PMT of another program is
// refused); bit 1 the same for an EIT's service id.
void ParseSection(const uint8_t* s) {
  CPsiSectionFilter& f = *g_filter;
  Tables& t = *g_tables;
  const size_t total = SectionTotal(s);
  const uint8_t table = s[0];
  const uint16_t extension = total >= 5 ? static_cast<uint16_t>((s[3] << 8) | s[4]) : 0;
  if (table == 0x00) {
    f.ParsePat(&t.pat, s);
  } else if (table == 0x01) {
    f.ParseCat(&t.cat, s);
  } else if (table == 0x02) {
    PmtTable& pmt = t.pmt[extension % kPmtRecords];
    if (t.options & 1) pmt.wProgramNumber = extension;
    f.ParsePmt(&pmt, s);
    PmtSectionHasVideoAndAudio(s, static_cast<int32_t>(total));
  } else if (table == 0x40 || table == 0x41) {
    t.nitTouched = true;
    f.ParseNit(t.nit.get(), s);
  } else if (table == 0x42 || table == 0x46) {
    f.ParseSdt(&t.sdt, s);
  } else if (table >= 0x4E && table <= 0x5F) {
    t.eitTouched = true;
    EitTable* eit = t.eit[extension % kEitRecords];
    if (t.options & 2) eit->wServiceId = extension;
    f.ParseEit(eit, s);
  }
}

// ---- Bare sections ---------------------------------------------------------

// The rest is a run of sections, each as long as its own section_length
// says; the last one is filled up with zeros when the input ends early. Each
// is handed over in a buffer of exactly its length.
void FuzzSections(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (size - pos >= 3) {
    const size_t total = SectionTotal(data + pos);
    std::vector<uint8_t> section(total, 0);
    const size_t have = size - pos < total ? size - pos : total;
    std::memcpy(section.data(), data + pos, have);
    ParseSection(section.data());
    pos += have;
  }
}

// ---- Packets through the section filter -------------------------------------

// The PIDs of the engine's tables with its filters (options bit 2: a filter
// that takes every section instead), and the EIT PID.
void RegisterTablePids() {
  CPsiSectionFilter& f = *g_filter;
  const bool any = (g_tables->options & 4) != 0;
  const struct {
    uint16_t pid;
    uint8_t table;
    uint8_t mask;
  } filters[] = {{0, 0x00, 0xFF}, {17, 0x42, 0xFF}, {17, 0x46, 0xFF}, {16, 0x40, 0xFF},
                 {16, 0x41, 0xFF}, {1, 0x01, 0xFF}, {18, 0x40, 0xC0}};
  for (const auto& e : filters) {
    PsiFilterDescription d{};
    d.match[0] = e.table;
    d.mask[0] = any ? 0 : e.mask;
    d.nDepth = 1;
    d.nFlag = 1;
    f.AddPid(e.pid);
    f.AddSectionFilter(e.pid, &d);
  }
  g_tables->slotsTouched = true;
}

// A parsed PAT registers its PMT PIDs, as the engine does.
void RegisterPmtPids() {
  CPsiSectionFilter& f = *g_filter;
  const PatTable& pat = g_tables->pat;
  for (int i = 0; i < pat.nCount && i < kPatMaxEntries; ++i) {
    if (pat.entries[i].wProgramNumber == 0) continue;
    const uint16_t pid = pat.entries[i].wPid & 0x1FFF;
    if (f.AddPid(pid) != 1) continue;
    PsiFilterDescription d{};
    d.match[0] = 0x02;
    d.mask[0] = 0xFF;
    d.nDepth = 1;
    f.AddSectionFilter(pid, &d);
  }
}

uint16_t PacketPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// Every readable section of the packet's PID to its parser.
void DrainPid(uint16_t pid) {
  static uint8_t section[4096];
  // Options bit 3: a reader with room for 1024 bytes only, so that a longer
  // section stays in the ring.
  const int capacity = (g_tables->options & 8) ? 1024 : static_cast<int>(sizeof section);
  for (int guard = 0; guard < 64 && g_filter->ReadSection(section, capacity, pid) == 1; ++guard) {
    // A copy of exactly the section's length, as a parser may read no further.
    std::vector<uint8_t> exact(section, section + SectionTotal(section));
    ParseSection(exact.data());
    if (exact[0] == 0x00) RegisterPmtPids();
  }
}

void PushPackets(const std::vector<std::vector<uint8_t>>& packets) {
  RegisterTablePids();
  CPatWatch watch;
  for (const std::vector<uint8_t>& packet : packets) {
    std::memcpy(g_packet, packet.data(), kPacketBytes);
    watch.PushPacket(g_packet);
    const uint16_t pid = PacketPid(g_packet);
    g_filter->PushPacket(g_packet);
    DrainPid(pid);
  }
}

std::vector<std::vector<uint8_t>> SplitPackets(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> packets;
  for (size_t pos = 0; pos + kPacketBytes <= size; pos += kPacketBytes)
    packets.emplace_back(data + pos, data + pos + kPacketBytes);
  return packets;
}

// The rest is transport packets of 188 bytes, as they come.
void FuzzPackets(const uint8_t* data, size_t size) { PushPackets(SplitPackets(data, size)); }

// The rest is a run of a PID byte and a section (as long as its own
// section_length says, filled up with zeros). Each section gets a right
// CRC_32 and is carried in packets of its PID: sections back to back, a
// pointer field in every packet where one starts, 0xFF stuffing behind the
// last. PID byte: bits 0-2 the PID (0, 1, 16, 17, 18, 0x100, 0x101 or the
// PSIP base PID 0x1FFB; the two PMT PIDs are read once a PAT of the input
// names them); bit 7 the section starts a packet of its own. Options bits
// 4-7: an adaptation field of that many bytes in every packet. The packets of
// the PIDs are interleaved in turn.
void FuzzCarried(const uint8_t* data, size_t size) {
  struct Stream {
    uint16_t pid;
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;  // section starts in bytes
    std::vector<bool> ownPacket;
  };
  static const uint16_t kPids[] = {0, 1, 16, 17, 18, kPmtPidBase, kPmtPidBase + 1, 0x1FFB};
  std::vector<Stream> streams;
  size_t pos = 0;
  while (size - pos >= 4) {
    const uint8_t selector = data[pos++];
    const size_t total = SectionTotal(data + pos);
    std::vector<uint8_t> section(total, 0);
    const size_t have = size - pos < total ? size - pos : total;
    std::memcpy(section.data(), data + pos, have);
    pos += have;
    if (total >= 8) {
      const uint32_t crc = Crc32Mpeg2(section.data(), total - 4);
      for (int i = 0; i < 4; ++i) section[total - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    const uint16_t pid = kPids[selector & 7];
    Stream* stream = nullptr;
    for (Stream& s : streams)
      if (s.pid == pid) stream = &s;
    if (!stream) {
      streams.push_back(Stream{pid, {}, {}, {}});
      stream = &streams.back();
    }
    stream->starts.push_back(stream->bytes.size());
    stream->ownPacket.push_back((selector & 0x80) != 0);
    stream->bytes.insert(stream->bytes.end(), section.begin(), section.end());
  }

  const size_t adaptation = g_tables->options >> 4;  // 0 to 15 bytes after the length byte
  std::vector<std::vector<std::vector<uint8_t>>> perPid;
  for (const Stream& s : streams) {
    std::vector<std::vector<uint8_t>> packets;
    size_t at = 0;
    size_t next = 0;  // the first section start at or behind `at`
    uint8_t cc = 0;
    while (at < s.bytes.size()) {
      std::vector<uint8_t> p(kPacketBytes, 0xFF);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>(s.pid >> 8);
      p[2] = static_cast<uint8_t>(s.pid);
      size_t head = 4;
      if (adaptation) {
        p[3] = static_cast<uint8_t>(0x30 | cc);
        p[4] = static_cast<uint8_t>(adaptation);
        p[5] = 0;
        head = 5 + adaptation;
      } else {
        p[3] = static_cast<uint8_t>(0x10 | cc);
      }
      cc = (cc + 1) & 0x0F;
      while (next < s.starts.size() && s.starts[next] < at) ++next;
      const size_t room = kPacketBytes - head;
      size_t end = at + room < s.bytes.size() ? at + room : s.bytes.size();
      const bool starts = next < s.starts.size() && s.starts[next] < at + room - 1;
      if (starts && s.ownPacket[next] && s.starts[next] > at) {
        // The section wants a packet of its own: this one carries the rest
        // of the section before it, then stuffing.
        end = s.starts[next];
      } else if (starts) {
        p[1] |= 0x40;
        p[head++] = static_cast<uint8_t>(s.starts[next] - at);
        end = at + room - 1 < s.bytes.size() ? at + room - 1 : s.bytes.size();
        for (size_t k = next + 1; k < s.starts.size() && s.starts[k] < end; ++k) {
          if (s.ownPacket[k]) {
            end = s.starts[k];
            break;
          }
        }
      } else if (next < s.starts.size() && s.starts[next] < end) {
        end = s.starts[next];  // no room for a pointer field: the section starts the next packet
      }
      std::memcpy(p.data() + head, s.bytes.data() + at, end - at);
      at = end;
      packets.push_back(std::move(p));
    }
    perPid.push_back(std::move(packets));
  }
  std::vector<std::vector<uint8_t>> packets;
  for (size_t round = 0;; ++round) {
    bool any = false;
    for (const auto& list : perPid) {
      if (round < list.size()) {
        packets.push_back(list[round]);
        any = true;
      }
    }
    if (!any) break;
  }
  PushPackets(packets);
}

// ---- One-packet readers ---------------------------------------------------

// The rest is packets of 188 bytes; each goes to the elementary-stream header
// readers (for its own PID), the scrambling test and the stream monitor's
// PAT reader.
void FuzzPacketReaders(const uint8_t* data, size_t size) {
  for (size_t pos = 0; pos + kPacketBytes <= size; pos += kPacketBytes) {
    std::memcpy(g_packet, data + pos, kPacketBytes);
    const uint16_t pid = PacketPid(g_packet);
    VideoEsInfo video{};
    video.wPid = pid;
    g_filter->ParseVideoEsHeader(g_packet, &video);
    AudioEsInfo audio{};
    audio.wPid = pid;
    g_filter->ParseAudioEsHeader(g_packet, &audio);
    IsScrambledPacket(g_packet);
    uint16_t pmtPid = 0;
    CTsStreamMonitor::ParsePatPacket(g_packet, &pmtPid);
  }
}

// The rest is packets for the per-program analyser, which assembles and reads
// the PMT of its PID. Options bit 0: the PMT PID is 0x1000 (ffmpeg's), else
// 0x100; bit 1: packets of 204 bytes.
void FuzzAnalyser(const uint8_t* data, size_t size) {
  const uint16_t pmtPid = (g_tables->options & 1) ? 0x1000 : kPmtPidBase;
  const size_t length = (g_tables->options & 2) ? 204 : kPacketBytes;
  CBufferAnalyzeFrame analyser(pmtPid, 0, nullptr);
  std::vector<uint8_t> packet(length);
  for (size_t pos = 0; pos + length <= size; pos += length) {
    std::memcpy(packet.data(), data + pos, length);
    analyser.AnalyzePacket(packet.data(), static_cast<int>(length));
  }
}

// ---- Table rewriting ------------------------------------------------------

// The rest: a count byte n (at most 32), n PID records of 4 bytes (PID high
// bits with the removed flag in bit 7, PID low byte, type, program number),
// then packets of 188 bytes. Each packet goes to the rewriter of its PID as
// the split tool picks it: PID 0 the PAT, a PMT PID of the table its PMT, the
// PSIP base PID the virtual channel or master guide table, any other PID the
// PID remapping. Options bits 0-3 are the audio base of the PMT rewrite.
void FuzzRewrite(const uint8_t* data, size_t size) {
  if (size < 1) return;
  size_t count = data[0] % 33;
  size_t pos = 1;
  std::vector<PidRemapEntry> table;
  for (size_t i = 0; i < count && pos + 4 <= size; ++i, pos += 4) {
    PidRemapEntry e{};
    e.nPid = static_cast<int16_t>(((data[pos] & 0x1F) << 8) | data[pos + 1]);
    e.nNewPid = -1;
    e.bRemoved = (data[pos] & 0x80) ? 1 : 0;
    e.nType = data[pos + 2] % 14;
    e.nContinuityCounter = -1;
    e.nProgramNumber = data[pos + 3];
    table.push_back(e);
  }
  PidRemapEntry* entries = table.empty() ? nullptr : table.data();
  const int32_t n = static_cast<int32_t>(table.size());
  static uint8_t scratch[kVctScratchBytes];
  std::memset(scratch, 0, sizeof scratch);
  bool pending = false;
  for (; pos + kPacketBytes <= size; pos += kPacketBytes) {
    std::memcpy(g_packet, data + pos, kPacketBytes);
    const int32_t pid = PacketPid(g_packet);
    const int32_t type = GetPidType(pid, entries, n);
    if (pid == 0) {
      RewritePat(g_packet, entries, n);
    } else if (type == kEntryPmt) {
      PmtHasVideoAndAudio(g_packet);
      RewritePmt(pid, g_packet, entries, n, g_tables->options & 0x0F);
    } else if (pid == kPsipBasePid) {
      const bool continuation = pending && (g_packet[1] & 0x40) == 0;
      const int payload = (g_packet[3] & 0x20) ? 5 + g_packet[4] : 4;
      const int first = payload + 1 + (payload < 188 ? g_packet[payload] : 0);
      if (!continuation && first < 188 && g_packet[first] == 0xC7) {
        RewriteMasterGuideTable(pid, g_packet, entries, n);
        pending = false;
      } else {
        RewriteVirtualChannelTable(pid, g_packet, entries, n, scratch, continuation ? 1 : 0, &pending);
      }
    } else {
      FixVerticalSize1088(g_packet);
      RemapPacketPid(pid, type, g_packet, 4, entries, n);
    }
  }
}

// ---- Service information --------------------------------------------------

// The rest is a buffer of transport packets for the service information
// parser (options: the record capacity, 0 to 15) and then for the video
// probe on the first video PID it found, or on PID 0x100.
void FuzzServices(const uint8_t* data, size_t size) {
  ServiceRecord records[16];
  int32_t count = 0;
  std::vector<uint16_t> pids;
  const int32_t capacity = g_tables->options & 0x0F;
  ParseServiceInformation(data, static_cast<int64_t>(size), capacity, records, &count, &pids);
  int32_t videoPid = kPmtPidBase;
  if (count > 0 && count <= capacity) videoPid = records[0].nVideo & 0xFFFF;
  ProbeVideoPid(data, static_cast<int64_t>(size), videoPid, nullptr);
}

struct Entry {
  const char* name;
  void (*run)(const uint8_t* data, size_t size);
};

const Entry kEntries[] = {
    {"sections", FuzzSections},         {"packets", FuzzPackets}, {"carried", FuzzCarried},
    {"readers", FuzzPacketReaders},     {"rewrite", FuzzRewrite}, {"services", FuzzServices},
    {"analyser", FuzzAnalyser},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_filter = new CPsiSectionFilter;
  g_tables = new Tables;
  g_packet = new uint8_t[kPacketBytes];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  g_tables->options = data[1];
  kEntries[data[0] % kEntryCount].run(data + 2, size - 2);
  ResetAll();
  return 0;
}
