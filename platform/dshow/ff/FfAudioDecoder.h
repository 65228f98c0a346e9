// The audio decoders over libavcodec: one class, FfAudioDecoder, with a
// profile per catalogue row, and the decoding engine it shares with the DMO
// wrapper's "ASF Audio DMO" core.
//
// Output of every profile: MEDIATYPE_Audio / PCM / FORMAT_WaveFormatEx, tag 1,
// 16-bit signed interleaved; mono stays mono, anything else is downmixed to
// stereo; the native rate, resampled to 48,000 only above 192,000. Samples
// hold at most 100 ms. The engine runs on the upstream delivery thread.
//
// Time stamps: the first block after a discontinuity is stamped with its pts;
// later blocks continue at anchor + round(samples x 10^7 / rate), the anchor
// moving to the pts only when the two differ by more than 20 ms. What lies
// before the segment start (a negative time) is trimmed.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/dshow/ff/FfApi.h"

namespace qmdshow::ff {

// Which inputs a profile takes.
enum class AudioAccept {
  Any,           // every audio codec FFmpeg decodes
  MpegAndLpcm,   // MPEG audio layers 1-3 and DVD LPCM only
  NotPlainPcm,   // compressed audio, float, and PCM other than 8/16-bit of at most two channels
};

struct AudioDecoderProfile {
  CLSID clsid;
  const wchar_t* name;
  AudioAccept accept;
  DWORD merit;
};

// The catalogue rows of the audio decoders.
const std::vector<AudioDecoderProfile>& AudioDecoderProfiles();
const AudioDecoderProfile* FindAudioDecoderProfile(REFCLSID clsid);

// The private decoder that intelligent connect may insert.
inline constexpr CLSID CLSID_FfmpegAudioDecoder = MakeGuid("{5B8E6F21-3C47-4D1A-9E2B-7A61C0D4F389}");
inline constexpr CLSID CLSID_Ac3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
inline constexpr CLSID CLSID_ElecardAudioDecoder = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
inline constexpr CLSID CLSID_CoreAacAudioDecoder = MakeGuid("{6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}");
inline constexpr CLSID CLSID_RmAudioDecoder = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
inline constexpr CLSID CLSID_FfdsAudioDecoder = MakeGuid("{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}");

// Where the engine puts its output.
class AudioSink {
 public:
  virtual HRESULT GetBuffer(IMediaSample** sample) = 0;
  virtual HRESULT Deliver(IMediaSample* sample) = 0;

 protected:
  ~AudioSink() = default;
};

// The codec parameters of an input type: the pUnk's IFfCodecParams when there
// is one, else what the subtype and WAVEFORMATEX say. Owns its copy.
class AudioInput {
 public:
  explicit AudioInput(const FfApi& api) : m_api(api) {}
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;
  // S_OK, or VFW_E_TYPE_NOT_ACCEPTED when the type is not audio that can be described.
  HRESULT Describe(const CMediaType& type);
  const AVCodecParameters* Params() const { return m_params; }

 private:
  const FfApi& m_api;
  AVCodecParameters* m_params = nullptr;
};

// The decoding engine. Not thread-safe: its owner serialises the calls.
class AudioDecodeEngine {
 public:
  explicit AudioDecodeEngine(const FfApi& api) : m_api(api) {}
  ~AudioDecodeEngine();
  AudioDecodeEngine(const AudioDecodeEngine&) = delete;
  AudioDecodeEngine& operator=(const AudioDecodeEngine&) = delete;

  // S_OK when a decoder of the profile can take the type (the codec opens).
  static HRESULT CheckInput(const FfApi& api, const CMediaType& input, AudioAccept accept, bool open);
  // The one output type for an input type.
  static HRESULT OutputType(const FfApi& api, const CMediaType& input, CMediaType* output);
  static HRESULT CheckOutput(const FfApi& api, const CMediaType& input, const CMediaType& output);
  // 8 buffers of rate x channels x 2 / 10 bytes, at least 4,096.
  static ALLOCATOR_PROPERTIES OutputAllocator(const CMediaType& output);

  // Opens the decoder for streaming into the output type.
  HRESULT Start(const CMediaType& input, const CMediaType& output);
  void Stop();
  // One compressed sample; delivers what it decodes.
  HRESULT Process(IMediaSample* sample, AudioSink& sink);
  // End of stream: delivers what the decoder and resampler still hold.
  HRESULT Drain(AudioSink& sink);
  // Forgets what is held; the next block is a discontinuity.
  void Flush();

 private:
  HRESULT ReceiveFrames(AudioSink& sink);
  HRESULT Convert(const AVFrame* frame, AudioSink& sink);
  HRESULT Emit(const int16_t* data, int frames, AudioSink& sink);
  bool EnsureResampler(const AVFrame* frame);

  const FfApi& m_api;
  AVCodecContext* m_codec = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  SwrContext* m_swr = nullptr;
  // The resampler's input as set up: layout, format, rate.
  AVChannelLayout m_swrLayout{};
  int m_swrFormat = -1;
  int m_swrRate = 0;

  int m_outRate = 0;
  int m_outChannels = 0;
  int m_maxFrames = 0;  // per output sample (100 ms)
  std::vector<int16_t> m_scratch;

  // Time stamps (100 ns). The anchor counts output frames since it was set.
  bool m_discontinuity = true;
  bool m_anchored = false;
  REFERENCE_TIME m_anchor = 0;
  int64_t m_anchorFrames = 0;
  bool m_markDiscontinuity = true;  // the next output sample carries the flag
  // After a flush a transform codec's first frame lacks its overlap history
  // (a fade-in): it primes the decoder and is not delivered.
  bool m_primes = false;
  bool m_warmingUp = false;
};

// The COM provider of the audio decoder classes.
void AudioDecoderClasses(std::vector<qmcom::BuiltinClass>& classes);
HRESULT CreateAudioDecoder(const FfApi& api, const AudioDecoderProfile& profile, IUnknown* outer, REFIID riid,
                           void** ppv);

}  // namespace qmdshow::ff
