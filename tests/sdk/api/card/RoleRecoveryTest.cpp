// Roles held by processes that end without closing the card: graphics clients
// and owners in processes of their own are killed with SIGKILL at random
// points of their open, their drawing or their close, and the next process
// must get the role at once, while the live side goes on: the owner in this
// process plays every frame, the live client draws into the next owner.
// QM_LONG_TESTS=1 runs more rounds of the owner loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/card/SimCard.h"
#include "platform/win/Windows.h"
#include "sdk/api/BaseCard.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/SimCardOwner.h"
#include "tests/common/WaitFor.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("cardroles");

using qmcard::FrameRing;
using Clock = std::chrono::steady_clock;
constexpr unsigned kCard = 0;
constexpr uint64_t kPalTicks = 4000;  // one PAL frame in card ticks of 10 us
constexpr auto kRoleBound = std::chrono::seconds(2);

bool LongRun() {
  const char* v = getenv("QM_LONG_TESTS");
  return v && *v && *v != '0';
}

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

class RoleChild : public qmtest::ChildProcess {
 public:
  RoleChild() : ChildProcess(QM_ROLE_CHILD) {}
};

// The card's shared section as another process sees it.
struct Section {
  bool exists = false;
  uint32_t open = 0, owner = 0, client = 0, ownerEnded = 0;
  int holders = 0;
  uint32_t rolesOf(pid_t pid) const {
    for (const CardSectionHolder& h : copy.holders)
      if (h.nProcessId == static_cast<uint32_t>(pid)) return h.nRoles;
    return 0;
  }
  CardSharedSection copy{};
};
Section ReadSection() {
  Section s;
  HANDLE h = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, L"NorvaneQm4400ruzplayCardFileMappingObject0");
  if (!h) return s;
  if (auto* view = static_cast<const CardSharedSection*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4096))) {
    s.exists = true;
    s.copy = *view;
    s.open = view->nOpenCount;
    s.owner = view->nOwnerCount;
    s.client = view->nClientCount;
    s.ownerEnded = view->nOwnerEnded;
    for (const CardSectionHolder& e : view->holders) s.holders += e.nProcessId != 0;
    UnmapViewOfFile(view);
  }
  CloseHandle(h);
  return s;
}

// Sends the open to a child that waits already and measures the time from
// `since` (the kill of the role's former holder) until the child holds the
// role in the section; the open's answer is read after that.
struct RoleTaken {
  bool held = false;
  long ms = -1;
  std::string answer;
};
RoleTaken TakeRole(RoleChild& child, const char* open, uint32_t role, Clock::time_point since) {
  RoleTaken r;
  child.Send(open);
  r.held = qmtest::WaitFor([&] { return (ReadSection().rolesOf(child.Pid()) & role) != 0; }, 2 * Ms(kRoleBound));
  r.ms = Ms(Clock::now() - since);
  r.answer = child.Answer();
  return r;
}

std::string OwnLog() {
  std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Moves the card's manual clock one frame at a time on a thread of its own,
// each step once this process's write threads have written their frame for
// the step before; records every frame the card did not show.
class FrameStepper {
 public:
  explicit FrameStepper(uint64_t ticks) : ticks_(ticks), thread_([this] { Run(); }) {}
  ~FrameStepper() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Steps() const { return steps_; }
  uint64_t Stalls() const { return stalls_; }   // steps after which a write thread wrote nothing
  uint64_t Unshown() const { return unshown_; } // frame boundaries at which the card showed no video frame
  uint64_t Playing() const { return playing_; }  // steps since the card showed its first frame

 private:
  // A write thread wrote after the step, or its ring is full (the threads
  // write some frames ahead of the card, so at the start the rings fill up
  // before the card shows the first frame).
  static bool Wrote(FrameRing ring, uint64_t advancesBefore) {
    const auto now = qmcard::GetFrameRing(kCard, ring);
    return now.advances > advancesBefore || now.used == static_cast<uint32_t>(qmcard::kFrameSlots);
  }
  void Run() {
    while (!stop_) {
      const auto video = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback);
      const auto audio = qmcard::GetFrameRing(kCard, FrameRing::kAudioPlayback);
      ticks_ += kPalTicks;
      qmcard::SetManualTime(kCard, ticks_);
      const bool wrote = qmtest::WaitFor([&] {
        return Wrote(FrameRing::kVideoPlayback, video.advances) && Wrote(FrameRing::kAudioPlayback, audio.advances);
      }, 10000);
      const uint64_t shown = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).cardFrames;
      if (!wrote) ++stalls_;
      // Once the card shows frames, it shows one at every frame boundary.
      if (video.cardFrames > 0 && shown != video.cardFrames + 1) ++unshown_;
      if (shown > 0) ++playing_;
      ++steps_;
      usleep(5000);
    }
  }
  std::atomic<uint64_t> ticks_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> steps_{0}, stalls_{0}, unshown_{0}, playing_{0};
  std::thread thread_;
};

class RoleRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ReadSection().exists) << "card 0 is held by another process";
    seed_ = static_cast<unsigned>(Clock::now().time_since_epoch().count());
    rng_.seed(seed_);
  }
  void TearDown() override {
    EXPECT_FALSE(ReadSection().exists) << "the card is left open";
    qmcard::RemoveAll();
  }
  int Random(int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng_); }
  void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  unsigned seed_ = 0;
  std::mt19937 rng_;
};

enum class Point { kAttach, kDraw, kClose };
const char* Name(Point p) { return p == Point::kAttach ? "attach" : p == Point::kDraw ? "draw" : "close"; }

// This process owns the card and plays; graphics clients come, draw and are
// killed. Each killed client's role is taken by the next client at once, and
// the owner shows every frame.
TEST_F(RoleRecoveryTest, AKilledGraphicsClientLeavesItsRoleFreeAndTheOwnerPlaysEveryFrame) {
  constexpr int kRounds = 21;
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const uint64_t start = 1000000;
  ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, start));
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
  const size_t droppedBefore = Count(OwnLog(), "Dropped");
  {
    FrameStepper stepper(start);
    RoleChild next;  // the process that takes the role after each kill
    for (int round = 0; round < kRounds; ++round) {
      const Point point = static_cast<Point>(round % 3);
      SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", killed at " + Name(point));
      {
        RoleChild victim;
        if (point == Point::kAttach) {
          victim.Send("open 2 0");
          Pause(Random(0, 400));  // an open takes some 250 ms
        } else {
          ASSERT_EQ(victim.Ask("open 2 0"), "1");
          if (point == Point::kDraw) {
            victim.Send("draw 1000000 0");
            Pause(Random(0, 150));
          } else {
            ASSERT_EQ(victim.Ask("draw 2 0"), "2");
            victim.Send("close 0");
            Pause(Random(0, 80));
          }
        }
        victim.Kill();
      }
      const Clock::time_point killed = Clock::now();
      const RoleTaken taken = TakeRole(next, "open 2 0", QM_ROLE_CLIENT, killed);
      EXPECT_TRUE(taken.held);
      EXPECT_EQ(taken.answer, "1");
      EXPECT_LT(taken.ms, Ms(kRoleBound)) << "the client role was free only after " << taken.ms << " ms";
      EXPECT_EQ(next.Ask("draw 3 0"), "3") << "the owner takes the next client's pictures";
      EXPECT_EQ(next.Ask("close 0"), "1");
      const Section s = ReadSection();
      EXPECT_EQ(s.open, 1u);
      EXPECT_EQ(s.owner, 1u);
      EXPECT_EQ(s.client, 0u);
      EXPECT_EQ(s.holders, 1);
      if (HasFailure()) break;
    }
    // A few frames more after the last round.
    const uint64_t steps = stepper.Steps();
    EXPECT_TRUE(qmtest::WaitFor([&] { return stepper.Steps() >= steps + 5; }, 20000));
    stepper.Stop();
    EXPECT_GT(stepper.Playing(), 20u);
    EXPECT_EQ(stepper.Stalls(), 0u) << "a write thread stood still after a client was killed";
    EXPECT_EQ(stepper.Unshown(), 0u) << "the card showed no frame at some frame boundaries";
    EXPECT_EQ(next.End("quit"), 0);
  }
  EXPECT_EQ(Count(OwnLog(), "Dropped"), droppedBefore);
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
}

// A graphics client stays attached while owners come, play and are killed.
// Each killed owner's role is taken by the next owner at once; the next owner
// shows the live client's pictures.
TEST_F(RoleRecoveryTest, AKilledOwnerLeavesItsRoleFreeWhileItsGraphicsClientLives) {
  const int rounds = LongRun() ? 21 : 4;
  SCOPED_TRACE("seed " + std::to_string(seed_));
  ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, 1000000));
  qmcard::UseManualClock(kCard, false);  // the owners play on the card's own clock
  RoleChild client;
  {
    RoleChild first;
    ASSERT_EQ(first.Ask("open 1 0"), "1");
    ASSERT_EQ(client.Ask("open 2 0"), "1");
    ASSERT_EQ(client.Ask("draw 1 0"), "1");
    first.Kill();
  }
  Clock::time_point killed = Clock::now();
  auto next = std::make_unique<RoleChild>();
  int closedBeforeKill = 0;
  for (int round = 0; round < rounds; ++round) {
    // The last round's owner is let go normally.
    const Point point = round + 1 == rounds ? Point::kDraw : static_cast<Point>(round % 3);
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", killed at " + Name(point));
    std::unique_ptr<RoleChild> owner = std::move(next);
    next = std::make_unique<RoleChild>();
    if (point == Point::kAttach) {
      // Killed during its own open: the next round's owner finds its role.
      owner->Send("open 1 0");
      Pause(Random(0, 2500));  // an owner's open takes some 2 s
      owner->Kill();
      killed = Clock::now();
      continue;
    }
    const RoleTaken taken = TakeRole(*owner, "open 1 0", QM_ROLE_OWNER, killed);
    EXPECT_TRUE(taken.held);
    EXPECT_EQ(taken.answer, "1");
    EXPECT_LT(taken.ms, Ms(kRoleBound)) << "the owner role was free only after " << taken.ms << " ms";
    // The new owner plays and takes the live client's pictures.
    const uint64_t advances = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
    EXPECT_TRUE(qmtest::WaitFor(
        [&] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > advances + 2; }, 10000));
    EXPECT_EQ(client.Ask("draw 3 0"), "3");
    Section s = ReadSection();
    EXPECT_EQ(s.open, 2u);
    EXPECT_EQ(s.owner, 1u);
    EXPECT_EQ(s.client, 1u);
    if (HasFailure()) break;
    if (round + 1 == rounds) {
      EXPECT_EQ(owner->Ask("close 0"), "1");
      EXPECT_EQ(owner->End("quit"), 0);
      s = ReadSection();
      EXPECT_EQ(s.open, 1u);
      EXPECT_EQ(s.owner, 0u);
      EXPECT_EQ(s.ownerEnded, 0u) << "an owner that closed leaves no ended owner behind";
      break;
    }
    if (point == Point::kDraw) {
      Pause(Random(0, 300));
    } else {
      owner->Send("close 0");
      Pause(Random(0, 150));
    }
    const pid_t pid = owner->Pid();
    owner->Kill();
    killed = Clock::now();
    if (point == Point::kClose && (ReadSection().rolesOf(pid) & QM_ROLE_OWNER) == 0) {
      // Killed after its close had given the role back: it closed, and as
      // after any close the client's overlay keeps a new owner out until
      // the client has attached again.
      ++closedBeforeKill;
      EXPECT_EQ(client.Ask("close 0"), "1");
      EXPECT_EQ(next->Ask("open 1 0"), "1");
      EXPECT_EQ(client.Ask("open 2 0"), "1");
      owner = std::move(next);
      next = std::make_unique<RoleChild>();
      owner->Kill();
      killed = Clock::now();
    }
  }
  RecordProperty("owners_closed_before_kill", closedBeforeKill);
  next.reset();
  EXPECT_EQ(client.Ask("close 0"), "1");
  EXPECT_EQ(client.End("quit"), 0);
}

// The owner and the client both end without closing: the next owner starts
// the card afresh, as the section's creator.
TEST_F(RoleRecoveryTest, WhenEveryHolderWasKilledTheNextOwnerStartsTheCard) {
  ASSERT_TRUE(qmtest::PrepareOwnerCard(kCard, 1000000));
  qmcard::UseManualClock(kCard, false);
  {
    RoleChild owner, client;
    ASSERT_EQ(owner.Ask("open 1 0"), "1");
    ASSERT_EQ(client.Ask("open 2 0"), "1");
    // This process keeps the section alive while both holders die.
    HANDLE keep = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, L"NorvaneQm4400ruzplayCardFileMappingObject0");
    ASSERT_NE(keep, nullptr);
    client.Kill();
    owner.Kill();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(1, kCard), 1);
    CloseHandle(keep);
  }
  const Section s = ReadSection();
  EXPECT_EQ(s.open, 1u);
  EXPECT_EQ(s.owner, 1u);
  EXPECT_EQ(s.client, 0u);
  EXPECT_EQ(s.holders, 1);
  EXPECT_NE(OwnLog().find("the card is started afresh"), std::string::npos);
  const uint64_t advances = qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances;
  EXPECT_TRUE(qmtest::WaitFor(
      [&] { return qmcard::GetFrameRing(kCard, FrameRing::kVideoPlayback).advances > advances + 2; }, 10000));
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
}

}  // namespace
