// CCreateTSGraph: the graph builder object of the transport-stream graph.
// It creates its own filter graph manager and puts one program of the card's
// ASI input together in it: "TS Source" (the card's transport stream, told
// the card index, the packet length and the process log) into "Demux", whose
// output pins "PID %d @ Prog# %d" appear while the graph runs; behind the
// program's two pins the video decoder, the audio decoder (with the AC-3
// fall-back) and the two card renderers. It keeps every filter it made in
// lists of its own and takes them all down again in ReleaseGraph.
//
// The progress and failure lines go to the borrowed log object; none is
// written while it is unset. No lock: the transport-stream graph serialises
// the calls.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/Outside.h"
#include "platform/win/WinTypes.h"

class CLogFile;

// One stream of the parameter block: its video PID, audio PID, audio stream
// type (the PMT stream type: 3 or 4 MPEG audio, other values AC-3) and a
// reserved value.
struct TsGraphStream {
  uint32_t dwVideoPid;
  uint32_t dwAudioPid;
  uint32_t dwAudioType;
  uint32_t dwReserved;
};

// The parameters of one build; the caller zeroes the block before filling
// it. dwCount streams are shown (0 makes the build fail); the live build
// finds the pins of stream 0 only.
struct TsGraphParameters {
  static constexpr int kMaxStreams = 256;
  uint32_t dwCount;
  uint32_t dwProgram;  // the program number (service id) of the pin names
  TsGraphStream streams[kMaxStreams];
};
static_assert(sizeof(TsGraphStream) == 16);
static_assert(sizeof(TsGraphParameters) == 8 + 16 * TsGraphParameters::kMaxStreams);

class CCreateTSGraph {
 public:
  // The longest MapPids waits for the demultiplexer's pins.
  static constexpr DWORD kPinWaitMs = 5000;
  static constexpr int kDefaultPacketLength = 188;

  CCreateTSGraph();
  // A builder over a graph manager handed in from outside (not released by
  // the teardown), with the filter lists given (each entry's reference is
  // the builder's from then on) and the packet length.
  CCreateTSGraph(TsGraphParameters parameters, IGraphBuilder* pGraph, const std::vector<IBaseFilter*>& videoDecoders,
                 const std::vector<IBaseFilter*>& audioDecoders, const std::vector<IBaseFilter*>& videoRenderers,
                 const std::vector<IBaseFilter*>& audioRenderers, int nPacketLength);
  virtual ~CCreateTSGraph();
  CCreateTSGraph(const CCreateTSGraph&) = delete;
  CCreateTSGraph& operator=(const CCreateTSGraph&) = delete;

  // ---- settings ----
  void SetParameters(const TsGraphParameters& parameters);
  void SetCardIndex(int nCardIndex) { m_nCardIndex = nCardIndex; }
  void SetPacketLength(int nPacketLength) { m_nPacketLength = nPacketLength; }
  void SetLog(CLogFile* pLog) { m_pLog = pLog; }
  // An existing graph manager, marked borrowed: held without a reference of
  // the builder's, and left to its owner by the teardown.
  void AttachGraph(IGraphBuilder* pGraph);
  // The lists are replaced; the entries' references become the builder's.
  void SetVideoDecoders(const std::vector<IBaseFilter*>& filters) { m_VideoDecoders = filters; }
  void SetAudioDecoders(const std::vector<IBaseFilter*>& filters) { m_AudioDecoders = filters; }
  void SetVideoRenderers(const std::vector<IBaseFilter*>& filters) { m_VideoRenderers = filters; }
  void SetAudioRenderers(const std::vector<IBaseFilter*>& filters) { m_AudioRenderers = filters; }

  // ---- the build (1 success, 0 failure) ----
  // Graph manager, "TS Source" and "Demux", connected.
  int BuildSourceAndDemux();
  // Waits (at most kPinWaitMs, while the graph runs) for the demultiplexer's
  // pins of stream 0's audio and video PID.
  int MapPids();
  // Decoders and renderers behind the pins found, connected.
  int ConnectDecoders();

  // ---- what the build made (no new references) ----
  IGraphBuilder* GetGraph() const { return m_pGraph; }
  std::vector<IBaseFilter*> GetVideoDecoders() const { return m_VideoDecoders; }
  std::vector<IBaseFilter*> GetAudioDecoders() const { return m_AudioDecoders; }
  std::vector<IBaseFilter*> GetVideoRenderers() const { return m_VideoRenderers; }
  std::vector<IBaseFilter*> GetAudioRenderers() const { return m_AudioRenderers; }
  std::vector<IPin*> GetVideoPins() const { return m_VideoPins; }
  std::vector<IPin*> GetAudioPins() const { return m_AudioPins; }

  // ---- the source ----
  // Ends the source's reading; 1 when the source took the request.
  int StopCapture();
  // The status the source reports (bit 0 capturing, bit 1 data since run);
  // 0 without source.
  int GetSourceStatus();

  // Every filter out of the graph and released, the graph manager released
  // unless borrowed; 1.
  int ReleaseGraph();

  // ---- without caller in the running system ----
  // One pass over the demultiplexer's pins for stream 0's two PIDs; 1 when
  // both were found.
  int FindPidPins();
  // Output pins made and mapped through the demultiplexer's
  // IMpeg2Demultiplexer and IMPEG2PIDMap for every stream; 1 when every
  // step succeeded.
  int MapPidsThroughDemux();

 private:
  int CreateGraph();
  int CreateSource();
  int CreateDemux();
  int CreateVideoDecoders();
  int CreateVideoRenderers();
  // nChoice 0: "Elecard Audio Decoder"; 1: "AC3 Filter".
  int CreateAudioDecoders(int nChoice);
  int CreateAudioRenderers();
  int ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream);
  int ConnectPinToFilter(IPin* pPin, IBaseFilter* pFilter);
  // The first unconnected pin of the direction whose name (UTF-8, the
  // system's code page) contains pszText; no reference of its own.
  HRESULT FindPinByName(IBaseFilter* pFilter, PIN_DIRECTION direction, const char* pszText, IPin** ppPin);
  // The builder's graph is not entered in the running object table.
  void AddToRot() {}
  void RemoveFromRot() { m_dwRotRegister = 0; }
  // How many filters each creation makes: the block's count, at most the
  // block's capacity.
  int StreamCount() const;
  void Log(const wchar_t* pszLine);
  void RemoveAndRelease(IBaseFilter*& pFilter);
  void RemoveAndRelease(std::vector<IBaseFilter*>& filters);

  // ---- members, in this order ----
  std::vector<IBaseFilter*> m_VideoDecoders;
  std::vector<IBaseFilter*> m_AudioDecoders;
  std::vector<IBaseFilter*> m_VideoRenderers;
  std::vector<IBaseFilter*> m_AudioRenderers;
  std::vector<IPin*> m_AudioPins;  // no references
  std::vector<IPin*> m_VideoPins;  // no references
  DWORD m_dwRotRegister;
  IBaseFilter* m_pSource;
  IBaseFilter* m_pDemux;
  IGraphBuilder* m_pGraph;
  int m_nCardIndex;
  int m_bBorrowedGraph;
  int m_nPacketLength;
  ITsSourceConfig* m_pSourceConfig;
  TsGraphParameters m_Parameters;
  CLogFile* m_pLog;  // borrowed
};
