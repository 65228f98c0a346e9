#include "sdk/tstools/VideoHeaderParser.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/tstools/SliceDecoder.h"
#include "sdk/tstools/VideoHeaderWalk.h"

namespace {

// The reader stops advancing here (a multiple of 32): reads from beyond give 0.
// No start-code segment of a real stream comes near 256 MB.
constexpr int64_t kBitPositionLimit = 0x7FFFFF00;

// Word k of the stream (bytes 4k to 4k+3), big-endian; bytes at or beyond
// cbLength read as zero, so a read never touches memory outside the buffer.
uint32_t LoadWord(const BitStreamState& state, int64_t nWord) {
  if (state.pBuffer == nullptr || nWord < 0) return 0;
  const uint64_t first = static_cast<uint64_t>(nWord) * 4;
  const uint8_t* p = state.pBuffer + first;
  if (first + 4 <= state.cbLength) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  }
  uint32_t word = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    word <<= 8;
    if (first + i < state.cbLength) word |= state.pBuffer[first + i];
  }
  return word;
}

// The n bits at the bit position; *pNext receives the word that holds the bit
// behind them when the read crosses into it (one load at most), else stays.
uint32_t PeekBits(const BitStreamState& state, int n, uint32_t* pNext, bool* pLoaded) {
  *pLoaded = false;
  const int64_t p = state.nBitPosition;
  if (n <= 0 || n > 31 || p < 0 || p > kBitPositionLimit) return 0;
  const int r = 32 - static_cast<int>(p % 32) - n;
  if (r > 0) return (state.dwCached >> r) & kBitMask[n];
  *pNext = LoadWord(state, (p + n) / 32);
  *pLoaded = true;
  const uint64_t pair = static_cast<uint64_t>(state.dwCached) << 32 | *pNext;
  return static_cast<uint32_t>(pair >> (32 + r)) & kBitMask[n];
}

// One call of ParseVideoHeaders: the reader, the buffer position and the
// records belong to it alone.
class HeaderParse : private CVideoHeaderWalk {
 public:
  HeaderParse(const uint8_t* pData, int nLength, VideoSequenceInfo& sequence, ThumbnailImage* pThumbnail)
      : CVideoHeaderWalk(pData, nLength, sequence), m_pThumbnail(pThumbnail) {}

  bool Run() {
    Start();
    uint32_t v = 0;
    while (NextStartCode(&v)) {
      if (v == 0x00) {
        ReadPictureHeader();
      } else if (v == 0xB3) {
        ReadSequenceHeader();
      } else if (v >= 0x01 && v <= 0xAF) {
        // Only the slices of the current picture when it is intra-coded: the
        // slices of P and B pictures behind an I picture are left alone.
        if (m_picture.nPictureCodingType == 1 && m_pThumbnail != nullptr && m_sequence.dwMarker == 0x1B3 &&
            m_picture.dwMarker == 0x100) {
          // The slice decoder reports failures by its result; the search goes on
          // from wherever it left the reader either way.
          (void)DecodeSlice(m_state, static_cast<int>(v), false, m_pThumbnail, m_sequence, m_picture);
        }
      }
      // Stop at the start code behind the first slice of the last macroblock row.
      if (m_nRowLimit != 0) {
        if (m_bStopArmed) break;
        if (m_nRowLimit / 16 == v) m_bStopArmed = true;
      }
    }
    if (m_pThumbnail != nullptr && m_pThumbnail->dwThumbnailWidth != 0) m_pThumbnail->nPictureCount = 1;
    return m_bIntraSeen;
  }

  const VideoPictureInfo& Picture() const { return m_picture; }

 private:
  void ReadSequenceHeader() {
    ReadSequenceHeaderFields();
    const VideoSequenceInfo& s = m_sequence;
    m_nRowLimit = s.dwVerticalSize == 1080 ? 1088 : s.dwVerticalSize;
    ReadExtensions(Group::kSequence);
    if (m_pThumbnail != nullptr) {
      m_pThumbnail->dwThumbnailWidth = std::min(s.dwHorizontalSize / 8, m_pThumbnail->dwWidth);
      m_pThumbnail->dwThumbnailHeight = std::min(s.dwVerticalSize / 8, m_pThumbnail->dwHeight);
      m_pThumbnail->dwAspectCode = s.nAspectRatio;
    }
  }

  void ReadPictureHeader() {
    ReadPictureHeaderFields();
    ReadExtensions(Group::kPicture);
    if (m_picture.nPictureCodingType == 1) m_bIntraSeen = true;
  }

  ThumbnailImage* m_pThumbnail;
  uint32_t m_nRowLimit = 0;
  bool m_bStopArmed = false;
  bool m_bIntraSeen = false;
};

}  // namespace

uint32_t GetBits(BitStreamState& state, int n) {
  uint32_t next = 0;
  bool loaded = false;
  const uint32_t value = PeekBits(state, n, &next, &loaded);
  if (n <= 0 || n > 31 || state.nBitPosition < 0 || state.nBitPosition > kBitPositionLimit) return value;
  if (loaded) state.dwCached = next;
  state.nBitPosition += n;
  return value;
}

uint32_t ShowBits(BitStreamState& state, int n) {
  uint32_t next = 0;
  bool loaded = false;
  return PeekBits(state, n, &next, &loaded);
}

void SkipBits(BitStreamState& state, int n) {
  if (n <= 0 || state.nBitPosition < 0) return;
  const int64_t oldPosition = state.nBitPosition;
  const int64_t newPosition = std::min<int64_t>(oldPosition + n, std::max(oldPosition, kBitPositionLimit));
  state.nBitPosition = static_cast<int32_t>(newPosition);
  if (newPosition / 32 != oldPosition / 32) state.dwCached = LoadWord(state, newPosition / 32);
}

bool FindNextStartCode(BitStreamState& state, const uint8_t* pData, int* pPosition, int nLength) {
  if (pData == nullptr || pPosition == nullptr || nLength <= 0 || *pPosition < 0) return false;
  int64_t i = static_cast<int64_t>(*pPosition) + BitStreamByteLength(state);
  uint32_t window = 0xFFFFFF;
  while (i < nLength) {
    window = ((window << 8) | pData[i++]) & 0xFFFFFF;
    if (window == 0x000001) {
      *pPosition = static_cast<int>(i);
      BitStreamInit(state, const_cast<uint8_t*>(pData) + i, static_cast<size_t>(nLength - i), false);
      return true;
    }
  }
  return false;
}

bool ParseVideoHeaders(const uint8_t* pData, int nLength, int nReserved, VideoSequenceInfo* pSequence,
                       ThumbnailImage* pThumbnail) {
  return ParseVideoHeaders(pData, nLength, nReserved, pSequence, pThumbnail, nullptr);
}

bool ParseVideoHeaders(const uint8_t* pData, int nLength, int /*nReserved*/, VideoSequenceInfo* pSequence,
                       ThumbnailImage* pThumbnail, VideoPictureInfo* pPicture) {
  VideoSequenceInfo local;
  VideoSequenceInfo& sequence = pSequence != nullptr ? *pSequence : local;
  if ((pData == nullptr && nLength != 0) || nLength < 0) {
    OutputDebugString("\n ParseVideoHeaders: no video data to parse (null buffer or negative length)");
  }
  HeaderParse parse(pData, nLength, sequence, pThumbnail);
  const bool intra = parse.Run();
  if (pPicture != nullptr) *pPicture = parse.Picture();
  return intra;
}
