// The system device enumerator (ICreateDevEnum) and its device monikers.
//
// The video input category lists the synthetic capture devices set with
// qmdshow::testing::SetCaptureDevices; every other category, and an empty
// device list, give S_FALSE and no enumerator. A device moniker binds to the
// device filter (BindToObject) and to a property bag (BindToStorage) with
// "FriendlyName" and "DevicePath"; its display name is "@device:pnp:" and the
// device path.
#pragma once

#include <string>

#include <vector>

#include "platform/dshow/Streams.h"
#include "platform/dshow/Testing.h"

namespace qmdshow::graph {

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv);

// The devices listed now (qmdshow::testing::SetCaptureDevices).
std::vector<testing::CaptureDevice> CaptureDevices();

// The device path of the device at index in the list: "\\?\qm-synthetic#video#<index>".
std::wstring SyntheticDevicePath(size_t index);

}  // namespace qmdshow::graph
