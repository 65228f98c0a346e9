// The program's resource tables. The texts are written here as UTF-8 and
// registered as the GBK (code page 936) bytes the program's windows hold.
#include "demo/DemoResources.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/gui/AfxResources.h"
#include "platform/win/Kernel.h"

namespace cgdemo {
namespace {

// Dialog, menu and string-table texts pass through here exactly once. The version strings do not,
// but they are plain ASCII, which has the same bytes in UTF-8 and GBK.
std::string Gbk(const char* utf8) { return qmafx::ToGbk(CString(utf8)); }

// These hold only the bits that differ between kinds of control; Control adds WS_CHILD and
// WS_VISIBLE to each of them.
constexpr DWORD kDefButton = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kDropList = CBS_DROPDOWNLIST | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_TABSTOP;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
// DS_SETFONT says that the template carries a font, so it belongs with the face and point size
// that Dialog fills in.
constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Sizes and positions are in dialog units, which scale with the dialog's font, so changing the
// face or points also changes the size on screen. The control list is taken by value so that its
// texts can be converted in place and then moved into the template.
qmres::DialogTemplate Dialog(const char* caption, int cx, int cy, const char* face, int points,
                             std::vector<qmres::DialogControl> controls) {
  qmres::DialogTemplate t;
  t.caption = Gbk(caption);
  t.style = kDialogStyle;
  t.cx = cx;
  t.cy = cy;
  t.fontFace = Gbk(face);
  t.fontPoints = points;
  // Control leaves its text as UTF-8 and this loop converts it. A text already passed through Gbk
  // by the caller would be converted twice and come out garbled.
  for (auto& c : controls) c.text = Gbk(c.text.c_str());
  t.controls = std::move(controls);
  return t;
}

qmres::DialogControl Control(const char* cls, const char* text, int id, DWORD style, int x, int y, int cx, int cy) {
  return qmres::DialogControl{cls, text, id, style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy};
}

// Each result is joined with &=, so a refused dialog makes the function return false but the ones
// after it are still registered. The comparison with FALSE matters: BOOL is an integer, and a
// success value of 2 joined directly would give 1 & 2 = 0, which reads as failure.
bool RegisterDialogs() {
  bool ok = true;
  ok &= qmres::RegisterDialog(
            IDD_CARD_SELECT,
            Dialog("板卡选择(Card Select)", 162, 61, "System", 10,
                   {Control("BUTTON", "确定(OK)", IDOK, kDefButton, 26, 40, 50, 14),
                    Control("BUTTON", "取消(Cancel)", IDCANCEL, kButton, 88, 40, 50, 14),
                    Control("STATIC", "板卡号(Card Num)", IDC_STATIC, kLabel, 7, 7, 61, 8),
                    Control("COMBOBOX", "", IDC_CARD_LIST, kDropList, 89, 7, 66, 156),
                    Control("STATIC", "场事件名(Event Name)", IDC_STATIC, kLabel, 7, 22, 77, 8),
                    Control("EDIT", "", IDC_EVENT_NAME, kEdit, 89, 21, 66, 12)})) != FALSE;
  // The three radio buttons form one group.
  ok &= qmres::RegisterDialog(
            IDD_COLOR_BAR,
            Dialog("彩条(Color bar)", 225, 72, "宋体", 12,
                   {Control("BUTTON", "确定(OK)", IDOK, kDefButton, 70, 56, 95, 11),
                    Control("BUTTON", "100-0-100-00  彩条(Color bar)", IDC_BARS_100_0_100_0, kRadio | WS_GROUP, 17,
                            8, 157, 10),
                    Control("BUTTON", "100-0-100-25  彩条(Color bar)", IDC_BARS_100_0_100_25, kRadio, 17, 23, 157,
                            10),
                    Control("BUTTON", "100-0-75-00  彩条(Color bar) 推荐(Recommended)", IDC_BARS_100_0_75_0, kRadio,
                            17, 38, 194, 10)})) != FALSE;
  // WS_GROUP on LEFT opens the radio group and WS_GROUP on Open File closes it, so the five
  // buttons from LEFT to STOP exclude one another. Their order in this list is therefore part of
  // the behaviour: a radio button placed after Open File would fall outside the group.
  ok &= qmres::RegisterDialog(
            IDD_AREA_MOVE,
            Dialog("Video Area Move", 150, 105, "宋体", 12,
                   {Control("BUTTON", "Return", IDOK, kDefButton, 87, 84, 50, 12),
                    Control("BUTTON", "LEFT", IDC_MOVE_LEFT, kRadio | WS_GROUP, 78, 38, 32, 10),
                    Control("BUTTON", "RIGHT", IDC_MOVE_RIGHT, kRadio, 78, 52, 36, 10),
                    Control("BUTTON", "UP", IDC_MOVE_UP, kRadio, 18, 38, 24, 10),
                    Control("BUTTON", "DOWN", IDC_MOVE_DOWN, kRadio, 18, 52, 32, 10),
                    Control("BUTTON", "STOP", IDC_MOVE_STOP, kRadio, 18, 66, 32, 10),
                    Control("BUTTON", "Open File", IDC_MOVE_OPEN_FILE, kButton | WS_GROUP, 13, 84, 50, 12),
                    Control("SCROLLBAR", "", IDC_SPEED_SCROLL, SBS_HORZ, 14, 17, 126, 9),
                    Control("STATIC", "Speed Sel", IDC_SPEED_LABEL, kLabel, 9, 5, 69, 8),
                    Control("BUTTON", "", IDC_STATIC, BS_GROUPBOX, 9, 28, 132, 52)})) != FALSE;
  // CSpeedTestDlg declares no handlers of its own. IDOK and IDCANCEL are the ids on which CDialog
  // closes by itself, and DoModal returns the one that was pressed, so these two ids must stay as
  // they are.
  ok &= qmres::RegisterDialog(
            IDD_SPEED_TEST,
            Dialog("Board Speed Test", 187, 98, "System", 10,
                   {Control("BUTTON", "OK", IDOK, kDefButton, 38, 54, 50, 14),
                    Control("BUTTON", "Cancel", IDCANCEL, kButton, 114, 54, 50, 14),
                    Control("STATIC", "Are you sure to test writing board speed?", IDC_STATIC, kLabel, 49, 22, 89,
                            16)})) != FALSE;
  ok &= qmres::RegisterDialog(
            IDD_ABOUTBOX,
            Dialog("关于", 293, 81, "MS Sans Serif", 8,
                   {Control("STATIC", "CgDemoQm4400ruz Version 1.0", IDC_STATIC, kLabel, 40, 25, 180, 8),
                    Control("BUTTON", "OK", IDOK, kDefButton, 236, 7, 50, 14)})) != FALSE;
  // CCharacterDisplay maps only IDC_SHOW_CAPTION. Its handler does not close the dialog, so a
  // caption can be shown repeatedly, while the other two buttons fall through to CDialog and end
  // it.
  ok &= qmres::RegisterDialog(
            IDD_CHARACTER_DISPLAY,
            Dialog("Character Display", 253, 54, "MS Shell Dlg", 8,
                   {Control("BUTTON", "确定", IDOK, kDefButton, 196, 7, 50, 14),
                    Control("BUTTON", "取消", IDCANCEL, kButton, 196, 24, 50, 14),
                    Control("BUTTON", "显示字幕", IDC_SHOW_CAPTION, kButton, 37, 18, 50, 14)})) != FALSE;
  return ok;
}

// A popup is an entry with id 0 and a filled list; a command is an entry with its id and an empty
// list. The user data entry is a command placed directly on the bar, so choosing it sends
// ID_USER_DATA at once instead of opening a list.
bool RegisterMenu() {
  auto popup = [](const char* text, std::vector<qmres::MenuItem> items) {
    return qmres::MenuItem{0, Gbk(text), std::move(items)};
  };
  // An ampersand in a text marks the next character as the mnemonic, so "(&File)" opens with
  // Alt+F.
  auto item = [](UINT id, const char* text) { return qmres::MenuItem{id, Gbk(text), {}}; };
  qmres::Menu menu;
  // "New thread window" is offered in the File menu, so that a second card
  // window can be opened without a key of its own.
  menu.items = {
      popup("文件(&File)", {item(ID_FILE_OPEN, "打开文件(&Open File)"), item(ID_NEW_THREAD_WINDOW, "新窗口(New thread window)")}),
      popup("效果演示(&Demo)",
            {item(ID_CHARACTER_DISPLAY, "字幕显示(Character Display)"), item(ID_VIDEO_MOVE, "动态效果(Video Move)"),
             item(ID_HARDWARE_MOVE, "硬件滚屏(Hardware Move)"), item(ID_COLOR_BAR, "彩条(Color bar)"),
             item(ID_BOARD_CLEAR, "清屏(Board Clear)"), item(ID_BOARD_SPEED_TEST, "写屏速度测试(Board Speed Test)"),
             item(ID_SAMPLE_VIDEO, "视频取样(Sample video)")}),
      popup("板卡(board)",
            {item(ID_BOARD_SETUP, "板卡设置(&Board Setup)"), item(ID_BOARD_INFORMATION, "板卡信息(Board Information)")}),
      item(ID_USER_DATA, "用户数据(User Data)"),
      popup("视图(&View)", {item(ID_VIEW_TOOLBAR, "工具条(&Toolbar)"), item(ID_VIEW_STATUS_BAR, "状态栏(&Status Bar)")}),
      popup("帮助(&Help)", {item(ID_APP_ABOUT, "关于演示程序(&About Demo)")}),
  };
  // The menu, toolbar, accelerators and title string share the id IDR_MAINFRAME, because LoadFrame
  // is given that single id in CWndThread::InitInstance and looks up the frame's resources by it.
  return qmres::RegisterMenu(IDR_MAINFRAME, std::move(menu)) != FALSE;
}

bool RegisterToolBarAndKeys() {
  // The list gives the buttons from left to right. ID_SEPARATOR entries are gaps, so these ten
  // entries make seven buttons.
  bool ok = qmres::RegisterToolBar(IDR_MAINFRAME,
                                   qmres::ToolBar{18, 18,
                                                  {ID_FILE_OPEN, ID_SEPARATOR, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE,
                                                   ID_SEPARATOR, ID_FILE_PRINT, ID_SEPARATOR, ID_APP_ABOUT,
                                                   ID_LAST_TOOL_BUTTON}}) != FALSE;
  using qmres::FALT;
  using qmres::FCONTROL;
  using qmres::FSHIFT;
  using qmres::FVIRTKEY;
  // With FVIRTKEY the key is a virtual-key code, not a character. Letter codes equal the capital's
  // ASCII value, so letters must be written in upper case: 'c' is 0x63, which is the code of
  // numeric keypad 3. Modifiers must match exactly, which is why F6 and Shift+F6 can lead to
  // different commands. Several edit commands have two entries, such as Ctrl+X and Shift+Delete
  // for cut.
  qmres::AcceleratorTable keys;
  keys.entries = {{FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},     {FVIRTKEY | FCONTROL, 'D', ID_CTRL_D},
                  {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},    {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
                  {FVIRTKEY | FSHIFT, VK_DELETE, ID_EDIT_CUT},  {FVIRTKEY, VK_F6, ID_NEXT_PANE},
                  {FVIRTKEY | FSHIFT, VK_F6, ID_PREV_PANE},     {FVIRTKEY | FCONTROL, VK_INSERT, ID_EDIT_COPY},
                  {FVIRTKEY | FSHIFT, VK_INSERT, ID_EDIT_PASTE}, {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
                  {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO}};
  ok &= qmres::RegisterAccelerators(IDR_MAINFRAME, std::move(keys)) != FALSE;
  return ok;
}

// For a command, the string id is the command id. By the MFC convention the part before the line
// break is the status bar prompt and the part after it is the tooltip, as in "Open file" and
// "Open". A text without a break gives no tooltip.
bool RegisterStrings() {
  const std::pair<UINT, const char*> strings[] = {
      {IDR_MAINFRAME, "CgDemoQm4400ruz"},
      {AFX_IDS_APP_TITLE, "CgDemoQm4400ruz"},
      {ID_NEW_THREAD_WINDOW, "New thread window\nNew"},
      {ID_SAMPLE_VIDEO, "Sample extra video picture"},
      {AFX_IDS_IDLEMESSAGE, "Ready"},
      {ID_INDICATOR_EXT, "EXT"},
      {ID_INDICATOR_CAPS, "CAP"},
      {ID_INDICATOR_NUM, "NUM"},
      {ID_INDICATOR_SCRL, "SCRL"},
      {ID_INDICATOR_OVR, "OVR"},
      {ID_INDICATOR_REC, "REC"},
      {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
      {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
      {ID_FILE_OPEN, "Open file\nOpen"},
      {57632, "Erase the selection\nErase"},
      {57633, "Erase everything\nErase All"},
      {ID_EDIT_COPY, "Copy the selection and put it on the Clipboard\nCopy"},
      {ID_EDIT_CUT, "Cut the selection and put it on the Clipboard\nCut"},
      {57636, "Find the specified text\nFind"},
      {ID_EDIT_PASTE, "Insert Clipboard contents\nPaste"},
      {57638, "Insert Clipboard contents and a link to its source\nPaste Link"},
      {57639, "Insert Clipboard contents with options\nPaste Special"},
      {57640, "Repeat the last action\nRepeat"},
      {57641, "Replace specific text with different text\nReplace"},
      {57642, "Select the entire document\nSelect All"},
      {ID_EDIT_UNDO, "Undo the last action\nUndo"},
      {57644, "Redo the previously undone action\nRedo"},
      {57653, "Split the active window into panes\nSplit"},
      {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
      {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
      {ID_NEXT_PANE, "Switch to the next window pane\nNext Pane"},
      {ID_PREV_PANE, "Switch back to the previous window pane\nPrevious Pane"},
  };
  bool ok = true;
  // A refused string does not stop the loop; the rest are still registered and the function
  // returns false.
  for (const auto& s : strings) ok &= qmres::RegisterString(s.first, Gbk(s.second)) != FALSE;
  return ok;
}

bool RegisterVersionBlock() {
  qmres::VersionInfo version;
  const WORD number[4] = {1, 0, 0, 1};
  // Both numeric versions become 1.0.0.1. The version strings below and the text in the about box
  // are separate literals, so a new version number has to be entered in each place.
  for (int i = 0; i < 4; ++i) version.fileVersion[i] = version.productVersion[i] = number[i];
  version.strings = {{"FileDescription", "CgDemoQm4400ruz MFC Application"},
                     {"FileVersion", "1, 0, 0, 1"},
                     {"InternalName", "CgDemoQm4400ruz"},
                     {"OriginalFilename", "CgDemoQm4400ruz.EXE"},
                     {"ProductName", "CgDemoQm4400ruz Application"},
                     {"ProductVersion", "1, 0, 0, 1"}};
  return qmres::RegisterVersion(std::move(version)) != FALSE;
}

}  // namespace

// The single & is deliberate in effect: unlike &&, it calls all five functions even after one has
// failed. C++ does not fix the order in which its operands are evaluated, so none of the five may
// rely on another having run first. On false, main returns 1 before the framework starts.
bool RegisterDemoResources() {
  const bool ok = RegisterDialogs() & RegisterMenu() & RegisterToolBarAndKeys() & RegisterStrings() &
                  RegisterVersionBlock();
  if (!ok) OutputDebugString("CgDemoQm4400ruz: a resource table was refused\n");
  return ok;
}

}  // namespace cgdemo
