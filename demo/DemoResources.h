// The caption demonstration program's resources: ids of its dialogs, menu,
// commands and controls, and the registration of every table (dialogs,
// menu, toolbar, accelerators, string table and version block) with the
// window layer. RegisterDemoResources runs once at start, before any window.
#pragma once

#include "platform/gui/AfxWin.h"

namespace cgdemo {

// The frame's menu, toolbar, accelerators, icon and title string.
inline constexpr UINT IDR_MAINFRAME = 128;

// Dialog templates.
inline constexpr UINT IDD_CARD_SELECT = 130;
inline constexpr UINT IDD_COLOR_BAR = 132;
inline constexpr UINT IDD_AREA_MOVE = 133;
inline constexpr UINT IDD_SPEED_TEST = 134;
inline constexpr UINT IDD_ABOUTBOX = 137;
inline constexpr UINT IDD_CHARACTER_DISPLAY = 145;

// Commands of the menu (the framework's own: ID_FILE_OPEN, ID_APP_ABOUT,
// ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR).
inline constexpr UINT ID_NEW_THREAD_WINDOW = 32771;
inline constexpr UINT ID_HARDWARE_MOVE = 32772;
inline constexpr UINT ID_COLOR_BAR = 32774;
inline constexpr UINT ID_USER_DATA = 32775;
inline constexpr UINT ID_VIDEO_MOVE = 32776;
inline constexpr UINT ID_BOARD_CLEAR = 32777;
inline constexpr UINT ID_BOARD_SPEED_TEST = 32778;
inline constexpr UINT ID_SAMPLE_VIDEO = 32779;
inline constexpr UINT ID_CTRL_D = 32780;
inline constexpr UINT ID_BOARD_SETUP = 32782;
inline constexpr UINT ID_BOARD_INFORMATION = 32783;
inline constexpr UINT ID_CHARACTER_DISPLAY = 32787;
inline constexpr UINT ID_LAST_TOOL_BUTTON = 32788;

// Controls.
inline constexpr int IDC_CARD_LIST = 1000;
inline constexpr int IDC_EVENT_NAME = 1001;
inline constexpr int IDC_BARS_100_0_100_0 = 1029;
inline constexpr int IDC_BARS_100_0_100_25 = 1030;
inline constexpr int IDC_BARS_100_0_75_0 = 1031;
inline constexpr int IDC_MOVE_LEFT = 1037;
inline constexpr int IDC_MOVE_RIGHT = 1038;
inline constexpr int IDC_MOVE_UP = 1039;
inline constexpr int IDC_MOVE_DOWN = 1040;
inline constexpr int IDC_MOVE_STOP = 1041;
inline constexpr int IDC_MOVE_OPEN_FILE = 1042;
inline constexpr int IDC_SPEED_SCROLL = 1043;
inline constexpr int IDC_SPEED_LABEL = 1044;
inline constexpr int IDC_SHOW_CAPTION = 1100;

// Registers every table of the program; false (with a log line) when the
// layer refused one. Registering again replaces the tables.
bool RegisterDemoResources();

}  // namespace cgdemo
