// Control of an opened playback graph: run, seek windows, stop with the
// position kept, positions and frames, the decoder's picture controls, the
// card renderers' settings and the DVD stream switches.
//
// No lock of its own: the player serialises these calls.
#include <cstring>

#include "sdk/media/FilterGraph.h"

namespace {

// Positions and durations are counted in units of 100 nanoseconds, ten million to the second.
constexpr LONGLONG kUnitsPerSecond = 10000000;
// Used where the file gives no frame length: 400000 units are 40 ms, and 1 s / 40 ms = 25 frames.
constexpr LONGLONG kDefaultFrameLength = 400000;  // 25 frames per second

constexpr CLSID kMpegVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");

constexpr unsigned kPictureWidth = 720;
constexpr unsigned kPictureHeight = 576;

unsigned ClampLevel(unsigned nLevel) {
  return nLevel > CFilterGraph::kMaxLevel ? CFilterGraph::kMaxLevel : nLevel;
}

// 0 to 128 gives 0.0 to 1.0, 129 to 255 gives up to 10.0.
float GainOfLevel(unsigned v) {
  constexpr double unity = CFilterGraph::kNeutralLevel;
  constexpr double above = CFilterGraph::kMaxLevel - CFilterGraph::kNeutralLevel;
  // Two straight lines that meet at the neutral level, so there is no jump in gain there: 64 gives
  // 64 / 128 = 0.5, 128 gives 1.0, 192 gives 64 / 127 * 9 + 1 = about 5.54, and 255 gives 10.0.
  const double d = v <= CFilterGraph::kNeutralLevel ? v / unity : (v - unity) / above * 9.0 + 1.0;
  return static_cast<float>(d);
}

// Bottom and right are inclusive, as the player builds them from a region
// (bottom = y + height - 1) and as the renderer draws them: a rectangle of
// one line has top == bottom, and a cell may be as large as the rectangle.
bool MosaicRectangleValid(const MosaicRectangle& r) {
  // Taken as unsigned, a negative coordinate would turn into a huge number, so the upper bounds
  // below refuse it without a test of their own for the sign.
  const uint32_t top = r.top, bottom = r.bottom, left = r.left, right = r.right;
  const uint32_t cellWidth = r.cellWidth, cellHeight = r.cellHeight;
  if (top > kPictureHeight || bottom > kPictureHeight || left > kPictureWidth || right > kPictureWidth) return false;
  if (top > bottom || left > right) return false;
  if (cellWidth > kPictureWidth || cellHeight > kPictureHeight) return false;
  // The ordering test above must come first, or these unsigned subtractions could wrap. With top
  // == bottom the height is 1, so a cell height of 1 passes and 2 is refused.
  return cellWidth <= right - left + 1 && cellHeight <= bottom - top + 1;
}

// Whether the pin offers the DVD sub-picture video type.
bool OffersSubpicture(IPin* pin) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  bool found = false;
  AM_MEDIA_TYPE* mt = nullptr;
  // Stops at the first matching type or when the enumerator has no more to give. Each type handed
  // out belongs to the caller, so it is freed after the comparison, the matching one included.
  while (!found && types->Next(1, &mt, nullptr) == S_OK) {
    found = mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_DVD_SUBPICTURE;
    DeleteMediaType(mt);
    mt = nullptr;
  }
  types->Release();
  return found;
}

}  // namespace

LONGLONG CFilterGraph::TimeCodeToPosition(const MediaTimeCode& tc) const {
  // The fields are widened to 64 bits before multiplying, so large hour counts do not overflow.
  // Example with a frame length of 400000: 00:01:02 and 5 frames is 62 * 10000000 + 5 * 400000 =
  // 622000000. A frame length of zero makes the frames count for nothing.
  const LONGLONG seconds = static_cast<LONGLONG>(static_cast<uint32_t>(tc.nHours)) * 3600 +
                           static_cast<LONGLONG>(static_cast<uint32_t>(tc.nMinutes)) * 60 +
                           static_cast<uint32_t>(tc.nSeconds);
  return seconds * kUnitsPerSecond +
         static_cast<LONGLONG>(static_cast<uint32_t>(tc.nFrames)) * m_FileInformation.rtAvgTimePerFrame;
}

MediaTimeCode CFilterGraph::PositionToTimeCode(LONGLONG p) const {
  // The fallback keeps the division for the frames from dividing by zero when the file has no
  // frame length.
  const LONGLONG frameLength =
      m_FileInformation.rtAvgTimePerFrame > 0 ? m_FileInformation.rtAvgTimePerFrame : kDefaultFrameLength;
  MediaTimeCode tc;
  tc.nHours = static_cast<int32_t>(p / kUnitsPerSecond / 60 / 60);
  tc.nMinutes = static_cast<int32_t>((p / kUnitsPerSecond / 60) % 60);
  tc.nSeconds = static_cast<int32_t>((p / kUnitsPerSecond) % 60);
  // What is left of the last second is cut down to whole frames: for 622000000 the rest is
  // 2000000, which gives frame 5 at 400000 per frame. Anything less than a frame is lost, so
  // converting back can land slightly earlier than p.
  tc.nFrames = static_cast<int32_t>((p % kUnitsPerSecond) / frameLength);
  return tc;
}

// ---------------------------------------------------------------- transport

int CFilterGraph::Run() {
  // The reference stored by SetStartReference reaches the renderers here, before the graph runs;
  // setting it during playback has no effect on them until the next Run or Resume.
  if (m_pVideoConfig) m_pVideoConfig->SetStartTime(m_rtStartReference);
  if (m_pAudioConfig) {
    m_pAudioConfig->SetStartTime(m_rtStartReference);
    // Applies the level remembered by SetVolume, which may have been called when there was no
    // audio renderer to take it.
    m_pAudioConfig->SetLevel(static_cast<unsigned>(m_nVolume));
  }
  CDXGraph::Run();
  return 1;
}

int CFilterGraph::Resume() {
  if (m_pVideoConfig) m_pVideoConfig->SetStartTime(m_rtStartReference);
  if (m_pAudioConfig) {
    m_pAudioConfig->SetStartTime(m_rtStartReference);
    m_pAudioConfig->SetLevel(static_cast<unsigned>(m_nVolume));
  }
  // Stop saves the position and then rewinds the graph to 0, so the saved position has to be
  // sought again before running, or playback would begin at the start of the file.
  SeekToSecondsKeyFrame(m_dPositionSeconds);
  CDXGraph::Run();
  return 1;
}

int CFilterGraph::StartWithinFile(const MediaTimeCode& tcStart) const {
  // With no known duration any start is accepted. A start exactly at the end still counts as
  // within the file.
  return m_rtDuration <= 0 || TimeCodeToPosition(tcStart) <= m_rtDuration ? 1 : 0;
}

int CFilterGraph::Seek(MediaTimeCode tcStart, MediaTimeCode tcStop) {
  // A start beyond the end is refused, the position left where it is: the
  // graph would otherwise answer 1 and show the end, not the position asked.
  if (!StartWithinFile(tcStart)) return 0;
  // Stays 1 just for a window whose stop lies inside the file. With a duration of 100 s, the
  // window 10 s to 20 s keeps it; 10 s to 150 s is cut to 100 s and clears it, and so does a stop
  // of 0.
  int bAutoComplete = 1;
  LONGLONG start = TimeCodeToPosition(tcStart);
  LONGLONG stop = TimeCodeToPosition(tcStop);
  // A stop of 0 means that no stop was asked for, so it is exempt from the ordering test. Equal
  // start and stop are let through.
  if (stop != 0 && stop < start) return 0;
  if (start >= m_rtDuration) {
    start = m_rtDuration;
    bAutoComplete = 0;
  }
  if (stop >= m_rtDuration) {
    stop = m_rtDuration;
    bAutoComplete = 0;
  }
  if (stop == 0) bAutoComplete = 0;
  // The members are written after the graph has accepted the window, so a refused seek leaves the
  // previous start, stop and completion flag in place.
  if (!SetStartStopPositions(&start, &stop)) return 0;
  m_rtStart = start;
  m_rtStop = stop;
  m_bAutoComplete = bAutoComplete;

  // The renderers complete the window themselves only where the source does
  // not stop at the stop position: RealMedia, no sound, companion sound.
  const bool renderersComplete = (m_dwGraphFlags & kFlagRealMediaSource) != 0 || m_dwGraphFlags == kFlagSourceMediaType ||
                                 m_dwGraphFlags == (kFlagSourceMediaType | kFlagCompanionAudio);
  const LONGLONG frameLength = m_FileInformation.rtAvgTimePerFrame;
  if (m_pVideoConfig) {
    m_pVideoConfig->SetTimeWindow(start, stop, frameLength);
    if (renderersComplete) m_pVideoConfig->SetAutoComplete(m_bAutoComplete);
  }
  if (m_pAudioConfig) {
    m_pAudioConfig->SetTimeWindow(start, stop, frameLength);
    if (renderersComplete) m_pAudioConfig->SetAutoComplete(m_bAutoComplete);
  }
  return 1;
}

int CFilterGraph::SeekForward(MediaTimeCode tcStep) {
  LONGLONG current = 0;
  if (!GetCurrentPosition(&current)) return 0;
  // The step is a length of time written as a time code, added to the current position. A target
  // past the end is refused rather than cut back, while one exactly at the end is allowed.
  LONGLONG target = current + TimeCodeToPosition(tcStep);
  if (target > m_rtDuration) return 0;
  LONGLONG stop = 0;
  return SetStartStopPositions(&target, &stop);
}

// A graph stuck in a transition (or a renderer blocked in the hand-over)
// must not hold the caller for ever: the wait is bounded and its end is a
// failure.
int CFilterGraph::Stop() {
  CDXGraph::Stop();
  if (!m_pGraph) return 0;
  const DWORD begin = GetTickCount();
  while (!IsStopped()) {
    // The unsigned difference stays right when the tick counter wraps around to zero during the
    // wait.
    if (GetTickCount() - begin >= kStopWaitMs) return 0;
    Sleep(1);
  }
  // Must come before the rewind on the next line: this is the position Resume returns to, and
  // reading it afterwards would give the start of the file.
  GetCurrentPositionSeconds(&m_dPositionSeconds);
  SeekToSecondsKeyFrame(0.0);
  m_rtStart = 0;
  // The renderers count the samples from the window's start: played again
  // from the start of the file, it would otherwise end early by the start
  // of the last seek.
  const LONGLONG frameLength = m_FileInformation.rtAvgTimePerFrame;
  if (m_pVideoConfig) m_pVideoConfig->SetTimeWindow(0, m_rtStop, frameLength);
  if (m_pAudioConfig) m_pAudioConfig->SetTimeWindow(0, m_rtStop, frameLength);
  return 1;
}

int CFilterGraph::PauseUnlessPaused() {
  if (!IsPaused()) Pause();
  return 1;
}

int CFilterGraph::StepFrame() {
  Pause();
  StepOneFrame();
  return 1;
}

int CFilterGraph::SeekToTime(LONGLONG rtPosition) { return CDXGraph::SeekToTime(rtPosition); }

// ---------------------------------------------------------------- positions

int CFilterGraph::GetPositions(LONGLONG* prtStart, LONGLONG* prtStop) {
  if (!prtStart || !prtStop) return 0;
  *prtStart = m_rtStart;
  *prtStop = m_rtStop;
  return 1;
}

int CFilterGraph::GetPositionsAsTimeCodes(MediaTimeCode* ptcStart, MediaTimeCode* ptcStop) {
  if (!ptcStart || !ptcStop) return 0;
  *ptcStart = PositionToTimeCode(m_rtStart);
  *ptcStop = PositionToTimeCode(m_rtStop);
  return 1;
}

int CFilterGraph::GetCurrentFrame(int32_t* pnFrame) {
  if (!pnFrame) return 0;
  LONGLONG frame = 0;
  const int result = GetCurrentFrameNumber(&frame);
  // The caller's value is written on success alone, cut to 32 bits.
  if (result) *pnFrame = static_cast<int32_t>(frame);
  return result;
}

int CFilterGraph::GetCurrentPosition(LONGLONG* pllPosition) {
  if (!pllPosition) return 0;
  LONGLONG current = 0, stop = 0;
  if (!GetPositionsInTime(&current, &stop)) return 0;
  // The position reported is held to the window: with a stop at 20 s, a graph that has run on to
  // 20.3 s reports 20 s. Without a stop, or before it is reached, the duration is the limit.
  if (m_rtStop != 0 && current > m_rtStop)
    current = m_rtStop;
  else if (current > m_rtDuration)
    current = m_rtDuration;
  *pllPosition = current;
  return 1;
}

int CFilterGraph::SetStartReference(LONGLONG rtReference) {
  m_rtStartReference = rtReference;
  return 1;
}

int CFilterGraph::GetLastFrameTime(int* pbStreaming, LONGLONG* prtStamp) {
  if (!m_pVideoConfig || !pbStreaming || !prtStamp) return 0;
  return static_cast<int>(m_pVideoConfig->GetLastFrameTime(pbStreaming, prtStamp));
}

// ---------------------------------------------------------------- picture

int CFilterGraph::SetBrightness(unsigned nLevel) {
  if (!m_pDecoderConfig) return 0;
  const double v = ClampLevel(nLevel);
  // Dividing by 256 puts level 128 exactly on 0: 128 / 256 * 510 - 255 = 0. Level 0 gives -255 and
  // level 255 about 253, so the upper end falls a little short of +255.
  return m_pDecoderConfig->SetBrightness(static_cast<float>(v / 256.0 * 510.0 - 255.0)) == S_OK ? 1 : 0;
}

int CFilterGraph::SetContrast(unsigned nLevel) {
  if (!m_pDecoderConfig) return 0;
  return m_pDecoderConfig->SetContrast(GainOfLevel(ClampLevel(nLevel))) == S_OK ? 1 : 0;
}

int CFilterGraph::SetHue(unsigned nLevel) {
  if (!m_pDecoderConfig) return 0;
  const double v = ClampLevel(nLevel);
  // Level 128 is no shift, 0 is -180 and 255 about 178.6, which keeps the two ends of the scale
  // from meeting at the same hue.
  return m_pDecoderConfig->SetHue(static_cast<float>(v / 256.0 * 360.0 - 180.0)) == S_OK ? 1 : 0;
}

int CFilterGraph::SetSaturation(unsigned nLevel) {
  if (!m_pDecoderConfig) return 0;
  return m_pDecoderConfig->SetSaturation(GainOfLevel(ClampLevel(nLevel))) == S_OK ? 1 : 0;
}

// ---------------------------------------------------------------- renderers

int CFilterGraph::SetVolume(unsigned nLevel) {
  const unsigned level = ClampLevel(nLevel);
  // Kept even when there is no audio renderer, so that the level is not lost; the call succeeds
  // either way.
  m_nVolume = static_cast<int>(level);
  if (m_pAudioConfig) m_pAudioConfig->SetLevel(level);
  return 1;
}

int CFilterGraph::SetAudioChannel(int nMode) {
  if (m_pAudioConfig) m_pAudioConfig->SetChannelMode(nMode);
  return 1;
}

int CFilterGraph::SetDemultiplexerNumber(unsigned nNumber) {
  // A number other than 0 or 1 is refused and the previous one stays.
  if (nNumber > 1) return 0;
  m_nDemultiplexerNumber = static_cast<int>(nNumber);
  return 1;
}

int CFilterGraph::SetDveDestWindow(int x, int y, int nWidth, int nHeight) {
  // Right and bottom are one past the last pixel here: x 10 and width 100 give right 110. The
  // mosaic rectangles differ, as theirs are inclusive.
  m_rcDveTarget = RECT{x, y, x + nWidth, y + nHeight};
  if (m_pVideoConfig)
    m_pVideoConfig->SetTargetRect(m_rcDveTarget.left, m_rcDveTarget.top, m_rcDveTarget.right, m_rcDveTarget.bottom);
  return 1;
}

int CFilterGraph::SetDveSourceWindow(int x, int y, int nWidth, int nHeight) {
  // The rectangle is remembered even when the call then answers 0 for want of a video renderer.
  m_rcDveSource = RECT{x, y, x + nWidth, y + nHeight};
  if (!m_pVideoConfig) return 0;
  m_pVideoConfig->SetSourceRect(m_rcDveSource);
  return 1;
}

int CFilterGraph::SetMosaicRectangles(const MosaicRectangle* pRects, unsigned nCount) {
  if (!pRects || nCount > kMaxMosaicRectangles || !m_pVideoConfig) return 0;
  // Every rectangle is checked before the list is handed over, so one bad entry leaves the
  // renderer's present mosaic as it is.
  for (unsigned i = 0; i < nCount; ++i)
    if (!MosaicRectangleValid(pRects[i])) return 0;
  m_pVideoConfig->SetMosaicRectangles(pRects, nCount);
  return 1;
}

int CFilterGraph::SetTimestampMode(int nMode) {
  if (!m_pVideoConfig) return 0;
  return m_pVideoConfig->SetTimestampMode(static_cast<unsigned>(nMode)) == S_OK ? 1 : 0;
}

int CFilterGraph::SuspendRendering(int bSuspend) {
  if (m_pVideoConfig) m_pVideoConfig->SetRenderSuspended(bSuspend);
  if (m_pAudioConfig) m_pAudioConfig->SetRenderSuspended(bSuspend);
  return 1;
}

int CFilterGraph::IsVideoRendering(int* pbRendering) {
  if (!pbRendering) return 0;
  *pbRendering = 0;
  // Without a renderer the answer stays 0 and the call still succeeds, so a caller cannot tell a
  // missing renderer from an idle one.
  if (m_pVideoConfig) m_pVideoConfig->GetRendering(pbRendering);
  return 1;
}

int CFilterGraph::IsAudioRendering(int* pbRendering) {
  if (!pbRendering) return 0;
  *pbRendering = 0;
  if (m_pAudioConfig) m_pAudioConfig->GetRendering(pbRendering);
  return 1;
}

int CFilterGraph::SetReservedFlag(int bFlag) {
  if (!m_pVideoConfig) return 0;
  m_pVideoConfig->SetReservedFlag(bFlag);
  return 1;
}

int CFilterGraph::SetAutoComplete(int bAutoComplete) {
  if (!m_pVideoConfig) return 0;
  // Goes to the video renderer alone and leaves m_bAutoComplete unchanged, so a later Seek that
  // hands over its own flag replaces this setting.
  m_pVideoConfig->SetAutoComplete(bAutoComplete);
  return 1;
}

int CFilterGraph::GetCurrentImage(LONG* pnSize, LONG* pBuffer, LONG nBufferBytes) {
  if (!pBuffer) return 0;
  return CDXGraph::GetCurrentImage(pnSize, pBuffer, nBufferBytes);
}

int CFilterGraph::SeekAudioRenderer(LONGLONG rtStart, LONGLONG rtStop) {
  if (!m_pAudioSeeking) return 0;
  if (m_pAudioSeeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME) != S_OK) return 0;
  // The renderer's time format is saved, switched to media time for the positioning and put back
  // afterwards, so other users of the interface find the format they had.
  GUID previous = GUID_NULL;
  if (FAILED(m_pAudioSeeking->GetTimeFormat(&previous))) return 0;
  if (FAILED(m_pAudioSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME))) return 0;
  LONGLONG start = rtStart, stop = rtStop;
  // A stop of 0 leaves the renderer's present stop position alone instead of setting it to zero.
  const HRESULT hr = m_pAudioSeeking->SetPositions(
      &start, AM_SEEKING_AbsolutePositioning, &stop,
      stop != 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  // Restored even when the positioning failed; the call succeeds if both steps did.
  const HRESULT restored = m_pAudioSeeking->SetTimeFormat(&previous);
  return SUCCEEDED(hr) && SUCCEEDED(restored) ? 1 : 0;
}

int CFilterGraph::ReservedSetting(int /*nValue*/) { return 1; }

// ---------------------------------------------------------------- sub-pictures

int CFilterGraph::SetSubpicturePalette(unsigned y1, unsigned u1, unsigned v1, unsigned y2, unsigned u2,
                                       unsigned v2) {
  if (!m_pVideoDecoder) return 0;
  IPin* subpicturePin = nullptr;
  IEnumPins* pins = nullptr;
  if (SUCCEEDED(m_pVideoDecoder->EnumPins(&pins)) && pins) {
    IPin* pin = nullptr;
    // Looks for the first input pin that offers sub-pictures. Its reference is kept for use after
    // the loop, while pins that do not match are released at once.
    while (!subpicturePin && pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction = PINDIR_OUTPUT;
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT && OffersSubpicture(pin))
        subpicturePin = pin;
      else
        pin->Release();
    }
    pins->Release();
  }
  if (!subpicturePin) return 0;
  IKsPropertySet* properties = nullptr;
  const HRESULT hr = subpicturePin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties));
  // The property set obtained above holds a reference of its own, so the pin can be let go before
  // the result is tested, which covers the failure path too.
  subpicturePin->Release();
  if (FAILED(hr) || !properties) return 0;

  // 16 entries of a zero byte, then Y, U and V: 0 to 7 the first colour,
  // 8 to 15 the second.
  BYTE palette[16][4];
  for (int i = 0; i < 16; ++i) {
    palette[i][0] = 0;
    palette[i][1] = static_cast<BYTE>(i < 8 ? y1 : y2);
    palette[i][2] = static_cast<BYTE>(i < 8 ? u1 : u2);
    palette[i][3] = static_cast<BYTE>(i < 8 ? v1 : v2);
  }
  properties->Set(AM_KSPROPSETID_DvdSubPic, 0, nullptr, 0, palette, sizeof(palette));
  properties->Release();
  return 1;
}

// ---------------------------------------------------------------- stream switches

// A stopped or failed rebuild is reported: a graph left without its source
// or not positioned does not answer success.
int CFilterGraph::SetDvdAudioIndex(unsigned nIndex) {
  if (static_cast<int>(nIndex) == m_nAudioIndex) return 1;
  // With no file open the index is just remembered, without a range check; the stream count is
  // consulted for an open file.
  if (!IsRunning() && !m_bFileOpen) {
    m_nAudioIndex = static_cast<int>(nIndex);
    return 1;
  }
  // The sign is tested before the cast, since a count of -1 taken as unsigned would let nearly any
  // index through.
  if (m_nAudioCount < 0 || nIndex >= static_cast<unsigned>(m_nAudioCount)) return 0;
  LONGLONG current = 0, stop = 0;
  // Read before Stop, which rewinds the graph to the start of the file.
  if (!GetPositionsInTime(&current, &stop)) return 0;
  const MediaTimeCode position = PositionToTimeCode(current);
  if (!Stop()) return 0;
  // Set before reopening, as ReopenFile is given nothing but the file name.
  m_nAudioIndex = static_cast<int>(nIndex);
  if (!ReopenFile(m_strFileName)) return 0;
  const MediaTimeCode none = {0, 0, 0, 0};
  // The zero stop means playback goes on to the end of the file: a stop from an earlier Seek is
  // not carried over. The position returns to the whole frame at or before the old one.
  return Seek(position, none) ? 1 : 0;
}

int CFilterGraph::SetDvdSubPictureIndex(unsigned nIndex) {
  if (static_cast<int>(nIndex) == m_nSubpictureIndex) return 1;
  if (!IsRunning() && !m_bFileOpen) {
    m_nSubpictureIndex = static_cast<int>(nIndex);
    return 1;
  }
  // The index is also held to the size of the pin array, because it picks an entry of
  // m_apSubpicturePins below.
  if (m_nSubpictureCount < 0 || nIndex >= static_cast<unsigned>(m_nSubpictureCount) ||
      nIndex >= static_cast<unsigned>(kPinListCapacity))
    return 0;
  LONGLONG current = 0, stop = 0;
  if (!GetPositionsInTime(&current, &stop)) return 0;
  const MediaTimeCode position = PositionToTimeCode(current);
  if (!Stop()) return 0;

  // The old index may have been stored unchecked while no file was open, so it is tested before it
  // is used on the array.
  if (m_nSubpictureIndex >= 0 && m_nSubpictureIndex < kPinListCapacity) {
    IPin* oldPin = m_apSubpicturePins[m_nSubpictureIndex];
    if (oldPin) {
      IPin* peer = nullptr;
      // The peer has to be fetched while the connection still exists. Both ends are then
      // disconnected, since in DirectShow disconnecting one pin does not disconnect the other.
      if (SUCCEEDED(oldPin->ConnectedTo(&peer)) && peer) {
        DisconnectPin(peer);
        peer->Release();
      }
      DisconnectPin(oldPin);
    }
  }

  // This interface belongs to the decoder about to be removed, so it is released and cleared
  // first; a leftover pointer would keep the old filter alive and send picture settings to it.
  if (m_pDecoderConfig) {
    m_pDecoderConfig->Release();
    m_pDecoderConfig = nullptr;
  }
  RemoveFilter(&m_pVideoDecoder);
  if (FAILED(AddFilterByClsid(kMpegVideoDecoder, L"Norvane MPEG Video Decoder", &m_pVideoDecoder))) return 0;
  if (FAILED(m_pVideoDecoder->QueryInterface(IID_IMpegDecoderConfig, reinterpret_cast<void**>(&m_pDecoderConfig))) ||
      !m_pDecoderConfig) {
    m_pDecoderConfig = nullptr;
    return 0;
  }
  // Picture levels set on the previous decoder went away with it, so the new one is given its
  // starting values here.
  if (FAILED(SetNeutralPicture(m_pDecoderConfig))) return 0;

  IPin* newPin = m_apSubpicturePins[nIndex];
  if (!newPin) return 0;
  // The new decoder has no connections yet: its inputs are joined first, video from the splitter
  // and then the chosen sub-picture pin, and its output to the renderer last.
  if (FAILED(ConnectVideoPinToFilter(m_pSplitter, m_pVideoDecoder))) return 0;
  if (FAILED(ConnectPinToFilter(newPin, m_pVideoDecoder))) return 0;
  if (FAILED(ConnectFilters(m_pVideoDecoder, m_pVideoRenderer))) return 0;

  const MediaTimeCode none = {0, 0, 0, 0};
  Seek(position, none);
  m_nSubpictureIndex = static_cast<int>(nIndex);
  return 1;
}
