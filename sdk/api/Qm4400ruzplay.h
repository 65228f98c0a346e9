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
