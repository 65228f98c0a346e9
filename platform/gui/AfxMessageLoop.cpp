// The message loop of the window layer: the message queue of each thread,
// posting, sending and dispatching messages, the threads that pump them
// (CWinThread) and the application object with its entry (CWinApp,
// AfxWinMain).

#include "platform/gui/AfxWin.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/gui/AfxResources.h"
#include "platform/gui/AfxWinInternal.h"
#include "platform/gui/GuiToolkit.h"
#include "platform/win/Kernel.h"
#include "platform/win/Sinks.h"

using namespace qmafx::internal;

// ============================================================================
// Message queues
// ============================================================================
namespace qmafx::internal {

// ThreadQueue and SentCall point to each other only through shared_ptr, so a declaration is enough
// here.
struct SentCall;

// Sent calls, posted messages and the quit flag are kept apart because TakeMessage serves them in
// that order. The condition variable wakes the owning thread for all three, and also when a call
// it sent itself has been answered.
struct ThreadQueue {
  DWORD threadId = 0;
  std::mutex lock;
  std::condition_variable changed;
  struct Entry {
    MSG msg;
    // The modifier keys stored with the message, so GetKeyState answers for the message being
    // handled and not for the moment of handling.
    uint8_t keys;
  };
  std::deque<Entry> posted;
  std::deque<std::shared_ptr<SentCall>> sent;  // SendMessage calls from other threads
  bool quit = false;
  int quitCode = 0;
  bool closed = false;  // the thread has ended; nothing more is taken
};

// A SendMessage from another thread, run by the window's thread.
struct SentCall {
  MSG msg{};
  // Guarded, like done, by the lock of the sender's queue when there is a sender, else by the
  // call's own lock.
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;  // woken when done (NULL: cv below)
  std::mutex lock;
  std::condition_variable finished;
};

// Queues are held by shared_ptr because a poster may still hold one that CloseQueue has just taken
// out of the map; the closed flag then turns its message away.
struct Queues {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
};

Queues& TheQueues() {
  static Queues* queues = new Queues;
  return *queues;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD thread) {
  Queues& q = TheQueues();
  std::lock_guard<std::mutex> guard(q.lock);
  auto it = q.byThread.find(thread);
  return it == q.byThread.end() ? nullptr : it->second;
}

// Returns the queue already there, if any. CWinThread::CreateThread makes it first and RunThread
// asks again, so messages posted before the thread started are kept.
std::shared_ptr<ThreadQueue> MakeQueue(DWORD thread) {
  Queues& q = TheQueues();
  std::lock_guard<std::mutex> guard(q.lock);
  auto& slot = q.byThread[thread];
  if (!slot) {
    slot = std::make_shared<ThreadQueue>();
    slot->threadId = thread;
  }
  return slot;
}

// Must take the same lock the sender waits with in SendMessage; otherwise the answer could fall
// between its check of done and its wait, and the wake-up would be lost.
void FinishSent(const std::shared_ptr<SentCall>& call, LRESULT result) {
  if (call->sender) {
    std::lock_guard<std::mutex> guard(call->sender->lock);
    call->result = result;
    call->done = true;
    call->sender->changed.notify_all();
  } else {
    std::lock_guard<std::mutex> guard(call->lock);
    call->result = result;
    call->done = true;
    call->finished.notify_all();
  }
}

// The queue of a thread ends with it: waiting senders get 0.
void CloseQueue(DWORD thread) {
  std::shared_ptr<ThreadQueue> queue;
  {
    Queues& q = TheQueues();
    std::lock_guard<std::mutex> guard(q.lock);
    auto it = q.byThread.find(thread);
    if (it == q.byThread.end()) return;
    queue = it->second;
    // Out of the map first, so new lookups fail; the closed flag below then stops those who looked
    // the queue up earlier.
    q.byThread.erase(it);
  }
  std::deque<std::shared_ptr<SentCall>> sent;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->closed = true;
    // Moved out so that FinishSent, which locks the sender's queue, runs without this lock. Two
    // threads ending with calls from each other would otherwise block one another.
    sent.swap(queue->sent);
    queue->posted.clear();
  }
  for (auto& call : sent) FinishSent(call, 0);
}

thread_local uint8_t t_keyState = 0;  // of the key message taken last
// Set by RunThread and AfxWinMain for the time the thread runs; null on other threads.
thread_local CWinThread* t_thread = nullptr;

DWORD OwnerOf(HWND hwnd) {
  qmgui::LayerWindow info;
  return qmgui::FindLayerWindow(hwnd, &info) ? info.ownerThread : 0;
}

// The depth limit ends the walk should the parent links form a ring. A null window is below
// nothing, so messages posted to a thread do not pass a window filter.
bool IsSelfOrChild(HWND hwnd, HWND ancestor) {
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    if (hwnd == ancestor) return true;
    qmgui::LayerWindow info;
    if (!qmgui::FindLayerWindow(hwnd, &info)) return false;
    hwnd = info.parent;
  }
  return false;
}

// 0, 0 lets every message number through; otherwise both ends count. With WM_KEYDOWN to WM_KEYUP
// (0x100 to 0x101), WM_CHAR (0x102) stays in the queue.
bool Matches(const MSG& msg, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && !IsSelfOrChild(msg.hwnd, hwnd)) return false;
  if (lo == 0 && hi == 0) return true;
  return msg.message >= lo && msg.message <= hi;
}

// False only when the queue is closed. A second paint for the same window is dropped but reported
// as posted, since the waiting one will do its work.
bool PostTo(const std::shared_ptr<ThreadQueue>& queue, const MSG& msg, uint8_t keys) {
  std::lock_guard<std::mutex> guard(queue->lock);
  if (queue->closed) return false;
  // A window has at most one paint waiting.
  if (msg.message == WM_PAINT) {
    for (auto& e : queue->posted)
      if (e.msg.message == WM_PAINT && e.msg.hwnd == msg.hwnd) return true;
  }
  queue->posted.push_back({msg, keys});
  queue->changed.notify_all();
  return true;
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  return m;
}

// PostMessage comes through here with no keys, so a key message posted that way reads as pressed
// without modifiers.
bool PostWithKeys(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint8_t keys) {
  const DWORD owner = OwnerOf(hwnd);
  if (!owner) return false;
  auto queue = QueueOf(owner);
  if (!queue) return false;
  return PostTo(queue, MakeMsg(hwnd, message, wParam, lParam), keys);
}

LRESULT CallWindow(const MSG& msg) {
  CWnd* wnd = CWnd::FromHandle(msg.hwnd);
  if (!wnd) return 0;
  return wnd->WindowProc(msg.message, msg.wParam, msg.lParam);
}

// Runs the SendMessage calls waiting for this thread; lock held on entry and exit.
void RunSent(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    auto call = queue.sent.front();
    queue.sent.pop_front();
    // The window procedure may post, send or pump messages, all of which take this lock, and the
    // mutex is not recursive. The call was removed beforehand, so a nested pump does not run it
    // twice.
    lock.unlock();
    FinishSent(call, CallWindow(call->msg));
    lock.lock();
  }
}

// Takes the next message for the filter; waits when `wait`. Returns 1 for a
// message, 0 for WM_QUIT, -1 for nothing (no wait) or no queue.
int TakeMessage(MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove, bool wait) {
  auto queue = QueueOf(GetCurrentThreadId());
  if (!queue) return -1;
  std::unique_lock<std::mutex> lock(queue->lock);
  for (;;) {
    // Comes before the scan because it may let go of the lock. From its return to the wait below
    // the lock is held throughout, so a message posted meanwhile cannot go unnoticed.
    RunSent(*queue, lock);
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
      if (!Matches(it->msg, hwnd, lo, hi)) continue;
      *out = it->msg;
      if (remove) {
        // Only key messages change the remembered modifiers, and only when taken out; a peek that
        // leaves the message in place does not.
        if (out->message == WM_KEYDOWN || out->message == WM_SYSKEYDOWN || out->message == WM_KEYUP ||
            out->message == WM_SYSKEYUP || out->message == WM_CHAR)
          t_keyState = it->keys;
        queue->posted.erase(it);
      }
      return 1;
    }
    // Looked at only after the posted messages, so those that pass the filter are delivered before
    // WM_QUIT. The filter does not hold back the quit itself.
    if (queue->quit) {
      *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0);
      if (remove) queue->quit = false;
      return 0;
    }
    if (!wait) return -1;
    // Needs no condition: a false wake-up, or a message the filter refuses, just leads to another
    // round.
    queue->changed.wait(lock);
  }
}

}  // namespace qmafx::internal

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  qmafx::EnsureMessageQueue();
  const int got = TakeMessage(msg, hwnd, filterMin, filterMax, true, true);
  return got < 0 ? -1 : got;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) return FALSE;
  qmafx::EnsureMessageQueue();
  const int got = TakeMessage(msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0, false);
  // A quit counts as a message here. Peeked without removal it stays set, and the next GetMessage
  // returns it.
  return got >= 0 ? TRUE : FALSE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessage(GetCurrentThreadId(), message, wParam, lParam);
  if (!PostWithKeys(hwnd, message, wParam, lParam, 0)) {
    Log("PostMessage: no such window or its thread has ended");
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = QueueOf(threadId);
  // The message has no window, so DispatchMessage skips it; only PreTranslateMessage or a loop
  // that inspects it can act on it.
  if (!queue || !PostTo(queue, MakeMsg(nullptr, message, wParam, lParam), 0)) {
    Log("PostThreadMessage: the thread has no message queue");
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD owner = OwnerOf(hwnd);
  if (!owner) return 0;
  // Called directly, as a thread queueing a call to itself would wait for its own answer.
  if (owner == GetCurrentThreadId()) return CallWindow(MakeMsg(hwnd, message, wParam, lParam));
  if (qmafx::IsGuiThread()) {
    // The GUI thread never waits for a user-interface thread.
    Log("SendMessage: from the GUI thread, posted instead");
    PostMessage(hwnd, message, wParam, lParam);
    return 0;
  }
  auto target = QueueOf(owner);
  if (!target) return 0;
  auto call = std::make_shared<SentCall>();
  call->msg = MakeMsg(hwnd, message, wParam, lParam);
  // Null for a thread without a queue, which then waits on the call's own condition variable.
  call->sender = QueueOf(GetCurrentThreadId());
  {
    std::lock_guard<std::mutex> guard(target->lock);
    // Checked under the lock CloseQueue uses: the call is either refused here or already in the
    // list that CloseQueue answers with 0, so the sender does not wait for an ended thread.
    if (target->closed) return 0;
    target->sent.push_back(call);
    target->changed.notify_all();
  }
  if (call->sender) {
    // Calls sent to this thread meanwhile are run, so two threads sending to
    // each other do not wait forever.
    std::unique_lock<std::mutex> lock(call->sender->lock);
    while (!call->done) {
      RunSent(*call->sender, lock);
      // RunSent released the lock while it ran, so the answer and its wake-up may have come by
      // then; waiting without this check could last forever.
      if (call->done) break;
      call->sender->changed.wait(lock);
    }
  } else {
    std::unique_lock<std::mutex> lock(call->lock);
    call->finished.wait(lock, [&] { return call->done; });
  }
  return call->result;
}

// A flag and not a queue entry: a second call before the quit is taken just replaces the code.
// Without a queue the call does nothing.
void PostQuitMessage(int exitCode) {
  auto queue = QueueOf(GetCurrentThreadId());
  if (!queue) return;
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->quit = true;
  queue->quitCode = exitCode;
  queue->changed.notify_all();
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  const DWORD owner = OwnerOf(msg->hwnd);
  if (!owner) return 0;  // the window is gone
  // The message was taken by a thread that does not own the window, so it is passed on; window
  // procedures run on the owner's thread.
  if (owner != GetCurrentThreadId()) {
    PostMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    return 0;
  }
  CWnd* wnd = CWnd::FromHandle(msg->hwnd);
  if (!wnd) return 0;
  const LRESULT result = wnd->WindowProc(msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT) {
    // Counts the window as painted even when the handler made no CPaintDC. It is looked up again
    // because the handler may have destroyed it.
    if (CWnd* still = CWnd::FromHandle(msg->hwnd)) still->Validate();
  }
  return result;
}

// Makes no WM_CHAR; it only reports whether the message is a key press.
BOOL TranslateMessage(const MSG* msg) { return msg && msg->message == WM_KEYDOWN ? TRUE : FALSE; }

SHORT GetKeyState(int virtualKey) {
  uint8_t bit = 0;
  if (virtualKey == static_cast<int>(VK_SHIFT)) bit = kShift;
  else if (virtualKey == static_cast<int>(VK_CONTROL)) bit = kControl;
  else if (virtualKey == static_cast<int>(VK_MENU)) bit = kAlt;
  // 0x8000 as a SHORT is negative, so callers test for less than 0. Keys other than Shift, Control
  // and Alt read as not pressed.
  return (t_keyState & bit) ? static_cast<SHORT>(0x8000) : 0;
}

// Reads the modifiers through GetKeyState, so it must run on the thread that took the message and
// before that thread takes another key message. The result is 1 once a command was sent, whatever
// its handler returned.
int TranslateAccelerator(HWND hwnd, HACCEL table, LPMSG msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  auto accel = qmres::AcceleratorsOf(table);
  if (!accel) return 0;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
  for (const qmres::Accel& a : accel->entries) {
    if (a.key != msg->wParam) continue;
    // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
    if (((a.fVirt & qmres::FCONTROL) != 0) != ctrl || ((a.fVirt & qmres::FSHIFT) != 0) != shift ||
        ((a.fVirt & qmres::FALT) != 0) != alt)
      continue;
    ::SendMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(MAKELONG(a.cmd, 1)), 0);
    return 1;
  }
  return 0;
}

namespace qmafx {

// Gives a thread its queue on first use. From then on ShowBox treats it as a user-interface thread
// and pumps its messages while a box is open.
void EnsureMessageQueue() {
  const DWORD self = GetCurrentThreadId();
  if (!QueueOf(self)) MakeQueue(self);
}

// Counts posted messages only, not calls sent from other threads or a waiting quit.
size_t QueuedMessageCount(DWORD threadId) {
  auto queue = QueueOf(threadId);
  if (!queue) return 0;
  std::lock_guard<std::mutex> guard(queue->lock);
  return queue->posted.size();
}

}  // namespace qmafx

// ============================================================================
// CWinThread
// ============================================================================
IMPLEMENT_DYNCREATE(CWinThread, CCmdTarget)

const AFX_MSGMAP* CWinThread::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CWinThread::GetMessageMap() const { return GetThisMessageMap(); }

CWinThread::CWinThread() = default;

CWinThread::~CWinThread() {
  if (m_hThread) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD createFlags, UINT stackSize, LPSECURITY_ATTRIBUTES security) {
  if (m_hThread) {
    Log("CWinThread::CreateThread: the thread runs already");
    return FALSE;
  }
  // Always made suspended, so its queue exists before it can run.
  DWORD id = 0;
  HANDLE h = ::CreateThread(security, stackSize, &CWinThread::ThreadMain, this, createFlags | CREATE_SUSPENDED, &id);
  if (!h) {
    Log("CWinThread::CreateThread: the thread could not be made");
    return FALSE;
  }
  m_hThread = h;
  m_nThreadID = id;
  // Made before the thread is resumed, so messages can be posted to the new id as soon as this
  // returns.
  MakeQueue(id);
  // Uses the local handle and touches no member afterwards, as a running thread with m_bAutoDelete
  // may already have deleted this object.
  if (!(createFlags & CREATE_SUSPENDED)) ::ResumeThread(h);
  return TRUE;
}

DWORD CWinThread::ResumeThread() { return m_hThread ? ::ResumeThread(m_hThread) : static_cast<DWORD>(-1); }

BOOL CWinThread::SetThreadPriority(int priority) {
  return m_hThread ? ::SetThreadPriority(m_hThread, priority) : FALSE;
}
int CWinThread::GetThreadPriority() { return THREAD_PRIORITY_NORMAL; }

DWORD CWinThread::ThreadMain(LPVOID self) {
  static_cast<CWinThread*>(self)->RunThread();
  return 0;
}

// A thread function, when set, replaces InitInstance and Run. Otherwise InitInstance decides:
// FALSE skips the message loop and goes straight to ExitInstance.
void CWinThread::RunThread() {
  t_thread = this;
  const DWORD self = GetCurrentThreadId();
  MakeQueue(self);
  int code;
  if (m_pfnThreadProc) {
    code = static_cast<int>(m_pfnThreadProc(m_pThreadParams));
  } else if (!InitInstance()) {
    code = ExitInstance();
  } else {
    code = Run();
  }
  // Windows the thread leaves open go with it.
  for (HWND hwnd : qmgui::LayerWindowsOf(self)) {
    // Looked up anew for each handle, as destroying one window can take others with it. Child
    // windows are left to their parents.
    CWnd* w = CWnd::FromHandle(hwnd);
    if (w && w->m_hWnd && !(w->GetStyle() & WS_CHILD)) {
      Log("CWinThread: a window left open when its thread ended is destroyed");
      w->DestroyWindow();
    }
  }
  // Comes after the windows are destroyed, so their last handlers still have a queue; senders
  // still waiting then get 0.
  CloseQueue(self);
  t_thread = nullptr;
  m_exitCode = code;
  // Must stay the last step, since no member may be touched after it. A pointer from
  // AfxBeginThread is dead from here on when m_bAutoDelete is set.
  if (m_bAutoDelete) delete this;
}

// A thread class has to override this and return TRUE to get a message loop.
BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return m_exitCode; }

// TRUE means the message is used up, and PumpMessage neither translates nor dispatches it. The
// innermost window is asked first; the walk ends at the first window without WS_CHILD, so the
// owner of a popup is not asked.
BOOL CWinThread::PreTranslateMessage(MSG* msg) {
  if (!msg) return FALSE;
  // The window of the message, then its parents up to its top-level window.
  CWnd* top = nullptr;
  for (CWnd* w = CWnd::FromHandle(msg->hwnd); w; w = w->GetParent()) {
    if (w->PreTranslateMessage(msg)) return TRUE;
    if (!(w->GetStyle() & WS_CHILD)) {
      top = w;
      break;
    }
  }
  // A message for no window goes to the main window.
  if (!msg->hwnd && m_pMainWnd && m_pMainWnd != top) return m_pMainWnd->PreTranslateMessage(msg);
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  // Taking WM_QUIT clears the flag, so the caller has to leave its loop on FALSE; pumping again
  // would wait for new messages.
  if (!::GetMessage(&m_msgCur, nullptr, 0, 0)) return FALSE;
  if (m_msgCur.message == WM_QUIT) return FALSE;
  if (!PreTranslateMessage(&m_msgCur)) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessage(&m_msgCur);
  }
  return TRUE;
}

// FALSE ends the idle work until messages have been handled again. An override that returns TRUE
// is called again with 1, 2 and so on while the queue stays empty.
BOOL CWinThread::OnIdle(LONG count) {
  // Once the queue is empty, the main window brings its command items
  // (toolbar buttons, ...) up to date.
  if (count == 0 && m_pMainWnd && m_pMainWnd->m_hWnd)
    m_pMainWnd->SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
  return FALSE;
}

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd; }

int CWinThread::Run() {
  MSG peek;
  for (;;) {
    LONG idle = 0;
    while (!::PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE))
      if (!OnIdle(idle++)) break;
    // With nothing queued, the first PumpMessage sleeps in GetMessage. With three messages waiting
    // all three are pumped before the idle count starts again at 0.
    do {
      if (!PumpMessage()) return ExitInstance();
    } while (::PeekMessage(&peek, nullptr, 0, 0, PM_NOREMOVE));
  }
}

CWinThread* AfxBeginThread(CRuntimeClass* threadClass, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security) {
  if (!threadClass || !threadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) {
    Log("AfxBeginThread: not a thread class");
    return nullptr;
  }
  auto* thread = static_cast<CWinThread*>(threadClass->CreateObject());
  if (!thread) return nullptr;
  // Held suspended so the priority is set before the thread runs, and so that an auto-deleting
  // thread cannot vanish while it is still used here.
  if (!thread->CreateThread(createFlags | CREATE_SUSPENDED, stackSize, security)) {
    // The thread did not start, so RunThread will not delete the object.
    delete thread;
    return nullptr;
  }
  thread->SetThreadPriority(priority);
  if (!(createFlags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

CWinThread* AfxBeginThread(AFX_THREADPROC fn, LPVOID param, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security) {
  if (!fn) return nullptr;
  auto* thread = new CWinThread;
  // Set before the thread is created, as RunThread reads it to choose between this function and
  // InitInstance.
  thread->m_pfnThreadProc = fn;
  thread->m_pThreadParams = param;
  if (!thread->CreateThread(createFlags | CREATE_SUSPENDED, stackSize, security)) {
    delete thread;
    return nullptr;
  }
  thread->SetThreadPriority(priority);
  if (!(createFlags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

// ============================================================================
// CWinApp
// ============================================================================
namespace {
// Both atomics have constant initial values, so they are ready before the constructor of a global
// application object in another source file runs.
std::atomic<CWinApp*> g_app{nullptr};
std::atomic<DWORD> g_appThread{0};
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

const AFX_MSGMAP* CWinApp::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CWinThread::GetThisMessageMap, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CWinApp::GetMessageMap() const { return GetThisMessageMap(); }

CWinApp::CWinApp(LPCTSTR appName) {
  m_bAutoDelete = FALSE;
  if (appName) m_pszAppName = appName;
  CWinApp* expected = nullptr;
  // The first object made is the application; the calling thread becomes its thread until
  // AfxWinMain sets its own.
  if (!g_app.compare_exchange_strong(expected, this)) Log("CWinApp: a second application object is ignored");
  else g_appThread.store(GetCurrentThreadId());
}

CWinApp::~CWinApp() {
  CWinApp* self = this;
  // Clears the pointer only if it names this object, so the end of an ignored second one leaves
  // the first in place.
  g_app.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return m_exitCode; }

int CWinApp::Run() {
  qmafx::EnsureMessageQueue();
  // Without a main window the loop would wait with nothing to end it, so a quit is set at once;
  // messages already posted are still handled first.
  if (!m_pMainWnd) PostQuitMessage(0);
  return CWinThread::Run();
}

CWinApp* AfxGetApp() { return g_app.load(); }

CWinThread* AfxGetThread() {
  if (t_thread) return t_thread;
  CWinApp* app = g_app.load();
  // Covers the application's thread before AfxWinMain has set t_thread, for instance while global
  // objects are being constructed.
  if (app && g_appThread.load() == GetCurrentThreadId()) return app;
  return nullptr;
}

CWnd* AfxGetMainWnd() {
  CWinThread* t = AfxGetThread();
  return t ? t->GetMainWnd() : nullptr;
}

void AfxPostQuitMessage(int exitCode) { PostQuitMessage(exitCode); }
BOOL AfxEnableControlContainer() { return TRUE; }
HINSTANCE AfxGetInstanceHandle() { return nullptr; }
HINSTANCE AfxGetResourceHandle() { return nullptr; }

namespace qmafx {

int AfxWinMain(int, char**) {
  CWinApp* app = AfxGetApp();
  if (!app) {
    Log("AfxWinMain: the program has no application object");
    return -1;
  }
  g_appThread.store(GetCurrentThreadId());
  t_thread = app;
  EnsureMessageQueue();
  // Not fatal: the program goes on without a display, and ShowBox logs its boxes and answers them
  // with the default button.
  if (!qmgui::StartToolkit()) Log("AfxWinMain: no display; windows stay in memory");
  InstallMessageBox();
  InstallWindowMessagePoster();
  if (app->m_pszAppName.IsEmpty()) app->m_pszAppName = qmres::LoadText(AFX_IDS_APP_TITLE);
  int code;
  if (!app->InitInstance()) code = app->ExitInstance();
  else code = app->Run();
  // Both hooks are removed before the toolkit stops, so later calls through them no longer reach
  // this layer.
  qmwin::SetMessageBoxHandler(nullptr);
  qmwin::SetWindowMessagePoster(nullptr);
  qmgui::StopToolkit();
  // Last use of the queue: threads still waiting in SendMessage for this one are released with 0.
  CloseQueue(GetCurrentThreadId());
  t_thread = nullptr;
  return code;
}

}  // namespace qmafx
