// ITsLiveDemuxProgram: the program choice of "Demux" (see TsLiveDemux.h), in
// a header of its own so that graph builders need none of FFmpeg's headers.
#pragma once

#include <cstdint>

#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

inline constexpr IID IID_ITsLiveDemuxProgram = MakeGuid("{08C47479-BA10-4A4E-A3B8-914F66091103}");
struct ITsLiveDemuxProgram : IUnknown {
  // The program number (the PMT's program_number) from the next Run on; 0
  // for every program; E_INVALIDARG outside 0..65535.
  virtual HRESULT STDMETHODCALLTYPE SetProgram(int32_t programNumber) = 0;

 protected:
  ~ITsLiveDemuxProgram() = default;
};

}  // namespace qmdshow::ff
