// The media-file player's file analysis on the probe graph.
#include <cmath>
#include <cstring>

#include "sdk/media/MediaFilePlayer.h"

namespace {

using Locked = qmwin::CriticalSectionLock;

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kMostApart = 4 * kSecond;

void Fail(GraphFileInformation* pRecord, int32_t status) {
  std::memset(pRecord, 0, sizeof *pRecord);
  pRecord->nStatus = status;
}

bool HasDurationTest(const CString& extension) {
  return extension == L"mpg" || extension == L"dat" || extension == L"vob";
}

}  // namespace

LONGLONG CMediaFilePlayer::RecordDuration(const GraphFileInformation& record) {
  const LONGLONG seconds = static_cast<LONGLONG>(record.nHours) * 3600 + static_cast<LONGLONG>(record.nMinutes) * 60 +
                           static_cast<LONGLONG>(record.nSeconds);
  return seconds * kSecond + static_cast<LONGLONG>(record.nFrames) * record.rtAvgTimePerFrame;
}

// Both 0 agree (no quotient); a measured 0 against a record that says more
// does not (an infinite quotient).
bool CMediaFilePlayer::DurationsAgree(LONGLONG rtRecord, LONGLONG rtMeasured) {
  const LONGLONG apart = rtRecord > rtMeasured ? rtRecord - rtMeasured : rtMeasured - rtRecord;
  if (apart > kMostApart) return false;
  const double ratio = static_cast<double>(apart) / static_cast<double>(rtMeasured);
  return !(ratio > 0.5);
}

int CMediaFilePlayer::AnalyzeAttempt(const CString& strFileName, const CString& strExtension, LONGLONG rtMeasured,
                                     GraphFileInformation* pRecord) {
  if (!m_pProbeGraph->OpenFile(strFileName)) {
    Fail(pRecord, kStatusOpenFailed);
    return 0;
  }
  m_pProbeGraph->GetFileInformation(pRecord);
  if (!HasDurationTest(strExtension)) {
    pRecord->nStatus = 0;
    return 1;
  }
  if (!DurationsAgree(RecordDuration(*pRecord), rtMeasured)) {
    Fail(pRecord, kStatusInconsistent);
    return 0;
  }
  return 1;
}

// Every analysis tries demultiplexer 0 first and 1 second, whatever an
// earlier analysis ended with, so that a file's result does not depend on
// the files analysed before it.
int CMediaFilePlayer::AnalyzeFile(CString strFileName, DWORD dwDepth, GraphFileInformation* pRecord) {
  GraphFileInformation scratch{};
  GraphFileInformation* const record = pRecord ? pRecord : &scratch;
  if (!m_pProbeGraph) {
    Fail(record, kStatusOpenFailed);
    return 0;
  }
  const CString extension = CFilterGraph::GetLowerExtension(strFileName);
  LONGLONG measured = 0;
  const int code = CFilterGraph::CheckProgramStream(strFileName.GetString(), dwDepth, &measured);
  if (code != 0) {
    Fail(record, code);
    return 0;
  }
  m_pProbeGraph->SetDemultiplexerNumber(0);
  int ok = AnalyzeAttempt(strFileName, extension, measured, record);
  if (!ok) {
    m_pProbeGraph->ResetState();
    m_pProbeGraph->SetDemultiplexerNumber(1);
    ok = AnalyzeAttempt(strFileName, extension, measured, record);
    if (ok) record->nStatus = 0;
  }
  m_pProbeGraph->ResetState();
  return ok;
}

// The record graphs' operations: MediaFilePlayerRecord.cpp; the capture
// device's: MediaFilePlayerDevice.cpp; the transport stream's:
// MediaFilePlayerTs.cpp.
