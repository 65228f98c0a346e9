/*
 * Checks the contents of the prepared EEPROM image and the functions that save an image to a file
 * and load it back. The file test uses one path throughout: a full image, then a two-byte file,
 * then one that is too long, and at last no file.
 */
#include "platform/card/model/EepromImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qmcard::model {
namespace {

TEST(EepromImageTest, PreparedImageLayout) {
  const EepromImage img = PreparedEepromImage();
  EXPECT_EQ(img[124], 0x00);
  EXPECT_EQ(img[125], 0x01);
  EXPECT_EQ(img[126], 0x02);
  EXPECT_EQ(img[127], 0x00);
  EXPECT_EQ(img[240], 0x44);
  EXPECT_EQ(img[241], 0x00);
  EXPECT_EQ(img[242], 1);
  EXPECT_EQ(img[245], 0x20);
  EXPECT_EQ(img[248], 0x01);
  EXPECT_EQ(img[251], 0x12);
  EXPECT_EQ(img[252], 0x34);
  EXPECT_EQ(img[56], 1);
  EXPECT_EQ(img[57], 128);
  for (int a = 0; a < 48; ++a) EXPECT_EQ(img[a], 0xFF) << a;
}

TEST(EepromImageTest, FileRoundTripAndLimits) {
  const std::string path = ::testing::TempDir() + "eeprom-" + std::to_string(getpid()) + ".bin";
  EepromImage img = PreparedEepromImage();
  // Byte 3 lies in the range that the prepared image leaves at 0xFF, so this change shows that the
  // file carries the bytes of this very image.
  img[3] = 0x33;
  ASSERT_TRUE(SaveEepromImageFile(path, img));
  EepromImage back = ErasedEepromImage();
  ASSERT_TRUE(LoadEepromImageFile(path, &back));
  EXPECT_EQ(back, img);

  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("AB", f);
  std::fclose(f);
  ASSERT_TRUE(LoadEepromImageFile(path, &back));
  EXPECT_EQ(back[0], 'A');
  EXPECT_EQ(back[1], 'B');
  EXPECT_EQ(back[2], 0xFF);

  // 257 bytes are one too many and the load fails, as it does once the file is removed.
  f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 257; ++i) std::fputc(0, f);
  std::fclose(f);
  EXPECT_FALSE(LoadEepromImageFile(path, &back));
  std::remove(path.c_str());
  EXPECT_FALSE(LoadEepromImageFile(path, &back));
}

}  // namespace
}  // namespace qmcard::model
