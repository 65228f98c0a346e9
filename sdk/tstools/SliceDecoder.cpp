#include "sdk/tstools/SliceDecoder.h"

// The intra slice decoder is not built yet: no slice is decoded, the reader
// stays where it is and the thumbnail keeps its pixels.
bool DecodeSlice(BitStreamState& /*state*/, int /*nSliceCode*/, bool /*bFullDecode*/, ThumbnailImage* /*pThumbnail*/,
                 const VideoSequenceInfo& /*sequence*/, const VideoPictureInfo& /*picture*/) {
  return false;
}
