// Test hooks of the DirectShow layers (namespace qmdshow::testing). Each module
// has its own copy of the layers, so these report on the caller's copy.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace qmdshow::testing {
// Objects of the base classes alive in this copy (filters, pins, allocators,
// samples, clocks, enumerators, class factories): 0 when a test has released
// everything.
LONG ObjectCount();

// The synthetic video capture devices that the system device enumerator lists
// in the video input category, in order. A device's output pins are named by
// pinNames (empty: one pin "Capture"); every pin is a capture pin.
struct CaptureDevice {
  std::wstring friendlyName;
  std::vector<std::wstring> pinNames;
};
// Replaces the list (an empty list: no video input device). Enumerators
// already made keep the devices they listed.
void SetCaptureDevices(std::vector<CaptureDevice> devices);
// The list a module starts with: one device, "Synthetic Video Capture".
std::vector<CaptureDevice> DefaultCaptureDevices();

// Filter graph managers alive in this copy (each is also one of ObjectCount's objects).
LONG GraphManagerCount();

// true: FFmpeg counts as missing, so every FFmpeg-backed class factory gives
// E_FAIL (the file source and the layers without FFmpeg still work); false
// restores it.
void ForceFfmpegMissing(bool missing);

// The system audio renderer writes what it renders, from each Pause after
// Stop until Stop, to a WAV file at this path (empty: no file).
void SetAudioTap(const std::wstring& path);
}  // namespace qmdshow::testing

namespace qmdshow {
// Registers the graph layer's built-in classes with COM again (they register
// themselves when the module loads; calling this again has no effect).
void InstallBuiltins();
}  // namespace qmdshow
