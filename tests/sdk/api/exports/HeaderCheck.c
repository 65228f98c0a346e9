/* The public header compiles as C; a C program can call the library. */
#include <string.h>

#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayWait.h"

int qm_header_check_sizes(void) {
  /* The records a C caller lays out must agree with the library's. */
  return (int)(sizeof(MediaTimeCode) + sizeof(MediaFileInformation) + sizeof(TestCommand));
}

unsigned int qm_header_check_version(void) {
  uint32_t version = 0;
  if (!Norvane_Qm4400ruzplay_GetSdkVersion(&version)) return 0;
  return version;
}

int qm_header_check_refused(void) {
  MediaFrame frame;
  uint32_t start = 7, stop = 7;
  memset(&frame, 0, sizeof frame);
  int refused;
  refused = Norvane_Qm4400ruzplay_MediaPeek(&start, &stop, 16) == 0 && start == 7 && stop == 7;
  refused = refused && Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(frame, 16) == 0;
  return refused;
}

/* The named values, in the order the C++ side expects them. */
int qm_header_check_values(uint32_t* values, int count) {
  const uint32_t named[] = {QM4400RUZPLAY_VIDEO_MODE_PAL,
                            QM4400RUZPLAY_SYNC_SOURCE_INTERNAL,
                            QM4400RUZPLAY_VIDEO_SOURCE_ASI,
                            QM4400RUZPLAY_OVERLAY_MODE_KEYING,
                            QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SOURCE,
                            QM4400RUZPLAY_RECORDER_TYPE_PROGRAM,
                            QM4400RUZPLAY_RECORDER_MODE_FILE,
                            QM4400RUZPLAY_MEDIA_STATUS_STOPPED,
                            QM4400RUZPLAY_VOLUME_MAX,
                            QM4400RUZPLAY_MEDIA_VOLUME_UNITY,
                            QM4400RUZPLAY_VIDEO_RELAY_1};
  const int total = (int)(sizeof named / sizeof named[0]);
  int i;
  if (count != total) return 0;
  for (i = 0; i < total; ++i) values[i] = named[i];
  /* The other names of each group compile as C too. */
  return total + (int)(QM4400RUZPLAY_VIDEO_MODE_NTSC + QM4400RUZPLAY_SYNC_SOURCE_INPUT_0 +
                       QM4400RUZPLAY_OVERLAY_MODE_BACKGROUND + QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SILENT +
                       QM4400RUZPLAY_MEDIA_STATUS_NO_FILE + QM4400RUZPLAY_VOLUME_MIN) -
         (int)(QM4400RUZPLAY_SYNC_SOURCE_INPUT_1 + QM4400RUZPLAY_SYNC_SOURCE_INPUT_2 + QM4400RUZPLAY_SYNC_SOURCE_ASI +
               QM4400RUZPLAY_SYNC_SOURCE_SECOND_DECODER + QM4400RUZPLAY_OVERLAY_MODE_MATTING +
               QM4400RUZPLAY_OVERLAY_MODE_MAX + QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_MAX +
               QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MAX + QM4400RUZPLAY_RECORDER_TYPE_CAPTURED +
               QM4400RUZPLAY_RECORDER_TYPE_OUTPUT + QM4400RUZPLAY_RECORDER_MODE_APPLICATION +
               QM4400RUZPLAY_RECORDER_MODE_RECORD_GRAPH + QM4400RUZPLAY_MEDIA_STATUS_PAUSED +
               QM4400RUZPLAY_MEDIA_STATUS_RUNNING + QM4400RUZPLAY_CAPTURED_VOLUME_UNITY +
               QM4400RUZPLAY_OVERLAY_MODE_MEDIA_OVER_CAPTURED + QM4400RUZPLAY_OVERLAY_MODE_CAPTURED_OVER_MEDIA +
               QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_AUTOMATIC + QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_CAPTURED +
               QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MEDIA) +
         (int)(1u + 2u + 5u + 32u + 3u + 4u + 2u + 2u + 1u + 2u + 2u + 3u + 1u + 2u + 255u + 1u + 2u + 1u + 1u + 2u) -
         (int)(QM4400RUZPLAY_VIDEO_SOURCE_INPUT_0 + QM4400RUZPLAY_VIDEO_SOURCE_INPUT_1 +
               QM4400RUZPLAY_VIDEO_SOURCE_INPUT_2 + QM4400RUZPLAY_BOARD_ID_5100 + QM4400RUZPLAY_BOARD_ID_5110 +
               QM4400RUZPLAY_AUDIO_SOURCE_INPUT_0 + QM4400RUZPLAY_AUDIO_SOURCE_INPUT_1 +
               QM4400RUZPLAY_AUDIO_SOURCE_UNCHANGED + QM4400RUZPLAY_SUB_SATURATION_CB + QM4400RUZPLAY_SUB_SATURATION_CR +
               QM4400RUZPLAY_VIDEO_RELAY_0 + QM4400RUZPLAY_RELAY_OFF + QM4400RUZPLAY_RELAY_ON +
               QM4400RUZPLAY_TEST_DECODER_WRITE_READ + QM4400RUZPLAY_TEST_ENCODER_WRITE_READ +
               QM4400RUZPLAY_TEST_DECODER_READ + QM4400RUZPLAY_TEST_ENCODER_READ +
               QM4400RUZPLAY_TEST_FPGA_CHANNEL_MODE_4 + QM4400RUZPLAY_TEST_FPGA_WRITE_READ +
               QM4400RUZPLAY_TEST_FPGA_READ) +
         (int)(0u + 1u + 2u + 0x5100u + 0x5110u + 1u + 2u + 3u + 0u + 1u + 10u + 0u + 1u + 0u + 16u + 128u + 144u +
               240u + 241u + 242u);
}

/* A settings record for RecorderConfig as a C caller fills it. */
void qm_header_check_recorder_settings(unsigned char* bytes) {
  RecorderSettings settings;
  memset(&settings, 0, sizeof settings);
  settings.nMode = (int32_t)QM4400RUZPLAY_RECORDER_MODE_FILE;
  settings.nVideoBitRate = 4000;
  settings.nPixelFormat = 1;
  settings.nAspect = 2;
  settings.nGraphValue[0] = 16;
  settings.nGraphValue[1] = 20;
  settings.nGraphValue[2] = 24;
  memcpy(bytes, &settings, sizeof settings);
}

/* Sizes and offsets of the byte-exact records as a C compiler lays them out. */
void qm_header_check_record_layout(unsigned long* out) {
  out[0] = (unsigned long)sizeof(RecorderSettings);
  out[1] = (unsigned long)sizeof(ProgramInformation);
  out[2] = (unsigned long)offsetof(ProgramInformation, dNearPeakRate);
  out[3] = (unsigned long)offsetof(ProgramInformation, programs);
  out[4] = (unsigned long)sizeof(TsProgramEntry);
  out[5] = (unsigned long)offsetof(TsProgramEntry, dwServiceId);
  out[6] = (unsigned long)sizeof(TsProgramStream);
}

/* The waits from C: a null handle, which the library never hands out, fails
   at once even with no time limit; the values of the results. */
int qm_header_check_waits(uint32_t* results) {
  void* const none = 0;
  void* const list[1] = {0};
  results[0] = Norvane_Qm4400ruzplay_WaitForSingleObject(none, QM4400RUZPLAY_INFINITE);
  results[1] = Norvane_Qm4400ruzplay_WaitForMultipleObjects(1, list, 0, QM4400RUZPLAY_INFINITE);
  results[2] = (uint32_t)Norvane_Qm4400ruzplay_CloseHandle(none);
  results[3] = QM4400RUZPLAY_WAIT_OBJECT_0;
  results[4] = QM4400RUZPLAY_WAIT_TIMEOUT;
  results[5] = QM4400RUZPLAY_WAIT_FAILED;
  results[6] = QM4400RUZPLAY_MAXIMUM_WAIT_OBJECTS;
  return 7;
}
