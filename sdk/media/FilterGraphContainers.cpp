// The container builders of the playback graph.
// Placeholder bodies until the builders land: every build fails.
#include "sdk/media/FilterGraph.h"

int CFilterGraph::BuildAviGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                IBaseFilter**, CMediaType*, CMediaType*, int) {
  return 0;
}
int CFilterGraph::BuildMxfGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                IBaseFilter**, CMediaType*) {
  return 0;
}
int CFilterGraph::BuildRealMediaGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                      IBaseFilter**, CMediaType*, CMediaType*) {
  return 0;
}
int CFilterGraph::BuildAsfGraph(CString, IBaseFilter*, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**) {
  return 0;
}
int CFilterGraph::BuildFlvGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                IBaseFilter**, CMediaType*) {
  return 0;
}
int CFilterGraph::BuildGenericGraph(CString, IBaseFilter*, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                    IBaseFilter**) {
  return 0;
}
int CFilterGraph::BuildAudioFileGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**) {
  return 0;
}
int CFilterGraph::BuildRealMediaSplitterGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                              IBaseFilter**, IBaseFilter**, CMediaType*, CMediaType*) {
  return 0;
}
int CFilterGraph::BuildRenderedGraph(CString, IBaseFilter**) { return 0; }
int CFilterGraph::BuildRenderedGraphWithTransform(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**) { return 0; }
int CFilterGraph::BuildRenderedGraphWithAudio(CString, IBaseFilter**, IBaseFilter**) { return 0; }
int CFilterGraph::BuildH264ProbeGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**) {
  return 0;
}
