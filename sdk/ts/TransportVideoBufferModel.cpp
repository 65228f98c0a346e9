// The video buffer model: MB and EB of one MPEG-1/2 video elementary stream.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sdk/ts/BufferAnalyzeFrame.h"
#include "sdk/ts/TransportBufferModels.h"

namespace {

// Models how one MPEG video stream fills and leaves the multiplex buffer MB and the elementary
// buffer EB. UpdateParameters comes first: until it has learnt a sequence header, MB and EB have
// no storage and FeedElementary and TransferToElementary do nothing. FeedPayload then fills MB
// from transport packets and TransferToElementary drains it into a caller's buffer at a rate
// worked out per picture, while FeedElementary cuts PES data into pictures and writes them to EB.
// Receiving and transferring each keep their own picture state, and both advance it through
// NextDecodingTime. Rate and clock come from the owner.
constexpr int kPacketBytes = 188;
constexpr double kClockHz = 27000000.0;
// The largest vbv_buffer_size of the profile and level table (High level):
// a larger one cannot be sized and is not used.
constexpr int kMaxVbvBufferBytes = 9781248 / 8;
// Elementary bytes that wait for a picture start code before they go into EB
// regardless (a stream without pictures must not grow the pending buffer).
constexpr size_t kMaxPendingFloor = 65536;

// Reads three bytes; callers check that they, and the code byte behind them, are there.
bool IsStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The 33-bit PTS or DTS of five PES header bytes, in 27 MHz ticks.
double TimestampOf(const uint8_t* p) {
  // The 33 bits lie as 3, 8, 7, 8 and 7 bits; the lowest bit of the first, third and fifth byte is
  // a marker and is shifted out.
  const uint64_t ts = (static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
                      (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) |
                      static_cast<uint64_t>(p[4] >> 1);
  // 27 MHz is 300 times the 90 kHz of the timestamp: 90000 becomes 27000000.
  return static_cast<double>(ts) * 300.0;
}

// vbv_delay of a picture header: p points at the 4 bytes after 00 00 01 00.
int VbvDelayOf(const uint8_t* p) { return ((p[1] & 0x07) << 13) | (p[2] << 5) | (p[3] >> 3); }
// The type follows the 10 bits of temporal_reference, so it sits in bits 5 to 3 of the second
// byte.
int PictureTypeOf(const uint8_t* p) { return (p[1] >> 3) & 0x07; }

// The PES header at p (n bytes available): its length, 0 when it is cut by the
// end of the data; the timestamp (DTS before PTS) when it carries one.
size_t PesHeaderLength(const uint8_t* p, size_t n, double* pTimestamp, bool* pHasTimestamp) {
  *pHasTimestamp = false;
  // The ninth byte holds the length of the optional fields, so nothing can be said before it has
  // arrived.
  if (n < 9) return 0;
  const size_t length = 9u + p[8];
  if (n < length) return 0;
  const int flags = p[7] >> 6;
  // With both timestamps present the PTS takes bytes 9 to 13 and the DTS bytes 14 to 18, hence at
  // least 10 optional bytes. With a PTS alone, that is the decoding time too.
  if (flags == 3 && p[8] >= 10) {
    *pTimestamp = TimestampOf(p + 14);
    *pHasTimestamp = true;
  } else if (flags == 2 && p[8] >= 5) {
    *pTimestamp = TimestampOf(p + 9);
    *pHasTimestamp = true;
  }
  return length;
}

// Bit reader over a bounded byte range.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), bits_(n * 8) {}
  bool Has(size_t n) const { return pos_ + n <= bits_; }
  // Does not check the range: call Has for the bits first.
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    return v;
  }
  void SkipBits(size_t n) { pos_ += n; }
  // Rounds up to the next whole byte when the position is inside one.
  size_t BytePos() const { return (pos_ + 7) / 8; }

 private:
  const uint8_t* p_;
  size_t bits_;
  size_t pos_ = 0;
};

}  // namespace

// ---- Tables ------------------------------------------------------------------

void CVideoBufferAnalyze::ProfileLevelLimits(int nProfile, int nLevel, int64_t* pRmax, int64_t* pVbvMax) {
  struct Row {
    int profile, level;
    int64_t rmax, vbvMax;
  };
  static constexpr Row kRows[] = {
      {4, 4, 80000000, 9781248}, {4, 6, 60000000, 7340032}, {4, 8, 15000000, 1835008},
      {4, 10, 4000000, 475136},  {5, 8, 15000000, 1835008},
  };
  *pRmax = -1;
  *pVbvMax = -1;
  // A combination not in the table leaves both results at -1, which callers test with rmax > 0.
  for (const Row& row : kRows) {
    if (row.profile == nProfile && row.level == nLevel) {
      *pRmax = row.rmax;
      *pVbvMax = row.vbvMax;
    }
  }
}

double CVideoBufferAnalyze::FrameRateOfCode(int nFrameRateCode) {
  static constexpr double kRates[] = {23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};
  if (nFrameRateCode < 1 || nFrameRateCode > 8) return -1.0;
  return kRates[nFrameRateCode - 1];
}

// ---- Construction --------------------------------------------------------------

CVideoBufferAnalyze::CVideoBufferAnalyze() : CVideoBufferAnalyze(kNoPid, nullptr, 0, nullptr) {}

// Only TB gets storage here. MB and EB stay empty, and refuse writes, until UpdateParameters sizes
// them.
CVideoBufferAnalyze::CVideoBufferAnalyze(uint16_t wPid, CBufferAnalyzeFrame* pOwner, uint8_t bLeakMode,
                                         IBufferAnalyzeReportSink* pSink)
    : m_wPid(wPid), m_tb(kTbSize, 1.0), m_pReportSink(pSink), m_bLeakMode(bLeakMode ? 1 : 0), m_pOwner(pOwner) {
  ResetState();
}

CVideoBufferAnalyze::~CVideoBufferAnalyze() = default;

// Sets the starting values of the scalar state; the rings, the queues and the leak mode passed to
// the constructor are not touched.
void CVideoBufferAnalyze::ResetState() {
  m_bLeakModeDecided = 0;
  m_params = StreamParameters{};
  m_params.dFrameRate = -1.0;
  m_header = m_params;
  m_dFramePeriod = -1.0;
  m_receive = PictureState{};
  m_receive.nStructure = kFramePicture;
  m_transfer = m_receive;
  // A negative time means that no picture has been received yet; FeedElementary then makes no
  // lateness check.
  m_dDecodingTime = -1.0;
  m_dTimestamp = 0.0;
  m_bTimestampHeld = 0;
  m_nPendingScan = 0;
  m_nArrivalCarry = 0;
  std::memset(m_arrivalCarry, 0, sizeof m_arrivalCarry);
  std::memset(m_packetHeader, 0, sizeof m_packetHeader);
  m_nPacketPos = 0;
  m_nAdaptationLeft = 0;
  m_bPacketPayload = 0;
  m_bFirstPicture = 1;
  m_nPictureBytesLeft = 0;
  m_dTransferRate = 0.0;
  m_nVbvDelay = 0;
  m_dDts = 0.0;
}

double CVideoBufferAnalyze::OwnerRate() const {
  const double rate = m_pOwner ? m_pOwner->m_dTransportRate : 0.0;
  // Folds a missing, negative, infinite or NaN rate into 0.0, so that callers have one value to
  // test before they divide.
  return (rate > 0.0 && std::isfinite(rate)) ? rate : 0.0;
}

double CVideoBufferAnalyze::OwnerClock() const { return m_pOwner ? m_pOwner->m_dClockEstimate : 0.0; }

bool CVideoBufferAnalyze::IsVideoStreamId(uint8_t nStreamId) const {
  // Once the parameters are known only the learnt stream id counts as this video's PES header;
  // before that any id from E0 to EF does.
  if (m_params.bKnown && (m_params.nStreamId & 0xE0) == 0xE0) return nStreamId == m_params.nStreamId;
  return (nStreamId & 0xF0) == 0xE0;
}

// ---- Sequence parameters -----------------------------------------------------

int CVideoBufferAnalyze::DetectLeakMode(const uint8_t* pBytes, int nCount) {
  // A mode set at construction stands and is not looked for in the stream.
  if (m_bLeakMode) return 1;
  if (!pBytes || nCount < 8) return 0;
  // Eight bytes are the start code and the four header bytes that VbvDelayOf reads up to.
  for (int i = 0; i + 8 <= nCount; ++i) {
    if (IsStartCode(pBytes + i) && pBytes[i + 3] == 0x00) {
      // In MPEG-2 a vbv_delay of FFFF means that no delay is given; this selects the leak mode,
      // any other value clears it.
      m_bLeakMode = VbvDelayOf(pBytes + i + 4) == 0xFFFF ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

int CVideoBufferAnalyze::ParseSequenceHeader(const uint8_t* pPacket, int nLength) {
  if (!pPacket || nLength < kPacketBytes || pPacket[0] != 0x47) return -1;
  const uint8_t* p = pPacket;
  const int n = kPacketBytes;
  if (!(p[1] & 0x40)) return -1;
  if ((p[3] >> 6) != 0) {
    m_header.bScrambled = 1;
    return 1;
  }
  m_header.bScrambled = 0;
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid != m_wPid) return -3;

  const int afc = (p[3] >> 4) & 0x03;
  if (!(afc & 0x01)) return -1;
  // With an adaptation field, its length byte is at offset 4 and the payload starts behind the
  // field; otherwise the payload starts right after the 4-byte header.
  const int pes = (afc == 3) ? 5 + p[4] : 4;
  if (pes + 9 > n) return -4;
  if (!IsStartCode(p + pes)) return -1;
  m_header.nStreamId = p[pes + 3];
  if ((m_header.nStreamId & 0xE0) != 0xE0) return -1;

  // The PES header is 9 bytes plus the length in its ninth byte; elementary data starts behind it.
  const int es = pes + 9 + p[pes + 8];
  if (es >= n) return -4;
  int seq = -1;
  for (int i = es; i + 4 <= n - 3; ++i) {
    if (IsStartCode(p + i) && p[i + 3] == 0xB3) {
      seq = i;
      break;
    }
  }
  if (seq < 0) return -4;

  BitReader br(p + seq + 4, static_cast<size_t>(n - seq - 4));
  // Without quantiser matrices the header is exactly 64 bits, both load flags included.
  if (!br.Has(64)) return -4;
  br.SkipBits(24);  // horizontal and vertical size
  br.SkipBits(4);   // aspect ratio
  const int frameRateCode = static_cast<int>(br.Get(4));
  const uint32_t bitRateValue = br.Get(18);
  br.SkipBits(1);  // marker
  const uint32_t vbvValue = br.Get(10);
  br.SkipBits(1);  // constrained_parameters_flag
  if (br.Get(1)) {
    // A loaded matrix is 64 bytes, and the flag of the second matrix follows it. The header then
    // ends 12 bytes behind seq without matrices, 76 with one and 140 with both.
    if (!br.Has(512 + 1)) return -4;
    br.SkipBits(512);
  }
  if (!br.Has(1)) return -4;
  if (br.Get(1)) {
    if (!br.Has(512)) return -4;
    br.SkipBits(512);
  }
  int ext = seq + 4 + static_cast<int>(br.BytePos());
  if (ext > n) return -4;
  // Zero bytes may stuff the gap before the next start code.
  while (ext + 2 < n && p[ext] == 0 && p[ext + 1] == 0 && p[ext + 2] == 0) ++ext;
  if (ext + 4 > n) return -4;
  // An MPEG-1 sequence header has no extension behind it and ends here.
  if (!IsStartCode(p + ext) || p[ext + 3] != 0xB5) return -6;
  // The extension fields are read up to e[5], ten bytes from the start code.
  if (ext + 10 > n) return -4;
  const uint8_t* e = p + ext + 4;
  if ((e[0] >> 4) != 1) return -6;  // not a sequence extension
  // The byte straddles two others: e[0] = 14 and e[1] = 82 (hex) give 48, which is profile 4 and
  // level 8.
  const int profileAndLevel = ((e[0] & 0x0F) << 4) | (e[1] >> 4);
  const uint32_t bitRateExtension = (static_cast<uint32_t>(e[2] & 0x1F) << 7) | (e[3] >> 1);
  const uint32_t vbvExtension = e[4];

  m_header.dFrameRate = FrameRateOfCode(frameRateCode);
  m_header.nProfile = (profileAndLevel >> 4) & 0x07;
  m_header.nLevel = profileAndLevel & 0x0F;
  m_header.bProgressiveSequence = (e[1] >> 3) & 0x01;
  m_header.bLowDelay = e[5] >> 7;
  // The extension supplies the bits above the 18 of the header, in units of 400 bit/s: value 37500
  // with extension 0 is 15000000. The 64-bit cast keeps large rates from overflowing.
  m_header.llBitRate = (static_cast<int64_t>(bitRateExtension) * (1 << 18) + bitRateValue) * 400;
  // Units of 2048 bytes: value 112 gives 229376 bytes, or 1835008 bits. The largest coded value,
  // 262143 units, still fits an int32_t.
  m_header.nVbvBufferSize = static_cast<int32_t>((vbvExtension * 1024u + vbvValue) * 2048u);
  return 1;
}

int CVideoBufferAnalyze::UpdateParameters(const uint8_t* pPacket, int nLength, uint16_t wPid) {
  if (!pPacket || nLength < kPacketBytes) return -1;
  if (wPid != m_wPid) return 0;
  // Tried on each packet of the PID until a picture header turns up, so it has to come before the
  // returns for packets without a sequence header.
  if (!m_bLeakModeDecided) m_bLeakModeDecided = static_cast<uint8_t>(DetectLeakMode(pPacket, kPacketBytes));
  if (!(pPacket[1] & 0x40) || !(pPacket[3] & 0x10)) return 0;
  if (ParseSequenceHeader(pPacket, nLength) != 1 || m_header.bScrambled) return 0;

  const StreamParameters& h = m_header;
  if (m_params.bKnown) {
    // Bit rate and stream id are left out of the comparison: a change in those alone counts as the
    // same parameters, and the learnt values stay.
    if (h.nProfile == m_params.nProfile && h.nLevel == m_params.nLevel &&
        h.nVbvBufferSize == m_params.nVbvBufferSize && h.dFrameRate == m_params.dFrameRate &&
        h.bProgressiveSequence == m_params.bProgressiveSequence && h.bLowDelay == m_params.bLowDelay)
      return 0;
    std::fputs("error:bufferinfo changed!", stdout);
    std::fflush(stdout);
    return -3;
  }
  // The negated comparison catches the -1.0 of an unknown frame rate code, which would give a
  // negative frame period below.
  if (!(h.dFrameRate > 0.0) || h.nVbvBufferSize <= 0 || h.nVbvBufferSize > kMaxVbvBufferBytes) return -2;

  m_params = h;
  m_params.bKnown = 1;
  // At 25 pictures per second this is 1080000 ticks.
  m_dFramePeriod = kClockHz / m_params.dFrameRate;
  int64_t rmax = 0;
  int64_t vbvMax = 0;
  ProfileLevelLimits(m_params.nProfile, m_params.nLevel, &rmax, &vbvMax);
  // The nominal size is vbv_buffer_size, but three times as much can be stored, so fullness can
  // pass 1.0 before a write is refused.
  m_eb.Resize(m_params.nVbvBufferSize, 3.0);
  // Stays 0 for a profile and level outside the table; MB then has no storage and FeedPayload
  // stores nothing.
  int64_t mb = 0;
  if (rmax > 0) {
    // For an Rmax of 15000000 this is 2500 bytes, and the multiplex share on the next line is
    // 7500.
    const int64_t bsOh = rmax / 750 / 8;
    const int64_t bsMux = static_cast<int64_t>(0.004 * static_cast<double>(rmax) / 8.0);
    if (m_params.nLevel == 4 || m_params.nLevel == 6) {
      mb = bsOh + bsMux;
    } else if (m_params.nLevel == 8 || m_params.nLevel == 10) {
      // These levels also give MB whatever part of VBVmax the stream leaves unused: at level 8 a
      // vbv_buffer_size of 229376 gives 10000 bytes, one of 114688 gives 124688.
      mb = bsOh + bsMux + vbvMax / 8 - m_params.nVbvBufferSize;
    }
  }
  // A vbv_buffer_size above the level's VBVmax leaves no multiplex buffer.
  m_mb.Resize(static_cast<int>(std::max<int64_t>(mb, 0)), 3.0);
  return 1;
}

// ---- Decoding times ------------------------------------------------------------

void CVideoBufferAnalyze::ApplyCodingExtension(PictureState* pState, const uint8_t* e) {
  const int structure = e[2] & 0x03;
  pState->nStructure = structure;
  pState->bTopFieldFirst = (e[3] >> 7) & 0x01;
  pState->bRepeatFirstField = (e[3] >> 1) & 0x01;
  const bool fieldPicture = structure != kFramePicture;
  if (fieldPicture && (pState->nPreviousType == kPictureI || pState->nPreviousType == kPictureP))
    pState->bFieldToggle = pState->bFieldToggle ? 0 : 1;
}

double CVideoBufferAnalyze::NextDecodingTime(PictureState* s, int nNewType, double d) const {
  if (s->nCurrentType == kPictureI || s->nCurrentType == kPictureP) s->bLastIpRepeatFirstField = s->bRepeatFirstField;
  s->nPreviousType = s->nCurrentType;
  s->nCurrentType = nNewType;

  const double t = m_dFramePeriod;
  const bool b = nNewType == kPictureB;
  const bool ip = nNewType == kPictureI || nNewType == kPictureP;
  // The new picture's coding extension comes after its start code, so the structure and flags used
  // here are still those of the picture due at d.
  const bool frame = s->nStructure == kFramePicture;
  if (m_params.bProgressiveSequence) {
    const int r = (m_params.bLowDelay || b) ? s->bRepeatFirstField : s->bLastIpRepeatFirstField;
    if (!r) return d + t;
    // In a progressive sequence a repeat shows whole frames: at 25 pictures per second the step is
    // 3240000 ticks with top field first and 2160000 without.
    return s->bTopFieldFirst ? d + 3 * t : d + 2 * t;
  }
  if (m_params.bLowDelay) return frame ? d + t : d + t / 2;
  // From here on time counts in fields. A frame takes two, or three with a repeated field: 1620000
  // ticks at 25 pictures per second.
  const double f = t / 2;
  if (b) return frame ? (s->bRepeatFirstField ? d + 3 * f : d + 2 * f) : d + f;
  if (ip) {
    if (frame) return s->bLastIpRepeatFirstField ? d + 3 * f : d + 2 * f;
    return (s->bFieldToggle && s->bLastIpRepeatFirstField) ? d + 2 * f : d + f;
  }
  return d + 2 * f;
}

// ---- Feeding -------------------------------------------------------------------

int CVideoBufferAnalyze::FeedPayload(const uint8_t* pBytes, int nCount) {
  if (nCount < 0 || (nCount > 0 && !pBytes)) return -1;
  int stored = 0;
  int i = 0;
  while (i < nCount) {
    // Packets are found by counting 188 bytes, not by searching for the sync byte, so the first
    // byte fed must begin a packet. The header is collected byte by byte because a chunk may end
    // inside it.
    if (m_nPacketPos < 4) {
      m_packetHeader[m_nPacketPos++] = pBytes[i++];
      if (m_nPacketPos == 4) {
        const uint8_t* h = m_packetHeader;
        const uint16_t pid = static_cast<uint16_t>(((h[1] & 0x1F) << 8) | h[2]);
        const int afc = (h[3] >> 4) & 0x03;
        m_bPacketPayload = (h[0] == 0x47 && pid == m_wPid && (afc & 0x01)) ? 1 : 0;
        // -1: the adaptation field's length byte comes next.
        m_nAdaptationLeft = (afc & 0x02) ? -1 : 0;
      }
    } else if (m_nAdaptationLeft < 0) {
      // Capped at 183, the most that can follow the length byte within the packet. A length of 0
      // leads straight to the payload.
      m_nAdaptationLeft = std::min<int>(pBytes[i++], kPacketBytes - 5);
      ++m_nPacketPos;
    } else if (m_nAdaptationLeft > 0) {
      const int k = std::min({m_nAdaptationLeft, nCount - i, kPacketBytes - m_nPacketPos});
      m_nAdaptationLeft -= k;
      m_nPacketPos += k;
      i += k;
    } else {
      const int k = std::min(nCount - i, kPacketBytes - m_nPacketPos);
      // MB refuses a piece that does not fit as a whole; it is lost and missing from the returned
      // count.
      if (m_bPacketPayload && m_mb.Write(pBytes + i, k) == 0) stored += k;
      m_nPacketPos += k;
      i += k;
    }
    // Also reached when an adaptation field fills the packet, so the next byte is read as a new
    // header.
    if (m_nPacketPos >= kPacketBytes) {
      m_nPacketPos = 0;
      m_nAdaptationLeft = 0;
      m_bPacketPayload = 0;
    }
  }
  return stored;
}

int CVideoBufferAnalyze::StampPictureArrivals(const uint8_t* pPacket, int nLength) {
  if (!pPacket || nLength < kPacketBytes) return -1;
  const double rate = OwnerRate();
  if (rate == 0.0) return 0;
  const uint8_t* p = pPacket;
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  const int afc = (p[3] >> 4) & 0x03;
  // The payload of a scrambled packet cannot be searched, so it is passed over without touching
  // the carry.
  if (p[0] != 0x47 || pid != m_wPid || (p[3] >> 6) != 0 || !(afc & 0x01)) return 0;
  const int payload = (afc == 3) ? 5 + p[4] : 4;
  if (payload >= kPacketBytes) return 0;
  int scan = payload;
  if (p[1] & 0x40) {
    m_nArrivalCarry = 0;  // a start code never spans a PES header
    // Start codes are looked for behind the PES header only, as its bytes are not picture data.
    if (payload + 9 <= kPacketBytes && IsStartCode(p + payload)) scan = payload + 9 + p[payload + 8];
    if (scan >= kPacketBytes) return 0;
  }

  // The carried bytes and this packet's bytes, in one run.
  uint8_t run[3 + kPacketBytes];
  const int carried = m_nArrivalCarry;
  std::memcpy(run, m_arrivalCarry, static_cast<size_t>(carried));
  const int own = kPacketBytes - scan;
  std::memcpy(run + carried, p + scan, static_cast<size_t>(own));
  const int total = carried + own;
  const double clock = OwnerClock();
  int stamped = 0;
  // Needs all four bytes of a code. At most three bytes are carried over, so a code stamped in one
  // packet cannot be complete in the carry and stamped again in the next.
  for (int j = 0; j + 4 <= total; ++j) {
    if (IsStartCode(run + j) && run[j + 3] == 0x00) {
      // A code that began in the previous packet is stamped at the payload start.
      const int offset = std::max(0, j - carried + (scan - payload));
      if (m_arrivalTimes.size() >= kMaxQueuedTimes) m_arrivalTimes.pop_front();
      // The offset counts bytes from the payload start. At 40 Mbit/s, 100 bytes are 20
      // microseconds, or 540 ticks.
      m_arrivalTimes.push_back(clock + offset * 8.0 / rate * kClockHz);
      ++stamped;
    }
  }
  m_nArrivalCarry = std::min(3, total);
  std::memcpy(m_arrivalCarry, run + total - m_nArrivalCarry, static_cast<size_t>(m_nArrivalCarry));
  return stamped;
}

int CVideoBufferAnalyze::FeedElementary(const uint8_t* pBytes, int nCount) {
  if (nCount < 0 || (nCount > 0 && !pBytes)) return -1;
  if (!m_params.bKnown) return 0;
  m_pending.insert(m_pending.end(), pBytes, pBytes + nCount);

  // Bytes before this index have been searched already and only wait to go into EB.
  size_t i = m_nPendingScan;
  while (i + 4 <= m_pending.size()) {
    uint8_t* q = m_pending.data() + i;
    const size_t avail = m_pending.size() - i;
    if (!IsStartCode(q)) {
      ++i;
      continue;
    }
    const uint8_t code = q[3];
    if (IsVideoStreamId(code)) {
      double ts = 0.0;
      bool hasTs = false;
      const size_t length = PesHeaderLength(q, avail, &ts, &hasTs);
      if (length == 0) break;  // cut: completed by the next call
      // Held until the next picture start code, because the timestamp belongs to the first picture
      // that begins behind the PES header.
      if (hasTs) {
        m_dTimestamp = ts;
        m_bTimestampHeld = 1;
      }
      // Taking the header out joins the elementary bytes around it, so a start code split by it is
      // found. The index stays and now points at the first byte behind it.
      m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i),
                      m_pending.begin() + static_cast<std::ptrdiff_t>(i + length));
      continue;
    }
    if (code == 0xB5) {
      // The start code and the four extension bytes that ApplyCodingExtension reads up to.
      if (avail < 8) break;
      if ((q[4] >> 4) == 8) ApplyCodingExtension(&m_receive, q + 4);
      i += 4;
      continue;
    }
    if (code == 0x00) {
      // Two bytes behind the start code are enough for the picture type.
      if (avail < 6) break;
      const int type = PictureTypeOf(q + 4);
      // The previous picture's bytes go into EB (refused whole when it is full).
      m_eb.Write(m_pending.data(), static_cast<int>(i));
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
      // Called even when a timestamp will replace its result, since it also advances m_receive.
      // m_dDecodingTime is still the time of the picture that ends here.
      double next = NextDecodingTime(&m_receive, type, m_dDecodingTime);
      if (m_bTimestampHeld) next = m_dTimestamp;
      // The picture is complete only now; if the clock has already passed its decoding time, it
      // came too late.
      if (m_dDecodingTime >= 0.0 && !m_params.bLowDelay && m_pOwner && OwnerClock() > m_dDecodingTime)
        m_pOwner->Report(4, 5, m_eb.GetFullness());
      // Must follow the write above, as the mark records where the picture's bytes end in EB.
      m_eb.MarkPicture(m_dDecodingTime);
      if (m_decodingTimes.size() >= kMaxQueuedTimes) m_decodingTimes.pop_front();
      m_decodingTimes.push_back(m_dDecodingTime);
      m_dDecodingTime = next;
      m_bTimestampHeld = 0;
      // Steps over the start code so that the next call does not take it for another picture.
      i += 4;
      continue;
    }
    i += 3;
  }
  // A cut header, or the last three bytes or fewer, stay unsearched and are looked at again with
  // the next data.
  m_nPendingScan = i;

  // Bytes that never meet a picture start code go into EB (or are dropped)
  // once they exceed what EB could take.
  const size_t limit = std::max(kMaxPendingFloor, static_cast<size_t>(m_eb.GetCapacity()));
  if (m_pending.size() > limit) {
    // Only the searched bytes go to EB; this unsearched tail stays at the front of the buffer.
    const size_t keep = m_pending.size() - m_nPendingScan;
    m_eb.Write(m_pending.data(), static_cast<int>(m_nPendingScan));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_nPendingScan));
    m_nPendingScan = 0;
    if (keep > limit) m_pending.clear();  // a header never completed
  }
  return 1;
}

int CVideoBufferAnalyze::TransferToElementary(uint8_t* pDestination, int nCapacity, int nCount) {
  if (nCount < 0 || nCapacity < 0 || (nCapacity > 0 && !pDestination)) return -1;
  const double rate = OwnerRate();
  if (rate == 0.0 || !m_params.bKnown) return 0;
  const double clock = OwnerClock();
  int64_t rmax = 0;
  int64_t vbvMax = 0;
  ProfileLevelLimits(m_params.nProfile, m_params.nLevel, &rmax, &vbvMax);

  std::vector<uint8_t> view;
  auto peekAll = [&]() {
    // Works on a copy of all of MB, so searching does not move its read position.
    view.resize(static_cast<size_t>(m_mb.GetFill()));
    if (!view.empty()) m_mb.Peek(view.data(), static_cast<int>(view.size()));
  };

  // 1. The first picture: a PES header with a timestamp and a picture header behind it.
  if (m_bFirstPicture) {
    peekAll();
    const uint8_t* v = view.data();
    const size_t n = view.size();
    bool found = false;
    for (size_t at = 0; at + 4 <= n && !found; ++at) {
      if (!IsStartCode(v + at) || !IsVideoStreamId(v[at + 3])) continue;
      double dts = 0.0;
      bool hasTs = false;
      const size_t length = PesHeaderLength(v + at, n - at, &dts, &hasTs);
      // A PES header that is still cut may hold the timestamp, so nothing is decided until more
      // bytes arrive.
      if (length == 0) return 0;
      if (!hasTs) continue;
      for (size_t j = at + length; j + 8 <= n; ++j) {
        if (!IsStartCode(v + j) || v[j + 3] != 0x00) continue;
        const int vbv = VbvDelayOf(v + j + 4);
        // Removal starts vbv_delay before the DTS: a DTS of 27000000 and a delay of 45000 give
        // 13500000. Until then nothing has changed, and the next call searches again.
        if (dts - vbv * 300.0 > clock) return 0;
        // Drops what lies before the picture, so that MB's read position is at its start code, as
        // step 3 expects.
        m_mb.Skip(static_cast<int>(j));
        m_dDts = dts;
        m_nVbvDelay = vbv;
        m_nPictureBytesLeft = 0;
        m_bFirstPicture = 0;
        // Called only to record the picture's type in m_transfer; its time is the DTS already
        // found.
        NextDecodingTime(&m_transfer, PictureTypeOf(v + j + 4), dts);
        found = true;
        break;
      }
      if (!found) return 0;
    }
    if (!found) return 0;
  }

  auto moveStep = [&](int* pMoved) {
    // Bytes that leave while nCount transport bytes arrive: with a transfer rate of a quarter of
    // R, 188 bytes let 47 leave.
    const double budget = static_cast<double>(nCount) / rate * m_dTransferRate;
    const double take = std::min({budget, static_cast<double>(m_nPictureBytesLeft), static_cast<double>(nCapacity)});
    const int got = m_mb.ReadUpTo(pDestination, static_cast<int>(take));
    m_nPictureBytesLeft -= got;
    *pMoved += got;
  };

  int moved = 0;
  // 2. The current picture's bytes leave MB at the transfer rate.
  if (m_nPictureBytesLeft > 0) {
    moveStep(&moved);
    // The current picture is not out yet, so the next one cannot start.
    if (m_nPictureBytesLeft > 0) return moved;
  }

  // 3. The next picture, once the current one's removal time has come; MB's
  // read position is at the current picture header.
  if (m_dDts - m_nVbvDelay * 300.0 > clock) return moved;
  peekAll();
  const uint8_t* w = view.data();
  const size_t wn = view.size();
  // The search changes a copy. If it ends at a cut header, m_transfer is as before and the next
  // call can start over.
  PictureState state = m_transfer;
  double ts = 0.0;
  bool hasTs = false;
  // Starts behind the current picture's own start code, which would otherwise be taken for the
  // next picture.
  for (size_t j = 4; j + 4 <= wn; ++j) {
    if (!IsStartCode(w + j)) continue;
    const uint8_t code = w[j + 3];
    if (IsVideoStreamId(code)) {
      double t = 0.0;
      bool has = false;
      const size_t length = PesHeaderLength(w + j, wn - j, &t, &has);
      if (length == 0) return moved;
      if (has) {
        ts = t;
        hasTs = true;
      }
      // One less than the length, because the loop adds one.
      j += length - 1;
    } else if (code == 0xB5) {
      if (j + 8 > wn) return moved;
      if ((w[j + 4] >> 4) == 8) ApplyCodingExtension(&state, w + j + 4);
      j += 3;
    } else if (code == 0x00) {
      if (j + 8 > wn) return moved;
      const int nextVbv = VbvDelayOf(w + j + 4);
      // Advances the copied state even when a timestamp gives the time instead.
      const double ruled = NextDecodingTime(&state, PictureTypeOf(w + j + 4), m_dDts);
      const double nextDts = hasTs ? ts : ruled;
      // Seconds between the two pictures' removal starts, in 27 MHz ticks.
      const double ticks = (nextDts - m_dDts) + (m_nVbvDelay - nextVbv) * 300.0;
      // Spreads the picture over that span: 50000 bytes in 1080000 ticks are 400000 bits in 0.04
      // s, or 10 Mbit/s. A span of zero or less has no such rate, so Rmax is used, or the
      // transport rate when Rmax is unknown.
      double transferRate = ticks > 0.0 ? static_cast<double>(j) * 8.0 * kClockHz / ticks
                                        : (rmax > 0 ? static_cast<double>(rmax) : rate);
      if (rmax > 0) transferRate = std::min(transferRate, static_cast<double>(rmax));
      m_transfer = state;
      m_dTransferRate = transferRate;
      // Everything up to the next picture's start code, PES headers included, so that MB's read
      // position is at that code once these bytes have left.
      m_nPictureBytesLeft = static_cast<int>(j);
      // From here on the DTS and delay are those of the next picture; the check at the top of step
      // 3 uses them to hold it back until its removal time.
      m_dDts = nextDts;
      m_nVbvDelay = nextVbv;
      moveStep(&moved);
      return moved;
    } else {
      j += 2;
    }
  }
  // The next picture header is not in MB yet, so the size of the current picture is unknown and it
  // waits.
  return moved;
}
