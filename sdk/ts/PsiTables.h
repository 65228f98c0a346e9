// The table records that the section parsers fill and the program engine
// keeps: PAT, PMT, SDT, CAT and EIT here (in-process records, fields in their
// listed order), the NIT as the byte-exact transport information block of the
// public header; and the two elementary-stream header records.
#pragma once

#include <cstdint>

#include "sdk/api/Qm4400ruzplayTypes.h"

constexpr int kPatMaxEntries = 60;
constexpr int kSdtMaxServices = 60;
constexpr int kNitMaxTransportStreams = 128;
constexpr int kNitMaxServices = 60;
constexpr int kPmtMaxCaEntries = 4;
constexpr int kPmtMaxStreams = 32;
constexpr int kCatMaxEntries = 20;
constexpr int kEitMaxEvents = 60;
constexpr int kEitScheduleTables = 16;  // table ids 0x50 to 0x5F

struct PatEntry {
  uint16_t wProgramNumber;  // 0 is the network PID entry, kept as it comes
  uint16_t wPid;            // 13 bits
};

// Unused entries hold 0xFF bytes.
struct PatTable {
  uint16_t wTransportStreamId;  // 0xFFFF when none
  uint8_t nVersion;             // 0xFF when none
  uint8_t nCount;               // at most 60
  PatEntry entries[kPatMaxEntries];
};

struct CaEntry {
  uint16_t wCaSystemId;
  uint16_t wCaPid;
};

struct PmtStream {
  uint8_t nStreamType;
  uint16_t wPid;   // 13 bits
  uint8_t nFlags;  // always 0
};

// One per PAT entry; the engine sets the PMT PID and program number.
struct PmtTable {
  uint16_t wPmtPid;
  uint16_t wProgramNumber;
  uint16_t wPcrPid;     // 0xFFFF until parsed
  uint8_t nVersion;     // 0xFF until parsed
  uint8_t nCaCount;     // at most 4
  CaEntry ca[kPmtMaxCaEntries];
  uint8_t nStreamCount;  // at most 32
  PmtStream streams[kPmtMaxStreams];
  uint32_t dwScrambled;  // 1 when a unit start of the program's MPEG video or audio lacked a PES start code
};

struct SdtService {
  uint16_t wServiceId;
  uint8_t nEitSchedule;
  uint8_t nEitPresentFollowing;
  uint8_t nRunningStatus;
  uint8_t nFreeCaMode;
  uint8_t nServiceType;
  char serviceName[128];  // at most 127 characters and a zero
  char providerName[32];  // at most 31 characters and a zero
};

struct SdtTable {
  uint16_t wTransportStreamId;
  uint16_t wOriginalNetworkId;
  uint8_t nVersion;
  uint8_t nCount;  // at most 60
  SdtService services[kSdtMaxServices];
};

struct CatTable {
  uint8_t nVersion;  // 0xFF when none
  uint8_t nCount;    // at most 20
  CaEntry entries[kCatMaxEntries];
};

struct EitEvent {
  uint16_t wEventId;
  uint16_t wYear;  // decoded from the MJD
  uint16_t wMonth;
  uint16_t wDay;
  uint16_t wHour;  // the BCD bytes as broadcast
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wDurationHours;  // decoded from BCD
  uint16_t wDurationMinutes;
  uint16_t wDurationSeconds;
  uint8_t nRunningStatus;
  uint8_t nFreeCaMode;
  char language[4];     // ISO 639 code and a zero
  char eventName[32];   // at most 31 characters
  char eventText[64];   // at most 63 characters
};
static_assert(sizeof(EitEvent) == 122, "an EIT event is 122 bytes");

struct EitTable {
  uint16_t wServiceId;
  uint8_t nPresentFollowingVersion;
  uint8_t scheduleVersions[kEitScheduleTables];
  uint16_t wTransportStreamId;
  uint16_t wOriginalNetworkId;
  uint8_t nPresentFollowingCount;
  uint8_t scheduleCounts[kEitScheduleTables];
  EitEvent presentFollowing[kEitMaxEvents];
  EitEvent schedule[kEitScheduleTables][kEitMaxEvents];
};

struct VideoEsInfo {
  uint16_t wPid;  // set by the caller
  uint8_t pesStart[4];
  uint16_t wPesPacketLength;
  uint8_t nPesScramblingControl;
  uint8_t nPesPriority;
  uint8_t nDataAlignment;
  uint8_t nCopyright;
  uint8_t nOriginal;
  uint16_t wHorizontalSize;  // 14 bits with the extension bits
  uint16_t wVerticalSize;
  double dFrameRate;  // -1 for a frame_rate_code outside 1 to 8
  uint32_t dwBitRate;  // bit/s
  uint8_t nProfile;
  uint8_t nLevel;
  uint8_t nAspectRatio;
  uint8_t nChromaFormat;
  uint8_t bValid;
  uint8_t bScrambled;
};

struct AudioEsInfo {
  uint16_t wPid;  // set by the caller
  uint8_t pesStart[4];
  uint16_t wPesPacketLength;
  uint8_t nPesScramblingControl;
  uint8_t nPesPriority;
  uint8_t nDataAlignment;
  uint8_t nCopyright;
  uint8_t nOriginal;
  uint8_t nLayer;       // 1, 2 or 3
  uint16_t wBitRate;    // kbit/s
  uint8_t nSamplingFrequency;  // the index
  uint8_t nMode;
  uint8_t bValid;
  uint8_t bScrambled;
};
