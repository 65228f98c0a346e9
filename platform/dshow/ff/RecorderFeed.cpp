// The installed recorder feed.
#include "platform/dshow/ff/RecorderFeed.h"

#include <mutex>

namespace qmdshow {
namespace {
// Keeps one process-wide copy of the recorder's feed, which SetRecorderFeed replaces and
// GetRecorderFeed copies out, both under the same function-local mutex.
std::mutex& FeedMutex() {
  static std::mutex mutex;
  return mutex;
}
RecorderFeed g_feed{};
bool g_installed = false;
}  // namespace

void SetRecorderFeed(const RecorderFeed* feed) {
  std::lock_guard<std::mutex> lock(FeedMutex());
  // One callback is enough, so a caller must still test the pointer it wants.
  g_installed = feed && (feed->recorderVideo || feed->recorderAudio);
  g_feed = g_installed ? *feed : RecorderFeed{};
}

bool GetRecorderFeed(RecorderFeed* feed) {
  std::lock_guard<std::mutex> lock(FeedMutex());
  *feed = g_feed;
  return g_installed;
}

}  // namespace qmdshow
