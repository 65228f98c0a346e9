// The serial configuration programmer's protocol and runs on the simulated
// EPCS1, EPCS4 and EPCS16, driven in this process: round trips from files and
// buffers, the console texts, pages, refusals, verify failures, progress,
// bounded status polls and the FPGA's reconfiguration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Kernel.h"
#include "tests/sdk/hardware/epcs/SimPinConfig.h"

namespace {

using qmcard::model::EpcsEvent;
using qmcard::model::EpcsEventKind;
using qmtest::SimPinConfig;
using Bytes = std::vector<BYTE>;

constexpr uint8_t kEpcs1 = qmcard::model::kEpcs1Id;
constexpr uint8_t kEpcs4 = qmcard::model::kEpcs4Id;
constexpr uint8_t kEpcs16 = qmcard::model::kEpcs16Id;

BYTE Reversed(BYTE b) {
  BYTE r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<BYTE>(r << 1 | ((b >> i) & 1));
  return r;
}

Bytes Image(size_t n, unsigned seed) {
  Bytes b(n);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<BYTE>(x >> 24);
  }
  return b;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qm_epcs_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

const TempFolder& Folder() {
  static TempFolder folder;
  return folder;
}

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = Folder().File(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string IdLines(uint8_t id, int epcs) {
  char text[96];
  std::snprintf(text, sizeof(text), "\nInfo: Silicon ID - 0x%x \nInfo: Serial Configuration Device - EPCS%d\n", id,
                epcs);
  return text;
}

const char kProgramLines[] =
    "Info: Erasing...\nInfo: Erase Done\nInfo: Start programming process.\n\nInfo: Programming...\n"
    "Info: Programming successful\n";
const char kVerifyLines[] = "Info: Verifying...\nInfo: Verify completed\n";
const char kReadLines[] = "Info: Reading...\nInfo: Read successful\n";

std::vector<EpcsEvent> Commands(SimPinConfig& c, uint8_t opcode) {
  std::vector<EpcsEvent> out;
  for (const EpcsEvent& e : c.Device().Log())
    if (e.kind == EpcsEventKind::kCommand && e.opcode == opcode) out.push_back(e);
  return out;
}

// Runs an operation with the standard output captured.
template <class Run>
std::string Console(Run run, int* result) {
  testing::internal::CaptureStdout();
  *result = run();
  return testing::internal::GetCapturedStdout();
}

class EpcsProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetFpgaConfigYield([] {});  // each received bit yields twice: not needed in one thread
  }
  static void TearDownTestSuite() { SetFpgaConfigYield(nullptr); }
  void TearDown() override {
    qmwin::SetTickOffsetForTesting(0);
    // Every run leaves the device closed.
    EXPECT_EQ(config_.opens_, config_.closes_);
  }
  SimPinConfig config_;
};

// ---------------------------------------------------------------- round trips

struct Part {
  uint8_t id;
  int epcs;
  uint32_t capacity;
};
enum class Source { kFile, kBuffer };

class EpcsRoundTripTest : public EpcsProtocolTest, public ::testing::WithParamInterface<std::tuple<Part, Source>> {};

TEST_P(EpcsRoundTripTest, ProgramVerifyAndReadBack) {
  const Part part = std::get<0>(GetParam());
  const Source source = std::get<1>(GetParam());
  config_.Configure(part.id);
  const Bytes image = Image(4096 + 77, part.id);
  const std::string name = "image-" + std::to_string(part.epcs);
  const std::string path = WriteFile(name, image);
  Bytes caller = image;
  auto feed = [&] {
    if (source == Source::kFile) {
      config_.OpenProgramFile(CString(path));
    } else {
      config_.SetProgramData(caller.data(), static_cast<DWORD>(caller.size()));
    }
  };

  int result = 0;
  feed();
  std::string out = Console([&] { return config_.ProgramAndVerify(); }, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, IdLines(part.id, part.epcs) + kProgramLines + kVerifyLines);
  EXPECT_EQ(config_.m_nDeviceSizeCode, part.epcs);
  EXPECT_EQ(config_.m_dwDeviceCapacity, part.capacity);
  // Image bytes are sent least significant bit first.
  const BYTE* array = config_.Array();
  size_t wrong = 0;
  for (size_t i = 0; i < image.size(); ++i) wrong += array[i] != Reversed(image[i]);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(std::count(array + image.size(), array + part.capacity, 0xFF), part.capacity - image.size());
  EXPECT_EQ(caller, image);  // programming never writes the caller's buffer

  feed();
  out = Console([&] { return config_.Verify(); }, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, IdLines(part.id, part.epcs) + kVerifyLines);

  // The read-back returns the image, the rest of the device erased.
  Bytes expected = image;
  expected.resize(part.capacity, 0xFF);
  Bytes back;
  if (source == Source::kFile) {
    const std::string readPath = Folder().File(name + "-back");
    config_.OpenProgramFile(CString(readPath));
    out = Console([&] { return config_.ReadDevice(); }, &result);
    back = ReadFile(readPath);
  } else {
    back.assign(part.capacity + 16, 0xEE);
    config_.SetProgramData(back.data(), static_cast<DWORD>(back.size()));
    out = Console([&] { return config_.ReadDevice(); }, &result);
    // Only what was read is copied: the buffer's tail stays.
    EXPECT_EQ(Bytes(back.end() - 16, back.end()), Bytes(16, 0xEE));
    back.resize(part.capacity);
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, IdLines(part.id, part.epcs) + kReadLines);
  EXPECT_TRUE(back == expected) << "read-back differs";
  EXPECT_EQ(config_.m_pProgramFile, nullptr);  // released at the end of the run
}

INSTANTIATE_TEST_SUITE_P(
    Parts, EpcsRoundTripTest,
    ::testing::Combine(::testing::Values(Part{kEpcs1, 1, 131072}, Part{kEpcs4, 4, 524288}, Part{kEpcs16, 16, 2097152}),
                       ::testing::Values(Source::kFile, Source::kBuffer)),
    [](const auto& info) {
      return "Epcs" + std::to_string(std::get<0>(info.param).epcs) +
             (std::get<1>(info.param) == Source::kFile ? "File" : "Buffer");
    });

// ---------------------------------------------------------------- pages and refusals

TEST_F(EpcsProtocolTest, AnImageOf513BytesGoesOutAsThreePages) {
  SetFpgaConfigYield(nullptr);  // the processor yield of the real programmer in this one
  config_.Configure(kEpcs4);
  Bytes image = Image(513, 7);
  config_.SetProgramData(image.data(), 513);
  int result = 0;
  Console([&] { return config_.Program(); }, &result);
  SetFpgaConfigYield([] {});
  EXPECT_EQ(result, 1);
  const std::vector<EpcsEvent> pages = Commands(config_, 0x02);
  ASSERT_EQ(pages.size(), 3u);
  const uint32_t addresses[] = {0, 256, 512};
  const uint32_t sizes[] = {256, 256, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pages[i].accepted) << i;
    EXPECT_EQ(pages[i].address, addresses[i]) << i;
    EXPECT_EQ(pages[i].bytes, sizes[i]) << i;
  }
  EXPECT_EQ(config_.Array()[512], Reversed(image[512]));
  EXPECT_EQ(config_.Array()[513], 0xFF);
  // Write enable before the erase, before the programming and before each page.
  EXPECT_EQ(Commands(config_, 0x06).size(), 5u);
  EXPECT_EQ(Commands(config_, 0xC7).size(), 1u);
  DWORD state = 0, percent = 0;
  EXPECT_EQ(config_.GetProgress(&state, &percent), 1);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(percent, 100u);
}

TEST_F(EpcsProtocolTest, AnImageLargerThanTheDeviceIsRefusedBeforeAnyErase) {
  config_.Configure(kEpcs4);
  Bytes image = Image(600000, 3);
  config_.SetProgramData(image.data(), static_cast<DWORD>(image.size()));
  int result = 1;
  const std::string out = Console([&] { return config_.ProgramAndVerify(); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, IdLines(kEpcs4, 4) + "\nError: Wrong programming file");
  EXPECT_EQ(config_.m_dwDeviceCapacity, 524288u);
  EXPECT_TRUE(Commands(config_, 0xC7).empty());
  EXPECT_TRUE(Commands(config_, 0x02).empty());
  EXPECT_EQ(config_.Array()[0], 0xFF);
  EXPECT_FALSE(config_.open_);
  EXPECT_EQ(config_.m_pProgramFile, nullptr);
}

TEST_F(EpcsProtocolTest, AnUnsupportedSiliconIdEndsTheRun) {
  config_.Configure(0x11);
  Bytes image = Image(100, 1);
  config_.SetProgramData(image.data(), 100);
  int result = 1;
  const std::string out = Console([&] { return config_.Program(); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "\nError: Unsupported Device");
  EXPECT_TRUE(Commands(config_, 0xC7).empty());
  const std::vector<EpcsEvent> ids = Commands(config_, 0xAB);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].value, 0x11u);
  // A failed step skips leaving programming mode; the close still raises nCONFIG.
  EXPECT_EQ(config_.Device().Reconfigurations(), 1u);
}

TEST_F(EpcsProtocolTest, VerifyStopsAtTheFirstDifferingByte) {
  config_.Configure(kEpcs1);
  Bytes image = Image(1000, 5);
  config_.SetProgramData(image.data(), 1000);
  int result = 0;
  Console([&] { return config_.Program(); }, &result);
  ASSERT_EQ(result, 1);
  config_.Array()[700] ^= 0x10;  // one bit flipped in the device
  config_.SetProgramData(image.data(), 1000);
  const std::string out = Console([&] { return config_.Verify(); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, IdLines(kEpcs1, 1) + "Info: Verifying...\n");
  const std::vector<EpcsEvent> reads = Commands(config_, 0x03);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].bytes, 701u);  // nothing read past the difference
  DWORD state = 0, percent = 0;
  config_.GetProgress(&state, &percent);
  EXPECT_EQ(state, 3u);
  EXPECT_EQ(percent, 51u);  // 512 x 100 / 1000: the last 256-byte step reached
}

TEST_F(EpcsProtocolTest, AFailingPinStepEndsTheRunAndTheDeviceIsClosed) {
  config_.Configure(kEpcs1);
  Bytes image = Image(300, 2);
  config_.SetProgramData(image.data(), 300);
  config_.FailPinStepAfter(2000);  // in the middle of the first page
  int result = 1;
  const std::string out = Console([&] { return config_.Program(); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out.find("Programming successful"), std::string::npos);
  const std::string tail = "\nInfo: Programming...\n";  // it stopped inside the first page
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// ---------------------------------------------------------------- read-back into a buffer

TEST_F(EpcsProtocolTest, AReadBackBufferSmallerThanTheDeviceFailsAndStaysUntouched) {
  config_.Configure(kEpcs1);
  Bytes small(1000, 0x5A);
  config_.SetProgramData(small.data(), 1000);
  int result = 1;
  Console([&] { return config_.ReadDevice(); }, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(small, Bytes(1000, 0x5A));
  // No buffer at all: refused before the device is opened.
  const int opens = config_.opens_;
  config_.SetProgramData(nullptr, 131072);
  EXPECT_EQ(config_.ReadDevice(), 0);
  EXPECT_EQ(config_.opens_, opens);
}

// ---------------------------------------------------------------- progress

TEST_F(EpcsProtocolTest, ProgressOfAnEpcs1ReadMovesIn256ByteSteps) {
  config_.Configure(kEpcs1);
  const uint32_t capacity = 131072;
  // At every bit of the read, the progress is that of the last 256-byte step.
  uint32_t readBits = 0, mismatches = 0;
  config_.OnData0([&] {
    const auto& s = config_.State();
    if (s.selected == 0 || s.opcode != 0x03) return;
    const uint32_t byte = readBits++ / 8;
    DWORD state = 0, percent = 0;
    config_.GetProgress(&state, &percent);
    const uint32_t step = byte / 256 * 256;
    if (state != 2 || percent != static_cast<uint64_t>(step) * 100 / capacity) ++mismatches;
  });
  // Another thread watches the progress meanwhile.
  std::atomic<bool> done{false};
  std::vector<std::pair<DWORD, DWORD>> seen;
  std::thread watcher([&] {
    const auto sample = [&] {
      DWORD state = 0, percent = 0;
      config_.GetProgress(&state, &percent);
      if (seen.empty() || seen.back() != std::make_pair(state, percent)) seen.emplace_back(state, percent);
    };
    while (!done.load()) {
      sample();
      std::this_thread::yield();
    }
    // On a loaded machine the read may end before this thread first runs: a
    // last look after the read is always taken.
    sample();
  });
  Bytes back(capacity);
  config_.SetProgramData(back.data(), capacity);
  int result = 0;
  Console([&] { return config_.ReadDevice(); }, &result);
  done = true;
  watcher.join();
  config_.OnData0(nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(readBits, capacity * 8);
  EXPECT_EQ(mismatches, 0u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(DWORD{2}, DWORD{100}));
  // From the read's first report on: state 2, never moving back.
  auto first = std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p.first == 2; });
  ASSERT_NE(first, seen.end());
  for (auto it = first; it != seen.end(); ++it) {
    EXPECT_EQ(it->first, 2u);
    if (it != first) {
      EXPECT_GT(it->second, (it - 1)->second);
    }
  }
}

// ---------------------------------------------------------------- bounded status polls

struct Bound {
  const char* name;
  uint32_t erasePolls;
  uint32_t programPolls;
  LONGLONG before;  // tick offset that keeps the poll going
  LONGLONG after;   // tick offset past the bound
  const char* text;
  size_t pages;     // page commands sent
};

class EpcsBoundTest : public EpcsProtocolTest, public ::testing::WithParamInterface<Bound> {};

TEST_P(EpcsBoundTest, AWriteInProgressForEverEndsTheWaitAfterItsBound) {
  const Bound& b = GetParam();
  config_.Configure(kEpcs1, b.erasePolls, b.programPolls);
  // Drives the tick counter from the status polls: the bound minus a second
  // first (the wait goes on), then past it.
  int busyReads = 0, readsAfterBefore = 0;
  config_.OnData0([&] {
    if (!config_.Device().WriteInProgress()) return;
    ++busyReads;
    if (busyReads == 8 * 3) qmwin::SetTickOffsetForTesting(b.before);
    if (busyReads > 8 * 3) ++readsAfterBefore;
    if (busyReads == 8 * 10) qmwin::SetTickOffsetForTesting(b.after);
  });
  Bytes image = Image(600, 4);
  config_.SetProgramData(image.data(), 600);
  int result = 1;
  const std::string out = Console([&] { return config_.Program(); }, &result);
  config_.OnData0(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find(b.text), std::string::npos) << out;
  EXPECT_EQ(out.find("Programming successful"), std::string::npos);
  EXPECT_GE(readsAfterBefore, 8 * 7);  // the wait outlived the time below its bound
  EXPECT_LE(busyReads, 8 * 11);        // and ended within a poll of passing it
  EXPECT_EQ(Commands(config_, 0x02).size(), b.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EpcsBoundTest,
    ::testing::Values(Bound{"Erase", qmcard::model::kEpcsBusyForever, 1, 59000, 61000, "\nError: Erase timed out\n", 0},
                      Bound{"Page", 2, qmcard::model::kEpcsBusyForever, 300, 1700,
                            "\nError: Page program timed out\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- FPGA and runs

TEST_F(EpcsProtocolTest, ReconfigureCountsOneReconfigurationAndRestartLeavesTheDeviceOpen) {
  EXPECT_EQ(config_.ReconfigureFpga(), 1);
  EXPECT_EQ(config_.Device().Reconfigurations(), 1u);
  EXPECT_FALSE(config_.open_);
  EXPECT_EQ(config_.RestartFpga(), 1);
  EXPECT_EQ(config_.Device().Reconfigurations(), 2u);
  EXPECT_TRUE(config_.open_);
  EXPECT_EQ(config_.CloseDevice(), 1);
  EXPECT_EQ(config_.Device().Reconfigurations(), 2u);  // nCONFIG stayed high
  // The base class's pins do nothing and succeed.
  CAlteraFpgaAsConfig base;
  int data = 7;
  EXPECT_EQ(base.GetData0(&data), 1);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(base.SetNce(3), 1);
  EXPECT_EQ(base.ReconfigureFpga(), 1);
  DWORD state = 9, percent = 9;
  EXPECT_EQ(base.GetProgress(&state, &percent), 1);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(percent, 0u);
}

TEST_F(EpcsProtocolTest, EveryRunHasAProgrammingFileOfItsOwn) {
  config_.Configure(kEpcs1);
  ASSERT_NE(config_.m_pProgramFile, nullptr);  // made at construction
  Bytes image = Image(700, 9);
  const std::string path = WriteFile("two-runs", image);
  int result = 0;
  config_.OpenProgramFile(CString(path));
  Console([&] { return config_.Program(); }, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(config_.m_pProgramFile, nullptr);
  // The second run takes a buffer with a new programming file.
  config_.SetProgramData(image.data(), 700);
  ASSERT_NE(config_.m_pProgramFile, nullptr);
  EXPECT_EQ(config_.m_pProgramFile->m_nSource, 0);
  Console([&] { return config_.Verify(); }, &result);
  EXPECT_EQ(result, 1);
  // A run without a source, or with a file that is not there, fails before the device opens.
  const int opens = config_.opens_;
  EXPECT_EQ(config_.Verify(), 0);
  config_.OpenProgramFile(CString(Folder().File("missing")));
  EXPECT_EQ(config_.Program(), 0);
  EXPECT_EQ(config_.opens_, opens);
}

}  // namespace
