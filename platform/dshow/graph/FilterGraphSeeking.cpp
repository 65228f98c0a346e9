// The filter graph manager's positions, rate and time formats. Filters below
// the manager are always driven in media time; positions in the frame, field
// and byte formats go through the first seekable renderer's chain.
#include <algorithm>

#include "platform/dshow/graph/FilterGraph.h"

namespace qmdshow::graph {

namespace {
// The longest time RunAfterSeek lets the renderers take to get their first data.
constexpr DWORD kPrerollWaitMs = 1000;
constexpr REFERENCE_TIME kStartDelay = 10 * MILLISECONDS;

// The formats that need a renderer's chain for conversion. Media time needs none, and other
// formats are refused by IsFormatSupported.
bool IsChainFormat(const GUID& format) {
  return format == TIME_FORMAT_FRAME || format == TIME_FORMAT_FIELD || format == TIME_FORMAT_BYTE;
}
}  // namespace

// ---------------------------------------------------------------- the seekable renderers
std::vector<ComPtr<IMediaSeeking>> FilterGraph::SeekableRenderers() {
  std::vector<ComPtr<IMediaSeeking>> seekers;
  for (IBaseFilter* renderer : RendererSet()) {
    // Renderers without IMediaSeeking are left out, so they take no part in durations, seeks or
    // rate changes.
    auto seeking = QueryAs<IMediaSeeking>(renderer, IID_IMediaSeeking);
    if (seeking) seekers.push_back(seeking);
  }
  return seekers;
}

ComPtr<IMediaSeeking> FilterGraph::FirstSeekable() {
  auto seekers = SeekableRenderers();
  return seekers.empty() ? ComPtr<IMediaSeeking>() : seekers.front();
}

// Media time passes unchanged and works without a renderer. Other formats are converted by the
// first seekable one, and without it the result is E_NOTIMPL.
HRESULT FilterGraph::ToMedia(LONGLONG value, const GUID& format, LONGLONG* media) {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *media = value;
    return S_OK;
  }
  auto chain = FirstSeekable();
  if (!chain) return E_NOTIMPL;
  return chain->ConvertTimeFormat(media, &TIME_FORMAT_MEDIA_TIME, value, &format);
}

HRESULT FilterGraph::FromMedia(LONGLONG media, const GUID& format, LONGLONG* value) {
  if (format == TIME_FORMAT_MEDIA_TIME) {
    *value = media;
    return S_OK;
  }
  auto chain = FirstSeekable();
  if (!chain) return E_NOTIMPL;
  return chain->ConvertTimeFormat(value, &format, media, &TIME_FORMAT_MEDIA_TIME);
}

// The longest duration counts: renderers reporting 10 s and 12 s give 12 s. Those that fail are
// skipped; if none answers, the result is false and *duration is 0.
bool FilterGraph::DurationMedia(LONGLONG* duration) {
  bool known = false;
  *duration = 0;
  for (auto& s : SeekableRenderers()) {
    LONGLONG d = 0;
    if (SUCCEEDED(s->GetDuration(&d))) {
      *duration = known ? std::max(*duration, d) : d;
      known = true;
    }
  }
  return known;
}

LONGLONG FilterGraph::StopOrDurationMedia() {
  // A negative m_rtStop means that no stop was set, and the stream then ends at its duration. If
  // that is unknown too, the result is -1.
  if (m_rtStop >= 0) return m_rtStop;
  LONGLONG duration = 0;
  return DurationMedia(&duration) ? duration : -1;
}

LONGLONG FilterGraph::RenderedStreamTime() {
  // Without a clock the renderers know the newest rendered sample time. Their
  // GetCurrentPosition is no stream time before the first sample after a
  // start, seek or flush (it is the upstream position then), so a renderer
  // that tells what it rendered is asked that instead: nothing rendered yet
  // counts as 0, the start of the segment.
  LONGLONG newest = 0;
  for (auto& s : SeekableRenderers()) {
    LONGLONG t = 0;
    if (auto rendered = QueryAs<IQmRenderedTime>(s.get(), IID_IQmRenderedTime)) {
      // Only S_OK brings a usable time; with other results the renderer adds nothing to `newest`.
      if (rendered->GetRenderedTime(&t) == S_OK) newest = std::max(newest, t);
    } else if (SUCCEEDED(s->GetCurrentPosition(&t))) {
      newest = std::max(newest, t);
    }
  }
  return newest;
}

// Counts from the start of the current segment and not from the start of the file;
// CurrentPositionMedia adds m_rtStart and applies the rate.
LONGLONG FilterGraph::StreamTimeNow() {
  if (!m_pClock) return RenderedStreamTime();
  // After a seek m_tStart lies kStartDelay ahead of the clock, so this can be negative for a
  // moment; CurrentPositionMedia raises the position to m_rtStart.
  if (m_State == State_Running) return ClockTime() - m_tStart;
  return m_rtPausedStream;
}

// Stream time runs in clock time, so it is scaled by the rate: a segment started at 20 s and run
// for 5 s at rate 2 is at 30 s. A stopped graph reports m_rtStopped.
LONGLONG FilterGraph::CurrentPositionMedia() {
  LONGLONG position = m_rtStopped;
  if (m_State != State_Stopped) position = m_rtStart + static_cast<LONGLONG>(StreamTimeNow() * m_dRate);
  // Never below the start of the last seek, never past the stop.
  LONGLONG limit = StopOrDurationMedia();
  // The first condition leaves out an unknown limit (-1) and a stop that lies before the start of
  // the segment.
  if (limit >= m_rtStart && position > limit) position = limit;
  return std::max(position, m_rtStart);
}

// Back to the start of the file with no stop set and normal speed. The chosen time format is kept.
void FilterGraph::ResetPositions() {
  m_rtStart = 0;
  m_rtStop = -1;
  m_rtStopped = 0;
  m_rtPausedStream = 0;
  m_bResumeFromStopped = false;
  m_dRate = 1.0;
}

// Hands the positions to every seekable renderer, even after one has failed; a null pointer leaves
// that position as it is. All values are in media time.
HRESULT FilterGraph::PassPositions(LONGLONG* start, LONGLONG* stop) {
  bool accepted = false, unsupported = false;
  HRESULT failure = S_OK;
  for (auto& s : SeekableRenderers()) {
    // Each renderer gets copies, because SetPositions takes its arguments by pointer and could
    // change them for the next one.
    LONGLONG current = start ? *start : 0, end = stop ? *stop : 0;
    HRESULT hr = s->SetPositions(start ? &current : nullptr,
                                 start ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                                 stop ? &end : nullptr,
                                 stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
    if (SUCCEEDED(hr)) accepted = true;
    else if (hr == E_NOTIMPL) unsupported = true;
    else if (SUCCEEDED(failure)) failure = hr;
  }
  // The first failure other than E_NOTIMPL decides. One renderer accepting and another answering
  // E_NOTIMPL gives S_OK; E_NOTIMPL is returned only if none accepted. Without seekable renderers
  // the result is S_OK.
  if (FAILED(failure)) return failure;
  return !accepted && unsupported ? E_NOTIMPL : S_OK;
}

// Sums up the renderers' answers by the same rule as PassPositions.
HRESULT FilterGraph::PassRate(double rate) {
  bool accepted = false, unsupported = false;
  HRESULT failure = S_OK;
  for (auto& s : SeekableRenderers()) {
    HRESULT hr = s->SetRate(rate);
    if (SUCCEEDED(hr)) accepted = true;
    else if (hr == E_NOTIMPL) unsupported = true;
    else if (SUCCEEDED(failure)) failure = hr;
  }
  if (FAILED(failure)) return failure;
  return !accepted && unsupported ? E_NOTIMPL : S_OK;
}

// Pauses the filters but leaves m_State as it is, so a caller that used this must go on to
// RunAfterSeek.
void FilterGraph::PauseForSeek() {
  // The renderers leave streaming (OnStopStreaming) before the flush.
  for (size_t i : DownstreamFirstOrder()) m_Filters[i].filter->Pause();
}

void FilterGraph::RunAfterSeek() {
  // The wait is limited and its outcome not checked: the graph is started again even if a renderer
  // has no data yet.
  WaitForPreroll(kPrerollWaitMs);
  // Stream time restarts at 0, and the renderers' stream start with it.
  m_rtPausedStream = 0;
  // Lies slightly in the future, which gives the filters time to receive Run before their first
  // sample is due. Without a clock the start is 0.
  m_tStart = m_pClock ? ClockTime() + kStartDelay : 0;
  HRESULT hr = RunFilters(m_tStart);
  // The callers do not learn of this failure from their return value; the graph is stopped
  // instead.
  if (FAILED(hr)) StopAllAfterFailure(hr);
}

// ---------------------------------------------------------------- formats
HRESULT FilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return qmcom::Guarded([&] {
    // Media time is answered before the lock is taken and needs no renderer.
    if (*pFormat == TIME_FORMAT_MEDIA_TIME) return S_OK;
    if (!IsChainFormat(*pFormat)) return S_FALSE;  // the sample format among them
    CAutoLock lock(&m_GraphLock);
    auto chain = FirstSeekable();
    return chain && chain->IsFormatSupported(pFormat) == S_OK ? S_OK : S_FALSE;
  });
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_GraphLock);
  *pFormat = m_TimeFormat;
  return S_OK;
}

HRESULT FilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_GraphLock);
  return *pFormat == m_TimeFormat ? S_OK : S_FALSE;
}

HRESULT FilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // S_FALSE is a success code but means unsupported, hence the comparison with S_OK. The call
    // takes m_GraphLock again on this thread.
    if (IsFormatSupported(pFormat) != S_OK) return E_INVALIDARG;
    // Changes only the unit clients use; the stored positions are in media time and need no
    // conversion.
    m_TimeFormat = *pFormat;
    return S_OK;
  });
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                       const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // A null format stands for the current one.
    GUID target = pTargetFormat ? *pTargetFormat : m_TimeFormat;
    GUID source = pSourceFormat ? *pSourceFormat : m_TimeFormat;
    if (IsFormatSupported(&target) != S_OK || IsFormatSupported(&source) != S_OK) return E_INVALIDARG;
    // Equal formats skip the way through media time, so the value comes back without rounding.
    if (target == source) {
      *pTarget = Source;
      return S_OK;
    }
    LONGLONG media = 0;
    // Every conversion goes through media time, so frame to byte, for instance, takes two steps in
    // the first seekable renderer's chain.
    HRESULT hr = ToMedia(Source, source, &media);
    if (FAILED(hr)) return hr;
    return FromMedia(media, target, pTarget);
  });
}

// ---------------------------------------------------------------- reading positions
HRESULT FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // Starts with all bits set and keeps what every answering renderer can do: 0x7 and 0x5 give
    // 0x5.
    DWORD all = ~0u;
    bool any = false;
    for (auto& s : SeekableRenderers()) {
      DWORD caps = 0;
      if (SUCCEEDED(s->GetCapabilities(&caps))) {
        all &= caps;
        any = true;
      }
    }
    *pCapabilities = any ? all : 0;
    return any ? S_OK : E_NOTIMPL;
  });
}

HRESULT FilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD mine = 0;
  HRESULT hr = GetCapabilities(&mine);
  if (FAILED(hr)) return hr;
  DWORD asked = *pCapabilities;
  *pCapabilities &= mine;
  // If 0x5 is asked and 0x4 available, the result is S_FALSE with 0x4 left in *pCapabilities. With
  // no bit left it is E_FAIL, and asking for nothing gives S_OK.
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    LONGLONG duration = 0;
    if (!DurationMedia(&duration)) return E_NOTIMPL;
    return FromMedia(duration, m_TimeFormat, pDuration);
  });
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    LONGLONG stop = StopOrDurationMedia();
    // A negative value means that neither a stop nor a duration is known, so it must not reach the
    // conversion.
    if (stop < 0) return E_NOTIMPL;
    return FromMedia(stop, m_TimeFormat, pStop);
  });
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    return FromMedia(CurrentPositionMedia(), m_TimeFormat, pCurrent);
  });
}

HRESULT FilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // Either pointer may be null, but not both. The stop is read only if the current position could
  // be converted.
  if (!pCurrent && !pStop) return E_POINTER;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    HRESULT hr = S_OK;
    if (pCurrent) hr = FromMedia(CurrentPositionMedia(), m_TimeFormat, pCurrent);
    if (SUCCEEDED(hr) && pStop) {
      LONGLONG stop = StopOrDurationMedia();
      hr = stop < 0 ? E_NOTIMPL : FromMedia(stop, m_TimeFormat, pStop);
    }
    return hr;
  });
}

// The whole stream counts as available, from 0 to the duration. Null pointers are skipped.
HRESULT FilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    HRESULT hr = S_OK;
    if (pEarliest) hr = FromMedia(0, m_TimeFormat, pEarliest);
    if (SUCCEEDED(hr) && pLatest) {
      LONGLONG duration = 0;
      hr = DurationMedia(&duration) ? FromMedia(duration, m_TimeFormat, pLatest) : E_NOTIMPL;
    }
    return hr;
  });
}

HRESULT FilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(&m_GraphLock);
  *pdRate = m_dRate;
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// ---------------------------------------------------------------- seeking
HRESULT FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // The mask separates the kind of positioning from flags such as AM_SEEKING_ReturnTime, which
    // are looked at after the seek.
    DWORD currentHow = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopHow = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow != AM_SEEKING_NoPositioning && !pCurrent) || (stopHow != AM_SEEKING_NoPositioning && !pStop))
      return E_POINTER;
    if (currentHow == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;  // stop only

    // Everything in media time from here on.
    LONGLONG now = CurrentPositionMedia();
    // Both start from the stored values, so a part the caller does not change keeps its value.
    LONGLONG start = m_rtStart, stop = m_rtStop;
    HRESULT hr = S_OK;
    if (currentHow == AM_SEEKING_AbsolutePositioning) {
      hr = ToMedia(*pCurrent, m_TimeFormat, &start);
    } else if (currentHow == AM_SEEKING_RelativePositioning) {
      LONGLONG nowInFormat = 0;
      hr = FromMedia(now, m_TimeFormat, &nowInFormat);
      // The offset is added in the caller's format before converting: from frame 100 an offset of
      // 25 leads to frame 125.
      if (SUCCEEDED(hr)) hr = ToMedia(nowInFormat + *pCurrent, m_TimeFormat, &start);
    }
    if (FAILED(hr)) return hr;
    if (start < 0) start = 0;
    if (stopHow != AM_SEEKING_NoPositioning) {
      // Stays 0 for an absolute stop. A relative one counts from the present stop or the duration,
      // an incremental one from the new start: a start at 10 s and an increment of 5 s stop at 15
      // s.
      LONGLONG base = 0;
      if (stopHow == AM_SEEKING_RelativePositioning) {
        LONGLONG present = StopOrDurationMedia();
        hr = FromMedia(present < 0 ? 0 : present, m_TimeFormat, &base);
      } else if (stopHow == AM_SEEKING_IncrementalPositioning) {
        hr = FromMedia(start, m_TimeFormat, &base);
      }
      if (SUCCEEDED(hr)) hr = ToMedia(base + *pStop, m_TimeFormat, &stop);
      if (FAILED(hr)) return hr;
    }
    if (currentHow == AM_SEEKING_NoPositioning && stopHow == AM_SEEKING_NoPositioning) return S_OK;

    bool seeking = currentHow != AM_SEEKING_NoPositioning;
    // Only a move of the current position interrupts playback; a new stop alone is passed on while
    // the graph runs.
    bool running = m_State == State_Running && seeking;
    if (running) PauseForSeek();
    hr = PassPositions(seeking ? &start : nullptr, stopHow != AM_SEEKING_NoPositioning ? &stop : nullptr);
    // The graph's own positions change only after the renderers took the seek, so a refused one
    // leaves them as they were.
    if (SUCCEEDED(hr)) {
      if (seeking) {
        m_rtStart = start;
        // The new segment begins at stream time 0. Keeping the old value would add the time
        // already played to the new start.
        m_rtPausedStream = 0;
        if (m_State == State_Stopped) m_rtStopped = start;
        m_bResumeFromStopped = false;
      }
      if (stopHow != AM_SEEKING_NoPositioning) m_rtStop = stop;
    }
    // The end of stream may come again.
    ResetCompletion();
    // Also runs after a refused seek, because PauseForSeek has paused the filters by then.
    if (running) RunAfterSeek();
    if (SUCCEEDED(hr)) {
      if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) FromMedia(m_rtStart, m_TimeFormat, pCurrent);
      if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop) {
        LONGLONG s = StopOrDurationMedia();
        if (s >= 0) FromMedia(s, m_TimeFormat, pStop);
      }
    }
    return hr;
  });
}

HRESULT FilterGraph::SetRate(double dRate) {
  // Written as a negation so that NaN is rejected along with zero and negative rates.
  if (!(dRate > 0)) return E_INVALIDARG;
  return qmcom::Guarded([&] {
    CAutoLock lock(&m_GraphLock);
    // The splitters start a new segment at their current position.
    LONGLONG now = CurrentPositionMedia();
    bool running = m_State == State_Running;
    if (running) PauseForSeek();
    HRESULT hr = PassRate(dRate);
    if (SUCCEEDED(hr)) {
      // The position reached becomes the start of a new segment. Otherwise the new rate would
      // apply to the time already played: 10 s played at rate 1 would turn into 20 s after a
      // change to 2.
      if (m_State != State_Stopped) {
        m_rtStart = now;
        m_rtPausedStream = 0;
      }
      // Set after `now` was computed, which needs the old rate.
      m_dRate = dRate;
    }
    ResetCompletion();
    // Restarts the filters whether or not the rate was accepted, since they were paused above.
    if (running) RunAfterSeek();
    return hr;
  });
}

}  // namespace qmdshow::graph
