// The transport-stream classes: "TS Source" (no FFmpeg) and "Demux".
#include "platform/dshow/ff/FfTsClasses.h"

#include "platform/dshow/ff/TsCaptureSource.h"
#include "platform/dshow/ff/TsLiveDemux.h"

namespace qmdshow::ff {

// Appends the two transport-stream classes to the caller's list, the source with its own creator
// and the demux through FfBackedClass. MERIT_DO_NOT_USE keeps intelligent connect from choosing
// either, so a graph has to create them by CLSID.
void TsClasses(std::vector<qmcom::BuiltinClass>& classes) {
  classes.push_back({CLSID_TsCaptureSource, L"TS Source", &CreateTsCaptureSource, MERIT_DO_NOT_USE,
                     CLSID_LegacyAmFilterCategory, {}, {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT}}});
  classes.push_back(FfBackedClass(CLSID_TsLiveDemux, L"Demux", &CreateTsLiveDemux, MERIT_DO_NOT_USE,
                                  {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT}}, {}));
}

}  // namespace qmdshow::ff
