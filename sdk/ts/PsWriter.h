// Writers of the MPEG-2 program-stream structures: pack header, system header,
// padding packet, PES header and the 2048-byte pack that begins every file.
// Each builds its header with a bit-writer state of its own.
#pragma once

#include <cstdint>

struct BufferedFile;

// A PTS or DTS whose two 32-bit halves are all ones is absent.
constexpr uint64_t kPsNoTimestamp = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kPsMuxRate = 384253;  // in units of 50 bytes/s
constexpr int kPsPackBytes = 2048;

// 14 bytes; clock reference in 27 MHz units. True when written whole.
bool WritePackHeader(BufferedFile* pFile, uint64_t qwClockReference);
// A stream is listed when its id is not 0.
bool WriteSystemHeader(BufferedFile* pFile, int nStreamId1, int nBoundScale1, int nSizeBound1, int nStreamId2,
                       int nBoundScale2, int nSizeBound2);
// A padding packet of n bytes (n >= 6).
bool WritePadding(BufferedFile* pFile, int n);
// Builds the PES header in pBuffer (room for 19 bytes); its length 9, 14 or 19.
int WritePesHeader(uint8_t* pBuffer, int nStreamId, int nPacketLength, uint64_t qwPts, uint64_t qwDts);
// Pack header, system header (video; audio unless nAudioPid is -1) and a
// padding packet up to file position 2048. True when written whole.
bool WritePackStart(BufferedFile* pFile, int nVideoStreamId, int nAudioStreamId, int nVideoPid, int nAudioPid,
                    uint64_t qwClockReference);
// Diagnostics hook of the writers (and of the file-list converter's AC-3
// alignment): the text is dropped unless a hook is installed to receive it.
void PsWriterTrace(const char* pszText, int nValue);
using PsWriterTraceHook = void (*)(const char* pszText, int nValue);
// Installs the receiver of PsWriterTrace's texts; null drops them again.
void SetPsWriterTraceHook(PsWriterTraceHook pHook);
