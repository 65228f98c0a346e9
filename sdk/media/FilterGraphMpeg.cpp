// The MPEG builder of the playback graph and its VOB sub-picture part.
// Placeholder bodies until the builder lands: every build fails.
#include "sdk/media/FilterGraph.h"

int CFilterGraph::BuildMpegGraph(CString, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**, IBaseFilter**,
                                 IBaseFilter**, CMediaType*, CMediaType*, int, int) {
  return 0;
}

int CFilterGraph::BuildVobGraph(CString, IBaseFilter**, IBaseFilter**) { return 0; }

HRESULT CFilterGraph::SetNeutralPicture(IMpegDecoderConfig*) { return E_NOTIMPL; }
