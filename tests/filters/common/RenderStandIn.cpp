// The recording stand-in of the render hand-over and the card timer.
#include "tests/filters/common/RenderStandIn.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qmfilters_test::standin {
namespace {

constexpr size_t kVideoBytes = 4177920;
constexpr size_t kAudioBytes = 8192;

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t timer = 0;
  bool timerWorks = true;
  size_t timerReads = 0;
  bool getWorks[2][3] = {{true, true, false}, {true, true, false}};
  bool renderOneWorks[2][3] = {{true, true, true}, {true, true, true}};
  size_t getCalls[2][3] = {};
  size_t renderOneCalls[2][3] = {};
  uint8_t fill = 0xEE;
  std::map<unsigned char*, size_t> lent;  // buffer -> size
  std::vector<Handed> frames;

  ~State() { FreeLent(); }
  // Takes no lock itself: Reset calls it with the mutex held, and a std::mutex must not be locked
  // twice by one thread.
  void FreeLent() {
    for (auto& [buffer, size] : lent) std::free(buffer);
    lent.clear();
  }
};

State& S() {
  static State state;
  return state;
}

// The call is counted before the checks, so refused calls show in GetCalls too. A refusal leaves
// the caller's frame record untouched.
int Get(Kind kind, int target, MediaFrame* frame, uint32_t card) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  int k = static_cast<int>(kind);
  ++s.getCalls[k][target];
  if (!frame || card >= 16 || !s.getWorks[k][target]) return 0;
  size_t size = kind == Kind::Video ? kVideoBytes : kAudioBytes;
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  if (!buffer) return 0;
  std::memset(buffer, s.fill, size);
  s.lent[buffer] = size;
  *frame = MediaFrame{};
  frame->pBuffer = buffer;
  // For video this length is less than the 4,177,920 bytes allocated; for audio it is the whole
  // buffer.
  frame->ulLength = kind == Kind::Video ? 829440 : 8192;
  return 1;
}

// Takes a lent buffer back, copying its picture before the memory is freed; afterwards the
// recorded pBuffer is just an address. A pointer not on loan, such as one handed over twice, is
// never read and gives lentBuffer false with an empty picture.
int RenderOne(Kind kind, int target, const MediaFrame& frame, uint32_t card) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  int k = static_cast<int>(kind);
  ++s.renderOneCalls[k][target];
  auto it = s.lent.find(frame.pBuffer);
  Handed handed{kind, target, card, frame, {}, it != s.lent.end()};
  if (it != s.lent.end()) {
    size_t bytes = 0;
    // A 720 x 576 picture takes 720 x 2 x 576 = 829,440 bytes; a zero or negative side leaves 0,
    // so the picture is empty.
    if (kind == Kind::Video) {
      if (frame.nWidth > 0 && frame.nHeight > 0)
        bytes = static_cast<size_t>(frame.nWidth) * 2 * static_cast<size_t>(frame.nHeight);
    } else {
      bytes = frame.ulLength;
    }
    // Keeps the copy inside the allocation: audio with a ulLength of 10,000 is cut to 8,192.
    if (bytes > it->second) bytes = it->second;
    handed.picture.assign(frame.pBuffer, frame.pBuffer + bytes);
    std::free(it->first);
    s.lent.erase(it);
  }
  // The refusal comes after the buffer was freed, so a failed hand-over still ends the loan; it is
  // counted but adds no frame.
  if (card >= 16 || !s.renderOneWorks[k][target]) return 0;
  s.frames.push_back(std::move(handed));
  s.changed.notify_all();
  return 1;
}

}  // namespace

size_t BufferBytes(Kind kind) { return kind == Kind::Video ? kVideoBytes : kAudioBytes; }

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.timer = 0;
  s.timerWorks = true;
  s.timerReads = 0;
  for (int k = 0; k < 2; ++k)
    for (int t = 0; t < 3; ++t) {
      s.getWorks[k][t] = t != 2;
      s.renderOneWorks[k][t] = true;
      s.getCalls[k][t] = 0;
      s.renderOneCalls[k][t] = 0;
    }
  s.fill = 0xEE;
  // Buffers still on loan are freed here, so no caller may go on using one across a Reset.
  s.FreeLent();
  s.frames.clear();
}

void SetTimer(int64_t ticks) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().timer = ticks;
}

void AdvanceTimer(int64_t ticks) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().timer += ticks;
}

void SetTimerWorks(bool works) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().timerWorks = works;
}

size_t TimerReads() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().timerReads;
}

void SetGetWorks(Kind kind, int target, bool works) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().getWorks[static_cast<int>(kind)][target] = works;
}

void SetRenderOneWorks(Kind kind, int target, bool works) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().renderOneWorks[static_cast<int>(kind)][target] = works;
}

// Applies to buffers lent from now on; those already lent keep their bytes.
void SetBufferFill(uint8_t fill) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().fill = fill;
}

size_t GetCalls(Kind kind, int target) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().getCalls[static_cast<int>(kind)][target];
}

size_t RenderOneCalls(Kind kind, int target) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().renderOneCalls[static_cast<int>(kind)][target];
}

// The copy, pictures included, is made under the lock, so later hand-overs and Reset do not change
// the caller's list.
std::vector<Handed> Frames() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().frames;
}

size_t FrameCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().frames.size();
}

// The count runs from the last Reset, so the call returns at once if enough frames are already
// there. While asleep it gives up the mutex, which lets RenderOne add a frame and wake it.
bool WaitFrames(size_t count, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(S().mutex);
  return S().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return S().frames.size() >= count; });
}

}  // namespace qmfilters_test::standin

using qmfilters_test::standin::Kind;

extern "C" {

// Refused reads are counted too, so a test can see that a read was tried; pllTime then keeps its
// old value.
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetDirectShowTimer(int64_t* pllTime, uint32_t dwCardIndex) {
  auto& s = qmfilters_test::standin::S();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.timerReads;
  if (!pllTime || dwCardIndex >= 16 || !s.timerWorks) return 0;
  *pllTime = s.timer;
  return 1;
}

// Pastes name and kind into the exported name: Render0 and Video give
// Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer, which calls Get with Kind::Video and its
// target.
#define QM_STANDIN_RENDER(name, kind, target)                                                        \
  QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_##name##Get##kind##FrameBuffer(MediaFrame* pFrame,     \
                                                                             uint32_t dwCardIndex) { \
    return qmfilters_test::standin::Get(Kind::kind, target, pFrame, dwCardIndex);                    \
  }

#define QM_STANDIN_RENDER_ONE(name, kind, target)                                                           \
  QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_##name##RenderOne##kind##Frame(MediaFrame frame,             \
                                                                             uint32_t dwCardIndex) {        \
    return qmfilters_test::standin::RenderOne(Kind::kind, target, frame, dwCardIndex);                      \
  }

// The target numbers must agree with those in Handed. Defining a QM_STANDIN_WITHOUT_ASI macro
// leaves out that one RenderOne export, while the matching Get stays.
QM_STANDIN_RENDER(Render0, Video, 0)
QM_STANDIN_RENDER(Render1, Video, 1)
QM_STANDIN_RENDER(RenderAsiCapture, Video, 2)
QM_STANDIN_RENDER_ONE(Render0, Video, 0)
QM_STANDIN_RENDER_ONE(Render1, Video, 1)
#ifndef QM_STANDIN_WITHOUT_ASI_VIDEO_RENDER_ONE
QM_STANDIN_RENDER_ONE(RenderAsiCapture, Video, 2)
#endif
QM_STANDIN_RENDER(Render0, Audio, 0)
QM_STANDIN_RENDER(Render1, Audio, 1)
QM_STANDIN_RENDER(RenderAsiCapture, Audio, 2)
QM_STANDIN_RENDER_ONE(Render0, Audio, 0)
QM_STANDIN_RENDER_ONE(Render1, Audio, 1)
#ifndef QM_STANDIN_WITHOUT_ASI_AUDIO_RENDER_ONE
QM_STANDIN_RENDER_ONE(RenderAsiCapture, Audio, 2)
#endif

}  // extern "C"
