// The audio branch of the playback graphs.
// Placeholder bodies until the branch lands: every build fails.
#include "sdk/media/FilterGraph.h"

int CFilterGraph::BuildAudioBranch(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                   int) {
  return 0;
}

HRESULT CFilterGraph::CreateAudioRenderer(IBaseFilter**, int) { return E_NOTIMPL; }
