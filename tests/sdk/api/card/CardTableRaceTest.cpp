// The card table under calls from other threads of the process and after a
// refused open, through the library as an application calls it: a call that
// races a close completes on the open card or gives 0, and a card whose last
// open failed takes no call but OpenCard and CloseCard.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/Qm4400ruzplay.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"

namespace {

constexpr uint32_t kRaceCard = 3;
constexpr uint32_t kRefusedCard = 4;
constexpr uint32_t kOwnerAndClient = QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT | QM4400RUZPLAY_OPEN_NO_HARDWARE;
constexpr uint32_t kOwner = QM4400RUZPLAY_OPEN_OWNER | QM4400RUZPLAY_OPEN_NO_HARDWARE;
constexpr uint32_t kClient = QM4400RUZPLAY_OPEN_CLIENT | QM4400RUZPLAY_OPEN_NO_HARDWARE;
constexpr uint32_t kPoison = 0xA5A5A5A5u;

class PrivateCards : public ::testing::Environment {
 public:
  void SetUp() override {
    qmtest::UsePrivateSimCards("cardtable-race");
    setenv("QM_SIMCARD_COUNT", "16", 1);
  }
};
::testing::Environment* const kPrivateCards = ::testing::AddGlobalTestEnvironment(new PrivateCards);

std::string ProgramFolder() {
  char path[4096] = {0};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
  return text.substr(0, text.rfind('/') + 1);
}

std::string ProgramTitle() {
  char path[4096] = {0};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
  return text.substr(text.rfind('/') + 1);
}

// Every log file this program wrote, one after the other.
std::string ReadLogs() {
  const std::string folder = ProgramFolder() + "Logfile";
  const std::string title = ProgramTitle() + "_";
  std::string text;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, title.c_str(), title.size()) != 0) continue;
      if (FILE* f = fopen((folder + "/" + e->d_name).c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
        fclose(f);
      }
    }
    closedir(d);
  }
  return text;
}

void RemoveLogs() {
  const std::string folder = ProgramFolder() + "Logfile";
  const std::string title = ProgramTitle() + "_";
  std::vector<std::string> doomed;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, title.c_str(), title.size()) == 0) doomed.push_back(folder + "/" + e->d_name);
    closedir(d);
  }
  for (const auto& f : doomed) unlink(f.c_str());
}

class LogCleanup : public ::testing::Environment {
 public:
  void TearDown() override { RemoveLogs(); }
};
::testing::Environment* const kLogCleanup = ::testing::AddGlobalTestEnvironment(new LogCleanup);

// ---- calls racing a close ----

using Call = int (*)(uint32_t card);

int CallGetBoardVersion(uint32_t card) {
  uint32_t v = 0;
  return Norvane_Qm4400ruzplay_GetBoardVersion(&v, card);
}
int CallMediaGetStatus(uint32_t card) {
  uint32_t v = 0;
  return Norvane_Qm4400ruzplay_MediaGetStatus(&v, card);
}
int CallMediaGetTimeCode(uint32_t card) {
  uint32_t v = 0;
  return Norvane_Qm4400ruzplay_MediaGetTimeCode(&v, card);
}

const Call kMonitorCalls[] = {CallGetBoardVersion, CallMediaGetStatus, CallMediaGetTimeCode};

// Calls that any number of threads make at once: versions, settings, media,
// overlay, clock and the render hand-over.
const Call kAnyCalls[] = {
    CallMediaGetStatus,
    CallMediaGetTimeCode,
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_GetFPGAVersion(&v, card);
    },
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_GetDriverVersion(&v, card);
    },
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_GetCardTypeNumber(&v, card);
    },
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_GetVideoMode(&v, card);
    },
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_GetSyncSource(&v, card);
    },
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_GetVideoSource(&v, card);
    },
    [](uint32_t card) {
      uint32_t a = 0, b = 0;
      return Norvane_Qm4400ruzplay_MediaPeek(&a, &b, card);
    },
    [](uint32_t card) {
      MediaFileInformation info;
      return Norvane_Qm4400ruzplay_MediaGetFileInformation(&info, card);
    },
    [](uint32_t card) {
      uint32_t v = 0;
      return Norvane_Qm4400ruzplay_CgGetOverlayMode(&v, card);
    },
    [](uint32_t card) {
      void* p = nullptr;
      return Norvane_Qm4400ruzplay_CgGetBufferAddress(&p, card);
    },
    [](uint32_t card) {
      int64_t t = 0;
      return Norvane_Qm4400ruzplay_GetDirectShowTimer(&t, card);
    },
    [](uint32_t card) {
      MediaFrame frame;
      std::memset(&frame, 0, sizeof frame);
      return Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, card);
    },
    [](uint32_t card) {
      MediaFrame frame;
      std::memset(&frame, 0, sizeof frame);
      return Norvane_Qm4400ruzplay_Render1GetAudioFrameBuffer(&frame, card);
    },
    [](uint32_t card) { return Norvane_Qm4400ruzplay_MediaStop(card); },
    [](uint32_t card) { return Norvane_Qm4400ruzplay_SetVideoOverlayMode(0, card); },
};

// Calls that one thread alone makes (the overlay's pixels and the board
// version's cache take no lock of the dispatch layer, so two writers at once
// would race each other whatever the card table does).
const Call kOneThreadCalls[] = {
    CallGetBoardVersion,
    [](uint32_t card) {
      uint32_t pixels[4] = {0x11223344u, 0x55667788u, 0, 0};
      return Norvane_Qm4400ruzplay_CgSetRectangle(0, 0, 2, 2, pixels, card);
    },
    [](uint32_t card) {
      uint32_t pixels[4] = {0, 0, 0, 0};
      return Norvane_Qm4400ruzplay_CgGetRectangle(0, 0, 2, 2, pixels, card);
    },
    [](uint32_t card) { return Norvane_Qm4400ruzplay_CgClearScreen(card); },
    CallMediaGetStatus,
};

struct RaceCase {
  const char* what;
  int threads;
  // Thread 0 calls the first set, every other thread the second.
  const Call* firstCalls;
  size_t firstCount;
  const Call* otherCalls;
  size_t otherCount;
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.what; }

class CallsRacingAClose : public ::testing::TestWithParam<RaceCase> {};

// The main thread opens and closes the card again and again while other
// threads call it all the time; every open and close works and no call
// gives anything but 0 or 1. Bounded in rounds and in time.
TEST_P(CallsRacingAClose, CompleteOrGiveZero) {
  const RaceCase& c = GetParam();
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, strange{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t)
    threads.emplace_back([&, t] {
      std::minstd_rand random(1234u + static_cast<unsigned>(t));
      while (!stop.load()) {
        const int r = t == 0 ? c.firstCalls[random() % c.firstCount](kRaceCard)
                             : c.otherCalls[random() % c.otherCount](kRaceCard);
        if (r != 0 && r != 1) strange.fetch_add(1);
        calls.fetch_add(1);
      }
    });
  // At least kMinRounds, then more while the time lasts.
  constexpr int kMinRounds = 3, kRounds = 24;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int rounds = 0;
  for (; rounds < kMinRounds || (rounds < kRounds && std::chrono::steady_clock::now() < deadline); ++rounds) {
    const int opened = Norvane_Qm4400ruzplay_OpenCard(kOwnerAndClient, kRaceCard);
    EXPECT_EQ(opened, 1) << "round " << rounds;
    if (opened != 1) break;
    // Let the callers reach the open card before it closes.
    const long before = calls.load();
    for (int i = 0; i < 200 && calls.load() < before + 4 * c.threads; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int closed = Norvane_Qm4400ruzplay_CloseCard(kRaceCard);
    EXPECT_EQ(closed, 1) << "round " << rounds;
    if (closed != 1) break;
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(strange.load(), 0);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kRaceCard), 0) << "the entry is empty";
}

INSTANTIATE_TEST_SUITE_P(CardTable, CallsRacingAClose,
                         ::testing::Values(RaceCase{"8 threads calling any export", 8, kOneThreadCalls,
                                                    std::size(kOneThreadCalls), kAnyCalls, std::size(kAnyCalls)},
                                           RaceCase{"1 thread polling the monitor calls", 1, kMonitorCalls,
                                                    std::size(kMonitorCalls), nullptr, 0}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return info.param.threads == 1 ? std::string("OneMonitorThread")
                                                          : std::string("EightThreads");
                         });

// A render call that waits for a free frame does not hold the close up:
// on the card's standing clock no frame is ever given back, so the call
// waits until the close begins, then gives 0, and the close returns.
TEST(CardTableClose, ARenderCallWaitingForAFreeFrameEndsWithTheClose) {
  qmfilters_test::OwnerCard owner;  // card 0, as its owner, on the manual clock
  ASSERT_TRUE(owner.Open());
  constexpr uint32_t kCard = qmfilters_test::OwnerCard::kCard;
  std::atomic<int> lent{0}, lastResult{-1};
  std::atomic<bool> inside{false};
  std::thread renderer([&] {
    for (int i = 0; i < 10000; ++i) {
      MediaFrame frame;
      std::memset(&frame, 0, sizeof frame);
      inside.store(true);
      const int got = Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(&frame, kCard);
      inside.store(false);
      lastResult.store(got);
      if (!got || !Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, kCard)) return;
      lent.fetch_add(1);
    }
  });
  // The pool runs dry: the borrow stays inside for good.
  int before = -1;
  bool waiting = false;
  for (int i = 0; i < 200 && !waiting; ++i) {
    before = lent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiting = inside.load() && lent.load() == before && lastResult.load() == 1;
  }
  if (!waiting) {
    ADD_FAILURE() << "the free pool did not run dry (" << lent.load() << " frames handed over)";
    owner.Close();
    renderer.join();
    return;
  }
  auto closed = std::async(std::launch::async, [&] { return owner.Close(); });
  if (closed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "CloseCard waits for the render call, which waits for the closing engine";
    fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_EQ(closed.get(), 1);
  renderer.join();
  EXPECT_EQ(lastResult.load(), 0);
  EXPECT_EQ(lent.load(), before);
}

// ---- a card whose last open failed ----

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct FailedOpenCase {
  const char* function;
  int (*call)(uint32_t* out, void** address, const wchar_t* file);
};

const FailedOpenCase kFailedOpenCases[] = {
    {"GetFPGAVersion",
     [](uint32_t* out, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_GetFPGAVersion(out, kRefusedCard); }},
    {"GetBoardVersion",
     [](uint32_t* out, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_GetBoardVersion(out, kRefusedCard); }},
    {"SetVideoRelayMode",
     [](uint32_t*, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_SetVideoRelayMode(10, 1, kRefusedCard); }},
    {"SetSyncSource",
     [](uint32_t*, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_SetSyncSource(0, kRefusedCard); }},
    {"RestoreDefault",
     [](uint32_t*, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_RestoreDefault(kRefusedCard); }},
    {"CgUpdateOneFrame",
     [](uint32_t*, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_CgUpdateOneFrame(kRefusedCard); }},
    {"CgGetBufferAddress",
     [](uint32_t*, void** address, const wchar_t*) {
       return Norvane_Qm4400ruzplay_CgGetBufferAddress(address, kRefusedCard);
     }},
    {"GetVideoMode",
     [](uint32_t* out, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_GetVideoMode(out, kRefusedCard); }},
    {"MediaGetStatus",
     [](uint32_t* out, void**, const wchar_t*) { return Norvane_Qm4400ruzplay_MediaGetStatus(out, kRefusedCard); }},
    {"RecorderOpen", [](uint32_t*, void**,
                        const wchar_t* file) { return Norvane_Qm4400ruzplay_RecorderOpen(1, 0, file, kRefusedCard); }},
    {"RecorderStartWriteTsFile",
     [](uint32_t*, void**, const wchar_t* file) {
       return Norvane_Qm4400ruzplay_RecorderStartWriteTsFile(file, kRefusedCard);
     }},
};

class FailedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-cardtable-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    Norvane_Qm4400ruzplay_CloseCard(kRefusedCard);
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink((dir_ + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

// A client without an owner is refused; every call on the card but OpenCard
// and CloseCard then gives 0 with nothing written, no file made, and a log
// line naming the function and the card.
TEST_F(FailedOpen, EveryCallGivesZeroWithNothingWritten) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(kClient, kRefusedCard), 0);
  for (const FailedOpenCase& c : kFailedOpenCases) {
    SCOPED_TRACE(c.function);
    const std::string file = dir_ + "/" + c.function + ".out";
    const std::wstring wideFile = Wide(file);
    uint32_t out = kPoison;
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(kPoison));
    EXPECT_EQ(c.call(&out, &address, wideFile.c_str()), 0);
    EXPECT_EQ(out, kPoison);
    EXPECT_EQ(address, reinterpret_cast<void*>(static_cast<uintptr_t>(kPoison)));
    EXPECT_FALSE(FileExists(file));
    const std::string line = std::string(c.function) + " card " + std::to_string(kRefusedCard) + ": refused";
    EXPECT_NE(ReadLogs().find(line), std::string::npos) << "no log line \"" << line << "\"";
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kRefusedCard), 1) << "releases what the failed open left";
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kRefusedCard), 0) << "the entry is empty";
}

// Once another process owns the card, the same entry opens as its client and
// takes every call again.
TEST_F(FailedOpen, TheEntryOpensOnceAnOwnerExists) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(kClient, kRefusedCard), 0);
  uint32_t version = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetFPGAVersion(&version, kRefusedCard), 0);
  qmtest::ChildProcess owner(QM_CARD_CHILD);
  ASSERT_EQ(owner.Ask("open " + std::to_string(kOwner) + " " + std::to_string(kRefusedCard)), "1");
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(kClient, kRefusedCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetFPGAVersion(&version, kRefusedCard), 1);
  EXPECT_NE(version, kPoison);
  void* address = nullptr;
  EXPECT_EQ(Norvane_Qm4400ruzplay_CgGetBufferAddress(&address, kRefusedCard), 1);
  EXPECT_NE(address, nullptr);
  EXPECT_EQ(Norvane_Qm4400ruzplay_RestoreDefault(kRefusedCard), 1);
  EXPECT_EQ(Norvane_Qm4400ruzplay_OpenCard(kClient, kRefusedCard), 0) << "open in this process already";
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetFPGAVersion(&version, kRefusedCard), 1) << "still open";
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kRefusedCard), 1);
  EXPECT_EQ(owner.Ask("close " + std::to_string(kRefusedCard)), "1");
}

}  // namespace
