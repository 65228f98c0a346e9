// The video tests' bench: the splitter bench (a graph manager with the file
// source and a splitter, or a source-splitter) with a video decoder (or the
// DMO wrapper around a video DMO) on the splitter's video pin and a recording
// renderer that keeps the first pictures' bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dshow/ff/FfVideoDecoder.h"
#include "platform/dshow/graph/DmoWrapper.h"
#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {

inline constexpr CLSID CLSID_MpegVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
inline constexpr CLSID CLSID_MpegVideoDecoder422 = MakeGuid("{04FE9017-F873-410E-871E-AB91661A4EF7}");
inline constexpr CLSID CLSID_DvVideoDecoder = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
inline constexpr CLSID CLSID_AviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
inline constexpr CLSID CLSID_CanopusDv = MakeGuid("{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}");
inline constexpr CLSID CLSID_RealVideoDecoder = MakeGuid("{238D0F23-5DC9-45A6-9BE2-666160C324DD}");
inline constexpr CLSID CLSID_H264Decoder = MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}");
inline constexpr CLSID CLSID_AsfReaderSplitter = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
inline constexpr CLSID CLSID_GenericSource = MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}");
using qmdshow::ff::CLSID_YuvTransform;
inline constexpr CLSID CLSID_DmoWrapper = MakeGuid("{94297043-BD82-4DFD-B0DE-8177739C6D20}");

// A recording renderer that also keeps the bytes of the first pictures.
class CapturingRenderer : public RecordingRenderer {
 public:
  static CapturingRenderer* Create(const wchar_t* name = L"Capturing Renderer") {
    HRESULT hr = S_OK;
    auto* r = new CapturingRenderer(name, &hr);
    r->NonDelegatingAddRef();
    return r;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pictures.size() < kKept) {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        LONG n = sample->GetActualDataLength();
        if (p && n > 0) m_pictures.emplace_back(p, p + n);
      }
    }
    return RecordingRenderer::DoRenderSample(sample);
  }
  std::vector<std::vector<uint8_t>> Pictures() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures;
  }
  // The connection type now (in-band changes included).
  CMediaType Connection() {
    AM_MEDIA_TYPE mt{};
    CMediaType out;
    if (SUCCEEDED(Pin()->ConnectionMediaType(&mt))) {
      out = mt;
      FreeMediaType(mt);
    }
    return out;
  }

 protected:
  CapturingRenderer(const wchar_t* name, HRESULT* phr) : RecordingRenderer(name, nullptr, phr) {}

 private:
  static constexpr size_t kKept = 4;
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_pictures;
};

// The video header of a YUY2 type (either format), or null.
inline const BITMAPINFOHEADER* Bmi(const CMediaType& mt) {
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}
inline REFERENCE_TIME AvgTime(const CMediaType& mt) {
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  return 0;
}

// ffprobe's start of the first video stream relative to the file's start
// (where the splitters put time 0), in 100 ns; -1 when unknown.
inline REFERENCE_TIME FfprobeVideoOffset(const std::string& file) {
  std::string command =
      "ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 '" + Media(file) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  bool haveVideo = false, any = false;
  double video = 0, first = 0;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    size_t comma = text.find(',');
    if (comma == std::string::npos) continue;
    char* end = nullptr;
    double v = std::strtod(text.c_str() + comma + 1, &end);
    if (end == text.c_str() + comma + 1) continue;  // N/A
    if (!any || v < first) first = v;
    any = true;
    if (!haveVideo && text.compare(0, comma, "video") == 0) {
      video = v;
      haveVideo = true;
    }
  }
  pclose(pipe);
  if (!haveVideo) return 0;  // elementary streams: no times of their own
  return static_cast<REFERENCE_TIME>((video - first) * 1e7 + 0.5);
}

class VideoBench : public SplitterBench {
 public:
  ~VideoBench() {
    if (graph) {
      ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
      if (control) control->Stop();
    }
    if (capture) capture->Filter()->Release();
    capture = nullptr;
    decoderIn.Reset();
    decoderOut.Reset();
    decoder.Reset();
  }

  // The index of the splitter's video pin, or -1.
  int VideoPin() {
    std::vector<PinView> pins = Pins();
    for (size_t i = 0; i < pins.size(); ++i)
      if (pins[i].type.majortype == MEDIATYPE_Video && pins[i].type.subtype != MEDIASUBTYPE_DVD_SUBPICTURE)
        return static_cast<int>(i);
    return -1;
  }

  // Adds the decoder (a DMO CLSID: the DMO wrapper initialised with it).
  HRESULT AddDecoder(REFCLSID clsid) {
    HRESULT hr;
    if (qmdshow::graph::FindDmoClass(clsid)) {
      hr = CoCreateInstance(CLSID_DmoWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid());
      if (FAILED(hr)) return hr;
      ComPtr<IDMOWrapperFilter> init = decoder.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
      if (!init) return E_NOINTERFACE;
      hr = init->Init(clsid, DMOCATEGORY_VIDEO_DECODER);
    } else {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.outVoid());
    }
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(decoder.get(), L"Video Decoder");
    if (FAILED(hr)) return hr;
    decoderIn = FindPin(decoder.get(), PINDIR_INPUT);
    decoderOut = FindPin(decoder.get(), PINDIR_OUTPUT);
    return decoderIn && decoderOut ? S_OK : E_FAIL;
  }
  // The splitter's video pin to the decoder.
  HRESULT ConnectDecoder() {
    int v = VideoPin();
    if (v < 0) return VFW_E_NOT_FOUND;
    return graph->ConnectDirect(outputs[v].get(), decoderIn.get(), nullptr);
  }
  // The decoder to a capturing renderer.
  HRESULT ConnectCapture(CapturingRenderer* renderer = nullptr) {
    capture = renderer ? renderer : CapturingRenderer::Create();
    HRESULT hr = graph->AddFilter(capture->Filter(), L"Video Renderer");
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(decoderOut.get(), capture->Pin(), nullptr);
  }
  // Everything up to the renderer.
  HRESULT Build(const std::string& file, REFCLSID splitterClsid, REFCLSID decoderClsid,
                CapturingRenderer* renderer = nullptr) {
    HRESULT hr = Open(file, splitterClsid);
    if (SUCCEEDED(hr)) hr = AddDecoder(decoderClsid);
    if (SUCCEEDED(hr)) hr = ConnectDecoder();
    if (SUCCEEDED(hr)) hr = ConnectCapture(renderer);
    else if (renderer) renderer->Filter()->Release();
    return hr;
  }
  // A capturing renderer connected with VIDEOINFOHEADER (the decoders' second
  // offer), whose events carry the first line's mean luma.
  static CapturingRenderer* LumaRenderer() {
    CapturingRenderer* r = CapturingRenderer::Create();
    CMediaType partial(&MEDIATYPE_Video);
    partial.SetSubtype(&MEDIASUBTYPE_YUY2);
    partial.SetFormatType(&FORMAT_VideoInfo);
    r->AcceptOnly({partial});
    return r;
  }
  // Runs without a clock to the end.
  bool Play(LONG ms = 20000) {
    if (FAILED(NoClock()) || FAILED(Run())) return false;
    return WaitComplete(ms);
  }
  std::vector<Event> Rendered() { return capture ? capture->Events(Ev::Render) : std::vector<Event>{}; }

  ComPtr<IBaseFilter> decoder;
  ComPtr<IPin> decoderIn;
  ComPtr<IPin> decoderOut;
  CapturingRenderer* capture = nullptr;  // AddRef'd
};

}  // namespace qmdshow_test
