// The program engine of the transport-stream input: it takes the captured
// stream from the demultiplexer's rings in large chunks and hands it to every
// consumer (the read ring, the analysis queue, the record tasks' rings and the
// whole-stream file), runs the table analysis over the analysis queue and
// answers the demultiplexer's queries for the tables, the rates and the
// transport information block.
//
// The demultiplexer owns the three rings it lends; the engine owns its two
// queues, the record rings, the program recorder and the table records.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"
#include "sdk/ts/PsiTables.h"
#include "sdk/ts/TsTypes.h"

class CLockedRingBuffer;
class CCirBuffer;
class CLogFile;
class CTsProgramRecorder;
class CPsiSectionFilter;
class CBufferAnalyzeFrame;

// The engine's tables as GetPsiTables hands them out: pointers into the engine.
struct PsiTables {
  SdtTable* pSdt;   // none while the SDT is missing
  PatTable* pPat;
  PmtTable* pPmt;   // the array of 60 records
  CatTable* pCat;
  uint32_t dwCount;  // 60
};

// The rate statistics of the analysis (bit/s).
struct TransportStatus {
  float* pValues;        // 21 values, always zero
  uint32_t dwReserved;   // 0
  double dNearPeakRate;
  double dPeakRate;
  double dCurrentRate;
  double dCurrentRateWithoutNull;
  uint16_t wNetworkId;   // of the parsed NIT
  uint16_t wReserved;    // 0
  uint8_t nPacketLength;
};

class CTsProgramEngine {
 public:
  static constexpr DWORD kChunkBytes = 306816;  // 1632 x 188, 1504 x 204
  static constexpr DWORD kQueueElements = 25920;
  static constexpr DWORD kQueueElementBytes = 256;
  static constexpr int kCardHeaderBytes = 4;
  static constexpr int kRecordSlots = 12;
  static constexpr DWORD kRecordRingPackets = 80000;
  static constexpr int kProgramEntries = 60;
  static constexpr DWORD kSdtGraceMs = 2000;
  static constexpr int kStatusValues = 21;

  CTsProgramEngine(CLockedRingBuffer* pCaptureRing, CLockedRingBuffer* pIpRing, CLockedRingBuffer* pReadRing,
                   int nPacketLength, CLogFile* pLog);
  virtual ~CTsProgramEngine();
  CTsProgramEngine(const CTsProgramEngine&) = delete;
  CTsProgramEngine& operator=(const CTsProgramEngine&) = delete;

  int Start();
  int Stop();
  bool IsRunning() const;

  int GetPsiTables(PsiTables* pTables);
  TransportStatus* GetTransportStatus(TransportStatus* pStatus);
  int GetTransportInformation(TransportInformation* pDestination);

  void SetInputSource(int nSelect);                        // 1 capture ring, 0 IP ring
  int SetProgramFilter(DWORD dwCount, const void* pList);  // no remultiplexer yet: stores nothing, 0

  int StartRecordTask(const RecordTaskRequest* pRequest);  // the recorder's start result, or -1
  int StopRecordTask(const RecordTaskRequest* pRequest);  // 0 stopped; -1 no such task; 1 none ever active
  int StopAllRecordTasks();
  int GetRecordTime(DWORD dwServiceId, DWORD* pdwTime);
  int GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus);

  int StartTsFileWrite(const wchar_t* pszFileName);  // 1 when the file is open for writing
  int StopTsFileWrite();

  // Chunks a consumer had no room for (each lost whole).
  DWORD GetReadRingDrops() const { return m_dwReadRingDrops.load(); }
  DWORD GetAnalysisDrops() const { return m_dwAnalysisDrops.load(); }
  DWORD GetRecordDrops(int nSlot) const;
  // Record slots holding a task (running or still ending).
  int GetRecordSlotsInUse();
  int PacketLength() const { return m_nPacketLength; }
  CTsProgramRecorder* GetRecorder() const { return m_pRecorder; }
  // The analysis on the caller's thread, for an engine that is not started
  // (the analysis thread runs the same steps): the start steps; up to
  // dwMaxPackets packets out of the analysis queue (their count); the end steps.
  bool BeginAnalysis();
  DWORD AnalyseQueued(DWORD dwMaxPackets);
  void EndAnalysis();
  // One chunk of kChunkBytes to every consumer, as the distribution thread does.
  void DistributeChunk(const BYTE* pChunk) { Distribute(pChunk); }

  // The rate statistics after a measurement r (bit/s) of the analyser: the
  // current rate becomes r, a new maximum the peak rate, and a value within
  // the peak's 100,000 bit/s step the near-peak rate.
  void UpdateRates(double r);

 protected:
  // Milliseconds of the system tick count; tests give the engine their own clock.
  virtual DWORD TickCount() const;

 private:
  enum : DWORD { kSlotFree = 0, kSlotRunning = 1, kSlotStopping = 2, kSlotStarting = 3 };
  struct RecordSlot {
    DWORD dwInUse;  // kSlot...: a stopping slot is no longer fed and waits for its task to end
    DWORD dwKey;  // the service id of the request that started it
    CCirBuffer* pRing;
    std::atomic<DWORD> dwDrops;
  };

  static DWORD DistributionThreadProc(LPVOID pParameter);
  static DWORD PsiThreadProc(LPVOID pParameter);
  DWORD DistributionThread();
  DWORD PsiThread();

  // One chunk from the selected input into pChunk; false when none is there.
  bool TakeChunk(BYTE* pChunk);
  void Distribute(const BYTE* pChunk);
  // The analysis thread's own state and steps.
  struct PsiState;
  void ClearTableRecords();
  void RegisterTableFilters();
  void ForgetProgramTables(PsiState& st);
  void RestartTables(PsiState& st);
  // The PIDs of the PMTs still missing (at most 100), behind 16, 0 and 17
  // for a missing NIT, PAT and SDT as asked.
  std::vector<uint16_t> UnparsedPmtPids(const PsiState& st, bool withNit, bool withPat, bool withSdt) const;
  void TablePass(PsiState& st);
  void WatchPat(PsiState& st, const uint8_t* pPacket);
  void MarkScrambled(PsiState& st, const uint8_t* pPacket, uint16_t pid);
  void AnalysePacket(PsiState& st, const uint8_t* pPacket);

  // Frees the stopping slots whose tasks have ended (waiting up to dwWaitMs for each).
  void ReclaimEndedSlots(DWORD dwWaitMs);
  // Frees a slot's ring and marks it free (under the fan-out lock).
  void FreeSlot(int nSlot);

  // Borrowed rings.
  CLockedRingBuffer* m_pCaptureRing;
  CLockedRingBuffer* m_pIpRing;
  CLockedRingBuffer* m_pReadRing;
  // Owned queues.
  CLockedRingBuffer* m_pRemuxQueue;
  CLockedRingBuffer* m_pAnalysisQueue;
  int m_nPacketLength;
  std::atomic<int> m_nInputSelect;
  std::atomic<uint8_t> m_bRunning;
  HANDLE m_hAnalysisThread;
  HANDLE m_hDistributionThread;
  HANDLE m_hRemuxThread;
  HANDLE m_hAnalysisExit;

  // Record slots; the fan-out lock keeps a slot's ring alive while the
  // distribution thread writes into it.
  CRITICAL_SECTION m_csRecord;
  RecordSlot m_slots[kRecordSlots];
  std::atomic<uint8_t> m_bRecordActive;
  CTsProgramRecorder* m_pRecorder;

  // Whole-stream file, under its own lock.
  CRITICAL_SECTION m_csFile;
  FILE* m_pTsFile;
  std::atomic<uint8_t> m_bTsFileWriting;

  CLogFile* m_pLog;
  std::atomic<uint8_t> m_bProgramFilterOn;
  std::atomic<DWORD> m_dwReadRingDrops;
  std::atomic<DWORD> m_dwRemuxDrops;
  std::atomic<DWORD> m_dwAnalysisDrops;

 public:
  // Table records (written by the analysis thread only).
  NitTable* m_pNit;  // heap: 2,092,676 bytes
  PatTable m_Pat;
  PmtTable m_Pmt[kProgramEntries];
  SdtTable m_Sdt;
  CatTable m_Cat;

  // Analysis state.
  std::atomic<uint8_t> m_bPatParsed;
  std::atomic<uint8_t> m_bSdtParsed;
  std::atomic<uint8_t> m_bNitParsed;
  std::atomic<uint8_t> m_bPmtsParsed;
  std::atomic<uint8_t> m_bSdtSeen;
  std::atomic<DWORD> m_dwTablesIncomplete;
  std::atomic<DWORD> m_dwCatParsed;
  CPsiSectionFilter* m_pSectionFilter;
  uint8_t m_SectionBuffer[4096];
  PatTable m_PacketPat;  // the PAT as last read from PID-0 sections
  std::atomic<uint16_t> m_wNetworkId;
  std::atomic<double> m_dNearPeakRate;
  std::atomic<double> m_dPeakRate;
  std::atomic<double> m_dCurrentRate;
  std::atomic<double> m_dNullBits;
  std::atomic<DWORD> m_dwIncompleteSince;
  std::atomic<DWORD> m_dwLastQuery;
  CBufferAnalyzeFrame* m_pAnalyzer;
  PsiState* m_pPsiState;  // while the analysis runs
  float m_StatusValues[kStatusValues];
  std::atomic<DWORD> m_dwTableRestarts;    // PAT changes seen
  std::atomic<DWORD> m_dwSyncErrors;       // packets without the sync byte
  std::atomic<DWORD> m_dwAnalysedPackets;  // packets the analysis took
};
