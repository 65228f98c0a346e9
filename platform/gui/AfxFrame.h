// Frame windows: CFrameWnd with its menu, accelerators and title loaded from
// one resource id, the toolbar (CToolBar) and the status bar (CStatusBar) it
// docks, and the framework's command rules for them:
//  - commands go to the frame's own route (OnCmdMsg: the frame, then the
//    application; a derived frame puts its view in front);
//  - when the thread is idle the frame asks the route about every menu item
//    and toolbar button: an item whose command no class on the route handles
//    is disabled (greyed menu item, disabled button); a key of the
//    accelerator table runs its command only when the route shows it enabled;
//  - the View commands ID_VIEW_TOOLBAR / ID_VIEW_STATUS_BAR hide and show the
//    bars, their menu items checked while the bar is shown.
// The widgets are the toolkit's frame, toolbar and status bar
// (FrameWidget.h); the bars are child windows of the frame with the
// framework's control ids.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/gui/AfxWin.h"

namespace qmgui {
class FrameWidget;
}

inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;

// Control-bar styles.
inline constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
inline constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
inline constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
inline constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
inline constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
inline constexpr DWORD CBRS_BORDER_TOP = 0x0200;
inline constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
inline constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr DWORD CBRS_TOOLTIPS = 0x0010;
inline constexpr DWORD CBRS_FLYBY = 0x0020;
inline constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0040;
inline constexpr DWORD CBRS_GRIPPER = 0x00400000;
inline constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM;
inline constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;
// The style of a frame's client view.
inline constexpr DWORD AFX_WS_DEFAULT_VIEW = WS_CHILD | WS_VISIBLE | WS_BORDER;

class CFrameWnd;

// A bar docked in a frame.
class CControlBar : public CWnd {
  DECLARE_DYNAMIC(CControlBar)
 public:
  // Docking is allowed on the sides given (CBRS_ALIGN_*); the toolkit's
  // toolbar stays at the top of its frame.
  void EnableDocking(DWORD dockStyle) { m_dwDockStyle = dockStyle & CBRS_ALIGN_ANY; }
  // Whether the bar is shown in its frame.
  BOOL IsVisible() const;
  CFrameWnd* GetDockingFrame() const { return m_pDockSite; }

  DWORD m_dwStyle = 0;      // CBRS_* of the bar
  DWORD m_dwDockStyle = 0;  // sides it may dock on
  CFrameWnd* m_pDockSite = nullptr;

 protected:
  // Makes the bar as a child of the frame `parent`; FALSE (log line) when
  // the parent is no frame window.
  BOOL CreateBar(CWnd* parent, DWORD style, UINT id);
  virtual bool IsToolBar() const = 0;
};

class CToolBar : public CControlBar {
  DECLARE_DYNAMIC(CToolBar)
 public:
  BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP,
                RECT borders = RECT{0, 0, 0, 0}, UINT id = AFX_IDW_TOOLBAR);
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR) {
    return CreateEx(parent, 0, style, RECT{0, 0, 0, 0}, id);
  }
  // The buttons of a registered toolbar resource, each with the picture the
  // layer draws for its command, the tooltip and the fly-by text of the
  // command's "prompt\ntip" string. FALSE (log line) for an unknown id.
  BOOL LoadToolBar(UINT resourceId);
  int GetCount() const { return static_cast<int>(m_ids.size()); }
  UINT GetItemID(int index) const;
  const std::vector<UINT>& ButtonIds() const { return m_ids; }

  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;

 protected:
  bool IsToolBar() const override { return true; }

 private:
  std::vector<UINT> m_ids;  // ID_SEPARATOR for separators
};

class CStatusBar : public CControlBar {
  DECLARE_DYNAMIC(CStatusBar)
 public:
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
  // One pane per id: ID_SEPARATOR is the message pane (the idle text
  // AFX_IDS_IDLEMESSAGE, "Ready"), an indicator id shows its string
  // ("CAP", "NUM", "SCRL") while that lock is on.
  BOOL SetIndicators(const UINT* ids, int count);
  BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
  CString GetPaneText(int index) const;
  UINT GetItemID(int index) const;
  int CommandToIndex(UINT id) const;
  int GetCount() const { return static_cast<int>(m_ids.size()); }

  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;

 protected:
  bool IsToolBar() const override { return false; }

 private:
  std::vector<UINT> m_ids;
};

class CFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CFrameWnd)
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Makes the frame on the calling thread from resource `resourceId`: the
  // menu and accelerator table of that id, the title from its string. With
  // FWS_ADDTOTITLE the caption is the title (there is no document to add).
  virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                         CWnd* parent = nullptr, CCreateContext* context = nullptr);
  // Lays the bars out and gives the rest to the view (AFX_IDW_PANE_FIRST).
  virtual void RecalcLayout(BOOL notify = TRUE);
  void EnableDocking(DWORD dockStyle) { m_dwDockStyle = dockStyle & CBRS_ALIGN_ANY; }
  void DockControlBar(CControlBar* bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
  void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
  // The bar with that control id (AFX_IDW_TOOLBAR, AFX_IDW_STATUS_BAR); NULL when none.
  CControlBar* GetControlBar(UINT id);
  // The message pane of the status bar.
  void SetMessageText(LPCTSTR text);
  void SetMessageText(UINT stringId);

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  int OnCreate(LPCREATESTRUCT cs) override;
  void OnDestroy() override;
  // A frame deletes itself once its window is gone: frames are made with new.
  void PostNcDestroy() override;
  // The frame's own handlers, then the application's.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  // Keys through the accelerator table.
  BOOL PreTranslateMessage(MSG* msg) override;
  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;

  // Handlers of the framework's commands.
  void OnUpdateControlBarMenu(CCmdUI* ui);
  BOOL OnBarCheck(UINT id);
  LRESULT OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam);

  // The toolkit side (for the bars and for tests); NULL before Create.
  qmgui::FrameWidget* Widget() const { return m_frame.get(); }
  // The command ids of the menu bar, in menu order.
  const std::vector<UINT>& MenuIds() const { return m_menuIds; }

  CString m_strTitle;
  BOOL m_bAutoMenuEnable = TRUE;
  HACCEL m_hAccelTable = nullptr;
  UINT m_nIDHelp = 0;
  DWORD m_dwDockStyle = 0;

  DECLARE_MESSAGE_MAP()

 private:
  friend class CControlBar;
  friend class CToolBar;
  std::unique_ptr<qmgui::FrameWidget> m_frame;
  UINT m_nIDResource = 0;
  std::vector<UINT> m_menuIds;
  struct ShownState {
    bool enabled;
    int check;
  };
  std::map<UINT, ShownState> m_shown;  // what the widgets show, per command
};
