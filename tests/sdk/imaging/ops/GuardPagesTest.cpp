// Every operation on buffers of exactly the size it is given, with
// inaccessible pages right after the end and right before the start: any
// access outside the buffers faults.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "sdk/imaging/ops/EffectFadeInOut.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/sdk/imaging/ops/GuardedBuffer.h"
#include "tests/sdk/imaging/ops/TestPictures.h"

namespace {

using Place = GuardedBuffer::Place;

// run allocates its own buffers for the place it is given, so the two runs of a case share no
// picture data. A stray access ends the process with a fault; expected only checks the returned
// result.
struct Case {
    const char* name;
    std::function<int(Place)> run;  // the operation's result
    int expected;
};

// keep owns the buffer and the caller gets a plain pointer. That pointer stays valid while keep
// grows, because only the unique_ptr objects move, not the buffers they point to. The buffers are
// unmapped when the vector in the calling lambda goes out of scope.
GuardedBuffer* Make(std::vector<std::unique_ptr<GuardedBuffer>>& keep, size_t size, Place place, uint8_t fill) {
    keep.push_back(std::make_unique<GuardedBuffer>(size, place));
    keep.back()->fill(fill);
    return keep.back().get();
}

TEST(GuardPages, NothingOutsideTheBuffersIsTouched) {
    CVideoImageOps ops;
    const Case cases[] = {
        {"AlphaBlend32 width 3, rows of a whole pitch",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // Three pixels take 12 of the 16 bytes in a row. At 48 bytes, a multiple of 16, the
             // buffers begin on a 16-byte boundary in both places.
             auto a = Make(k, 16 * 3, p, 1), b = Make(k, 16 * 3, p, 2), d = Make(k, 16 * 3, p, 0),
                  w = Make(k, 16 * 3, p, 9);
             return ops.AlphaBlend32(a->data(), b->data(), d->data(), w->as<uint32_t>(), 3, 3, 16);
         },
         1},
        {"BlendConstantAlpha422 field 2",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // The destination rows are 48 bytes apart and the source rows 32, so mixing up the
             // two pitches in the call would run out of a source buffer.
             auto a = Make(k, 32 * 4, p, 1), b = Make(k, 32 * 4, p, 2), d = Make(k, 48 * 4, p, 0);
             return ops.BlendConstantAlpha422(d->data(), a->data(), b->data(), 2, 77, 32, 48, 32, 4);
         },
         1},
        {"CrossFadeFields422",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             auto a = Make(k, 32 * 6, p, 1), b = Make(k, 32 * 6, p, 2), sa = Make(k, 32 * 6, p, 0),
                  sb = Make(k, 32 * 6, p, 0), d = Make(k, 32 * 6, p, 0);
             return ops.CrossFadeFields422(d->data(), a->data(), b->data(), sa->data(), sb->data(), 0, 100, 32, 32, 16,
                                           6);
         },
         1},
        {"InterleaveRows",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // An odd number of lines makes the last destination row come from a.
             auto a = Make(k, 32 * 5, p, 1), b = Make(k, 32 * 5, p, 2), d = Make(k, 32 * 5, p, 0);
             return ops.InterleaveRows(d->data(), a->data(), b->data(), 32, 32, 32, 5);
         },
         1},
        {"CopyChangedBlocks",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // Source and reference differ in each byte, so all groups count as changed. A group
             // of 4 blocks is the whole 64-byte row, which makes the copy reach the last byte of
             // all three buffers.
             auto s = Make(k, 64 * 4, p, 1), r = Make(k, 64 * 4, p, 2), d = Make(k, 64 * 4, p, 0);
             return ops.CopyChangedBlocks(s->data(), 64, 4, r->data(), d->data(), 0, 4);
         },
         1},
        {"ComposeTwoRects32 at the destination corner",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             auto s = Make(k, 4 * 5 * 3, p, 1), d = Make(k, 4 * 7 * 4, p, 0);
             // 2 + 5 = 7 and 1 + 3 = 4: the rectangle ends exactly at the right and bottom edges
             // of the 7 x 4 destination.
             ComposeSource first{s->data(), 5, 3, 20, 0, 0, 5, 3, 2, 1};
             // A 2 x 2 piece from the source's lower right corner, placed at (5, 2) so that it too
             // ends at (7, 4).
             ComposeSource second{s->data(), 5, 3, 20, 3, 1, 5, 3, 5, 2};
             return ops.ComposeTwoRects32({d->data(), 7, 4, 28, first, second});
         },
         1},
        {"ComposeTwoRects422 partial group at the right edge",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             auto s = Make(k, 32 * 3, p, 1), d = Make(k, 32 * 3, p, 0);
             // Five pixels at 11 end at 16, the row's width, where a full group of 8 would reach
             // 19.
             ComposeSource first{s->data(), 16, 3, 32, 8, 0, 13, 3, 11, 0};
             // The same on the last line: 13 + 3 = 16, while a full group would run past the end
             // of the buffer.
             ComposeSource second{s->data(), 16, 3, 32, 0, 0, 3, 1, 13, 2};
             return ops.ComposeTwoRects422({d->data(), 16, 3, 32, first, second});
         },
         1},
        {"CopyRows32",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // The destination leaves out the padding of its last row: two rows of 36 bytes plus
             // 28 make 100. Copying a whole pitch for the last row would fault.
             auto s = Make(k, 4 * 7 * 3, p, 1), d = Make(k, 4 * 9 * 2 + 4 * 7, p, 0);
             return ops.CopyRows32(d->data(), 36, s->data(), 28, 7, 3);
         },
         1},
        {"CopyRect422 plain, odd sizes",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // The rows are packed, 22 bytes for 11 pixels, so they do not begin on 16-byte
             // boundaries.
             auto s = Make(k, 2 * 11 * 7, p, 1), d = Make(k, 2 * 11 * 5, p, 0);
             // Odd top, left and width: rows 2..6, pixels 0..9, to (0, 0).
             return ops.CopyRect422(
                 {s->data(), 11, 7, 22, 1, 1, 11, 7, nullptr, d->data(), 22, 11, 5, 1, 0, nullptr, nullptr});
         },
         1},
        {"alpha extraction and insertion over the whole picture",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             auto pic = Make(k, 4 * 5 * 3, p, 7), p16 = Make(k, 2 * 5 * 3, p, 0), p32 = Make(k, 4 * 5 * 3, p, 0),
                  rows = Make(k, 2 * 5 * 3, p, 0), target = Make(k, 4 * 5 * 3, p, 0);
             // The results are joined with &=, so all the calls run even after one has failed, and
             // a single 0 still makes the total 0.
             int ok = ops.ExtractAlpha16(pic->data(), 5, 3, 20, 0, 0, 5, 3, p16->as<uint16_t>());
             ok &= ops.ExtractAlpha32(pic->data(), 5, 3, 20, 0, 0, 5, 3, p32->as<uint32_t>());
             ok &= ops.ExtractAlphaAsLuma422(pic->data(), 5, 3, 20, 0, 0, 5, 3, rows->data());
             ok &= ops.ExtractAlphaOffset16(pic->data(), 5, 3, 20, 0, 0, 5, 3, p16->as<uint16_t>());
             // Reads back the plane that the two 16-bit extractions have just filled; its pitch of
             // 10 is five values of two bytes. The calls that change pic itself come after the
             // ones that read from it.
             ok &= ops.InsertAlpha16(p16->as<uint16_t>(), 5, 3, 10, 0, 0, 5, 3, target->data());
             ok &= ops.SetAlpha32(pic->data(), 5, 3, 20, 0, 0, 5, 3, 1);
             ok &= ops.SetColour32(pic->data(), 5, 3, 20, 0, 0, 5, 3, 1, 2, 3);
             ok &= ops.GreyPixelsByAlphaRange(pic->data(), 5, 3, 20, 0, 0, 5, 3, 255, 0);
             // This call takes no pitch, so it fits only because pic's rows are packed, 20 bytes
             // for 5 pixels.
             ok &= ops.FeatherAlphaEdges32(pic->data(), 5, 3);
             return ok;
         },
         1},
        {"SmoothByMask422",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // Picture and mask both use two bytes per pixel. No pitch is passed, so the rows have
             // to be packed.
             auto pic = Make(k, 2 * 6 * 3, p, 7), mask = Make(k, 2 * 6 * 3, p, 1);
             return ops.SmoothByMask422(pic->data(), mask->as<uint16_t>(), 6, 3, 300, 0);
         },
         1},
        {"audio frame operations",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             // 7680 bytes hold 3840 samples of 16 bits. None of the four calls takes a length, so
             // the buffer must have the frame size they work on.
             auto f = Make(k, 4 * 1920, p, 0x35);
             float l, r;
             int inverted;
             int ok = ops.MeasureAudioRms(f->as<int16_t>(), 0, &l, &r);
             ok &= ops.DetectAudioPhaseInversion(f->as<int16_t>(), &inverted);
             ok &= ops.MixAudioChannels(f->as<int16_t>(), 3, 0);
             ok &= ops.ApplyAudioGain(f->as<int16_t>(), 3.0f, -3.0f);
             return ok;
         },
         1},
        {"fade over full frames",
         [&](Place p) {
             std::vector<std::unique_ptr<GuardedBuffer>> k;
             auto a = Make(k, 1440 * 576, p, 200), b = Make(k, 1440 * 576, p, 100), d = Make(k, 1440 * 576, p, 0);
             // The alpha mask is only 12 x 3 values, far smaller than the 720 x 576 picture that
             // Apply then works on.
             auto mask = Make(k, 2 * 12 * 3, p, 0xFF);
             CEffectFadeInOut fade;
             int ok = fade.SetAlphaMask(mask->as<uint16_t>(), 12, 3);
             // A null fade mask has to be accepted here, since its result goes into ok. Both masks
             // are set before Trigger, and Apply comes last.
             ok &= fade.SetFadeMask(nullptr, 720, 576);
             fade.Trigger();
             ok &= fade.Apply(a->data(), b->data(), d->data(), 720, 576, 1440);
             return ok;
         },
         1},
    };
    // AtEnd catches accesses past the end and AtStart those before the beginning, so a case needs
    // both runs.
    for (const Case& c : cases)
        for (Place place : {Place::AtEnd, Place::AtStart}) EXPECT_EQ(c.run(place), c.expected) << c.name;
}

}  // namespace
