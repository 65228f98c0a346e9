// "AVI Mux": copies a YUY2 video input and a PCM s16 audio input (rawvideo
// 'YUY2' and pcm_s16le, not encoded) into an AVI byte stream on its output
// "AVI Out" (MEDIATYPE_Stream / Avi). Inputs are "Input 01", "Input 02", ...,
// with always one free until a video and an audio input are connected. The
// stream's samples carry their byte offset as start time; the header is
// rewritten at the end through samples at lower offsets, which the file writer
// asks for (IQmStreamFinish) before it closes the file. IConfigInterleaving
// stores the mode; IAMStreamConfig gives the video input's type.
#pragma once

#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/ff/FfApi.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_AviMux = MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");

HRESULT CreateAviMux(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv);

void AviMuxClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
