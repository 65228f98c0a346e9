// The toolkit side of a frame window: a top-level window with a menu bar,
// a toolbar and a status bar.
//
// A FrameWidget is made and used from any thread; every call is carried out
// on the toolkit's thread (qmgui::RunOnGuiThread, or at once when called
// there) and waits for it. Input on
// the toolkit's thread (a menu item chosen, a toolbar button, the close box) is reported through FrameEvents, called on the
// toolkit's thread: a handler there must only post (never wait for another
// thread), so that a blocked user-interface thread never stalls the toolkit.
//
// Texts are UTF-8. Command states (enabled, checked) are set from outside;
// the widget decides nothing about them itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace qmgui {

struct FrameMenuItem {
  std::string text;  // "&" marks the mnemonic; "\t" may be followed by a key name
  unsigned id = 0;
  bool separator = false;
  bool popup = false;  // a submenu holding `items`
  std::vector<FrameMenuItem> items;
};

struct FrameTool {
  unsigned id = 0;     // 0: a separator
  std::string tip;     // tooltip
  std::string prompt;  // fly-by text shown in the status bar's message pane
};

// Where a command came from. (Keyboard accelerators are the window
// thread's business: its key messages go through its accelerator table.)
enum class CommandSource { kMenu, kToolbar };

struct FrameEvents {
  std::function<void(unsigned id, CommandSource source)> command;
  std::function<void()> close;        // the close box; the window stays until destroyed
  std::function<void()> menuOpening;  // a menu of the menu bar is about to open
  std::function<void()> activated;    // the window got the focus
};

class FrameWidget {
 public:
  // nullptr (with a log line) when the toolkit does not run or the size is not above zero.
  static std::unique_ptr<FrameWidget> Create(const std::string& title, int x, int y, int width, int height,
                                             FrameEvents events);
  // Destroys the window; no event is reported from the moment it starts.
  ~FrameWidget();
  FrameWidget(const FrameWidget&) = delete;
  FrameWidget& operator=(const FrameWidget&) = delete;

  void SetTitle(const std::string& title);
  std::string Title() const;
  void Show(bool show);
  bool Shown() const;

  // Replaces the menu bar. A top-level item that is no popup is a menu-bar
  // entry of its own that reports its command when opened.
  void SetMenu(const std::vector<FrameMenuItem>& menu);
  // Creates the toolbar (flat, docked at the top) with buttons of the given
  // picture size, or gives the existing one these buttons.
  void SetToolBar(const std::vector<FrameTool>& tools, int buttonWidth, int buttonHeight);
  // Creates the status bar (or resets the existing one) with one pane per text: pane 0 is the message
  // pane and takes the free width, the others are as wide as their text.
  // A pane whose text is one of "CAP", "NUM", "SCRL" is a key indicator: it
  // shows its text while that lock is on and is blank otherwise.
  void SetStatusBar(const std::vector<std::string>& panes);
  void SetPaneText(int pane, const std::string& text);
  std::string PaneText(int pane) const;

  // enabled: applies to the menu item, the menu-bar entry and the toolbar
  // button of the id. checked: -1 leaves the mark, 0 clears, 1 sets it (an
  // item that had no check mark becomes a checkable one).
  void SetCommandState(unsigned id, bool enabled, int checked);

  void ShowToolBar(bool show);
  void ShowStatusBar(bool show);
  bool ToolBarShown() const;
  bool StatusBarShown() const;

  // The toolkit windows (wxFrame*, wxToolBar*, wxStatusBar*; NULL when none).
  void* NativeWindow() const;
  void* NativeToolBar() const;
  void* NativeStatusBar() const;
  // Lays the bars and the client window out again.
  void Relayout();
  // Hands the toolkit window over to whoever destroys it otherwise (the
  // window layer): no event is reported from now on and the destructor
  // leaves the window alone.
  void Release();

  // ---- state as the toolkit shows it (for tests and diagnostics) ----
  struct ItemState {
    bool found = false;
    bool enabled = false;
    bool checkable = false;
    bool checked = false;
  };
  ItemState MenuItem(unsigned id) const;
  ItemState ToolItem(unsigned id) const;
  std::string ToolTip(unsigned id) const;
  std::string ToolPrompt(unsigned id) const;
  std::vector<std::string> MenuTitles() const;
  // Screen rectangles; empty when not shown.
  RECT ClientRectOnScreen() const;
  RECT WindowRectOnScreen() const;
  RECT MenuBarRectOnScreen() const;
  RECT ToolRectOnScreen(unsigned id) const;
  RECT StatusBarRectOnScreen() const;

 public:
  struct Impl;  // the toolkit side; defined where the toolkit is

 private:
  explicit FrameWidget(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> m_impl;
};

}  // namespace qmgui
