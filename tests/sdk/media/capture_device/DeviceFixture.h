// What the capture-device tests share: the renderer plug-ins registered in a
// temporary store for the program, the synthetic capture devices a test
// lists, and looks at a built graph (the connected capture pin, the device's
// format, the filters left alive).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/Testing.h"
#include "platform/win/Kernel.h"
#include "sdk/media/FilterGraph.h"
#include "tests/sdk/media/filtergraph/GraphHarness.h"

namespace capture_device_test {

// The Chinese word for capture, as a Chinese system's driver names its pin.
inline const std::wstring kChineseCapture = L"\u6355\u83b7";

// Both renderer plug-ins in a temporary store for the whole program.
class PluginEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    store_ = new filtergraph_test::PluginStore(QM_REGSVR, QM_VIDEO_PLUGIN, QM_AUDIO_PLUGIN);
    ASSERT_TRUE(store_->Registered());
  }
  void TearDown() override {
    delete store_;
    store_ = nullptr;
  }

 private:
  filtergraph_test::PluginStore* store_ = nullptr;
};

// The name of the device's connected output pin (UTF-8); empty when none is.
inline std::string ConnectedOutputName(IBaseFilter* device) {
  std::string name;
  IEnumPins* pins = nullptr;
  if (!device || FAILED(device->EnumPins(&pins)) || !pins) return name;
  IPin* pin = nullptr;
  while (name.empty() && pins->Next(1, &pin, nullptr) == S_OK) {
    IPin* peer = nullptr;
    PIN_INFO info{};
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer && SUCCEEDED(pin->QueryPinInfo(&info))) {
      if (info.dir == PINDIR_OUTPUT) name = qmwin::ToUtf8(info.achName);
      if (info.pFilter) info.pFilter->Release();
    }
    if (peer) peer->Release();
    pin->Release();
  }
  pins->Release();
  return name;
}

// The bitmap header of a capture format.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t sizeImage = 0;
};
inline Picture FormatOf(IAMStreamConfig* config) {
  Picture p;
  AM_MEDIA_TYPE* mt = nullptr;
  if (!config || FAILED(config->GetFormat(&mt)) || !mt) return p;
  if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    p = {bmi.biWidth, bmi.biHeight, bmi.biBitCount, bmi.biSizeImage};
  }
  DeleteMediaType(mt);
  return p;
}

// A fixture with COM up, the recording harness, and the device list put back
// to the layer's default afterwards; every object of the layers made during
// a test is gone at its end.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { objectsBefore_ = qmdshow::testing::ObjectCount(); }
  void TearDown() override {
    qmdshow::testing::SetCaptureDevices(qmdshow::testing::DefaultCaptureDevices());
    EXPECT_EQ(qmdshow::testing::ObjectCount(), objectsBefore_) << "objects of the layers left alive";
  }
  static void Devices(std::vector<qmdshow::testing::CaptureDevice> devices) {
    qmdshow::testing::SetCaptureDevices(std::move(devices));
  }

  filtergraph_test::GraphHarness harness_;
  LONG objectsBefore_ = 0;
};

}  // namespace capture_device_test
