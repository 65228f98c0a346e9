// libJqQm1k2.so: registration with qm_regsvr, creation by CLSID, its
// interfaces, its exports and imports, and a picture through the plug-in to
// the stand-in it bound to.
#include <dlfcn.h>

#include "tests/filters/common/PluginTestUtil.h"
#include "tests/filters/video/VideoTestUtil.h"

namespace qmfilters_test {
namespace {

const std::string kClsid = "{175BADD4-7C86-43C7-98B1-6F1EA03BCD14}";

// Looks the export up in the plug-in as it is loaded, which is why the test calls this while
// objects of the plug-in still live; the caller checks the result against null before using it.
LPFNCANUNLOADNOW PluginCanUnloadNow() { return LoadedEntryPoint<LPFNCANUNLOADNOW>(QM_VIDEO_PLUGIN, "DllCanUnloadNow"); }

class VideoPluginTest : public VideoRendererTest {
 protected:
  void SetUp() override {
    VideoRendererTest::SetUp();
    // The entry has to exist before a test calls CoCreateInstance, which finds the module through
    // it. TearDown removes it again before the base fixture goes.
    registration_.Register(QM_REGSVR, QM_VIDEO_PLUGIN);
  }
  void TearDown() override {
    registration_.Unregister();
    VideoRendererTest::TearDown();
  }
  PluginRegistration registration_;
};

TEST_F(VideoPluginTest, RegistersOneFilterEntryWithMeritDoNotUseAndNoPins) {
  ExpectOneRendererEntry(registration_.Read(), kClsid, "VOZA4400DAD VideoRenderer", QM_VIDEO_PLUGIN);
}

TEST_F(VideoPluginTest, ExportsItsFourEntryPointsAndImportsTheSevenCardCalls) {
  ExpectOnlyServerExports(QM_VIDEO_PLUGIN);
  // The two sets are compared for equality, so an added import fails the test just as a missing
  // one does.
  EXPECT_EQ(CardImports(QM_VIDEO_PLUGIN), (std::set<std::string>{
                      "Norvane_Qm4400ruzplay_GetDirectShowTimer",
                      "Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer",
                      "Norvane_Qm4400ruzplay_Render1GetVideoFrameBuffer",
                      "Norvane_Qm4400ruzplay_RenderAsiCaptureGetVideoFrameBuffer",
                      "Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame",
                      "Norvane_Qm4400ruzplay_Render1RenderOneVideoFrame",
                      "Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneVideoFrame",
                  }));
}

TEST_F(VideoPluginTest, CreatedByClsidItOffersItsInterfacesAndRendersThroughTheCardLibrary) {
  Ptr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_CardVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.outVoid()),
            S_OK);
  CLSID id{};
  filter->GetClassID(&id);
  EXPECT_EQ(id, CLSID_CardVideoRenderer);
  Ptr<ICardVideoRendererConfig> config = filter.As<ICardVideoRendererConfig>(IID_ICardVideoRendererConfig);
  ASSERT_TRUE(config);
  Ptr<IReferenceClock> clock = filter.As<IReferenceClock>(IID_IReferenceClock);
  ASSERT_TRUE(clock);
  // COM requires a query for IUnknown to give the same pointer from each interface of one object,
  // so equal pointers show that clock and filter are one object with one identity.
  Ptr<IUnknown> a = clock.As<IUnknown>(IID_IUnknown), b = filter.As<IUnknown>(IID_IUnknown);
  EXPECT_EQ(a.get(), b.get()) << "the clock is part of the filter";
  EXPECT_TRUE(clock.As<IQmClockAdvise>(IID_IQmClockAdvise)) << "advised across modules through signals";

  // The card clock of the plug-in reads the timer of the library it bound to.
  standin::SetTimer(100);
  filter->SetSyncSource(clock.get());
  REFERENCE_TIME t0 = 0, t1 = 0;
  clock->GetTime(&t0);
  standin::SetTimer(4100);
  clock->GetTime(&t1);
  // The timer moved 4,100 - 100 = 4,000 ticks of 10 µs and the clock counts units of 100 ns, so
  // the difference is 4,000 x 100 = 400,000.
  EXPECT_EQ(t1 - t0, 400000);
  filter->SetSyncSource(nullptr);

  // A picture through the plug-in reaches the stand-in.
  Ptr<StubGraph> graph(StubGraph::Create());
  Ptr<ScriptedSource> source(ScriptedSource::Create({Yuy2Type(352, 288, k25)}, {2, 352 * 288 * 2, 1, 0}));
  source->SetScript({PictureAt(0, 0, k25, 352, 288), PictureAt(1, k25, k25, 352, 288)});
  source->Filter()->JoinFilterGraph(graph.get(), L"Source");
  filter->JoinFilterGraph(graph.get(), L"Card video renderer");
  // A filter left alone draws to target 0, so target 1 in the recorded frame shows that the
  // setting arrived.
  config->SetRenderTarget(1);
  Ptr<IPin> pin;
  ASSERT_EQ(filter->FindPin(L"In", pin.out()), S_OK);
  ASSERT_EQ(source->Pin()->Connect(pin.get(), nullptr), S_OK);
  // The renderer is paused before the source, so that it is ready when the first sample is
  // delivered.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(source->Filter()->Pause(), S_OK);
  FILTER_STATE state;
  ASSERT_EQ(filter->GetState(5000, &state), S_OK) << "the pre-roll sample arrived";
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(source->Filter()->Run(0), S_OK);
  ASSERT_TRUE(graph->WaitFor(EC_COMPLETE, 1, 60000));
  auto frames = standin::Frames();
  // Sample 0 is drawn twice, as the pre-roll frame and as the first streamed frame, stamped
  // 400,000. Sample 1 is therefore frame 2, stamped 2 x 400,000 = 800,000.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].target, 1);
  EXPECT_EQ(frames[2].picture, Picture(1, 352, 288));
  EXPECT_EQ(frames[2].frame.rtTimeStamp, 2 * k25);

  filter->Stop();
  source->Filter()->Stop();
  pin->Disconnect();
  source->Pin()->Disconnect();
  filter->JoinFilterGraph(nullptr, nullptr);
  source->Filter()->JoinFilterGraph(nullptr, nullptr);
  pin.Reset();
  a.Reset();
  b.Reset();
  config.Reset();
  LPFNCANUNLOADNOW canUnload = PluginCanUnloadNow();
  ASSERT_NE(canUnload, nullptr);
  // Every interface pointer holds a reference, so the others are released first. The clock's
  // reference counts for the whole filter, and the plug-in may unload once that last one is gone.
  filter.Reset();
  EXPECT_EQ(canUnload(), S_FALSE) << "the clock still holds the filter";
  clock.Reset();
  EXPECT_EQ(canUnload(), S_OK) << "no object of the plug-in is left";
}

}  // namespace
}  // namespace qmfilters_test
