// The splitter core's queue items and tracks and the helpers its sources
// share (internal).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/ff/FfSplitter.h"
#include "platform/win/Kernel.h"

namespace qmdshow::ff {

namespace splitter_internal {

constexpr AVRational kTime100ns{1, 10000000};

inline void Log(const std::wstring& who, const std::string& text) {
  std::string line;
  for (wchar_t c : who) line += c < 0x80 ? static_cast<char>(c) : '?';
  line += ": " + text + "\n";
  OutputDebugString(line.c_str());
}

// Numbers in text through printf: std::to_string would export a unique symbol
// from the card library.
inline std::string Num(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", v);
  return text;
}

}  // namespace splitter_internal

// ---------------------------------------------------------------- queue items and tracks
struct FfSplitterCore::Item {
  enum Kind { Sample, NewSegment, EndOfStream } kind = Sample;
  std::vector<uint8_t>* data = nullptr;  // Sample: the packet's bytes, a buffer of the pool
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasStart = false;
  bool hasStop = false;
  bool sync = false;
  double rate = 1.0;
  bool hasMedia = false;        // Sample: the packet's media time is known
  REFERENCE_TIME mediaStart = 0;  // its media time
  REFERENCE_TIME mediaEnd = 0;  // its end in media time (its start without a duration)
};

struct FfSplitterCore::Track {
  FfOutputPin* pin = nullptr;
  int stream = -1;
  StreamKind kind = StreamKind::Video;
  REFERENCE_TIME frame = 0;  // the video frame duration, 0 for other streams
  // Under m_queueMutex.
  std::deque<Item> queue;
  size_t bytes = 0;
  bool active = false;  // connected when the threads started
  bool ended = false;   // no more packets go into the queue
  bool dead = false;    // delivery failed: the rest is dropped
  // Delivery thread only.
  bool discontinuity = true;
  bool waitingFor = false;  // the delivery thread waits for an item
  // Reader thread (or whoever holds the demuxer with the threads stopped):
  // items went in since this pin's delivery thread was last woken, the first
  // at pendingSince; woken: a wake went out since the threads started.
  bool wakePending = false;
  bool woken = false;
  std::chrono::steady_clock::time_point pendingSince{};
  bool master = false;      // the first connected pin when the threads started
  std::thread thread;
  std::condition_variable changed;  // the queue gained an item, or the threads stop
};

}  // namespace qmdshow::ff
