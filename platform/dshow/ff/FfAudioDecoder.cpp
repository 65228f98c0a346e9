// The audio decoding engine and the FfAudioDecoder filter (see FfAudioDecoder.h).
#include "platform/dshow/ff/FfAudioDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/win/Kernel.h"
#include "platform/dshow/NewObject.h"

namespace qmdshow::ff {

namespace {

// Every sample time on the streaming path is a REFERENCE_TIME, so packets and the decoder share
// this 100 ns base and no time needs rescaling.
constexpr AVRational kTime100ns{1, 10000000};
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// The anchor moves to a block's own time only beyond this difference.
constexpr REFERENCE_TIME kReanchorLimit = 200000;  // 20 ms
// Rates up to and including 192,000 Hz pass through unchanged. Anything higher is resampled to
// kResampledRate, so 384,000 Hz comes out as 48,000 Hz.
constexpr int kMaxNativeRate = 192000;
constexpr int kResampledRate = 48000;
constexpr int kOutputBuffers = 8;
// A floor in bytes for low rates, where a tenth of a second would make a very small buffer.
constexpr int kMinOutputBuffer = 4096;

void Log(const char* who, const std::string& text) {
  std::string line = std::string(who) + ": " + text + "\n";
  OutputDebugString(line.c_str());
}

// A subtype made from a WAVE format tag or FOURCC ({XXXXXXXX-0000-0010-8000-00AA00389B71}).
bool IsFourccSubtype(const GUID& subtype) {
  // Only Data1 varies within this GUID family, so putting the subtype's Data1 into a known member
  // and comparing the whole tests the other fields in one step.
  GUID base = MEDIASUBTYPE_PCM;
  base.Data1 = subtype.Data1;
  return base == subtype;
}

bool IsMpegAudio(AVCodecID id) {
  return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

// 8/16-bit little-endian integer PCM of one or two channels: what the renderers take as it is.
bool IsPlainPcm(const AVCodecParameters* p) {
  // 16-bit PCM with six channels is not plain and therefore still goes through the decoder, which
  // mixes it down to stereo.
  int channels = p->ch_layout.nb_channels;
  return (p->codec_id == AV_CODEC_ID_PCM_U8 || p->codec_id == AV_CODEC_ID_PCM_S16LE) && channels >= 1 &&
         channels <= 2;
}

// Codecs without inter-frame state: PCM of every layout, and ADPCM.
bool IsPcmCodec(AVCodecID id) {
  // The range test relies on FFmpeg's order of codec ids, where the PCM and ADPCM groups come
  // directly before AMR. Start uses the result to decide whether the first frame after a flush
  // must be dropped.
  return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_AMR_NB;
}

// Mono stays mono and everything else becomes stereo, including a count of 0 from a type that does
// not state its channels.
int OutputChannelsFor(int channels) { return channels == 1 ? 1 : 2; }
int OutputRateFor(int rate) { return rate > kMaxNativeRate ? kResampledRate : rate; }

// The mask has a meaning only for the native order, so it is compared only there. Two six-channel
// layouts with different speaker masks count as different and get separate resamplers.
bool SameLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
  if (a.nb_channels != b.nb_channels || a.order != b.order) return false;
  return a.order != AV_CHANNEL_ORDER_NATIVE || a.u.mask == b.u.mask;
}

// Times are computed from the total count since the anchor, not by adding block lengths, so
// rounding errors do not build up. The result is rounded to nearest: 1024 frames at 44,100 Hz are
// 232,199.55 units and give 232,200. The 128-bit product leaves room for very long streams. The
// rate must not be 0.
REFERENCE_TIME SampleTime(REFERENCE_TIME anchor, int64_t frames, int rate) {
  return anchor + static_cast<REFERENCE_TIME>((static_cast<__int128>(frames) * kUnitsPerSecond + rate / 2) / rate);
}

}  // namespace

// ---------------------------------------------------------------- the input's parameters
AudioInput::~AudioInput() {
  if (m_params) m_api.avcodec_parameters_free(&m_params);
}

// Fills m_params from one of two sources: the codec parameters a splitter attached to the type, or
// else the WAVEFORMATEX block. It may be called again on the same object, since the previous
// result is freed first. Callers may read Params() only after a success code.
HRESULT AudioInput::Describe(const CMediaType& type) {
  if (m_params) m_api.avcodec_parameters_free(&m_params);
  if (type.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;

  // The splitters' codec parameters come first.
  if (type.pUnk) {
    IFfCodecParams* codec = nullptr;
    if (SUCCEEDED(type.pUnk->QueryInterface(IID_IFfCodecParams, reinterpret_cast<void**>(&codec))) && codec) {
      const AVCodecParameters* params = nullptr;
      AVRational timeBase{0, 1};
      HRESULT hr = codec->GetParameters(&params, &timeBase);
      if (SUCCEEDED(hr) && params && params->codec_type == AVMEDIA_TYPE_AUDIO) {
        m_params = m_api.avcodec_parameters_alloc();
        // A failed copy frees the parameters and sets the pointer back to null, so the code falls
        // through to the format block instead of failing here.
        if (m_params && m_api.avcodec_parameters_copy(m_params, params) < 0) m_api.avcodec_parameters_free(&m_params);
      }
      // The reference is released only after the copy, because params points at data obtained
      // through this interface.
      codec->Release();
      if (m_params) return S_OK;
    }
  }

  // Else the format block.
  if (type.formattype != FORMAT_WaveFormatEx || !type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX))
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, type.pbFormat, sizeof wfx);
  const GUID& sub = type.subtype;
  AVCodecID id = AV_CODEC_ID_NONE;
  // Cleared for the formats whose decoders need no setup bytes. Any bytes behind their format
  // block are then ignored.
  bool extradata = true;
  if (sub == MEDIASUBTYPE_PCM) {
    switch (wfx.wBitsPerSample) {
      case 8: id = AV_CODEC_ID_PCM_U8; break;
      case 16: id = AV_CODEC_ID_PCM_S16LE; break;
      case 24: id = AV_CODEC_ID_PCM_S24LE; break;
      case 32: id = AV_CODEC_ID_PCM_S32LE; break;
      // Other sample sizes leave the id at NONE and are refused below, like an unknown subtype.
      default: break;
    }
    extradata = false;
  } else if (sub == MEDIASUBTYPE_IEEE_FLOAT) {
    id = wfx.wBitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE : wfx.wBitsPerSample == 32 ? AV_CODEC_ID_PCM_F32LE
                                                                                       : AV_CODEC_ID_NONE;
    extradata = false;
  } else if (sub == MEDIASUBTYPE_MPEG1AudioPayload || sub == MEDIASUBTYPE_MPEG2_AUDIO ||
             sub == MEDIASUBTYPE_MPEG1Audio || sub == MEDIASUBTYPE_MPEG1Payload ||
             sub == MEDIASUBTYPE_MPEG1Packet) {
    id = AV_CODEC_ID_MP2;  // the decoder reads the layer from each frame header
    extradata = false;
  } else if (sub == MEDIASUBTYPE_MP3) {
    id = AV_CODEC_ID_MP3;
    extradata = false;
  } else if (sub == MEDIASUBTYPE_DOLBY_AC3 || sub == FourccGuid(0x2000)) {
    id = AV_CODEC_ID_AC3;
  } else if (sub == MEDIASUBTYPE_DOLBY_DDPLUS) {
    id = AV_CODEC_ID_EAC3;
  } else if (sub == MEDIASUBTYPE_DTS) {
    id = AV_CODEC_ID_DTS;
  } else if (sub == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
    id = AV_CODEC_ID_PCM_DVD;
    extradata = false;
  } else if (sub == MEDIASUBTYPE_RAW_AAC1 || sub == MEDIASUBTYPE_ADTS) {
    id = AV_CODEC_ID_AAC;
  } else if (IsFourccSubtype(sub) && sub.Data1 <= 0xFFFF) {
    // av_codec_get_id takes a list of tag tables ended by a null pointer, hence the second
    // element. The temporary array lives until the call returns. A tag not in the table yields
    // NONE.
    id = m_api.av_codec_get_id(std::array<const AVCodecTag*, 2>{m_api.avformat_get_riff_audio_tags(), nullptr}.data(),
                               sub.Data1);
  }
  if (id == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;

  m_params = m_api.avcodec_parameters_alloc();
  if (!m_params) return E_OUTOFMEMORY;
  m_params->codec_type = AVMEDIA_TYPE_AUDIO;
  m_params->codec_id = id;
  m_params->codec_tag = wfx.wFormatTag;
  m_params->sample_rate = static_cast<int>(wfx.nSamplesPerSec);
  // With no channels stated the layout stays empty, and the decoder has to find the count in the
  // data.
  if (wfx.nChannels > 0) m_api.av_channel_layout_default(&m_params->ch_layout, wfx.nChannels);
  m_params->bits_per_coded_sample = wfx.wBitsPerSample;
  m_params->block_align = wfx.nBlockAlign;
  // The format block counts bytes and FFmpeg counts bits: 24,000 bytes per second become 192,000
  // bit/s.
  m_params->bit_rate = static_cast<int64_t>(wfx.nAvgBytesPerSec) * 8;
  // cbSize comes from the type and may claim more than the block holds. If it says 22 and only 12
  // bytes follow the structure, 12 are copied.
  size_t extra = std::min<size_t>(wfx.cbSize, type.cbFormat - sizeof(WAVEFORMATEX));
  if (extradata && extra > 0 && wfx.wFormatTag != 0xFFFE) {
    // Decoders may read a little past the end of the extradata, so FFmpeg requires this zeroed
    // padding. The memory must come from its own allocator, because avcodec_parameters_free
    // releases it together with m_params.
    auto* data = static_cast<uint8_t*>(m_api.av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) return E_OUTOFMEMORY;
    std::memcpy(data, type.pbFormat + sizeof(WAVEFORMATEX), extra);
    m_params->extradata = data;
    m_params->extradata_size = static_cast<int>(extra);
  }
  return S_OK;
}

// ---------------------------------------------------------------- engine: types
HRESULT AudioDecodeEngine::CheckInput(const FfApi& api, const CMediaType& input, AudioAccept accept, bool open) {
  AudioInput in(api);
  HRESULT hr = in.Describe(input);
  // Callers see a single refusal code for unusable types, while lack of memory stays
  // distinguishable.
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  const AVCodecParameters* p = in.Params();
  switch (accept) {
    case AudioAccept::Any: break;
    case AudioAccept::MpegAndLpcm:
      if (!IsMpegAudio(p->codec_id) && p->codec_id != AV_CODEC_ID_PCM_DVD) return VFW_E_TYPE_NOT_ACCEPTED;
      break;
    case AudioAccept::NotPlainPcm:
      if (IsPlainPcm(p)) return VFW_E_TYPE_NOT_ACCEPTED;
      break;
  }
  if (p->sample_rate <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  const AVCodec* codec = api.avcodec_find_decoder(p->codec_id);
  if (!codec) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!open) return S_OK;
  AVCodecContext* ctx = api.avcodec_alloc_context3(codec);
  if (!ctx) return E_OUTOFMEMORY;
  int ret = api.avcodec_parameters_to_context(ctx, p);
  if (ret >= 0) ret = api.avcodec_open2(ctx, codec, nullptr);
  // Freed before the result is examined, so the success and failure paths both leave no context
  // behind.
  api.avcodec_free_context(&ctx);
  if (ret < 0) {
    Log("audio decoder", std::string("cannot open the ") + api.avcodec_get_name(p->codec_id) + " decoder (" +
                             FfError(api, ret) + ")");
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// Derives the one output type that an input allows, always 16-bit PCM. Six channels at 48,000 Hz
// give stereo at 48,000 Hz with a block align of 4 and 192,000 bytes per second. CheckOutput
// compares against this result, so a change here also changes what is accepted.
HRESULT AudioDecodeEngine::OutputType(const FfApi& api, const CMediaType& input, CMediaType* output) {
  AudioInput in(api);
  HRESULT hr = in.Describe(input);
  if (FAILED(hr)) return hr;
  const AVCodecParameters* p = in.Params();
  if (p->sample_rate <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  int channels = OutputChannelsFor(p->ch_layout.nb_channels);
  int rate = OutputRateFor(p->sample_rate);
  output->InitMediaType();
  output->SetType(&MEDIATYPE_Audio);
  output->SetSubtype(&MEDIASUBTYPE_PCM);
  output->SetFormatType(&FORMAT_WaveFormatEx);
  output->SetTemporalCompression(FALSE);
  output->SetSampleSize(static_cast<ULONG>(channels * 2));
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(output->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wfx) return E_OUTOFMEMORY;
  wfx->wFormatTag = 1;
  wfx->nChannels = static_cast<uint16_t>(channels);
  wfx->nSamplesPerSec = static_cast<uint32_t>(rate);
  wfx->nBlockAlign = static_cast<uint16_t>(channels * 2);
  wfx->nAvgBytesPerSec = static_cast<uint32_t>(rate) * wfx->nBlockAlign;
  wfx->wBitsPerSample = 16;
  wfx->cbSize = 0;
  return S_OK;
}

// Builds the type OutputType would offer and requires the same tag, channels, rate, block align
// and sample size. The average byte rate is not compared, and extra bytes after the structure do
// no harm.
HRESULT AudioDecodeEngine::CheckOutput(const FfApi& api, const CMediaType& input, const CMediaType& output) {
  CMediaType want;
  HRESULT hr = OutputType(api, input, &want);
  if (FAILED(hr)) return hr;
  if (output.majortype != MEDIATYPE_Audio || output.subtype != MEDIASUBTYPE_PCM ||
      output.formattype != FORMAT_WaveFormatEx || output.cbFormat < sizeof(WAVEFORMATEX) || !output.pbFormat)
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX a, b;
  std::memcpy(&a, want.pbFormat, sizeof a);
  std::memcpy(&b, output.pbFormat, sizeof b);
  bool same = a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
              a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample;
  return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Sizes each buffer for a tenth of a second of 16-bit sound, matching m_maxFrames in Start. Stereo
// at 48,000 Hz needs 48,000 x 2 x 2 / 10 = 19,200 bytes; mono at 8,000 Hz would need 1,600 and
// gets the floor of 4,096.
ALLOCATOR_PROPERTIES AudioDecodeEngine::OutputAllocator(const CMediaType& output) {
  ALLOCATOR_PROPERTIES props{};
  props.cBuffers = kOutputBuffers;
  props.cbBuffer = kMinOutputBuffer;
  props.cbAlign = 1;
  if (output.pbFormat && output.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, output.pbFormat, sizeof wfx);
    int64_t bytes = static_cast<int64_t>(wfx.nSamplesPerSec) * wfx.nChannels * 2 / 10;
    props.cbBuffer = static_cast<int32_t>(std::max<int64_t>(bytes, kMinOutputBuffer));
  }
  return props;
}

// ---------------------------------------------------------------- engine: streaming
AudioDecodeEngine::~AudioDecodeEngine() { Stop(); }

// Prepares a fresh decoder for the two connected types. It closes any earlier one first, and on
// failure leaves no context open. The resampler is not made here: EnsureResampler builds it from
// the first decoded frame, which shows the real format.
HRESULT AudioDecodeEngine::Start(const CMediaType& input, const CMediaType& output) {
  Stop();
  AudioInput in(m_api);
  HRESULT hr = in.Describe(input);
  if (FAILED(hr)) return hr;
  if (!output.pbFormat || output.cbFormat < sizeof(WAVEFORMATEX)) return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, output.pbFormat, sizeof wfx);
  // Emit and the resampler work with these two values throughout, so a zero rate, which would be
  // divided by later, and other channel counts are refused here.
  if (wfx.nSamplesPerSec == 0 || (wfx.nChannels != 1 && wfx.nChannels != 2)) return VFW_E_TYPE_NOT_ACCEPTED;
  m_outRate = static_cast<int>(wfx.nSamplesPerSec);
  m_outChannels = wfx.nChannels;
  // The longest block delivered at once, a tenth of a second: 4,800 frames at 48,000 Hz. At least
  // 1, so that Emit advances even at rates below 10 Hz.
  m_maxFrames = std::max(1, m_outRate / 10);

  const AVCodecParameters* p = in.Params();
  const AVCodec* codec = m_api.avcodec_find_decoder(p->codec_id);
  if (!codec) return VFW_E_TYPE_NOT_ACCEPTED;
  m_codec = m_api.avcodec_alloc_context3(codec);
  m_packet = m_api.av_packet_alloc();
  m_frame = m_api.av_frame_alloc();
  if (!m_codec || !m_packet || !m_frame) {
    Stop();
    return E_OUTOFMEMORY;
  }
  int ret = m_api.avcodec_parameters_to_context(m_codec, p);
  if (ret >= 0) {
    // Set before the decoder is opened, so that frame timestamps come out in 100 ns units and
    // Convert can use them directly as reference times.
    m_codec->pkt_timebase = kTime100ns;
    ret = m_api.avcodec_open2(m_codec, codec, nullptr);
  }
  if (ret < 0) {
    Log("audio decoder", std::string("cannot open the ") + m_api.avcodec_get_name(p->codec_id) + " decoder (" +
                             FfError(m_api, ret) + ")");
    Stop();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The first block sets the time anchor and the first delivered sample carries the discontinuity
  // mark. No frame is dropped at the start of a stream, only after a flush.
  m_discontinuity = true;
  m_anchored = false;
  m_markDiscontinuity = true;
  m_primes = !IsPcmCodec(p->codec_id);
  m_warmingUp = false;
  return S_OK;
}

// Releases everything Start and EnsureResampler made. Each handle is tested and FFmpeg's free
// functions reset it to null, so repeated calls and calls on a half-built engine are harmless.
void AudioDecodeEngine::Stop() {
  if (m_swr) m_api.swr_free(&m_swr);
  // m_swrFormat also records ownership: a value of 0 or more means that m_swrLayout holds a layout
  // to be released.
  if (m_swrFormat >= 0) m_api.av_channel_layout_uninit(&m_swrLayout);
  m_swrFormat = -1;
  m_swrRate = 0;
  if (m_frame) m_api.av_frame_free(&m_frame);
  if (m_packet) m_api.av_packet_free(&m_packet);
  if (m_codec) m_api.avcodec_free_context(&m_codec);
}

// Drops everything that belongs to the old position but keeps the decoder open. The next timed
// block sets a new anchor.
void AudioDecodeEngine::Flush() {
  if (m_codec) m_api.avcodec_flush_buffers(m_codec);
  // The resampler may hold samples of the old position: make a new one.
  if (m_swr) m_api.swr_free(&m_swr);
  if (m_swrFormat >= 0) m_api.av_channel_layout_uninit(&m_swrLayout);
  m_swrFormat = -1;
  m_discontinuity = true;
  m_markDiscontinuity = true;
  // A decoder with state between frames lacks the preceding frame after a flush, so Convert
  // discards its first output. PCM and ADPCM keep theirs.
  m_warmingUp = m_primes;
}

// Feeds one sample to the decoder and delivers all the frames that result. Empty samples and
// undecodable packets return S_OK so that the stream continues; any result other than S_OK from
// the sink is handed back at once.
HRESULT AudioDecodeEngine::Process(IMediaSample* sample, AudioSink& sink) {
  if (!m_codec) return VFW_E_WRONG_STATE;
  // Noted before the empty-data test, so a discontinuity on a sample without data still reaches
  // the next block.
  if (sample->IsDiscontinuity() == S_OK) m_discontinuity = m_markDiscontinuity = true;
  BYTE* data = nullptr;
  LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return S_OK;
  // The packet gets its own padded buffer and the data is copied into it, since the sample's
  // buffer does not promise the padding decoders need.
  if (m_api.av_new_packet(m_packet, length) < 0) return E_OUTOFMEMORY;
  std::memcpy(m_packet->data, data, static_cast<size_t>(length));
  REFERENCE_TIME start = 0, end = 0;
  m_packet->pts = SUCCEEDED(sample->GetTime(&start, &end)) ? start : AV_NOPTS_VALUE;
  m_packet->dts = AV_NOPTS_VALUE;
  m_packet->time_base = kTime100ns;

  int ret = m_api.avcodec_send_packet(m_codec, m_packet);
  HRESULT hr = S_OK;
  // The decoder takes no input while finished frames wait inside it. They are delivered first,
  // then the same packet is sent once more, which is why it is unreferenced only afterwards.
  if (ret == AVERROR(EAGAIN)) {
    hr = ReceiveFrames(sink);
    if (hr == S_OK) ret = m_api.avcodec_send_packet(m_codec, m_packet);
  }
  m_api.av_packet_unref(m_packet);
  if (hr != S_OK) return hr;
  if (ret < 0 && ret != AVERROR(EAGAIN)) {
    // Damaged data costs this packet only.
    Log("audio decoder", "a packet was not decoded (" + FfError(m_api, ret) + ")");
    return S_OK;
  }
  return ReceiveFrames(sink);
}

// One packet may produce no frame, one or several, so this loops until the decoder asks for more
// input or reports the end of draining.
HRESULT AudioDecodeEngine::ReceiveFrames(AudioSink& sink) {
  for (;;) {
    int ret = m_api.avcodec_receive_frame(m_codec, m_frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return S_OK;
    if (ret < 0) {
      Log("audio decoder", "a frame was not decoded (" + FfError(m_api, ret) + ")");
      return S_OK;
    }
    HRESULT hr = Convert(m_frame, sink);
    m_api.av_frame_unref(m_frame);
    if (hr != S_OK) return hr;
  }
}

// Makes sure m_swr converts from this frame's format, rate and layout to the connected output. The
// output side is fixed by Start, so only the input side is compared. A stream that changes from
// stereo to six channels midway gets a new resampler here, and the type downstream stays the same.
bool AudioDecodeEngine::EnsureResampler(const AVFrame* frame) {
  int rate = frame->sample_rate > 0 ? frame->sample_rate : m_codec->sample_rate;
  AVChannelLayout layout{};
  // A bare channel count does not say which speaker is which, so the default layout for that count
  // is used, with the count taken from the decoder if the frame has none.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
    int n = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : m_codec->ch_layout.nb_channels;
    if (n <= 0) return false;
    m_api.av_channel_layout_default(&layout, n);
  } else if (m_api.av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
    return false;
  }
  if (m_swr && m_swrFormat == frame->format && m_swrRate == rate && SameLayout(layout, m_swrLayout)) {
    // The existing resampler fits, and m_swrLayout already holds its own copy, so this one is
    // released.
    m_api.av_channel_layout_uninit(&layout);
    return true;
  }
  if (m_swr) m_api.swr_free(&m_swr);
  if (m_swrFormat >= 0) m_api.av_channel_layout_uninit(&m_swrLayout);
  m_swrFormat = -1;
  if (rate <= 0) {
    m_api.av_channel_layout_uninit(&layout);
    return false;
  }
  AVChannelLayout out{};
  m_api.av_channel_layout_default(&out, m_outChannels);
  // This single conversion handles sample format, down-mixing and rate together, for example from
  // planar float with six channels to interleaved 16-bit stereo.
  int ret = m_api.swr_alloc_set_opts2(&m_swr, &out, AV_SAMPLE_FMT_S16, m_outRate, &layout,
                                      static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr);
  m_api.av_channel_layout_uninit(&out);
  if (ret >= 0 && m_swr) ret = m_api.swr_init(m_swr);
  if (ret < 0 || !m_swr) {
    Log("audio decoder", "cannot convert the decoded sound (" + FfError(m_api, ret) + ")");
    if (m_swr) m_api.swr_free(&m_swr);
    m_api.av_channel_layout_uninit(&layout);
    return false;
  }
  m_swrLayout = layout;  // owned from here on
  m_swrFormat = frame->format;
  m_swrRate = rate;
  return true;
}

// Takes one decoded frame through time stamping and conversion, then passes it to Emit. A frame
// that cannot be converted is lost without ending the stream.
HRESULT AudioDecodeEngine::Convert(const AVFrame* frame, AudioSink& sink) {
  if (frame->nb_samples <= 0) return S_OK;
  if (m_warmingUp) {
    // Returns before any stamping, so the anchor is taken from the next frame, the first one that
    // is heard.
    m_warmingUp = false;
    return S_OK;
  }
  if (!EnsureResampler(frame)) return S_OK;  // logged; this frame is lost

  // Stamps: a discontinuity anchors at the block's time; later blocks follow
  // the sample count unless their time is more than 20 ms away.
  int64_t t = frame->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE) {
    if (m_discontinuity || !m_anchored) {
      m_anchor = t;
      m_anchorFrames = 0;
      m_anchored = true;
    } else {
      // With the anchor at 1,000,000 and 4,800 frames sent at 48,000 Hz, 2,000,000 is expected. A
      // block stamped 2,150,000 is 15 ms off and keeps the count, which hides jitter; one stamped
      // 2,250,000 is 25 ms off and becomes the new anchor.
      REFERENCE_TIME expected = SampleTime(m_anchor, m_anchorFrames, m_outRate);
      if (t - expected > kReanchorLimit || expected - t > kReanchorLimit) {
        m_anchor = t;
        m_anchorFrames = 0;
      }
    }
  } else if (!m_anchored) {
    // Sound without any time before the first anchor is counted from 0.
    m_anchor = 0;
    m_anchorFrames = 0;
    m_anchored = true;
  }
  m_discontinuity = false;

  int64_t delay = m_api.swr_get_delay(m_swr, m_swrRate);
  // Samples still held in the resampler come out with the new ones, so both count, in input
  // frames. From 44,100 to 48,000 Hz, 1,024 frames and no delay give 1,114 + 32 = 1,146; the 32
  // covers the truncated division and the resampler's own rounding.
  int64_t capacity = (delay + frame->nb_samples) * m_outRate / m_swrRate + 32;
  // Bounds the scratch memory and keeps the capacity within the int that swr_convert takes. A
  // larger block is skipped.
  if (capacity > (int64_t{1} << 26)) return S_OK;
  m_scratch.resize(static_cast<size_t>(capacity * m_outChannels));
  uint8_t* out = reinterpret_cast<uint8_t*>(m_scratch.data());
  int got = m_api.swr_convert(m_swr, &out, static_cast<int>(capacity),
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  // Zero is normal when the resampler holds back all it was given.
  if (got <= 0) return S_OK;
  return Emit(m_scratch.data(), got, sink);
}

// Cuts converted sound into samples no longer than the sink's buffers and stamps each from the
// anchor. m_anchorFrames is the running position and must advance for every frame, dropped or
// delivered, or later stamps would be wrong.
HRESULT AudioDecodeEngine::Emit(const int16_t* data, int frames, AudioSink& sink) {
  int offset = 0;
  // Samples before the segment start are dropped: the first kept one is the
  // first whose time is at or after 0.
  if (m_anchor < 0) {
    // Rounded up, so that no kept frame starts before 0. With the anchor at -100,000 (10 ms) and
    // 48,000 Hz, exactly 480 frames are dropped; at -100,001 it is 481.
    int64_t first = static_cast<int64_t>((static_cast<__int128>(-m_anchor) * m_outRate + kUnitsPerSecond - 1) /
                                         kUnitsPerSecond);
    if (m_anchorFrames < first) {
      // The drop may span several blocks. If 480 frames must go and this block has 200, it
      // vanishes entirely and the next one loses 280.
      int64_t drop = std::min<int64_t>(first - m_anchorFrames, frames);
      offset += static_cast<int>(drop);
      m_anchorFrames += drop;
    }
  }
  const int frameBytes = m_outChannels * 2;
  while (offset < frames) {
    IMediaSample* sample = nullptr;
    HRESULT hr = sink.GetBuffer(&sample);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    // A buffer smaller than one frame would make n zero and the loop endless.
    if (FAILED(sample->GetPointer(&dst)) || !dst || sample->GetSize() < frameBytes) {
      sample->Release();
      return E_FAIL;
    }
    // For 10,000 frames at 48,000 Hz and buffers of a tenth of a second, this gives 4,800, 4,800
    // and 400.
    int n = std::min({frames - offset, m_maxFrames, static_cast<int>(sample->GetSize() / frameBytes)});
    std::memcpy(dst, data + static_cast<size_t>(offset) * m_outChannels, static_cast<size_t>(n) * frameBytes);
    sample->SetActualDataLength(n * frameBytes);
    REFERENCE_TIME start = SampleTime(m_anchor, m_anchorFrames, m_outRate);
    // Computed the same way as the start of the next sample, so consecutive samples meet without
    // gap or overlap.
    REFERENCE_TIME end = SampleTime(m_anchor, m_anchorFrames + n, m_outRate);
    sample->SetTime(&start, &end);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    sample->SetDiscontinuity(m_markDiscontinuity ? TRUE : FALSE);
    m_markDiscontinuity = false;
    hr = sink.Deliver(sample);
    sample->Release();
    // Advanced before the result is tested, so the position counts this sample even when the sink
    // ends the loop.
    m_anchorFrames += n;
    offset += n;
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

// Brings out what the decoder and then the resampler still hold at the end of the stream. The
// order matters, because the decoder's last frames pass through the resampler.
HRESULT AudioDecodeEngine::Drain(AudioSink& sink) {
  if (!m_codec) return S_OK;
  HRESULT hr = S_OK;
  // A null packet puts the decoder into draining mode, in which ReceiveFrames runs until the end
  // is reported.
  if (m_api.avcodec_send_packet(m_codec, nullptr) >= 0) hr = ReceiveFrames(sink);
  // Without an anchor no frame was ever converted, so there is no tail and no time to give it.
  if (hr == S_OK && m_swr && m_anchored) {
    int capacity = m_maxFrames;
    m_scratch.resize(static_cast<size_t>(capacity) * m_outChannels);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_scratch.data());
    // Null input asks the resampler for its remaining samples.
    int got = m_api.swr_convert(m_swr, &out, capacity, nullptr, 0);
    if (got > 0) hr = Emit(m_scratch.data(), got, sink);
  }
  // Ready for more data (a seek after the end).
  m_api.avcodec_flush_buffers(m_codec);
  m_discontinuity = true;
  return hr;
}

// ---------------------------------------------------------------- the filter
namespace {

class AudioDecoderFilter;

// Receives calls on the upstream thread and hands the work to the filter, which holds the
// streaming lock and the engine.
class DecoderInputPin final : public CBaseInputPin {
 public:
  DecoderInputPin(AudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  AudioDecoderFilter* m_decoder;
};

// The pin is itself the engine's AudioSink: Emit takes its buffers from the connection's allocator
// and delivers straight to the next filter.
class DecoderOutputPin final : public CBaseOutputPin, public AudioSink {
 public:
  DecoderOutputPin(AudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr);
  ~DecoderOutputPin() override { delete m_seeking; }

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Seeking is offered on the output pin, since renderers pass their seek requests upstream
    // through the pin they are connected to.
    if (riid == IID_IMediaSeeking && m_seeking) return m_seeking->NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

  // No times are given here because Emit stamps the sample once its length is known.
  HRESULT GetBuffer(IMediaSample** sample) override { return GetDeliveryBuffer(sample, nullptr, nullptr, 0); }
  HRESULT Deliver(IMediaSample* sample) override { return CBaseOutputPin::Deliver(sample); }

  void CreateSeeking(IPin* input, HRESULT* phr) {
    m_seeking = new CPosPassThru(L"audio decoder seeking", static_cast<IPin*>(this), phr, input);
  }

 private:
  AudioDecoderFilter* m_decoder;
  CPosPassThru* m_seeking = nullptr;  // seeking forwarded upstream of the input pin
};

// Joins the two pins to one AudioDecodeEngine. The engine runs only between Pause from Stopped and
// Stop, shown by m_started, and each streaming use of it takes m_receiveLock. The static type
// checks need no running engine.
class AudioDecoderFilter final : public CBaseFilter {
 public:
  AudioDecoderFilter(const FfApi& api, const AudioDecoderProfile& profile, IUnknown* outer, HRESULT* phr)
      : CBaseFilter(L"audio decoder", outer, &m_filterLock, profile.clsid, phr),
        m_api(api),
        m_profile(profile),
        m_engine(api) {
    if (phr && FAILED(*phr)) return;
    HRESULT hr = S_OK;
    m_input = new DecoderInputPin(this, &m_filterLock, &hr);
    m_output = new DecoderOutputPin(this, &m_filterLock, &hr);
    // Needs the finished input pin, because seek requests are passed on through it.
    if (SUCCEEDED(hr)) m_output->CreateSeeking(m_input, &hr);
    if (phr && FAILED(hr)) *phr = hr;
  }
  ~AudioDecoderFilter() override {
    // The output goes first, as its seeking object was built on the input pin.
    delete m_output;
    delete m_input;
  }

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(m_input) : n == 1 ? m_output : nullptr; }

  HRESULT STDMETHODCALLTYPE Pause() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      bool starting = false;
      // The decoder is opened only on leaving Stopped, so pausing a running graph keeps its state.
      // With a pin unconnected the filter still pauses, without an engine.
      if (m_State == State_Stopped && m_input->IsConnected() && m_output->IsConnected()) {
        CAutoLock receive(&m_receiveLock);
        HRESULT hr = m_engine.Start(m_input->CurrentMediaType(), m_output->CurrentMediaType());
        if (FAILED(hr)) return hr;
        m_started = starting = true;
      }
      // Comes after the engine's start, so that the decoder is open when the base class activates
      // the pins. If it fails, an engine started here is closed again.
      HRESULT hr = CBaseFilter::Pause();
      if (FAILED(hr) && starting) StopEngine();
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE Stop() override {
    return qmcom::Guarded([&] {
      CAutoLock lock(&m_filterLock);
      // Decommitting the allocators first releases a Receive waiting for a buffer.
      HRESULT hr = CBaseFilter::Stop();
      // Waits for m_receiveLock until a running Process has returned. Called before the base Stop,
      // it could wait forever for a thread that itself waits for a buffer.
      StopEngine();
      return hr;
    });
  }

  HRESULT Process(IMediaSample* sample) {
    CAutoLock receive(&m_receiveLock);
    // S_FALSE tells the upstream filter to send no more data.
    if (!m_started || !m_output->IsConnected()) return S_FALSE;
    return m_engine.Process(sample, *m_output);
  }
  HRESULT Drain() {
    CAutoLock receive(&m_receiveLock);
    HRESULT hr = m_started ? m_engine.Drain(*m_output) : S_OK;
    // End of stream goes out even if draining failed, or the renderer would wait for it. The lock
    // is still held, so it follows the last sample.
    return m_output->IsConnected() ? m_output->DeliverEndOfStream() : hr;
  }
  void FlushEngine() {
    CAutoLock receive(&m_receiveLock);
    if (m_started) m_engine.Flush();
  }

  HRESULT CheckInput(const CMediaType& type, bool open) {
    return AudioDecodeEngine::CheckInput(m_api, type, m_profile.accept, open);
  }
  const FfApi& Api() const { return m_api; }
  const AudioDecoderProfile& Profile() const { return m_profile; }
  DecoderInputPin* Input() const { return m_input; }
  DecoderOutputPin* Output() const { return m_output; }

 private:
  void StopEngine() {
    CAutoLock receive(&m_receiveLock);
    if (m_started) m_engine.Stop();
    m_started = false;
  }

  CCritSec m_filterLock;
  CCritSec m_receiveLock;  // the streaming lock: taken after m_filterLock, never before it
  const FfApi& m_api;
  // Kept by reference, so the profile must outlive the filter. The catalogue's rows do, as they
  // sit in a static vector.
  const AudioDecoderProfile& m_profile;
  AudioDecodeEngine m_engine;
  DecoderInputPin* m_input = nullptr;
  DecoderOutputPin* m_output = nullptr;
  bool m_started = false;
};

DecoderInputPin::DecoderInputPin(AudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"audio decoder input", filter, lock, phr, L"XForm In"), m_decoder(filter) {}

HRESULT DecoderInputPin::CheckMediaType(const CMediaType* pmt) {
  // Types are tried in numbers while a graph is built, so the decoder is looked up but not opened
  // here. CompleteConnect makes the trial opening.
  return qmcom::Guarded([&] { return m_decoder->CheckInput(*pmt, false); });
}

HRESULT DecoderInputPin::CompleteConnect(IPin* pReceivePin) {
  // The decoder must open for the type, else the connection is refused.
  HRESULT hr = qmcom::Guarded([&] { return m_decoder->CheckInput(m_mt, true); });
  if (FAILED(hr)) {
    std::string name;
    for (wchar_t c : std::wstring(m_decoder->Profile().name)) name += c < 0x80 ? static_cast<char>(c) : '?';
    Log(name.c_str(), "the input type is refused");
    return hr;
  }
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT DecoderInputPin::Receive(IMediaSample* pSample) {
  // The base class refuses the sample while stopped or flushing, and only S_OK lets it reach the
  // decoder.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return qmcom::Guarded([&] { return m_decoder->Process(pSample); });
}

HRESULT DecoderInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  CBaseInputPin::EndOfStream();
  return qmcom::Guarded([&] { return m_decoder->Drain(); });
}

HRESULT DecoderInputPin::BeginFlush() {
  // The base class marks the pin as flushing first, so that further samples are refused while the
  // flush travels downstream.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  // Not under the streaming lock: flushing downstream releases a Receive waiting there.
  DecoderOutputPin* output = m_decoder->Output();
  return output->IsConnected() ? output->DeliverBeginFlush() : S_OK;
}

HRESULT DecoderInputPin::EndFlush() {
  // Taking the streaming lock here waits for a Process still under way, so the engine is cleared
  // only after the last old sample. The pin accepts new data again at the final base call, after
  // both the engine and the downstream filters are ready.
  qmcom::Guarded([&] {
    m_decoder->FlushEngine();
    return S_OK;
  });
  DecoderOutputPin* output = m_decoder->Output();
  if (output->IsConnected()) output->DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

// The engine needs no notice: sample times are relative to the segment start, and Emit drops what
// lies before 0.
HRESULT DecoderInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  DecoderOutputPin* output = m_decoder->Output();
  return output->IsConnected() ? output->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

DecoderOutputPin::DecoderOutputPin(AudioDecoderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"audio decoder output", filter, lock, phr, L"XForm Out"), m_decoder(filter) {
  // Offers the pin's own type before those of the downstream pin, as only one type can be accepted
  // anyway.
  m_bTryMyTypesFirst = true;
}

HRESULT DecoderOutputPin::CheckMediaType(const CMediaType* pmt) {
  DecoderInputPin* input = m_decoder->Input();
  // The output type is derived from the input type, so the input has to be connected first.
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return qmcom::Guarded(
      [&] { return AudioDecodeEngine::CheckOutput(m_decoder->Api(), input->CurrentMediaType(), *pmt); });
}

HRESULT DecoderOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  DecoderInputPin* input = m_decoder->Input();
  if (!input->IsConnected() || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return qmcom::Guarded(
      [&] { return AudioDecodeEngine::OutputType(m_decoder->Api(), input->CurrentMediaType(), pmt); });
}

HRESULT DecoderOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = AudioDecodeEngine::OutputAllocator(m_mt);
  // The larger of both wishes wins in each field: if the downstream pin asks for 4 buffers, the 8
  // wanted here stand.
  want.cBuffers = std::max(want.cBuffers, request->cBuffers);
  want.cbBuffer = std::max(want.cbBuffer, request->cbBuffer);
  want.cbAlign = std::max({want.cbAlign, request->cbAlign, 1});
  want.cbPrefix = std::max(want.cbPrefix, request->cbPrefix);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked and still succeed, so the granted count and size
  // are checked.
  return actual.cBuffers >= want.cBuffers && actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

}  // namespace

// The filter keeps references to api and profile, so both must live longer than the created
// object.
HRESULT CreateAudioDecoder(const FfApi& api, const AudioDecoderProfile& profile, IUnknown* outer, REFIID riid,
                           void** ppv) {
  return CreateNewObject<AudioDecoderFilter>(outer, riid, ppv, api, profile);
}

}  // namespace qmdshow::ff
