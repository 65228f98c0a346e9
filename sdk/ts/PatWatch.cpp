#include "sdk/ts/PatWatch.h"

#include <cstring>

#include "sdk/ts/Crc32Mpeg2.h"

namespace {
constexpr int kPacketBytes = 188;
constexpr int kHeaderBytes = 8;  // long-form section header
constexpr int kMinSectionBytes = kHeaderBytes + 4;

// The payload of a packet: offset and byte count; false when it has none.
bool Payload(const uint8_t* p, int* pOffset) {
  const int control = (p[3] >> 4) & 3;
  if (control == 0 || control == 2) return false;
  int offset = 4;
  if (control == 3) {
    const int adaptation = p[4];
    if (adaptation > 183) return false;
    offset += 1 + adaptation;
  }
  if (offset >= kPacketBytes) return false;
  *pOffset = offset;
  return true;
}
}  // namespace

CPatWatch::CPatWatch() { Reset(); }

void CPatWatch::Reset() {
  DropAssembly();
  m_nLastCc = -1;
  m_nVersion = -1;
  m_nTsId = -1;
  m_nLastSection = -1;
  m_entries.assign(256, {});
  m_present.assign(256, 0);
  memset(&m_table, 0xFF, sizeof m_table);
  m_table.nCount = 0;
  m_dwRejected = 0;
}

bool CPatWatch::Take(const uint8_t* p, int n, int* pUsed, bool* pComplete) {
  *pUsed = 0;
  *pComplete = false;
  while (n > 0) {
    if (m_nFill == 0 && p[0] == 0xFF) return false;  // stuffing up to the end of the packet
    const int want = (m_nNeed ? m_nNeed : 3) - m_nFill;
    const int take = want < n ? want : n;
    memcpy(m_section + m_nFill, p, static_cast<size_t>(take));
    m_nFill += take;
    p += take;
    n -= take;
    *pUsed += take;
    if (m_nNeed == 0 && m_nFill == 3) {
      const int total = (((m_section[1] & 0x0F) << 8) | m_section[2]) + 3;
      if (total < kMinSectionBytes || total > kMaxSectionBytes) {
        ++m_dwRejected;
        DropAssembly();
        return false;  // no telling where the next section would start
      }
      m_nNeed = total;
    }
    if (m_nNeed && m_nFill == m_nNeed) {
      *pComplete = true;
      return true;
    }
  }
  return true;
}

int CPatWatch::PushPacket(const uint8_t* p) {
  if (!p || p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != 0) return 0;
  if (p[1] & 0x80) {  // transport_error_indicator: the payload cannot be trusted
    DropAssembly();
    return 0;
  }
  int offset;
  if (!Payload(p, &offset)) return 0;
  const int cc = p[3] & 0x0F;
  if (cc == m_nLastCc) return 0;  // a repeated packet
  if (m_nLastCc >= 0 && cc != ((m_nLastCc + 1) & 0x0F)) DropAssembly();  // a lost packet
  m_nLastCc = cc;

  int at = offset;
  int result = 0;
  int used;
  bool complete;
  if (!(p[1] & 0x40)) {
    // Only the rest of a section begun earlier; after its end the packet holds stuffing.
    if (m_nFill == 0) return 0;
    Take(p + at, kPacketBytes - at, &used, &complete);
    if (complete) {
      result = AddSection();
      DropAssembly();
    }
    return result;
  }
  const int pointer = p[at++];
  if (at + pointer >= kPacketBytes) {  // no section could start in this packet
    DropAssembly();
    return 0;
  }
  if (m_nFill) {
    // The bytes before the new start end the section in progress; when they
    // do not, that section is damaged.
    Take(p + at, pointer, &used, &complete);
    if (complete && AddSection()) result = 1;
    DropAssembly();
  }
  at += pointer;
  while (at < kPacketBytes) {
    if (!Take(p + at, kPacketBytes - at, &used, &complete)) break;
    at += used;
    if (!complete) break;  // it goes on in the next packet
    if (AddSection()) result = 1;
    DropAssembly();
  }
  return result;
}

int CPatWatch::AddSection() {
  const uint8_t* s = m_section;
  const int total = m_nNeed;
  if (Crc32Mpeg2(s, static_cast<size_t>(total)) != 0 || s[0] != 0x00 || !(s[1] & 0x80) || !(s[5] & 0x01)) {
    ++m_dwRejected;  // damaged, another table, or a next version not yet valid
    return 0;
  }
  const int tsId = (s[3] << 8) | s[4];
  const int version = (s[5] >> 1) & 0x1F;
  const int number = s[6];
  const int last = s[7];
  if (number > last) {
    ++m_dwRejected;
    return 0;
  }
  if (version != m_nVersion || tsId != m_nTsId || last != m_nLastSection) {
    // A new table: what was collected of the old one goes.
    m_nVersion = version;
    m_nTsId = tsId;
    m_nLastSection = last;
    m_present.assign(256, 0);
  }
  std::vector<PatEntry>& entries = m_entries[static_cast<size_t>(number)];
  entries.clear();
  for (int i = kHeaderBytes; i + 4 <= total - 4; i += 4)
    entries.push_back(PatEntry{static_cast<uint16_t>((s[i] << 8) | s[i + 1]),
                               static_cast<uint16_t>(((s[i + 2] & 0x1F) << 8) | s[i + 3])});
  m_present[static_cast<size_t>(number)] = 1;
  for (int n = 0; n <= last; ++n)
    if (!m_present[static_cast<size_t>(n)]) return 0;

  memset(&m_table, 0xFF, sizeof m_table);
  m_table.wTransportStreamId = static_cast<uint16_t>(tsId);
  m_table.nVersion = static_cast<uint8_t>(version);
  int count = 0;
  for (int n = 0; n <= last; ++n)
    for (const PatEntry& e : m_entries[static_cast<size_t>(n)])
      if (count < kPatMaxEntries) m_table.entries[count++] = e;
  m_table.nCount = static_cast<uint8_t>(count);
  m_present.assign(256, 0);  // the next reading starts afresh
  return 1;
}

int IsScrambledPacket(const uint8_t* p) {
  if (!p || p[0] != 0x47 || !(p[1] & 0x40)) return -1;
  const int control = (p[3] >> 4) & 3;
  if (control == 0 || control == 2) return -1;
  int offset = 4;
  if (control == 3) offset += 1 + p[4];
  if (offset + 3 > kPacketBytes) return -4;
  if (p[offset] != 0x00 || p[offset + 1] != 0x00 || p[offset + 2] != 0x01) return 1;
  // A PES start: its 9-byte header and the header data must lie in the packet.
  if (offset + 9 > kPacketBytes || offset + 9 + p[offset + 8] > kPacketBytes) return -4;
  return 0;
}
