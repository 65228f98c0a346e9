// The manager's interfaces that the graph wrapper queries: all eight answer;
// basic video reads the video renderer's connection, basic audio goes to the
// first filter that has it, the video window is not implemented.
#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

// Checks what the manager's interfaces answer, first with an empty graph and then with filters
// that can serve the call. The video test connects an audio pair ahead of the bench and empties
// the graph after every row, so that the video renderer found belongs to that row. The audio test
// adds pinless StateFilters, two of which offer IBasicAudio, and reads the second one directly to
// see that it was passed over.
class GraphInterfacesTest : public GraphTest {};

// Builds a YUY2 type with a VIDEOINFOHEADER2 block. At two bytes a pixel, 352 x 288 gives a sample
// size of 352 * 288 * 2 = 202752.
CMediaType Video2Type(int width, int height, REFERENCE_TIME avgTimePerFrame) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  mt.SetFormatType(&FORMAT_VideoInfo2);
  auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  vih2->AvgTimePerFrame = avgTimePerFrame;
  vih2->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih2->bmiHeader.biWidth = width;
  // A negative height marks the rows as top-down; the test expects the manager to report it as a
  // positive 288.
  vih2->bmiHeader.biHeight = -height;
  vih2->bmiHeader.biBitCount = 16;
  vih2->bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
  vih2->bmiHeader.biSizeImage = static_cast<uint32_t>(width * height * 2);
  mt.SetSampleSize(vih2->bmiHeader.biSizeImage);
  return mt;
}

TEST_F(GraphInterfacesTest, AllEightInterfacesOfTheGraphWrapperAnswerAndIMediaPositionDoesNot) {
  const IID iids[] = {IID_IMediaControl, IID_IMediaEventEx, IID_IBasicVideo, IID_IBasicAudio,
                      IID_IVideoWindow,  IID_IMediaSeeking, IID_IMediaFilter, IID_IFilterGraph};
  for (const IID& iid : iids) {
    Ptr<IUnknown> p;
    EXPECT_EQ(graph_->QueryInterface(iid, p.outVoid()), S_OK);
    Ptr<IUnknown> a, b;
    // COM demands the same IUnknown pointer from whichever interface is asked, so the pointers
    // themselves are compared.
    p->QueryInterface(IID_IUnknown, a.outVoid());
    graph_->QueryInterface(IID_IUnknown, b.outVoid());
    EXPECT_EQ(a.get(), b.get()) << "one identity";
  }
  for (const IID& iid : {IID_IGraphBuilder, IID_IMediaEvent, IID_IMediaEventSink, IID_IPersist}) {
    Ptr<IUnknown> p;
    EXPECT_EQ(graph_->QueryInterface(iid, p.outVoid()), S_OK);
  }
  Ptr<IUnknown> position;
  EXPECT_EQ(graph_->QueryInterface(IID_IMediaPosition, position.outVoid()), E_NOINTERFACE);
  auto persist = graph_.As<IPersist>(IID_IPersist);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FilterGraph);
}

TEST_F(GraphInterfacesTest, BasicVideoAnswersFromTheFirstConnectedVideoRenderer) {
  auto video = graph_.As<IBasicVideo>(IID_IBasicVideo);
  REFTIME perFrame = 0;
  LONG width = 0, height = 0;
  EXPECT_EQ(video->get_AvgTimePerFrame(&perFrame), E_NOTIMPL) << "no renderer";
  EXPECT_EQ(video->get_SourceWidth(&width), E_NOTIMPL);

  struct Row {
    const char* name;
    CMediaType type;
    double perFrame;
    LONG width, height;
  };
  // The frame time counts 100-ns units and the answer is in seconds: 400000 / 10000000 = 0.04.
  const Row rows[] = {{"VIDEOINFOHEADER", VideoType(720, 576, 400000), 0.04, 720, 576},
                      {"VIDEOINFOHEADER2, top-down", Video2Type(352, 288, 333667), 0.0333667, 352, 288}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An audio renderer first: it is not asked.
    Ptr<ScriptedSource> sound(ScriptedSource::Create({AudioType()}));
    Ptr<RecordingRenderer> speaker(RecordingRenderer::Create());
    ASSERT_EQ(graph_->AddFilter(sound->Filter(), L"Sound"), S_OK);
    ASSERT_EQ(graph_->AddFilter(speaker->Filter(), L"Speaker"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(sound->Pin(), speaker->Pin(), nullptr), S_OK);
    EXPECT_EQ(video->get_AvgTimePerFrame(&perFrame), E_NOTIMPL) << "only an audio renderer";
    BuildChain(Samples(1), row.type);
    EXPECT_EQ(video->get_AvgTimePerFrame(&perFrame), S_OK);
    EXPECT_DOUBLE_EQ(perFrame, row.perFrame);
    EXPECT_EQ(video->get_SourceWidth(&width), S_OK);
    EXPECT_EQ(video->get_SourceHeight(&height), S_OK);
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(height, row.height);
    // Cleared so that the values left by the two calls above cannot pass for an answer of
    // GetVideoSize.
    width = height = 0;
    EXPECT_EQ(video->GetVideoSize(&width, &height), S_OK);
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(height, row.height);
    LONG size = 0;
    EXPECT_EQ(video->GetCurrentImage(&size, nullptr), E_NOTIMPL);
    // Without this the next row would meet this row's renderer first, with the old size and frame
    // time.
    for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter(), sound->Filter(),
                           speaker->Filter()})
      ASSERT_EQ(graph_->RemoveFilter(f), S_OK);
    // RemoveFilter gave up the manager's references; this gives up the bench's before BuildChain
    // overwrites its pointers.
    ReleaseChain();
  }
}

TEST_F(GraphInterfacesTest, BasicAudioGoesToTheFirstFilterThatHasItAndTheVideoWindowIsNotImplemented) {
  auto audio = graph_.As<IBasicAudio>(IID_IBasicAudio);
  LONG volume = 1;
  EXPECT_EQ(audio->put_Volume(-100), E_NOTIMPL) << "no filter controls the sound";
  EXPECT_EQ(audio->get_Volume(&volume), E_NOTIMPL);
  Ptr<StateFilter> silent(StateFilter::Create(L"Silent")), first(StateFilter::Create(L"First")),
      second(StateFilter::Create(L"Second"));
  first->OfferBasicAudio(true);
  second->OfferBasicAudio(true);
  // Silent goes in first without offering IBasicAudio, so the manager has to pass over it to reach
  // First. The filters get no name, and a success code other than S_OK will do.
  for (StateFilter* f : {silent.get(), first.get(), second.get()}) ASSERT_TRUE(SUCCEEDED(graph_->AddFilter(f->Filter(), nullptr)));
  EXPECT_EQ(audio->put_Volume(-2500), S_OK);
  EXPECT_EQ(audio->put_Balance(300), S_OK);
  LONG balance = 0;
  EXPECT_EQ(audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(audio->get_Balance(&balance), S_OK);
  EXPECT_EQ(volume, -2500);
  EXPECT_EQ(balance, 300);
  // A StateFilter starts at volume 0, so reading 0 means that put_Volume(-2500) did not reach the
  // second filter.
  LONG secondVolume = 0;
  second->get_Volume(&secondVolume);
  EXPECT_EQ(secondVolume, 0) << "only the first one is told";

  auto window = graph_.As<IVideoWindow>(IID_IVideoWindow);
  LONG value = 0;
  // The interface itself is given out; it is the calls on it that are refused.
  EXPECT_EQ(window->put_Visible(0), E_NOTIMPL);
  EXPECT_EQ(window->put_Owner(0), E_NOTIMPL);
  EXPECT_EQ(window->put_MessageDrain(0), E_NOTIMPL);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 720, 576), E_NOTIMPL);
  EXPECT_EQ(window->put_WindowStyle(0x46000000), E_NOTIMPL);
  EXPECT_EQ(window->get_FullScreenMode(&value), E_NOTIMPL);
  EXPECT_EQ(window->get_Visible(&value), E_NOTIMPL);
}

}  // namespace
}  // namespace qmdshow_test
