// The MPEG builder of the playback graph through OpenFile and ReopenFile,
// with recording filters under the outside filters' CLSIDs: the
// demultiplexer by MPEG kind and demultiplexer number, the decoder by chroma
// format with its neutral picture, the replacement demultiplexer, the VOB
// sub-picture pins and the second VOB source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Opens MPEG files through the playback graph with recording filters in place of the real ones,
// and judges the build by what those filters journal. A test first registers the source subtype
// and the pins the demultiplexer will offer, then swaps in special filters, sets the graph's
// selections and opens the file, because the build reads all of this while it runs. The journal's
// connections, removals and setter calls are then compared with the expected ones, together with
// creation counts and the reported file information. The last test skips OpenFile and calls the
// builder directly on slots it fills itself. Each graph is destroyed before live filters are
// counted, so a leaked reference shows as a count above zero.
class MpegBuilderTest : public MpegGraphFixture {};

// The demultiplexer, the connection order and the codes per source subtype,
// extension and demultiplexer number.
TEST_F(MpegBuilderTest, DemultiplexerAndCodesByRecognition) {
  struct Row {
    const char* name;
    GUID sourceSubtype;
    const wchar_t* file;
    int demultiplexerNumber;
    CLSID demux;
    const char* demuxName;
    // The media kind and the source kind given to the renderer are separate codes: the two MPEG-1
    // rows report media kinds 2 and 1, yet both give the renderer source kind 1.
    int mediaKind;
    int sourceKind;
    int subpictureCount;  // kind 3 connects the first of the demultiplexer's three
  };
  // Demultiplexer number 1 changes the filter for a program stream, from Elecard to MPEG-Splitter,
  // but the video CD row shows that MPEG-1 stays with the Norvane one. The upper-case VOB name
  // checks that the extension is matched without regard to case.
  const Row rows[] = {
      {"Mpeg1System", MEDIASUBTYPE_MPEG1System, L"clip.mpg", 0, kNorvaneDemux, "Norvane MPEG Demultiplexer", 2, 1, 0},
      {"Mpeg1VideoCd", MEDIASUBTYPE_MPEG1VideoCD, L"clip.dat", 1, kNorvaneDemux, "Norvane MPEG Demultiplexer", 1, 1,
       0},
      {"ProgramMpg", MEDIASUBTYPE_MPEG2_PROGRAM, L"clip.mpg", 0, kElecardDemux, "Elecard MPEG Demultiplexer", 11, 11,
       0},
      {"ProgramSecondDemux", MEDIASUBTYPE_MPEG2_PROGRAM, L"clip.mpeg", 1, kMpegSplitter, "MPEG-Splitter", 11, 11, 0},
      {"ProgramVobUpperCase", MEDIASUBTYPE_MPEG2_PROGRAM, L"CLIP.VOB", 0, kElecardDemux,
       "Elecard MPEG Demultiplexer", 11, 11, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The sub-picture pins are listed as Sub2, Sub0, Sub1, so the first pin enumerated is not the
    // first by identifier; a build that skipped the sorting would connect Sub2. All rows offer
    // these three pins, yet a count of 3 is expected just for the VOB, which shows that the
    // extension decides and not the pins alone.
    Register(r.sourceSubtype, {VideoOut(Mpeg2VideoType(1), L"Video"), SubpictureOut(L"Sub2"), SubpictureOut(L"Sub0"),
                               SubpictureOut(L"Sub1"), AudioOut(MEDIASUBTYPE_MPEG2_AUDIO, L"Audio")});
    std::unique_ptr<CFilterGraph> g = h().NewGraph(1, 2);
    ASSERT_TRUE(g);
    // Set before OpenFile, since the demultiplexer is chosen during the open.
    g->m_nDemultiplexerNumber = r.demultiplexerNumber;
    ASSERT_EQ(g->OpenFile(Path(r.file).c_str()), 1);

    EXPECT_EQ(h().CreatedCount(r.demux), 1u);
    const std::string demux = r.demuxName;
    // The list is in build order and is matched whole: source, video, sub-picture if there is one,
    // decoder output, then audio. An extra link, such as Sub0 on a plain mpg file, fails the match
    // as surely as a missing one.
    std::vector<std::string> connects = {"connect AsyncReader.Output > " + demux + ".In"};
    if (r.subpictureCount > 0) {
      connects.push_back("connect " + demux + ".Video > Norvane MPEG Video Decoder.In");
      // The sub-picture goes into the decoder's second input before the decoder's output is
      // connected to the renderer.
      connects.push_back("connect " + demux + ".Sub0 > Norvane MPEG Video Decoder.SubIn");
    } else {
      connects.push_back("connect " + demux + ".Video > Norvane MPEG Video Decoder.In");
    }
    connects.push_back("connect Norvane MPEG Video Decoder.Out > VideoRenderer.In");
    connects.push_back("connect " + demux + ".Audio > Elecard Audio Decoder.In");
    connects.push_back("connect Elecard Audio Decoder.Out > AudioRenderer.In");
    EXPECT_THAT(Journal("connect "), ElementsAreArray(connects));

    GraphFileInformation info{};
    ASSERT_EQ(g->GetFileInformation(&info), 1);
    EXPECT_EQ(info.nMediaKind, r.mediaKind);
    EXPECT_EQ(info.dwGraphFlags, 0x11u);
    // 121 is the code for the MPEG-2 audio subtype registered above; it also implies the Elecard
    // audio decoder expected in the connections.
    EXPECT_EQ(info.nAudioKind, 121);
    EXPECT_EQ(info.nAudioCount, 1u);
    EXPECT_EQ(info.nSubpictureCount, static_cast<uint32_t>(r.subpictureCount));
    EXPECT_EQ(info.nDemultiplexerNumber, r.demultiplexerNumber);
    // Comparing with a one-element list also checks that the renderer is told its source kind
    // exactly once per open.
    EXPECT_EQ(SourceKinds(), std::vector<std::string>{"VideoRenderer.SetSourceKind(" +
                                                      std::to_string(r.sourceKind) + ")"});
    // No second VOB source while the demultiplexer offers sub-pictures.
    EXPECT_EQ(h().CreatedCount(CLSID_AsyncReader), 1u);
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// The decoder by the chroma format of the announced sequence header: the
// 4:2:0 one with its neutral picture, the 4:2:2 one without an interface.
TEST_F(MpegBuilderTest, VideoDecoderByChromaFormat) {
  struct Row {
    const char* name;
    int chroma;  // -1: no sequence header stored
    bool fourTwoTwo;
  };
  // The split lies between chroma 1 and 2: a missing header, 0 and 1 take the 4:2:0 decoder, while
  // 2 and also 3 (4:4:4) take the 4:2:2 decoder.
  const Row rows[] = {{"NoSequenceHeader", -1, false}, {"NoExtension", 0, false}, {"Chroma420", 1, false},
                      {"Chroma422", 2, true},          {"Chroma444", 3, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Register(MEDIASUBTYPE_MPEG2_PROGRAM, {VideoOut(Mpeg2VideoType(r.chroma)), AudioOut(MEDIASUBTYPE_DOLBY_AC3)});
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->OpenFile(Path(L"clip.mpg").c_str()), 1);
    EXPECT_EQ(h().CreatedCount(kDecoder420), r.fourTwoTwo ? 0u : 1u);
    EXPECT_EQ(h().CreatedCount(kDecoder422), r.fourTwoTwo ? 1u : 0u);
    EXPECT_EQ(g->m_pDecoderConfig != nullptr, !r.fourTwoTwo);
    // The order matters here as well: the four picture values come first, then the options, with
    // option 3 last. Option 3 is the output switch that the next test makes the decoder refuse.
    const std::vector<std::string> neutral = {
        "Norvane MPEG Video Decoder.SetBrightness(0)", "Norvane MPEG Video Decoder.SetContrast(1)",
        "Norvane MPEG Video Decoder.SetHue(0)",        "Norvane MPEG Video Decoder.SetSaturation(1)",
        "Norvane MPEG Video Decoder.Option(13,1)",     "Norvane MPEG Video Decoder.Option(15,1)",
        "Norvane MPEG Video Decoder.Option(17,1)",     "Norvane MPEG Video Decoder.Option(3,1)"};
    if (r.fourTwoTwo)
      EXPECT_THAT(Journal("Norvane MPEG Video Decoder."), IsEmpty());
    else
      EXPECT_THAT(Journal("Norvane MPEG Video Decoder."), ElementsAreArray(neutral));
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// The decoder's output switch must be accepted and its picture interface
// must exist; either failure fails the open and leaves an empty graph.
TEST_F(MpegBuilderTest, DecoderWithoutUsablePictureInterfaceFailsTheOpen) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "OutputSwitchRefused" : "NoInterface");
    Register(MEDIASUBTYPE_MPEG1System, {VideoOut(MEDIASUBTYPE_MPEG1Packet), AudioOut(MEDIASUBTYPE_MPEG1Audio)});
    // Both variants start from the normal decoder and spoil one property, so the failed open can
    // be put down to that property alone.
    FilterSpec decoder = DecoderSpec();
    if (variant == 0)
      decoder.option3Result = E_FAIL;
    else
      decoder.offers = kOffersNone;
    h().Register(kDecoder420, decoder);
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->OpenFile(Path(L"clip.mpg").c_str()), 0);
    EXPECT_THAT(GraphHarness::FilterNames(*g), IsEmpty());
    // The graph holds this interface apart from the filter's own slot, so it has to be cleared
    // too, or it would outlast the decoder that was taken out.
    EXPECT_EQ(g->m_pDecoderConfig, nullptr);
    GraphFileInformation info{};
    // With no file open the query itself returns 0, so info holds nothing to compare.
    EXPECT_EQ(g->GetFileInformation(&info), 0);
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// A demultiplexer without sound is replaced once by a new Norvane instance
// under the name "MPEG-Splitter"; the build goes on when that one has none
// either, without an audio renderer.
TEST_F(MpegBuilderTest, DemultiplexerWithoutAudioIsReplacedOnce) {
  struct Row {
    const char* name;
    bool replacementHasAudio;
  };
  for (const Row& r : {Row{"ReplacementWithAudio", true}, Row{"ReplacementSilent", false}}) {
    SCOPED_TRACE(r.name);
    // A program stream takes the Elecard demultiplexer first. The replacement has a different
    // CLSID, so the creation counts below can tell the two apart.
    Register(MEDIASUBTYPE_MPEG2_PROGRAM, {VideoOut(Mpeg2VideoType(1))});
    std::vector<PinSpec> replacement = {VideoOut(Mpeg2VideoType(1))};
    if (r.replacementHasAudio) replacement.push_back(AudioOut(MEDIASUBTYPE_MP3, L"Mp3"));
    // Registered after the shared outputs, so that the Norvane demultiplexer gets its own pins
    // while the Elecard one stays without sound.
    h().Register(kNorvaneDemux, DemuxSpec(replacement));
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->OpenFile(Path(L"clip.mpg").c_str()), 1);
    EXPECT_EQ(h().CreatedCount(kElecardDemux), 1u);
    EXPECT_EQ(h().CreatedCount(kNorvaneDemux), 1u);
    // One removal in both rows: a replacement that turns out silent too is kept, and no third
    // demultiplexer is tried.
    EXPECT_THAT(Journal("remove "), ElementsAre("remove Elecard MPEG Demultiplexer"));
    // The source is connected twice, because the first demultiplexer gets its input before it is
    // found to have no sound. Its video pin is not connected, so no decoder link has to be undone
    // when it leaves.
    std::vector<std::string> connects = {"connect AsyncReader.Output > Elecard MPEG Demultiplexer.In",
                                         "connect AsyncReader.Output > MPEG-Splitter.In",
                                         "connect MPEG-Splitter.Video > Norvane MPEG Video Decoder.In",
                                         "connect Norvane MPEG Video Decoder.Out > VideoRenderer.In"};
    if (r.replacementHasAudio) {
      connects.push_back("connect MPEG-Splitter.Mp3 > Elecard Audio Decoder.In");
      connects.push_back("connect Elecard Audio Decoder.Out > AudioRenderer.In");
    }
    EXPECT_THAT(Journal("connect "), ElementsAreArray(connects));
    EXPECT_EQ(h().CreatedCount(CLSID_CardAudioRenderer), r.replacementHasAudio ? 1u : 0u);
    EXPECT_EQ(g->m_pAudioRenderer != nullptr, r.replacementHasAudio);
    GraphFileInformation info{};
    ASSERT_EQ(g->GetFileInformation(&info), 1);
    // The two values differ by 0x10, which is also what the audio branch sets when it runs alone;
    // 0x1 is what remains for a file playing without sound.
    EXPECT_EQ(info.dwGraphFlags, r.replacementHasAudio ? 0x11u : 0x1u);
    EXPECT_EQ(info.nAudioCount, r.replacementHasAudio ? 1u : 0u);
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// A VOB whose demultiplexer offers no sub-picture gets the second source on
// the same file and the VOB demultiplexer; they leave again when that
// exposes none. Sub-pictures switched off build neither.
TEST_F(MpegBuilderTest, VobSubpicturesFromTheSecondSource) {
  struct Row {
    const char* name;
    int vobPins;
    bool enabled;
  };
  // The middle row still registers a working VOB demultiplexer that has no pins. That is different
  // from a missing one, which fails the whole open in FailedStepsLeaveAnEmptyGraph.
  const Row rows[] = {{"VobDemuxWithThree", 3, true}, {"VobDemuxWithNone", 0, true}, {"SwitchedOff", 3, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Register(MEDIASUBTYPE_MPEG2_PROGRAM, {VideoOut(Mpeg2VideoType(1)), AudioOut(MEDIASUBTYPE_DOLBY_AC3)});
    std::vector<PinSpec> vobPins;
    const wchar_t* ids[] = {L"Sp2", L"Sp0", L"Sp1"};
    for (int i = 0; i < r.vobPins; ++i) vobPins.push_back(SubpictureOut(ids[i]));
    h().Register(kVobDemux, DemuxSpec(vobPins, "vobdemux"));
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    g->m_bSubpictureEnable = r.enabled ? 1 : 0;
    const std::wstring file = Path(L"clip.vob");
    ASSERT_EQ(g->OpenFile(file.c_str()), 1);

    // The pair is created even when it turns out useless, so the middle row also counts 1 + 1 = 2
    // source filters; switched off, the count stays at 1.
    const size_t vobBuilt = r.enabled ? 1u : 0u;
    EXPECT_EQ(h().CreatedCount(CLSID_AsyncReader), 1u + vobBuilt);
    EXPECT_EQ(h().CreatedCount(kVobDemux), vobBuilt);
    if (r.enabled) {
      // The longer name in the prefix leaves out the main source's load; the path shows that both
      // sources read the same file.
      EXPECT_THAT(Journal("load AsyncReaderVob"), ElementsAre("load AsyncReaderVob " + Utf8(file)));
      EXPECT_THAT(Journal("connect AsyncReaderVob"),
                  ElementsAre("connect AsyncReaderVob.Output > Norvane Vob Demux.In"));
    }
    if (r.enabled && r.vobPins == 0) {
      // The demultiplexer leaves before the source that feeds it, and both slots are emptied, so
      // that a later build can fill them again.
      EXPECT_THAT(Journal("remove "), ElementsAre("remove Norvane Vob Demux", "remove AsyncReaderVob"));
      EXPECT_EQ(g->m_pVobDemux, nullptr);
      EXPECT_EQ(g->m_pVobSource, nullptr);
    } else {
      EXPECT_THAT(Journal("remove "), IsEmpty());
    }
    // Expected counts for the three rows are 3, 0 and 0.
    EXPECT_EQ(g->m_nSubpictureCount, r.enabled ? r.vobPins : 0);
    const std::vector<std::string> subpictureLinks = Journal("connect Norvane Vob Demux.Sp");
    if (r.enabled && r.vobPins > 0)
      EXPECT_THAT(subpictureLinks, ElementsAre("connect Norvane Vob Demux.Sp0 > Norvane MPEG Video Decoder.SubIn"));
    else
      EXPECT_THAT(subpictureLinks, IsEmpty());
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// Sub-pictures switched off: the demultiplexer's sub-picture pins are
// neither counted nor connected, and no second source is built.
TEST_F(MpegBuilderTest, SwitchedOffSubpicturesAreNotCounted) {
  // Two pins are offered, so a build that ignored the switch would report 2 here and connect Sub0.
  Register(MEDIASUBTYPE_MPEG2_PROGRAM, {VideoOut(Mpeg2VideoType(1)), SubpictureOut(L"Sub0"), SubpictureOut(L"Sub1"),
                                        AudioOut(MEDIASUBTYPE_DOLBY_AC3)});
  std::unique_ptr<CFilterGraph> g = h().NewGraph();
  ASSERT_TRUE(g);
  g->m_bSubpictureEnable = 0;
  ASSERT_EQ(g->OpenFile(Path(L"clip.vob").c_str()), 1);
  EXPECT_EQ(g->m_nSubpictureCount, 0);
  GraphFileInformation info{};
  ASSERT_EQ(g->GetFileInformation(&info), 1);
  EXPECT_EQ(info.nSubpictureCount, 0u);
  EXPECT_THAT(Journal("connect Elecard MPEG Demultiplexer.Sub"), IsEmpty());
  EXPECT_EQ(h().CreatedCount(kVobDemux), 0u);
  g.reset();
  EXPECT_EQ(LiveFilters(), 0);
}

// Re-opening a VOB for another stream keeps the renderers, replaces the VOB
// filters instead of adding a second pair, and a selection beyond the
// sub-picture pins connects the first.
TEST_F(MpegBuilderTest, ReopenedVobReplacesItsVobFiltersAndFallsBackToTheFirstSubpicture) {
  // The main demultiplexer offers no sub-picture pin, which is what makes the build add the VOB
  // pair. The two audio streams need different decoders, so the change of stream shows in the
  // links.
  Register(MEDIASUBTYPE_MPEG2_PROGRAM, {VideoOut(Mpeg2VideoType(1)), AudioOut(MEDIASUBTYPE_DOLBY_AC3, L"A0"),
                                        AudioOut(MEDIASUBTYPE_MP3, L"A1")});
  h().Register(kVobDemux, DemuxSpec({SubpictureOut(L"Sp1"), SubpictureOut(L"Sp0"), SubpictureOut(L"Sp2")}, "vob"));
  std::unique_ptr<CFilterGraph> g = h().NewGraph();
  ASSERT_TRUE(g);
  const std::wstring file = Path(L"clip.vob");
  ASSERT_EQ(g->OpenFile(file.c_str()), 1);
  // Plain copies that hold no reference; they serve for comparison after the reopen and must not
  // be called through.
  IBaseFilter* videoRenderer = g->m_pVideoRenderer;
  IBaseFilter* audioRenderer = g->m_pAudioRenderer;
  // Drops the links of the first open, so the journal checks below see the reopen alone. The
  // creation counts are not reset and cover both opens.
  ClearJournal();

  // The three pins have indexes 0 to 2, so 5 lies beyond them and the build falls back to index 0,
  // which is Sp0 once the pins are sorted.
  g->m_nSubpictureIndex = 5;
  g->m_nAudioIndex = 1;
  ASSERT_EQ(g->ReopenFile(file.c_str()), 1);
  EXPECT_EQ(g->m_pVideoRenderer, videoRenderer);
  EXPECT_EQ(g->m_pAudioRenderer, audioRenderer);
  // Backs up the pointer comparison: a renderer released and created anew could land at the same
  // address, but the count would then be 2.
  EXPECT_EQ(h().CreatedCount(CLSID_CardAudioRenderer), 1u);
  EXPECT_EQ(h().CreatedCount(CLSID_CardVideoRenderer), 1u);
  // One creation per open makes 2, while the name counts below find a single instance of each VOB
  // filter in the graph, so the first pair was taken out.
  EXPECT_EQ(h().CreatedCount(kVobDemux), 2u);
  std::vector<std::wstring> names = GraphHarness::FilterNames(*g);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Norvane Vob Demux"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"AsyncReaderVob"), 1);
  EXPECT_THAT(Journal("connect Norvane Vob Demux.Sp"),
              ElementsAre("connect Norvane Vob Demux.Sp0 > Norvane MPEG Video Decoder.SubIn"));
  // The second audio stream now plays through the MPEG decoder.
  EXPECT_THAT(Journal("connect Elecard MPEG Demultiplexer.A"),
              ElementsAre("connect Elecard MPEG Demultiplexer.A1 > Elecard Audio Decoder.In"));
  EXPECT_THAT(Journal("connect Elecard Audio Decoder"),
              ElementsAre("connect Elecard Audio Decoder.Out > AudioRenderer.In"));
  g.reset();
  EXPECT_EQ(LiveFilters(), 0);
}

// Faults of the build steps: each fails the open with an empty graph.
TEST_F(MpegBuilderTest, FailedStepsLeaveAnEmptyGraph) {
  struct Row {
    const char* name;
    CLSID missing;
    GUID sourceSubtype;
    const wchar_t* file;
  };
  // Each row takes away one filter that its subtype and extension need, which is why the VOB
  // demultiplexer row uses a vob file. The second row shows that a demultiplexer that cannot be
  // created is not replaced the way a soundless one is. In the last row the video side can be
  // built, and the failed audio branch still fails the open.
  const Row rows[] = {
      {"NoMpeg1Demultiplexer", kNorvaneDemux, MEDIASUBTYPE_MPEG1System, L"clip.mpg"},
      {"NoMpeg2Demultiplexer", kElecardDemux, MEDIASUBTYPE_MPEG2_PROGRAM, L"clip.mpg"},
      {"No420Decoder", kDecoder420, MEDIASUBTYPE_MPEG2_PROGRAM, L"clip.mpg"},
      {"NoVobDemux", kVobDemux, MEDIASUBTYPE_MPEG2_PROGRAM, L"clip.vob"},
      {"NoAudioDecoder", kElecardAudio, MEDIASUBTYPE_MPEG2_PROGRAM, L"clip.mpg"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Register(r.sourceSubtype, {VideoOut(Mpeg2VideoType(1)), AudioOut(MEDIASUBTYPE_MPEG2_AUDIO)});
    // Comes after the shared registration, which would otherwise put a working demultiplexer back.
    h().Register(r.missing, Missing());
    std::unique_ptr<CFilterGraph> g = h().NewGraph();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->OpenFile(Path(r.file).c_str()), 0);
    EXPECT_THAT(GraphHarness::FilterNames(*g), IsEmpty());
    EXPECT_EQ(g->m_pSplitter, nullptr);
    EXPECT_EQ(g->m_pVideoDecoder, nullptr);
    EXPECT_EQ(g->m_bFileOpen, 0);
    g.reset();
    EXPECT_EQ(LiveFilters(), 0);
  }
}

// The builder's own argument checks: a kind outside 1 to 3 and missing
// source or video renderer fail before anything is added.
TEST_F(MpegBuilderTest, BuilderRefusesBadArguments) {
  Register(MEDIASUBTYPE_MPEG1System, {VideoOut(MEDIASUBTYPE_MPEG1Packet), AudioOut(MEDIASUBTYPE_MPEG1Audio)});
  std::unique_ptr<CFilterGraph> g = h().NewGraph();
  ASSERT_TRUE(g);
  // Source and video renderer are put in their slots by hand, because the builder expects its
  // caller to have filled them.
  ASSERT_EQ(g->AddFilterByClsid(CLSID_AsyncReader, L"AsyncReader", &g->m_pSource), S_OK);
  ASSERT_EQ(g->AddFilterByClsid(CLSID_CardVideoRenderer, L"VideoRenderer", &g->m_pVideoRenderer), S_OK);
  CMediaType video(&MEDIATYPE_Video), audio(&MEDIATYPE_Audio);
  auto build = [&](int kind) {
    return g->BuildMpegGraph(Path(L"clip.mpg").c_str(), &g->m_pSource, &g->m_pSplitter, &g->m_pVideoDecoder,
                             &g->m_pAudioDecoder, &g->m_pVideoRenderer, &g->m_pAudioRenderer, &video, &audio, kind,
                             1);
  };
  // 0 and 4 lie just outside the accepted range on either side.
  for (int kind : {0, 4, -1}) EXPECT_EQ(build(kind), 0) << kind;
  EXPECT_EQ(g->m_pSplitter, nullptr);
  // Kind 1 is valid, so the emptied renderer slot is the one thing left for the next call to
  // refuse.
  ASSERT_EQ(g->RemoveFilter(&g->m_pVideoRenderer), 1);
  EXPECT_EQ(build(1), 0);
  // Kind 1 would have created this demultiplexer, so a count of 0 shows the check comes before any
  // filter is created, not merely that one was removed again.
  EXPECT_EQ(h().CreatedCount(kNorvaneDemux), 0u);
  EXPECT_EQ(g->ResetState(), 1);
  g.reset();
  EXPECT_EQ(LiveFilters(), 0);
}

}  // namespace
