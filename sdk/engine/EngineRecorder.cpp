// The recorder of the play-card engine: the captured stream (type 1) or the
// output stream (type 2) goes to the recorder's FFmpeg program-stream file
// (mode 1), stays in the recorder queues for the application (mode 2) or
// goes to the player's record graph (mode 3). Besides, single output
// pictures are saved as 32-bit BMP files.
//
// The write-to-card threads feed the recorder queues while a recording flag
// is set; a flag is set only once the mode's consumer has started, so the
// queues never fill without someone to drain them. The consumer of mode 1 is
// the encoder's thread, that of mode 2 the application; in mode 3 the record
// graph's push sources take the frames through the same calls the
// application makes (RecorderGetOneVideoFrame / RecorderGetOneAudioFrame, by
// the recorder feed installed in sdk/api/Qm4400ruzplayModule.cpp), from the
// graph's start to its stop.
#include <algorithm>
#include <cstring>

#include "sdk/api/LogFile.h"
#include "sdk/engine/EngineValues.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/core/ImagingMemory.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/ts/FFmpegEncoderPro.h"

namespace {

using engine_values::kRecorderChannel;
constexpr int kModeFile = engine_values::kRecorderModeFile;
constexpr int kModeApplication = engine_values::kRecorderModeApplication;
constexpr int kModeRecordGraph = engine_values::kRecorderModeRecordGraph;
constexpr DWORD kTypeCaptured = engine_values::kRecorderTypeCaptured;
constexpr DWORD kTypeOutput = engine_values::kRecorderTypeOutput;
// Mode 1 bit-rate limits in bit/s; outputs of 720 lines and more count as
// high definition.
constexpr LONGLONG kMinimumBitRate = 1000;
constexpr LONGLONG kStandardDefinitionMaximum = 15000000;
constexpr LONGLONG kHighDefinitionMaximum = 60000000;
constexpr int kHighDefinitionLines = 720;
// The feed waits up to this many 1-ms rounds for a free frame.
constexpr int kFreeFrameRetries = 41;
// The application's call waits up to this many 1-ms rounds while only
// captured recording is on.
constexpr int kCapturedWaitRetries = 80;
// The recorded pictures as the application takes them.
constexpr int kDeinterlacePitch = 1440;
constexpr int kDeinterlaceLines = 576;
constexpr LONGLONG kSecond = 10000000;  // 100-ns units

// The card's picture rate, num / den pictures a second: 25 in PAL, 30000 / 1001 in NTSC.
struct PictureRate {
  LONGLONG num;
  LONGLONG den;
};
PictureRate RateOfMode(int videoMode) { return videoMode == 0 ? PictureRate{30000, 1001} : PictureRate{25, 1}; }

// A length of whole seconds and the pictures that begin within the last one as a time code.
void FillTimeCode(MediaTimeCode* code, LONGLONG seconds, LONGLONG frames) {
  const LONGLONG hours = seconds / 3600;
  code->nHours = static_cast<int32_t>(hours);
  code->nMinutes = static_cast<int32_t>((seconds - hours * 3600) / 60);
  code->nSeconds = static_cast<int32_t>((seconds - hours * 3600) % 60);
  code->nFrames = static_cast<int32_t>(frames);
}

// The BMP file's two headers, little-endian and packed as in the file.
#pragma pack(push, 1)
struct BmpFileHeader {
  uint16_t wType;
  uint32_t dwFileSize;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint32_t dwPixelOffset;
};
struct BmpInfoHeader {
  uint32_t dwHeaderSize;
  int32_t nWidth;
  int32_t nHeight;
  uint16_t wPlanes;
  uint16_t wBitsPerPixel;
  uint32_t dwCompression;
  uint32_t dwImageSize;
  int32_t nHorizontalResolution;
  int32_t nVerticalResolution;
  uint32_t dwColoursUsed;
  uint32_t dwImportantColours;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14, "BMP file header");
static_assert(sizeof(BmpInfoHeader) == 40, "BMP information header");
constexpr uint32_t kBmpHeaderBytes = sizeof(BmpFileHeader) + sizeof(BmpInfoHeader);

// Writes all the bytes to the file.
bool WriteAll(HANDLE file, const void* data, uint64_t bytes) {
  const BYTE* p = static_cast<const BYTE*>(data);
  while (bytes > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(bytes, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr) || written != chunk) return false;
    p += chunk;
    bytes -= chunk;
  }
  return true;
}

}  // namespace

void RecorderBufferDeleter::operator()(BYTE* p) const { AlignedFree(p); }

BYTE* CPlayCardMainFunc::NewSnapshotBuffer() {
  return static_cast<BYTE*>(AlignedMalloc8(static_cast<int>(kSnapshotBytes)));
}

void CPlayCardMainFunc::ResetRecorderState() {
  std::lock_guard<std::mutex> control(m_RecorderControlLock);
  EnterCriticalSection(&m_csRender);
  m_nRecorderMode = kModeFile;
  __atomic_store_n(&m_bRecordInputVideo, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&m_bRecordInputAudio, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&m_bRecordOutputVideo, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&m_bRecordOutputAudio, 0, __ATOMIC_RELEASE);
  m_bRecorderCgEnable = 1;
  __atomic_store_n(&m_lFrameToFileRequest, 0, __ATOMIC_RELEASE);
  m_strFrameToFileName.Empty();
  LeaveCriticalSection(&m_csRender);
}

// ---- open, configure, start, stop ----

int CPlayCardMainFunc::RecorderOpen(DWORD /*dwType*/, DWORD dwChannel, DWORD /*dwValue*/, const wchar_t* pszFileName) {
  if (dwChannel != kRecorderChannel) {
    g_LogFile.WriteFormat("RecorderOpen: card %d, no recorder channel %u", m_nCardIndex,
                          static_cast<unsigned>(dwChannel));
    return 0;
  }
  std::lock_guard<std::mutex> control(m_RecorderControlLock);
  EnterCriticalSection(&m_csRender);
  const FrameSize output = m_OutputSize;
  LeaveCriticalSection(&m_csRender);
  const CString fileName(pszFileName ? pszFileName : L"");
  switch (m_nRecorderMode) {
    case kModeRecordGraph:
      if (!m_pMediaFilePlayer) return 0;
      return m_pMediaFilePlayer->OpenRecordGraph(fileName, 3, output.nWidth, output.nHeight,
                                                 static_cast<int>(dwChannel));
    case kModeFile:
      if (!m_pRecorderEncoder) return 0;
      if (!m_bRecorderLibrariesLoaded) {
        if (!m_pRecorderEncoder->LoadLibraries(CString(L"avformat.dll"), CString(L"avcodec.dll"),
                                               CString(L"avutil.dll"))) {
          g_LogFile.WriteFormat(" ffmpeg dll 加载失败！！！");
          return 0;
        }
        m_bRecorderLibrariesLoaded = 1;
      }
      m_pRecorderEncoder->SetVideoSize(output.nWidth, output.nHeight);
      {
        // The file plays at the card's picture rate.
        const PictureRate rate = RateOfMode(m_nVideoMode);
        m_pRecorderEncoder->SetFileFrameRate(static_cast<int>(rate.num), static_cast<int>(rate.den));
      }
      return m_pRecorderEncoder->OpenFile(fileName);
    default:  // mode 2 leaves the frames to the application; nothing to open
      return 0;
  }
}

int CPlayCardMainFunc::RecorderConfig(DWORD /*dwType*/, DWORD dwChannel, const void* pSettings, DWORD /*dwValue1*/,
                                      DWORD dwValue2) {
  if (!pSettings) {
    g_LogFile.WriteFormat("RecorderConfig: card %d, no settings record", m_nCardIndex);
    return 0;
  }
  if (dwChannel != kRecorderChannel) {
    g_LogFile.WriteFormat("RecorderConfig: card %d, no recorder channel %u", m_nCardIndex,
                          static_cast<unsigned>(dwChannel));
    return 0;
  }
  RecorderSettings settings;
  memcpy(&settings, pSettings, sizeof settings);
  std::lock_guard<std::mutex> control(m_RecorderControlLock);
  EnterCriticalSection(&m_csRender);
  const FrameSize output = m_OutputSize;
  LeaveCriticalSection(&m_csRender);
  int result = 1;
  switch (settings.nMode) {
    case kModeApplication:
      break;
    case kModeRecordGraph:
      result = m_pMediaFilePlayer
                   ? m_pMediaFilePlayer->ConfigRecordGraph(
                         static_cast<DWORD>(settings.nVideoBitRate) * 1000u, static_cast<DWORD>(settings.nGraphValue[0]),
                         static_cast<DWORD>(settings.nGraphValue[2]), static_cast<DWORD>(settings.nGraphValue[1]),
                         static_cast<int>(dwChannel))
                   : 0;
      break;
    case kModeFile: {
      const LONGLONG rate = static_cast<LONGLONG>(settings.nVideoBitRate) * 1000;
      const LONGLONG maximum =
          output.nHeight < kHighDefinitionLines ? kStandardDefinitionMaximum : kHighDefinitionMaximum;
      if (rate < kMinimumBitRate || rate > maximum) {
        g_LogFile.WriteFormat("RecorderConfig: card %d, video bit rate %d kbit/s outside 1 to %d for %d x %d",
                              m_nCardIndex, static_cast<int>(settings.nVideoBitRate), static_cast<int>(maximum / 1000),
                              output.nWidth, output.nHeight);
        return 0;
      }
      if (settings.nPixelFormat != 0 && settings.nPixelFormat != 1) {
        g_LogFile.WriteFormat("RecorderConfig: card %d, pixel format word %d is not 0 or 1", m_nCardIndex,
                              static_cast<int>(settings.nPixelFormat));
        return 0;
      }
      if (!m_pRecorderEncoder) return 0;
      VideoEncoderSettings video{};
      video.nBitRate = static_cast<int32_t>(rate);
      video.nPixelFormat = settings.nPixelFormat == 1 ? 4 : 0;
      const bool wide = settings.nAspect == 2;
      video.fAspectWidth = wide ? 16.0f : 4.0f;
      video.fAspectHeight = wide ? 9.0f : 3.0f;
      // The encoder reads the first four words; the size and the further
      // value follow them in the record the recorder hands over.
      struct {
        VideoEncoderSettings video;
        int32_t nWidth;
        int32_t nHeight;
        uint32_t dwValue;
      } record{video, output.nWidth, output.nHeight, dwValue2};
      result = m_pRecorderEncoder->SetVideoParameters(&record.video);
      break;
    }
    default:  // a mode that records nothing: kept, and refused at start
      break;
  }
  if (!result) {
    g_LogFile.WriteFormat("RecorderConfig: card %d, mode %d refused its settings", m_nCardIndex,
                          static_cast<int>(settings.nMode));
    return 0;
  }
  m_RecorderSettings = settings;
  m_nRecorderMode = settings.nMode;
  return 1;
}

int CPlayCardMainFunc::RecorderStart(DWORD dwType, DWORD dwChannel, DWORD /*dwValue*/,
                                     const wchar_t* /*pszFileName*/) {
  if (dwChannel != kRecorderChannel) {
    g_LogFile.WriteFormat("RecorderStart: card %d, no recorder channel %u", m_nCardIndex,
                          static_cast<unsigned>(dwChannel));
    return 0;
  }
  if (dwType != kTypeCaptured && dwType != kTypeOutput) {
    g_LogFile.WriteFormat("RecorderStart: card %d, no recorder type %u", m_nCardIndex, static_cast<unsigned>(dwType));
    return 0;
  }
  // The write-to-card threads feed the recorder; they run only in an owner.
  // Elsewhere a recording would get no frame, and the application's frame
  // calls would wait for them without end.
  if (!IsOwnerMode()) {
    g_LogFile.WriteFormat("RecorderStart: card %d, open mode %d records nothing (no frames reach it outside the owner)",
                          m_nCardIndex, m_nOpenMode);
    return 0;
  }
  std::lock_guard<std::mutex> control(m_RecorderControlLock);
  LONGLONG start = 0;
  GetNextFieldTime(0, &start);
  int started = 0;
  switch (m_nRecorderMode) {
    case kModeApplication:
      started = 1;
      break;
    case kModeRecordGraph:
      started = m_pMediaFilePlayer ? m_pMediaFilePlayer->StartRecordGraph(static_cast<int>(dwChannel)) : 0;
      break;
    case kModeFile:
      if (!m_bRecorderLibrariesLoaded || !m_pRecorderEncoder) {
        g_LogFile.WriteFormat("RecorderStart: card %d, the FFmpeg libraries are not loaded", m_nCardIndex);
        return 0;
      }
      started = m_pRecorderEncoder->SetVideoQueues(&m_qRecorderVideoReady, &m_qRecorderVideoFree) &&
                m_pRecorderEncoder->SetAudioQueues(&m_qRecorderAudioReady, &m_qRecorderAudioFree) &&
                m_pRecorderEncoder->Start();
      break;
    default:
      g_LogFile.WriteFormat("RecorderStart: card %d, recorder mode %d records nowhere", m_nCardIndex, m_nRecorderMode);
      return 0;
  }
  if (!started) {
    g_LogFile.WriteFormat("RecorderStart: card %d, mode %d did not start", m_nCardIndex, m_nRecorderMode);
    return 0;
  }
  const int captured = dwType == kTypeCaptured ? 1 : 0;
  __atomic_store_n(&m_rtLastRecordedVideoStamp, 0, __ATOMIC_RELEASE);
  EnterCriticalSection(&m_csRender);
  m_rtRecordStartTime = start;
  __atomic_store_n(&m_bRecordInputVideo, captured, __ATOMIC_RELEASE);
  __atomic_store_n(&m_bRecordInputAudio, captured, __ATOMIC_RELEASE);
  __atomic_store_n(&m_bRecordOutputVideo, 1 - captured, __ATOMIC_RELEASE);
  __atomic_store_n(&m_bRecordOutputAudio, 1 - captured, __ATOMIC_RELEASE);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

int CPlayCardMainFunc::RecorderStop(DWORD dwType, DWORD dwChannel, DWORD /*dwValue*/, const wchar_t* /*pszFileName*/) {
  if (dwChannel != kRecorderChannel) {
    g_LogFile.WriteFormat("RecorderStop: card %d, no recorder channel %u", m_nCardIndex,
                          static_cast<unsigned>(dwChannel));
    return 0;
  }
  if (dwType != kTypeCaptured && dwType != kTypeOutput) {
    g_LogFile.WriteFormat("RecorderStop: card %d, no recorder type %u", m_nCardIndex, static_cast<unsigned>(dwType));
    return 0;
  }
  std::lock_guard<std::mutex> control(m_RecorderControlLock);
  // The file and the record graph take one type at a time, and a stop of
  // either type ends them: the feed of both types ends with them, or the
  // type still flagged would fill queues that no one drains (the write
  // thread then waits 41 ms for a free frame on every frame). In mode 2 the
  // application drains the queues: only the named type stops.
  const bool oneConsumer = m_nRecorderMode == kModeFile || m_nRecorderMode == kModeRecordGraph;
  EnterCriticalSection(&m_csRender);
  if (dwType == kTypeCaptured || oneConsumer) {
    __atomic_store_n(&m_bRecordInputVideo, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_bRecordInputAudio, 0, __ATOMIC_RELEASE);
  }
  if (dwType == kTypeOutput || oneConsumer) {
    __atomic_store_n(&m_bRecordOutputVideo, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&m_bRecordOutputAudio, 0, __ATOMIC_RELEASE);
  }
  LeaveCriticalSection(&m_csRender);
  switch (m_nRecorderMode) {
    case kModeApplication:
      return 1;  // the application takes what is left in the queues
    case kModeRecordGraph:
      if (m_pMediaFilePlayer) m_pMediaFilePlayer->StopRecordGraph(static_cast<int>(dwChannel));
      break;
    case kModeFile:
      if (!m_bRecorderLibrariesLoaded || !m_pRecorderEncoder) return 0;
      m_pRecorderEncoder->Stop();
      m_pRecorderEncoder->CloseFile();
      m_bRecorderLibrariesLoaded = 0;
      break;
    default:
      break;
  }
  MoveAllFrames(m_qRecorderVideoReady, m_qRecorderVideoFree);
  MoveAllFrames(m_qRecorderAudioReady, m_qRecorderAudioFree);
  return 1;
}

int CPlayCardMainFunc::ReservedH(DWORD /*dwA*/, DWORD /*dwB*/, DWORD /*dwC*/, DWORD /*dwD*/) { return 1; }

int CPlayCardMainFunc::ReservedI(DWORD /*dwA*/, DWORD /*dwB*/, DWORD /*dwC*/, DWORD /*dwD*/) { return 1; }

int CPlayCardMainFunc::RecorderGetCurrentFileLength(DWORD /*dwType*/, DWORD /*dwChannel*/, MediaTimeCode* ptcLength,
                                                    DWORD /*dwValue*/, const wchar_t* /*pszFileName*/) {
  if (!ptcLength) {
    g_LogFile.WriteFormat("RecorderGetCurrentFileLength: no time code record");
    return 0;
  }
  std::lock_guard<std::mutex> control(m_RecorderControlLock);
  const PictureRate rate = RateOfMode(m_nVideoMode);
  if (m_nRecorderMode == kModeFile && m_pRecorderEncoder) {
    // The file's own length: the pictures the encoder has taken, at the card's
    // rate. The frames the queue still holds, and the eight frames of the
    // stamps' lead, are not in the file; after the stop (the encoder drained)
    // this is what the file holds until the next file opens.
    const LONGLONG pictures = std::max<LONGLONG>(0, m_pRecorderEncoder->GetEncodedVideoPictures());
    const LONGLONG scaled = pictures * rate.den;  // the length is scaled / num seconds
    FillTimeCode(ptcLength, scaled / rate.num, (scaled % rate.num) / rate.den);
    return 1;
  }
  // Frames for the application or the record graph: the last recorded stamp.
  const LONGLONG t = std::max<LONGLONG>(0, __atomic_load_n(&m_rtLastRecordedVideoStamp, __ATOMIC_ACQUIRE));
  FillTimeCode(ptcLength, t / kSecond, (t % kSecond) * rate.num / (kSecond * rate.den));
  return 1;
}

// ---- the feed and the application's frames ----

namespace {

// One recorder queue pair's feed: the frame's bytes (at most the pool
// frame's capacity) into a free frame, queued with the stamp. A queued audio
// frame's length is the bytes it holds, which the application's call copies;
// a queued picture keeps the pool frame's length. A free queue that stays
// empty for 41 ms drops the frames not taken yet, so that the newest frames
// are recorded.
int FeedRecorder(CPlayCardMainFunc& engine, CKvQueue<MediaFrame>& freeQueue, CKvQueue<MediaFrame>& readyQueue,
                 const MediaFrame& frame, LONGLONG rtTime, DWORD dwBytes, DWORD capacity, bool video, bool* queued) {
  *queued = false;
  MediaFrame free;
  bool found = freeQueue.Front(&free, 0) != 0;
  for (int i = 0; !found && i < kFreeFrameRetries && !engine.IsClosing(); ++i) {
    Sleep(1);
    found = freeQueue.Front(&free, 0) != 0;
  }
  if (engine.IsClosing()) return 1;
  if (!found) {
    if (video)
      g_LogFile.WriteFormat("RecorderWriteOneVideoFrame ch%d no VideoFreeBuffer!!", static_cast<int>(kRecorderChannel));
    else
      g_LogFile.WriteFormat(" RecorderWriteOneAudioFrame ch %d no AudioFreeBuffer!!",
                            static_cast<int>(kRecorderChannel));
    MediaFrame dropped;
    while (readyQueue.Get(&dropped, 0)) freeQueue.Push(dropped);
  }
  // The feed is the free queue's only taker, so the front seen is the frame taken.
  if (!freeQueue.Get(&free, 0)) return 1;
  // The free frame's length may be that of its last sound frame: the pool
  // frame's capacity is the bound.
  const DWORD bytes = std::min<DWORD>(dwBytes, capacity);
  if (bytes) memcpy(free.pBuffer, frame.pBuffer, bytes);
  free.ulLength = video ? capacity : bytes;
  free.rtTimeStamp = rtTime;
  readyQueue.Push(free);
  *queued = true;
  return 1;
}

// Waits for the front of a ready queue as the application's calls do: 0
// when the engine closes, or at once when the stream's flags are clear,
// or after 81 ms when only the captured stream is recorded.
bool TakeRecordedFrame(CPlayCardMainFunc& engine, CKvQueue<MediaFrame>& readyQueue, const int* outputFlag,
                       const int* capturedFlag, MediaFrame* frame) {
  for (int retries = 0;; ++retries) {
    if (readyQueue.Get(frame, 0)) return true;
    if (engine.IsClosing()) return false;
    if (!__atomic_load_n(outputFlag, __ATOMIC_ACQUIRE) &&
        (!__atomic_load_n(capturedFlag, __ATOMIC_ACQUIRE) || retries > kCapturedWaitRetries))
      return false;
    Sleep(1);
  }
}

}  // namespace

int CPlayCardMainFunc::RecorderWriteOneVideoFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime,
                                                  DWORD dwBytes) {
  if (dwChannel != kRecorderChannel || !pFrame || (!pFrame->pBuffer && dwBytes)) {
    g_LogFile.WriteFormat("RecorderWriteOneVideoFrame: no frame for channel %u", static_cast<unsigned>(dwChannel));
    return 0;
  }
  // A pass of the write thread that began before a stop queues nothing.
  if (!__atomic_load_n(&m_bRecordInputVideo, __ATOMIC_ACQUIRE) &&
      !__atomic_load_n(&m_bRecordOutputVideo, __ATOMIC_ACQUIRE))
    return 1;
  bool queued = false;
  const int result = FeedRecorder(*this, m_qRecorderVideoFree, m_qRecorderVideoReady, *pFrame, rtTime, dwBytes,
                                  kVideoBytes, true, &queued);
  if (queued) __atomic_store_n(&m_rtLastRecordedVideoStamp, rtTime, __ATOMIC_RELEASE);
  return result;
}

int CPlayCardMainFunc::RecorderWriteOneAudioFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime,
                                                  DWORD dwBytes) {
  if (dwChannel != kRecorderChannel || !pFrame || (!pFrame->pBuffer && dwBytes)) {
    g_LogFile.WriteFormat("RecorderWriteOneAudioFrame: no frame for channel %u", static_cast<unsigned>(dwChannel));
    return 0;
  }
  if (!__atomic_load_n(&m_bRecordInputAudio, __ATOMIC_ACQUIRE) &&
      !__atomic_load_n(&m_bRecordOutputAudio, __ATOMIC_ACQUIRE))
    return 1;
  bool queued = false;
  return FeedRecorder(*this, m_qRecorderAudioFree, m_qRecorderAudioReady, *pFrame, rtTime, dwBytes, kAudioBytes,
                      false, &queued);
}

int CPlayCardMainFunc::RecorderGetOneVideoFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD /*dwValue*/) {
  if (dwChannel != kRecorderChannel || !pFrame || !pFrame->pBuffer) {
    g_LogFile.WriteFormat("RecorderGetOneVideoFrame: no frame buffer for channel %u",
                          static_cast<unsigned>(dwChannel));
    return 0;
  }
  MediaFrame frame;
  if (!TakeRecordedFrame(*this, m_qRecorderVideoReady, &m_bRecordOutputVideo, &m_bRecordInputVideo, &frame))
    return 0;
  pFrame->rtTimeStamp = frame.rtTimeStamp;
  CVideoImageOps().Deinterlace3Line(pFrame->pBuffer, frame.pBuffer, kDeinterlacePitch, kDeinterlacePitch,
                                    kDeinterlacePitch, kDeinterlaceLines);
  m_qRecorderVideoFree.Push(frame);
  return 1;
}

int CPlayCardMainFunc::RecorderGetOneAudioFrame(DWORD dwChannel, MediaFrame* pFrame, DWORD dwBytes) {
  if (dwChannel != kRecorderChannel || !pFrame || (!pFrame->pBuffer && dwBytes)) {
    g_LogFile.WriteFormat("RecorderGetOneAudioFrame: no frame buffer for channel %u",
                          static_cast<unsigned>(dwChannel));
    return 0;
  }
  MediaFrame frame;
  if (!TakeRecordedFrame(*this, m_qRecorderAudioReady, &m_bRecordOutputAudio, &m_bRecordInputAudio, &frame))
    return 0;
  pFrame->rtTimeStamp = frame.rtTimeStamp;
  // The frame's own bytes only (a recorded frame holds 7,680 of its pool
  // frame's 8,192), and never more than the caller asked for; the length
  // copied is reported in ulLength.
  const DWORD bytes = std::min<DWORD>(dwBytes, std::min<DWORD>(frame.ulLength, kAudioBytes));
  if (bytes) memcpy(pFrame->pBuffer, frame.pBuffer, bytes);
  pFrame->ulLength = bytes;
  m_qRecorderAudioFree.Push(frame);
  return 1;
}

// ---- pictures to files ----

int CPlayCardMainFunc::SaveBitmapFile(CString strFileName, const BYTE* pPixels, int nWidth, int nHeight) {
  if (!pPixels || strFileName.IsEmpty()) {
    g_LogFile.WriteFormat("SaveBitmapFile: no picture or no file name");
    return 0;
  }
  const uint64_t pixelBytes = static_cast<uint64_t>(nWidth > 0 ? nWidth : 0) * (nHeight > 0 ? nHeight : 0) * 4;
  if (nWidth <= 0 || nHeight <= 0 || pixelBytes + kBmpHeaderBytes > 0xFFFFFFFFull) {
    g_LogFile.WriteFormat("SaveBitmapFile: no picture of %d x %d", nWidth, nHeight);
    return 0;
  }
  BmpFileHeader file{};
  file.wType = 0x4D42;
  file.dwFileSize = static_cast<uint32_t>(pixelBytes + kBmpHeaderBytes);
  file.dwPixelOffset = kBmpHeaderBytes;
  BmpInfoHeader info{};
  info.dwHeaderSize = sizeof(BmpInfoHeader);
  info.nWidth = nWidth;
  info.nHeight = -nHeight;  // rows top-down
  info.wPlanes = 1;
  info.wBitsPerPixel = 32;
  HANDLE handle = CreateFile(strFileName.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || !handle) {
    g_LogFile.WriteFormat("SaveBitmapFile: cannot create %s", strFileName.ToUtf8().c_str());
    return 0;
  }
  const bool written = WriteAll(handle, &file, sizeof file) && WriteAll(handle, &info, sizeof info) &&
                       WriteAll(handle, pPixels, pixelBytes);
  const bool closed = CloseHandle(handle) != 0;
  if (!written || !closed) {
    g_LogFile.WriteFormat("SaveBitmapFile: cannot write %s", strFileName.ToUtf8().c_str());
    return 0;
  }
  return 1;
}

int CPlayCardMainFunc::RecorderPlaybackFrameToFile(CString strFileName) {
  if (strFileName.IsEmpty()) {
    g_LogFile.WriteFormat("RecorderPlaybackFrameToFile: no file name");
    return 0;
  }
  EnterCriticalSection(&m_csRender);
  m_strFrameToFileName = strFileName;
  __atomic_store_n(&m_lFrameToFileRequest, 1, __ATOMIC_RELEASE);
  LeaveCriticalSection(&m_csRender);
  return 1;
}

void CPlayCardMainFunc::SaveRequestedOutputPicture(const BYTE* pPicture, int nWidth, int nHeight) {
  if (!FrameToFileRequested()) return;
  // The request is taken under the render lock; the file is written outside
  // it, so the render hand-over does not wait for the disk.
  EnterCriticalSection(&m_csRender);
  const bool requested = __atomic_exchange_n(&m_lFrameToFileRequest, 0, __ATOMIC_ACQ_REL) != 0;
  const CString fileName = m_strFrameToFileName;
  LeaveCriticalSection(&m_csRender);
  if (!requested) return;
  BYTE* snapshot = m_pSnapshotBuffer.get();
  if (!snapshot || !pPicture || nWidth <= 0 || nHeight <= 0 ||
      static_cast<uint64_t>(nWidth) * nHeight * 4 > kSnapshotBytes) {
    g_LogFile.WriteFormat("RecorderPlaybackFrameToFile: no snapshot of %d x %d for %s", nWidth, nHeight,
                          fileName.ToUtf8().c_str());
    return;
  }
  CVideoImageOps().Convert422ToBgra(pPicture, nWidth * 2, snapshot, nWidth * 4, nWidth, nHeight, 255);
  SaveBitmapFile(fileName, snapshot, nWidth, nHeight);
}

int CPlayCardMainFunc::RecorderCgEnable(DWORD dwFlag) {
  return StoreUnderRenderLock(&m_bRecorderCgEnable, dwFlag ? 1 : 0);
}
