// A recording stand-in of the card library's render hand-over and card timer
// (libQm4400ruzplay.so in bin/standin/...): each Get call lends a fresh buffer
// of the engine's size filled with a known byte, each RenderOne call records
// the frame record and the picture its buffer holds. The test program links it,
// so a renderer plug-in loaded afterwards binds to it by its soname.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/api/Qm4400ruzplay.h"

#define QM_STANDIN_API __attribute__((visibility("default")))

namespace qmfilters_test::standin {

enum class Kind { Video = 0, Audio = 1 };

struct Handed {
  Kind kind;
  int target;       // 0 Render0, 1 Render1, 2 RenderAsiCapture
  uint32_t card;
  MediaFrame frame;
  // Video: nWidth x 2 x nHeight bytes of the buffer; audio: ulLength bytes.
  std::vector<uint8_t> picture;
  bool lentBuffer;  // pBuffer is a buffer a Get call lent
};

// Bytes of the buffers lent: 4,177,920 for video, 8,192 for audio.
QM_STANDIN_API size_t BufferBytes(Kind kind);
// Forgets every record and restores the defaults: Get and RenderOne succeed,
// except Get of RenderAsiCapture (no transport-stream graph is active); the
// timer reads 0 and works; buffers are filled with 0xEE.
QM_STANDIN_API void Reset();
QM_STANDIN_API void SetTimer(int64_t ticks);
QM_STANDIN_API void AdvanceTimer(int64_t ticks);
QM_STANDIN_API void SetTimerWorks(bool works);
QM_STANDIN_API size_t TimerReads();
QM_STANDIN_API void SetGetWorks(Kind kind, int target, bool works);
QM_STANDIN_API void SetRenderOneWorks(Kind kind, int target, bool works);
QM_STANDIN_API void SetBufferFill(uint8_t fill);
QM_STANDIN_API size_t GetCalls(Kind kind, int target);
QM_STANDIN_API size_t RenderOneCalls(Kind kind, int target);
QM_STANDIN_API std::vector<Handed> Frames();
QM_STANDIN_API size_t FrameCount();
// Waits until count frames have been handed over (false after timeoutMs).
QM_STANDIN_API bool WaitFrames(size_t count, unsigned timeoutMs = 5000);

}  // namespace qmfilters_test::standin
