// The examples of docs/using-the-sdk.md: one function per task, each calling
// only the card library's exported functions. The guide quotes the marked
// regions of GuideExamples.cpp (checked by check_guide.py).
#pragma once

#include <stdint.h>

#include "sdk/api/Qm4400ruzplayTypes.h"

namespace guide {

int OpenAsOwner(uint32_t card);
int StartPlayout(const wchar_t* first, const wchar_t* second, void** endOfFile, uint32_t card);
int PlayNext(const wchar_t* after, uint32_t card);
uint32_t AtEndOfClip(void* endOfFile, const wchar_t* after, uint32_t timeoutMs, uint32_t card);
int CueAt(uint32_t seconds, uint32_t volume, uint32_t* position, uint32_t card);
int Resume(uint32_t card);
int DrawBox(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t colour, uint32_t card);
int OpenAsGraphicsClient(uint32_t card);
int RecordOutput(const wchar_t* path, int32_t seconds, MediaTimeCode* length, uint32_t card);
int ClosePlayout(void* endOfFile, uint32_t card);

}  // namespace guide
