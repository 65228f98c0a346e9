// The audio branch of the playback graphs: the demultiplexer's audio pins in
// identifier order (or those of a companion audio file beside an elementary
// video file), the audio renderer by output mode, and the audio decoder by
// the first subtype of the selected stream that belongs to a known group.
#include <cwctype>
#include <string>

#include "filters/audio/CardAudioRendererConfig.h"
#include "platform/dshow/Outside.h"
#include "platform/dshow/Streams.h"
#include "platform/win/Kernel.h"
#include "sdk/media/FilterGraph.h"

namespace {

// Chooses, creates and connects the sound half of a playback graph, and reports 1 or 0 to the
// caller. BuildAudioBranch fills m_apAudioPins from the demultiplexer or a companion file, has
// CreateAudioRenderer fill the renderer slot if asked, then lets GroupOf pick the decoder for the
// pin at m_nAudioIndex. Filters go into caller-owned slots that must be empty beforehand, and a
// failure leaves in place what was already added. The output mode, card, target, volume and audio
// index members must therefore be set before the build starts.
constexpr CLSID kMainConceptStreamParser = MakeGuid("{DEE56715-7081-4D57-91A7-984AE2712268}");
constexpr CLSID kWaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
constexpr CLSID kAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
constexpr CLSID kElecardAudioDecoder = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
constexpr CLSID kCoreAacAudioDecoder = MakeGuid("{6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}");
constexpr CLSID kRmAudioDecoder = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
constexpr CLSID kFfdsAudioDecoder = MakeGuid("{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}");
constexpr CLSID kSystemAudioRenderer = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");

// The parameter type admits only arrays of five characters, four plus the terminator, so a literal
// of another length does not compile.
constexpr GUID FourccSubtype(const char (&code)[5]) {
  return FourccGuid(MAKEFOURCC(code[0], code[1], code[2], code[3]));
}

enum class AudioGroup { kNone, kAc3, kMpeg, kPcm, kAac, kRealAudio };

// The code ends up in m_FileInformation.nAudioKind when this subtype decides the decoder.
struct CodedSubtype {
  GUID subtype;
  int code;
};

constexpr GUID kAc3Subtypes[] = {MEDIASUBTYPE_DOLBY_AC3, MEDIASUBTYPE_DOLBY_AC3_ALT1, MEDIASUBTYPE_DOLBY_AC3_ALT2};
constexpr CodedSubtype kMpegSubtypes[] = {{MEDIASUBTYPE_DVD_LPCM_AUDIO, 101},
                                          {MEDIASUBTYPE_MPEG2_AUDIO, 121},
                                          {MEDIASUBTYPE_MP3, 113},
                                          {MEDIASUBTYPE_MPEG1Audio, 111},
                                          {MEDIASUBTYPE_MPEG1AudioPayload, 112}};
constexpr GUID kAacSubtypes[] = {MEDIASUBTYPE_RAW_AAC1, FourccSubtype("ADTS")};
constexpr GUID kRealAudioSubtypes[] = {FourccSubtype("14_4"), FourccSubtype("28_8"), FourccSubtype("ATRC"),
                                       FourccSubtype("COOK"), FourccSubtype("DNET"), FourccSubtype("SIPR"),
                                       FourccSubtype("RAAC"), FourccSubtype("RACP")};

// N is deduced from the array, so a list can grow without a count to maintain.
template <size_t N>
bool In(const GUID& subtype, const GUID (&list)[N]) {
  for (const GUID& g : list)
    if (g == subtype) return true;
  return false;
}

// The group of one subtype, tested in the order AC-3, MPEG and LPCM, PCM,
// AAC, RealAudio; *pCode receives the audio format code where the group
// gives one.
AudioGroup GroupOf(const GUID& subtype, int* pCode) {
  if (In(subtype, kAc3Subtypes)) {
    *pCode = 100;
    return AudioGroup::kAc3;
  }
  for (const CodedSubtype& c : kMpegSubtypes) {
    if (c.subtype == subtype) {
      *pCode = c.code;
      return AudioGroup::kMpeg;
    }
  }
  if (subtype == MEDIASUBTYPE_PCM) {
    *pCode = 1;
    return AudioGroup::kPcm;
  }
  // From here on *pCode is left as the caller set it.
  if (In(subtype, kAacSubtypes)) return AudioGroup::kAac;
  if (In(subtype, kRealAudioSubtypes)) return AudioGroup::kRealAudio;
  return AudioGroup::kNone;
}

// Takes the pointer by reference, so the caller's own variable becomes null and a second call does
// nothing.
template <class T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// A filter created into a slot that already holds one would lose that
// filter's reference; such a call fails instead.
HRESULT AddFilterToSlot(CDXGraph& graph, REFCLSID clsid, const wchar_t* name, IBaseFilter** ppSlot) {
  if (!ppSlot) return E_POINTER;
  if (*ppSlot) return E_UNEXPECTED;
  return graph.AddFilterByClsid(clsid, name, ppSlot);
}

bool FileExists(const std::wstring& name) {
  // A failed lookup and a directory both count as no file.
  const DWORD attributes = GetFileAttributes(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

HRESULT CFilterGraph::CreateAudioRenderer(IBaseFilter** ppAudioRenderer, int bQuerySeeking) {
  // This mode returns before m_pAudioConfig and m_pAudioSeeking are touched, and bQuerySeeking has
  // no effect.
  if (m_nOutputMode == kOutputToComputer)
    return AddFilterToSlot(*this, kSystemAudioRenderer, L"Audio Renderer", ppAudioRenderer);
  HRESULT hr = AddFilterToSlot(*this, CLSID_CardAudioRenderer, L"AudioRenderer", ppAudioRenderer);
  if (FAILED(hr)) return hr;
  // QueryInterface overwrites the member, so a reference kept from an earlier renderer has to be
  // given up first.
  ReleaseAndClear(m_pAudioConfig);
  hr = (*ppAudioRenderer)->QueryInterface(IID_ICardAudioRendererConfig, reinterpret_cast<void**>(&m_pAudioConfig));
  // A success code with a null pointer becomes E_NOINTERFACE, so callers need only test FAILED.
  // The renderer itself stays in its slot.
  if (FAILED(hr) || !m_pAudioConfig) {
    m_pAudioConfig = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  m_pAudioConfig->SetSyncMode(m_nOutputMode);
  m_pAudioConfig->SetCardIndex(m_nCardIndex);
  m_pAudioConfig->SetRenderTarget(m_nRenderTarget);
  // Clamped before the cast: a volume of -1 would otherwise turn into 4294967295.
  m_pAudioConfig->SetLevel(static_cast<unsigned>(m_nVolume < 0 ? 0 : m_nVolume));
  if (!bQuerySeeking) return S_OK;
  ReleaseAndClear(m_pAudioSeeking);
  // Seeking is optional: without the interface the member is null and the call still succeeds.
  if (FAILED((*ppAudioRenderer)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pAudioSeeking))))
    m_pAudioSeeking = nullptr;
  return S_OK;
}

int CFilterGraph::BuildAudioBranch(CString strFileName, IBaseFilter** ppCompanionSource,
                                   IBaseFilter** ppDemultiplexer, IBaseFilter** ppCompanionParser,
                                   IBaseFilter** ppAudioDecoder, IBaseFilter** ppAudioRenderer,
                                   int bCreateAudioRenderer) {
  if (!ppCompanionSource || !ppDemultiplexer || !ppCompanionParser || !ppAudioDecoder || !ppAudioRenderer) return 0;
  // The demultiplexer must already exist, while both companion slots must be free for the filters
  // created below.
  if (!*ppDemultiplexer || *ppCompanionSource || *ppCompanionParser) return 0;

  // The audio pins of the demultiplexer, in identifier order.
  for (IPin*& pin : m_apAudioPins) ReleaseAndClear(pin);
  m_nAudioCount = 0;
  int count = 0;
  if (FAILED(CollectPins(*ppDemultiplexer, PINDIR_OUTPUT, MEDIATYPE_Audio, &count, m_apAudioPins, kPinListCapacity)))
    return 0;
  if (count > 1) SortPinsById(m_apAudioPins, count, 1);

  const std::wstring name = strFileName.GetString();
  if (count > 0) {
    m_dwGraphFlags |= kFlagDemuxAudio;
  } else if (name.size() >= 3) {
    // An elementary video stream takes its sound from a companion file of
    // the same name: the base as given, the new extension in lower case.
    std::wstring last = name.substr(name.size() - 3);
    // Only this copy is lower-cased for the comparison. "Clip.MPV" gives "mpv" here, and the
    // companion becomes "Clip.mpa" with the base unchanged.
    for (wchar_t& c : last) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    const CLSID* parser = nullptr;
    const wchar_t* parserName = nullptr;
    std::wstring companion = name.substr(0, name.size() - 3);
    if (last == L"mpv") {
      companion += L"mpa";
      parser = &kMainConceptStreamParser;
      parserName = L"MainConcept Stream Parser";
    } else if (last == L"m2v" || last == L"mp2") {
      companion += L"wav";
      parser = &kWaveParser;
      parserName = L"Wave Parser";
    }
    // A missing companion is no error: count stays 0 and the build ends as a silent success.
    if (parser && FileExists(companion)) {
      if (FAILED(AddFilterToSlot(*this, CLSID_AsyncReader, L"AsyncReader", ppCompanionSource))) return 0;
      ReleaseAndClear(m_pCompanionFileSource);
      HRESULT hr = (*ppCompanionSource)
                       ->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&m_pCompanionFileSource));
      if (FAILED(hr) || !m_pCompanionFileSource) {
        m_pCompanionFileSource = nullptr;
        return 0;
      }
      // The file is loaded before the parser is connected, because the reader has no stream to
      // offer until then.
      if (FAILED(m_pCompanionFileSource->Load(companion.c_str(), nullptr))) return 0;
      if (FAILED(AddFilterToSlot(*this, *parser, parserName, ppCompanionParser))) return 0;
      if (FAILED(ConnectFilters(*ppCompanionSource, *ppCompanionParser))) return 0;
      // The companion's pins take the place of the demultiplexer's, so the code below need not
      // know where they came from.
      if (FAILED(CollectPins(*ppCompanionParser, PINDIR_OUTPUT, MEDIATYPE_Audio, &count, m_apAudioPins,
                             kPinListCapacity)))
        return 0;
      if (count > 1) SortPinsById(m_apAudioPins, count, 1);
      if (count > 0) m_dwGraphFlags |= kFlagCompanionAudio;
    }
  }

  m_nAudioCount = count;
  if (count == 0) return 1;  // no sound: no audio renderer

  // Without bCreateAudioRenderer, the connections below rely on a renderer the caller has already
  // put in the slot.
  if (bCreateAudioRenderer && FAILED(CreateAudioRenderer(ppAudioRenderer, 1))) return 0;
  if (m_nAudioIndex < 0 || m_nAudioIndex >= count) return 0;
  // Borrowed: m_apAudioPins keeps the reference, so pin is not released here.
  IPin* pin = m_apAudioPins[m_nAudioIndex];

  GUID subtypes[kPinListCapacity] = {};
  int subtypeCount = 0;
  if (FAILED(GetAudioSubtypes(pin, subtypes, &subtypeCount, kPinListCapacity))) return 0;

  // The decoder, checked or not, between the pin and the renderer.
  auto through = [&](REFCLSID clsid, const wchar_t* name, bool creationChecked) -> int {
    const HRESULT created = AddFilterToSlot(*this, clsid, name, ppAudioDecoder);
    // With creationChecked false, a failed creation is left for the connection below to report. An
    // occupied slot also gets past this point, and its existing filter is used.
    if (FAILED(created) && creationChecked) return 0;
    if (FAILED(ConnectPinToFilter(pin, *ppAudioDecoder))) return 0;
    return SUCCEEDED(ConnectFilters(*ppAudioDecoder, *ppAudioRenderer)) ? 1 : 0;
  };

  // The stream's own order decides: for an unknown subtype followed by MP3, the first pass finds
  // no group and the second stores 113 and takes the Elecard decoder. A recognised group returns
  // at once, so a failed connection is not retried with a later subtype.
  for (int i = 0; i < subtypeCount; ++i) {
    int code = 0;
    switch (GroupOf(subtypes[i], &code)) {
      case AudioGroup::kAc3:
        m_FileInformation.nAudioKind = code;
        return through(kAc3Filter, L"AC3 Filter", false);
      case AudioGroup::kMpeg:
        m_FileInformation.nAudioKind = code;
        return through(kElecardAudioDecoder, L"Elecard Audio Decoder", false);
      case AudioGroup::kPcm:
        m_FileInformation.nAudioKind = code;
        // PCM needs no decoder, so the pin goes straight to the renderer and the decoder slot is
        // untouched.
        return SUCCEEDED(ConnectPinToFilter(pin, *ppAudioRenderer)) ? 1 : 0;
      case AudioGroup::kAac:
        // AAC and RealAudio have no code from GroupOf, so nAudioKind is not written.
        return through(kCoreAacAudioDecoder, L"CoreAACAudio Decoder", true);
      case AudioGroup::kRealAudio:
        return through(kRmAudioDecoder, L"RMAudio Decoder", true);
      case AudioGroup::kNone:
        break;
    }
  }
  // Reached when no subtype belongs to a known group, including when the stream lists none.
  return through(kFfdsAudioDecoder, L"FFDSAudio Decoder", true);
}
