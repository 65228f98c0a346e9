// The service daemon and the playback daemon of an owner of the simulated
// card (mode 1) whose media-file player, demultiplexer, multiplexer and
// encoder are recording stand-ins: which program of the ASI input is played
// and remembered in the card's EEPROM, the restart sequence the doubles see,
// the encoder channel's restart after feed overflows, and closes that end
// both daemons promptly and leave nothing behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "platform/win/Kernel.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/common/WaitFor.h"
#include "tests/sdk/engine/common/EncoderDouble.h"
#include "tests/sdk/engine/common/PlayerDouble.h"
#include "tests/sdk/engine/common/TsDoubles.h"

namespace {

const int g_namespace = qmtest::UsePrivateSimCards("tsdaemons");

constexpr int kCard = 0;
constexpr int kStoredValueByte = 223;  // 4 bytes, least significant first

DWORD Stored(DWORD tsid, DWORD sid) { return (tsid << 16) | sid; }

std::array<uint8_t, 256> EepromWith(DWORD stored) {
  std::array<uint8_t, 256> image = qmcard::model::PreparedEepromImage();
  for (int i = 0; i < 4; ++i) image[kStoredValueByte + i] = static_cast<uint8_t>(stored >> (8 * i));
  return image;
}

DWORD StoredInEeprom() {
  const std::array<uint8_t, 256> image = qmcard::GetEepromImage(kCard);
  DWORD v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<DWORD>(image[kStoredValueByte + i]) << (8 * i);
  return v;
}

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The stream of the tests: transport stream 1 with three programs.
// 0x101: video 0x201, audio 0x202 (MPEG-1 audio, type 3) and a later AC-3
// (type 0x81) at 0x203; 0x102: video 0x211, AAC (type 0x0F is not audio
// here) and MPEG-2 audio (type 4) at 0x212; 0x103: video 0x221, audio 0x222.
std::vector<TsProgramEntry> Programs(DWORD scrambled102 = 0) {
  return {tsdouble::Program(0x101, {{2, 0x201}, {3, 0x202}, {0x81, 0x203}}),
          tsdouble::Program(0x102, {{2, 0x211}, {0x0F, 0x215}, {4, 0x212}}, scrambled102),
          tsdouble::Program(0x103, {{2, 0x221}, {3, 0x222}})};
}

struct Started {
  DWORD video, audio, type, sid;
};
Started ExpectedStart(DWORD sid) {
  switch (sid) {
    case 0x101: return {0x201, 0x203, 0x81, 0x101};
    case 0x102: return {0x211, 0x212, 4, 0x102};
    case 0x103: return {0x221, 0x222, 3, 0x103};
    default: return {0, 0, 0, sid};
  }
}

// What the player and the demultiplexer saw of a restart, in one order.
class Sequence {
 public:
  void Add(const std::string& name, std::vector<LONGLONG> args) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({name, std::move(args)});
  }
  // The calls of the restart sequence only (the table polls are left out).
  std::vector<std::pair<std::string, std::vector<LONGLONG>>> Restart() {
    static const char* const kNames[] = {"player.StopTsPlayback", "demux.DisableCardCapture", "demux.ResetQueues",
                                         "demux.EnableCardCapture", "player.SetStartReference",
                                         "player.StartTsPlayback"};
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::vector<LONGLONG>>> out;
    for (auto& c : calls_)
      for (const char* n : kNames)
        if (c.first == n) out.push_back(c);
    return out;
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& c : calls_) n += c.first == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<LONGLONG>>> calls_;
};

class TsDaemonsTest : public ::testing::Test {
 protected:
  void Open(DWORD stored, unsigned mode = QM4400RUZPLAY_OPEN_OWNER) {
    qmcard::RemoveAll();
    ASSERT_TRUE(qmcard::Attach());
    qmcard::SetEepromImage(kCard, EepromWith(stored));
    qmcard::SetBoardId(kCard, 0x5100);
    qmcard::UseManualClock(kCard, true);
    qmcard::SetManualTime(kCard, 1000000);
    playerdouble::Reset();
    encoderdouble::Reset();
    ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(mode, kCard), 1);
    engine_ = qm::api::FindCard(kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    // The source is the card's input: neither daemon uses the
    // transport-stream objects yet.
    doubles_ = tsdouble::Install(*engine_, true, !engine_->m_bNoHardware);
    playerdouble::SetResult("StartTsPlayback", 1);
    playerdouble::SetHook([this](const playerdouble::Call& c) { sequence_.Add("player." + c.operation, c.args); });
    tsdouble::SetHook([this](const tsdouble::Call& c) { sequence_.Add(c.Name(), c.args); });
    logName_ = qmwin::ToUtf8(g_LogFile.GetFileName().GetString());
    logStart_ = Log().size();
  }
  void TearDown() override {
    if (engine_) {
      EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
    }
    playerdouble::SetHook(nullptr);
    tsdouble::SetHook(nullptr);
    encoderdouble::SetHook(nullptr);
    qmcard::RemoveAll();
  }

  std::string Log() const {
    std::ifstream f(logName_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Occurrences of the text in the log since the card opened.
  int LogCount(const std::string& text) const {
    const std::string log = Log().substr(std::min(logStart_, Log().size()));
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  int Polls() const { return static_cast<int>(tsdouble::CallsOf("demux.GetProgramInformation").size()); }
  // Waits until the daemon has polled the program table n more times.
  void WaitForPolls(int n) {
    const int target = Polls() + n;
    ASSERT_TRUE(qmtest::WaitFor([&] { return Polls() >= target; }));
  }
  bool WaitForStarts(int n) {
    return qmtest::WaitFor([&] { return sequence_.Count("player.StartTsPlayback") >= n; });
  }
  // The restart of one start: stop, capture off, queues reset, capture on,
  // the start reference and the start with the program's PIDs.
  void ExpectRestart(size_t first, DWORD sid) {
    const auto r = sequence_.Restart();
    ASSERT_GE(r.size(), first + 6);
    const char* const names[] = {"player.StopTsPlayback", "demux.DisableCardCapture", "demux.ResetQueues",
                                 "demux.EnableCardCapture", "player.SetStartReference", "player.StartTsPlayback"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r[first + i].first, names[i]) << i;
    const Started s = ExpectedStart(sid);
    const std::vector<LONGLONG> args = r[first + 5].second;
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], s.video);
    EXPECT_EQ(args[1], s.audio);
    EXPECT_EQ(args[2], s.type);
    EXPECT_EQ(args[3], s.sid);
    EXPECT_EQ(args[4], 188);
    EXPECT_EQ(args[5], 3) << "the programs of the stored table";
  }
  DWORD Selected() {
    EnterCriticalSection(&engine_->m_csProgramSelection);
    const DWORD sid = engine_->m_dwSelectedServiceId;
    LeaveCriticalSection(&engine_->m_csProgramSelection);
    return sid;
  }
  void SetTable(const std::vector<TsProgramEntry>& programs, DWORD tsid = 1, DWORD status = 2) {
    doubles_.demux->SetProgramTable(tsdouble::ProgramTable(programs, tsid), status);
  }

  CQm4400ruzplayMainFunc* engine_ = nullptr;
  tsdouble::Installed doubles_;
  Sequence sequence_;
  std::string logName_;
  size_t logStart_ = 0;
};

// ---- the program that plays ----

struct Choice {
  const char* name;
  DWORD stored;     // the EEPROM's service value at open
  DWORD streamTsid;
  int select;       // -1: none, else the argument of TsSelectProgram
  DWORD played;     // the service id the graph starts with
};

class ProgramChoiceTest : public TsDaemonsTest, public ::testing::WithParamInterface<Choice> {};

TEST_P(ProgramChoiceTest, StartsTheChosenProgramAndRemembersIt) {
  const Choice& c = GetParam();
  Open(c.stored);
  SetTable(Programs(), c.streamTsid);
  if (c.select >= 0) {
    EXPECT_EQ(engine_->TsSelectProgram(static_cast<DWORD>(c.select)), 1);
  }
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ExpectRestart(0, c.played);
  const Started s = ExpectedStart(c.played);
  // The graph started: the source is the ASI path itself, the request is
  // done, the choice is in the EEPROM.
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->AsiPathNotStarted() == 0; }));
  EXPECT_EQ(engine_->CurrentVideoSource(), 36);
  EXPECT_EQ(engine_->TsPlaybackRestartFlag(), 0);
  EXPECT_EQ(Selected(), c.played);
  EXPECT_EQ(StoredInEeprom(), Stored(c.streamTsid, c.played));
  char line[64];
  snprintf(line, sizeof line, "ts filter start!!  v%u  a%u", s.video, s.audio);
  EXPECT_EQ(LogCount(line), 1);
  snprintf(line, sizeof line, "SetAsiTsServiceId tsid  %u  serid %u ", c.streamTsid, c.played);
  EXPECT_EQ(LogCount(line), 2) << "before and after the write";
  // The start reference is the next field time of channel 0, and the ASI time base starts there.
  const auto r = sequence_.Restart();
  LONGLONG next = 0;
  ASSERT_EQ(engine_->GetNextFieldTime(0, &next), 1);
  EXPECT_EQ(r[4].second.at(0), next) << "the card clock stands";
  EnterCriticalSection(&engine_->m_csRender);
  EXPECT_EQ(engine_->m_rtAsiPlayStart, next);
  EXPECT_EQ(engine_->m_rtAsiPositionBase, 0);
  LeaveCriticalSection(&engine_->m_csRender);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ProgramChoiceTest,
    ::testing::Values(Choice{"TheStoredProgramOfTheSameStream", Stored(1, 0x102), 1, -1, 0x102},
                      Choice{"TheFirstProgramOfAnotherStream", Stored(7, 0x102), 1, -1, 0x101},
                      Choice{"TheSelectedProgram", Stored(1, 0x102), 1, 0x103, 0x103},
                      Choice{"TheSelectedProgramOfAnotherStream", Stored(1, 0x102), 5, 0x103, 0x103},
                      Choice{"TheFirstProgramForASelectionAnotherStreamLacks", Stored(1, 0x102), 5, 0x109, 0x101},
                      Choice{"ZeroSelectsTheStoredProgram", Stored(1, 0x103), 1, 0, 0x103}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

TEST_F(TsDaemonsTest, TheSelectedProgramAgainLogsIdResetAndRestartsNothingAnotherOneOrARequestRestart) {
  Open(Stored(1, 0x101));
  SetTable(Programs());
  EXPECT_EQ(engine_->TsSelectProgram(0x102), 1);
  EXPECT_EQ(LogCount("\n ServiceId 258  ! "), 1);
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->TsPlaybackRestartFlag() == 0; }));

  EXPECT_EQ(engine_->TsSelectProgram(0x102), 1);
  EXPECT_EQ(LogCount("ID Reset "), 1);
  EXPECT_EQ(engine_->TsPlaybackRestartFlag(), 0);
  WaitForPolls(0);
  // Zero with 0x102 stored by the start selects it again: nothing restarts.
  EXPECT_EQ(engine_->TsSelectProgram(0), 1);
  EXPECT_EQ(LogCount("\n ServiceId 0 error ! "), 1);
  EXPECT_EQ(LogCount("ID Reset "), 2);
  EXPECT_EQ(engine_->TsPlaybackRestartFlag(), 0);
  EXPECT_EQ(sequence_.Count("player.StartTsPlayback"), 1);

  // Another program restarts the graph with its PIDs.
  EXPECT_EQ(engine_->TsSelectProgram(0x103), 1);
  ASSERT_TRUE(WaitForStarts(2));
  ExpectRestart(6, 0x103);
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->TsPlaybackRestartFlag() == 0; }));
  EXPECT_EQ(StoredInEeprom(), Stored(1, 0x103));
  // The write-to-card threads' restart request starts the same program again.
  EXPECT_EQ(engine_->RequestTsPlaybackRestart(), 1);
  ASSERT_TRUE(WaitForStarts(3));
  ExpectRestart(12, 0x103);
}

TEST_F(TsDaemonsTest, AScrambledProgramIsNeverStartedAndTheRequestStays) {
  Open(Stored(1, 0x101));
  SetTable(Programs(/*scrambled102=*/1));
  EXPECT_EQ(engine_->TsSelectProgram(0x102), 1);
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  WaitForPolls(3);
  EXPECT_EQ(sequence_.Count("player.StartTsPlayback"), 0);
  EXPECT_EQ(engine_->TsPlaybackRestartFlag(), 1);
  EXPECT_EQ(StoredInEeprom(), Stored(1, 0x101)) << "nothing remembered";
  EXPECT_EQ(engine_->CurrentVideoSource(), 36 + 0xFFFF);
  // The same program in the clear starts at the daemon's next look.
  SetTable(Programs());
  ASSERT_TRUE(WaitForStarts(1));
  ExpectRestart(0, 0x102);
}

TEST_F(TsDaemonsTest, AnotherSourceCancelsAPendingRestart) {
  Open(Stored(1, 0x101));
  SetTable(Programs(), 1, /*status=*/1);  // no program known yet
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  WaitForPolls(3);
  EXPECT_EQ(engine_->TsPlaybackRestartFlag(), 1);
  EXPECT_EQ(engine_->SetVideoSource(0), 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->TsPlaybackRestartFlag() == 0; }));
  EXPECT_EQ(sequence_.Count("player.StartTsPlayback"), 0);
  // The programs become known; source 36 again starts the program.
  SetTable(Programs());
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ExpectRestart(0, 0x101);
}

TEST_F(TsDaemonsTest, AFailedGraphStartLeavesTheSourceAndDropsTheRequest) {
  Open(Stored(1, 0x101));
  SetTable(Programs());
  playerdouble::SetResult("StartTsPlayback", 0);
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->TsPlaybackRestartFlag() == 0; }));
  EXPECT_EQ(LogCount("@@@@@ Open ts play failed!!!"), 1);
  EXPECT_EQ(LogCount("ts filter start!!"), 0);
  EXPECT_EQ(engine_->CurrentVideoSource(), 36 + 0xFFFF);
  EXPECT_EQ(engine_->AsiPathNotStarted(), 1);
  EXPECT_EQ(sequence_.Count("player.StartTsPlayback"), 1);
}

// A program of sound alone (no video PID) is started with what it has, and
// its choice stored once.
TEST_F(TsDaemonsTest, AProgramWithoutAVideoPidIsStartedWithItsSoundAndStoredOnce) {
  Open(Stored(1, 0x101));
  SetTable({tsdouble::Program(0x104, {{3, 0x231}})});
  EXPECT_EQ(engine_->TsSelectProgram(0x104), 1);
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->TsPlaybackRestartFlag() == 0; }));
  EXPECT_EQ(sequence_.Count("player.StartTsPlayback"), 1) << "started once";
  const auto r = sequence_.Restart();
  ASSERT_EQ(r.size(), 6u);
  const std::vector<LONGLONG> args = r[5].second;
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], 0) << "no video PID";
  EXPECT_EQ(args[1], 0x231);
  EXPECT_EQ(StoredInEeprom(), Stored(1, 0x104));
  EXPECT_EQ(LogCount("SetAsiTsServiceId tsid  1  serid 260 "), 2) << "one write, not one at every pass";
}

TEST_F(TsDaemonsTest, ASelectionDuringTheStartIsKept) {
  Open(Stored(1, 0x101));
  SetTable(Programs());
  // The application selects 0x103 while the graph of 0x101 starts.
  std::atomic<bool> once{false};
  playerdouble::SetHook([&](const playerdouble::Call& c) {
    sequence_.Add("player." + c.operation, c.args);
    if (c.operation == "StartTsPlayback" && !once.exchange(true)) engine_->TsSelectProgram(0x103);
  });
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(2));
  ExpectRestart(0, 0x101);
  ExpectRestart(6, 0x103);
}

TEST_F(TsDaemonsTest, ANewStreamAtSource36PlaysItsOwnProgram) {
  Open(Stored(1, 0x101));
  SetTable(Programs());
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->TsPlaybackRestartFlag() == 0; }));
  // Another stream on the input; the application comes back to source 36.
  EXPECT_EQ(engine_->SetVideoSource(0), 1);
  SetTable({tsdouble::Program(0x301, {{2, 0x401}, {3, 0x402}})}, 2);
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(WaitForStarts(2));
  const auto r = sequence_.Restart();
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r[11].second.at(0), 0x401);
  EXPECT_EQ(r[11].second.at(1), 0x402);
  EXPECT_EQ(r[11].second.at(3), 0x301);
  ASSERT_TRUE(qmtest::WaitFor([&] { return StoredInEeprom() == Stored(2, 0x301); }));
}

TEST_F(TsDaemonsTest, WithoutHardwareOnlyTheSelectedProgramPlaysOnTheEngineClock) {
  Open(Stored(1, 0x101), QM4400RUZPLAY_OPEN_OWNER | QM4400RUZPLAY_OPEN_NO_HARDWARE);
  ASSERT_EQ(engine_->m_bNoHardware, 1);
  SetTable(Programs());
  // No EEPROM to choose from: nothing is selected, nothing starts.
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  WaitForPolls(3);
  EXPECT_EQ(sequence_.Count("player.StartTsPlayback"), 0);
  EXPECT_EQ(engine_->TsPlaybackRestartFlag(), 1);
  EXPECT_EQ(engine_->TsSelectProgram(0x103), 1);
  ASSERT_TRUE(WaitForStarts(1));
  ExpectRestart(0, 0x103);
  const LONGLONG start = sequence_.Restart()[4].second.at(0);
  EXPECT_GT(start, 0);
  EXPECT_LE(start, engine_->GetEngineTime());
  ASSERT_TRUE(qmtest::WaitFor([&] { return engine_->AsiPathNotStarted() == 0; }));
  EXPECT_EQ(engine_->CurrentVideoSource(), 36);
  EXPECT_EQ(LogCount("SetAsiTsServiceId error"), 1) << "no EEPROM without hardware";
}

// ---- the playback daemon ----

TEST_F(TsDaemonsTest, TwoOverflowsBeforeThePlaybackDaemonWakesCauseOneRestart) {
  Open(Stored(1, 0x101));
  ASSERT_EQ(engine_->TsPlaybackEnable(0), 1);
  tsdouble::ClearCalls();
  encoderdouble::TakeCalls();
  // Two feeds find no free frame while the daemon cannot yet look at the
  // overflow word.
  std::vector<MediaFrame> held;
  for (MediaFrame f{}; engine_->m_qEncoderVideoFree.Get(&f, 0) == 1;) held.push_back(f);
  MediaFrame outgoing{};
  std::vector<BYTE> picture(829440);
  outgoing.pBuffer = picture.data();
  EnterCriticalSection(&engine_->m_csOverflow);
  EXPECT_EQ(engine_->TsEncoderWriteOneVideoFrame(0, &outgoing, 100), 0);
  EXPECT_EQ(engine_->TsEncoderWriteOneVideoFrame(0, &outgoing, 200), 0);
  LeaveCriticalSection(&engine_->m_csOverflow);
  for (const MediaFrame& f : held) engine_->m_qEncoderVideoFree.Push(f);
  ASSERT_TRUE(qmtest::WaitFor([] { return tsdouble::CallsOf("mux.Start").size() >= 1; }));
  EXPECT_EQ(LogCount(" no VideoFreeBuffer!!"), 2);
  // Disable (encoder stop, output closed, multiplexer stop), then enable; the
  // daemon's thread may still be between the multiplexer's start and the encoder's.
  const std::vector<std::string> expected = {"Stop", "CloseTsOutput", "OpenTsOutput", "Start"};
  qmtest::WaitFor([] { return encoderdouble::Operations().size() >= 4; });
  EXPECT_EQ(encoderdouble::Operations(), expected);
  EXPECT_EQ(tsdouble::CallsOf("mux.Stop").size(), 1u);
  EXPECT_TRUE(qmtest::WaitFor([&] { return engine_->IsEncoderChannelEnabled() == 1; }));
  EXPECT_EQ(LogCount("TsPlayBackDaemon:Frame Buffer Overflow!"), 1);
  // An overflow that the daemon sees after the application disabled the
  // channel does not enable it again.
  ASSERT_EQ(engine_->TsPlaybackDisable(0), 1);
  EnterCriticalSection(&engine_->m_csOverflow);
  engine_->m_dwOverflow |= 1;
  LeaveCriticalSection(&engine_->m_csOverflow);
  SetEvent(engine_->m_hOverflowEvent);
  ASSERT_TRUE(qmtest::WaitFor([&] { return LogCount("TsPlayBackDaemon:Frame Buffer Overflow!") == 2; }));
  // The close ends the daemon; neither the second overflow nor the last
  // one enabled the channel again.
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  engine_ = nullptr;
  int opens = 0;
  for (const std::string& op : encoderdouble::Operations()) opens += op == "OpenTsOutput";
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(tsdouble::CallsOf("mux.Start").size(), 1u);
}

TEST_F(TsDaemonsTest, TheApplicationsDisableWaitsForTheDaemonsRestartAndWins) {
  Open(Stored(1, 0x101));
  ASSERT_EQ(engine_->TsPlaybackEnable(0), 1);
  encoderdouble::TakeCalls();
  // The daemon's restart is held inside the encoder's stop.
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  encoderdouble::SetHook([&](const encoderdouble::Call& call) {
    if (call.operation != "Stop") return;
    std::unique_lock<std::mutex> lock(m);
    if (inside) return;  // only the first stop is held
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  EnterCriticalSection(&engine_->m_csOverflow);
  engine_->m_dwOverflow |= 1;
  LeaveCriticalSection(&engine_->m_csOverflow);
  SetEvent(engine_->m_hOverflowEvent);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  // The application disables the channel while the restart is under way.
  std::atomic<int> result{-1};
  std::thread application([&] { result = engine_->TsPlaybackDisable(0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), -1) << "the disable waits for the restart";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  application.join();
  encoderdouble::SetHook(nullptr);
  EXPECT_EQ(result.load(), 1);
  // Restart (stop, close, open, start), then the application's disable.
  const std::vector<std::string> expected = {"Stop", "CloseTsOutput", "OpenTsOutput", "Start", "Stop", "CloseTsOutput"};
  EXPECT_EQ(encoderdouble::Operations(), expected);
  EXPECT_EQ(engine_->IsEncoderChannelEnabled(), 0) << "the channel stays disabled";
}

// ---- close ----

TEST_F(TsDaemonsTest, CloseDuringAGraphStartReturnsPromptly) {
  Open(Stored(1, 0x101));
  SetTable(Programs());
  std::atomic<bool> inStart{false};
  playerdouble::SetHook([&](const playerdouble::Call& c) {
    if (c.operation != "StartTsPlayback") return;
    inStart = true;
    // The graph takes until the engine closes.
    while (!engine_->IsClosing()) usleep(1000);
  });
  EXPECT_EQ(engine_->SetVideoSource(36), 1);
  ASSERT_TRUE(qmtest::WaitFor([&] { return inStart.load(); }));
  EXPECT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  engine_ = nullptr;
}

class CloseModeTest : public TsDaemonsTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(CloseModeTest, LeavesNoThreadOrHandleBehind) {
  const unsigned mode = GetParam();
  // A sanitizer may start a thread of its own with the first thread of the
  // process: one is started before anything is counted.
  std::thread([] {}).join();
  qmcard::RemoveAll();
  ASSERT_TRUE(qmcard::Attach());
  qmcard::SetEepromImage(kCard, EepromWith(Stored(1, 0x101)));
  qmcard::SetBoardId(kCard, 0x5100);
  std::unique_ptr<qmtest::ChildProcess> owner;
  if (mode == QM4400RUZPLAY_OPEN_CLIENT) {
    owner = std::make_unique<qmtest::ChildProcess>(QM_ENGINE_CHILD);
    ASSERT_EQ(owner->Ask("open 1 0"), "1");
  }
  const int threads = Threads();
  const size_t handles = qmwin::OpenHandleCount();
  ASSERT_EQ(Norvane_Qm4400ruzplay_OpenCard(mode, kCard), 1);
  CQm4400ruzplayMainFunc* engine = qm::api::FindCard(kCard)->m_pMainFunc;
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(engine->m_hServiceDaemonThread, nullptr);
  EXPECT_EQ(engine->m_hTsPlaybackDaemonThread != nullptr, mode <= 1);
  // With a restart pending (the daemon polls the table): a source of 36 and
  // the request.
  engine->StoreUnderRenderLock(&engine->m_nVideoSource, 36 + 0xFFFF);
  engine->SetTsPlaybackRestartFlag(1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_CloseCard(kCard), 1);
  EXPECT_TRUE(qmtest::WaitFor([&] { return Threads() == threads; }));
  EXPECT_EQ(Threads(), threads);
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
  if (owner) {
    EXPECT_EQ(owner->Ask("close 0").substr(0, 1), "1");
    EXPECT_EQ(owner->End("quit"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CloseModeTest, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Mode" + std::to_string(info.param);
                         });

}  // namespace
