// The record graph's push sources, "Norvane VideoPush Source" (YUY2 frames)
// and "Norvane AudioPush Source" (48 kHz stereo s16 blocks). Each is a live
// source with one output pin "Output" whose thread takes frames from the
// recorder feed (RecorderFeed.h) while the graph runs and stamps sample n
// n x 400,000 .. (n + 1) x 400,000 from the Run after Stopped.
#pragma once

#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_NorvaneVideoPushSource = MakeGuid("{EFDEDF8C-1DC8-465E-AC39-B84B795DA8BF}");
inline constexpr CLSID CLSID_NorvaneAudioPushSource = MakeGuid("{801DC116-5CE1-4470-BF0C-4CCD1BE9FBAA}");

// A frame or audio block every 40 ms.
inline constexpr REFERENCE_TIME kPushFrameTime = 400000;
// An audio block: 40 ms of 48 kHz, 2 channels, 16 bits.
inline constexpr uint32_t kPushAudioBlockBytes = 7680;
// How long a source waits before asking the feed again when it had no frame.
inline constexpr uint32_t kPushRetryMs = 5;
// The video sizes SetVideoSize accepts.
inline constexpr int32_t kPushMaxWidth = 1920;
inline constexpr int32_t kPushMaxHeight = 1088;

HRESULT CreateVideoPushSource(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAudioPushSource(IUnknown* outer, REFIID riid, void** ppv);

void RecorderPushSourceClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
