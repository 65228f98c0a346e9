// The per-program transport analyser: follows one program packet by packet,
// assembles its PMT from the PMT PID it is given (PCR PID, the STD
// descriptor's leak flag, MPEG-1/2 video), measures the transport rate from
// the bytes between two PCRs and keeps a 27 MHz clock estimate between PCRs.
// It owns the T-STD buffer models of the program.
//
// One thread at a time uses an analyser; the owner reads m_dTransportRate
// right after AnalyzePacket on that thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/ts/TransportBufferModels.h"

class CBufferAnalyzeFrame {
 public:
  static constexpr int kSectionBytes = 1024;
  static constexpr uint16_t kNoPid = 8192;
  static constexpr int kReportSlots = 8;

  struct ReportSlot {
    int32_t nCode;
    double dValue;
  };

  CBufferAnalyzeFrame();
  // The creators pass a 32-bit value and an object pointer that the analyser
  // does not use.
  CBufferAnalyzeFrame(uint16_t wPmtPid, int32_t nUnused, void* pUnused);
  virtual ~CBufferAnalyzeFrame();
  CBufferAnalyzeFrame(const CBufferAnalyzeFrame&) = delete;
  CBufferAnalyzeFrame& operator=(const CBufferAnalyzeFrame&) = delete;

  // One packet of nLength bytes (188 or 204); nSource is not used. 1 analysed;
  // 0 not a packet (sync byte) or a packet of another PID before the PMT;
  // -1 a null packet pointer or a length other than 188 or 204.
  int AnalyzePacket(const uint8_t* pPacket, int nLength, int nSource = 0);
  // One PMT packet (188 bytes read). 1 a complete section is in the buffer;
  // 0 more packets needed; -1 packet not used; -3 payload offset beyond the packet.
  int AssembleSection(const uint8_t* pPacket);
  void Reset();

  // (buffer, model, stream index): model 1 video (buffers 0 TB, 1 MB, 2 EB),
  // model 2 system (0 TBsys, 3 Bsys), model 0 the further models (0, 3). 0
  // before the PMT, without the video model or past the list; -1 any other
  // buffer or model.
  int GetBufferSize(int nBuffer, int nModel, int nIndex);
  int GetBufferFill(int nBuffer, int nModel, int nIndex);
  double GetBufferFullness(int nBuffer, int nModel, int nIndex);

  // Stores code and value in the slot of the index when a report sink exists
  // (never in this system).
  void Report(int nIndex, int nCode, double dValue);

  IBufferAnalyzeReportSink* m_pReportSink;
  uint16_t m_wPmtPid;
  uint8_t m_section[kSectionBytes];
  int32_t m_nSectionFill;
  int32_t m_nLastCc;  // -1: none yet
  int32_t m_nSectionRemaining;
  double m_dMeasurementStart;  // 27 MHz; 0.0 = none
  int64_t m_llByteCount;
  uint16_t m_wPcrPid;
  double m_dTransportRate;  // bit/s; 0.0 until two PCRs
  double m_dClockEstimate;  // 27 MHz
  CSystemBufferAnalyze* m_pSystemModel;
  CVideoBufferAnalyze* m_pVideoModel;
  std::vector<CSystemBufferAnalyze*> m_furtherModels;
  uint8_t m_bPmtParsed;
  uint8_t m_bLeakFlag;
  ReportSlot m_reports[kReportSlots];

 private:
  void ClearSection();
  void ParsePmtSection();
  void DeleteModels();
  CCirBufferAnalyze* SelectBuffer(int nBuffer, int nModel, int nIndex, int* pResult);
};
