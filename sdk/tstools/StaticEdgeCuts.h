// The static-edge cut tool: compares each intra-coded picture of the video
// PID with the one before it along a band at the left and at the right edge,
// and excludes the stretches in which those bands stay the same (side bars,
// a frozen frame) for longer than a minimum length.
#pragma once

#include <cstdint>

#include "sdk/tstools/ToolReports.h"
#include "sdk/tstools/VideoHeaderParser.h"

class CInputFileList;
class CReadAheadFile;

// The root-mean-square difference per byte (0 to 255) of the edge bands of
// two painted thumbnails, each band (thumbnail width x fraction, less 1)
// pixels wide over the painted rows. 256 when the two cannot be compared:
// either missing, without pixels or painted picture, of other thumbnail
// sizes or aspect codes, with painted rows that do not lie inside both
// images, or with bands of no pixels.
float EdgeBandDifference(const ThumbnailImage* pA, const ThumbnailImage* pB, float fEdgeFraction);

// Reads the included stretches of the list picture by picture; a run of
// pictures whose edge bands differ by less than fThreshold from one picture
// to the next becomes an exclude point where the run began once it has
// lasted more than llMinExclude (and llMinGap) bytes, and the picture whose
// edges change again adds an include point at the picture before it. An
// include that would leave fewer than llMinGap bytes between two excluded
// stretches is taken back. pReader must be set up (Init); it is closed at
// the end. pCallback (may be null) hears of every 20,000,000 bytes of
// progress; its 0 ends the run. The reserved argument is not read.
// 0 when the run came to its end, 1 when it failed (no file in the list, no
// reader, no memory, an input not opened, a read failure); the cut points
// added so far stay in the list.
int FindStaticEdgeCuts(CInputFileList* pList, int32_t nVideoPid, int64_t llMinExclude, int64_t llMinGap,
                       float fThreshold, float fEdgeFraction, CReadAheadFile* pReader, ProgressCallback pCallback,
                       int32_t nCallerValue, uint32_t dwReserved);
