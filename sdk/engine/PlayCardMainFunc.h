// The play-card layer of the engine: frame pools and their queues, threads,
// events, locks, overlay, playback, preview and recorder state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/api/ApiRecords.h"

#include "sdk/engine/IoCardMainFunc.h"
#include "sdk/engine/KvQueue.h"
#include "sdk/engine/OutsideLibraries.h"

class CQm4400ruzioBoardSupport;
class CMediaFilePlayer;
class CDirectDrawPreview;
class CAudioLevelMeter;
class CEffectFadeInOut;
class CFFmpegEncoderPro;

// A picture size.
struct FrameSize {
  int nWidth;
  int nHeight;
};

// How a pool's buffers are filled when the pool is made.
enum class PoolFill { kNone, kBlack, kPattern };

// The automatic gain and the level bars of one stream's sound.
struct AudioLevelState {
  float fAverage[2];     // running mean RMS, left and right
  DWORD dwCount;         // frames in the average, 0 to 250
  float fLastAdjust[2];  // automatic gain of the previous frame, dB
  int nLevel[2];         // level-bar value of the last frame, left and right
};

// RecorderSettings, the record RecorderConfig takes, is public
// (Qm4400ruzplayTypes.h, through ApiRecords.h).

// Frees a buffer of the recorder (16-byte aligned).
struct RecorderBufferDeleter {
  void operator()(BYTE* p) const;
};

class CPlayCardMainFunc : public CIoCardMainFunc {
 public:
  CPlayCardMainFunc(int cardIndex, CQm4400ruzioBoardSupport* boardSupport, CDmaManager* dmaManager);
  ~CPlayCardMainFunc() override;

  // Frame counts and buffer sizes of the pools.
  static constexpr int kCapturedStreamFrames = 8;
  static constexpr int kDelayLineFrames = 750;
  static constexpr int kRenderFrames = 8;
  static constexpr int kOverlayFrames = 8;
  static constexpr int kRecorderFrames = 64;
  static constexpr DWORD kLargeVideoBytes = 4177920;  // 1920 x 1088 4:2:2
  static constexpr DWORD kVideoBytes = 829440;        // 720 x 576 4:2:2
  static constexpr DWORD kAudioBytes = 8192;
  static constexpr DWORD kOverlayBytes = 1658880;    // 720 x 576 32-bit
  static constexpr DWORD kPoolPattern = 0x80108010;  // black 4:2:2, bytes 10 80 10 80
  static constexpr int kPreviewWindows = 3;
  static constexpr int kLevelMeters = 8;
  static constexpr int kMosaicEntries = 100;
  static constexpr int kTimeBases = 5;
  static constexpr int kDveRectangles = 6;
  static constexpr LONGLONG kPalFrameTime = 400000;
  static constexpr DWORD kThreadJoinRoundMs = 1000;

  int Open(int creator, int firstInProcess) override;
  int Close(int lastInSystem, int lastInProcess) override;

  // Enter and leave the card lock, which the video write-to-card thread holds
  // while it composes and writes each output picture.
  virtual int Lock();
  virtual int Unlock();
  // AudioCaptureReadOneFrame of audio capture channel 0.
  virtual int ReadCapturedAudioFrame(LONGLONG* prtTime, BYTE* pSamples);
  // AudioPlaybackWriteOneFrame of audio playback channel 0.
  virtual int WritePlaybackAudioFrame(LONGLONG rtTime, BYTE* pSamples);
  // The play-card layer's own frame-thread bodies; each runs until the
  // engine's stop event (the overlay copy also on the closing flag after its
  // first overlay event).
  virtual int VideoWriteCardHandler();
  virtual int AudioWriteCardHandler();
  virtual int VideoCaptureHandler();
  virtual int AudioCaptureHandler();
  // Waits for the preview event up to 40 ms a round.
  virtual int PreviewHandler();
  // One round every 40 ms.
  virtual int MediaWatchHandler();
  // The owner's overlay copy thread: copies each handed-over picture into a
  // free overlay frame, queues it and answers the drawing side.
  virtual int CgUpdateHandler();
  virtual int EnableMediaFilePlayback();
  // Clears the switch; the video write-to-card thread blackens the media
  // frame it holds and the audio one restarts the media stream's automatic
  // gain, each at its next pass.
  virtual int DisableMediaFilePlayback();
  // Media-file playback control (EngineMedia.cpp): value checks, card-time
  // anchoring of starts, seeks and switches, the fitted window, DVE windows,
  // mosaic, the seamless switch; everything about graphs goes to the player.
  virtual int GetAnalyzedMediaFileInformation(CString strFileName, DWORD dwOption, MediaFileRecord* pRecord);
  virtual int MediaNextOpen(CString strFileName);
  virtual int MediaNextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  virtual int MediaNextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  virtual int MediaNextSetRate(double dRate);
  virtual int MediaEnableAutoSwitch();
  virtual int MediaDisableAutoSwitch();
  virtual int SwitchToNextFile();
  virtual int MediaSwitch();
  virtual int MediaPlay();
  virtual int MediaPause();
  virtual int MediaStop();
  virtual int MediaEnableFirstFramePause();
  virtual int MediaDisableFirstFramePause();
  virtual int MediaGetStatus(DWORD* pdwStatus);
  virtual int MediaNextGetStatus(DWORD* pdwStatus);
  virtual int MediaSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  virtual int MediaSeekForward(MediaTimeCode tcForward);
  virtual int MediaPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  virtual int MediaSetRate(double dRate);
  virtual int MediaEnablePlaybackDve();
  virtual int MediaDisablePlaybackDve();
  virtual int MediaEnableWindowRatioAutoAdjust();
  virtual int MediaDisableWindowRatioAutoAdjust();
  virtual int MediaSetBackgroundPicture(const BYTE* pPicture);
  virtual int MediaSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaNextSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaNextSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int MediaSetAudioVolumn(DWORD dwVolume);
  virtual int MediaSetSavedAudioVolumn(DWORD dwVolume);
  virtual int MediaGetSavedAudioVolumn(DWORD* pdwVolume);
  virtual int MediaSetAudioChannel(DWORD dwMode);
  virtual int MediaNextSetAudioVolumn(DWORD dwVolume);
  virtual int MediaNextSetAudioChannel(DWORD dwMode);
  virtual int MediaEnableAudioMute();
  virtual int MediaDisableAudioMute();
  virtual int MediaEnableAudioVolumnAutoAdjust();
  virtual int MediaDisableAudioVolumnAutoAdjust();
  virtual int MediaSetContrast(DWORD dwValue);
  virtual int MediaSetBrightness(DWORD dwValue);
  virtual int MediaSetHue(DWORD dwValue);
  virtual int MediaSetSaturation(DWORD dwValue);
  virtual int MediaNextSetContrast(DWORD dwValue);
  virtual int MediaNextSetBrightness(DWORD dwValue);
  virtual int MediaNextSetHue(DWORD dwValue);
  virtual int MediaNextSetSaturation(DWORD dwValue);
  virtual int MediaSetDvdAudioIndex(DWORD dwIndex);
  virtual int MediaSetDvdSubPictureIndex(DWORD dwIndex);
  virtual int MediaNextSetDvdAudioIndex(DWORD dwIndex);
  virtual int MediaNextSetDvdSubPictureIndex(DWORD dwIndex);
  virtual int MediaGetTimeCode(MediaTimeCode* ptcPosition);
  virtual int MediaGetFileInformation(MediaFileRecord* pRecord);
  virtual int MediaNextGetFileInformation(MediaFileRecord* pRecord);
  virtual int MediaSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  virtual int MediaNextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  // Channel 1 or 2; mode 0 none, 1 and 2 a bar in the window (rising from
  // the bottom, growing from the top), 5 and 6 bars in the preview picture.
  virtual int MediaSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd);
  virtual int MediaNextSetDemultiplexerNumber(DWORD dwNumber);
  virtual int MediaSetDVDSubEnable(DWORD dwFlag);
  // The media stream's levels of the last audio frame.
  virtual int MediaGetAudioPlaybackVolumn(DWORD* pdwLeft, DWORD* pdwRight);
  // The render hand-over: Get lends the head of a free queue (polling every
  // millisecond; 0 once the engine closes), RenderOne queues the frame with
  // its stamp rebased to card time (Aux: unchanged).
  virtual int Render0GetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int Render1GetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int Render0RenderOneVideoFrame(MediaFrame frame);
  virtual int Render1RenderOneVideoFrame(MediaFrame frame);
  virtual int Render0GetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int Render1GetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int Render0RenderOneAudioFrame(MediaFrame frame);
  virtual int Render1RenderOneAudioFrame(MediaFrame frame);
  virtual int AuxGetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int AuxRenderOneVideoFrame(MediaFrame frame);
  virtual int AuxGetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int AuxRenderOneAudioFrame(MediaFrame frame);
  // ---- the recorder (EngineRecorder.cpp) ----
  // Recorder channel 0 only: every operation that uses the queues or the
  // encoder refuses another channel with 0. Types 1 (the captured stream)
  // and 2 (the output stream) are recorded here; the card-model engine adds
  // its own types above these.
  // By the recorder mode: 1 the recorder's FFmpeg program-stream file
  // (loading the FFmpeg libraries first when they are not loaded), 3 the
  // player's record graph; mode 2 and every other mode give 0.
  virtual int RecorderOpen(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  // Takes a RecorderSettings record; a refused record changes nothing.
  virtual int RecorderConfig(DWORD dwType, DWORD dwChannel, const void* pSettings, DWORD dwValue1, DWORD dwValue2);
  // Starts the mode's consumer, then sets the recording flags of the type
  // (and clears the other type's); a start that fails sets no flag.
  virtual int RecorderStart(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  // Clears the type's flags and stops the mode's consumer; modes other than
  // 2 then return every queued frame to its free queue.
  virtual int RecorderStop(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  virtual int ReservedH(DWORD dwA, DWORD dwB, DWORD dwC, DWORD dwD);
  virtual int ReservedI(DWORD dwA, DWORD dwB, DWORD dwC, DWORD dwD);
  // The stamp of the last recorded video frame as a time code of 25 frames
  // a second.
  virtual int RecorderGetCurrentFileLength(DWORD dwType, DWORD dwChannel, MediaTimeCode* ptcLength, DWORD dwValue,
                                           const wchar_t* pszFileName);
  // For the application (mode 2): the oldest recorded frame into the
  // caller's buffer (audio: at most dwBytes and at most the bytes the frame
  // was recorded with, the count copied into ulLength; video: the 720 x 576
  // picture deinterlaced, kVideoBytes).
  // With output recording on the call waits for a frame until the engine
  // closes, with captured recording on up to 81 ms, else it fails at once.
  virtual int RecorderGetOneAudioFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwBytes);
  virtual int RecorderGetOneVideoFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwValue);
  // The write-to-card threads' feed, while a recording flag of the kind is
  // set: a copy of the frame (at most one pool frame) onto the ready queue
  // with the stamp. A recorder that has no free frame for 41 ms drops what it
  // had queued.
  virtual int RecorderWriteOneAudioFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime, DWORD dwBytes);
  virtual int RecorderWriteOneVideoFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime, DWORD dwBytes);
  // A top-down 32-bit BMP file of nWidth x nHeight pixels; 0 with a log line
  // when the file cannot be created or written.
  virtual int SaveBitmapFile(CString strFileName, const BYTE* pPixels, int nWidth, int nHeight);
  // Asks the video write-to-card thread to save its next output picture.
  virtual int RecorderPlaybackFrameToFile(CString strFileName);
  virtual int RecorderCgEnable(DWORD dwFlag);
  // Called by the video write-to-card thread with each output picture (W x
  // H 4:2:2) at the point where the recorder takes it: a pending
  // frame-to-file request saves it as a BMP file.
  void SaveRequestedOutputPicture(const BYTE* pPicture, int nWidth, int nHeight);
  // The recorder's state at open: mode 1, the overlay recorded, no
  // recording and no frame-to-file request.
  void ResetRecorderState();
  // A frame-to-file request is pending.
  bool FrameToFileRequested() const {
    return __atomic_load_n(&m_lFrameToFileRequest, __ATOMIC_ACQUIRE) != 0;
  }
  static constexpr DWORD kSnapshotBytes = 1658880;  // 720 x 576 32-bit
  // The graphics overlay (EngineOverlay.cpp). The switches act on this
  // process's engine; the hand-over runs in any process with the drawing
  // side's event handles.
  virtual int EnableCgOverlay();
  // 1, as EnableCgOverlay.
  virtual int DisableCgOverlay();
  // The overlay mode is kept as given and read back; nothing else uses it.
  virtual int CgSetOverlayMode(DWORD dwMode);
  // 0 with a log line for a null pointer.
  virtual int CgGetOverlayMode(DWORD* pdwMode);
  virtual int CgClearScreen();
  // Waits up to kCgUpdateWaitMs for the owner to take the picture; 0 with
  // a log line when it does not.
  virtual int CgUpdateOneFrame();
  virtual int CgUpdateOneField();
  // Preview windows and level bars (EnginePreview.cpp). Window indexes other
  // than 0, 1 and 2 change nothing and give 1. A window is at most
  // 3000 x 2000; its device-independent buffers are sized for it when it is
  // set (0, nothing changed, when they cannot be had).
  virtual int EnableVideoPreviewWindow(DWORD dwIndex);
  virtual int DisableVideoPreviewWindow(DWORD dwIndex);
  virtual int VideoPreviewWindowSet(DWORD dwIndex, HWND hWnd, DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int EnableShowSafeMargins();
  virtual int DisableShowSafeMargins();
  // The player's output mode (4096 sound to the computer without hardware, 0
  // to the card), then CMediaFilePlayer::Initialize with the card index and
  // board identifier; 0 without a player.
  virtual int InitMediaFilePlayer();
  // CMediaFilePlayer::CloseAll; 0 without a player.
  virtual int CloseMediaFilePlayer();
  // The application's end-of-file event: an auto-reset named event under
  // the name as given, stored in the player and passed out.
  virtual int InitialEndOfFilePlaybackEvent(CString strName, HANDLE* phEvent);
  // The captured stream (EngineCapturedStream.cpp): switches, the delay
  // line, DVE windows and sound controls.
  virtual int EnableCapturedStreamPlayback();
  virtual int DisableCapturedStreamPlayback();
  // 750 video and 750 audio frames onto the delay-line free queues, then the
  // delay line on; 1 at once when it is on already. A frame that cannot be
  // had frees what was allocated and leaves the delay line off (0).
  virtual int CapturedStreamEnableDelay();
  // The delay line off; its frames are freed once both capture threads have
  // ended every pass that saw it on.
  virtual int CapturedStreamDisableDelay();
  virtual int CapturedStreamSetDelayTime(DWORD dwSeconds, DWORD dwFrames);
  virtual int CapturedStreamEnablePlaybackDve();
  virtual int CapturedStreamDisablePlaybackDve();
  virtual int CapturedStreamSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int CapturedStreamSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int CapturedStreamSetAudioVolumn(DWORD dwVolume);
  virtual int CapturedStreamSetSavedAudioVolumn(DWORD dwVolume);
  virtual int CapturedStreamGetSavedAudioVolumn(DWORD* pdwVolume);
  virtual int CapturedStreamSetAudioChannel(DWORD dwMode);
  virtual int CapturedStreamEnableAudioMute();
  virtual int CapturedStreamDisableAudioMute();
  virtual int CapturedStreamEnableAudioVolumnAutoAdjust();
  virtual int CapturedStreamDisableAudioVolumnAutoAdjust();
  virtual int CapturedStreamSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd);
  virtual int CapturedStreamSetVideoBufferNumber(DWORD dwNumber);
  virtual int CapturedStreamGetVideoBufferNumber(DWORD* pdwNumber);
  virtual int CapturedStreamSetAudioBufferNumber(DWORD dwNumber);
  virtual int CapturedStreamGetAudioBufferNumber(DWORD* pdwNumber);
  // A VideoMattingParam record.
  virtual int CapturedStreamSetVideoMattingParam(const void* pParams);
  virtual int CapturedStreamEnableVideoMatting();
  virtual int CapturedStreamDisableVideoMatting();
  // kVideoKeyingParams floats.
  virtual int SetVideoKeyingParam(const float* pParams);
  // The captured stream's levels of the last audio frame played.
  virtual int CaptureStreamGetAudioVolumn(DWORD* pdwLeft, DWORD* pdwRight);
  // Frames to 100-ns units: n x 400,000 in PAL (and any mode but NTSC),
  // n x 9,009,000 / 27 in NTSC (remainder dropped).
  virtual LONGLONG FramesToTime(DWORD n);
  // The RMS that counts as 0 dB (under the render lock).
  virtual int SetAudioLevelReference(float fReference);
  // In place on one frame of 1,920 stereo samples: the channel mode, the
  // automatic gain (when dwAutomatic is set) and the attenuations of both
  // volumes; the level bars go to the state. 0 for a frame without samples
  // or without a state.
  virtual int AdjustAudioFrameVolumn(MediaFrame* pFrame, DWORD dwChannelMode, AudioLevelState* pLevelState,
                                     DWORD dwVolume, DWORD dwSavedVolume, DWORD dwAutomatic);
  // The level-bar values of one frame; 0 for null samples.
  virtual int GetAudioFrameLevels(const BYTE* pSamples, DWORD* pdwLeft, DWORD* pdwRight);
  // The overlay buffer of this process's engine becomes the caller's buffer
  // (EngineOverlay.cpp): drawing, the field copy and, in the owner, the copy
  // thread use it from then on; the mapping view stays mapped until close.
  // The buffer must hold kOverlayBytes and be 16-byte aligned; otherwise 0
  // with a log line and nothing changed.
  virtual int SetCgBuffer(BYTE* pBuffer, DWORD dwBytes);
  // BEGIN dispatch targets
  virtual int ReservedJ();
  // END dispatch targets
  // The output controls (EngineOutputControls.cpp). Overlay mode 3 needs the
  // matting library, 4 the keying library, each loaded from the host
  // program's folder once and kept until close.
  virtual int SetVideoOverlayMode(DWORD dwMode);
  virtual int SetAudioPlayBackMode(DWORD dwMode, DWORD dwSource);
  // A source with bit 31 set runs a capture-device graph of the player
  // (low four bits 5 and 6: high definition); any other the card's input.
  virtual int SwitchVideoSource(DWORD dwSource, CString strDeviceName);
  // BEGIN dispatch targets
  virtual int SetVideoSource(DWORD dwSource);
  // END dispatch targets
  // The output size of a source code by its low four bits.
  virtual int SelectOutputSize(DWORD dwSize);
  virtual int VideoStreamSetTransformEffect(DWORD dwEffect);
  virtual int VideoStreamSetTransformMode(DWORD dwMode);
  virtual int VideoStreamSetTransformEffectDuration(DWORD dwDuration);
  virtual int VideoStreamTriggerTransform();
  virtual int ShowVideoSourceProperties();
  virtual int EnablePlaybackStatusCheck();
  virtual int DisablePlaybackStatusCheck();
  virtual int EnableCGUpdateField();
  virtual int DisableCGUpdateField();

  // The play-card forms: the overlay mapping of W x H 32-bit pixels (the
  // output size). Rectangles must lie inside the picture.
  int CgGetBufferAddress(void** address) override;
  int CgGetRectangle(int x, int y, int width, int height, DWORD* dst) override;
  int CgSetRectangle(int x, int y, int width, int height, const DWORD* src) override;
  static constexpr DWORD kCgUpdateWaitMs = 1000;

  // The closing flag, set by Close with an interlocked exchange.
  bool IsClosing() const {
    return __atomic_load_n(&m_lClosing, __ATOMIC_ACQUIRE) != 0;
  }
  // The render hand-over's frames (the render and auxiliary pools): there
  // from the owner open that allocated them until they are freed. Engines of
  // other modes, and engines never opened, lend no frame.
  bool HasRenderPools() const {
    return __atomic_load_n(&m_lRenderPools, __ATOMIC_ACQUIRE) != 0;
  }
  // Marks the render pools there (1) or gone (0).
  void SetRenderPools(int there) {
    __atomic_store_n(&m_lRenderPools, there ? 1 : 0, __ATOMIC_RELEASE);
  }
  // The first refused lend of this engine writes a log line, the others do not.
  bool FirstRenderRefusal() {
    return __atomic_exchange_n(&m_lRenderRefusalLogged, 1, __ATOMIC_ACQ_REL) == 0;
  }
  // The closing flag := 1 (interlocked). Close raises it first; the card
  // table raises it before Close, while it waits for the calls inside the
  // card to leave, so that a call waiting for the engine (a free frame of
  // the render hand-over) ends instead of holding the close up.
  void RaiseClosingFlag();
  // The engine's thread stop event (manual reset), made by Open.
  HANDLE StopEvent() const {
    return m_hThreadStopEvent;
  }

  // ---- identity ----
  int m_nCardIndex;
  CQm4400ruzioBoardSupport* m_pPlayBoardSupport;
  CString m_strOverlayMappingName;
  HANDLE m_hOverlayMapping;
  // The overlay buffer: the mapping view, or the buffer SetCgBuffer put in
  // its place (changed under the render lock). Close unmaps the view it
  // mapped, m_pOverlayMappedView.
  BYTE* m_pOverlayView;
  BYTE* m_pOverlayMappedView;
  // Set by the card object before an owner's open when the card's former
  // owner ended without closing: an overlay mapping that exists then is the
  // one its graphics client still holds, and the owner takes it over.
  int m_bTakeOverOverlay;

  // ---- state ----
  volatile LONG m_lClosing;
  volatile LONG m_lRenderPools;          // see HasRenderPools
  volatile LONG m_lRenderRefusalLogged;  // see FirstRenderRefusal
  int m_nVideoMode;                      // 1 PAL (625 lines), 0 NTSC
  FrameSize m_FrameSizes[4];
  FrameSize m_InputSize;
  FrameSize m_OutputSize;
  FrameSize m_PreviewSize;
  int m_bMediaPlayback;           // media playback switch
  int m_bCapturedStreamPlayback;  // captured-stream playback switch
  int m_nVideoSource;

  // ---- overlay events: the owner's and the client's handles ----
  HANDLE m_hFirstUpdateCgEvent;
  HANDLE m_hSecondUpdateCgEvent;
  HANDLE m_hClientFirstUpdateCgEvent;
  HANDLE m_hClientSecondUpdateCgEvent;

  // ---- threads and events ----
  HANDLE m_hVideoWriteThread;
  HANDLE m_hAudioWriteThread;
  HANDLE m_hVideoCaptureThread;
  HANDLE m_hAudioCaptureThread;
  HANDLE m_hPreviewThread;
  HANDLE m_hCgUpdateThread;
  HANDLE m_hMediaWatchThread;
  HANDLE m_hThreadStopEvent;
  HANDLE m_hPreviewEvent;

  // ---- neighbours ----
  CMediaFilePlayer* m_pMediaFilePlayer;
  CDirectDrawPreview* m_pPreview[kPreviewWindows];
  CAudioLevelMeter* m_pLevelMeter[kLevelMeters];
  CEffectFadeInOut* m_pTransformEffect;
  CFFmpegEncoderPro* m_pRecorderEncoder;
  HMODULE m_hMattingLibrary;
  HMODULE m_hKeyingLibrary;
  // The entry points found in them (kept with their library until close).
  NorvaneChromaCutProc m_pfnChromaCut;
  NorvaneVideoKeyingInitProc m_pfnVideoKeyingInit;
  NorvaneVideoKeyingProc m_pfnVideoKeying;
  NorvaneVideoKeyingReleaseProc m_pfnVideoKeyingRelease;

  // ---- preview windows ----
  int m_bPreviewEnabled[kPreviewWindows];
  HWND m_hPreviewWindow[kPreviewWindows];
  FrameSize m_PreviewWindowSize[kPreviewWindows];
  int m_nPreviewX[kPreviewWindows];
  int m_nPreviewY[kPreviewWindows];
  // Per window: its picture (black at construction) and the deinterlace,
  // scale and conversion staging buffers; 16-byte aligned.
  BYTE* m_pPreviewPicture[kPreviewWindows];
  BYTE* m_pPreviewDeinterlace[kPreviewWindows];
  BYTE* m_pPreviewConvert[kPreviewWindows];
  BYTE* m_pPreviewScale[kPreviewWindows];

  // ---- preview thread and level bars (EnginePreview.cpp) ----
  // Meters: media window bars of channels 1 and 2, media picture bars,
  // captured-stream window bars, captured-stream picture bars.
  static constexpr int kMediaWindowMeter = 0;
  static constexpr int kMediaPictureMeter = 2;
  static constexpr int kCapturedWindowMeter = 4;
  static constexpr int kCapturedPictureMeter = 6;
  static constexpr int kMaxPreviewWidth = 3000;
  static constexpr int kMaxPreviewHeight = 2000;
  // [stream: 0 media, 1 captured][channel - 1], under the volume bar lock.
  int m_bMeterInWindow[2][2] = {{0, 0}, {0, 0}};
  int m_bMeterInFrame[2][2] = {{1, 1}, {1, 1}};
  volatile LONG m_lShowSafeMargins = 0;
  // Pixels the scale and conversion buffers of each window hold.
  int m_nPreviewBufferPixels[kPreviewWindows] = {414720, 414720, 414720};
  int SetVolumnShowBarMode(int stream, DWORD dwChannel, DWORD dwMode, HWND hWnd);
  // Shows the 4:2:2 preview-size picture in window k (under its lock).
  void ShowPreviewPicture(int k, const BYTE* picture);
  // The bars of one stream drawn into a 4:2:2 preview-size picture.
  void DrawPictureBars(int stream, BYTE* picture, bool always);

  // ---- overlay, background, transform ----
  int m_bOverlayEnabled;
  BYTE* m_pOverlayFieldBuffer;  // 1,658,880 bytes, aligned
  int m_bCgUpdateField;         // field-update flag
  DWORD m_nCgFieldCounter;
  BYTE* m_pBackgroundPicture;  // one 4:2:2 frame, black until Open loads the picture file
  int m_nTransformEffect;
  int m_nTransformDuration;
  int m_nTransformMode;
  int m_bTransformTriggerPending;
  int m_bPlaybackStatusCheck;  // read by the play-card audio write-to-card body only

  // ---- time bases and the write-card clock ----
  LONGLONG m_rtCardTimeBase[kTimeBases];
  LONGLONG m_rtMediaTimeBase[kTimeBases];
  // Card time of the last frame each render channel queued (the elements
  // 1 to 4 of the time bases), under the render lock.
  LONGLONG m_rtLastQueuedTime[kTimeBases];
  LONGLONG m_rtFrameDuration;
  LONGLONG m_rtWriteCardBase;
  int m_bVideoRebased;
  int m_bAudioRebased;

  // ---- media channels and the write-to-card threads ----
  int m_nRenderTarget;               // the engine's current render target, 0 or 1
  int m_bVideoSwitchPending;         // set by a switch to the next file; cleared by
  int m_bAudioSwitchPending;         // each write thread when it moves to the target
  int m_nCapturedVideoBufferNumber;  // 0 to 8: frames a captured frame is held back
  int m_nCapturedAudioBufferNumber;
  int m_nMediaBufferNumber;  // 8: frames a media frame is held back
  int m_bDelayEnabled;       // the delay line
  // Composition settings: the DVE flags and the captured stream's windows
  // (the media windows are m_rcDve: current source, current destination,
  // next source, next destination, current fitted, next fitted), the
  // fitted-window flag, the mosaic entries in use and the overlay mode.
  int m_bMediaDve;
  int m_bCapturedStreamDve;
  MediaFrameRect m_rcCapturedDveSource;
  MediaFrameRect m_rcCapturedDveDest;
  int m_bWindowRatioAutoAdjust;
  int m_nMosaicCount;
  int m_nOverlayMode;       // 0 to 4
  DWORD m_dwCgOverlayMode;  // CgSetOverlayMode's value [1], read back only
  // Matting and keying settings for the optional libraries.
  int m_bMattingEnabled;
  VideoMattingParam m_MattingParams;
  float m_fKeyingParams[kVideoKeyingParams];
  // The media frame that the video write-to-card thread holds (its picture
  // is what the output shows while no newer media frame is due) and the
  // requests of DisableMediaFilePlayback to the two threads.
  MediaFrame m_HeldMediaFrame;
  volatile LONG m_lBlackenHeldMediaFrame;
  volatile LONG m_lResetMediaLevelState;
  int m_bTsEncoderFeed;  // the transport-stream encoder takes the output
  // The recorder: which pictures and sounds it records, and when it started.
  int m_bRecordInputVideo;
  int m_bRecordOutputVideo;
  int m_bRecordInputAudio;
  int m_bRecordOutputAudio;
  int m_bRecorderCgEnable;  // the recorded output carries the overlay
  LONGLONG m_rtRecordStartTime;
  LONGLONG m_rtVideoRecorderStamp;
  LONGLONG m_rtAudioRecorderStamp;
  // The recorder's mode and settings, its frame-to-file request, snapshot
  // buffer and libraries flag (EngineRecorder.cpp).
  int m_nRecorderMode = 1;
  RecorderSettings m_RecorderSettings{};
  volatile LONG m_lFrameToFileRequest = 0;  // the name is kept under the render lock
  CString m_strFrameToFileName;
  std::unique_ptr<BYTE, RecorderBufferDeleter> m_pSnapshotBuffer{NewSnapshotBuffer()};
  int m_bRecorderLibrariesLoaded = 0;
  // The stamp of the last video frame queued for the recorder.
  LONGLONG m_rtLastRecordedVideoStamp = 0;
  // One application call at a time opens, configures, starts or stops.
  std::mutex m_RecorderControlLock;
  static BYTE* NewSnapshotBuffer();

  // ---- sound ----
  DWORD m_dwCapturedAudioVolume;  // 0 to 255
  DWORD m_dwCapturedSavedVolume;
  DWORD m_dwCapturedChannelMode;  // 0 to 3
  int m_bCapturedAudioMute;
  int m_bCapturedAudioAutoAdjust;
  DWORD m_dwMediaSavedVolume;
  int m_bMediaAudioMute;
  int m_bMediaAudioAutoAdjust;
  int m_nAudioPlaybackMode;              // 0 to 2
  int m_nAudioPlaybackSource;            // mode 2: 1 captured, 2 media
  float m_fMaxAutomaticGain;             // dB
  AudioLevelState m_CapturedLevelState;  // touched by the audio write thread only
  AudioLevelState m_MediaLevelState;
  // Published levels: the outgoing sound's (output level lock) and the
  // captured input's (capture level lock).
  int m_nMediaOutputLevel[2];
  int m_nCapturedOutputLevel[2];
  int m_nCaptureLevel[2];

  // ---- media-file playback control (EngineMedia.cpp) ----
  // The auto-switch, first-frame-pause flags and the DVD index caches of the
  // current (0) and next (1) file, all under the render lock. A switch waits
  // at most m_dwSwitchWaitMs for both write-to-card threads to move to the
  // new render target.
  static constexpr DWORD kSwitchWaitMs = 5000;
  int m_bAutoSwitch = 1;
  int m_bFirstFramePause = 0;
  int32_t m_nDvdAudioIndex[2] = {0, 0};
  int32_t m_nDvdSubPictureIndex[2] = {0, 0};
  DWORD m_dwSwitchWaitMs = kSwitchWaitMs;
  // Next field time of channel 0 to the player as start reference; the
  // play-start card time := it, the media position base := 0.
  void ReanchorMediaPlayback();
  // Play-start card time and media position base, under the render lock.
  void SetMediaTimeBase(LONGLONG rtCardTime, LONGLONG rtPositionBase);
  // The start of the next file at a switch: t (from the next field time),
  // unless the current file no longer runs and still has frames queued that
  // are yet to be shown or played; then the slot after the last of them.
  LONGLONG NextFileStartTime(LONGLONG nextField, LONGLONG t);
  // The switch to the next file; its failure lines name the caller
  // ("MediaSwitch", or "SwitchToNextFile" for the media watch thread's own).
  int SwitchToNextFileFor(const char* caller);
  // Polls both switch-pending flags every millisecond until they are clear.
  // The switch is made when this is called, so it gives 1 either way: with a
  // log line when the engine closes or the wait bound runs out first.
  int WaitForSwitchTaken(const char* caller);

  // ---- mosaic, DVE rectangles, audio ----
  int m_nMosaic[kMosaicEntries][6];
  MediaFrameRect m_rcDve[kDveRectangles];
  // The windows of the file a switch made current, by the render target its
  // pictures come from: DVE source, DVE destination and fitted window. The
  // switch sets them when the file becomes current; the video write-to-card
  // thread makes them the current windows with the file's first picture,
  // whenever it comes, so a next file opened in between has no part in them.
  MediaFrameRect m_rcSwitchedDve[2][3];
  float m_fAudioLevelReference;

  // ---- frame counts ----
  int m_nCapturedStreamVideoFrames;
  int m_nCapturedStreamAudioFrames;
  int m_nDelayVideoFrames;  // delay-line pool sizes
  int m_nDelayAudioFrames;
  int m_nVideoDelay;  // delay in frames
  int m_nAudioDelay;
  // Capture passes under way that saw the delay line on (render lock): the
  // delay-line frames are freed only when none is left.
  int m_nDelayLinePasses;
  int m_nRenderVideoFrames;
  int m_nRenderAudioFrames;
  int m_nOverlayFrames;
  int m_nRecorderFrames;
  int m_nLeadFrames;

  // ---- pools: a free and a ready queue each ----
  CKvQueue<MediaFrame> m_qCapturedVideoFree, m_qCapturedVideoReady;
  CKvQueue<MediaFrame> m_qCapturedAudioFree, m_qCapturedAudioReady;
  CKvQueue<MediaFrame> m_qDelayVideoFree, m_qDelayVideoReady;
  CKvQueue<MediaFrame> m_qDelayAudioFree, m_qDelayAudioReady;
  CKvQueue<MediaFrame> m_qAuxVideoFree, m_qAuxVideoReady;
  CKvQueue<MediaFrame> m_qAuxAudioFree, m_qAuxAudioReady;
  CKvQueue<MediaFrame> m_qRender0VideoFree, m_qRender0VideoReady;
  CKvQueue<MediaFrame> m_qRender1VideoFree, m_qRender1VideoReady;
  CKvQueue<MediaFrame> m_qRender0AudioFree, m_qRender0AudioReady;
  CKvQueue<MediaFrame> m_qRender1AudioFree, m_qRender1AudioReady;
  CKvQueue<MediaFrame> m_qOverlayFree, m_qOverlayReady;
  CKvQueue<MediaFrame> m_qRecorderVideoFree, m_qRecorderVideoReady;
  CKvQueue<MediaFrame> m_qRecorderAudioFree, m_qRecorderAudioReady;

  // ---- locks ----
  CRITICAL_SECTION m_csRender;
  CRITICAL_SECTION m_csWriteCardTime;
  CRITICAL_SECTION m_csOverlayUpdate;
  CRITICAL_SECTION m_csMediaSwitch;
  CRITICAL_SECTION m_csCard;
  CRITICAL_SECTION m_csPreviewWindow[kPreviewWindows];
  CRITICAL_SECTION m_csPreviewCopy;
  CRITICAL_SECTION m_csCaptureCopy;
  CRITICAL_SECTION m_csPreviewPicture;
  CRITICAL_SECTION m_csOutputLevel;
  CRITICAL_SECTION m_csCaptureLevel;
  CRITICAL_SECTION m_csVolumeBar;

 protected:
  // The steps of Open that both engine forms share, each its own step of
  // the card-model open (see CQm4400ruzplayMainFunc::Open).
  // Video mode and the input, output and preview sizes.
  void ReadVideoStandard();
  // The first and third DVE rectangles empty, the others the whole output.
  void ResetDveRectangles();
  // The overlay mapping of the card: created by an owner (0 when it exists
  // already), opened by a client; then mapped.
  int OpenOverlayMapping();
  // Preview objects 0 .. count-1 for the preview size; a failure releases
  // that object and does not fail.
  void CreatePreviews(int count);
  int AllocateCapturedStreamPools();
  int AllocateAuxiliaryPools(DWORD videoBytes);
  int AllocateRenderPools();
  int AllocateRecorderPools();
  int CreateTransformEffect();
  int CreateStopEvent();
  int AllocateOverlayPool();
  int CreateOwnerOverlayEvents();
  // The preview event; the overlay-enabled flag := 1.
  int CreatePreviewEvent();
  // The player, then InitMediaFilePlayer.
  int CreateMediaFilePlayer();
  // Modes 0 and 2: the client's handles of the two overlay events (a missing
  // event leaves the handle empty).
  void OpenClientOverlayEvents();
  // Allocates frames buffers of bufferBytes into the free queue, each
  // described as a frame of frameLength bytes over the whole output picture.
  int AllocatePool(CKvQueue<MediaFrame>& freeQueue, int frames, DWORD bufferBytes, DWORD frameLength, PoolFill fill);
  // Takes every frame off the queue and releases its buffer.
  static void FreeQueueFrames(CKvQueue<MediaFrame>& queue);
  // Sets the capacity of a free and a ready queue.
  static int SetPoolCapacity(CKvQueue<MediaFrame>& freeQueue, CKvQueue<MediaFrame>& readyQueue, int frames);

  // The steps of Close that both engine forms share (and RaiseClosingFlag).
  // Waits for the given threads all together, in rounds of 1,000 ms until
  // they have ended; closes and clears their handles. Null handles are skipped.
  static void JoinThreads(HANDLE* const* threads, int count);
  // CMediaFilePlayer::Stop, CloseMediaFilePlayer, delete the player.
  void CloseMediaPlayerObject();
  void ReleaseRecorderEncoder();
  void DeleteTransformEffect();
  void CloseOwnerEvents();
  // Every pool of this layer.
  void FreePlayCardPools();
  // The last close in the process: the client's overlay events, the view and
  // the mapping; 0 when unmapping or closing the mapping fails.
  int CloseClientSideAndMapping(int lastInProcess);
  void FreeOutsideLibraries();
  static void CloseHandleOnce(HANDLE* handle);

  // Starts a thread on this engine with the given entry; null when it
  // cannot be started.
  HANDLE StartEngineThread(LPTHREAD_START_ROUTINE entry);
  // The thread entries: the layer's own bodies (called without the virtual
  // dispatch, as the play-card open starts them) and the virtual ones.
  static DWORD PlayVideoWriteEntry(LPVOID self);
  static DWORD PlayAudioWriteEntry(LPVOID self);
  static DWORD PlayVideoCaptureEntry(LPVOID self);
  static DWORD PlayAudioCaptureEntry(LPVOID self);
  static DWORD VideoWriteCardThreadProc(LPVOID self);
  static DWORD AudioWriteCardThreadProc(LPVOID self);
  static DWORD VideoCaptureThreadProc(LPVOID self);
  static DWORD AudioCaptureThreadProc(LPVOID self);
  static DWORD PreviewEntry(LPVOID self);
  static DWORD CgUpdateEntry(LPVOID self);
  static DWORD MediaWatchEntry(LPVOID self);
  // The overlay picture's width and height when W x H fits the mapping.
  bool OverlayPicture(int* width, int* height) const;
  // The overlay buffer now (the mapping view or the caller's, SetCgBuffer).
  BYTE* OverlayBuffer() const;
  // A loop that ends when the stop event is set, testing it without waiting
  // after each sleep of the given length.
  int RunUntilStopped(DWORD sleepMs);

 public:
  // The captured-picture copy for the preview: preview picture 1 (capture
  // copy lock).
  BYTE* CapturedPictureCopy() const {
    return m_pPreviewPicture[1];
  }
  // A capture pass's hold on the delay line: with the delay line on and a
  // delay above 0, *delay := that delay and the pass holds the delay line
  // until ReleaseDelayLine; else 0 (render lock inside).
  int HoldDelayLine(bool video, int* delay);
  void ReleaseDelayLine();
  // The video source, read under the render lock.
  int CurrentVideoSource();
  // *field := value under the render lock; 1.
  int StoreUnderRenderLock(int* field, int value);
  // Whether media-file playback is on now (read under the render lock).
  bool MediaPlaybackOn();

 protected:
  // Every frame of a ready queue onto a free queue, without waiting.
  static void MoveAllFrames(CKvQueue<MediaFrame>& from, CKvQueue<MediaFrame>& to);
};
