// The filter graph manager's basic video and basic audio answers: the video
// renderer's connection type, and the first filter that controls the sound.
#include <cstdlib>

#include "platform/dshow/graph/FilterGraph.h"

namespace qmdshow::graph {

namespace {
// The parts of a connection type that the video queries use, whichever format block they came
// from.
struct VideoFacts {
  // In units of 100 ns, so 400000 is 40 ms.
  REFERENCE_TIME avgTimePerFrame;
  LONG width;
  LONG height;
};

// The frame duration and size of a video connection type; false for a format without them.
bool ReadVideoFacts(const CMediaType& mt, VideoFacts* facts) {
  const BITMAPINFOHEADER* bmi = nullptr;
  // An MPEG-1 format block begins with a VIDEOINFOHEADER, so one cast serves both types. Size and
  // pointer are checked first, as a type can name a format and carry no block.
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    facts->avgTimePerFrame = vih->AvgTimePerFrame;
    bmi = &vih->bmiHeader;
  } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat) {
    auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    facts->avgTimePerFrame = vih2->AvgTimePerFrame;
    bmi = &vih2->bmiHeader;
  } else {
    return false;
  }
  facts->width = bmi->biWidth;
  // The height can be negative to mark a picture stored top line first; -576 gives 576 lines.
  facts->height = std::abs(bmi->biHeight);
  return true;
}
}  // namespace

// Walks the renderers' input pins and takes the first one connected with video; a pin whose
// ConnectionMediaType fails is passed over. E_NOTIMPL means that none was found, and *mt is then
// untouched. It takes no lock itself: both callers hold m_GraphLock.
HRESULT FilterGraph::VideoConnectionType(CMediaType* mt) {
  for (IBaseFilter* renderer : RendererSet()) {
    for (auto& pin : PinsOf(renderer)) {
      if (DirectionOf(pin.get()) != PINDIR_INPUT) continue;
      AM_MEDIA_TYPE connection{};
      if (FAILED(pin->ConnectionMediaType(&connection))) continue;
      bool video = connection.majortype == MEDIATYPE_Video;
      // Copied before FreeMediaType releases connection's format block, since ReadVideoFacts later
      // reads the block through *mt.
      if (video) *mt = connection;
      FreeMediaType(connection);
      if (video) return S_OK;
    }
  }
  return E_NOTIMPL;
}

HRESULT FilterGraph::get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) {
  if (!pAvgTimePerFrame) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    CMediaType mt;
    VideoFacts facts{};
    // The output is written only after both steps succeed. Dividing by UNITS, one second in 100 ns
    // steps, turns 400000 into 0.04.
    if (FAILED(VideoConnectionType(&mt)) || !ReadVideoFacts(mt, &facts)) return E_NOTIMPL;
    *pAvgTimePerFrame = static_cast<double>(facts.avgTimePerFrame) / UNITS;
    return S_OK;
  });
}

HRESULT FilterGraph::GetVideoSize(LONG* pWidth, LONG* pHeight) {
  if (!pWidth || !pHeight) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    CMediaType mt;
    VideoFacts facts{};
    if (FAILED(VideoConnectionType(&mt)) || !ReadVideoFacts(mt, &facts)) return E_NOTIMPL;
    *pWidth = facts.width;
    *pHeight = facts.height;
    return S_OK;
  });
}

HRESULT FilterGraph::get_SourceWidth(LONG* pSourceWidth) {
  if (!pSourceWidth) return E_POINTER;
  LONG height = 0;
  // GetVideoSize refuses null pointers, so the unwanted height goes to a local. It also takes the
  // graph lock.
  return GetVideoSize(pSourceWidth, &height);
}

HRESULT FilterGraph::get_SourceHeight(LONG* pSourceHeight) {
  if (!pSourceHeight) return E_POINTER;
  LONG width = 0;
  return GetVideoSize(&width, pSourceHeight);
}

HRESULT FilterGraph::GetCurrentImage(LONG*, LONG*) { return E_NOTIMPL; }

// The pointer returned carries a reference that the caller must release, which ForwardAudio does.
// Filters are asked in m_Filters order; null means that none has the interface.
IBasicAudio* FilterGraph::FirstBasicAudio() {
  for (auto& e : m_Filters) {
    auto audio = QueryAs<IBasicAudio>(e.filter, IID_IBasicAudio);
    if (audio) return audio.Detach();
  }
  return nullptr;
}

namespace {
// Makes one call and gives back the reference that came from FirstBasicAudio. Without an audio
// filter the result is E_NOTIMPL, otherwise the filter's own.
template <class Call>
HRESULT ForwardAudio(IBasicAudio* audio, Call&& call) {
  if (!audio) return E_NOTIMPL;
  HRESULT hr = call(audio);
  audio->Release();
  return hr;
}
}  // namespace

HRESULT FilterGraph::put_Volume(LONG lVolume) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return ForwardAudio(FirstBasicAudio(), [&](IBasicAudio* a) { return a->put_Volume(lVolume); });
  });
}

HRESULT FilterGraph::get_Volume(LONG* plVolume) {
  if (!plVolume) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return ForwardAudio(FirstBasicAudio(), [&](IBasicAudio* a) { return a->get_Volume(plVolume); });
  });
}

HRESULT FilterGraph::put_Balance(LONG lBalance) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return ForwardAudio(FirstBasicAudio(), [&](IBasicAudio* a) { return a->put_Balance(lBalance); });
  });
}

HRESULT FilterGraph::get_Balance(LONG* plBalance) {
  if (!plBalance) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return ForwardAudio(FirstBasicAudio(), [&](IBasicAudio* a) { return a->get_Balance(plBalance); });
  });
}

}  // namespace qmdshow::graph
