// Graph building over classes registered at run time: intelligent connect
// (direct, through a filter in the graph, through mapper classes by merit, the
// depth limit and the clean-up), Render and RenderFile.
#include <map>

#include "platform/dshow/Outside.h"
#include "tests/platform/dshow/graph/manager/GraphTest.h"

namespace qmdshow_test {
namespace {

// A major type of these tests only, so that no other class takes it; the subtypes A to E.
constexpr GUID kTestMajor = MakeGuid("{5B0C7E21-93A4-4D6F-8E12-7A3C9D4B2E01}");
// The five subtypes are distinct values under one major type, so a match between two test filters
// depends on the subtype alone.
constexpr GUID kA = MakeGuid("{5B0C7E21-93A4-4D6F-8E12-7A3C9D4B2EA0}");
constexpr GUID kB = MakeGuid("{5B0C7E21-93A4-4D6F-8E12-7A3C9D4B2EB0}");
constexpr GUID kC = MakeGuid("{5B0C7E21-93A4-4D6F-8E12-7A3C9D4B2EC0}");
constexpr GUID kD = MakeGuid("{5B0C7E21-93A4-4D6F-8E12-7A3C9D4B2ED0}");
constexpr GUID kE = MakeGuid("{5B0C7E21-93A4-4D6F-8E12-7A3C9D4B2EE0}");

// Mapper classes of the tests.
constexpr CLSID kConvAB = MakeGuid("{C0A1B2C3-0001-4000-8000-00000000AB01}");
constexpr CLSID kConvAB2 = MakeGuid("{C0A1B2C3-0002-4000-8000-00000000AB02}");  // MERIT_UNLIKELY
constexpr CLSID kConvBC = MakeGuid("{C0A1B2C3-0003-4000-8000-00000000BC01}");
constexpr CLSID kConvCD = MakeGuid("{C0A1B2C3-0004-4000-8000-00000000CD01}");
constexpr CLSID kConvDE = MakeGuid("{C0A1B2C3-0005-4000-8000-00000000DE01}");
constexpr CLSID kDoNotUse = MakeGuid("{C0A1B2C3-0006-4000-8000-00000000AB03}");  // MERIT_DO_NOT_USE
constexpr CLSID kRendererB = MakeGuid("{C0A1B2C3-0007-4000-8000-0000000000B0}");

// Gives a full type, with FORMAT_None as its format type, for the sources to offer. Accept lists
// use Partial instead.
CMediaType Type(const GUID& subtype) {
  CMediaType mt(&kTestMajor);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_None);
  return mt;
}

// Leaves the format type at GUID_NULL, so CMediaType counts the result as partially specified. The
// accept lists of the test renderers and converters are made of such types.
CMediaType Partial(const GUID& subtype) {
  CMediaType mt(&kTestMajor);
  mt.SetSubtype(&subtype);
  return mt;
}

// What each test class makes when created, and how often creation was tried.
struct Maker {
  std::function<IBaseFilter*()> make;  // empty: the class cannot be created
  // Counted even when make is empty, so a test can tell a class that was tried and failed from one
  // that was never tried.
  int attempts = 0;
};
// Guards the map of Makers() and the entries in it. MakeTestClass, Available, Attempts and
// ResetMakers take it for each access.
std::mutex g_makersLock;
// The map is a local static, so it is constructed on first use and does not depend on the order of
// static initialization. GUID has no operator<, hence the byte-wise comparison; the resulting
// order means nothing beyond being consistent.
std::map<GUID, Maker, bool (*)(const GUID&, const GUID&)>& Makers() {
  static std::map<GUID, Maker, bool (*)(const GUID&, const GUID&)> makers(
      [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; });
  return makers;
}

// Every mapper class of these tests is created here. The attempt is counted first, then the maker
// set by Available builds the filter. A class without a maker fails with REGDB_E_CLASSNOTREG,
// which is how a test makes a listed class impossible to create.
HRESULT MakeTestClass(REFCLSID clsid, REFIID riid, void** ppv) {
  std::function<IBaseFilter*()> make;
  {
    std::lock_guard<std::mutex> lock(g_makersLock);
    // The subscript inserts an empty Maker for a class that Available did not name, so its failed
    // attempt is counted as well.
    Maker& maker = Makers()[clsid];
    ++maker.attempts;
    // The function is copied out so that the filter is built after the lock is released; no filter
    // code runs under g_makersLock.
    make = maker.make;
  }
  if (!make) return REGDB_E_CLASSNOTREG;
  // The maker hands over one reference. QueryInterface takes the caller's own, and the Release
  // below drops the first, so the caller ends up as sole owner. If the interface is refused, that
  // Release destroys the filter.
  IBaseFilter* filter = make();
  HRESULT hr = filter->QueryInterface(riid, ppv);
  filter->Release();
  return hr;
}

// Lists all the test classes whatever the current test needs. Whether one can be created is
// decided later, by MakeTestClass, so a class may appear in a search by type and still fail at
// creation.
void TestClasses(std::vector<qmcom::BuiltinClass>& classes) {
  struct Entry {
    CLSID clsid;
    const wchar_t* name;
    DWORD merit;
    GUID in;
    GUID out;  // GUID_NULL: a renderer
  };
  const Entry entries[] = {
      {kConvAB, L"Converter A-B", MERIT_NORMAL, kA, kB},
      {kConvAB2, L"Converter A-B (unlikely)", MERIT_UNLIKELY, kA, kB},
      {kConvBC, L"Converter B-C", MERIT_NORMAL, kB, kC},
      {kConvCD, L"Converter C-D", MERIT_NORMAL, kC, kD},
      {kConvDE, L"Converter D-E", MERIT_NORMAL, kD, kE},
      {kDoNotUse, L"Converter A-B (do not use)", MERIT_DO_NOT_USE, kA, kB},
      {kRendererB, L"Test Renderer B", MERIT_NORMAL, kB, GUID_NULL},
  };
  for (const Entry& e : entries) {
    qmcom::BuiltinClass c;
    c.clsid = e.clsid;
    c.name = e.name;
    c.merit = e.merit;
    // The lambda outlives the loop and the local table, so it captures a copy of the CLSID and not
    // a reference to the entry.
    CLSID clsid = e.clsid;
    c.create = [clsid](IUnknown*, REFIID riid, void** ppv) { return MakeTestClass(clsid, riid, ppv); };
    c.inputs.push_back({kTestMajor, e.in});
    // A class with GUID_NULL as its output is listed without any output type; kRendererB is the
    // one such entry.
    if (e.out != GUID_NULL) c.outputs.push_back({kTestMajor, e.out});
    classes.push_back(std::move(c));
  }
}

// The comma expression registers the provider during static initialization, and the constant
// exists only to give that call a place to run.
const bool g_testClassesRegistered = (qmcom::RegisterBuiltinProvider(&TestClasses), true);

// ---------------------------------------------------------------- a file source of the tests
class TestFileSource : public CBaseFilter, public IFileSourceFilter {
 public:
  // A base class object starts with a reference count of zero, so the explicit AddRef gives the
  // caller the first reference, to be given back with Release.
  static TestFileSource* Create(REFCLSID clsid, std::vector<GUID> subtypes) {
    HRESULT hr = S_OK;
    auto* source = new TestFileSource(clsid, std::move(subtypes), &hr);
    source->NonDelegatingAddRef();
    return source;
  }
  // A CBasePin passes its reference counting on to its filter and is not deleted by its own
  // Release, so the filter that made the pins deletes them.
  ~TestFileSource() override {
    for (CBasePin* pin : pins_) delete pin;
  }
  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override {
    // An index out of range gives null. Before Load the list is empty, so this holds for every
    // index.
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)] : nullptr;
  }
  // The pins exist once a file is loaded; a name containing "bad" does not load.
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    CAutoLock lock(&lock_);
    // The refusal comes before any member changes, so a failed Load leaves neither a file name nor
    // pins behind.
    if (!name || std::wcsstr(name, L"bad")) return E_FAIL;
    file_ = name;
    HRESULT hr = S_OK;
    // Pins are numbered from 1: two subtypes give "Output 1" and "Output 2", in the order of the
    // list.
    for (size_t i = 0; i < subtypes_.size(); ++i)
      pins_.push_back(new OutputPin(this, &hr, (L"Output " + std::to_wstring(i + 1)).c_str(), subtypes_[i]));
    // The pin set has changed, so enumerators made before the load must notice that they are out
    // of date.
    IncrementPinVersion();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override {
    if (!name) return E_POINTER;
    // One character more than the name, for the terminating null: "clip.mpg" takes nine. The
    // buffer belongs to the caller, who frees it with CoTaskMemFree.
    size_t bytes = (file_.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*name) return E_OUTOFMEMORY;
    std::memcpy(*name, file_.c_str(), bytes);
    // No media type is kept from Load, so the caller gets an empty one.
    if (mt) std::memset(mt, 0, sizeof(*mt));
    return S_OK;
  }

 private:
  class OutputPin : public CBaseOutputPin {
   public:
    OutputPin(TestFileSource* f, HRESULT* phr, const wchar_t* name, const GUID& subtype)
        : CBaseOutputPin(L"Test file source pin", f, &f->lock_, phr, name), subtype_(subtype) {}
    // Offers exactly one type, at index 0. A higher index ends the enumeration and a negative one
    // is an error.
    HRESULT GetMediaType(int i, CMediaType* mt) override {
      if (i < 0) return E_INVALIDARG;
      if (i > 0) return VFW_S_NO_MORE_ITEMS;
      *mt = Type(subtype_);
      return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
      // Only the major type and subtype are compared; the format is not looked at.
      return mt->majortype == kTestMajor && mt->subtype == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
      // Asks for a single buffer of 1024 bytes, aligned to 1 and without a prefix, whatever the
      // other pin requested. The tests connect this source but do not stream from it.
      ALLOCATOR_PROPERTIES want{1, 1024, 1, 0}, actual{};
      return alloc->SetProperties(&want, &actual);
    }

   private:
    GUID subtype_;
  };
  TestFileSource(REFCLSID clsid, std::vector<GUID> subtypes, HRESULT* phr)
      : CBaseFilter(L"Test file source", nullptr, &lock_, clsid, phr), subtypes_(std::move(subtypes)) {}
  CCritSec lock_;
  std::vector<GUID> subtypes_;
  std::vector<CBasePin*> pins_;
  std::wstring file_;
};

// A class object for CoRegisterClassObject that makes filters with a function.
class FunctionFactory : public IClassFactory {
 public:
  explicit FunctionFactory(std::function<IBaseFilter*()> make) : make_(std::move(make)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // A class object answers for these two interfaces only. The pointer handed out carries its own
    // reference.
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Counted after the aggregation check, so Created() tells how many calls went on to build a
    // filter. RenderFile tests use it to see which source class was chosen.
    ++created_;
    IBaseFilter* filter = make_();
    HRESULT hr = filter->QueryInterface(riid, ppv);
    // Drops the reference that make_ handed over; the one taken by QueryInterface stays with the
    // caller.
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  int Created() const { return created_; }

 private:
  // Private, so that the object can be destroyed only through Release and cannot be placed on the
  // stack.
  virtual ~FunctionFactory() = default;
  std::function<IBaseFilter*()> make_;
  // Starts at 1 for the test that made it. CoRegisterClassObject holds a further reference until
  // the class is revoked.
  std::atomic<ULONG> refs_{1};
  std::atomic<int> created_{0};
};

// ---------------------------------------------------------------- the fixture
class GraphBuildTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // Makers are cleared before and after each test, because the map is shared by the whole
    // process and both makers and attempt counts would carry over.
    ResetMakers();
  }
  void TearDown() override {
    ResetMakers();
    GraphTest::TearDown();
  }
  static void ResetMakers() {
    std::lock_guard<std::mutex> lock(g_makersLock);
    Makers().clear();
  }
  // The mapper classes that can be created this time; converters copy their input under a new subtype.
  static void Available(const std::vector<CLSID>& classes) {
    std::lock_guard<std::mutex> lock(g_makersLock);
    for (const CLSID& clsid : classes) {
      // A to B is the default and serves kConvAB, kConvAB2 and kDoNotUse. The ifs below replace
      // both ends for the other converters; the comma keeps the two assignments under one
      // condition.
      GUID in = kA, out = kB;
      if (clsid == kConvBC) in = kB, out = kC;
      if (clsid == kConvCD) in = kC, out = kD;
      if (clsid == kConvDE) in = kD, out = kE;
      if (clsid == kRendererB) {
        Makers()[clsid].make = [] {
          RecordingRenderer* r = RecordingRenderer::Create(L"Test renderer B");
          // The filter itself takes only B, in agreement with the input type listed for the class
          // in TestClasses.
          r->AcceptOnly({Partial(kB)});
          return r->Filter();
        };
        continue;
      }
      // Captured by value, since the function runs only when the graph creates the class, long
      // after this loop has ended.
      Makers()[clsid].make = [clsid, in, out] {
        PassThroughTransform* t = PassThroughTransform::Create(L"Test converter", 1, clsid);
        t->AcceptInput({Partial(in)});
        t->SetOutputSubtype(out);
        return t->Filter();
      };
    }
  }
  static int Attempts(const CLSID& clsid) {
    std::lock_guard<std::mutex> lock(g_makersLock);
    // Looks up without inserting; a class nobody tried to create has no entry, or one with a count
    // of 0, and both give 0.
    auto it = Makers().find(clsid);
    return it == Makers().end() ? 0 : it->second.attempts;
  }
  // A source of the subtype and a renderer taking another one, in the graph.
  void AddSourceAndRenderer(const GUID& sourceType, const GUID* rendererTakes) {
    source_ = ScriptedSource::Create({Type(sourceType)});
    ASSERT_EQ(graph_->AddFilter(source_->Filter(), L"Source"), S_OK);
    if (rendererTakes) {
      r1_ = ProbeRenderer::Create(L"Renderer");
      r1_->AcceptOnly({Partial(*rendererTakes)});
      ASSERT_EQ(graph_->AddFilter(r1_->Filter(), L"Renderer"), S_OK);
    }
  }
  // Follows a pin's connection to the filter at its other end. QueryPinInfo and QueryFilterInfo
  // each hand out a reference, to the filter and to the graph, and both are released here so that
  // the graph can still be torn down.
  std::wstring NameOfPeerFilter(IPin* pin) {
    Ptr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.out()))) return L"(none)";
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    FILTER_INFO filterInfo{};
    info.pFilter->QueryFilterInfo(&filterInfo);
    if (filterInfo.pGraph) filterInfo.pGraph->Release();
    info.pFilter->Release();
    return filterInfo.achName;
  }
};

// ---------------------------------------------------------------- Connect
struct ConnectRow {
  const char* name;
  GUID rendererTakes;
  // Sets which classes can be created, not which are listed: a class absent here can still show an
  // attempt in the attempts field.
  std::vector<CLSID> available;
  bool converterInGraph;  // an unconnected A-B converter named "YUV Transform" in the graph
  HRESULT expected;
  std::vector<std::wstring> filters;              // in the graph afterwards
  std::vector<std::pair<CLSID, int>> attempts;    // creations tried per class
  std::wstring rendererPeer;                      // the filter feeding the renderer
};

// Rows print as their names (the test names of CTest).
void PrintTo(const ConnectRow& row, std::ostream* os) { *os << row.name; }

class GraphConnectTest : public GraphBuildTest, public ::testing::WithParamInterface<ConnectRow> {};

// With A to B, B to C and C to D, three converters bridge A to D. Type E would need a fourth, so
// the graph gives up before D-E is created, which is why its count is 0. Both A-B classes lead to
// B there, yet B-C is tried once. In the last row the usable class is skipped for its merit, while
// the two other A-B classes are tried and cannot be made.
const ConnectRow kConnectRows[] = {
    {"Direct", kA, {kConvAB, kConvAB2, kConvBC}, true, S_OK,
     {L"Source", L"Renderer", L"YUV Transform"}, {{kConvAB, 0}, {kConvAB2, 0}}, L"Source"},
    {"ThroughAFilterInTheGraphBeforeAnyMapperClass", kB, {kConvAB, kConvAB2}, true, S_OK,
     {L"Source", L"Renderer", L"YUV Transform"}, {{kConvAB, 0}, {kConvAB2, 0}}, L"YUV Transform"},
    {"ThroughTheMapperBestMeritFirst", kB, {kConvAB, kConvAB2}, false, S_OK,
     {L"Source", L"Renderer", L"Converter A-B"}, {{kConvAB, 1}, {kConvAB2, 0}}, L"Converter A-B"},
    {"TheNextMeritWhenTheBestCannotBeMade", kB, {kConvAB2}, false, S_OK,
     {L"Source", L"Renderer", L"Converter A-B (unlikely)"}, {{kConvAB, 1}, {kConvAB2, 1}},
     L"Converter A-B (unlikely)"},
    {"ThreeFiltersInBetween", kD, {kConvAB, kConvBC, kConvCD, kConvDE}, false, S_OK,
     {L"Source", L"Renderer", L"Converter A-B", L"Converter B-C", L"Converter C-D"},
     {{kConvAB, 1}, {kConvBC, 1}, {kConvCD, 1}, {kConvDE, 0}}, L"Converter C-D"},
    {"BeyondDepthFourFailsAndTheIntermediatesAreRemovedEachClassTriedOnce", kE,
     {kConvAB, kConvAB2, kConvBC, kConvCD, kConvDE}, false, VFW_E_CANNOT_CONNECT, {L"Source", L"Renderer"},
     {{kConvAB, 1}, {kConvAB2, 1}, {kConvBC, 1}, {kConvCD, 1}, {kConvDE, 0}}, L"(none)"},
    {"ADoNotUseClassIsNeverTried", kB, {kDoNotUse}, false, VFW_E_CANNOT_CONNECT, {L"Source", L"Renderer"},
     {{kDoNotUse, 0}, {kConvAB, 1}, {kConvAB2, 1}}, L"(none)"},
};

TEST_P(GraphConnectTest, Connect) {
  const ConnectRow& row = GetParam();
  // Must precede Connect, since the mapper classes are created during that call.
  Available(row.available);
  AddSourceAndRenderer(kA, &row.rendererTakes);
  Ptr<PassThroughTransform> converter;
  if (row.converterInGraph) {
    converter = Ptr<PassThroughTransform>(PassThroughTransform::Create(L"YUV Transform"));
    converter->AcceptInput({Partial(kA)});
    converter->SetOutputSubtype(kB);
    ASSERT_EQ(graph_->AddFilter(converter->Filter(), L"YUV Transform"), S_OK);
  }
  EXPECT_EQ(graph_->Connect(source_->Pin(), r1_->Pin()), row.expected);
  // Compares the order as well as the names, and after a failure shows that no intermediate filter
  // was left in the graph.
  EXPECT_EQ(FilterNames(), row.filters);
  for (auto& [clsid, count] : row.attempts) EXPECT_EQ(Attempts(clsid), count) << qmcom::GuidToUtf8(clsid);
  EXPECT_EQ(NameOfPeerFilter(r1_->Pin()), row.rendererPeer);
  if (SUCCEEDED(row.expected)) {
    // The built chain streams.
    source_->SetScript(Samples(2));
    // Run may return S_FALSE while the change of state is still under way, so any success code is
    // accepted.
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_TRUE(r1_->WaitFor(Ev::Render, 2));
    ASSERT_EQ(control_->Stop(), S_OK);
  }
}

// The row's name becomes part of the test name, so it must be unique within the table and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, GraphConnectTest, ::testing::ValuesIn(kConnectRows),
                         [](const ::testing::TestParamInfo<ConnectRow>& info) { return std::string(info.param.name); });

TEST_F(GraphBuildTest, ConnectChecksItsPins) {
  AddSourceAndRenderer(kA, &kA);
  // Never added to the graph, which is the only thing wrong with it in the check below.
  Ptr<RecordingRenderer> outsider(RecordingRenderer::Create());
  EXPECT_EQ(graph_->Connect(nullptr, r1_->Pin()), E_POINTER);
  EXPECT_EQ(graph_->Connect(r1_->Pin(), source_->Pin()), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph_->Connect(source_->Pin(), outsider->Pin()), VFW_E_NOT_IN_GRAPH);
  // The checks from here on need this connection: a second Connect or a Render of the same output
  // pin must now be refused.
  ASSERT_EQ(graph_->Connect(source_->Pin(), r1_->Pin()), S_OK);
  EXPECT_EQ(graph_->Connect(source_->Pin(), r1_->Pin()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(graph_->Render(source_->Pin()), VFW_E_ALREADY_CONNECTED);
  // This pin is both connected and an input; the direction is what must be reported.
  EXPECT_EQ(graph_->Render(r1_->Pin()), VFW_E_INVALID_DIRECTION);
  // Each end of a connection is disconnected by its own call. After this one the source pin still
  // names its peer, until the second call below.
  EXPECT_EQ(graph_->Disconnect(r1_->Pin()), S_OK);
  Ptr<IPin> peer;
  EXPECT_EQ(source_->Pin()->ConnectedTo(peer.out()), S_OK) << "Disconnect takes one pin only";
  EXPECT_EQ(graph_->Disconnect(source_->Pin()), S_OK);
}

// ---------------------------------------------------------------- Render
struct RenderRow {
  const char* name;
  GUID sourceType;
  bool rendererInGraph;  // taking B
  std::vector<CLSID> available;
  HRESULT expected;
  std::vector<std::wstring> filters;
  // Counts creations tried, including failed ones.
  int rendererAttempts;  // of the mapper renderer class
};

void PrintTo(const RenderRow& row, std::ostream* os) { *os << row.name; }

class GraphRenderTest : public GraphBuildTest, public ::testing::WithParamInterface<RenderRow> {};

// In the row where nothing takes the type, the source gives C while the renderer class is listed
// for B, so it is not even created. In the last row the converter reaches B, the renderer class is
// tried once without success, and the converter has to leave the graph again.
const RenderRow kRenderRows[] = {
    {"TheRendererInTheGraphBeforeANewOne", kB, true, {kRendererB}, S_OK, {L"Source", L"Renderer"}, 0},
    {"TheRendererInTheGraphThroughAConverter", kA, true, {kConvAB, kRendererB}, S_OK,
     {L"Source", L"Renderer", L"Converter A-B"}, 0},
    {"ANewRendererFromTheMapper", kB, false, {kRendererB}, S_OK, {L"Source", L"Test Renderer B"}, 1},
    {"AConverterAndANewRenderer", kA, false, {kConvAB, kRendererB}, S_OK,
     {L"Source", L"Converter A-B", L"Test Renderer B"}, 1},
    {"NothingTakesIt", kC, false, {kConvAB, kRendererB}, VFW_E_CANNOT_RENDER, {L"Source"}, 0},
    {"AConverterWhoseOutputNothingTakesIsRemoved", kA, false, {kConvAB}, VFW_E_CANNOT_RENDER, {L"Source"}, 1},
};

TEST_P(GraphRenderTest, Render) {
  const RenderRow& row = GetParam();
  Available(row.available);
  AddSourceAndRenderer(row.sourceType, row.rendererInGraph ? &kB : nullptr);
  EXPECT_EQ(graph_->Render(source_->Pin()), row.expected);
  EXPECT_EQ(FilterNames(), row.filters);
  EXPECT_EQ(Attempts(kRendererB), row.rendererAttempts);
  if (SUCCEEDED(row.expected)) {
    // Stamps are in units of 100 ns, so the two samples are 10 ms apart.
    source_->SetScript(Samples(2, 100000));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The end is observed through the graph's events, because a renderer that came from the mapper
    // is not held by the test. This also requires that no other event comes first.
    EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE) << "the rendered branch plays to its end";
    ASSERT_EQ(control_->Stop(), S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GraphRenderTest, ::testing::ValuesIn(kRenderRows),
                         [](const ::testing::TestParamInfo<RenderRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- RenderFile
struct RenderFileRow {
  const char* name;
  const wchar_t* file;
  std::vector<GUID> pins;
  HRESULT expected;
  // Tells which of the two factories must have made one filter; the other must have made none.
  bool asfReader;  // else the generic source
  std::vector<std::wstring> filters;
};

void PrintTo(const RenderFileRow& row, std::ostream* os) { *os << row.name; }

class GraphRenderFileTest : public GraphBuildTest, public ::testing::WithParamInterface<RenderFileRow> {};

// The extension decides the source class regardless of case, and only in the last path element: in
// "/media/x.asf/clip" the dot belongs to a directory, so the generic source is used. The renderer
// takes B, so pins B and C give a partial result and C alone an error. After an error the source
// is gone from the graph, and otherwise it bears the file string as its name.
const RenderFileRow kRenderFileRows[] = {
    {"WmaByTheAsfReader", L"/media/clip.WMA", {kB}, S_OK, true, {L"Renderer", L"/media/clip.WMA"}},
    {"Mp4ByTheGenericSourcePartly", L"movie.mp4", {kB, kC}, VFW_S_PARTIAL_RENDER, false, {L"Renderer", L"movie.mp4"}},
    {"WmvNothingRendered", L"movie.wmv", {kC}, VFW_E_CANNOT_RENDER, true, {L"Renderer"}},
    {"AFailedLoad", L"bad.asf", {kB}, VFW_E_UNKNOWN_FILE_TYPE, true, {L"Renderer"}},
    {"NoExtensionInTheLastElement", L"/media/x.asf/clip", {kB}, S_OK, false, {L"Renderer", L"/media/x.asf/clip"}},
};

TEST_P(GraphRenderFileTest, RenderFile) {
  const RenderFileRow& row = GetParam();
  std::vector<GUID> pins = row.pins;
  // Both factories build sources with the same pins and differ only in the class ID, so the
  // creation counts show the choice.
  auto* asf = new FunctionFactory([pins] { return TestFileSource::Create(CLSID_AsfReader, pins)->Filter(); });
  auto* generic =
      new FunctionFactory([pins] { return TestFileSource::Create(CLSID_GenericSourceSplitter, pins)->Filter(); });
  DWORD asfCookie = 0, genericCookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_AsfReader, asf, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &asfCookie), S_OK);
  ASSERT_EQ(CoRegisterClassObject(CLSID_GenericSourceSplitter, generic, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &genericCookie),
            S_OK);
  r1_ = ProbeRenderer::Create(L"Renderer");
  // Available is not called in this test, so no mapper class can be created and this renderer is
  // the only possible end for a pin.
  r1_->AcceptOnly({Partial(kB)});
  ASSERT_EQ(graph_->AddFilter(r1_->Filter(), L"Renderer"), S_OK);

  EXPECT_EQ(graph_->RenderFile(row.file, nullptr), row.expected);
  EXPECT_EQ(asf->Created(), row.asfReader ? 1 : 0);
  EXPECT_EQ(generic->Created(), row.asfReader ? 0 : 1);
  EXPECT_EQ(FilterNames(), row.filters);

  // Revoking drops the registration's reference and the Release below the test's own. A
  // registration left behind would serve later tests, among them the one that expects
  // REGDB_E_CLASSNOTREG.
  ASSERT_EQ(CoRevokeClassObject(asfCookie), S_OK);
  ASSERT_EQ(CoRevokeClassObject(genericCookie), S_OK);
  asf->Release();
  generic->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, GraphRenderFileTest, ::testing::ValuesIn(kRenderFileRows),
                         [](const ::testing::TestParamInfo<RenderFileRow>& info) { return std::string(info.param.name); });

TEST_F(GraphBuildTest, AddSourceFilterLoadsTheFileAndHandsTheSourceOut) {
  auto* generic = new FunctionFactory([] { return TestFileSource::Create(CLSID_GenericSourceSplitter, {kA})->Filter(); });
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_GenericSourceSplitter, generic, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  Ptr<IBaseFilter> source;
  // The second argument becomes the filter's name in the graph, while the file name goes to Load;
  // both are checked below.
  ASSERT_EQ(graph_->AddSourceFilter(L"clip.mpg", L"AsyncReader", source.out()), S_OK);
  auto file = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
  LPOLESTR name = nullptr;
  ASSERT_EQ(file->GetCurFile(&name, nullptr), S_OK);
  EXPECT_STREQ(name, L"clip.mpg");
  CoTaskMemFree(name);
  EXPECT_EQ(FilterNames(), (std::vector<std::wstring>{L"AsyncReader"}));
  Ptr<IBaseFilter> none;
  // The source is created here but its Load refuses the name, and the caller must get no filter.
  EXPECT_EQ(graph_->AddSourceFilter(L"bad.mpg", nullptr, none.out()), VFW_E_UNKNOWN_FILE_TYPE);
  EXPECT_FALSE(none);
  EXPECT_EQ(graph_->AddSourceFilter(nullptr, nullptr, none.out()), E_POINTER);
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  generic->Release();
  // Without a registered source class the creation's failure comes back.
  EXPECT_EQ(graph_->RenderFile(L"clip.wma", nullptr), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace qmdshow_test
