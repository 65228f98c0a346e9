// The media-file player's capture-device operations: the graph is made by
// the first start and kept, a device once opened stays (later starts run it
// again whatever name they pass), and a start that finds no device open
// opens the named one, also after an open that failed.
#include <memory>

#include "sdk/media/MediaFilePlayer.h"
#include "tests/sdk/media/capture_device/DeviceFixture.h"

namespace capture_device_test {
namespace {

class DevicePlayerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    player_ = std::make_unique<CMediaFilePlayer>();
  }
  void TearDown() override {
    player_.reset();  // the graph and its device go with the player
    DeviceTest::TearDown();
  }
  CFilterGraph* Graph() const { return player_->m_pDeviceGraph; }
  std::string OpenDeviceName() const {
    if (!Graph() || !Graph()->m_pCaptureDevice) return "";
    FILTER_INFO info{};
    if (FAILED(Graph()->m_pCaptureDevice->QueryFilterInfo(&info))) return "?";
    if (info.pGraph) info.pGraph->Release();
    return qmwin::ToUtf8(info.achName);
  }

  std::unique_ptr<CMediaFilePlayer> player_;
};

TEST_F(DevicePlayerTest, NothingToStopOrShowBeforeTheFirstStart) {
  EXPECT_EQ(player_->StopDeviceGraph(), 0);
  EXPECT_EQ(player_->ShowDeviceProperties(), 0);
  EXPECT_EQ(Graph(), nullptr);
}

TEST_F(DevicePlayerTest, AMissingDeviceGivesZeroAndALaterStartOpensIt) {
  Devices({});
  EXPECT_EQ(player_->StartDeviceGraph(CString(L"Cam"), 720, 576), 0);
  ASSERT_NE(Graph(), nullptr) << "the graph is kept";
  CFilterGraph* const graph = Graph();
  EXPECT_TRUE(filtergraph_test::GraphHarness::FilterNames(*graph).empty()) << "nothing of the failed open stays";
  EXPECT_EQ(player_->StopDeviceGraph(), 1) << "a graph that is not running stops";

  // The device is there now: the next start opens it rather than running an
  // empty graph.
  Devices({{L"Cam", {L"Capture"}}});
  EXPECT_EQ(player_->StartDeviceGraph(CString(L"Cam"), 352, 288), 1);
  EXPECT_EQ(Graph(), graph);
  EXPECT_EQ(OpenDeviceName(), "Cam");
  EXPECT_EQ(FormatOf(Graph()->m_pStreamConfig).width, 352);
  EXPECT_EQ(Graph()->IsRunning(), 1);
  EXPECT_EQ(player_->StopDeviceGraph(), 1);
  EXPECT_EQ(Graph()->IsStopped(), 1);
}

// Once open, the device stays: a start with another name runs it again; a
// stop does not close it.
TEST_F(DevicePlayerTest, LaterStartsRunTheOpenDeviceAgain) {
  Devices({{L"Cam A", {L"Capture"}}, {L"Cam B", {L"Capture"}}});
  ASSERT_EQ(player_->StartDeviceGraph(CString(L"Cam A"), 720, 576), 1);
  IBaseFilter* const device = Graph()->m_pCaptureDevice;
  EXPECT_EQ(player_->StopDeviceGraph(), 1);
  EXPECT_EQ(player_->StartDeviceGraph(CString(L"Cam B"), 352, 288), 1);
  EXPECT_EQ(Graph()->m_pCaptureDevice, device);
  EXPECT_EQ(OpenDeviceName(), "Cam A");
  EXPECT_EQ(FormatOf(Graph()->m_pStreamConfig).width, 720);
  EXPECT_EQ(Graph()->IsRunning(), 1);
  // The player goes with its graph running: nothing is left behind.
}

// After the player's close the graph is empty: a start opens the device anew.
TEST_F(DevicePlayerTest, AStartAfterTheCloseOpensTheDeviceAgain) {
  Devices({{L"Cam", {L"Capture"}}});
  ASSERT_EQ(player_->StartDeviceGraph(CString(L"Cam"), 720, 576), 1);
  EXPECT_EQ(player_->CloseAll(), 1);
  EXPECT_EQ(Graph()->m_pCaptureDevice, nullptr);
  EXPECT_EQ(player_->StartDeviceGraph(CString(L"Cam"), 720, 576), 1);
  EXPECT_EQ(OpenDeviceName(), "Cam");
  EXPECT_EQ(Graph()->IsRunning(), 1);
}

}  // namespace
}  // namespace capture_device_test
