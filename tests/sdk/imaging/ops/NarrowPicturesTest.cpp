// Every blend and copy operation on pictures 1 to 17 pixels wide whose
// buffers end at the last pixel of the last row (and, in a second run, start
// right after a protected page): any access past a picture's end faults. The
// same call on roomy buffers, whose row padding and tail hold a marker,
// shows that no byte past a row's last pixel is touched and gives the bytes
// the tight buffers must hold afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

using Place = GuardedBuffer::Place;

// Random row bytes may happen to have this value too; that does no harm, since only bytes outside
// the rows are compared with it.
constexpr uint8_t kMarker = 0xC5;

// One picture, plane or scratch frame of a call: rows of rowBytes bytes,
// pitch bytes apart.
struct Plane {
    size_t rowBytes;
    int pitch;
    int rows;
    // The last row counts without its padding, so the buffer ends at the last pixel: 6-byte rows,
    // 16 bytes apart, need 3 * 16 + 6 = 54 bytes for four rows. A plane without any pixels needs
    // none.
    size_t TightBytes() const { return rowBytes == 0 ? 0 : static_cast<size_t>(pitch) * (rows - 1) + rowBytes; }
};

// Rounds up to the next multiple of 16: 6 becomes 16, 16 stays and 34 becomes 48.
int Pitch16(size_t rowBytes) { return static_cast<int>((rowBytes + 15) / 16 * 16); }

// planes describes the buffers a call needs at a given width, and run receives one pointer for
// each of them in the same order, p[0] for the first plane. A change to one of the two lambdas has
// to be matched in the other.
struct Case {
    const char* name;
    std::function<std::vector<Plane>(int width)> planes;
    std::function<int(uint8_t* const* p, int width)> run;
    std::function<bool(int width)> accepts;  // the result 1 is expected
    // The operation needs 16-byte aligned rows: a buffer ending at the last
    // pixel may then start off the grid and be refused (nothing written).
    bool alignedRows = false;
};

// The rows of every plane, in order.
std::vector<uint8_t> Rows(const std::vector<Plane>& planes, uint8_t* const* p) {
    // Padding is left out because roomy and tight buffers differ there: a tight one ends before
    // the padding of its last row. What remains can be compared directly between the two.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < planes.size(); ++i)
        for (int r = 0; r < planes[i].rows; ++r)
            out.insert(out.end(), p[i] + static_cast<size_t>(r) * planes[i].pitch,
                       p[i] + static_cast<size_t>(r) * planes[i].pitch + planes[i].rowBytes);
    return out;
}

// The content depends only on the plane's shape and the seed, not on the buffer. RunAtWidth relies
// on this to give the roomy and the tight buffers equal input, which needs FillRandom to repeat
// its bytes for the same seed. Padding is not written, so markers there survive.
void FillRows(const Plane& plane, uint8_t* p, uint32_t seed) {
    for (int r = 0; r < plane.rows; ++r) FillRandom(p + static_cast<size_t>(r) * plane.pitch, plane.rowBytes, seed + r);
}

// The roomy run comes first because it supplies what the tight runs are judged by: the rows before
// the call, the rows after it and the confirmed result. A failed ASSERT leaves only this function,
// so the caller goes on with the next width.
void RunAtWidth(const Case& c, int width) {
    SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
    const std::vector<Plane> planes = c.planes(width);

    // Roomy buffers: the marker in every byte that lies past a row's end.
    std::vector<std::vector<uint8_t>> roomy;
    // These pointers stay valid while roomy grows, as moving an inner vector keeps its storage
    // where it is.
    std::vector<uint8_t*> roomyPointers;
    for (size_t i = 0; i < planes.size(); ++i) {
        const Plane& plane = planes[i];
        // The 64 extra bytes form a tail after the last row. It is the only marked area for planes
        // whose pitch equals the row length.
        roomy.emplace_back(static_cast<size_t>(plane.pitch) * plane.rows + 64, kMarker);
        // Planes are 1000 apart in seed so that their rows differ from each other: plane 2 at
        // width 5 uses 2005 to 2008.
        FillRows(plane, roomy.back().data(), 1000 * static_cast<uint32_t>(i) + width);
        roomyPointers.push_back(roomy.back().data());
    }
    const std::vector<uint8_t> before = Rows(planes, roomyPointers.data());
    const int expected = c.accepts(width) ? 1 : 0;
    ASSERT_EQ(c.run(roomyPointers.data(), width), expected);
    for (size_t i = 0; i < planes.size(); ++i) {
        const Plane& plane = planes[i];
        for (size_t k = 0; k < roomy[i].size(); ++k) {
            // With 6-byte rows at pitch 16, byte 20 is row 1, column 4, and is skipped as a pixel
            // byte; byte 24 is column 8 and must hold the marker. A pitch of 0 comes from an empty
            // plane: treating all its bytes as lying after the rows avoids dividing by zero and
            // still checks the tail.
            const size_t row = plane.pitch > 0 ? k / plane.pitch : plane.rows;
            const size_t column = plane.pitch > 0 ? k % plane.pitch : k;
            if (row < static_cast<size_t>(plane.rows) && column < plane.rowBytes) continue;
            ASSERT_EQ(roomy[i][k], kMarker) << "plane " << i << ": byte " << column << " of row " << row
                                            << " lies past the row's last pixel";
        }
    }
    // Covers all planes, sources and scratch frames included, so a change to an input has to come
    // out the same in the tight runs.
    const std::vector<uint8_t> after = Rows(planes, roomyPointers.data());

    for (Place place : {Place::AtEnd, Place::AtStart}) {
        std::vector<std::unique_ptr<GuardedBuffer>> tight;
        std::vector<uint8_t*> pointers;
        for (size_t i = 0; i < planes.size(); ++i) {
            tight.push_back(std::make_unique<GuardedBuffer>(planes[i].TightBytes(), place));
            FillRows(planes[i], tight.back()->data(), 1000 * static_cast<uint32_t>(i) + width);
            pointers.push_back(tight.back()->data());
        }
        const int result = c.run(pointers.data(), width);
        // Only AtEnd may be refused: an AtStart buffer begins on a page boundary and is aligned.
        // At width 9 the 36-byte source rows at pitch 48 need 3 * 48 + 36 = 180 bytes, which puts
        // the start 12 bytes past a 16-byte boundary.
        if (result == 0 && expected == 1 && c.alignedRows && place == Place::AtEnd) {
            EXPECT_EQ(Rows(planes, pointers.data()), before) << "a refused call writes nothing";
            continue;
        }
        ASSERT_EQ(result, expected) << (place == Place::AtEnd ? "buffers at the end" : "buffers at the start");
        // The roomy buffers are the yardstick, so a result that depended on where a buffer starts,
        // or on what follows its rows, would show here.
        EXPECT_EQ(Rows(planes, pointers.data()), after);
    }
}

constexpr int kRows = 4;  // even, for the operations that work on fields

// For operations whose planes all have the same shape. The number of rows is always kRows, which
// the calls below pass as their height.
std::vector<Plane> Same(int count, size_t rowBytes, int pitch) {
    return std::vector<Plane>(count, Plane{rowBytes, pitch, kRows});
}

bool Always(int) { return true; }
// Of the widths 1 to 17 only 8 and 16 give rows of whole 16-byte blocks. At the others the call
// must return 0, and the marker check still applies to it.
bool WholeBlocks(int width) { return (2 * width) % 16 == 0; }
// Rounds down: 17 becomes 16 and 1 becomes 0.
int Even(int v) { return v - v % 2; }

TEST(NarrowPictures, BlendsAndCopiesStayInsideTheirRows) {
    CVideoImageOps ops;
    const Case cases[] = {
        {"AlphaBlend422", [](int w) { return Same(4, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             return ops.AlphaBlend422(p[0], p[1], p[2], reinterpret_cast<const uint16_t*>(p[3]), w, kRows,
                                      Pitch16(2 * w));
         },
         Always},
        {"AlphaBlend32", [](int w) { return Same(4, 4 * w, Pitch16(4 * w)); },
         [&](uint8_t* const* p, int w) {
             return ops.AlphaBlend32(p[0], p[1], p[2], reinterpret_cast<const uint32_t*>(p[3]), w, kRows,
                                     Pitch16(4 * w));
         },
         Always},
        {"BlendArgbOver422",
         [](int w) {
             // The two planes have different pixel sizes and so their own pitches: at width 9 they
             // are 48 bytes for the four-byte pixels and 32 for the two-byte ones.
             return std::vector<Plane>{{4 * static_cast<size_t>(w), Pitch16(4 * w), kRows},
                                       {2 * static_cast<size_t>(w), Pitch16(2 * w), kRows}};
         },
         [&](uint8_t* const* p, int w) {
             return ops.BlendArgbOver422(
                 {p[0], w, kRows, Pitch16(4 * w), 0, 0, w, kRows, p[1], Pitch16(2 * w), w, kRows, 0, 0});
         },
         [](int w) { return Even(w) % 8 == 0; }, true},
        {"BlendConstantAlpha422 both fields", [](int w) { return Same(3, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             // The destination is the last plane but the first argument. The width goes in as 2 *
             // w bytes.
             return ops.BlendConstantAlpha422(p[2], p[0], p[1], 0, 90, Pitch16(2 * w), Pitch16(2 * w), 2 * w, kRows);
         },
         WholeBlocks},
        {"BlendConstantAlpha422 odd field", [](int w) { return Same(3, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             return ops.BlendConstantAlpha422(p[2], p[0], p[1], 2, 90, Pitch16(2 * w), Pitch16(2 * w), 2 * w, kRows);
         },
         WholeBlocks},
        {"BlendFrames422", [](int w) { return Same(3, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             // Here the width is passed as w pixels, unlike the byte counts in the two cases
             // before it.
             return ops.BlendFrames422(p[2], p[0], p[1], 200, Pitch16(2 * w), Pitch16(2 * w), w, kRows);
         },
         WholeBlocks},
        {"FieldToFrame422", [](int w) { return Same(2, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             return ops.FieldToFrame422(p[1], p[0], Pitch16(2 * w), Pitch16(2 * w), 2, 2 * w, kRows);
         },
         WholeBlocks},
        {"CrossFadeFields422", [](int w) { return Same(5, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             // p[4] is the destination; the frames p[2] and p[3] also belong to the call and are
             // compared afterwards like the pictures.
             return ops.CrossFadeFields422(p[4], p[0], p[1], p[2], p[3], 1, 40, Pitch16(2 * w), Pitch16(2 * w), w,
                                           kRows);
         },
         WholeBlocks},
        {"CopyRect422 plain", [](int w) { return Same(2, 2 * w, 2 * w); },
         [&](uint8_t* const* p, int w) {
             // The rows are packed, so at odd widths they start off the 16-byte grid: width 3 puts
             // them 6 bytes apart. Without padding, only the tail after the last row holds
             // markers.
             return ops.CopyRect422(
                 {p[0], w, kRows, 2 * w, 0, 0, w, kRows, nullptr, p[1], 2 * w, w, kRows, 0, 0, nullptr, nullptr});
         },
         Always},
        {"CopyRect422 blended (in place or through the scratch frames)",
         [](int w) {
             // source, alpha (packed, the rectangle's even width), destination, scratch frame, scratch plane
             const size_t row = 2 * static_cast<size_t>(w);
             const int pitch = Pitch16(row);
             // The alpha rows follow the even width: 8 bytes at width 5, and none at width 1. That
             // last case is the plane with pitch 0 that RunAtWidth has to cope with.
             const size_t alphaRow = 2 * static_cast<size_t>(Even(w));
             return std::vector<Plane>{{row, pitch, kRows},
                                       {alphaRow, static_cast<int>(alphaRow), kRows},
                                       {row, pitch, kRows},
                                       {row, pitch, kRows},
                                       {row, pitch, kRows}};
         },
         [&](uint8_t* const* p, int w) {
             const int pitch = Pitch16(2 * w);
             return ops.CopyRect422({p[0], w, kRows, pitch, 0, 0, w, kRows, reinterpret_cast<const uint16_t*>(p[1]),
                                     p[2], pitch, w, kRows, 0, 0, p[3], reinterpret_cast<uint16_t*>(p[4])});
         },
         Always},
        {"ComposeTwoRects32", [](int w) { return Same(2, 4 * w, 4 * w); },
         [&](uint8_t* const* p, int w) {
             const ComposeSource whole{p[0], w, kRows, 4 * w, 0, 0, w, kRows, 0, 0};
             const ComposeSource right{p[0], w, kRows, 4 * w, w / 2, 1, w, kRows, w - (w - w / 2), 0};
             return ops.ComposeTwoRects32({p[1], w, kRows, 4 * w, whole, right});
         },
         Always},
        {"ComposeTwoRects422", [](int w) { return Same(2, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             const int pitch = Pitch16(2 * w);
             const ComposeSource whole{p[0], w, kRows, pitch, 0, 0, w, kRows, 0, 0};
             const ComposeSource lower{p[0], w, kRows, pitch, 0, 2, w, kRows, 0, 1};
             return ops.ComposeTwoRects422({p[1], w, kRows, pitch, whole, lower});
         },
         Always},
        {"CopyFlipVertical422", [](int w) { return Same(2, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             // Accepted at all widths, also where a row does not fill whole blocks, in contrast to
             // the deinterlacing and interleaving cases that follow.
             return ops.CopyFlipVertical422(p[0], Pitch16(2 * w), p[1], Pitch16(2 * w), w, kRows);
         },
         Always},
        {"Deinterlace3Line", [](int w) { return Same(2, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             return ops.Deinterlace3Line(p[1], p[0], Pitch16(2 * w), Pitch16(2 * w), 2 * w, kRows);
         },
         WholeBlocks},
        {"InterleaveRows", [](int w) { return Same(3, 2 * w, Pitch16(2 * w)); },
         [&](uint8_t* const* p, int w) {
             return ops.InterleaveRows(p[2], p[0], p[1], Pitch16(2 * w), Pitch16(2 * w), 2 * w, kRows);
         },
         WholeBlocks},
        {"CopyChangedBlocks", [](int w) { return Same(3, 2 * w, 2 * w); },
         [&](uint8_t* const* p, int w) { return ops.CopyChangedBlocks(p[0], 2 * w, kRows, p[1], p[2], 0, 1); },
         WholeBlocks},
        {"CopyRows32", [](int w) { return Same(2, 4 * w, 4 * w); },
         [&](uint8_t* const* p, int w) { return ops.CopyRows32(p[1], 4 * w, p[0], 4 * w, w, kRows); }, Always},
        {"ResizeFrame422 to its own size, whole frame", [](int w) { return Same(2, 2 * w, 2 * w); },
         [&](uint8_t* const* p, int w) {
             // The picture is given with its even width while the pitch keeps the full 2 * w. At
             // width 17 that leaves a two-byte pixel at the end of each row, which is still part
             // of the compared rows. At width 1 the even width is 0 and the call must be refused.
             return ops.ResizeFrame422({p[0], Even(w), kRows, 2 * w, 0, 0, Even(w), kRows, p[1], 2 * w, Even(w),
                                        kRows, 2, 2});
         },
         [](int w) { return w >= 2; }},
        {"ResizeFrame422 to its own size, two fields", [](int w) { return Same(2, 2 * w, 2 * w); },
         [&](uint8_t* const* p, int w) {
             // Differs from the whole-frame case only in the second-last value, 1 instead of 2.
             return ops.ResizeFrame422({p[0], Even(w), kRows, 2 * w, 0, 0, Even(w), kRows, p[1], 2 * w, Even(w),
                                        kRows, 1, 2});
         },
         [](int w) { return w >= 2; }},
    };
    // Widths 1 to 17 fall below, on and just above one and two blocks of 8 two-byte pixels, and go
    // past four blocks of 4 four-byte pixels, so leftover pixels of each length occur.
    for (const Case& c : cases)
        for (int width = 1; width <= 17; ++width) RunAtWidth(c, width);
}

}  // namespace
