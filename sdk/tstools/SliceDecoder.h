// The MPEG-2 intra slice decoder: paints the DC values of the slices of an
// intra-coded picture into a thumbnail at one eighth of the coded size.
#pragma once

#include "sdk/ts/BitStream.h"
#include "sdk/tstools/VideoHeaderParser.h"

// Decodes the slice whose start code value nSliceCode (1 to 0xAF) was just
// read; the reader state stands on the first bit of the slice header and is
// left wherever the slice ended. pThumbnail may be null. False when a code
// cannot be decoded, true when the slice ended normally.
bool DecodeSlice(BitStreamState& state, int nSliceCode, bool bFullDecode, ThumbnailImage* pThumbnail,
                 const VideoSequenceInfo& sequence, const VideoPictureInfo& picture);
