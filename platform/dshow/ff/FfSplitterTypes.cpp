// The splitters' output types: subtype, format block and the codec-parameter
// object, per stream.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/dshow/ff/FfSplitter.h"

namespace qmdshow::ff {

// ---------------------------------------------------------------- FfCodecParams
FfCodecParams* FfCodecParams::Create(const FfApi& api, const AVCodecParameters* params, AVRational timeBase) {
  // The object gets its own deep copy of the parameters, so it does not depend on how long the
  // stream it came from lives.
  AVCodecParameters* copy = api.avcodec_parameters_alloc();
  if (!copy) return nullptr;
  if (api.avcodec_parameters_copy(copy, params) < 0) {
    api.avcodec_parameters_free(&copy);
    return nullptr;
  }
  // Until the constructor has run, the copy belongs to this function, so a failed allocation has
  // to free it here. Afterwards the destructor does.
  auto* object = new (std::nothrow) FfCodecParams(api, copy, timeBase);
  if (!object) {
    api.avcodec_parameters_free(&copy);
    return nullptr;
  }
  // CUnknown starts with a count of zero; this makes the one reference that the caller receives
  // and must release or hand on.
  object->NonDelegatingAddRef();
  return object;
}

FfCodecParams::FfCodecParams(const FfApi& api, AVCodecParameters* params, AVRational timeBase)
    : CUnknown(L"Codec parameters", nullptr), m_api(api), m_params(params), m_timeBase(timeBase) {}

FfCodecParams::~FfCodecParams() { m_api.avcodec_parameters_free(&m_params); }

HRESULT FfCodecParams::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // IFfCodecParams is answered here, and the base class handles the rest, IUnknown included.
  if (riid == IID_IFfCodecParams) return GetInterface(static_cast<IFfCodecParams*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The caller gets a pointer into this object, not a copy: it is valid only while the caller holds
// a reference, and must not be freed. The time base is optional, the parameters are not.
HRESULT FfCodecParams::GetParameters(const AVCodecParameters** params, AVRational* timeBase) {
  if (!params) return E_POINTER;
  *params = m_params;
  if (timeBase) *timeBase = m_timeBase;
  return S_OK;
}

// ---------------------------------------------------------------- helpers
namespace {

// The array bound of 5 is four characters and the terminator, so a literal of another length does
// not compile. The first character lands in the lowest byte.
constexpr uint32_t Fourcc(const char (&s)[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

// Accepts a tag only if all four bytes are printable ASCII. 0x31435641 holds 41 56 43 31 and
// passes as "AVC1"; a small number such as 0x55 fails on its zero bytes.
bool IsFourcc(uint32_t tag) {
  if (tag == 0) return false;
  for (int i = 0; i < 4; ++i) {
    unsigned c = (tag >> (8 * i)) & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A rational rate as frames per second, or 0.
double RateOf(AVRational r) { return (r.num > 0 && r.den > 0) ? static_cast<double>(r.num) / r.den : 0.0; }

// The average rate is preferred, then the stream's base rate, then 25 fps, so callers get a rate
// with a positive numerator and denominator.
AVRational StreamRate(const AVStream* st) {
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return st->avg_frame_rate;
  if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) return st->r_frame_rate;
  return AVRational{25, 1};
}

// Squeezes a 64-bit count into a DWORD field: unknown or negative values become 0, and larger ones
// stick at the maximum instead of wrapping.
uint32_t Clamp32(int64_t v) {
  if (v <= 0) return 0;
  return v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

void Reduce(uint32_t* x, uint32_t* y) {
  uint32_t g = std::gcd(*x, *y);
  // The gcd is 0 when both values are 0, so this test also prevents a division by zero.
  if (g > 1) {
    *x /= g;
    *y /= g;
  }
}

// The display aspect: SAR × w / h, or w : h when the SAR is unknown.
void DisplayAspect(const AVStream* st, uint32_t* x, uint32_t* y) {
  const AVCodecParameters* par = st->codecpar;
  AVRational sar = par->sample_aspect_ratio;
  // The aspect in the codec parameters wins; the stream's own is used only when that one is unset.
  if (sar.num <= 0 || sar.den <= 0) sar = st->sample_aspect_ratio;
  int64_t ax = par->width, ay = par->height;
  if (sar.num > 0 && sar.den > 0) {
    // Widened to 64 bits before multiplying. 720 x 576 with a sample aspect of 16:15 gives
    // 11520:8640, which the gcd of 2880 reduces to 4:3.
    ax = static_cast<int64_t>(par->width) * sar.num;
    ay = static_cast<int64_t>(par->height) * sar.den;
  }
  if (ax <= 0 || ay <= 0) {
    *x = 4;
    *y = 3;
    return;
  }
  int64_t g = std::gcd(ax, ay);
  ax /= g;
  ay /= g;
  // Halving both sides keeps the ratio, less the bits lost to rounding, until each fits the DWORD
  // it is stored in.
  while (ax > 0xFFFFFFFFLL || ay > 0xFFFFFFFFLL) {
    ax /= 2;
    ay /= 2;
  }
  *x = static_cast<uint32_t>(ax);
  *y = static_cast<uint32_t>(ay);
  // The halving may have left a new common factor.
  Reduce(x, y);
}

GUID RawVideoSubtype(AVPixelFormat fmt, uint16_t* bits, bool* rgb) {
  *rgb = false;
  // A format without a DirectShow subtype returns GUID_NULL with 0 bits, and MapStreamType then
  // falls back to the stream's own tag. The rgb flag tells it to write compression 0 instead of a
  // FOURCC.
  switch (fmt) {
    case AV_PIX_FMT_YUYV422: *bits = 16; return MEDIASUBTYPE_YUY2;
    case AV_PIX_FMT_UYVY422: *bits = 16; return MEDIASUBTYPE_UYVY;
    case AV_PIX_FMT_YVYU422: *bits = 16; return MEDIASUBTYPE_YVYU;
    case AV_PIX_FMT_YUV420P: *bits = 12; return MEDIASUBTYPE_I420;
    case AV_PIX_FMT_NV12: *bits = 12; return MEDIASUBTYPE_NV12;
    case AV_PIX_FMT_BGR24: *bits = 24; *rgb = true; return MEDIASUBTYPE_RGB24;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0: *bits = 32; *rgb = true; return MEDIASUBTYPE_RGB32;
    case AV_PIX_FMT_RGB565LE: *bits = 16; *rgb = true; return MEDIASUBTYPE_RGB565;
    case AV_PIX_FMT_RGB555LE: *bits = 16; *rgb = true; return MEDIASUBTYPE_RGB555;
    default: *bits = 0; return GUID_NULL;
  }
}

uint32_t VideoFourcc(const FfApi& api, const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  uint32_t tag = par->codec_tag;
  // Codecs listed here get a fixed code whatever the container calls them, except that MPEG-4 and
  // DV keep a printable container tag. Others try the container's tag, then FFmpeg's RIFF table,
  // and end at "FFMP", so the result is never empty.
  switch (par->codec_id) {
    case AV_CODEC_ID_H264:
      // A first extradata byte of 1 is the version of an avcC record, which means length-prefixed
      // NAL units: "AVC1". Otherwise the stream is taken as start-code delimited, "H264".
      return (par->extradata_size > 0 && par->extradata && par->extradata[0] == 1) ? Fourcc("AVC1") : Fourcc("H264");
    case AV_CODEC_ID_HEVC: return Fourcc("HEVC");
    case AV_CODEC_ID_VC1: return Fourcc("WVC1");
    case AV_CODEC_ID_VP6F: return Fourcc("VP6F");
    case AV_CODEC_ID_VP8: return Fourcc("VP80");
    case AV_CODEC_ID_VP9: return Fourcc("VP90");
    case AV_CODEC_ID_AV1: return Fourcc("AV01");
    case AV_CODEC_ID_MPEG4: return IsFourcc(tag) ? tag : Fourcc("MP4V");
    case AV_CODEC_ID_MSMPEG4V1: return Fourcc("MPG4");
    case AV_CODEC_ID_MSMPEG4V2: return Fourcc("MP42");
    case AV_CODEC_ID_MSMPEG4V3: return Fourcc("MP43");
    case AV_CODEC_ID_WMV1: return Fourcc("WMV1");
    case AV_CODEC_ID_WMV2: return Fourcc("WMV2");
    case AV_CODEC_ID_WMV3: return Fourcc("WMV3");
    case AV_CODEC_ID_RV10: return Fourcc("RV10");
    case AV_CODEC_ID_RV20: return Fourcc("RV20");
    case AV_CODEC_ID_RV30: return Fourcc("RV30");
    case AV_CODEC_ID_RV40: return Fourcc("RV40");
    case AV_CODEC_ID_FLV1: return Fourcc("FLV1");
    case AV_CODEC_ID_DVVIDEO: return IsFourcc(tag) ? tag : Fourcc("dvsd");
    case AV_CODEC_ID_MJPEG: return Fourcc("MJPG");
    default: break;
  }
  if (IsFourcc(tag)) return tag;
  // av_codec_get_tag expects a list of tables that ends in a null pointer.
  const AVCodecTag* const tables[] = {api.avformat_get_riff_video_tags(), nullptr};
  unsigned int riff = api.av_codec_get_tag(tables, par->codec_id);
  if (IsFourcc(riff)) return riff;
  return Fourcc("FFMP");
}

// The WAVE tag and subtype of an audio stream; tag 0 for subtypes without one.
void AudioSubtype(const FfApi& api, const AVStream* st, const ContainerInfo& container, MpegAudioNaming naming,
                  GUID* subtype, uint16_t* tag) {
  const AVCodecParameters* par = st->codecpar;
  const std::string& f = container.format;
  bool riffContainer = f == "avi" || f == "wav";
  // This must come before the switch, whose AC-3 and AAC cases would otherwise choose the general
  // subtypes.
  if (f == "rm" && (par->codec_id == AV_CODEC_ID_AC3 || par->codec_id == AV_CODEC_ID_AAC)) {
    // RealMedia keeps its own names for AC-3 and AAC.
    *tag = par->codec_id == AV_CODEC_ID_AC3 ? 0x2000 : WAVE_FORMAT_RAW_AAC1;
    *subtype = FourccGuid(par->codec_id == AV_CODEC_ID_AC3 ? Fourcc("DNET") : Fourcc("RAAC"));
    return;
  }
  switch (par->codec_id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
      *tag = WAVE_FORMAT_MPEG;
      // The caller's naming choice overrides the container. Without it, transport streams and
      // MPEG-2 program streams get the MPEG-2 audio subtype, and others the MPEG-1 payload one.
      if (naming == MpegAudioNaming::Mpeg1Audio) {
        *subtype = MEDIASUBTYPE_MPEG1Audio;
      } else if (f == "mpegts" || (f == "mpeg" && container.mpeg2Program)) {
        *subtype = MEDIASUBTYPE_MPEG2_AUDIO;
      } else {
        *subtype = MEDIASUBTYPE_MPEG1AudioPayload;
      }
      return;
    case AV_CODEC_ID_MP3: *tag = WAVE_FORMAT_MPEGLAYER3; *subtype = MEDIASUBTYPE_MP3; return;
    case AV_CODEC_ID_AC3:
      *tag = 0x2000;
      *subtype = riffContainer ? FourccGuid(0x2000) : MEDIASUBTYPE_DOLBY_AC3;
      return;
    case AV_CODEC_ID_EAC3: *tag = 0; *subtype = MEDIASUBTYPE_DOLBY_DDPLUS; return;
    case AV_CODEC_ID_DTS: *tag = 0x2001; *subtype = MEDIASUBTYPE_DTS; return;
    case AV_CODEC_ID_PCM_DVD: *tag = 0; *subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO; return;
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE: *tag = WAVE_FORMAT_PCM; *subtype = MEDIASUBTYPE_PCM; return;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE: *tag = WAVE_FORMAT_IEEE_FLOAT; *subtype = MEDIASUBTYPE_IEEE_FLOAT; return;
    // Big-endian PCM is named by subtype alone. With tag 0, MapStreamType does not count it as PCM
    // and takes its block size from the codec parameters.
    case AV_CODEC_ID_PCM_S16BE: *tag = 0; *subtype = FourccGuid(Fourcc("twos")); return;
    case AV_CODEC_ID_PCM_S24BE: *tag = 0; *subtype = FourccGuid(Fourcc("in24")); return;
    case AV_CODEC_ID_PCM_S32BE: *tag = 0; *subtype = FourccGuid(Fourcc("in32")); return;
    // With extradata the decoder finds its configuration in the format block, and the frames are
    // raw. Without it the type says ADTS, where each frame carries its own header.
    case AV_CODEC_ID_AAC:
      *tag = WAVE_FORMAT_RAW_AAC1;
      *subtype = par->extradata_size > 0 ? MEDIASUBTYPE_RAW_AAC1 : MEDIASUBTYPE_ADTS;
      return;
    // The subtype is built from the tag, so the tag has to be assigned first in this and the next
    // three cases.
    case AV_CODEC_ID_WMAV1: *tag = WAVE_FORMAT_WMAUDIO1; *subtype = FourccGuid(*tag); return;
    case AV_CODEC_ID_WMAV2: *tag = WAVE_FORMAT_WMAUDIO2; *subtype = FourccGuid(*tag); return;
    case AV_CODEC_ID_WMAPRO: *tag = WAVE_FORMAT_WMAUDIO3; *subtype = FourccGuid(*tag); return;
    case AV_CODEC_ID_WMALOSSLESS: *tag = WAVE_FORMAT_WMAUDIO_LOSSLESS; *subtype = FourccGuid(*tag); return;
    case AV_CODEC_ID_COOK: *tag = 0; *subtype = FourccGuid(Fourcc("COOK")); return;
    case AV_CODEC_ID_RA_144: *tag = 0; *subtype = FourccGuid(Fourcc("14_4")); return;
    case AV_CODEC_ID_RA_288: *tag = 0; *subtype = FourccGuid(Fourcc("28_8")); return;
    case AV_CODEC_ID_ATRAC3: *tag = 0; *subtype = FourccGuid(Fourcc("ATRC")); return;
    case AV_CODEC_ID_SIPR: *tag = 0; *subtype = FourccGuid(Fourcc("SIPR")); return;
    default: break;
  }
  const AVCodecTag* const tables[] = {api.avformat_get_riff_audio_tags(), nullptr};
  unsigned int riff = api.av_codec_get_tag(tables, par->codec_id);
  // 0 means that the table has no entry, and a WAVE tag has only 16 bits, so other values go on to
  // the container's FOURCC or "FFMA".
  if (riff != 0 && riff <= 0xFFFF) {
    *tag = static_cast<uint16_t>(riff);
    *subtype = FourccGuid(riff);
    return;
  }
  *tag = 0;
  *subtype = IsFourcc(par->codec_tag) ? FourccGuid(par->codec_tag) : FourccGuid(Fourcc("FFMA"));
}

void FillBitmapHeader(const AVCodecParameters* par, uint32_t compression, uint16_t bits, uint32_t extra,
                      BITMAPINFOHEADER* bih) {
  // biSize covers the 40-byte header and the codec data behind it: 38 bytes of extradata give 78.
  // A reader finds the length of that data as biSize - 40.
  bih->biSize = 40 + extra;
  bih->biWidth = par->width;
  bih->biHeight = par->height;
  bih->biPlanes = 1;
  bih->biBitCount = bits ? bits : 24;
  bih->biCompression = compression;
  // Uses the bit count set above, so it has to follow it. A 1920 x 1080 picture at 12 bits gives
  // 3110400 bytes; the product is formed in 64 bits and clamped.
  bih->biSizeImage = Clamp32(static_cast<int64_t>(par->width) * par->height * bih->biBitCount / 8);
}

void FillVih2(const AVStream* st, REFERENCE_TIME frame, VIDEOINFOHEADER2* vih) {
  const AVCodecParameters* par = st->codecpar;
  vih->rcSource = RECT{0, 0, par->width, par->height};
  vih->rcTarget = vih->rcSource;
  vih->dwBitRate = Clamp32(par->bit_rate);
  vih->AvgTimePerFrame = frame;
  // An unknown field order also sets the interlace flag; only a stream marked progressive leaves
  // it out.
  if (par->field_order != AV_FIELD_PROGRESSIVE) vih->dwInterlaceFlags = AMINTERLACE_IsInterlaced;
  DisplayAspect(st, &vih->dwPictAspectRatioX, &vih->dwPictAspectRatioY);
}

// Profile and level of an MPEG-2 sequence extension, in DirectShow's numbering.
void Mpeg2ProfileLevel(const std::vector<uint8_t>& seq, uint32_t* profile, uint32_t* level) {
  *profile = 0;
  *level = 0;
  // The match reads up to seq[i + 5], hence the bound of 6. It looks for an extension start code
  // (B5) whose identifier nibble is 1, the sequence extension; without one, profile and level stay
  // 0.
  for (size_t i = 0; i + 6 <= seq.size(); ++i) {
    if (seq[i] == 0 && seq[i + 1] == 0 && seq[i + 2] == 1 && seq[i + 3] == 0xB5 && (seq[i + 4] >> 4) == 1) {
      // The eight profile and level bits straddle two bytes. Bytes 14 8A give 0x48: profile index
      // 4 maps to 2 (main), and level 8 maps to 2 (main).
      unsigned pl = ((seq[i + 4] & 0x0F) << 4) | (seq[i + 5] >> 4);
      if (pl & 0x80) {  // escape: the 4:2:2 and multi-view profiles count as main profile
        *profile = 2;
        *level = (pl & 0x0F) == 2 ? 4 : 2;
        return;
      }
      static const uint32_t kProfiles[8] = {0, 5, 4, 3, 2, 1, 0, 0};  // high .. simple
      *profile = kProfiles[(pl >> 4) & 7];
      // The stream numbers its levels downwards, from 10 for low to 4 for high, while the format
      // block counts upwards from 1. Other codes leave the level at 0.
      switch (pl & 0x0F) {
        case 10: *level = 1; break;  // low
        case 8: *level = 2; break;   // main
        case 6: *level = 3; break;   // high 1440
        case 4: *level = 4; break;   // high
        default: break;
      }
      return;
    }
  }
}

}  // namespace

REFERENCE_TIME FrameDurationFor(AVRational rate) {
  double fps = RateOf(rate);
  // An invalid rate gives 0, meaning an unknown frame time.
  if (fps <= 0) return 0;
  struct Row {
    double fps;
    REFERENCE_TIME duration;
  };
  static const Row kRows[] = {{24000.0 / 1001, 417082}, {24, 417082},         {25, 400000},
                              {30000.0 / 1001, 333667}, {30, 333333},         {50, 200000},
                              {60000.0 / 1001, 166833}, {60, 166667}};
  for (const Row& row : kRows) {
    // Rates within 0.1 % of a common one take its table value, so small errors in a measured rate
    // do not shift the frame time. 25.01 fps is 0.01 away from 25, within the 0.025 allowed, and
    // gives 400000.
    if (std::abs(fps - row.fps) <= row.fps * 0.001) return row.duration;
  }
  // Other rates are rounded to the nearest 100 ns unit: 15 fps gives 666667.
  return static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5);
}

std::vector<uint8_t> ExtractSequenceHeader(const uint8_t* data, size_t size) {
  // The value size doubles as "not found", since no start code can begin there; the result is then
  // empty.
  size_t start = size;
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
      start = i;
      break;
    }
  }
  if (start == size) return {};
  size_t end = size;
  // The search goes on behind the first start code and stops at a picture (00) or group (B8) code.
  // Extension and user data codes in between do not end it, so they stay part of the header. With
  // neither code, the header runs to the end of the data.
  for (size_t i = start + 4; i + 4 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] == 0x00 || data[i + 3] == 0xB8)) {
      end = i;
      break;
    }
  }
  return std::vector<uint8_t>(data + start, data + end);
}

bool MapStreamType(const FfApi& api, const AVStream* st, StreamKind kind, const ContainerInfo& container,
                   MpegAudioNaming mpegAudio, const std::vector<uint8_t>& seqHeader, CMediaType* mt) {
  // Fills mt in one of three shapes: subpicture, video or audio. On false the type may be partly
  // filled, so the caller must not use it.
  const AVCodecParameters* par = st->codecpar;
  mt->InitMediaType();
  const uint8_t* extra = par->extradata;
  // A null pointer or a negative size counts as no extradata, so the copies below need only test
  // extraSize.
  uint32_t extraSize = (par->extradata && par->extradata_size > 0) ? static_cast<uint32_t>(par->extradata_size) : 0;
  if (extraSize > (1u << 20)) return false;  // no sane codec has a megabyte of extradata

  if (kind == StreamKind::SubPicture) {
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
    mt->SetFormatType(&FORMAT_None);
  } else if (kind == StreamKind::Video) {
    // The upper bound also keeps the image size in range: 16384 x 16384 at 32 bits is 2^30 bytes,
    // which fits a DWORD.
    if (par->width <= 0 || par->height <= 0 || par->width > 16384 || par->height > 16384) return false;
    mt->SetType(&MEDIATYPE_Video);
    mt->SetTemporalCompression(TRUE);
    // The default for video is compressed, with samples of varying size; the raw branch below
    // reverses both settings.
    mt->SetVariableSize();
    REFERENCE_TIME frame = FrameDurationFor(StreamRate(st));
    if (par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
      // The sequence header with its extensions: the extradata, else the first packet's.
      std::vector<uint8_t> seq = extraSize ? ExtractSequenceHeader(extra, extraSize) : std::vector<uint8_t>{};
      // Containers without extradata leave the header in the stream itself, so the one passed in
      // by the caller is used. If that is empty too, the type goes out with a header length of 0.
      if (seq.empty()) seq = seqHeader;
      uint32_t cb = static_cast<uint32_t>(seq.size());
      // The structure already declares a first DWORD of the header, so with fewer than 4 header
      // bytes the computed size would fall short of the structure; it is then raised to sizeof.
      auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt->AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(cb) < sizeof(MPEG2VIDEOINFO)
                                                                               ? sizeof(MPEG2VIDEOINFO)
                                                                               : SIZE_MPEG2VIDEOINFO(cb)));
      if (!info) return false;
      FillVih2(st, frame, &info->hdr);
      FillBitmapHeader(par, Fourcc("MPG2"), 24, 0, &info->hdr.bmiHeader);
      // FillBitmapHeader put the uncompressed picture size here, which does not describe an MPEG
      // sample; 0 leaves it unstated.
      info->hdr.bmiHeader.biSizeImage = 0;
      info->cbSequenceHeader = cb;
      Mpeg2ProfileLevel(seq, &info->dwProfile, &info->dwLevel);
      if (cb) std::memcpy(reinterpret_cast<uint8_t*>(info) + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.data(), cb);
      mt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
      mt->SetFormatType(&FORMAT_MPEG2Video);
    } else if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO) {
      std::vector<uint8_t> seq = extraSize ? ExtractSequenceHeader(extra, extraSize) : std::vector<uint8_t>{};
      if (seq.empty()) seq = seqHeader;
      uint32_t cb = static_cast<uint32_t>(seq.size());
      // The header bytes begin at the declared array, not behind the structure, so the size counts
      // from that offset and is raised to at least the whole structure.
      uint32_t size = static_cast<uint32_t>(offsetof(MPEG1VIDEOINFO, bSequenceHeader)) + cb;
      if (size < sizeof(MPEG1VIDEOINFO)) size = sizeof(MPEG1VIDEOINFO);
      auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(mt->AllocFormatBuffer(size));
      if (!info) return false;
      info->hdr.rcSource = RECT{0, 0, par->width, par->height};
      info->hdr.rcTarget = info->hdr.rcSource;
      info->hdr.dwBitRate = Clamp32(par->bit_rate);
      info->hdr.AvgTimePerFrame = frame;
      FillBitmapHeader(par, 0, 24, 0, &info->hdr.bmiHeader);
      info->hdr.bmiHeader.biSizeImage = 0;
      info->cbSequenceHeader = cb;
      if (cb) std::memcpy(info->bSequenceHeader, seq.data(), cb);
      mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
      mt->SetFormatType(&FORMAT_MPEGVideo);
    } else if (par->codec_id == AV_CODEC_ID_RAWVIDEO) {
      uint16_t bits = 0;
      bool rgb = false;
      GUID sub = RawVideoSubtype(static_cast<AVPixelFormat>(par->format), &bits, &rgb);
      // A pixel format without a subtype goes out under the container's tag or "FFMP", with the
      // coded bit depth, or 24 if that is unknown.
      if (sub == GUID_NULL) {
        sub = IsFourcc(par->codec_tag) ? FourccGuid(par->codec_tag) : FourccGuid(Fourcc("FFMP"));
        bits = static_cast<uint16_t>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
      }
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
      if (!vih) return false;
      vih->rcSource = RECT{0, 0, par->width, par->height};
      vih->rcTarget = vih->rcSource;
      vih->dwBitRate = Clamp32(par->bit_rate);
      vih->AvgTimePerFrame = frame;
      // For YUV subtypes the first GUID field is the FOURCC itself, so it serves as the
      // compression code.
      FillBitmapHeader(par, rgb ? 0u : sub.Data1, bits, 0, &vih->bmiHeader);
      mt->SetSubtype(&sub);
      mt->SetFormatType(&FORMAT_VideoInfo);
      // Each raw picture stands alone and has the same size, so this undoes the settings made for
      // compressed video. The sample size comes from the bitmap header, which therefore must be
      // filled first.
      mt->SetTemporalCompression(FALSE);
      mt->SetSampleSize(vih->bmiHeader.biSizeImage);
    } else {
      uint32_t fourcc = VideoFourcc(api, st);
      auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2) + extraSize));
      if (!vih) return false;
      FillVih2(st, frame, vih);
      FillBitmapHeader(par, fourcc, static_cast<uint16_t>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24),
                       extraSize, &vih->bmiHeader);
      // The extradata follows the structure directly, where the enlarged biSize says it is.
      if (extraSize) std::memcpy(reinterpret_cast<uint8_t*>(vih) + sizeof(VIDEOINFOHEADER2), extra, extraSize);
      GUID sub = FourccGuid(fourcc);
      mt->SetSubtype(&sub);
      mt->SetFormatType(&FORMAT_VideoInfo2);
    }
  } else {
    if (par->ch_layout.nb_channels <= 0 || par->ch_layout.nb_channels > 64 || par->sample_rate <= 0) return false;
    GUID sub = GUID_NULL;
    uint16_t tag = 0;
    AudioSubtype(api, st, container, mpegAudio, &sub, &tag);
    // cbSize has 16 bits, and the header and extradata together must stay within 65535 bytes. With
    // the 18-byte header that leaves 65517 for the extradata.
    if (extraSize > 0xFFFF - sizeof(WAVEFORMATEX)) return false;
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + extraSize)));
    if (!wfx) return false;
    wfx->wFormatTag = tag;
    wfx->nChannels = static_cast<uint16_t>(par->ch_layout.nb_channels);
    wfx->nSamplesPerSec = static_cast<uint32_t>(par->sample_rate);
    // DVD LPCM is tested by subtype because it has tag 0, like several compressed formats.
    bool pcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || sub == MEDIASUBTYPE_DVD_LPCM_AUDIO;
    int bits = par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : par->bits_per_raw_sample;
    if (pcm && bits > 0) {
      wfx->wBitsPerSample = static_cast<uint16_t>(bits);
      // Two channels of 16 bits make a block of 4 bytes, and at 48000 samples a second 192000
      // bytes. The rate uses the block size just stored.
      wfx->nBlockAlign = static_cast<uint16_t>(wfx->nChannels * bits / 8);
      wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
    } else {
      wfx->wBitsPerSample = static_cast<uint16_t>(bits > 0 && bits <= 64 ? bits : 0);
      // Compressed audio without a usable block size gets 1, so nobody who divides by it meets a
      // zero.
      wfx->nBlockAlign = static_cast<uint16_t>(par->block_align > 0 && par->block_align <= 0xFFFF ? par->block_align : 1);
      // The bit rate is in bits: 192000 becomes 24000 bytes a second.
      wfx->nAvgBytesPerSec = Clamp32(par->bit_rate / 8);
    }
    wfx->cbSize = static_cast<uint16_t>(extraSize);
    if (extraSize) std::memcpy(reinterpret_cast<uint8_t*>(wfx) + sizeof(WAVEFORMATEX), extra, extraSize);
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetVariableSize();
    // Only PCM with a WAVE tag is declared fixed-size, one block per sample unit. DVD LPCM, with
    // tag 0, keeps the variable size set above.
    if (pcm && tag != 0) {
      mt->bFixedSizeSamples = TRUE;
      mt->SetSampleSize(wfx->nBlockAlign);
    }
  }

  // Created last, so the earlier failure returns have no object to release. It carries the full
  // FFmpeg parameters and time base, which the format blocks cannot hold, to whoever asks pUnk for
  // IFfCodecParams.
  FfCodecParams* params = FfCodecParams::Create(api, par, st->time_base);
  if (!params) return false;
  mt->pUnk = static_cast<IFfCodecParams*>(params);  // the reference moves into the type
  return true;
}

}  // namespace qmdshow::ff
