// The 23 methods of ICardVideoRendererConfig, called by their slots in the
// interface's order after a 352 x 288 connection.
#include <functional>

#include "tests/filters/video/VideoTestUtil.h"

namespace qmfilters_test {
namespace {

// Calls method `slot` of the interface as a caller that knows only the slot does.
template <class... A>
HRESULT CallSlot(ICardVideoRendererConfig* config, int slot, A... args) {
  using Method = HRESULT (*)(ICardVideoRendererConfig*, A...);
  // The first word of the object is its vtable pointer; slots 0 to 2 belong to IUnknown, so the
  // interface's own methods start at slot 3. The object itself goes in as the first argument, as
  // COM methods expect. A... is deduced from the call, so each argument must have the parameter's
  // exact type: a bare 99 would build a signature taking int where the method takes a 64-bit
  // REFERENCE_TIME.
  void** vtable = *reinterpret_cast<void***>(config);
  return reinterpret_cast<Method>(vtable[slot])(config, args...);
}

bool Equal(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

using ConfigTest = VideoRendererTest;

// The rows share one connected filter and run in table order, so a row that checks a value before
// its first call relies on the earlier rows having left that value alone.
TEST_F(ConfigTest, TheTwentyThreeMethodsInTheirOrder) {
  CardBench bench({Yuy2Type(352, 288, k25)});
  ASSERT_EQ(bench.Connect(), S_OK);
  ICardVideoRendererConfig* c = bench.config;
  CardVideoRendererPeek& p = bench.peek;

  // The checks capture c and p by reference and so must run while the bench is alive; name serves
  // only the failure trace.
  struct Row {
    int slot;
    const char* name;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {3, "SetCardIndex", [&] {
         // One call must reach two places, the renderer's own index and the one its clock holds,
         // so both are read back.
         EXPECT_EQ(CallSlot(c, 3, 7), S_OK);
         EXPECT_EQ(p.CardIndex(), 7);
         EXPECT_EQ(p.ClockCardIndex(), 7);
       }},
      {4, "SetOutputMode", [&] {
         EXPECT_EQ(p.OutputMode(), 4096);
         EXPECT_EQ(CallSlot(c, 4, 0), S_OK);
         EXPECT_EQ(p.OutputMode(), 0);
         EXPECT_EQ(p.ClockOutputMode(), 0);
       }},
      {5, "SetRenderTarget", [&] {
         EXPECT_EQ(CallSlot(c, 5, 2), S_OK);
         EXPECT_EQ(p.RenderTarget(), 2);
       }},
      {6, "SetFieldOrder", [&] {
         EXPECT_EQ(p.FieldOrder(), 1);
         EXPECT_EQ(CallSlot(c, 6, 0), S_OK);
         EXPECT_EQ(p.FieldOrder(), 0);
       }},
      {7, "SetSourceRect", [&] {
         EXPECT_EQ(CallSlot(c, 7, RECT{0, 0, 0, 0}), S_OK);
         EXPECT_TRUE(Equal(p.SourceRect(), RECT{0, 0, 352, 288})) << "four zeros: the whole picture";
         EXPECT_EQ(CallSlot(c, 7, RECT{8, 8, 100, 200}), S_OK);
         EXPECT_TRUE(Equal(p.SourceRect(), RECT{8, 8, 100, 200}));
         // The first three rectangles pass one edge of the 352 x 288 picture by a single pixel;
         // the fourth has no width and starts beyond the right edge. S_FALSE is a success code, so
         // a caller using SUCCEEDED would not notice the refusal.
         for (RECT wrong : {RECT{0, 0, 353, 288}, RECT{0, 0, 352, 289}, RECT{-1, 0, 352, 288}, RECT{353, 0, 353, 10}})
           EXPECT_EQ(CallSlot(c, 7, wrong), S_FALSE);
         EXPECT_TRUE(Equal(p.SourceRect(), RECT{8, 8, 100, 200})) << "nothing stored";
       }},
      {8, "SetTargetRect", [&] {
         // The target is bounded by 720 x 576, not by the connected picture, and comes as four
         // separate ints where slot 7 takes one RECT.
         EXPECT_EQ(CallSlot(c, 8, 0, 0, 721, 576), S_FALSE);
         EXPECT_EQ(CallSlot(c, 8, 0, 0, 720, 577), S_FALSE);
         EXPECT_TRUE(Equal(p.TargetRect(), RECT{0, 0, 720, 576}));
         EXPECT_EQ(CallSlot(c, 8, 10, 20, 700, 560), S_OK);
         EXPECT_TRUE(Equal(p.TargetRect(), RECT{10, 20, 700, 560}));
       }},
      {9, "SetStartTime", [&] {
         EXPECT_EQ(CallSlot(c, 9, REFERENCE_TIME{123456789}), S_OK);
         EXPECT_EQ(p.StartReference(), 123456789);
       }},
      {10, "GetLastFrameTime", [&] {
         // Both outputs start at -1, so the zeros below prove that the method writes them even
         // when it returns S_FALSE.
         int streaming = -1;
         REFERENCE_TIME stamp = -1;
         EXPECT_EQ(CallSlot(c, 10, &streaming, &stamp), S_FALSE);
         EXPECT_EQ(streaming, 0);
         EXPECT_EQ(stamp, 0);
         // The cast gives the template an int*; a bare nullptr would be deduced as std::nullptr_t.
         EXPECT_EQ(CallSlot(c, 10, static_cast<int*>(nullptr), &stamp), E_POINTER);
       }},
      {11, "GetMediaType", [&] {
         CMediaType mt;
         EXPECT_EQ(CallSlot(c, 11, &mt), S_OK);
         EXPECT_TRUE(mt == Yuy2Type(352, 288, k25));
       }},
      {12, "SetSyncMode", [&] {
         EXPECT_EQ(CallSlot(c, 12, 4096), S_OK);
         EXPECT_EQ(p.SyncMode(), 4096);
       }},
      {13, "SetReservedValue1", [&] {
         // Zero is refused before and after a value is set, so a stored 5 cannot be cleared
         // through this method.
         EXPECT_EQ(CallSlot(c, 13, 0), S_FALSE);
         EXPECT_EQ(CallSlot(c, 13, 5), S_OK);
         EXPECT_EQ(CallSlot(c, 13, 0), S_FALSE);
         EXPECT_EQ(p.Reserved1(), 5);
       }},
      {14, "SetReservedValue2", [&] {
         EXPECT_EQ(CallSlot(c, 14, 0), S_FALSE);
         EXPECT_EQ(CallSlot(c, 14, 6), S_OK);
         EXPECT_EQ(p.Reserved2(), 6);
       }},
      {15, "SetTimeWindow", [&] {
         EXPECT_EQ(CallSlot(c, 15, REFERENCE_TIME{1}, REFERENCE_TIME{2}, REFERENCE_TIME{3}), S_OK);
         EXPECT_EQ(p.WindowStart(), 1);
         EXPECT_EQ(p.WindowStop(), 2);
         EXPECT_EQ(p.WindowMargin(), 3);
       }},
      {16, "SetStopTime", [&] {
         EXPECT_EQ(p.StopTime(), MAX_TIME) << "no stop time before";
         EXPECT_EQ(CallSlot(c, 16, REFERENCE_TIME{99}), S_OK);
         EXPECT_EQ(p.StopTime(), 99);
       }},
      {17, "SetReservedFlag", [&] {
         EXPECT_EQ(CallSlot(c, 17, 1), S_OK);
         EXPECT_EQ(p.ReservedFlag(), 1);
       }},
      {18, "SetAutoComplete", [&] {
         EXPECT_EQ(CallSlot(c, 18, 1), S_OK);
         EXPECT_EQ(p.AutoComplete(), 1);
       }},
      {19, "SetRenderSuspended", [&] {
         // S_FALSE comes back although the value is stored. The second call lifts the suspension
         // so that it does not last into the later rows.
         EXPECT_EQ(CallSlot(c, 19, 1), S_FALSE);
         EXPECT_EQ(p.RenderSuspended(), 1);
         EXPECT_EQ(CallSlot(c, 19, 0), S_FALSE);
       }},
      {20, "GetRendering", [&] {
         int rendering = -1;
         // The flag is set through the peek because this test delivers no frame. The result is
         // S_FALSE even though 1 is reported.
         p.SetRendering(1);
         EXPECT_EQ(CallSlot(c, 20, &rendering), S_FALSE);
         EXPECT_EQ(rendering, 1);
         p.SetRendering(0);
       }},
      {21, "SetFrameRate", [&] {
         // Drops any request already pending, so the zeros below speak for these calls alone.
         p.ClearResetRequest();
         EXPECT_EQ(CallSlot(c, 21, 30.0f), S_OK);
         EXPECT_EQ(p.FrameRate(), 25.0f);
         EXPECT_EQ(p.ResetRequest(), 0) << "30.0 changes nothing";
         EXPECT_EQ(CallSlot(c, 21, 25.0f), S_OK);
         EXPECT_EQ(p.ResetRequest(), 0) << "the rate it has";
         // The rate goes from 25.0 to 24.0, a real change, so one reset is requested. Once that is
         // cleared, the same 24.0 must not raise another.
         EXPECT_EQ(CallSlot(c, 21, 24.0f), S_OK);
         EXPECT_EQ(p.FrameRate(), 24.0f);
         EXPECT_EQ(p.ResetRequest(), 1);
         p.ClearResetRequest();
         EXPECT_EQ(CallSlot(c, 21, 24.0f), S_OK);
         EXPECT_EQ(p.ResetRequest(), 0) << "24.0 twice sets one reset";
         EXPECT_EQ(CallSlot(c, 21, 29.97f), S_OK);
         EXPECT_EQ(p.FrameRate(), 29.97f);
       }},
      {22, "SetSourceKind", [&] {
         EXPECT_EQ(CallSlot(c, 22, 11), S_OK);
         EXPECT_EQ(p.SourceKind(), 11);
       }},
      {23, "SetMosaicRectangles", [&] {
         // One record more than the limit of 100, so even the refused call with 101 points at
         // memory that exists.
         std::vector<MosaicRectangle> list(101);
         // Record i starts with i, and that first field is top: record 99 must read back 99 below.
         for (size_t i = 0; i < list.size(); ++i) list[i] = {uint32_t(i), uint32_t(i + 1), 2, 3, 4, 5};
         EXPECT_EQ(CallSlot(c, 23, static_cast<const MosaicRectangle*>(list.data()), 3u), S_OK);
         EXPECT_EQ(p.MosaicCount(), 3u);
         EXPECT_EQ(p.Mosaic()[2].bottom, 3u);
         // The fault: the list holds 100 records.
         EXPECT_EQ(CallSlot(c, 23, static_cast<const MosaicRectangle*>(list.data()), 101u), E_INVALIDARG);
         // A null list is an error only together with a count above zero; null with 0 is accepted
         // below and empties the list.
         EXPECT_EQ(CallSlot(c, 23, static_cast<const MosaicRectangle*>(nullptr), 2u), E_INVALIDARG);
         EXPECT_EQ(p.MosaicCount(), 3u) << "nothing stored";
         EXPECT_EQ(CallSlot(c, 23, static_cast<const MosaicRectangle*>(list.data()), 100u), S_OK);
         EXPECT_EQ(p.Mosaic()[99].top, 99u);
         EXPECT_EQ(CallSlot(c, 23, static_cast<const MosaicRectangle*>(nullptr), 0u), S_OK);
         EXPECT_EQ(p.MosaicCount(), 0u);
       }},
      {24, "SetTimestampMode", [&] {
         EXPECT_EQ(CallSlot(c, 24, 3u), S_FALSE);
         EXPECT_EQ(p.TimestampMode(), 1) << "kept";
         EXPECT_EQ(CallSlot(c, 24, 2u), S_OK);
         EXPECT_EQ(p.TimestampMode(), 2);
       }},
      {25, "EnableRateConversion", [&] {
         EXPECT_EQ(CallSlot(c, 25, 0), S_OK);
         EXPECT_EQ(p.RateConversion(), 0);
       }},
  };
  ASSERT_EQ(rows.size(), 23u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // Ties each row to its position: index 0 is slot 3 and index 22 is slot 25, so a missing or
    // swapped row fails here.
    EXPECT_EQ(rows[i].slot, static_cast<int>(i) + 3);
    rows[i].check();
  }
  // The interface's own IUnknown is the filter's.
  Ptr<IUnknown> a, b;
  // COM identity requires one IUnknown pointer per object, whichever interface is asked.
  c->QueryInterface(IID_IUnknown, a.outVoid());
  bench.Filter()->QueryInterface(IID_IUnknown, b.outVoid());
  EXPECT_EQ(a.get(), b.get());
}

// Looks at a renderer that was never connected, so each value is the constructor's own and none
// comes from a media type.
TEST_F(ConfigTest, TheFiltersDefaults) {
  Ptr<CCardVideoRenderer> renderer(NewRenderer());
  CardVideoRendererPeek p(renderer.get());
  const MediaFrame& f = p.Frame();
  EXPECT_EQ(f.pBuffer, nullptr);
  // 720 x 576 pixels at 2 bytes each make 829,440, set although no buffer is attached yet.
  EXPECT_EQ(f.ulLength, 829440u);
  EXPECT_EQ(f.rcSource.right, 720);
  EXPECT_EQ(f.rcTarget.bottom, 576);
  EXPECT_EQ(p.FrameRate(), 25.0f);
  EXPECT_EQ(p.SourceKind(), 1);
  EXPECT_EQ(p.TimestampMode(), 1);
  EXPECT_EQ(p.RateConversion(), 1);
  EXPECT_EQ(p.SyncMode(), 0);
  EXPECT_EQ(p.StopTime(), MAX_TIME);
  EXPECT_EQ(renderer->GetPinCount(), 1);
  EXPECT_EQ(renderer->GetPin(1), nullptr);
  PIN_INFO info{};
  ASSERT_EQ(renderer->GetPin(0)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::wstring(info.achName), L"In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo hands out a counted reference to the filter; without this Release the renderer
  // would outlive its Ptr.
  if (info.pFilter) info.pFilter->Release();
  EXPECT_TRUE(renderer->GetPin(0)->CanReconnectWhenActive());
  EXPECT_EQ(renderer->GetPin(0)->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
  void* out = nullptr;
  EXPECT_EQ(renderer->NonDelegatingQueryInterface(IID_ICardVideoRendererConfig, nullptr), E_POINTER);
  EXPECT_EQ(renderer->NonDelegatingQueryInterface(IID_IMediaSeeking, &out), S_OK);
  // Balances the reference that the successful query added.
  static_cast<IUnknown*>(out)->Release();
}

}  // namespace
}  // namespace qmfilters_test
