// The preview surfaces: creation by format, release, window, and the copy
// of a picture into the off-screen surface.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/imaging/preview/DirectDrawPreview.h"

namespace {

HWND FakeWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)); }

TEST(DirectDrawPreviewTest, CreateMakesTheSurfacesOfItsFormat) {
  struct Case {
    int format, width, height;
    int result, surfaceWidth, surfaceHeight, pitch;
  } cases[] = {
      {1, 720, 576, 1, 704, 568, 1408}, {1, 720, 480, 1, 704, 472, 1408}, {2, 32, 480, 1, 32, 480, 128},
      {2, 8, 170, 1, 8, 170, 32},       {0, 720, 576, 0, 0, 0, 0},        {3, 720, 576, 0, 0, 0, 0},
      {1, 16, 100, 0, 0, 0, 0},         {1, 100, 8, 0, 0, 0, 0},          {2, 0, 10, 0, 0, 0, 0},
      {2, 4000, 10, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CDirectDrawPreview preview;
    EXPECT_EQ(preview.IsReady(), 0);
    EXPECT_EQ(preview.Create(c.format, c.width, c.height), c.result) << c.format << " " << c.width;
    EXPECT_EQ(preview.IsReady(), c.result);
    EXPECT_EQ(preview.SurfaceWidth(), c.surfaceWidth);
    EXPECT_EQ(preview.SurfaceHeight(), c.surfaceHeight);
    EXPECT_EQ(preview.SurfacePitch(), c.pitch);
    EXPECT_EQ(preview.Release(), 1);
    EXPECT_EQ(preview.IsReady(), 0);
    EXPECT_EQ(preview.SurfaceBits(), nullptr);
  }
}

TEST(DirectDrawPreviewTest, CreateAgainReplacesTheSurfaces) {
  CDirectDrawPreview preview;
  ASSERT_EQ(preview.Create(2, 64, 64), 1);
  ASSERT_EQ(preview.AttachWindow(FakeWindow()), 1);
  EXPECT_EQ(preview.Create(1, 720, 576), 1);
  EXPECT_EQ(preview.SurfaceWidth(), 704);
  EXPECT_EQ(preview.m_hWindow, nullptr);  // the new surfaces are not attached yet
  EXPECT_EQ(preview.Create(9, 1, 1), 0);  // a failed create leaves nothing
  EXPECT_EQ(preview.IsReady(), 0);
  EXPECT_EQ(preview.AttachWindow(FakeWindow()), 0);
}

TEST(DirectDrawPreviewTest, ShowFrameCopiesThePicture) {
  CDirectDrawPreview preview;
  std::vector<uint8_t> picture(32 * 16 * 2);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(preview.ShowFrame(FakeWindow(), picture.data(), 0, 0, 400, 300), 0);  // not ready
  ASSERT_EQ(preview.Create(1, 32, 16), 1);
  EXPECT_EQ(preview.AttachWindow(nullptr), 0);
  EXPECT_EQ(preview.AttachWindow(FakeWindow()), 1);
  EXPECT_EQ(preview.ShowFrame(FakeWindow(), nullptr, 0, 0, 400, 300), 0);
  EXPECT_EQ(preview.ShowFrame(FakeWindow(), picture.data(), 0, 0, 0, 300), 0);
  EXPECT_EQ(preview.ShowFrame(FakeWindow(), picture.data(), 10, 20, 400, 300), 1);
  EXPECT_EQ(preview.m_nFramesShown, 1u);
  EXPECT_EQ(preview.m_nShowX, 10);
  EXPECT_EQ(preview.m_nShowHeight, 300);
  // Cropped by 8 pixels left and right and 4 lines top and bottom.
  const uint8_t* s = preview.SurfaceBits();
  ASSERT_EQ(preview.SurfaceWidth(), 16);
  ASSERT_EQ(preview.SurfaceHeight(), 8);
  for (int row = 0; row < 8; ++row)
    for (int b = 0; b < 32; ++b)
      ASSERT_EQ(s[row * 32 + b], picture[(row + 4) * 64 + 16 + b]) << row << " " << b;

  CDirectDrawPreview argb;
  ASSERT_EQ(argb.Create(2, 4, 2), 1);
  std::vector<uint8_t> bgra(4 * 2 * 4, 0x77);
  EXPECT_EQ(argb.ShowFrame(nullptr, bgra.data(), 0, 0, 4, 2), 1);
  EXPECT_EQ(std::vector<uint8_t>(argb.SurfaceBits(), argb.SurfaceBits() + 32), bgra);
}

}  // namespace
