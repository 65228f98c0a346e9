// A text account of a transport-stream file: the adaptation fields, the
// program tables walked from the PAT to the PMTs, and the PES headers of the
// AC-3 streams, written through DebugPrintf.
#pragma once

#include <cstdint>

#include "sdk/ts/BitStream.h"
#include "sdk/tstools/ToolReports.h"

// What InspectAc3Pes found: the AC-3 sync word (0x0B77) in the first word
// when the PES payload begins with it.
struct Ac3SyncRecord {
  uint32_t dwSyncWord;
  uint32_t dwReserved1;
  uint32_t dwReserved2;
};
static_assert(sizeof(Ac3SyncRecord) == 12, "the sync record is three 32-bit words");

// The audio record of an AC-3 PES; InspectAc3Pes only clears it.
struct Ac3AudioRecord {
  uint8_t bytes[152];
};
static_assert(sizeof(Ac3AudioRecord) == 152, "the audio record is 152 bytes");

// Walks the file packet by packet from its first packet sync on. pCallback
// (may be null) is asked every 64 packets, from the first on, with the path,
// an empty output name, list position -1, the byte position, the file size,
// 0, 0 and nCallerValue; its 0 ends the walk, which also ends once every PID
// of interest is done. In one process at most 19 adaptation fields are
// dumped and 19 PES of each of the video and the AC-3 streams looked at,
// over all calls together.
void DumpTransportStreamFile(const char* pszPath, ProgressCallback pCallback, int32_t nCallerValue);

// Prints the PES header that starts at the first start code of the data;
// always true. Both records (may be null) are cleared.
bool InspectAc3Pes(const uint8_t* pData, int nLength, Ac3SyncRecord* pSync, Ac3AudioRecord* pAudio);

// Prints the PES header that the reader stands in, right behind its stream_id
// byte, up to its time stamps; returns PES_packet_length.
int DumpPesHeader(BitStreamState& reader, int nStreamId);

// Passes over the descriptor that the reader stands on (the AC-3 audio
// descriptor, tag 0x81, is read field by field, at least its 3 fixed bytes);
// returns its descriptor_length.
int SkipDescriptor(BitStreamState& reader, const char* pszIndent);
