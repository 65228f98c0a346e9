// The engine's transport-stream operations against recording stand-ins of
// the demultiplexer and multiplexer (TsDoubles.h), the FFmpeg encoder
// (EncoderDouble.h) and the media-file player (PlayerDouble.h), over the
// simulated card's board support and EEPROM: the forwarders, the encoder
// channel and its feed, the program table and the per-program recorder, the
// ASI capture hand-over, the ASI video source and the board packet length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/model/EepromImage.h"
#include "sdk/api/LogFile.h"
#include "sdk/api/Qm4400ruzplayTypes.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/media/MediaFilePlayer.h"
#include "sdk/ts/FFmpegEncoderPro.h"
#include "tests/common/SimCardNamespace.h"
#include "tests/sdk/engine/common/EncoderDouble.h"
#include "tests/sdk/engine/common/PlayerDouble.h"
#include "tests/sdk/engine/common/TsDoubles.h"
#include "tests/sdk/hardware/board_buffers/SimBoard.h"

namespace {

std::vector<encoderdouble::Call> EncoderCallsOf(const std::string& operation) {
  std::vector<encoderdouble::Call> out;
  for (const encoderdouble::Call& c : encoderdouble::Calls())
    if (c.operation == operation) out.push_back(c);
  return out;
}

// The call matters here, not the value. As a namespace-scope initializer it runs during static
// initialization, before a fixture's SetUp attaches or changes a simulated card.
const int g_namespace = qmtest::UsePrivateSimCards("tsops");

// Small on purpose: four feeds drain a free queue and the fifth shows the overflow. The expected
// counts, such as kPoolFrames - 2 after two hand-overs, follow from this number.
constexpr int kPoolFrames = 4;
constexpr DWORD kEepromPacketOption = 100;  // bit 0 of this EEPROM byte: the board packet length

// Adds no state and overrides nothing. The using-declarations make pool set-up and the closing
// flag callable from the tests, which drive an engine that was not opened and so must build its
// pools themselves.
class TestEngine : public CQm4400ruzplayMainFunc {
 public:
  using CQm4400ruzplayMainFunc::CQm4400ruzplayMainFunc;
  using CQm4400ruzplayMainFunc::AllocatePool;
  using CQm4400ruzplayMainFunc::RaiseClosingFlag;
  using CQm4400ruzplayMainFunc::SetPoolCapacity;
};

// An engine over the simulated card's parts, not opened: its encoder is the
// encoder stand-in, its demultiplexer and multiplexer the recording doubles,
// its player the player stand-in, with small pools of the encoder channel
// and the ASI hand-over.
class TsOpsTest : public boardtest::SimBoardTest {
 protected:
  void SetUp() override {
    boardtest::SimBoardTest::SetUp();
    // The EEPROM image and the board id are set before SimBoard is made, so the board finds them
    // in place when it opens.
    qmcard::SetEepromImage(0, qmcard::model::PreparedEepromImage());
    qmcard::SetBoardId(0, 0x5100);
    board_.reset(new boardtest::SimBoard(boardtest::Prefix("tsops")));
    ASSERT_TRUE(board_->opened);
    // The engine is given addresses inside *board_, so the board has to outlive it. TearDown
    // resets engine_ before board_ for this reason.
    engine_.reset(new TestEngine(0, &board_->bs, &board_->dma));
    // The fixture owns this encoder and the player below. TearDown deletes both and sets the
    // engine's pointers to null before the engine is destroyed.
    e().m_pTsEncoder = new CFFmpegEncoderPro(&g_LogFile);
    e().m_pMediaFilePlayer = new CMediaFilePlayer;
    // An auto-reset event that starts unsignalled: a wait that succeeds also clears it, so one
    // overflow is seen once and the next feed case starts clean. The cast gives the null name the
    // type of a wide string.
    e().m_hOverflowEvent = CreateEvent(nullptr, FALSE, FALSE, static_cast<const wchar_t*>(nullptr));
    ts_ = tsdouble::Install(e());
    // Six free and ready pairs. A frame sits in one queue of its pair at a time: it is taken from
    // the free queue, filled, pushed to the ready queue and later given back. The tests rely on
    // this when they compare counts with kPoolFrames.
    for (auto pools : {std::make_pair(&e().m_qEncoderVideoFree, &e().m_qEncoderVideoReady),
                       std::make_pair(&e().m_qEncoderAudioFree, &e().m_qEncoderAudioReady),
                       std::make_pair(&e().m_qAsiVideoFree, &e().m_qAsiVideoReady),
                       std::make_pair(&e().m_qAsiAudioFree, &e().m_qAsiAudioReady),
                       std::make_pair(&e().m_qAuxVideoFree, &e().m_qAuxVideoReady),
                       std::make_pair(&e().m_qAuxAudioFree, &e().m_qAuxAudioReady)}) {
      // Capacity is set before the frames are allocated into the free queue. Both queues get room
      // for the whole pool, so a test can move all four frames to the ready side.
      ASSERT_EQ(TestEngine::SetPoolCapacity(*pools.first, *pools.second, kPoolFrames), 1);
      // The address of the free queue tells video from audio. The two kinds differ here in buffer
      // size alone.
      const bool video = pools.first == &e().m_qEncoderVideoFree || pools.first == &e().m_qAsiVideoFree ||
                         pools.first == &e().m_qAuxVideoFree;
      const DWORD bytes = video ? CQm4400ruzplayMainFunc::kVideoBytes : CQm4400ruzplayMainFunc::kAudioBytes;
      ASSERT_EQ(e().AllocatePool(*pools.first, kPoolFrames, bytes, bytes, PoolFill::kNone), 1);
    }
    // The process id and the test name keep logs apart, so LogCount sees the lines of one test
    // even when several test processes run at once.
    logName_ = "tsops_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    g_LogFile.SetFileName(CString(logName_.c_str()));
    // The logs are emptied last, so nothing that set-up caused is counted by a test. Reset also
    // puts the encoder's answers back to success.
    encoderdouble::Reset();
    playerdouble::Reset();
    tsdouble::ClearCalls();
  }
  // Undoes SetUp in reverse. The engine_ check covers a SetUp that stopped at the opened
  // assertion, before there was an engine to take apart.
  void TearDown() override {
    if (engine_) {
      // The doubles come off while the engine still exists, since Remove works on the engine's own
      // pointers.
      tsdouble::Remove(e());
      delete e().m_pTsEncoder;
      e().m_pTsEncoder = nullptr;
      delete e().m_pMediaFilePlayer;
      e().m_pMediaFilePlayer = nullptr;
      CloseHandle(e().m_hOverflowEvent);
      e().m_hOverflowEvent = nullptr;
    }
    // Engine first, then the board whose parts it was given.
    engine_.reset();
    board_.reset();
    unlink(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()).c_str());
    boardtest::SimBoardTest::TearDown();
  }

  TestEngine& e() { return *engine_; }
  // Reads the whole file again on each call, so it shows what has been logged up to that moment. A
  // file that does not exist gives an empty string, which LogCount turns into 0. Binary mode keeps
  // the bytes as written.
  std::string Log() const {
    std::ifstream f(qmwin::ToUtf8(g_LogFile.GetFileName().GetString()), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Counts occurrences of the text, not lines. The search goes on one character after each hit,
  // and a text that is part of a longer line counts too, so callers can pass a fragment such as
  // "FreeBuffer!!".
  int LogCount(const std::string& text) const {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  static std::vector<std::string> EncoderOps() { return encoderdouble::Operations(); }
  // Reads the flag under m_csRender, the same lock the tests take before they touch the engine's
  // other render fields.
  int FeedFlag() {
    EnterCriticalSection(&e().m_csRender);
    const int flag = e().m_bTsEncoderFeed;
    LeaveCriticalSection(&e().m_csRender);
    return flag;
  }
  // Enables channel 0 and drops the calls this caused, so a test sees just what follows. The
  // ASSERT leaves this helper alone; the calling test goes on after a failure.
  void EnableChannel() {
    ASSERT_EQ(e().TsPlaybackEnable(0), 1);
    encoderdouble::TakeCalls();
    tsdouble::ClearCalls();
  }

  // Declared before engine_, so even the implicit destruction, which runs in reverse order, takes
  // the engine down before the board.
  std::unique_ptr<boardtest::SimBoard> board_;
  std::unique_ptr<TestEngine> engine_;
  // Pointers to the doubles now in the engine. A test that installs new doubles and then wants to
  // set their answers has to store the new result here.
  tsdouble::Installed ts_;
  std::string logName_;
};

// ---- forwarders ----

struct Forwarder {
  const char* what;
  // The arguments are bound inside the lambda, so a row can be called with nothing but the engine.
  std::function<int(CQm4400ruzplayMainFunc&)> call;
  const char* target;  // "demux.Start": the call it must make
  // The numbers the double must have recorded, in order. Text goes to name instead, which stays
  // empty for operations without any.
  std::vector<LONGLONG> args;
  std::wstring name;
};

const wchar_t kAddress[] = L"239.1.2.3";
const wchar_t kTsFile[] = L"/tmp/ts-file.ts";
// Two packets of 188 bytes, matching the count of 2 that the read and write rows pass. The filter
// row passes g_packets + 9 just to have a recognisable address to compare.
BYTE g_packets[188 * 2];

// One table serves two tests: the calls with their neighbours present and the same calls without
// them. The values in a row mostly differ, so swapped arguments show up. Some rows pin what is not
// passed on: TsCaptureEnable(0) expects no arguments at all, and TsPlaybackSwitchStreamMonitor(1,
// 0) expects {1}.
std::vector<Forwarder> Forwarders() {
  return {
      {"TsCaptureEnable", [](CQm4400ruzplayMainFunc& e) { return e.TsCaptureEnable(0); }, "demux.Start", {}, L""},
      {"TsCaptureDisable", [](CQm4400ruzplayMainFunc& e) { return e.TsCaptureDisable(0); }, "demux.Stop", {}, L""},
      {"TsCaptureReadPacketsFromBuffer",
       [](CQm4400ruzplayMainFunc& e) { return e.TsCaptureReadPacketsFromBuffer(g_packets, 2); }, "demux.ReadPackets",
       {1, 2}, L""},
      {"TsCaptureSetFilteredProgram",
       [](CQm4400ruzplayMainFunc& e) { return e.TsCaptureSetFilteredProgram(7, g_packets + 9); },
       "demux.SetFilteredProgram", {7, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(g_packets + 9))}, L""},
      {"UdpReceiveStop", [](CQm4400ruzplayMainFunc& e) { return e.UdpReceiveStop(); }, "demux.StopIpInput", {}, L""},
      {"UdpReceiveRun", [](CQm4400ruzplayMainFunc& e) { return e.UdpReceiveRun(); }, "demux.StartIpInput", {}, L""},
      {"SetReceiveParameter",
       [](CQm4400ruzplayMainFunc& e) { return e.SetReceiveParameter(IpParameters{kAddress, 1234, 5, 6, 1, 0}); },
       "demux.SetIpParameters", {1234, 5, 6, 1, 0}, kAddress},
      {"TsSetInputSource", [](CQm4400ruzplayMainFunc& e) { return e.TsSetInputSource(1); }, "demux.SetInputSource",
       {1}, L""},
      {"RecorderStartWriteTsFile", [](CQm4400ruzplayMainFunc& e) { return e.RecorderStartWriteTsFile(kTsFile); },
       "demux.StartTsFileWrite", {1}, kTsFile},
      {"RecorderStopWriteTsFile", [](CQm4400ruzplayMainFunc& e) { return e.RecorderStopWriteTsFile(); },
       "demux.StopTsFileWrite", {}, L""},
      {"TsPlaybackSwitchStreamMonitor",
       [](CQm4400ruzplayMainFunc& e) { return e.TsPlaybackSwitchStreamMonitor(1, 0); }, "mux.EnableEncoderFeed", {1},
       L""},
      {"UdpSendStop", [](CQm4400ruzplayMainFunc& e) { return e.UdpSendStop(); }, "mux.StopIpOutput", {}, L""},
      {"UdpSendRun", [](CQm4400ruzplayMainFunc& e) { return e.UdpSendRun(); }, "mux.StartIpOutput", {}, L""},
      {"SetSendParameter",
       [](CQm4400ruzplayMainFunc& e) { return e.SetSendParameter(IpParameters{kAddress, 4321, 7, 8, 0, 1}); },
       "mux.SetIpParameters", {4321, 7, 8, 0, 1}, kAddress},
      {"TsPlaybackWritePacketsToBuffer",
       [](CQm4400ruzplayMainFunc& e) { return e.TsPlaybackWritePacketsToBuffer(g_packets, 2); }, "mux.WritePackets",
       {1, 2}, L""},
  };
}

// Checks three things for each row: the answer comes back unchanged, exactly one neighbour call is
// made, and it carries the expected numbers and text.
TEST_F(TsOpsTest, ForwardersPassTheirArgumentsAndTheNeighboursAnswer) {
  for (const Forwarder& f : Forwarders()) {
    SCOPED_TRACE(f.what);
    const std::string target = f.target;
    // For "demux.Start" this gives "Start". SetResult takes the bare name, and the prefix decides
    // which double receives it, as both have a Start and a Stop.
    const std::string operation = target.substr(target.find('.') + 1);
    // A prefix test: with start position 0, rfind can match at the beginning of the string or not
    // at all.
    const bool demux = target.rfind("demux.", 0) == 0;
    // Both answers are tried, because a forwarder that returned a constant would pass with one of
    // them.
    for (int answer : {1, 0}) {
      if (demux)
        ts_.demux->SetResult(operation, answer);
      else
        ts_.mux->SetResult(operation, answer);
      // Drops the records but keeps the answer just set.
      tsdouble::ClearCalls();
      EXPECT_EQ(f.call(e()), answer);
      const std::vector<tsdouble::Call> calls = tsdouble::Calls();
      // Fatal because the next lines index calls[0]; a size of 2 would also mean that the
      // forwarder did more than pass the call on.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].Name(), target);
      EXPECT_EQ(calls[0].args, f.args);
      EXPECT_EQ(calls[0].name, f.name);
    }
  }
}

TEST_F(TsOpsTest, ForwardersGiveZeroWithoutTheirDemultiplexerOrMultiplexer) {
  // Mode 2 has neither; without hardware there is no multiplexer.
  for (bool withDemultiplexer : {false, true}) {
    SCOPED_TRACE(withDemultiplexer ? "no multiplexer" : "neither");
    // Replaces the doubles of SetUp. The two flags choose the demultiplexer and the multiplexer;
    // the latter is absent in both rounds.
    ts_ = tsdouble::Install(e(), withDemultiplexer, false);
    tsdouble::ClearCalls();
    for (const Forwarder& f : Forwarders()) {
      const bool demux = std::string(f.target).rfind("demux.", 0) == 0;
      // With a demultiplexer present its forwarders would reach it, so this round checks the
      // multiplexer rows alone.
      if (demux && withDemultiplexer) continue;
      SCOPED_TRACE(f.what);
      EXPECT_EQ(f.call(e()), 0);
    }
    // In the round with a demultiplexer this also shows that no multiplexer operation is sent to
    // it by mistake.
    EXPECT_TRUE(tsdouble::Calls().empty());
    // The counts are set to 0.
    DWORD count = 99;
    EXPECT_EQ(e().TsPlaybackGetFillBufferNum(&count), 0);
    EXPECT_EQ(count, 0u);
    if (!withDemultiplexer) {
      // 99 is a marker: it tells a result that was set to 0 from one that was left alone. The
      // states below use it in the same way.
      count = 99;
      EXPECT_EQ(e().TsCaptureGetFillBufferNum(&count), 0);
      EXPECT_EQ(count, 0u);
      DWORD state = 99;
      EXPECT_EQ(e().TsCaptureGetProgramInformation(&e().m_WorkingPrograms, &state), 0);
      EXPECT_EQ(state, 0u);
      state = 99;
      EXPECT_EQ(e().GetTransportInformation(nullptr, &state), 0);
      EXPECT_EQ(state, 0u);
    }
  }
  // The counts of the neighbours when they are there.
  ts_ = tsdouble::Install(e());
  // Two different counts, so a query that asked the wrong neighbour would be noticed.
  ts_.demux->SetFillPacketCount(17);
  ts_.mux->SetFillPacketCount(23);
  DWORD count = 0;
  EXPECT_EQ(e().TsCaptureGetFillBufferNum(&count), 1);
  EXPECT_EQ(count, 17u);
  EXPECT_EQ(e().TsPlaybackGetFillBufferNum(&count), 1);
  EXPECT_EQ(count, 23u);
}

// ---- encoder channel ----

TEST_F(TsOpsTest, EncoderChannelNumbersAndTheStagesOfEnableAndDisable) {
  // Enable and disable do not accept the same channels: for channel 3 enable answers 0 and disable
  // answers 1, while 8 gets 0 from both. None of these calls may reach the encoder or the
  // multiplexer, or set the feed flag.
  struct Case {
    const char* what;
    int (CQm4400ruzplayMainFunc::*op)(DWORD);
    DWORD channel;
    int expected;
  } cases[] = {
      {"enable 3", &CQm4400ruzplayMainFunc::TsPlaybackEnable, 3, 0},
      {"enable 8", &CQm4400ruzplayMainFunc::TsPlaybackEnable, 8, 0},
      {"disable 3", &CQm4400ruzplayMainFunc::TsPlaybackDisable, 3, 1},
      {"disable 8", &CQm4400ruzplayMainFunc::TsPlaybackDisable, 8, 0},
      {"disable 0 while disabled", &CQm4400ruzplayMainFunc::TsPlaybackDisable, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((e().*c.op)(c.channel), c.expected);
    EXPECT_TRUE(EncoderOps().empty());
    EXPECT_TRUE(tsdouble::Calls().empty());
    EXPECT_EQ(FeedFlag(), 0);
  }
  // Frames left in the ready queues go back to the free queues first.
  MediaFrame f{};
  // One frame of each kind is moved by hand, leaving 3 free and 1 ready. Enable has to bring the
  // free count back to 4, so an old frame is not encoded in the new run.
  ASSERT_EQ(e().m_qEncoderVideoFree.Get(&f, 0), 1);
  ASSERT_EQ(e().m_qEncoderVideoReady.Push(f), 1);
  ASSERT_EQ(e().m_qEncoderAudioFree.Get(&f, 0), 1);
  ASSERT_EQ(e().m_qEncoderAudioReady.Push(f), 1);
  EXPECT_EQ(e().TsPlaybackEnable(0), 1);
  EXPECT_EQ(e().m_qEncoderVideoFree.GetCount(), kPoolFrames);
  EXPECT_EQ(e().m_qEncoderAudioFree.GetCount(), kPoolFrames);
  // The encoder and the multiplexer have separate logs, so these checks prove the order within
  // each. That the encoder starts before the multiplexer is shown by the failure cases in the next
  // test.
  EXPECT_EQ(EncoderOps(), (std::vector<std::string>{"OpenTsOutput", "Start"}));
  ASSERT_EQ(tsdouble::Names(), std::vector<std::string>{"mux.Start"});
  EXPECT_EQ(tsdouble::Calls()[0].Arg(0), CTsMultiplexer::kOutputModeEncoderFeed) << "the output mode at the start";
  EXPECT_EQ(FeedFlag(), 1);
  // Enabled again: nothing more.
  encoderdouble::TakeCalls();
  tsdouble::ClearCalls();
  EXPECT_EQ(e().TsPlaybackEnable(0), 1);
  EXPECT_TRUE(EncoderOps().empty());
  EXPECT_TRUE(tsdouble::Calls().empty());
  EXPECT_EQ(e().TsPlaybackDisable(0), 1);
  // The reverse of enabling: the encoder is stopped before its output is closed.
  EXPECT_EQ(EncoderOps(), (std::vector<std::string>{"Stop", "CloseTsOutput"}));
  EXPECT_EQ(tsdouble::Names(), std::vector<std::string>{"mux.Stop"});
  EXPECT_EQ(FeedFlag(), 0);
}

// Enable runs in stages and takes back those already done when one fails. A refused OpenTsOutput
// leaves nothing to undo, a refused encoder Start needs CloseTsOutput, and a refused multiplexer
// Start needs Stop and then CloseTsOutput.
TEST_F(TsOpsTest, AFailedStageOfEnableLeavesNothingRunning) {
  struct Case {
    const char* failing;
    // Both sides have an operation called Start, so the name alone would not say who refuses.
    bool mux;
    std::vector<std::string> encoder;  // the encoder's calls
    std::vector<std::string> ts;
  } cases[] = {
      {"OpenTsOutput", false, {"OpenTsOutput"}, {}},
      {"Start", false, {"OpenTsOutput", "Start", "CloseTsOutput"}, {}},
      {"Start", true, {"OpenTsOutput", "Start", "Stop", "CloseTsOutput"}, {"mux.Start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mux ? "mux " : "encoder ") + c.failing);
    // Reset clears the refusal set by the previous case. The multiplexer's answer outlives
    // ClearCalls and is put back by hand below.
    encoderdouble::Reset();
    tsdouble::ClearCalls();
    ts_.mux->SetResult("Start", 1);
    if (c.mux)
      ts_.mux->SetResult(c.failing, 0);
    else
      encoderdouble::SetResult(c.failing, 0);
    EXPECT_EQ(e().TsPlaybackEnable(0), 0);
    EXPECT_EQ(EncoderOps(), c.encoder);
    EXPECT_EQ(tsdouble::Names(), c.ts);
    EXPECT_EQ(FeedFlag(), 0);
  }
}

// The doubles stay installed, so the empty logs show that the engine chose not to call them, not
// that there was nobody to call.
TEST_F(TsOpsTest, WithoutHardwareTheEncoderChannelAnswersOneAndDoesNothing) {
  e().m_bNoHardware = 1;
  TsEncoderConfig config{};
  EXPECT_EQ(e().TsPlaybackEnable(0), 1);
  EXPECT_EQ(e().TsPlaybackEncoderConfig(&config, 0), 1);
  // With hardware, missing settings and a channel other than 0 are answered with 0. Here both give
  // 1, as does enabling channel 3 below, so the hardware question is settled before the arguments
  // are looked at.
  EXPECT_EQ(e().TsPlaybackEncoderConfig(nullptr, 5), 1);
  EXPECT_EQ(e().TsPlaybackDisable(0), 1);
  EXPECT_EQ(e().TsPlaybackEnable(3), 1);
  EXPECT_TRUE(EncoderOps().empty());
  EXPECT_TRUE(tsdouble::Calls().empty());
  EXPECT_EQ(FeedFlag(), 0);
}

// Follows one settings record from the caller's form to the encoder's: rates scaled, names
// converted to UTF-8 and cut to fit, numbers copied to their fields, and the channel restarted
// around the change.
TEST_F(TsOpsTest, EncoderConfigBuildsTheEncodersRecord) {
  // A provider name longer than the field, of 3-byte characters: cut at 126
  // bytes (42 characters), never inside a character; a service name with
  // characters outside ASCII.
  const std::wstring provider(60, L'\u4E2D');
  const wchar_t service[] = L"CCTV-1 综合";
  TsEncoderConfig config{};
  config.dwMode = 0;
  // A marker that must not travel: the record's dwUnused and nReserved are expected to be 0 below.
  config.dwReserved = 0xDEAD;
  // 11, 12 and 13 differ so that each can be found again in its own field, dwStreamId1 to
  // dwStreamId3.
  config.dwValue1 = 11;
  config.dwValue2 = 12;
  config.dwPmtPid = 0x1000;
  config.dwVideoPid = 0x100;
  config.dwAudioPid = 0x101;
  config.pszServiceName = service;
  config.pszProviderName = provider.c_str();
  config.dwVideoRate = 4300;
  config.dwValue3 = 13;
  // The channel is enabled first so that the call has something to stop and restart; on a disabled
  // channel it would leave the channel disabled.
  EnableChannel();
  ASSERT_EQ(e().TsPlaybackEncoderConfig(&config, 0), 1);
  // The channel was enabled: disabled around the settings and enabled again.
  EXPECT_EQ(EncoderOps(),
            (std::vector<std::string>{"Stop", "CloseTsOutput", "SetTsParameters", "OpenTsOutput", "Start"}));
  // The bit rate is set between Stop and Start, while the multiplexer is not running.
  EXPECT_EQ(tsdouble::Names(), (std::vector<std::string>{"mux.Stop", "mux.SetBitrate", "mux.Start"}));
  // No field of config holds this rate. The multiplexer and the encoder's dwMuxRate below are
  // expected to get the same value.
  EXPECT_EQ(tsdouble::CallsOf("mux.SetBitrate")[0].Arg(0), 9000000);
  EXPECT_EQ(FeedFlag(), 1);
  const std::vector<encoderdouble::Call> calls = encoderdouble::Calls();
  // Index 2 is SetTsParameters, after Stop and CloseTsOutput in the sequence checked above. The
  // reference is valid because calls is a local vector that outlives it.
  const TsEncoderSettings& s = calls[2].ts;
  EXPECT_EQ(s.dwMuxRate, 9000000u);
  // The caller's rate times 1000: 4300 becomes 4300000.
  EXPECT_EQ(s.dwVideoRate, 4300000u);
  EXPECT_EQ(s.dwUnused, 0u);
  EXPECT_EQ(s.nReserved, 0);
  EXPECT_EQ(s.dwStreamId1, 11u);
  EXPECT_EQ(s.dwStreamId2, 12u);
  EXPECT_EQ(s.dwStreamId3, 13u);
  EXPECT_EQ(s.dwPmtPid, 0x1000u);
  EXPECT_EQ(s.dwVideoPid, 0x100u);
  EXPECT_EQ(s.dwAudioPid, 0x101u);
  // The encoder reads the provider name first.
  std::string providerUtf8;
  // The field has room for 127 bytes and a terminator. 42 characters of 3 bytes take 126; a 43rd
  // would need 129, so the last usable byte stays empty rather than holding a third of a
  // character.
  for (int i = 0; i < 42; ++i) providerUtf8 += "\xE4\xB8\xAD";
  EXPECT_EQ(std::string(s.szProviderName), providerUtf8);
  // Seven one-byte characters and two of 3 bytes, 13 bytes in all. The escapes spell out the
  // expected UTF-8 bytes.
  EXPECT_EQ(std::string(s.szServiceName), "CCTV-1 \xE7\xBB\xBC\xE5\x90\x88");
  EXPECT_EQ(s.szServiceName[127], 0);
  EXPECT_EQ(s.nPixelFormat, 0);
  EXPECT_EQ(s.fAspectWidth, 4.0f);
  EXPECT_EQ(s.fAspectHeight, 3.0f);

  // Names of one-byte characters are cut at 127 bytes; a null name pointer
  // gives an empty name.
  const std::wstring longName(200, L'a');
  config.pszServiceName = longName.c_str();
  config.pszProviderName = nullptr;
  // Drops the first call's records, so index 0 below is the SetTsParameters of the call that
  // follows.
  encoderdouble::TakeCalls();
  ASSERT_EQ(e().TsPlaybackEncoderConfig(&config, 0), 1);
  // A copy, not a reference: the vector returned by EncoderCallsOf is gone at the end of this
  // statement.
  const TsEncoderSettings t = EncoderCallsOf("SetTsParameters")[0].ts;
  EXPECT_EQ(std::string(t.szServiceName), std::string(127, 'a'));
  EXPECT_EQ(std::string(t.szProviderName), "");
  config.pszServiceName = nullptr;
  encoderdouble::TakeCalls();
  ASSERT_EQ(e().TsPlaybackEncoderConfig(&config, 0), 1);
  EXPECT_EQ(std::string(EncoderCallsOf("SetTsParameters")[0].ts.szServiceName), "");
}

// The channel is disabled before the mode is judged. Mode 10 on an enabled channel is therefore
// refused and also leaves it off. Modes 5 and 9 answer 1 without sending settings, mode 0 sends
// them, and a channel that was off stays off.
TEST_F(TsOpsTest, EncoderConfigModesAndRefusals) {
  TsEncoderConfig config{};
  config.dwPmtPid = 0x1000;
  config.dwVideoPid = 0x100;
  config.dwAudioPid = 0x101;
  struct Case {
    const char* what;
    bool enabled;
    DWORD mode;
    const char* refusing;  // an encoder or multiplexer operation that answers 0
    int expected;
    // The feed flag after the call, which tells whether the channel was enabled again.
    int feedAfter;
    bool settings;  // SetTsParameters called
  } cases[] = {
      {"mode 10 on an enabled channel", true, 10, nullptr, 0, 0, false},
      {"mode 11 on a disabled channel", false, 11, nullptr, 0, 0, false},
      {"mode 5 keeps the settings", true, 5, nullptr, 1, 1, false},
      {"mode 9 on a disabled channel", false, 9, nullptr, 1, 0, false},
      {"mode 0 on a disabled channel", false, 0, nullptr, 1, 0, true},
      {"settings refused", false, 0, "SetTsParameters", 0, 0, true},
      {"bit rate refused", false, 0, "mux.SetBitrate", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a disabled channel with all answers back at success, whatever the case
    // before it left.
    e().TsPlaybackDisable(0);
    encoderdouble::Reset();
    ts_.mux->SetResult("SetBitrate", 1);
    // Comes before the refusal is set, so enabling still succeeds and the refusal can hit the
    // configuration call alone.
    if (c.enabled) EnableChannel();
    encoderdouble::TakeCalls();
    tsdouble::ClearCalls();
    if (c.refusing && std::string(c.refusing) == "mux.SetBitrate")
      ts_.mux->SetResult("SetBitrate", 0);
    else if (c.refusing)
      encoderdouble::SetResult(c.refusing, 0);
    config.dwMode = c.mode;
    EXPECT_EQ(e().TsPlaybackEncoderConfig(&config, 0), c.expected);
    EXPECT_EQ(FeedFlag(), c.feedAfter);
    // A refused bit rate still counts one SetTsParameters call, so the encoder gets its settings
    // before the multiplexer is asked.
    EXPECT_EQ(EncoderCallsOf("SetTsParameters").size(), c.settings ? 1u : 0u);
  }
  // No settings, another channel, no multiplexer.
  encoderdouble::Reset();
  EXPECT_EQ(e().TsPlaybackEncoderConfig(nullptr, 0), 0);
  EXPECT_EQ(e().TsPlaybackEncoderConfig(&config, 1), 0);
  tsdouble::Install(e(), true, false);
  EXPECT_EQ(e().TsPlaybackEncoderConfig(&config, 0), 0);
  // These refusals come before any work on the encoder: not even a Stop is recorded.
  EXPECT_TRUE(EncoderOps().empty());
}

// ---- encoder feed ----

struct FeedCase {
  const char* what;
  // Members are held as pointers so that one test body can run the video and the audio path with
  // the same steps.
  int (CQm4400ruzplayMainFunc::*feed)(DWORD, const MediaFrame*, LONGLONG);
  CKvQueue<MediaFrame> CQm4400ruzplayMainFunc::*freeQueue;
  CKvQueue<MediaFrame> CQm4400ruzplayMainFunc::*readyQueue;
  // How many bytes of a frame have to arrive in the queued buffer.
  DWORD bytes;
  const char* message;
};

const FeedCase kFeeds[] = {
    {"video", &CQm4400ruzplayMainFunc::TsEncoderWriteOneVideoFrame, &CQm4400ruzplayMainFunc::m_qEncoderVideoFree,
     &CQm4400ruzplayMainFunc::m_qEncoderVideoReady, 829440, " no VideoFreeBuffer!!"},
    {"audio", &CQm4400ruzplayMainFunc::TsEncoderWriteOneAudioFrame, &CQm4400ruzplayMainFunc::m_qEncoderAudioFree,
     &CQm4400ruzplayMainFunc::m_qEncoderAudioReady, 7680, " no AudioFreeBuffer!!"},
};

// Runs the life of a pool for both kinds: fill it, check the contents, hand the frames back,
// exhaust it, flush it. Each kind ends with its pool full and free again.
TEST_F(TsOpsTest, TheFeedCopiesEachFrameAndAnOverflowIsLoggedFlaggedAndSignalled) {
  for (const FeedCase& c : kFeeds) {
    SCOPED_TRACE(c.what);
    CKvQueue<MediaFrame>& freeQueue = e().*c.freeQueue;
    CKvQueue<MediaFrame>& readyQueue = e().*c.readyQueue;
    // Sized for video and used for audio as well, where just the first 7680 bytes are compared.
    std::vector<BYTE> picture(CQm4400ruzplayMainFunc::kVideoBytes);
    MediaFrame out{};
    out.pBuffer = picture.data();
    for (int i = 0; i < kPoolFrames; ++i) {
      // The source buffer is overwritten for each frame, so a feed that kept the pointer instead
      // of copying would show the last pattern in all frames. The pattern depends on position and
      // frame: byte 100 of frame 2 is 702 modulo 256, or 190.
      for (size_t b = 0; b < picture.size(); ++b) picture[b] = static_cast<BYTE>(b * 7 + i);
      ASSERT_EQ((e().*c.feed)(0, &out, 1000 + i), 1);
      ASSERT_EQ(readyQueue.GetCount(), i + 1);
    }
    EXPECT_EQ(freeQueue.GetCount(), 0);
    for (int i = 0; i < kPoolFrames; ++i) {
      MediaFrame queued{};
      ASSERT_EQ(readyQueue.Get(&queued, 0), 1);
      EXPECT_EQ(queued.rtTimeStamp, 1000 + i);
      // Rebuilds the pattern of frame i, since the buffer holds a later one by now.
      for (size_t b = 0; b < picture.size(); ++b) picture[b] = static_cast<BYTE>(b * 7 + i);
      EXPECT_EQ(0, memcmp(queued.pBuffer, picture.data(), c.bytes)) << "frame " << i;
      ASSERT_EQ(freeQueue.Push(queued), 1) << "the encoder gives it back";
    }
    // Every frame waits for the encoder: the next frame is lost and signalled.
    MediaFrame waiting{};
    while (freeQueue.Get(&waiting, 0)) readyQueue.Push(waiting);
    // A timeout of 0 only polls. The four feeds that found a free frame must not have signalled
    // anything.
    EXPECT_EQ(WaitForSingleObject(e().m_hOverflowEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Video and audio report through the same bit 0, so without this the audio round would see the
    // bit left by the video round.
    e().m_dwOverflow = 0;
    EXPECT_EQ((e().*c.feed)(0, &out, 5000), 0);
    EXPECT_EQ(LogCount(c.message), 1);
    EXPECT_EQ(e().m_dwOverflow & 1, 1u);
    // This wait also resets the event, which the check for no signal in the audio round depends
    // on.
    EXPECT_EQ(WaitForSingleObject(e().m_hOverflowEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(readyQueue.GetCount(), kPoolFrames);
    // The write-to-card threads flush the encoder channel's queues.
    EXPECT_EQ(e().FlushTsEncoderQueue(), 1);
    EXPECT_EQ(freeQueue.GetCount(), kPoolFrames);
    EXPECT_EQ(readyQueue.GetCount(), 0);
    // Bad arguments queue nothing.
    EXPECT_EQ((e().*c.feed)(1, &out, 0), 0);
    EXPECT_EQ((e().*c.feed)(0, nullptr, 0), 0);
    EXPECT_EQ(readyQueue.GetCount(), 0);
  }
}

// An empty free queue is expected during a close, so the feed answers 1 and drops the frame
// without the log line, the flag or the signal it would otherwise give.
TEST_F(TsOpsTest, WhileClosingAFeedWithoutAFreeFrameIsNoOverflow) {
  for (const FeedCase& c : kFeeds) {
    SCOPED_TRACE(c.what);
    MediaFrame f{};
    while ((e().*c.freeQueue).Get(&f, 0)) (e().*c.readyQueue).Push(f);
  }
  // Raised after the queues are drained, so the feeds below meet both conditions together: no free
  // frame and a close in progress.
  e().RaiseClosingFlag();
  std::vector<BYTE> picture(CQm4400ruzplayMainFunc::kVideoBytes);
  MediaFrame out{};
  out.pBuffer = picture.data();
  for (const FeedCase& c : kFeeds) EXPECT_EQ((e().*c.feed)(0, &out, 0), 1) << c.what;
  EXPECT_EQ(e().m_dwOverflow, 0u);
  EXPECT_EQ(WaitForSingleObject(e().m_hOverflowEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // This fragment is common to the video and the audio message, so one count covers both.
  EXPECT_EQ(LogCount("FreeBuffer!!"), 0);
}

// ---- program table and transport information ----

TEST_F(TsOpsTest, ProgramInformationStatuses) {
  // The table the double hands out. Success needs two things together: the demultiplexer answers 1
  // and the status is 2. Answer 1 with status 1 fails, and so does answer 0 with status 2. The
  // status reaches the caller in all four cases.
  const ProgramInformation table = tsdouble::ProgramTable({tsdouble::Program(101, {{2, 0x100}, {3, 0x101}})}, 7);
  struct Case {
    const char* what;
    int answer;
    DWORD status;
    int expected;
    DWORD state;
  } cases[] = {
      {"not available", 1, 1, 0, 1},
      {"more than 60 programs", 0, 255, 0, 255},
      {"valid but refused", 0, 2, 0, 2},
      {"valid", 1, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts_.demux->SetProgramTable(table, c.status);
    ts_.demux->SetResult("GetProgramInformation", c.answer);
    // Filled with 0xEE so that even a partial write on a failure path would be seen.
    std::vector<uint8_t> out(sizeof(ProgramInformation), 0xEE);
    DWORD state = 99;
    EXPECT_EQ(e().TsCaptureGetProgramInformation(out.data(), &state), c.expected);
    EXPECT_EQ(state, c.state);
    if (c.expected) {
      EXPECT_EQ(0, memcmp(out.data(), &table, sizeof table)) << "the caller's copy";
      EXPECT_EQ(0, memcmp(&e().m_StoredPrograms, &table, sizeof table)) << "the stored table";
      // The valid case stands last in the table. The failing cases expect this flag to be 0, which
      // holds because no success has come before them.
      EXPECT_EQ(e().m_bStoredProgramsValid, 1);
    } else {
      EXPECT_EQ(out, std::vector<uint8_t>(sizeof(ProgramInformation), 0xEE)) << "the caller's record is untouched";
      EXPECT_EQ(e().m_bStoredProgramsValid, 0);
    }
  }
}

TEST_F(TsOpsTest, TransportInformationIsPassedOutAndKept) {
  std::vector<uint8_t> block(sizeof(TransportInformation));
  DWORD state = 99;
  ts_.demux->SetResult("GetTransportInformation", 0);
  EXPECT_EQ(e().GetTransportInformation(block.data(), &state), 0);
  // A refusal still writes the state: 1 here, against 2 after a success. The stored block stays
  // null until the first success.
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(e().m_pStoredTransport, nullptr);
  ts_.demux->SetResult("GetTransportInformation", 1);
  // The double fills the whole block with this byte, so both the caller's copy and the kept one
  // can be checked to their last byte.
  ts_.demux->SetTransportFill(0x5C);
  EXPECT_EQ(e().GetTransportInformation(block.data(), &state), 1);
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(block, std::vector<uint8_t>(sizeof(TransportInformation), 0x5C));
  ASSERT_NE(e().m_pStoredTransport, nullptr);
  EXPECT_EQ(0, memcmp(e().m_pStoredTransport.get(), block.data(), block.size()));
}

// ---- per-program recorder (type 3) ----

const wchar_t kRecordFile[] = L"/tmp/program-101.mpg";

// Shortens the recorder tests to type 3 calls. A start takes its PIDs from the table the engine
// has stored, so a test first loads one with Table.
class RecorderTest : public TsOpsTest {
 protected:
  // Goes through the engine's own query, because that is the step which stores the double's table;
  // status 2 makes it valid. Calls recorded so far are dropped, so a test that loads a second
  // table counts from there.
  void Table(const std::vector<TsProgramEntry>& programs) {
    ts_.demux->SetProgramTable(tsdouble::ProgramTable(programs), 2);
    DWORD state = 0;
    ASSERT_EQ(e().TsCaptureGetProgramInformation(&e().m_WorkingPrograms, &state), 1);
    tsdouble::ClearCalls();
  }
  int Start(DWORD serviceId, const wchar_t* file = kRecordFile) { return e().RecorderStart(3, 0, serviceId, file); }
  int Stop(DWORD serviceId, const wchar_t* file = kRecordFile) { return e().RecorderStop(3, 0, serviceId, file); }
  // The second field is null, and services started with a file name are still found, so the match
  // rests on the service id.
  int Listed(DWORD serviceId) { return e().HasRecorderProgram(RECORDER_PROGRAM_INFO{static_cast<int>(serviceId), nullptr}); }
};

TEST_F(RecorderTest, TheRecordTaskTakesTheProgramsVideoAndAudioPids) {
  struct Case {
    const char* what;
    std::vector<tsdouble::Stream> streams;
    // What the scan should find; 0 means that no stream of that kind was taken.
    DWORD video, audio, audioType;
  } cases[] = {
      {"audio only", {{3, 0x101}}, 0, 0x101, 3},
      {"video only", {{2, 0x100}}, 0x100, 0, 0},
      {"a later audio stream replaces an earlier one", {{3, 0x101}, {6, 0x102}, {2, 0x100}}, 0x100, 0x102, 6},
      {"the scan stops once both are known", {{3, 0x101}, {2, 0x100}, {4, 0x102}}, 0x100, 0x101, 3},
      {"types 4, 128 to 255 are audio", {{0x1B, 0x120}, {4, 0x103}, {0x81, 0x104}}, 0, 0x104, 0x81},
  };
  // Raised before use, so the cases run as 201 to 205. Earlier services stay listed, and opening a
  // listed service answers 0.
  DWORD serviceId = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++serviceId;
    // Program 100 comes first with PIDs of its own, so a lookup that took the first entry instead
    // of the matching service would give 0x200 and 0x201.
    Table({tsdouble::Program(100, {{2, 0x200}, {3, 0x201}}), tsdouble::Program(serviceId, c.streams)});
    ASSERT_EQ(e().RecorderOpen(3, 0, serviceId, kRecordFile), 1);
    EXPECT_EQ(e().RecorderConfig(3, 0, nullptr, 0, 0), 1);
    ASSERT_EQ(Start(serviceId), 1);
    const std::vector<tsdouble::Call> calls = tsdouble::CallsOf("demux.StartRecordTask");
    ASSERT_EQ(calls.size(), 1u);
    // In the replacement case the scan takes 0x101, replaces it with 0x102 and ends at video
    // 0x100. In the stopping case it has 0x101 and 0x100 after two streams, so 0x102 is not looked
    // at.
    const RecordTaskRequest& r = calls[0].request;
    EXPECT_EQ(r.dwServiceId, serviceId);
    EXPECT_EQ(r.dwVideoPid, c.video);
    EXPECT_EQ(r.dwAudioPid, c.audio);
    EXPECT_EQ(r.dwAudioStreamType, c.audioType);
    EXPECT_EQ(r.dwReserved, 0u);
    EXPECT_EQ(calls[0].requestFileName, kRecordFile);
    EXPECT_EQ(Listed(serviceId), 1);
    // The PIDs are logged in decimal: the audio-only case expects "vid 0 aid 257" for 0x101. The
    // trailing space belongs to the line.
    char line[128];
    snprintf(line, sizeof line, "增加录制任务 Servid %d vid %d aid %d ", static_cast<int>(serviceId),
             static_cast<int>(c.video), static_cast<int>(c.audio));
    EXPECT_EQ(LogCount(line), 1) << line;
    EXPECT_EQ(e().m_RecordTaskRequest.pszFileName, nullptr) << "no pointer to the call's copy stays";
  }
}

TEST_F(RecorderTest, StartsAndStopsOfListedAndUnknownServices) {
  Table({tsdouble::Program(101, {{2, 0x100}, {3, 0x101}}), tsdouble::Program(102, {{0x1B, 0x110}})});
  // An unknown service, a program without video or audio, no file name, a
  // refused task: nothing is listed.
  EXPECT_EQ(Start(999), 0);
  // The only stream of 102 has type 0x1B, which the scan takes as neither video nor audio, so both
  // PIDs stay 0.
  EXPECT_EQ(Start(102), 0);
  // One line each for the unknown service and the program without usable streams.
  EXPECT_EQ(LogCount("解析音视频ID失败！"), 2);
  EXPECT_EQ(Start(101, nullptr), 0);
  ts_.demux->SetResult("StartRecordTask", 0);
  // The service is listed only after the demultiplexer has accepted the task, so this refusal
  // leaves no entry behind.
  EXPECT_EQ(Start(101), 0);
  EXPECT_EQ(Listed(101), 0);
  ts_.demux->SetResult("StartRecordTask", 1);
  tsdouble::ClearCalls();

  ASSERT_EQ(Start(101), 1);
  EXPECT_EQ(e().RecorderOpen(3, 0, 101, kRecordFile), 0) << "listed";
  // A second start of a listed service makes no task.
  EXPECT_EQ(Start(101), 0);
  EXPECT_EQ(tsdouble::CallsOf("demux.StartRecordTask").size(), 1u);
  // Record time and status of a listed program only.
  MediaTimeCode length{-1, -1, -1, -1};
  EXPECT_EQ(e().RecorderGetCurrentFileLength(3, 0, &length, 101, kRecordFile), 1);
  // The demultiplexer's whole time code reaches the caller, not its hours alone.
  EXPECT_EQ(length.nHours, 1);
  EXPECT_EQ(length.nMinutes, 2);
  EXPECT_EQ(length.nSeconds, 3);
  // The double works out the frames from the service id, 101 % 25 = 1, which shows that the right
  // service was asked for.
  EXPECT_EQ(length.nFrames, 101 % 25);
  DWORD status = 0;
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 101, kRecordFile, &status), 1);
  EXPECT_EQ(status, 2101u);
  EXPECT_EQ(e().RecorderGetTsTransformStatus(2, 101, kRecordFile, &status), 0);
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 555, kRecordFile, &status), 0);
  EXPECT_EQ(e().RecorderGetCurrentFileLength(3, 0, &length, 555, kRecordFile), 0);
  // Still one call each: the wrong type and the unlisted service were refused before the
  // demultiplexer was asked.
  EXPECT_EQ(tsdouble::CallsOf("demux.GetRecordStatus").size(), 1u);
  EXPECT_EQ(tsdouble::CallsOf("demux.GetRecordTime").size(), 1u);
  // Types above 3 are refused.
  EXPECT_EQ(e().RecorderOpen(4, 0, 101, kRecordFile), 0);
  EXPECT_EQ(e().RecorderStart(4, 0, 101, kRecordFile), 0);
  EXPECT_EQ(e().RecorderConfig(4, 0, nullptr, 0, 0), 0);

  // Stop: an unlisted service asks nothing; a listed one stops its task and
  // leaves the list.
  EXPECT_EQ(Stop(555), 0);
  EXPECT_TRUE(tsdouble::CallsOf("demux.StopRecordTask").empty());
  ASSERT_EQ(Stop(101), 1);
  const std::vector<tsdouble::Call> stops = tsdouble::CallsOf("demux.StopRecordTask");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].request.dwServiceId, 101u);
  EXPECT_EQ(LogCount("删除录制任务 Servid 101"), 1);
  EXPECT_EQ(Listed(101), 0);
  EXPECT_EQ(Stop(101), 0);
}

// A listed service whose task the input channel no longer has (its stop
// ended every task): the stop answers 0 and the service leaves the list, so
// that it can be recorded again.
TEST_F(RecorderTest, AStopThatFindsNoTaskFailsAndFreesTheService) {
  Table({tsdouble::Program(101, {{2, 0x100}, {3, 0x101}})});
  ASSERT_EQ(Start(101), 1);
  // The demultiplexer now answers as if it had no such task.
  ts_.demux->SetResult("StopRecordTask", 0);
  EXPECT_EQ(Stop(101), 0);
  EXPECT_EQ(tsdouble::CallsOf("demux.StopRecordTask").size(), 1u);
  EXPECT_EQ(Listed(101), 0);
  ts_.demux->SetResult("StopRecordTask", 1);
  // A start of a listed service would answer 0, so this success proves that the failed stop
  // removed the entry.
  EXPECT_EQ(Start(101), 1);
  EXPECT_EQ(Stop(101), 1);
}

// A listed service whose task the input has ended: the status read fails
// with a log line and leaves the caller's value as it was; the stop still
// frees the service.
TEST_F(RecorderTest, TheStatusOfATaskTheInputEndedIsAFailureWithALogLine) {
  Table({tsdouble::Program(101, {{2, 0x100}, {3, 0x101}})});
  ASSERT_EQ(Start(101), 1);
  ts_.demux->SetResult("GetRecordStatus", 0);
  const std::string line = "RecorderGetTsTransformStatus: card 0, service 101 has no record task (the input ended it)";
  DWORD status = 0xA5A5A5A5u;
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 101, kRecordFile, &status), 0);
  EXPECT_EQ(status, 0xA5A5A5A5u) << "nothing written";
  // A null result pointer takes the same failure path and logs a second line.
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 101, kRecordFile, nullptr), 0);
  EXPECT_EQ(LogCount(line), 2);
  ts_.demux->SetResult("GetRecordStatus", 1);
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 101, kRecordFile, &status), 1);
  EXPECT_EQ(status, 2101u);
  EXPECT_EQ(Stop(101), 1);
  // The list is checked first, so an unlisted service fails without reaching the demultiplexer,
  // and the count stays at 2.
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 101, kRecordFile, &status), 0) << "not listed: no line";
  EXPECT_EQ(LogCount(line), 2);
}

TEST_F(RecorderTest, AProgramThatLeftTheTableCanStillBeStopped) {
  Table({tsdouble::Program(101, {{2, 0x100}, {3, 0x101}})});
  ASSERT_EQ(Start(101), 1);
  // Replaces the stored table with one that lacks 101, and clears the record of its start.
  Table({tsdouble::Program(300, {{2, 0x300}})});
  // A stop goes by the list of started services, not by the program table; otherwise a running
  // task could not be ended once its program had left the stream.
  ASSERT_EQ(Stop(101), 1);
  const std::vector<tsdouble::Call> stops = tsdouble::CallsOf("demux.StopRecordTask");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].request.dwServiceId, 101u);
  EXPECT_EQ(Listed(101), 0);
  // A start still needs the program.
  EXPECT_EQ(Start(101), 0);
  EXPECT_TRUE(tsdouble::CallsOf("demux.StartRecordTask").empty());
}

TEST_F(RecorderTest, WithoutAStoredTableOrADemultiplexerNothingStarts) {
  EXPECT_EQ(Start(101), 0) << "no table";
  Table({tsdouble::Program(101, {{2, 0x100}})});
  // The stored table still holds 101, so the start below fails for want of a demultiplexer.
  // TearDown calls Remove a second time, on an engine that has no doubles left.
  tsdouble::Remove(e());
  EXPECT_EQ(Start(101), 0) << "no demultiplexer";
  EXPECT_EQ(e().RecorderGetTsTransformStatus(3, 101, kRecordFile, nullptr), 0);
  EXPECT_EQ(Listed(101), 0);
}

// ---- ASI capture hand-over ----

struct HandOver {
  const char* what;
  // Gives the front frame of the free queue without removing it. The render call below takes the
  // frame by value and moves it to the ready queue.
  int (CQm4400ruzplayMainFunc::*get)(MediaFrame*);
  int (CQm4400ruzplayMainFunc::*render)(MediaFrame);
  CKvQueue<MediaFrame> CQm4400ruzplayMainFunc::*freeQueue;
  CKvQueue<MediaFrame> CQm4400ruzplayMainFunc::*readyQueue;
  const char* message;
};

const HandOver kHandOvers[] = {
    {"video", &CQm4400ruzplayMainFunc::RenderAsiCaptureGetVideoFrameBuffer,
     &CQm4400ruzplayMainFunc::RenderAsiCaptureRenderOneVideoFrame, &CQm4400ruzplayMainFunc::m_qAsiVideoFree,
     &CQm4400ruzplayMainFunc::m_qAsiVideoReady, " no Video buffer  "},
    {"audio", &CQm4400ruzplayMainFunc::RenderAsiCaptureGetAudioFrameBuffer,
     &CQm4400ruzplayMainFunc::RenderAsiCaptureRenderOneAudioFrame, &CQm4400ruzplayMainFunc::m_qAsiAudioFree,
     &CQm4400ruzplayMainFunc::m_qAsiAudioReady, " no Audio buffer  "},
};

// Stamps are moved from stream time to play time by a base taken at the stream start. With
// 50000000 and 2000000 the shift is 48000000, so 2000000 becomes 50000000 and 2400000 becomes
// 50400000.
TEST_F(TsOpsTest, TheAsiHandOverWorksOnlyWhileTheGraphIsActiveAndRebasesStamps) {
  for (const HandOver& h : kHandOvers) {
    SCOPED_TRACE(h.what);
    CKvQueue<MediaFrame>& freeQueue = e().*h.freeQueue;
    CKvQueue<MediaFrame>& readyQueue = e().*h.readyQueue;
    InterlockedExchange(&e().m_lTsGraphActive, 0);
    // The whole log text is kept, so any new line shows, not just the expected message.
    const std::string logBefore = Log();
    MediaFrame frame{};
    EXPECT_EQ((e().*h.get)(&frame), 0);
    EXPECT_EQ((e().*h.render)(frame), 0);
    EXPECT_EQ(Log(), logBefore) << "no log line before the graph is active";
    EXPECT_EQ(freeQueue.GetCount(), kPoolFrames);

    InterlockedExchange(&e().m_lTsGraphActive, 1);
    EnterCriticalSection(&e().m_csRender);
    e().m_rtAsiPlayStart = 50000000;
    e().m_rtAsiPositionBase = 2000000;
    LeaveCriticalSection(&e().m_csRender);
    // The stream start latches the time base; later frames keep the latch.
    const LONGLONG stamps[] = {2000000, 2400000};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ((e().*h.get)(&frame), 1);
      MediaFrame front{};
      ASSERT_EQ(freeQueue.Front(&front, 0), 1);
      EXPECT_EQ(frame.pBuffer, front.pBuffer) << "the front of the free queue, not removed";
      // Marks the first of the two frames alone, so the second has to use the base latched by the
      // first.
      frame.bStreamStart = i == 0;
      frame.rtTimeStamp = stamps[i];
      ASSERT_EQ((e().*h.render)(frame), 1);
      EnterCriticalSection(&e().m_csRender);
      // Were the second frame to pick this up, its stamp would come out as 90400000 instead of
      // 50400000.
      e().m_rtAsiPlayStart = 90000000;  // a new base reaches only the next stream start
      LeaveCriticalSection(&e().m_csRender);
    }
    EXPECT_EQ(freeQueue.GetCount(), kPoolFrames - 2);
    ASSERT_EQ(readyQueue.GetCount(), 2);
    for (LONGLONG stamp : stamps) {
      MediaFrame queued{};
      ASSERT_EQ(readyQueue.Get(&queued, 0), 1);
      EXPECT_EQ(queued.rtTimeStamp, stamp + 50000000 - 2000000);
      // Gives the frame back, so the pool is whole again before it is exhausted below.
      freeQueue.Push(queued);
    }
    // No free frame: the log line and 0.
    while (freeQueue.Get(&frame, 0)) readyQueue.Push(frame);
    EXPECT_EQ((e().*h.get)(&frame), 0);
    EXPECT_EQ(LogCount(h.message), 1);
    while (readyQueue.Get(&frame, 0)) freeQueue.Push(frame);
  }
}

// ---- video source ----

TEST_F(TsOpsTest, TheAsiSourceIsPendingUntilThePathHasStarted) {
  // A lambda, so each check reads the engine's current value again.
  auto source = [&] { return e().CurrentVideoSource(); };
  ASSERT_EQ(e().AsiPathNotStarted(), 1);
  ASSERT_NE(source(), 36);
  EXPECT_EQ(e().SetVideoSource(36), 1);
  EXPECT_EQ(source(), 65571);
  EXPECT_EQ(e().TsPlaybackRestartFlag(), 1);
  // 36 while 65,571 changes nothing.
  e().SetTsPlaybackRestartFlag(0);
  // The restart flag was cleared just before, so it would show if this repeated request raised it
  // again.
  EXPECT_EQ(e().SetVideoSource(36), 1);
  EXPECT_EQ(source(), 65571);
  EXPECT_EQ(e().TsPlaybackRestartFlag(), 0);

  // Back to the card's input: the auxiliary ready queues are emptied and the
  // output takes the standard-definition size.
  MediaFrame f{};
  // One video and one audio frame are left waiting, so the switch below has something to empty.
  ASSERT_EQ(e().m_qAuxVideoFree.Get(&f, 0), 1);
  ASSERT_EQ(e().m_qAuxVideoReady.Push(f), 1);
  ASSERT_EQ(e().m_qAuxAudioFree.Get(&f, 0), 1);
  ASSERT_EQ(e().m_qAuxAudioReady.Push(f), 1);
  EnterCriticalSection(&e().m_csRender);
  // Entry 2 is neither of the two sizes the switch can choose, which are 0 for video mode 1 and 1
  // otherwise.
  e().m_OutputSize = e().m_FrameSizes[2];
  LeaveCriticalSection(&e().m_csRender);
  EXPECT_EQ(e().SetVideoSource(1), 1);
  EXPECT_EQ(source(), 1);
  EXPECT_EQ(e().m_qAuxVideoReady.GetCount(), 0);
  EXPECT_EQ(e().m_qAuxAudioReady.GetCount(), 0);
  EXPECT_EQ(e().m_qAuxVideoFree.GetCount(), kPoolFrames);
  EXPECT_EQ(e().m_OutputSize.nWidth, e().m_FrameSizes[e().m_nVideoMode == 1 ? 0 : 1].nWidth);
  EXPECT_EQ(e().m_OutputSize.nHeight, e().m_FrameSizes[e().m_nVideoMode == 1 ? 0 : 1].nHeight);

  // Once the path has started, 36 is stored as it is.
  e().SetAsiPathNotStarted(0);
  EXPECT_EQ(e().SetVideoSource(36), 1);
  EXPECT_EQ(source(), 36);
  EXPECT_EQ(e().TsPlaybackRestartFlag(), 1);

  // Without a player nothing changes.
  delete e().m_pMediaFilePlayer;
  // Set to null so that TearDown's delete does nothing and the engine sees that it has no player.
  e().m_pMediaFilePlayer = nullptr;
  EXPECT_EQ(e().SetVideoSource(1), 0);
  EXPECT_EQ(source(), 36);
  // Asking for the source already in use is answered before the player is needed, so this gives 1
  // where the change to source 1 gave 0.
  EXPECT_EQ(e().SetVideoSource(36), 1) << "the current source";
}

// ---- board packet length ----

TEST_F(TsOpsTest, TheBoardPacketLengthIsKeptInTheEeprom) {
  DWORD option = 99;
  EXPECT_EQ(e().TsSetBoardPacketLengh(1), 1);
  EXPECT_EQ(qmcard::GetEepromImage(0)[kEepromPacketOption] & 1, 1);
  EXPECT_EQ(e().TsGetBoardPacketLengh(&option), 1);
  EXPECT_EQ(option, 1u);
  // Bit 0 of the value 2 is 0, so an engine that stored the low bit without checking the range
  // would clear the stored 1. The next line would notice.
  EXPECT_EQ(e().TsSetBoardPacketLengh(2), 0);
  EXPECT_EQ(qmcard::GetEepromImage(0)[kEepromPacketOption] & 1, 1) << "a refused option is not stored";
  EXPECT_EQ(e().TsGetBoardPacketLengh(nullptr), 0);
  EXPECT_EQ(e().TsSetBoardPacketLengh(0), 1);
  EXPECT_EQ(qmcard::GetEepromImage(0)[kEepromPacketOption] & 1, 0);
  EXPECT_EQ(e().TsGetBoardPacketLengh(&option), 1);
  EXPECT_EQ(option, 0u);
}

// The caller has written the sync byte and passes the address after it together with the full
// packet length. The fill therefore covers length - 1 bytes, and just 188 and 204 are accepted.
TEST_F(TsOpsTest, ANullPacketFillsTheRestOfThePacket) {
  for (DWORD length : {188u, 204u}) {
    SCOPED_TRACE(length);
    // One byte longer than the packet, as a guard. For 188 the fill may write indexes 1 to 187,
    // and index 188 must keep 0xAA.
    std::vector<BYTE> packet(length + 1, 0xAA);
    packet[0] = 0x47;
    EXPECT_EQ(e().FillNullTsPacket(packet.data() + 1, length), 1);
    EXPECT_EQ(packet[0], 0x47);
    // The header of an MPEG transport null packet: 0x1F and 0xFF give PID 0x1FFF, and 0x10 means
    // payload only with continuity counter 0.
    EXPECT_EQ(packet[1], 0x1F);
    EXPECT_EQ(packet[2], 0xFF);
    EXPECT_EQ(packet[3], 0x10);
    for (DWORD i = 4; i < length; ++i) ASSERT_EQ(packet[i], 0) << i;
    EXPECT_EQ(packet[length], 0xAA) << "nothing past the packet";
  }
  // Larger than the refused length of 200, so a fill that went ahead would stay inside the buffer
  // and be caught by the comparison below.
  std::vector<BYTE> packet(300, 0xAA);
  EXPECT_EQ(e().FillNullTsPacket(packet.data(), 200), 0);
  EXPECT_EQ(e().FillNullTsPacket(nullptr, 188), 0);
  EXPECT_EQ(packet, std::vector<BYTE>(300, 0xAA));
}

}  // namespace
