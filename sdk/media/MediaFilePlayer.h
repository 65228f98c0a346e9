// The media-file player of a card: the one object through which the engine
// plays media files. It owns every graph of the card: the channel-0 and
// channel-1 playback graphs (bound for life to render targets 0 and 1, and
// alternating as the current and the next file), two record graphs, the probe
// graph, and, made on demand, the capture-device and transport-stream graphs.
//
// Every media operation of the engine is forwarded to the current or the
// next graph under the player's recursive lock. A switch exchanges the roles
// of the two playback graphs; the engine learns the new current render
// target from m_nChannel.
//
// Every wait of the switching protocol is bounded (kTransitionWaitMs): a
// graph stuck in a transition, or a renderer that never leaves its
// hand-over, makes the operation answer 0 instead of holding the lock.
#pragma once

#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/api/ApiRecords.h"
#include "sdk/media/FilterGraph.h"

class CLogFile;
class CTSFilterGraph;

class CMediaFilePlayer {
 public:
  CMediaFilePlayer();
  ~CMediaFilePlayer();
  CMediaFilePlayer(const CMediaFilePlayer&) = delete;
  CMediaFilePlayer& operator=(const CMediaFilePlayer&) = delete;

  // Results AnalyzeFile writes into the record's nStatus.
  static constexpr int32_t kStatusOpenFailed = 4104;
  static constexpr int32_t kStatusInconsistent = 4105;
  // m_nOutputMode: sound to the computer's audio renderer (else the card).
  static constexpr int kOutputToComputer = CFilterGraph::kOutputToComputer;
  // The longest a protocol step waits for a graph or a renderer.
  static constexpr DWORD kTransitionWaitMs = 3000;
  // One PAL frame, the frame length a graph without one converts with.
  static constexpr LONGLONG kDefaultFrameLength = 400000;
  // At most this many mosaic regions per call.
  static constexpr DWORD kMaxMosaicRegions = 100;
  // The registry keys (under HKEY_CURRENT_USER) whose "Subpicture support"
  // value Initialize sets; the second is followed by the host program's
  // file name.
  static const wchar_t* const kMainConceptKey;
  static const wchar_t* const kElecardKeyPrefix;

  // ---- set-up ----
  // Stores both values, initialises the five graphs, hands each the output
  // mode and the board id, and writes the demultiplexers' registry values
  // (best effort). 1, or 0 when the player could not make its graphs.
  int Initialize(int cardIndex, int boardId);
  // Closes the probe and playback graphs, the record graphs and the
  // capture-device graph. 1.
  int CloseAll();

  // ---- the next file ----
  int NextSetRateConversion(int bFlag);
  int OpenNext(CString strFileName);
  int NextSetDemultiplexerNumber(DWORD dwNumber);
  int NextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  int NextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  int NextGetPositions(LONGLONG* pllStart, LONGLONG* pllStop);
  int NextGetCurrentPosition(LONGLONG* pllPosition);
  int NextSetRate(double dRate);
  int NextSetBrightness(DWORD dwValue);
  int NextSetContrast(DWORD dwValue);
  int NextSetHue(DWORD dwValue);
  int NextSetSaturation(DWORD dwValue);
  int NextSetAudioVolumn(DWORD dwVolume);
  int NextSetAudioChannel(DWORD dwMode);
  int NextSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int NextSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  // pRegions: dwCount regions of five values each (x, y, width, height,
  // level 0 to 255).
  int NextSetMosaicRectangles(const DWORD* pRegions, DWORD dwCount);
  int NextSetDvdAudioIndex(DWORD dwIndex);
  int NextSetDvdSubPictureIndex(DWORD dwIndex);
  int NextGetFileInformation(GraphFileInformation* pRecord);
  int NextIsFileOpen();
  int NextGetStatus(DWORD* pdwStatus);
  int NextGetTimeCode(MediaTimeCode* ptcPosition);
  int NextOpenAtFrame(CString strFileName, LONGLONG llFrame);
  int NextOpenAtTimeCode(CString strFileName, DWORD dwPackedTimeCode);
  int NextClose();
  int NextSeekToTime(LONGLONG rtPosition);
  int NextSetReservedFlag(int nValue);
  int NextSetAutoComplete(int nValue);
  int NextScanMpegDuration(CString strFileName, int nScan);

  // ---- the current file ----
  int Seek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  // Whether the current file's graph takes a seek that starts at tcStart
  // (0 without a current graph).
  int StartWithinCurrentFile(MediaTimeCode tcStart);
  int SeekForward(MediaTimeCode tcOffset);
  int Peek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  int GetPositions(LONGLONG* pllStart, LONGLONG* pllStop);
  int GetCurrentPosition(LONGLONG* pllPosition);
  int Play();
  int Stop();
  int Pause();
  int Resume();
  int StepFrame();
  int SetRate(double dRate);
  int GetRate(double* pdRate);
  int GetCurrentFrame(int32_t* pnFrame);
  int SetBrightness(DWORD dwValue);
  int SetContrast(DWORD dwValue);
  int SetHue(DWORD dwValue);
  int SetSaturation(DWORD dwValue);
  int SetAudioVolumn(DWORD dwVolume);
  int SetAudioChannel(DWORD dwMode);
  int SetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int SetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  int SetMosaicRectangles(const DWORD* pRegions, DWORD dwCount);
  int SetDvdAudioIndex(DWORD dwIndex);
  int SetDvdSubPictureIndex(DWORD dwIndex);
  int GetFileInformation(GraphFileInformation* pRecord);
  int GetLastFrameTime(int* pbStreaming, LONGLONG* prtTime);
  int GetTimeCode(MediaTimeCode* ptcPosition);
  int IsFileOpen();
  int GetStatus(DWORD* pdwStatus);

  // ---- start reference, DVD sub-pictures, the end-of-file event ----
  int SetStartReference(LONGLONG rtReference);
  LONGLONG GetStartReference() const;
  int SetDvdSubEnable(DWORD dwFlag);
  int SignalEndOfFileEvent();
  int ResetEndOfFileEvent();
  int PropagateSpareValue();
  int PropagateEndOfFileEvent();

  // ---- end of stream and the switching protocol ----
  int CheckEndOfStream(int* pbEnded);
  int NextApplySettings();
  int NextRun();
  int NextPause();
  int NextStop();
  int SwitchToNext();
  int SwitchToNextDirect();
  // Answers 0 at once: nothing creates the stop event its loop would need.
  int WatchEvents();

  // ---- the auxiliary slot (never filled: every operation answers 0) ----
  int AuxOpenAtByte(CString strFileName, DWORD dwHigh, DWORD dwLow);
  int AuxClose();
  int AuxRun();
  int AuxStop();
  int AuxPause();
  int AuxResume();

  // ---- probe, record, capture-device and transport-stream graphs ----
  // Program-stream check, then the probe graph with demultiplexer 0 and 1
  // and the duration-agreement rule. 1, or 0 with nStatus 4104, 4105 or the
  // check's code and the rest of the record zero.
  int AnalyzeFile(CString strFileName, DWORD dwDepth, GraphFileInformation* pRecord);
  // Whether a record's duration (R) agrees with a measured one (D), both in
  // 100-ns units: |R - D| at most 4 s and at most half of D.
  static bool DurationsAgree(LONGLONG rtRecord, LONGLONG rtMeasured);
  // The duration a record carries: its time code with its frame length.
  static LONGLONG RecordDuration(const GraphFileInformation& record);
  int OpenRecordGraph(CString strFileName, int nMode, int nWidth, int nHeight, int nChannel);
  int ConfigRecordGraph(DWORD dwBitRate, DWORD dwValue2, DWORD dwWidth, DWORD dwHeight, int nChannel);
  int StartRecordGraph(int nChannel);
  int StopRecordGraph(int nChannel);
  // pFormat: the recorder's 28-byte configuration record (RecordStreamFormat).
  int SetRecordStreamFormat(const void* pFormat, int nValue1, int nValue2, int nChannel);
  int CloseRecordGraph(int nChannel);
  int PauseRecordGraph(int nChannel);
  int ResumeRecordGraph(int nChannel);
  int StartDeviceGraph(CString strDeviceName, int nValue1, int nValue2);
  int StopDeviceGraph();
  int ShowDeviceProperties();
  // The transport-stream graph (MediaFilePlayerTs.cpp), made at the first
  // start and kept: every start opens it anew and runs it from the start
  // reference; a stop releases what the open built (1 after a clean stop).
  int StartTsPlayback(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwProgramNumber,
                      int nPacketLength, int nProgramCount, CLogFile* pLog);
  int StopTsPlayback();
  // As StartTsPlayback with the graph's default program (PIDs 256 and 257).
  int StartTsPlaybackDefault();
  // The status the graph's transport-stream source reports; 0 without graph.
  int QueryTsSourceStatus();

  // Position (100 ns) as a time code of frame length rtFrameLength
  // (kDefaultFrameLength when it is not positive).
  static MediaTimeCode PositionToTimeCode(LONGLONG rtPosition, LONGLONG rtFrameLength);
  // A mosaic region as a mosaic rectangle; false for a level above 255.
  static bool RegionToRectangle(const DWORD* pRegion, MosaicRectangle* pRect);

  // ---- members, in this order ----
  int m_nOutputMode;  // 4096 sound to the computer, 0 to the card
  int m_nBoardId;
  int m_nSpareValue;
  HANDLE m_hEndOfFileEvent;  // the engine's (not owned)
  HANDLE m_hChannelEvents[4];
  int m_nChannel;  // the current channel, 0 or 1
  CRITICAL_SECTION m_csLock;
  int m_nCardIndex;
  CFilterGraph* m_pChannelGraph0;
  CFilterGraph* m_pChannelGraph1;
  CFilterGraph* m_pAuxGraph;
  CFilterGraph* m_pCurrentGraph;
  CFilterGraph* m_pNextGraph;
  CFilterGraph* m_pRecordGraph0;
  CFilterGraph* m_pRecordGraph1;
  CFilterGraph* m_pDeviceGraph;
  CTSFilterGraph* m_pTsGraph;
  CFilterGraph* m_pProbeGraph;
  LONGLONG m_rtStartReference;
  int m_nVolume;
  int m_nNextVolume;
  int m_nVolumeOwner;  // 1 current, 2 next
  RECT m_rcSource;
  RECT m_rcTarget;
  RECT m_rcNextSource;
  RECT m_rcNextTarget;
  int m_nWindowOwner;  // 1 current, 2 next
  GraphFileInformation m_FileInformation;

 private:
  // Seek-like operations on the current graph: a failure answers 0; a graph
  // that was running is given the start reference and run again.
  template <typename Change>
  int ChangeCurrentAndRerun(Change change);
  int SetMosaicOn(CFilterGraph* pGraph, const DWORD* pRegions, DWORD dwCount);
  int TimeCodeOf(CFilterGraph* pGraph, MediaTimeCode* ptcPosition);
  int RunUntilRunning(CFilterGraph* pGraph);
  int StopAndClose(CFilterGraph* pGraph);
  int ApplySettingsTo(CFilterGraph* pGraph);
  void ExchangeChannels();
  void WriteRegistryValues();
  int AnalyzeAttempt(const CString& strFileName, const CString& strExtension, LONGLONG rtMeasured,
                     GraphFileInformation* pRecord);
  CFilterGraph* RecordGraph(int nChannel) const;
  // The transport-stream graph, made and initialised on first use; null
  // when it cannot be made.
  CTSFilterGraph* TsGraph();
};
