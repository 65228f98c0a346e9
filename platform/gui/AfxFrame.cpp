/*
 * Builds frame windows with a menu, a toolbar and a status bar on top of a toolkit frame widget.
 * LoadFrame creates the frame, whose CreateWidget makes the widget and collects the menu's command
 * ids; the bars come afterwards, since they draw through the widget the frame owns. Clicks come
 * back as posted WM_COMMAND messages and run along OnCmdMsg. On idle, OnIdleUpdateCmdUI asks for
 * the state of the menu and toolbar commands and passes on only what differs from m_shown.
 * OnDestroy drops the widget, after which methods that need it do nothing or return a failure
 * value.
 */
#include "platform/gui/AfxFrame.h"

#include <set>
#include <string>

#include "platform/gui/AfxResources.h"
#include "platform/gui/FrameWidget.h"
#include "platform/gui/GuiToolkit.h"

namespace {

void Log(const char* text) {
  OutputDebugString(text);
  // OutputDebugString adds no line end of its own, so callers here pass their text without one.
  OutputDebugString("\n");
}

std::string Utf8OfGbk(const std::string& gbk) { return qmafx::ToUtf8(qmafx::FromGbk(gbk)); }

// The style bits of a control bar that are no window style.
constexpr DWORD kBarStyleBits = 0x0040FFFF;

// Copies the menu tree by recursion and gathers the ids of its leaf items in one flat list, depth
// first. A menu File {New, separator, Exit}, Help {About} gives the ids New, Exit, About; popups
// and separators add none, because the idle update has no command to ask about for them.
void ConvertMenu(const std::vector<qmres::MenuItem>& from, std::vector<qmgui::FrameMenuItem>* to,
                 std::vector<UINT>* ids) {
  for (const qmres::MenuItem& item : from) {
    qmgui::FrameMenuItem made;
    if (item.IsSeparator()) {
      made.separator = true;
    } else if (item.IsPopup()) {
      made.popup = true;
      made.text = Utf8OfGbk(item.text);
      ConvertMenu(item.items, &made.items, ids);
    } else {
      made.text = Utf8OfGbk(item.text);
      made.id = item.id;
      ids->push_back(item.id);
    }
    to->push_back(std::move(made));
  }
}

}  // namespace

// ============================================================================
// CControlBar
// ============================================================================
IMPLEMENT_DYNAMIC(CControlBar, CWnd)

BOOL CControlBar::IsVisible() const {
  // The shown state is kept by the frame's widget alone, so there is no second copy that
  // ShowControlBar would have to keep in step.
  if (!m_pDockSite || !m_pDockSite->Widget() || !m_hWnd) return FALSE;
  qmgui::FrameWidget* frame = m_pDockSite->Widget();
  return (IsToolBar() ? frame->ToolBarShown() : frame->StatusBarShown()) ? TRUE : FALSE;
}

BOOL CControlBar::CreateBar(CWnd* parent, DWORD style, UINT id) {
  auto* frame = dynamic_cast<CFrameWnd*>(parent);
  if (!frame || !frame->Widget()) {
    Log("control bar: the parent is no frame window");
    return FALSE;
  }
  // CreateWidget of both bars finds the frame through m_pDockSite, so it must be set before
  // CWnd::CreateEx.
  m_pDockSite = frame;
  // One style word carries two sets of bits. The default of CToolBar::Create, 0x50002800, splits
  // into the bar style 0x2800 (CBRS_TOP) and the window style 0x50000000 (WS_CHILD and
  // WS_VISIBLE). Unsplit, CBRS_GRIPPER would be read as WS_DLGFRAME, which has the same value.
  m_dwStyle = style & kBarStyleBits;
  return CWnd::CreateEx(0, nullptr, L"", (style & ~kBarStyleBits) | WS_CHILD, 0, 0, 0, 0, parent->GetSafeHwnd(),
                        reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)));
}

// ============================================================================
// CToolBar
// ============================================================================
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)

BOOL CToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, RECT, UINT id) {
  // The toolkit's toolbar is always flat and docked at the top.
  return CreateBar(parent, style, id);
}

wxWindow* CToolBar::CreateWidget(const CREATESTRUCT&, wxWindow*) {
  qmgui::FrameWidget* frame = m_pDockSite ? m_pDockSite->Widget() : nullptr;
  if (!frame) return nullptr;
  // An empty toolbar is set first so that there is a native window to return. LoadToolBar later
  // replaces both the buttons and this button size.
  frame->SetToolBar({}, 18, 18);
  return static_cast<wxWindow*>(frame->NativeToolBar());
}

// Both checks come before any change, so a failed call leaves the earlier buttons and ids as they
// were.
BOOL CToolBar::LoadToolBar(UINT resourceId) {
  std::shared_ptr<const qmres::ToolBar> table = qmres::FindToolBar(resourceId);
  if (!table) {
    Log("CToolBar::LoadToolBar: no toolbar resource of that id");
    return FALSE;
  }
  if (!m_hWnd || !m_pDockSite || !m_pDockSite->Widget()) {
    Log("CToolBar::LoadToolBar: the toolbar has no window");
    return FALSE;
  }
  std::vector<qmgui::FrameTool> tools;
  for (UINT id : table->ids) {
    qmgui::FrameTool tool;
    tool.id = id;
    if (id != ID_SEPARATOR) {
      CString prompt, tip;
      // A command string "Open a file\nOpen" yields the prompt "Open a file" and the tip "Open".
      // Each reaches the button only if the bar was created with the matching CBRS_ bit.
      qmres::SplitPrompt(qmres::LoadText(id), &prompt, &tip);
      if (m_dwStyle & CBRS_TOOLTIPS) tool.tip = qmafx::ToUtf8(tip);
      if (m_dwStyle & CBRS_FLYBY) tool.prompt = qmafx::ToUtf8(prompt);
    }
    tools.push_back(std::move(tool));
  }
  // Separators stay in the list, so an index for GetItemID counts them too.
  m_ids = table->ids;
  m_pDockSite->Widget()->SetToolBar(tools, table->buttonWidth, table->buttonHeight);
  // The new buttons show their commands' states from the next idle pass on.
  for (UINT id : m_ids) m_pDockSite->m_shown.erase(id);
  m_pDockSite->RecalcLayout();
  return TRUE;
}

UINT CToolBar::GetItemID(int index) const {
  // An index out of range gives the same value as a real separator; callers that must tell them
  // apart compare with GetCount first.
  return index >= 0 && index < GetCount() ? m_ids[static_cast<size_t>(index)] : ID_SEPARATOR;
}

// ============================================================================
// CStatusBar
// ============================================================================
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) { return CreateBar(parent, style, id); }

wxWindow* CStatusBar::CreateWidget(const CREATESTRUCT&, wxWindow*) {
  qmgui::FrameWidget* frame = m_pDockSite ? m_pDockSite->Widget() : nullptr;
  if (!frame) return nullptr;
  // The bar starts with one empty pane while m_ids is still empty, so SetPaneText and GetPaneText
  // refuse index 0 until SetIndicators has run. CFrameWnd::SetMessageText writes to the widget
  // directly and does not depend on m_ids.
  frame->SetStatusBar({""});
  return static_cast<wxWindow*>(frame->NativeStatusBar());
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  if (!ids || count <= 0) {
    Log("CStatusBar::SetIndicators: no indicators");
    return FALSE;
  }
  if (!m_hWnd || !m_pDockSite || !m_pDockSite->Widget()) {
    Log("CStatusBar::SetIndicators: the status bar has no window");
    return FALSE;
  }
  std::vector<std::string> panes;
  // The ids are copied, so the caller's array may go away. Panes are built in the same order,
  // which makes a pane's index equal to its id's index in m_ids.
  m_ids.assign(ids, ids + count);
  for (UINT id : m_ids)
    panes.push_back(qmafx::ToUtf8(qmres::LoadText(id == ID_SEPARATOR ? AFX_IDS_IDLEMESSAGE : id)));
  m_pDockSite->Widget()->SetStatusBar(panes);
  m_pDockSite->RecalcLayout();
  return TRUE;
}

BOOL CStatusBar::SetPaneText(int index, LPCTSTR text, BOOL) {
  if (index < 0 || index >= GetCount() || !m_pDockSite || !m_pDockSite->Widget()) return FALSE;
  m_pDockSite->Widget()->SetPaneText(index, qmafx::ToUtf8(CString(text)));
  return TRUE;
}

CString CStatusBar::GetPaneText(int index) const {
  if (index < 0 || index >= GetCount() || !m_pDockSite || !m_pDockSite->Widget()) return CString();
  return CString(m_pDockSite->Widget()->PaneText(index));
}

UINT CStatusBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? m_ids[static_cast<size_t>(index)] : ID_SEPARATOR;
}

// Returns the first match as a pane index fit for SetPaneText, or -1. With the ids {ID_SEPARATOR,
// A, B}, B gives 2.
int CStatusBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i)
    if (m_ids[static_cast<size_t>(i)] == id) return i;
  return -1;
}

// ============================================================================
// CFrameWnd
// ============================================================================
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_COMMAND_RANGE(ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, OnBarCheck)
  ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateControlBarMenu)
  ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateControlBarMenu)
  ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() {
  // Destroyed here, while the object is still a frame, so that the toolkit
  // window is given back to the layer exactly once.
  if (m_hWnd) DestroyWindow();
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent, CCreateContext*) {
  // CreateWidget looks the menu up by m_nIDResource while CreateEx runs, so the id has to be
  // stored before that call.
  m_nIDResource = resourceId;
  m_nIDHelp = resourceId;
  // The title is the first part of the resource's string ("title\n...").
  CString full = qmres::LoadText(resourceId);
  // "Demo\nDocument" is cut at index 4 and leaves "Demo"; a string without a line break is used
  // whole.
  const int cut = full.Find(L'\n');
  m_strTitle = cut >= 0 ? full.Left(cut) : full;
  if (!CreateEx(0, nullptr, m_strTitle.GetString(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, parent ? parent->GetSafeHwnd() : nullptr, nullptr)) {
    Log("CFrameWnd::LoadFrame: the frame could not be made");
    return FALSE;
  }
  m_hAccelTable = qmres::LoadAccelerators(resourceId);
  return TRUE;
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  cs.dwExStyle |= WS_EX_CLIENTEDGE;
  return CWnd::PreCreateWindow(cs);
}

wxWindow* CFrameWnd::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  // A frame made as a child gets a plain widget and no m_frame, which is why the other methods
  // test m_frame before using it.
  if (cs.style & WS_CHILD) return CWnd::CreateWidget(cs, parent);
  // The callbacks hold the window handle and not `this`, because the frame deletes itself and a
  // callback could outlive it. They post rather than send, so a command runs from the message loop
  // and not inside the toolkit's callback.
  const HWND hwnd = m_hWnd;
  qmgui::FrameEvents events;
  // Menu items and buttons arrive like menu commands (lParam 0), so the
  // route is asked again whether they are enabled before they run.
  events.command = [hwnd](unsigned id, qmgui::CommandSource) {
    ::PostMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(MAKELONG(id, 0)), 0);
  };
  // A menu about to open: an idle pass brings its items up to date.
  events.menuOpening = [hwnd] { ::PostMessage(hwnd, WM_KICKIDLE, 0, 0); };
  // CW_USEDEFAULT in x or cx covers the whole pair, as in Win32, so y and cy are then ignored. A
  // size of CW_USEDEFAULT by 900 becomes 640 by 480, while 800 by 0 becomes 800 by 480.
  const int x = cs.x == CW_USEDEFAULT ? -1 : cs.x;
  const int y = cs.x == CW_USEDEFAULT ? -1 : cs.y;
  const int w = cs.cx == CW_USEDEFAULT || cs.cx <= 0 ? 640 : cs.cx;
  const int h = cs.cx == CW_USEDEFAULT || cs.cy <= 0 ? 480 : cs.cy;
  m_frame = qmgui::FrameWidget::Create(qmafx::ToUtf8(CString(cs.lpszName)), x, y, w, h, std::move(events));
  if (!m_frame) return nullptr;
  m_menuIds.clear();
  if (std::shared_ptr<const qmres::Menu> menu = m_nIDResource ? qmres::FindMenu(m_nIDResource) : nullptr) {
    std::vector<qmgui::FrameMenuItem> items;
    ConvertMenu(menu->items, &items, &m_menuIds);
    m_frame->SetMenu(items);
  }
  return static_cast<wxWindow*>(m_frame->NativeWindow());
}

int CFrameWnd::OnCreate(LPCREATESTRUCT cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  RecalcLayout();
  return 0;
}

void CFrameWnd::OnDestroy() {
  // The layer destroys the toolkit window itself after this.
  if (m_frame) {
    m_frame->Release();
    m_frame.reset();
  }
  CWnd::OnDestroy();
}

void CFrameWnd::PostNcDestroy() { delete this; }

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The frame's handlers come first, so they win over the application's for the same command.
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
  // WM_SYSKEYDOWN is included for accelerators with Alt. A key that is translated ends here and
  // does not reach the base class.
  if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && m_hAccelTable &&
      ::TranslateAccelerator(m_hWnd, m_hAccelTable, msg))
    return TRUE;
  return CWnd::PreTranslateMessage(msg);
}

void CFrameWnd::RecalcLayout(BOOL) {
  if (m_frame) m_frame->Relayout();
}

void CFrameWnd::DockControlBar(CControlBar* bar, UINT, LPCRECT) {
  // The bar already belongs to its frame since CreateBar, so docking only lays out again; the side
  // and rectangle arguments have no effect.
  if (!bar || bar->m_pDockSite != this) {
    Log("CFrameWnd::DockControlBar: not a bar of this frame");
    return;
  }
  RecalcLayout();
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
  if (!bar || bar->m_pDockSite != this || !m_frame) return;
  if (dynamic_cast<CToolBar*>(bar))
    m_frame->ShowToolBar(show != FALSE);
  else
    m_frame->ShowStatusBar(show != FALSE);
}

CControlBar* CFrameWnd::GetControlBar(UINT id) { return dynamic_cast<CControlBar*>(GetDlgItem(static_cast<int>(id))); }

void CFrameWnd::SetMessageText(LPCTSTR text) {
  // The message goes to pane 0, and only while a status bar exists.
  if (m_frame && GetControlBar(AFX_IDW_STATUS_BAR)) m_frame->SetPaneText(0, qmafx::ToUtf8(CString(text)));
}

void CFrameWnd::SetMessageText(UINT stringId) { SetMessageText(qmres::LoadText(stringId).GetString()); }

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI* ui) {
  CControlBar* bar = GetControlBar(ui->m_nID == ID_VIEW_TOOLBAR ? AFX_IDW_TOOLBAR : AFX_IDW_STATUS_BAR);
  if (!bar) {
    ui->Enable(FALSE);
    return;
  }
  ui->SetCheck(bar->IsVisible() ? 1 : 0);
}

BOOL CFrameWnd::OnBarCheck(UINT id) {
  CControlBar* bar = GetControlBar(id == ID_VIEW_TOOLBAR ? AFX_IDW_TOOLBAR : AFX_IDW_STATUS_BAR);
  if (!bar) return FALSE;
  ShowControlBar(bar, !bar->IsVisible(), FALSE);
  return TRUE;
}

LRESULT CFrameWnd::OnIdleUpdateCmdUI(WPARAM disableIfNoHandler, LPARAM) {
  if (!m_frame) return 0;
  std::vector<UINT> ids = m_menuIds;
  // Button ids are read afresh on each pass, so a toolbar loaded later is covered without
  // registering it.
  if (auto* tools = dynamic_cast<CToolBar*>(GetControlBar(AFX_IDW_TOOLBAR)))
    ids.insert(ids.end(), tools->ButtonIds().begin(), tools->ButtonIds().end());
  std::set<UINT> done;
  for (UINT id : ids) {
    // A command found both in the menu and on the toolbar is asked about once, since
    // SetCommandState takes the command id and not a single item.
    if (id == ID_SEPARATOR || !done.insert(id).second) continue;
    CCmdUI state;
    state.m_nID = id;
    state.DoUpdate(this, m_bAutoMenuEnable && disableIfNoHandler);
    // A check of -1 means that no handler set one, which differs from 0, set but unchecked. Any
    // nonzero check value counts as 1.
    const ShownState now{state.m_bEnabled != FALSE, state.m_bCheckChanged ? (state.m_nCheck ? 1 : 0) : -1};
    auto it = m_shown.find(id);
    // Idle passes are frequent, so the widget is touched only on a change. Code that rebuilds
    // widgets must erase their ids from m_shown, as LoadToolBar does, or the new ones would miss
    // their state.
    if (it != m_shown.end() && it->second.enabled == now.enabled && it->second.check == now.check) continue;
    m_shown[id] = now;
    m_frame->SetCommandState(id, now.enabled, now.check);
  }
  return 0;
}
