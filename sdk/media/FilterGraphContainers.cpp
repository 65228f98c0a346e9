// The format builders of CFilterGraph for the containers other than MPEG
// program streams: AVI, MXF, RealMedia, ASF and WMV, FLV, the generic
// builder (MKV, MP4, transport-stream files), audio-only files, and the
// builder variants that nothing in the player calls (RealMedia splitter,
// rendered graphs, H.264 probe).
//
// Every builder returns 1 when the graph is complete and 0 when a step fails;
// what it added stays in its slots, and OpenFile empties the graph after a
// failure. Pins that a builder collects for itself are released on every
// return.
#include <cwchar>
#include <initializer_list>
#include <string>

#include "filters/audio/CardAudioRendererConfig.h"
#include "filters/video/CardVideoRendererConfig.h"
#include "platform/dshow/Outside.h"
#include "sdk/media/FilterGraph.h"

namespace {

// The outside filters these builders create, by the names they get in the graph.
constexpr CLSID kAviSplitter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");       // "Avi Spliter"
constexpr CLSID kDvVideoDecoder = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");    // "DV Video Decoder"
constexpr CLSID kAviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");   // "Avi Decompressor"
constexpr CLSID kCanopusDvDecoder = MakeGuid("{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}");  // "CanopusDv Video Decoder"
constexpr CLSID kMxfDemuxer = MakeGuid("{5E20C1E1-950D-4FE0-8AA9-E2251FB813A7}");        // "MXF Demuxer"
// The MPEG video decoder with the picture interface ("Mpeg Video Decoder" behind
// MXF, "Mpg Decoder" in the generic builder).
constexpr CLSID kMpegVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kRealVideoDecoder = MakeGuid("{238D0F23-5DC9-45A6-9BE2-666160C324DD}");  // "RealVideo Decoder", "RM Decoder"
constexpr CLSID kRealAudioDecoder = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");  // "RealAudio Decoder"
constexpr CLSID kRealMediaSplitter = MakeGuid("{E21BE468-5C18-43EB-B0CC-DB93A847D769}"); // "RealMedia Splitter"
constexpr CLSID kFlvSplitter = MakeGuid("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}");       // "FLV Splitter"
// "Mpeg Video Decoder" behind FLV, "H264 Decoder" in the generic builder.
constexpr CLSID kFlvH264Decoder = MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}");
constexpr CLSID kMpeg1StreamSplitter = MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}");  // "MPEG-1 Stream Splitter"
constexpr CLSID kWaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");           // "Wave Parser"
constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");            // "AC3 Filter"
constexpr CLSID kElecardAudioDecoder = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");  // "Elecard Audio Decoder"
constexpr CLSID kYuvTransform = MakeGuid("{B179A682-641B-11D2-A4D9-0060080BA634}");         // "YUV Transform"
constexpr CLSID kMpegDemultiplexer = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");    // "Norvane MPEG Demultiplexer"

bool IsFourcc(const GUID& subtype, const char* fourcc) {
  return subtype == FourccGuid(MAKEFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
}
bool IsAnyFourcc(const GUID& subtype, std::initializer_list<const char*> fourccs) {
  for (const char* f : fourccs)
    if (IsFourcc(subtype, f)) return true;
  return false;
}

// Video decoder groups of the ASF and generic builders, by the subtype of the
// container's video stream.
enum class VideoGroup { kMpeg, kRealVideo, kMpeg4Simple, kMpeg4V3, kMpeg4V12, kOther };

constexpr GUID kRealVideoSubtype = MakeGuid("{57428EC6-C2B2-44A2-AA9C-28F0B6A5C48E}");

VideoGroup GroupOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_MPEG1VideoCD || subtype == MEDIASUBTYPE_MPEG1System ||
      subtype == MEDIASUBTYPE_MPEG1Video || subtype == MEDIASUBTYPE_MPEG2_PROGRAM || subtype == MEDIASUBTYPE_MPEG2_VIDEO)
    return VideoGroup::kMpeg;
  if (IsAnyFourcc(subtype, {"RV41", "RV20", "RV30", "RV40"}) || subtype == kRealVideoSubtype)
    return VideoGroup::kRealVideo;
  if (IsAnyFourcc(subtype, {"mp4s", "MP4S", "m4s2", "M4S2", "MP4V", "mp4v"})) return VideoGroup::kMpeg4Simple;
  if (IsAnyFourcc(subtype, {"mp43", "MP43"})) return VideoGroup::kMpeg4V3;
  if (IsAnyFourcc(subtype, {"MPG4", "mpg4", "mp42", "MP42"})) return VideoGroup::kMpeg4V12;
  return VideoGroup::kOther;
}

// The DMO and name for the MPEG-4 groups; null for the others.
const wchar_t* Mpeg4Dmo(VideoGroup group, CLSID* dmo) {
  switch (group) {
    case VideoGroup::kMpeg4Simple:
      *dmo = CLSID_MP4sDmo;
      return L"MP4s DMO";
    case VideoGroup::kMpeg4V3:
      *dmo = CLSID_MP43Dmo;
      return L"MP43 DMO";
    case VideoGroup::kMpeg4V12:
      *dmo = CLSID_MP4Dmo;
      return L"MP4 DMO";
    default:
      return nullptr;
  }
}

// The last three characters of a file name, lower-cased ("" when shorter).
CString LastThreeLower(const CString& name) {
  if (name.GetLength() < 3) return CString();
  CString tail = name.Right(3);
  tail.MakeLower();
  return tail;
}

// Releases the pins of a builder's own list.
void ReleasePins(IPin** pins, int count) {
  for (int i = 0; i < count; ++i) {
    if (pins[i]) pins[i]->Release();
    pins[i] = nullptr;
  }
}

// A builder's own list of collected pins (and the media types collected with
// them), released when it goes out of scope.
template <int Capacity>
struct PinListOf {
  static constexpr int kCapacity = Capacity;
  IPin* pins[Capacity] = {};
  int count = 0;
  DXMediaTypeList types;
  PinListOf() = default;
  PinListOf(const PinListOf&) = delete;
  PinListOf& operator=(const PinListOf&) = delete;
  ~PinListOf() {
    ReleasePins(pins, count);
    CDXGraph::FreeMediaTypeList(types);
  }
  // The subtype of the media type kept for the last matching pin.
  GUID LastSubtype() const { return types.empty() || !types.back() ? GUID_NULL : types.back()->subtype; }
};
using PinList = PinListOf<CDXGraph::kPinListCapacity>;

// A filter created into a slot that already holds one would lose that
// filter's reference; such a call fails instead.
HRESULT AddToSlot(CDXGraph& g, REFCLSID clsid, const wchar_t* name, IBaseFilter** slot) {
  if (!slot) return E_POINTER;
  if (*slot) return E_UNEXPECTED;
  return g.AddFilterByClsid(clsid, name, slot);
}
HRESULT AddDmoToSlot(CDXGraph& g, REFCLSID dmo, REFGUID category, const wchar_t* name, IBaseFilter** slot) {
  if (!slot) return E_POINTER;
  if (*slot) return E_UNEXPECTED;
  return g.AddDmoFilter(dmo, category, name, slot);
}

// Connects upstream's first free output pin offering major type video to
// decoder's first free input pin, pin to pin with the video type (no filters
// in between). -1 when either pin is missing, 0 when the connection fails, 1.
int ConnectVideoDirect(CFilterGraph& g, IBaseFilter* upstream, IBaseFilter* decoder, const AM_MEDIA_TYPE* videoType) {
  if (!upstream || !decoder) return -1;
  IPin* out = nullptr;
  if (FAILED(g.FindPinByMajorType(upstream, PINDIR_OUTPUT, MEDIATYPE_Video, &out)) || !out) return -1;
  IPin* in = nullptr;
  if (FAILED(g.GetPin(decoder, PINDIR_INPUT, &in)) || !in) {
    out->Release();
    return -1;
  }
  const int connected = g.ConnectPinsDirect(out, in, videoType);
  out->Release();
  in->Release();
  return connected;
}

// Queries the picture interface of the MPEG video decoder into the graph's
// m_pDecoderConfig and gives it the neutral picture and options. false when
// the interface is missing, and, with requireOutputSwitch, when the last
// setting (the output switch) fails.
bool SetUpMpegDecoder(CFilterGraph& g, IBaseFilter* decoder, bool requireOutputSwitch) {
  if (!decoder) return false;
  if (g.m_pDecoderConfig) {
    g.m_pDecoderConfig->Release();
    g.m_pDecoderConfig = nullptr;
  }
  if (FAILED(decoder->QueryInterface(IID_IMpegDecoderConfig, reinterpret_cast<void**>(&g.m_pDecoderConfig))) ||
      !g.m_pDecoderConfig) {
    g.m_pDecoderConfig = nullptr;
    return false;
  }
  const HRESULT last = g.SetNeutralPicture(g.m_pDecoderConfig);
  return !requireOutputSwitch || SUCCEEDED(last);
}

// The RealMedia builder and its splitter variant after their upstream filter
// is in place: video by major type through the RealVideo decoder, the selected
// audio pin through the RealAudio decoder. A file without sound is refused.
// The audio pins are the builder's own and are released on every return.
int BuildRealMediaFrom(CFilterGraph& g, IBaseFilter* upstream, IBaseFilter** ppVideoDecoder,
                       IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer,
                       bool recordAudioCount) {
  if (FAILED(AddToSlot(g, kRealVideoDecoder, L"RealVideo Decoder", ppVideoDecoder))) return 0;
  if (FAILED(g.ConnectFiltersByType(upstream, *ppVideoDecoder, MEDIATYPE_Video))) return 0;
  if (FAILED(g.ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;

  PinList audio;
  if (FAILED(g.CollectPins(upstream, PINDIR_OUTPUT, MEDIATYPE_Audio, &audio.count, audio.pins, PinList::kCapacity)))
    return 0;
  if (recordAudioCount) g.m_nAudioCount = audio.count;
  if (audio.count == 0) return 0;

  if (FAILED(g.CreateAudioRenderer(ppAudioRenderer, 0))) return 0;
  if (g.m_nAudioIndex < 0 || g.m_nAudioIndex >= audio.count) return 0;
  g.m_FileInformation.nAudioKind = 131;
  if (FAILED(AddToSlot(g, kRealAudioDecoder, L"RealAudio Decoder", ppAudioDecoder))) return 0;
  if (FAILED(g.ConnectPinToFilter(audio.pins[g.m_nAudioIndex], *ppAudioDecoder))) return 0;
  if (FAILED(g.ConnectFilters(*ppAudioDecoder, *ppAudioRenderer))) return 0;
  g.m_dwGraphFlags |= CFilterGraph::kFlagDemuxAudio;
  return 1;
}

// The end of the render-file variants: the graph manager renders the file,
// and the build counts as complete when the video renderer got connected
// (no free input pin left on it).
int RenderFileIntoVideoRenderer(CFilterGraph& g, const CString& fileName, IBaseFilter* videoRenderer) {
  g.RenderFile(fileName);
  int freeInputs = 0;
  if (FAILED(g.CountUnconnectedPins(videoRenderer, PINDIR_INPUT, &freeInputs)) || freeInputs != 0) return 0;
  g.m_dwGraphFlags |= CFilterGraph::kFlagDemuxAudio;
  return 1;
}

}  // namespace

// ---- AVI ----

int CFilterGraph::BuildAviGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                                IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder,
                                IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo,
                                CMediaType* /*pmtAudio*/, int /*nUnused*/) {
  if (!ppSource || !ppSplitter || !ppVideoDecoder || !ppVideoRenderer) return 0;
  if (!*ppSource || !*ppVideoRenderer) return 0;
  if (FAILED(AddToSlot(*this, kAviSplitter, L"Avi Spliter", ppSplitter))) return 0;
  if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;

  // The DV decoder takes the splitter's video pin directly; what it refuses
  // goes through the two intelligent-connect fall-backs.
  if (FAILED(AddToSlot(*this, kDvVideoDecoder, L"DV Video Decoder", ppVideoDecoder))) return 0;
  const int direct = ConnectVideoDirect(*this, *ppSplitter, *ppVideoDecoder, pmtVideo);
  if (direct < 0) return 0;
  if (direct == 0) {
    if (!RemoveFilter(ppVideoDecoder)) return 0;
    if (FAILED(AddToSlot(*this, kAviDecompressor, L"Avi Decompressor", ppVideoDecoder))) return 0;
    if (FAILED(ConnectFiltersByType(*ppSplitter, *ppVideoDecoder, MEDIATYPE_Video))) {
      if (!RemoveFilter(ppVideoDecoder)) return 0;
      if (FAILED(AddToSlot(*this, kCanopusDvDecoder, L"CanopusDv Video Decoder", ppVideoDecoder))) return 0;
      if (FAILED(ConnectFiltersByType(*ppSplitter, *ppVideoDecoder, MEDIATYPE_Video))) return 0;
    }
  }
  if (FAILED(ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;

  if (!BuildAudioBranch(strFileName, &m_pCompanionSource, ppSplitter, &m_pCompanionParser, ppAudioDecoder,
                        ppAudioRenderer, 1))
    return 0;
  if (m_pVideoConfig) m_pVideoConfig->SetFieldOrder(0);
  return 1;
}

// ---- MXF ----

int CFilterGraph::BuildMxfGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                                IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder,
                                IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer, CMediaType* pmtVideo) {
  if (!ppSource || !ppSplitter || !ppVideoDecoder || !ppVideoRenderer) return 0;
  if (FAILED(AddToSlot(*this, kMxfDemuxer, L"MXF Demuxer", ppSplitter))) return 0;
  if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;
  if (FAILED(AddToSlot(*this, kMpegVideoDecoder, L"Mpeg Video Decoder", ppVideoDecoder))) return 0;
  // Only a missing picture interface fails here; the output switch's answer
  // does not matter behind MXF.
  if (!SetUpMpegDecoder(*this, *ppVideoDecoder, false)) return 0;
  if (ConnectVideoDirect(*this, *ppSplitter, *ppVideoDecoder, pmtVideo) != 1) return 0;
  if (FAILED(ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;
  return BuildAudioBranch(strFileName, &m_pCompanionSource, ppSplitter, &m_pCompanionParser, ppAudioDecoder,
                          ppAudioRenderer, 1);
}

// ---- RealMedia ----

int CFilterGraph::BuildRealMediaGraph(CString /*strFileName*/, IBaseFilter** ppRealMediaSource,
                                      IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder,
                                      IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer,
                                      CMediaType* /*pmtVideo*/, CMediaType* /*pmtAudio*/) {
  if (!ppRealMediaSource || !ppVideoDecoder || !ppAudioDecoder || !ppVideoRenderer || !ppAudioRenderer) return 0;
  if (!*ppRealMediaSource || !*ppVideoRenderer) return 0;
  return BuildRealMediaFrom(*this, *ppRealMediaSource, ppVideoDecoder, ppAudioDecoder, ppVideoRenderer,
                            ppAudioRenderer, true);
}

int CFilterGraph::BuildRealMediaSplitterGraph(CString /*strFileName*/, IBaseFilter** ppSource,
                                              IBaseFilter** ppSplitter, IBaseFilter** ppVideoDecoder,
                                              IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                                              IBaseFilter** ppAudioRenderer, CMediaType* /*pmtVideo*/,
                                              CMediaType* /*pmtAudio*/) {
  if (!ppSource || !ppSplitter || !ppVideoDecoder || !ppAudioDecoder || !ppVideoRenderer || !ppAudioRenderer)
    return 0;
  if (!*ppSource || !*ppVideoRenderer) return 0;
  if (FAILED(AddToSlot(*this, kRealMediaSplitter, L"RealMedia Splitter", ppSplitter))) return 0;
  if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;
  return BuildRealMediaFrom(*this, *ppSplitter, ppVideoDecoder, ppAudioDecoder, ppVideoRenderer, ppAudioRenderer,
                            false);
}

// ---- ASF and WMV ----

int CFilterGraph::BuildAsfGraph(CString strFileName, IBaseFilter* /*pUnused*/, IBaseFilter** ppVideoDecoder,
                                IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                                IBaseFilter** ppAudioRenderer) {
  if (strFileName.IsEmpty()) return 0;
  if (!ppVideoDecoder || !ppAudioDecoder || !ppVideoRenderer || !ppAudioRenderer) return 0;

  // Windows Media always plays on the card audio renderer, whatever the
  // output mode.
  if (FAILED(AddToSlot(*this, CLSID_CardAudioRenderer, L"AudioRenderer", ppAudioRenderer))) return 0;
  if (m_pAudioConfig) {
    m_pAudioConfig->Release();
    m_pAudioConfig = nullptr;
  }
  if (FAILED((*ppAudioRenderer)->QueryInterface(IID_ICardAudioRendererConfig,
                                                 reinterpret_cast<void**>(&m_pAudioConfig))) ||
      !m_pAudioConfig) {
    m_pAudioConfig = nullptr;
    return 0;
  }
  m_pAudioConfig->SetSyncMode(m_nOutputMode);
  m_pAudioConfig->SetLevel(static_cast<unsigned>(m_nVolume < 0 ? 0 : m_nVolume));
  m_pAudioConfig->SetRenderTarget(m_nRenderTarget);
  m_pAudioConfig->SetCardIndex(m_nCardIndex);

  if (FAILED(AddToSlot(*this, CLSID_AsfReader, L"ASF Reader", &m_pSource))) return 0;
  if (!LoadSourceFile(m_pSource, strFileName, nullptr)) return 0;

  PinList video;
  if (FAILED(CollectPinsByMajorType(m_pSource, PINDIR_OUTPUT, MEDIATYPE_Video, video.types, &video.count, video.pins,
                                    PinList::kCapacity)))
    return 0;
  if (video.count == 0) return 0;  // nothing to give the video decoder

  CLSID dmo = CLSID_AsfVideoDmo;
  const wchar_t* name = Mpeg4Dmo(GroupOf(video.LastSubtype()), &dmo);
  if (!name) name = L"ASF Video DMO";
  if (FAILED(AddDmoToSlot(*this, dmo, DMOCATEGORY_VIDEO_DECODER, name, ppVideoDecoder))) return 0;

  if (FAILED(ConnectPinToFilter(video.pins[0], *ppVideoDecoder))) return 0;
  if (FAILED(ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;
  if (FAILED(AddDmoToSlot(*this, CLSID_AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER, L"ASF Audio DMO", ppAudioDecoder)))
    return 0;
  // A file without a connectable audio stream is refused here.
  if (FAILED(ConnectFilters(m_pSource, *ppAudioDecoder))) return 0;
  if (FAILED(ConnectFilters(*ppAudioDecoder, *ppAudioRenderer))) return 0;
  return 1;
}

// ---- FLV ----

int CFilterGraph::BuildFlvGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                                IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder,
                                IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer,
                                CMediaType* /*pmtVideo*/) {
  if (!ppSource || !ppSplitter || !ppVideoDecoder || !ppVideoRenderer) return 0;
  if (FAILED(AddToSlot(*this, kFlvSplitter, L"FLV Splitter", ppSplitter))) return 0;
  if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;
  if (FAILED(AddToSlot(*this, kFlvH264Decoder, L"Mpeg Video Decoder", ppVideoDecoder))) return 0;
  // Not checked: a decoder left unconnected fails the next connection.
  ConnectFilters(*ppSplitter, *ppVideoDecoder);
  if (FAILED(ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;
  return BuildAudioBranch(strFileName, &m_pCompanionSource, ppSplitter, &m_pCompanionParser, ppAudioDecoder,
                          ppAudioRenderer, 1);
}

// ---- generic: MKV, MP4 and transport-stream files ----

int CFilterGraph::BuildGenericGraph(CString strFileName, IBaseFilter* /*pUnused*/, IBaseFilter** ppVideoDecoder,
                                    IBaseFilter** ppAudioDecoder, IBaseFilter** ppVideoRenderer,
                                    IBaseFilter** ppAudioRenderer) {
  if (strFileName.IsEmpty()) return 0;
  if (!ppVideoDecoder || !ppAudioDecoder || !ppVideoRenderer || !ppAudioRenderer) return 0;

  // The generic source splits the file itself.
  if (FAILED(AddToSlot(*this, CLSID_GenericSourceSplitter, L"AsyncReader", &m_pSource))) return 0;
  if (!LoadSourceFile(m_pSource, strFileName, nullptr)) return 0;

  PinList video;
  if (FAILED(CollectPinsByMajorType(m_pSource, PINDIR_OUTPUT, MEDIATYPE_Video, video.types, &video.count, video.pins,
                                    PinList::kCapacity)))
    return 0;
  if (video.count == 0) return 0;  // nothing to give the video decoder

  const VideoGroup group = GroupOf(video.LastSubtype());
  CLSID dmo = GUID_NULL;
  if (group == VideoGroup::kMpeg) {
    if (FAILED(AddToSlot(*this, kMpegVideoDecoder, L"Mpg Decoder", ppVideoDecoder))) return 0;
    if (!SetUpMpegDecoder(*this, *ppVideoDecoder, true)) return 0;
    if (FAILED(ConnectFilters(m_pSource, *ppVideoDecoder))) return 0;
  } else {
    HRESULT hr;
    if (const wchar_t* name = Mpeg4Dmo(group, &dmo))
      hr = AddDmoToSlot(*this, dmo, DMOCATEGORY_VIDEO_DECODER, name, ppVideoDecoder);
    else if (group == VideoGroup::kRealVideo)
      hr = AddToSlot(*this, kRealVideoDecoder, L"RM Decoder", ppVideoDecoder);
    else
      hr = AddToSlot(*this, kFlvH264Decoder, L"H264 Decoder", ppVideoDecoder);
    if (FAILED(hr)) return 0;
    if (FAILED(ConnectPinToFilter(video.pins[0], *ppVideoDecoder))) return 0;
  }
  if (FAILED(ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;
  return BuildAudioBranch(strFileName, &m_pCompanionSource, &m_pSource, &m_pCompanionParser, ppAudioDecoder,
                          ppAudioRenderer, 1);
}

// ---- audio files ----

int CFilterGraph::BuildAudioFileGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppParser,
                                      IBaseFilter** ppAudioDecoder, IBaseFilter** ppAudioRenderer) {
  if (!ppSource || !ppParser || !ppAudioDecoder || !ppAudioRenderer) return 0;
  if (*ppSource || *ppParser) return 0;
  const CString ext = LastThreeLower(strFileName);
  const bool wma = ext == CString(L"wma");

  if (wma) {
    // The graph manager renders the whole file below.
    m_nAudioCount = 1;
  } else {
    CLSID parser;
    const wchar_t* parserName;
    if (ext == CString(L"mp3") || ext == CString(L"mpa")) {
      parser = kMpeg1StreamSplitter;
      parserName = L"MPEG-1 Stream Splitter";
    } else if (ext == CString(L"wav")) {
      parser = kWaveParser;
      parserName = L"Wave Parser";
    } else {
      return 0;  // no parser for this kind of file
    }
    if (FAILED(AddToSlot(*this, CLSID_AsyncReader, L"AsyncReader", ppSource))) return 0;
    if (m_pCompanionFileSource) {
      m_pCompanionFileSource->Release();
      m_pCompanionFileSource = nullptr;
    }
    if (FAILED((*ppSource)->QueryInterface(IID_IFileSourceFilter,
                                            reinterpret_cast<void**>(&m_pCompanionFileSource))) ||
        !m_pCompanionFileSource) {
      m_pCompanionFileSource = nullptr;
      return 0;
    }
    if (FAILED(m_pCompanionFileSource->Load(strFileName, nullptr))) return 0;
    if (FAILED(AddToSlot(*this, parser, parserName, ppParser))) return 0;
    if (FAILED(ConnectFilters(*ppSource, *ppParser))) return 0;
    ReleasePins(m_apAudioPins, kPinListCapacity);
    int count = 0;
    if (FAILED(CollectPins(*ppParser, PINDIR_OUTPUT, MEDIATYPE_Audio, &count, m_apAudioPins, kPinListCapacity))) {
      m_nAudioCount = 0;
      return 0;
    }
    m_nAudioCount = count;
  }
  if (m_nAudioCount == 0) return 1;  // nothing to play: no renderer

  if (FAILED(CreateAudioRenderer(ppAudioRenderer, 1))) return 0;
  if (wma) {
    // The code is the file's only once its graph is rendered: a file that
    // gets no code reports 0.
    const int rendered = RenderFile(strFileName);
    if (rendered) m_FileInformation.nAudioKind = 141;
    return rendered;
  }

  if (m_nAudioIndex < 0 || m_nAudioIndex >= m_nAudioCount) return 0;
  IPin* pin = m_apAudioPins[m_nAudioIndex];
  GUID subtype = GUID_NULL;
  if (FAILED(GetAudioSubtype(pin, &subtype))) return 0;

  if (subtype == MEDIASUBTYPE_PCM || subtype == MEDIASUBTYPE_WAVE) {
    m_FileInformation.nAudioKind = 1;
    return SUCCEEDED(ConnectPinToFilter(pin, *ppAudioRenderer)) ? 1 : 0;
  }
  struct DecodedAudio {
    const GUID* subtype;
    int code;
  };
  static const DecodedAudio kDecoded[] = {
      {&MEDIASUBTYPE_DOLBY_AC3, 100},        {&MEDIASUBTYPE_DVD_LPCM_AUDIO, 101},
      {&MEDIASUBTYPE_MPEG2_AUDIO, 121},      {&MEDIASUBTYPE_MP3, 113},
      {&MEDIASUBTYPE_MPEG1Audio, 111},       {&MEDIASUBTYPE_MPEG1AudioPayload, 112},
  };
  for (const DecodedAudio& d : kDecoded) {
    if (subtype != *d.subtype) continue;
    m_FileInformation.nAudioKind = d.code;
    // The decoder's creation is not checked: one that could not be created
    // fails the connection to it.
    if (d.code == 100)
      AddToSlot(*this, kAc3Filter, L"AC3 Filter", ppAudioDecoder);
    else
      AddToSlot(*this, kElecardAudioDecoder, L"Elecard Audio Decoder", ppAudioDecoder);
    if (FAILED(ConnectPinToFilter(pin, *ppAudioDecoder))) return 0;
    return SUCCEEDED(ConnectFilters(*ppAudioDecoder, *ppAudioRenderer)) ? 1 : 0;
  }
  // A stream none of the decoders above takes would leave the renderer
  // unconnected and the file silent: refuse it.
  return 0;
}

// ---- render-file variants ----

int CFilterGraph::BuildRenderedGraph(CString strFileName, IBaseFilter** ppVideoRenderer) {
  if (strFileName.IsEmpty() || !ppVideoRenderer || !*ppVideoRenderer) return 0;
  return RenderFileIntoVideoRenderer(*this, strFileName, *ppVideoRenderer);
}

int CFilterGraph::BuildRenderedGraphWithTransform(CString strFileName, IBaseFilter** ppTransform,
                                                  IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer) {
  if (strFileName.IsEmpty() || !ppVideoRenderer || !*ppVideoRenderer || !ppTransform || !ppAudioRenderer) return 0;
  if (FAILED(CreateAudioRenderer(ppAudioRenderer, 0))) return 0;
  if (FAILED(AddToSlot(*this, kYuvTransform, L"YUV Transform", ppTransform))) return 0;
  return RenderFileIntoVideoRenderer(*this, strFileName, *ppVideoRenderer);
}

int CFilterGraph::BuildRenderedGraphWithAudio(CString strFileName, IBaseFilter** ppVideoRenderer,
                                              IBaseFilter** ppAudioRenderer) {
  if (strFileName.IsEmpty() || !ppVideoRenderer || !*ppVideoRenderer || !ppAudioRenderer) return 0;
  if (FAILED(CreateAudioRenderer(ppAudioRenderer, 0))) return 0;
  return RenderFileIntoVideoRenderer(*this, strFileName, *ppVideoRenderer);
}

// ---- H.264 probe variant ----

int CFilterGraph::BuildH264ProbeGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                                      IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer) {
  if (!ppSource || !ppSplitter || !ppVideoRenderer || !ppAudioRenderer) return 0;
  if (!*ppSource || !*ppVideoRenderer) return 0;
  if (FAILED(AddToSlot(*this, kMpegDemultiplexer, L"Norvane MPEG Demultiplexer", ppSplitter))) return 0;
  if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;

  bool isH264 = false;
  {
    PinListOf<256> video;
    if (FAILED(CollectPins(*ppSplitter, PINDIR_OUTPUT, MEDIATYPE_Video, &video.count, video.pins,
                           PinListOf<256>::kCapacity)) ||
        video.count != 1) {
      // pins released by the list
    } else {
      PIN_INFO info = {};
      if (SUCCEEDED(video.pins[0]->QueryPinInfo(&info))) {
        if (info.pFilter) info.pFilter->Release();
        info.achName[MAX_PIN_NAME - 1] = L'\0';
        isH264 = std::wcsstr(info.achName, L"H264") != nullptr;
      }
    }
  }
  if (!isH264) {
    RemoveFilter(ppSplitter);
    return 0;
  }

  // The graph manager builds the whole graph from the file itself.
  if (m_pFileSource) {
    m_pFileSource->Release();
    m_pFileSource = nullptr;
  }
  if (!RemoveFilter(ppSource) || !RemoveFilter(ppSplitter)) return 0;
  if (FAILED(CreateAudioRenderer(ppAudioRenderer, 0))) return 0;
  return RenderFileIntoVideoRenderer(*this, strFileName, *ppVideoRenderer);
}
