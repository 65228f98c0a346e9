/*
 * Walks a transport-stream file packet by packet and reports adaptation fields and PES headers
 * through DebugPrintf. The walk discovers its PIDs as it goes: the PAT section classifies the PMT
 * PIDs, each PMT section classifies its elementary streams, and from then on the packets of video
 * and AC-3 streams are gathered into whole PES. One table entry per PID holds its kind, gather
 * buffer and done flag, and the walk ends early once no entry is left undone. Process-wide
 * counters limit how many items are printed or parsed.
 */
#include "sdk/tstools/TransportStreamDump.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "sdk/imaging/core/ImagingCore.h"
#include "sdk/ts/BufferedFile.h"
#include "sdk/tstools/ProgramEntry.h"
#include "sdk/tstools/ProgramStreamParts.h"
#include "sdk/tstools/VideoHeaderParser.h"

namespace {

constexpr uint32_t kInputBufferBytes = 4194304;
constexpr int32_t kSectionGatherBytes = 1024;
constexpr int32_t kVideoGatherBytes = 1048576;
constexpr int32_t kAc3GatherBytes = 131072;
constexpr int32_t kHeaderScanBytes = 512;
// One limit applied to three separate counters: adaptation fields, video PES and AC-3 PES.
constexpr int kItemsPerProcess = 19;
constexpr int kProgressPackets = 64;
constexpr int kSectionHeaderBytes = 8;  // table_id up to last_section_number
constexpr int kCrcBytes = 4;

// How Packet treats a PID: kCounted is done at its first usable packet, kSection gathers and
// parses one section, kPes gathers PES until the counter of its stream type reaches the limit.
enum EntryKind : int32_t { kCounted = 0, kSection = 1, kPes = 2 };

// Counted over every walk of the process, never reset.
std::atomic<int> g_adaptationFields{0};
std::atomic<int> g_videoPes{0};
std::atomic<int> g_ac3Pes{0};

double Seconds(uint64_t clock90kHz) { return static_cast<double>(clock90kHz) * 300.0 / 27000000.0; }
// High and Low split a 33-bit value at bit 24 so that "%03X%06X" prints it as one number:
// 0x123456789 gives 123 and 456789.
unsigned High(uint64_t v) { return static_cast<unsigned>(v >> 24); }
unsigned Low(uint64_t v) { return static_cast<unsigned>(v & 0xFFFFFF); }

// A 33-bit time stamp as the PES header carries it: 4 bits, then 3/15/15 with markers.
uint64_t ReadTimeStamp(BitStreamState& r) {
  // The fields add up to 40 bits, so each time stamp moves the reader on by exactly 5 bytes.
  GetBits(r, 4);
  uint64_t v = static_cast<uint64_t>(GetBits(r, 3)) << 30;
  GetBits(r, 1);
  v |= static_cast<uint64_t>(GetBits(r, 15)) << 15;
  GetBits(r, 1);
  v |= GetBits(r, 15);
  GetBits(r, 1);
  return v;
}

// A 33-bit clock base, in two reads (the reader gives at most 31 bits at a time).
uint64_t ReadClockBase(BitStreamState& r) {
  const uint64_t high = GetBits(r, 3);
  return (high << 30) | GetBits(r, 30);
}

class Dump {
 public:
  // The PAT entry is the root from which all other tables and streams are found. The null PID
  // 0x1FFF starts as done, so it never keeps the walk going.
  Dump() {
    AddEntry(0x1FFF, kCounted, kEntryIgnored, true);
    AddEntry(0x0000, kSection, kEntryPat, false);
    AddEntry(0x1FFB, kCounted, kEntryPsip, false);
  }
  ~Dump() {
    // The table entries own their gather buffers, which come from malloc. Copying is deleted below
    // because two tables would free the same buffers.
    for (int32_t i = 0; i < m_table.nCount; ++i) std::free(m_table.entries[i].pGather);
  }
  Dump(const Dump&) = delete;
  Dump& operator=(const Dump&) = delete;

  bool AnyNotDone() const {
    // A PID that the PAT or a PMT names but that never delivers its data stays undone, and the
    // file is then read to its end.
    for (int32_t i = 0; i < m_table.nCount; ++i)
      if (!m_table.entries[i].bDone) return true;
    return false;
  }
  void Packet(const uint8_t* p);

 private:
  ProgramEntry* AddEntry(int pid, int32_t kind, int32_t type, bool done);
  // A PID named by the PAT or a PMT; an entry already classified stays as it is.
  void Classify(int pid, int32_t kind, int32_t type, bool done, int32_t capacity);
  void DumpAdaptationField(const uint8_t* p, int pid);
  void SectionPacket(ProgramEntry& e, const uint8_t* payload, int n, bool unitStart);
  // Appends to the gathered section and parses it once it is complete.
  void GatherSection(ProgramEntry& e, const uint8_t* bytes, int n);
  void ParseSection(ProgramEntry& e);
  void SkipDescriptors(uint8_t* section, int from, int to, const char* indent);
  void PesPacket(ProgramEntry& e, const uint8_t* payload, int n, bool unitStart);

  ProgramEntryTable m_table{};
  VideoSequenceInfo m_sequence{};
};

// Sets the entry whatever it held before, unlike Classify, so it suits the fixed PIDs of the
// constructor.
ProgramEntry* Dump::AddEntry(int pid, int32_t kind, int32_t type, bool done) {
  ProgramEntry* e = FindOrAddProgramEntry(&m_table, pid);
  if (e == nullptr) return nullptr;
  e->nKind = kind;
  e->nType = type;
  e->bDone = done ? 1 : 0;
  return e;
}

void Dump::Classify(int pid, int32_t kind, int32_t type, bool done, int32_t capacity) {
  ProgramEntry* e = FindOrAddProgramEntry(&m_table, pid);
  // A fixed PID, or one classified by an earlier table, keeps its type, buffer and done flag when
  // another table names it again.
  if (e == nullptr || e->nType != kEntryUnclassified) return;
  e->nKind = kind;
  e->nType = type;
  // This can also clear a done flag: a PID finished as merely counted before its PMT arrived
  // becomes active again.
  e->bDone = done ? 1 : 0;
  e->bGathering = 0;
  e->nFill = 0;
  // Sections pass a capacity of 0 and get their buffer in SectionPacket. If malloc fails here,
  // PesPacket finds no buffer and never starts gathering on this PID.
  if (capacity > 0 && e->pGather == nullptr) {
    e->pGather = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    e->nCapacity = e->pGather != nullptr ? capacity : 0;
  }
}

void Dump::Packet(const uint8_t* p) {
  if (!IsTransportSyncByte(p[0])) {
    DebugPrintf("Bad transport packet (no sync byte 0x47)!\n");
    return;
  }
  const int pid = TransportPid(p);
  ProgramEntry* e = FindOrAddProgramEntry(&m_table, pid);
  if (e == nullptr) return;
  // Counted before the done test, so packets of finished PIDs still add to the count.
  ++e->nPacketCount;
  if (e->bDone) return;
  // The transport error bit: the packet's bytes cannot be relied on, so what was gathered is given
  // up until the next unit start.
  if ((p[1] & 0x80) != 0) {
    e->bGathering = 0;
    return;
  }
  const int control = (p[3] >> 4) & 3;
  // Control 1 is payload only, 2 adaptation field only, 3 both. The field's length byte does not
  // count itself, hence the 1: a length of 7 puts the payload 8 bytes in. A length of 183 leaves
  // no payload, and anything above it is rejected below.
  const int offset = control == 1 ? 0 : (control == 2 ? kTransportPayloadBytes : p[4] + 1);
  if (control == 0 || offset > kTransportPayloadBytes) return;
  if ((control & 2) != 0 && ++g_adaptationFields <= kItemsPerProcess) DumpAdaptationField(p, pid);

  const bool unitStart = (p[1] & 0x40) != 0;
  const uint8_t* payload = p + 4 + offset;
  const int n = kTransportPayloadBytes - offset;
  switch (e->nKind) {
    case kCounted:
      e->bDone = 1;
      break;
    case kSection:
      SectionPacket(*e, payload, n, unitStart);
      break;
    case kPes:
      PesPacket(*e, payload, n, unitStart);
      break;
    default:
      break;
  }
}

void Dump::DumpAdaptationField(const uint8_t* p, int pid) {
  BitStreamState r;
  BitStreamInit(r, const_cast<uint8_t*>(p) + 4, kTransportPayloadBytes, false);
  const int length = static_cast<int>(GetBits(r, 8));
  uint32_t flags[8] = {};
  uint64_t pcr = 0, opcr = 0;
  uint32_t pcrExtension = 0, opcrExtension = 0;
  // A length of 0 is a lone stuffing byte with no flags behind it, so the flags stay 0 and are
  // printed as such.
  if (length != 0) {
    for (uint32_t& f : flags) f = GetBits(r, 1);
    if (flags[3]) {
      pcr = ReadClockBase(r);
      GetBits(r, 6);
      pcrExtension = GetBits(r, 9);
    }
    if (flags[4]) {
      opcr = ReadClockBase(r);
      GetBits(r, 6);
      opcrExtension = GetBits(r, 9);
    }
  }
  DebugPrintf("\tAdaptation header, PID = 0x%x\n", pid);
  DebugPrintf("{\tadaptation_field_length = %d\n", length);
  DebugPrintf("\tdiscontinuity_indicator = %d\n", flags[0]);
  DebugPrintf("\trandom_access_indicator = %d\n", flags[1]);
  DebugPrintf("\telementary_stream_priority_indicator = %d\n", flags[2]);
  DebugPrintf("\tPCR_flag = %d\n", flags[3]);
  DebugPrintf("\tOPCR_flag = %d\n", flags[4]);
  DebugPrintf("\tsplicing_point_flag = %d\n", flags[5]);
  DebugPrintf("\ttransport_private_data_flag = %d\n", flags[6]);
  DebugPrintf("\tadaptation_field_extension_flag = %d\n", flags[7]);
  if (flags[3]) {
    DebugPrintf("\tprogram_clock_reference_base = %03X%06X, %.4f\n", High(pcr), Low(pcr), Seconds(pcr));
    DebugPrintf("\tprogram_clock_reference_extension = %d\n", pcrExtension);
  }
  if (flags[4]) {
    DebugPrintf("\toriginal_program_clock_reference_base = %03X%06X, %.4f\n", High(opcr), Low(opcr), Seconds(opcr));
    DebugPrintf("\toriginal_program_clock_reference_extension = %d\n", opcrExtension);
  }
  DebugPrintf("\t}\n");
}

void Dump::SectionPacket(ProgramEntry& e, const uint8_t* payload, int n, bool unitStart) {
  // Allocated at the first packet that needs it; after a failure the next packet tries again.
  if (e.pGather == nullptr) {
    e.pGather = static_cast<uint8_t*>(std::malloc(kSectionGatherBytes));
    if (e.pGather == nullptr) return;
    e.nCapacity = kSectionGatherBytes;
  }
  if (unitStart) {
    // Only a unit start has a pointer field: the bytes in front of the new
    // section end the one gathered so far.
    if (n < 1) return;
    const int pointer = payload[0];
    ++payload;
    --n;
    // The pointer is input data, so it is clamped to the bytes left in this packet. A pointer of 0
    // means the new section starts at once and nothing goes to the old one.
    const int before = pointer < n ? pointer : n;
    if (e.bGathering) GatherSection(e, payload, before);
    // The bytes in front may have completed and parsed the old section, which finishes the PID;
    // then no new one is begun.
    if (!e.bDone) {
      e.bGathering = 1;
      e.nFill = 0;
    }
    payload += before;
    n -= before;
  }
  if (e.bGathering) GatherSection(e, payload, n);
}

// Called for each piece of a section, so a section may span several packets. With a length field
// of 13 it is complete at 16 gathered bytes, since the 3 bytes up to the length field are not
// counted in it. On overflow the section is dropped and gathering waits for the next unit start.
void Dump::GatherSection(ProgramEntry& e, const uint8_t* bytes, int n) {
  if (n <= 0) return;
  if (!AppendToGather(e.pGather, &e.nFill, e.nCapacity, bytes, n)) {
    DebugPrintf("Error: buffer overflow! PID=0x%02X, Table packet, buffer size = %d\n", e.dwPid, e.nCapacity);
    e.bGathering = 0;
    return;
  }
  // Parsed only once the whole section is there, so that no length field of
  // the input can lead the parse past the gathered bytes.
  if (e.nFill >= 3 && 3 + (((e.pGather[1] & 0x0F) << 8) | e.pGather[2]) <= e.nFill) ParseSection(e);
}

// Needs the complete section in the gather buffer. The bit reader serves only to fetch the section
// length; the loops index the bytes directly and stay below end. The entry's type, not the
// table_id, decides how the section is read.
void Dump::ParseSection(ProgramEntry& e) {
  uint8_t* s = e.pGather;
  BitStreamState r;
  BitStreamInit(r, s, static_cast<size_t>(e.nFill), false);
  GetBits(r, 8);  // table_id
  GetBits(r, 4);
  const int sectionLength = static_cast<int>(GetBits(r, 12));
  GetBits(r, 16);
  GetBits(r, 2);
  GetBits(r, 5);  // version_number
  GetBits(r, 1);  // current_next_indicator
  GetBits(r, 8);  // section_number
  GetBits(r, 8);  // last_section_number
  // The loops end where the CRC begins.
  const int end = 3 + sectionLength - kCrcBytes;
  // One section per PID is parsed: the done flag makes Packet skip the rest, and clearing
  // bGathering keeps SectionPacket from appending to it.
  e.bDone = 1;
  e.bGathering = 0;
  if (e.nType == kEntryPat) {
    // Each program takes 4 bytes. With a section length of 13, end is 12 and the loop runs once,
    // over bytes 8 to 11.
    for (int at = kSectionHeaderBytes; at + 4 <= end; at += 4) {
      const int program = (s[at] << 8) | s[at + 1];
      const int pid = ((s[at + 2] & 0x1F) << 8) | s[at + 3];
      if (program != 0) {
        Classify(pid, kSection, kEntryPmt, false, 0);
      } else {
        // Program number 0 names the network PID, which is entered as done and so never gathered.
        Classify(pid, kSection, kEntryNetwork, true, 0);
      }
    }
  } else if (e.nType == kEntryPmt && kSectionHeaderBytes + 4 <= end) {
    // Bytes 8 and 9 hold the PCR PID, 10 and 11 the length of the program descriptors, which start
    // at byte 12.
    const int programInfo = ((s[10] & 0x0F) << 8) | s[11];
    int at = kSectionHeaderBytes + 4;
    // Only the descriptor range is clamped. An overlong length carries at past end, so the stream
    // loop does not run.
    const int programEnd = at + programInfo < end ? at + programInfo : end;
    SkipDescriptors(s, at, programEnd, "\t");
    for (at += programInfo; at + 5 <= end;) {
      const int streamType = s[at];
      const int pid = ((s[at + 1] & 0x1F) << 8) | s[at + 2];
      const int esInfo = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
      const int esEnd = at + 5 + esInfo < end ? at + 5 + esInfo : end;
      SkipDescriptors(s, at + 5, esEnd, "\t\t");
      if (streamType == 0x02) {
        Classify(pid, kPes, kEntryMpegVideo, false, kVideoGatherBytes);
      } else if (streamType == 0x81) {
        Classify(pid, kPes, kEntryAc3Audio, false, kAc3GatherBytes);
      } else {
        // The type stays unclassified, so a later PMT that lists this PID as video or AC-3 can
        // still claim it.
        Classify(pid, kCounted, kEntryUnclassified, true, 0);
      }
      // 5 fixed bytes plus the descriptors: with an esInfo of 6 the next stream starts 11 bytes
      // on.
      at += 5 + esInfo;
    }
  }
}

void Dump::SkipDescriptors(uint8_t* section, int from, int to, const char* indent) {
  for (int at = from; at + 2 <= to;) {
    // The step comes from the descriptor's own length byte, and each descriptor gets a fresh
    // reader, so how far SkipDescriptor reads cannot shift the next one. A descriptor reaching
    // past its range ends the loop.
    const int next = at + 2 + section[at + 1];
    if (next > to) break;
    BitStreamState r;
    BitStreamInit(r, section + at, static_cast<size_t>(to - at), false);
    SkipDescriptor(r, indent);
    at = next;
  }
}

void Dump::PesPacket(ProgramEntry& e, const uint8_t* payload, int n, bool unitStart) {
  if (unitStart) {
    // A PES counts as complete when the next one starts on its PID, so the gathered one is handled
    // before the buffer is reused. One dropped by an error or overflow has bGathering at 0 and is
    // passed over.
    if (e.bGathering && e.nFill > 0) {
      // The counter is shared by all PIDs of the same stream type.
      std::atomic<int>& handled = e.nType == kEntryMpegVideo ? g_videoPes : g_ac3Pes;
      const int count = ++handled;
      if (count <= kItemsPerProcess) {
        if (e.nType == kEntryMpegVideo) {
          ParseVideoHeaders(e.pGather, e.nFill, 0, &m_sequence, nullptr);
        } else {
          InspectAc3Pes(e.pGather, e.nFill, nullptr, nullptr);
        }
      }
      // The 19th PES is still parsed and finishes its PID. The test is >= because a second PID of
      // the type meets a count of 20 or more; its PES is not parsed, but it must be finished too.
      if (count >= kItemsPerProcess) e.bDone = 1;
    }
    if (e.pGather != nullptr && !e.bDone) {
      e.bGathering = 1;
      e.nFill = 0;
      e.bHeaderFound = 0;
    }
  }
  if (!e.bGathering) return;
  if (!AppendToGather(e.pGather, &e.nFill, e.nCapacity, payload, n)) {
    DebugPrintf("Error: buffer overflow! PID=0x%02X, PES packet, buffer size = %d\n", e.dwPid, e.nCapacity);
    e.bGathering = 0;
    return;
  }
  // A video PES is kept only if a sequence header turns up once more than 512 bytes are there,
  // with full payloads at the third packet (552 bytes). This saves gathering up to a megabyte for
  // pictures without one.
  if (e.nType == kEntryMpegVideo && !e.bHeaderFound && e.nFill > kHeaderScanBytes) {
    // Starts as all ones so that the first bytes cannot complete a start code with zeros that were
    // never read. The bytes 00 00 01 B3 match at the fourth.
    uint32_t code = 0xFFFFFFFF;
    for (int32_t i = 0; i < e.nFill && !e.bHeaderFound; ++i) {
      code = (code << 8) | e.pGather[i];
      if (code == 0x000001B3) e.bHeaderFound = 1;
    }
    if (!e.bHeaderFound) e.bGathering = 0;  // until the next unit start
  }
}

}  // namespace

// Expects the reader at the tag and returns the length byte, which leaves out the 2 bytes of tag
// and length.
int SkipDescriptor(BitStreamState& reader, const char* /*pszIndent*/) {
  const uint32_t tag = GetBits(reader, 8);
  const int length = static_cast<int>(GetBits(reader, 8));
  int rest = length;
  if (tag == 0x81) {
    GetBits(reader, 3);  // sample_rate_code
    GetBits(reader, 5);  // bsid
    GetBits(reader, 6);  // bit_rate_code
    GetBits(reader, 2);  // surround_mode
    GetBits(reader, 3);  // bsmod
    GetBits(reader, 4);  // num_channels
    GetBits(reader, 1);  // full_svc
    // The seven fields above take 24 bits, so 3 bytes of the descriptor are already read.
    rest = length - 3;
  }
  if (rest > 0) SkipBits(reader, rest * 8);
  return length;
}

// Expects the reader just behind the stream_id and returns the PES_packet_length field. All values
// are read before the fields are printed, the time stamps last.
int DumpPesHeader(BitStreamState& reader, int nStreamId) {
  const int length = static_cast<int>(GetBits(reader, 16));
  DebugPrintf("\tPES_packet, stream_id=%0x, PES_packet_length=%d\n", static_cast<unsigned>(nStreamId), length);
  DebugPrintf("\t{\n");
  // These stream ids carry no optional header; their data follows the length directly, so reading
  // flags here would misread payload.
  switch (nStreamId) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      DebugPrintf("\t}\n");
      return length;
    default:
      break;
  }
  GetBits(reader, 2);
  // The table's order is the bit order in the stream, and values[5], [6] and [7] below pick flags
  // by their place in it. A row added or moved must keep both in step.
  static const struct {
    const char* format;
    int bits;
  } kFields[] = {{"\t\tPES_scrambling_control=%d\n", 2},
                 {"\t\tPES_priority=%d\n", 1},
                 {"\t\tdata_alignment_indicator=%d\n", 1},
                 {"\t\tcopyright=%d\n", 1},
                 {"\t\toriginal_or_copy=%d\n", 1},
                 {"\t\tPTS_DTS_flags=%d\n", 2},
                 {"\t\tESCR_flag=%d\n", 1},
                 {"\t\tES_rate_flag=%d\n", 1},
                 {"\t\tDSM_trick_mode_flag=%d\n", 1},
                 {"\t\tadditional_copy_info_flag=%d\n", 1},
                 {"\t\tPES_CRC_flag=%d\n", 1},
                 {"\t\tPES_extension_flag=%d\n", 1},
                 {"\t\tPES_header_data_length=%d\n", 8}};
  uint32_t values[13];
  for (size_t i = 0; i < 13; ++i) values[i] = GetBits(reader, kFields[i].bits);
  const uint32_t ptsDts = values[5];
  uint64_t pts = 0, dts = 0;
  // Flags of 2 announce a PTS alone, 3 a PTS followed by a DTS.
  if (ptsDts & 2) pts = ReadTimeStamp(reader);
  if (ptsDts & 1) dts = ReadTimeStamp(reader);
  if (values[6]) {
    // The ESCR fields add up to 48 bits, 6 bytes, read only to move on; the ES_rate below takes 3
    // bytes the same way.
    for (const int bits : {2, 3, 1, 15, 1, 15, 1, 9, 1}) GetBits(reader, bits);
  }
  if (values[7]) {
    for (const int bits : {1, 22, 1}) GetBits(reader, bits);
  }
  for (size_t i = 0; i < 13; ++i) DebugPrintf(kFields[i].format, values[i]);
  if (ptsDts & 2) DebugPrintf("\t\tPTS=%03X%06X, %.4f\n", High(pts), Low(pts), Seconds(pts));
  if (ptsDts & 1) DebugPrintf("\t\tDTS=%03X%06X, %.4f\n", High(dts), Low(dts), Seconds(dts));
  DebugPrintf("\t}\n");
  return length;
}

// Clears both records first, so a caller sees zeros when nothing is found; either may be null. The
// sync word is set only if the 16 bits following what DumpPesHeader read are 0x0B77. The result is
// true on every path, empty input included.
bool InspectAc3Pes(const uint8_t* pData, int nLength, Ac3SyncRecord* pSync, Ac3AudioRecord* pAudio) {
  Ac3SyncRecord own;
  Ac3SyncRecord& sync = pSync != nullptr ? *pSync : own;
  std::memset(&sync, 0, sizeof sync);
  if (pAudio != nullptr) std::memset(pAudio, 0, sizeof *pAudio);
  if (pData == nullptr || nLength <= 0) return true;
  BitStreamState reader;
  uint8_t* data = const_cast<uint8_t*>(pData);  // read only
  BitStreamInit(reader, data, static_cast<size_t>(nLength), false);
  int position = 0;
  if (FindNextStartCode(reader, pData, &position, nLength)) {
    const int streamId = static_cast<int>(GetBits(reader, 8));
    DumpPesHeader(reader, streamId);
    if (GetBits(reader, 16) == 0x0B77) sync.dwSyncWord = 0x0B77;
  }
  return true;
}

void DumpTransportStreamFile(const char* pszPath, ProgressCallback pCallback, int32_t nCallerValue) {
  const char* path = pszPath != nullptr ? pszPath : "";
  DebugPrintf("file: %s\n", path);
  const uint64_t started = ReadTimeStampCounter();
  BufferedFile* file = BufferedFileOpen(path, "rb", kInputBufferBytes, false, false, nullptr);
  if (file == nullptr) {
    DebugPrintf("Couldn't open source file %s!\n", path);
    return;
  }
  const int64_t size = BufferedFileGetSize(file);
  // Progress counts from the position that the sync to the first packet returns, not from 0.
  int64_t position = BufferedFileSyncToPacket(file);

  Dump dump;
  uint8_t packet[kTransportPacketBytes];
  bool goOn = true;
  for (int64_t pass = 0;; ++pass) {
    // Runs before the first packet and then every 64 packets, so the callback can stop the walk
    // before anything is read, and up to 64 more packets may be read after the last PID is done.
    if (pass % kProgressPackets == 0) {
      if (pCallback != nullptr) goOn = pCallback(path, "", -1, position, size, 0, 0, nCallerValue) != 0;
      if (goOn) goOn = dump.AnyNotDone();
      if (!goOn) break;
    }
    // The end of the file, a read error and an incomplete last packet all end the walk here in the
    // same way.
    if (BufferedFileRead(packet, kTransportPacketBytes, 1, file) != 1) break;
    position += kTransportPacketBytes;
    dump.Packet(packet);
  }
  BufferedFileClose(file);
  DebugPrintf("\t\ttime_fileinfo_taken=%" PRId64 "\n", static_cast<int64_t>(ReadTimeStampCounter() - started));
}
