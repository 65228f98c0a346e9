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
#include <memory>
#include <mutex>
#include <string>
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
  // Removes the programs of a FilteredProgramList from the stream the read
  // ring gets (count 0: the filter goes off); see the remultiplexer below.
  int SetProgramFilter(DWORD dwCount, const void* pList);

  int StartRecordTask(const RecordTaskRequest* pRequest);  // the recorder's start result, or -1
  int StopRecordTask(const RecordTaskRequest* pRequest);  // 0 stopped; -1 no such task; 1 none ever active
  int StopAllRecordTasks();
  // The recorded time of the service's task into the caller's record; untouched when none records it.
  int GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime);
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
  // ---- Program filter and remultiplexer (TsRemux.cpp, TsSectionBuilders.cpp) ----
  //
  // While a filter is on, the distribution thread hands the stream to the
  // remultiplexer queue and the remultiplexer thread writes the filtered
  // stream, packet for packet, into the read ring. The application's thread
  // sets the filter; the hand-over to the remultiplexer goes under
  // m_remuxLock, which also serialises every write into the read ring.
 public:
  static constexpr int kDropListRoom = 362;       // PIDs whose packets become null packets
  static constexpr int kRemovedProgramRoom = 61;  // PMT PIDs of removed programs
  static constexpr int kPacketCells = 10;
  static constexpr int kPacketCellBytes = 204;
  static constexpr DWORD kMaxPacketizedSection = 1012;  // six packets
  static constexpr DWORD kMaxSectionBytes = 1024;
  static constexpr int kPatEntriesPerSection = 42;      // what one 188-byte packet holds
  static constexpr DWORD kSdtStoreBytes = 16 * 1024;    // the rebuilt SDT, all its sections
  static constexpr WORD kTestProgramNumber = 4097;
  static constexpr WORD kTestPmtPid = 4096;
  static constexpr WORD kTestPcrPid = 256;

  // Rewrites the PAT section of a PID-0 packet (section from byte 5) with
  // section nSection of pPat's entries; the number of sections the table
  // takes (more than 42 entries take two).
  int BuildPat(BYTE* pPacket, const PatTable* pPat, int nSection = 0);
  // The SDT sections of pSdt back to back into pOutput (room kSdtStoreBytes),
  // each at most 1024 bytes; their total length.
  int BuildSdt(const SdtTable* pSdt, BYTE* pOutput);
  // A NIT (PMT) section packetised into the packet cells on PID 16 (on the
  // record's PMT PID); the packet count, 0 when the section would be 1013
  // bytes or longer.
  int BuildNit(const NitTable* pNit);
  int BuildPmt(const PmtTable* pPmt);
  // Up to 1012 bytes of section into packets of the packet length in the
  // packet cells; their count, -1 for a longer (or no) section.
  int PacketizeSection(const BYTE* pSection, DWORD dwLength, WORD wPid);
  const BYTE* PacketCell(int n) const { return n >= 0 && n < kPacketCells ? m_PacketCells[n] : nullptr; }
  // 1 when the packet carries a usable PCR of wPid (from the second one on
  // moved back by the restamp offset), else 0.
  int RestampPcr(BYTE* pPacket, WORD wPid, uint64_t qwPacketCounter);
  static uint64_t RestampOffset(int nPacketLength);

  int EnableNitSubstitution();
  int TakeNitSubstitution();
  int PrepareNitSubstitution(const DWORD* pdwCount);

  // The test insertion: mode 0 adds a test program read from the test
  // stream file (no default); mode 1, which every filter selects, removes
  // programs. Nothing in the library selects mode 0 or names the file.
  void SetRemuxMode(DWORD dwMode);
  DWORD RemuxMode() const { return m_dwRemuxMode.load(); }
  void SetTestStreamFile(const std::string& path);

  // The remultiplexer's work on the caller's thread, for an engine that is
  // not started: up to dwMaxPackets packets out of the remultiplexer queue
  // (their count).
  DWORD RemuxQueued(DWORD dwMaxPackets);
  bool IsProgramFilterOn() const { return m_bProgramFilterOn.load() != 0; }
  // The drop list and removed-program list the remultiplexer prepared.
  std::vector<uint16_t> GetDropList() const;
  std::vector<uint16_t> GetRemovedPrograms() const;
  // Chunks the remultiplexer queue had no room for; packets the read ring
  // had no room for behind the remultiplexer.
  DWORD GetRemuxDrops() const { return m_dwRemuxDrops.load(); }
  DWORD GetRemuxOutputDrops() const { return m_dwRemuxOutputDrops.load(); }

 private:
  struct FilterEntry {
    uint16_t wDropPid;
    uint16_t wPmtPid;
  };
  static DWORD RemuxThreadProc(LPVOID pParameter);
  DWORD RemuxThread();
  // Under m_remuxLock: starts the remultiplexer thread of a running engine.
  void StartRemuxThreadLocked();
  // Takes the remultiplexer thread's handle for Stop to wait for.
  HANDLE TakeRemuxThread();
  // A chunk to the reader: the read ring, or the remultiplexer queue while a
  // filter is on.
  void OfferToReader(const BYTE* pChunk);
  // The PIDs to drop for a filter against the engine's current records; false
  // when they do not fit the drop list.
  bool CollectDropPids(const std::vector<FilterEntry>& entries, std::vector<uint16_t>* pRemoved,
                       std::vector<uint16_t>* pDrop) const;
  void PrepareRemux(DWORD dwEpoch);
  void RemuxPacket(BYTE* pPacket);
  void SubstitutePatPacket(BYTE* pPacket);
  void SubstituteSdtPacket(BYTE* pPacket);
  void CarrySdtBytes(BYTE* pPacket, DWORD from);
  void SubstituteNitPacket(BYTE* pPacket);
  void InsertTestPacket(BYTE* pPacket);
  void MakeNullPacket(BYTE* pPacket) const;

  // Shared with the application's thread, under m_remuxLock.
  mutable std::mutex m_remuxLock;
  std::vector<FilterEntry> m_FilterEntries;  // a copy of the caller's list
  DWORD m_dwFilterEpoch = 0;                 // moves on with every filter (and mode) change
  uint64_t m_qwRemuxQueued = 0;              // packets the distribution put into the queue
  uint64_t m_qwRemuxSkipUntil = 0;           // packets queued before the current filter
  std::string m_strTestStreamFile;
  std::unique_ptr<NitTable> m_pPendingNitSource;  // for the remultiplexer to take
  std::atomic<uint8_t> m_bPatSdtSubstitution{0};
  std::atomic<uint8_t> m_bNitSubstitution{0};
  std::atomic<DWORD> m_dwRemuxMode{0};
  std::atomic<DWORD> m_dwRemuxOutputDrops{0};

  // The remultiplexer's own (its thread, or the caller of RemuxQueued).
  std::vector<BYTE> m_RemuxBatch;
  uint64_t m_qwRemuxTaken = 0;
  bool m_bRemuxPrepared = false;
  DWORD m_dwPreparedEpoch = 0;
  DWORD m_dwPreparedMode = 1;
  std::vector<uint16_t> m_RemovedPrograms;  // written under m_remuxLock (GetRemovedPrograms)
  std::vector<uint16_t> m_DropList;         // written under m_remuxLock (GetDropList)
  std::vector<uint8_t> m_DropSet = std::vector<uint8_t>(8192, 0);
  PatTable m_RemuxPat{};
  SdtTable m_RemuxSdt{};
  std::unique_ptr<NitTable> m_pNitSource;
  int m_nPatSection = 0;
  // SDT substitution.
  std::vector<BYTE> m_SdtStore = std::vector<BYTE>(kSdtStoreBytes, 0);
  std::vector<std::pair<DWORD, DWORD>> m_SdtSections;  // offset and length in the store
  bool m_bSdtBuilt = false;
  size_t m_nSdtSection = 0;
  DWORD m_dwSdtToSend = 0;
  DWORD m_dwSdtOffset = 0;
  DWORD m_dwSdtInputToCome = 0;
  // Packetiser.
  BYTE m_PacketCells[kPacketCells][kPacketCellBytes] = {};
  DWORD m_dwNitPackets = 0;
  DWORD m_dwNitToSend = 0;
  uint8_t m_nPacketizerCounter = 0;
  // PCR restamp.
  double m_dPreviousPcr = 0;
  double m_dCurrentPcr = 0;
  DWORD m_dwPacketsSincePcr = 0;
  // Test insertion.
  uint64_t m_qwTestPacketCounter = 0;
  uint64_t m_qwTestFilePosition = 0;
  bool m_bTestFileFailed = false;
};
