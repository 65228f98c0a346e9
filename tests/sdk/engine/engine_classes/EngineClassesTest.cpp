// The engine classes without a card: construction opens and starts nothing,
// the virtual operations in their slot order, the frame-count clock, the
// recorder-program list, the channel operations without channel objects and
// without hardware, the render-frame getters of an engine never opened, the
// engine clock and the channel objects' construction.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/engine/CardFrameChannels.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "tests/sdk/engine/common/RenderGetters.h"

namespace {

// Counts the threads of this process by listing /proc/self/task, where Linux keeps one directory
// per thread. Names starting with a dot are skipped, so ".", "..", "4001" and "4002" give 2. The
// result is 0 when the directory cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Board support without a card: no bridge, FPGA or EEPROM.
struct NoCardBoardSupport : CQm4400ruzplayBoardSupport {
  // All eight pointers are null, so a call that needs the card finds nothing to talk to. Tests
  // that want such calls to succeed switch the object to no-hardware mode with SetNoHardwareMode;
  // tests of the failure paths leave it as constructed.
  NoCardBoardSupport() : CQm4400ruzplayBoardSupport(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr) {}
};

// Takes the process-wide counts before, during and after the life of one engine. The inner block
// bounds that life, so the checks after it run once the destructor has finished.
TEST(EngineConstruction, OpensNothingAndStartsNothing) {
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first one
  // The baselines are read only after the throwaway thread has run. A helper thread that started
  // later would raise the count inside the block and look like a thread of the engine.
  const int threads = ThreadCount();
  const size_t handles = qmwin::OpenHandleCount();
  const size_t views = qmwin::MappedViewCount();
  {
    // Both pointer arguments are null, so construction must not need board support.
    auto engine = std::make_unique<CQm4400ruzplayMainFunc>(0, nullptr, nullptr);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(qmwin::OpenHandleCount(), handles);
    EXPECT_EQ(qmwin::MappedViewCount(), views);
    // OpenFileMapping only opens an existing object and never creates one, so a null result shows
    // that no mapping has this name while the engine is alive.
    HANDLE mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, L"NorvaneQm4400ruzplayMainFuncCgBufferObject0");
    EXPECT_EQ(mapping, nullptr);
    // Nothing that Open makes exists.
    for (HANDLE h : {engine->m_hOverlayMapping, engine->m_hFirstUpdateCgEvent, engine->m_hSecondUpdateCgEvent,
                     engine->m_hClientFirstUpdateCgEvent, engine->m_hClientSecondUpdateCgEvent,
                     engine->m_hVideoWriteThread, engine->m_hAudioWriteThread, engine->m_hVideoCaptureThread,
                     engine->m_hAudioCaptureThread, engine->m_hPreviewThread, engine->m_hCgUpdateThread,
                     engine->m_hMediaWatchThread, engine->m_hThreadStopEvent, engine->m_hPreviewEvent,
                     engine->m_hOverflowEvent, engine->m_hTsPlaybackDaemonThread, engine->m_hServiceDaemonThread,
                     engine->m_hCommandThread, engine->m_hCommandEvent})
      EXPECT_EQ(h, nullptr);
    EXPECT_EQ(engine->m_pOverlayView, nullptr);
    EXPECT_EQ(engine->m_pMediaFilePlayer, nullptr);
    EXPECT_EQ(engine->m_pTsDemultiplexer, nullptr);
    EXPECT_EQ(engine->m_pTsMultiplexer, nullptr);
    EXPECT_EQ(engine->m_pTsEncoder, nullptr);
    EXPECT_EQ(engine->m_pCommandChannel, nullptr);
    EXPECT_EQ(engine->m_pTransformEffect, nullptr);
    EXPECT_EQ(engine->m_pVideoPlayback[0], nullptr);
    EXPECT_EQ(engine->m_pVideoCapture[0], nullptr);
    EXPECT_EQ(engine->m_pAudioPlayback[0], nullptr);
    EXPECT_EQ(engine->m_pAudioCapture[0], nullptr);
    // These free lists get their frames later: capacity and count are both 0 now, while the wait
    // time already has its value.
    for (CKvQueue<MediaFrame>* q : {&engine->m_qCapturedVideoFree, &engine->m_qAuxVideoFree,
                                    &engine->m_qRender0VideoFree, &engine->m_qOverlayFree,
                                    &engine->m_qRecorderVideoFree, &engine->m_qEncoderVideoFree,
                                    &engine->m_qAsiVideoFree, &engine->m_qDelayVideoFree}) {
      EXPECT_EQ(q->GetCapacity(), 0);
      EXPECT_EQ(q->GetCount(), 0);
      EXPECT_EQ(q->GetWaitTime(), 10000u);
    }
    // What construction makes.
    EXPECT_NE(engine->m_pRecorderEncoder, nullptr);
    // The previews and level meters exist as objects from construction on, although the preview
    // thread and its event, checked above, do not.
    for (auto* p : engine->m_pPreview) EXPECT_NE(p, nullptr);
    for (auto* m : engine->m_pLevelMeter) EXPECT_NE(m, nullptr);
    const auto* background = reinterpret_cast<const uint32_t*>(engine->m_pBackgroundPicture);
    // An ASSERT rather than an EXPECT, because the next checks read through the pointer and a null
    // one would crash the whole test program.
    ASSERT_NE(background, nullptr);
    // A 16-byte boundary is what aligned 128-bit vector loads and stores require. The overlay
    // field buffer is held to the same rule below.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(background) % 16, 0u);
    EXPECT_EQ(background[0], 0x80108010u);
    // The picture is 829440 bytes long, which equals 720 x 576 x 2, so its last 32-bit word has
    // index 207359. Checking the first and the last word shows that the fill reaches both ends.
    EXPECT_EQ(background[829440 / 4 - 1], 0x80108010u);
    // A sample from inside the third preview picture: word 1000 starts at byte 4000 and must hold
    // the same fill value as the background.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(engine->m_pPreviewPicture[2])[1000], 0x80108010u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(engine->m_pOverlayFieldBuffer) % 16, 0u);
    // Defaults.
    EXPECT_EQ(engine->m_bAudioResample, 1);
    EXPECT_EQ(engine->m_nAudioSlotFormat, 0u);
    for (DWORD n : engine->m_nChannelCount) EXPECT_EQ(n, 1u);
    for (auto& kind : engine->m_pChannelDescriptor)
      for (CardChannelDescriptor* d : kind) {
        // The descriptors are allocated by construction, one for each kind and channel, but their
        // base addresses are still 0. The ASSERT protects the dereference on the next line.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->nBaseWordAddress, 0u);
      }
    // 188 bytes is the standard length of an MPEG transport stream packet.
    EXPECT_EQ(engine->m_nPacketLength, 188);
    EXPECT_EQ(engine->m_nEncoderVideoFrames, 128);
    EXPECT_EQ(engine->m_nEncoderAudioFrames, 128);
    EXPECT_EQ(engine->m_OutputSize.nWidth, 720);
    EXPECT_EQ(engine->m_OutputSize.nHeight, 576);
    EXPECT_EQ(engine->m_FrameSizes[2].nWidth, 1920);
    EXPECT_EQ(engine->m_FrameSizes[3].nHeight, 720);
    EXPECT_EQ(engine->m_PreviewWindowSize[1].nWidth, 400);
    EXPECT_EQ(engine->m_PreviewWindowSize[1].nHeight, 300);
    EXPECT_EQ(engine->m_bCapturedStreamPlayback, 1);
    EXPECT_EQ(engine->m_bMediaPlayback, 0);
    EXPECT_EQ(engine->m_bOverlayEnabled, 0);
    // Times are in units of 100 ns, so 400000 is 40 ms, the length of one frame at 25 frames per
    // second.
    EXPECT_EQ(engine->m_rtFrameDuration, 400000);
    EXPECT_FLOAT_EQ(engine->m_fAudioLevelReference, 5000.0f);
    EXPECT_EQ(engine->m_nCapturedStreamVideoFrames, 8);
    // At 40 ms a frame, 750 frames cover 30 seconds.
    EXPECT_EQ(engine->m_nDelayVideoFrames, 750);
    EXPECT_EQ(engine->m_nVideoDelay, 50);
    EXPECT_EQ(engine->m_nRecorderFrames, 64);
    EXPECT_EQ(engine->m_RecorderPrograms.GetSize(), 0);
    EXPECT_FALSE(engine->IsClosing());
    // Every lock is free to take.
    for (CRITICAL_SECTION* cs : {&engine->m_csRender, &engine->m_csWriteCardTime, &engine->m_csOverlayUpdate,
                                 &engine->m_csMediaSwitch, &engine->m_csCard, &engine->m_csPreviewWindow[0],
                                 &engine->m_csPreviewWindow[2], &engine->m_csPreviewCopy, &engine->m_csCaptureCopy,
                                 &engine->m_csPreviewPicture, &engine->m_csOutputLevel, &engine->m_csCaptureLevel,
                                 &engine->m_csVolumeBar, &engine->m_csOverflow, &engine->m_csProgramSelection}) {
      // TryEnterCriticalSection does not wait, so a lock held by another thread shows up as a
      // failed check instead of a hang. Success takes the lock, hence the Leave that follows: the
      // engine must not be destroyed with its locks held.
      EXPECT_TRUE(TryEnterCriticalSection(cs));
      LeaveCriticalSection(cs);
    }
  }
  // Destruction releases what construction made.
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
  EXPECT_EQ(ThreadCount(), threads);
}

// ---- the slot table ----

// The vtable index a pointer to a virtual member function names (Itanium
// C++ ABI: the pointer field holds 1 + the byte offset in the vtable).
template <class F>
long Slot(F f) {
  // Under this ABI a pointer to a member function is two words, the function field and an
  // adjustment to the object pointer. The assertion stops the build where the layout has another
  // size, since the copy below would then read the wrong bytes.
  static_assert(sizeof(F) == 2 * sizeof(void*));
  uintptr_t words[2];
  // The language allows no cast from a member pointer to an integer, so the bytes are copied out
  // instead.
  memcpy(words, &f, sizeof words);
  if ((words[0] & 1) == 0) return -1;  // not virtual
  // With 8-byte pointers a field of 17 means byte offset 16, which is entry 2 of the vtable.
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

// Builds the text and the member pointer from the same token, so the two cannot drift apart. The
// trailing comma lets the uses below follow each other without separators. An overloaded member
// would not compile here, because the template could not choose between the overloads.
#define QM_SLOT(name) {#name, Slot(&CQm4400ruzplayMainFunc::name)},
// Pairs an operation's name with its vtable index. The index is -1 when the member is not virtual,
// which no expected slot can equal.
struct SlotEntry {
  const char* name;
  long slot;
};

// Lists the operations in the order their slots are expected to have; the position in the list is
// itself part of the check. Adding or moving a virtual operation means changing the class, this
// list and the slot file together. The static vector is built once, on the first call.
const std::vector<SlotEntry>& EngineSlots() {
  static const std::vector<SlotEntry> slots = {
      QM_SLOT(Open) QM_SLOT(Close) QM_SLOT(SetNoHardwareMode) QM_SLOT(CgGetBufferAddress)
      QM_SLOT(GetFrameBufferPixel) QM_SLOT(SetFrameBufferPixel) QM_SLOT(GetFrameBufferLine)
      QM_SLOT(SetFrameBufferLine) QM_SLOT(GetFrameBufferLineSegment) QM_SLOT(SetFrameBufferLineSegment)
      QM_SLOT(GetFrameBufferColumn) QM_SLOT(SetFrameBufferColumn) QM_SLOT(GetFrameBufferColumnSegment)
      QM_SLOT(SetFrameBufferColumnSegment) QM_SLOT(ReadFrameBuffer) QM_SLOT(WriteFrameBuffer)
      QM_SLOT(ClearCardFrameBuffers) QM_SLOT(CgGetRectangle) QM_SLOT(CgSetRectangle) QM_SLOT(CgSetRectangle2)
      QM_SLOT(PulseBoardControl) QM_SLOT(SetBoardControl) QM_SLOT(ReadSecondaryFrame)
      QM_SLOT(RegisterInterruptEvent) QM_SLOT(UnregisterInterruptEventByHandle) QM_SLOT(UnregisterInterruptEvent)
      QM_SLOT(GetInterruptEvent) QM_SLOT(WaitForFieldToggle) QM_SLOT(InterruptThread)
      QM_SLOT(EnableAudioCaptureChannel) QM_SLOT(DisableAudioCaptureChannel) QM_SLOT(DisableVideoCaptureChannel)
      QM_SLOT(EnableVideoCaptureChannel) QM_SLOT(ResetAudioPlaybackChannel) QM_SLOT(ResetVideoPlaybackChannel)
      QM_SLOT(SetVideoCaptureConvertMode) QM_SLOT(SetVideoPlaybackConvertMode) QM_SLOT(GetAudioCaptureStatus)
      QM_SLOT(GetAudioPlaybackStatus) QM_SLOT(GetVideoCaptureStatus) QM_SLOT(GetVideoPlaybackStatus)
      QM_SLOT(VideoCaptureReadOneFrame) QM_SLOT(VideoCaptureReadOneFrameNoLock) QM_SLOT(VideoPlaybackWriteOneFrame)
      QM_SLOT(VideoPlaybackWriteOneFrameNoTime) QM_SLOT(ReservedA) QM_SLOT(AudioCaptureReadOneFrame)
      QM_SLOT(AudioCaptureReadOneFrameAlt) QM_SLOT(AudioPlaybackWriteOneFrame)
      QM_SLOT(AudioPlaybackWriteOneFrameNoTime) QM_SLOT(GetNextFieldTime) QM_SLOT(ReservedB) QM_SLOT(ReservedC)
      QM_SLOT(ReservedD) QM_SLOT(ReservedE) QM_SLOT(ReservedF) QM_SLOT(ReservedG) QM_SLOT(Lock) QM_SLOT(Unlock)
      QM_SLOT(ReadCapturedAudioFrame) QM_SLOT(WritePlaybackAudioFrame) QM_SLOT(VideoWriteCardHandler)
      QM_SLOT(AudioWriteCardHandler) QM_SLOT(VideoCaptureHandler) QM_SLOT(AudioCaptureHandler)
      QM_SLOT(PreviewHandler) QM_SLOT(MediaWatchHandler) QM_SLOT(CgUpdateHandler) QM_SLOT(EnableMediaFilePlayback)
      QM_SLOT(DisableMediaFilePlayback) QM_SLOT(GetAnalyzedMediaFileInformation) QM_SLOT(MediaNextOpen)
      QM_SLOT(MediaNextSeek) QM_SLOT(MediaNextPeek) QM_SLOT(MediaNextSetRate) QM_SLOT(MediaEnableAutoSwitch)
      QM_SLOT(MediaDisableAutoSwitch) QM_SLOT(SwitchToNextFile) QM_SLOT(MediaSwitch) QM_SLOT(MediaPlay)
      QM_SLOT(MediaPause) QM_SLOT(MediaStop) QM_SLOT(MediaEnableFirstFramePause) QM_SLOT(MediaDisableFirstFramePause)
      QM_SLOT(MediaGetStatus) QM_SLOT(MediaNextGetStatus) QM_SLOT(MediaSeek) QM_SLOT(MediaSeekForward)
      QM_SLOT(MediaPeek) QM_SLOT(MediaSetRate) QM_SLOT(MediaEnablePlaybackDve) QM_SLOT(MediaDisablePlaybackDve)
      QM_SLOT(MediaEnableWindowRatioAutoAdjust) QM_SLOT(MediaDisableWindowRatioAutoAdjust)
      QM_SLOT(MediaSetBackgroundPicture) QM_SLOT(MediaSetDveDestWindow) QM_SLOT(MediaSetDveSourceWindow)
      QM_SLOT(MediaNextSetDveDestWindow) QM_SLOT(MediaNextSetDveSourceWindow) QM_SLOT(MediaSetAudioVolumn)
      QM_SLOT(MediaSetSavedAudioVolumn) QM_SLOT(MediaGetSavedAudioVolumn) QM_SLOT(MediaSetAudioChannel)
      QM_SLOT(MediaNextSetAudioVolumn) QM_SLOT(MediaNextSetAudioChannel) QM_SLOT(MediaEnableAudioMute)
      QM_SLOT(MediaDisableAudioMute) QM_SLOT(MediaEnableAudioVolumnAutoAdjust)
      QM_SLOT(MediaDisableAudioVolumnAutoAdjust) QM_SLOT(MediaSetContrast) QM_SLOT(MediaSetBrightness)
      QM_SLOT(MediaSetHue) QM_SLOT(MediaSetSaturation) QM_SLOT(MediaNextSetContrast) QM_SLOT(MediaNextSetBrightness)
      QM_SLOT(MediaNextSetHue) QM_SLOT(MediaNextSetSaturation) QM_SLOT(MediaSetDvdAudioIndex)
      QM_SLOT(MediaSetDvdSubPictureIndex) QM_SLOT(MediaNextSetDvdAudioIndex) QM_SLOT(MediaNextSetDvdSubPictureIndex)
      QM_SLOT(MediaGetTimeCode) QM_SLOT(MediaGetFileInformation) QM_SLOT(MediaNextGetFileInformation)
      QM_SLOT(MediaSetMosaicRectangles) QM_SLOT(MediaNextSetMosaicRectangles) QM_SLOT(MediaSetVolumnShowBarMode)
      QM_SLOT(MediaNextSetDemultiplexerNumber) QM_SLOT(MediaSetDVDSubEnable) QM_SLOT(MediaGetAudioPlaybackVolumn)
      QM_SLOT(Render0GetVideoFrameBuffer) QM_SLOT(Render1GetVideoFrameBuffer) QM_SLOT(Render0RenderOneVideoFrame)
      QM_SLOT(Render1RenderOneVideoFrame) QM_SLOT(Render0GetAudioFrameBuffer) QM_SLOT(Render1GetAudioFrameBuffer)
      QM_SLOT(Render0RenderOneAudioFrame) QM_SLOT(Render1RenderOneAudioFrame) QM_SLOT(AuxGetVideoFrameBuffer)
      QM_SLOT(AuxRenderOneVideoFrame) QM_SLOT(AuxGetAudioFrameBuffer) QM_SLOT(AuxRenderOneAudioFrame)
      QM_SLOT(RecorderOpen) QM_SLOT(RecorderConfig) QM_SLOT(RecorderStart) QM_SLOT(RecorderStop) QM_SLOT(ReservedH)
      QM_SLOT(ReservedI) QM_SLOT(RecorderGetCurrentFileLength) QM_SLOT(RecorderGetOneAudioFrame)
      QM_SLOT(RecorderGetOneVideoFrame) QM_SLOT(RecorderWriteOneAudioFrame) QM_SLOT(RecorderWriteOneVideoFrame)
      QM_SLOT(SaveBitmapFile) QM_SLOT(RecorderPlaybackFrameToFile) QM_SLOT(RecorderCgEnable) QM_SLOT(EnableCgOverlay)
      QM_SLOT(DisableCgOverlay) QM_SLOT(CgSetOverlayMode) QM_SLOT(CgGetOverlayMode) QM_SLOT(CgClearScreen)
      QM_SLOT(CgUpdateOneFrame) QM_SLOT(CgUpdateOneField) QM_SLOT(EnableVideoPreviewWindow)
      QM_SLOT(DisableVideoPreviewWindow) QM_SLOT(VideoPreviewWindowSet) QM_SLOT(EnableShowSafeMargins)
      QM_SLOT(DisableShowSafeMargins) QM_SLOT(InitMediaFilePlayer) QM_SLOT(CloseMediaFilePlayer)
      QM_SLOT(InitialEndOfFilePlaybackEvent) QM_SLOT(EnableCapturedStreamPlayback)
      QM_SLOT(DisableCapturedStreamPlayback) QM_SLOT(CapturedStreamEnableDelay) QM_SLOT(CapturedStreamDisableDelay)
      QM_SLOT(CapturedStreamSetDelayTime) QM_SLOT(CapturedStreamEnablePlaybackDve)
      QM_SLOT(CapturedStreamDisablePlaybackDve) QM_SLOT(CapturedStreamSetDveDestWindow)
      QM_SLOT(CapturedStreamSetDveSourceWindow) QM_SLOT(CapturedStreamSetAudioVolumn)
      QM_SLOT(CapturedStreamSetSavedAudioVolumn) QM_SLOT(CapturedStreamGetSavedAudioVolumn)
      QM_SLOT(CapturedStreamSetAudioChannel) QM_SLOT(CapturedStreamEnableAudioMute)
      QM_SLOT(CapturedStreamDisableAudioMute) QM_SLOT(CapturedStreamEnableAudioVolumnAutoAdjust)
      QM_SLOT(CapturedStreamDisableAudioVolumnAutoAdjust) QM_SLOT(CapturedStreamSetVolumnShowBarMode)
      QM_SLOT(CapturedStreamSetVideoBufferNumber) QM_SLOT(CapturedStreamGetVideoBufferNumber)
      QM_SLOT(CapturedStreamSetAudioBufferNumber) QM_SLOT(CapturedStreamGetAudioBufferNumber)
      QM_SLOT(CapturedStreamSetVideoMattingParam) QM_SLOT(CapturedStreamEnableVideoMatting)
      QM_SLOT(CapturedStreamDisableVideoMatting) QM_SLOT(SetVideoKeyingParam) QM_SLOT(CaptureStreamGetAudioVolumn)
      QM_SLOT(FramesToTime) QM_SLOT(SetAudioLevelReference) QM_SLOT(AdjustAudioFrameVolumn)
      QM_SLOT(GetAudioFrameLevels) QM_SLOT(SetCgBuffer) QM_SLOT(ReservedJ) QM_SLOT(SetVideoOverlayMode)
      QM_SLOT(SetAudioPlayBackMode) QM_SLOT(SwitchVideoSource) QM_SLOT(SetVideoSource) QM_SLOT(SelectOutputSize)
      QM_SLOT(VideoStreamSetTransformEffect) QM_SLOT(VideoStreamSetTransformMode)
      QM_SLOT(VideoStreamSetTransformEffectDuration) QM_SLOT(VideoStreamTriggerTransform)
      QM_SLOT(ShowVideoSourceProperties) QM_SLOT(EnablePlaybackStatusCheck) QM_SLOT(DisablePlaybackStatusCheck)
      QM_SLOT(EnableCGUpdateField) QM_SLOT(DisableCGUpdateField) QM_SLOT(RenderAsiCaptureGetVideoFrameBuffer)
      QM_SLOT(RenderAsiCaptureRenderOneVideoFrame) QM_SLOT(RenderAsiCaptureGetAudioFrameBuffer)
      QM_SLOT(RenderAsiCaptureRenderOneAudioFrame) QM_SLOT(TsSelectProgram) QM_SLOT(StopTsPlaybackGraph)
      QM_SLOT(AsiTsServiceDaemon) QM_SLOT(StartTsPlaybackGraph) QM_SLOT(TsPlayBackDaemon)
      QM_SLOT(RequestTsPlaybackRestart) QM_SLOT(FlushTsEncoderQueue) QM_SLOT(TsCaptureEnable)
      QM_SLOT(TsCaptureDisable) QM_SLOT(TsCaptureGetFillBufferNum) QM_SLOT(TsCaptureReadPacketsFromBuffer)
      QM_SLOT(RequestRecordTask) QM_SLOT(AddRecorderProgram) QM_SLOT(RemoveRecorderProgram)
      QM_SLOT(HasRecorderProgram) QM_SLOT(TsCaptureGetProgramInformation) QM_SLOT(TsCaptureSetFilteredProgram)
      QM_SLOT(GetTransportInformation) QM_SLOT(TsPlaybackEnable) QM_SLOT(TsPlaybackDisable)
      QM_SLOT(TsPlaybackGetFillBufferNum) QM_SLOT(TsPlaybackWritePacketsToBuffer) QM_SLOT(TsEncoderWriteOneAudioFrame)
      QM_SLOT(TsEncoderWriteOneVideoFrame) QM_SLOT(FillNullTsPacket) QM_SLOT(TsPlaybackEncoderConfig)
      QM_SLOT(TsPlaybackSwitchStreamMonitor) QM_SLOT(TsSetBoardPacketLengh) QM_SLOT(TsGetBoardPacketLengh)
      QM_SLOT(RecorderGetTsTransformStatus) QM_SLOT(RecorderStartWriteTsFile) QM_SLOT(RecorderStopWriteTsFile)
      QM_SLOT(UdpReceiveStop) QM_SLOT(UdpReceiveRun) QM_SLOT(SetReceiveParameter) QM_SLOT(TsSetInputSource)
      QM_SLOT(UdpSendStop) QM_SLOT(UdpSendRun) QM_SLOT(SetSendParameter)};
  return slots;
}
#undef QM_SLOT

// Compares three sources position by position: the names in the slot file, the names in
// EngineSlots and the vtable indices the compiler really assigned. An operation inserted in the
// middle of a class shifts each later one, and the mismatch shows from that point on.
TEST(EngineSlots, TheVirtualOperationsFollowTheSlotTable) {
  // The names in the table's order.
  std::ifstream file(QM_ENGINE_SLOTS_FILE);
  ASSERT_TRUE(file.good());
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) {
    // Blank lines and lines starting with # carry no operation and must not take up a position.
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first space or bar, so a line such as "Open | text" gives "Open". When
    // neither is present, find_first_of returns npos and substr keeps the whole line.
    std::string name = line.substr(0, line.find_first_of(" |"));
    names.push_back(name);
  }
  const auto& slots = EngineSlots();
  // The fixed number catches an entry dropped from the file and the list alike, which comparing
  // their sizes would not show. Both size checks are ASSERTs because the loop uses one index for
  // both vectors.
  ASSERT_EQ(names.size(), 261u);
  ASSERT_EQ(slots.size(), names.size());
  // The destructor takes the first two entries; the operations follow one
  // after another in slot order, through all four layers.
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].name, names[i]) << i;
    // The ABI gives a virtual destructor two entries, one that only destroys and one that also
    // frees the memory. Open, at index 0, is therefore in slot 2, and the last operation, at index
    // 260, in slot 262.
    EXPECT_EQ(slots[i].slot, static_cast<long>(i) + 2) << slots[i].name;
  }
  // The last operation of each layer.
  EXPECT_EQ(Slot(&CCardMainFunc::InterruptThread) - 1, 29);
  EXPECT_EQ(Slot(&CIoCardMainFunc::ReservedG) - 1, 57);
  EXPECT_EQ(Slot(&CPlayCardMainFunc::DisableCGUpdateField) - 1, 218);
}

// ---- frame counts to time ----

TEST(EngineOperations, FramesToTime) {
  CQm4400ruzplayMainFunc engine(0, nullptr, nullptr);
  // Mode 0 counts 30 frames as 1.001 s, other values 40 ms a frame; 7 behaves like 1. The division
  // must come after the multiplication: 8 frames are 8 x 10010000 / 30 = 2669333, whereas 8 x
  // 333666 would give 2669328. The largest DWORD shows that the product is formed in 64 bits and
  // the count is not taken as negative.
  const struct {
    int mode;
    DWORD frames;
    LONGLONG time;
  } cases[] = {
      {1, 1, 400000},           {1, 8, 3200000},           {1, 0, 0},
      {0, 1, 333666},           {0, 8, 2669333},           {0, 30, 10010000},
      {0, 0, 0},                {0, 0xFFFFFFFFu, 1433087420765000LL},
      {7, 2, 800000},           {1, 0xFFFFFFFFu, 1717986918000000LL},
  };
  for (const auto& c : cases) {
    // The same engine serves all cases, so the conversion has to read the mode on each call and
    // may not keep an earlier one.
    engine.m_nVideoMode = c.mode;
    EXPECT_EQ(engine.FramesToTime(c.frames), c.time) << "mode " << c.mode << " frames " << c.frames;
  }
}

// ---- the recorder-program list ----

TEST(EngineOperations, RecorderProgramListRemovesTheFirstMatchOnly) {
  CQm4400ruzplayMainFunc engine(0, nullptr, nullptr);
  // The list entries are checked by address further down, so these strings have to outlive the
  // entries that point at them.
  static const wchar_t* const kNames[] = {L"a.ts", L"b.ts", L"c.ts", L"d.ts"};
  EXPECT_EQ(engine.HasRecorderProgram({5, nullptr}), 0);  // empty list
  // Removal answers 1 on an empty list too. The result does not tell whether an entry was removed;
  // HasRecorderProgram is what answers that.
  EXPECT_EQ(engine.RemoveRecorderProgram({5, nullptr}), 1);
  // The id 5 appears twice, at positions 0 and 2, so that removing one match can be told from
  // removing all of them.
  const int ids[] = {5, 7, 5, 9};
  for (int i = 0; i < 4; ++i) engine.m_RecorderPrograms.Add({ids[i], kNames[i]});
  // Only the service id is compared.
  EXPECT_EQ(engine.HasRecorderProgram({7, L"other.ts"}), 1);
  EXPECT_EQ(engine.HasRecorderProgram({42, kNames[0]}), 0);
  EXPECT_EQ(engine.RemoveRecorderProgram({42, nullptr}), 1);  // not listed: nothing changes
  ASSERT_EQ(engine.m_RecorderPrograms.GetSize(), 4);
  EXPECT_EQ(engine.RemoveRecorderProgram({5, nullptr}), 1);
  // An ASSERT, because the loop below reads entries 0 to 2 with GetAt.
  ASSERT_EQ(engine.m_RecorderPrograms.GetSize(), 3);
  // Removing the first 5 from 5, 7, 5, 9 leaves 7, 5, 9: the later entries move up and keep their
  // order.
  const int left[] = {7, 5, 9};
  const wchar_t* const leftNames[] = {kNames[1], kNames[2], kNames[3]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(engine.m_RecorderPrograms.GetAt(i).nServiceId, left[i]);
    // Compares pointers, not text, so a list that stored copies of the names would fail here.
    EXPECT_EQ(engine.m_RecorderPrograms.GetAt(i).pszFileName, leftNames[i]);  // kept as given
  }
  EXPECT_EQ(engine.HasRecorderProgram({5, nullptr}), 1);  // the second entry of 5 stays
}

// ---- channel operations ----

TEST(EngineOperations, ChannelOperationsWithoutChannelObjectsFail) {
  NoCardBoardSupport bs;
  // The engine receives a pointer to the board support. Declaring bs first makes it outlive the
  // engine, since locals are destroyed in reverse order.
  CQm4400ruzplayMainFunc engine(0, &bs, nullptr);
  // The value 77 is a marker. It must survive all the failing status calls, which shows that they
  // leave the caller's variable alone.
  DWORD status = 77;
  LONGLONG time = 5;
  // Construction sets each channel count to 1, so channel 0 is within the count but has no object,
  // while 1 and 7 lie beyond it. All three must fail in the same way.
  for (DWORD n : {0u, 1u, 7u}) {
    EXPECT_EQ(engine.EnableAudioCaptureChannel(n), 0);
    EXPECT_EQ(engine.DisableAudioCaptureChannel(n), 0);
    EXPECT_EQ(engine.EnableVideoCaptureChannel(n), 0);
    EXPECT_EQ(engine.DisableVideoCaptureChannel(n), 0);
    EXPECT_EQ(engine.ResetAudioPlaybackChannel(n), 0);
    EXPECT_EQ(engine.ResetVideoPlaybackChannel(n), 0);
    EXPECT_EQ(engine.SetVideoCaptureConvertMode(n, 1), 0);
    EXPECT_EQ(engine.SetVideoPlaybackConvertMode(n, 1), 0);
    EXPECT_EQ(engine.GetAudioCaptureStatus(n, &status), 0);
    EXPECT_EQ(engine.GetVideoCaptureStatus(n, &status), 0);
    EXPECT_EQ(engine.GetAudioPlaybackStatus(n, &status), 0);
    EXPECT_EQ(engine.GetVideoPlaybackStatus(n, &status), 0);
    EXPECT_EQ(engine.GetNextFieldTime(n, &time), 0);
    // Unlike the status calls, a failing GetNextFieldTime does write its output: the 5 set above
    // becomes 0 on the first pass.
    EXPECT_EQ(time, 0);
  }
  EXPECT_EQ(status, 77u);
  // The reserved operations do not share one answer: this one reports 0, the six below report 1.
  EXPECT_EQ(engine.ReservedA(), 0);
  for (int r : {engine.ReservedB(), engine.ReservedC(), engine.ReservedD(), engine.ReservedE(), engine.ReservedF(),
                engine.ReservedG()})
    EXPECT_EQ(r, 1);
}

// An engine never opened has no render frames: each getter answers 0 at
// once and lends no buffer. A getter that does not return ends the program,
// as its thread cannot be joined.
TEST(EngineOperations, RenderFrameGettersOfAnEngineNeverOpenedAnswerZeroAtOnce) {
  NoCardBoardSupport bs;
  CQm4400ruzplayMainFunc engine(0, &bs, nullptr);
  for (const enginetest::RenderGetter& getter : enginetest::kRenderGetters) {
    SCOPED_TRACE(getter.name);
    // The call runs on a thread of its own with a limit of 5 seconds, so a getter that blocks
    // gives a named failure instead of stopping the test run.
    const enginetest::GetterCall call = enginetest::CallGetterWithin(engine, getter, std::chrono::seconds(5));
    if (!call.returned) {
      fprintf(stderr, "%s of an engine never opened has not returned within 5 s\n", getter.name);
      fflush(stderr);
      // Returning from the test would destroy the engine while the stuck thread is still inside
      // it. _exit runs no destructors or exit handlers, and it does not flush stdio either, hence
      // the fflush before it.
      _exit(1);
    }
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.frame.pBuffer, nullptr);
  }
}

// No channel object exists here either, yet the status calls succeed, because no-hardware mode
// answers in place of the card. They also take time, so a loop that polls them does not spin.
TEST(EngineOperations, WithoutHardwareThePlaybackStatusesWaitAndReportZero) {
  NoCardBoardSupport bs;
  bs.SetNoHardwareMode();
  CQm4400ruzplayMainFunc engine(0, &bs, nullptr);
  using Clock = std::chrono::steady_clock;
  // Member pointers let both calls go through the same checks. The seconds are the shortest wait
  // expected: 30 ms for video and 5 ms for audio.
  const struct {
    const char* what;
    int (CQm4400ruzplayMainFunc::*op)(DWORD, DWORD*);
    double seconds;
  } cases[] = {{"video", &CQm4400ruzplayMainFunc::GetVideoPlaybackStatus, 0.030},
               {"audio", &CQm4400ruzplayMainFunc::GetAudioPlaybackStatus, 0.005}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a nonzero value, so the 0 expected below can only come from the call writing it.
    DWORD status = 2;
    const auto start = Clock::now();
    // The inner parentheses are required, because a function call binds more tightly than the .*
    // operator.
    EXPECT_EQ((engine.*c.op)(0, &status), 1);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(status, 0u);
    // A tolerance of 5 percent allows for timer granularity, so the limits are 28.5 ms and 4.75
    // ms. There is no upper limit, as a busy machine may delay the wake-up by an unknown amount.
    EXPECT_GE(took, c.seconds * 0.95);
  }
}

TEST(EngineOperations, TheNextFieldTimeIsZeroWhenTheCardTimeCannotBeRead) {
  NoCardBoardSupport bs;  // no FPGA: the card clock cannot be read
  CQm4400ruzplayMainFunc engine(0, &bs, nullptr);
  // With a channel object in place the call gets past the missing-object case tested above and
  // fails on reading the clock instead. The object is built from the engine's own descriptor and
  // must not outlive it.
  engine.m_pVideoPlayback[0] = new CVideoPlaybackBuffer(&bs, engine.m_pChannelDescriptor[3][0]);
  LONGLONG time = 123;
  EXPECT_EQ(engine.GetNextFieldTime(0, &time), 0);
  EXPECT_EQ(time, 0);
  // The object is deleted while its board support and descriptor still exist. The pointer is then
  // cleared, so that the engine's destructor finds no channel here and cannot free it a second
  // time.
  delete engine.m_pVideoPlayback[0];
  engine.m_pVideoPlayback[0] = nullptr;
}

// ---- the engine clock ----

TEST(EngineClock, GetEngineTimeCountsFromTheSampledCounter) {
  CQm4400ruzplayMainFunc engine(0, nullptr, nullptr);
  EXPECT_EQ(engine.GetEngineTime(), 0);  // no counter sampled before Open
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  // The engine is never opened, so the test fills in the clock's state by hand. The frequency is
  // held both as an integer and as a double, and the two have to agree.
  engine.m_llCounterFrequency = frequency.QuadPart;
  engine.m_dCounterFrequency = static_cast<double>(frequency.QuadPart);
  // Moving the start back by three times the frequency makes the engine look three seconds old
  // without any waiting.
  engine.m_llCounterStart = before.QuadPart - 3 * frequency.QuadPart;  // three seconds ago
  // The reading is taken between two samples of the same counter, which bound the time that can
  // have passed since the simulated start.
  const LONGLONG t = engine.GetEngineTime();
  QueryPerformanceCounter(&after);
  // Converts ticks to units of 100 ns: at a frequency of 1000000000, 20000 ticks are 200 units.
  const LONGLONG elapsed = (after.QuadPart - before.QuadPart) * 10000000LL / frequency.QuadPart;
  EXPECT_GE(t, 30000000LL);
  // The extra unit covers rounding, since the integer division above drops the fraction of
  // elapsed.
  EXPECT_LE(t, 30000000LL + elapsed + 1);
}

// ---- channel objects ----

TEST(CardFrameChannels, ObjectsCopyTheirDescriptors) {
  NoCardBoardSupport bs;
  // Set before the objects are created, because the audio object's 625-line setting is checked
  // straight after construction.
  bs.SetNoHardwareMode();
  // The fields are, in order, the card channel, the slot format, the base word address, the words
  // per slot and the size of one frame's content. The second descriptor uses different values for
  // the last two, so a mix-up between them would show.
  const CardChannelDescriptor zero{0, 1, 0x1FA400, 207360, 207360};
  const CardChannelDescriptor other{2, 1, 0x397400, 4096, 1920};
  CVideoPlaybackBuffer vp(&bs, &zero);
  EXPECT_EQ(vp.m_nBaseWordAddress, 0x1FA400u);
  EXPECT_EQ(vp.m_nFrameWords, 207360u);
  EXPECT_EQ(vp.m_nDmaChannel, 0);
  // No slot has been written yet. A separate marker is needed because 0 would be a valid slot
  // number.
  EXPECT_EQ(vp.uiPlaybackBufferWriteNo, CVideoPlaybackBuffer::kNoSlot);
  EXPECT_EQ(vp.m_rtLastFrameTimeStamp, 0);
  CAudioPlaybackBuffer ap(&bs, &other);
  EXPECT_EQ(ap.m_nCardChannel, 2u);
  EXPECT_EQ(ap.m_nDmaChannel, 1);  // any card channel but 0
  EXPECT_EQ(ap.m_nSlotFormat, 1u);
  EXPECT_EQ(ap.m_nSlotWords, 4096u);
  EXPECT_EQ(ap.m_nSamplesPerFrame, 1920u);
  EXPECT_EQ(ap.m_bPal, 1);  // without hardware the card is 625-line
  EXPECT_NE(ap.m_pStaging, nullptr);
  // Without a descriptor: the card's defaults.
  CVideoCaptureBuffer vc(&bs, nullptr);
  // A null descriptor is accepted, and the object then takes a fixed base address that differs
  // between video and audio capture.
  EXPECT_EQ(vc.m_nBaseWordAddress, 414720u);
  CAudioCaptureBuffer ac(&bs, nullptr);
  EXPECT_EQ(ac.m_nBaseWordAddress, 3732480u);
  EXPECT_NE(ac.m_pStaging[0], nullptr);
  EXPECT_NE(ac.m_pStaging[1], nullptr);
  // The DMA channel picked at construction is not final; this call replaces it and reports 1.
  EXPECT_EQ(ac.SetDmaChannel(1), 1);
  EXPECT_EQ(ac.m_nDmaChannel, 1);
}

TEST(CardFrameChannels, ConversionModesHoldTheirBuffers) {
  NoCardBoardSupport bs;
  CVideoPlaybackBuffer playback(&bs, nullptr);
  CVideoCaptureBuffer capture(&bs, nullptr);
  // The steps run in order on the same two objects, so each one starts from the buffers the last
  // one left. Mode 1 makes the first buffer and mode 2 needs both. Going back from 2 to 1 keeps
  // the second, mode 0 frees both, and 2 then makes both again. Mode 7 is accepted and stored, but
  // also leaves no buffers.
  const struct {
    DWORD mode;
    bool first, second;
  } steps[] = {{1, true, false}, {2, true, true}, {1, true, true}, {0, false, false}, {2, true, true},
               {7, false, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.mode);
    ASSERT_EQ(playback.SetConversion(s.mode), 1);
    ASSERT_EQ(capture.SetConversion(s.mode), 1);
    // Set to a value that no step uses, so the mode compared below must have been written by
    // GetConversion. It is not reset between the two objects.
    DWORD mode = 99;
    EXPECT_EQ(playback.GetConversion(&mode), 1);
    EXPECT_EQ(mode, s.mode);
    EXPECT_EQ(capture.GetConversion(&mode), 1);
    EXPECT_EQ(mode, s.mode);
    // Playback and capture objects must behave alike, so the same checks run over the buffer array
    // of each.
    for (BYTE* const* buffers : {playback.m_pConversionBuffer, capture.m_pConversionBuffer}) {
      EXPECT_EQ(buffers[0] != nullptr, s.first);
      EXPECT_EQ(buffers[1] != nullptr, s.second);
      if (buffers[0]) {
        // The first buffer has to start on a 16-byte boundary each time it is present, including
        // after it was freed and made again.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers[0]) % 16, 0u);
      }
    }
  }
}

}  // namespace
