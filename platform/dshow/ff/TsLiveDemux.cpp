// "Demux" (see TsLiveDemux.h).
#include "platform/dshow/ff/TsLiveDemux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/win/Kernel.h"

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
  // Set by the demux thread at the start of each run.
  bool m_discontinuity = true;

 private:
  CMediaType m_type;
  int m_pid;
  int m_program;
};

class TsLiveDemux final : public CBaseFilter {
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
    // The demux thread takes no filter lock: end it first, its deliveries
    // released by the decommits of CBaseFilter::Stop.
    m_stopping = true;
    m_ring.StopReading();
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
      m_ring.StartReading();
      m_thread = std::thread([this] { DemuxLoop(); });
    }
    return hr;
  }

 private:
  void StopDemuxing() {
    m_stopping = true;
    m_ring.StopReading();
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread.joinable()) m_thread.join();
  }

  static int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<TsLiveDemux*>(opaque);
    if (size <= 0) return 0;
    size_t n = self->m_ring.Read(buffer, static_cast<size_t>(size));
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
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
    AVIOContext* io = NewReadIo(m_api, this, &TsLiveDemux::ReadPacket, nullptr);
    AVFormatContext* ctx = nullptr;
    if (!io) {
      Log("no memory for the reader");
      m_ring.StopReading();
      return;
    }
    FfDemuxLimits limits;
    limits.probesize = 1000000;
    limits.analyzeduration = 1500000;
    int err = OpenDemuxer(m_api, io, "mpegts", "mpegts", limits, nullptr, &ctx);
    if (err < 0) {
      if (!m_stopping) Log("cannot open the transport stream: " + FfError(m_api, err));
      CloseDemuxer(m_api, &ctx, &io);
      m_ring.StopReading();  // nobody reads until the next run
      return;
    }

    // Streams of MPEG video without a sequence header in their extradata: the
    // header from their first packet, the packets read meanwhile kept.
    std::deque<AVPacket*> pending;
    std::vector<std::vector<uint8_t>> seqHeaders(ctx->nb_streams);
    for (unsigned k = 0; k < ctx->nb_streams && !m_stopping; ++k) {
      const AVCodecParameters* par = ctx->streams[k]->codecpar;
      bool mpegVideo = par->codec_id == AV_CODEC_ID_MPEG2VIDEO || par->codec_id == AV_CODEC_ID_MPEG1VIDEO;
      if (!mpegVideo || (par->extradata_size > 0 &&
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
    std::vector<std::vector<TsOutputPin*>> pins(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_programs; ++i) {
      const AVProgram* prog = ctx->programs[i];
      for (unsigned j = 0; j < prog->nb_stream_indexes; ++j) {
        unsigned k = prog->stream_index[j];
        if (k >= ctx->nb_streams) continue;
        if (TsOutputPin* pin = PinFor(ctx->streams[k], prog->program_num, seqHeaders[k])) {
          if (std::find(pins[k].begin(), pins[k].end(), pin) == pins[k].end()) pins[k].push_back(pin);
        }
      }
    }
    for (auto& list : pins)
      for (TsOutputPin* pin : list) {
        pin->m_discontinuity = true;
        if (pin->IsConnected()) pin->DeliverNewSegment(0, MAX_TIME, 1.0);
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
      if (p->stream_index >= 0 && static_cast<unsigned>(p->stream_index) < ctx->nb_streams)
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

  void DeliverPacket(const AVStream* st, const AVPacket* p, const std::vector<TsOutputPin*>& pins,
                     REFERENCE_TIME* origin) {
    if (pins.empty() || !p->data || p->size <= 0) return;
    const AVRational hns{1, 10000000};
    int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    bool timed = ts != AV_NOPTS_VALUE;
    REFERENCE_TIME start = 0, end = 0;
    if (timed) {
      REFERENCE_TIME t = m_api.av_rescale_q(ts, st->time_base, hns);
      if (*origin == AV_NOPTS_VALUE) *origin = t;
      start = t - *origin;
      end = start + (p->duration > 0 ? m_api.av_rescale_q(p->duration, st->time_base, hns) : 0);
    }
    for (TsOutputPin* pin : pins) {
      if (!pin->IsConnected() || m_stopping) continue;
      IMediaSample* sample = nullptr;
      if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) continue;
      BYTE* out = nullptr;
      sample->GetPointer(&out);
      if (!out || sample->GetSize() < p->size) {
        Log("packet of " + Num(p->size) + " bytes on PID " + Num(pin->Pid()) +
            " too large; dropped");
        sample->Release();
        continue;
      }
      std::memcpy(out, p->data, static_cast<size_t>(p->size));
      sample->SetActualDataLength(p->size);
      if (timed)
        sample->SetTime(&start, end > start ? &end : nullptr);
      else
        sample->SetTime(nullptr, nullptr);
      sample->SetSyncPoint((p->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
      sample->SetDiscontinuity(pin->m_discontinuity ? TRUE : FALSE);
      pin->m_discontinuity = false;
      pin->Deliver(sample);
      sample->Release();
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
};

}  // namespace

HRESULT CreateTsLiveDemux(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<TsLiveDemux>(outer, riid, ppv, api);
}

void SetTsDemuxRingBytesForTesting(size_t bytes) { g_ringBytesForTesting = bytes; }
uint64_t TsDemuxDroppedBytes() { return g_droppedBytes; }

}  // namespace qmdshow::ff
