// The ASI input and output channels on the simulated card: items move between
// the card's windows and host memory in at most two DMA blocks split at the
// window end, the positions follow only the items that moved, and a lock or a
// position that cannot be trusted moves nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/ts/AsiTsChannels.h"
#include "sdk/ts/LockedRingBuffer.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

// Initialised at namespace scope, so the call runs during static initialisation, before main
// starts a test that opens a card.
const int g_namespace = qmtest::UsePrivateSimCards("asichannels");

constexpr int kCard = 0;
// Window limits are word addresses of 4 bytes each. An item takes 256 bytes, so positions move by
// 64 per item, and the card memory calls below multiply an address by 4 to get bytes. The end is
// exclusive.
constexpr DWORD kInStart = asits::kInputWindowStart, kInEnd = asits::kInputWindowEnd;
constexpr DWORD kOutStart = asits::kOutputWindowStart, kOutEnd = asits::kOutputWindowEnd;

// The card's bridge with a DMA lock that can be made to fail, counting calls.
class CountingBridge : public CPciBridge {
 public:
  explicit CountingBridge(CPciBridge* real) : real_(real) {}
  int LockDmaChannel(int channel) override {
    ++locks;
    // A refused lock never reaches the real bridge, so the channel stays free for others while the
    // attempt is still counted.
    return failLock ? 0 : real_->LockDmaChannel(channel);
  }
  int UnlockDmaChannel(int channel) override {
    ++unlocks;
    // The real release comes first, so with failUnlock set the caller sees a failure but the
    // channel can be locked again.
    const int result = real_->UnlockDmaChannel(channel);
    return failUnlock ? 0 : result;
  }
  int DmaTransfer(int channel, void* host, DWORD address, DWORD bytes, int direction) override {
    ++transfers;
    return real_->DmaTransfer(channel, host, address, bytes, direction);
  }
  int WaitDmaInterrupt(int channel) override {
    // The real wait runs even when its result is replaced. The counter drops on every call, so
    // failWaits = 1 fails the next wait only and later ones return the real result.
    const int result = real_->WaitDmaInterrupt(channel);
    return failWaits-- > 0 ? 0 : result;
  }
  bool failLock = false;
  bool failUnlock = false;  // the release reports a failure (it still happened)
  int failWaits = 0;  // completions reported as failed
  int locks = 0, unlocks = 0, transfers = 0;

 private:
  // Not owned; the bridge behind it must outlive this object.
  CPciBridge* real_;
};

// One board with both channels attached and a log file of its own. The member order matters:
// bridge, input and output hold pointers into board, so board is built first and destroyed last.
struct Bench {
  explicit Bench(const char* tag) : board(boardtest::Prefix(tag)), input(&board.bs), output(&board.bs) {
    // Both channels now do their DMA through the counting bridge, while board.bridge remains
    // reachable directly for checks that should not be counted.
    input.m_pBridge = &bridge;
    output.m_pBridge = &bridge;
    // The process id keeps test processes running at the same time from sharing a log.
    logName = "asichannels_" + std::to_string(getpid()) + "_" + tag;
    g_LogFile.SetFileName(CString(logName.c_str()));
  }
  // The name is taken from the global log object, so a Bench has to be gone before the next one
  // sets its own name. The loops below construct theirs inside the body for that reason.
  ~Bench() { unlink(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()).c_str()); }
  // Reads the file again on each call, so lines written since the last call are seen. A file that
  // cannot be opened gives an empty string.
  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  DWORD InputPosition() {
    DWORD p = 0;
    board.bs.GetAsiInputReadPosition(&p, 0);
    return p;
  }
  DWORD OutputPosition() {
    DWORD p = 0;
    board.bs.GetAsiOutputWritePosition(&p, 0);
    return p;
  }

  SimBoard board;
  CountingBridge bridge{&board.bridge};
  CAsiTsInput input;
  CAsiTsOutput output;
  std::string logName;
};

// DMA transfers of the request log inside [start, end) word addresses: (word address, items).
std::vector<std::pair<DWORD, DWORD>> Transfers(DWORD start, DWORD end) {
  std::vector<std::pair<DWORD, DWORD>> out;
  // Only requests of whole 256-byte items count, which leaves out short accesses. A request of
  // 5,120 bytes at byte address (kInEnd - 1280) * 4 becomes the pair {kInEnd - 1280, 20}.
  for (const auto& e : qmcard::RequestLog())
    if (e.length >= 256 && e.length % 256 == 0 && e.address >= start * 4 && e.address < end * 4)
      out.emplace_back(e.address / 4, e.length / 256);
  return out;
}

// Numbered card items: pacing words A and B, then a 188-byte packet whose
// bytes 1-2 carry the number.
std::vector<uint8_t> Items(uint32_t first, uint32_t n, uint16_t a = 23, uint16_t b = 21) {
  // The 4 pacing bytes and the 188-byte packet fill 192 bytes; the last 64 bytes of each item stay
  // zero.
  std::vector<uint8_t> items(static_cast<size_t>(n) * 256, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* item = &items[static_cast<size_t>(i) * 256];
    // Pacing words are stored high byte first, so 23 becomes 00 17.
    item[0] = static_cast<uint8_t>(a >> 8);
    item[1] = static_cast<uint8_t>(a);
    item[2] = static_cast<uint8_t>(b >> 8);
    item[3] = static_cast<uint8_t>(b);
    item[4] = 0x47;
    item[5] = static_cast<uint8_t>((first + i) >> 8);
    item[6] = static_cast<uint8_t>(first + i);
    // The rest of the packet depends on both number and offset, so a shifted or swapped item shows
    // up in a memcmp. The first of Items(20, 80) has 27 at byte 7.
    for (int k = 7; k < 4 + 188; ++k) item[k] = static_cast<uint8_t>(first + i + k);
  }
  return items;
}

class AsiChannelTest : public boardtest::SimBoardTest {};

TEST_F(AsiChannelTest, InputItemsReachTheHostRingInOrderAsTheReadPositionAndCommitsAdvance) {
  Bench b("In");
  ASSERT_TRUE(b.board.opened);
  std::vector<uint8_t> packets(16 * 188);
  // Packet j starts at 5 * j, so the 16 packets all differ and one delivered out of order is
  // noticed.
  for (size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<uint8_t>(i / 188 * 5 + i % 188);
  // 150,400,000 bits a second over the 1,504 bits of a packet is 100,000 packets a second.
  ASSERT_TRUE(qmcard::SetAsiInputSource(kCard, packets, 188, 8 * 188 * 100000));  // one item per tick
  ASSERT_EQ(b.input.SetWindow(kInStart, kInEnd, 0), 1);
  ASSERT_EQ(b.input.EnableInput(0), 1);
  CLockedRingBuffer ring;
  // 512 items of 256 bytes. The four rounds bring 246 in total, so the ring's write side does not
  // reach its end.
  ring.SetSize(512, 256);
  ASSERT_EQ(ring.Allocate(), 1);
  uint32_t received = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Moves the card's clock on by hand, 60 to 63 ticks, so the number of waiting items is exact.
    qmcard::SetManualTime(kCard, qmcard::CardTime(kCard) + 60 + round);
    DWORD fill = 0;
    ASSERT_EQ(b.input.GetFillCount(&fill, 0), 1);
    EXPECT_EQ(fill, 60u + round);
    DWORD free = 0, beforeWrap = 0;
    ring.GetFreeCount(&free, &beforeWrap);
    // One read fills one flat stretch of memory, so the count is limited to what fits before the
    // ring's end.
    const DWORD n = fill < beforeWrap ? fill : beforeWrap;
    BYTE* at = nullptr;
    ring.GetWritePointer(&at);
    const DWORD before = b.InputPosition();
    ASSERT_EQ(b.input.ReadPackets(at, n, 0), 1);
    // Committing comes after the read succeeded; only then may the items be counted as filled.
    ASSERT_EQ(ring.AdvanceWrite(n), 1);
    // 60 items in the first round move the position by 3,840 words.
    EXPECT_EQ(b.InputPosition(), before + 64 * n);
    EXPECT_EQ(qmcard::ReadFpgaRegister(kCard, 608), before + 64 * n) << "the card was told";
    ASSERT_EQ(b.input.GetFillCount(&fill, 0), 1);
    EXPECT_EQ(fill, 60u + round - n) << "committed";
    DWORD filled = 0;
    ring.GetFillCount(&filled, nullptr);
    std::vector<uint8_t> out(filled * 188);
    // Takes 188 bytes from offset 4 of each item, which drops the pacing words. Success is 0 here,
    // unlike the channel calls, which return 1.
    ASSERT_EQ(ring.ReadPackets(out.data(), filled * 188, 188, 4), 0);
    for (DWORD i = 0; i < filled; ++i, ++received) {
      // The source repeats its 16 packets, so item 17 must equal packet 1.
      ASSERT_EQ(0, memcmp(&out[i * 188], &packets[(received % 16) * 188], 188)) << "item " << received;
    }
  }
  EXPECT_EQ(received, 60u + 61 + 62 + 63);
  EXPECT_EQ(b.bridge.locks, 4);
  EXPECT_EQ(b.bridge.unlocks, 4);
}

TEST_F(AsiChannelTest, AReadPassingTheWindowEndMovesTheItemsUpToTheEndThenFromTheStart) {
  Bench b("InWrap");
  ASSERT_TRUE(b.board.opened);
  // The numbering runs on across the wrap: 0 to 19 sit at the end of the window and 20 to 99 at
  // its start.
  const std::vector<uint8_t> tail = Items(0, 20), head = Items(20, 80);
  ASSERT_TRUE(qmcard::WriteCardMemory(kCard, (kInEnd - 20 * 64) * 4, tail.data(), tail.size()));
  ASSERT_TRUE(qmcard::WriteCardMemory(kCard, kInStart * 4, head.data(), head.size()));
  ASSERT_EQ(b.board.bs.SetAsiInputReadPosition(kInEnd - 20 * 64, 0), 1);
  // Cleared right before the read, so the blocks compared below are the read's own.
  qmcard::ClearRequestLog();
  std::vector<uint8_t> got(100 * 256);
  ASSERT_EQ(b.input.ReadPackets(got.data(), 100, 0), 1);
  EXPECT_EQ(Transfers(kInStart, kInEnd),
            (std::vector<std::pair<DWORD, DWORD>>{{kInEnd - 20 * 64, 20}, {kInStart, 80}}));
  EXPECT_EQ(0, memcmp(got.data(), tail.data(), tail.size()));
  EXPECT_EQ(0, memcmp(got.data() + tail.size(), head.data(), head.size()));
  EXPECT_EQ(b.InputPosition(), kInStart + 80 * 64);
  // Exactly up to the end: one block, the position back at the start.
  ASSERT_EQ(b.board.bs.SetAsiInputReadPosition(kInEnd - 20 * 64, 0), 1);
  qmcard::ClearRequestLog();
  ASSERT_EQ(b.input.ReadPackets(got.data(), 20, 0), 1);
  EXPECT_EQ(Transfers(kInStart, kInEnd), (std::vector<std::pair<DWORD, DWORD>>{{kInEnd - 20 * 64, 20}}));
  // The end address is not an item, so a read that stops exactly there must store the start
  // instead.
  EXPECT_EQ(b.InputPosition(), kInStart);
}

TEST_F(AsiChannelTest, OutputItemsReachTheCardSinkInOrderWithTheirPacingWords) {
  Bench b("Out");
  ASSERT_TRUE(b.board.opened);
  ASSERT_EQ(b.output.SetWindow(kOutStart, kOutEnd, 0), 1);
  ASSERT_EQ(b.output.SetPacketGap(23, 0, 0), 1);
  uint32_t sent = 0;
  for (uint32_t round = 0; round < 3; ++round) {
    // Rounds of 7, 10 and 13 items make 30 in all, with round limits at 7 and 17; the sink check
    // below uses these limits.
    const uint32_t n = 7 + 3 * round;
    DWORD free = 0;
    ASSERT_EQ(b.output.GetFreeCount(&free, 0), 1);
    // The window holds 0x195000 / 64 = 25,920 items, and an empty one offers one fewer. The figure
    // is the same each round because the previous round was sent out completely.
    EXPECT_EQ(free, 25919u);
    // Word A changes with the round (23, 24, 25), which proves that each item keeps its own
    // pacing.
    const std::vector<uint8_t> items = Items(sent, n, static_cast<uint16_t>(23 + round), 21);
    ASSERT_EQ(b.output.WritePackets(items.data(), n, 0), 1);
    EXPECT_EQ(b.OutputPosition(), kOutStart + 64 * (sent + n));
    EXPECT_EQ(b.output.IsEmpty(0), 0);
    // Enough ticks for the card to send all n items, 120 for the first 7; until then the window is
    // not empty.
    qmcard::SetManualTime(kCard, qmcard::CardTime(kCard) + n * 17 + 1);
    EXPECT_EQ(b.output.IsEmpty(0), 1);
    sent += n;
  }
  const auto sink = qmcard::AsiOutputSink(kCard);
  ASSERT_EQ(sink.size(), sent);
  for (uint32_t i = 0; i < sent; ++i) {
    SCOPED_TRACE(i);
    const uint32_t round = i < 7 ? 0 : i < 17 ? 1 : 2;
    EXPECT_EQ(sink[i].pacingA, 23 + round);
    EXPECT_EQ(sink[i].pacingB, 21);
    ASSERT_EQ(sink[i].packet.size(), 188u);
    EXPECT_EQ((sink[i].packet[1] << 8) | sink[i].packet[2], static_cast<int>(i)) << "in order";
    EXPECT_EQ(sink[i].wordAddress, kOutStart + 64 * i);
  }
  EXPECT_EQ(qmcard::ReadFpgaRegister(kCard, 360) & 0xFFFF, 23u) << "the packet gap";
}

TEST_F(AsiChannelTest, AWritePassingTheWindowEndSplitsThereAndWraps) {
  Bench b("OutWrap");
  ASSERT_TRUE(b.board.opened);
  // Three items fit before the end, so five must split into 3 and 2.
  b.board.bs.m_nAsiOutputWritePosition = kOutEnd - 3 * 64;
  const std::vector<uint8_t> items = Items(0, 5);
  qmcard::ClearRequestLog();
  ASSERT_EQ(b.output.WritePackets(items.data(), 5, 0), 1);
  EXPECT_EQ(Transfers(kOutStart, kOutEnd),
            (std::vector<std::pair<DWORD, DWORD>>{{kOutEnd - 3 * 64, 3}, {kOutStart, 2}}));
  std::vector<uint8_t> card(5 * 256);
  // Read back in the order written, the tail first and then the start, so that one comparison
  // covers both blocks.
  ASSERT_TRUE(qmcard::ReadCardMemory(kCard, (kOutEnd - 3 * 64) * 4, card.data(), 3 * 256));
  ASSERT_TRUE(qmcard::ReadCardMemory(kCard, kOutStart * 4, card.data() + 3 * 256, 2 * 256));
  EXPECT_TRUE(card == items);
  EXPECT_EQ(b.OutputPosition(), kOutStart + 2 * 64);
}

// A failed block: its log line, result 0, the position over the items that
// arrived only, the DMA channel released.
TEST_F(AsiChannelTest, AFailedOutputBlockLogsAndAdvancesOnlyOverTheItemsTransferred) {
  struct Case {
    const char* what;
    // With kNone the card itself works and the failure comes from the bridge's failWaits instead.
    qmcard::DmaFault fault;
    bool secondBlock;  // the fault hits the block from the window start
    const char* line;
    // A failed first block leaves the position alone. After a failed second block it is kOutStart,
    // because the three items of the first block reached the window end and wrapped.
    DWORD position;
  } cases[] = {
      {"first transfer", qmcard::DmaFault::kError, false, "Asi Dma fial!!! 1", kOutEnd - 3 * 64},
      {"second transfer", qmcard::DmaFault::kError, true, "Asi Dma fial!!! 2", kOutStart},
      {"first completion", qmcard::DmaFault::kNone, false, "Asi Dma WaitInterrupt fial!!! 1", kOutEnd - 3 * 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.secondBlock ? "OutFail2" : "OutFail1");
    ASSERT_TRUE(b.board.opened);
    b.board.bs.m_nAsiOutputWritePosition = kOutEnd - 3 * 64;
    // The fault covers the first 256 bytes of the chosen block, in byte addresses, so the other
    // block is not touched.
    const uint32_t at = c.secondBlock ? kOutStart * 4 : (kOutEnd - 3 * 64) * 4;
    qmcard::SetDmaFault(kCard, c.fault, 1, 0, at, at + 256);
    if (c.fault == qmcard::DmaFault::kNone) b.bridge.failWaits = 1;
    const std::vector<uint8_t> items = Items(0, 5);
    EXPECT_EQ(b.output.WritePackets(items.data(), 5, 0), 0);
    EXPECT_TRUE(b.Logged(c.line)) << b.Log();
    EXPECT_EQ(b.OutputPosition(), c.position);
    EXPECT_EQ(b.bridge.transfers, c.secondBlock ? 2 : 1) << "no block after a failed one";
    // The channel must be given back on the failure paths too, or it would stay locked.
    EXPECT_EQ(b.bridge.unlocks, 1);
    qmcard::SetDmaFault(kCard, qmcard::DmaFault::kNone);
  }
}

TEST_F(AsiChannelTest, AFailedInputBlockLeavesTheReadPositionAndReportsIt) {
  Bench b("InFail");
  ASSERT_TRUE(b.board.opened);
  // Two of the four items fit before the end, so the fault at the window start hits the second
  // block.
  ASSERT_EQ(b.board.bs.SetAsiInputReadPosition(kInEnd - 2 * 64, 0), 1);
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kError, 1, 0, kInStart * 4, kInStart * 4 + 256);
  std::vector<uint8_t> got(4 * 256);
  // Starts at a value no result can have, so a count that was not written would show.
  DWORD arrived = 99;
  // The result is 0 although two items arrived and were committed. A caller has to use the count,
  // since a new read continues after them.
  EXPECT_EQ(b.input.ReadPackets(got.data(), 4, 0, &arrived), 0);
  EXPECT_EQ(arrived, 2u) << "the items of the first block";
  EXPECT_EQ(b.InputPosition(), kInStart) << "the first block arrived";
  EXPECT_EQ(b.bridge.unlocks, 1);
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kNone);
}

// The result is the transfer's: a release that reports a failure after every
// block arrived does not turn the read into a failure, and a failed first
// block reports no item.
TEST_F(AsiChannelTest, AnInputReadReportsTheTransfersResultAndTheItemsThatArrived) {
  Bench b("InResult");
  ASSERT_TRUE(b.board.opened);
  const std::vector<uint8_t> items = Items(0, 8);
  ASSERT_TRUE(qmcard::WriteCardMemory(kCard, kInStart * 4, items.data(), items.size()));
  ASSERT_EQ(b.board.bs.SetAsiInputReadPosition(kInStart, 0), 1);
  std::vector<uint8_t> got(8 * 256);
  DWORD arrived = 99;
  b.bridge.failUnlock = true;
  EXPECT_EQ(b.input.ReadPackets(got.data(), 4, 0, &arrived), 1);
  EXPECT_EQ(arrived, 4u);
  EXPECT_EQ(0, memcmp(got.data(), items.data(), 4 * 256));
  EXPECT_TRUE(b.Logged("was not released")) << b.Log();
  b.bridge.failUnlock = false;
  // The range spans the whole window, so the very first block fails.
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kError, 1, 0, kInStart * 4, kInEnd * 4);
  EXPECT_EQ(b.input.ReadPackets(got.data(), 4, 0, &arrived), 0);
  EXPECT_EQ(arrived, 0u);
  // Still the 4 items of the read before, 256 words; the failed read adds nothing.
  EXPECT_EQ(b.InputPosition(), kInStart + 4 * 64) << "nothing moved";
  qmcard::SetDmaFault(kCard, qmcard::DmaFault::kNone);
  EXPECT_EQ(b.input.ReadPackets(got.data(), 4, 0, &arrived), 1);
  EXPECT_EQ(arrived, 4u);
  EXPECT_EQ(0, memcmp(got.data(), items.data() + 4 * 256, 4 * 256)) << "the same items again";
}

TEST_F(AsiChannelTest, AnOutputLockThatFailsMovesNothingAndReleasesNothing) {
  Bench b("OutLock");
  ASSERT_TRUE(b.board.opened);
  b.bridge.failLock = true;
  const std::vector<uint8_t> items = Items(0, 4);
  qmcard::ClearRequestLog();
  EXPECT_EQ(b.output.WritePackets(items.data(), 4, 0), 0);
  EXPECT_TRUE(b.Logged("Asi lock Dma fial!!!"));
  EXPECT_EQ(b.bridge.locks, 1);
  EXPECT_EQ(b.bridge.transfers, 0);
  // Unlocking without holding the lock could free a channel that someone else has taken.
  EXPECT_EQ(b.bridge.unlocks, 0);
  EXPECT_EQ(b.OutputPosition(), kOutStart);
  EXPECT_TRUE(Transfers(kOutStart, kOutEnd).empty());
  EXPECT_TRUE(qmcard::AsiOutputSink(kCard).empty());
  // Another user can take the channel: this one holds nothing.
  EXPECT_EQ(b.board.bridge.LockDmaChannel(0), 1);
  EXPECT_EQ(b.board.bridge.UnlockDmaChannel(0), 1);
}

// A position from the card that is no item of the window, or more items than
// the window holds, fails before the DMA channel is taken.
TEST_F(AsiChannelTest, APositionOutsideTheWindowOrBetweenItemsMovesNothing) {
  struct Case {
    const char* what;
    // Unsigned, hence the separate flag for positions before the start. 0x195000 words are the
    // full 25,920 items, so that offset is the end itself; 1 and 32 are not multiples of 64. The
    // last case has a valid position but asks for one item too many.
    DWORD offset;  // from the window start, in words
    bool beforeStart;
    DWORD items;
  } cases[] = {
      {"one item before the start", 64, true, 1},
      {"at the window end", 0x195000, false, 1},
      {"far past the end", 0x400000, false, 1},
      {"inside an item", 1, false, 1},
      {"half an item", 32, false, 2},
      {"more items than the window", 0, false, 25921},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b("BadPos");
    ASSERT_TRUE(b.board.opened);
    std::vector<uint8_t> buffer(static_cast<size_t>(c.items) * 256, 0x5A);
    const DWORD in = c.beforeStart ? kInStart - c.offset : kInStart + c.offset;
    const DWORD out = c.beforeStart ? kOutStart - c.offset : kOutStart + c.offset;
    // Set directly in the board's fields, so the channels meet a bad position when they look it
    // up.
    b.board.bs.m_nAsiInputReadPosition = in;
    b.board.bs.m_nAsiOutputWritePosition = out;
    EXPECT_EQ(b.input.ReadPackets(buffer.data(), c.items, 0), 0);
    EXPECT_EQ(b.output.WritePackets(buffer.data(), c.items, 0), 0);
    EXPECT_EQ(b.bridge.locks, 0);
    EXPECT_EQ(b.bridge.transfers, 0);
    EXPECT_EQ(b.InputPosition(), in);
    EXPECT_EQ(b.OutputPosition(), out);
    // The fill value survives, so the refused read wrote nothing at the start of the host buffer.
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_TRUE(b.Logged("outside the window"));
  }
}

TEST_F(AsiChannelTest, NothingToMoveSucceedsAndStatusesFollowTheLevels) {
  Bench b("Status");
  ASSERT_TRUE(b.board.opened);
  // With zero items a null buffer is accepted, and the DMA channel is not taken.
  EXPECT_EQ(b.input.ReadPackets(nullptr, 0, 0), 1);
  EXPECT_EQ(b.output.WritePackets(nullptr, 0, 0), 1);
  EXPECT_EQ(b.bridge.locks, 0);
  DWORD status = 9;
  EXPECT_EQ(b.output.GetStatus(&status, 0), 1);
  EXPECT_EQ(status, 1u) << "empty";
  EXPECT_EQ(b.input.GetStatus(&status, 0), 1);
  EXPECT_EQ(status, 1u) << "fewer than 3,240 items";
  LONGLONG now = 0;
  EXPECT_EQ(b.output.GetCardCounter(&now), 1);
  EXPECT_GT(now, 0);
}

}  // namespace
