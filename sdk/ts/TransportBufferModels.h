// Transport stream system target decoder (T-STD) buffer models for one
// program: a byte ring per decoder buffer, the system buffer model (TBsys and
// Bsys for the PSI bytes) and the video model (MB and EB sized from the
// sequence header, pictures moved on from their DTS and vbv_delay, decoding
// times worked out per picture).
//
// The owning CBufferAnalyzeFrame supplies the transport rate R and the 27 MHz
// clock estimate and receives the overflow and lateness reports. Every step
// that needs R waits for a known rate: while the owner's rate is 0 (or there
// is no owner) those operations do nothing.
//
// Each ring changes its fill count under its own lock; positions and data
// belong to the one thread that uses the model.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/win/Afx.h"

class CBufferAnalyzeFrame;
class IBufferAnalyzeReportSink;  // receives overflow and underflow reports; no sink exists in this system

// ---- Byte ring standing for one decoder buffer ------------------------------
// All-or-nothing: a read of more than the fill or a write of more than the free
// room is refused with -1 and changes nothing.
class CCirBufferAnalyze {
 public:
  CCirBufferAnalyze();
  CCirBufferAnalyze(int nNominalSize, double dFactor);
  virtual ~CCirBufferAnalyze();
  CCirBufferAnalyze(const CCirBufferAnalyze&) = delete;
  CCirBufferAnalyze& operator=(const CCirBufferAnalyze&) = delete;

  int Write(const uint8_t* pData, int nCount);
  int Read(uint8_t* pDestination, int nCount);
  int Peek(uint8_t* pDestination, int nCount);
  // As Peek, starting nOffset bytes behind the read position.
  int PeekAt(int nOffset, uint8_t* pDestination, int nCount);
  int ReadUpTo(uint8_t* pDestination, int nCount);
  int Skip(int nCount);
  // 0; -1 for a negative size or factor or storage not obtained (the ring is
  // then left without storage).
  int Resize(int nNominalSize, double dFactor);
  void Clear();

  int GetSize() const { return m_nNominalSize; }
  int GetCapacity() const { return m_nCapacity; }
  int GetFill();
  double GetFullness();  // fill / nominal size; 0 for a ring without a size

  int32_t m_nCapacity;
  CCriticalSection m_lock;
  int32_t m_nFill;
  int32_t m_nReadPos;
  int32_t m_nWritePos;
  uint8_t* m_pStorage;
  int32_t m_nNominalSize;

 private:
  void Allocate(int nNominalSize, double dFactor);
  void CopyOut(int nFrom, uint8_t* pDestination, int nCount) const;
};

// The elementary buffer: a ring with a mark where each picture's data ends.
class CCirBufferAnalyzeEB : public CCirBufferAnalyze {
 public:
  struct PictureMark {
    double dDecodingTime;  // 27 MHz
    int32_t nWritePos;
  };
  static constexpr size_t kMaxMarks = 4096;  // the oldest mark goes first beyond this

  CCirBufferAnalyzeEB() = default;
  CCirBufferAnalyzeEB(int nNominalSize, double dFactor) : CCirBufferAnalyze(nNominalSize, dFactor) {}

  void MarkPicture(double dDecodingTime);
  // Skip's result for the bytes up to the oldest mark; -1 without a mark.
  int RemovePicture();

  std::deque<PictureMark> m_marks;
};

// ---- System buffer model: TBsys -> Bsys for the PSI bytes ------------------
class CSystemBufferAnalyze {
 public:
  static constexpr int kBsysSize = 1536;
  static constexpr int kTbsysSize = 512;
  static constexpr int kNoPid = 8192;

  CSystemBufferAnalyze();
  CSystemBufferAnalyze(uint16_t wPmtPid, CBufferAnalyzeFrame* pOwner);
  CSystemBufferAnalyze(const CSystemBufferAnalyze&) = delete;
  CSystemBufferAnalyze& operator=(const CSystemBufferAnalyze&) = delete;

  // count bytes of one packet of wPid. 1 fed; 0 waiting for a known transport
  // rate (nothing done); -1 null data or a negative count.
  int Feed(const uint8_t* pBytes, int nCount, uint16_t wPid);

  CCirBufferAnalyze m_bsys;
  CCirBufferAnalyze m_tbsys;
  double m_dCarry;
  int32_t m_nRbxsys;  // bit/s
  uint16_t m_wSystemPid;
  CBufferAnalyzeFrame* m_pOwner;
  int32_t m_nRxsys;  // bit/s
  double m_dTbsysCarry;  // fraction of a byte due to leave TBsys
};

// ---- Video model: MB -> EB for one MPEG-1/2 video elementary stream --------
class CVideoBufferAnalyze {
 public:
  static constexpr int kNoPid = 8192;
  static constexpr int kTbSize = 512;
  static constexpr size_t kMaxQueuedTimes = 4096;  // per picture-time queue; the oldest goes first
  enum PictureType { kPictureI = 1, kPictureP = 2, kPictureB = 3, kPictureD = 4 };
  enum PictureStructure { kTopField = 1, kBottomField = 2, kFramePicture = 3 };

  struct StreamParameters {
    int32_t nProfile;  // 3 bits of profile_and_level_indication
    int32_t nLevel;    // 4 bits
    int32_t nVbvBufferSize;  // bytes
    double dFrameRate;       // -1.0 for an unknown frame_rate_code
    uint8_t bProgressiveSequence;
    uint8_t bLowDelay;
    uint8_t nStreamId;
    int64_t llBitRate;  // bit/s
    uint8_t bScrambled;
    uint8_t bKnown;
  };

  struct PictureState {
    int32_t nCurrentType;
    int32_t nPreviousType;
    int32_t nStructure;
    uint8_t bTopFieldFirst;
    uint8_t bRepeatFirstField;
    uint8_t bLastIpRepeatFirstField;
    uint8_t bFieldToggle;
  };

  // Rmax (bit/s) and VBVmax (bits) of a profile and level; -1 for both when
  // the combination is not in the table.
  static void ProfileLevelLimits(int nProfile, int nLevel, int64_t* pRmax, int64_t* pVbvMax);
  static double FrameRateOfCode(int nFrameRateCode);  // -1.0 outside 1 to 8

  CVideoBufferAnalyze();
  CVideoBufferAnalyze(uint16_t wPid, CBufferAnalyzeFrame* pOwner, uint8_t bLeakMode, IBufferAnalyzeReportSink* pSink);
  virtual ~CVideoBufferAnalyze();
  CVideoBufferAnalyze(const CVideoBufferAnalyze&) = delete;
  CVideoBufferAnalyze& operator=(const CVideoBufferAnalyze&) = delete;

  // One packet of nLength bytes (188 or more; the first 188 are read). 1 the
  // parameters were learnt; 0 nothing new (other PID, no usable sequence
  // header, same parameters); -1 bad input; -2 a sequence header whose values
  // cannot size the buffers (frame rate code, vbv_buffer_size); -3 the
  // parameters changed (printed, nothing changes).
  int UpdateParameters(const uint8_t* pPacket, int nLength, uint16_t wPid);
  // Into m_header: 1 success (also a scrambled unit start: only the flag is
  // set); -1 not a unit start or not usable; -3 other PID; -4 header not
  // within the packet; -6 no sequence extension.
  int ParseSequenceHeader(const uint8_t* pPacket, int nLength);
  // 1 the leak mode is decided; 0 not yet (no picture header in the bytes).
  int DetectLeakMode(const uint8_t* pBytes, int nCount);
  // Whole 188-byte packets in chunks of any size; the payload of each packet
  // of the video PID goes into MB. Returns the payload bytes stored (-1 bad input).
  int FeedPayload(const uint8_t* pBytes, int nCount);
  // The PES stream of the video PID: PES headers give the next picture's
  // timestamp, picture data goes into EB at each picture start code. Returns
  // 1 (0 while the parameters are not known: the bytes are dropped; -1 bad input).
  int FeedElementary(const uint8_t* pBytes, int nCount);
  // Returns the picture start codes stamped (0 while the rate is unknown; -1 bad input).
  int StampPictureArrivals(const uint8_t* pPacket, int nLength);
  // Moves the bytes of one picture after another out of MB into the
  // destination (at most nCapacity bytes) while nCount transport bytes arrive
  // at R. Returns the bytes moved (0 while waiting; -1 bad input).
  int TransferToElementary(uint8_t* pDestination, int nCapacity, int nCount);

  // The decoding time of the next picture, of type nNewType, after the
  // picture that was due at dDecodingTime; updates the picture state as a
  // picture start code does.
  double NextDecodingTime(PictureState* pState, int nNewType, double dDecodingTime) const;
  // A picture coding extension's fields (the bytes after 00 00 01 B5, at
  // least 4) into the picture state.
  static void ApplyCodingExtension(PictureState* pState, const uint8_t* pExtension);

  uint16_t m_wPid;
  CCirBufferAnalyzeEB m_eb;
  CCirBufferAnalyze m_mb;
  CCirBufferAnalyze m_tb;
  IBufferAnalyzeReportSink* m_pReportSink;
  uint8_t m_bLeakMode;
  uint8_t m_bLeakModeDecided;
  StreamParameters m_params;  // the learnt ones
  double m_dFramePeriod;      // 27 MHz ticks; -1.0 until known
  PictureState m_receive;
  PictureState m_transfer;
  double m_dDecodingTime;
  double m_dTimestamp;
  uint8_t m_bTimestampHeld;
  std::deque<double> m_decodingTimes;
  std::deque<double> m_arrivalTimes;
  // Carry buffers: the elementary bytes not yet in EB (a start code or PES
  // header cut by the end of the data waits there), the last bytes of the
  // previous packet's payload for the arrival scan, the header of a packet cut
  // by the end of a chunk.
  std::vector<uint8_t> m_pending;
  size_t m_nPendingScan;
  uint8_t m_arrivalCarry[3];
  int32_t m_nArrivalCarry;
  uint8_t m_packetHeader[4];
  int32_t m_nPacketPos;      // bytes of the current packet already fed
  int32_t m_nAdaptationLeft;  // adaptation field bytes still to skip
  uint8_t m_bPacketPayload;   // the current packet's payload goes into MB
  // Transfer state.
  uint8_t m_bFirstPicture;
  int32_t m_nPictureBytesLeft;
  double m_dTransferRate;  // bit/s
  int32_t m_nVbvDelay;     // 90 kHz units, as in the picture header
  double m_dDts;           // 27 MHz
  CBufferAnalyzeFrame* m_pOwner;

  StreamParameters m_header;  // of the last ParseSequenceHeader

 private:
  bool IsVideoStreamId(uint8_t nStreamId) const;
  double OwnerRate() const;
  double OwnerClock() const;
  void ResetState();
};
