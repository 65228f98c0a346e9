// Records that the dispatch layer passes between the exported functions and
// the engine, besides the public ones of Qm4400ruzplayTypes.h.
#pragma once

#include "platform/win/WinTypes.h"
#include "sdk/api/Qm4400ruzplayTypes.h"

// The media-file player's file-information record, filled by the player's
// file-information and analysis operations. The fields that the export layer
// reads, in declaration order.
struct MediaFileRecord {
  DWORD dwStatus;            // set by the analysis on failure (4104, 4105)
  DWORD dwLengthTimeCode;    // length of the file, packed time code
  int nFileType;             // file type code
  LONGLONG rtFrameDuration;  // frame duration, 100-ns units
  DWORD dwAspectWidth;       // aspect ratio (0 when the file has none)
  DWORD dwAspectHeight;
  DWORD dwWidth;             // picture size (height made positive)
  DWORD dwHeight;
  int nAudioType;            // audio type code
  int nAudioValue1;          // the three values that follow the audio type code
  int nAudioValue2;
  int nAudioValue3;
};

// The six values of SetReceiveParameter and SetSendParameter, in argument
// order, handed to the IP input or output as one record.
struct IpParameters {
  const wchar_t* pszAddress;  // zero-terminated wide string, the caller's
  DWORD dwPort;
  DWORD dwValue1;
  DWORD dwValue2;
  DWORD dwFlag1;
  DWORD dwFlag2;
};
