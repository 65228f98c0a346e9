/*
 * Puts windows and their pictures on the screen from a dedicated wxWidgets thread. Start launches
 * that thread, waits for it to report whether wxWidgets came up, then installs the Toolkit as
 * presenter and queues frames for windows that already exist. Calls from other threads become
 * closures that Post hands to wxApp::CallAfter, so the frame and widget maps need no lock. A new
 * picture leads to a Refresh, and the paint handler then fetches the latest picture and reports
 * its serial as shown. Stop queues the teardown behind earlier work and joins the thread.
 */
#include "platform/gui/GuiToolkit.h"

#include <wx/wx.h>
// The Windows-style headers below define _T their own way; nothing here uses wx's.
#undef _T

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gui/Gui.h"
#include "platform/win/Kernel.h"

namespace qmgui {
// The loop is bounded by the pixel vector and not by the image, so pixels must hold no more than
// width * height words. wxImage wants three bytes per pixel in the order red, green, blue:
// 0x00FF8000 becomes 255, 128, 0, and the top byte is dropped.
void DrawPicture(wxDC& dc, const Picture& picture) {
  wxImage image(picture.width, picture.height, false);
  unsigned char* rgb = image.GetData();
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint32_t v = picture.pixels[i];
    rgb[i * 3 + 0] = static_cast<unsigned char>(v >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(v >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(v);
  }
  dc.DrawBitmap(wxBitmap(image), 0, 0, false);
}
}  // namespace qmgui

namespace {

class ToolkitApp : public wxApp {
 public:
  bool OnInit() override {
    // By default wxWidgets leaves the main loop when the last top-level frame goes; here the loop
    // must go on with no windows at all, until Stop ends it.
    SetExitOnFrameDelete(false);
    return true;
  }
};

// One window on the screen; lives on the GUI thread.
class PictureFrame : public wxFrame {
 public:
  PictureFrame(HWND window, const wxString& title, int x, int y, int w, int h)
      : wxFrame(nullptr, wxID_ANY, title, wxPoint(x, y), wxDefaultSize, wxBORDER_NONE | wxFRAME_NO_TASKBAR),
        m_window(window) {
    // Tells wxWidgets that the paint handler covers the whole area, so the background is not
    // erased first and does not flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetClientSize(w, h);
    Bind(wxEVT_PAINT, &PictureFrame::OnPaint, this);
  }
  void Place() {
    int x = 0, y = 0, w = 0, h = 0;
    if (!qmgui::WindowGeometry(m_window, &x, &y, &w, &h)) return;
    Move(x, y);
    SetClientSize(w, h);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    // A paint handler must create its wxPaintDC even when it draws nothing, so this comes before
    // the early return.
    wxPaintDC dc(this);
    qmgui::Picture picture;
    if (!qmgui::LatestPicture(m_window, &picture) || picture.width <= 0) return;
    qmgui::DrawPicture(dc, picture);
    qmgui::NotePictureShown(m_window, picture.serial);
  }
  HWND m_window;
};

class Toolkit : public qmgui::Presenter {
 public:
  // Presenter calls: any thread; they only post to the GUI thread.
  void WindowCreated(HWND window) override {
    Post([this, window] { Create(window); });
  }
  void WindowDestroyed(HWND window) override {
    Post([this, window] {
      auto it = m_frames.find(window);
      if (it == m_frames.end()) return;
      it->second->Destroy();
      m_frames.erase(it);
    });
  }
  void WindowChanged(HWND window) override {
    Post([this, window] {
      auto it = m_frames.find(window);
      if (it == m_frames.end()) return;
      it->second->Place();
      it->second->Refresh(false);
    });
  }
  void PictureReady(HWND window) override {
    {
      std::lock_guard<std::mutex> guard(m_pendingLock);
      // Merges bursts: three pictures released before the GUI thread gets round to them cost one
      // refresh, since painting takes the latest picture anyway.
      if (!m_pending.insert(window).second) return;  // a refresh is already on its way
    }
    Post([this, window] {
      {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        // Erased before the refresh, so a picture that arrives from here on queues a new one
        // instead of being lost.
        m_pending.erase(window);
      }
      auto it = m_frames.find(window);
      // A frame takes precedence; an attached widget is told only when the window has no frame
      // here.
      if (it != m_frames.end()) {
        it->second->Refresh(false);
        return;
      }
      auto widget = m_widgets.find(window);
      if (widget != m_widgets.end() && widget->second) widget->second();
    });
  }

  // GUI thread only.
  void Attach(HWND window, std::function<void()> refresh) { m_widgets[window] = std::move(refresh); }
  void Detach(HWND window) { m_widgets.erase(window); }
  bool IsGuiThread() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_running && std::this_thread::get_id() == m_guiThread;
  }

  // Drops the work silently when the toolkit is not running. Holding m_stateLock across CallAfter
  // keeps m_app valid, because Run clears it under the same lock before the app is destroyed.
  void Post(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_app && m_running) m_app->CallAfter(std::move(work));
  }

  bool Start() {
    std::unique_lock<std::mutex> lock(m_stateLock);
    if (m_running) return true;
    // Also set after a failed start, so a display that could not be opened is not tried again; a
    // missing DISPLAY leaves it unset.
    if (m_stopped) return false;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      OutputDebugString("GUI toolkit: no display\n");
      return false;
    }
    m_thread = std::thread([this] { Run(); });
    // The wait releases m_stateLock, which Run needs to publish its result.
    m_changed.wait(lock, [this] { return m_started; });
    if (!m_running) {
      // Run takes the lock once more before it ends, so joining with it held would deadlock.
      lock.unlock();
      m_thread.join();
      OutputDebugString("GUI toolkit: the display could not be opened\n");
      return false;
    }
    lock.unlock();
    qmgui::SetPresenter(this);
    // Queued after the presenter is installed, so a window created in between may be reported
    // twice; Create ignores the second.
    Post([this] {
      for (HWND window : qmgui::Windows()) Create(window);
    });
    return true;
  }

  // Must not be called on the GUI thread, which would then join itself. The lock is released
  // before Post, which takes it again.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(m_stateLock);
      if (!m_running) return;
    }
    qmgui::SetPresenter(nullptr);
    Post([this] {
      for (auto& entry : m_frames) entry.second->Destroy();
      m_frames.clear();
      m_widgets.clear();
      wxTheApp->ExitMainLoop();
    });
    m_thread.join();
  }

  bool Running() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_running;
  }

 private:
  void Create(HWND window) {
    if (m_frames.count(window)) return;
    int x = 0, y = 0, w = 0, h = 0;
    if (!qmgui::WindowGeometry(window, &x, &y, &w, &h)) return;
    auto* frame = new PictureFrame(window, "preview", x, y, w, h);
    m_frames[window] = frame;
    frame->Show();
  }

  void Run() {
    auto* app = new ToolkitApp;
    wxApp::SetInstance(app);
    int argc = 1;
    char name[] = "qmgui";
    char* argv[] = {name, nullptr};
    const bool ok = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    {
      std::lock_guard<std::mutex> guard(m_stateLock);
      m_app = ok ? app : nullptr;
      m_running = ok;
      m_guiThread = std::this_thread::get_id();
      m_started = true;
    }
    m_changed.notify_all();
    if (ok) {
      wxTheApp->OnRun();
      wxTheApp->OnExit();
    }
    {
      // Cleared before wxEntryCleanup deletes the app object, so a late Post finds no app.
      std::lock_guard<std::mutex> guard(m_stateLock);
      m_running = false;
      m_app = nullptr;
      m_stopped = true;
    }
    wxEntryCleanup();
  }

  std::mutex m_stateLock;
  std::condition_variable m_changed;
  std::thread m_thread;
  wxApp* m_app = nullptr;
  bool m_started = false;
  bool m_running = false;
  bool m_stopped = false;
  std::mutex m_pendingLock;
  std::set<HWND> m_pending;
  std::map<HWND, PictureFrame*> m_frames;  // GUI thread only
  std::map<HWND, std::function<void()>> m_widgets;  // GUI thread only
  std::thread::id m_guiThread;
};

// Never deleted: destroying a std::thread that is still joinable at process exit would call
// std::terminate.
Toolkit& TheToolkit() {
  static Toolkit* toolkit = new Toolkit;
  return *toolkit;
}

}  // namespace

namespace qmgui {

bool StartToolkit() { return TheToolkit().Start(); }
void StopToolkit() { TheToolkit().Stop(); }
bool ToolkitRunning() { return TheToolkit().Running(); }

bool OnGuiThread() { return TheToolkit().IsGuiThread(); }
void AttachPictureWidget(HWND window, std::function<void()> refresh) { TheToolkit().Attach(window, std::move(refresh)); }
void DetachPictureWidget(HWND window) { TheToolkit().Detach(window); }

bool RunOnGuiThread(const std::function<void()>& work) {
  // Posting from the GUI thread and waiting would block the very thread that has to run the work.
  if (OnGuiThread()) {
    work();
    return true;
  }
  if (!ToolkitRunning()) return false;
  std::mutex lock;
  std::condition_variable done;
  bool ran = false;
  TheToolkit().Post([&] {
    work();
    std::lock_guard<std::mutex> guard(lock);
    ran = true;
    done.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  // The GUI thread runs posted work unless it is stopping; a stop drops it.
  while (!ran) {
    // Dropped work never signals, so the wait wakes every 100 ms to check that the toolkit still
    // runs.
    if (done.wait_for(guard, std::chrono::milliseconds(100), [&] { return ran; })) break;
    if (!ToolkitRunning()) return false;
  }
  return true;
}

}  // namespace qmgui
