// The capture side's built-in classes: the capture graph builder, the system
// device enumerator, the synthetic video capture device (the first device of
// the list, when created by its CLSID) and the DMO wrapper filter.
#include "platform/dshow/Testing.h"
#include "platform/dshow/graph/Builtins.h"
#include "platform/dshow/graph/CaptureGraphBuilder.h"
#include "platform/dshow/graph/DeviceEnum.h"
#include "platform/dshow/graph/DmoWrapper.h"
#include "platform/dshow/graph/SyntheticCapture.h"

namespace qmdshow::graph {

namespace {
HRESULT CreateFirstCaptureDevice(IUnknown* outer, REFIID riid, void** ppv) {
  return qmcom::Guarded([&] {
    std::vector<testing::CaptureDevice> devices = CaptureDevices();
    testing::CaptureDevice device = devices.empty() ? testing::DefaultCaptureDevices().front() : devices.front();
    return CreateSyntheticCapture(device, outer, riid, ppv);
  });
}
}  // namespace

void CaptureClasses(std::vector<qmcom::BuiltinClass>& classes) {
  classes.push_back({CLSID_CaptureGraphBuilder2, L"Capture Graph Builder 2", &CreateCaptureGraphBuilder, 0,
                     GUID_NULL, {}, {}});
  classes.push_back({CLSID_SystemDeviceEnum, L"System Device Enumerator", &CreateSystemDeviceEnum, 0, GUID_NULL, {}, {}});
  classes.push_back({CLSID_SyntheticVideoCapture, L"Synthetic Video Capture", &CreateFirstCaptureDevice,
                     MERIT_DO_NOT_USE, CLSID_VideoInputDeviceCategory, {}, {{MEDIATYPE_Video, GUID_NULL}}});
  classes.push_back({CLSID_DMOWrapperFilter, L"DMO Wrapper Filter", &CreateDmoWrapper, MERIT_DO_NOT_USE,
                     CLSID_LegacyAmFilterCategory, {}, {}});
}

}  // namespace qmdshow::graph
