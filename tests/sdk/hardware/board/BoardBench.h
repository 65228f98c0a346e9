// Board support over the simulated card, in this process: the card's parts as
// the card object builds them (global state, bridge, FPGA, I2C master,
// EEPROM, configuration device, DMA scheduler, board support), on card 0 of a
// simulated-card namespace of this process's own, with the chips, the EEPROM
// and the FPGA registers read back from the card's state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/card/model/FpgaModel.h"
#include "sdk/api/DmaManager.h"
#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/AudioCodec.h"
#include "sdk/hardware/Fpga.h"
#include "sdk/hardware/FpgaConfig.h"
#include "sdk/hardware/IicMaster.h"
#include "sdk/hardware/NvRam.h"
#include "sdk/hardware/PciBridge.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"
#include "sdk/hardware/VideoDecoder.h"
#include "sdk/hardware/VideoEncoder.h"
#include "tests/sdk/hardware/bridge/SimTestEnv.h"

namespace boardtest {

using qmcard::Chip;
using qmcard::model::EepromImage;
using qmcard::model::PreparedEeprom;

inline constexpr int kCard = 0;

// The card's parts, built in the card object's order.
struct BoardParts {
  explicit BoardParts(const CString& prefix) : globals(kCard) {
    globals.m_strNamePrefix = prefix;
    globals.CreateMutexes();
    bs.SetNamePrefix(prefix);
  }
  ~BoardParts() { globals.CloseMutexes(); }

  CGlobalVars globals;
  CQm4400ruzplayPciBridge bridge;
  CQm4400ruzplayFpga fpga{&bridge, &globals};
  CQm4400ruzioIicMaster iic{&fpga, &globals};
  CQm1600ioNvRam nvram{&iic};
  CQm1600ioFpgaConfig config{kCard, &bridge};
  CDmaManager dma{&bridge};
  CQm4400ruzplayBoardSupport bs{kCard, &bridge, &fpga, &iic, &globals, &nvram, &config, nullptr, &dma};
};

// The EEPROM of a card that left production, with a board version.
inline EepromImage Prepared(uint32_t boardVersion) {
  PreparedEeprom p;
  p.boardVersion = boardVersion;
  return qmcard::model::PreparedEepromImage(p);
}
inline EepromImage Erased() { return qmcard::model::ErasedEepromImage(); }

// Register bit of a control block (blocks at 16, 144, 512, 768).
inline int ControlBit(int block, int bit) {
  static constexpr uint32_t kBlock[4] = {16, 144, 512, 768};
  return static_cast<int>((qmcard::ReadFpgaRegister(kCard, kBlock[block]) >> bit) & 1);
}
inline uint32_t FpgaRegister(uint32_t offset) { return qmcard::ReadFpgaRegister(kCard, offset); }
inline int Eeprom(int address) { return qmcard::GetEepromImage(kCard)[static_cast<size_t>(address)]; }
inline int ChipReg(Chip chip, uint8_t reg) { return qmcard::ChipRegister(kCard, chip, reg); }
inline size_t ChipWriteCount(Chip chip) { return qmcard::ChipWrites(kCard, chip).size(); }

// The bytes that differ between two EEPROM images: "address=value" of the second.
inline std::string EepromChanges(const EepromImage& before, const EepromImage& after) {
  std::string out;
  for (size_t a = 0; a < before.size(); ++a) {
    if (before[a] == after[a]) continue;
    char item[16];
    snprintf(item, sizeof item, "%zu=%02X ", a, after[a]);
    out += item;
  }
  return out;
}

// The text of the process log's current file.
inline std::string LogText() {
  std::ifstream in(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
// A log line that holds exactly this text after its time stamp.
inline bool LogHasLine(const std::string& text) { return LogText().find(" : " + text + "\r\n") != std::string::npos; }

// Moves the manual card clock on by one field shortly after it is made,
// while the test waits for the interrupt.
class NextField {
 public:
  NextField()
      : thread_([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          qmcard::SetManualTime(kCard, qmcard::CardTime(kCard) + 2000);
        }) {}
  ~NextField() { thread_.join(); }

 private:
  std::thread thread_;
};

// A board support on card 0 of the simulated card, with the board and EEPROM
// the test chooses; OpenPci has run as the process that starts the card.
class BoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { simtest::UseOwnNamespace("board"); }

  void SetUp() override {
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override {
    if (parts_ && opened_) parts_->bs.ClosePci(1);
    parts_.reset();
    qmcard::RemoveAll();
  }

  // The board's identifier and EEPROM, then the parts and the PCI open.
  void Board(uint32_t boardId, const EepromImage& image) {
    qmcard::SetEepromImage(kCard, image);
    qmcard::SetBoardId(kCard, boardId);
    MakeParts();
    ASSERT_EQ(bs().OpenPci(1), 1);
    opened_ = true;
  }
  // The same with the device started (as the card's first open does).
  void StartedBoard(uint32_t boardId, const EepromImage& image) {
    Board(boardId, image);
    ASSERT_EQ(bs().InitDevice(), 1);
    qmcard::ClearIicLogs(kCard);
    qmcard::ClearL3Log(kCard);
  }
  void MakeParts() {
    CString prefix;
    prefix.Format(L"QmBoardTest%d_", static_cast<int>(getpid()));
    parts_ = std::make_unique<BoardParts>(prefix);
    // A log file of this board support's own (the default name has only
    // the program and the second in it).
    static int files = 0;
    CString log;
    log.Format(L"BoardTest%d_%d", static_cast<int>(getpid()), ++files);
    g_LogFile.SetFileName(log);
  }

  CQm4400ruzplayBoardSupport& bs() { return parts_->bs; }
  CBoardSupport& generic() { return parts_->bs; }

  std::unique_ptr<BoardParts> parts_;
  bool opened_ = false;
};

}  // namespace boardtest
