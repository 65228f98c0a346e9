// A program of a two-program transport stream, played by the simulated
// card's ASI input on card 0 (which this program owns, on the card's manual
// clock), is chosen through the exported functions; the engine's service
// daemon starts the transport-stream graph on its PIDs, the graph decodes it
// from the input channel's read ring and the card shows and plays it. The
// pictures carry their frame number in stripes and each program its own
// lower-half grey and tone: program 1 MPEG-2 video with MPEG-1 Layer II sound,
// program 2 MPEG-2 video with AC-3 sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filters/audio/CardAudioRenderer.h"
#include "filters/video/CardVideoRenderer.h"
#include "platform/com/Com.h"
#include "sdk/api/CardTable.h"
#include "sdk/api/Qm4400ruzplayCard.h"
#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/engine/Qm4400ruzplayMainFunc.h"
#include "sdk/ts/TsDemultiplexer.h"
#include "tests/common/ThreadCount.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/player_card/PlayerClips.h"
#include "tests/sdk/media/common/InProcessRendererClass.h"

namespace {

using qmtest::RendererClass;

using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;
using qmplayer_test::FrameNumberOf;
using qmplayer_test::kPictureBytes;
using qmplayer_test::LowerLevel;
using qmplayer_test::ToneOf;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("tsinputcard");
  return 0;
}();

constexpr int kPacket = 188;
constexpr uint32_t kLinkBits = 24000000;  // the stream's mux rate
constexpr int kSeconds = 12;
constexpr int kStepMs = 40;
constexpr uint32_t kAsiVideoSource = 5;  // the ASI input, as the exports number the sources
// The steps within which a switch of program shows the other program: 3 s of
// card time. A switch takes some 1.9 s of it on a quiet machine, but the
// engine's threads run on the real clock while the test steps the card's: on
// a loaded machine they fall a few steps behind, so the bound leaves a second
// for that and still catches a switch that waits for the wrong thing. Under
// ThreadSanitizer those threads run many times slower than the test's clock
// steps, so the bound there only catches a switch that hangs.
#ifdef __SANITIZE_THREAD__
constexpr uint64_t kSwitchSteps = 125;
#else
constexpr uint64_t kSwitchSteps = 75;
#endif

struct Program {
  unsigned number;
  int level;  // the lower half's grey
  double hz;  // the tone
};
constexpr Program kMp2Program{1, 50, 1000};
constexpr Program kAc3Program{2, 170, 500};

// The striped pictures of one program for ffmpeg's lavfi input.
std::string Pictures(int level) {
  return "color=c=black:s=90x72:r=25:d=" + std::to_string(kSeconds) +
         ",format=yuv420p,geq=lum='if(lt(Y,36),if(mod(floor(N/pow(2,floor(X/10))),2),235,16)," +
         std::to_string(level) + ")':cb=128:cr=128,scale=720:576:flags=neighbor";
}
std::string Tone(double hz) {
  return "sine=f=" + std::to_string(static_cast<int>(hz)) + ":r=48000:d=" + std::to_string(kSeconds);
}

// Both programs in one constant-rate stream, with service names.
const std::vector<uint8_t>& TwoProgramStream() {
  static const std::vector<uint8_t> stream = qmfilters_test::RunFfmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", Pictures(kMp2Program.level),
       "-f", "lavfi", "-i", Pictures(kAc3Program.level), "-f", "lavfi", "-i", Tone(kMp2Program.hz), "-f", "lavfi",
       "-i", Tone(kAc3Program.hz), "-map", "0:v", "-map", "2:a", "-map", "1:v", "-map", "3:a", "-threads", "2",
       "-c:v", "mpeg2video", "-b:v", "600k", "-maxrate", "900k", "-bufsize", "900k", "-g", "12", "-aspect", "4:3",
       "-c:a:0", "mp2", "-b:a:0", "192k", "-c:a:1", "ac3", "-b:a:1", "192k", "-ac", "2", "-ar", "48000",
       "-program", "program_num=1:title=One:st=0:st=1", "-program", "program_num=2:title=Two:st=2:st=3",
       "-muxrate", std::to_string(kLinkBits), "-f", "mpegts", "OUT"});
  return stream;
}

// Three programs of one kind each and both: program 1 video alone, program 2
// video with AC-3 sound, program 3 MPEG-1 Layer II sound alone.
constexpr Program kVideoAloneProgram{1, 50, 0};
constexpr Program kSoundAloneProgram{3, -1, 1000};
const std::vector<uint8_t>& SingleKindStream() {
  static const std::vector<uint8_t> stream = qmfilters_test::RunFfmpeg(
      {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", Pictures(kVideoAloneProgram.level),
       "-f", "lavfi", "-i", Pictures(kAc3Program.level), "-f", "lavfi", "-i", Tone(kAc3Program.hz), "-f", "lavfi",
       "-i", Tone(kSoundAloneProgram.hz), "-map", "0:v", "-map", "1:v", "-map", "2:a", "-map", "3:a", "-threads", "2",
       "-c:v", "mpeg2video", "-b:v", "600k", "-maxrate", "900k", "-bufsize", "900k", "-g", "12", "-aspect", "4:3",
       "-c:a:0", "ac3", "-b:a:0", "192k", "-c:a:1", "mp2", "-b:a:1", "192k", "-ac", "2", "-ar", "48000",
       "-program", "program_num=1:title=One:st=0", "-program", "program_num=2:title=Two:st=1:st=2",
       "-program", "program_num=3:title=Three:st=3", "-muxrate", std::to_string(kLinkBits), "-f", "mpegts", "OUT"});
  return stream;
}

// Card ticks (10 us) that the link takes for `packets` packets, rounded up.
uint64_t LinkTicks(uint64_t packets) {
  const unsigned __int128 bits = static_cast<unsigned __int128>(packets) * 8 * kPacket * 100000;
  return static_cast<uint64_t>((bits + kLinkBits - 1) / kLinkBits);
}


// What the card showed and played at one step of its clock.
struct Seen {
  int level = -1;      // the picture's lower-half grey
  int number = -1;     // its frame number, -1 when unreadable
  double hz = 0;       // the tone of the sound frame
  uint64_t step = 0;
};

class TsInputCardTest : public ::testing::Test {
 protected:
  // The stream the card's ASI input carries.
  virtual const std::vector<uint8_t>& Stream() const { return TwoProgramStream(); }

  void SetUp() override {
    ASSERT_FALSE(Stream().empty()) << "ffmpeg made no stream";
    ASSERT_EQ(Stream().size() % kPacket, 0u);
    std::thread([] {}).join();
    threadsBefore_ = qmtest::QuietThreadCount();
    ASSERT_TRUE(card_.Open());
    card_.NewlyShown(qmcard::FrameRing::kVideoPlayback);
    card_.NewlyShown(qmcard::FrameRing::kAudioPlayback);
    engine_ = qm::api::FindCard(OwnerCard::kCard)->m_pMainFunc;
    ASSERT_NE(engine_, nullptr);
    demux_ = engine_->m_pTsDemultiplexer;
    ASSERT_NE(demux_, nullptr);
    ASSERT_TRUE(FeedWindow());
    ASSERT_EQ(Norvane_Qm4400ruzplay_SetVideoSource(kAsiVideoSource, OwnerCard::kCard), 1);
  }

  // The source holds 4,096 packets at most: the stream goes to it one window
  // at a time, each put in at the card time its predecessor's last packet
  // left, so the link carries the stream unbroken.
  bool FeedWindow() {
    const std::vector<uint8_t>& stream = Stream();
    const size_t total = stream.size() / kPacket;
    if (fed_ >= total) {
      windowEnd_ = UINT64_MAX;
      return qmcard::SetAsiInputSource(OwnerCard::kCard, {}, kPacket, kLinkBits);
    }
    const size_t count = std::min<size_t>(4096, total - fed_);
    const std::vector<uint8_t> window(stream.begin() + static_cast<long>(fed_ * kPacket),
                                      stream.begin() + static_cast<long>((fed_ + count) * kPacket));
    fed_ += count;
    windowEnd_ = ticks_ + LinkTicks(count);
    return qmcard::SetAsiInputSource(OwnerCard::kCard, window, kPacket, kLinkBits);
  }

  // One frame of card time, at most one each kStepMs of real time, and what
  // the card showed and played in it.
  void Step() {
    std::this_thread::sleep_until(lastStep_ + std::chrono::milliseconds(kStepMs));
    lastStep_ = std::chrono::steady_clock::now();
    const uint64_t next = ticks_ + OwnerCard::kPalTicks;
    while (windowEnd_ <= next) {
      ticks_ = windowEnd_;
      qmcard::SetManualTime(OwnerCard::kCard, ticks_);
      ASSERT_TRUE(FeedWindow());
    }
    card_.Step(200);
    ticks_ = next;
    ++steps_;
    std::vector<ShownFrame> pictures = card_.NewlyShown(qmcard::FrameRing::kVideoPlayback);
    std::vector<ShownFrame> sounds = card_.NewlyShown(qmcard::FrameRing::kAudioPlayback);
    for (size_t i = 0; i < pictures.size(); ++i) {
      Seen s;
      s.step = steps_;
      if (pictures[i].data.size() >= kPictureBytes) {
        s.level = LowerLevel(pictures[i].data.data());
        s.number = FrameNumberOf(pictures[i].data.data());
        if (s.number < 0) s.number = -1;
      }
      if (i < sounds.size()) s.hz = ToneOf(sounds[i].data).first;
      seen_.push_back(s);
    }
  }
  // Steps until `condition` holds of the last thing seen; false after `steps`.
  template <typename Condition>
  bool StepUntil(Condition condition, int steps) {
    for (int i = 0; i < steps; ++i) {
      Step();
      if (::testing::Test::HasFatalFailure()) return false;
      if (!seen_.empty() && condition(seen_.back())) return true;
    }
    return false;
  }
  // The input's and the daemon's state and the last things seen, for a
  // failure's message.
  std::string Diagnose() {
    std::string d;
    char line[256];
    ProgramInformation info{};
    DWORD status = 0;
    engine_->TsCaptureGetProgramInformation(&info, &status);
    DWORD fill = 0;
    demux_->GetFillPacketCount(&fill);
    snprintf(line, sizeof line, "\nstatus %u programs %u fill %u active %d source %d written %llu dropped %llu\n",
             (unsigned)status, (unsigned)info.dwProgramCount, (unsigned)fill, (int)engine_->m_lTsGraphActive,
             (int)engine_->m_nVideoSource, (unsigned long long)qmcard::GetAsiInput(0).written,
             (unsigned long long)qmcard::GetAsiInput(0).dropped);
    d += line;
    for (size_t i = seen_.size() > 10 ? seen_.size() - 10 : 0; i < seen_.size(); ++i) {
      snprintf(line, sizeof line, "[%d %d %.0f] ", seen_[i].level, seen_[i].number, seen_[i].hz);
      d += line;
    }
    return d;
  }
  // How many of the last n sound frames carry program p's tone.
  int PlayingAtTheEnd(const Program& p, size_t n) const {
    int playing = 0;
    for (size_t i = seen_.size() > n ? seen_.size() - n : 0; i < seen_.size(); ++i) playing += Plays(seen_[i], p);
    return playing;
  }
  static bool Shows(const Seen& s, const Program& p) { return std::abs(s.level - p.level) < 20 && s.number >= 0; }
  static bool Plays(const Seen& s, const Program& p) { return std::abs(s.hz - p.hz) < p.hz * 0.05; }

  // From `from` on: the pictures of program p carry increasing frame numbers
  // (a picture the card repeats carries the same one), many of them.
  void ExpectInOrder(size_t from, const Program& p, int atLeast) {
    int last = -1, distinct = 0;
    for (size_t i = from; i < seen_.size(); ++i) {
      if (!Shows(seen_[i], p)) continue;
      EXPECT_GE(seen_[i].number, last) << "picture " << i << " goes back";
      if (seen_[i].number > last) ++distinct;
      last = std::max(last, seen_[i].number);
    }
    EXPECT_GE(distinct, atLeast);
  }

  RendererClass video_{CLSID_CardVideoRenderer, &CCardVideoRenderer::CreateInstance};
  RendererClass audio_{CLSID_CardAudioRenderer, &CCardAudioRenderer::CreateInstance};
  OwnerCard card_;
  int threadsBefore_ = 0;
  CQm4400ruzplayMainFunc* engine_ = nullptr;
  CTsDemultiplexer* demux_ = nullptr;
  uint64_t ticks_ = 1000000;  // the card clock as the owner card moves it
  uint64_t windowEnd_ = UINT64_MAX;
  size_t fed_ = 0;
  uint64_t steps_ = 0;
  std::chrono::steady_clock::time_point lastStep_ = std::chrono::steady_clock::now();
  std::vector<Seen> seen_;
};

TEST_F(TsInputCardTest, TheSelectedProgramIsShownInOrderWithItsToneAndTheOtherProgramFollows) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSelectProgram(kMp2Program.number, OwnerCard::kCard), 1);
  ASSERT_TRUE(StepUntil([](const Seen& s) { return Shows(s, kMp2Program); }, 125))
      << "program 1 was not shown within 5 s of card time" << Diagnose();
  const size_t first = seen_.size() - 1;
  for (int i = 0; i < 50; ++i) Step();
  ASSERT_FALSE(HasFatalFailure());
  ExpectInOrder(first, kMp2Program, 30);
  EXPECT_GE(PlayingAtTheEnd(kMp2Program, 25), 23) << "the MPEG-1 Layer II tone";
  EXPECT_EQ(demux_->m_dwFailedReads.load(), 0u);

  // The other program of the same stream. The card shows its pictures some
  // 1.85 to 1.95 s of card time after the selection: the daemon's reads and
  // store of the choice in the card's non-volatile memory (0.56 s), the
  // analysis of the chosen program's two streams until its video's sequence
  // header came, the next sequence header after the graph runs (this stream
  // has one every 12 pictures), the play-out delay and the card's frame
  // buffers.
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSelectProgram(kAc3Program.number, OwnerCard::kCard), 1);
  const uint64_t selected = steps_;
  ASSERT_TRUE(StepUntil([](const Seen& s) { return Shows(s, kAc3Program); }, 100))
      << "program 2 was not shown within 4 s of card time" << Diagnose();
  EXPECT_LE(seen_.back().step - selected, kSwitchSteps) << "more than " << kSwitchSteps * kStepMs << " ms of card time";
  const size_t second = seen_.size() - 1;
  for (int i = 0; i < 40; ++i) Step();
  ASSERT_FALSE(HasFatalFailure());
  ExpectInOrder(second, kAc3Program, 20);
  for (size_t i = second; i < seen_.size(); ++i) EXPECT_FALSE(Shows(seen_[i], kMp2Program)) << "picture " << i;
  EXPECT_GE(PlayingAtTheEnd(kAc3Program, 25), 23) << "the AC-3 tone";
}

class TsInputSingleKindTest : public TsInputCardTest {
 protected:
  const std::vector<uint8_t>& Stream() const override { return SingleKindStream(); }
};

// A program of video alone is shown, one of sound alone is played: neither
// waits for the kind it does not have.
TEST_F(TsInputSingleKindTest, AProgramOfOneKindShowsWhatItHas) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSelectProgram(kVideoAloneProgram.number, OwnerCard::kCard), 1);
  ASSERT_TRUE(StepUntil([](const Seen& s) { return Shows(s, kVideoAloneProgram); }, 125))
      << "the program of video alone was not shown within 5 s of card time" << Diagnose();
  const size_t first = seen_.size() - 1;
  for (int i = 0; i < 30; ++i) Step();
  ASSERT_FALSE(HasFatalFailure());
  ExpectInOrder(first, kVideoAloneProgram, 15);

  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSelectProgram(kSoundAloneProgram.number, OwnerCard::kCard), 1);
  ASSERT_TRUE(StepUntil([](const Seen& s) { return Plays(s, kSoundAloneProgram); }, 125))
      << "the program of sound alone was not played within 5 s of card time" << Diagnose();
  for (int i = 0; i < 30; ++i) Step();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(PlayingAtTheEnd(kSoundAloneProgram, 25), 23) << "the MPEG-1 Layer II tone";
}

TEST_F(TsInputCardTest, StoppingTheCaptureEndsTheReadingAndLeavesNoThread) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsSelectProgram(kMp2Program.number, OwnerCard::kCard), 1);
  ASSERT_TRUE(StepUntil([](const Seen& s) { return Shows(s, kMp2Program); }, 125));
  ASSERT_EQ(Norvane_Qm4400ruzplay_TsCaptureDisable(OwnerCard::kCard), 1);
  EXPECT_EQ(demux_->m_hCaptureThread, nullptr);
  EXPECT_EQ(demux_->m_hForwardThread, nullptr);
  // The card's input is no longer taken and nothing more reaches the reader.
  const uint32_t hostRead = qmcard::GetAsiInput(OwnerCard::kCard).hostReadPosition;
  for (int i = 0; i < 25; ++i) Step();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(qmcard::GetAsiInput(OwnerCard::kCard).hostReadPosition, hostRead);
  uint32_t waiting = 99;
  Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(&waiting, OwnerCard::kCard);
  EXPECT_EQ(waiting, 0u);
  // The pictures stop changing: the last one is held.
  int last = -1;
  for (const Seen& s : seen_) last = std::max(last, s.number);
  for (int i = 0; i < 10; ++i) Step();
  for (size_t i = seen_.size() - 10; i < seen_.size(); ++i) EXPECT_LE(seen_[i].number, last);
  EXPECT_EQ(card_.Close(), 1);
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore_), threadsBefore_) << "a thread outlived the card";
}

}  // namespace
