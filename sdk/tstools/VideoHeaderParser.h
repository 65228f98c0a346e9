// The MPEG-2 video header parser (sequence header and its extensions, picture
// header and its extensions) and the bit reader of the MPEG-2 video routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/ts/BitStream.h"

struct VideoSequenceInfo {
  uint32_t dwMarker;  // 0x1B3 once a sequence header was read in this call
  uint32_t dwHorizontalSize;
  uint32_t dwVerticalSize;
  uint32_t dwBitRate;
  uint32_t dwVbvBufferSize;
  uint32_t dwBitRateExtension;
  uint32_t dwLowerLayerHorizontalSize;
  uint32_t dwLowerLayerVerticalSize;
  uint8_t nAspectRatio;
  uint8_t nFrameRateCode;  // 0 when no sequence header was met
  uint8_t nSequenceExtensionId;
  uint8_t nProfileAndLevel;
  uint8_t nChromaFormat;
  uint8_t nHorizontalSizeExtension;
  uint8_t nVerticalSizeExtension;
  uint8_t nVbvBufferSizeExtension;
  uint8_t nFrameRateExtensionN;
  uint8_t nFrameRateExtensionD;
  uint8_t nScalableExtensionId;
  uint8_t nScalableMode;
  uint8_t nLayerId;
  uint8_t nHorizontalSubsamplingM;
  uint8_t nHorizontalSubsamplingN;
  uint8_t nVerticalSubsamplingM;
  uint8_t nVerticalSubsamplingN;
  uint8_t nPictureMuxOrder;
  uint8_t nPictureMuxFactor;
  uint32_t dwFlags;
  uint8_t intraQuantiserMatrix[64];
  uint8_t nonIntraQuantiserMatrix[64];
};
static_assert(sizeof(VideoSequenceInfo) == 184, "the sequence record is 184 bytes");

struct VideoPictureInfo {
  uint32_t dwMarker;  // 0x100 once a picture header was read in this call
  uint32_t dwTemporalReference;
  uint32_t dwVbvDelay;
  uint32_t dwLowerLayerTemporalReference;
  int32_t nLowerLayerHorizontalOffset;
  int32_t nLowerLayerVerticalOffset;
  uint32_t dwForwardTemporalReference;
  uint32_t dwBackwardTemporalReference;
  uint8_t nPictureCodingType;  // 1 I, 2 P, 3 B
  uint8_t nForwardFCode;
  uint8_t nBackwardFCode;
  uint8_t nCodingExtensionId;
  uint8_t nIntraDcPrecision;
  uint8_t nPictureStructure;
  uint8_t nFieldSequence;
  uint8_t nBurstAmplitude;
  uint8_t nSubCarrierPhase;
  uint8_t nQuantMatrixExtensionId;
  uint8_t nSpatialScalableExtensionId;
  uint8_t nWeightCodeTableIndex;
  uint8_t nTemporalScalableExtensionId;
  uint8_t nReferenceSelectCode;
  uint32_t dwFlags;
  uint8_t fCodes[4];
  uint8_t intraQuantiserMatrix[64];
  uint8_t nonIntraQuantiserMatrix[64];
  uint8_t chromaIntraQuantiserMatrix[64];
  uint8_t chromaNonIntraQuantiserMatrix[64];
};

struct ThumbnailImage {
  uint8_t* pPixels;  // 24-bit, rows bottom-up, blue green red
  uint32_t dwWidth;
  uint32_t dwHeight;
  int32_t nStride;
  int32_t nPictureCount;
  uint32_t dwThumbnailWidth;
  uint32_t dwThumbnailHeight;
  uint32_t dwAspectCode;
};

// The bit reader: n from 0 to 31 for GetBits and ShowBits, any n >= 0 for SkipBits.
uint32_t GetBits(BitStreamState& state, int n);
uint32_t ShowBits(BitStreamState& state, int n);
void SkipBits(BitStreamState& state, int n);
// The next 00 00 01 from *pPosition + the bytes the reader has consumed; true
// with *pPosition on the start code value and the reader set there.
bool FindNextStartCode(BitStreamState& state, const uint8_t* pData, int* pPosition, int nLength);

// True when the header of an intra-coded picture was met. pSequence and
// pThumbnail may be null; nReserved is not used.
bool ParseVideoHeaders(const uint8_t* pData, int nLength, int nReserved, VideoSequenceInfo* pSequence,
                       ThumbnailImage* pThumbnail);
// The same parse; pPicture (may be null) receives the picture record as the
// parse left it, the fields of the last picture header and its extensions.
bool ParseVideoHeaders(const uint8_t* pData, int nLength, int nReserved, VideoSequenceInfo* pSequence,
                       ThumbnailImage* pThumbnail, VideoPictureInfo* pPicture);
