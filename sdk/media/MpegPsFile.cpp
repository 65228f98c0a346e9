// The program-stream scanner: file, probes, read-ahead reader and the
// validity check with its packet walkers.
#include "sdk/media/MpegPsFile.h"

#include <cstring>
#include <new>

namespace {

// The limit is exclusive, so a file of exactly this size is already sampled in windows. It also
// keeps the tail position, file length minus kFirstWindowBytes, from underflowing.
constexpr ULONGLONG kWholeFileBelow = 20971520;     // smaller files are read whole
constexpr ULONGLONG kStepUnit = 1048576;            // window steps are multiples of this
constexpr ULONGLONG kStepMin = 4194304;
constexpr ULONGLONG kStepMax = 52428800;
// Must not exceed kWorkBufferSize, because ReadWork silently cuts a larger request down to that
// size.
constexpr UINT kFirstWindowBytes = 4194304;         // window 0 and the tail
constexpr UINT kWindowBytes = 3145728;              // the other windows
// Equals kWorkCacheServed, so these searches can still be answered from the read-ahead; a larger
// block would go to the file each time.
constexpr UINT kSearchBlock = 16384;                // pack search and PES resynchronisation
constexpr ULONGLONG kVideoGapLimit = 1048576;       // bytes without a video PTS ...
constexpr ULONGLONG kLongRemainder = 10485760;      // ... while this much remains: lost sync
constexpr LONGLONG kJumpLimit = 20000000;           // 2 s in 100 ns
constexpr LONGLONG kAvDriftLimit = 100000000;       // 10 s
constexpr LONGLONG kVobMinBytesPerSecond = 174762;
// Covers the longest header mpeg1Pts accepts: 63 stuffing bytes, a 2-byte buffer field and a
// 5-byte PTS make 70.
constexpr UINT kMpeg1PesHeaderBytes = 71;
constexpr int kMpeg1MaxStuffing = 64;

constexpr int kPackStartCode = 0x000001BA;
constexpr int kSystemHeaderCode = 0x000001BB;
constexpr int kProgramEndCode = 0x000001B9;
constexpr int kSequenceHeaderCode = 0x000001B3;

// The caller must have three readable bytes at p, and four for IsCode; neither checks a length.
bool IsPrefix(const BYTE* p) { return CMpegPsFile::ReadBigEndian(p, 3) == 1; }
bool IsCode(const BYTE* p, int code) { return CMpegPsFile::ReadBigEndian(p, 4) == code; }

bool IsVideoId(BYTE id) { return id >= 0xE0 && id <= 0xEF; }

// Stream ids a PES resynchronisation accepts as the start of a packet.
bool IsResyncId(BYTE id) { return id == 0xBD || id == 0xBE || id == 0xBF || id == 0xC0 || id == 0xE0; }

}  // namespace

// ---------------------------------------------------------------- helpers
LONGLONG CMpegPsFile::PtsStep(LONGLONG llFrom, LONGLONG llTo) {
  // The low 33 bits of the two's-complement difference are the difference
  // modulo 2^33 whatever the operands' range.
  ULONGLONG d = (static_cast<ULONGLONG>(llTo) - static_cast<ULONGLONG>(llFrom)) & (kPtsModulus - 1);
  // From 8589934591 to 5 the masked difference is 6, a small step forward over the wrap. From 5 to
  // 8589934591 it is 8589934586, which the next line turns into -6.
  LONGLONG step = static_cast<LONGLONG>(d);
  if (step >= kPtsModulus / 2) step -= kPtsModulus;
  return step;
}

// 90000 ticks, one second, give 10000000. Division truncates toward zero, so a step and its
// negative have the same magnitude, which PtsTracker::Add relies on.
LONGLONG CMpegPsFile::PtsTo100ns(LONGLONG llTicks) {
  // ticks * 10,000,000 / 90,000 with the same truncation, less overflow-prone.
  return llTicks * 1000 / 9;
}

// Needs five readable bytes. Null gives 0, which is also a valid PTS, so callers must decide
// beforehand whether a PTS is present.
LONGLONG CMpegPsFile::ReadPts(const BYTE* p) {
  if (!p) return 0;
  // The 33 bits are spread as 3, 8, 7, 8 and 7 bits, with marker bits shifted or masked out. The
  // bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second.
  ULONGLONG v = (static_cast<ULONGLONG>((p[0] >> 1) & 7) << 30) | (static_cast<ULONGLONG>(p[1]) << 22) |
                (static_cast<ULONGLONG>(p[2] >> 1) << 15) | (static_cast<ULONGLONG>(p[3]) << 7) |
                static_cast<ULONGLONG>(p[4] >> 1);
  return static_cast<LONGLONG>(v);
}

float CMpegPsFile::FrameRateOfCode(int nCode) {
  static const float kRates[9] = {0.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f};
  // 0.0 stands for "no usable rate" and CheckFile compares with it exactly, so codes 0 and 9 to 15
  // end as kCheckNoFrameRate.
  return (nCode >= 1 && nCode <= 8) ? kRates[nCode] : 0.0f;
}

int CMpegPsFile::ReadBigEndian(const BYTE* p, int nWidth) {
  // -1 marks bad arguments, but four FF bytes also give -1. Comparisons with start codes are not
  // affected, since those are small positive values.
  if (!p || nWidth < 1 || nWidth > 4) return -1;
  unsigned v = 0;
  for (int i = 0; i < nWidth; ++i) v = (v << 8) | p[i];
  return static_cast<int>(v);
}

// A stream becomes stable after three good steps in a row, so at least four time stamps are needed
// before one is accepted. With 0, 3600, 7200 and 10800 the fourth call sets bStable, records 10800
// as the first value and returns kAccepted.
int CMpegPsFile::PtsTracker::Add(LONGLONG llPts, int bRecordFirst) {
  if (!bSeen) {
    bSeen = 1;
    llPrevious = llPts;
    return kNone;
  }
  LONGLONG step = PtsStep(llPrevious, llPts);
  // llPrevious may already lie beyond 2^33, which PtsStep tolerates because it masks the
  // difference. With 8589934590 before and 10 now, the step is 12 and p becomes 8589934602.
  LONGLONG p = llPrevious + step;  // on the unwrapped line
  LONGLONG d = PtsTo100ns(step);
  LONGLONG magnitude = d < 0 ? -d : d;
  if (magnitude > kJumpLimit) {
    if (!bStable) {
      // Before the stream is stable nothing vouches for the old base, so counting restarts from
      // the new value instead of reporting a jump.
      nGoodSteps = 0;  // p is the new base
    } else {
      bJump = 1;
      ++nJumps;
      // Once stable, a jumping value is dropped and the old base stays, so one damaged time stamp
      // costs just itself. The next good value resets nJumps; a third jump in a row fails the
      // stream.
      p = llPrevious;
      if (nJumps >= 3) return kFailed;
    }
  } else {
    bJump = 0;
    nJumps = 0;
    if (!bStable && ++nGoodSteps >= 3) {
      bStable = 1;
      if (bRecordFirst) {
        llFirst = p;
        bHaveFirst = 1;
      }
    }
  }
  llPrevious = p;
  // Pictures stored out of display order can step backwards, so the last value moves forward only.
  // The strict limit also shuts out a dropped jump, and a step of exactly 2 s counts as good
  // without being accepted.
  if (bStable && (!bHaveLast || p > llLast) && magnitude < kJumpLimit) {
    llLast = p;
    bHaveLast = 1;
    return kAccepted;
  }
  return kNone;
}

// ---------------------------------------------------------------- object
CMpegPsFile::CMpegPsFile(const CString& strPath)
    : m_pReadBuffer(nullptr),
      m_pWorkBuffer(nullptr),
      m_nNextReadPos(0),
      m_nBufferStart(0),
      m_nBufferEnd(0),
      m_nFileLength(0),
      m_strPath(strPath),
      m_bEndReached(0) {}

CMpegPsFile::~CMpegPsFile() {
  delete[] m_pReadBuffer;
  delete[] m_pWorkBuffer;
  delete[] m_pWorkCache;
  m_pReadBuffer = nullptr;
  m_pWorkBuffer = nullptr;
  m_pWorkCache = nullptr;
}

// Can be called on an object that is already open, since it starts from the closed state. A
// failure returns to that state too, with all buffers released.
int CMpegPsFile::Open() {
  Close();
  m_pReadBuffer = new (std::nothrow) BYTE[kReadBufferSize];
  m_pWorkBuffer = new (std::nothrow) BYTE[kWorkBufferSize];
  m_pWorkCache = new (std::nothrow) BYTE[kWorkCacheSize];  // without it the reads go to the file
  // The cache pointer is left out of this test on purpose: ReadWork works without it, while the
  // other two buffers are required.
  if (!m_pReadBuffer || !m_pWorkBuffer ||
      !m_file.Open(m_strPath.GetString(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) {
    Close();
    return 0;
  }
  m_nFileLength = m_file.GetLength();
  return 1;
}

int CMpegPsFile::Close() {
  delete[] m_pReadBuffer;
  delete[] m_pWorkBuffer;
  delete[] m_pWorkCache;
  m_pReadBuffer = nullptr;
  m_pWorkBuffer = nullptr;
  m_pWorkCache = nullptr;
  m_nWorkCacheStart = 0;
  // A count of 0 makes the next small ReadWork fill the cache again instead of copying from the
  // released buffer.
  m_nWorkCacheBytes = 0;
  m_file.Close();
  // A new Open starts with an empty read-ahead window (the buffer it will
  // hold is a fresh one).
  m_nNextReadPos = 0;
  m_nBufferStart = 0;
  // 0 is the mark for "nothing buffered" that ReadAt tests before its first refill.
  m_nBufferEnd = 0;
  m_bEndReached = 0;
  return 1;
}

void CMpegPsFile::FillWorkCache(ULONGLONG nPos) {
  m_nWorkCacheStart = nPos;
  // Cleared before the seek, so a failed seek or read leaves an empty cache rather than old bytes
  // under a new start position.
  m_nWorkCacheBytes = 0;
  if (m_file.Seek(static_cast<LONGLONG>(nPos), CFile::begin) != nPos) return;
  const UINT n = m_file.Read(m_pWorkCache, kWorkCacheSize);
  m_nWorkCacheBytes = n > kWorkCacheSize ? 0 : n;
}

// Each call overwrites the work buffer from its start, so anything a caller still needs from the
// previous read must be copied first. A result below nCount means a short read, and the bytes
// behind it are left over.
UINT CMpegPsFile::ReadWork(ULONGLONG nPos, UINT nCount) {
  if (!m_pWorkBuffer || !m_file.IsOpen()) return 0;
  if (nCount > kWorkBufferSize) nCount = kWorkBufferSize;
  if (nPos > static_cast<ULONGLONG>(INT64_MAX)) return 0;
  // A small read wholly inside the read-ahead is copied from it; one that is
  // not starts a new read-ahead there. Where even that holds fewer bytes than
  // asked (the end of the file, a short read) the read goes to the file as
  // asked, so that the answer is the file's own.
  if (m_pWorkCache && nCount > 0 && nCount <= kWorkCacheServed) {
    auto inside = [&] {
      // The order of the tests keeps the unsigned subtractions from wrapping. With a full cache
      // starting at 1000, 14 bytes at 263140 have an offset of 262140 and only 4 bytes left, so
      // the cache is refilled from 263140.
      return nPos >= m_nWorkCacheStart && nPos - m_nWorkCacheStart <= m_nWorkCacheBytes &&
             m_nWorkCacheBytes - (nPos - m_nWorkCacheStart) >= nCount;
    };
    if (!inside()) FillWorkCache(nPos);
    if (inside()) {
      std::memcpy(m_pWorkBuffer, m_pWorkCache + (nPos - m_nWorkCacheStart), nCount);
      return nCount;
    }
  }
  if (m_file.Seek(static_cast<LONGLONG>(nPos), CFile::begin) != nPos) return 0;
  // A failed platform read returns 0, which every caller treats as short.
  UINT n = m_file.Read(m_pWorkBuffer, nCount);
  return n > nCount ? 0 : n;
}

// ---------------------------------------------------------------- probes
int CMpegPsFile::DetectMpegVersion(int* pnVersion, ULONGLONG* pnFirstPack) {
  if (pnVersion) *pnVersion = 0;
  if (pnFirstPack) *pnFirstPack = 0;
  UINT n = ReadWork(0, kVersionProbeSize);
  // The start code and the byte after it lie within the bytes read.
  for (UINT i = 0; i + 4 < n; ++i) {
    // The first pack code decides. If the byte behind it fits neither version, the probe gives up
    // instead of searching for another pack.
    if (!IsCode(m_pWorkBuffer + i, kPackStartCode)) continue;
    BYTE b = m_pWorkBuffer[i + 4];
    int version = 0;
    // MPEG-2 starts this byte with the bits 01, MPEG-1 with 0010. So 44 hex gives version 2 and 21
    // hex gives version 1; no byte fits both.
    if ((b >> 6) == 1) version = 2;
    else if ((b >> 4) == 2) version = 1;
    else return 0;
    if (pnVersion) *pnVersion = version;
    if (pnFirstPack) *pnFirstPack = i;
    return 1;
  }
  return 0;
}

// The result 1 just tells that bytes could be read. A file without a sequence header also returns
// 1, with the rate left at 0.0.
int CMpegPsFile::GetFrameRate(float* pfRate) {
  if (pfRate) *pfRate = 0.0f;
  UINT n = ReadWork(0, kFrameRateProbeSize);
  if (n == 0) return 0;
  for (UINT i = 0; i + 7 < n; ++i) {
    if (IsCode(m_pWorkBuffer + i, kSequenceHeaderCode)) {
      // The low half of the eighth byte is the frame-rate code: 13 hex has code 3, which is 25.0.
      // The first sequence header settles the answer even if its code is not valid.
      if (pfRate) *pfRate = FrameRateOfCode(m_pWorkBuffer[i + 7] & 0x0F);
      break;
    }
  }
  return 1;
}

int CMpegPsFile::GetMpeg2FrameRate(float* pfRate) { return GetFrameRate(pfRate); }
int CMpegPsFile::GetMpeg1FrameRate(float* pfRate) { return GetFrameRate(pfRate); }

// Stops at any 00 00 01 prefix, not just at a pack. pnPos moves only when one is found, while
// pnFilePos moves to the end of the block whenever at least 14 bytes were read.
int CMpegPsFile::FindNextStartCode(ULONGLONG* pnPos, ULONGLONG* pnFilePos, BYTE* pbyStreamId, UINT nBlockSize) {
  if (pbyStreamId) *pbyStreamId = 0xFF;
  if (!pnPos || !pnFilePos) return 0;
  UINT n = ReadWork(*pnPos, nBlockSize);
  if (n < 14) return 0;
  *pnFilePos = *pnPos + n;
  for (UINT o = 0; o + 15 <= n; ++o) {
    if (IsPrefix(m_pWorkBuffer + o)) {
      *pnPos += o;
      if (pbyStreamId) *pbyStreamId = m_pWorkBuffer[o + 3];
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- read-ahead
int CMpegPsFile::RefillBuffer(CFile* pFile) {
  // 0 means that no refill could be tried. A read that brings nothing still returns 1 with the
  // window unchanged, so callers compare m_nNextReadPos before and after to notice it.
  if (!pFile || !m_pReadBuffer || m_nNextReadPos >= m_nFileLength) return 0;
  UINT n = 0;
  if (m_nNextReadPos <= static_cast<ULONGLONG>(INT64_MAX) &&
      pFile->Seek(static_cast<LONGLONG>(m_nNextReadPos), CFile::begin) == m_nNextReadPos) {
    n = pFile->Read(m_pReadBuffer, kReadBufferSize);
    if (n > kReadBufferSize) n = 0;
  }
  if (n > 0) {
    m_nBufferStart = m_nNextReadPos;
    // The end is inclusive: a full first read gives start 0, end 2097151 and next position
    // 2097152.
    m_nBufferEnd = m_nNextReadPos + n - 1;
    m_nNextReadPos += n;
    if (m_nNextReadPos >= m_nFileLength) m_bEndReached = 1;
  }
  return 1;
}

UINT CMpegPsFile::ReadAt(CFile* pFile, BYTE* pDest, ULONGLONG nPos, UINT nCount) {
  if (!pFile || !pDest || !m_pReadBuffer || nCount == 0) return 0;
  if (m_nBufferEnd == 0) RefillBuffer(pFile);
  // A request behind the window is read straight from the file and leaves the window as it is. The
  // moved file position does no harm, since RefillBuffer seeks before it reads.
  if (nPos < m_nBufferStart) {
    if (nPos > static_cast<ULONGLONG>(INT64_MAX) ||
        pFile->Seek(static_cast<LONGLONG>(nPos), CFile::begin) != nPos)
      return 0;
    UINT n = pFile->Read(pDest, nCount);
    return n > nCount ? 0 : n;
  }
  // A window that ends at 0 holds a byte only once a refill reached the end
  // of a one-byte file; otherwise nothing has been buffered.
  if (m_nBufferEnd == 0 && !m_bEndReached) return 0;
  if (nCount > m_nBufferEnd - m_nBufferStart + 1) return 0;
  // Walks forward window by window without skipping, so a distant position costs reading
  // everything in between.
  while (nPos > m_nBufferEnd && !m_bEndReached) {
    ULONGLONG before = m_nNextReadPos;
    if (!RefillBuffer(pFile)) return 0;
    if (m_nNextReadPos == before) return 0;  // nothing came back before the end
  }
  if (nPos > m_nBufferEnd) return 0;
  if (nPos + nCount - 1 <= m_nBufferEnd) {
    std::memcpy(pDest, m_pReadBuffer + (nPos - m_nBufferStart), nCount);
    return nCount;
  }
  UINT part = static_cast<UINT>(m_nBufferEnd - nPos + 1);
  // The first part must be copied before the refill overwrites the buffer. For 10 bytes at 2097150
  // with a window ending at 2097151, part is 2 and the other 8 come from the window that starts at
  // 2097152.
  std::memcpy(pDest, m_pReadBuffer + (nPos - m_nBufferStart), part);
  ULONGLONG next = nPos + part;
  ULONGLONG before = m_nNextReadPos;
  if (!RefillBuffer(pFile)) return part;
  if (m_nNextReadPos == before) return 0;  // nothing came back before the end
  if (m_nBufferStart != next) return part;  // the window did not continue the request
  UINT rest = nCount - part;
  if (m_nBufferEnd - m_nBufferStart + 1 < rest) return part;
  std::memcpy(pDest + part, m_pReadBuffer, rest);
  return nCount;
}

// ---------------------------------------------------------------- packet walkers
int CMpegPsFile::ScanMpeg2TimeStamps(LONGLONG* pllFirstVideo, LONGLONG* pllLastVideo, LONGLONG* pllFirstAudio,
                                     LONGLONG* pllLastAudio, ULONGLONG nStart, ULONGLONG nEnd, int bProbe,
                                     int bRecordFirst, int bAudioExpected) {
  return ScanWithOutputs(2, pllFirstVideo, pllLastVideo, pllFirstAudio, pllLastAudio, nStart, nEnd, bProbe,
                        bRecordFirst, bAudioExpected);
}

int CMpegPsFile::ScanMpeg1TimeStamps(LONGLONG* pllFirstVideo, LONGLONG* pllLastVideo, LONGLONG* pllFirstAudio,
                                     LONGLONG* pllLastAudio, ULONGLONG nStart, ULONGLONG nEnd, int bProbe,
                                     int bRecordFirst, int bAudioExpected) {
  return ScanWithOutputs(1, pllFirstVideo, pllLastVideo, pllFirstAudio, pllLastAudio, nStart, nEnd, bProbe,
                        bRecordFirst, bAudioExpected);
}

int CMpegPsFile::ScanWithOutputs(int nVersion, LONGLONG* pllFirstVideo, LONGLONG* pllLastVideo,
                                 LONGLONG* pllFirstAudio, LONGLONG* pllLastAudio, ULONGLONG nStart,
                                 ULONGLONG nEnd, int bProbe, int bRecordFirst, int bAudioExpected) {
  WindowTimes t;
  int code = ScanTimeStamps(nVersion, &t, nStart, nEnd, bProbe, bRecordFirst, bAudioExpected);
  // On failure the caller's values stay untouched. The flags of WindowTimes are not passed on, so
  // a 0 can mean either a missing stream or a real time stamp.
  if (code != kCheckOk) return code;
  if (bRecordFirst) {
    if (pllFirstVideo) *pllFirstVideo = t.llFirstVideo;
    if (pllFirstAudio) *pllFirstAudio = t.llFirstAudio;
  }
  if (pllLastVideo) *pllLastVideo = t.llLastVideo;
  if (pllLastAudio) *pllLastAudio = t.llLastAudio;
  return kCheckOk;
}

// Walks packs in an outer loop and their packets in an inner one. The work buffer must hold the
// bytes at pack when the outer loop starts a round, and those at hdr when the inner one does;
// every path back to a loop restores this by reading or moving bytes. nStart has to be at a pack
// header, otherwise the walk ends at once without a video time stamp.
int CMpegPsFile::ScanTimeStamps(int nVersion, WindowTimes* pTimes, ULONGLONG nStart, ULONGLONG nEnd, int bProbe,
                                int bRecordFirst, int bAudioExpected) {
  const bool mpeg2 = nVersion == 2;
  // MPEG-1 headers are read 6 bytes at a time, MPEG-2 ones 14.
  const UINT hdrBytes = mpeg2 ? 14 : 6;
  if (!m_pReadBuffer || !m_pWorkBuffer) return kCheckNoBuffers;
  m_nFileLength = m_file.GetLength();
  const ULONGLONG len = m_nFileLength;
  if (len == 0) return kCheckEmptyFile;
  BYTE* const w = m_pWorkBuffer;

  ULONGLONG pack = nStart;
  ULONGLONG hdr = nStart;
  // The MPEG-2 read must reach byte 13, which holds the pack header's stuffing length.
  if (ReadWork(pack, mpeg2 ? 14 : 16) < (mpeg2 ? 14u : 16u)) return kCheckShortRead;

  PtsTracker video, audio;
  ULONGLONG lastVideoPack = nStart;
  ULONGLONG lastAudioPack = nStart;
  int videoFound = 0, audioFound = 0;
  LONGLONG probeVideo = 0, probeAudio = 0;
  int code = kCheckOk;
  bool ended = false;

  // Gives one PTS to a tracker; sets code or ended as the window demands.
  auto feed = [&](PtsTracker& t, LONGLONG pts, bool isVideo) {
    int e = t.Add(pts, bRecordFirst);
    if (e == PtsTracker::kFailed) {
      code = isVideo ? kCheckVideoTimeStamps : kCheckAudioTimeStamps;
      return;
    }
    if (e != PtsTracker::kAccepted || !bProbe) return;
    int& found = isVideo ? videoFound : audioFound;
    // A probe keeps the first accepted value of each stream and stops as soon as every expected
    // stream has one.
    if (!found) {
      found = 1;
      (isVideo ? probeVideo : probeAudio) = t.llLast;
    }
    if ((isVideo && !bAudioExpected) || (videoFound && audioFound)) ended = true;
  };

  // The PTS of the MPEG-1 PES header at hdr: 1 found, 0 none, or a code.
  auto mpeg1Pts = [&](LONGLONG* pts) -> int {
    // This read replaces the packet header in the work buffer, so the caller takes the stream id
    // and length out beforehand. Errors come back as negated check codes, which cannot be mistaken
    // for 0 or 1.
    UINT n = ReadWork(hdr + 6, kMpeg1PesHeaderBytes);
    if (n < 7) return -kCheckShortRead;
    UINT i = 0;
    while (i < n && w[i] == 0xFF) {
      // The 64th stuffing byte in a row raises the error; 63 still pass.
      if (++i >= static_cast<UINT>(kMpeg1MaxStuffing)) return -kCheckMpeg1Stuffing;
    }
    if (i < n && (w[i] >> 6) == 1) i += 2;
    // The leading bits 0010 announce a PTS alone, 0011 a PTS followed by a DTS; the PTS is in the
    // same place in both. The bound ensures that all five bytes were read.
    if (i + 4 < n && ((w[i] >> 4) == 2 || (w[i] >> 4) == 3)) {
      *pts = ReadPts(w + i);
      return 1;
    }
    return 0;
  };

  while (code == kCheckOk && !ended) {
    // ---- pack loop ----
    if (!(pack < len && IsCode(w, kPackStartCode))) break;
    // The limit is tested at pack headers alone, so a pack that starts before nEnd is still walked
    // to its end.
    if (nEnd != 0 && pack >= nEnd) {
      ended = true;
      break;
    }
    // An MPEG-2 pack header has 14 bytes plus 0 to 7 stuffing bytes. For a pack at 2048 whose byte
    // 13 is F8 hex, hdr is 2062; with FB hex it is 2065.
    hdr = pack + (mpeg2 ? 14 + (w[13] & 7) : 12);
    // Running out of file inside a header is a normal end here, and the time stamps gathered so
    // far still count.
    if (hdr >= len || ReadWork(hdr, hdrBytes) < hdrBytes) {
      ended = true;
      break;
    }
    if (IsCode(w, kSystemHeaderCode)) {
      hdr += 6 + static_cast<ULONGLONG>(ReadBigEndian(w + 4, 2));
      if (ReadWork(hdr, hdrBytes) < hdrBytes) {
        ended = true;
        break;
      }
      if (!IsPrefix(w)) {
        ULONGLONG pos = hdr, filePos = hdr;
        BYTE id = 0;
        if (!FindNextStartCode(&pos, &filePos, &id, kSearchBlock)) {
          code = kCheckLostSync;
          break;
        }
        pack = pos;
        // Loads the bytes at the new position for the test at the top of the loop. If the prefix
        // found there is not a pack header, that test ends the walk.
        if (ReadWork(pack, 14) < 14) ended = true;
        continue;
      }
    } else if (!IsPrefix(w)) {
      pack = hdr;
      UINT n = ReadWork(pack, kSearchBlock);
      bool found = false;
      if (mpeg2) {
        if (n < 14) {
          ended = true;
          break;
        }
        for (UINT o = 0; o + 15 <= n; ++o) {
          if (IsCode(w + o, kPackStartCode)) {
            pack += o;
            // Brings the pack header to the front of the buffer, where the top of the loop expects
            // it. The ranges can overlap, hence memmove.
            std::memmove(w, w + o, 14);
            found = true;
            break;
          }
        }
      } else {
        for (UINT o = 0; o + 4 <= n; ++o) {
          if (IsCode(w + o, kPackStartCode)) {
            pack += o;
            std::memmove(w, w + o, n - o);
            found = true;
            break;
          }
        }
      }
      if (!found) code = kCheckLostSync;
      continue;
    }
    // A pack without a packet, or the program's end, right behind the pack
    // header: the next pack, or the end of the window.
    bool toContinuation = false;
    if (IsCode(w, kPackStartCode)) toContinuation = true;
    else if (IsCode(w, kProgramEndCode)) ended = true;

    // ---- PES loop ----
    while (!toContinuation && !ended && code == kCheckOk && hdr < len && IsPrefix(w)) {
      // Copied now because mpeg1Pts overwrites the buffer before the length is used to step to the
      // next packet.
      const BYTE id = w[3];
      const ULONGLONG packetLength = static_cast<ULONGLONG>(ReadBigEndian(w + 4, 2));
      // Both conditions are needed: a long stretch without a video PTS is tolerated near the end
      // of the file. The distance counts from the pack that held the last video PTS, or from
      // nStart before the first.
      if (hdr - lastVideoPack > kVideoGapLimit && len - hdr > kLongRemainder) {
        code = kCheckLostSync;
        break;
      }
      const bool isVideo = IsVideoId(id);
      // Stream BD hex, private stream 1, can carry audio in MPEG-2 program streams, so it counts
      // as audio there but not in MPEG-1.
      const bool isAudio = bAudioExpected && ((id >= 0xC0 && id <= 0xCF) || (mpeg2 && id == 0xBD));
      if (isVideo || isAudio) {
        LONGLONG pts = 0;
        int have = 0;
        if (mpeg2) {
          // Needs both the PTS flag and at least five bytes of header data. The PTS fills bytes 9
          // to 13, which is why MPEG-2 headers are read 14 bytes at a time.
          if ((w[7] & 0x80) && w[8] >= 5) {
            pts = ReadPts(w + 9);
            have = 1;
          }
        } else {
          have = mpeg1Pts(&pts);
          if (have < 0) {
            code = -have;
            break;
          }
        }
        if (have) {
          (isVideo ? lastVideoPack : lastAudioPack) = pack;
          feed(isVideo ? video : audio, pts, isVideo);
          if (code != kCheckOk || ended) break;
        }
      }
      // A packet at 2062 with length 2028 leads to 4096. Even a length of 0 moves on by 6 bytes,
      // so the loop cannot stand still.
      hdr += 6 + packetLength;
      if (hdr >= len || ReadWork(hdr, hdrBytes) < hdrBytes) {
        ended = true;
        break;
      }
      // Pack and program-end codes begin with the same prefix as a packet, so they have to be
      // tested before IsPrefix.
      if (IsCode(w, kPackStartCode)) {
        toContinuation = true;
        break;
      }
      if (IsCode(w, kProgramEndCode)) {
        ended = true;
        break;
      }
      if (IsPrefix(w)) continue;
      // Resynchronise on the next pack header or packet start.
      const UINT minRead = mpeg2 ? 14 : 6;
      UINT n = ReadWork(hdr, kSearchBlock);
      if (n < minRead) {
        code = kCheckShortRead;
        break;
      }
      const UINT tail = mpeg2 ? 15 : 6;
      bool resumed = false;
      // hdr moves together with o and so names the file position of w + o. After a pack code
      // nothing needs moving in the buffer, because the continuation reads again at hdr.
      for (UINT o = 0; o + tail <= n; ++o, ++hdr) {
        if (IsCode(w + o, kPackStartCode)) {
          toContinuation = true;
          break;
        }
        if (IsPrefix(w + o) && IsResyncId(w[o + 3])) {
          std::memmove(w, w + o, hdrBytes);
          resumed = true;
          break;
        }
      }
      if (toContinuation || resumed) continue;
      // Nothing recognisable in the whole block: within the last 10 MiB this passes as trailing
      // data, earlier it is an error.
      if (len - hdr <= kLongRemainder) ended = true;
      else code = kCheckLostSync;
    }

    // ---- continuation ----
    if (code != kCheckOk || ended) break;
    if (bProbe && videoFound && (!bAudioExpected || audioFound)) break;
    pack = hdr;
    const UINT contBytes = mpeg2 ? 14 : 4;
    // Anything other than a pack header here ends the window without an error; the checks below
    // decide whether enough was found.
    if (pack >= len || ReadWork(pack, contBytes) < contBytes || !IsCode(w, kPackStartCode)) break;
  }

  if (code != kCheckOk) return code;
  if (!video.bHaveLast) return kCheckVideoTimeStamps;
  // Missing audio is not an error. The code is returned if an audio PTS turned up in a pack after
  // the first one but none was ever accepted.
  if (bAudioExpected && lastAudioPack > nStart && !audio.bHaveLast) return kCheckAudioTimeStamps;
  WindowTimes t;
  if (bRecordFirst) {
    t.bFirstVideo = video.bHaveFirst;
    t.llFirstVideo = video.bHaveFirst ? video.llFirst : 0;
    t.bFirstAudio = audio.bHaveFirst;
    t.llFirstAudio = audio.bHaveFirst ? audio.llFirst : 0;
  }
  t.bLastVideo = 1;
  t.llLastVideo = bProbe ? probeVideo : video.llLast;
  t.bLastAudio = bProbe ? audioFound : audio.bHaveLast;
  t.llLastAudio = t.bLastAudio ? (bProbe ? probeAudio : audio.llLast) : 0;
  // Written after all checks have passed, so a failed walk leaves the caller's structure as it
  // was.
  if (pTimes) *pTimes = t;
  return kCheckOk;
}

// ---------------------------------------------------------------- the check
int CMpegPsFile::CheckFile(const CString& strExt, int nDepth, LONGLONG* pllVideoDuration) {
  // The comparison is exact, so the extension must arrive in lower case. For these two video-only
  // types, audio packets are ignored and the drift test is skipped.
  const int bAudio = !(strExt == L"m2v" || strExt == L"mpv");
  if (!Open()) return kCheckOpenFailed;
  if (nDepth < 0) nDepth = 0;
  if (nDepth > 100) nDepth = 100;

  const ULONGLONG len = m_file.GetLength();
  m_nFileLength = len;
  const bool whole = len < kWholeFileBelow || nDepth == 100;
  ULONGLONG step = 0;
  if (!whole) {
    // A greater depth gives a smaller step and more windows. For 104857600 bytes at depth 90 the
    // product is 10485760, ten units, and half of that gives a step of 5242880.
    step = (len / 100) * static_cast<ULONGLONG>(100 - nDepth);
    step = step / kStepUnit * kStepUnit / 2;
    if (step < kStepMin) step = kStepMin;
    if (step > kStepMax) step = kStepMax;
  }

  // First and last time stamps on one unwrapped line per stream.
  LONGLONG firstVideo = 0, lastVideo = 0, firstAudio = 0, lastAudio = 0;
  bool haveVideo = false, haveAudio = false;  // first and last both known
  int code = kCheckOk;
  int version = 0;
  ULONGLONG firstPack = 0;
  float rate = 0.0f;

  if (!DetectMpegVersion(&version, &firstPack)) {
    code = kCheckNoPackHeader;
  } else {
    if (version == 2) GetMpeg2FrameRate(&rate);
    else GetMpeg1FrameRate(&rate);
    if (rate == 0.0f) code = kCheckNoFrameRate;
  }

  if (code == kCheckOk && whole) {
    WindowTimes t;
    code = ScanTimeStamps(version, &t, firstPack, 0, 0, 1, bAudio);
    if (code == kCheckOk) {
      firstVideo = t.llFirstVideo;
      lastVideo = t.llLastVideo;
      haveVideo = t.bFirstVideo && t.bLastVideo;
      firstAudio = t.llFirstAudio;
      lastAudio = t.llLastAudio;
      haveAudio = t.bFirstAudio && t.bLastAudio;
    }
  } else if (code == kCheckOk) {
    // With 104857600 bytes and a step of 5242880 this is 21. Windows 0 to 20 start at multiples of
    // the step, and k = 21 is the tail at 100663296.
    const ULONGLONG windows = len / step + 1;
    bool haveFirstVideo = false, haveFirstAudio = false;
    bool havePrevVideo = false, havePrevAudio = false;
    LONGLONG prevVideo = 0, prevAudio = 0;
    for (ULONGLONG k = 0; k <= windows && code == kCheckOk; ++k) {
      const bool tail = k == windows;
      const ULONGLONG pos = tail ? len - kFirstWindowBytes : k * step;
      const UINT count = (k == 0 || tail) ? kFirstWindowBytes : kWindowBytes;
      const UINT n = ReadWork(pos, count);
      // Skips windows cut short by the end of the file, such as k = 20 in the example above, which
      // starts exactly at the end. The tail window covers that region.
      if (n < kWindowBytes) continue;
      UINT o = 0;
      while (o + 4 <= n && !IsCode(m_pWorkBuffer + o, kPackStartCode)) ++o;
      if (o + 4 > n) {
        code = kCheckLostSync;
        break;
      }
      const ULONGLONG end = tail ? 0 : pos + n - 1;
      // Window 0 and the tail are walked in full, because the first and last time stamps come from
      // them; a window in between just has to yield one value per stream.
      const int probe = (k > 0 && !tail) ? 1 : 0;
      const int recordFirst = k == 0 ? 1 : 0;
      WindowTimes t;
      // The walk reuses the work buffer, so the bytes of this window are lost from here on and
      // only positions are passed.
      code = ScanTimeStamps(version, &t, pos + o, end, probe, recordFirst, bAudio);
      if (code != kCheckOk) break;
      if (k == 0) {
        haveFirstVideo = t.bFirstVideo;
        firstVideo = t.llFirstVideo;
        haveFirstAudio = t.bFirstAudio;
        firstAudio = t.llFirstAudio;
      }
      // Each window's values continue the previous window's line; a window
      // going backwards on it is unsound.
      LONGLONG v = t.llLastVideo;
      if (havePrevVideo) {
        // With 8589930000 before and 5000 now, the step is 9592 and the line continues at
        // 8589939592. This works while two windows lie less than 2^32 ticks apart, about 13 hours.
        const LONGLONG s = PtsStep(prevVideo, v);
        if (s < 0) {
          code = kCheckVideoTimeStamps;
          break;
        }
        v = prevVideo + s;
      }
      LONGLONG a = t.llLastAudio;
      if (bAudio && t.bLastAudio && havePrevAudio) {
        const LONGLONG s = PtsStep(prevAudio, a);
        if (s < 0) {
          code = kCheckAudioTimeStamps;
          break;
        }
        a = prevAudio + s;
      }
      prevVideo = v;
      havePrevVideo = true;
      if (t.bLastAudio) {
        prevAudio = a;
        havePrevAudio = true;
      }
    }
    // Also reached after a failed window. If window 0 gave a first value, the duration is then
    // measured up to the last window that passed and reported along with the error code.
    haveVideo = haveFirstVideo && havePrevVideo;
    lastVideo = prevVideo;
    haveAudio = haveFirstAudio && havePrevAudio;
    lastAudio = prevAudio;
  }

  Close();
  const LONGLONG videoDuration = haveVideo ? PtsTo100ns(lastVideo - firstVideo) : 0;
  // Written for every outcome except a failed Open, which returned earlier and leaves the caller's
  // value alone.
  if (pllVideoDuration) *pllVideoDuration = videoDuration;

  if (strExt == L"vob" && code == kCheckOk) {
    const LONGLONG seconds = videoDuration / 10000000;
    // Durations under one second are skipped, which also avoids dividing by zero. 104857600 bytes
    // over 600 s give 174762 and pass; over 601 s they give 174471 and fail.
    if (seconds > 0 && static_cast<LONGLONG>(len / static_cast<ULONGLONG>(seconds)) < kVobMinBytesPerSecond)
      code = kCheckVobRate;
  }
  if (bAudio && haveAudio) {
    const LONGLONG audioDuration = PtsTo100ns(lastAudio - firstAudio);
    const LONGLONG drift = videoDuration - audioDuration;
    // Applied in both directions and only if nothing failed before, so an earlier code is kept. A
    // difference of exactly 10 s still passes.
    if (audioDuration > 0 && code == kCheckOk && (drift > kAvDriftLimit || drift < -kAvDriftLimit))
      code = kCheckVideoTimeStamps;
  }
  return code;
}
