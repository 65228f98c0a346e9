// The face of an MPEG encoder and multiplexer as the engine and the ASI
// output see it. Every base body returns a constant (1, or 0 packets for the
// three packet counts), so a derived encoder overrides only what it
// implements.
#pragma once

#include <cstdint>

#include "platform/win/Afx.h"
#include "sdk/api/Qm4400ruzplayTypes.h"

template <class T>
class CKvQueue;

// Video settings of the program-stream file output.
struct VideoEncoderSettings {
  int32_t nBitRate;        // bit/s
  int32_t nPixelFormat;    // FFmpeg pixel-format number
  float fAspectWidth;
  float fAspectHeight;
};

// Settings of the transport-stream output.
struct TsEncoderSettings {
  uint32_t dwMuxRate;      // bit/s
  uint32_t dwVideoRate;    // bit/s
  uint32_t dwUnused;
  int32_t nReserved;
  uint32_t dwStreamId1;
  uint32_t dwStreamId2;
  uint32_t dwStreamId3;
  uint32_t dwPmtPid;
  uint32_t dwVideoPid;
  uint32_t dwAudioPid;
  char szProviderName[128];
  char szServiceName[128];
  int32_t nPixelFormat;
  float fAspectWidth;
  float fAspectHeight;
};

class CMpegEncoder {
 public:
  CMpegEncoder() = default;
  virtual ~CMpegEncoder() = default;
  CMpegEncoder(const CMpegEncoder&) = delete;
  CMpegEncoder& operator=(const CMpegEncoder&) = delete;

  virtual int Initialize() { return 1; }
  virtual int Release() { return 1; }
  virtual int OpenFile(CString /*strFileName*/) { return 1; }
  virtual int CloseFile() { return 1; }
  virtual int SetVideoParameters(const VideoEncoderSettings* /*pSettings*/) { return 1; }
  virtual int OpenTsOutput() { return 1; }
  virtual int CloseTsOutput() { return 1; }
  virtual int SetTsParameters(const TsEncoderSettings* /*pSettings*/) { return 1; }
  virtual int SetVideoQueues(CKvQueue<MediaFrame>* /*pReady*/, CKvQueue<MediaFrame>* /*pFree*/) { return 1; }
  virtual int SetAudioQueues(CKvQueue<MediaFrame>* /*pReady*/, CKvQueue<MediaFrame>* /*pFree*/) { return 1; }
  virtual int SetVideoSize(int /*nWidth*/, int /*nHeight*/) { return 1; }
  virtual int SetTsReadPointer(uint8_t* /*pPosition*/) { return 1; }
  virtual int GetReadablePacketCount() { return 0; }
  virtual int Reserved1() { return 1; }
  // Writes up to nCount packets into pDestination, one every nPacketLength
  // bytes; returns how many (the base has none to give).
  virtual int WriteTsPackets(uint8_t* /*pDestination*/, int /*nCount*/, int /*nPacketLength*/) { return 0; }
  virtual int Reserved2(int /*nValue*/) { return 1; }
  virtual int ApplyIndexedSetting(int /*nIndex*/) { return 1; }
  virtual int Reserved3(int /*nValue*/) { return 1; }
  virtual int SetIndexedSetting(int /*nValue*/, int /*nIgnored*/, double /*dValue*/, int /*nIndex*/) { return 1; }
  virtual int Reserved4(int /*nValue1*/, int /*nValue2*/) { return 1; }
  // Copies up to nMaximum unread packets, one every nStride bytes; returns the count.
  virtual int ReadTsPackets(uint8_t* /*pDestination*/, int /*nMaximum*/, int /*nStride*/) { return 0; }
};
