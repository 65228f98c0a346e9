// The engine on the simulated card, in this process: the channel operations
// against the card's rings and capture switches, the next field time on the
// manual clock, the clearing of the frame rings (also while another thread
// holds their DMA channel), and engine opens that allocate the pools, load
// the background picture, or stop before their pools.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/imaging/ops/EffectFadeInOut.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"
#include "tests/common/ThreadCount.h"

namespace {

using qmtest::SettledThreadCount;
using qmtest::ThreadCount;

using boardtest::SimBoard;

const int g_namespace = qmtest::UsePrivateSimCards("enginecard");

constexpr uint32_t kCard = 0;
constexpr uint32_t kBlack = 0x80108010u;
constexpr DWORD kSlotBytes = 829440;
constexpr DWORD kCaptureRing = 1658880;   // byte address of video capture slot 0
constexpr DWORD kPlaybackRing = 8294400;  // byte address of video playback slot 0



int CaptureBit(bool video) {
  return video ? static_cast<int>((qmcard::ReadFpgaRegister(kCard, 16) >> 2) & 1)
               : static_cast<int>((qmcard::ReadFpgaRegister(kCard, 144) >> 11) & 1);
}

// An engine over a card's parts opened on the simulated card, with the
// channel objects of an owner (without running the engine's open).
struct ChannelBench {
  explicit ChannelBench(const char* tag) : board(boardtest::Prefix(tag)), engine(0, &board.bs, &board.dma) {
    engine.SetChannelZeroDescriptors();
    CIoCardBoardSupport* bs = &board.bs;
    engine.m_pAudioCapture[0] = new CAudioCaptureBuffer(bs, engine.m_pChannelDescriptor[0][0]);
    engine.m_pVideoCapture[0] = new CVideoCaptureBuffer(bs, engine.m_pChannelDescriptor[1][0]);
    engine.m_pAudioPlayback[0] = new CAudioPlaybackBuffer(bs, engine.m_pChannelDescriptor[2][0]);
    engine.m_pVideoPlayback[0] = new CVideoPlaybackBuffer(bs, engine.m_pChannelDescriptor[3][0]);
  }
  SimBoard board;
  CQm4400ruzplayMainFunc engine;
};

class EngineCardTest : public boardtest::SimBoardTest {};

DWORD Status(CQm4400ruzplayMainFunc& e, int (CQm4400ruzplayMainFunc::*op)(DWORD, DWORD*)) {
  DWORD status = 99;
  EXPECT_EQ((e.*op)(0, &status), 1);
  return status;
}

TEST_F(EngineCardTest, ChannelOperationsFollowTheCardRings) {
  ChannelBench b("EngChannels");
  ASSERT_TRUE(b.board.opened);
  CQm4400ruzplayMainFunc& e = b.engine;
  // Capture rings: empty, one frame, full; the capture switches.
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoCaptureStatus), QM_RING_EMPTY);
  EXPECT_EQ(e.EnableVideoCaptureChannel(0), 1);
  EXPECT_EQ(e.EnableAudioCaptureChannel(0), 1);
  EXPECT_EQ(CaptureBit(true), 1);
  EXPECT_EQ(CaptureBit(false), 1);
  qmcard::SetManualTime(kCard, 100000 + 4000);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoCaptureStatus), QM_RING_NEITHER);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetAudioCaptureStatus), QM_RING_NEITHER);
  qmcard::SetManualTime(kCard, 100000 + 4000 * 10);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoCaptureStatus), QM_RING_FULL);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetAudioCaptureStatus), QM_RING_FULL);
  EXPECT_EQ(e.DisableVideoCaptureChannel(0), 1);
  EXPECT_EQ(e.DisableAudioCaptureChannel(0), 1);
  EXPECT_EQ(CaptureBit(true), 0);
  EXPECT_EQ(CaptureBit(false), 0);

  // Playback rings: empty, filled, full, and emptied by a reset.
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoPlaybackStatus), QM_RING_EMPTY);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetAudioPlaybackStatus), QM_RING_EMPTY);
  for (int i = 0; i < 8; ++i) {
    const LONGLONG t = (200000LL + 4000 * i) * 100;
    b.board.bs.SetVideoPlaybackFrameTime(t, 0);
    b.board.bs.AdvanceVideoPlaybackWrite(0);
    b.board.bs.SetAudioPlaybackFrameTime(t, 0);
    b.board.bs.AdvanceAudioPlaybackWrite(0);
    if (i == 0) {
      EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoPlaybackStatus), QM_RING_NEITHER);
      EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetAudioPlaybackStatus), QM_RING_NEITHER);
    }
  }
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoPlaybackStatus), QM_RING_FULL);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetAudioPlaybackStatus), QM_RING_FULL);
  const uint64_t videoResets = qmcard::GetFrameRing(kCard, qmcard::FrameRing::kVideoPlayback).resets;
  EXPECT_EQ(e.ResetVideoPlaybackChannel(0), 1);
  EXPECT_EQ(e.ResetAudioPlaybackChannel(0), 1);
  EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kVideoPlayback).resets, videoResets + 1);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetVideoPlaybackStatus), QM_RING_EMPTY);
  EXPECT_EQ(Status(e, &CQm4400ruzplayMainFunc::GetAudioPlaybackStatus), QM_RING_EMPTY);

  // Conversion modes of the video channels; only channel 0 exists.
  EXPECT_EQ(e.SetVideoPlaybackConvertMode(0, 2), 1);
  EXPECT_EQ(e.SetVideoCaptureConvertMode(0, 1), 1);
  EXPECT_EQ(e.m_pVideoPlayback[0]->m_nConversionMode, 2u);
  EXPECT_EQ(e.m_pVideoCapture[0]->m_nConversionMode, 1u);
  EXPECT_EQ(e.SetVideoPlaybackConvertMode(1, 2), 0);
  EXPECT_EQ(e.GetVideoPlaybackStatus(1, nullptr), 0);
}

TEST_F(EngineCardTest, TheNextFieldTimeIsOneFieldAfterTheCardTime) {
  ChannelBench b("EngField");
  ASSERT_TRUE(b.board.opened);
  const struct {
    const char* what;
    uint8_t videoMode;
    LONGLONG field;
  } cases[] = {{"PAL", 1, 200000}, {"NTSC", 0, 166833}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmcard::model::PreparedEeprom eeprom;
    eeprom.videoMode = c.videoMode;
    qmcard::SetEepromImage(kCard, qmcard::model::PreparedEepromImage(eeprom));
    qmcard::SetManualTime(kCard, 123456);
    LONGLONG card = 0, next = 0;
    ASSERT_EQ(b.engine.m_pVideoPlayback[0]->GetCardTime(&card), 1);
    EXPECT_EQ(card, 123456LL * 100);  // 10-us ticks in 100-ns units
    EXPECT_EQ(b.engine.GetNextFieldTime(0, &next), 1);
    EXPECT_EQ(next, 12345600LL + c.field);
  }
}

std::vector<uint8_t> Junk(size_t bytes, unsigned seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 11));
  return v;
}

void FillRingsWithJunk() {
  const std::vector<uint8_t> junk = Junk(kSlotBytes, 5);
  for (DWORD ring : {kCaptureRing, kPlaybackRing})
    for (DWORD slot = 0; slot < 8; ++slot) ASSERT_TRUE(qmcard::WriteCardMemory(kCard, ring + slot * kSlotBytes,
                                                                                 junk.data(), kSlotBytes));
}

// The slots of both video rings that hold black 4:2:2 all over.
int BlackSlots() {
  std::vector<uint32_t> words(kSlotBytes / 4);
  int black = 0;
  for (DWORD ring : {kCaptureRing, kPlaybackRing})
    for (DWORD slot = 0; slot < 8; ++slot) {
      qmcard::ReadCardMemory(kCard, ring + slot * kSlotBytes, words.data(), kSlotBytes);
      bool all = true;
      for (uint32_t w : words) all = all && w == kBlack;
      black += all;
    }
  return black;
}

int VideoSlotTransfers() {
  int n = 0;
  for (const auto& e : qmcard::RequestLog()) n += e.length == kSlotBytes && e.direction == 0;
  return n;
}

TEST_F(EngineCardTest, ClearingTheFrameRingsLeavesEverySlotBlack) {
  SimBoard board(boardtest::Prefix("EngClear"));
  ASSERT_TRUE(board.opened);
  CQm4400ruzplayMainFunc engine(0, &board.bs, &board.dma);
  FillRingsWithJunk();
  std::vector<uint8_t> before(4), after(4);
  qmcard::ReadCardMemory(kCard, kCaptureRing - 4, before.data(), 4);
  qmcard::ClearRequestLog();
  EXPECT_EQ(engine.ClearCardFrameBuffers(), 1);
  EXPECT_EQ(BlackSlots(), 16);
  EXPECT_EQ(VideoSlotTransfers(), 16);
  uint8_t first[4];
  qmcard::ReadCardMemory(kCard, kCaptureRing, first, 4);
  EXPECT_EQ(first[0], 0x10);
  EXPECT_EQ(first[1], 0x80);
  EXPECT_EQ(first[2], 0x10);
  EXPECT_EQ(first[3], 0x80);
  // Nothing outside the two rings.
  qmcard::ReadCardMemory(kCard, kCaptureRing - 4, after.data(), 4);
  EXPECT_EQ(before, after);
}

TEST_F(EngineCardTest, ClearingStopsAtAFailedTransferAndReleasesTheDmaChannel) {
  SimBoard board(boardtest::Prefix("EngClearFail"));
  ASSERT_TRUE(board.opened);
  CQm4400ruzplayMainFunc engine(0, &board.bs, &board.dma);
  FillRingsWithJunk();
  qmcard::ClearRequestLog();
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kError, 1);
  EXPECT_EQ(engine.ClearCardFrameBuffers(), 0);
  EXPECT_EQ(VideoSlotTransfers(), 1);  // the first transfer failed: no further one
  EXPECT_EQ(BlackSlots(), 0);
  // The channel is free: another thread takes it and clears the rings.
  auto again = std::async(std::launch::async, [&] { return engine.ClearCardFrameBuffers(); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the DMA channel stayed locked";
  EXPECT_EQ(again.get(), 1);
  EXPECT_EQ(BlackSlots(), 16);
}

// The card's bridge for the clearing, whose DMA lock waits a bounded time
// for the channel's named mutex and reports a failure when another holder
// keeps it; counts of what the clearing asked for.
class BoundedLockBridge : public CPciBridge {
 public:
  explicit BoundedLockBridge(CPlxPciBridge* real) : real_(real) {}
  int LockDmaChannel(int channel) override {
    ++locks;
    const DWORD wait = WaitForSingleObject(real_->m_hDmaMutex[channel == 0 ? 0 : 1], 200);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED ? 1 : 0;
  }
  int UnlockDmaChannel(int channel) override {
    ++unlocks;
    return real_->UnlockDmaChannel(channel);
  }
  int DmaTransfer(int channel, void* host, DWORD address, DWORD bytes, int direction) override {
    ++transfers;
    return real_->DmaTransfer(channel, host, address, bytes, direction);
  }
  int WaitDmaInterrupt(int channel) override { return real_->WaitDmaInterrupt(channel); }

  int locks = 0, unlocks = 0, transfers = 0;

 private:
  CPlxPciBridge* real_;
};

// A thread that takes a named mutex by its name and keeps it until told.
class MutexHolder {
 public:
  explicit MutexHolder(const std::string& name)
      : thread_([this, name] {
          HANDLE mutex = OpenMutex(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
          const bool took = mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
          taken_.set_value(took);
          release_.get_future().wait();
          released = took && ReleaseMutex(mutex);
          if (mutex) CloseHandle(mutex);
        }) {}
  ~MutexHolder() { Release(); }
  bool Taken() { return taken_.get_future().get(); }
  void Release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }
  bool released = false;  // the holder still owned the mutex when it let it go

 private:
  std::promise<bool> taken_;
  std::promise<void> release_;
  std::thread thread_;
};

TEST_F(EngineCardTest, ClearingWhoseDmaLockIsNotTakenMovesNothingAndReleasesNothing) {
  SimBoard board(boardtest::Prefix("EngClearHeld"));
  ASSERT_TRUE(board.opened);
  // The board support chose a log file of its own: this test's replaces it.
  g_LogFile.SetFileName(CString(("enginecard_" + std::to_string(getpid())).c_str()));
  const std::string log = qmwin::ToUtf8(g_LogFile.GetFileName().GetString());
  CQm4400ruzplayMainFunc engine(0, &board.bs, &board.dma);
  BoundedLockBridge bridge(&board.bridge);
  // The board support reaches the card through the counting bridge for the
  // length of the test.
  struct Swap {
    CIoCardBoardSupport& bs;
    CPciBridge* card;
    ~Swap() { bs.m_pBridge = card; }
  } swap{board.bs, board.bs.m_pBridge};
  board.bs.m_pBridge = &bridge;
  FillRingsWithJunk();
  std::vector<uint8_t> before(kSlotBytes), after(kSlotBytes);
  ASSERT_TRUE(qmcard::ReadCardMemory(kCard, kPlaybackRing, before.data(), kSlotBytes));
  qmcard::ClearRequestLog();
  // The clearing's DMA channel 1, by the name every process of the card type opens.
  char name[96];
  snprintf(name, sizeof name, "NorvanePciBridgeDma1Mutex_%u_%u_%d",
           static_cast<unsigned>(board.bridge.m_dwSelectedVendorId),
           static_cast<unsigned>(board.bridge.m_dwSelectedDeviceId), board.bridge.m_nInstance);
  MutexHolder holder(name);
  ASSERT_TRUE(holder.Taken());

  EXPECT_EQ(engine.ClearCardFrameBuffers(), 0);
  EXPECT_EQ(bridge.locks, 1);
  EXPECT_EQ(bridge.transfers, 0);
  EXPECT_EQ(bridge.unlocks, 0);
  EXPECT_EQ(VideoSlotTransfers(), 0);
  EXPECT_EQ(BlackSlots(), 0);
  ASSERT_TRUE(qmcard::ReadCardMemory(kCard, kPlaybackRing, after.data(), kSlotBytes));
  EXPECT_TRUE(before == after) << "the first playback slot was written";
  // The holder still has the channel: nobody else gets it.
  EXPECT_EQ(WaitForSingleObject(board.bridge.m_hDmaMutex[1], 0), static_cast<DWORD>(WAIT_TIMEOUT));
  holder.Release();
  EXPECT_TRUE(holder.released);

  // Once it is free, the same clearing takes it and fills both rings.
  EXPECT_EQ(engine.ClearCardFrameBuffers(), 1);
  EXPECT_EQ(bridge.locks, 2);
  EXPECT_EQ(bridge.unlocks, 1);
  EXPECT_EQ(BlackSlots(), 16);
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("ClearCardFrameBuffers: DMA channel 1 not locked, the frame rings not cleared"),
            std::string::npos)
      << text.str();
  unlink(log.c_str());
}

// ---- engine opens ----

// A 24-bit top-down TGA file of the given size; pixel(x, y) gives B, G, R.
void WriteTga(const std::string& path, int width, int height, uint32_t (*pixel)(int, int)) {
  std::vector<uint8_t> file(18, 0);
  file[2] = 2;
  file[12] = static_cast<uint8_t>(width);
  file[13] = static_cast<uint8_t>(width >> 8);
  file[14] = static_cast<uint8_t>(height);
  file[15] = static_cast<uint8_t>(height >> 8);
  file[16] = 24;
  file[17] = 0x20;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixel(x, y);
      file.push_back(static_cast<uint8_t>(p));
      file.push_back(static_cast<uint8_t>(p >> 8));
      file.push_back(static_cast<uint8_t>(p >> 16));
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
}

uint32_t Picture(int x, int y) {
  if ((x / 8 + y / 8) % 5 == 0) return 0;  // black: transparent in the bitmap
  return static_cast<uint32_t>((x * 3) & 0xFF) | static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
         static_cast<uint32_t>((x + y) & 0xFF) << 16;
}

// The background file of the host program's folder, removed at the end.
struct Background {
  Background(int width, int height) : path(qmwin::HostProgramFolder() + "lantern.tga") {
    WriteTga(path, width, height, Picture);
  }
  ~Background() { unlink(path.c_str()); }
  std::string path;
};

// An owner engine on the card, opened as the creating process does.
struct OwnerBench {
  explicit OwnerBench(const char* tag) : board(boardtest::Prefix(tag)), engine(0, &board.bs, &board.dma) {
    engine.m_strNamePrefix = boardtest::Prefix(tag);
    engine.m_nOpenMode = 1;
    engine.m_nBoardId = 0x5100;
    board.bs.m_nBoardId = 0x5100;
    engine.SetChannelZeroDescriptors();
  }
  SimBoard board;
  CQm4400ruzplayMainFunc engine;
};

struct PoolRow {
  const char* name;
  CKvQueue<MediaFrame> CQm4400ruzplayMainFunc::*freeQueue;
  CKvQueue<MediaFrame> CQm4400ruzplayMainFunc::*readyQueue;
  int frames;
  DWORD bufferBytes;
  DWORD length;
  char fill;  // 'b' black, 'p' pattern, '-' none
};

using E = CQm4400ruzplayMainFunc;
const PoolRow kPools[] = {
    {"captured video", &E::m_qCapturedVideoFree, &E::m_qCapturedVideoReady, 8, 4177920, 829440, 'b'},
    {"captured audio", &E::m_qCapturedAudioFree, &E::m_qCapturedAudioReady, 8, 8192, 8192, 'p'},
    {"auxiliary video", &E::m_qAuxVideoFree, &E::m_qAuxVideoReady, 8, 4177920, 829440, 'b'},
    {"auxiliary audio", &E::m_qAuxAudioFree, &E::m_qAuxAudioReady, 8, 8192, 8192, 'p'},
    {"render 0 video", &E::m_qRender0VideoFree, &E::m_qRender0VideoReady, 8, 4177920, 829440, 'b'},
    {"render 1 video", &E::m_qRender1VideoFree, &E::m_qRender1VideoReady, 8, 4177920, 829440, 'b'},
    {"render 0 audio", &E::m_qRender0AudioFree, &E::m_qRender0AudioReady, 8, 8192, 8192, 'p'},
    {"render 1 audio", &E::m_qRender1AudioFree, &E::m_qRender1AudioReady, 8, 8192, 8192, 'p'},
    {"overlay", &E::m_qOverlayFree, &E::m_qOverlayReady, 8, 1658880, 1658880, '-'},
    {"recorder video", &E::m_qRecorderVideoFree, &E::m_qRecorderVideoReady, 64, 829440, 829440, '-'},
    {"recorder audio", &E::m_qRecorderAudioFree, &E::m_qRecorderAudioReady, 64, 8192, 8192, '-'},
    {"encoder video", &E::m_qEncoderVideoFree, &E::m_qEncoderVideoReady, 128, 829440, 829440, '-'},
    {"encoder audio", &E::m_qEncoderAudioFree, &E::m_qEncoderAudioReady, 128, 8192, 8192, '-'},
    {"ASI video", &E::m_qAsiVideoFree, &E::m_qAsiVideoReady, 50, 4177920, 829440, 'b'},
    {"ASI audio", &E::m_qAsiAudioFree, &E::m_qAsiAudioReady, 50, 8192, 8192, 'p'},
    {"delay video", &E::m_qDelayVideoFree, &E::m_qDelayVideoReady, 0, 0, 0, '-'},
    {"delay audio", &E::m_qDelayAudioFree, &E::m_qDelayAudioReady, 0, 0, 0, '-'},
};

void ExpectPools(CQm4400ruzplayMainFunc& e) {
  for (const PoolRow& row : kPools) {
    SCOPED_TRACE(row.name);
    CKvQueue<MediaFrame>& free = e.*row.freeQueue;
    CKvQueue<MediaFrame>& ready = e.*row.readyQueue;
    EXPECT_EQ(free.GetCount(), row.frames);
    EXPECT_EQ(free.GetCapacity(), row.frames);
    EXPECT_EQ(ready.GetCapacity(), row.frames);
    EXPECT_EQ(ready.GetCount(), 0);
    int position = 0, index = 0;
    while (MediaFrame* f = free.GetNext(position)) {
      const auto* words = reinterpret_cast<const uint32_t*>(f->pBuffer);
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(f->ulLength, row.length);
      EXPECT_EQ(f->nAudioLevel, 255);
      EXPECT_EQ(f->nChannelMode, 0);
      EXPECT_EQ(f->rtTimeStamp, 0);
      EXPECT_EQ(f->rtSampleStart, 0);
      EXPECT_EQ(f->bStreamStart, 0u);
      EXPECT_EQ(f->bStreamStop, 0u);
      EXPECT_EQ(f->nWidth, 0);
      EXPECT_EQ(f->nHeight, 0);
      for (const MediaFrameRect& r : {f->rcSource, f->rcTarget}) {
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, e.m_OutputSize.nWidth);
        EXPECT_EQ(r.bottom, e.m_OutputSize.nHeight);
      }
      const uint32_t expected = row.fill == '-' ? 0u : kBlack;
      // The whole buffer of the first frame, the two ends of every other.
      const DWORD words4 = row.bufferBytes / 4;
      if (index == 0) {
        DWORD wrong = 0;
        for (DWORD i = 0; i < words4; ++i) wrong += words[i] != expected;
        EXPECT_EQ(wrong, 0u);
      }
      EXPECT_EQ(words[0], expected);
      EXPECT_EQ(words[words4 - 1], expected);
      if (position == -1) break;
      ++index;
    }
  }
}

void ExpectPoolsFreed(CQm4400ruzplayMainFunc& e) {
  for (const PoolRow& row : kPools) {
    EXPECT_EQ((e.*row.freeQueue).GetCount(), 0) << row.name;
    EXPECT_EQ((e.*row.readyQueue).GetCount(), 0) << row.name;
  }
}

TEST_F(EngineCardTest, AnOwnerOpenAllocatesThePoolsAndLoadsTheBackgroundPicture) {
  Background background(720, 576);
  OwnerBench b("EngOwner");
  ASSERT_TRUE(b.board.opened);
  std::thread([] {}).join();
  const int threads = ThreadCount();
  const size_t views = qmwin::MappedViewCount();
  ASSERT_EQ(b.engine.Open(1, 1), 1);
  CQm4400ruzplayMainFunc& e = b.engine;
  // The ten of the engine, and the transport-stream input's capture, forward,
  // IP-input, distribution and analysis threads.
  EXPECT_EQ(ThreadCount(), threads + 15);
  ExpectPools(e);
  EXPECT_EQ(CaptureBit(true), 1);
  EXPECT_EQ(CaptureBit(false), 1);
  ASSERT_NE(e.m_pOverlayView, nullptr);
  EXPECT_EQ(e.m_bOverlayEnabled, 1);
  ASSERT_NE(e.m_pTransformEffect, nullptr);
  EXPECT_EQ(e.m_nTransformEffect, 10);
  EXPECT_EQ(e.m_nTransformDuration, 100);
  EXPECT_EQ(e.m_nTransformMode, 2);
  // The first and third DVE rectangles empty, the others the whole output.
  for (int i = 0; i < 6; ++i) {
    const bool empty = i == 0 || i == 2;
    EXPECT_EQ(e.m_rcDve[i].right, empty ? 0 : 720) << i;
    EXPECT_EQ(e.m_rcDve[i].bottom, empty ? 0 : 576) << i;
  }
  const LONGLONG engineTime = e.GetEngineTime();
  EXPECT_GT(engineTime, 0);
  EXPECT_LT(engineTime, 600LL * 10000000);
  // The background picture: the file's pixels (black made transparent)
  // converted to 4:2:2 over the whole output picture.
  std::vector<uint32_t> bgra(720 * 576);
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x) {
      const uint32_t p = Picture(x, y);
      bgra[static_cast<size_t>(y) * 720 + x] = p ? (0xFF000000u | p) : 0;
    }
  std::vector<uint8_t> expected(829440);
  CVideoImageOps().ConvertBgraTo422(reinterpret_cast<const uint8_t*>(bgra.data()), 2880, expected.data(), 1440, 720,
                                    576);
  EXPECT_EQ(memcmp(e.m_pBackgroundPicture, expected.data(), expected.size()), 0);
  EXPECT_NE(reinterpret_cast<const uint32_t*>(e.m_pBackgroundPicture)[100 * 360 + 4], kBlack);  // pixels 8, 9 of row 100

  EXPECT_EQ(e.Close(1, 1), 1);
  ExpectPoolsFreed(e);
  EXPECT_EQ(CaptureBit(true), 0);
  EXPECT_EQ(CaptureBit(false), 0);
  EXPECT_EQ(e.m_pVideoPlayback[0], nullptr);
  EXPECT_EQ(e.m_pOverlayView, nullptr);
  EXPECT_EQ(qmwin::MappedViewCount(), views);
  EXPECT_EQ(SettledThreadCount(threads), threads);
}

TEST_F(EngineCardTest, ABackgroundPictureOfAnotherSizeIsNotUsed) {
  Background background(320, 240);
  g_LogFile.SetFileName(CString(("enginecard_" + std::to_string(getpid())).c_str()));
  OwnerBench b("EngSmallPicture");
  ASSERT_TRUE(b.board.opened);
  ASSERT_EQ(b.engine.Open(1, 1), 1);
  const auto* picture = reinterpret_cast<const uint32_t*>(b.engine.m_pBackgroundPicture);
  DWORD black = 0;
  for (DWORD i = 0; i < 829440 / 4; ++i) black += picture[i] == kBlack;
  EXPECT_EQ(black, 829440u / 4);
  EXPECT_EQ(b.engine.Close(1, 1), 1);
  const std::string log = qmwin::ToUtf8(g_LogFile.GetFileName().GetString());
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("lantern.tga is 320 x 240, not the output size 720 x 576: not used"), std::string::npos)
      << text.str();
  unlink(log.c_str());
}

TEST_F(EngineCardTest, AnOwnerWhoseOverlayMappingExistsFailsBeforeItsPools) {
  OwnerBench b("EngMapped");
  ASSERT_TRUE(b.board.opened);
  CString name;
  name.Format(L"%sMainFuncCgBufferObject0", b.engine.m_strNamePrefix.GetString());
  HANDLE other = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1658880, name.GetString());
  ASSERT_NE(other, nullptr);
  std::thread([] {}).join();
  const int threads = ThreadCount();
  EXPECT_EQ(b.engine.Open(1, 1), 0);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(b.engine.m_pOverlayView, nullptr);
  for (const PoolRow& row : kPools) {
    EXPECT_EQ((b.engine.*row.freeQueue).GetCapacity(), 0) << row.name;
    EXPECT_EQ((b.engine.*row.freeQueue).GetCount(), 0) << row.name;
  }
  EXPECT_EQ(b.engine.m_pTsEncoder, nullptr);
  // Close releases what the open made (the channels) and reports success.
  EXPECT_EQ(b.engine.Close(1, 1), 1);
  EXPECT_EQ(b.engine.m_pVideoPlayback[0], nullptr);
  EXPECT_EQ(CaptureBit(true), 0);
  CloseHandle(other);
}

TEST_F(EngineCardTest, AClientWithoutTheOwnersMappingFailsAndStartsNoThread) {
  OwnerBench b("EngClient");
  ASSERT_TRUE(b.board.opened);
  b.engine.m_nOpenMode = 2;
  std::thread([] {}).join();
  const int threads = ThreadCount();
  const size_t handles = qmwin::OpenHandleCount();
  EXPECT_EQ(b.engine.Open(0, 1), 0);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(b.engine.m_pVideoPlayback[0], nullptr);  // a client has no channels
  EXPECT_EQ(b.engine.Close(0, 1), 1);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
}

// The play-card layer's own open and close (the card-model engine replaces
// both): the same steps without the transport-stream side, the background
// picture, the daemons and the command channel.
TEST_F(EngineCardTest, ThePlayCardLayersOwnOpenAndCloseRunTheSharedSteps) {
  Background background(720, 576);
  OwnerBench b("EngPlayCard");
  ASSERT_TRUE(b.board.opened);
  std::thread([] {}).join();
  const int threads = ThreadCount();
  const size_t handles = qmwin::OpenHandleCount();
  const size_t views = qmwin::MappedViewCount();
  CQm4400ruzplayMainFunc& e = b.engine;
  ASSERT_EQ(e.CPlayCardMainFunc::Open(1, 1), 1);
  // Six frame threads and the media watch.
  EXPECT_EQ(ThreadCount(), threads + 7);
  EXPECT_EQ(e.m_qCapturedVideoFree.GetCount(), 8);
  EXPECT_EQ(e.m_qAuxVideoFree.GetCount(), 8);
  int position = 0;
  const MediaFrame* aux = e.m_qAuxVideoFree.GetNext(position);
  ASSERT_NE(aux, nullptr);
  EXPECT_EQ(aux->ulLength, 829440u);
  EXPECT_EQ(e.m_qRender1AudioFree.GetCount(), 8);
  EXPECT_EQ(e.m_qRecorderVideoFree.GetCount(), 64);
  EXPECT_EQ(e.m_qOverlayFree.GetCount(), 8);
  EXPECT_EQ(e.m_qEncoderVideoFree.GetCount(), 0);
  EXPECT_EQ(e.m_qAsiVideoFree.GetCount(), 0);
  EXPECT_EQ(e.m_pTsDemultiplexer, nullptr);
  EXPECT_EQ(e.m_pTsEncoder, nullptr);
  EXPECT_EQ(e.m_pCommandChannel, nullptr);
  EXPECT_NE(e.m_pMediaFilePlayer, nullptr);
  EXPECT_NE(e.m_pOverlayView, nullptr);
  EXPECT_EQ(CaptureBit(true), 1);
  // No background picture is loaded by this layer.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(e.m_pBackgroundPicture)[100 * 360 + 4], kBlack);
  EXPECT_EQ(e.CPlayCardMainFunc::Close(1, 1), 1);
  ExpectPoolsFreed(e);
  EXPECT_EQ(CaptureBit(true), 0);
  EXPECT_EQ(e.m_pMediaFilePlayer, nullptr);
  EXPECT_EQ(qmwin::MappedViewCount(), views);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  // The queues keep the events of their capacities until the engine goes.
  EXPECT_GE(qmwin::OpenHandleCount(), handles);
}

}  // namespace
