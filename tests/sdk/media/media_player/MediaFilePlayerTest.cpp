// The media-file player over its real playback graphs on recording filters:
// the two channels and the switch, the settings handed on to the next file,
// rates, time codes of each graph's own frame length, the mosaic conversion,
// the end of stream, the switching protocol's order and its bounded waits.
#include <chrono>
#include <cmath>
#include <thread>

#include "tests/sdk/media/media_player/PlayerWorld.h"

namespace player_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shorthand that keeps the seek rows of the change table on one line each. The order is hours,
// minutes, seconds, frames, so Tc(0, 0, 10, 0) is ten seconds.
MediaTimeCode Tc(int h, int m, int s, int f) { return MediaTimeCode{h, m, s, f}; }

// ---------------------------------------------------------------- channels

TEST_F(PlayerTest, StartsOnChannelZeroWithNothingToPlay) {
  // Channel 0 is current and channel 1 is next before any switch, which is why the first OpenNext
  // of a test lands on channel 1.
  EXPECT_EQ(player_->m_nChannel, 0);
  EXPECT_EQ(player_->m_pCurrentGraph, player_->m_pChannelGraph0);
  EXPECT_EQ(player_->m_pNextGraph, player_->m_pChannelGraph1);
  EXPECT_EQ(Channel(0).m_nRenderTarget, 0);
  EXPECT_EQ(Channel(1).m_nRenderTarget, 1);
  // Seeded with 7, so the 0 read back must have been written by GetStatus.
  DWORD status = 7;
  EXPECT_EQ(player_->GetStatus(&status), 1);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(player_->NextGetStatus(&status), 1);
  EXPECT_EQ(status, 0u);
  // The transport calls answer 0 without a file, while the status queries above answer 1: an empty
  // graph has a status but nothing to move.
  EXPECT_EQ(player_->Play(), 0);
  EXPECT_EQ(player_->Stop(), 0);
  EXPECT_EQ(player_->Pause(), 0);
}

TEST_F(PlayerTest, SwitchesAlternateTheChannelsAndKeepTheRenderTargets) {
  // First round: the file opens in channel 1 and the switch makes it current. Nothing calls Play,
  // so the status expected below is the stopped one.
  OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  EXPECT_EQ(player_->m_nChannel, 1);
  EXPECT_EQ(player_->m_pCurrentGraph, player_->m_pChannelGraph1);
  EXPECT_EQ(player_->m_pNextGraph, player_->m_pChannelGraph0);
  EXPECT_EQ(player_->IsFileOpen(), 1);
  DWORD status = 0;
  ASSERT_EQ(player_->GetStatus(&status), 1);
  EXPECT_EQ(status, static_cast<DWORD>(CDXGraph::kStateStopped));

  OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  EXPECT_EQ(player_->m_nChannel, 0);
  EXPECT_EQ(player_->m_pCurrentGraph, player_->m_pChannelGraph0);
  EXPECT_EQ(player_->m_pNextGraph, player_->m_pChannelGraph1);
  // The render target belongs to the channel and not to the role: after two switches channel 0
  // still has target 0 and channel 1 target 1.
  EXPECT_EQ(Channel(0).m_nRenderTarget, 0);
  EXPECT_EQ(Channel(1).m_nRenderTarget, 1);
  // A tap goes in after its file has opened, so these empty lists say that neither switch sent a
  // render target again. A target sent during the opening itself would not show under these names.
  EXPECT_THAT(Journal("ch0.Video.SetRenderTarget"), IsEmpty());
  EXPECT_THAT(Journal("ch1.Video.SetRenderTarget"), IsEmpty());
}

TEST_F(PlayerTest, SwitchWithoutACurrentFileLeavesTheRenderersAlone) {
  OpenNext();
  // Drops what the opening wrote, so that the journal holds the calls of the switch alone.
  ClearJournal();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  EXPECT_EQ(player_->m_nChannel, 1);
  // Channel 0 holds no file at this point, so there is no renderer to suspend or to poll. The "ch"
  // entries come from the taps, the other two prefixes from the recording filters behind them.
  EXPECT_THAT(Journal("ch"), IsEmpty());
  EXPECT_THAT(Journal("VideoRenderer."), IsEmpty());
  EXPECT_THAT(Journal("AudioRenderer."), IsEmpty());
}

TEST_F(PlayerTest, NextStopStopsAndClosesTheGraphThatWasCurrent) {
  // Brings both graphs to a run: the channel 1 file plays as the current one, the channel 0 file
  // is run as the next one, and the second switch then swaps the roles without stopping either.
  OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->Play(), 1);
  OpenNext();
  ASSERT_EQ(player_->NextRun(), 1);
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->m_nChannel, 0);
  ASSERT_TRUE(Channel(1).IsRunning()) << "the old file still plays until NextStop";

  EXPECT_EQ(player_->NextStop(), 1);

  // After the switch the Next calls mean channel 1, the graph that was current before. An empty
  // filter list shows that it was closed and not merely stopped.
  EXPECT_EQ(player_->NextIsFileOpen(), 0);
  EXPECT_TRUE(GraphHarness::FilterNames(Channel(1)).empty());
  EXPECT_FALSE(Channel(1).IsRunning());
  EXPECT_TRUE(Channel(0).IsRunning()) << "the current file plays on";
  EXPECT_EQ(player_->m_nChannel, 0);
  EXPECT_EQ(player_->NextStop(), 1) << "nothing left to stop";
}

// ---------------------------------------------------------------- settings handed on

struct HandOnRow {
  const char* what;
  int currentVolume;  // -1: not set
  int nextVolume;
  RECT currentWindow;  // right 0: not set
  RECT nextWindow;
  // The text expected between the brackets of the journalled call. The window text is in the order
  // left, top, right, bottom.
  std::string level;
  std::string window;
};
// GoogleTest picks this overload up by name and prints the row's description in messages instead
// of its raw bytes.
void PrintTo(const HandOnRow& row, std::ostream* os) { *os << row.what; }

// Each row runs on a fixture of its own, so settings made for one row cannot reach another through
// the player.
class HandOnTest : public PlayerTest, public ::testing::WithParamInterface<HandOnRow> {};

TEST_P(HandOnTest, NextApplySettingsHandsOnWhatWasSetLast) {
  const HandOnRow& row = GetParam();
  // The first file opens in channel 1 and becomes current, the second opens in channel 0 as the
  // next one. The expectations below therefore look for the new calls under "ch0" and for silence
  // under "ch1".
  Taps current = OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  Taps next = OpenNext();
  // The setters take a position and a size, the rows hold edges. {10, 20, 310, 220} is passed as
  // 10, 20 with a size of 300 x 200 and is expected at the renderer as edges again,
  // "10,20,310,220".
  auto window = [](const RECT& r) {
    return std::pair<DWORD, DWORD>(static_cast<DWORD>(r.right - r.left), static_cast<DWORD>(r.bottom - r.top));
  };
  // The current file's settings are made before the next file's. Where a row has both, the next
  // one is the later, so volume 100 followed by 50 must arrive as 50.
  if (row.currentVolume >= 0) player_->SetAudioVolumn(static_cast<DWORD>(row.currentVolume));
  if (row.currentWindow.right) {
    const auto [w, h] = window(row.currentWindow);
    player_->SetDveDestWindow(row.currentWindow.left, row.currentWindow.top, w, h);
  }
  if (row.nextVolume >= 0) player_->NextSetAudioVolumn(static_cast<DWORD>(row.nextVolume));
  if (row.nextWindow.right) {
    const auto [w, h] = window(row.nextWindow);
    player_->NextSetDveDestWindow(row.nextWindow.left, row.nextWindow.top, w, h);
  }
  // Set before the journal is cleared. The value is looked for only after NextRun, further down.
  ASSERT_EQ(player_->SetStartReference(123456789), 1);
  ClearJournal();

  ASSERT_EQ(player_->NextApplySettings(), 1);

  // ElementsAre asks for exactly this one entry, so a level sent twice would fail as well as a
  // wrong one.
  EXPECT_THAT(Journal("ch0.Audio.SetLevel"), ElementsAre("ch0.Audio.SetLevel(" + row.level + ")"));
  EXPECT_THAT(Journal("VideoRenderer.SetTargetRect"), ElementsAre("VideoRenderer.SetTargetRect(" + row.window + ")"));
  EXPECT_THAT(Journal("ch1."), IsEmpty()) << "the current file is not touched";
  // The start reference reaches the renderers with the next graph's run.
  ASSERT_EQ(player_->NextRun(), 1);
  // The journal has not been cleared since before NextApplySettings, so a single entry here means
  // the reference went out once over both calls.
  EXPECT_THAT(Journal("ch0.Video.SetStartTime"), ElementsAre("ch0.Video.SetStartTime(123456789)"));
  EXPECT_THAT(Journal("ch0.Audio.SetStartTime"), ElementsAre("ch0.Audio.SetStartTime(123456789)"));
}

// Rows without a volume or a window show what is applied when nothing was set: level 255 and the
// full 720 x 576 picture.
const HandOnRow kHandOn[] = {
    {"next volume set after the current one", 100, 50, {}, {}, "50", "0,0,720,576"},
    {"current volume alone", 100, -1, {}, {}, "100", "0,0,720,576"},
    {"nothing set", -1, -1, {}, {}, "255", "0,0,720,576"},
    {"current window", -1, -1, {10, 20, 310, 220}, {}, "255", "10,20,310,220"},
    {"next window after the current one", -1, -1, {10, 20, 310, 220}, {0, 0, 360, 288}, "255", "0,0,360,288"},
};
INSTANTIATE_TEST_SUITE_P(Rows, HandOnTest, ::testing::ValuesIn(kHandOn));

// ---------------------------------------------------------------- rate, time codes, information

TEST_F(PlayerTest, RatesBelowATenthAreRefusedAndNotHandedOn) {
  // Only the current graph gets a file. The next graph, channel 0, stays empty throughout this
  // test.
  OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  // The last column is the rate the graph must report after the call: a refused rate leaves 1.0
  // standing, and 0.1 itself is accepted. NaN has its own row because every ordered comparison
  // with it is false, so a plain test for "below 0.1" would let it through.
  const struct {
    double rate;
    int result;
    double graphRate;
  } rows[] = {
      {0.05, 0, 1.0}, {0.0, 0, 1.0}, {-2.0, 0, 1.0}, {std::nan(""), 0, 1.0}, {0.1, 1, 0.1}, {2.0, 1, 2.0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(player_->SetRate(r.rate), r.result) << r.rate;
    double rate = 0;
    ASSERT_EQ(player_->m_pCurrentGraph->GetPlaybackRate(&rate), 1);
    EXPECT_DOUBLE_EQ(rate, r.graphRate) << r.rate;
    // Puts the graph back to 1.0 past the player, so that the next row is not judged against a
    // rate left by this one.
    ASSERT_EQ(player_->m_pCurrentGraph->SetPlaybackRate(1.0), 1);
    // The next graph has no file, yet the results are the same as for the current one: acceptance
    // here follows the rate's range.
    EXPECT_EQ(player_->NextSetRate(r.rate), r.result) << r.rate;
  }
}

TEST_F(PlayerTest, TimeCodesCountFramesOfTheirOwnFile) {
  // In units of 100 ns this is 3,723 seconds and a half, or 37,235,000,000. The half second is
  // what becomes the frame count, so it tells the two frame lengths apart.
  const LONGLONG p = (3600 + 2 * 60 + 3) * kSecond + 5000000;  // 1 h 2 min 3.5 s
  // Filled with nines so that the zero sum below shows the time code was cleared by the failing
  // call.
  MediaTimeCode tc{9, 9, 9, 9};
  EXPECT_EQ(player_->GetTimeCode(&tc), 0) << "no file";
  EXPECT_EQ(tc.nHours + tc.nMinutes + tc.nSeconds + tc.nFrames, 0);

  OpenNext();  // 25 frames per second
  // The position is set while the file is still the next one and must survive the switch, since
  // GetTimeCode is asked only afterwards.
  ASSERT_EQ(player_->NextSeekToTime(p), 1);
  ASSERT_EQ(player_->SwitchToNext(), 1);
  GraphFileInformation info{};
  ASSERT_EQ(player_->GetFileInformation(&info), 1);
  // GetFileInformation also stores the record in the player. From here on it says 400,000 per
  // frame, and the second half of the test relies on it going stale.
  EXPECT_EQ(player_->m_FileInformation.rtAvgTimePerFrame, kPal);
  ASSERT_EQ(player_->GetTimeCode(&tc), 1);
  EXPECT_EQ(tc.nHours, 1);
  EXPECT_EQ(tc.nMinutes, 2);
  EXPECT_EQ(tc.nSeconds, 3);
  // 5,000,000 / 400,000 is 12.5, and the part of a frame is cut off.
  EXPECT_EQ(tc.nFrames, 12);

  // The next file runs at 29.97 frames per second; no GetFileInformation
  // follows the switch, so the kept record still says 25.
  RegisterAviWorld(h_, kNtsc);
  // Opened with the new registration, in channel 0. The file already open in channel 1 keeps the
  // filters it was built from.
  OpenNext();
  ASSERT_EQ(player_->NextSeekToTime(p), 1);
  ASSERT_EQ(player_->NextGetTimeCode(&tc), 1);
  // The quotient is about 14.98; a rounded count would give 15, so the value also pins that frames
  // are cut down.
  EXPECT_EQ(tc.nFrames, 14) << "5,000,000 / 333,667";
  ASSERT_EQ(player_->SwitchToNext(), 1);
  // A guard on the set-up: the kept record still has the 25-fps length. Had GetTimeCode divided by
  // it, the frame count below would be 12 instead of 14.
  ASSERT_EQ(player_->m_FileInformation.rtAvgTimePerFrame, kPal);
  ASSERT_EQ(player_->GetTimeCode(&tc), 1);
  EXPECT_EQ(tc.nSeconds, 3);
  EXPECT_EQ(tc.nFrames, 14);
  // And the 25-fps file, now the next one, still counts in 40 ms.
  ASSERT_EQ(player_->NextGetTimeCode(&tc), 1);
  EXPECT_EQ(tc.nFrames, 12);
}

TEST_F(PlayerTest, GetFileInformationKeepsACopyOfTheCurrentRecord) {
  GraphFileInformation info;
  // Fills the record with a pattern so that the zero width below shows it was cleared although the
  // call answers 0.
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(player_->GetFileInformation(&info), 0) << "no file";
  EXPECT_EQ(info.nWidth, 0u);
  EXPECT_EQ(player_->m_FileInformation.rtAvgTimePerFrame, 0);

  // The duration is 184 seconds and five frames, 1,840,000,000 + 5 x 333,667 = 1,841,668,335. It
  // must come back as 3 minutes, 4 seconds and 5 frames.
  RegisterAviWorld(h_, kNtsc, (3 * 60 + 4) * kSecond + 5 * kNtsc);
  OpenNext();
  ASSERT_EQ(player_->NextGetFileInformation(&info), 1);
  // Asking about the next file fills the caller's record only. The player's own copy stays empty
  // until GetFileInformation is called after the switch.
  EXPECT_EQ(player_->m_FileInformation.nMediaKind, 0) << "the next file's record is not kept";
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->GetFileInformation(&info), 1);
  // A reference to the member itself, compared field by field with what the caller was given.
  const GraphFileInformation& kept = player_->m_FileInformation;
  EXPECT_EQ(kept.nMediaKind, info.nMediaKind);
  EXPECT_EQ(kept.rtAvgTimePerFrame, info.rtAvgTimePerFrame);
  EXPECT_EQ(kept.nWidth, info.nWidth);
  EXPECT_EQ(kept.nAspectX, info.nAspectX);
  EXPECT_EQ(kept.nSeconds, info.nSeconds);
  EXPECT_EQ(kept.nAudioKind, info.nAudioKind);
  EXPECT_EQ(info.nMediaKind, 61);
  EXPECT_EQ(info.rtAvgTimePerFrame, kNtsc);
  EXPECT_EQ(info.nWidth, 720u);
  EXPECT_EQ(info.nMinutes, 3u);
  EXPECT_EQ(info.nSeconds, 4u);
  EXPECT_EQ(info.nFrames, 5u);
}

// ---------------------------------------------------------------- seek and stream changes

enum class Change { kSeek, kDvdAudio, kDvdSubPicture };

struct ChangeRow {
  const char* what;
  // Selects Play or Pause as the state before the change, and is also the state expected after it.
  bool running;
  Change change;
  MediaTimeCode start, stop;  // kSeek
  DWORD index;                // the stream changes
  int result;
  // Whether the change must make the graph run again, seen by the start time being sent to the
  // renderer once more.
  bool rerun;
};
void PrintTo(const ChangeRow& row, std::ostream* os) { *os << row.what; }

class ChangeTest : public PlayerTest, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(ChangeTest, ARunningGraphRunsAgainFromTheStartReferenceAfterASuccessOnly) {
  const ChangeRow& row = GetParam();
  // The file opens in channel 1 and is made current, so the journal entries to look for carry
  // "ch1".
  Taps taps = OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  if (row.running) {
    ASSERT_EQ(player_->Play(), 1);
  } else {
    ASSERT_EQ(player_->Pause(), 1);
  }
  // Set after Play and followed by clearing the journal. A start time of 4242 found later can
  // therefore only come from a run that the change itself caused.
  ASSERT_EQ(player_->SetStartReference(4242), 1);
  ClearJournal();

  // Neither 0 nor 1, so a kind of change missing from the switch would fail the comparison with
  // the row's result.
  int result = -1;
  switch (row.change) {
    case Change::kSeek:
      result = player_->Seek(row.start, row.stop);
      break;
    case Change::kDvdAudio:
      result = player_->SetDvdAudioIndex(row.index);
      break;
    case Change::kDvdSubPicture:
      result = player_->SetDvdSubPictureIndex(row.index);
      break;
  }
  EXPECT_EQ(result, row.result);

  if (row.rerun)
    EXPECT_THAT(Journal("ch1.Video.SetStartTime"), ElementsAre("ch1.Video.SetStartTime(4242)"));
  else
    EXPECT_THAT(Journal("ch1.Video.SetStartTime"), IsEmpty());
  // The state must be the one from before the change in every row, also where the change was
  // refused.
  EXPECT_EQ(Channel(1).IsRunning(), row.running ? 1 : 0);
  // A refused seek is not asked for its positions. For an accepted one the graph's own conversion
  // gives the expected start, so the check holds for whatever frame length the file has.
  if (row.change == Change::kSeek && row.result) {
    LONGLONG start = -1, stop = -1;
    ASSERT_EQ(player_->GetPositions(&start, &stop), 1);
    EXPECT_EQ(start, Channel(1).TimeCodeToPosition(row.start));
  }
}

// Only changes that succeed on a running graph expect a new run. The paused seek succeeds without
// one, and the seek from 20 s back to 10 s is refused and must leave the running graph
// undisturbed.
const ChangeRow kChanges[] = {
    {"seek running", true, Change::kSeek, Tc(0, 0, 10, 0), Tc(0, 0, 20, 0), 0, 1, true},
    {"seek paused", false, Change::kSeek, Tc(0, 0, 10, 0), Tc(0, 0, 20, 0), 0, 1, false},
    {"seek running, stop before start", true, Change::kSeek, Tc(0, 0, 20, 0), Tc(0, 0, 10, 0), 0, 0, false},
    // The file has one sound stream and no sub-pictures.
    {"the sound stream playing", true, Change::kDvdAudio, {}, {}, 0, 1, true},
    {"a sound stream the file lacks", true, Change::kDvdAudio, {}, {}, 1, 0, false},
    {"a sub-picture stream the file lacks", true, Change::kDvdSubPicture, {}, {}, 1, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, ChangeTest, ::testing::ValuesIn(kChanges));

// ---------------------------------------------------------------- mosaic

TEST(MosaicRegionTest, RegionsBecomeRectanglesWithTheLevelsCell) {
  // A region is left, top, width, height, level; the rectangle has inclusive edges. Left 10 with
  // width 100 gives right 10 + 100 - 1 = 109, and top 20 with height 50 gives bottom 69. The cell
  // sizes fit level x 100 / 255, cut down and at least 1: level 3 gives 1, level 128 gives 50,
  // level 255 gives 100. The cell is square and does not depend on the region, here only 50 high.
  const struct {
    DWORD region[5];
    bool converted;
    MosaicRectangle rect;  // top, bottom, left, right, cell width, cell height
  } rows[] = {
      {{10, 20, 100, 50, 0}, true, {20, 69, 10, 109, 1, 1}},
      {{10, 20, 100, 50, 1}, true, {20, 69, 10, 109, 1, 1}},
      {{10, 20, 100, 50, 3}, true, {20, 69, 10, 109, 1, 1}},
      {{10, 20, 100, 50, 128}, true, {20, 69, 10, 109, 50, 50}},
      {{10, 20, 100, 50, 255}, true, {20, 69, 10, 109, 100, 100}},
      {{7, 8, 1, 1, 5}, true, {8, 8, 7, 7, 1, 1}},  // one pixel: left = right
      {{10, 20, 100, 50, 256}, false, {}},
  };
  for (const auto& r : rows) {
    MosaicRectangle rect{};
    EXPECT_EQ(CMediaFilePlayer::RegionToRectangle(r.region, &rect), r.converted) << r.region[4];
    // What a refused region leaves in the rectangle is not looked at.
    if (!r.converted) continue;
    // Comparing the whole structure covers all six values at once; the message prints them, since
    // a byte comparison alone would not say which one differs.
    EXPECT_EQ(std::memcmp(&rect, &r.rect, sizeof rect), 0)
        << "level " << r.region[4] << ": " << rect.top << " " << rect.bottom << " " << rect.left << " " << rect.right
        << " cell " << rect.cellWidth << " x " << rect.cellHeight;
  }
}

TEST_F(PlayerTest, MosaicRegionsReachTheRendererConverted) {
  Taps current = OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  Taps next = OpenNext();
  // Three regions of five values each, side by side and 200 wide. Levels 1, 128 and 255 must
  // become cells of 1, 50 and 100, and the third region runs from 400 to 400 + 200 - 1 = 599.
  const DWORD regions[] = {0, 0, 200, 200, 1, 200, 0, 200, 200, 128, 400, 0, 200, 200, 255};
  ASSERT_EQ(player_->SetMosaicRectangles(regions, 3), 1);
  {
    // The tap writes the rectangles under this lock. The block must end before the next mosaic
    // call on this tap, because the tap would take the same non-recursive mutex again on this
    // thread.
    std::lock_guard<std::mutex> lock(current.video->lock);
    ASSERT_EQ(current.video->mosaic.size(), 3u);
    EXPECT_EQ(current.video->mosaic[0].cellWidth, 1u);
    EXPECT_EQ(current.video->mosaic[1].cellWidth, 50u);
    EXPECT_EQ(current.video->mosaic[2].cellHeight, 100u);
    EXPECT_EQ(current.video->mosaic[2].left, 400u);
    EXPECT_EQ(current.video->mosaic[2].right, 599u);
  }
  EXPECT_EQ(next.video->mosaicCalls, 0);
  // Skips the five values of the first region and hands on the second one alone.
  ASSERT_EQ(player_->NextSetMosaicRectangles(regions + 5, 1), 1);
  EXPECT_EQ(next.video->mosaicCalls, 1);

  // Refused without a call: no array, more than 100 regions, a level above 255.
  std::vector<DWORD> many(101 * 5);
  // One region more than is accepted, each valid in itself, so that the count is the only reason
  // to refuse. The same array is used again below with a count of 100, which passes.
  for (size_t i = 0; i < 101; ++i) {
    const DWORD region[5] = {0, 0, 100, 100, 10};
    std::copy(region, region + 5, many.begin() + i * 5);
  }
  // The first region is good and the second has level 256. The whole call must be refused, with no
  // good part handed on.
  const DWORD badLevel[] = {0, 0, 200, 200, 1, 200, 0, 200, 200, 256};
  EXPECT_EQ(player_->SetMosaicRectangles(nullptr, 1), 0);
  EXPECT_EQ(player_->SetMosaicRectangles(many.data(), 101), 0);
  EXPECT_EQ(player_->SetMosaicRectangles(badLevel, 2), 0);
  EXPECT_EQ(player_->NextSetMosaicRectangles(many.data(), 101), 0);
  // Still the counts from before the refused calls, so none of them got as far as a renderer.
  EXPECT_EQ(current.video->mosaicCalls, 1);
  EXPECT_EQ(next.video->mosaicCalls, 1);
  EXPECT_EQ(player_->SetMosaicRectangles(many.data(), 100), 1);
  EXPECT_EQ(current.video->mosaicCalls, 2);
  // A region exactly one cell large (100 x 100 at level 255), and one pixel
  // at level 0, are taken: the graph checks the player's inclusive rectangles
  // as such.
  const DWORD cellSized[] = {0, 0, 100, 100, 255, 5, 5, 1, 1, 0};
  // Left 0 and width 100 give right 99. Taken as inclusive edges that is 100 pixels, room for one
  // cell of 100; a plain right minus left would give 99 and refuse it. The second region has left
  // = right = 5 and a cell of 1.
  EXPECT_EQ(player_->SetMosaicRectangles(cellSized, 2), 1);
  EXPECT_EQ(current.video->mosaicCalls, 3);
  EXPECT_EQ(player_->NextSetMosaicRectangles(cellSized, 1), 1);
  EXPECT_EQ(next.video->mosaicCalls, 2);
}

// ---------------------------------------------------------------- end of stream

constexpr LONG kOtherEvent = 0x0E;

// Events queued on the current graph as a filter would post them.
void Post(CFilterGraph& graph, LONG code) {
  IMediaEventSink* sink = nullptr;
  // QueryInterface hands out a reference, which the Release at the end gives back. A failing
  // ASSERT leaves this helper only, and the calling test goes on.
  ASSERT_EQ(graph.GetGraph()->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  ASSERT_EQ(sink->Notify(code, S_OK, 0), S_OK);
  sink->Release();
}

TEST_F(PlayerTest, EndOfStreamIsTheCompletionEventOnePerCall) {
  int ended = 7;
  // Two answers are kept apart here: the return value says whether an event was taken from the
  // queue, the parameter whether that event was the completion.
  EXPECT_EQ(player_->CheckEndOfStream(&ended), 0) << "empty queue";
  EXPECT_EQ(ended, 0);

  OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->Play(), 1);
  CFilterGraph& g = Channel(1);
  // The completion event as the graph posts it once its renderers ended.
  ASSERT_EQ(g.GetEventInterface()->CancelDefaultHandling(EC_COMPLETE), S_OK);
  // Any code but EC_COMPLETE would serve; it has to stand in the queue ahead of the completion.
  Post(g, kOtherEvent);
  Post(g, EC_COMPLETE);

  ended = 7;
  // One call takes one event. The first finds the other event, answers 1 with ended 0 and leaves
  // the graph running; the completion waits for the second call, which also pauses the graph.
  EXPECT_EQ(player_->CheckEndOfStream(&ended), 1) << "an event ahead of the completion";
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(g.IsRunning());
  EXPECT_EQ(player_->CheckEndOfStream(&ended), 1);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(g.IsPaused()) << "the ended file holds its last picture";
  // Both events are gone by now. The flag still holds 1 from the last call and must be put back to
  // 0.
  EXPECT_EQ(player_->CheckEndOfStream(&ended), 0);
  EXPECT_EQ(ended, 0);
}

TEST_F(PlayerTest, TheEndOfFileEventIsTheEnginesToSetAndReset) {
  // The player starts without an event handle, and both calls then answer 0.
  EXPECT_EQ(player_->SignalEndOfFileEvent(), 0) << "none stored";
  EXPECT_EQ(player_->ResetEndOfFileEvent(), 0);
  // An auto-reset event that starts unsignalled: a wait that succeeds uses the signal up. That is
  // why the event is signalled a second time below before the reset is tried.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  player_->m_hEndOfFileEvent = event;
  EXPECT_EQ(player_->SignalEndOfFileEvent(), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(player_->SignalEndOfFileEvent(), 1);
  EXPECT_EQ(player_->ResetEndOfFileEvent(), 1);
  // A time-out of 0 only looks at the state, so WAIT_TIMEOUT shows that the reset took the second
  // signal away.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The player goes first. If its destructor had closed the handle, the CloseHandle that follows
  // would not return TRUE.
  player_.reset();
  EXPECT_EQ(CloseHandle(event), TRUE) << "the player does not close the engine's event";
}

// ---------------------------------------------------------------- the switching protocol

TEST_F(PlayerTest, SwitchSuspendsTheCurrentRenderersAndWaitsForThemInOrder) {
  // Sets up a real hand-over: the current file plays in channel 1 while the next one already runs
  // in channel 0.
  Taps current = OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->Play(), 1);
  Taps next = OpenNext();
  ASSERT_EQ(player_->NextRun(), 1);
  current.video->rendering = 1;
  current.video->dropAfter = 2;  // still in a hand-over for two more polls
  current.audio->rendering = 1;
  // The sound renderer answers 0 at its first poll, so it adds exactly one poll to the expected
  // journal.
  current.audio->dropAfter = 0;
  // Each poll notes the channel the player is on while it waits.
  current.video->onPoll = current.audio->onPoll = [this] { Note("ch channel " + std::to_string(player_->m_nChannel)); };
  ClearJournal();

  ASSERT_EQ(player_->SwitchToNext(), 1);

  // The order is the point. Both renderers are suspended before the first poll, the video is
  // polled until it answers 0 (1, 1, 0 for a count of two), and the sound only after that. The
  // note ahead of each poll still says channel 1, so the channel changes once all waiting is over.
  EXPECT_THAT(Journal("ch"),
              ElementsAre("ch1.Video.SetRenderSuspended(1)", "ch1.Audio.SetRenderSuspended(1)", "ch channel 1",
                          "ch1.Video.GetRendering()=1", "ch channel 1", "ch1.Video.GetRendering()=1", "ch channel 1",
                          "ch1.Video.GetRendering()=0", "ch channel 1", "ch1.Audio.GetRendering()=0"));
  EXPECT_EQ(player_->m_nChannel, 0);
  EXPECT_EQ(player_->m_pCurrentGraph, player_->m_pChannelGraph0);
  EXPECT_EQ(Channel(0).m_nRenderTarget, 0);
  EXPECT_EQ(Channel(1).m_nRenderTarget, 1);
  EXPECT_TRUE(Channel(0).IsRunning());
}

// Another thread's player calls go through: no wait leaves the lock held.
void ExpectPlayerFree(CMediaFilePlayer& player) {
  std::atomic<bool> done{false};
  // A second thread is used because a lock that its owner may take again would not stop the thread
  // that ran the failed call.
  std::thread other([&] {
    player.SetStartReference(99);
    DWORD status = 0;
    player.GetStatus(&status);
    player.IsFileOpen();
    player.NextIsFileOpen();
    MediaTimeCode tc{};
    player.GetTimeCode(&tc);
    done = true;
  });
  // The join has no time limit: a player call stuck on a lock would show as a hanging test and not
  // as a failed check.
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(player.GetStartReference(), 99);
}

TEST_F(PlayerTest, ARendererThatNeverLeavesItsHandOverKeepsTheCurrentFile) {
  Taps current = OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->Play(), 1);
  OpenNext();
  ASSERT_EQ(player_->NextRun(), 1);
  // The count of polls stays at its default of -1, so the flag does not drop by itself and every
  // poll answers 1.
  current.video->rendering = 1;
  ClearJournal();

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(player_->SwitchToNext(), 0);
  const auto waited = std::chrono::steady_clock::now() - begin;

  EXPECT_LT(waited, std::chrono::milliseconds(3 * CMediaFilePlayer::kTransitionWaitMs)) << "bounded";
  EXPECT_EQ(player_->m_nChannel, 1);
  EXPECT_EQ(player_->m_pCurrentGraph, player_->m_pChannelGraph1);
  const std::vector<std::string> calls = Journal("ch1.");
  // Two suspensions, at least one poll and two releases make five. The check also protects the
  // indexing and the end() - 2 below from a journal that is too short.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], "ch1.Video.SetRenderSuspended(1)");
  EXPECT_EQ(calls[1], "ch1.Audio.SetRenderSuspended(1)");
  // These must be the last two entries. The old file stays current, and without them its renderers
  // would remain suspended.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("ch1.Video.SetRenderSuspended(0)", "ch1.Audio.SetRenderSuspended(0)"))
      << "the renderers are let go again";
  // The video renderer is waited for first, and its time-out ends the attempt before the sound
  // renderer is asked.
  EXPECT_THAT(Journal("ch1.Audio.GetRendering"), IsEmpty());
  ExpectPlayerFree(*player_);

  // Once the renderer is free the switch goes through.
  current.video->rendering = 0;
  // The next file is still open and running after the failed attempt, so the same call can simply
  // be repeated.
  EXPECT_EQ(player_->SwitchToNext(), 1);
  EXPECT_EQ(player_->m_nChannel, 0);
}

TEST_F(PlayerTest, AGraphThatNeverRunsFailsNextRunWithinTheBound) {
  OpenNext();
  // A filter whose Run fails is added to a graph that opened normally, so NextRun is the step that
  // fails and not the opening.
  FilterSpec stuck;
  stuck.label = "Stuck";
  stuck.runResult = E_FAIL;
  h_.Register(kStuckFilter, stuck);
  IBaseFilter* filter = nullptr;
  // The test holds its own reference to the filter and gives it back in the last line, after the
  // graph was closed.
  ASSERT_EQ(player_->m_pNextGraph->AddFilterByClsid(kStuckFilter, L"Stuck", &filter), S_OK);

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(player_->NextRun(), 0);
  const auto waited = std::chrono::steady_clock::now() - begin;

  EXPECT_LT(waited, std::chrono::milliseconds(3 * CMediaFilePlayer::kTransitionWaitMs)) << "bounded";
  EXPECT_FALSE(player_->m_pNextGraph->IsRunning());
  ExpectPlayerFree(*player_);
  // The graph can still be stopped and closed.
  EXPECT_EQ(player_->NextStop(), 1);
  EXPECT_EQ(player_->NextIsFileOpen(), 0);
  filter->Release();
}

TEST_F(PlayerTest, CloseAllLeavesEveryGraphEmpty) {
  OpenNext();
  ASSERT_EQ(player_->SwitchToNext(), 1);
  ASSERT_EQ(player_->Play(), 1);
  OpenNext();
  // Counted while both channels hold a file. Requiring more than zero keeps the zero at the end
  // from being met by a counter that saw nothing.
  const long live = LiveFilters();
  ASSERT_GT(live, 0);
  EXPECT_EQ(player_->Stop(), 1);
  EXPECT_EQ(player_->CloseAll(), 1);
  EXPECT_TRUE(GraphHarness::FilterNames(Channel(0)).empty());
  EXPECT_TRUE(GraphHarness::FilterNames(Channel(1)).empty());
  // Destroyed here and not in TearDown, so that the filters can be counted afterwards. TearDown
  // skips a player that is already gone.
  player_.reset();
  EXPECT_EQ(LiveFilters(), 0) << "every filter released with the player";
}

}  // namespace
}  // namespace player_test
