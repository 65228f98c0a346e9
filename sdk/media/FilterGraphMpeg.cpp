// The MPEG builder of the playback graph: demultiplexer by MPEG kind and
// demultiplexer number, the video decoder by chroma format (with its picture
// interface set to the neutral picture), the replacement demultiplexer when
// the first offers no sound, the VOB sub-picture pins (from a second source
// and VOB demultiplexer when the first demultiplexer has none), and the audio
// branch.
//
// Every step that adds or connects is tested; the first failure returns 0
// and leaves what was added for OpenFile's ResetState.
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "sdk/media/FilterGraph.h"

namespace {

constexpr CLSID kNorvaneMpegDemultiplexer = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
constexpr CLSID kElecardMpegDemultiplexer = MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}");
constexpr CLSID kMpegSplitter = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
constexpr CLSID kMpegVideoDecoder420 = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kMpegVideoDecoder422 = MakeGuid("{04FE9017-F873-410E-871E-AB91661A4EF7}");
constexpr CLSID kVobDemux = MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}");

template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void ReleasePins(IPin** pins, int capacity) {
  for (int i = 0; i < capacity; ++i) ReleaseAndClear(pins[i]);
}

// A filter created into a slot that already holds one would lose that
// filter's reference; such a call fails instead.
HRESULT AddFilterToSlot(CDXGraph& graph, REFCLSID clsid, const wchar_t* name, IBaseFilter** ppSlot) {
  if (!ppSlot) return E_POINTER;
  if (*ppSlot) return E_UNEXPECTED;
  return graph.AddFilterByClsid(clsid, name, ppSlot);
}

// The decoder's picture interface into *ppConfig (released first).
HRESULT QueryDecoderConfig(IBaseFilter* pDecoder, IMpegDecoderConfig** ppConfig) {
  ReleaseAndClear(*ppConfig);
  HRESULT hr = pDecoder->QueryInterface(IID_IMpegDecoderConfig, reinterpret_cast<void**>(ppConfig));
  if (FAILED(hr) || !*ppConfig) {
    *ppConfig = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return S_OK;
}

}  // namespace

// The neutral picture and the decoder's options; only the result of the
// output switch, the last call, is reported.
HRESULT CFilterGraph::SetNeutralPicture(IMpegDecoderConfig* pConfig) {
  if (!pConfig) return E_POINTER;
  pConfig->SetBrightness(0.0f);
  pConfig->SetContrast(1.0f);
  pConfig->SetHue(0.0f);
  pConfig->SetSaturation(1.0f);
  pConfig->SetOption13(1);
  pConfig->SetOption15(1);
  pConfig->SetOption17(1);
  return pConfig->SetOutputEnable(1);
}

int CFilterGraph::BuildMpegGraph(CString strFileName, IBaseFilter** ppSource, IBaseFilter** ppSplitter,
                                 IBaseFilter** ppVideoDecoder, IBaseFilter** ppAudioDecoder,
                                 IBaseFilter** ppVideoRenderer, IBaseFilter** ppAudioRenderer,
                                 CMediaType* pmtVideo, CMediaType* pmtAudio, int nMpegKind,
                                 int bCreateAudioRenderer) {
  if (!ppSource || !ppSplitter || !ppVideoDecoder || !ppAudioDecoder || !ppVideoRenderer || !ppAudioRenderer)
    return 0;
  if (!*ppSource || !*ppVideoRenderer) return 0;
  const GUID videoMajor = pmtVideo ? pmtVideo->majortype : MEDIATYPE_Video;
  const GUID audioMajor = pmtAudio ? pmtAudio->majortype : MEDIATYPE_Audio;

  // Demultiplexer.
  HRESULT hr;
  if (nMpegKind == 1) {
    hr = AddFilterToSlot(*this, kNorvaneMpegDemultiplexer, L"Norvane MPEG Demultiplexer", ppSplitter);
  } else if (nMpegKind == 2 || nMpegKind == 3) {
    hr = m_nDemultiplexerNumber == 0 ? AddFilterToSlot(*this, kElecardMpegDemultiplexer, L"Elecard MPEG Demultiplexer",
                                                       ppSplitter)
                                     : AddFilterToSlot(*this, kMpegSplitter, L"MPEG-Splitter", ppSplitter);
  } else {
    return 0;
  }
  if (FAILED(hr)) return 0;
  if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;

  // Video decoder by the chroma format of the announced sequence header;
  // MPEG-1, a missing header and an unreadable one take the 4:2:0 decoder.
  const HRESULT chroma = GetMpeg2ChromaFormat(*ppSplitter);
  if (chroma < 2) {
    if (FAILED(AddFilterToSlot(*this, kMpegVideoDecoder420, L"Norvane MPEG Video Decoder", ppVideoDecoder))) return 0;
    if (FAILED(QueryDecoderConfig(*ppVideoDecoder, &m_pDecoderConfig))) return 0;
    if (FAILED(SetNeutralPicture(m_pDecoderConfig))) return 0;
  } else if (FAILED(AddFilterToSlot(*this, kMpegVideoDecoder422, L"Norvane MPEG Video Decoder", ppVideoDecoder))) {
    return 0;
  }

  // A demultiplexer that offers no sound is replaced once; the audio branch
  // collects the pins again.
  IPin* audioPins[kPinListCapacity] = {};
  int audioCount = 0;
  hr = CollectPins(*ppSplitter, PINDIR_OUTPUT, audioMajor, &audioCount, audioPins, kPinListCapacity);
  ReleasePins(audioPins, kPinListCapacity);
  if (FAILED(hr)) return 0;
  if (audioCount == 0) {
    if (!RemoveFilter(ppSplitter)) return 0;
    if (FAILED(AddFilterToSlot(*this, kNorvaneMpegDemultiplexer, L"MPEG-Splitter", ppSplitter))) return 0;
    if (FAILED(ConnectFilters(*ppSource, *ppSplitter))) return 0;
  }

  if (nMpegKind == 3) {
    if (FAILED(ConnectVideoPinToFilter(*ppSplitter, *ppVideoDecoder))) return 0;
    ReleasePins(m_apSubpicturePins, kPinListCapacity);
    int found = 0;
    if (FAILED(CollectPins(*ppSplitter, PINDIR_OUTPUT, videoMajor, &found, m_apSubpicturePins, kPinListCapacity)))
      return 0;
    if (found > 1) SortPinsById(m_apSubpicturePins, found, 1);
    if (found == 0 && m_bSubpictureEnable) {
      if (!BuildVobGraph(strFileName, &m_pVobSource, &m_pVobDemux)) return 0;
      if (FAILED(CollectPins(m_pVobDemux, PINDIR_OUTPUT, videoMajor, &found, m_apSubpicturePins,
                             kPinListCapacity)))
        return 0;
      if (found > 1) SortPinsById(m_apSubpicturePins, found, 1);
      if (found == 0) {
        if (!RemoveFilter(&m_pVobDemux)) return 0;
        if (!RemoveFilter(&m_pVobSource)) return 0;
      }
    }
    m_nSubpictureCount = m_bSubpictureEnable ? found : 0;
    if (m_bSubpictureEnable && found > 0) {
      const int at = (m_nSubpictureIndex >= 0 && m_nSubpictureIndex < found) ? m_nSubpictureIndex : 0;
      if (FAILED(ConnectPinToFilter(m_apSubpicturePins[at], *ppVideoDecoder))) return 0;
    }
  } else {
    if (FAILED(ConnectFiltersByType(*ppSplitter, *ppVideoDecoder, videoMajor))) return 0;
  }

  if (FAILED(ConnectFilters(*ppVideoDecoder, *ppVideoRenderer))) return 0;

  return BuildAudioBranch(strFileName, &m_pCompanionSource, ppSplitter, &m_pCompanionParser, ppAudioDecoder,
                          ppAudioRenderer, bCreateAudioRenderer);
}

int CFilterGraph::BuildVobGraph(CString strFileName, IBaseFilter** ppVobSource, IBaseFilter** ppVobDemux) {
  if (!ppVobSource || !ppVobDemux) return 0;
  // A re-open finds the VOB filters of the first open still in the graph:
  // they are replaced, not duplicated.
  if (!RemoveFilter(ppVobDemux) || !RemoveFilter(ppVobSource)) return 0;
  if (FAILED(AddFilterToSlot(*this, CLSID_AsyncReader, L"AsyncReaderVob", ppVobSource))) return 0;
  IFileSourceFilter* fileSource = nullptr;
  HRESULT hr = (*ppVobSource)->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fileSource));
  if (FAILED(hr) || !fileSource) return 0;
  hr = fileSource->Load(strFileName.GetString(), nullptr);
  fileSource->Release();
  if (FAILED(hr)) return 0;
  if (FAILED(AddFilterToSlot(*this, kVobDemux, L"Norvane Vob Demux", ppVobDemux))) return 0;
  return SUCCEEDED(ConnectFilters(*ppVobSource, *ppVobDemux)) ? 1 : 0;
}
