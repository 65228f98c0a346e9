// The playback graph builders' steps, replayed through the real graph manager
// and the outside filters: the same CLSIDs and names, the same helpers (the
// first free pin, intelligent connect, pins collected by major type and sorted
// by identifier), the same audio branch with its format codes. The caller
// supplies the renderers the file opening puts in (a video renderer) and the
// card audio renderer, so the same steps run against stand-ins or the real
// card renderer plug-ins.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dshow/ff/FfAudioDecoder.h"
#include "platform/dshow/ff/FfVideoDecoder.h"
#include "tests/platform/dshow/ff/splitter/SplitterBench.h"

namespace qmdshow_test {

// The builders' outside filters.
namespace cls {
inline constexpr CLSID NorvaneMpegDemux = MakeGuid("{B4951392-7D41-4E7A-AA60-CEAD5615E672}");
inline constexpr CLSID ElecardMpegDemux = MakeGuid("{136DCBF5-3874-4B70-AE3E-15997D6334F7}");
inline constexpr CLSID MpegSplitter = MakeGuid("{3AE86B20-7BE8-11D1-ABE6-00A0C905F375}");
inline constexpr CLSID Mpeg420Decoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
inline constexpr CLSID Mpeg422Decoder = MakeGuid("{04FE9017-F873-410E-871E-AB91661A4EF7}");
inline constexpr CLSID AsyncReader = MakeGuid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID VobDemux = MakeGuid("{C0F8205E-F70E-4760-B2DC-9BF5BEBC2654}");
inline constexpr CLSID AviSpliter = MakeGuid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID DvDecoder = MakeGuid("{B1B77C00-C3E4-11CF-AF79-00AA00B67A42}");
inline constexpr CLSID AviDecompressor = MakeGuid("{CF49D4E0-1115-11CE-B03A-0020AF0BA770}");
inline constexpr CLSID CanopusDv = MakeGuid("{194BF9E2-3566-43C0-AA21-EEC7278EA7D8}");
inline constexpr CLSID MxfDemuxer = MakeGuid("{5E20C1E1-950D-4FE0-8AA9-E2251FB813A7}");
inline constexpr CLSID RealVideoDecoder = MakeGuid("{238D0F23-5DC9-45A6-9BE2-666160C324DD}");
inline constexpr CLSID RealAudioDecoder = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
inline constexpr CLSID RealMediaSource = MakeGuid("{765035B3-5944-4A94-806B-20EE3415F26F}");
inline constexpr CLSID AsfReader = MakeGuid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
// Has no codec of its own: AddDmoFilter tells it which DMO to host.
inline constexpr CLSID DmoWrapper = MakeGuid("{94297043-BD82-4DFD-B0DE-8177739C6D20}");
inline constexpr CLSID MP4sDmo = MakeGuid("{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}");
inline constexpr CLSID MP43Dmo = MakeGuid("{CBA9E78B-49A3-49EA-93D4-6BCBA8C4DE07}");
inline constexpr CLSID MP4Dmo = MakeGuid("{F371728A-6052-4D47-827C-D039335DFE0A}");
inline constexpr CLSID AsfVideoDmo = MakeGuid("{82D353DF-90BD-4382-8BC2-3F6192B76E34}");
inline constexpr CLSID AsfAudioDmo = MakeGuid("{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}");
inline constexpr CLSID FlvSplitter = MakeGuid("{171252A0-8820-4AFE-9DF8-5C92B2D66B04}");
inline constexpr CLSID FlvVideoDecoder = MakeGuid("{6F513D27-97C3-453C-87FE-B24AE50B1601}");
inline constexpr CLSID GenericSource = MakeGuid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}");
inline constexpr CLSID Mpeg1StreamSplitter = MakeGuid("{336475D0-942A-11CE-A870-00AA002FEAB5}");
inline constexpr CLSID WaveParser = MakeGuid("{D51BD5A1-7548-11CF-A520-0080C77EF58A}");
inline constexpr CLSID MainConceptParser = MakeGuid("{DEE56715-7081-4D57-91A7-984AE2712268}");
inline constexpr CLSID Ac3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");
inline constexpr CLSID ElecardAudio = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
inline constexpr CLSID CoreAac = MakeGuid("{6AC7C19E-8CA0-4E3D-9A9F-2881DE29E0AC}");
// The same class as RealAudioDecoder above. The audio branch and the RealMedia builder create it
// under different filter names.
inline constexpr CLSID RmAudio = MakeGuid("{941A4793-A705-4312-8DFC-C11CA05F397E}");
inline constexpr CLSID FfdsAudio = MakeGuid("{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}");
inline constexpr CLSID SystemAudioRenderer = MakeGuid("{E30629D1-27E5-11CE-875D-00608CB78066}");
}  // namespace cls

// Packs the characters with the first in the lowest byte: "COOK" becomes 0x4B4F4F43. The cast to
// uint8_t comes first so that a character above 0x7F is not sign-extended into the higher bytes.
// Upper and lower case give different GUIDs.
inline constexpr GUID Fourcc(const char (&c)[5]) {
  return FourccGuid(static_cast<uint32_t>(static_cast<uint8_t>(c[0])) |
                    static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8 |
                    static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24);
}

// One instance holds one graph. Set the options, add the renderer and source that the chosen
// builder expects, call one Build method, then read the counters, flags and filter slots. A Build
// that returns false leaves what it has already added in the graph, so a test can look at it; the
// destructor cleans up.
class BuilderReplica {
 public:
  // The renderers: the video renderer the opening adds ("VideoRenderer"), and
  // the card audio renderer a builder creates (or a stand-in of it).
  using Make = std::function<ComPtr<IBaseFilter>()>;

  int outputMode = 0;          // 4096: the system audio renderer
  int demultiplexerNumber = 0;  // 0: Elecard, 1: MPEG-Splitter
  bool subpictureEnable = true;
  // Counts from 0 into audioPins. An index past the last pin makes the builders that use it fail,
  // whereas subpictureIndex falls back to the first pin.
  int audioIndex = 0;
  int subpictureIndex = 0;
  Make makeCardAudioRenderer;
  // Called only for the card renderer, once it is in the graph and before the builders connect it.
  std::function<void(IBaseFilter*)> configureCardAudioRenderer;  // after adding it

  BuilderReplica() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.outVoid()),
              S_OK);
  }
  // Streaming stops first, then the pins and filters are let go, and the graph goes last. The
  // graph pointer is tested because its creation in the constructor may have failed.
  ~BuilderReplica() {
    if (graph) {
      ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
      if (control) control->Stop();
    }
    audioPins.clear();
    subpicturePins.clear();
    for (ComPtr<IBaseFilter>* slot : {&source, &splitter, &videoDecoder, &vobSource, &vobDemux, &audioDecoder,
                                      &videoRenderer, &audioRenderer, &companionSource, &companionParser})
      slot->Reset();
    graph.Reset();
  }
  // A copy would share the graph, and destroying either one would stop playback for both.
  BuilderReplica(const BuilderReplica&) = delete;
  BuilderReplica& operator=(const BuilderReplica&) = delete;

  // ---- what the file opening does before a builder runs
  HRESULT AddVideoRenderer(ComPtr<IBaseFilter> renderer) {
    videoRenderer = std::move(renderer);
    return graph->AddFilter(videoRenderer.get(), L"VideoRenderer");
  }
  // Needed before the MPEG, AVI, MXF and FLV builders, which start from the source slot. The
  // RealMedia, ASF and generic builders put their own filter there, and the audio file builder
  // uses companionSource.
  HRESULT AddFileSource(const std::string& path) {
    HRESULT hr = AddFilterByClsid(cls::AsyncReader, L"AsyncReader", source);
    if (FAILED(hr)) return hr;
    return Load(source.get(), path);
  }

  // ---- the helpers
  HRESULT AddFilterByClsid(REFCLSID clsid, const wchar_t* name, ComPtr<IBaseFilter>& slot) {
    slot.Reset();
    ComPtr<IBaseFilter> f;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(f.get(), name);
    if (FAILED(hr)) return hr;
    slot = std::move(f);
    return S_OK;
  }
  // Same slot rules as AddFilterByClsid. Init has to come before AddFilter and before any connect,
  // because the wrapper gets its pins from the DMO it is given.
  HRESULT AddDmoFilter(REFCLSID dmo, REFGUID category, const wchar_t* name, ComPtr<IBaseFilter>& slot) {
    slot.Reset();
    ComPtr<IBaseFilter> f;
    HRESULT hr = CoCreateInstance(cls::DmoWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.outVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IDMOWrapperFilter> init = f.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
    if (!init) return E_NOINTERFACE;
    hr = init->Init(dmo, category);
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(f.get(), name);
    if (FAILED(hr)) return hr;
    slot = std::move(f);
    return S_OK;
  }
  static HRESULT Load(IBaseFilter* f, const std::string& path) {
    ComPtr<IFileSourceFilter> load;
    HRESULT hr = f->QueryInterface(IID_IFileSourceFilter, load.outVoid());
    if (FAILED(hr)) return hr;
    std::wstring wide = qmwin::FromUtf8(path);
    return load->Load(wide.c_str(), nullptr);
  }
  static bool Connected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin->ConnectedTo(peer.out()) == S_OK;
  }
  // Copies each type and frees the enumerator's one, format block included. The optional flag
  // separates a pin that cannot enumerate from one that offers an empty list; both return an empty
  // vector.
  static std::vector<CMediaType> Types(IPin* pin, bool* ok = nullptr) {
    std::vector<CMediaType> types;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.out()))) {
      if (ok) *ok = false;
      return types;
    }
    if (ok) *ok = true;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &mt, &fetched) == S_OK && mt) {
      types.emplace_back(*mt);
      DeleteMediaType(mt);
      mt = nullptr;
    }
    return types;
  }
  // Free pins of a direction, optionally offering a major type (and not the
  // DVD sub-picture subtype when asked).
  static std::vector<ComPtr<IPin>> FreePins(IBaseFilter* f, PIN_DIRECTION dir, const GUID* major = nullptr,
                                            bool notSubpicture = false, std::vector<CMediaType>* matched = nullptr) {
    std::vector<ComPtr<IPin>> pins;
    if (!f) return pins;
    // The index counts connected pins too, so a connected pin is skipped and the search goes on;
    // only a missing pin ends it. The result keeps the filter's own pin order.
    for (int i = 0;; ++i) {
      ComPtr<IPin> pin = SplitterBench::FindPin(f, dir, i);
      if (!pin) break;
      if (Connected(pin.get())) continue;
      if (major) {
        bool found = false;
        // The first fitting type settles the pin, so matched receives one entry per returned pin,
        // in the same order.
        for (const CMediaType& mt : Types(pin.get())) {
          if (mt.majortype != *major) continue;
          // This passes over the type and not the pin: a pin that offers a sub-picture type and
          // another video type still counts.
          if (notSubpicture && mt.subtype == MEDIASUBTYPE_DVD_SUBPICTURE) continue;
          if (matched) matched->push_back(mt);
          found = true;
          break;
        }
        if (!found) continue;
      }
      pins.push_back(pin);
    }
    return pins;
  }
  // Connect is the intelligent kind and may place further filters between the two pins. The null
  // check matters to callers that do not test whether a decoder was created: its empty slot turns
  // into a failure here.
  HRESULT ConnectPinToFilter(IPin* out, IBaseFilter* f) {
    if (!out || !f) return E_POINTER;
    std::vector<ComPtr<IPin>> in = FreePins(f, PINDIR_INPUT);
    if (in.empty()) return E_FAIL;
    return graph->Connect(out, in[0].get());
  }
  // Takes the first free output whatever it carries. On a filter with several outputs the result
  // therefore depends on which pins earlier steps have already connected.
  HRESULT ConnectFilters(IBaseFilter* up, IBaseFilter* down) {
    std::vector<ComPtr<IPin>> out = FreePins(up, PINDIR_OUTPUT);
    if (out.empty()) return E_FAIL;
    return ConnectPinToFilter(out[0].get(), down);
  }
  HRESULT ConnectFiltersByType(IBaseFilter* up, IBaseFilter* down, const GUID& major) {
    std::vector<ComPtr<IPin>> out = FreePins(up, PINDIR_OUTPUT, &major);
    if (out.empty()) return E_FAIL;
    return ConnectPinToFilter(out[0].get(), down);
  }
  // The identifier is allocated by the pin and freed here with CoTaskMemFree. A pin without one
  // yields an empty text and sorts first.
  static std::wstring PinId(IPin* pin) {
    LPWSTR id = nullptr;
    std::wstring text;
    if (SUCCEEDED(pin->QueryId(&id)) && id) {
      text = id;
      CoTaskMemFree(id);
    }
    return text;
  }
  // The order is by character and not by number: "A10" comes before "A2". Equal identifiers keep
  // the filter's order. audioIndex and subpictureIndex count in the sorted list.
  static void SortPinsById(std::vector<ComPtr<IPin>>& pins) {
    std::stable_sort(pins.begin(), pins.end(),
                     [](const ComPtr<IPin>& a, const ComPtr<IPin>& b) { return PinId(a.get()) < PinId(b.get()); });
  }
  // An empty slot counts as success. The slot is emptied even when the removal fails, so the
  // caller cannot try again through it.
  HRESULT RemoveFilterFromGraph(ComPtr<IBaseFilter>& slot) {
    HRESULT hr = slot ? graph->RemoveFilter(slot.get()) : S_OK;
    slot.Reset();
    return hr;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  // The chroma format in the sequence extension of the video the pins offer.
  static int ChromaFormat(IBaseFilter* demux) {
    std::vector<CMediaType> types;
    const GUID video = MEDIATYPE_Video;
    FreePins(demux, PINDIR_OUTPUT, &video, true, &types);
    for (const CMediaType& mt : types) {
      // The size check makes the cast below valid and keeps the subtraction for the header length
      // from wrapping.
      if (mt.formattype != FORMAT_MPEG2Video || mt.cbFormat < sizeof(MPEG2VIDEOINFO)) continue;
      const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
      const uint8_t* seq = MPEG2_SEQUENCE_INFO(info);
      // The length the header claims is cut to the bytes the format block really holds behind the
      // field's offset, so a wrong cbSequenceHeader cannot lead the scan past the end.
      uint32_t n = std::min<uint32_t>(info->cbSequenceHeader, mt.cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
      // Looks for the extension start code 00 00 01 B5 with identifier 1 in the next high nibble.
      // The chroma bits are bits 2 and 1 of the byte after that: 0x8A shifted right by one is
      // 0x45, and its low two bits give 1, which is 4:2:0. Writing the limit as i + 5 < n avoids a
      // wrap for headers shorter than six bytes.
      for (uint32_t i = 0; i + 5 < n; ++i)
        if (seq[i] == 0 && seq[i + 1] == 0 && seq[i + 2] == 1 && seq[i + 3] == 0xB5 && (seq[i + 4] >> 4) == 1)
          return (seq[i + 5] >> 1) & 3;
    }
    return 0;
  }

  // The neutral picture and the options, then the call that must succeed.
  HRESULT ConfigureDecoder(IBaseFilter* decoder) {
    ComPtr<IMpegDecoderConfig> config;
    HRESULT hr = decoder->QueryInterface(IID_IMpegDecoderConfig, config.outVoid());
    if (FAILED(hr)) return hr;
    config->SetBrightness(0.0f);
    config->SetContrast(1.0f);
    config->SetHue(0.0f);
    config->SetSaturation(1.0f);
    config->SetOption13(1);
    config->SetOption15(1);
    config->SetOption17(1);
    decoderConfigured = true;
    return config->SetOutputEnable(1);
  }

  // ---- audio renderer (system in output mode 4096, else the card's)
  HRESULT CreateAudioRenderer() {
    if (outputMode == 4096) return AddFilterByClsid(cls::SystemAudioRenderer, L"Audio Renderer", audioRenderer);
    if (!makeCardAudioRenderer) return E_FAIL;
    audioRenderer = makeCardAudioRenderer();
    if (!audioRenderer) return E_FAIL;
    HRESULT hr = graph->AddFilter(audioRenderer.get(), L"AudioRenderer");
    if (FAILED(hr)) return hr;
    if (configureCardAudioRenderer) configureCardAudioRenderer(audioRenderer.get());
    return S_OK;
  }

  // ---- the audio branch
  bool AudioBranch(const std::string& path, IBaseFilter* demux, bool createRenderer = true) {
    if (!demux || companionSource || companionParser) return false;
    const GUID audio = MEDIATYPE_Audio;
    audioPins = FreePins(demux, PINDIR_OUTPUT, &audio);
    if (audioPins.size() > 1) SortPinsById(audioPins);
    // 0x10 marks audio from the demultiplexer itself, 0x20 further down marks audio from a
    // companion file.
    if (!audioPins.empty()) graphFlags |= 0x10;
    // A demultiplexer without audio may have its sound in a file beside it: "clip.mpv" leads to
    // "clip.mpa", and "clip.m2v" to "clip.wav". The extension is compared in lower case but the
    // stem stays as given, so "CLIP.M2V" looks for "CLIP.wav". The length check protects the
    // substr below, whose start would wrap on a shorter path.
    if (audioPins.empty() && path.size() >= 3) {
      std::string ext = path.substr(path.size() - 3);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      const CLSID* parser = nullptr;
      const wchar_t* parserName = nullptr;
      std::string companion;
      if (ext == "mpv") {
        companion = path.substr(0, path.size() - 3) + "mpa";
        parser = &cls::MainConceptParser;
        parserName = L"MainConcept Stream Parser";
      } else if (ext == "m2v" || ext == "mp2") {
        companion = path.substr(0, path.size() - 3) + "wav";
        parser = &cls::WaveParser;
        parserName = L"Wave Parser";
      }
      // A missing companion is no error and ends in the success for zero audio pins. Once the file
      // exists, each failing step fails the build.
      if (parser && Exists(companion)) {
        if (FAILED(AddFilterByClsid(cls::AsyncReader, L"AsyncReader", companionSource))) return false;
        if (FAILED(Load(companionSource.get(), companion))) return false;
        if (FAILED(AddFilterByClsid(*parser, parserName, companionParser))) return false;
        if (FAILED(ConnectFilters(companionSource.get(), companionParser.get()))) return false;
        audioPins = FreePins(companionParser.get(), PINDIR_OUTPUT, &audio);
        if (!audioPins.empty()) graphFlags |= 0x20;
      }
    }
    audioCount = static_cast<int>(audioPins.size());
    if (audioCount == 0) return true;
    // The renderer is made before the index is checked, so an index out of range still leaves a
    // renderer in the graph.
    if (createRenderer && FAILED(CreateAudioRenderer())) return false;
    if (audioIndex >= audioCount) return false;
    IPin* pin = audioPins[static_cast<size_t>(audioIndex)].get();
    bool ok = false;
    std::vector<GUID> subtypes;
    // Keeps the pin's own order, which decides below, and stops collecting at 16 audio subtypes.
    for (const CMediaType& mt : Types(pin, &ok))
      if (mt.majortype == MEDIATYPE_Audio && subtypes.size() < 16) subtypes.push_back(mt.subtype);
    if (!ok) return false;
    static const GUID ac3[] = {MEDIASUBTYPE_DOLBY_AC3, MakeGuid("{8A0566AC-42B3-4AD9-ACA3-93B906DDF98A}"),
                               MakeGuid("{8D2FD10B-5841-4A6B-8905-588FEC1ADED9}")};
    // Pairs a subtype with the number that audioKind reports for it. All of these go to the same
    // decoder; only the number differs.
    struct Coded {
      GUID subtype;
      int code;
    };
    static const Coded mpeg[] = {{MakeGuid("{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}"), 101},
                                 {MEDIASUBTYPE_MPEG2_AUDIO, 121},
                                 {MEDIASUBTYPE_MP3, 113},
                                 {MEDIASUBTYPE_MPEG1Audio, 111},
                                 {MEDIASUBTYPE_MPEG1AudioPayload, 112}};
    static const GUID aac[] = {MEDIASUBTYPE_RAW_AAC1, Fourcc("ADTS")};
    static const GUID real[] = {Fourcc("14_4"), Fourcc("28_8"), Fourcc("ATRC"), Fourcc("COOK"),
                                Fourcc("DNET"), Fourcc("SIPR"), Fourcc("RAAC"), Fourcc("RACP")};
    auto in = [](const GUID& g, const auto& list) { return std::find(std::begin(list), std::end(list), g) != std::end(list); };
    // Puts a decoder between the chosen pin and the renderer. With checked false a failed creation
    // is not tested here, but it leaves the slot null, and ConnectPinToFilter then fails, so the
    // outcome is false either way.
    auto through = [&](REFCLSID decoder, const wchar_t* name, bool checked) {
      HRESULT hr = AddFilterByClsid(decoder, name, audioDecoder);
      if (FAILED(hr) && checked) return false;
      if (FAILED(ConnectPinToFilter(pin, audioDecoder.get()))) return false;
      return SUCCEEDED(ConnectFilters(audioDecoder.get(), audioRenderer.get()));
    };
    // The first subtype that one of the tables knows decides, and there is no second try if its
    // connection fails. The pin's order wins over the order of the tests: PCM listed before AC-3
    // gives kind 1 and no AC-3 decoder.
    for (const GUID& s : subtypes) {
      if (in(s, ac3)) {
        audioKind = 100;
        return through(cls::Ac3Filter, L"AC3 Filter", false);
      }
      for (const Coded& c : mpeg)
        if (s == c.subtype) {
          audioKind = c.code;
          return through(cls::ElecardAudio, L"Elecard Audio Decoder", false);
        }
      if (s == MEDIASUBTYPE_PCM) {
        audioKind = 1;
        return SUCCEEDED(ConnectPinToFilter(pin, audioRenderer.get()));
      }
      // These two groups, like the fallback below, leave audioKind unchanged, so after them it
      // still reads 0 in a fresh instance.
      if (in(s, aac)) return through(cls::CoreAac, L"CoreAACAudio Decoder", true);
      if (in(s, real)) return through(cls::RmAudio, L"RMAudio Decoder", true);
    }
    // Reached when no listed subtype is known, and also when the pin enumerates no audio types at
    // all.
    return through(cls::FfdsAudio, L"FFDSAudio Decoder", true);
  }

  // ---- MPEG (kinds 1, 2 and 3)
  bool BuildMpegGraph(const std::string& path, int kind) {
    if (!source || !videoRenderer) return false;
    HRESULT hr;
    if (kind == 1)
      hr = AddFilterByClsid(cls::NorvaneMpegDemux, L"Norvane MPEG Demultiplexer", splitter);
    else if (kind == 2 || kind == 3)
      hr = demultiplexerNumber == 0 ? AddFilterByClsid(cls::ElecardMpegDemux, L"Elecard MPEG Demultiplexer", splitter)
                                    : AddFilterByClsid(cls::MpegSplitter, L"MPEG-Splitter", splitter);
    else
      return false;
    if (FAILED(hr) || FAILED(ConnectFilters(source.get(), splitter.get()))) return false;
    // A result of 0, where no sequence extension was found, also goes to the 4:2:0 decoder. Only
    // that decoder gets the settings, and a failure to configure it ends the build.
    if (ChromaFormat(splitter.get()) < 2) {
      if (FAILED(AddFilterByClsid(cls::Mpeg420Decoder, L"Norvane MPEG Video Decoder", videoDecoder))) return false;
      if (FAILED(ConfigureDecoder(videoDecoder.get()))) return false;
    } else if (FAILED(AddFilterByClsid(cls::Mpeg422Decoder, L"Norvane MPEG Video Decoder", videoDecoder))) {
      return false;
    }
    const GUID audio = MEDIATYPE_Audio, video = MEDIATYPE_Video;
    // A demultiplexer that shows no audio pin is exchanged, for kind 1 by a new instance of the
    // same class. This happens before the video is connected, so only the link to the source has
    // to be made again. The chroma format was read from the first demultiplexer and is not read
    // anew.
    if (FreePins(splitter.get(), PINDIR_OUTPUT, &audio).empty()) {
      if (FAILED(RemoveFilterFromGraph(splitter))) return false;
      replacedDemultiplexer = true;
      if (FAILED(AddFilterByClsid(cls::NorvaneMpegDemux, L"MPEG-Splitter", splitter))) return false;
      if (FAILED(ConnectFilters(source.get(), splitter.get()))) return false;
    }
    if (kind == 3) {
      // Sub-picture pins also carry the video major type, so they are excluded here to keep one
      // from being taken for the picture.
      std::vector<ComPtr<IPin>> v = FreePins(splitter.get(), PINDIR_OUTPUT, &video, true);
      if (v.empty() || FAILED(ConnectPinToFilter(v[0].get(), videoDecoder.get()))) return false;
      // Has to follow the video connection: the picture's pin is then no longer free, and the
      // search without the exclusion returns the video-type pins that remain.
      subpicturePins = FreePins(splitter.get(), PINDIR_OUTPUT, &video);
      if (subpicturePins.size() > 1) SortPinsById(subpicturePins);
      // The second reading of the file is tried only when sub-pictures are wanted and the first
      // demultiplexer has none. If that reading cannot be built, the whole build fails.
      if (subpicturePins.empty() && subpictureEnable) {
        if (!BuildVobGraph(path)) return false;
        subpicturePins = FreePins(vobDemux.get(), PINDIR_OUTPUT, &video);
        if (subpicturePins.size() > 1) SortPinsById(subpicturePins);
        // Finding no sub-pictures there either is not an error. The two extra filters are taken
        // out so that they do not stay in the graph unused, while vobPathTaken keeps the record of
        // the attempt.
        if (subpicturePins.empty()) {
          RemoveFilterFromGraph(vobDemux);
          RemoveFilterFromGraph(vobSource);
        }
      }
      subpictureCount = subpictureEnable ? static_cast<int>(subpicturePins.size()) : 0;
      if (subpictureEnable && subpictureCount > 0) {
        // An index past the end selects the first pin: index 5 with two pins gives pin 0. The
        // connection then uses the decoder's next free input, since the picture occupies one
        // already.
        size_t at = subpictureIndex < subpictureCount ? static_cast<size_t>(subpictureIndex) : 0;
        if (FAILED(ConnectPinToFilter(subpicturePins[at].get(), videoDecoder.get()))) return false;
      }
    } else if (FAILED(ConnectFiltersByType(splitter.get(), videoDecoder.get(), video))) {
      return false;
    }
    if (FAILED(ConnectFilters(videoDecoder.get(), videoRenderer.get()))) return false;
    return AudioBranch(path, splitter.get());
  }
  // Opens the same file once more through a reader of its own, leaving the source that feeds the
  // main demultiplexer untouched.
  bool BuildVobGraph(const std::string& path) {
    vobPathTaken = true;
    if (FAILED(AddFilterByClsid(cls::AsyncReader, L"AsyncReaderVob", vobSource))) return false;
    if (FAILED(Load(vobSource.get(), path))) return false;
    if (FAILED(AddFilterByClsid(cls::VobDemux, L"Norvane Vob Demux", vobDemux))) return false;
    return SUCCEEDED(ConnectFilters(vobSource.get(), vobDemux.get()));
  }

  // ---- AVI
  bool BuildAviGraph(const std::string& path, const CMediaType& videoType) {
    if (!source || !videoRenderer) return false;
    if (FAILED(AddFilterByClsid(cls::AviSpliter, L"Avi Spliter", splitter))) return false;
    if (FAILED(ConnectFilters(source.get(), splitter.get()))) return false;
    if (FAILED(AddFilterByClsid(cls::DvDecoder, L"DV Video Decoder", videoDecoder))) return false;
    const GUID video = MEDIATYPE_Video;
    std::vector<ComPtr<IPin>> out = FreePins(splitter.get(), PINDIR_OUTPUT, &video);
    std::vector<ComPtr<IPin>> in = FreePins(videoDecoder.get(), PINDIR_INPUT);
    if (out.empty() || in.empty()) return false;
    // A direct pin connection with a given type: the graph manager is not asked, so no helper
    // filter can be inserted, and a decoder that refuses exactly this type fails at once.
    if (FAILED(out[0]->Connect(in[0].get(), &videoType))) {
      // The refused decoder leaves the graph before the next one enters. Otherwise it would stay
      // there unconnected, and intelligent connect could pick it up.
      RemoveFilterFromGraph(videoDecoder);
      if (FAILED(AddFilterByClsid(cls::AviDecompressor, L"Avi Decompressor", videoDecoder))) return false;
      if (FAILED(ConnectFiltersByType(splitter.get(), videoDecoder.get(), video))) {
        RemoveFilterFromGraph(videoDecoder);
        if (FAILED(AddFilterByClsid(cls::CanopusDv, L"CanopusDv Video Decoder", videoDecoder))) return false;
        if (FAILED(ConnectFiltersByType(splitter.get(), videoDecoder.get(), video))) return false;
      }
    }
    if (FAILED(ConnectFilters(videoDecoder.get(), videoRenderer.get()))) return false;
    return AudioBranch(path, splitter.get());
  }

  // ---- MXF
  bool BuildMxfGraph(const std::string& path, const CMediaType& videoType) {
    if (FAILED(AddFilterByClsid(cls::MxfDemuxer, L"MXF Demuxer", splitter))) return false;
    if (FAILED(ConnectFilters(source.get(), splitter.get()))) return false;
    if (FAILED(AddFilterByClsid(cls::Mpeg420Decoder, L"Mpeg Video Decoder", videoDecoder))) return false;
    ComPtr<IMpegDecoderConfig> config = videoDecoder.As<IMpegDecoderConfig>(IID_IMpegDecoderConfig);
    // The interface itself is required, although a failure of the settings sent through it is
    // tolerated.
    if (!config) return false;
    ConfigureDecoder(videoDecoder.get());  // its result is ignored here
    const GUID video = MEDIATYPE_Video;
    std::vector<ComPtr<IPin>> out = FreePins(splitter.get(), PINDIR_OUTPUT, &video);
    std::vector<ComPtr<IPin>> in = FreePins(videoDecoder.get(), PINDIR_INPUT);
    if (out.empty() || in.empty() || FAILED(out[0]->Connect(in[0].get(), &videoType))) return false;
    if (FAILED(ConnectFilters(videoDecoder.get(), videoRenderer.get()))) return false;
    return AudioBranch(path, splitter.get());
  }

  // ---- RealMedia (the opening put "RealMedia Source" in place of the file source)
  bool BuildRealMediaGraph(const std::string& path) {
    if (FAILED(AddFilterByClsid(cls::RealMediaSource, L"RealMedia Source", source))) return false;
    if (FAILED(Load(source.get(), path))) return false;
    if (!videoRenderer) return false;
    if (FAILED(AddFilterByClsid(cls::RealVideoDecoder, L"RealVideo Decoder", videoDecoder))) return false;
    const GUID video = MEDIATYPE_Video, audio = MEDIATYPE_Audio;
    if (FAILED(ConnectFiltersByType(source.get(), videoDecoder.get(), video))) return false;
    if (FAILED(ConnectFilters(videoDecoder.get(), videoRenderer.get()))) return false;
    audioPins = FreePins(source.get(), PINDIR_OUTPUT, &audio);
    audioCount = static_cast<int>(audioPins.size());
    // Here a file without audio fails the build, whereas AudioBranch accepts it.
    if (audioCount == 0) return false;
    // The renderer is created even if the index turns out to be too high, because it stands first
    // in the condition.
    bool ok = SUCCEEDED(CreateAudioRenderer()) && audioIndex < audioCount;
    if (ok) {
      audioKind = 131;
      ok = SUCCEEDED(AddFilterByClsid(cls::RealAudioDecoder, L"RealAudio Decoder", audioDecoder)) &&
           SUCCEEDED(ConnectPinToFilter(audioPins[static_cast<size_t>(audioIndex)].get(), audioDecoder.get())) &&
           SUCCEEDED(ConnectFilters(audioDecoder.get(), audioRenderer.get()));
      // Set only after the whole audio chain is connected, while AudioBranch sets the same bit as
      // soon as it sees audio pins. audioKind is 131 even when the chain fails.
      if (ok) graphFlags |= 0x10;
    }
    // The pins are dropped on success and on failure alike; audioCount keeps the number found.
    audioPins.clear();
    return ok;
  }

  // ---- ASF and WMV (always the card audio renderer)
  bool BuildAsfGraph(const std::string& path) {
    if (path.empty()) return false;
    // The mode is set to 0 for this one call so that CreateAudioRenderer takes the card's branch
    // even when 4096 was chosen. It is restored before the result is looked at, so an early return
    // cannot leave it changed.
    int mode = outputMode;
    outputMode = 0;
    HRESULT hr = CreateAudioRenderer();
    outputMode = mode;
    if (FAILED(hr)) return false;
    if (FAILED(AddFilterByClsid(cls::AsfReader, L"ASF Reader", source))) return false;
    if (FAILED(Load(source.get(), path))) return false;
    const GUID video = MEDIATYPE_Video;
    std::vector<CMediaType> types;
    std::vector<ComPtr<IPin>> pins = FreePins(source.get(), PINDIR_OUTPUT, &video, false, &types);
    // FreePins noted the first video type of each matching pin; the last one noted chooses the
    // DMO. Without any, GUID_NULL matches no group and the general video DMO stays selected,
    // though the build then fails for lack of a pin.
    GUID subtype = types.empty() ? GUID_NULL : types.back().subtype;
    const CLSID* dmo = &cls::AsfVideoDmo;
    const wchar_t* name = L"ASF Video DMO";
    if (InMp4s(subtype)) dmo = &cls::MP4sDmo, name = L"MP4s DMO";
    else if (InMp43(subtype)) dmo = &cls::MP43Dmo, name = L"MP43 DMO";
    else if (InMp4(subtype)) dmo = &cls::MP4Dmo, name = L"MP4 DMO";
    if (FAILED(AddDmoFilter(*dmo, DMOCATEGORY_VIDEO_DECODER, name, videoDecoder))) return false;
    // The order of the chain matters. ConnectFilters takes the source's first free output of
    // whatever type, so the video pin must be connected before the audio DMO is, or that DMO could
    // be handed the video pin. The first failure skips the remaining steps.
    bool ok = !pins.empty() && SUCCEEDED(ConnectPinToFilter(pins[0].get(), videoDecoder.get())) &&
              SUCCEEDED(ConnectFilters(videoDecoder.get(), videoRenderer.get())) &&
              SUCCEEDED(AddDmoFilter(cls::AsfAudioDmo, DMOCATEGORY_AUDIO_DECODER, L"ASF Audio DMO", audioDecoder)) &&
              SUCCEEDED(ConnectFilters(source.get(), audioDecoder.get())) &&
              SUCCEEDED(ConnectFilters(audioDecoder.get(), audioRenderer.get()));
    return ok;
  }

  // ---- FLV
  bool BuildFlvGraph(const std::string& path) {
    if (FAILED(AddFilterByClsid(cls::FlvSplitter, L"FLV Splitter", splitter))) return false;
    if (FAILED(ConnectFilters(source.get(), splitter.get()))) return false;
    if (FAILED(AddFilterByClsid(cls::FlvVideoDecoder, L"Mpeg Video Decoder", videoDecoder))) return false;
    // Whether the video really joined shows only indirectly, in the connection to the renderer
    // that follows. This step takes the splitter's first free output, and AudioBranch later
    // searches among the pins left over.
    ConnectFilters(splitter.get(), videoDecoder.get());  // not checked
    if (FAILED(ConnectFilters(videoDecoder.get(), videoRenderer.get()))) return false;
    return AudioBranch(path, splitter.get());
  }

  // ---- generic (the opening removed the file source)
  bool BuildGenericGraph(const std::string& path) {
    if (path.empty()) return false;
    if (FAILED(AddFilterByClsid(cls::GenericSource, L"AsyncReader", source))) return false;
    if (FAILED(Load(source.get(), path))) return false;
    const GUID video = MEDIATYPE_Video;
    std::vector<CMediaType> types;
    std::vector<ComPtr<IPin>> pins = FreePins(source.get(), PINDIR_OUTPUT, &video, false, &types);
    GUID subtype = types.empty() ? GUID_NULL : types.back().subtype;
    static const GUID mpegGroup[] = {MEDIASUBTYPE_MPEG1VideoCD, MEDIASUBTYPE_MPEG1System, MEDIASUBTYPE_MPEG1Video,
                                     MEDIASUBTYPE_MPEG2_PROGRAM, MEDIASUBTYPE_MPEG2_VIDEO};
    static const GUID realGroup[] = {Fourcc("RV41"), Fourcc("RV20"), Fourcc("RV30"), Fourcc("RV40"),
                                     MakeGuid("{57428EC6-C2B2-44A2-AA9C-28F0B6A5C48E}")};
    // This group gets the configured MPEG decoder and connects from the source's first free output
    // of any type, while the other groups use the video pin found above.
    if (std::find(std::begin(mpegGroup), std::end(mpegGroup), subtype) != std::end(mpegGroup)) {
      if (FAILED(AddFilterByClsid(cls::Mpeg420Decoder, L"Mpg Decoder", videoDecoder))) return false;
      if (FAILED(ConfigureDecoder(videoDecoder.get()))) return false;
      if (FAILED(ConnectFilters(source.get(), videoDecoder.get()))) return false;
    } else {
      // One result for all branches, checked once below. An unknown or missing subtype ends in the
      // last branch, which uses the FLV video decoder class under the name "H264 Decoder".
      HRESULT hr;
      if (std::find(std::begin(realGroup), std::end(realGroup), subtype) != std::end(realGroup))
        hr = AddFilterByClsid(cls::RealVideoDecoder, L"RM Decoder", videoDecoder);
      else if (InMp4s(subtype))
        hr = AddDmoFilter(cls::MP4sDmo, DMOCATEGORY_VIDEO_DECODER, L"MP4s DMO", videoDecoder);
      else if (InMp43(subtype))
        hr = AddDmoFilter(cls::MP43Dmo, DMOCATEGORY_VIDEO_DECODER, L"MP43 DMO", videoDecoder);
      else if (InMp4(subtype))
        hr = AddDmoFilter(cls::MP4Dmo, DMOCATEGORY_VIDEO_DECODER, L"MP4 DMO", videoDecoder);
      else
        hr = AddFilterByClsid(cls::FlvVideoDecoder, L"H264 Decoder", videoDecoder);
      if (FAILED(hr) || pins.empty() || FAILED(ConnectPinToFilter(pins[0].get(), videoDecoder.get()))) return false;
    }
    if (FAILED(ConnectFilters(videoDecoder.get(), videoRenderer.get()))) return false;
    return AudioBranch(path, source.get());
  }

  // ---- audio files (the opening removed the file source and the video renderer)
  bool BuildAudioFileGraph(const std::string& path) {
    if (companionSource || companionParser) return false;
    std::string ext = path.size() >= 3 ? path.substr(path.size() - 3) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const GUID audio = MEDIATYPE_Audio;
    if (ext == "wma") {
      // Nothing is parsed for this type, so the count is set by hand; 0 would end the build before
      // the renderer is created.
      audioCount = 1;
    } else {
      if (FAILED(AddFilterByClsid(cls::AsyncReader, L"AsyncReader", companionSource))) return false;
      if (FAILED(Load(companionSource.get(), path))) return false;
      // Each extension other than "wav" goes to the MPEG-1 splitter. The pins it gives are used in
      // the filter's own order, without the sorting done in AudioBranch.
      HRESULT hr = ext == "wav" ? AddFilterByClsid(cls::WaveParser, L"Wave Parser", companionParser)
                                : AddFilterByClsid(cls::Mpeg1StreamSplitter, L"MPEG-1 Stream Splitter", companionParser);
      if (FAILED(hr) || FAILED(ConnectFilters(companionSource.get(), companionParser.get()))) return false;
      audioPins = FreePins(companionParser.get(), PINDIR_OUTPUT, &audio);
      audioCount = static_cast<int>(audioPins.size());
    }
    if (audioCount == 0) return true;
    if (FAILED(CreateAudioRenderer())) return false;
    if (ext == "wma") {
      audioKind = 141;
      std::wstring wide = qmwin::FromUtf8(path);
      // The renderer just added is already there for RenderFile to use. The filters it brings in
      // are held by the graph alone and found with Members; source and audioDecoder stay empty.
      return SUCCEEDED(graph->RenderFile(wide.c_str(), nullptr));
    }
    if (audioIndex >= audioCount) return false;
    IPin* pin = audioPins[static_cast<size_t>(audioIndex)].get();
    GUID subtype = GUID_NULL;
    // Only the first audio type counts here, whereas AudioBranch goes through up to 16. A later
    // type on the same pin is not considered.
    for (const CMediaType& mt : Types(pin))
      if (mt.majortype == MEDIATYPE_Audio) {
        subtype = mt.subtype;
        break;
      }
    auto through = [&](REFCLSID decoder, const wchar_t* name) {
      // A failed creation leaves the slot null, and the connection on the next line then returns a
      // failure.
      AddFilterByClsid(decoder, name, audioDecoder);  // not checked
      return SUCCEEDED(ConnectPinToFilter(pin, audioDecoder.get())) &&
             SUCCEEDED(ConnectFilters(audioDecoder.get(), audioRenderer.get()));
    };
    struct Coded {
      GUID subtype;
      int code;
    };
    static const Coded mpeg[] = {{MakeGuid("{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}"), 101},
                                 {MEDIASUBTYPE_MPEG2_AUDIO, 121},
                                 {MEDIASUBTYPE_MP3, 113},
                                 {MEDIASUBTYPE_MPEG1Audio, 111},
                                 {MEDIASUBTYPE_MPEG1AudioPayload, 112}};
    if (subtype == MEDIASUBTYPE_DOLBY_AC3) {
      audioKind = 100;
      return through(cls::Ac3Filter, L"AC3 Filter");
    }
    for (const Coded& c : mpeg)
      if (subtype == c.subtype) {
        audioKind = c.code;
        return through(cls::ElecardAudio, L"Elecard Audio Decoder");
      }
    // Unlike AudioBranch, the WAVE subtype is treated as PCM too.
    if (subtype == MEDIASUBTYPE_PCM || subtype == MEDIASUBTYPE_WAVE) {
      audioKind = 1;
      return SUCCEEDED(ConnectPinToFilter(pin, audioRenderer.get()));
    }
    // An unknown subtype still reports success with audioKind left as it was, so a caller that
    // needs sound has to look at audioKind or at the renderer's connection.
    return true;  // nothing is connected
  }

  // The comparison is exact, which is why both spellings are listed; a mixed one such as "Mp4s"
  // matches nothing.
  static bool InMp4s(const GUID& s) {
    for (const GUID& g : {Fourcc("mp4s"), Fourcc("MP4S"), Fourcc("m4s2"), Fourcc("M4S2"), Fourcc("MP4V"), Fourcc("mp4v")})
      if (s == g) return true;
    return false;
  }
  static bool InMp43(const GUID& s) { return s == Fourcc("mp43") || s == Fourcc("MP43"); }
  static bool InMp4(const GUID& s) {
    return s == Fourcc("MPG4") || s == Fourcc("mpg4") || s == Fourcc("mp42") || s == Fourcc("MP42");
  }

  // ---- reading the graph
  struct Member {
    CLSID clsid;
    std::wstring name;
  };
  // Lists the filters in the order the graph enumerates them, those added by intelligent connect
  // included. If the graph cannot enumerate, the list is empty.
  std::vector<Member> Members() {
    std::vector<Member> members;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.out()))) return members;
    ComPtr<IBaseFilter> f;
    ULONG fetched = 0;
    while (filters->Next(1, f.out(), &fetched) == S_OK) {
      Member m{};
      f->GetClassID(&m.clsid);
      FILTER_INFO info{};
      if (SUCCEEDED(f->QueryFilterInfo(&info))) {
        m.name = info.achName;
        // QueryFilterInfo hands out a counted reference to the graph; without this release the
        // graph would never be destroyed.
        if (info.pGraph) info.pGraph->Release();
      }
      members.push_back(m);
    }
    return members;
  }
  // The filter upstream of a filter's first connected input.
  static ComPtr<IBaseFilter> Upstream(IBaseFilter* f) {
    ComPtr<IBaseFilter> up;
    for (int i = 0;; ++i) {
      ComPtr<IPin> in = SplitterBench::FindPin(f, PINDIR_INPUT, i);
      if (!in) break;
      ComPtr<IPin> peer;
      // Unconnected inputs are passed over. The first connected one ends the search even if its
      // peer gives no information, and the result is then empty.
      if (in->ConnectedTo(peer.out()) != S_OK) continue;
      PIN_INFO info{};
      if (SUCCEEDED(peer->QueryPinInfo(&info))) up = ComPtr<IBaseFilter>(info.pFilter);  // takes the reference
      break;
    }
    return up;
  }
  // Gives GUID_NULL for a null filter, so the result of Upstream can be passed in unchecked.
  static CLSID ClassOf(IBaseFilter* f) {
    CLSID c = GUID_NULL;
    if (f) f->GetClassID(&c);
    return c;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> source, splitter, videoDecoder, vobSource, vobDemux, audioDecoder, videoRenderer, audioRenderer,
      companionSource, companionParser;
  std::vector<ComPtr<IPin>> audioPins, subpicturePins;
  // 0 until a builder recognises a format: 1 for PCM, 100 for AC-3, 101 to 121 for the MPEG table,
  // 131 for RealMedia files and 141 for WMA.
  int audioKind = 0;
  int audioCount = 0;
  // Stays 0 when sub-pictures are disabled, even if subpicturePins holds pins.
  int subpictureCount = 0;
  unsigned graphFlags = 0;
  bool replacedDemultiplexer = false;
  bool vobPathTaken = false;
  bool decoderConfigured = false;
};

}  // namespace qmdshow_test
