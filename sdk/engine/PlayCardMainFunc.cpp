/*
 * Sets up and tears down the play-card engine: frame pools, the shared overlay picture, events,
 * threads, previews and the media player. The constructor makes the locks, preview objects and
 * work pictures; Open adds what depends on the open mode and the video standard. Modes 0 and 1
 * create the overlay mapping and run the threads, while mode 2 only attaches to a mapping that
 * exists. A pool frame is a VirtualAlloc block whose pointer sits in a free or a ready queue, so
 * emptying both queues is how its memory is found again. Close therefore sets the stop event and
 * joins the threads before it releases anything they share.
 */
#include "sdk/engine/PlayCardMainFunc.h"

#include <cstring>
#include <new>

#include "platform/win/Library.h"
#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/AudioLevelMeter.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/core/FastMemory.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/EffectFadeInOut.h"
#include "sdk/imaging/preview/DirectDrawPreview.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/ts/FFmpegEncoderPro.h"

namespace {

// 16-byte aligned (the imaging blocks are 32-byte aligned), optionally
// filled with black 4:2:2.
BYTE* NewAligned(DWORD bytes, bool black) {
  // The fill counts 32-bit words, hence bytes / 4. A failed allocation skips the fill and comes
  // back as null.
  BYTE* p = static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(bytes)));
  if (p && black) CFastMemory().FillSse2(p, CPlayCardMainFunc::kPoolPattern, bytes / 4);
  return p;
}

// Takes the pointer by reference so that the member is null afterwards and no stale address stays
// behind.
void FreeAligned(BYTE*& p) {
  AlignedFree(p);
  p = nullptr;
}

// Pool buffers of 2 MiB or more are asked for in whole steps of 2 MiB (a
// 4,177,920-byte buffer takes 4,194,304): such a region lies on a 2 MiB
// boundary and is made of large pages throughout where the system gives them,
// instead of one large page and a tail of small ones. Filling the pools at
// open then costs a fraction of the page faults. The frames keep their lengths.
constexpr SIZE_T kLargePageBytes = SIZE_T{2} << 20;

// Rounds up to whole 2 MiB steps: 829,440 bytes stay as they are, 2,097,152 stay one step, and
// 2,097,153 become 4,194,304. The widening to SIZE_T comes before the addition, so in a 64-bit
// build a size near the DWORD limit does not wrap.
SIZE_T PoolRegionBytes(DWORD bufferBytes) {
  if (bufferBytes < kLargePageBytes) return bufferBytes;
  return (static_cast<SIZE_T>(bufferBytes) + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

}  // namespace

// The sizes start at 720 x 576 with video mode 1 because the board is not asked here;
// ReadVideoStandard replaces them at open. Pools, mapping, events and threads stay null or empty
// until Open, which lets Close and the destructor run on an engine that was opened only in part or
// not at all.
CPlayCardMainFunc::CPlayCardMainFunc(int cardIndex, CQm4400ruzioBoardSupport* boardSupport, CDmaManager* dmaManager)
    : CIoCardMainFunc(boardSupport, dmaManager),
      m_nCardIndex(cardIndex),
      m_pPlayBoardSupport(boardSupport),
      m_hOverlayMapping(nullptr),
      m_pOverlayView(nullptr),
      m_pOverlayMappedView(nullptr),
      m_bTakeOverOverlay(0),
      m_lClosing(0),
      m_lRenderPools(0),
      m_lRenderRefusalLogged(0),
      m_nVideoMode(1),
      m_FrameSizes{{720, 576}, {720, 480}, {1920, 1080}, {1280, 720}},
      m_InputSize{720, 576},
      m_OutputSize{720, 576},
      m_PreviewSize{720, 576},
      m_bMediaPlayback(0),
      m_bCapturedStreamPlayback(1),
      m_nVideoSource(0),
      m_hFirstUpdateCgEvent(nullptr),
      m_hSecondUpdateCgEvent(nullptr),
      m_hClientFirstUpdateCgEvent(nullptr),
      m_hClientSecondUpdateCgEvent(nullptr),
      m_hVideoWriteThread(nullptr),
      m_hAudioWriteThread(nullptr),
      m_hVideoCaptureThread(nullptr),
      m_hAudioCaptureThread(nullptr),
      m_hPreviewThread(nullptr),
      m_hCgUpdateThread(nullptr),
      m_hMediaWatchThread(nullptr),
      m_hThreadStopEvent(nullptr),
      m_hPreviewEvent(nullptr),
      m_pMediaFilePlayer(nullptr),
      m_pPreview{},
      m_pLevelMeter{},
      m_pTransformEffect(nullptr),
      m_pRecorderEncoder(nullptr),
      m_hMattingLibrary(nullptr),
      m_hKeyingLibrary(nullptr),
      m_pfnChromaCut(nullptr),
      m_pfnVideoKeyingInit(nullptr),
      m_pfnVideoKeying(nullptr),
      m_pfnVideoKeyingRelease(nullptr),
      m_bPreviewEnabled{},
      m_hPreviewWindow{},
      m_nPreviewX{},
      m_nPreviewY{},
      m_pPreviewPicture{},
      m_pPreviewDeinterlace{},
      m_pPreviewConvert{},
      m_pPreviewScale{},
      m_bOverlayEnabled(0),
      m_pOverlayFieldBuffer(nullptr),
      m_bCgUpdateField(0),
      m_nCgFieldCounter(0),
      m_pBackgroundPicture(nullptr),
      m_nTransformEffect(0),
      m_nTransformDuration(100),
      m_nTransformMode(2),
      m_bTransformTriggerPending(0),
      m_bPlaybackStatusCheck(0),
      m_rtCardTimeBase{},
      m_rtMediaTimeBase{},
      m_rtLastQueuedTime{},
      m_rtFrameDuration(kPalFrameTime),
      m_rtWriteCardBase(0),
      m_bVideoRebased(0),
      m_bAudioRebased(0),
      m_nRenderTarget(0),
      m_bVideoSwitchPending(0),
      m_bAudioSwitchPending(0),
      m_nCapturedVideoBufferNumber(kCapturedStreamFrames),
      m_nCapturedAudioBufferNumber(kCapturedStreamFrames),
      m_nMediaBufferNumber(8),
      m_bDelayEnabled(0),
      m_bMediaDve(0),
      m_bCapturedStreamDve(0),
      m_rcCapturedDveSource{},
      m_rcCapturedDveDest{},
      m_bWindowRatioAutoAdjust(0),
      m_nMosaicCount(0),
      m_nOverlayMode(1),
      m_dwCgOverlayMode(1),
      m_bMattingEnabled(0),
      m_MattingParams{{-60, -130, 0, 720, 0, 576, 0, 0, 1}, {L"", L""}, {}},
      m_fKeyingParams{},
      m_HeldMediaFrame{},
      m_lBlackenHeldMediaFrame(0),
      m_lResetMediaLevelState(0),
      m_bTsEncoderFeed(0),
      m_bRecordInputVideo(0),
      m_bRecordOutputVideo(0),
      m_bRecordInputAudio(0),
      m_bRecordOutputAudio(0),
      m_bRecorderCgEnable(0),
      m_rtRecordStartTime(0),
      m_rtVideoRecorderStamp(0),
      m_rtAudioRecorderStamp(0),
      m_dwCapturedAudioVolume(255),
      m_dwCapturedSavedVolume(0),
      m_dwCapturedChannelMode(3),
      m_bCapturedAudioMute(0),
      m_bCapturedAudioAutoAdjust(0),
      m_dwMediaSavedVolume(0),
      m_bMediaAudioMute(0),
      m_bMediaAudioAutoAdjust(0),
      m_nAudioPlaybackMode(1),
      m_nAudioPlaybackSource(1),
      m_fMaxAutomaticGain(20.0f),
      m_CapturedLevelState{{5000.0f, 5000.0f}, 0, {0.0f, 0.0f}, {0, 0}},
      m_MediaLevelState{{5000.0f, 5000.0f}, 0, {0.0f, 0.0f}, {0, 0}},
      m_nMediaOutputLevel{},
      m_nCapturedOutputLevel{},
      m_nCaptureLevel{},
      m_nMosaic{},
      m_rcDve{},
      m_rcSwitchedDve{},
      m_fAudioLevelReference(5000.0f),
      m_nCapturedStreamVideoFrames(kCapturedStreamFrames),
      m_nCapturedStreamAudioFrames(kCapturedStreamFrames),
      m_nDelayVideoFrames(kDelayLineFrames),
      m_nDelayAudioFrames(kDelayLineFrames),
      m_nVideoDelay(50),
      m_nAudioDelay(50),
      m_nDelayLinePasses(0),
      m_nRenderVideoFrames(kRenderFrames),
      m_nRenderAudioFrames(kRenderFrames),
      m_nOverlayFrames(kOverlayFrames),
      m_nRecorderFrames(kRecorderFrames),
      m_nLeadFrames(8) {
  // The destructor deletes the same list of locks; a lock added here must be added there too.
  for (CRITICAL_SECTION* cs : {&m_csRender, &m_csWriteCardTime, &m_csOverlayUpdate, &m_csMediaSwitch, &m_csCard,
                               &m_csPreviewCopy, &m_csCaptureCopy, &m_csPreviewPicture, &m_csOutputLevel,
                               &m_csCaptureLevel, &m_csVolumeBar})
    InitializeCriticalSection(cs);
  for (int i = 0; i < kPreviewWindows; ++i) {
    InitializeCriticalSection(&m_csPreviewWindow[i]);
    m_PreviewWindowSize[i] = {400, 300};
    m_pPreview[i] = new CDirectDrawPreview();
    m_pPreviewPicture[i] = NewAligned(kVideoBytes, true);
    m_pPreviewDeinterlace[i] = NewAligned(kVideoBytes, false);
    m_pPreviewConvert[i] = NewAligned(kOverlayBytes, false);
    m_pPreviewScale[i] = NewAligned(kVideoBytes, false);
  }
  for (int i = 0; i < kLevelMeters; ++i) m_pLevelMeter[i] = new CAudioLevelMeter();
  // The in-picture bars of both streams' two channels.
  static constexpr struct {
    // Meters 2 and 3 take channels 1 and 2 of one stream, meters 6 and 7 those of the other.
    int meter, channel, mode;
  } kSetups[] = {{2, 1, 5}, {3, 2, 5}, {6, 1, 5}, {7, 2, 5}};
  // A failed Setup gives up only the meter's window. The object stays, so the pointers in
  // m_pLevelMeter remain valid.
  for (const auto& s : kSetups)
    if (!m_pLevelMeter[s.meter]->Setup(s.channel, s.mode)) m_pLevelMeter[s.meter]->ReleaseWindow();
  m_pOverlayFieldBuffer = NewAligned(kOverlayBytes, false);
  m_pBackgroundPicture = NewAligned(kVideoBytes, true);
  m_pRecorderEncoder = new CFFmpegEncoderPro(&g_LogFile);
}

// Neither signals nor joins threads: once Open has started them, Close must have run before this,
// or they would go on using freed buffers and deleted locks. After a completed Close the queues
// are empty and the pool step finds nothing to free.
CPlayCardMainFunc::~CPlayCardMainFunc() {
  // Frames of a close that never ran (the buffers are this engine's).
  FreePlayCardPools();
  delete m_pRecorderEncoder;
  FreeAligned(m_pBackgroundPicture);
  FreeAligned(m_pOverlayFieldBuffer);
  for (auto*& meter : m_pLevelMeter) {
    delete meter;
    meter = nullptr;
  }
  for (int i = 0; i < kPreviewWindows; ++i) {
    FreeAligned(m_pPreviewScale[i]);
    FreeAligned(m_pPreviewConvert[i]);
    FreeAligned(m_pPreviewDeinterlace[i]);
    FreeAligned(m_pPreviewPicture[i]);
    delete m_pPreview[i];
    m_pPreview[i] = nullptr;
    DeleteCriticalSection(&m_csPreviewWindow[i]);
  }
  // The shared locks go last, after the pools, encoder, meters and previews they may guard.
  for (CRITICAL_SECTION* cs : {&m_csRender, &m_csWriteCardTime, &m_csOverlayUpdate, &m_csMediaSwitch, &m_csCard,
                               &m_csPreviewCopy, &m_csCaptureCopy, &m_csPreviewPicture, &m_csOutputLevel,
                               &m_csCaptureLevel, &m_csVolumeBar})
    DeleteCriticalSection(cs);
}

// ---- shared steps of Open ----

void CPlayCardMainFunc::ReadVideoStandard() {
  // The default of 1 holds when there is no board support object. Any other non-zero mode is
  // folded to 1 as well, so the rest of the class only meets 0 and 1.
  DWORD mode = 1;
  if (m_pPlayBoardSupport) m_pPlayBoardSupport->GetVideoMode(&mode);
  m_nVideoMode = mode ? 1 : 0;
  // Mode 1 picks entry 0 (720 x 576) and mode 0 picks entry 1 (720 x 480). The two larger sizes in
  // the table are not chosen here.
  const FrameSize size = m_FrameSizes[m_nVideoMode == 1 ? 0 : 1];
  m_InputSize = m_OutputSize = m_PreviewSize = size;
}

// Needs the output size, so it runs after ReadVideoStandard. Rectangles 0 and 2, and the first
// window of each switched set, become all zeros, which the composition takes as the whole picture
// for a source window; the others become the full output, such as (0, 0, 720, 576).
void CPlayCardMainFunc::ResetDveRectangles() {
  const MediaFrameRect whole{0, 0, m_OutputSize.nWidth, m_OutputSize.nHeight};
  for (int i = 0; i < kDveRectangles; ++i) m_rcDve[i] = (i == 0 || i == 2) ? MediaFrameRect{0, 0, 0, 0} : whole;
  for (MediaFrameRect* windows : m_rcSwitchedDve) {
    windows[0] = MediaFrameRect{0, 0, 0, 0};
    windows[1] = windows[2] = whole;
  }
}

// Creates or opens the named overlay picture according to the open mode and maps it; a mode other
// than 0, 1 or 2 fails. The name holds the prefix and the card index, so each card has its own
// mapping and owner and client must agree on both.
int CPlayCardMainFunc::OpenOverlayMapping() {
  m_strOverlayMappingName.Format(L"%sMainFuncCgBufferObject%d", m_strNamePrefix.GetString(), m_nCardIndex);
  if (m_nOpenMode == 0 || m_nOpenMode == 1) {
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file, not by a file on disk.
    HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kOverlayBytes,
                                 m_strOverlayMappingName.GetString());
    if (!h) return 0;
    // CreateFileMapping succeeds with a handle to the existing object when the name is taken, so
    // only the last error tells the two cases apart. It has to be read before another system call
    // replaces it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      if (!m_bTakeOverOverlay) {
        // An owner or a client of this card is still attached somewhere.
        CloseHandle(h);
        return 0;
      }
      // The owner before ended without closing; its graphics client still
      // draws into this overlay, which the new owner shows from now on.
      g_LogFile.WriteFormat("CPlayCardMainFunc::Open  card %d: the overlay of the owner that ended is taken over",
                            m_nCardIndex);
    }
    m_hOverlayMapping = h;
  } else if (m_nOpenMode == 2) {
    // Opens without creating, so a client fails here until an owner has made the mapping.
    m_hOverlayMapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, m_strOverlayMappingName.GetString());
    if (!m_hOverlayMapping) return 0;
  } else {
    return 0;
  }
  // A length of 0 maps the whole object. The address is kept twice because m_pOverlayView can be
  // pointed at another buffer, while the unmapping needs the address that was mapped. If mapping
  // fails, the handle stays in its member for CloseClientSideAndMapping.
  m_pOverlayMappedView = static_cast<BYTE*>(MapViewOfFile(m_hOverlayMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  m_pOverlayView = m_pOverlayMappedView;
  if (!m_pOverlayView) return 0;
  OutputDebugString(L"mapfile");
  return 1;
}

// A preview that cannot be created is released and the loop goes on; Open gets no failure from it,
// so an engine can run without a working preview window.
void CPlayCardMainFunc::CreatePreviews(int count) {
  for (int i = 0; i < count && i < kPreviewWindows; ++i)
    if (!m_pPreview[i]->Create(CDirectDrawPreview::kFormatYuy2, m_PreviewSize.nWidth, m_PreviewSize.nHeight))
      m_pPreview[i]->Release();
}

int CPlayCardMainFunc::SetPoolCapacity(CKvQueue<MediaFrame>& freeQueue, CKvQueue<MediaFrame>& readyQueue,
                                       int frames) {
  // Both queues get room for the whole pool, since all its frames can be waiting in either one at
  // the same time.
  return freeQueue.SetCapacity(frames) && readyQueue.SetCapacity(frames);
}

// Fills a free queue with new frames; its capacity must be set beforehand or Push can refuse them.
// bufferBytes is the room in each buffer and frameLength the length the frame reports, so a large
// buffer can carry a smaller picture. On failure the frames already pushed stay in the queue,
// where FreePlayCardPools finds them.
int CPlayCardMainFunc::AllocatePool(CKvQueue<MediaFrame>& freeQueue, int frames, DWORD bufferBytes,
                                    DWORD frameLength, PoolFill fill) {
  const MediaFrameRect whole{0, 0, m_OutputSize.nWidth, m_OutputSize.nHeight};
  for (int i = 0; i < frames; ++i) {
    void* buffer = VirtualAlloc(nullptr, PoolRegionBytes(bufferBytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!buffer) {
      g_LogFile.WriteFormat("CPlayCardMainFunc::Open  card %d: no memory for a frame pool of %d x %u bytes",
                            m_nCardIndex, frames, static_cast<unsigned>(bufferBytes));
      return 0;
    }
    // kBlack and kPattern give the same result, as any value but kNone writes kPoolPattern. Only
    // bufferBytes are filled, not the rounded-up tail. With kNone the pages keep the zeros that
    // VirtualAlloc delivers.
    if (fill != PoolFill::kNone) CFastMemory().FillSse2(buffer, kPoolPattern, bufferBytes / 4);
    MediaFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.pBuffer = static_cast<unsigned char*>(buffer);
    frame.ulLength = frameLength;
    frame.rcSource = whole;
    frame.rcTarget = whole;
    frame.nAudioLevel = 255;
    if (!freeQueue.Push(frame)) {
      // The queue did not take the frame, so nothing else knows this buffer and it must be
      // released here.
      VirtualFree(buffer, 0, MEM_RELEASE);
      return 0;
    }
  }
  return 1;
}

// Releases only the buffers that are in the queue at this moment. A frame that a thread has taken
// out would be missed, which is why the threads are joined first. VirtualFree requires a size of 0
// with MEM_RELEASE and gives back the whole region, rounding included.
void CPlayCardMainFunc::FreeQueueFrames(CKvQueue<MediaFrame>& queue) {
  MediaFrame frame;
  while (queue.Get(&frame, 0))
    if (frame.pBuffer) VirtualFree(frame.pBuffer, 0, MEM_RELEASE);
}

int CPlayCardMainFunc::AllocateCapturedStreamPools() {
  // The chain stops at the first failure, and both capacities are set before any frame is pushed.
  // The video buffers have kLargeVideoBytes of room, but their frames start with a length of
  // kVideoBytes.
  return SetPoolCapacity(m_qCapturedVideoFree, m_qCapturedVideoReady, m_nCapturedStreamVideoFrames) &&
         SetPoolCapacity(m_qCapturedAudioFree, m_qCapturedAudioReady, m_nCapturedStreamAudioFrames) &&
         AllocatePool(m_qCapturedVideoFree, m_nCapturedStreamVideoFrames, kLargeVideoBytes, kVideoBytes,
                      PoolFill::kBlack) &&
         AllocatePool(m_qCapturedAudioFree, m_nCapturedStreamAudioFrames, kAudioBytes, kAudioBytes,
                      PoolFill::kPattern);
}

// videoBytes sets only the buffer size; the frames still report kVideoBytes, so a caller must pass
// at least that much.
int CPlayCardMainFunc::AllocateAuxiliaryPools(DWORD videoBytes) {
  return SetPoolCapacity(m_qAuxVideoFree, m_qAuxVideoReady, m_nCapturedStreamVideoFrames) &&
         SetPoolCapacity(m_qAuxAudioFree, m_qAuxAudioReady, m_nCapturedStreamAudioFrames) &&
         AllocatePool(m_qAuxVideoFree, m_nCapturedStreamVideoFrames, videoBytes, kVideoBytes, PoolFill::kBlack) &&
         AllocatePool(m_qAuxAudioFree, m_nCapturedStreamAudioFrames, kAudioBytes, kAudioBytes, PoolFill::kPattern);
}

// Builds two complete sets, 0 and 1, each with its own free and ready queues for video and audio,
// so a frame must return to the set it came from to keep their counts even.
int CPlayCardMainFunc::AllocateRenderPools() {
  return SetPoolCapacity(m_qRender0VideoFree, m_qRender0VideoReady, m_nRenderVideoFrames) &&
         SetPoolCapacity(m_qRender1VideoFree, m_qRender1VideoReady, m_nRenderVideoFrames) &&
         SetPoolCapacity(m_qRender0AudioFree, m_qRender0AudioReady, m_nRenderAudioFrames) &&
         SetPoolCapacity(m_qRender1AudioFree, m_qRender1AudioReady, m_nRenderAudioFrames) &&
         AllocatePool(m_qRender0VideoFree, m_nRenderVideoFrames, kLargeVideoBytes, kVideoBytes, PoolFill::kBlack) &&
         AllocatePool(m_qRender1VideoFree, m_nRenderVideoFrames, kLargeVideoBytes, kVideoBytes, PoolFill::kBlack) &&
         AllocatePool(m_qRender0AudioFree, m_nRenderAudioFrames, kAudioBytes, kAudioBytes, PoolFill::kPattern) &&
         AllocatePool(m_qRender1AudioFree, m_nRenderAudioFrames, kAudioBytes, kAudioBytes, PoolFill::kPattern);
}

int CPlayCardMainFunc::AllocateRecorderPools() {
  ResetRecorderState();
  return SetPoolCapacity(m_qRecorderVideoFree, m_qRecorderVideoReady, m_nRecorderFrames) &&
         SetPoolCapacity(m_qRecorderAudioFree, m_qRecorderAudioReady, m_nRecorderFrames) &&
         AllocatePool(m_qRecorderVideoFree, m_nRecorderFrames, kVideoBytes, kVideoBytes, PoolFill::kNone) &&
         AllocatePool(m_qRecorderAudioFree, m_nRecorderFrames, kAudioBytes, kAudioBytes, PoolFill::kNone);
}

int CPlayCardMainFunc::AllocateOverlayPool() {
  // Left unfilled on purpose of content: fresh pages are zero, which in a B, G, R, A picture means
  // alpha 0 throughout, so a new overlay frame shows nothing.
  return SetPoolCapacity(m_qOverlayFree, m_qOverlayReady, m_nOverlayFrames) &&
         AllocatePool(m_qOverlayFree, m_nOverlayFrames, kOverlayBytes, kOverlayBytes, PoolFill::kNone);
}

// An effect object that already exists is kept, but its settings go back to the defaults on every
// call. The effect number becomes 10 here, whereas the constructor leaves 0.
int CPlayCardMainFunc::CreateTransformEffect() {
  if (!m_pTransformEffect) m_pTransformEffect = new (std::nothrow) CEffectFadeInOut();
  if (!m_pTransformEffect) return 0;
  m_nTransformEffect = 10;
  m_nTransformDuration = 100;
  m_nTransformMode = 2;
  return 1;
}

int CPlayCardMainFunc::CreateStopEvent() {
  // Manual reset is essential: one SetEvent stays visible to every thread that polls it. An
  // auto-reset event would be used up by the first thread, and the join in Close would wait for
  // the others without end.
  m_hThreadStopEvent = CreateEvent(nullptr, TRUE, FALSE, static_cast<const wchar_t*>(nullptr));
  return m_hThreadStopEvent ? 1 : 0;
}

// These are auto-reset events, so one signal wakes one waiter. OpenClientOverlayEvents builds the
// same names, and the two formats must stay equal. If the name already exists, CreateEvent returns
// a handle to that event, which also suits an overlay taken over from an earlier owner.
int CPlayCardMainFunc::CreateOwnerOverlayEvents() {
  CString first, second;
  first.Format(L"%sFirstUpdateCgEvent%d", m_strNamePrefix.GetString(), m_nCardIndex);
  second.Format(L"%sSecondUpdateCgEvent%d", m_strNamePrefix.GetString(), m_nCardIndex);
  m_hFirstUpdateCgEvent = CreateEvent(nullptr, FALSE, FALSE, first.GetString());
  if (!m_hFirstUpdateCgEvent) return 0;
  m_hSecondUpdateCgEvent = CreateEvent(nullptr, FALSE, FALSE, second.GetString());
  return m_hSecondUpdateCgEvent ? 1 : 0;
}

int CPlayCardMainFunc::CreatePreviewEvent() {
  m_hPreviewEvent = CreateEvent(nullptr, FALSE, FALSE, static_cast<const wchar_t*>(nullptr));
  if (!m_hPreviewEvent) return 0;
  // Also switches the overlay on, which happens only once the preview event exists.
  m_bOverlayEnabled = 1;
  return 1;
}

int CPlayCardMainFunc::CreateMediaFilePlayer() {
  OutputDebugString(L"init dshow");
  if (!m_pMediaFilePlayer) m_pMediaFilePlayer = new (std::nothrow) CMediaFilePlayer();
  // If the set-up fails the player object is kept in its member, and CloseMediaPlayerObject
  // deletes it later.
  return m_pMediaFilePlayer && InitMediaFilePlayer() ? 1 : 0;
}

void CPlayCardMainFunc::OpenClientOverlayEvents() {
  // Mode 1 gets no client handles. In mode 0 this engine opens its own events by name, so
  // CreateOwnerOverlayEvents must have run before. A failed OpenEvent leaves null and is not
  // reported to the caller.
  if (m_nOpenMode != 0 && m_nOpenMode != 2) return;
  CString first, second;
  first.Format(L"%sFirstUpdateCgEvent%d", m_strNamePrefix.GetString(), m_nCardIndex);
  second.Format(L"%sSecondUpdateCgEvent%d", m_strNamePrefix.GetString(), m_nCardIndex);
  m_hClientFirstUpdateCgEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, first.GetString());
  m_hClientSecondUpdateCgEvent = OpenEvent(EVENT_ALL_ACCESS, FALSE, second.GetString());
}

// ---- threads ----

HANDLE CPlayCardMainFunc::StartEngineThread(LPTHREAD_START_ROUTINE entry) {
  // The thread receives a bare pointer to this engine, so the object must outlive it. A null
  // result means the thread did not start.
  return CreateThread(nullptr, 0, entry, this, 0, nullptr);
}

// Each thread names itself ("qm ...") for the system's tools.
#define QM_ENGINE_ENTRY(Entry, Call, Name)                \
  DWORD CPlayCardMainFunc::Entry(LPVOID self) {           \
    qmwin::NameCurrentThread(Name);                       \
    auto* engine = static_cast<CPlayCardMainFunc*>(self); \
    return static_cast<DWORD>(engine->Call());            \
  }
// The qualified names in these first four entries make the macro call this class's own handler
// without virtual dispatch. The unqualified names further down dispatch virtually and so reach an
// override in a derived engine.
QM_ENGINE_ENTRY(PlayVideoWriteEntry, CPlayCardMainFunc::VideoWriteCardHandler, "qm video write")
QM_ENGINE_ENTRY(PlayAudioWriteEntry, CPlayCardMainFunc::AudioWriteCardHandler, "qm audio write")
QM_ENGINE_ENTRY(PlayVideoCaptureEntry, CPlayCardMainFunc::VideoCaptureHandler, "qm video capt")
QM_ENGINE_ENTRY(PlayAudioCaptureEntry, CPlayCardMainFunc::AudioCaptureHandler, "qm audio capt")
QM_ENGINE_ENTRY(VideoWriteCardThreadProc, VideoWriteCardHandler, "qm video write")
QM_ENGINE_ENTRY(AudioWriteCardThreadProc, AudioWriteCardHandler, "qm audio write")
QM_ENGINE_ENTRY(VideoCaptureThreadProc, VideoCaptureHandler, "qm video capt")
QM_ENGINE_ENTRY(AudioCaptureThreadProc, AudioCaptureHandler, "qm audio capt")
QM_ENGINE_ENTRY(PreviewEntry, PreviewHandler, "qm preview")
QM_ENGINE_ENTRY(CgUpdateEntry, CgUpdateHandler, "qm cg update")
QM_ENGINE_ENTRY(MediaWatchEntry, MediaWatchHandler, "qm media watch")
#undef QM_ENGINE_ENTRY

int CPlayCardMainFunc::RunUntilStopped(DWORD sleepMs) {
  while (WaitForSingleObject(m_hThreadStopEvent, 0) == WAIT_TIMEOUT) Sleep(sleepMs);
  // Only WAIT_TIMEOUT keeps the loop running, so a failed wait, for instance on a null event, ends
  // the thread as well. A stop is noticed after about one sleep, some 40 ms for the write
  // handlers.
  return 0;
}

// The play-card layer's own frame-thread bodies. The card-model engine
// overrides all four and nothing starts this layer's forms but its own open,
// which the card-model open supersedes: each moves no frame (the matting and
// keying libraries are called from nowhere), keeps its pace and returns 0
// when the stop event is set.
int CPlayCardMainFunc::VideoWriteCardHandler() { return RunUntilStopped(40); }
int CPlayCardMainFunc::AudioWriteCardHandler() { return RunUntilStopped(40); }
int CPlayCardMainFunc::VideoCaptureHandler() { return RunUntilStopped(1); }
int CPlayCardMainFunc::AudioCaptureHandler() { return RunUntilStopped(1); }

// PreviewHandler: EnginePreview.cpp.

// MediaWatchHandler: EngineMedia.cpp.

// ---- operations ----

int CPlayCardMainFunc::InitMediaFilePlayer() {
  if (!m_pMediaFilePlayer) return 0;
  // The output mode is set ahead of Initialize, and without hardware the player is directed to the
  // computer's own output.
  m_pMediaFilePlayer->m_nOutputMode = m_bNoHardware ? CMediaFilePlayer::kOutputToComputer : 0;
  return m_pMediaFilePlayer->Initialize(m_nCardIndex, m_nBoardId);
}

int CPlayCardMainFunc::CloseMediaFilePlayer() { return m_pMediaFilePlayer ? m_pMediaFilePlayer->CloseAll() : 0; }

LONGLONG CPlayCardMainFunc::FramesToTime(DWORD n) {
  // Multiplies before dividing so that the fraction of a frame does not add up: a frame lasts
  // 333,666.67 units of 100 ns (1001/30000 s). One frame gives 333,666 and three give exactly
  // 1,001,000, where three rounded frames would give 1,000,998. The largest DWORD times 9,009,000
  // still fits in 64 bits.
  if (m_nVideoMode == 0) return static_cast<LONGLONG>(static_cast<ULONGLONG>(n) * 9009000ull / 27ull);
  return static_cast<LONGLONG>(n) * kPalFrameTime;
}

// ---- shared steps of Close ----

void CPlayCardMainFunc::RaiseClosingFlag() { InterlockedExchange(&m_lClosing, 1); }

// Clearing the variable makes a second call do nothing, which lets close steps overlap and run
// after a partial open.
void CPlayCardMainFunc::CloseHandleOnce(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// Takes the addresses of the handle members so that it can clear them. Null entries, from threads
// that never started, are skipped. No thread may call this on its own handle, as it would wait for
// itself, and count must stay within MAXIMUM_WAIT_OBJECTS.
void CPlayCardMainFunc::JoinThreads(HANDLE* const* threads, int count) {
  HANDLE running[MAXIMUM_WAIT_OBJECTS];
  DWORD n = 0;
  for (int i = 0; i < count; ++i)
    if (*threads[i] && n < MAXIMUM_WAIT_OBJECTS) running[n++] = *threads[i];
  if (n) {
    DWORD wait;
    // Waits in rounds with no overall limit: a timeout just starts another round, because the
    // caller goes on to free memory that a running thread could still use.
    do {
      wait = WaitForMultipleObjects(n, running, TRUE, kThreadJoinRoundMs);
    } while (wait == WAIT_TIMEOUT);
  }
  for (int i = 0; i < count; ++i) CloseHandleOnce(threads[i]);
}

// Stops and closes the player before deleting it. The null pointer left behind turns a repeated
// call into a no-op.
void CPlayCardMainFunc::CloseMediaPlayerObject() {
  if (!m_pMediaFilePlayer) return;
  m_pMediaFilePlayer->Stop();
  CloseMediaFilePlayer();
  delete m_pMediaFilePlayer;
  m_pMediaFilePlayer = nullptr;
}

void CPlayCardMainFunc::ReleaseRecorderEncoder() {
  if (!m_pRecorderEncoder) return;
  m_pRecorderEncoder->Release();
  delete m_pRecorderEncoder;
  m_pRecorderEncoder = nullptr;
}

void CPlayCardMainFunc::DeleteTransformEffect() {
  delete m_pTransformEffect;
  m_pTransformEffect = nullptr;
}

void CPlayCardMainFunc::CloseOwnerEvents() {
  CloseHandleOnce(&m_hFirstUpdateCgEvent);
  CloseHandleOnce(&m_hSecondUpdateCgEvent);
  CloseHandleOnce(&m_hPreviewEvent);
}

void CPlayCardMainFunc::FreePlayCardPools() {
  // The reverse of Open, which calls SetRenderPools(1) only after the pools are complete: they are
  // withdrawn before their buffers disappear.
  SetRenderPools(0);
  // Each pool needs both of its queues here, as a buffer may be in either. Queues that this
  // layer's Open does not fill, such as the delay queues, are simply empty. A new pool must be
  // added to this list or its memory stays allocated.
  for (CKvQueue<MediaFrame>* q :
       {&m_qCapturedVideoFree, &m_qCapturedVideoReady, &m_qCapturedAudioFree, &m_qCapturedAudioReady,
        &m_qDelayVideoFree, &m_qDelayVideoReady, &m_qDelayAudioFree, &m_qDelayAudioReady, &m_qAuxVideoFree,
        &m_qAuxVideoReady, &m_qAuxAudioFree, &m_qAuxAudioReady, &m_qRender0VideoFree, &m_qRender0VideoReady,
        &m_qRender1VideoFree, &m_qRender1VideoReady, &m_qRender0AudioFree, &m_qRender0AudioReady,
        &m_qRender1AudioFree, &m_qRender1AudioReady, &m_qOverlayFree, &m_qOverlayReady, &m_qRecorderVideoFree,
        &m_qRecorderVideoReady, &m_qRecorderAudioFree, &m_qRecorderAudioReady})
    FreeQueueFrames(*q);
}

int CPlayCardMainFunc::CloseClientSideAndMapping(int lastInProcess) {
  // While other users remain in the process, the client events and the mapping are left open and
  // this counts as success.
  if (!lastInProcess) return 1;
  CloseHandleOnce(&m_hClientFirstUpdateCgEvent);
  CloseHandleOnce(&m_hClientSecondUpdateCgEvent);
  // The view this engine mapped, whatever buffer SetCgBuffer put in its place.
  if (m_pOverlayMappedView) {
    // On failure the pointers keep their values, so a further call can try the unmapping again.
    if (!UnmapViewOfFile(m_pOverlayMappedView)) return 0;
    m_pOverlayMappedView = nullptr;
    m_pOverlayView = nullptr;
    if (m_hOverlayMapping && !CloseHandle(m_hOverlayMapping)) return 0;
    m_hOverlayMapping = nullptr;
  }
  // A mapping whose view could not be made is closed as well.
  CloseHandleOnce(&m_hOverlayMapping);
  return 1;
}

// The entry points lie inside the libraries, so they are cleared before the modules are unloaded.
void CPlayCardMainFunc::FreeOutsideLibraries() {
  m_pfnChromaCut = nullptr;
  m_pfnVideoKeyingInit = nullptr;
  m_pfnVideoKeying = nullptr;
  m_pfnVideoKeyingRelease = nullptr;
  if (m_hMattingLibrary) FreeLibrary(m_hMattingLibrary);
  m_hMattingLibrary = nullptr;
  if (m_hKeyingLibrary) FreeLibrary(m_hKeyingLibrary);
  m_hKeyingLibrary = nullptr;
}

// ---- the play-card layer's own open and close ----
// The card-model engine replaces both; they are the same steps without the
// transport-stream side, the background picture, the daemons and the
// command channel.

int CPlayCardMainFunc::Open(int creator, int firstInProcess) {
  // A failure at any step returns 0 without undoing the earlier ones. Close can clean up after it,
  // because it checks for handles and objects that were never made.
  if (!CIoCardMainFunc::Open(creator, firstInProcess)) return 0;
  // The video standard comes before the windows, previews and pools, which all take their sizes
  // from it.
  ReadVideoStandard();
  ResetDveRectangles();
  if (!OpenOverlayMapping()) return 0;
  if (m_nOpenMode == 0 || m_nOpenMode == 1) {
    CreatePreviews(kPreviewWindows);
    // The events are created before any thread starts; with a null stop event RunUntilStopped
    // would return at once.
    if (!AllocateCapturedStreamPools() || !AllocateAuxiliaryPools(kVideoBytes) || !AllocateRenderPools() ||
        !AllocateRecorderPools() || !AllocateOverlayPool() || !CreateTransformEffect() || !CreateStopEvent() ||
        !CreateOwnerOverlayEvents() || !CreatePreviewEvent())
      return 0;
    SetRenderPools(1);
    m_bVideoRebased = m_bAudioRebased = 0;
    struct {
      HANDLE* handle;
      LPTHREAD_START_ROUTINE entry;
    } threads[] = {{&m_hVideoWriteThread, PlayVideoWriteEntry}, {&m_hAudioWriteThread, PlayAudioWriteEntry},
                   {&m_hVideoCaptureThread, PlayVideoCaptureEntry}, {&m_hAudioCaptureThread, PlayAudioCaptureEntry},
                   {&m_hPreviewThread, PreviewEntry},           {&m_hCgUpdateThread, CgUpdateEntry}};
    // Each handle goes straight into its member, so if a later thread fails to start, Close still
    // finds and joins those already running.
    for (auto& t : threads)
      if (!(*t.handle = StartEngineThread(t.entry))) return 0;
    // The player is made before the media watch thread starts, so that thread does not begin
    // without it.
    if (!CreateMediaFilePlayer()) return 0;
    if (!(m_hMediaWatchThread = StartEngineThread(MediaWatchEntry))) return 0;
  }
  // Comes after the owner's events exist, since mode 0 opens those same events by name.
  OpenClientOverlayEvents();
  return 1;
}

// The order matters: flag and events first, then the join, then the objects and pools the threads
// used, and the base class last.
int CPlayCardMainFunc::Close(int lastInSystem, int lastInProcess) {
  RaiseClosingFlag();
  if (m_nOpenMode == 0 || m_nOpenMode == 1) {
    if (m_hThreadStopEvent) SetEvent(m_hThreadStopEvent);
    // A thread blocked on this event would not notice the stop event, so it is woken as well.
    if (m_hFirstUpdateCgEvent) SetEvent(m_hFirstUpdateCgEvent);
    HANDLE* const threads[] = {&m_hVideoWriteThread,  &m_hAudioWriteThread, &m_hVideoCaptureThread,
                               &m_hAudioCaptureThread, &m_hPreviewThread,    &m_hCgUpdateThread,
                               &m_hMediaWatchThread};
    // The count must match the array; a thread left out would keep running while its buffers are
    // freed.
    JoinThreads(threads, 7);
    // Closed only after the join, because the thread loops wait on this handle until they end.
    CloseHandleOnce(&m_hThreadStopEvent);
    CloseMediaPlayerObject();
    ReleaseRecorderEncoder();
    DeleteTransformEffect();
    CloseOwnerEvents();
    FreePlayCardPools();
  }
  // A failed unmapping or handle close ends here, before the libraries are unloaded and the base
  // class is closed.
  if (!CloseClientSideAndMapping(lastInProcess)) return 0;
  FreeOutsideLibraries();
  return CIoCardMainFunc::Close(lastInSystem, lastInProcess);
}
