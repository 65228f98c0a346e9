// The per-program transport analyser: PMT assembly, PCR rate measurement and
// the clock estimate.
#include "sdk/ts/BufferAnalyzeFrame.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kPacketBytes = 188;
constexpr double kClockHz = 27000000.0;
constexpr uint8_t kPmtTableId = 0x02;
constexpr uint8_t kStdDescriptorTag = 0x11;

}  // namespace

// The delegated constructor makes a system model for kNoPid; it is deleted again, so a
// default-constructed frame starts without one.
CBufferAnalyzeFrame::CBufferAnalyzeFrame() : CBufferAnalyzeFrame(kNoPid, 0, nullptr) {
  delete m_pSystemModel;
  m_pSystemModel = nullptr;
}

CBufferAnalyzeFrame::CBufferAnalyzeFrame(uint16_t wPmtPid, int32_t /*nUnused*/, void* /*pUnused*/)
    : m_pReportSink(nullptr),
      m_wPmtPid(wPmtPid),
      m_dMeasurementStart(0.0),
      m_llByteCount(0),
      m_wPcrPid(kNoPid),
      m_dTransportRate(0.0),
      m_dClockEstimate(0.0),
      m_pSystemModel(nullptr),
      m_pVideoModel(nullptr),
      m_bPmtParsed(0),
      m_bLeakFlag(1) {
  std::memset(m_reports, 0, sizeof m_reports);
  ClearSection();
  m_pSystemModel = new CSystemBufferAnalyze(m_wPmtPid, this);
}

CBufferAnalyzeFrame::~CBufferAnalyzeFrame() { DeleteModels(); }

// The frame owns its models. The pointers are cleared because Reset and the destructor both come
// through here.
void CBufferAnalyzeFrame::DeleteModels() {
  delete m_pVideoModel;
  m_pVideoModel = nullptr;
  delete m_pSystemModel;
  m_pSystemModel = nullptr;
  for (CSystemBufferAnalyze* model : m_furtherModels) delete model;
  m_furtherModels.clear();
}

void CBufferAnalyzeFrame::ClearSection() {
  std::memset(m_section, 0, sizeof m_section);
  m_nSectionFill = 0;
  // -1 means no packet seen yet, so any first continuity counter is accepted.
  m_nLastCc = -1;
  m_nSectionRemaining = 0;
}

// Returns to waiting for a PMT on the same PID; the report sink and the stored reports stay. Model
// buffers obtained earlier through SelectBuffer are gone afterwards.
void CBufferAnalyzeFrame::Reset() {
  DeleteModels();
  m_dClockEstimate = 0.0;
  m_dMeasurementStart = 0.0;
  m_dTransportRate = 0.0;
  m_llByteCount = 0;
  m_wPcrPid = kNoPid;
  m_pSystemModel = new CSystemBufferAnalyze(m_wPmtPid, this);
  m_bLeakFlag = 1;
  ClearSection();
  m_bPmtParsed = 0;
}

void CBufferAnalyzeFrame::Report(int nIndex, int nCode, double dValue) {
  if (!m_pReportSink || nIndex < 0 || nIndex >= kReportSlots) return;
  m_reports[nIndex].nCode = nCode;
  m_reports[nIndex].dValue = dValue;
}

// Returns -1 for a null packet or wrong length, 0 for a missing sync byte or another PID while the
// PMT is awaited, and 1 otherwise. Packets of all PIDs count towards the rate, with their full 188
// or 204 bytes.
int CBufferAnalyzeFrame::AnalyzePacket(const uint8_t* pPacket, int nLength, int /*nSource*/) {
  if (!pPacket || (nLength != 188 && nLength != 204)) return -1;
  const uint8_t* p = pPacket;
  if (p[0] != 0x47) return 0;
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  m_llByteCount += nLength;

  if (!m_bPmtParsed) {
    if (pid != m_wPmtPid) return 0;
    if (AssembleSection(p) == 1) ParsePmtSection();
  }

  const bool adaptation = (p[3] & 0x20) != 0;
  // An adaptation field of length 0 has no flags byte, so p[4] is tested before p[5] is read.
  if (m_bPmtParsed && pid == m_wPcrPid && adaptation && p[4] != 0 && (p[5] & 0x10)) {
    // The discontinuity indicator announces a new time base, so old and new PCRs cannot be
    // compared.
    if (p[5] & 0x80) {
      Reset();
      return 1;
    }
    // The six PCR bytes must lie within the adaptation field.
    if (p[4] >= 7) {
      // The PCR is a 33-bit base times 300 plus a 9-bit extension, in 27 MHz ticks. The base's top
      // 32 bits are doubled and its last bit comes from p[10]: bytes 00 00 00 01 80 0A give base
      // 3, extension 10 and 910 ticks. A double holds such values exactly.
      const uint32_t top = (static_cast<uint32_t>(p[6]) << 24) | (static_cast<uint32_t>(p[7]) << 16) |
                           (static_cast<uint32_t>(p[8]) << 8) | p[9];
      const double base = static_cast<double>(top) * 2.0 + (p[10] >> 7);
      const double extension = static_cast<double>(((p[10] & 0x01) << 8) | p[11]);
      const double pcr = base * 300.0 + extension;
      m_dClockEstimate = pcr;
      if (m_dMeasurementStart == 0.0) {
        m_dMeasurementStart = pcr;
        // Counting restarts after this packet, so the next measurement covers the packets up to
        // and including the one with the next PCR.
        m_llByteCount = 0;
        return 1;
      }
      const double ticks = pcr - m_dMeasurementStart;
      if (ticks < 0.0) {
        Reset();  // the PCR went back
      } else if (ticks > 0.0) {
        // Bits per second: 1000 packets of 188 bytes are 1,504,000 bits; over 1,080,000 ticks (40
        // ms) that gives 37.6 Mbit/s.
        m_dTransportRate = static_cast<double>(m_llByteCount) * 8.0 / ticks * kClockHz;
        m_dMeasurementStart = pcr;
        m_llByteCount = 0;
      }
      // The same PCR again measures nothing: the measurement goes on to the next PCR.
      return 1;
    }
  }

  // Between PCRs the clock advances by the packet's duration at the last measured rate, 1080 ticks
  // for 188 bytes at 37.6 Mbit/s. The next PCR replaces the estimate.
  if (m_dTransportRate != 0.0) m_dClockEstimate += nLength * 8.0 / m_dTransportRate * kClockHz;
  return 1;
}

// Returns 1 when m_section holds a complete section, 0 when more packets are needed, and a
// negative value when the packet added nothing; AnalyzePacket parses only on 1.
int CBufferAnalyzeFrame::AssembleSection(const uint8_t* pPacket) {
  if (!pPacket) return -1;
  const uint8_t* p = pPacket;
  if (p[0] != 0x47 || (p[1] & 0x80) || (p[3] & 0xC0)) return -1;
  const int afc = (p[3] >> 4) & 0x03;
  // Packets without payload leave before the counter check, because the continuity counter does
  // not advance on them.
  if (afc == 0 || afc == 2) return -1;
  const int payload = (afc == 3) ? 5 + p[4] : 4;

  const int cc = p[3] & 0x0F;
  if (cc == m_nLastCc) return -1;  // a duplicate
  const bool continuous = m_nLastCc >= 0 && cc == ((m_nLastCc + 1) & 0x0F);
  // After a gap the section in progress cannot be completed, but this packet may still start a new
  // one.
  if (!continuous) m_nSectionRemaining = 0;
  m_nLastCc = cc;
  if (payload >= kPacketBytes) return (p[1] & 0x40) ? -1 : -3;

  if (p[1] & 0x40) {
    const int pointer = p[payload];
    const int start = payload + 1 + pointer;
    // The bytes before the pointer's target end the section in progress.
    if (m_nSectionRemaining > 0 && pointer >= m_nSectionRemaining && payload + 1 + m_nSectionRemaining <= kPacketBytes) {
      std::memcpy(m_section + m_nSectionFill, p + payload + 1, static_cast<size_t>(m_nSectionRemaining));
      m_nSectionFill += m_nSectionRemaining;
      m_nSectionRemaining = 0;
      return 1;
    }
    m_nSectionFill = 0;
    m_nSectionRemaining = 0;
    if (start + 3 > kPacketBytes) return -1;
    // The length field counts the bytes after itself, hence the 3 added: B0 12 means 18 and a
    // total of 21. The limit below also bounds the later copies, which add up to this total.
    const int total = (((p[start + 1] & 0x0F) << 8) | p[start + 2]) + 3;
    if (total < 8 || total > kSectionBytes) return -1;
    const int here = kPacketBytes - start;
    if (total <= here) {
      std::memcpy(m_section, p + start, static_cast<size_t>(total));
      m_nSectionFill = total;
      return 1;
    }
    std::memcpy(m_section, p + start, static_cast<size_t>(here));
    m_nSectionFill = here;
    // With the section starting at byte 5, 183 bytes fit here; a section of 300 bytes leaves 117
    // for the following packets.
    m_nSectionRemaining = total - here;
    return 0;
  }

  if (m_nSectionRemaining <= 0) return -1;
  const int here = kPacketBytes - payload;
  // Takes only what the section still lacks, leaving out stuffing after its end.
  const int take = std::min(here, m_nSectionRemaining);
  std::memcpy(m_section + m_nSectionFill, p + payload, static_cast<size_t>(take));
  m_nSectionFill += take;
  m_nSectionRemaining -= take;
  return m_nSectionRemaining == 0 ? 1 : 0;
}

void CBufferAnalyzeFrame::ParsePmtSection() {
  const uint8_t* s = m_section;
  const int sectionLength = ((s[1] & 0x0F) << 8) | s[2];
  // Another table on the PMT PID, or a section too short for its header: wait
  // for the next one.
  if (s[0] != kPmtTableId || sectionLength + 3 > m_nSectionFill || sectionLength < 13) {
    ClearSection();
    return;
  }
  // The section is sectionLength + 3 bytes long and the CRC is its last 4. The minimum length of
  // 13 puts the CRC at 12, right after the fixed header, with no streams.
  const int crcAt = sectionLength - 1;  // the CRC's offset in the section
  m_wPcrPid = static_cast<uint16_t>(((s[8] & 0x1F) << 8) | s[9]);
  const int programInfoLength = ((s[10] & 0x0F) << 8) | s[11];
  int entry = 12 + programInfoLength;
  while (entry + 5 <= crcAt) {
    const uint8_t streamType = s[entry];
    const uint16_t pid = static_cast<uint16_t>(((s[entry + 1] & 0x1F) << 8) | s[entry + 2]);
    const int esInfoLength = ((s[entry + 3] & 0x0F) << 8) | s[entry + 4];
    // Descriptors are clipped at the CRC, so an overlong length cannot make the loop read past the
    // stream entries.
    const int end = std::min(entry + 5 + esInfoLength, crcAt);
    for (int d = entry + 5; d + 2 <= end;) {
      const int tag = s[d];
      const int length = s[d + 1];
      if (d + 2 + length > end) break;
      if (tag == kStdDescriptorTag && length >= 1 && !(s[d + 2] & 0x01)) m_bLeakFlag = 0;
      d += 2 + length;
    }
    // Stream types 1 and 2 are MPEG-1 and MPEG-2 video; the first such stream gets the model. It
    // is made after the descriptor loop because it takes the leak flag found there.
    if ((streamType == 0x01 || streamType == 0x02) && !m_pVideoModel)
      m_pVideoModel = new CVideoBufferAnalyze(pid, this, m_bLeakFlag, m_pReportSink);
    entry += esInfoLength + 5;
  }
  m_bPmtParsed = 1;
}

// Model 1 is the video model with buffers 0 to 2; models 2 (system) and 0 (further, chosen by
// nIndex) have buffers 0 and 3. An impossible combination sets *pResult to -1, while a valid one
// whose model does not exist yet leaves 0. The buffer returned still belongs to its model.
CCirBufferAnalyze* CBufferAnalyzeFrame::SelectBuffer(int nBuffer, int nModel, int nIndex, int* pResult) {
  *pResult = 0;
  if (nModel == 1) {
    if (nBuffer < 0 || nBuffer > 2) {
      *pResult = -1;
      return nullptr;
    }
    if (!m_bPmtParsed || !m_pVideoModel) return nullptr;
    if (nBuffer == 0) return &m_pVideoModel->m_tb;
    if (nBuffer == 1) return &m_pVideoModel->m_mb;
    return &m_pVideoModel->m_eb;
  }
  if (nModel == 2 || nModel == 0) {
    if (nBuffer != 0 && nBuffer != 3) {
      *pResult = -1;
      return nullptr;
    }
    if (!m_bPmtParsed) return nullptr;
    CSystemBufferAnalyze* model = m_pSystemModel;
    if (nModel == 0) {
      if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_furtherModels.size()) return nullptr;
      model = m_furtherModels[static_cast<size_t>(nIndex)];
    }
    if (!model) return nullptr;
    return nBuffer == 0 ? &model->m_tbsys : &model->m_bsys;
  }
  *pResult = -1;
  return nullptr;
}

int CBufferAnalyzeFrame::GetBufferSize(int nBuffer, int nModel, int nIndex) {
  int result = 0;
  CCirBufferAnalyze* ring = SelectBuffer(nBuffer, nModel, nIndex, &result);
  // Without a buffer the selection's code is the answer, so 0 can also mean that no PMT has been
  // parsed yet.
  return ring ? ring->GetSize() : result;
}

int CBufferAnalyzeFrame::GetBufferFill(int nBuffer, int nModel, int nIndex) {
  int result = 0;
  CCirBufferAnalyze* ring = SelectBuffer(nBuffer, nModel, nIndex, &result);
  return ring ? ring->GetFill() : result;
}

double CBufferAnalyzeFrame::GetBufferFullness(int nBuffer, int nModel, int nIndex) {
  int result = 0;
  CCirBufferAnalyze* ring = SelectBuffer(nBuffer, nModel, nIndex, &result);
  // The code becomes a double here, so an invalid selection reads as -1.0.
  return ring ? ring->GetFullness() : result;
}
