// libJqQm1k1.so: registration with qm_regsvr, creation by CLSID, its
// interfaces, its exports and imports, sound through the plug-in to the
// stand-in it bound to, and sync mode 4096 on a clock of another module.
#include <dlfcn.h>

#include "tests/filters/audio/AudioTestUtil.h"
#include "tests/filters/common/PluginTestUtil.h"

namespace qmfilters_test {
namespace {

using qmdshow_test::ManualClock;

const std::string kClsid = "{2686972A-DC7E-4B35-8A8B-BE89CA0239DC}";
// In 100-ns units, so one second. Being non-zero, it keeps clock time apart from sample time: the
// sample stamped 400,000 is due at 10,400,000.
constexpr REFERENCE_TIME kStart = 10000000;

LPFNCANUNLOADNOW PluginCanUnloadNow() { return LoadedEntryPoint<LPFNCANUNLOADNOW>(QM_AUDIO_PLUGIN, "DllCanUnloadNow"); }

// Gives back-to-back samples of 40 ms, which is 1,920 pairs at 48 kHz. Sample 2, for example, runs
// from 800,000 to 1,200,000 and its numbering starts at pair 3,840.
std::vector<ScriptItem> FrameSamples(int count) {
  std::vector<ScriptItem> script;
  for (int j = 0; j < count; ++j)
    script.push_back(PcmAt(j * 400000, (j + 1) * 400000, Numbered(1920 * j, 1920)));
  return script;
}

// The plug-in's filter wired to the scripted source in a stub graph.
struct PluginWiring {
  // The filter is held as a raw pointer without a reference, so the caller must keep it alive
  // longer than the wiring. The pin lookup uses EXPECT because a constructor cannot return early
  // through ASSERT; the destructor therefore tests the pin for null.
  explicit PluginWiring(IBaseFilter* filter)
      : filter(filter), graph(StubGraph::Create()), source(ScriptedSource::Create({PcmType(48000)}, {2, 65536, 1, 0})) {
    source->Filter()->JoinFilterGraph(graph.get(), L"Source");
    filter->JoinFilterGraph(graph.get(), L"Card audio renderer");
    EXPECT_EQ(filter->FindPin(L"In", pin.out()), S_OK);
  }
  // Both filters stop before their pins are disconnected, and leave the graph while it still
  // exists. The members are released only after this body, the pin first.
  ~PluginWiring() {
    filter->Stop();
    source->Filter()->Stop();
    if (pin) pin->Disconnect();
    source->Pin()->Disconnect();
    filter->SetSyncSource(nullptr);
    source->Filter()->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    source->Filter()->JoinFilterGraph(nullptr, nullptr);
  }
  // Both filters share one clock, so the same start time means the same stream time to each. Call
  // it before Start.
  void UseClock(IReferenceClock* clock) {
    filter->SetSyncSource(clock);
    source->Filter()->SetSyncSource(clock);
  }
  void Start(std::vector<ScriptItem> script, REFERENCE_TIME tStart) {
    source->SetScript(std::move(script));
    ASSERT_EQ(source->Pin()->Connect(pin.get(), nullptr), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    // Pausing the source sets the first sample going; the GetState below waits up to five seconds
    // for the renderer to hold it.
    ASSERT_EQ(source->Filter()->Pause(), S_OK);
    FILTER_STATE state;
    ASSERT_EQ(filter->GetState(5000, &state), S_OK) << "the pre-roll sample arrived";
    ASSERT_EQ(filter->Run(tStart), S_OK);
    ASSERT_EQ(source->Filter()->Run(tStart), S_OK);
  }
  IBaseFilter* filter;
  Ptr<StubGraph> graph;
  Ptr<ScriptedSource> source;
  Ptr<IPin> pin;
};

class AudioRendererPluginTest : public AudioRendererTest {
 protected:
  void SetUp() override {
    AudioRendererTest::SetUp();
    registration_.Register(QM_REGSVR, QM_AUDIO_PLUGIN);
  }
  void TearDown() override {
    registration_.Unregister();
    AudioRendererTest::TearDown();
  }
  PluginRegistration registration_;
};

TEST_F(AudioRendererPluginTest, RegistersOneFilterEntryWithMeritDoNotUseAndNoPins) {
  ExpectOneRendererEntry(registration_.Read(), kClsid, "VOZA4400DAD AudioRenderer", QM_AUDIO_PLUGIN);
}

TEST_F(AudioRendererPluginTest, ExportsItsFourEntryPointsAndImportsTheSixAudioCalls) {
  ExpectOnlyServerExports(QM_AUDIO_PLUGIN);
  // Whole sets are compared, so an extra import fails the test just as a missing one does.
  EXPECT_EQ(CardImports(QM_AUDIO_PLUGIN), (std::set<std::string>{
                      "Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer",
                      "Norvane_Qm4400ruzplay_Render1GetAudioFrameBuffer",
                      "Norvane_Qm4400ruzplay_RenderAsiCaptureGetAudioFrameBuffer",
                      "Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame",
                      "Norvane_Qm4400ruzplay_Render1RenderOneAudioFrame",
                      "Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneAudioFrame",
                  }));
}

TEST_F(AudioRendererPluginTest, CreatedByClsidItOffersItsInterfaceNoClockAndRendersThroughTheCardLibrary) {
  Ptr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_CardAudioRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.outVoid()),
            S_OK);
  CLSID id{};
  filter->GetClassID(&id);
  EXPECT_EQ(id, CLSID_CardAudioRenderer);
  Ptr<ICardAudioRendererConfig> config = filter.As<ICardAudioRendererConfig>(IID_ICardAudioRendererConfig);
  ASSERT_TRUE(config);
  EXPECT_FALSE(filter.As<IReferenceClock>(IID_IReferenceClock)) << "the audio filter has no clock";
  {
    // The inner block ends the wiring, and with it the reference to the filter's pin, before the
    // unload checks below.
    PluginWiring wiring(filter.get());
    // Set before streaming starts, so that even the first frame carries target 1 and level 77.
    config->SetRenderTarget(1);
    config->SetLevel(77);
    wiring.Start(FrameSamples(3), 0);
    ASSERT_TRUE(wiring.graph->WaitFor(EC_COMPLETE, 1, 60000));
    auto frames = standin::Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t j = 0; j < frames.size(); ++j) {
      EXPECT_EQ(frames[j].target, 1);
      EXPECT_EQ(frames[j].frame.rtTimeStamp, static_cast<REFERENCE_TIME>(j) * 400000);
      EXPECT_EQ(frames[j].frame.nAudioLevel, 77);
    }
  }
  // This interface also keeps the filter alive, so it has to go before the last reference is
  // tested.
  config.Reset();
  LPFNCANUNLOADNOW canUnload = PluginCanUnloadNow();
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  filter.Reset();
  EXPECT_EQ(canUnload(), S_OK) << "no object of the plug-in is left";
}

TEST_F(AudioRendererPluginTest, SyncMode4096SchedulesEachSampleOnAClockOfAnotherModule) {
  // Declared outside the block so that the clock outlives the filter and its advise counts can be
  // read after the release.
  Ptr<ManualClock> clock(ManualClock::Create(kStart));
  {
    Ptr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_CardAudioRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.outVoid()),
              S_OK);
    Ptr<ICardAudioRendererConfig> config = filter.As<ICardAudioRendererConfig>(IID_ICardAudioRendererConfig);
    ASSERT_TRUE(config);
    config->SetSyncMode(4096);
    PluginWiring wiring(filter.get());
    wiring.UseClock(clock->Clock());
    wiring.Start(FrameSamples(4), kStart);
    // The pre-rolled sample is due at once; each later one at its time.
    ASSERT_TRUE(standin::WaitFrames(1));
    for (int i = 1; i < 4; ++i) {
      const REFERENCE_TIME due = kStart + i * 400000;
      // One unit before the due time the count must still be i. For i = 1 the clock stands at
      // 10,399,999 with one frame rendered; at 10,400,000 the second follows.
      clock->SetTime(due - 1);
      ASSERT_TRUE(qmdshow_test::WaitForAdvisePass(clock->Clock(), due - 1));
      EXPECT_EQ(standin::FrameCount(), static_cast<size_t>(i)) << "sample " << i << " rendered early";
      clock->SetTime(due);
      ASSERT_TRUE(standin::WaitFrames(static_cast<size_t>(i + 1))) << "sample " << i << " rendered at its time";
    }
    // The four samples end at 4 x 400,000 after the start. The clock moves only when the test sets
    // it, so it is brought to the stream's end before waiting for completion.
    clock->SetTime(kStart + 1600000);
    ASSERT_TRUE(wiring.graph->WaitFor(EC_COMPLETE, 1, 60000));
    auto frames = standin::Frames();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t j = 0; j < frames.size(); ++j)
      EXPECT_EQ(frames[j].frame.rtTimeStamp, static_cast<REFERENCE_TIME>(j) * 400000);
  }
  EXPECT_EQ(clock->HandleAdvises(), 0) << "no handle of the plug-in reached this module's clock";
  EXPECT_GE(clock->SignalAdvises(), 4);
}

}  // namespace
}  // namespace qmfilters_test
