// The demonstration program's dialog templates, as its resources give them
// (texts in code page 936 bytes), for the dialog tests.
#pragma once

#include "platform/gui/AfxResources.h"

namespace qmtest {

// The window styles shared by the templates below. WS_GROUP is left out of each, so a template
// adds it to the control where a new group starts.
inline constexpr DWORD kDefButton = BS_DEFPUSHBUTTON | WS_TABSTOP;
inline constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
inline constexpr DWORD kLabel = SS_LEFT;
inline constexpr DWORD kDropList = CBS_DROPDOWNLIST | WS_TABSTOP;
inline constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_TABSTOP;
// An auto radio button clears the others in its group when it is clicked, so group borders decide
// which buttons exclude each other.
inline constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
inline constexpr DWORD kGroupBox = BS_GROUPBOX;

inline qmres::DialogTemplate CardSelectTemplate() {  // 130
  qmres::DialogTemplate t;
  // A hex escape takes in every hex digit that follows it. Here the parenthesis ends the last one;
  // text starting with 0-9 or A-F would need a split literal.
  t.caption = "\xB0\xE5\xBF\xA8\xD1\xA1\xD4\xF1(Card Select)";
  t.cx = 162;
  t.cy = 61;
  t.fontFace = "System";
  t.fontPoints = 10;
  // Positions and sizes are in dialog units, so pixels depend on the font: with base units of 7 by
  // 16, x 26 becomes (26 * 14 + 4) / 8 = 46 pixels. The tests reach controls by list index too, as
  // labels share IDC_STATIC. The combo box's 156 is the height with its list open.
  t.controls = {
      {"BUTTON", "\xC8\xB7\xB6\xA8(OK)", IDOK, kDefButton, 0, 26, 40, 50, 14},
      {"BUTTON", "\xC8\xA1\xCF\xFB(Cancel)", IDCANCEL, kButton, 0, 88, 40, 50, 14},
      {"STATIC", "\xB0\xE5\xBF\xA8\xBA\xC5(Card Num)", IDC_STATIC, kLabel, 0, 7, 7, 61, 8},
      {"COMBOBOX", "", 1000, kDropList, 0, 89, 7, 66, 156},
      {"STATIC", "\xB3\xA1\xCA\xC2\xBC\xFE\xC3\xFB(Event Name)", IDC_STATIC, kLabel, 0, 7, 22, 77, 8},
      {"EDIT", "", 1001, kEdit, 0, 89, 21, 66, 12},
  };
  return t;
}

// Without group marks (the dialog's radio buttons form one group).
inline qmres::DialogTemplate ColorBarTemplate() {  // 132
  qmres::DialogTemplate t;
  t.caption = "\xB2\xCA\xCC\xF5(Color bar)";
  t.cx = 225;
  t.cy = 72;
  t.fontFace = "\xCB\xCE\xCC\xE5";
  t.fontPoints = 12;
  // The tests query the radio buttons as the id range 1029 to 1031, so keep these ids consecutive.
  t.controls = {
      {"BUTTON", "\xC8\xB7\xB6\xA8(OK)", IDOK, kDefButton, 0, 70, 56, 95, 11},
      {"BUTTON", "100-0-100-00  \xB2\xCA\xCC\xF5(Color bar)", 1029, kRadio, 0, 17, 8, 157, 10},
      {"BUTTON", "100-0-100-25  \xB2\xCA\xCC\xF5(Color bar)", 1030, kRadio, 0, 17, 23, 157, 10},
      {"BUTTON", "100-0-75-00  \xB2\xCA\xCC\xF5(Color bar) \xCD\xC6\xBC\xF6(Recommended)", 1031, kRadio, 0, 17, 38,
       194, 10},
  };
  return t;
}

inline qmres::DialogTemplate AreaMoveTemplate() {  // 133
  qmres::DialogTemplate t;
  t.caption = "Video Area Move";
  t.cx = 150;
  t.cy = 105;
  t.fontFace = "\xCB\xCE\xCC\xE5";
  t.fontPoints = 12;
  // WS_GROUP on 1037 opens the radio group and on 1042 closes it, so 1037 to 1041 exclude one
  // another. There is no Cancel button, which the Escape test relies on.
  t.controls = {
      {"BUTTON", "Return", IDOK, kDefButton, 0, 87, 84, 50, 12},
      {"BUTTON", "LEFT", 1037, kRadio | WS_GROUP, 0, 78, 38, 32, 10},
      {"BUTTON", "RIGHT", 1038, kRadio, 0, 78, 52, 36, 10},
      {"BUTTON", "UP", 1039, kRadio, 0, 18, 38, 24, 10},
      {"BUTTON", "DOWN", 1040, kRadio, 0, 18, 52, 32, 10},
      {"BUTTON", "STOP", 1041, kRadio, 0, 18, 66, 32, 10},
      {"BUTTON", "Open File", 1042, kButton | WS_GROUP, 0, 13, 84, 50, 12},
      {"SCROLLBAR", "", 1043, SBS_HORZ, 0, 14, 17, 126, 9},
      {"STATIC", "Speed Sel", 1044, kLabel, 0, 9, 5, 69, 8},
      {"BUTTON", "", IDC_STATIC, kGroupBox, 0, 9, 28, 132, 52},
  };
  return t;
}

inline qmres::DialogTemplate SpeedTestTemplate() {  // 134
  qmres::DialogTemplate t;
  t.caption = "Board Speed Test";
  t.cx = 187;
  t.cy = 98;
  t.fontFace = "System";
  t.fontPoints = 10;
  // The label is 16 units high, room for two lines of 8, because SS_LEFT text wraps at its width.
  t.controls = {
      {"BUTTON", "OK", IDOK, kDefButton, 0, 38, 54, 50, 14},
      {"BUTTON", "Cancel", IDCANCEL, kButton, 0, 114, 54, 50, 14},
      {"STATIC", "Are you sure to test writing board speed?", IDC_STATIC, kLabel, 0, 49, 22, 89, 16},
  };
  return t;
}

inline qmres::DialogTemplate AboutTemplate() {  // 137
  qmres::DialogTemplate t;
  t.caption = "\xB9\xD8\xD3\xDA";
  t.cx = 293;
  t.cy = 81;
  t.fontFace = "MS Sans Serif";
  t.fontPoints = 8;
  // Without a Cancel button, Escape must still end this dialog with IDCANCEL.
  t.controls = {
      {"STATIC", "CgDemoQm4400ruz Version 1.0", IDC_STATIC, kLabel, 0, 40, 25, 180, 8},
      {"BUTTON", "OK", IDOK, kDefButton, 0, 236, 7, 50, 14},
  };
  return t;
}

inline qmres::DialogTemplate CharacterDisplayTemplate() {  // 145
  qmres::DialogTemplate t;
  t.caption = "Character Display";
  t.cx = 253;
  t.cy = 54;
  t.fontFace = "MS Shell Dlg";
  t.fontPoints = 8;
  // The tests only check the layout of this dialog and take its screenshot.
  t.controls = {
      {"BUTTON", "\xC8\xB7\xB6\xA8", IDOK, kDefButton, 0, 196, 7, 50, 14},
      {"BUTTON", "\xC8\xA1\xCF\xFB", IDCANCEL, kButton, 0, 196, 24, 50, 14},
      {"BUTTON", "\xCF\xD4\xCA\xBE\xD7\xD6\xC4\xBB", 1100, kButton, 0, 37, 18, 50, 14},
  };
  return t;
}

}  // namespace qmtest
