// The system "Audio Renderer": takes PCM of 8, 16, 24 or 32 bits and up to 8
// channels, and float; schedules each sample on the graph clock (it has no
// clock of its own), discards it, and ends the stream after the last sample's
// end. IBasicAudio keeps volume and balance. For the tests it can write what it
// renders to a WAV file (qmdshow::testing::SetAudioTap).
#pragma once

#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/Streams.h"

namespace qmdshow::ff {

HRESULT CreateSystemAudioRenderer(IUnknown* outer, REFIID riid, void** ppv);

// What the renderer takes (also the mapper's view of it).
bool SystemAudioRendererTakes(const AM_MEDIA_TYPE& type);

}  // namespace qmdshow::ff
