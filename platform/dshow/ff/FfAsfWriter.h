// The ASF writer ("WM Asf Writer"): inputs "Audio Input 01" (PCM s16, at
// most 2 channels) and "Video Input 01" (YUY2) exist from creation; whatever
// is connected is encoded (video wmv2 scaled to the configured size, audio
// wmav2) and multiplexed into an ASF file named through IFileSinkFilter.
//
// The file is created at Pause from Stopped (an unwritable path fails the
// Pause and the filter stays stopped) and finalised at Stop. The name is
// always a local file name: it is opened through the "file" protocol only,
// so "concat:x" or "http://h/x" are files of those names.
//
// Settings: ConfigureFilterUsingProfile takes them from a profile's streams
// (keeping the connections); without a profile 720 x 576 at 4,200,000 bit/s, a key frame every
// 8 s, 25 fps; audio 48,000 Hz stereo at 192,000 bit/s. IAMStreamConfig's
// SetFormat (a VIDEOINFOHEADER) may change the size and the bit rate.
//
// Threads: none of its own; each input runs on its upstream thread, both
// under one writer lock around the encoders and the muxer.
#pragma once

#include <cstdint>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"

namespace qmdshow::ff {

inline constexpr CLSID CLSID_WMAsfWriter = MakeGuid("{7C23220E-55BB-11D3-8B16-00C04FB6BD3D}");

// What the writer encodes.
struct AsfWriterSettings {
  int width = 720;
  int height = 576;
  int fps = 25;
  int64_t videoBitrate = 4200000;
  double qscale = 0;          // above 0: quality-based VBR at this quantiser; 0: the bit rate
  int secondsPerKey = 8;
  int audioRate = 48000;
  int audioChannels = 2;
  int64_t audioBitrate = 192000;
};

// The fixed quantiser of quality-based VBR: q = 2 + (100 - quality) x 29 / 99.
int AsfQualityToQscale(int quality);

// The provider of the writer's class.
void AsfWriterClasses(std::vector<qmcom::BuiltinClass>& classes);

}  // namespace qmdshow::ff
