// Frame-accurate duration of a program stream: the first settled video PTS
// near the start, the last one near the end (found by bisection in large
// files), plus one frame for every picture behind the pack that carries the
// last one, counted in the video elementary stream.
#include <climits>

#include "sdk/media/MpegPsFile.h"
#include "sdk/media/MpegPsPacketWalk.h"

using mpegps::DurationTracker;
using mpegps::PacketWalk;
using mpegps::VideoPayloads;

namespace {

constexpr ULONGLONG kBisectionLength = 10485760;   // files longer than this take the bisection
constexpr UINT kBisectionBlock = 2097152;
constexpr ULONGLONG kBisectionAccept = 20971520;  // a region this close to the upper bound is the end
constexpr ULONGLONG kBisectionFloor = 256;
constexpr int kBisectionSteps = 128;  // the range halves each step: far more than 64-bit positions need

// 10,000,000 / rate, truncated; 0 for a rate that is no rate.
LONGLONG FrameDuration(float fRate) {
  if (!(fRate > 0.0f)) return 0;
  const double d = 10000000.0 / static_cast<double>(fRate);
  return d >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<LONGLONG>(d);
}

// Last minus first of one tracker plus the counted frames; never negative.
// A tracker that saw time stamps but never settled measures nothing.
LONGLONG DurationOf(LONGLONG llSpanTicks, bool bHaveSpan, bool bSawPts, UINT nFrames, LONGLONG llFrame) {
  if (bSawPts && !bHaveSpan) return 0;
  const LONGLONG d = (bHaveSpan ? CMpegPsFile::PtsTo100ns(llSpanTicks) : 0) + static_cast<LONGLONG>(nFrames) * llFrame;
  return d > 0 ? d : 0;
}

// Counts the pictures of the video payloads.
class FrameCounter : public PacketWalk::Hooks {
 public:
  FrameCounter(PacketWalk& walk, bool bMpeg2) : m_payloads(walk, bMpeg2), m_bMpeg2(bMpeg2) {}
  bool Ok() const { return m_payloads.Ok(); }
  UINT Frames() const { return m_nFrames; }

  bool OnVideoPes(ULONGLONG, ULONGLONG nHeaderPos, const BYTE* pHeader, UINT nPacketLength) override {
    if (m_payloads.Load(nHeaderPos, pHeader, nPacketLength, *this)) Scan();
    return true;
  }

 private:
  void Scan() {
    const BYTE* p = m_payloads.Data();
    const UINT n = m_payloads.Length();
    const UINT carried = m_payloads.Carried();
    for (UINT i = 0; i + 4 <= n; ++i) {
      if (!mpegps::IsCode(p + i, 0x00)) continue;
      if (i + 5 >= n) {
        if (m_bMpeg2) return;
        continue;
      }
      const int type = (p[i + 5] >> 3) & 7;
      if (type < 1 || type > 3) continue;
      if (!m_bMpeg2) {
        if (i + 5 >= carried) ++m_nFrames;
        continue;
      }
      UINT ext = 0;
      const int found = mpegps::FindPictureCodingExtension(p, n, i, &ext);
      if (found < 0) return;
      if (found == 0) continue;
      if (ext + 6 >= n) return;
      if (ext + 6 < carried) continue;  // counted with the previous payload
      const int structure = p[ext + 6] & 3;
      if (structure == 1 || structure == 2) {
        // Two fields make one frame.
        m_bFieldPending = !m_bFieldPending;
        if (!m_bFieldPending) ++m_nFrames;
      } else if (structure == 3 && !m_bFieldPending) {
        ++m_nFrames;
      }
    }
  }

  VideoPayloads m_payloads;
  bool m_bMpeg2;
  bool m_bFieldPending = false;
  UINT m_nFrames = 0;
};

// Follows the video time stamps of a walk.
class PtsFollower : public PacketWalk::Hooks {
 public:
  PtsFollower(PacketWalk& walk, bool bMpeg2, bool bProbe, bool bStopAtSettling)
      : m_walk(walk), m_bMpeg2(bMpeg2), m_bProbe(bProbe), m_bStopAtSettling(bStopAtSettling) {}

  bool OnVideoPes(ULONGLONG nPackPos, ULONGLONG nHeaderPos, const BYTE* pHeader, UINT) override {
    LONGLONG pts = 0;
    if (m_bMpeg2) {
      if (!(pHeader[7] & 0x80) || pHeader[8] < 5) return true;
      pts = CMpegPsFile::ReadPts(pHeader + 9);
    } else {
      const int r = m_walk.Mpeg1Pts(nHeaderPos, &pts);
      if (r < 0) return false;
      if (r == 0) return true;
    }
    m_nLastVideoPack = nPackPos;
    const int events = m_tracker.Add(pts, m_bStopAtSettling);
    if (m_bStopAtSettling && (events & DurationTracker::kSettledNow)) {
      m_bStoppedAtSettling = true;
      return false;
    }
    return !(m_bProbe && (events & DurationTracker::kLastUpdated));
  }

  PacketWalk& m_walk;
  bool m_bMpeg2;
  bool m_bProbe;
  bool m_bStopAtSettling;
  bool m_bStoppedAtSettling = false;
  ULONGLONG m_nLastVideoPack = 0;
  DurationTracker m_tracker;
};

int CountFrames(CMpegPsFile& ps, int nVersion, UINT* pnFrames, ULONGLONG nPos) {
  if (pnFrames == nullptr) return 0;
  *pnFrames = 0;
  PacketWalk walk(ps, nVersion, true);
  FrameCounter counter(walk, nVersion == 2);
  if (!counter.Ok() || !walk.Run(nPos, 0, counter)) return 0;
  *pnFrames = counter.Frames();
  return 1;
}

// The region walk. 1 with the follower's tracker and the frames counted
// from its last video pack (unless probing); 0 as the Get*Duration fail.
int ScanRegion(CMpegPsFile& ps, int nVersion, float fRate, ULONGLONG nStart, ULONGLONG nEnd, bool bProbe,
               DurationTracker* pTracker, UINT* pnFrames) {
  *pnFrames = 0;
  if (FrameDuration(fRate) <= 0) return 0;
  if (nVersion == 2 && ps.m_pReadBuffer == nullptr) return 0;
  PacketWalk walk(ps, nVersion, false);
  PtsFollower follower(walk, nVersion == 2, bProbe, false);
  if (!walk.Run(nStart, nEnd, follower)) return 0;
  ps.m_nNextReadPos = follower.m_nLastVideoPack;
  if (follower.m_nLastVideoPack != 0 && !bProbe && !CountFrames(ps, nVersion, pnFrames, follower.m_nLastVideoPack))
    *pnFrames = 0;
  *pTracker = follower.m_tracker;
  return 1;
}

int ScanRegionOut(CMpegPsFile& ps, int nVersion, LONGLONG* pllDuration, UINT* pnFrames, LONGLONG* pllLastPts,
                  float fRate, ULONGLONG nStart, ULONGLONG nEnd, int bProbe) {
  if (pllDuration) *pllDuration = 0;
  if (pnFrames) *pnFrames = 0;
  if (pllLastPts) *pllLastPts = 0;
  DurationTracker tracker;
  UINT frames = 0;
  if (!ScanRegion(ps, nVersion, fRate, nStart, nEnd, bProbe != 0, &tracker, &frames)) return 0;
  if (pnFrames) *pnFrames = frames;
  if (pllLastPts && tracker.bHaveLast)
    *pllLastPts = static_cast<LONGLONG>(static_cast<ULONGLONG>(tracker.llLast) & mpegps::kPtsMask);
  if (pllDuration)
    *pllDuration = DurationOf(tracker.llLast - tracker.llFirst, tracker.bHaveLast, tracker.bSeen, frames,
                              FrameDuration(fRate));
  return 1;
}

int GetDuration(CMpegPsFile& ps, int nVersion, LONGLONG* pllDuration, float fRate, ULONGLONG nStart) {
  if (pllDuration == nullptr) return 0;
  *pllDuration = 0;
  const LONGLONG frame = FrameDuration(fRate);
  if (frame <= 0) return 0;
  if (nVersion == 2 && ps.m_pReadBuffer == nullptr) return 0;

  // Forward: the first settled time stamp; in a small file the whole walk.
  PacketWalk walk(ps, nVersion, false);
  const bool large = ps.m_file.GetLength() > kBisectionLength;
  PtsFollower forward(walk, nVersion == 2, false, large);
  if (!walk.Run(nStart, 0, forward)) return 0;
  const DurationTracker& head = forward.m_tracker;
  if (!forward.m_bStoppedAtSettling) {
    ps.m_nNextReadPos = forward.m_nLastVideoPack;
    UINT frames = 0;
    CountFrames(ps, nVersion, &frames, forward.m_nLastVideoPack);
    *pllDuration = DurationOf(head.llLast - head.llFirst, head.bHaveLast, head.bSeen, frames, frame);
    return 1;
  }

  // Backward: the region near the end whose time stamps still lie after
  // the first one. Time stamps of different walks are compared modulo 2^33.
  const ULONGLONG length = walk.FileLength();
  if (ps.m_pWorkBuffer == nullptr) return 1;
  ULONGLONG lower = 0;
  ULONGLONG upper = length;
  ULONGLONG pos = length - kBisectionBlock;
  for (int step = 0; step < kBisectionSteps; ++step) {
    if (ps.m_file.Seek(static_cast<LONGLONG>(pos), CFile::begin) != pos) break;
    const UINT n = ps.m_file.Read(ps.m_pWorkBuffer, kBisectionBlock);
    if (n < 4) break;
    UINT o = 0;
    while (o + 4 <= n && !mpegps::IsCode(ps.m_pWorkBuffer + o, 0xBA)) ++o;
    bool after = false;
    if (o + 4 <= n) {
      DurationTracker region;
      UINT ignored = 0;
      after = ScanRegion(ps, nVersion, fRate, pos + o, pos + kBisectionBlock - 1, true, &region, &ignored) &&
              region.bHaveLast && mpegps::WrappedStep(head.llFirst, region.llLast) > 0;
    }
    if (!after) {
      if (pos <= kBisectionFloor) break;
      upper = pos;
      pos = (lower + upper) / 2;
      continue;
    }
    if (upper - pos < kBisectionAccept) {
      DurationTracker tail;
      UINT frames = 0;
      if (ScanRegion(ps, nVersion, fRate, pos + o, 0, false, &tail, &frames) && tail.bHaveLast)
        *pllDuration = DurationOf(mpegps::WrappedStep(head.llFirst, tail.llLast), true, true, frames, frame);
      break;
    }
    lower = pos;
    pos = (pos + upper) / 2;
  }
  return 1;
}

}  // namespace

int CMpegPsFile::GetMpeg2Duration(LONGLONG* pllDuration, float fRate, ULONGLONG nStart) {
  return GetDuration(*this, 2, pllDuration, fRate, nStart);
}

int CMpegPsFile::GetMpeg1Duration(LONGLONG* pllDuration, float fRate, ULONGLONG nStart) {
  return GetDuration(*this, 1, pllDuration, fRate, nStart);
}

int CMpegPsFile::ScanMpeg2Region(LONGLONG* pllDuration, UINT* pnFrames, LONGLONG* pllLastPts, float fRate,
                                 ULONGLONG nStart, ULONGLONG nEnd, int bProbe) {
  return ScanRegionOut(*this, 2, pllDuration, pnFrames, pllLastPts, fRate, nStart, nEnd, bProbe);
}

int CMpegPsFile::ScanMpeg1Region(LONGLONG* pllDuration, UINT* pnFrames, LONGLONG* pllLastPts, float fRate,
                                 ULONGLONG nStart, ULONGLONG nEnd, int bProbe) {
  return ScanRegionOut(*this, 1, pllDuration, pnFrames, pllLastPts, fRate, nStart, nEnd, bProbe);
}

int CMpegPsFile::CountMpeg2Frames(UINT* pnFrames, ULONGLONG nPos) { return CountFrames(*this, 2, pnFrames, nPos); }

int CMpegPsFile::CountMpeg1Frames(UINT* pnFrames, ULONGLONG nPos) { return CountFrames(*this, 1, pnFrames, nPos); }
