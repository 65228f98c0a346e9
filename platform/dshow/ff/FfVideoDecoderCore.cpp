// The video decoding core (see FfVideoDecoder.h): input types to codec
// parameters, decoding, the output size and type, the time grid, conversion
// to YUY2 and the picture controls.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "platform/dshow/ff/FfSplitter.h"
#include "platform/dshow/ff/FfSubPicture.h"
#include "platform/dshow/ff/FfVideoDecoder.h"

namespace qmdshow::ff {
namespace {

// Turns DirectShow video samples into YUY2 pictures with regular time stamps, using FFmpeg for the
// decoding and the scaling. An input type is first read into codec parameters; Open uses these to
// set up a decoder, or just a row layout for raw video. Process then feeds samples in, and decoded
// and raw pictures meet in EmitPicture, which places them on the time grid, settles the output
// type, converts and delivers. The flags set by Start (wait for a key frame, no anchor,
// discontinuity) steer the first pictures after an open, stop or flush. Open must succeed before
// output types or samples are handled.
constexpr AVRational kTime100ns{1, 10000000};
// How far (in half frames) a frame's own time may stray from the grid before
// the grid re-anchors at it: two and a half frames.
constexpr int64_t kGridTolerance2 = 5;

// A FOURCC subtype is one fixed base GUID with the code in Data1, so the other three parts are
// compared and Data1 is left to the caller.
bool IsFourccSubtype(const GUID& g) {
  static const GUID base = FourccGuid(0);
  return g.Data2 == base.Data2 && g.Data3 == base.Data3 && std::memcmp(g.Data4, base.Data4, 8) == 0;
}

// One row per raw subtype: the FFmpeg format that matches its bytes in memory, and what that
// format alone does not tell about the layout.
struct RawRow {
  const GUID* subtype;
  AVPixelFormat format;
  // Used for the row length of the packed formats; the planar rows get their layout from FFmpeg's
  // image helpers.
  int bits;
  // The V plane is stored before the U plane, so OutputRaw exchanges the two pointers.
  bool swapChroma;
  bool dib;  // rows of a device-independent bitmap: bottom-up for a positive height
};
// DirectShow names RGB by the value, FFmpeg by byte order: RGB24 lies in memory as B, G, R and is
// therefore BGR24 here.
const RawRow kRawRows[] = {
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, false, false},
    {&MEDIASUBTYPE_YUYV, AV_PIX_FMT_YUYV422, 16, false, false},
    {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, false, false},
    {&MEDIASUBTYPE_YVYU, AV_PIX_FMT_YVYU422, 16, false, false},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, false, false},
    {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12, false, false},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, true, false},
    {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12, false, false},
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, false, true},
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32, false, true},
    {&MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16, false, true},
    {&MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, 16, false, true},
};
const RawRow* FindRaw(const GUID& subtype) {
  for (const RawRow& row : kRawRows)
    if (*row.subtype == subtype) return &row;
  return nullptr;
}

bool IsDvSubtype(const GUID& subtype) {
  // Data1 means a character code just for FOURCC subtypes; without this test an unrelated GUID
  // with the same first field would match.
  if (!IsFourccSubtype(subtype)) return false;
  static const uint32_t kDv[] = {MAKEFOURCC('d', 'v', 's', 'd'), MAKEFOURCC('d', 'v', 'h', 'd'),
                                 MAKEFOURCC('d', 'v', 's', 'l'), MAKEFOURCC('d', 'v', '2', '5'),
                                 MAKEFOURCC('d', 'v', '5', '0'), MAKEFOURCC('d', 'v', 'h', '1'),
                                 MAKEFOURCC('C', 'D', 'V', 'C')};
  for (uint32_t fcc : kDv)
    if (subtype.Data1 == fcc) return true;
  return false;
}

// What a video format block tells.
struct BlockInfo {
  // Points into the format block of the type that was read, as extra may too, so it must not
  // outlive that type or a change of its format.
  const BITMAPINFOHEADER* bmi = nullptr;
  REFERENCE_TIME avgTimePerFrame = 0;
  uint32_t bitRate = 0;
  // Picture (display) aspect, not the pixel aspect; 0 when the block kind has no such field.
  uint32_t aspectX = 0, aspectY = 0;
  // Tells "progressive" from "not stated": VIDEOINFOHEADER and MPEG1VIDEOINFO carry no interlace
  // flags.
  bool haveInterlace = false;
  bool interlaced = false;
  // Codec setup data: the bytes behind the BITMAPINFOHEADER, or the MPEG sequence header. Null
  // when there is none or its stated size runs past the block.
  const uint8_t* extra = nullptr;
  size_t extraSize = 0;
};

// Recognises four block kinds, with the length checked before the cast. Returns false for a
// missing, short or unknown block and then leaves info at its defaults, so callers can ignore the
// result if defaults will do.
bool ReadBlock(const CMediaType& mt, BlockInfo* info) {
  const BYTE* f = mt.Format();
  const ULONG n = mt.FormatLength();
  if (!f) return false;
  auto tail = [&](size_t bmiOffset) {
    const auto* bmi = reinterpret_cast<const BITMAPINFOHEADER*>(f + bmiOffset);
    // biSize counts the header and the codec data after it: a biSize of 56 gives 56 - 40 = 16
    // extra bytes. A biSize reaching beyond the block gives no extra data, but the rest of the
    // block is still used.
    if (bmi->biSize > sizeof(BITMAPINFOHEADER) && bmiOffset + bmi->biSize <= n) {
      info->extra = f + bmiOffset + sizeof(BITMAPINFOHEADER);
      info->extraSize = bmi->biSize - sizeof(BITMAPINFOHEADER);
    }
  };
  if (mt.formattype == FORMAT_VideoInfo && n >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(f);
    info->bmi = &vih->bmiHeader;
    info->avgTimePerFrame = vih->AvgTimePerFrame;
    info->bitRate = vih->dwBitRate;
    tail(offsetof(VIDEOINFOHEADER, bmiHeader));
    return true;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && n >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(f);
    info->bmi = &vih->bmiHeader;
    info->avgTimePerFrame = vih->AvgTimePerFrame;
    info->bitRate = vih->dwBitRate;
    info->aspectX = vih->dwPictAspectRatioX;
    info->aspectY = vih->dwPictAspectRatioY;
    info->haveInterlace = true;
    info->interlaced = (vih->dwInterlaceFlags & AMINTERLACE_IsInterlaced) != 0;
    tail(offsetof(VIDEOINFOHEADER2, bmiHeader));
    return true;
  }
  // The structure ends in a one-element array, so the length is tested up to that array; sizeof
  // would refuse a block with an empty sequence header.
  if (mt.formattype == FORMAT_MPEGVideo && n >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
    const auto* mi = reinterpret_cast<const MPEG1VIDEOINFO*>(f);
    info->bmi = &mi->hdr.bmiHeader;
    info->avgTimePerFrame = mi->hdr.AvgTimePerFrame;
    info->bitRate = mi->hdr.dwBitRate;
    if (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + static_cast<size_t>(mi->cbSequenceHeader) <= n) {
      info->extra = mi->bSequenceHeader;
      info->extraSize = mi->cbSequenceHeader;
    }
    return true;
  }
  if (mt.formattype == FORMAT_MPEG2Video && n >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    const auto* mi = reinterpret_cast<const MPEG2VIDEOINFO*>(f);
    info->bmi = &mi->hdr.bmiHeader;
    info->avgTimePerFrame = mi->hdr.AvgTimePerFrame;
    info->bitRate = mi->hdr.dwBitRate;
    info->aspectX = mi->hdr.dwPictAspectRatioX;
    info->aspectY = mi->hdr.dwPictAspectRatioY;
    info->haveInterlace = true;
    info->interlaced = (mi->hdr.dwInterlaceFlags & AMINTERLACE_IsInterlaced) != 0;
    // As for MPEG-1, a sequence header that does not fit the block is left out while the size,
    // rate and aspect stay valid.
    if (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + static_cast<size_t>(mi->cbSequenceHeader) <= n) {
      info->extra = MPEG2_SEQUENCE_INFO(mi);
      info->extraSize = mi->cbSequenceHeader;
    }
    return true;
  }
  return false;
}

// The codec parameters a splitter put on the type, if any.
const AVCodecParameters* SplitterParams(const CMediaType& mt) {
  // The result is borrowed from the object behind pUnk: it must not be freed, and it is valid
  // while the type holds its reference.
  if (!mt.pUnk) return nullptr;
  IFfCodecParams* params = nullptr;
  if (FAILED(mt.pUnk->QueryInterface(IID_IFfCodecParams, reinterpret_cast<void**>(&params))) || !params)
    return nullptr;
  const AVCodecParameters* par = nullptr;
  AVRational tb{0, 1};
  HRESULT hr = params->GetParameters(&par, &tb);
  params->Release();  // the type's reference keeps the object
  return SUCCEEDED(hr) ? par : nullptr;
}

// Both limits must lie within 0..255, or the cast would cut the result.
uint8_t Clamp(int v, int lo, int hi) { return static_cast<uint8_t>(std::min(std::max(v, lo), hi)); }

void ReduceRatio(uint32_t* x, uint32_t* y) {
  uint32_t g = std::gcd(*x, *y);
  // The gcd of 0 and 0 is 0, so this test also prevents a division by zero. 720:576 has the gcd
  // 144 and becomes 5:4.
  if (g > 1) {
    *x /= g;
    *y /= g;
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers
OutputGeometry FitOutput(int width, int height) {
  OutputGeometry g;
  // An empty size gives the all-zero geometry.
  if (width <= 0 || height <= 0) return g;
  if (width <= kMaxOutputWidth && height <= kMaxOutputHeight) {
    g.contentWidth = width;
    // A width of 719 gives an output of 720 with a content width of 719; YUY2 stores pixels in
    // pairs and cannot hold an odd width.
    g.width = width + (width & 1);
    g.height = height;
    return g;
  }
  // Scale by the smaller factor, exactly in integers.
  int64_t w, h;
  // Cross-multiplied comparison of 720 / width with 576 / height. 1920 x 1080: 777,600 <=
  // 1,105,920, so the width limits and the height is 1080 x 720 / 1920 = 405, made even as 404.
  // 640 x 1080: the height limits and the width is 341, made 340.
  if (int64_t{kMaxOutputWidth} * height <= int64_t{kMaxOutputHeight} * width) {
    w = kMaxOutputWidth;
    h = int64_t{height} * kMaxOutputWidth / width;
  } else {
    h = kMaxOutputHeight;
    w = int64_t{width} * kMaxOutputHeight / height;
  }
  // Very flat or narrow pictures could round down to 0, hence the minimum of 2.
  g.width = std::max<int>(2, static_cast<int>(w & ~int64_t{1}));
  g.height = std::max<int>(2, static_cast<int>(h & ~int64_t{1}));
  g.contentWidth = g.width;
  return g;
}

AVRational RateForFrameDuration(REFERENCE_TIME d) {
  // These durations are rounded, so dividing 10^7 by them would miss the true rate: 333,667 stands
  // for 30000/1001, which no whole number of 100 ns units expresses.
  switch (d) {
    case 0: return {0, 1};
    case 417082: return {24000, 1001};
    case 400000: return {25, 1};
    case 333667: return {30000, 1001};
    case 333333: return {30, 1};
    case 200000: return {50, 1};
    case 166833: return {60000, 1001};
    case 166667: return {60, 1};
    default: break;
  }
  if (d < 0) return {0, 1};
  // 10^7 / d, kept exact.
  int64_t num = 10000000, den = d;
  // For example 500,000 has the gcd 500,000 with 10^7 and gives 20/1.
  int64_t g = std::gcd(num, den);
  return {static_cast<int>(num / g), static_cast<int>(den / g)};
}

// Works on whole pixel pairs and relies on the YUY2 byte order Y0 U Y1 V. Neutral controls return
// at once and leave the values untouched, even those outside the video range.
void ApplyPictureControls(const PictureControls& c, uint8_t* yuy2, int width, int height, int stride) {
  if (c.Neutral() || width <= 0 || height <= 0) return;
  const bool luma = c.brightness != 0.0f || c.contrast != 1.0f;
  const bool chroma = c.hue != 0.0f || c.saturation != 1.0f;
  uint8_t lut[256];
  // The luma result depends on the one byte alone, so 256 entries serve the whole picture. With
  // contrast 1.5 and brightness 0, Y = 100 becomes 16 + 84 x 1.5 = 142.
  for (int v = 0; v < 256; ++v) {
    double y = 16.0 + (v - 16) * static_cast<double>(c.contrast) + c.brightness * 219.0 / 255.0;
    lut[v] = Clamp(static_cast<int>(std::lrint(y)), 16, 235);
  }
  const double angle = c.hue * M_PI / 180.0;
  const double cs = std::cos(angle) * c.saturation;
  const double sn = std::sin(angle) * c.saturation;
  for (int row = 0; row < height; ++row) {
    uint8_t* p = yuy2 + static_cast<ptrdiff_t>(row) * stride;
    for (int x = 0; x + 1 < width; x += 2, p += 4) {
      if (luma) {
        p[0] = lut[p[0]];
        p[2] = lut[p[2]];
      }
      if (chroma) {
        // Both old values are read before either is written, because each result needs the pair.
        double u = p[1] - 128.0, v = p[3] - 128.0;
        p[1] = Clamp(static_cast<int>(std::lrint(128.0 + u * cs - v * sn)), 16, 240);
        p[3] = Clamp(static_cast<int>(std::lrint(128.0 + u * sn + v * cs)), 16, 240);
      }
    }
  }
}

// ---------------------------------------------------------------- the core
VideoDecodeCore::VideoDecodeCore(const FfApi& api, VideoInputPolicy policy, std::wstring owner)
    : m_api(api), m_policy(policy), m_owner(std::move(owner)) {}

VideoDecodeCore::~VideoDecodeCore() { Close(); }

void VideoDecodeCore::Log(const std::string& text) const {
  std::string line;
  // The debug output takes narrow characters; anything outside ASCII in the owner's name becomes a
  // question mark.
  for (wchar_t c : m_owner) line += c < 0x80 ? static_cast<char>(c) : '?';
  line += ": " + text + "\n";
  OutputDebugString(line.c_str());
}

// Shared by CheckInputType and Open, so both apply the same rules. On success params describes the
// stream and rawFormat is -1 for compressed input. A failure can leave params partly filled, so
// the caller frees it in either case.
HRESULT VideoDecodeCore::ParamsForType(const CMediaType& input, AVCodecParameters* params, int* rawFormat,
                                       bool* bottomUp, int* rawStride) const {
  *rawFormat = -1;
  *bottomUp = false;
  *rawStride = 0;
  if (input.majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  // Sub-pictures come with the video major type, so the test above does not keep them out.
  if (input.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) return VFW_E_TYPE_NOT_ACCEPTED;
  BlockInfo block;
  const bool haveBlock = ReadBlock(input, &block);
  const AVCodecParameters* split = SplitterParams(input);

  if (const RawRow* raw = FindRaw(input.subtype)) {
    if (m_policy != VideoInputPolicy::CompressedOrRaw && m_policy != VideoInputPolicy::RawOnly)
      return VFW_E_TYPE_NOT_ACCEPTED;
    if (!haveBlock || !block.bmi) return VFW_E_TYPE_NOT_ACCEPTED;
    const int w = block.bmi->biWidth;
    // A negative height marks a top-down bitmap; the size is its absolute value.
    const int h = std::abs(block.bmi->biHeight);
    if (w <= 0 || h <= 0 || int64_t{w} * h > kFfMaxPixels) return VFW_E_TYPE_NOT_ACCEPTED;
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    params->codec_id = AV_CODEC_ID_RAWVIDEO;
    params->width = w;
    params->height = h;
    params->format = raw->format;
    *rawFormat = raw->format;
    *bottomUp = raw->dib && block.bmi->biHeight > 0;
    // Packed rows are padded to 4 bytes: RGB24 of width 5 has 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes. Planar formats keep stride 0, which sends OutputRaw to FFmpeg's unpadded
    // layout.
    if (raw->dib || raw->format == AV_PIX_FMT_YUYV422 || raw->format == AV_PIX_FMT_UYVY422 ||
        raw->format == AV_PIX_FMT_YVYU422)
      *rawStride = ((w * raw->bits + 31) / 32) * 4;
    return S_OK;
  }
  if (m_policy == VideoInputPolicy::RawOnly) return VFW_E_TYPE_NOT_ACCEPTED;

  // A splitter's own parameters are preferred: they replace the guess from subtype and format
  // block, and work for a type without a readable block.
  if (split) {
    if (split->codec_type != AVMEDIA_TYPE_VIDEO) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_api.avcodec_parameters_copy(params, split) < 0) return E_OUTOFMEMORY;
  } else {
    if (!haveBlock || !block.bmi) return VFW_E_TYPE_NOT_ACCEPTED;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (input.subtype == MEDIASUBTYPE_MPEG1Payload || input.subtype == MEDIASUBTYPE_MPEG1Packet)
      id = AV_CODEC_ID_MPEG1VIDEO;
    else if (input.subtype == MEDIASUBTYPE_MPEG2_VIDEO)
      id = AV_CODEC_ID_MPEG2VIDEO;
    else if (IsFourccSubtype(input.subtype)) {
      // av_codec_get_id expects a list of tag tables that ends in a null pointer.
      const AVCodecTag* const tags[] = {m_api.avformat_get_riff_video_tags(), nullptr};
      id = m_api.av_codec_get_id(tags, input.subtype.Data1);
      if (id == AV_CODEC_ID_NONE && input.subtype == MEDIASUBTYPE_AVC1) id = AV_CODEC_ID_H264;
    }
    if (id == AV_CODEC_ID_NONE || id == AV_CODEC_ID_RAWVIDEO) return VFW_E_TYPE_NOT_ACCEPTED;
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    params->codec_id = id;
    // The code is kept beside the codec id since several codes can share a codec and decoders may
    // treat them differently.
    params->codec_tag = IsFourccSubtype(input.subtype) ? input.subtype.Data1 : 0;
    params->width = block.bmi->biWidth;
    params->height = std::abs(block.bmi->biHeight);
    params->bit_rate = block.bitRate;
    if (block.extra && block.extraSize > 0 && block.extraSize < (1u << 24)) {
      // The zeroed padding is required by FFmpeg, whose bit readers may read past the end. The
      // buffer comes from FFmpeg's allocator because avcodec_parameters_free releases it together
      // with params.
      params->extradata = static_cast<uint8_t*>(m_api.av_mallocz(block.extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!params->extradata) return E_OUTOFMEMORY;
      std::memcpy(params->extradata, block.extra, block.extraSize);
      params->extradata_size = static_cast<int>(block.extraSize);
    }
  }
  // Repeats the test for parameters that came from a splitter, which skipped the one in the other
  // branch.
  if (params->codec_id == AV_CODEC_ID_NONE || params->codec_id == AV_CODEC_ID_RAWVIDEO)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Codec and subtype must both be DV: a splitter can name the DV codec on a type whose subtype is
  // not in the list.
  if (m_policy == VideoInputPolicy::DvOnly &&
      (params->codec_id != AV_CODEC_ID_DVVIDEO || !IsDvSubtype(input.subtype)))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // The id may be known while this FFmpeg build has no decoder for it.
  if (!m_api.avcodec_find_decoder(params->codec_id)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (int64_t{params->width} * params->height > kFfMaxPixels || params->width < 0 || params->height < 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// A dry run with parameters that are thrown away. No codec is opened, so Open can still refuse a
// type that passed here.
HRESULT VideoDecodeCore::CheckInputType(const CMediaType& input) const {
  AVCodecParameters* params = m_api.avcodec_parameters_alloc();
  if (!params) return E_OUTOFMEMORY;
  int raw = -1, stride = 0;
  bool bottomUp = false;
  HRESULT hr = ParamsForType(input, params, &raw, &bottomUp, &stride);
  m_api.avcodec_parameters_free(&params);
  return hr;
}

// May be called repeatedly and on a half-opened core; Open uses it both to start afresh and to
// clean up after a failure.
void VideoDecodeCore::Close() {
  if (m_ctx) m_api.avcodec_free_context(&m_ctx);
  if (m_packet) m_api.av_packet_free(&m_packet);
  if (m_frame) m_api.av_frame_free(&m_frame);
  if (m_sws) {
    m_api.sws_freeContext(m_sws);
    // sws_freeContext gets the pointer by value and cannot clear it, unlike the FFmpeg free
    // functions above, which take its address.
    m_sws = nullptr;
  }
  m_open = false;
  m_haveCurrent = false;
  m_typePending = false;
  m_pendingType.InitMediaType();
}

HRESULT VideoDecodeCore::Open(const CMediaType& input) {
  Close();
  AVCodecParameters* params = m_api.avcodec_parameters_alloc();
  if (!params) return E_OUTOFMEMORY;
  HRESULT hr = ParamsForType(input, params, &m_rawFormat, &m_rawBottomUp, &m_rawStride);
  if (FAILED(hr)) {
    m_api.avcodec_parameters_free(&params);
    return hr;
  }
  BlockInfo block;
  // The result may be ignored: with a splitter's parameters a block is not needed, and the
  // defaults then mean "not stated".
  ReadBlock(input, &block);
  const RawRow* raw = FindRaw(input.subtype);
  m_rawSwapChroma = m_rawFormat >= 0 && raw && raw->swapChroma;
  m_inWidth = params->width;
  m_inHeight = params->height;
  m_inSar = params->sample_aspect_ratio;
  if ((m_inSar.num <= 0 || m_inSar.den <= 0) && block.aspectX && block.aspectY && m_inWidth > 0 && m_inHeight > 0) {
    // The display aspect of the block, back to a sample aspect.
    int num = 0, den = 0;
    // Sample aspect = display aspect x height / width: 4:3 at 720 x 576 gives 4 x 576 : 3 x 720 =
    // 2304 : 2160 = 16:15.
    m_api.av_reduce(&num, &den, int64_t{block.aspectX} * m_inHeight, int64_t{block.aspectY} * m_inWidth, 1 << 30);
    m_inSar = {num, den};
  }
  m_inFrameDuration = block.avgTimePerFrame;
  // FFmpeg's 64-bit rate is limited to the 32 bits of the format block; 0 falls back to the
  // block's own rate.
  m_inBitRate = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(params->bit_rate, 0), 0xFFFFFFFFLL));
  if (!m_inBitRate) m_inBitRate = block.bitRate;
  // An unknown field order counts as interlaced unless the format block says otherwise.
  m_inInterlaced = params->field_order != AV_FIELD_PROGRESSIVE;
  if (params->field_order == AV_FIELD_UNKNOWN && block.haveInterlace) m_inInterlaced = block.interlaced;

  m_packet = m_api.av_packet_alloc();
  m_frame = m_api.av_frame_alloc();
  if (!m_packet || !m_frame) {
    m_api.avcodec_parameters_free(&params);
    Close();
    return E_OUTOFMEMORY;
  }
  // Raw input gets no codec context; the other methods take a null m_ctx as "nothing to flush,
  // drain or ask".
  if (m_rawFormat < 0) {
    const AVCodec* codec = m_api.avcodec_find_decoder(params->codec_id);
    m_ctx = codec ? m_api.avcodec_alloc_context3(codec) : nullptr;
    int r = m_ctx ? m_api.avcodec_parameters_to_context(m_ctx, params) : AVERROR(ENOMEM);
    if (r >= 0) {
      // Packet times are passed in 100 ns units, so frame times come back as REFERENCE_TIME
      // without conversion.
      m_ctx->pkt_timebase = kTime100ns;
      // Limits the size the bitstream itself may announce later, which the check of the type
      // cannot see.
      m_ctx->max_pixels = kFfMaxPixels;
      const bool sd = params->width <= kMaxOutputWidth && params->height <= kMaxOutputHeight;
      const AVCodecID id = params->codec_id;
      const bool single = sd && (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO ||
                                 id == AV_CODEC_ID_DVVIDEO || id == AV_CODEC_ID_MJPEG);
      // 0 lets FFmpeg choose the number of threads. With frame threading a decoder holds pictures
      // back for its workers; a single thread has no such delay.
      m_ctx->thread_count = single ? 1 : 0;
      r = m_api.avcodec_open2(m_ctx, codec, nullptr);
    }
    if (r < 0) {
      Log("cannot open the " + std::string(m_api.avcodec_get_name(params->codec_id)) +
          " decoder: " + FfError(m_api, r));
      m_api.avcodec_parameters_free(&params);
      Close();
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  m_api.avcodec_parameters_free(&params);

  m_rate = RateForFrameDuration(m_inFrameDuration);
  if (m_rate.num <= 0) m_rate = {25, 1};
  m_codecRate = {0, 1};
  // A type without a size gets a 2 x 2 output for now. The last size stays 0 x 0, so the first
  // real picture is noticed as a change.
  m_current = FormatFor(m_inWidth > 0 ? m_inWidth : 2, m_inHeight > 0 ? m_inHeight : 2, m_inSar);
  m_haveCurrent = true;
  m_lastWidth = m_inWidth;
  m_lastHeight = m_inHeight;
  m_lastSar = m_inSar;
  m_outputType.InitMediaType();
  m_open = true;
  Start();
  return S_OK;
}

VideoDecodeCore::Format VideoDecodeCore::FormatFor(int width, int height, AVRational sar) const {
  Format f;
  f.geometry = FitOutput(width, height);
  // Without a sample aspect the pixels count as square, so 720 x 576 gives 5:4.
  uint32_t ax = static_cast<uint32_t>(width), ay = static_cast<uint32_t>(height);
  if (sar.num > 0 && sar.den > 0) {
    int num = 0, den = 0;
    // The picture aspect comes from the decoded size, so scaling does not disturb it: 16:15 at 720
    // x 576 is 11520 : 8640 = 4:3.
    m_api.av_reduce(&num, &den, int64_t{sar.num} * width, int64_t{sar.den} * height, 0xFFFFFFF);
    if (num > 0 && den > 0) {
      ax = static_cast<uint32_t>(num);
      ay = static_cast<uint32_t>(den);
    }
  }
  ReduceRatio(&ax, &ay);
  f.aspectX = ax;
  f.aspectY = ay;
  f.avgTimePerFrame = FrameDurationFor(m_rate);
  f.interlaced = m_inInterlaced;
  f.bitRate = m_inBitRate;
  return f;
}

bool VideoDecodeCore::BuildType(const Format& f, bool vih2, CMediaType* mt) const {
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_YUY2;
  const int w = f.geometry.width, h = f.geometry.height;
  // Two bytes per pixel: 720 x 576 x 2 = 829,440, the full output buffer.
  const uint32_t image = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 2;
  mt->SetSampleSize(image);
  mt->SetTemporalCompression(FALSE);
  BITMAPINFOHEADER* bmi = nullptr;
  if (vih2) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (!vih) return false;
    mt->formattype = FORMAT_VideoInfo2;
    vih->rcSource = {0, 0, w, h};
    vih->rcTarget = {0, 0, w, h};
    vih->dwBitRate = f.bitRate;
    vih->AvgTimePerFrame = f.avgTimePerFrame;
    vih->dwInterlaceFlags = f.interlaced ? AMINTERLACE_IsInterlaced : 0;
    vih->dwPictAspectRatioX = f.aspectX;
    vih->dwPictAspectRatioY = f.aspectY;
    bmi = &vih->bmiHeader;
  } else {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return false;
    mt->formattype = FORMAT_VideoInfo;
    vih->rcSource = {0, 0, w, h};
    vih->rcTarget = {0, 0, w, h};
    vih->dwBitRate = f.bitRate;
    vih->AvgTimePerFrame = f.avgTimePerFrame;
    bmi = &vih->bmiHeader;
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = w;
  bmi->biHeight = h;
  bmi->biPlanes = 1;
  bmi->biBitCount = 16;
  bmi->biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  bmi->biSizeImage = image;
  return true;
}

HRESULT VideoDecodeCore::GetOutputType(int position, CMediaType* output) const {
  if (position < 0) return E_INVALIDARG;
  // VFW_S_NO_MORE_ITEMS is a success code; callers must compare with S_OK and not use SUCCEEDED.
  if (!m_open || !m_haveCurrent) return VFW_S_NO_MORE_ITEMS;
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  return BuildType(m_current, position == 0, output) ? S_OK : E_OUTOFMEMORY;
}

HRESULT VideoDecodeCore::CheckOutputType(const CMediaType& output) const {
  if (!m_open || !m_haveCurrent) return VFW_E_NOT_CONNECTED;
  if (output.majortype != MEDIATYPE_Video || output.subtype != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bmi = nullptr;
  if (output.formattype == FORMAT_VideoInfo2 && output.FormatLength() >= sizeof(VIDEOINFOHEADER2))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(output.Format())->bmiHeader;
  else if (output.formattype == FORMAT_VideoInfo && output.FormatLength() >= sizeof(VIDEOINFOHEADER))
    bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(output.Format())->bmiHeader;
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  // The size must match exactly. A width enlarged to express a longer stride is refused as well,
  // because EmitPicture writes rows of exactly width x 2 bytes.
  if (bmi->biWidth != m_current.geometry.width || bmi->biHeight != m_current.geometry.height)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

void VideoDecodeCore::SetOutputType(const CMediaType& output) {
  m_outputType = output;
  // The pictures follow the connected type; the next picture is compared with
  // it again (after the input reopened for a new type, it may differ).
  BlockInfo block;
  if (!ReadBlock(output, &block) || !block.bmi || block.bmi->biWidth <= 0 || block.bmi->biHeight <= 0) return;
  const int w = block.bmi->biWidth, h = block.bmi->biHeight;
  if (w > kMaxOutputWidth || h > kMaxOutputHeight || (w & 1)) return;
  // An equal size keeps the geometry, since its content width may be 719 within 720 and the type
  // cannot tell that.
  if (w != m_current.geometry.width || h != m_current.geometry.height) {
    m_current.geometry = {w, h, w};
    // No picture is 0 x 0, so the next one is certain to be compared with the connected type.
    m_lastWidth = m_lastHeight = 0;
  }
  if (block.avgTimePerFrame > 0) m_current.avgTimePerFrame = block.avgTimePerFrame;
  if (block.aspectX && block.aspectY) {
    m_current.aspectX = block.aspectX;
    m_current.aspectY = block.aspectY;
  }
}

// The common reset of Open, Stop and Flush. It leaves the rate and the output type alone, so
// streaming resumes in the connected format.
void VideoDecodeCore::Start() {
  m_waitKey = true;
  m_anchored = false;
  m_discontinuity = true;
}

void VideoDecodeCore::Stop() {
  if (m_ctx) m_api.avcodec_flush_buffers(m_ctx);
  Start();
}

void VideoDecodeCore::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // An open or empty range means no stop limit.
  if (stop == MAX_TIME || stop <= start) {
    m_segmentLength = MAX_TIME;
  } else {
    double length = static_cast<double>(stop - start);
    // Sample times run faster at a higher rate: 10 s of media at rate 2 cover 5 s of sample time.
    // Those times count from the segment start, so the length is sufficient.
    if (rate > 0) length /= rate;
    m_segmentLength = static_cast<REFERENCE_TIME>(length);
  }
}

void VideoDecodeCore::Flush() {
  if (m_ctx) m_api.avcodec_flush_buffers(m_ctx);
  Start();
}

void VideoDecodeCore::SetPictureControls(const PictureControls& controls) {
  std::lock_guard<std::mutex> lock(m_controlsMutex);
  m_controls = controls;
}

PictureControls VideoDecodeCore::GetPictureControls() {
  std::lock_guard<std::mutex> lock(m_controlsMutex);
  return m_controls;
}

void VideoDecodeCore::UpdateRate() {
  if (!m_ctx) return;
  const AVRational r = m_ctx->framerate;
  // Called for every decoded frame, as the codec may learn its rate from the stream; nothing
  // happens until it reports a new valid one.
  if (r.num <= 0 || r.den <= 0 || (r.num == m_codecRate.num && r.den == m_codecRate.den)) return;
  m_codecRate = r;
  // The container's rate decides the class; the codec's tells 24 from
  // 24000/1001 within it, and serves when the container gave none.
  AVRational chosen = m_rate;
  // With a container rate of 25 a codec rate of 50 is ignored, because the two frame durations
  // differ.
  if (m_inFrameDuration <= 0 || FrameDurationFor(r) == FrameDurationFor(m_rate)) chosen = r;
  if (chosen.num != m_rate.num || chosen.den != m_rate.den) {
    m_rate = chosen;
    // m_index counts frames of the old length, so the grid has to be placed anew.
    m_anchored = false;
  }
}

HRESULT VideoDecodeCore::Process(IMediaSample* input, VideoSink& sink) {
  if (!m_open) return VFW_E_NOT_CONNECTED;
  // Stays set until a sample goes out, so dropped pictures in between do not lose it.
  if (input->IsDiscontinuity() == S_OK) m_discontinuity = true;
  if (m_rawFormat >= 0) return OutputRaw(input, sink);

  BYTE* data = nullptr;
  if (FAILED(input->GetPointer(&data))) return E_POINTER;
  const LONG length = input->GetActualDataLength();
  // FFmpeg reads an empty packet as the end of the stream and would start draining, so empty
  // samples stop here.
  if (length <= 0) return S_OK;
  // FFmpeg may read beyond the data and needs zeroed padding there, which the sample's buffer does
  // not promise. The packet merely points into this vector, which must not change until the packet
  // is sent.
  m_padded.resize(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(m_padded.data(), data, static_cast<size_t>(length));
  std::memset(m_padded.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);

  m_api.av_packet_unref(m_packet);
  m_packet->data = m_padded.data();
  m_packet->size = length;
  REFERENCE_TIME start = 0, end = 0;
  HRESULT t = input->GetTime(&start, &end);
  m_packet->pts = SUCCEEDED(t) ? start : AV_NOPTS_VALUE;
  if (SUCCEEDED(t)) m_timedInput = true;
  m_packet->dts = AV_NOPTS_VALUE;
  // GetTime also succeeds for a sample with a start but no stop time; a duration is taken just
  // from a full S_OK.
  m_packet->duration = t == S_OK && end > start ? end - start : 0;
  m_packet->flags = input->IsSyncPoint() == S_OK ? AV_PKT_FLAG_KEY : 0;

  // EAGAIN means the decoder is full: its frames are fetched and the same packet is sent again.
  // The limit ends the loop if the decoder never accepts it.
  for (int attempt = 0; attempt < 64; ++attempt) {
    int r = m_api.avcodec_send_packet(m_ctx, m_packet);
    if (r == AVERROR(EAGAIN)) {
      HRESULT hr = ReceiveFrames(sink);
      // Includes S_FALSE, by which downstream says it wants no more samples; the packet is then
      // given up.
      if (hr != S_OK) {
        m_api.av_packet_unref(m_packet);
        return hr;
      }
      continue;
    }
    // A damaged packet is logged and skipped, and streaming goes on with the next one.
    if (r < 0 && r != AVERROR_EOF) Log("a packet does not decode: " + FfError(m_api, r));
    break;
  }
  m_packet->data = nullptr;
  m_packet->size = 0;
  m_api.av_packet_unref(m_packet);
  return ReceiveFrames(sink);
}

HRESULT VideoDecodeCore::ReceiveFrames(VideoSink& sink) {
  for (;;) {
    int r = m_api.avcodec_receive_frame(m_ctx, m_frame);
    // EAGAIN (needs more input) and EOF (drained) are the normal ends of the loop.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) {
      Log("a frame does not decode: " + FfError(m_api, r));
      return S_OK;
    }
    HRESULT hr = OutputFrame(m_frame, sink);
    // Released before the result is looked at, so the frame is free on the early return too.
    m_api.av_frame_unref(m_frame);
    if (hr != S_OK) return hr;
  }
}

HRESULT VideoDecodeCore::Drain(VideoSink& sink) {
  if (!m_open || !m_ctx) return S_OK;
  // A null packet starts draining. The decoder then takes no more input until its buffers are
  // flushed.
  m_api.avcodec_send_packet(m_ctx, nullptr);
  HRESULT hr = ReceiveFrames(sink);
  // Ready for more input (after a seek) without a flush.
  m_api.avcodec_flush_buffers(m_ctx);
  return hr;
}

HRESULT VideoDecodeCore::OutputFrame(const AVFrame* frame, VideoSink& sink) {
  UpdateRate();
  // Intra pictures not flagged as key frames also end the wait for a key frame.
  const bool key = frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I;
  // Repeated fields (soft telecine: 2 + repeat_pict fields per picture) are
  // expanded into whole frames of the declared rate: a picture shows in every
  // output frame whose time falls within its fields. m_fieldCredit is -1 when
  // the previous picture's last field began the frame now due, so this
  // picture's first frame comes one field after its own time.
  if (m_discontinuity || !m_anchored) m_fieldCredit = 0;
  const int fields = 2 + std::clamp(frame->repeat_pict, 0, 4);
  const int credit = m_fieldCredit + fields;
  // Rounded up to whole frames. Pictures of 3, 2, 3, 2 fields give counts 2, 1, 1, 1 with credits
  // -1, -1, 0, 0 after them: 10 fields become 5 frames.
  const int count = (credit + 1) / 2;
  REFERENCE_TIME t = frame->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE && m_fieldCredit < 0 && m_rate.num > 0)
    t += (10000000LL * m_rate.den + m_rate.num) / (2LL * m_rate.num);  // one field
  m_fieldCredit = credit - 2 * count;
  HRESULT hr = S_OK;
  for (int i = 0; i < count && hr == S_OK; ++i) {
    // The first copy carries the picture's time; the repeats go without one and so take the
    // following grid points.
    hr = EmitPicture(frame->width, frame->height, frame->sample_aspect_ratio, frame->format, frame->data,
                     frame->linesize, i == 0 ? t : AV_NOPTS_VALUE, key, false, sink);
  }
  return hr;
}

HRESULT VideoDecodeCore::OutputRaw(IMediaSample* input, VideoSink& sink) {
  BYTE* data = nullptr;
  if (FAILED(input->GetPointer(&data))) return E_POINTER;
  const LONG length = input->GetActualDataLength();
  const int w = m_inWidth, h = m_inHeight;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  int64_t need = 0;
  if (m_rawStride > 0) {
    need = int64_t{m_rawStride} * h;
    planes[0] = data;
    strides[0] = m_rawStride;
    if (m_rawBottomUp) {
      // The top row is the last one in memory, and the negative stride walks upwards from it. At
      // 720 x 576 RGB24 the start lies 575 x 2160 = 1,242,000 bytes in.
      planes[0] = data + int64_t{m_rawStride} * (h - 1);
      strides[0] = -m_rawStride;
    }
  } else {
    need = m_api.av_image_get_buffer_size(static_cast<AVPixelFormat>(m_rawFormat), w, h, 1);
    if (need > 0 && length >= need)
      m_api.av_image_fill_arrays(planes, strides, data, static_cast<AVPixelFormat>(m_rawFormat), w, h, 1);
    if (m_rawSwapChroma) std::swap(planes[1], planes[2]);  // YV12: V before U
  }
  // Checked before any pixel is read; a short sample costs one picture and does not stop the
  // stream.
  if (need <= 0 || length < need) {
    char text[80];  // snprintf: std::to_string would export a unique symbol from the card library
    std::snprintf(text, sizeof text, "a raw picture of %d bytes is too short, dropped", static_cast<int>(length));
    Log(text);
    return S_OK;
  }
  REFERENCE_TIME start = 0, end = 0;
  HRESULT t = input->GetTime(&start, &end);
  const bool yuy2 = m_rawFormat == AV_PIX_FMT_YUYV422;
  // Raw pictures stand alone, so each counts as a key frame.
  return EmitPicture(w, h, m_inSar, m_rawFormat, planes, strides, SUCCEEDED(t) ? start : AV_NOPTS_VALUE, true,
                     yuy2, sink);
}

// The common end of the decoded and raw paths. Dropped pictures return S_OK and the caller carries
// on; other results come from the sink or an unusable buffer. The order matters: time, then output
// type, then buffer, because the type decides how the buffer is filled.
HRESULT VideoDecodeCore::EmitPicture(int width, int height, AVRational sar, int pixFmt, const uint8_t* const* planes,
                                     const int* strides, REFERENCE_TIME t, bool keyFrame, bool sourceIsYuy2,
                                     VideoSink& sink) {
  if (width <= 0 || height <= 0) return S_OK;
  // Runs before the grid is touched, so a picture dropped here cannot anchor it.
  if (m_waitKey) {
    if (!keyFrame) return S_OK;
    m_waitKey = false;
  }
  const int64_t num = m_rate.num, den = m_rate.den;
  // Each point is computed from the anchor, so rounding does not add up. At 24000/1001 the points
  // are 417,083, 834,167 and 1,251,250; adding 417,083 three times would give 1,251,249.
  auto grid = [&](int64_t n) { return m_anchor + (n * 10000000 * den + num / 2) / num; };
  if (t == AV_NOPTS_VALUE) {
    // A picture without a time follows the grid. Before the grid is anchored
    // (after a seek) its place is unknown in a stream that carries times, and
    // it is dropped; a stream without times starts at 0.
    if (!m_anchored && m_timedInput) return S_OK;
    t = m_anchored ? grid(m_index + 1) : 0;
  }
  // The grid: the next point while the frame's own time stays near it. Jitter
  // within half a frame, the guessed times of reordered pictures in
  // containers without presentation times (AVI with B-frames) and a single
  // missing frame all keep the grid; a frame further off re-anchors it.
  int64_t index = 0;
  // m_discontinuity is still set while pictures are dropped below, so each of them moves the
  // anchor to its own time until one is delivered.
  if (!m_anchored || m_discontinuity) {
    m_anchor = t;
    m_anchored = true;
  } else {
    index = m_index + 1;
    const REFERENCE_TIME expected = grid(index);
    // At 25 frames per second this is 10^7 x 5 / 25 / 2 = 1,000,000, or 100 ms.
    const REFERENCE_TIME tolerance = static_cast<REFERENCE_TIME>(10000000 * den * kGridTolerance2 / num / 2);
    if (std::llabs(t - expected) > tolerance) {
      m_anchor = t;
      index = 0;
    }
  }
  m_index = index;
  // Pictures before the start are dropped once they have placed the grid,
  // which the untimed pictures after them follow.
  if (t < 0) return S_OK;
  // Compares the picture's own time, not its grid point, with the length from NewSegment.
  if (m_segmentLength != MAX_TIME && t >= m_segmentLength) return S_OK;

  // A new picture size, aspect or rate: a new output type, when downstream takes it.
  const bool sarChanged = sar.num > 0 && sar.den > 0 && (int64_t{sar.num} * m_lastSar.den != int64_t{sar.den} * m_lastSar.num);
  const REFERENCE_TIME frameDuration = FrameDurationFor(m_rate);
  // The decoded size is compared, not the output size. Aspects are cross-multiplied above, so
  // 16:15 and 32:30 count as equal, and an unstated aspect is no change.
  if (width != m_lastWidth || height != m_lastHeight || sarChanged || frameDuration != m_current.avgTimePerFrame) {
    m_lastWidth = width;
    m_lastHeight = height;
    if (sar.num > 0 && sar.den > 0) m_lastSar = sar;
    Format next = FormatFor(width, height, m_lastSar);
    // A new source size can still give the same output, and then downstream is not asked.
    if (next.geometry.width != m_current.geometry.width || next.geometry.height != m_current.geometry.height ||
        next.aspectX != m_current.aspectX || next.aspectY != m_current.aspectY ||
        next.avgTimePerFrame != m_current.avgTimePerFrame) {
      CMediaType type;
      // Keeps the header kind that was connected; VIDEOINFOHEADER2 is used when no type has been
      // set.
      const bool vih2 = m_outputType.formattype != FORMAT_VideoInfo;
      if (BuildType(next, vih2, &type) && sink.QueryAccept(type) == S_OK) {
        m_current = next;
        m_outputType = type;
        // The type is held until a buffer is at hand, since an in-band change travels on the
        // sample itself.
        m_pendingType = type;
        m_typePending = true;
      } else {
        char text[112];
        std::snprintf(text, sizeof text, "downstream refuses the new picture format %dx%d; pictures keep the connected size",
                      next.geometry.width, next.geometry.height);
        Log(text);
        m_current.avgTimePerFrame = next.avgTimePerFrame;  // do not ask again for every frame
        m_current.aspectX = next.aspectX;
        m_current.aspectY = next.aspectY;
      }
    }
  }

  // A frame ends exactly where the next grid point begins, leaving no gap or overlap between
  // neighbours.
  REFERENCE_TIME tOut = grid(index), tEnd = grid(index + 1);

  IMediaSample* out = nullptr;
  HRESULT hr = sink.GetBuffer(&out);
  if (FAILED(hr)) return hr;
  if (!out) return E_POINTER;
  BYTE* dst = nullptr;
  const OutputGeometry& g = m_current.geometry;
  const int dstStride = g.width * 2;
  const LONG image = dstStride * g.height;
  // The buffer is measured against the current format, which may have grown since the connection.
  if (FAILED(out->GetPointer(&dst)) || out->GetSize() < image) {
    out->Release();
    return VFW_E_BUFFER_OVERFLOW;
  }
  if (m_typePending) {
    out->SetMediaType(&m_pendingType);
    m_typePending = false;
  }

  bool converted = false;
  // Same layout and size: rows are copied without the scaler. Each side steps by its own stride.
  if (sourceIsYuy2 && width == g.width && height == g.height && strides[0] > 0) {
    for (int row = 0; row < height; ++row)
      std::memcpy(dst + static_cast<ptrdiff_t>(row) * dstStride, planes[0] + static_cast<ptrdiff_t>(row) * strides[0],
                  static_cast<size_t>(width) * 2);
    converted = true;
  } else if ((g.contentWidth & 1) == 0) {
    // Reuses the context while the parameters stay the same, and otherwise frees it and returns a
    // new one, so the result must replace m_sws. Scaling to the output size happens in this step
    // as well.
    m_sws = m_api.sws_getCachedContext(m_sws, width, height, static_cast<AVPixelFormat>(pixFmt), g.contentWidth,
                                       g.height, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (m_sws) {
      uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
      int dstStrides[4] = {dstStride, 0, 0, 0};
      converted = m_api.sws_scale(m_sws, planes, strides, 0, height, dstPlanes, dstStrides) > 0;
    }
  } else {
    // An odd width: planar 4:2:2 first, then packed with one black column added.
    const int cw = g.contentWidth, ch = (cw + 1) / 2;
    // For a width of 5 and a height of 4: chroma rows of 3, 11 bytes per row and 44 in all, with Y
    // at 0, U at 20 and V at 32.
    std::vector<uint8_t> planar(static_cast<size_t>(cw + 2 * ch) * g.height);
    uint8_t* p[4] = {planar.data(), planar.data() + static_cast<size_t>(cw) * g.height,
                     planar.data() + static_cast<size_t>(cw + ch) * g.height, nullptr};
    int s[4] = {cw, ch, ch, 0};
    m_sws = m_api.sws_getCachedContext(m_sws, width, height, static_cast<AVPixelFormat>(pixFmt), cw, g.height,
                                       AV_PIX_FMT_YUV422P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (m_sws && m_api.sws_scale(m_sws, planes, strides, 0, height, p, s) > 0) {
      for (int row = 0; row < g.height; ++row) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstStride;
        const uint8_t* y = p[0] + static_cast<ptrdiff_t>(row) * cw;
        const uint8_t* u = p[1] + static_cast<ptrdiff_t>(row) * ch;
        const uint8_t* v = p[2] + static_cast<ptrdiff_t>(row) * ch;
        for (int x = 0; x < g.width; x += 2, d += 4) {
          d[0] = y[x];
          d[1] = u[x / 2];
          // 16 is black in video range. With 5 columns the last pair is y[4] and 16, sharing the
          // chroma of column 4.
          d[2] = x + 1 < cw ? y[x + 1] : 16;
          d[3] = v[x / 2];
        }
      }
      converted = true;
    }
  }
  if (!converted) {
    out->Release();
    Log("a picture cannot be converted to YUY2, dropped");
    return S_OK;
  }
  // One copy, taken under the lock, serves the whole picture, so a change from another thread
  // takes effect between pictures.
  PictureControls controls = GetPictureControls();
  ApplyPictureControls(controls, dst, g.width, g.height, dstStride);
  // Blended after the controls, so these do not alter the sub-pictures. The content width keeps
  // the overlay off the added black column.
  if (m_overlay) m_overlay->Blend(tOut, dst, g.contentWidth, g.height, dstStride, width, height);

  out->SetActualDataLength(image);
  out->SetTime(&tOut, &tEnd);
  out->SetMediaTime(nullptr, nullptr);
  // Uncompressed pictures do not depend on others, so each is a sync point whatever the source
  // frame was.
  out->SetSyncPoint(TRUE);
  out->SetPreroll(FALSE);
  out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
  m_discontinuity = false;
  hr = sink.Deliver(out);
  // Gives back the reference from GetBuffer; downstream holds its own if it keeps the sample.
  out->Release();
  return hr == S_FALSE ? S_FALSE : hr;
}

}  // namespace qmdshow::ff
