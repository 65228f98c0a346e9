// CTSFilterGraph: the graph that shows one program of the card's ASI input
// on the card output. Its builder object (m_TsGB, a CCreateTSGraph) makes the
// filter graph manager and the filters; this graph takes the manager over
// (with a reference of its own) and configures the two card renderers for
// the ASI hand-over (render target 2). Open builds while the graph runs
// briefly, so that the demultiplexer announces its pins, and leaves it
// stopped and connected; Stop ends the source's reading, stops the graph and
// releases everything the build made.
//
// The slots m_pVideoDecoder, m_pAudioDecoder, m_pVideoRenderer and
// m_pAudioRenderer are borrowed from the builder object's lists (no
// references of their own); m_pVideoConfig and m_pAudioConfig hold their own.
// Progress and failure lines go to m_pLog when one is set.
#pragma once

#include "sdk/media/CreateTSGraph.h"
#include "sdk/media/FilterGraph.h"

class CTSFilterGraph : public CFilterGraph {
 public:
  static constexpr int kRenderTarget = 2;
  // How long the build waits for the builder's graph manager and its media
  // control.
  static constexpr DWORD kGraphWaitMs = 5000;

  // The player passes 0 and 0.
  CTSFilterGraph(int nGraphValue, int nRenderTarget);
  ~CTSFilterGraph() override;

  // Initialises COM for the thread (apartment-threaded) and nothing else;
  // 1 when that succeeded or was already done.
  int Create() override;
  // The build with the defaults: program 0, video PID 256, audio PID 257,
  // audio type 0, packet length 188, no log object.
  int OpenFile(CString strFileName) override;
  int Run() override;
  // Not supported: 0.
  int Seek(MediaTimeCode tcStart, MediaTimeCode tcStop) override;
  // 1 when the source stopped reading, the graph stopped and the build was
  // released; 0 otherwise (also without a build). Everything is released in
  // every case.
  int Stop() override;
  int GetCurrentFrame(int32_t* pnFrame) override;
  int GetCurrentPosition(LONGLONG* pllPosition) override;

  // ---- the operations the class adds ----
  virtual int BuildGraph(const TsGraphParameters& parameters, int nPacketLength, CLogFile* pLog);
  // A build of a graph built before releases that build first.
  virtual int Open(DWORD dwVideoPid, DWORD dwAudioPid, DWORD dwAudioType, DWORD dwProgramNumber,
                   int nPacketLength, int nProgramCount, CLogFile* pLog);
  virtual int Pause();

  // The source's status (bit 0 capturing, bit 1 data since run); 0 without
  // a build.
  int GetSourceStatus();
  // Stops the graph, releases the builder object with everything it made,
  // the manager and the renderer interfaces; 1.
  int ReleaseGraph();

 private:
  void Log(const wchar_t* pszLine);
  int ConfigureRenderers();
  int ConfigureVideoRenderer();
  int ConfigureAudioRenderer();
};
