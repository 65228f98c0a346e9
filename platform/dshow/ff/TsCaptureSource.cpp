// "TS Source" (see TsCaptureSource.h).
#include "platform/dshow/ff/TsCaptureSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dshow/NewObject.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/TsFeed.h"
#include "platform/win/Kernel.h"

namespace qmdshow {

namespace {
// Polls a replaceable table of feed functions and turns the packets waiting for one card into
// transport-stream samples. The streaming thread in DoBufferProcessingLoop asks the filter's
// Capturing, takes a buffer, fills it through ReadInto and delivers it. Card, packet length and
// the stop request are atomics that ITsSourceConfig calls set and the thread reads on a later
// pass; NoteData carries the arrival of data back to GetStatus. g_feedMutex covers copying the
// table, not the calls made through it.
std::mutex g_feedMutex;
TsFeed g_feed{};
}  // namespace

void SetTsFeed(const TsFeed* feed) {
  std::lock_guard<std::mutex> lock(g_feedMutex);
  g_feed = feed ? *feed : TsFeed{};
}

// The caller uses its copy after the lock is gone, so functions of a replaced feed can still be
// called after SetTsFeed returns and must stay callable.
TsFeed CurrentTsFeed() {
  std::lock_guard<std::mutex> lock(g_feedMutex);
  return g_feed;
}

}  // namespace qmdshow

namespace qmdshow::ff {

namespace {

// Numbers in text through printf: std::to_string would export a unique symbol
// from the card library.
std::string Num(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", v);
  return text;
}

constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr int kLongPacketBytes = 204;

void Log(const char* line) {
  OutputDebugString((std::string("TS Source: ") + line + "\n").c_str());
}

class TsCaptureSource;

class TsOutputStream final : public CSourceStream {
 public:
  TsOutputStream(TsCaptureSource* filter, HRESULT* phr);
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT GetMediaType(CMediaType* pMediaType) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT DoBufferProcessingLoop() override;

 private:
  // Reads what waits into sample: S_OK with data, S_FALSE with none.
  HRESULT ReadInto(IMediaSample* sample);
  // One line per streaming thread, not one per poll.
  void FeedFailed(const char* what) {
    if (m_feedFailureLogged) return;
    m_feedFailureLogged = true;
    Log((std::string("the feed failed to give ") + what + "; trying again").c_str());
  }
  TsCaptureSource* m_source;
  std::vector<uint8_t> m_raw;
  bool m_feedFailureLogged = false;
};

class TsCaptureSource final : public CSource, public ITsSourceConfig {
 public:
  TsCaptureSource(LPUNKNOWN outer, HRESULT* phr) : CSource(L"TS Source", outer, CLSID_TsCaptureSource, phr) {
    if (phr && FAILED(*phr)) return;
    m_stream = new TsOutputStream(this, phr);  // joins m_paStreams; deleted by CSource
  }

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITsSourceConfig) return GetInterface(static_cast<ITsSourceConfig*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  // While paused the state still reads State_Paused; only the success code changes, which tells a
  // waiting graph not to expect a first sample.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override {
    HRESULT hr = CSource::GetState(dwMSecs, State);
    // A live source cues nothing while paused.
    if (SUCCEEDED(hr) && *State == State_Paused) return VFW_S_CANT_CUE;
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override {
    // Cleared before the base Run: once the filter is running the streaming thread may note data,
    // and a later clear would lose it.
    m_dataSinceRun = false;
    return CSource::Run(tStart);
  }

  // ITsSourceConfig
  HRESULT STDMETHODCALLTYPE SetCardIndex(int32_t card) override {
    m_card = card;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPacketLength(int32_t length) override {
    // Any other length, say 192, becomes 188 and the call still succeeds.
    if (length != kTsPacketBytes && length != kLongPacketBytes) {
      Log(("packet length " + Num(length) + " not supported; 188 kept").c_str());
      length = kTsPacketBytes;
    }
    m_packetLength = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StopCapture() override {
    // No method here clears the flag, so a later Run does not resume reading. The streaming thread
    // itself keeps polling until it gets a command to stop.
    m_captureStopped = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(int32_t* status) override {
    if (!status) return E_POINTER;
    // After Run the status goes from 1 to 3 with the first packets; pausing then gives 2, because
    // the data flag lasts until the next Run.
    int32_t s = 0;
    if (Capturing()) s |= kTsStatusCapturing;
    if (m_dataSinceRun) s |= kTsStatusData;
    *status = s;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetLog(void* log) override {
    m_log = log;
    return S_OK;
  }

  // Reading while the graph runs, a feed is installed and StopCapture has not come.
  bool Capturing() const {
    if (m_captureStopped || GetFilterState() != State_Running) return false;
    TsFeed feed = CurrentTsFeed();
    return feed.tsFillCount && feed.tsRead;
  }
  bool CaptureStopped() const { return m_captureStopped; }
  int Card() const { return m_card; }
  int PacketLength() const { return m_packetLength; }
  void NoteData() { m_dataSinceRun = true; }

 private:
  TsOutputStream* m_stream = nullptr;
  std::atomic<int> m_card{0};
  std::atomic<int> m_packetLength{kTsPacketBytes};
  std::atomic<bool> m_captureStopped{false};
  std::atomic<bool> m_dataSinceRun{false};
  void* m_log = nullptr;
};

TsOutputStream::TsOutputStream(TsCaptureSource* filter, HRESULT* phr)
    : CSourceStream(L"TS Source output", phr, filter, L"Output"), m_source(filter) {}

HRESULT TsOutputStream::GetMediaType(CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  pMediaType->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  pMediaType->SetFormatType(&FORMAT_None);
  pMediaType->SetSampleSize(kTsPacketsPerSample * kTsPacketBytes);
  return S_OK;
}

HRESULT TsOutputStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request;
  // The request is raised where needed, never lowered: at least 8 buffers of 348 x 188 = 65,424
  // bytes. An allocator may grant less than asked, hence the check of actual.
  if (want.cBuffers < 8) want.cBuffers = 8;
  if (want.cbBuffer < kTsPacketsPerSample * kTsPacketBytes) want.cbBuffer = kTsPacketsPerSample * kTsPacketBytes;
  if (want.cbAlign < 1) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < kTsPacketsPerSample * kTsPacketBytes ? E_FAIL : S_OK;
}

HRESULT TsOutputStream::FillBuffer(IMediaSample* pSample) { return ReadInto(pSample); }

HRESULT TsOutputStream::ReadInto(IMediaSample* sample) {
  // One copy serves both calls, so count and packets come from the same feed. Its entries are
  // tested again because Capturing looked at a copy of its own, and the feed may have changed
  // since.
  TsFeed feed = CurrentTsFeed();
  if (!m_source->Capturing() || !feed.tsFillCount || !feed.tsRead) return S_FALSE;
  int card = m_source->Card();
  int waiting = 0;
  if (feed.tsFillCount(card, &waiting) != 0) {
    FeedFailed("the packet count");
    return S_FALSE;
  }
  if (waiting <= 0) return S_FALSE;
  // Read once, since SetPacketLength may change it meanwhile: it sizes m_raw and is the step
  // between packets. It must match the length the feed copies.
  const int length = m_source->PacketLength();
  int capacity = sample->GetSize() / kTsPacketBytes;
  // With 1000 packets waiting and a 65,424-byte buffer this gives 348; the rest stay with the feed
  // for a later pass.
  int packets = std::min({waiting, kTsPacketsPerSample, capacity});
  if (packets <= 0) return S_FALSE;
  BYTE* out = nullptr;
  sample->GetPointer(&out);
  m_raw.resize(static_cast<size_t>(packets) * static_cast<size_t>(length));
  int got = feed.tsRead(card, m_raw.data(), packets);
  if (got < 0) FeedFailed("the packets");
  if (got <= 0) return S_FALSE;
  if (got > packets) got = packets;  // never trust the count past what was asked for
  // Each packet keeps its 188 bytes; a 204-byte packet loses its 16 check bytes.
  for (int i = 0; i < got; ++i)
    std::memcpy(out + static_cast<size_t>(i) * kTsPacketBytes, m_raw.data() + static_cast<size_t>(i) * length,
                kTsPacketBytes);
  sample->SetActualDataLength(got * kTsPacketBytes);
  // Allocators hand out the same sample objects again, so times and sync flag left from an earlier
  // use are cleared.
  sample->SetTime(nullptr, nullptr);
  sample->SetSyncPoint(FALSE);
  m_source->NoteData();
  return S_OK;
}

// Replaces the stock CSourceStream loop, which takes S_FALSE from FillBuffer as the end of the
// stream; here it only means that nothing waits, and the thread polls again.
HRESULT TsOutputStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  m_feedFailureLogged = false;
  Command com;
  do {
    while (!CheckRequest(&com)) {
      if (!m_source->Capturing()) {
        std::this_thread::sleep_for(kPollInterval);
        continue;
      }
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || !sample) {
        // Decommitted: a Stop is on its way.
        std::this_thread::sleep_for(kPollInterval);
        continue;
      }
      hr = ReadInto(sample);
      if (hr != S_OK) {
        sample->Release();
        std::this_thread::sleep_for(kPollInterval);
        continue;
      }
      hr = Deliver(sample);
      sample->Release();
      if (hr != S_OK) break;  // downstream refused: wait for the next command
    }
    // CheckRequest only peeks. After a refused delivery no command may be pending yet, and
    // GetRequest then blocks until one comes.
    if (!CheckRequest(&com)) com = GetRequest();
    // Run and Pause are answered here and the loop goes on, which also restarts delivery after a
    // refusal. Stop and Exit end the loop unanswered, left for the thread procedure that called
    // it.
    if (com == CMD_RUN || com == CMD_PAUSE) Reply(S_OK);
  } while (com != CMD_STOP && com != CMD_EXIT);
  return S_FALSE;
}

}  // namespace

HRESULT CreateTsCaptureSource(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateNewObject<TsCaptureSource>(outer, riid, ppv);
}

}  // namespace qmdshow::ff
