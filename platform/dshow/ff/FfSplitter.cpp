// The splitter core: the demuxer, its opening and closing, the queues' buffer
// pool, the states and the threads' start and stop. Beside it: the reader
// and delivery threads (FfSplitterThreads.cpp), seeking
// (FfSplitterSeeking.cpp) and the output pins (FfSplitterPin.cpp).
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/dshow/ff/FfSplitterInternal.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "platform/win/Kernel.h"
#include "platform/win/ThreadName.h"

namespace qmdshow::ff {

using namespace splitter_internal;

namespace {

// Opens a byte source with FFmpeg, turns its usable streams into output pins and runs one reader
// thread plus a delivery thread for each connected pin. OpenSource builds everything in local
// variables and stores it in the members at the end; CloseSource undoes it. Pause from the stopped
// state goes through Reposition, which seeks the demuxer and starts the threads, while Stop joins
// them. The demuxer may be sought or closed only while the threads are stopped. The queues, the
// buffer pool and the thread flags are shared under m_queueMutex.
constexpr int kSequenceScanPackets = 256;

// Program and transport streams have no index: their seek searches the
// packs' time stamps and lands anywhere within a group of pictures, and the
// parser gives the first pictures after it guessed times (the fragment before
// the first picture start takes that pack's time stamps). The demuxer is put
// this far before the start, so that the key frame at or before the start
// comes with its own time; the decoders drop what lies before the start.
constexpr REFERENCE_TIME kUnindexedSeekLead = 15000000;  // 1.5 s

// FFmpeg's read callback. It runs the cursor's hook before the read, then advances the position by
// what came. A source says 0 at its end, while FFmpeg expects AVERROR_EOF.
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

// Moves only the cursor, so a seek costs no input. A position past the end is allowed, and the
// next read there reports the end. With an unknown size, seeking from the end is refused.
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

// The first pin of a kind has the plain name and later ones a number: Audio, Audio 2, Audio 3.
std::wstring PinName(const wchar_t* base, int n) {
  if (n <= 1) return base;
  wchar_t text[64];
  std::swprintf(text, 64, L"%ls %d", base, n);
  return text;
}

}  // namespace

// Sample data: buffers go back to a small pool, so that the reader fills warm
// memory (FFmpeg's own packet buffers stay with the reader thread).
void FfSplitterCore::FreeItem(std::vector<uint8_t>*& data) {
  if (!data) return;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  RecycleLocked(data);
}

// The caller must hold m_queueMutex. The pointer is taken by reference and cleared, so the same
// buffer cannot be given back twice.
void FfSplitterCore::RecycleLocked(std::vector<uint8_t>*& data) {
  constexpr size_t kPoolBuffers = 64;
  constexpr size_t kPoolBufferBytes = 4u << 20;
  // Keeps at most 64 buffers of up to 4 MiB each; one very large packet would otherwise hold its
  // memory for the filter's whole life. Pooled buffers keep their old contents.
  if (data && m_pool.size() < kPoolBuffers && data->capacity() <= kPoolBufferBytes) m_pool.push_back(data);
  else delete data;
  data = nullptr;
}

// ---------------------------------------------------------------- FfSplitterCore
FfSplitterCore::FfSplitterCore(const FfApi& api, const SplitterProfile& profile, LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(profile.name, outer, &m_filterLock, profile.clsid, phr), m_api(api), m_profile(profile) {}

FfSplitterCore::~FfSplitterCore() {
  // The threads use the pool, the tracks and the demuxer, so they must end before any of these go.
  // The demuxer is closed ahead of the source it reads from.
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
  // Non-ASCII characters become question marks, since the result is a narrow string.
  for (const wchar_t* p = m_profile.name; *p; ++p) s += *p < 0x80 ? static_cast<char>(*p) : '?';
  return s;
}

int FfSplitterCore::GetPinCount() {
  CAutoLock lock(&m_filterLock);
  return InputPinCount() + static_cast<int>(m_tracks.size());
}

// Input pins come first, then the tracks in order: with one input pin, 0 is the input and 1 is
// m_tracks[0]. An index out of range gives null.
CBasePin* FfSplitterCore::GetPin(int n) {
  CAutoLock lock(&m_filterLock);
  if (n < 0) return nullptr;
  if (n < InputPinCount()) return InputPin();
  n -= InputPinCount();
  return n < static_cast<int>(m_tracks.size()) ? m_tracks[n]->pin : nullptr;
}

// Tries the demuxers in turn, picks the streams and creates a pin for each that can be described.
// A failed open leaves the members as they were, and the source is destroyed with the call.
HRESULT FfSplitterCore::OpenSource(std::unique_ptr<FfByteSource> source, const GUID& inputSubtype) {
  CAutoLock lock(&m_filterLock);
  // One source at a time: CloseSource has to run before another open.
  if (m_ctx) return E_UNEXPECTED;

  // Which demuxers, in which order.
  std::string formats = m_profile.formats ? m_profile.formats : "";
  // The input subtype can refine the profile's list: an MPEG-1 video stream without a container
  // needs another demuxer, and a transport stream is tried as one first.
  if (inputSubtype == MEDIASUBTYPE_MPEG1Video && formats == "mpeg") formats = "mpegvideo";
  if (inputSubtype == MEDIASUBTYPE_MPEG2_TRANSPORT && formats == "mpeg,mpegts") formats = "mpegts,mpeg";
  std::vector<std::string> tries;
  if (formats.empty()) {
    tries.push_back("");
  } else {
    size_t begin = 0;
    // Splits the list at commas and skips empty parts, so "a,,b" gives a and b. An empty list was
    // handled above as one try with no format name.
    while (begin <= formats.size()) {
      size_t comma = formats.find(',', begin);
      if (comma == std::string::npos) comma = formats.size();
      if (comma > begin) tries.push_back(formats.substr(begin, comma - begin));
      begin = comma + 1;
    }
  }

  // On the heap because the AVIO context keeps its address; moving the unique_ptr into m_cursor
  // later does not move the object.
  auto cursor = std::make_unique<FfIoCursor>();
  cursor->source = source.get();
  cursor->beforeRead = &FfSplitterCore::FlushWakesBeforeRead;
  cursor->context = this;
  FfDemuxLimits limits;
  AVFormatContext* ctx = nullptr;
  AVIOContext* io = nullptr;
  int lastError = AVERROR_INVALIDDATA;
  for (const std::string& format : tries) {
    // Each try starts at the first byte with a new AVIO context, so nothing buffered by the
    // previous demuxer is left over.
    cursor->position = 0;
    io = NewReadIo(m_api, cursor.get(), &IoRead, &IoSeek);
    if (!io) return E_OUTOFMEMORY;
    int err = OpenDemuxer(m_api, io, format.c_str(), m_profile.formatWhitelist, limits, nullptr, &ctx);
    if (err >= 0 && ctx) {
      // A demuxer may open and still find nothing usable. Without a video, audio or subtitle
      // stream of a known codec, the next format is tried.
      bool any = false;
      for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if (ctx->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE &&
            (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE))
          any = true;
      }
      if (any) break;
      err = AVERROR_STREAM_NOT_FOUND;
      // Closes only the format context; the AVIO context is freed below, on the path shared with
      // failed opens.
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
    // A pack start code followed by the bits 01 marks an MPEG-2 program stream: 0x44 & 0xC0 is
    // 0x40, while MPEG-1 packs begin with 0010. The read goes straight to the source, so the
    // demuxer's cursor does not move.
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
    // The best video stream may be a cover picture. The first real video stream is taken in its
    // place, or none if there is no other.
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
    // Only MPEG video whose extradata lacks a sequence header needs the scan.
    if (c.kind != StreamKind::Video || !mpegVideo || hasSeq) continue;
    AVPacket* pkt = m_api.av_packet_alloc();
    if (!pkt) break;
    // Reads at most 256 packets of whatever stream and stops at the first one of the chosen
    // stream, whether or not it held a header.
    for (int n = 0; n < kSequenceScanPackets && m_api.av_read_frame(ctx, pkt) >= 0; ++n) {
      bool mine = pkt->stream_index == c.stream;
      if (mine && pkt->data) seqHeader = ExtractSequenceHeader(pkt->data, static_cast<size_t>(pkt->size));
      m_api.av_packet_unref(pkt);
      if (mine) break;
    }
    m_api.av_packet_free(&pkt);
    // The scan consumed packets, so the demuxer goes back to the start, by bytes or else by time.
    // Reposition relies on this when it skips the seek for a first start at 0.
    if (m_api.av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) < 0)
      m_api.avformat_seek_file(ctx, -1, INT64_MIN, ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time, INT64_MAX, 0);
  }

  std::vector<std::unique_ptr<Track>> tracks;
  int videoCount = 0, audioCount = 0, subCount = 0;
  HRESULT hr = S_OK;
  for (const Choice& c : chosen) {
    const AVStream* st = ctx->streams[c.stream];
    CMediaType mt;
    // A stream that cannot be described gets no pin and no number, so the names of the others stay
    // consecutive.
    if (!MapStreamType(m_api, st, c.kind, container, m_profile.mpegAudio, seqHeader, &mt)) {
      Log(m_profile.name, std::string("stream ") + Num(c.stream) + " (" +
                              m_api.avcodec_get_name(st->codecpar->codec_id) + ") cannot be described; no pin");
      continue;
    }
    wchar_t letter = c.kind == StreamKind::Video ? L'V' : c.kind == StreamKind::Audio ? L'A' : L'S';
    std::wstring name = c.kind == StreamKind::Video ? PinName(L"Video", ++videoCount)
                        : c.kind == StreamKind::Audio ? PinName(L"Audio", ++audioCount)
                                                      : PinName(L"SubPicture", ++subCount);
    // Program and transport streams carry their own stream ids; elsewhere the index serves. The
    // mask keeps the key to four hex digits: video with id 0x1E0 becomes V01E0, audio at index 1
    // becomes A0001.
    unsigned key = idsFromContainer ? static_cast<unsigned>(st->id) & 0xFFFF : static_cast<unsigned>(c.stream) & 0xFFFF;
    wchar_t id[8];
    std::swprintf(id, 8, L"%lc%04X", static_cast<wint_t>(letter), key);
    auto track = std::make_unique<Track>();
    // Track holds a plain pointer. The pin is deleted by the filter's destructor, either through
    // its track or from m_retired.
    track->pin = new FfOutputPin(this, &m_filterLock, &hr, name, id, mt);
    track->stream = c.stream;
    track->kind = c.kind;
    if (c.kind == StreamKind::Video) {
      // Falls back to the other rate when the container gives no average.
      AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      track->frame = FrameDurationFor(rate);
    }
    tracks.push_back(std::move(track));
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    bool used = std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t->stream == static_cast<int>(i); });
    // The demuxer then drops packets of streams without a pin, so the reader does not have to sort
    // them out.
    if (!used) ctx->streams[i]->discard = AVDISCARD_ALL;
  }

  m_duration = -1;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    // FFmpeg counts in microseconds and DirectShow in 100 ns units, hence the factor 10: 60000000
    // becomes 600000000, one minute. Without a container duration the longest stream counts, and
    // -1 means unknown.
    m_duration = ctx->duration * 10;
  } else {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        m_duration = std::max<REFERENCE_TIME>(m_duration, m_api.av_rescale_q(st->duration, st->time_base, kTime100ns));
    }
  }
  // The time stamp of the stream's beginning in microseconds; Reposition adds it to convert media
  // time into the demuxer's time.
  m_origin = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  m_unindexed = idsFromContainer;
  m_fileSize = source->Size();
  m_source = std::move(source);
  m_cursor = std::move(cursor);
  m_ctx = ctx;
  m_io = io;
  m_tracks = std::move(tracks);
  // The demuxer stands at its first packet, so playing from 0 needs no seek.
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
    // The tracks leave the list before their pins are disconnected, so GetPinCount and GetPin no
    // longer show them meanwhile.
    tracks = std::move(m_tracks);
    m_tracks.clear();
    IncrementPinVersion();
  }
  for (auto& track : tracks) {
    IPin* peer = track->pin->GetConnected();
    if (peer) {
      // Disconnecting releases the connection's reference to the peer, so another is held until
      // both sides are done.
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
  // The demuxer and its AVIO context go first, because they point to the cursor, and the cursor to
  // the source.
  CloseDemuxer(m_api, &m_ctx, &m_io);
  m_cursor.reset();
  m_source.reset();
  m_duration = -1;
}

// ---------------------------------------------------------------- state
HRESULT FfSplitterCore::Pause() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_filterLock);
    // Read before the base call, which changes m_State. Pausing a running filter leaves the
    // threads alone; only a start from stopped positions the demuxer.
    bool fromStopped = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && fromStopped && m_ctx) {
      std::lock_guard<std::recursive_mutex> seek(m_seekLock);
      // Comes after the base class has activated the pins, as the delivery threads need them
      // ready. There is nothing to flush yet.
      Reposition(m_start, false);
    }
    return hr;
  });
}

HRESULT FfSplitterCore::Stop() {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_filterLock);
    // Taken after the filter lock, in the same order as in Pause; the opposite order elsewhere
    // could deadlock.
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
      // Set before the flush, so that the threads see the stop request as soon as a blocked
      // delivery returns.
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
      // Inactive was needed to free blocked deliveries, so the pins are made active again before
      // new data is sent.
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
  // With an origin of 500000, a start of 30000000 (3 s) gives 3500000. An unindexed stream then
  // goes back 1500000 to 2000000, but not before the origin.
  int64_t ts = m_origin + start / 10;
  if (m_unindexed) ts = std::max(m_origin, ts - kUnindexedSeekLead / 10);
  // The target is also the upper limit, so the demuxer lands at or before it and no picture at the
  // start is missed. The older seek call is the second attempt.
  int err = m_api.avformat_seek_file(m_ctx, -1, INT64_MIN, ts, ts, 0);
  if (err < 0) err = m_api.av_seek_frame(m_ctx, -1, ts, AVSEEK_FLAG_BACKWARD);
  if (err < 0 && start == 0) {
    // Streams that cannot seek by time go back to their first byte.
    err = m_api.av_seek_frame(m_ctx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
  }
  // A failed seek is logged, and delivery starts from wherever the demuxer stands.
  if (err < 0) Log(m_profile.name, "seek to " + Num(start) + " failed (" + FfError(m_api, err) + ")");
  // The flush has to end before the threads start, or downstream would refuse the first new
  // samples.
  if (flush) {
    for (auto& track : m_tracks) {
      if (track->pin->IsConnected()) track->pin->DeliverEndFlush();
    }
  }
  StartThreads(true);
  return S_OK;
}

// Wakes the delivery threads and the reader so that they look at their conditions again; whoever
// wants them to stop sets m_stopThreads first.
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
  // Starting twice is harmless, as the running threads are kept.
  if (m_threadsRunning) return;
  m_stopThreads = false;
  m_readerWaiting = false;
  m_lastMasterTime = 0;
  bool masterFound = false;
  for (auto& track : m_tracks) {
    // Fixes for this run which tracks take part. The first connected one becomes the master, and
    // unconnected ones count as ended from the outset.
    track->active = track->pin->IsConnected();
    track->master = track->active && !masterFound;
    masterFound = masterFound || track->active;
    track->ended = !track->active;
    track->dead = false;
    track->discontinuity = true;
    track->wakePending = false;
    track->woken = false;
    if (!track->active) continue;
    // The segment is queued ahead of any sample, so each pin announces start, stop and rate before
    // its data.
    if (newSegment) {
      Item item;
      item.kind = Item::NewSegment;
      item.start = m_start;
      item.stop = m_stop;
      item.rate = m_rate;
      track->queue.push_back(item);
    }
  }
  // Threads start only after all tracks have been set up. The lambda keeps a plain Track pointer,
  // so tracks must not be destroyed before StopThreads has joined.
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

// Returns at once if nothing runs. It must not be called from the reader or a delivery thread,
// which would then wait for itself.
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
  // The joins run without m_queueMutex, because the threads need it to notice the stop and leave.
  if (m_reader.joinable()) m_reader.join();
  for (auto& track : m_tracks) {
    if (track->thread.joinable()) track->thread.join();
  }
  std::lock_guard<std::mutex> lock(m_queueMutex);
  for (auto& track : m_tracks) {
    // Uses the locked variant since the mutex is already held and is not recursive. Emptying the
    // queues here keeps samples from before a seek out of the next run.
    for (Item& item : track->queue) RecycleLocked(item.data);
    track->queue.clear();
    track->bytes = 0;
  }
  m_threadsRunning = false;
}

}  // namespace qmdshow::ff
