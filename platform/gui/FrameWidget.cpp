/*
 * Keeps a wxWidgets top-level window with menu bar, toolbar and status bar behind FrameWidget,
 * whose callers deal in their own command numbers, UTF-8 strings and RECTs. FrameWidget's methods
 * hand a lambda to the toolkit's thread, where TopFrame lives, and do nothing there once the frame
 * pointer is null. In the other direction TopFrame turns wx events into the callbacks of
 * Impl::events and maps toolkit ids back to command numbers. SetMenu and SetToolBar hand out those
 * ids, so SetCommandState and the item queries know only commands that one of them has added.
 */
#include "platform/gui/FrameWidget.h"

#include <wx/wx.h>
// The Windows-style headers define _T their own way; nothing here uses wx's.
#undef _T

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/gui/GuiToolkit.h"
#include "platform/gui/ToolbarImages.h"
#include "platform/win/Kernel.h"

namespace qmgui {
namespace {

// Reads up to the first NUL; text that is not valid UTF-8 comes out as an empty string.
wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// A rectangle without area becomes all zeros, the same value the callers return for something
// hidden or absent. Right and bottom lie one past the last pixel: x 10 with width 30 gives left
// 10, right 40.
RECT ToRect(const wxRect& r) {
  RECT out{};
  if (r.width <= 0 || r.height <= 0) return out;
  out.left = r.x;
  out.top = r.y;
  out.right = r.x + r.width;
  out.bottom = r.y + r.height;
  return out;
}

enum class Indicator { kNone, kCaps, kNum, kScroll };

// The match is exact and case-sensitive: "NUM" makes a pane follow the lock key, while "Num" stays
// ordinary pane text.
Indicator IndicatorOf(const std::string& text) {
  if (text == "CAP") return Indicator::kCaps;
  if (text == "NUM") return Indicator::kNum;
  if (text == "SCRL") return Indicator::kScroll;
  return Indicator::kNone;
}

// For these three keys wxGetKeyState tells whether the lock is switched on, not whether the key is
// held down.
bool LockOn(Indicator which) {
  switch (which) {
    case Indicator::kCaps: return wxGetKeyState(WXK_CAPITAL);
    case Indicator::kNum: return wxGetKeyState(WXK_NUMLOCK);
    case Indicator::kScroll: return wxGetKeyState(WXK_SCROLL);
    default: return false;
  }
}

// Each pixel is one 32-bit value with alpha in the top byte, then red, green and blue: 0x80FF4000
// becomes colour FF 40 00 with alpha 80. wxImage keeps colour and alpha in separate arrays, so
// InitAlpha has to run before GetAlpha. The loop follows the pixel count, which must not exceed
// width * height of the picture.
wxBitmap ButtonBitmap(unsigned id, int width, int height) {
  const ButtonImage picture = DrawButtonImage(id, width, height);
  wxImage image(picture.width, picture.height, false);
  image.InitAlpha();
  unsigned char* rgb = image.GetData();
  unsigned char* alpha = image.GetAlpha();
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint32_t v = picture.pixels[i];
    rgb[i * 3 + 0] = static_cast<unsigned char>(v >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(v >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(v);
    alpha[i] = static_cast<unsigned char>(v >> 24);
  }
  return wxBitmap(image);
}

}  // namespace



namespace {

// The window on the screen; lives and dies on the toolkit's thread.
class TopFrame : public wxFrame {
 public:
  // The frame has no parent window. The timer is given the frame as its owner, so its ticks arrive
  // at the wxEVT_TIMER binding below.
  TopFrame(FrameWidget::Impl* owner, const wxString& title, const wxPoint& pos, const wxSize& size)
      : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE), m_owner(owner), m_timer(this) {
    Bind(wxEVT_MENU, &TopFrame::OnMenu, this);
    Bind(wxEVT_CLOSE_WINDOW, &TopFrame::OnClose, this);
    Bind(wxEVT_MENU_OPEN, &TopFrame::OnMenuOpen, this);
    Bind(wxEVT_ACTIVATE, &TopFrame::OnActivate, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateIndicators(); });
  }
  // From here on nothing is reported.
  void Detach() {
    // The frame can outlive Impl, after Release or until wx carries out a pending Destroy. The
    // event handlers test m_owner before using it, so clearing it here keeps them off the freed
    // Impl.
    m_owner = nullptr;
    m_timer.Stop();
  }

  // The three vectors run in parallel: entry i of each describes the same indicator. The -1
  // matches neither 0 nor 1, so the UpdateIndicators call below writes each pane once whatever the
  // lock state is. Polling runs only while there is an indicator to follow.
  void SetIndicators(std::vector<std::pair<int, Indicator>> indicators, std::vector<std::string> texts) {
    m_indicators = std::move(indicators);
    m_indicatorTexts = std::move(texts);
    m_shown.assign(m_indicators.size(), -1);
    UpdateIndicators();
    if (m_indicators.empty())
      m_timer.Stop();
    else if (!m_timer.IsRunning())
      m_timer.Start(250);
  }

  // Keyed by the empty menu that stands for the entry, because a menu-open event names the menu
  // and carries no command.
  std::map<wxMenu*, unsigned> topCommands;  // menu-bar entries that are commands of their own
  // Filled by SetCommandState alone; a command missing here counts as enabled in MenuItem.
  std::map<unsigned, bool> topEnabled;       // their state (GTK does not report it back)

  // Command ids go up to 0xFFFF, the toolkit's ids only below 0x7FFF: each
  // command gets a toolkit id of its own.
  int ToolkitId(unsigned id) {
    // Ids are given out in order of first request: the first command gets 100, the next 101.
    // Entries are never removed, so a command keeps its id when the menu or toolbar is rebuilt,
    // and its menu item and button share it. The new id is computed before the insertion, which
    // changes the map's size.
    auto it = m_toToolkit.find(id);
    if (it != m_toToolkit.end()) return it->second;
    const int made = kFirstToolkitId + static_cast<int>(m_toToolkit.size());
    m_toToolkit[id] = made;
    m_toCommand[made] = id;
    return made;
  }
  // wxID_NONE for a command the window has no entry for.
  int FindToolkitId(unsigned id) const {
    auto it = m_toToolkit.find(id);
    return it == m_toToolkit.end() ? wxID_NONE : it->second;
  }
  // Leaves *id untouched when the toolkit id was not handed out by ToolkitId.
  bool CommandOf(int toolkitId, unsigned* id) const {
    auto it = m_toCommand.find(toolkitId);
    if (it == m_toCommand.end()) return false;
    *id = it->second;
    return true;
  }

 private:
  void OnMenu(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnMenuOpen(wxMenuEvent& event);
  void OnActivate(wxActivateEvent& event);

  // The key indicators follow the lock keys; the toolkit tells no change of
  // them, so they are looked at a few times a second.
  void UpdateIndicators() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    for (size_t i = 0; i < m_indicators.size(); ++i) {
      const int on = LockOn(m_indicators[i].second) ? 1 : 0;
      // Only a change is written, so the four ticks a second do not redraw the status bar for
      // nothing.
      if (on == m_shown[i]) continue;
      m_shown[i] = on;
      // A lock that is off shows as a blank pane; the pane itself stays.
      bar->SetStatusText(on ? Wx(m_indicatorTexts[i]) : wxString(), m_indicators[i].first);
    }
  }

  static constexpr int kFirstToolkitId = 100;
  std::map<unsigned, int> m_toToolkit;
  std::map<int, unsigned> m_toCommand;
  // Null after Detach.
  FrameWidget::Impl* m_owner;
  wxTimer m_timer;
  std::vector<std::pair<int, Indicator>> m_indicators;  // pane, kind
  std::vector<std::string> m_indicatorTexts;
  // Last state written for each indicator: 1 text, 0 blank, -1 nothing written yet.
  std::vector<int> m_shown;
};

}  // namespace

struct FrameWidget::Impl {
  FrameEvents events;
  TopFrame* frame = nullptr;  // toolkit thread only
  std::map<unsigned, std::pair<std::string, std::string>> tools;  // id -> tip, prompt

  template <class F>
  void Run(F work) const {
    // The frame is tested inside the work, on the thread that sets and clears it. Callers capture
    // locals by reference and read them right after Run, so the work must be finished when RunHere
    // returns. Without a frame those locals keep their initial values, which is what the getters
    // then return.
    RunHere([&] {
      if (frame) work(frame);
    });
  }
  // Directly when already on the toolkit's thread (a window made there).
  static bool RunHere(const std::function<void()>& work) {
    // Event callbacks run on the toolkit's thread, so a FrameWidget call made from one, such as
    // SetCommandState during menuOpening, takes this branch.
    if (OnGuiThread()) {
      work();
      return true;
    }
    return RunOnGuiThread(work);
  }
};

namespace {

void TopFrame::OnMenu(wxCommandEvent& event) {
  if (!m_owner || !m_owner->events.command) return;
  wxObject* from = event.GetEventObject();
  // A toolbar click carries the toolbar as its event object; any other sender, or none, counts as
  // the menu.
  const CommandSource source =
      dynamic_cast<wxToolBar*>(from) ? CommandSource::kToolbar : CommandSource::kMenu;
  unsigned id = 0;
  if (CommandOf(event.GetId(), &id)) m_owner->events.command(id, source);
}

// Without Skip the default wx handling, which would destroy the frame, does not run. A forced
// close cannot be vetoed but is still reported to the owner.
void TopFrame::OnClose(wxCloseEvent& event) {
  if (!m_owner || !m_owner->events.close) {
    event.Skip();  // for the window layer's own handling
    return;
  }
  // The owner decides: the window goes only when the owner destroys it.
  if (event.CanVeto()) event.Veto();
  m_owner->events.close();
}

// Opening the empty menu of a command entry is its click. It returns before menuOpening, so one
// click is not reported twice.
void TopFrame::OnMenuOpen(wxMenuEvent& event) {
  event.Skip();
  if (!m_owner) return;
  auto it = topCommands.find(event.GetMenu());
  if (it != topCommands.end()) {
    if (m_owner->events.command) m_owner->events.command(it->second, CommandSource::kMenu);
    return;
  }
  if (m_owner->events.menuOpening) m_owner->events.menuOpening();
}

void TopFrame::OnActivate(wxActivateEvent& event) {
  event.Skip();
  // Losing activation is not reported.
  if (event.GetActive() && m_owner && m_owner->events.activated) m_owner->events.activated();
}

// Recurses once per popup level. A separator flag wins over a popup flag, and an attached submenu
// belongs to its parent menu from then on.
void FillMenu(TopFrame* frame, wxMenu* menu, const std::vector<FrameMenuItem>& items) {
  for (const FrameMenuItem& item : items) {
    if (item.separator) {
      menu->AppendSeparator();
    } else if (item.popup) {
      auto* sub = new wxMenu;
      FillMenu(frame, sub, item.items);
      menu->AppendSubMenu(sub, Wx(item.text));
    } else {
      menu->Append(frame->ToolkitId(item.id), Wx(item.text));
    }
  }
}

// Replaces a plain item by a checkable one at the same place.
wxMenuItem* MakeCheckable(wxMenuItem* item) {
  // wx fixes an item's kind when it is made, so the item is rebuilt. The old pointer is dead
  // afterwards and callers must go on with the returned one. An item in no menu comes back
  // unchanged.
  wxMenu* menu = item->GetMenu();
  if (!menu) return item;
  size_t pos = 0;
  const wxMenuItemList& list = menu->GetMenuItems();
  for (auto node = list.GetFirst(); node; node = node->GetNext(), ++pos)
    if (node->GetData() == item) break;
  const int id = item->GetId();
  // Label, help, id and state are read before Destroy deletes the item. With the item gone,
  // inserting at its old index restores the order: the third item has pos 2 and its replacement
  // goes in at 2.
  const wxString text = item->GetItemLabel(), help = item->GetHelp();
  const bool enabled = item->IsEnabled();
  menu->Destroy(item);
  wxMenuItem* made = menu->Insert(pos, id, text, help, wxITEM_CHECK);
  made->Enable(enabled);
  return made;
}

// The toolkit tells which button is where only through GTK itself; the few
// GTK calls are looked up in the process (GTK is loaded with the toolkit).
struct GtkAllocation {
  // Must keep GTK's own layout of four ints, since GTK writes into it through a plain pointer.
  int x, y, width, height;
};
// Screen rectangle of the toolbar item at index pos, or all zeros when a GTK function, the
// toolbar, the item or its window cannot be found.
RECT NativeToolRect(void* toolbar, int pos) {
  using NthItem = void* (*)(void*, int);
  using Translate = int (*)(void*, void*, int, int, int*, int*);
  using Allocation = void (*)(void*, GtkAllocation*);
  using Widget = void* (*)(void*);
  using Origin = int (*)(void*, int*, int*);
  // The lookups are function statics, so each is done once, on the first call.
  static auto nth = reinterpret_cast<NthItem>(dlsym(RTLD_DEFAULT, "gtk_toolbar_get_nth_item"));
  static auto translate = reinterpret_cast<Translate>(dlsym(RTLD_DEFAULT, "gtk_widget_translate_coordinates"));
  static auto allocation = reinterpret_cast<Allocation>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  static auto toplevel = reinterpret_cast<Widget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_toplevel"));
  static auto window = reinterpret_cast<Widget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static auto origin = reinterpret_cast<Origin>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
  using TypeOf = size_t (*)();
  using IsA = int (*)(void*, size_t);
  static auto toolbarType = reinterpret_cast<TypeOf>(dlsym(RTLD_DEFAULT, "gtk_toolbar_get_type"));
  static auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  static auto child = reinterpret_cast<Widget>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
  RECT out{};
  if (!nth || !translate || !allocation || !toplevel || !window || !origin || !toolbarType || !isA || !child)
    return out;
  // The toolkit keeps its GTK toolbar inside a box of its own.
  for (int depth = 0; toolbar && !isA(toolbar, toolbarType()) && depth < 3; ++depth) toolbar = child(toolbar);
  // The loop above goes down at most three levels; whatever it ends on must really be a GtkToolbar
  // before it is asked for an item.
  if (!toolbar || !isA(toolbar, toolbarType())) return out;
  void* item = nth(toolbar, pos);
  if (!item) return out;
  void* top = toplevel(item);
  int x = 0, y = 0, ox = 0, oy = 0;
  // The top-level widget has a GDK window only once it is realized, and the origin below needs
  // that window.
  if (!top || !window(top) || !translate(item, top, 0, 0, &x, &y)) return out;
  origin(window(top), &ox, &oy);
  GtkAllocation a{};
  allocation(item, &a);
  // Screen origin of the window plus the item's offset in it: origin 200,100, offset 40,30 and
  // width 24 give left 240, top 130, right 264.
  return ToRect(wxRect(ox + x, oy + y, a.width, a.height));
}

}  // namespace

// Returns null for a size not above zero or when the work could not run on the toolkit's thread.
// The callbacks are stored before the frame exists, so its first event already finds them.
std::unique_ptr<FrameWidget> FrameWidget::Create(const std::string& title, int x, int y, int width, int height,
                                                 FrameEvents events) {
  if (width <= 0 || height <= 0) {
    OutputDebugString("frame window: size not above zero\n");
    return nullptr;
  }
  auto impl = std::make_shared<Impl>();
  impl->events = std::move(events);
  Impl* raw = impl.get();
  const bool ran = Impl::RunHere([&] {
    raw->frame = new TopFrame(raw, Wx(title), wxPoint(x, y), wxSize(width, height));
  });
  if (!ran || !impl->frame) {
    OutputDebugString("frame window: the toolkit does not run\n");
    return nullptr;
  }
  return std::unique_ptr<FrameWidget>(new FrameWidget(std::move(impl)));
}

FrameWidget::FrameWidget(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Detach comes before Destroy because wx deletes a top-level window later, from its event loop,
// when Impl may be gone. After Release the frame is null and nothing is destroyed.
FrameWidget::~FrameWidget() {
  Impl* impl = m_impl.get();
  Impl::RunHere([impl] {
    if (!impl->frame) return;
    impl->frame->Detach();
    impl->frame->Destroy();
    impl->frame = nullptr;
  });
}

// Gives up the window without destroying it. Later calls on this object do nothing, and the
// getters return their empty defaults.
void FrameWidget::Release() {
  Impl* impl = m_impl.get();
  Impl::RunHere([impl] {
    if (!impl->frame) return;
    impl->frame->Detach();
    impl->frame = nullptr;
  });
}

void FrameWidget::Relayout() {
  // A size event makes the frame place its bars and client area anew.
  m_impl->Run([](TopFrame* f) { f->SendSizeEvent(); });
}

void* FrameWidget::NativeToolBar() const {
  void* out = nullptr;
  // Cast to wxWindow* before it becomes void*: a caller has to cast back to that same type, as the
  // address of a base class can differ from that of the object. The status bar and frame getters
  // do likewise.
  m_impl->Run([&](TopFrame* f) { out = static_cast<wxWindow*>(f->GetToolBar()); });
  return out;
}

void* FrameWidget::NativeStatusBar() const {
  void* out = nullptr;
  m_impl->Run([&](TopFrame* f) { out = static_cast<wxWindow*>(f->GetStatusBar()); });
  return out;
}

void FrameWidget::SetTitle(const std::string& title) {
  m_impl->Run([&](TopFrame* f) { f->SetTitle(Wx(title)); });
}

std::string FrameWidget::Title() const {
  std::string out;
  m_impl->Run([&](TopFrame* f) { out = Utf8(f->GetTitle()); });
  return out;
}

void FrameWidget::Show(bool show) {
  m_impl->Run([&](TopFrame* f) {
    f->Show(show);
    if (show) f->Raise();
  });
}

bool FrameWidget::Shown() const {
  bool out = false;
  m_impl->Run([&](TopFrame* f) { out = f->IsShown(); });
  return out;
}

// Builds a whole new bar, so item states start afresh and have to be set again through
// SetCommandState. Separators at the top level are skipped.
void FrameWidget::SetMenu(const std::vector<FrameMenuItem>& menu) {
  m_impl->Run([&](TopFrame* f) {
    auto* bar = new wxMenuBar;
    f->topCommands.clear();
    f->topEnabled.clear();
    for (const FrameMenuItem& top : menu) {
      if (top.separator) continue;
      auto* sub = new wxMenu;
      if (top.popup)
        FillMenu(f, sub, top.items);
      else {
        f->topCommands[sub] = top.id;
        // Registered although no menu item uses the id: SetCommandState gives up on a command
        // without one before it reaches the top-level entries.
        f->ToolkitId(top.id);
      }
      bar->Append(sub, Wx(top.text));
    }
    // SetMenuBar only detaches the previous bar, so it is fetched first and deleted once the frame
    // no longer uses it.
    wxMenuBar* old = f->GetMenuBar();
    f->SetMenuBar(bar);
    delete old;
  });
}

// An existing toolbar is emptied and reused. Id 0 in the list means a separator.
void FrameWidget::SetToolBar(const std::vector<FrameTool>& tools, int buttonWidth, int buttonHeight) {
  Impl* impl = m_impl.get();
  m_impl->Run([&](TopFrame* f) {
    impl->tools.clear();
    wxToolBar* bar = f->GetToolBar();
    if (bar)
      bar->ClearTools();
    else
      bar = f->CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxTB_TOP, wxID_ANY);
    bar->SetToolBitmapSize(wxSize(buttonWidth, buttonHeight));
    for (const FrameTool& tool : tools) {
      if (tool.id == 0) {
        bar->AddSeparator();
        continue;
      }
      bar->AddTool(f->ToolkitId(tool.id), wxString(), ButtonBitmap(tool.id, buttonWidth, buttonHeight),
                   wxNullBitmap, wxITEM_NORMAL, Wx(tool.tip), Wx(tool.prompt));
      impl->tools[tool.id] = {tool.tip, tool.prompt};
    }
    // Added tools take effect only with Realize; the size event then lets the frame allow for a
    // changed toolbar height.
    bar->Realize();
    f->SendSizeEvent();
  });
}

void FrameWidget::SetStatusBar(const std::vector<std::string>& panes) {
  m_impl->Run([&](TopFrame* f) {
    // An empty list still makes one pane.
    const int count = static_cast<int>(std::max<size_t>(panes.size(), 1));
    wxStatusBar* bar = f->GetStatusBar();
    if (bar)
      bar->SetFieldsCount(count);
    else
      bar = f->CreateStatusBar(count);
    // A width of -1 lets wx stretch the pane, so pane 0 takes the space the others leave. Those
    // get their initial text's width plus 16 pixels: text 30 wide gives 46. Longer text set later
    // does not widen them.
    std::vector<int> widths(static_cast<size_t>(count), -1);
    std::vector<std::pair<int, Indicator>> indicators;
    std::vector<std::string> texts;
    for (size_t i = 0; i < panes.size(); ++i) {
      if (i > 0) widths[i] = bar->GetTextExtent(Wx(panes[i])).x + 16;
      const Indicator kind = IndicatorOf(panes[i]);
      if (kind != Indicator::kNone) {
        // Indicator panes get their width here, but their text comes from SetIndicators, which
        // runs once the panes exist.
        indicators.emplace_back(static_cast<int>(i), kind);
        texts.push_back(panes[i]);
      } else {
        bar->SetStatusText(Wx(panes[i]), static_cast<int>(i));
      }
    }
    bar->SetStatusWidths(static_cast<int>(widths.size()), widths.data());
    // Pane 0 receives the help texts wx shows for menu items and tools.
    f->SetStatusBarPane(0);
    f->SetIndicators(std::move(indicators), std::move(texts));
    f->SendSizeEvent();
  });
}

void FrameWidget::SetPaneText(int pane, const std::string& text) {
  m_impl->Run([&](TopFrame* f) {
    wxStatusBar* bar = f->GetStatusBar();
    // A pane number out of range is ignored; PaneText answers it with an empty string.
    if (bar && pane >= 0 && pane < bar->GetFieldsCount()) bar->SetStatusText(Wx(text), pane);
  });
}

std::string FrameWidget::PaneText(int pane) const {
  std::string out;
  m_impl->Run([&](TopFrame* f) {
    wxStatusBar* bar = f->GetStatusBar();
    if (bar && pane >= 0 && pane < bar->GetFieldsCount()) out = Utf8(bar->GetStatusText(pane));
  });
  return out;
}

// A negative checked leaves the check mark alone, 0 clears it and a positive value sets it. One
// call updates the menu item, a matching menu-bar entry and the toolbar button.
void FrameWidget::SetCommandState(unsigned id, bool enabled, int checked) {
  m_impl->Run([&](TopFrame* f) {
    const int wid = f->FindToolkitId(id);
    if (wid == wxID_NONE) return;
    if (wxMenuBar* bar = f->GetMenuBar()) {
      if (wxMenuItem* item = bar->FindItem(wid)) {
        // The first call with checked at 0 or above turns a plain item into a checkable one, and
        // it stays so until the menu is rebuilt.
        if (checked >= 0 && !item->IsCheckable()) item = MakeCheckable(item);
        if (item->IsEnabled() != enabled) item->Enable(enabled);
        if (checked >= 0 && item->IsChecked() != (checked != 0)) item->Check(checked != 0);
      }
      for (const auto& entry : f->topCommands) {
        if (entry.second != id) continue;
        // EnableTop wants a position, so the entry's menu is searched for in the bar. The state is
        // also noted in topEnabled, where MenuItem reads it.
        for (size_t pos = 0; pos < bar->GetMenuCount(); ++pos)
          if (bar->GetMenu(pos) == entry.first) bar->EnableTop(pos, enabled);
        f->topEnabled[id] = enabled;
      }
    }
    if (wxToolBar* tools = f->GetToolBar()) {
      if (tools->FindById(wid) && tools->GetToolEnabled(wid) != enabled) tools->EnableTool(wid, enabled);
    }
  });
}

void FrameWidget::ShowToolBar(bool show) {
  m_impl->Run([&](TopFrame* f) {
    // Layout is redone only when the visibility really changes.
    if (wxToolBar* bar = f->GetToolBar(); bar && bar->IsShown() != show) {
      bar->Show(show);
      f->SendSizeEvent();
    }
  });
}

void FrameWidget::ShowStatusBar(bool show) {
  m_impl->Run([&](TopFrame* f) {
    if (wxStatusBar* bar = f->GetStatusBar(); bar && bar->IsShown() != show) {
      bar->Show(show);
      f->SendSizeEvent();
    }
  });
}

bool FrameWidget::ToolBarShown() const {
  bool out = false;
  m_impl->Run([&](TopFrame* f) { out = f->GetToolBar() && f->GetToolBar()->IsShown(); });
  return out;
}

bool FrameWidget::StatusBarShown() const {
  bool out = false;
  m_impl->Run([&](TopFrame* f) { out = f->GetStatusBar() && f->GetStatusBar()->IsShown(); });
  return out;
}

void* FrameWidget::NativeWindow() const {
  void* out = nullptr;
  m_impl->Run([&](TopFrame* f) { out = static_cast<wxWindow*>(f); });
  return out;
}

FrameWidget::ItemState FrameWidget::MenuItem(unsigned id) const {
  ItemState out;
  m_impl->Run([&](TopFrame* f) {
    wxMenuBar* bar = f->GetMenuBar();
    if (!bar) return;
    // Real menu items come first. A command sitting directly in the menu bar has none and is
    // answered from topCommands, with checkable and checked left at their defaults.
    if (wxMenuItem* item = bar->FindItem(f->FindToolkitId(id))) {
      out.found = true;
      out.enabled = item->IsEnabled();
      out.checkable = item->IsCheckable();
      out.checked = item->IsCheckable() && item->IsChecked();
      return;
    }
    for (const auto& entry : f->topCommands) {
      if (entry.second != id) continue;
      out.found = true;
      auto state = f->topEnabled.find(id);
      out.enabled = state == f->topEnabled.end() || state->second;
    }
  });
  return out;
}

// Fills in found and enabled only; the check fields keep their defaults.
FrameWidget::ItemState FrameWidget::ToolItem(unsigned id) const {
  ItemState out;
  m_impl->Run([&](TopFrame* f) {
    wxToolBar* bar = f->GetToolBar();
    if (!bar || !bar->FindById(f->FindToolkitId(id))) return;
    out.found = true;
    out.enabled = bar->GetToolEnabled(f->FindToolkitId(id));
  });
  return out;
}

std::string FrameWidget::ToolTip(unsigned id) const {
  std::string out;
  m_impl->Run([&](TopFrame* f) {
    if (wxToolBar* bar = f->GetToolBar(); bar && bar->FindById(f->FindToolkitId(id)))
      out = Utf8(bar->GetToolShortHelp(f->FindToolkitId(id)));
  });
  return out;
}

// The prompt was given to AddTool as the long help, the tip as the short one; both are read back
// from the button.
std::string FrameWidget::ToolPrompt(unsigned id) const {
  std::string out;
  m_impl->Run([&](TopFrame* f) {
    if (wxToolBar* bar = f->GetToolBar(); bar && bar->FindById(f->FindToolkitId(id)))
      out = Utf8(bar->GetToolLongHelp(f->FindToolkitId(id)));
  });
  return out;
}

std::vector<std::string> FrameWidget::MenuTitles() const {
  std::vector<std::string> out;
  m_impl->Run([&](TopFrame* f) {
    if (wxMenuBar* bar = f->GetMenuBar())
      for (size_t pos = 0; pos < bar->GetMenuCount(); ++pos) out.push_back(Utf8(bar->GetMenuLabel(pos)));
  });
  return out;
}

// All zeros while the frame is hidden, as for the other screen rectangles below.
RECT FrameWidget::ClientRectOnScreen() const {
  RECT out{};
  m_impl->Run([&](TopFrame* f) {
    if (!f->IsShown()) return;
    out = ToRect(wxRect(f->ClientToScreen(wxPoint(0, 0)), f->GetClientSize()));
  });
  return out;
}

RECT FrameWidget::WindowRectOnScreen() const {
  RECT out{};
  m_impl->Run([&](TopFrame* f) {
    if (f->IsShown()) out = ToRect(f->GetScreenRect());
  });
  return out;
}

RECT FrameWidget::MenuBarRectOnScreen() const {
  RECT out{};
  m_impl->Run([&](TopFrame* f) {
    if (wxMenuBar* bar = f->GetMenuBar(); bar && f->IsShown()) out = ToRect(bar->GetScreenRect());
  });
  return out;
}

RECT FrameWidget::ToolRectOnScreen(unsigned id) const {
  RECT out{};
  m_impl->Run([&](TopFrame* f) {
    wxToolBar* bar = f->GetToolBar();
    if (!bar || !bar->IsShown() || !f->IsShown()) return;
    // The index counts separators too, as GTK's does: with tools 5, 0, 7 the button for 7 is at
    // position 2.
    const int pos = bar->GetToolPos(f->FindToolkitId(id));
    if (pos == wxNOT_FOUND) return;
    out = NativeToolRect(bar->GetHandle(), pos);
  });
  return out;
}

RECT FrameWidget::StatusBarRectOnScreen() const {
  RECT out{};
  m_impl->Run([&](TopFrame* f) {
    if (wxStatusBar* bar = f->GetStatusBar(); bar && bar->IsShown() && f->IsShown())
      out = ToRect(bar->GetScreenRect());
  });
  return out;
}

}  // namespace qmgui
