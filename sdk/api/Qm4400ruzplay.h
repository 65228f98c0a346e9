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

/* Volumes: 0 to 255, higher values clamped. MediaSetAudioVolumn,
   MediaNextSetAudioVolumn (the media file) and CapturedStreamSetAudioVolumn
   (the captured stream) scale them alike: VOLUME_MAX (255, the default)
   plays the sound at its own level, each step below takes 50/255 dB off
   (128 is about 25 dB lower), down to -50 dB at 0.
   CAPTURED_VOLUME_UNITY is 255. MEDIA_VOLUME_UNITY (128) is not the media
   file's own level: it is the neutral value of the media picture controls
   (PICTURE_NEUTRAL below); as a media volume it plays about 25 dB lower. */
#define QM4400RUZPLAY_VOLUME_MIN 0u
#define QM4400RUZPLAY_VOLUME_MAX 255u
#define QM4400RUZPLAY_MEDIA_VOLUME_UNITY 128u
#define QM4400RUZPLAY_CAPTURED_VOLUME_UNITY 255u

/* Audio channel modes of MediaSetAudioChannel and MediaNextSetAudioChannel
   (also the values of CapturedStreamSetAudioChannel): how the two channels
   of the sound go out. STEREO as they are, LEFT the left channel on both,
   RIGHT the right channel on both, MIX their mean on both. The media calls
   count other values as STEREO. */
#define QM4400RUZPLAY_AUDIO_CHANNEL_STEREO 0u
#define QM4400RUZPLAY_AUDIO_CHANNEL_LEFT 1u
#define QM4400RUZPLAY_AUDIO_CHANNEL_RIGHT 2u
#define QM4400RUZPLAY_AUDIO_CHANNEL_MIX 3u

/* The neutral level (0 to 255) of the media picture controls MediaSetContrast,
   MediaSetBrightness, MediaSetHue, MediaSetSaturation and their MediaNext...
   forms: it leaves the pictures unchanged (contrast and saturation factor
   1.0, brightness and hue shift 0). */
#define QM4400RUZPLAY_PICTURE_NEUTRAL 128u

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

/* EnableMediaFilePlayback
   Lets the pictures and the sound of the current media file reach the card's output (the media
   playback switch, off after OpenCard). Files can be opened, switched and played while it is off:
   they run, but the output shows the background picture or the captured stream instead, and each
   sound frame of the file is dropped with a line " AudioWriteCardThread:MediaAudioFrame Dropped!" in
   the log.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing (the card's owner decides what it shows). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableMediaFilePlayback(uint32_t dwCardIndex);

/* DisableMediaFilePlayback
   Takes the media file off the card's output: from the next frame the output shows the background
   picture or the captured stream, the media picture last shown is made black (it does not come back
   when playback is enabled again before a new picture arrives) and the automatic volume of the media
   sound starts afresh. The files go on playing; nothing is closed or stopped.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableMediaFilePlayback(uint32_t dwCardIndex);

/* InitialEndOfFilePlaybackEvent
   Makes the end-of-file event: an auto-reset event, not signalled, that the library sets each time
   the current file plays to its end or to the stop of its seek window (after the automatic switch,
   when that is on and a file waits on the next channel), and that MediaSwitch clears. It is named
   pszEventName, so that other processes can open it by that name. MediaSwitch refuses until this
   function has been called. A second call makes a new event, which replaces the first for the
   library (the first handle stays the caller's).
   pszEventName: the event's name, a zero-terminated wide string (copied); null or empty for an
     unnamed event.
   phEvent: receives the event's handle, a handle of the library's platform layer (wait on it, or open
     the event by its name, with that layer's event calls).
   Returns: 1 with *phEvent written; 0 for a null phEvent, a card without a media-file player or an
     event that cannot be made, with nothing written; the first two write a log line
     "CPlayCardMainFunc::InitialEndOfFilePlaybackEvent card N: ...".
   Needs: OpenCard in mode 0 or 1; once before the first MediaSwitch. Close the handle with
     CloseEndOfFilePlaybackEvent (CloseCard does not close it).
   Modes: 0 and 1 as above; 2 returns 0 ("no media-file player"). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_InitialEndOfFilePlaybackEvent(const wchar_t* pszEventName, void** phEvent,
                                                                          uint32_t dwCardIndex);

/* CloseEndOfFilePlaybackEvent
   Closes the handle that InitialEndOfFilePlaybackEvent gave. The library keeps the stale handle: until
   InitialEndOfFilePlaybackEvent is called again nothing is signalled and MediaSwitch refuses. The
   handle is closed whatever it is (any handle of the process); a handle that is not open is ignored.
   hEvent: the event handle from InitialEndOfFilePlaybackEvent.
   Returns: 1, also for a handle that cannot be closed.
   Needs: OpenCard of the card (any mode).
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseEndOfFilePlaybackEvent(void* hEvent, uint32_t dwCardIndex);

/* GetAnalyzedMediaFileInformation
   Analyses a media file without playing it: opens it in a probe graph of its own (the current and the
   next channel are not touched), first with demultiplexer 0, then with demultiplexer 1 when that
   fails, and describes it. MPEG program-stream files ("mpg", "dat", "vob", "m2p") are first checked
   packet by packet, and for "mpg", "dat" and "vob" the duration the graph reports must agree with the
   time stamps (at most 4 s and half the duration apart).
   pszFileName: the file's path, a zero-terminated wide string (copied).
   dwOption: the depth of the program-stream check, 0 to 100: 100 reads the whole file, lower values
     read windows spread further apart (small files are read whole). Above 100 refused.
   pdwError: receives 0 on success and 1 on failure; may be null.
   pInformation: receives all ten fields of MediaFileInformation (nValue7 the number of audio
     streams, nValue8 the number of sub-picture streams, nValue9 the demultiplexer that worked, 0 or
     1); may be null.
   Returns: 1 when the file was opened and described. 0 for dwOption above 100 (nothing written); 0
     when the file cannot be opened, fails the check or its durations disagree, writing 1 into
     *pdwError and 0 into fields 0 to 8 (nValue9 is left as it was), without a log line.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0 with *pdwError 1 and fields 0 to 8 zero. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetAnalyzedMediaFileInformation(const wchar_t* pszFileName,
                                                                            uint32_t dwOption, uint32_t* pdwError,
                                                                            MediaFileInformation* pInformation,
                                                                            uint32_t dwCardIndex);

/* MediaPlay
   Plays the current file from its position (its start, after a pause the position it paused at):
   the first picture is due at the card's next field.
   Returns: 1 when the file runs; 0 without a current file or when its position lies before the
     start of its seek window (nothing is run then, no log line); 0 with a log line "MediaPlay: card
     N, no media file player (the card is not open as its owner)" on a card without a player.
   Needs: OpenCard in mode 0 or 1, a current file (MediaNextOpen and MediaSwitch);
     EnableMediaFilePlayback for it to be seen and heard.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaPlay(uint32_t dwCardIndex);

/* MediaPause
   Pauses the current file at its position; the card holds its last picture and the sound stops.
   MediaPlay goes on from there. A file that is paused already stays paused.
   Returns: 1 when paused; 0 without a current file; 0 with a log line "MediaPause: card N, no media
     file player (the card is not open as its owner)" on a card without a player.
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaPause(uint32_t dwCardIndex);

/* MediaStop
   Stops the current file and moves it back to its start (the stop position of the last MediaSeek
   stays); MediaGetStatus then reads QM4400RUZPLAY_MEDIA_STATUS_STOPPED, MediaPeek a start of 0, and
   MediaPlay plays from the start of the file to that stop position (or its end). The file stays
   open and current. Waits at most 3 s for the graph to stop.
   Returns: 1 when stopped; 0 without a current file or when the graph has not stopped within 3 s; 0
     with a log line "MediaStop: card N, no media file player (the card is not open as its owner)" on
     a card without a player.
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaStop(uint32_t dwCardIndex);

/* MediaSeek
   Moves the current file to dwStart and sets where it stops. A running file runs on from dwStart at
   the card's next field; a paused file stays paused there. Frames count in the file's own frame
   length (25 a second for PAL material).
   dwStart: the new position, a packed time code from the start of the file (hours << 24 | minutes
     << 16 | seconds << 8 | frames). A start at the end of the file is taken, beyond it refused
     (when the file's length is known).
   dwStop: the position where playback of the file ends, packed likewise; 0 plays on to the end of
     the file, a stop at or beyond the end counts as the end, a stop before dwStart is refused.
   Returns: 1 when the file was positioned, and 1 without a current file (nothing happens). 0,
     leaving the position where it was, for a start beyond the end (log line "MediaSeek: card N:
     start hh:mm:ss:ff lies beyond the end of the file, refused"), a stop before the start or a
     position the graph refuses (no log line); 0 with a log line "MediaSeek: card N, no media file
     player (the card is not open as its owner)" on a card without a player.
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSeek(uint32_t dwStart, uint32_t dwStop, uint32_t dwCardIndex);

/* MediaPeek
   Reads the seek window of the current file: the start and the stop that the last MediaSeek set (not
   the playing position; that is MediaGetTimeCode). Both are 0 before any seek, and the start is 0
   again after MediaStop.
   pdwStart: receives the start, a packed time code (hours << 24 | minutes << 16 | seconds << 8 |
     frames); may be null.
   pdwStop: receives the stop, packed likewise; 0 when the file plays to its end; may be null.
   Returns: 1; 0 with 0 written into both outputs on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0 with both outputs 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaPeek(uint32_t* pdwStart, uint32_t* pdwStop, uint32_t dwCardIndex);

/* MediaSetRate
   Sets the playback speed of the current file's graph.
   dRate: the rate, 1.0 for normal speed; below 0.1 (and a value that is not a number) refused.
   Returns: 1 for a rate of 0.1 or more, whether or not the graph can play at that rate; 0 for a
     smaller rate and on a card without a player, without a log line.
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetRate(double dRate, uint32_t dwCardIndex);

/* MediaGetStatus
   Reads the state of the current file. A file that has played to its end reads PAUSED, at its end.
   pdwStatus: receives QM4400RUZPLAY_MEDIA_STATUS_NO_FILE (0, no current file),
     QM4400RUZPLAY_MEDIA_STATUS_PAUSED (1), QM4400RUZPLAY_MEDIA_STATUS_RUNNING (2) or
     QM4400RUZPLAY_MEDIA_STATUS_STOPPED (3); NO_FILE also when the graph does not tell its state.
   Returns: 1; 0 for a null pdwStatus and on a card without a player, with nothing written and no log
     line.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetStatus(uint32_t* pdwStatus, uint32_t dwCardIndex);

/* MediaGetTimeCode
   Reads the playing position of the current file, counted from the start of the file (not from the
   seek start) and never beyond the stop of the seek window or the end of the file.
   pdwPosition: receives the position, a packed time code (hours << 24 | minutes << 16 | seconds << 8
     | frames), frames in the file's own frame length; may be null.
   Returns: 1; 0 with 0 written without a current file and on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0 with 0 written. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetTimeCode(uint32_t* pdwPosition, uint32_t dwCardIndex);

/* MediaGetFileInformation
   Describes the current file (after a switch: the file switched to).
   pInformation: receives fields 0 to 8 of MediaFileInformation: the length (packed time code), the
     picture's width and height, the frame rate and frame length, the file's audio type and file type
     codes, the number of its audio streams (nValue7) and of its sub-picture streams (nValue8);
     nValue9 is not written. A file without pictures reads width and height 0 and the PAL frame
     length (400,000). May be null.
   Returns: 1; 0 with fields 0 to 8 zero without a current file and on a card without a player (no
     log line).
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0 with fields 0 to 8 zero. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetFileInformation(MediaFileInformation* pInformation,
                                                                    uint32_t dwCardIndex);

/* MediaSwitch
   Makes the file waiting on the next channel the current one, seamlessly: the card shows the frames
   of the old file still queued, then those of the new file, anchored at the card's next field,
   picture and sound alike. The new file runs at once unless MediaEnableFirstFramePause is on
   (MediaPlay starts it then). It takes the volume and DVE destination window given last (by the
   Media... or the MediaNext... call, whichever came later) and the next channel's source window; the
   old file is stopped and closed, and the next channel is empty until MediaNextOpen. The call first
   clears the end-of-file event, and waits at most 3 s for the old file's renderers, 3 s for the new
   graph to run and 5 s for the card's output threads to take the new file. The switch at the end of
   a file that MediaEnableAutoSwitch asks for (on by default) is the same switch.
   Returns: 1 when switched. 0 without a log line when no file waits on the next channel or the next
     file's position lies before its seek start. 0 with a log line: "MediaSwitch: card N, no media
     file player (the card is not open as its owner)"; "MediaSwitch: card N, no end-of-file event
     (InitialEndOfFilePlaybackEvent was not called)"; "CPlayCardMainFunc::SwitchToNextFile card N:
     ..., switch not made" when the new graph does not run or the old renderers do not let go (the old
     file stays current and the next file stays open, paused); "... did not take the new render
     target within 5000 ms" or "... the engine is closing, switch not completed" (the switch is made,
     the output has not yet moved to the new file).
   Needs: OpenCard in mode 0 or 1, InitialEndOfFilePlaybackEvent, MediaNextOpen;
     EnableMediaFilePlayback for the file to be seen and heard.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSwitch(uint32_t dwCardIndex);

/* MediaEnableAutoSwitch
   Turns the automatic switch on (it is on after OpenCard): when the current file plays to its end and
   a file waits on the next channel, the library makes the switch of MediaSwitch by itself, then sets
   the end-of-file event. An application that switches at the end-of-file event itself must turn it
   off with MediaDisableAutoSwitch, else its MediaSwitch finds the next channel empty and returns 0.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1; InitialEndOfFilePlaybackEvent for the event.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableAutoSwitch(uint32_t dwCardIndex);

/* MediaDisableAutoSwitch
   Turns the automatic switch off: at the end of the current file the file stays current, paused at
   its end, and the end-of-file event is set; MediaSwitch makes the switch.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableAutoSwitch(uint32_t dwCardIndex);

/* MediaEnableFirstFramePause
   Holds each file when it becomes current: MediaSwitch and the automatic switch do not run it, it
   waits paused until MediaPlay starts it. While it is on, MediaNextSeek runs the next file for about
   10 ms and pauses it again, so that its picture at the new position is ready. Off after OpenCard.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableFirstFramePause(uint32_t dwCardIndex);

/* MediaDisableFirstFramePause
   Turns MediaEnableFirstFramePause off: a file runs as soon as a switch makes it current.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableFirstFramePause(uint32_t dwCardIndex);

/* MediaEnableWindowRatioAutoAdjust
   Fits each media file's pictures to the output by their ratio: a file whose aspect ratio (or, when
   it has none, picture ratio) differs from the output's is scaled into a window of the full width or
   height, centred, with black around it (letterbox or pillarbox; a few lines at its top and bottom
   are cut). The window is computed when MediaNextOpen opens the file; files of the output's ratio, and
   ratios of 2.6 and wider, fill the frame. Off after OpenCard (pictures are scaled to the frame).
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableWindowRatioAutoAdjust(uint32_t dwCardIndex);

/* MediaDisableWindowRatioAutoAdjust
   Turns MediaEnableWindowRatioAutoAdjust off: media pictures are scaled to the whole output frame.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableWindowRatioAutoAdjust(uint32_t dwCardIndex);

/* MediaEnablePlaybackDve
   Turns the media DVE on: the source window of the media picture (MediaSetDveSourceWindow) is scaled
   into the destination window of the output (MediaSetDveDestWindow), with what lies beneath (the
   background picture or the captured stream) around it. Off after OpenCard (the picture fills the
   frame).
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnablePlaybackDve(uint32_t dwCardIndex);

/* MediaDisablePlaybackDve
   Turns the media DVE off: media pictures fill the output frame again; the windows are kept.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisablePlaybackDve(uint32_t dwCardIndex);

/* MediaSetDveDestWindow
   Sets the window of the output picture into which the media DVE places the media picture, for the
   current file and every file after it. Seen while MediaEnablePlaybackDve is on. The output picture
   (W x H) is 720 x 576 in PAL, 720 x 480 in NTSC. The whole frame after OpenCard.
   dwX: the window's left edge, pixels from the left of the output picture.
   dwY: the window's top line, lines from the top of the output picture.
   dwWidth: the window's width in pixels.
   dwHeight: the window's height in lines.
   Returns: 1, also for a window that does not lie inside the output picture, which is ignored; 0 on
     a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDveDestWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                  uint32_t dwHeight, uint32_t dwCardIndex);

/* MediaSetDveSourceWindow
   Sets the part of the current file's picture that the media DVE shows (in the destination window),
   in pixels of the picture scaled to the output size. Seen while MediaEnablePlaybackDve is on. A file
   switched to takes the next channel's source window instead (the whole picture unless
   MediaNextSetDveSourceWindow set one).
   dwX: the window's left edge, pixels from the left of the picture (scaled to the output size).
   dwY: the window's top line.
   dwWidth: the window's width in pixels.
   dwHeight: the window's height in lines.
   Returns: 1, also for a window that does not lie inside the output picture, which is ignored; 0
     without a current file, for a file without pictures and on a card without a player (no log
     line).
   Needs: OpenCard in mode 0 or 1 and a current file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDveSourceWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                    uint32_t dwHeight, uint32_t dwCardIndex);

/* MediaSetBackgroundPicture
   Replaces the background picture: what the output shows where no media picture and no captured
   stream cover it (when media playback is off, around a DVE window, in overlay mode BACKGROUND).
   The picture is converted at the call and not kept. Until the first call the background is the
   picture "lantern.tga" beside the program, when it has the output size, else black.
   pPicture: bytes of a picture of the output size (720 x 576 in PAL, 720 x 480 in NTSC), 4 bytes a
     pixel in the order blue, green, red, alpha (alpha is ignored), rows top to bottom without gaps.
   Returns: 1 when taken; 0 for a null pPicture and for an output size the background frame cannot
     hold (the high-definition sizes), each with a log line
     "CPlayCardMainFunc::MediaSetBackgroundPicture card N: ...".
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 converts the picture and returns 1, but nothing of it is shown. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetBackgroundPicture(const unsigned char* pPicture,
                                                                      uint32_t dwCardIndex);

/* MediaSetMosaicRectangles
   Sets the areas of the media picture that are pixelated (mosaic), for every file from the next
   frame on. The areas are in pixels of the output picture (the media picture scaled to the output
   size); a count of 0 removes them all.
   pEntries: dwCount entries of five uint32_t each: x, y, width, height and level 0 to 255. The cell
     size is level x 100 / 255 pixels (truncated, at least 1: level 0 or 1 leaves the picture as it
     is, 255 gives 100 x 100 cells). An entry must lie inside the output picture (x + width - 1 <= W,
     y + height - 1 <= H), be at least 2 x 2 and larger than its cell by a pixel in each direction.
     May be null when dwCount is 0.
   dwCount: the number of entries, 0 to 100.
   Returns: 1 when every entry was taken; 0 for a null pEntries with a count, a count above 100, or
     at the first entry that is refused (the entries before it stay in force), without a log line.
   Needs: OpenCard in mode 0 or 1; EnableMediaFilePlayback to see it.
   Modes: 0 and 1 as above; 2 checks and keeps the entries, but nothing is shown. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetMosaicRectangles(const uint32_t* pEntries, uint32_t dwCount,
                                                                     uint32_t dwCardIndex);

/* MediaSetAudioVolumn
   Sets the volume of the current file's sound. It is kept for the file and, through the switch, for
   the files after it, until changed.
   dwVolume: 0 to 255, higher values count as 255. 255 (QM4400RUZPLAY_VOLUME_MAX, the default) plays
     the sound at its own level; each step below takes 50/255 dB off: 128 is about 25 dB lower, 0 is
     -50 dB (very quiet, not silent; MediaEnableAudioMute silences).
   Returns: 1; 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1. On a card opened with QM4400RUZPLAY_OPEN_NO_HARDWARE the sound goes
     to the computer's audio output and the volume has no effect.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetAudioVolumn(uint32_t dwVolume, uint32_t dwCardIndex);

/* MediaSetAudioChannel
   Sets how the two channels of the current file's sound go out.
   dwMode: QM4400RUZPLAY_AUDIO_CHANNEL_STEREO (0, as they are), QM4400RUZPLAY_AUDIO_CHANNEL_LEFT
     (1, the left channel on both), QM4400RUZPLAY_AUDIO_CHANNEL_RIGHT (2, the right channel on both)
     or QM4400RUZPLAY_AUDIO_CHANNEL_MIX (3, their mean on both); other values count as STEREO.
   Returns: 1; 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1 and a current file (a file opened later starts as STEREO). No
     effect on a card opened with QM4400RUZPLAY_OPEN_NO_HARDWARE.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetAudioChannel(uint32_t dwMode, uint32_t dwCardIndex);

/* MediaEnableAudioMute
   Silences the media files' sound on the card's output (the level of MediaGetAudioPlaybackVolumn
   stays at its last value meanwhile). Off after OpenCard.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableAudioMute(uint32_t dwCardIndex);

/* MediaDisableAudioMute
   Lets the media files' sound out again.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableAudioMute(uint32_t dwCardIndex);

/* MediaEnableAudioVolumnAutoAdjust
   Turns the automatic volume of the media sound on: each channel is brought towards the reference
   level over a running average of up to 250 frames (10 s), by at most 20 dB of gain, and the gain
   changes only in steps of 3 dB or more. It adds to the volume of MediaSetAudioVolumn. Off after
   OpenCard; each new file starts a new average.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaEnableAudioVolumnAutoAdjust(uint32_t dwCardIndex);

/* MediaDisableAudioVolumnAutoAdjust
   Turns the automatic volume of the media sound off: the sound goes out at the volume given alone.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaDisableAudioVolumnAutoAdjust(uint32_t dwCardIndex);

/* MediaSetContrast
   Sets the contrast of the current file's pictures. Each file opened starts neutral.
   dwValue: 0 to 255, higher values count as 255: 0 gives the factor 0.0, QM4400RUZPLAY_PICTURE_NEUTRAL
     (128) 1.0 (unchanged), above it the factor rises to 10.0 at 255.
   Returns: 1 when the file's video decoder took it; 0 for a file whose video is not MPEG-1 or MPEG-2
     (nor for 4:2:2 MPEG-2 program streams: their decoder has no such control), without a current
     file and on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1 and a current MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetContrast(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaSetBrightness
   Sets the brightness of the current file's pictures. Each file opened starts neutral.
   dwValue: 0 to 255, higher values count as 255: QM4400RUZPLAY_PICTURE_NEUTRAL (128) leaves the
     pictures unchanged; the decoder's brightness offset runs from -255 at 0 to +253 at 255.
   Returns: as MediaSetContrast.
   Needs: OpenCard in mode 0 or 1 and a current MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetBrightness(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaSetHue
   Turns the hue of the current file's pictures. Each file opened starts neutral.
   dwValue: 0 to 255, higher values count as 255: QM4400RUZPLAY_PICTURE_NEUTRAL (128) leaves the hue,
     0 turns it by -180 degrees, 255 by +178.6 degrees (360/256 degrees a step).
   Returns: as MediaSetContrast.
   Needs: OpenCard in mode 0 or 1 and a current MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetHue(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaSetSaturation
   Sets the colour saturation of the current file's pictures. Each file opened starts neutral.
   dwValue: 0 to 255, higher values count as 255: 0 gives the factor 0.0 (grey),
     QM4400RUZPLAY_PICTURE_NEUTRAL (128) 1.0 (unchanged), above it the factor rises to 10.0 at 255.
   Returns: as MediaSetContrast.
   Needs: OpenCard in mode 0 or 1 and a current MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetSaturation(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaSetDvdAudioIndex
   Chooses which audio stream of the current file is heard: the graph is rebuilt with that stream and
   goes on from its position (a running file runs on from the card's next field). Each file opens
   with stream 0. An index equal to
   the one this function was given last (0 at first) returns 1 at once and changes nothing, also when
   the call that gave it failed or another file has become current since.
   dwIndex: the stream's number, from 0, below the file's number of audio streams (nValue7 of
     MediaGetFileInformation).
   Returns: 1 when the stream was chosen (or the index repeats); 0 for an index out of range, a file
     other than an MPEG program stream or a rebuild that fails (the file may then be left stopped),
     and on a card without a player, without a log line.
   Needs: OpenCard in mode 0 or 1 and a current MPEG program-stream file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDvdAudioIndex(uint32_t dwIndex, uint32_t dwCardIndex);

/* MediaSetDvdSubPictureIndex
   Chooses which sub-picture stream (subtitles) of the current DVD (VOB) file is shown, as
   MediaSetDvdAudioIndex does for sound: the video decoder is rebuilt with that stream and the file
   goes on from its position. Each file opens with stream 0. An index equal to the one this function
   was given last (0 at first) returns 1 at once and changes nothing, also when the call that gave it
   failed or another file has become current since.
   dwIndex: the stream's number, from 0, below the file's number of sub-picture streams (nValue8 of
     MediaGetFileInformation).
   Returns: 1 when chosen (or the index repeats); 0 for an index out of range, a file without
     sub-picture streams or a rebuild that fails (the file may then be left stopped), and on a card
     without a player, without a log line.
   Needs: OpenCard in mode 0 or 1, MediaSetDVDSubEnable on (the default) when the file was opened, a
     current VOB file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDvdSubPictureIndex(uint32_t dwIndex, uint32_t dwCardIndex);

/* MediaSetDVDSubEnable
   Sets whether the sub-picture streams of DVD (VOB) files are looked for and shown, for the files
   opened from now on (on after OpenCard). Files already open keep what they have.
   dwFlag: non-zero on, 0 off.
   Returns: 1; 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1; before MediaNextOpen of the files it is for.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetDVDSubEnable(uint32_t dwFlag, uint32_t dwCardIndex);

/* MediaSetVolumnShowBarMode
   Shows or hides the level bar of one channel of the media sound: in a window of the application's,
   or drawn into the preview pictures (EnableVideoPreviewWindow). The bars in the preview pictures are
   on after OpenCard.
   dwChannel: the sound channel, 1 (left) or 2 (right).
   dwMode: 0 hides the bar; 1 shows it in hWnd rising from the bottom, 2 in hWnd growing from the top
     (the bar takes the window's client area, at most 32 x 480, at least 16 high); 5 draws it into the
     preview pictures rising from the bottom, 6 growing from the top. Other values refused.
   hWnd: the window for modes 1 and 2 (a platform HWND); not read in the other modes.
   Returns: 1; 0 for a channel other than 1 and 2, an unknown mode, modes 1 and 2 without a window
     and a window the bar cannot use (too small, not a window), each with a log line
     "MediaSetVolumnShowBarMode  card N: ..."; after a refused window the channel shows no bar.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 checks the arguments and returns as above, but shows no bar. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaSetVolumnShowBarMode(uint32_t dwChannel, uint32_t dwMode, void* hWnd,
                                                                      uint32_t dwCardIndex);

/* MediaGetAudioPlaybackVolumn
   Reads the level of the media sound that last went out, per channel, as the level bars show it:
   after the volume and the automatic volume. 0 is 35 dB or more below the reference level
   (an RMS of 5000 in 16-bit samples), each dB above adds 3.4, the reference level itself reads 119.
   While no media sound goes out (none playing, muted) the last level stays.
   pdwLeft: receives the left channel's level; may be null.
   pdwRight: receives the right channel's level; may be null.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 1 with both levels 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaGetAudioPlaybackVolumn(uint32_t* pdwLeft, uint32_t* pdwRight,
                                                                        uint32_t dwCardIndex);

/* Media files, next channel. */

/* MediaNextOpen
   Opens a media file on the next channel, where it waits for MediaSwitch or the automatic switch; a
   file the next channel held is closed first. Every file reaches the card this way, the first one
   too. Recognised: MPEG program streams ("mpg", "mpeg", "dat", "vob"), transport streams
   ("ts", "m2t", "m2ts"), AVI, MP4, MKV, WMV and ASF, FLV, MXF, RealMedia ("rm", "rmvb") and the
   sound-only "mp3", "mpa", "wav" and "wma". On a PAL card, 29.97 and 24 frames-per-second MPEG
   program streams of standard definition are converted to 25. The open also computes the window that
   MediaEnableWindowRatioAutoAdjust fits the file's pictures into, sets the next source window of
   the DVE back to the whole picture and the demultiplexer choice back to 0.
   pszFileName: the file's path, a zero-terminated wide string (copied).
   Returns: 1 when the file is open; 0 with a log line "MediaNextOpen: card N, ..." when the file
     cannot be opened ("the file ... cannot be opened"; the next channel is empty then) or the rate
     conversion cannot be set, and "MediaNextOpen: card N, no media file player (the card is not open
     as its owner)" on a card without a player.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextOpen(const wchar_t* pszFileName, uint32_t dwCardIndex);

/* MediaNextSeek
   Positions the file waiting on the next channel: after the switch it starts at dwStart and plays up
   to dwStop. With MediaEnableFirstFramePause on, the file first runs for about 10 ms and pauses, so
   that its picture at the new position is ready.
   dwStart: the start, a packed time code from the start of the file (hours << 24 | minutes << 16 |
     seconds << 8 | frames), frames in the file's own frame length. A start at the end of the file is
     taken, beyond it refused (when the file's length is known).
   dwStop: the position where playback of the file ends, packed likewise; 0 plays on to the end of
     the file, a stop at or beyond the end counts as the end, a stop before dwStart is refused.
   Returns: 1 when positioned, and 1 when no file waits (nothing happens); 0 for a start beyond the
     end, a stop before the start or a position the graph refuses, each with a log line
     "MediaNextSeek: card N: seek to hh:mm:ss:ff refused"; 0 with "MediaNextSeek: card N, no media
     file player (the card is not open as its owner)" on a card without a player.
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen.
   Modes: 0 and 1 as above; 2 returns 0 with the log line. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSeek(uint32_t dwStart, uint32_t dwStop, uint32_t dwCardIndex);

/* MediaNextPeek
   Reads the seek window of the file waiting on the next channel: the start and the stop that the last
   MediaNextSeek set, both 0 before any.
   pdwStart: receives the start, a packed time code (hours << 24 | minutes << 16 | seconds << 8 |
     frames); may be null.
   pdwStop: receives the stop, packed likewise; 0 when the file plays to its end; may be null.
   Returns: 1; 0 with 0 written into both outputs on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0 with both outputs 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextPeek(uint32_t* pdwStart, uint32_t* pdwStop, uint32_t dwCardIndex);

/* MediaNextSetRate
   Sets the playback speed of the next channel's graph, for the file waiting there.
   dRate: the rate, 1.0 for normal speed; below 0.1 (and a value that is not a number) refused.
   Returns: 1 for a rate of 0.1 or more, whether or not the graph can play at that rate; 0 for a
     smaller rate and on a card without a player, without a log line.
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetRate(double dRate, uint32_t dwCardIndex);

/* MediaNextGetStatus
   Tells whether a file waits on the next channel. After a switch the next channel is empty until
   MediaNextOpen.
   pdwStatus: receives 1 while a file waits on the next channel, else 0.
   Returns: 1; 0 for a null pdwStatus and on a card without a player, with nothing written and no log
     line.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextGetStatus(uint32_t* pdwStatus, uint32_t dwCardIndex);

/* MediaNextGetFileInformation
   Describes the file waiting on the next channel.
   pInformation: receives fields 0 to 8 of MediaFileInformation, as MediaGetFileInformation does for
     the current file (nValue7 the number of audio streams, nValue8 of sub-picture streams); nValue9
     is not written. May be null.
   Returns: 1; 0 with fields 0 to 8 zero when no file waits and on a card without a player (no log
     line).
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen.
   Modes: 0 and 1 as above; 2 returns 0 with fields 0 to 8 zero. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextGetFileInformation(MediaFileInformation* pInformation,
                                                                        uint32_t dwCardIndex);

/* MediaNextSetDveDestWindow
   Sets the window of the output picture into which the media DVE places the next file's pictures
   once a switch has made it current (MediaSetDveDestWindow sets it for the current file and the
   files after it; the switch takes the one of the two calls that came last). Seen while
   MediaEnablePlaybackDve is on. The output picture (W x H) is 720 x 576 in PAL, 720 x 480 in NTSC.
   dwX: the window's left edge, pixels from the left of the output picture.
   dwY: the window's top line, lines from the top of the output picture.
   dwWidth: the window's width in pixels.
   dwHeight: the window's height in lines.
   Returns: 1, also for a window that does not lie inside the output picture, which is ignored; 0 on
     a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDveDestWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                      uint32_t dwHeight, uint32_t dwCardIndex);

/* MediaNextSetDveSourceWindow
   Sets the part of the next file's picture, in pixels of the picture scaled to the output size, that
   the media DVE shows once a switch has made it current. MediaNextOpen sets it back to the whole
   picture.
   dwX: the window's left edge, pixels from the left of the picture (scaled to the output size).
   dwY: the window's top line.
   dwWidth: the window's width in pixels.
   dwHeight: the window's height in lines.
   Returns: 1, also for a window that does not lie inside the output picture, which is ignored; 0
     when no file waits on the next channel, for a file without pictures and on a card without a
     player (no log line).
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDveSourceWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                        uint32_t dwHeight, uint32_t dwCardIndex);

/* MediaNextSetAudioVolumn
   Sets the volume of the next channel's sound, for the file waiting there and the files opened there
   later. At the switch the file made current takes the volume given last, by this call or by
   MediaSetAudioVolumn.
   dwVolume: 0 to 255, higher values count as 255, as MediaSetAudioVolumn: 255
     (QM4400RUZPLAY_VOLUME_MAX, the default) the sound's own level, each step below 50/255 dB less,
     0 is -50 dB.
   Returns: 1; 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1. No effect on a card opened with QM4400RUZPLAY_OPEN_NO_HARDWARE.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetAudioVolumn(uint32_t dwVolume, uint32_t dwCardIndex);

/* MediaNextSetAudioChannel
   Sets how the two channels of the next file's sound go out, from its switch on.
   dwMode: QM4400RUZPLAY_AUDIO_CHANNEL_STEREO (0), QM4400RUZPLAY_AUDIO_CHANNEL_LEFT (1),
     QM4400RUZPLAY_AUDIO_CHANNEL_RIGHT (2) or QM4400RUZPLAY_AUDIO_CHANNEL_MIX (3), as
     MediaSetAudioChannel; other values count as STEREO.
   Returns: 1; 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen (without a file waiting, and for a file opened
     later, it has no effect: each file opens as STEREO).
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetAudioChannel(uint32_t dwMode, uint32_t dwCardIndex);

/* MediaNextSetContrast
   Sets the contrast of the next file's pictures, as MediaSetContrast does for the current file.
   dwValue: 0 to 255, higher values count as 255: QM4400RUZPLAY_PICTURE_NEUTRAL (128) unchanged.
   Returns: 1 when the file's video decoder took it; 0 for a file whose video is not MPEG-1 or MPEG-2
     (nor for 4:2:2 MPEG-2 program streams), when no file waits and on a card without a player (no
     log line).
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen of an MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetContrast(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaNextSetBrightness
   Sets the brightness of the next file's pictures, as MediaSetBrightness does for the current file.
   dwValue: 0 to 255, higher values count as 255: QM4400RUZPLAY_PICTURE_NEUTRAL (128) unchanged.
   Returns: as MediaNextSetContrast.
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen of an MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetBrightness(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaNextSetHue
   Turns the hue of the next file's pictures, as MediaSetHue does for the current file.
   dwValue: 0 to 255, higher values count as 255: QM4400RUZPLAY_PICTURE_NEUTRAL (128) unchanged.
   Returns: as MediaNextSetContrast.
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen of an MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetHue(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaNextSetSaturation
   Sets the colour saturation of the next file's pictures, as MediaSetSaturation does for the current
   file.
   dwValue: 0 to 255, higher values count as 255: QM4400RUZPLAY_PICTURE_NEUTRAL (128) unchanged.
   Returns: as MediaNextSetContrast.
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen of an MPEG file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetSaturation(uint32_t dwValue, uint32_t dwCardIndex);

/* MediaNextSetDvdAudioIndex
   Chooses which audio stream of the file waiting on the next channel is heard (the graph is rebuilt
   with it). Each file opens with stream 0. An index equal to the one this function was given last (0
   at first) returns 1 at once and changes nothing, also for a file opened since.
   dwIndex: the stream's number, from 0, below the file's number of audio streams (nValue7 of
     MediaNextGetFileInformation).
   Returns: 1, also when no file waits or the graph cannot take the index (a failed rebuild is not
     reported); 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1 and MediaNextOpen of an MPEG program-stream file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDvdAudioIndex(uint32_t dwIndex, uint32_t dwCardIndex);

/* MediaNextSetDvdSubPictureIndex
   Chooses which sub-picture stream (subtitles) of the DVD (VOB) file waiting on the next channel is
   shown. Each file opens with stream 0. An index equal to the one this function was given last (0
   at first) returns 1 at once and changes nothing, also for a file opened since.
   dwIndex: the stream's number, from 0, below the file's number of sub-picture streams (nValue8 of
     MediaNextGetFileInformation).
   Returns: 1, also when no file waits or the graph cannot take the index (a failed rebuild is not
     reported); 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1, MediaSetDVDSubEnable on (the default) and MediaNextOpen of a VOB
     file.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDvdSubPictureIndex(uint32_t dwIndex, uint32_t dwCardIndex);

/* MediaNextSetDemultiplexerNumber
   Chooses the demultiplexer with which the next MediaNextOpen opens an MPEG-2 program stream or VOB
   file (MPEG-1 files always take the library's own); each successful MediaNextOpen sets the choice
   back to 0, so call it right before the open it is for. GetAnalyzedMediaFileInformation reports in
   nValue9 which of the two could open a file.
   dwNumber: 0 "Elecard MPEG Demultiplexer" (the default), 1 "MPEG-Splitter"; other values are
     ignored.
   Returns: 1, also for an ignored value; 0 on a card without a player (no log line).
   Needs: OpenCard in mode 0 or 1; before MediaNextOpen.
   Modes: 0 and 1 as above; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_MediaNextSetDemultiplexerNumber(uint32_t dwNumber, uint32_t dwCardIndex);

/* Captured stream. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableCapturedStreamPlayback(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableCapturedStreamPlayback(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableDelay(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableDelay(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetDelayTime(uint32_t dwSeconds, uint32_t dwFrames,
                                                                       uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnablePlaybackDve(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisablePlaybackDve(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetDveDestWindow(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                                           uint32_t dwHeight, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetDveSourceWindow(uint32_t dwX, uint32_t dwY,
                                                                             uint32_t dwWidth, uint32_t dwHeight,
                                                                             uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetAudioVolumn(uint32_t dwVolume, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetAudioChannel(uint32_t dwMode, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableAudioMute(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableAudioMute(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableAudioVolumnAutoAdjust(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamDisableAudioVolumnAutoAdjust(uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetVolumnShowBarMode(uint32_t dwChannel, uint32_t dwMode,
                                                                               void* hWnd, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CaptureStreamGetAudioVolumn(uint32_t* pdwLeft, uint32_t* pdwRight,
                                                                        uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetVideoBufferNumber(uint32_t dwNumber, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetAudioBufferNumber(uint32_t dwNumber, uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamGetVideoBufferNumber(uint32_t* pdwNumber,
                                                                               uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamGetAudioBufferNumber(uint32_t* pdwNumber,
                                                                               uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamSetVideoMattingParam(const void* pParams,
                                                                               uint32_t dwCardIndex);
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CapturedStreamEnableVideoMatting(uint32_t dwCardIndex);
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
