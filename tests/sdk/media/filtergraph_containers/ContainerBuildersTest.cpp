// The container builders of the playback graph, run through OpenFile (and the
// uncalled variants directly) on recording filters registered under the
// CLSIDs the builders create. Each row checks what was added under which
// name, the connections in order, the calls on the renderers and decoders,
// the record's media kind, flags and audio code, and the source kind given to
// the video renderer. A failed build must leave an empty graph; every row
// ends with no recording filter alive once the graph is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace filtergraph_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The recording filters are registered under these values, so each must equal the CLSID a builder
// asks for. With one digit off, the creation would fall through to the layers' own class or fail,
// and the row's expected joins would not appear in the journal.
constexpr CLSID kCardVideoRenderer = MakeGuid("{175BADD4-7C86-43C7-98B1-6F1EA03BCD14}");
constexpr CLSID kCardAudioRenderer = MakeGuid("{2686972A-DC7E-4B35-8A8B-BE89CA0239DC}");
// The rows tell the two audio renderers apart by joined name: "AudioRenderer" is the card's,
// "Audio Renderer" with a space is this one, expected in the AVI, RealMedia and mp3 rows that set
// output mode 4096.
constexpr CLSID kSystemAudioRenderer = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");
constexpr CLSID kFileSource = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
constexpr CLSID kAviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
constexpr CLSID kDvDecoder = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
constexpr CLSID kAviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
constexpr CLSID kCanopusDecoder = MakeGuid("{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}");
constexpr CLSID kMxfDemuxer = MakeGuid("{5E20C1E1-950D-4FE0-8AA9-E2251FB813A7}");
constexpr CLSID kMpegDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kRealMediaSource = MakeGuid("{765035B3-5944-4A94-806B-20EE3415F26F}");
constexpr CLSID kRealVideoDecoder = MakeGuid("{238D0F23-5DC9-45A6-9BE2-666160C324DD}");
constexpr CLSID kRealAudioDecoder = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
constexpr CLSID kRealMediaSplitter = MakeGuid("{E21BE468-5C18-43EB-B0CC-DB93A847D769}");
constexpr CLSID kAsfReader = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
constexpr CLSID kFlvSplitter = MakeGuid("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}");
constexpr CLSID kH264Decoder = MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}");
constexpr CLSID kGenericSource = MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}");
constexpr CLSID kStreamSplitter = MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}");
constexpr CLSID kWaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
constexpr CLSID kElecardAudio = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
constexpr CLSID kYuvTransform = MakeGuid("{B179A682-641B-11D2-A4D9-0060080BA634}");
constexpr CLSID kMpegDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");

// Needs at least four characters and keeps their case, so "MP43" and "mp43" give different
// subtypes. MAKEFOURCC puts the first character in the lowest byte: "H264" becomes 0x34363248.
GUID Fourcc(const char* f) { return FourccGuid(MAKEFOURCC(f[0], f[1], f[2], f[3])); }
// A subtype no outside decoder knows, so intelligent connect inserts nothing.
const GUID kOpaqueVideo = Fourcc("QMZZ");
// An audio subtype carries the wave format tag where a video one carries its FOURCC, so the same
// helper builds it.
const GUID kAdpcm = FourccGuid(0x0002);

// A compressed video type the layer's DMO decoders accept (bitmap header).
CMediaType DmoVideo(const char* fourcc) {
  // The FOURCC goes in twice, as the subtype and as the bitmap header's compression, so that both
  // describe the same codec. The frame length is 400000 units of 100 ns, which is 40 ms or 25
  // frames a second.
  return VideoInfoType(Fourcc(fourcc), 320, 240, 400000, 0, MAKEFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
}
// MP3 with its own format tag, as a Windows Media reader would announce it.
CMediaType Mp3Audio() {
  // The cast below relies on AudioType having stored a WAVEFORMATEX. Only the tag is changed, in
  // place; the 48 kHz stereo 16-bit fields stay as they were.
  CMediaType mt = AudioType(MEDIASUBTYPE_MP3);
  reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->wFormatTag = 0x55;
  return mt;
}

// Lets a decoder be created and join the graph, yet fail at its connection. That is the case in
// which a builder has to remove it and try its next choice.
PinSpec RefusingIn() {
  PinSpec p = In();
  p.refuseConnect = true;
  return p;
}
// A decoder: input accepting the given types (all when empty), YUY2 or PCM out.
FilterSpec VideoDecoder(std::string label, std::vector<CMediaType> accepted = {}) {
  // With an empty accepted list the input takes any video, so which decoder ends up connected is
  // the builder's choice and not the pin's.
  return TransformSpec(std::move(label), {Out(PlainType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2))}, std::move(accepted));
}
// Replaces pin 0, which relies on TransformSpec placing the input before the outputs. The output
// stays, so only the upstream connection is refused.
FilterSpec RefusingVideoDecoder(std::string label) {
  FilterSpec s = VideoDecoder(std::move(label));
  s.pins[0] = RefusingIn();
  return s;
}
// The input accepts every type, so a wrong decoder chosen by a builder would connect and show up
// in the row's lists.
FilterSpec AudioDecoder(std::string label) {
  return TransformSpec(std::move(label), {Out(AudioType(MEDIASUBTYPE_PCM))});
}
// The flag is added to the offers the spec already has. option3 is the answer to the last picture
// call, Option(3,1): the MXF builder tolerates a failure there, the generic builder refuses the
// file.
FilterSpec WithDecoderConfig(FilterSpec s, HRESULT option3 = S_OK) {
  s.offers |= kOffersDecoderConfig;
  s.option3Result = option3;
  return s;
}
// A source that splits the file itself: IFileSourceFilter and the given outputs.
FilterSpec SourceSplitter(std::string label, std::vector<PinSpec> outputs) {
  // There is no input pin: the filter gets its file through Load. The builders therefore connect
  // its outputs directly, and no "AsyncReader.Output" connection appears in those rows.
  FilterSpec s;
  s.label = std::move(label);
  s.pins = std::move(outputs);
  s.offers = kOffersFileSource;
  return s;
}

using Registrations = std::vector<std::pair<CLSID, FilterSpec>>;

// Works on its own copy, so the shared call lists below stay unchanged. An empty prefix returns
// the list as it is.
std::vector<std::string> Prefixed(const std::string& prefix, std::vector<std::string> items) {
  for (std::string& s : items) s = prefix + s;
  return items;
}

// The calls are compared as an ordered list, so changing their order in the decoder setup fails
// the rows. Option(3,1) has to stay last, because its result is the one the specs can make fail.
const std::vector<std::string> kNeutralPicture = {"SetBrightness(0)", "SetContrast(1)", "SetHue(0)",
                                                  "SetSaturation(1)", "Option(13,1)", "Option(15,1)",
                                                  "Option(17,1)",    "Option(3,1)"};
// The order is checked too. The ASF builder makes the same four calls in another order and with
// another sync mode, so its row spells them out instead of using this list.
const std::vector<std::string> kCardAudioSetup = {"SetSyncMode(0)", "SetCardIndex(0)", "SetRenderTarget(0)",
                                                  "SetLevel(255)"};

// One file opening and all that is expected of it. The rows fill the fields by position, so a
// field inserted in the middle would shift every row's values; new fields belong at the end with a
// default. A refused row can stop after its connections, since the record fields are compared for
// a successful opening only.
struct OpenRow {
  const char* name;
  const wchar_t* file;
  Registrations filters;
  // Written to the graph before the file is opened, because the builders choose the audio renderer
  // by it. The rows use 0 and 4096.
  int outputMode = 0;
  // What OpenFile returns: 1 for a built graph, 0 for a refused file. It also selects which half
  // of the checks runs.
  int result = 1;
  std::vector<std::string> adds = {};  // names the filters joined the graph under, in order
  // Includes filters that were taken out again, so a refused decoder is listed here and in
  // removes. These are the names given at the join, not the labels of the specs.
  std::vector<std::string> removes = {};   // filters removed while building
  // Compared for a successful opening only, so the refused rows leave it empty although their
  // filters were taken out as well.
  std::vector<std::string> connects = {};  // "<out filter>.<pin> > <in filter>.<pin>", in order
  // The text up to and including the first dot names the filter, and the whole text selects the
  // journal entries. Empty skips the check, so an empty calls list alone does not claim that there
  // were no calls.
  std::string callPrefix = {};  // calls on one filter ("VideoRenderer.SetFieldOrder")
  // Written without the filter's name, which the test puts in front again.
  std::vector<std::string> calls = {};
  int mediaKind = 0;
  // In these rows an opening with picture and sound gives 0x11, RealMedia 0x111, the silent MXF
  // file 0x1 and an audio file 0x10.
  uint32_t flags = 0;
  // Not always equal to mediaKind: the FLV row expects media kind 0 but source kind 71.
  int sourceKind = -1;  // -1: no video renderer to tell
  int audioKind = 0;
  uint32_t audioCount = 0;
  // Only looked up by name among the graph's filters, in any order and with others allowed. The
  // layer's DMO wrapper is no recording filter and so writes no "add" entry.
  std::vector<std::string> present = {};  // further filters in the graph (the DMOs)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of OpenRow.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const OpenRow& row, std::ostream* os) { *os << row.name; }

// The card video renderer takes the decoders' YUY2 only, so intelligent
// connect cannot use it for anything else.
FilterSpec CardVideoRenderer() {
  // Replaces pin 0, the renderer's input, but keeps the video configuration and seeking interfaces
  // of the common spec.
  FilterSpec s = VideoRendererSpec();
  s.pins[0] = In(L"In", {PlainType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)});
  return s;
}

// The renderers and the system file source every row may use.
Registrations Base(Registrations more) {
  // The file source reports a null major type, so the type it gives does not tell one container
  // from another.
  Registrations r = {{kCardVideoRenderer, CardVideoRenderer()},
                     {kCardAudioRenderer, AudioRendererSpec()},
                     {kSystemAudioRenderer, SystemAudioRendererSpec()},
                     {kFileSource, FileSourceSpec(GUID_NULL)}};
  // A row's own filters come last and the newest registration wins, so a row can also replace one
  // of the four common classes.
  for (auto& m : more) r.push_back(std::move(m));
  return r;
}

// substr throws when an entry is shorter than n, so this is only for entries already selected by a
// prefix of that length: 4 for "add ", 8 for "connect ", 7 for "remove ".
std::vector<std::string> StripPrefix(const std::vector<std::string>& entries, size_t n) {
  std::vector<std::string> out;
  for (const std::string& e : entries) out.push_back(e.substr(n));
  return out;
}

// One test body serves every container. Each table below is instantiated on it under its own
// prefix, so a new container needs rows and not another test.
class ContainerOpen : public ::testing::TestWithParam<OpenRow> {};

// Opens the row's file on a new graph and compares the journal first, for refused files too. After
// that a refused file must leave nothing behind, while a built graph is checked for its record,
// its source kind and its connected renderers and then reset. The inner block ends the graph and
// the registrations before the count of live filters.
TEST_P(ContainerOpen, BuildsTheRowsGraph) {
  const OpenRow& row = GetParam();
  {
    // Declared before the graph so that it is destroyed after it, also when an ASSERT leaves the
    // test early. COM is then still up while the graph releases its filters.
    GraphHarness h;
    for (const auto& [clsid, spec] : row.filters) h.Register(clsid, spec);
    // Initialised with render target 0 and card 0, which is where the zeros of SetRenderTarget and
    // SetCardIndex in the expected calls come from.
    std::unique_ptr<CFilterGraph> g = h.NewGraph();
    ASSERT_TRUE(g);
    g->m_nOutputMode = row.outputMode;
    // Drops whatever the graph's construction wrote, so that the lists hold only what the opening
    // did.
    ClearJournal();

    // Prints the whole journal on failure, since the last entry shows how far the build got. The
    // checks below would mean little after a wrong result, so the test stops here.
    ASSERT_EQ(g->OpenFile(row.file), row.result) << ::testing::PrintToString(Journal());

    EXPECT_THAT(StripPrefix(Journal("add "), 4), ElementsAreArray(row.adds));
    EXPECT_THAT(StripPrefix(Journal("connect "), 8), ElementsAreArray(row.connects));
    if (!row.callPrefix.empty()) {
      // "VideoRenderer.SetFieldOrder" is cut after the dot at index 13 to "VideoRenderer.", and
      // the row's "SetFieldOrder(0)" then becomes "VideoRenderer.SetFieldOrder(0)". Other calls on
      // the same filter do not match the longer prefix and are ignored.
      const std::string filter = row.callPrefix.substr(0, row.callPrefix.find('.') + 1);
      EXPECT_THAT(Journal(row.callPrefix), ElementsAreArray(Prefixed(filter, row.calls)));
    }

    GraphFileInformation info{};
    if (row.result == 0) {
      // After a refused opening there is no record to hand out, so the call itself answers 0.
      EXPECT_EQ(g->GetFileInformation(&info), 0);
      EXPECT_THAT(GraphHarness::FilterNames(*g), IsEmpty()) << "a failed build leaves an empty graph";
      // The slots must be cleared together with the graph: a pointer left in one would make a
      // later build see it as occupied.
      EXPECT_EQ(g->m_pAudioRenderer, nullptr);
      EXPECT_EQ(g->m_pVideoDecoder, nullptr);
    } else {
      // Read before ResetState below, which takes the remaining filters out and would add their
      // "remove" entries to the list.
      std::vector<std::string> removed = StripPrefix(Journal("remove "), 7);
      EXPECT_THAT(removed, ElementsAreArray(row.removes));
      ASSERT_EQ(g->GetFileInformation(&info), 1);
      EXPECT_EQ(info.nMediaKind, row.mediaKind);
      EXPECT_EQ(info.dwGraphFlags, row.flags);
      EXPECT_EQ(info.nAudioKind, row.audioKind);
      EXPECT_EQ(info.nAudioCount, row.audioCount);
      // The full list is compared, so a second SetSourceKind call would fail the row even with the
      // same value.
      const std::vector<std::string> kinds = Journal("VideoRenderer.SetSourceKind(");
      if (row.sourceKind < 0) {
        EXPECT_THAT(kinds, IsEmpty());
      } else {
        EXPECT_THAT(kinds, ElementsAreArray({"VideoRenderer.SetSourceKind(" + std::to_string(row.sourceKind) + ")"}));
      }
      std::vector<std::string> names;
      // Narrows character by character, which is enough for the plain ASCII names the builders
      // give.
      for (const std::wstring& n : GraphHarness::FilterNames(*g)) names.push_back(std::string(n.begin(), n.end()));
      for (const std::string& n : row.present) EXPECT_THAT(names, ::testing::Contains(n));
      // The renderers the build left in the graph are fed.
      for (IBaseFilter* renderer : {g->m_pVideoRenderer, g->m_pAudioRenderer}) {
        // An audio file leaves the video slot empty and a silent film the audio slot, so an empty
        // slot is no error here.
        if (!renderer) continue;
        // Starts at a value no count can have, so a call that writes nothing is not taken for "all
        // connected".
        int free = -1;
        EXPECT_EQ(g->CountUnconnectedPins(renderer, PINDIR_INPUT, &free), S_OK);
        EXPECT_EQ(free, 0) << "a renderer was left unconnected";
      }
      // Every filter the build added is in a slot, so the reset takes all.
      EXPECT_EQ(g->ResetState(), 1);
      EXPECT_THAT(GraphHarness::FilterNames(*g), IsEmpty());
    }
    // The graph has to let go of its references before the harness ends and the filters are
    // counted.
    g.reset();
  }
  // Counts recording filters, pins and enumerators, so a single pin or enumerator left unreleased
  // by a builder fails the row as well.
  EXPECT_EQ(LiveFilters(), 0) << "a reference taken by the build was not released";
}

// ---- AVI ----
// The splitter offers audio before video, so only a search by major type
// finds the video pin.
FilterSpec AviSplitter() {
  // The label shows only in "create" entries. What the rows compare is the name the builder gives
  // at the join, so its spelling there has to match the builder's string exactly.
  return TransformSpec("Avi Spliter", {AudioOut(MEDIASUBTYPE_PCM), VideoOut(kOpaqueVideo)});
}
// The first three joins, the same in every AVI row; the decoders tried and the audio renderer
// follow. It must be defined before the table, because both are filled at start-up in the order
// they stand in.
const std::vector<std::string> kAviHead = {"VideoRenderer", "AsyncReader", "Avi Spliter"};
// Takes the first list by value, so the shared head is copied and not extended.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The decoders are tried in the order DV, Avi Decompressor, Canopus, and each one that refuses is
// removed before the build succeeds. With two refusals, five decoder and head joins precede
// Canopus and two removals are expected. If all three refuse, or the splitter has no video pin,
// the file is refused before any audio renderer joins. In the last case the DV decoder has already
// joined. The upper-case file name checks that the extension is matched without regard to case.
const OpenRow kAviRows[] = {
    {"AviDvDirect",
     L"/media/clip.avi",
     Base({{kAviSplitter, AviSplitter()}, {kDvDecoder, VideoDecoder("DV")}}),
     0,
     1,
     Concat(kAviHead, {"DV Video Decoder", "AudioRenderer"}),
     {},
     {"AsyncReader.Output > Avi Spliter.In", "Avi Spliter.Video > DV Video Decoder.In",
      "DV Video Decoder.Out > VideoRenderer.In", "Avi Spliter.Audio > AudioRenderer.In"},
     "VideoRenderer.SetFieldOrder",
     {"SetFieldOrder(0)", "SetFieldOrder(0)"},  // the builder's, then the file opening's
     61,
     0x11,
     61,
     1,
     1},
    {"AviFallsBackToAviDecompressor",
     L"/media/CLIP.AVI",
     Base({{kAviSplitter, AviSplitter()},
           {kDvDecoder, RefusingVideoDecoder("DV")},
           {kAviDecompressor, VideoDecoder("AviDec")}}),
     0,
     1,
     Concat(kAviHead, {"DV Video Decoder", "Avi Decompressor", "AudioRenderer"}),
     {"DV Video Decoder"},
     {"AsyncReader.Output > Avi Spliter.In", "Avi Spliter.Video > Avi Decompressor.In",
      "Avi Decompressor.Out > VideoRenderer.In", "Avi Spliter.Audio > AudioRenderer.In"},
     "VideoRenderer.SetFieldOrder",
     {"SetFieldOrder(0)", "SetFieldOrder(0)"},
     61,
     0x11,
     61,
     1,
     1},
    {"AviFallsBackToCanopus",
     L"/media/clip.avi",
     Base({{kAviSplitter, AviSplitter()},
           {kDvDecoder, RefusingVideoDecoder("DV")},
           {kAviDecompressor, RefusingVideoDecoder("AviDec")},
           {kCanopusDecoder, VideoDecoder("Canopus")}}),
     4096,
     1,
     Concat(kAviHead, {"DV Video Decoder", "Avi Decompressor", "CanopusDv Video Decoder", "Audio Renderer"}),
     {"DV Video Decoder", "Avi Decompressor"},
     {"AsyncReader.Output > Avi Spliter.In", "Avi Spliter.Video > CanopusDv Video Decoder.In",
      "CanopusDv Video Decoder.Out > VideoRenderer.In", "Avi Spliter.Audio > Audio Renderer.In"},
     "VideoRenderer.SetFieldOrder",
     {"SetFieldOrder(0)", "SetFieldOrder(0)"},
     61,
     0x11,
     61,
     1,
     1},
    {"AviNoDecoderTakesTheVideo",
     L"/media/clip.avi",
     Base({{kAviSplitter, AviSplitter()},
           {kDvDecoder, RefusingVideoDecoder("DV")},
           {kAviDecompressor, RefusingVideoDecoder("AviDec")},
           {kCanopusDecoder, RefusingVideoDecoder("Canopus")}}),
     0,
     0,
     Concat(kAviHead, {"DV Video Decoder", "Avi Decompressor", "CanopusDv Video Decoder"}),
     {},
     {"AsyncReader.Output > Avi Spliter.In"}},
    {"AviWithoutVideoPin",
     L"/media/clip.avi",
     Base({{kAviSplitter, TransformSpec("Avi Spliter", {AudioOut(MEDIASUBTYPE_PCM)})},
           {kDvDecoder, VideoDecoder("DV")}}),
     0,
     0,
     Concat(kAviHead, {"DV Video Decoder"}),
     {},
     {"AsyncReader.Output > Avi Spliter.In"}},
};
// The row's name becomes the last part of the test's name, as in
// Avi/ContainerOpen.BuildsTheRowsGraph/AviDvDirect. GoogleTest needs it unique within the table
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Avi, ContainerOpen, ::testing::ValuesIn(kAviRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- MXF and FLV ----
const OpenRow kSplitterRows[] = {
    {"MxfDirectToThePictureDecoder",
     L"/media/clip.mxf",
     Base({{kMxfDemuxer, TransformSpec("MXF", {AudioOut(MEDIASUBTYPE_PCM), VideoOut(MEDIASUBTYPE_MPEG2_VIDEO)})},
           // the output switch's failure does not matter behind MXF
           {kMpegDecoder, WithDecoderConfig(VideoDecoder("MpegDec"), E_FAIL)}}),
     0,
     1,
     {"VideoRenderer", "AsyncReader", "MXF Demuxer", "Mpeg Video Decoder", "AudioRenderer"},
     {},
     {"AsyncReader.Output > MXF Demuxer.In", "MXF Demuxer.Video > Mpeg Video Decoder.In",
      "Mpeg Video Decoder.Out > VideoRenderer.In", "MXF Demuxer.Audio > AudioRenderer.In"},
     "Mpeg Video Decoder.",
     Prefixed("", kNeutralPicture),
     0,
     0x11,
     0,
     1,
     1},
    {"MxfDecoderWithoutPictureInterface",
     L"/media/clip.mxf",
     Base({{kMxfDemuxer, TransformSpec("MXF", {VideoOut(MEDIASUBTYPE_MPEG2_VIDEO)})},
           {kMpegDecoder, VideoDecoder("MpegDec")}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "MXF Demuxer", "Mpeg Video Decoder"},
     {},
     {"AsyncReader.Output > MXF Demuxer.In"}},
    {"MxfWithoutSoundOpensSilently",
     L"/media/clip.mxf",
     Base({{kMxfDemuxer, TransformSpec("MXF", {VideoOut(MEDIASUBTYPE_MPEG2_VIDEO)})},
           {kMpegDecoder, WithDecoderConfig(VideoDecoder("MpegDec"))}}),
     0,
     1,
     {"VideoRenderer", "AsyncReader", "MXF Demuxer", "Mpeg Video Decoder"},
     {},
     {"AsyncReader.Output > MXF Demuxer.In", "MXF Demuxer.Video > Mpeg Video Decoder.In",
      "Mpeg Video Decoder.Out > VideoRenderer.In"},
     "",
     {},
     0,
     0x1,
     0},
    {"Flv",
     L"/media/clip.flv",
     Base({{kFlvSplitter, TransformSpec("FLV", {VideoOut(Fourcc("FLV1")), AudioOut(MEDIASUBTYPE_PCM)})},
           {kH264Decoder, VideoDecoder("FlvDec")}}),
     0,
     1,
     {"VideoRenderer", "AsyncReader", "FLV Splitter", "Mpeg Video Decoder", "AudioRenderer"},
     {},
     {"AsyncReader.Output > FLV Splitter.In", "FLV Splitter.Video > Mpeg Video Decoder.In",
      "Mpeg Video Decoder.Out > VideoRenderer.In", "FLV Splitter.Audio > AudioRenderer.In"},
     "AudioRenderer.",
     kCardAudioSetup,
     0,
     0x11,
     71,
     1,
     1},
    {"FlvWithoutSplitter",
     L"/media/clip.flv",
     Base({{kFlvSplitter, Missing("FLV")}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader"},
     {},
     {}},
};
// The MXF rows separate two failures: a decoder whose last Option call fails still opens, while
// one without the picture interface is refused before its input is connected. Sound is optional
// for MXF, and the silent row then expects no audio renderer at all.
INSTANTIATE_TEST_SUITE_P(MxfFlv, ContainerOpen, ::testing::ValuesIn(kSplitterRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- RealMedia ----
FilterSpec RealSource(std::vector<PinSpec> pins) { return SourceSplitter("RealSource", std::move(pins)); }
// The source loads the file itself, so the system file source is removed once the build succeeds.
// The first two rows offer their pins in opposite order yet expect video connected first, so the
// builder must find pins by type. Sound is required here, unlike for MXF: the last row is refused
// although its picture was already connected.
const OpenRow kRealRows[] = {
    {"RealMediaCardAudio",
     L"/media/clip.rmvb",
     Base({{kRealMediaSource, RealSource({VideoOut(Fourcc("RV40")), AudioOut(Fourcc("COOK"))})},
           {kRealVideoDecoder, VideoDecoder("RV")},
           {kRealAudioDecoder, AudioDecoder("RA")}}),
     0,
     1,
     {"VideoRenderer", "AsyncReader", "RealMedia Source", "RealVideo Decoder", "AudioRenderer", "RealAudio Decoder"},
     {"AsyncReader"},
     {"RealMedia Source.Video > RealVideo Decoder.In", "RealVideo Decoder.Out > VideoRenderer.In",
      "RealMedia Source.Audio > RealAudio Decoder.In", "RealAudio Decoder.Out > AudioRenderer.In"},
     "AudioRenderer.",
     kCardAudioSetup,
     21,
     0x111,
     21,
     131,
     1},
    {"RealMediaSystemAudio",
     L"/media/clip.rm",
     Base({{kRealMediaSource, RealSource({AudioOut(Fourcc("COOK")), VideoOut(Fourcc("RV40"))})},
           {kRealVideoDecoder, VideoDecoder("RV")},
           {kRealAudioDecoder, AudioDecoder("RA")}}),
     4096,
     1,
     {"VideoRenderer", "AsyncReader", "RealMedia Source", "RealVideo Decoder", "Audio Renderer", "RealAudio Decoder"},
     {"AsyncReader"},
     {"RealMedia Source.Video > RealVideo Decoder.In", "RealVideo Decoder.Out > VideoRenderer.In",
      "RealMedia Source.Audio > RealAudio Decoder.In", "RealAudio Decoder.Out > Audio Renderer.In"},
     "",
     {},
     21,
     0x111,
     21,
     131,
     1},
    {"RealMediaWithoutSoundIsRefused",
     L"/media/clip.rm",
     Base({{kRealMediaSource, RealSource({VideoOut(Fourcc("RV40"))})}, {kRealVideoDecoder, VideoDecoder("RV")}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "RealMedia Source", "RealVideo Decoder"},
     {},
     {"RealMedia Source.Video > RealVideo Decoder.In", "RealVideo Decoder.Out > VideoRenderer.In"}},
};
INSTANTIATE_TEST_SUITE_P(RealMedia, ContainerOpen, ::testing::ValuesIn(kRealRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ASF and WMV ----
FilterSpec AsfReader(std::vector<PinSpec> pins) { return SourceSplitter("AsfReader", std::move(pins)); }
// Only refusals are listed, because the ASF video decoders are DMOs and are covered by DmoChoice.
// The audio renderer joins before the reader, so it appears in both rows although neither file
// opens. The output mode of the first row arrives in SetSyncMode(4096).
const OpenRow kAsfRows[] = {
    {"AsfWithoutVideoIsRefused",
     L"/media/clip.asf",
     Base({{kAsfReader, AsfReader({Out(Mp3Audio(), L"Audio")})}}),
     4096,  // Windows Media stays on the card audio renderer
     0,
     {"VideoRenderer", "AsyncReader", "AudioRenderer", "ASF Reader"},
     {},
     {},
     "AudioRenderer.",
     {"SetSyncMode(4096)", "SetLevel(255)", "SetRenderTarget(0)", "SetCardIndex(0)"}},
    {"AsfReaderMissing",
     L"/media/clip.asf",
     Base({{kAsfReader, Missing("AsfReader")}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "AudioRenderer"},
     {},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Asf, ContainerOpen, ::testing::ValuesIn(kAsfRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- generic: MKV, MP4 and transport-stream files ----
FilterSpec Generic(std::vector<PinSpec> pins) { return SourceSplitter("Generic", std::move(pins)); }
// clsid GUID_NULL: the decoder is a DMO in the layer's wrapper.
OpenRow GenericRow(const char* name, const wchar_t* file, PinSpec video, const char* decoder, CLSID clsid,
                   FilterSpec spec, int kind) {
  const bool dmo = clsid == GUID_NULL;
  // The audio pin is offered after the video pin and is PCM, so it can go to the audio renderer
  // without a decoder.
  Registrations filters = Base({{kGenericSource, Generic({std::move(video), AudioOut(MEDIASUBTYPE_PCM)})}});
  if (!dmo) filters.push_back({clsid, std::move(spec)});
  // Two filters join as "AsyncReader": the system file source of the opening, which is removed,
  // and the generic source, which stays. The connections below from "AsyncReader" are therefore
  // those of the generic source.
  std::vector<std::string> adds = {"VideoRenderer", "AsyncReader", "AsyncReader"};
  // A recording decoder's input has the id "In", while the layer's DMO wrapper calls its first
  // input "in0".
  std::vector<std::string> connects = {std::string("AsyncReader.Video > ") + decoder + (dmo ? ".in0" : ".In")};
  if (!dmo) {
    adds.push_back(decoder);
    connects.push_back(std::string(decoder) + ".Out > VideoRenderer.In");
  }
  // The picture path is complete before the sound is handled, so the audio renderer is the last to
  // join.
  adds.push_back("AudioRenderer");
  connects.push_back("AsyncReader.Audio > AudioRenderer.In");
  // kind is given twice, as the media kind and as the source kind told to the video renderer. The
  // two ones at the end are the audio code and the stream count.
  OpenRow row{name,
              file,
              std::move(filters),
              0,
              1,
              adds,
              {"AsyncReader"},
              connects,
              "",
              {},
              kind,
              0x11,
              kind,
              1,
              1};
  if (dmo) row.present = {decoder};
  return row;
}
// The extension selects the builder, but the video pin's subtype selects the decoder, and media
// kind 41 or 0 goes with it. In contrast to MXF, a failing Option(3,1) refuses the file here,
// before anything is connected. Without a video pin the build stops before the audio renderer,
// although a usable audio pin is there.
const OpenRow kGenericRows[] = {
    GenericRow("MkvH264", L"/media/clip.mkv", VideoOut(Fourcc("H264")), "H264 Decoder", kH264Decoder,
               VideoDecoder("H264"), 41),
    GenericRow("Mp4RealVideo", L"/media/clip.mp4", VideoOut(Fourcc("RV30")), "RM Decoder", kRealVideoDecoder,
               VideoDecoder("RV"), 41),
    GenericRow("TsMpeg2", L"/media/clip.m2ts", VideoOut(MEDIASUBTYPE_MPEG2_VIDEO), "Mpg Decoder", kMpegDecoder,
               WithDecoderConfig(VideoDecoder("MpegDec")), 0),
    {"GenericMpegDecoderRefusesOutput",
     L"/media/clip.ts",
     Base({{kGenericSource, Generic({VideoOut(MEDIASUBTYPE_MPEG2_VIDEO)})},
           {kMpegDecoder, WithDecoderConfig(VideoDecoder("MpegDec"), E_FAIL)}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "AsyncReader", "Mpg Decoder"},
     {},
     {},
     "Mpg Decoder.",
     kNeutralPicture},
    {"GenericWithoutVideoIsRefused",
     L"/media/clip.mkv",
     Base({{kGenericSource, Generic({AudioOut(MEDIASUBTYPE_PCM)})}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "AsyncReader"},
     {},
     {}},
};
INSTANTIATE_TEST_SUITE_P(Generic, ContainerOpen, ::testing::ValuesIn(kGenericRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the DMO decoders of the ASF and generic builders ----
// The layer's DMO wrapper hosts them; its output needs an allocator that the
// recording renderer does not offer, so these rows check the choice: the
// decoder's name in the graph and the collected video pin connected to it.
struct DmoRow {
  const char* name;
  bool asf;  // else the generic builder
  // The case matters, since the subtype is built from these exact characters; several rows differ
  // from another only in that.
  const char* fourcc;
  // The filter name expected from the builder, checked in the journal and again on the filter in
  // the decoder slot.
  const char* dmo;
};
void PrintTo(const DmoRow& row, std::ostream* os) { *os << row.name; }
class DmoChoice : public ::testing::TestWithParam<DmoRow> {};

// Calls the builders directly, because OpenFile empties the graph after a failed build and the
// chosen decoder could no longer be inspected.
TEST_P(DmoChoice, ConnectsTheVideoPinToTheDmoOfTheSubtype) {
  const DmoRow& row = GetParam();
  {
    GraphHarness h;
    // Audio first: the decoder must get the collected video pin.
    std::vector<PinSpec> pins = {Out(Mp3Audio(), L"Audio"), VideoOut(DmoVideo(row.fourcc))};
    // Both builders get the same source with the same pins; only the CLSID it is registered under
    // differs.
    for (auto& [clsid, spec] : Base({{row.asf ? kAsfReader : kGenericSource, SourceSplitter("Reader", pins)}}))
      h.Register(clsid, spec);
    std::unique_ptr<CFilterGraph> g = h.NewGraph();
    ASSERT_TRUE(g);
    // The opening normally puts the renderer in its slot before a builder runs. The source slot
    // stays empty, because both builders refuse an occupied one.
    ASSERT_EQ(g->AddFilterByClsid(kCardVideoRenderer, L"VideoRenderer", &g->m_pVideoRenderer), S_OK);
    ClearJournal();
    // The return values are left unchecked on purpose, since the decoder's output cannot be
    // connected in this setup.
    if (row.asf)
      g->BuildAsfGraph(L"/media/clip.wmv", nullptr, &g->m_pVideoDecoder, &g->m_pAudioDecoder, &g->m_pVideoRenderer,
                       &g->m_pAudioRenderer);
    else
      g->BuildGenericGraph(L"/media/clip.mkv", nullptr, &g->m_pVideoDecoder, &g->m_pAudioDecoder,
                           &g->m_pVideoRenderer, &g->m_pAudioRenderer);
    const std::string source = row.asf ? "ASF Reader" : "AsyncReader";
    // Exactly one connection is expected. An entry starting with ".Audio" would mean that the
    // builder took the reader's first pin and not the one it collected as video.
    EXPECT_THAT(Journal("connect "), ElementsAreArray({"connect " + source + ".Video > " + row.dmo + ".in0"}));
    ASSERT_NE(g->m_pVideoDecoder, nullptr);
    FILTER_INFO info{};
    ASSERT_EQ(g->m_pVideoDecoder->QueryFilterInfo(&info), S_OK);
    // QueryFilterInfo hands out a counted reference to the graph, which would otherwise keep the
    // filter graph manager alive.
    if (info.pGraph) info.pGraph->Release();
    EXPECT_EQ(std::wstring(info.achName), std::wstring(row.dmo, row.dmo + std::strlen(row.dmo)));
    EXPECT_EQ(g->ResetState(), 1);
    g.reset();
  }
  EXPECT_EQ(LiveFilters(), 0);
}

// The subtype decides in both letter cases: MP43 has its own DMO, while MP42 and MPG4 share one.
// For ASF any further subtype, such as WMV2 or H264, goes to "ASF Video DMO". The generic builder
// has a separate decoder filter for H264, so that subtype is tested in its own table above.
const DmoRow kDmoRows[] = {
    {"AsfMP4S", true, "MP4S", "MP4s DMO"},      {"AsfM4S2Lower", true, "m4s2", "MP4s DMO"},
    {"AsfMp4vLower", true, "mp4v", "MP4s DMO"}, {"AsfMP43", true, "MP43", "MP43 DMO"},
    {"AsfMp43Lower", true, "mp43", "MP43 DMO"}, {"AsfMP42", true, "MP42", "MP4 DMO"},
    {"AsfMpg4Lower", true, "mpg4", "MP4 DMO"},  {"AsfWMV2", true, "WMV2", "ASF Video DMO"},
    {"AsfH264", true, "H264", "ASF Video DMO"}, {"GenericMP4V", false, "MP4V", "MP4s DMO"},
    {"GenericMP43", false, "MP43", "MP43 DMO"}, {"GenericMPG4", false, "MPG4", "MP4 DMO"},
    {"GenericMp42Lower", false, "mp42", "MP4 DMO"},
};
INSTANTIATE_TEST_SUITE_P(Dmo, DmoChoice, ::testing::ValuesIn(kDmoRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- audio files ----
OpenRow AudioFileRow(const char* name, const wchar_t* file, CLSID parserClsid, const char* parser, const GUID& sub,
                     std::vector<std::string> tail, std::vector<std::string> connectTail, int code) {
  // Both audio decoders are registered whatever the stream is, so a wrong choice shows in the
  // lists and not as a failed creation. "AsyncReader" joins twice, once for the opening and once
  // for the builder; the opening's one and the video renderer are removed again. The tails hold
  // what follows the audio renderer, and an empty join tail means that the stream reaches it
  // without a decoder.
  OpenRow row{name,
              file,
              Base({{parserClsid, TransformSpec("Parser", {AudioOut(sub)})},
                    {kAc3Filter, AudioDecoder("AC3")},
                    {kElecardAudio, AudioDecoder("Elecard")}}),
              0,
              1,
              Concat({"VideoRenderer", "AsyncReader", "AsyncReader", parser, "AudioRenderer"}, tail),
              {"AsyncReader", "VideoRenderer"},
              Concat({std::string("AsyncReader.Output > ") + parser + ".In"}, connectTail),
              "AudioRenderer.",
              kCardAudioSetup,
              0,
              0x10,
              -1,
              code,
              1};
  return row;
}
// The audio code follows the parser's output subtype and not the extension: two .mpa files give
// 112 and 111, and .wav files give 121, 101, 100 or 1. The refused rows still list the audio
// renderer, as it joins before the stream's type is judged. A file with no stream at all opens
// with result 1, a count of 0 and no audio renderer.
const OpenRow kAudioFileRows[] = {
    AudioFileRow("Mp3", L"/media/song.mp3", kStreamSplitter, "MPEG-1 Stream Splitter", MEDIASUBTYPE_MP3,
                 {"Elecard Audio Decoder"},
                 {"MPEG-1 Stream Splitter.Audio > Elecard Audio Decoder.In",
                  "Elecard Audio Decoder.Out > AudioRenderer.In"},
                 113),
    AudioFileRow("MpaLayer2", L"/media/SONG.MPA", kStreamSplitter, "MPEG-1 Stream Splitter",
                 MEDIASUBTYPE_MPEG1AudioPayload, {"Elecard Audio Decoder"},
                 {"MPEG-1 Stream Splitter.Audio > Elecard Audio Decoder.In",
                  "Elecard Audio Decoder.Out > AudioRenderer.In"},
                 112),
    AudioFileRow("MpaMpeg1Audio", L"/media/song.mpa", kStreamSplitter, "MPEG-1 Stream Splitter",
                 MEDIASUBTYPE_MPEG1Audio, {"Elecard Audio Decoder"},
                 {"MPEG-1 Stream Splitter.Audio > Elecard Audio Decoder.In",
                  "Elecard Audio Decoder.Out > AudioRenderer.In"},
                 111),
    AudioFileRow("WavMpeg2Audio", L"/media/song.wav", kWaveParser, "Wave Parser", MEDIASUBTYPE_MPEG2_AUDIO,
                 {"Elecard Audio Decoder"},
                 {"Wave Parser.Audio > Elecard Audio Decoder.In", "Elecard Audio Decoder.Out > AudioRenderer.In"},
                 121),
    AudioFileRow("WavLpcm", L"/media/song.wav", kWaveParser, "Wave Parser", MEDIASUBTYPE_DVD_LPCM_AUDIO,
                 {"Elecard Audio Decoder"},
                 {"Wave Parser.Audio > Elecard Audio Decoder.In", "Elecard Audio Decoder.Out > AudioRenderer.In"},
                 101),
    AudioFileRow("WavAc3", L"/media/song.wav", kWaveParser, "Wave Parser", MEDIASUBTYPE_DOLBY_AC3, {"AC3 Filter"},
                 {"Wave Parser.Audio > AC3 Filter.In", "AC3 Filter.Out > AudioRenderer.In"}, 100),
    AudioFileRow("WavPcm", L"/media/song.wav", kWaveParser, "Wave Parser", MEDIASUBTYPE_PCM, {},
                 {"Wave Parser.Audio > AudioRenderer.In"}, 1),
    AudioFileRow("WavWaveSubtype", L"/media/song.wav", kWaveParser, "Wave Parser", MEDIASUBTYPE_WAVE, {},
                 {"Wave Parser.Audio > AudioRenderer.In"}, 1),
    // A stream no listed decoder takes would play nothing: refused.
    {"WavAdpcmIsRefused",
     L"/media/song.wav",
     Base({{kWaveParser, TransformSpec("Parser", {AudioOut(kAdpcm)})}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "AsyncReader", "Wave Parser", "AudioRenderer"},
     {},
     {"AsyncReader.Output > Wave Parser.In"}},
    // An unchecked decoder creation shows as the failed connection.
    {"WavAc3WithoutDecoder",
     L"/media/song.wav",
     Base({{kWaveParser, TransformSpec("Parser", {AudioOut(MEDIASUBTYPE_DOLBY_AC3)})}, {kAc3Filter, Missing("AC3")}}),
     0,
     0,
     {"VideoRenderer", "AsyncReader", "AsyncReader", "Wave Parser", "AudioRenderer"},
     {},
     {"AsyncReader.Output > Wave Parser.In"}},
    {"WavWithoutStreamsOpensWithoutRenderer",
     L"/media/song.wav",
     Base({{kWaveParser, TransformSpec("Parser", {})}}),
     0,
     1,
     {"VideoRenderer", "AsyncReader", "AsyncReader", "Wave Parser"},
     {"AsyncReader", "VideoRenderer"},
     {"AsyncReader.Output > Wave Parser.In"},
     "",
     {},
     0,
     0x10,
     -1,
     0,
     0},
    {"Mp3OnTheComputer",
     L"/media/song.mp3",
     Base({{kStreamSplitter, TransformSpec("Parser", {AudioOut(MEDIASUBTYPE_MP3)})},
           {kElecardAudio, AudioDecoder("Elecard")}}),
     4096,
     1,
     {"VideoRenderer", "AsyncReader", "AsyncReader", "MPEG-1 Stream Splitter", "Audio Renderer",
      "Elecard Audio Decoder"},
     {"AsyncReader", "VideoRenderer"},
     {"AsyncReader.Output > MPEG-1 Stream Splitter.In", "MPEG-1 Stream Splitter.Audio > Elecard Audio Decoder.In",
      "Elecard Audio Decoder.Out > Audio Renderer.In"},
     "",
     {},
     0,
     0x10,
     -1,
     113,
     1},
};
INSTANTIATE_TEST_SUITE_P(AudioFile, ContainerOpen, ::testing::ValuesIn(kAudioFileRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An audio file opened on a fresh graph carries no picture and the default
// frame length.
TEST(AudioFileRecord, HasNoPictureAndTheDefaultFrameLength) {
  {
    GraphHarness h;
    for (auto& [clsid, spec] : Base({{kWaveParser, TransformSpec("Parser", {AudioOut(MEDIASUBTYPE_PCM)})}}))
      h.Register(clsid, spec);
    std::unique_ptr<CFilterGraph> g = h.NewGraph();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->OpenFile(L"/media/song.wav"), 1);
    GraphFileInformation info{};
    ASSERT_EQ(g->GetFileInformation(&info), 1);
    EXPECT_EQ(info.nWidth, 0u);
    EXPECT_EQ(info.nHeight, 0u);
    // 400000 units of 100 ns are 40 ms, the length of a frame at 25 frames a second.
    EXPECT_EQ(info.rtAvgTimePerFrame, 400000);
    // The opening had added a video renderer, so an empty slot here shows that it was both removed
    // and released.
    EXPECT_EQ(g->m_pVideoRenderer, nullptr);
    // The interface is kept even though this renderer's spec has no duration and its GetDuration
    // answers E_NOTIMPL.
    EXPECT_NE(g->m_pAudioSeeking, nullptr) << "the card audio renderer's seeking interface is kept";
  }
  EXPECT_EQ(LiveFilters(), 0);
}

// The audio-file builder refuses to run over a companion source or parser
// already in place.
TEST(AudioFileBuilder, RefusesOccupiedCompanionSlots) {
  {
    GraphHarness h;
    for (auto& [clsid, spec] : Base({})) h.Register(clsid, spec);
    std::unique_ptr<CFilterGraph> g = h.NewGraph();
    ASSERT_TRUE(g);
    // Only the source slot is filled; the parser slot stays empty, so the occupied source alone
    // must be enough for the refusal.
    ASSERT_TRUE(SUCCEEDED(g->AddFilterByClsid(kFileSource, L"Companion", &g->m_pCompanionSource)));
    // Keeps the join of "Companion" itself out of the check below.
    ClearJournal();
    EXPECT_EQ(g->BuildAudioFileGraph(L"/media/song.mp3", &g->m_pCompanionSource, &g->m_pCompanionParser,
                                     &g->m_pAudioDecoder, &g->m_pAudioRenderer),
              0);
    // The refusal has to come before the first filter is added, or that filter would remain in the
    // graph.
    EXPECT_THAT(Journal("add "), IsEmpty());
    EXPECT_EQ(g->ResetState(), 1);
  }
  EXPECT_EQ(LiveFilters(), 0);
}

// ---- "wma": the graph manager renders the file into the audio renderer ----
TEST(WmaFile, IsRenderedIntoTheAudioRendererWithCode141) {
  {
    GraphHarness h;
    // Registered as the ASF reader, because the graph manager and not a builder picks the source
    // for this file.
    for (auto& [clsid, spec] : Base({{kAsfReader, SourceSplitter("AsfReader", {AudioOut(MEDIASUBTYPE_WMAUDIO2)})}}))
      h.Register(clsid, spec);
    std::unique_ptr<CFilterGraph> g = h.NewGraph();
    ASSERT_TRUE(g);
    ClearJournal();
    ASSERT_EQ(g->OpenFile(L"/media/song.wma"), 1);
    // The graph manager names the source it adds after the file path, hence the path in place of
    // "AsyncReader". The stream goes straight to the renderer with no decoder in between.
    EXPECT_THAT(Journal("connect "), ElementsAreArray({"connect /media/song.wma.Audio > AudioRenderer.In"}));
    GraphFileInformation info{};
    ASSERT_EQ(g->GetFileInformation(&info), 1);
    EXPECT_EQ(info.nAudioKind, 141);
    EXPECT_EQ(info.nAudioCount, 1u);
    EXPECT_EQ(info.dwGraphFlags, 0x10u);
    EXPECT_EQ(g->m_pCompanionSource, nullptr) << "no source of the builder's own for wma";
    // The source was added by the graph manager, so this also shows that the reset finds filters
    // no builder put in the graph.
    EXPECT_EQ(g->ResetState(), 1);
    EXPECT_THAT(GraphHarness::FilterNames(*g), IsEmpty());
  }
  EXPECT_EQ(LiveFilters(), 0);
}

// ---- builder variants without a caller in the player ----
// A graph with the card video renderer in its slot and, when asked, the
// system file source loaded into the source slot, as the file opening leaves
// them.
class Variant : public ::testing::Test {
 protected:
  // Puts the graph in the state a builder expects. The rendered variants pass withSource false,
  // since the graph manager brings its own source for the file.
  void Start(Registrations more, bool withSource = true, int outputMode = 0) {
    for (auto& [clsid, spec] : Base(std::move(more))) h_.Register(clsid, spec);
    g_ = h_.NewGraph();
    ASSERT_TRUE(g_);
    // Has to be set before the builder runs, as the choice of the audio renderer depends on it.
    g_->m_nOutputMode = outputMode;
    ASSERT_EQ(g_->AddFilterByClsid(kCardVideoRenderer, L"VideoRenderer", &g_->m_pVideoRenderer), S_OK);
    if (withSource) {
      ASSERT_EQ(g_->AddFilterByClsid(kFileSource, L"AsyncReader", &g_->m_pSource), S_OK);
      // The reference taken here belongs to the graph's slot from now on, and the graph releases
      // it in a reset or when a builder gives up the source.
      ASSERT_EQ(g_->m_pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&g_->m_pFileSource)),
                S_OK);
    }
    // The tests' lists then begin with the builder's own work, without the joins made above.
    ClearJournal();
  }
  // Runs the same end check for every variant, whether its build succeeded or not. The graph is
  // null when Start stopped early. The registrations are still in place here, which does not
  // disturb the count, since only filters, pins and enumerators are counted.
  void TearDown() override {
    if (g_) {
      EXPECT_EQ(g_->ResetState(), 1);
      EXPECT_THAT(GraphHarness::FilterNames(*g_), IsEmpty());
      g_.reset();
    }
    EXPECT_EQ(LiveFilters(), 0) << "a reference taken by the build was not released";
  }
  // Returns 0 for a connected renderer and -1 when the count was never written, so comparing with
  // 0 also catches a failed call.
  int FreeInputs(IBaseFilter* f) {
    int n = -1;
    EXPECT_EQ(g_->CountUnconnectedPins(f, PINDIR_INPUT, &n), S_OK);
    return n;
  }
  // Must stay before the graph: members are destroyed in reverse order, so the graph goes while
  // COM is still up.
  GraphHarness h_;
  std::unique_ptr<CFilterGraph> g_;
};

// The one type the card video renderer accepts, so the graph manager can connect it without a
// decoder.
const PinSpec kYuy2Video = VideoOut(MEDIASUBTYPE_YUY2);

TEST_F(Variant, RenderedGraphCompletesWhenTheVideoRendererGotConnected) {
  // The generic source is what the graph manager loads for an .mkv file in these tests.
  Start({{kGenericSource, SourceSplitter("Generic", {kYuy2Video})}}, false);
  EXPECT_EQ(g_->BuildRenderedGraph(L"/media/clip.mkv", &g_->m_pVideoRenderer), 1);
  EXPECT_EQ(FreeInputs(g_->m_pVideoRenderer), 0);
  // This variant sets only 0x10, although the file has a picture and no sound.
  EXPECT_EQ(g_->m_dwGraphFlags, 0x10u);
}

TEST_F(Variant, RenderedGraphFailsWhenTheVideoRendererStaysFree) {
  // The file has sound only, so the video renderer's input stays free. The builder has to check
  // for that itself, and it must leave the flags untouched.
  Start({{kGenericSource, SourceSplitter("Generic", {AudioOut(MEDIASUBTYPE_PCM)})}}, false);
  EXPECT_EQ(g_->BuildRenderedGraph(L"/media/clip.mkv", &g_->m_pVideoRenderer), 0);
  EXPECT_EQ(g_->m_dwGraphFlags, 0u);
}

TEST_F(Variant, RenderedGraphsRefuseAnEmptyNameOrAMissingRenderer) {
  Start({{kGenericSource, SourceSplitter("Generic", {kYuy2Video})}}, false);
  // Separates a null slot pointer from a valid pointer to an empty slot; both are refused.
  IBaseFilter* none = nullptr;
  EXPECT_EQ(g_->BuildRenderedGraph(L"", &g_->m_pVideoRenderer), 0);
  EXPECT_EQ(g_->BuildRenderedGraph(L"/media/clip.mkv", nullptr), 0);
  EXPECT_EQ(g_->BuildRenderedGraph(L"/media/clip.mkv", &none), 0) << "an empty slot is no connected renderer";
  EXPECT_EQ(g_->BuildRenderedGraphWithAudio(L"", &g_->m_pVideoRenderer, &g_->m_pAudioRenderer), 0);
  EXPECT_EQ(g_->BuildRenderedGraphWithTransform(L"", &g_->m_pYuvTransform, &g_->m_pVideoRenderer,
                                                &g_->m_pAudioRenderer),
            0);
  // The arguments are checked before anything is created, so a refused call leaves nothing to
  // undo.
  EXPECT_THAT(Journal("create "), IsEmpty());
}

TEST_F(Variant, RenderedGraphWithTransformAddsTheConverterAndTheCardAudioRenderer) {
  Start({{kGenericSource, SourceSplitter("Generic", {kYuy2Video, AudioOut(MEDIASUBTYPE_PCM)})},
         {kYuvTransform, TransformSpec("YUV", {Out(PlainType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2))})}},
        false);
  EXPECT_EQ(g_->BuildRenderedGraphWithTransform(L"/media/clip.mkv", &g_->m_pYuvTransform, &g_->m_pVideoRenderer,
                                                &g_->m_pAudioRenderer),
            1);
  // The renderer and the converter join before the source. The graph manager tries filters already
  // in the graph first, so a later join would leave them unused. The last name is the file path,
  // given by the graph manager.
  EXPECT_THAT(StripPrefix(Journal("add "), 4), ElementsAreArray({"AudioRenderer", "YUV Transform", "/media/clip.mkv"}));
  EXPECT_THAT(Journal("AudioRenderer."), ElementsAreArray(Prefixed("AudioRenderer.", kCardAudioSetup)));
  ASSERT_NE(g_->m_pYuvTransform, nullptr);
  EXPECT_EQ(FreeInputs(g_->m_pAudioRenderer), 0);
}

TEST_F(Variant, RenderedGraphWithAudioUsesTheSystemRendererOnTheComputer) {
  Start({{kGenericSource, SourceSplitter("Generic", {kYuy2Video, AudioOut(MEDIASUBTYPE_PCM)})}}, false, 4096);
  EXPECT_EQ(g_->BuildRenderedGraphWithAudio(L"/media/clip.mkv", &g_->m_pVideoRenderer, &g_->m_pAudioRenderer), 1);
  EXPECT_THAT(StripPrefix(Journal("add "), 4), ElementsAreArray({"Audio Renderer", "/media/clip.mkv"}));
  // The system renderer does not offer the configuration interface, so its slot must stay empty.
  EXPECT_EQ(g_->m_pAudioConfig, nullptr);
  EXPECT_EQ(FreeInputs(g_->m_pAudioRenderer), 0);
}

// A builder never creates a filter over one already in its slot (that
// filter's reference would be lost).
TEST_F(Variant, BuildersRefuseOccupiedSlots) {
  Start({{kGenericSource, SourceSplitter("Generic", {kYuy2Video})},
         {kAsfReader, SourceSplitter("AsfReader", {kYuy2Video})},
         {kH264Decoder, VideoDecoder("H264")}});
  // Kept to show below that the slot still holds the same filter and not a new one.
  IBaseFilter* const source = g_->m_pSource;
  EXPECT_EQ(g_->BuildGenericGraph(L"/media/clip.mkv", nullptr, &g_->m_pVideoDecoder, &g_->m_pAudioDecoder,
                                  &g_->m_pVideoRenderer, &g_->m_pAudioRenderer),
            0);
  EXPECT_EQ(g_->BuildAsfGraph(L"/media/clip.asf", nullptr, &g_->m_pVideoDecoder, &g_->m_pAudioDecoder,
                              &g_->m_pVideoRenderer, &g_->m_pAudioRenderer),
            0);
  EXPECT_EQ(g_->m_pSource, source);
  // "create" entries carry the spec's label, so this holds whatever name the builder would have
  // used for the join.
  EXPECT_THAT(Journal("create Generic"), IsEmpty());
  EXPECT_THAT(Journal("create AsfReader"), IsEmpty());
}

struct ProbeRow {
  const char* name;
  // The outputs of the demultiplexer, which is what the probe looks at. The source that renders
  // the file afterwards is the same in every row.
  std::vector<PinSpec> pins;
  int result;
};
void PrintTo(const ProbeRow& row, std::ostream* os) { *os << row.name; }
// Adds the parameter through WithParamInterface, because Variant already derives from Test and
// TestWithParam would bring in that base a second time.
class H264Probe : public Variant, public ::testing::WithParamInterface<ProbeRow> {};

// The probe first loads the file through the demultiplexer to look at its pins. If they qualify,
// it takes out the source and the demultiplexer and lets the graph manager render the file with a
// source of its own.
TEST_P(H264Probe, RendersOnlyASingleH264Stream) {
  const ProbeRow& row = GetParam();
  Start({{kMpegDemux, TransformSpec("Demux", row.pins)},
         {kGenericSource, SourceSplitter("Generic", {kYuy2Video})}});
  EXPECT_EQ(g_->BuildH264ProbeGraph(L"/media/clip.mpg", &g_->m_pSource, &g_->m_pSplitter, &g_->m_pVideoRenderer,
                                    &g_->m_pAudioRenderer),
            row.result);
  EXPECT_EQ(g_->m_pSplitter, nullptr) << "the demultiplexer is removed in every case";
  if (row.result == 1) {
    // Both pointers must be cleared: the file source interface belongs to the filter that was just
    // removed, and an occupied slot would block a later build.
    EXPECT_EQ(g_->m_pSource, nullptr);
    EXPECT_EQ(g_->m_pFileSource, nullptr);
    EXPECT_THAT(StripPrefix(Journal("remove "), 7), ElementsAreArray({"AsyncReader", "Norvane MPEG Demultiplexer"}));
    EXPECT_EQ(FreeInputs(g_->m_pVideoRenderer), 0);
    // Only its existence is checked, since the rendered source has no audio pin that could feed
    // it.
    ASSERT_NE(g_->m_pAudioRenderer, nullptr);
  } else {
    // After a refusal the loaded source stays in its slot, and only the demultiplexer is undone.
    EXPECT_NE(g_->m_pSource, nullptr);
    EXPECT_THAT(StripPrefix(Journal("remove "), 7), ElementsAreArray({"Norvane MPEG Demultiplexer"}));
    EXPECT_EQ(g_->m_pAudioRenderer, nullptr);
  }
}

// Each pin has the H264 subtype and differs only in its name. The row named "MPEG-2 Video" must
// still be refused, so the probe decides by the pin's name and not by its type.
PinSpec NamedVideo(const wchar_t* name) { return VideoOut(Fourcc("H264"), name); }
// Audio pins do not count, so the first row qualifies with one video pin among two pins. Two video
// pins are refused even though both names start with "H264 Video".
INSTANTIATE_TEST_SUITE_P(
    Rows, H264Probe,
    ::testing::Values(ProbeRow{"OneH264Pin", {AudioOut(MEDIASUBTYPE_MP3), NamedVideo(L"H264 Video")}, 1},
                      ProbeRow{"OtherVideo", {NamedVideo(L"MPEG-2 Video")}, 0},
                      ProbeRow{"TwoVideoPins", {NamedVideo(L"H264 Video"), NamedVideo(L"H264 Video 2")}, 0},
                      ProbeRow{"NoVideo", {AudioOut(MEDIASUBTYPE_MP3)}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Variant, RealMediaSplitterTakesItsPinsFromTheSplitterAndLeavesTheCount) {
  // The audio pin comes first, while the expected connections start with the picture, so the order
  // of the pins must not matter.
  Start({{kRealMediaSplitter, TransformSpec("RMSplit", {AudioOut(Fourcc("COOK")), VideoOut(Fourcc("RV40"))})},
         {kRealVideoDecoder, VideoDecoder("RV")},
         {kRealAudioDecoder, AudioDecoder("RA")}});
  EXPECT_EQ(g_->BuildRealMediaSplitterGraph(L"/media/clip.rm", &g_->m_pSource, &g_->m_pSplitter, &g_->m_pVideoDecoder,
                                            &g_->m_pAudioDecoder, &g_->m_pVideoRenderer, &g_->m_pAudioRenderer,
                                            nullptr, nullptr),
            1);
  EXPECT_THAT(StripPrefix(Journal("connect "), 8),
              ElementsAreArray({"AsyncReader.Output > RealMedia Splitter.In", "RealMedia Splitter.Video > RealVideo Decoder.In",
                                "RealVideo Decoder.Out > VideoRenderer.In", "RealMedia Splitter.Audio > RealAudio Decoder.In",
                                "RealAudio Decoder.Out > AudioRenderer.In"}));
  // The stream count stays 0 although the sound is connected and its code is recorded. OpenFile's
  // RealMedia rows, which use the source filter, expect a count of 1 and flags 0x111.
  EXPECT_EQ(g_->m_nAudioCount, 0);
  EXPECT_EQ(g_->m_FileInformation.nAudioKind, 131);
  EXPECT_EQ(g_->m_dwGraphFlags, 0x10u);
}

TEST_F(Variant, RealMediaStreamSelectionBeyondTheStreamsFails) {
  Start({{kRealMediaSource, SourceSplitter("RealSource", {VideoOut(Fourcc("RV40")), AudioOut(Fourcc("COOK"))})},
         {kRealVideoDecoder, VideoDecoder("RV")},
         {kRealAudioDecoder, AudioDecoder("RA")}});
  // This builder takes a source already in its slot and does not create one, in contrast to the
  // generic and ASF builders.
  ASSERT_EQ(g_->AddFilterByClsid(kRealMediaSource, L"RealMedia Source", &g_->m_pRealMediaSource), S_OK);
  // The index counts from 0, so with a single audio stream 0 is the only valid value and 1 is the
  // first one out of range.
  g_->m_nAudioIndex = 1;
  EXPECT_EQ(g_->BuildRealMediaGraph(L"/media/clip.rm", &g_->m_pRealMediaSource, &g_->m_pVideoDecoder,
                                    &g_->m_pAudioDecoder, &g_->m_pVideoRenderer, &g_->m_pAudioRenderer, nullptr,
                                    nullptr),
            0);
  // The streams are counted before the selection is checked, so the count is set even though the
  // build fails.
  EXPECT_EQ(g_->m_nAudioCount, 1);
  EXPECT_NE(g_->m_pAudioRenderer, nullptr) << "the renderer comes before the selection check";
  // The check stops the build before the audio decoder is created, so the decoder's slot stays
  // empty while the renderer's is filled.
  EXPECT_EQ(g_->m_pAudioDecoder, nullptr);
}

}  // namespace
}  // namespace filtergraph_test
