// "Demux": the live transport-stream demultiplexer of the transport-stream
// graph. Its input "Input" (MEDIATYPE_Stream, MPEG2_TRANSPORT or GUID_NULL)
// writes into a ring; when the ring is full the input waits up to 100 ms for
// room, then drops the oldest data. While the filter runs, a demux thread
// opens "mpegts" over the ring and makes, per program and elementary stream,
// an output pin "PID %d @ Prog# %d" with the splitters' types; it queues
// each packet for the connected pins of its stream (unconnected pins discard
// it), times relative to the first time stamp after Run, and each connected
// pin delivers its queue from its own thread, so a pin stuck downstream holds
// up no other: its queue drops its oldest packets at its limit. At Stop the demuxer closes and
// the ring empties, but the pins and their types stay: the next Run opens the
// demuxer again on fresh data and maps its streams to the pins by PID and
// program. No IMpeg2Demultiplexer.
//
// ITsLiveDemuxProgram narrows the filter to one program from its next Run
// on: the other programs' packets are discarded before the analysis; the
// demuxer opens in attempts of growing analysis over the same recorded bytes
// until the program's video and audio streams are described (or have their
// pins from an earlier run), at most kTsDemuxAnalyseUs of stream; only that
// program gets pins. Program 0 (the default): every program, analysed once
// for kTsDemuxAnalyseUs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dshow/DShow.h"
#include "platform/dshow/ff/FfApi.h"
#include "platform/dshow/ff/TsLiveDemuxProgram.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_TsLiveDemux = MakeGuid("{668EE184-FD2D-4C72-8E79-439A35B438DE}");
inline constexpr size_t kTsDemuxRingBytes = size_t{16} << 20;
inline constexpr int kTsDemuxFullWaitMs = 100;

// The longest stretch of stream the analysis takes (microseconds).
inline constexpr int64_t kTsDemuxAnalyseUs = 1500000;

HRESULT CreateTsLiveDemux(const FfApi& api, IUnknown* outer, REFIID riid, void** ppv);

// Test hooks: the ring size of demultiplexers made from now on (0: the
// default), and the bytes dropped so far in this copy, from full rings and
// from the queues of pins stuck downstream.
void SetTsDemuxRingBytesForTesting(size_t bytes);
uint64_t TsDemuxDroppedBytes();

}  // namespace qmdshow::ff
