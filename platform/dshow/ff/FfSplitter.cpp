// The splitter core: demuxer, output pins, reader and delivery threads, seeking.
#include "platform/dshow/ff/FfSplitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cwchar>

#include "platform/win/Kernel.h"
#include "platform/win/ThreadName.h"

namespace qmdshow::ff {

namespace {

constexpr size_t kQueuePackets = 400;
constexpr size_t kQueueBytes = 16u << 20;
constexpr REFERENCE_TIME kQueueSpan = 30000000;  // 3 s of media time
// A queue may grow past its limit while another pin starves, up to this many
// times the limit; then the reader waits regardless, so memory stays bounded.
constexpr size_t kHardFactor = 4;
constexpr int kSequenceScanPackets = 256;
// A delivery thread waiting for items is woken for its first item after a
// start, then once per batch: when this many items wait for it, when the
// oldest has waited kWakeDelay, or before the reader sleeps on full queues. A
// wake costs a system call and a thread switch, more than a packet's demuxing.
constexpr size_t kWakeBatch = 32;
constexpr std::chrono::steady_clock::duration kWakeDelay = std::chrono::milliseconds(2);

constexpr AVRational kTime100ns{1, 10000000};
// Program and transport streams have no index: their seek searches the
// packs' time stamps and lands anywhere within a group of pictures, and the
// parser gives the first pictures after it guessed times (the fragment before
// the first picture start takes that pack's time stamps). The demuxer is put
// this far before the start, so that the key frame at or before the start
// comes with its own time; the decoders drop what lies before the start.
constexpr REFERENCE_TIME kUnindexedSeekLead = 15000000;  // 1.5 s

void Log(const std::wstring& who, const std::string& text) {
  std::string line;
  for (wchar_t c : who) line += c < 0x80 ? static_cast<char>(c) : '?';
  line += ": " + text + "\n";
  OutputDebugString(line.c_str());
}

int IoRead(void* opaque, uint8_t* buffer, int size) {
  auto* cursor = static_cast<FfIoCursor*>(opaque);
  if (size <= 0) return 0;
  if (cursor->beforeRead) cursor->beforeRead(cursor->context);
  int got = cursor->source->Read(cursor->position, buffer, size);
  if (got < 0) return got;
  if (got == 0) return AVERROR_EOF;
  cursor->position += got;
  return got;
}

int64_t IoSeek(void* opaque, int64_t offset, int whence) {
  auto* cursor = static_cast<FfIoCursor*>(opaque);
  int64_t size = cursor->source->Size();
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += cursor->position; break;
    case SEEK_END:
      if (size < 0) return AVERROR(ENOSYS);
      offset += size;
      break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  cursor->position = offset;
  return offset;
}

// Numbers in text through printf: std::to_string would export a unique symbol
// from the card library.
std::string Num(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", v);
  return text;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::wstring PinName(const wchar_t* base, int n) {
  if (n <= 1) return base;
  wchar_t text[64];
  std::swprintf(text, 64, L"%ls %d", base, n);
  return text;
}

}  // namespace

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

// Sample data: buffers go back to a small pool, so that the reader fills warm
// memory (FFmpeg's own packet buffers stay with the reader thread).
void FfSplitterCore::FreeItem(std::vector<uint8_t>*& data) {
  if (!data) return;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  RecycleLocked(data);
}

void FfSplitterCore::RecycleLocked(std::vector<uint8_t>*& data) {
  constexpr size_t kPoolBuffers = 64;
  constexpr size_t kPoolBufferBytes = 4u << 20;
  if (data && m_pool.size() < kPoolBuffers && data->capacity() <= kPoolBufferBytes) m_pool.push_back(data);
  else delete data;
  data = nullptr;
}

// ---------------------------------------------------------------- FfSplitterCore
FfSplitterCore::FfSplitterCore(const FfApi& api, const SplitterProfile& profile, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(profile.name, outer, &m_filterLock, profile.clsid, phr), m_api(api), m_profile(profile) {}

FfSplitterCore::~FfSplitterCore() {
  StopThreads();
  for (std::vector<uint8_t>* b : m_pool) delete b;
  m_pool.clear();
  for (auto& track : m_tracks) delete track->pin;
  m_tracks.clear();
  for (FfOutputPin* pin : m_retired) delete pin;
  m_retired.clear();
  CloseDemuxer(m_api, &m_ctx, &m_io);
  m_source.reset();
}

std::string FfSplitterCore::Describe() const {
  std::string s;
  for (const wchar_t* p = m_profile.name; *p; ++p) s += *p < 0x80 ? static_cast<char>(*p) : '?';
  return s;
}

int FfSplitterCore::GetPinCount() {
  CAutoLock lock(&m_filterLock);
  return InputPinCount() + static_cast<int>(m_tracks.size());
}

CBasePin* FfSplitterCore::GetPin(int n) {
  CAutoLock lock(&m_filterLock);
  if (n < 0) return nullptr;
  if (n < InputPinCount()) return InputPin();
  n -= InputPinCount();
  return n < static_cast<int>(m_tracks.size()) ? m_tracks[n]->pin : nullptr;
}

HRESULT FfSplitterCore::OpenSource(std::unique_ptr<FfByteSource> source, const GUID& inputSubtype) {
  CAutoLock lock(&m_filterLock);
  if (m_ctx) return E_UNEXPECTED;

  // Which demuxers, in which order.
  std::string formats = m_profile.formats ? m_profile.formats : "";
  if (inputSubtype == MEDIASUBTYPE_MPEG1Video && formats == "mpeg") formats = "mpegvideo";
  if (inputSubtype == MEDIASUBTYPE_MPEG2_TRANSPORT && formats == "mpeg,mpegts") formats = "mpegts,mpeg";
  std::vector<std::string> tries;
  if (formats.empty()) {
    tries.push_back("");
  } else {
    size_t begin = 0;
    while (begin <= formats.size()) {
      size_t comma = formats.find(',', begin);
      if (comma == std::string::npos) comma = formats.size();
      if (comma > begin) tries.push_back(formats.substr(begin, comma - begin));
      begin = comma + 1;
    }
  }

  auto cursor = std::make_unique<FfIoCursor>();
  cursor->source = source.get();
  cursor->beforeRead = &FfSplitterCore::FlushWakesBeforeRead;
  cursor->context = this;
  FfDemuxLimits limits;
  AVFormatContext* ctx = nullptr;
  AVIOContext* io = nullptr;
  int lastError = AVERROR_INVALIDDATA;
  for (const std::string& format : tries) {
    cursor->position = 0;
    io = NewReadIo(m_api, cursor.get(), &IoRead, &IoSeek);
    if (!io) return E_OUTOFMEMORY;
    int err = OpenDemuxer(m_api, io, format.c_str(), m_profile.formatWhitelist, limits, nullptr, &ctx);
    if (err >= 0 && ctx) {
      bool any = false;
      for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if (ctx->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE &&
            (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE))
          any = true;
      }
      if (any) break;
      err = AVERROR_STREAM_NOT_FOUND;
      CloseDemuxer(m_api, &ctx, nullptr);
    }
    lastError = err;
    FreeReadIo(m_api, &io);
    ctx = nullptr;
  }
  if (!ctx) {
    Log(m_profile.name, "cannot open the stream (" + FfError(m_api, lastError) + ")");
    return VFW_E_UNKNOWN_FILE_TYPE;
  }

  ContainerInfo container;
  container.format = ctx->iformat && ctx->iformat->name ? ctx->iformat->name : "";
  {
    uint8_t head[5] = {};
    if (source->Read(0, head, 5) == 5 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA &&
        (head[4] & 0xC0) == 0x40)
      container.mpeg2Program = true;
  }
  bool idsFromContainer = container.format == "mpeg" || container.format == "mpegts";

  // The streams that become pins: one video, every audio, the DVD sub-pictures.
  struct Choice {
    int stream;
    StreamKind kind;
  };
  std::vector<Choice> chosen;
  if (m_profile.videoPins) {
    int best = m_api.av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && (ctx->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      best = -1;
      for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
          best = static_cast<int>(i);
          break;
        }
      }
    }
    if (best >= 0 && ctx->streams[best]->codecpar->codec_id != AV_CODEC_ID_NONE)
      chosen.push_back({best, StreamKind::Video});
  }
  if (m_profile.audioPins) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVCodecParameters* par = ctx->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE)
        chosen.push_back({static_cast<int>(i), StreamKind::Audio});
    }
  }
  if (m_profile.subpicturePins) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVCodecParameters* par = ctx->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_SUBTITLE && par->codec_id == AV_CODEC_ID_DVD_SUBTITLE)
        chosen.push_back({static_cast<int>(i), StreamKind::SubPicture});
    }
  }

  // An MPEG video stream without extradata: its sequence header from the first packet.
  std::vector<uint8_t> seqHeader;
  for (const Choice& c : chosen) {
    const AVCodecParameters* par = ctx->streams[c.stream]->codecpar;
    bool mpegVideo = par->codec_id == AV_CODEC_ID_MPEG2VIDEO || par->codec_id == AV_CODEC_ID_MPEG1VIDEO;
    bool hasSeq = par->extradata_size > 0 &&
                  !ExtractSequenceHeader(par->extradata, static_cast<size_t>(par->extradata_size)).empty();
    if (c.kind != StreamKind::Video || !mpegVideo || hasSeq) continue;
    AVPacket* pkt = m_api.av_packet_alloc();
    if (!pkt) break;
    for (int n = 0; n < kSequenceScanPackets && m_api.av_read_frame(ctx, pkt) >= 0; ++n) {
      bool mine = pkt->stream_index == c.stream;
      if (mine && pkt->data) seqHeader = ExtractSequenceHeader(pkt->data, static_cast<size_t>(pkt->size));
      m_api.av_packet_unref(pkt);
      if (mine) break;
    }
    m_api.av_packet_free(&pkt);
    if (m_api.av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) < 0)
      m_api.avformat_seek_file(ctx, -1, INT64_MIN, ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time, INT64_MAX, 0);
  }

  std::vector<std::unique_ptr<Track>> tracks;
  int videoCount = 0, audioCount = 0, subCount = 0;
  HRESULT hr = S_OK;
  for (const Choice& c : chosen) {
    const AVStream* st = ctx->streams[c.stream];
    CMediaType mt;
    if (!MapStreamType(m_api, st, c.kind, container, m_profile.mpegAudio, seqHeader, &mt)) {
      Log(m_profile.name, std::string("stream ") + Num(c.stream) + " (" +
                              m_api.avcodec_get_name(st->codecpar->codec_id) + ") cannot be described; no pin");
      continue;
    }
    wchar_t letter = c.kind == StreamKind::Video ? L'V' : c.kind == StreamKind::Audio ? L'A' : L'S';
    std::wstring name = c.kind == StreamKind::Video ? PinName(L"Video", ++videoCount)
                        : c.kind == StreamKind::Audio ? PinName(L"Audio", ++audioCount)
                                                      : PinName(L"SubPicture", ++subCount);
    unsigned key = idsFromContainer ? static_cast<unsigned>(st->id) & 0xFFFF : static_cast<unsigned>(c.stream) & 0xFFFF;
    wchar_t id[8];
    std::swprintf(id, 8, L"%lc%04X", static_cast<wint_t>(letter), key);
    auto track = std::make_unique<Track>();
    track->pin = new FfOutputPin(this, &m_filterLock, &hr, name, id, mt);
    track->stream = c.stream;
    track->kind = c.kind;
    if (c.kind == StreamKind::Video) {
      AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      track->frame = FrameDurationFor(rate);
    }
    tracks.push_back(std::move(track));
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    bool used = std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t->stream == static_cast<int>(i); });
    if (!used) ctx->streams[i]->discard = AVDISCARD_ALL;
  }

  m_duration = -1;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    m_duration = ctx->duration * 10;
  } else {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        m_duration = std::max<REFERENCE_TIME>(m_duration, m_api.av_rescale_q(st->duration, st->time_base, kTime100ns));
    }
  }
  m_origin = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  m_unindexed = idsFromContainer;
  m_fileSize = source->Size();
  m_source = std::move(source);
  m_cursor = std::move(cursor);
  m_ctx = ctx;
  m_io = io;
  m_tracks = std::move(tracks);
  m_atStart = true;
  m_start = 0;
  m_stop = MAX_TIME;
  m_rate = 1.0;
  m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  IncrementPinVersion();
  Log(m_profile.name, "opened " + container.format + " with " + Num(static_cast<long long>(m_tracks.size())) + " pins");
  return S_OK;
}

void FfSplitterCore::CloseSource() {
  StopThreads();
  std::vector<std::unique_ptr<Track>> tracks;
  {
    CAutoLock lock(&m_filterLock);
    tracks = std::move(m_tracks);
    m_tracks.clear();
    IncrementPinVersion();
  }
  for (auto& track : tracks) {
    IPin* peer = track->pin->GetConnected();
    if (peer) {
      peer->AddRef();
      peer->Disconnect();
      track->pin->Disconnect();
      peer->Release();
    }
    // Someone may still hold the pin (its references are the filter's): it
    // lives until the filter dies.
    m_retired.push_back(track->pin);
  }
  CAutoLock lock(&m_filterLock);
  CloseDemuxer(m_api, &m_ctx, &m_io);
  m_cursor.reset();
  m_source.reset();
  m_duration = -1;
}

// ---------------------------------------------------------------- state
HRESULT FfSplitterCore::Pause() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_filterLock);
    bool fromStopped = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && fromStopped && m_ctx) {
      std::lock_guard<std::recursive_mutex> seek(m_seekLock);
      Reposition(m_start, false);
    }
    return hr;
  });
}

HRESULT FfSplitterCore::Stop() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_filterLock);
    std::lock_guard<std::recursive_mutex> seek(m_seekLock);
    StopThreads();
    return CBaseFilter::Stop();
  });
}

// Seeks the demuxer to start (media time) and starts the threads; with flush,
// the threads are stopped and the pins flushed downstream first.
HRESULT FfSplitterCore::Reposition(REFERENCE_TIME start, bool flush) {
  if (flush) {
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      m_stopThreads = true;
    }
    WakeAll();
    for (auto& track : m_tracks) {
      if (track->active && track->pin->IsConnected()) track->pin->DeliverBeginFlush();
    }
    // A delivery waiting for a buffer returns as the allocator decommits.
    for (auto& track : m_tracks) {
      if (track->active && track->pin->IsConnected()) track->pin->Inactive();
    }
    StopThreads();
    for (auto& track : m_tracks) {
      if (track->pin->IsConnected()) track->pin->Active();
    }
  }
  m_start = start;
  if (start == 0 && m_atStart) {
    // Nothing read since the open: the demuxer is at the first packet already.
    if (flush) {
      for (auto& track : m_tracks) {
        if (track->pin->IsConnected()) track->pin->DeliverEndFlush();
      }
    }
    StartThreads(true);
    return S_OK;
  }
  m_atStart = false;
  int64_t ts = m_origin + start / 10;
  if (m_unindexed) ts = std::max(m_origin, ts - kUnindexedSeekLead / 10);
  int err = m_api.avformat_seek_file(m_ctx, -1, INT64_MIN, ts, ts, 0);
  if (err < 0) err = m_api.av_seek_frame(m_ctx, -1, ts, AVSEEK_FLAG_BACKWARD);
  if (err < 0 && start == 0) {
    // Streams that cannot seek by time go back to their first byte.
    err = m_api.av_seek_frame(m_ctx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
  }
  if (err < 0) Log(m_profile.name, "seek to " + Num(start) + " failed (" + FfError(m_api, err) + ")");
  if (flush) {
    for (auto& track : m_tracks) {
      if (track->pin->IsConnected()) track->pin->DeliverEndFlush();
    }
  }
  StartThreads(true);
  return S_OK;
}

void FfSplitterCore::WakeAll() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (auto& track : m_tracks) track->changed.notify_all();
  }
  m_readerChanged.notify_all();
}

void FfSplitterCore::WakeReader() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_readerChanged.notify_one();
}

void FfSplitterCore::StartThreads(bool newSegment) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_threadsRunning) return;
  m_stopThreads = false;
  m_readerWaiting = false;
  m_lastMasterTime = 0;
  bool masterFound = false;
  for (auto& track : m_tracks) {
    track->active = track->pin->IsConnected();
    track->master = track->active && !masterFound;
    masterFound = masterFound || track->active;
    track->ended = !track->active;
    track->dead = false;
    track->discontinuity = true;
    track->wakePending = false;
    track->woken = false;
    if (!track->active) continue;
    if (newSegment) {
      Item item;
      item.kind = Item::NewSegment;
      item.start = m_start;
      item.stop = m_stop;
      item.rate = m_rate;
      track->queue.push_back(item);
    }
  }
  for (auto& track : m_tracks) {
    if (track->active)
      track->thread = std::thread([this, t = track.get()] {
        qmwin::NameCurrentThread("ff deliver");
        DeliveryLoop(t);
      });
  }
  m_reader = std::thread([this] {
    qmwin::NameCurrentThread("ff reader");
    ReaderLoop();
  });
  m_threadsRunning = true;
}

void FfSplitterCore::StopThreads() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_threadsRunning) return;
    m_stopThreads = true;
  }
  WakeAll();
  // A delivery waiting for a buffer returns once the allocator decommits.
  for (auto& track : m_tracks) {
    if (track->active && track->pin->IsConnected()) track->pin->Inactive();
  }
  if (m_reader.joinable()) m_reader.join();
  for (auto& track : m_tracks) {
    if (track->thread.joinable()) track->thread.join();
  }
  std::lock_guard<std::mutex> lock(m_queueMutex);
  for (auto& track : m_tracks) {
    for (Item& item : track->queue) RecycleLocked(item.data);
    track->queue.clear();
    track->bytes = 0;
  }
  m_threadsRunning = false;
}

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

// ---------------------------------------------------------------- seeking
bool FfSplitterCore::IsMasterPin(const FfOutputPin* pin) {
  CAutoLock lock(&m_filterLock);
  for (auto& track : m_tracks) {
    if (track->pin->IsConnected()) return track->pin == pin;
  }
  return false;
}

HRESULT FfSplitterCore::SeekingCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
          AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

REFERENCE_TIME FfSplitterCore::FrameDuration() const {
  for (const auto& track : m_tracks) {
    if (track->kind == StreamKind::Video && track->frame > 0) return track->frame;
  }
  return 0;
}

HRESULT FfSplitterCore::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  if (*format == TIME_FORMAT_MEDIA_TIME) return S_OK;
  if (*format == TIME_FORMAT_FRAME) return FrameDuration() > 0 ? S_OK : S_FALSE;
  if (*format == TIME_FORMAT_BYTE) return (m_fileSize > 0 && m_duration > 0) ? S_OK : S_FALSE;
  return S_FALSE;
}

HRESULT FfSplitterCore::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  if (*format != TIME_FORMAT_NONE && IsFormatSupported(format) != S_OK) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  m_timeFormat = *format == TIME_FORMAT_NONE ? TIME_FORMAT_MEDIA_TIME : *format;
  return S_OK;
}

GUID FfSplitterCore::TimeFormat() {
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  return m_timeFormat;
}

HRESULT FfSplitterCore::ConvertTime(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  GUID from = sourceFormat ? *sourceFormat : TimeFormat();
  GUID to = targetFormat ? *targetFormat : TimeFormat();
  if (from == TIME_FORMAT_NONE) from = TimeFormat();
  if (to == TIME_FORMAT_NONE) to = TimeFormat();
  if (IsFormatSupported(&from) != S_OK || IsFormatSupported(&to) != S_OK) return E_INVALIDARG;
  // Through media time.
  long double media;
  if (from == TIME_FORMAT_MEDIA_TIME) {
    media = static_cast<long double>(source);
  } else if (from == TIME_FORMAT_FRAME) {
    media = static_cast<long double>(source) * FrameDuration();
  } else {
    media = static_cast<long double>(source) * m_duration / m_fileSize;
  }
  long double out;
  if (to == TIME_FORMAT_MEDIA_TIME) {
    out = media;
  } else if (to == TIME_FORMAT_FRAME) {
    out = media / FrameDuration();
  } else {
    out = media * m_fileSize / m_duration;
  }
  *target = static_cast<LONGLONG>(out + (out >= 0 ? 0.5L : -0.5L));
  return S_OK;
}

HRESULT FfSplitterCore::GetDurationTime(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  if (m_duration < 0) return E_NOTIMPL;
  *duration = m_duration;
  return S_OK;
}

HRESULT FfSplitterCore::GetPositionsTime(LONGLONG* current, LONGLONG* stop) {
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  if (current) {
    REFERENCE_TIME pos = m_start;
    if (IsActive()) pos += static_cast<REFERENCE_TIME>(m_lastMasterTime * m_rate);
    *current = pos;
  }
  if (stop) *stop = m_stop != MAX_TIME ? m_stop : (m_duration >= 0 ? m_duration : MAX_TIME);
  return S_OK;
}

HRESULT FfSplitterCore::SetPositionsFromMaster(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                               DWORD stopFlags) {
  CAutoLock filter(&m_filterLock);
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  if (!m_ctx) return E_UNEXPECTED;
  DWORD curPos = currentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((curPos != AM_SEEKING_NoPositioning && !current) || (stopPos != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  GUID format = m_timeFormat;
  auto toMedia = [&](LONGLONG v, LONGLONG* out) {
    if (format == TIME_FORMAT_MEDIA_TIME) {
      *out = v;
      return S_OK;
    }
    return ConvertTime(out, &TIME_FORMAT_MEDIA_TIME, v, &format);
  };
  LONGLONG nowCurrent = 0, nowStop = 0;
  GetPositionsTime(&nowCurrent, &nowStop);
  REFERENCE_TIME newStart = m_start;
  bool moveStart = false;
  if (curPos == AM_SEEKING_AbsolutePositioning || curPos == AM_SEEKING_RelativePositioning) {
    LONGLONG v = 0;
    HRESULT hr = toMedia(*current, &v);
    if (FAILED(hr)) return hr;
    newStart = curPos == AM_SEEKING_AbsolutePositioning ? v : nowCurrent + v;
    if (newStart < 0) newStart = 0;
    moveStart = true;
  } else if (curPos == AM_SEEKING_IncrementalPositioning) {
    return E_INVALIDARG;
  }
  REFERENCE_TIME newStop = m_stop;
  if (stopPos != AM_SEEKING_NoPositioning) {
    LONGLONG v = 0;
    HRESULT hr = toMedia(*stop, &v);
    if (FAILED(hr)) return hr;
    if (stopPos == AM_SEEKING_AbsolutePositioning) newStop = v;
    else if (stopPos == AM_SEEKING_RelativePositioning) newStop = nowStop + v;
    else newStop = newStart + v;
  }
  m_stop = newStop;
  if (moveStart) {
    if (IsActive()) Reposition(newStart, true);
    else m_start = newStart;
  } else if (stopPos != AM_SEEKING_NoPositioning && IsActive()) {
    // A new stop alone applies from the current position on.
    Reposition(nowCurrent, true);
  }
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) {
    if (format == TIME_FORMAT_MEDIA_TIME) *current = m_start;
    else ConvertTime(current, &format, m_start, &TIME_FORMAT_MEDIA_TIME);
  }
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) {
    if (format == TIME_FORMAT_MEDIA_TIME) *stop = m_stop;
    else ConvertTime(stop, &format, m_stop, &TIME_FORMAT_MEDIA_TIME);
  }
  return S_OK;
}

HRESULT FfSplitterCore::SetRateFromMaster(double rate) {
  if (!(rate > 0)) return E_INVALIDARG;
  CAutoLock filter(&m_filterLock);
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  if (rate == m_rate) return S_OK;
  LONGLONG current = 0;
  GetPositionsTime(&current, nullptr);
  m_rate = rate;
  if (IsActive() && m_ctx) Reposition(current, true);
  return S_OK;
}

double FfSplitterCore::Rate() {
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  return m_rate;
}

// ---------------------------------------------------------------- FfOutputPin
FfOutputPin::FfOutputPin(FfSplitterCore* filter, CCritSec* lock, HRESULT* phr, const std::wstring& name,
                         const std::wstring& id, const CMediaType& type)
    : CBaseOutputPin(L"Splitter output pin", filter, lock, phr, name.c_str()), m_core(filter), m_id(id), m_type(type) {}

HRESULT FfOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FfOutputPin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  size_t bytes = (m_id.size() + 1) * sizeof(wchar_t);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*Id) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_id.c_str(), bytes);
  return S_OK;
}

HRESULT FfOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype != m_type.majortype || pmt->subtype != m_type.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  if (pmt->formattype != GUID_NULL && pmt->formattype != m_type.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT FfOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_type);
}

HRESULT FfOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request;
  LONG count = 16, size = 256 * 1024;
  if (m_type.majortype == MEDIATYPE_Video && m_type.subtype != MEDIASUBTYPE_DVD_SUBPICTURE) {
    count = 8;
    size = 1 << 20;
    const BITMAPINFOHEADER* bih = nullptr;
    if (m_type.formattype == FORMAT_VideoInfo2 && m_type.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(m_type.pbFormat)->bmiHeader;
    else if (m_type.formattype == FORMAT_VideoInfo && m_type.cbFormat >= sizeof(VIDEOINFOHEADER))
      bih = &reinterpret_cast<const VIDEOINFOHEADER*>(m_type.pbFormat)->bmiHeader;
    else if (m_type.formattype == FORMAT_MPEG2Video && m_type.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(m_type.pbFormat)->bmiHeader;
    if (bih) {
      int64_t raw = static_cast<int64_t>(bih->biWidth < 0 ? -bih->biWidth : bih->biWidth) *
                        (bih->biHeight < 0 ? -bih->biHeight : bih->biHeight) * 4 + 65536;
      if (raw > size && raw < (64 << 20)) size = static_cast<LONG>(raw);
    }
  } else if (m_type.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) {
    count = 8;
    size = 64 * 1024;
  }
  want.cBuffers = std::max(want.cBuffers, count);
  want.cbBuffer = std::max(want.cbBuffer, size);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

HRESULT FfOutputPin::GetCapabilities(DWORD* pCapabilities) { return m_core->SeekingCapabilities(pCapabilities); }

HRESULT FfOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD mine = 0;
  m_core->SeekingCapabilities(&mine);
  DWORD asked = *pCapabilities;
  *pCapabilities &= mine;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT FfOutputPin::IsFormatSupported(const GUID* pFormat) { return m_core->IsFormatSupported(pFormat); }

HRESULT FfOutputPin::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FfOutputPin::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = m_core->TimeFormat();
  return S_OK;
}

HRESULT FfOutputPin::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == m_core->TimeFormat() ? S_OK : S_FALSE;
}

HRESULT FfOutputPin::SetTimeFormat(const GUID* pFormat) { return m_core->SetTimeFormat(pFormat); }

HRESULT FfOutputPin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  LONGLONG d = 0;
  HRESULT hr = m_core->GetDurationTime(&d);
  if (FAILED(hr)) return hr;
  GUID f = m_core->TimeFormat();
  if (f == TIME_FORMAT_MEDIA_TIME) {
    *pDuration = d;
    return S_OK;
  }
  return m_core->ConvertTime(pDuration, &f, d, &TIME_FORMAT_MEDIA_TIME);
}

HRESULT FfOutputPin::GetStopPosition(LONGLONG* pStop) { return GetPositions(nullptr, pStop); }

HRESULT FfOutputPin::GetCurrentPosition(LONGLONG* pCurrent) { return GetPositions(pCurrent, nullptr); }

HRESULT FfOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                       const GUID* pSourceFormat) {
  return m_core->ConvertTime(pTarget, pTargetFormat, Source, pSourceFormat);
}

HRESULT FfOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return qmcom::Guarded([&] {
    // Only the master pin moves the splitter; the others have nothing to do.
    if (!m_core->IsMasterPin(this)) return S_OK;
    return m_core->SetPositionsFromMaster(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  });
}

HRESULT FfOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  LONGLONG current = 0, stop = 0;
  HRESULT hr = m_core->GetPositionsTime(&current, &stop);
  if (FAILED(hr)) return hr;
  GUID f = m_core->TimeFormat();
  if (pCurrent) {
    if (f == TIME_FORMAT_MEDIA_TIME) *pCurrent = current;
    else m_core->ConvertTime(pCurrent, &f, current, &TIME_FORMAT_MEDIA_TIME);
  }
  if (pStop) {
    if (f == TIME_FORMAT_MEDIA_TIME || stop == MAX_TIME) *pStop = stop;
    else m_core->ConvertTime(pStop, &f, stop, &TIME_FORMAT_MEDIA_TIME);
  }
  return S_OK;
}

HRESULT FfOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) return GetDuration(pLatest);
  return S_OK;
}

HRESULT FfOutputPin::SetRate(double dRate) {
  return qmcom::Guarded([&] {
    if (!(dRate > 0)) return E_INVALIDARG;
    if (!m_core->IsMasterPin(this)) return S_OK;
    return m_core->SetRateFromMaster(dRate);
  });
}

HRESULT FfOutputPin::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  *pdRate = m_core->Rate();
  return S_OK;
}

HRESULT FfOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace qmdshow::ff
