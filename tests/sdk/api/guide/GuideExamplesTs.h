// The transport-stream examples of docs/using-the-sdk.md: one function per
// task, each calling only the card library's exported functions. The guide
// quotes the marked regions of GuideExamplesTs.cpp (checked by
// check_guide.py).
#pragma once

#include <stdint.h>

#include "sdk/api/Qm4400ruzplay.h"

namespace guide {

int StartTsOut(uint32_t serviceId, const wchar_t* serviceName, uint32_t card);
int StopTsOut(uint32_t card);
int StartTsOverIp(const wchar_t* address, uint32_t port, uint32_t rtp, uint32_t card);
int StopTsOverIp(uint32_t card);
int FindPrograms(ProgramInformation* table, uint32_t card);
int ReadPacketsAndStop(uint32_t serviceId, unsigned char* buffer, uint32_t capacity, uint32_t* packets,
                       uint32_t card);
int SwitchInput(uint32_t source, uint32_t card);

}  // namespace guide
