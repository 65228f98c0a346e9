/*
 * Stateless translations between the numbers that callers of the exported functions use and those
 * of the dispatch operations, plus the copying of a media file record into its public form. Source
 * codes go through pairs of switch tables, one per direction. Sync and video codes that a table
 * does not list fall back to a fixed value, while audio sources and relay types report failure
 * through the result and leave the output unwritten.
 */
#include "sdk/api/Conversions.h"

namespace qm::api {

MediaTimeCode UnpackTimeCode(DWORD packed) {
  MediaTimeCode timeCode;
  timeCode.nHours = static_cast<int32_t>(packed >> 24);
  timeCode.nMinutes = static_cast<int32_t>((packed >> 16) & 0xFF);
  timeCode.nSeconds = static_cast<int32_t>((packed >> 8) & 0xFF);
  timeCode.nFrames = static_cast<int32_t>(packed & 0xFF);
  return timeCode;
}

DWORD PackTimeCode(const MediaTimeCode& timeCode) {
  // Masking before the shift keeps an oversized or negative field out of its neighbours: 1, 2, 3,
  // 4 pack to 0x01020304, while 256 frames become 0 and do not add a second.
  return (static_cast<DWORD>(timeCode.nHours) & 0xFF) << 24 | (static_cast<DWORD>(timeCode.nMinutes) & 0xFF) << 16 |
         (static_cast<DWORD>(timeCode.nSeconds) & 0xFF) << 8 | (static_cast<DWORD>(timeCode.nFrames) & 0xFF);
}

float FrameRateFromDuration(LONGLONG frameDuration) {
  if (frameDuration == 0) return 0.0f;
  // The integer division drops the fraction: a duration of 400000 gives 25, and 333667 gives 29,
  // not 29.97.
  const LONGLONG quotient = 10000000LL / frameDuration;
  return static_cast<float>(quotient);
}

void FillFileInformation(const MediaFileRecord& record, MediaFileInformation* information, int fields) {
  if (!information) return;
  MediaTimeCode length;
  length.nHours = static_cast<int32_t>(record.nHours);
  length.nMinutes = static_cast<int32_t>(record.nMinutes);
  length.nSeconds = static_cast<int32_t>(record.nSeconds);
  length.nFrames = static_cast<int32_t>(record.nFrames);
  information->dwLength = PackTimeCode(length);
  information->nWidth = static_cast<int32_t>(record.nWidth);
  information->nHeight = static_cast<int32_t>(record.nHeight);
  information->fFrameRate = FrameRateFromDuration(record.rtAvgTimePerFrame);
  information->fFrameDuration = static_cast<float>(record.rtAvgTimePerFrame);
  information->nAudioType = record.nAudioKind;
  information->nFileType = record.nMediaKind;
  information->nValue7 = static_cast<int32_t>(record.nAudioCount);
  information->nValue8 = static_cast<int32_t>(record.nSubpictureCount);
  // Only this field depends on the count; with 9 the caller's nValue9 stays as it was.
  if (fields >= kFileInformationFieldsAll) information->nValue9 = record.nDemultiplexerNumber;
}

void ClearFileInformation(MediaFileInformation* information, int fields) {
  if (!information) return;
  information->dwLength = 0;
  information->nWidth = 0;
  information->nHeight = 0;
  information->fFrameRate = 0.0f;
  information->fFrameDuration = 0.0f;
  information->nAudioType = 0;
  information->nFileType = 0;
  information->nValue7 = 0;
  information->nValue8 = 0;
  if (fields >= kFileInformationFieldsAll) information->nValue9 = 0;
}

// Not to be applied twice: 5 becomes 36, and 36 taken as a public value becomes 128.
DWORD SyncSourceToDispatch(DWORD source) {
  switch (source) {
    case 0:
    case 1:
    case 2:
    case 128:
      return source;
    case 5:
      return 36;
    case 32:
      return 16;
    default:
      return 128;
  }
}

DWORD SyncSourceFromDispatch(DWORD value) {
  switch (value) {
    case 0:
    case 1:
    case 2:
    case 128:
      return value;
    case 36:
      return 5;
    case 16:
      return 32;
    default:
      return 128;
  }
}

// Differs from the sync table: 32 and 128 are not listed here and give 0.
DWORD VideoSourceToDispatch(DWORD source) {
  switch (source) {
    case 0:
    case 1:
    case 2:
      return source;
    case 5:
      return 36;
    default:
      return 0;
  }
}

DWORD VideoSourceFromDispatch(DWORD value) {
  switch (value) {
    case 0:
    case 1:
    case 2:
      return value;
    case 36:
      return 5;
    default:
      return 0;
  }
}

bool AudioSourceToDispatch(DWORD source, DWORD* code) {
  switch (source) {
    case 1:
      *code = 0;
      return true;
    case 2:
      *code = 1;
      return true;
    default:
      return false;
  }
}

// Codes 0 and 19 both read as 1, so a 19 read and then written back through AudioSourceToDispatch
// becomes 0.
bool AudioSourceFromDispatch(DWORD code, DWORD* source) {
  switch (code) {
    case 0:
    case 19:
      *source = 1;
      return true;
    case 1:
      *source = 2;
      return true;
    default:
      return false;
  }
}

bool VideoRelayFromType(DWORD type, DWORD* relay) {
  if (type == 10) {
    *relay = 0;
    return true;
  }
  if (type == 11) {
    *relay = 1;
    return true;
  }
  return false;
}

CString ToStringObject(const wchar_t* text) { return CString(text); }

IpParameters MakeIpParameters(const wchar_t* address, DWORD port, DWORD value1, DWORD value2, DWORD flag1,
                              DWORD flag2) {
  // The values are matched to members by position, and swapping two of the DWORDs would still
  // compile.
  return IpParameters{address, port, value1, value2, flag1, flag2};
}

}  // namespace qm::api
