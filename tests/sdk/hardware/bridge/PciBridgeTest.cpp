// The PCI bridge classes against the simulated card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Sinks.h"
#include "sdk/hardware/PciBridge.h"
#include "tests/sdk/hardware/bridge/SimTestEnv.h"

namespace {

// One namespace for the whole test program (children inherit it).
const int g_namespace = (simtest::UseOwnNamespace("bridge"), 0);

constexpr DWORD kFrameBytes = 829440;
// A byte address on the card, 8294400, which both the DMA calls and the direct card memory calls
// take unchanged.
constexpr DWORD kPlaybackSlot0 = 2073600u * 4u;

// Gives the tests one opening sequence and two views of the driver's request log. A test takes
// NextSequence before an action and afterwards looks only at entries from that number on, so
// requests made while opening do not disturb its counts.
class PciBridgeTest : public simtest::SimCardTest {
 protected:
  // Count, select and open card `index` as the initialising process does.
  void OpenAsCreator(CQm4400ruzplayPciBridge& bridge, int index = 0) {
    // The ASSERT macros return from this helper only, so after a failure here the calling test
    // still runs on.
    int count = 0;
    ASSERT_EQ(bridge.GetDeviceCount(&count), 1);
    ASSERT_GT(count, index);
    // The index counts the cards found by GetDeviceCount, so the count has to come first.
    ASSERT_EQ(bridge.SelectCard(index), 1);
    ASSERT_EQ(bridge.Open(), 1);
    ASSERT_EQ(bridge.ResetDevice(), 1);
    // The results are ignored because the channels need not be open yet. Closing first gives the
    // opens below a known starting state.
    bridge.CloseDmaChannel(0);
    bridge.CloseDmaChannel(1);
    ASSERT_EQ(bridge.OpenDmaChannel(0), 1);
    ASSERT_EQ(bridge.OpenDmaChannel(1), 1);
    ASSERT_EQ(bridge.EnableDmaInterrupt(0), 1);
    ASSERT_EQ(bridge.EnableDmaInterrupt(1), 1);
    // Registration gives WaitDmaInterrupt something to wait on, so both channels need it before
    // the first transfer.
    ASSERT_EQ(bridge.RegisterDmaInterrupt(0), 1);
    ASSERT_EQ(bridge.RegisterDmaInterrupt(1), 1);
  }
  uint64_t NextSequence() {
    // With 41 as the last logged number this gives 42, the first number a later request can have.
    // If nothing is sent in between, a second call returns the same value, which some tests use to
    // prove that the driver was not reached.
    auto log = qmcard::RequestLog();
    return log.empty() ? 0 : log.back().sequence + 1;
  }
  // (request, v0, v1) of the requests logged since `sequence`, skipping the
  // notification bookkeeping.
  std::vector<std::vector<uint64_t>> DmaRequestsSince(uint64_t sequence) {
    std::vector<std::vector<uint64_t>> out;
    for (const auto& e : qmcard::RequestLog()) {
      // Requests 44 and 45 would otherwise appear between the transfer, status and control
      // requests whose exact order is compared.
      if (e.sequence < sequence || e.request == 44 || e.request == 45) continue;
      // The second value is kept for request 51 only, where it is the control code. Elsewhere it
      // becomes 0, so {51, 1, 2} is control 2 on channel 1 and {52, 1, 0} is a status request on
      // channel 1.
      out.push_back({e.request, e.value[0], e.request == 51 ? e.value[1] : 0});
    }
    return out;
  }
};

TEST_F(PciBridgeTest, BaseClassDefaults) {
  // The base class can be created by itself. Its count fails with 0, while the other calls made
  // here answer 1 without a device, even for null pointers.
  CPciBridge base;
  int count = 7;
  EXPECT_EQ(base.GetDeviceCount(&count), 0);
  EXPECT_EQ(base.Open(), 1);
  EXPECT_EQ(base.DmaTransfer(0, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(base.GetHostChipsetClass(nullptr), 1);
  CQm4400ruzplayPciBridge bridge;
  EXPECT_EQ(bridge.m_nTypeCount, 1);
  EXPECT_EQ(bridge.m_dwVendorId[0], 0x4A51u);
  EXPECT_EQ(bridge.m_dwDeviceId[0], 0x5100u);
  EXPECT_EQ(bridge.m_dwBoardId[0], 0x5100u);
  // These are the values before any selection. SelectCard replaces them with the ids of the card
  // it finds, 0x5100 and 0x4A51.
  EXPECT_EQ(bridge.m_dwSelectedDeviceId, 0x8311u);
  EXPECT_EQ(bridge.m_dwSelectedVendorId, 0x10B5u);
  // Deleting through the base type runs the whole destructor chain.
  CPciBridge* p = new CQm4400ruzplayPciBridge();
  // Counted after construction, so the later comparison covers the delete alone: a bridge that was
  // never opened has no handles to give back.
  size_t handles = qmwin::OpenHandleCount();
  delete p;
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
}

TEST_F(PciBridgeTest, CountsTheSimulatedCards) {
  // The cases include both ends of the range. No cards at all is still a successful call that
  // reports 0, not a failure.
  struct Case {
    int cards;
    int expected;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {16, 16}};
  for (const Case& c : cases) {
    qmcard::SetCardCount(c.cards);
    // A new bridge for each case keeps the found count of the previous case out of the result.
    CQm4400ruzplayPciBridge bridge;
    int count = -1;
    EXPECT_EQ(bridge.GetDeviceCount(&count), 1);
    EXPECT_EQ(count, c.expected) << c.cards;
    EXPECT_EQ(bridge.m_nFoundCount[0], c.expected);
  }
}

TEST_F(PciBridgeTest, CardCountFollowsTheEnvironmentOfTheProcessThatCreatesTheCards) {
  EXPECT_EQ(simtest::RunChild("qm_bridge_child", {"count"}), 1);  // default: one card
  // Each pass starts with one existing card and must leave one behind, since the first check in
  // the loop expects 1.
  for (const char* n : {"3", "0"}) {
    // The cards exist: a process that asks for another count keeps theirs.
    setenv("QM_SIMCARD_COUNT", n, 1);
    EXPECT_EQ(simtest::RunChild("qm_bridge_child", {"count"}), 1);
    // Removed, they are created anew with the count the next process brings,
    // and every process sees that count.
    qmcard::RemoveAll();
    EXPECT_EQ(simtest::RunChild("qm_bridge_child", {"count"}), std::atoi(n));
    // Removed before this process counts, so the number below can come only from the cards the
    // child created.
    unsetenv("QM_SIMCARD_COUNT");
    CQm4400ruzplayPciBridge bridge;
    int count = -1;
    bridge.GetDeviceCount(&count);
    EXPECT_EQ(count, std::atoi(n));
    // The cards are removed and attached again without the variable, which brings back the default
    // of one card for the next pass.
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());  // one card again
  }
}

TEST_F(PciBridgeTest, EmptySlotsAreNotCounted) {
  qmcard::SetCardCount(3);
  // The record is read, changed in one field and written back, so the card keeps its other
  // properties.
  qmcard::CardRecord r = qmcard::GetCard(1);
  r.hardwarePresent = false;
  qmcard::SetCard(1, r);
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  bridge.GetDeviceCount(&count);
  EXPECT_EQ(count, 2);
  // Index 1 means the second card present, not slot 1. With slots 0 and 2 filled, it must lead to
  // slot 2, which the bus number below confirms.
  ASSERT_EQ(bridge.SelectCard(1), 1);
  int bus = -1;
  bridge.GetSelectedLocation(&bus, nullptr, nullptr);
  EXPECT_EQ(bus, qmcard::GetCard(2).bus);
}

TEST_F(PciBridgeTest, CountProbesAllSixteenIndices) {
  qmcard::SetCardCount(1);
  uint64_t before = NextSequence();
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  bridge.GetDeviceCount(&count);
  int finds = 0;
  // Request 7 is the device search. One card still costs 16 of them: the search does not stop at
  // the first miss, which is what lets cards behind an empty slot be found.
  for (const auto& e : qmcard::RequestLog()) finds += (e.sequence >= before && e.request == 7) ? 1 : 0;
  EXPECT_EQ(finds, 16);
}

TEST_F(PciBridgeTest, DevicesServedOnlyByPlxDmaAreNotCounted) {
  qmcard::SetCardCount(2);
  qmcard::SetDriverRowPresent(qmcard::kDriverRowPlxDma, true);
  qmcard::CardRecord r = qmcard::GetCard(1);
  // The card itself stays present and only the driver row that serves it changes, so the count
  // must drop from 2 to 1 for that reason alone.
  r.servingRow = qmcard::kDriverRowPlxDma;
  qmcard::SetCard(1, r);
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  bridge.GetDeviceCount(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bridge.SelectCard(0), 1);
  // A card left out of the count cannot be selected either.
  EXPECT_EQ(bridge.SelectCard(1), 0);
}

TEST_F(PciBridgeTest, SelectCard) {
  qmcard::SetCardCount(2);
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  bridge.GetDeviceCount(&count);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(bridge.SelectCard(1), 1);
  EXPECT_EQ(bridge.m_nSelectedType, 0);
  // Index 1 is the second of the two cards, so a selection that always took the first would fail
  // here and at the bus check.
  EXPECT_EQ(bridge.m_nSelectedIndex, 1);
  EXPECT_EQ(bridge.m_dwSelectedBoardId, 0x5100u);
  EXPECT_EQ(bridge.m_dwSelectedVendorId, 0x4A51u);
  EXPECT_EQ(bridge.m_dwSelectedDeviceId, 0x5100u);
  int bus = -1;
  ASSERT_EQ(bridge.GetSelectedLocation(&bus, nullptr, nullptr), 1);
  EXPECT_EQ(bus, qmcard::GetCard(1).bus);
  EXPECT_EQ(bridge.SelectCard(2), 0);
  uint64_t before = NextSequence();
  // Sixteen is just past the last index, 15. It must be refused before the driver is asked, so the
  // log may not grow.
  EXPECT_EQ(bridge.SelectCard(16), 0);
  EXPECT_EQ(NextSequence(), before);  // no search
}

TEST_F(PciBridgeTest, OpenFailsOnWrongDriverVersionOrSecondOpen) {
  CQm4400ruzplayPciBridge bridge;
  int count = 0;
  bridge.GetDeviceCount(&count);
  ASSERT_EQ(bridge.SelectCard(0), 1);
  // One below the accepted 0x060301, so even the smallest difference in this direction must make
  // Open fail.
  qmcard::SetDriverVersion(0x060300);
  EXPECT_EQ(bridge.Open(), 0);
  // A failed open must leave no mutex behind, or the later successful open could not be told from
  // leftovers.
  EXPECT_EQ(bridge.m_hDmaMutex[0], nullptr);
  qmcard::SetDriverVersion(qmcard::kDefaultDriverVersion);
  // The earlier selection survives the failed open, so SelectCard is not needed again.
  ASSERT_EQ(bridge.Open(), 1);
  DWORD version = 0;
  EXPECT_EQ(bridge.GetDriverVersion(&version), 1);
  EXPECT_EQ(version, 0x060301u);
  EXPECT_NE(bridge.m_hDmaMutex[0], nullptr);
  EXPECT_EQ(bridge.Open(), 0);  // already open
  EXPECT_EQ(bridge.Close(), 1);
  EXPECT_EQ(bridge.m_hDmaMutex[0], nullptr);
}

TEST_F(PciBridgeTest, DmaMutexNames) {
  CQm4400ruzplayPciBridge bridge;
  // The numbers in the names are the ids in decimal: 0x4A51 is 19025 and 0x5100 is 20736. Every
  // process that uses the card must build the same name, or the lock would not exclude the others.
  OpenAsCreator(bridge);
  // The mutexes exist under their names while the bridge is open.
  HANDLE m0 = OpenMutex(MUTEX_ALL_ACCESS, FALSE, "NorvanePciBridgeDma0Mutex_19025_20736_0");
  // OpenMutex does not create anything, so a handle proves that the bridge made the mutex.
  HANDLE m1 = OpenMutex(MUTEX_ALL_ACCESS, FALSE, "NorvanePciBridgeDma1Mutex_19025_20736_0");
  EXPECT_NE(m0, nullptr);
  EXPECT_NE(m1, nullptr);
  // A named mutex lives until its last handle is closed, so these extra handles must not outlast
  // the check.
  if (m0) CloseHandle(m0);
  if (m1) CloseHandle(m1);
  bridge.Close();
}

TEST_F(PciBridgeTest, InterruptAndChannelBookkeeping) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  EXPECT_EQ(qmcard::InterruptMask(0), 0x31u);  // PCI + DMA 0 + DMA 1
  EXPECT_TRUE(qmcard::IsDmaChannelOpen(0, 0));
  EXPECT_TRUE(qmcard::IsDmaChannelOpen(0, 1));
  // The one reset is the ResetDevice call in OpenAsCreator. Closing the channels there added none.
  EXPECT_EQ(qmcard::ResetCount(0), 1);
  EXPECT_EQ(bridge.EnableLocalInterrupt(3), 0);
  // Channels are 0 and 1, so 2 is the first invalid one.
  EXPECT_EQ(bridge.EnableDmaInterrupt(2), 0);
  EXPECT_EQ(bridge.DisableDmaInterrupt(0), 1);
  EXPECT_EQ(bridge.DisableDmaInterrupt(1), 1);
  // From 0x31, switching off both DMA interrupts clears the PCI bit as well, not just the two
  // channel bits.
  EXPECT_EQ(qmcard::InterruptMask(0), 0x0u);
  EXPECT_EQ(bridge.CloseDmaChannel(0), 1);
  EXPECT_FALSE(qmcard::IsDmaChannelOpen(0, 0));
  bridge.Close();
}

TEST_F(PciBridgeTest, CloseDmaChannelRecoversBusyByOneReset) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  // Opening has already reset the card once, so the test compares with this value and not with 0.
  int resets = qmcard::ResetCount(0);
  // One close answers busy. CloseDmaChannel then resets the device and tries again, and the second
  // try succeeds.
  qmcard::SetDmaCloseBusy(0, 1);
  EXPECT_EQ(bridge.CloseDmaChannel(0), 1);
  EXPECT_EQ(qmcard::ResetCount(0), resets + 1);
  // Two busy answers use up both the first try and the retry. Channel 1 is closed this time
  // because channel 0 is closed already.
  qmcard::SetDmaCloseBusy(0, 2);
  EXPECT_EQ(bridge.CloseDmaChannel(1), 0);  // busy again after the reset
  bridge.Close();
}

TEST_F(PciBridgeTest, DmaFrameRoundTripsThroughCardMemory) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  // The target starts as zeros, so the final comparison can succeed only if the data came back
  // from the card.
  std::vector<uint8_t> out(kFrameBytes), in(kFrameBytes, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = simtest::PatternByte(i, 1);
  // The lock covers each transfer together with its wait. If it were released in between, another
  // process could start a transfer on the channel first.
  ASSERT_EQ(bridge.LockDmaChannel(0), 1);
  ASSERT_EQ(bridge.DmaTransfer(0, out.data(), kPlaybackSlot0, kFrameBytes, 0), 1);
  // The completion of the channel is signalled: the wait returns at once.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.WaitDmaInterrupt(0), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  ASSERT_EQ(bridge.DmaTransfer(0, in.data(), kPlaybackSlot0, kFrameBytes, 1), 1);
  EXPECT_EQ(bridge.WaitDmaInterrupt(0), 1);
  ASSERT_EQ(bridge.UnlockDmaChannel(0), 1);
  EXPECT_EQ(in, out);
  // The simulated card's memory holds the frame where it was written.
  std::vector<uint8_t> card(kFrameBytes);
  // Read directly, without DMA. A wrong address used in both directions would pass the round trip
  // but fail here.
  ASSERT_TRUE(qmcard::ReadCardMemory(0, kPlaybackSlot0, card.data(), card.size()));
  EXPECT_EQ(card, out);
  // The log shows channel, direction, address and length.
  const auto log = qmcard::RequestLog();
  int transfers = 0;
  for (const auto& e : log) {
    // Request 54 is the transfer. The first one logged is the write to the card, the second the
    // read back.
    if (e.request != 54) continue;
    EXPECT_EQ(e.address, kPlaybackSlot0);
    EXPECT_EQ(e.length, kFrameBytes);
    EXPECT_EQ(e.direction, transfers == 0 ? 0u : 1u);
    ++transfers;
  }
  EXPECT_EQ(transfers, 2);
  bridge.Close();
}

// Only direction 0 goes to the card: every other value reads the card into
// the host buffer, and the driver is sent direction 1.
TEST_F(PciBridgeTest, EveryNonZeroDirectionIsCardToHost) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  constexpr DWORD kAddress = 0x300000, kBytes = 4096;
  std::vector<uint8_t> card(kBytes), host(kBytes);
  for (size_t i = 0; i < card.size(); ++i) card[i] = simtest::PatternByte(i, 3);
  ASSERT_TRUE(qmcard::WriteCardMemory(0, kAddress, card.data(), card.size()));
  uint64_t before = NextSequence();
  // 0x100 has a zero low byte, so a direction cut down to one byte would wrongly count as 0. The
  // value -1 covers negative numbers.
  const int directions[] = {2, 0x100, -1};
  for (int direction : directions) {
    SCOPED_TRACE(direction);
    // Refilled each time, so data left by the previous direction cannot pass for a new transfer.
    std::fill(host.begin(), host.end(), 0xEE);
    ASSERT_EQ(bridge.DmaTransfer(0, host.data(), kAddress, kBytes, direction), 1);
    EXPECT_EQ(host, card);
  }
  std::vector<uint8_t> after(kBytes);
  ASSERT_TRUE(qmcard::ReadCardMemory(0, kAddress, after.data(), after.size()));
  EXPECT_EQ(after, card) << "the card's memory was written";
  int transfers = 0;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.sequence < before || e.request != 54) continue;
    EXPECT_EQ(e.direction, 1u);
    ++transfers;
  }
  EXPECT_EQ(transfers, 3);
  bridge.Close();
}

TEST_F(PciBridgeTest, StuckWordShowsInReadBack) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  // Offset 0x18 is 24 bytes into the buffer, which is 32-bit word 6. Word 5 is checked too, to
  // show that only the stuck word differs.
  qmcard::SetStuckWord(0, 0x100018, 0xDEADBEEF);
  std::vector<uint32_t> out(64, 0x12345678), in(64, 0);
  ASSERT_EQ(bridge.DmaTransfer(0, out.data(), 0x100000, 256, 0), 1);
  ASSERT_EQ(bridge.DmaTransfer(0, in.data(), 0x100000, 256, 1), 1);
  EXPECT_EQ(in[6], 0xDEADBEEFu);
  EXPECT_EQ(in[5], 0x12345678u);
  bridge.Close();
}

TEST_F(PciBridgeTest, DmaTimeOutRecoverySequence) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  std::vector<std::string> traces;
  qmwin::SetDebugOutputSink([&](const std::string& text) { traces.push_back(text); });
  // The fault applies to one transfer, so the last transfer in this test can succeed on the same
  // channel.
  qmcard::SetDmaFault(0, qmcard::DmaFault::kNeverComplete, 1);
  std::vector<uint8_t> buffer(4096, 1);
  uint64_t before = NextSequence();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.DmaTransfer(1, buffer.data(), 0x200000, 4096, 0), 0);
  // The transfer waits about a second before it gives up. The bound of 900 ms leaves room for
  // timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // The sink holds a reference to the local vector, so it must be removed before the vector goes
  // out of scope.
  qmwin::SetDebugOutputSink(nullptr);
  // transfer, then status + control 0, 0, 2, 3, then status.
  std::vector<std::vector<uint64_t>> expected = {{54, 1, 0}, {52, 1, 0}, {51, 1, 0}, {52, 1, 0}, {51, 1, 0},
                                                 {52, 1, 0}, {51, 1, 2}, {52, 1, 0}, {51, 1, 3}, {52, 1, 0}};
  EXPECT_EQ(DmaRequestsSince(before), expected);
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces[0], "\nPlxPciBridge - DmaTransfer - 1 - Failed - ApiWaitTimeout");
  // The abort freed the channel: the next transfer goes through.
  EXPECT_EQ(bridge.DmaTransfer(1, buffer.data(), 0x200000, 4096, 0), 1);
  bridge.Close();
}

TEST_F(PciBridgeTest, DmaBusyHandling) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  qmcard::SetDmaFault(0, qmcard::DmaFault::kBusy, 1);
  std::vector<uint8_t> buffer(256, 1);
  uint64_t before = NextSequence();
  EXPECT_EQ(bridge.DmaTransfer(0, buffer.data(), 0, 256, 1), 0);
  // Shorter than after a time-out: status, control 3 to abort, status. The controls 0, 0 and 2 are
  // not sent.
  std::vector<std::vector<uint64_t>> expected = {{54, 0, 0}, {52, 0, 0}, {51, 0, 3}, {52, 0, 0}};
  EXPECT_EQ(DmaRequestsSince(before), expected);
  // The status before the abort answered busy, the one after it success.
  std::vector<uint32_t> statuses;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.sequence >= before && e.request == 52) statuses.push_back(e.status);
  }
  EXPECT_EQ(statuses, (std::vector<uint32_t>{538, 512}));
  // The abort and the used-up fault leave the channel free for a normal transfer.
  EXPECT_EQ(bridge.DmaTransfer(0, buffer.data(), 0, 256, 1), 1);
  bridge.Close();
}

TEST_F(PciBridgeTest, DmaErrorAndLatencyFaults) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  std::vector<std::string> traces;
  qmwin::SetDebugOutputSink([&](const std::string& text) { traces.push_back(text); });
  std::vector<uint8_t> buffer(1024, 5);
  qmcard::SetDmaFault(0, qmcard::DmaFault::kError, 1);
  EXPECT_EQ(bridge.DmaTransfer(0, buffer.data(), 0, 1024, 0), 0);
  // A delay of 150 ms stays well inside the wait of about a second, so this transfer is slow but
  // succeeds.
  qmcard::SetDmaFault(0, qmcard::DmaFault::kLatency, 1, 150);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.DmaTransfer(0, buffer.data(), 0, 1024, 0), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
  EXPECT_EQ(bridge.WaitDmaInterrupt(0), 1);
  // Beyond the card's memory.
  EXPECT_EQ(bridge.DmaTransfer(0, buffer.data(), qmcard::kSdramBytes - 512, 1024, 0), 0);
  qmwin::SetDebugOutputSink(nullptr);
  // Only the faulty transfer and the one beyond memory write a trace. That last one starts 512
  // bytes before the end and is 1024 long, so half of it lies outside.
  ASSERT_EQ(traces.size(), 2u);
  // The code at the end is hexadecimal. The 1 is not the channel: this transfer ran on channel 0,
  // and the time-out on channel 1 prints the same text.
  EXPECT_EQ(traces[0], "\nPlxPciBridge - DmaTransfer - 1 - Failed - 201");
  EXPECT_EQ(traces[1], "\nPlxPciBridge - DmaTransfer - 1 - Failed - 20b");
  bridge.Close();
}

TEST_F(PciBridgeTest, WaitDmaInterruptIsBounded) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  std::vector<std::string> traces;
  qmwin::SetDebugOutputSink([&](const std::string& text) { traces.push_back(text); });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.WaitDmaInterrupt(0), 0);  // no completion pending
  auto waited = std::chrono::steady_clock::now() - t0;
  qmwin::SetDebugOutputSink(nullptr);
  // The lower bound shows that the call really waited, the upper one that it did not wait for
  // ever.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "\nPlxPciBridge - WaitDmaInterrupt - 1 - Failed");
  // An invalid channel is refused. The sink is already gone, so this call cannot affect the trace
  // count above.
  EXPECT_EQ(bridge.WaitDmaInterrupt(2), 0);
  bridge.Close();
}

TEST_F(PciBridgeTest, ClosingTheHandleDropsItsRegistrations) {
  auto registrationsOf = [](const std::vector<qmcard::RequestLogEntry>& log) {
    int n = 0;
    // Request 44 is a registration.
    for (const auto& e : log) n += e.request == 44 ? 1 : 0;
    return n;
  };
  {
    CQm4400ruzplayPciBridge first;
    OpenAsCreator(first);
    first.Close();  // the persistent DMA records of this handle are gone from the driver
  }
  CQm4400ruzplayPciBridge second;
  // The same registrations are made again on the new handle, and the completion below must reach
  // this bridge.
  OpenAsCreator(second);
  std::vector<uint8_t> buffer(256, 3);
  EXPECT_EQ(second.DmaTransfer(0, buffer.data(), 0, 256, 0), 1);
  EXPECT_EQ(second.WaitDmaInterrupt(0), 1);
  // Each OpenAsCreator registers two channels, so two bridges give at least four registrations.
  EXPECT_GE(registrationsOf(qmcard::RequestLog()), 4);
  second.Close();
}

TEST_F(PciBridgeTest, LockDmaChannelMapsOtherChannelsToOne) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  ASSERT_EQ(bridge.LockDmaChannel(5), 1);
  // Another thread cannot take channel 1 while channel "5" is held, but can take 0.
  DWORD r0 = 0, r1 = 0;
  // A separate thread is needed because a mutex can be taken again by the thread that already owns
  // it, so a wait from here would succeed.
  std::thread t([&] {
    r1 = WaitForSingleObject(bridge.m_hDmaMutex[1], 50);
    r0 = WaitForSingleObject(bridge.m_hDmaMutex[0], 5000);  // other test programs may hold it briefly
    if (r0 == WAIT_OBJECT_0) ReleaseMutex(bridge.m_hDmaMutex[0]);
  });
  t.join();
  EXPECT_EQ(r1, WAIT_TIMEOUT);
  EXPECT_EQ(r0, WAIT_OBJECT_0);
  // The number is mapped as in the lock call. It must be made on the thread that took the mutex,
  // as only the owner can release it.
  EXPECT_EQ(bridge.UnlockDmaChannel(5), 1);
  bridge.Close();
}

TEST_F(PciBridgeTest, MappedBarWritesReachTheDriver) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  void* window = nullptr;
  ASSERT_EQ(bridge.MapBar(2, &window), 1);
  ASSERT_NE(window, nullptr);
  const DWORD pins = 0x132C;
  uint64_t before = NextSequence();
  // The index counts 32-bit registers, so it is multiplied by 4 to get a byte offset: 0x132C
  // becomes 0x4CB0.
  EXPECT_EQ(bridge.WriteMappedBar(static_cast<uint8_t*>(window) + 4 * pins, 0), 1);
  std::vector<qmcard::RequestLogEntry> writes;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.sequence >= before && e.request == 63) writes.push_back(e);
  }
  ASSERT_EQ(writes.size(), 1u);
  // The log holds the byte offset within the window, not the host pointer, so dividing by 4 gives
  // the register index again.
  EXPECT_EQ(writes[0].address / 4, pins);
  EXPECT_EQ(writes[0].length, 0u);
  int x = 0;
  EXPECT_EQ(bridge.WriteMappedBar(&x, 7), 0);  // not a mapped window
  // The value is stored through the pointer even though the call returned 0. The result tells only
  // whether the address belonged to a mapped window.
  EXPECT_EQ(x, 7);
  EXPECT_EQ(bridge.UnmapBar(&window), 1);
  bridge.Close();
}

TEST_F(PciBridgeTest, HostChipsetClass) {
  // The low half of the word is the vendor and the high half the device. Listed devices have their
  // own class. Of the others, 0x1237 and 0x255F give 100, while 0x2561 and 0x29A1, each one past a
  // listed id, give 0. Another vendor and an all-ones word also give 0.
  struct Case {
    uint32_t word;
    int cls;
  } cases[] = {{0x25608086, 1000}, {0x1A308086, 1000}, {0x25708086, 2000}, {0x25808086, 3000},
               {0x27708086, 4000}, {0x29808086, 5000}, {0x29908086, 5000}, {0x29A08086, 5000},
               {0x12378086, 100},  {0x255F8086, 100},  {0x25618086, 0},    {0x29A18086, 0},
               {0x14501022, 0},    {0xFFFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(CPlxPciBridge::ChipsetClassOf(c.word), c.cls) << std::hex << c.word;
  // Neither selected nor opened: the host bridge can be read without either step.
  CQm4400ruzplayPciBridge bridge;
  int cls = -1;
  EXPECT_EQ(bridge.GetHostChipsetClass(&cls), 1);
  EXPECT_EQ(cls, 5000);  // default host bridge 0x29A08086
  qmcard::SetHostBridgeWord(0x14501022);
  EXPECT_EQ(bridge.GetHostChipsetClass(&cls), 1);
  EXPECT_EQ(cls, 0);
  qmcard::SetHostBridgeWord(0x27708086);
  EXPECT_EQ(bridge.GetHostChipsetClass(&cls), 1);
  EXPECT_EQ(cls, 4000);
  qmcard::SetCardCount(0);  // no device to send the read on: the read failed
  // The call still returns 1 when the read fails. The failure shows only in the class, which is
  // overwritten with 0 and does not keep the earlier 4000.
  EXPECT_EQ(bridge.GetHostChipsetClass(&cls), 1);
  EXPECT_EQ(cls, 0);
}

TEST_F(PciBridgeTest, UserPinsAndPlxRegisters) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  EXPECT_EQ(bridge.SetUserOutputPin(0, 1), 1);
  DWORD v = 0;
  ASSERT_EQ(bridge.ReadPlxRegister(0x6C, &v), 1);
  // Output pin 0 is bit 16 of register 0x6C. Other bits are masked out because their state does
  // not matter here.
  EXPECT_EQ(v & (1u << 16), 1u << 16);
  // A pin level is 0 or 1, and any other number given here is refused.
  EXPECT_EQ(bridge.SetUserOutputPin(0, 2), 0);
  EXPECT_EQ(bridge.SetPlxRegisterBit(0x18, 6, 1), 1);
  ASSERT_EQ(bridge.ReadPlxRegister(0x18, &v), 1);
  EXPECT_EQ(v, 0x40u);
  EXPECT_EQ(bridge.SetPlxRegisterBit(0x18, 6, 2), 0);
  // The arguments are value, shift and width. Four bits of 0xFF are 0xF, shifted by 8 they are
  // 0xF00, and with the 0x40 already set the register reads 0xF40. The surplus bits of the value
  // must not spill into bits 12 and up.
  EXPECT_EQ(bridge.WritePlxBitField(0x18, 0xFF, 8, 4), 1);
  ASSERT_EQ(bridge.ReadPlxRegister(0x18, &v), 1);
  EXPECT_EQ(v, 0xF40u);
  // Input pin 0 is read from bit 17 of the same register, so writing that bit stands for an
  // outside signal.
  ASSERT_EQ(bridge.WritePlxRegister(0x6C, 1u << 17), 1);
  int pin = 0;
  EXPECT_EQ(bridge.GetUserInputPin(0, &pin), 1);
  EXPECT_EQ(pin, 1);
  EXPECT_EQ(bridge.IsEepromPresent(), 1);
  EXPECT_EQ(bridge.WriteEeprom(0x10, 0xBEEF), 1);
  DWORD e = 0;
  EXPECT_EQ(bridge.ReadEeprom(0x10, &e), 1);
  EXPECT_EQ(e, 0xBEEFu);
  EXPECT_EQ(bridge.ReadEeprom(0x11, &e), 0);  // not a 16-bit offset
  // A refused read fills the result with ones, so the 0xBEEF from the read before does not remain.
  EXPECT_EQ(e, 0xFFFFFFFFu);
  DWORD word = 0;
  EXPECT_EQ(bridge.ReadBarSpace(3, 28, &word), 1);
  EXPECT_EQ(word, 0x5100u);
  EXPECT_EQ(bridge.ReadBarSpace(2, 28, &word), 0);
  bridge.Close();
}

TEST_F(PciBridgeTest, NoHardwareModeNeedsNoCard) {
  qmcard::SetCardCount(0);
  qmcard::SetDriverRowPresent(19, false);
  // Taken after the setup calls, so the comparison at the end covers everything the bridge does.
  uint64_t before = NextSequence();
  CQm4400ruzplayPciBridge bridge;
  // Must come before the count, which would otherwise search for a card and find none.
  bridge.SetNoHardware(1);
  int count = 0;
  EXPECT_EQ(bridge.GetDeviceCount(&count), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bridge.FindDevice(0, 0), 1);
  // One card is reported in this mode, so only index 0 exists.
  EXPECT_EQ(bridge.FindDevice(0, 1), 0);
  EXPECT_EQ(bridge.SelectCard(0), 1);
  EXPECT_EQ(bridge.Open(), 1);
  // Arguments are still checked in this mode: local interrupt 3 and, below, DMA channel 2 fail as
  // they do with a card.
  EXPECT_EQ(bridge.EnableLocalInterrupt(3), 0);
  EXPECT_EQ(bridge.EnableLocalInterrupt(1), 1);
  // The null buffer is accepted because no data is moved.
  EXPECT_EQ(bridge.DmaTransfer(0, nullptr, 0, 16, 0), 1);
  EXPECT_EQ(bridge.WaitDmaInterrupt(0), 1);
  EXPECT_EQ(bridge.WaitDmaInterrupt(2), 0);
  EXPECT_EQ(bridge.LockDmaChannel(0), 1);
  EXPECT_EQ(bridge.UnlockDmaChannel(0), 1);
  EXPECT_EQ(bridge.Close(), 1);
  EXPECT_EQ(NextSequence(), before);  // no request reached the driver
}

// ---- between processes ----

TEST_F(PciBridgeTest, SecondProcessSeesTheSameCardMemory) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  std::vector<uint8_t> out(kFrameBytes);
  // The seed 9 is also passed to the child, which works out the same pattern by itself to compare.
  for (size_t i = 0; i < out.size(); ++i) out[i] = simtest::PatternByte(i, 9);
  ASSERT_EQ(bridge.LockDmaChannel(0), 1);
  ASSERT_EQ(bridge.DmaTransfer(0, out.data(), kPlaybackSlot0, kFrameBytes, 0), 1);
  ASSERT_EQ(bridge.WaitDmaInterrupt(0), 1);
  // Released before the child starts, because the child locks the same channel and this process
  // waits for it to finish.
  ASSERT_EQ(bridge.UnlockDmaChannel(0), 1);
  // The child reads the frame back by DMA through its own bridge and checks it.
  EXPECT_EQ(simtest::RunChild("qm_bridge_child", {"dma-read", std::to_string(kPlaybackSlot0),
                                                  std::to_string(kFrameBytes), "9"}),
            0);
  // And the child's write is seen here.
  EXPECT_EQ(simtest::RunChild("qm_bridge_child", {"dma-write", "0x400000", "65536", "4"}), 0);
  std::vector<uint8_t> in(65536);
  // Read over channel 1 although the child wrote over channel 0, so both channels must reach the
  // same memory.
  ASSERT_EQ(bridge.DmaTransfer(1, in.data(), 0x400000, 65536, 1), 1);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(in[i], simtest::PatternByte(i, 4)) << i;
  bridge.Close();
}

TEST_F(PciBridgeTest, DmaChannelMutexExcludesOtherProcesses) {
  CQm4400ruzplayPciBridge bridge;
  OpenAsCreator(bridge);
  // The process id keeps test programs that run at the same time from using each other's files.
  std::string ready = "/tmp/qm_bridge_ready_" + std::to_string(getpid());
  std::string released = ready + "_released";
  // Files left from an earlier run would look like a child that already holds or has released the
  // channel.
  std::remove(ready.c_str());
  std::remove(released.c_str());
  pid_t child = simtest::StartChild("qm_bridge_child", {"hold", "0", ready, "300"});
  ASSERT_GT(child, 0);
  // Polls for up to about 10 seconds. The child creates the file only after it has the lock, so
  // from then on the channel is known to be held.
  for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) Sleep(10);
  ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "child did not take the channel";
  // Channel 0 is held by the child; channel 1 is not.
  EXPECT_EQ(WaitForSingleObject(bridge.m_hDmaMutex[0], 50), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(bridge.m_hDmaMutex[1], 5000), WAIT_OBJECT_0);
  // Channel 1 was taken only to show that the two locks are independent, so it is given back at
  // once.
  ReleaseMutex(bridge.m_hDmaMutex[1]);
  ASSERT_EQ(bridge.LockDmaChannel(0), 1);  // waits until the child lets go
  // The child creates this file just before it unlocks. Having the lock without the file would
  // mean that both processes held it together.
  EXPECT_EQ(access(released.c_str(), F_OK), 0) << "got the channel while the child held it";
  EXPECT_EQ(bridge.UnlockDmaChannel(0), 1);
  // Collects the child and checks that its part of the test ended without an error.
  EXPECT_EQ(simtest::WaitChild(child), 0);
  std::remove(ready.c_str());
  std::remove(released.c_str());
  bridge.Close();
}

}  // namespace
