// Graph manager clock: the default choice, the application's clock (none
// included), and the clock owner leaving the graph.
#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

class GraphClockTest : public GraphTest {
 protected:
  static Ptr<IReferenceClock> ClockOf(IBaseFilter* f) {
    Ptr<IReferenceClock> clock;
    f->GetSyncSource(clock.out());
    return clock;
  }
  Ptr<IReferenceClock> GraphClock() {
    Ptr<IReferenceClock> clock;
    mediaFilter_->GetSyncSource(clock.out());
    return clock;
  }
};

TEST_F(GraphClockTest, TheFirstRendererOfferingAClockIsChosenOverANewSystemClock) {
  BuildChain(Samples(3));
  // Two clock renderers, unconnected; the first added wins.
  Ptr<ClockRenderer> first(ClockRenderer::Create(L"Clock renderer 1"));
  Ptr<ClockRenderer> second(ClockRenderer::Create(L"Clock renderer 2"));
  ASSERT_EQ(graph_->AddFilter(first->Filter(), L"Clock renderer 1"), S_OK);
  ASSERT_EQ(graph_->AddFilter(second->Filter(), L"Clock renderer 2"), S_OK);
  EXPECT_FALSE(GraphClock()) << "no clock before the first start";
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_EQ(GraphClock().get(), first->Clock());
  for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter(), first->Filter(),
                         second->Filter()})
    EXPECT_EQ(ClockOf(f).get(), first->Clock());
  ASSERT_EQ(control_->Stop(), S_OK);
  ReleaseChain();
  ReleaseGraph();  // the filters give the clock back (its references are the first renderer's)
}

TEST_F(GraphClockTest, WithoutAClockOfferedTheGraphMakesASystemClock) {
  BuildChain(Samples(3));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  Ptr<IReferenceClock> clock = GraphClock();
  ASSERT_TRUE(clock);
  auto persist = clock.As<IPersist>(IID_IPersist);
  ASSERT_TRUE(persist);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SystemClock);
  EXPECT_EQ(ClockOf(r1_->Filter()).get(), clock.get());
  // The same class is offered by CLSID.
  Ptr<IReferenceClock> made;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, made.outVoid()),
            S_OK);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_TRUE(SUCCEEDED(made->GetTime(&a)));
  EXPECT_TRUE(SUCCEEDED(made->GetTime(&b)));
  EXPECT_GE(b, a);
}

TEST_F(GraphClockTest, TheApplicationsNoClockIsHonouredAndTheClockChangesOnlyWhenStopped) {
  BuildChain(Samples(3, 10000000));  // stamped a second apart: only a clockless graph draws them at once
  ASSERT_EQ(mediaFilter_->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_FALSE(GraphClock());
  for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter()})
    EXPECT_FALSE(ClockOf(f));
  EXPECT_TRUE(r1_->WaitFor(Ev::Render, 3, 2000)) << "without a clock the renderers draw at once";
  Ptr<ManualClock> manual(ManualClock::Create());
  EXPECT_EQ(mediaFilter_->SetSyncSource(manual->Clock()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph_->SetDefaultSyncSource(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control_->Stop(), S_OK);
  // Still without a clock at the next start.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_FALSE(GraphClock());
  ASSERT_EQ(control_->Stop(), S_OK);
  // The default choice comes back on request.
  ASSERT_EQ(graph_->SetDefaultSyncSource(), S_OK);
  EXPECT_TRUE(GraphClock());
  EXPECT_EQ(ClockOf(r2_->Filter()).get(), GraphClock().get());
  ASSERT_EQ(mediaFilter_->SetSyncSource(manual->Clock()), S_OK);
  EXPECT_EQ(ClockOf(source_->Filter()).get(), manual->Clock());
}

TEST_F(GraphClockTest, RemovingTheClockOwnerClearsTheClockEverywhereAndTheOwnerIsDestroyedWhenReleased) {
  std::atomic<int> destroyed{0};
  BuildChain(Samples(3));
  ClockRenderer* owner = ClockRenderer::Create(L"Clock renderer", &destroyed);
  ASSERT_EQ(graph_->AddFilter(owner->Filter(), L"Clock renderer"), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_EQ(GraphClock().get(), owner->Clock());
  // The owner refers to its own clock now.
  EXPECT_EQ(ClockOf(owner->Filter()).get(), owner->Clock());
  ASSERT_EQ(control_->Stop(), S_OK);

  ASSERT_EQ(graph_->RemoveFilter(owner->Filter()), S_OK);
  EXPECT_FALSE(GraphClock());
  for (IBaseFilter* f : {source_->Filter(), transform_->Filter(), r1_->Filter(), r2_->Filter(), owner->Filter()})
    EXPECT_FALSE(ClockOf(f));
  owner->Filter()->Release();
  EXPECT_EQ(destroyed.load(), 1) << "the renderer's reference to its own clock was not given back";

  // The next start chooses again.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_TRUE(GraphClock());
  EXPECT_EQ(ClockOf(r1_->Filter()).get(), GraphClock().get());
}

}  // namespace
}  // namespace qmdshow_test
