// Records of the transport-stream channels that other parts of the card
// library exchange with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"
#include "sdk/api/Qm4400ruzplayTypes.h"

// The program table of the input stream, copied unchanged to the caller of
// TsCaptureGetProgramInformation: byte-exact, little-endian, every byte that
// no field names is zero.
#pragma pack(push, 1)
struct TsCaPair {
  uint16_t wSystemId;
  uint16_t wPid;
};

struct TsProgramStream {
  uint8_t nStreamType;
  uint8_t reserved1;
  uint16_t wPid;
  uint8_t nFlags;
  uint8_t reserved5;
};

struct TsProgramEntry {
  uint16_t wPmtPid;
  uint16_t reserved2;
  uint32_t dwScrambled;        // non-zero: scrambled, not played
  uint8_t nCaCount;            // at most 4
  uint8_t reserved9;
  TsCaPair ca[4];
  uint8_t nStreamCount;        // at most 32
  uint8_t reserved27;
  TsProgramStream streams[32];
  uint32_t dwServiceId;        // the following 16 bits are zero
  uint8_t serviceName[32];
  uint8_t providerName[32];
};

struct ProgramInformation {
  uint8_t nCaCount;            // at most 20
  uint8_t reserved1;
  TsCaPair ca[20];
  uint8_t reserved82[6];
  double dNearPeakRate;        // bit/s
  double dPeakRate;
  double dCurrentRate;
  double dCurrentRateWithoutNull;
  uint32_t dwTransportStreamId;
  uint32_t dwOriginalNetworkId;
  uint32_t dwProgramCount;
  TsProgramEntry programs[60];
  uint32_t reserved17412;
};
#pragma pack(pop)

static_assert(sizeof(TsProgramStream) == 6, "a program stream is 6 bytes");
static_assert(sizeof(TsProgramEntry) == 288, "a program entry is 288 bytes");
static_assert(offsetof(TsProgramEntry, nStreamCount) == 26, "stream count at entry byte 26");
static_assert(offsetof(TsProgramEntry, streams) == 28, "streams from entry byte 28");
static_assert(offsetof(TsProgramEntry, dwServiceId) == 220, "service id at entry byte 220");
static_assert(sizeof(ProgramInformation) == 17416, "the program table is 17,416 bytes");
static_assert(offsetof(ProgramInformation, dNearPeakRate) == 88, "rates from byte 88");
static_assert(offsetof(ProgramInformation, dwTransportStreamId) == 120, "transport stream id at byte 120");
static_assert(offsetof(ProgramInformation, dwProgramCount) == 128, "program count at byte 128");
static_assert(offsetof(ProgramInformation, programs) == 132, "entries from byte 132");

// The transport analysis block of GetTransportInformation, copied unchanged:
// the network information table of the public header.
typedef NitTable TransportInformation;

// One program recording that the engine asks of the demultiplexer; the
// service id is the task's key.
struct RecordTaskRequest {
  uint32_t dwServiceId;
  uint32_t dwVideoPid;
  uint32_t dwAudioPid;
  uint32_t dwAudioStreamType;
  const wchar_t* pszFileName;  // the caller's
  uint32_t dwReserved;         // 0
};

// Packet lengths the channels take.
inline bool IsTsPacketLength(int length) { return length == 188 || length == 204; }
