// CFilterGraph's record graph: the two push sources that deliver the card's
// output pictures and sound, behind an MPEG encoder that writes the file
// (mode 1), the AVI multiplexer with the file writer (mode 2) or the ASF
// writer with a profile made for the card (mode 3); the stream format of the
// record filter and the record close.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win/Kernel.h"
#include "platform/win/Security.h"
#include "sdk/media/FilterGraph.h"

namespace {

// Builds, adjusts and takes down the graph that records the card's output. BuildRecordGraph clears
// the old graph, creates and configures both push sources, then adds or keeps the record filter in
// m_pRecordFilter, names the output file and connects the pins. For ASF it also calls
// CreateAsfProfile, which adds the streams and description, and SaveProfileFile, which writes a
// copy to disk. SetRecordVideoFormat works on a record filter that is already connected, and
// CloseRecordGraph stops the graph before removing its filters. m_nRecordMode and
// m_bRecordGraphBuilt are set only at the end of a successful build.
constexpr CLSID kVideoPushSource = MakeGuid("{EFDEDF8C-1DC8-465E-AC39-B84B795DA8BF}");
constexpr CLSID kAudioPushSource = MakeGuid("{801DC116-5CE1-4470-BF0C-4CCD1BE9FBAA}");
constexpr CLSID kMainConceptEncoder = MakeGuid("{2BE4D150-6F2E-4B3A-B0BD-E880917238DC}");
constexpr CLSID kHonestTechEncoder = MakeGuid("{5083B9E8-713F-40AA-B5F3-2AD35D3D7498}");
constexpr CLSID kAviMux = MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
constexpr CLSID kFileWriter = MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
constexpr CLSID kAsfWriter = MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");
// The bit-rate mutual exclusion of a Windows Media profile.
constexpr GUID kMutexBitrate = MakeGuid("{D6E22A02-35DA-11D1-9034-00A0C90349BE}");

// 40 ms in 100-nanosecond units, which agrees with the 25 frames a second given to the ASF video
// stream; change the two together.
constexpr REFERENCE_TIME kPalFrame = 400000;
constexpr DWORD kBufferWindowMs = 5000;
constexpr WORD kLanguage = 2052;
constexpr DWORD kVideoCodecIndex = 4;
constexpr DWORD kFramesPerSecond = 25;
constexpr DWORD kVideoQuality = 30;
constexpr DWORD kSecondsPerKey = 8;
constexpr int kVbrModeQuality = 1;
constexpr DWORD kMaxBitrate = 10000000;
// How long the record close waits for the graph to report stopped.
constexpr DWORD kCloseWaitMs = 10000;

// The process's system-profile version (MapProfile).
DWORD g_dwSystemProfileVersion = WMT_VER_8_0;

template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Whether the filter is one of the classes a record mode places.
bool IsOfClass(IBaseFilter* filter, std::initializer_list<CLSID> classes) {
  // The class is asked of the filter itself, because the slot does not tell which mode filled it.
  // A filter that cannot name its class matches nothing.
  CLSID clsid{};
  if (!filter || FAILED(filter->GetClassID(&clsid))) return false;
  for (const CLSID& c : classes)
    if (clsid == c) return true;
  return false;
}

// Both encoders count as MPEG filters because the picture height decides which one a build adds.
// An unknown mode fits no filter.
bool RecordFilterFitsMode(IBaseFilter* filter, int mode) {
  switch (mode) {
    case CFilterGraph::kRecordMpeg:
      return IsOfClass(filter, {kMainConceptEncoder, kHonestTechEncoder});
    case CFilterGraph::kRecordAvi:
      return IsOfClass(filter, {kAviMux});
    case CFilterGraph::kRecordAsf:
      return IsOfClass(filter, {kAsfWriter});
    default:
      return false;
  }
}

// SetFileName on the filter's IFileSinkFilter; false when either fails.
bool SetSinkFileName(IBaseFilter* filter, const CString& name) {
  // The interface is needed only for this call and is released before the result is returned; the
  // filter's own reference is untouched.
  IFileSinkFilter* sink = nullptr;
  if (!filter || FAILED(filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink))) || !sink)
    return false;
  const HRESULT hr = sink->SetFileName(name.GetString(), nullptr);
  sink->Release();
  return SUCCEEDED(hr);
}

// The stream, numbered and named, into the profile; the stream's reference
// is given up.
HRESULT AddNumberedStream(IWMProfile* profile, IWMStreamConfig* stream, WORD number, const wchar_t* name) {
  // The reference is given up on failure too, so the caller must not use or release the stream
  // afterwards. The number and name are set before AddStream, and the first failing step is the
  // one reported.
  HRESULT hr = stream->SetStreamNumber(number);
  if (SUCCEEDED(hr)) hr = stream->SetStreamName(name);
  if (SUCCEEDED(hr)) hr = profile->AddStream(stream);
  stream->Release();
  return hr;
}

}  // namespace

// ---------------------------------------------------------------- building

int CFilterGraph::BuildRecordGraph(CString strFileName, int nMode, int nWidth, int nHeight) {
  // An encoder or writer stays for the next build of its own mode. The slot
  // is also emptied when it holds another mode's filter (a build that failed
  // after adding it leaves m_nRecordMode at the mode built before).
  const bool removeRecordFilter =
      nMode != m_nRecordMode || (m_pRecordFilter && !RecordFilterFitsMode(m_pRecordFilter, nMode));
  // The push sources and the file writer are removed for every build; only the record filter can
  // survive. Two AVI builds in a row keep the multiplexer, while AVI followed by ASF removes it.
  if (!ClearRecordGraph(removeRecordFilter ? 1 : 0)) return 0;
  // Cleared before anything is added, so every failing return below leaves the graph marked as not
  // built.
  m_bRecordGraphBuilt = 0;

  if (FAILED(AddFilterByClsid(kVideoPushSource, L"Norvane VideoPush Source", &m_pVideoPushSource))) return 0;
  if (FAILED(m_pVideoPushSource->QueryInterface(IID_IVideoPushConfig, reinterpret_cast<void**>(&m_pVideoPushConfig))) ||
      !m_pVideoPushConfig) {
    m_pVideoPushConfig = nullptr;
    return 0;
  }
  // The card, size and graph value are set before the source is connected further down.
  m_pVideoPushConfig->SetGraphValue(m_nGraphValue);
  m_pVideoPushConfig->SetCardIndex(m_nCardIndex);
  m_pVideoPushConfig->SetVideoSize(nWidth, nHeight);

  if (FAILED(AddFilterByClsid(kAudioPushSource, L"Norvane AudioPush Source", &m_pAudioPushSource))) return 0;
  if (FAILED(m_pAudioPushSource->QueryInterface(IID_IAudioPushConfig, reinterpret_cast<void**>(&m_pAudioPushConfig))) ||
      !m_pAudioPushConfig) {
    m_pAudioPushConfig = nullptr;
    return 0;
  }
  m_pAudioPushConfig->SetGraphValue(m_nGraphValue);
  m_pAudioPushConfig->SetCardIndex(m_nCardIndex);

  switch (nMode) {
    case kRecordMpeg: {
      bool newEncoder = false;
      if (!m_pRecordFilter) {
        // The height matters only when no encoder is in the slot: at kHighDefinitionLines or above
        // the HonestTech encoder is added, below it the MainConcept one.
        const bool high = nHeight >= kHighDefinitionLines;
        if (FAILED(AddFilterByClsid(high ? kHonestTechEncoder : kMainConceptEncoder,
                                    high ? L"HonestTech Mpeg Encoder" : L"MainConcept Mpeg Encoder",
                                    &m_pRecordFilter)))
          return 0;
        newEncoder = true;
      }
      // A kept encoder gets the new file name as well, so each build records to the file it was
      // given.
      if (!SetSinkFileName(m_pRecordFilter, strFileName)) return 0;
      SetTimeFormat(TIME_FORMAT_MEDIA_TIME);
      if (!m_pVideoPushSource || !m_pAudioPushSource || !m_pRecordFilter) return 0;
      if (FAILED(ConnectFiltersByType(m_pVideoPushSource, m_pRecordFilter, MEDIATYPE_Video))) return 0;
      if (FAILED(ConnectFiltersByType(m_pAudioPushSource, m_pRecordFilter, MEDIATYPE_Audio))) return 0;
      // A new encoder shows its settings to the user; a kept one keeps them.
      if (newEncoder) ShowPropertyPage(m_pRecordFilter, L"Mpeg Encoder");
      m_nRecordMode = kRecordMpeg;
      m_bRecordGraphBuilt = 1;
      return 1;
    }
    case kRecordAvi: {
      if (!m_pRecordFilter && FAILED(AddFilterByClsid(kAviMux, L"AVI Mux", &m_pRecordFilter))) return 0;
      // The writer is new each time because ClearRecordGraph removed the old one. In this mode it
      // takes the file name, not the multiplexer.
      if (FAILED(AddFilterByClsid(kFileWriter, L"FileWriter", &m_pFileWriter))) return 0;
      if (!SetSinkFileName(m_pFileWriter, strFileName)) return 0;
      SetTimeFormat(TIME_FORMAT_MEDIA_TIME);
      if (!m_pVideoPushSource || !m_pAudioPushSource || !m_pRecordFilter || !m_pFileWriter) return 0;
      if (FAILED(ConnectFiltersByType(m_pVideoPushSource, m_pRecordFilter, MEDIATYPE_Video))) return 0;
      if (FAILED(ConnectFiltersByType(m_pAudioPushSource, m_pRecordFilter, MEDIATYPE_Audio))) return 0;
      if (FAILED(ConnectFilters(m_pRecordFilter, m_pFileWriter))) return 0;
      // Interleaving is optional: a multiplexer without this interface still gives a complete
      // build.
      IConfigInterleaving* interleaving = nullptr;
      if (SUCCEEDED(m_pRecordFilter->QueryInterface(IID_IConfigInterleaving,
                                                    reinterpret_cast<void**>(&interleaving))) &&
          interleaving) {
        interleaving->put_Mode(INTERLEAVE_CAPTURE);
        interleaving->Release();
      }
      m_nRecordMode = kRecordAvi;
      m_bRecordGraphBuilt = 1;
      return 1;
    }
    case kRecordAsf: {
      if (!m_pRecordFilter && FAILED(AddFilterByClsid(kAsfWriter, L"WM Asf Writer", &m_pRecordFilter))) return 0;
      if (!SetSinkFileName(m_pRecordFilter, strFileName)) return 0;
      // This mode counts in samples, while the MPEG and AVI modes set media time.
      SetTimeFormat(TIME_FORMAT_SAMPLE);
      if (!m_pVideoPushSource || !m_pAudioPushSource || !m_pRecordFilter) return 0;
      if (FAILED(ConnectFiltersByTypes(m_pVideoPushSource, m_pRecordFilter, MEDIATYPE_Video, MEDIATYPE_Video)))
        return 0;
      if (FAILED(ConnectFiltersByType(m_pAudioPushSource, m_pRecordFilter, MEDIATYPE_Audio))) return 0;
      // The record graph runs without a clock: the push sources pace it.
      if (!m_pMediaFilter || FAILED(m_pMediaFilter->SetSyncSource(nullptr))) return 0;
      IWMProfile* profile = nullptr;
      // CreateAsfProfile hands over one reference. It is needed for both saving and configuring,
      // and is released below before the result is tested, so that a failure does not leak it.
      if (FAILED(CreateAsfProfile(&profile)) || !profile) return 0;
      // A profile file that cannot be written leaves the build as it is.
      SaveProfileFile(m_pProfileManager, profile, m_nCardIndex);
      IConfigAsfWriter* config = nullptr;
      HRESULT hr = m_pRecordFilter->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(&config));
      if (SUCCEEDED(hr) && config) {
        hr = config->ConfigureFilterUsingProfile(profile);
        config->Release();
      } else if (SUCCEEDED(hr)) {
        // A query that succeeds without giving an interface is turned into an error; otherwise the
        // unconfigured writer would pass as built.
        hr = E_NOINTERFACE;
      }
      profile->Release();
      if (FAILED(hr)) return 0;
      m_nRecordMode = kRecordAsf;
      m_bRecordGraphBuilt = 1;
      return 1;
    }
    default:
      return 0;
  }
}

// Releases each configuration interface before removing the filter it belongs to. The first filter
// that cannot be removed ends the work with 0 and leaves the later slots as they are, so a caller
// must not go on building after 0.
int CFilterGraph::ClearRecordGraph(int bRemoveRecordFilter) {
  ReleaseAndClear(m_pVideoPushConfig);
  if (!RemoveFilter(&m_pVideoPushSource)) return 0;
  ReleaseAndClear(m_pAudioPushConfig);
  if (!RemoveFilter(&m_pAudioPushSource)) return 0;
  if (bRemoveRecordFilter && !RemoveFilter(&m_pRecordFilter)) return 0;
  if (!RemoveFilter(&m_pFileWriter)) return 0;
  return 1;
}

// The wait is bounded: a graph that never reports stopped keeps its filters
// (they cannot leave a running graph) and the close answers 0.
int CFilterGraph::CloseRecordGraph() {
  Stop();
  // The elapsed time is an unsigned difference, so it stays right when the tick counter wraps:
  // from 0xFFFFFFF0 to 0x10 gives 32 ms.
  const DWORD begin = GetTickCount();
  while (m_pGraph && !IsStopped() && GetTickCount() - begin < kCloseWaitMs) {
    // The manager's stop is repeated about every millisecond until the graph reports stopped; a
    // refusal ends the wait early.
    if (!CDXGraph::Stop()) break;
    Sleep(1);
  }
  m_bRecordGraphBuilt = 0;
  // Unlike a rebuild, the close removes the record filter too, so the next build starts with a new
  // one.
  return ClearRecordGraph(1);
}

// ---------------------------------------------------------------- stream format

int CFilterGraph::SetRecordVideoFormat(RecordStreamFormat format, int /*nValue1*/, int /*nValue2*/) {
  // With no record filter there is nothing to adjust, which counts as success. Otherwise an input
  // pin must already be connected, so this call belongs after BuildRecordGraph.
  if (!m_pRecordFilter) return 1;
  IPin* connected = nullptr;
  if (FAILED(FindConnectedPin(m_pRecordFilter, PINDIR_INPUT, &connected)) || !connected) return 0;
  // The pin only proves that a connection exists; the format itself is read from the filter.
  connected->Release();
  IAMStreamConfig* config = nullptr;
  if (FAILED(m_pRecordFilter->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) || !config)
    return 0;
  AM_MEDIA_TYPE* type = nullptr;
  if (FAILED(config->GetFormat(&type)) || !type) {
    config->Release();
    return 0;
  }
  // kbit/s to bit/s, kept within the field.
  const int64_t bits = static_cast<int64_t>(format.nVideoBitRate) * 1000;
  // 8000 kbit/s becomes 8000000. The product is formed in 64 bits, so 5000000 kbit/s is seen as
  // too large and held at 0xFFFFFFFF instead of wrapping; a negative rate becomes 0.
  const uint32_t bitRate = bits < 0 ? 0u : bits > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
  // An aspect value of 1 means 4:3; any other value is written as 16:9.
  const bool standard = format.nAspect == 1;
  if (type->formattype == FORMAT_VideoInfo2 && type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat);
    info->dwBitRate = bitRate;
    info->AvgTimePerFrame = kPalFrame;
    info->dwPictAspectRatioX = standard ? 4 : 16;
    info->dwPictAspectRatioY = standard ? 3 : 9;
  } else if (type->formattype == FORMAT_VideoInfo && type->pbFormat && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // This header has no aspect fields, so only the rate and frame time change. A type in neither
    // format goes back to SetFormat unaltered.
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    info->dwBitRate = bitRate;
    info->AvgTimePerFrame = kPalFrame;
  }
  config->SetFormat(type);
  // GetFormat allocated both the type and its format block for the caller, so they are freed here,
  // after SetFormat has used them.
  DeleteMediaType(type);
  config->Release();
  return 1;
}

// ---------------------------------------------------------------- the ASF profile

HRESULT CFilterGraph::CreateAsfProfile(IWMProfile** ppProfile) {
  // On success the caller owns the one reference in *ppProfile; on failure the pointer stays null
  // and the partly made profile is released here.
  if (!ppProfile) return E_POINTER;
  *ppProfile = nullptr;
  // The manager is made with the graph; without it there is no profile.
  if (!m_pProfileManager) return E_UNEXPECTED;
  IWMProfile* profile = nullptr;
  HRESULT hr = m_pProfileManager->CreateEmptyProfile(WMT_VER_9_0, &profile);
  if (FAILED(hr)) return hr;
  if (!profile) return E_UNEXPECTED;
  IWMProfile3* profile3 = nullptr;
  hr = profile->QueryInterface(IID_IWMProfile3, reinterpret_cast<void**>(&profile3));
  if (SUCCEEDED(hr) && !profile3) hr = E_NOINTERFACE;
  // The remaining steps run only while hr is a success, so the first error is what the caller
  // receives and both releases below are still reached.
  if (SUCCEEDED(hr)) hr = AddAsfStreams(profile);
  if (SUCCEEDED(hr)) {
    const std::wstring name = L"norvaneProfile_" + std::to_wstring(m_nCardIndex);
    hr = profile->SetName(name.c_str());
  }
  if (SUCCEEDED(hr)) hr = SetAsfDescription(profile);
  if (profile3) profile3->Release();
  if (SUCCEEDED(hr))
    *ppProfile = profile;
  else
    profile->Release();
  return hr;
}

// The variable-bit-rate flag follows the quality at every build: a quality
// of 0 gives a constant-bit-rate stream again.
HRESULT CFilterGraph::AddAsfStreams(IWMProfile* pProfile) {
  // Adds audio as stream 1 and video as stream 2. AddBitrateMutualExclusion refers to stream 1 by
  // its number, so the numbering must stay in step with it.
  if (!pProfile) return E_POINTER;
  m_bRecordVbr = m_nRecordVbrQuality > 0 ? 1 : 0;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // Major version 6 is not Vista alone: Windows 7 and 8 carry it too. When the version cannot be
  // read, the second value of each audio pair below is used.
  const bool vista = GetVersionEx(&version) && version.dwMajorVersion == 6;

  IWMStreamConfig* audio = nullptr;
  HRESULT hr = CreateAudioStream(&audio, nullptr, pProfile, kBufferWindowMs, vista ? 2 : 0, vista ? 21 : 18, FALSE,
                                 1, kLanguage);
  if (FAILED(hr)) return hr;
  if (!audio) return E_UNEXPECTED;
  hr = AddNumberedStream(pProfile, audio, 1, L"Audio1");
  if (FAILED(hr)) return hr;

  IWMStreamConfig* video = nullptr;
  // Size, bit rate and quality come from the record members at the time of the build, so they must
  // be set before BuildRecordGraph is called for ASF.
  hr = CreateVideoStream(&video, nullptr, pProfile, kVideoCodecIndex, static_cast<DWORD>(m_nRecordBitRate),
                         kBufferWindowMs, static_cast<DWORD>(m_nRecordWidth), static_cast<DWORD>(m_nRecordHeight),
                         kFramesPerSecond, kVideoQuality, kSecondsPerKey, m_bRecordVbr ? TRUE : FALSE,
                         kVbrModeQuality, static_cast<DWORD>(m_nRecordVbrQuality), kMaxBitrate, 0, kLanguage);
  if (FAILED(hr)) return hr;
  if (!video) return E_UNEXPECTED;
  return AddNumberedStream(pProfile, video, 2, L"Video1");
}

// The stream counts are fixed text, not read from the profile, so they have to be changed together
// with AddAsfStreams.
HRESULT CFilterGraph::SetAsfDescription(IWMProfile* pProfile) {
  if (!pProfile) return E_POINTER;
  std::wstring text = L"Streams: ";
  text += std::to_wstring(1) + L" audio ";
  text += std::to_wstring(1) + L" video ";
  text += L" Mutexes: " + std::to_wstring(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' || text.back() == L'\n'))
    text.pop_back();
  return pProfile->SetDescription(text.c_str());
}

// Needs stream 1 to be in the profile already, so it can only follow AddAsfStreams. The exclusion
// gets its stream and type first and is added to the profile last.
HRESULT CFilterGraph::AddBitrateMutualExclusion(IWMProfile* pProfile) {
  if (!pProfile) return E_POINTER;
  IWMMutualExclusion* exclusion = nullptr;
  HRESULT hr = pProfile->CreateNewMutualExclusion(&exclusion);
  if (FAILED(hr)) return hr;
  if (!exclusion) return E_UNEXPECTED;
  IWMStreamConfig* stream = nullptr;
  hr = pProfile->GetStreamByNumber(1, &stream);
  if (SUCCEEDED(hr) && !stream) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    WORD length = 0;
    // Called with a null buffer, GetStreamName reports only the length; the second call fills a
    // buffer of that size.
    hr = stream->GetStreamName(nullptr, &length);
    if (SUCCEEDED(hr) && length > 0) {
      std::vector<WCHAR> name(length);
      hr = stream->GetStreamName(name.data(), &length);
    }
  }
  // The pointer is still null when the stream lookup failed, hence the test.
  if (stream) stream->Release();
  if (SUCCEEDED(hr)) hr = exclusion->AddStream(1);
  if (SUCCEEDED(hr)) hr = exclusion->SetType(kMutexBitrate);
  if (SUCCEEDED(hr)) hr = pProfile->AddMutualExclusion(exclusion);
  exclusion->Release();
  return hr;
}

// Loads a system profile by index and also writes it to the profile file of card 0. It creates a
// manager of its own and does not need the graph's m_pProfileManager. Once a profile is loaded,
// *ppProfile holds a reference for the caller to release, even if saving it then fails.
HRESULT CFilterGraph::MapProfile(DWORD nIndex, IWMProfile** ppProfile) {
  if (!ppProfile) return E_POINTER;
  *ppProfile = nullptr;
  IWMProfileManager* manager = nullptr;
  HRESULT hr = WMCreateProfileManager(&manager);
  if (FAILED(hr) || !manager) {
    if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
    std::printf("MapProfile: Failed to create profile manager!  hr=0x%x\n", static_cast<unsigned>(hr));
    return hr;
  }
  IWMProfileManager2* manager2 = nullptr;
  if (FAILED(manager->QueryInterface(IID_IWMProfileManager2, reinterpret_cast<void**>(&manager2))) || !manager2) {
    std::printf("MapProfile: Failed to QI IWMProfileManager2!\n");
    manager->Release();
    return E_UNEXPECTED;
  }
  DWORD count = 0;
  // The version is set from the global and read back into it, so later calls use what the manager
  // reports. It comes before the count because the system profiles listed depend on the version.
  hr = manager2->SetSystemProfileVersion(g_dwSystemProfileVersion);
  if (FAILED(hr)) {
    std::printf("MapProfile: Failed to set system profile version!  hr=0x%x\n", static_cast<unsigned>(hr));
  } else if (FAILED(hr = manager2->GetSystemProfileVersion(&g_dwSystemProfileVersion))) {
    std::printf("ListProfiles: Failed to read system profile version!  hr=0x%x\n", static_cast<unsigned>(hr));
  } else if (FAILED(hr = manager2->GetSystemProfileCount(&count))) {
    std::printf("MapProfile: Failed to get system profile count!  hr=0x%x\n", static_cast<unsigned>(hr));
  } else if (nIndex >= count) {
    std::printf("Invalid profile: %d\n", static_cast<int>(nIndex));
    hr = E_INVALIDARG;
  } else {
    manager2->LoadSystemProfile(nIndex, ppProfile);
    // Success is judged by the pointer: no profile gives E_UNEXPECTED, otherwise the result is
    // that of the save.
    hr = *ppProfile ? SaveProfileFile(manager2, *ppProfile, 0) : E_UNEXPECTED;
  }
  manager2->Release();
  manager->Release();
  return hr;
}

// ---------------------------------------------------------------- the profile file

std::wstring CFilterGraph::ProfileFilePath(int nCardIndex) {
  // An unset or empty variable falls back to the host program's folder. A slash is added only when
  // missing: folder "/tmp/prx" and card 2 give "/tmp/prx/Card_2.prx". Each card has its own file,
  // which a later save for the same card addresses again.
  const char* setting = std::getenv("QM_PROFILE_FOLDER");
  std::string folder = setting && *setting ? setting : qmwin::HostProgramFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return qmwin::FromUtf8(folder + "Card_" + std::to_string(nCardIndex) + ".prx");
}

HRESULT CFilterGraph::SaveProfileFile(IWMProfileManager* pManager, IWMProfile* pProfile, int nCardIndex) {
  if (!pManager || !pProfile) return E_POINTER;
  DWORD length = 0;
  // With a null buffer SaveProfile reports only the length needed; the second call writes the
  // text.
  HRESULT hr = pManager->SaveProfile(pProfile, nullptr, &length);
  if (FAILED(hr)) return hr;
  // One element more than reported, filled with zeros, keeps the text terminated whether or not
  // the length counts the final null.
  std::vector<WCHAR> text(static_cast<size_t>(length) + 1, 0);
  hr = pManager->SaveProfile(pProfile, text.data(), &length);
  if (FAILED(hr)) return hr;
  const std::wstring path = ProfileFilePath(nCardIndex);
  return WriteProfileAsPRX(path.c_str(), text.data(), length * 2);
}
