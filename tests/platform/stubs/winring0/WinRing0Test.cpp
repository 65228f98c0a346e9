// The WinRing0 stand-in answers from the simulated machine's PEX 8111 list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/card/SimCard.h"
#include "platform/win/Library.h"

namespace {

// Attaches a simulated card and two listed bridges for each test, then loads the library that is
// to report them.
class WinRing0Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. It is set before the
    // first card call, so that the call can already see it.
    setenv("QM_SIMCARD_NAMESPACE", ("winring0-" + std::to_string(getpid())).c_str(), 1);
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::Pex8111 a;
    a.bus = 1;
    a.slot = 2;
    a.secondaryBus = 5;
    a.subordinateBus = 6;
    a.word68 = 0x1234;
    // A copy that differs only in slot and secondary bus. Both start with the same word68, so a
    // write that reached the wrong one would show.
    qmcard::Pex8111 b = a;
    b.slot = 3;
    b.secondaryBus = 7;
    qmcard::SetPex8111List({a, b});
    qmcard::ClearPex8111Writes();
    module_ = LoadLibrary("WinRing0.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the module may still be null.
    if (module_ != nullptr) FreeLibrary(module_);
    qmcard::RemoveAll();
  }
  // Looks the function up by ordinal, not by name. The cast is unchecked: F must match the
  // exported signature exactly.
  template <class F>
  F Get(WORD ordinal) {
    return reinterpret_cast<F>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
  }
  HMODULE module_ = nullptr;
};

TEST_F(WinRing0Test, OrdinalsAnswerFromThePex8111List) {
  auto init = Get<int (*)()>(7);
  auto release = Get<void (*)()>(8);
  auto find = Get<uint32_t (*)(uint16_t, uint16_t, uint8_t)>(87);
  auto read = Get<uint16_t (*)(uint32_t, uint8_t)>(83);
  auto write = Get<void (*)(uint32_t, uint8_t, uint16_t)>(86);
  ASSERT_TRUE(init && release && find && read && write);
  EXPECT_EQ(init(), 1);
  // An address is the bus shifted by 8 joined with the slot shifted by 3: bus 1, slot 2 gives
  // 0x110, and slot 3 gives 0x118.
  EXPECT_EQ(find(0x10B5, 0x8111, 0), (1u << 8) | (2u << 3));
  EXPECT_EQ(find(0x10B5, 0x8111, 1), (1u << 8) | (3u << 3));
  EXPECT_EQ(find(0x10B5, 0x8111, 2), 0xFFFFFFFFu);
  EXPECT_EQ(find(0x10B5, 0x8112, 0), 0xFFFFFFFFu);
  uint32_t address = find(0x10B5, 0x8111, 1);
  EXPECT_EQ(read(address, 0x00), 0x10B5);
  EXPECT_EQ(read(address, 0x02), 0x8111);
  EXPECT_EQ(read(address, 0x18), 0x0701);  // primary 1, secondary 7
  EXPECT_EQ(read(address, 0x68), 0x1234);
  // This address belongs to neither bridge, and the read gives all ones.
  EXPECT_EQ(read(0x12345, 0x68), 0xFFFF);
  write(address, 0x68, 0x5100);
  EXPECT_EQ(read(address, 0x68), 0x5100);
  EXPECT_EQ(qmcard::Pex8111List()[0].word68, 0x1234);
  auto writes = qmcard::Pex8111Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, address);
  EXPECT_EQ(writes[0].value, 0x5100u);
  release();
  qmcard::SetWinRing0InitFails(true);
  EXPECT_EQ(init(), 0);
}

}  // namespace
