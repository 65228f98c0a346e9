// Value conversions between the public values of the exported functions and
// the values of the dispatch operations, and the small helpers that several
// exported functions share.
#pragma once

#include <cstdint>

#include "platform/win/Afx.h"
#include "platform/win/WinTypes.h"
#include "sdk/api/ApiRecords.h"

namespace qm::api {

// ---- time codes: hours << 24 | minutes << 16 | seconds << 8 | frames ----
MediaTimeCode UnpackTimeCode(DWORD packed);
// Every field is masked to its low 8 bits.
DWORD PackTimeCode(const MediaTimeCode& timeCode);

// ---- file information ----
inline constexpr int kFileInformationFieldsShort = 9;  // fields 0 to 8
inline constexpr int kFileInformationFieldsAll = 10;   // fields 0 to 9
inline constexpr DWORD kMaxAnalyzeOption = 100;
// 10,000,000 / duration as a 64-bit integer quotient, then a float; 0.0 for 0.
float FrameRateFromDuration(LONGLONG frameDuration);
// Writes fields 0 to fields - 1 from the record. Nothing for a null target.
void FillFileInformation(const MediaFileRecord& record, MediaFileInformation* information, int fields);
// Writes 0 (0.0 for the two floats) into fields 0 to fields - 1.
void ClearFileInformation(MediaFileInformation* information, int fields);

// ---- sync source: 0, 1, 2, 128 unchanged; 5 <-> 36; 32 <-> 16; else 128 ----
DWORD SyncSourceToDispatch(DWORD source);
DWORD SyncSourceFromDispatch(DWORD value);

// ---- video source: 0, 1, 2 unchanged; 5 <-> 36; else 0 ----
DWORD VideoSourceToDispatch(DWORD source);
DWORD VideoSourceFromDispatch(DWORD value);

// ---- audio source: public 1 <-> 0, 2 <-> 1; dispatch 19 reads as 1 ----
inline constexpr DWORD kAudioSourceNoCall = 3;  // accepted without a call
// false for anything but 1 and 2.
bool AudioSourceToDispatch(DWORD source, DWORD* code);
// false for a dispatch value other than 0, 1 and 19.
bool AudioSourceFromDispatch(DWORD code, DWORD* source);

// ---- relays and selectors ----
// Video relay types 10 and 11 are relays 0 and 1; false for any other type.
bool VideoRelayFromType(DWORD type, DWORD* relay);
// Audio relays 0 and 1 only.
inline bool IsAudioRelay(DWORD relay) { return relay <= 1; }
// Sub-saturation selectors 0 (Cb) and 1 (Cr) only.
inline bool IsSubSaturationSelector(DWORD selector) { return selector <= 1; }

// ---- strings and records by value ----
// The caller's zero-terminated wide string copied into a string object (a
// null pointer gives an empty string); the caller's buffer is not kept.
CString ToStringObject(const wchar_t* text);
IpParameters MakeIpParameters(const wchar_t* address, DWORD port, DWORD value1, DWORD value2, DWORD flag1,
                              DWORD flag2);

// ---- shared bodies of exported functions ----
// Lets read fill a local version and copies it out only on success.
template <class Read>
int CopyVersion(uint32_t* target, Read read) {
  DWORD version = 0;
  if (!read(&version)) return 0;
  if (target) *target = version;
  return 1;
}

// Two time codes out, packed; both outputs 0 when the operation fails.
template <class Peek>
int PeekTimeCodes(uint32_t* start, uint32_t* stop, Peek peek) {
  MediaTimeCode first{};
  MediaTimeCode second{};
  if (!peek(&first, &second)) {
    if (start) *start = 0;
    if (stop) *stop = 0;
    return 0;
  }
  if (start) *start = PackTimeCode(first);
  if (stop) *stop = PackTimeCode(second);
  return 1;
}

// Fields 0 to 8 of the public record from the player's record; zeros on failure.
template <class Get>
int GetFileInformation(MediaFileInformation* information, Get get) {
  MediaFileRecord record{};
  if (!get(&record)) {
    ClearFileInformation(information, kFileInformationFieldsShort);
    return 0;
  }
  FillFileInformation(record, information, kFileInformationFieldsShort);
  return 1;
}

}  // namespace qm::api
