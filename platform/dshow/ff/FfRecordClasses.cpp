// The record path's classes: the push sources and the writers.
#include "platform/dshow/ff/FfRecordClasses.h"

#include "platform/dshow/ff/RecorderPushSource.h"

namespace qmdshow::ff {

void RecordClasses(std::vector<qmcom::BuiltinClass>& classes) {
  RecorderPushSourceClasses(classes);
}

}  // namespace qmdshow::ff
