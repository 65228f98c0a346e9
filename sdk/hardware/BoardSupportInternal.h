// Board support: the constants and helpers its sources share (internal).
#pragma once

#include "sdk/api/GlobalVars.h"
#include "sdk/api/LogFile.h"
#include "sdk/hardware/Qm4400ruzioboardsupport.h"

namespace boardsupport {

constexpr int kChannels = 4;

// The EEPROM answers of a card without hardware are not stored values.
constexpr DWORD kErasedBoardVersion = 0xFFFFFFFF;
constexpr DWORD kDefaultBoardVersion = 0x10000;

inline void LogText(const wchar_t* text) { g_LogFile.Write(text); }

inline bool IsDualDecoderBoard(DWORD boardId) { return boardId == QM_BOARD_ID_5110 || boardId == QM_BOARD_ID_4322; }

}  // namespace boardsupport
