// The media-file player as the engine's open and close use it, and as a
// player without a file answers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/media/MediaFilePlayer.h"

namespace {

TEST(MediaFilePlayerTest, OpenAndCloseSequence) {
  size_t handles = qmwin::OpenHandleCount();
  {
    CMediaFilePlayer player;
    EXPECT_EQ(player.m_nCurrentRenderTarget, 0);
    player.m_dwOutputMode = CMediaFilePlayer::kOutputToComputer;
    EXPECT_EQ(player.Initialize(5, 0x5110), 1);
    EXPECT_EQ(player.m_nCardIndex, 5);
    EXPECT_EQ(player.m_nBoardId, 0x5110);
    EXPECT_EQ(player.m_bInitialized, 1);
    EXPECT_EQ(player.m_dwOutputMode, CMediaFilePlayer::kOutputToComputer);
    EXPECT_EQ(player.Stop(), 0);  // no file
    EXPECT_EQ(player.CloseAll(), 1);
  }
  EXPECT_EQ(qmwin::OpenHandleCount(), handles);
}

TEST(MediaFilePlayerTest, WithoutAFileEveryFileOperationFails) {
  CMediaFilePlayer player;
  MediaFileRecord record;
  memset(&record, 0x5A, sizeof record);
  EXPECT_EQ(player.AnalyzeFile(L"/tmp/none.mpg", 0, &record), 0);
  EXPECT_EQ(record.dwStatus, CMediaFilePlayer::kStatusOpenFailed);
  EXPECT_EQ(record.dwWidth, 0u);
  EXPECT_EQ(record.rtFrameDuration, 0);
  memset(&record, 0x5A, sizeof record);
  EXPECT_EQ(player.GetFileInformation(&record), 0);
  EXPECT_EQ(record.nFileType, 0);
  EXPECT_EQ(player.OpenNext(L"/tmp/none.mpg"), 0);
  EXPECT_EQ(player.IsFileOpen(), 0);
  EXPECT_EQ(player.NextIsFileOpen(), 0);
  EXPECT_EQ(player.Play(), 0);
  EXPECT_EQ(player.Pause(), 0);
  EXPECT_EQ(player.NextStop(), 1);
  DWORD status = 9;
  EXPECT_EQ(player.GetStatus(&status), 1);
  EXPECT_EQ(status, 0u);
  status = 9;
  EXPECT_EQ(player.NextGetStatus(&status), 1);
  EXPECT_EQ(status, 0u);
  int ended = 0;
  EXPECT_EQ(player.CheckEndOfStream(&ended), 0);
  EXPECT_EQ(player.StartTsPlayback(256, 257, 3, 1, 188, 1, nullptr), 0);
  EXPECT_EQ(player.StopTsPlayback(), 1);
  EXPECT_EQ(player.ConfigRecordGraph(4000000, 0, 0, 0, 2), 0);
  EXPECT_EQ(player.StopRecordGraph(0), 1);
}

TEST(MediaFilePlayerTest, SettingsAreCheckedAndKept) {
  CMediaFilePlayer player;
  EXPECT_EQ(player.SetRate(0.09), 0);
  EXPECT_EQ(player.NextSetRate(0.0), 0);
  EXPECT_EQ(player.SetRate(0.1), 1);
  EXPECT_EQ(player.NextSetRate(2.0), 1);
  EXPECT_EQ(player.SetContrast(256), 0);
  EXPECT_EQ(player.SetContrast(200), 1);
  EXPECT_EQ(player.NextSetAudioChannel(4), 0);
  EXPECT_EQ(player.NextSetAudioChannel(3), 1);
  EXPECT_EQ(player.NextSetDemultiplexerNumber(2), 0);
  EXPECT_EQ(player.SetStartReference(123456789), 1);
  EXPECT_EQ(player.m_rtStartReference, 123456789);
  EXPECT_EQ(player.m_settings[0].dwContrast, 200u);
  EXPECT_EQ(player.m_settings[1].dRate, 2.0);
  // A switch exchanges the current and the next graph and toggles the target.
  EXPECT_EQ(player.SwitchToNext(), 1);
  EXPECT_EQ(player.m_nCurrentRenderTarget, 1);
  EXPECT_EQ(player.m_settings[0].dRate, 2.0);
  EXPECT_EQ(player.m_settings[1].dwContrast, 200u);
}

TEST(MediaFilePlayerTest, EndOfFileEventIsTheApplications) {
  CMediaFilePlayer player;
  EXPECT_EQ(player.SignalEndOfFileEvent(), 0);
  EXPECT_EQ(player.ResetEndOfFileEvent(), 0);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, static_cast<const wchar_t*>(nullptr));
  player.m_hEndOfFileEvent = event;
  EXPECT_EQ(player.SignalEndOfFileEvent(), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(player.ResetEndOfFileEvent(), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(MediaFilePlayerTest, OperationsFromSeveralThreads) {
  CMediaFilePlayer player;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&player, t] {
      for (int i = 0; i < 500; ++i) {
        player.SetAudioVolumn(static_cast<DWORD>(i % 256));
        player.SetStartReference(i * t);
        if (i % 50 == 0) player.SwitchToNext();
        DWORD status = 0;
        player.GetStatus(&status);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_LE(player.m_settings[0].dwVolume, 255u);
}

}  // namespace
