#include "sdk/tstools/VideoHeaderParser.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Kernel.h"
#include "sdk/tstools/SliceDecoder.h"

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

void SetFlag(uint32_t& flags, int bit, uint32_t value) {
  flags = (flags & ~(1u << bit)) | ((value & 1u) << bit);
}

int32_t SignExtend15(uint32_t value) {
  return static_cast<int32_t>(value << 17) >> 17;
}

void ReadMatrix(BitStreamState& state, uint8_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(GetBits(state, 8));
}

// One call of ParseVideoHeaders: the reader, the buffer position and the
// records belong to it alone.
class HeaderParse {
 public:
  HeaderParse(const uint8_t* pData, int nLength, VideoSequenceInfo& sequence, ThumbnailImage* pThumbnail)
      : m_pData(pData), m_nLength(nLength), m_sequence(sequence), m_pThumbnail(pThumbnail) {
    std::memset(&m_sequence, 0, sizeof m_sequence);
    std::memset(&m_picture, 0, sizeof m_picture);
    std::memset(&m_state, 0, sizeof m_state);
  }

  bool Run() {
    if (m_pData != nullptr && m_nLength > 0) SetReader(0);
    while (m_pData != nullptr && FindNextStartCode(m_state, m_pData, &m_nPosition, m_nLength)) {
      const uint32_t v = GetBits(m_state, 8);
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
  enum class Group { kSequence, kPicture };

  void SetReader(int nPosition) {
    m_nPosition = nPosition;
    BitStreamInit(m_state, const_cast<uint8_t*>(m_pData) + nPosition, static_cast<size_t>(m_nLength - nPosition), false);
  }

  uint32_t Bits(int n) { return GetBits(m_state, n); }
  void Marker() { SkipBits(m_state, 1); }

  void ReadSequenceHeader() {
    VideoSequenceInfo& s = m_sequence;
    s.dwMarker = 0x1B3;
    s.dwHorizontalSize = Bits(12);
    s.dwVerticalSize = Bits(12);
    m_nRowLimit = s.dwVerticalSize == 1080 ? 1088 : s.dwVerticalSize;
    s.nAspectRatio = static_cast<uint8_t>(Bits(4));
    s.nFrameRateCode = static_cast<uint8_t>(Bits(4));
    s.dwBitRate = Bits(18);
    Marker();
    s.dwVbvBufferSize = Bits(10);
    SetFlag(s.dwFlags, 0, Bits(1));
    const uint32_t loadIntra = Bits(1);
    SetFlag(s.dwFlags, 1, loadIntra);
    if (loadIntra != 0) ReadMatrix(m_state, s.intraQuantiserMatrix);
    const uint32_t loadNonIntra = Bits(1);
    SetFlag(s.dwFlags, 2, loadNonIntra);
    if (loadNonIntra != 0) ReadMatrix(m_state, s.nonIntraQuantiserMatrix);
    ReadExtensions(Group::kSequence);
    if (m_pThumbnail != nullptr) {
      m_pThumbnail->dwThumbnailWidth = std::min(s.dwHorizontalSize / 8, m_pThumbnail->dwWidth);
      m_pThumbnail->dwThumbnailHeight = std::min(s.dwVerticalSize / 8, m_pThumbnail->dwHeight);
      m_pThumbnail->dwAspectCode = s.nAspectRatio;
    }
  }

  void ReadPictureHeader() {
    VideoPictureInfo& p = m_picture;
    p.dwMarker = 0x100;
    p.dwTemporalReference = Bits(10);
    p.nPictureCodingType = static_cast<uint8_t>(Bits(3));
    p.dwVbvDelay = Bits(16);
    if (p.nPictureCodingType == 2 || p.nPictureCodingType == 3) {
      SetFlag(p.dwFlags, 0, Bits(1));
      p.nForwardFCode = static_cast<uint8_t>(Bits(3));
    }
    if (p.nPictureCodingType == 3) {
      SetFlag(p.dwFlags, 1, Bits(1));
      p.nBackwardFCode = static_cast<uint8_t>(Bits(3));
    }
    while (Bits(1) == 1) SkipBits(m_state, 8);  // extra_information_picture
    ReadExtensions(Group::kPicture);
    if (p.nPictureCodingType == 1) m_bIntraSeen = true;
  }

  // The extensions right behind a header. Any other start code or extension
  // id is left for the main loop: the reader goes back before its prefix.
  void ReadExtensions(Group group) {
    while (FindNextStartCode(m_state, m_pData, &m_nPosition, m_nLength)) {
      if (Bits(8) == 0xB5) {
        const uint32_t id = Bits(4);
        if (group == Group::kSequence ? ReadSequenceExtension(id) : ReadPictureExtension(id)) continue;
      }
      SetReader(std::max(m_nPosition - 4, 0));
      return;
    }
  }

  bool ReadSequenceExtension(uint32_t id) {
    VideoSequenceInfo& s = m_sequence;
    if (id == 1) {
      s.nSequenceExtensionId = 1;
      s.nProfileAndLevel = static_cast<uint8_t>(Bits(8));
      SetFlag(s.dwFlags, 3, Bits(1));
      s.nChromaFormat = static_cast<uint8_t>(Bits(2));
      s.nHorizontalSizeExtension = static_cast<uint8_t>(Bits(2));
      s.nVerticalSizeExtension = static_cast<uint8_t>(Bits(2));
      s.dwBitRateExtension = Bits(12);
      Marker();
      s.nVbvBufferSizeExtension = static_cast<uint8_t>(Bits(8));
      SetFlag(s.dwFlags, 4, Bits(1));
      s.nFrameRateExtensionN = static_cast<uint8_t>(Bits(2));
      s.nFrameRateExtensionD = static_cast<uint8_t>(Bits(5));
      // The header's values sit in the low bits; merging twice gives the same sizes.
      s.dwHorizontalSize = (s.dwHorizontalSize & 0xFFF) | static_cast<uint32_t>(s.nHorizontalSizeExtension) << 12;
      s.dwVerticalSize = (s.dwVerticalSize & 0xFFF) | static_cast<uint32_t>(s.nVerticalSizeExtension) << 12;
      s.dwBitRate = (s.dwBitRate & 0x3FFFF) | s.dwBitRateExtension << 18;
      s.dwVbvBufferSize = (s.dwVbvBufferSize & 0x3FF) | static_cast<uint32_t>(s.nVbvBufferSizeExtension) << 10;
      return true;
    }
    if (id == 5) {
      s.nScalableExtensionId = 5;
      s.nScalableMode = static_cast<uint8_t>(Bits(2));
      s.nLayerId = static_cast<uint8_t>(Bits(4));
      if (s.nScalableMode == 1) {
        s.dwLowerLayerHorizontalSize = Bits(14);
        Marker();
        s.dwLowerLayerVerticalSize = Bits(14);
        s.nHorizontalSubsamplingM = static_cast<uint8_t>(Bits(5));
        s.nHorizontalSubsamplingN = static_cast<uint8_t>(Bits(5));
        s.nVerticalSubsamplingM = static_cast<uint8_t>(Bits(5));
        s.nVerticalSubsamplingN = static_cast<uint8_t>(Bits(5));
      } else if (s.nScalableMode == 3) {
        const uint32_t muxEnable = Bits(1);
        SetFlag(s.dwFlags, 5, muxEnable);
        if (muxEnable != 0) SetFlag(s.dwFlags, 6, Bits(1));
        s.nPictureMuxOrder = static_cast<uint8_t>(Bits(3));
        s.nPictureMuxFactor = static_cast<uint8_t>(Bits(3));
      }
      return true;
    }
    return false;
  }

  bool ReadPictureExtension(uint32_t id) {
    VideoPictureInfo& p = m_picture;
    switch (id) {
      case 3: {
        p.nQuantMatrixExtensionId = 3;
        uint8_t* matrices[4] = {p.intraQuantiserMatrix, p.nonIntraQuantiserMatrix, p.chromaIntraQuantiserMatrix,
                                p.chromaNonIntraQuantiserMatrix};
        for (int i = 0; i < 4; ++i) {
          const uint32_t load = Bits(1);
          SetFlag(p.dwFlags, 14 + i, load);
          if (load != 0) ReadMatrix(m_state, matrices[i]);
        }
        return true;
      }
      case 8: {
        p.nCodingExtensionId = 8;
        for (uint8_t& code : p.fCodes) code = static_cast<uint8_t>(Bits(4));
        p.nIntraDcPrecision = static_cast<uint8_t>(Bits(2));
        p.nPictureStructure = static_cast<uint8_t>(Bits(2));
        for (int bit = 2; bit <= 11; ++bit) SetFlag(p.dwFlags, bit, Bits(1));
        if ((p.dwFlags & (1u << 11)) != 0) {  // composite_display_flag
          SetFlag(p.dwFlags, 12, Bits(1));
          p.nFieldSequence = static_cast<uint8_t>(Bits(3));
          SetFlag(p.dwFlags, 13, Bits(1));
          p.nBurstAmplitude = static_cast<uint8_t>(Bits(7));
          p.nSubCarrierPhase = static_cast<uint8_t>(Bits(8));
        }
        return true;
      }
      case 9:
        p.nSpatialScalableExtensionId = 9;
        p.dwLowerLayerTemporalReference = Bits(10);
        Marker();
        p.nLowerLayerHorizontalOffset = SignExtend15(Bits(15));
        Marker();
        p.nLowerLayerVerticalOffset = SignExtend15(Bits(15));
        p.nWeightCodeTableIndex = static_cast<uint8_t>(Bits(2));
        SetFlag(p.dwFlags, 18, Bits(1));
        SetFlag(p.dwFlags, 19, Bits(1));
        return true;
      case 10:
        p.nTemporalScalableExtensionId = 10;
        p.nReferenceSelectCode = static_cast<uint8_t>(Bits(2));
        p.dwForwardTemporalReference = Bits(10);
        Marker();
        p.dwBackwardTemporalReference = Bits(10);
        return true;
      default:
        return false;
    }
  }

  const uint8_t* m_pData;
  int m_nLength;
  VideoSequenceInfo& m_sequence;
  ThumbnailImage* m_pThumbnail;
  VideoPictureInfo m_picture;
  BitStreamState m_state;
  int m_nPosition = 0;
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
