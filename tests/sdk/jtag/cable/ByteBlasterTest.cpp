// ByteBlaster cable access through the parallel-port driver stand-in: the
// requests the driver sees, and the texts on the standard error stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lpt/ParallelPortDriver.h"
#include "platform/win/Kernel.h"
#include "sdk/jtag/ByteBlaster.h"

namespace {

// Compared character by character, including the two spaces after the colon and the final newline.
const std::string kNoAccess = "I/O error:  Cannot access ByteBlaster hardware\n";

// Runs f with the error stream captured and returns what was written. googletest allows one
// capture of the stream at a time, so f must not start another.
template <class F>
std::string ErrorsOf(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

using Entries = std::vector<std::pair<uint16_t, uint16_t>>;

class ByteBlasterTest : public ::testing::Test {
 protected:
  void SetUp() override { qmlpt::Enable(); }
  void TearDown() override {
    // The text is dropped on purpose: closing a device that a test has already closed reports an
    // access error.
    ErrorsOf([] { ByteBlasterClose(); });  // whatever a test left open
    EXPECT_EQ(qmlpt::OpenDevices(), 0);
    qmlpt::Disable();
  }
  // Opens the cable; nothing may go to the error stream.
  static void Open() {
    // A failed ASSERT leaves this helper only, not the test that called it. The log is emptied at
    // the end so that a test counts its own requests and not the version check and control write
    // of the opening.
    EXPECT_EQ(ErrorsOf([] { ByteBlasterOpen(); }), "");
    ASSERT_EQ(qmlpt::OpenDevices(), 1);
    qmlpt::ClearRequestLog();
  }
};

TEST_F(ByteBlasterTest, OpenChecksTheVersionAndWritesTheControlRegister) {
  EXPECT_EQ(ErrorsOf([] { ByteBlasterOpen(); }), "");
  std::vector<qmlpt::Request> log = qmlpt::RequestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, qmlpt::kRequestVersion);
  EXPECT_EQ(log[1].code, qmlpt::kRequestWriteRegister);
  EXPECT_EQ(log[1].Word(0), 2u);
  EXPECT_EQ(log[1].Word(1), 0x0Cu);
  // The register's value is checked besides the request, which shows that 0x0C arrived at offset
  // 2.
  EXPECT_EQ(qmlpt::Register(2), 0x0Cu);
  EXPECT_EQ(qmlpt::OpenDevices(), 1);
  EXPECT_EQ(ByteBlasterCheckDriver(), 1);  // checked again: the earlier device is not left open
  EXPECT_EQ(qmlpt::OpenDevices(), 1);
  // Two opens with one device still open mean that the second check closed the earlier handle
  // before it kept the new one.
  EXPECT_EQ(qmlpt::OpenCount(), 2);

  qmlpt::ClearRequestLog();
  EXPECT_EQ(ErrorsOf([] { ByteBlasterClose(); }), "");
  log = qmlpt::RequestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, qmlpt::kRequestWriteRegister);
  // Closing writes 0x0E where opening wrote 0x0C, so the two control words differ in bit 1 alone.
  EXPECT_EQ(log[0].Word(1), 0x0Eu);
  EXPECT_EQ(qmlpt::OpenDevices(), 0);
}

TEST_F(ByteBlasterTest, EveryDataWriteIsOneListRequestOfOneEntry) {
  Open();
  ByteBlasterWrite(0, 0x55);
  ByteBlasterWrite(0, 0xAA);
  std::vector<qmlpt::Request> log = qmlpt::RequestLog();
  ASSERT_EQ(log.size(), 2u);
  // Two writes must give two requests; if the entries were gathered into one list, the size check
  // above would fail.
  for (const qmlpt::Request& r : log) {
    EXPECT_EQ(r.code, qmlpt::kRequestRunWriteList);
    EXPECT_EQ(r.outputSize, 4u);
  }
  EXPECT_EQ(log[0].Entries(), (Entries{{0x0A82, 0x55}}));
  EXPECT_EQ(log[1].Entries(), (Entries{{0x0A82, 0xAA}}));
  EXPECT_EQ(qmlpt::Register(0), 0xAAu);
  // Another register: one register write of {offset, value}.
  ByteBlasterWrite(2, 0x2C);
  log = qmlpt::RequestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].code, qmlpt::kRequestWriteRegister);
  // Two 32-bit words make the eight bytes: the register offset first, then the value.
  EXPECT_EQ(log[2].input.size(), 8u);
  EXPECT_EQ(log[2].Word(0), 2u);
  EXPECT_EQ(log[2].Word(1), 0x2Cu);
  // Nothing queued: a flush sends nothing.
  ByteBlasterFlush();
  EXPECT_EQ(qmlpt::RequestLog().size(), 3u);
}

TEST_F(ByteBlasterTest, ReadSendsNoListAndReturnsTheLowByte) {
  Open();
  // The value is wider than a byte on purpose: of 0x1234A5 only 0xA5 may come back.
  qmlpt::SetRegister(1, 0x1234A5);
  EXPECT_EQ(ByteBlasterRead(1), 0xA5);
  ByteBlasterWrite(0, 0x3C);
  EXPECT_EQ(ByteBlasterRead(0), 0x3C);
  std::vector<qmlpt::Request> log = qmlpt::RequestLog();
  // The first read finds nothing written and sends no list. The write then sends its list at once,
  // ahead of the second read, which is why that read already returns 0x3C.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].code, qmlpt::kRequestReadRegister);
  EXPECT_EQ(log[0].Word(0), 1u);
  EXPECT_EQ(log[1].code, qmlpt::kRequestRunWriteList);
  EXPECT_EQ(log[2].code, qmlpt::kRequestReadRegister);
}

TEST_F(ByteBlasterTest, DriverOfAnotherVersion) {
  qmlpt::SetDriverVersion(3);
  // The check has to open the device before it can ask for the version, so on a mismatch it must
  // also close it again.
  EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(ByteBlasterCheckDriver(), 0); }),
            "I/O error:  device driver \\\\.\\ALTLPT1 is not compatible\n(Driver version is 3, expected version 2.\n");
  EXPECT_EQ(qmlpt::OpenDevices(), 0);
  // Open: the same, then its control write fails on the closed device.
  qmlpt::ClearRequestLog();
  EXPECT_EQ(ErrorsOf([] { ByteBlasterOpen(); }),
            "I/O error:  device driver \\\\.\\ALTLPT1 is not compatible\n(Driver version is 3, expected version 2.\n" +
                kNoAccess);
  EXPECT_EQ(qmlpt::OpenDevices(), 0);
  // The control write that follows the failed check is turned down before it reaches the driver,
  // so it adds an error text but no request.
  EXPECT_EQ(qmlpt::RequestLog().size(), 1u);  // the version request only
}

TEST_F(ByteBlasterTest, VersionAnswersThatDoNotPass) {
  struct Case {
    const char* what;
    qmlpt::RequestFault fault;
    std::string errors;
  } cases[] = {
      {"short answer",
       {qmlpt::kRequestVersion, qmlpt::RequestFault::kWrongByteCount, 0, 1, 2},
       "I/O error:  device driver \\\\.\\ALTLPT1 is not compatible.\n"},
      {"failed request", {qmlpt::kRequestVersion, qmlpt::RequestFault::kFail, 0, 1, 0}, ""},
  };
  // The two faults differ only in their text: an answer of the wrong size is reported as an
  // incompatible driver, while a failed request prints nothing. Both return 0 and leave no device
  // open.
  for (const Case& c : cases) {
    qmlpt::InjectFault(c.fault);
    EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(ByteBlasterCheckDriver(), 0); }), c.errors) << c.what;
    EXPECT_EQ(qmlpt::OpenDevices(), 0) << c.what;
  }
}

TEST_F(ByteBlasterTest, WithoutTheDriver) {
  qmlpt::Disable();
  // Taken before the failing calls, so that the comparison below shows whether a failed open
  // leaves a handle behind.
  const size_t handles = qmwin::OpenHandleCount();
  // ByteBlasterOpen goes on to its control write after the failed check, so both texts appear. The
  // first has no newline at its end, and the second follows directly on the same line.
  EXPECT_EQ(
      ErrorsOf([] { ByteBlasterOpen(); }),
      "I/O error:  cannot open device \\\\.\\ALTLPT1\nCheck port number and device driver installation" + kNoAccess);
  EXPECT_EQ(ErrorsOf([] { ByteBlasterClose(); }), kNoAccess);
  EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(ByteBlasterRead(1), 0); }), kNoAccess);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
  EXPECT_EQ(qmlpt::OpenCount(), 0);
  qmlpt::Enable();
  // A refused open is the same.
  qmlpt::SetOpenFailure(ERROR_ACCESS_DENIED);
  // The check alone writes no register, so the access text is missing here.
  EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(ByteBlasterCheckDriver(), 0); }),
            "I/O error:  cannot open device \\\\.\\ALTLPT1\nCheck port number and device driver installation");
}

// A request that fails, or answers another byte count, closes the device;
// later requests fail the same way without reaching the driver.
TEST_F(ByteBlasterTest, AFailedRequestClosesTheDevice) {
  // The requests are lambdas without captures, which convert to plain function pointers. A fault
  // is either a failed call or a wrong byte count; for a register write, which expects no bytes
  // back, an answer of four is wrong.
  struct Case {
    const char* what;
    qmlpt::RequestFault fault;
    void (*request)();
  } cases[] = {
      {"data write",
       {qmlpt::kRequestRunWriteList, qmlpt::RequestFault::kFail, 0, 1, 0},
       [] { ByteBlasterWrite(0, 1); }},
      {"data write, short",
       {qmlpt::kRequestRunWriteList, qmlpt::RequestFault::kWrongByteCount, 0, 1, 0},
       [] { ByteBlasterWrite(0, 1); }},
      {"register write",
       {qmlpt::kRequestWriteRegister, qmlpt::RequestFault::kFail, 0, 1, 0},
       [] { ByteBlasterWrite(2, 4); }},
      {"register write answering bytes",
       {qmlpt::kRequestWriteRegister, qmlpt::RequestFault::kWrongByteCount, 0, 1, 4},
       [] { ByteBlasterWrite(1, 4); }},
      {"read", {qmlpt::kRequestReadRegister, qmlpt::RequestFault::kFail, 0, 1, 0}, [] { ByteBlasterRead(1); }},
      {"read, short",
       {qmlpt::kRequestReadRegister, qmlpt::RequestFault::kWrongByteCount, 0, 1, 1},
       [] { ByteBlasterRead(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left the device closed, so it is opened again here. The fault goes in
    // afterwards, because the control write of the opening could otherwise run into it.
    Open();
    // A value other than zero, so that the 0 returned by the later read can only come from the
    // failure.
    qmlpt::SetRegister(1, 0x77);
    qmlpt::InjectFault(c.fault);
    EXPECT_EQ(ErrorsOf(c.request), kNoAccess);
    EXPECT_EQ(qmlpt::OpenDevices(), 0);
    EXPECT_EQ(qmlpt::RequestLog().size(), 1u);
    // With the faults gone, the errors below come from the closed device. The log staying at one
    // request shows that these calls stop before the driver.
    qmlpt::ClearFaults();
    EXPECT_EQ(ErrorsOf([] { EXPECT_EQ(ByteBlasterRead(1), 0); }), kNoAccess);
    EXPECT_EQ(ErrorsOf([] { ByteBlasterWrite(0, 2); }), kNoAccess);
    EXPECT_EQ(ErrorsOf([] { ByteBlasterClose(); }), kNoAccess);
    EXPECT_EQ(qmlpt::RequestLog().size(), 1u);
  }
}

}  // namespace
