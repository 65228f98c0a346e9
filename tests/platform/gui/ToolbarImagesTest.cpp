// Toolbar button pictures: every button of a toolbar gets a picture of the
// asked size with a transparent margin, and buttons look different.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/gui/ToolbarImages.h"

namespace {

size_t Opaque(const qmgui::ButtonImage& image) {
  size_t n = 0;
  for (uint32_t p : image.pixels) n += (p >> 24) != 0;
  return n;
}

TEST(ToolbarImagesTest, EveryButtonHasItsOwnVisiblePicture) {
  // The framework's file, edit, print and help commands and program ids.
  const unsigned ids[] = {57601, 57635, 57634, 57637, 57607, 57664, 32788, 32789, 1};
  std::set<std::vector<uint32_t>> seen;
  for (unsigned id : ids) {
    SCOPED_TRACE(id);
    const qmgui::ButtonImage image = qmgui::DrawButtonImage(id, 18, 18);
    ASSERT_EQ(image.width, 18);
    ASSERT_EQ(image.height, 18);
    ASSERT_EQ(image.pixels.size(), 18u * 18u);
    // Visible, but not a filled square: the corner stays transparent.
    EXPECT_GT(Opaque(image), 20u);
    EXPECT_LT(Opaque(image), 18u * 18u - 10u);
    EXPECT_EQ(image.pixels[17 * 18 + 17] >> 24, 0u);
    EXPECT_TRUE(seen.insert(image.pixels).second) << "same picture as an earlier button";
  }
}

TEST(ToolbarImagesTest, SizesAreKeptWithinLimits) {
  const struct {
    int w, h, wantW, wantH;
  } cases[] = {{16, 15, 16, 15}, {32, 32, 32, 32}, {0, -3, 8, 8}, {1000, 20, 64, 20}};
  for (const auto& c : cases) {
    const qmgui::ButtonImage image = qmgui::DrawButtonImage(57601, c.w, c.h);
    EXPECT_EQ(image.width, c.wantW);
    EXPECT_EQ(image.height, c.wantH);
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.wantW) * c.wantH);
    EXPECT_GT(Opaque(image), 0u);
  }
}

}  // namespace
