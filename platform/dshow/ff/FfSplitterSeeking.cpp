// The splitter core's seeking, driven by the master pin.
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/dshow/ff/FfSplitterInternal.h"

#include "platform/win/Kernel.h"

namespace qmdshow::ff {

// ---------------------------------------------------------------- seeking
bool FfSplitterCore::IsMasterPin(const FfOutputPin* pin) {
  // The first connected track in m_tracks order is the master, so the loop ends at that track
  // whether or not its pin is the one asked about. With tracks A (unconnected), B and C connected,
  // B gets true and C false; with none connected, no pin is master.
  CAutoLock lock(&m_filterLock);
  for (auto& track : m_tracks) {
    if (track->pin->IsConnected()) return track->pin == pin;
  }
  return false;
}

HRESULT FfSplitterCore::SeekingCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
          AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  return S_OK;
}

REFERENCE_TIME FfSplitterCore::FrameDuration() const {
  for (const auto& track : m_tracks) {
    // A video track whose frame time is unknown is passed over. The result 0 means that there is
    // no frame grid, which makes IsFormatSupported refuse TIME_FORMAT_FRAME and keeps ConvertTime
    // from dividing by zero.
    if (track->kind == StreamKind::Video && track->frame > 0) return track->frame;
  }
  return 0;
}

HRESULT FfSplitterCore::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  if (*format == TIME_FORMAT_MEDIA_TIME) return S_OK;
  if (*format == TIME_FORMAT_FRAME) return FrameDuration() > 0 ? S_OK : S_FALSE;
  // Bytes map to time linearly over the whole file, so both the size and the duration must be
  // above zero: ConvertTime divides by one or the other.
  if (*format == TIME_FORMAT_BYTE) return (m_fileSize > 0 && m_duration > 0) ? S_OK : S_FALSE;
  return S_FALSE;
}

HRESULT FfSplitterCore::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  // S_FALSE is a success code, so the test is against S_OK and not FAILED; otherwise an
  // unsupported format would be accepted.
  if (*format != TIME_FORMAT_NONE && IsFormatSupported(format) != S_OK) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  m_timeFormat = *format == TIME_FORMAT_NONE ? TIME_FORMAT_MEDIA_TIME : *format;
  return S_OK;
}

GUID FfSplitterCore::TimeFormat() {
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  return m_timeFormat;
}

HRESULT FfSplitterCore::ConvertTime(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  // A null format and TIME_FORMAT_NONE both stand for the format currently set.
  GUID from = sourceFormat ? *sourceFormat : TimeFormat();
  GUID to = targetFormat ? *targetFormat : TimeFormat();
  if (from == TIME_FORMAT_NONE) from = TimeFormat();
  if (to == TIME_FORMAT_NONE) to = TimeFormat();
  if (IsFormatSupported(&from) != S_OK || IsFormatSupported(&to) != S_OK) return E_INVALIDARG;
  // Through media time.
  long double media;
  if (from == TIME_FORMAT_MEDIA_TIME) {
    media = static_cast<long double>(source);
  } else if (from == TIME_FORMAT_FRAME) {
    // At 400000 units a frame, frame 10 becomes media time 4000000; the way back divides by the
    // same frame time and gives 10.
    media = static_cast<long double>(source) * FrameDuration();
  } else {
    media = static_cast<long double>(source) * m_duration / m_fileSize;
  }
  long double out;
  if (to == TIME_FORMAT_MEDIA_TIME) {
    out = media;
  } else if (to == TIME_FORMAT_FRAME) {
    out = media / FrameDuration();
  } else {
    out = media * m_fileSize / m_duration;
  }
  *target = static_cast<LONGLONG>(out + (out >= 0 ? 0.5L : -0.5L));
  return S_OK;
}

HRESULT FfSplitterCore::GetDurationTime(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  if (m_duration < 0) return E_NOTIMPL;
  *duration = m_duration;
  return S_OK;
}

HRESULT FfSplitterCore::GetPositionsTime(LONGLONG* current, LONGLONG* stop) {
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  if (current) {
    REFERENCE_TIME pos = m_start;
    // m_lastMasterTime counts from the segment start and was divided by the rate in ReaderLoop, so
    // it is multiplied back here. A start of 10 s, 4 s delivered and rate 2 give a position of 18
    // s.
    if (IsActive()) pos += static_cast<REFERENCE_TIME>(m_lastMasterTime * m_rate);
    *current = pos;
  }
  // Without an explicit stop the duration is reported, and MAX_TIME when that is unknown too.
  if (stop) *stop = m_stop != MAX_TIME ? m_stop : (m_duration >= 0 ? m_duration : MAX_TIME);
  return S_OK;
}

HRESULT FfSplitterCore::SetPositionsFromMaster(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                               DWORD stopFlags) {
  // The filter lock is taken before the seek lock, here and in SetRateFromMaster; keep that order,
  // or two threads can deadlock. The seek lock is recursive because GetPositionsTime and
  // ConvertTime's TimeFormat take it again.
  CAutoLock filter(&m_filterLock);
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  if (!m_ctx) return E_UNEXPECTED;
  DWORD curPos = currentFlags & AM_SEEKING_PositioningBitsMask;
  DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((curPos != AM_SEEKING_NoPositioning && !current) || (stopPos != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  GUID format = m_timeFormat;
  auto toMedia = [&](LONGLONG v, LONGLONG* out) {
    if (format == TIME_FORMAT_MEDIA_TIME) {
      *out = v;
      return S_OK;
    }
    return ConvertTime(out, &TIME_FORMAT_MEDIA_TIME, v, &format);
  };
  LONGLONG nowCurrent = 0, nowStop = 0;
  // Relative moves and a stop-only change count from these values, so they are read before m_stop
  // or the start changes.
  GetPositionsTime(&nowCurrent, &nowStop);
  REFERENCE_TIME newStart = m_start;
  bool moveStart = false;
  if (curPos == AM_SEEKING_AbsolutePositioning || curPos == AM_SEEKING_RelativePositioning) {
    LONGLONG v = 0;
    HRESULT hr = toMedia(*current, &v);
    if (FAILED(hr)) return hr;
    newStart = curPos == AM_SEEKING_AbsolutePositioning ? v : nowCurrent + v;
    if (newStart < 0) newStart = 0;
    moveStart = true;
  } else if (curPos == AM_SEEKING_IncrementalPositioning) {
    return E_INVALIDARG;
  }
  REFERENCE_TIME newStop = m_stop;
  // An incremental stop counts from the new start: a start of 5 s with an increment of 2 s stops
  // at 7 s. A relative one counts from the old stop.
  if (stopPos != AM_SEEKING_NoPositioning) {
    LONGLONG v = 0;
    HRESULT hr = toMedia(*stop, &v);
    if (FAILED(hr)) return hr;
    if (stopPos == AM_SEEKING_AbsolutePositioning) newStop = v;
    else if (stopPos == AM_SEEKING_RelativePositioning) newStop = nowStop + v;
    else newStop = newStart + v;
  }
  // ReaderLoop copies m_stop once as it begins, so the new stop is stored before Reposition is
  // called.
  m_stop = newStop;
  if (moveStart) {
    if (IsActive()) Reposition(newStart, true);
    else m_start = newStart;
  } else if (stopPos != AM_SEEKING_NoPositioning && IsActive()) {
    // A new stop alone applies from the current position on.
    Reposition(nowCurrent, true);
  }
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) {
    if (format == TIME_FORMAT_MEDIA_TIME) *current = m_start;
    else ConvertTime(current, &format, m_start, &TIME_FORMAT_MEDIA_TIME);
  }
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) {
    if (format == TIME_FORMAT_MEDIA_TIME) *stop = m_stop;
    else ConvertTime(stop, &format, m_stop, &TIME_FORMAT_MEDIA_TIME);
  }
  return S_OK;
}

HRESULT FfSplitterCore::SetRateFromMaster(double rate) {
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(rate > 0)) return E_INVALIDARG;
  CAutoLock filter(&m_filterLock);
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  if (rate == m_rate) return S_OK;
  LONGLONG current = 0;
  // The position depends on m_rate, so it is read before the new rate is stored; read afterwards,
  // it would scale the time already played by the wrong rate.
  GetPositionsTime(&current, nullptr);
  m_rate = rate;
  if (IsActive() && m_ctx) Reposition(current, true);
  return S_OK;
}

double FfSplitterCore::Rate() {
  std::lock_guard<std::recursive_mutex> lock(m_seekLock);
  return m_rate;
}

}  // namespace qmdshow::ff
