// The window part of the MFC-shaped classes: messages and their queues,
// run-time classes, message maps and command routing, CWnd, user-interface
// threads (CWinThread, AfxBeginThread) and the application object (CWinApp).
//
// Threads. The widgets live on the toolkit's one GUI thread (GuiToolkit.h).
// Every window belongs to the user-interface thread that created it; that
// thread has a message queue and runs a message loop (CWinThread::Run). A
// widget call of a user-interface thread is run on the GUI thread and waited
// for (RunOnGuiThread); the GUI thread never waits for a user-interface
// thread: what happens on the screen (a command, a paint, a close, a key)
// becomes a message posted to the queue of the window's thread.
//
// Handles. An HWND is a number of the window registry of Gui.h; the registry
// also knows the owning thread and the CWnd of the handle, so PostMessage to
// a handle from any thread lands in the right queue, and a stale handle is
// refused.
//
// Texts. CString is wide; the resource tables (AfxResources.h) hold the
// program's GBK (code page 936) bytes, converted by qmafx::FromGbk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Gui.h"
#include "platform/win/Afx.h"
#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

class wxWindow;  // the toolkit's widget behind a CWnd (GUI thread only)
class CWnd;
class CWinThread;
class CWinApp;
class CCmdUI;
class CScrollBar;  // AfxDialog.h
struct CCreateContext;

// Marks message handlers in class declarations.
#define afx_msg

// ---- messages ----
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
// The framework's own messages.
inline constexpr UINT WM_SETMESSAGESTRING = 0x0362;  // wParam: string id, or lParam: text
inline constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;   // wParam: disable commands without a handler
inline constexpr UINT WM_KICKIDLE = 0x036A;

// Notification codes of WM_COMMAND (HIWORD of wParam).
inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_EDITCHANGE = 5;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;
inline constexpr UINT CBN_SELENDOK = 9;
inline constexpr UINT CBN_SELENDCANCEL = 10;
inline constexpr UINT EN_CHANGE = 0x0300;

// Scroll codes of WM_HSCROLL (LOWORD of wParam; HIWORD is the position).
inline constexpr UINT SB_LINELEFT = 0;
inline constexpr UINT SB_LINEUP = 0;
inline constexpr UINT SB_LINERIGHT = 1;
inline constexpr UINT SB_LINEDOWN = 1;
inline constexpr UINT SB_PAGELEFT = 2;
inline constexpr UINT SB_PAGEUP = 2;
inline constexpr UINT SB_PAGERIGHT = 3;
inline constexpr UINT SB_PAGEDOWN = 3;
inline constexpr UINT SB_THUMBPOSITION = 4;
inline constexpr UINT SB_THUMBTRACK = 5;
inline constexpr UINT SB_LEFT = 6;
inline constexpr UINT SB_TOP = 6;
inline constexpr UINT SB_RIGHT = 7;
inline constexpr UINT SB_BOTTOM = 7;
inline constexpr UINT SB_ENDSCROLL = 8;
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
// Dialog template styles.
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_CENTER = 0x0800;
// Control styles (of the controls dialog templates use).
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_SORT = 0x100;
inline constexpr DWORD SBS_HORZ = 0x0;
inline constexpr DWORD SBS_VERT = 0x1;
// Window class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr int IDC_STATIC = -1;
inline constexpr UINT ID_FILE_OPEN = 57601;
inline constexpr UINT ID_FILE_PRINT = 57607;
inline constexpr UINT ID_EDIT_CUT = 57635;
inline constexpr UINT ID_EDIT_COPY = 57634;
inline constexpr UINT ID_EDIT_PASTE = 57637;
inline constexpr UINT ID_EDIT_UNDO = 57643;
inline constexpr UINT ID_APP_ABOUT = 57664;
inline constexpr UINT ID_APP_EXIT = 57665;
inline constexpr UINT ID_NEXT_PANE = 57680;
inline constexpr UINT ID_PREV_PANE = 57681;
inline constexpr UINT ID_VIEW_TOOLBAR = 59392;
inline constexpr UINT ID_VIEW_STATUS_BAR = 59393;
inline constexpr UINT ID_SEPARATOR = 0;
inline constexpr UINT ID_INDICATOR_EXT = 59136;
inline constexpr UINT ID_INDICATOR_CAPS = 59137;
inline constexpr UINT ID_INDICATOR_NUM = 59138;
inline constexpr UINT ID_INDICATOR_SCRL = 59139;
inline constexpr UINT ID_INDICATOR_OVR = 59140;
inline constexpr UINT ID_INDICATOR_REC = 59141;
inline constexpr UINT AFX_IDS_APP_TITLE = 57344;
inline constexpr UINT AFX_IDS_IDLEMESSAGE = 57345;
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
inline constexpr UINT AFX_IDR_MAINFRAME = 128;

// Virtual keys (the ones accelerator tables use).
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F12
inline constexpr UINT VK_F6 = 0x75;
inline constexpr UINT VK_F12 = 0x7B;
// Letters and digits are their upper-case ASCII codes.

// Accelerator tables (AfxResources.h registers them; the handle names the table).
struct HACCEL__;
typedef HACCEL__* HACCEL;
struct HMENU__;
typedef HMENU__* HMENU;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;

// The message functions. PostMessage / PostThreadMessage may be called from
// any thread (also the GUI thread); SendMessage runs the window's procedure
// at once on its own thread, or waits while the window's thread runs it.
// GetMessage waits for the next message of the calling thread (FALSE for
// WM_QUIT, -1 for a thread that may not have a queue); hwnd filters by
// window (with its children), min/max by message number (0,0: all).
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT DispatchMessage(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
// Turns a key-down that matches the table into a WM_COMMAND sent to hwnd
// (wParam MAKEWPARAM(command, 1)); TRUE when it did.
int TranslateAccelerator(HWND hwnd, HACCEL table, LPMSG msg);
// Key state at the time the current key message was posted (high bit: down).
SHORT GetKeyState(int virtualKey);
HWND GetFocus();

// ---- run-time classes ----
class CObject;
struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* (*m_pfnGetBaseClass)();
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* cls) const;
  static CRuntimeClass classCObject;
  static CRuntimeClass* _GetBaseClass() { return nullptr; }
 protected:
  CObject() = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
#define DECLARE_DYNAMIC(class_name)                  \
 public:                                             \
  static CRuntimeClass class##class_name;            \
  CRuntimeClass* GetRuntimeClass() const override;   \
  static CRuntimeClass* _GetBaseClass();
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();
#define QMAFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                                         \
  CRuntimeClass* class_name::_GetBaseClass() { return RUNTIME_CLASS(base_class_name); }                         \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), 0xFFFF, pfnNew, \
                                                 &class_name::_GetBaseClass};                                     \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  QMAFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                \
  CObject* class_name::CreateObject() { return new class_name; }        \
  QMAFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)

// ---- message maps ----
class CCmdTarget;
// One entry: which message (and for WM_COMMAND which notification code and
// id range) and the thunk that calls the member. extra is the CCmdUI of an
// update entry.
typedef LRESULT (*AFX_PMSG_THUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, void* extra);
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  AFX_PMSG_THUNK pfn;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};
// Filled by OnCmdMsg when asked only whether a handler exists.
struct AFX_CMDHANDLERINFO {
  CCmdTarget* pTarget;
  AFX_PMSG_THUNK pfn;
};

#define DECLARE_MESSAGE_MAP()                         \
 protected:                                           \
  static const AFX_MSGMAP* GetThisMessageMap();       \
  const AFX_MSGMAP* GetMessageMap() const override;   \
                                                      \
 public:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                           \
  {0, 0, 0, 0, nullptr}                                                             \
  }                                                                                 \
  ;                                                                                 \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                               \
  }

namespace qmafx {
// The scroll bar of a WM_HSCROLL (NULL for a window's own scroll bar). A
// template so that CScrollBar (AfxDialog.h) is needed only where it is used.
template <class T = CScrollBar>
T* ScrollBarOf(LPARAM lParam);
}  // namespace qmafx

#define ON_COMMAND(id, memberFxn)                                                              \
  {WM_COMMAND, static_cast<UINT>(CN_COMMAND), static_cast<UINT>(id), static_cast<UINT>(id),    \
   [](CCmdTarget* t, WPARAM, LPARAM, void*) -> LRESULT {                                       \
     static_cast<ThisClass*>(t)->memberFxn();                                                  \
     return 0;                                                                                 \
   }},
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                                \
  {WM_COMMAND, static_cast<UINT>(CN_COMMAND), static_cast<UINT>(id), static_cast<UINT>(idLast), \
   [](CCmdTarget* t, WPARAM w, LPARAM, void*) -> LRESULT {                                     \
     static_cast<ThisClass*>(t)->memberFxn(static_cast<UINT>(w));                              \
     return 0;                                                                                 \
   }},
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                            \
  {WM_COMMAND, static_cast<UINT>(CN_UPDATE_COMMAND_UI), static_cast<UINT>(id), static_cast<UINT>(id), \
   [](CCmdTarget* t, WPARAM, LPARAM, void* ui) -> LRESULT {                                           \
     static_cast<ThisClass*>(t)->memberFxn(static_cast<CCmdUI*>(ui));                                 \
     return 0;                                                                                        \
   }},
#define ON_CONTROL(code, id, memberFxn)                                                          \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id),            \
   [](CCmdTarget* t, WPARAM, LPARAM, void*) -> LRESULT {                                         \
     static_cast<ThisClass*>(t)->memberFxn();                                                    \
     return 0;                                                                                   \
   }},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_MESSAGE(message, memberFxn)                                     \
  {static_cast<UINT>(message), 0, 0, 0,                                    \
   [](CCmdTarget* t, WPARAM w, LPARAM l, void*) -> LRESULT {               \
     return static_cast<ThisClass*>(t)->memberFxn(w, l);                   \
   }},
#define ON_WM_CREATE()                                                                       \
  {WM_CREATE, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM l, void*) -> LRESULT {               \
     return static_cast<ThisClass*>(t)->OnCreate(reinterpret_cast<LPCREATESTRUCT>(l));        \
   }},
#define ON_WM_DESTROY()                                                   \
  {WM_DESTROY, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, void*) -> LRESULT { \
     static_cast<ThisClass*>(t)->OnDestroy();                             \
     return 0;                                                            \
   }},
#define ON_WM_CLOSE()                                                   \
  {WM_CLOSE, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, void*) -> LRESULT { \
     static_cast<ThisClass*>(t)->OnClose();                             \
     return 0;                                                          \
   }},
#define ON_WM_SETFOCUS()                                                                  \
  {WM_SETFOCUS, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM, void*) -> LRESULT {          \
     static_cast<ThisClass*>(t)->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(w))); \
     return 0;                                                                            \
   }},
#define ON_WM_PAINT()                                                   \
  {WM_PAINT, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, void*) -> LRESULT { \
     static_cast<ThisClass*>(t)->OnPaint();                             \
     return 0;                                                          \
   }},
#define ON_WM_SIZE()                                                                                     \
  {WM_SIZE, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l, void*) -> LRESULT {                           \
     static_cast<ThisClass*>(t)->OnSize(static_cast<UINT>(w), LOWORD(static_cast<uintptr_t>(l)),         \
                                        HIWORD(static_cast<uintptr_t>(l)));                              \
     return 0;                                                                                           \
   }},
#define ON_WM_HSCROLL()                                                                                  \
  {WM_HSCROLL, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l, void*) -> LRESULT {                        \
     static_cast<ThisClass*>(t)->OnHScroll(LOWORD(w), HIWORD(w), qmafx::ScrollBarOf(l));                 \
     return 0;                                                                                           \
   }},
#define ON_WM_TIMER()                                                   \
  {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM, void*) -> LRESULT { \
     static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT_PTR>(w));     \
     return 0;                                                          \
   }},

// ---- command targets ----
// State of one user-interface item of a command (menu item, toolbar button)
// while its owner asks the command route about it. The front ends derive
// from it; the base only records what was asked.
class CCmdUI {
 public:
  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);  // 0 off, 1 on
  virtual void SetText(LPCTSTR text);
  // Asks target's route for the state: an update handler decides; else the
  // item is enabled when some class on the route handles the command, and
  // (when disableIfNoHandler) disabled when none does.
  virtual BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);

  UINT m_nID = 0;
  UINT m_nIndex = 0;
  BOOL m_bEnableChanged = FALSE;
  BOOL m_bEnabled = TRUE;   // the answer: what Enable last set
  int m_nCheck = 0;         // the answer: what SetCheck last set
  BOOL m_bCheckChanged = FALSE;
  CString m_strText;        // the answer: what SetText last set
  BOOL m_bTextChanged = FALSE;
};

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  CCmdTarget() = default;
  // A command (CN_COMMAND or a control notification), or with nCode
  // CN_UPDATE_COMMAND_UI an update (pExtra: the CCmdUI). With handlerInfo,
  // only answers whether a handler exists and fills it in. TRUE: handled.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
 protected:
  // The first entry for the message in the map chain (most derived first).
  static const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id);
};

// ---- windows ----
struct CREATESTRUCT {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCTSTR lpszName;
  LPCTSTR lpszClass;
  DWORD dwExStyle;
};
typedef CREATESTRUCT* LPCREATESTRUCT;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// The window class names a program passes to Create; AfxRegisterWndClass
// returns a name made from the class styles (the cursor, brush and icon only
// decide the look, which the toolkit sets).
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);
HCURSOR LoadCursor(HINSTANCE instance, LPCTSTR name);
inline LPCTSTR IDC_ARROW = reinterpret_cast<LPCTSTR>(static_cast<uintptr_t>(32512));
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_BTNFACE = 15;

class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
 public:
  CWnd();
  ~CWnd() override;  // destroys a window still open

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }
  // The CWnd of a live handle of this layer; NULL otherwise.
  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd) { return FromHandle(hwnd); }

  // Makes the window on the calling thread, which becomes its owner: runs
  // PreCreateWindow, makes the widget on the GUI thread, sends WM_CREATE
  // (OnCreate; -1 destroys the window again and gives FALSE).
  virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      CCreateContext* context = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  // Destroys the children, then the window: WM_DESTROY, the widget, then
  // WM_NCDESTROY (PostNcDestroy). The main window of a thread ends its loop.
  virtual BOOL DestroyWindow();

  BOOL ShowWindow(int command);
  void UpdateWindow();  // a pending paint is run now
  void Invalidate(BOOL erase = TRUE);
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void SetWindowText(LPCTSTR text);
  void SetWindowText(const char* utf8) { SetWindowText(CString(utf8).GetString()); }
  void GetWindowText(CString& text) const;
  int GetWindowText(LPTSTR buffer, int maxCount) const;
  int GetWindowTextLength() const;
  CWnd* SetFocus();  // returns the window that had the focus
  static CWnd* GetFocus();
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;  // screen coordinates
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  void ClientToScreen(LPPOINT point) const;
  void ClientToScreen(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const;
  void ScreenToClient(LPRECT rect) const;
  CWnd* GetParent() const;
  CWnd* GetDlgItem(int id) const;
  void GetDlgItem(int id, HWND* out) const;
  int GetDlgCtrlID() const;
  int SetDlgCtrlID(int id);
  void SetDlgItemText(int id, LPCTSTR text);
  void SetDlgItemText(int id, const char* utf8) { SetDlgItemText(id, CString(utf8).GetString()); }
  int GetDlgItemText(int id, CString& text) const;
  // Checks `checked` and clears the other radio buttons first..last.
  void CheckRadioButton(int first, int last, int checked);
  int GetCheckedRadioButton(int first, int last);
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  CWnd* GetTopLevelParent() const;
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // The owning thread's id (0 before Create).
  DWORD GetOwnerThreadId() const { return m_ownerThread; }

  // The message procedure: message map, then the defaults below.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND: a menu or accelerator command (lParam 0) runs only when the
  // route shows it enabled; a control notification goes to OnCmdMsg as is.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual void PostNcDestroy();
  // Default message handlers.
  virtual int OnCreate(LPCREATESTRUCT cs);
  virtual void OnDestroy();
  virtual void OnClose();  // destroys the window
  virtual void OnSetFocus(CWnd* oldWnd);
  virtual void OnPaint();  // validates
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnHScroll(UINT sbCode, UINT pos, CScrollBar* scrollBar);
  virtual void OnTimer(UINT_PTR id);

  // ---- for the front ends (AfxFrame, AfxDialog, AfxGdi) ----
  // Makes the widget for the window on the GUI thread. The base makes a
  // top-level frame (no WS_CHILD) or a plain child that shows the window's
  // backing picture (Gui.h) and reports paint, size, focus and keys.
  virtual wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent);
  // The widget (GUI thread only); NULL before Create and after destruction.
  wxWindow* GetWidget() const { return m_widget; }
  // Whether the window has an invalid part waiting for WM_PAINT.
  BOOL IsInvalid() const { return m_invalid.load() ? TRUE : FALSE; }
  void Validate() { m_invalid.store(false); }

  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

 protected:
  // The default message handling of the base (Default() in MFC terms).
  LRESULT Default();

 private:
  friend struct qmafx_WindowAccess;
  wxWindow* m_widget = nullptr;
  DWORD m_ownerThread = 0;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  std::atomic<bool> m_invalid{false};
  MSG m_currentMsg{};  // the message WindowProc is handling (for Default)
  // False once the object is destroyed: a handler may delete its window
  // object (PostNcDestroy), and WindowProc must not touch it afterwards.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- user-interface threads ----
typedef UINT (*AFX_THREADPROC)(LPVOID);
CWinThread* AfxBeginThread(AFX_THREADPROC fn, LPVOID param, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security);
class CWinThread : public CCmdTarget {
  DECLARE_DYNCREATE(CWinThread)
 public:
  CWinThread();
  ~CWinThread() override;

  // Starts the thread (CREATE_SUSPENDED: not before ResumeThread). It runs
  // InitInstance; on TRUE, Run (the message loop) until WM_QUIT; then
  // ExitInstance, whose result is the exit code. With m_bAutoDelete the
  // object is deleted when the thread ends.
  BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  DWORD ResumeThread();
  BOOL SetThreadPriority(int priority);
  int GetThreadPriority();

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();
  // One message: get, pre-translate, dispatch. FALSE on WM_QUIT (which
  // the caller must post again when it runs a nested loop).
  virtual BOOL PumpMessage();
  // Main window, then the window of the message and its parents.
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL OnIdle(LONG count);
  virtual CWnd* GetMainWnd();

  CWnd* m_pMainWnd = nullptr;
  BOOL m_bAutoDelete = TRUE;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  operator HANDLE() const { return m_hThread; }

  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

 protected:
  MSG m_msgCur{};
  int m_exitCode = 0;

 private:
  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
  AFX_THREADPROC m_pfnThreadProc = nullptr;  // a worker thread's function
  LPVOID m_pThreadParams = nullptr;
  static DWORD ThreadMain(LPVOID self);
  void RunThread();
};

// Makes the thread object from its run-time class and starts it. With
// CREATE_SUSPENDED in flags it waits for ResumeThread.
CWinThread* AfxBeginThread(CRuntimeClass* threadClass, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
// A worker thread running fn(param); its exit code is fn's result.
inline CWinThread* AfxBeginThread(AFX_THREADPROC fn, LPVOID param) {
  return AfxBeginThread(fn, param, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
}
inline CWinThread* AfxBeginThread(AFX_THREADPROC fn, LPVOID param, int priority) {
  return AfxBeginThread(fn, param, priority, 0, 0, nullptr);
}
// The CWinThread of the calling thread (the application object on the
// program's main thread); NULL on other threads.
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
void AfxPostQuitMessage(int exitCode);

// ---- the application ----
class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;
  BOOL InitInstance() override;
  int ExitInstance() override;
  // Runs the message loop while the main thread has a main window; without
  // one it returns at once with the exit code of ExitInstance.
  int Run() override;

  CString m_pszAppName;
  HINSTANCE m_hInstance = nullptr;

  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;
};
CWinApp* AfxGetApp();
BOOL AfxEnableControlContainer();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// Message box with the program's owner window: the installed handler (the
// layer's own dialog or the test script) answers.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(const char* utf8, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);

namespace qmafx {

// The program's entry: starts the toolkit, installs the layer's message
// box and message poster, runs the application object's InitInstance, then Run (or
// ExitInstance when InitInstance fails), stops the toolkit; the exit code.
int AfxWinMain(int argc, char** argv);

// Installs the layer's real message box as the platform's message-box
// handler (qmwin::SetMessageBoxHandler). A message box asked for on a
// user-interface thread keeps that thread's messages flowing while open.
void InstallMessageBox();
// Installs the layer's PostMessage as the platform's window-message poster
// (qmwin::SetWindowMessagePoster), so that layers without windows of their
// own (the filter graph's notify window) reach the program's windows.
void InstallWindowMessagePoster();

// GBK (code page 936) bytes and wide text; invalid bytes become U+FFFD.
CString FromGbk(const std::string& gbk);
std::string ToGbk(const CString& text);
// UTF-8 text of a wide string (the toolkit's edge).
std::string ToUtf8(const CString& text);

// Registers the calling thread as a user-interface thread with a queue (the
// program's main thread and CWinThread threads do this themselves).
void EnsureMessageQueue();
// Messages waiting in the queue of a thread (for tests).
size_t QueuedMessageCount(DWORD threadId);
// Runs work on the GUI thread and waits (directly when already there);
// false when the toolkit does not run.
bool OnGui(const std::function<void()>& work);
// True on the toolkit's GUI thread.
bool IsGuiThread();
// Live windows of this layer (for tests: none may be left at close).
size_t LiveWindowCount();

// Makes the widget of a window class (the name given to CWnd::Create, e.g.
// L"BUTTON"; compared without case) on the GUI thread: the dialog and
// control front ends register theirs. wnd->m_hWnd is already set; the
// factory binds the widget's events, posting WM_COMMAND etc. to cs.hwndParent.
using WidgetFactory = std::function<wxWindow*(CWnd* wnd, const CREATESTRUCT& cs, wxWindow* parent)>;
void RegisterWidgetFactory(const std::wstring& className, WidgetFactory factory);
// The layer window of a widget (GUI thread only); NULL for another widget.
HWND HandleOfWidget(wxWindow* widget);

template <class T>
T* ScrollBarOf(LPARAM lParam) {
  return static_cast<T*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam)));
}

}  // namespace qmafx

// The test seam: a script answers message boxes and file dialogs instead of
// a person, and what was asked is recorded.
namespace qmgui::testing {

struct MessageBoxCall {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT type = 0;
  DWORD threadId = 0;   // the asking thread
};
struct FileDialogCall {
  bool open = true;
  std::string defaultName;  // UTF-8
  std::string filter;       // UTF-8, as the program gave it
  DWORD flags = 0;
};
struct FileDialogAnswer {
  int result = IDCANCEL;            // IDOK or IDCANCEL
  std::vector<std::string> paths;  // UTF-8 full paths
};

// While scripted, message boxes and file dialogs never appear: each takes
// the next answer queued (none queued: the default button / IDCANCEL).
void SetScripted(bool on);
bool Scripted();
void QueueMessageBoxAnswer(int button);
void QueueFileDialogAnswer(FileDialogAnswer answer);
std::vector<MessageBoxCall> MessageBoxCalls();
std::vector<FileDialogCall> FileDialogCalls();
// Forgets answers and calls.
void ResetScript();
// For the file dialog of the layer: records the call and gives the scripted
// answer; false when not scripted (the real dialog is shown).
bool TakeFileDialogAnswer(const FileDialogCall& call, FileDialogAnswer* answer);

}  // namespace qmgui::testing
