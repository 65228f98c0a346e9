// Reads an MPEG-1 or MPEG-2 program-stream file directly (no DirectShow):
// the MPEG version and first pack header, the frame rate of the first video
// sequence header, a validity check of the pack/PES layer with its time
// stamps (CheckFile), a forward-only read-ahead reader, the frame-accurate
// duration by frame counting and the picture-structure probes.
//
// The bytes come from outside: every search stays inside what was read, and
// sizes and lengths taken from the file are never trusted to fit a buffer.
//
// Time stamps are 33-bit 90 kHz counts. Every step between two of them is
// taken modulo 2^33 as the signed difference nearest to zero (PtsStep), so
// a stream that wraps past 2^33 - 1 continues on one unwrapped line.
//
// The object is short-lived and used by one thread: construct it on a path,
// Open (CheckFile opens and closes by itself), ask, Close.
#pragma once

#include "platform/win/Afx.h"

class CMpegPsFile {
 public:
  // Check codes of CheckFile and of the packet walkers.
  enum : int {
    kCheckOk = 0,
    kCheckNoBuffers = 256,
    kCheckOpenFailed = 257,
    kCheckEmptyFile = 258,
    kCheckShortRead = 259,
    kCheckNoPackHeader = 4096,
    kCheckNoFrameRate = 4097,
    kCheckLostSync = 4098,
    kCheckMpeg1Stuffing = 4100,
    kCheckVideoTimeStamps = 4101,
    kCheckAudioTimeStamps = 4102,
    kCheckVobRate = 4103,
  };

  static constexpr UINT kReadBufferSize = 2097152;   // read-ahead buffer of ReadAt
  static constexpr UINT kWorkBufferSize = 4194304;   // probes, headers and sample windows
  static constexpr UINT kVersionProbeSize = 393216;  // bytes the version probe reads
  static constexpr UINT kFrameRateProbeSize = 2097152;
  static constexpr LONGLONG kPtsModulus = 1LL << 33;

  explicit CMpegPsFile(const CString& strPath);
  ~CMpegPsFile();
  CMpegPsFile(const CMpegPsFile&) = delete;
  CMpegPsFile& operator=(const CMpegPsFile&) = delete;

  // ---- scanner ----
  int Open();
  int Close();
  int DetectMpegVersion(int* pnVersion, ULONGLONG* pnFirstPack);
  int GetMpeg2FrameRate(float* pfRate);
  int GetMpeg1FrameRate(float* pfRate);
  // strExt: the lower-case text after the file name's last dot; nDepth 0 to 100.
  int CheckFile(const CString& strExt, int nDepth, LONGLONG* pllVideoDuration);
  // The packet walkers of CheckFile over one window (nEnd 0: to the end of
  // the file). Time stamps come out on the unwrapped line of the window's
  // first PTS; a stream without one gives 0.
  int ScanMpeg2TimeStamps(LONGLONG* pllFirstVideo, LONGLONG* pllLastVideo, LONGLONG* pllFirstAudio,
                          LONGLONG* pllLastAudio, ULONGLONG nStart, ULONGLONG nEnd, int bProbe,
                          int bRecordFirst, int bAudioExpected);
  int ScanMpeg1TimeStamps(LONGLONG* pllFirstVideo, LONGLONG* pllLastVideo, LONGLONG* pllFirstAudio,
                          LONGLONG* pllLastAudio, ULONGLONG nStart, ULONGLONG nEnd, int bProbe,
                          int bRecordFirst, int bAudioExpected);
  UINT ReadAt(CFile* pFile, BYTE* pDest, ULONGLONG nPos, UINT nCount);
  int RefillBuffer(CFile* pFile);
  static int ReadBigEndian(const BYTE* p, int nWidth);
  int FindNextStartCode(ULONGLONG* pnPos, ULONGLONG* pnFilePos, BYTE* pbyStreamId, UINT nBlockSize);

  // ---- frame-accurate duration ----
  int GetMpeg2Duration(LONGLONG* pllDuration, float fRate, ULONGLONG nStart);
  int GetMpeg1Duration(LONGLONG* pllDuration, float fRate, ULONGLONG nStart);
  int ScanMpeg2Region(LONGLONG* pllDuration, UINT* pnFrames, LONGLONG* pllLastPts, float fRate,
                      ULONGLONG nStart, ULONGLONG nEnd, int bProbe);
  int ScanMpeg1Region(LONGLONG* pllDuration, UINT* pnFrames, LONGLONG* pllLastPts, float fRate,
                      ULONGLONG nStart, ULONGLONG nEnd, int bProbe);
  int CountMpeg2Frames(UINT* pnFrames, ULONGLONG nPos);
  int CountMpeg1Frames(UINT* pnFrames, ULONGLONG nPos);

  // ---- picture-structure probes ----
  int CountPictureStartCodes(UINT* pnCount);
  int ProbeFieldOrder(int* pnFieldOrder, int* pnScanKind);
  int ProbeFieldOrderInPackets(int* pnFieldOrder, int* pnScanKind, ULONGLONG nStart, ULONGLONG nEnd);

  // ---- time-stamp helpers shared by the scans ----
  // The step from one 33-bit PTS to the next, in ticks: (to - from) modulo
  // 2^33 as the signed value nearest to zero (-2^32 .. 2^32 - 1).
  static LONGLONG PtsStep(LONGLONG llFrom, LONGLONG llTo);
  // Ticks of 90 kHz to 100-ns units (multiplication first, truncating).
  static LONGLONG PtsTo100ns(LONGLONG llTicks);
  // The 33-bit PTS of the five bytes at p (marker bits ignored).
  static LONGLONG ReadPts(const BYTE* p);
  // The frame rate of a sequence header's frame-rate code, 0.0 for any other.
  static float FrameRateOfCode(int nCode);

  // Per-stream time-stamp follower of the packet walkers. Values it keeps are
  // on the unwrapped line of the first PTS it saw.
  struct PtsTracker {
    enum Event { kNone = 0, kAccepted = 1, kFailed = 2 };
    int bSeen = 0;
    LONGLONG llPrevious = 0;
    int bStable = 0;
    int nGoodSteps = 0;
    int bJump = 0;
    int nJumps = 0;
    int bHaveLast = 0;
    LONGLONG llLast = 0;
    int bHaveFirst = 0;
    LONGLONG llFirst = 0;
    // Gives one PTS (33-bit) to the tracker. kAccepted when it became the
    // last accepted time stamp, kFailed at the third successive jump.
    int Add(LONGLONG llPts, int bRecordFirst);
  };

  // ---- members ----
  CFile m_file;
  BYTE* m_pReadBuffer;
  BYTE* m_pWorkBuffer;
  ULONGLONG m_nNextReadPos;
  ULONGLONG m_nBufferStart;
  ULONGLONG m_nBufferEnd;
  ULONGLONG m_nFileLength;
  CString m_strPath;
  int m_bEndReached;

 private:
  // What one window of a packet walk found; a flag tells whether each value
  // exists (a real time stamp may be 0).
  struct WindowTimes {
    LONGLONG llFirstVideo = 0, llLastVideo = 0, llFirstAudio = 0, llLastAudio = 0;
    int bFirstVideo = 0, bLastVideo = 0, bFirstAudio = 0, bLastAudio = 0;
  };
  int ScanTimeStamps(int nVersion, WindowTimes* pTimes, ULONGLONG nStart, ULONGLONG nEnd, int bProbe,
                     int bRecordFirst, int bAudioExpected);
  int ScanWithOutputs(int nVersion, LONGLONG* pllFirstVideo, LONGLONG* pllLastVideo, LONGLONG* pllFirstAudio,
                      LONGLONG* pllLastAudio, ULONGLONG nStart, ULONGLONG nEnd, int bProbe, int bRecordFirst,
                      int bAudioExpected);
  int GetFrameRate(float* pfRate);
  // nCount bytes of the file from nPos into the work buffer; fewer at the
  // end of the file, 0 when the file cannot be read there.
  UINT ReadWork(ULONGLONG nPos, UINT nCount);
  // The read-ahead of ReadWork's small reads (headers, searches): one
  // system call for many packets instead of a seek and a read each.
  void FillWorkCache(ULONGLONG nPos);
  static constexpr UINT kWorkCacheSize = 262144;
  static constexpr UINT kWorkCacheServed = 16384;  // larger reads go to the file
  BYTE* m_pWorkCache = nullptr;                    // null: every read goes to the file
  ULONGLONG m_nWorkCacheStart = 0;
  UINT m_nWorkCacheBytes = 0;
};
