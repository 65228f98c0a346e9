// The card-model engine's transport-stream operations: the forwarders to the
// demultiplexer and the multiplexer, the encoder channel with its frame
// queues and its feed from the write-to-card threads, the stored program
// table and transport information, the per-program recorder (recorder type
// 3), the ASI capture hand-over of the transport-stream graph's renderers,
// the video source of the ASI path and the board packet length.
#include <cstring>
#include <new>
#include <string>

#include "sdk/api/LogFile.h"
#include "sdk/engine/EngineValues.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "sdk/ts/TsMultiplexer.h"

namespace {

// In bit/s and used twice in TsPlaybackEncoderConfig, as the encoder's mux rate and as the
// multiplexer's bit rate. Both come from this one constant so that the stream is produced and sent
// at the same pace.
constexpr DWORD kTotalRate = 9000000;  // bit/s, the encoder's and the multiplexer's
constexpr int kNameBytes = 128;        // each name of the encoder record, its terminator included
// With kMaxStreams, bounds the walk through the stored table in RequestRecordTask, so a count
// larger than these limits is cut to them instead of being followed.
constexpr int kMaxPrograms = 60;
constexpr int kMaxStreams = 32;
constexpr int kStandardDefinitionSize = 4;  // SelectOutputSize: the size of the video standard

// Stream types of a program's elementary streams.
bool IsVideoStream(uint8_t type) { return type == 2; }
// Accepts 3, 4, 6 and everything from 128 up. A type that fits neither test, such as 5, is passed
// over when RequestRecordTask looks for a program's PIDs, so a program made only of such streams
// cannot be started.
bool IsAudioStream(uint8_t type) { return type == 3 || type == 4 || type == 6 || type >= 128; }

// A wide name as UTF-8 in a field of kNameBytes: cut at 127 bytes, never
// inside a character; a null pointer gives an empty name.
void CopyName(char (&field)[kNameBytes], const wchar_t* name) {
  // Zeroing the whole field first gives both the empty name for a null pointer and the terminator
  // after the copy, which writes no zero of its own.
  std::memset(field, 0, sizeof field);
  if (!name) return;
  const std::string utf8 = qmwin::ToUtf8(name);
  // Example of the cut: for 130 bytes of text with a three-byte character at 126 to 128, the
  // length starts at 127. Byte 127 is a continuation byte, so it steps back to 126, the lead byte,
  // and bytes 0 to 125 are copied.
  size_t length = utf8.size() < kNameBytes - 1 ? utf8.size() : kNameBytes - 1;
  // Back off over continuation bytes to the start of the cut character.
  if (length < utf8.size())
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  std::memcpy(field, utf8.data(), length);
}

// Every frame of a ready queue back onto its free queue, ending early when
// the engine closes.
void ReturnFrames(CKvQueue<MediaFrame>& ready, CKvQueue<MediaFrame>& free, const CQm4400ruzplayMainFunc& engine) {
  // Only the record travels between the queues; its pBuffer goes with it, so the buffers return to
  // use without their contents being copied or cleared.
  MediaFrame frame;
  while (!engine.IsClosing() && ready.Get(&frame, 0)) free.Push(frame);
}

}  // namespace

// Takes only m_csRender, so it can be asked with or without m_csEncoderChannel held. The answer is
// a snapshot: a caller that acts on it must hold m_csEncoderChannel, as TsPlaybackEnable and
// TsPlaybackDisable do, or the state may change right after the return.
int CQm4400ruzplayMainFunc::IsEncoderChannelEnabled() {
  EnterCriticalSection(&m_csRender);
  const int enabled = m_bTsEncoderFeed;
  LeaveCriticalSection(&m_csRender);
  return enabled;
}

// ---- forwarders to the demultiplexer ----

int CQm4400ruzplayMainFunc::TsCaptureEnable(DWORD /*dwChannel*/) {
  // The forwarders in this group share one rule: without a demultiplexer they return 0, otherwise
  // the demultiplexer's own result. The channel number is ignored, as there is one demultiplexer
  // per engine object.
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->Start() : 0;
}

int CQm4400ruzplayMainFunc::TsCaptureDisable(DWORD /*dwChannel*/) {
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->Stop() : 0;
}

int CQm4400ruzplayMainFunc::TsCaptureGetFillBufferNum(DWORD* pdwCount) {
  if (!m_pTsDemultiplexer) {
    // The count is cleared as well as the call refused, so that a caller who looks only at the
    // count sees an empty buffer and not a stale number.
    if (pdwCount) *pdwCount = 0;
    return 0;
  }
  return m_pTsDemultiplexer->GetFillPacketCount(pdwCount);
}

int CQm4400ruzplayMainFunc::TsCaptureReadPacketsFromBuffer(BYTE* pBuffer, DWORD dwCount) {
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->ReadPackets(pBuffer, dwCount) : 0;
}

int CQm4400ruzplayMainFunc::TsCaptureSetFilteredProgram(DWORD dwCount, const void* pProgramList) {
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->SetFilteredProgram(dwCount, pProgramList) : 0;
}

int CQm4400ruzplayMainFunc::UdpReceiveStop() { return m_pTsDemultiplexer ? m_pTsDemultiplexer->StopIpInput() : 0; }

int CQm4400ruzplayMainFunc::UdpReceiveRun() { return m_pTsDemultiplexer ? m_pTsDemultiplexer->StartIpInput() : 0; }

int CQm4400ruzplayMainFunc::SetReceiveParameter(IpParameters params) {
  if (!m_pTsDemultiplexer) return 0;
  // The parameters are handed on field by field in this order, the same as in SetSendParameter;
  // the two have to be changed together if the record changes.
  return m_pTsDemultiplexer->SetIpParameters(params.pszAddress, params.dwPort, params.dwValue1, params.dwValue2,
                                             params.dwFlag1, params.dwFlag2);
}

int CQm4400ruzplayMainFunc::TsSetInputSource(DWORD dwSource) {
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->SetInputSource(static_cast<int>(dwSource)) : 0;
}

int CQm4400ruzplayMainFunc::RecorderStartWriteTsFile(const wchar_t* pszFileName) {
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->StartTsFileWrite(pszFileName) : 0;
}

int CQm4400ruzplayMainFunc::RecorderStopWriteTsFile() {
  return m_pTsDemultiplexer ? m_pTsDemultiplexer->StopTsFileWrite() : 0;
}

// ---- forwarders to the multiplexer ----

int CQm4400ruzplayMainFunc::TsPlaybackSwitchStreamMonitor(DWORD dwSwitch, DWORD /*dwChannel*/) {
  return m_pTsMultiplexer ? m_pTsMultiplexer->EnableEncoderFeed(static_cast<int>(dwSwitch)) : 0;
}

int CQm4400ruzplayMainFunc::UdpSendStop() { return m_pTsMultiplexer ? m_pTsMultiplexer->StopIpOutput() : 0; }

int CQm4400ruzplayMainFunc::UdpSendRun() { return m_pTsMultiplexer ? m_pTsMultiplexer->StartIpOutput() : 0; }

int CQm4400ruzplayMainFunc::SetSendParameter(IpParameters params) {
  if (!m_pTsMultiplexer) return 0;
  return m_pTsMultiplexer->SetIpParameters(params.pszAddress, params.dwPort, params.dwValue1, params.dwValue2,
                                           params.dwFlag1, params.dwFlag2);
}

int CQm4400ruzplayMainFunc::TsPlaybackGetFillBufferNum(DWORD* pdwCount) {
  if (!m_pTsMultiplexer) {
    // Same rule as on the capture side: no multiplexer means a count of 0 along with the result 0.
    if (pdwCount) *pdwCount = 0;
    return 0;
  }
  return m_pTsMultiplexer->GetFillPacketCount(pdwCount);
}

int CQm4400ruzplayMainFunc::TsPlaybackWritePacketsToBuffer(BYTE* pBuffer, DWORD dwCount) {
  return m_pTsMultiplexer ? m_pTsMultiplexer->WritePackets(pBuffer, dwCount) : 0;
}

// ---- program table and transport information ----

int CQm4400ruzplayMainFunc::TsCaptureGetProgramInformation(void* pInformation, DWORD* pdwState) {
  if (!m_pTsDemultiplexer) {
    if (pdwState) *pdwState = 0;
    return 0;
  }
  if (!pInformation || !pdwState) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsCaptureGetProgramInformation  card %d: no %s", m_nCardIndex,
                          pInformation ? "status" : "table");
    return 0;
  }
  // The table is read into a private block first, so the caller's memory and the stored table keep
  // their former contents when the demultiplexer has no complete table yet. It is on the heap
  // because of its size, up to 60 programs with 32 streams each.
  std::unique_ptr<ProgramInformation> table(new (std::nothrow) ProgramInformation);
  if (!table) return 0;
  std::memset(table.get(), 0, sizeof *table);
  // Starts at 1, so that a demultiplexer call that fails without setting the status is still
  // reported as not ready.
  DWORD status = 1;
  const int result = m_pTsDemultiplexer->GetProgramInformation(table.get(), &status);
  // Both conditions are needed: a successful call with a status other than 2 still hands over no
  // table.
  if (!result || status != 2) {
    *pdwState = status;
    return 0;
  }
  std::memcpy(pInformation, table.get(), sizeof *table);
  {
    // Taken only after the demultiplexer has answered, so the recorder calls that share this mutex
    // do not wait for it. The table and its valid flag change together under the lock, and
    // RequestRecordTask reads both under the same lock.
    std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
    m_StoredPrograms = *table;
    m_bStoredProgramsValid = 1;
  }
  *pdwState = 2;
  return 1;
}

int CQm4400ruzplayMainFunc::GetTransportInformation(void* pBlock, DWORD* pdwState) {
  if (!m_pTsDemultiplexer) {
    if (pdwState) *pdwState = 0;
    return 0;
  }
  // Unlike the program table, this block is filled in place, so pBlock must have room for a whole
  // TransportInformation and its contents count only when the state is 2.
  if (!pBlock || !m_pTsDemultiplexer->GetTransportInformation(static_cast<TransportInformation*>(pBlock))) {
    if (pdwState) *pdwState = 1;
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
    // The kept copy is allocated on the first success and reused afterwards. If there is no memory
    // for it, only the copy is lost: the caller already has the data, and the call still succeeds.
    if (!m_pStoredTransport) m_pStoredTransport.reset(new (std::nothrow) TransportInformation);
    if (m_pStoredTransport)
      std::memcpy(m_pStoredTransport.get(), pBlock, sizeof(TransportInformation));
    else
      g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::GetTransportInformation  card %d: not kept (no memory)",
                            m_nCardIndex);
  }
  if (pdwState) *pdwState = 2;
  return 1;
}

// ---- board packet length ----

int CQm4400ruzplayMainFunc::TsSetBoardPacketLengh(DWORD dwOption) {
  // Just 0 and 1 are valid options; a larger value is logged and refused here and never reaches
  // the board.
  if (dwOption > 1) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsSetBoardPacketLengh  card %d: option %u refused", m_nCardIndex,
                          static_cast<unsigned>(dwOption));
    return 0;
  }
  return m_pCardBoardSupport ? m_pCardBoardSupport->SetAsiOutputOption(dwOption, 0) : 0;
}

int CQm4400ruzplayMainFunc::TsGetBoardPacketLengh(DWORD* pdwOption) {
  if (!pdwOption || !m_pCardBoardSupport) return 0;
  return m_pCardBoardSupport->GetAsiOutputOption(pdwOption, 0);
}

int CQm4400ruzplayMainFunc::FillNullTsPacket(BYTE* pPacket, DWORD dwLength) {
  if (!pPacket || (dwLength != 188 && dwLength != 204)) return 0;
  pPacket[0] = 0x1F;  // PID 0x1FFF
  pPacket[1] = 0xFF;
  pPacket[2] = 0x10;  // payload only, continuity counter 0
  std::memset(pPacket + 3, 0, dwLength - 4);
  return 1;
}

// ---- encoder channel ----

int CQm4400ruzplayMainFunc::FlushTsEncoderQueue() {
  MoveAllFrames(m_qEncoderAudioReady, m_qEncoderAudioFree);
  MoveAllFrames(m_qEncoderVideoReady, m_qEncoderVideoFree);
  return 1;
}

// Starts the chain encoder output, encoder, multiplexer, and raises the feed flag last. Only
// channel 0 can be started; another channel gives 0. A failing stage undoes those started before
// it, so a 0 leaves the channel off and the call can be repeated.
int CQm4400ruzplayMainFunc::TsPlaybackEnable(DWORD dwChannel) {
  if (m_bNoHardware) return 1;
  if (!m_pTsMultiplexer || dwChannel > kMaxEncoderChannel) return 0;
  // A quick answer without the channel lock. It is asked again below with the lock held, because
  // another thread may have enabled the channel while this one waited; without the second test the
  // stages would be started twice.
  if (dwChannel == 0 && IsEncoderChannelEnabled()) return 1;
  if (dwChannel != 0 || !m_pTsEncoder) return 0;
  // Serialises enable, disable and configuration. m_csRender is taken inside this lock for the
  // flag, so code holding m_csRender must not ask for this one, or two threads could block each
  // other.
  qmwin::CriticalSectionLock channel(&m_csEncoderChannel);
  if (IsEncoderChannelEnabled()) return 1;
  // Frames left over from an earlier run go back to the free queues before the encoder starts, so
  // that it does not begin with old pictures and sound and the whole pool is available.
  ReturnFrames(m_qEncoderAudioReady, m_qEncoderAudioFree, *this);
  ReturnFrames(m_qEncoderVideoReady, m_qEncoderVideoFree, *this);
  if (!m_pTsEncoder->OpenTsOutput()) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsPlaybackEnable  card %d: the encoder's output does not open",
                          m_nCardIndex);
    return 0;
  }
  if (!m_pTsEncoder->Start()) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsPlaybackEnable  card %d: the encoder does not start",
                          m_nCardIndex);
    // Undoes OpenTsOutput, the only stage that has succeeded at this point.
    m_pTsEncoder->CloseTsOutput();
    return 0;
  }
  // Set before Start, so that the multiplexer begins its run already in the encoder-feed mode.
  m_pTsMultiplexer->m_nOutputMode = CTsMultiplexer::kOutputModeEncoderFeed;
  if (!m_pTsMultiplexer->Start()) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsPlaybackEnable  card %d: the multiplexer does not start",
                          m_nCardIndex);
    // Undone in the reverse order of the start: the encoder first, then the output it writes to.
    m_pTsEncoder->Stop();
    m_pTsEncoder->CloseTsOutput();
    return 0;
  }
  Sleep(40);
  // Last on purpose: from here on IsEncoderChannelEnabled answers yes, which must not happen while
  // a stage could still fail and be undone.
  StoreUnderRenderLock(&m_bTsEncoderFeed, 1);
  return 1;
}

int CQm4400ruzplayMainFunc::TsPlaybackDisable(DWORD dwChannel) {
  if (m_bNoHardware) return 1;
  if (dwChannel > kMaxEncoderChannel || !m_pTsMultiplexer) return 0;
  // Nothing but channel 0 can ever have been enabled, so for the other valid channels there is
  // nothing to stop and the call succeeds.
  if (dwChannel != 0) return 1;
  qmwin::CriticalSectionLock channel(&m_csEncoderChannel);
  if (!IsEncoderChannelEnabled()) return 1;
  // The flag is cleared before any stage stops, the mirror of TsPlaybackEnable, so that the
  // channel no longer counts as enabled while the encoder and the multiplexer are going down.
  StoreUnderRenderLock(&m_bTsEncoderFeed, 0);
  // Every stage is stopped even when one before it fails, so that nothing
  // keeps running behind a channel marked disabled.
  int result = 1;
  if (m_pTsEncoder) {
    if (!m_pTsEncoder->Stop()) result = 0;
    if (!m_pTsEncoder->CloseTsOutput()) result = 0;
  }
  if (!m_pTsMultiplexer->Stop()) result = 0;
  if (!result)
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsPlaybackDisable  card %d: a stage did not stop", m_nCardIndex);
  return result;
}

// Applies new settings by switching a running channel off, configuring it and switching it on
// again; a channel that was off stays off. pSettings must point to a TsEncoderConfig. Only mode 0
// carries settings to the encoder and the multiplexer; modes 1 to 9 are accepted without changing
// either, and 10 and above are refused.
int CQm4400ruzplayMainFunc::TsPlaybackEncoderConfig(const void* pSettings, DWORD dwChannel) {
  if (m_bNoHardware) return 1;
  if (!pSettings || !m_pTsMultiplexer || dwChannel != 0) return 0;
  const TsEncoderConfig& config = *static_cast<const TsEncoderConfig*>(pSettings);
  qmwin::CriticalSectionLock channel(&m_csEncoderChannel);
  const int wasEnabled = IsEncoderChannelEnabled();
  // TsPlaybackDisable and TsPlaybackEnable take m_csEncoderChannel again on this thread, which a
  // critical section allows its owner. Holding it throughout keeps another thread from enabling
  // the channel halfway through the change.
  if (wasEnabled && !TsPlaybackDisable(0)) return 0;
  if (config.dwMode >= 10) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsPlaybackEncoderConfig  card %d: mode %u refused", m_nCardIndex,
                          static_cast<unsigned>(config.dwMode));
    return 0;
  }
  if (config.dwMode == 0) {
    if (!m_pTsEncoder) return 0;
    TsEncoderSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.dwMuxRate = kTotalRate;
    // The configuration gives the rate in thousands of bit/s: 6000 becomes 6000000. The product is
    // a 32-bit value, so 4294967 is the largest input that does not wrap.
    settings.dwVideoRate = config.dwVideoRate * 1000;
    settings.dwUnused = 0;
    settings.nReserved = 0;
    settings.dwStreamId1 = config.dwValue1;
    settings.dwStreamId2 = config.dwValue2;
    settings.dwStreamId3 = config.dwValue3;
    settings.dwPmtPid = config.dwPmtPid;
    settings.dwVideoPid = config.dwVideoPid;
    settings.dwAudioPid = config.dwAudioPid;
    // The encoder reads the provider name first, then the service name.
    CopyName(settings.szProviderName, config.pszProviderName);
    CopyName(settings.szServiceName, config.pszServiceName);
    settings.nPixelFormat = 0;
    // The picture is always announced as 4:3; the configuration has no say in it.
    settings.fAspectWidth = 4.0f;
    settings.fAspectHeight = 3.0f;
    if (!m_pTsEncoder->SetTsParameters(&settings)) {
      g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::TsPlaybackEncoderConfig  card %d: settings refused (PIDs %u %u %u)",
                            m_nCardIndex, static_cast<unsigned>(config.dwPmtPid),
                            static_cast<unsigned>(config.dwVideoPid), static_cast<unsigned>(config.dwAudioPid));
      return 0;
    }
    // Set only after the encoder has accepted its settings, so a refusal there leaves the
    // multiplexer's rate as it was.
    if (!m_pTsMultiplexer->SetBitrate(kTotalRate)) return 0;
  }
  if (wasEnabled && !TsPlaybackEnable(0)) return 0;
  return 1;
}

namespace {

// One frame of the outgoing stream into a free frame of the encoder channel.
int FeedEncoder(CQm4400ruzplayMainFunc& engine, CKvQueue<MediaFrame>& freeQueue, CKvQueue<MediaFrame>& readyQueue,
                const MediaFrame* pFrame, LONGLONG rtTime, DWORD bytes, const char* noFreeMessage) {
  // A missing frame or buffer is refused before the queues are touched, so no free frame is used
  // up by it.
  if (!pFrame || !pFrame->pBuffer) return 0;
  MediaFrame frame;
  // Front only looks at the head; the frame leaves the free queue by the Pop below. A second look
  // follows before the frame is given up as lost, and an engine that is closing reports 1, since a
  // missing frame is then no overflow.
  if (!freeQueue.Front(&frame, 0)) {
    if (engine.IsClosing()) return 1;
    if (!freeQueue.Front(&frame, 0)) {
      g_LogFile.WriteFormat("%s", noFreeMessage);
      // An overflow is recorded as bit 0 under its own lock and then signalled. The event is set
      // after the lock is released, so a thread woken by it finds the bit set and the lock free.
      EnterCriticalSection(&engine.m_csOverflow);
      engine.m_dwOverflow |= 1;
      LeaveCriticalSection(&engine.m_csOverflow);
      if (engine.m_hOverflowEvent) SetEvent(engine.m_hOverflowEvent);
      return 0;
    }
  }
  // Copies a fixed number of bytes for the kind of frame, not a length from the record, so the
  // source and the free frame must both hold at least that many.
  std::memcpy(frame.pBuffer, pFrame->pBuffer, bytes);
  freeQueue.Pop();
  // Apart from the time stamp the record keeps the free frame's own fields; nothing else is taken
  // from pFrame, so its stamp and flags do not reach the encoder.
  frame.rtTimeStamp = rtTime;
  readyQueue.Push(frame);
  return 1;
}

}  // namespace

int CQm4400ruzplayMainFunc::TsEncoderWriteOneVideoFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime) {
  if (dwChannel != 0) return 0;
  return FeedEncoder(*this, m_qEncoderVideoFree, m_qEncoderVideoReady, pFrame, rtTime, kEncoderVideoBytes,
                     " no VideoFreeBuffer!!");
}

int CQm4400ruzplayMainFunc::TsEncoderWriteOneAudioFrame(DWORD dwChannel, const MediaFrame* pFrame, LONGLONG rtTime) {
  if (dwChannel != 0) return 0;
  return FeedEncoder(*this, m_qEncoderAudioFree, m_qEncoderAudioReady, pFrame, rtTime, kEncoderAudioBytes,
                     " no AudioFreeBuffer!!");
}

// ---- per-program recorder ----

int CQm4400ruzplayMainFunc::AddRecorderProgram(int nServiceId, const wchar_t* pszFileName) {
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  RECORDER_PROGRAM_INFO entry{nServiceId, pszFileName};
  m_RecorderPrograms.Add(entry);
  return 1;
}

// Starts (dwStart not 0) or stops a record task in the demultiplexer. The name comes in by value
// and stays alive until the return, so the request may point into it while the demultiplexer
// works. The mutex is recursive because RecorderStart and RecorderStop call in with it held; it
// also guards the shared m_RecordTaskRequest.
int CQm4400ruzplayMainFunc::RequestRecordTask(CString strFileName, DWORD dwServiceId, DWORD /*dwValue*/,
                                              DWORD dwStart) {
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  if (strFileName.IsEmpty() || !m_pTsDemultiplexer) return 0;
  // With no stored table the count is 0 and the loop does not run, so a start fails and a stop
  // goes on with PIDs of 0.
  const int programs = m_bStoredProgramsValid ? static_cast<int>(m_StoredPrograms.dwProgramCount) : 0;
  DWORD videoPid = 0, audioPid = 0, audioType = 0;
  bool found = false;
  for (int i = 0; i < programs && i < kMaxPrograms && !found; ++i) {
    const TsProgramEntry& program = m_StoredPrograms.programs[i];
    if (program.dwServiceId != dwServiceId) continue;
    found = true;
    const int streams = program.nStreamCount < kMaxStreams ? program.nStreamCount : kMaxStreams;
    // Ends as soon as both PIDs are known: with type 2 on PID 256 and type 4 on PID 257, later
    // streams are not looked at. While one kind is still missing, another stream of the kind
    // already found replaces it. A PID of 0 counts as not found.
    for (int s = 0; s < streams && !(videoPid && audioPid); ++s) {
      const TsProgramStream& stream = program.streams[s];
      if (IsVideoStream(stream.nStreamType)) {
        videoPid = stream.wPid;
      } else if (IsAudioStream(stream.nStreamType)) {
        audioPid = stream.wPid;
        audioType = stream.nStreamType;
      }
    }
  }
  // A start needs the program's streams. A stop is keyed by the service id
  // alone, so a task whose program has left the table can still be stopped.
  if (dwStart && (!programs || !found || (!videoPid && !audioPid))) {
    g_LogFile.WriteFormat("解析音视频ID失败！");
    return 0;
  }
  m_RecordTaskRequest.dwServiceId = dwServiceId;
  m_RecordTaskRequest.dwVideoPid = videoPid;
  m_RecordTaskRequest.dwAudioPid = audioPid;
  m_RecordTaskRequest.dwAudioStreamType = audioType;
  m_RecordTaskRequest.pszFileName = strFileName.GetString();
  m_RecordTaskRequest.dwReserved = 0;
  int result;
  if (dwStart) {
    g_LogFile.WriteFormat("增加录制任务 Servid %d vid %d aid %d ", static_cast<int>(dwServiceId),
                          static_cast<int>(videoPid), static_cast<int>(audioPid));
    result = m_pTsDemultiplexer->StartRecordTask(&m_RecordTaskRequest);
  } else {
    g_LogFile.WriteFormat("删除录制任务 Servid %d", static_cast<int>(dwServiceId));
    result = m_pTsDemultiplexer->StopRecordTask(&m_RecordTaskRequest);
  }
  // The name is this call's copy: nothing may point at it afterwards.
  m_RecordTaskRequest.pszFileName = nullptr;
  return result;
}

namespace {
constexpr DWORD kProgramRecorder = engine_values::kRecorderTypeProgram;

int RefuseRecorderType(const char* function, int card, DWORD type) {
  g_LogFile.WriteFormat("%s: card %d, no recorder type %u", function, card, static_cast<unsigned>(type));
  return 0;
}
}  // namespace

// For a program recorder this only asks whether the service is free to be recorded; nothing is
// reserved or opened, and RecorderStart asks again. Lower types go to the base class, higher ones
// are refused.
int CQm4400ruzplayMainFunc::RecorderOpen(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName) {
  if (dwType > kProgramRecorder) return RefuseRecorderType("RecorderOpen", m_nCardIndex, dwType);
  if (dwType != kProgramRecorder) return CPlayCardMainFunc::RecorderOpen(dwType, dwChannel, dwValue, pszFileName);
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  if (!HasRecorderProgram(RECORDER_PROGRAM_INFO{static_cast<int>(dwValue), pszFileName})) return 1;
  g_LogFile.WriteFormat("RecorderOpen: card %d, service %u is being recorded already", m_nCardIndex,
                        static_cast<unsigned>(dwValue));
  return 0;
}

int CQm4400ruzplayMainFunc::RecorderConfig(DWORD dwType, DWORD dwChannel, const void* pSettings, DWORD dwValue1,
                                           DWORD dwValue2) {
  if (dwType > kProgramRecorder) return RefuseRecorderType("RecorderConfig", m_nCardIndex, dwType);
  if (dwType != kProgramRecorder)
    return CPlayCardMainFunc::RecorderConfig(dwType, dwChannel, pSettings, dwValue1, dwValue2);
  // A program recorder has no settings, so the call succeeds whatever it is given.
  return 1;
}

int CQm4400ruzplayMainFunc::RecorderStart(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName) {
  if (dwType > kProgramRecorder) return RefuseRecorderType("RecorderStart", m_nCardIndex, dwType);
  if (dwType != kProgramRecorder) return CPlayCardMainFunc::RecorderStart(dwType, dwChannel, dwValue, pszFileName);
  // Held from the duplicate test to the new entry, so that two threads starting the same service
  // cannot both pass the test.
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  const RECORDER_PROGRAM_INFO entry{static_cast<int>(dwValue), pszFileName};
  if (HasRecorderProgram(entry)) {
    g_LogFile.WriteFormat("RecorderStart: card %d, service %u is being recorded already", m_nCardIndex,
                          static_cast<unsigned>(dwValue));
    return 0;
  }
  if (!pszFileName) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::RecorderStart  card %d: service %u without a file name",
                          m_nCardIndex, static_cast<unsigned>(dwValue));
    return 0;
  }
  // The task comes first and the entry after it: a start the demultiplexer refuses leaves no entry
  // behind that would block the next attempt.
  if (!RequestRecordTask(CString(pszFileName), dwValue, 0, 1)) return 0;
  return AddRecorderProgram(entry.nServiceId, pszFileName);
}

int CQm4400ruzplayMainFunc::RecorderStop(DWORD dwType, DWORD dwChannel, DWORD dwValue, const wchar_t* pszFileName) {
  if (dwType > kProgramRecorder) return RefuseRecorderType("RecorderStop", m_nCardIndex, dwType);
  if (dwType != kProgramRecorder) return CPlayCardMainFunc::RecorderStop(dwType, dwChannel, dwValue, pszFileName);
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  const RECORDER_PROGRAM_INFO entry{static_cast<int>(dwValue), pszFileName};
  if (!HasRecorderProgram(entry)) {
    g_LogFile.WriteFormat("RecorderStop: card %d, service %u is not being recorded", m_nCardIndex,
                          static_cast<unsigned>(dwValue));
    return 0;
  }
  if (!pszFileName) {
    g_LogFile.WriteFormat("CQm4400ruzplayMainFunc::RecorderStop  card %d: service %u without a file name",
                          m_nCardIndex, static_cast<unsigned>(dwValue));
    return 0;
  }
  // 0 when the input channel had no task of the service (the channel's stop
  // ended it): nothing was stopped, and the entry goes all the same, so that
  // the service can be recorded again.
  const int stopped = RequestRecordTask(CString(pszFileName), dwValue, 0, 0);
  RemoveRecorderProgram(entry);
  return stopped ? 1 : 0;
}

int CQm4400ruzplayMainFunc::RecorderGetCurrentFileLength(DWORD dwType, DWORD dwChannel, MediaTimeCode* ptcLength,
                                                         DWORD dwValue, const wchar_t* pszFileName) {
  if (dwType > kProgramRecorder) return 0;
  if (dwType != kProgramRecorder)
    return CPlayCardMainFunc::RecorderGetCurrentFileLength(dwType, dwChannel, ptcLength, dwValue, pszFileName);
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  if (!ptcLength || !m_pTsDemultiplexer || !HasRecorderProgram(RECORDER_PROGRAM_INFO{static_cast<int>(dwValue), pszFileName}))
    return 0;
  // The whole time code: hours, minutes, seconds and frames of the program's stream.
  MediaTimeCode time{0, 0, 0, 0};
  // Read into a local first, so the caller's time code stays unchanged when the demultiplexer has
  // no time for the service.
  const int result = m_pTsDemultiplexer->GetRecordTime(dwValue, &time);
  if (result) *ptcLength = time;
  return result;
}

int CQm4400ruzplayMainFunc::RecorderGetTsTransformStatus(DWORD dwType, DWORD dwServiceId, const wchar_t* pszFileName,
                                                         DWORD* pdwStatus) {
  if (dwType != kProgramRecorder || !m_pTsDemultiplexer) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_mxTsPrograms);
  if (!HasRecorderProgram(RECORDER_PROGRAM_INFO{static_cast<int>(dwServiceId), pszFileName})) return 0;
  if (m_pTsDemultiplexer->GetRecordStatus(dwServiceId, pdwStatus)) return 1;
  // Recorded by the application's list, but the input has ended the task
  // (TsCaptureDisable ends them all): nothing to read until RecorderStop.
  g_LogFile.WriteFormat("RecorderGetTsTransformStatus: card %d, service %u has no record task (the input ended it)",
                        m_nCardIndex, static_cast<unsigned>(dwServiceId));
  return 0;
}

// ---- ASI capture hand-over ----

namespace {

// The acquire order keeps the reads that follow from being done before the flag has been seen set.
bool GraphActive(const volatile LONG& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }

// Lends the head of a free queue without removing it; the matching RenderOne call pops it. It
// looks at most three times, with 1 ms between, so a renderer gets 0 after about 2 ms instead of
// being held until a frame comes free. Two calls without a hand-back between them return the same
// frame.
int LendAsiFrame(CQm4400ruzplayMainFunc& engine, CKvQueue<MediaFrame>& freeQueue, MediaFrame* pFrame,
                 const char* noneMessage) {
  if (!GraphActive(engine.m_lTsGraphActive)) return 0;
  if (!pFrame) return 0;
  MediaFrame frame;
  int got = freeQueue.Front(&frame, 0);
  for (int retry = 0; !got && retry < 2 && !engine.IsClosing(); ++retry) {
    Sleep(1);
    got = freeQueue.Front(&frame, 0);
  }
  if (!got) {
    g_LogFile.WriteFormat("%s", noneMessage);
    return 0;
  }
  *pFrame = frame;
  return 1;
}

}  // namespace

int CQm4400ruzplayMainFunc::RenderAsiCaptureGetVideoFrameBuffer(MediaFrame* pFrame) {
  return LendAsiFrame(*this, m_qAsiVideoFree, pFrame, " no Video buffer  ");
}

int CQm4400ruzplayMainFunc::RenderAsiCaptureGetAudioFrameBuffer(MediaFrame* pFrame) {
  return LendAsiFrame(*this, m_qAsiAudioFree, pFrame, " no Audio buffer  ");
}

// Rebases the stamp and moves the frame from the free to the ready queue. The Pop removes whatever
// is at the head, so frames must come back in the order they were lent. An engine that closes
// meanwhile gives 0.
int CQm4400ruzplayMainFunc::RenderAsiCaptureRenderOneVideoFrame(MediaFrame frame) {
  if (!GraphActive(m_lTsGraphActive)) return 0;
  EnterCriticalSection(&m_csRender);
  // The pair is latched only by a frame that starts a stream, so changing m_rtAsiPlayStart or
  // m_rtAsiPositionBase does not shift frames of a stream already running.
  if (frame.bStreamStart) {
    m_rtAsiVideoPlayStart = m_rtAsiPlayStart;
    m_rtAsiVideoPositionBase = m_rtAsiPositionBase;
  }
  // Example: with a position base of 50 and a play start of 1000, a frame stamped 70 is queued
  // with 1020, 20 units after the start.
  frame.rtTimeStamp = frame.rtTimeStamp + m_rtAsiVideoPlayStart - m_rtAsiVideoPositionBase;
  // Released before the waits below, which may last as long as a queue stays empty or full;
  // holding it would stall the other users of m_csRender.
  LeaveCriticalSection(&m_csRender);
  while (!m_qAsiVideoFree.Pop() && !IsClosing()) Sleep(1);
  while (!m_qAsiVideoReady.Push(frame) && !IsClosing()) Sleep(1);
  return IsClosing() ? 0 : 1;
}

int CQm4400ruzplayMainFunc::RenderAsiCaptureRenderOneAudioFrame(MediaFrame frame) {
  if (!GraphActive(m_lTsGraphActive)) return 0;
  EnterCriticalSection(&m_csRender);
  // Audio latches its own pair, so its first frame may arrive before or after the video's without
  // disturbing it; both take the same play start and position base as long as these do not change
  // in between.
  if (frame.bStreamStart) {
    m_rtAsiAudioPlayStart = m_rtAsiPlayStart;
    m_rtAsiAudioPositionBase = m_rtAsiPositionBase;
  }
  frame.rtTimeStamp = frame.rtTimeStamp + m_rtAsiAudioPlayStart - m_rtAsiAudioPositionBase;
  LeaveCriticalSection(&m_csRender);
  while (!m_qAsiAudioFree.Pop() && !IsClosing()) Sleep(1);
  while (!m_qAsiAudioReady.Push(frame) && !IsClosing()) Sleep(1);
  return IsClosing() ? 0 : 1;
}

// ---- video source ----

int CQm4400ruzplayMainFunc::SetVideoSource(DWORD dwSource) {
  const int source = static_cast<int>(dwSource);
  const int current = CurrentVideoSource();
  // A pending ASI source already counts as the ASI source, so repeating the request neither
  // changes the state nor sets the restart flag again.
  if (source == current || (current == kAsiVideoSourcePending && source == kAsiVideoSource)) return 1;
  if (!m_pMediaFilePlayer) return 0;
  if (source == kAsiVideoSource) {
    EnterCriticalSection(&m_csRender);
    // The source becomes final only if the ASI path has started; until then it is marked pending.
    // The test and the store share one lock, so the state cannot be set by a test that another
    // holder of m_csRender has since made outdated.
    m_nVideoSource = AsiPathNotStarted() ? kAsiVideoSourcePending : kAsiVideoSource;
    LeaveCriticalSection(&m_csRender);
    SetTsPlaybackRestartFlag(1);
    return 1;
  }
  EnterCriticalSection(&m_csRender);
  m_nVideoSource = source;
  // Any source other than ASI goes with the size of the video standard; it is set in the same
  // locked step as the source, so a reader under m_csRender does not see one without the other.
  SelectOutputSize(kStandardDefinitionSize);
  LeaveCriticalSection(&m_csRender);
  // Done after the lock is released and the new source is in place, so frames queued under the
  // former source are dropped before the capture channel is enabled.
  FlushAuxQueues();
  EnableVideoCaptureChannel(0);
  return 1;
}
