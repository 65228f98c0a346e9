// How the offline transport-stream tools report: the progress function their
// caller passes, the question they ask when a file cannot be opened, and the
// trace and text hooks, which drop their text unless a receiver is installed.
#pragma once

#include <cstdint>
#include <string>

// Called by a tool with the current input path, the output name, the position
// in the concatenated input list (-1 without a list), the bytes processed, the
// total, the bytes written, the seconds spent on open-failure questions since
// the previous call and the caller's value. 0 stops the tool, any other value
// lets it go on.
using ProgressCallback = uint8_t (*)(const char* pszInputPath, const char* pszOutputName, int64_t llListPosition,
                                     int64_t llProcessed, int64_t llTotal, int64_t llWritten, int32_t nSeconds,
                                     int32_t nCallerValue);

// The answer to an open-failure question that opens the file again.
constexpr int kOpenFailureRetry = 4;

// Asked with the composed question text (the file name in it); the answer
// kOpenFailureRetry opens again, any other answer gives up.
using OpenFailureQuestion = int (*)(const char* pszQuestion, void* pContext);

// Installs the function that answers the tools' open-failure questions; null
// (the start state) gives up every open failure.
void SetOpenFailureQuestion(OpenFailureQuestion pQuestion, void* pContext);
// The answer of the installed function, or 0 (give up) without one.
int AskOpenFailure(const char* pszQuestion);

// A receiver of trace or text lines: the text and a value (the trace's value,
// or the formatted length for DebugPrintf).
using ToolTextHook = void (*)(const char* pszText, int nValue);

// The trace hook of the program-stream converters.
void ConverterTrace(const char* pszText, int nValue);
void SetConverterTraceHook(ToolTextHook pHook);

// Formats like printf into a buffer of 256 bytes (a longer text is cut to 255
// characters) and hands the text to the installed receiver, if any. Returns
// the length of the text handed on.
int DebugPrintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void SetDebugPrintfHook(ToolTextHook pHook);

// A failure text or question of a tool: the format with its "%s" replaced by
// the path of the file it names.
std::string TextWithPath(const char* pszFormat, const char* pszPath);
