// The conversions of the exported functions on a card opened without
// hardware, through the library as an application calls it.
#include <cstring>

#include <gtest/gtest.h>

#include "sdk/api/Qm4400ruzplay.h"

namespace {

constexpr uint32_t kCard = 5;
constexpr uint32_t kPoison = 0xA5A5A5A5u;

class NoHardwareCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    opened_ = Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT | QM4400RUZPLAY_OPEN_NO_HARDWARE,
                                             kCard);
  }
  static void TearDownTestSuite() {
    if (opened_) Norvane_Qm4400ruzplay_CloseCard(kCard);
  }
  void SetUp() override { ASSERT_EQ(opened_, 1) << "the card did not open without hardware"; }
  static MediaFileInformation Poisoned() {
    MediaFileInformation info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
  }
  static int opened_;
};

int NoHardwareCard::opened_ = 0;

struct RefusalCase {
  const char* what;
  int (*call)(uint32_t* out);
  int result;
};

TEST_F(NoHardwareCard, RefusedConversionsWriteNothing) {
  const RefusalCase cases[] = {
      {"audio source 4", [](uint32_t*) { return Norvane_Qm4400ruzplay_SetAudioSource(4, kCard); }, 0},
      {"audio source 0", [](uint32_t*) { return Norvane_Qm4400ruzplay_SetAudioSource(0, kCard); }, 0},
      {"audio source 3 needs no call", [](uint32_t*) { return Norvane_Qm4400ruzplay_SetAudioSource(3, kCard); }, 1},
      {"video relay type 0", [](uint32_t*) { return Norvane_Qm4400ruzplay_SetVideoRelayMode(0, 1, kCard); }, 0},
      {"video relay type 12 read",
       [](uint32_t* out) { return Norvane_Qm4400ruzplay_GetVideoRelayMode(12, out, kCard); }, 0},
      {"video relay type 0 read", [](uint32_t* out) { return Norvane_Qm4400ruzplay_GetVideoRelayMode(0, out, kCard); },
       0},
      {"audio relay 2", [](uint32_t*) { return Norvane_Qm4400ruzplay_SetAudioRelayMode(2, 1, kCard); }, 0},
      {"audio relay 5 read", [](uint32_t* out) { return Norvane_Qm4400ruzplay_GetAudioRelayMode(5, out, kCard); }, 0},
      {"sub saturation selector 2",
       [](uint32_t* out) { return Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(out, 2, kCard); }, 0},
      {"sub saturation selector 3 set",
       [](uint32_t*) { return Norvane_Qm4400ruzplay_SetVideoInputSubSaturation(128, 3, kCard); }, 0},
      {"black level read", [](uint32_t* out) { return Norvane_Qm4400ruzplay_GetVideoBlackLevel(out, kCard); }, 1},
      {"black level set", [](uint32_t*) { return Norvane_Qm4400ruzplay_SetVideoBlackLevel(7, kCard); }, 1},
      {"restore default", [](uint32_t*) { return Norvane_Qm4400ruzplay_RestoreDefault(kCard); }, 1},
      {"closing a handle that is no event",
       [](uint32_t*) { return Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(nullptr, kCard); }, 1},
  };
  for (const RefusalCase& c : cases) {
    uint32_t out = kPoison;
    EXPECT_EQ(c.call(&out), c.result) << c.what;
    EXPECT_EQ(out, kPoison) << c.what;
  }
}

TEST_F(NoHardwareCard, TheOverlayModeReadsBackWhatWasSet) {
  uint32_t mode = kPoison;
  ASSERT_EQ(Norvane_Qm4400ruzplay_CgGetOverlayMode(&mode, kCard), 1);
  EXPECT_EQ(mode, 1u) << "the mode before any is set";
  for (const uint32_t set : {0u, 1u, 2u, 3u, 4u}) {
    mode = kPoison;
    EXPECT_EQ(Norvane_Qm4400ruzplay_CgSetOverlayMode(set, kCard), 1);
    EXPECT_EQ(Norvane_Qm4400ruzplay_CgGetOverlayMode(&mode, kCard), 1);
    EXPECT_EQ(mode, set);
  }
  EXPECT_EQ(Norvane_Qm4400ruzplay_CgGetOverlayMode(nullptr, kCard), 0);
  Norvane_Qm4400ruzplay_CgSetOverlayMode(1, kCard);
}

TEST_F(NoHardwareCard, AnalysisOptionAbove100IsRefusedBeforeAnything) {
  MediaFileInformation info = Poisoned();
  uint32_t error = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetAnalyzedMediaFileInformation(L"clip.mpg", 101, &error, &info, kCard), 0);
  EXPECT_EQ(error, kPoison);
  EXPECT_EQ(info.nWidth, static_cast<int32_t>(kPoison));
}

TEST_F(NoHardwareCard, FailedAnalysisSetsTheErrorAndClearsNineFields) {
  MediaFileInformation info = Poisoned();
  uint32_t error = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_GetAnalyzedMediaFileInformation(L"/nonexistent/clip.mpg", 0, &error, &info, kCard),
            0);
  EXPECT_EQ(error, 1u);
  EXPECT_EQ(info.dwLength, 0u);
  EXPECT_EQ(info.nWidth, 0);
  EXPECT_EQ(info.fFrameRate, 0.0f);
  EXPECT_EQ(info.fFrameDuration, 0.0f);
  EXPECT_EQ(info.nValue8, 0);
  EXPECT_EQ(info.nValue9, static_cast<int32_t>(kPoison));
}

TEST_F(NoHardwareCard, TimeCodesAndFileInformationWithoutAFile) {
  // A graph without a file still has its (zero) start and stop positions.
  uint32_t start = kPoison, stop = kPoison, position = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaPeek(&start, &stop, kCard), 1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(stop, 0u);
  start = stop = kPoison;
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaNextPeek(&start, &stop, kCard), 1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(stop, 0u);
  EXPECT_EQ(Norvane_Qm4400ruzplay_MediaGetTimeCode(&position, kCard), 0);
  EXPECT_EQ(position, 0u);
  for (auto get : {&Norvane_Qm4400ruzplay_MediaGetFileInformation, &Norvane_Qm4400ruzplay_MediaNextGetFileInformation}) {
    MediaFileInformation info = Poisoned();
    EXPECT_EQ(get(&info, kCard), 0);
    EXPECT_EQ(info.dwLength, 0u);
    EXPECT_EQ(info.fFrameRate, 0.0f);
    EXPECT_EQ(info.nValue8, 0);
    EXPECT_EQ(info.nValue9, static_cast<int32_t>(kPoison));
  }
}

TEST_F(NoHardwareCard, VersionsAreWrittenOnlyOnSuccess) {
  for (auto get : {&Norvane_Qm4400ruzplay_GetBoardVersion, &Norvane_Qm4400ruzplay_GetFPGAVersion,
                   &Norvane_Qm4400ruzplay_GetDriverVersion}) {
    uint32_t version = kPoison;
    const int result = get(&version, kCard);
    if (result)
      EXPECT_NE(version, kPoison);
    else
      EXPECT_EQ(version, kPoison);
  }
}

}  // namespace
