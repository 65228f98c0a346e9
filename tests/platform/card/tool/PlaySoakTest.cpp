// The hour's soak of qm_simcard play (configure with -DQM_LONG_TESTS=ON, then
// ctest -L long): a 10-second clip looped by the engine's automatic switch for
// an hour (QM_SOAK_SECONDS sets another length for a short trial) on the
// card's real clock while two busy-loop processes keep two cores busy. The
// player's process is looked at every 10 seconds: its resident memory (with
// the anonymous, file and shared parts), threads, descriptors and the
// namespace's shared files. After the first 10 minutes (the settling time,
// QM_SOAK_SETTLE_SECONDS, at most half the run) the resident memory may grow
// by at most 8 MB, and threads, descriptors and shared files may not go
// above what the settling time saw; no frame may drop or repeat but at the
// loop points, and the frame times stay one PAL frame apart throughout.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/FolderEntries.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/platform/card/tool/PlayRunFixture.h"
#include "tests/platform/card/tool/PlayRuns.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmplay_test {
namespace {

const int g_namespace = qmtest::UsePrivateSimCards("simcardsoak");

constexpr int kSampleSeconds = 10;
constexpr long kMaxGrowthKb = 8 * 1024;

long EnvSeconds(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 ? value : fallback;
}

// Busy-loop processes for the life of the object, one a core.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// One look at the player's process.
struct Sample {
  long seconds = 0;
  long rssKb = -1, anonKb = -1, fileKb = -1, shmemKb = -1;
  int threads = -1, descriptors = -1, sharedFiles = -1;
};

using qmtest::FolderEntries;

// The entries of /dev/shm that belong to this run: its simulated cards and
// its named objects.
std::vector<std::string> NamespaceParts() {
  std::vector<std::string> parts;
  // "qmsim-<uid>-<namespace>-..." and "qmwin-<uid>.<namespace>-...".
  const char* cards = std::getenv("QM_SIMCARD_NAMESPACE");
  if (cards != nullptr && *cards != '\0') parts.push_back(std::string("-") + cards + "-");
  const char* objects = std::getenv("QM_WIN_NAMESPACE");
  if (objects != nullptr && *objects != '\0') parts.push_back(std::string(".") + objects + "-");
  return parts;
}

// False once the process has ended (it stays a zombie for Child to collect).
bool Alive(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool Take(pid_t pid, long seconds, Sample* s) {
  s->seconds = seconds;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) s->rssKb = value;
    else if (key == "RssAnon:" && status >> value) s->anonKb = value;
    else if (key == "RssFile:" && status >> value) s->fileKb = value;
    else if (key == "RssShmem:" && status >> value) s->shmemKb = value;
    else if (key == "Threads:" && status >> value) s->threads = static_cast<int>(value);
    status.ignore(4096, '\n');
  }
  s->descriptors = FolderEntries(proc + "/fd");
  const int tasks = FolderEntries(proc + "/task");
  if (tasks > 0) s->threads = tasks;
  s->sharedFiles = FolderEntries("/dev/shm", NamespaceParts());
  return s->rssKb > 0 && s->descriptors > 0 && s->threads > 0;
}

void Print(const Sample& s) {
  std::printf("%5ld s  rss %7ld kB (anon %7ld, file %6ld, shared %6ld)  threads %3d  descriptors %3d  shm %3d\n",
              s.seconds, s.rssKb, s.anonKb, s.fileKb, s.shmemKb, s.threads, s.descriptors, s.sharedFiles);
  std::fflush(stdout);
}

class PlaySoak : public PlayRunTest {
 protected:
  PlaySoak() : PlayRunTest("qmsimcardsoak") {}
};

TEST_F(PlaySoak, AnHourOfALoopedClipKeepsMemoryThreadsAndHandlesFlatAndDropsNoFrame) {
  if (!std::getenv("QM_LONG_TESTS")) GTEST_SKIP() << "the long runs: QM_LONG_TESTS=1";
  const long seconds = EnvSeconds("QM_SOAK_SECONDS", 3600);
  const long settle = std::min(EnvSeconds("QM_SOAK_SETTLE_SECONDS", 600), seconds / 2);
  const std::string clip = MakeClip(10);

  std::vector<Sample> samples;
  Summary summary;
  {
    BusyProcesses load(2);
    ASSERT_EQ(load.Count(), 2u);
    Child run({QM_SIMCARD_TOOL, "play", "0", clip, "--seconds", std::to_string(seconds)});
    const Clock::time_point start = Clock::now();
    long next = kSampleSeconds;
    while (Alive(run.Pid())) {
      const long elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
      if (elapsed > seconds + 120) break;
      // Looks within the playback only (the close follows it).
      if (elapsed >= next && elapsed < seconds) {
        Sample s;
        if (Take(run.Pid(), elapsed, &s)) {
          if (samples.empty() || elapsed / 60 != samples.back().seconds / 60) {
            Print(s);
            const std::vector<std::string> lines = Lines(run.Output());
            if (!lines.empty()) std::printf("        %s\n", lines.back().c_str());
          }
          samples.push_back(s);
        }
        next = elapsed + kSampleSeconds;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(run.Wait(30000), 0) << run.Errors();
    summary = FindSummary(run.Output());
    ASSERT_TRUE(summary.found) << run.Output().substr(run.Output().size() > 2000 ? run.Output().size() - 2000 : 0);
    const std::vector<std::string> lines = Lines(run.Output());
    std::printf("%s\n", lines.back().c_str());
  }
  ASSERT_GE(samples.size(), 4u);
  Print(samples.back());

  // The settling time's figures, and the run's after it.
  Sample atSettle;
  int threadsBefore = 0, descriptorsBefore = 0, sharedBefore = 0;
  int threadsAfter = 0, descriptorsAfter = 0, sharedAfter = 0;
  long rssAfter = 0;
  for (const Sample& s : samples) {
    if (s.seconds <= settle) {
      atSettle = s;
      threadsBefore = std::max(threadsBefore, s.threads);
      descriptorsBefore = std::max(descriptorsBefore, s.descriptors);
      sharedBefore = std::max(sharedBefore, s.sharedFiles);
    } else {
      rssAfter = std::max(rssAfter, s.rssKb);
      threadsAfter = std::max(threadsAfter, s.threads);
      descriptorsAfter = std::max(descriptorsAfter, s.descriptors);
      sharedAfter = std::max(sharedAfter, s.sharedFiles);
    }
  }
  ASSERT_GT(atSettle.rssKb, 0) << "no look within the settling time";
  ASSERT_GT(rssAfter, 0) << "no look after the settling time";
  std::printf("after %ld s: rss %ld kB, at most %ld kB later (%+ld kB); threads at most %d then %d, descriptors %d "
              "then %d, shared files %d then %d\n",
              atSettle.seconds, atSettle.rssKb, rssAfter, rssAfter - atSettle.rssKb, threadsBefore, threadsAfter,
              descriptorsBefore, descriptorsAfter, sharedBefore, sharedAfter);
  std::printf("%llu frames displayed over %llu loop points: %llu repeated away from them, %llu dropped, %llu "
              "frame-time steps other than 4,000 ticks\n",
              static_cast<unsigned long long>(summary.displayed), static_cast<unsigned long long>(summary.loops),
              static_cast<unsigned long long>(summary.Elsewhere()), static_cast<unsigned long long>(summary.dropped),
              static_cast<unsigned long long>(summary.uneven));

  EXPECT_LE(rssAfter - atSettle.rssKb, kMaxGrowthKb) << "resident memory grew after the settling time";
  EXPECT_LE(threadsAfter, threadsBefore) << "threads";
  EXPECT_LE(descriptorsAfter, descriptorsBefore) << "descriptors";
  EXPECT_LE(sharedAfter, sharedBefore) << "shared files in /dev/shm";
  EXPECT_GE(summary.loops, static_cast<uint64_t>(seconds / 10 - 2));
  EXPECT_EQ(summary.dropped, 0u);
  EXPECT_EQ(summary.Elsewhere(), 0u) << "frames repeated away from the loop points";
  EXPECT_EQ(summary.uneven, 0u) << "frame times not 4,000 ticks apart";
}

}  // namespace
}  // namespace qmplay_test
