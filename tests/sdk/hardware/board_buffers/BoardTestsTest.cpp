// The board tests on the simulated card: the single-register test command,
// the SDRAM test by DMA, the FPGA register test, the EEPROM self test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/model/FpgaModel.h"
#include "platform/win/Sinks.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

using boardtest::SimBoard;

// Drives the board support's diagnostic calls on a simulated card and judges them by what they
// leave behind: registers, card memory, the driver's request log, the text log and the message
// boxes raised. A test opens a SimBoard, breaks something where needed, such as a silent chip, a
// stuck memory word, a flipped bit or a failing transfer, and expects the result to turn from 1 to
// 0. BoxCatcher has to be in place before a call whose boxes are to be checked. Requests are
// picked out by a sequence number taken just before the call under test.
const int g_namespace = qmtest::UsePrivateSimCards("boardtests");

// The whole file is read, earlier entries included, so a search needs text specific to its case.
std::string LogText() {
  std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Message boxes shown while it lives; each is answered at once.
struct BoxCatcher {
  explicit BoxCatcher(std::function<void(const std::string&)> onShow = nullptr) {
    // The handler captures this object's address, so the destructor has to take it out before the
    // object goes. The text is stored before onShow runs, so a callback can rely on it being
    // there.
    qmwin::SetMessageBoxHandler([this, onShow](HWND, const std::string& text, const std::string&, UINT) {
      texts.push_back(text);
      if (onShow) onShow(text);
      return IDOK;
    });
  }
  ~BoxCatcher() { qmwin::SetMessageBoxHandler(nullptr); }
  std::vector<std::string> texts;
};

uint64_t NextRequest() {
  const auto log = qmcard::RequestLog();
  // One past the newest entry, so a filter with >= starts at the next request. An empty log gives
  // 0, which lets everything through.
  return log.empty() ? 0 : log.back().sequence + 1;
}

// BAR-space requests (26 read, 27 write) logged since `sequence`.
std::vector<std::pair<uint32_t, uint32_t>> BarRequestsSince(uint64_t sequence) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.sequence >= sequence && (e.request == 26 || e.request == 27)) out.emplace_back(e.request, e.address);
  }
  return out;
}

class BoardTests : public boardtest::SimBoardTest {};

using qmcard::Chip;

// The chip drivers of a board, placed in board support as device start
// places them: decoder 0 (and 1), encoder 1.
struct BoardChips {
  BoardChips(SimBoard& b, uint32_t boardId) : bs(b.bs) {
    if (boardId == 0x5110) {
      decoders[0] = std::make_unique<CVideoDecoderAdv7180>(&b.master);
      decoders[1] = std::make_unique<CVideoDecoderAdv7180>(&b.master);
      // Both decoders are the same class on one bus; the second is moved to 0x42 and 0x43 to keep
      // the two apart.
      decoders[1]->SetAddresses(0x42, 0x43);
      encoder = std::make_unique<CVideoEncoderAdv7343>(&b.master, 0x54, 0x55);
    } else {
      decoders[0] = std::make_unique<CVideoDecoderTvp5147>(&b.master);
      auto saa7128 = std::make_unique<CVideoEncoderSaa7128>(&b.master);
      saa7128->UseBoardAddress();
      encoder = std::move(saa7128);
    }
    for (int i = 0; i < 2; ++i) bs.m_pVideoDecoder[i] = decoders[i].get();
    // The encoder goes in place 1 and place 0 stays empty, which is why the chip commands reach it
    // as 17 and 145 while 16 and 144 fail.
    bs.m_pVideoEncoder[1] = encoder.get();
  }
  // Board support holds raw pointers to the chips. This body runs before the unique_ptr members
  // are destroyed, so the pointers are cleared while the chips still exist. It also uses bs, so a
  // BoardChips must be declared after its SimBoard.
  ~BoardChips() {
    for (auto& d : bs.m_pVideoDecoder) d = nullptr;
    for (auto& e : bs.m_pVideoEncoder) e = nullptr;
  }
  CBoardSupport& bs;
  std::unique_ptr<CVideoDecoder> decoders[2];
  std::unique_ptr<CVideoEncoder> encoder;
};

// Whether the chip saw its self test: 0x55 and 0xAA written to its test register.
bool SelfTested(Chip chip, uint8_t reg) {
  // The two values may come in either order and among other writes; what counts is that both
  // reached the same register.
  bool saw55 = false, sawAA = false;
  for (const auto& w : qmcard::ChipWrites(0, chip)) {
    saw55 |= w.reg == reg && w.value == 0x55;
    sawAA |= w.reg == reg && w.value == 0xAA;
  }
  return saw55 && sawAA;
}

TEST_F(BoardTests, FpgaTestCommands) {
  SimBoard b(boardtest::Prefix("TestCmd"));
  ASSERT_TRUE(b.opened);
  // The fields are command, register, value and result. 241 writes the register and reports its
  // content in the result; 242 reads and ignores the value, as the 0xDEAD further down shows.
  TestCommand write{241, 80, 0x12345678, 0};
  EXPECT_EQ(b.bs.Test(&write), 1);
  EXPECT_EQ(write.dwResult, 0x12345678u);
  EXPECT_EQ(qmcard::ReadFpgaRegister(0, 80), 0x12345678u);

  const uint64_t before = NextRequest();
  TestCommand read{242, 80, 0xDEAD, 0};
  EXPECT_EQ(b.bs.Test(&read), 1);
  EXPECT_EQ(read.dwResult, 0x12345678u);
  EXPECT_EQ(BarRequestsSince(before), (std::vector<std::pair<uint32_t, uint32_t>>{{26, 80}})) << "reads only";

  // For 240 the register field is a switch for bit 4 of register 144: 5 turns it on and 0 turns it
  // off. The result field stays as the caller left it.
  TestCommand mode{240, 5, 0, 0xABCD};
  EXPECT_EQ(b.bs.Test(&mode), 1);
  EXPECT_EQ((qmcard::ReadFpgaRegister(0, 144) >> 4) & 1, 1u);
  EXPECT_EQ(mode.dwResult, 0xABCDu);
  mode.dwRegister = 0;
  EXPECT_EQ(b.bs.Test(&mode), 1);
  EXPECT_EQ((qmcard::ReadFpgaRegister(0, 144) >> 4) & 1, 0u);
  EXPECT_EQ(mode.dwResult, 0xABCDu);

  // Not in the table, and chips that were not created: 0, record unchanged.
  for (DWORD command : {3u, 19u, 131u, 147u, 243u, 0xFFFFFFFFu, 0u, 16u, 128u, 145u}) {
    TestCommand c{command, 0x10, 0x22, 0x5A5A};
    EXPECT_EQ(b.bs.Test(&c), 0) << command;
    EXPECT_EQ(c.dwCommand, command);
    EXPECT_EQ(c.dwRegister, 0x10u);
    EXPECT_EQ(c.dwValue, 0x22u);
    EXPECT_EQ(c.dwResult, 0x5A5Au);
  }
  EXPECT_EQ(b.bs.Test(nullptr), 0);
}

TEST_F(BoardTests, ChipTestCommands) {
  SimBoard b(boardtest::Prefix("TestChipCmd"));
  ASSERT_TRUE(b.opened);
  BoardChips chips(b, 0x5100);
  // Command 0 writes decoder 0 and 17 writes encoder 1; adding 128 gives the matching reads, 128
  // and 145. Chip registers are 8 bits wide, so 0x1C3 is stored as 0xC3.
  TestCommand write{0, 0xE8, 0x1C3, 0};
  EXPECT_EQ(b.bs.Test(&write), 1);
  EXPECT_EQ(write.dwResult, 0xC3u);
  EXPECT_EQ(qmcard::ChipRegister(0, Chip::kTvp5147, 0xE8), 0xC3);
  TestCommand read{128, 0xE8, 0x11, 0};
  EXPECT_EQ(b.bs.Test(&read), 1);
  EXPECT_EQ(read.dwResult, 0xC3u);
  EXPECT_EQ(qmcard::ChipRegister(0, Chip::kTvp5147, 0xE8), 0xC3) << "reads only";
  TestCommand encoder{17, 0x26, 0x5A, 0};
  EXPECT_EQ(b.bs.Test(&encoder), 1);
  EXPECT_EQ(encoder.dwResult, 0x5Au);
  TestCommand encoderRead{145, 0x26, 0, 0};
  EXPECT_EQ(b.bs.Test(&encoderRead), 1);
  EXPECT_EQ(encoderRead.dwResult, 0x5Au);
  // Chips this board does not have: 0, the record unchanged.
  for (DWORD command : {1u, 2u, 16u, 18u, 129u, 130u, 144u, 146u}) {
    TestCommand c{command, 0xE8, 0x22, 0x5A5A};
    EXPECT_EQ(b.bs.Test(&c), 0) << command;
    EXPECT_EQ(c.dwResult, 0x5A5Au);
  }
  // A chip that does not answer reads as 0xFF.
  qmcard::SetChipPresent(0, Chip::kTvp5147, false);
  TestCommand silent{0, 0xE8, 0x12, 0};
  // The call returns 1 even with a silent chip, so a caller has to look at the result, and a
  // register may hold 0xFF for real.
  EXPECT_EQ(b.bs.Test(&silent), 1);
  EXPECT_EQ(silent.dwResult, 0xFFu);
}

TEST_F(BoardTests, ChipSelfTestsOfEachBoard) {
  struct Case {
    uint32_t board;
    std::vector<std::pair<Chip, uint8_t>> chips;  // chip, its self-test register
  } cases[] = {{0x5100, {{Chip::kTvp5147, 0xE8}, {Chip::kSaa7128, 0x26}}},
               {0x5110, {{Chip::kAdv7180A, 0xE8}, {Chip::kAdv7180B, 0xE8}, {Chip::kAdv7343, 0x84}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    // RemoveAll clears away the card of the round before, with the chip that was taken out of it.
    // The board id has to be set before SimBoard opens the card.
    qmcard::RemoveAll();
    qmcard::SetBoardId(0, c.board);
    SimBoard b(boardtest::Prefix("TestChips"));
    ASSERT_TRUE(b.opened);
    BoardChips chips(b, c.board);
    qmcard::ClearIicLogs(0);
    EXPECT_EQ(b.bs.TestChips(), 1);
    for (const auto& [chip, reg] : c.chips) EXPECT_TRUE(SelfTested(chip, reg)) << static_cast<int>(chip);
    // An absent chip fails the test; the chips after it are still tested.
    qmcard::SetChipPresent(0, c.chips.front().first, false);
    // Clearing the log again keeps the writes of the passing run from counting as self tests of
    // the second run.
    qmcard::ClearIicLogs(0);
    EXPECT_EQ(b.bs.TestChips(), 0);
    for (size_t i = 1; i < c.chips.size(); ++i) {
      EXPECT_TRUE(SelfTested(c.chips[i].first, c.chips[i].second)) << static_cast<int>(c.chips[i].first);
    }
  }
  // A board without chips passes.
  SimBoard b(boardtest::Prefix("TestNoChips"));
  EXPECT_EQ(b.bs.TestChips(), 1);
}

TEST_F(BoardTests, FpgaTestCommandsRefuseAnOffsetOutsideTheRegisterWindow) {
  SimBoard b(boardtest::Prefix("TestOffset"));
  ASSERT_TRUE(b.opened);
  for (DWORD command : {241u, 242u}) {
    // 81 and 82 are not multiples of 4, 4096 and 4100 lie just past the window, and the last two
    // are aligned but far outside it. A check of alignment or of range alone would let some of
    // them through.
    for (DWORD reg : {81u, 82u, 4096u, 4100u, 0xFFFFFFFCu, 0x80000000u}) {
      SCOPED_TRACE(std::to_string(command) + " register " + std::to_string(reg));
      const uint64_t before = NextRequest();
      TestCommand c{command, reg, 1, 0x77};
      EXPECT_EQ(b.bs.Test(&c), 0);
      EXPECT_EQ(c.dwResult, 0x77u);
      EXPECT_TRUE(BarRequestsSince(before).empty()) << "nothing reaches the driver";
    }
  }
  EXPECT_NE(LogText().find("Test: FPGA register 4096 refused"), std::string::npos);
  // The driver refuses such offsets too.
  DWORD value = 0;
  const uint64_t before = NextRequest();
  // Calling the bridge skips the check made in Test, so these two do reach the driver. They are
  // logged with a status other than 512, which is how the loop below counts refusals.
  EXPECT_EQ(b.bridge.ReadBarSpace(3, 81, &value), 0);
  EXPECT_EQ(b.bridge.WriteBarSpace(3, 4096, &value), 0);
  int refused = 0;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.sequence >= before && (e.request == 26 || e.request == 27)) refused += e.status != 512;
  }
  EXPECT_EQ(refused, 2);
}

TEST_F(BoardTests, SdramTestPassesOnTheSimulatedCard) {
  SimBoard b(boardtest::Prefix("TestSdram"));
  ASSERT_TRUE(b.opened);
  BoxCatcher boxes;
  EXPECT_EQ(b.bs.TestSdram(), 1);
  EXPECT_TRUE(boxes.texts.empty());
  // The card holds the last block's pattern: word j of block 15.
  DWORD word = 0;
  // A block is 0x100000 bytes and word j of block n holds n * 0x1000000 + j. Word 9 of block 15
  // sits at byte 0xF00024 and holds 0x0F000009.
  ASSERT_TRUE(qmcard::ReadCardMemory(0, 15 * 0x100000 + 4 * 9, &word, 4));
  EXPECT_EQ(word, 15u * 0x1000000u + 9);
  CBoardSupport& generic = b.bs;
  // The qualified name bypasses the override and runs the base class version on the same object.
  EXPECT_EQ(generic.CBoardSupport::TestSdram(), 0) << "no card memory mapped on this card";
}

TEST_F(BoardTests, SdramTestReportsABadWordAfterReleasingTheDmaChannel) {
  SimBoard b(boardtest::Prefix("TestSdramBad"));
  ASSERT_TRUE(b.opened);
  // Byte 0x100018 is word 6 of block 1, so the pattern due there is 0x01000006.
  qmcard::SetStuckWord(0, 0x100018, 0xBADC0DE5);
  std::atomic<bool> channelFree{false};
  std::string logAtBox;
  BoxCatcher boxes([&](const std::string&) {
    logAtBox = LogText();
    // Another thread takes DMA channel 0's mutex: it is not held any more.
    std::thread([&] {
      // A Windows mutex can be taken again by the thread that owns it, so a wait on the test's own
      // thread would succeed even with the channel held. The limit of 5 seconds turns a held
      // channel into a failed check instead of a hang.
      HANDLE m = CreateMutex(nullptr, FALSE, "NorvanePciBridgeDma0Mutex_19025_20736_0");
      if (m && WaitForSingleObject(m, 5000) == WAIT_OBJECT_0) {
        channelFree = true;
        ReleaseMutex(m);
      }
      if (m) CloseHandle(m);
    }).join();
  });
  EXPECT_EQ(b.bs.TestSdram(), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "addr:0x00100018 error! 0xbadc0de5 shall be 0x01000006");
  EXPECT_TRUE(channelFree);
  EXPECT_NE(logAtBox.find("addr:0x00100018 error! 0xbadc0de5 shall be 0x01000006"), std::string::npos)
      << "logged before the box";
  qmcard::ClearStuckWord(0);
}

TEST_F(BoardTests, SdramTestReportsAFailedTransfer) {
  SimBoard b(boardtest::Prefix("TestSdramDma"));
  ASSERT_TRUE(b.opened);
  BoxCatcher boxes;
  // The count of 1 limits the fault to a single transfer, so the second run below can pass if the
  // first one let the channel go.
  qmcard::SetDmaFault(0, qmcard::DmaFault::kError, 1);
  EXPECT_EQ(b.bs.TestSdram(), 0);
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"TestSdram Dma Operation Error!"}));
  EXPECT_EQ(b.bs.TestSdram(), 1);  // the channel was released
}

TEST_F(BoardTests, GenericSdramTestOverMappedCardMemory) {
  SimBoard b(boardtest::Prefix("TestSdramMapped"));
  std::vector<DWORD> memory(0x200000, 0);
  // With this pointer set, the base class test works on 8 MB of host memory in place of mapped
  // card memory.
  b.bs.m_pCardMemory = memory.data();
  CBoardSupport& generic = b.bs;
  EXPECT_EQ(generic.CBoardSupport::TestSdram(), 1);
  // The test leaves the word index with the top bit set: word 5 holds 0x80000005.
  EXPECT_EQ(memory[5], 0x80000005u);
  // The vector is destroyed before b, so the pointer is cleared first and b's teardown cannot meet
  // a dangling one.
  b.bs.m_pCardMemory = nullptr;
}

TEST_F(BoardTests, FpgaRegisterTestPassesAndFailsOnAFlippedBit) {
  SimBoard b(boardtest::Prefix("TestRegs"));
  ASSERT_TRUE(b.opened);
  EXPECT_EQ(b.bs.TestFpgaRegisters(), 1);
  // A single wrong bit, 0x80, has to be enough to fail the test.
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) { m.SetScratchBitFlip(1u << 7); });
  EXPECT_EQ(b.bs.TestFpgaRegisters(), 0);
}

TEST_F(BoardTests, EepromSelfTestPassesAndFailsWhenWriteProtected) {
  SimBoard b(boardtest::Prefix("TestNvRam"));
  ASSERT_TRUE(b.opened);
  EXPECT_EQ(b.bs.TestNonvolatileRam(), 1);
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) {
    EXPECT_EQ(m.Iic().Peek(0xA0, 47), 0xFF);  // the test leaves 0xFF in the user area
    // Protection goes on after the passing run, so the second run differs from the first in
    // nothing but the refused writes.
    m.Iic().SetWriteProtect(0xA0, true);
  });
  EXPECT_EQ(b.bs.TestNonvolatileRam(), 0);
}

TEST_F(BoardTests, DmaSpeedTestShowsEachPass) {
  SimBoard b(boardtest::Prefix("TestSpeed"));
  ASSERT_TRUE(b.opened);
  BoxCatcher boxes;
  EXPECT_EQ(b.bs.TestDmaSpeed(), 1);
  ASSERT_EQ(boxes.texts.size(), 3u);
  // The texts are matched by their beginning, as the measured figure that follows varies from run
  // to run.
  EXPECT_EQ(boxes.texts[0].find("Dma speed test, 80 frames to the card: "), 0u) << boxes.texts[0];
  EXPECT_EQ(boxes.texts[1].find("Dma speed test, 80 frames to the host: "), 0u) << boxes.texts[1];
  EXPECT_EQ(boxes.texts[2].find("Dma speed test, 80 frames both ways: "), 0u) << boxes.texts[2];
  int transfers = 0;
  for (const auto& e : qmcard::RequestLog()) transfers += e.request == 54 && e.length == 829440;
  // 80 transfers to the card, 80 to the host and 80 each way in the last pass make 80 + 80 + 160 =
  // 320.
  EXPECT_EQ(transfers, 320);
}

}  // namespace
