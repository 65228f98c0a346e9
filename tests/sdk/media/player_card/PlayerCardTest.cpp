// The media-file player through the card library's exported functions, on
// card 0 of the simulated card, which this program owns, with both card
// renderer plug-ins registered in a temporary store.
//
// Six clips play one after the other with automatic switching, alternating
// between the two playback channels: each next clip is opened while the one
// before plays. The card's playback rings are the reference for what reached
// the card: every picture is found by the frame number it carries and
// compared with ffmpeg's own decoding of it, every sound frame by its tone.
//
// The card runs on its manual clock, which the test moves one frame at a
// time, no faster than a card in real time: the decoding graphs and the
// engine's media watch (which looks at the current clip every 40 ms) are
// not held up by the clock, and must keep up as they do in real time. What
// the card showed and played is read after every frame.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/win/Kernel.h"
#include "tests/common/ThreadCount.h"
#include "tests/filters/common/OwnerCard.h"
#include "tests/sdk/media/filtergraph_files/FileRows.h"
#include "tests/sdk/media/player_card/EndOfFileEvent.h"
#include "tests/sdk/media/player_card/PlayerClips.h"

namespace qmplayer_test {
namespace {

using qmfilters_test::OwnerCard;
using qmfilters_test::ShownFrame;

constexpr uint64_t kFrameTicks = OwnerCard::kPalTicks;
constexpr int kCard = OwnerCard::kCard;
constexpr int kStepMs = 40;

const int g_namespace = [] {
  OwnerCard::UseOwnNamespace("playercard");
  return 0;
}();

// The clips in the order they play: the video clips first (their index is
// the grey of their lower half), then the sound-only ones.
const std::vector<ClipKind>& Clips() {
  static const std::vector<ClipKind> clips = {
      {"program.mpg", "-c:v mpeg2video -q:v 2 -g 12 -c:a mp2 -b:a 192k -f vob", true, 300, 2, false},
      {"clip.mp4", "-c:v libx264 -preset veryfast -crf 12 -pix_fmt yuv420p -c:a aac -b:a 128k", true, 600, 2, false},
      {"clip.avi", "-c:v mpeg4 -q:v 2 -vtag XVID -c:a libmp3lame -b:a 128k", true, 900, 2, true},
      {"clip.wmv", "-c:v wmv2 -q:v 2 -c:a wmav2 -b:a 128k", true, 1200, 2, false},
      {"clip.mp3", "-c:a libmp3lame -b:a 128k", false, 1500, 2, false},
      {"clip.wav", "-c:a pcm_s16le", false, 1800, 2, false},
  };
  return clips;
}
constexpr int kVideoClips = 4;

int FramesOf(const ClipKind& kind) { return kind.seconds * 25; }
bool Near(double hz, const ClipKind& kind) { return std::fabs(hz - kind.hz) <= 40; }
bool Carries(const Tone& tone, const ClipKind& kind) { return Near(tone.first, kind) && Near(tone.second, kind); }
bool OnOneSide(const Tone& tone, const ClipKind& kind) { return Near(tone.first, kind) || Near(tone.second, kind); }

std::string& Folder() {
  static std::string folder;
  return folder;
}
std::string PathOf(const ClipKind& kind) { return Folder() + "/" + kind.file; }
std::vector<ReferencePictures>& References() {
  static std::vector<ReferencePictures> references(kVideoClips);
  return references;
}

class PlayerClips : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/qmplayercard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder() = pattern;
    for (size_t i = 0; i < Clips().size(); ++i) {
      const ClipKind& kind = Clips()[i];
      const std::string command = ClipCommand(kind, ClipLevel(static_cast<int>(i)), PathOf(kind));
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      if (kind.video) {
        ASSERT_TRUE(References()[i].Make(PathOf(kind), PathOf(kind) + ".yuy2")) << kind.file;
      }
    }
  }
  void TearDown() override {
    References().clear();
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
  }
};
const ::testing::Environment* const g_clips = ::testing::AddGlobalTestEnvironment(new PlayerClips);
const ::testing::Environment* const g_plugins =
    ::testing::AddGlobalTestEnvironment(new qmfiles_test::CardPlugins);

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A picture the card showed: the clip and frame number it carries and how
// close it is to ffmpeg's decoding of that frame.
struct Picture {
  int clip = kNoClip;
  int number = kUnreadable;
  double psnr = 0;
  uint64_t frameTime = 0;
};
struct Sound {
  Tone tone;
  uint64_t frameTime = 0;
};

// Everything the card showed and played while the test moved its clock.
class CardRecording {
 public:
  explicit CardRecording(OwnerCard& card) : card_(card) {
    card_.NewlyShown(qmcard::FrameRing::kVideoPlayback);
    card_.NewlyShown(qmcard::FrameRing::kAudioPlayback);
  }
  // One frame of the card clock, at most one each kStepMs of real time: the
  // decoders and the media watch, which the clock does not hold up, work
  // as in real time.
  void Step() {
    std::this_thread::sleep_until(lastStep_ + std::chrono::milliseconds(kStepMs));
    lastStep_ = std::chrono::steady_clock::now();
    card_.Step(200);
    for (ShownFrame& f : card_.NewlyShown(qmcard::FrameRing::kVideoPlayback)) pictures.push_back(Read(f));
    for (ShownFrame& f : card_.NewlyShown(qmcard::FrameRing::kAudioPlayback))
      sounds.push_back(Sound{ToneOf(f.data), f.record.frameTime});
  }
  std::vector<Picture> pictures;
  std::vector<Sound> sounds;

 private:
  static Picture Read(const ShownFrame& f) {
    Picture p;
    p.frameTime = f.record.frameTime;
    if (f.data.size() < kPictureBytes) return p;
    p.clip = ClipOf(f.data.data(), kVideoClips);
    if (p.clip == kNoClip) return p;
    p.number = FrameNumberOf(f.data.data());
    std::vector<uint8_t> reference;
    if (p.number >= 0 && References()[p.clip].Picture(p.number, &reference))
      p.psnr = Psnr(f.data.data(), reference.data(), Clips()[p.clip].lineLower ? 1 : 0);
    return p;
  }

  OwnerCard& card_;
  std::chrono::steady_clock::time_point lastStep_ = std::chrono::steady_clock::now();
};

std::string Describe(const std::vector<Picture>& pictures, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to && i < pictures.size(); ++i)
    text += std::to_string(pictures[i].clip) + ":" + std::to_string(pictures[i].number) + " ";
  return text;
}

// Runs a call that waits for the write-to-card threads (a switch waits until
// they have moved to the new playback channel) while the card clock goes on,
// no faster than in real time.
template <typename Call>
int WhileTheClockRuns(CardRecording& recording, Call call) {
  auto answer = std::async(std::launch::async, call);
  for (int i = 0; i < 500 && answer.wait_for(std::chrono::milliseconds(40)) != std::future_status::ready; ++i)
    recording.Step();
  return answer.get();
}

// Starts the first clip as an application does: opened as the next file,
// switched to and played, with automatic switching on.
void StartFirst(CardRecording& recording, const ClipKind& kind) {
  ASSERT_EQ(Norvane_Qm4400ruzplay_EnableMediaFilePlayback(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_DisableCgOverlay(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(Wide(PathOf(kind)).c_str(), kCard), 1) << kind.file;
  ASSERT_EQ(WhileTheClockRuns(recording, [] { return Norvane_Qm4400ruzplay_MediaSwitch(kCard); }), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaPlay(kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaEnableAutoSwitch(kCard), 1);
}

TEST(PlayerCardTest, SixClipsPlayOneAfterTheOtherWithoutLossOrGap) {
  OwnerCard card;
  ASSERT_TRUE(card.Open()) << "card 0 opens as its owner";
  const std::string logName = "playercard-" + std::to_string(getpid());
  const std::wstring wideLog(logName.begin(), logName.end());
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetWriteLogFileName(wideLog.c_str(), kCard), 1);
  ASSERT_EQ(Norvane_Qm4400ruzplay_SetWriteFlag(1, kCard), 1);
  EndOfFileEvent endOfFile(L"qmplayercard-eof-");
  ASSERT_TRUE(endOfFile.Create());
  const std::vector<ClipKind>& clips = Clips();
  CardRecording recording(card);
  ASSERT_NO_FATAL_FAILURE(StartFirst(recording, clips[0]));
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(Wide(PathOf(clips[1])).c_str(), kCard), 1) << clips[1].file;

  // One end-of-file event per clip: the switch to the next clip comes with it,
  // and the clip after that is opened while this one plays.
  size_t ended = 0;
  int steps = 0;
  int total = 0;
  for (const ClipKind& kind : clips) total += FramesOf(kind);
  while (ended < clips.size() && steps < total * 2 + 200) {
    recording.Step();
    ++steps;
    if (!endOfFile.Signalled(0)) continue;
    ++ended;
    if (ended + 1 < clips.size()) {
      ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(Wide(PathOf(clips[ended + 1])).c_str(), kCard), 1)
          << clips[ended + 1].file << " opened while " << clips[ended].file << " plays";
    }
  }
  ASSERT_EQ(ended, clips.size()) << "an end-of-file event for each clip within " << steps << " frames";
  // Once at the end of each clip: the last clip's end is not signalled again.
  for (int i = 0; i < 25; ++i) {
    recording.Step();
    EXPECT_FALSE(endOfFile.Signalled(i == 24 ? 200 : 0)) << "signalled again " << i << " frames after the last end";
  }

  const std::vector<Picture>& pictures = recording.pictures;
  // QM_PLAYER_DUMP=1 prints what the card showed and played.
  if (std::getenv("QM_PLAYER_DUMP")) {
    std::string runs;
    for (size_t i = 0; i < pictures.size();) {
      size_t j = i;
      while (j < pictures.size() && pictures[j].clip == pictures[i].clip && pictures[j].number == pictures[i].number) ++j;
      runs += std::to_string(pictures[i].clip) + ":" + std::to_string(pictures[i].number) +
              (j - i > 1 ? "x" + std::to_string(j - i) : "") + " ";
      i = j;
    }
    std::string tones;
    for (size_t i = 0; i < recording.sounds.size();) {
      size_t j = i;
      const Tone& t = recording.sounds[i].tone;
      while (j < recording.sounds.size() && std::fabs(recording.sounds[j].tone.first - t.first) < 30 &&
             std::fabs(recording.sounds[j].tone.second - t.second) < 30)
        ++j;
      tones += std::to_string(static_cast<int>(t.first)) + "/" + std::to_string(static_cast<int>(t.second)) + "x" +
               std::to_string(j - i) + " ";
      i = j;
    }
    std::string psnr;
    for (int clip = 0; clip < kVideoClips; ++clip) {
      double least = 99;
      for (const Picture& p : pictures)
        if (p.clip == clip) least = std::min(least, p.psnr);
      psnr += std::string(clips[clip].file) + " " + std::to_string(least) + " dB; ";
    }
    std::printf("pictures: %s\nsounds: %s\nleast PSNR: %s\n", runs.c_str(), tones.c_str(), psnr.c_str());
  }
  // Frame times one PAL frame apart throughout, pictures and sound alike.
  for (size_t i = 1; i < pictures.size(); ++i)
    ASSERT_EQ(pictures[i].frameTime - pictures[i - 1].frameTime, kFrameTicks) << "picture " << i;
  for (size_t i = 1; i < recording.sounds.size(); ++i)
    ASSERT_EQ(recording.sounds[i].frameTime - recording.sounds[i - 1].frameTime, kFrameTicks) << "sound " << i;

  // Each video clip's frames in order, one a frame. Only the first frame may
  // repeat: the pre-roll hand-over shows it at once, and the stream's own copy
  // comes when it is due (at the start of the run after the engine's eight
  // frames of hold-back; at a switch in the frame after, or one frame later
  // when the clip's pictures start behind its sound, as clip.wmv's do by
  // 43 ms). At a switch the clip before holds its last picture, never the
  // background, until the next clip's first picture, which comes at most
  // 200 ms after the last one.
  size_t previousLast = 0;  // where the clip before first showed its last picture
  for (int clip = 0; clip < kVideoClips; ++clip) {
    SCOPED_TRACE(clips[clip].file);
    const int frames = FramesOf(clips[clip]);
    size_t first = pictures.size();
    for (size_t i = 0; i < pictures.size(); ++i)
      if (pictures[i].clip == clip) {
        first = i;
        break;
      }
    ASSERT_LT(first, pictures.size()) << "no picture of the clip reached the card";
    EXPECT_EQ(pictures[first].number, 0) << "starts with its first frame: " << Describe(pictures, first, first + 8);
    if (clip > 0) {
      EXPECT_LE(pictures[first].frameTime - pictures[previousLast].frameTime, 5 * kFrameTicks)
          << "the clip's first picture after the last of the clip before: "
          << Describe(pictures, previousLast, first + 1);
      for (size_t k = previousLast; k < first; ++k)
        EXPECT_TRUE(pictures[k].clip == clip - 1 && pictures[k].number == pictures[previousLast].number)
            << "between two clips, at " << k << ": " << Describe(pictures, previousLast, first + 1);
    }
    size_t i = first;
    while (i < pictures.size() && pictures[i].clip == clip && pictures[i].number == 0) ++i;
    ASSERT_LT(i, pictures.size());
    EXPECT_LE(i - first, clip == 0 ? 12u : 3u) << "first frame held: " << Describe(pictures, first, i + 1);
    int expected = 1;
    size_t last = first;
    for (; i < pictures.size() && pictures[i].clip == clip; ++i) {
      if (pictures[i].number == expected) {
        last = i;
        ++expected;
        continue;
      }
      // Only the clip's last frame is held (until the next clip comes).
      if (pictures[i].number == expected - 1 && expected == frames) continue;
      ADD_FAILURE() << "picture " << i << " shows frame " << pictures[i].number << " where " << expected
                    << " was due: " << Describe(pictures, i > 3 ? i - 3 : 0, i + 4);
      break;
    }
    EXPECT_EQ(expected, frames) << "frames shown up to the clip's end";
    for (size_t k = first; k < i; ++k)
      EXPECT_GE(pictures[k].psnr, 40.0) << "frame " << pictures[k].number << " against ffmpeg's decoding";
    for (size_t k = i; k < pictures.size(); ++k)
      ASSERT_NE(pictures[k].clip, clip) << "a picture of the clip came back at " << k;
    previousLast = last;
  }
  // Each clip's tone in every sound frame while it plays, the sound-only
  // clips included: one unbroken run of the clip's length. Where a clip's
  // sound begins, a frame may carry the tone on one side only (measured:
  // clip.wmv's second sound frame, 825/1200 Hz).
  const std::vector<Sound>& sounds = recording.sounds;
  size_t previousEnd = 0;
  for (const ClipKind& kind : clips) {
    SCOPED_TRACE(kind.file);
    size_t begin = sounds.size(), end = 0, count = 0;
    for (size_t i = 0; i < sounds.size(); ++i)
      if (Carries(sounds[i].tone, kind)) {
        begin = std::min(begin, i);
        end = i + 1;
        ++count;
      }
    ASSERT_GT(count, 0u) << "the tone never reached the card";
    for (size_t i = begin; i < end; ++i)
      EXPECT_TRUE(OnOneSide(sounds[i].tone, kind))
          << "the tone breaks off within the clip at sound frame " << i << ": " << sounds[i].tone.first << "/"
          << sounds[i].tone.second << " Hz";
    EXPECT_GE(static_cast<int>(count), FramesOf(kind) - 3);
    EXPECT_LE(static_cast<int>(count), FramesOf(kind) + 2);
    if (previousEnd) {
      EXPECT_GE(begin, previousEnd) << "after the clip before";
      // The pictures' 200 ms, and two frames of the codecs' own padding.
      EXPECT_LE(begin - previousEnd, 7u) << "frames between the clip before and this one";
    }
    previousEnd = end;
  }
  // Nothing dropped on the way to the card: at a switch the next clip's first
  // frames come after the last ones of the clip before, never due with them.
  std::string names;
  const std::string log = LogText(logName, &names);
  EXPECT_EQ(CountOf(log, " MeidaVideo Frame Dropped!!"), 0u) << "media pictures dropped; see " << names;
  EXPECT_EQ(CountOf(log, "MediaAudioFrame Dropped!"), 0u) << "media sound frames dropped; see " << names;
}

// The renderer plug-in's objects have all gone (or the plug-in was unloaded).
bool PluginReleased(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return true;
  using CanUnload = HRESULT (*)();
  const auto canUnload = reinterpret_cast<CanUnload>(dlsym(handle, "DllCanUnloadNow"));
  const bool released = canUnload && canUnload() == S_OK;
  dlclose(handle);
  return released;
}

TEST(PlayerCardTest, CloseDuringPlaybackJoinsEveryThreadAndReleasesEveryGraph) {
  // A thread made and joined first: a race detector starts its own thread
  // with the program's first one, which then belongs to the baseline.
  std::thread([] {}).join();
  const int threadsBefore = qmtest::QuietThreadCount();
  OwnerCard card;
  ASSERT_TRUE(card.Open());
  EndOfFileEvent endOfFile(L"qmplayercard-eof-");
  ASSERT_TRUE(endOfFile.Create());
  CardRecording recording(card);
  ASSERT_NO_FATAL_FAILURE(StartFirst(recording, Clips()[0]));
  ASSERT_EQ(Norvane_Qm4400ruzplay_MediaNextOpen(Wide(PathOf(Clips()[1])).c_str(), kCard), 1);
  for (int i = 0; i < 30; ++i) recording.Step();
  int shown = 0;
  for (const Picture& p : recording.pictures) shown += p.clip == 0;
  ASSERT_GT(shown, 10) << "the first clip plays";

  const auto closing = std::chrono::steady_clock::now();
  auto closed = std::async(std::launch::async, [&card] { return card.Close(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the close returns within 10 s while both channel graphs hold a file";
  EXPECT_EQ(closed.get(), 1);
  if (std::getenv("QM_PLAYER_DUMP"))
    std::printf("close: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::steady_clock::now() - closing)
                                                                .count()));
  EXPECT_EQ(qmtest::SettledThreadCount(threadsBefore), threadsBefore) << "every thread of the card joined";
  EXPECT_TRUE(PluginReleased(QM_VIDEO_PLUGIN)) << "the video renderers of both graphs released";
  EXPECT_TRUE(PluginReleased(QM_AUDIO_PLUGIN)) << "the audio renderers of both graphs released";
}

}  // namespace
}  // namespace qmplayer_test
