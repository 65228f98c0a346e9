// The exported functions of the card library.
#include <climits>

#include "platform/dshow/ff/TsFeed.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplay.h"

extern "C" {

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_OpenCard(uint32_t openArgument, uint32_t cardIndex) {
  return qm::api::OpenCard(openArgument, cardIndex);
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseCard(uint32_t cardIndex) { return qm::api::CloseCard(cardIndex); }

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTotalCardNumber(int* count) {
  return qm::api::GetTotalCardNumber(count);
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSdkVersion(uint32_t* version) {
  return qm::api::GetSdkVersion(version);
}

}  // extern "C"

// Every other exported function follows the card-index frame.
#include "sdk/api/ExportFunctions.inl"

// ---- the waits on the handles handed out to the application ----
//
// The kernel layer is built into the library and hidden, so the application
// waits on the library's handles through these: the kernel layer's own
// waits and close, taking only the handles the library handed out.
#include "platform/win/Kernel.h"
#include "sdk/api/HandedOutHandles.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayWait.h"

static_assert(QM4400RUZPLAY_WAIT_OBJECT_0 == WAIT_OBJECT_0 && QM4400RUZPLAY_WAIT_TIMEOUT == WAIT_TIMEOUT &&
                  QM4400RUZPLAY_WAIT_FAILED == WAIT_FAILED && QM4400RUZPLAY_INFINITE == INFINITE &&
                  QM4400RUZPLAY_MAXIMUM_WAIT_OBJECTS == MAXIMUM_WAIT_OBJECTS,
              "the public wait values are the kernel layer's");

extern "C" {

QM4400RUZPLAY_API uint32_t Norvane_Qm4400ruzplay_WaitForSingleObject(void* hHandle, uint32_t dwMilliseconds) {
  if (!qm::api::IsHandedOut(hHandle)) {
    g_LogFile.WriteFormat("WaitForSingleObject: handle %p is not a handle the library handed out", hHandle);
    return WAIT_FAILED;
  }
  const DWORD result = WaitForSingleObject(hHandle, dwMilliseconds);
  if (result == WAIT_FAILED) g_LogFile.WriteFormat("WaitForSingleObject: the wait on handle %p failed", hHandle);
  return result;
}

QM4400RUZPLAY_API uint32_t Norvane_Qm4400ruzplay_WaitForMultipleObjects(uint32_t nCount, void* const* phHandles,
                                                                        int bWaitAll, uint32_t dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !phHandles) {
    g_LogFile.WriteFormat("WaitForMultipleObjects: %u handles%s (1 to %u handles)", static_cast<unsigned>(nCount),
                          phHandles ? "" : " in no list", static_cast<unsigned>(MAXIMUM_WAIT_OBJECTS));
    return WAIT_FAILED;
  }
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  for (uint32_t i = 0; i < nCount; ++i) {
    if (!qm::api::IsHandedOut(phHandles[i])) {
      g_LogFile.WriteFormat("WaitForMultipleObjects: handle %u (%p) is not a handle the library handed out",
                            static_cast<unsigned>(i), phHandles[i]);
      return WAIT_FAILED;
    }
    handles[i] = phHandles[i];
  }
  const DWORD result = WaitForMultipleObjects(nCount, handles, bWaitAll ? TRUE : FALSE, dwMilliseconds);
  if (result == WAIT_FAILED)
    g_LogFile.WriteFormat("WaitForMultipleObjects: the wait on %u handles failed (a handle closed meanwhile%s)",
                          static_cast<unsigned>(nCount), bWaitAll ? ", or one object twice in a wait for all" : "");
  return result;
}

QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseHandle(void* hObject) {
  if (!qm::api::ForgetHandedOut(hObject)) {
    g_LogFile.WriteFormat("CloseHandle: handle %p is not a handle the library handed out (or is closed already)",
                          hObject);
    return 0;
  }
  return CloseHandle(hObject) ? 1 : 0;
}

}  // extern "C"

// ---- the recorder feed of the record graph's push sources ----
//
// The push sources of the card library's own record graphs take the
// recorder's frames through the recorder's exported calls (which take no
// dispatch lock, so a stop that waits for the sources cannot hold them up).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dshow/ff/RecorderFeed.h"

namespace {

// The recorder hands out deinterlaced 720 x 576 4:2:2 pictures.
constexpr uint32_t kRecordedPictureBytes = 720u * 576u * 2u;

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};

// A 16-byte-aligned picture of the recorder's size for this thread, for a
// source whose buffer is of another size or alignment.
uint8_t* ScratchPicture() {
  thread_local std::unique_ptr<uint8_t, AlignedFree> picture(
      static_cast<uint8_t*>(std::aligned_alloc(16, kRecordedPictureBytes)));
  return picture.get();
}

int FeedRecorderVideo(int card, void* dst, uint32_t bytes, int64_t* stamp) {
  if (!dst || bytes == 0) return 0;
  uint8_t* const out = static_cast<uint8_t*>(dst);
  const bool direct = bytes >= kRecordedPictureBytes && reinterpret_cast<uintptr_t>(out) % 16 == 0;
  uint8_t* const picture = direct ? out : ScratchPicture();
  if (!picture) return 0;
  MediaFrame frame{};
  frame.pBuffer = picture;
  frame.ulLength = kRecordedPictureBytes;
  if (!Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(&frame, 0, static_cast<uint32_t>(card))) return 0;
  if (!direct) std::memcpy(out, picture, bytes < kRecordedPictureBytes ? bytes : kRecordedPictureBytes);
  // A larger picture than the recorder's is black beyond it.
  for (uint32_t at = kRecordedPictureBytes; at + 1 < bytes; at += 2) {
    out[at] = 0x10;
    out[at + 1] = 0x80;
  }
  if (stamp) *stamp = frame.rtTimeStamp;
  return 1;
}

int FeedRecorderAudio(int card, void* dst, uint32_t bytes, int64_t* stamp) {
  if (!dst || bytes == 0) return 0;
  MediaFrame frame{};
  frame.pBuffer = static_cast<unsigned char*>(dst);
  frame.ulLength = bytes;
  if (!Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(&frame, bytes, static_cast<uint32_t>(card))) return 0;
  if (stamp) *stamp = frame.rtTimeStamp;
  return 1;
}

const bool g_recorderFeedInstalled = [] {
  static const qmdshow::RecorderFeed feed{&FeedRecorderVideo, &FeedRecorderAudio};
  qmdshow::SetRecorderFeed(&feed);
  return true;
}();

}  // namespace

// ---- the engine feed of the outside filters ----
//
// "TS Source" reads the packets waiting for its card from the card's
// transport-stream capture, through the same calls an application makes.
namespace {

int TsFeedFillCount(int card, int* packets) {
  if (!packets) return -1;
  *packets = 0;
  uint32_t count = 0;
  if (card < 0 || Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&count, static_cast<uint32_t>(card)) != 1)
    return -1;
  *packets = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  return 0;
}

int TsFeedRead(int card, void* dst, int packets) {
  if (packets == 0) return 0;
  if (card < 0 || !dst || packets < 0) return -1;
  return Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(static_cast<unsigned char*>(dst),
                                                               static_cast<uint32_t>(packets),
                                                               static_cast<uint32_t>(card)) == 1
             ? packets
             : -1;
}

const qmdshow::TsFeed kTsFeed{&TsFeedFillCount, &TsFeedRead};
const bool g_tsFeedInstalled = [] {
  qmdshow::SetTsFeed(&kTsFeed);
  return true;
}();

}  // namespace
