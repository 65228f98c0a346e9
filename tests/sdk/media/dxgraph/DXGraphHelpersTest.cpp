// The graph-building helpers against test filters with chosen pins in a real
// filter graph manager, and against the synthetic capture devices. Every
// helper must leave each filter's and pin's reference count as it found it,
// except for what it hands out.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/Testing.h"
#include "platform/win/Sinks.h"
#include "sdk/media/DXGraph.h"
#include "tests/sdk/media/dxgraph/PinFilter.h"

namespace {

using dxgraph_test::LiveTestObjects;
using dxgraph_test::PinFilter;
using dxgraph_test::PinSpec;
using dxgraph_test::PlainType;
using dxgraph_test::TypePair;

// Makes a free-standing output pin description; the trailing false means the pin's media types can
// be enumerated. With no types given the pin offers none, which is enough for tests that look at
// direction, name or connection alone.
PinSpec Out(const wchar_t* id, const wchar_t* name, std::vector<TypePair> types = {}) {
  return PinSpec{PINDIR_OUTPUT, id, name, std::move(types), false};
}
PinSpec In(const wchar_t* id, const wchar_t* name, std::vector<TypePair> types = {}) {
  return PinSpec{PINDIR_INPUT, id, name, std::move(types), false};
}
// The identifier doubles as the pin name, and the trailing true makes enumerating the pin's media
// types fail. Searches that read types must cope with this pin, while searches by direction do not
// notice it.
PinSpec Broken(PIN_DIRECTION direction, const wchar_t* id) {
  return PinSpec{direction, id, id, {}, true};
}

const TypePair kYuy2{MEDIATYPE_Video, MEDIASUBTYPE_YUY2};
const TypePair kMpeg2Video{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO};
const TypePair kSubPicture{MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE};
const TypePair kPcm{MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
const TypePair kMp3{MEDIATYPE_Audio, MEDIASUBTYPE_MP3};
const TypePair kAc3{MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3};
// GUID_NULL as subtype makes a partial type: the major type is fixed and the subtype left open.
// The connecting tests give these to input pins, so that a search by major type can tell an audio
// input from a video input.
const TypePair kAnyVideo{MEDIATYPE_Video, GUID_NULL};
const TypePair kAnyAudio{MEDIATYPE_Audio, GUID_NULL};

// Gives "(none)" for a null pin, so a failed search shows up as a readable mismatch instead of a
// crash. QueryId hands over a string allocated with the COM task allocator, so it is copied and
// then freed here; CoTaskMemFree accepts null, which covers a QueryId that set nothing.
std::wstring PinId(IPin* pin) {
  if (!pin) return L"(none)";
  LPWSTR id = nullptr;
  pin->QueryId(&id);
  std::wstring text = id ? id : L"";
  CoTaskMemFree(id);
  return text;
}

// Cuts each wide character down to one char, which keeps the text intact only for plain ASCII such
// as the identifiers and names used here. The tests compare narrow strings so that a failure
// prints legible text.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The peer's identifier, or "(none)".
std::wstring PeerId(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return L"(none)";
  std::wstring id = PinId(peer);
  // ConnectedTo hands out the peer with a reference added. Without this release the very act of
  // looking at a connection would change the counts that Refs() compares.
  peer->Release();
  return id;
}

// Gives each test a fresh graph and keeps the filters it adds, then checks at the end that nothing
// is left alive. Tests take a Refs() snapshot, call a helper, release what it handed out and
// compare again; TearDown catches leaks that such a local comparison does not cover, such as
// enumerators, the graph's own objects and COM initialisation.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before Create(), so that TearDown can tell whether the graph undid each COM
    // initialisation it made on this thread. Read afterwards, the starting value would already
    // include the graph's share.
    initialCount_ = qmcom::ThreadInitCount();
    ASSERT_EQ(graph->Create(), 1);
  }
  void TearDown() override {
    // Order matters: the tests' references go first, then the graph with the references it holds
    // on its filters, and only then are the live counters read. Checking before graph.reset()
    // would report filters that the graph still rightly owns.
    for (PinFilter* f : filters) f->Release();
    filters.clear();
    graph.reset();
    EXPECT_EQ(LiveTestObjects(), 0) << "test filters or their enumerators left alive";
    EXPECT_EQ(qmdshow::testing::ObjectCount(), 0);
    EXPECT_EQ(qmcom::LiveObjectCount(), 0);
    EXPECT_EQ(qmcom::ThreadInitCount(), initialCount_);
  }

  // A filter in the graph; the test keeps one reference until the end.
  PinFilter* Add(std::vector<PinSpec> pins, const wchar_t* name, int pages = -1) {
    // Create returns the filter with one reference, which the filters list owns until TearDown.
    // The default of -1 pages gives a filter without ISpecifyPropertyPages; tests that need
    // property pages pass a page count such as 2 or 3.
    PinFilter* f = PinFilter::Create(std::move(pins), GUID_NULL, pages);
    EXPECT_TRUE(SUCCEEDED(graph->AddFilterObject(f->Filter(), name)));
    filters.push_back(f);
    return f;
  }
  // Connects output pin n of a to input pin m of b directly.
  void Link(PinFilter* a, size_t n, PinFilter* b, size_t m) {
    // ConnectPinsDirect reports success as 1, unlike the helpers that return an HRESULT, where
    // S_OK is 0. Take care not to swap the two conventions when adding checks.
    ASSERT_EQ(graph->ConnectPinsDirect(a->Pin(n), b->Pin(m), nullptr), 1);
  }
  // A flat snapshot: for each filter in the order added, its own count first and then one count
  // per pin. With a single filter, entry 0 is the filter and entry i + 1 is pin i, which some
  // tests rely on. Adding a filter lengthens the list, so take a new snapshot after each Add().
  std::vector<LONG> Refs() {
    std::vector<LONG> all;
    for (PinFilter* f : filters) {
      auto r = f->AllRefs();
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }
  // Lists the names in the order the graph's enumerator gives them, and callers compare that order
  // as well as the names. If the enumerator cannot be made the list is empty, which looks the same
  // as an empty graph.
  std::vector<std::wstring> FilterNames() {
    std::vector<std::wstring> names;
    IEnumFilters* e = nullptr;
    if (FAILED(graph->GetGraph()->EnumFilters(&e))) return names;
    IBaseFilter* f = nullptr;
    ULONG n = 0;
    // Each successful Next hands out one filter with a reference, released at the end of the
    // round. The loop ends on any code other than S_OK, so S_FALSE at the end of the list and an
    // error both stop it.
    while (e->Next(1, &f, &n) == S_OK) {
      FILTER_INFO info{};
      f->QueryFilterInfo(&info);
      // QueryFilterInfo adds a reference to the graph it reports. Dropping it here keeps the graph
      // from being held alive past graph.reset() in TearDown.
      if (info.pGraph) info.pGraph->Release();
      names.push_back(info.achName);
      f->Release();
    }
    e->Release();
    return names;
  }

  // Held by pointer rather than as a plain member so that TearDown can destroy the graph while the
  // fixture still exists and check the counters afterwards.
  std::unique_ptr<CDXGraph> graph = std::make_unique<CDXGraph>();
  std::vector<PinFilter*> filters;

 private:
  int initialCount_ = 0;
};

// ---------------------------------------------------------------- pin searches

TEST_F(HelperTest, PinSearchesPickThePinsTheirRulesName) {
  // The pins are laid out to separate the rules. With o1 connected, the free outputs in order are
  // o2, o3 and o4; o2 offers nothing but a sub-picture type, while o4 offers a sub-picture type
  // first and MPEG-2 video second. Changing the order or the types changes the expected pins in
  // the table below.
  PinFilter* f = Add({In(L"i0", L"Video In", {kYuy2}),
                      Out(L"o1", L"Video Capture", {kYuy2}),  // connected below
                      Out(L"o2", L"Sub Picture", {kSubPicture}),
                      Out(L"o3", L"Audio Out", {kPcm}),
                      Out(L"o4", L"Video Capture Pin", {kSubPicture, kMpeg2Video}),
                      In(L"i5", L"Capture In", {kPcm})},
                     L"Subject");
  PinFilter* sink = Add({In(L"s0", L"Sink In")}, L"Sink");
  Link(f, 1, sink, 0);

  using Search = std::function<HRESULT(CDXGraph&, IBaseFilter*, IPin**)>;
  const AM_MEDIA_TYPE yuy2 = PlainType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  const AM_MEDIA_TYPE mpeg2 = PlainType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
  // A null pin marks a search expected to fail. The second argument of FindPinByName is 0 for
  // outputs and 1 for inputs, the reverse of the PIN_DIRECTION values, where PINDIR_INPUT is 0.
  // Name searches also pass over connected pins: "Video" fits o1, "Video Capture", but o1 is
  // taken, so the answer is o4, "Video Capture Pin".
  const struct {
    const char* name;
    Search search;
    HRESULT hr;
    const wchar_t* pin;
  } cases[] = {
      {"GetPin output skips the connected pin", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.GetPin(x, PINDIR_OUTPUT, p); }, S_OK, L"o2"},
      {"GetPin input", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.GetPin(x, PINDIR_INPUT, p); }, S_OK, L"i0"},
      {"video pin skips sub-picture only", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindUnconnectedVideoPin(x, p); }, S_OK, L"o4"},
      {"major type audio, output", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByMajorType(x, PINDIR_OUTPUT, MEDIATYPE_Audio, p); }, S_OK, L"o3"},
      {"major type audio, input", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByMajorType(x, PINDIR_INPUT, MEDIATYPE_Audio, p); }, S_OK, L"i5"},
      {"major type video takes a sub-picture pin", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByMajorType(x, PINDIR_OUTPUT, MEDIATYPE_Video, p); }, S_OK, L"o2"},
      {"major type nobody offers", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByMajorType(x, PINDIR_OUTPUT, MEDIATYPE_Stream, p); }, E_FAIL, nullptr},
      {"name part at the start", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "Video", p); }, S_OK, L"o4"},
      {"name part inside", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "Capture", p); }, S_OK, L"o4"},
      {"name part at the end", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "Pin", p); }, S_OK, L"o4"},
      {"name part of another pin", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "Sub", p); }, S_OK, L"o2"},
      {"name part in other letter case", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "capture", p); }, E_FAIL, nullptr},
      {"name part longer than any name", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "Pins", p); }, E_FAIL, nullptr},
      {"name of an input pin", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 1, "Capture", p); }, S_OK, L"i5"},
      {"no name part: first free output", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, nullptr, p); }, S_OK, L"o2"},
      {"empty name part: first free output", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindPinByName(x, 0, "", p); }, S_OK, L"o2"},
      {"connected output", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindConnectedPin(x, PINDIR_OUTPUT, p); }, S_OK, L"o1"},
      {"no connected input", [](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindConnectedPin(x, PINDIR_INPUT, p); }, E_FAIL, nullptr},
      {"connected output by type", [&](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindConnectedPinByType(x, PINDIR_OUTPUT, &yuy2, p); }, S_OK, L"o1"},
      {"connected output of another subtype", [&](CDXGraph& g, IBaseFilter* x, IPin** p) { return g.FindConnectedPinByType(x, PINDIR_OUTPUT, &mpeg2, p); }, E_FAIL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = Refs();
    // Starts from a non-null dummy that is not dereferenced. A search that fails without clearing
    // its result would leave 0x1 behind and so miss the nullptr check below; starting from null
    // would hide that.
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(c.search(*graph, f->Filter(), &pin), c.hr);
    if (c.pin) {
      EXPECT_EQ(Narrow(PinId(pin)), Narrow(c.pin));
      if (pin) pin->Release();
    } else {
      EXPECT_EQ(pin, nullptr) << "nothing is handed out on failure";
    }
    // Compared only after the found pin was released, so a search that takes two references, or
    // forgets one on a pin it passed over, shows up here.
    EXPECT_EQ(Refs(), before);
  }

  // Four outputs less the connected o1 give 3; both inputs, i0 and i5, are free and give 2. The
  // start value of -1 shows that the helper writes the count itself.
  int count = -1;
  EXPECT_EQ(graph->CountUnconnectedPins(f->Filter(), PINDIR_OUTPUT, &count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(graph->CountUnconnectedPins(f->Filter(), PINDIR_INPUT, &count), S_OK);
  EXPECT_EQ(count, 2);
}

// Covers two ways for a search to come up empty: each pin of the wanted direction is connected, or
// reading a pin's types fails. Both give E_FAIL and a null pin, so a caller cannot tell them apart
// by the code.
TEST_F(HelperTest, SearchesFailWhenEveryPinIsTakenOrTypesCannotBeRead) {
  PinFilter* full = Add({Out(L"a", L"A", {kYuy2}), Out(L"b", L"B", {kYuy2})}, L"Full");
  PinFilter* sink = Add({In(L"x", L"X"), In(L"y", L"Y")}, L"Sink");
  Link(full, 0, sink, 0);
  Link(full, 1, sink, 1);
  auto before = Refs();
  IPin* pin = nullptr;
  EXPECT_EQ(graph->GetPin(full->Filter(), PINDIR_OUTPUT, &pin), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(graph->GetPin(sink->Filter(), PINDIR_INPUT, &pin), E_FAIL);
  EXPECT_EQ(graph->FindUnconnectedVideoPin(full->Filter(), &pin), E_FAIL);
  EXPECT_EQ(Refs(), before);

  // A pin whose types cannot be enumerated stops the type searches, even with
  // a matching pin after it; searches without types still take it.
  PinFilter* broken = Add({Broken(PINDIR_OUTPUT, L"bad"), Out(L"good", L"Good", {kYuy2})}, L"Broken");
  // Taken again because Add() put another filter into the list; the earlier snapshot is shorter
  // and would no longer compare equal.
  before = Refs();
  EXPECT_EQ(graph->FindPinByMajorType(broken->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, &pin), E_FAIL);
  EXPECT_EQ(graph->FindUnconnectedVideoPin(broken->Filter(), &pin), E_FAIL);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(Refs(), before);
  // GetPin goes by direction and connection without reading types, so it returns the first pin,
  // "bad", which the type searches above stumbled over.
  ASSERT_EQ(graph->GetPin(broken->Filter(), PINDIR_OUTPUT, &pin), S_OK);
  EXPECT_EQ(Narrow(PinId(pin)), "bad");
  pin->Release();
  EXPECT_EQ(Refs(), before);
}

// Four of the five outputs here offer a video type, but "vc" is connected, which leaves v2, v0 and
// v1. The identifiers are deliberately out of alphabetical order, so a helper that sorted its
// result would fail. Sub-picture types count as video in these searches, unlike in
// FindUnconnectedVideoPin.
TEST_F(HelperTest, CollectingSearchesKeepEnumerationOrderAndTheCapacity) {
  PinFilter* f = Add({Out(L"v2", L"Video 2", {kAc3, kSubPicture}), Out(L"a", L"Audio", {kPcm}),
                      Out(L"v0", L"Video 0", {kYuy2}), In(L"in", L"In", {kYuy2}), Out(L"vc", L"Connected", {kYuy2}),
                      Out(L"v1", L"Video 1", {kMpeg2Video})},
                     L"Demux");
  PinFilter* sink = Add({In(L"s", L"S")}, L"Sink");
  Link(f, 4, sink, 0);
  auto before = Refs();

  IPin* pins[CDXGraph::kPinListCapacity] = {};
  int count = 0;
  ASSERT_EQ(graph->CollectPins(f->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, &count, pins, CDXGraph::kPinListCapacity),
            S_OK);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Narrow(PinId(pins[0]) + L"," + PinId(pins[1]) + L"," + PinId(pins[2])), "v2,v0,v1");
  // Entry 0 of the snapshot is the filter's own count, so before[1] belongs to pin 0, "v2". The
  // caller owns the added reference and must release each of the count entries.
  EXPECT_EQ(f->PinRefs(0), before[1] + 1) << "each collected pin carries one reference";
  for (int i = 0; i < count; ++i) pins[i]->Release();
  EXPECT_EQ(Refs(), before);

  // The typed form appends to a list that holds an entry already, with a copy
  // of each pin's first matching type.
  DXMediaTypeList types;
  // The entry placed in advance needs its own reference, because the loop at the end releases all
  // four entries alike. Without the AddRef the pin's count would end one too low.
  IPin* earlier = f->Pin(1);
  earlier->AddRef();
  pins[0] = earlier;
  count = 1;
  ASSERT_EQ(graph->CollectPinsByMajorType(f->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, types, &count, pins,
                                          CDXGraph::kPinListCapacity),
            S_OK);
  // One earlier entry plus three found pins give 4, while the type list started empty and holds 3.
  // The two lists are therefore shifted here: types[0] describes pins[1], and so on.
  ASSERT_EQ(count, 4);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0]->subtype, MEDIASUBTYPE_DVD_SUBPICTURE) << "the first matching type, not the first type";
  EXPECT_EQ(types[1]->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(types[2]->subtype, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(Narrow(PinId(pins[1])), "v2");
  // The copied types are owned separately from the pins: this frees the copies and empties nothing
  // in the pin array, whose references are released one by one below.
  CDXGraph::FreeMediaTypeList(types);
  for (int i = 0; i < count; ++i) pins[i]->Release();
  EXPECT_EQ(Refs(), before);
}

// More pins match than the list can hold. The helpers report S_OK with a full list instead of an
// error, so a caller sees no sign that pins were left out. The test needs kPinListCapacity to be
// below 20 to mean anything.
TEST_F(HelperTest, CollectingTwentyMatchingPinsGivesTheSixteenThatFit) {
  std::vector<PinSpec> specs;
  std::vector<std::wstring> ids;
  // All identifiers are stored before the next loop takes c_str() pointers to them. Building both
  // lists in one loop could let ids grow and move its strings, leaving earlier pointers dangling.
  for (int i = 0; i < 20; ++i) ids.push_back(L"sp" + std::to_wstring(i));
  for (const auto& id : ids) specs.push_back(Out(id.c_str(), id.c_str(), {kSubPicture}));
  PinFilter* f = Add(std::move(specs), L"Vob Demux");
  auto before = Refs();

  // Guard entries behind the list show any write past it.
  IPin* pins[CDXGraph::kPinListCapacity + 4] = {};
  // A marker address that is compared but not dereferenced; the release loop below stops at count,
  // so it does not reach the guards as long as the capacity is respected.
  IPin* const guard = reinterpret_cast<IPin*>(0x5A);
  for (int i = CDXGraph::kPinListCapacity; i < CDXGraph::kPinListCapacity + 4; ++i) pins[i] = guard;
  // Both rounds share the pins array. The second starts with count at 0 and overwrites the
  // pointers left from the first, which were released and carry no reference any more.
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "CollectPinsByMajorType" : "CollectPins");
    int count = 0;
    DXMediaTypeList types;
    HRESULT hr = typed ? graph->CollectPinsByMajorType(f->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, types, &count,
                                                        pins, CDXGraph::kPinListCapacity)
                       : graph->CollectPins(f->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, &count, pins,
                                            CDXGraph::kPinListCapacity);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(count, CDXGraph::kPinListCapacity);
    if (typed) {
      EXPECT_EQ(types.size(), static_cast<size_t>(CDXGraph::kPinListCapacity));
    }
    for (int i = CDXGraph::kPinListCapacity; i < CDXGraph::kPinListCapacity + 4; ++i) EXPECT_EQ(pins[i], guard);
    for (int i = 0; i < CDXGraph::kPinListCapacity; ++i) EXPECT_EQ(pins[i], f->Pin(static_cast<size_t>(i)));
    // The offset of one skips the filter's own count at the front of the snapshot. A helper that
    // took a reference before checking for room would show up on these last pins.
    for (size_t i = CDXGraph::kPinListCapacity; i < 20; ++i)
      EXPECT_EQ(f->PinRefs(i), before[i + 1]) << "pins beyond the capacity are not held";
    for (int i = 0; i < count; ++i) pins[i]->Release();
    // Called in the untyped round too, where the list is still empty, so the clean-up is the same
    // for both forms.
    CDXGraph::FreeMediaTypeList(types);
    EXPECT_EQ(Refs(), before);
  }
}

// Two good pins come before the unreadable one, so the helpers already hold v0 and v1 when the
// failure comes. The call is all or nothing: count goes back to 0 and the type list is empty, even
// though v3 after the bad pin would match.
TEST_F(HelperTest, CollectingStopsAndReleasesEverythingWhenTypesCannotBeRead) {
  PinFilter* f = Add({Out(L"v0", L"V0", {kYuy2}), Out(L"v1", L"V1", {kYuy2}), Broken(PINDIR_OUTPUT, L"bad"),
                      Out(L"v3", L"V3", {kYuy2})},
                     L"Demux");
  auto before = Refs();
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "CollectPinsByMajorType" : "CollectPins");
    IPin* pins[CDXGraph::kPinListCapacity] = {};
    int count = 0;
    DXMediaTypeList types;
    HRESULT hr = typed ? graph->CollectPinsByMajorType(f->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, types, &count,
                                                        pins, CDXGraph::kPinListCapacity)
                       : graph->CollectPins(f->Filter(), PINDIR_OUTPUT, MEDIATYPE_Video, &count, pins,
                                            CDXGraph::kPinListCapacity);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(types.empty());
    // The test itself releases nothing in this case. The helper has already given back its
    // references, so a caller that released the array entries after a failure would release them a
    // second time.
    EXPECT_EQ(Refs(), before) << "every pin collected so far is released once";
  }
}

// Flag 1 sorts upwards, 0 downwards, and the values tried besides, 2 and -1, leave the list as it
// was while still returning S_OK. "a" sorts before "a2", being its beginning.
TEST_F(HelperTest, SortPinsByIdOrdersByIdentifierOrLeavesTheList) {
  PinFilter* f = Add({Out(L"b", L"B"), Out(L"c", L"C"), Out(L"a", L"A"), Out(L"a2", L"A2")}, L"F");
  const struct {
    int flag;
    const char* order;
  } cases[] = {{1, "a,a2,b,c"}, {0, "c,b,a2,a"}, {2, "b,c,a,a2"}, {-1, "b,c,a,a2"}};
  auto before = Refs();
  for (const auto& c : cases) {
    // These pointers are borrowed from the filter without AddRef. Sorting only moves entries
    // within the array, so no count may change and nothing is released afterwards.
    IPin* pins[4] = {f->Pin(0), f->Pin(1), f->Pin(2), f->Pin(3)};
    EXPECT_EQ(graph->SortPinsById(pins, 4, c.flag), S_OK);
    std::wstring order;
    for (IPin* p : pins) order += (order.empty() ? L"" : L",") + PinId(p);
    EXPECT_EQ(Narrow(order), c.order) << "flag " << c.flag;
  }
  // A list of one has no pair to compare; it must come back unchanged.
  IPin* one[1] = {f->Pin(2)};
  EXPECT_EQ(graph->SortPinsById(one, 1, 1), S_OK);
  EXPECT_EQ(one[0], f->Pin(2));
  EXPECT_EQ(Refs(), before);
}

// Pin 0 offers a video type ahead of three audio types, pin 1 offers no audio and pin 2 cannot be
// read. GetAudioSubtype has to step over YUY2 to reach PCM, and gives E_FAIL alike for "no audio"
// and "unreadable".
TEST_F(HelperTest, MediaTypesOfOnePin) {
  PinFilter* f = Add({Out(L"av", L"AV", {kYuy2, kPcm, kMp3, kAc3}), Out(L"v", L"V", {kYuy2}),
                      Broken(PINDIR_OUTPUT, L"bad")},
                     L"F");
  auto before = Refs();
  GUID subtype = GUID_NULL;
  EXPECT_EQ(graph->GetAudioSubtype(f->Pin(0), &subtype), S_OK);
  EXPECT_EQ(subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(graph->GetAudioSubtype(f->Pin(1), &subtype), E_FAIL);
  EXPECT_EQ(graph->GetAudioSubtype(f->Pin(2), &subtype), E_FAIL);

  // GetAudioSubtypes does tell the two empty results apart: S_FALSE when the pin has no audio
  // type, E_FAIL when the types cannot be read, with a count of 0 in both. A capacity of 2 drops
  // the third subtype, AC-3, and still gives S_OK.
  const struct {
    size_t pin;
    int capacity;
    HRESULT hr;
    std::vector<GUID> subtypes;
  } cases[] = {
      {0, 8, S_OK, {MEDIASUBTYPE_PCM, MEDIASUBTYPE_MP3, MEDIASUBTYPE_DOLBY_AC3}},
      {0, 2, S_OK, {MEDIASUBTYPE_PCM, MEDIASUBTYPE_MP3}},
      {1, 8, S_FALSE, {}},
      {2, 8, E_FAIL, {}},
  };
  for (const auto& c : cases) {
    // Nine entries are one more than the largest capacity in the table, so the entry just past the
    // count exists in each case. The fill value is a major type that no row expects as a subtype,
    // which makes a stray write visible.
    GUID subtypes[9];
    for (GUID& g : subtypes) g = MEDIATYPE_Stream;
    int count = -1;
    EXPECT_EQ(graph->GetAudioSubtypes(f->Pin(c.pin), subtypes, &count, c.capacity), c.hr);
    // An assertion rather than an expectation, because the count decides which entries are looked
    // at next.
    ASSERT_EQ(count, static_cast<int>(c.subtypes.size()));
    for (size_t i = 0; i < c.subtypes.size(); ++i) EXPECT_EQ(subtypes[i], c.subtypes[i]);
    EXPECT_EQ(subtypes[c.subtypes.size()], MEDIATYPE_Stream) << "nothing beyond the count is written";
  }

  const AM_MEDIA_TYPE mp3 = PlainType(MEDIATYPE_Audio, MEDIASUBTYPE_MP3);
  // Same subtype as mp3 under the wrong major type. It must be refused, which shows that a match
  // on the subtype alone is not enough.
  const AM_MEDIA_TYPE videoMp3 = PlainType(MEDIATYPE_Video, MEDIASUBTYPE_MP3);
  EXPECT_EQ(graph->PinSupportsType(f->Pin(0), &mp3), S_OK);
  EXPECT_EQ(graph->PinSupportsType(f->Pin(0), &videoMp3), E_FAIL);
  EXPECT_EQ(graph->PinSupportsType(f->Pin(2), &mp3), E_FAIL);
  EXPECT_EQ(Refs(), before);
}

// ---------------------------------------------------------------- adding filters

TEST_F(HelperTest, AddFilterByClsidGivesTheCreationsCodeAndNoFilter) {
  // Two class identifiers that differ in the last digit: the first gets a class object registered
  // by this test, the second is left unregistered so that creating it fails.
  const CLSID registered = MakeGuid("{6A3B1C55-0E1F-4C7B-9D2A-5B8C7E6F1A01}");
  const CLSID unregistered = MakeGuid("{6A3B1C55-0E1F-4C7B-9D2A-5B8C7E6F1A02}");
  // The cookie undoes the registration at the end of the test. It must not be 0, since
  // CoRevokeClassObject needs the value of a registration that took effect.
  DWORD cookie = PinFilter::Register(registered, {In(L"in", L"In"), Out(L"out", L"Out")});
  ASSERT_NE(cookie, 0u);

  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(0x1);
  EXPECT_EQ(graph->AddFilterByClsid(registered, L"Made", &filter), S_OK);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"Made"});
  FILTER_INFO info{};
  filter->QueryFilterInfo(&info);
  // GetGraph() returns a more derived interface, so it is converted to IFilterGraph, the type
  // FILTER_INFO holds, before the pointers are compared. The reference added by QueryFilterInfo is
  // dropped on the next line.
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph->GetGraph()));
  if (info.pGraph) info.pGraph->Release();
  // Removing gives up the graph's reference; the one handed out by AddFilterByClsid still belongs
  // to the test and is released separately.
  EXPECT_EQ(graph->RemoveFilterFromGraph(filter), 1);
  filter->Release();

  // Asks COM directly first and records its failure code, then expects the very same code from the
  // helper. That way no particular code is written into the test, yet a helper that replaced it
  // with a general E_FAIL would be caught.
  IUnknown* direct = nullptr;
  HRESULT creation = CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&direct));
  ASSERT_TRUE(FAILED(creation));
  filter = reinterpret_cast<IBaseFilter*>(0x1);
  EXPECT_EQ(graph->AddFilterByClsid(unregistered, L"Missing", &filter), creation);
  EXPECT_EQ(filter, nullptr);
  EXPECT_TRUE(FilterNames().empty());

  // Misuse gives different codes: E_POINTER for a missing result pointer or a graph on which
  // Create() was not called, but E_FAIL for a null filter object.
  EXPECT_EQ(graph->AddFilterByClsid(registered, L"X", nullptr), E_POINTER);
  EXPECT_EQ(graph->AddFilterObject(nullptr, L"X"), E_FAIL);
  CDXGraph empty;
  EXPECT_EQ(empty.AddFilterByClsid(registered, L"X", &filter), E_POINTER);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// Creating a DMO filter takes two steps, making the wrapper and initialising it with the DMO and
// its category. The failing rows break the second step, and the wrapper must then be neither
// handed out nor left in the graph. The first row needs mp4sDmo to be available as a video decoder
// where the test runs.
TEST_F(HelperTest, AddDmoFilterInitialisesTheWrapperOrHandsOutNothing) {
  const CLSID mp4sDmo = MakeGuid("{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}");
  const CLSID unknownDmo = MakeGuid("{6A3B1C55-0E1F-4C7B-9D2A-5B8C7E6F1A03}");
  const struct {
    const char* name;
    CLSID dmo;
    GUID category;
    HRESULT hr;
  } cases[] = {
      {"video DMO as a video decoder", mp4sDmo, DMOCATEGORY_VIDEO_DECODER, S_OK},
      {"video DMO in the audio category", mp4sDmo, DMOCATEGORY_AUDIO_DECODER, E_INVALIDARG},
      {"unknown DMO", unknownDmo, DMOCATEGORY_VIDEO_DECODER, REGDB_E_CLASSNOTREG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_EQ(graph->AddDmoFilter(c.dmo, c.category, L"MP4s DMO", &filter), c.hr);
    if (SUCCEEDED(c.hr)) {
      ASSERT_NE(filter, nullptr);
      EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"MP4s DMO"});
      // Empties the graph again, because the failing rows that follow expect FilterNames() to be
      // empty.
      graph->RemoveFilterFromGraph(filter);
      filter->Release();
    } else {
      EXPECT_EQ(filter, nullptr);
      EXPECT_TRUE(FilterNames().empty());
    }
  }
}

// ---------------------------------------------------------------- connecting

TEST_F(HelperTest, ConnectHelpersPickThePinsTheirRulesName) {
  using Op = std::function<HRESULT(CDXGraph&, PinFilter* source, PinFilter* sink)>;
  // Each row connects from the same source, whose outputs are audio (0), sub (1) and video (2), to
  // the sink it describes. The order explains the results: ConnectFilters takes "audio" as the
  // first free output, a search for major type video takes "sub", and the video search passes over
  // both to reach "video". A null sourcePin means that no connection may come about.
  const struct {
    const char* name;
    std::vector<PinSpec> sink;
    Op op;
    HRESULT hr;
    const char* sourcePin;  // connected source pin, or null
    const char* sinkPin;
  } cases[] = {
      {"first free output to first free input", {In(L"in", L"In")},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) { return g.ConnectFilters(s->Filter(), d->Filter()); }, S_OK, "audio",
       "in"},
      {"video pin, not the sub-picture one", {In(L"in", L"In")},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) { return g.ConnectVideoPinToFilter(s->Filter(), d->Filter()); }, S_OK,
       "video", "in"},
      {"by major type video: the first output offering it", {In(L"in", L"In")},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) {
         return g.ConnectFiltersByType(s->Filter(), d->Filter(), MEDIATYPE_Video);
       },
       S_OK, "sub", "in"},
      {"pin to filter: the first free input", {In(L"ain", L"A", {kAnyAudio}), In(L"vin", L"V", {kAnyVideo})},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) { return g.ConnectPinToFilter(s->Pin(0), d->Filter()); }, S_OK,
       "audio", "ain"},
      {"pin to filter by type: the input of that major type",
       {In(L"ain", L"A", {kAnyAudio}), In(L"vin", L"V", {kAnyVideo})},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) {
         return g.ConnectPinToFilterByType(s->Pin(2), d->Filter(), MEDIATYPE_Video);
       },
       S_OK, "video", "vin"},
      {"by two types", {In(L"ain", L"A", {kAnyAudio}), In(L"vin", L"V", {kAnyVideo})},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) {
         return g.ConnectFiltersByTypes(s->Filter(), d->Filter(), MEDIATYPE_Audio, MEDIATYPE_Audio);
       },
       S_OK, "audio", "ain"},
      {"no input of the major type", {In(L"ain", L"A", {kAnyAudio})},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) {
         return g.ConnectPinToFilterByType(s->Pin(2), d->Filter(), MEDIATYPE_Video);
       },
       E_FAIL, nullptr, nullptr},
      {"no free input", {},
       [](CDXGraph& g, PinFilter* s, PinFilter* d) { return g.ConnectFilters(s->Filter(), d->Filter()); }, E_FAIL,
       nullptr, nullptr},
      {"missing filter", {In(L"in", L"In")},
       [](CDXGraph& g, PinFilter* s, PinFilter*) { return g.ConnectFilters(s->Filter(), nullptr); }, E_POINTER, nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each row, so that no connection carries over. Earlier pairs are out of the
    // graph but stay in the filters list, so the snapshots grow by one pair per row.
    PinFilter* source = Add({Out(L"audio", L"Audio", {kPcm}), Out(L"sub", L"Sub", {kSubPicture}),
                             Out(L"video", L"Video", {kYuy2})},
                            L"Source");
    PinFilter* sink = Add(c.sink, L"Sink");
    auto before = Refs();
    EXPECT_EQ(c.op(*graph, source, sink), c.hr);
    // Gathers each connected output as "pin->peer". If a helper made two connections, both would
    // be joined in this text and the comparison would fail, so the check also covers unwanted
    // extra connections.
    std::string connected;
    for (size_t i = 0; i < source->PinCount(); ++i) {
      std::wstring peer = PeerId(source->Pin(i));
      if (peer != L"(none)") connected += Narrow(PinId(source->Pin(i)) + L"->" + peer);
    }
    EXPECT_EQ(connected, c.sourcePin ? std::string(c.sourcePin) + "->" + c.sinkPin : std::string());
    // Counts are compared only when nothing was connected, since connected pins hold references to
    // each other and the numbers rightly differ after a success.
    if (!c.sourcePin) {
      EXPECT_EQ(Refs(), before);
    }
    EXPECT_EQ(graph->RemoveFilterFromGraph(source->Filter()), 1);
    EXPECT_EQ(graph->RemoveFilterFromGraph(sink->Filter()), 1);
    // Once both filters are out of the graph, the single reference left is the one in the filters
    // list. A higher number means that a connection or a helper still holds the filter.
    EXPECT_EQ(source->Refs(), 1);
    EXPECT_EQ(sink->Refs(), 1);
  }
}

// ---------------------------------------------------------------- neighbours, interfaces and teardown

// Source -> Split (two outputs) -> Left, Split -> Right (with property pages);
// Idle stays unconnected.
struct Chain {
  // The pointers in a Chain are borrowed; the references belong to the fixture's filters list, so
  // a Chain must not be used after that list has been released.
  PinFilter* source;
  PinFilter* split;
  PinFilter* left;
  PinFilter* right;
};

class NeighbourTest : public HelperTest {
 protected:
  // The order of the Add() calls fixes the order the tests expect from FilterNames(), and the pin
  // order of the splitter makes Left its first downstream neighbour and Right its second. Only
  // Right gets property pages, so an interface search has exactly one filter to find.
  Chain Build(bool idle = false) {
    Chain c{};
    c.source = Add({Out(L"s0", L"Out", {kYuy2})}, L"Source");
    c.split = Add({In(L"p0", L"In"), Out(L"p1", L"Out 1", {kYuy2}), Out(L"p2", L"Out 2", {kYuy2})}, L"Split");
    c.left = Add({In(L"l0", L"In")}, L"Left");
    c.right = Add({In(L"r0", L"In")}, L"Right", 2);
    if (idle) Add({In(L"i0", L"In")}, L"Idle");
    Link(c.source, 0, c.split, 0);
    Link(c.split, 1, c.left, 0);
    Link(c.split, 2, c.right, 0);
    return c;
  }
};

// A walk keeps the filter it starts from and follows connections in one direction only. From Left
// going upstream it removes Split and then Source, but Right stays, because it lies downstream of
// Split. Idle has no connection and survives each walk.
TEST_F(NeighbourTest, TeardownWalksRemoveWhatLiesInTheirDirection) {
  const struct {
    const char* name;
    std::function<void(CDXGraph&, const Chain&)> op;
    std::vector<std::wstring> remaining;
  } cases[] = {
      {"downstream of the source", [](CDXGraph& g, const Chain& c) { g.RemoveDownstream(c.source->Filter()); },
       {L"Source", L"Idle"}},
      {"downstream of the splitter", [](CDXGraph& g, const Chain& c) { g.RemoveDownstream(c.split->Filter()); },
       {L"Source", L"Split", L"Idle"}},
      {"upstream of a renderer", [](CDXGraph& g, const Chain& c) { g.RemoveUpstream(c.left->Filter()); },
       {L"Left", L"Right", L"Idle"}},
      {"upstream of the source", [](CDXGraph& g, const Chain& c) { g.RemoveUpstream(c.source->Filter()); },
       {L"Source", L"Split", L"Left", L"Right", L"Idle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain = Build(true);
    c.op(*graph, chain);
    EXPECT_EQ(FilterNames(), c.remaining);
    // Clears out what the walk left, so that the next row builds its chain in an empty graph and
    // the count checks below cover all five filters.
    ASSERT_EQ(graph->RemoveAllFilters(), S_OK);
    EXPECT_TRUE(FilterNames().empty());
    for (PinFilter* f : filters) {
      for (size_t i = 0; i < f->PinCount(); ++i) EXPECT_EQ(f->PinRefs(i), 0) << "pins left connected or held";
      EXPECT_EQ(f->Refs(), 1);
      // The filters are released here instead of in TearDown, which is why the list is cleared
      // after the loop: leaving the entries would release them twice and would mix old filters
      // into the next row.
      f->Release();
    }
    filters.clear();
  }
}

TEST_F(NeighbourTest, RemoveDownstreamOnASourceLeavesOnlyTheSource) {
  Chain c = Build();
  graph->RemoveDownstream(c.source->Filter());
  EXPECT_EQ(FilterNames(), std::vector<std::wstring>{L"Source"});
  EXPECT_EQ(PeerId(c.source->Pin(0)), L"(none)");
  // Being absent from the enumeration is one side; the filter itself must also have been told that
  // it left, so its stored graph is null again.
  EXPECT_EQ(c.split->Graph(), nullptr);
}

// Starts from a running graph, with the unconnected Idle included, and expects the graph both
// emptied and stopped by the one call. Run, IsRunning and IsStopped answer with 1 for yes, not
// with S_OK.
TEST_F(NeighbourTest, RemoveAllFiltersStopsARunningGraphFirst) {
  Build(true);
  ASSERT_EQ(graph->Run(), 1);
  ASSERT_EQ(graph->IsRunning(), 1);
  EXPECT_EQ(graph->RemoveAllFilters(), S_OK);
  EXPECT_TRUE(FilterNames().empty());
  EXPECT_EQ(graph->IsStopped(), 1);
}

TEST_F(NeighbourTest, NeighboursAndInterfacesAreFoundAlongThePins) {
  Chain c = Build(true);
  auto before = Refs();
  // Direction is meant from the filter's own pins: PINDIR_INPUT finds the upstream neighbour and
  // PINDIR_OUTPUT the downstream one. Of several neighbours the first connected pin decides, so
  // the splitter gives Left.
  const struct {
    const char* name;
    PinFilter* filter;
    PIN_DIRECTION direction;
    HRESULT hr;
    PinFilter* neighbour;
  } cases[] = {
      {"upstream of the splitter", c.split, PINDIR_INPUT, S_OK, c.source},
      {"first downstream of the splitter", c.split, PINDIR_OUTPUT, S_OK, c.left},
      {"nothing upstream of the source", c.source, PINDIR_INPUT, E_FAIL, nullptr},
      {"nothing downstream of a renderer", c.left, PINDIR_OUTPUT, E_FAIL, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    IBaseFilter* neighbour = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_EQ(graph->GetConnectedFilter(k.filter->Filter(), k.direction, &neighbour), k.hr);
    EXPECT_EQ(neighbour, k.neighbour ? k.neighbour->Filter() : nullptr);
    if (neighbour) neighbour->Release();
    EXPECT_EQ(Refs(), before);
  }

  DXFilterList list;
  // The list owns one reference per entry, and ReleaseFilterList releases each of them, so the
  // entry put in by hand needs a reference of its own.
  c.right->AddRef();
  list.push_back(c.right->Filter());  // already held: not added again
  EXPECT_EQ(graph->CollectConnectedFilters(c.split->Filter(), PINDIR_OUTPUT, list), S_OK);
  // Right was there already and keeps its place; Left is appended. Without the duplicate check the
  // walk over the splitter's outputs would give Right, Left, Right.
  EXPECT_EQ(list, (DXFilterList{c.right->Filter(), c.left->Filter()}));
  CDXGraph::ReleaseFilterList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Refs(), before);

  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(graph->FindFilterInterface(IID_ISpecifyPropertyPages, &object), S_OK);
  EXPECT_EQ(object, static_cast<ISpecifyPropertyPages*>(c.right));
  // A void pointer may only be turned back into the type it was made from, here
  // ISpecifyPropertyPages. Casting it straight to another interface could give a wrong address in
  // an object with several base classes.
  static_cast<IUnknown*>(static_cast<ISpecifyPropertyPages*>(object))->Release();
  object = reinterpret_cast<void*>(0x1);
  // FindFilterInterface passes on the last filter's refusal, E_NOINTERFACE, while
  // FindInterfaceInGraph further down answers a fruitless search with E_FAIL. Callers should test
  // for failure rather than for one code.
  EXPECT_EQ(graph->FindFilterInterface(IID_IAMStreamConfig, &object), E_NOINTERFACE) << "the last query's code";
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(graph->FindPinInterface(c.split->Filter(), IID_IPin, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(c.split->Pin(0)));
  static_cast<IPin*>(object)->Release();
  EXPECT_EQ(graph->FindInterfaceInGraph(IID_IPin, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(c.source->Pin(0))) << "the first filter's pins come first";
  static_cast<IPin*>(object)->Release();
  EXPECT_EQ(graph->FindInterfaceInGraph(IID_IAMStreamConfig, &object), E_FAIL);
  EXPECT_EQ(graph->EnumerateFilters(), S_OK);
  EXPECT_EQ(graph->SetSyncSource(nullptr), E_POINTER);
  EXPECT_EQ(Refs(), before);

  // With the graph emptied no filter is asked, so there is no query code to pass on and the result
  // is E_FAIL. The interface asked for is one that any filter has, so an empty graph is the only
  // reason to fail.
  ASSERT_EQ(graph->RemoveAllFilters(), S_OK);
  EXPECT_EQ(graph->FindFilterInterface(IID_IBaseFilter, &object), E_FAIL) << "an empty graph";
}

// ---------------------------------------------------------------- devices

class DeviceTest : public HelperTest {
 protected:
  // The device list set by a test lives outside the fixture, so the default is put back here for
  // whichever test runs next.
  void TearDown() override {
    qmdshow::testing::SetCaptureDevices(qmdshow::testing::DefaultCaptureDevices());
    HelperTest::TearDown();
  }
};

TEST_F(DeviceTest, FindDeviceByNameIsExactAndCaseSensitive) {
  // Pin names differ from device names, so the test can tell from the first output pin which
  // device the search really created.
  qmdshow::testing::SetCaptureDevices({{L"Studio Cam Pro", {L"Studio Capture"}}, {L"Desk Cam", {L"Desk Capture"}}});
  const struct {
    const wchar_t* name;
    const char* pinName;  // the found device's first pin, or null
  } cases[] = {
      {L"Studio Cam Pro", "Studio Capture"},
      {L"Desk Cam", "Desk Capture"},
      {L"Studio Cam", nullptr},  // the start of a longer name
      {L"studio cam pro", nullptr},
      {L"Desk Cam ", nullptr},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    // The search moves the enumerator forward, so each lookup gets a new one; sharing it would
    // make later rows depend on where the previous search stopped.
    IEnumMoniker* devices = nullptr;
    ASSERT_EQ(graph->CreateVideoInputEnumerator(&devices), S_OK);
    ASSERT_NE(devices, nullptr);
    IBaseFilter* device = reinterpret_cast<IBaseFilter*>(0x1);
    HRESULT hr = graph->FindDeviceByName(devices, c.name, &device);
    // Released before the result is checked, because the failing rows leave through continue and
    // would otherwise skip it.
    devices->Release();
    if (!c.pinName) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(device, nullptr);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(device, nullptr);
    IPin* pin = nullptr;
    ASSERT_EQ(graph->GetPin(device, PINDIR_OUTPUT, &pin), S_OK);
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the owning filter. Kept, it would hold the device alive and
    // fail the object count in TearDown.
    if (info.pFilter) info.pFilter->Release();
    EXPECT_EQ(Narrow(info.achName), c.pinName);
    pin->Release();
    device->Release();
  }
  IBaseFilter* device = nullptr;
  EXPECT_EQ(graph->FindDeviceByName(nullptr, L"Desk Cam", &device), E_FAIL);
}

// S_FALSE is a success code, so a caller that tests with SUCCEEDED would go on to use a null
// enumerator. The result has to be compared with S_OK, or the pointer checked.
TEST_F(DeviceTest, EmptyCategoryGivesSFalseAndNoEnumerator) {
  qmdshow::testing::SetCaptureDevices({});
  IEnumMoniker* devices = reinterpret_cast<IEnumMoniker*>(0x1);
  EXPECT_EQ(graph->CreateVideoInputEnumerator(&devices), S_FALSE);
  EXPECT_EQ(devices, nullptr);
}

// Works on the default device list, which must contain "Synthetic Video Capture". The device is
// not made through Add(), so the test has to remove and release it itself.
TEST_F(DeviceTest, CaptureInterfaceIsFoundOnTheDevicesCapturePin) {
  IEnumMoniker* devices = nullptr;
  ASSERT_EQ(graph->CreateVideoInputEnumerator(&devices), S_OK);
  IBaseFilter* device = nullptr;
  ASSERT_EQ(graph->FindDeviceByName(devices, L"Synthetic Video Capture", &device), S_OK);
  devices->Release();
  // The device joins the graph before the capture search is made on it, as the search is a method
  // of that graph.
  ASSERT_EQ(graph->AddFilterObject(device, L"Synthetic Video Capture"), S_OK);
  IAMStreamConfig* config = nullptr;
  EXPECT_EQ(graph->FindCaptureInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, IID_IAMStreamConfig,
                                        reinterpret_cast<void**>(&config)),
            S_OK);
  ASSERT_NE(config, nullptr);
  config->Release();
  // Having no pages and having no filter both give 0, so the return value says whether pages were
  // shown, not why they were not.
  EXPECT_EQ(graph->ShowDevicePropertyPages(device), 0) << "the device offers no property pages";
  EXPECT_EQ(graph->ShowDevicePropertyPages(nullptr), 0);
  graph->RemoveFilterFromGraph(device);
  device->Release();
}

// ---------------------------------------------------------------- property pages and messages

class SinkTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    // The lambda captures the fixture, so it must be taken out before the fixture is destroyed. It
    // is installed after the base SetUp, which keeps output from creating the graph out of the
    // list.
    qmwin::SetDebugOutputSink([this](const std::string& text) { debug.push_back(text); });
  }
  void TearDown() override {
    // Both hooks are removed before the base class destroys the graph. The message box handler is
    // cleared here as well because a test that stops at a failed assertion would otherwise leave a
    // handler behind that refers to its dead local variables.
    qmwin::SetDebugOutputSink({});
    qmwin::SetMessageBoxHandler({});
    HelperTest::TearDown();
  }
  std::vector<std::string> debug;
};

// Both filters have the same kind of pin and differ only in the page count. The return value is 1
// when pages were shown and 0 when there were none or no filter was given.
TEST_F(SinkTest, PropertyPagesAreShownOnlyForFiltersThatHaveThem) {
  PinFilter* plain = Add({In(L"in", L"In")}, L"Plain");
  PinFilter* paged = Add({In(L"in", L"In")}, L"Encoder", 3);
  auto before = Refs();
  EXPECT_EQ(graph->ShowPropertyPage(plain->Filter(), L"Mpeg Encoder"), 0);
  EXPECT_EQ(graph->ShowPropertyPage(nullptr, L"Mpeg Encoder"), 0);
  EXPECT_TRUE(debug.empty()) << "no frame without pages";
  EXPECT_EQ(graph->ShowPropertyPage(paged->Filter(), L"Mpeg Encoder"), 1);
  ASSERT_EQ(debug.size(), 1u) << "the frame is logged and answered, no window appears";
  EXPECT_NE(debug[0].find("Mpeg Encoder"), std::string::npos);
  EXPECT_EQ(graph->ShowFilterPropertyPages(paged->Filter(), L"ignored"), 1);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[1].find("ignored"), std::string::npos) << "the caption argument is ignored";
  // Also shows that the device form accepts any filter with property pages, not just a capture
  // device.
  EXPECT_EQ(graph->ShowDevicePropertyPages(paged->Filter()), 1);
  EXPECT_EQ(Refs(), before);
}

TEST_F(SinkTest, MediaTypeMessageNamesTypeSubtypeAndFormat) {
  // The text is compared character by character, including the missing space after "Format Type
  // :". A name that is not recognised becomes "Unknown" in its own place without affecting the
  // others: the last row has two unknown parts and still names VideoInfo.
  const struct {
    GUID major;
    GUID sub;
    GUID format;
    const char* text;
  } cases[] = {
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo,
       "Media Type : Video, Subtype : YUY2, Format Type :VideoInfo"},
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
       "Media Type : Audio, Subtype : PCM, Format Type :WaveFormatEx"},
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, FORMAT_None,
       "Media Type : Stream, Subtype : MPEG2_PROGRAM, Format Type :Unknown"},
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, FORMAT_None,
       "Media Type : Stream, Subtype : MPEG1System, Format Type :Unknown"},
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1SystemStream, FORMAT_None,
       "Media Type : Stream, Subtype : MPEG1SystemStream, Format Type :Unknown"},
      {MEDIATYPE_Video, MEDIASUBTYPE_ARGB32, FORMAT_VideoInfo2,
       "Media Type : Video, Subtype : ARGB32, Format Type :Unknown"},
      {MEDIATYPE_Audio, MEDIASUBTYPE_SPDIF_TAG_241h, FORMAT_WaveFormatEx,
       "Media Type : Audio, Subtype : SPDIF_TAG_241h, Format Type :WaveFormatEx"},
      {GUID_NULL, MEDIASUBTYPE_H264, FORMAT_VideoInfo, "Media Type : Unknown, Subtype : Unknown, Format Type :VideoInfo"},
  };
  std::vector<std::string> shown;
  // Stands in for the real box and answers it with IDOK, so the test does not wait for a user. It
  // writes to the local list by reference and must be removed before the list goes out of scope.
  qmwin::SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    shown.push_back(text);
    return IDOK;
  });
  for (const auto& c : cases) {
    AM_MEDIA_TYPE mt = PlainType(c.major, c.sub);
    // PlainType takes the major type and subtype alone, so the format type is filled in
    // afterwards.
    mt.formattype = c.format;
    graph->ShowMediaTypeMessage(&mt);
  }
  // An assertion, since the loop uses the same index for both lists and must not run past the
  // table if too many boxes were shown.
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].text);

  // Without a handler the box is logged and answered.
  qmwin::SetMessageBoxHandler({});
  AM_MEDIA_TYPE mt = PlainType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  graph->ShowMediaTypeMessage(&mt);
  // One entry in total: the eight boxes answered by the handler left nothing in the debug output,
  // and only this last one did.
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("Media Type : Audio, Subtype : PCM"), std::string::npos);
}

}  // namespace
