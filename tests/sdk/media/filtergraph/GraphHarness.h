// Test harness of the playback graph: recording filters registered at run
// time under chosen CLSIDs (CoRegisterClassObject, the newest registration
// wins over the outside filters and the plug-ins), with chosen pins, media
// types, names and private interfaces, counting their references and writing
// what happens to them into one journal in order:
//
//   "create <label>"                       the class object made an instance
//   "refused <label>"                      a creation under a Missing() class
//   "add <name>"                           joined a graph under that name
//   "remove <name>"                        left the graph
//   "connect <out>.<pin> > <in>.<pin>"     a connection (filter names, pin ids)
//   "load <name> <file>"                   IFileSourceFilter::Load (UTF-8)
//   "<name>.<Method>(<args>)"              a call on ICardVideoRendererConfig,
//                                          ICardAudioRendererConfig or
//                                          IMpegDecoderConfig, e.g.
//                                          "VideoRenderer.SetSourceKind(11)",
//                                          "VideoRenderer.SetSourceRect(0,0,720,576)",
//                                          "Decoder.SetBrightness(0)",
//                                          "Decoder.Option(13,1)", "Decoder.Option(3,1)"
//
// <name> is the name the filter joined the graph under (its label before
// that). A test builds a CFilterGraph on the real filter graph manager of the
// layers, as the player does:
//
//   GraphHarness h;                                   // journal cleared, COM up
//   h.Register(CLSID_CardVideoRenderer, VideoRendererSpec());
//   h.Register(CLSID_AsyncReader, FileSourceSpec(MEDIASUBTYPE_MPEG2_PROGRAM));
//   h.Register(kClsidElecardDemux, DemuxSpec({VideoOut(MEDIASUBTYPE_MPEG2_VIDEO), AudioOut(MEDIASUBTYPE_MPEG1Payload)}));
//   ...
//   std::unique_ptr<CFilterGraph> g = h.NewGraph();   // constructed (0, 0), Initialize(card 0)
//   EXPECT_EQ(g->OpenFile(L"/x/clip.vob"), 1);
//   EXPECT_THAT(h.Journal("create "), ElementsAre(...));
//
// Classes not registered by the test fall through to the layers' own
// (built-in outside filters, the plug-ins through the registry store); a
// test that wants a CLSID missing registers Missing() under it. Every
// registration is revoked by the harness's destructor, which also checks
// nothing: tests compare LiveFilters() themselves.
//
// Link: qm_media and the layers (qm_platform_dshow_ff, _graph, _base,
// qm_platform_com, qm_platform_win), not the shared library, so that the
// graph and the registrations share one COM copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Streams.h"
#include "sdk/media/FilterGraph.h"

namespace filtergraph_test {

// ---------------------------------------------------------------- journal
// The journal of every recording filter of the program, in order.
void ClearJournal();
std::vector<std::string> Journal();
// The entries that begin with prefix, prefix kept ("create ", "connect ",
// "VideoRenderer.").
std::vector<std::string> Journal(const std::string& prefix);
void Note(const std::string& entry);

// ---------------------------------------------------------------- media types
// Major type and subtype only.
CMediaType PlainType(const GUID& major, const GUID& sub);
// A video type with a VIDEOINFOHEADER (bit rate, frame length, size, bit
// count 16, FOURCC compression, image size width * height * 2).
CMediaType VideoInfoType(const GUID& sub, int32_t width, int32_t height, REFERENCE_TIME avgTimePerFrame,
                         uint32_t bitRate = 0, uint32_t compression = 0);
// The same with a VIDEOINFOHEADER2 and its picture aspect ratio.
CMediaType VideoInfo2Type(const GUID& sub, int32_t width, int32_t height, REFERENCE_TIME avgTimePerFrame,
                          uint32_t aspectX, uint32_t aspectY, uint32_t bitRate = 0, uint32_t compression = 0);
// MPEG-2 video with an MPEG2VIDEOINFO whose stored sequence header carries a
// sequence extension with this chroma_format (1 4:2:0, 2 4:2:2, 3 4:4:4);
// chroma 0 stores a sequence header without extension, -1 stores none.
CMediaType Mpeg2VideoType(int chroma, int32_t width = 720, int32_t height = 576);
// An audio type of this subtype with a WAVEFORMATEX (48 kHz stereo 16-bit).
CMediaType AudioType(const GUID& sub);

// ---------------------------------------------------------------- filters
struct PinSpec {
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  std::wstring id;
  std::wstring name;
  // Output: offered, in order (a connection tries each). Input: accepted
  // (major type, and subtype unless GUID_NULL); empty accepts every type.
  std::vector<CMediaType> types;
  bool typesFail = false;      // EnumMediaTypes fails
  bool refuseConnect = false;  // the pin takes part in no connection
};
PinSpec VideoOut(const GUID& sub, std::wstring id = L"Video");
PinSpec VideoOut(const CMediaType& type, std::wstring id = L"Video");
PinSpec AudioOut(const GUID& sub, std::wstring id = L"Audio");
PinSpec In(std::wstring id = L"In", std::vector<CMediaType> accepted = {});
PinSpec Out(const CMediaType& type, std::wstring id = L"Out");

// Private interfaces a recording filter offers.
enum Offers : unsigned {
  kOffersNone = 0,
  kOffersFileSource = 1,     // IFileSourceFilter
  kOffersVideoConfig = 2,    // ICardVideoRendererConfig
  kOffersAudioConfig = 4,    // ICardAudioRendererConfig
  kOffersDecoderConfig = 8,  // IMpegDecoderConfig
  kOffersSeeking = 16,       // IMediaSeeking with the spec's duration
};

class RecFilter;

struct FilterSpec {
  std::string label;  // journal label of "create"; the CLSID text when empty
  std::vector<PinSpec> pins;
  unsigned offers = kOffersNone;
  // File source: GetCurFile reports this type (GUID_NULL major: no type,
  // the pmt left zeroed); Load fails with loadResult when it is negative;
  // GetCurFile gives a null name when nullCurFile.
  CMediaType curFileType;
  HRESULT loadResult = S_OK;
  bool nullCurFile = false;
  // Called after a successful Load (e.g. to add pins by the file).
  std::function<void(RecFilter&, const std::wstring& file)> onLoad;
  // Seeking: GetDuration gives this (E_NOTIMPL when negative).
  LONGLONG duration = -1;
  // Decoder picture interface: the result of position 3 (the last call).
  HRESULT option3Result = S_OK;
  // Video renderer: GetMediaType copies the connected type of its input.
  // Creation fails with this HRESULT when negative (class not installed).
  HRESULT createResult = S_OK;
  // Run answers this; a failing one leaves the filter's state as it was.
  HRESULT runResult = S_OK;
};

// Renderers, sources and demultiplexers as the graph expects them.
FilterSpec VideoRendererSpec(LONGLONG duration = -1);  // "VideoRenderer" input, video config, seeking
FilterSpec AudioRendererSpec(LONGLONG duration = -1);  // card audio renderer: audio config, seeking
FilterSpec SystemAudioRendererSpec();                  // input only
// The system file source: one output "Output" offering a stream type, and
// GetCurFile reporting (MEDIATYPE_Stream, sub); GUID_NULL sub reports a type
// with a null major type.
FilterSpec FileSourceSpec(const GUID& sub);
// A filter with one input "In" and the given outputs.
FilterSpec TransformSpec(std::string label, std::vector<PinSpec> outputs, std::vector<CMediaType> accepted = {});
// A class whose creation fails (the CLSID "not installed").
FilterSpec Missing(std::string label = "");

class RecFilter {
 public:
  virtual ~RecFilter() = default;
  virtual IBaseFilter* Filter() = 0;  // not AddRef'd
  virtual const CLSID& Clsid() const = 0;
  virtual std::wstring Name() const = 0;  // joined name, empty outside a graph
  virtual LONG Refs() const = 0;
  // Adds an output pin (before the filter is connected).
  virtual void AddPin(PinSpec pin) = 0;
};

// Recording filters alive (of every class; pins and enumerators included).
long LiveFilters();

// ---------------------------------------------------------------- harness
class GraphHarness {
 public:
  GraphHarness();  // ClearJournal, COM for this thread
  ~GraphHarness();  // revokes every registration
  GraphHarness(const GraphHarness&) = delete;
  GraphHarness& operator=(const GraphHarness&) = delete;

  // Instances of clsid made by the class object from now on follow spec.
  void Register(REFCLSID clsid, FilterSpec spec);
  // The instances made under clsid so far (not AddRef'd; alive while the
  // graph or a test reference holds them).
  std::vector<RecFilter*> Instances(REFCLSID clsid) const;
  size_t CreatedCount(REFCLSID clsid) const;

  // A CFilterGraph constructed (graph value 0, render target) and
  // initialised with the card index; null when Initialize fails.
  std::unique_ptr<CFilterGraph> NewGraph(int renderTarget = 0, int cardIndex = 0);

  // The names of the filters in the graph's manager, in enumeration order.
  static std::vector<std::wstring> FilterNames(CFilterGraph& graph);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The CLSID text as StringFromGUID2 writes it.
std::string ClsidText(REFCLSID clsid);

// A temporary registry store with both card renderer plug-ins registered
// through qm_regsvr for the object's life (paths given by the test's
// compile definitions QM_REGSVR, QM_VIDEO_PLUGIN and QM_AUDIO_PLUGIN).
class PluginStore {
 public:
  PluginStore(const std::string& regsvr, const std::string& videoPlugin, const std::string& audioPlugin);
  ~PluginStore();
  PluginStore(const PluginStore&) = delete;
  PluginStore& operator=(const PluginStore&) = delete;
  bool Registered() const { return registered_; }

 private:
  std::string regsvr_, video_, audio_, folder_;
  bool registered_ = false;
};

}  // namespace filtergraph_test
