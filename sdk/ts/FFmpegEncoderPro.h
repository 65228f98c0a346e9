// The FFmpeg implementation of the encoder: MPEG-2 video and MPEG audio
// multiplexed into a transport stream written to a memory ring (read by the
// ASI output) or into a program-stream file (the recorder's FFmpeg mode).
// The FFmpeg libraries are loaded by name at run time.
//
// Loading, releasing, the settings and the ring's read side are in
// FFmpegEncoderPro.cpp; the two outputs, stream and codec set-up and the
// ring's write side in FFmpegEncoderOutputs.cpp; the encoder thread in
// FFmpegEncoderThread.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/ts/MpegEncoder.h"

class CLogFile;
struct FFmpegApi;
struct AVOutputFormat;
struct AVFormatContext;
struct AVStream;
struct AVFrame;
struct AVCodecContext;
struct AVIOContext;
struct AVPacket;

class CFFmpegEncoderPro : public CMpegEncoder {
 public:
  explicit CFFmpegEncoderPro(CLogFile* pLog);
  ~CFFmpegEncoderPro() override;

  static constexpr int kPacketLength = 188;
  static constexpr DWORD kRingPackets = 103680;
  static constexpr DWORD kRingBytes = kRingPackets * kPacketLength;  // 19,491,840
  static constexpr DWORD kAuxPackets = 204;
  static constexpr DWORD kAuxBytes = kAuxPackets * kPacketLength;    // 38,352
  static constexpr DWORD kAuxFillWord = 0x001296FF;
  static constexpr int kMaxWidth = 720;
  static constexpr int kMaxHeight = 576;
  static constexpr int kIndexedSettings = 7;
  // The PIDs the transport-stream output accepts for its PMT and streams.
  static constexpr uint32_t kFirstPid = 32;
  static constexpr uint32_t kLastPid = 8186;
  static constexpr uint32_t kAudioRate = 224000;
  static constexpr int kRingIoBufferBytes = 64 * kPacketLength;

  // Loads the three libraries from the host program's folder, in this order,
  // looks up every entry point the encoder uses, checks their major versions
  // and allocates the ring and the auxiliary buffer. 0 when a library, an
  // entry point, a matching version or a buffer cannot be had (libraries
  // loaded before stay loaded until Release).
  int LoadLibraries(CString strFormatLibrary, CString strCodecLibrary, CString strUtilityLibrary);
  // Frees both buffers and unloads the libraries.
  int Release() override;

  int OpenFile(CString strFileName) override;
  int CloseFile() override;
  int SetVideoParameters(const VideoEncoderSettings* pSettings) override;
  int OpenTsOutput() override;
  int CloseTsOutput() override;
  int SetTsParameters(const TsEncoderSettings* pSettings) override;
  int SetVideoQueues(CKvQueue<MediaFrame>* pReady, CKvQueue<MediaFrame>* pFree) override;
  int SetAudioQueues(CKvQueue<MediaFrame>* pReady, CKvQueue<MediaFrame>* pFree) override;
  int SetVideoSize(int nWidth, int nHeight) override;
  int SetTsReadPointer(uint8_t* pPosition) override;
  int GetReadablePacketCount() override;
  int SetIndexedSetting(int nValue, int nIgnored, double dValue, int nIndex) override;
  int ReadTsPackets(uint8_t* pDestination, int nMaximum, int nStride) override;
  // Copies up to nCount packets that the encoder wrote, from the monitor's
  // own reader position of the ring, one every nPacketLength bytes (188 or
  // more; the rest of each slot is left as it was); returns how many. The
  // monitor reader never holds back the writer: packets the main reader has
  // passed are skipped.
  int WriteTsPackets(uint8_t* pDestination, int nCount, int nPacketLength) override;
  virtual int SetAuxTsReadPointer(uint8_t* pPosition);

  int GetEncodedVideoTime(double* pdSeconds);

  // The picture rate of the file output (num / den pictures a second: 25 / 1
  // PAL, 30000 / 1001 NTSC), taken by the next OpenFile. The transport-stream
  // output keeps 25.
  void SetFileFrameRate(int nNumerator, int nDenominator) {
    if (nNumerator <= 0 || nDenominator <= 0) return;
    m_nFileFrameRateNum = nNumerator;
    m_nFileFrameRateDen = nDenominator;
  }
  // Pictures the video codec has taken since the output was opened: once the
  // output is closed (the codec drained), the pictures the file holds. Any thread.
  int64_t GetEncodedVideoPictures() const { return m_llVideoPicturesEncoded.load(std::memory_order_acquire); }

  // The loaded entry points (null until LoadLibraries succeeds).
  const FFmpegApi* Api() const { return m_bApiComplete ? m_pApi : nullptr; }

  CLogFile* m_pLog;
  HMODULE m_hFormatLibrary = nullptr;
  HMODULE m_hCodecLibrary = nullptr;
  HMODULE m_hUtilityLibrary = nullptr;
  FFmpegApi* m_pApi;
  int m_bApiComplete = 0;

  CKvQueue<MediaFrame>* m_pVideoReadyQueue = nullptr;
  CKvQueue<MediaFrame>* m_pVideoFreeQueue = nullptr;
  CKvQueue<MediaFrame>* m_pAudioReadyQueue = nullptr;
  CKvQueue<MediaFrame>* m_pAudioFreeQueue = nullptr;

  const AVOutputFormat* m_pOutputFormat = nullptr;
  AVFormatContext* m_pFormatContext = nullptr;
  AVStream* m_pVideoStream = nullptr;
  AVStream* m_pAudioStream = nullptr;

  std::atomic<int> m_bOpen = 0;
  volatile LONG m_bStop = 1;
  int m_nOutputMode = 1;  // 1 transport stream, 2 file
  volatile LONG m_bPrimed = 0;
  double m_dEncodedVideoTime = 0.0;

  AVFrame* m_pPicture = nullptr;
  AVFrame* m_pPicture422 = nullptr;
  uint8_t* m_pVideoOutput = nullptr;
  int16_t* m_pAudioSamples = nullptr;
  uint8_t* m_pAudioOutput = nullptr;
  int m_nAudioInputFrameSize = 0;
  int m_nVideoFrameCount = 0;
  int m_nAudioSamplesLeft = 0;
  int m_nAudioFrameSize = 1152;
  int64_t m_llLastVideoPts = 0;
  int64_t m_llLastAudioPts = 0;

  uint8_t* m_pTsRing = nullptr;
  uint8_t* m_pTsRingEnd = nullptr;
  std::atomic<uint8_t*> m_pTsReadPosition = nullptr;
  std::atomic<uint8_t*> m_pTsWritePosition = nullptr;  // published in whole packets
  int m_nTsPacketLength = kPacketLength;
  uint8_t* m_pAuxBuffer = nullptr;
  uint8_t* m_pAuxBufferEnd = nullptr;
  uint8_t* m_pAuxReadPosition = nullptr;
  CRITICAL_SECTION m_csLock;

  // Settings.
  int m_nWidth = 720;
  int m_nHeight = 576;
  int m_nFileVideoRate = 4200000;
  int m_nFileFrameRateNum = 25;
  int m_nFileFrameRateDen = 1;
  int m_nFilePixelFormat = 0;
  float m_fFileAspectWidth = 4.0f;
  float m_fFileAspectHeight = 3.0f;
  uint32_t m_dwTsMuxRate = 9000000;
  uint32_t m_dwTsVideoRate = 4300000;
  uint32_t m_dwAudioRate = 224000;
  uint32_t m_dwStreamId[3]{1, 4097, 1};
  uint32_t m_dwPmtPid = 4096;
  uint32_t m_dwVideoPid = 256;
  uint32_t m_dwAudioPid = 257;
  char m_szProviderName[128]{};
  char m_szServiceName[128]{};
  int m_nTsPixelFormat = 0;
  float m_fTsAspectWidth = 4.0f;
  float m_fTsAspectHeight = 3.0f;
  int m_nReserved = 0;
  struct IndexedSetting {
    int nValue;
    double dValue;
  } m_indexedSettings[kIndexedSettings]{};

  // The open output's codecs and ring writer (FFmpegEncoderOutputs.cpp).
  AVCodecContext* m_pVideoCodecContext = nullptr;
  AVCodecContext* m_pAudioCodecContext = nullptr;
  AVFrame* m_pAudioFrame = nullptr;  // input frame size samples, S16 interleaved stereo
  AVPacket* m_pPacket = nullptr;  // for the encoders' output
  AVIOContext* m_pRingIo = nullptr;  // write-only, into the ring
  int m_nRingPending = 0;  // bytes of a partial packet behind the writer's position
  int m_nRingSkip = 0;  // bytes still to drop to stay on packet boundaries
  volatile LONG m_bRingClosing = 0;  // the ring writer waits for no room
  // Packets the writer has published since the output opened; a packet's
  // slot is its number modulo the ring.
  std::atomic<uint64_t> m_ullTsPacketsWritten{0};
  // The monitor's next packet by that number (moved under m_csLock). It may
  // lag behind the main reader by up to kMonitorLagPackets: the packets the
  // main reader took stay in the ring, and within that lag the writer does
  // not come round to them; a monitor further behind holds nothing.
  std::atomic<uint64_t> m_ullTsMonitorPacket{0};
  static constexpr uint64_t kMonitorLagPackets = 8192;

  // The ring writer: copies into the ring with wrap-around and publishes the
  // writer's position in whole packets. Waits in 1 ms steps while the ring
  // has no room, until the encoder is told to stop.
  int WriteRing(const uint8_t* pData, int nSize);
  // The monitor's unread packets while it lies within its lag behind the
  // main reader (which has nUnread), else 0.
  size_t MonitorBacklog(size_t nUnread) const;

  // ---- encoder thread (FFmpegEncoderThread.cpp) ----
  // The thread takes the engine's video and audio frames from the ready
  // queues, encodes them in presentation order and writes the packets into
  // the open output.
  static constexpr int kAudioQueueSamples = 1920;          // 40 ms of stereo 16-bit samples
  static constexpr int64_t kFrameStamp = 400000;            // one picture, 100-ns units
  static constexpr int64_t kAlignTolerance = kFrameStamp / 2;
  static constexpr int64_t kDriftLimit = kFrameStamp + kAlignTolerance;
  static constexpr int kPrimeLimit = static_cast<int>(kRingPackets) - 500;  // 103,180
  static constexpr int64_t kVideoPtsStep = 3600;           // one picture at 25 Hz, 90 kHz units
  static constexpr int64_t kAudioPtsStep = 2160;           // 1152 samples at 48 kHz, 90 kHz units

  // Clears the stop flag and starts the thread; 1. A running thread is kept.
  int Start();
  // 0 when already stopped; else stops the thread and waits for it; 1.
  int Stop();
  // The thread body; 0 when it ends.
  int EncoderHandler();
  // Encode one picture / one audio frame and write what the codec gives;
  // the stamp of the frame used goes to *pStamp. 0 when stopped before a
  // frame came (nothing is encoded then).
  int WriteVideoFrame(AVFormatContext* pContext, AVStream* pStream, int64_t* pStamp);
  int WriteAudioFrame(AVFormatContext* pContext, AVStream* pStream, int64_t* pStamp);
  // Frame intake: the front YUY2 picture of the video ready queue into the
  // planes of pPicture (layout 4: planar 4:2:2; 0: 4:2:0, with the 4:2:2
  // chroma in pPicture422). 0 when stopped before a frame came.
  int FillVideoPicture(AVFrame* pPicture, AVFrame* pPicture422, int nLayout, int nFrameCount, int nWidth,
                       int nHeight, int64_t* pStamp);
  // m_nAudioFrameSize stereo samples from the audio ready queue into
  // pSamples. 0 when stopped before they were complete.
  int FillAudioFrame(int16_t* pSamples, int64_t* pStamp);
  // For the opens: a fresh output starts its presentation times at 0.
  void ResetEncoderThreadState();
  // For the closes, before the trailer: the codecs give up what they hold.
  int DrainEncoders();

  HANDLE m_hEncoderThread = nullptr;
  int64_t m_llVideoFramesSent = 0;  // video pts, codec time base one picture
  std::atomic<int64_t> m_llVideoPicturesEncoded{0};  // pictures the codec took (GetEncodedVideoPictures)
  int64_t m_llAudioSamplesSent = 0;  // audio pts, codec time base 1/48000
  std::atomic<int> m_bVideoWriteFailed{0};  // encoding stops until the output is opened again
  // Kept by the thread: the candidates of the alignment and the stamps.
  struct EncoderThreadState {
    MediaFrame audioCandidate;
    MediaFrame videoCandidate;
    int bAudioCandidate;
    int bVideoCandidate;
    int64_t llAudioStamp;
    int64_t llVideoStamp;
    int bAligned;
    int nMatchCount;
  } m_thread = {};
  // ---- end of the encoder thread ----

 private:
  int FailLoad(const CString& what);
  int OpenOutput(int nMode, const char* pszFileName);
  // A new stream of the context with a codec context for the encoder of
  // nCodecId; null when either cannot be had.
  AVCodecContext* NewStream(AVFormatContext* pContext, int nCodecId, AVStream** ppStream);
  int AddVideoStream(AVFormatContext* pContext);
  int AddAudioStream(AVFormatContext* pContext);
  int OpenCodecs();
  void FreeOutput();
  int CloseOutput(int nMode);
};
