// Modal dialogs from templates in dialog units, their controls, data
// exchange and the file dialog.
//
// A dialog runs on the user-interface thread that calls DoModal, in a message
// loop of its own; its widgets live on the toolkit's GUI thread like every
// other window. Controls report clicks, selection changes and scrolling as
// WM_COMMAND / WM_HSCROLL messages posted to the dialog's thread. Esc (and the
// window's close box) sends IDCANCEL, also when the dialog has no Cancel
// button; Enter presses the default push button.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/AfxResources.h"
#include "platform/gui/AfxWin.h"
#include "platform/gui/DialogUnits.h"

class wxFont;

// ---- controls ----
// Each class makes its widget from the window class and style it is created
// with ("BUTTON", "STATIC", "EDIT", "COMBOBOX", "SCROLLBAR"). A member object
// bound to a template's control with DDX_Control reaches that control.

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  // BST_CHECKED or BST_UNCHECKED (radio buttons).
  int GetCheck() const;
  void SetCheck(int check);
  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;
};

// A drop-down list (CBS_DROPDOWNLIST). Indices count from 0; CB_ERR (-1)
// means no selection or a bad index.
class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  int AddString(LPCTSTR text);  // the new entry's index
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);  // CB_ERR (and no selection) for a bad index
  void ResetContent();
  int GetLBText(int index, CString& text) const;
  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;
};

// A horizontal scroll bar with Windows' model: the position changes only
// through SetScrollPos; a click or drag only reports WM_HSCROLL to the
// parent (SB_LINELEFT/RIGHT, SB_PAGELEFT/RIGHT, SB_THUMBTRACK,
// SB_THUMBPOSITION with the thumb's position, then SB_ENDSCROLL).
class CScrollBar : public CWnd {
  DECLARE_DYNAMIC(CScrollBar)
 public:
  CScrollBar();
  ~CScrollBar() override;
  void SetScrollRange(int minPos, int maxPos, BOOL redraw = TRUE);
  void GetScrollRange(int* minPos, int* maxPos) const;
  // Clamped to the range; returns the previous position.
  int SetScrollPos(int pos, BOOL redraw = TRUE);
  int GetScrollPos() const;
  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;

  struct State;  // shared with the widget's signal handlers

 private:
  CScrollBar* Target() const;
  std::shared_ptr<State> m_state;
};

inline constexpr int CB_ERR = -1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

// ---- data exchange ----
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls -> fields
  CWnd* m_pDlgWnd;
  // A field could not be exchanged (unknown control): UpdateData gives FALSE.
  void Fail() { m_bFailed = TRUE; }
  BOOL m_bFailed = FALSE;
};
// The selected index of a drop-down list (-1: none).
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// The text of any control (an edit's contents).
void DDX_Text(CDataExchange* dx, int id, CString& value);
// Binds a member control object to the template's control `id`.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// ---- dialogs ----
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Shows the dialog and runs its loop on the calling thread until
  // EndDialog; the owner window is disabled meanwhile. IDOK / IDCANCEL or
  // EndDialog's value; -1 when the template is missing or the window
  // cannot be made.
  virtual INT_PTR DoModal();
  // WM_INITDIALOG: the base exchanges the fields into the controls; TRUE.
  virtual BOOL OnInitDialog();
  // IDOK: UpdateData(TRUE), then EndDialog(IDOK) when it succeeds.
  virtual void OnOK();
  // IDCANCEL (Esc, close box): EndDialog(IDCANCEL).
  virtual void OnCancel();
  void EndDialog(int result);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* dx);

  // The dialog font's base units (valid while the window exists).
  qmgui::BaseUnits GetBaseUnits() const { return m_units; }
  // The template's rectangle of a control converted to pixels (test seam);
  // false for an unknown index.
  bool TemplateControlRect(size_t index, qmgui::PixelRect* rect) const;
  // The control made for the template's control `index` (test seam); NULL
  // for an unknown index or while the window does not exist.
  CWnd* TemplateControl(size_t index) const { return index < m_controls.size() ? m_controls[index].get() : nullptr; }

  wxWindow* CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDHelp = 0;

 protected:
  UINT m_nTemplateId = 0;
  CWnd* m_pParentWnd = nullptr;

 private:
  friend void DDX_Control(CDataExchange* dx, int id, CWnd& control);
  BOOL CreateControls();
  void ReleaseControls();

  std::shared_ptr<const qmres::DialogTemplate> m_template;
  qmgui::BaseUnits m_units;
  std::unique_ptr<wxFont> m_font;  // GUI thread
  std::vector<std::unique_ptr<CWnd>> m_controls;  // made from the template
  std::vector<CWnd*> m_bound;                     // members bound by DDX_Control
  std::atomic<int> m_result{-1};
  std::atomic<bool> m_ended{false};  // EndDialog may come from another thread
  bool m_running = false;
};

// ---- the file dialog ----
inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

#ifndef QM_POSITION_DEFINED
#define QM_POSITION_DEFINED
struct __POSITION {};
typedef __POSITION* POSITION;
#endif

class CFileDialog {
 public:
  // filter: "Name | pattern | Name | pattern ||" as MFC takes it.
  explicit CFileDialog(BOOL openFileDialog, LPCTSTR defaultExt = nullptr, LPCTSTR fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr,
                       CWnd* parent = nullptr);
  virtual ~CFileDialog() = default;
  // IDOK when the user (or the test script) chose files, IDCANCEL otherwise.
  virtual INT_PTR DoModal();
  CString GetPathName() const;  // the first chosen file
  CString GetFileName() const;  // its name without the folder
  // Walks the chosen files: NULL when there are none.
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

 private:
  BOOL m_open;
  CString m_defaultExt;
  CString m_fileName;
  DWORD m_flags;
  CString m_filter;
  CWnd* m_parent;
  std::vector<CString> m_paths;
};

namespace qmgui {
// The toolkit's wildcard ("Name|pattern|Name|pattern") of an MFC filter:
// the pairs up to the first empty one, blanks around each piece trimmed.
std::string FileFilterToWildcard(const std::string& mfcFilter);
}  // namespace qmgui
