// Registers the outside filters' classes when the module loads; the anchor
// makes every link that takes the layer carry this object.
#include "platform/com/Com.h"
#include "platform/dshow/ff/FfAsfWriter.h"
#include "platform/dshow/ff/FfAudioDecoder.h"
#include "platform/dshow/ff/FfRecordClasses.h"
#include "platform/dshow/ff/FfSplitter.h"
#include "platform/dshow/ff/FileSource.h"
#include "platform/dshow/ff/FfVideoDecoder.h"
#include "platform/dshow/ff/FfTsClasses.h"

extern "C" {
int qm_dshow_ff_anchor = 0;
}

namespace qmdshow::ff {

// Every provider of the layer, one line each.
void InstallFfBuiltins() {
  qmcom::RegisterBuiltinProvider(&FileSourceClasses);
  qmcom::RegisterBuiltinProvider(&SplitterClasses);
  qmcom::RegisterBuiltinProvider(&VideoDecoderClasses);
  InstallVideoDmoCores();
  qmcom::RegisterBuiltinProvider(&AudioDecoderClasses);
  qmcom::RegisterBuiltinProvider(&TsClasses);
  qmcom::RegisterBuiltinProvider(&AsfWriterClasses);
  qmcom::RegisterBuiltinProvider(&RecordClasses);
}

namespace {
const bool g_installed = (InstallFfBuiltins(), true);
}  // namespace

}  // namespace qmdshow::ff
