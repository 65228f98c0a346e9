// The player's set-up and its file analysis on recording filters: the
// demultiplexers' registry values Initialize writes (and a store that takes
// none), the duration-agreement rule, and AnalyzeFile's two demultiplexers,
// its failure codes and the probe graph it leaves empty.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sdk/media/MpegPsFile.h"
#include "tests/sdk/media/media_player/PlayerWorld.h"
#include "tests/sdk/media/mpegps/PsBuilder.h"

namespace player_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Cuts each character down to one byte, which is right only for ASCII text such as the keys and
// paths used here.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c);
  return s;
}

// Takes the last part of the path behind /proc/self/exe. If the link cannot be read the result is
// empty, and the key looked up with it would have no program name at its end.
std::string ProgramName() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}

const char kValueLine[] = "\"Subpicture support\"=4:00000001";

// ---------------------------------------------------------------- registry

TEST(PlayerRegistryTest, InitializeWritesSubpictureSupportForBothDemultiplexers) {
  // Must stand before Initialize, so that the values land in the temporary store. Declared first,
  // it also outlives the player.
  qmfilters_test::TemporaryRegistry registry;
  GraphHarness h;
  CMediaFilePlayer player;
  ASSERT_EQ(player.Initialize(3, 0x5100), 1);
  // Card 3 and board 0x5100 differ from zero, so a graph that never received them would be
  // noticed. The checks take one value from a channel graph and the other from the probe graph.
  EXPECT_EQ(player.m_nCardIndex, 3);
  EXPECT_EQ(player.m_nBoardId, 0x5100);
  EXPECT_EQ(player.m_pChannelGraph1->m_nBoardId, 0x5100);
  EXPECT_EQ(player.m_pProbeGraph->m_nCardIndex, 3);

  const qmfilters_test::StoreText store = registry.Read();
  const std::string mainConcept = "HKEY_CURRENT_USER\\" + Narrow(CMediaFilePlayer::kMainConceptKey);
  const std::string elecard = "HKEY_CURRENT_USER\\" + Narrow(CMediaFilePlayer::kElecardKeyPrefix) + ProgramName();
  // Holds the player's constant against the written-out key. Without this the lookup would compare
  // the constant with itself and miss a change to it.
  EXPECT_EQ(mainConcept, "HKEY_CURRENT_USER\\Software\\MainConcept\\MainConcept MPEG Demultiplexes\\Default");
  ASSERT_EQ(store.count(mainConcept), 1u) << "store holds " << store.size() << " keys";
  EXPECT_THAT(store.at(mainConcept), ElementsAre(kValueLine));
  ASSERT_EQ(store.count(elecard), 1u) << elecard;
  EXPECT_THAT(store.at(elecard), ElementsAre(kValueLine));
  // Exactly these two keys: Initialize writes nothing else to the store.
  EXPECT_EQ(store.size(), 2u);
}

TEST(PlayerRegistryTest, AStoreThatTakesNothingStillInitializes) {
  // The store's folder lies under a plain file: nothing can be written.
  qmfilters_test::TemporaryRegistry folder;
  const std::string blocker = folder.Folder() + "/blocker";
  // The temporary stream closes at the end of the statement, leaving a plain file. A folder cannot
  // be made below a plain file whatever rights the process has, so the writes fail for root too.
  std::ofstream(blocker) << "x";
  // The 1 replaces a value that is already set. This has to happen before Initialize writes.
  setenv("QM_REGISTRY_DIR", (blocker + "/store").c_str(), 1);
  GraphHarness h;
  {
    // The player is gone at the end of this block, before the variable is put back.
    CMediaFilePlayer player;
    EXPECT_EQ(player.Initialize(0, 0x5100), 1);
    EXPECT_EQ(player.m_nChannel, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(blocker + "/store"));
  // The environment belongs to the whole process, so the path is restored for whatever runs after
  // this point.
  setenv("QM_REGISTRY_DIR", folder.Folder().c_str(), 1);
}

// ---------------------------------------------------------------- the duration rule

TEST(DurationRuleTest, RecordAndMeasuredDurationsAgreeWithinFourSecondsAndHalfOfTheMeasure) {
  // Two limits must both hold, and both include their end value: the difference is at most 4 s,
  // and at most half of the measured duration. 604 s against 600 s passes, and 100 ns more fails.
  // 5 s against 2 s differs by only 3 s, but 3 / 2 = 1.5 is too much; 9 s against 6 s gives 3 / 6
  // = 0.5 and passes. A measure of 0 agrees only with a record of 0, so the ratio must not be
  // formed blindly.
  const struct {
    const char* what;
    LONGLONG record, measured;
    bool agree;
  } rows[] = {
      {"equal", 600 * kSecond, 600 * kSecond, true},
      {"5 s apart", 600 * kSecond, 595 * kSecond, false},
      {"5 s apart, record shorter", 595 * kSecond, 600 * kSecond, false},
      {"exactly 4 s apart", 604 * kSecond, 600 * kSecond, true},
      {"4 s and 100 ns apart", 604 * kSecond + 1, 600 * kSecond, false},
      {"3 s apart, ratio 1.5", 5 * kSecond, 2 * kSecond, false},
      {"3 s apart, ratio 0.5", 9 * kSecond, 6 * kSecond, true},
      {"both 0", 0, 0, true},
      {"measured 0, record 1 s", kSecond, 0, false},
      {"measured 1 s, record 0", 0, kSecond, false},
  };
  for (const auto& r : rows) EXPECT_EQ(CMediaFilePlayer::DurationsAgree(r.record, r.measured), r.agree) << r.what;
}

TEST(DurationRuleTest, TheRecordsDurationIsItsTimeCodeWithItsFrameLength) {
  GraphFileInformation r{};
  r.nHours = 1;
  r.nMinutes = 2;
  r.nSeconds = 3;
  r.nFrames = 4;
  r.rtAvgTimePerFrame = kNtsc;
  // 1 h 2 min 3 s is 3600 + 120 + 3 = 3723 s, and the four frames add four frame lengths.
  EXPECT_EQ(CMediaFilePlayer::RecordDuration(r), 3723 * kSecond + 4 * kNtsc);
  // 100000 h is 360000000 s, which becomes 3.6e15 in units of 100 ns and needs 64 bits. The 123 is
  // the 2 min 3 s left from above.
  r.nHours = 100000;  // no 32-bit overflow
  EXPECT_EQ(CMediaFilePlayer::RecordDuration(r), (100000LL * 3600 + 123) * kSecond + 4 * kNtsc);
}

// ---------------------------------------------------------------- analysis on test filters

// Depths above 100 skip the program-stream check: the measured duration is 0.
constexpr DWORD kNoCheck = 101;

// Analyses run on filters that only record what is done to them, so tests can read from the
// journal which filters were created or refused, and in what order.
class AnalyzeTest : public PlayerTest {
 protected:
  // MPEG-2 program streams on the recording filters, with these
  // demultiplexers installed.
  void MpegWorld(bool elecard, bool splitter, LONGLONG duration = -1) {
    // Registering a class again replaces its earlier entry, so a test may call this twice to
    // change which demultiplexers are installed. The duration goes to the two renderers.
    h_.Register(CLSID_CardVideoRenderer, VideoRendererSpec(duration));
    h_.Register(CLSID_CardAudioRenderer, AudioRendererSpec(duration));
    h_.Register(CLSID_AsyncReader, FileSourceSpec(MEDIASUBTYPE_MPEG2_PROGRAM));
    // Both demultiplexers offer the same pins, so a different outcome comes only from which of
    // them is installed.
    const std::vector<PinSpec> pins = {VideoOut(Mpeg2VideoType(1)), AudioOut(kMpegAudio)};
    // A missing filter stays registered but refuses to be created, which leaves a "refused" entry
    // in the journal.
    h_.Register(kElecardDemux, elecard ? Demux("Elecard MPEG Demultiplexer", pins) : Missing("Elecard"));
    h_.Register(kMpegSplitter, splitter ? Demux("MPEG-Splitter", pins) : Missing("Splitter"));
    h_.Register(kMpegDecoder420, Decoder("Norvane MPEG Video Decoder", MEDIATYPE_Video, Picture(kPal), true));
    h_.Register(kElecardAudio, Decoder("Elecard Audio Decoder", MEDIATYPE_Audio, AudioType(MEDIASUBTYPE_PCM)));
    h_.Register(kVobDemux, Demux("Norvane Vob Demux", {}));
  }
  void ExpectProbeGraphEmpty() {
    EXPECT_EQ(player_->m_pProbeGraph->m_bFileOpen, 0);
    EXPECT_TRUE(GraphHarness::FilterNames(*player_->m_pProbeGraph).empty());
  }
  // Cleared with memset so that the padding is zero as well, since Same compares raw bytes.
  static GraphFileInformation Failed(int32_t status) {
    GraphFileInformation r;
    std::memset(&r, 0, sizeof r);
    r.nStatus = status;
    return r;
  }
  static bool Same(const GraphFileInformation& a, const GraphFileInformation& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
};

TEST_F(AnalyzeTest, AFileOnlyTheSecondDemultiplexerOpensPassesAndTheNextAnalysisStartsWithTheFirst) {
  MpegWorld(false, true);
  GraphFileInformation info;
  std::memset(&info, 0x77, sizeof info);
  // Drops the entries made during set-up, leaving those of the analysis alone.
  ClearJournal();

  EXPECT_EQ(player_->AnalyzeFile(L"/media/clip.mpg", kNoCheck, &info), 1);

  // The first demultiplexer was tried and refused before the second was created. The record
  // numbers them from 0, so the second one shows as 1.
  EXPECT_THAT(Journal("refused "), ElementsAre("refused Elecard"));
  EXPECT_THAT(Journal("create MPEG-Splitter"), ElementsAre("create MPEG-Splitter"));
  EXPECT_EQ(info.nStatus, 0);
  EXPECT_EQ(info.nDemultiplexerNumber, 1);
  EXPECT_EQ(info.nMediaKind, 11);
  EXPECT_EQ(info.nWidth, 720u);
  ExpectProbeGraphEmpty();

  // Now only the first one is installed: it is tried first again.
  MpegWorld(true, false);
  ClearJournal();
  EXPECT_EQ(player_->AnalyzeFile(L"/media/other.mpg", kNoCheck, &info), 1);
  // Had the player kept to the demultiplexer that worked last time, it would have tried the
  // splitter, now missing, and left a refusal here.
  EXPECT_THAT(Journal("refused "), IsEmpty());
  // The long prefix keeps out the entry of the Elecard audio decoder.
  EXPECT_THAT(Journal("create Elecard MPEG"), ElementsAre("create Elecard MPEG Demultiplexer"));
  EXPECT_EQ(info.nStatus, 0);
  EXPECT_EQ(info.nDemultiplexerNumber, 0);
  ExpectProbeGraphEmpty();
}

TEST_F(AnalyzeTest, AFileNeitherDemultiplexerOpensFailsWithOnlyItsStatus) {
  MpegWorld(false, false);
  GraphFileInformation info;
  std::memset(&info, 0x77, sizeof info);
  ClearJournal();
  EXPECT_EQ(player_->AnalyzeFile(L"/media/clip.vob", kNoCheck, &info), 0);
  // Both are tried, in this fixed order, before the analysis gives up.
  EXPECT_THAT(Journal("refused "), ElementsAre("refused Elecard", "refused Splitter"));
  EXPECT_TRUE(Same(info, Failed(CMediaFilePlayer::kStatusOpenFailed)));
  ExpectProbeGraphEmpty();
}

// The depth used skips the check, so the measured duration is 0 while the record says 10 s. They
// are more than 4 s apart, so the extensions under the duration test fail and the others pass. The
// upper-case VOB shows that letter case does not matter.
TEST_F(AnalyzeTest, DurationTestByExtension) {
  // The stream information says 10 s; nothing was measured.
  const struct {
    const wchar_t* file;
    int result;
    int32_t status;
  } rows[] = {
      {L"/media/clip.mpg", 0, CMediaFilePlayer::kStatusInconsistent},
      {L"/media/clip.VOB", 0, CMediaFilePlayer::kStatusInconsistent},
      {L"/media/clip.dat", 0, CMediaFilePlayer::kStatusInconsistent},
      {L"/media/clip.m2p", 1, 0},  // checked, but without a duration test
      {L"/media/clip.ts", 1, 0},
      {L"/media/clip.avi", 1, 0},
  };
  // Both demultiplexers are installed, so the files open and only the duration test can tell the
  // rows apart.
  MpegWorld(true, true, 10 * kSecond);
  for (const auto& r : rows) {
    GraphFileInformation info;
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(player_->AnalyzeFile(r.file, kNoCheck, &info), r.result) << Narrow(r.file);
    EXPECT_EQ(info.nStatus, r.status) << Narrow(r.file);
    if (r.result) {
      EXPECT_EQ(info.nSeconds, 10u);
    } else {
      EXPECT_TRUE(Same(info, Failed(r.status))) << "the rest of the record is zero";
    }
    ExpectProbeGraphEmpty();
  }
}

// The check's own code must reach the caller's record unchanged, and it must end the analysis
// before a filter is created.
TEST_F(AnalyzeTest, AFailedProgramStreamCheckGivesItsCodeBeforeAnyGraph) {
  MpegWorld(true, true);
  psb::TempDir dir;
  // Video packets without a time stamp.
  psb::PsBuilder b(2);
  for (int i = 0; i < 40; ++i) {
    b.Pack();
    if (i == 0) b.SystemHeader();
    psb::Bytes payload;
    // The sequence header and its extension describe the video once, ahead of the first picture;
    // the later packets carry pictures only.
    if (i == 0) {
      psb::Append(payload, psb::SequenceHeader(3));
      psb::Append(payload, psb::SequenceExtension());
    }
    psb::Picture p;
    p.mpeg2 = true;
    psb::Append(payload, psb::PictureBytes(p));
    // 0xE0 is the stream id of the first video stream, and -1 leaves the packet without a time
    // stamp.
    b.Pes(0xE0, -1, payload);
  }
  b.ProgramEnd();
  const std::string path = dir.File("nostamps.mpg");
  ASSERT_TRUE(psb::WriteFile(path, b.Data()));
  LONGLONG measured = 0;
  // Calling the check directly first proves that the file fails for its time stamps and not for
  // another fault in its structure. AnalyzeFile gets the same depth of 50 below, so it runs the
  // same check.
  const int code = CFilterGraph::CheckProgramStream(CString(path).GetString(), 50, &measured);
  ASSERT_EQ(code, CMpegPsFile::kCheckVideoTimeStamps);
  ClearJournal();

  GraphFileInformation info;
  std::memset(&info, 0x77, sizeof info);
  EXPECT_EQ(player_->AnalyzeFile(CString(path), 50, &info), 0);

  EXPECT_TRUE(Same(info, Failed(code)));
  // An empty list here means that not even the file source was created.
  EXPECT_THAT(Journal("create "), IsEmpty()) << "no graph was built";
  ExpectProbeGraphEmpty();
}

}  // namespace
}  // namespace player_test
