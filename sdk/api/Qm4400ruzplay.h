/* The card library's flat interface. Every function that concerns a card
   takes the card index (0 to 15) as its last argument and returns 1 for
   success and 0 for failure. */
#ifndef QM4400RUZPLAY_H
#define QM4400RUZPLAY_H

#include <stdint.h>

#include "Qm4400ruzplayTypes.h"

#define QM4400RUZPLAY_API __attribute__((visibility("default")))

#define QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT 0u
#define QM4400RUZPLAY_OPEN_OWNER 1u
#define QM4400RUZPLAY_OPEN_CLIENT 2u
#define QM4400RUZPLAY_OPEN_KEEP_RELAYS 0x4000u
#define QM4400RUZPLAY_OPEN_NO_HARDWARE 0x8000u

/* Video modes of SetVideoMode and GetVideoMode; a value above PAL counts as
   PAL. */
#define QM4400RUZPLAY_VIDEO_MODE_NTSC 0u
#define QM4400RUZPLAY_VIDEO_MODE_PAL 1u

/* Sync sources of SetSyncSource and GetSyncSource. Inputs 0 to 2 are those
   of the first video decoder; SECOND_DECODER is input 0 of the second one,
   ASI the card's transport-stream input. Any other value counts as
   INTERNAL, the card's own free-running timing. */
#define QM4400RUZPLAY_SYNC_SOURCE_INPUT_0 0u
#define QM4400RUZPLAY_SYNC_SOURCE_INPUT_1 1u
#define QM4400RUZPLAY_SYNC_SOURCE_INPUT_2 2u
#define QM4400RUZPLAY_SYNC_SOURCE_ASI 5u
#define QM4400RUZPLAY_SYNC_SOURCE_SECOND_DECODER 32u
#define QM4400RUZPLAY_SYNC_SOURCE_INTERNAL 128u

/* Video input sources of SetVideoSource and GetVideoSource: a channel code,
   16 x decoder (0 to 3) + the decoder's input (0 to 15), or ASI, the
   pictures of the transport-stream input. */
#define QM4400RUZPLAY_VIDEO_SOURCE_CODE(decoder, input) (16u * (uint32_t)(decoder) + (uint32_t)(input))
#define QM4400RUZPLAY_VIDEO_SOURCE_ASI 36u

/* Overlay modes of SetVideoOverlayMode: how the output is composed.
   BACKGROUND shows the background picture only; MEDIA_OVER_CAPTURED (the
   default) draws the captured stream and the media file over it;
   CAPTURED_OVER_MEDIA the media file first and the captured stream over it.
   MATTING needs "ChromaCut.dll" beside the program, KEYING "avKeyer.dll".
   Values above MAX are refused. */
#define QM4400RUZPLAY_OVERLAY_MODE_BACKGROUND 0u
#define QM4400RUZPLAY_OVERLAY_MODE_MEDIA_OVER_CAPTURED 1u
#define QM4400RUZPLAY_OVERLAY_MODE_CAPTURED_OVER_MEDIA 2u
#define QM4400RUZPLAY_OVERLAY_MODE_MATTING 3u
#define QM4400RUZPLAY_OVERLAY_MODE_KEYING 4u
#define QM4400RUZPLAY_OVERLAY_MODE_MAX 4u

/* Audio playback modes of SetAudioPlayBackMode (mode, source): which sound
   goes out. SILENT plays silence; AUTOMATIC (the default) the media file's
   sound while media-file playback is on, else the captured stream's; SOURCE
   the stream the second argument picks, CAPTURED or MEDIA (source 0 plays
   silence, a source above SOURCE_MAX is refused; with the other modes the
   source is not read). Modes above MAX are refused. */
#define QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SILENT 0u
#define QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_AUTOMATIC 1u
#define QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SOURCE 2u
#define QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_MAX 2u
#define QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_CAPTURED 1u
#define QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MEDIA 2u
#define QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MAX 2u

/* Recorder types, the first argument of RecorderOpen, RecorderConfig,
   RecorderStart, RecorderStop and RecorderGetCurrentFileLength. RecorderStart
   records the captured stream (CAPTURED) or the card's output (OUTPUT);
   PROGRAM records one service of the transport stream, named by the service
   id in the second argument. Types above PROGRAM are refused. */
#define QM4400RUZPLAY_RECORDER_TYPE_CAPTURED 1u
#define QM4400RUZPLAY_RECORDER_TYPE_OUTPUT 2u
#define QM4400RUZPLAY_RECORDER_TYPE_PROGRAM 3u

/* Recorder modes, the nMode word of the RecorderSettings record of
   RecorderConfig. */
#define QM4400RUZPLAY_RECORDER_MODE_FILE 1u
#define QM4400RUZPLAY_RECORDER_MODE_APPLICATION 2u
#define QM4400RUZPLAY_RECORDER_MODE_RECORD_GRAPH 3u

/* Playback status of MediaGetStatus and MediaNextGetStatus. */
#define QM4400RUZPLAY_MEDIA_STATUS_NO_FILE 0u
#define QM4400RUZPLAY_MEDIA_STATUS_PAUSED 1u
#define QM4400RUZPLAY_MEDIA_STATUS_RUNNING 2u
#define QM4400RUZPLAY_MEDIA_STATUS_STOPPED 3u

/* Volumes: 0 to 255, higher values clamped. The two streams scale them
   differently:
   - MediaSetAudioVolumn and MediaNextSetAudioVolumn (the media file):
     MEDIA_VOLUME_UNITY (128) plays the sound unchanged, 0 is silent, above
     128 the gain rises to 10 at 255;
   - CapturedStreamSetAudioVolumn (the captured stream):
     CAPTURED_VOLUME_UNITY (255, the default) plays it unchanged, each step
     below takes 50/255 dB off, down to -50 dB at 0. */
#define QM4400RUZPLAY_VOLUME_MIN 0u
#define QM4400RUZPLAY_VOLUME_MAX 255u
#define QM4400RUZPLAY_MEDIA_VOLUME_UNITY 128u
#define QM4400RUZPLAY_CAPTURED_VOLUME_UNITY 255u

#ifdef __cplusplus
extern "C" {
#endif

/* OpenCard and CloseCard fill and clear the library's entry of a card index.
   Rule for callers: do not run OpenCard or CloseCard of an index while
   another thread of the process calls a function of the same index (calls on
   different indexes are independent).
   Breaking the rule is safe but not supported: a call that races CloseCard
   either completes on the open card or returns 0 with nothing written;
   CloseCard waits until the calls inside the card have left, and returns
   only once the card is closed. A frame or address a call handed out (a
   render frame, the overlay buffer) is not valid after CloseCard.
   After a failed OpenCard the index keeps its card object for the next
   OpenCard; until then every other call on the index but CloseCard returns
   0 (with a line in the log), and CloseCard releases what the open left. */
// BEGIN exported functions
/* Card, versions, user data, tests and log. */

/* OpenCard
   Opens card dwCardIndex for this process and makes it ready to use. The first open of a card on the
   machine initialises the device and applies the card's stored settings; the video and audio relays are
   switched on (the input looped through to the output is cut) unless KEEP_RELAYS is given.
   dwOpenArgument: the open mode in the low byte, QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT (0),
     QM4400RUZPLAY_OPEN_OWNER (1) or QM4400RUZPLAY_OPEN_CLIENT (2), or-ed with the flags
     QM4400RUZPLAY_OPEN_KEEP_RELAYS (leave the relays as they are) and QM4400RUZPLAY_OPEN_NO_HARDWARE
     (open without the card: calls that need the hardware return 0).
   Returns: 1 when the card is open; 0 for an index without a card, an index this process has open
     already, a role another process holds (a second owner, a second graphics client), a device or
     settings failure; each with a line "OpenCard: card N, ..." in the log.
   Needs: nothing. A process opens an index once; do not call OpenCard or CloseCard of an index while
     another thread calls a function of it.
   Modes: 0 makes the process the card's owner (play-out, output, recorder, transport streams) and its
     graphics client (the overlay calls draw on the output); 1 the owner alone (the overlay calls succeed
     but nothing of them is shown); 2 the graphics client of a card that another process owns (only the
     overlay calls and the read calls work). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_OpenCard(uint32_t dwOpenArgument, uint32_t dwCardIndex);

/* CloseCard
   Closes card dwCardIndex for this process: stops playback, recording and transport streams this
   process runs on it, releases its roles and handles, and the card's shared state when this was the
   last process that had it open. Calls racing it on the same index either complete on the open card
   or return 0; CloseCard returns once they have left and the card is closed.
   Returns: 1 when the card was open and is now closed; 0 for an index that is not open.
   Needs: OpenCard of the same index, also one that failed (CloseCard releases what it left).
   Modes: the same in every mode. A frame or buffer address a call handed out is not valid after it. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseCard(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTotalCardNumber(int* pnCount);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSdkVersion(uint32_t* pdwVersion);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetCardTypeNumber(uint32_t* pdwType, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RestoreDefault(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetBoardVersion(uint32_t* pdwVersion, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetFPGAVersion(uint32_t* pdwVersion, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetDriverVersion(uint32_t* pdwVersion, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSerialNumber(uint32_t* pdwSerial, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VerifyUserData(uint32_t dwAddress, uint32_t dwLength,
                                                           const unsigned char* pData, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetUserData(uint32_t dwAddress, uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Test(TestCommand* pCommand, uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetWriteFlag(uint32_t dwFlag, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetWriteLogFileName(const wchar_t* pszName, uint32_t dwCardIndex);

/* Input and output settings (input channel 0). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoMode(uint32_t* pdwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoMode(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSyncSource(uint32_t* pdwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetSyncSource(uint32_t dwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoSource(uint32_t* pdwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoSource(uint32_t dwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetAudioSource(uint32_t* pdwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetAudioSource(uint32_t dwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputStatus(uint32_t* pdwStatus, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputLockMode(uint32_t* pdwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputLockMode(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputContrast(uint32_t* pdwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputContrast(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputBrightness(uint32_t* pdwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputBrightness(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputHue(uint32_t* pdwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputHue(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputSaturation(uint32_t* pdwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputSaturation(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(uint32_t* pdwValue, uint32_t dwSelector,
                                                                       uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputSubSaturation(uint32_t dwValue, uint32_t dwSelector,
                                                                       uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoBlackLevel(uint32_t* pdwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoBlackLevel(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoRelayMode(uint32_t dwType, uint32_t* pdwState,
                                                              uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoRelayMode(uint32_t dwType, uint32_t dwState, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetAudioRelayMode(uint32_t dwRelay, uint32_t* pdwState,
                                                              uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetAudioRelayMode(uint32_t dwRelay, uint32_t dwState, uint32_t dwCardIndex);

/* Media files, current channel. Time codes are packed: hours << 24 | minutes << 16 | seconds << 8 | frames. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableMediaFilePlayback(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableMediaFilePlayback(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(const wchar_t* pszEventName, void** phEvent,
                                                                          uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(void* hEvent, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetAnalyzedMediaFileInformation(const wchar_t* pszFileName,
                                                                            uint32_t dwOption, uint32_t* pdwError,
                                                                            MediaFileInformation* pInformation,
                                                                            uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaPlay(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaPause(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaStop(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSeek(uint32_t dwStart, uint32_t dwStop, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaPeek(uint32_t* pdwStart, uint32_t* pdwStop, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetRate(double dRate, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetStatus(uint32_t* pdwStatus, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetTimeCode(uint32_t* pdwPosition, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetFileInformation(MediaFileInformation* pInformation,
                                                                    uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSwitch(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableAutoSwitch(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableAutoSwitch(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableFirstFramePause(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableFirstFramePause(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableWindowRatioAutoAdjust(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableWindowRatioAutoAdjust(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnablePlaybackDve(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisablePlaybackDve(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDveDestWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                  uint32_t dwHeight, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDveSourceWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                    uint32_t dwHeight, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetBackgroundPicture(const unsigned char* pPicture,
                                                                      uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetMosaicRectangles(const uint32_t* pEntries, uint32_t dwCount,
                                                                     uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetAudioVolumn(uint32_t dwVolume, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetAudioChannel(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableAudioMute(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableAudioMute(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableAudioVolumnAutoAdjust(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableAudioVolumnAutoAdjust(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetContrast(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetBrightness(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetHue(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetSaturation(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDvdAudioIndex(uint32_t dwIndex, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDvdSubPictureIndex(uint32_t dwIndex, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDVDSubEnable(uint32_t dwFlag, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetVolumnShowBarMode(uint32_t dwChannel, uint32_t dwMode, void* hWnd,
                                                                      uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetAudioPlaybackVolumn(uint32_t* pdwLeft, uint32_t* pdwRight,
                                                                        uint32_t dwCardIndex);

/* Media files, next channel. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextOpen(const wchar_t* pszFileName, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSeek(uint32_t dwStart, uint32_t dwStop, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextPeek(uint32_t* pdwStart, uint32_t* pdwStop, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetRate(double dRate, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextGetStatus(uint32_t* pdwStatus, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextGetFileInformation(MediaFileInformation* pInformation,
                                                                        uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDveDestWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                      uint32_t dwHeight, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDveSourceWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                        uint32_t dwHeight, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetAudioVolumn(uint32_t dwVolume, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetAudioChannel(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetContrast(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetBrightness(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetHue(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetSaturation(uint32_t dwValue, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDvdAudioIndex(uint32_t dwIndex, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDvdSubPictureIndex(uint32_t dwIndex, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDemultiplexerNumber(uint32_t dwNumber, uint32_t dwCardIndex);

/* Captured stream. */

/* EnableCapturedStreamPlayback
   Switches the captured stream on in the output composition: the input picture is drawn (full frame,
   or in its DVE window) under or over the media file as SetVideoOverlayMode says. It is on after
   OpenCard.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the output from the next frame; 2 stores the switch in this process only (the
     owner's output does not change) and returns 1. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableCapturedStreamPlayback(uint32_t dwCardIndex);

/* DisableCapturedStreamPlayback
   Switches the captured stream off in the output composition: the input picture is no longer drawn
   (its sound is not affected; SetAudioPlayBackMode chooses the sound).
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the output from the next frame; 2 stores the switch in this process only and
     returns 1. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(uint32_t dwCardIndex);

/* CapturedStreamEnableDelay
   Switches the delay line on: the captured picture and sound reach the output as many frames late as
   CapturedStreamSetDelayTime says (50 frames, two seconds, until it is set). The call allocates the
   line's pools, 750 video frames of 829,440 bytes and 750 audio frames of 8,192 bytes (about 630 MB).
   A delay time of 0 passes the stream undelayed while the line is on.
   Returns: 1 when the line is on (also when it was on already); 0 when its memory cannot be had, with
     the line "CPlayCardMainFunc::CapturedStreamEnableDelay  card N: no memory for the delay line" in
     the log and the line left off.
   Needs: OpenCard.
   Modes: 0 and 1 delay the output; 2 allocates the pools in this process as well, but nothing of the
     owner's output changes. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(uint32_t dwCardIndex);

/* CapturedStreamDisableDelay
   Switches the delay line off and frees its pools: the captured stream reaches the output undelayed
   again. The call waits until the capture pass that is reading into the line (a frame transfer) has
   ended.
   Returns: 1, also when the line was off.
   Needs: OpenCard.
   Modes: 0 and 1 change the output; 2 frees this process's pools only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(uint32_t dwCardIndex);

/* CapturedStreamSetDelayTime
   Sets the delay of the delay line to dwSeconds x 25 + dwFrames frames, for the picture and the sound
   alike. It applies while the line is on (CapturedStreamEnableDelay); switching the video source to
   the ASI path (SetVideoSource) sets it to 12 frames.
   dwSeconds: whole seconds of delay, 0 to 30 (counted as 25 frames each, also in NTSC).
   dwFrames: frames added, 0 to 24.
   Returns: 1 when stored; 0 (nothing changed, no log line) for dwFrames above 24, dwSeconds above
     30 or a delay above 750 frames (30 seconds and 1 frame).
   Needs: OpenCard.
   Modes: 0 and 1 change the output's delay; 2 stores the delay in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetDelayTime(uint32_t dwSeconds, uint32_t dwFrames,
                                                                       uint32_t dwCardIndex);

/* CapturedStreamEnablePlaybackDve
   Switches the captured stream's DVE on: the part of the input picture set by
   CapturedStreamSetDveSourceWindow is scaled into the window set by
   CapturedStreamSetDveDestWindow instead of filling the frame.
   Returns: 1.
   Needs: OpenCard; the two windows set first (the destination window is empty until set).
   Modes: 0 and 1 change the output from the next frame; 2 stores the switch in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnablePlaybackDve(uint32_t dwCardIndex);

/* CapturedStreamDisablePlaybackDve
   Switches the captured stream's DVE off: the input picture fills the output frame again.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the output from the next frame; 2 stores the switch in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisablePlaybackDve(uint32_t dwCardIndex);

/* CapturedStreamSetDveDestWindow
   Sets the window of the output frame into which the captured picture is scaled while its DVE is on.
   Four zeros store an empty window.
   dwX: left edge in pixels, below the input picture's width (720).
   dwY: top edge in lines, below the input picture's height (576 in PAL, 480 in NTSC).
   dwWidth: width in pixels; dwX + dwWidth at most the input picture's width.
   dwHeight: height in lines; dwY + dwHeight at most the input picture's height.
   Returns: 1 when stored; 0 (nothing changed, no log line) for a window that leaves the input
     picture's size (the window is checked against the input size, not the output's).
   Needs: OpenCard; CapturedStreamEnablePlaybackDve to take effect.
   Modes: 0 and 1 change the output; 2 stores the window in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetDveDestWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                           uint32_t dwHeight, uint32_t dwCardIndex);

/* CapturedStreamSetDveSourceWindow
   Sets the part of the input picture that the captured stream's DVE scales into its destination
   window. Four zeros select the whole input picture.
   dwX: left edge in pixels, below the input picture's width (720).
   dwY: top edge in lines, below the input picture's height (576 in PAL, 480 in NTSC).
   dwWidth: width in pixels; dwX + dwWidth at most the input picture's width.
   dwHeight: height in lines; dwY + dwHeight at most the input picture's height.
   Returns: 1 when stored; 0 (nothing changed, no log line) for a window outside the input picture.
   Needs: OpenCard; CapturedStreamEnablePlaybackDve to take effect.
   Modes: 0 and 1 change the output; 2 stores the window in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetDveSourceWindow(uint32_t dwX, uint32_t dwY,
                                                                             uint32_t dwWidth, uint32_t dwHeight,
                                                                             uint32_t dwCardIndex);

/* CapturedStreamSetAudioVolumn
   Sets the volume of the captured stream's sound in the output and in recordings.
   dwVolume: 0 to 255: QM4400RUZPLAY_CAPTURED_VOLUME_UNITY (255, the value after OpenCard) plays the
     sound unchanged, each step below takes 50/255 dB off, down to -50 dB at 0; higher values are
     stored as given and act as 255.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the sound from the next frame; 2 stores the volume in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetAudioVolumn(uint32_t dwVolume, uint32_t dwCardIndex);

/* CapturedStreamSetAudioChannel
   Sets how the two channels of the captured sound are mixed before the volume is applied.
   dwMode: 0 stereo as captured; 1 the left channel on both sides; 2 the right channel on both sides;
     3 (the value after OpenCard) the mean of the two on both sides. Other values are stored and play
     stereo as captured.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the sound from the next frame; 2 stores the mode in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetAudioChannel(uint32_t dwMode, uint32_t dwCardIndex);

/* CapturedStreamEnableAudioMute
   Mutes the captured stream: its sound is no longer mixed into the output (silence where it would
   play) and its levels read 0. Recordings of the captured stream still get its sound.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the sound from the next frame; 2 stores the flag in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableAudioMute(uint32_t dwCardIndex);

/* CapturedStreamDisableAudioMute
   Ends the mute of the captured stream: its sound plays again. Not muted after OpenCard.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the sound from the next frame; 2 stores the flag in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableAudioMute(uint32_t dwCardIndex);

/* CapturedStreamEnableAudioVolumnAutoAdjust
   Switches the automatic level of the captured sound on: each channel's gain follows its average level
   over the last 250 frames toward the card's reference level (gain at most +20 dB, changes under 3 dB
   ignored), on top of the volume.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the sound from the next frame; 2 stores the flag in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableAudioVolumnAutoAdjust(uint32_t dwCardIndex);

/* CapturedStreamDisableAudioVolumnAutoAdjust
   Switches the automatic level of the captured sound off (the state after OpenCard): only the volume
   applies.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the sound from the next frame; 2 stores the flag in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableAudioVolumnAutoAdjust(uint32_t dwCardIndex);

/* CapturedStreamSetVolumnShowBarMode
   Chooses where the level bar of one channel of the captured input is shown: in a window of the
   application, drawn into the captured picture of preview window 1, or nowhere. The bar shows the
   input's level as captured (before volume and mute).
   dwChannel: the audio channel, 1 (left) or 2 (right).
   dwMode: 0 no bar; 1 a bar in the window hWnd, lit from the bottom; 2 the same, lit from the top;
     5 (the state after OpenCard) a bar drawn into preview window 1's picture, lit from the bottom;
     6 the same, lit from the top.
   hWnd: the window of modes 1 and 2 (its client area at least 1 x 16 pixels); not read otherwise.
   Returns: 1 when set; 0 for another channel or mode, for mode 1 or 2 without a window, or for a
     window whose size cannot be read or is too small (both bar flags of the channel are then cleared),
     each with a line "CapturedStreamSetVolumnShowBarMode  card N: ..." in the log.
   Needs: OpenCard; for modes 5 and 6, preview window 1 shown (EnableVideoPreviewWindow,
     VideoPreviewWindowSet).
   Modes: 0 and 1 draw the bars from the owner's preview thread; 2 accepts the setting but no thread of
     this process draws a bar. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetVolumnShowBarMode(uint32_t dwChannel, uint32_t dwMode,
                                                                               void* hWnd, uint32_t dwCardIndex);

/* CaptureStreamGetAudioVolumn
   Reads the levels of the captured sound in the last output frame, after channel mode, volume and
   automatic level, in level-bar units: 0 at 35 dB or more below the card's reference level, 3.4 units
   per dB above that (about 119 at the reference level).
   pdwLeft: receives the left channel's level; may be null (not written).
   pdwRight: receives the right channel's level; may be null (not written).
   Returns: 1. Both levels are 0 while the captured sound is muted or no captured frame was played.
   Needs: OpenCard.
   Modes: 0 and 1 read the owner's levels; 2 reads 0 (no output thread runs in this process). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CaptureStreamGetAudioVolumn(uint32_t* pdwLeft, uint32_t* pdwRight,
                                                                        uint32_t dwCardIndex);

/* CapturedStreamSetVideoBufferNumber
   Sets the captured picture's latency: a captured frame goes out this many frame periods after it was
   captured (a smaller number gives less delay and less slack against jitter).
   dwNumber: frames, 0 to 8 (8 after OpenCard).
   Returns: 1 when stored; 0 (nothing changed, no log line) above 8.
   Needs: OpenCard.
   Modes: 0 and 1 change the output timing; 2 stores the number in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetVideoBufferNumber(uint32_t dwNumber, uint32_t dwCardIndex);

/* CapturedStreamSetAudioBufferNumber
   Sets the captured sound's latency: a captured audio frame goes out this many frame periods after it
   was captured.
   dwNumber: frames, 0 to 8 (8 after OpenCard).
   Returns: 1 when stored; 0 (nothing changed, no log line) above 8.
   Needs: OpenCard.
   Modes: 0 and 1 change the output timing; 2 stores the number in this process only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetAudioBufferNumber(uint32_t dwNumber, uint32_t dwCardIndex);

/* CapturedStreamGetVideoBufferNumber
   Reads the captured picture's latency set by CapturedStreamSetVideoBufferNumber.
   pdwNumber: receives the number of frames, 0 to 8.
   Returns: 1; 0 for a null pdwNumber.
   Needs: OpenCard.
   Modes: 0 and 1 read the owner's number; 2 reads this process's own copy (8 unless set here). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamGetVideoBufferNumber(uint32_t* pdwNumber,
                                                                               uint32_t dwCardIndex);

/* CapturedStreamGetAudioBufferNumber
   Reads the captured sound's latency set by CapturedStreamSetAudioBufferNumber.
   pdwNumber: receives the number of frames, 0 to 8.
   Returns: 1; 0 for a null pdwNumber.
   Needs: OpenCard.
   Modes: 0 and 1 read the owner's number; 2 reads this process's own copy (8 unless set here). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamGetAudioBufferNumber(uint32_t* pdwNumber,
                                                                               uint32_t dwCardIndex);

/* CapturedStreamSetVideoMattingParam
   Stores the matting values for the matting library ("ChromaCut.dll"). In this version no thread
   reads them: the matting composition of the output is chosen by SetVideoOverlayMode with
   QM4400RUZPLAY_OVERLAY_MODE_MATTING.
   pParams: a VideoMattingParam record (22 values), copied whole; the two text pointers are kept as
     they are, not the text.
   Returns: 1 when copied; 0 for a null pParams (no log line).
   Needs: OpenCard.
   Modes: the same in every mode (the values stay in this process). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetVideoMattingParam(const void* pParams,
                                                                               uint32_t dwCardIndex);

/* CapturedStreamEnableVideoMatting
   Sets the matting flag of the captured stream. In this version nothing reads the flag; matting on the
   output is chosen by SetVideoOverlayMode with QM4400RUZPLAY_OVERLAY_MODE_MATTING.
   Returns: 1.
   Needs: OpenCard.
   Modes: the same in every mode (the flag stays in this process). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableVideoMatting(uint32_t dwCardIndex);

/* CapturedStreamDisableVideoMatting
   Clears the matting flag of the captured stream (clear after OpenCard). Nothing reads the flag.
   Returns: 1.
   Needs: OpenCard.
   Modes: the same in every mode (the flag stays in this process). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableVideoMatting(uint32_t dwCardIndex);

/* Preview, transforms and output modes. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableVideoPreviewWindow(uint32_t dwIndex, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableVideoPreviewWindow(uint32_t dwIndex, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoPreviewWindowSet(uint32_t dwIndex, void* hWnd, uint32_t dwX,
                                                                  uint32_t dwY, uint32_t dwWidth, uint32_t dwHeight,
                                                                  uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableShowSafeMargins(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableShowSafeMargins(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamSetTransformEffect(uint32_t dwEffect, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamSetTransformMode(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamSetTransformEffectDuration(uint32_t dwDuration,
                                                                                  uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamTriggerTransform(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoOverlayMode(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetAudioPlayBackMode(uint32_t dwMode, uint32_t dwSource,
                                                                 uint32_t dwCardIndex);

/* Card clock (10-microsecond ticks) and render hand-over of the renderer filters. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetDirectShowTimer(int64_t* pllTime, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1GetVideoFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1GetAudioFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(MediaFrame frame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1RenderOneVideoFrame(MediaFrame frame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame(MediaFrame frame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1RenderOneAudioFrame(MediaFrame frame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureGetVideoFrameBuffer(MediaFrame* pFrame,
                                                                                uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureGetAudioFrameBuffer(MediaFrame* pFrame,
                                                                                uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneVideoFrame(MediaFrame frame, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneAudioFrame(MediaFrame frame, uint32_t dwCardIndex);

/* Recorder (recorder channel 0). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderOpen(uint32_t dwType, uint32_t dwValue, const wchar_t* pszFileName,
                                                         uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderConfig(uint32_t dwType, uint32_t dwValue1, uint32_t dwValue2,
                                                           const void* pSettings, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStart(uint32_t dwType, uint32_t dwValue, const wchar_t* pszFileName,
                                                          uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStop(uint32_t dwType, uint32_t dwValue, const wchar_t* pszFileName,
                                                         uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(uint32_t dwType, uint32_t dwValue,
                                                                         const wchar_t* pszFileName,
                                                                         MediaTimeCode* ptcLength,
                                                                         uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetTsTransformStatus(uint32_t dwType, uint32_t dwServiceId,
                                                                         const wchar_t* pszFileName,
                                                                         uint32_t* pdwStatus, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(MediaFrame* pFrame, uint32_t dwBytes,
                                                                     uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(MediaFrame* pFrame, uint32_t dwValue,
                                                                     uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderCgEnable(uint32_t dwFlag, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderPlaybackFrameToFile(const wchar_t* pszFileName,
                                                                        uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStartWriteTsFile(const wchar_t* pszFileName, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStopWriteTsFile(uint32_t dwCardIndex);

/* Graphics overlay: 720 x 576 32-bit BGRA pixels, alpha in the top byte. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgGetBufferAddress(void** ppBuffer, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgSetRectangle(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                           uint32_t dwHeight, const uint32_t* pSrc,
                                                           uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgGetRectangle(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                           uint32_t dwHeight, uint32_t* pDst, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgClearScreen(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgUpdateOneFrame(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgUpdateOneField(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableCGUpdateField(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableCGUpdateField(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableCgOverlay(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableCgOverlay(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgSetOverlayMode(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgGetOverlayMode(uint32_t* pdwMode, uint32_t dwCardIndex);

/* Transport stream on the ASI ports (channel 0). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureEnable(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureDisable(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(uint32_t* pdwCount, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(unsigned char* pBuffer, uint32_t dwCount,
                                                                           uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(void* pInformation, uint32_t* pdwState,
                                                                           uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(uint32_t dwCount, const void* pProgramList,
                                                                        uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsSelectProgram(uint32_t dwServiceId, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTransportInformation(void* pBlock, uint32_t* pdwState,
                                                                    uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsSetInputSource(uint32_t dwSource, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsSetBoardPacketLengh(uint32_t dwOption, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsGetBoardPacketLengh(uint32_t* pdwOption, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackEnable(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackDisable(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackEncoderConfig(const void* pSettings, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackSwitchStreamMonitor(uint32_t dwSwitch, uint32_t dwCardIndex);

/* Transport stream over UDP or RTP. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetReceiveParameter(const wchar_t* pszAddress, uint32_t dwPort,
                                                                uint32_t dwValue1, uint32_t dwValue2, uint32_t dwFlag1,
                                                                uint32_t dwFlag2, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpReceiveRun(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpReceiveStop(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetSendParameter(const wchar_t* pszAddress, uint32_t dwPort,
                                                             uint32_t dwValue1, uint32_t dwValue2, uint32_t dwFlag1,
                                                             uint32_t dwFlag2, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpSendRun(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpSendStop(uint32_t dwCardIndex);
// END exported functions

#ifdef __cplusplus
}
#endif

#endif
