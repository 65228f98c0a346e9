// The command thread of the shared-memory command channel: a service tool in
// another process writes one message into the card's block
// "MAP_QM<board>_Read_<card>" and sets the event; the thread runs it and
// answers every wake-up with a 24-byte status reply in the same block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/engine/FFMServer.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"

namespace {

constexpr DWORD kBufferBytes = 4096;
constexpr DWORD kReplyBytes = 24;

constexpr DWORD kCommandBoardTest = 16;
constexpr DWORD kCommandTransportStream = 256;

constexpr DWORD kDumpStart = 0x10000;
constexpr DWORD kDumpStop = 0x10010;
constexpr DWORD kMultiplexerFlagA = 0x11000;
constexpr DWORD kMultiplexerFlagB = 0x11010;
constexpr DWORD kFullDumpStart = 0x100000;
constexpr DWORD kFullDumpStop = 0x100010;

// "<folder><prefix>-<local time>.ts"; the folder ends with its separator.
CString DumpFileName(const CString& folder, const wchar_t* prefix) {
  CString name = folder;
  name += prefix;
  name += L"-";
  name += CTime::GetCurrentTime().Format(L"%Y%m%d-%H%M%S");
  name += L".ts";
  return name;
}

}  // namespace

void CQm4400ruzplayMainFunc::RunChannelMessage(DWORD* buffer, DWORD* lastTestResult, const CString& folder) {
  DWORD length = 0;
  m_pCommandChannel->GetLength(&length);
  if (length == 0) return;
  // A message longer than the buffer or the block is not copied, and not run.
  if (length > kBufferBytes || length > m_pCommandChannel->PayloadCapacity()) {
    g_LogFile.WriteFormat("Card %d command channel: a message of %u bytes is longer than %u, ignored\n",
                          m_nCardIndex, length, kBufferBytes);
    return;
  }
  if (!m_pCommandChannel->Read(CFFMServer::kMagic, length, buffer)) return;
  if (buffer[0] == kCommandBoardTest) {
    if (!m_pCardBoardSupport) return;
    TestCommand record;
    memcpy(&record, &buffer[1], sizeof record);
    m_pCardBoardSupport->Test(&record);
    *lastTestResult = record.dwResult;
    return;
  }
  if (buffer[0] != kCommandTransportStream) return;
  const DWORD sub = buffer[1];
  switch (sub) {
    case kDumpStart:
      if (m_pTsDemultiplexer)
        m_pTsDemultiplexer->StartPidDump(DumpFileName(folder, L"ts_0").GetString(), buffer[2] != 0, buffer[3]);
      break;
    case kDumpStop:
      if (m_pTsDemultiplexer) m_pTsDemultiplexer->StopPidDump();
      break;
    case kMultiplexerFlagA:
    case kMultiplexerFlagB:
      if (m_pTsMultiplexer) m_pTsMultiplexer->SetCommandFlag(1);
      break;
    case kFullDumpStart:
      if (m_pTsDemultiplexer && m_pCardBoardSupport) {
        m_pCardBoardSupport->EnableAsiFullStream(0);
        Sleep(40);
        m_pTsDemultiplexer->StartPidDump(DumpFileName(folder, L"ts_0_all").GetString(), 0, 0);
      }
      break;
    case kFullDumpStop:
      if (m_pTsDemultiplexer && m_pCardBoardSupport) {
        m_pTsDemultiplexer->StopPidDump();
        m_pCardBoardSupport->DisableAsiFullStream(0);
      }
      break;
    default:
      break;
  }
}

int CQm4400ruzplayMainFunc::ShareMemoryCommandThread() {
  // 1. The host program's folder, with its separator.
  const CString folder(qmwin::HostProgramFolder().c_str());
  // 2.
  std::vector<DWORD> buffer(kBufferBytes / sizeof(DWORD), 0);
  DWORD lastTestResult = 0;
  // 3.
  while (!__atomic_load_n(&m_bCommandThreadStop, __ATOMIC_ACQUIRE)) {
    const DWORD wait = WaitForSingleObject(m_hCommandEvent, INFINITE);
    if (__atomic_load_n(&m_bCommandThreadStop, __ATOMIC_ACQUIRE)) break;
    if (wait != WAIT_OBJECT_0) continue;
    if (m_pCommandChannel && m_pCommandChannel->View())
      RunChannelMessage(buffer.data(), &lastTestResult, folder);
    // The reply.
    std::fill(buffer.begin(), buffer.end(), 0);
    DWORD* reply = buffer.data();
    reply[0] = lastTestResult;
    if (m_pCardBoardSupport) {
      m_pCardBoardSupport->ReadStatus20(&reply[1]);
      m_pCardBoardSupport->ReadAsiRegister364(&reply[2]);
      m_pCardBoardSupport->ReadAsiRegister368(&reply[3]);
      m_pCardBoardSupport->ReadCounterPair(&reply[4], &reply[5]);
    }
    if (m_pCommandChannel) m_pCommandChannel->Write(CFFMServer::kMagic, kReplyBytes, reply);
    g_LogFile.WriteFormat(
        "Card %d ch %d TsStatus   %4x ch %d TsStatus   %4x  Status   %4x     Cap %d  Send %d  Diff %d", m_nCardIndex,
        0, reply[2], 1, 0, reply[1], static_cast<int>(reply[4]), static_cast<int>(reply[5]),
        static_cast<int>(reply[4] - reply[5]));
    // The buffer holds zeros again for the next message.
    std::fill(buffer.begin(), buffer.end(), 0);
  }
  return 0;
}
