// The service information parser: the services of a buffer of
// transport-stream packets, one record per combination of video and audio
// stream of every program (from the PAT and PMTs) and of every ATSC virtual
// channel (from the terrestrial or cable virtual channel table on the PSIP
// base PID), with the video picture parameters and a bit rate measured from
// the PCRs; and the video probe, which follows one video PID until its first
// intra-coded picture. Both save what they find for the other tools in the
// process-wide StreamSnapshot (a PAT packet, PMT packets, a sequence header).
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/tstools/VideoHeaderParser.h"

struct ServiceRecord {
  char szName[8];        // up to 7 characters and a zero; "NONAME" for a service found through a PMT
  int32_t nMajorNumber;  // the VCT's major_channel_number; for a PMT service its index in the list
  int32_t nMinorNumber;  // the VCT's minor_channel_number; 1, 2, ... for the audio copies of a PMT service
  int32_t nVideo;        // entry type << 16 | video PID
  int32_t nAudio;        // entry type << 16 | audio PID; -1 when none
  int32_t nWidth;        // 0 until the sequence header is found
  int32_t nHeight;
  int32_t nBitRate;  // bits per second: the average of the PCR PID
  int32_t nAspectRatio;
  int32_t nFrameRateCode;
  int32_t nChromaFormat;  // 0 for MPEG-1 video
  int32_t nProgressive;
  int32_t nPmtPid;  // 0 for a service from a VCT
  int32_t nPcrPid;
  int32_t nProgramNumber;
};
static_assert(sizeof(ServiceRecord) == 64, "a service record is 64 bytes");

// The bit-rate samples of the PIDs of one parse, each PID's samples in
// descending order of rate.
class PidRateMap {
 public:
  struct Sample {
    int64_t llRate;  // bits per second
    double dWeight;
  };
  struct Node {
    int32_t nPid;
    int64_t llAverage;
    std::vector<Sample> samples;
  };

  // Frees every node and sample.
  static void Free(PidRateMap* pMap);

  std::vector<Node> nodes;  // in order of first sample
};

// Adds a sample of the PID (a node is appended for a new PID) in front of the
// first sample whose rate is not above it; then, when the largest sample is
// not 0, weights every sample by rate / largest rate and sets the PID's
// average to the sum of the truncated products rate x weight divided by the
// sum of the weights (truncated). Returns the PID's average.
int64_t AddPidRateSample(int32_t nPid, PidRateMap* pMap, int64_t llRate);

// Zeroes the records and the count, then scans the whole packets of the
// buffer (on the grid of its first 3760 bytes, from the second packet on) and
// fills up to nCapacity records. pPids (may be null) receives 0x1FFF, 0x1FEF
// and 0x1FFB when their packets are met. Tables are read once they are
// complete; a PID's first PCR only sets the reference of its bit rate. True.
bool ParseServiceInformation(const uint8_t* pBuffer, int64_t llLength, int32_t nCapacity, ServiceRecord* pRecords,
                             int32_t* pnCount, std::vector<uint16_t>* pPids);

// Follows the video PID from the start of the buffer until a gathered PES
// makes ParseVideoHeaders report an intra-coded picture, painted into the
// thumbnail when one is given (may be null); saves in the snapshot the
// payload of a packet that carries a sequence header without starting a PES
// (adaptation_field_control 3). True when such a picture was found.
bool ProbeVideoPid(const uint8_t* pBuffer, int64_t llLength, int32_t nPid, ThumbnailImage* pThumbnail);
