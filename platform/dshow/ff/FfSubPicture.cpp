// The DVD sub-picture overlay: dvdsub decoding, held display windows, YUY2 blending.
#include "platform/dshow/ff/FfSubPicture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qmdshow::ff {
namespace {

// At most this many units are held; the oldest go first.
constexpr size_t kMaxUnits = 32;
// A unit larger than this is no DVD sub-picture (the unit size is 16 bits).
constexpr size_t kMaxPacket = 65536;

// Decodes DVD sub-picture packets into rectangles of per-pixel YUV and alpha, and mixes them into
// YUY2 pictures. Receive passes a packet to DecodeLocked and files the resulting unit in m_units
// by start time; Blend drops units that have ended and draws those whose window holds the
// picture's time. The public methods take m_mutex, and the helpers ending in Locked expect it
// held. Open has to come before Receive, since packets are dropped while the codec is closed. Each
// unit keeps its packet so that SetPalette can decode it again.
uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// BT.601, studio range.
void YuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  // Y 16 with U and V at 128 gives black; Y 235 gives 1.164 * 219 = 254.9, which Clamp8 rounds to
  // 255.
  const double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
  *r = Clamp8(c + 1.596 * e);
  *g = Clamp8(c - 0.391 * d - 0.813 * e);
  *b = Clamp8(c + 2.018 * d);
}
// The inverse of YuvToRgb: white gives 16 + 219 = 235. The chroma factors of each row sum to zero,
// so greys land on exactly 128.
void RgbToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = Clamp8(16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0);
  *u = Clamp8(128.0 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0);
  *v = Clamp8(128.0 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0);
}

uint8_t Mix(uint8_t under, uint8_t over, unsigned alpha) {
  // The 127 rounds to nearest, and the ends are exact: alpha 0 returns under, alpha 255 returns
  // over. Under 16, over 235, alpha 128 gives (30080 + 2032 + 127) / 255 = 126.
  return static_cast<uint8_t>((over * alpha + under * (255u - alpha) + 127u) / 255u);
}

}  // namespace

SubPictureOverlay::SubPictureOverlay(const FfApi& api, std::wstring owner) : m_api(api), m_owner(std::move(owner)) {}

SubPictureOverlay::~SubPictureOverlay() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseLocked();
  // The packet shell survives Close and palette changes, so it is freed only here.
  if (m_packet) m_api.av_packet_free(&m_packet);
}

void SubPictureOverlay::Log(const std::string& text) const {
  std::string line;
  for (wchar_t c : m_owner) line += c < 0x80 ? static_cast<char>(c) : '?';
  line += ": " + text + "\n";
  OutputDebugString(line.c_str());
}

HRESULT SubPictureOverlay::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseLocked();
  m_units.clear();
  // Units that arrive before the first stamped sample count from time 0.
  m_lastTime = 0;
  return OpenLocked();
}

void SubPictureOverlay::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseLocked();
  m_units.clear();
}

// The caller holds the mutex and has closed the previous context, because m_ctx is overwritten
// here.
HRESULT SubPictureOverlay::OpenLocked() {
  if (!m_packet) m_packet = m_api.av_packet_alloc();
  const AVCodec* codec = m_api.avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (!codec || !m_packet) {
    Log("no DVD sub-picture decoder; the sub-picture input is refused");
    return E_FAIL;
  }
  m_ctx = m_api.avcodec_alloc_context3(codec);
  if (!m_ctx) return E_OUTOFMEMORY;
  // The palette is a codec option, so it has to be set between allocating the context and opening
  // it. That is why SetPalette reopens the codec.
  if (m_havePalette) {
    // The codec takes the palette as 16 RGB values in hex.
    std::string text;
    for (const AM_DVD_YUV& e : m_palette.sppal) {
      uint8_t r, g, b;
      YuvToRgb(e.Y, e.U, e.V, &r, &g, &b);
      char entry[8];
      // Six hex digits and the terminator fit the 8 bytes; Y 235, U 128, V 128 becomes "ffffff".
      std::snprintf(entry, sizeof entry, "%02x%02x%02x", r, g, b);
      if (!text.empty()) text += ',';
      text += entry;
    }
    // A refused palette is only logged: the codec still opens, with its own colours.
    if (m_api.av_opt_set(m_ctx->priv_data, "palette", text.c_str(), 0) < 0) Log("the codec refuses the palette");
  }
  int r = m_api.avcodec_open2(m_ctx, codec, nullptr);
  if (r < 0) {
    m_api.avcodec_free_context(&m_ctx);
    Log("the DVD sub-picture decoder cannot be opened");
    return E_FAIL;
  }
  m_open = true;
  return S_OK;
}

void SubPictureOverlay::CloseLocked() {
  if (m_ctx) m_api.avcodec_free_context(&m_ctx);
  m_open = false;
}

HRESULT SubPictureOverlay::SetPalette(const AM_PROPERTY_SPPAL& palette) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_palette = palette;
  m_havePalette = true;
  if (!m_open) return S_OK;  // taken at the next open
  CloseLocked();
  HRESULT hr = OpenLocked();
  if (FAILED(hr)) {
    // The codec is closed at this point, so the old units could not be recoloured.
    m_units.clear();
    return hr;
  }
  // The held units again, in the new colours.
  std::vector<Unit> held = std::move(m_units);
  m_units.clear();
  // Times are derived again from the same packet and pts, so the start order holds. A unit that no
  // longer decodes is left out.
  for (Unit& old : held) {
    Unit unit;
    if (DecodeLocked(old.packet, old.pts, &unit)) {
      unit.end = old.end;  // an end set by a later unit stays
      m_units.push_back(std::move(unit));
    }
  }
  return S_OK;
}

bool SubPictureOverlay::GetPalette(AM_PROPERTY_SPPAL* palette) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_havePalette) return false;
  *palette = m_palette;
  return true;
}

// Needs the mutex held. Fills *unit only when the decoder reports a finished sub-picture; a closed
// codec, an empty packet, an error and an incomplete unit all return false.
bool SubPictureOverlay::DecodeLocked(const std::vector<uint8_t>& packet, REFERENCE_TIME pts, Unit* unit) {
  if (!m_open || packet.empty()) return false;
  // The payload is copied into a packet from av_new_packet because the decoder may read past the
  // end of the data, and that call adds the padding.
  if (m_api.av_new_packet(m_packet, static_cast<int>(packet.size())) < 0) return false;
  std::memcpy(m_packet->data, packet.data(), packet.size());
  AVSubtitle sub{};
  int got = 0;
  int r = m_api.avcodec_decode_subtitle2(m_ctx, &sub, &got, m_packet);
  // Releases the payload before any of the returns below, and keeps the shell for the next call.
  m_api.av_packet_unref(m_packet);
  if (r < 0) {
    Log("a sub-picture unit cannot be decoded, dropped");
    return false;
  }
  if (!got) return false;  // a part of a unit: the rest comes next
  unit->packet = packet;
  unit->pts = pts;
  // The decoder's display times are milliseconds after pts and REFERENCE_TIME counts 100 ns: pts
  // 10000000 with a start of 500 gives 15000000, which is 1.5 s.
  unit->start = pts + static_cast<REFERENCE_TIME>(sub.start_display_time) * 10000;
  // An end that is unset or not after the start counts as open; Receive closes it when a later
  // unit arrives.
  unit->end = (sub.end_display_time == UINT32_MAX || sub.end_display_time <= sub.start_display_time)
                  ? MAX_TIME
                  : pts + static_cast<REFERENCE_TIME>(sub.end_display_time) * 10000;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* in = sub.rects[i];
    // Rectangles without pixels, a palette or full lines are skipped. The 4096 limit also bounds
    // the size of the four planes allocated below.
    if (!in || in->type != SUBTITLE_BITMAP || in->w <= 0 || in->h <= 0 || in->w > 4096 || in->h > 4096 ||
        !in->data[0] || !in->data[1] || in->linesize[0] < in->w)
      continue;
    const uint32_t* colours = reinterpret_cast<const uint32_t*>(in->data[1]);
    uint8_t py[256], pu[256], pv[256], pa[256];
    const int n = std::clamp(in->nb_colors, 0, 256);
    // All 256 entries are filled, so any pixel byte is a valid index. Those past nb_colors get
    // alpha 0 and stay invisible.
    for (int c = 0; c < 256; ++c) {
      uint32_t argb = c < n ? colours[c] : 0;
      RgbToYuv(static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb), &py[c],
               &pu[c], &pv[c]);
      pa[c] = static_cast<uint8_t>(argb >> 24);
    }
    Rect rect;
    rect.x = in->x;
    rect.y = in->y;
    rect.w = in->w;
    rect.h = in->h;
    const size_t count = static_cast<size_t>(in->w) * in->h;
    rect.y8.resize(count);
    rect.u8.resize(count);
    rect.v8.resize(count);
    rect.a8.resize(count);
    for (int row = 0; row < in->h; ++row) {
      // Source lines may be padded, so they advance by linesize; the planes of Rect are packed at
      // w pixels a row.
      const uint8_t* src = in->data[0] + static_cast<ptrdiff_t>(row) * in->linesize[0];
      for (int col = 0; col < in->w; ++col) {
        const size_t at = static_cast<size_t>(row) * in->w + col;
        const uint8_t c = src[col];
        rect.y8[at] = py[c];
        rect.u8[at] = pu[c];
        rect.v8[at] = pv[c];
        rect.a8[at] = pa[c];
      }
    }
    unit->rects.push_back(std::move(rect));
  }
  // The pixels are copied by now. A unit left with no rectangle still counts as decoded, so in
  // Receive it can end the one before it.
  m_api.avsubtitle_free(&sub);
  return true;
}

HRESULT SubPictureOverlay::Receive(const uint8_t* data, size_t size, REFERENCE_TIME start, bool hasTime) {
  if (!data || size == 0) return S_OK;
  // Bad samples are dropped with S_OK, so that the upstream filter goes on delivering.
  if (size > kMaxPacket) {
    Log("a sub-picture sample of more than 64 KB, dropped");
    return S_OK;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (hasTime) m_lastTime = start;
  Unit unit;
  if (!DecodeLocked(std::vector<uint8_t>(data, data + size), m_lastTime, &unit)) return S_OK;
  // A unit shown until the next one ends where this one begins; the units stay in start order.
  for (Unit& held : m_units)
    if (held.end == MAX_TIME && held.start <= unit.start) held.end = unit.start;
  // Equal starts keep arrival order, as upper_bound places the new unit after them.
  auto at = std::upper_bound(m_units.begin(), m_units.end(), unit.start,
                             [](REFERENCE_TIME t, const Unit& u) { return t < u.start; });
  m_units.insert(at, std::move(unit));
  // One insert adds one unit, so one erase is enough to restore the limit.
  if (m_units.size() > kMaxUnits) m_units.erase(m_units.begin());
  return S_OK;
}

void SubPictureOverlay::Flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_units.clear();
  // Resets the decoder too, so that a partial unit from before the flush is not joined to data
  // after it.
  if (m_ctx) m_api.avcodec_flush_buffers(m_ctx);
}

size_t SubPictureOverlay::HeldCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_units.size();
}

void SubPictureOverlay::Blend(REFERENCE_TIME t, uint8_t* yuy2, int width, int height, int stride, int sourceWidth,
                              int sourceHeight) {
  // A picture under 2 pixels wide holds no YUY2 pair, and the source sizes are divisors below.
  if (!yuy2 || width < 2 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Units that ended are let go (the pictures come in time order within a segment).
  m_units.erase(std::remove_if(m_units.begin(), m_units.end(), [t](const Unit& u) { return u.end <= t; }),
                m_units.end());
  for (const Unit& unit : m_units) {
    // The window includes its start but not its end, so when one unit ends where the next begins
    // only the later one shows.
    if (unit.start > t || t >= unit.end) continue;
    for (const Rect& r : unit.rects) {
      // The rectangle in output pixels; each output pixel takes the nearest source pixel.
      const int x0 = static_cast<int>(int64_t{r.x} * width / sourceWidth);
      // x1 and y1 are exclusive. With a 720 wide source on a 360 wide picture, x 100 and w 50
      // cover output columns 50 to 74.
      const int x1 = static_cast<int>(int64_t{r.x + r.w} * width / sourceWidth);
      const int y0 = static_cast<int>(int64_t{r.y} * height / sourceHeight);
      const int y1 = static_cast<int>(int64_t{r.y + r.h} * height / sourceHeight);
      for (int oy = std::max(0, y0); oy < std::min(height, y1); ++oy) {
        const int sy = static_cast<int>(int64_t{oy} * sourceHeight / height) - r.y;
        // Both divisions round down, so an edge row can miss the rectangle: 480 source lines on
        // 240 with r.y 101 give y0 50, and row 50 maps to 100 - 101 = -1.
        if (sy < 0 || sy >= r.h) continue;
        uint8_t* line = yuy2 + static_cast<ptrdiff_t>(oy) * stride;
        // Whole YUY2 pairs: both lumas on their own, the shared chroma with the pair's mean.
        for (int ox = std::max(0, x0) & ~1; ox < std::min(width & ~1, x1); ox += 2) {
          unsigned alpha[2] = {0, 0};
          unsigned u = 0, v = 0, weight = 0;
          for (int k = 0; k < 2; ++k) {
            const int sx = static_cast<int>(int64_t{ox + k} * sourceWidth / width) - r.x;
            // The pair starts on an even column, so one of its pixels can lie outside the
            // rectangle; its alpha stays 0.
            if (ox + k < x0 || ox + k >= x1 || sx < 0 || sx >= r.w) continue;
            const size_t at = static_cast<size_t>(sy) * r.w + sx;
            alpha[k] = r.a8[at];
            // A pair is stored as Y0 U Y1 V, so the lumas are at offsets 0 and 2 and the chroma at
            // 1 and 3.
            if (alpha[k]) line[ox * 2 + k * 2] = Mix(line[ox * 2 + k * 2], r.y8[at], alpha[k]);
            // Chroma is weighted by alpha, so the colour of a transparent pixel does not bleed
            // into the pair.
            u += r.u8[at] * alpha[k];
            v += r.v8[at] * alpha[k];
            weight += alpha[k];
          }
          // Nothing visible in this pair, and weight is the divisor below.
          if (weight == 0) continue;
          // With one opaque and one clear pixel this is (255 + 0 + 1) / 2 = 128, so the shared
          // chroma moves about half way.
          const unsigned pairAlpha = (alpha[0] + alpha[1] + 1) / 2;
          line[ox * 2 + 1] = Mix(line[ox * 2 + 1], static_cast<uint8_t>((u + weight / 2) / weight), pairAlpha);
          line[ox * 2 + 3] = Mix(line[ox * 2 + 3], static_cast<uint8_t>((v + weight / 2) / weight), pairAlpha);
        }
      }
    }
  }
}

}  // namespace qmdshow::ff
