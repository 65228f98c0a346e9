// CDXGraph's graph-building helpers: adding filters, pin searches, media
// types of a pin, connecting, interface searches, neighbour and teardown
// walks, capture devices and property pages.
//
// Every interface obtained only for a search (enumerators, peer pins, media
// types, filter and pin information) is released or freed before returning,
// on every path; what a helper hands out carries one reference.
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/dshow/Streams.h"
#include "platform/win/Kernel.h"
#include "sdk/media/DXGraph.h"

namespace {

// Deepest neighbour walk of RemoveDownstream and RemoveUpstream; a graph is a
// chain of a few filters, so only a malformed (cyclic) topology reaches it.
constexpr int kMaxWalkDepth = 64;
// Bytes of a pin name in the ANSI code page, the terminator included.
constexpr size_t kPinNameBytes = 128;

// Taking the pointer by reference lets the caller's own slot be cleared, so a second pass over the
// same pin array finds null and releases nothing twice.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// A pin whose direction cannot be read matches neither direction, so the searches pass over it
// instead of failing.
bool DirectionIs(IPin* pin, PIN_DIRECTION wanted) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  return SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
}

// ConnectedTo reports an unconnected pin through a failure code, so every failure counts as "not
// connected". The peer it hands out carries a reference, which is dropped at once because just the
// fact of the connection matters here.
bool IsConnected(IPin* pin) {
  IPin* peer = nullptr;
  if (FAILED(pin->ConnectedTo(&peer))) return false;
  if (peer) peer->Release();
  return true;
}

// What a visitor did with a pin: passed it over (kNext), kept its reference
// and wants the next one (kKept), kept it and is done (kTaken), or is done
// without it (kStop).
enum class Visit { kNext, kKept, kTaken, kStop };

// Calls visit(pin) for every pin of the filter in enumeration order until it
// returns kTaken or kStop. Returns the code of EnumPins when the pins cannot
// be enumerated, else S_OK.
template <class Visitor>
HRESULT ForEachPin(IBaseFilter* filter, Visitor&& visit) {
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  // Success without an enumerator is turned into E_FAIL, so callers can rely on a plain FAILED
  // test.
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // Any code other than S_OK ends the walk, both the normal end of the list and an enumerator that
  // has gone stale; the function still returns S_OK then.
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1 && pin) {
    Visit result = visit(pin);
    // Next hands out each pin with one reference. For kKept and kTaken that reference passes to
    // whoever stored the pin; in the other cases it is dropped here. A visitor that stores a pin
    // must therefore return one of those two values, or its pointer is left without a reference.
    if (result != Visit::kTaken && result != Visit::kKept) pin->Release();
    pin = nullptr;
    if (result == Visit::kTaken || result == Visit::kStop) break;
  }
  pins->Release();
  return S_OK;
}

// Calls visit(filter) for every filter of the graph in enumeration order
// until it returns true; the visitor keeps no reference. E_FAIL when the
// filters cannot be enumerated, else S_OK.
template <class Visitor>
HRESULT ForEachFilter(IGraphBuilder* graph, Visitor&& visit) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters)) || !filters) return E_FAIL;
  IBaseFilter* filter = nullptr;
  ULONG fetched = 0;
  // Adding or removing filters puts the enumerator out of step with the graph and ends this loop
  // early, so visitors must leave the filter list alone. RemoveAllFilters runs its own loop for
  // that reason.
  while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1 && filter) {
    bool stop = visit(filter);
    filter->Release();
    filter = nullptr;
    if (stop) break;
  }
  filters->Release();
  return S_OK;
}

// Whether the pin offers a media type for which match(type) holds: S_OK, or
// S_FALSE when none does, or E_FAIL when the types cannot be enumerated. With
// copy, the first matching type is handed out (CreateMediaType).
template <class Match>
HRESULT OffersType(IPin* pin, Match&& match, AM_MEDIA_TYPE** copy = nullptr) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return E_FAIL;
  // S_FALSE doubles as the loop condition: the walk goes on until a match sets S_OK. A match
  // function that keeps returning false is thus shown every type, which GetAudioSubtypes relies
  // on.
  HRESULT found = S_FALSE;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  while (found == S_FALSE && types->Next(1, &type, &fetched) == S_OK && fetched == 1 && type) {
    if (match(*type)) {
      found = S_OK;
      if (copy) {
        *copy = type;
        // Clearing the local pointer moves ownership to the caller; otherwise the DeleteMediaType
        // below would free the type just handed out.
        type = nullptr;
      }
    }
    // Each enumerated type belongs to this loop, its format block included, so a type that is not
    // handed out is freed before the next one is fetched.
    if (type) DeleteMediaType(type);
    type = nullptr;
  }
  types->Release();
  return found;
}

// The pin's name in the ANSI code page (UTF-8), at most kPinNameBytes - 1
// bytes, cut at a character boundary.
std::string PinName(IPin* pin) {
  PIN_INFO info{};
  // A pin that gives no information gets an empty name, which contains no non-empty search text,
  // so FindPinByName passes over it when a name part is given.
  if (FAILED(pin->QueryPinInfo(&info))) return std::string();
  // QueryPinInfo hands out the owning filter with a reference; without this release each name
  // lookup would keep the filter alive.
  if (info.pFilter) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = 0;
  std::string name = qmwin::ToUtf8(info.achName);
  if (name.size() >= kPinNameBytes) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back until it stands on
    // the first byte of a character, and resize drops that character whole. With a three-byte
    // character at bytes 126 to 128 the cut starts at 127, a continuation byte, moves to 126 and
    // leaves 126 bytes. If byte 127 starts a character, 127 bytes remain.
    size_t cut = kPinNameBytes - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

}  // namespace

// ---------------------------------------------------------------- adding filters

namespace {

// The first unconnected pin of the direction that offers a media type for
// which match(type) holds, into *pin: S_OK, E_FAIL when there is none or a
// pin's types cannot be enumerated, or the code of EnumPins.
template <class Match>
HRESULT FirstFreePinOffering(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin, Match&& match) {
  // The arguments are checked before anything is written, so *pin is null on every failure except
  // E_POINTER.
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  // The visitor can return nothing but a Visit, so a failed type enumeration leaves the walk
  // through this flag and becomes E_FAIL afterwards.
  bool typesFailed = false;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    // The cheap tests come first; media types are enumerated just for free pins of the right
    // direction.
    if (!DirectionIs(p, direction) || IsConnected(p)) return Visit::kNext;
    HRESULT offers = OffersType(p, match);
    // One pin whose types cannot be enumerated ends the whole search, even if a later pin would
    // have matched.
    if (FAILED(offers)) {
      typesFailed = true;
      return Visit::kStop;
    }
    if (offers != S_OK) return Visit::kNext;
    *pin = p;
    return Visit::kTaken;
  });
  if (FAILED(hr)) return hr;
  if (typesFailed) return E_FAIL;
  return *pin ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CDXGraph::AddFilterByClsid(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter) {
  if (!m_pGraph || !filter) return E_POINTER;
  *filter = nullptr;
  IBaseFilter* created = nullptr;
  // The new filter starts with one reference, held here. The graph takes its own when the filter
  // is added, so the caller's reference and the graph's are independent.
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&created));
  if (FAILED(hr)) return hr;
  if (!created) return E_FAIL;
  hr = m_pGraph->AddFilter(created, name);
  // On failure the graph holds nothing, and releasing the creation reference destroys the filter.
  // *filter is still null from above.
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *filter = created;
  // Other success codes of AddFilter, such as the one for a name changed because it was already in
  // use, are reported as plain S_OK.
  return S_OK;
}

// Hosts a DMO in the graph: the DirectShow wrapper filter is created first, told through its own
// interface which DMO to load, and then added like any other filter.
HRESULT CDXGraph::AddDmoFilter(REFCLSID dmoClsid, REFGUID category, const wchar_t* name, IBaseFilter** filter) {
  if (!m_pGraph || !filter) return E_POINTER;
  *filter = nullptr;
  IBaseFilter* wrapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&wrapper));
  if (FAILED(hr)) return hr;
  if (!wrapper) return E_FAIL;
  IDMOWrapperFilter* init = nullptr;
  hr = wrapper->QueryInterface(IID_IDMOWrapperFilter, reinterpret_cast<void**>(&init));
  if (SUCCEEDED(hr) && init) {
    // Init has to run before AddFilter, because the wrapper has no DMO, and hence no pins to
    // connect, until it is initialised. If Init fails, the wrapper never enters the graph.
    hr = init->Init(dmoClsid, category);
    init->Release();
    if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(wrapper, name);
  } else if (SUCCEEDED(hr)) {
    // A query that succeeds without an interface is made a failure, so all error paths meet in the
    // single release below.
    hr = E_NOINTERFACE;
  }
  if (FAILED(hr)) {
    wrapper->Release();
    return hr;
  }
  *filter = wrapper;
  return S_OK;
}

// AddFilter's code is returned unchanged, so a success code other than S_OK can reach the caller,
// unlike in AddFilterByClsid. The caller's reference stays with the caller whatever the result.
HRESULT CDXGraph::AddFilterObject(IBaseFilter* filter, const wchar_t* name) {
  if (!filter) return E_FAIL;
  if (!m_pGraph) return E_POINTER;
  return m_pGraph->AddFilter(filter, name);
}

// ---------------------------------------------------------------- pin searches

HRESULT CDXGraph::GetPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    // Connected pins are passed over, so repeated calls move on to the next pin once the previous
    // one has been connected. Without a connection in between, the same pin is found again.
    if (!DirectionIs(p, direction) || IsConnected(p)) return Visit::kNext;
    *pin = p;
    return Visit::kTaken;
  });
  if (FAILED(hr)) return hr;
  return *pin ? S_OK : E_FAIL;
}

HRESULT CDXGraph::CountUnconnectedPins(IBaseFilter* filter, PIN_DIRECTION direction, int* count) {
  if (!filter || !count) return E_POINTER;
  *count = 0;
  // The count is built in a local and stored after the walk has succeeded; a filter whose pins
  // cannot be enumerated leaves *count at 0.
  int found = 0;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    if (DirectionIs(p, direction) && !IsConnected(p)) ++found;
    return Visit::kNext;
  });
  if (FAILED(hr)) return hr;
  *count = found;
  return S_OK;
}

HRESULT CDXGraph::FindUnconnectedVideoPin(IBaseFilter* filter, IPin** pin) {
  // DVD subpictures also carry the video major type, so the major type alone would pick their pin.
  // A pin still qualifies if it offers a subpicture type along with another video type, since its
  // types are tested until one matches.
  return FirstFreePinOffering(filter, PINDIR_OUTPUT, pin, [](const AM_MEDIA_TYPE& mt) {
    return mt.majortype == MEDIATYPE_Video && mt.subtype != MEDIASUBTYPE_DVD_SUBPICTURE;
  });
}

HRESULT CDXGraph::FindPinByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID majorType, IPin** pin) {
  const GUID wanted = majorType;
  return FirstFreePinOffering(filter, direction, pin,
                              [&](const AM_MEDIA_TYPE& mt) { return mt.majortype == wanted; });
}

HRESULT CDXGraph::CollectPinsByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID majorType,
                                         DXMediaTypeList& typeList, int* count, IPin** pins, int capacity) {
  if (!filter || !count || !pins) return E_POINTER;
  // *count is input as well as output: the caller sets it to the number of pins already in the
  // array, 0 for a fresh list. A count equal to the capacity is valid and collects nothing.
  if (capacity < 0 || *count < 0 || *count > capacity) return E_INVALIDARG;
  const GUID wanted = majorType;
  bool typesFailed = false;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    // With a capacity of 16 and *count at 14, two pins go to slots 14 and 15, and the next visit
    // stops here. A full list is no error, so the result is still S_OK.
    if (*count >= capacity) return Visit::kStop;  // the list is full
    if (!DirectionIs(p, direction) || IsConnected(p)) return Visit::kNext;
    AM_MEDIA_TYPE* copy = nullptr;
    // One type per pin is copied, the first that matches, so each pin added to the array adds
    // exactly one entry to typeList.
    HRESULT offers = OffersType(p, [&](const AM_MEDIA_TYPE& mt) { return mt.majortype == wanted; }, &copy);
    if (FAILED(offers)) {
      typesFailed = true;
      return Visit::kStop;
    }
    if (offers != S_OK) return Visit::kNext;
    // The type is stored before the pin, because push_back can throw. If it does, the copy is
    // freed, the pin is not yet in the array, and kStop makes ForEachPin release it.
    try {
      typeList.push_back(copy);
    } catch (...) {
      DeleteMediaType(copy);
      typesFailed = true;
      return Visit::kStop;
    }
    pins[(*count)++] = p;
    return Visit::kKept;
  });
  // EnumPins failed before any pin was visited, so both lists are as the caller passed them.
  if (FAILED(hr)) return hr;
  if (typesFailed) {
    // The rollback covers the whole array and type list, not just this call's share. Pins gathered
    // by earlier calls into the same lists are released too, and the caller must not use them
    // afterwards.
    for (int i = 0; i < *count; ++i) ReleaseAndClear(pins[i]);
    *count = 0;
    FreeMediaTypeList(typeList);
    return E_FAIL;
  }
  return S_OK;
}

// Works like CollectPinsByMajorType but keeps no media types. Calling it for several filters with
// the same array and count gathers their pins in one list.
HRESULT CDXGraph::CollectPins(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID majorType, int* count,
                              IPin** pins, int capacity) {
  if (!filter || !count || !pins) return E_POINTER;
  if (capacity < 0 || *count < 0 || *count > capacity) return E_INVALIDARG;
  const GUID wanted = majorType;
  bool typesFailed = false;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    if (*count >= capacity) return Visit::kStop;  // the list is full
    if (!DirectionIs(p, direction) || IsConnected(p)) return Visit::kNext;
    HRESULT offers = OffersType(p, [&](const AM_MEDIA_TYPE& mt) { return mt.majortype == wanted; });
    if (FAILED(offers)) {
      typesFailed = true;
      return Visit::kStop;
    }
    if (offers != S_OK) return Visit::kNext;
    pins[(*count)++] = p;
    return Visit::kKept;
  });
  if (FAILED(hr)) return hr;
  if (typesFailed) {
    // Pins from earlier calls with this array are released as well, and their slots become null.
    for (int i = 0; i < *count; ++i) ReleaseAndClear(pins[i]);
    *count = 0;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CDXGraph::FindPinByName(IBaseFilter* filter, int wantInput, const char* namePart, IPin** pin) {
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  const PIN_DIRECTION direction = wantInput ? PINDIR_INPUT : PINDIR_OUTPUT;
  // Null and empty text are treated alike, and the pin's name is then not queried at all.
  const bool anyName = !namePart || !*namePart;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    if (!DirectionIs(p, direction) || IsConnected(p)) return Visit::kNext;
    // The text may stand anywhere in the name and is compared byte by byte, so case matters:
    // "Video" is found in "Video Capture" but "video" is not.
    if (!anyName && PinName(p).find(namePart) == std::string::npos) return Visit::kNext;
    *pin = p;
    return Visit::kTaken;
  });
  if (FAILED(hr)) return hr;
  return *pin ? S_OK : E_FAIL;
}

HRESULT CDXGraph::FindConnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    // The mirror image of GetPin: the same walk, but it keeps a pin that has a peer.
    if (!DirectionIs(p, direction) || !IsConnected(p)) return Visit::kNext;
    *pin = p;
    return Visit::kTaken;
  });
  if (FAILED(hr)) return hr;
  return *pin ? S_OK : E_FAIL;
}

HRESULT CDXGraph::FindConnectedPinByType(IBaseFilter* filter, PIN_DIRECTION direction,
                                         const AM_MEDIA_TYPE* mediaType, IPin** pin) {
  if (!filter || !mediaType || !pin) return E_POINTER;
  *pin = nullptr;
  const GUID major = mediaType->majortype;
  const GUID sub = mediaType->subtype;
  bool typesFailed = false;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    if (!DirectionIs(p, direction) || !IsConnected(p)) return Visit::kNext;
    // The comparison uses the types the pin offers in its enumeration, not the type agreed for its
    // connection. Major type and subtype must both be equal; the format block is ignored.
    HRESULT offers =
        OffersType(p, [&](const AM_MEDIA_TYPE& mt) { return mt.majortype == major && mt.subtype == sub; });
    if (FAILED(offers)) {
      typesFailed = true;
      return Visit::kStop;
    }
    if (offers != S_OK) return Visit::kNext;
    *pin = p;
    return Visit::kTaken;
  });
  if (FAILED(hr)) return hr;
  if (typesFailed) return E_FAIL;
  return *pin ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------- media types of one pin

HRESULT CDXGraph::GetAudioSubtype(IPin* pin, GUID* subtype) {
  if (!pin || !subtype) return E_POINTER;
  AM_MEDIA_TYPE* first = nullptr;
  HRESULT hr = OffersType(pin, [](const AM_MEDIA_TYPE& mt) { return mt.majortype == MEDIATYPE_Audio; }, &first);
  // "No match" is S_FALSE, a success code, so the test is against S_OK; a FAILED test would let it
  // through to a null pointer.
  if (hr != S_OK || !first) return E_FAIL;
  *subtype = first->subtype;
  DeleteMediaType(first);
  return S_OK;
}

HRESULT CDXGraph::GetAudioSubtypes(IPin* pin, GUID* subtypes, int* count, int capacity) {
  if (!pin || !subtypes || !count) return E_POINTER;
  *count = 0;
  int found = 0;
  HRESULT hr = OffersType(pin, [&](const AM_MEDIA_TYPE& mt) {
    // Types beyond the capacity are passed over without being counted. With three audio types and
    // a capacity of 2, the first two are stored, *count becomes 2 and the result is S_OK. A
    // capacity of 0 writes nothing and gives S_FALSE.
    if (mt.majortype == MEDIATYPE_Audio && found < capacity) subtypes[found++] = mt.subtype;
    return false;  // visit every type
  });
  if (FAILED(hr)) return E_FAIL;
  *count = found;
  return found > 0 ? S_OK : S_FALSE;
}

// Looks for the major type and subtype among the types the pin enumerates; the pin is not asked
// whether it would accept the type. "Not offered" becomes E_FAIL, so callers may test with
// SUCCEEDED.
HRESULT CDXGraph::PinSupportsType(IPin* pin, const AM_MEDIA_TYPE* mediaType) {
  if (!pin || !mediaType) return E_POINTER;
  const GUID major = mediaType->majortype;
  const GUID sub = mediaType->subtype;
  HRESULT hr = OffersType(pin, [&](const AM_MEDIA_TYPE& mt) { return mt.majortype == major && mt.subtype == sub; });
  return hr == S_OK ? S_OK : E_FAIL;
}

HRESULT CDXGraph::SortPinsById(IPin** pins, int count, int ascending) {
  if (ascending != 0 && ascending != 1) return S_OK;
  if (count < 2) return S_OK;
  if (!pins) return E_POINTER;
  // The ids are read once up front, so sorting makes no further COM calls. A null pin, or one
  // whose id cannot be read, keeps an empty id and sorts to the front in ascending order.
  std::vector<std::wstring> ids(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    LPWSTR id = nullptr;
    if (pins[i] && SUCCEEDED(pins[i]->QueryId(&id)) && id) ids[static_cast<size_t>(i)] = id;
    // QueryId allocates the string in task memory and the vector holds its own copy. CoTaskMemFree
    // accepts null, so the failed case needs no branch.
    CoTaskMemFree(id);
  }
  for (int i = 0; i < count; ++i) {
    // A bubble sort: after round i the last i + 1 places are final, so the inner loop gets
    // shorter. Equal ids are not swapped and keep their order. The comparison is by character, not
    // by number, so ascending order puts "10" before "2".
    for (int j = 0; j + 1 < count - i; ++j) {
      int order = ids[static_cast<size_t>(j)].compare(ids[static_cast<size_t>(j + 1)]);
      if (ascending == 1 ? order > 0 : order < 0) {
        // Id and pin move together; otherwise later comparisons would use another pin's id.
        // Swapping the pointers leaves the reference counts alone.
        std::swap(ids[static_cast<size_t>(j)], ids[static_cast<size_t>(j + 1)]);
        std::swap(pins[j], pins[j + 1]);
      }
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------- connecting

HRESULT CDXGraph::ConnectPinToFilter(IPin* outputPin, IBaseFilter* filter) {
  if (!m_pGraph || !outputPin || !filter) return E_POINTER;
  IPin* input = nullptr;
  // The first free input pin is the one tried. If Connect refuses it, no other pin of the filter
  // is attempted.
  HRESULT hr = GetPin(filter, PINDIR_INPUT, &input);
  if (FAILED(hr)) return hr;
  // Connect may insert further filters from the system to bridge two pins whose types do not
  // agree, so the graph can hold more filters afterwards than the caller added.
  hr = m_pGraph->Connect(outputPin, input);
  input->Release();
  return hr;
}

HRESULT CDXGraph::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream) {
  if (!m_pGraph || !upstream || !downstream) return E_POINTER;
  IPin* output = nullptr;
  // Only the first free output pin is tried. For a filter with several outputs, the variants that
  // choose by media type give control over which one is used.
  HRESULT hr = GetPin(upstream, PINDIR_OUTPUT, &output);
  if (FAILED(hr)) return hr;
  hr = ConnectPinToFilter(output, downstream);
  output->Release();
  return hr;
}

HRESULT CDXGraph::ConnectVideoPinToFilter(IBaseFilter* upstream, IBaseFilter* downstream) {
  if (!m_pGraph || !upstream || !downstream) return E_POINTER;
  IPin* output = nullptr;
  // The video requirement applies to the output side alone; downstream, the first free input pin
  // is taken whatever it offers.
  HRESULT hr = FindUnconnectedVideoPin(upstream, &output);
  if (FAILED(hr)) return hr;
  hr = ConnectPinToFilter(output, downstream);
  output->Release();
  return hr;
}

HRESULT CDXGraph::ConnectFiltersByType(IBaseFilter* upstream, IBaseFilter* downstream, REFGUID majorType) {
  if (!m_pGraph || !upstream || !downstream) return E_POINTER;
  IPin* output = nullptr;
  // majorType selects the output pin; the input pin is still simply the first free one.
  // ConnectPinToFilterByType does the reverse.
  HRESULT hr = FindPinByMajorType(upstream, PINDIR_OUTPUT, majorType, &output);
  if (FAILED(hr)) return hr;
  hr = ConnectPinToFilter(output, downstream);
  output->Release();
  return hr;
}

HRESULT CDXGraph::ConnectPinToFilterByType(IPin* outputPin, IBaseFilter* filter, REFGUID majorType) {
  if (!m_pGraph || !outputPin || !filter) return E_POINTER;
  IPin* input = nullptr;
  // A filter that offers no media types on its unconnected input pins is not matched here, whereas
  // ConnectPinToFilter would still try such a pin.
  HRESULT hr = FindPinByMajorType(filter, PINDIR_INPUT, majorType, &input);
  if (FAILED(hr)) return hr;
  hr = m_pGraph->Connect(outputPin, input);
  input->Release();
  return hr;
}

HRESULT CDXGraph::ConnectFiltersByTypes(IBaseFilter* upstream, IBaseFilter* downstream, REFGUID outputMajorType,
                                        REFGUID inputMajorType) {
  if (!m_pGraph || !upstream || !downstream) return E_POINTER;
  IPin* output = nullptr;
  // The two major types may differ, because Connect can put converting filters between the pins.
  HRESULT hr = FindPinByMajorType(upstream, PINDIR_OUTPUT, outputMajorType, &output);
  if (FAILED(hr)) return hr;
  hr = ConnectPinToFilterByType(output, downstream, inputMajorType);
  output->Release();
  return hr;
}

// ---------------------------------------------------------------- interfaces, neighbours and teardown

HRESULT CDXGraph::FindFilterInterface(REFIID iid, void** object) {
  if (!m_pGraph || !object) return E_POINTER;
  *object = nullptr;
  // This stays the result for a graph without filters. Otherwise, when no filter has the
  // interface, the caller gets the code of the last filter asked.
  HRESULT hr = E_FAIL;
  if (FAILED(ForEachFilter(m_pGraph, [&](IBaseFilter* filter) {
        hr = filter->QueryInterface(iid, object);
        if (SUCCEEDED(hr) && *object) {
          hr = S_OK;
          return true;
        }
        *object = nullptr;
        return false;
      })))
    return E_FAIL;
  return hr;
}

HRESULT CDXGraph::FindPinInterface(IBaseFilter* filter, REFIID iid, void** object) {
  if (!filter || !object) return E_POINTER;
  *object = nullptr;
  HRESULT last = E_FAIL;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    last = p->QueryInterface(iid, object);
    if (SUCCEEDED(last) && *object) {
      last = S_OK;
      // kStop rather than kTaken: the caller receives the interface with the reference from
      // QueryInterface, while the pin's own reference is released by ForEachPin.
      return Visit::kStop;
    }
    *object = nullptr;
    return Visit::kNext;
  });
  if (FAILED(hr)) return E_FAIL;
  return last;
}

HRESULT CDXGraph::FindInterfaceInGraph(REFIID iid, void** object) {
  if (!m_pGraph || !object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = E_FAIL;
  if (FAILED(ForEachFilter(m_pGraph, [&](IBaseFilter* filter) {
        // Each filter is asked itself and then through its pins before the next filter is looked
        // at, so an interface on a pin of an early filter wins over one on a later filter.
        hr = filter->QueryInterface(iid, object);
        if (FAILED(hr) || !*object) {
          *object = nullptr;
          hr = FindPinInterface(filter, iid, object);
        }
        if (SUCCEEDED(hr) && *object) {
          hr = S_OK;
          return true;
        }
        *object = nullptr;
        // Resetting the code makes every miss end in the same E_FAIL, whatever the last filter or
        // pin answered.
        hr = E_FAIL;
        return false;
      })))
    return E_FAIL;
  return hr;
}

HRESULT CDXGraph::GetConnectedFilter(IBaseFilter* filter, PIN_DIRECTION direction, IBaseFilter** neighbour) {
  if (!filter || !neighbour) return E_POINTER;
  *neighbour = nullptr;
  HRESULT result = E_FAIL;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    // The direction is read here rather than through DirectionIs because an unreadable one ends
    // this search instead of skipping the pin.
    if (FAILED(p->QueryDirection(&dir))) {
      result = E_FAIL;
      return Visit::kStop;
    }
    // direction refers to the pins of the given filter: PINDIR_OUTPUT finds the downstream
    // neighbour, PINDIR_INPUT the upstream one.
    if (dir != direction) return Visit::kNext;
    IPin* peer = nullptr;
    if (FAILED(p->ConnectedTo(&peer)) || !peer) return Visit::kNext;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info))) {
      result = E_UNEXPECTED;
    } else if (!info.pFilter) {
      result = E_UNEXPECTED;
    } else {
      *neighbour = info.pFilter;  // QueryPinInfo's reference goes to the caller
      result = S_OK;
    }
    // Releasing the peer pin does not endanger the result, since the neighbour has its own
    // reference. The first connected pin decides the outcome, so the walk stops even when its
    // information could not be read.
    peer->Release();
    return Visit::kStop;
  });
  if (FAILED(hr)) return hr;
  return result;
}

// Collects the direct neighbours without following them further. The list is appended to, not
// cleared, so it can gather the neighbours of several filters.
HRESULT CDXGraph::CollectConnectedFilters(IBaseFilter* filter, PIN_DIRECTION direction, DXFilterList& filterList) {
  if (!filter) return E_POINTER;
  HRESULT result = S_OK;
  HRESULT hr = ForEachPin(filter, [&](IPin* p) {
    if (!DirectionIs(p, direction)) return Visit::kNext;
    IPin* peer = nullptr;
    if (FAILED(p->ConnectedTo(&peer)) || !peer) return Visit::kNext;
    PIN_INFO info{};
    HRESULT infoHr = peer->QueryPinInfo(&info);
    peer->Release();
    if (FAILED(infoHr)) {
      result = E_UNEXPECTED;
      return Visit::kStop;
    }
    if (!info.pFilter) return Visit::kNext;
    // Two pins may lead to the same filter, for instance audio and video outputs joined to one
    // multiplexer. The filter is then listed once and the extra reference is dropped, which keeps
    // one reference per entry. Entries from earlier calls count too.
    bool held = false;
    for (IBaseFilter* f : filterList) held = held || f == info.pFilter;
    if (held) {
      info.pFilter->Release();
      return Visit::kNext;
    }
    try {
      filterList.push_back(info.pFilter);  // the list keeps QueryPinInfo's reference
    } catch (...) {
      info.pFilter->Release();
      result = E_OUTOFMEMORY;
      return Visit::kStop;
    }
    return Visit::kNext;
  });
  if (FAILED(hr)) return hr;
  // Filters collected before a failure stay in the list with their references, so the caller has
  // to run ReleaseFilterList on the error path as well.
  return result;
}

HRESULT CDXGraph::EnumerateFilters() {
  if (!m_pGraph) return E_POINTER;
  return ForEachFilter(m_pGraph, [](IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    return false;
  });
}

HRESULT CDXGraph::RemoveAllFilters() {
  if (!m_pGraph) return E_POINTER;
  // The graph is stopped first, so no filter is streaming while it is taken out.
  if (mMediaControl && !IsStopped()) mMediaControl->Stop();
  IEnumFilters* filters = nullptr;
  if (FAILED(m_pGraph->EnumFilters(&filters)) || !filters) return E_FAIL;
  // Each pass removes at most one filter and then starts a new enumeration, because a removal
  // invalidates the old one. With filters A, B and C where B is refused, pass one removes A, pass
  // two skips B and removes C, and pass three finds just B and ends the loop.
  for (;;) {
    bool removed = false;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (!removed && filters->Next(1, &filter, &fetched) == S_OK && fetched == 1 && filter) {
      // A filter the manager refuses to remove is passed over, so the walk ends.
      removed = SUCCEEDED(m_pGraph->RemoveFilter(filter));
      filter->Release();
      filter = nullptr;
    }
    filters->Release();
    filters = nullptr;
    if (!removed) break;
    // The enumeration restarts after each removal.
    if (FAILED(m_pGraph->EnumFilters(&filters)) || !filters) break;
  }
  // S_OK means the walk was carried out; filters the manager refused to remove are still in the
  // graph.
  return S_OK;
}

// The direction names the pin at the far end of the connection: a downstream neighbour is reached
// through its input pin, an upstream one through its output pin. The given filter itself stays in
// the graph.
void CDXGraph::RemoveDownstream(IBaseFilter* filter) { RemoveNeighbours(filter, PINDIR_INPUT, 0); }

void CDXGraph::RemoveUpstream(IBaseFilter* filter) { RemoveNeighbours(filter, PINDIR_OUTPUT, 0); }

void CDXGraph::RemoveNeighbours(IBaseFilter* filter, PIN_DIRECTION peerDirection, int depth) {
  if (!m_pGraph || !filter || depth >= kMaxWalkDepth) return;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return;
  pins->Reset();
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1 && pin) {
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      PIN_INFO info{};
      if (SUCCEEDED(peer->QueryPinInfo(&info))) {
        // The direction test keeps the walk going one way. From a decoder reached downstream, the
        // pin leading back to the source has an output pin as its peer and is not followed.
        if (info.dir == peerDirection && info.pFilter) {
          // The recursion comes first because it follows the neighbour's connections, which
          // removal would break. For source, decoder and renderer, RemoveDownstream(source)
          // removes the renderer, then the decoder.
          RemoveNeighbours(info.pFilter, peerDirection, depth + 1);
          // The manager's Disconnect breaks one side of a connection, so it is called for both
          // pins.
          m_pGraph->Disconnect(peer);
          m_pGraph->Disconnect(pin);
          m_pGraph->RemoveFilter(info.pFilter);
        }
        // The reference from QueryPinInfo keeps the neighbour alive through the recursion and its
        // removal; it is dropped for neighbours in the other direction too.
        if (info.pFilter) info.pFilter->Release();
      }
      peer->Release();
    }
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
}

HRESULT CDXGraph::SetSyncSource(IReferenceClock* clock) {
  // A null clock is refused, although DirectShow itself takes null to mean running without a
  // clock; that mode cannot be chosen through this method.
  if (!m_pGraph || !m_pMediaFilter || !clock) return E_POINTER;
  return m_pMediaFilter->SetSyncSource(clock);
}

HRESULT CDXGraph::FindCaptureInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                       void** object) {
  if (!m_pCaptureBuilder) return E_POINTER;
  return m_pCaptureBuilder->FindInterface(category, type, filter, iid, object);
}

// ---------------------------------------------------------------- devices and property pages

HRESULT CDXGraph::CreateVideoInputEnumerator(IEnumMoniker** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  ICreateDevEnum* devices = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices));
  if (FAILED(hr)) return hr;
  if (!devices) return E_FAIL;
  IEnumMoniker* monikers = nullptr;
  hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
  devices->Release();
  // For a category without devices, CreateClassEnumerator returns S_FALSE and no enumerator, hence
  // the exact test for S_OK.
  if (hr == S_OK && monikers) {
    monikers->Reset();
    *enumerator = monikers;
    return S_OK;
  }
  if (monikers) monikers->Release();
  // With no capture device this returns S_FALSE and *enumerator stays null, so callers must check
  // for S_OK or the pointer; SUCCEEDED is not enough.
  return hr;
}

HRESULT CDXGraph::FindDeviceByName(IEnumMoniker* enumerator, const wchar_t* name, IBaseFilter** filter) {
  // A null enumerator, as CreateVideoInputEnumerator leaves when there is no device, gives the
  // same code as a name that is not found.
  if (!enumerator) return E_FAIL;
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  // The search starts at the enumerator's current position and moves it on. To look for another
  // name with the same enumerator, the caller has to Reset it first.
  while (enumerator->Next(1, &moniker, &fetched) == S_OK && fetched == 1 && moniker) {
    bool same = false;
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) &&
        bag) {
      VARIANT value;
      VariantInit(&value);
      // Setting the type beforehand asks the property bag for a string. VariantClear below frees
      // whatever string was read.
      value.vt = VT_BSTR;
      value.bstrVal = nullptr;
      if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        same = std::wcscmp(value.bstrVal, name) == 0;
      VariantClear(&value);
      bag->Release();
    }
    if (same) {
      // The first device with exactly this name decides: if its filter cannot be created, that
      // error is returned and later devices are not tried. The filter is not in the graph yet;
      // AddFilterObject puts it there.
      HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
      moniker->Release();
      if (FAILED(hr)) *filter = nullptr;
      return hr;
    }
    moniker->Release();
    moniker = nullptr;
  }
  return E_FAIL;
}

namespace {

// Shows the filter's property pages in the standard property frame; the frame
// is logged and answered by the COM layer, no window appears.
int ShowPages(IBaseFilter* filter, const wchar_t* caption, bool readFilterInfo) {
  if (!filter) return 0;
  ISpecifyPropertyPages* specify = nullptr;
  if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify))) || !specify)
    return 0;
  if (readFilterInfo) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) {
      specify->Release();
      return 0;
    }
    // QueryFilterInfo hands out the graph with a reference, which would keep the graph alive if it
    // were not released. The query serves as a precondition: if it fails, no pages are shown.
    if (info.pGraph) info.pGraph->Release();
  }
  IUnknown* object = nullptr;
  if (FAILED(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&object))) || !object) {
    specify->Release();
    return 0;
  }
  // Starting with an empty list lets CoTaskMemFree below run on every path, since a failed
  // GetPages leaves a null pointer, which it accepts.
  CAUUID pages{0, nullptr};
  HRESULT hr = specify->GetPages(&pages);
  if (SUCCEEDED(hr)) {
    // No application main window exists in this system: the frame has no owner.
    OleCreatePropertyFrame(nullptr, 500, 400, caption, 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
  }
  CoTaskMemFree(pages.pElems);
  object->Release();
  specify->Release();
  // The result reflects whether the filter delivered its page list; the outcome of the frame call
  // does not enter into it.
  return SUCCEEDED(hr) ? 1 : 0;
}

const char* MajorTypeName(const GUID& major) {
  if (major == MEDIATYPE_Video) return "Video";
  if (major == MEDIATYPE_Audio) return "Audio";
  if (major == MEDIATYPE_Stream) return "Stream";
  return "Unknown";
}

const char* SubtypeName(const GUID& subtype) {
  struct Named {
    const GUID* subtype;
    const char* name;
  };
  static const Named kNames[] = {
      {&MEDIASUBTYPE_MPEG2_PROGRAM, "MPEG2_PROGRAM"},
      {&MEDIASUBTYPE_MPEG2_TRANSPORT, "MPEG2_TRANSPORT"},
      {&MEDIASUBTYPE_MPEG2_TRANSPORT_STRIDE, "MPEG2_TRANSPORT_STRIDE"},
      {&MEDIASUBTYPE_MPEG1Packet, "MPEG1Packet"},
      {&MEDIASUBTYPE_MPEG1Payload, "MPEG1Payload"},
      {&MEDIASUBTYPE_MPEG1SystemStream, "MPEG1SystemStream"},
      {&MEDIASUBTYPE_MPEG1System, "MPEG1System"},
      {&MEDIASUBTYPE_MPEG1Video, "MPEG1Video"},
      {&MEDIASUBTYPE_MPEG1VideoCD, "MPEG1VideoCD"},
      {&MEDIASUBTYPE_RGB1, "RGB1"},
      {&MEDIASUBTYPE_RGB4, "RGB4"},
      {&MEDIASUBTYPE_RGB8, "RGB8"},
      {&MEDIASUBTYPE_RGB565, "RGB565"},
      {&MEDIASUBTYPE_RGB555, "RGB555"},
      {&MEDIASUBTYPE_RGB24, "RGB24"},
      {&MEDIASUBTYPE_RGB32, "RGB32"},
      {&MEDIASUBTYPE_ARGB32, "ARGB32"},
      {&MEDIASUBTYPE_AYUV, "AYUV"},
      {&MEDIASUBTYPE_UYVY, "UYVY"},
      {&MEDIASUBTYPE_Y411, "Y411"},
      {&MEDIASUBTYPE_Y41P, "Y41P"},
      {&MEDIASUBTYPE_Y211, "Y211"},
      {&MEDIASUBTYPE_YUY2, "YUY2"},
      {&MEDIASUBTYPE_YVYU, "YVYU"},
      {&MEDIASUBTYPE_YUYV, "YUYV"},
      {&MEDIASUBTYPE_PCM, "PCM"},
      {&MEDIASUBTYPE_MPEG2_AUDIO, "MPEG2_AUDIO"},
      {&MEDIASUBTYPE_DVD_LPCM_AUDIO, "DVD_LPCM_AUDIO"},
      {&MEDIASUBTYPE_DRM_Audio, "DRM_Audio"},
      {&MEDIASUBTYPE_IEEE_FLOAT, "IEEE_FLOAT"},
      {&MEDIASUBTYPE_DOLBY_AC3, "DOLBY_AC3"},
      {&MEDIASUBTYPE_DOLBY_AC3_SPDIF, "DOLBY_AC3_SPDIF"},
      {&MEDIASUBTYPE_RAW_SPORT, "RAW_SPORT"},
      {&MEDIASUBTYPE_SPDIF_TAG_241h, "SPDIF_TAG_241h"},
  };
  // A linear search in which the first entry with an equal GUID wins. The names are string
  // literals, so the returned pointer stays valid without being freed.
  for (const Named& n : kNames)
    if (subtype == *n.subtype) return n.name;
  return "Unknown";
}

const char* FormatTypeName(const GUID& format) {
  if (format == FORMAT_VideoInfo) return "VideoInfo";
  if (format == FORMAT_WaveFormatEx) return "WaveFormatEx";
  return "Unknown";
}

}  // namespace

// Shows the caller's caption and requires the filter's information to be readable, two points in
// which it differs from ShowFilterPropertyPages.
int CDXGraph::ShowPropertyPage(IBaseFilter* filter, const wchar_t* caption) {
  return ShowPages(filter, caption, true);
}

// The caption argument is ignored and the frame receives null.
int CDXGraph::ShowFilterPropertyPages(IBaseFilter* filter, const wchar_t*) { return ShowPages(filter, nullptr, false); }

int CDXGraph::ShowDevicePropertyPages(IBaseFilter* captureSource) {
  if (!captureSource) return 0;
  return ShowFilterPropertyPages(captureSource, L"");
}

void CDXGraph::ShowMediaTypeMessage(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return;
  // For YUY2 video with a VideoInfo format the text reads "Media Type : Video, Subtype : YUY2,
  // Format Type :VideoInfo"; GUIDs outside the name tables appear as "Unknown".
  std::string text = "Media Type : ";
  text += MajorTypeName(mediaType->majortype);
  text += ", Subtype : ";
  text += SubtypeName(mediaType->subtype);
  text += ", Format Type :";
  text += FormatTypeName(mediaType->formattype);
  MessageBox(nullptr, text.c_str(), static_cast<const char*>(nullptr), MB_OK);
}

// ---------------------------------------------------------------- list helpers

void CDXGraph::FreeMediaTypeList(DXMediaTypeList& typeList) {
  for (AM_MEDIA_TYPE* type : typeList)
    if (type) DeleteMediaType(type);
  // Clearing the list after freeing leaves no dangling entries, so the list can be reused or freed
  // again.
  typeList.clear();
}

// Gives back the one reference per entry that CollectConnectedFilters left in the list; the
// filters live on while the graph or others hold them.
void CDXGraph::ReleaseFilterList(DXFilterList& filterList) {
  for (IBaseFilter* filter : filterList)
    if (filter) filter->Release();
  filterList.clear();
}
