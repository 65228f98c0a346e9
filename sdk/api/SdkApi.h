// The per-card dispatch classes: the only way from the exported functions into
// a card. Each layer parallels the engine's and board support's layers.
#pragma once

#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "sdk/api/ApiRecords.h"
#include "sdk/api/DispatchLock.h"

// Names are enough here because the header only stores and passes pointers. The constructors
// convert derived pointers to base pointers, so SdkApi.cpp includes the full definitions, and so
// must a file that calls through these pointers.
class CCardMainFunc;
class CIoCardMainFunc;
class CPlayCardMainFunc;
class CQm4400ruzplayMainFunc;
class CBoardSupport;
class CIoCardBoardSupport;
class CQm4400ruzioBoardSupport;
class CQm4400ruzplayBoardSupport;

// Root of four layers, each adding virtual operations and a more derived view of the same engine
// and board support objects. A call through a base pointer runs the most derived override, as with
// GetSerialNumber in CPlayCardSdkApi. The order of the virtual functions fixes the vtable, so
// after inserting, moving or removing one, the files that include this header must be rebuilt
// together.
class CSdkApi {
 public:
  // Stores both pointers without a null test and takes no ownership: the destructor leaves the two
  // objects alone, so they must outlive the last operation on this one.
  CSdkApi(CCardMainFunc* mainFunc, CBoardSupport* boardSupport);
  // Virtual so that deleting through a CSdkApi pointer also runs the derived destructor, which
  // deletes m_csClock.
  virtual ~CSdkApi();
  // A critical section may not be copied, and a copied object would delete the same locks a second
  // time.
  CSdkApi(const CSdkApi&) = delete;
  CSdkApi& operator=(const CSdkApi&) = delete;

  // BEGIN dispatch operations of CSdkApi
  virtual int RestoreDefault();
  virtual int RegisterInterruptEvent(CString name, HANDLE* event);
  virtual int UnregisterInterruptEventByHandle(HANDLE event);
  virtual int UnregisterInterruptEvent(CString name);
  virtual int EventExists(CString strName);
  // Sits in the base layer although the event is made by InitialEndOfFilePlaybackEvent, two layers
  // up. The handle may be closed once only, here or through the exported CloseHandle, and after
  // the last wait on it has returned.
  virtual int CloseEndOfFilePlaybackEvent(HANDLE event);
  virtual HANDLE GetInterruptEvent(CString strName);
  virtual HANDLE CreateInterruptEvent(CString strName);
  virtual int CloseInterruptEvent(HANDLE event);
  virtual int ReservedA();
  virtual int GetCardTypeNumber(DWORD* boardId);
  virtual int GetReservedValue(DWORD* value);
  virtual int GetBoardDeviceId(DWORD* pdwDeviceId);
  // Hands out a raw address, as CgGetBufferAddress does. A lock taken inside the call cannot cover
  // later reads and writes through that address, so the caller has to order those itself.
  virtual int GetFpgaRegisterBase(void** memory);
  virtual int CgGetBufferAddress(void** address);
  virtual int FastCopyMmx(void* pDst, const void* pSrc, DWORD dwCount);
  virtual int FastFillMmx(void* pDst, DWORD dwValue, DWORD dwCount);
  virtual int FastCopySse2(void* pDst, const void* pSrc, DWORD dwCount);
  virtual int WaitForFieldToggle(DWORD* status);
  virtual int VerifyUserData(DWORD address, DWORD length, const BYTE* data);
  virtual int SetUserData(DWORD address, DWORD value);
  virtual int GetVideoMode(DWORD* mode);
  virtual int SetVideoMode(DWORD mode);
  virtual int GetSyncSource(DWORD* source);
  virtual int SetSyncSource(DWORD source);
  virtual int GetVideoInputStatus(DWORD code, DWORD* status);
  virtual int GetVideoSource(int index, DWORD* code);
  virtual int SetBoardVideoSource(int index, DWORD code);
  // Takes a type as well as an index, while SetVideoOutputStandard takes the index alone, so the
  // two are not a plain get and set pair. The audio output calls have the same shape.
  virtual int GetVideoOutputSetting(int index, int type, DWORD* code);
  virtual int SetVideoOutputStandard(int index, DWORD code);
  virtual int SetVideoBlackLevel(DWORD dwChannel, DWORD dwValue);
  virtual int GetVideoBlackLevel(DWORD dwChannel, DWORD* pdwValue);
  virtual int GetVideoInputLockMode(int channel, DWORD* mode);
  virtual int SetVideoInputLockMode(int channel, DWORD mode);
  virtual int GetAudioSource(int index, DWORD* code);
  virtual int SetAudioSource(int index, DWORD code);
  virtual int GetAudioOutputSetting(int index, int type, DWORD* code);
  virtual int SetAudioOutputStandard(int index, DWORD code);
  virtual int GetCardParameter61(DWORD* value);
  virtual int SetCardParameter61(DWORD value);
  virtual int GetCardParameter62(DWORD* value);
  virtual int SetCardParameter62(DWORD value);
  virtual int SetFpgaRegister40(DWORD value);
  virtual int GetCardParameter63(DWORD* value);
  virtual int SetCardParameter63(DWORD value);
  virtual int GetCardParameter64(DWORD* value);
  virtual int SetCardParameter64(DWORD value);
  virtual int GetCardParameter65(DWORD* flag);
  virtual int SetCardParameter65(DWORD flag);
  virtual int GetVideoInputContrast(int channel, DWORD* value);
  virtual int SetVideoInputContrast(int channel, DWORD value);
  virtual int GetVideoInputBrightness(int channel, DWORD* value);
  virtual int SetVideoInputBrightness(int channel, DWORD value);
  virtual int GetVideoInputHue(int channel, DWORD* value);
  virtual int SetVideoInputHue(int channel, DWORD value);
  virtual int GetVideoInputSubSaturation(int channel, int selector, DWORD* value);
  virtual int GetVideoInputSaturation(int channel, DWORD* value);
  virtual int SetVideoInputSubSaturation(int channel, int selector, DWORD value);
  virtual int SetVideoInputSaturation(int channel, DWORD value);
  virtual int GetFrameBufferPixel(int x, int line, DWORD* value);
  virtual int SetFrameBufferPixel(int x, int line, DWORD value);
  // No count travels with dst, so the buffer must have room for a complete line of 32-bit values.
  // The segment form takes an explicit count instead, and the column calls are split in the same
  // way.
  virtual int GetFrameBufferLine(int line, DWORD* dst);
  virtual int SetFrameBufferLine(int line, const DWORD* src);
  virtual int GetFrameBufferLineSegment(int x, int line, int count, DWORD* dst);
  virtual int SetFrameBufferLineSegment(int x, int line, int count, const DWORD* src);
  virtual int GetFrameBufferColumn(int x, DWORD* dst);
  virtual int SetFrameBufferColumn(int x, const DWORD* src);
  virtual int GetFrameBufferColumnSegment(int x, int line, int count, DWORD* dst);
  virtual int SetFrameBufferColumnSegment(int x, int line, int count, const DWORD* src);
  virtual int ReadFrameBuffer(DWORD* dst, int n);
  virtual int WriteFrameBuffer(const DWORD* src, int n);
  virtual int ClearCardFrameBuffers();
  virtual int CgGetRectangle(int x, int y, int width, int height, DWORD* dst);
  virtual int CgSetRectangle(int x, int y, int width, int height, const DWORD* src);
  virtual int CgSetRectangle2(int x, int y, int width, int height, const DWORD* src);
  virtual int PulseBoardControl();
  virtual int SetBoardControl(DWORD value);
  virtual int ReadSecondaryFrame(DWORD* dst);
  virtual int RgbToYcbcr(DWORD dwR, DWORD dwG, DWORD dwB, BYTE* pY, BYTE* pCb, BYTE* pCr);
  // UYVY stores two pixels in four bytes, so the output needs half a DWORD per pixel: a 720 x 576
  // picture fills 829,440 bytes, or 207,360 DWORDs.
  virtual int RgbBufferToUyvy(const DWORD* pSrc, DWORD* pDst, DWORD dwWidth, DWORD dwHeight);
  virtual int SetAudioRoute(int index, int on);
  virtual int TestFpgaRegisters();
  virtual int CheckChips();
  virtual int TestNvram();
  virtual int TestSdram();
  virtual int FpgaConfigBegin();
  virtual int FpgaConfigEnd();
  // The image forms take a writable BYTE pointer and a length, even for programming and verifying,
  // so a constant image needs a writable copy. The file forms take a path by value instead.
  virtual int FpgaConfigReadImage(BYTE* buffer, DWORD length);
  virtual int FpgaConfigReadFile(CString path);
  virtual int FpgaConfigProgramImage(BYTE* buffer, DWORD length);
  virtual int FpgaConfigProgramFile(CString path);
  virtual int FpgaConfigVerifyImage(BYTE* buffer, DWORD length);
  virtual int FpgaConfigVerifyFile(CString path);
  virtual int FpgaConfigProgramAndVerifyImage(BYTE* buffer, DWORD length);
  virtual int FpgaConfigProgramAndVerifyFile(CString path);
  virtual int FpgaConfigGetProgress(DWORD* state, DWORD* percent);
  virtual int FpgaConfigReconfigure();
  virtual int PollInterruptWithInit();
  virtual int SetAudioRouteDefault(DWORD value, int store);
  virtual int GetVideoRelayMode(int channel, DWORD* state);
  virtual int SetVideoRelayMode(int channel, DWORD state);
  virtual int GetAudioRelayMode(int channel, DWORD* state);
  virtual int SetAudioRelayMode(int channel, DWORD state);
  virtual int GetSerialNumber(DWORD* serialNumber);
  // The record carries data both ways: the caller fills the command, register and value, and the
  // command writes what it read back to dwResult. It must therefore be writable and stay valid for
  // the whole call.
  virtual int Test(TestCommand* command);
  virtual int FpgaConfigRestart();
  virtual int GetBoardVersion(DWORD* version);
  virtual int SetBoardVersion(DWORD version);
  virtual int GetFPGAVersion(DWORD* version);
  virtual int GetDriverVersion(DWORD* version);
  virtual int SetProductionInfo(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e);
  // The five outputs correspond by position to the five values of SetProductionInfo. All share one
  // type, so the compiler does not notice two swapped arguments.
  virtual int GetProductionInfo(DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e);
  virtual int GetFpgaStatus(DWORD* value);
  virtual int SetWriteFlag(int flag);
  virtual int SetWriteLogFileName(CString name);
  // END dispatch operations of CSdkApi

  CCardMainFunc* m_pMainFunc;
  // Borrowed like m_pMainFunc. The derived layers keep further pointers to this same object, so
  // replacing one alone would leave the layers working on different boards.
  CBoardSupport* m_pBoardSupport;
  // The first lock initialized and the last one deleted. A critical section can be entered again
  // by the thread that holds it, provided each entry is matched by a leave.
  CRITICAL_SECTION m_csApi;
  CRITICAL_SECTION m_csReserved;
  // Initialized last of this class's three locks and deleted first. Where a thread needs more than
  // one lock, all threads must take them in the same order, or two of them can block each other
  // for good.
  CRITICAL_SECTION m_csCg;
};

// Adds the capture and playback channel operations and the clock calls. Channels are plain DWORD
// numbers, and frames and samples move through buffers the caller supplies.
class CIoCardSdkApi : public CSdkApi {
 public:
  // Passes the same two pointers to CSdkApi and stores them again under this layer's types, which
  // saves a downcast on each use.
  CIoCardSdkApi(CIoCardMainFunc* mainFunc, CIoCardBoardSupport* boardSupport);
  ~CIoCardSdkApi() override;

  // BEGIN dispatch operations of CIoCardSdkApi
  virtual int EnableAudioCaptureChannel(DWORD dwChannel);
  virtual int DisableAudioCaptureChannel(DWORD dwChannel);
  virtual int EnableVideoCaptureChannel(DWORD dwChannel);
  virtual int DisableVideoCaptureChannel(DWORD dwChannel);
  virtual int SetBoardFeatureOn();
  virtual int SetBoardFeatureOff();
  virtual int ResetAudioPlaybackChannel(DWORD dwChannel);
  virtual int ResetVideoPlaybackChannel(DWORD dwChannel);
  virtual int GetAudioCaptureStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int GetAudioPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int SetVideoCaptureConvertMode(DWORD dwChannel, DWORD dwMode);
  virtual int SetVideoPlaybackConvertMode(DWORD dwChannel, DWORD dwMode);
  virtual int GetVideoCaptureStatus(DWORD dwChannel, DWORD* pdwStatus);
  virtual int GetVideoPlaybackStatus(DWORD dwChannel, DWORD* pdwStatus);
  // No buffer size is passed, so pFrame must have room for a whole frame in the channel's current
  // format; too small a buffer cannot be detected from the arguments.
  virtual int VideoCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pFrame);
  // Reports a 32-bit value where the call above reports a 64-bit time, so the two cannot be
  // exchanged without changing the variable that receives it.
  virtual int VideoCaptureReadOneFrameNoLock(DWORD dwChannel, DWORD* pdwInfo, BYTE* pFrame);
  virtual int VideoPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pFrame);
  // Takes a 32-bit frame number in place of the 64-bit time of VideoPlaybackWriteOneFrame. An
  // integer converts to either type silently, so passing a time here would compile and lose its
  // upper half.
  virtual int VideoPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pFrame);
  virtual int AudioCaptureReadOneFrame(DWORD dwChannel, LONGLONG* prtTime, BYTE* pSamples);
  virtual int AudioCaptureReadOneFrameAlt(DWORD dwChannel, DWORD* pdwInfo, BYTE* pSamples);
  virtual int AudioPlaybackWriteOneFrame(DWORD dwChannel, LONGLONG rtTime, BYTE* pSamples);
  virtual int AudioPlaybackWriteOneFrameNoTime(DWORD dwChannel, DWORD dwFrameNumber, BYTE* pSamples);
  virtual int GetNextFieldTime(DWORD dwChannel, LONGLONG* prtTime);
  // DirectShow counts time in 100-ns units, 10,000,000 to the second, which is why the result is
  // 64 bits wide: an unsigned 32-bit value would wrap after about 429 seconds.
  virtual int GetDirectShowTimer(LONGLONG* time);
  virtual int GetCardTime(DWORD* value);
  virtual int GetReservedFlag(DWORD* value);
  // END dispatch operations of CIoCardSdkApi

  CIoCardMainFunc* m_pIoCardMainFunc;
  CIoCardBoardSupport* m_pIoCardBoardSupport;
  // Initialized after the three base locks exist and deleted before them, so it is usable only
  // while the CIoCardSdkApi part of the object is alive.
  CRITICAL_SECTION m_csClock;
};

// Adds file playback, the renderer buffers, the recorder, the overlay, the preview windows and the
// captured stream. It declares no destructor because it adds only two borrowed pointers and no
// lock.
class CPlayCardSdkApi : public CIoCardSdkApi {
 public:
  // The board support parameter is a CQm4400ruzioBoardSupport, which has to derive from
  // CIoCardBoardSupport for the call to the base constructor to compile.
  CPlayCardSdkApi(CPlayCardMainFunc* mainFunc, CQm4400ruzioBoardSupport* boardSupport);

  // BEGIN dispatch operations of CPlayCardSdkApi
  // Takes the API lock, where the base body takes none.
  int GetSerialNumber(DWORD* serialNumber) override;
  // Gives the application an auto-reset event through phEvent, and the application then has to
  // close it. The event outlives CloseCard, so closing the card does not release the handle.
  virtual int InitialEndOfFilePlaybackEvent(CString strName, HANDLE* phEvent);
  virtual int Lock();
  virtual int Unlock();
  virtual int EnableMediaFilePlayback();
  virtual int DisableMediaFilePlayback();
  virtual int GetAnalyzedMediaFileInformation(CString strFileName, DWORD dwOption, MediaFileRecord* pRecord);
  virtual int MediaNextOpen(CString strFileName);
  // Time codes arrive here unpacked, one field per unit, while the exported functions carry them
  // in one 32-bit word: 01:02:03:04 is 0x01020304 there and the fields 1, 2, 3 and 4 here.
  virtual int MediaNextSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  virtual int MediaNextPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  virtual int MediaNextSetRate(double dRate);
  // With the automatic switch on, the end-of-file event is set after the switch, so a thread woken
  // by it finds the next clip already current.
  virtual int MediaEnableAutoSwitch();
  virtual int MediaDisableAutoSwitch();
  // Also resets the end-of-file event: a clip end that no thread has waited for yet is lost when
  // the switch comes before the wait.
  virtual int MediaSwitch();
  virtual int MediaPlay();
  virtual int MediaPause();
  virtual int MediaStop();
  virtual int MediaEnableFirstFramePause();
  virtual int MediaDisableFirstFramePause();
  virtual int MediaGetStatus(DWORD* pdwStatus);
  virtual int MediaNextGetStatus(DWORD* pdwStatus);
  virtual int MediaSeek(MediaTimeCode tcStart, MediaTimeCode tcStop);
  virtual int MediaPeek(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop);
  virtual int MediaSetRate(double dRate);
  virtual int MediaEnablePlaybackDve();
  virtual int MediaDisablePlaybackDve();
  virtual int MediaEnableWindowRatioAutoAdjust();
  virtual int MediaDisableWindowRatioAutoAdjust();
  virtual int MediaSetBackgroundPicture(const BYTE* pPicture);
  // The window is a position and a size, not the left, top, right and bottom of MediaFrameRect:
  // dwX 100 with dwWidth 200 reaches to 300. The values are unsigned, so a negative position
  // cannot be expressed.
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
  // The frame rate in the public record is an integer quotient: a frame duration of 400,000 gives
  // 25, and 333,667 gives 29 rather than 29.97. Use the duration where the exact rate matters.
  virtual int MediaGetFileInformation(MediaFileRecord* pRecord);
  virtual int MediaNextGetFileInformation(MediaFileRecord* pRecord);
  virtual int MediaSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  virtual int MediaNextSetMosaicRectangles(const DWORD* pEntries, DWORD dwCount);
  virtual int MediaSetVolumnShowBarMode(DWORD dwChannel, DWORD dwMode, HWND hWnd);
  virtual int MediaNextSetDemultiplexerNumber(DWORD dwNumber);
  virtual int MediaSetDVDSubEnable(DWORD dwFlag);
  virtual int MediaGetAudioPlaybackVolumn(DWORD* pdwLeft, DWORD* pdwRight);
  // First half of a two-step cycle: this call fills in a descriptor that points to a pool buffer,
  // the caller writes the picture there, and Render0RenderOneVideoFrame takes the descriptor back.
  // The caller must not free the buffer.
  virtual int Render0GetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int Render1GetVideoFrameBuffer(MediaFrame* pFrame);
  // Passing by value copies the descriptor but not the picture, so the callee's pBuffer still
  // points to the memory the caller filled.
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
  virtual int RecorderOpen(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  // pSettings is untyped, so the compiler cannot check that it points to the 28-byte
  // RecorderSettings. Limits depend on the mode and output size: in file mode 20,000 kbit/s is in
  // range from 720 output lines up, but not below, where 15,000 is the most.
  virtual int RecorderConfig(DWORD dwType, DWORD dwChannel, const void* pSettings, DWORD dwValue1, DWORD dwValue2);
  virtual int RecorderStart(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  virtual int RecorderStop(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName);
  virtual int ReservedH(DWORD dwA, DWORD dwB, DWORD dwC, DWORD dwD);
  virtual int ReservedI(DWORD dwA, DWORD dwB, DWORD dwC, DWORD dwD);
  virtual int RecorderGetCurrentFileLength(DWORD dwType, DWORD dwChannel, MediaTimeCode* ptcLength, DWORD dwValue,
                                           const wchar_t* pszFileName);
  virtual int RecorderCgEnable(DWORD dwFlag);
  virtual int RecorderPlaybackFrameToFile(CString strFileName);
  // Here the caller owns the buffer, unlike in the renderer cycle: FeedRecorderAudio sets pBuffer
  // and ulLength and passes the same length as dwBytes. The path must stay free of the dispatch
  // lock, or a stop waiting for the push sources could block the very calls those sources need to
  // finish.
  virtual int RecorderGetOneAudioFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwBytes);
  // FeedRecorderVideo asks for 720 x 576 x 2 = 829,440 bytes in a 16-byte-aligned buffer and goes
  // through a scratch picture when its target is smaller or not aligned.
  virtual int RecorderGetOneVideoFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwValue);
  virtual int EnableCgOverlay();
  virtual int DisableCgOverlay();
  virtual int CgSetOverlayMode(DWORD dwMode);
  virtual int CgGetOverlayMode(DWORD* pdwMode);
  virtual int CgClearScreen();
  virtual int CgUpdateOneFrame();
  virtual int CgUpdateOneField();
  virtual int EnableCGUpdateField();
  virtual int DisableCGUpdateField();
  virtual int EnableVideoPreviewWindow(DWORD dwIndex);
  virtual int DisableVideoPreviewWindow(DWORD dwIndex);
  virtual int VideoPreviewWindowSet(DWORD dwIndex, HWND hWnd, DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int EnableShowSafeMargins();
  virtual int DisableShowSafeMargins();
  virtual int EnableCapturedStreamPlayback();
  virtual int DisableCapturedStreamPlayback();
  virtual int CapturedStreamEnablePlaybackDve();
  virtual int CapturedStreamDisablePlaybackDve();
  virtual int CapturedStreamSetDveDestWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int CapturedStreamSetDveSourceWindow(DWORD dwX, DWORD dwY, DWORD dwWidth, DWORD dwHeight);
  virtual int CapturedStreamEnableDelay();
  virtual int CapturedStreamDisableDelay();
  virtual int CapturedStreamSetDelayTime(DWORD dwSeconds, DWORD dwFrames);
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
  // Expects a VideoMattingParam, 96 bytes on a 64-bit build: 64 for the first 16 values, 16 for
  // two pointers and 16 for the last four values. The text behind the pointers must outlive the
  // call, because only the pointers are kept.
  virtual int CapturedStreamSetVideoMattingParam(const void* pParams);
  virtual int CapturedStreamEnableVideoMatting();
  virtual int CapturedStreamDisableVideoMatting();
  virtual int SetVideoKeyingParam(const float* pParams);
  virtual int CaptureStreamGetAudioVolumn(DWORD* pdwLeft, DWORD* pdwRight);
  virtual int SetVideoOverlayMode(DWORD dwMode);
  virtual int SwitchVideoSource(CString strDeviceName, DWORD dwSource);
  // Has a name of its own beside SetBoardVideoSource of the base. A derived function with the same
  // name and other parameters would hide the base one from calls made through this class.
  virtual int SetVideoSource(DWORD dwSource);
  virtual int SelectOutputSize(DWORD dwSize);
  virtual int SetAudioPlayBackMode(DWORD dwMode, DWORD dwSource);
  virtual int VideoStreamSetTransformEffect(DWORD dwEffect);
  virtual int VideoStreamSetTransformMode(DWORD dwMode);
  virtual int VideoStreamSetTransformEffectDuration(DWORD dwDuration);
  virtual int VideoStreamTriggerTransform();
  virtual int ShowVideoSourceProperties();
  virtual int EnablePlaybackStatusCheck();
  virtual int DisablePlaybackStatusCheck();
  // END dispatch operations of CPlayCardSdkApi

  CPlayCardMainFunc* m_pPlayCardMainFunc;
  CQm4400ruzioBoardSupport* m_pPlayCardBoardSupport;
};

// The most derived layer, adding transport-stream capture and playback, the ASI renderer buffers
// and the UDP calls. Several blocks pass as void pointers, so their size and layout rest on the
// records in Qm4400ruzplayTypes.h.
class CQm4400ruzplaySdkApi : public CPlayCardSdkApi {
 public:
  CQm4400ruzplaySdkApi(CQm4400ruzplayMainFunc* mainFunc, CQm4400ruzplayBoardSupport* boardSupport);

  // BEGIN dispatch operations of CQm4400ruzplaySdkApi
  virtual int TsCaptureEnable(DWORD dwChannel);
  virtual int TsCaptureDisable(DWORD dwChannel);
  // The count is unsigned, while the feed for the outside filters uses int, so TsFeedFillCount
  // caps it at INT_MAX to keep a large count from turning negative.
  virtual int TsCaptureGetFillBufferNum(DWORD* pdwCount);
  // dwCount is in packets, not bytes, so pBuffer needs that many times the packet length: 7
  // packets of 188 bytes take 1,316. TsFeedRead takes a result of 1 to mean that all the requested
  // packets were read.
  virtual int TsCaptureReadPacketsFromBuffer(BYTE* pBuffer, DWORD dwCount);
  // pInformation needs room for a whole ProgramInformation, however few programs there are: 132
  // bytes, 60 entries of 288 and 4 more make 17,416.
  virtual int TsCaptureGetProgramInformation(void* pInformation, DWORD* pdwState);
  // The list starts with its own 16-bit count, which must equal dwCount, followed by 6 bytes per
  // entry: 3 entries take 2 + 18 = 20 bytes, and the maximum of 362 takes 2,174.
  virtual int TsCaptureSetFilteredProgram(DWORD dwCount, const void* pProgramList);
  virtual int TsPlaybackEnable(DWORD dwChannel);
  virtual int TsPlaybackDisable(DWORD dwChannel);
  // Reads a TsEncoderConfig during the call and keeps none of it, so the name strings may be freed
  // afterwards. Video and audio together must stay below 9,000 kbit/s: with 224 for audio, 8,775
  // is the highest video rate that fits.
  virtual int TsPlaybackEncoderConfig(const void* pSettings, DWORD dwChannel);
  virtual int RenderAsiCaptureGetVideoFrameBuffer(MediaFrame* pFrame);
  virtual int RenderAsiCaptureRenderOneVideoFrame(MediaFrame frame);
  virtual int RenderAsiCaptureGetAudioFrameBuffer(MediaFrame* pFrame);
  virtual int RenderAsiCaptureRenderOneAudioFrame(MediaFrame frame);
  virtual int TsSelectProgram(DWORD dwServiceId);
  virtual int TsPlaybackSwitchStreamMonitor(DWORD dwSwitch, DWORD dwChannel);
  virtual int RecorderGetTsTransformStatus(DWORD dwType, DWORD dwServiceId, const wchar_t* pszFileName,
                                           DWORD* pdwStatus);
  virtual int TsSetBoardPacketLengh(DWORD dwOption);
  virtual int TsGetBoardPacketLengh(DWORD* pdwOption);
  // pBlock must hold a complete NitTable: 132 + 128 x 16,348 = 2,092,676 bytes, better placed on
  // the heap than on a thread's stack. Network id 0xFFFF with version 0xFF means that no table is
  // known yet.
  virtual int GetTransportInformation(void* pBlock, DWORD* pdwState);
  virtual int RecorderStartWriteTsFile(const wchar_t* pszFileName);
  virtual int RecorderStopWriteTsFile();
  virtual int UdpReceiveStop();
  virtual int UdpReceiveRun();
  // Takes the record by value, so the callee works on its own copy. SetSendParameter uses the same
  // type, so the compiler cannot tell receive settings from send settings.
  virtual int SetReceiveParameter(IpParameters params);
  virtual int TsSetInputSource(DWORD dwSource);
  virtual int UdpSendStop();
  virtual int UdpSendRun();
  virtual int SetSendParameter(IpParameters params);
  // END dispatch operations of CQm4400ruzplaySdkApi

  CQm4400ruzplayMainFunc* m_pQmMainFunc;
  // Refers to the same object as the board support pointers of the three base layers, here under
  // its most derived type.
  CQm4400ruzplayBoardSupport* m_pQmBoardSupport;
};
