// The 12 methods of ICardAudioRendererConfig, called by their slots in the
// interface's order, and the filter's interfaces.
#include <functional>

#include "tests/filters/audio/AudioTestUtil.h"

namespace qmfilters_test {
namespace {

// Calls method `slot` of the interface as a caller that knows only the slot does.
template <class... A>
HRESULT CallSlot(ICardAudioRendererConfig* config, int slot, A... args) {
  using Method = HRESULT (*)(ICardAudioRendererConfig*, A...);
  // The first word of the object is its method table pointer. This holds for the
  // ICardAudioRendererConfig pointer itself, so the call must start from that one and not from
  // another base of the filter.
  void** vtable = *reinterpret_cast<void***>(config);
  // The object goes in as an explicit first argument. A is deduced from the call, so each argument
  // must already have the parameter's exact type: a bare 10 would be passed as an int where the
  // method takes a REFERENCE_TIME.
  return reinterpret_cast<Method>(vtable[slot])(config, args...);
}

using AudioRendererConfigTest = AudioRendererTest;

// IUnknown takes slots 0 to 2, so the interface's own methods run from 3 to 14. Each check calls
// by slot and then reads the field through the peek, so two methods that changed places would show
// up as the wrong field set.
TEST_F(AudioRendererConfigTest, TheTwelveMethodsInTheirOrder) {
  AudioBench bench({PcmType(48000)});
  ICardAudioRendererConfig* c = bench.config;
  ASSERT_NE(c, nullptr);
  CardAudioRendererPeek& p = bench.peek;
  struct Row {
    int slot;
    const char* name;
    std::function<void()> check;
  };
  // All rows share one filter and run in this order, so what a row sets stays set for the rows
  // after it. Rows that check a starting value must therefore read it before any call that changes
  // it.
  const std::vector<Row> rows = {
      {3, "SetRenderTarget", [&] {
         EXPECT_EQ(CallSlot(c, 3, 2), S_OK);
         EXPECT_EQ(p.RenderTarget(), 2);
       }},
      {4, "SetCardIndex", [&] {
         EXPECT_EQ(CallSlot(c, 4, 7), S_OK);
         EXPECT_EQ(p.CardIndex(), 7);
       }},
      {5, "SetOutputMode", [&] {
         // Read before the first call, this is the mode a new filter starts with.
         EXPECT_EQ(p.OutputMode(), 4096);
         EXPECT_EQ(CallSlot(c, 5, 0), S_OK);
         EXPECT_EQ(p.OutputMode(), 0);
       }},
      {6, "SetLevel", [&] {
         EXPECT_EQ(p.Level(), 255);
         EXPECT_EQ(CallSlot(c, 6, 100u), S_OK);
         EXPECT_EQ(p.Level(), 100);
         EXPECT_EQ(CallSlot(c, 6, 300u), S_OK);
         EXPECT_EQ(p.Level(), 255) << "values above 255 become 255";
         // As a signed int this value would be -1, so getting 255 shows that the level is compared
         // as unsigned.
         EXPECT_EQ(CallSlot(c, 6, 0xFFFFFFFFu), S_OK);
         EXPECT_EQ(p.Level(), 255);
         EXPECT_EQ(CallSlot(c, 6, 0u), S_OK);
         EXPECT_EQ(p.Level(), 0);
       }},
      {7, "SetChannelMode", [&] {
         EXPECT_EQ(CallSlot(c, 7, 3), S_OK);
         EXPECT_EQ(p.ChannelMode(), 3);
         EXPECT_EQ(CallSlot(c, 7, 7), S_OK);
         EXPECT_EQ(p.ChannelMode(), 0) << "any other mode becomes 0";
         // The mode is already 0 from the call with 7. Setting 2 first makes sure that the 0 read
         // below comes from the call with -1.
         EXPECT_EQ(CallSlot(c, 7, 2), S_OK);
         EXPECT_EQ(CallSlot(c, 7, -1), S_OK);
         EXPECT_EQ(p.ChannelMode(), 0);
       }},
      {8, "SetStartTime", [&] {
         EXPECT_EQ(CallSlot(c, 8, REFERENCE_TIME{123456789}), S_OK);
         EXPECT_EQ(p.StartReference(), 123456789);
       }},
      {9, "SetSyncMode", [&] {
         EXPECT_EQ(CallSlot(c, 9, 4096), S_OK);
         EXPECT_EQ(p.SyncMode(), 4096);
       }},
      {10, "SetTimeWindow", [&] {
         // Three different values, so that arguments stored in the wrong fields are noticed.
         EXPECT_EQ(CallSlot(c, 10, REFERENCE_TIME{10}, REFERENCE_TIME{20}, REFERENCE_TIME{3}), S_OK);
         EXPECT_EQ(p.WindowStart(), 10);
         EXPECT_EQ(p.WindowStop(), 20);
         EXPECT_EQ(p.WindowMargin(), 3);
       }},
      {11, "SetAutoComplete", [&] {
         EXPECT_EQ(CallSlot(c, 11, 1), S_OK);
         EXPECT_EQ(p.AutoComplete(), 1);
       }},
      {12, "SetStopTime", [&] {
         EXPECT_EQ(CallSlot(c, 12, REFERENCE_TIME{10000000}), S_OK);
         EXPECT_EQ(p.StopTime(), 10000000);
       }},
      {13, "SetRenderSuspended", [&] {
         // S_FALSE is a success code too, so a SUCCEEDED test would not tell it from S_OK; the
         // exact value is compared.
         EXPECT_EQ(CallSlot(c, 13, 1), S_FALSE);
         EXPECT_EQ(p.RenderSuspended(), 1);
         EXPECT_EQ(CallSlot(c, 13, 0), S_FALSE);
         EXPECT_EQ(p.RenderSuspended(), 0);
       }},
      {14, "GetRendering", [&] {
         // Starts at a value the filter does not give, so the 0 below must have been written by
         // the call.
         int rendering = -1;
         EXPECT_EQ(CallSlot(c, 14, &rendering), S_FALSE);
         EXPECT_EQ(rendering, 0);
         // The interface can only read this state, so the test sets the field directly.
         p.SetRendering(1);
         EXPECT_EQ(CallSlot(c, 14, &rendering), S_FALSE);
         EXPECT_EQ(rendering, 1);
         p.SetRendering(0);
         // The cast gives the argument the type int*; a plain nullptr would deduce nullptr_t and a
         // different method signature.
         EXPECT_EQ(CallSlot(c, 14, static_cast<int*>(nullptr)), E_POINTER);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check();
  }
}

TEST_F(AudioRendererConfigTest, ThePrivateInterfaceAndNoClock) {
  Ptr<CCardAudioRenderer> renderer(NewRendererOf<CCardAudioRenderer>());
  Ptr<IUnknown> config;
  EXPECT_EQ(renderer->QueryInterface(IID_ICardAudioRendererConfig, config.outVoid()), S_OK);
  // The cast from the filter moves the pointer to the interface's own base, and the query must
  // give that same address: CallSlot depends on it to find the right table.
  EXPECT_EQ(static_cast<void*>(config.get()), static_cast<ICardAudioRendererConfig*>(renderer.get()));
  Ptr<IUnknown> clock;
  EXPECT_EQ(renderer->QueryInterface(IID_IReferenceClock, clock.outVoid()), E_NOINTERFACE);
  // A refused query must also leave the out pointer null, or the holder would later release
  // something it does not own.
  EXPECT_FALSE(clock);
  Ptr<IUnknown> advise;
  EXPECT_EQ(renderer->QueryInterface(IID_IQmClockAdvise, advise.outVoid()), E_NOINTERFACE);
  Ptr<IUnknown> filter, seeking;
  EXPECT_EQ(renderer->QueryInterface(IID_IBaseFilter, filter.outVoid()), S_OK);
  EXPECT_EQ(renderer->QueryInterface(IID_IMediaSeeking, seeking.outVoid()), S_OK) << "the base's pass-through";
  EXPECT_EQ(renderer->NonDelegatingQueryInterface(IID_ICardAudioRendererConfig, nullptr), E_POINTER);
  EXPECT_EQ(renderer->GetPinCount(), 1);
  ASSERT_NE(renderer->GetPin(0), nullptr);
  CLSID id{};
  renderer->GetClassID(&id);
  EXPECT_EQ(id, CLSID_CardAudioRenderer);
}

}  // namespace
}  // namespace qmfilters_test
