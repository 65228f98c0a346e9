// The simulated driver and card at the request level, and the qm_simcard tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/SimState.h"
#include "platform/card/model/EepromImage.h"
#include "platform/win/Kernel.h"
#include "tests/common/SimCardNamespace.h"

namespace {

// This initialiser runs before main, so the private set of cards is chosen before any test touches
// one.
const int g_namespace = qmtest::UsePrivateSimCards("simcard");

// The control code layout keeps the transfer method in the lowest two bits, so request numbers
// advance in steps of 4 and those bits stay 0. Request 54 is 0x222000 + 216 = 0x2220D8.
constexpr DWORD Code(unsigned n) { return 0x222000u + 4u * n; }

struct Message {
  // One request block: the status in bytes 0 to 3, the device key in bytes 4 to 39, and from byte
  // 40 on the 64-bit values. Put writes at raw offsets into the same area, so offset 64 is also
  // value 3.
  uint8_t bytes[136];
  Message() { std::memset(bytes, 0, sizeof(bytes)); }
  uint32_t Status() const {
    uint32_t v;
    // Fields are copied with memcpy because the byte array has no alignment that a direct 32-bit
    // or 64-bit access could rely on.
    std::memcpy(&v, bytes, 4);
    return v;
  }
  uint64_t Value(int i) const {
    uint64_t v;
    std::memcpy(&v, bytes + 40 + 8 * i, 8);
    return v;
  }
  void SetValue(int i, uint64_t v) { std::memcpy(bytes + 40 + 8 * i, &v, 8); }
  template <class T>
  void Put(size_t offset, T v) {
    std::memcpy(bytes + offset, &v, sizeof(T));
  }
  // The 36 bytes are the whole key, up to value 0 at byte 40; filled with 0xFF they restrict the
  // search to no particular device.
  void AnyKey() { std::memset(bytes + 4, 0xFF, 36); }
};

class SimCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from nothing keeps a card left by an earlier run that broke off from showing
    // through in this one.
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
  }
  void TearDown() override { qmcard::RemoveAll(); }

  static HANDLE OpenPath(const char* path) {
    return CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static uint32_t Send(HANDLE h, unsigned n, Message& m) {
    DWORD returned = 0;
    // The call succeeds even when the driver turns the request down. The verdict is the status in
    // the block, which is answered in the same buffer the request was sent in, for example 512 for
    // success or 515 for unsupported.
    EXPECT_TRUE(DeviceIoControl(h, Code(n), m.bytes, sizeof(m.bytes), m.bytes, sizeof(m.bytes), &returned, nullptr));
    EXPECT_EQ(returned, 136u);
    return m.Status();
  }
  // Collects what the command prints to its standard output. The exit code is not passed on, and a
  // command that cannot be started gives an empty string.
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
    pclose(p);
    return out;
  }
};

TEST_F(SimCardTest, DevicePathsThatExist) {
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {{"\\\\.\\Plx8311_v631-0", true},  {"\\\\.\\Plx8311_v631-1", false}, {"\\\\.\\Plx8311_v630-0", false},
               {"\\\\.\\Plx8311_v631", false},   {"\\\\.\\PlxDma_v631-0", false},  {"\\\\.\\Plx8311_v631-0x", false},
               {"\\\\.\\QM8K_v631-0", false},    {"\\\\.\\PlxSvc_v631", false}};
  for (const Case& c : cases) {
    HANDLE h = OpenPath(c.path);
    // The whole name has to match: a missing number, trailing text, another driver version or the
    // number of an absent card all make the open fail.
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.exists) << c.path;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  qmcard::SetDriverRowPresent(21, true);
  HANDLE svc = OpenPath("\\\\.\\PlxSvc_v631");
  EXPECT_NE(svc, INVALID_HANDLE_VALUE);
  if (svc != INVALID_HANDLE_VALUE) CloseHandle(svc);
  qmcard::SetCardCount(2);  // the second card is instance 1 of the same driver
  HANDLE second = OpenPath("\\\\.\\Plx8311_v631-1");
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
}

TEST_F(SimCardTest, RequestsAnsweredFromCardState) {
  HANDLE h = OpenPath("\\\\.\\Plx8311_v631-0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Message version;
  EXPECT_EQ(Send(h, 0, version), 512u);
  // The version is packed one part to a byte, so 0x060301 is 6.3.1, the v631 of the device path.
  EXPECT_EQ(version.Value(0), 0x060301u);
  // Find: a miss reports this driver's number of matches in value 0's low byte.
  Message find;
  find.AnyKey();
  // An index of -1 can match no device, so the answer is a miss that still brings the count.
  find.SetValue(0, static_cast<uint64_t>(-1));
  EXPECT_NE(Send(h, 7, find), 512u);
  EXPECT_EQ(find.Value(0) & 0xFF, 1u);
  Message miss;
  miss.AnyKey();
  // With a single card only index 0 exists, so index 1 is the first that misses.
  miss.SetValue(0, 1);
  EXPECT_NE(Send(h, 7, miss), 512u);
  EXPECT_EQ(miss.Value(0) & 0xFF, 1u);
  // Requests the driver does not know, and the multi-host port migration that
  // a PEX 8311 cannot do, are not supported (the other requests are answered:
  // tests/sdk/hardware/bridge/PlxRequestTableTest.cpp).
  for (unsigned n : {1u, 43u, 46u, 61u, 62u}) {
    Message m;
    EXPECT_EQ(Send(h, n, m), 515u) << n;
  }
  // A bad code or a short buffer is refused by the device itself.
  Message m;
  DWORD returned = 0;
  // 0x222001 has a method bit set, so it is no multiple of 4 from the base, and 100 bytes are
  // fewer than the 136 of a block. Here the call itself returns FALSE and there is no status to
  // read.
  EXPECT_FALSE(DeviceIoControl(h, 0x222001, m.bytes, 136, m.bytes, 136, &returned, nullptr));
  EXPECT_FALSE(DeviceIoControl(h, Code(0), m.bytes, 100, m.bytes, 100, &returned, nullptr));
  // Interrupt mask: enable and disable keep it.
  Message enable;
  enable.Put<uint32_t>(68, 0x31);
  EXPECT_EQ(Send(h, 41, enable), 512u);
  EXPECT_EQ(qmcard::InterruptMask(0), 0x31u);
  Message disable;
  disable.Put<uint32_t>(68, 0x14);  // one bit that is set, one that is not
  EXPECT_EQ(Send(h, 42, disable), 512u);
  // 0x31 without the bits of 0x14 is 0x21: bit 4 goes off, and bit 2, which was not set, stays
  // off. Toggling the bits would have given 0x25.
  EXPECT_EQ(qmcard::InterruptMask(0), 0x21u);
  // Channel close answers 538 while a transfer never completed.
  Message open;
  EXPECT_EQ(Send(h, 48, open), 512u);
  // The fault is armed for one transfer only, the one sent next.
  qmcard::SetDmaFault(0, qmcard::DmaFault::kNeverComplete, 1);
  std::vector<uint8_t> buffer(16);
  Message dma;
  dma.Put<uint64_t>(64, reinterpret_cast<uintptr_t>(buffer.data()));
  dma.Put<uint32_t>(100, 16);
  // The request is accepted although the transfer never ends; that shows only when the channel is
  // closed.
  EXPECT_EQ(Send(h, 54, dma), 512u);
  Message close;
  EXPECT_EQ(Send(h, 55, close), 538u);
  Message reset;
  EXPECT_EQ(Send(h, 6, reset), 512u);  // aborts the transfer
  Message close2;
  EXPECT_EQ(Send(h, 55, close2), 512u);
  CloseHandle(h);
}

TEST_F(SimCardTest, DmaDoneSignalsThisProcessesRegistrationsUntilTheHandleCloses) {
  HANDLE h = OpenPath("\\\\.\\Plx8311_v631-0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Message open;
  ASSERT_EQ(Send(h, 48, open), 512u);
  // A manual-reset event stays signalled until ResetEvent, so the checks below can poll it without
  // using the signal up.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, static_cast<LPCWSTR>(nullptr));
  uint8_t record[24] = {};
  uint64_t ev = reinterpret_cast<uintptr_t>(event);
  // The event handle sits at byte 16 of the 24-byte record, and the request carries the record's
  // address in value 0.
  std::memcpy(record + 16, &ev, 8);
  Message reg;
  reg.SetValue(0, reinterpret_cast<uintptr_t>(record));
  reg.Put<uint32_t>(68, 1u << 4);  // DMA done of channel 0
  ASSERT_EQ(Send(h, 44, reg), 512u);
  std::vector<uint8_t> buffer(64, 0xAB);
  // The lambda takes the handle by reference, so after the reopening below it sends through the
  // new one. Value 0 is the channel, offset 64 the host buffer, 96 the card address and 100 the
  // size.
  auto transfer = [&](uint8_t channel) {
    Message dma;
    dma.SetValue(0, channel);
    dma.Put<uint64_t>(64, reinterpret_cast<uintptr_t>(buffer.data()));
    dma.Put<uint32_t>(96, 0x1000);
    dma.Put<uint32_t>(100, 64);
    return Send(h, 54, dma);
  };
  // Channel 1 is opened as well, so that its transfer succeeds and the missing signal can only
  // come from the registration being for channel 0.
  Message open1;
  open1.SetValue(0, 1);
  ASSERT_EQ(Send(h, 48, open1), 512u);
  EXPECT_EQ(transfer(1), 512u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // other channel
  EXPECT_EQ(transfer(0), 512u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  // Closing the handle ends its registration, while the event itself belongs to the test and
  // remains valid for the wait below.
  CloseHandle(h);
  // A new handle's transfer no longer reaches the closed handle's registration.
  h = OpenPath("\\\\.\\Plx8311_v631-0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(transfer(0), 512u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(h);
  CloseHandle(event);
}

TEST_F(SimCardTest, ASlowTransferInItsWindowMovesItsDataWhenItCompletes) {
  HANDLE h = OpenPath("\\\\.\\Plx8311_v631-0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Message open;
  ASSERT_EQ(Send(h, 48, open), 512u);
  const std::vector<uint8_t> card(64, 0x5C);
  // Both addresses hold the same pattern, so the two reads differ only in whether they fall into
  // the slow window.
  ASSERT_TRUE(qmcard::WriteCardMemory(0, 0x2000, card.data(), card.size()));
  ASSERT_TRUE(qmcard::WriteCardMemory(0, 0x8000, card.data(), card.size()));
  std::vector<uint8_t> buffer(64, 0);
  auto read = [&](uint32_t address) {
    Message dma;
    dma.Put<uint64_t>(64, reinterpret_cast<uintptr_t>(buffer.data()));
    dma.Put<uint32_t>(96, address);
    dma.Put<uint32_t>(100, 64);
    // A 1 here reverses the direction; the other tests leave the byte at 0 and so send from host
    // to card.
    dma.Put<uint8_t>(104, 1);  // card to host
    return Send(h, 54, dma);
  };
  // Only transfers from [0x8000, 0x9000) are slow; one of them.
  qmcard::SetDmaFault(0, qmcard::DmaFault::kLatency, 1, 300, 0x8000, 0x9000);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read(0x2000), 512u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)) << "outside the window";
  EXPECT_EQ(buffer, card);
  // The first read left the pattern in the buffer. It has to be cleared, or the watcher could not
  // tell old data from new.
  std::fill(buffer.begin(), buffer.end(), 0);
  // The data arrives at the end of the transfer: a buffer freed meanwhile
  // would be written after the time it was given for.
  std::vector<uint8_t> seen;
  // The watcher looks 100 ms into a transfer of 300 ms. It can get the card's lock at that point
  // only because the transfer does not hold it while it waits.
  std::thread watcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Under the card's lock, which the transfer holds while it moves the data.
    qmcard::WithFpgaModel(0, [&](qmcard::model::FpgaModel&) { seen.assign(buffer.begin(), buffer.end()); });
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read(0x8000), 512u);
  // The limit lies 10 ms below the 300 ms that were set.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
  // The copy is read only after the join, since the other thread writes it.
  watcher.join();
  EXPECT_EQ(seen, std::vector<uint8_t>(64, 0)) << "nothing moved before the transfer completed";
  EXPECT_EQ(buffer, card);
  // The one slow transfer is spent.
  t0 = std::chrono::steady_clock::now();
  // The fault had a count of 1 and the read outside the window did not use it up, so it went to
  // the first read of 0x8000 and this one runs at full speed.
  EXPECT_EQ(read(0x8000), 512u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  CloseHandle(h);
}

TEST_F(SimCardTest, SharedFilesArePrivateAndKeepTheirContents) {
  const char text[] = "persistent";
  // The size includes the terminating zero, which lets the text be compared as a string when it is
  // read back.
  ASSERT_TRUE(qmcard::WriteCardMemory(0, 0x1000, text, sizeof(text)));
  // The name carries the user id and the namespace, so that cards of different users or test
  // programs do not meet.
  const std::string prefix = "/qmsim-" + std::to_string(geteuid()) + "-" + qmcard::Namespace() + "-";
  for (const char* what : {"system", "card0"}) {
    const std::string name = qmcard::detail::SegmentName(qmcard::Namespace(), what);
    EXPECT_EQ(name, prefix + what);
    struct stat st {};
    ASSERT_EQ(stat(qmcard::detail::SegmentPath(qmcard::Namespace(), what).c_str(), &st), 0) << name;
    // Only the owner may read and write the file; the mask removes the file type from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(st.st_uid, geteuid()) << name;
  }
  // Card memory survives detaching (a "power cycle" of every process): no
  // mapping of the card's file is left before it is read again.
  qmcard::Detach();
  // The kernel lists each mapped file of the process here by name, so the prefix would show up if
  // a card file were still mapped.
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mapped.find(prefix), std::string::npos) << "still mapped after detaching";
  char back[sizeof(text)] = {};
  // No Attach comes before this call: reading card memory after a detach maps the file again by
  // itself.
  ASSERT_TRUE(qmcard::ReadCardMemory(0, 0x1000, back, sizeof(back)));
  EXPECT_STREQ(back, text);
  // The read starts 4 bytes before the end of card memory and asks for 8, so it is refused as a
  // whole.
  EXPECT_FALSE(qmcard::ReadCardMemory(0, qmcard::kSdramBytes - 4, back, 8));
}

TEST_F(SimCardTest, CardCountFromTheEnvironment) {
  EXPECT_EQ(qmcard::CardCount(), 1);
  setenv("QM_SIMCARD_COUNT", "3", 1);
  // The count is taken from the environment when the state is created anew, so each change of the
  // variable needs a RemoveAll before it shows.
  qmcard::RemoveAll();
  EXPECT_EQ(qmcard::CardCount(), 3);
  setenv("QM_SIMCARD_COUNT", "0", 1);
  qmcard::RemoveAll();
  // Zero is a valid count and means no card, whereas text that is no number falls back to the
  // default of one.
  EXPECT_EQ(qmcard::CardCount(), 0);
  setenv("QM_SIMCARD_COUNT", "banana", 1);
  qmcard::RemoveAll();
  EXPECT_EQ(qmcard::CardCount(), 1);
  // The variable belongs to the whole process and would change the card count of the tests that
  // run after this one.
  unsetenv("QM_SIMCARD_COUNT");
}

TEST_F(SimCardTest, ManualClock) {
  qmcard::UseManualClock(0, true);
  qmcard::SetManualTime(0, 0xFFFFFFFFu);
  qmcard::SetClockOffset(0, 1);
  // 0xFFFFFFFF plus the offset of 1 goes past 32 bits and must carry into the upper half, not wrap
  // to 0.
  EXPECT_EQ(qmcard::CardTime(0), 0x100000000ull);
  qmcard::UseManualClock(0, false);
  qmcard::SetClockOffset(0, 0);
  uint64_t a = qmcard::CardTime(0);
  Sleep(20);
  // 20 ms are 2,000 ticks, and the check is content with 1,500.
  EXPECT_GE(qmcard::CardTime(0) - a, 1500u);  // 10-µs ticks of the real clock
}

TEST_F(SimCardTest, DeadHolderOfTheStateLockIsRecovered) {
  // The card is mapped before the fork, so the child inherits the shared mapping and locks the
  // same memory as its parent.
  ASSERT_NE(qmcard::detail::Card(0), nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Die holding both locks.
    new qmcard::detail::SegmentLock(&qmcard::detail::Card(0)->header);
    // The locks are created with new and never deleted, so no destructor releases them, and _exit
    // ends the child without running any clean-up.
    new qmcard::detail::SegmentLock(&qmcard::detail::System()->header);
    _exit(0);
  }
  int status = 0;
  // The child has to be dead before the parent goes on, otherwise the locks would have a living
  // holder and there would be nothing to recover.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(qmcard::CardCount(), 1);
  EXPECT_TRUE(qmcard::WriteCardMemory(0, 0, "x", 1));
  char c = 0;
  EXPECT_TRUE(qmcard::ReadCardMemory(0, 0, &c, 1));
  EXPECT_EQ(c, 'x');
}

TEST_F(SimCardTest, ToolListsCardsAndDumpsMemory) {
  qmcard::SetCardCount(2);
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  ASSERT_TRUE(qmcard::WriteCardMemory(1, 0x7E9000, data.data(), data.size()));
  std::string tool = qmwin::HostProgramFolder() + "qm_simcard";
  std::string list = Run(tool + " list");
  EXPECT_NE(list.find("2 simulated card(s)"), std::string::npos) << list;
  EXPECT_NE(list.find("card 1: bus 7"), std::string::npos) << list;
  // The process id keeps the files of test programs running at the same time apart.
  std::string file = "/tmp/qm_simcard_dump_" + std::to_string(getpid());
  std::string out = Run(tool + " dump 1 0x7E9000 4096 " + file);
  EXPECT_NE(out.find("4096 bytes"), std::string::npos) << out;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(dumped, data);
  // The good dump is removed here, so that a file found at the end could only come from one of the
  // failing commands.
  std::remove(file.c_str());
  // Bad arguments fail with a message and no file.
  EXPECT_NE(system((tool + " dump 1 0x1FFFFFF 16 " + file + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(system((tool + " dump 5 0 16 " + file + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// The chips of the card's board, their presence and lock, the EEPROM image
// and the codec on register 108, through the test interface.
TEST_F(SimCardTest, ChipsEepromAndCodecThroughTheTestInterface) {
  using qmcard::Chip;
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kTvp5147), 0xB8);
  // An address of -1 means that the chip is not on the board, which is how the checks below see
  // the board id change the set of chips.
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kAdv7343), -1);
  qmcard::SetBoardId(0, 0x5110);
  EXPECT_EQ(qmcard::ReadFpgaRegister(0, 28), 0x5110u);
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kTvp5147), -1);
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kAdv7180B), 0x42);
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kAdv7343), 0x54) << "erased EEPROM";
  qmcard::model::PreparedEeprom below;
  // 0x200FF is the last version below 0x20100. The address stays 0x54 up to here and becomes 0x56
  // with the prepared image, so both sides of the limit are tested.
  below.boardVersion = 0x000200FF;
  qmcard::SetEepromImage(0, qmcard::model::PreparedEepromImage(below));
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kAdv7343), 0x54);
  const auto prepared = qmcard::model::PreparedEepromImage();  // board version 0x20100
  qmcard::SetEepromImage(0, prepared);
  EXPECT_EQ(qmcard::GetEepromImage(0), prepared);
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kAdv7343), 0x56);

  // Bit 0 of this register reports the lock, so it falls to 0 when the test takes the lock away.
  EXPECT_EQ(qmcard::ChipRegister(0, Chip::kAdv7180A, 0x10), 0x01);
  EXPECT_TRUE(qmcard::SetChipLocked(0, Chip::kAdv7180A, false));
  EXPECT_EQ(qmcard::ChipRegister(0, Chip::kAdv7180A, 0x10), 0x00);
  EXPECT_EQ(qmcard::ChipRegister(0, Chip::kAdv7180B, 0x10), 0x01) << "each decoder has its own lock";
  // Presence can be changed only for a chip that the current board has; for another the call fails
  // and changes nothing.
  EXPECT_FALSE(qmcard::SetChipPresent(0, Chip::kTvp5147, true)) << "not on this board";
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kSaa7105), -1);
  EXPECT_TRUE(qmcard::SetChipPresent(0, Chip::kSaa7105, true));
  EXPECT_EQ(qmcard::ChipAddress(0, Chip::kSaa7105), 0x88);
  EXPECT_TRUE(qmcard::ChipWrites(0, Chip::kSaa7105).empty());

  const qmcard::CodecState before = qmcard::GetCodecState(0);
  EXPECT_EQ(before.volume, -1);
  EXPECT_TRUE(qmcard::L3Log(0).empty());
  // Address 0x16 and status byte 0x21 on the lines of register 108.
  qmcard::WithFpgaModel(0, [](qmcard::model::FpgaModel& m) {
    // Bit 0 is the mode line, bit 1 the clock and bit 2 the data. Mode and clock start high.
    uint32_t lines = 0x3;
    m.Write(108, lines);
    // The mode line tells the two kinds of byte apart: low for the address, high for the data that
    // follows it.
    const std::pair<uint8_t, bool> bytes[] = {{0x16, false}, {0x21, true}};
    for (const auto& [byte, modeHigh] : bytes) {
      lines = modeHigh ? (lines | 1) : (lines & ~1u);
      m.Write(108, lines);
      // Bits go out lowest first, so 0x16 is sent as 0, 1, 1, 0, 1, 0, 0, 0. The data line changes
      // only while the clock is low, and the rising edge takes it over, so the three writes have
      // to stay separate and in this order.
      for (int i = 0; i < 8; ++i) {
        lines &= ~2u;
        m.Write(108, lines);
        lines = ((byte >> i) & 1) ? (lines | 4) : (lines & ~4u);
        m.Write(108, lines);
        lines |= 2;
        m.Write(108, lines);
      }
    }
  });
  const auto log = qmcard::L3Log(0);
  // Address and data byte form one entry in the log, not two.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].address, 0x16);
  EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{0x21}));
  EXPECT_EQ(qmcard::GetCodecState(0).status, 0x21);
  qmcard::ClearL3Log(0);
  EXPECT_TRUE(qmcard::L3Log(0).empty());
}


// The serial configuration device behind the driver: pin words from the
// offsets of mapped-window stores, DATA0 in register 0x6C bit 17, the pin
// registers logged, the array kept in the card's file.
class SimEpcsTest : public SimCardTest {
 protected:
  void SetUp() override {
    SimCardTest::SetUp();
    h_ = OpenPath("\\\\.\\Plx8311_v631-0");
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    Message map;
    // Value 0 selects the region to map, and the driver answers with the address of the window in
    // value 1.
    map.SetValue(0, 2);
    ASSERT_EQ(Send(h_, 9, map), 512u);
    window_ = static_cast<uint8_t*>(reinterpret_cast<void*>(static_cast<uintptr_t>(map.Value(1))));
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // The handle is closed before the base class removes the cards, and it may still be invalid
    // when SetUp broke off early.
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    SimCardTest::TearDown();
  }
  // Only the address is handed to the driver and nothing is written through the pointer here: the
  // offset in the window is the message.
  uint32_t Store(uint32_t byteOffset) {
    Message m;
    m.SetValue(0, reinterpret_cast<uintptr_t>(window_ + byteOffset));
    return Send(h_, 63, m);
  }
  // A pin word w is sent as a store at byte offset 4 x w, one 32-bit slot for each combination of
  // pins.
  void Pins(uint32_t word) { ASSERT_EQ(Store(4 * word), 512u); }
  // Each store sets all pins at once, so the last levels are kept in pins_ and one bit is changed
  // in them; the other lines then hold still.
  void Pin(uint32_t bit, bool high) { Pins(pins_ = high ? (pins_ | bit) : (pins_ & ~bit)); }
  uint32_t Register(uint32_t offset) {
    Message m;
    // Value 0 takes the register's offset and the answer comes back in value 1; request 16 uses
    // the same two places to write.
    m.SetValue(0, offset);
    EXPECT_EQ(Send(h_, 15, m), 512u);
    return static_cast<uint32_t>(m.Value(1));
  }
  void WriteRegister(uint32_t offset, uint32_t value) {
    Message m;
    m.SetValue(0, offset);
    m.SetValue(1, value);
    EXPECT_EQ(Send(h_, 16, m), 512u);
  }
  void SendByte(uint8_t byte) {
    // Bits go out highest first: 0x03 is six zeros and then two ones. The data pin is set while
    // the clock is low, so it is stable at the rising edge that takes it over.
    for (int i = 7; i >= 0; --i) {
      Pin(qmcard::model::kEpcsPinDclk, false);
      Pin(qmcard::model::kEpcsPinAsdi, ((byte >> i) & 1) != 0);
      Pin(qmcard::model::kEpcsPinDclk, true);
    }
  }
  uint8_t ReceiveByte() {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i) {
      Pin(qmcard::model::kEpcsPinDclk, false);
      Pin(qmcard::model::kEpcsPinDclk, true);
      // Each bit is read after the rising edge and shifted in from the right, so the first one
      // received ends as the highest.
      b = static_cast<uint8_t>(b << 1 | ((Register(0x6C) >> 17) & 1));
    }
    return b;
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  uint8_t* window_ = nullptr;
  // Starts at the levels the device has at rest, so that the first call of Pin changes one line
  // only.
  uint32_t pins_ = qmcard::model::kEpcsIdlePins;
};

TEST_F(SimEpcsTest, StoresDriveThePinsAndRegister6CCarriesTheOutput) {
  qmcard::SetEpcsConfig(0, qmcard::EpcsConfig{qmcard::model::kEpcs4Id, 1, 1});
  EXPECT_EQ(qmcard::EpcsCapacity(0), 524288u);
  const uint8_t image[3] = {0x5A, 0xC3, 0x7E};
  ASSERT_TRUE(qmcard::WriteEpcs(0, 0x100, image, sizeof(image)));
  WriteRegister(0x6C, 0x00032345);  // bit 17 as written is not what reads back
  // A command lasts as long as this select line is low. Raising it ends the read and completes its
  // log entry.
  Pin(qmcard::model::kEpcsPinNcs, false);
  // The opcode 0x03 is followed by a 24-bit address, high byte first: 0x00, 0x01, 0x00 is
  // 0x000100, where the image was written.
  for (uint8_t b : {uint8_t{0x03}, uint8_t{0}, uint8_t{0x01}, uint8_t{0}}) SendByte(b);
  for (uint8_t want : image) EXPECT_EQ(ReceiveByte(), want);
  Pin(qmcard::model::kEpcsPinNcs, true);
  // 0x00032345 without bit 17, which is 0x20000, leaves 0x00012345.
  EXPECT_EQ(Register(0x6C) & ~(1u << 17), 0x00012345u);  // the rest of the register as written
  EXPECT_EQ(Register(0x6C) >> 17 & 1, 1u);  // released: the line reads high

  // Stores off a word boundary or outside the handle's windows reach no pin.
  EXPECT_EQ(Store(4 * (pins_ ^ qmcard::model::kEpcsPinNconfig) + 2), 512u);
  Message outside;
  uint32_t elsewhere = 0;
  outside.SetValue(0, reinterpret_cast<uintptr_t>(&elsewhere));
  EXPECT_EQ(Send(h_, 63, outside), 523u);
  // The store off the boundary named a word with a different nCONFIG level, so the pins would
  // differ now if it had counted. Its status was still 512, while the foreign address gave 523.
  EXPECT_EQ(qmcard::GetEpcsStatus(0).pins, pins_);

  Pin(qmcard::model::kEpcsPinNconfig, false);
  // One low and high again on this pin makes one reconfiguration.
  Pin(qmcard::model::kEpcsPinNconfig, true);
  // 0x40 is bit 6. Setting and clearing it gives two log entries, with the values 1 and 0.
  WriteRegister(0x18, 0x40);
  WriteRegister(0x18, 0);
  const qmcard::EpcsStatus status = qmcard::GetEpcsStatus(0);
  EXPECT_EQ(status.reconfigurations, 1u);
  EXPECT_EQ(status.userOutput, 1);
  EXPECT_EQ(status.register18Bit6, 0);

  std::vector<qmcard::EpcsEvent> log = qmcard::EpcsLog(0);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].kind, qmcard::EpcsEventKind::kUserOutput);
  EXPECT_EQ(log[1].kind, qmcard::EpcsEventKind::kCommand);
  EXPECT_EQ(log[1].opcode, 0x03);
  EXPECT_EQ(log[1].address, 0x100u);
  // Only the three bytes read back count here, not the opcode and the address.
  EXPECT_EQ(log[1].bytes, 3u);
  EXPECT_EQ(log[2].kind, qmcard::EpcsEventKind::kReconfiguration);
  EXPECT_EQ(log[3].kind, qmcard::EpcsEventKind::kRegister18Bit6);
  EXPECT_EQ(log[3].value, 1u);
  EXPECT_EQ(log[4].value, 0u);

  // The request log still shows every store with its offset.
  size_t stores = 0;
  for (const auto& e : qmcard::RequestLog()) {
    if (e.request == 63 && e.status == 512) ++stores;
  }
  // Sending a byte takes 24 stores and receiving one 16, so the read alone makes 4 x 24 + 3 x 16 =
  // 144. The refused store does not count, as its status is not 512.
  EXPECT_GT(stores, 100u);
}

TEST_F(SimEpcsTest, TheArrayLivesInTheCardFile) {
  const uint8_t bytes[2] = {0x12, 0x34};
  ASSERT_TRUE(qmcard::WriteEpcs(0, qmcard::model::kEpcsArrayBytes - 2, bytes, 2));
  // The second byte would lie past the end of the array, so nothing is written; the last byte
  // still reads 0x34 below.
  EXPECT_FALSE(qmcard::WriteEpcs(0, qmcard::model::kEpcsArrayBytes - 1, bytes, 2));
  qmcard::ClearEpcsLog(0);
  qmcard::Detach();  // another process attaching sees the same device
  uint8_t back[3] = {};
  // Starting one byte before the written pair also shows that the write did not touch its
  // neighbour.
  ASSERT_TRUE(qmcard::ReadEpcs(0, qmcard::model::kEpcsArrayBytes - 3, back, 3));
  EXPECT_EQ(back[0], 0xFF);  // erased at creation
  EXPECT_EQ(back[1], 0x12);
  EXPECT_EQ(back[2], 0x34);
  EXPECT_EQ(qmcard::GetEpcsConfig(0).siliconId, qmcard::model::kEpcs16Id);
  // Cards are numbered from 0, so kMaxCards is the first number that can never exist.
  EXPECT_FALSE(qmcard::ReadEpcs(qmcard::kMaxCards, 0, back, 1));  // no such card
}

}  // namespace
