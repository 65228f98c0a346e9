/*
 * Runs Windows-style dialogs and their controls on wxWidgets, turning widget events into posted
 * WM_COMMAND and WM_HSCROLL messages. CDialog::DoModal finds the template, creates the window and
 * then its controls, sends WM_INITDIALOG to fill them, and pumps messages on the calling thread
 * until EndDialog sets m_ended. Methods reach their widgets through qmafx::OnGui; event handlers
 * keep the window handle and look the object up again. Members bound by DDX_Control borrow a
 * control's handle, so it is taken from them before the window is destroyed. The file dialog waits
 * in a similar loop for an answer from the GUI thread.
 */
#include "platform/gui/AfxDialog.h"

#include <wx/wx.h>
#include <wx/filedlg.h>
// The Windows-style headers define _T their own way; nothing here uses wx's.
#undef _T

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win/Kernel.h"

namespace {

wxString ToWx(const CString& text) { return wxString::FromUTF8(qmafx::ToUtf8(text).c_str()); }
// The buffer from utf8_str lives until the end of the full expression, long enough for the CString
// to be built from it.
CString FromWx(const wxString& text) { return CString(text.utf8_str().data()); }

void Log(const std::string& line) { OutputDebugString((line + "\n").c_str()); }

// Packs a WM_COMMAND wParam, the notification code in the high word and the control's id in the
// low one: id 1001 with code 1 gives 0x103E9. OnCommand takes it apart with LOWORD and HIWORD.
WPARAM CommandParam(int id, UINT code) {
  return static_cast<WPARAM>((static_cast<uintptr_t>(code & 0xFFFF) << 16) | (static_cast<uintptr_t>(id) & 0xFFFF));
}

// ---- the few GTK calls the toolkit does not wrap, looked up at run time ----
// (the GTK development headers are not needed to build the layer).
struct GtkCalls {
  using CssNew = void* (*)();
  using CssLoad = int (*)(void*, const char*, long, void*);
  using ScreenDefault = void* (*)();
  using AddProvider = void (*)(void*, void*, unsigned);
  using SettingsDefault = void* (*)();
  using ObjectSet = void (*)(void*, const char*, ...);
  using SignalConnect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
  using SliderRange = void (*)(void*, int*, int*);
  CssNew cssNew = nullptr;
  CssLoad cssLoad = nullptr;
  ScreenDefault screenDefault = nullptr;
  AddProvider addProvider = nullptr;
  SettingsDefault settingsDefault = nullptr;
  ObjectSet objectSet = nullptr;
  SignalConnect signalConnect = nullptr;
  SliderRange sliderRange = nullptr;
  // True only if all the pointers above were found. Callers test this once instead of each pointer
  // before making a call.
  bool ok = false;
};

// The lookup runs on the first call, and the language makes that initialisation thread-safe. The
// result does not change afterwards, so a failure is logged once.
const GtkCalls& Gtk() {
  static const GtkCalls calls = [] {
    GtkCalls c;
    // RTLD_DEFAULT searches the libraries already loaded into the process, where GTK is because wx
    // uses it.
    c.cssNew = reinterpret_cast<GtkCalls::CssNew>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    c.cssLoad = reinterpret_cast<GtkCalls::CssLoad>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    c.screenDefault = reinterpret_cast<GtkCalls::ScreenDefault>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    c.addProvider =
        reinterpret_cast<GtkCalls::AddProvider>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    c.settingsDefault = reinterpret_cast<GtkCalls::SettingsDefault>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    c.objectSet = reinterpret_cast<GtkCalls::ObjectSet>(dlsym(RTLD_DEFAULT, "g_object_set"));
    c.signalConnect = reinterpret_cast<GtkCalls::SignalConnect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    c.sliderRange = reinterpret_cast<GtkCalls::SliderRange>(dlsym(RTLD_DEFAULT, "gtk_range_get_slider_range"));
    c.ok = c.cssNew && c.cssLoad && c.screenDefault && c.addProvider && c.settingsDefault && c.objectSet &&
           c.signalConnect && c.sliderRange;
    if (!c.ok) Log("dialogs: GTK functions not found; controls keep the theme's look");
    return c;
  }();
  return calls;
}

// Once, on the GUI thread: controls as compact as dialog templates expect
// (no minimum heights, little padding), scroll bars with arrow buttons, and
// a click in a scroll bar's trough pages instead of jumping.
void PrepareTheme() {
  static bool done = false;
  if (done) return;
  // Set before the check below, so missing GTK functions are not tried again for each dialog.
  done = true;
  const GtkCalls& g = Gtk();
  if (!g.ok) return;
  static const char kCss[] =
      "button, entry, combobox button { min-height: 0; min-width: 0; padding: 0 4px; }"
      "scrollbar { -GtkScrollbar-has-backward-stepper: true; -GtkScrollbar-has-forward-stepper: true; }"
      "scrollbar button { min-width: 12px; min-height: 12px; padding: 0; }"
      "scrollbar slider { min-width: 8px; min-height: 8px; }";
  void* provider = g.cssNew();
  // The length of -1 tells GTK that the text ends with a NUL; the null asks for no error details.
  g.cssLoad(provider, kCss, -1, nullptr);
  g.addProvider(g.screenDefault(), provider, 800);
  // g_object_set reads name and value pairs until a null name, so the closing nullptr must stay.
  // The settings and the style sheet apply to the whole program, not just to dialogs.
  g.objectSet(g.settingsDefault(), "gtk-primary-button-warps-slider", 0, "gtk-enable-animations", 0, nullptr);
}

// Posts a control notification to the control's parent window.
void Notify(HWND control, int id, UINT code) {
  // The object is looked up by handle at the time of the event; if the control or its parent is
  // gone by then, the notification is dropped.
  CWnd* self = CWnd::FromHandle(control);
  CWnd* parent = self ? self->GetParent() : nullptr;
  if (!parent || !parent->GetSafeHwnd()) return;
  // Posted and not sent: the GUI thread goes on at once, and the handler runs when the parent's
  // thread fetches the message.
  PostMessage(parent->GetSafeHwnd(), WM_COMMAND, CommandParam(id, code), reinterpret_cast<LPARAM>(control));
}

// Widgets whose label is their text, so that window text calls work on any control.
class EditWidget : public wxTextCtrl {
 public:
  using wxTextCtrl::wxTextCtrl;
  // ChangeValue sets the text without raising a text event, which SetValue would do.
  void SetLabel(const wxString& text) override { ChangeValue(text); }
  wxString GetLabel() const override { return GetValue(); }
};
class ChoiceWidget : public wxChoice {
 public:
  using wxChoice::wxChoice;
  // Selects the entry equal to the text, upper and lower case being the same to FindString by
  // default. A text that is not in the list leaves the selection alone.
  void SetLabel(const wxString& text) override {
    const int at = FindString(text);
    if (at != wxNOT_FOUND) SetSelection(at);
  }
  wxString GetLabel() const override { return GetStringSelection(); }
};

wxPoint PosOf(const CREATESTRUCT& cs) { return wxPoint(cs.x, cs.y); }
// At least one pixel each way, since wx takes -1 to mean a size of its own choice.
wxSize SizeOf(const CREATESTRUCT& cs) { return wxSize(std::max(cs.cx, 1), std::max(cs.cy, 1)); }
wxString TextOf(const CREATESTRUCT& cs) { return cs.lpszName ? ToWx(CString(cs.lpszName)) : wxString(); }
// For a child window the menu parameter carries the control's id, as with CreateWindowEx.
int IdOf(const CREATESTRUCT& cs) {
  return static_cast<int>(reinterpret_cast<intptr_t>(cs.hMenu));
}

}  // namespace

// ---- CButton ----
IMPLEMENT_DYNAMIC(CButton, CWnd)

wxWindow* CButton::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  // The button types are numbers within the mask and not separate flags, so they are compared
  // whole: BS_GROUPBOX is 7 and BS_AUTORADIOBUTTON 9, which share a bit.
  const DWORD type = static_cast<DWORD>(cs.style) & BS_TYPEMASK;
  const int id = IdOf(cs);
  // The handlers below capture the handle and not this, so an event that arrives after the object
  // has gone finds nothing instead of a dangling pointer.
  HWND self = m_hWnd;
  wxWindow* widget = nullptr;
  if (type == BS_GROUPBOX) {
    widget = new wxStaticBox(parent, wxID_ANY, TextOf(cs), PosOf(cs), SizeOf(cs));
  } else if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON) {
    // Radio buttons form groups by WS_GROUP as in Windows: a button with it
    // starts a new group (the dialog's first radio button starts one in any
    // case). A GTK group always has one button on, Windows' starts with none:
    // each group begins with a hidden button that is on until the program or
    // the user checks one of the real ones.
    bool firstRadio = true;
    for (wxWindow* sibling : parent->GetChildren()) {
      if (dynamic_cast<wxRadioButton*>(sibling)) firstRadio = false;
    }
    // For radio buttons A (WS_GROUP), B, C (WS_GROUP), D, the widgets made are hidden, A, B,
    // hidden, C, D. The hidden ones count as siblings too, and one that meets both conditions
    // still gets a single hidden button.
    if ((cs.style & WS_GROUP) || firstRadio) {
      auto* none = new wxRadioButton(parent, wxID_ANY, wxEmptyString, PosOf(cs), SizeOf(cs), wxRB_GROUP);
      none->Hide();
    }
    auto* radio = new wxRadioButton(parent, wxID_ANY, TextOf(cs), PosOf(cs), SizeOf(cs), 0);
    radio->Bind(wxEVT_RADIOBUTTON, [self, id](wxCommandEvent&) { Notify(self, id, BN_CLICKED); });
    widget = radio;
  } else {
    auto* button = new wxButton(parent, wxID_ANY, TextOf(cs), PosOf(cs), SizeOf(cs));
    // This is also what the Enter handler of CEdit finds through GetDefaultItem.
    if (type == BS_DEFPUSHBUTTON) button->SetDefault();
    button->Bind(wxEVT_BUTTON, [self, id](wxCommandEvent&) { Notify(self, id, BN_CLICKED); });
    widget = button;
  }
  widget->SetClientData(self);
  return widget;
}

// Goes through the handle because this may be a member bound by DDX_Control, which shares the
// control's handle but has no widget of its own. Controls other than radio buttons report
// BST_UNCHECKED.
int CButton::GetCheck() const {
  int check = BST_UNCHECKED;
  CWnd* target = CWnd::FromHandle(m_hWnd);
  if (!target) return check;
  qmafx::OnGui([&] {
    if (auto* radio = dynamic_cast<wxRadioButton*>(target->GetWidget())) check = radio->GetValue() ? 1 : 0;
  });
  return check;
}

void CButton::SetCheck(int check) {
  CWnd* target = CWnd::FromHandle(m_hWnd);
  if (!target) return;
  qmafx::OnGui([&] {
    // Checking a button turns off the others in its group, the hidden one included.
    if (auto* radio = dynamic_cast<wxRadioButton*>(target->GetWidget())) radio->SetValue(check != 0);
  });
}

// ---- CStatic ----
IMPLEMENT_DYNAMIC(CStatic, CWnd)

wxWindow* CStatic::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  // Keeps the template's rectangle when the text changes, so that centred and right-aligned text
  // stays in place.
  long style = wxST_NO_AUTORESIZE;
  // The alignments are the numbers 0, 1 and 2 in the low bits; what is neither centre nor right
  // stays left-aligned.
  const DWORD align = static_cast<DWORD>(cs.style) & 0x3;
  if (align == SS_CENTER) style |= wxALIGN_CENTER_HORIZONTAL;
  if (align == SS_RIGHT) style |= wxALIGN_RIGHT;
  auto* widget = new wxStaticText(parent, wxID_ANY, TextOf(cs), PosOf(cs), SizeOf(cs), style);
  widget->SetClientData(m_hWnd);
  return widget;
}

// ---- CEdit ----
IMPLEMENT_DYNAMIC(CEdit, CWnd)

wxWindow* CEdit::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  // One line; GTK entries always scroll horizontally, as ES_AUTOHSCROLL asks.
  auto* widget = new EditWidget(parent, wxID_ANY, TextOf(cs), PosOf(cs), SizeOf(cs), wxTE_PROCESS_ENTER);
  // Enter in the edit presses the dialog's default button, as in Windows.
  widget->Bind(wxEVT_TEXT_ENTER, [widget](wxCommandEvent& event) {
    // Looked up at each key press, so a default button that is created after the edit, or changed
    // later, is found.
    wxWindow* top = wxGetTopLevelParent(widget);
    auto* tlw = dynamic_cast<wxTopLevelWindow*>(top);
    wxWindow* def = tlw ? tlw->GetDefaultItem() : nullptr;
    if (auto* button = dynamic_cast<wxButton*>(def)) {
      // A made-up click goes through the button's own handler, so the dialog gets the same
      // BN_CLICKED message as from the mouse.
      wxCommandEvent click(wxEVT_BUTTON, button->GetId());
      click.SetEventObject(button);
      button->ProcessWindowEvent(click);
    } else {
      event.Skip();
    }
  });
  widget->SetClientData(m_hWnd);
  return widget;
}

// ---- CComboBox ----
IMPLEMENT_DYNAMIC(CComboBox, CWnd)

wxWindow* CComboBox::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  // The template's height is that of the open list; the closed box is one
  // line of the font (as Windows sizes it): the text height plus a margin.
  auto* widget = new ChoiceWidget(parent, wxID_ANY, PosOf(cs), wxDefaultSize);
  // With a character height of 15 this is 23: a template height of 120 for the open list gives a
  // box of 23, while a template height of 14 stays 14.
  const int line = widget->GetCharHeight() + 8;
  widget->SetSize(cs.x, cs.y, std::max(cs.cx, 1), std::min(std::max(cs.cy, 1), line));
  HWND self = m_hWnd;
  const int id = IdOf(cs);
  // wx raises this event for the user's choices and not for SetSelection, so SetCurSel causes no
  // CBN_SELCHANGE.
  widget->Bind(wxEVT_CHOICE, [self, id](wxCommandEvent&) { Notify(self, id, CBN_SELCHANGE); });
  widget->SetClientData(self);
  return widget;
}

namespace {
// Runs the work on the GUI thread with the drop-down list behind the handle. If the window or its
// widget is missing, the work is skipped and the caller's result keeps its preset value, CB_ERR or
// 0.
template <class F>
void OnChoice(HWND hwnd, F&& work) {
  CWnd* target = CWnd::FromHandle(hwnd);
  if (!target) return;
  qmafx::OnGui([&] {
    if (auto* choice = dynamic_cast<wxChoice*>(target->GetWidget())) work(choice);
  });
}
}  // namespace

// Returns the new entry's index; a null text adds an empty entry.
int CComboBox::AddString(LPCTSTR text) {
  int at = CB_ERR;
  OnChoice(m_hWnd, [&](wxChoice* c) { at = c->Append(ToWx(CString(text ? text : L""))); });
  return at;
}
int CComboBox::GetCount() const {
  int n = 0;
  OnChoice(m_hWnd, [&](wxChoice* c) { n = static_cast<int>(c->GetCount()); });
  return n;
}
int CComboBox::GetCurSel() const {
  int at = CB_ERR;
  OnChoice(m_hWnd, [&](wxChoice* c) { at = c->GetSelection(); });
  return at < 0 ? CB_ERR : at;
}
// An index outside the list, such as -1, clears the selection and returns CB_ERR.
int CComboBox::SetCurSel(int index) {
  int at = CB_ERR;
  OnChoice(m_hWnd, [&](wxChoice* c) {
    if (index >= 0 && index < static_cast<int>(c->GetCount())) {
      c->SetSelection(index);
      at = index;
    } else {
      c->SetSelection(wxNOT_FOUND);
    }
  });
  return at;
}
void CComboBox::ResetContent() {
  OnChoice(m_hWnd, [&](wxChoice* c) { c->Clear(); });
}
int CComboBox::GetLBText(int index, CString& text) const {
  int length = CB_ERR;
  OnChoice(m_hWnd, [&](wxChoice* c) {
    // Leaves the caller's text as it was and the returned length at CB_ERR.
    if (index < 0 || index >= static_cast<int>(c->GetCount())) return;
    text = FromWx(c->GetString(static_cast<unsigned>(index)));
    length = text.GetLength();
  });
  return length;
}

// ---- CScrollBar ----
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

// The logical range and position; the widget only shows them. Read by the
// owning thread and by the GUI thread's signal handlers.
struct CScrollBar::State {
  std::mutex lock;
  int minPos = 0;
  // Inclusive: the default range of 0 to 100 has 101 positions.
  int maxPos = 100;
  int pos = 0;
  // On from the first thumb movement until the button is released; it tells a drag's release from
  // any other.
  bool dragging = false;
  // Where the pointer has the thumb during a drag. It is kept apart from pos, which changes only
  // through SetScrollPos and SetScrollRange.
  int trackPos = 0;
  HWND hwnd = nullptr;
  wxScrollBar* widget = nullptr;  // GUI thread
};

// Shared ownership lets the widget's signal handlers keep the state after this object is gone.
CScrollBar::CScrollBar() : m_state(std::make_shared<State>()) {}
CScrollBar::~CScrollBar() = default;

// Finds the control that owns the widget. A member bound by DDX_Control has a State of its own
// that nothing displays, so the methods use the state of the object found here. Before the window
// exists the result is null and they use their own.
CScrollBar* CScrollBar::Target() const {
  return dynamic_cast<CScrollBar*>(CWnd::FromHandle(m_hWnd));
}

namespace {

// GUI thread: shows the logical state.
void ShowScrollState(CScrollBar::State& s) {
  if (!s.widget) return;
  int minPos, maxPos, pos;
  {
    // The values are copied out under the lock and wx is called without it, because the signal
    // handlers take the same lock.
    std::lock_guard<std::mutex> guard(s.lock);
    minPos = s.minPos;
    maxPos = s.maxPos;
    pos = s.pos;
  }
  // The widget counts from 0 and has a thumb of 1, so its last position is range - 1. For 20 to
  // 100 with pos 40 the range is 81 and the thumb stands at 20.
  const int range = std::max(maxPos - minPos + 1, 1);
  s.widget->SetScrollbar(pos - minPos, 1, range, 1, true);
}

void PostScroll(HWND bar, UINT code, int pos) {
  CWnd* self = CWnd::FromHandle(bar);
  CWnd* parent = self ? self->GetParent() : nullptr;
  if (!parent || !parent->GetSafeHwnd()) return;
  // Position in the high word, code in the low: 300 with SB_THUMBTRACK (5) gives 0x012C0005. The
  // message carries only the low 16 bits of the position.
  const WPARAM w = static_cast<WPARAM>((static_cast<uintptr_t>(pos & 0xFFFF) << 16) | code);
  PostMessage(parent->GetSafeHwnd(), WM_HSCROLL, w, reinterpret_cast<LPARAM>(bar));
}

// GtkRange "change-value": what GTK would do to the value (keys, wheel,
// drags). Steps and pages are reported and refused (the program moves the
// thumb); a drag moves the thumb on the screen and reports SB_THUMBTRACK.
int OnChangeValue(void*, int scrollType, double value, void* data) {
  auto* s = static_cast<CScrollBar::State*>(data);
  // The values of GtkScrollType, written out because the GTK headers are not included. A type
  // without a case below is refused without a message.
  enum { kJump = 1, kStepBack = 2, kStepFwd = 3, kPageBack = 4, kPageFwd = 5, kStepLeft = 10, kStepRight = 11,
         kPageLeft = 12, kPageRight = 13, kStart = 14, kEnd = 15 };
  UINT code;
  switch (scrollType) {
    case kStepBack: case kStepLeft: code = SB_LINELEFT; break;
    case kStepFwd: case kStepRight: code = SB_LINERIGHT; break;
    case kPageBack: case kPageLeft: code = SB_PAGELEFT; break;
    case kPageFwd: case kPageRight: code = SB_PAGERIGHT; break;
    case kStart: code = SB_LEFT; break;
    case kEnd: code = SB_RIGHT; break;
    case kJump: {
      int pos;
      {
        std::lock_guard<std::mutex> guard(s->lock);
        // The widget's value counts from 0, so it is rounded and moved by minPos: with minPos 20,
        // a value of 12.6 gives 33. The clamp needs minPos <= maxPos, which SetScrollRange
        // ensures.
        pos = std::clamp(s->minPos + static_cast<int>(value + 0.5), s->minPos, s->maxPos);
        s->dragging = true;
        s->trackPos = pos;
      }
      PostScroll(s->hwnd, SB_THUMBTRACK, pos);
      return 0;  // the thumb follows the pointer
    }
    default: return 1;
  }
  // Steps and pages report the present logical position; the parent works out the new one and
  // calls SetScrollPos.
  int pos;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    pos = s->pos;
  }
  PostScroll(s->hwnd, code, pos);
  PostScroll(s->hwnd, SB_ENDSCROLL, pos);
  // A non-zero answer stops GTK's own handling, so the thumb stays where it is.
  return 1;
}

// The start of GDK's button event: the fields read here.
struct ButtonEventHead {
  int type;  // 4: press, 5 / 6: the second / third press of a double / triple click
  void* window;
  // The fields must keep the order and types of GDK's structure. Those that nobody reads are
  // needed all the same, to put x, y and button at the right offsets.
  signed char sendEvent;
  unsigned time;
  double x;
  double y;
  double* axes;
  unsigned state;
  unsigned button;
};

// A press of the first button: on the arrows a line step, in the trough a
// page step towards the pointer (the thumb does not move by itself); on the
// thumb GTK starts a drag.
int OnButtonPress(void* range, void* event, void* data) {
  auto* s = static_cast<CScrollBar::State*>(data);
  const auto* e = static_cast<const ButtonEventHead*>(event);
  if (e->button != 1) return 0;
  // GTK sends an ordinary press for each click of a double click besides these, so acting on them
  // would count a click twice.
  if (e->type != 4) return 1;  // the extra events of a double click
  if (!s->widget) return 0;
  const wxSize size = s->widget->GetSize();
  const bool vertical = s->widget->IsVertical();
  const int along = static_cast<int>(vertical ? e->y : e->x);
  const int length = vertical ? size.y : size.x;
  // The arrow buttons are taken to be square, as long as the bar is thick.
  const int arrow = vertical ? size.x : size.y;
  int sliderStart = 0, sliderEnd = 0;
  Gtk().sliderRange(range, &sliderStart, &sliderEnd);
  // Tested before the arrows and the trough. Returning 0 passes the press on to GTK, whose drag
  // then arrives in OnChangeValue.
  if (along >= sliderStart && along < sliderEnd) return 0;  // a drag of the thumb
  UINT code;
  // Take a horizontal bar of 200 by 16 with the thumb from 60 to 80: x = 10 is a line left, 30 a
  // page left, 100 a page right and 190 a line right, since the right arrow begins at 184.
  if (along < arrow) code = SB_LINELEFT;
  else if (along >= length - arrow) code = SB_LINERIGHT;
  else if (along < sliderStart) code = SB_PAGELEFT;
  else code = SB_PAGERIGHT;
  int pos;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    pos = s->pos;
  }
  PostScroll(s->hwnd, code, pos);
  PostScroll(s->hwnd, SB_ENDSCROLL, pos);
  // Keeps the press from GTK, which would otherwise act on it as well and report the same step a
  // second time.
  return 1;
}

// The pointer let go of the thumb: SB_THUMBPOSITION, and the thumb goes back
// to the logical position until the program sets a new one.
int OnButtonRelease(void*, void*, void* data) {
  auto* s = static_cast<CScrollBar::State*>(data);
  bool dragged;
  int pos;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    // Clicks on the arrows and in the trough end in a release as well; the flag lets only the end
    // of a drag report a position.
    dragged = s->dragging;
    s->dragging = false;
    pos = s->trackPos;
  }
  if (dragged) {
    PostScroll(s->hwnd, SB_THUMBPOSITION, pos);
    PostScroll(s->hwnd, SB_ENDSCROLL, pos);
    // The messages above are only posted, so the parent sets its position later and that shows as
    // a second move.
    ShowScrollState(*s);
  }
  return 0;
}

}  // namespace

wxWindow* CScrollBar::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  const bool vertical = (static_cast<DWORD>(cs.style) & SBS_VERT) != 0;
  auto* widget = new wxScrollBar(parent, wxID_ANY, PosOf(cs), SizeOf(cs), vertical ? wxSB_VERTICAL : wxSB_HORIZONTAL);
  widget->SetClientData(m_hWnd);
  m_state->hwnd = m_hWnd;
  m_state->widget = widget;
  // Shows a range and position that were set before the window existed.
  ShowScrollState(*m_state);
  const GtkCalls& g = Gtk();
  // Without the GTK functions no signals are connected: the bar displays its position but reports
  // nothing to the parent.
  if (g.ok && widget->m_widget) {
    // The state outlives the widget's signals: the widget holds a reference.
    auto* keep = new std::shared_ptr<State>(m_state);
    widget->Bind(wxEVT_DESTROY, [keep, widget](wxWindowDestroyEvent& e) {
      // Destroy events also come up from child windows; acting on one of those would delete the
      // reference too early and then a second time.
      if (e.GetWindow() == widget) {
        (*keep)->widget = nullptr;
        delete keep;
      }
      e.Skip();
    });
    // The handlers get the bare State pointer, which stays valid because keep is deleted only when
    // the widget is destroyed.
    g.signalConnect(widget->m_widget, "change-value", reinterpret_cast<void*>(&OnChangeValue), keep->get(), nullptr, 0);
    g.signalConnect(widget->m_widget, "button-press-event", reinterpret_cast<void*>(&OnButtonPress), keep->get(),
                    nullptr, 0);
    g.signalConnect(widget->m_widget, "button-release-event", reinterpret_cast<void*>(&OnButtonRelease), keep->get(),
                    nullptr, 0);
  }
  return widget;
}

void CScrollBar::SetScrollRange(int minPos, int maxPos, BOOL redraw) {
  CScrollBar* t = Target();
  State& s = t ? *t->m_state : *m_state;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.minPos = minPos;
    // A maximum below the minimum gives a range of one position, which keeps the clamps valid. The
    // position is pulled into the new range: 80 becomes 50 when the range becomes 0 to 50.
    s.maxPos = std::max(maxPos, minPos);
    s.pos = std::clamp(s.pos, s.minPos, s.maxPos);
  }
  // After the guard's block has ended, since ShowScrollState takes the same lock and a std::mutex
  // cannot be locked twice. Without redraw the new values show at the next redraw.
  if (redraw && t) qmafx::OnGui([&] { ShowScrollState(s); });
}

void CScrollBar::GetScrollRange(int* minPos, int* maxPos) const {
  CScrollBar* t = Target();
  State& s = t ? *t->m_state : *m_state;
  std::lock_guard<std::mutex> guard(s.lock);
  if (minPos) *minPos = s.minPos;
  if (maxPos) *maxPos = s.maxPos;
}

// Stores the clamped position and returns the one before it.
int CScrollBar::SetScrollPos(int pos, BOOL redraw) {
  CScrollBar* t = Target();
  State& s = t ? *t->m_state : *m_state;
  int previous;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    previous = s.pos;
    s.pos = std::clamp(pos, s.minPos, s.maxPos);
  }
  if (redraw && t) qmafx::OnGui([&] { ShowScrollState(s); });
  return previous;
}

// The logical position, which does not follow the thumb during a drag; that one comes with the
// SB_THUMBTRACK messages.
int CScrollBar::GetScrollPos() const {
  CScrollBar* t = Target();
  State& s = t ? *t->m_state : *m_state;
  std::lock_guard<std::mutex> guard(s.lock);
  return s.pos;
}

// ---- data exchange ----
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  // A missing exchange, dialog or control and a control of another class all end up as null and
  // are handled alike.
  auto* combo = dynamic_cast<CComboBox*>(dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr);
  if (!combo) {
    Log("DDX_CBIndex: no drop-down list " + std::to_string(id));
    if (dx) dx->Fail();
    return;
  }
  if (dx->m_bSaveAndValidate) {
    // CB_ERR if nothing is selected. In the other direction an index outside the list clears the
    // selection.
    index = combo->GetCurSel();
  } else {
    combo->SetCurSel(index);
  }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  CWnd* control = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!control) {
    Log("DDX_Text: no control " + std::to_string(id));
    if (dx) dx->Fail();
    return;
  }
  // TRUE copies from the control to the variable, FALSE from the variable to the control.
  if (dx->m_bSaveAndValidate) {
    control->GetWindowText(value);
  } else {
    control->SetWindowText(value.GetString());
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& member) {
  CWnd* control = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!control) {
    Log("DDX_Control: no control " + std::to_string(id));
    if (dx) dx->Fail();
    return;
  }
  // The exchange runs more than once per dialog, at WM_INITDIALOG and again in OnOK, so an
  // existing binding is accepted and not recorded twice.
  if (&member == control || member.m_hWnd == control->m_hWnd) return;
  // Rebinding would make the member silently lose the window it already has, so this counts as a
  // failure.
  if (member.m_hWnd) {
    Log("DDX_Control: the member already names another window");
    dx->Fail();
    return;
  }
  // The member names the template's control; the dialog lets go of it
  // before the window goes.
  member.m_hWnd = control->m_hWnd;
  // Recorded so that ReleaseControls can clear the member's handle.
  if (auto* dialog = dynamic_cast<CDialog*>(dx->m_pDlgWnd)) dialog->m_bound.push_back(&member);
}

// ---- CDialog ----
IMPLEMENT_DYNAMIC(CDialog, CWnd)

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent) : m_nTemplateId(templateId), m_pParentWnd(parent) {}

// Bound members are let go at the end of DoModal; a derived class's members
// are already gone when this runs, so they are not touched here.
CDialog::~CDialog() = default;

// Only forgets the handles; the windows belong to the objects in m_controls. Has to run while the
// bound members still exist.
void CDialog::ReleaseControls() {
  for (CWnd* member : m_bound) member->m_hWnd = nullptr;
  m_bound.clear();
}

wxWindow* CDialog::CreateWidget(const CREATESTRUCT& cs, wxWindow* parent) {
  PrepareTheme();
  // Set by DoModal before CreateEx, which leads here.
  const qmres::DialogTemplate& t = *m_template;
  const qmgui::DialogFont mapped = qmgui::MapDialogFont(t.fontFace, t.fontPoints);
  m_font = std::make_unique<wxFont>(wxFontInfo(mapped.pointSize).FaceName(wxString::FromUTF8(mapped.face.c_str())));
  auto* dialog = new wxDialog(parent, wxID_ANY, TextOf(cs), wxDefaultPosition, wxDefaultSize,
                              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
  dialog->SetFont(*m_font);
  {
    wxClientDC dc(dialog);
    dc.SetFont(*m_font);
    wxCoord w = 0, h = 0;
    // All 52 letters, because dialog units rest on the average letter width of the dialog's font.
    // The font has to be chosen before this, and m_units has to be set before CreateControls
    // places anything.
    dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &w, &h);
    m_units.x = qmgui::AverageCharWidthFromLetters(w);
    m_units.y = dc.GetCharHeight();
  }
  const qmgui::PixelRect size = qmgui::DialogUnitsToPixels(0, 0, t.cx, t.cy, m_units);
  // The template's size is that of the client area, without the title bar and frame.
  dialog->SetClientSize(size.width, size.height);
  HWND self = m_hWnd;
  // Esc and the close box send IDCANCEL, whether or not there is a Cancel button.
  dialog->Bind(wxEVT_CHAR_HOOK, [self](wxKeyEvent& event) {
    // The hook sees the key before the focused control does. Returning without Skip stops wx from
    // handling Esc a second time.
    if (event.GetKeyCode() == WXK_ESCAPE) {
      ::PostMessage(self, WM_COMMAND, CommandParam(IDCANCEL, BN_CLICKED), 0);
      return;
    }
    event.Skip();
  });
  dialog->Bind(wxEVT_CLOSE_WINDOW, [self](wxCloseEvent& event) {
    // The window has to stay until OnCancel has decided and DoModal destroys it.
    if (event.CanVeto()) event.Veto();
    ::PostMessage(self, WM_COMMAND, CommandParam(IDCANCEL, BN_CLICKED), 0);
  });
  dialog->SetClientData(self);
  return dialog;
}

// Gives a control's rectangle in pixels. It needs a template and an index within it, and the units
// are measured only when the dialog's window is created.
bool CDialog::TemplateControlRect(size_t index, qmgui::PixelRect* rect) const {
  if (!m_template || index >= m_template->controls.size() || !rect) return false;
  const qmres::DialogControl& c = m_template->controls[index];
  *rect = qmgui::DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, m_units);
  return true;
}

// Creates the controls in template order, which the radio button groups depend on. Stops at the
// first failure and leaves the controls made so far in m_controls for DoModal to clear.
BOOL CDialog::CreateControls() {
  for (const qmres::DialogControl& c : m_template->controls) {
    std::string cls = c.className;
    // Template class names may be written in any case. The cast matters because toupper is
    // undefined for negative char values.
    for (char& ch : cls) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::unique_ptr<CWnd> control;
    if (cls == "BUTTON") control = std::make_unique<CButton>();
    else if (cls == "STATIC") control = std::make_unique<CStatic>();
    else if (cls == "EDIT") control = std::make_unique<CEdit>();
    else if (cls == "COMBOBOX") control = std::make_unique<CComboBox>();
    else if (cls == "SCROLLBAR") control = std::make_unique<CScrollBar>();
    if (!control) {
      Log("dialog " + std::to_string(m_nTemplateId) + ": unknown control class \"" + c.className + "\"");
      return FALSE;
    }
    const qmgui::PixelRect r = qmgui::DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, m_units);
    // A RECT holds edges and not sizes: x = 10 with a width of 50 gives a right edge of 60.
    const RECT rect{r.x, r.y, r.x + r.width, r.y + r.height};
    const CString text = qmafx::FromGbk(c.text);
    if (!control->Create(nullptr, text.GetString(), c.style | WS_CHILD | WS_VISIBLE, rect, this,
                         static_cast<UINT>(c.id))) {
      Log("dialog " + std::to_string(m_nTemplateId) + ": control " + std::to_string(c.id) + " not made");
      return FALSE;
    }
    // The dialog takes ownership only of a control whose window exists; one that failed is deleted
    // on return.
    m_controls.push_back(std::move(control));
  }
  return TRUE;
}

// Returns what EndDialog was given, IDCANCEL if the thread was told to quit first, or -1 if the
// dialog could not be started.
INT_PTR CDialog::DoModal() {
  m_template = qmres::FindDialog(m_nTemplateId);
  if (!m_template) {
    Log("CDialog::DoModal: no dialog template " + std::to_string(m_nTemplateId));
    return -1;
  }
  if (m_running) {
    Log("CDialog::DoModal: the dialog is already running");
    return -1;
  }
  m_running = true;
  // Reset on each run, so the same object can be shown again after it has ended.
  m_ended = false;
  m_result = -1;
  CWnd* owner = m_pParentWnd;
  if (!owner) {
    CWinThread* thread = AfxGetThread();
    owner = thread ? thread->GetMainWnd() : nullptr;
  }
  // A dialog is owned by a top-level window: given a child (a view), its
  // frame is the owner and is disabled, so the frame's menu cannot start
  // another command while the dialog runs.
  if (owner && owner->GetSafeHwnd()) owner = owner->GetTopLevelParent();
  const CString caption = qmafx::FromGbk(m_template->caption);
  // The 1 by 1 size is a placeholder, CreateWidget takes the real one from the template.
  // WS_VISIBLE is left out because the window is shown after WM_INITDIALOG.
  const BOOL made = CreateEx(0, nullptr, caption.GetString(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 1, 1,
                             owner ? owner->GetSafeHwnd() : nullptr, nullptr);
  if (!made || !CreateControls()) {
    if (made) DestroyWindow();
    m_controls.clear();
    m_running = false;
    return -1;
  }
  // An owner that is already disabled, for instance by an outer dialog, is left so and not enabled
  // at the end.
  const bool ownerWasEnabled = owner && owner->GetSafeHwnd() && owner->IsWindowEnabled();
  const HWND ownerHwnd = owner ? owner->GetSafeHwnd() : nullptr;
  if (ownerWasEnabled) owner->EnableWindow(FALSE);
  // Sent and not posted, so the controls are filled before the window appears.
  SendMessage(WM_INITDIALOG, 0, 0);
  // OnInitDialog may have called EndDialog; the window is then not shown and the loop below does
  // not run.
  if (!m_ended) {
    qmafx::OnGui([this, owner] {
      wxWindow* widget = GetWidget();
      if (!widget) return;
      if (owner && owner->GetWidget()) widget->CentreOnParent();
      else widget->Centre();
      widget->Show();
    });
  }
  bool quit = false;
  int quitCode = 0;
  MSG msg{};
  // EndDialog sets the flag and then posts WM_NULL, so a loop that waits in GetMessage returns and
  // sees it.
  while (!m_ended) {
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (!PreTranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  // The owner may have been destroyed (and deleted) by a message the loop
  // dispatched: it is re-enabled only while its window is still there.
  if (ownerWasEnabled) {
    // The lookup uses the saved handle and not the owner pointer. It comes before DestroyWindow,
    // so the owner can take over activation when the dialog goes.
    if (CWnd* still = CWnd::FromHandle(ownerHwnd)) still->EnableWindow(TRUE);
  }
  // The order matters: bound members give up their handles first, then the windows go, and last
  // the control objects that stand for them.
  ReleaseControls();
  DestroyWindow();
  m_controls.clear();
  m_running = false;
  if (quit) PostQuitMessage(quitCode);  // the thread's own loop ends too
  return m_ended ? m_result.load() : IDCANCEL;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    LRESULT result = 0;
    // A handler in the message map comes first; OnInitDialog is called only if there is none.
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return OnInitDialog();
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnInitDialog() {
  // Copies the variables into the controls and binds the DDX_Control members. An override that
  // wants either has to call this base version.
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The derived class's handlers go first, so the standard meaning of OK and Cancel applies only
  // to clicks they leave alone.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code != BN_CLICKED) return FALSE;
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

void CDialog::OnOK() {
  // A failed exchange keeps the dialog open.
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
  // Stored before the flag, because DoModal reads the result once it sees m_ended.
  m_result = result;
  m_ended = true;
  if (m_hWnd) PostMessage(WM_NULL, 0, 0);  // wakes the dialog's loop
  // The dialog vanishes at once, though its window exists until DoModal's loop has ended and
  // destroys it.
  qmafx::OnGui([this] {
    if (wxWindow* widget = GetWidget()) widget->Hide();
  });
}

// TRUE reads the controls into the variables, FALSE fills the controls; returns FALSE if the
// exchange was marked as failed.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return dx.m_bFailed ? FALSE : TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// ---- CFileDialog ----
CFileDialog::CFileDialog(BOOL openFileDialog, LPCTSTR defaultExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                         CWnd* parent)
    : m_open(openFileDialog),
      m_defaultExt(defaultExt ? defaultExt : L""),
      m_fileName(fileName ? fileName : L""),
      m_flags(flags),
      m_filter(filter ? filter : L""),
      m_parent(parent) {}

namespace qmgui {
// Turns an MFC filter into wx's form by dropping the closing bars: "Video|*.avi|All|*.*||" splits
// into Video, *.avi, All, *.* and two empty pieces, and the empty pair ends the list, giving
// "Video|*.avi|All|*.*".
std::string FileFilterToWildcard(const std::string& mfcFilter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The <= lets a bar at the very end yield one more, empty piece; an empty filter yields a single
  // empty piece.
  while (start <= mfcFilter.size()) {
    const size_t bar = mfcFilter.find('|', start);
    std::string piece = mfcFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const size_t first = piece.find_first_not_of(" \t");
    const size_t last = piece.find_last_not_of(" \t");
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    pieces.push_back(piece);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string out;
  // Pieces go in pairs of description and pattern; a last piece without a partner is dropped.
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (pieces[i].empty() || pieces[i + 1].empty()) break;
    if (!out.empty()) out += '|';
    out += pieces[i] + '|' + pieces[i + 1];
  }
  return out.empty() ? std::string("*") : out;
}
}  // namespace qmgui

INT_PTR CFileDialog::DoModal() {
  m_paths.clear();
  qmgui::testing::FileDialogCall call;
  call.open = m_open != FALSE;
  call.defaultName = qmafx::ToUtf8(m_fileName);
  call.filter = qmafx::ToUtf8(m_filter);
  call.flags = m_flags;
  qmgui::testing::FileDialogAnswer answer;
  // A prepared answer takes the place of the dialog, so no window is opened. Without the multiple
  // selection flag only its first path is used.
  if (qmgui::testing::TakeFileDialogAnswer(call, &answer)) {
    if (answer.result != IDOK || answer.paths.empty()) return IDCANCEL;
    const size_t count = (m_flags & OFN_ALLOWMULTISELECT) ? answer.paths.size() : 1;
    for (size_t i = 0; i < count; ++i) m_paths.push_back(CString(answer.paths[i]));
    return IDOK;
  }
  // The real dialog: shown on the GUI thread without blocking it (window
  // modal to the owner); this thread keeps its messages flowing meanwhile.
  struct Shared {
    // The GUI thread writes result and paths before it sets this flag, and the waiting thread
    // reads them only after it sees the flag, so the two need no lock.
    std::atomic<bool> done{false};
    int result = IDCANCEL;
    std::vector<std::string> paths;
  };
  // Shared with the close handler, because the loop below can end on WM_QUIT while the dialog is
  // still open.
  auto shared = std::make_shared<Shared>();
  const DWORD thread = GetCurrentThreadId();
  // The overwrite question applies to saving; multiple selection and the existing file check are
  // added below for opening.
  long style = m_open ? wxFD_OPEN : (wxFD_SAVE | ((m_flags & OFN_OVERWRITEPROMPT) ? wxFD_OVERWRITE_PROMPT : 0));
  if (m_open && (m_flags & OFN_ALLOWMULTISELECT)) style |= wxFD_MULTIPLE;
  if (m_open && (m_flags & OFN_FILEMUSTEXIST)) style |= wxFD_FILE_MUST_EXIST;
  const wxString wildcard = wxString::FromUTF8(qmgui::FileFilterToWildcard(call.filter).c_str());
  const wxString name = wxString::FromUTF8(call.defaultName.c_str());
  CWnd* owner = m_parent;
  const bool shown = qmafx::OnGui([&] {
    wxWindow* parent = owner ? owner->GetWidget() : nullptr;
    auto* dialog = new wxFileDialog(parent, wxEmptyString, wxEmptyString, name, wildcard, style);
    dialog->Bind(wxEVT_WINDOW_MODAL_DIALOG_CLOSED, [shared, dialog, thread](wxWindowModalDialogEvent& e) {
      if (e.GetReturnCode() == wxID_OK) {
        wxArrayString paths;
        // GetPaths is meant for dialogs with multiple selection; the others have a single path.
        if (dialog->HasFlag(wxFD_MULTIPLE)) dialog->GetPaths(paths);
        else paths.Add(dialog->GetPath());
        for (const wxString& p : paths) shared->paths.push_back(p.utf8_str().data());
        shared->result = IDOK;
      }
      shared->done = true;
      // Wakes the waiting thread, which would otherwise sit in GetMessage until some other message
      // came.
      PostThreadMessage(thread, WM_NULL, 0, 0);
      dialog->Destroy();
    });
    dialog->ShowWindowModal();
  });
  if (!shown) return IDCANCEL;
  MSG msg{};
  while (!shared->done) {
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // The quit message has been taken from the queue here, so it is posted again for the
      // thread's outer loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // After a quit the flag is still unset, and that counts as cancelled.
  if (!shared->done || shared->result != IDOK) return IDCANCEL;
  for (const std::string& p : shared->paths) m_paths.push_back(CString(p));
  return m_paths.empty() ? IDCANCEL : IDOK;
}

CString CFileDialog::GetPathName() const { return m_paths.empty() ? CString() : m_paths.front(); }

CString CFileDialog::GetFileName() const {
  const CString path = GetPathName();
  // "/clips/a.avi" gives "a.avi"; a path without a slash is returned whole.
  const int slash = path.ReverseFind(L'/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

// A POSITION here is an index counted from 1 and stored as a pointer, which leaves null free to
// mean the end.
POSITION CFileDialog::GetStartPosition() const {
  return m_paths.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  const size_t at = static_cast<size_t>(reinterpret_cast<uintptr_t>(pos));
  // Null or an index past the list gives an empty text and ends the walk.
  if (at == 0 || at > m_paths.size()) {
    pos = nullptr;
    return CString();
  }
  // With two paths the position goes from 1 to 2 and then to null, while the calls return the
  // entries 0 and 1.
  pos = at < m_paths.size() ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(at + 1)) : nullptr;
  return m_paths[at - 1];
}
