// The program's resources as C++ tables. There is no resource compiler: a
// program registers its menus, accelerators, toolbars, strings, dialog
// templates and version block once at start (before its windows exist), and
// the window classes look them up by id.
//
// Texts are the program's own GBK (code page 936) bytes, as a resource script
// of the program holds them; qmres::LoadText (and qmafx::FromGbk) convert
// them at the toolkit's edge.
//
// The registry is process-wide and thread-safe; a lookup gives a shared
// copy, so registering again (tests) never pulls a table away from a reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/AfxWin.h"

namespace qmres {

// One menu entry: a command item (id != 0), a popup (items not empty) or a
// separator (id 0, no text, no items).
struct MenuItem {
  UINT id = 0;
  std::string text;  // GBK; '&' marks the mnemonic
  std::vector<MenuItem> items;
  bool IsPopup() const { return !items.empty(); }
  bool IsSeparator() const { return id == 0 && items.empty() && text.empty(); }
};
struct Menu {
  std::vector<MenuItem> items;  // the menu bar: popups, or top-level command items
};

// Accelerator flags (as Windows' ACCEL.fVirt).
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct Accel {
  BYTE fVirt = FVIRTKEY;  // FVIRTKEY plus FSHIFT / FCONTROL / FALT
  WORD key = 0;           // virtual key (letters: upper-case ASCII)
  WORD cmd = 0;           // the command sent
};
struct AcceleratorTable {
  std::vector<Accel> entries;
};

struct ToolBar {
  int buttonWidth = 18;
  int buttonHeight = 18;
  std::vector<UINT> ids;  // in order; ID_SEPARATOR (0) is a separator
};

// One control of a dialog template; position and size in dialog units.
struct DialogControl {
  std::string className;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX", "SCROLLBAR"
  std::string text;       // GBK
  int id = IDC_STATIC;
  DWORD style = 0;        // WS_* plus the class's BS_ / SS_ / ES_ / CBS_ / SBS_ style
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogTemplate {
  std::string caption;   // GBK
  DWORD style = 0;       // WS_* / DS_*
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string fontFace;  // GBK, e.g. "System", "MS Shell Dlg" or the GBK bytes of a CJK face
  int fontPoints = 8;
  std::vector<DialogControl> controls;
};

struct VersionInfo {
  WORD fileVersion[4] = {0, 0, 0, 0};
  WORD productVersion[4] = {0, 0, 0, 0};
  // Name / value pairs of the string block ("FileDescription", "InternalName", ...), GBK.
  std::vector<std::pair<std::string, std::string>> strings;
};

// Registering an id again replaces the earlier table. Bad tables (a control
// without class, a size not above zero, an accelerator without a key) are
// refused with a log line and FALSE.
BOOL RegisterMenu(UINT id, Menu menu);
BOOL RegisterAccelerators(UINT id, AcceleratorTable table);
BOOL RegisterToolBar(UINT id, ToolBar toolbar);
BOOL RegisterString(UINT id, std::string gbk);
BOOL RegisterDialog(UINT id, DialogTemplate dialog);
BOOL RegisterVersion(VersionInfo version);

// NULL when not registered.
std::shared_ptr<const Menu> FindMenu(UINT id);
std::shared_ptr<const AcceleratorTable> FindAccelerators(UINT id);
std::shared_ptr<const ToolBar> FindToolBar(UINT id);
std::shared_ptr<const DialogTemplate> FindDialog(UINT id);
std::shared_ptr<const VersionInfo> FindVersion();
// The GBK bytes of a string; false when there is none.
bool FindString(UINT id, std::string* gbk);
// The string as text; empty when there is none.
CString LoadText(UINT id);
// The two halves of a "prompt\ntip" string (tip empty without "\n").
void SplitPrompt(const CString& text, CString* prompt, CString* tip);

// The handle of a registered accelerator table (for TranslateAccelerator);
// NULL when not registered. The table is looked up on every use.
HACCEL LoadAccelerators(UINT id);
// The table a handle names; NULL for a handle that names none.
std::shared_ptr<const AcceleratorTable> AcceleratorsOf(HACCEL handle);

// Forgets every resource (tests).
void ClearAll();

}  // namespace qmres
