// The picture helpers on SSE2 blocks.
#include "filters/video/PictureOps.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qmfilters {

namespace {

// Load and Store accept any address, so callers need not align their pictures. One block is 16
// bytes, which is 8 YUY2 pixels; the block counts in the line helpers follow from that.
inline __m128i Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(BYTE* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Copies whole blocks only; a caller whose line is no multiple of 16 bytes loses the rest.
void CopyLine(BYTE* pDst, const BYTE* pSrc, int nBlocks) {
  for (int i = 0; i < nBlocks; ++i) Store(pDst + 16 * i, Load(pSrc + 16 * i));
}

// (a x wa + b x wb) >> 8 per byte, wa + wb = 255.
inline __m128i BlendBlock(__m128i a, __m128i b, __m128i wa, __m128i wb) {
  const __m128i zero = _mm_setzero_si128();
  // The sums fit unsigned 16-bit words because the weights add up to 255: the maximum is 255 * 255
  // = 65025. Dividing by 256 instead of 255 rounds down, so two equal bytes of 100 give 25500 >> 8
  // = 99.
  __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wa),
                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb));
  __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wa),
                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb));
  return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

// The same arithmetic on pairs of blocks, for processors with AVX2.
__attribute__((target("avx2"))) void BlendLineWide(BYTE* pDst, const BYTE* pA, const BYTE* pB, int nBlocks,
                                                   int nWeight) {
  // Holds AVX2 instructions, so it may be called only after WideBlocksAvailable has returned true.
  const __m256i wa = _mm256_set1_epi16(static_cast<short>(nWeight));
  const __m256i wb = _mm256_set1_epi16(static_cast<short>(255 - nWeight));
  const __m256i zero = _mm256_setzero_si256();
  int i = 0;
  for (; i + 2 <= nBlocks; i += 2) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pA + 16 * i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pB + 16 * i));
    // Unpack and pack both work within each 128-bit half, so the bytes come back in their original
    // order without a permute.
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), wa),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wb));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), wa),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pDst + 16 * i),
                        _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
  }
  // An odd block count leaves one block over: 360 pixels are 45 blocks, 22 pairs and a single one.
  if (i < nBlocks) {
    const __m128i wa1 = _mm_set1_epi16(static_cast<short>(nWeight));
    const __m128i wb1 = _mm_set1_epi16(static_cast<short>(255 - nWeight));
    Store(pDst + 16 * i, BlendBlock(Load(pA + 16 * i), Load(pB + 16 * i), wa1, wb1));
  }
}

bool WideBlocksAvailable() {
  // The processor is asked once; initialisation of a local static is thread-safe.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

std::atomic<bool> g_bWideBlocks{true};

void BlendLine(BYTE* pDst, const BYTE* pA, const BYTE* pB, int nBlocks, int nWeight) {
  // Relaxed order is enough, since the flag guards no other data and both paths compute the same
  // bytes.
  if (g_bWideBlocks.load(std::memory_order_relaxed) && WideBlocksAvailable()) {
    BlendLineWide(pDst, pA, pB, nBlocks, nWeight);
    return;
  }
  const __m128i wa = _mm_set1_epi16(static_cast<short>(nWeight));
  const __m128i wb = _mm_set1_epi16(static_cast<short>(255 - nWeight));
  for (int i = 0; i < nBlocks; ++i) Store(pDst + 16 * i, BlendBlock(Load(pA + 16 * i), Load(pB + 16 * i), wa, wb));
}

void AverageLine(BYTE* pDst, const BYTE* pAbove, const BYTE* pBelow, int nBlocks) {
  // This average rounds up: 10 and 13 give 12.
  for (int i = 0; i < nBlocks; ++i) Store(pDst + 16 * i, _mm_avg_epu8(Load(pAbove + 16 * i), Load(pBelow + 16 * i)));
}

bool Multiple16(int n) { return n % 16 == 0; }

// The cap keeps 255 - w in BlendByte from going negative.
inline int Weight(WORD w) { return std::min<int>(w, 255); }

// The weight belongs to s, and the formula is that of BlendBlock, so the byte and block paths of
// CopyRect agree: 200 over 100 at weight 128 gives 38300 >> 8 = 149.
inline BYTE BlendByte(BYTE s, BYTE d, int w) { return static_cast<BYTE>((s * w + d * (255 - w)) >> 8); }

}  // namespace

// Returns the previous setting, so a caller can restore it afterwards.
bool UseWideBlocks(bool bWide) { return g_bWideBlocks.exchange(bWide); }

// Counts in 4-byte words but copies 16-byte blocks: 10 words copy 32 bytes, and the last two words
// are left out.
void CopyBlocks(void* pDst, const void* pSrc, uint32_t dwWords) {
  if (!pDst || !pSrc || dwWords == 0) return;
  CopyLine(static_cast<BYTE*>(pDst), static_cast<const BYTE*>(pSrc), static_cast<int>(dwWords / 4));
}

int CopyFrame(const BYTE* pSrc, BYTE* pDst, int nWidth, int nHeight, int nStride) {
  if (!pSrc || !pDst || nWidth < 0 || nStride < 0) return 0;
  const int blocks = nWidth / 8;
  for (int k = 0; k + 1 < nHeight; ++k)
    CopyLine(pDst + static_cast<ptrdiff_t>(k + 1) * nStride, pSrc + static_cast<ptrdiff_t>(k) * nStride, blocks);
  return 1;
}

// Keeps one field and rebuilds the other from it. Field 1 keeps the even lines and averages each
// odd line from its neighbours above and below. Unsuitable arguments return 0 with nothing
// written.
int FieldInterpolate(BYTE* pDst, const BYTE* pSrc, int nSrcStride, int nDstStride, int nField, int nLineBytes,
                     int nLines) {
  if (!pDst || !pSrc || (nField != 1 && nField != 2) || nLineBytes < 0 || nLines < 0) return 0;
  if (!Multiple16(nSrcStride) || !Multiple16(nDstStride) || !Multiple16(nLineBytes)) return 0;
  const int blocks = nLineBytes / 16;
  const int keep = nField == 1 ? 0 : 1;  // parity of the kept lines
  for (int y = 0; y < nLines; ++y) {
    BYTE* dst = pDst + static_cast<ptrdiff_t>(y) * nDstStride;
    const BYTE* src = pSrc + static_cast<ptrdiff_t>(y) * nSrcStride;
    // The first and last lines lack a neighbour on one side, so they are copied even when they
    // belong to the other field; averaging them would read outside the picture.
    if ((y & 1) == keep || y == 0 || y + 1 >= nLines) CopyLine(dst, src, blocks);
    else AverageLine(dst, src - nSrcStride, src + nSrcStride, blocks);
  }
  return 1;
}

// nWeight is the share of pA; pB gets 255 - nWeight. Field 0 blends all lines, 1 the even and 2
// the odd ones, and the destination's other lines keep their contents. FieldBlendCase relies on
// this to fill one field store at a time.
int FieldBlend(BYTE* pDst, const BYTE* pA, const BYTE* pB, int nField, int nWeight, int nSrcStride, int nDstStride,
               int nLineBytes, int nLines) {
  if (!pDst || !pA || !pB || nField < 0 || nField > 2 || nWeight < 0 || nWeight > 255) return 0;
  if (!Multiple16(nSrcStride) || !Multiple16(nDstStride) || !Multiple16(nLineBytes) || nLineBytes < 0 ||
      nLines < 0 || nLines % 2 != 0)
    return 0;
  const int blocks = nLineBytes / 16;
  const int first = nField == 2 ? 1 : 0;
  const int step = nField == 0 ? 1 : 2;
  for (int y = first; y < nLines; y += step) {
    ptrdiff_t s = static_cast<ptrdiff_t>(y) * nSrcStride;
    BlendLine(pDst + static_cast<ptrdiff_t>(y) * nDstStride, pA + s, pB + s, blocks, nWeight);
  }
  return 1;
}

int Blend(BYTE* pDst, const BYTE* pA, const BYTE* pB, int nWeight, int nSrcStride, int nDstStride, int nWidth,
          int nLines) {
  if (!pDst || !pA || !pB || nWeight < 0 || nWeight > 255) return 0;
  // Lines are 2 * nWidth bytes, so the multiple-of-16 check in FieldBlend admits only widths that
  // are a multiple of 8.
  return FieldBlend(pDst, pA, pB, 0, nWeight, nSrcStride, nDstStride, 2 * nWidth, nLines);
}

int Weave(BYTE* pDst, const BYTE* pFirst, const BYTE* pSecond, int nSrcStride, int nDstStride, int nLineBytes,
          int nLines) {
  if (!pDst || !pFirst || !pSecond || nLineBytes < 0 || nLines < 0) return 0;
  if (!Multiple16(nSrcStride) || !Multiple16(nDstStride) || !Multiple16(nLineBytes)) return 0;
  const int blocks = nLineBytes / 16;
  for (int y = 0; y < nLines; ++y) {
    // Even lines come from pFirst, odd ones from pSecond, each at its own line number, so the
    // unused lines of either source may hold anything.
    const BYTE* src = ((y & 1) ? pSecond : pFirst) + static_cast<ptrdiff_t>(y) * nSrcStride;
    CopyLine(pDst + static_cast<ptrdiff_t>(y) * nDstStride, src, blocks);
  }
  return 1;
}

// Copies a rectangle of a YUY2 picture, or blends it by one weight per pixel. It returns 1 when
// done or when nothing is left to copy, and 0 when arguments do not fit. The weight rows are as
// wide as the rectangle after rounding.
int CopyRect(const BYTE* pSrc, int nSrcWidth, int nSrcHeight, int nSrcStride, const RECT& rcSource,
             const WORD* pWeights, BYTE* pDst, int nDstStride, int nDstWidth, int nDstHeight, int nDstX, int nDstY,
             BYTE* pScratch1, BYTE* pScratch2) {
  if (!pSrc || !pDst) return 0;
  // Two YUY2 pixels share their chroma bytes, so columns have to start on an even pixel and come
  // in pairs: 5 to 15 becomes 4 to 14.
  int64_t left = rcSource.left & ~1;
  int64_t width = static_cast<int64_t>(rcSource.right) - rcSource.left;
  if (width & 1) width -= 1;
  int64_t top = rcSource.top;
  int64_t lines = static_cast<int64_t>(rcSource.bottom) - rcSource.top;
  // An odd top moves down and loses a line: 3 to 10 becomes 4 to 10. As the destination row is
  // rounded to even too, lines stay in their field.
  if (top & 1) {
    top += 1;
    lines -= 1;
  }
  if (top >= nSrcHeight) top = static_cast<int64_t>(nSrcHeight) - 1;
  // Tested before the bounds, so an empty rectangle succeeds wherever it lies.
  if (width < 2 || lines < 1) return 1;
  const int64_t dstX = nDstX & ~1, dstY = nDstY & ~1;
  // Done in 64 bits so that extreme rectangle values cannot wrap round and pass.
  if (left < 0 || top < 0 || left + width > nSrcWidth || top + lines > nSrcHeight ||
      static_cast<int64_t>(nSrcStride) < 2 * static_cast<int64_t>(nSrcWidth))
    return 0;
  if (dstX < 0 || dstY < 0 || dstX + width > nDstWidth || dstY + lines > nDstHeight ||
      static_cast<int64_t>(nDstStride) < 2 * static_cast<int64_t>(nDstWidth))
    return 0;

  const BYTE* src = pSrc + top * nSrcStride + 2 * left;
  BYTE* dst = pDst + dstY * nDstStride + 2 * dstX;
  const size_t lineBytes = static_cast<size_t>(2 * width);
  if (!pWeights) {
    for (int64_t k = 0; k < lines; ++k) std::memcpy(dst + k * nDstStride, src + k * nSrcStride, lineBytes);
    return 1;
  }

  // With everything on 8-pixel bounds, each block of 16 bytes has exactly eight weights, and the
  // blend runs in place without the scratch buffers.
  if (left % 8 == 0 && dstX % 8 == 0 && width % 8 == 0) {
    const __m128i max = _mm_set1_epi16(255), all = _mm_set1_epi16(255);
    for (int64_t k = 0; k < lines; ++k) {
      const BYTE* s = src + k * nSrcStride;
      BYTE* d = dst + k * nDstStride;
      const WORD* w = pWeights + k * width;
      for (int64_t i = 0; i < width; i += 8) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        // Values above 255 count as 255 (min of unsigned words through a bias).
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        // SSE2 has only the signed word minimum. Without the flipped top bit, a weight such as
        // 0x9000 would count as negative and escape the cap.
        words = _mm_xor_si128(_mm_min_epi16(_mm_xor_si128(words, bias), _mm_xor_si128(max, bias)), bias);
        // Doubles each weight, because a pixel has two bytes, luma and chroma, and both take the
        // same weight.
        __m128i wLo = _mm_unpacklo_epi16(words, words), wHi = _mm_unpackhi_epi16(words, words);
        const __m128i zero = _mm_setzero_si128();
        __m128i sv = Load(s + 2 * i), dv = Load(d + 2 * i);
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), wLo),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_sub_epi16(all, wLo)));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), wHi),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_sub_epi16(all, wHi)));
        Store(d + 2 * i, _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
      }
    }
    return 1;
  }

  if (!pScratch1 || !pScratch2) return 0;
  const int64_t pixels = static_cast<int64_t>(nDstWidth) * nDstHeight;
  // The scratch buffers have fixed sizes and must hold a whole destination picture: for 720 x 576
  // at stride 1440, 829440 bytes each.
  if (static_cast<int64_t>(nDstStride) * nDstHeight > kWorkFrameBytes || 2 * pixels > kWeightScratchBytes) return 0;
  auto* weights = reinterpret_cast<WORD*>(pScratch2);
  // Pixels beside the rectangle get weight 0, so whatever pScratch1 still holds there adds
  // nothing.
  std::memset(pScratch2, 0, static_cast<size_t>(2 * pixels));
  for (int64_t k = 0; k < lines; ++k) {
    // Source and weights are laid out at their destination position, so the loop below uses one
    // index for all three whatever the alignment.
    std::memcpy(pScratch1 + (dstY + k) * nDstStride + 2 * dstX, src + k * nSrcStride, lineBytes);
    std::memcpy(weights + (dstY + k) * nDstWidth + dstX, pWeights + k * width, static_cast<size_t>(2 * width));
  }
  for (int64_t y = dstY; y < dstY + lines; ++y) {
    const BYTE* s = pScratch1 + y * nDstStride;
    BYTE* d = pDst + y * nDstStride;
    const WORD* w = weights + y * nDstWidth;
    for (int64_t i = 0; i < nDstWidth; ++i) {
      int wt = Weight(w[i]);
      d[2 * i] = BlendByte(s[2 * i], d[2 * i], wt);
      d[2 * i + 1] = BlendByte(s[2 * i + 1], d[2 * i + 1], wt);
    }
  }
  return 1;
}

}  // namespace qmfilters
