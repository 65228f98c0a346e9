// "TS Source": the live transport-stream source of the transport-stream graph.
// One output pin "Output" (MEDIATYPE_Stream / MPEG2_TRANSPORT). While the
// graph runs, its streaming thread reads the packets waiting for its card from
// the TS feed (TsFeed.h), 204-byte packets cut to 188, and delivers samples of
// up to 348 packets without time stamps; with nothing waiting it looks again
// every 2 ms. ITsSourceConfig (Outside.h) sets the card and packet length,
// ends the reading for good (StopCapture) and reports the status: bit 0 while
// capturing, bit 1 once data came since Run. Needs no FFmpeg.
#pragma once

#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_TsCaptureSource = MakeGuid("{681D57EB-A815-40B4-8183-850B06DEC9CB}");
inline constexpr int kTsPacketsPerSample = 348;
inline constexpr int kTsPacketBytes = 188;
inline constexpr int32_t kTsStatusCapturing = 1;
inline constexpr int32_t kTsStatusData = 2;

HRESULT CreateTsCaptureSource(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace qmdshow::ff
