// Rectangle copies, compositions, vertical flip, deinterlace, row
// interleave, changed-block copy, mosaic and safe margins.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sdk/imaging/ops/BlockMath.h"
#include "sdk/imaging/ops/VideoImageOps.h"

namespace {

using namespace qm::imaging::ops;

// Rounds towards minus infinity, so -1 becomes -2 and a negative position stays negative for the
// range checks that follow.
inline int MakeEven(int v) { return (v % 2 != 0) ? v - 1 : v; }

// The row number is widened before the multiplication, so large offsets do not overflow int, and a
// negative row or pitch steps backwards.
inline uint8_t* RowPtr(uint8_t* base, int row, int pitch) { return base + static_cast<ptrdiff_t>(row) * pitch; }
inline const uint8_t* RowPtr(const uint8_t* base, int row, int pitch) {
    return base + static_cast<ptrdiff_t>(row) * pitch;
}

// Plain row copy of a rectangle already checked against both pictures.
void CopyRectRows(const uint8_t* src, int srcPitch, int left, int top, uint8_t* dst, int dstPitch, int dstX, int dstY,
                  int width, int height) {
    // Two bytes per pixel, while pitches and row offsets are already in bytes.
    const uint8_t* s = RowPtr(src, top, srcPitch) + 2 * static_cast<ptrdiff_t>(left);
    uint8_t* d = RowPtr(dst, dstY, dstPitch) + 2 * static_cast<ptrdiff_t>(dstX);
    // memcpy requires that the rows do not overlap. Bytes to the right of the rectangle are left
    // alone.
    for (int r = 0; r < height; ++r, s += srcPitch, d += dstPitch) std::memcpy(d, s, 2 * static_cast<size_t>(width));
}

// Checks one source of ComposeTwoRects32 / ComposeTwoRects422. Besides the
// rectangle fitting its source, the destination point plus the rectangle
// must lie inside the destination.
bool ComposeSourceFits(const ComposeSource& s, int bytesPerPixel, int destWidth, int destHeight, int destPitch,
                       int& width, int& height) {
    // Set first, so a refusal by the first two checks leaves both outputs at 0.
    width = 0;
    height = 0;
    if (s.pPicture == nullptr) return false;
    if (!GeometrySane({s.nWidth, s.nHeight, s.nPitch, s.nLeft, s.nTop, s.nRight, s.nBottom, s.nDestX, s.nDestY,
                       destWidth, destHeight, destPitch}))
        return false;
    // Right and bottom are exclusive: left 10 and right 20 make a width of 10. An empty rectangle
    // is accepted.
    width = s.nRight - s.nLeft;
    height = s.nBottom - s.nTop;
    if (width < 0 || height < 0 || s.nLeft < 0 || s.nTop < 0 || s.nDestX < 0 || s.nDestY < 0) return false;
    if (width > s.nWidth || height > s.nHeight || s.nLeft + width > s.nWidth || s.nTop + height > s.nHeight)
        return false;
    if (static_cast<long long>(s.nPitch) < static_cast<long long>(bytesPerPixel) * s.nWidth) return false;
    if (static_cast<long long>(destPitch) < static_cast<long long>(bytesPerPixel) * destWidth) return false;
    // Summed in 64 bits, so a large destination position cannot wrap around and appear to fit.
    if (static_cast<long long>(s.nDestX) + width > destWidth || static_cast<long long>(s.nDestY) + height > destHeight)
        return false;
    return true;
}

}  // namespace

// Takes one of three routes after adjusting the rectangle: a plain row copy without an alpha
// plane, a direct blend if left edge, destination x and width are multiples of 8, or a blend
// through the scratch buffers for other positions. Scratch memory is needed only for the last
// route.
int CVideoImageOps::CopyRect422(RectCopyArgs a) {
    if (a.pSource == nullptr || a.pDest == nullptr) return 0;
    if (a.pAlpha != nullptr && a.nDestPitch % 16 != 0) return 0;
    if (!GeometrySane({a.nSourceWidth, a.nSourceHeight, a.nSourcePitch, a.nSourceLeft, a.nSourceTop, a.nSourceRight,
                       a.nSourceBottom, a.nDestPitch, a.nDestWidth, a.nDestHeight, a.nDestX, a.nDestY}))
        return 0;

    int left = a.nSourceLeft;
    int top = a.nSourceTop;
    int width = a.nSourceRight - a.nSourceLeft;
    int height = a.nSourceBottom - a.nSourceTop;
    // An odd top moves down one line and drops that line from the height: top 5 and bottom 15
    // become top 6 and height 9. An odd left edge instead moves one pixel to the left, and the
    // width is worked out beforehand, so the right end can shift too.
    if (top % 2 != 0) {
        top += 1;
        height -= 1;
    }
    if (left % 2 != 0) left -= 1;
    // This moves only the top; the bounds checks below still judge the resulting rectangle.
    if (top >= a.nSourceHeight) top = a.nSourceHeight - 1;
    if (width % 2 != 0) width -= 1;
    // A rectangle with nothing left after rounding counts as success, and is accepted before its
    // position is checked.
    if (width < 2 || height < 1) return 1;

    // The destination is rounded down in both directions, so an odd position lands one pixel left
    // or one line up.
    const int destX = MakeEven(a.nDestX);
    const int destY = MakeEven(a.nDestY);
    if (left < 0 || top < 0 || destX < 0 || destY < 0) return 0;
    if (width > a.nSourceWidth || height > a.nSourceHeight || width > a.nDestWidth || height > a.nDestHeight) return 0;
    if (left + width > a.nSourceWidth || top + height > a.nSourceHeight || destX + width > a.nDestWidth ||
        destY + height > a.nDestHeight)
        return 0;
    if (static_cast<long long>(a.nSourcePitch) < 2LL * a.nSourceWidth ||
        static_cast<long long>(a.nDestPitch) < 2LL * a.nDestWidth)
        return 0;

    if (a.pAlpha == nullptr) {
        CopyRectRows(a.pSource, a.nSourcePitch, left, top, a.pDest, a.nDestPitch, destX, destY, width, height);
        return 1;
    }

    // Multiples of 8 pixels are multiples of 16 bytes, so the rectangle consists of whole blocks
    // and the neighbouring pixels stay out of the blend.
    if (left % 8 == 0 && destX % 8 == 0 && width % 8 == 0) {
        // Blend in place: the source rectangle over the destination
        // rectangle, the alpha plane packed with width values per row.
        const uint8_t* s = RowPtr(a.pSource, top, a.nSourcePitch) + 2 * static_cast<ptrdiff_t>(left);
        uint8_t* d = RowPtr(a.pDest, destY, a.nDestPitch) + 2 * static_cast<ptrdiff_t>(destX);
        // Indexed by the adjusted rectangle: its first row uses the first alpha row even if top
        // was moved, and a width of 11 rounded to 10 reads 10 values per row.
        const uint8_t* w = reinterpret_cast<const uint8_t*>(a.pAlpha);
        const size_t rowBytes = 2 * static_cast<size_t>(width);
        for (int r = 0; r < height; ++r, s += a.nSourcePitch, d += a.nDestPitch, w += rowBytes)
            BlendRowByWords(s, d, w, d, rowBytes);
        return 1;
    }

    // Unaligned rectangle: copy it into the scratch frame at its destination
    // place, lay its alpha out like the destination in the rows of the scratch
    // plane that are blended (zero outside the rectangle) and blend those
    // destination rows over their whole width (up to the row's last pixel,
    // not into the pitch beyond it).
    if (a.pScratch == nullptr || a.pScratchAlpha == nullptr) return 0;
    // The scratch frame has the destination's pitch and positions, so it must reach at least to
    // row destY + height.
    CopyRectRows(a.pSource, a.nSourcePitch, left, top, a.pScratch, a.nDestPitch, destX, destY, width, height);
    uint8_t* plane = reinterpret_cast<uint8_t*>(a.pScratchAlpha);
    const size_t rowBytes = 2 * static_cast<size_t>(a.nDestWidth);
    for (int r = 0; r < height; ++r) {
        uint8_t* w = RowPtr(plane, destY + r, a.nDestPitch);
        // Values left in the plane by earlier use would otherwise weigh in outside the rectangle.
        std::memset(w, 0, rowBytes);
        // pAlpha counts 16-bit values and w counts bytes, hence the factor 2 on destX but not on r
        // * width.
        std::memcpy(w + 2 * static_cast<ptrdiff_t>(destX), a.pAlpha + static_cast<ptrdiff_t>(r) * width,
                    2 * static_cast<size_t>(width));
        uint8_t* d = RowPtr(a.pDest, destY + r, a.nDestPitch);
        BlendRowByWords(RowPtr(a.pScratch, destY + r, a.nDestPitch), d, w, d, rowBytes);
    }
    return 1;
}

// Copies first, then second, so the second picture covers the first where they overlap. Each
// source is checked just before its own copy: if the second is refused, the result is 0 but the
// first is already in the destination.
int CVideoImageOps::ComposeTwoRects32(ComposeArgs args) {
    if (args.pDest == nullptr) return 0;
    for (const ComposeSource* s : {&args.first, &args.second}) {
        int width = 0;
        int height = 0;
        if (!ComposeSourceFits(*s, 4, args.nDestWidth, args.nDestHeight, args.nDestPitch, width, height)) return 0;
        // The whole source picture, not just the rectangle taken from it, may be no larger than
        // the destination.
        if (s->nWidth > args.nDestWidth || s->nHeight > args.nDestHeight) return 0;
        const uint8_t* src = RowPtr(s->pPicture, s->nTop, s->nPitch) + 4 * static_cast<ptrdiff_t>(s->nLeft);
        uint8_t* dst = RowPtr(args.pDest, s->nDestY, args.nDestPitch) + 4 * static_cast<ptrdiff_t>(s->nDestX);
        for (int r = 0; r < height; ++r, src += s->nPitch, dst += args.nDestPitch)
            std::memcpy(dst, src, 4 * static_cast<size_t>(width));
    }
    return 1;
}

// The 4:2:2 counterpart of ComposeTwoRects32, with the same drawing order and the same effect of a
// late refusal, but copying in 16-byte blocks.
int CVideoImageOps::ComposeTwoRects422(ComposeArgs args) {
    if (args.pDest == nullptr) return 0;
    for (const ComposeSource* s : {&args.first, &args.second}) {
        int width = 0;
        int height = 0;
        if (!ComposeSourceFits(*s, 2, args.nDestWidth, args.nDestHeight, args.nDestPitch, width, height)) return 0;
        // The rectangle's place in the source is held against the destination size too: left 360
        // with width 360 needs a destination at least 720 wide.
        if (s->nLeft + width > args.nDestWidth || s->nTop + height > args.nDestHeight) return 0;
        // A source that misses these multiples is passed over without an error, and the function
        // can still return 1.
        if (s->nLeft % 8 != 0 || s->nPitch % 16 != 0 || args.nDestPitch % 16 != 0) continue;

        // A partial last group up to 712 pixels is copied whole when the
        // rounded-up group stays inside both pictures (up to their rows' last
        // pixels); otherwise exactly.
        const int fullBlocks = width / 8;
        // A width of 20 gives 2 full blocks and a rest of 4. With wholeTail set, pixels 16 to 23
        // are copied, so 4 pixels to the right of the rectangle are overwritten as well.
        const int rest = width % 8;
        const bool wholeTail = rest != 0 && width <= 712 && s->nLeft + fullBlocks * 8 + 8 <= s->nWidth &&
                               s->nDestX + fullBlocks * 8 + 8 <= args.nDestWidth;
        const uint8_t* src = RowPtr(s->pPicture, s->nTop, s->nPitch) + 2 * static_cast<ptrdiff_t>(s->nLeft);
        uint8_t* dst = RowPtr(args.pDest, s->nDestY, args.nDestPitch) + 2 * static_cast<ptrdiff_t>(s->nDestX);
        for (int r = 0; r < height; ++r, src += s->nPitch, dst += args.nDestPitch) {
            CopyBlocks(dst, src, static_cast<size_t>(fullBlocks));
            if (wholeTail)
                CopyBlocks(dst + 16 * fullBlocks, src + 16 * fullBlocks, 1);
            else if (rest != 0)
                std::memcpy(dst + 16 * fullBlocks, src + 16 * fullBlocks, 2 * static_cast<size_t>(rest));
        }
    }
    return 1;
}

// Reads the source from the top while writing the destination from its last line upwards. The two
// buffers must not overlap, as the lines are not exchanged but copied.
int CVideoImageOps::CopyFlipVertical422(const uint8_t* pSource, int sourcePitch, uint8_t* pDest, int destPitch,
                                        int width, int lines) {
    if (pSource == nullptr || pDest == nullptr) return 0;
    if (!GeometrySane({sourcePitch, destPitch, width, lines})) return 0;
    // The rounded pitch is the real distance between rows here: a pitch of 1450 is walked as 1440.
    const int sp = sourcePitch & ~15;
    const int dp = destPitch & ~15;
    // Only whole 16-byte blocks are copied: a width of 20 pixels makes 40 bytes, of which 32 are
    // copied.
    const int blocks = width > 0 ? 2 * width / 16 : 0;
    if (16LL * blocks > sp || 16LL * blocks > dp) return 0;
    // Has to come before the address of line lines - 1 is formed.
    if (lines <= 0) return 1;
    const uint8_t* s = pSource;
    uint8_t* d = RowPtr(pDest, lines - 1, dp);
    for (int k = 0; k < lines; ++k, s += sp, d -= dp) CopyBlocks(d, s, static_cast<size_t>(blocks));
    return 1;
}

// Smooths each inner line with its neighbours in weights of about 1/4, 1/2 and 1/4, and copies the
// first and last line. The neighbours are read from pSource, so working in place would feed
// filtered lines into the next one.
int CVideoImageOps::Deinterlace3Line(uint8_t* pDest, const uint8_t* pSource, int sourcePitch, int destPitch,
                                     int rowBytes, int lines) {
    if (sourcePitch % 16 != 0 || destPitch % 16 != 0 || rowBytes % 16 != 0) return 0;
    if (pDest == nullptr || pSource == nullptr) return 0;
    if (!GeometrySane({sourcePitch, destPitch, rowBytes, lines})) return 0;
    if (lines < 1 || rowBytes < 0 || rowBytes > sourcePitch || rowBytes > destPitch) return 0;
    const size_t blocks = static_cast<size_t>(rowBytes) / 16;
    CopyBlocks(pDest, pSource, blocks);
    for (int i = 1; i <= lines - 2; ++i) {
        const uint8_t* up = RowPtr(pSource, i - 1, sourcePitch);
        const uint8_t* cur = RowPtr(pSource, i, sourcePitch);
        const uint8_t* down = RowPtr(pSource, i + 1, sourcePitch);
        uint8_t* d = RowPtr(pDest, i, destPitch);
        for (size_t k = 0; k < blocks; ++k) {
            // With 100 above, 100 below and 200 in the middle, the outer average is 100 and the
            // result 150.
            const __m128i outer = Average(Load16(up + 16 * k), Load16(down + 16 * k));
            Store16(d + 16 * k, Average(outer, Load16(cur + 16 * k)));
        }
    }
    // A single line was already written by the copy before the loop, and with two lines the loop
    // does not run.
    if (lines >= 2) CopyBlocks(RowPtr(pDest, lines - 1, destPitch), RowPtr(pSource, lines - 1, sourcePitch), blocks);
    return 1;
}

// Takes even rows from pA and odd rows from pB.
int CVideoImageOps::InterleaveRows(uint8_t* pDest, const uint8_t* pA, const uint8_t* pB, int sourcePitch,
                                   int destPitch, int rowBytes, int lines) {
    if (pDest == nullptr || pA == nullptr || pB == nullptr) return 0;
    if (!GeometrySane({sourcePitch, destPitch, rowBytes, lines})) return 0;
    if (sourcePitch % 16 != 0 || destPitch % 16 != 0 || rowBytes % 16 != 0) return 0;
    if (rowBytes < 0 || rowBytes > sourcePitch || rowBytes > destPitch) return 0;
    const size_t blocks = static_cast<size_t>(rowBytes) / 16;
    for (int k = 0; k < lines; ++k) {
        // The same row number k is used in the source and the destination, so both inputs are
        // full-height pictures and half of each is skipped, not packed fields.
        const uint8_t* s = RowPtr((k % 2 == 0) ? pA : pB, k, sourcePitch);
        CopyBlocks(RowPtr(pDest, k, destPitch), s, blocks);
    }
    return 1;
}

// Compares the source with a reference picture group by group and copies only groups that differ,
// to the reference and to pDest. The three pictures are packed, with rowBytes as their pitch.
// Unchanged groups are not written to pDest, so it must already hold their content.
int CVideoImageOps::CopyChangedBlocks(const uint8_t* pSource, int rowBytes, int lines, uint8_t* pReference,
                                      uint8_t* pDest, int fieldType, int groupBlocks) {
    if (pSource == nullptr || pReference == nullptr || pDest == nullptr) return 0;
    if (!GeometrySane({rowBytes, lines})) return 0;
    // Rows must divide into whole groups: 1440 bytes are 90 blocks, which with groupBlocks 5 makes
    // 18 groups of 80 bytes.
    if (rowBytes % 16 != 0 || rowBytes < 0 || groupBlocks <= 0 || (rowBytes / 16) % groupBlocks != 0) return 0;
    if (lines % 2 != 0 || lines < 0) return 0;
    if (fieldType < 0 || fieldType > 2) return 0;

    int rows = lines;
    int step = 1;
    int first = 0;
    if (fieldType != 0) {
        rows = lines / 2;
        step = 2;
        first = fieldType == 2 ? 1 : 0;
    }
    const int groups = rowBytes / 16 / groupBlocks;
    const size_t groupBytes = 16 * static_cast<size_t>(groupBlocks);
    for (int i = 0; i < rows; ++i) {
        const ptrdiff_t rowOffset = static_cast<ptrdiff_t>(first + i * step) * rowBytes;
        for (int gIndex = 0; gIndex < groups; ++gIndex) {
            const ptrdiff_t o = rowOffset + static_cast<ptrdiff_t>(gIndex) * static_cast<ptrdiff_t>(groupBytes);
            bool changed = false;
            // Stops at the first differing block, since one is enough to copy the whole group.
            for (int k = 0; k < groupBlocks && !changed; ++k) {
                const __m128i eq = _mm_cmpeq_epi8(Load16(pSource + o + 16 * k), Load16(pReference + o + 16 * k));
                // A mask of 0xFFFF means that all 16 bytes are equal.
                changed = _mm_movemask_epi8(eq) != 0xFFFF;
            }
            if (!changed) continue;
            // Without this update the same group would count as changed again on the next call
            // with the same source.
            std::memcpy(pReference + o, pSource + o, groupBytes);
            std::memcpy(pDest + o, pSource + o, groupBytes);
        }
    }
    return 1;
}

// Replaces each rectangle by flat cells, taking one colour per cell from near its centre.
// Rectangles are drawn in order, so a later one samples what earlier ones drew. One that fails its
// checks ends the call with 0 and leaves the earlier ones drawn.
int CVideoImageOps::DrawMosaicRects(uint8_t* pFrame, int pitch, const MosaicRectangle* pRects, unsigned count,
                                    int frameWidth, int frameHeight) {
    if (count == 0) return 1;
    if (pFrame == nullptr || pRects == nullptr) return 0;
    if (!GeometrySane({frameWidth, frameHeight, pitch})) return 0;
    if (frameWidth <= 0 || frameHeight <= 0 || static_cast<long long>(pitch) < 2LL * frameWidth) return 0;

    constexpr int kMaxCells = 2000;
    // Holds the colours of one row of cells only and is refilled when the next cell row starts.
    uint32_t cells[kMaxCells];

    for (unsigned index = 0; index < count; ++index) {
        const MosaicRectangle& rect = pRects[index];
        // Rectangles are clipped to the frame; one that lies wholly outside
        // it is empty.
        long long left = rect.left;
        // An even left edge makes even columns of the rectangle even words of the frame, which the
        // chroma order in the cells depends on.
        if (left % 2 != 0) left -= 1;
        const long long top = rect.top;
        // Right and bottom are inclusive here, so left 10 and right 19 make a width of 10.
        const long long right = std::min<long long>(rect.right, frameWidth - 1);
        const long long bottom = std::min<long long>(rect.bottom, frameHeight - 1);
        long long width = right - left + 1;
        if (width % 2 != 0) width -= 1;
        const long long height = bottom - top + 1;
        long long cellWidth = rect.cellWidth;
        long long cellHeight = rect.cellHeight;
        // A width of 9 becomes 8, while 1 stays 1, as rounding it would leave no cell.
        if (cellWidth % 2 != 0 && cellWidth > 1) cellWidth -= 1;

        if (width <= 0 || height <= 0) return 0;
        if (cellWidth < 1 || cellHeight < 1) return 0;
        cellWidth = std::min(cellWidth, width);
        cellHeight = std::min(cellHeight, height);
        // Rounds up to count a partial last cell, and so protects the fixed cell array.
        if ((width + cellWidth - 1) / cellWidth > kMaxCells) return 0;

        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        const int cw = static_cast<int>(cellWidth);
        const int ch = static_cast<int>(cellHeight);
        // Last word of the frame row, seen from the rectangle's left edge.
        const int lastColumn = frameWidth - 1 - static_cast<int>(left);
        // Steps by row in bytes and then by column in 16-bit words, one word per pixel.
        auto wordAt = [&](int r, int k) -> uint16_t* {
            return reinterpret_cast<uint16_t*>(RowPtr(pFrame, static_cast<int>(top) + r, pitch)) + left + k;
        };

        for (int r = 0; r < h; ++r) {
            uint16_t* row = wordAt(r, 0);
            // Colours are sampled on the first line of each cell row. The sample point lies at or
            // below that line, which is not yet overwritten at this moment.
            if (r % ch == 0) {
                int cell = 0;
                for (int k = 0; k < w; k += cw, ++cell) {
                    int dx = cw / 2;
                    // A cell cut off by the right edge uses half of its remaining width: with w =
                    // 20 and cells of 8, the one at k = 16 samples at offset 2.
                    if (k + dx >= w) dx = (w - k) / 2;
                    // An even offset keeps the first sample on a word with the same chroma
                    // component as the cell's start.
                    if (dx % 2 != 0) dx -= 1;
                    int dy = ch / 2;
                    if (r + dy >= h) dy = (h - r) / 2;
                    const uint16_t first = *wordAt(r + dy, k + dx);
                    // Limited to the last column so that the second word of the pair is not read
                    // beyond the frame row.
                    const uint16_t second = *wordAt(r + dy, std::min(k + dx + 1, lastColumn));
                    // Combines the low byte of the first word with the high byte of the second, so
                    // a cell has one low byte throughout but both chroma values. From 0x8050 and
                    // 0x7060 it makes 0x7050: even columns then get 0x8050 and odd ones 0x7050.
                    const uint16_t low = static_cast<uint16_t>((first & 0x00FF) | (second & 0xFF00));
                    cells[cell] = (static_cast<uint32_t>(first) << 16) | low;
                    const int end = std::min(k + cw, w);
                    row[k] = first;
                    for (int j = k + 1; j < end; ++j)
                        row[j] = static_cast<uint16_t>(j % 2 == 0 ? cells[cell] >> 16 : cells[cell] & 0xFFFF);
                }
            } else if (cw % 2 == 0) {
                // Even cells start on even words, so the sample row already
                // holds exactly what the rows below it get.
                std::memcpy(row, wordAt(r - r % ch, 0), 2 * static_cast<size_t>(w));
            } else {
                // Only a cell width of 1 arrives here: larger odd widths were rounded down, and
                // the limit set by the rectangle is even.
                for (int k = 0; k < w; ++k) {
                    const uint32_t value = cells[k / cw];
                    row[k] = static_cast<uint16_t>(k % 2 == 0 ? value >> 16 : value & 0xFFFF);
                }
            }
        }
    }
    return 1;
}

// Draws a rectangular outline inset by a percentage of each dimension into a packed 4:2:2 frame,
// whose pitch is 2 * width. At 720 x 576 and 10 percent the outline starts at column 72 and row 57
// and is 576 wide and 462 high.
int CVideoImageOps::DrawSafeMargins(uint8_t* pFrame, unsigned width, unsigned lines, uint32_t colour, int lineWidth,
                                    int percent) {
    if (pFrame == nullptr || width > 720 || lines > 576) return 0;

    const int w = static_cast<int>(width);
    const int h = static_cast<int>(lines);
    // Line widths and percentages beyond the picture draw as much as fits.
    int c = std::clamp(lineWidth, 0, 1 << 12);
    // Thickness is rounded up to even, as the vertical sides are drawn in whole pixel pairs.
    if (c % 2 != 0) c += 1;
    percent = std::clamp(percent, -1000, 1000);
    int mx = w * percent / 100;
    // Also kept on a pair boundary: 3 percent of 720 is 21, which becomes 22.
    if (mx % 2 != 0) mx += 1;
    const int my = h * percent / 100;
    int innerWidth = w - 2 * mx;
    if (innerWidth % 2 != 0) innerWidth += 1;
    const int innerHeight = h - 2 * my;

    uint8_t bytes[4];
    // The colour's four bytes are used in memory order as one pixel pair, so they have to match
    // the frame's byte order.
    std::memcpy(bytes, &colour, 4);
    // Pixel pairs are written only where they lie wholly inside the row.
    const int rowPairs = w / 2;
    auto fillPairs = [&](uint8_t* row, int firstPixel, int pairs) {
        // Converts pixels to pair numbers and cuts the run to the row; if nothing remains, to is
        // not above from and the loop does not run.
        const int from = std::max(firstPixel / 2, 0);
        const int to = std::min(firstPixel / 2 + pairs, rowPairs);
        for (int p = from; p < to; ++p) std::memcpy(row + 4 * p, bytes, 4);
    };

    // At 50 percent of 576 lines innerHeight is 0 and nothing is drawn.
    for (int i = 0; i < innerHeight; ++i) {
        const int row = my + i;
        // A negative percentage puts the outline outside the picture, where rows above and below
        // are skipped.
        if (row < 0 || row >= h) continue;
        uint8_t* rowPtr = pFrame + static_cast<ptrdiff_t>(row) * 2 * w;
        // The first and last c rows are filled across the full inner width, the rows between only
        // at their two ends. With c = 0 neither branch writes a pixel.
        if (row <= my + c - 1 || row >= my + innerHeight - c) {
            fillPairs(rowPtr, mx, innerWidth / 2);
        } else {
            fillPairs(rowPtr, mx, c / 2);
            fillPairs(rowPtr, mx + innerWidth - c, c / 2);
        }
    }
    return 1;
}

// Copies rows of 32-bit pixels between buffers of different pitch. The caller has to provide
// pitches that cover 4 * width bytes and rows that do not overlap.
int CVideoImageOps::CopyRows32(uint8_t* pDest, int destPitch, const uint8_t* pSource, int sourcePitch, int width,
                               int lines) {
    if (pDest == nullptr || pSource == nullptr) return 0;
    if (!GeometrySane({destPitch, sourcePitch, width, lines})) return 0;
    // Must precede the size calculation, where a negative width would turn into a huge size_t.
    if (width <= 0 || lines <= 0) return 1;
    for (int k = 0; k < lines; ++k)
        std::memcpy(RowPtr(pDest, k, destPitch), RowPtr(pSource, k, sourcePitch), 4 * static_cast<size_t>(width));
    return 1;
}
