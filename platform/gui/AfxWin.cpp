// The window layer: run-time classes and command targets, text conversion,
// the toolkit side of windows and CWnd. Beside it: the message loop and the
// application (AfxMessageLoop.cpp), message boxes (AfxMessageBox.cpp),
// dialogs and controls (AfxDialog.cpp), frames (AfxFrame.cpp) and device
// contexts (AfxGdi.cpp, AfxGdiWindow.cpp).

#include "platform/gui/AfxWin.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/wx.h>
// The Windows-style headers define _T their own way; nothing here uses wx's.
#undef _T


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>

#include "platform/gui/AfxResources.h"
#include "platform/gui/AfxWinInternal.h"
#include "platform/gui/GuiToolkit.h"
#include "platform/win/Kernel.h"
#include "platform/win/Sinks.h"

using namespace qmafx::internal;

// ============================================================================
// Run-time classes and command targets
// ============================================================================
CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr,
                                       &CObject::_GetBaseClass};
CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

// Gives null, with a log line, for a class without a create function, so callers must check the
// result.
CObject* CRuntimeClass::CreateObject() const {
  if (!m_pfnCreateObject) {
    Log(std::string("CreateObject: class ") + (m_lpszClassName ? m_lpszClassName : "?") + " is not creatable");
    return nullptr;
  }
  return m_pfnCreateObject();
}

// Compares descriptor addresses on the way up the base classes, so a class must have a single
// descriptor. A class counts as derived from itself; a null base gives FALSE, because the loop
// ends before it would compare null.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
    if (c == base) return TRUE;
  return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
// Ends the chain of maps: FindMessageEntry stops when a base function returns null.
const AFX_MSGMAP* NoBaseMap() { return nullptr; }
}  // namespace

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&NoBaseMap, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Looks in the class's own map before those of its bases, so a derived handler hides a base
// handler for the same message. An entry with a null pfn ends a map. For WM_COMMAND the code must
// be equal and the id within nID to nLastID inclusive: a range of 100 to 110 takes 110 but not
// 111. For other messages code and id are ignored.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id) {
  for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
      if (e->nMessage != message) continue;
      if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID)) continue;
      return e;
    }
  }
  return nullptr;
}

// With pHandlerInfo this is a query: it names the target and the handler but does not run it.
// Without it the handler runs. TRUE means that an entry was found, not that the handler succeeded.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(nCode), nID);
  if (!e) return FALSE;
  if (pHandlerInfo) {
    pHandlerInfo->pTarget = this;
    pHandlerInfo->pfn = e->pfn;
    return TRUE;
  }
  // pExtra is how an update handler gets its CCmdUI: DoUpdate passes itself there.
  e->pfn(this, nID, 0, pExtra);
  return TRUE;
}

// The changed flag tells DoUpdate that a handler has decided about enabling, even if it set the
// value the item had already.
void CCmdUI::Enable(BOOL on) {
  m_bEnabled = on ? TRUE : FALSE;
  m_bEnableChanged = TRUE;
}
void CCmdUI::SetCheck(int check) {
  m_nCheck = check;
  m_bCheckChanged = TRUE;
}
void CCmdUI::SetText(LPCTSTR text) {
  m_strText = text ? text : L"";
  m_bTextChanged = TRUE;
}

// Runs the update handler first. If it did not call Enable and disableIfNoHandler is set, a
// second, query-only round looks for a command handler and enables the item just when there is
// one. An item with a command handler but no update handler thus ends up enabled, yet the result
// is FALSE, since it reports the update handler alone.
BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
  if (!target) return FALSE;
  // Cleared so that an Enable call from an earlier round does not count for this one.
  m_bEnableChanged = FALSE;
  const BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
  if (disableIfNoHandler && !m_bEnableChanged) {
    AFX_CMDHANDLERINFO info{nullptr, nullptr};
    Enable(target->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
  }
  return handled;
}

// ============================================================================
// Text conversion
// ============================================================================
namespace qmafx {

CString FromGbk(const std::string& gbk) { return CString(qmwin::FromGbk(gbk)); }

std::string ToGbk(const CString& text) { return qmwin::ToGbk(text.str()); }

std::string ToUtf8(const CString& text) { return text.ToUtf8(); }

}  // namespace qmafx

// ============================================================================
// The toolkit side of windows (GUI thread)
// ============================================================================
namespace {

wxString Wx(LPCTSTR text) { return text ? wxString(text) : wxString(); }
CString FromWx(const wxString& text) { return CString(text.ToStdWstring()); }

// There is no lock, so code on other threads must reach the map through qmafx::OnGui, as
// CWnd::SetFocus does.
struct GuiState {
  std::map<wxWindow*, HWND> handles;  // GUI thread only
};
GuiState& Gui() {
  static GuiState* state = new GuiState;
  return *state;
}

// Keys are lower-case, and both registering and lookup go through Lower, so "Button" and "BUTTON"
// name the same factory. The mutex is needed because CreateWidget reads the map on the GUI thread
// while another thread may register.
struct Factories {
  std::mutex lock;
  std::map<std::wstring, qmafx::WidgetFactory> byClass;
};
Factories& TheFactories() {
  static Factories* f = new Factories;
  return *f;
}
std::wstring Lower(const std::wstring& s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// Takes the modifier state from the event, so that it travels with the posted key message; by the
// time the window's thread handles that, the keys may be up again.
uint8_t KeysOf(const wxKeyboardState& e) {
  return static_cast<uint8_t>((e.ShiftDown() ? kShift : 0) | (e.ControlDown() ? kControl : 0) |
                              (e.AltDown() ? kAlt : 0));
}

// The virtual key of a toolkit key code; 0 for keys without one here.
UINT VirtualKey(int code) {
  // Virtual keys of letters are their upper-case ASCII codes: 'a' gives 97 - 97 + 65 = 65.
  if (code >= 'a' && code <= 'z') return static_cast<UINT>(code - 'a' + 'A');
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return static_cast<UINT>(code);
  // Function keys are consecutive in both sets, so the offset carries over: WXK_F1 + 4 becomes
  // VK_F1 + 4, which is F5.
  if (code >= WXK_F1 && code <= WXK_F12) return VK_F1 + static_cast<UINT>(code - WXK_F1);
  switch (code) {
    case WXK_BACK: return VK_BACK;
    case WXK_TAB: return VK_TAB;
    // The keypad's Enter, Insert and Delete share the virtual key of the main ones, so a handler
    // cannot tell them apart.
    case WXK_RETURN: case WXK_NUMPAD_ENTER: return VK_RETURN;
    case WXK_ESCAPE: return VK_ESCAPE;
    case WXK_SPACE: return VK_SPACE;
    case WXK_LEFT: return VK_LEFT;
    case WXK_UP: return VK_UP;
    case WXK_RIGHT: return VK_RIGHT;
    case WXK_DOWN: return VK_DOWN;
    case WXK_INSERT: case WXK_NUMPAD_INSERT: return VK_INSERT;
    case WXK_DELETE: case WXK_NUMPAD_DELETE: return VK_DELETE;
    default: return 0;
  }
}

// A child window that paints itself: shows the window's backing picture and
// reports exposes as WM_PAINT to the owning thread.
class LayerCanvas : public wxWindow {
 public:
  LayerCanvas(HWND hwnd, wxWindow* parent, const wxPoint& pos, const wxSize& size, long style)
      : wxWindow(parent, wxID_ANY, pos, size, style | wxFULL_REPAINT_ON_RESIZE), m_hwnd(hwnd) {
    // Leaves the background to OnPaint; otherwise the toolkit could erase it before the picture is
    // drawn, which shows as flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LayerCanvas::OnPaint, this);
  }
  // A new picture was released: show it without asking for another paint.
  void PictureChanged() {
    // Marks the coming paint event as our own. Without the flag OnPaint would post WM_PAINT for
    // it, the window would draw another picture, and the two would keep each other going without
    // end.
    m_selfRefresh = true;
    Refresh(false);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    // The toolkit requires a wxPaintDC in a paint handler even when nothing gets drawn.
    wxPaintDC dc(this);
    qmgui::Picture picture;
    const wxSize client = GetClientSize();
    if (qmgui::LatestPicture(m_hwnd, &picture) && picture.width > 0 && picture.height > 0) {
      qmgui::DrawPicture(dc, picture);
      qmgui::NotePictureShown(m_hwnd, picture.serial);
    } else if (client.x > 0 && client.y > 0) {
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
    }
    // A refresh from PictureChanged ends here. An expose goes on to ask the owning thread for a
    // fresh picture, while the latest one already covers the area.
    if (m_selfRefresh) {
      m_selfRefresh = false;
      return;
    }
    PostMessage(m_hwnd, WM_PAINT, 0, 0);
  }
  HWND m_hwnd;
  bool m_selfRefresh = false;
};

long FrameStyle(DWORD style) {
  long s = 0;
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so both must be present; a plain test
  // would give a caption to a window that asked just for a border.
  if ((style & WS_CAPTION) == WS_CAPTION) s |= wxCAPTION;
  if (style & WS_SYSMENU) s |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (style & WS_THICKFRAME) s |= wxRESIZE_BORDER;
  if (style & WS_MINIMIZEBOX) s |= wxMINIMIZE_BOX;
  if (style & WS_MAXIMIZEBOX) s |= wxMAXIMIZE_BOX;
  if (!(style & WS_CAPTION) && !(style & WS_THICKFRAME)) s |= wxBORDER_NONE;
  return s;
}

// The toolkit events every layer window reports to its thread.
void BindCore(wxWindow* widget, HWND hwnd, bool topLevel) {
  // The entry must go, through UnbindCore, before the widget is destroyed, or the map would keep a
  // dangling pointer as key.
  Gui().handles[widget] = hwnd;
  // The handlers capture the handle and post to it. They must not touch the CWnd, which belongs to
  // another thread and may be gone when the message is handled.
  widget->Bind(wxEVT_SIZE, [hwnd, widget](wxSizeEvent& e) {
    const wxSize c = widget->GetClientSize();
    // Noted before WM_SIZE is posted, so the recorded size is not behind the message. Width goes
    // in the low word and height in the high word: 640 by 480 is sent as 0x01E00280.
    qmgui::NoteClientSize(hwnd, c.x, c.y);
    PostMessage(hwnd, WM_SIZE, 0, MAKELONG(static_cast<unsigned>(c.x), static_cast<unsigned>(c.y)));
    e.Skip();
  });
  widget->Bind(wxEVT_SET_FOCUS, [hwnd](wxFocusEvent& e) {
    PostMessage(hwnd, WM_SETFOCUS, 0, 0);
    e.Skip();
  });
  // Children stop here. The key hook of the top-level window also sees the keys of the widgets
  // inside it, so binding it on children too could post one key twice.
  if (!topLevel) return;
  widget->Bind(wxEVT_CLOSE_WINDOW, [hwnd](wxCloseEvent& e) {
    if (e.CanVeto()) {
      e.Veto();  // the window's thread destroys it (WM_CLOSE)
      PostMessage(hwnd, WM_CLOSE, 0, 0);
    } else {
      e.Skip();
    }
  });
  widget->Bind(wxEVT_ACTIVATE, [hwnd](wxActivateEvent& e) {
    if (e.GetActive()) PostMessage(hwnd, WM_SETFOCUS, 0, 0);
    e.Skip();
  });
  // Keys of any window inside reach the thread as WM_KEYDOWN of the window
  // with the focus (accelerators are translated there); the widget still
  // gets the key.
  widget->Bind(wxEVT_CHAR_HOOK, [hwnd](wxKeyEvent& e) {
    const UINT vk = VirtualKey(e.GetKeyCode());
    if (vk) {
      HWND target = hwnd;
      // The focus may be on a widget without a handle of its own, such as an inner part of a
      // toolkit control; the key then goes to the top-level window.
      if (wxWindow* focus = wxWindow::FindFocus()) {
        auto it = Gui().handles.find(focus);
        if (it != Gui().handles.end()) target = it->second;
      }
      PostWithKeys(target, e.AltDown() ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1, KeysOf(e));
    }
    e.Skip();
  });
}

void UnbindCore(wxWindow* widget) { Gui().handles.erase(widget); }

// Destroys the widget of a window with the toolkit's widgets inside it
// (children made by the layer are gone already). GUI thread.
void DestroyWidgetTree(HWND hwnd, wxWindow* widget) {
  if (!widget) return;
  // The attached callback holds a bare pointer to the canvas, so it is removed before the widget
  // goes.
  qmgui::DetachPictureWidget(hwnd);
  // Matches are collected first and erased afterwards, because erasing inside the loop would
  // invalidate its iterator. The walk up starts at the entry itself, so the widget is in the list
  // along with those inside it.
  std::vector<wxWindow*> inner;
  for (auto& entry : Gui().handles) {
    for (wxWindow* w = entry.first; w; w = w->GetParent())
      if (w == widget) {
        inner.push_back(entry.first);
        break;
      }
  }
  for (wxWindow* w : inner) UnbindCore(w);
  // The toolkit may put off the deletion of a top-level window until pending events are handled;
  // with the map entries already gone, no lookup finds it meanwhile.
  widget->Destroy();
}

}  // namespace

namespace qmafx {

void RegisterWidgetFactory(const std::wstring& className, WidgetFactory factory) {
  Factories& f = TheFactories();
  std::lock_guard<std::mutex> guard(f.lock);
  f.byClass[Lower(className)] = std::move(factory);
}

// Call on the GUI thread, as the map has no lock. A null widget, for instance when nothing has the
// focus, gives a null handle.
HWND HandleOfWidget(wxWindow* widget) {
  auto it = Gui().handles.find(widget);
  return it == Gui().handles.end() ? nullptr : it->second;
}

bool IsGuiThread() { return qmgui::OnGuiThread(); }

// Callers pass lambdas that capture locals by reference and read the results right after, so the
// work must not run after this has returned.
bool OnGui(const std::function<void()>& work) { return qmgui::RunOnGuiThread(work); }

size_t LiveWindowCount() {
  size_t n = 0;
  for (HWND h : qmgui::Windows())
    if (qmgui::FindLayerWindow(h, nullptr)) ++n;
  return n;
}

}  // namespace qmafx

// ============================================================================
// CWnd
// ============================================================================
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  // The map is empty, so handlers such as OnPaint and OnSize are reached through the map entries
  // of a derived class; without them a message goes on to DefWindowProc.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::CWnd() = default;

// Clears the shared flag first, so a WindowProc of this object still on the stack knows that it
// must not touch members any more. A window should be closed before its object goes; the rest is
// the fallback for one that is not.
CWnd::~CWnd() {
  *m_alive = false;
  if (!m_hWnd) return;
  Log("CWnd: a window still open is destroyed with its object");
  if (m_ownerThread == GetCurrentThreadId()) {
    // The derived part is already destroyed, so the handlers that run now are CWnd's own.
    // PostNcDestroy is the empty one here and cannot delete the object a second time.
    CWnd::DestroyWindow();
    return;
  }
  // Deleted on another thread: the handle and the widget must not outlive
  // the object, whatever its thread does next.
  const HWND hwnd = m_hWnd;
  wxWindow* widget = m_widget;
  // This path sends neither WM_DESTROY nor WM_NCDESTROY, whose handlers belong on the owning
  // thread. The widget goes before the handle that its events are posted to.
  qmafx::OnGui([&] { DestroyWidgetTree(hwnd, widget); });
  m_widget = nullptr;
  qmgui::DestroyWindowHandle(hwnd);
  m_hWnd = nullptr;
}

// Gives the object recorded for the handle and makes no temporary wrapper for an unknown one, so
// the result can be null. The caller does not own it.
CWnd* CWnd::FromHandle(HWND hwnd) {
  qmgui::LayerWindow info;
  if (!hwnd || !qmgui::FindLayerWindow(hwnd, &info)) return nullptr;
  return static_cast<CWnd*>(info.object);
}

namespace {
std::mutex g_classLock;
std::set<std::wstring>* g_classNames = new std::set<std::wstring>;
}  // namespace

// The name is built from the arguments, so equal arguments give the same name and the set holds it
// once. The pointer stays valid until the process ends, since nothing is removed from the set.
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  wchar_t name[96];
  std::swprintf(name, 96, L"Afx:%x:%p:%p:%p", classStyle, static_cast<void*>(cursor), static_cast<void*>(background),
                static_cast<void*>(icon));
  std::lock_guard<std::mutex> guard(g_classLock);
  return g_classNames->insert(name).first->c_str();  // set nodes stay put
}

// The name pointer itself serves as the handle: nothing is loaded, and nothing needs releasing.
HCURSOR LoadCursor(HINSTANCE, LPCTSTR name) {
  return reinterpret_cast<HCURSOR>(const_cast<wchar_t*>(name));
}

wxWindow* CWnd::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  // As in Windows, a value up to 0xFFFF is a class atom and not a pointer, so it must not be read
  // as text.
  if (cs.lpszClass && reinterpret_cast<uintptr_t>(cs.lpszClass) > 0xFFFF) {
    // The factory is copied out and called after the lock is released, so it may itself register
    // factories or make widgets without a deadlock.
    qmafx::WidgetFactory factory;
    {
      Factories& f = TheFactories();
      std::lock_guard<std::mutex> guard(f.lock);
      auto it = f.byClass.find(Lower(cs.lpszClass));
      if (it != f.byClass.end()) factory = it->second;
    }
    if (factory) return factory(this, cs, parent);
  }
  const wxString title = Wx(cs.lpszName);
  // As in Windows, CW_USEDEFAULT in x or cx decides for y or cy as well. A default size becomes
  // 640 by 480, and a negative extent becomes 0.
  const bool defaultPos = cs.x == CW_USEDEFAULT;
  const bool defaultSize = cs.cx == CW_USEDEFAULT;
  const wxPoint pos = defaultPos ? wxDefaultPosition : wxPoint(cs.x, cs.y);
  const wxSize size = defaultSize ? wxSize(640, 480) : wxSize(std::max(cs.cx, 0), std::max(cs.cy, 0));
  if (!(cs.style & WS_CHILD)) {
    auto* frame = new wxFrame(parent ? wxGetTopLevelParent(parent) : nullptr, wxID_ANY, title, pos, size,
                              FrameStyle(static_cast<DWORD>(cs.style)));
    return frame;
  }
  // A child cannot exist without a parent widget; the null makes CreateEx undo the registration
  // and fail.
  if (!parent) return nullptr;
  long style = 0;
  if (cs.style & WS_BORDER) style |= wxBORDER_SIMPLE;
  else if (cs.dwExStyle & WS_EX_CLIENTEDGE) style |= wxBORDER_SUNKEN;
  else style |= wxBORDER_NONE;
  return new LayerCanvas(m_hWnd, parent, pos, size, style);
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  CCreateContext* context) {
  // WS_CHILD is added here, so CreateEx will insist on a live parent. The rectangle's corners
  // become extents: {10, 20, 110, 50} is 100 wide and 30 high. The id travels in the menu
  // argument.
  return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->GetSafeHwnd() : nullptr,
                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), context);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param) {
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->GetSafeHwnd() : nullptr,
                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), param);
}

// Works in a fixed order: register the handle, make the widget on the GUI thread, run WM_CREATE on
// the calling thread, then show the window. The calling thread becomes the owner, the one that may
// destroy the window. A step that fails after registration takes the handle back, so a later call
// on the same object can try again, unless PostNcDestroy has deleted it.
BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  if (m_hWnd) {
    Log("CWnd::CreateEx: the object has a window already");
    return FALSE;
  }
  if (qmafx::IsGuiThread()) {
    Log("CWnd::CreateEx: windows are made on user-interface threads, not on the GUI thread");
    return FALSE;
  }
  if ((style & WS_CHILD) && !FromHandle(parent)) {
    Log("CWnd::CreateEx: a child window needs a live parent");
    return FALSE;
  }
  // Toolkit events are posted to this thread as soon as the widget is bound, so its queue must
  // exist before that.
  qmafx::EnsureMessageQueue();
  CREATESTRUCT cs{};
  cs.lpCreateParams = param;
  cs.hMenu = idOrMenu;
  cs.hwndParent = parent;
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // An override may change the fields, so the code below reads cs and no longer the parameters.
  if (!PreCreateWindow(cs)) {
    Log("CWnd::CreateEx: PreCreateWindow refused the window");
    return FALSE;
  }
  // The copy lives until CreateEx returns, so handlers that get cs must not keep the title pointer
  // beyond that.
  std::wstring name = cs.lpszName ? cs.lpszName : L"";
  cs.lpszName = name.c_str();

  qmgui::LayerWindow info;
  info.ownerThread = GetCurrentThreadId();
  info.object = this;
  info.parent = cs.hwndParent;
  // For a child hMenu holds the control id; a top-level window gets 0.
  info.controlId = (cs.style & WS_CHILD) ? static_cast<int>(reinterpret_cast<uintptr_t>(cs.hMenu)) : 0;
  info.background = 0x00FFFFFFu;  // the window colour erases a new or grown client area
  const int w0 = cs.cx == CW_USEDEFAULT ? 0 : std::max(cs.cx, 0);
  const int h0 = cs.cy == CW_USEDEFAULT ? 0 : std::max(cs.cy, 0);
  // The handle must be set before the widget is made, because CreateWidget hands it to the canvas,
  // which posts its paints there.
  m_hWnd = qmgui::RegisterLayerWindow(info, w0, h0);
  if (!m_hWnd) return FALSE;
  m_ownerThread = info.ownerThread;
  m_style = static_cast<DWORD>(cs.style);
  m_exStyle = cs.dwExStyle;

  CWnd* parentWnd = FromHandle(cs.hwndParent);
  const HWND hwnd = m_hWnd;
  bool made = true;
  qmafx::OnGui([&] {
    wxWindow* parentWidget = parentWnd ? parentWnd->m_widget : nullptr;
    wxWindow* widget = CreateWidget(cs, parentWidget);
    if (!widget) {
      made = false;
      return;
    }
    m_widget = widget;
    BindCore(widget, hwnd, widget->IsTopLevel());
    if (auto* canvas = dynamic_cast<LayerCanvas*>(widget))
      qmgui::AttachPictureWidget(hwnd, [canvas] { canvas->PictureChanged(); });
    // Replaces the requested size from the registration with the real client area, which borders
    // and a caption can make smaller.
    const wxSize c = widget->GetClientSize();
    qmgui::NoteClientSize(hwnd, c.x, c.y);
  });
  // WM_CREATE has not run yet, so the handle is dropped without a WM_DESTROY.
  if (!made) {
    Log("CWnd::CreateEx: the toolkit could not make the window");
    qmgui::DestroyWindowHandle(m_hWnd);
    m_hWnd = nullptr;
    return FALSE;
  }
  // Called directly and not posted, so a derived OnCreate has finished, with the child windows it
  // makes, before the window is shown.
  if (WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    Log("CWnd::CreateEx: the window refused its creation");
    // This can delete the object through PostNcDestroy, so no member may be used after it.
    DestroyWindow();
    return FALSE;
  }
  // Tested again, because a WM_CREATE handler may have destroyed the window.
  if (m_hWnd && (m_style & WS_VISIBLE)) ShowWindow(SW_SHOW);
  return m_hWnd ? TRUE : FALSE;
}

// The order matters: WM_DESTROY runs while handle, widget and children still exist, then the
// children go, then the widget, then the handle. WM_NCDESTROY follows with m_hWnd already null,
// and PostNcDestroy comes last.
BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  if (m_ownerThread != GetCurrentThreadId()) {
    Log("CWnd::DestroyWindow: only the window's own thread destroys it");
    return FALSE;
  }
  const HWND hwnd = m_hWnd;
  WindowProc(WM_DESTROY, 0, 0);
  for (HWND child : qmgui::LayerChildren(hwnd)) {
    CWnd* c = FromHandle(child);
    if (!c) continue;
    // A child owned by another thread cannot be destroyed from here, so it is asked to close
    // itself.
    if (c->m_ownerThread == GetCurrentThreadId()) c->DestroyWindow();
    else ::PostMessage(child, WM_CLOSE, 0, 0);
  }
  wxWindow* widget = m_widget;
  qmafx::OnGui([&] { DestroyWidgetTree(hwnd, widget); });
  m_widget = nullptr;
  qmgui::DestroyWindowHandle(hwnd);
  m_hWnd = nullptr;
  WindowProc(WM_NCDESTROY, 0, 0);
  // The main window of a thread ends the thread's loop.
  if (CWinThread* thread = AfxGetThread()) {
    if (thread->m_pMainWnd == this) {
      // Cleared first, so the thread does not keep a pointer to an object that PostNcDestroy may
      // delete.
      thread->m_pMainWnd = nullptr;
      PostQuitMessage(0);
    }
  }
  PostNcDestroy();  // may delete this
  return TRUE;
}

// Returns whether the window was shown before, not whether the call worked. Without a widget that
// is FALSE, and just the style bit changes.
BOOL CWnd::ShowWindow(int command) {
  bool was = false;
  wxWindow* widget = m_widget;
  qmafx::OnGui([&] {
    if (!widget) return;
    was = widget->IsShown();
    if (command == SW_HIDE) {
      widget->Hide();
      return;
    }
    widget->Show();
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(widget)) {
      if (command == SW_SHOWMAXIMIZED) top->Maximize();
      else if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE) top->Iconize();
      else if (command == SW_RESTORE) top->Restore();
    }
  });
  // The style bit follows the state so that IsWindowVisible has an answer when the GUI thread
  // cannot be asked.
  if (command == SW_HIDE) m_style &= ~WS_VISIBLE;
  else m_style |= WS_VISIBLE;
  return was ? TRUE : FALSE;
}

void CWnd::UpdateWindow() {
  if (!m_hWnd) return;
  // Take a waiting paint out of the queue and run it now: one Invalidate
  // asked for, or one the toolkit posted for an expose (which does not mark
  // the window invalid). A child's paint found on the way runs too.
  MSG msg;
  bool waiting = false;
  while (::PeekMessage(&msg, m_hWnd, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    if (msg.hwnd == m_hWnd) {
      waiting = true;
      break;
    }
    ::DispatchMessage(&msg);
  }
  if (!waiting && !m_invalid.load()) return;
  const HWND hwnd = m_hWnd;
  WindowProc(WM_PAINT, 0, 0);
  // The paint handler may have destroyed the window or deleted this object, so the saved handle is
  // looked up before a member is touched.
  if (FromHandle(hwnd) == this) Validate();
}

void CWnd::Invalidate(BOOL) {
  if (!m_hWnd) return;
  // Set before the message is posted, so UpdateWindow finds the request even if the message is no
  // longer in the queue.
  m_invalid.store(true);
  ::PostMessage(m_hWnd, WM_PAINT, 0, 0);
}

BOOL CWnd::IsWindowVisible() const {
  bool shown = false;
  wxWindow* widget = m_widget;
  // IsShownOnScreen also looks at the parents, so a shown child in a hidden frame counts as not
  // visible. The style bit, used when the GUI work cannot run, knows about this window alone.
  if (!qmafx::OnGui([&] { shown = widget && widget->IsShownOnScreen(); }))
    return (m_style & WS_VISIBLE) ? TRUE : FALSE;
  return shown ? TRUE : FALSE;
}

BOOL CWnd::EnableWindow(BOOL enable) {
  bool was = true;
  wxWindow* widget = m_widget;
  qmafx::OnGui([&] {
    if (!widget) return;
    was = widget->IsEnabled();
    widget->Enable(enable != FALSE);
  });
  if (enable) m_style &= ~WS_DISABLED;
  else m_style |= WS_DISABLED;
  return was ? FALSE : TRUE;  // nonzero: it was disabled
}

// Reads the window's own bit, which EnableWindow keeps; a disabled parent does not show here.
BOOL CWnd::IsWindowEnabled() const { return (m_style & WS_DISABLED) ? FALSE : TRUE; }

namespace {
void SetWidgetText(wxWindow* widget, const wxString& text) {
  // ChangeValue, unlike SetValue, sends no text event, so a text set by the program is not
  // reported as typing.
  if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) edit->ChangeValue(text);
  else if (auto* combo = dynamic_cast<wxComboBox*>(widget)) combo->SetValue(text);
  else if (auto* top = dynamic_cast<wxTopLevelWindow*>(widget)) top->SetTitle(text);
  else widget->SetLabel(text);
}
wxString WidgetText(wxWindow* widget) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) return edit->GetValue();
  if (auto* combo = dynamic_cast<wxComboBox*>(widget)) return combo->GetValue();
  if (auto* choice = dynamic_cast<wxChoice*>(widget)) return choice->GetStringSelection();
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(widget)) return top->GetTitle();
  return widget->GetLabel();
}
}  // namespace

void CWnd::SetWindowText(LPCTSTR text) {
  const wxString value = Wx(text);
  wxWindow* widget = m_widget;
  qmafx::OnGui([&] {
    if (widget) SetWidgetText(widget, value);
  });
}

void CWnd::GetWindowText(CString& text) const {
  wxString value;
  wxWindow* widget = m_widget;
  qmafx::OnGui([&] {
    if (widget) value = WidgetText(widget);
  });
  text = FromWx(value);
}

int CWnd::GetWindowText(LPTSTR buffer, int maxCount) const {
  if (!buffer || maxCount <= 0) return 0;
  CString text;
  GetWindowText(text);
  // One place is kept for the terminator: "Notepad" with maxCount 5 gives "Note" and returns 4.
  const int n = std::min(text.GetLength(), maxCount - 1);
  std::wmemcpy(buffer, text.GetString(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

int CWnd::GetWindowTextLength() const {
  CString text;
  GetWindowText(text);
  return text.GetLength();
}

CWnd* CWnd::SetFocus() {
  HWND before = nullptr;
  wxWindow* widget = m_widget;
  qmafx::OnGui([&] {
    // Read in the same GUI task that moves the focus, so nothing can change it in between.
    before = qmafx::HandleOfWidget(wxWindow::FindFocus());
    if (widget) widget->SetFocus();
  });
  return FromHandle(before);
}

CWnd* CWnd::GetFocus() {
  HWND focus = nullptr;
  qmafx::OnGui([&] { focus = qmafx::HandleOfWidget(wxWindow::FindFocus()); });
  return FromHandle(focus);
}

HWND GetFocus() {
  CWnd* w = CWnd::GetFocus();
  return w ? w->m_hWnd : nullptr;
}

void CWnd::GetClientRect(LPRECT rect) const {
  if (!rect) return;
  wxWindow* widget = m_widget;
  const HWND hwnd = m_hWnd;
  wxSize size(-1, -1);
  qmafx::OnGui([&] {
    if (!widget) return;
    size = widget->GetClientSize();
    qmgui::NoteClientSize(hwnd, size.x, size.y);
  });
  // A width of -1 means that no size was read, because there is no widget or the GUI work did not
  // run; the global function then answers.
  if (size.x < 0) {
    *rect = RECT{0, 0, 0, 0};
    ::GetClientRect(hwnd, rect);
    return;
  }
  *rect = RECT{0, 0, size.x, size.y};
}

// Right and bottom lie just outside the window: x 10 and width 100 give right 110. Without a
// widget the rectangle is empty.
void CWnd::GetWindowRect(LPRECT rect) const {
  if (!rect) return;
  wxWindow* widget = m_widget;
  wxRect r;
  qmafx::OnGui([&] {
    if (widget) r = widget->GetScreenRect();
  });
  *rect = RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  wxWindow* widget = m_widget;
  const HWND hwnd = m_hWnd;
  qmafx::OnGui([&] {
    if (!widget) return;
    widget->SetSize(x, y, width, height);
    const wxSize c = widget->GetClientSize();
    // Noted at once, so that the caller sees the new size without waiting for the toolkit's size
    // event.
    qmgui::NoteClientSize(hwnd, c.x, c.y);
    if (repaint) widget->Refresh();
  });
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

namespace {
// A point between the widget's client and screen coordinates, on the GUI thread.
void MapPoint(wxWindow* widget, LPPOINT point, bool toScreen) {
  if (!point) return;
  // Without a widget the point keeps its old values.
  qmafx::OnGui([&] {
    if (!widget) return;
    const wxPoint p = toScreen ? widget->ClientToScreen(wxPoint(point->x, point->y))
                               : widget->ScreenToClient(wxPoint(point->x, point->y));
    point->x = p.x;
    point->y = p.y;
  });
}
void MapRect(wxWindow* widget, LPRECT rect, bool toScreen) {
  if (!rect) return;
  // The corners are mapped one by one: with the client origin at screen (100, 50), {0, 0, 20, 10}
  // becomes {100, 50, 120, 60}.
  POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  MapPoint(widget, &a, toScreen);
  MapPoint(widget, &b, toScreen);
  *rect = RECT{a.x, a.y, b.x, b.y};
}
}  // namespace

void CWnd::ClientToScreen(LPPOINT point) const { MapPoint(m_widget, point, true); }
void CWnd::ClientToScreen(LPRECT rect) const { MapRect(m_widget, rect, true); }
void CWnd::ScreenToClient(LPPOINT point) const { MapPoint(m_widget, point, false); }
void CWnd::ScreenToClient(LPRECT rect) const { MapRect(m_widget, rect, false); }

// Taken from the layer record and not from the widget tree, so a top-level window made with a
// parent handle gives that window.
CWnd* CWnd::GetParent() const {
  qmgui::LayerWindow info;
  if (!m_hWnd || !qmgui::FindLayerWindow(m_hWnd, &info)) return nullptr;
  return FromHandle(info.parent);
}

CWnd* CWnd::GetTopLevelParent() const {
  const CWnd* w = this;
  // Stops at the first window without WS_CHILD. The limit of 64 ends the walk should the parent
  // links ever form a ring.
  for (int depth = 0; w && (w->m_style & WS_CHILD) && depth < 64; ++depth) w = w->GetParent();
  return const_cast<CWnd*>(w);
}

CWnd* CWnd::GetDlgItem(int id) const {
  if (!m_hWnd) return nullptr;
  // When several children share an id, the first one listed wins.
  for (HWND child : qmgui::LayerChildren(m_hWnd)) {
    qmgui::LayerWindow info;
    if (qmgui::FindLayerWindow(child, &info) && info.controlId == id) return static_cast<CWnd*>(info.object);
  }
  return nullptr;
}

void CWnd::GetDlgItem(int id, HWND* out) const {
  if (!out) return;
  CWnd* w = GetDlgItem(id);
  *out = w ? w->m_hWnd : nullptr;
}

int CWnd::GetDlgCtrlID() const {
  qmgui::LayerWindow info;
  return m_hWnd && qmgui::FindLayerWindow(m_hWnd, &info) ? info.controlId : 0;
}

int CWnd::SetDlgCtrlID(int id) {
  const int old = GetDlgCtrlID();
  qmgui::SetLayerControlId(m_hWnd, id);
  return old;
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) {
  if (CWnd* w = GetDlgItem(id)) w->SetWindowText(text);
  else Log("SetDlgItemText: no control " + std::to_string(id));
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  // Emptied first, so a missing control gives length 0 and no old text.
  text.Empty();
  if (CWnd* w = GetDlgItem(id)) w->GetWindowText(text);
  else Log("GetDlgItemText: no control " + std::to_string(id));
  return text.GetLength();
}

namespace {
// Check state of a button widget: -1 for a widget that is not a check or radio button.
int ButtonCheck(wxWindow* widget) {
  if (auto* radio = dynamic_cast<wxRadioButton*>(widget)) return radio->GetValue() ? 1 : 0;
  if (auto* box = dynamic_cast<wxCheckBox*>(widget)) return box->GetValue() ? 1 : 0;
  return -1;
}
void SetButtonCheck(wxWindow* widget, bool on) {
  if (auto* radio = dynamic_cast<wxRadioButton*>(widget)) radio->SetValue(on);
  else if (auto* box = dynamic_cast<wxCheckBox*>(widget)) box->SetValue(on);
}
}  // namespace

// Looks the controls up first, then changes them in one trip to the GUI thread. The chosen button
// is set last, so clearing the others cannot undo it. If checked is outside first to last, there
// is just the clearing pass.
void CWnd::CheckRadioButton(int first, int last, int checked) {
  std::vector<std::pair<int, wxWindow*>> buttons;
  for (int id = first; id <= last; ++id)
    if (CWnd* w = GetDlgItem(id)) buttons.emplace_back(id, w->m_widget);
  qmafx::OnGui([&] {
    for (auto& b : buttons)
      if (b.second && b.first != checked) SetButtonCheck(b.second, false);
    for (auto& b : buttons)
      if (b.second && b.first == checked) SetButtonCheck(b.second, true);
  });
}

int CWnd::GetCheckedRadioButton(int first, int last) {
  std::vector<std::pair<int, wxWindow*>> buttons;
  for (int id = first; id <= last; ++id)
    if (CWnd* w = GetDlgItem(id)) buttons.emplace_back(id, w->m_widget);
  int found = 0;
  qmafx::OnGui([&] {
    // The lowest id that is checked wins. Other kinds of control give -1 and are passed over; 0
    // means none was found.
    for (auto& b : buttons)
      if (b.second && ButtonCheck(b.second) == 1) {
        found = b.first;
        return;
      }
  });
  return found;
}

void CWnd::CheckDlgButton(int id, UINT check) {
  CWnd* w = GetDlgItem(id);
  if (!w) return;
  wxWindow* widget = w->m_widget;
  qmafx::OnGui([&] {
    // A nonzero value counts as checked, so the third state, 2, is shown as a plain check.
    if (widget) SetButtonCheck(widget, check != 0);
  });
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  CWnd* w = GetDlgItem(id);
  if (!w) return 0;
  wxWindow* widget = w->m_widget;
  int state = 0;
  qmafx::OnGui([&] { state = widget ? ButtonCheck(widget) : 0; });
  // Turns the -1 of a control that is no check or radio button into 0.
  return state == 1 ? 1 : 0;
}

DWORD CWnd::GetStyle() const { return m_style; }
DWORD CWnd::GetExStyle() const { return m_exStyle; }
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  // Changes the stored bits and leaves the widget alone. Add is applied last, so a bit in both
  // masks ends up set: style 5, remove 1, add 3 gives 7.
  m_style = (m_style & ~remove) | add;
  return TRUE;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  m_exStyle = (m_exStyle & ~remove) | add;
  return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}

// Tries the handlers first and the default after them. The current message is saved and put back,
// because handlers cause nested calls: after a nested WM_DESTROY, an outer WM_CLOSE handler must
// still find its own message in Default.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG saved = m_currentMsg;
  // This copy keeps the flag alive even if a handler deletes the object. The flag is then false,
  // and no member is touched on the way out.
  const std::shared_ptr<bool> alive = m_alive;
  m_currentMsg = MakeMsg(m_hWnd, message, wParam, lParam);
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result) && *alive) result = DefWindowProc(message, wParam, lParam);
  if (*alive) m_currentMsg = saved;
  return result;
}

// WM_COMMAND goes through OnCommand, which matches id and code; other messages are matched by
// number alone. A command that nobody took returns FALSE and falls through to DefWindowProc, whose
// result is 0, while a handled one gives 1.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT r = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    r = 1;
  } else {
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), message, 0, 0);
    if (!e) return FALSE;
    r = e->pfn(this, wParam, lParam, nullptr);
  }
  if (result) *result = r;
  return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE:
      // Closing means destroying unless a derived class handles WM_CLOSE itself and leaves this
      // out.
      DestroyWindow();
      return 0;
    case WM_PAINT:
      Validate();
      return 0;
    default:
      return 0;
  }
}

LRESULT CWnd::Default() {
  // Uses the message as it arrived, so a handler cannot pass changed arguments to the default. It
  // makes sense only while a handler runs.
  const MSG m = m_currentMsg;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word is the id and the high word the notification code: 0x00010064 means code 1 from
  // id 100. A nonzero lParam marks a control's notification.
  const UINT id = LOWORD(wParam);
  int code = HIWORD(wParam);
  if (lParam == 0) {
    // A menu item or an accelerator: not run when the route shows it disabled.
    CCmdUI state;
    state.m_nID = id;
    state.DoUpdate(this, TRUE);
    // DoUpdate was told to disable commands without a handler, so those stop here too.
    if (!state.m_bEnabled) return FALSE;
    // The high word of a menu or accelerator message is no notification code, so it is replaced by
    // the code that command entries are matched with.
    code = CN_COMMAND;
  }
  return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }
// Runs last in DestroyWindow, which makes an override the place where a window object on the heap
// can delete itself.
void CWnd::PostNcDestroy() {}
// Default gives 0 here, so creation goes on; an override refuses the window by returning -1.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { DestroyWindow(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnPaint() { Validate(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }

