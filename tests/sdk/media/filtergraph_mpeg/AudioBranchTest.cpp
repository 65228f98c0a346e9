// The audio branch of the playback graph on recording filters: the audio
// pins in identifier order, the decoder by the first subtype of the selected
// stream that belongs to a group, the renderer by output mode with the card
// renderer's settings, companion audio files beside elementary video files,
// and the branch's failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/sdk/media/filtergraph_mpeg/MpegGraphFixture.h"

namespace {

using namespace filtergraph_test;
using namespace mpeg_graph_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class AudioBranchTest : public MpegGraphFixture {
 protected:
  // An audio output offering these subtypes in order.
  static PinSpec AudioPin(std::wstring id, const std::vector<GUID>& subtypes) {
    PinSpec p = AudioOut(subtypes.empty() ? GUID_NULL : subtypes[0], id);
    p.types.clear();
    for (const GUID& s : subtypes) p.types.push_back(AudioType(s));
    return p;
  }

  // A graph with the card renderers' slots empty and a demultiplexer of
  // these outputs in the demultiplexer slot, for calls of the branch alone.
  std::unique_ptr<CFilterGraph> GraphWithDemux(std::vector<PinSpec> outputs) {
    Register(MEDIASUBTYPE_MPEG1System, outputs);
    std::unique_ptr<CFilterGraph> g = h().NewGraph(1, 3);
    if (g && FAILED(g->AddFilterByClsid(kElecardDemux, L"Demux", &g->m_pSplitter))) g.reset();
    return g;
  }
  static int Branch(CFilterGraph& g, const std::wstring& file, int createRenderer = 1) {
    return g.BuildAudioBranch(file.c_str(), &g.m_pCompanionSource, &g.m_pSplitter, &g.m_pCompanionParser,
                              &g.m_pAudioDecoder, &g.m_pAudioRenderer, createRenderer);
  }
};

const GUID kCook = FourccGuid(MAKEFOURCC('C', 'O', 'O', 'K'));
const GUID kRaac = FourccGuid(MAKEFOURCC('R', 'A', 'A', 'C'));
const GUID k144 = FourccGuid(MAKEFOURCC('1', '4', '_', '4'));
const GUID kAdts = FourccGuid(MAKEFOURCC('A', 'D', 'T', 'S'));
const GUID kOther = MEDIASUBTYPE_WMAUDIO2;

// The decoder and the audio format code by the subtypes the selected pin
// offers: subtypes in the pin's order, each tested against the groups.
TEST_F(AudioBranchTest, DecoderAndCodeByTheFirstSubtypeInAGroup) {
  struct Row {
    const char* name;
    std::vector<GUID> subtypes;
    const char* decoder;  // null: straight to the renderer
    int audioKind;        // 0: unchanged
  };
  const Row rows[] = {
      {"Ac3", {MEDIASUBTYPE_DOLBY_AC3}, "AC3 Filter", 100},
      {"Ac3Alternative1", {MEDIASUBTYPE_DOLBY_AC3_ALT1}, "AC3 Filter", 100},
      {"Ac3Alternative2", {MEDIASUBTYPE_DOLBY_AC3_ALT2}, "AC3 Filter", 100},
      {"DvdLpcm", {MEDIASUBTYPE_DVD_LPCM_AUDIO}, "Elecard Audio Decoder", 101},
      {"Mpeg1Audio", {MEDIASUBTYPE_MPEG1Audio}, "Elecard Audio Decoder", 111},
      {"MpegAudio", {MEDIASUBTYPE_MPEG1AudioPayload}, "Elecard Audio Decoder", 112},
      {"Mp3", {MEDIASUBTYPE_MP3}, "Elecard Audio Decoder", 113},
      {"Mpeg2Audio", {MEDIASUBTYPE_MPEG2_AUDIO}, "Elecard Audio Decoder", 121},
      {"Pcm", {MEDIASUBTYPE_PCM}, nullptr, 1},
      {"Aac", {MEDIASUBTYPE_RAW_AAC1}, "CoreAACAudio Decoder", 0},
      {"Adts", {kAdts}, "CoreAACAudio Decoder", 0},
      {"Cook", {kCook}, "RMAudio Decoder", 0},
      {"Raac", {kRaac}, "RMAudio Decoder", 0},
      {"RealAudio144", {k144}, "RMAudio Decoder", 0},
      {"OutsideEveryGroup", {kOther}, "FFDSAudio Decoder", 0},
      {"UnknownThenMp3", {kOther, MEDIASUBTYPE_MP3}, "Elecard Audio Decoder", 113},
      // The pin's order decides, not the order of the groups.
      {"PcmBeforeAc3", {MEDIASUBTYPE_PCM, MEDIASUBTYPE_DOLBY_AC3}, nullptr, 1},
      {"AacBeforeMpeg", {MEDIASUBTYPE_RAW_AAC1, MEDIASUBTYPE_MPEG2_AUDIO}, "CoreAACAudio Decoder", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Register(MEDIASUBTYPE_MPEG1System, {VideoOut(MEDIASUBTYPE_MPEG1Packet), AudioPin(L"Audio", r.subtypes)});
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->OpenFile(Path(L"clip.mpg").c_str()), 1);
    std::vector<std::string> expected;
    if (r.decoder) {
      expected = {"connect Norvane MPEG Demultiplexer.Audio > " + std::string(r.decoder) + ".In",
                  "connect " + std::string(r.decoder) + ".Out > AudioRenderer.In"};
    } else {
      expected = {"connect Norvane MPEG Demultiplexer.Audio > AudioRenderer.In"};
    }
    std::vector<std::string> audioLinks;
    for (const std::string& e : Journal("connect "))
      if (e.find(".Audio >") != std::string::npos || e.find("> AudioRenderer") != std::string::npos)
        audioLinks.push_back(e);
    EXPECT_THAT(audioLinks, ElementsAreArray(expected));
    EXPECT_EQ(g->m_pAudioDecoder != nullptr, r.decoder != nullptr);
    GraphFileInformation info{};
    ASSERT_EQ(g->GetFileInformation(&info), 1);
    EXPECT_EQ(info.nAudioKind, r.audioKind);
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// Pins enumerated B, A, C: the streams count in identifier order.
TEST_F(AudioBranchTest, StreamsCountInIdentifierOrder) {
  for (int selected = 0; selected < 3; ++selected) {
    SCOPED_TRACE(selected);
    std::unique_ptr<CFilterGraph> g =
        GraphWithDemux({AudioPin(L"B", {MEDIASUBTYPE_MP3}), AudioPin(L"A", {MEDIASUBTYPE_DOLBY_AC3}),
                        AudioPin(L"C", {MEDIASUBTYPE_PCM})});
    ASSERT_TRUE(g);
    g->m_nAudioIndex = selected;
    ASSERT_EQ(Branch(*g, Path(L"clip.mpg")), 1);
    EXPECT_EQ(g->m_nAudioCount, 3);
    EXPECT_EQ(g->m_dwGraphFlags, 0x10u);
    const char* expected[] = {"connect Demux.A > AC3 Filter.In", "connect Demux.B > Elecard Audio Decoder.In",
                              "connect Demux.C > AudioRenderer.In"};
    EXPECT_THAT(Journal("connect Demux."), ElementsAre(expected[selected]));
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// Output mode 4096 takes the system renderer without the card interface;
// any other mode the card renderer, configured in order, with its seeking.
TEST_F(AudioBranchTest, RendererByOutputMode) {
  for (int mode : {0, 1, 4096}) {
    SCOPED_TRACE(mode);
    std::unique_ptr<CFilterGraph> g = GraphWithDemux({AudioPin(L"Audio", {MEDIASUBTYPE_PCM})});
    ASSERT_TRUE(g);
    g->m_nOutputMode = mode;
    g->m_nVolume = 77;
    ASSERT_EQ(Branch(*g, Path(L"clip.mpg")), 1);
    const bool system = mode == 4096;
    EXPECT_EQ(h().CreatedCount(kSystemAudioRenderer), system ? 1u : 0u);
    EXPECT_EQ(h().CreatedCount(CLSID_CardAudioRenderer), system ? 0u : 1u);
    EXPECT_EQ(g->m_pAudioConfig != nullptr, !system);
    EXPECT_EQ(g->m_pAudioSeeking != nullptr, !system);
    if (system) {
      EXPECT_THAT(Journal("AudioRenderer."), IsEmpty());
      EXPECT_THAT(Journal("connect Demux."), ElementsAre("connect Demux.Audio > Audio Renderer.In"));
    } else {
      const std::string m = std::to_string(mode);
      EXPECT_THAT(Journal("AudioRenderer."),
                  ElementsAre("AudioRenderer.SetSyncMode(" + m + ")", "AudioRenderer.SetCardIndex(3)",
                              "AudioRenderer.SetRenderTarget(1)", "AudioRenderer.SetLevel(77)"));
    }
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// Without the create flag the renderer in the slot is used as it is.
TEST_F(AudioBranchTest, ReopenUsesTheRendererInItsSlot) {
  std::unique_ptr<CFilterGraph> g = GraphWithDemux({AudioPin(L"Audio", {MEDIASUBTYPE_MP3})});
  ASSERT_TRUE(g);
  ASSERT_EQ(g->AddFilterByClsid(kSystemAudioRenderer, L"Kept Renderer", &g->m_pAudioRenderer), S_OK);
  ClearJournal();
  ASSERT_EQ(Branch(*g, Path(L"clip.mpg"), 0), 1);
  EXPECT_EQ(h().CreatedCount(CLSID_CardAudioRenderer), 0u);
  EXPECT_EQ(h().CreatedCount(kSystemAudioRenderer), 1u);
  EXPECT_THAT(Journal("AudioRenderer."), IsEmpty());
  EXPECT_THAT(Journal("connect "), ElementsAre("connect Demux.Audio > Elecard Audio Decoder.In",
                                               "connect Elecard Audio Decoder.Out > Kept Renderer.In"));
  g.reset();
  EXPECT_EQ(LiveFilters(), 0);
}

// A companion file beside an elementary video stream: the test is on the
// lower-cased last three characters, the name keeps its base and takes the
// lower-case extension; a missing companion opens silently.
TEST_F(AudioBranchTest, CompanionAudioFiles) {
  struct Row {
    const char* name;
    const wchar_t* video;
    const wchar_t* present;    // file made beside it (null: none)
    const wchar_t* companion;  // expected load (null: none)
    const char* parser;
  };
  const Row rows[] = {
      {"MpvTakesMpa", L"clip.mpv", L"clip.mpa", L"clip.mpa", "MainConcept Stream Parser"},
      {"UpperM2vTakesLowerWav", L"CLIP.M2V", L"CLIP.wav", L"CLIP.wav", "Wave Parser"},
      {"Mp2TakesWav", L"tune.mp2", L"tune.wav", L"tune.wav", "Wave Parser"},
      {"UpperCaseCompanionIsNotIt", L"CLIP.M2V", L"CLIP.WAV", nullptr, nullptr},
      {"MissingCompanion", L"clip.mpv", nullptr, nullptr, nullptr},
      {"NotAnElementaryStream", L"clip.mpg", L"clip.wav", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Register(MEDIASUBTYPE_MPEG1Video, {VideoOut(MEDIASUBTYPE_MPEG1Payload)});
    if (r.present) Touch(r.present);
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->OpenFile(Path(r.video).c_str()), 1);
    GraphFileInformation info{};
    ASSERT_EQ(g->GetFileInformation(&info), 1);
    if (r.companion) {
      const std::string parser = r.parser;
      EXPECT_THAT(Journal("load "), ElementsAre("load AsyncReader " + Utf8(Path(r.video)),
                                                ::testing::EndsWith(" " + Utf8(Path(r.companion)))));
      EXPECT_NE(g->m_pCompanionSource, nullptr);
      EXPECT_NE(g->m_pCompanionFileSource, nullptr);
      EXPECT_NE(g->m_pCompanionParser, nullptr);
      std::vector<std::string> parserLinks = Journal("connect " + parser);
      ASSERT_EQ(parserLinks.size(), 1u);
      EXPECT_EQ(parserLinks[0].rfind("connect " + parser + ".Audio > ", 0), 0u) << parserLinks[0];
      EXPECT_EQ(info.dwGraphFlags, 0x21u);
      EXPECT_EQ(info.nAudioCount, 1u);
      EXPECT_NE(g->m_pAudioRenderer, nullptr);
    } else {
      EXPECT_THAT(Journal("load "), ElementsAre("load AsyncReader " + Utf8(Path(r.video))));
      EXPECT_EQ(g->m_pCompanionSource, nullptr);
      EXPECT_EQ(g->m_pAudioRenderer, nullptr);
      EXPECT_EQ(info.dwGraphFlags, 0x1u);
      EXPECT_EQ(info.nAudioCount, 0u);
    }
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
    std::error_code ec;
    if (r.present) std::filesystem::remove(Utf8(Path(r.present)), ec);
  }
}

// The branch's failures: each returns 0; what it added stays for the
// caller's reset.
TEST_F(AudioBranchTest, FailuresOfTheBranch) {
  struct Row {
    const char* name;
    std::vector<GUID> subtypes;
    CLSID missing;  // GUID_NULL: none
    int selected;
    bool occupyCompanion;
    bool emptyDemuxSlot;
    bool rendererCreated;
  };
  const Row rows[] = {
      {"SelectionBeyondThePins", {MEDIASUBTYPE_MP3}, GUID_NULL, 2, false, false, true},
      {"NegativeSelection", {MEDIASUBTYPE_MP3}, GUID_NULL, -1, false, false, true},
      {"NoCardRenderer", {MEDIASUBTYPE_MP3}, CLSID_CardAudioRenderer, 0, false, false, false},
      {"Ac3FilterMissing", {MEDIASUBTYPE_DOLBY_AC3}, kAc3Filter, 0, false, false, true},
      {"ElecardMissing", {MEDIASUBTYPE_MPEG2_AUDIO}, kElecardAudio, 0, false, false, true},
      {"CoreAacMissing", {MEDIASUBTYPE_RAW_AAC1}, kCoreAac, 0, false, false, true},
      {"RmAudioMissing", {kCook}, kRmAudio, 0, false, false, true},
      {"FfdsMissing", {kOther}, kFfdsAudio, 0, false, false, true},
      {"CompanionSlotTaken", {MEDIASUBTYPE_MP3}, GUID_NULL, 0, true, false, false},
      {"NoDemultiplexer", {MEDIASUBTYPE_MP3}, GUID_NULL, 0, false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<CFilterGraph> g =
        GraphWithDemux({AudioPin(L"A1", r.subtypes), AudioPin(L"A2", r.subtypes)});
    ASSERT_TRUE(g);
    if (r.missing != GUID_NULL) h().Register(r.missing, Missing());
    if (r.occupyCompanion) {
      ASSERT_EQ(g->AddFilterByClsid(kWaveParser, L"Parser", &g->m_pCompanionParser), S_OK);
    }
    if (r.emptyDemuxSlot) {
      ASSERT_EQ(g->RemoveFilter(&g->m_pSplitter), 1);
    }
    g->m_nAudioIndex = r.selected;
    EXPECT_EQ(Branch(*g, Path(L"clip.mpg")), 0);
    EXPECT_EQ(g->m_pAudioRenderer != nullptr, r.rendererCreated);
    EXPECT_EQ(g->ResetState(), 1);
    EXPECT_THAT(GraphHarness::FilterNames(*g), IsEmpty());
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

}  // namespace
