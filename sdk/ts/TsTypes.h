// Records of the transport-stream channels that other parts of the card
// library exchange with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"
#include "sdk/api/Qm4400ruzplayTypes.h"

// The program table of TsCaptureGetProgramInformation (ProgramInformation,
// TsProgramEntry, TsProgramStream, TsCaPair) is public: Qm4400ruzplayTypes.h.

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
