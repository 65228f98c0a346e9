// Board support's frame and ASI rings on the simulated card: frames and items
// move by DMA the way the frame and ASI channels move them, and the card's
// side follows the manual card clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

// Runs whole buffer cycles against a simulated card whose clock the tests move by hand, so
// display, capture and ASI pacing land on exact ticks. A host write asks for the slot or position,
// sets the time, moves the data by DMA, then advances or commits; a host read mirrors that. The
// card's half follows once SetManualTime moves the clock, and is checked through the simulation's
// records of shown frames, sink packets and registers. A card tick is 10 microseconds, so ticks
// times 100 give the 100 ns units of the board support.
const int g_namespace = qmtest::UsePrivateSimCards("boardbuf");

// Bases and slot sizes count 32-bit words while transfer lengths count bytes, hence the factor 4
// at the DMA calls. The rings lie back to back with room for eight slots: video capture from
// 414720 ends at 414720 + 8 * 207360 = 2073600, where video playback starts; that one ends at
// 3732480, where audio capture starts, and 8 * 4096 words later comes audio playback. Changing one
// size or base makes a ring run into its neighbour.
constexpr DWORD kFrameBytes = 829440;
constexpr DWORD kFrameWords = 207360;
constexpr DWORD kVideoPlaybackBase = 2073600;
constexpr DWORD kVideoCaptureBase = 414720;
constexpr DWORD kAudioSlotWords = 4096;
constexpr DWORD kAudioPlaybackBase = 3765248;
constexpr DWORD kAudioCaptureBase = 3732480;
constexpr DWORD kAudioUsed = 7680;

// The step of 31 alone repeats after 256 bytes; adding i >> 12 shifts the pattern from one
// 4096-byte page to the next, so a transfer that swaps or repeats a page is caught. Byte 0 of
// buffer 2 is 14 and byte 4096 is 15.
std::vector<uint8_t> Numbered(size_t bytes, uint32_t number) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 31 + number * 7 + (i >> 12));
  return v;
}

class BoardBuffersSimCard : public boardtest::SimBoardTest {
 protected:
  // The video write of the frame channel: slot from the card, time, DMA, advance.
  static bool WriteVideo(SimBoard& b, std::vector<uint8_t>& frame, LONGLONG time100ns) {
    // This check is what makes a full ring return false. The advance below still answers 1 when
    // the card refuses it, and the DMA would land in a slot that is waiting to be shown.
    if (b.bs.GetVideoPlaybackBufferFull(0)) return false;
    // 99 is outside the ring, so a call that leaves the index unset cannot pass as slot 0.
    DWORD slot = 99;
    b.bs.GetVideoPlaybackWriteIndex(&slot, 0);
    // The time has to be in place before the advance hands the slot to the card, which compares it
    // with its clock.
    b.bs.SetVideoPlaybackFrameTime(time100ns, 0);
    // The last argument is the direction: 0 moves host memory to the card, 1 moves card memory to
    // the host. Slot 1 lands at byte (207360 + 2073600) * 4 = 9123840.
    if (!b.Dma(frame.data(), (kFrameWords * slot + kVideoPlaybackBase) * 4, kFrameBytes, 0)) return false;
    return b.bs.AdvanceVideoPlaybackWrite(0) == 1;
  }
  // The capture read of the frame channel.
  static bool ReadVideo(SimBoard& b, std::vector<uint8_t>* frame, LONGLONG* time) {
    // The return comes before BeginVideoCaptureRead, so an empty ring needs no matching End call.
    if (b.bs.GetVideoCaptureBufferEmpty(0)) return false;
    b.bs.BeginVideoCaptureRead(0);
    EXPECT_EQ(b.bs.IsVideoCaptureReadReady(0), 1);
    DWORD slot = 99;
    b.bs.GetVideoCaptureReadIndex(&slot, 0);
    b.bs.GetVideoCaptureFrameTime(static_cast<int>(slot), time, 0);
    frame->resize(kFrameBytes);
    const bool ok = b.Dma(frame->data(), (kFrameWords * slot + kVideoCaptureBase) * 4, kFrameBytes, 1);
    // A failed transfer leaves the slot queued, so its frame can be read again. The End call runs
    // on both paths to close the read.
    if (ok) b.bs.AdvanceVideoCaptureRead(0);
    b.bs.EndVideoCaptureRead(0);
    return ok;
  }
};

TEST_F(BoardBuffersSimCard, VideoFrameIsDisplayedWhenTheCardClockReachesItsTimeAndNotBefore) {
  SimBoard b(boardtest::Prefix("BufVideo"));
  ASSERT_TRUE(b.opened);
  std::vector<uint8_t> frame = Numbered(kFrameBytes, 1);
  ASSERT_TRUE(WriteVideo(b, frame, 108000LL * 100));
  DWORD count = 0;
  b.bs.GetVideoPlaybackFillCount(&count, 0);
  // Despite its name the playback count is of free slots: one of eight is taken, so 7 remain.
  EXPECT_EQ(count, 7u);
  // One tick early the frame must still be queued; it is shown at the tick equal to its time, not
  // the one after.
  qmcard::SetManualTime(0, 107999);
  EXPECT_EQ(b.bs.GetVideoPlaybackBufferEmpty(0), 0);
  EXPECT_FALSE(qmcard::ShownFrame(0, qmcard::FrameRing::kVideoPlayback, 0, nullptr, nullptr));
  qmcard::SetManualTime(0, 108000);
  EXPECT_EQ(b.bs.GetVideoPlaybackBufferEmpty(0), 1);
  qmcard::FrameRecord shown;
  std::vector<uint8_t> data;
  ASSERT_TRUE(qmcard::ShownFrame(0, qmcard::FrameRing::kVideoPlayback, 0, &shown, &data));
  EXPECT_EQ(shown.slot, 0);
  EXPECT_EQ(shown.frameTime, 108000u);
  EXPECT_EQ(shown.cardTime, 108000u);
  EXPECT_TRUE(data == frame);
  DWORD index = 9;
  b.bs.GetVideoPlaybackReadIndex(&index, 0);
  EXPECT_EQ(index, 1u);
}

TEST_F(BoardBuffersSimCard, FullPlaybackRingRefusesTheNextWrite) {
  SimBoard b(boardtest::Prefix("BufFull"));
  ASSERT_TRUE(b.opened);
  std::vector<uint8_t> frame = Numbered(kFrameBytes, 2);
  // The times run from 200000 to 228000, ahead of the clock, so nothing leaves the ring while it
  // fills.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(WriteVideo(b, frame, (200000LL + 4000 * i) * 100)) << i;
  EXPECT_EQ(b.bs.GetVideoPlaybackBufferFull(0), 1);
  DWORD count = 9;
  b.bs.GetVideoPlaybackFillCount(&count, 0);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(WriteVideo(b, frame, 300000LL * 100));
  // The card refuses an advance on a full ring too.
  EXPECT_EQ(b.bs.AdvanceVideoPlaybackWrite(0), 1);
  // The board support's 1 just says that the advance bit was pulsed. The refusal shows in the
  // card's counter, with the ring still at 8.
  EXPECT_EQ(qmcard::GetFrameRing(0, qmcard::FrameRing::kVideoPlayback).refused, 1u);
  EXPECT_EQ(qmcard::GetFrameRing(0, qmcard::FrameRing::kVideoPlayback).used, 8u);
  qmcard::SetManualTime(0, 200000);  // the first is shown: one slot free
  EXPECT_EQ(b.bs.GetVideoPlaybackBufferFull(0), 0);
  EXPECT_TRUE(WriteVideo(b, frame, 300000LL * 100));
  // The playback strobe is acknowledged and empties the ring.
  EXPECT_EQ(b.bs.StrobeVideoPlayback(0), 1);
  EXPECT_EQ(b.bs.GetVideoPlaybackBufferEmpty(0), 1);
  // The audio strobe must leave the video ring alone, which is why the video reset count below
  // stays at 1.
  EXPECT_EQ(b.bs.StrobeAudioPlayback(0), 1);
  EXPECT_EQ(qmcard::GetFrameRing(0, qmcard::FrameRing::kVideoPlayback).resets, 1u);
  // 400000 is past the times of the frames that were queued at the strobe. The one record is the
  // frame shown at tick 200000, so a reset discards queued frames and does not show them late.
  qmcard::SetManualTime(0, 400000);
  EXPECT_EQ(qmcard::FrameRecords(0, qmcard::FrameRing::kVideoPlayback).size(), 1u);
}

TEST_F(BoardBuffersSimCard, CaptureYieldsOneFramePerFramePeriodAndInjectedPicturesInOrder) {
  SimBoard b(boardtest::Prefix("BufCapture"));
  ASSERT_TRUE(b.opened);
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t n = 0; n < 3; ++n) {
    pictures.push_back(Numbered(kFrameBytes, 100 + n));
    ASSERT_TRUE(qmcard::InjectCaptureFrame(0, qmcard::FrameRing::kVideoCapture, pictures.back().data(), kFrameBytes));
  }
  // With the clock at 100000 at this point, frames are due at 104000, 108000, 112000 and 116000.
  ASSERT_EQ(b.bs.EnableVideoCapture(0), 1);
  DWORD count = 9;
  b.bs.GetVideoCaptureFillCount(&count, 0);
  EXPECT_EQ(count, 0u);
  for (uint32_t k = 1; k <= 4; ++k) {
    // Checking one tick before the period ends pins the boundary: for k = 2 the count is still 1
    // at 107999 and becomes 2 at 108000.
    qmcard::SetManualTime(0, 100000 + 4000 * k - 1);
    b.bs.GetVideoCaptureFillCount(&count, 0);
    EXPECT_EQ(count, k - 1);
    qmcard::SetManualTime(0, 100000 + 4000 * k);
    b.bs.GetVideoCaptureFillCount(&count, 0);
    EXPECT_EQ(count, k) << "one frame per 40 ms";
  }
  for (uint32_t k = 0; k < 4; ++k) {
    std::vector<uint8_t> frame;
    LONGLONG time = 0;
    ASSERT_TRUE(ReadVideo(b, &frame, &time));
    // All four reads happen at tick 116000, yet the times are those of capture: the frame for k =
    // 0 carries 104000 * 100.
    EXPECT_EQ(time, (100000LL + 4000 * (k + 1)) * 100) << k;
    if (k < 3) {
      EXPECT_TRUE(frame == pictures[k]) << "injected picture " << k;
    } else {
      // With the three injected pictures used up the card makes its own. The pattern index 3
      // counts from the first captured frame, injected ones included.
      EXPECT_TRUE(frame == qmcard::CapturePattern(qmcard::FrameRing::kVideoCapture, 3));
    }
  }
  EXPECT_EQ(b.bs.GetVideoCaptureBufferEmpty(0), 1);
  EXPECT_EQ(b.bs.DisableVideoCapture(0), 1);
  // 21 frame periods pass after the disable without a frame arriving.
  qmcard::SetManualTime(0, 200000);
  EXPECT_EQ(b.bs.GetVideoCaptureBufferEmpty(0), 1);
}

TEST_F(BoardBuffersSimCard, AudioRingsUse7680BytesOfEach16384ByteSlot) {
  SimBoard b(boardtest::Prefix("BufAudio"));
  ASSERT_TRUE(b.opened);
  // Playback: the whole slot moves, 7,680 bytes are played at their time.
  std::vector<uint8_t> slot = Numbered(kAudioSlotWords * 4, 5);
  DWORD index = 9;
  b.bs.GetAudioPlaybackWriteIndex(&index, 0);
  b.bs.SetAudioPlaybackFrameTime(104000LL * 100, 0);
  ASSERT_TRUE(b.Dma(slot.data(), (kAudioSlotWords * index + kAudioPlaybackBase) * 4, kAudioSlotWords * 4, 0));
  b.bs.AdvanceAudioPlaybackWrite(0);
  qmcard::SetManualTime(0, 103999);
  EXPECT_EQ(b.bs.GetAudioPlaybackBufferEmpty(0), 0);
  qmcard::SetManualTime(0, 104000);
  EXPECT_EQ(b.bs.GetAudioPlaybackBufferEmpty(0), 1);
  std::vector<uint8_t> played;
  ASSERT_TRUE(qmcard::ShownFrame(0, qmcard::FrameRing::kAudioPlayback, 0, nullptr, &played));
  EXPECT_TRUE(played == std::vector<uint8_t>(slot.begin(), slot.begin() + kAudioUsed));

  // Capture: one frame per 40 ms; injected sound first.
  std::vector<uint8_t> sound = Numbered(kAudioUsed, 6);
  ASSERT_TRUE(qmcard::InjectCaptureFrame(0, qmcard::FrameRing::kAudioCapture, sound.data(), sound.size()));
  std::vector<uint8_t> marker(kAudioSlotWords * 4, 0xC3);
  // The marker goes into slot 0 before capture is enabled, so the card writes its frame over it.
  // The check on byte 7680 further down relies on that order.
  ASSERT_TRUE(b.Dma(marker.data(), kAudioCaptureBase * 4, kAudioSlotWords * 4, 0));
  ASSERT_EQ(b.bs.EnableAudioCapture(0), 1);
  // The playback half left the clock at 104000, so this one jump covers the frames due at 108000
  // and 112000: two are queued, the older stamped 108000.
  qmcard::SetManualTime(0, 112000);
  DWORD count = 0;
  b.bs.GetAudioCaptureFillCount(&count, 0);
  EXPECT_EQ(count, 2u);
  b.bs.BeginAudioCaptureRead(0);
  EXPECT_EQ(b.bs.IsAudioCaptureReadReady(0), 1);
  b.bs.GetAudioCaptureReadIndex(&index, 0);
  EXPECT_EQ(index, 0u);
  LONGLONG time = 0;
  b.bs.GetAudioCaptureFrameTime(static_cast<int>(index), &time, 0);
  EXPECT_EQ(time, 108000LL * 100);
  std::vector<uint8_t> got(kAudioSlotWords * 4);
  ASSERT_TRUE(b.Dma(got.data(), (kAudioSlotWords * index + kAudioCaptureBase) * 4, kAudioSlotWords * 4, 1));
  b.bs.AdvanceAudioCaptureRead(0);
  b.bs.EndAudioCaptureRead(0);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), got.begin()));
  EXPECT_EQ(got[kAudioUsed], 0xC3);  // the rest of the slot is the card's old content
  // One advance frees slot 0; the frame from 112000 stays queued.
  b.bs.GetAudioCaptureFillCount(&count, 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(b.bs.DisableAudioCapture(0), 1);
}

// ---- ASI ----

// Output items: pacing words A and B (big-endian), then a numbered packet.
std::vector<uint8_t> OutputItems(uint32_t first, uint32_t n, uint16_t a, uint16_t b) {
  // An item takes 256 bytes, or 64 card words: 4 pacing bytes, 188 packet bytes and 64 bytes left
  // at 0.
  std::vector<uint8_t> items(static_cast<size_t>(n) * 256, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* item = &items[static_cast<size_t>(i) * 256];
    item[0] = static_cast<uint8_t>(a >> 8);
    item[1] = static_cast<uint8_t>(a);
    item[2] = static_cast<uint8_t>(b >> 8);
    item[3] = static_cast<uint8_t>(b);
    // 0x47 is the sync byte that opens an MPEG transport stream packet. The two bytes after it
    // carry the running number, high byte first, which the sink check reads back.
    item[4] = 0x47;
    item[5] = static_cast<uint8_t>((first + i) >> 8);
    item[6] = static_cast<uint8_t>(first + i);
    for (int k = 7; k < 4 + 188; ++k) item[k] = static_cast<uint8_t>(first + i + k);
  }
  return items;
}

TEST_F(BoardBuffersSimCard, AsiOutputItemsReachTheSinkInOrderAfterEachCommit) {
  SimBoard b(boardtest::Prefix("BufAsiOut"));
  ASSERT_TRUE(b.opened);
  uint32_t sent = 0;
  for (uint32_t round = 0; round < 3; ++round) {
    const uint32_t n = 10 + round;
    DWORD pos = 0;
    ASSERT_EQ(b.bs.GetAsiOutputWritePosition(&pos, 0), 1);
    std::vector<uint8_t> items = OutputItems(sent, n, 23, 21);  // 9 Mbit/s: 4,512 link bytes each
    ASSERT_TRUE(b.Dma(items.data(), pos * 4, n * 256, 0));
    // The position moves 64 words an item. Rounds of 10, 11 and 12 items make 33 in all, so
    // starting from the window's first word no round reaches its end and pos + 64 * n needs no
    // wrap.
    ASSERT_EQ(b.bs.SetAsiOutputWritePosition(pos + 64 * n, 0), 1);
    ASSERT_EQ(b.bs.CommitAsiOutput(0), 1);
    EXPECT_EQ(b.bs.IsAsiOutputEmpty(0), 0);
    DWORD free = 0;
    b.bs.GetAsiOutputFreeSpace(&free, 0);
    // A lower bound is used so that an item already on its way to the sink does not fail the
    // check. 25919 is the window's 25920 items less the one kept free.
    EXPECT_GE(free, 25919u - n);
    // Paced: the items leave over 16.7 card ticks each.
    qmcard::SetManualTime(0, qmcard::CardTime(0) + n * 17 + 1);
    EXPECT_EQ(b.bs.IsAsiOutputEmpty(0), 1);
    DWORD read = 0;
    b.bs.GetAsiOutputReadPosition(&read, 0);
    EXPECT_EQ(read, pos + 64 * n);
    sent += n;
  }
  const auto sink = qmcard::AsiOutputSink(0);
  ASSERT_EQ(sink.size(), sent);
  for (uint32_t i = 0; i < sent; ++i) {
    EXPECT_EQ(sink[i].sequence, i);
    EXPECT_EQ(sink[i].pacingA, 23);
    EXPECT_EQ(sink[i].pacingB, 21);
    ASSERT_EQ(sink[i].packet.size(), 188u);
    EXPECT_EQ((sink[i].packet[1] << 8) | sink[i].packet[2], static_cast<int>(i)) << "in order";
    if (i > 0 && sink[i].sentTime > sink[i - 1].sentTime) {
      // In whole ticks a gap of 16.7 shows as 16 or 17, hence the bound of 16.
      EXPECT_GE(sink[i].sentTime - sink[i - 1].sentTime, 16u);
    }
  }
  DWORD free = 0;
  b.bs.GetAsiOutputFreeSpace(&free, 0);
  EXPECT_EQ(free, 25919u);
}

TEST_F(BoardBuffersSimCard, AsiInputFillsTheWindowUpToTheHostReadPositionLessOneItem) {
  SimBoard b(boardtest::Prefix("BufAsiIn"));
  ASSERT_TRUE(b.opened);
  // The source holds 204-byte packets even while 188 bytes are taken from each, so a shortened
  // packet can be told from a whole one. It has 16 packets and starts over, so item i comes from
  // packet i % 16.
  std::vector<uint8_t> packets(16 * 204);
  for (size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<uint8_t>(i / 204 * 3 + i % 204);
  ASSERT_TRUE(qmcard::SetAsiInputSource(0, packets, 204, 8 * 188 * 100000));  // one 188-byte item per tick
  ASSERT_EQ(b.bs.EnableAsiInput(0), 1);
  DWORD fill = 9;
  b.bs.GetAsiInputFillLevel(&fill, 0);
  EXPECT_EQ(fill, 0u);
  EXPECT_EQ(b.bs.IsAsiInputEmpty(0), 1);
  qmcard::SetManualTime(0, 100100);
  b.bs.GetAsiInputFillLevel(&fill, 0);
  EXPECT_EQ(fill, 100u);
  // Register 516 holds the card's write position, here 100 items of 64 words past the window
  // start.
  EXPECT_EQ(qmcard::ReadFpgaRegister(0, 516), 0x465400u + 100 * 64);
  // The input channel's read: DMA from the host read position, commit.
  DWORD pos = 0;
  b.bs.GetAsiInputReadPosition(&pos, 0);
  std::vector<uint8_t> items(100 * 256);
  ASSERT_TRUE(b.Dma(items.data(), pos * 4, 100 * 256, 1));
  for (uint32_t i = 0; i < 100; ++i) {
    const uint8_t* item = &items[i * 256];
    EXPECT_EQ(item[3], i);  // the item's number in the source
    EXPECT_EQ(item[4], packets[(i % 16) * 204]);
    EXPECT_EQ(item[4 + 187], packets[(i % 16) * 204 + 187]);
    EXPECT_EQ(item[4 + 188], 0) << "188-byte packets while register 512 bit 5 is 0";
  }
  ASSERT_EQ(b.bs.SetAsiInputReadPosition(pos + 100 * 64, 0), 1);
  ASSERT_EQ(b.bs.CommitAsiInput(0), 1);
  EXPECT_EQ(b.bs.IsAsiInputEmpty(0), 1);
  // The host does not read: the card stops one item short of the read position.
  qmcard::SetManualTime(0, 140000);
  b.bs.GetAsiInputFillLevel(&fill, 0);
  EXPECT_EQ(fill, 25919u);
  EXPECT_EQ(b.bs.IsAsiInputAlmostFull(0), 1);
  EXPECT_EQ(qmcard::ReadFpgaRegister(0, 516), pos + 100 * 64 - 64);
  EXPECT_GT(qmcard::GetAsiInput(0).dropped, 0u);
  // 204-byte packets once the packet length setting says so.
  ASSERT_EQ(b.bs.SetAsiInputReadPosition(qmcard::ReadFpgaRegister(0, 516), 0), 1);
  ASSERT_EQ(b.bs.CommitAsiInput(0), 1);
  // Named for output, this option also sets the packet length of the input, through register 512
  // bit 5.
  ASSERT_EQ(b.bs.SetAsiOutputOption(1, 0), 1);
  // Taken before the clock moves, this is where the next item will land.
  const DWORD at = qmcard::ReadFpgaRegister(0, 516);
  qmcard::SetManualTime(0, 140010);
  b.bs.GetAsiInputFillLevel(&fill, 0);
  // 10 * 188 / 204 is 9.2, and a part item does not count.
  EXPECT_EQ(fill, 9u);  // 10 ticks of the 188-byte rate at 204 bytes
  std::vector<uint8_t> item(256);
  ASSERT_TRUE(b.Dma(item.data(), at * 4, 256, 1));
  // After the dropped items the place in the ring no longer tells the source packet, so all four
  // number bytes are read from the item, high byte first.
  const uint32_t n = (static_cast<uint32_t>(item[0]) << 24) | (static_cast<uint32_t>(item[1]) << 16) |
                     (static_cast<uint32_t>(item[2]) << 8) | item[3];
  EXPECT_EQ(item[4 + 203], packets[(n % 16) * 204 + 203]);
  EXPECT_EQ(b.bs.DisableAsiInput(0), 1);
}

}  // namespace
