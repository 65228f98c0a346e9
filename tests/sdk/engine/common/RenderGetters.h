// The render hand-over's frame getters of the engine, and one call of a
// getter on a thread of its own that must return within a bound. A call
// that has not returned leaves its thread behind (detached, still inside
// the engine): the caller ends the program at once, so that a hang fails
// the test instead of stalling the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/engine/PlayCardMainFunc.h"

namespace enginetest {

struct RenderGetter {
  const char* name;
  int (CPlayCardMainFunc::*get)(MediaFrame*);
};

inline constexpr RenderGetter kRenderGetters[] = {
    {"render0Video", &CPlayCardMainFunc::Render0GetVideoFrameBuffer},
    {"render1Video", &CPlayCardMainFunc::Render1GetVideoFrameBuffer},
    {"render0Audio", &CPlayCardMainFunc::Render0GetAudioFrameBuffer},
    {"render1Audio", &CPlayCardMainFunc::Render1GetAudioFrameBuffer},
    {"auxVideo", &CPlayCardMainFunc::AuxGetVideoFrameBuffer},
    {"auxAudio", &CPlayCardMainFunc::AuxGetAudioFrameBuffer},
};

struct GetterCall {
  bool returned = false;  // within the bound
  int result = -1;
  MediaFrame frame{};  // the record the getter copied out (0x5A bytes where it wrote none)
};

inline GetterCall CallGetterWithin(CPlayCardMainFunc& engine, const RenderGetter& getter,
                                   std::chrono::milliseconds bound) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int result = -1;
    MediaFrame frame;
  };
  auto shared = std::make_shared<Shared>();
  std::thread caller([shared, &engine, getter] {
    MediaFrame frame;
    memset(&frame, 0x5A, sizeof frame);
    const int result = (engine.*getter.get)(&frame);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->result = result;
    shared->frame = frame;
    shared->finished = true;
    shared->done.notify_all();
  });
  GetterCall call;
  std::unique_lock<std::mutex> hold(shared->lock);
  if (!shared->done.wait_for(hold, bound, [&] { return shared->finished; })) {
    hold.unlock();
    caller.detach();
    return call;
  }
  call.returned = true;
  call.result = shared->result;
  call.frame = shared->frame;
  hold.unlock();
  caller.join();
  return call;
}

}  // namespace enginetest
