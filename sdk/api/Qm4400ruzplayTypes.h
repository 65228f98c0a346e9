/* Records exchanged through the exported functions of Qm4400ruzplay.
 *
 * This header is valid C and C++. Every record is a plain in-process record:
 * fields keep the order listed, integers are fixed width, pointers and
 * handles are pointer-sized (so MediaFrame is 88 bytes on a 64-bit build).
 */
#ifndef QM4400RUZPLAY_TYPES_H
#define QM4400RUZPLAY_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A time code as the dispatch layer exchanges it. Across the exported
 * functions a time code is packed into one 32-bit value:
 * hours << 24 | minutes << 16 | seconds << 8 | frames. */
typedef struct MediaTimeCode {
  int32_t nHours;
  int32_t nMinutes;
  int32_t nSeconds;
  int32_t nFrames;
} MediaTimeCode;

/* Rectangle of a frame: left, top, right, bottom. */
typedef struct MediaFrameRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} MediaFrameRect;

/* Descriptor of one video, audio or overlay frame. The renderer filters get
 * one from the RenderXGet...FrameBuffer functions, fill the buffer it points
 * to and pass the descriptor back by value to RenderXRenderOne...Frame. The
 * buffer belongs to the library's frame pools. */
typedef struct MediaFrame {
  unsigned char* pBuffer;     /* first byte of the frame's data */
  uint32_t ulLength;          /* number of data bytes */
  int64_t rtTimeStamp;        /* presentation time, 100-ns units */
  uint32_t bStreamStart;      /* non-zero on the first frame after a (re)start */
  uint32_t bStreamStop;       /* non-zero on the frame that ends the stream */
  int64_t rtSampleStart;      /* media time of the source sample, 100-ns units */
  MediaFrameRect rcSource;    /* source rectangle */
  MediaFrameRect rcTarget;    /* target rectangle */
  int32_t nWidth;             /* picture width in pixels */
  int32_t nHeight;            /* picture height in pixels */
  int32_t nAudioLevel;        /* audio level 0 to 255 */
  int32_t nChannelMode;       /* audio channel mode 0 to 3 */
} MediaFrame;

/* File information written by MediaGetFileInformation and
 * MediaNextGetFileInformation (fields 0 to 8) and by
 * GetAnalyzedMediaFileInformation (all ten fields). */
typedef struct MediaFileInformation {
  uint32_t dwLength;          /* 0: length of the file, packed time code */
  int32_t nWidth;             /* 1: picture width */
  int32_t nHeight;            /* 2: picture height */
  float fFrameRate;           /* 3: 10,000,000 / frame duration (integer quotient); 0 when the duration is 0 */
  float fFrameDuration;       /* 4: frame duration in 100-ns units */
  int32_t nAudioType;         /* 5: audio type code of the file */
  int32_t nFileType;          /* 6: file type code of the file */
  int32_t nValue7;            /* 7: the value that follows the audio type code */
  int32_t nValue8;            /* 8: the value after that */
  int32_t nValue9;            /* 9: the value after that (GetAnalyzedMediaFileInformation only) */
} MediaFileInformation;

/* Argument of the exported Test function. */
typedef struct TestCommand {
  uint32_t dwCommand;         /* what to do */
  uint32_t dwRegister;        /* chip or FPGA register; for command 240 an on/off flag */
  uint32_t dwValue;           /* value to write */
  uint32_t dwResult;          /* written by the command: the value read back */
} TestCommand;

/* Argument of CapturedStreamSetVideoMattingParam: the 22 matting values in
 * their order; the 17th and 18th point to zero-terminated wide strings (the
 * library keeps the pointers, not the text). */
typedef struct VideoMattingParam {
  int32_t nValue[16];         /* values 1 to 16 */
  const wchar_t* pszText[2];  /* values 17 and 18 */
  int32_t nMore[4];           /* values 19 to 22 */
} VideoMattingParam;

/* Argument of TsPlaybackEncoderConfig: the settings of the transport-stream
 * encoder channel, read at the call (nothing of it is kept). On a 64-bit
 * build the two name pointers are 8 bytes wide and 8-byte aligned: dwMode at
 * byte 0, the PIDs at 16, 20 and 24, pszServiceName at 32, pszProviderName at
 * 40, dwVideoRate at 48, dwValue3 at 52; 56 bytes in all. A null name pointer
 * stands for an empty name. */
typedef struct TsEncoderConfig {
  uint32_t dwMode;                /* 0 applies the settings, 1 to 9 keep them, 10 and above are refused */
  uint32_t dwReserved;            /* not read */
  uint32_t dwValue1;              /* transport_stream_id of the PAT and SDT: 1 to 65,535 */
  uint32_t dwValue2;              /* service_id (program number): 1 to 65,535 */
  uint32_t dwPmtPid;              /* the three PIDs: 32 to 8,186, all different */
  uint32_t dwVideoPid;
  uint32_t dwAudioPid;
  const wchar_t* pszServiceName;  /* zero-terminated wide string, or null */
  const wchar_t* pszProviderName; /* zero-terminated wide string, or null */
  uint32_t dwVideoRate;           /* kbit/s; with the audio's 224 kbit/s below the multiplex's 9,000 */
  uint32_t dwValue3;              /* original_network_id of the SDT: 1 to 65,535 */
} TsEncoderConfig;

/* The program table of the input stream, as TsCaptureGetProgramInformation
 * copies it out unchanged: byte-exact, little-endian, packed, 17,416 bytes;
 * every byte that no field names is zero. */
#pragma pack(push, 1)
typedef struct TsCaPair {
  uint16_t wSystemId;
  uint16_t wPid;
} TsCaPair;

typedef struct TsProgramStream {
  uint8_t nStreamType;
  uint8_t reserved1;
  uint16_t wPid;
  uint8_t nFlags;
  uint8_t reserved5;
} TsProgramStream;

typedef struct TsProgramEntry {
  uint16_t wPmtPid;
  uint16_t reserved2;
  uint32_t dwScrambled;        /* non-zero: scrambled, not played */
  uint8_t nCaCount;            /* at most 4 */
  uint8_t reserved9;
  TsCaPair ca[4];
  uint8_t nStreamCount;        /* at most 32 */
  uint8_t reserved27;
  TsProgramStream streams[32];
  uint32_t dwServiceId;        /* the following 16 bits are zero */
  uint8_t serviceName[32];
  uint8_t providerName[32];
} TsProgramEntry;

typedef struct ProgramInformation {
  uint8_t nCaCount;            /* at most 20 */
  uint8_t reserved1;
  TsCaPair ca[20];
  uint8_t reserved82[6];
  double dNearPeakRate;        /* bit/s */
  double dPeakRate;
  double dCurrentRate;
  double dCurrentRateWithoutNull;
  uint32_t dwTransportStreamId;
  uint32_t dwOriginalNetworkId;
  uint32_t dwProgramCount;
  TsProgramEntry programs[60];
  uint32_t reserved17412;
} ProgramInformation;
#pragma pack(pop)

/* The program list of TsCaptureSetFilteredProgram (count, list) is a byte
 * list, not a record: a little-endian 16-bit entry count, equal to the count
 * argument and at most 362, then that many 6-byte entries, each the
 * little-endian 16-bit PID to drop, the 16-bit PMT PID of its program (both
 * 0 to 8,191) and 16 bits that are not read. A count of 0 switches the
 * filter off. */

/* The settings record of RecorderConfig (the pSettings argument), seven
 * 32-bit words, 28 bytes. nMode selects what the recorder does with the
 * frames (QM4400RUZPLAY_RECORDER_MODE_...):
 *   1 file: an MPEG program-stream file of nVideoBitRate kbit/s (1 to 15,000
 *     below 720 output lines, to 60,000 from 720 lines), nPixelFormat 0 or 1,
 *     nAspect 1 = 4:3, 2 = 16:9;
 *   2 application: RecorderGetOneVideoFrame and RecorderGetOneAudioFrame hand
 *     the frames to the caller; the other words are not read;
 *   3 record graph: nVideoBitRate and the three nGraphValue words go to the
 *     recording graph. */
typedef struct RecorderSettings {
  int32_t nMode;
  int32_t nVideoBitRate;  /* kbit/s */
  int32_t nPixelFormat;   /* 0 or 1 (mode 1) */
  int32_t nAspect;        /* 1 = 4:3, 2 = 16:9 (mode 1) */
  int32_t nGraphValue[3]; /* bytes 16, 20 and 24, for the record graph (mode 3) */
} RecorderSettings;

/* The transport information block of GetTransportInformation: the network
 * information table of the ASI input as the card analysed it, copied out
 * unchanged. Unlike the records above it is byte-exact, little-endian and
 * 2,092,676 bytes long; every byte that no field names is zero.
 *
 *   NitTable            offset    NitTransportStream   offset
 *   wNetworkId               0    wTransportStreamId        0
 *   nVersion                 2    wOriginalNetworkId        2
 *   nTransportStreamCount    3    dwFrequency (kHz)         4
 *   networkName              4    dwSymbolRate (ksym/s)     8
 *   transportStreams       132    dwModulation             12
 *     (128 x 16,348 bytes)        wFecOuter                16
 *                                 wFecInner                18
 *   NitService (272 bytes)        dwServiceCount           20
 *   dwServiceId              0    services (60 x 272)      24
 *   wServiceType             4    reserved (zero)      16,344
 *
 * Before a table is known the block holds network id 0xFFFF, version 0xFF
 * and zeros. */
typedef struct NitService {
  uint32_t dwServiceId;
  uint16_t wServiceType;
  uint8_t reserved[266];
} NitService;

typedef struct NitTransportStream {
  uint16_t wTransportStreamId;
  uint16_t wOriginalNetworkId;
  uint32_t dwFrequency;      /* kHz, from the cable delivery system descriptor */
  uint32_t dwSymbolRate;     /* ksymbol/s */
  uint32_t dwModulation;     /* 1 to 5 as the descriptor codes them (16 to 256-QAM); any other code reads 3 */
  uint16_t wFecOuter;
  uint16_t wFecInner;
  uint32_t dwServiceCount;   /* at most 60, from the service list descriptor */
  NitService services[60];
  uint8_t reserved[4];
} NitTransportStream;

typedef struct NitTable {
  uint16_t wNetworkId;
  uint8_t nVersion;
  uint8_t nTransportStreamCount;  /* at most 128 */
  uint8_t networkName[128];       /* the network name descriptor's bytes, not terminated when 128 long */
  NitTransportStream transportStreams[128];
} NitTable;

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(MediaTimeCode) == 16, "MediaTimeCode is four 32-bit values");
static_assert(sizeof(MediaFileInformation) == 40, "MediaFileInformation is ten 32-bit fields");
static_assert(sizeof(TestCommand) == 16, "TestCommand is four 32-bit words");
static_assert(sizeof(RecorderSettings) == 28, "the recorder settings record is seven 32-bit words");
static_assert(offsetof(RecorderSettings, nGraphValue) == 16, "graph values from byte 16");
static_assert(sizeof(void*) != 8 || sizeof(MediaFrame) == 88, "MediaFrame with a 64-bit buffer pointer");
static_assert(sizeof(void*) != 8 || sizeof(VideoMattingParam) == 96, "VideoMattingParam with 64-bit text pointers");
static_assert(sizeof(void*) != 8 || sizeof(TsEncoderConfig) == 56, "TsEncoderConfig with 64-bit name pointers");
static_assert(sizeof(void*) != 8 || offsetof(TsEncoderConfig, pszServiceName) == 32, "service name pointer at 32");
static_assert(sizeof(void*) != 8 || offsetof(TsEncoderConfig, dwVideoRate) == 48, "video rate at 48");
static_assert(sizeof(NitService) == 272, "a NIT service cell is 272 bytes");
static_assert(offsetof(NitService, wServiceType) == 4, "service type at cell byte 4");
static_assert(sizeof(NitTransportStream) == 16348, "a NIT transport stream entry is 16,348 bytes");
static_assert(offsetof(NitTransportStream, dwFrequency) == 4, "frequency at entry byte 4");
static_assert(offsetof(NitTransportStream, dwSymbolRate) == 8, "symbol rate at entry byte 8");
static_assert(offsetof(NitTransportStream, dwModulation) == 12, "modulation at entry byte 12");
static_assert(offsetof(NitTransportStream, wFecOuter) == 16, "FEC outer at entry byte 16");
static_assert(offsetof(NitTransportStream, wFecInner) == 18, "FEC inner at entry byte 18");
static_assert(offsetof(NitTransportStream, dwServiceCount) == 20, "service count at entry byte 20");
static_assert(offsetof(NitTransportStream, services) == 24, "services from entry byte 24");
static_assert(offsetof(NitTransportStream, reserved) == 16344, "zero tail at entry byte 16,344");
static_assert(offsetof(NitTable, nVersion) == 2, "NIT version at byte 2");
static_assert(offsetof(NitTable, nTransportStreamCount) == 3, "transport stream count at byte 3");
static_assert(offsetof(NitTable, networkName) == 4, "network name at byte 4");
static_assert(offsetof(NitTable, transportStreams) == 132, "transport streams from byte 132");
static_assert(sizeof(NitTable) == 2092676, "the transport information block is 2,092,676 bytes");
static_assert(sizeof(TsProgramStream) == 6, "a program stream is 6 bytes");
static_assert(sizeof(TsProgramEntry) == 288, "a program entry is 288 bytes");
static_assert(offsetof(TsProgramEntry, nStreamCount) == 26, "stream count at entry byte 26");
static_assert(offsetof(TsProgramEntry, streams) == 28, "streams from entry byte 28");
static_assert(offsetof(TsProgramEntry, dwServiceId) == 220, "service id at entry byte 220");
static_assert(sizeof(ProgramInformation) == 17416, "the program table is 17,416 bytes");
static_assert(offsetof(ProgramInformation, dNearPeakRate) == 88, "rates from byte 88");
static_assert(offsetof(ProgramInformation, dwTransportStreamId) == 120, "transport stream id at byte 120");
static_assert(offsetof(ProgramInformation, dwProgramCount) == 128, "program count at byte 128");
static_assert(offsetof(ProgramInformation, programs) == 132, "entries from byte 132");
#endif

#endif /* QM4400RUZPLAY_TYPES_H */
