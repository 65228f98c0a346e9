// The card side of the demonstration program's end-to-end tests: simulated
// cards of this test program's own, test owner processes that hold them in
// open mode 1, the card's expected output (the owner's background with an
// overlay frame blended over it by the library's own blend), and a watch on
// the pictures the card displays.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/win/Kernel.h"
#include "sdk/imaging/ops/VideoImageOps.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/WaitFor.h"
#include "tests/demo/e2e/OwnerBackground.h"

namespace cgdemo_e2e {

constexpr size_t kOutputBytes = qmcard::kVideoFrameBytes;  // 720 x 576 4:2:2

// Gives this test program `count` fresh simulated cards (PAL, board 0x5100,
// the card's real clock) in a namespace of its own; the owner processes and
// the program under test inherit it.
inline bool PrepareCards(const std::string& name, int count) {
  setenv("QM_SIMCARD_NAMESPACE", (name + "-" + std::to_string(getpid())).c_str(), 1);
  setenv("QM_SIMCARD_COUNT", std::to_string(count).c_str(), 1);
  qmcard::RemoveAll();
  if (!qmcard::Attach()) return false;
  qmcard::SetCardCount(count);
  for (int card = 0; card < count; ++card) {
    qmcard::model::PreparedEeprom eeprom;
    eeprom.videoMode = 1;
    qmcard::SetEepromImage(card, qmcard::model::PreparedEepromImage(eeprom));
    qmcard::SetBoardId(card, 0x5100);
    qmcard::UseManualClock(card, false);
  }
  return true;
}

// A test owner process (TestOwner.cpp) of one card.
class TestOwner {
 public:
  explicit TestOwner(int card)
      : card_(card), process_(QM_DEMO_TEST_OWNER, {{"QM_OWNER_CARD", std::to_string(card)}}) {
    const std::string first = process_.Answer();
    int pid = 0;
    opened_ = sscanf(first.c_str(), "open=1 pid=%d", &pid) == 1;
    pid_ = pid;
    first_ = first;
  }
  ~TestOwner() {
    if (paused_) Resume();
    if (!quit_) Quit();
  }
  TestOwner(const TestOwner&) = delete;
  TestOwner& operator=(const TestOwner&) = delete;

  bool Opened() const { return opened_; }
  const std::string& FirstLine() const { return first_; }
  int Card() const { return card_; }
  // Overlay clients registered with the card (-1 when the owner cannot tell).
  long Clients() { return process_.Number("clients", "clients"); }
  // Waits until the card has `n` overlay clients.
  bool WaitForClients(long n, int ms = 5000) {
    return qmtest::WaitFor([&] { return Clients() == n; }, ms);
  }
  // Stops and continues the whole owner process.
  // The owner stops outside the locks every card shares: the two DMA
  // channel mutexes (one per channel for all cards of this kind, instance 0)
  // and the simulated cards' shared lock. Stopped inside one, it would stop
  // every other card's owner too.
  bool Pause() {
    HANDLE dma[2] = {CreateMutex(nullptr, FALSE, "NorvanePciBridgeDma0Mutex_19025_20736_0"),
                     CreateMutex(nullptr, FALSE, "NorvanePciBridgeDma1Mutex_19025_20736_0")};
    for (HANDLE h : dma)
      if (h) WaitForSingleObject(h, INFINITE);
    paused_ = pid_ > 0 && qmcard::StopProcessOutsideSharedLock(pid_);
    for (HANDLE h : dma) {
      if (!h) continue;
      ReleaseMutex(h);
      CloseHandle(h);
    }
    return paused_;
  }
  bool Resume() {
    const bool ok = pid_ > 0 && kill(pid_, SIGCONT) == 0;
    paused_ = false;
    return ok;
  }
  // Closes the card and ends the owner; its exit code, -1 when it failed.
  int Quit() {
    quit_ = true;
    const std::string closed = process_.Ask("quit");
    const int code = process_.End(nullptr);
    return closed == "close=1" ? code : -1;
  }

 private:
  int card_;
  qmtest::ChildProcess process_;
  bool opened_ = false;
  bool paused_ = false;
  bool quit_ = false;
  int pid_ = 0;
  std::string first_;
};

// The card's output for an overlay frame (720 x 576 0xAARRGGBB words): the
// owner's background converted to 4:2:2 with the overlay blended over it by
// the library's blend. Without an overlay (all 0) it is what the card shows
// before the program hands anything over.
inline const std::vector<uint8_t>& Background422(int card) {
  static std::map<int, std::vector<uint8_t>> backgrounds;
  std::vector<uint8_t>& background = backgrounds[card];
  if (background.empty()) {
    background.resize(kOutputBytes);
    const std::vector<uint8_t> bgra = OwnerBackground(card);
    CVideoImageOps().ConvertBgraTo422(bgra.data(), kOutputWidth * 4, background.data(), kOutputWidth * 2, kOutputWidth,
                                      kOutputHeight);
  }
  return background;
}
inline std::vector<uint8_t> ExpectedOutput(int card, const std::vector<uint32_t>& overlay) {
  std::vector<uint8_t> out = Background422(card);
  if (overlay.size() == static_cast<size_t>(kOutputWidth) * kOutputHeight) {
    BlendOverArgs a{reinterpret_cast<const uint8_t*>(overlay.data()),
                    kOutputWidth,
                    kOutputHeight,
                    kOutputWidth * 4,
                    0,
                    0,
                    kOutputWidth,
                    kOutputHeight,
                    out.data(),
                    kOutputWidth * 2,
                    kOutputWidth,
                    kOutputHeight,
                    0,
                    0};
    CVideoImageOps().BlendArgbOver422(a);
  }
  return out;
}
// One line of the output: overlay line `line` (720 words) blended over
// line y of the background.
inline std::vector<uint8_t> ExpectedLine(int card, const uint32_t* line, int y) {
  const std::vector<uint8_t>& background = Background422(card);
  std::vector<uint8_t> out(background.begin() + static_cast<size_t>(y) * kOutputWidth * 2,
                           background.begin() + static_cast<size_t>(y + 1) * kOutputWidth * 2);
  BlendOverArgs a{reinterpret_cast<const uint8_t*>(line), kOutputWidth, 1, kOutputWidth * 4, 0, 0, kOutputWidth, 1,
                  out.data(), kOutputWidth * 2, kOutputWidth, 1, 0, 0};
  CVideoImageOps().BlendArgbOver422(a);
  return out;
}
inline std::vector<uint8_t> BackgroundOutput(int card) {
  return ExpectedOutput(card, std::vector<uint32_t>(static_cast<size_t>(kOutputWidth) * kOutputHeight, 0));
}
inline uint32_t Checksum(const std::vector<uint8_t>& frame) { return qmcard::FrameChecksum(frame.data(), frame.size()); }

// What a wait saw, for its failure message: how many pictures, how many of
// them distinct, and the last ones.
inline std::string ShownSummary(const std::vector<uint32_t>& shown, uint32_t wanted) {
  std::ostringstream out;
  out << std::hex << "wanted 0x" << wanted << std::dec << "; " << shown.size() << " pictures shown, "
      << std::set<uint32_t>(shown.begin(), shown.end()).size() << " distinct; last:" << std::hex;
  for (size_t i = shown.size() > 4 ? shown.size() - 4 : 0; i < shown.size(); ++i) out << " 0x" << shown[i];
  return out.str();
}

// The pictures one card displays, followed by their records (the card keeps
// the last 64 records and the data of the last 8 pictures).
class OutputWatch {
 public:
  explicit OutputWatch(int card) : card_(card) { Mark(); }

  // Forgets what was shown so far: the next calls see only later pictures.
  void Mark() {
    const auto records = qmcard::FrameRecords(card_, qmcard::FrameRing::kVideoPlayback);
    seen_ = records.empty() ? 0 : records.back().sequence + 1;
  }
  // Checksums of the pictures shown since the mark (or the last call), oldest
  // first; at most the last 64, so call at least every second.
  std::vector<uint32_t> NewChecksums() {
    std::vector<uint32_t> out;
    for (const auto& r : qmcard::FrameRecords(card_, qmcard::FrameRing::kVideoPlayback)) {
      if (r.sequence < seen_) continue;
      out.push_back(r.checksum);
      seen_ = r.sequence + 1;
    }
    return out;
  }
  // Collects the checksums shown from now on until one equals `wanted` and
  // `after` more pictures followed it, or the time runs out. The collected
  // checksums go to *shown.
  bool WaitFor(uint32_t wanted, std::vector<uint32_t>* shown, int after = 3, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int found = -1;
    while (std::chrono::steady_clock::now() < end) {
      for (uint32_t c : NewChecksums()) {
        shown->push_back(c);
        if (found < 0 && c == wanted) found = static_cast<int>(shown->size()) - 1;
      }
      if (found >= 0 && static_cast<int>(shown->size()) - found > after) return true;
      usleep(5000);
    }
    return false;
  }
  // Collects the checksums shown during the next `ms` milliseconds.
  std::vector<uint32_t> Collect(int ms) {
    std::vector<uint32_t> shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      for (uint32_t c : NewChecksums()) shown.push_back(c);
      usleep(5000);
    }
    for (uint32_t c : NewChecksums()) shown.push_back(c);
    return shown;
  }
  // The pictures shown from now on (data and sequence), consecutive ones
  // only, for about `ms` milliseconds; stops after `most` pictures.
  struct Picture {
    uint64_t sequence;
    std::vector<uint8_t> data;
  };
  std::vector<Picture> CollectPictures(int ms, size_t most) {
    std::vector<Picture> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && out.size() < most) {
      std::vector<Picture> fresh;
      for (int back = 0; back < qmcard::kShownFramesKept; ++back) {
        qmcard::FrameRecord r;
        std::vector<uint8_t> d;
        if (!qmcard::ShownFrame(card_, qmcard::FrameRing::kVideoPlayback, back, &r, &d)) break;
        if (r.sequence < seen_) break;
        fresh.insert(fresh.begin(), Picture{r.sequence, std::move(d)});
      }
      for (auto& p : fresh) {
        seen_ = p.sequence + 1;
        out.push_back(std::move(p));
      }
      usleep(5000);
    }
    return out;
  }
  // The last picture the card displayed.
  std::vector<uint8_t> LastPicture() {
    qmcard::FrameRecord r;
    std::vector<uint8_t> d;
    qmcard::ShownFrame(card_, qmcard::FrameRing::kVideoPlayback, 0, &r, &d);
    return d;
  }

 private:
  int card_;
  uint64_t seen_ = 0;
};

// Runs a program with arguments (no shell) and gives its exit code, -1 when
// it did not end normally; its standard output and error go to *output when
// given. The variables of `unset` are taken from the program's environment.
inline int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr,
                      const std::vector<std::string>& unset = {}) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& name : unset) unsetenv(name.c_str());
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the test keeps its pictures (QM_TEST_OUTPUT_DIR, else /tmp).
inline std::string OutputFolder() {
  const char* dir = getenv("QM_TEST_OUTPUT_DIR");
  return dir && *dir ? dir : "/tmp";
}

// A PNG decoded by ffmpeg into 8-bit RGB; empty when it cannot be read.
inline std::vector<uint8_t> ReadPngRgb(const std::string& path) {
  const std::string raw = path + ".rgb";
  if (RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}) != 0)
    return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(raw.c_str());
  return rgb;
}

// RGB of one pixel of a 4:2:2 picture, BT.601 studio range, in floating point.
inline void PixelRgb(const std::vector<uint8_t>& yuy2, int x, int y, double rgb[3]) {
  const size_t pair = (static_cast<size_t>(y) * kOutputWidth + static_cast<size_t>(x)) / 2;
  const double Y = yuy2[pair * 4 + (x & 1) * 2] - 16.0, cb = yuy2[pair * 4 + 1] - 128.0, cr = yuy2[pair * 4 + 3] - 128.0;
  rgb[0] = 1.164 * Y + 1.596 * cr;
  rgb[1] = 1.164 * Y - 0.392 * cb - 0.813 * cr;
  rgb[2] = 1.164 * Y + 2.017 * cb;
  for (int i = 0; i < 3; ++i) rgb[i] = rgb[i] < 0 ? 0 : (rgb[i] > 255 ? 255 : rgb[i]);
}

}  // namespace cgdemo_e2e
