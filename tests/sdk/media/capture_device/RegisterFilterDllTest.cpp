// Registration of a filter library: the library's own DllRegisterServer is
// what registers it; a library that cannot be loaded is shown in a message
// box; one without the entry point is not registered.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/Library.h"
#include "platform/win/Sinks.h"
#include "sdk/media/RegisterFilterDll.h"
#include "tests/filters/common/PluginTestUtil.h"
#include "tests/sdk/media/capture_device/DeviceFixture.h"

namespace capture_device_test {
namespace {

// The message boxes shown while it lives.
class MessageBoxes {
 public:
  MessageBoxes() {
    qmwin::SetMessageBoxHandler([this](HWND, const std::string& text, const std::string&, UINT) {
      texts.push_back(text);
      return IDOK;
    });
  }
  ~MessageBoxes() { qmwin::SetMessageBoxHandler({}); }
  std::vector<std::string> texts;
};

// Whether the program's registry store names the video renderer's class.
bool VideoRendererRegistered() {
  const char* folder = std::getenv("QM_REGISTRY_DIR");
  if (!folder) return false;
  for (const auto& [key, values] : qmfilters_test::ReadStore(folder)) {
    (void)values;
    if (key.find("175BADD4-7C86-43C7-98B1-6F1EA03BCD14") != std::string::npos ||
        key.find("175badd4-7c86-43c7-98b1-6f1ea03bcd14") != std::string::npos)
      return true;
  }
  return false;
}

TEST(RegisterFilterDll, RunsTheLibrarysOwnRegistration) {
  // Unregistered by the plug-in itself first, so that only its registration
  // can bring the class back.
  HMODULE plugin = LoadLibrary(QM_VIDEO_PLUGIN);
  ASSERT_NE(plugin, nullptr);
  auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(plugin, "DllUnregisterServer"));
  ASSERT_NE(unregister, nullptr);
  ASSERT_EQ(unregister(), S_OK);
  ASSERT_FALSE(VideoRendererRegistered());

  MessageBoxes boxes;
  EXPECT_EQ(RegisterFilterDll(qmwin::FromUtf8(QM_VIDEO_PLUGIN).c_str()), 1);
  EXPECT_TRUE(VideoRendererRegistered());
  EXPECT_TRUE(boxes.texts.empty());
  FreeLibrary(plugin);
}

struct FailRow {
  const char* label;
  std::wstring path;
  std::vector<std::string> boxes;
};
void PrintTo(const FailRow& row, std::ostream* os) { *os << row.label; }

class RegisterFilterDllFailure : public ::testing::TestWithParam<FailRow> {};

TEST_P(RegisterFilterDllFailure, GivesZero) {
  MessageBoxes boxes;
  EXPECT_EQ(RegisterFilterDll(GetParam().path.c_str()), 0);
  EXPECT_EQ(boxes.texts, GetParam().boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RegisterFilterDllFailure,
    ::testing::Values(
        FailRow{"missing_library", L"/no/such/folder/Filter.ax", {"Register Filter /no/such/folder/Filter.ax Failed!"}},
        FailRow{"empty_path", L"", {"Register Filter  Failed!"}},
        // Loaded, but it cannot register itself: no message.
        FailRow{"no_registration_entry_point", qmwin::FromUtf8(QM_UNREGISTRABLE_MODULE), {}}),
    [](const ::testing::TestParamInfo<FailRow>& info) { return std::string(info.param.label); });

TEST(RegisterFilterDll, ANullPathIsShownAsEmpty) {
  MessageBoxes boxes;
  EXPECT_EQ(RegisterFilterDll(nullptr), 0);
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"Register Filter  Failed!"});
}

}  // namespace
}  // namespace capture_device_test
