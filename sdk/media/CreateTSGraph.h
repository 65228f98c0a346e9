// CCreateTSGraph: the builder object of the transport-stream graph. The
// playback graph only owns it (created by the transport-stream graph) and
// deletes it through its virtual destructor; its graph building comes with
// the transport-stream graph.
#pragma once

class CCreateTSGraph {
 public:
  CCreateTSGraph() = default;
  virtual ~CCreateTSGraph() = default;
  CCreateTSGraph(const CCreateTSGraph&) = delete;
  CCreateTSGraph& operator=(const CCreateTSGraph&) = delete;
};
