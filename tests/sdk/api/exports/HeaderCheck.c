/* The public header compiles as C; a C program can call the library. */
#include <string.h>

#include "sdk/api/Qm4400ruzplay.h"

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
