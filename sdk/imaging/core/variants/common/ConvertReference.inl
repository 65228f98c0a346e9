// 4:2:2 <-> BGRA with the 32-bit reference arithmetic (BT.601, studio range).
// Included by every variant's conversion unit, which gets its own copy.

#include <cstddef>
#include <cstdint>

namespace {

inline uint8_t ClampByte(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One pixel of luma y with the chroma cb, cr of its pair.
inline void ReferenceYuvPixelToBgra(int y, int cb, int cr, uint8_t alpha, uint8_t* out)
{
    out[0] = ClampByte((76284 * y + 132186 * cb - 18140365) >> 16);
    out[1] = ClampByte((76284 * y - 53281 * cr - 25690 * cb + 8887730) >> 16);
    out[2] = ClampByte((76284 * y + 104595 * cr - 14608761) >> 16);
    out[3] = alpha;
}

inline uint8_t ReferenceLuma(int b, int g, int r)
{
    return static_cast<uint8_t>((6423 * b + 33030 * g + 16843 * r + 1081344) >> 16);
}

inline uint8_t ReferenceCbOfPair(int bs, int gs, int rs)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(28770 * bs - 19071 * gs - 9699 * rs - 0xFFC000) >> 17);
}

inline uint8_t ReferenceCrOfPair(int bs, int gs, int rs)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(28770 * rs - 24117 * gs - 4653 * bs - 0xFFC000) >> 17);
}

inline uint8_t ReferenceCbOfSingle(int b, int g, int r)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(28770 * b - 19071 * g - 9699 * r - 0x7FE000) >> 16);
}

// Pairs [firstPair, pairs) of one row, then the odd last pixel when `odd`.
inline void ReferenceYuvRowToBgra(const uint8_t* s, uint8_t* d, int firstPair, int pairs, bool odd, uint8_t alpha)
{
    for (int p = firstPair; p < pairs; ++p) {
        const uint8_t* g = s + 4 * p;
        ReferenceYuvPixelToBgra(g[0], g[1], g[3], alpha, d + 8 * p);
        ReferenceYuvPixelToBgra(g[2], g[1], g[3], alpha, d + 8 * p + 4);
    }
    if (odd) {
        const uint8_t* g = s + 4 * pairs;
        ReferenceYuvPixelToBgra(g[0], g[1], g[-1], alpha, d + 8 * pairs);
    }
}

inline void ReferenceBgraRowToYuv(const uint8_t* s, uint8_t* d, int firstPair, int pairs, bool odd)
{
    for (int p = firstPair; p < pairs; ++p) {
        const uint8_t* a = s + 8 * p;
        const uint8_t* b = a + 4;
        const int bs = a[0] + b[0], gs = a[1] + b[1], rs = a[2] + b[2];
        uint8_t* o = d + 4 * p;
        o[0] = ReferenceLuma(a[0], a[1], a[2]);
        o[1] = ReferenceCbOfPair(bs, gs, rs);
        o[2] = ReferenceLuma(b[0], b[1], b[2]);
        o[3] = ReferenceCrOfPair(bs, gs, rs);
    }
    if (odd) {
        const uint8_t* a = s + 8 * pairs;
        uint8_t* o = d + 4 * pairs;
        o[0] = ReferenceLuma(a[0], a[1], a[2]);
        o[1] = ReferenceCbOfSingle(a[0], a[1], a[2]);
    }
}

[[maybe_unused]] void Yuv422ToBgraRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                      uint8_t alpha)
{
    for (int r = 0; r < height; ++r) {
        ReferenceYuvRowToBgra(src + static_cast<ptrdiff_t>(r) * srcStep, dst + static_cast<ptrdiff_t>(r) * dstStep,
                              0, width / 2, (width & 1) != 0, alpha);
    }
}

[[maybe_unused]] void BgraToYuv422Rows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height)
{
    for (int r = 0; r < height; ++r) {
        ReferenceBgraRowToYuv(src + static_cast<ptrdiff_t>(r) * srcStep, dst + static_cast<ptrdiff_t>(r) * dstStep,
                              0, width / 2, (width & 1) != 0);
    }
}

inline int CheckConvertArguments(const void* src, const void* dst, int width, int height)
{
    if (src == nullptr || dst == nullptr) {
        return kImgNullPointer;
    }
    if (width < 2 || height < 1) {
        return kImgBadSize;
    }
    return kImgOk;
}

}  // namespace
