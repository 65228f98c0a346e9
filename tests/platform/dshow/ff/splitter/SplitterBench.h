// The splitter tests' bench: a graph manager made through COM holding the file
// source and a pull splitter (or a source-splitter loaded with the file), and
// recording renderers on the splitter's output pins.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/win/Kernel.h"
#include "tests/platform/dshow/DShowTest.h"
#include "tests/platform/dshow/ff/PinSearch.h"

namespace qmdshow_test {

using qmcom::ComPtr;

// Opens a media file in a filter graph and gives the tests its output pins to inspect, connect and
// run. OpenPath looks up the splitter's profile to decide whether the splitter loads the file
// itself or a file source feeds it, then collects the output pins. Pins, ConnectRenderers and
// PinSeeking work on that list, so a successful Open comes first; after it come the renderers,
// NoClock if wanted, and Run. The bench owns all it creates and lets go of it in its destructor.
inline std::string Media(const std::string& name) { return std::string(QM_MEDIA_DIR) + "/" + name; }

// The usual text form of a GUID, in braces with upper-case hex digits. It has 38 characters, so
// the buffer leaves room to spare.
inline std::string GuidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// These class ids select the filter under test. OpenPath passes one to FindSplitterProfile and
// gives E_INVALIDARG when there is no profile for it.
inline constexpr CLSID CLSID_NorvaneMpegDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
inline constexpr CLSID CLSID_ElecardMpegDemux = MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}");
inline constexpr CLSID CLSID_MpegSplitter = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
inline constexpr CLSID CLSID_NorvaneVobDemux = MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}");
inline constexpr CLSID CLSID_AviSpliter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID CLSID_MxfDemuxer = MakeGuid("{5E20C1E1-950D-4FE0-8AA9-E2251FB813A7}");
inline constexpr CLSID CLSID_FlvSplitter = MakeGuid("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}");
inline constexpr CLSID CLSID_Mpeg1StreamSplitter = MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}");
inline constexpr CLSID CLSID_WaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
inline constexpr CLSID CLSID_MainConceptParser = MakeGuid("{DEE56715-7081-4D57-91A7-984AE2712268}");
inline constexpr CLSID CLSID_RealMediaSplitter = MakeGuid("{E21BE468-5C18-43EB-B0CC-DB93A847D769}");
inline constexpr CLSID CLSID_RealMediaSource = MakeGuid("{765035B3-5944-4A94-806B-20EE3415F26F}");

// What an output pin offers.
struct PinView {
  std::wstring name;
  std::wstring id;
  // Only the first type the pin offers; it stays as constructed when the pin offers none.
  CMediaType type;
};

class SplitterBench {
 public:
  SplitterBench() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
  }
  // The graph is stopped before anything is released, so no thread still delivers into a renderer.
  // Pins go before their filters, and the graph goes last.
  ~SplitterBench() {
    if (graph) {
      ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
      if (control) control->Stop();
    }
    for (RecordingRenderer* r : renderers) r->Filter()->Release();
    renderers.clear();
    outputs.clear();
    splitterIn.Reset();
    sourceOut.Reset();
    splitter.Reset();
    source.Reset();
    graph.Reset();
  }
  SplitterBench(const SplitterBench&) = delete;
  SplitterBench& operator=(const SplitterBench&) = delete;

  // The qualified name reaches the shared helper; without it the call would find this method
  // again. n counts among the pins of the given direction, from 0.
  static ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir, int n = 0) {
    return qmdshow_test::FindPin(filter, dir, n);
  }

  // The file source (pull splitters) or the source-splitter itself loads the
  // file; a pull splitter's input is connected to the source.
  HRESULT Open(const std::string& file, REFCLSID clsid) { return OpenPath(Media(file), clsid); }
  HRESULT OpenPath(const std::string& fullPath, REFCLSID clsid) {
    if (!graph) return E_FAIL;
    // Asked before anything is created, so an unknown class leaves the graph untouched.
    const qmdshow::ff::SplitterProfile* profile = qmdshow::ff::FindSplitterProfile(clsid);
    if (!profile) return E_INVALIDARG;
    std::wstring path = qmwin::FromUtf8(fullPath);
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.outVoid());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(splitter.get(), profile->name);
    if (FAILED(hr)) return hr;
    // A source-splitter reads the file by itself and has no input to connect, so source, sourceOut
    // and splitterIn stay empty.
    if (profile->fileSource) {
      ComPtr<IFileSourceFilter> load = splitter.As<IFileSourceFilter>(IID_IFileSourceFilter);
      if (!load) return E_NOINTERFACE;
      hr = load->Load(path.c_str(), nullptr);
    } else {
      hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.outVoid());
      if (FAILED(hr)) return hr;
      hr = graph->AddFilter(source.get(), L"AsyncReader");
      if (FAILED(hr)) return hr;
      ComPtr<IFileSourceFilter> load = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
      // The source has its file before it is connected, so the splitter can read from it while the
      // pins connect.
      hr = load->Load(path.c_str(), nullptr);
      if (FAILED(hr)) return hr;
      sourceOut = FindPin(source.get(), PINDIR_OUTPUT);
      splitterIn = FindPin(splitter.get(), PINDIR_INPUT);
      if (!sourceOut || !splitterIn) return E_FAIL;
      // A direct connection: the graph manager may not put another filter in between.
      hr = graph->ConnectDirect(sourceOut.get(), splitterIn.get(), nullptr);
    }
    if (FAILED(hr)) return hr;
    // Done last, after the file is loaded or the input connected, because the outputs depend on
    // what the file contains.
    RefreshOutputs();
    return S_OK;
  }

  // Drops the old references and asks for output 0, 1, 2 and so on until there is none. Indexes
  // taken from an earlier list may no longer fit afterwards.
  void RefreshOutputs() {
    outputs.clear();
    for (int i = 0;; ++i) {
      ComPtr<IPin> pin = FindPin(splitter.get(), PINDIR_OUTPUT, i);
      if (!pin) break;
      outputs.push_back(pin);
    }
  }

  std::vector<PinView> Pins() {
    std::vector<PinView> views;
    for (const ComPtr<IPin>& pin : outputs) {
      PinView v;
      PIN_INFO info{};
      pin->QueryPinInfo(&info);
      // QueryPinInfo returns the filter with a reference added; kept, it would hold the splitter
      // alive after the bench is gone.
      if (info.pFilter) info.pFilter->Release();
      v.name = info.achName;
      LPWSTR id = nullptr;
      if (SUCCEEDED(pin->QueryId(&id)) && id) {
        v.id = id;
        // The id string is allocated for the caller, who frees it with the COM allocator.
        CoTaskMemFree(id);
      }
      ComPtr<IEnumMediaTypes> types;
      if (SUCCEEDED(pin->EnumMediaTypes(types.out()))) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &mt, &fetched) == S_OK && mt) {
          v.type = *mt;
          DeleteMediaType(mt);
        }
      }
      views.push_back(std::move(v));
    }
    return views;
  }

  // A recording renderer on every output pin (or on the given ones).
  HRESULT ConnectRenderers(std::vector<size_t> which = {}) {
    // An empty list stands for all the outputs; otherwise the numbers index outputs and have to be
    // below its size.
    if (which.empty()) {
      for (size_t i = 0; i < outputs.size(); ++i) which.push_back(i);
    }
    for (size_t i : which) {
      std::wstring name = L"Renderer " + std::to_wstring(i);
      RecordingRenderer* r = RecordingRenderer::Create(name.c_str());
      // Entered in the list before the steps that can fail, so the destructor releases this
      // renderer on an early return too.
      renderers.push_back(r);
      HRESULT hr = graph->AddFilter(r->Filter(), name.c_str());
      if (FAILED(hr)) return hr;
      // Connected directly, so the renderer records just what the splitter's pin delivers, with no
      // decoder between them.
      hr = graph->ConnectDirect(outputs[i].get(), r->Pin(), nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // The renderers draw at once: the graph runs without a clock.
  HRESULT NoClock() {
    ComPtr<IMediaFilter> filter = graph.As<IMediaFilter>(IID_IMediaFilter);
    // Takes effect for the whole graph, so it is called before Run.
    return filter ? filter->SetSyncSource(nullptr) : E_NOINTERFACE;
  }
  HRESULT Run() { return graph.As<IMediaControl>(IID_IMediaControl)->Run(); }
  HRESULT Pause() { return graph.As<IMediaControl>(IID_IMediaControl)->Pause(); }
  HRESULT Stop() { return graph.As<IMediaControl>(IID_IMediaControl)->Stop(); }
  // EC_COMPLETE within the time.
  bool WaitComplete(LONG ms = 10000) {
    ComPtr<IMediaEvent> events = graph.As<IMediaEvent>(IID_IMediaEvent);
    LONG code = 0;
    // True only when the graph reports normal completion: a timeout fails the first test, and an
    // end by error or user abort carries another code.
    return events && events->WaitForCompletion(ms, &code) == S_OK && code == EC_COMPLETE;
  }
  // Seeks through one output pin instead of the graph; i has to be a valid index into outputs.
  ComPtr<IMediaSeeking> PinSeeking(size_t i) { return outputs[i].As<IMediaSeeking>(IID_IMediaSeeking); }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source;
  ComPtr<IBaseFilter> splitter;
  ComPtr<IPin> sourceOut;
  ComPtr<IPin> splitterIn;
  std::vector<ComPtr<IPin>> outputs;
  std::vector<RecordingRenderer*> renderers;  // AddRef'd
};

}  // namespace qmdshow_test
