// The card's transport-stream output channel: packets from the encoder paced
// onto the ASI output (and copied to UDP or RTP).
//
// Open and close need its set-up and tear-down: construction, Init, the DMA
// channel, the bit rate, Start, Stop and Uninit keep their state; the rings,
// the card writer and the output threads come with the channel's own work.
#pragma once

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/ts/TsTypes.h"

class CIoCardBoardSupport;
class CMpegEncoder;

class CTsMultiplexer {
 public:
  CTsMultiplexer(CIoCardBoardSupport* pBoardSupport, CMpegEncoder* pEncoder, int nValue1, int nValue2);
  virtual ~CTsMultiplexer();
  CTsMultiplexer(const CTsMultiplexer&) = delete;
  CTsMultiplexer& operator=(const CTsMultiplexer&) = delete;

  static constexpr int kRingItems = 25920;
  static constexpr int kCardItemBytes = 256;
  static constexpr int kOutputModeEncoderFeed = 10;

  virtual int Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nWriterChannel);
  virtual int Uninit();
  virtual int SetDmaChannel(int nChannel);
  virtual int SetBitrate(DWORD dwBitsPerSecond);
  virtual int Start();
  virtual int Stop();
  virtual int EnableEncoderFeed(int bEnable);
  virtual int StartIpOutput();
  virtual int StopIpOutput();
  virtual int GetFillPacketCount(DWORD* pdwCount);
  virtual int WritePackets(const BYTE* pBuffer, DWORD dwCount);
  virtual int SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2,
                              DWORD dwFlag1, DWORD dwFlag2);
  virtual int SetCommandFlag(BYTE value);

  CIoCardBoardSupport* m_pBoardSupport;
  CMpegEncoder* m_pEncoder;
  int m_nValue1;
  int m_nValue2;
  int m_nPacketLength;
  DWORD m_dwWindowStart;
  DWORD m_dwWindowEnd;
  int m_bInitialized;
  int m_nDmaChannel;
  DWORD m_dwBitrate;
  int m_bRunning;
  int m_bEncoderFeed;
  int m_bIpOutputRunning;
  // The engine sets it to 10 (paced output fed by the encoder) before Start.
  int m_nOutputMode;
  BYTE m_bCommandFlag;
  CString m_strIpAddress;
  DWORD m_dwIpPort;
  DWORD m_dwIpValue1;
  DWORD m_dwIpValue2;
  DWORD m_dwIpFlag1;
  DWORD m_dwIpFlag2;
};
