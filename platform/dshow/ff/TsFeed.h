// The engine's transport-stream feed as "TS Source" reads it. The card
// library installs the feed over its capture buffer; test programs install
// fakes. Without a feed the source delivers nothing and reports status 0.
#pragma once

#include <cstdint>

namespace qmdshow {

struct TsFeed {
  // Over TsCaptureGetFillBufferNum: 0 with *packets the number of packets
  // waiting for card, anything else a failure.
  int (*tsFillCount)(int card, int* packets);
  // Over TsCaptureReadPacketsFromBuffer: copies up to packets packets of the
  // capture's packet length (188 or 204 bytes) to dst; returns the number
  // copied, or a negative value on failure.
  int (*tsRead)(int card, void* dst, int packets);
};

// Installs the feed (nullptr removes it). The table is copied; it may be
// replaced at any time, and a source reads the table installed at each read.
void SetTsFeed(const TsFeed* feed);
// The installed feed, or one with null entries.
TsFeed CurrentTsFeed();

}  // namespace qmdshow
