// The public header used from C.
#include <cstring>

#include <gtest/gtest.h>

#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayWait.h"

extern "C" int qm_header_check_sizes(void);
extern "C" unsigned int qm_header_check_version(void);
extern "C" int qm_header_check_refused(void);
extern "C" int qm_header_check_values(uint32_t* values, int count);
extern "C" void qm_header_check_recorder_settings(unsigned char* bytes);
extern "C" void qm_header_check_record_layout(unsigned long* out);
extern "C" int qm_header_check_waits(uint32_t* results);

TEST(PublicHeader, UsableFromC) {
  EXPECT_EQ(qm_header_check_sizes(), static_cast<int>(sizeof(MediaTimeCode) + sizeof(MediaFileInformation) +
                                                      sizeof(TestCommand)));
  EXPECT_EQ(qm_header_check_version(), 0x40000u);
  EXPECT_EQ(qm_header_check_refused(), 1);
}

// A C program sees the same values: the C check returns them in the order
// listed here.
TEST(PublicValues, CSeesTheSameValues) {
  const uint32_t expected[] = {
      QM4400RUZPLAY_VIDEO_MODE_PAL,          QM4400RUZPLAY_SYNC_SOURCE_INTERNAL,   QM4400RUZPLAY_VIDEO_SOURCE_ASI,
      QM4400RUZPLAY_OVERLAY_MODE_KEYING,     QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SOURCE, QM4400RUZPLAY_RECORDER_TYPE_PROGRAM,
      QM4400RUZPLAY_RECORDER_MODE_FILE,      QM4400RUZPLAY_MEDIA_STATUS_STOPPED,   QM4400RUZPLAY_VOLUME_MAX,
      QM4400RUZPLAY_MEDIA_VOLUME_UNITY,      QM4400RUZPLAY_VIDEO_RELAY_1};
  constexpr int kCount = static_cast<int>(sizeof expected / sizeof expected[0]);
  uint32_t values[kCount] = {};
  ASSERT_EQ(qm_header_check_values(values, kCount), kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(values[i], expected[i]) << "value " << i;
}

// The settings record a C caller fills is the seven little-endian words the
// recorder reads, in the order of the fields.
TEST(PublicValues, RecorderSettingsFromCAreTheWordsTheRecorderReads) {
  unsigned char bytes[sizeof(RecorderSettings)] = {};
  qm_header_check_recorder_settings(bytes);
  RecorderSettings read;
  std::memcpy(&read, bytes, sizeof read);
  EXPECT_EQ(read.nMode, static_cast<int32_t>(QM4400RUZPLAY_RECORDER_MODE_FILE));
  EXPECT_EQ(read.nVideoBitRate, 4000);
  EXPECT_EQ(read.nPixelFormat, 1);
  EXPECT_EQ(read.nAspect, 2);
  EXPECT_EQ(read.nGraphValue[0], 16);
  EXPECT_EQ(read.nGraphValue[1], 20);
  EXPECT_EQ(read.nGraphValue[2], 24);
  const unsigned char word1[4] = {0xA0, 0x0F, 0, 0};  // 4000 at byte 4
  EXPECT_EQ(std::memcmp(bytes + 4, word1, 4), 0);
  EXPECT_EQ(bytes[24], 24);
}

// The byte-exact records lay out in C as the library's C++ does.
TEST(PublicValues, ByteExactRecordsHaveTheSameLayoutInC) {
  unsigned long layout[7] = {};
  qm_header_check_record_layout(layout);
  const unsigned long expected[7] = {28, 17416, 88, 132, 288, 220, 6};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(layout[i], expected[i]) << "entry " << i;
}

// The wait header is plain C too: a C caller's failed waits and close, and
// the result values as the platform's waits give them.
TEST(PublicHeader, TheWaitsFromC) {
  uint32_t results[7] = {};
  ASSERT_EQ(qm_header_check_waits(results), 7);
  EXPECT_EQ(results[0], QM4400RUZPLAY_WAIT_FAILED);
  EXPECT_EQ(results[1], QM4400RUZPLAY_WAIT_FAILED);
  EXPECT_EQ(results[2], 0u);
  const uint32_t values[] = {0u, 258u, 0xFFFFFFFFu, 64u};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[3 + i], values[i]) << "value " << i;
}
