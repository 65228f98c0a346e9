// The transport-stream graph's builder object (see CreateTSGraph.h).
#include "sdk/media/CreateTSGraph.h"

#include <cstdio>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>

#include "filters/audio/CardAudioRendererConfig.h"
#include "filters/video/CardVideoRendererConfig.h"
#include "platform/com/Com.h"
#include "platform/win/Kernel.h"
#include "sdk/api/LogFile.h"

namespace {

// These filters are created through COM by class id, so CreateFilter fails on a machine where they
// are not registered.
constexpr CLSID kClsidTsSource = MakeGuid("{681D57EB-A815-40B4-8183-850B06DEC9CB}");
constexpr CLSID kClsidDemux = MakeGuid("{668EE184-FD2D-4C72-8E79-439A35B438DE}");
constexpr CLSID kClsidVideoDecoder = MakeGuid("{372A867A-36E5-423E-86DF-602268AD8926}");
constexpr CLSID kClsidElecardAudioDecoder = MakeGuid("{F6C4C97D-FBFF-433F-B099-B96A12D32391}");
constexpr CLSID kClsidAc3Filter = MakeGuid("{A753A1EC-973E-4718-AF8E-A3F554D45C44}");

template <class T>
void ReleaseAndClear(T*& p) {
  // Clearing the pointer lets teardown run twice without a second Release.
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Turns a success without an object into E_FAIL, so callers need to test only the result.
HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** ppFilter) {
  *ppFilter = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(ppFilter));
  if (SUCCEEDED(hr) && !*ppFilter) hr = E_FAIL;
  return hr;
}

// A pin whose query fails counts as having neither direction and is passed over.
bool HasDirection(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION d = PINDIR_INPUT;
  return SUCCEEDED(pin->QueryDirection(&d)) && d == direction;
}

bool IsConnected(IPin* pin) {
  IPin* peer = nullptr;
  if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
    // ConnectedTo hands out a reference to the peer, which would leak if it were only tested.
    peer->Release();
    return true;
  }
  return false;
}

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return std::string();
  // QueryPinInfo adds a reference to the owning filter; kept, it would hold the filter alive after
  // teardown.
  if (info.pFilter) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = 0;
  return qmwin::ToUtf8(info.achName);
}

// Calls visit(pin) for each pin of the filter in order until it returns
// true; the pins are released after the visit (a pin kept by the visitor
// stays valid while its filter lives). The enumeration's failure, else S_OK.
template <class Visit>
HRESULT ForEachPin(IBaseFilter* filter, Visit visit) {
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  // A success without an enumerator is reported as E_FAIL.
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
    // The answer is stored so that the pin is released before the loop can end.
    const bool done = visit(pin);
    pin->Release();
    pin = nullptr;
    if (done) break;
  }
  pins->Release();
  return S_OK;
}

// "PID %d @ Prog# %d" as the pins name it.
std::string PidPinText(uint32_t pid, uint32_t program) {
  char text[64];
  // PID 256 of program 1 gives "PID 256 @ Prog# 1". MapPids and FindPidPins compare the whole
  // text, so spacing and case matter.
  std::snprintf(text, sizeof text, "PID %d @ Prog# %d", static_cast<int>(pid), static_cast<int>(program));
  return text;
}

// A program's stream of a kind: PID 0 (and the null PID) names none.
bool HasStreamPid(uint32_t pid) { return pid != 0 && pid < 0x1FFF; }

}  // namespace

CCreateTSGraph::CCreateTSGraph()
    : m_dwRotRegister(0),
      m_pSource(nullptr),
      m_pDemux(nullptr),
      m_pGraph(nullptr),
      m_nCardIndex(-1),
      m_bBorrowedGraph(0),
      m_nPacketLength(kDefaultPacketLength),
      m_pSourceConfig(nullptr),
      m_Parameters{},
      m_pLog(nullptr) {}

// Delegates to the default constructor first, because AttachGraph reads m_pGraph and the borrowed
// flag.
CCreateTSGraph::CCreateTSGraph(TsGraphParameters parameters, IGraphBuilder* pGraph,
                               const std::vector<IBaseFilter*>& videoDecoders,
                               const std::vector<IBaseFilter*>& audioDecoders,
                               const std::vector<IBaseFilter*>& videoRenderers,
                               const std::vector<IBaseFilter*>& audioRenderers, int nPacketLength)
    : CCreateTSGraph() {
  SetParameters(parameters);
  AttachGraph(pGraph);
  SetVideoDecoders(videoDecoders);
  SetAudioDecoders(audioDecoders);
  SetVideoRenderers(videoRenderers);
  SetAudioRenderers(audioRenderers);
  SetPacketLength(nPacketLength);
}

// Also stops an attached graph and takes the builder's filters out of it.
CCreateTSGraph::~CCreateTSGraph() { ReleaseGraph(); }

void CCreateTSGraph::SetParameters(const TsGraphParameters& parameters) { m_Parameters = parameters; }

// Takes no reference: the caller must keep the graph alive until ReleaseGraph or another attach.
// Null goes back to a graph made by CreateGraph.
void CCreateTSGraph::AttachGraph(IGraphBuilder* pGraph) {
  if (!m_bBorrowedGraph) ReleaseAndClear(m_pGraph);
  m_pGraph = pGraph;
  m_bBorrowedGraph = pGraph ? 1 : 0;
}

void CCreateTSGraph::Log(const wchar_t* pszLine) {
  if (m_pLog) m_pLog->Write(pszLine);
}

int CCreateTSGraph::StreamCount() const {
  // Compared unsigned before the cast, so a huge count becomes kMaxStreams and not a negative
  // number. This keeps the loops over the streams inside the array.
  return m_Parameters.dwCount > static_cast<uint32_t>(TsGraphParameters::kMaxStreams)
             ? TsGraphParameters::kMaxStreams
             : static_cast<int>(m_Parameters.dwCount);
}

// ---------------------------------------------------------------- source and demultiplexer

int CCreateTSGraph::BuildSourceAndDemux() {
  // The order matters: the source and demultiplexer are added to the graph, and both must be in it
  // before they can be connected. After a failure the parts already made stay in the members,
  // where a repeated call finds them and ReleaseGraph removes them.
  if (m_Parameters.dwCount == 0) return 0;
  if (!CreateGraph()) return 0;
  // The result is ignored, so the build goes on even if the registration fails.
  AddToRot();
  if (!CreateSource()) return 0;
  if (!CreateDemux()) return 0;
  if (!ConnectFilters(m_pSource, m_pDemux)) {
    Log(L"connect source demux failed!!");
    return 0;
  }
  return 1;
}

int CCreateTSGraph::CreateGraph() {
  // An attached graph is used as it is and stays marked as borrowed.
  if (m_pGraph) return 1;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraph));
  if (FAILED(hr) || !m_pGraph) {
    m_pGraph = nullptr;
    Log(L"Create Graph failed!!");
    return 0;
  }
  // Marks the graph as the builder's own, so that ReleaseGraph releases it.
  m_bBorrowedGraph = 0;
  return 1;
}

int CCreateTSGraph::CreateSource() {
  if (!m_pSource) {
    if (FAILED(CreateFilter(kClsidTsSource, &m_pSource))) {
      Log(L"Create source failed!!");
      return 0;
    }
    if (FAILED(m_pGraph->AddFilter(m_pSource, L"TS Source"))) {
      // Not in the graph: nothing could be built on it.
      ReleaseAndClear(m_pSource);
      Log(L"Create source failed!!");
      return 0;
    }
  }
  // Done on every call, also for a source that already exists, so a changed card index or packet
  // length reaches it. A source without this interface is still accepted.
  ITsSourceConfig* config = nullptr;
  if (SUCCEEDED(m_pSource->QueryInterface(IID_ITsSourceConfig, reinterpret_cast<void**>(&config))) && config) {
    config->SetCardIndex(m_nCardIndex);
    config->SetPacketLength(m_nPacketLength);
    config->SetLog(m_pLog);
    config->Release();
  }
  return 1;
}

int CCreateTSGraph::CreateDemux() {
  if (m_pDemux) return 1;
  if (FAILED(CreateFilter(kClsidDemux, &m_pDemux))) {
    Log(L"Create demux failed!!");
    return 0;
  }
  if (FAILED(m_pGraph->AddFilter(m_pDemux, L"Demux"))) {
    // Cleared so that a later call creates the filter again and does not take one outside the
    // graph for finished.
    ReleaseAndClear(m_pDemux);
    Log(L"Create demux failed!!");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- the program's pins

HRESULT CCreateTSGraph::FindPinByName(IBaseFilter* pFilter, PIN_DIRECTION direction, const char* pszText,
                                      IPin** ppPin) {
  if (!pFilter || !pszText || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  // Considers only unconnected pins of the wanted direction. ForEachPin releases the pin after the
  // visit, so the caller gets it without a reference: it must not release it, and may use it only
  // while the filter lives.
  HRESULT hr = ForEachPin(pFilter, [&](IPin* pin) {
    if (!HasDirection(pin, direction) || IsConnected(pin)) return false;
    if (PinName(pin) != pszText) return false;
    *ppPin = pin;
    return true;
  });
  if (FAILED(hr)) return hr;
  return *ppPin ? S_OK : E_FAIL;
}

int CCreateTSGraph::MapPids() {
  // Polls until the demultiplexer shows the pins of the first stream, or kPinWaitMs has passed.
  // The result is 0 when the stream has no usable PID or a wanted pin is missing; a pin found
  // before the time ran out stays in its list.
  if (!m_pDemux) return 0;
  const TsGraphStream& stream = m_Parameters.streams[0];
  const std::string audioText = PidPinText(stream.dwAudioPid, m_Parameters.dwProgram);
  const std::string videoText = PidPinText(stream.dwVideoPid, m_Parameters.dwProgram);
  // A program shows what it has: a kind it has no PID of is not waited for.
  bool audioFound = !HasStreamPid(stream.dwAudioPid), videoFound = !HasStreamPid(stream.dwVideoPid);
  if (audioFound && videoFound) return 0;
  const DWORD begin = GetTickCount();
  while (!(audioFound && videoFound)) {
    // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    if (GetTickCount() - begin > kPinWaitMs) break;
    Sleep(1);
    IPin* pin = nullptr;
    // The flag keeps a pin that was found from being entered again on the next round.
    if (!audioFound && SUCCEEDED(FindPinByName(m_pDemux, PINDIR_OUTPUT, audioText.c_str(), &pin))) {
      m_AudioPins.push_back(pin);
      audioFound = true;
    }
    if (!videoFound && SUCCEEDED(FindPinByName(m_pDemux, PINDIR_OUTPUT, videoText.c_str(), &pin))) {
      m_VideoPins.push_back(pin);
      videoFound = true;
    }
  }
  return audioFound && videoFound ? 1 : 0;
}

int CCreateTSGraph::FindPidPins() {
  // Makes one pass without waiting. Unlike MapPids it checks neither direction nor connection, so
  // it also finds pins that are already connected.
  if (!m_pDemux) return 0;
  const TsGraphStream& stream = m_Parameters.streams[0];
  const std::string audioText = PidPinText(stream.dwAudioPid, m_Parameters.dwProgram);
  const std::string videoText = PidPinText(stream.dwVideoPid, m_Parameters.dwProgram);
  bool audioFound = !HasStreamPid(stream.dwAudioPid), videoFound = !HasStreamPid(stream.dwVideoPid);
  if (audioFound && videoFound) return 0;
  ForEachPin(m_pDemux, [&](IPin* pin) {
    const std::string name = PinName(pin);
    if (!videoFound && name == videoText) {
      m_VideoPins.push_back(pin);
      videoFound = true;
    } else if (!audioFound && name == audioText) {
      m_AudioPins.push_back(pin);
      audioFound = true;
    }
    // Ends the enumeration once nothing more is wanted.
    return audioFound && videoFound;
  });
  return audioFound && videoFound ? 1 : 0;
}

// ---------------------------------------------------------------- pins made through IMpeg2Demultiplexer

namespace {

// The DirectShow values for the format block. The bit stream codes the same profile and level
// differently, as 0x44 in WriteSequenceHeader.
constexpr uint32_t kMpeg2ProfileMain = 2;
constexpr uint32_t kMpeg2LevelHigh = 4;
constexpr uint16_t kWaveFormatAc3 = 0x2000;

// Bits written most significant first.
class BitWriter {
 public:
  // The output must be zeroed beforehand, since Put sets ones and skips zeros. It must also be
  // large enough, as no length is checked.
  explicit BitWriter(uint8_t* out) : out_(out) {}
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // Bit 0 of the stream is the top bit of byte 0. The values 3 and 4, put as four bits each
      // from bit 56, make byte 7 equal to 0x34.
      if ((value >> i) & 1) out_[at_ / 8] |= static_cast<uint8_t>(0x80 >> (at_ % 8));
      ++at_;
    }
  }
  int Bytes() const { return at_ / 8; }

 private:
  uint8_t* out_;
  int at_ = 0;
};

// The 22 bytes of a sequence header (1920 x 1088, 16:9, 29.97 frames per
// second) and its sequence extension (Main profile at High level, 4:2:0).
constexpr uint32_t kSequenceBytes = 22;
// The fields must add up to kSequenceBytes: the header takes 96 bits and the extension 80,
// together 176 bits or 22 bytes. A changed width shifts every field after it.
void WriteSequenceHeader(uint8_t* out) {
  std::memset(out, 0, kSequenceBytes);
  BitWriter w(out);
  w.Put(0x000001B3, 32);
  // Width 0x780 and height 0x440 share three bytes: 78 04 40.
  w.Put(1920, 12);
  w.Put(1088, 12);
  w.Put(3, 4);       // 16:9
  w.Put(4, 4);       // 29.97
  w.Put(50000, 18);  // 20 Mbit/s in units of 400 bit/s
  w.Put(1, 1);       // marker
  // Counted in units of 16384 bits, so 597 stands for 9781248 bits.
  w.Put(597, 10);    // VBV buffer
  w.Put(0, 3);       // not constrained, no quantiser matrices
  w.Put(0x000001B5, 32);
  w.Put(1, 4);  // sequence extension
  // An escape bit of 0, then profile 4 in three bits and level 4 in four.
  w.Put(0x44, 8);
  w.Put(0, 1);  // interlaced
  w.Put(1, 2);  // 4:2:0
  // The upper bits of width and height, zero because both sizes fit in 12 bits.
  w.Put(0, 2);
  w.Put(0, 2);
  // The upper bits of the bit rate, zero because 50000 fits in 18 bits.
  w.Put(0, 12);
  w.Put(1, 1);
  w.Put(0, 8);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(0, 5);
}

std::wstring PidPinName(uint32_t pid) {
  wchar_t name[32];
  std::swprintf(name, 32, L"pid%d", static_cast<int>(pid));
  return name;
}

// One output pin of the type, its PID mapped to it as an elementary stream.
// The pin (with its reference) is handed out.
HRESULT MakeMappedPin(IMpeg2Demultiplexer* demux, AM_MEDIA_TYPE* type, uint32_t pid, IPin** ppPin) {
  *ppPin = nullptr;
  // A modifiable string, since the demultiplexer's method takes a non-const name.
  std::wstring name = PidPinName(pid);
  HRESULT hr = demux->CreateOutputPin(type, name.data(), ppPin);
  if (FAILED(hr) || !*ppPin) return FAILED(hr) ? hr : E_FAIL;
  IMPEG2PIDMap* map = nullptr;
  hr = (*ppPin)->QueryInterface(IID_IMPEG2PIDMap, reinterpret_cast<void**>(&map));
  if (SUCCEEDED(hr) && map) {
    ULONG pids[1] = {pid};
    hr = map->MapPID(1, pids, MEDIA_ELEMENTARY_STREAM);
    map->Release();
  } else if (SUCCEEDED(hr)) {
    // A success without an interface still means that no PID was mapped.
    hr = E_NOINTERFACE;
  }
  // A pin without its PID would deliver nothing, so the caller gets null and the error.
  if (FAILED(hr)) ReleaseAndClear(*ppPin);
  return hr;
}

}  // namespace

int CCreateTSGraph::MapPidsThroughDemux() {
  // Creates the pins itself instead of waiting for them, and does so for every stream, not just
  // the first. The first failure ends the loop with 0, and pins made until then stay in the lists.
  // A stream without PIDs is skipped and does not count as a failure.
  if (!m_pDemux) return 0;
  IMpeg2Demultiplexer* demux = nullptr;
  if (FAILED(m_pDemux->QueryInterface(IID_IMpeg2Demultiplexer, reinterpret_cast<void**>(&demux))) || !demux) return 0;
  int ok = 1;
  for (int i = 0; i < StreamCount() && ok; ++i) {
    const TsGraphStream& stream = m_Parameters.streams[i];
    if (stream.dwVideoPid != 0) {
      // The structure already holds the first four bytes of the sequence header, so the block has
      // room to spare behind the 22 bytes.
      uint8_t block[sizeof(MPEG2VIDEOINFO) + kSequenceBytes] = {};
      auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
      info->hdr.rcSource = RECT{0, 0, 1920, 1088};
      info->hdr.rcTarget = RECT{0, 0, 1920, 1088};
      // In units of 100 ns: 10000000 / 333667 is about 29.97 frames per second.
      info->hdr.AvgTimePerFrame = 333667;
      info->hdr.dwPictAspectRatioX = 16;
      info->hdr.dwPictAspectRatioY = 9;
      info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info->hdr.bmiHeader.biWidth = 1920;
      info->hdr.bmiHeader.biHeight = 1088;
      info->cbSequenceHeader = kSequenceBytes;
      info->dwProfile = kMpeg2ProfileMain;
      info->dwLevel = kMpeg2LevelHigh;
      WriteSequenceHeader(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
      AM_MEDIA_TYPE type{};
      type.majortype = MEDIATYPE_Video;
      type.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
      type.formattype = FORMAT_MPEG2Video;
      type.cbFormat = sizeof block;
      // The format lies on the stack, so this media type must not be passed to a function that
      // frees its format.
      type.pbFormat = block;
      IPin* pin = nullptr;
      if (SUCCEEDED(MakeMappedPin(demux, &type, stream.dwVideoPid, &pin))) {
        m_VideoPins.push_back(pin);
        pin->Release();  // the pin stays with its filter
      } else {
        ok = 0;
      }
    }
    if (ok && stream.dwAudioPid != 0) {
      // Types 3 and 4 get an MPEG audio pin without a format block; every other value is treated
      // as AC-3.
      const bool mpeg = stream.dwAudioType == 3 || stream.dwAudioType == 4;
      WAVEFORMATEX wave{};
      AM_MEDIA_TYPE type{};
      type.majortype = MEDIATYPE_Audio;
      if (mpeg) {
        type.subtype = MEDIASUBTYPE_MPEG2_AUDIO;
      } else {
        type.subtype = MEDIASUBTYPE_DOLBY_AC3;
        wave.wFormatTag = kWaveFormatAc3;
        wave.nChannels = 6;
        wave.nSamplesPerSec = 48000;
        // 192 kbit/s. A block of 768 bytes then lasts 32 ms, which is 1536 samples at 48 kHz, one
        // AC-3 frame.
        wave.nAvgBytesPerSec = 24000;
        wave.nBlockAlign = 768;
        type.formattype = FORMAT_WaveFormatEx;
        type.cbFormat = sizeof wave;
        type.pbFormat = reinterpret_cast<BYTE*>(&wave);
      }
      IPin* pin = nullptr;
      if (SUCCEEDED(MakeMappedPin(demux, &type, stream.dwAudioPid, &pin))) {
        m_AudioPins.push_back(pin);
        pin->Release();
      } else {
        ok = 0;
      }
    }
  }
  // Reached on failure too, because the loop ends through ok and not by a return.
  demux->Release();
  return ok;
}

// ---------------------------------------------------------------- decoders and renderers

int CCreateTSGraph::CreateVideoDecoders() {
  // One decoder for each stream, whether or not it has a video pin. If one fails, those made
  // before it stay in the list for ReleaseGraph.
  for (int i = 0; i < StreamCount(); ++i) {
    IBaseFilter* decoder = nullptr;
    if (FAILED(CreateFilter(kClsidVideoDecoder, &decoder))) return 0;
    IMpegDecoderConfig* config = nullptr;
    // The settings are required here: a decoder without this interface is rejected, unlike a
    // source without its own.
    if (FAILED(decoder->QueryInterface(IID_IMpegDecoderConfig, reinterpret_cast<void**>(&config))) || !config) {
      decoder->Release();
      return 0;
    }
    config->SetBrightness(0.0f);
    config->SetContrast(1.0f);
    config->SetHue(0.0f);
    config->SetSaturation(1.0f);
    config->SetOption13(1);
    config->SetOption15(1);
    config->SetOption17(1);
    config->SetOutputEnable(1);
    config->Release();
    if (FAILED(m_pGraph->AddFilter(decoder, L"Video Decoder"))) {
      decoder->Release();
      return 0;
    }
    // Entered only once it is in the graph, so the list takes over the reference and each error
    // path above releases it itself.
    m_VideoDecoders.push_back(decoder);
  }
  return 1;
}

int CCreateTSGraph::CreateVideoRenderers() {
  for (int i = 0; i < StreamCount(); ++i) {
    IBaseFilter* renderer = nullptr;
    if (FAILED(CreateFilter(CLSID_CardVideoRenderer, &renderer))) {
      Log(L"Create Video Render failed!!");
      return 0;
    }
    if (FAILED(m_pGraph->AddFilter(renderer, L"Video Render"))) {
      renderer->Release();
      Log(L"Create Video Render failed!!");
      return 0;
    }
    m_VideoRenderers.push_back(renderer);
  }
  return 1;
}

int CCreateTSGraph::CreateAudioDecoders(int nChoice) {
  // Choice 0 is tried first; ConnectDecoders asks for the other one when a pin refuses it.
  const CLSID& clsid = nChoice == 0 ? kClsidElecardAudioDecoder : kClsidAc3Filter;
  const wchar_t* failure = nChoice == 0 ? L"Create Audio Decoder 0 failed!!" : L"Create Audio decoder 1 failed!!";
  for (int i = 0; i < StreamCount(); ++i) {
    IBaseFilter* decoder = nullptr;
    if (FAILED(CreateFilter(clsid, &decoder))) {
      Log(failure);
      return 0;
    }
    if (FAILED(m_pGraph->AddFilter(decoder, L"Audio Decoder"))) {
      decoder->Release();
      Log(failure);
      return 0;
    }
    m_AudioDecoders.push_back(decoder);
  }
  return 1;
}

// A renderer that cannot be made fails the connection behind it, not here.
int CCreateTSGraph::CreateAudioRenderers() {
  for (int i = 0; i < StreamCount(); ++i) {
    IBaseFilter* renderer = nullptr;
    if (FAILED(CreateFilter(CLSID_CardAudioRenderer, &renderer))) {
      Log(L"Create Audio Render failed!!");
      continue;
    }
    if (FAILED(m_pGraph->AddFilter(renderer, L"Audio Render"))) {
      renderer->Release();
      Log(L"Create Audio Render failed!!");
      continue;
    }
    // Only renderers that were made are entered, so the list can be shorter than the stream count;
    // ConnectDecoders checks the index for that reason.
    m_AudioRenderers.push_back(renderer);
  }
  return 1;
}

int CCreateTSGraph::ConnectDecoders() {
  // Needs the pin lists filled beforehand by one of the mapping methods; with both empty it
  // succeeds without doing anything. Filters are created only for a list that is still empty, so
  // those supplied by the caller are used first.
  if (!m_pGraph) return 0;
  if (!m_VideoPins.empty()) {
    if (m_VideoDecoders.empty() && !CreateVideoDecoders()) return 0;
    if (m_VideoRenderers.empty() && !CreateVideoRenderers()) return 0;
  }
  if (!m_AudioPins.empty()) {
    if (m_AudioDecoders.empty() && !CreateAudioDecoders(0)) return 0;
    if (m_AudioRenderers.empty()) CreateAudioRenderers();
  }
  // Pin, decoder and renderer belong together by their index in the three lists.
  for (size_t i = 0; i < m_VideoPins.size(); ++i) {
    if (i >= m_VideoDecoders.size() || i >= m_VideoRenderers.size()) return 0;
    if (!ConnectPinToFilter(m_VideoPins[i], m_VideoDecoders[i])) return 0;
    if (!ConnectFilters(m_VideoDecoders[i], m_VideoRenderers[i])) return 0;
  }
  for (size_t j = 0; j < m_AudioPins.size(); ++j) {
    if (j >= m_AudioDecoders.size()) return 0;
    if (!ConnectPinToFilter(m_AudioPins[j], m_AudioDecoders[j])) {
      // The first decoder does not take this sound: every decoder of the
      // first choice goes, and the fall-back is made in their place.
      RemoveAndRelease(m_AudioDecoders);
      if (!CreateAudioDecoders(1)) return 0;
      // The size is checked again because the list has been rebuilt and may be shorter than the
      // one it replaces.
      if (j >= m_AudioDecoders.size() || !ConnectPinToFilter(m_AudioPins[j], m_AudioDecoders[j])) return 0;
    }
    if (j >= m_AudioRenderers.size()) return 0;
    if (!ConnectFilters(m_AudioDecoders[j], m_AudioRenderers[j])) return 0;
  }
  return 1;
}

int CCreateTSGraph::ConnectPinToFilter(IPin* pPin, IBaseFilter* pFilter) {
  // Offers the output pin to each free input of the filter until one accepts. The graph's Connect
  // may insert further filters between the two, so success does not mean a direct link.
  if (!pPin || !pFilter || !m_pGraph) return 0;
  int connected = 0;
  ForEachPin(pFilter, [&](IPin* input) {
    if (!HasDirection(pPin, PINDIR_OUTPUT) || IsConnected(pPin)) return false;
    if (!HasDirection(input, PINDIR_INPUT) || IsConnected(input)) return false;
    try {
      if (SUCCEEDED(m_pGraph->Connect(pPin, input))) connected = 1;
    } catch (...) {
      // An attempt that throws counts as a failed one.
    }
    return connected != 0;
  });
  return connected;
}

int CCreateTSGraph::ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream) {
  if (!pUpstream || !pDownstream) return 0;
  int connected = 0;
  // Input pins of the upstream filter need no test here, as ConnectPinToFilter turns them down.
  ForEachPin(pUpstream, [&](IPin* output) {
    connected = ConnectPinToFilter(output, pDownstream);
    return connected != 0;
  });
  return connected;
}

// ---------------------------------------------------------------- the source

int CCreateTSGraph::StopCapture() {
  // Stops only the capture in the source; the graph keeps its state and its filters. The result
  // says that the request was made, not that the source carried it out.
  if (!m_pSource) return 0;
  ITsSourceConfig* config = nullptr;
  if (FAILED(m_pSource->QueryInterface(IID_ITsSourceConfig, reinterpret_cast<void**>(&config))) || !config) return 0;
  config->StopCapture();
  config->Release();
  Log(L"StopCapture!!");
  return 1;
}

int CCreateTSGraph::GetSourceStatus() {
  if (!m_pSource) return 0;
  // The interface is queried once and kept for repeated calls; ReleaseGraph gives it back.
  if (!m_pSourceConfig &&
      (FAILED(m_pSource->QueryInterface(IID_ITsSourceConfig, reinterpret_cast<void**>(&m_pSourceConfig))) ||
       !m_pSourceConfig)) {
    m_pSourceConfig = nullptr;
    return 0;
  }
  int32_t status = 0;
  if (FAILED(m_pSourceConfig->GetStatus(&status))) return 0;
  // A status of 0 looks the same to the caller as no source or a failed query.
  return status;
}

// ---------------------------------------------------------------- teardown

void CCreateTSGraph::RemoveAndRelease(IBaseFilter*& pFilter) {
  if (!pFilter) return;
  // The builder still holds its reference during the removal, so the filter cannot vanish halfway.
  if (m_pGraph) m_pGraph->RemoveFilter(pFilter);
  ReleaseAndClear(pFilter);
}

void CCreateTSGraph::RemoveAndRelease(std::vector<IBaseFilter*>& filters) {
  // By reference, so that each entry is cleared as it is released.
  for (IBaseFilter*& filter : filters) RemoveAndRelease(filter);
  filters.clear();
}

int CCreateTSGraph::ReleaseGraph() {
  // Can be called at any stage of the build and more than once, since each step skips what is null
  // or empty. The table entry goes first, while the graph it names still exists.
  RemoveFromRot();
  // Filters leave a stopped graph: a graph left running by its user stops
  // first, so that no streaming thread outlives its filter.
  if (m_pGraph) {
    IMediaControl* control = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) && control) {
      control->Stop();
      control->Release();
    }
  }
  // From the renderers back to the source, against the flow of data. One reference is released for
  // each entry, including filters handed in by the caller.
  RemoveAndRelease(m_VideoRenderers);
  RemoveAndRelease(m_AudioRenderers);
  RemoveAndRelease(m_VideoDecoders);
  RemoveAndRelease(m_AudioDecoders);
  // The pins carry no reference of their own and must not be released. They are dropped before the
  // demultiplexer, as the pointers would dangle once it is gone.
  m_AudioPins.clear();
  m_VideoPins.clear();
  // The builder's own reference goes whether or not the graph gave the
  // demultiplexer back; a failed removal leaves the graph's reference to the
  // graph.
  RemoveAndRelease(m_pDemux);
  // This interface is a reference to the source; left in place it would keep the source alive
  // after its removal.
  ReleaseAndClear(m_pSourceConfig);
  RemoveAndRelease(m_pSource);
  // A borrowed graph is only forgotten, since AttachGraph took no reference to give back.
  if (m_bBorrowedGraph)
    m_pGraph = nullptr;
  else
    ReleaseAndClear(m_pGraph);
  m_bBorrowedGraph = 0;
  return 1;
}
