// A recording stand-in of the media-file player for the engine tests: a test
// program links PlayerDouble.cpp in place of the player of the card library
// (every member of CMediaFilePlayer is defined there, so the linker takes
// none from the library). Every operation is recorded with its arguments and
// answers what the test set for it; the state the engine reads from the
// player (the channel a switch flips, the start reference, the end-of-file
// event) is kept as the player keeps it.
//
// Unless a test sets another answer, an operation answers as a player without
// a file: 1 for Initialize, CloseAll, SetStartReference, the settings, the
// device and record-graph operations, SwitchToNext and the end-of-file event
// operations; 0 for everything that needs an open file (OpenNext, the
// positions, play, pause, stop, the queries).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/api/ApiRecords.h"

namespace playerdouble {

struct Call {
  std::string operation;       // the member's name, "SetStartReference", "OpenNext", ...
  std::vector<LONGLONG> args;  // the integer arguments in order (time codes as their packed value)
  std::wstring name;           // the string argument (file or device name)
  double rate = 0;             // the double argument of SetRate and NextSetRate

  LONGLONG Arg(size_t i) const { return i < args.size() ? args[i] : 0; }
};

// The calls so far, oldest first; TakeCalls also empties the list.
std::vector<Call> TakeCalls();
std::vector<Call> Calls();
// The names of the calls so far, oldest first (the list is kept).
std::vector<std::string> Operations();
// The calls of one operation so far (the list is kept).
std::vector<Call> CallsOf(const std::string& operation);

// What an operation answers from now on; Reset restores the answers above,
// the out values below and empties the call list.
void SetResult(const std::string& operation, int result);
void Reset();

// Out values: the file information of the current (next = false) or next
// file, the status GetStatus and NextGetStatus pass out, the positions of
// GetPositions / NextGetPositions and GetCurrentPosition, the time code of
// GetTimeCode and Peek, and what CheckEndOfStream reports (it answers 1 and
// passes out the flag once, then reports 0 again).
void SetFileInformation(bool next, const MediaFileRecord& record);
void SetStatus(bool next, DWORD status);
void SetPositions(bool next, LONGLONG start, LONGLONG stop, LONGLONG current);
void SetTimeCode(DWORD timeCode);
void ReportEndOfStream();

// Called (outside the double's lock) after each call is recorded; a test
// uses it to act inside an operation, e.g. to hold SwitchToNext. Null
// removes it.
void SetHook(std::function<void(const Call&)> hook);
}  // namespace playerdouble
