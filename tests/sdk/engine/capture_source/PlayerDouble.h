// A stand-in of the media-file player for the tests of the video source
// switch: this program links it in place of the player of the card library
// (every member of CMediaFilePlayer is defined here, so the linker takes
// none from the library). Its capture-device operations are recorded; the
// rest answers as a player without a file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace playerdouble {

struct DeviceCall {
  std::string operation;  // "SetStartReference", "StartDeviceGraph", "StopDeviceGraph", "ShowDeviceProperties"
  LONGLONG value = 0;     // the start reference
  std::wstring name;      // the device name
  int width = 0;
  int height = 0;
};

// The calls so far, oldest first, and emptied.
std::vector<DeviceCall> TakeCalls();
// What StartDeviceGraph and ShowDeviceProperties answer (1 at first).
void SetDeviceResult(int result);

}  // namespace playerdouble
