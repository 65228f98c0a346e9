// The parallel-port driver stand-in at the request level, and beside the
// simulated card's driver on the same device hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/lpt/ParallelPortDriver.h"
#include "platform/win/Kernel.h"
#include "tests/common/SimCardNamespace.h"

namespace {

// The initialiser runs at namespace scope, so the call is made before the tests of this program
// start. The returned number is not used here; the constant only gives the call a place to run.
const int g_namespace = qmtest::UsePrivateSimCards("lpt");

// The default argument spells \\.\ALTLPT1 once the escapes are resolved. A failed open returns
// INVALID_HANDLE_VALUE, not null, which is what the tests compare with. The caller owns the handle
// and must close it.
HANDLE OpenPort(const char* name = "\\\\.\\ALTLPT1") {
  return CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class ParallelPortDriverTest : public ::testing::Test {
 protected:
  // Each test enables the driver anew, which also sets its counters back, so the exact open counts
  // and log sizes below do not depend on the tests that ran before.
  void SetUp() override { qmlpt::Enable(); }
  // Runs even where the test body has already called Disable, so a second Disable in a row has to
  // be harmless.
  void TearDown() override { qmlpt::Disable(); }

  // Sends one request built from 32-bit words: the input length in bytes is four times the word
  // count, and an empty list goes out as a null pointer with length 0. The byte count is preset to
  // 12345, so a later check for 0 or 4 shows that the driver really stored it.
  static BOOL Send(HANDLE h, DWORD code, std::vector<uint32_t> in, DWORD outSize, DWORD* returned,
                   uint32_t* firstOut = nullptr) {
    // One word more than asked for, so out[0] exists even with outSize 0 or 2: 2 / 4 + 1 gives one
    // word. The fill value makes an output the driver left alone easy to recognise.
    std::vector<uint32_t> out(outSize / 4 + 1, 0xDEADBEEF);
    *returned = 12345;
    BOOL ok = DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(4 * in.size()),
                              outSize ? out.data() : nullptr, outSize, returned, nullptr);
    // Holds an answer only when the request succeeded and outSize was at least 4; otherwise the
    // fill value can come through.
    if (firstOut != nullptr) *firstOut = out[0];
    return ok;
  }
};

TEST_F(ParallelPortDriverTest, PresentOnlyWhileEnabled) {
  HANDLE h = OpenPort();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(qmlpt::OpenDevices(), 1);
  // Another number, no number and a longer name that begins with the right one: the match must be
  // on the whole name, not on a prefix.
  for (const char* other : {"\\\\.\\ALTLPT2", "\\\\.\\ALTLPT", "\\\\.\\ALTLPT10"}) {
    EXPECT_EQ(OpenPort(other), INVALID_HANDLE_VALUE) << other;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << other;
  }
  // The handle h is deliberately still open here. Disabling stops new opens only; it must not
  // invalidate handles already given out.
  qmlpt::Disable();
  EXPECT_FALSE(qmlpt::IsEnabled());
  EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A handle opened before keeps answering.
  DWORD returned = 0;
  uint32_t version = 0;
  EXPECT_TRUE(Send(h, qmlpt::kRequestVersion, {}, 4, &returned, &version));
  EXPECT_EQ(version, 2u);
  EXPECT_TRUE(CloseHandle(h));
  // Closing is counted even while the driver is disabled, so the number of open devices returns to
  // 0.
  EXPECT_EQ(qmlpt::OpenDevices(), 0);
  qmlpt::Enable();
  EXPECT_EQ(qmlpt::OpenCount(), 0);  // enabling starts afresh
  h = OpenPort();
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(ParallelPortDriverTest, FourRequestsWithTheirByteCounts) {
  HANDLE h = OpenPort();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  uint32_t out = 0;
  EXPECT_TRUE(Send(h, qmlpt::kRequestVersion, {}, 4, &returned, &out));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out, 2u);
  // Takes effect on a handle that is already open. Later tests expect version 2 again, so when
  // they share the process this setting must not outlive Disable and Enable.
  qmlpt::SetDriverVersion(3);
  EXPECT_TRUE(Send(h, qmlpt::kRequestVersion, {}, 4, &returned, &out));
  EXPECT_EQ(out, 3u);

  // The first word is the register offset, the second the value. A write has no output, hence a
  // byte count of 0.
  EXPECT_TRUE(Send(h, qmlpt::kRequestWriteRegister, {2, 0x0C}, 0, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(qmlpt::Register(2), 0x0Cu);
  // Sets the register directly, without a request, so the read below is checked independently of
  // the write request. It adds nothing to the log.
  qmlpt::SetRegister(1, 0x12345678);
  EXPECT_TRUE(Send(h, qmlpt::kRequestReadRegister, {1}, 4, &returned, &out));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out, 0x12345678u);
  EXPECT_TRUE(Send(h, qmlpt::kRequestReadRegister, {2}, 4, &returned, &out));
  EXPECT_EQ(out, 0x0Cu);

  // A list of two data writes comes back in the output buffer; the data
  // register holds the last value.
  uint16_t list[4] = {qmlpt::kListWriteData, 0x55, qmlpt::kListWriteData, 0xA7};
  // Each list entry is a pair of 16-bit words, command then value, so two entries take 8 bytes in
  // and 8 bytes out.
  uint16_t answer[4] = {};
  EXPECT_TRUE(DeviceIoControl(h, qmlpt::kRequestRunWriteList, list, 8, answer, 8, &returned, nullptr));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(std::memcmp(answer, list, 8), 0);
  EXPECT_EQ(qmlpt::Register(0), 0xA7u);
  // In place, as the cable layer sends it.
  uint16_t one[2] = {qmlpt::kListWriteData, 0x3C};
  // Input and output are the same buffer, so the driver must have read an entry before it writes
  // the answer over it.
  EXPECT_TRUE(DeviceIoControl(h, qmlpt::kRequestRunWriteList, one, 4, one, 4, &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(qmlpt::Register(0), 0x3Cu);

  std::vector<qmlpt::Request> log = qmlpt::RequestLog();
  // Two version requests, one write, two reads and two lists make seven, in the order sent: index
  // 2 is the write, 3 and 4 are the reads, 5 and 6 the lists.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[2].code, qmlpt::kRequestWriteRegister);
  EXPECT_EQ(log[2].Word(0), 2u);
  EXPECT_EQ(log[2].Word(1), 0x0Cu);
  EXPECT_EQ(log[3].Word(0), 1u);
  EXPECT_EQ(log[3].returned, 4u);
  // The command is written out as a number here, so a changed value of kListWriteData makes the
  // test fail.
  EXPECT_EQ(log[5].Entries(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0A82, 0x55}, {0x0A82, 0xA7}}));
  EXPECT_EQ(log[6].outputSize, 4u);
  for (const qmlpt::Request& r : log) EXPECT_TRUE(r.result);
  qmlpt::ClearRequestLog();
  EXPECT_TRUE(qmlpt::RequestLog().empty());
  CloseHandle(h);
}

TEST_F(ParallelPortDriverTest, MalformedRequestsAreRefused) {
  HANDLE h = OpenPort();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // One refused request: the input as 32-bit words, the output size in bytes and the expected last
  // error. List entries are packed into one word each, command in the low half: 0x00550A82 is
  // command 0x0A82 with value 0x55 on a little-endian machine. The list of 257 gets 257 * 4 = 1028
  // bytes of output, so that its length alone is at fault and not the room for the answer.
  struct Case {
    const char* what;
    DWORD code;
    std::vector<uint32_t> in;
    DWORD outSize;
    DWORD error;
  } cases[] = {
      {"unknown code", 0x00166A08, {}, 4, ERROR_INVALID_FUNCTION},
      {"version without room", qmlpt::kRequestVersion, {}, 2, ERROR_INSUFFICIENT_BUFFER},
      {"read without offset", qmlpt::kRequestReadRegister, {}, 4, ERROR_INVALID_PARAMETER},
      {"read of register 3", qmlpt::kRequestReadRegister, {3}, 4, ERROR_INVALID_PARAMETER},
      {"read without room", qmlpt::kRequestReadRegister, {1}, 0, ERROR_INSUFFICIENT_BUFFER},
      {"write without value", qmlpt::kRequestWriteRegister, {2}, 0, ERROR_INVALID_PARAMETER},
      {"write of a negative offset", qmlpt::kRequestWriteRegister, {0xFFFFFFFF, 1}, 0, ERROR_INVALID_PARAMETER},
      {"empty list", qmlpt::kRequestRunWriteList, {}, 4, ERROR_INVALID_PARAMETER},
      {"list of another command", qmlpt::kRequestRunWriteList, {0x00550A83}, 4, ERROR_INVALID_PARAMETER},
      {"list without room", qmlpt::kRequestRunWriteList, {0x00550A82, 0x00560A82}, 4, ERROR_INSUFFICIENT_BUFFER},
      {"list of 257 entries", qmlpt::kRequestRunWriteList, std::vector<uint32_t>(257, 0x00010A82), 1028,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    DWORD returned = 0;
    EXPECT_FALSE(Send(h, c.code, c.in, c.outSize, &returned)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    // Send preset the count to 12345, so 0 means that the driver cleared it on failure.
    EXPECT_EQ(returned, 0u) << c.what;
  }
  EXPECT_EQ(qmlpt::Register(0), 0u);  // no refused list wrote the data register
  // Refused requests are logged as well, one entry per case.
  EXPECT_EQ(qmlpt::RequestLog().size(), std::size(cases));
  CloseHandle(h);
}

TEST_F(ParallelPortDriverTest, InjectedFailures) {
  qmlpt::SetOpenFailure(ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Zero means no failure, so the next open goes through.
  qmlpt::SetOpenFailure(0);
  HANDLE h = OpenPort();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The refused open counts too: this is the number of attempts, unlike OpenDevices, which counts
  // handles still open.
  EXPECT_EQ(qmlpt::OpenCount(), 2);

  // The second and third reads fail; the others pass.
  qmlpt::InjectFault({qmlpt::kRequestReadRegister, qmlpt::RequestFault::kFail, 1, 2, 0});
  std::vector<bool> results;
  // The fault above lets 1 matching request pass and then fails 2, so rounds 0, 3 and 4 succeed
  // and rounds 1 and 2 fail.
  for (int i = 0; i < 5; ++i) {
    DWORD returned = 0;
    results.push_back(Send(h, qmlpt::kRequestReadRegister, {1}, 4, &returned) != FALSE);
    if (!results.back()) {
      // The fault was given 0 as its last value, and the request then fails with this general
      // error.
      EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    }
  }
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, true, true}));

  // A wrong byte count: the request succeeds and says so.
  qmlpt::InjectFault({qmlpt::kRequestVersion, qmlpt::RequestFault::kWrongByteCount, 0, -1, 2});
  // With -1 as its count the fault does not run out after the first round. The last value, 2, is
  // the byte count reported, while the version itself still arrives whole.
  for (int i = 0; i < 2; ++i) {
    DWORD returned = 0;
    uint32_t version = 0;
    EXPECT_TRUE(Send(h, qmlpt::kRequestVersion, {}, 4, &returned, &version));
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(version, 2u);
  }
  // Needed because a fault without a limit would also alter the next request.
  qmlpt::ClearFaults();
  DWORD returned = 0;
  EXPECT_TRUE(Send(h, qmlpt::kRequestVersion, {}, 4, &returned));
  EXPECT_EQ(returned, 4u);
  std::vector<qmlpt::Request> log = qmlpt::RequestLog();
  // Five reads, two altered version requests and one plain one. Index 1 is the first failed read,
  // index 5 the first version request with the wrong count.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_FALSE(log[1].result);
  EXPECT_EQ(log[5].returned, 2u);
  CloseHandle(h);
}

// The card's driver stays the default provider; the port claims its own
// names, and both answer side by side.
TEST_F(ParallelPortDriverTest, BesideTheSimulatedCard) {
  // Starts from an empty set of cards, so that the one attached next is the only one.
  qmcard::RemoveAll();
  ASSERT_TRUE(qmcard::Attach());
  HANDLE card = OpenPort("\\\\.\\Plx8311_v631-0");
  ASSERT_NE(card, INVALID_HANDLE_VALUE);
  HANDLE port = OpenPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  uint8_t message[136] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(card, 0x222000, message, sizeof message, message, sizeof message, &returned, nullptr));
  uint64_t cardVersion = 0;
  // The version is an 8-byte value at offset 40 of the answer; copying it avoids an unaligned
  // access through a cast pointer.
  std::memcpy(&cardVersion, message + 40, 8);
  EXPECT_EQ(cardVersion, qmcard::kDefaultDriverVersion);
  uint32_t portVersion = 0;
  EXPECT_TRUE(Send(port, qmlpt::kRequestVersion, {}, 4, &returned, &portVersion));
  EXPECT_EQ(portVersion, 2u);
  // The card's driver does not know the port's requests, nor the port the card's.
  EXPECT_FALSE(DeviceIoControl(card, qmlpt::kRequestVersion, nullptr, 0, &portVersion, 4, &returned, nullptr));
  EXPECT_FALSE(DeviceIoControl(port, 0x222000, message, sizeof message, message, sizeof message, &returned, nullptr));
  CloseHandle(card);
  CloseHandle(port);
  // Without the port the card is still there, and the port's names reach the
  // card's driver, which has no such device.
  qmlpt::Disable();
  card = OpenPort("\\\\.\\Plx8311_v631-0");
  EXPECT_NE(card, INVALID_HANDLE_VALUE);
  CloseHandle(card);
  EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The fixture only disables the port, so the test has to remove the card it attached.
  qmcard::RemoveAll();
}

}  // namespace
