// This card's engine: the play-card engine with the transport-stream side
// (demultiplexer, multiplexer, encoder and their pools), the daemons, the
// recorder-program list and the shared-memory command channel.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/api/ApiRecords.h"

#include "sdk/engine/PlayCardMainFunc.h"
#include "sdk/ts/TsTypes.h"

class CQm4400ruzplayBoardSupport;
class CTsDemultiplexer;
class CTsMultiplexer;
class CFFMServer;
class CLogFile;

// One program recording of the transport-stream recorder.
struct RECORDER_PROGRAM_INFO {
  int nServiceId;
  const wchar_t* pszFileName;  // stored unchanged, not owned
};

class CQm4400ruzplayMainFunc : public CPlayCardMainFunc {
 public:
  CQm4400ruzplayMainFunc(int cardIndex, CQm4400ruzplayBoardSupport* boardSupport, CDmaManager* dmaManager);
  ~CQm4400ruzplayMainFunc() override;

  static constexpr int kEncoderFrames = 128;
  static constexpr int kAsiRenderFrames = 50;
  static constexpr DWORD kAsiInputWindowStart = 0x465400;
  static constexpr DWORD kAsiInputWindowEnd = 0x5FA400;
  static constexpr DWORD kAsiOutputWindowStart = 0x5FA400;
  static constexpr DWORD kAsiOutputWindowEnd = 0x78F400;
  static constexpr DWORD kTsBitrate = 9000000;
  static constexpr DWORD kCommandChannelBytes = 0x10000;

  int Open(int creator, int firstInProcess) override;
  int Close(int lastInSystem, int lastInProcess) override;

  // The ASI capture hand-over of the transport-stream graph's renderers
  // (EngineTs.cpp): only while the graph is active.
  virtual int RenderAsiCaptureGetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int RenderAsiCaptureRenderOneVideoFrame(MediaFrame frame);
  virtual int RenderAsiCaptureGetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int RenderAsiCaptureRenderOneAudioFrame(MediaFrame frame);
  // Selects the program of the ASI input to play (0: the one stored in the
  // EEPROM) and requests a restart of the transport-stream graph; the
  // program already selected restarts nothing. 1.
  virtual int TsSelectProgram(DWORD dwServiceId);
  // Graph-active flag := 0; the player's StopTsPlayback (0 without a player).
  virtual int StopTsPlaybackGraph();
  // The service daemon: every 5 ms until the closing flag is set, chooses
  // and remembers the program of the ASI input and (re)starts the
  // transport-stream graph for it when a restart is requested; runs in every
  // open mode.
  virtual int AsiTsServiceDaemon();
  // Graph-active flag := 0; the player's StartTsPlayback with the same
  // arguments (0 without a player).
  virtual int StartTsPlaybackGraph(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwServiceId,
                                   DWORD dwPacketLength, DWORD dwPrograms, CLogFile* pLog);
  // The playback daemon: waits for the overflow event until the stop event
  // or the closing flag is set, and restarts encoder channel 0 after a feed
  // overflow.
  virtual int TsPlayBackDaemon();
  // Forgets the selected PIDs and requests a restart; 1.
  virtual int RequestTsPlaybackRestart();
  // The transport-stream operations (EngineTs.cpp). Forwarders to the
  // demultiplexer and the multiplexer answer 0 without them (open mode 2;
  // the multiplexer also without hardware).
  // Every frame of the encoder channel's ready queues (audio, then video)
  // back onto their free queues; 1.
  virtual int FlushTsEncoderQueue();
  virtual int TsCaptureEnable(DWORD dwChannel);
  virtual int TsCaptureDisable(DWORD dwChannel);
  virtual int TsCaptureGetFillBufferNum(DWORD* pdwCount);
  virtual int TsCaptureReadPacketsFromBuffer(BYTE* pBuffer, DWORD dwCount);
  // Starts (dwStart set) or stops the record task of a program of the
  // stored program table; dwValue is not used.
  virtual int RequestRecordTask(CString strFileName, DWORD dwServiceId, DWORD dwValue, DWORD dwStart);
  virtual int AddRecorderProgram(int nServiceId, const wchar_t* pszFileName);
  // Removes the first entry of the entry's service id (1 whether found or
  // not); the file name is not freed.
  virtual int RemoveRecorderProgram(RECORDER_PROGRAM_INFO entry);
  // 1 when an entry of the entry's service id is listed.
  virtual int HasRecorderProgram(RECORDER_PROGRAM_INFO entry);
  virtual int TsCaptureGetProgramInformation(void* pInformation, DWORD* pdwState);
  virtual int TsCaptureSetFilteredProgram(DWORD dwCount, const void* pProgramList);
  virtual int GetTransportInformation(void* pBlock, DWORD* pdwState);
  virtual int TsPlaybackEnable(DWORD dwChannel);
  virtual int TsPlaybackDisable(DWORD dwChannel);
  virtual int TsPlaybackGetFillBufferNum(DWORD* pdwCount);
  virtual int TsPlaybackWritePacketsToBuffer(BYTE* pBuffer, DWORD dwCount);
  virtual int TsEncoderWriteOneAudioFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime);
  virtual int TsEncoderWriteOneVideoFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime);
  virtual int FillNullTsPacket(BYTE* pPacket, DWORD dwLength);
  virtual int TsPlaybackEncoderConfig(const void* pSettings, DWORD dwChannel);
  virtual int TsPlaybackSwitchStreamMonitor(DWORD dwSwitch, DWORD dwChannel);
  virtual int TsSetBoardPacketLengh(DWORD dwOption);
  virtual int TsGetBoardPacketLengh(DWORD* pdwOption);
  virtual int RecorderGetTsTransformStatus(DWORD dwType, DWORD dwServiceId, const wchar_t* pszFileName,
                                           DWORD* pdwStatus);
  virtual int RecorderStartWriteTsFile(const wchar_t* pszFileName);
  virtual int RecorderStopWriteTsFile();
  virtual int UdpReceiveStop();
  virtual int UdpReceiveRun();
  virtual int SetReceiveParameter(IpParameters params);
  virtual int TsSetInputSource(DWORD dwSource);
  virtual int UdpSendStop();
  virtual int UdpSendRun();
  virtual int SetSendParameter(IpParameters params);
  // The recorder operations with recorder type 3 (one program of the ASI
  // input through the demultiplexer, the service id as the value); types 0
  // to 2 are the play-card recorder's, above 3 give 0.
  int RecorderOpen(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName) override;
  int RecorderConfig(DWORD dwType, DWORD dwChannel, const void* pSettings, DWORD dwValue1, DWORD dwValue2) override;
  int RecorderStart(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName) override;
  int RecorderStop(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName) override;
  // Type 3: the record time of the program into the first word of the record.
  int RecorderGetCurrentFileLength(DWORD dwType, DWORD dwChannel, MediaTimeCode* ptcLength, DWORD dwValue,
                                   const wchar_t* pszFileName) override;
  // 36 selects the ASI path (stored as kAsiVideoSourcePending until the path has
  // first started) and asks for a playback restart; any other source the
  // card's input.
  int SetVideoSource(DWORD dwSource) override;

  // The performance-counter time since Open, 100-ns units.
  LONGLONG GetEngineTime();
  // The write-to-card threads; each returns 0 when the stop event is set.
  int VideoWriteCardHandler() override;
  int AudioWriteCardHandler() override;
  // The capture threads (EngineCapture.cpp): each captured frame of input
  // channel 0, stamped with its capture time, onto the captured-stream ready
  // queue, directly or through the delay line; 0 when the stop event is set.
  int VideoCaptureHandler() override;
  int AudioCaptureHandler() override;
  // FlushTsEncoderQueue, then every frame of the ASI-capture render ready
  // queues (video, then audio) back onto their free queues.
  void RecycleAsiCaptureFrames();
  // The ASI time offset, shared by both write-to-card threads.
  LONGLONG AsiPlayoutOffset() const {
    return __atomic_load_n(&m_rtAsiPlayoutOffset, __ATOMIC_ACQUIRE);
  }
  void AddAsiPlayoutOffset(LONGLONG delta) {
    __atomic_fetch_add(&m_rtAsiPlayoutOffset, delta, __ATOMIC_ACQ_REL);
  }
  void SetAsiPlayoutOffset(LONGLONG value) {
    __atomic_store_n(&m_rtAsiPlayoutOffset, value, __ATOMIC_RELEASE);
  }
  // The command thread: at each wake-up of the command event runs the
  // message in the channel's block (a board test, a dump of the ASI input, a
  // multiplexer flag) and writes the status reply, until its stop flag is set.
  int ShareMemoryCommandThread();
  // One message of the block, read into the 4,096-byte buffer (EngineCommandChannel.cpp).
  void RunChannelMessage(DWORD* buffer, DWORD* lastTestResult, const CString& folder);

  CTsDemultiplexer* m_pTsDemultiplexer;
  CTsMultiplexer* m_pTsMultiplexer;
  CQm4400ruzplayBoardSupport* m_pCardBoardSupport;
  CFFmpegEncoderPro* m_pTsEncoder;
  int m_nEncoderVideoFrames;
  int m_nEncoderAudioFrames;
  int m_nEncoderChannels;
  int m_nPacketLength;
  ProgramInformation m_WorkingPrograms;
  ProgramInformation m_StoredPrograms;
  HANDLE m_hOverflowEvent;
  DWORD m_dwOverflow;
  CRITICAL_SECTION m_csOverflow;
  CRITICAL_SECTION m_csProgramSelection;
  // Serialises the encoder channel's enable, disable and configuration between
  // the application's calls and the playback daemon's restart.
  CRITICAL_SECTION m_csEncoderChannel;
  HANDLE m_hTsPlaybackDaemonThread;
  HANDLE m_hServiceDaemonThread;
  HANDLE m_hCommandThread;
  CArray<RECORDER_PROGRAM_INFO> m_RecorderPrograms;
  CFFMServer* m_pCommandChannel;
  HANDLE m_hCommandEvent;
  volatile LONG m_bCommandThreadStop;
  LONGLONG m_llCounterFrequency;
  double m_dCounterFrequency;
  LONGLONG m_llCounterStart;
  // The bridge DMA channel of the frame channels: 1 on an odd card index in
  // the process that created the card's shared section, else 0.
  int m_nFrameDmaChannel;
  // The ASI path of the write-to-card threads: the request to (re)start the
  // transport-stream playout and the graph-active flag (both interlocked),
  // the ASI time offset (atomic), the selected program and the ASI input's
  // levels.
  volatile LONG m_lTsStartRequest;
  volatile LONG m_lTsGraphActive;
  LONGLONG m_rtAsiPlayoutOffset;
  DWORD m_dwSelectedVideoPid;
  DWORD m_dwSelectedAudioPid;
  int m_bSelectedProgramAccess;  // set: the selected program cannot be played
  DWORD m_dwAsiLevel[2];
  // The pools of the transport-stream encoder and of the ASI-capture render path.
  CKvQueue<MediaFrame> m_qEncoderVideoFree, m_qEncoderVideoReady;
  CKvQueue<MediaFrame> m_qEncoderAudioFree, m_qEncoderAudioReady;
  CKvQueue<MediaFrame> m_qAsiVideoFree, m_qAsiVideoReady;
  CKvQueue<MediaFrame> m_qAsiAudioFree, m_qAsiAudioReady;

  // ---- the transport-stream operations (EngineTs.cpp) ----
  static constexpr int kAsiVideoSource = 36;
  static constexpr int kAsiVideoSourcePending = 36 + 0xFFFF;  // 65,571
  static constexpr int kMaxEncoderChannel = 7;
  static constexpr DWORD kEncoderVideoBytes = 829440;
  static constexpr DWORD kEncoderAudioBytes = 7680;
  // The encoder channel 0 is enabled while m_bTsEncoderFeed is set (render
  // lock; the write-to-card threads feed it then).
  int IsEncoderChannelEnabled();
  // The playback restart flag and the ASI-path-not-yet-started mark, read
  // and written by the application's calls and the service daemon.
  LONG TsPlaybackRestartFlag() const {
    return __atomic_load_n(&m_lTsPlaybackRestart, __ATOMIC_ACQUIRE);
  }
  void SetTsPlaybackRestartFlag(LONG value) {
    __atomic_store_n(&m_lTsPlaybackRestart, value, __ATOMIC_RELEASE);
  }
  LONG AsiPathNotStarted() const {
    return __atomic_load_n(&m_lAsiPathNotStarted, __ATOMIC_ACQUIRE);
  }
  void SetAsiPathNotStarted(LONG value) {
    __atomic_store_n(&m_lAsiPathNotStarted, value, __ATOMIC_RELEASE);
  }
  volatile LONG m_lTsPlaybackRestart = 0;
  volatile LONG m_lAsiPathNotStarted = 1;
  // The ASI time base (render lock): the play-start card time and the
  // position base, 100 ns, and the copies latched by the hand-over at each
  // stream start, for video and for audio.
  LONGLONG m_rtAsiPlayStart = 0;
  LONGLONG m_rtAsiPositionBase = 0;
  LONGLONG m_rtAsiVideoPlayStart = 0, m_rtAsiVideoPositionBase = 0;
  LONGLONG m_rtAsiAudioPlayStart = 0, m_rtAsiAudioPositionBase = 0;
  // m_StoredPrograms holds the last valid program table while this is set.
  int m_bStoredProgramsValid = 0;
  // The last transport analysis block (allocated at its first success).
  std::unique_ptr<TransportInformation> m_pStoredTransport;
  // Filled before each record-task start or stop; its file name pointer is
  // the caller's and cleared after the call.
  RecordTaskRequest m_RecordTaskRequest{};
  // Guards the stored program table and transport information, the
  // recorder program list and the record-task request: the recorder
  // operations come without the dispatch lock.
  std::recursive_mutex m_mxTsPrograms;

  // ---- program selection and the transport-stream daemons ----
  // Every frame of the auxiliary video ready queue, then of the auxiliary
  // audio ready queue, back onto its free queue.
  void FlushAuxQueues();
  // The service daemon's selection (under the program-selection lock): a
  // service id other than the selected one forgets the selected PIDs.
  void SelectDaemonProgram(DWORD serviceId);
  // After a restart: the restart flag := 0 unless the selection or its
  // PIDs changed while the graph started.
  void FinishDaemonRestart(DWORD serviceId, DWORD videoPid, DWORD audioPid);
  // The selected program (with the PIDs and the access flag above), under
  // the program-selection lock.
  DWORD m_dwSelectedServiceId = 0;
  DWORD m_dwSelectedAudioType = 0;
  // The transport stream id of the stored service value, or of the stream
  // (kept for the log).
  DWORD m_dwLastTransportStreamId = 0;

 protected:
  // The transport-stream steps of Open (encoder and its libraries, packet
  // length, demultiplexer, multiplexer).
  int OpenTransportStreamSide();
  // "lantern.tga" of the host program's folder into the background picture,
  // when the file holds a picture of the output size.
  void LoadBackgroundPicture();
  // The command channel, its event and its thread.
  int OpenCommandChannel();
  // Stops the command thread (stop flag, then its event), joins it and then
  // releases the channel and its event.
  void CloseCommandChannel(int lastInProcess);
  // Closes and frees the transport-stream objects (after the playback
  // daemon has ended).
  void ReleaseTransportStreamSide();
  void FreeTransportStreamPools();

  // One pass of each capture thread through the delay line of d frames: at
  // most one frame read into it and one released from it.
  void VideoDelayLinePass(int source, int d);
  void AudioDelayLinePass(int d, DWORD* left, DWORD* right);

  static DWORD TsPlayBackDaemonEntry(LPVOID self);
  static DWORD AsiTsServiceDaemonEntry(LPVOID self);
  static DWORD ShareMemoryCommandThreadProc(LPVOID self);
};
