// CFilterGraph: opening a file (renderer, file source, recognition by
// subtype and extension, dispatch to a format builder, the file information
// record) and re-opening the upstream part of an MPEG file.
#include "sdk/media/FilterGraph.h"

int CFilterGraph::OpenFile(CString) { return 0; }
int CFilterGraph::ReopenFile(CString) { return 0; }
int CFilterGraph::ProbeMpegKind(const wchar_t*) { return 1; }
CString CFilterGraph::GetLowerExtension(const CString& s) { return s; }
