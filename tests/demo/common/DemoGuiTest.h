// What every GUI test program of the demonstration program starts with: the
// toolkit started once for the whole program and stopped at its end, and the
// captions of the program's windows as the tests look for them.
#pragma once

#include <gtest/gtest.h>

#include "tests/demo/common/DemoWindows.h"

namespace cgdemotest {

class DemoGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(StartDemoGui()); }
  void TearDown() override { StopDemoGui(); }
};

// Registers the environment; a test program names it once at namespace scope.
inline const ::testing::Environment* const g_demoGuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new DemoGuiEnvironment);

inline constexpr const char* kSelectCaption = "板卡选择(Card Select)";
inline constexpr const char* kColorBarCaption = "彩条(Color bar)";
inline constexpr const char* kCaptionCaption = "Character Display";
inline constexpr const char* kAreaMoveCaption = "Video Area Move";
inline constexpr const char* kSpeedTestCaption = "Board Speed Test";

}  // namespace cgdemotest
