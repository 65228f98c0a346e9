// Text forms of the argument values that cross the dispatch layer, so that a
// test can record a call as "Name(a, b, ...)" and compare it with the call it
// made.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>

#include "platform/win/Afx.h"
#include "sdk/api/ApiRecords.h"

namespace qm::test {

// Builds the text of a recorded call: FormatCall joins the name and its arguments, and overload
// resolution picks a FormatArg for each argument by its type. Records are spelled out field by
// field, while pointers show only their address, so equal text means the same buffer and not equal
// contents. The overloads must stand above FormatCall, since for built-in types a template finds
// only those declared before it. In strings a character from 128 up becomes '?', so two names that
// differ only there compare equal.
inline std::string FormatArg(const CString& s) {
  std::string out = "\"";
  for (const wchar_t* p = s.GetString(); *p; ++p) out += (*p < 128) ? static_cast<char>(*p) : '?';
  return out + "\"";
}
inline std::string FormatArg(const MediaTimeCode& t) {
  std::ostringstream o;
  o << "tc{" << t.nHours << "," << t.nMinutes << "," << t.nSeconds << "," << t.nFrames << "}";
  return o.str();
}
inline std::string FormatRect(const MediaFrameRect& r) {
  std::ostringstream o;
  o << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  return o.str();
}
// The cast to void* makes the stream print the buffer's address; a character pointer would be
// printed as text.
inline std::string FormatArg(const MediaFrame& f) {
  std::ostringstream o;
  o << "frame{" << static_cast<const void*>(f.pBuffer) << "," << f.ulLength << "," << f.rtTimeStamp << ","
    << f.bStreamStart << "," << f.bStreamStop << "," << f.rtSampleStart << "," << FormatRect(f.rcSource) << ","
    << FormatRect(f.rcTarget) << "," << f.nWidth << "," << f.nHeight << "," << f.nAudioLevel << ","
    << f.nChannelMode << "}";
  return o.str();
}
inline std::string FormatArg(const IpParameters& p) {
  std::ostringstream o;
  o << "ip{" << static_cast<const void*>(p.pszAddress) << "," << p.dwPort << "," << p.dwValue1 << ","
    << p.dwValue2 << "," << p.dwFlag1 << "," << p.dwFlag2 << "}";
  return o.str();
}
// The number's type is dropped, so int 5 and DWORD 5 both give "5"; the "d" keeps 25.0 ("d25")
// apart from 25.
template <class T>
std::string FormatArg(T v) requires(std::is_arithmetic_v<T>) {
  std::ostringstream o;
  if constexpr (std::is_floating_point_v<T>) {
    o << "d" << v;
  } else {
    o << static_cast<long long>(v);
  }
  return o.str();
}
template <class T>
std::string FormatArg(T* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(p));
  return text;
}
inline std::string FormatArg(std::nullptr_t) { return "null"; }

inline std::string FormatCall(const char* name) { return std::string(name) + "()"; }
// The comma fold runs left to right, which keeps the argument order: ("Open", 1, 2.5) gives
// "Open(1, d2.5)".
template <class First, class... Rest>
std::string FormatCall(const char* name, const First& first, const Rest&... rest) {
  std::string out = std::string(name) + "(" + FormatArg(first);
  ((out += ", " + FormatArg(rest)), ...);
  return out + ")";
}

}  // namespace qm::test
