// The capture graph builder: the search order of FindInterface over
// hand-connected filters, and SetFiltergraph.
#include "platform/dshow/Outside.h"
#include "tests/platform/dshow/graph/capture/CaptureTest.h"

namespace qmdshow_test {
namespace {

// Checks which object the capture graph builder's FindInterface returns, in what order it looks,
// and how the builder takes and hands back its graph. The search tests run on a synthetic device,
// a decoder wrapper and a recording renderer wired by hand in a stub graph, and the builder is
// given no graph for them. Results are reduced to their COM identity before they are compared, so
// a pin or filter is recognised whichever interface was asked for.
class CaptureGraphBuilderTest : public CaptureTest {};

// An IGraphBuilder that does nothing: the builder only keeps it.
class NullGraphBuilder : public CUnknown, public IGraphBuilder {
 public:
  // Hands the caller one counted reference, which the caller must release.
  static NullGraphBuilder* Create() {
    auto* g = new NullGraphBuilder;
    g->NonDelegatingAddRef();
    return g;
  }
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IGraphBuilder derives from IFilterGraph, so one pointer can answer for both interfaces.
    if (riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
      return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // The graph methods are here only to make the class concrete; a call to one gets E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Abort() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return E_NOTIMPL; }

 private:
  NullGraphBuilder() : CUnknown(L"Null graph builder", nullptr) {}
};

// COM promises one IUnknown pointer per object, while its other interface pointers may differ, so
// only these results can be compared for sameness. Null gives an empty pointer, which lets a
// failed search be compared with nullptr.
Ptr<IUnknown> Identity(IUnknown* p) {
  Ptr<IUnknown> id;
  if (p) p->QueryInterface(IID_IUnknown, id.outVoid());
  return id;
}

TEST_F(CaptureGraphBuilderTest, SecondSetFiltergraphIsUnexpected) {
  auto builder = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
  ASSERT_TRUE(builder);
  Ptr<IGraphBuilder> got;
  EXPECT_EQ(builder->GetFiltergraph(got.out()), E_UNEXPECTED);
  EXPECT_FALSE(got);
  // The refused null does not use up the single permitted call: the first real graph is still
  // accepted below.
  EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);

  Ptr<NullGraphBuilder> first(NullGraphBuilder::Create()), second(NullGraphBuilder::Create());
  EXPECT_EQ(builder->SetFiltergraph(first.get()), S_OK);
  EXPECT_EQ(builder->SetFiltergraph(second.get()), E_UNEXPECTED);
  // Setting is once only, not idempotent: even the graph already held is refused.
  EXPECT_EQ(builder->SetFiltergraph(first.get()), E_UNEXPECTED);
  ASSERT_EQ(builder->GetFiltergraph(got.out()), S_OK);
  // The refused calls left the first graph in place.
  EXPECT_EQ(got.get(), static_cast<IGraphBuilder*>(first.get()));
  EXPECT_EQ(builder->GetFiltergraph(nullptr), E_POINTER);
}

// device ("Capture" pin: IAMStreamConfig, capture category; filter: IAMCrossbar)
//   -> DMO wrapper (pins without category) -> recording renderer.
class FindInterfaceTest : public CaptureGraphBuilderTest {
 protected:
  void SetUp() override {
    // This must come before the device is created, since the filter takes its pins from the list.
    qmdshow::testing::SetCaptureDevices({{L"Camera", {L"Capture", L"Preview"}}});
    device_ = CreateObject<IBaseFilter>(CLSID_SyntheticVideoCapture, IID_IBaseFilter);
    wrapper_ = CreateObject<IBaseFilter>(CLSID_DMOWrapperFilter, IID_IBaseFilter);
    ASSERT_TRUE(device_ && wrapper_);
    // Init chooses the DMO the wrapper hosts; the pins in0 and out0 are looked up only after it.
    ASSERT_EQ(wrapper_.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter)->Init(CLSID_MP4sDmo, DMOCATEGORY_VIDEO_DECODER),
              S_OK);
    renderer_ = RecordingRenderer::Create();
    // The chain takes its own references and joins the filters to its graph, but connects no pins;
    // that is done below. The order is upstream first.
    chain_ = std::make_unique<Chain>(std::vector<IBaseFilter*>{device_.get(), wrapper_.get(), renderer_->Filter()});
    capture_ = PinNamed(device_.get(), L"Capture");
    preview_ = PinNamed(device_.get(), L"Preview");
    // A null media type leaves the pins to agree on one. The Preview pin stays unconnected
    // throughout.
    ASSERT_EQ(capture_->Connect(PinNamed(wrapper_.get(), L"in0").get(), nullptr), S_OK);
    ASSERT_EQ(PinNamed(wrapper_.get(), L"out0")->Connect(renderer_->Pin(), nullptr), S_OK);
    builder_ = CreateObject<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
  }
  // The builder and the pins go first, then the chain, which disconnects and unjoins the filters
  // while the fixture's own references still keep them alive. The base class comes last because it
  // restores the device list and counts the graph managers left.
  void TearDown() override {
    builder_.Reset();
    capture_.Reset();
    preview_.Reset();
    chain_.reset();
    renderer_->Release();
    device_.Reset();
    wrapper_.Reset();
    CaptureGraphBuilderTest::TearDown();
  }

  // Stores whatever interface was asked for as IUnknown, which works because every COM interface
  // starts with IUnknown's methods. Use the result only for identity and release, not as the
  // requested interface.
  Ptr<IUnknown> Find(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid, HRESULT* hr) {
    Ptr<IUnknown> found;
    *hr = builder_->FindInterface(category, type, filter, iid, found.outVoid());
    return found;
  }

  Ptr<IBaseFilter> device_, wrapper_;
  // Holds the reference from Create, released by hand in TearDown.
  RecordingRenderer* renderer_ = nullptr;
  // Held by pointer so that TearDown can decide when the chain comes apart.
  std::unique_ptr<Chain> chain_;
  Ptr<IPin> capture_, preview_;
  Ptr<ICaptureGraphBuilder2> builder_;
};

TEST_F(FindInterfaceTest, PinsOfTheCategoryThenTheFilterThenUpstream) {
  const GUID other = MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");  // the preview category
  // These pointers own the identities that the table rows borrow, so they must outlive the table.
  Ptr<IUnknown> capturePin = Identity(capture_.get());
  Ptr<IUnknown> deviceId = Identity(device_.get());
  Ptr<IUnknown> rendererId = Identity(renderer_->Filter());
  struct Case {
    const char* what;
    const GUID* category;
    const GUID* type;
    IBaseFilter* filter;
    GUID iid;
    HRESULT result;
    // Null where the search should find nothing.
    IUnknown* identity;  // of the object found
  };
  // The telling rows ask for an interface that several candidates have. Pin and filter both answer
  // IUnknown, so getting the pin shows that pins come first; all three filters answer IBaseFilter,
  // so getting the renderer shows that the starting filter precedes those upstream. Asking the
  // renderer for IAMStreamConfig passes the renderer and the wrapper and ends at the Capture pin.
  const std::vector<Case> cases = {
      {"stream config on the capture pin", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.get(),
       IID_IAMStreamConfig, S_OK, capturePin.get()},
      {"a pin before its filter", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.get(), IID_IUnknown, S_OK,
       capturePin.get()},
      {"crossbar on the filter", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.get(), IID_IAMCrossbar, S_OK,
       deviceId.get()},
      {"the filter before upstream", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, renderer_->Filter(), IID_IBaseFilter,
       S_OK, rendererId.get()},
      {"two filters upstream", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, renderer_->Filter(), IID_IAMStreamConfig,
       S_OK, capturePin.get()},
      {"crossbar from downstream", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, renderer_->Filter(), IID_IAMCrossbar,
       S_OK, deviceId.get()},
      {"no category: every output pin", nullptr, nullptr, device_.get(), IID_IAMStreamConfig, S_OK,
       capturePin.get()},
      {"another category", &other, &MEDIATYPE_Video, device_.get(), IID_IAMStreamConfig, E_NOINTERFACE, nullptr},
      {"another major type", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, device_.get(), IID_IAMStreamConfig,
       E_NOINTERFACE, nullptr},
      {"nobody has it", &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, renderer_->Filter(), IID_IFileSourceFilter,
       E_NOINTERFACE, nullptr},
  };
  for (const Case& c : cases) {
    HRESULT hr;
    Ptr<IUnknown> found = Find(c.category, c.type, c.filter, c.iid, &hr);
    EXPECT_EQ(hr, c.result) << c.what;
    // Failing rows are covered too: an empty result has a null identity.
    EXPECT_EQ(Identity(found.get()).get(), c.identity) << c.what;
  }
}

TEST_F(FindInterfaceTest, UnconnectedCapturePinIsFoundByTheTypeItOffers) {
  // The device's second pin is unconnected: its offered type (video) counts.
  ASSERT_EQ(capture_->Disconnect(), S_OK);
  // Disconnect releases only the pin it is called on, so both ends need the call.
  ASSERT_EQ(PinNamed(wrapper_.get(), L"in0")->Disconnect(), S_OK);
  HRESULT hr;
  Ptr<IUnknown> found = Find(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.get(), IID_IAMStreamConfig, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Identity(found.get()).get(), Identity(capture_.get()).get()) << "the first pin in order";
}

TEST_F(FindInterfaceTest, ChecksItsArguments) {
  EXPECT_EQ(builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.get(), IID_IAMStreamConfig,
                                    nullptr),
            E_POINTER);
  // Starts out non-null so that the check below can see the failing call clear it.
  void* out = this;
  EXPECT_EQ(builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, nullptr, IID_IAMStreamConfig, &out),
            E_POINTER);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace qmdshow_test
