// Packet and elementary-stream builders of the analyser and buffer model
// tests: PCR packets, PMT sections, MPEG-2 video sequence headers, PES
// headers and picture headers, written bit by bit from ISO/IEC 13818-1/-2.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/sdk/ts/common/PsiSections.h"

namespace analyzetest {

using Bytes = std::vector<uint8_t>;

// Overwrites the first four bytes and leaves the rest, so the packet must already have its size.
// PID 0x100 with unit start, afc 1 and cc 5 gives 47 41 00 15.
inline void Header(Bytes* p, uint16_t pid, bool unitStart, int afc, uint8_t cc, int scrambling = 0) {
  (*p)[0] = 0x47;
  (*p)[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  (*p)[2] = static_cast<uint8_t>(pid);
  (*p)[3] = static_cast<uint8_t>((scrambling << 6) | (afc << 4) | (cc & 0x0F));
}

// A packet of a PID whose payload is 0xAA bytes.
inline Bytes Filler(uint16_t pid, uint8_t cc = 0, size_t length = 188) {
  // Filled completely first; the header then replaces the first four bytes.
  Bytes p(length, 0xAA);
  Header(&p, pid, false, 1, cc);
  return p;
}

// An adaptation-field-only packet carrying a PCR (27 MHz ticks).
inline Bytes PcrPacket(uint16_t pid, uint64_t pcr, bool discontinuity = false, size_t length = 188) {
  // The 0xFF fill serves as the stuffing behind the PCR.
  Bytes p(length, 0xFF);
  Header(&p, pid, false, 2, 0);
  // The field covers the 183 bytes after its length byte, up to byte 187. With a longer packet the
  // extra bytes lie behind it.
  p[4] = 183;
  p[5] = static_cast<uint8_t>(0x10 | (discontinuity ? 0x80 : 0));
  // A PCR is a 33-bit base at 90 kHz and an extension of 0 to 299. 27,000,000 ticks give base
  // 90,000 and extension 0, written as 00 00 AF C8 7E 00.
  const uint64_t base = pcr / 300;
  const uint64_t ext = pcr % 300;
  p[6] = static_cast<uint8_t>(base >> 25);
  p[7] = static_cast<uint8_t>(base >> 17);
  p[8] = static_cast<uint8_t>(base >> 9);
  p[9] = static_cast<uint8_t>(base >> 1);
  // Lowest base bit, six reserved one bits, then the ninth bit of the extension.
  p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
  p[11] = static_cast<uint8_t>(ext);
  return p;
}

struct PmtStreamSpec {
  uint8_t type;
  uint16_t pid;
  // Complete descriptors with their own tag and length bytes; PmtSection adds only the total
  // length.
  Bytes descriptors;
};

inline Bytes PmtSection(uint16_t program, uint16_t pcrPid, const std::vector<PmtStreamSpec>& streams,
                        const Bytes& programDescriptors = {}) {
  Bytes s = psitest::SectionHeader(0x02, program, 0, 0, 0);
  s.push_back(static_cast<uint8_t>(0xE0 | (pcrPid >> 8)));
  s.push_back(static_cast<uint8_t>(pcrPid));
  // Lengths have 12 bits under four reserved ones, so a descriptor loop must stay below 4,096
  // bytes.
  s.push_back(static_cast<uint8_t>(0xF0 | (programDescriptors.size() >> 8)));
  s.push_back(static_cast<uint8_t>(programDescriptors.size()));
  s.insert(s.end(), programDescriptors.begin(), programDescriptors.end());
  for (const PmtStreamSpec& st : streams) {
    s.push_back(st.type);
    s.push_back(static_cast<uint8_t>(0xE0 | (st.pid >> 8)));
    s.push_back(static_cast<uint8_t>(st.pid));
    s.push_back(static_cast<uint8_t>(0xF0 | (st.descriptors.size() >> 8)));
    s.push_back(static_cast<uint8_t>(st.descriptors.size()));
    s.insert(s.end(), st.descriptors.begin(), st.descriptors.end());
  }
  // Comes last, because bytes appended afterwards would not be part of the finished section.
  return psitest::FinishSection(s);
}

// Appends values of up to 32 bits, highest bit first. Put(5, 3) gives A0, and Put(1, 1) after it
// makes that B0. Unused low bits of the last byte are zero.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (((value >> i) & 1u) << (7 - used_)));
      used_ = (used_ + 1) & 7;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  // Bits taken in the last byte; 0 means that the next bit opens a new one.
  int used_ = 0;
};

struct SequenceSpec {
  int frameRateCode = 3;  // 25
  // In units of 400 bit/s, so 15 Mbit/s is 37,500. The field has 18 bits; bitRateExtension
  // supplies the 12 above them.
  uint32_t bitRateValue = 15000000 / 400;
  uint32_t vbvValue = 112;  // x 2048 bytes = 229,376
  bool intraMatrix = false;
  bool nonIntraMatrix = false;
  int profile = 4;
  int level = 8;
  bool progressive = false;
  bool lowDelay = false;
  uint32_t bitRateExtension = 0;
  uint32_t vbvExtension = 0;
  bool extension = true;
};

// Sequence header and (unless told otherwise) sequence extension.
inline Bytes SequenceHeader(const SequenceSpec& q) {
  // The header takes 96 bits, plus 512 for each matrix, so the extension's start code falls on a
  // byte boundary. A field added here must keep that alignment.
  BitWriter w;
  w.Put(0x000001B3, 32);
  w.Put(720, 12);
  w.Put(576, 12);
  w.Put(2, 4);
  w.Put(static_cast<uint32_t>(q.frameRateCode), 4);
  w.Put(q.bitRateValue, 18);
  w.Put(1, 1);
  w.Put(q.vbvValue, 10);
  w.Put(0, 1);
  w.Put(q.intraMatrix ? 1 : 0, 1);
  if (q.intraMatrix)
    for (int i = 0; i < 64; ++i) w.Put(16, 8);
  w.Put(q.nonIntraMatrix ? 1 : 0, 1);
  if (q.nonIntraMatrix)
    for (int i = 0; i < 64; ++i) w.Put(16, 8);
  if (q.extension) {
    w.Put(0x000001B5, 32);
    w.Put(1, 4);
    // Profile 4 and level 8 give the byte 48.
    w.Put(static_cast<uint32_t>((q.profile << 4) | q.level), 8);
    w.Put(q.progressive ? 1 : 0, 1);
    w.Put(1, 2);  // 4:2:0
    w.Put(0, 2);
    w.Put(0, 2);
    w.Put(q.bitRateExtension, 12);
    w.Put(1, 1);
    w.Put(q.vbvExtension, 8);
    w.Put(q.lowDelay ? 1 : 0, 1);
    w.Put(0, 2);
    w.Put(0, 5);
  }
  return w.bytes();
}

// A PES header of a video stream with a PTS, or a PTS and a DTS (27 MHz ticks).
inline Bytes PesHeader(uint64_t pts27, uint64_t dts27 = 0, bool withDts = false, uint8_t streamId = 0xE0) {
  // The packet length stays 0, which video streams may use for an open length. The last byte
  // counts the timestamp bytes that follow, 5 for each.
  Bytes h = {0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x80, static_cast<uint8_t>(withDts ? 0xC0 : 0x80),
             static_cast<uint8_t>(withDts ? 10 : 5)};
  auto put = [&h](uint64_t ts27, uint8_t prefix) {
    // Down to 90 kHz, dropping any remainder. The 33 bits are spread over five bytes with marker
    // bits: 27,000,000 becomes 90,000 and, with prefix 2, 21 00 05 BF 21.
    const uint64_t ts = ts27 / 300;
    h.push_back(static_cast<uint8_t>((prefix << 4) | (((ts >> 30) & 7) << 1) | 1));
    h.push_back(static_cast<uint8_t>(ts >> 22));
    h.push_back(static_cast<uint8_t>(((ts >> 15) << 1) | 1));
    h.push_back(static_cast<uint8_t>(ts >> 7));
    h.push_back(static_cast<uint8_t>((ts << 1) | 1));
  };
  // The prefix tells a reader what follows: 2 for a PTS alone, 3 for a PTS with a DTS behind it, 1
  // for that DTS.
  put(pts27, withDts ? 3 : 2);
  if (withDts) put(dts27, 1);
  return h;
}

// 00 00 01 00, temporal_reference 0, the coding type and vbv_delay.
inline Bytes PictureHeader(int type, int vbvDelay) {
  BitWriter w;
  w.Put(0x00000100, 32);
  w.Put(0, 10);
  w.Put(static_cast<uint32_t>(type), 3);
  w.Put(static_cast<uint32_t>(vbvDelay), 16);
  // Fills up to 64 bits, so whatever is appended starts on a whole byte.
  w.Put(0, 3);
  return w.bytes();
}

// Makes 72 bits, nine whole bytes. The structure is 1 for a top field, 2 for a bottom field and 3
// for a frame.
inline Bytes CodingExtension(int structure, bool topFieldFirst, bool repeatFirstField) {
  BitWriter w;
  w.Put(0x000001B5, 32);
  w.Put(8, 4);
  w.Put(0xFFFF, 16);  // f_codes
  w.Put(0, 2);
  w.Put(static_cast<uint32_t>(structure), 2);
  w.Put(topFieldFirst ? 1 : 0, 1);
  w.Put(0, 5);
  w.Put(repeatFirstField ? 1 : 0, 1);
  w.Put(0, 1);
  w.Put(0, 8);
  return w.bytes();
}

// The two must be different vectors, since inserting a vector's own range into itself is
// undefined.
inline void Append(Bytes* to, const Bytes& from) { to->insert(to->end(), from.begin(), from.end()); }

// One unit-start packet of a PID whose payload begins with the given bytes
// (the rest 0xFF stuffing); an adaptation field of adaptationBytes when not 0.
inline Bytes UnitStartPacket(uint16_t pid, const Bytes& payload, uint8_t cc = 0, int adaptationBytes = 0,
                             int scrambling = 0) {
  Bytes p(188, 0xFF);
  Header(&p, pid, true, adaptationBytes ? 3 : 1, cc, scrambling);
  size_t at = 4;
  if (adaptationBytes) {
    // The count includes the length byte itself: 10 stores 9, a zero flags byte and the payload
    // from byte 14. A count of 1 stores length 0 and has no flags byte.
    p[4] = static_cast<uint8_t>(adaptationBytes - 1);
    if (adaptationBytes > 1) p[5] = 0x00;
    at += static_cast<size_t>(adaptationBytes);
  }
  // Payload that does not fit is cut off; without an adaptation field 184 bytes fit.
  for (size_t i = 0; i < payload.size() && at + i < p.size(); ++i) p[at + i] = payload[i];
  return p;
}

}  // namespace analyzetest
