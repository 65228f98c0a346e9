// The section builders of the remultiplexer: the PAT rewritten in place in a
// PID-0 packet, the SDT of the kept services, the NIT and PMT sections cut
// into the packet cells, and the PCR restamp of inserted packets.
#include <cstring>
#include <vector>

#include "sdk/api/LogFile.h"
#include "sdk/ts/Crc32Mpeg2.h"
#include "sdk/ts/TsProgramEngine.h"

namespace {

// Section builders work on the first 188 bytes only.
constexpr int kTsBytes = 188;  // the transport packet within a 204-byte one
// Four header bytes, a pointer field of 0 and the eight section bytes up to last_section_number: 4
// + 1 + 8 = 13.
constexpr int kPatLoopStart = 13;
constexpr uint32_t kSdtHeaderBytes = 11;
constexpr uint32_t kCrcBytes = 4;
// The PCR counts 27 MHz ticks as a 33-bit base times 300 plus an extension of 0 to 299, so it
// starts again at this value.
constexpr uint64_t kPcrWrap = (1ull << 33) * 300;

void Put16(std::vector<BYTE>* s, unsigned v) {
  s->push_back(static_cast<BYTE>(v >> 8));
  s->push_back(static_cast<BYTE>(v));
}

// The CRC covers all bytes pushed so far, so the section must be complete, its length field
// included, before this call.
void PutCrc(std::vector<BYTE>* s) {
  const uint32_t crc = Crc32Mpeg2(s->data(), s->size());
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<BYTE>(crc >> shift));
}

// section_length behind the table id: the length from byte 3 on, with the
// given high bits.
void SetSectionLength(std::vector<BYTE>* s, size_t at, BYTE highBits, size_t totalWithCrc) {
  // The three bytes up to and including the length field don't count. A section of 300 bytes gives
  // 297 = 0x129: low nibble 1 in the first byte, 0x29 in the second.
  const size_t length = totalWithCrc - 3;
  (*s)[at + 1] = static_cast<BYTE>(highBits | ((length >> 8) & 0x0F));
  (*s)[at + 2] = static_cast<BYTE>(length);
}

// The long-form header's version byte: reserved bits, version, current.
BYTE VersionByte(uint8_t version) { return static_cast<BYTE>(0xC1 | ((version & 0x1F) << 1)); }

// n decimal digits of v as BCD, most significant first, in the low 4n bits.
uint32_t Bcd(uint32_t v, int digits) {
  uint32_t out = 0;
  for (int i = 0; i < digits; ++i) {
    // The last decimal digit goes into the lowest nibble first; digits beyond the requested number
    // are dropped. Bcd(6875, 4) gives 0x6875.
    out |= (v % 10) << (4 * i);
    v /= 10;
  }
  return out;
}

// A name that fills its array needs no terminator.
size_t NameLength(const char* name, size_t room) { return strnlen(name, room); }

}  // namespace

// Rewrites one PAT section inside a packet that already holds one starting at byte 5. The packet
// header, table id, transport stream id and version stay as they came in. The result is the number
// of sections the table needs, so a caller can ask for the others by index; an index out of range
// builds section 0.
int CTsProgramEngine::BuildPat(BYTE* pPacket, const PatTable* pPat, int nSection) {
  if (!pPacket || !pPat) return 0;
  const int total = pPat->nCount < kPatMaxEntries ? pPat->nCount : kPatMaxEntries;
  // Rounded up, so one entry beyond a full section opens another. An empty table still gives one
  // section.
  const int sections = total > kPatEntriesPerSection ? (total + kPatEntriesPerSection - 1) / kPatEntriesPerSection : 1;
  if (nSection < 0 || nSection >= sections) nSection = 0;
  const int first = nSection * kPatEntriesPerSection;
  const int count = total - first < kPatEntriesPerSection ? total - first : kPatEntriesPerSection;
  // Wipes the old loop and its CRC; what the new section doesn't cover remains as 0xFF stuffing.
  memset(pPacket + kPatLoopStart, 0xFF, kTsBytes - kPatLoopStart);
  BYTE* e = pPacket + kPatLoopStart;
  for (int i = 0; i < count; ++i, e += 4) {
    const PatEntry& entry = pPat->entries[first + i];
    e[0] = static_cast<BYTE>(entry.wProgramNumber >> 8);
    e[1] = static_cast<BYTE>(entry.wProgramNumber);
    e[2] = static_cast<BYTE>(0xE0 | ((entry.wPid >> 8) & 0x1F));
    e[3] = static_cast<BYTE>(entry.wPid);
  }
  // Five header bytes behind the length field plus four of CRC make the 9. Three entries give 21,
  // and the CRC below then runs over 8 + 12 = 20 bytes.
  const int sectionLength = 9 + 4 * count;
  // The high nibble, with the syntax indicator and reserved bits, is kept from the input packet.
  pPacket[6] = static_cast<BYTE>((pPacket[6] & 0xF0) | ((sectionLength >> 8) & 0x0F));
  pPacket[7] = static_cast<BYTE>(sectionLength);
  // Written also for one section: an input PAT of two sections would
  // otherwise leave a receiver waiting for the second.
  pPacket[11] = static_cast<BYTE>(nSection);
  pPacket[12] = static_cast<BYTE>(sections - 1);
  // Must follow the writes to the length and section number bytes, which it covers. After the
  // loop, e points just behind the last entry, where the CRC belongs.
  const uint32_t crc = Crc32Mpeg2(pPacket + 5, static_cast<size_t>(8 + 4 * count));
  for (int shift = 24; shift >= 0; shift -= 8) *e++ = static_cast<BYTE>(crc >> shift);
  return sections;
}

// Works in two passes: the first divides the services among sections, the second writes the
// sections back to back without padding. Returns the total bytes, or 0 with pOutput untouched.
int CTsProgramEngine::BuildSdt(const SdtTable* pSdt, BYTE* pOutput) {
  if (!pSdt || !pOutput) return 0;
  const int services = pSdt->nCount < kSdtMaxServices ? pSdt->nCount : kSdtMaxServices;
  // Five bytes of service header and five of descriptor framing surround the name. This must match
  // what the second pass pushes, or sections would outgrow their limit.
  auto serviceBytes = [&](int i) {
    return static_cast<uint32_t>(10 + NameLength(pSdt->services[i].serviceName, 127));
  };
  // The services each section takes, so that last_section_number is known.
  std::vector<std::pair<int, int>> split;  // first service, count
  // The empty test lets a table without services through once, so that it still yields one section
  // with an empty loop.
  for (int i = 0; i < services || split.empty();) {
    uint32_t bytes = kSdtHeaderBytes + kCrcBytes;
    int n = 0;
    while (i + n < services && bytes + serviceBytes(i + n) <= kMaxSectionBytes) bytes += serviceBytes(i + n++);
    split.emplace_back(i, n);
    i += n;
    // Without progress i would stay where it is and the loop would not end.
    if (n == 0) break;
  }
  std::vector<BYTE> all;
  for (size_t k = 0; k < split.size(); ++k) {
    // Table id 0x42 is the SDT of the actual transport stream; the two length bytes are filled in
    // once the size is known.
    std::vector<BYTE> s{0x42, 0xF0, 0x00};
    Put16(&s, pSdt->wTransportStreamId);
    s.push_back(VersionByte(pSdt->nVersion));
    s.push_back(static_cast<BYTE>(k));
    s.push_back(static_cast<BYTE>(split.size() - 1));
    Put16(&s, pSdt->wOriginalNetworkId);
    s.push_back(0xFF);
    for (int i = split[k].first; i < split[k].first + split[k].second; ++i) {
      const SdtService& service = pSdt->services[i];
      const size_t name = NameLength(service.serviceName, 127);
      Put16(&s, service.wServiceId);
      s.push_back(0xFF);  // reserved bits, EIT schedule and present/following
      s.push_back(0x80);  // running_status 4, free_CA_mode 0
      // At most 127 + 5 = 132, so the length's upper four bits, in the low nibble of the byte
      // before, can stay 0.
      s.push_back(static_cast<BYTE>(name + 5));
      s.push_back(0x48);
      s.push_back(static_cast<BYTE>(name + 3));
      s.push_back(0x01);  // digital television
      s.push_back(0x00);  // no provider name
      s.push_back(static_cast<BYTE>(name));
      s.insert(s.end(), service.serviceName, service.serviceName + name);
    }
    SetSectionLength(&s, 0, 0xF0, s.size() + kCrcBytes);
    PutCrc(&s);
    all.insert(all.end(), s.begin(), s.end());
  }
  if (all.size() > kSdtStoreBytes) return 0;  // 60 services of the longest names take 9 of 16 KB
  memcpy(pOutput, all.data(), all.size());
  return static_cast<int>(all.size());
}

// Builds the whole NIT as one section and leaves it in m_PacketCells as packets. Returns the
// number of packets, or 0 for a null table, a section too long or a failed packetisation.
int CTsProgramEngine::BuildNit(const NitTable* pNit) {
  if (!pNit) return 0;
  std::vector<BYTE> s{0x40, 0xF0, 0x00};
  Put16(&s, pNit->wNetworkId);
  s.push_back(VersionByte(pNit->nVersion));
  s.push_back(0);
  s.push_back(0);
  const size_t name = NameLength(reinterpret_cast<const char*>(pNit->networkName), sizeof pNit->networkName);
  // The descriptor loop holds just the network name descriptor: tag, length byte and name.
  Put16(&s, 0xF000 | static_cast<unsigned>(name + 2));
  s.push_back(0x40);
  s.push_back(static_cast<BYTE>(name));
  s.insert(s.end(), pNit->networkName, pNit->networkName + name);
  // The loop length is unknown until the streams are written, so its place is remembered and
  // filled in afterwards.
  const size_t loopAt = s.size();
  Put16(&s, 0xF000);
  const int streams = pNit->nTransportStreamCount < kNitMaxTransportStreams ? pNit->nTransportStreamCount
                                                                           : kNitMaxTransportStreams;
  // The size is tested before a stream is added, not after it; the check behind the loop decides
  // on the final size.
  for (int t = 0; t < streams && s.size() < kMaxSectionBytes; ++t) {
    const NitTransportStream& ts = pNit->transportStreams[t];
    const unsigned services = ts.dwServiceCount < kNitMaxServices ? ts.dwServiceCount : kNitMaxServices;
    Put16(&s, ts.wTransportStreamId);
    Put16(&s, ts.wOriginalNetworkId);
    // The 13 is the cable descriptor with its tag and length, the rest the service list. Four
    // services give 13 + 2 + 12 = 27.
    Put16(&s, 0xF000 | (13 + 2 + 3 * services));
    s.push_back(0x44);
    s.push_back(11);
    // The descriptor counts in 100 Hz steps, hence the factor 10 on a value in kHz: 346000 becomes
    // 3460000 and is sent as 0x03460000, read as 346.0000 MHz. The modulo keeps the product within
    // eight digits.
    const uint32_t frequency = Bcd((ts.dwFrequency % 10000000u) * 10, 8);
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<BYTE>(frequency >> shift));
    s.push_back(0xFF);
    s.push_back(static_cast<BYTE>(0xF0 | (ts.wFecOuter & 0x0F)));
    // Values 1 to 5 stand for 16 to 256 QAM; others are sent as 0, not defined.
    s.push_back(static_cast<BYTE>(ts.dwModulation >= 1 && ts.dwModulation <= 5 ? ts.dwModulation : 0));
    // Seven digits in steps of 100 symbols/s: 6900 gives 0x0069000, or 6.9000 Msymbol/s. The last
    // digit shares its byte with the inner FEC.
    const uint32_t symbolRate = Bcd((ts.dwSymbolRate % 1000000u) * 10, 7);
    s.push_back(static_cast<BYTE>(symbolRate >> 20));
    s.push_back(static_cast<BYTE>(symbolRate >> 12));
    s.push_back(static_cast<BYTE>(symbolRate >> 4));
    s.push_back(static_cast<BYTE>(((symbolRate & 0x0F) << 4) | (ts.wFecInner & 0x0F)));
    s.push_back(0x41);
    s.push_back(static_cast<BYTE>(3 * services));
    for (unsigned i = 0; i < services; ++i) {
      Put16(&s, ts.services[i].dwServiceId);
      s.push_back(static_cast<BYTE>(ts.services[i].wServiceType));
    }
  }
  // The length field doesn't count its own two bytes.
  const size_t loopLength = s.size() - loopAt - 2;
  s[loopAt] = static_cast<BYTE>(0xF0 | ((loopLength >> 8) & 0x0F));
  s[loopAt + 1] = static_cast<BYTE>(loopLength);
  if (s.size() + kCrcBytes > kMaxPacketizedSection) return 0;
  SetSectionLength(&s, 0, 0xF0, s.size() + kCrcBytes);
  PutCrc(&s);
  const int packets = PacketizeSection(s.data(), static_cast<DWORD>(s.size()), 16);
  return packets > 0 ? packets : 0;
}

// Writes the program's PMT without the streams whose PID is in the filter entries' drop list, then
// packetises it like the NIT, on the PMT's own PID.
int CTsProgramEngine::BuildPmt(const PmtTable* pPmt) {
  if (!pPmt) return 0;
  std::vector<uint16_t> dropped;
  {
    // The drop PIDs are copied out so that the lock is held only briefly and not while the section
    // is built.
    std::lock_guard<std::mutex> lock(m_remuxLock);
    for (size_t i = 0; i < m_FilterEntries.size() && i < static_cast<size_t>(kProgramEntries); ++i)
      dropped.push_back(m_FilterEntries[i].wDropPid);
  }
  std::vector<BYTE> s{0x02, 0xB0, 0x00};
  Put16(&s, pPmt->wProgramNumber);
  s.push_back(VersionByte(pPmt->nVersion));
  s.push_back(0);
  s.push_back(0);
  Put16(&s, 0xE000 | (pPmt->wPcrPid & 0x1FFF));
  const int cas = pPmt->nCaCount < kPmtMaxCaEntries ? pPmt->nCaCount : kPmtMaxCaEntries;
  // Each CA descriptor takes six bytes: tag, length and four of content.
  Put16(&s, 0xF000 | static_cast<unsigned>(6 * cas));
  for (int i = 0; i < cas; ++i) {
    s.push_back(0x09);
    s.push_back(4);
    Put16(&s, pPmt->ca[i].wCaSystemId);
    Put16(&s, 0xE000 | (pPmt->ca[i].wCaPid & 0x1FFF));
  }
  const int streams = pPmt->nStreamCount < kPmtMaxStreams ? pPmt->nStreamCount : kPmtMaxStreams;
  for (int i = 0; i < streams; ++i) {
    const PmtStream& stream = pPmt->streams[i];
    bool drop = false;
    for (uint16_t pid : dropped) drop = drop || pid == stream.wPid;
    if (drop) continue;
    s.push_back(stream.nStreamType);
    Put16(&s, 0xE000 | (stream.wPid & 0x1FFF));
    // ES_info_length 0: a kept stream is listed without descriptors.
    Put16(&s, 0xF000);
  }
  if (s.size() + kCrcBytes > kMaxPacketizedSection) return 0;
  SetSectionLength(&s, 0, 0xB0, s.size() + kCrcBytes);
  PutCrc(&s);
  const int packets = PacketizeSection(s.data(), static_cast<DWORD>(s.size()), pPmt->wPmtPid & 0x1FFF);
  return packets > 0 ? packets : 0;
}

// Fills m_PacketCells from the first cell on, so the packets of an earlier call must be used
// before the next. Returns the number of cells filled, or -1 for a section it refuses.
int CTsProgramEngine::PacketizeSection(const BYTE* pSection, DWORD dwLength, WORD wPid) {
  if (!pSection || dwLength == 0 || dwLength > kMaxPacketizedSection) {
    if (m_pLog) m_pLog->WriteFormat("CTsProgramEngine::PacketizeSection  a section of %u bytes is not packetised\n", dwLength);
    return -1;
  }
  DWORD done = 0;
  int n = 0;
  while (done < dwLength && n < kPacketCells) {
    BYTE* p = m_PacketCells[n];
    // Bytes behind the end of the section stay 0xFF, which receivers take as stuffing.
    memset(p, 0xFF, kPacketCellBytes);
    m_nPacketizerCounter = static_cast<uint8_t>((m_nPacketizerCounter + 1) & 0x0F);
    p[0] = 0x47;
    p[1] = static_cast<BYTE>(((wPid >> 8) & 0x1F) | (n == 0 ? 0x40 : 0));
    p[2] = static_cast<BYTE>(wPid);
    p[3] = static_cast<BYTE>(0x10 | m_nPacketizerCounter);
    int at = 4;
    // The pointer field leaves 183 bytes in the first packet, against 184 in the later ones: a
    // section of 400 bytes is cut into 183, 184 and 33.
    if (n == 0) p[at++] = 0;  // pointer field
    const DWORD room = static_cast<DWORD>(kTsBytes - at);
    const DWORD take = dwLength - done < room ? dwLength - done : room;
    memcpy(p + at, pSection + done, take);
    done += take;
    ++n;
  }
  return n;
}

uint64_t CTsProgramEngine::RestampOffset(int nPacketLength) {
  // The division truncates before the factor 100, so the result is a multiple of 100 ticks. For
  // 188 bytes: 977688 * 270000 / 3300000 = 79992, giving 7999200 ticks, about 296 ms.
  return (static_cast<uint64_t>(5200 * nPacketLength + 88) * 270000 / 3300000) * 100;
}

// Returns 1 when the packet belongs to wPid and carries a usable PCR, even if that PCR was only
// recorded and not changed.
int CTsProgramEngine::RestampPcr(BYTE* pPacket, WORD wPid, uint64_t /*qwPacketCounter*/) {
  if (!pPacket) return 0;
  const WORD pid = static_cast<WORD>(((pPacket[1] & 0x1F) << 8) | pPacket[2]);
  // Needs an adaptation field that isn't empty and has its PCR flag set; a packet flagged as a
  // discontinuity is left alone.
  if (pid != wPid || !(pPacket[3] & 0x20) || pPacket[4] == 0 || !(pPacket[5] & 0x10) || (pPacket[5] & 0x80)) return 0;
  if (pPacket[4] < 7) return 0;  // too short to hold a PCR
  const BYTE* f = pPacket + 6;
  const uint64_t base = (static_cast<uint64_t>(f[0]) << 25) | (static_cast<uint64_t>(f[1]) << 17) |
                        (static_cast<uint64_t>(f[2]) << 9) | (static_cast<uint64_t>(f[3]) << 1) | (f[4] >> 7);
  const uint64_t extension = (static_cast<uint64_t>(f[4] & 0x01) << 8) | f[5];
  uint64_t pcr = base * 300 + extension;
  m_dCurrentPcr = static_cast<double>(pcr);
  // Zero means no PCR seen yet: the first one passes unchanged and only sets the reference.
  if (m_dPreviousPcr != 0) {
    // Moved back by the offset; below it the clock wraps instead of going negative.
    const uint64_t offset = RestampOffset(m_nPacketLength);
    // With an offset of 7999200, a PCR of 1000000 becomes 2576973378400, just below the wrap.
    pcr = pcr >= offset ? pcr - offset : pcr + kPcrWrap - offset;
    m_dCurrentPcr = static_cast<double>(pcr);
    const uint64_t newBase = pcr / 300;
    const uint64_t newExtension = pcr % 300;
    BYTE* w = pPacket + 6;
    w[0] = static_cast<BYTE>(newBase >> 25);
    w[1] = static_cast<BYTE>(newBase >> 17);
    w[2] = static_cast<BYTE>(newBase >> 9);
    w[3] = static_cast<BYTE>(newBase >> 1);
    // The six reserved bits between base and extension are kept as they were.
    w[4] = static_cast<BYTE>(((newBase & 1) << 7) | (w[4] & 0x7E) | ((newExtension >> 8) & 1));
    w[5] = static_cast<BYTE>(newExtension);
  }
  m_dPreviousPcr = m_dCurrentPcr;
  m_dwPacketsSincePcr = 0;
  return 1;
}
