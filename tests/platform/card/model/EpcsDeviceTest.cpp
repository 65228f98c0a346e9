// The serial configuration device on its pin word: commands shifted in on
// rising DCLK, output presented on falling DCLK, the write-enable latch, the
// write-in-progress polls, page programming and the FPGA's reconfigurations.
#include "platform/card/model/EpcsDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qmcard::model {
namespace {

// Drives the pins as a host does: one pin change per store.
class Host {
 public:
  // Stores the idle levels first, so that the first real pin change is an edge from a known state.
  // The device works on the fixture's state and array, so what a Host does is visible through
  // every other EpcsDevice made over them.
  explicit Host(EpcsDevice device) : device_(device) { device_.OnPins(pins_); }

  // Keeps the other pins at their last level and stores the word even when the level is unchanged,
  // which lets a test show that only edges count.
  void Pin(uint32_t bit, bool high) {
    pins_ = high ? (pins_ | bit) : (pins_ & ~bit);
    device_.OnPins(pins_);
  }
  void Select() { Pin(kEpcsPinNcs, false); }
  void Deselect() { Pin(kEpcsPinNcs, true); }
  // Shifts the most significant bit first and sets the data line while DCLK is low, so it is
  // stable at the rising edge where the device takes it. 0xA1 goes out as 1, 0, 1, 0, 0, 0, 0, 1.
  // DCLK is left high, so that a following Receive begins with a falling edge.
  void Send(uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
      Pin(kEpcsPinDclk, false);
      Pin(kEpcsPinAsdi, ((byte >> i) & 1) != 0);
      Pin(kEpcsPinDclk, true);
    }
  }
  // The byte as the device sends it (first bit received is the most significant).
  uint8_t Receive() {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i) {
      // The falling edge makes the device present its next bit, so Data0 must be read after it and
      // before the next falling edge.
      Pin(kEpcsPinDclk, false);
      Pin(kEpcsPinDclk, true);
      b = static_cast<uint8_t>((b << 1) | device_.Data0());
    }
    return b;
  }
  // The deselect at the end is part of the command: the device carries out a write enable, erase
  // or program only there, once it knows that the bits ended on a byte boundary.
  void Command(std::initializer_list<uint8_t> bytes) {
    Select();
    for (uint8_t b : bytes) Send(b);
    Deselect();
  }
  uint8_t ReadId() {
    Select();
    // Three filler bytes follow the opcode before the id appears on the output.
    for (uint8_t b : {kEpcsReadId, uint8_t{0}, uint8_t{0}, uint8_t{0}}) Send(b);
    const uint8_t id = Receive();
    Deselect();
    return id;
  }
  // Status bytes read in one command.
  std::vector<uint8_t> Status(int count) {
    Select();
    Send(kEpcsReadStatus);
    std::vector<uint8_t> out;
    // Each status byte counts as one poll of a write in progress, so the number of bytes read here
    // decides how far that write advances.
    for (int i = 0; i < count; ++i) out.push_back(Receive());
    Deselect();
    return out;
  }
  // Sends a 24-bit address, high byte first, so 0x1FE goes out as 0x00, 0x01, 0xFE. It does not
  // set the write-enable latch; a caller that wants the write accepted sends that command first.
  void Program(uint32_t address, const std::vector<uint8_t>& data) {
    Select();
    Send(kEpcsPageProgram);
    Send(static_cast<uint8_t>(address >> 16));
    Send(static_cast<uint8_t>(address >> 8));
    Send(static_cast<uint8_t>(address));
    for (uint8_t b : data) Send(b);
    Deselect();
  }
  std::vector<uint8_t> Read(uint32_t address, size_t count) {
    Select();
    Send(kEpcsRead);
    Send(static_cast<uint8_t>(address >> 16));
    Send(static_cast<uint8_t>(address >> 8));
    Send(static_cast<uint8_t>(address));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(Receive());
    Deselect();
    return out;
  }

 private:
  EpcsDevice device_;
  uint32_t pins_ = kEpcsIdlePins;
};

// Owns the device's state and its backing array. The EpcsDevice objects hold only pointers to them
// and to the clock, so they can be made and dropped freely while a test runs.
class EpcsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<EpcsState>();
    array_ = std::make_unique<uint8_t[]>(kEpcsArrayBytes);
    EpcsDevice::Initialize(state_.get(), array_.get());
  }
  EpcsDevice device() { return EpcsDevice(state_.get(), array_.get(), &clock_); }
  // Leaves out the reconfiguration and output records, so back() is the latest command even when
  // other events are logged.
  std::vector<EpcsEvent> Commands() {
    std::vector<EpcsEvent> out;
    for (const EpcsEvent& e : device().Log())
      if (e.kind == EpcsEventKind::kCommand) out.push_back(e);
    return out;
  }
  void Configure(uint8_t id, uint32_t erasePolls, uint32_t programPolls) {
    device().Configure(EpcsConfig{id, erasePolls, programPolls});
  }

  ManualClock clock_{500};
  std::unique_ptr<EpcsState> state_;
  std::unique_ptr<uint8_t[]> array_;
};

TEST_F(EpcsDeviceTest, SiliconIdAndCapacityByPart) {
  struct Case {
    uint8_t id;
    uint32_t capacity;
  };
  // The last id has no constant of its own here and is given the whole backing array as its
  // capacity.
  for (const Case c : {Case{kEpcs1Id, 131072}, Case{kEpcs4Id, 524288}, Case{kEpcs16Id, 2097152},
                       Case{0x11, kEpcsArrayBytes}}) {
    Configure(c.id, 1, 1);
    Host host(device());
    EXPECT_EQ(host.ReadId(), c.id);
    EXPECT_EQ(device().Capacity(), c.capacity);
    const std::vector<EpcsEvent> log = Commands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().opcode, kEpcsReadId);
    EXPECT_EQ(log.back().value, c.id);
    // The byte count covers the one id byte sent back, not the opcode or the filler bytes.
    EXPECT_EQ(log.back().bytes, 1u);
    EXPECT_EQ(log.back().ticks, 500u);
  }
}

TEST_F(EpcsDeviceTest, PowerUpIsAnErasedEpcs16WithDataReleased) {
  EXPECT_EQ(device().Config().siliconId, kEpcs16Id);
  EXPECT_EQ(device().Data0(), 1u);
  EXPECT_EQ(device().Pins(), kEpcsIdlePins);
  for (uint32_t i : {0u, 12345u, kEpcsArrayBytes - 1}) EXPECT_EQ(array_[i], 0xFF) << i;
  EXPECT_TRUE(EpcsDevice::IsInitialized(state_.get()));
}

TEST_F(EpcsDeviceTest, EraseNeedsTheWriteEnableLatchAndHoldsItsPolls) {
  // An erase stays in progress for three status polls, a page program for one.
  Configure(kEpcs1Id, 3, 1);
  array_[5] = 0x12;
  array_[131072] = 0x34;  // beyond the EPCS1: not part of the device
  Host host(device());
  host.Command({kEpcsErase});  // no write enable: ignored
  EXPECT_EQ(array_[5], 0x12);
  EXPECT_FALSE(Commands().back().accepted);

  host.Command({kEpcsWriteEnable});
  // Bit 1 of the status is the write-enable latch and bit 0 the write in progress, so 0x02 means
  // ready to write and idle.
  EXPECT_EQ(host.Status(1), std::vector<uint8_t>{0x02});  // the latch, no write yet
  host.Command({kEpcsWriteEnable});
  host.Command({kEpcsErase});
  EXPECT_TRUE(Commands().back().accepted);
  EXPECT_EQ(array_[5], 0xFF);
  // The erase stops at the configured part's capacity, though the backing array goes on beyond it.
  EXPECT_EQ(array_[131072], 0x34);
  // Three polls in progress, then done; the latch is gone.
  EXPECT_EQ(host.Status(5), (std::vector<uint8_t>{1, 1, 1, 0, 0}));
  const EpcsEvent status = Commands().back();
  EXPECT_EQ(status.opcode, kEpcsReadStatus);
  EXPECT_EQ(status.bytes, 5u);
  // The logged value is the last status byte sent, the final 0 of 1, 1, 1, 0, 0.
  EXPECT_EQ(status.value, 0u);
}

TEST_F(EpcsDeviceTest, AWriteHeldForEverNeverEndsAndRefusesNewWrites) {
  Configure(kEpcs4Id, kEpcsBusyForever, 1);
  Host host(device());
  host.Command({kEpcsWriteEnable});
  host.Command({kEpcsErase});
  EXPECT_EQ(host.Status(40), std::vector<uint8_t>(40, 0x01));
  // While a write is in progress even the write enable is refused, so the program after it finds
  // no latch and leaves the array as it was.
  host.Command({kEpcsWriteEnable});
  EXPECT_FALSE(Commands().back().accepted);
  host.Program(0, {0x00});
  EXPECT_FALSE(Commands().back().accepted);
  EXPECT_EQ(array_[0], 0xFF);
  // A new configuration ends the held write.
  Configure(kEpcs4Id, 1, 1);
  EXPECT_EQ(host.Status(1), std::vector<uint8_t>{0});
}

TEST_F(EpcsDeviceTest, PageProgramAndsIntoItsPageAndWrapsInside) {
  Configure(kEpcs1Id, 1, 2);
  Host host(device());
  array_[0x100] = 0x0F;  // already programmed bits stay programmed
  host.Command({kEpcsWriteEnable});
  host.Program(0x1FE, {0xA1, 0xA2, 0xA3, 0x3C});  // starts 2 bytes before the page end
  const EpcsEvent e = Commands().back();
  EXPECT_TRUE(e.accepted);
  EXPECT_EQ(e.address, 0x1FEu);
  EXPECT_EQ(e.bytes, 4u);
  EXPECT_EQ(array_[0x1FE], 0xA1);
  EXPECT_EQ(array_[0x1FF], 0xA2);
  EXPECT_EQ(array_[0x100], 0x03);  // 0xA3 AND 0x0F: wrapped to the page start
  EXPECT_EQ(array_[0x101], 0x3C);
  EXPECT_EQ(array_[0x200], 0xFF);  // the next page is untouched
  // Two program polls give 1, 1, 0. Reading to the end matters for the next step too, because a
  // write enable is refused while a write is in progress.
  EXPECT_EQ(host.Status(3), (std::vector<uint8_t>{1, 1, 0}));

  // More than a page: the last 256 bytes count.
  std::vector<uint8_t> data(300);
  // Offsets wrap at 256 inside the page: bytes 256 to 299 land on offsets 0 to 43, while offsets
  // 44 to 255 keep bytes 44 to 255.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  host.Command({kEpcsWriteEnable});
  host.Program(0x400, data);
  for (uint32_t k = 0; k < 44; ++k) EXPECT_EQ(array_[0x400 + k], static_cast<uint8_t>(256 + k)) << k;
  for (uint32_t k = 44; k < 256; ++k) EXPECT_EQ(array_[0x400 + k], static_cast<uint8_t>(k)) << k;

  // An address past the capacity wraps; no data bytes program nothing.
  host.Status(3);
  host.Command({kEpcsWriteEnable});
  // With a capacity of 131072 the address 131072 + 0x10 comes down to 0x10.
  host.Program(131072 + 0x10, {0x55});
  EXPECT_EQ(array_[0x10], 0x55);
  host.Status(3);
  host.Command({kEpcsWriteEnable});
  host.Program(0x20, {});
  EXPECT_FALSE(Commands().back().accepted);
  // The refused program started no write, so the latch it would have used up is still set.
  EXPECT_TRUE(device().WriteEnabled());
}

TEST_F(EpcsDeviceTest, ReadStreamsTheArrayAndWrapsAtTheCapacity) {
  Configure(kEpcs1Id, 1, 1);
  const uint32_t end = 131072;
  array_[end - 2] = 0x11;
  array_[end - 1] = 0x22;
  array_[0] = 0x33;
  Host host(device());
  EXPECT_EQ(host.Read(end - 2, 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  const EpcsEvent e = Commands().back();
  EXPECT_EQ(e.opcode, kEpcsRead);
  // The log keeps the start address as sent and counts only the data bytes, even when the read
  // runs over the end.
  EXPECT_EQ(e.address, end - 2);
  EXPECT_EQ(e.bytes, 3u);
  EXPECT_EQ(device().Data0(), 1u);  // released after the command
}

TEST_F(EpcsDeviceTest, CommandsEndingOffAByteBoundaryDoNothing) {
  Host host(device());
  host.Select();
  // The opcode is complete here, but the latch must not be set yet: the ninth bit that follows
  // makes the whole command invalid at the deselect.
  host.Send(kEpcsWriteEnable);
  host.Pin(kEpcsPinDclk, false);
  host.Pin(kEpcsPinDclk, true);  // one more bit
  host.Deselect();
  EXPECT_FALSE(device().WriteEnabled());
  EXPECT_FALSE(Commands().back().accepted);
  // Half an opcode is no command at all.
  const size_t before = Commands().size();
  host.Select();
  host.Pin(kEpcsPinDclk, false);
  host.Pin(kEpcsPinDclk, true);
  host.Deselect();
  EXPECT_EQ(Commands().size(), before);
  // Clock edges while deselected are not looked at.
  host.Pin(kEpcsPinDclk, false);
  host.Pin(kEpcsPinDclk, true);
  // Had the stray edges been counted, this opcode would be shifted by a bit and refused.
  host.Command({kEpcsWriteEnable});
  EXPECT_TRUE(device().WriteEnabled());
}

TEST_F(EpcsDeviceTest, ReconfigurationsCountRisingNconfigAndPinsAreLogged) {
  Host host(device());
  host.Pin(kEpcsPinNconfig, false);
  // A repeated level is no edge. Only the step from low to high counts, so these four stores make
  // one reconfiguration.
  host.Pin(kEpcsPinNconfig, false);
  EXPECT_EQ(device().Reconfigurations(), 0u);
  host.Pin(kEpcsPinNconfig, true);
  host.Pin(kEpcsPinNconfig, true);
  EXPECT_EQ(device().Reconfigurations(), 1u);
  // -1 stands for no level reported yet, which keeps it apart from a reported low.
  EXPECT_EQ(device().UserOutput(), -1);
  device().OnUserOutput(0);
  device().OnRegister18Bit6(1);
  device().OnUserOutput(4);  // any level above 0 is high
  EXPECT_EQ(device().UserOutput(), 1);
  EXPECT_EQ(device().Register18Bit6(), 1);
  const std::vector<EpcsEvent> log = device().Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, EpcsEventKind::kReconfiguration);
  EXPECT_EQ(log[0].value, 1u);
  EXPECT_EQ(log[1].kind, EpcsEventKind::kUserOutput);
  EXPECT_EQ(log[1].value, 0u);
  EXPECT_EQ(log[2].kind, EpcsEventKind::kRegister18Bit6);
  EXPECT_EQ(log[3].value, 1u);
  device().ClearLog();
  EXPECT_TRUE(device().Log().empty());
}

TEST_F(EpcsDeviceTest, TheLogKeepsItsLastRecords) {
  Host host(device());
  // Each command adds one record, with sequence numbers from 0. Five more than the log holds push
  // out records 0 to 4, so the oldest left is 5 and the newest kEpcsLogEntries + 4.
  for (uint32_t i = 0; i < kEpcsLogEntries + 5; ++i) host.Command({kEpcsWriteEnable});
  const std::vector<EpcsEvent> log = device().Log();
  ASSERT_EQ(log.size(), kEpcsLogEntries);
  EXPECT_EQ(log.front().sequence, 5u);
  EXPECT_EQ(log.back().sequence, kEpcsLogEntries + 4);
}

}  // namespace
}  // namespace qmcard::model
