/*
 * Keeps a process-wide store of resource tables, looked up by id, and one version block. Menus,
 * accelerators, toolbars and dialogs are checked before the lock is taken, then moved into a
 * shared pointer to const; lookups copy that pointer out under the same lock. A reader can
 * therefore go on using its table while another thread registers a new one or calls ClearAll.
 * Accelerator tables also get a made-up handle that holds the id instead of a pointer, and
 * AcceleratorsOf turns it back into a lookup.
 */
#include "platform/gui/AfxResources.h"

#include <map>
#include <mutex>

namespace qmres {
namespace {

struct Store {
  std::mutex lock;
  std::map<UINT, std::shared_ptr<const Menu>> menus;
  std::map<UINT, std::shared_ptr<const AcceleratorTable>> accelerators;
  std::map<UINT, std::shared_ptr<const ToolBar>> toolbars;
  std::map<UINT, std::string> strings;
  std::map<UINT, std::shared_ptr<const DialogTemplate>> dialogs;
  std::shared_ptr<const VersionInfo> version;
};

Store& TheStore() {
  static Store* store = new Store;  // outlives static destructors of users
  return *store;
}

void Log(const std::string& text) { OutputDebugString((text + "\n").c_str()); }

// Call with the store's lock held; the returned pointer keeps the table alive after the lock is
// released.
template <class T>
std::shared_ptr<const T> FindIn(const std::map<UINT, std::shared_ptr<const T>>& map, UINT id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// Recurses through popups. An entry with id 0, text "Open" and no items fails, as would a popup
// with id 5; id 0 with neither text nor items passes as a separator.
bool MenuItemsValid(const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.IsPopup()) {
      if (item.id != 0 || !MenuItemsValid(item.items)) return false;
    } else if (item.id == 0 && !item.text.empty()) {
      return false;  // a command item needs a command
    }
  }
  return true;
}

// Accelerator tables are named by handles 0x...A; the id is in the upper bits.
constexpr uintptr_t kAccelTag = 0xA;

}  // namespace

BOOL RegisterMenu(UINT id, Menu menu) {
  if (!MenuItemsValid(menu.items)) {
    Log("RegisterMenu: an item without command or a popup with one, menu " + std::to_string(id));
    return FALSE;
  }
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.menus[id] = std::make_shared<const Menu>(std::move(menu));
  return TRUE;
}

BOOL RegisterAccelerators(UINT id, AcceleratorTable table) {
  for (const Accel& a : table.entries) {
    // One bad entry refuses the whole table before the store is touched, so a table registered
    // earlier under this id stays in place.
    if (a.key == 0 || !(a.fVirt & FVIRTKEY)) {
      Log("RegisterAccelerators: only virtual-key entries with a key are taken, table " + std::to_string(id));
      return FALSE;
    }
  }
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.accelerators[id] = std::make_shared<const AcceleratorTable>(std::move(table));
  return TRUE;
}

BOOL RegisterToolBar(UINT id, ToolBar toolbar) {
  // Both sides must lie in 1 to 256: 256 is taken, 257 is refused.
  if (toolbar.buttonWidth <= 0 || toolbar.buttonHeight <= 0 || toolbar.buttonWidth > 256 ||
      toolbar.buttonHeight > 256) {
    Log("RegisterToolBar: bad button size, toolbar " + std::to_string(id));
    return FALSE;
  }
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.toolbars[id] = std::make_shared<const ToolBar>(std::move(toolbar));
  return TRUE;
}

BOOL RegisterString(UINT id, std::string gbk) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.strings[id] = std::move(gbk);
  return TRUE;
}

BOOL RegisterDialog(UINT id, DialogTemplate dialog) {
  // Extents and font size must be above zero; the position is not checked and may be negative.
  if (dialog.cx <= 0 || dialog.cy <= 0 || dialog.fontPoints <= 0) {
    Log("RegisterDialog: bad size or font, dialog " + std::to_string(id));
    return FALSE;
  }
  for (const DialogControl& c : dialog.controls) {
    if (c.className.empty() || c.cx <= 0 || c.cy <= 0) {
      Log("RegisterDialog: a control without class or size, dialog " + std::to_string(id));
      return FALSE;
    }
  }
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.dialogs[id] = std::make_shared<const DialogTemplate>(std::move(dialog));
  return TRUE;
}

BOOL RegisterVersion(VersionInfo version) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.version = std::make_shared<const VersionInfo>(std::move(version));
  return TRUE;
}

std::shared_ptr<const Menu> FindMenu(UINT id) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return FindIn(s.menus, id);
}

std::shared_ptr<const AcceleratorTable> FindAccelerators(UINT id) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return FindIn(s.accelerators, id);
}

std::shared_ptr<const ToolBar> FindToolBar(UINT id) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return FindIn(s.toolbars, id);
}

std::shared_ptr<const DialogTemplate> FindDialog(UINT id) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return FindIn(s.dialogs, id);
}

std::shared_ptr<const VersionInfo> FindVersion() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.version;
}

// gbk may be null to ask just whether the id exists; it is left as it was when there is no such
// string.
bool FindString(UINT id, std::string* gbk) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.strings.find(id);
  if (it == s.strings.end()) return false;
  if (gbk) *gbk = it->second;
  return true;
}

CString LoadText(UINT id) {
  std::string gbk;
  if (!FindString(id, &gbk)) return CString();
  return qmafx::FromGbk(gbk);
}

void SplitPrompt(const CString& text, CString* prompt, CString* tip) {
  // Cuts at the first newline, so "Open a file\nOpen" gives the tip "Open", and a second newline
  // would stay in the tip. The prompt is written before the tip is cut from text, so prompt must
  // not point to text itself.
  const int at = text.Find(L'\n');
  if (prompt) *prompt = at < 0 ? text : text.Left(at);
  if (tip) *tip = at < 0 ? CString() : text.Mid(at + 1);
}

HACCEL LoadAccelerators(UINT id) {
  if (!FindAccelerators(id)) {
    Log("LoadAccelerators: no table " + std::to_string(id));
    return nullptr;
  }
  // One is added so that id 0 still leaves nonzero upper bits. Id 128 becomes 129 (0x81), shifted
  // and tagged 0x81A.
  return reinterpret_cast<HACCEL>((static_cast<uintptr_t>(id) + 1) << 4 | kAccelTag);
}

std::shared_ptr<const AcceleratorTable> AcceleratorsOf(HACCEL handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  // Null fails the tag test. 0x81A passes, and 0x81 - 1 gives back id 128.
  if ((value & 0xF) != kAccelTag || (value >> 4) == 0) return nullptr;
  return FindAccelerators(static_cast<UINT>((value >> 4) - 1));
}

void ClearAll() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.menus.clear();
  s.accelerators.clear();
  s.toolbars.clear();
  s.strings.clear();
  s.dialogs.clear();
  s.version.reset();
}

}  // namespace qmres
