// Conversion of the video and audio PIDs of a transport stream arriving in a
// byte ring into MPEG-2 program-stream part files.
#pragma once

#include "platform/win/WinTypes.h"

class CCirBuffer;

// Reads whole transport packets from the ring and writes the PES packets of
// the video PID (stream 0xE0, from its first key point on) and of the audio PID
// (MPEG audio, stream 0xC0; -1 for none) as 2048-byte packs into parts of
// about nPartSizeMiB MiB, each new part beginning at a video key point. The
// first part is the name as given; later parts count up its last run of
// digits. While the ring is empty the converter waits 1 ms between attempts;
// a signalled hStopEvent (may be null) then ends the conversion like the end
// of its input: the open part gets its end code. 0 when the conversion came
// to its end, 1 when it failed (bad arguments, the first part or a later one
// not opened, no memory, a write that failed).
int ConvertRingToProgramStream(const char* pszOutputName, int nVideoPid, int nAudioPid, int nPartSizeMiB,
                               CCirBuffer* pRing, HANDLE hStopEvent = nullptr);
