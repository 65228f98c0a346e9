// "Demux" (see TsLiveDemux.h).
#include "platform/dshow/ff/TsLiveDemux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/win/Kernel.h"
#include "platform/win/ThreadName.h"

namespace qmdshow::ff {

namespace {

// Numbers in text through printf: std::to_string would export a unique symbol
// from the card library.
std::string Num(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", v);
  return text;
}

std::atomic<size_t> g_ringBytesForTesting{0};
std::atomic<uint64_t> g_droppedBytes{0};

// How many packets the demux thread reads looking for an MPEG video stream's
// sequence header when the stream has no extradata.
constexpr int kSequenceScanPackets = 400;

// Each connected output pin delivers from its own thread out of a queue. The
// demux thread waits while some queue is over its soft limit and no connected
// pin's queue is empty (everything downstream has fallen behind: the ring then
// takes the back-pressure). A queue still fed because another pin runs dry (its
// own pin stuck downstream) drops its oldest packet at the hard limit, so a
// stuck pin costs only its own stream.
constexpr size_t kQueueSoftPackets = 64;
constexpr size_t kQueueSoftBytes = size_t{4} << 20;
constexpr size_t kQueueHardFactor = 4;

void Log(const std::string& line) { OutputDebugString(("Demux: " + line + "\n").c_str()); }

// The bytes between the input pin and the demux thread.
class Ring {
 public:
  explicit Ring(size_t capacity) : m_data(capacity) {}

  // Copies in; with the ring full it waits up to kTsDemuxFullWaitMs for room,
  // then drops the oldest bytes. Discards while nobody reads.
  void Write(const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_reading) return;
    if (size > m_data.size()) {
      g_droppedBytes += size - m_data.size();
      data += size - m_data.size();
      size = m_data.size();
    }
    if (m_data.size() - m_size < size) {
      m_roomChanged.wait_for(lock, std::chrono::milliseconds(kTsDemuxFullWaitMs),
                             [&] { return !m_reading || m_data.size() - m_size >= size; });
      if (!m_reading) return;
      size_t room = m_data.size() - m_size;
      if (room < size) {
        size_t drop = size - room;
        m_head = (m_head + drop) % m_data.size();
        m_size -= drop;
        g_droppedBytes += drop;
      }
    }
    size_t tail = (m_head + m_size) % m_data.size();
    size_t first = std::min(size, m_data.size() - tail);
    std::memcpy(m_data.data() + tail, data, first);
    std::memcpy(m_data.data(), data + first, size - first);
    m_size += size;
    m_dataChanged.notify_all();
  }

  // Blocks until data or the end; the bytes read, or 0 at the end.
  size_t Read(uint8_t* out, size_t want) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_dataChanged.wait(lock, [&] { return !m_reading || m_size > 0; });
    if (!m_reading) return 0;
    size_t n = std::min(want, m_size);
    size_t first = std::min(n, m_data.size() - m_head);
    std::memcpy(out, m_data.data() + m_head, first);
    std::memcpy(out + first, m_data.data(), n - first);
    m_head = (m_head + n) % m_data.size();
    m_size -= n;
    m_roomChanged.notify_all();
    return n;
  }

  // Takes data from now on (what it holds stays).
  void StartReading() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reading = true;
  }
  // Discards what it holds and everything written until the next start; wakes every wait.
  void StopReading() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reading = false;
    m_head = m_size = 0;
    m_dataChanged.notify_all();
    m_roomChanged.notify_all();
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_head = m_size = 0;
    m_roomChanged.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_dataChanged;
  std::condition_variable m_roomChanged;
  std::vector<uint8_t> m_data;
  size_t m_head = 0;
  size_t m_size = 0;
  bool m_reading = false;
};

class TsInputPin final : public CBaseInputPin {
 public:
  TsInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, Ring* ring)
      : CBaseInputPin(L"Demux input", filter, lock, phr, L"Input"), m_ring(ring) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt || pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->subtype != MEDIASUBTYPE_MPEG2_TRANSPORT && pmt->subtype != GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data) return S_OK;
    LONG length = pSample->GetActualDataLength();
    if (length > 0) m_ring->Write(data, static_cast<size_t>(length));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE BeginFlush() override {
    HRESULT hr = CBaseInputPin::BeginFlush();
    m_ring->Clear();
    return hr;
  }

 private:
  Ring* m_ring;
};

class TsOutputPin final : public CBaseOutputPin {
 public:
  TsOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const std::wstring& name, const CMediaType& type,
              int pid, int program)
      : CBaseOutputPin(L"Demux output", filter, lock, phr, name.c_str()), m_type(type), m_pid(pid), m_program(program) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt || pmt->majortype != m_type.majortype || pmt->subtype != m_type.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->formattype != GUID_NULL && pmt->formattype != m_type.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request;
    bool video = m_type.majortype == MEDIATYPE_Video;
    want.cBuffers = std::max<LONG>(want.cBuffers, video ? 8 : 16);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, video ? (2 << 20) : (256 << 10));
    if (want.cbAlign < 1) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer > 0 ? S_OK : E_FAIL;
  }

  int Pid() const { return m_pid; }
  int Program() const { return m_program; }

  // A packet on its way to the pin.
  struct Item {
    bool newSegment = false;
    std::vector<uint8_t> data;
    REFERENCE_TIME start = 0, end = 0;
    bool timed = false, sync = false;
  };
  // Delivery state, under the filter's queue mutex unless noted.
  std::deque<Item> m_queue;
  size_t m_queueBytes = 0;
  bool m_delivering = false;  // its delivery thread runs in this run
  bool m_dead = false;        // delivery failed: the rest of the run is dropped
  bool m_dropped = false;     // packets dropped since the last delivery: the next is a discontinuity
  std::condition_variable m_changed;
  std::thread m_thread;  // started and joined by the filter

 private:
  CMediaType m_type;
  int m_pid;
  int m_program;
};

// The analyses of a chosen program, in stream time: each attempt reads the
// bytes of the attempts before it again (they are recorded), so a short one
// that did not see, say, a video sequence header yet costs only the decoding.
constexpr int64_t kProgramAnalysisUs[] = {50000,  150000, 250000, 350000, 450000,  550000,
                                          700000, 850000, 1000000, 1200000, kTsDemuxAnalyseUs};
// The most the record holds (some 1.5 s of a 216-Mbit/s link).
constexpr size_t kRecordBytes = size_t{40} << 20;

// Whether the stream carries what its pin's type needs: the codec, a video's
// size, an audio's rate and channels.
bool Described(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_id == AV_CODEC_ID_NONE) return false;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) return par->width > 0 && par->height > 0;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
  return true;
}

// The program's entry, or null.
const AVProgram* FindProgram(const AVFormatContext* ctx, int number) {
  for (unsigned i = 0; i < ctx->nb_programs; ++i)
    if (ctx->programs[i]->program_num == number) return ctx->programs[i];
  return nullptr;
}

class TsLiveDemux final : public CBaseFilter, public ITsLiveDemuxProgram {
 public:
  TsLiveDemux(const FfApi& api, LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(L"Demux", outer, &m_filterLock, CLSID_TsLiveDemux, phr),
        m_api(api),
        m_ring(g_ringBytesForTesting.load() ? g_ringBytesForTesting.load() : kTsDemuxRingBytes) {
    if (phr && FAILED(*phr)) return;
    m_input = std::make_unique<TsInputPin>(this, &m_filterLock, phr, &m_ring);
  }

  ~TsLiveDemux() override {
    StopDemuxing();
    for (TsOutputPin* pin : m_outputs) delete pin;
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITsLiveDemuxProgram) return GetInterface(static_cast<ITsLiveDemuxProgram*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE SetProgram(int32_t programNumber) override {
    if (programNumber < 0 || programNumber > 0xFFFF) {
      Log("program " + Num(programNumber) + " is no program number; the choice is kept");
      return E_INVALIDARG;
    }
    m_program = programNumber;
    return S_OK;
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> lock(m_pinsMutex);
    return 1 + static_cast<int>(m_outputs.size());
  }
  CBasePin* GetPin(int n) override {
    std::lock_guard<std::mutex> lock(m_pinsMutex);
    if (n == 0) return m_input.get();
    if (n < 0 || static_cast<size_t>(n) > m_outputs.size()) return nullptr;
    return m_outputs[static_cast<size_t>(n) - 1];
  }

  HRESULT STDMETHODCALLTYPE Stop() override {
    // Neither the demux thread nor the delivery threads take the filter lock:
    // they are told to end first, a delivery waiting for a buffer released by
    // the decommits of CBaseFilter::Stop.
    SignalStop();
    HRESULT hr = CBaseFilter::Stop();
    StopDemuxing();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Pause() override {
    HRESULT hr = CBaseFilter::Pause();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (SUCCEEDED(hr) && !m_thread.joinable()) m_ring.StartReading();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override {
    HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_thread.joinable()) {
      m_stopping = false;
      {
        std::lock_guard<std::mutex> queues(m_queueMutex);
        m_queuesStopped = false;
      }
      m_ring.StartReading();
      m_thread = std::thread([this] {
        qmwin::NameCurrentThread("ff ts demux");
        DemuxLoop();
      });
    }
    return hr;
  }

 private:
  // Tells the demux and delivery threads to end and wakes their waits.
  void SignalStop() {
    m_stopping = true;
    m_ring.StopReading();
    std::lock_guard<std::mutex> pins(m_pinsMutex);
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queuesStopped = true;
    m_queueChanged.notify_all();
    for (TsOutputPin* pin : m_outputs) pin->m_changed.notify_all();
  }

  void StopDemuxing() {
    SignalStop();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread.joinable()) m_thread.join();
    StopDelivery();
  }

  // The recorded bytes first, then the ring's (recorded while recording).
  // Only the demux thread reads.
  static int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<TsLiveDemux*>(opaque);
    if (size <= 0) return 0;
    std::vector<uint8_t>& record = self->m_record;
    if (self->m_replayAt < record.size()) {
      const size_t n = std::min(static_cast<size_t>(size), record.size() - self->m_replayAt);
      std::memcpy(buffer, record.data() + self->m_replayAt, n);
      self->m_replayAt += n;
      if (!self->m_recording && self->m_replayAt == record.size()) {
        std::vector<uint8_t>().swap(record);
        self->m_replayAt = 0;
      }
      return static_cast<int>(n);
    }
    const size_t n = self->m_ring.Read(buffer, static_cast<size_t>(size));
    if (n == 0) return AVERROR_EOF;
    if (self->m_recording) {
      if (record.size() + n > kRecordBytes) {
        // Too much for another attempt: the next one starts on the live bytes.
        Log("the analysis's record is full; a further attempt reads on from the live stream");
        std::vector<uint8_t>().swap(record);
        self->m_recording = false;
      } else {
        record.insert(record.end(), buffer, buffer + n);
      }
      self->m_replayAt = record.size();
    }
    return static_cast<int>(n);
  }

  // Whether the pin of (pid, program) exists.
  bool HasPin(int pid, int program) {
    std::lock_guard<std::mutex> lock(m_pinsMutex);
    for (const TsOutputPin* pin : m_outputs)
      if (pin->Pid() == pid && pin->Program() == program) return true;
    return false;
  }

  // The pin of (pid, program), made when new.
  TsOutputPin* PinFor(const AVStream* st, int program, const std::vector<uint8_t>& seqHeader) {
    int pid = st->id;
    {
      std::lock_guard<std::mutex> lock(m_pinsMutex);
      for (TsOutputPin* pin : m_outputs)
        if (pin->Pid() == pid && pin->Program() == program) return pin;
    }
    AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return nullptr;
    CMediaType mt;
    ContainerInfo container;
    container.format = "mpegts";
    if (!MapStreamType(m_api, st, type == AVMEDIA_TYPE_VIDEO ? StreamKind::Video : StreamKind::Audio, container,
                       MpegAudioNaming::ByContainer, seqHeader, &mt)) {
      Log("PID " + Num(pid) + " (" + m_api.avcodec_get_name(st->codecpar->codec_id) +
          ") cannot be described; no pin");
      return nullptr;
    }
    wchar_t name[64];
    swprintf(name, 64, L"PID %d @ Prog# %d", pid, program);
    HRESULT hr = S_OK;
    auto* pin = new TsOutputPin(this, &m_filterLock, &hr, name, mt, pid, program);
    if (FAILED(hr)) {
      delete pin;
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(m_pinsMutex);
      m_outputs.push_back(pin);
    }
    IncrementPinVersion();
    return pin;
  }

  void DemuxLoop() {
    const int program = m_program;
    m_record.clear();
    m_replayAt = 0;
    m_recording = program != 0;
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;
    const size_t attempts = program ? std::size(kProgramAnalysisUs) : 1;
    for (size_t a = 0; a < attempts && !ctx; ++a) {
      io = NewReadIo(m_api, this, &TsLiveDemux::ReadPacket, nullptr);
      if (!io) {
        Log("no memory for the reader");
        break;
      }
      m_replayAt = 0;  // each attempt reads the recorded bytes again, then more
      FfDemuxLimits limits;
      limits.probesize = 1000000;
      limits.analyzeduration = program ? kProgramAnalysisUs[a] : kTsDemuxAnalyseUs;
      if (program) {
        limits.beforeAnalysis = &TsLiveDemux::KeepOnlyProgram;
        limits.beforeAnalysisOpaque = const_cast<int*>(&program);
      }
      const int err = OpenDemuxer(m_api, io, "mpegts", "mpegts", limits, nullptr, &ctx);
      if (err < 0) {
        if (!m_stopping) Log("cannot open the transport stream: " + FfError(m_api, err));
        CloseDemuxer(m_api, &ctx, &io);
        break;
      }
      if (program && !ProgramReady(ctx, program) && a + 1 < attempts && !m_stopping)
        CloseDemuxer(m_api, &ctx, &io);
    }
    m_recording = false;
    if (m_replayAt >= m_record.size()) {
      std::vector<uint8_t>().swap(m_record);  // read out already
      m_replayAt = 0;
    }
    if (!ctx) {
      FreeReadIo(m_api, &io);
      std::vector<uint8_t>().swap(m_record);
      m_replayAt = 0;
      m_ring.StopReading();  // nobody reads until the next run
      return;
    }
    if (program) {
      KeepOnlyProgram(ctx, program);  // the program may have come with the last attempt
      if (!m_stopping && !ProgramReady(ctx, program))
        Log("program " + Num(program) + " is not in the stream or not fully described after " +
            Num(kTsDemuxAnalyseUs / 1000) + " ms of analysis; only its described streams get pins");
    }

    // Streams of MPEG video without a sequence header in their extradata: the
    // header from their first packet, the packets read meanwhile kept.
    std::deque<AVPacket*> pending;
    std::vector<std::vector<uint8_t>> seqHeaders(ctx->nb_streams);
    for (unsigned k = 0; k < ctx->nb_streams && !m_stopping; ++k) {
      const AVCodecParameters* par = ctx->streams[k]->codecpar;
      bool mpegVideo = par->codec_id == AV_CODEC_ID_MPEG2VIDEO || par->codec_id == AV_CODEC_ID_MPEG1VIDEO;
      // A discarded stream's packets never come; a stream with its pin needs no type.
      if (!mpegVideo || ctx->streams[k]->discard == AVDISCARD_ALL || HasPin(ctx->streams[k]->id, program) ||
          (par->extradata_size > 0 &&
           !ExtractSequenceHeader(par->extradata, static_cast<size_t>(par->extradata_size)).empty()))
        continue;
      for (AVPacket* p : pending)
        if (p->stream_index == static_cast<int>(k) && p->data) {
          seqHeaders[k] = ExtractSequenceHeader(p->data, static_cast<size_t>(p->size));
          if (!seqHeaders[k].empty()) break;
        }
      for (int n = 0; n < kSequenceScanPackets && seqHeaders[k].empty() && !m_stopping; ++n) {
        AVPacket* p = m_api.av_packet_alloc();
        if (!p) break;
        if (m_api.av_read_frame(ctx, p) < 0) {
          m_api.av_packet_free(&p);
          break;
        }
        if (p->stream_index == static_cast<int>(k) && p->data)
          seqHeaders[k] = ExtractSequenceHeader(p->data, static_cast<size_t>(p->size));
        pending.push_back(p);
      }
    }

    // Pins per (program, stream).
    std::vector<std::vector<TsOutputPin*>> pins(seqHeaders.size());
    for (unsigned i = 0; i < ctx->nb_programs; ++i) {
      const AVProgram* prog = ctx->programs[i];
      if (program && prog->program_num != program) continue;
      for (unsigned j = 0; j < prog->nb_stream_indexes; ++j) {
        unsigned k = prog->stream_index[j];
        if (k >= pins.size()) continue;  // found by the scan above: no pin this run
        if (TsOutputPin* pin = PinFor(ctx->streams[k], prog->program_num, seqHeaders[k])) {
          if (std::find(pins[k].begin(), pins[k].end(), pin) == pins[k].end()) pins[k].push_back(pin);
        }
      }
    }
    REFERENCE_TIME origin = AV_NOPTS_VALUE;
    AVPacket* pkt = m_api.av_packet_alloc();
    while (pkt && !m_stopping) {
      AVPacket* p = nullptr;
      if (!pending.empty()) {
        p = pending.front();
        pending.pop_front();
      } else {
        if (m_api.av_read_frame(ctx, pkt) < 0) break;
        p = pkt;
      }
      // Streams the demuxer finds later have no pins (and no entry here).
      if (p->stream_index >= 0 && static_cast<size_t>(p->stream_index) < pins.size())
        DeliverPacket(ctx->streams[p->stream_index], p, pins[static_cast<size_t>(p->stream_index)], &origin);
      if (p == pkt)
        m_api.av_packet_unref(pkt);
      else
        m_api.av_packet_free(&p);
    }
    for (AVPacket* p : pending) m_api.av_packet_free(&p);
    m_api.av_packet_free(&pkt);
    CloseDemuxer(m_api, &ctx, &io);
  }

  // Keeps only the chosen program's packets (the analysis's and the reads'
  // from then on); false while the stream has not listed the program.
  static bool KeepOnlyProgram(AVFormatContext* ctx, int program) {
    const AVProgram* chosen = FindProgram(ctx, program);
    if (!chosen) return false;
    for (unsigned i = 0; i < ctx->nb_programs; ++i)
      ctx->programs[i]->discard = ctx->programs[i] == chosen ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    for (unsigned k = 0; k < ctx->nb_streams; ++k) {
      bool wanted = false;
      for (unsigned j = 0; j < chosen->nb_stream_indexes && !wanted; ++j) wanted = chosen->stream_index[j] == k;
      ctx->streams[k]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return true;
  }

  static void KeepOnlyProgram(AVFormatContext* ctx, void* program) {
    KeepOnlyProgram(ctx, *static_cast<const int*>(program));
  }

  // Whether the program lists video or audio streams and each of them is
  // described or has its pin from an earlier run.
  bool ProgramReady(const AVFormatContext* ctx, int program) {
    const AVProgram* chosen = FindProgram(ctx, program);
    if (!chosen) return false;
    int media = 0;
    for (unsigned j = 0; j < chosen->nb_stream_indexes; ++j) {
      const unsigned k = chosen->stream_index[j];
      if (k >= ctx->nb_streams) continue;
      const AVMediaType type = ctx->streams[k]->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
      if (!Described(ctx->streams[k]) && !HasPin(ctx->streams[k]->id, program)) return false;
      ++media;
    }
    return media > 0;
  }

  // Queues the packet for the connected pins of its stream, starting a pin's
  // delivery thread (a new segment first) the first time in a run.
  void DeliverPacket(const AVStream* st, const AVPacket* p, const std::vector<TsOutputPin*>& pins,
                     REFERENCE_TIME* origin) {
    if (pins.empty() || !p->data || p->size <= 0) return;
    const AVRational hns{1, 10000000};
    int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    TsOutputPin::Item item;
    item.timed = ts != AV_NOPTS_VALUE;
    if (item.timed) {
      REFERENCE_TIME t = m_api.av_rescale_q(ts, st->time_base, hns);
      if (*origin == AV_NOPTS_VALUE) *origin = t;
      item.start = t - *origin;
      item.end = item.start + (p->duration > 0 ? m_api.av_rescale_q(p->duration, st->time_base, hns) : 0);
    }
    item.sync = (p->flags & AV_PKT_FLAG_KEY) != 0;
    for (TsOutputPin* pin : pins) {
      if (!pin->IsConnected()) continue;
      std::unique_lock<std::mutex> lock(m_queueMutex);
      if (m_queuesStopped) return;
      if (!pin->m_delivering) {
        pin->m_delivering = true;
        pin->m_dead = false;
        pin->m_dropped = false;
        TsOutputPin::Item segment;
        segment.newSegment = true;
        pin->m_queue.push_back(std::move(segment));
        pin->m_thread = std::thread([this, pin] {
          qmwin::NameCurrentThread("ff ts deliver");
          DeliveryLoop(pin);
        });
      }
      if (pin->m_dead) continue;
      m_queueChanged.wait(lock, [&] { return m_queuesStopped || !DemuxMustWait(); });
      if (m_queuesStopped) return;
      while (pin->m_queue.size() >= kQueueSoftPackets * kQueueHardFactor ||
             pin->m_queueBytes + static_cast<size_t>(p->size) > kQueueSoftBytes * kQueueHardFactor) {
        auto oldest = std::find_if(pin->m_queue.begin(), pin->m_queue.end(),
                                   [](const TsOutputPin::Item& i) { return !i.newSegment; });
        if (oldest == pin->m_queue.end()) break;
        g_droppedBytes += oldest->data.size();
        pin->m_queueBytes -= oldest->data.size();
        pin->m_queue.erase(oldest);
        if (!pin->m_dropped) Log("PID " + Num(pin->Pid()) + " falls behind; its oldest packets are dropped");
        pin->m_dropped = true;
      }
      TsOutputPin::Item copy = item;
      copy.data.assign(p->data, p->data + p->size);
      pin->m_queueBytes += copy.data.size();
      pin->m_queue.push_back(std::move(copy));
      pin->m_changed.notify_one();
    }
  }

  // true while the demux thread must wait for a queue to shrink (under m_queueMutex).
  bool DemuxMustWait() const {
    bool over = false, starving = false;
    for (const TsOutputPin* pin : m_outputs) {
      if (!pin->m_delivering || pin->m_dead) continue;
      if (pin->m_queue.size() >= kQueueSoftPackets || pin->m_queueBytes >= kQueueSoftBytes) over = true;
      if (pin->m_queue.empty()) starving = true;
    }
    return over && !starving;
  }

  void DeliveryLoop(TsOutputPin* pin) {
    // Never takes the filter lock, which Stop holds while the threads end.
    bool discontinuity = true;
    for (;;) {
      TsOutputPin::Item item;
      {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        pin->m_changed.wait(lock, [&] { return m_queuesStopped || !pin->m_queue.empty(); });
        if (m_queuesStopped) return;
        item = std::move(pin->m_queue.front());
        pin->m_queue.pop_front();
        pin->m_queueBytes -= item.data.size();
        if (pin->m_dropped) discontinuity = true;
        pin->m_dropped = false;
        m_queueChanged.notify_all();
      }
      if (item.newSegment) {
        pin->DeliverNewSegment(0, MAX_TIME, 1.0);
        continue;
      }
      IMediaSample* sample = nullptr;
      HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) {
        PinFailed(pin, "no buffer for a sample");
        continue;
      }
      BYTE* out = nullptr;
      sample->GetPointer(&out);
      const LONG size = static_cast<LONG>(item.data.size());
      if (!out || sample->GetSize() < size) {
        Log("packet of " + Num(size) + " bytes on PID " + Num(pin->Pid()) + " too large; dropped");
        sample->Release();
        discontinuity = true;
        continue;
      }
      std::memcpy(out, item.data.data(), item.data.size());
      sample->SetActualDataLength(size);
      if (item.timed)
        sample->SetTime(&item.start, item.end > item.start ? &item.end : nullptr);
      else
        sample->SetTime(nullptr, nullptr);
      sample->SetSyncPoint(item.sync ? TRUE : FALSE);
      sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
      discontinuity = false;
      hr = pin->Deliver(sample);
      sample->Release();
      // S_FALSE (flushing, or the peer wants no more) and errors end this
      // pin's delivery until the next run.
      if (hr != S_OK) PinFailed(pin, FAILED(hr) ? "delivery failed" : "");
    }
  }

  // Drops the rest of the pin's run; logs why unless the filter is stopping.
  void PinFailed(TsOutputPin* pin, const char* why) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_queuesStopped) return;
    pin->m_dead = true;
    for (const TsOutputPin::Item& i : pin->m_queue) pin->m_queueBytes -= i.data.size();
    pin->m_queue.clear();
    if (*why) Log(std::string(why) + " on PID " + Num(pin->Pid()) + "; the pin stops delivering");
    m_queueChanged.notify_all();
  }

  // Ends the delivery threads and empties their queues (the demux thread has ended).
  void StopDelivery() {
    std::vector<TsOutputPin*> pins;
    {
      std::lock_guard<std::mutex> lock(m_pinsMutex);
      pins = m_outputs;
    }
    // A delivery waiting for a buffer returns once the allocator decommits.
    for (TsOutputPin* pin : pins)
      if (pin->m_thread.joinable() && pin->IsConnected()) pin->Inactive();
    for (TsOutputPin* pin : pins)
      if (pin->m_thread.joinable()) pin->m_thread.join();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (TsOutputPin* pin : pins) {
      pin->m_queue.clear();
      pin->m_queueBytes = 0;
      pin->m_delivering = false;
      pin->m_dead = false;
    }
  }

  CCritSec m_filterLock;
  const FfApi& m_api;
  Ring m_ring;
  std::unique_ptr<TsInputPin> m_input;
  std::mutex m_pinsMutex;
  std::vector<TsOutputPin*> m_outputs;  // kept for the filter's life
  std::mutex m_threadMutex;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_program{0};  // 0: every program
  // The bytes the open's attempts have read, while recording (demux thread only).
  std::vector<uint8_t> m_record;
  size_t m_replayAt = 0;
  bool m_recording = false;
  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;  // a queue shrank, or the queues stop
  bool m_queuesStopped = false;
};

}  // namespace

HRESULT CreateTsLiveDemux(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<TsLiveDemux>(outer, riid, ppv, api);
}

void SetTsDemuxRingBytesForTesting(size_t bytes) { g_ringBytesForTesting = bytes; }
uint64_t TsDemuxDroppedBytes() { return g_droppedBytes; }

}  // namespace qmdshow::ff
