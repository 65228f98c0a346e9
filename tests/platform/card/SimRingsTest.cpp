// The simulated card's field interrupt through the driver's requests, its
// frame rings through the test interface, and the qm_simcard picture command.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/FpgaModel.h"
#include "platform/win/Kernel.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/ThreadCount.h"

namespace {

using qmtest::SettledThreadCount;
using qmtest::ThreadCount;

// Drives simulated card 0 on a hand-set clock and checks the results at three levels: events
// signalled through driver requests, frame records and ring state read straight from the
// simulation, and PNG files written by the qm_simcard program. This initialiser runs before main,
// so the private namespace is in force before a fixture attaches a card. A test sets registers and
// card memory first and moves the clock afterwards, because interrupts and frames happen as time
// passes over them. The picture test writes KnownFrame into card memory and compares the file with
// Expected, and both take their colours from kColours.
const int g_namespace = qmtest::UsePrivateSimCards("simrings");

// Follows the Windows control code layout: device type 0x22 in the top half, function 0x800 + n
// shifted left by two, buffered method and any access in the low bits. Request 44 gives 0x222000 +
// 0xB0 = 0x2220B0.
constexpr DWORD Code(unsigned n) { return 0x222000u + 4u * n; }

// One buffer serves as both input and output of a request, so the status at offset 0 is valid only
// after Send. The 8-byte values start at offset 40; offset 68, used for interrupt bits, is the
// upper half of value 3, so the two must not be set together.
struct Message {
  uint8_t bytes[136];
  Message() { std::memset(bytes, 0, sizeof(bytes)); }
  uint32_t Status() const {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
  // Nothing checks i: 0 to 11 fit, as value 11 ends at 40 + 8 * 12 = 136, the size of the buffer.
  void SetValue(int i, uint64_t v) { std::memcpy(bytes + 40 + 8 * i, &v, 8); }
  template <class T>
  void Put(size_t offset, T v) {
    std::memcpy(bytes + offset, &v, sizeof(T));
  }
};


// Control block bits as the FPGA layer writes them (the rings see the edges).
void SetControlBit(uint32_t reg, uint32_t bit, bool on) {
  // Reads the register, changes one bit and writes it back, so the other control bits keep their
  // state. With 0x02 in the register, turning bit 2 on writes 0x06.
  qmcard::WithFpgaModel(0, [&](qmcard::model::FpgaModel& m) {
    uint32_t v = 0;
    m.Read(reg, &v);
    m.Write(reg, on ? (v | (1u << bit)) : (v & ~(1u << bit)));
  });
}

// Clearing the bit first guarantees a rising edge even if it was left set, and clearing it last
// leaves the register ready for the next pulse.
void PulseControlBit(uint32_t reg, uint32_t bit) {
  SetControlBit(reg, bit, false);
  SetControlBit(reg, bit, true);
  SetControlBit(reg, bit, false);
}

void WriteRegister(uint32_t reg, uint32_t value) {
  qmcard::WithFpgaModel(0, [&](qmcard::model::FpgaModel& m) { m.Write(reg, value); });
}

// Gives each test one freshly attached card whose time moves only when the test says so. Times are
// in units of 10 microseconds: 100000 make a second, a field takes 2000 and a frame 4000.
class SimRingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cards left over from an earlier test go first, so that the card attached below is number 0
    // with fresh counters and rings.
    qmcard::RemoveAll();
    qmcard::InstallDeviceProvider();
    ASSERT_TRUE(qmcard::Attach());
    // The clock has to be manual before the time is set; otherwise real time could add fields that
    // the exact counts below do not expect.
    qmcard::UseManualClock(0, true);
    qmcard::SetManualTime(0, 10000);
  }
  void TearDown() override { qmcard::RemoveAll(); }

  static HANDLE OpenCard() {
    return CreateFile("\\\\.\\Plx8311_v631-0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static uint32_t Send(HANDLE h, unsigned n, Message& m) {
    DWORD returned = 0;
    // A failed call is recorded but does not stop the test. The caller then gets whatever status
    // the buffer holds, so callers compare it with 512, the value these requests return on
    // success.
    EXPECT_TRUE(DeviceIoControl(h, Code(n), m.bytes, sizeof(m.bytes), m.bytes, sizeof(m.bytes), &returned, nullptr));
    return m.Status();
  }
  // Request 41 adds the bits to the interrupt mask and request 42 takes them out; bits that are
  // not named stay as they were.
  static uint32_t Mask(HANDLE h, unsigned request, uint32_t bits) {
    Message m;
    m.Put<uint32_t>(68, bits);
    return Send(h, request, m);
  }
  // Registers a notification record for `bits` with an auto-reset event.
  static uint32_t Register(HANDLE h, uint8_t* record, HANDLE event, uint32_t bits) {
    std::memset(record, 0, 24);
    // The handle is widened to 64 bits because its field in the record takes 8 bytes whatever the
    // pointer size of the build.
    const uint64_t e = reinterpret_cast<uintptr_t>(event);
    std::memcpy(record + 16, &e, 8);
    Message m;
    // The driver is given the address of the record, and cancelling with request 45 names the
    // registration by that same address. The caller therefore keeps the record alive and in place
    // until it is cancelled or the handle is closed.
    m.SetValue(0, reinterpret_cast<uintptr_t>(record));
    m.Put<uint32_t>(68, bits);
    return Send(h, 44, m);
  }
};

TEST_F(SimRingsTest, FieldInterruptSignalsTheLocalInterrupt1RegistrationsOncePerField) {
  HANDLE h = OpenCard();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Auto-reset events: a successful wait consumes the signal, so a second wait that times out
  // proves that the field signalled only once.
  HANDLE lint = CreateEvent(nullptr, FALSE, FALSE, static_cast<const char*>(nullptr));
  HANDLE dma = CreateEvent(nullptr, FALSE, FALSE, static_cast<const char*>(nullptr));
  uint8_t lintRecord[24], dmaRecord[24];
  ASSERT_EQ(Mask(h, 41, 0x05), 512u);  // PCI and local interrupt 1
  ASSERT_EQ(Register(h, lintRecord, lint, 0x04), 512u);
  ASSERT_EQ(Register(h, dmaRecord, dma, 0x10), 512u);

  // Block 0 bit 1 clear: fields pass without an interrupt.
  qmcard::SetManualTime(0, 20000);
  // The jump from 10000 to 20000 passes several fields. None may count, which the raised total of
  // 2 further down confirms.
  EXPECT_EQ(WaitForSingleObject(lint, 100), WAIT_TIMEOUT);
  // Set: the next field raises it, once.
  SetControlBit(16, 1, true);
  qmcard::SetManualTime(0, 22000);
  // The signal comes from another thread, hence the generous limit here; the short waits are for
  // signals that must not come.
  EXPECT_EQ(WaitForSingleObject(lint, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(lint, 100), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(dma, 0), WAIT_TIMEOUT);  // only the local interrupt 1 registration
  qmcard::SetManualTime(0, 24000);
  // The interrupt of the previous field has not been acknowledged yet, and the new field still
  // signals the event.
  EXPECT_EQ(WaitForSingleObject(lint, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(qmcard::GetLint1(0).raised, 2u);
  EXPECT_TRUE(qmcard::GetLint1(0).pending);
  // A rising edge of bit 21 acknowledges. Two fields were raised but one pulse clears the pending
  // state, so acknowledged counts pulses that took effect, not fields.
  PulseControlBit(16, 21);
  EXPECT_EQ(qmcard::GetLint1(0).acknowledged, 1u);
  EXPECT_FALSE(qmcard::GetLint1(0).pending);

  // The mask without local interrupt 1: raised, not signalled.
  ASSERT_EQ(Mask(h, 42, 0x04), 512u);
  qmcard::SetManualTime(0, 26000);
  EXPECT_EQ(WaitForSingleObject(lint, 100), WAIT_TIMEOUT);
  // The mask holds back only the signal to the event; the card itself goes on counting, from 2 to
  // 3.
  EXPECT_EQ(qmcard::GetLint1(0).raised, 3u);
  ASSERT_EQ(Mask(h, 41, 0x04), 512u);
  qmcard::SetManualTime(0, 28000);
  EXPECT_EQ(WaitForSingleObject(lint, 5000), WAIT_OBJECT_0);

  // The watching thread lives as long as a local interrupt 1 registration
  // (counted against the threads of the process while it runs, which may
  // include a sanitizer's own).
  const int threads = ThreadCount() - 1;
  Message cancel;
  cancel.SetValue(0, reinterpret_cast<uintptr_t>(lintRecord));
  EXPECT_EQ(Send(h, 45, cancel), 512u);
  // The registration for 0x10 is still in place here, so it alone does not keep the watching
  // thread running.
  EXPECT_EQ(SettledThreadCount(threads), threads);
  qmcard::SetManualTime(0, 30000);
  EXPECT_EQ(WaitForSingleObject(lint, 100), WAIT_TIMEOUT);
  // Closing the handle drops the rest; a new registration starts it again.
  ASSERT_EQ(Register(h, lintRecord, lint, 0x04), 512u);
  // Counted without settling: the thread must exist by the time the registration request returns.
  EXPECT_EQ(ThreadCount(), threads + 1);
  CloseHandle(h);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  CloseHandle(lint);
  CloseHandle(dma);
}

TEST_F(SimRingsTest, RingsThroughTheTestInterface) {
  // Slots lie back to back, so slot 1 starts one video frame after the ring's base: 720 * 576
  // pixels * 2 bytes = 829440.
  EXPECT_EQ(qmcard::FrameSlotAddress(qmcard::FrameRing::kVideoPlayback, 1), 0x7E9000u + 829440u);
  EXPECT_EQ(qmcard::FrameBytes(qmcard::FrameRing::kAudioCapture), 7680u);
  std::vector<uint8_t> frame(qmcard::kVideoFrameBytes, 0x61);
  // The frame only waits in a queue until capture is on and the clock reaches a frame time.
  ASSERT_TRUE(qmcard::InjectCaptureFrame(0, qmcard::FrameRing::kVideoCapture, frame.data(), frame.size()));
  EXPECT_EQ(qmcard::PendingCaptureFrames(0, qmcard::FrameRing::kVideoCapture), 1);
  EXPECT_FALSE(qmcard::InjectCaptureFrame(0, qmcard::FrameRing::kAudioPlayback, frame.data(), frame.size()));
  SetControlBit(16, 2, true);  // video capture on
  // A single jump of the clock has to produce each frame time it passes, not just the last one.
  qmcard::SetManualTime(0, 20000);
  const auto records = qmcard::FrameRecords(0, qmcard::FrameRing::kVideoCapture);
  ASSERT_EQ(records.size(), 3u);  // 12000, 16000, 20000
  EXPECT_TRUE(records[0].injected);
  EXPECT_EQ(records[0].checksum, qmcard::FrameChecksum(frame.data(), frame.size()));
  // The queue held one frame, so the second capture falls back to the generated pattern. That
  // pattern depends on the serial number and can be rebuilt here for comparison.
  const std::vector<uint8_t> pattern = qmcard::CapturePattern(qmcard::FrameRing::kVideoCapture, records[1].serial);
  EXPECT_EQ(records[1].checksum, qmcard::FrameChecksum(pattern.data(), pattern.size()));
  // Nothing takes frames out of the ring, so all three captures still occupy slots.
  EXPECT_EQ(qmcard::GetFrameRing(0, qmcard::FrameRing::kVideoCapture).used, 3u);
  EXPECT_EQ(qmcard::GetFrameRing(0, qmcard::FrameRing::kVideoCapture).slotTime[2], 20000u);
  EXPECT_EQ(qmcard::ReadFpgaRegister(0, 148), 3u);  // the register shows the current time too

  // Audio playback shown, with its data.
  std::vector<uint8_t> sound(16384, 0x22);
  // The buffer is larger than one audio frame, so the comparison with 7680 bytes below also shows
  // that no more than a frame is recorded.
  ASSERT_TRUE(qmcard::WriteCardMemory(0, qmcard::FrameSlotAddress(qmcard::FrameRing::kAudioPlayback, 0), sound.data(),
                                      sound.size()));
  // The frame time of the slot goes in before the pulse that hands the slot over; the frame is
  // then shown when the clock reaches that time.
  WriteRegister(232, 24000);
  PulseControlBit(144, 8);
  qmcard::SetManualTime(0, 24000);
  qmcard::FrameRecord shown;
  std::vector<uint8_t> data;
  ASSERT_TRUE(qmcard::ShownFrame(0, qmcard::FrameRing::kAudioPlayback, 0, &shown, &data));
  EXPECT_EQ(shown.frameTime, 24000u);
  EXPECT_EQ(data, std::vector<uint8_t>(7680, 0x22));
  // One frame was shown, so index 1 does not exist. The output pointers may be null when only the
  // answer matters.
  EXPECT_FALSE(qmcard::ShownFrame(0, qmcard::FrameRing::kAudioPlayback, 1, nullptr, nullptr));

  // ASI: the default source sends null packets at 9 Mbit/s; the sink is empty.
  SetControlBit(512, 4, true);
  qmcard::SetManualTime(0, 124000);  // one second: 9,000,000 / (8 x 188) items
  // 9,000,000 / 1504 is 5984.04, and only whole packets of 188 bytes count.
  EXPECT_EQ(qmcard::GetAsiInput(0).written, 5984u);
  EXPECT_TRUE(qmcard::AsiOutputSink(0).empty());
  EXPECT_TRUE(qmcard::GetAsiOutput(0).paced);
}

// ---- qm_simcard picture ----

struct Rgb {
  // Plain int, so that a mismatch prints as numbers; uint8_t would be streamed as characters.
  int r, g, b;
};

// Rows are stored top down without padding, three bytes a pixel. At does not check its arguments;
// in an image 720 wide, pixel (1, 2) starts at byte (2 * 720 + 1) * 3 = 4323.
struct PngImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Returns false for a file that cannot be opened, a libpng error or a format other than 8-bit RGB.
// In the last case width and height are filled in but rgb stays empty.
bool ReadPng(const std::string& path, PngImage* image) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so the structures and the file have to be
  // released here as well as at the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  image->width = png_get_image_width(png, info);
  image->height = png_get_image_height(png, info);
  const bool rgb8 = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
  if (rgb8) {
    image->rgb.resize(static_cast<size_t>(image->width) * image->height * 3);
    for (uint32_t y = 0; y < image->height; ++y) png_read_row(png, &image->rgb[static_cast<size_t>(y) * image->width * 3], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return rgb8;
}

// Studio range puts black at luma 16 and white at 235. The grey with luma 126 therefore becomes
// (126 - 16) * 255 / 219 = 128.
struct Colour {
  uint8_t y, cb, cr;
  Rgb rgb;  // its value in RGB, ITU-R BT.601 studio range
};
// 100% colours and greys of BT.601.
const Colour kColours[8] = {{16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}},
                            {81, 90, 240, {255, 0, 0}},      {145, 54, 34, {0, 255, 0}},
                            {41, 240, 110, {0, 0, 255}},     {210, 16, 146, {255, 255, 0}},
                            {170, 166, 16, {0, 255, 255}},   {126, 128, 128, {128, 128, 128}}};

// Eight bars of 90 pixels, in reverse order in the lower half; the first
// pixel pair of the top line is black then white.
std::vector<uint8_t> KnownFrame() {
  std::vector<uint8_t> f(qmcard::kVideoFrameBytes);
  for (uint32_t y = 0; y < 576; ++y) {
    // Two neighbouring pixels share one Cb and one Cr, so the frame is filled in pairs of four
    // bytes: Y, Cb, Y, Cr.
    for (uint32_t x = 0; x < 720; x += 2) {
      // Bars are 90 pixels wide, an even number, so no pair straddles two colours. Pixel 100 is in
      // bar 1 in the upper half and in bar 6 in the lower half, which would expose a picture
      // written upside down.
      const uint32_t bar = y < 288 ? x / 90 : 7 - x / 90;
      const Colour& c = kColours[bar];
      uint8_t* p = &f[(y * 720 + x) * 2];
      p[0] = c.y;
      p[1] = c.cb;
      p[2] = c.y;
      p[3] = c.cr;
    }
  }
  // Elsewhere both pixels of a pair have equal luma, so only this pair can show the two luma bytes
  // being swapped.
  f[0] = 16;
  f[1] = 128;
  f[2] = 235;
  f[3] = 128;
  return f;
}

Rgb Expected(uint32_t x, uint32_t y) {
  if (y == 0 && x < 2) return x == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  return kColours[y < 288 ? x / 90 : 7 - x / 90].rgb;
}

// Standard error is merged into the output so that tests can look for messages. The result is the
// exit code, or -1 if the command could not be started or did not exit normally. The arguments
// pass through a shell, so they must not need quoting.
int RunTool(const std::string& args, std::string* output) {
  const std::string command = qmwin::HostProgramFolder() + "qm_simcard " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  output->clear();
  while (fgets(buf, sizeof(buf), p)) *output += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExpectPicture(const std::string& path) {
  PngImage image;
  ASSERT_TRUE(ReadPng(path, &image));
  ASSERT_EQ(image.width, 720u);
  ASSERT_EQ(image.height, 576u);
  int mismatches = 0;
  for (uint32_t y = 0; y < 576; ++y) {
    for (uint32_t x = 0; x < 720; ++x) {
      const Rgb got = image.At(x, y), want = Expected(x, y);
      // One step of difference per channel is allowed for rounding in the conversion.
      if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1) {
        // Only the first four wrong pixels are printed, but all are counted; a wholly wrong
        // picture would otherwise print 414720 lines.
        if (++mismatches < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << got.r << " " << got.g << " " << got.b << " instead of "
                        << want.r << " " << want.g << " " << want.b;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(SimRingsTest, PictureOfTheDisplayedFrameIsItsFrameInRgb) {
  // The process number keeps test processes running at the same time out of each other's folder.
  const std::string dir = "/tmp/qm_simcard_picture_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  std::string out;
  EXPECT_EQ(RunTool("picture 0 " + dir + "/none.png", &out), 1);
  EXPECT_NE(out.find("has not displayed a picture"), std::string::npos) << out;

  // Slot 0 of the playback ring, shown at 16000.
  const std::vector<uint8_t> frame = KnownFrame();
  ASSERT_TRUE(qmcard::WriteCardMemory(0, qmcard::FrameSlotAddress(qmcard::FrameRing::kVideoPlayback, 0), frame.data(),
                                      frame.size()));
  WriteRegister(188, 16000);
  WriteRegister(272, 0);
  PulseControlBit(144, 3);
  qmcard::SetManualTime(0, 16000);
  ASSERT_EQ(qmcard::FrameRecords(0, qmcard::FrameRing::kVideoPlayback).size(), 1u);
  // The slot is overwritten afterwards: the picture is the frame shown.
  std::vector<uint8_t> other(frame.size(), 0x80);
  // A tool that read the slot now would draw plain grey, so the bars can only come from the copy
  // kept when the frame was shown.
  qmcard::WriteCardMemory(0, qmcard::FrameSlotAddress(qmcard::FrameRing::kVideoPlayback, 0), other.data(),
                          other.size());
  ASSERT_EQ(RunTool("picture 0 " + dir + "/shown.png", &out), 0) << out;
  ExpectPicture(dir + "/shown.png");

  // A slot of a ring.
  qmcard::WriteCardMemory(0, qmcard::FrameSlotAddress(qmcard::FrameRing::kVideoCapture, 5), frame.data(),
                          frame.size());
  // Naming a ring and slot reads card memory directly: capture was never switched on in this test,
  // yet slot 5 can be drawn.
  ASSERT_EQ(RunTool("picture 0 " + dir + "/slot.png capture 5", &out), 0) << out;
  ExpectPicture(dir + "/slot.png");

  // Exit code 2 stands for arguments the tool rejects, 1 for valid arguments it cannot carry out.
  // The slot numbers 8 and -1 lie just outside either end of the range.
  struct Bad {
    std::string args;
    int exit;
    const char* message;
  } bad[] = {{"picture 1 " + dir + "/x.png", 1, "no simulated card 1"},
             {"picture 0 " + dir + "/x.png playback 8", 2, "slot 0-7"},
             {"picture 0 " + dir + "/x.png capture -1", 2, "slot 0-7"},
             {"picture 0 " + dir + "/x.png sideways 1", 2, "usage"},
             {"picture 0 /nonexistent-folder/x.png", 1, "cannot write"}};
  for (const Bad& b : bad) {
    EXPECT_EQ(RunTool(b.args, &out), b.exit) << b.args;
    EXPECT_NE(out.find(b.message), std::string::npos) << b.args << ": " << out;
  }
  // Four of the cases name this file, and none of them may leave it behind.
  EXPECT_NE(access((dir + "/x.png").c_str(), F_OK), 0);
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
