// The public header used from C.
#include <gtest/gtest.h>

#include "sdk/api/Qm4400ruzplay.h"

extern "C" int qm_header_check_sizes(void);
extern "C" unsigned int qm_header_check_version(void);
extern "C" int qm_header_check_refused(void);

TEST(PublicHeader, UsableFromC) {
  EXPECT_EQ(qm_header_check_sizes(), static_cast<int>(sizeof(MediaTimeCode) + sizeof(MediaFileInformation) +
                                                      sizeof(TestCommand)));
  EXPECT_EQ(qm_header_check_version(), 0x40000u);
  EXPECT_EQ(qm_header_check_refused(), 1);
}
