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
   which this card refuses (SetSyncSource returns 0 and changes nothing),
   ASI the card's transport-stream input. Any other value counts as
   INTERNAL, the card's own free-running timing. */
#define QM4400RUZPLAY_SYNC_SOURCE_INPUT_0 0u
#define QM4400RUZPLAY_SYNC_SOURCE_INPUT_1 1u
#define QM4400RUZPLAY_SYNC_SOURCE_INPUT_2 2u
#define QM4400RUZPLAY_SYNC_SOURCE_ASI 5u
#define QM4400RUZPLAY_SYNC_SOURCE_SECOND_DECODER 32u
#define QM4400RUZPLAY_SYNC_SOURCE_INTERNAL 128u

/* Video sources of SetVideoSource and GetVideoSource: inputs 0 to 2 of the
   first video decoder, or ASI, the pictures of the program that the
   transport-stream input's graph shows. SetVideoSource takes any other value
   as INPUT_0, and GetVideoSource reads any other stored source as INPUT_0. */
#define QM4400RUZPLAY_VIDEO_SOURCE_INPUT_0 0u
#define QM4400RUZPLAY_VIDEO_SOURCE_INPUT_1 1u
#define QM4400RUZPLAY_VIDEO_SOURCE_INPUT_2 2u
#define QM4400RUZPLAY_VIDEO_SOURCE_ASI 5u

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
   (the captured stream) scale them alike: 255 (VOLUME_MAX, the default, and
   both UNITY names) plays the sound at its own level, each step below takes
   50/255 dB off (128 is about 25 dB lower), down to -50 dB at 0. */
#define QM4400RUZPLAY_VOLUME_MIN 0u
#define QM4400RUZPLAY_VOLUME_MAX 255u
#define QM4400RUZPLAY_MEDIA_VOLUME_UNITY 255u
#define QM4400RUZPLAY_CAPTURED_VOLUME_UNITY 255u

/* Board identifiers of GetCardTypeNumber: the board with one video decoder
   and the board with two. */
#define QM4400RUZPLAY_BOARD_ID_5100 0x5100u
#define QM4400RUZPLAY_BOARD_ID_5110 0x5110u

/* Audio sources of SetAudioSource and GetAudioSource: input 0 or 1 of the
   card's audio codec. SetAudioSource takes UNCHANGED (3) and does nothing;
   any other value is refused. */
#define QM4400RUZPLAY_AUDIO_SOURCE_INPUT_0 1u
#define QM4400RUZPLAY_AUDIO_SOURCE_INPUT_1 2u
#define QM4400RUZPLAY_AUDIO_SOURCE_UNCHANGED 3u

/* Selectors of GetVideoInputSubSaturation and SetVideoInputSubSaturation:
   the Cb saturation (the byte that SetVideoInputSaturation sets too) and
   the Cr saturation. Other selectors are refused. */
#define QM4400RUZPLAY_SUB_SATURATION_CB 0u
#define QM4400RUZPLAY_SUB_SATURATION_CR 1u

/* Relays: the two video relays as the first argument of SetVideoRelayMode
   and GetVideoRelayMode (the audio relays of SetAudioRelayMode and
   GetAudioRelayMode are plain 0 and 1), and the relay states of all four
   functions. Other types, relays and states are refused. */
#define QM4400RUZPLAY_VIDEO_RELAY_0 10u
#define QM4400RUZPLAY_VIDEO_RELAY_1 11u
#define QM4400RUZPLAY_RELAY_OFF 0u
#define QM4400RUZPLAY_RELAY_ON 1u

/* Commands of Test, the dwCommand word of its TestCommand record. The chip
   commands name video decoder or encoder 0 to 2 by adding 0 to 2 to their
   value (DECODER_WRITE_READ + 1 is decoder 1). WRITE_READ writes dwValue
   into register dwRegister and reads it back into dwResult, READ only reads
   it; CHANNEL_MODE_4 switches FPGA channel mode 4 on (dwRegister non-zero)
   or off; the FPGA commands take a byte offset below 4096, a multiple of 4,
   in dwRegister. Other commands are refused. */
#define QM4400RUZPLAY_TEST_DECODER_WRITE_READ 0u
#define QM4400RUZPLAY_TEST_ENCODER_WRITE_READ 16u
#define QM4400RUZPLAY_TEST_DECODER_READ 128u
#define QM4400RUZPLAY_TEST_ENCODER_READ 144u
#define QM4400RUZPLAY_TEST_FPGA_CHANNEL_MODE_4 240u
#define QM4400RUZPLAY_TEST_FPGA_WRITE_READ 241u
#define QM4400RUZPLAY_TEST_FPGA_READ 242u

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
   Opens card dwCardIndex for this process and makes it ready to use. The first open of the card
   on the machine initialises the device and applies the card's stored settings. Every open
   switches the video and audio relays 0 to 3 on unless KEEP_RELAYS is given (the last close on
   the machine switches them off), applies the stored sync source again (up to 1 s on a
   two-decoder board) and starts a new log file (see SetWriteLogFileName).
   dwOpenArgument: the open mode in the low byte, QM4400RUZPLAY_OPEN_OWNER_AND_CLIENT (0),
     QM4400RUZPLAY_OPEN_OWNER (1) or QM4400RUZPLAY_OPEN_CLIENT (2) (any other mode holds the card
     with no role), or-ed with the flags QM4400RUZPLAY_OPEN_KEEP_RELAYS (leave the relays as they
     are) and QM4400RUZPLAY_OPEN_NO_HARDWARE (open without the card: the settings are not kept
     and read 0, the video mode PAL; user data and the serial number fail; the clock follows the
     system timer).
   Returns: 1 when the card is open; 0 for an index of 16 or more ("OpenCard: card index N
     refused"), an index this process has open already ("OpenCard card N: the card is open in
     this process already"), a role another process holds or a graphics client without an owner
     ("OpenCard card N: open mode M refused (owner X, graphics client Y)"), no card at the index
     ("OpenCard: card N, no such card (K card(s) present)"), a device, settings, engine or relay
     failure (a line "OpenCard card N: ..." naming it), or a call from a callback of a call on
     the same card. After a failure every other call on the index but CloseCard returns 0 ("Name
     card N: refused, the card's last open failed ...").
   Needs: nothing. A process opens an index once; do not call OpenCard or CloseCard of an index
     while another thread calls a function of it.
   Modes: 0 makes the process the card's owner (play-out, output, recorder, transport streams)
     and its graphics client (its overlay calls draw on the output); 1 the owner alone, whose
     overlay a graphics client in another process draws (the owner's own overlay updates hand
     nothing over); 2 the graphics client of a card that another process owns: the overlay calls
     work, the settings and reads of board support work where they need no chip (chips exist only
     in the process whose open started the card), the media, captured-stream, recorder and render
     calls do nothing or fail. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_OpenCard(uint32_t dwOpenArgument, uint32_t dwCardIndex);

/* CloseCard
   Closes card dwCardIndex for this process: stops playback, recording and transport streams this
   process runs on it, releases its roles and handles, and shuts the device down (relays off)
   when this was the last process on the machine that had it open. Calls racing it on the same
   index either complete on the open card or return 0; CloseCard returns once they have left and
   the card is closed.
   Returns: 1 when the card was open (or its last open failed) and is now closed; 0 for an index
     of 16 or more or one this process has not open ("CloseCard: card index N refused"), for a
     call from a callback of a call on the same card, and when the engine or the device did not
     close cleanly ("CloseCard card N: ..."; the index is free all the same).
   Needs: OpenCard of the same index, also one that failed (CloseCard releases what it left).
   Modes: the same in every mode. A frame or buffer address a call handed out is not valid after
     it. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CloseCard(uint32_t dwCardIndex);

/* GetTotalCardNumber
   Counts the cards on the machine, without opening any. Takes no card index and needs no open
   card.
   pnCount: receives the number of cards found (0 when there is none).
   Returns: 1; 0 for a null pnCount.
   Needs: nothing.
   Modes: none (no card is opened). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTotalCardNumber(int* pnCount);

/* GetSdkVersion
   Gives the version of this library. Takes no card index and needs no open card.
   pdwVersion: receives 0x40000.
   Returns: 1; 0 for a null pdwVersion.
   Needs: nothing.
   Modes: none (no card is opened). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSdkVersion(uint32_t* pdwVersion);

/* GetCardTypeNumber
   Reads the card's board identifier from its FPGA.
   pdwType: receives 0x5100 (the board with one video decoder) or 0x5110 (two video decoders); 0
     on a card opened with QM4400RUZPLAY_OPEN_NO_HARDWARE.
   Returns: 1; 0 for a null pdwType.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetCardTypeNumber(uint32_t* pdwType, uint32_t dwCardIndex);

/* RestoreDefault
   Applies the built-in defaults to the card and stores them as its settings: internal sync
   (128), PAL, video source input 0, audio source 1 and audio output 0, colour controls 128 on
   every input, output tuning 0, level registers 128, 128 and 130, the ASI output option and
   packet format 0. Only the board is set: the engine keeps the picture source it had
   (SetVideoSource switches both).
   Returns: 1, also when a step failed.
   Needs: OpenCard, any mode.
   Modes: the same in every mode, but in a process whose open did not start the card (mode 2)
     there are no chips: the sources and colour controls stay as they were, the rest is applied. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RestoreDefault(uint32_t dwCardIndex);

/* GetBoardVersion
   Reads the board version stored in the card's EEPROM (an erased EEPROM gives the version known
   before, 0x10000 at first).
   pdwVersion: receives the board version, e.g. 0x10000; 0 without hardware. May be null.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetBoardVersion(uint32_t* pdwVersion, uint32_t dwCardIndex);

/* GetFPGAVersion
   Reads the version register of the card's FPGA.
   pdwVersion: receives the FPGA version, e.g. 0x50103; 0 without hardware. Written only on
     success; may be null.
   Returns: 1; 0 when the FPGA cannot be read (nothing is written).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetFPGAVersion(uint32_t* pdwVersion, uint32_t dwCardIndex);

/* GetDriverVersion
   Reads the version of the card's kernel driver.
   pdwVersion: receives the driver version, e.g. 0x60301; 0 without hardware. Written only on
     success; may be null.
   Returns: 1; 0 when the driver does not answer (nothing is written).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetDriverVersion(uint32_t* pdwVersion, uint32_t dwCardIndex);

/* GetSerialNumber
   Reads the card's serial number from the card information in its EEPROM.
   pdwSerial: receives the serial number. Written only on success; may be null.
   Returns: 1; 0 when the EEPROM holds no valid card information (an erased EEPROM, a card opened
     without hardware), with the line "GetSerialNumber: card N, the EEPROM holds no valid card
     information"; nothing is written then.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. It waits while a media call of this process runs (it takes
     their lock). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSerialNumber(uint32_t* pdwSerial, uint32_t dwCardIndex);

/* VerifyUserData
   Compares bytes with the user area of the card's EEPROM (48 bytes, addresses 0 to 47, kept over
   power-off).
   dwAddress: the first EEPROM byte to compare, 0 to 47.
   dwLength: the number of bytes, 1 to 48 - dwAddress.
   pData: bytes to compare, dwLength of them.
   Returns: 1 when every byte is equal; 0 when one differs, for a range outside the user area, a
     null pData or a length of 0, when the EEPROM does not read back steadily, and always without
     hardware.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VerifyUserData(uint32_t dwAddress, uint32_t dwLength,
                                                           const unsigned char* pData, uint32_t dwCardIndex);

/* SetUserData
   Writes one byte into the user area of the card's EEPROM and reads it back (up to four tries).
   dwAddress: the EEPROM byte, 0 to 47.
   dwValue: the value; its low byte is written.
   Returns: 1 when the byte reads back as written; 0 for an address above 47, when it does not
     read back, and always without hardware.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetUserData(uint32_t dwAddress, uint32_t dwValue, uint32_t dwCardIndex);

/* Test
   Runs one test command on the card's chips or FPGA registers and gives the value read back.
   pCommand: the TestCommand record. dwCommand: 0 to 2 writes dwValue into register dwRegister of
     video decoder 0 to 2 and reads it back, 16 to 18 the same on video encoder 0 to 2, 128 to
     130 reads the register of decoder 0 to 2, 144 to 146 of encoder 0 to 2 (dwResult: the byte
     read, 0xFF from a chip that does not answer); 240 switches FPGA channel mode 4 on
     (dwRegister non-zero) or off; 241 writes dwValue into FPGA register dwRegister (a byte
     offset, a multiple of 4 below 4096) and reads it back into dwResult; 242 reads that register
     into dwResult.
   dwValue: not used.
   Returns: 1 when the command ran; 0 for a null pCommand, an unknown command, a chip the card
     does not have (the card has decoder 0, decoder 1 on board 0x5110, and encoder 1 only), an
     FPGA register outside the window ("Test: FPGA register R refused (...)").
   Needs: OpenCard, any mode.
   Modes: the same in every mode, but the chip commands fail in a process whose open did not
     start the card (mode 2): it has no chips. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Test(TestCommand* pCommand, uint32_t dwValue, uint32_t dwCardIndex);

/* SetWriteFlag
   Switches the process log on or off. The log is the process's, for all its cards; every
   OpenCard switches it on again.
   dwFlag: 0 off, any other value on.
   Returns: 1.
   Needs: OpenCard, any mode (the index only has to be open).
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetWriteFlag(uint32_t dwFlag, uint32_t dwCardIndex);

/* SetWriteLogFileName
   Moves the process log to a new file "Logfile/<name>_<yyyymmdd-hhmmss>.log" in the folder of
   the host program (the folder is made when missing) and switches the log on. Every OpenCard
   after it starts a new file named after the host program again.
   pszName: the base name, a zero-terminated wide string (copied); a null pointer gives an empty
     name. A name that does not convert to the system's code page leaves the log in its old file.
   Returns: 1.
   Needs: OpenCard, any mode (the index only has to be open).
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetWriteLogFileName(const wchar_t* pszName, uint32_t dwCardIndex);

/* Input and output settings (input channel 0). */

/* GetVideoMode
   Reads the stored video standard of the card.
   pdwMode: receives QM4400RUZPLAY_VIDEO_MODE_PAL (1) or QM4400RUZPLAY_VIDEO_MODE_NTSC (0);
     always PAL on a card opened without hardware. May be null.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoMode(uint32_t* pdwMode, uint32_t dwCardIndex);

/* SetVideoMode
   Sets the video standard of the card's FPGA, video decoders and encoders and stores it. The
   owner's engine takes its picture size (720 x 576 for PAL, 720 x 480 for NTSC) from the stored
   standard at its OpenCard only: after a change, close the card and open it again.
   dwMode: QM4400RUZPLAY_VIDEO_MODE_NTSC (0) or QM4400RUZPLAY_VIDEO_MODE_PAL (1); only the low
     byte is read, and any low byte above 1 counts as PAL (0x100 is NTSC).
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode; in mode 2 the FPGA is switched and the value stored, and the
     chips take it at the card's next start. Without hardware nothing is kept. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoMode(uint32_t dwMode, uint32_t dwCardIndex);

/* GetSyncSource
   Reads the stored sync (genlock) source of the card's output.
   pdwSource: receives QM4400RUZPLAY_SYNC_SOURCE_INPUT_0, _INPUT_1, _INPUT_2, _ASI,
     _SECOND_DECODER or _INTERNAL; any other stored value reads as _INTERNAL. Written only on
     success; may be null.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetSyncSource(uint32_t* pdwSource, uint32_t dwCardIndex);

/* SetSyncSource
   Sets the timing the card's output follows and stores the value asked for. On the two-decoder
   board (0x5110) an input that carries no locked signal gives the internal timing instead (the
   value asked for is still stored and read back). The call waits up to one second (the lock
   check, then the decoder's restart for inputs 0 to 2).
   dwSource: QM4400RUZPLAY_SYNC_SOURCE_INPUT_0 (0), _INPUT_1 (1), _INPUT_2 (2) (inputs of the
     first video decoder), _ASI (5) or _INTERNAL (128, free-running); any other value counts as
     _INTERNAL. _SECOND_DECODER (32) is refused by this card.
   Returns: 1; 0 for QM4400RUZPLAY_SYNC_SOURCE_SECOND_DECODER, which changes nothing and stores
     nothing.
   Needs: OpenCard, any mode.
   Modes: the same in every mode; in mode 2 the FPGA's timing is switched and the value stored,
     the encoders and decoders are not touched (that process has no chips). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetSyncSource(uint32_t dwSource, uint32_t dwCardIndex);

/* GetVideoSource
   Reads the stored video source of the card's output 0.
   pdwSource: receives QM4400RUZPLAY_VIDEO_SOURCE_INPUT_0, _INPUT_1, _INPUT_2 or _ASI; any other
     stored source reads as _INPUT_0. Written only on success; may be null.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoSource(uint32_t* pdwSource, uint32_t dwCardIndex);

/* SetVideoSource
   Chooses the picture the captured stream carries: an input of the first video decoder (the
   decoder is switched to it and the value stored), or the pictures of the program that the ASI
   input's graph shows (see TsSelectProgram). The engine then takes its captured pictures from
   that source (an input also resets the engine's picture size to standard definition). Waits
   while a media call of this process runs.
   dwSource: QM4400RUZPLAY_VIDEO_SOURCE_INPUT_0 (0), _INPUT_1 (1), _INPUT_2 (2) or _ASI (5); any
     other value selects _INPUT_0.
   Returns: 1; 0 when the process has no video decoder (a process whose open did not start the
     card; nothing is stored), and when the engine is not the card's owner (modes 2 and 3): the
     board setting (for _ASI the stored value) has then already been made.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 switch the board and the engine; 2 returns 0 (for _ASI after storing it). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoSource(uint32_t dwSource, uint32_t dwCardIndex);

/* GetAudioSource
   Reads the stored audio source of the card's output 0.
   pdwSource: receives QM4400RUZPLAY_AUDIO_SOURCE_INPUT_0 (1) or
     QM4400RUZPLAY_AUDIO_SOURCE_INPUT_1 (2). Written only on success; may be null.
   Returns: 1; 0 (nothing written) when the stored source is none of the audio codec's inputs 0
     and 1 (as on a card whose audio source was never set).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetAudioSource(uint32_t* pdwSource, uint32_t dwCardIndex);

/* SetAudioSource
   Switches the audio codec of the card to one of its inputs and stores it.
   dwSource: QM4400RUZPLAY_AUDIO_SOURCE_INPUT_0 (1) or QM4400RUZPLAY_AUDIO_SOURCE_INPUT_1 (2);
     QM4400RUZPLAY_AUDIO_SOURCE_UNCHANGED (3) changes nothing.
   Returns: 1 (also for _UNCHANGED); 0 for any other value and in a process without the audio
     codec (a process whose open did not start the card); nothing is stored then.
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) switch it; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetAudioSource(uint32_t dwSource, uint32_t dwCardIndex);

/* GetVideoInputStatus
   Tells whether the first video decoder (input channel 0) is locked to a signal.
   pdwStatus: receives 1 when locked, 0 when not (a decoder that does not answer reports 0).
     Written only on success; may be null.
   Returns: 1; 0 in a process without the decoder (nothing written).
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) read the decoder; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputStatus(uint32_t* pdwStatus, uint32_t dwCardIndex);

/* GetVideoInputLockMode
   Reads the stored lock mode of the first video decoder.
   pdwMode: receives 1 (on) or 0 (off); 0 without hardware. May be null.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputLockMode(uint32_t* pdwMode, uint32_t dwCardIndex);

/* SetVideoInputLockMode
   Switches the lock mode of the first video decoder on or off (the way the decoder locks to the
   input) and stores it. Only the board with one decoder (0x5100) has the mode, and it can only
   switch it on: switching it off, and any change on the two-decoder board, only changes the
   stored value.
   dwMode: the low byte: 0 off, any other value on (stored as 1).
   Returns: 1, also when nothing was done.
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) set it; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputLockMode(uint32_t dwMode, uint32_t dwCardIndex);

/* GetVideoInputContrast
   Reads the stored contrast of input channel 0.
   pdwValue: receives 0 to 255 (128 neutral; 255 from an erased EEPROM, 0 without hardware).
   Returns: 1; 0 when the EEPROM cannot be read.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputContrast(uint32_t* pdwValue, uint32_t dwCardIndex);

/* SetVideoInputContrast
   Sets the contrast of the first video decoder and stores it.
   dwValue: 0 to 255, 128 neutral; only the low byte is used (300 sets 44).
   Returns: 1, also when nothing was done.
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) set it; 2 returns 1 and changes nothing
     (neither the chip nor the stored value). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputContrast(uint32_t dwValue, uint32_t dwCardIndex);

/* GetVideoInputBrightness
   Reads the stored brightness of input channel 0.
   pdwValue: receives 0 to 255 (128 neutral; 255 from an erased EEPROM, 0 without hardware).
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputBrightness(uint32_t* pdwValue, uint32_t dwCardIndex);

/* SetVideoInputBrightness
   Sets the brightness of the first video decoder and stores it.
   dwValue: 0 to 255, 128 neutral; only the low byte is used.
   Returns: 1, also when nothing was done.
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) set it; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputBrightness(uint32_t dwValue, uint32_t dwCardIndex);

/* GetVideoInputHue
   Reads the stored hue of input channel 0.
   pdwValue: receives 0 to 255 (128 neutral; 255 from an erased EEPROM, 0 without hardware).
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputHue(uint32_t* pdwValue, uint32_t dwCardIndex);

/* SetVideoInputHue
   Sets the hue of the first video decoder and stores it.
   dwValue: 0 to 255, 128 neutral; only the low byte is used.
   Returns: 1, also when nothing was done.
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) set it; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputHue(uint32_t dwValue, uint32_t dwCardIndex);

/* GetVideoInputSaturation
   Reads the stored saturation of input channel 0 (the same byte as the Cb sub-saturation).
   pdwValue: receives 0 to 255 (128 neutral; 255 from an erased EEPROM, 0 without hardware).
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputSaturation(uint32_t* pdwValue, uint32_t dwCardIndex);

/* SetVideoInputSaturation
   Sets the saturation of the first video decoder and stores it as the Cb sub-saturation too. The
   two-decoder board (0x5110) takes its saturation as Cb and Cr values only (see
   SetVideoInputSubSaturation): there only the stored value changes.
   dwValue: 0 to 255, 128 neutral; only the low byte is used.
   Returns: 1, also when nothing was done.
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) set it; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputSaturation(uint32_t dwValue, uint32_t dwCardIndex);

/* GetVideoInputSubSaturation
   Reads the stored Cb or Cr saturation of input channel 0.
   pdwValue: receives 0 to 255 (128 neutral; 255 from an erased EEPROM, 0 without hardware).
   dwSelector: QM4400RUZPLAY_SUB_SATURATION_CB (0) or QM4400RUZPLAY_SUB_SATURATION_CR (1).
   Returns: 1; 0 for any other selector (nothing written).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoInputSubSaturation(uint32_t* pdwValue, uint32_t dwSelector,
                                                                       uint32_t dwCardIndex);

/* SetVideoInputSubSaturation
   Sets the Cb or Cr saturation of the first video decoder and stores it (Cb is the byte that
   SetVideoInputSaturation sets too). The board with one decoder (0x5100) has no separate Cb and
   Cr
   saturation: there only the stored value changes.
   dwValue: 0 to 255, 128 neutral; only the low byte is used.
   dwSelector: QM4400RUZPLAY_SUB_SATURATION_CB (0) or QM4400RUZPLAY_SUB_SATURATION_CR (1).
   Returns: 1; 0 for any other selector (nothing is set or stored).
   Needs: OpenCard, any mode.
   Modes: 0 and 1 (the process that started the card) set it; 2 returns 1 and changes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoInputSubSaturation(uint32_t dwValue, uint32_t dwSelector,
                                                                       uint32_t dwCardIndex);

/* GetVideoBlackLevel
   Does nothing: the card has no black level setting.
   pdwValue: not written.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoBlackLevel(uint32_t* pdwValue, uint32_t dwCardIndex);

/* SetVideoBlackLevel
   Does nothing: the card has no black level setting.
   dwValue: not used.
   Returns: 1.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoBlackLevel(uint32_t dwValue, uint32_t dwCardIndex);

/* GetVideoRelayMode
   Reads the state of a video relay as this process last set it (OpenCard switches the relays on
   unless it was given KEEP_RELAYS; the state another process set is not seen).
   dwType: QM4400RUZPLAY_VIDEO_RELAY_0 (10) or QM4400RUZPLAY_VIDEO_RELAY_1 (11).
   pdwState: receives QM4400RUZPLAY_RELAY_ON (1) or QM4400RUZPLAY_RELAY_OFF (0); 0 for a relay
     this process never set. Written only on success; may be null.
   Returns: 1; 0 for any other type (nothing written).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetVideoRelayMode(uint32_t dwType, uint32_t* pdwState,
                                                              uint32_t dwCardIndex);

/* SetVideoRelayMode
   Switches a video relay of the card on or off, with a line "... Video Relay on ..." or "...
   Video Relay off ..." in the log. Relays are not stored: every OpenCard without KEEP_RELAYS
   switches them on, the last close on the machine off.
   dwType: QM4400RUZPLAY_VIDEO_RELAY_0 (10) or QM4400RUZPLAY_VIDEO_RELAY_1 (11).
   dwState: QM4400RUZPLAY_RELAY_ON (1) or QM4400RUZPLAY_RELAY_OFF (0).
   Returns: 1; 0 for any other type or state, and when the FPGA does not take it (the remembered
     state is then unchanged).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoRelayMode(uint32_t dwType, uint32_t dwState, uint32_t dwCardIndex);

/* GetAudioRelayMode
   Reads the state of an audio relay as this process last set it (OpenCard switches the relays on
   unless it was given KEEP_RELAYS; the state another process set is not seen).
   dwRelay: the audio relay, 0 or 1.
   pdwState: receives QM4400RUZPLAY_RELAY_ON (1) or QM4400RUZPLAY_RELAY_OFF (0); 0 for a relay
     this process never set. Written only on success; may be null.
   Returns: 1; 0 for any other relay (nothing written).
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetAudioRelayMode(uint32_t dwRelay, uint32_t* pdwState,
                                                              uint32_t dwCardIndex);

/* SetAudioRelayMode
   Switches an audio relay of the card on or off, with a line "... Audio Relay on ..." or "...
   Audio Relay off ..." in the log. Relays are not stored: every OpenCard without KEEP_RELAYS
   switches them on, the last close on the machine off.
   dwRelay: the audio relay, 0 or 1.
   dwState: QM4400RUZPLAY_RELAY_ON (1) or QM4400RUZPLAY_RELAY_OFF (0).
   Returns: 1; 0 for any other relay or state, and when the FPGA does not take it.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetAudioRelayMode(uint32_t dwRelay, uint32_t dwState, uint32_t dwCardIndex);

/* Media files, current channel. Time codes are packed: hours << 24 | minutes << 16 | seconds << 8 | frames. */

/* EnableMediaFilePlayback
   Lets the pictures and the sound of the current media file reach the card's output (the media
   playback switch, off after OpenCard). Files can be opened, switched and played while it is off:
   they run, but the output shows the background picture or the captured stream instead, and their
   pictures and sound frames are dropped. The log says so at the first dropped frame of a run
   (" AudioWriteCardThread:MediaAudioFrame Dropped!", " MeidaVideo Frame Dropped!!"), at every
   1,000th with the count ("... (1000 in a row)") and when frames flow again ("... (N in a row,
   frames flow again)"), not once a frame.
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
     event that cannot be made, with nothing written, each with a log line
     "InitialEndOfFilePlaybackEvent: card N, ..." ("no place for the handle", "no media-file player",
     "the event NAME cannot be made").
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
   Returns: 1 when the file was positioned. 0, leaving the position where it was, for a start
     beyond the end (log line "MediaSeek: card N, start hh:mm:ss:ff lies beyond the end of the file,
     refused"), a stop before the start or a position the graph refuses (no log line); 0 with a log
     line "MediaSeek: card N, no file is open" without a current file (nothing happens), and
     "MediaSeek: card N, no media file player (the card is not open as its owner)" on a card without
     a player.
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
   Returns: 1 when switched: the next file is current. That holds as well when the output threads
     have not taken the new file within the 5 s (they take it late, once the old file's queued frames
     are out) or the card is being closed, each with a log line "MediaSwitch: card N, the next file is
     current, but the write-to-card threads did not take the new render target within 5000 ms (they
     take it late)" / "MediaSwitch: card N, the engine is closing: the next file is current, ...";
     do not call MediaSwitch again for that file. 0, with the old file still current, each with a log
     line "MediaSwitch: card N, ...": "no file is open on the next channel"; "the next file's position
     lies before its seek start, switch not made"; "no media file player (the card is not open as its
     owner)"; "no end-of-file event (InitialEndOfFilePlaybackEvent was not called)"; "the next file's
     graph did not run, switch not made" or "the current file's renderers did not leave their
     hand-over, switch not made" (the next file stays open, paused). The automatic switch writes its
     lines as "SwitchToNextFile: card N, ..." and nothing when no next file is open.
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
     hold (the high-definition sizes), each with a log line "MediaSetBackgroundPicture: card N, no
     picture" / "MediaSetBackgroundPicture: card N, a W x H picture does not fit".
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
     y + height - 1 <= H) and be at least one cell wide and high (a 100 x 100 area at level 255 is
     one cell; 1 x 1 at level 0 or 1 is taken and changes nothing).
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
     "MediaSetVolumnShowBarMode: card N, ..."; after a refused window the channel shows no bar.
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
   Returns: 1 when positioned; 0 for a start beyond the end, a stop before the start or a position
     the graph refuses, each with a log line "MediaNextSeek: card N, seek to hh:mm:ss:ff refused"; 0
     with "MediaNextSeek: card N, no file is open" when no file waits (nothing happens), and with
     "MediaNextSeek: card N, no media file player (the card is not open as its owner)" on a card
     without a player.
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
   (its sound is not affected; SetAudioPlayBackMode chooses the sound). A recording of the captured
   stream (RecorderStart type 1) gets no pictures while it is off, only the sound.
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
     each with a line "CapturedStreamSetVolumnShowBarMode: card N, ..." in the log.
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

/* EnableVideoPreviewWindow
   Lets a preview window of the application show its picture once per output frame, from when it
   has a window (VideoPreviewWindowSet). Window 0 shows the output picture with the media level
   bars and the safe margins (EnableShowSafeMargins), window 1 the captured picture with the
   captured-stream level bars, window 2 a third picture that nothing fills.
   dwIndex: the preview window, 0, 1 or 2; any other index is ignored.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1, and VideoPreviewWindowSet with a window to see anything.
   Modes: 0 and 1 show the picture; 2 returns 1 and shows nothing (its process runs no preview). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableVideoPreviewWindow(uint32_t dwIndex, uint32_t dwCardIndex);

/* DisableVideoPreviewWindow
   Stops a preview window from showing pictures.
   dwIndex: the preview window, 0, 1 or 2; any other index is ignored.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 stop the window; 2 returns 1 and does nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableVideoPreviewWindow(uint32_t dwIndex, uint32_t dwCardIndex);

/* VideoPreviewWindowSet
   Gives a preview window its application window and the place of the picture in it. The picture
   is scaled to the size given; a null window shows nothing.
   dwIndex: the preview window, 0, 1 or 2 (see EnableVideoPreviewWindow); any other index is
     ignored.
   hWnd: the application's window (a window handle), or null for none.
   dwX: the left edge of the picture in the window, in pixels.
   dwY: the top edge of the picture in the window, in pixels.
   dwWidth: the width of the picture in pixels; values above 3000 count as 3000.
   dwHeight: the height of the picture in pixels; values above 2000 count as 2000.
   Returns: 1; 0 when the buffers for a picture of that size cannot be had
     ("VideoPreviewWindowSet  card N: no buffers for a W x H window"; the window keeps its earlier
     setting).
   Needs: OpenCard in mode 0 or 1; EnableVideoPreviewWindow of the same index to show the
     picture.
   Modes: 0 and 1 use it; 2 keeps it and shows nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoPreviewWindowSet(uint32_t dwIndex, void* hWnd, uint32_t dwX,
                                                                  uint32_t dwY, uint32_t dwWidth, uint32_t dwHeight,
                                                                  uint32_t dwCardIndex);

/* EnableShowSafeMargins
   Draws the safe-area frame (two-pixel lines at 7 per cent inside the picture's edges) into the
   output picture of preview window 0. The card's output itself has no frame.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1; preview window 0 enabled with a window to see it.
   Modes: 0 and 1 draw it; 2 returns 1 and draws nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableShowSafeMargins(uint32_t dwCardIndex);

/* DisableShowSafeMargins
   Stops drawing the safe-area frame into preview window 0 (the default).
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 stop it; 2 returns 1 and does nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableShowSafeMargins(uint32_t dwCardIndex);

/* VideoStreamSetTransformEffect
   Stores the effect type of the picture transform: 10 is the fade, the type set at open. No
   value is refused. No step of the output composition applies a transform, so nothing changes on
   the output.
   dwEffect: the effect type; 10 the fade.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: the same in every mode (nothing is shown in any). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamSetTransformEffect(uint32_t dwEffect, uint32_t dwCardIndex);

/* VideoStreamSetTransformMode
   Stores the transform mode: 2, the mode set at open, lets VideoStreamTriggerTransform start the
   effect; any other mode makes the trigger do nothing. No value is refused; nothing changes on
   the output.
   dwMode: the transform mode; 2 triggered.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1.
   Modes: the same in every mode (nothing is shown in any). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamSetTransformMode(uint32_t dwMode, uint32_t dwCardIndex);

/* VideoStreamSetTransformEffectDuration
   Sets the length of the transform effect; with the fade (effect 10) its length becomes
   dwDuration x 128 / 100 frames. Nothing changes on the output.
   dwDuration: the length in per cent of 128 frames, 0 to 100 (100 at open).
   Returns: 1; 0 for a value above 100 (nothing is changed).
   Needs: OpenCard in mode 0 or 1.
   Modes: the same in every mode; in mode 2 no fade exists and only the value is kept. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamSetTransformEffectDuration(uint32_t dwDuration,
                                                                                  uint32_t dwCardIndex);

/* VideoStreamTriggerTransform
   Starts the transform effect once: when the transform mode is 2 and media-file playback is on
   (EnableMediaFilePlayback), the fade (effect 10) starts from full level and a trigger is marked
   pending; otherwise nothing happens. No step of the output composition applies it, so nothing
   changes on the output.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1, EnableMediaFilePlayback.
   Modes: the same in every mode (nothing is shown in any). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_VideoStreamTriggerTransform(uint32_t dwCardIndex);

/* SetVideoOverlayMode
   Chooses how the output picture is composed from the background picture, the captured stream
   and the media file (the graphics overlay, when EnableCgOverlay is on, goes over them in every
   mode). QM4400RUZPLAY_OVERLAY_MODE_MATTING and _KEYING load their library from the host
   program's folder and look up its entry points, but no picture is composed through them: they
   show the background picture, as _BACKGROUND does.
   dwMode: QM4400RUZPLAY_OVERLAY_MODE_BACKGROUND (0), _MEDIA_OVER_CAPTURED (1, the default),
     _CAPTURED_OVER_MEDIA (2), _MATTING (3, "ChromaCut.dll") or _KEYING (4, "avKeyer.dll").
   Returns: 1; 0 for a mode above QM4400RUZPLAY_OVERLAY_MODE_MAX, and for _MATTING or _KEYING
     when the library is missing ("CPlayCardMainFunc::SetVideoOverlayMode  card N: ChromaCut.dll
     not loaded") or lacks an entry point ("... card N: Norvane_ChromaCut not found"); the mode
     is then unchanged.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 compose by it; 2 keeps it and composes nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetVideoOverlayMode(uint32_t dwMode, uint32_t dwCardIndex);

/* SetAudioPlayBackMode
   Chooses which sound goes to the card's audio output (and which levels the media level bars
   show).
   dwMode: QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_SILENT (0, silence), _AUTOMATIC (1, the default: the
     media file's sound while media-file playback is on, else the captured stream's) or _SOURCE
     (2, the stream dwSource names).
   dwSource: read with _SOURCE only, and then kept: QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_CAPTURED
     (1), QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MEDIA (2), or 0 for silence.
   Returns: 1; 0 for a mode above QM4400RUZPLAY_AUDIO_PLAYBACK_MODE_MAX and, with _SOURCE, a
     source above QM4400RUZPLAY_AUDIO_PLAYBACK_SOURCE_MAX; nothing is changed then.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 play by it; 2 keeps it and plays nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetAudioPlayBackMode(uint32_t dwMode, uint32_t dwSource,
                                                                 uint32_t dwCardIndex);

/* Card clock (10-microsecond ticks) and render hand-over of the renderer filters. */

/* GetDirectShowTimer
   Reads the card's clock: a 64-bit count of 10-microsecond ticks that the card's FPGA counts
   (the renderer filters' reference clock multiplies its steps by 100 for 100-ns units). On a
   card opened without hardware it is the system's millisecond timer x 100, in 64 bits (it does
   not wrap).
   pllTime: receives the clock in 10-microsecond ticks.
   Returns: 1; 0 for a null pllTime.
   Needs: OpenCard, any mode.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetDirectShowTimer(int64_t* pllTime, uint32_t dwCardIndex);

/* Render0GetVideoFrameBuffer
   Lends the renderer a free video frame of render target 0. Targets 0 and 1 are the two media
   channels between which playback switches: each file's graph renders into its own target, and
   the output moves to the other target when playback switches files. Waits, in steps of 1 ms,
   until a frame is free. The frame stays lent until Render0RenderOneVideoFrame hands it back; a
   second call before that gives the same frame.
   pFrame: receives the MediaFrame record of the frame: pBuffer, a 4:2:2 picture buffer of
     ulLength (829,440) bytes, for the renderer to fill. May be null (nothing is written).
   Returns: 1 with the frame; 0 when the card closes while it waits (an empty record is written),
     and at once with an empty record in a process without render frames (not the owner), with a
     line "Render hand-over: card N has no render frames in open mode M, no frame lent" the first
     time.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 lend frames; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0GetVideoFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);

/* Render1GetVideoFrameBuffer
   Lends the renderer a free video frame of render target 1, the other media channel (see
   Render0GetVideoFrameBuffer), which it does in the same way on render target 1's frames.
   pFrame: receives the MediaFrame record of the frame: pBuffer, a 4:2:2 picture buffer of
     ulLength (829,440) bytes, for the renderer to fill. May be null (nothing is written).
   Returns: 1 with the frame; 0 when the card closes while it waits (an empty record is written),
     and at once with an empty record in a process without render frames (not the owner), with a
     line "Render hand-over: card N has no render frames in open mode M, no frame lent" the first
     time.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 lend frames; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1GetVideoFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);

/* Render0GetAudioFrameBuffer
   Lends the renderer a free audio frame of render target 0 (see Render0GetVideoFrameBuffer).
   Waits, in steps of 1 ms, until a frame is free; the frame stays lent until
   Render0RenderOneAudioFrame.
   pFrame: receives the MediaFrame record of the frame: pBuffer, a buffer of ulLength (8,192)
     bytes for 40 ms of 48 kHz 16-bit stereo sound (7,680 bytes). May be null (nothing is
     written).
   Returns: 1 with the frame; 0 when the card closes while it waits (an empty record is written),
     and at once with an empty record in a process without render frames (not the owner), with a
     line "Render hand-over: card N has no render frames in open mode M, no frame lent" the first
     time.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 lend frames; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0GetAudioFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);

/* Render1GetAudioFrameBuffer
   Lends the renderer a free audio frame of render target 1, the other media channel, as
   Render0GetAudioFrameBuffer does on render target 0's frames.
   pFrame: receives the MediaFrame record of the frame: pBuffer, a buffer of ulLength (8,192)
     bytes for 40 ms of 48 kHz 16-bit stereo sound (7,680 bytes). May be null (nothing is
     written).
   Returns: 1 with the frame; 0 when the card closes while it waits (an empty record is written),
     and at once with an empty record in a process without render frames (not the owner), with a
     line "Render hand-over: card N has no render frames in open mode M, no frame lent" the first
     time.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 lend frames; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1GetAudioFrameBuffer(MediaFrame* pFrame, uint32_t dwCardIndex);

/* Render0RenderOneVideoFrame
   Hands back the frame that Render0GetVideoFrameBuffer lent, filled, and queues it for the card:
   its time stamp is moved from the graph's media time to card time, and the output shows the
   frame when that time has come. The frame lent is taken off the free frames whatever record is
   given, so give back each frame once, in the order lent.
   frame: the MediaFrame record by value (copied): rtTimeStamp the media time in 100-ns units,
     bStreamStart non-zero on the first frame after a start, seek or switch (it takes the current
     time base), ulLength the bytes filled; the other fields are carried along.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1, Render0GetVideoFrameBuffer.
   Modes: 0 and 1 queue it; 2 returns 1 and queues nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0RenderOneVideoFrame(MediaFrame frame, uint32_t dwCardIndex);

/* Render1RenderOneVideoFrame
   Hands back the frame that Render1GetVideoFrameBuffer lent and queues it for the card, as
   Render0RenderOneVideoFrame does for render target 0; the output moves to render target 1 when
   the media channels switch.
   frame: the MediaFrame record by value (copied): rtTimeStamp the media time in 100-ns units,
     bStreamStart non-zero on the first frame after a start, seek or switch (it takes the current
     time base), ulLength the bytes filled; the other fields are carried along.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1, Render1GetVideoFrameBuffer.
   Modes: 0 and 1 queue it; 2 returns 1 and queues nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1RenderOneVideoFrame(MediaFrame frame, uint32_t dwCardIndex);

/* Render0RenderOneAudioFrame
   Hands back the frame that Render0GetAudioFrameBuffer lent, filled, and queues it for the
   card's audio output at its time (moved from media time to card time, as
   Render0RenderOneVideoFrame does). Give back each frame once, in the order lent.
   frame: the MediaFrame record by value (copied): rtTimeStamp the media time in 100-ns units,
     bStreamStart non-zero on the first frame after a start, seek or switch, ulLength the bytes
     filled (7,680 for 40 ms); the other fields are carried along.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1, Render0GetAudioFrameBuffer.
   Modes: 0 and 1 queue it; 2 returns 1 and queues nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render0RenderOneAudioFrame(MediaFrame frame, uint32_t dwCardIndex);

/* Render1RenderOneAudioFrame
   Hands back the frame that Render1GetAudioFrameBuffer lent and queues it for the card's audio
   output, as Render0RenderOneAudioFrame does for render target 0.
   frame: the MediaFrame record by value (copied): rtTimeStamp the media time in 100-ns units,
     bStreamStart non-zero on the first frame after a start, seek or switch, ulLength the bytes
     filled (7,680 for 40 ms); the other fields are carried along.
   Returns: 1.
   Needs: OpenCard in mode 0 or 1, Render1GetAudioFrameBuffer.
   Modes: 0 and 1 queue it; 2 returns 1 and queues nothing. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_Render1RenderOneAudioFrame(MediaFrame frame, uint32_t dwCardIndex);

/* RenderAsiCaptureGetVideoFrameBuffer
   Lends the renderer a free video frame of the graph that shows a program of the ASI input
   (video source QM4400RUZPLAY_VIDEO_SOURCE_ASI, program chosen by TsSelectProgram). The frame
   stays lent until RenderAsiCaptureRenderOneVideoFrame; a second call before that gives the same
   frame.
   pFrame: receives the MediaFrame record of the frame: pBuffer, a picture buffer of ulLength
     bytes. Written only on success.
   Returns: 1 with the frame; 0 when that graph is not running, for a null pFrame, and when no
     frame is free after two more tries 1 ms apart (a line " no Video buffer  " in the log);
     nothing is written then.
   Needs: OpenCard in mode 0 or 1, SetVideoSource with QM4400RUZPLAY_VIDEO_SOURCE_ASI.
   Modes: 0 and 1 lend frames while the graph runs; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureGetVideoFrameBuffer(MediaFrame* pFrame,
                                                                                uint32_t dwCardIndex);

/* RenderAsiCaptureGetAudioFrameBuffer
   Lends the renderer a free audio frame of the graph that shows a program of the ASI input, as
   RenderAsiCaptureGetVideoFrameBuffer does for video.
   pFrame: receives the MediaFrame record of the frame: pBuffer, a sound buffer of ulLength
     bytes. Written only on success.
   Returns: 1 with the frame; 0 when that graph is not running, for a null pFrame, and when no
     frame is free after two more tries 1 ms apart (a line " no Audio buffer  " in the log);
     nothing is written then.
   Needs: OpenCard in mode 0 or 1, SetVideoSource with QM4400RUZPLAY_VIDEO_SOURCE_ASI.
   Modes: 0 and 1 lend frames while the graph runs; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureGetAudioFrameBuffer(MediaFrame* pFrame,
                                                                                uint32_t dwCardIndex);

/* RenderAsiCaptureRenderOneVideoFrame
   Hands back the frame that RenderAsiCaptureGetVideoFrameBuffer lent and queues it for the card,
   its time stamp moved to the output's time (bStreamStart takes the current time base). Waits,
   in steps of 1 ms, until the frame can be queued.
   frame: the MediaFrame record by value (copied): rtTimeStamp the media time in 100-ns units,
     bStreamStart non-zero on the first frame after a start; the other fields are carried along.
   Returns: 1; 0 when that graph is not running (nothing is queued) and when the card closes
     while it waits.
   Needs: OpenCard in mode 0 or 1, RenderAsiCaptureGetVideoFrameBuffer.
   Modes: 0 and 1 queue it while the graph runs; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneVideoFrame(MediaFrame frame, uint32_t dwCardIndex);

/* RenderAsiCaptureRenderOneAudioFrame
   Hands back the frame that RenderAsiCaptureGetAudioFrameBuffer lent and queues it for the
   card's audio output, as RenderAsiCaptureRenderOneVideoFrame does for video.
   frame: the MediaFrame record by value (copied): rtTimeStamp the media time in 100-ns units,
     bStreamStart non-zero on the first frame after a start; the other fields are carried along.
   Returns: 1; 0 when that graph is not running (nothing is queued) and when the card closes
     while it waits.
   Needs: OpenCard in mode 0 or 1, RenderAsiCaptureGetAudioFrameBuffer.
   Modes: 0 and 1 queue it while the graph runs; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RenderAsiCaptureRenderOneAudioFrame(MediaFrame frame, uint32_t dwCardIndex);

/* Recorder (recorder channel 0). */

/* RecorderOpen
   Opens the destination of the next recording of type 1 or 2 by the recorder mode: in file mode (the
   mode after OpenCard) it loads the FFmpeg libraries ("avformat.dll", "avcodec.dll", "avutil.dll")
   when they are not loaded and opens the MPEG program-stream file at the output's picture size and the
   card's picture rate (a file that is open already stays the one written); in record-graph mode it
   opens the media player's record graph on the file. For type 3 it only checks that the service is not
   being recorded; nothing is opened.
   dwType: QM4400RUZPLAY_RECORDER_TYPE_CAPTURED (1), QM4400RUZPLAY_RECORDER_TYPE_OUTPUT (2) or
     QM4400RUZPLAY_RECORDER_TYPE_PROGRAM (3); 0 is taken like 1 and 2 (the type is not read for them).
   dwValue: the service id for type 3; not read for the other types.
   pszFileName: the file to write (zero-terminated wide string) for types 0 to 2; not read for type 3.
   Returns: 1 when the file or graph is open (type 3: the service is free); 0 in application mode
     (nothing to open), for a type above 3 ("RecorderOpen: card N, no recorder type T" in the log),
     when the libraries do not load (" ffmpeg dll 加载失败！！！" in the log), for a null or
     empty file name or a file that cannot be created, without a media player (record-graph mode in
     open mode 2), and for type 3 when the service is being recorded ("RecorderOpen: card N, service
     S is being recorded already").
   Needs: OpenCard; RecorderConfig first when the mode is not file mode.
   Modes: 0 and 1 open the destination; 2 runs the same steps in this process, but its recorder
     cannot start (RecorderStart returns 0 there). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderOpen(uint32_t dwType, uint32_t dwValue, const wchar_t* pszFileName,
                                                         uint32_t dwCardIndex);

/* RecorderConfig
   Sets the recorder mode and its settings for types 1 and 2 from a RecorderSettings record; type 3
   needs no settings. The settings are checked first: a refused record leaves mode and settings as they
   were. A record of another mode than 1 to 3 is kept, and RecorderStart then refuses to start.
   dwType: 0, 1 or 2 (all three configure the same recorder) or QM4400RUZPLAY_RECORDER_TYPE_PROGRAM (3,
     which returns 1 at once and reads nothing); above 3 refused.
   dwValue1: not read.
   dwValue2: handed on to the file encoder after the picture size in mode 1; the encoder does not read
     it (a value without meaning).
   pSettings: a RecorderSettings record (28 bytes): nMode QM4400RUZPLAY_RECORDER_MODE_FILE (1),
     QM4400RUZPLAY_RECORDER_MODE_APPLICATION (2) or QM4400RUZPLAY_RECORDER_MODE_RECORD_GRAPH (3); in
     mode 1 nVideoBitRate in kbit/s (1 to 15,000 for outputs below 720 lines, to 60,000 from 720),
     nPixelFormat 0 or 1, nAspect 2 for 16:9 and anything else for 4:3; in mode 3 nVideoBitRate and
     the three nGraphValue words go to the record graph.
   Returns: 1 when stored (type 3: always); 0 for a type above 3 ("RecorderConfig: card N, no
     recorder type T"), a null pSettings ("RecorderConfig: card N, no settings record"), a bit rate or
     pixel format outside the range (a line naming it), mode 3 without a media player or refused by the
     graph ("RecorderConfig: card N, mode 3 refused its settings"); each line in the log as quoted.
   Needs: OpenCard; call it before RecorderOpen (the mode decides what RecorderOpen opens).
   Modes: 0 and 1 configure the recorder; 2 configures this process's recorder, which cannot start
     (mode 3 fails: a client has no media player). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderConfig(uint32_t dwType, uint32_t dwValue1, uint32_t dwValue2,
                                                           const void* pSettings, uint32_t dwCardIndex);

/* RecorderStart
   Starts a recording. Types 1 and 2: from the next frame the write-to-card threads copy the captured
   stream (type 1: its picture scaled to the output size and its sound) or the output (type 2: the
   output picture, with or without the overlay as RecorderCgEnable says, and the output sound) to the
   recorder, which writes them to the open file (file mode), keeps them for RecorderGetOneVideoFrame
   and RecorderGetOneAudioFrame (application mode) or hands them to the record graph. One type records
   at a time: starting the other type switches the copy over. Type 3 starts recording the program with
   service id dwValue of the transport-stream input into pszFileName.
   dwType: QM4400RUZPLAY_RECORDER_TYPE_CAPTURED (1), QM4400RUZPLAY_RECORDER_TYPE_OUTPUT (2) or
     QM4400RUZPLAY_RECORDER_TYPE_PROGRAM (3).
   dwValue: the service id for type 3 (a program of the table that TsCaptureGetProgramInformation
     read last); not read for types 1 and 2.
   pszFileName: the transport-stream file of type 3 (zero-terminated wide string); not read for types 1
     and 2 (their file is RecorderOpen's).
   Returns: 1 when the recording runs; 0 with a line in the log for type 0 or above 3 ("RecorderStart:
     card N, no recorder type T"), types 1 and 2 outside the owner ("RecorderStart: card N, open mode 2
     records nothing ..."), file mode without RecorderOpen ("... the FFmpeg libraries are not loaded"),
     a mode that records nowhere, a start that fails ("... mode M did not start"); for type 3
     a service being recorded already, a null file name, a service not in the stored program table or
     without video and audio streams (log "解析音视频ID失败！"), or a record task the input refuses.
   Needs: OpenCard; types 1 and 2: RecorderConfig and, in file and record-graph mode, RecorderOpen;
     type 3: a successful TsCaptureGetProgramInformation that lists the service.
   Modes: 0 and 1 record; 2 returns 0 for every type: no frame reaches a client's recorder (no
     write-to-card thread runs in it) and it has no transport-stream input. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStart(uint32_t dwType, uint32_t dwValue, const wchar_t* pszFileName,
                                                          uint32_t dwCardIndex);

/* RecorderStop
   Stops a recording. Types 1 and 2: the copy of that type's frames ends; in file mode the encoder
   stops and the file is closed (the next recording needs RecorderOpen again); in record-graph mode the
   graph stops; the frames still queued are dropped, except in application mode, where they stay for
   the application. Type 3 ends the recording of the service dwValue.
   dwType: QM4400RUZPLAY_RECORDER_TYPE_CAPTURED (1), QM4400RUZPLAY_RECORDER_TYPE_OUTPUT (2) or
     QM4400RUZPLAY_RECORDER_TYPE_PROGRAM (3). The file and the record graph take one type at a time:
     in file and record-graph mode stopping type 1 while type 2 records (or the reverse) stops that
     recording as its own type's stop does (the copy of both types ends, the file is closed or the
     graph stopped); in application mode the other type's copy goes on.
   dwValue: the service id for type 3; not read for types 1 and 2.
   pszFileName: must not be null for type 3 (it is not compared with the start's name); not read for
     types 1 and 2.
   Returns: 1 when stopped; 0 with a line in the log for type 0 or above 3, and for type 3 when the
     service is not being recorded or the name is null; 0 without a log line in file mode when no
     RecorderOpen came since the last stop, and for type 3 when the input had ended the service's task
     already (the service can be recorded again all the same).
   Needs: RecorderStart of the same type.
   Modes: the same in every mode (in mode 2 there is nothing to stop for type 3: it returns 0). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStop(uint32_t dwType, uint32_t dwValue, const wchar_t* pszFileName,
                                                         uint32_t dwCardIndex);

/* RecorderGetCurrentFileLength
   Reads how long the current recording is. File mode: the length of the file so far, the pictures the
   encoder has taken at the card's picture rate (25 or 30000/1001 a second); after RecorderStop the
   length of the closed file. Application and record-graph mode: the time stamp of the last recorded
   picture. Type 3: the recorded time of the service's program.
   dwType: 0 to 2 (all read the recorder of types 1 and 2) or QM4400RUZPLAY_RECORDER_TYPE_PROGRAM (3).
   dwValue: the service id for type 3; not read for the other types.
   pszFileName: not read (type 3 finds the recording by its service id).
   ptcLength: receives hours, minutes, seconds and frames (type 3: frames at the program's own picture
     rate, hours modulo 24); all 0 for a type 3 service whose task the input has ended.
   Returns: 1 when written; 0 for a null ptcLength ("RecorderGetCurrentFileLength: no time code
     record" in the log for types 0 to 2), a type above 3, or type 3 when the service is not being
     recorded (nothing written).
   Needs: RecorderStart (before the first recording the length reads 0; in file mode the length of
     the last file stays until the next RecorderOpen).
   Modes: the same in every mode; in mode 2 nothing is recorded, so the length stays 0, and type 3
     returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetCurrentFileLength(uint32_t dwType, uint32_t dwValue,
                                                                         const wchar_t* pszFileName,
                                                                         MediaTimeCode* ptcLength,
                                                                         uint32_t dwCardIndex);

/* RecorderGetTsTransformStatus
   Reads the state of a type 3 recording: the number of continuity errors found in the service's
   packets since its recording started.
   dwType: must be QM4400RUZPLAY_RECORDER_TYPE_PROGRAM (3).
   dwServiceId: the service id of the recording.
   pszFileName: not read (the recording is found by its service id).
   pdwStatus: receives the continuity-error count, only when 1 is returned; may be null (nothing
     written, the same result).
   Returns: 1 when the service's record task runs; 0 (no log line) for another type, a service that
     is not being recorded, or no transport-stream input; 0 when the input has ended the service's
     task while it is still recorded (TsCaptureDisable ends every task): "RecorderGetTsTransformStatus:
     card N, service S has no record task (the input ended it)" in the log, until RecorderStop frees
     the service.
   Needs: RecorderStart with type 3.
   Modes: 0 and 1 read the recording; 2 returns 0 (a client records no program). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetTsTransformStatus(uint32_t dwType, uint32_t dwServiceId,
                                                                         const wchar_t* pszFileName,
                                                                         uint32_t* pdwStatus, uint32_t dwCardIndex);

/* RecorderGetOneAudioFrame
   Takes the oldest recorded sound frame in application mode: copies its samples (16-bit stereo,
   7,680 bytes a frame) into the caller's buffer and gives the frame back to the recorder. With output
   recording on, the call waits until a frame comes; with captured recording on, up to 81 ms; with
   neither, it returns 0 at once.
   pFrame: a MediaFrame whose pBuffer points to at least dwBytes bytes; rtTimeStamp receives the
     frame's time in 100-ns units from the start of the recording (plus eight frames of lead) and
     ulLength the number of bytes copied; no other field is written.
   dwBytes: the most bytes to copy. Only the frame's own bytes are copied, 7,680 (its 1,920 samples);
     a smaller count copies that many. The caller's buffer past the bytes copied is not written.
   Returns: 1 when a frame was copied; 0 when none came (see above) or the card is being closed, and
     for a null pFrame or a null pBuffer with dwBytes above 0 ("RecorderGetOneAudioFrame: no frame
     buffer for channel 0" in the log).
   Needs: RecorderConfig with QM4400RUZPLAY_RECORDER_MODE_APPLICATION, RecorderStart. Take frames as
     fast as they come: while the recorder's queue is full the write-to-card thread waits up to 41 ms
     for a free frame, then drops every frame not taken.
   Modes: 0 and 1 take the owner's frames; 2 returns 0 at once (RecorderStart refuses there). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetOneAudioFrame(MediaFrame* pFrame, uint32_t dwBytes,
                                                                     uint32_t dwCardIndex);

/* RecorderGetOneVideoFrame
   Takes the oldest recorded picture in application mode: writes it, deinterlaced, into the caller's
   buffer as 4:2:2 pixels (2 bytes a pixel, 1,440-byte lines, 576 lines) and gives the frame back to
   the recorder. With output recording on, the call waits until a frame comes; with captured recording
   on, up to 81 ms; with neither, it returns 0 at once.
   pFrame: a MediaFrame whose pBuffer points to 829,440 bytes (1,440 x 576); rtTimeStamp receives the
     picture's time in 100-ns units from the start of the recording (plus eight frames of lead); no
     other field is written.
   dwValue: not read.
   Returns: 1 when a picture was written; 0 when none came (see above) or the card is being closed, and
     for a null pFrame or pBuffer ("RecorderGetOneVideoFrame: no frame buffer for channel 0" in the
     log).
   Needs: RecorderConfig with QM4400RUZPLAY_RECORDER_MODE_APPLICATION, RecorderStart. Take pictures as
     fast as they come (25 a second in PAL): while the recorder's queue is full the write-to-card
     thread waits up to 41 ms for a free frame, then drops every frame not taken.
   Modes: 0 and 1 take the owner's pictures; 2 returns 0 at once (RecorderStart refuses there). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderGetOneVideoFrame(MediaFrame* pFrame, uint32_t dwValue,
                                                                     uint32_t dwCardIndex);

/* RecorderCgEnable
   Chooses whether output recordings (type 2) take the picture after the graphics overlay is blended in
   (the state after OpenCard) or before.
   dwFlag: non-zero records the picture with the overlay; 0 without it.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 change the recorded picture from the next frame; 2 stores the flag in this process
     only. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderCgEnable(uint32_t dwFlag, uint32_t dwCardIndex);

/* RecorderPlaybackFrameToFile
   Asks for a still of the output: the next output picture is saved as a 32-bit BMP file (output size,
   rows top-down, alpha 255). The call returns at once; the file is written by the owner's video
   write-to-card thread, and a write that fails shows only in the log ("SaveBitmapFile: ..."). A
   second request before the picture is saved replaces the file name.
   pszFileName: the BMP file to create or overwrite (zero-terminated wide string).
   Returns: 1 when the request is stored; 0 for a null or empty name ("RecorderPlaybackFrameToFile: no
     file name" in the log).
   Needs: OpenCard.
   Modes: 0 and 1 save the next picture; 2 stores the request in this process, where no thread serves
     it: no file is written. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderPlaybackFrameToFile(const wchar_t* pszFileName,
                                                                        uint32_t dwCardIndex);

/* RecorderStartWriteTsFile
   Starts writing the whole transport-stream input, as received (the ASI input, or the IP input after
   TsSetInputSource(1)), into a file; the packets the application reads are written before it reads
   them. Writing stops by itself, with a line in the log, when the file cannot take more.
   pszFileName: the file to create or overwrite (zero-terminated wide string).
   Returns: 1 when writing (also when a file is being written already: that first file is kept and
     pszFileName is not used); 0 for a null or empty name or a file that cannot be created (a line
     "CTsProgramEngine::StartTsFileWrite  ..." in the log), after writing stopped on an error (until
     RecorderStopWriteTsFile), and without a transport-stream input (no log line).
   Needs: OpenCard; the input capture on (it is after OpenCard; TsCaptureDisable pauses the writing).
   Modes: 0 and 1 write the owner's input; 2 returns 0 (a client has no transport-stream input). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStartWriteTsFile(const wchar_t* pszFileName, uint32_t dwCardIndex);

/* RecorderStopWriteTsFile
   Stops writing the transport-stream input into the file of RecorderStartWriteTsFile and closes it.
   Returns: 1, also when no file was being written; 0 without a transport-stream input.
   Needs: RecorderStartWriteTsFile.
   Modes: 0 and 1 close the owner's file; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_RecorderStopWriteTsFile(uint32_t dwCardIndex);

/* Graphics overlay: 720 x 576 32-bit BGRA pixels, alpha in the top byte. */

/* CgGetBufferAddress
   Gives the address of the picture to draw into: the shared overlay picture, or, while field-update
   mode is on (EnableCGUpdateField), this process's staging picture of the same layout, whose fields
   CgUpdateOneField copies into the overlay. Drawn pixels show only after CgUpdateOneFrame (or the odd
   field's CgUpdateOneField).
   ppBuffer: receives the address: W x H 32-bit pixels, 16-byte aligned, rows of W pixels (room for
     720 x 576 pixels, 1,658,880 bytes). Valid until CloseCard.
   Returns: 1; 0 for a null ppBuffer (no log line).
   Needs: OpenCard.
   Modes: 0 and 2 give the overlay that the owner shows; 1 gives the same shared overlay, but only a
     graphics client's hand-over shows it. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgGetBufferAddress(void** ppBuffer, uint32_t dwCardIndex);

/* CgSetRectangle
   Copies a rectangle of pixels into the shared overlay picture (also in field-update mode). It is not
   shown until CgUpdateOneFrame.
   dwX: left column, 0 to W.
   dwY: top row, 0 to H.
   dwWidth: width in pixels; dwX + dwWidth at most W (720).
   dwHeight: height in rows; dwY + dwHeight at most H (576 in PAL, 480 in NTSC).
   pSrc: dwWidth x dwHeight 32-bit BGRA pixels, packed rows of dwWidth pixels, top row first.
   Returns: 1 when copied; 0, nothing copied, for a null pSrc or a rectangle outside the W x H picture,
     with a line "CgSetRectangle: rectangle X, Y, W x H refused" in the log.
   Needs: OpenCard.
   Modes: 0 and 2 draw on the overlay the owner shows (after CgUpdateOneFrame); 1 draws on the shared
     overlay too, which shows when a graphics client next hands it over. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgSetRectangle(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                           uint32_t dwHeight, const uint32_t* pSrc,
                                                           uint32_t dwCardIndex);

/* CgGetRectangle
   Copies a rectangle of pixels out of the shared overlay picture (what was drawn, handed over or not).
   dwX: left column, 0 to W.
   dwY: top row, 0 to H.
   dwWidth: width in pixels; dwX + dwWidth at most W (720).
   dwHeight: height in rows; dwY + dwHeight at most H (576 in PAL, 480 in NTSC).
   pDst: receives dwWidth x dwHeight 32-bit pixels, packed rows of dwWidth pixels, top row first.
   Returns: 1 when copied; 0, nothing written, for a null pDst or a rectangle outside the picture,
     with a line "CgGetRectangle: rectangle X, Y, W x H refused" in the log.
   Needs: OpenCard.
   Modes: the same in every mode (the overlay is shared). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgGetRectangle(uint32_t dwX, uint32_t dwY, uint32_t dwWidth,
                                                           uint32_t dwHeight, uint32_t* pDst, uint32_t dwCardIndex);

/* CgClearScreen
   Makes every pixel of the shared overlay 0 (transparent) and hands it over as CgUpdateOneFrame does:
   the output shows no overlay graphics from the frame that takes the hand-over on.
   Returns: the result of the hand-over (see CgUpdateOneFrame); 0, nothing cleared, when the output is
     larger than the overlay picture (high definition), and when no memory for a line can be had.
   Needs: OpenCard.
   Modes: 0 and 2 clear what the output shows; 1 clears the shared overlay, and returns 1 without a
     hand-over. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgClearScreen(uint32_t dwCardIndex);

/* CgUpdateOneFrame
   Hands the overlay picture over to the owner: the owner's overlay thread copies it whole into its
   queue of eight overlay frames, and the output blends it from the next frame that takes it on (one
   hand-over per output frame at most). The call returns once the copy is made, before the picture is
   on air; draw again only after it returns. One hand-over at a time per process.
   Returns: 1 when the owner took the picture, and at once in open mode 1 (no hand-over); 0 when the
     owner did not take it within 1000 ms ("CgUpdateOneFrame: card N, the owner did not take the
     overlay within 1000 ms" in the log), for instance after eight hand-overs while the owner's overlay
     is off (DisableCgOverlay), which takes no frame off the queue.
   Needs: OpenCard in mode 0 or 2; the owner's card open.
   Modes: 0 hands over to this process's own output; 1 returns 1 and hands nothing over; 2 hands over
     to the owner process. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgUpdateOneFrame(uint32_t dwCardIndex);

/* CgUpdateOneField
   Copies one field of the staging picture (CgGetBufferAddress in field-update mode) into the shared
   overlay: the even rows (0, 2, 4, ...) at the first call, the odd rows at the next, and so on; after
   the odd rows the frame is handed over as CgUpdateOneFrame does. Draw each field into the staging
   picture before its call, the even field first.
   Returns: 1 after an even field; after an odd field the result of the hand-over; 0 when there is no
     overlay picture of the output's size (nothing copied).
   Needs: OpenCard; EnableCGUpdateField before CgGetBufferAddress.
   Modes: as CgUpdateOneFrame (in mode 1 the fields are copied, and nothing is handed over). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgUpdateOneField(uint32_t dwCardIndex);

/* EnableCGUpdateField
   Switches this process's field-update mode on: CgGetBufferAddress gives the staging picture, which
   CgUpdateOneField copies into the overlay a field at a time. In the owner it also makes MediaSwitch
   time the start of the next file four frames earlier.
   Returns: 1.
   Needs: OpenCard.
   Modes: the same in every mode; the mode is this process's own. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableCGUpdateField(uint32_t dwCardIndex);

/* DisableCGUpdateField
   Switches this process's field-update mode off (the state after OpenCard): CgGetBufferAddress gives
   the shared overlay picture again.
   Returns: 1.
   Needs: OpenCard.
   Modes: the same in every mode; the mode is this process's own. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableCGUpdateField(uint32_t dwCardIndex);

/* EnableCgOverlay
   Switches the blending of the overlay over the output on (the state after OpenCard): the overlay
   frame the output took last is blended again, then the pictures handed over since, one a frame.
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 switch the owner's output; 2 sets only the client's own flag, which no output reads
     (the owner's switch is unchanged). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_EnableCgOverlay(uint32_t dwCardIndex);

/* DisableCgOverlay
   Switches the blending of the overlay over the output off: the output shows no overlay graphics.
   While it is off the owner takes no new overlay frames, so at most eight hand-overs succeed
   (CgUpdateOneFrame then times out).
   Returns: 1.
   Needs: OpenCard.
   Modes: 0 and 1 switch the owner's output; 2 sets only the client's own flag, which no output reads
     (the owner's output still shows the overlay). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_DisableCgOverlay(uint32_t dwCardIndex);

/* CgSetOverlayMode
   Stores an overlay mode value, which CgGetOverlayMode reads back. Nothing else reads it: the output's
   composition is chosen by SetVideoOverlayMode.
   dwMode: any value (1 after OpenCard).
   Returns: 1.
   Needs: OpenCard.
   Modes: the same in every mode; the value is this process's own. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgSetOverlayMode(uint32_t dwMode, uint32_t dwCardIndex);

/* CgGetOverlayMode
   Reads the value that CgSetOverlayMode stored in this process (1 when none was set).
   pdwMode: receives the value.
   Returns: 1; 0 for a null pdwMode ("CgGetOverlayMode: card N, no place for the mode (null
     pointer)" in the log).
   Needs: OpenCard.
   Modes: the same in every mode; the value is this process's own. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_CgGetOverlayMode(uint32_t* pdwMode, uint32_t dwCardIndex);

/* Transport stream on the ASI ports (channel 0). */

/* TsCaptureEnable
   Starts the capture of the transport-stream input again after TsCaptureDisable: the input's packets
   flow to the application's read buffer (TsCaptureReadPacketsFromBuffer), the analysis (program table,
   network information), the program recordings and the whole-stream file. The capture is on after
   OpenCard.
   Returns: 1 when the capture runs, also when it ran already; 0 when one of its threads does not start
     (a line "CTsDemultiplexer::Start  card N: ..." in the log) and in open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 start the owner's capture; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureEnable(uint32_t dwCardIndex);

/* TsCaptureDisable
   Stops the capture of the transport-stream input: every program recording (recorder type 3) ends,
   the analysis stops, the IP input stops (as UdpReceiveStop), and the packets not read yet are
   dropped. The program recordings stay listed: RecorderStop of each returns 0 but frees its service.
   Returns: 1, also when the capture was stopped; 0 in open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 stop the owner's capture; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureDisable(uint32_t dwCardIndex);

/* TsCaptureGetFillBufferNum
   Reads how many input packets wait in the application's read buffer.
   pdwCount: receives the number of packets, at most 3,240 (the buffer holds up to 25,920).
   Returns: 1; 0 for a null pdwCount; 0 with the count set to 0 in open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 read the owner's buffer; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureGetFillBufferNum(uint32_t* pdwCount, uint32_t dwCardIndex);

/* TsCaptureReadPacketsFromBuffer
   Takes the oldest dwCount packets of the input out of the application's read buffer, all or none;
   it does not wait for packets. While a program filter is on (TsCaptureSetFilteredProgram) the packets
   are the filtered stream.
   pBuffer: receives dwCount packets of the packet length (188 or 204 bytes each, see the head of this
     group).
   dwCount: packets to take, 1 to 25,919; TsCaptureGetFillBufferNum tells how many are ready.
   Returns: 1 when the packets were copied; 0, nothing copied, when fewer are ready, for dwCount 0 or
     above 25,919, for a null pBuffer, and in open mode 2.
   Needs: OpenCard in mode 0 or 1; the capture on (it is after OpenCard).
   Modes: 0 and 1 read the owner's input; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureReadPacketsFromBuffer(unsigned char* pBuffer, uint32_t dwCount,
                                                                           uint32_t dwCardIndex);

/* TsCaptureGetProgramInformation
   Copies the program table of the input (its programs with their PMT PIDs, streams, CA systems,
   service and provider names, and the stream's bit rates) into a ProgramInformation record once the
   analysis has it complete, and keeps it for RecorderStart with recorder type 3.
   pInformation: receives the ProgramInformation record (17,416 bytes) when the state is 2; untouched
     otherwise.
   pdwState: receives 2 when the table is complete and copied, 1 while it is not complete yet (no PAT,
     or a PAT without programs), 0 when the analysis does not run (TsCaptureDisable, or open mode 2),
     255 when the PAT lists more than the 60 programs the record holds.
   Returns: 1 when the state is 2; else 0; 0 for a null pInformation or pdwState (a line
     "CQm4400ruzplayMainFunc::TsCaptureGetProgramInformation  card N: no ..." in the log).
   Needs: OpenCard in mode 0 or 1; an input carrying a PAT.
   Modes: 0 and 1 read the owner's analysis; 2 returns 0 with the state 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureGetProgramInformation(void* pInformation, uint32_t* pdwState,
                                                                           uint32_t dwCardIndex);

/* TsCaptureSetFilteredProgram
   Switches the program filter of the application's read buffer on or off: while it is on, the packets
   of the listed PIDs are replaced by null packets and the PAT and SDT are rewritten without the
   removed programs. The packets not read yet when it goes on are dropped.
   dwCount: the number of entries of pProgramList; 0 switches the filter off.
   pProgramList: bytes: a little-endian 16-bit entry count equal to dwCount (at most 362), then per
     entry the 16-bit PID to null, the 16-bit PMT PID of its program (both 0 to 8,191) and 16 bits
     that are not read. Not read when dwCount is 0.
   Returns: 1 when the filter is set or switched off; 0 with a line in the log for a null list, a list
     whose count is not dwCount or too long, a PID beyond 8,191, a filter that is on already (switch
     it off first), or before the analysis knows the services (the filter then goes off); 0 without a
     log line while the analysis does not run and in open mode 2.
   Needs: OpenCard in mode 0 or 1; TsCaptureGetProgramInformation to learn the PIDs.
   Modes: 0 and 1 filter the owner's read buffer; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsCaptureSetFilteredProgram(uint32_t dwCount, const void* pProgramList,
                                                                        uint32_t dwCardIndex);

/* TsSelectProgram
   Selects the program of the transport-stream input that the video source
   QM4400RUZPLAY_VIDEO_SOURCE_ASI shows: selecting another service than the current one restarts the
   transport-stream playback graph on it.
   dwServiceId: the service id (program number); 0 takes the service id stored on the card.
   Returns: 1 (also for the service shown already, and when the service is not in the stream).
   Needs: OpenCard; SetVideoSource(QM4400RUZPLAY_VIDEO_SOURCE_ASI) to see the program.
   Modes: 0 and 1 switch the owner's ASI path; 2 stores the selection in this process only (no effect
     on the output). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsSelectProgram(uint32_t dwServiceId, uint32_t dwCardIndex);

/* GetTransportInformation
   Copies the network information of the input (the NIT as the analysis read it: network name, its
   transport streams with their delivery data and service lists) into the caller's block, and keeps a
   copy in the library.
   pBlock: receives the NitTable record (2,092,676 bytes) once the analysis has read a NIT; untouched
     before.
   pdwState: receives 2 when the block was copied, 1 when nothing was copied (no NIT read yet, or a
     null pBlock), 0 in open mode 2; may be null.
   Returns: 1 when the block was copied; else 0 (no log line).
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 read the owner's analysis; 2 returns 0 with the state 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_GetTransportInformation(void* pBlock, uint32_t* pdwState,
                                                                    uint32_t dwCardIndex);

/* TsSetInputSource
   Chooses the input of the transport-stream side: the ASI port (after OpenCard) or the IP input
   (UDP or RTP, SetReceiveParameter and UdpReceiveRun). The chosen input feeds the read buffer, the
   analysis, the program recordings and the whole-stream file.
   dwSource: 0 the ASI input, 1 the IP input.
   Returns: 1 when switched; 0 when dwSource is the current input already (no log line, nothing
     changed), for a dwSource above 1 ("CTsDemultiplexer::SetInputSource  source N refused" in the
     log), and in open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 switch the owner's input; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsSetInputSource(uint32_t dwSource, uint32_t dwCardIndex);

/* TsSetBoardPacketLengh
   Sets the card's transport-stream packet length option: it is stored in the card's EEPROM and set on
   the ASI output at once. The library's streams (input, output, UDP) keep the length they were opened
   with; the new length is theirs from the next OpenCard of the owner.
   dwOption: 0 188-byte packets, 1 204-byte packets.
   Returns: 1 when stored (without hardware: 1, nothing stored); 0 for an option above 1
     ("CQm4400ruzplayMainFunc::TsSetBoardPacketLengh  card N: option N refused" in the log) or when
     the EEPROM cannot be read or written.
   Needs: OpenCard.
   Modes: the same in every mode (a graphics client changes the card's option too). */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsSetBoardPacketLengh(uint32_t dwOption, uint32_t dwCardIndex);

/* TsGetBoardPacketLengh
   Reads the card's transport-stream packet length option from its EEPROM.
   pdwOption: receives 0 (188-byte packets) or 1 (204-byte packets); 0 without hardware.
   Returns: 1; 0 for a null pdwOption or an EEPROM that cannot be read.
   Needs: OpenCard.
   Modes: the same in every mode. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsGetBoardPacketLengh(uint32_t* pdwOption, uint32_t dwCardIndex);

/* TsPlaybackEnable
   Starts the transport-stream output: the card's output picture and sound are encoded (MPEG-2 video,
   MPEG audio at 224 kbit/s, a 9 Mbit/s multiplex with the settings of TsPlaybackEncoderConfig) and
   sent out on the ASI output. The write-to-card threads feed the encoder from about 40 ms after the
   call. The UDP copy of the output starts separately (UdpSendRun).
   Returns: 1 when the output runs, also when it ran already; without hardware 1 and nothing done; 0
     when the encoder's output, the encoder or the multiplexer does not start (a line
     "CQm4400ruzplayMainFunc::TsPlaybackEnable  card N: ..." in the log), and in open mode 2.
   Needs: OpenCard in mode 0 or 1; TsPlaybackEncoderConfig with dwMode 0 first for other than the
     default stream settings.
   Modes: 0 and 1 start the owner's output; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackEnable(uint32_t dwCardIndex);

/* TsPlaybackDisable
   Stops the transport-stream output: the encoder feed, the encoder and the multiplexer stop (after the
   card has sent what it holds, at most 2 s). The UDP copy of the output stops with it and does not
   come back by itself: UdpSendRun again after the next TsPlaybackEnable.
   Returns: 1 when stopped, also when it was stopped; without hardware 1 and nothing done; 0 when a
     stage did not stop (every stage is stopped all the same; a line
     "CQm4400ruzplayMainFunc::TsPlaybackDisable  card N: a stage did not stop" in the log), and in
     open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 stop the owner's output; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackDisable(uint32_t dwCardIndex);

/* TsPlaybackEncoderConfig
   Sets the encoder's stream settings from a TsEncoderConfig record (read at the call). When the output
   runs it is stopped around the change and started again, and its UDP copy ends (UdpSendRun again).
   pSettings: a TsEncoderConfig record: dwMode 0 applies the ids, PIDs, names and video rate; 1 to 9
     change nothing; 10 and above are refused.
   Returns: 1 when applied (dwMode 1 to 9: when nothing failed); without hardware 1 and the record not
     read; 0 for a null pSettings, a dwMode of 10 or above ("... mode N refused" in the log), settings
     the encoder refuses ("... settings refused (PIDs P V A)"), a restart that fails, and in open mode
     2. After a refusal of a running output the output stays stopped.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 configure the owner's encoder; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackEncoderConfig(const void* pSettings, uint32_t dwCardIndex);

/* TsPlaybackSwitchStreamMonitor
   Switches the stream monitor of the transport-stream output on or off: it reads the encoder's
   stream, finds the first program of its PAT and measures the stream's rate from that program's PCR.
   No export reads the measured rate.
   dwSwitch: 1 on; any other value off.
   Returns: 1 when switched (also when it was in that state already); 0 when the monitor cannot be
     started (a line "CTsMultiplexer::EnableEncoderFeed  card N: ..." in the log), without hardware
     (there is no transport-stream output) and in open mode 2.
   Needs: OpenCard in mode 0 or 1; TsPlaybackEnable for the encoder to produce a stream to watch.
   Modes: 0 and 1 switch the owner's monitor; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_TsPlaybackSwitchStreamMonitor(uint32_t dwSwitch, uint32_t dwCardIndex);

/* Transport stream over UDP or RTP. */

/* SetReceiveParameter
   Sets where and how the IP input receives; the settings apply at the next UdpReceiveRun (an input
   that runs keeps its own). After OpenCard they are 239.255.0.1, port 8008, 188-byte packets, UDP.
   pszAddress: the address to receive from (zero-terminated wide string, at most 260 bytes as UTF-8):
     a multicast group (224.0.0.0 to 239.255.255.255) is joined on every local interface;
     255.255.255.255 receives broadcasts; any other IPv4 address or host name receives what is sent
     to this host's first IPv4 address (the address is only checked). Checked at UdpReceiveRun.
   dwPort: the UDP port to receive on, 1 to 65,535 (checked at UdpReceiveRun).
   dwValue1: stored and not read: a value without meaning.
   dwValue2: the packet length in bytes, 188 or 204; it must be the card's (see TsSetBoardPacketLengh)
     for UdpReceiveRun to start. An input that runs keeps its length; the next UdpReceiveRun starts
     with (and checks) the one set last.
   dwFlag1: 0 plain UDP datagrams of packets; non-zero RTP datagrams (an RTP header before the
     packets).
   dwFlag2: stored and not read: a flag without meaning.
   Returns: 1 when stored; 0, nothing stored, for a packet length other than 188 and 204
     ("CTsOverIpCapture::SetParameter  packet length N refused" in the log), and in open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 set the owner's IP input; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetReceiveParameter(const wchar_t* pszAddress, uint32_t dwPort,
                                                                uint32_t dwValue1, uint32_t dwValue2, uint32_t dwFlag1,
                                                                uint32_t dwFlag2, uint32_t dwCardIndex);

/* UdpReceiveRun
   Starts the IP input with the settings of SetReceiveParameter: datagrams of 1 to 7 whole packets,
   each packet beginning with the sync byte 0x47, are taken in; others are dropped and counted (a log
   line at the first and every 1000th). The packets reach the read buffer, the analysis and the
   recordings while TsSetInputSource(1) has chosen the IP input.
   Returns: 1 when the input runs; 0 when it runs already (no log line), when the packet length set
     last is not the card's ("CTsDemultiplexer::StartIpInput  card N: ..."), for an address that is no
     IPv4 address or known host name, a port outside 1 to 65,535, a host without an IPv4 address, or a
     socket that cannot be opened (a line "CTsOverIpCapture::Start  ..." each), and in open mode 2.
   Needs: OpenCard in mode 0 or 1; SetReceiveParameter unless the settings after OpenCard suit; the
     capture on (TsCaptureDisable stops the IP input).
   Modes: 0 and 1 start the owner's IP input; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpReceiveRun(uint32_t dwCardIndex);

/* UdpReceiveStop
   Stops the IP input and drops what it had received and not passed on.
   Returns: 1 when it was running and is stopped; 0 when it was not running (no log line) and in open
     mode 2.
   Needs: UdpReceiveRun.
   Modes: 0 and 1 stop the owner's IP input; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpReceiveStop(uint32_t dwCardIndex);

/* SetSendParameter
   Sets where and how the IP output sends; the address, port and packet length are checked at the call
   and apply at the next UdpSendRun (an output that runs keeps its own). After OpenCard they are
   239.255.0.1, port 8008, 188-byte packets, UDP.
   pszAddress: the destination (zero-terminated wide string, at most 260 bytes as UTF-8), an IPv4
     address or a host name: a multicast group (224.0.0.0 to 239.255.255.255) is sent to from this
     host's first IPv4 address, time to live 5; any other address is sent to from the address the
     system's route picks.
   dwPort: the destination UDP port, 1 to 65,535.
   dwValue1: stored and not read: a value without meaning.
   dwValue2: the packet length in bytes, 188 or 204; it must be the card's (see TsSetBoardPacketLengh)
     for UdpSendRun to start.
   dwFlag1: 0 plain UDP datagrams of 7 packets; non-zero RTP datagrams (an RTP header, payload type 33,
     before the 7 packets).
   dwFlag2: stored and not read: a flag without meaning.
   Returns: 1 when stored; 0, nothing stored, for a packet length other than 188 and 204, an address
     that is no IPv4 address or known host name, or a port outside 1 to 65,535 (a line
     "CTsOverIpMulticast::SetParameter  ..." in the log each); 0 without hardware (no transport-stream
     output) and in open mode 2.
   Needs: OpenCard in mode 0 or 1.
   Modes: 0 and 1 set the owner's IP output; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_SetSendParameter(const wchar_t* pszAddress, uint32_t dwPort,
                                                             uint32_t dwValue1, uint32_t dwValue2, uint32_t dwFlag1,
                                                             uint32_t dwFlag2, uint32_t dwCardIndex);

/* UdpSendRun
   Starts the IP output with the settings of SetSendParameter: from now on every packet that the
   transport-stream output sends on the ASI port is also sent over IP, 7 packets a datagram. The copy
   ends with TsPlaybackDisable, and with the restart of the output that TsPlaybackEncoderConfig makes
   or that follows an encoder overflow; call UdpSendRun again after those.
   Returns: 1 when the output runs; 0 when it runs already (no log line), when the packet length is not
     the card's ("CTsMultiplexer::StartIpOutput  card N: ..." in the log), when the sockets cannot be
     opened (a line "CTsOverIpMulticast::Start  ..."), without hardware, and in open mode 2.
   Needs: OpenCard in mode 0 or 1; SetSendParameter; TsPlaybackEnable for packets to send (the call
     itself does not need it).
   Modes: 0 and 1 start the owner's IP output; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpSendRun(uint32_t dwCardIndex);

/* UdpSendStop
   Stops the IP output; the packets queued for it are dropped. The ASI output goes on.
   Returns: 1 when it was running and is stopped; 0 when it was not running (also after the output's
     stop ended it; no log line), without hardware, and in open mode 2.
   Needs: UdpSendRun.
   Modes: 0 and 1 stop the owner's IP output; 2 returns 0. */
QM4400RUZPLAY_API int Norvane_Qm4400ruzplay_UdpSendStop(uint32_t dwCardIndex);
// END exported functions

#ifdef __cplusplus
}
#endif

#endif
