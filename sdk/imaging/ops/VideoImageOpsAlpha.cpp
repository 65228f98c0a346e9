// Alpha extraction and insertion, colour keying by alpha, edge feathering and
// masked smoothing: plain scalar loops over rectangles of a picture.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "sdk/imaging/ops/BlockMath.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

// A rectangle as origin and size, made by FitRect from exclusive right and bottom edges.
struct RectSpan {
    int left;
    int top;
    int width;
    int height;
};

// The rectangle must lie inside the picture (and the pitch hold a row).
bool FitRect(int pictureWidth, int pictureHeight, int pitch, int bytesPerPixel, int left, int top, int right,
             int bottom, RectSpan& span) {
    span = {0, 0, 0, 0};
    // Limiting each value to 2^24 either way comes first because it keeps the differences and sums
    // below within int.
    if (!qm::imaging::ops::GeometrySane({pictureWidth, pictureHeight, pitch, left, top, right, bottom})) return false;
    span = {left, top, right - left, bottom - top};
    // Only negative sizes are refused. An empty rectangle such as left 10, right 10 passes, so the
    // callers' loops do nothing and they report success.
    if (left < 0 || top < 0 || span.width < 0 || span.height < 0) return false;
    if (span.width > pictureWidth || span.height > pictureHeight) return false;
    if (left + span.width > pictureWidth || top + span.height > pictureHeight) return false;
    // The picture width cannot be negative at this point, so this also refuses a negative pitch,
    // and with it bottom-up pictures.
    if (static_cast<long long>(pitch) < static_cast<long long>(bytesPerPixel) * pictureWidth) return false;
    return true;
}

// Pitch is in bytes and x in 4-byte pixels. The offset is formed in ptrdiff_t because row times
// pitch can exceed int for sizes that FitRect accepts.
inline const uint8_t* PixelAt(const uint8_t* p, int pitch, int x, int y) {
    return p + static_cast<ptrdiff_t>(y) * pitch + 4 * static_cast<ptrdiff_t>(x);
}
inline uint8_t* PixelAt(uint8_t* p, int pitch, int x, int y) {
    return p + static_cast<ptrdiff_t>(y) * pitch + 4 * static_cast<ptrdiff_t>(x);
}

}  // namespace

namespace {

// The alpha bytes of a rectangle of a 32-bit picture, one plane value each.
template <typename T>
int ExtractAlphaPlane(const uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right,
                      int bottom, T* pPlane) {
    RectSpan s;
    if (pPicture == nullptr || pPlane == nullptr || !FitRect(width, height, pitch, 4, left, top, right, bottom, s))
        return 0;
    // The plane is packed to the rectangle, not to the picture: for a rectangle 100 wide, its
    // pixel (5, 2) lands at index 205.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            pPlane[static_cast<ptrdiff_t>(y) * s.width + x] = PixelAt(pPicture, pitch, s.left + x, s.top + y)[3];
    return 1;
}

}  // namespace

int CVideoImageOps::ExtractAlpha16(const uint8_t* pPicture, int width, int height, int pitch, int left, int top,
                                   int right, int bottom, uint16_t* pPlane) {
    return ExtractAlphaPlane(pPicture, width, height, pitch, left, top, right, bottom, pPlane);
}

// The plane's element type selects the template instance, so here the alpha byte is widened to 32
// bits with the upper three bytes 0.
int CVideoImageOps::ExtractAlpha32(const uint8_t* pPicture, int width, int height, int pitch, int left, int top,
                                   int right, int bottom, uint32_t* pPlane) {
    return ExtractAlphaPlane(pPicture, width, height, pitch, left, top, right, bottom, pPlane);
}

int CVideoImageOps::ExtractAlphaAsLuma422(const uint8_t* pPicture, int width, int height, int pitch, int left,
                                          int top, int right, int bottom, uint8_t* pRows) {
    RectSpan s;
    if (pPicture == nullptr || pRows == nullptr || !FitRect(width, height, pitch, 4, left, top, right, bottom, s))
        return 0;
    for (int y = 0; y < s.height; ++y) {
        // Output rows are packed at 2 bytes per rectangle pixel. Only the even bytes are written
        // below, so the chroma bytes keep what the caller put there.
        uint8_t* out = pRows + static_cast<ptrdiff_t>(y) * 2 * s.width;
        for (int x = 0; x < s.width; ++x) {
            const float alpha = PixelAt(pPicture, pitch, s.left + x, s.top + y)[3];
            // Maps alpha 0..255 to the luma range 16..235, truncating: 0 gives 16, 128 gives 125
            // (from 125.952) and 255 gives 235 (from 235.045).
            float v = alpha * 0.859f + 16.0f;
            if ((static_cast<int>(v) & 0xFF) > 235) v = 235.0f;
            out[2 * x] = static_cast<uint8_t>(static_cast<int>(v));
        }
    }
    return 1;
}

int CVideoImageOps::ExtractAlphaOffset16(const uint8_t* pPicture, int width, int height, int pitch, int left,
                                         int top, int right, int bottom, uint16_t* pPlane) {
    RectSpan s;
    if (pPicture == nullptr || pPlane == nullptr || !FitRect(width, height, pitch, 4, left, top, right, bottom, s))
        return 0;
    // Unlike ExtractAlpha16, the plane here has the picture's full width and the rectangle keeps
    // its position in it; values outside the rectangle stay as they were. Alpha 0x40 is stored as
    // 0x8040, with the alpha still in the low byte.
    for (int y = s.top; y < s.top + s.height; ++y)
        for (int x = s.left; x < s.left + s.width; ++x)
            pPlane[static_cast<ptrdiff_t>(y) * width + x] =
                static_cast<uint16_t>(PixelAt(pPicture, pitch, x, y)[3] + 0x8000);
    return 1;
}

int CVideoImageOps::InsertAlpha16(const uint16_t* pPlane, int width, int height, int pitch, int left, int top,
                                  int right, int bottom, uint8_t* pTarget) {
    // The pitch and the 2 bytes per pixel checked here describe the plane. The target is a 32-bit
    // picture with gapless rows of 4 * width bytes, and the rectangle has the same position in
    // both.
    RectSpan s;
    if (pPlane == nullptr || pTarget == nullptr || !FitRect(width, height, pitch, 2, left, top, right, bottom, s))
        return 0;
    const uint8_t* plane = reinterpret_cast<const uint8_t*>(pPlane);
    for (int y = s.top; y < s.top + s.height; ++y) {
        for (int x = s.left; x < s.left + s.width; ++x) {
            uint16_t value;
            // The pitch is in bytes and may be odd, so a value can be misaligned; memcpy reads it
            // without needing alignment.
            std::memcpy(&value, plane + static_cast<ptrdiff_t>(y) * pitch + 2 * static_cast<ptrdiff_t>(x), 2);
            // Dropping the high byte lets planes from ExtractAlphaOffset16 be used directly:
            // 0x8040 sets alpha 0x40. The colour bytes are not touched.
            pTarget[(static_cast<ptrdiff_t>(y) * width + x) * 4 + 3] = static_cast<uint8_t>(value & 0xFF);
        }
    }
    return 1;
}

int CVideoImageOps::SetAlpha32(uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right,
                               int bottom, uint8_t alpha) {
    RectSpan s;
    if (pPicture == nullptr || !FitRect(width, height, pitch, 4, left, top, right, bottom, s)) return 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) PixelAt(pPicture, pitch, s.left + x, s.top + y)[3] = alpha;
    return 1;
}

int CVideoImageOps::SetColour32(uint8_t* pPicture, int width, int height, int pitch, int left, int top, int right,
                                int bottom, uint8_t blue, uint8_t green, uint8_t red) {
    RectSpan s;
    if (pPicture == nullptr || !FitRect(width, height, pitch, 4, left, top, right, bottom, s)) return 0;
    // Byte 3 is left out on purpose of the layout B, G, R, A: the pixels take the new colour and
    // keep their alpha.
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            uint8_t* p = PixelAt(pPicture, pitch, s.left + x, s.top + y);
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
    return 1;
}

int CVideoImageOps::GreyPixelsByAlphaRange(uint8_t* pPicture, int width, int height, int pitch, int left, int top,
                                           int right, int bottom, int upper, int lower) {
    RectSpan s;
    if (pPicture == nullptr || !FitRect(width, height, pitch, 4, left, top, right, bottom, s)) return 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            uint8_t* p = PixelAt(pPicture, pitch, s.left + x, s.top + y);
            // Both bounds are exclusive: lower 100 and upper 200 select alpha 101 to 199. The
            // selected pixels take their green value as the grey level and keep their alpha.
            if (p[3] > lower && p[3] < upper) {
                p[0] = p[1];
                p[2] = p[1];
            }
        }
    }
    return 1;
}

int CVideoImageOps::FeatherAlphaEdges32(uint8_t* pPicture, int width, int lines) {
    // Below 3 x 3 there is no pixel with eight neighbours, so nothing is changed. Checking 4 *
    // width rather than width keeps the pitch computed next within int. Rows are taken as gapless.
    if (pPicture == nullptr || width < 3 || lines < 3 || !qm::imaging::ops::GeometrySane({4LL * width, lines}))
        return 1;
    const int pitch = 4 * width;
    const size_t rowSize = static_cast<size_t>(pitch);
    // Two alternating row buffers; a row's results go back into the picture
    // once the next row has been computed, so every pixel is computed from
    // the picture as it was before the call.
    uint8_t* buffers[2] = {new (std::nothrow) uint8_t[rowSize], new (std::nothrow) uint8_t[rowSize]};
    // One buffer may have been allocated when the other failed; delete[] of a null pointer does
    // nothing, so both can be released.
    if (buffers[0] == nullptr || buffers[1] == nullptr) {
        delete[] buffers[0];
        delete[] buffers[1];
        return 1;
    }
    // The first and last pixel of a row are never computed and their buffer bytes are
    // uninitialised, so only columns 1 to width - 2 are copied.
    auto writeBack = [&](int row, const uint8_t* buffer) {
        std::memcpy(PixelAt(pPicture, pitch, 1, row), buffer + 4, 4 * static_cast<size_t>(width - 2));
    };

    for (int y = 1; y <= lines - 2; ++y) {
        // Row 3 fills buffer 1 while row 2 still waits in buffer 0. Row 2 may go into the picture
        // only after row 3 is done, because row 3 reads it as its upper neighbour.
        uint8_t* out = buffers[y % 2];
        for (int x = 1; x <= width - 2; ++x) {
            const uint8_t* own = PixelAt(pPicture, pitch, x, y);
            int sum[3] = {0, 0, 0};
            int alphaSum = 0;
            int opaque = 0;
            int clear = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const uint8_t* n = PixelAt(pPicture, pitch, x + dx, y + dy);
                    // Any non-zero alpha counts as opaque here. Colours of fully transparent
                    // neighbours are left out of the sums, and opaque + clear is 8 for each pixel.
                    if (n[3] != 0) {
                        sum[0] += n[0];
                        sum[1] += n[1];
                        sum[2] += n[2];
                        alphaSum += n[3];
                        ++opaque;
                    } else {
                        ++clear;
                    }
                }
            }
            uint8_t* o = out + 4 * x;
            if (own[3] != 0) {
                // Each clear neighbour is replaced by the pixel's own colour, so colour does not
                // darken towards an edge while alpha falls. With own and five neighbours at colour
                // 200, alpha 255, and three clear, colour is (200 + 1000 + 600) / 9 = 200 and
                // alpha 1530 / 9 = 170.
                for (int i = 0; i < 3; ++i) o[i] = static_cast<uint8_t>((own[i] + sum[i] + clear * own[i]) / 9);
                o[3] = static_cast<uint8_t>((own[3] + alphaSum) / 9);
            } else if (opaque > 0 && alphaSum > 100) {
                // A transparent pixel beside enough alpha becomes part of the soft edge. Its own
                // colour is in the sum but not in the divisor, hence the limit: own 90 and one
                // neighbour of 200 give 290, stored as 255.
                for (int i = 0; i < 3; ++i) o[i] = static_cast<uint8_t>(std::min((own[i] + sum[i]) / opaque, 255));
                // Three neighbours of alpha 255 give 76; eight give 204, so the result fits a
                // byte.
                o[3] = static_cast<uint8_t>(alphaSum / 10);
            } else {
                std::memset(o, 0, 4);
            }
        }
        if (y > 1) writeBack(y - 1, buffers[(y - 1) % 2]);
    }
    // The loop writes each row one step late, so the last inner row is still pending here. With 3
    // lines this is the only write.
    writeBack(lines - 2, buffers[(lines - 2) % 2]);
    delete[] buffers[0];
    delete[] buffers[1];
    return 1;
}

int CVideoImageOps::SmoothByMask422(uint8_t* pPicture, const uint16_t* pMask, int width, int lines, int upper,
                                    int lower) {
    if (pPicture == nullptr || pMask == nullptr) return 0;
    if (!qm::imaging::ops::GeometrySane({2LL * width, lines})) return 0;
    // A picture without a pixel that has its full neighbourhood is left unchanged and counts as
    // success.
    if (width < 5 || lines < 3) return 1;
    // The picture's pitch is 2 x width bytes and the mask holds one value per
    // pixel with the same layout. Every result is computed from the picture
    // as it was before the call.
    const ptrdiff_t pitch = 2 * static_cast<ptrdiff_t>(width);
    std::vector<uint8_t> original;
    // The copy is made before the first write, so a failed allocation returns 0 with the picture
    // intact.
    try {
        original.assign(pPicture, pPicture + pitch * lines);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const uint8_t* src = original.data();
    for (int y = 1; y <= lines - 2; ++y) {
        // Two columns are skipped on each side because chroma is read 4 bytes away: at x = width -
        // 3 the farthest byte read is 2 * width - 1, the last of the row.
        for (int x = 2; x <= width - 3; ++x) {
            // The whole 16-bit value is compared, not just its low byte, so 0x8040 counts as
            // 32832. Both bounds are exclusive, and pixels outside them keep their bytes.
            const int m = pMask[static_cast<ptrdiff_t>(y) * width + x];
            if (!(m > lower && m < upper)) continue;
            const ptrdiff_t o = y * pitch + 2 * x;
            // Luma: the pixel and its four neighbours.
            const int luma = src[o] + src[o - 2] + src[o + 2] + src[o - pitch] + src[o + pitch];
            pPicture[o] = static_cast<uint8_t>(luma / 5);
            // Chroma of the pixel's word (Cb for even, Cr for odd pixels):
            // the same sample of the pairs left and right and of the rows
            // above and below.
            const ptrdiff_t c = o + 1;
            // Neighbours are 4 bytes away because Cb and Cr alternate every 2 bytes: for x = 2 the
            // Cb at byte 5 is averaged with those at bytes 1 and 9, while a distance of 2 would
            // mix in Cr.
            const int chroma = src[c] + src[c - 4] + src[c + 4] + src[c - pitch] + src[c + pitch];
            pPicture[c] = static_cast<uint8_t>(chroma / 5);
        }
    }
    return 1;
}
