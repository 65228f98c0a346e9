#include "sdk/tstools/StaticEdgeCuts.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "sdk/tstools/CutToolWalk.h"
#include "sdk/tstools/InputFileList.h"
#include "sdk/tstools/ReadAheadFile.h"

namespace {

constexpr float kNotComparable = 256.0f;
constexpr int32_t kMaxPid = 0x1FFF;
constexpr int64_t kPacket = CInputListWalk::kPacketBytes;
constexpr int32_t kPayloadBytes = 184;

// The two thumbnails the tool paints in turn. They belong to the process
// (runs of the tool take place one at a time) and keep their records and
// pixel buffers from one run to the next; each run sizes the buffers to one
// eighth of the picture of its first sequence header.
struct EdgeThumbnails {
  ThumbnailImage images[2] = {};
  std::unique_ptr<uint8_t[]> pixels[2];
  size_t bytes[2] = {0, 0};
};

EdgeThumbnails& Thumbnails() {
  static EdgeThumbnails thumbnails;
  return thumbnails;
}

uint32_t High(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); }
uint32_t Low(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

// One run of FindStaticEdgeCuts.
class StaticEdgeSearch final : public CCutToolWalk {
 public:
  StaticEdgeSearch(CInputFileList& list, CReadAheadFile& reader, int32_t nPid, int64_t llMinExclude, int64_t llMinGap,
                   float fThreshold, float fEdgeFraction, ProgressCallback pCallback, int32_t nCallerValue)
      : CCutToolWalk("FindStaticEdgeCuts", list, reader, nPid, pCallback, nCallerValue),
        m_llMinExclude(llMinExclude),
        m_llMinGap(llMinGap),
        m_fThreshold(fThreshold),
        m_fEdgeFraction(fEdgeFraction),
        m_llIncludedTotal(list.GetIncludedTotal()) {}

 private:
  void ProgressValues(int64_t, int64_t* pllProcessed, int64_t* pllTotal) const override {
    *pllProcessed = m_walk.llBytesRead;
    *pllTotal = m_llIncludedTotal;
  }

  void CutPointTaken(int64_t llPosition) override {
    if (m_walk.nPreviousKind == kCutExclude && m_walk.pTaken->nKind == kCutInclude) ResetDetector(llPosition);
  }

  // An include point that ends an excluded stretch: the comparison starts over there.
  void ResetDetector(int64_t llPosition) {
    m_pPrevious = nullptr;
    m_llPesStart = 0;
    m_llPreviousPesStart = 0;
    m_llExcludeStart = -1;
    m_llStretchStart = llPosition;
    m_bExcluding = false;
    m_pLastInclude = nullptr;
    m_llLastIncludePosition = 0;
  }

  // False when the thumbnails could not be given their pixels.
  bool Packet() override {
    const uint8_t* p = m_walk.packet;
    const int offset = m_gather.TakePacket(p);
    if (offset < 0) return true;
    if ((p[1] & 0x40) != 0) {
      if (m_gather.IsGathering() && m_gather.Fill() > 0 && !Compare()) return false;
      m_gather.Start();
      m_llPesStart = m_walk.pEntry->llStartOffset + m_walk.llFileOffset - kPacket;
    }
    m_gather.Append(p + 4 + offset, kPayloadBytes - offset);
    if (m_gather.IsGathering() && !m_gather.HeaderFound() && m_gather.Fill() > CCutToolVideoGather::kHeaderScanBytes)
      m_gather.ScanForHeader(false);
    return true;
  }

  // Pixel buffers of one eighth of the picture that the first sequence header
  // of the run describes; false when they cannot be allocated.
  bool SizeThumbnails() {
    VideoSequenceInfo sequence;
    ParseVideoHeaders(m_gather.Data(), m_gather.Fill(), 1, &sequence, nullptr);
    const uint32_t width = sequence.dwHorizontalSize / 8, height = sequence.dwVerticalSize / 8;
    if (sequence.dwMarker != 0x1B3 || width == 0 || height == 0) return true;  // sized at a later header
    EdgeThumbnails& t = Thumbnails();
    const size_t stride = static_cast<size_t>(width) * 3, bytes = stride * height;
    for (int i = 0; i < 2; ++i) {
      if (t.bytes[i] != bytes) {
        t.images[i].pPixels = nullptr;
        t.pixels[i].reset(new (std::nothrow) uint8_t[bytes]);
        t.bytes[i] = t.pixels[i] ? bytes : 0;
        if (!t.pixels[i]) {
          DebugPrintf("FindStaticEdgeCuts: no memory for the thumbnails\n");
          return false;
        }
      }
      ThumbnailImage& image = t.images[i];
      image.pPixels = t.pixels[i].get();
      image.dwWidth = width;
      image.dwHeight = height;
      image.nStride = static_cast<int32_t>(stride);
      image.nPictureCount = 0;
      image.dwThumbnailWidth = 0;
      image.dwThumbnailHeight = 0;
    }
    m_bSized = true;
    return true;
  }

  // Compares the gathered picture with the one before it; false when the
  // thumbnails could not be given their pixels.
  bool Compare() {
    if (!m_bSized && !SizeThumbnails()) return false;
    EdgeThumbnails& t = Thumbnails();
    const int index = m_pPrevious == &t.images[0] ? 1 : 0;
    ThumbnailImage* current = &t.images[index];
    // A picture whose slices break off keeps no rows of the picture painted two before it.
    if (current->pPixels == t.pixels[index].get() && t.bytes[index] != 0) std::memset(current->pPixels, 0, t.bytes[index]);
    if (!ParseVideoHeaders(m_gather.Data(), m_gather.Fill(), 1, nullptr, current)) return true;

    const float difference = EdgeBandDifference(current, m_pPrevious, m_fEdgeFraction);
    if (difference < m_fThreshold) {
      if (m_llExcludeStart < 0) m_llExcludeStart = m_llStretchStart >= 0 ? m_llStretchStart : m_llPreviousPesStart;
      if (!m_bExcluding && m_llPesStart - m_llExcludeStart > m_llMinGap) {
        if (m_pLastInclude != nullptr && m_llExcludeStart - m_llLastIncludePosition < m_llMinGap) {
          // Too little would stay included between the two stretches: they become one.
          DebugPrintf("Removing Include %08x%08x\n", High(m_llLastIncludePosition), Low(m_llLastIncludePosition));
          if (m_walk.pPending == m_pLastInclude) m_walk.pPending = m_pLastInclude->pNext;
          m_list.RemoveCutPoint(m_pLastInclude);
          m_pLastInclude = nullptr;
          m_bExcluding = true;
        } else if (m_llPesStart - m_llExcludeStart > m_llMinExclude) {
          DebugPrintf("Start Exclude %08x%08x\n", High(m_llExcludeStart), Low(m_llExcludeStart));
          if (m_list.AddCutPoint(kCutExclude, m_llExcludeStart) != nullptr) m_bExcluding = true;
        }
      }
    } else {
      if (m_bExcluding) {
        DebugPrintf("Start Include %08x%08x\n", High(m_llPesStart), Low(m_llPesStart));
        m_pLastInclude = m_list.AddCutPoint(kCutInclude, m_llPreviousPesStart);
        if (m_pLastInclude != nullptr) m_llLastIncludePosition = m_llPesStart;
      }
      m_llExcludeStart = -1;
      m_bExcluding = false;
    }
    if (m_llPreviousPesStart != 0) m_llStretchStart = -1;
    m_pPrevious = current;
    m_llPreviousPesStart = m_llPesStart;
    return true;
  }

  const int64_t m_llMinExclude;
  const int64_t m_llMinGap;
  const float m_fThreshold;
  const float m_fEdgeFraction;
  const int64_t m_llIncludedTotal;

  bool m_bSized = false;
  const ThumbnailImage* m_pPrevious = nullptr;
  int64_t m_llPesStart = 0;  // list positions
  int64_t m_llPreviousPesStart = 0;
  int64_t m_llExcludeStart = -1;  // none
  int64_t m_llStretchStart = 0;   // -1: none
  bool m_bExcluding = false;
  CutPoint* m_pLastInclude = nullptr;
  int64_t m_llLastIncludePosition = 0;
};

}  // namespace

float EdgeBandDifference(const ThumbnailImage* pA, const ThumbnailImage* pB, float fEdgeFraction) {
  if (pA == nullptr || pB == nullptr || pA->pPixels == nullptr || pB->pPixels == nullptr || pA->nPictureCount == 0 ||
      pB->nPictureCount == 0 || pA->dwThumbnailWidth != pB->dwThumbnailWidth ||
      pA->dwThumbnailHeight != pB->dwThumbnailHeight || pA->dwAspectCode != pB->dwAspectCode) {
    return kNotComparable;
  }
  const ThumbnailImage& a = *pA;
  const ThumbnailImage& b = *pB;
  const int64_t width = a.dwThumbnailWidth, height = a.dwThumbnailHeight;
  // The painted rows, read with a's row numbers in both images, must lie inside both.
  if (width == 0 || height == 0 || width > a.dwWidth || width > b.dwWidth || height > a.dwHeight ||
      a.dwHeight > b.dwHeight) {
    return kNotComparable;
  }
  const float product = static_cast<float>(width) * fEdgeFraction;
  if (!(product >= 2.0f)) return kNotComparable;  // bands of no pixels (or no fraction at all)
  const int64_t n = product >= static_cast<float>(width + 1) ? width : static_cast<int64_t>(product) - 1;

  float sum = 0.0f;
  for (int64_t row = a.dwHeight - height; row < a.dwHeight; ++row) {
    const uint8_t* rowA = a.pPixels + row * a.nStride;
    const uint8_t* rowB = b.pPixels + row * b.nStride;
    for (const int64_t start : {int64_t{0}, width - n}) {
      for (int64_t x = start; x < start + n; ++x) {
        const uint8_t* pa = rowA + 3 * x;
        const uint8_t* pb = rowB + 3 * x;
        int32_t squares = 0;
        for (int k = 0; k < 3; ++k) {
          const int32_t d = static_cast<int32_t>(pa[k]) - static_cast<int32_t>(pb[k]);
          squares += d * d;
        }
        sum += static_cast<float>(squares);
      }
    }
  }
  return std::sqrt(sum / static_cast<float>(height * 2 * n * 3));
}

int FindStaticEdgeCuts(CInputFileList* pList, int32_t nVideoPid, int64_t llMinExclude, int64_t llMinGap,
                       float fThreshold, float fEdgeFraction, CReadAheadFile* pReader, ProgressCallback pCallback,
                       int32_t nCallerValue, uint32_t /*dwReserved*/) {
  if (pList == nullptr || pList->GetFirstFile() == nullptr || pReader == nullptr || nVideoPid < 0 ||
      nVideoPid > kMaxPid) {
    DebugPrintf("FindStaticEdgeCuts: a list with files, a reader and a video PID are needed\n");
    return 1;
  }
  StaticEdgeSearch search(*pList, *pReader, nVideoPid, llMinExclude, llMinGap, fThreshold, fEdgeFraction, pCallback,
                          nCallerValue);
  return search.Run();
}
