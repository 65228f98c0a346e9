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
