// The playback catalogue as the graphs see it: every class the builders name
// is created by its CLSID and reports it, the DMOs are hosted only by the DMO
// wrapper, and intelligent connect has only the two private decoders and the
// system renderer to choose from, so that the builders' own fall-backs
// (Elecard to AC3 Filter, DV to Avi Decompressor) stay theirs.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/dshow/ff/FfAudioDecoder.h"
#include "platform/dshow/ff/FfVideoDecoder.h"
#include "platform/dshow/graph/Mapper.h"
#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {
namespace {

struct ClassRow {
  const char* clsid;
  std::vector<std::wstring> names;  // the names the graphs give it; the registered one is among them
  bool filter;                      // a filter (IBaseFilter), else infrastructure
};
void PrintTo(const ClassRow& row, std::ostream* os) { *os << row.clsid; }

std::vector<ClassRow> ClassRows() {
  return {
      // infrastructure
      {"{E436EBB3-524F-11CE-9F53-0020AF0BA770}", {}, false},
      {"{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}", {}, false},
      {"{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}", {}, false},
      // sources and splitters
      // the file source keeps its system name: the builders name it themselves
      // and the mapper never adds it
      {"{E436EBB5-524F-11CE-9F53-0020AF0BA770}", {L"AsyncReader", L"AsyncReaderVob", L"File Source (Async.)"}, true},
      {"{B4951392-7D41-4E7A-AA60-CEAD5615E672}", {L"Norvane MPEG Demultiplexer", L"MPEG-Splitter"}, true},
      {"{136DCBF5-3874-4B70-AE3E-15997D6334F7}", {L"Elecard MPEG Demultiplexer"}, true},
      {"{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}", {L"MPEG-Splitter"}, true},
      {"{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}", {L"Norvane Vob Demux"}, true},
      {"{1B544C20-FD0B-11CE-8C63-00AA0044B51E}", {L"Avi Spliter"}, true},
      {"{5E20C1E1-950D-4FE0-8AA9-E2251FB813A7}", {L"MXF Demuxer"}, true},
      {"{171252A0-8820-4AFE-9DF8-5C92B2D66B04}", {L"FLV Splitter"}, true},
      {"{336475D0-942A-11CE-A870-00AA002FEAB5}", {L"MPEG-1 Stream Splitter"}, true},
      {"{D51BD5A1-7548-11CF-A520-0080C77EF58A}", {L"Wave Parser"}, true},
      {"{DEE56715-7081-4D57-91A7-984AE2712268}", {L"MainConcept Stream Parser"}, true},
      {"{E21BE468-5C18-43EB-B0CC-DB93A847D769}", {L"RealMedia Splitter"}, true},
      {"{765035B3-5944-4A94-806B-20EE3415F26F}", {L"RealMedia Source"}, true},
      {"{187463A0-5BB7-11D3-ACBE-0080C75E246E}", {L"ASF Reader"}, true},
      {"{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}", {L"AsyncReader"}, true},
      // video decoders
      {"{372A867A-36E5-423E-86DF-602268AD8926}",
       {L"Norvane MPEG Video Decoder", L"Mpeg Video Decoder", L"Mpg Decoder", L"Video Decoder"},
       true},
      {"{04FE9017-F873-410E-871E-AB91661A4EF7}", {L"Norvane MPEG Video Decoder"}, true},
      {"{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}", {L"DV Video Decoder"}, true},
      {"{CF49D4E0-1115-11CE-B03A-0020AF0BA770}", {L"Avi Decompressor"}, true},
      {"{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}", {L"CanopusDv Video Decoder"}, true},
      {"{238D0F23-5DC9-45A6-9BE2-666160C324DD}", {L"RealVideo Decoder", L"RM Decoder"}, true},
      {"{6F513D27-97C3-453C-87FE-B24AE50B1601}", {L"Mpeg Video Decoder", L"H264 Decoder"}, true},
      {"{94297043-BD82-4DFD-B0DE-8177739C6D20}", {}, true},  // the DMO wrapper: named by the builder
      // audio decoders and the system renderer
      {"{A753A1EC-973E-4718-AF8E-A3F554D45C44}", {L"AC3 Filter"}, true},
      {"{F6C4C97D-FBFF-433F-B099-B96A12D32391}", {L"Elecard Audio Decoder"}, true},
      {"{6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}", {L"CoreAACAudio Decoder"}, true},
      {"{941A4793-A705-4312-8DFC-C11CA05F397E}", {L"RMAudio Decoder", L"RealAudio Decoder"}, true},
      {"{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}", {L"FFDSAudio Decoder"}, true},
      {"{E30629D1-27E5-11CE-875D-00608CB78066}", {L"Audio Renderer"}, true},
      // other transforms
      {"{B179A682-641B-11D2-A4D9-0060080BA634}", {L"YUV Transform"}, true},
  };
}

const qmcom::BuiltinClass* FindBuiltin(const std::vector<qmcom::BuiltinClass>& all, REFCLSID clsid) {
  for (const qmcom::BuiltinClass& c : all)
    if (c.clsid == clsid) return &c;
  return nullptr;
}

class CatalogueRowTest : public DShowTest, public ::testing::WithParamInterface<ClassRow> {};

TEST_P(CatalogueRowTest, IsCreatedByItsClsidUnderOneOfItsNames) {
  const ClassRow& row = GetParam();
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(qmwin::FromUtf8(row.clsid).c_str(), &clsid), S_OK);
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()), S_OK);
  if (row.filter) {
    ComPtr<IBaseFilter> filter = object.As<IBaseFilter>(IID_IBaseFilter);
    ASSERT_TRUE(filter);
    CLSID reported{};
    EXPECT_EQ(filter->GetClassID(&reported), S_OK);
    EXPECT_EQ(reported, clsid);
  }
  if (!row.names.empty()) {
    std::vector<qmcom::BuiltinClass> all = qmcom::BuiltinClasses();
    const qmcom::BuiltinClass* entry = FindBuiltin(all, clsid);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(std::find(row.names.begin(), row.names.end(), entry->name), row.names.end())
        << qmwin::ToUtf8(entry->name);
  }
}

INSTANTIATE_TEST_SUITE_P(Playback, CatalogueRowTest, ::testing::ValuesIn(ClassRows()));

// The private decoders are classes of their own.
TEST_F(DShowTest, PrivateDecodersAreCreatedUnderTheirNames) {
  std::vector<qmcom::BuiltinClass> all = qmcom::BuiltinClasses();
  struct {
    CLSID clsid;
    const wchar_t* name;
  } const rows[] = {{qmdshow::ff::CLSID_FfmpegAudioDecoder, L"FFmpeg Audio Decoder"},
                    {qmdshow::ff::CLSID_FfmpegVideoDecoder, L"FFmpeg Video Decoder"}};
  for (const auto& row : rows) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.outVoid()), S_OK);
    const qmcom::BuiltinClass* entry = FindBuiltin(all, row.clsid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, row.name);
  }
}

// The five DMOs: hosted by the wrapper with their category, never created alone.
TEST_F(DShowTest, DmosAreHostedByTheWrapperOnly) {
  struct {
    CLSID dmo;
    GUID category;
  } const rows[] = {{CLSID_MP4sDmo, DMOCATEGORY_VIDEO_DECODER},
                    {CLSID_MP43Dmo, DMOCATEGORY_VIDEO_DECODER},
                    {CLSID_MP4Dmo, DMOCATEGORY_VIDEO_DECODER},
                    {CLSID_AsfVideoDmo, DMOCATEGORY_VIDEO_DECODER},
                    {CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER}};
  for (const auto& row : rows) {
    SCOPED_TRACE(GuidText(row.dmo));
    ComPtr<IUnknown> alone;
    EXPECT_TRUE(FAILED(CoCreateInstance(row.dmo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, alone.outVoid())));
    ComPtr<IBaseFilter> wrapper;
    ASSERT_EQ(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               wrapper.outVoid()),
              S_OK);
    ComPtr<IDMOWrapperFilter> init = wrapper.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->Init(row.dmo, row.category), S_OK);
  }
}

// Only the two private decoders and the system renderer carry merit: they are
// the only classes intelligent connect and Render may bring in.
TEST_F(DShowTest, OnlyThePrivateDecodersAndTheSystemRendererCarryMerit) {
  std::vector<CLSID> withMerit;
  for (const qmcom::BuiltinClass& c : qmcom::BuiltinClasses())
    if (c.merit > MERIT_DO_NOT_USE && !c.inputs.empty()) withMerit.push_back(c.clsid);
  std::vector<CLSID> expected = {qmdshow::ff::CLSID_FfmpegAudioDecoder, qmdshow::ff::CLSID_FfmpegVideoDecoder,
                                 CLSID_DSoundRender};
  auto text = [](const std::vector<CLSID>& v) {
    std::string s;
    for (const CLSID& c : v) s += GuidText(c) + " ";
    return s;
  };
  std::vector<CLSID> sortedGot = withMerit, sortedWant = expected;
  auto less = [](const CLSID& a, const CLSID& b) { return GuidText(a) < GuidText(b); };
  std::sort(sortedGot.begin(), sortedGot.end(), less);
  std::sort(sortedWant.begin(), sortedWant.end(), less);
  EXPECT_EQ(text(sortedGot), text(sortedWant));

  // What the mapper offers per stream type.
  auto candidates = [](const GUID& major, const GUID& subtype) {
    CMediaType mt(&major);
    mt.SetSubtype(&subtype);
    std::vector<CLSID> out;
    for (const qmdshow::graph::MapperCandidate& c : qmdshow::graph::MapperCandidates({mt})) out.push_back(c.clsid);
    return out;
  };
  std::vector<CLSID> ac3 = candidates(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3);
  EXPECT_EQ(std::count(ac3.begin(), ac3.end(), qmdshow::ff::CLSID_Ac3Filter), 0);
  std::vector<CLSID> video = candidates(MEDIATYPE_Video, MakeGuid("{44495658-0000-0010-8000-00AA00389B71}"));
  EXPECT_EQ(text(video), text({qmdshow::ff::CLSID_FfmpegVideoDecoder}));
}

// Filters in the graph, by CLSID.
std::vector<CLSID> GraphClasses(IGraphBuilder* graph) {
  std::vector<CLSID> classes;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.out()))) return classes;
  ComPtr<IBaseFilter> f;
  ULONG fetched = 0;
  while (filters->Next(1, f.out(), &fetched) == S_OK) {
    CLSID c{};
    f->GetClassID(&c);
    classes.push_back(c);
  }
  return classes;
}

// The transport-stream graph connects AC-3 to Elecard first and falls back to
// AC3 Filter when that fails: intelligent connect must not save the first
// attempt through a mapper decoder, and must leave nothing behind.
TEST_F(DShowTest, ElecardRefusalOfAc3IsNotRescuedByTheMapper) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("ts_ac3.ts", CLSID_ElecardMpegDemux), S_OK);
  ComPtr<IPin> ac3;
  std::vector<PinView> pins = bench.Pins();
  for (size_t i = 0; i < pins.size(); ++i)
    if (pins[i].type.majortype == MEDIATYPE_Audio) {
      ASSERT_EQ(pins[i].type.subtype, MEDIASUBTYPE_DOLBY_AC3);
      ac3 = bench.outputs[i];
    }
  ASSERT_TRUE(ac3);
  std::vector<CLSID> before = GraphClasses(bench.graph.get());

  ComPtr<IBaseFilter> elecard;
  ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_ElecardAudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             elecard.outVoid()),
            S_OK);
  ASSERT_EQ(bench.graph->AddFilter(elecard.get(), L"Audio Decoder"), S_OK);
  ComPtr<IPin> in = SplitterBench::FindPin(elecard.get(), PINDIR_INPUT);
  EXPECT_TRUE(FAILED(bench.graph->Connect(ac3.get(), in.get())));
  std::vector<CLSID> after = GraphClasses(bench.graph.get());
  EXPECT_EQ(after.size(), before.size() + 1) << "only the decoder was added";
  ComPtr<IPin> peer;
  EXPECT_EQ(ac3->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);

  // The fall-back connects.
  ASSERT_EQ(bench.graph->RemoveFilter(elecard.get()), S_OK);
  ComPtr<IBaseFilter> ac3Filter;
  ASSERT_EQ(CoCreateInstance(qmdshow::ff::CLSID_Ac3Filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             ac3Filter.outVoid()),
            S_OK);
  ASSERT_EQ(bench.graph->AddFilter(ac3Filter.get(), L"Audio Decoder"), S_OK);
  in = SplitterBench::FindPin(ac3Filter.get(), PINDIR_INPUT);
  EXPECT_EQ(bench.graph->Connect(ac3.get(), in.get()), S_OK);
  EXPECT_EQ(ac3->ConnectedTo(peer.out()), S_OK);
  EXPECT_EQ(peer.get(), in.get()) << "directly, nothing in between";
}

// The AVI builder offers MPEG-4 video to the DV decoder first, directly and
// through intelligent connect; both must fail without a mapper decoder in
// between, so that the builder goes on to the Avi Decompressor.
TEST_F(DShowTest, DvDecoderRefusalIsNotRescuedByTheMapper) {
  SplitterBench bench;
  ASSERT_EQ(bench.Open("xvid_mp2.avi", CLSID_AviSpliter), S_OK);
  ComPtr<IPin> video = bench.outputs.at(0);
  ASSERT_EQ(bench.Pins()[0].type.majortype, MEDIATYPE_Video);
  std::vector<CLSID> before = GraphClasses(bench.graph.get());
  const CLSID dv = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
  const CLSID aviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
  ComPtr<IBaseFilter> decoder;
  ASSERT_EQ(CoCreateInstance(dv, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()), S_OK);
  ASSERT_EQ(bench.graph->AddFilter(decoder.get(), L"DV Video Decoder"), S_OK);
  ComPtr<IPin> in = SplitterBench::FindPin(decoder.get(), PINDIR_INPUT);
  EXPECT_TRUE(FAILED(video->Connect(in.get(), nullptr)));
  EXPECT_TRUE(FAILED(bench.graph->Connect(video.get(), in.get())));
  EXPECT_EQ(GraphClasses(bench.graph.get()).size(), before.size() + 1) << "no mapper decoder left behind";
  ASSERT_EQ(bench.graph->RemoveFilter(decoder.get()), S_OK);

  ASSERT_EQ(CoCreateInstance(aviDecompressor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid()),
            S_OK);
  ASSERT_EQ(bench.graph->AddFilter(decoder.get(), L"Avi Decompressor"), S_OK);
  in = SplitterBench::FindPin(decoder.get(), PINDIR_INPUT);
  EXPECT_EQ(bench.graph->Connect(video.get(), in.get()), S_OK);
  ComPtr<IPin> peer;
  EXPECT_EQ(video->ConnectedTo(peer.out()), S_OK);
  EXPECT_EQ(peer.get(), in.get());
}

}  // namespace
}  // namespace qmdshow_test
