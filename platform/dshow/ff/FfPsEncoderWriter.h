// "MainConcept Mpeg Encoder" and "HonestTech Mpeg Encoder": the record graph's
// MPEG encoder-writers. Inputs "Video In" (YUY2) and "Audio In" (PCM s16);
// the video is encoded as mpeg2video 4:2:0, the audio as mp2 at 384 kbit/s,
// and both are multiplexed as an MPEG program stream ("vob") into the file set
// through IFileSinkFilter. The file is opened (created anew) at the Pause from
// Stopped and finalised at Stop. IAMStreamConfig on the filter gives the video
// input's type and takes the bit rate (dwBitRate) and aspect from SetFormat.
#pragma once

#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/ff/FfApi.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_MainConceptMpegEncoder = MakeGuid("{2BE4D150-6F2E-4B3A-B0BD-E880917238DC}");
inline constexpr CLSID CLSID_HonestTechMpegEncoder = MakeGuid("{5083B9E8-713F-40AA-B5F3-2AD35D3D7498}");

// The video bit rate without IAMStreamConfig: SD (below 720 lines) and HD.
inline constexpr uint32_t kPsDefaultSdBitRate = 6000000;
inline constexpr uint32_t kPsDefaultHdBitRate = 15000000;
inline constexpr int kPsGopSize = 12;
inline constexpr int kPsBFrames = 2;
inline constexpr int kPsAudioBitRate = 384000;

HRESULT CreatePsEncoderWriter(const FfApi& api, REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

void PsEncoderWriterClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
