// Records that the dispatch layer passes between the exported functions and
// the engine, besides the public ones of Qm4400ruzplayTypes.h.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"
#include "sdk/api/Qm4400ruzplayTypes.h"

// The file information record of a playback graph, which the media-file
// player copies whole and the dispatch layer reads. The duration is a time
// code (hours to frames) of the frame length rtAvgTimePerFrame; the three
// values after the audio kind are what the public record calls values 7 to
// 9.
struct GraphFileInformation {
  int32_t nStatus;  // analysis result (the player's copy only)
  uint32_t nHours;
  uint32_t nMinutes;
  uint32_t nSeconds;
  uint32_t nFrames;
  uint32_t dwGraphFlags;
  int32_t nMediaKind;
  uint32_t dwBitRate;         // video bit rate, bit/s
  int64_t rtAvgTimePerFrame;  // frame length, 100-ns units
  uint32_t nAspectX;
  uint32_t nAspectY;
  uint32_t nWidth;
  uint32_t nHeight;
  uint16_t wBitCount;
  uint32_t dwCompression;  // FOURCC
  uint32_t dwImageSize;
  int32_t nAudioKind;
  uint32_t nAudioCount;
  uint32_t nSubpictureCount;
  int32_t nDemultiplexerNumber;
  uint32_t nReserved1;
};
using MediaFileRecord = GraphFileInformation;

// The six values of SetReceiveParameter and SetSendParameter, in argument
// order, handed to the IP input or output as one record.
struct IpParameters {
  const wchar_t* pszAddress;  // zero-terminated wide string, the caller's
  DWORD dwPort;
  DWORD dwValue1;
  DWORD dwValue2;
  DWORD dwFlag1;
  DWORD dwFlag2;
};
