// The DMO wrapper shell: Init's checks, the pins it makes, and the
// pass-through core between a scripted source and a recording renderer.
#include "platform/dshow/Outside.h"
#include "tests/platform/dshow/graph/capture/CaptureTest.h"

namespace qmdshow_test {
namespace {

// Drives the wrapper filter from outside through COM: one helper creates it, another calls Init
// with a DMO class and a category, and its pins are then found by name. The table tests build a
// new wrapper for each row, since a wrapper takes only one successful Init. The streaming tests
// share a fixture that connects source, wrapper and renderer beforehand, so a test sets a script,
// runs the chain and compares the events the renderer recorded with that script.
class DmoWrapperTest : public CaptureTest {};

Ptr<IBaseFilter> MakeWrapper() { return CreateObject<IBaseFilter>(CLSID_DMOWrapperFilter, IID_IBaseFilter); }

// An error from QueryInterface is returned like one from Init, so a caller sees a single result
// for both steps.
HRESULT Init(IBaseFilter* wrapper, REFCLSID dmo, REFGUID category) {
  Ptr<IDMOWrapperFilter> init;
  HRESULT hr = wrapper->QueryInterface(IID_IDMOWrapperFilter, init.outVoid());
  return FAILED(hr) ? hr : init->Init(dmo, category);
}

// PinsOf hands over a reference with each pin, so each is released here once its name is copied.
// Names keep the order of enumeration, and the Init test compares that order too: in0, then out0.
std::vector<std::wstring> PinNames(IBaseFilter* filter) {
  std::vector<std::wstring> names;
  for (IPin* pin : Chain::PinsOf(filter)) {
    names.push_back(PinName(pin));
    pin->Release();
  }
  return names;
}

TEST_F(DmoWrapperTest, NoPinsBeforeInit) {
  Ptr<IBaseFilter> wrapper = MakeWrapper();
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(PinNames(wrapper.get()).empty());
  Ptr<IPin> pin;
  // in0 is the name the input pin has after a successful Init, so not finding it here shows that
  // Init makes the pins and creation does not.
  EXPECT_EQ(wrapper->FindPin(L"in0", pin.out()), VFW_E_NOT_FOUND);
  // Starts as GUID_NULL so that the comparison below passes only if GetClassID wrote the value.
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(wrapper->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DMOWrapperFilter);
}

TEST_F(DmoWrapperTest, InitChecksTheDmoAndItsCategory) {
  // One row is one Init call. The result also selects the checks that follow: S_OK requires both
  // pins, any other value requires that there are none.
  struct Case {
    const char* what;
    GUID dmo;
    GUID category;
    HRESULT result;
  };
  // The refusals form two groups. A known DMO under a category that is not its own, GUID_NULL
  // included, gives E_INVALIDARG; a class id that is no known DMO gives REGDB_E_CLASSNOTREG even
  // with a valid category. The wrapper's own class id falls in the second group although a filter
  // can be created from it.
  const std::vector<Case> cases = {
      {"MP4s DMO", CLSID_MP4sDmo, DMOCATEGORY_VIDEO_DECODER, S_OK},
      {"MP43 DMO", CLSID_MP43Dmo, DMOCATEGORY_VIDEO_DECODER, S_OK},
      {"MP4 DMO", CLSID_MP4Dmo, DMOCATEGORY_VIDEO_DECODER, S_OK},
      {"ASF Video DMO", CLSID_AsfVideoDmo, DMOCATEGORY_VIDEO_DECODER, S_OK},
      {"ASF Audio DMO", CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER, S_OK},
      {"video DMO as audio", CLSID_MP4sDmo, DMOCATEGORY_AUDIO_DECODER, E_INVALIDARG},
      {"audio DMO as video", CLSID_AsfAudioDmo, DMOCATEGORY_VIDEO_DECODER, E_INVALIDARG},
      {"no category", CLSID_MP43Dmo, GUID_NULL, E_INVALIDARG},
      {"unknown DMO", MakeGuid("{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}"), DMOCATEGORY_VIDEO_DECODER,
       REGDB_E_CLASSNOTREG},
      {"a filter is no DMO", CLSID_DMOWrapperFilter, DMOCATEGORY_VIDEO_DECODER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    Ptr<IBaseFilter> wrapper = MakeWrapper();
    EXPECT_EQ(Init(wrapper.get(), c.dmo, c.category), c.result) << c.what;
    if (c.result == S_OK) {
      EXPECT_EQ(PinNames(wrapper.get()), (std::vector<std::wstring>{L"in0", L"out0"})) << c.what;
    } else {
      EXPECT_TRUE(PinNames(wrapper.get()).empty()) << c.what;
      // A failed Init leaves the wrapper as it was.
      EXPECT_EQ(Init(wrapper.get(), CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER), S_OK) << c.what;
    }
  }
}

TEST_F(DmoWrapperTest, SecondInitIsUnexpected) {
  Ptr<IBaseFilter> wrapper = MakeWrapper();
  ASSERT_EQ(Init(wrapper.get(), CLSID_MP43Dmo, DMOCATEGORY_VIDEO_DECODER), S_OK);
  // After a successful Init the arguments no longer matter: the same pair again, a valid pair for
  // another DMO and two null GUIDs all give E_UNEXPECTED.
  EXPECT_EQ(Init(wrapper.get(), CLSID_MP43Dmo, DMOCATEGORY_VIDEO_DECODER), E_UNEXPECTED);
  EXPECT_EQ(Init(wrapper.get(), CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER), E_UNEXPECTED);
  EXPECT_EQ(Init(wrapper.get(), GUID_NULL, GUID_NULL), E_UNEXPECTED);

  // The refused calls must leave the first setup intact, so both pins are still found and keep
  // their directions.
  Ptr<IPin> in = PinNamed(wrapper.get(), L"in0"), out = PinNamed(wrapper.get(), L"out0");
  ASSERT_TRUE(in && out);
  PIN_DIRECTION dir;
  in->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  out->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
}

// These are the ids that Init accepts in the table above. They work as arguments to the wrapper
// only; COM itself does not know them as classes.
TEST_F(DmoWrapperTest, DmosAreNotCreatedByClsid) {
  for (const GUID& dmo : {CLSID_MP4sDmo, CLSID_MP43Dmo, CLSID_MP4Dmo, CLSID_AsfVideoDmo, CLSID_AsfAudioDmo}) {
    Ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(dmo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()),
              REGDB_E_CLASSNOTREG);
  }
}

TEST_F(DmoWrapperTest, CoreTakesOnlyItsMajorTypeAndOutputWaitsForTheInput) {
  // type is what the source offers and, in the rows that connect, also what the output must report
  // afterwards.
  struct Case {
    const char* what;
    GUID dmo;
    GUID category;
    CMediaType type;
    bool connects;
  };
  // Each kind of DMO meets both major types, so each has one row that connects and one that is
  // refused.
  const std::vector<Case> cases = {
      {"video into a video DMO", CLSID_MP4sDmo, DMOCATEGORY_VIDEO_DECODER, VideoType(), true},
      {"audio into a video DMO", CLSID_MP4sDmo, DMOCATEGORY_VIDEO_DECODER, AudioType(), false},
      {"audio into the audio DMO", CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER, AudioType(), true},
      {"video into the audio DMO", CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER, VideoType(), false},
  };
  for (const Case& c : cases) {
    Ptr<IBaseFilter> wrapper = MakeWrapper();
    ASSERT_EQ(Init(wrapper.get(), c.dmo, c.category), S_OK);
    ScriptedSource* source = ScriptedSource::Create({c.type});
    RecordingRenderer* renderer = RecordingRenderer::Create();
    Chain chain({source->Filter(), wrapper.get(), renderer->Filter()});
    // The local references go once the chain is built. Both objects are still used below, which
    // works only because the chain keeps them alive.
    source->Release();
    renderer->Release();
    Ptr<IPin> in = PinNamed(wrapper.get(), L"in0"), out = PinNamed(wrapper.get(), L"out0");
    // Tried before the input in every row: the output type comes from the input connection, so
    // even a renderer that accepts the type later must be refused now.
    EXPECT_TRUE(FAILED(out->Connect(renderer->Pin(), nullptr))) << c.what << ": no output type before the input";
    EXPECT_EQ(SUCCEEDED(source->Pin()->Connect(in.get(), nullptr)), c.connects) << c.what;
    // A refused input leaves no output type to look at, so the remaining checks are for the
    // connecting rows.
    if (!c.connects) continue;
    ASSERT_EQ(out->Connect(renderer->Pin(), nullptr), S_OK) << c.what;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(CMediaType(mt) == c.type) << c.what << ": the output type is the input type";
    // The format block in mt was allocated by the call above and belongs to this test; the
    // comparison used a copy.
    FreeMediaType(mt);
  }
}

// Scripted source -> wrapper -> recording renderer.
class PassThroughTest : public DmoWrapperTest {
 protected:
  // The order matters. Init makes the pins that are looked up below, and the output has no type to
  // offer until the input is connected.
  void SetUp() override {
    wrapper_ = MakeWrapper();
    ASSERT_EQ(Init(wrapper_.get(), CLSID_AsfVideoDmo, DMOCATEGORY_VIDEO_DECODER), S_OK);
    source_ = ScriptedSource::Create({VideoType(16, 4)}, {2, 256, 1, 0});
    renderer_ = RecordingRenderer::Create();
    renderer_->SetDrawNow(true);
    chain_ = std::make_unique<Chain>(std::vector<IBaseFilter*>{source_->Filter(), wrapper_.get(), renderer_->Filter()});
    ASSERT_EQ(source_->Pin()->Connect(PinNamed(wrapper_.get(), L"in0").get(), nullptr), S_OK);
    ASSERT_EQ(PinNamed(wrapper_.get(), L"out0")->Connect(renderer_->Pin(), nullptr), S_OK);
  }
  // The chain goes first, while the filters it works on are still referenced here. The base class
  // cleans up last, after everything this fixture made has been released.
  void TearDown() override {
    chain_.reset();
    source_->Release();
    renderer_->Release();
    wrapper_.Reset();
    DmoWrapperTest::TearDown();
  }
  Ptr<IBaseFilter> wrapper_;
  // Both pointers own the reference they got from Create. TearDown gives it back, so a test must
  // not release them.
  ScriptedSource* source_ = nullptr;
  RecordingRenderer* renderer_ = nullptr;
  std::unique_ptr<Chain> chain_;
};

TEST_F(PassThroughTest, SamplesPassWithTheirDataTimesAndFlags) {
  std::vector<ScriptItem> script;
  for (int i = 0; i < 5; ++i) {
    // Times, first byte and length all depend on i, so a lost, repeated or reordered sample shows.
    // Item 3, for example, runs from 1200000 to 1600000, starts with 0x13 and is 103 bytes long.
    ScriptItem item = ScriptItem::At(i * 400000, (i + 1) * 400000, static_cast<uint8_t>(0x10 + i), 100 + i);
    // Sync points fall on 0, 2 and 4 and the discontinuity on 3, so no sample has both flags and
    // swapping them would be noticed.
    item.syncPoint = i % 2 == 0;
    item.discontinuity = i == 3;
    script.push_back(item);
  }
  // A sample with a start but no end makes the time query answer VFW_S_NO_STOP_TIME, so for i = 4
  // that result is checked in place of the end time.
  script[4].hasEnd = false;
  source_->SetScript(script);
  ASSERT_EQ(chain_->Run(0), S_OK);
  // Completion follows the last sample, so the event list read next holds them all.
  ASSERT_TRUE(chain_->Graph()->WaitFor(EC_COMPLETE, 1)) << "end of stream passes through";
  auto renders = renderer_->Events(Ev::Render);
  ASSERT_EQ(renders.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const Event& e = renders[static_cast<size_t>(i)];
    EXPECT_EQ(e.start, i * 400000) << i;
    if (i < 4) {
      EXPECT_EQ(e.timeResult, S_OK) << i;
      EXPECT_EQ(e.end, (i + 1) * 400000) << i;
    } else {
      EXPECT_EQ(e.timeResult, VFW_S_NO_STOP_TIME);
    }
    EXPECT_EQ(e.length, 100 + i) << i;
    EXPECT_EQ(e.firstByte, 0x10 + i) << i;
    EXPECT_EQ(e.syncPoint, i % 2 == 0) << i;
    EXPECT_EQ(e.discontinuity, i == 3) << i;
  }
  EXPECT_EQ(chain_->Stop(), S_OK);
}

TEST_F(PassThroughTest, InBandTypeChangeReachesTheRenderer) {
  std::vector<ScriptItem> script = {ScriptItem::At(0, 400000), ScriptItem::At(400000, 800000)};
  // Only the second sample carries a type. Its width of 8 differs from the 16 used for the
  // connection, so it must be passed on as a change.
  script[1].type = VideoType(8, 4);
  source_->SetScript(script);
  ASSERT_EQ(chain_->Run(0), S_OK);
  ASSERT_TRUE(renderer_->WaitFor(Ev::Render, 2));
  size_t setTypes = 0;
  // Counts from the start of recording and not from Run, because the first SetType came from the
  // connection made in SetUp.
  for (const Event& e : renderer_->Events()) setTypes += e.kind == Ev::SetType;
  EXPECT_EQ(setTypes, 2u) << "the connection, then the in-band change";
  EXPECT_EQ(chain_->Stop(), S_OK);
}

TEST_F(PassThroughTest, SeekingFromTheRendererReachesTheSourceWithFlushAndNewSegment) {
  std::vector<ScriptItem> script;
  for (int i = 0; i < 20; ++i) script.push_back(ScriptItem::At(i * 400000, (i + 1) * 400000));
  // The hold comes after two samples, so the stream stands at a known place: renders 0 and 1
  // belong to the old position and render 2 is the first after the seek.
  script.insert(script.begin() + 2, ScriptItem::HoldHere());
  source_->SetScript(script);
  Ptr<IMediaSeeking> seeking = Ptr<IBaseFilter>(renderer_->Filter(), true).As<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  // Twenty samples of 400000 make 8000000; the hold item adds no time.
  EXPECT_EQ(duration, 20 * 400000);

  ASSERT_EQ(chain_->Run(0), S_OK);
  ASSERT_TRUE(source_->WaitHeld());
  // 4000000 is where sample 10 of the script starts. The seek is made while the source is held, so
  // no sample from the old position can slip in after it.
  LONGLONG start = 10 * 400000;
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(source_->Seeks(), std::vector<LONGLONG>{start});
  ASSERT_TRUE(renderer_->WaitFor(Ev::Render, 3));
  EXPECT_EQ(renderer_->Count(Ev::BeginFlush), 1u);
  EXPECT_EQ(renderer_->Count(Ev::EndFlush), 1u);
  ASSERT_EQ(renderer_->Count(Ev::NewSegment), 1u);
  auto renders = renderer_->Events(Ev::Render);
  // Times count from the start of the new segment, so the sample at 4000000 arrives as 4000000 -
  // 4000000 = 0.
  EXPECT_EQ(renders[2].start, 0) << "the source restarts at the new start";
  EXPECT_EQ(chain_->Stop(), S_OK);
}

TEST_F(PassThroughTest, StopWhileARendererHoldsThePreRollSampleThenStreamAgain) {
  // While paused the renderer holds its pre-roll sample, so the source's
  // thread waits in the wrapper's delivery until the renderer stops.
  std::vector<ScriptItem> script;
  for (int i = 0; i < 50; ++i) script.push_back(ScriptItem::At(i * 400000, (i + 1) * 400000));
  source_->SetScript(script);
  ASSERT_EQ(chain_->Pause(), S_OK);
  ASSERT_TRUE(renderer_->WaitFor(Ev::FirstSample, 1));
  EXPECT_EQ(chain_->Stop(), S_OK);
  // Fewer than 50 shows that the held sample really blocked the source and that the stop ended the
  // stream part way.
  EXPECT_LT(source_->Delivered(), 50u);
  // And it streams again after the stop.
  ASSERT_EQ(chain_->Run(0), S_OK);
  // The first round was cut off before its end, so this completion can only come from the second
  // one.
  EXPECT_TRUE(chain_->Graph()->WaitFor(EC_COMPLETE, 1));
  EXPECT_EQ(chain_->Stop(), S_OK);
}

}  // namespace
}  // namespace qmdshow_test
