// CFilterGraph: a playback graph of the media-file player. This far it holds
// the MPEG probes that the graph's file opening and the player's file
// analysis use before or while a graph is built; they use no member of the
// graph and can be called without one.
#pragma once

#include <cstdint>

#include "platform/dshow/DShow.h"
#include "platform/win/WinTypes.h"
#include "sdk/media/BitReader.h"
#include "sdk/media/DXGraph.h"

// The file information record of a playback graph (the player copies it
// whole). The duration is a time code of the frame length rtAvgTimePerFrame.
struct GraphFileInformation {
  int32_t nStatus;             // analysis result (the player's copy only)
  uint32_t nHours;
  uint32_t nMinutes;
  uint32_t nSeconds;
  uint32_t nFrames;
  uint32_t dwGraphFlags;
  int32_t nMediaKind;
  uint32_t dwBitRate;          // video bit rate, bit/s
  int64_t rtAvgTimePerFrame;   // frame length, 100-ns units
  uint32_t nAspectX;
  uint32_t nAspectY;
  uint32_t nWidth;
  uint32_t nHeight;
  uint16_t wBitCount;
  uint32_t dwCompression;      // FOURCC
  uint32_t dwImageSize;
  int32_t nAudioKind;
  uint32_t nAudioCount;
  uint32_t nSubpictureCount;
  int32_t nDemultiplexerNumber;
  uint32_t nReserved1;
};

class CFilterGraph : public CDXGraph {
 public:
  CFilterGraph() = default;

  // The chroma_format (0 to 3) of the MPEG-2 sequence extension in the
  // sequence header that a free video output pin of the demultiplexer
  // announces in its MPEG2VIDEOINFO; 0 when there is none. The HRESULT of a
  // failed pin enumeration; VFW_E_TYPE_NOT_ACCEPTED for a sequence header
  // that does not begin with a start-code prefix.
  static HRESULT GetMpeg2ChromaFormat(IBaseFilter* pDemultiplexer);

  // The byte behind the next 00 00 01 prefix within nBudget bytes (see
  // ::FindStartCode).
  static int FindStartCode(CBitReader& reader, BYTE& code, uint64_t nBudget) {
    return ::FindStartCode(reader, code, nBudget);
  }

  // The program-stream check (CMpegPsFile::CheckFile) of "mpg", "dat", "vob"
  // and "m2p" files, with the video duration in 100-ns units; 0 for other
  // files and for a depth above 100, without reading the file.
  static int CheckProgramStream(const wchar_t* pszPath, unsigned int nDepth, LONGLONG* pllVideoDuration);

  // The frame-accurate duration (100-ns units) of an MPEG program stream, and
  // its time code in the record (which is zeroed first). 1 when measured.
  static int ScanProgramStreamDuration(const wchar_t* pszPath, LONGLONG* pllDuration, GraphFileInformation* pInfo);
};
