// The examples of docs/using-the-sdk.md. Each region between "[guide:NAME]"
// and "[/guide:NAME]" appears word for word in the guide; check_guide.py
// fails the test run when the two differ.
#include "tests/sdk/api/guide/GuideExamples.h"

#include <chrono>
#include <thread>
#include <vector>

#include "sdk/api/Qm4400ruzplay.h"
#include "sdk/api/Qm4400ruzplayWait.h"

namespace guide {

// [guide:open]
// Opens the card as its owner: this process plays out, the card is its own.
int OpenAsOwner(uint32_t card) {
  return Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_OWNER, card);
}
// [/guide:open]

// [guide:playlist]
// Starts the play-out of a playlist: the first clip plays on the current
// channel, the second waits, opened, on the next channel.
int StartPlayout(const wchar_t* first, const wchar_t* second, void** endOfFile, uint32_t card) {
  if (!Norvane_Qm4400ruzplay_EnableMediaFilePlayback(card)) return 0;
  // Before the first MediaSwitch: the event the library sets at the end of
  // each clip. Without it MediaSwitch refuses.
  if (!Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(L"playout-end-of-file", endOfFile, card)) return 0;
  if (!Norvane_Qm4400ruzplay_MediaNextOpen(first, card)) return 0;
  if (!Norvane_Qm4400ruzplay_MediaSwitch(card)) return 0;  // the first clip is now the current one
  if (!Norvane_Qm4400ruzplay_MediaPlay(card)) return 0;
  return Norvane_Qm4400ruzplay_MediaNextOpen(second, card);
}

// Switches to the clip waiting on the next channel (seamless: the card's
// output goes from the last frame of one to the first of the other), then
// opens the clip after it (none when `after` is null).
int PlayNext(const wchar_t* after, uint32_t card) {
  if (!Norvane_Qm4400ruzplay_MediaSwitch(card)) return 0;
  if (!Norvane_Qm4400ruzplay_MediaPlay(card)) return 0;
  return after ? Norvane_Qm4400ruzplay_MediaNextOpen(after, card) : 1;
}
// [/guide:playlist]

// [guide:wait]
// At the end of the current clip: the clip waiting becomes the current one
// and the clip after it (none when `after` is null) is opened. The wait
// sleeps until the library sets the end-of-file event, at most `timeoutMs`
// milliseconds (QM4400RUZPLAY_INFINITE: no limit). With the automatic switch
// (the default) the library has switched by itself when it sets the event;
// after MediaDisableAutoSwitch the switch is this function's. Answers the
// wait's result: QM4400RUZPLAY_WAIT_OBJECT_0 when the clip ended and the
// next one plays, QM4400RUZPLAY_WAIT_TIMEOUT when the clip plays on (nothing
// changed), QM4400RUZPLAY_WAIT_FAILED for a handle the library did not hand
// out or a refused call.
uint32_t AtEndOfClip(void* endOfFile, const wchar_t* after, uint32_t timeoutMs, uint32_t card) {
  // The library's own wait: the handle lives in the library, a wait function
  // of the program's own does not know it. The event resets itself as the
  // wait returns, so each end of a clip wakes one wait.
  const uint32_t woken = Norvane_Qm4400ruzplay_WaitForSingleObject(endOfFile, timeoutMs);
  if (woken != QM4400RUZPLAY_WAIT_OBJECT_0) return woken;
  uint32_t waiting = 0;  // 1 while a clip waits on the next channel
  if (!Norvane_Qm4400ruzplay_MediaNextGetStatus(&waiting, card)) return QM4400RUZPLAY_WAIT_FAILED;
  if (waiting) return PlayNext(after, card) ? woken : QM4400RUZPLAY_WAIT_FAILED;  // the switch is ours
  // Switched by the library already: only the clip after it is to open.
  if (after && !Norvane_Qm4400ruzplay_MediaNextOpen(after, card)) return QM4400RUZPLAY_WAIT_FAILED;
  return woken;
}
// [/guide:wait]

// [guide:transport]
// Cues the current clip: pauses it at `seconds` from its start with the
// volume given (QM4400RUZPLAY_MEDIA_VOLUME_UNITY the clip's own level, 0
// 50 dB below it) and reads the position back.
int CueAt(uint32_t seconds, uint32_t volume, uint32_t* position, uint32_t card) {
  if (!Norvane_Qm4400ruzplay_MediaPause(card)) return 0;
  // Time codes are packed: hours << 24 | minutes << 16 | seconds << 8 | frames.
  const uint32_t start = (seconds / 3600) << 24 | (seconds / 60 % 60) << 16 | (seconds % 60) << 8;
  // A stop of 0 plays on to the end of the clip.
  if (!Norvane_Qm4400ruzplay_MediaSeek(start, 0, card)) return 0;  // refused beyond the end
  if (!Norvane_Qm4400ruzplay_MediaSetAudioVolumn(volume, card)) return 0;
  return Norvane_Qm4400ruzplay_MediaGetTimeCode(position, card);
}

// Plays on from the cue; the status then reads RUNNING.
int Resume(uint32_t card) {
  if (!Norvane_Qm4400ruzplay_MediaPlay(card)) return 0;
  uint32_t status = 0;
  return Norvane_Qm4400ruzplay_MediaGetStatus(&status, card) && status == QM4400RUZPLAY_MEDIA_STATUS_RUNNING;
}
// [/guide:transport]

// [guide:overlay]
// Clears the overlay, draws a box of one colour on it (BGRA, alpha in the
// top byte: 0xFF000000 is opaque black, 0 transparent) and puts it over the
// card's output. In open mode 0 the process is the owner and the graphics
// client at once; an owner opened in mode 1 shows no overlay of its own.
int DrawBox(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t colour, uint32_t card) {
  if (!Norvane_Qm4400ruzplay_CgClearScreen(card)) return 0;  // all transparent
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
  if (!Norvane_Qm4400ruzplay_CgSetRectangle(x, y, width, height, pixels.data(), card)) return 0;
  if (!Norvane_Qm4400ruzplay_EnableCgOverlay(card)) return 0;
  return Norvane_Qm4400ruzplay_CgUpdateOneFrame(card);  // the card shows the overlay from its next frame
}
// [/guide:overlay]

// [guide:client]
// In a second process, the graphics client of a card that its owner (open
// mode 1, another process) has open: it draws on the same overlay with
// DrawBox and the other Cg functions, then closes its side of the card.
int OpenAsGraphicsClient(uint32_t card) {
  return Norvane_Qm4400ruzplay_OpenCard(QM4400RUZPLAY_OPEN_CLIENT, card);
}
// [/guide:client]

// [guide:recorder]
// Records the card's output into the MPEG program-stream file `path` until
// the file holds `seconds` seconds (for at most four times as long), stops,
// and reads the length of the finished file into `length`. The file is
// closed even when a step after the open fails (the answer is then 0).
int RecordOutput(const wchar_t* path, int32_t seconds, MediaTimeCode* length, uint32_t card) {
  const uint32_t type = QM4400RUZPLAY_RECORDER_TYPE_OUTPUT;  // or _CAPTURED: the captured stream
  RecorderSettings settings = {0, 0, 0, 0, {0, 0, 0}};
  settings.nMode = QM4400RUZPLAY_RECORDER_MODE_FILE;  // the library's own encoder writes the file
  settings.nVideoBitRate = 4000;                      // kbit/s
  settings.nPixelFormat = 0;
  settings.nAspect = 1;  // 4:3
  if (!Norvane_Qm4400ruzplay_RecorderConfig(type, 0, 0, &settings, card)) return 0;  // before the open
  if (!Norvane_Qm4400ruzplay_RecorderOpen(type, 0, path, card)) return 0;            // creates the file
  if (!Norvane_Qm4400ruzplay_RecorderStart(type, 0, path, card)) {
    Norvane_Qm4400ruzplay_RecorderStop(type, 0, path, card);  // closes the file the open made
    return 0;
  }
  // While it records, the length is what the encoder has written so far.
  MediaTimeCode sofar = {0, 0, 0, 0};
  int ok = 1;
  for (int32_t waited = 0; ok && sofar.nMinutes * 60 + sofar.nSeconds < seconds && waited < 4000 * seconds;
       waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ok = Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(type, 0, path, &sofar, card);
  }
  ok &= Norvane_Qm4400ruzplay_RecorderStop(type, 0, path, card);  // the file is complete after it
  // After the stop: the length of the file as it was written.
  return ok & Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(type, 0, path, length, card);
}
// [/guide:recorder]

// [guide:close]
// Ends the play-out and gives the card back: stop, drop the end-of-file
// event, stop the media-file playback, close. The card is closed even when
// a step before fails (the answer is then 0).
int ClosePlayout(void* endOfFile, uint32_t card) {
  int ok = Norvane_Qm4400ruzplay_MediaStop(card);
  if (endOfFile) ok &= Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(endOfFile, card);
  ok &= Norvane_Qm4400ruzplay_DisableMediaFilePlayback(card);
  // Frames and the overlay address handed out are no longer valid after this.
  ok &= Norvane_Qm4400ruzplay_CloseCard(card);
  return ok;
}
// [/guide:close]

}  // namespace guide
