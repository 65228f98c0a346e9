// The frame transfers of the card frame channels on the simulated card: the
// slots they fill and read, their stamps, their refusals with the log lines
// they write, and a DMA lock that cannot be taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/engine/CardFrameChannels.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

// Initialised at namespace scope, so the call is made before main runs the first test and opens a
// card.
const int g_namespace = qmtest::UsePrivateSimCards("framechannels");

constexpr uint32_t kCard = 0;
// One video slot: 207,360 words of 4 bytes, the same step that the slot addresses below use.
constexpr DWORD kVideoBytes = 829440;
constexpr DWORD kAudioFrameBytes = 7680;
// An audio slot is 4,096 words of 4 bytes. The 7,680 bytes of a frame fill only its beginning, so
// comparisons with card memory read the frame size and not the slot size.
constexpr DWORD kAudioSlotBytes = 16384;
// The card clock counts in steps of 100 such units. A frame time of 400,000 units is therefore
// 4,000 clock steps, as used in the SetManualTime calls.
constexpr LONGLONG kStart = 100000LL * 100;  // the card clock at the start of every test, 100-ns units

// Makes data in which misplaced bytes show. The term i * 7 alone repeats every 256 bytes; i >> 9
// changes it every 512 bytes, so a block shifted by that much no longer matches. Neighbouring
// seeds shift every byte by 13, which keeps the frames of one test apart.
std::vector<uint8_t> Numbered(size_t bytes, unsigned seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed * 13 + (i >> 9));
  return v;
}

// Reads the simulated card's memory directly and not through the channel objects, so it checks
// their writes independently.
std::vector<uint8_t> CardBytes(uint32_t address, size_t bytes) {
  std::vector<uint8_t> v(bytes);
  EXPECT_TRUE(qmcard::ReadCardMemory(kCard, address, v.data(), bytes));
  return v;
}

// Counts the logged requests whose length is a whole video frame or a whole audio slot; requests
// of other lengths are left out. Each comparison adds 0 or 1.
int DmaRequests() {
  int n = 0;
  for (const auto& e : qmcard::RequestLog()) n += e.length == kVideoBytes || e.length == kAudioSlotBytes;
  return n;
}

// The bridge of the card, with a DMA channel lock and a wait for the DMA
// interrupt that can be made to fail, and counts of the lock calls.
class CountingBridge : public CPciBridge {
 public:
  // The real bridge is borrowed, not owned, and must outlive this object.
  explicit CountingBridge(CPciBridge* real) : real_(real) {}
  // Counts attempts, including those made to fail. A failed attempt never reaches the real bridge,
  // so no lock is held afterwards and a matching unlock would be wrong.
  int LockDmaChannel(int channel) override {
    ++locks;
    if (failLock) return 0;
    return real_->LockDmaChannel(channel);
  }
  int UnlockDmaChannel(int channel) override {
    ++unlocks;
    return real_->UnlockDmaChannel(channel);
  }
  int DmaTransfer(int channel, void* host, DWORD address, DWORD bytes, int direction) override {
    ++transfers;
    return real_->DmaTransfer(channel, host, address, bytes, direction);
  }
  // The real wait still takes place and only its answer is replaced. The caller sees a missing
  // interrupt although the transfer itself was carried out.
  int WaitDmaInterrupt(int channel) override {
    const int done = real_->WaitDmaInterrupt(channel);
    return failInterrupt ? 0 : done;
  }

  bool failLock = false;
  bool failInterrupt = false;
  int locks = 0, unlocks = 0, transfers = 0;

 private:
  CPciBridge* real_;
};

// The four channel objects of card channel 0 over the card's parts, each
// through the counting bridge; a log file of this test.
struct Bench {
  // Builds the engine and its four channels by hand. The descriptors have to be set first, because
  // each channel object is constructed from one of them.
  explicit Bench(const char* tag) : board(boardtest::Prefix(tag)), engine(0, &board.bs, &board.dma) {
    engine.SetChannelZeroDescriptors();
    engine.m_bAudioResample = 0;  // as the card object builds the engine
    CIoCardBoardSupport* bs = &board.bs;
    // Every channel is reachable in two ways: through the engine's array, which the engine's calls
    // go through, and through the typed member, which lets a test look at the channel's own state.
    engine.m_pAudioCapture[0] = audioCapture = new CAudioCaptureBuffer(bs, engine.m_pChannelDescriptor[0][0]);
    engine.m_pVideoCapture[0] = videoCapture = new CVideoCaptureBuffer(bs, engine.m_pChannelDescriptor[1][0]);
    engine.m_pAudioPlayback[0] = audioPlayback = new CAudioPlaybackBuffer(bs, engine.m_pChannelDescriptor[2][0]);
    engine.m_pVideoPlayback[0] = videoPlayback = new CVideoPlaybackBuffer(bs, engine.m_pChannelDescriptor[3][0]);
    // Replaces the bridge in all four channels after their construction, so that every lock,
    // unlock and transfer they make is counted.
    audioCapture->m_pBridge = videoCapture->m_pBridge = audioPlayback->m_pBridge = videoPlayback->m_pBridge =
        &bridge;
    // The process id and the tag keep the log files of parallel runs and of different tests apart,
    // since the tests count lines in them.
    logName = "framechannels_" + std::to_string(getpid()) + "_" + tag;
    g_LogFile.SetFileName(CString(logName.c_str()));
    // Drops the requests made during setup, so that DmaRequests starts from zero.
    qmcard::ClearRequestLog();
  }
  ~Bench() {
    // Asks the log object for the name instead of using logName, so the file removed is the one
    // that Log reads.
    const std::string path = qmwin::ToUtf8(g_LogFile.GetFileName().GetString());
    unlink(path.c_str());
  }
  // Reads the whole file again on each call, so a test sees the lines written since its last look.
  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Counts the places where the text occurs, not lines; the search goes on one character after
  // each hit. The texts passed in must match the engine's log wording letter for letter.
  int Count(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Declared before the engine and the bridge because both are constructed with addresses inside
  // it. Members are destroyed in reverse order, so the board also goes after them.
  SimBoard board;
  CQm4400ruzplayMainFunc engine;
  CountingBridge bridge{&board.bridge};
  CAudioCaptureBuffer* audioCapture;
  CVideoCaptureBuffer* videoCapture;
  CAudioPlaybackBuffer* audioPlayback;
  CVideoPlaybackBuffer* videoPlayback;
  std::string logName;
};

class FrameChannelTest : public boardtest::SimBoardTest {};

TEST_F(FrameChannelTest, VideoFramesFillTheSlotsInOrderWithTheirStampsUntilTheRingIsFull) {
  Bench b("VideoSlots");
  ASSERT_TRUE(b.board.opened);
  // All frames are kept, because the first one is needed again to refill its slot and to compare
  // with what the card showed.
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 8; ++k) {
    frames.push_back(Numbered(kVideoBytes, k));
    // The stamps are 40 ms apart and lie ahead of the halted clock, so no slot is freed while the
    // ring fills. The first is 10,000,000 + 400,000 = 10,400,000, which the ring holds as 104,000
    // clock steps.
    const LONGLONG stamp = kStart + 400000LL * (k + 1);
    ASSERT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, stamp, frames.back().data()), 1) << k;
    // Slot k at byte address (207,360 x k + 2,073,600) x 4.
    const uint32_t address = (207360u * k + 2073600u) * 4;
    EXPECT_EQ(address, qmcard::FrameSlotAddress(qmcard::FrameRing::kVideoPlayback, k));
    EXPECT_TRUE(CardBytes(address, kVideoBytes) == frames.back()) << k;
    EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kVideoPlayback).slotTime[k],
              static_cast<uint64_t>(stamp / 100));
  }
  // Slot 7 ends where the audio capture ring begins.
  EXPECT_EQ((207360u * 7 + 2073600u + 207360u), 3732480u);
  EXPECT_EQ(b.Count("V Wirte Dma Interrupt!!! \n"), 8);
  EXPECT_EQ(b.bridge.locks, 8);
  EXPECT_EQ(b.bridge.unlocks, 8);
  // The ninth: full, no lock taken, nothing moved.
  const int transfers = b.bridge.transfers;
  // A full ring answers 0, unlike a stale stamp, which is answered 1: the frame was not taken and
  // may be offered again.
  EXPECT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, kStart + 400000LL * 9, frames[0].data()), 0);
  EXPECT_EQ(b.Count(" \n VideoPlaybackBufferFull!!!! "), 1);
  EXPECT_EQ(b.bridge.locks, 8);
  EXPECT_EQ(b.bridge.transfers, transfers);
  // Shown at its time, the first frame makes room.
  qmcard::SetManualTime(kCard, 100000 + 4000);
  // The clock now stands at 104,000, the time of the first frame, so slot 0 is free. The same
  // stamp that was refused above is accepted, which shows that the refusal did not record it as
  // the last one.
  EXPECT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, kStart + 400000LL * 9, frames[0].data()), 1);
  qmcard::FrameRecord shown;
  std::vector<uint8_t> data;
  ASSERT_TRUE(qmcard::ShownFrame(kCard, qmcard::FrameRing::kVideoPlayback, 0, &shown, &data));
  EXPECT_TRUE(data == frames[0]);
  EXPECT_EQ(shown.frameTime, static_cast<uint64_t>((kStart + 400000) / 100));
}

TEST_F(FrameChannelTest, AVideoStampNotNewerThanTheLastIsRefusedWithOneLogLine) {
  Bench b("VideoStamp");
  ASSERT_TRUE(b.board.opened);
  const std::vector<uint8_t> first = Numbered(kVideoBytes, 1), second = Numbered(kVideoBytes, 2);
  // 10,000,000 + 1,600,000 = 11,600,000, the number that appears in the expected log line.
  const LONGLONG stamp = kStart + 1600000;
  ASSERT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, stamp, const_cast<uint8_t*>(first.data())), 1);
  const int requests = DmaRequests();
  // An equal stamp and an older one are both dropped, yet answered 1 as if written, so a caller
  // moves on to its next frame instead of retrying.
  for (LONGLONG refused : {stamp, stamp - 1}) {
    EXPECT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, refused, const_cast<uint8_t*>(second.data())), 1);
  }
  EXPECT_EQ(DmaRequests(), requests);
  EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kVideoPlayback).used, 1u);
  // The full line fits only the equal stamp, where both numbers are the same. The refusal of the
  // older stamp is found by the shorter text, which therefore counts 2.
  EXPECT_EQ(b.Count("rtFrameTimeStamp <= m_rtLastFrameTimeStamp! rtFrameTimeStamp= 11600000.000000  "
                    "m_rtLastFrameTimeStamp = 11600000.000000  \n"),
            1);
  EXPECT_EQ(b.Count("rtFrameTimeStamp <= m_rtLastFrameTimeStamp!"), 2);
  EXPECT_EQ(b.videoPlayback->m_rtLastFrameTimeStamp, stamp);
}

TEST_F(FrameChannelTest, AFailedVideoTransferLeavesTheSlotForTheNextWriteWhichLogsTheRepeatedSlot) {
  Bench b("VideoRepeat");
  ASSERT_TRUE(b.board.opened);
  const std::vector<uint8_t> frame = Numbered(kVideoBytes, 4);
  // The last argument limits the fault to one transfer, so the repeated write below succeeds.
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kError, 1);
  EXPECT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, kStart + 400000, const_cast<uint8_t*>(frame.data())), 0);
  EXPECT_EQ(b.Count("V Wirte Dma Fail!!! \n"), 1);
  // The last stamp is recorded only after a successful transfer. If the failed write had stored
  // it, the retry with the same stamp would be dropped as not newer.
  EXPECT_EQ(b.videoPlayback->m_rtLastFrameTimeStamp, 0);
  EXPECT_EQ(b.bridge.unlocks, 1);
  EXPECT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, kStart + 400000, const_cast<uint8_t*>(frame.data())), 1);
  // The log line ends with the slot number: both writes aimed at slot 0, because the failed one
  // did not advance the ring.
  EXPECT_EQ(b.Count("@@@@@@V  uiPlaybackBufferWriteNo Err  0"), 1);
  EXPECT_TRUE(CardBytes(qmcard::FrameSlotAddress(qmcard::FrameRing::kVideoPlayback, 0), kVideoBytes) == frame);
  EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kVideoPlayback).used, 1u);
}

TEST_F(FrameChannelTest, ATransferWhoseDmaLockFailsMovesNothingAndReleasesNothing) {
  Bench b("LockFails");
  ASSERT_TRUE(b.board.opened);
  std::vector<uint8_t> video = Numbered(kVideoBytes, 6), audio = Numbered(kAudioFrameBytes, 6);
  ASSERT_EQ(b.engine.EnableVideoCaptureChannel(0), 1);
  ASSERT_EQ(b.engine.EnableAudioCaptureChannel(0), 1);
  // Without a waiting frame the capture reads would return 0 before trying the lock, and this test
  // would not reach the case it is about.
  qmcard::SetManualTime(kCard, 100000 + 4000 * 2);  // captured frames wait
  b.bridge.failLock = true;
  const std::vector<uint8_t> untouchedVideo = video, untouchedAudio = audio;
  LONGLONG time = -1;
  DWORD info = 0;
  // A null logLine marks a call for which no log text is checked.
  const struct {
    const char* what;
    std::function<int()> call;
    const char* logLine;
  } cases[] = {
      {"video write", [&] { return b.engine.VideoPlaybackWriteOneFrame(0, kStart + 400000, video.data()); },
       "V lock Dma fial!!! \n"},
      {"video write by number", [&] { return b.engine.VideoPlaybackWriteOneFrameNoTime(0, 5, video.data()); },
       nullptr},
      {"audio write", [&] { return b.engine.AudioPlaybackWriteOneFrame(0, kStart + 400000, audio.data()); },
       "A lock Dma fial!!! \n"},
      {"audio write by number", [&] { return b.engine.AudioPlaybackWriteOneFrameNoTime(0, 5, audio.data()); },
       nullptr},
      {"video read", [&] { return b.engine.VideoCaptureReadOneFrame(0, &time, video.data()); }, nullptr},
      {"audio read", [&] { return b.engine.AudioCaptureReadOneFrame(0, &time, audio.data()); }, nullptr},
      {"audio read with info", [&] { return b.engine.AudioCaptureReadOneFrameAlt(0, &info, audio.data()); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly one more attempt per call proves that the 0 comes from the refused lock and not from
    // an earlier exit.
    const int locks = b.bridge.locks;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(b.bridge.locks, locks + 1);
    if (c.logLine) {
      EXPECT_EQ(b.Count(c.logLine), 1);
    }
  }
  // A channel that was not locked must not be unlocked: the lock could belong to another user at
  // that moment.
  EXPECT_EQ(b.bridge.unlocks, 0);
  EXPECT_EQ(b.bridge.transfers, 0);
  EXPECT_EQ(DmaRequests(), 0);
  EXPECT_TRUE(video == untouchedVideo);
  EXPECT_TRUE(audio == untouchedAudio);
  EXPECT_EQ(time, -1);
  for (auto ring : {qmcard::FrameRing::kVideoPlayback, qmcard::FrameRing::kAudioPlayback})
    EXPECT_EQ(qmcard::GetFrameRing(kCard, ring).used, 0u);
  // The named DMA mutex is free: the card's other users still get it.
  b.bridge.failLock = false;
  // The stamp is the one used in the refused write. It is accepted now, so a write that got no
  // lock leaves no trace in the channel's last stamp.
  EXPECT_EQ(b.engine.VideoPlaybackWriteOneFrame(0, kStart + 400000, video.data()), 1);
}

// The result of a call made on another thread. A call that does not return
// within the bound fails the test and ends the program: it waits for a DMA
// channel that a thread of this program holds for good.
int OnAnotherThread(const std::function<int()>& call, const char* what) {
  std::packaged_task<int()> task(call);
  std::future<int> result = task.get_future();
  // Detached so that a call that hangs cannot block this thread too. The future of std::async
  // would wait for it in its destructor.
  std::thread(std::move(task)).detach();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": the DMA channel was never released";
    // Needed before _Exit, which does not promise to flush open streams; the failure message could
    // otherwise be lost.
    fflush(stdout);
    // Ends the program without running destructors, since the stuck thread still uses objects of
    // the test that called.
    std::_Exit(1);
  }
  return result.get();
}

// A playback transfer that fails, by an error of the transfer or by a wait
// for its interrupt that fails, moves no slot and still releases the DMA
// channel: the locks and unlocks balance and the next transfer, made from
// another thread (the channel's mutex lets its owner in again), takes the
// channel and fills the slot.
TEST_F(FrameChannelTest, AFailedPlaybackTransferReleasesTheDmaChannelForTheNextOne) {
  Bench b("FailedRelease");
  ASSERT_TRUE(b.board.opened);
  std::vector<uint8_t> video = Numbered(kVideoBytes, 7), audio = Numbered(kAudioFrameBytes, 7);
  // Advanced by the write functions on each call, failed ones included. The repeat after a fault
  // thus always carries a newer stamp or number and cannot be dropped as old.
  LONGLONG videoStamp = kStart, audioStamp = kStart;
  DWORD videoNumber = 0, audioNumber = 0;
  const struct {
    const char* what;
    qmcard::FrameRing ring;
    std::function<int()> write;  // each call writes a frame newer than the last
  } writes[] = {
      {"video write", qmcard::FrameRing::kVideoPlayback,
       [&] { return b.engine.VideoPlaybackWriteOneFrame(0, videoStamp += 400000, video.data()); }},
      {"video write by number", qmcard::FrameRing::kVideoPlayback,
       [&] { return b.engine.VideoPlaybackWriteOneFrameNoTime(0, ++videoNumber, video.data()); }},
      {"audio write", qmcard::FrameRing::kAudioPlayback,
       [&] { return b.engine.AudioPlaybackWriteOneFrame(0, audioStamp += 400000, audio.data()); }},
      {"audio write by number", qmcard::FrameRing::kAudioPlayback,
       [&] { return b.engine.AudioPlaybackWriteOneFrameNoTime(0, ++audioNumber, audio.data()); }},
  };
  // The two ways to fail, told apart by the fault value: kNone leaves the transfer alone and makes
  // the bridge report a missing interrupt instead.
  const struct {
    const char* what;
    qmcard::DmaFault fault;  // else the wait for the interrupt fails
  } faults[] = {{"transfer error", qmcard::DmaFault::kError}, {"no interrupt", qmcard::DmaFault::kNone}};
  for (const auto& f : faults) {
    for (const auto& w : writes) {
      SCOPED_TRACE(std::string(w.what) + ", " + f.what);
      const uint32_t used = qmcard::GetFrameRing(kCard, w.ring).used;
      const int transfers = b.bridge.transfers;
      qmcard::SetDmaFault(kCard, f.fault, 1);
      b.bridge.failInterrupt = f.fault == qmcard::DmaFault::kNone;
      EXPECT_EQ(w.write(), 0);
      // Both faults are cleared before the second write, which has to succeed.
      qmcard::SetDmaFault(kCard, qmcard::DmaFault::kNone, 0);
      b.bridge.failInterrupt = false;
      // The transfer was started once, so the failure happened while the channel was locked, which
      // is the path that has to unlock.
      EXPECT_EQ(b.bridge.transfers, transfers + 1);
      EXPECT_EQ(b.bridge.unlocks, b.bridge.locks);
      EXPECT_EQ(qmcard::GetFrameRing(kCard, w.ring).used, used);
      // A second call from this thread would succeed even with the lock still held, because the
      // mutex admits its owner again. Only another thread notices a missing release. Over all
      // rounds each ring takes four frames, half of its eight slots.
      EXPECT_EQ(OnAnotherThread(w.write, w.what), 1);
      EXPECT_EQ(b.bridge.unlocks, b.bridge.locks);
      EXPECT_EQ(qmcard::GetFrameRing(kCard, w.ring).used, used + 1);
    }
  }
}

// A frame number not above the last one written is answered 1 and moves
// nothing: no DMA channel lock, no transfer, the slot keeps its frame. The
// count starts at 0, so frame 0 of a new channel is never written either.
TEST_F(FrameChannelTest, AFrameNumberWrittenAgainIsAnsweredDoneAndMovesNothing) {
  Bench b("SameNumber");
  ASSERT_TRUE(b.board.opened);
  const struct {
    const char* what;
    qmcard::FrameRing ring;
    size_t bytes;
    std::function<int(DWORD, uint8_t*)> write;
  } channels[] = {
      {"video", qmcard::FrameRing::kVideoPlayback, kVideoBytes,
       [&](DWORD n, uint8_t* frame) { return b.engine.VideoPlaybackWriteOneFrameNoTime(0, n, frame); }},
      {"audio", qmcard::FrameRing::kAudioPlayback, kAudioFrameBytes,
       [&](DWORD n, uint8_t* frame) { return b.engine.AudioPlaybackWriteOneFrameNoTime(0, n, frame); }},
  };
  for (const auto& c : channels) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> first = Numbered(c.bytes, 21), second = Numbered(c.bytes, 22);
    const uint32_t slot0 = qmcard::FrameSlotAddress(c.ring, 0), slot1 = qmcard::FrameSlotAddress(c.ring, 1);
    const std::vector<uint8_t> slot1Before = CardBytes(slot1, c.bytes);
    // Guards the comparison below: if slot 1 already held the second frame, an unwanted write
    // there could not be seen.
    ASSERT_NE(slot1Before, second);
    EXPECT_EQ(c.write(0, first.data()), 1);
    EXPECT_EQ(qmcard::GetFrameRing(kCard, c.ring).used, 0u) << "frame 0 of a new channel";
    EXPECT_EQ(b.bridge.locks, 0);
    // Numbers may leave gaps; 5 directly after the start is accepted because it only has to be
    // above the last one written.
    ASSERT_EQ(c.write(5, first.data()), 1);
    ASSERT_EQ(qmcard::GetFrameRing(kCard, c.ring).used, 1u);
    const int locks = b.bridge.locks, transfers = b.bridge.transfers;
    // Covers both the same number and a lower one. The data differs from the first frame, so an
    // overwrite of slot 0 would be noticed.
    for (DWORD again : {5u, 4u}) {
      SCOPED_TRACE(again);
      EXPECT_EQ(c.write(again, second.data()), 1);
      EXPECT_EQ(b.bridge.locks, locks);
      EXPECT_EQ(b.bridge.transfers, transfers);
      EXPECT_EQ(qmcard::GetFrameRing(kCard, c.ring).used, 1u);
      EXPECT_TRUE(CardBytes(slot0, c.bytes) == first);
      EXPECT_TRUE(CardBytes(slot1, c.bytes) == slot1Before);
    }
    // The next number is written into the next slot.
    EXPECT_EQ(c.write(6, second.data()), 1);
    EXPECT_EQ(qmcard::GetFrameRing(kCard, c.ring).used, 2u);
    EXPECT_TRUE(CardBytes(slot1, c.bytes) == second);
    EXPECT_EQ(b.bridge.unlocks, b.bridge.locks);
    // The next channel begins by expecting no locks at all, so the counts of this one are cleared.
    b.bridge.locks = b.bridge.unlocks = 0;
  }
}

TEST_F(FrameChannelTest, AudioFramesGoToTheirSlotStampedOneFieldLater) {
  Bench b("AudioSlots");
  ASSERT_TRUE(b.board.opened);
  const std::vector<uint8_t> tone = Numbered(kAudioFrameBytes, 3);
  const LONGLONG stamp = kStart + 400000;
  ASSERT_EQ(b.engine.AudioPlaybackWriteOneFrame(0, stamp, const_cast<uint8_t*>(tone.data())), 1);
  // 3,765,248 words x 4 = byte 15,060,992, where the audio playback ring starts.
  const uint32_t slot0 = (4096u * 0 + 3765248u) * 4;
  EXPECT_EQ(slot0, qmcard::FrameSlotAddress(qmcard::FrameRing::kAudioPlayback, 0));
  EXPECT_TRUE(CardBytes(slot0, kAudioFrameBytes) == tone);
  // One field is 200,000 units: the frame stamped 10,400,000 is stored for 10,600,000, or 106,000
  // clock steps.
  EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kAudioPlayback).slotTime[0],
            static_cast<uint64_t>((stamp + 200000) / 100));
  EXPECT_EQ(b.audioPlayback->m_rtLastCardTimeStamp, stamp + 200000);
  EXPECT_EQ(b.Count("A Wirte Dma Interrupt!!! \n"), 1);
  // Within one field of the last slot's stamp: dropped without a word.
  const size_t logBytes = b.Log().size();
  // With the field added, this frame would be stored for 10,800,000, only 200,000 after the last
  // slot. It is dropped and still answered 1, so the caller does not offer it again.
  EXPECT_EQ(b.engine.AudioPlaybackWriteOneFrame(0, stamp + 200000, const_cast<uint8_t*>(tone.data())), 1);
  EXPECT_EQ(b.Log().size(), logBytes);
  EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kAudioPlayback).used, 1u);
  // 40 ms later: the next slot.
  const std::vector<uint8_t> next = Numbered(kAudioFrameBytes, 4);
  ASSERT_EQ(b.engine.AudioPlaybackWriteOneFrame(0, stamp + 400000, const_cast<uint8_t*>(next.data())), 1);
  EXPECT_TRUE(CardBytes(qmcard::FrameSlotAddress(qmcard::FrameRing::kAudioPlayback, 1), kAudioFrameBytes) == next);
  EXPECT_EQ(qmcard::GetFrameRing(kCard, qmcard::FrameRing::kAudioPlayback).used, 2u);
  // A full ring refuses with its line.
  for (int k = 2; k < 8; ++k)
    ASSERT_EQ(b.engine.AudioPlaybackWriteOneFrame(0, stamp + 400000LL * (k + 1), const_cast<uint8_t*>(next.data())),
              1);
  // The ring has eight slots: two frames from above and six from the loop. This ninth one is newer
  // than all of them, so only the full ring can refuse it.
  EXPECT_EQ(b.engine.AudioPlaybackWriteOneFrame(0, stamp + 400000LL * 9, const_cast<uint8_t*>(next.data())), 0);
  EXPECT_EQ(b.Count(" \n AudioPlaybackBufferFull!!!! "), 1);
}

TEST_F(FrameChannelTest, CaptureReadsTakeTheOldestFrameWithItsTime) {
  Bench b("CaptureReads");
  ASSERT_TRUE(b.board.opened);
  // Fill values that make any write into the caller's buffers visible.
  std::vector<uint8_t> video(kVideoBytes, 0xAB), audio(kAudioFrameBytes, 0xCD);
  LONGLONG time = -1;
  // Empty rings: 0 at once, the caller's buffers untouched, no lock.
  ASSERT_EQ(b.engine.EnableVideoCaptureChannel(0), 1);
  ASSERT_EQ(b.engine.EnableAudioCaptureChannel(0), 1);
  EXPECT_EQ(b.engine.VideoCaptureReadOneFrame(0, &time, video.data()), 0);
  EXPECT_EQ(b.engine.AudioCaptureReadOneFrame(0, &time, audio.data()), 0);
  EXPECT_TRUE(video == std::vector<uint8_t>(kVideoBytes, 0xAB));
  EXPECT_TRUE(audio == std::vector<uint8_t>(kAudioFrameBytes, 0xCD));
  EXPECT_EQ(b.bridge.locks, 0);
  const std::vector<uint8_t> injected = Numbered(kVideoBytes, 9);
  // Injected before the clock moves, so the video frame captured at the next frame time carries
  // this data.
  ASSERT_TRUE(qmcard::InjectCaptureFrame(kCard, qmcard::FrameRing::kVideoCapture, injected.data(), kVideoBytes));
  qmcard::SetManualTime(kCard, 100000 + 4000);
  EXPECT_EQ(b.engine.VideoCaptureReadOneFrame(0, &time, video.data()), 1);
  EXPECT_TRUE(video == injected);
  // The time handed out is the card clock at capture, 104,000 steps, converted to 100-ns units:
  // 10,400,000.
  EXPECT_EQ(time, (100000LL + 4000) * 100);
  EXPECT_EQ(b.engine.AudioCaptureReadOneFrame(0, &time, audio.data()), 1);
  const auto records = qmcard::FrameRecords(kCard, qmcard::FrameRing::kAudioCapture);
  ASSERT_FALSE(records.empty());
  // The simulated card numbers its frames and derives the sound from the serial, so the expected
  // bytes can be rebuilt from the last record.
  EXPECT_TRUE(audio == qmcard::CapturePattern(qmcard::FrameRing::kAudioCapture, records.back().serial));
  EXPECT_EQ(b.bridge.locks, b.bridge.unlocks);
  // A failed audio transfer still hands the staging buffer over.
  qmcard::SetManualTime(kCard, 100000 + 8000);
  std::vector<uint8_t> staged(b.audioCapture->m_pStaging[0], b.audioCapture->m_pStaging[0] + kAudioFrameBytes);
  // Cleared so that the match with the staging bytes can only come from a copy made by the failing
  // call, which answers 0 all the same.
  std::fill(audio.begin(), audio.end(), 0);
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kError, 1);
  EXPECT_EQ(b.engine.AudioCaptureReadOneFrame(0, &time, audio.data()), 0);
  EXPECT_TRUE(audio == staged);
}

TEST_F(FrameChannelTest, ResamplingKeepsALevelSignalAndItsPositionAcrossFrames) {
  std::vector<int16_t> in(2 * 1920), out(2 * 4096);
  // With constant input every interpolated value must equal the input, so a wrong carry between
  // frames shows as a different sample.
  for (int i = 0; i < 1920; ++i) in[2 * i] = 1000, in[2 * i + 1] = 2000;
  // The position and the two last samples are passed back in with each call and join the frames.
  // Starting the samples at the signal's own levels avoids a ramp at the very beginning.
  float position = 0.0f;
  int16_t lastLeft = 1000, lastRight = 2000;
  DWORD count = 0, total = 0;
  for (int frame = 0; frame < 8; ++frame) {
    ASSERT_EQ(CAudioPlaybackBuffer::Resample(in.data(), 48000.0f, 1920, out.data(), 52734.375f, &count, &position,
                                             &lastLeft, &lastRight),
              1);
    // 1,920 x 52,734.375 / 48,000 = 2,109.375 samples per frame, so a call gives 2,109 or 2,110.
    // The carried fraction makes up the difference: 8 x 0.375 = 3 extra samples in eight frames.
    EXPECT_TRUE(count == 2109 || count == 2110) << count;
    total += count;
    for (DWORD i = 0; i < count; ++i) {
      ASSERT_EQ(out[2 * i], 1000);
      ASSERT_EQ(out[2 * i + 1], 2000);
    }
  }
  // Eight frames of 40 ms hold 8 x 2,109.375 card samples.
  EXPECT_NEAR(static_cast<double>(total), 16875.0, 1.0);
  // An input of no samples is refused with 0, and so is a source rate of 0 in the call after it.
  EXPECT_EQ(CAudioPlaybackBuffer::Resample(in.data(), 48000.0f, 0, out.data(), 52734.375f, &count, &position,
                                           &lastLeft, &lastRight),
            0);
  EXPECT_EQ(CAudioPlaybackBuffer::Resample(in.data(), 0.0f, 1920, out.data(), 52734.375f, &count, &position,
                                           &lastLeft, &lastRight),
            0);
}

}  // namespace
