// The splitter core's reader thread, which fills the pins' queues, and the
// delivery thread of each connected pin.
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/dshow/ff/FfSplitterInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>

#include "platform/win/Kernel.h"

namespace qmdshow::ff {

using namespace splitter_internal;

namespace {

constexpr size_t kQueuePackets = 400;
constexpr size_t kQueueBytes = 16u << 20;
constexpr REFERENCE_TIME kQueueSpan = 30000000;  // 3 s of media time
// A queue may grow past its limit while another pin starves, up to this many
// times the limit; then the reader waits regardless, so memory stays bounded.
constexpr size_t kHardFactor = 4;
// A delivery thread waiting for items is woken for its first item after a
// start, then once per batch: when this many items wait for it, when the
// oldest has waited kWakeDelay, or before the reader sleeps on full queues. A
// wake costs a system call and a thread switch, more than a packet's demuxing.
constexpr size_t kWakeBatch = 32;
constexpr std::chrono::steady_clock::duration kWakeDelay = std::chrono::milliseconds(2);

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- reader
bool FfSplitterCore::ReaderMustWait() const {
  bool over = false, hardOver = false, starving = false;
  for (const auto& track : m_tracks) {
    if (!track->active || track->dead) continue;
    const std::deque<Item>& q = track->queue;
    REFERENCE_TIME span = 0;
    if (q.size() >= 2 && q.front().hasStart && q.back().hasStart) span = q.back().start - q.front().start;
    if (q.size() >= kQueuePackets || track->bytes >= kQueueBytes || span >= kQueueSpan) over = true;
    if (q.size() >= kQueuePackets * kHardFactor || track->bytes >= kQueueBytes * kHardFactor ||
        span >= kQueueSpan * static_cast<REFERENCE_TIME>(kHardFactor))
      hardOver = true;
    if (q.empty() && !track->ended) starving = true;
  }
  return hardOver || (over && !starving);
}

REFERENCE_TIME FfSplitterCore::PacketTime(const AVStream* st, int64_t ts) const {
  int64_t origin = m_api.av_rescale_q(m_origin, AVRational{1, AV_TIME_BASE}, st->time_base);
  return m_api.av_rescale_q_rnd(ts - origin, st->time_base, kTime100ns, AV_ROUND_NEAR_INF);
}

void FfSplitterCore::Enqueue(Track* track, Item item) {
  size_t bytes = item.data ? item.data->size() : 0;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    track->queue.push_back(item);
    track->bytes += bytes;
    // A waiting delivery thread is woken per batch; FlushWakes wakes it for a
    // partial batch before the reader may block.
    if (track->waitingFor) {
      wake = !track->woken || item.kind != Item::Sample || track->queue.size() >= kWakeBatch;
      if (!wake) {
        auto now = std::chrono::steady_clock::now();
        if (!track->wakePending) track->pendingSince = now;
        wake = now - track->pendingSince >= kWakeDelay;
      }
      track->wakePending = !wake;
    }
  }
  if (wake) {
    track->woken = true;
    track->changed.notify_one();
  }
}

void FfSplitterCore::FlushWakes(bool all) {
  // The items went in under the queue lock, so a delivery thread that has not
  // gone to sleep yet sees them; one asleep needs this wake.
  std::chrono::steady_clock::time_point now{};
  for (auto& track : m_tracks) {
    if (!track->wakePending) continue;
    if (!all) {
      if (now == std::chrono::steady_clock::time_point{}) now = std::chrono::steady_clock::now();
      if (now - track->pendingSince < kWakeDelay) continue;
    }
    track->wakePending = false;
    track->woken = true;
    track->changed.notify_one();
  }
}

void FfSplitterCore::EndAllQueues() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (auto& track : m_tracks) {
      if (!track->active || track->ended) continue;
      track->ended = true;
      Item eos;
      eos.kind = Item::EndOfStream;
      track->queue.push_back(eos);
    }
  }
  WakeAll();
}

void FfSplitterCore::ReaderLoop() {
  AVPacket* pkt = m_api.av_packet_alloc();
  if (!pkt) {
    Log(m_profile.name, "out of memory");
    EndAllQueues();
    return;
  }
  const REFERENCE_TIME segStart = m_start;
  const REFERENCE_TIME segStop = m_stop;
  const double rate = m_rate > 0 ? m_rate : 1.0;
  // After a seek the demuxer lands on a video key frame before the start, and
  // the other streams, muxed ahead of the video, land earlier still. Their
  // packets before the video's landing point are dropped (before the start
  // when there is no video), so every pin starts within one GOP of the start.
  Track* video = nullptr;
  for (auto& t : m_tracks) {
    if (t->active && t->kind == StreamKind::Video && !video) video = t.get();
  }
  const bool trimAfterSeek = segStart > 0;
  bool landed = !trimAfterSeek || !video;
  REFERENCE_TIME landing = trimAfterSeek && !video ? segStart : MAX_TIME;
  if (landed && trimAfterSeek) landing = segStart;
  std::vector<std::pair<Track*, Item>> held;  // other streams' packets until the video lands
  constexpr size_t kMaxHeld = 2000;
  auto release = [&](REFERENCE_TIME from) {
    for (auto& [track, item] : held) {
      if (item.hasMedia && item.mediaEnd < from) FreeItem(item.data);
      else Enqueue(track, item);
    }
    held.clear();
  };
  // A seek that started early gathers the video from the last key frame at
  // or before the start, so that the video lands on that key frame, not
  // on the pictures of the early start (which the parser may mistime).
  bool gathering = trimAfterSeek && video && m_unindexed;
  std::vector<Item> gop;
  auto endGathering = [&](REFERENCE_TIME fallback) {
    gathering = false;
    landed = true;
    landing = !gop.empty() && gop.front().hasMedia ? gop.front().mediaStart : fallback;
    release(landing);
    for (Item& g : gop) Enqueue(video, g);
    gop.clear();
  };

  int errorsInRow = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      if (!m_stopThreads && ReaderMustWait()) {
        // Before the reader sleeps, every pin gets what is queued for it.
        lock.unlock();
        FlushWakes(true);
        lock.lock();
      }
      m_readerWaiting = true;
      m_readerChanged.wait(lock, [&] { return m_stopThreads || !ReaderMustWait(); });
      m_readerWaiting = false;
      if (m_stopThreads) break;
      bool anyOpen = std::any_of(m_tracks.begin(), m_tracks.end(), [](const auto& t) { return t->active && !t->ended; });
      if (!anyOpen) break;
    }
    int err = m_api.av_read_frame(m_ctx, pkt);
    m_atStart = false;
    if (err == AVERROR(EAGAIN) && ++errorsInRow < 1000) continue;
    if (err < 0) {
      if (err != AVERROR_EOF) Log(m_profile.name, "read ends: " + FfError(m_api, err));
      if (gathering) endGathering(segStart);
      if (!landed) release(segStart);
      EndAllQueues();
      break;
    }
    errorsInRow = 0;
    Track* track = nullptr;
    for (auto& t : m_tracks) {
      if (t->stream == pkt->stream_index) track = t.get();
    }
    bool wanted = false;
    std::vector<uint8_t>* data = nullptr;
    if (track) {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      wanted = track->active && !track->ended && !track->dead;
      if (wanted && !m_pool.empty()) {
        data = m_pool.back();
        m_pool.pop_back();
      }
    }
    if (!wanted) {
      m_api.av_packet_unref(pkt);
      continue;
    }
    const AVStream* st = m_ctx->streams[pkt->stream_index];
    Item item;
    item.kind = Item::Sample;
    item.sync = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    // In program and transport streams a video packet without a presentation
    // time has only the parser's decoding time, a frame early for pictures
    // the decoder holds back: the sample goes without a time and the decoder
    // places it on its grid. The decoding time still serves the bookkeeping.
    const bool untimed = m_unindexed && track->kind == StreamKind::Video && pkt->pts == AV_NOPTS_VALUE;
    bool pastStop = false;
    if (ts != AV_NOPTS_VALUE) {
      REFERENCE_TIME media = PacketTime(st, ts);
      REFERENCE_TIME d = pkt->duration > 0 ? m_api.av_rescale_q(pkt->duration, st->time_base, kTime100ns) : 0;
      REFERENCE_TIME start = media - segStart;
      item.hasMedia = true;
      item.mediaStart = media;
      item.mediaEnd = media + d;
      item.hasStart = !untimed;
      item.start = static_cast<REFERENCE_TIME>(start / rate);
      if (d > 0) {
        item.hasStop = true;
        item.stop = static_cast<REFERENCE_TIME>((start + d) / rate);
      }
      if (segStop != MAX_TIME) {
        REFERENCE_TIME frame = track->frame ? track->frame : d;
        pastStop = media >= segStop + frame;
      }
      if (track == video && !landed && !gathering) {
        landed = true;
        landing = media;
        release(landing);
      }
    }
    // The bytes go into the queue (or the held list).
    item.data = data ? data : new std::vector<uint8_t>();
    item.data->assign(pkt->data, pkt->data + (pkt->data && pkt->size > 0 ? pkt->size : 0));
    m_api.av_packet_unref(pkt);
    if (track == video && gathering) {
      const bool before = !item.hasMedia || item.mediaStart < segStart;
      if (before) {
        if (item.sync) {
          for (Item& g : gop) FreeItem(g.data);
          gop.clear();
        }
        // Pictures before any key frame cannot be decoded: dropped.
        if (item.sync || !gop.empty()) gop.push_back(item);
        else FreeItem(item.data);
        if (gop.size() < kMaxHeld) continue;
        endGathering(segStart);
        continue;
      }
      // At or past the start: a key frame here begins the video itself.
      if (item.sync) {
        for (Item& g : gop) FreeItem(g.data);
        gop.clear();
      }
      endGathering(item.mediaStart);
    }
    if (track != video && trimAfterSeek) {
      if (!landed) {
        held.emplace_back(track, item);
        if (held.size() >= kMaxHeld) {
          landed = true;
          landing = segStart;
          release(landing);
        }
        continue;
      }
      if (item.hasMedia && item.mediaEnd < landing) {
        FreeItem(item.data);
        continue;
      }
    }
    Enqueue(track, item);
    if (pastStop) {
      // The first packet past stop + one frame ends this pin's stream.
      {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        track->ended = true;
        Item eos;
        eos.kind = Item::EndOfStream;
        track->queue.push_back(eos);
      }
      track->changed.notify_one();
    }
  }
  for (auto& entry : held) FreeItem(entry.second.data);
  for (Item& g : gop) FreeItem(g.data);
  m_api.av_packet_free(&pkt);
}

// ---------------------------------------------------------------- delivery
void FfSplitterCore::DeliveryLoop(Track* track) {
  FfOutputPin* pin = track->pin;
  // (Decided when the threads started: this thread never takes the filter lock,
  // which Stop holds while it joins the thread.)
  const bool master = track->master;
  for (;;) {
    Item item;
    bool dead = false;
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      track->waitingFor = true;
      track->changed.wait(lock, [&] { return m_stopThreads || !track->queue.empty(); });
      track->waitingFor = false;
      if (m_stopThreads) break;
      item = track->queue.front();
      track->queue.pop_front();
      if (item.data) track->bytes -= item.data->size();
      if (m_readerWaiting) m_readerChanged.notify_one();
      dead = track->dead;
    }
    if (item.kind == Item::NewSegment) {
      if (!dead) pin->DeliverNewSegment(item.start, item.stop == MAX_TIME ? MAX_TIME : item.stop, item.rate);
      continue;
    }
    if (item.kind == Item::EndOfStream) {
      if (!dead) pin->DeliverEndOfStream();
      continue;
    }
    if (dead) {
      FreeItem(item.data);
      continue;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || !sample) {
      FreeItem(item.data);
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        stopping = m_stopThreads;
        if (!stopping) track->dead = true;
      }
      if (!stopping) Log(m_profile.name, "no buffer for a sample; the pin stops delivering");
      WakeReader();
      continue;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const LONG size = static_cast<LONG>(item.data->size());
    if (size > sample->GetSize() || !buffer) {
      Log(m_profile.name, "a packet of " + Num(size) + " bytes exceeds the buffer; dropped");
      sample->Release();
      FreeItem(item.data);
      track->discontinuity = true;
      continue;
    }
    if (size > 0) std::memcpy(buffer, item.data->data(), static_cast<size_t>(size));
    sample->SetActualDataLength(size);
    if (item.hasStart) {
      REFERENCE_TIME start = item.start;
      REFERENCE_TIME stop = item.hasStop ? item.stop : item.start + 1;
      sample->SetTime(&start, &stop);
      // Pictures before the start (after a seek) do not move the position back.
      if (master) m_lastMasterTime = std::max<REFERENCE_TIME>(item.start, 0);
    } else {
      sample->SetTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(item.sync);
    sample->SetDiscontinuity(track->discontinuity);
    sample->SetPreroll(FALSE);
    track->discontinuity = false;
    FreeItem(item.data);
    hr = pin->Deliver(sample);
    sample->Release();
    if (hr != S_OK) {
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        stopping = m_stopThreads;
        // S_FALSE (flushing, or "no more") and errors end this pin's delivery
        // until the next start.
        if (!stopping) track->dead = true;
      }
      if (!stopping && FAILED(hr)) Log(m_profile.name, "delivery failed (" + Hex(hr) + "); the pin stops");
      WakeReader();
    }
  }
}

}  // namespace qmdshow::ff
