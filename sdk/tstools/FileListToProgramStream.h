// Conversion of the included stretches of a list of transport-stream files,
// read as one stream, into MPEG-2 program-stream part files.
#pragma once

#include <cstdint>

#include "sdk/tstools/ToolReports.h"

class CInputFileList;

// Writes the PES packets of the video PID (stream 0xE0, from its first key
// point on) and of the AC-3 audio PID (private stream 0xBD behind the
// sub-stream header 80 01 00 02, from the first unit start after the video's
// key point, each PES cut to begin with an AC-3 sync word) as 2048-byte packs
// into parts of about nPartSizeMiB MiB, each new part beginning at a video key
// point. An audio PID below 1 writes video only. Packets are re-aligned where
// files and stretches join and checked for continuity per stream; a stream
// that lost data waits for its next unit start. pCallback (may be null) is
// called every 64th pass; its 0 ends the run like the end of the list.
// 0 when the run came to its end, 1 when it failed (no file in the list, bad
// arguments, a file not opened, a read or write failure, no memory).
int ConvertFileListToProgramStream(CInputFileList* pList, const char* pszOutputName, int nVideoPid, int nAudioPid,
                                   int nPartSizeMiB, ProgressCallback pCallback, int32_t nCallerValue);
