// The catalogue's audio rows: the audio decoder profiles, the private
// "FFmpeg Audio Decoder", the system "Audio Renderer", and the core of the
// DMO wrapper's "ASF Audio DMO". Only the private decoder and the system
// renderer carry merit; every other row is created by CLSID only.
#include <iterator>

#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FfAudioDecoder.h"
#include "platform/dshow/ff/SystemAudioRenderer.h"
#include "platform/dshow/graph/DmoWrapper.h"

namespace qmdshow::ff {

namespace {

std::vector<AudioDecoderProfile> MakeProfiles() {
  return {
      // Any audio FFmpeg decodes (AC-3, E-AC-3 and DTS above all).
      {CLSID_Ac3Filter, L"AC3 Filter", AudioAccept::Any, MERIT_DO_NOT_USE},
      // MPEG audio and DVD LPCM only: refusing AC-3 keeps the fall-back to "AC3 Filter" real.
      {CLSID_ElecardAudioDecoder, L"Elecard Audio Decoder", AudioAccept::MpegAndLpcm, MERIT_DO_NOT_USE},
      {CLSID_CoreAacAudioDecoder, L"CoreAACAudio Decoder", AudioAccept::Any, MERIT_DO_NOT_USE},
      {CLSID_RmAudioDecoder, L"RMAudio Decoder", AudioAccept::Any, MERIT_DO_NOT_USE},
      // Any, including PCM of other sizes, big-endian PCM and ADPCM.
      {CLSID_FfdsAudioDecoder, L"FFDSAudio Decoder", AudioAccept::Any, MERIT_DO_NOT_USE},
      // What intelligent connect inserts: compressed audio, float, and PCM a renderer may refuse.
      {CLSID_FfmpegAudioDecoder, L"FFmpeg Audio Decoder", AudioAccept::NotPlainPcm, MERIT_NORMAL},
  };
}

// "ASF Audio DMO": the decoding engine behind the DMO wrapper, taking any audio.
class AudioDmoCore final : public graph::DmoCore {
 public:
  explicit AudioDmoCore(const FfApi& api) : m_api(api), m_engine(api) {}

  HRESULT CheckInputType(const CMediaType& input) override {
    return qmcom::Guarded([&] { return AudioDecodeEngine::CheckInput(m_api, input, AudioAccept::Any, false); });
  }
  HRESULT GetOutputType(const CMediaType& input, int position, CMediaType* output) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return qmcom::Guarded([&] { return AudioDecodeEngine::OutputType(m_api, input, output); });
  }
  HRESULT CheckOutputType(const CMediaType& input, const CMediaType& output) override {
    return qmcom::Guarded([&] { return AudioDecodeEngine::CheckOutput(m_api, input, output); });
  }
  HRESULT GetOutputAllocator(const CMediaType&, const CMediaType& output, const ALLOCATOR_PROPERTIES&,
                             ALLOCATOR_PROPERTIES* props) override {
    *props = AudioDecodeEngine::OutputAllocator(output);
    return S_OK;
  }
  HRESULT Start(const CMediaType& input, const CMediaType& output) override {
    return qmcom::Guarded([&] { return m_engine.Start(input, output); });
  }
  void Stop() override { m_engine.Stop(); }
  HRESULT Process(IMediaSample* input, graph::DmoOutput& output) override {
    Sink sink(output);
    return qmcom::Guarded([&] { return m_engine.Process(input, sink); });
  }
  HRESULT Drain(graph::DmoOutput& output) override {
    Sink sink(output);
    return qmcom::Guarded([&] { return m_engine.Drain(sink); });
  }
  void Flush() override { m_engine.Flush(); }

 private:
  class Sink final : public AudioSink {
   public:
    explicit Sink(graph::DmoOutput& out) : m_out(out) {}
    HRESULT GetBuffer(IMediaSample** sample) override { return m_out.GetBuffer(sample); }
    HRESULT Deliver(IMediaSample* sample) override { return m_out.Deliver(sample); }

   private:
    graph::DmoOutput& m_out;
  };
  const FfApi& m_api;
  AudioDecodeEngine m_engine;
};

std::unique_ptr<graph::DmoCore> CreateAudioDmoCore(const graph::DmoClass&) {
  const FfApi* api = nullptr;
  if (FAILED(RequireFfmpeg(&api)) || !api) return nullptr;
  return std::make_unique<AudioDmoCore>(*api);
}

const bool g_dmoInstalled = (graph::SetDmoCoreFactory(CLSID_AsfAudioDmo, &CreateAudioDmoCore), true);

}  // namespace

const std::vector<AudioDecoderProfile>& AudioDecoderProfiles() {
  static const std::vector<AudioDecoderProfile> profiles = MakeProfiles();
  return profiles;
}

const AudioDecoderProfile* FindAudioDecoderProfile(REFCLSID clsid) {
  for (const AudioDecoderProfile& profile : AudioDecoderProfiles())
    if (profile.clsid == clsid) return &profile;
  return nullptr;
}

namespace {
// One creation function per row: FfBackedClass takes plain function pointers.
template <size_t I>
HRESULT CreateRow(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv) {
  return CreateAudioDecoder(api, AudioDecoderProfiles()[I], outer, riid, ppv);
}
constexpr FfCreate kRowCreators[] = {&CreateRow<0>, &CreateRow<1>, &CreateRow<2>,
                                     &CreateRow<3>, &CreateRow<4>, &CreateRow<5>};
}  // namespace

void AudioDecoderClasses(std::vector<qmcom::BuiltinClass>& classes) {
  (void)g_dmoInstalled;
  const std::vector<AudioDecoderProfile>& profiles = AudioDecoderProfiles();
  for (size_t i = 0; i < profiles.size() && i < std::size(kRowCreators); ++i) {
    const AudioDecoderProfile& profile = profiles[i];
    std::vector<qmcom::BuiltinMediaType> inputs;
    std::vector<qmcom::BuiltinMediaType> outputs;
    if (profile.merit > MERIT_DO_NOT_USE) {
      inputs.push_back({MEDIATYPE_Audio, GUID_NULL});
      outputs.push_back({MEDIATYPE_Audio, MEDIASUBTYPE_PCM});
    }
    classes.push_back(
        FfBackedClass(profile.clsid, profile.name, kRowCreators[i], profile.merit, std::move(inputs), std::move(outputs)));
  }
  // The system renderer needs no FFmpeg.
  classes.push_back({CLSID_DSoundRender, L"Audio Renderer",
                     [](IUnknown* outer, REFIID riid, void** ppv) { return CreateSystemAudioRenderer(outer, riid, ppv); },
                     MERIT_PREFERRED, CLSID_LegacyAmFilterCategory,
                     {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}}, {}});
}

}  // namespace qmdshow::ff
