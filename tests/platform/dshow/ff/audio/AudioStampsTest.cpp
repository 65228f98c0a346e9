// The audio decoders' stamping rules on a scripted stream with chosen times
// (types without codec parameters, so the format block describes them): what
// lies before the segment start is trimmed, jitter up to 20 ms follows the
// sample count, more re-anchors, a discontinuity anchors anew; and damaged
// data costs nothing but itself.
#include <cstring>
#include <random>

#include "tests/platform/dshow/ff/audio/AudioBench.h"

namespace qmdshow_test {
namespace {

CMediaType WaveType(const GUID& subtype, uint16_t tag, int channels, int rate, int bits) {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = static_cast<uint16_t>(channels);
  wfx.nSamplesPerSec = static_cast<uint32_t>(rate);
  wfx.wBitsPerSample = static_cast<uint16_t>(bits);
  wfx.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
  return mt;
}

// A push source playing blocks at the times given, negative ones included
// (the scripted source of the other tests starts at its segment).
struct Block {
  REFERENCE_TIME start;
  REFERENCE_TIME end;
  bool discontinuity;
  std::vector<uint8_t> payload;
};

class TimedSource : public CSource {
 public:
  static TimedSource* Create(const CMediaType& type) {
    HRESULT hr = S_OK;
    auto* source = new TimedSource(type, &hr);
    source->AddRef();
    return source;
  }
  void SetBlocks(std::vector<Block> blocks) { m_stream->blocks = std::move(blocks); }
  IPin* Pin() { return m_stream; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

 private:
  class Stream final : public CSourceStream {
   public:
    Stream(CSource* filter, const CMediaType& type, HRESULT* phr)
        : CSourceStream(L"timed stream", phr, filter, L"Out"), m_type(type) {}
    HRESULT GetMediaType(CMediaType* pmt) override { return pmt->Set(m_type); }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
      ALLOCATOR_PROPERTIES want{4, 65536, 1, 0}, actual{};
      return alloc->SetProperties(&want, &actual);
    }
    HRESULT OnThreadStartPlay() override {
      m_next = 0;
      return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
      if (m_next >= blocks.size()) return S_FALSE;
      const Block& b = blocks[m_next++];
      REFERENCE_TIME start = b.start, end = b.end;
      sample->SetTime(&start, &end);
      sample->SetDiscontinuity(b.discontinuity);
      sample->SetSyncPoint(TRUE);
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, b.payload.data(), b.payload.size());
      sample->SetActualDataLength(static_cast<LONG>(b.payload.size()));
      return S_OK;
    }
    std::vector<Block> blocks;

   private:
    CMediaType m_type;
    size_t m_next = 0;
  };
  TimedSource(const CMediaType& type, HRESULT* phr) : CSource(L"timed source", nullptr, GUID_NULL, phr) {
    m_stream = new Stream(this, type, phr);  // the source owns its pins
  }
  Stream* m_stream;
};

// The source, a decoder and a recording renderer in a graph manager.
class ScriptBench {
 public:
  ScriptBench(const CMediaType& type, REFCLSID decoderClsid)
      : source(TimedSource::Create(type)), renderer(RecordingRenderer::Create()) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(decoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()), S_OK);
    EXPECT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(decoder.get(), L"Decoder"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer->Filter(), L"Renderer"), S_OK);
  }
  ~ScriptBench() {
    graph.As<IMediaControl>(IID_IMediaControl)->Stop();
    source->Filter()->Release();
    renderer->Filter()->Release();
    decoder.Reset();
    graph.Reset();
  }
  HRESULT Connect() {
    ComPtr<IPin> in = SplitterBench::FindPin(decoder.get(), PINDIR_INPUT);
    ComPtr<IPin> out = SplitterBench::FindPin(decoder.get(), PINDIR_OUTPUT);
    HRESULT hr = graph->ConnectDirect(source->Pin(), in.get(), nullptr);
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(out.get(), renderer->Pin(), nullptr);
  }
  bool RunToEnd() {
    graph.As<IMediaFilter>(IID_IMediaFilter)->SetSyncSource(nullptr);
    if (FAILED(graph.As<IMediaControl>(IID_IMediaControl)->Run())) return false;
    LONG code = 0;
    return graph.As<IMediaEvent>(IID_IMediaEvent)->WaitForCompletion(10000, &code) == S_OK && code == EC_COMPLETE;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> decoder;
  TimedSource* source;
  RecordingRenderer* renderer;
};

constexpr REFERENCE_TIME kMs = 10000;

// 50 ms of 16-bit mono at 48 kHz.
Block Pcm50(REFERENCE_TIME start, bool discontinuity = false) {
  return Block{start, start + 50 * kMs, discontinuity, std::vector<uint8_t>(4800, 0x10)};
}

TEST_F(DShowTest, AudioStampsTrimAnchorAndFollowTheSampleCount) {
  ScriptBench bench(WaveType(MEDIASUBTYPE_PCM, 1, 1, 48000, 16), qmdshow::ff::CLSID_FfdsAudioDecoder);
  bench.source->SetBlocks({
      Pcm50(-75 * kMs),                  // wholly before the segment start: dropped
      Pcm50(-25 * kMs),                  // half before it: trimmed to 0 .. 25 ms
      Pcm50(26 * kMs),                   // 1 ms late: follows the count (25 ms)
      Pcm50(75 * kMs + 15 * kMs),        // 15 ms late: still the count (75 ms)
      Pcm50(125 * kMs + 30 * kMs),       // 30 ms late: re-anchors (155 ms)
      Pcm50(200 * kMs, true),            // a discontinuity 5 ms early: anchors (200 ms)
  });
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_TRUE(bench.RunToEnd());
  std::vector<Event> out = bench.renderer->Events(Ev::Render);
  struct Want {
    REFERENCE_TIME start, end;
    bool discontinuity;
  } const want[] = {{0, 25 * kMs, true},
                    {25 * kMs, 75 * kMs, false},
                    {75 * kMs, 125 * kMs, false},
                    {155 * kMs, 205 * kMs, false},
                    {200 * kMs, 250 * kMs, true}};
  ASSERT_EQ(out.size(), std::size(want));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].start, want[i].start);
    EXPECT_EQ(out[i].end, want[i].end);
    EXPECT_EQ(out[i].length, static_cast<LONG>((want[i].end - want[i].start) * 48000 / 10000000 * 2));
    EXPECT_EQ(out[i].discontinuity, want[i].discontinuity);
  }
  EXPECT_EQ(bench.renderer->Count(Ev::EndOfStream), 1u);
}

// Long input blocks leave in samples of at most 100 ms, stamped end to end.
TEST_F(DShowTest, AudioBlocksAreCutAtOneHundredMilliseconds) {
  ScriptBench bench(WaveType(MEDIASUBTYPE_PCM, 1, 2, 44100, 16), qmdshow::ff::CLSID_FfdsAudioDecoder);
  // 250 ms of stereo in one sample: 44,100 bytes.
  bench.source->SetBlocks({Block{0, 250 * kMs, false, std::vector<uint8_t>(44100, 0x20)}});
  ASSERT_EQ(bench.Connect(), S_OK);
  ASSERT_TRUE(bench.RunToEnd());
  std::vector<Event> out = bench.renderer->Events(Ev::Render);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].length, 4410 * 4);
  EXPECT_EQ(out[1].length, 4410 * 4);
  EXPECT_EQ(out[2].length, 2205 * 4);
  EXPECT_EQ(out[0].start, 0);
  EXPECT_EQ(out[1].start, out[0].end);
  EXPECT_EQ(out[2].start, out[1].end);
  EXPECT_EQ(out[2].end, 250 * kMs);
}

// Random bytes announced as AC-3, MPEG audio or AAC: nothing decodes, nothing
// breaks, and the end of the stream still arrives.
TEST_F(DShowTest, AudioDecodersSurviveGarbage) {
  const CMediaType types[] = {WaveType(MEDIASUBTYPE_DOLBY_AC3, 0x2000, 2, 48000, 0),
                              WaveType(MEDIASUBTYPE_MPEG2_AUDIO, 0x50, 2, 48000, 0),
                              WaveType(MEDIASUBTYPE_MP3, 0x55, 2, 44100, 0),
                              WaveType(MEDIASUBTYPE_RAW_AAC1, 0xFF, 2, 48000, 0)};
  std::mt19937 random(1234);
  for (const CMediaType& type : types) {
    SCOPED_TRACE(type.subtype.Data1);
    ScriptBench bench(type, qmdshow::ff::CLSID_Ac3Filter);
    std::vector<Block> blocks;
    for (int i = 0; i < 40; ++i) {
      Block block{i * 40 * kMs, (i + 1) * 40 * kMs, false, std::vector<uint8_t>(1 + random() % 3000)};
      for (uint8_t& b : block.payload) b = static_cast<uint8_t>(random());
      blocks.push_back(std::move(block));
    }
    bench.source->SetBlocks(std::move(blocks));
    ASSERT_EQ(bench.Connect(), S_OK);
    ASSERT_TRUE(bench.RunToEnd());
    EXPECT_EQ(bench.renderer->Count(Ev::EndOfStream), 1u);
  }
}

}  // namespace
}  // namespace qmdshow_test
