// CFilterGraph: opening a file (renderer, file source, recognition by
// subtype and extension, dispatch to a format builder, the file information
// record) and re-opening the upstream part of an MPEG file.
#include <cstring>
#include <cwctype>

#include "platform/com/Com.h"
#include "sdk/media/FilterGraph.h"
#include "sdk/media/MpegPsFile.h"

namespace {

// Turns a file name into a connected playback graph and an information record. OpenFile clears the
// old graph, sets up the video renderer and loads the file through the system source; the subtype
// that LoadSourceFile reports and the extension go to Recognise, whose Dispatch row selects the
// builder. Only after a successful build are the size, duration and counts read from the connected
// filters. ReopenFile repeats the source and MPEG steps alone and leaves the renderer in place.
// The graph's filters and interfaces live in members shared by these methods, so each slot must be
// empty before it is filled again.
constexpr CLSID kClsidRealMediaSource = MakeGuid("{765035B3-5944-4A94-806B-20EE3415F26F}");
// In units of 100 nanoseconds: 400000 is 40 ms, or 25 frames a second.
constexpr REFERENCE_TIME kPalFrame = 400000;
constexpr LONGLONG kUnitsPerSecond = 10000000;

// Takes the pointer by reference so that the owner's member is cleared too; a second call on it
// then does nothing.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The comparison is case-sensitive. Extensions arrive lower-cased from GetLowerExtension, so the
// literals must be lower case as well.
bool Is(const CString& text, const wchar_t* literal) { return std::wcscmp(text.GetString(), literal) == 0; }

// How a recognised file is built.
enum class Builder { kNone, kMpeg, kGeneric, kRealMedia, kAvi, kAsf, kMxf, kFlv, kAudioFile };

// One row of the recognition table. Recognise fills most rows by position, so a field added or
// moved here shifts the values in those brace lists. mediaKind goes to the information record,
// sourceKind to the video renderer after the build.
struct Dispatch {
  Builder builder = Builder::kNone;
  int mpegKind = 0;       // MPEG builder
  bool dropSource = false;
  int mediaKind = 0;      // 0: the row writes none
  int sourceKind = 0;
  bool copySubtype = false;  // the video type takes the source's subtype
};

// The subtype found by the file source is tested before the extension, so a wrongly named file
// still reaches the builder for its content: an MPEG-1 system stream called .avi gets the MPEG
// builder. The extension decides only when the subtype is none of the five tested first.
Dispatch Recognise(const GUID& subtype, const CString& ext, const wchar_t* fileName) {
  Dispatch d;
  if (subtype == MEDIASUBTYPE_MPEG1VideoCD || subtype == MEDIASUBTYPE_MPEG1System ||
      subtype == MEDIASUBTYPE_MPEG1Video) {
    d.builder = Builder::kMpeg;
    d.mpegKind = 1;
    d.copySubtype = true;
    d.mediaKind = subtype == MEDIASUBTYPE_MPEG1VideoCD ? 1 : subtype == MEDIASUBTYPE_MPEG1System ? 2 : 3;
    d.sourceKind = 1;
  } else if (subtype == MEDIASUBTYPE_MPEG2_PROGRAM) {
    d.builder = Builder::kMpeg;
    // Kind 3 makes BuildMpegGraph look for sub-picture pins; a program stream under another
    // extension is built as kind 2 without them.
    d.mpegKind = Is(ext, L"vob") ? 3 : 2;
    d.copySubtype = true;
    d.mediaKind = 11;
    d.sourceKind = 11;
  } else if (subtype == MEDIASUBTYPE_Container) {
    d = {Builder::kGeneric, 0, true, 41, 41, false};
  } else if (Is(ext, L"rm") || Is(ext, L"rmvb")) {
    d = {Builder::kRealMedia, 0, true, 21, 21, false};
  } else if (Is(ext, L"avi")) {
    d = {Builder::kAvi, 0, false, 61, 61, false};
  } else if (Is(ext, L"asf")) {
    d = {Builder::kAsf, 0, true, 51, 51, false};
  } else if (Is(ext, L"mkv")) {
    d = {Builder::kGeneric, 0, true, 41, 41, false};
  } else if (Is(ext, L"mxf")) {
    d = {Builder::kMxf, 0, false, 0, 0, false};
  } else if (Is(ext, L"flv")) {
    d = {Builder::kFlv, 0, false, 0, 71, false};
  } else if (Is(ext, L"wmv")) {
    d = {Builder::kAsf, 0, true, 31, 31, false};
  } else if (Is(ext, L"mpg") || Is(ext, L"dat") || Is(ext, L"mpeg")) {
    // The subtype gave no MPEG version here, so the file itself is opened and probed. The probe
    // answers 1 or 2; kind 3 comes only from the vob extension.
    d = {Builder::kMpeg, CFilterGraph::ProbeMpegKind(fileName), false, 0, 0, false};
  } else if (Is(ext, L"ts") || Is(ext, L"m2t") || Is(ext, L"m2ts")) {
    d = {Builder::kGeneric, 0, true, 0, 0, false};
  } else if (Is(ext, L"vob")) {
    d = {Builder::kMpeg, 3, false, 0, 0, false};
  } else if (Is(ext, L"mp4")) {
    d = {Builder::kGeneric, 0, true, 41, 41, false};
  } else if (Is(ext, L"mp3") || Is(ext, L"wav") || Is(ext, L"wma") || Is(ext, L"mpa")) {
    d = {Builder::kAudioFile, 0, true, 0, 0, false};
  }
  // With no match the row keeps its defaults, and Builder::kNone makes OpenFile refuse the file.
  return d;
}

// The fields of the connected video type (VIDEOINFOHEADER or
// VIDEOINFOHEADER2) into the record; false when the type has neither format
// or a format block too small for it.
bool TakeVideoFields(const AM_MEDIA_TYPE& mt, GraphFileInformation& info) {
  if (!mt.pbFormat) return false;
  const BITMAPINFOHEADER* bmi = nullptr;
  // The block size is tested before the cast, so that a type with a short format block is not read
  // past its end.
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const VIDEOINFOHEADER2* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    info.dwBitRate = vih->dwBitRate;
    info.rtAvgTimePerFrame = vih->AvgTimePerFrame;
    info.nAspectX = vih->dwPictAspectRatioX;
    info.nAspectY = vih->dwPictAspectRatioY;
    bmi = &vih->bmiHeader;
  } else if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // This older header has no aspect fields, so nAspectX and nAspectY keep the 0 that OpenFile
    // wrote.
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    info.dwBitRate = vih->dwBitRate;
    info.rtAvgTimePerFrame = vih->AvgTimePerFrame;
    bmi = &vih->bmiHeader;
  } else {
    return false;
  }
  const int32_t height = bmi->biHeight;
  info.nWidth = static_cast<uint32_t>(bmi->biWidth);
  // A negative height is negated (INT32_MIN has no positive form: 0).
  info.nHeight = height >= 0 ? static_cast<uint32_t>(height)
                             : (height == INT32_MIN ? 0u : static_cast<uint32_t>(-height));
  info.wBitCount = bmi->biBitCount;
  info.dwCompression = bmi->biCompression;
  info.dwImageSize = bmi->biSizeImage;
  return true;
}

}  // namespace

// Takes the text after the last dot, so "Clip.Part1.MPG" gives "mpg". A name without a dot is
// returned whole, in lower case.
CString CFilterGraph::GetLowerExtension(const CString& strFileName) {
  const wchar_t* name = strFileName.GetString();
  const wchar_t* dot = std::wcsrchr(name, L'.');
  std::wstring ext(dot ? dot + 1 : name);
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return CString(ext);
}

// A null name, a file that does not open and a failed detection all end as kind 1; only a detected
// version 2 gives kind 2.
int CFilterGraph::ProbeMpegKind(const wchar_t* pszFileName) {
  int version = 0;
  CMpegPsFile file(CString(pszFileName ? pszFileName : L""));
  if (file.Open()) {
    ULONGLONG firstPack = 0;
    if (!file.DetectMpegVersion(&version, &firstPack)) version = 0;
    file.Close();
  }
  return version == 2 ? 2 : 1;
}

// Returns 1 with the graph built and the record filled, otherwise 0. An early return can leave
// filters in the member slots; the ResetState at the start of the next open is there to clear
// them. A failed builder is followed by ResetState at once.
int CFilterGraph::OpenFile(CString strFileName) {
  const CString ext = GetLowerExtension(strFileName);
  CMediaType mtVideo(&MEDIATYPE_Video);
  CMediaType mtAudio(&MEDIATYPE_Audio);

  if (!IsStopped()) {
    Stop();
    // The manager's own stop when the graph still runs, so that no filter
    // leaves a running graph.
    if (!IsStopped()) CDXGraph::Stop();
  }
  if (!ResetState()) return 0;
  // Nothing of an earlier file stays in the record.
  std::memset(&m_FileInformation, 0, sizeof m_FileInformation);

  // The card video renderer, configured before anything connects to it.
  if (FAILED(AddFilterByClsid(CLSID_CardVideoRenderer, L"VideoRenderer", &m_pVideoRenderer)) || !m_pVideoRenderer)
    return 0;
  if (!ConfigureCardVideoRenderer(true)) return 0;

  // The system file source and the media type it reports.
  if (FAILED(AddFilterByClsid(CLSID_AsyncReader, L"AsyncReader", &m_pSource)) || !m_pSource) return 0;
  GUID subtype = GUID_NULL;
  if (!LoadSourceFile(m_pSource, strFileName.GetString(), &subtype)) return 0;
  // Both counts are cleared before the dispatch because the builders set them: BuildMpegGraph, for
  // one, writes m_nSubpictureCount.
  m_nSubpictureCount = 0;
  m_nAudioCount = 0;
  m_dwGraphFlags |= kFlagSourceMediaType;

  const Dispatch d = Recognise(subtype, ext, strFileName.GetString());
  m_FileInformation.nMediaKind = d.mediaKind;
  if (d.builder == Builder::kNone) {
    m_dwGraphFlags = 0;
    return 0;
  }
  if (d.copySubtype) mtVideo.subtype = subtype;
  // The generic, ASF, RealMedia and audio file builders are not given m_pSource, so the reader
  // that served for recognition leaves the graph first. The MPEG, AVI, MXF and FLV builders
  // receive it already loaded. The interface is released before its filter is removed.
  if (d.dropSource) {
    ReleaseAndClear(m_pFileSource);
    if (!RemoveFilter(&m_pSource)) return 0;
  }

  int built = 0;
  switch (d.builder) {
    case Builder::kMpeg:
      // The last argument asks for an audio renderer to be created; ReopenFile passes 0 there.
      built = BuildMpegGraph(strFileName, &m_pSource, &m_pSplitter, &m_pVideoDecoder, &m_pAudioDecoder,
                             &m_pVideoRenderer, &m_pAudioRenderer, &mtVideo, &mtAudio, d.mpegKind, 1);
      break;
    case Builder::kGeneric:
      built = BuildGenericGraph(strFileName, nullptr, &m_pVideoDecoder, &m_pAudioDecoder, &m_pVideoRenderer,
                                &m_pAudioRenderer);
      break;
    case Builder::kRealMedia:
      if (FAILED(AddFilterByClsid(kClsidRealMediaSource, L"RealMedia Source", &m_pRealMediaSource)) ||
          !m_pRealMediaSource)
        return 0;
      // m_pFileSource can be written directly because the RealMedia row sets dropSource, which
      // released and cleared it above.
      if (FAILED(m_pRealMediaSource->QueryInterface(IID_IFileSourceFilter,
                                                    reinterpret_cast<void**>(&m_pFileSource))) ||
          !m_pFileSource) {
        m_pFileSource = nullptr;
        return 0;
      }
      m_pFileSource->Load(strFileName.GetString(), nullptr);
      built = BuildRealMediaGraph(strFileName, &m_pRealMediaSource, &m_pVideoDecoder, &m_pAudioDecoder,
                                  &m_pVideoRenderer, &m_pAudioRenderer, &mtVideo, &mtAudio);
      m_dwGraphFlags |= kFlagRealMediaSource;
      break;
    case Builder::kAvi:
      built = BuildAviGraph(strFileName, &m_pSource, &m_pSplitter, &m_pVideoDecoder, &m_pAudioDecoder,
                            &m_pVideoRenderer, &m_pAudioRenderer, &mtVideo, &mtAudio, 0);
      if (m_pVideoConfig) m_pVideoConfig->SetFieldOrder(0);
      break;
    case Builder::kAsf:
      built = BuildAsfGraph(strFileName, nullptr, &m_pVideoDecoder, &m_pAudioDecoder, &m_pVideoRenderer,
                            &m_pAudioRenderer);
      break;
    case Builder::kMxf:
      built = BuildMxfGraph(strFileName, &m_pSource, &m_pSplitter, &m_pVideoDecoder, &m_pAudioDecoder,
                            &m_pVideoRenderer, &m_pAudioRenderer, &mtVideo);
      break;
    case Builder::kFlv:
      built = BuildFlvGraph(strFileName, &m_pSource, &m_pSplitter, &m_pVideoDecoder, &m_pAudioDecoder,
                            &m_pVideoRenderer, &m_pAudioRenderer, &mtVideo);
      break;
    case Builder::kAudioFile:
      // An audio file has no picture, so the renderer configured earlier goes again, its interface
      // first. With m_pVideoConfig null, the picture steps after the switch are skipped.
      ReleaseAndClear(m_pVideoConfig);
      if (!RemoveFilter(&m_pVideoRenderer)) return 0;
      // Assigned, not or-ed: kFlagSourceMediaType, set after loading, is dropped for audio files.
      m_dwGraphFlags = kFlagDemuxAudio;
      built = BuildAudioFileGraph(strFileName, &m_pCompanionSource, &m_pCompanionParser, &m_pAudioDecoder,
                                  &m_pAudioRenderer);
      break;
    case Builder::kNone:
      break;
  }
  if (!built) {
    ResetState();
    return 0;
  }

  m_bFileOpen = 1;
  if (m_pmtOpened && m_pmtSource) *m_pmtOpened = *m_pmtSource;
  m_dPositionSeconds = 0.0;
  m_FileInformation.nAudioCount = static_cast<uint32_t>(m_nAudioCount);
  m_FileInformation.nSubpictureCount = static_cast<uint32_t>(m_nSubpictureCount);

  // The size is known only now that the renderer is connected. It replaces the empty source
  // rectangle from ConfigureCardVideoRenderer; when no usable type is found, that empty rectangle
  // stays.
  if (m_pVideoConfig) {
    CMediaType connected;
    if (SUCCEEDED(m_pVideoConfig->GetMediaType(&connected)) && TakeVideoFields(connected, m_FileInformation)) {
      m_rcDveSource = RECT{0, 0, static_cast<LONG>(m_FileInformation.nWidth),
                           static_cast<LONG>(m_FileInformation.nHeight)};
      m_pVideoConfig->SetSourceRect(m_rcDveSource);
    }
  }
  // Covers audio files and video types that state no frame time, so the frame count below still
  // has a divisor.
  if (m_FileInformation.rtAvgTimePerFrame == 0) m_FileInformation.rtAvgTimePerFrame = kPalFrame;

  if (!GetDuration(&m_rtDuration)) m_rtDuration = 0;
  // An unknown duration is stored as 0. The stop times are then not set, and the time fields keep
  // the 0 of the cleared record.
  if (m_rtDuration > 0) {
    if (m_pAudioConfig) m_pAudioConfig->SetStopTime(m_rtDuration);
    if (m_pVideoConfig) m_pVideoConfig->SetStopTime(m_rtDuration);
    const LONGLONG d = m_rtDuration;
    // Splits the 100-nanosecond duration into clock fields. For d = 37254000000 there are 3725
    // whole seconds, giving 1 hour, 2 minutes and 5 seconds; the remaining 4000000 units at 400000
    // a frame make 10 frames.
    m_FileInformation.nHours = static_cast<uint32_t>(d / kUnitsPerSecond / 60 / 60);
    m_FileInformation.nMinutes = static_cast<uint32_t>((d / kUnitsPerSecond / 60) % 60);
    m_FileInformation.nSeconds = static_cast<uint32_t>((d / kUnitsPerSecond) % 60);
    // A frame length below 0 from a broken type counts no frames.
    const LONGLONG frame = m_FileInformation.rtAvgTimePerFrame;
    m_FileInformation.nFrames = frame > 0 ? static_cast<uint32_t>((d % kUnitsPerSecond) / frame) : 0;
  }

  m_FileInformation.dwGraphFlags = m_dwGraphFlags;
  SetTimeFormat(TIME_FORMAT_MEDIA_TIME);
  m_FileInformation.nDemultiplexerNumber = m_nDemultiplexerNumber;
  if (m_pVideoConfig) m_pVideoConfig->SetSourceKind(d.sourceKind);
  // Stored as the last step, so a failed open does not put its name here.
  m_strFileName = strFileName;
  return 1;
}

// Leaves the source's file interface in m_pFileSource, owned by the graph object. With pSubtype
// null it returns 1 straight after loading; otherwise the source must also report a current file
// and type, or the answer is 0.
int CFilterGraph::LoadSourceFile(IBaseFilter* pSource, const wchar_t* pszFileName, GUID* pSubtype) {
  if (m_pFileSource) {
    m_pFileSource->Release();
    m_pFileSource = nullptr;
  }
  if (!pSource || FAILED(pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&m_pFileSource))) ||
      !m_pFileSource) {
    m_pFileSource = nullptr;
    return 0;
  }
  if (FAILED(m_pFileSource->Load(pszFileName, nullptr))) return 0;
  if (!pSubtype) return 1;
  LPOLESTR curFile = nullptr;
  AM_MEDIA_TYPE reported{};
  const HRESULT hrCur = m_pFileSource->GetCurFile(&curFile, &reported);
  // GetCurFile allocates the name for the caller. Only its presence matters here, so it is freed
  // at once and the pointer is later compared with null, not read.
  if (curFile) CoTaskMemFree(curFile);
  if (FAILED(hrCur) || !curFile) {
    FreeMediaType(reported);
    return 0;
  }
  *pSubtype = reported.subtype;
  // The assignment has to come before FreeMediaType, which frees the format block of the reported
  // type.
  if (m_pmtSource) *m_pmtSource = reported;
  FreeMediaType(reported);
  return 1;
}

// Rebuilds the graph for MPEG files only; other types return 0. The existing m_pVideoRenderer is
// used again, and BuildMpegGraph refuses to run without it. The splitter and decoder slots must be
// empty by then, because AddFilterToSlot fails on an occupied one.
int CFilterGraph::ReopenFile(CString strFileName) {
  const CString ext = GetLowerExtension(strFileName);
  CMediaType mtVideo(&MEDIATYPE_Video);
  CMediaType mtAudio(&MEDIATYPE_Audio);

  if (!ReleaseSourceFilters()) return 0;
  if (FAILED(AddFilterByClsid(CLSID_AsyncReader, L"AsyncReader", &m_pSource)) || !m_pSource) return 0;
  GUID subtype = GUID_NULL;
  if (!LoadSourceFile(m_pSource, strFileName.GetString(), &subtype)) return 0;

  // The numbers are BuildMpegGraph's kinds. As in Recognise, the subtype outranks the extension,
  // and mpg or dat files are probed only when the subtype is not a known MPEG one.
  int kind = 0;
  if (subtype == MEDIASUBTYPE_MPEG1VideoCD || subtype == MEDIASUBTYPE_MPEG1System ||
      subtype == MEDIASUBTYPE_MPEG1Video)
    kind = 1;
  else if (subtype == MEDIASUBTYPE_MPEG2_PROGRAM)
    kind = Is(ext, L"vob") ? 3 : 2;
  else if (Is(ext, L"mpg") || Is(ext, L"dat"))
    kind = ProbeMpegKind(strFileName.GetString());
  else if (Is(ext, L"ts"))
    kind = 2;
  else if (Is(ext, L"vob"))
    kind = 3;
  else
    return 0;
  return BuildMpegGraph(strFileName, &m_pSource, &m_pSplitter, &m_pVideoDecoder, &m_pAudioDecoder,
                        &m_pVideoRenderer, &m_pAudioRenderer, &mtVideo, &mtAudio, kind, 0)
             ? 1
             : 0;
}

// Fills m_pVideoConfig without releasing an earlier pointer, so the member must be empty on entry.
// With bRateConversion false the renderer's own rate conversion setting is left alone.
int CFilterGraph::ConfigureCardVideoRenderer(bool bRateConversion) {
  if (!m_pVideoRenderer ||
      FAILED(m_pVideoRenderer->QueryInterface(IID_ICardVideoRendererConfig,
                                              reinterpret_cast<void**>(&m_pVideoConfig))) ||
      !m_pVideoConfig) {
    m_pVideoConfig = nullptr;
    return 0;
  }
  m_pVideoConfig->SetSyncMode(m_nOutputMode);
  if (bRateConversion) m_pVideoConfig->EnableRateConversion(m_bRateConversion);
  m_pVideoConfig->SetCardIndex(m_nCardIndex);
  m_pVideoConfig->SetRenderTarget(m_nRenderTarget);
  // The picture size is not known before connection; OpenFile sets the real rectangle after the
  // build.
  m_pVideoConfig->SetSourceRect(RECT{0, 0, 0, 0});
  m_pVideoConfig->SetTargetRect(m_rcDveTarget.left, m_rcDveTarget.top, m_rcDveTarget.right, m_rcDveTarget.bottom);
  m_pVideoConfig->SetRenderSuspended(0);
  return 1;
}
