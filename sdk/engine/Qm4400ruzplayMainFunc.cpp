/*
 * Opens and closes the engine of one card: the transport-stream objects, their frame pools and the
 * threads that use them. Open goes by the open mode: modes 0 and 1 build the pools, the stream
 * objects and the playback and capture threads, while the service daemon and the command channel
 * start in every mode. A failed step makes Open return 0 with the earlier results still in the
 * members. Close first raises flags and events, then joins threads, and frees objects and queues
 * only after their users have ended.
 */
#include "sdk/engine/Qm4400ruzplayMainFunc.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/win/Gdi.h"
#include "platform/win/ThreadName.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/FFMServer.h"
#include "sdk/engine/TgaReader.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"

namespace {
// Length of one wait in CloseCommandChannel, after which the stop wake-up is sent again.
constexpr DWORD kCommandJoinRoundMs = 50;
}  // namespace

// Handles and object pointers start null because the closing code tests them to learn how far Open
// got. The packet length of 188 stands until the board's output option is read.
CQm4400ruzplayMainFunc::CQm4400ruzplayMainFunc(int cardIndex, CQm4400ruzplayBoardSupport* boardSupport,
                                               CDmaManager* dmaManager)
    : CPlayCardMainFunc(cardIndex, boardSupport, dmaManager),
      m_pTsDemultiplexer(nullptr),
      m_pTsMultiplexer(nullptr),
      m_pCardBoardSupport(boardSupport),
      m_pTsEncoder(nullptr),
      m_nEncoderVideoFrames(kEncoderFrames),
      m_nEncoderAudioFrames(kEncoderFrames),
      m_nEncoderChannels(1),
      m_nPacketLength(188),
      m_WorkingPrograms{},
      m_StoredPrograms{},
      m_hOverflowEvent(nullptr),
      m_dwOverflow(0),
      m_hTsPlaybackDaemonThread(nullptr),
      m_hServiceDaemonThread(nullptr),
      m_hCommandThread(nullptr),
      m_pCommandChannel(nullptr),
      m_hCommandEvent(nullptr),
      m_bCommandThreadStop(0),
      m_llCounterFrequency(0),
      m_dCounterFrequency(0.0),
      m_llCounterStart(0),
      m_nFrameDmaChannel(0),
      m_lTsStartRequest(0),
      m_lTsGraphActive(0),
      m_rtAsiPlayoutOffset(0),
      m_dwSelectedVideoPid(0),
      m_dwSelectedAudioPid(0),
      m_bSelectedProgramAccess(0),
      m_dwAsiLevel{} {
  // The locks belong to the object's lifetime and not to Open and Close, so they survive a close
  // followed by another open.
  InitializeCriticalSection(&m_csOverflow);
  InitializeCriticalSection(&m_csProgramSelection);
  InitializeCriticalSection(&m_csEncoderChannel);
}

CQm4400ruzplayMainFunc::~CQm4400ruzplayMainFunc() {
  // Close empties these pools only in modes 0 and 1, so this also covers an engine destroyed
  // without such a close.
  FreeTransportStreamPools();
  DeleteCriticalSection(&m_csEncoderChannel);
  DeleteCriticalSection(&m_csProgramSelection);
  DeleteCriticalSection(&m_csOverflow);
}

// Ticks since Open are scaled to 100-ns units: at 3,000,000 ticks a second, 6,000,000 ticks give
// 20,000,000, which is 2 seconds. The product is formed in double because ticks times 10,000,000
// would overflow 64 bits after about 25 hours on a 10 MHz counter.
LONGLONG CQm4400ruzplayMainFunc::GetEngineTime() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // The frequency is 0 until Open has read it; a call before that gets 0 instead of a division by
  // zero.
  if (m_dCounterFrequency <= 0.0) return 0;
  return static_cast<LONGLONG>(static_cast<double>(now.QuadPart - m_llCounterStart) * 10000000.0 /
                               m_dCounterFrequency);
}

// ---- threads ----

DWORD CQm4400ruzplayMainFunc::TsPlayBackDaemonEntry(LPVOID self) {
  // The thread works on a raw object pointer, so it must be joined before the engine is destroyed.
  qmwin::NameCurrentThread("qm ts playback");
  return static_cast<DWORD>(static_cast<CQm4400ruzplayMainFunc*>(self)->TsPlayBackDaemon());
}

DWORD CQm4400ruzplayMainFunc::AsiTsServiceDaemonEntry(LPVOID self) {
  qmwin::NameCurrentThread("qm asi service");
  return static_cast<DWORD>(static_cast<CQm4400ruzplayMainFunc*>(self)->AsiTsServiceDaemon());
}

// OpenCommandChannel passes the engine as self, and CloseCommandChannel waits for this thread
// before it deletes the channel.
DWORD CQm4400ruzplayMainFunc::ShareMemoryCommandThreadProc(LPVOID self) {
  qmwin::NameCurrentThread("qm command");
  return static_cast<DWORD>(static_cast<CQm4400ruzplayMainFunc*>(self)->ShareMemoryCommandThread());
}

// ---- the recorder-program list ----

int CQm4400ruzplayMainFunc::RemoveRecorderProgram(RECORDER_PROGRAM_INFO entry) {
  for (INT_PTR i = 0; i < m_RecorderPrograms.GetSize(); ++i) {
    if (m_RecorderPrograms.GetAt(i).nServiceId == entry.nServiceId) {
      m_RecorderPrograms.RemoveAt(i);
      // Stopping at the first match means that ids 5, 7, 5 become 7, 5. Going on would also have
      // to repeat the index, since removal moves the next entry into this place.
      break;
    }
  }
  return 1;
}

int CQm4400ruzplayMainFunc::HasRecorderProgram(RECORDER_PROGRAM_INFO entry) {
  for (INT_PTR i = 0; i < m_RecorderPrograms.GetSize(); ++i)
    if (m_RecorderPrograms.GetAt(i).nServiceId == entry.nServiceId) return 1;
  return 0;
}

// ---- open ----

int CQm4400ruzplayMainFunc::OpenTransportStreamSide() {
  // Encoder pools.
  if (!SetPoolCapacity(m_qEncoderVideoFree, m_qEncoderVideoReady, m_nEncoderVideoFrames) ||
      !SetPoolCapacity(m_qEncoderAudioFree, m_qEncoderAudioReady, m_nEncoderAudioFrames) ||
      !AllocatePool(m_qEncoderVideoFree, m_nEncoderVideoFrames, kVideoBytes, kVideoBytes, PoolFill::kNone) ||
      !AllocatePool(m_qEncoderAudioFree, m_nEncoderAudioFrames, kAudioBytes, kAudioBytes, PoolFill::kNone))
    return 0;
  // The encoder and its libraries.
  if (!m_pTsEncoder) m_pTsEncoder = new (std::nothrow) CFFmpegEncoderPro(&g_LogFile);
  // The nothrow form of new reports lack of memory as null, so it is tested here and not caught as
  // an exception.
  if (!m_pTsEncoder) return 0;
  if (!m_pTsEncoder->LoadLibraries(L"avformat.dll", L"avcodec.dll", L"avutil.dll")) {
    g_LogFile.Write(L"CQm4400ruzplayMainFunc::Open  ffmpeg dll 加载失败！");
    return 0;
  }
  // Both setters take the ready queue first and the free queue second, the reverse of
  // SetPoolCapacity. Both are CKvQueue pointers, so the compiler would not notice a swap.
  m_pTsEncoder->SetVideoQueues(&m_qEncoderVideoReady, &m_qEncoderVideoFree);
  m_pTsEncoder->SetAudioQueues(&m_qEncoderAudioReady, &m_qEncoderAudioFree);
  // Packet length of the ASI output setting.
  DWORD option = 0;
  // Option 0 means 188-byte packets and 1 means 204, the form with 16 parity bytes. On failure or
  // any other option the member keeps its earlier value. This has to come before both Init calls,
  // which take the length.
  if (m_pCardBoardSupport->GetAsiOutputOption(&option, 0)) {
    if (option == 0) m_nPacketLength = 188;
    if (option == 1) m_nPacketLength = 204;
  }
  m_pCardBoardSupport->SetAsiPacketFormat(0, 0);
  // ASI input.
  m_pTsDemultiplexer = new (std::nothrow) CTsDemultiplexer(m_pCardBoardSupport, m_bNoHardware, m_nCardIndex,
                                                           &g_LogFile);
  if (!m_pTsDemultiplexer ||
      !m_pTsDemultiplexer->Init(m_nPacketLength, kAsiInputWindowStart, kAsiInputWindowEnd, 0))
    return 0;
  // The demultiplexer gets the channel that the frames do not use: frame channel 0 gives 1, and 1
  // gives 0. The multiplexer below shares the frame channel.
  if (!m_pTsDemultiplexer->SetDmaChannel(1 - m_nFrameDmaChannel)) return 0;
  m_pTsDemultiplexer->Start();
  m_pTsDemultiplexer->SetAnalyzeMode(1);
  // ASI output, only with a card.
  if (!m_bNoHardware) {
    // Without hardware this pointer stays null, which is why the closing code tests it before each
    // use.
    m_pTsMultiplexer = new (std::nothrow) CTsMultiplexer(m_pCardBoardSupport, m_pTsEncoder, 0, 0);
    // The output window begins at 0x5FA400, exactly where the input window ends, and both are
    // 0x195000 long. Changing one bound means checking the other window too.
    if (!m_pTsMultiplexer ||
        !m_pTsMultiplexer->Init(m_nPacketLength, kAsiOutputWindowStart, kAsiOutputWindowEnd, 0) ||
        !m_pTsMultiplexer->SetDmaChannel(m_nFrameDmaChannel) || !m_pTsMultiplexer->SetBitrate(kTsBitrate))
      return 0;
  }
  return 1;
}

int CQm4400ruzplayMainFunc::OpenCommandChannel() {
  // The board id and card index together make the names: id 0x4400 and card 1 give
  // MAP_QM4400_Read_1. The id is printed in hexadecimal and the index in decimal, and a peer must
  // build the same text.
  const unsigned boardId = static_cast<unsigned>(m_pCardBoardSupport ? m_pCardBoardSupport->m_nBoardId : 0);
  CString mapping, event;
  mapping.Format(L"MAP_QM%x_Read_%d", boardId, m_nCardIndex);
  event.Format(L"Global\\Event_QM%x_Read_%d", boardId, m_nCardIndex);
  if (!m_pCommandChannel)
    m_pCommandChannel = new (std::nothrow) CFFMServer(nullptr, mapping.GetString(), kCommandChannelBytes);
  // The event, like the block, is for the owning user only: a command runs
  // board tests that write chip and FPGA registers.
  COwnerOnlySecurity security;
  if (!security.Build(COwnerOnlySecurity::LookUpSetEntriesInAcl())) return 0;
  // The event resets itself, so one SetEvent releases one waiter. If another process already holds
  // an event of this name, the call opens that one, and its existing settings and security stay in
  // force.
  m_hCommandEvent = CreateEvent(security.Attributes(), FALSE, FALSE, event.GetString());
  if (!m_hCommandEvent) return 0;
  // The thread starts last, when the block and the event it waits on have been set up.
  m_hCommandThread = CreateThread(nullptr, 0, ShareMemoryCommandThreadProc, this, 0, nullptr);
  return m_hCommandThread ? 1 : 0;
}

// The picture is optional: each failure simply returns, leaves the background as it was and does
// not make Open fail.
void CQm4400ruzplayMainFunc::LoadBackgroundPicture() {
  CString path(qmwin::HostProgramFolder().c_str());
  path += L"lantern.tga";
  CTgaReader reader;
  CBitmap bitmap;
  if (reader.LoadFile(path, bitmap) != 1) return;
  BITMAP info;
  if (!bitmap.GetBitmap(&info)) return;
  const int width = m_OutputSize.nWidth, height = m_OutputSize.nHeight;
  // Nothing is scaled here, and the conversion below uses the output size for both buffers, so a
  // picture of another size must not reach it.
  if (info.bmWidth != width || info.bmHeight != height) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::Open  %s is %d x %d, not the output size %d x %d: not used",
                          qmwin::ToUtf8(path.GetString()).c_str(), static_cast<int>(info.bmWidth),
                          static_cast<int>(info.bmHeight), width, height);
    return;
  }
  const DWORD bytes = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  std::vector<BYTE> pixels(bytes);
  // Asking for four bytes a pixel also filters the colour depth. At 1920 x 1080 the request is
  // 8,294,400 bytes; a 24-bit bitmap supplies only 6,220,800 and is refused.
  if (bitmap.GetBitmapBits(bytes, pixels.data()) != bytes) return;
  // The source rows hold four bytes a pixel and the 4:2:2 rows two, so the target must have room
  // for width x 2 x height bytes.
  CVideoImageOps().ConvertBgraTo422(pixels.data(), width * 4, m_pBackgroundPicture, width * 2, width, height);
}

int CQm4400ruzplayMainFunc::Open(int creator, int firstInProcess) {
  // 1.
  if (!CIoCardMainFunc::Open(creator, firstInProcess)) return 0;
  OutputDebugString(L"ioMF open");
  // 2. The frame DMA channel.
  m_nFrameDmaChannel = 0;
  // The low bit of the index decides: card 3 moves to channel 1, card 2 stays on 0. This must come
  // before OpenTransportStreamSide, which derives both stream channels from the result.
  if (creator && firstInProcess && (m_nCardIndex & 1)) {
    m_nFrameDmaChannel = 1;
    if (m_pAudioCapture[0]) m_pAudioCapture[0]->SetDmaChannel(1);
    if (m_pAudioPlayback[0]) m_pAudioPlayback[0]->SetDmaChannel(1);
    if (m_pVideoCapture[0]) m_pVideoCapture[0]->SetDmaChannel(1);
    if (m_pVideoPlayback[0]) m_pVideoPlayback[0]->SetDmaChannel(1);
  }
  // 3 to 5.
  ReadVideoStandard();
  LARGE_INTEGER counter;
  // The clock is set up before the threads below start, so GetEngineTime already has its frequency
  // and start count when they run.
  QueryPerformanceFrequency(&counter);
  m_llCounterFrequency = counter.QuadPart;
  m_dCounterFrequency = static_cast<double>(counter.QuadPart);
  QueryPerformanceCounter(&counter);
  m_llCounterStart = counter.QuadPart;
  ResetDveRectangles();
  // 6 to 8: owners and the graphics client. A mode without a role (3 and
  // above) holds the card without the overlay and runs the steps of every mode.
  const bool owner = m_nOpenMode == 0 || m_nOpenMode == 1;
  if ((owner || m_nOpenMode == 2) && !OpenOverlayMapping()) return 0;
  if (owner) {
    // 10 to 16.
    OutputDebugString(L"ck ");
    CreatePreviews(2);
    OutputDebugString(L"ck ok");
    if (!AllocateCapturedStreamPools()) return 0;
    LoadBackgroundPicture();
    // The chain stops at the first failure, and its order matters: each ASI queue pair gets its
    // capacity before its frames are allocated.
    if (!AllocateAuxiliaryPools(kLargeVideoBytes) ||
        !SetPoolCapacity(m_qAsiVideoFree, m_qAsiVideoReady, kAsiRenderFrames) ||
        !SetPoolCapacity(m_qAsiAudioFree, m_qAsiAudioReady, kAsiRenderFrames) ||
        !AllocatePool(m_qAsiVideoFree, kAsiRenderFrames, kLargeVideoBytes, kVideoBytes, PoolFill::kBlack) ||
        !AllocatePool(m_qAsiAudioFree, kAsiRenderFrames, kAudioBytes, kAudioBytes, PoolFill::kPattern) ||
        !AllocateRenderPools() || !AllocateRecorderPools() || !CreateTransformEffect())
      return 0;
    SetRenderPools(1);
    // 17 to 24.
    if (!OpenTransportStreamSide()) return 0;
    // 25 to 28.
    m_hOverflowEvent = CreateEvent(nullptr, FALSE, FALSE, static_cast<const wchar_t*>(nullptr));
    // These events must exist before the threads start; the playback daemon, for one, waits on the
    // overflow event.
    if (!m_hOverflowEvent || !CreateStopEvent() || !AllocateOverlayPool() || !CreateOwnerOverlayEvents() ||
        !CreatePreviewEvent())
      return 0;
    // 29. The threads, in this order.
    if (!(m_hTsPlaybackDaemonThread = StartEngineThread(TsPlayBackDaemonEntry))) return 0;
    m_bVideoRebased = 0;
    m_bAudioRebased = 0;
    // Each handle is stored in its member as soon as its thread starts, so if a later start fails,
    // Close can still find and join the earlier threads.
    struct {
      HANDLE* handle;
      LPTHREAD_START_ROUTINE entry;
    } threads[] = {{&m_hVideoWriteThread, VideoWriteCardThreadProc}, {&m_hAudioWriteThread, AudioWriteCardThreadProc},
                   {&m_hVideoCaptureThread, VideoCaptureThreadProc}, {&m_hAudioCaptureThread, AudioCaptureThreadProc},
                   {&m_hPreviewThread, PreviewEntry},       {&m_hCgUpdateThread, CgUpdateEntry}};
    for (auto& t : threads)
      if (!(*t.handle = StartEngineThread(t.entry))) return 0;
    // 30 to 32.
    if (!CreateMediaFilePlayer()) return 0;
    OutputDebugString(L"init dshow ok");
    if (!(m_hMediaWatchThread = StartEngineThread(MediaWatchEntry))) return 0;
    OutputDebugString(L"dshow ok");
  }
  // 33 to 36, every mode.
  OpenClientOverlayEvents();
  // Without board support the source stays 0, and SetVideoSource still runs with that value.
  DWORD source = 0;
  if (m_pCardBoardSupport) m_pCardBoardSupport->GetVideoSource(0, &source);
  SetVideoSource(source);
  if (!(m_hServiceDaemonThread = StartEngineThread(AsiTsServiceDaemonEntry))) return 0;
  // Close leaves this flag at 1. Without the reset, the command thread of a reopened engine would
  // see it at its first wake-up and end.
  __atomic_store_n(&m_bCommandThreadStop, 0, __ATOMIC_RELEASE);
  return OpenCommandChannel();
}

// ---- close ----

void CQm4400ruzplayMainFunc::CloseCommandChannel(int /*lastInProcess*/) {
  // The flag goes first: the thread looks at it only after it wakes.
  __atomic_store_n(&m_bCommandThreadStop, 1, __ATOMIC_RELEASE);
  if (m_hCommandThread) {
    // The named event is the card's: an engine of the same card in another
    // process may take a wake-up meant for this one, so it is set again
    // until this thread has ended.
    do {
      if (m_hCommandEvent) SetEvent(m_hCommandEvent);
    } while (WaitForSingleObject(m_hCommandThread, kCommandJoinRoundMs) == WAIT_TIMEOUT);
  }
  CloseHandleOnce(&m_hCommandThread);
  CloseHandleOnce(&m_hCommandEvent);
  // The thread has ended: nothing uses the block any more, and the next
  // Open makes it again.
  delete m_pCommandChannel;
  m_pCommandChannel = nullptr;
}

// Users go before what they use: the encoder is deleted last because the multiplexer was
// constructed with a pointer to it.
void CQm4400ruzplayMainFunc::ReleaseTransportStreamSide() {
  if (m_pTsDemultiplexer) {
    m_pTsDemultiplexer->Uninit();
    delete m_pTsDemultiplexer;
    m_pTsDemultiplexer = nullptr;
  }
  // The monitor's threads read the encoder's output: they end before it closes.
  if (m_pTsMultiplexer) m_pTsMultiplexer->EnableEncoderFeed(0);
  // This call is forwarded to the multiplexer, so it has to come before that object is deleted
  // below.
  TsPlaybackDisable(0);
  if (m_pTsMultiplexer) {
    m_pTsMultiplexer->Uninit();
    delete m_pTsMultiplexer;
    m_pTsMultiplexer = nullptr;
  }
  if (m_pTsEncoder) {
    m_pTsEncoder->Release();
    delete m_pTsEncoder;
    m_pTsEncoder = nullptr;
  }
}

void CQm4400ruzplayMainFunc::FreeTransportStreamPools() {
  // A frame rests in either the free or the ready queue, so both of each pair are emptied. A frame
  // held by a running thread would be missed, so the threads must have ended first.
  for (CKvQueue<MediaFrame>* q : {&m_qEncoderVideoFree, &m_qEncoderVideoReady, &m_qEncoderAudioFree,
                                  &m_qEncoderAudioReady, &m_qAsiVideoFree, &m_qAsiVideoReady, &m_qAsiAudioFree,
                                  &m_qAsiAudioReady})
    FreeQueueFrames(*q);
}

int CQm4400ruzplayMainFunc::Close(int lastInSystem, int lastInProcess) {
  // 1. The command thread's stop flag before its event, then the closing flag.
  __atomic_store_n(&m_bCommandThreadStop, 1, __ATOMIC_RELEASE);
  if (m_hCommandEvent) SetEvent(m_hCommandEvent);
  // The service daemon polls this flag every 5 ms and the playback daemon checks it after waking,
  // so it must be up before either is joined.
  RaiseClosingFlag();
  // 2. The service daemon, then the command thread (it uses the
  // transport-stream objects and board support).
  HANDLE* const daemon[] = {&m_hServiceDaemonThread};
  // The service daemon can restart the playback graph, so it has to be gone before the graph is
  // stopped below; otherwise it could start it again.
  JoinThreads(daemon, 1);
  CloseCommandChannel(lastInProcess);
  if (m_nOpenMode == 0 || m_nOpenMode == 1) {
    // 4.
    StopTsPlaybackGraph();
    TsCaptureDisable(0);
    // 5. The playback daemon ends before the objects it uses are freed.
    if (m_hOverflowEvent) SetEvent(m_hOverflowEvent);
    HANDLE* const playbackDaemon[] = {&m_hTsPlaybackDaemonThread};
    JoinThreads(playbackDaemon, 1);
    ReleaseTransportStreamSide();
    // 6 to 8.
    if (m_hThreadStopEvent) SetEvent(m_hThreadStopEvent);
    if (m_hFirstUpdateCgEvent) SetEvent(m_hFirstUpdateCgEvent);
    if (m_hOverflowEvent) SetEvent(m_hOverflowEvent);
    HANDLE* const threads[] = {&m_hVideoWriteThread, &m_hAudioWriteThread, &m_hVideoCaptureThread,
                               &m_hAudioCaptureThread, &m_hPreviewThread, &m_hCgUpdateThread,
                               &m_hMediaWatchThread, &m_hTsPlaybackDaemonThread};
    JoinThreads(threads, 8);
    // The events are closed only after the join, since a thread might still be waiting on them.
    CloseHandleOnce(&m_hThreadStopEvent);
    CloseHandleOnce(&m_hOverflowEvent);
    // 9 to 12.
    CloseMediaPlayerObject();
    ReleaseRecorderEncoder();
    DeleteTransformEffect();
    CloseOwnerEvents();
    FreePlayCardPools();
    // The encoder was given the addresses of its queues, so their frames are freed only now that
    // ReleaseTransportStreamSide has deleted it.
    FreeTransportStreamPools();
  }
  // 13 to 16.
  if (!CloseClientSideAndMapping(lastInProcess)) return 0;
  FreeOutsideLibraries();
  // The base class was opened first and is closed last, after everything built on top of it.
  return CIoCardMainFunc::Close(lastInSystem, lastInProcess) ? 1 : 0;
}
