// End to end with the card library: the test program owns card 0 of the
// simulated card (mode 1) on the card's manual clock, which the test moves one
// frame at a time; what the card shows and plays is read from its playback
// rings. And raw clips made at test time by the ffmpeg command.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/MadeOnce.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"

namespace qmfilters_test {

// Runs ffmpeg with the given arguments (no shell) and gives the bytes it wrote
// to a temporary file, named by the last argument's place holder "OUT".
inline std::vector<uint8_t> RunFfmpegUncached(std::vector<std::string> args) {
  char pattern[] = "/tmp/qmclip-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return {};
  close(fd);
  const std::string file = pattern;
  for (auto& a : args)
    if (a == "OUT") a = file;
  std::vector<char*> argv;
  std::string program = "ffmpeg";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp("ffmpeg", argv.data());
    _exit(127);
  }
  int status = 0;
  std::vector<uint8_t> bytes;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  unlink(file.c_str());
  return bytes;
}

// The folder where made clips are kept for the build tree's other test
// processes (<build>/test-made/clips, this user's alone), or "" when it cannot
// be used safely. In the build tree it goes with the tree: clips keyed by one
// tree's file paths are of no use to another.
inline std::string ClipCacheFolder() {
  std::error_code ec;
  const std::filesystem::path made = qmtest::TestMadeFolder();
  std::filesystem::create_directories(made, ec);
  const std::string folder = (made / "clips").string();
  mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
    return "";
  return folder;
}

// RunFfmpeg's clips are made once per ffmpeg build and argument list: the
// test programs of a run each make the same ones, which takes seconds. An
// argument that names a file counts with the file's identity, size and time
// of change, so that a file made again at the same path (a media fixture of a
// new script) is decoded again instead of answered from the old clip.
inline std::vector<uint8_t> RunFfmpeg(std::vector<std::string> args) {
  const std::string folder = ClipCacheFolder();
  if (folder.empty()) return RunFfmpegUncached(std::move(args));
  uint64_t key = 1469598103934665603ull;  // FNV-1a over the arguments and the ffmpeg build
  auto mix = [&key](const std::string& text) {
    for (unsigned char c : text) key = (key ^ c) * 1099511628211ull;
    key = (key ^ 0xFFu) * 1099511628211ull;
  };
  for (const std::string& a : args) {
    mix(a);
    struct stat in {};
    if (a != "OUT" && stat(a.c_str(), &in) == 0 && S_ISREG(in.st_mode))
      mix(std::to_string(in.st_dev) + ":" + std::to_string(in.st_ino) + ":" + std::to_string(in.st_size) + ":" +
          std::to_string(in.st_mtim.tv_sec) + "." + std::to_string(in.st_mtim.tv_nsec));
  }
  struct stat ff {};
  for (const char* path : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
    if (stat(path, &ff) == 0) {
      mix(path);
      mix(std::to_string(ff.st_size) + ":" + std::to_string(ff.st_mtime));
      break;
    }
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx.clip", static_cast<unsigned long long>(key));
  const std::string cached = folder + name;
  {
    std::ifstream in(cached, std::ios::binary);
    if (in) {
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!bytes.empty()) return bytes;
    }
  }
  std::vector<uint8_t> bytes = RunFfmpegUncached(std::move(args));
  if (bytes.empty()) return bytes;
  // Written aside and renamed: another process reads the whole clip or none.
  const std::string part = cached + "." + std::to_string(getpid()) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      out.close();
      unlink(part.c_str());
      return bytes;
    }
  }
  if (std::rename(part.c_str(), cached.c_str()) != 0) unlink(part.c_str());
  return bytes;
}

// A frame a playback ring of the card showed, with its bytes.
struct ShownFrame {
  qmcard::FrameRecord record;
  std::vector<uint8_t> data;
};

// Owns card 0 on the manual clock for the life of the object.
class OwnerCard {
 public:
  static constexpr int kCard = 0;
  static constexpr uint64_t kPalTicks = 4000;  // one PAL frame in card ticks of 10 us

  // Call before anything opens the card: this program's own card objects.
  static void UseOwnNamespace(const char* name) { qmtest::UsePrivateSimCards(name); }

  // Opens the card as its owner; false (with a test failure) when it does not
  // open. On the card's real clock when `manualClock` is false (Step is then
  // of no use).
  bool Open(bool manualClock = true) {
    qmcard::RemoveAll();
    if (!qmcard::Attach()) return false;
    qmcard::model::PreparedEeprom eeprom;
    eeprom.videoMode = 1;  // PAL
    qmcard::SetEepromImage(kCard, qmcard::model::PreparedEepromImage(eeprom));
    qmcard::SetBoardId(kCard, 0x5100);
    qmcard::UseManualClock(kCard, manualClock);
    if (manualClock) qmcard::SetManualTime(kCard, ticks_);
    if (Norvane_Qm4400ruzplay_OpenCard(1, kCard) != 1) return false;
    opened_ = true;
    // Both write threads have made their first frame.
    return WaitFor([] { return Advances(qmcard::FrameRing::kVideoPlayback) >= 1 &&
                               Advances(qmcard::FrameRing::kAudioPlayback) >= 1; });
  }
  // Closes the card now; the card library's answer.
  int Close() {
    if (!opened_) return 0;
    opened_ = false;
    return Norvane_Qm4400ruzplay_CloseCard(kCard);
  }
  ~OwnerCard() {
    if (opened_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    qmcard::RemoveAll();
  }

  template <typename Condition>
  static bool WaitFor(Condition condition, int ms = 5000) {
    return qmtest::WaitFor(condition, ms);
  }
  static uint64_t Advances(qmcard::FrameRing ring) { return qmcard::GetFrameRing(kCard, ring).advances; }

  // Moves the card clock one frame; then both write threads have written
  // their next frame (or found nothing to write within waitMs).
  void Step(int waitMs = 1000) {
    const uint64_t video = Advances(qmcard::FrameRing::kVideoPlayback);
    const uint64_t audio = Advances(qmcard::FrameRing::kAudioPlayback);
    ticks_ += kPalTicks;
    qmcard::SetManualTime(kCard, ticks_);
    WaitFor([&] { return Advances(qmcard::FrameRing::kVideoPlayback) > video &&
                         Advances(qmcard::FrameRing::kAudioPlayback) > audio; },
            waitMs);
  }
  // Card time in 100-ns units.
  int64_t Now() const { return static_cast<int64_t>(ticks_) * 100; }

  // The frames the ring showed since the last call, oldest first. At most the
  // frames the card keeps: call after every step.
  std::vector<ShownFrame> NewlyShown(qmcard::FrameRing ring) {
    uint64_t& seen = ring == qmcard::FrameRing::kVideoPlayback ? videoSeen_ : audioSeen_;
    std::vector<ShownFrame> shown;
    for (int back = 0; back < qmcard::kShownFramesKept; ++back) {
      ShownFrame f;
      if (!qmcard::ShownFrame(kCard, ring, back, &f.record, &f.data)) break;
      if (f.record.sequence + 1 <= seen) break;
      shown.insert(shown.begin(), std::move(f));
    }
    if (!shown.empty()) {
      EXPECT_TRUE(seen == 0 || shown.front().record.sequence == seen) << "frames shown between two looks were missed";
      seen = shown.back().record.sequence + 1;
    }
    return shown;
  }

 private:
  bool opened_ = false;
  uint64_t ticks_ = 1000000;
  uint64_t videoSeen_ = 0;
  uint64_t audioSeen_ = 0;
};

// The owner card's clock for runs that step many frames: a short wait per
// step (a write thread with nothing to write does not hold the run up).
class CardClock {
 public:
  explicit CardClock(OwnerCard& card) : card_(card) {}
  void Step() { card_.Step(200); }
  int64_t Now() const { return card_.Now(); }

 private:
  OwnerCard& card_;
};

}  // namespace qmfilters_test
