// The recorder's half of the engine feed: where the record graph's push
// sources take their frames. The card library installs the real feed over its
// recorder calls; test programs install fakes. Without a feed the sources
// deliver nothing.
#pragma once

#include <cstdint>

namespace qmdshow {

struct RecorderFeed {
  // One frame (video: w x h YUY2; audio: 7,680 bytes of 48 kHz stereo s16)
  // for the card into dst. Returns non-zero when a frame was written, 0 when
  // none is available now (the source asks again 5 ms later). stamp may be
  // null; the sources stamp by frame count.
  int (*recorderVideo)(int card, void* dst, uint32_t bytes, int64_t* stamp);
  int (*recorderAudio)(int card, void* dst, uint32_t bytes, int64_t* stamp);
};

// Installs the feed (copied; null removes it). Safe while sources run: each
// call reads the feed in force at that moment.
void SetRecorderFeed(const RecorderFeed* feed);
// The feed in force; false (and *feed cleared) when none is installed.
bool GetRecorderFeed(RecorderFeed* feed);

}  // namespace qmdshow
