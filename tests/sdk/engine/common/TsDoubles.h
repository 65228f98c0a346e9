// Recording stand-ins of the transport-stream demultiplexer and multiplexer
// for the engine tests. Both are subclasses (every operation the engine
// calls is virtual), so a test puts them into the engine's m_pTsDemultiplexer
// and m_pTsMultiplexer, e.g. with tsdouble::Install on an engine whose
// threads do not run yet.
//
// Every operation is recorded, in one list shared by all doubles of the
// process (so the order across demultiplexer and multiplexer is kept), with
// the double it was called on, its integer arguments, its string argument
// and, for the record tasks, the request. It answers 1 unless the test set
// another answer; the state the base class keeps (running, stopped, encoder
// feed, output mode, IP settings) is kept as the base keeps it.
//
// The demultiplexer's program table is settable: GetProgramInformation
// copies the table and the status the test gave (status 1, "not available",
// until one is given).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"
#include "sdk/ts/TsTypes.h"

class CQm4400ruzplayMainFunc;

namespace tsdouble {

struct Call {
  const void* object = nullptr;  // the double it was called on
  std::string who;               // "demux" or "mux"
  std::string operation;         // the member's name, "Start", "StartRecordTask", ...
  std::vector<LONGLONG> args;    // the integer arguments in order
  std::wstring name;             // the string argument (file name, IP address)
  RecordTaskRequest request{};   // StartRecordTask / StopRecordTask
  std::wstring requestFileName;  // the request's file name, read at the call

  LONGLONG Arg(size_t i) const { return i < args.size() ? args[i] : 0; }
  // "demux.Start", "mux.SetBitrate", ...
  std::string Name() const { return who + "." + operation; }
};

// The calls so far, oldest first; TakeCalls also empties the list.
std::vector<Call> TakeCalls();
std::vector<Call> Calls();
// "who.operation" of every call so far (the list is kept).
std::vector<std::string> Names();
// The calls of one operation ("demux.StartRecordTask") so far.
std::vector<Call> CallsOf(const std::string& name);
void ClearCalls();

// Called (outside the doubles' lock) after each call is recorded; null removes it.
void SetHook(std::function<void(const Call&)> hook);

// A program entry of the table: service id, streams as (stream type, PID),
// the access (scrambled) flag.
struct Stream {
  uint8_t type;
  uint16_t pid;
};
TsProgramEntry Program(DWORD serviceId, const std::vector<Stream>& streams, DWORD scrambled = 0, uint16_t pmtPid = 0);
// A program table of these programs for the transport stream id.
ProgramInformation ProgramTable(const std::vector<TsProgramEntry>& programs, DWORD transportStreamId = 1);

class Demultiplexer : public CTsDemultiplexer {
 public:
  explicit Demultiplexer(CIoCardBoardSupport* pBoardSupport = nullptr, int bNoHardware = 0, int nCardIndex = 0);
  ~Demultiplexer() override;

  // What an operation ("GetProgramInformation", "StartRecordTask", ...)
  // answers from now on.
  void SetResult(const std::string& operation, int result);
  // The table and the status GetProgramInformation passes out.
  void SetProgramTable(const ProgramInformation& table, DWORD status = 2);
  void SetProgramStatus(DWORD status);
  // The count GetFillPacketCount passes out; the byte GetTransportInformation
  // fills the caller's block with.
  void SetFillPacketCount(DWORD count);
  void SetTransportFill(uint8_t value);

  int Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nReaderChannel) override;
  int Uninit() override;
  int Start() override;
  int Stop() override;
  int SetAnalyzeMode(int nMode) override;
  int GetAnalyzeMode(int* pnMode) override;
  int GetFillPacketCount(DWORD* pdwCount) override;
  int ReadPackets(BYTE* pBuffer, DWORD dwCount) override;
  int GetProgramInformation(ProgramInformation* pInformation, DWORD* pdwStatus) override;
  int SetFilteredProgram(DWORD dwCount, const void* pProgramList) override;
  int GetRecordTime(DWORD dwServiceId, MediaTimeCode* pTime) override;
  int GetRecordStatus(DWORD dwServiceId, DWORD* pdwStatus) override;
  int EnableCardCapture() override;
  int DisableCardCapture() override;
  int SetDmaChannel(int nChannel) override;
  int ResetQueues() override;
  int GetTransportInformation(TransportInformation* pInformation) override;
  int StopIpInput() override;
  int StartIpInput() override;
  int SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2, DWORD dwFlag1,
                      DWORD dwFlag2) override;
  int SetInputSource(int nSource) override;
  int StartRecordTask(const RecordTaskRequest* pRequest) override;
  int StopRecordTask(const RecordTaskRequest* pRequest) override;
  int StartTsFileWrite(const wchar_t* pszFileName) override;
  int StopTsFileWrite() override;
  int StartPidDump(const wchar_t* pszFileName, int bSinglePid, DWORD dwPid) override;
  int StopPidDump() override;

 private:
  struct State;
  State* m_pState;
  int Answer(const Call& call);
};

class Multiplexer : public CTsMultiplexer {
 public:
  explicit Multiplexer(CIoCardBoardSupport* pBoardSupport = nullptr, CMpegEncoder* pEncoder = nullptr);
  ~Multiplexer() override;

  void SetResult(const std::string& operation, int result);
  void SetFillPacketCount(DWORD count);

  int Init(int nPacketLength, DWORD dwWindowStart, DWORD dwWindowEnd, int nWriterChannel) override;
  int Uninit() override;
  int SetDmaChannel(int nChannel) override;
  int SetBitrate(DWORD dwBitsPerSecond) override;
  // Recorded with the output mode set at the call as its argument.
  int Start() override;
  int Stop() override;
  int EnableEncoderFeed(int bEnable) override;
  int StartIpOutput() override;
  int StopIpOutput() override;
  int GetFillPacketCount(DWORD* pdwCount) override;
  int WritePackets(const BYTE* pBuffer, DWORD dwCount) override;
  int SetIpParameters(const wchar_t* pszAddress, DWORD dwPort, DWORD dwValue1, DWORD dwValue2, DWORD dwFlag1,
                      DWORD dwFlag2) override;
  int SetCommandFlag(BYTE value) override;

 private:
  struct State;
  State* m_pState;
  int Answer(const Call& call);
};

// Replaces the engine's demultiplexer and multiplexer (deleting those it
// had) by new doubles and returns them; a null argument's side is left
// without one (as in open mode 2, or the multiplexer without hardware). Only
// while no engine thread uses them.
struct Installed {
  Demultiplexer* demux = nullptr;
  Multiplexer* mux = nullptr;
};
Installed Install(CQm4400ruzplayMainFunc& engine, bool withDemultiplexer = true, bool withMultiplexer = true);
// Deletes the engine's demultiplexer and multiplexer and leaves it without them.
void Remove(CQm4400ruzplayMainFunc& engine);

}  // namespace tsdouble
